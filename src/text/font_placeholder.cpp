// The fonts library's lookup while the library is not built: no font is open.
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

int32_t font_GetGlyphDepth(FontHandle *)
{
    return 1;
}

uint32_t *font_GetPalette(FontHandle *)
{
    return nullptr;
}

int32_t font_GetTransparentPen(FontHandle *)
{
    return -1;
}
