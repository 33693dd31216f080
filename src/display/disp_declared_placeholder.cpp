// Creating a declared display while the display library is not built: there is no
// CreateDisplay to run. The issue that builds the display library replaces this file.
#include "display/disp_declared.h"

int32_t disp_CreateDeclaredDisplay(VMState *, PlayerContext *, DeclaredObject *, uint32_t, uint32_t)
{
    return 0;
}
