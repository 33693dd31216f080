// Intervals under load: making 10^5 of them (and clearing them again), and a script loop that
// runs while 2,000 intervals of 1 ms are due all the time, beside the same loop without them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_program.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_timer.h"
#include "core/player/plr_linehook.h"
#include "vm/aux/aux.h"

namespace {

// The event engine as start-up makes it, without a VM of its own.
struct Engine {
    Mutex *mutex = nullptr;
    Engine()
    {
        os_PlatformInit();
        evt_InitThreadMessages();
        mutex = os_CreateMutex();
        evt_SetInputQueueMutex(mutex);
        evt_SetEventsEnabled(1);
        tmr_InitPlatformTimers();
    }
    ~Engine()
    {
        evt_FreeAllIntervals(nullptr);
        tmr_ShutdownPlatformTimers();
        evt_SetEventsEnabled(0);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(mutex);
        evt_FreeThreadMessages();
        os_PlatformShutdown();
    }
};

void AddIntervals(int32_t first, int32_t count, int32_t ms)
{
    for (int32_t i = first; i < first + count; i++) {
        ObjectId id{i, nullptr};
        evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, ms, -1, -1);
    }
}

// 10^5 numbered intervals made, then cleared one by one by their numbers.
void BM_MakeAndClearIntervals(benchmark::State &state)
{
    Engine engine;
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        AddIntervals(1, n, 100000);
        if (tmr_CountPlatformTimers() != uint32_t(n))
            state.SkipWithError("not every interval was made");
        for (int32_t i = 1; i <= n; i++) {
            ObjectId id{i, nullptr};
            evt_FreeInterval(nullptr, &id);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MakeAndClearIntervals)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A one-line script loop of 10^7 rounds under the player's line hook with the real pump, while
// range(0) intervals of 1 ms run.
void BM_LoopBesideMillisecondIntervals(benchmark::State &state)
{
    Engine engine;
    plr_InstallVMServices(nullptr);
    bench::Program p("  .line 1\n"
                     "  loadconst r0, 0\n"
                     "  loadconst r1, 1\n"
                     "  loadconst r2, 10000000\n"
                     "  loadconst r3, 1\n"
                     "  jump next\n"
                     "body:\n"
                     "  .line 2\n"
                     "  add r0, r0, r1\n"
                     "next:\n"
                     "  .line 3\n"
                     "  forstep r1, body\n"
                     "  return r0, values=1\n");
    plr_InstallLineHook(p.L);
    AddIntervals(1, int32_t(state.range(0)), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    aux_SetEventServices(nullptr);
}
BENCHMARK(BM_LoopBesideMillisecondIntervals)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
