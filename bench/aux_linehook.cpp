// The line hook's cost: a one-line script loop with and without the player's hook, and the
// hook's body alone on its common path (nothing pending).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/events/evt_queue.h"
#include "core/player/plr_linehook.h"
#include "../tests/support/vm_script.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

namespace {

// One script line run n times: "sum = sum + i" inside a counting loop.
std::string LoopListing(int n)
{
    return "  .line 1\n"
           "  loadconst r0, 0\n"
           "  loadconst r1, 1\n"
           "  loadconst r2, " + std::to_string(n) + "\n"
           "  loadconst r3, 1\n"
           "  sub r1, r1, r3\n"
           "  jump next\n"
           "body:\n"
           "  .line 2\n"
           "  add r0, r0, r1\n"
           "next:\n"
           "  forstep r1, body\n"
           "  return r0, values=1\n";
}

constexpr int kLines = 10000;

void RunLoop(benchmark::State &state, bool withHook)
{
    VMState *L = vm_OpenState();
    plr_InstallVMServices(nullptr);
    if (withHook)
        plr_InstallLineHook(L);
    mvasm::Chunk chunk = mvasm::AssembleOrThrow(LoopListing(kLines));
    for (auto _ : state) {
        mvtest::LoadBytes(L, chunk.bytes, "=bench");
        vm_Call(L, 0, 1);
        benchmark::DoNotOptimize(vm_ToNumber(L, -1));
        vm_SetTop(L, 0);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    vm_CloseState(L);
}

void BM_OneLineLoopWithoutHook(benchmark::State &state)
{
    RunLoop(state, false);
}
BENCHMARK(BM_OneLineLoopWithoutHook);

void BM_OneLineLoopWithPlayerHook(benchmark::State &state)
{
    RunLoop(state, true);
}
BENCHMARK(BM_OneLineLoopWithPlayerHook);

// The hook body with the services start-up installs and nothing pending, before the event
// engine has opened its wake-up pipe.
void BM_LineHookBody(benchmark::State &state)
{
    VMState *L = vm_OpenState();
    plr_InstallVMServices(nullptr);
    DebugRecord ar{};
    uint32_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plr_LineHook(L, &ar, &result));
    vm_CloseState(L);
}
BENCHMARK(BM_LineHookBody);

// The same with the event engine started as start-up starts it: the headless pump now reads
// the wake-up pipe on every line.
void BM_LineHookBodyWithEventEngine(benchmark::State &state)
{
    VMState *L = vm_OpenState();
    os_PlatformInit();
    plr_InstallVMServices(nullptr);
    DebugRecord ar{};
    uint32_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plr_LineHook(L, &ar, &result));
    os_PlatformShutdown();
    vm_CloseState(L);
}
BENCHMARK(BM_LineHookBodyWithEventEngine);

void BM_LineHookSwitchedOff(benchmark::State &state)
{
    VMState *L = vm_OpenState();
    plr_SetLineHookDisabled(1);
    DebugRecord ar{};
    uint32_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plr_LineHook(L, &ar, &result));
    plr_SetLineHookDisabled(0);
    vm_CloseState(L);
}
BENCHMARK(BM_LineHookSwitchedOff);

} // namespace
