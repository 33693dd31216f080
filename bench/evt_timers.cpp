// Intervals under load: making 10^5 of them (and clearing them again), and a script loop that
// runs while 2,000 intervals of 1 ms are due all the time, beside the same loop without them;
// the same loop with a display window open on an X server of its own (Xvfb); and what an idle
// player costs with that window open while its script waits in Wait or WaitEvent.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <new>
#include <string>

#include "bench_program.h"
#include "bench_window.h"
#include "core/applet/apl.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_lib.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_timer.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "core/time/time_lib.h"
#include "display/disp.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/os_pixmap.h"
#include "vm/aux/aux.h"
#include "vm/vm_const.h"
#include "../tests/support/xserver.h"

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

const char *const kLoop = ("  .line 1\n"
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

uint64_t ProcessCpuNs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000u +
           uint64_t(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000u;
}

// The loop runs range(0) intervals of 1 ms beside it. The counters tell the CPU time of the
// whole process (every thread) per second of the loop, and how often the kernel timer was armed.
void RunLoop(benchmark::State &state)
{
    plr_InstallVMServices(nullptr);
    bench::Program p(kLoop);
    plr_InstallLineHook(p.L);
    AddIntervals(1, int32_t(state.range(0)), 1);
    uint64_t cpu = ProcessCpuNs();
    uint64_t arms = tmr_KernelTimerArms();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["arms_per_s"] = double(tmr_KernelTimerArms() - arms) / wall;
    state.counters["cpu_per_wall"] = double(ProcessCpuNs() - cpu) / 1e9 / wall;
    aux_SetEventServices(nullptr);
}

// A one-line script loop of 10^7 rounds under the player's line hook with the real pump, while
// range(0) intervals of 1 ms run.
void BM_LoopBesideMillisecondIntervals(benchmark::State &state)
{
    Engine engine;
    RunLoop(state);
}
BENCHMARK(BM_LoopBesideMillisecondIntervals)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same with a display window open: the window system's pump takes its turns beside the
// timers.
void BM_LoopBesideMillisecondIntervalsWithWindow(benchmark::State &state)
{
    Engine engine;
    bench::Window window(true);
    if (!window.open) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    RunLoop(state);
}
BENCHMARK(BM_LoopBesideMillisecondIntervalsWithWindow)
    ->Arg(0)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The event, object and time libraries opened in the program's VM as start-up opens them.
struct Libraries {
    VMState *L;
    explicit Libraries(VMState *vm) : L(vm)
    {
        evt_SetStartTime(os_GetSeconds(0));
        evt_SetMainState(L);
        plr_InstallVMServices(nullptr);
        evt_SetEndRequested(0);
        plr_InstallLineHook(L);
        open("event", evt_GetConstants(), evt_InitLibrary);
        open("object", obj_GetConstants(), obj_InitLibrary);
        open("time", tmr_GetConstants(), tmr_Init);
    }
    void open(const char *name, const ConstantRow *constants, int32_t (*init)(VMState *))
    {
        vm_RegisterConstants(L, name, constants, 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        init(L);
        vm_SetTop(L, 0);
    }
    ~Libraries()
    {
        tmr_FreeAll(L);
        evt_FreeAll(L);
        plr_FreeLibraryRegistry();
        obj_FreeTypeRegistry();
        evt_SetScriptHost(nullptr);
        evt_SetMainState(nullptr);
        evt_SetEndRequestedWord(nullptr);
        aux_SetEventServices(nullptr);
    }
};

// A window open and the script waiting for ten seconds: in Wait (range 0), or in WaitEvent
// until a timeout's callback (range 1); range(1) 0 runs without the pointer-poll thread, to tell
// its share. The counter is the CPU time of the whole process per second of waiting.
void BM_IdleWithWindow(benchmark::State &state)
{
    Engine engine;
    x11_SetNoPointerPolling(state.range(1) ? 0 : 1);
    bench::Window window(true);
    x11_SetNoPointerPolling(0);
    if (!window.open) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    constexpr int32_t kWaitMs = 10000;
    const std::string ms = std::to_string(kWaitMs);
    // Wait (10, SECONDS): the unit's constant is 0.
    const char *wait = "  getglobal r0, \"wait\"\n"
                       "  loadconst r1, 10\n"
                       "  loadconst r2, 0\n"
                       "  call r0, args=2, results=0\n"
                       "  return r1, values=1\n";
    std::string waitEvent = "  getglobal r0, \"settimeout\"\n"
                            "  loadnil r1, r1\n"
                            "  closure r2, done\n"
                            "  loadconst r3, " + ms + "\n"
                            "  call r0, args=3, results=0\n"
                            "again:\n"
                            "  getglobal r0, \"waitevent\"\n"
                            "  call r0, args=0, results=0\n"
                            "  getglobal r0, \"finished\"\n"
                            "  testeq 1, r0, nil\n"
                            "  jump again\n"
                            "  loadconst r1, 1\n"
                            "  return r1, values=1\n"
                            "  function done params=1\n"
                            "    loadconst r1, 1\n"
                            "    setglobal r1, \"finished\"\n"
                            "    return\n"
                            "  end\n";
    // The libraries first: their set-up empties the stack, where the program keeps its chunk.
    bench::Program p;
    Libraries libs(p.L);
    p.main = p.Load(state.range(0) == 0 ? std::string(wait) : waitEvent);
    for (auto _ : state) {
        uint64_t cpu = ProcessCpuNs();
        auto start = std::chrono::steady_clock::now();
        p.Run();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_ms_per_s"] = double(ProcessCpuNs() - cpu) / 1e6 / wall;
        state.counters["wall_s"] = wall;
    }
}
BENCHMARK(BM_IdleWithWindow)
    ->ArgNames({"waitevent", "pointerpoll"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
