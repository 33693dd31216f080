// The icon library's tray-icon command while the tray icon is not built: it reports that it is
// not implemented.
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"

int icon_CmdSetTrayIcon(VMState *L)
{
    aux_CheckArgs(L, 1, 3, 0, 0);
    return ERR_UNIMPLCMD;
}
