// Metamethod event names and raw metamethod lookup.
#include "vm/vm_meta.h"

#include "vm/vm_string.h"

// Turns the event names into VM strings once and finds metamethods by them. The strings sit in the
// global state, and the lookups use them as keys, so vm_InitEventNames has to run before any
// lookup by object or for a comparison.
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

// A missing metamethod comes back as a nil value, never NULL, so callers test the tag. The absent
// flags are not consulted, so events above 7 work here too.
const VMValue *vm_MetaByObject(VMState *L, const VMValue *value, int event)
{
    VMTable *mt;
    if (value->tag == VT_TABLE)
        mt = vm_AsTable(value)->metatable;
    else if (value->tag == VT_USERDATA)
        mt = vm_AsUserdata(value)->metatable;
    else
        return &vm_NilValue;
    if (mt == nullptr)
        return &vm_NilValue;
    return vm_TableGetString(mt, L->global->eventNames[event]);
}

const VMValue *vm_GetComparisonMeta(VMState *L, VMTable *mt1, VMTable *mt2, int event)
{
    const VMValue *tm1 = vm_FastMeta(L, mt1, event);
    if (tm1 == nullptr)
        return nullptr;
    // One shared metatable needs no second lookup.
    if (mt1 == mt2)
        return tm1;
    const VMValue *tm2 = vm_FastMeta(L, mt2, event);
    if (tm2 == nullptr || !vm_RawEqualValues(tm1, tm2))
        return nullptr;
    return tm1;
}
