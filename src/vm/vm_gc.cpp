// The collector: a stop-the-world mark and sweep with weak tables and userdata finalisers.
#include "vm/vm_gc.h"

#include <stdlib.h>
#include <string.h>

#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_meta.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

int vm_ReadTortureSwitch()
{
    const char *s = getenv("MV_GC_TORTURE");
    if (s == nullptr || *s == '\0')
        return 0;
    return atoi(s) >= 2 ? 2 : atoi(s) == 1 ? 1 : 0;
}

} // namespace

int vm_gcTorture = vm_ReadTortureSwitch();

void vm_GcSetTorture(int level)
{
    vm_gcTorture = level < 0 ? 0 : level > 2 ? 2 : level;
}

namespace {

// ---------------------------------------------------------------- marking

// Objects of one cycle still to be traversed, and the weak tables met so far. All these
// lists run through the objects' gray-list links; a table leaves the gray list before it
// is traversed, so the same link can put it on a weak list afterwards.
struct GcMarkState {
    VMState *L;
    VMGlobalState *g;
    VMObjectHeader *gray;
    VMObjectHeader *weakKeys;
    VMObjectHeader *weakValues;
    VMObjectHeader *weakBoth;
};

VMObjectHeader **vm_GrayLink(VMObjectHeader *o)
{
    switch (o->kind) {
    case VT_TABLE:
        return &reinterpret_cast<VMTable *>(o)->grayLink;
    case VT_FUNCTION:
        return &reinterpret_cast<VMClosure *>(o)->grayLink;
    case VT_THREAD:
        return &reinterpret_cast<VMState *>(o)->grayLink;
    default:
        return &reinterpret_cast<VMProto *>(o)->grayLink;
    }
}

void vm_MarkObject(GcMarkState *st, VMObjectHeader *o)
{
    while (o != nullptr && !(o->flags & GC_REACHED)) {
        o->flags |= GC_REACHED;
        switch (o->kind) {
        case VT_USERDATA:
            // Its metatable is the one reference a userdata holds.
            o = reinterpret_cast<VMObjectHeader *>(reinterpret_cast<VMUserdata *>(o)->metatable);
            continue;
        case VT_TABLE:
        case VT_FUNCTION:
        case VT_THREAD:
        case VT_PROTO:
            *vm_GrayLink(o) = st->gray;
            st->gray = o;
            return;
        default:  // strings hold no references
            return;
        }
    }
}

inline void vm_MarkValue(GcMarkState *st, const VMValue *v)
{
    if (vm_IsCollectable(v))
        vm_MarkObject(st, v->value.object);
}

inline void vm_MarkString(GcMarkState *, VMString *s)
{
    if (s)
        s->header.flags |= GC_REACHED;
}

void vm_TraverseTable(GcMarkState *st, VMTable *t)
{
    bool weakKeys = false, weakValues = false;
    VMTable *meta = t->metatable;
    if (meta) {
        vm_MarkObject(st, &meta->header);
        const VMValue *mode = vm_FastMeta(st->L, meta, EV_MODE);
        if (mode && mode->tag == VT_STRING) {
            VMString *s = vm_AsString(mode);
            weakKeys = memchr(vm_StringData(s), 'k', s->length) != nullptr;
            weakValues = memchr(vm_StringData(s), 'v', s->length) != nullptr;
            if (weakKeys || weakValues) {
                t->header.flags &= uint8_t(~(GC_WEAKKEYS | GC_WEAKVALUES));
                t->header.flags |= uint8_t((weakKeys ? GC_WEAKKEYS : 0) | (weakValues ? GC_WEAKVALUES : 0));
                VMObjectHeader **list = weakKeys && weakValues ? &st->weakBoth : weakKeys ? &st->weakKeys : &st->weakValues;
                t->grayLink = *list;
                *list = &t->header;
            }
        }
    }
    if (!weakValues)
        for (int32_t i = 0; i < t->arraySize; i++)
            vm_MarkValue(st, &t->array[i]);
    for (int32_t i = vm_TableNodeCount(t) - 1; i >= 0; i--) {
        // Keys and values lie anywhere in memory: the objects a few nodes ahead are asked
        // for before their flags are needed.
        if (i >= 16) {
            const VMTableNode *a = &t->node[i - 16];
            if (!vm_IsNil(&a->value)) {
                if (!weakKeys && vm_IsCollectable(&a->key))
                    vm_Prefetch(a->key.value.object);
                if (!weakValues && vm_IsCollectable(&a->value))
                    vm_Prefetch(a->value.value.object);
            }
        }
        VMTableNode *n = &t->node[i];
        if (vm_IsNil(&n->value))
            continue;
        if (!weakKeys)
            vm_MarkValue(st, &n->key);
        if (!weakValues)
            vm_MarkValue(st, &n->value);
    }
}

void vm_TraverseClosure(GcMarkState *st, VMClosure *c)
{
    if (c->isNative) {
        VMValue *up = vm_NativeUpvalues(c);
        for (int i = 0; i < c->upvalueCount; i++)
            vm_MarkValue(st, &up[i]);
        return;
    }
    vm_MarkValue(st, &c->globals);
    if (c->proto)
        vm_MarkObject(st, &c->proto->header);
    VMUpvalue **up = vm_ScriptUpvalues(c);
    for (int i = 0; i < c->upvalueCount; i++) {
        VMUpvalue *u = up[i];
        if (u == nullptr)
            continue;
        if (u->value != &u->own) {
            // Open: the slot belongs to a stack that may itself be unreachable (a closure
            // that escaped a dead coroutine), and that stack is not traversed then.
            vm_MarkValue(st, u->value);
        } else if (!(u->header.flags & GC_REACHED)) {
            vm_MarkValue(st, &u->own);
            u->header.flags |= GC_REACHED;
        }
    }
}

void vm_TraverseProto(GcMarkState *st, VMProto *p)
{
    vm_MarkString(st, p->source);
    for (int32_t i = 0; i < p->constantCount; i++)
        vm_MarkValue(st, &p->constants[i]);
    if (p->upvalueNames)
        for (int32_t i = 0; i < p->upvalueNameCount; i++)
            vm_MarkString(st, p->upvalueNames[i]);
    if (p->locals)
        for (int32_t i = 0; i < p->localCount; i++)
            vm_MarkString(st, p->locals[i].name);
    if (p->protos)
        for (int32_t i = 0; i < p->protoCount; i++)
            if (p->protos[i])
                vm_MarkObject(st, &p->protos[i]->header);
}

// Moves a thread's call records to a fresh block of count records (torture mode uses the
// same count, so that every stale pointer into the old block is caught).
void vm_MoveCallRecords(VMState *th, int count)
{
    size_t oldBytes = sizeof(CallRecord) * th->callRecordCount;
    size_t newBytes = sizeof(CallRecord) * size_t(count);
    auto *fresh = static_cast<CallRecord *>(vm_Realloc(th, nullptr, 0, newBytes));
    memcpy(fresh, th->baseCi, newBytes < oldBytes ? newBytes : oldBytes);
    ptrdiff_t current = th->ci - th->baseCi;
    vm_Realloc(th, th->baseCi, oldBytes, 0);
    th->baseCi = fresh;
    th->ci = fresh + current;
    th->endCi = fresh + count;
    th->callRecordCount = uint16_t(count);
}

void vm_TraverseThread(GcMarkState *st, VMState *th)
{
    vm_MarkValue(st, &th->globals);
    if (th->stack == nullptr)
        return;
    VMValue *limit = th->top;
    for (CallRecord *ci = th->baseCi; ci <= th->ci; ci++)
        if (limit < ci->top)
            limit = ci->top;
    VMValue *last = th->stack + th->stackSize - 1;
    if (limit > last)
        limit = last;
    VMValue *o = th->stack;
    for (; o < th->top; o++)
        vm_MarkValue(st, o);
    // The dead part keeps no stale references for a later cycle to trip over.
    for (; o <= limit; o++)
        vm_SetNil(o);
    int used = int(th->ci - th->baseCi);
    if (4 * used < th->callRecordCount && th->callRecordCount > 2 * VM_BASIC_CALLRECORDS)
        vm_MoveCallRecords(th, th->callRecordCount / 2);
    else if (vm_gcTorture >= 2)
        vm_MoveCallRecords(th, th->callRecordCount);
    int usedSlots = int(limit - th->stack);
    if (4 * usedSlots < th->stackSize && th->stackSize > 2 * (VM_BASIC_STACK_SIZE + VM_EXTRA_STACK))
        vm_ReallocStack(th, th->stackSize / 2);
    else if (vm_gcTorture >= 2)
        vm_ReallocStack(th, th->stackSize);
}

void vm_Propagate(GcMarkState *st)
{
    while (st->gray) {
        VMObjectHeader *o = st->gray;
        VMObjectHeader **link = vm_GrayLink(o);
        st->gray = *link;
        *link = nullptr;
        switch (o->kind) {
        case VT_TABLE:
            vm_TraverseTable(st, reinterpret_cast<VMTable *>(o));
            break;
        case VT_FUNCTION:
            vm_TraverseClosure(st, reinterpret_cast<VMClosure *>(o));
            break;
        case VT_THREAD:
            vm_TraverseThread(st, reinterpret_cast<VMState *>(o));
            break;
        case VT_PROTO:
            vm_TraverseProto(st, reinterpret_cast<VMProto *>(o));
            break;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------- weak tables

// Whether a weak entry's value (or key) went: an unflagged collectable. Strings are values
// rather than objects to a script, so they are kept (and flagged) instead.
bool vm_WeakIsGone(const VMValue *v)
{
    if (!vm_IsCollectable(v))
        return false;
    VMObjectHeader *o = v->value.object;
    if (v->tag == VT_STRING) {
        o->flags |= GC_REACHED;
        return false;
    }
    return !(o->flags & GC_REACHED);
}

inline void vm_RemoveEntry(VMTableNode *n)
{
    vm_SetNil(&n->value);
    // The node stays in its chain: only its key can no longer be found.
    if (vm_IsCollectable(&n->key))
        n->key.tag = VT_NONE;
}

void vm_ClearWeakKeys(VMObjectHeader *list)
{
    for (; list; list = reinterpret_cast<VMTable *>(list)->grayLink) {
        auto *t = reinterpret_cast<VMTable *>(list);
        // Nodes without a value are skipped: their key was never kept alive and may be gone.
        for (int32_t i = vm_TableNodeCount(t) - 1; i >= 0; i--) {
            VMTableNode *n = &t->node[i];
            if (!vm_IsNil(&n->value) && vm_WeakIsGone(&n->key))
                vm_RemoveEntry(n);
        }
    }
}

void vm_ClearWeakValues(VMObjectHeader *list)
{
    for (; list; list = reinterpret_cast<VMTable *>(list)->grayLink) {
        auto *t = reinterpret_cast<VMTable *>(list);
        for (int32_t i = t->arraySize - 1; i >= 0; i--)
            if (vm_WeakIsGone(&t->array[i]))
                vm_SetNil(&t->array[i]);
        for (int32_t i = vm_TableNodeCount(t) - 1; i >= 0; i--) {
            VMTableNode *n = &t->node[i];
            if (!vm_IsNil(&n->value) && vm_WeakIsGone(&n->value))
                vm_RemoveEntry(n);
        }
    }
}

// Steps 1 to 7 of a cycle; returns the size of the userdata now due for finalisation.
size_t vm_Mark(VMState *L)
{
    VMGlobalState *g = L->global;
    GcMarkState st{L, g, nullptr, nullptr, nullptr, nullptr};
    vm_MarkValue(&st, &g->defaultMetatable);
    vm_MarkValue(&st, &g->registry);
    VMState *main = g->mainThread;
    // The main thread is in no list the sweep walks, so its flag is only ever set here.
    main->header.flags |= GC_REACHED;
    vm_TraverseThread(&st, main);
    if (L != main)
        vm_MarkObject(&st, &L->header);
    vm_Propagate(&st);

    vm_ClearWeakValues(st.weakValues);
    vm_ClearWeakValues(st.weakBoth);
    VMObjectHeader *bothFirst = st.weakBoth;
    st.weakValues = nullptr;
    st.weakBoth = nullptr;

    size_t dead = vm_GcSeparateUserdata(L);
    // Whatever a finaliser may touch lives through this cycle. A userdata left pending by a
    // failed finaliser still carries its flag from that cycle; clear it so it is traversed.
    for (VMObjectHeader *u = g->pendingFinalisers; u; u = u->next) {
        u->flags &= uint8_t(~GC_REACHED);
        vm_MarkObject(&st, u);
    }
    vm_Propagate(&st);

    vm_ClearWeakKeys(bothFirst);
    vm_ClearWeakKeys(st.weakKeys);
    vm_ClearWeakValues(st.weakValues);
    // Tables reached only through the userdata being finalised.
    vm_ClearWeakKeys(st.weakBoth);
    vm_ClearWeakValues(st.weakBoth);
    main->header.flags &= uint8_t(~GC_REACHED);
    return dead;
}

// ---------------------------------------------------------------- sweeping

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

inline bool vm_IsDead(const VMObjectHeader *o, int limit)
{
    // The weak bits of a table stay from the cycle that set them; they do not keep it alive.
    if (o->kind == VT_TABLE && limit == 0)
        return !(o->flags & (GC_REACHED | GC_FIXED));
    return o->flags <= limit;
}

// Frees the objects whose flags do not exceed limit; returns how many went.
int32_t vm_SweepList(VMState *L, VMObjectHeader **p, int limit)
{
    int32_t freed = 0;
    VMObjectHeader *curr;
    while ((curr = *p) != nullptr) {
        if (!vm_IsDead(curr, limit)) {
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

// The string table's chains, swept bucket by bucket. Consecutive buckets hold strings from
// all over memory, so the strings a few buckets ahead are asked for before they are needed:
// the first of a chain early, the second once the first has arrived. Each bucket's filter
// byte is made again from the strings that stay.
int32_t vm_SweepStrings(VMState *L, VMStringTable *tb, int limit)
{
    constexpr int32_t VM_AHEAD = 16;
    int32_t freed = 0;
    VMObjectHeader **buckets = tb->buckets;
    uint8_t *filters = tb->filters;
    int32_t count = tb->bucketCount;
    for (int32_t i = 0; i < count; i++) {
        if (i + VM_AHEAD < count && buckets[i + VM_AHEAD])
            vm_StringPrefetchHead(buckets[i + VM_AHEAD]);
        if (i + VM_AHEAD / 2 < count) {
            VMObjectHeader *first = buckets[i + VM_AHEAD / 2];
            if (first && first->next)
                vm_StringPrefetchHead(first->next);
        }
        VMObjectHeader **p = &buckets[i];
        VMObjectHeader *curr;
        uint8_t filter = 0;
        while ((curr = *p) != nullptr) {
            if (curr->next)
                vm_StringPrefetchHead(curr->next);
            auto *s = reinterpret_cast<VMString *>(curr);
            if (!vm_IsDead(curr, limit)) {
                curr->flags &= uint8_t(~GC_REACHED);
                filter |= vm_StringFilterBit(s->hash);
                p = &curr->next;
            } else {
                *p = curr->next;
                size_t size = vm_StringSize(s->length);
                if (!L->global->pool.enabled || size > VM_POOL_MAX)
                    L->global->unpooledStrings--;
                vm_Free(L, curr, size);
                freed++;
            }
        }
        filters[i] = filter;
    }
    return freed;
}

inline VMTable *vm_UserdataMetatable(VMObjectHeader *o)
{
    return reinterpret_cast<VMUserdata *>(o)->metatable;
}

// Finaliser loops under way, innermost first. A collection inside a finaliser leaves the due
// userdata to the loop already running once a few loops are nested: each nesting costs
// native stack, and a long pending list must not become a deep recursion.
struct FinaliserLoop {
    VMGlobalState *g;
    VMState *L;
    uint8_t oldHooks;
    FinaliserLoop *outer;
};
FinaliserLoop *vm_activeFinaliserLoops = nullptr;
constexpr int VM_MAX_NESTED_FINALISER_LOOPS = 4;

int vm_FinaliserLoopsOf(VMGlobalState *g)
{
    int n = 0;
    for (FinaliserLoop *f = vm_activeFinaliserLoops; f; f = f->outer)
        n += f->g == g;
    return n;
}

// Unlinks the loop and gives the hooks back also when a finaliser's error unwinds it.
struct FinaliserLoopScope {
    FinaliserLoop loop;
    FinaliserLoopScope(VMState *L) : loop{L->global, L, L->hooksAllowed, vm_activeFinaliserLoops}
    {
        vm_activeFinaliserLoops = &loop;
        L->hooksAllowed = 0;
    }
    ~FinaliserLoopScope()
    {
        vm_activeFinaliserLoops = loop.outer;
        loop.L->hooksAllowed = loop.oldHooks;
    }
};

} // namespace

void vm_GcSweep(VMState *L, int all)
{
    VMGlobalState *g = L->global;
    int limit = all ? 256 : 0;
    vm_SweepList(L, &g->userdataList, limit);
    if (all && g->pool.enabled && g->unpooledStrings == 0) {
        // Closing: every string lies in the pool's slabs, which go back whole. Visiting each
        // one only to free it would touch all of their memory once more.
        g->strings.count = 0;
        for (int32_t i = 0; i < g->strings.bucketCount; i++) {
            g->strings.buckets[i] = nullptr;
            g->strings.filters[i] = 0;
        }
    } else {
        g->strings.count -= vm_SweepStrings(L, &g->strings, limit);
    }
    // Freeing a thread closes its open upvalues, which links them into the root list. They
    // must not meet this sweep with their fresh zero flags (a live closure may use them), so
    // the list is swept detached and whatever was linked meanwhile goes in front of it.
    do {
        VMObjectHeader *list = g->rootList;
        g->rootList = nullptr;
        vm_SweepList(L, &list, limit);
        VMObjectHeader **tail = &g->rootList;
        while (*tail)
            tail = &(*tail)->next;
        *tail = list;
        // At close the newly closed upvalues have to go as well.
    } while (all && g->rootList);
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
    if (g->pendingFinalisers == nullptr)
        return;
    if (vm_FinaliserLoopsOf(g) >= VM_MAX_NESTED_FINALISER_LOOPS)
        return;
    FinaliserLoopScope scope(L);
    vm_CheckStackRoom(L, 3);
    // One slot keeps the userdata alive while its finaliser runs.
    vm_SetNil(L->top++);
    // An error raised by a finaliser leaves at once; the rest stay pending.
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
}

void vm_GcCheckSizes(VMState *L)
{
    VMGlobalState *g = L->global;
    if (g->strings.count < g->strings.bucketCount / 4 && g->strings.bucketCount > 2 * VM_MIN_STRINGTABLE)
        vm_StringTableResize(L, g->strings.bucketCount / 2);
    if (g->scratch.size > 2 * 32)
        vm_BufferResize(L, &g->scratch, g->scratch.size / 2);
}

void vm_CollectGarbage(VMState *L)
{
    VMGlobalState *g = L->global;
    size_t dead = vm_Mark(L);
    vm_GcSweep(L, 0);
    vm_GcCheckSizes(L);
    g->threshold = vm_gcTorture ? 0 : 2 * g->bytesInUse - dead;
    vm_GcCallFinalisers(L);
}
