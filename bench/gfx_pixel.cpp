// Colour packing and coverage drawing beside pixman's loops on the same data: packing a Full HD
// engine-word buffer to 16-bit and to RGBA bytes (pixman SRC conversions), and drawing a 512 x 512
// coverage plane in a solid colour (pixman OVER with a solid source and an a8 mask).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <random>
#include <vector>

#include "gfx/gfx.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080, kC = 512;

std::vector<uint32_t> &source()
{
    static std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(size_t(kW) * kH);
        std::mt19937 rng(1);
        for (uint32_t &p : v)
            p = rng();
        return v;
    }();
    return px;
}

void packOurs(benchmark::State &state, int32_t format)
{
    const std::vector<uint32_t> &src = source();
    int32_t bpp = gfx_PixelFormatBytes(format);
    std::vector<uint8_t> dst(size_t(kW) * kH * bpp, 1);  // touched before the clock runs
    for (auto _ : state) {
        gfx_PackColorRow(src.data(), dst.data(), kW * kH, format, 1);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

void packPixman(benchmark::State &state, pixman_format_code_t format, int32_t bpp)
{
    std::vector<uint32_t> &src = source();
    std::vector<uint32_t> dst(size_t(kW) * kH * bpp / 4, 1);
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
    pixman_image_t *d = pixman_image_create_bits(format, kW, kH, dst.data(), kW * bpp);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(s);
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// RGB16 high byte first, and the low-byte-first form that equals pixman's native r5g6b5 here.
void BM_PackRGB16_Ours(benchmark::State &state) { packOurs(state, PIXFMT_RGB16); }
void BM_PackRGB16Swap_Ours(benchmark::State &state) { packOurs(state, PIXFMT_RGB16_SWAP); }
void BM_PackR5G6B5_Pixman(benchmark::State &state) { packPixman(state, PIXMAN_r5g6b5, 2); }
void BM_PackRGBA32_Ours(benchmark::State &state) { packOurs(state, PIXFMT_RGBA32); }
void BM_PackA8B8G8R8_Pixman(benchmark::State &state) { packPixman(state, PIXMAN_a8b8g8r8, 4); }

BENCHMARK(BM_PackRGB16_Ours);
BENCHMARK(BM_PackRGB16Swap_Ours);
BENCHMARK(BM_PackR5G6B5_Pixman);
BENCHMARK(BM_PackRGBA32_Ours);
BENCHMARK(BM_PackA8B8G8R8_Pixman);

// An anti-aliased disc with an empty outside, the typical shape of a draw-library mask.
std::vector<uint8_t> &coverage()
{
    static std::vector<uint8_t> cov = [] {
        std::vector<uint8_t> v(size_t(kC) * kC);
        for (int32_t y = 0; y < kC; y++)
            for (int32_t x = 0; x < kC; x++) {
                double d = std::hypot(x - kC / 2 + 0.5, y - kC / 2 + 0.5);
                double c = std::clamp(kC * 0.45 - d, 0.0, 1.0);
                v[size_t(y) * kC + x] = uint8_t(c * 255 + 0.5);
            }
        // A ring of partial coverage inside, so blending is measured and not only stores.
        for (int32_t y = 100; y < 412; y++)
            for (int32_t x = 100; x < 412; x++)
                v[size_t(y) * kC + x] = uint8_t((x * 7 + y * 13) & 255);
        return v;
    }();
    return cov;
}

void BM_CoverageSolid_Ours(benchmark::State &state)
{
    std::vector<uint8_t> &cov = coverage();
    std::vector<uint32_t> dst(size_t(kC) * kC, 0xFF204080);
    PenContext pen{};
    pen.target = dst.data();
    pen.targetRowLength = kC;
    pen.targetBytesPerPixel = 4;
    pen.format = PIXFMT_NATIVE;
    gfx_SetPenColor(&pen, 0xFFE0C0A0);
    pen.opacity = 255;
    pen.clip = 1;
    pen.clipWidth = kC;
    pen.clipHeight = kC;
    for (auto _ : state) {
        gfx_PenCompositeCoverage(cov.data(), 0, 0, &pen, kC, kC, kC, 0);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kC * kC);
}

void BM_CoverageSolid_PixmanOver(benchmark::State &state)
{
    std::vector<uint8_t> &cov = coverage();
    std::vector<uint32_t> dst(size_t(kC) * kC, 0xFF204080);
    pixman_color_t color{0xE0E0, 0xC0C0, 0xA0A0, 0xFFFF};
    pixman_image_t *solid = pixman_image_create_solid_fill(&color);
    pixman_image_t *mask = pixman_image_create_bits(PIXMAN_a8, kC, kC, reinterpret_cast<uint32_t *>(cov.data()), kC);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kC, kC, dst.data(), kC * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, d, 0, 0, 0, 0, 0, 0, kC, kC);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(mask);
    pixman_image_unref(solid);
    state.SetItemsProcessed(int64_t(state.iterations()) * kC * kC);
}

BENCHMARK(BM_CoverageSolid_Ours);
BENCHMARK(BM_CoverageSolid_PixmanOver);

}  // namespace
