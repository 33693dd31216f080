// Collector pieces: sweeping, finalisers and the shrink rules.
#include "vm/vm_gc.h"

#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_meta.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

void vm_FreeObject(VMState *L, VMObjectHeader *o)
{
    switch (o->kind) {
    case VT_PROTO:
        vm_FreeProto(L, reinterpret_cast<VMProto *>(o));
        break;
    case VT_FUNCTION:
        vm_FreeClosure(L, reinterpret_cast<VMClosure *>(o));
        break;
    case VT_UPVALUE:
        vm_Free(L, o, sizeof(VMUpvalue));
        break;
    case VT_TABLE:
        vm_TableFree(L, reinterpret_cast<VMTable *>(o));
        break;
    case VT_THREAD:
        vm_FreeThread(L, reinterpret_cast<VMState *>(o));
        break;
    case VT_STRING: {
        auto *s = reinterpret_cast<VMString *>(o);
        vm_Free(L, s, vm_StringSize(s->length));
        break;
    }
    case VT_USERDATA: {
        auto *u = reinterpret_cast<VMUserdata *>(o);
        vm_Free(L, u, sizeof(VMUserdata) + u->length);
        break;
    }
    default:
        break;
    }
}

// Frees the objects whose flags do not exceed limit; returns how many went.
int32_t vm_SweepList(VMState *L, VMObjectHeader **p, int limit)
{
    int32_t freed = 0;
    VMObjectHeader *curr;
    while ((curr = *p) != nullptr) {
        if (curr->flags > limit) {
            curr->flags &= uint8_t(~GC_REACHED);
            p = &curr->next;
        } else {
            *p = curr->next;
            vm_FreeObject(L, curr);
            freed++;
        }
    }
    return freed;
}

inline VMTable *vm_UserdataMetatable(VMObjectHeader *o)
{
    return reinterpret_cast<VMUserdata *>(o)->metatable;
}

} // namespace

void vm_GcSweep(VMState *L, int all)
{
    VMGlobalState *g = L->global;
    int limit = all ? 256 : 0;
    vm_SweepList(L, &g->userdataList, limit);
    for (int32_t i = 0; i < g->strings.bucketCount; i++)
        g->strings.count -= vm_SweepList(L, &g->strings.buckets[i], limit);
    vm_SweepList(L, &g->rootList, limit);
    // Freeing a thread closes its open upvalues, which joins them to the root list
    // behind the sweep; when everything goes they must go too.
    while (all && g->rootList)
        vm_SweepList(L, &g->rootList, limit);
}

size_t vm_GcSeparateUserdata(VMState *L)
{
    VMGlobalState *g = L->global;
    size_t dead = 0;
    VMObjectHeader **p = &g->userdataList;
    VMObjectHeader *collected = nullptr;
    VMObjectHeader **last = &collected;
    VMObjectHeader *curr;
    while ((curr = *p) != nullptr) {
        if ((curr->flags & GC_REACHED) || !(curr->flags & GC_FINALISE)) {
            p = &curr->next;
        } else if (vm_FastMeta(L, vm_UserdataMetatable(curr), EV_GC) == nullptr) {
            curr->flags &= uint8_t(~GC_FINALISE);
            p = &curr->next;
        } else {
            dead += sizeof(VMUserdata) + reinterpret_cast<VMUserdata *>(curr)->length;
            *p = curr->next;
            curr->next = nullptr;
            *last = curr;
            last = &curr->next;
        }
    }
    *last = g->pendingFinalisers;
    g->pendingFinalisers = collected;
    return dead;
}

void vm_GcCallFinalisers(VMState *L)
{
    VMGlobalState *g = L->global;
    uint8_t oldHooks = L->hooksAllowed;
    L->hooksAllowed = 0;
    vm_CheckStackRoom(L, 3);
    // One slot keeps the userdata alive while its finaliser runs.
    VMValue *keep = L->top++;
    vm_SetNil(keep);
    while (g->pendingFinalisers) {
        VMObjectHeader *o = g->pendingFinalisers;
        g->pendingFinalisers = o->next;
        o->next = g->userdataList;
        g->userdataList = o;
        vm_SetObject(L->top - 1, VT_USERDATA, o);
        o->flags &= uint8_t(~(GC_REACHED | GC_FINALISE));
        const VMValue *gc = vm_FastMeta(L, vm_UserdataMetatable(o), EV_GC);
        if (gc) {
            vm_CheckStackRoom(L, 2);
            L->top[0] = *gc;
            vm_SetObject(&L->top[1], VT_USERDATA, o);
            L->top += 2;
            vm_DoCall(L, L->top - 2, 0);
        }
    }
    L->top--;
    L->hooksAllowed = oldHooks;
}

void vm_GcCheckSizes(VMState *L)
{
    VMGlobalState *g = L->global;
    if (g->strings.count < g->strings.bucketCount / 4 && g->strings.bucketCount > 2 * VM_MIN_STRINGTABLE)
        vm_StringTableResize(L, g->strings.bucketCount / 2);
    if (g->scratch.size > 2 * 32)
        vm_BufferResize(L, &g->scratch, g->scratch.size / 2);
}
