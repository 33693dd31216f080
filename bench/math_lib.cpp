// The math library's commands called from a script loop (bench/listings/math.mvs), beside the
// same loop in Python (bench/peers/math.py):
//   bench/compare.py --bin build/bench/bench/bench_math_lib math
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_program.h"
#include "core/player/plr_libregistry.h"
#include "libs/math.h"
#include "vm/vm_const.h"

namespace {

struct MathProgram : bench::Program {
    explicit MathProgram(const char *name)
    {
        vm_RegisterConstants(L, "math", math_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        math_Init(L);
        vm_SetTop(L, 0);
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream text;
        text << in.rdbuf();
        main = Load(text.str());
    }
    ~MathProgram() { plr_FreeLibraryRegistry(); }
};

void RunListing(benchmark::State &state, const char *name)
{
    MathProgram p(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

} // namespace

BENCHMARK_CAPTURE(RunListing, math, "math")->Unit(benchmark::kMillisecond)->Iterations(5);
