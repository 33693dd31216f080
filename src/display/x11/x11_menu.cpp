// The X11 back end's menu hooks: nothing to show on this desktop.
#include "display/x11/x11_menu.h"

#include "vm/err/err_codes.h"

int32_t x11_InitMenus()
{
    return 0;
}

int32_t x11_SetMenuBar(DisplayRecord *)
{
    return 0;
}

int32_t x11_OpenPopupMenu(VMState *, DisplayRecord *, MenuNode *)
{
    return 0;
}

int32_t x11_SetMenuAttributes(DisplayRecord *, MenuItem *, uint32_t, uint32_t)
{
    return 0;
}

int32_t x11_GetMenuAttributes(DisplayRecord *, MenuItem *, uint32_t *attributes)
{
    if (attributes)
        *attributes = 0;
    return 0;
}

int32_t x11_SetTrayMenu(DisplayRecord *, MenuItem *)
{
    return ERR_UNSUPPORTEDFEAT;
}

void x11_FreeMenus() {}
