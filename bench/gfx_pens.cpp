// Pen planes at Full HD: pens drawn through a palette into native pixels beside pixman's SRC from
// PIXMAN_c8 with an indexed palette, and pens copied between planes in pen mode beside memcpy of
// the same rows.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_pens.h"

namespace {

// Times two operations on one shared Fixture: expanding 8-bit pens through a 256-entry palette
// into 32-bit pixels, and copying pens from plane to plane. The gfx calls work on the bitmaps,
// while pixman and memcpy read penBytes, a plain copy of the same pens with the same stride. Every
// benchmark reports Full HD pixels as items.
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kN = size_t(kW) * kH;

struct Fixture {
    EngineBitmap *pens, *destinationPens, *pixels;
    std::vector<uint8_t> penBytes;
    uint32_t palette[256];
    int32_t penStride = 0;
    Fixture()
    {
        // A fixed seed gives the same palette and pens in every run, so timings can be compared
        // between runs.
        std::mt19937 rng(1);
        for (uint32_t &c : palette)
            c = rng() & 0xFFFFFF;
        pens = gfx_AllocPenPlane(kW, kH, 0);
        destinationPens = gfx_AllocPenPlane(kW, kH, 1);
        pixels = gfx_AllocPixelBitmap(kW, kH, 0, nullptr);
        uint8_t *p;
        // The lock supplies both the address and penStride, so penBytes can be sized only after
        // it. The fill covers stride * height bytes, any row padding included, which keeps the
        // copy identical to the plane byte for byte.
        uintptr_t t = gfx_LockBitmap(pens, &p, &penStride, 1);
        penBytes.resize(size_t(penStride) * kH);
        for (size_t i = 0; i < penBytes.size(); i++)
            p[i] = penBytes[i] = uint8_t(rng());
        gfx_UnlockBitmap(t);
    }
};

Fixture &fx()
{
    static Fixture f;
    return f;
}

void items(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void BM_PensToPixels_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        gfx_BlitPensToPixels(fx().pens, 0, 0, fx().pixels, 0, 0, kW, kH, fx().palette, -1, nullptr, nullptr, nullptr,
                             0);
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_PensToPixels_PixmanC8(benchmark::State &state)
{
    // pixman stores the pointer to this table, not a copy, so the table must outlive src; static
    // storage ensures that.
    static pixman_indexed_t indexed;
    std::memset(&indexed, 0, sizeof indexed);
    // Palette entries have a zero top byte, so opaque alpha is added for the a8r8g8b8 target:
    // 0x123456 becomes 0xFF123456.
    for (int32_t i = 0; i < 256; i++)
        indexed.rgba[i] = 0xFF000000u | fx().palette[i];
    // pixman takes the stride in bytes and accepts only multiples of four, so penStride has to be
    // one.
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_c8, kW, kH,
                                                   reinterpret_cast<uint32_t *>(fx().penBytes.data()),
                                                   fx().penStride);
    pixman_image_set_indexed(src, &indexed);
    std::vector<uint32_t> dst(kN);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(src);
    items(state);
}

void BM_PenPlaneCopy_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        // The same palette is passed for source and destination.
        gfx_BlitPenPlane(fx().pens, 0, 0, fx().destinationPens, 0, 0, kW, kH, fx().palette, fx().palette, 8, -1, 0,
                         PALETTEMODE_PEN, 1, 0, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_PenPlaneCopy_Memcpy(benchmark::State &state)
{
    const int32_t stride = fx().penStride;
    std::vector<uint8_t> dst(size_t(stride) * kH);
    for (auto _ : state) {
        // Rows start a stride apart, but just the 1920 visible bytes of each are copied, so
        // padding is not part of the work.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(dst.data() + size_t(y) * stride, fx().penBytes.data() + size_t(y) * stride, size_t(kW));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

}  // namespace

BENCHMARK(BM_PensToPixels_Ours);
BENCHMARK(BM_PensToPixels_PixmanC8);
BENCHMARK(BM_PenPlaneCopy_Ours);
BENCHMARK(BM_PenPlaneCopy_Memcpy);
