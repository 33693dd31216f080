// The image kernels on a 4000 x 3000 picture beside a plain copy of its buffer (invert, grey and
// gamma are meant to stay within a few copies), and the heavier ones (modulate, contrast, oil
// paint) for the comparison with ImageMagick on one thread (img_effects_peers.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "image/img_effects.h"
#include "image/img.h"
#include "image/img_paint.h"

#include "bench_pictures.h"

namespace {

struct Picture {
    std::vector<uint32_t> words;
    EngineBitmap *bitmap;
    int32_t width, height;
    Picture(int32_t w, int32_t h) : words(size_t(w) * h), width(w), height(h)
    {
        uint32_t x = 0x12345678;
        for (uint32_t &p : words) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            p = x & 0xFFFFFF;
        }
        bitmap = gfx_AllocPixelBitmap(w, h, PIXBM_WRAP, words.data());
    }
    ~Picture() { gfx_FreePixelBitmap(bitmap); }
};

Picture &big()
{
    static Picture p(4000, 3000);
    return p;
}

void BM_Memcpy(benchmark::State &state)
{
    Picture &p = big();
    std::vector<uint32_t> out(p.words.size());
    for (auto _ : state) {
        std::memcpy(out.data(), p.words.data(), p.words.size() * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Invert(benchmark::State &state)
{
    Picture &p = big();
    for (auto _ : state)
        img_InvertImage(p.bitmap, p.width, p.height, nullptr);
}
BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond);

void BM_Grey(benchmark::State &state)
{
    Picture &p = big();
    for (auto _ : state)
        img_GrayscaleImage(p.bitmap, p.width, p.height, 0, nullptr);
}
BENCHMARK(BM_Grey)->Unit(benchmark::kMillisecond);

// BrushToGray's kernel on the 4000 x 3000 picture that img_load_peers.py times PIL's
// convert('L') on; the picture is put back before each run (not timed).
void BM_GreyPhoto(benchmark::State &state)
{
    ImageHandle *h = nullptr;
    int32_t w = 0, hh = 0;
    if (img_LoadImage(benchpic::picture("photo4k.bmp").c_str(), nullptr, &h, &w, &hh, nullptr, nullptr)) {
        state.SkipWithError("load failed");
        return;
    }
    const auto *loaded = static_cast<const uint32_t *>(img_GetPixels(h));
    std::vector<uint32_t> original(loaded, loaded + size_t(w) * hh), words(original);
    img_Release(h);
    EngineBitmap *bitmap = gfx_AllocPixelBitmap(w, hh, PIXBM_WRAP, words.data());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(words.data(), original.data(), words.size() * 4);
        state.ResumeTiming();
        img_GrayscaleImage(bitmap, w, hh, 0, nullptr);
    }
    gfx_FreePixelBitmap(bitmap);
}
BENCHMARK(BM_GreyPhoto)->Unit(benchmark::kMillisecond);

void BM_Gamma(benchmark::State &state)
{
    Picture &p = big();
    for (auto _ : state)
        img_GammaImage(p.bitmap, p.width, p.height, 2.2, 1.8, 0.7);
}
BENCHMARK(BM_Gamma)->Unit(benchmark::kMillisecond);

void BM_Modulate(benchmark::State &state)
{
    Picture &p = big();
    for (auto _ : state)
        img_ModulateImage(p.bitmap, p.width, p.height, 1.1, 0.9, 1.2);
}
BENCHMARK(BM_Modulate)->Unit(benchmark::kMillisecond);

void BM_Contrast(benchmark::State &state)
{
    Picture &p = big();
    for (auto _ : state)
        img_ContrastImage(p.bitmap, p.width, p.height, 1, 1, nullptr);
}
BENCHMARK(BM_Contrast)->Unit(benchmark::kMillisecond);

void BM_OilPaint3(benchmark::State &state)
{
    static Picture p(1000, 750);
    for (auto _ : state)
        img_OilPaintImage(p.bitmap, p.width, p.height, 3);
}
BENCHMARK(BM_OilPaint3)->Unit(benchmark::kMillisecond);

}  // namespace
