// The string library on 10 MB of mostly-ASCII UTF-8 text (bench/listings/str_*.mvs): the same
// operations as bench/peers/str_*.py do with Python's str methods. bench/compare.py --bin
// build/bench/bench/bench_str str_find_miss ... sets them side by side.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_program.h"
#include "core/plr_encodings.h"
#include "libs/str.h"
#include "vm/aux.h"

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
        std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
        std::stringstream listing;
        listing << in.rdbuf();
        main = Load(listing.str());
    }
};

void RunListing(benchmark::State &state, const char *name)
{
    chr_SetEncoding(ENCODING_UTF8);
    plr_ResetDefaultEncodings();
    Program p(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

}  // namespace

BENCHMARK_CAPTURE(RunListing, str_find_miss, "str_find_miss")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_find_nocase, "str_find_nocase")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_replace, "str_replace")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_split, "str_split")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(RunListing, str_lower, "str_lower")->Unit(benchmark::kMillisecond)->Iterations(10);
