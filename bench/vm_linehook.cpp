// What a line hook costs the interpreter: the empty counting loop and fib(30) with a line hook that
// does nothing, against the same programs with no hook (the player's own hook is measured in
// aux_linehook.cpp).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "../tests/support/vm_script.h"

namespace {

void NoOpHook(VMState *, DebugRecord *, int *) {}

std::string Listing(const char *name)
{
    std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void RunWithHook(benchmark::State &state, const char *name, bool hooked)
{
    VMState *L = vm_OpenState();
    const std::string listing = Listing(name);
    if (hooked)
        vm_SetHook(L, NoOpHook, 4, 0);  // mask 4: every line
    for (auto _ : state) {
        if (mvtest::RunListing(L, listing, name) != 0)
            throw std::runtime_error("the program failed");
        vm_SetTop(L, 0);
    }
    vm_CloseState(L);
}

}  // namespace

BENCHMARK_CAPTURE(RunWithHook, loop_without_hook, "loop", false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunWithHook, loop_with_noop_line_hook, "loop", true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunWithHook, fib_without_hook, "fib", false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunWithHook, fib_with_noop_line_hook, "fib", true)->Unit(benchmark::kMillisecond)->Iterations(3);
