// The interpreter on small programs (bench/listings/*.mvs); bench/peers/*.py are the same
// algorithms in Python for comparison (bench/peers/run_peers.py times them).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "../tests/support/vm_script.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

int SetMeta(VMState *L)
{
    vm_AsTable(&L->base[0])->metatable = vm_AsTable(&L->base[1]);
    return 0;
}

struct Program {
    VMState *L = vm_OpenState();
    VMValue main{};

    explicit Program(const char *name)
    {
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream text;
        text << in.rdbuf();
        if (mvtest::LoadListing(L, text.str(), name) != 0)
            throw std::runtime_error("the listing does not load");
        main = *--L->top;
        VMClosure *c = vm_NewNativeClosure(L, 0);
        c->function = SetMeta;
        VMValue key, f;
        vm_SetObject(&key, VT_STRING, vm_NewCString(L, "setmeta"));
        vm_SetObject(&f, VT_FUNCTION, c);
        *vm_TableSet(L, vm_AsTable(&L->globals), &key) = f;
    }
    ~Program() { vm_CloseState(L); }

    double Run()
    {
        double result = 0;
        struct Call {
            Program *p;
            double *result;
        } call{this, &result};
        int code = vm_RunProtected(
            L,
            [](VMState *S, void *d) {
                auto *c = static_cast<Call *>(d);
                *S->top++ = c->p->main;
                vm_DoCall(S, S->top - 1, 1);
                *c->result = S->top[-1].value.number;
                S->top--;
            },
            &call);
        if (code != 0)
            throw std::runtime_error("the program failed with " + std::to_string(code));
        return result;
    }
};

void RunListing(benchmark::State &state, const char *name)
{
    Program p(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

} // namespace

BENCHMARK_CAPTURE(RunListing, loop, "loop")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, arith, "arith")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, global, "global")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, array, "array")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, strings, "strings")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, fields, "fields")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, method, "method")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(RunListing, fib, "fib")->Unit(benchmark::kMillisecond)->Iterations(5);
