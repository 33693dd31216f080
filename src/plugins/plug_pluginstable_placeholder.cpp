// The plug-in table while no plug-in can be loaded yet: it is empty. The issue that builds the
// plugin library replaces this file.
#include "plugins/plug.h"

#include "vm/vm.h"

int32_t plug_GetPluginsTable(VMState *vm)
{
    vm_NewTable(vm);
    return 0;
}
