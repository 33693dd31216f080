// Serialising big tables in memory (the built-in binary form) and Base64 of big blocks; the
// peers are Python's pickle and base64 on the same data (bench/compare_ser.py).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libs/serialize/ser.h"
#include "vm/vm.h"

namespace {

// Times a walk, a save and a load of a million-entry table, then both directions of Base64 on a 64
// MB block. Each table benchmark builds its own BigTable, whose table stays at stack index 1 for
// the whole run, so every timed pass has to leave the stack as it found it. The loading and
// decoding benchmarks produce their input once, before the timed loop.
constexpr int kEntries = 1000000;
constexpr size_t kBase64Bytes = 64u << 20;

// {"key0" = 0.0, "key1" = 1.5, ...}: the dict the Python peer pickles.
void pushBigTable(VMState *L)
{
    vm_NewTable(L);
    char key[32];
    for (int i = 0; i < kEntries; i++) {
        int n = std::snprintf(key, sizeof key, "key%d", i);
        vm_PushStringLen(L, key, size_t(n));
        vm_PushNumber(L, i * 1.5);
        // The table lies at -3 only while key and value are above it; the call takes both off, so
        // every round starts with the table on top.
        vm_SetTable(L, -3);
    }
}

struct BigTable {
    VMState *L = vm_OpenState();
    BigTable() { pushBigTable(L); }
    ~BigTable() { vm_CloseState(L); }
};

void BM_NextWalk1M(benchmark::State &state)
{
    BigTable t;
    for (auto _ : state) {
        double sum = 0;
        vm_PushNil(t.L);
        while (vm_Next(t.L, 1)) {
            sum += vm_ToNumber(t.L, -1);
            // Only the value is popped; the key stays on top because vm_Next continues from it.
            vm_Pop(t.L, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_NextWalk1M)->Unit(benchmark::kMillisecond);

void BM_SerializeTable1M(benchmark::State &state)
{
    BigTable t;
    size_t bytes = 0;
    for (auto _ : state) {
        // Each pass starts from an empty sink and frees the buffer it filled, so the cost of
        // growing the buffer is part of the time.
        MemorySink sink{nullptr, 0, 0};
        if (ser_SerializeTable(t.L, 1, 0, -1, -1, "inbuilt", 0, 0, 0, nullptr, &sink))
            state.SkipWithError("serialize failed");
        bytes = sink.used;
        std::free(sink.data);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SerializeTable1M)->Unit(benchmark::kMillisecond);

void BM_DeserializeTable1M(benchmark::State &state)
{
    BigTable t;
    MemorySink sink{nullptr, 0, 0};
    ser_SerializeTable(t.L, 1, 0, -1, -1, "inbuilt", 0, 0, 0, nullptr, &sink);
    for (auto _ : state) {
        SerReadCursor c{sink.data, sink.data + sink.used};
        if (ser_DeserializeTable(t.L, 0, -1, -1, nullptr, 0, 0, 0, nullptr, &c))
            state.SkipWithError("deserialize failed");
        // Drops the loaded table, keeping the source table at index 1, so results do not pile up
        // on the stack.
        vm_SetTop(t.L, 1);
    }
    std::free(sink.data);
}
BENCHMARK(BM_DeserializeTable1M)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> base64Input()
{
    std::vector<uint8_t> v(kBase64Bytes);
    uint32_t x = 12345;
    for (auto &b : v) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same bytes in every
        // run: the first x is 3554416254, whose bits 16 to 23 give 220.
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    return v;
}

void BM_Base64Encode64MB(benchmark::State &state)
{
    std::vector<uint8_t> in = base64Input();
    std::vector<char> out(ser_Base64Length(in.size()));
    for (auto _ : state) {
        uint64_t n = 0;
        ser_EncodeBase64(nullptr, nullptr, out.data(), in.data(), in.size(), &n, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_Base64Encode64MB)->Unit(benchmark::kMillisecond);

void BM_Base64Decode64MB(benchmark::State &state)
{
    std::vector<uint8_t> in = base64Input();
    std::vector<char> text(ser_Base64Length(in.size()));
    uint64_t n = 0;
    ser_EncodeBase64(nullptr, nullptr, text.data(), in.data(), in.size(), &n, 0);
    std::vector<uint8_t> out(in.size() + 3);
    for (auto _ : state) {
        size_t got = 0;
        ser_DecodeBase64(text.data(), out.data(), nullptr, text.size(), &got);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the decoded bytes, not the longer text, so the rate compares directly with encoding.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_Base64Decode64MB)->Unit(benchmark::kMillisecond);

}  // namespace
