// The icon library's services while it is not built: there are no application icon images and
// no icon objects. The issue that builds the icon library replaces this file.
#include "image/icon.h"

#include "core/objects/obj.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

const IconImage *icon_FindApplicationImage(int32_t, int32_t)
{
    return nullptr;
}

int32_t icon_GetIconImage(VMState *, const ObjectId *id, int32_t, uint32_t, const IconImage **out)
{
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDICON;
}
