// The collector: allocating loops with a small live set (memory must stay bounded; the peak
// is reported), and full cycles over a large live heap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_meta.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

struct OpenVM {
    VMState *L = vm_OpenState();
    ~OpenVM() { vm_CloseState(L); }
};

int NoFinaliser(VMState *)
{
    return 0;
}

void SetField(VMState *L, VMTable *t, const char *name, const VMValue &v)
{
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, name));
    *vm_TableSet(L, t, &key) = v;
}

// Each iteration makes a table with a string and a closure in it and a userdata (with a
// finaliser when range(0) is 1), keeps the last 64 tables reachable and drops the rest.
void BM_AllocatingLoop(benchmark::State &state)
{
    OpenVM vm;
    VMState *L = vm.L;
    VMGlobalState *g = L->global;
    VMTable *ring = vm_TableNew(L, 64, 0);
    VMValue v;
    vm_SetObject(&v, VT_TABLE, ring);
    *vm_TableSetNumber(L, vm_AsTable(&g->registry), 1) = v;
    VMTable *meta = vm_TableNew(L, 0, 0);
    VMClosure *gc = vm_NewNativeClosure(L, 0);
    gc->function = NoFinaliser;
    vm_SetObject(&v, VT_FUNCTION, gc);
    SetField(L, meta, "__gc", v);
    vm_SetObject(&v, VT_TABLE, meta);
    SetField(L, vm_AsTable(&g->registry), "meta", v);
    bool finalisers = state.range(0) != 0;
    size_t peak = g->bytesInUse;
    long i = 0;
    char text[32];
    for (auto _ : state) {
        VMTable *t = vm_TableNew(L, 0, 2);
        vm_SetObject(&ring->array[i & 63], VT_TABLE, t);
        std::snprintf(text, sizeof text, "item %ld", i);
        vm_SetObject(&v, VT_STRING, vm_NewCString(L, text));
        SetField(L, t, "name", v);
        vm_SetObject(&v, VT_FUNCTION, vm_NewNativeClosure(L, 1));
        SetField(L, t, "f", v);
        VMUserdata *u = vm_NewUserdataObject(L, 64);
        if (finalisers)
            u->metatable = meta;
        vm_SetObject(&v, VT_USERDATA, u);
        SetField(L, t, "u", v);
        vm_GcStepWhenDue(L);
        peak = std::max(peak, g->bytesInUse);
        i++;
    }
    state.counters["peak_kb"] = double(peak) / 1024.0;
    state.counters["end_kb"] = double(g->bytesInUse) / 1024.0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocatingLoop)->Arg(0)->Arg(1);

// One full cycle over a live tree of range(0) tables, each with a string field.
void BM_FullCycle(benchmark::State &state)
{
    OpenVM vm;
    VMState *L = vm.L;
    VMTable *root = vm_TableNew(L, 0, 0);
    VMValue v;
    vm_SetObject(&v, VT_TABLE, root);
    *vm_TableSetNumber(L, vm_AsTable(&L->global->registry), 1) = v;
    char text[32];
    for (int64_t k = 1; k <= state.range(0); k++) {
        VMTable *t = vm_TableNew(L, 0, 1);
        std::snprintf(text, sizeof text, "node %lld", static_cast<long long>(k));
        vm_SetObject(&v, VT_STRING, vm_NewCString(L, text));
        SetField(L, t, "name", v);
        vm_SetObject(&v, VT_TABLE, t);
        *vm_TableSetNumber(L, root, int32_t(k)) = v;
    }
    for (auto _ : state)
        vm_CollectGarbage(L);
    state.counters["heap_kb"] = double(L->global->bytesInUse) / 1024.0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FullCycle)->Arg(1000)->Arg(100000);

} // namespace
