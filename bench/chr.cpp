// Throughput of the character-set layer's hot paths next to memchr over the same bytes: UTF-8
// validation and in-place lower-casing of ASCII, Latin and mixed text, and name comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "vm/chr.h"

namespace {

// Whole phrases are appended until there are at least n bytes, then the text is cut to exactly n.
// The cut may fall anywhere, since every character is one byte.
std::string asciiText(size_t n)
{
    const char *words = "The Quick Brown Fox Jumps Over The Lazy Dog, LoadBrush DisplayBrush 12345 ";
    std::string s;
    while (s.size() < n) s += words;
    s.resize(n);
    return s;
}

// One two-byte character in about every eight.
std::string mixedText(size_t n)
{
    // The text is cut to n bytes, then a lead byte (top bits 11) left without its continuation is
    // dropped, so the result stays valid UTF-8 but may be a byte shorter than n. For n = 65536,
    // 2427 phrases of 27 bytes make 65529, the next seven bytes end at the S, and nothing more is
    // dropped. The literal is split after \x9F because the following e would be read as another
    // hex digit.
    std::string s;
    while (s.size() < n) s += "Caf\xC3\xA9 Stra\xC3\x9F" "e \xC3\x89T\xC3\x89 na\xC3\xAFve ";
    while (s.size() > n) s.pop_back();
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0xC0) s.pop_back();
    return s;
}

constexpr size_t kSize = 64 * 1024;

void BM_Memchr(benchmark::State &state)
{
    std::string s = asciiText(kSize);
    // 0xFF does not occur in ASCII text, so memchr finds nothing and scans the whole buffer each
    // time.
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(s.data(), 0xFF, s.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Memchr);

void BM_Utf8ValidateAscii(benchmark::State &state)
{
    std::string s = asciiText(kSize);
    uint32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chr_Utf8Validate(s.data(), static_cast<uint32_t>(s.size()), &count));
        // Makes the compiler treat count as read after each pass, so the store to it is kept.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf8ValidateAscii);

void BM_Utf8ValidateMixed(benchmark::State &state)
{
    std::string s = mixedText(kSize);
    uint32_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chr_Utf8Validate(s.data(), static_cast<uint32_t>(s.size()), &count));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf8ValidateMixed);

// Lower-casing is done in place: the text is restored from a copy each round, which the memcpy
// baseline measures on its own.
void BM_MemcpyBaseline(benchmark::State &state)
{
    std::string src = asciiText(kSize), work = src;
    for (auto _ : state) {
        std::memcpy(work.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyBaseline);

// The encoding set here outlives the call, so it is put back to UTF-8 at the end; otherwise the
// Latin-1 run would change what later benches measure. Each figure includes the memcpy, so compare
// it with BM_MemcpyBaseline.
void lowerBench(benchmark::State &state, const std::string &src, Encoding enc)
{
    chr_SetEncoding(enc);
    std::string work = src;
    for (auto _ : state) {
        // The extra byte is the terminating zero: chr_StrToLower is given no length and needs it
        // to find the end.
        std::memcpy(work.data(), src.data(), src.size() + 1);
        chr_StrToLower(work.data());
        benchmark::ClobberMemory();
    }
    chr_SetEncoding(ENCODING_UTF8);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_StrToLowerAsciiUtf8(benchmark::State &state)
{
    lowerBench(state, asciiText(kSize), ENCODING_UTF8);
}
BENCHMARK(BM_StrToLowerAsciiUtf8);

void BM_StrToLowerMixedUtf8(benchmark::State &state)
{
    lowerBench(state, mixedText(kSize), ENCODING_UTF8);
}
BENCHMARK(BM_StrToLowerMixedUtf8);

void BM_StrToLowerAsciiLatin1(benchmark::State &state)
{
    // The same bytes as in BM_StrToLowerAsciiUtf8, so a difference between the two comes from the
    // encoding alone.
    lowerBench(state, asciiText(kSize), ENCODING_ISO8859_1);
}
BENCHMARK(BM_StrToLowerAsciiLatin1);

// Command and key names: short, mostly equal without regard to case.
void BM_StrCaseCmpNames(benchmark::State &state)
{
    // The first four pairs differ only in case and must be compared to their end. The fifth shares
    // the seven letters of "onmouse" and is decided at the eighth, u against d.
    const char *a[] = {"LoadBrush", "displaybrush", "OpenFile", "width", "onmouseup"};
    const char *b[] = {"loadbrush", "DisplayBrush", "openfile", "WIDTH", "onmousedown"};
    for (auto _ : state)
        for (int i = 0; i < 5; i++) benchmark::DoNotOptimize(chr_StrCaseCmp(a[i], b[i]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 5));
}
BENCHMARK(BM_StrCaseCmpNames);

void BM_UniIsAlphaAscii(benchmark::State &state)
{
    std::string s = asciiText(kSize);
    for (auto _ : state) {
        uint32_t n = 0;
        // The cast matters where char is signed: a byte from 0x80 up would otherwise widen to a
        // negative value. Each ASCII byte is its own code point, so no decoding is needed. The sum
        // keeps the calls from being optimised away.
        for (char c : s) n += static_cast<uint32_t>(chr_UniIsAlpha(static_cast<unsigned char>(c)));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_UniIsAlphaAscii);

}  // namespace
