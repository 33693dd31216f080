// The string library on 10 MB (and 1 MB) of mostly-ASCII UTF-8 text (bench/listings/str_*.mvs):
// the same operations as bench/peers/str_*.py do with Python's str methods, re and eval. bench/compare.py --bin
// build/bench/bench/bench_str str_find_miss ... sets them side by side.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_program.h"
#include "core/player/plr_encodings.h"
#include "libs/string/str.h"
#include "vm/aux/aux.h"

namespace {

// The peers build the same text: this line, repeated to 10 MB.
const char kLine[] = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                     "incididunt \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, na\xC3\xAFve caf\xC3\xA9.\n";

struct Program : bench::Program {
    explicit Program(const char *name)
    {
        vm_PushValue(L, VM_GLOBALSINDEX);
        str_Init(L);
        vm_SetTop(L, 0);
        std::string text;
        const std::string line(kLine);
        while (text.size() + line.size() <= 10u << 20)
            text += line;
        VMValue v;
        vm_SetObject(&v, VT_STRING, vm_NewString(L, text.data(), text.size()));
        SetGlobal("text", v);
        const std::string oneMegabyte = text.substr(0, ((1u << 20) / line.size()) * line.size());
        vm_SetObject(&v, VT_STRING, vm_NewString(L, oneMegabyte.data(), oneMegabyte.size()));
        SetGlobal("text1m", v);
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream listing;
        listing << in.rdbuf();
        main = Load(listing.str());
    }
    // The main function's one number, through a protected call as a player makes it.
    double RunMain()
    {
        vm_PushValue(L, 1);
        if (int code = vm_PCall(L, 0, 1, 0))
            throw std::runtime_error("the program failed with " + std::to_string(code));
        const double r = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        return r;
    }
};

void RunListing(benchmark::State &state, const char *name)
{
    chr_SetEncoding(ENCODING_UTF8);
    plr_ResetDefaultEncodings();
    Program p(name);
    double result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = p.RunMain());
    // The peers return the same number.
    state.counters["result"] = result;
}

}  // namespace

BENCHMARK_CAPTURE(RunListing, str_find_miss, "str_find_miss")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_find_nocase, "str_find_nocase")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_replace, "str_replace")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_split, "str_split")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_lower, "str_lower")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_pattern_replace, "str_pattern_replace")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_pattern_find, "str_pattern_find")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_eval, "str_eval")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(RunListing, str_format, "str_format")->Unit(benchmark::kMillisecond)->Iterations(5);
