// 1-bit masks beside pixman's a1 images: the collision test of two 1024 x 1024 masks that overlap
// without sharing a pixel (every row is scanned), beside pixman IN of one a1 image into the other;
// and a mask blit to a destination x that is not a byte edge, beside pixman SRC between a1 images.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "gfx/gfx.h"

namespace {

constexpr int32_t kN = 1024;

EngineBitmap *filledMask(uint8_t pattern)
{
    EngineBitmap *m = gfx_AllocMask(nullptr, kN, kN, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(m, &p, &row, 1);
    std::memset(p, pattern, size_t(row) * kN);
    gfx_UnlockBitmap(t);
    return m;
}

// pixman keeps a1 rows in 32-bit words, bits in the host's order: any pattern of alternate bits
// has the same cost.
std::vector<uint32_t> a1Rows(uint32_t pattern)
{
    return std::vector<uint32_t>(size_t(kN / 32) * kN, pattern);
}

void BM_CollideDisjointMasks_Ours(benchmark::State &state)
{
    EngineBitmap *even = filledMask(0xAA), *odd = filledMask(0x55);
    for (auto _ : state) {
        int32_t hit = gfx_ImagesCollide(0, 0, kN, kN, even, nullptr, nullptr, -1, 0, 0, 0, 0, kN, kN, odd, nullptr,
                                        nullptr, -1, 0, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(hit);
    }
    gfx_FreeMask(even);
    gfx_FreeMask(odd);
    state.SetItemsProcessed(int64_t(state.iterations()) * kN * kN);
}

void BM_CollideDisjointMasks_PixmanIn(benchmark::State &state)
{
    std::vector<uint32_t> a = a1Rows(0xAAAAAAAA), b = a1Rows(0x55555555);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a1, kN, kN, a.data(), kN / 8);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a1, kN, kN, b.data(), kN / 8);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_IN, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kN, kN);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
    state.SetItemsProcessed(int64_t(state.iterations()) * kN * kN);
}

void BM_BlitMaskUnaligned_Ours(benchmark::State &state)
{
    EngineBitmap *src = filledMask(0xA7), *dst = filledMask(0);
    for (auto _ : state) {
        gfx_BlitMask(src, 0, 0, dst, 3, 0, kN - 3, kN, MASKVANILLACOPY, nullptr, 0);
        benchmark::ClobberMemory();
    }
    gfx_FreeMask(src);
    gfx_FreeMask(dst);
    state.SetItemsProcessed(int64_t(state.iterations()) * (kN - 3) * kN);
}

void BM_BlitMaskUnaligned_PixmanSrc(benchmark::State &state)
{
    std::vector<uint32_t> a = a1Rows(0xA7A7A7A7), b = a1Rows(0);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a1, kN, kN, a.data(), kN / 8);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a1, kN, kN, b.data(), kN / 8);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 3, 0, kN - 3, kN);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
    state.SetItemsProcessed(int64_t(state.iterations()) * (kN - 3) * kN);
}

BENCHMARK(BM_CollideDisjointMasks_Ours);
BENCHMARK(BM_CollideDisjointMasks_PixmanIn);
BENCHMARK(BM_BlitMaskUnaligned_Ours);
BENCHMARK(BM_BlitMaskUnaligned_PixmanSrc);

}  // namespace
