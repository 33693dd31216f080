// Creating a declared menu while the menu library is not built: no menu objects exist. The
// issue that builds the menu library replaces this file.
#include "display/menu.h"

int32_t menu_CreateDeclaredMenu(VMState *, DeclaredObject *)
{
    return 0;
}
