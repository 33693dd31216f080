// Until the fonts library is built no font is current; its attributes answer neutrally.
#include "text/font_attr.h"

#include "vm/vm.h"

int32_t font_GetAttribute(VMState *vm, int32_t attribute, uint32_t)
{
    if (attribute == 32 || attribute == 117 || attribute == 124 || attribute == 128)
        vm_PushCString(vm, "");
    else
        vm_PushNumber(vm, attribute == 115 ? 4294967295.0 : 0);
    return 1;
}
