// The script's font objects while the text library's commands are not built: no font object
// exists, so no identifier names one.
#include "text/font.h"

#include "vm/err/err.h"
#include "vm/err/err_codes.h"

int32_t font_FindFont(const ObjectId *id, FontHandle **out)
{
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDFONT2;
}
