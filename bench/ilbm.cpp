// The IFF pixel routines on a 1920 x 1080 picture of 8 planes beside a memcpy of its pen buffer:
// planes to pens, pens to planes, HAM8 decoding, and 24 planes to RGB words, and the unpacking of
// its ByteRun1 BODY from a file on disk, as a picture load reads it. The first three
// should stay within 4x the memcpy. The bitplane conversions run once per set of kernels (the
// argument: 0 the plain loops, 1 SSE2, 2 AVX2), as far as the processor has them; hold-and-modify
// has no SSE2 kernel (1 runs the plain loop) and runs on one thread and with the rows shared out
// over helpers (timed in wall-clock time then).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "formats/image/fmt_iff.h"
#include "formats/image/fmt_iff_simd.h"
#include "formats/image/fmt_rowsplit.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> pens()
{
    std::vector<uint8_t> p(size_t{kWidth} * kHeight);
    std::mt19937 gen(7);
    for (auto &v : p)
        v = static_cast<uint8_t>(gen());
    return p;
}

std::vector<uint8_t> planesOf(const std::vector<uint8_t> &p, uint32_t depth)
{
    std::vector<uint8_t> planes(size_t{depth} * fmt_PlaneRowBytes(kWidth) * kHeight, 0);
    fmt_PenRowsToPlanar(p.data(), kWidth, planes.data(), kWidth, kHeight, depth);
    return planes;
}

// Runs the kernels the argument names; false (and the benchmark skipped) when the processor
// lacks them.
bool useKernels(benchmark::State &state)
{
    fmt_iff_simd::setLevelLimit(fmt_iff_simd::kAvx2);
    const auto want = static_cast<fmt_iff_simd::Level>(state.range(0));
    if (fmt_iff_simd::level() < want) {
        state.SkipWithError("the processor lacks these kernels");
        return false;
    }
    fmt_iff_simd::setLevelLimit(want);
    return true;
}

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_MemcpyPens(benchmark::State &state)
{
    const auto src = pens();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MemcpyPens);

// What the planes to pens loop spends on clearing its output first.
void BM_MemsetPens(benchmark::State &state)
{
    std::vector<uint8_t> dst(size_t{kWidth} * kHeight);
    for (auto _ : state) {
        memset(dst.data(), 0, dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MemsetPens);

// What hold-and-modify decoding writes: a word a pixel, four times the pens.
void BM_MemsetWords(benchmark::State &state)
{
    std::vector<uint32_t> dst(size_t{kWidth} * kHeight);
    for (auto _ : state) {
        memset(dst.data(), 0, dst.size() * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MemsetWords);

void BM_PlanesToPens(benchmark::State &state)
{
    if (!useKernels(state))
        return;
    const auto planes = planesOf(pens(), 8);
    std::vector<uint8_t> out(size_t{kWidth} * kHeight);
    for (auto _ : state) {
        // The output is ORed into: it starts zeroed, as the readers hand it over.
        memset(out.data(), 0, out.size());
        fmt_PlanarToChunky(planes.data(), kWidth, kHeight, 8, fmt_PlaneRowBytes(kWidth), out.data(), 0);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}
BENCHMARK(BM_PlanesToPens)->ArgName("kernels")->DenseRange(0, 2);

void BM_PensToPlanes(benchmark::State &state)
{
    if (!useKernels(state))
        return;
    const auto p = pens();
    std::vector<uint8_t> planes(size_t{8} * fmt_PlaneRowBytes(kWidth) * kHeight);
    for (auto _ : state) {
        memset(planes.data(), 0, planes.size());
        fmt_PenRowsToPlanar(p.data(), kWidth, planes.data(), kWidth, kHeight, 8);
        benchmark::DoNotOptimize(planes.data());
    }
    setBytes(state);
}
BENCHMARK(BM_PensToPlanes)->ArgName("kernels")->DenseRange(0, 2);

// The second argument: 1 keeps every row on the calling thread, 0 shares large pictures' rows
// out as the reader does, other numbers over as many threads at most.
bool useThreads(benchmark::State &state)
{
    fmt_SetRowSplitLimits({static_cast<uint32_t>(state.range(1)), 0});
    return useKernels(state);
}

void hamArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kernels", "threads"});
    for (int64_t kernels = 0; kernels <= 2; ++kernels)
        for (int64_t threads : {1, 2, 0, 6})
            b->Args({kernels, threads});
    b->UseRealTime();
}

void BM_Ham8ToArgb(benchmark::State &state)
{
    if (!useThreads(state))
        return;
    const auto p = pens();
    std::vector<uint32_t> palette(256), out(size_t{kWidth} * kHeight);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = i * 0x010101u;
    for (auto _ : state) {
        fmt_Ham8ToArgb(p.data(), out.data(), palette.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}
BENCHMARK(BM_Ham8ToArgb)->Apply(hamArgs);

void BM_Ham6ToArgb(benchmark::State &state)
{
    if (!useThreads(state))
        return;
    auto p = pens();
    for (auto &v : p)
        v &= 0x3F;
    std::vector<uint32_t> palette(256), out(size_t{kWidth} * kHeight);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = i * 0x010101u;
    for (auto _ : state) {
        fmt_Ham6ToArgb(p.data(), out.data(), palette.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}
BENCHMARK(BM_Ham6ToArgb)->Apply(hamArgs);

void BM_TwentyFourPlanesToRgb(benchmark::State &state)
{
    if (!useKernels(state))
        return;
    std::vector<uint8_t> planes(size_t{24} * fmt_PlaneRowBytes(kWidth) * kHeight);
    std::mt19937 gen(9);
    for (auto &v : planes)
        v = static_cast<uint8_t>(gen());
    std::vector<uint32_t> out(size_t{kWidth} * kHeight);
    for (auto _ : state) {
        fmt_PlanarToChunky(planes.data(), kWidth, kHeight, 24, fmt_PlaneRowBytes(kWidth), out.data(), kWidth * 4);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}
BENCHMARK(BM_TwentyFourPlanesToRgb)->ArgName("kernels")->DenseRange(0, 2);

// Pens in runs of 1 to 12 equal values, so the packed planes mix literals and repeats.
std::vector<uint8_t> runPens()
{
    std::vector<uint8_t> p(size_t{kWidth} * kHeight);
    std::mt19937 gen(11);
    for (size_t at = 0; at < p.size();) {
        const size_t n = std::min<size_t>(1 + gen() % 12, p.size() - at);
        memset(p.data() + at, static_cast<int>(gen() & 0xFF), n);
        at += n;
    }
    return p;
}

// The 8 planes packed row by row in BODY order, written to a temporary file; its path.
std::string packedBodyFile(const std::vector<uint8_t> &planes, uint32_t depth)
{
    const uint32_t bpr = fmt_PlaneRowBytes(kWidth);
    const size_t planeSize = size_t{bpr} * kHeight;
    std::vector<uint8_t> body, row(fmt_ByteRun1Bound(bpr));
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t p = 0; p < depth; ++p) {
            const uint32_t n = fmt_PackByteRun1Row(planes.data() + p * planeSize + size_t{y} * bpr, bpr, row.data());
            body.insert(body.end(), row.begin(), row.begin() + n);
        }
    char path[] = "/tmp/mvbench_body.XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        (void)!write(fd, body.data(), body.size());
        close(fd);
    }
    return path;
}

void BM_UnpackByteRun1Body(benchmark::State &state)
{
    const auto planes = planesOf(runPens(), 8);
    const std::string path = packedBodyFile(planes, 8);
    FileHandle *h = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    if (!h) {
        state.SkipWithError("the packed body cannot be opened");
        unlink(path.c_str());
        return;
    }
    std::vector<uint8_t> out(planes.size());
    for (auto _ : state) {
        file_Seek(h, 0, SEEK_BEGINNING);
        if (fmt_ReadByteRun1Body(h, out.data(), 0, kWidth, kHeight, 8, 0, 0) != 1) {
            state.SkipWithError("the packed body does not unpack");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != planes)
        state.SkipWithError("the packed body unpacks to other planes");
    file_Close(h);
    unlink(path.c_str());
    setBytes(state);
}
BENCHMARK(BM_UnpackByteRun1Body);

}  // namespace
