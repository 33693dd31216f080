// Memory blocks: CopyMem and FillMem of 64 MB through the commands, beside memcpy and memset of
// the same bytes; and a Peek/Poke loop (bench/listings/mem_peekpoke.mvs) beside the same loop in
// Python's struct over a bytearray (bench/peers/mem_peekpoke.py):
//   bench/compare.py --no-player --bin build/bench/bench/bench_mem_block mem_peekpoke
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_program.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "libs/mem.h"
#include "vm/vm_const.h"

namespace {

// Runs the memory commands as small listings inside a VM and times the same work on plain vectors
// for comparison. For the 64 MB commands, a setup listing first allocates and fills both blocks;
// main is then replaced by a listing with the one command that the loop times. Both listings must
// run in the same MemProgram, because the second finds the blocks by the numbers 1 and 2 that the
// first gave them. The size is spliced into the listings as the decimal 67108864.
constexpr int32_t kBig = 64 << 20;

struct MemProgram : bench::Program {
    explicit MemProgram(const std::string &listing)
    {
        vm_RegisterConstants(L, "memblock", mem_GetConstants(), 0);
        // mem_Init finds the globals table on top of the stack; the stack is emptied again before
        // a listing is loaded.
        vm_PushValue(L, VM_GLOBALSINDEX);
        mem_Init(L);
        vm_SetTop(L, 0);
        main = Load(listing);
    }
    // This body runs before the base class is torn down, so L can still be used to free the blocks
    // a listing left allocated.
    ~MemProgram()
    {
        mem_FreeAll(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
    }
};

std::string fileListing(const char *name)
{
    // A listing that cannot be opened yields an empty string, not an error.
    std::ifstream in(std::string(MV_SOURCE_DIR) + "/bench/listings/" + name + ".mvs");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two 64 MB blocks made and touched once; the listing's main function is the timed command.
std::string bigBlocks(const std::string &command)
{
    // Each call puts the function in r0 and its arguments from r1 up. The two fills write
    // different values (1 and 2) and touch the pages, so the first-touch cost falls in the setup
    // run.
    return "function main\n"
           "  getglobal r0, \"allocmem\"\n  loadconst r1, 1\n  loadconst r2, " + std::to_string(kBig) +
           "\n  call r0, args=2, results=0\n"
           "  getglobal r0, \"allocmem\"\n  loadconst r1, 2\n  loadconst r2, " + std::to_string(kBig) +
           "\n  call r0, args=2, results=0\n"
           "  getglobal r0, \"fillmem\"\n  loadconst r1, 1\n  loadconst r2, 1\n  loadconst r3, " + std::to_string(kBig) +
           "\n  call r0, args=3, results=0\n"
           "  getglobal r0, \"fillmem\"\n  loadconst r1, 2\n  loadconst r2, 2\n  loadconst r3, " + std::to_string(kBig) +
           "\n  call r0, args=3, results=0\n"
           "  loadconst r0, 0\n  return r0, values=1\n"
           "end\n" + command;
}

void CopyMem64MB(benchmark::State &state)
{
    MemProgram setup(bigBlocks(""));
    // Must come before main is swapped: this run creates the blocks that the copy listing names.
    setup.Run();
    MemProgram &p = setup;
    VMValue copy = p.Load("getglobal r0, \"copymem\"\nloadconst r1, 1\nloadconst r2, 2\nloadconst r3, " +
                          std::to_string(kBig) + "\ncall r0, args=3, results=0\nloadconst r0, 0\nreturn r0, values=1\n");
    p.main = copy;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    // The product needs 64 bits: 32 rounds of 64 MB already make 2^31.
    state.SetBytesProcessed(int64_t(state.iterations()) * kBig);
}

void FillMem64MB(benchmark::State &state)
{
    const int type = int(state.range(0));
    MemProgram p(bigBlocks(""));
    p.Run();
    // The type from Arg() goes in as the fifth argument; the byte count stays kBig for all three
    // types, so their rates compare directly.
    p.main = p.Load("getglobal r0, \"fillmem\"\nloadconst r1, 1\nloadconst r2, 171\nloadconst r3, " +
                    std::to_string(kBig) + "\nloadconst r4, 0\nloadconst r5, " + std::to_string(type) +
                    "\ncall r0, args=5, results=0\nloadconst r0, 0\nreturn r0, values=1\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    state.SetBytesProcessed(int64_t(state.iterations()) * kBig);
}

void Memcpy64MB(benchmark::State &state)
{
    std::vector<uint8_t> a(kBig, 1), b(kBig, 2);
    for (auto _ : state) {
        // ClobberMemory makes the compiler treat the copied bytes as read, so the memcpy cannot be
        // dropped.
        std::memcpy(b.data(), a.data(), kBig);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBig);
}

void Memset64MB(benchmark::State &state)
{
    std::vector<uint8_t> a(kBig, 1);
    for (auto _ : state) {
        // The same fill value, 171, as in FillMem64MB.
        std::memset(a.data(), 171, kBig);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBig);
}

void RunListing(benchmark::State &state, const char *name)
{
    // Loaded outside the loop, so reading and assembling the listing is not timed.
    MemProgram p(fileListing(name));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
}

}  // namespace

BENCHMARK(Memcpy64MB)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyMem64MB)->Unit(benchmark::kMillisecond);
BENCHMARK(Memset64MB)->Unit(benchmark::kMillisecond);
BENCHMARK(FillMem64MB)->Arg(MEM_BYTE)->Arg(MEM_SHORT)->Arg(MEM_INTEGER)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunListing, mem_peekpoke, "mem_peekpoke")->Unit(benchmark::kMillisecond)->Iterations(5);
