// Coroutines as scripts use them: ResumeCoroutine and YieldCoroutine of the system library, with
// the player's line hook in the coroutine (bench/listings/coroutine.mvs; its Python peer is
// bench/peers/coroutine.py, and bench/compare.py sets the two side by side).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_program.h"
#include "libs/system_lib.h"

namespace {

struct Program : bench::Program {
    explicit Program(const char *name)
    {
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream text;
        text << in.rdbuf();
        main = Load(text.str());
        mvtest::RegisterGlobalCommands(L, sys_Commands);
        sys_InstallCoroutineSwitch();
    }
};

void RunListing(benchmark::State &state, const char *name)
{
    Program p(name);
    double result = 1000000;
    for (auto _ : state) {
        const double r = p.Run();
        benchmark::DoNotOptimize(r);
        result = r;
    }
    if (result != 1000000)
        state.SkipWithError("the ping-pong did not count to 10^6");
}

} // namespace

BENCHMARK_CAPTURE(RunListing, coroutine, "coroutine")->Unit(benchmark::kMillisecond)->Iterations(5);
