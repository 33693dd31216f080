// The icon library's services while it is not built: there are no icon images to build and no
// icon objects to create. The issue that builds the icon library replaces this file.
#include "image/icon.h"

#include "core/obj.h"
#include "vm/err.h"
#include "vm/err_codes.h"

int32_t icon_BuildApplicationIcon(uint32_t, IconImage **out)
{
    if (out)
        *out = nullptr;
    return 0;
}

int32_t icon_PreloadDeclaredIcon(VMState *, AppletSettings *, PlayerContext *, DeclaredObject *)
{
    return 0;
}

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
