// A command that sums a 10,000-entry table, built into the player and as a library plug-in's
// command that reaches the VM only through the directory's VM table (behind the command
// trampoline and the error-guarded slots), both called from the VM.
#include <benchmark/benchmark.h>

#include "plugins/plug.h"
#include "plugins/plug_api_tables.h"
#include "vm/vm.h"

namespace {

constexpr int kEntries = 10000;

int builtinSum(VMState *L)
{
    double sum = 0;
    for (int i = 1;; i++) {
        vm_RawGetIndex(L, 1, i);
        if (vm_Type(L, -1) == VT_NIL)
            break;
        sum += vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
    }
    vm_PushNumber(L, sum);
    return 1;
}

// The same loop as a plug-in writes it: every VM call through its slot.
const PluginApi *g_api;
template <typename Fn>
Fn slot(int n)
{
    return reinterpret_cast<Fn>(MVP_SLOT(g_api, PLUGTABLE_VM, n));
}

int pluginSum(VMState *L)
{
    static const auto rawGetIndex = slot<void (*)(VMState *, int, int)>(28);
    static const auto type = slot<int (*)(VMState *, int)>(10);
    static const auto toNumber = slot<double (*)(VMState *, int)>(14);
    static const auto setTop = slot<void (*)(VMState *, int)>(1);
    static const auto pushNumber = slot<void (*)(VMState *, double)>(21);
    double sum = 0;
    for (int i = 1;; i++) {
        rawGetIndex(L, 1, i);
        if (type(L, -1) == VT_NIL)
            break;
        sum += toNumber(L, -1);
        setTop(L, -2);
    }
    pushNumber(L, sum);
    return 1;
}

struct SumState {
    VMState *L = vm_OpenState();
    SumState()
    {
        g_api = plug_GetApi();
        vm_NewTableSized(L, kEntries, 0);
        for (int i = 1; i <= kEntries; i++) {
            vm_PushNumber(L, i);
            vm_RawSetIndex(L, -2, i);
        }
        vm_PushCString(L, "t");
        vm_Insert(L, -2);
        vm_SetTable(L, VM_GLOBALSINDEX);
        vm_PushCString(L, "builtin");
        vm_PushCClosure(L, builtinSum, 0);
        vm_SetTable(L, VM_GLOBALSINDEX);
        vm_PushCString(L, "plugin");
        plug_PushPluginCommand(L, pluginSum, 0, 0);
        vm_SetTable(L, VM_GLOBALSINDEX);
    }
    ~SumState() { vm_CloseState(L); }
    double call(const char *name)
    {
        vm_PushCString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushCString(L, "t");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_Call(L, 1, 1);
        const double sum = vm_ToNumber(L, -1);
        vm_SetTop(L, 0);
        return sum;
    }
};

void run(benchmark::State &state, const char *name)
{
    SumState s;
    if (s.call(name) != double(kEntries) * (kEntries + 1) / 2)
        state.SkipWithError("wrong sum");
    for (auto _ : state)
        benchmark::DoNotOptimize(s.call(name));
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}

void BM_SumBuiltin(benchmark::State &state)
{
    run(state, "builtin");
}
BENCHMARK(BM_SumBuiltin);

void BM_SumPluginCommand(benchmark::State &state)
{
    run(state, "plugin");
}
BENCHMARK(BM_SumPluginCommand);

}  // namespace
