// MD5, SHA-1 and CRC-32 throughput on 64 KB and 64 MB; zlib's crc32 is CRC-32's peer. The peers are
// `openssl speed -evp md5 -bytes 65536` and `-evp sha1` (with OPENSSL_ia32cap=:~0x20000000 for
// the transform without SHA instructions), run by bench/digest_peers.sh.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "libs/string/digest.h"

namespace {

// The buffer is shared by all the benches and only grows, so it can be longer than n; callers must
// pass n and not its size. Growing refills it from the same start value, so the first n bytes are
// the same whatever order the benches run in.
const std::vector<uint8_t> &data(size_t n)
{
    static std::vector<uint8_t> bytes;
    if (bytes.size() < n) {
        bytes.resize(n);
        uint32_t x = 12345;
        for (auto &b : bytes) {
            x = x * 1103515245u + 12345u;
            // Bits 16 to 23 are taken because the low bits of such a generator repeat after short
            // periods. The first step gives x = 3554416254 and so the byte 220.
            b = uint8_t(x >> 16);
        }
    }
    return bytes;
}

void Md5(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const auto &d = data(n);
    uint8_t out[16];
    for (auto _ : state) {
        Md5Context c;
        util_Md5Init(&c);
        util_Md5Update(&c, d.data(), int32_t(n));
        util_Md5Final(&c, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Sha1(benchmark::State &state, bool portable)
{
    const size_t n = size_t(state.range(0));
    const auto &d = data(n);
    // The choice stays in force after the call, so it is set before timing and reset to false
    // after the loop; otherwise the portable run would also affect later SHA-1 runs.
    dig_ForcePortableSha1(portable);
    uint8_t out[20];
    for (auto _ : state) {
        Sha1Context c;
        util_Sha1Init(&c);
        util_Sha1Update(&c, d.data(), uint32_t(n));
        // The digest comes first and the context second, the reverse of util_Md5Final.
        util_Sha1Final(out, &c);
        benchmark::DoNotOptimize(out);
    }
    dig_ForcePortableSha1(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Crc32Zlib(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const auto &d = data(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, d.data(), uInt(n)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// CRC32Str's own.
void Crc32(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const auto &d = data(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(dig_Crc32(d.data(), n));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

}  // namespace

// The sizes are 65,536 and 67,108,864 bytes; both fit the int32_t and uInt lengths that the calls
// above cast to.
BENCHMARK(Md5)->Arg(64 << 10)->Arg(64 << 20);
// The last argument is passed on as portable, so one function gives two separately named results.
BENCHMARK_CAPTURE(Sha1, native, false)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_CAPTURE(Sha1, portable, true)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK(Crc32Zlib)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK(Crc32)->Arg(64 << 10)->Arg(64 << 20);
