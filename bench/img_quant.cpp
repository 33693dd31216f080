// Colour quantisation of whole pictures to 256 colours, with and without dither, beside
// libimagequant at speed 10 on the same pixels; and the blitter's pattern: 1,000 remaps of 32 x 32
// ARGB onto one palette. The pictures are ImageMagick plasma fractals (photo-like, tens of
// thousands of colours), the same ones bench/img_quant_peers.sh gives convert and djpeg.
#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gfx/gfx_types.h"
#include "image/img_quant.h"

namespace {

// The same pixels in three layouts, so that neither quantiser has to convert its input inside a
// timed loop. rgb is the source, and picture() derives rgba and argb from it in the same row
// order.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;      // R, G, B
    std::vector<uint8_t> rgba;     // R, G, B, A for libimagequant
    std::vector<uint32_t> argb;    // engine words
};

// Expects width and height to be set, and fills rgb from the P6 stream that convert writes to the
// pipe. A false return can leave rgb short of real data, so the caller must then write each pixel
// itself.
bool fromConvert(Picture *p)
{
    std::string cmd = "convert -seed 7 -size " + std::to_string(p->width) + "x" + std::to_string(p->height) +
                      " plasma:fractal -depth 8 ppm:- 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f)
        return false;
    int w = 0, h = 0, m = 0;
    // The header has to match the requested size and 8-bit depth. fgetc then takes the single
    // whitespace byte that ends a P6 header; left in the stream, it would shift each sample by one
    // byte.
    bool ok = fscanf(f, "P6 %d %d %d", &w, &h, &m) == 3 && w == p->width && h == p->height && m == 255 &&
              fgetc(f) != EOF;
    if (ok) {
        p->rgb.resize(size_t(w) * h * 3);
        ok = fread(p->rgb.data(), 1, p->rgb.size(), f) == p->rgb.size();
    }
    pclose(f);
    return ok;
}

// Builds a picture on the first request for its size and hands out the cached one afterwards. The
// benchmarks call it before their loops, so neither convert nor the fallback is timed.
const Picture &picture(int32_t w, int32_t h)
{
    static std::map<std::pair<int32_t, int32_t>, Picture> cache;
    auto it = cache.find({w, h});
    if (it != cache.end())
        return it->second;
    // A std::map does not move its elements when others are inserted, so references returned for
    // earlier sizes stay valid.
    Picture &p = cache[{w, h}];
    p.width = w, p.height = h;
    if (!fromConvert(&p)) {
        // Without ImageMagick: smooth fields with noise, as many colours as a photo.
        std::mt19937 gen(7);
        p.rgb.resize(size_t(w) * h * 3);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint8_t *q = &p.rgb[(size_t(y) * w + x) * 3];
                // The sums stay inside a byte: red and green run from 28 to 247 (128 + 100 + 19)
                // and blue from 38 to 237, so the casts never wrap.
                q[0] = uint8_t(128 + 100 * std::sin(x * 0.003 + y * 0.002) + gen() % 20);
                q[1] = uint8_t(128 + 100 * std::cos(y * 0.004 - x * 0.001) + gen() % 20);
                q[2] = uint8_t(128 + 90 * std::sin((x + y) * 0.0025) + gen() % 20);
            }
    }
    size_t n = size_t(w) * h;
    p.rgba.resize(n * 4);
    p.argb.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *q = &p.rgb[i * 3];
        p.rgba[i * 4] = q[0], p.rgba[i * 4 + 1] = q[1], p.rgba[i * 4 + 2] = q[2], p.rgba[i * 4 + 3] = 255;
        // Alpha goes in the top byte, then red, green and blue: samples 10, 20, 30 become
        // 0xFF0A141E.
        p.argb[i] = 0xFF000000u | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    }
    return p;
}

void BM_QuantizeToPens(benchmark::State &state)
{
    const Picture &p = picture(int32_t(state.range(0)), int32_t(state.range(1)));
    std::vector<uint8_t> pens(size_t(p.width) * p.height);
    uint32_t palette[256];
    for (auto _ : state) {
        // The request takes the count by address, so it starts again at 256 in each run, whatever
        // the previous call left in it.
        int32_t count = 256;
        QuantizeRequest req{};
        req.srcPixels = reinterpret_cast<const uint8_t *>(p.argb.data());
        req.srcTransPen = -1;
        req.srcFormat = PIXFMT_NATIVE;
        req.srcBytesPerPixel = 4;
        req.width = p.width, req.height = p.height;
        // This stride counts pixels, while the destination stride below counts bytes; both equal
        // the width because a pen is one byte.
        req.srcPixelsPerRow = p.width;
        req.dstBytesPerRow = p.width;
        req.dstPens = pens.data();
        req.palette = palette;
        req.colorCount = &count;
        req.transColor = -1;
        req.transPenOut = -1;
        req.alphaValue = -1;
        req.solidColor = -1;
        req.alphaThreshold = 128;
        req.dither = uint32_t(state.range(2));
        img_QuantizeToPens(&req);
        benchmark::DoNotOptimize(pens.data());
        if (req.result != 1)
            state.SkipWithError("quantiser failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * p.width * p.height);
}

void BM_Libimagequant(benchmark::State &state)
{
    const Picture &p = picture(int32_t(state.range(0)), int32_t(state.range(1)));
    std::vector<uint8_t> pens(size_t(p.width) * p.height);
    for (auto _ : state) {
        liq_attr *attr = liq_attr_create();
        liq_set_speed(attr, 10);
        liq_set_max_colors(attr, 256);
        // The image refers to the caller's rows instead of copying them, so rgba must outlive it;
        // the cached picture does.
        liq_image *img = liq_image_create_rgba(attr, p.rgba.data(), p.width, p.height, 0);
        liq_result *res = nullptr;
        if (liq_image_quantize(img, attr, &res) != LIQ_OK) {
            state.SkipWithError("libimagequant failed");
            break;
        }
        // Dithering is a property of the result and has to be set before the remap, which is the
        // step that writes the pens.
        liq_set_dithering_level(res, state.range(2) ? 1.0f : 0.0f);
        liq_write_remapped_image(res, img, pens.data(), pens.size());
        benchmark::DoNotOptimize(pens.data());
        liq_result_destroy(res);
        liq_image_destroy(img);
        liq_attr_destroy(attr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * p.width * p.height);
}

// Starts at Args without an arrow so that it can follow one in the registrations. The three values
// are read back as range(0), range(1) and range(2).
#define PICTURES Args({1920, 1080, 0})->Args({1920, 1080, 1})->Args({4000, 3000, 0})->Args({4000, 3000, 1})
BENCHMARK(BM_QuantizeToPens)->PICTURES->ArgNames({"w", "h", "dither"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libimagequant)->PICTURES->ArgNames({"w", "h", "dither"})->Unit(benchmark::kMillisecond);

// The blitter's pattern: many small ARGB rectangles onto one 256-colour palette; time per call.
void BM_Remap32x32(benchmark::State &state)
{
    const Picture &p = picture(320, 320);
    uint32_t palette[256];
    // Three bits of the index choose red, three green and two blue. Index 77 gives red 5 * 36 =
    // 180, green 1 * 36 = 36 and blue 1 * 85, which is 0xB42455.
    for (int32_t i = 0; i < 256; i++)
        palette[i] = uint32_t((i & 7) * 36) << 16 | uint32_t(((i >> 3) & 7) * 36) << 8 | uint32_t((i >> 6) * 85);
    std::vector<uint8_t> pens(320 * 320);
    const int32_t dither = int32_t(state.range(0));
    for (auto _ : state) {
        for (int32_t k = 0; k < 1000; k++) {
            // Walks a 10 x 10 grid of tiles that exactly covers the 320 x 320 picture, ten times
            // over. k = 57 gives x = 224, y = 160, and k = 157 comes back to the same tile.
            int32_t x = (k % 10) * 32, y = ((k / 10) % 10) * 32, count = 256;
            img_RemapToPalette(reinterpret_cast<const uint8_t *>(p.argb.data()), nullptr, -1, PIXFMT_NATIVE, 4, x, y,
                               pens.data(), x, y, 32, 32, 320, 320, palette, -1, nullptr, nullptr, &count, -1,
                               uint32_t(REMAP_TOPALETTE) | (dither ? uint32_t(REMAP_DITHER) : 0u), nullptr, -1);
        }
        benchmark::DoNotOptimize(pens.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    // Calls per second, inverted to seconds per call: an iteration of 2 ms gives 0.000002, which
    // the console shows with a micro suffix.
    state.counters["us_per_call"] =
        benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}
BENCHMARK(BM_Remap32x32)->Arg(0)->Arg(1)->ArgName("dither")->Unit(benchmark::kMillisecond);

}  // namespace
