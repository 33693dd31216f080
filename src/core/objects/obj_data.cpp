// Named script values attached to objects: each entry keeps its value alive through a reference
// in the VM registry.
#include <cstring>

#include "core/objects/obj.h"
#include "core/objects/obj_internal.h"
#include "core/os/os.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// One allocation: the record, then the key and its NUL.
ObjectDataEntry *newEntry(const char *key)
{
    size_t len = std::strlen(key);
    if (len > UINT32_MAX - sizeof(ObjectDataEntry) - 1)
        return nullptr;
    auto *e = static_cast<ObjectDataEntry *>(obj_Alloc(uint32_t(sizeof(ObjectDataEntry) + len + 1)));
    if (!e)
        return nullptr;
    e->key = reinterpret_cast<char *>(e + 1);
    std::memcpy(e->key, key, len + 1);
    e->valueRef = AUX_REFNIL;
    return e;
}

void releaseRef(VMState *vm, int32_t ref)
{
    if (vm && ref != AUX_REFNIL)
        aux_ReleaseRef(vm, VM_REGISTRYINDEX, ref);
}

// A new reference to the value that ref holds (nil stays -1).
int32_t reRef(VMState *vm, int32_t ref)
{
    if (ref == AUX_REFNIL)
        return AUX_REFNIL;
    vm_RawGetIndex(vm, VM_REGISTRYINDEX, ref);
    return aux_Ref(vm, VM_REGISTRYINDEX);
}

ObjectDataEntry **tailLink(ObjectDataEntry **list)
{
    while (*list)
        list = &(*list)->next;
    return list;
}

} // namespace

ObjectDataEntry *obj_FindData(ObjectDataEntry *first, const char *key)
{
    for (ObjectDataEntry *e = first; e; e = e->next) {
        if (chr_StrCaseCmp(e->key, key) == 0)
            return e;
    }
    return nullptr;
}

int32_t obj_SetData(VMState *vm, ObjectDataEntry **list, const char *key, int32_t index)
{
    // The value is taken before anything changes so that a relative index stays valid.
    vm_PushValue(vm, index);
    if (ObjectDataEntry *e = obj_FindData(*list, key)) {
        releaseRef(vm, e->valueRef);
        e->valueRef = aux_Ref(vm, VM_REGISTRYINDEX);
        return 0;
    }
    ObjectDataEntry *e = newEntry(key);
    if (!e) {
        vm_Pop(vm, 1);
        return ERR_MEM;
    }
    // Linked before the reference is made, so that a VM error inside aux_Ref leaves a nil entry
    // rather than a lost one.
    *tailLink(list) = e;
    e->valueRef = aux_Ref(vm, VM_REGISTRYINDEX);
    return 0;
}

int32_t obj_ClearData(VMState *vm, ObjectDataEntry **list, const char *key)
{
    if (!key) {
        ObjectDataEntry *all = *list;
        *list = nullptr;
        obj_FreeDataList(vm, all);
        return 0;
    }
    for (ObjectDataEntry **link = list; *link; link = &(*link)->next) {
        ObjectDataEntry *e = *link;
        if (chr_StrCaseCmp(e->key, key) == 0) {
            *link = e->next;
            releaseRef(vm, e->valueRef);
            os_Free(e);
            return 0;
        }
    }
    err_SetStringArg(key);
    return ERR_FINDOBJECTDATA;
}

int32_t obj_CopyData(VMState *vm, const ObjectDataEntry *src, ObjectDataEntry **dst, uint32_t overwrite)
{
    for (const ObjectDataEntry *s = src; s; s = s->next) {
        if (ObjectDataEntry *d = obj_FindData(*dst, s->key)) {
            if (!overwrite)
                continue;
            // The new reference first: source and destination may be the same entry.
            int32_t ref = reRef(vm, s->valueRef);
            releaseRef(vm, d->valueRef);
            d->valueRef = ref;
            continue;
        }
        ObjectDataEntry *d = newEntry(s->key);
        if (!d)
            return ERR_MEM;
        d->valueRef = reRef(vm, s->valueRef);
        *tailLink(dst) = d;
    }
    return 0;
}

void obj_FreeDataList(VMState *vm, ObjectDataEntry *first)
{
    while (ObjectDataEntry *e = first) {
        first = e->next;
        releaseRef(vm, e->valueRef);
        os_Free(e);
    }
}

int32_t obj_CopyDataList(VMState *vm, const ObjectDataEntry *first, ObjectDataEntry **out)
{
    ObjectDataEntry *copy = nullptr;
    ObjectDataEntry **tail = &copy;
    for (const ObjectDataEntry *s = first; s; s = s->next) {
        ObjectDataEntry *d = newEntry(s->key);
        if (!d) {
            obj_FreeDataList(vm, copy);
            return ERR_MEM;
        }
        d->valueRef = reRef(vm, s->valueRef);
        *tail = d;
        tail = &d->next;
    }
    *out = copy;
    return 0;
}
