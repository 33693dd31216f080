// Metamethod event names and raw metamethod lookup.
#include "vm/vm_meta.h"

#include "vm/vm_string.h"

const char *const vm_EventNames[EV_COUNT] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add", "__sub", "__mul",
    "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",  "__and", "__xor",
    "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
};

void vm_InitEventNames(VMState *L)
{
    for (int i = 0; i < EV_COUNT; i++) {
        VMString *s = vm_NewCString(L, vm_EventNames[i]);
        vm_FixString(s);
        L->global->eventNames[i] = s;
    }
}

const VMValue *vm_MetaGet(VMTable *metatable, int event, VMString *name)
{
    const VMValue *v = vm_TableGetString(metatable, name);
    if (vm_IsNil(v)) {
        // Only the first events fit the flag byte.
        if (event < 8)
            metatable->absentEvents |= uint8_t(1u << event);
        return nullptr;
    }
    return v;
}
