// The icon library's commands while the tray icon and icon properties are not built: they report
// that they are not implemented. The issue that builds them replaces this file.
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"

int icon_CmdGetIconProperties(VMState *L)
{
    aux_CheckArgs(L, 1, 1, 0, 0);
    return ERR_UNIMPLCMD;
}

int icon_CmdSetIconProperties(VMState *L)
{
    aux_CheckArgs(L, 2, 4, 0, 0);
    return ERR_UNIMPLCMD;
}

int icon_CmdSetTrayIcon(VMState *L)
{
    aux_CheckArgs(L, 1, 3, 0, 0);
    return ERR_UNIMPLCMD;
}
