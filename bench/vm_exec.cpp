// The interpreter on small programs (bench/listings/*.mvs); bench/peers/*.py are the same
// algorithms in Python for comparison (bench/peers/run_peers.py times them).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_program.h"

namespace {

// Times whole runs of small listings in the interpreter. A Program reads a listing by name, loads
// it as its main function and registers the native setmeta, which makes its second argument the
// metatable of its first; listings must pass it two tables. RunListing and RunListingCold then run
// that main once per iteration, and the registrations at the end choose listing and iteration
// count.
int SetMeta(VMState *L)
{
    vm_AsTable(&L->base[0])->metatable = vm_AsTable(&L->base[1]);
    return 0;
}

struct Program : bench::Program {
    explicit Program(const char *name)
    {
        // The name is the bare file name: "fib" reads bench/listings/fib.mvs under MV_SOURCE_DIR.
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream text;
        text << in.rdbuf();
        main = Load(text.str());
        SetGlobalNative("setmeta", SetMeta);
    }
};

void RunListing(benchmark::State &state, const char *name)
{
    // Built before the loop, so reading and loading the listing are not timed.
    Program p(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

} // namespace

// One run in a fresh process, as a player runs an applet: the heap has not been grown by
// earlier rounds (bench/compare.py sets these beside the player).
void RunListingCold(benchmark::State &state, const char *name)
{
    // The body matches RunListing; what differs is the iteration count given at registration.
    Program p(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

// Benchmarks run in the order registered, so in a full run these come before the five-round ones.
BENCHMARK_CAPTURE(RunListingCold, loop, "loop")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, arith, "arith")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, global, "global")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, array, "array")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, strings, "strings")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, fields, "fields")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, method, "method")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(RunListingCold, fib, "fib")->Unit(benchmark::kMillisecond)->Iterations(1);

// All five rounds share one Program, so later rounds meet the state that earlier ones left.
BENCHMARK_CAPTURE(RunListing, loop, "loop")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, arith, "arith")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, global, "global")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, array, "array")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, strings, "strings")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, fields, "fields")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, method, "method")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, fib, "fib")->Unit(benchmark::kMillisecond)->Iterations(5);
