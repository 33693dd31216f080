// References into tables (slot 1 heads the free list, the registry's slot 2 holds the sizes
// table, so references start at 3), stored sizes, named metatables and metamethod helpers.
#include <string.h>

#include "vm/aux/aux.h"

namespace {

// A relative index stays valid while values are pushed above it only once made absolute.
int32_t absoluteIndex(VMState *L, int32_t index)
{
    if (index > 0 || index <= VM_REGISTRYINDEX)
        return index;
    return vm_GetTop(L) + index + 1;
}

int32_t sizeFromNumber(double d)
{
    if (d != d)
        return 0;
    if (d <= -2147483648.0)
        return INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(d);
}

} // namespace

void aux_GetSizesTable(VMState *L)
{
    vm_RawGetIndex(L, VM_REGISTRYINDEX, AUX_SIZES_REF);
    if (vm_Type(L, -1) != VT_NIL)
        return;
    vm_Pop(L, 1);
    vm_NewTable(L);
    // Its own metatable with weak keys: a size never keeps its table alive.
    vm_PushValue(L, -1);
    vm_SetMetatable(L, -2);
    vm_PushCString(L, "__mode");
    vm_PushCString(L, "k");
    vm_RawSet(L, -3);
    vm_PushValue(L, -1);
    vm_RawSetIndex(L, VM_REGISTRYINDEX, AUX_SIZES_REF);
}

int32_t aux_SizeResult(VMState *L, int32_t n)
{
    int32_t size = -1;
    // nil would convert to 0, but it means "no size".
    if (vm_Type(L, -1) != VT_NIL) {
        double d = vm_ToNumber(L, -1);
        if (d != 0 || vm_IsNumber(L, -1))
            size = sizeFromNumber(d);
    }
    vm_Pop(L, n);
    return size;
}

void aux_SetStoredSize(VMState *L, int32_t t, int32_t n)
{
    t = absoluteIndex(L, t);
    aux_GetSizesTable(L);
    vm_PushValue(L, t);
    vm_PushNumber(L, n);
    vm_RawSet(L, -3);
    vm_Pop(L, 1);
}

int32_t aux_GetStoredSize(VMState *L, int32_t t)
{
    t = absoluteIndex(L, t);
    aux_GetSizesTable(L);
    vm_PushValue(L, t);
    vm_RawGet(L, -2);
    return aux_SizeResult(L, 2);
}

int32_t aux_GetN(VMState *L, int32_t t)
{
    t = absoluteIndex(L, t);
    int32_t n = aux_GetStoredSize(L, t);
    if (n >= 0)
        return n;
    for (n = 1;; n++) {
        vm_RawGetIndex(L, t, n);
        if (vm_Type(L, -1) == VT_NIL)
            break;
        vm_Pop(L, 1);
    }
    vm_Pop(L, 1);
    return n - 1;
}

int32_t aux_Ref(VMState *L, int32_t t)
{
    t = absoluteIndex(L, t);
    if (vm_Type(L, -1) == VT_NIL) {
        vm_Pop(L, 1);
        return AUX_REFNIL;
    }
    vm_RawGetIndex(L, t, AUX_FREELIST_REF);
    int32_t ref = sizeFromNumber(vm_ToNumber(L, -1));
    vm_Pop(L, 1);
    if (ref != 0) {
        // The freed slot holds the next free one: it becomes the head.
        vm_RawGetIndex(L, t, ref);
        vm_RawSetIndex(L, t, AUX_FREELIST_REF);
    } else {
        ref = aux_GetN(L, t);
        if (ref < AUX_FIRST_REF - 1)
            ref = AUX_FIRST_REF - 1;
        ref++;
        aux_SetStoredSize(L, t, ref);
    }
    vm_RawSetIndex(L, t, ref);
    return ref;
}

void aux_ReleaseRef(VMState *L, int32_t t, int32_t ref)
{
    // Slots 1 and 2 are the free-list head and the sizes table: releasing them would link the
    // head to itself or overwrite the sizes, and no reference below 3 is ever handed out.
    if (ref < AUX_FIRST_REF)
        return;
    t = absoluteIndex(L, t);
    vm_RawGetIndex(L, t, AUX_FREELIST_REF);
    vm_RawSetIndex(L, t, ref);
    vm_PushNumber(L, ref);
    vm_RawSetIndex(L, t, AUX_FREELIST_REF);
}

int32_t aux_NewMetatable(VMState *L, const char *name)
{
    vm_PushCString(L, name);
    vm_RawGet(L, VM_REGISTRYINDEX);
    if (vm_Type(L, -1) != VT_NIL)
        return 0;
    vm_Pop(L, 1);
    vm_NewTable(L);
    vm_PushCString(L, name);
    vm_PushValue(L, -2);
    vm_RawSet(L, VM_REGISTRYINDEX);
    vm_PushValue(L, -1);
    vm_PushCString(L, name);
    vm_RawSet(L, VM_REGISTRYINDEX);
    return 1;
}

void aux_GetNamedMetatable(VMState *L, const char *name)
{
    vm_PushCString(L, name);
    vm_RawGet(L, VM_REGISTRYINDEX);
}

void *aux_ToNamedUserdata(VMState *L, int32_t index, const char *name)
{
    index = absoluteIndex(L, index);
    if (!vm_GetMetatable(L, index))
        return nullptr;
    vm_RawGet(L, VM_REGISTRYINDEX);
    bool match = vm_Type(L, -1) == VT_STRING && strcmp(vm_ToString(L, -1), name) == 0;
    vm_Pop(L, 1);
    return match ? vm_ToUserdata(L, index) : nullptr;
}

int32_t aux_GetMetaField(VMState *L, int32_t index, const char *eventName)
{
    if (!vm_GetMetatable(L, index))
        return 0;
    vm_PushCString(L, eventName);
    vm_RawGet(L, -2);
    if (vm_Type(L, -1) == VT_NIL) {
        vm_Pop(L, 2);
        return 0;
    }
    vm_Remove(L, -2);
    return 1;
}

int32_t aux_CallMeta(VMState *L, int32_t index, const char *eventName)
{
    index = absoluteIndex(L, index);
    if (!aux_GetMetaField(L, index, eventName))
        return 0;
    vm_PushValue(L, index);
    // A command's error code is not this caller's business: a metamethod's call ignores it.
    vm_Call(L, 1, 1);
    return 1;
}

int32_t aux_FindString(const char *text, const char *const *list)
{
    if (!text || !list)
        return -1;
    for (int32_t i = 0; list[i]; i++)
        if (strcmp(list[i], text) == 0)
            return i;
    return -1;
}
