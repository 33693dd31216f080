// The clip mask of a Full HD masked blit through a shaped clip region beside pixman composing
// the same a1 region mask IN the a1 source mask.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/clip/gfx_clipregion.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

struct Fixture {
    EngineBitmap *sourceMask, *shape;
    ClipRegion *region = nullptr;
    std::vector<uint32_t> regionBits, sourceBits;  // pixman's a1 rows: 32-bit words, stride 240
    Fixture()
    {
        std::mt19937 rng(1);
        sourceMask = gfx_AllocMask(nullptr, kW, kH, 1, nullptr, 0);
        shape = gfx_AllocMask(nullptr, kW, kH, 1, nullptr, 0);
        fill(sourceMask, rng);
        fill(shape, rng);
        IntegerOrNil id{1, 0};
        gfx_CreateClipRegion(&id, 0, 0, kW, kH, shape, nullptr);
        region = reinterpret_cast<ClipRegion *>(gfx_ClipRegionList);
        regionBits = pixmanBits(shape);
        sourceBits = pixmanBits(sourceMask);
    }
    static void fill(EngineBitmap *m, std::mt19937 &rng)
    {
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(m, &p, &row, 1);
        for (int32_t i = 0; i < row * kH; i++)
            p[i] = uint8_t(rng());
        gfx_UnlockBitmap(t);
    }
    // pixman's a1 keeps the first pixel in the lowest bit of a native word on a little-endian
    // host: the same bits, reordered, so that both sides work on the same picture.
    static std::vector<uint32_t> pixmanBits(EngineBitmap *m)
    {
        std::vector<uint32_t> out(size_t(kW / 32) * kH);
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                if (gfx_ReadPixel(m, x, y, 1))
                    out[size_t(y) * (kW / 32) + size_t(x / 32)] |= GFX_HOST_BIG_ENDIAN ? 0x80000000u >> (x & 31)
                                                                                        : 1u << (x & 31);
        return out;
    }
};

Fixture &fx()
{
    static Fixture f;
    return f;
}

void items(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kW) * kH);
}

// Argument: how far the blit's destination lies from the source column in the region's shape, so
// that the region's bits are read across byte boundaries.
void BM_BlitClipMask_Ours(benchmark::State &state)
{
    const int32_t shift = int32_t(state.range(0));
    for (auto _ : state) {
        EngineBitmap *mask = fx().sourceMask, *alpha = nullptr, *pens = nullptr, *extra = nullptr, *nm, *na;
        uintptr_t token;
        gfx_MakeBlitClipMask(fx().region, nullptr, 0, 0, shift, 0, kW - shift, kH, kW, -1, &mask, &alpha, &pens, &extra, &nm,
                             &na, &token);
        benchmark::DoNotOptimize(mask);
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_BlitClipMask_PixmanIn(benchmark::State &state)
{
    const int32_t shift = int32_t(state.range(0));
    std::vector<uint32_t> dst = fx().sourceBits;
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a1, kW, kH, fx().regionBits.data(), kW / 8);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a1, kW, kH, dst.data(), kW / 8);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_IN, src, nullptr, d, shift, 0, 0, 0, 0, 0, kW - shift, kH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(src);
    items(state);
}

}  // namespace

BENCHMARK(BM_BlitClipMask_Ours)->Arg(0)->Arg(3);
BENCHMARK(BM_BlitClipMask_PixmanIn)->Arg(0)->Arg(3);
