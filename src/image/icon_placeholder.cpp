// The icon library's services while it is not built: there are no icon images to build and no
// icon objects to create. The issue that builds the icon library replaces this file.
#include "image/icon.h"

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
