// The interpreter programs of bench/listings under the player's line hook with a display window
// of the player's own X11 back end open on an X server of its own (Xvfb), beside the same runs
// with no window: what a window costs each line (its connection, the pointer-poll thread that
// raises attention, the event tick). Scripts cannot open windows yet, so the window is opened here
// the way the display library will open it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_program.h"
#include "bench_window.h"
#include "core/os/os.h"
#include "core/player/plr_linehook.h"
#include "display/disp.h"

namespace {

int SetMeta(VMState *L)
{
    vm_AsTable(&L->base[0])->metatable = vm_AsTable(&L->base[1]);
    return 0;
}

struct Program : bench::Program {
    explicit Program(const char *name)
    {
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream text;
        text << in.rdbuf();
        main = Load(text.str());
        SetGlobalNative("setmeta", SetMeta);
        plr_InstallVMServices(nullptr);
        plr_InstallLineHook(L);
    }
};

// Made at the first run with a window (every run without one comes first) and closed at exit,
// the server with it.
bench::Window *theWindow()
{
    static bench::Window w(false);
    return &w;
}

void RunListing(benchmark::State &state, const char *name, bool window)
{
    if (window && !theWindow()->open) {
        state.SkipWithError("no window: Xvfb or the X11 back end failed");
        return;
    }
    Program p(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

void Hooked(benchmark::State &state, const char *name)
{
    RunListing(state, name, false);
}

void HookedWithWindow(benchmark::State &state, const char *name)
{
    RunListing(state, name, true);
}

} // namespace

#define MV_LISTING(mode, name) BENCHMARK_CAPTURE(mode, name, #name)->Unit(benchmark::kMillisecond)->Iterations(3)

MV_LISTING(Hooked, loop);
MV_LISTING(Hooked, arith);
MV_LISTING(Hooked, global);
MV_LISTING(Hooked, array);
MV_LISTING(Hooked, strings);
MV_LISTING(Hooked, fields);
MV_LISTING(Hooked, method);
MV_LISTING(Hooked, fib);
MV_LISTING(HookedWithWindow, loop);
MV_LISTING(HookedWithWindow, arith);
MV_LISTING(HookedWithWindow, global);
MV_LISTING(HookedWithWindow, array);
MV_LISTING(HookedWithWindow, strings);
MV_LISTING(HookedWithWindow, fields);
MV_LISTING(HookedWithWindow, method);
MV_LISTING(HookedWithWindow, fib);
