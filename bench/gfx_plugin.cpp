// The plug-in blit service on Full HD buffers: the plain copy beside memcpy of the same rows, the
// copy blended through alpha bytes beside pixman's OVER with an a8 mask.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_plugin.h"

namespace {

// Times copying and alpha-blending one full frame between two shared pixel buffers, with the gfx
// service and its memcpy or pixman peer working on the same memory. The source and alpha bytes
// stay as first filled, while the destination is overwritten by each benchmark and carries over to
// the next. Items are pixels throughout.
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kN = size_t(kW) * kH;

struct Buffers {
    std::vector<uint32_t> source, destination;
    std::vector<uint8_t> alpha;
    Buffers() : source(kN), destination(kN), alpha(kN)
    {
        // The fixed seed makes the random pixels and alpha bytes repeat from run to run.
        std::mt19937 rng(5);
        for (uint32_t &w : source)
            w = rng();
        for (uint32_t &w : destination)
            w = rng();
        for (uint8_t &b : alpha)
            b = uint8_t(rng());
    }
};

Buffers &buffers()
{
    static Buffers b;
    return b;
}

void items(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void BM_PluginBlitPixels_Ours(benchmark::State &state)
{
    Buffers &b = buffers();
    // The plain copy passes a null alpha pointer and 0 as the last field; the blended request
    // below passes the alpha bytes and kW there instead.
    const PluginBlitRequest req{0, 0, 0, 0, kW, kH, PIXFMT_NATIVE, nullptr, nullptr, kW, kW, 0, 0};
    for (auto _ : state) {
        gfx_PluginBlitPixels(b.source.data(), b.destination.data(), &req, 0, nullptr);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_PluginBlitPixels_Memcpy(benchmark::State &state)
{
    Buffers &b = buffers();
    for (auto _ : state) {
        // The vector offsets count 32-bit words, so a row step is kW, while memcpy counts bytes:
        // 1920 * 4 = 7680 for each row.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(b.destination.data() + size_t(y) * kW, b.source.data() + size_t(y) * kW, size_t(kW) * 4);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_PluginBlitPixelsAlpha_Ours(benchmark::State &state)
{
    Buffers &b = buffers();
    const PluginBlitRequest req{0, 0, 0, 0, kW, kH, PIXFMT_NATIVE, nullptr, b.alpha.data(), kW, kW, 0, kW};
    for (auto _ : state) {
        gfx_PluginBlitPixels(b.source.data(), b.destination.data(), &req, 0, nullptr);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_PluginBlitPixelsAlpha_PixmanOverA8(benchmark::State &state)
{
    Buffers &b = buffers();
    // The x8 format makes pixman ignore the random top byte of each source word and treat the
    // pixel as opaque. The mask alone then sets the weight: 255 gives the source colour and 0
    // leaves the destination unchanged.
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, b.source.data(), kW * 4);
    // The mask holds one byte per pixel, so its stride is kW bytes; 1920 is a multiple of four, as
    // pixman requires.
    pixman_image_t *m =
        pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t *>(b.alpha.data()), kW);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, b.destination.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(m);
    pixman_image_unref(s);
    items(state);
}

}  // namespace

BENCHMARK(BM_PluginBlitPixels_Ours);
BENCHMARK(BM_PluginBlitPixels_Memcpy);
BENCHMARK(BM_PluginBlitPixelsAlpha_Ours);
BENCHMARK(BM_PluginBlitPixelsAlpha_PixmanOverA8);
