// Execute's captured output: 200 MB that `head -c` writes, collected by a watched run's reader
// thread, beside the same `head -c` run by the shell into /dev/null (the cost of the program and
// the pipe alone).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/events/evt_queue.h"
#include "io/dos_run.h"

namespace {

constexpr const char *kBytes = "200000000";

void BM_CaptureOutput(benchmark::State &state)
{
    evt_InitThreadMessages();
    for (auto _ : state) {
        RunningProgram *p = dos_NewRunningProgram("head", (std::string("-c ") + kBytes + " /dev/zero").c_str());
        p->flags = RUNFLAG_ASYNC | RUNFLAG_CAPTURE;
        p->readOutput = 1;
        if (dos_StartWatchedRun(p) != 0) {
            state.SkipWithError("the run did not start");
            dos_DropRunningProgram(nullptr, p);
            break;
        }
        while (!p->finished.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        benchmark::DoNotOptimize(p->captured);
        if (p->capturedLength != 200000000u)
            state.SkipWithError("short capture");
        dos_DropRunningProgram(nullptr, p);
    }
    evt_FreeThreadMessages();
    state.SetBytesProcessed(int64_t(state.iterations()) * 200000000);
}
BENCHMARK(BM_CaptureOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellToDevNull(benchmark::State &state)
{
    const std::string cmd = std::string("sh -c 'head -c ") + kBytes + " /dev/zero > /dev/null'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("the shell failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * 200000000);
}
BENCHMARK(BM_ShellToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
