// The mixing and combine loops on Full HD buffers beside pixman's loops on the same data:
// blending through a plane (OVER, x8r8g8b8 source with an a8 mask), compositing (OVER a8r8g8b8
// onto a8r8g8b8), coverage in a colour (OVER, solid source, a8 mask), mixing and tinting at 128
// (OVER with a solid a8 mask of 128), pens through a palette (SRC from c8), and fills and plane
// copies beside memset and memcpy. pixman divides by 255 where these loops shift: speed only.
// Compositing also runs on a picture (mostly clear or full weights onto a mostly opaque target),
// where the work per pixel is far from that of noise.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_mix.h"

namespace {

// Times each pixel loop of the engine beside a peer that does comparable work on buffers of the
// same size. Sources come from shared read-only buffers filled from fixed seeds, while each run
// owns its target, so no benchmark sees another's output. The engine benchmarks call their loop
// directly; the pixman ones build images and hand them to pixmanRun, which times and releases
// them. Targets are not reset between iterations, so later iterations work on earlier results. All
// report pixels per second through items.
constexpr int32_t kW = 1920, kH = 1080;
// Widened before multiplying, so that sizes and indexes built on it are size_t: 2,073,600 pixels.
constexpr size_t kN = size_t(kW) * kH;

// mt19937 gives full 32-bit values, so the top byte is random as well as the three colour bytes.
// The same seed always gives the same buffer, which lets both sides of a pair start from equal
// targets.
std::vector<uint32_t> randomWords(uint32_t seed)
{
    std::vector<uint32_t> v(kN);
    std::mt19937 rng(seed);
    for (uint32_t &p : v)
        p = rng();
    return v;
}

std::vector<uint8_t> randomBytes(uint32_t seed)
{
    std::vector<uint8_t> v(kN);
    std::mt19937 rng(seed);
    for (uint8_t &p : v)
        p = uint8_t(rng());
    return v;
}

// Built on the first call and kept until the program ends. Many benchmarks read this one buffer,
// so nothing may write to it, not even through the const_cast in wordsImage.
const std::vector<uint32_t> &sourceWords()
{
    static const std::vector<uint32_t> v = randomWords(1);
    return v;
}
const std::vector<uint8_t> &planeBytes()
{
    static const std::vector<uint8_t> v = randomBytes(2);
    return v;
}

void items(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

// pixman: op from src (with an optional mask) onto a copy of the target words.
void pixmanRun(benchmark::State &state, pixman_op_t op, pixman_image_t *src, pixman_image_t *mask,
               pixman_format_code_t dstFormat, std::vector<uint32_t> dst = randomWords(3))
{
    // The image refers to the memory of dst without copying it. dst is a by-value parameter, so
    // the caller's buffer stays unchanged and the words live until the image is released below.
    pixman_image_t *d = pixman_image_create_bits(dstFormat, kW, kH, dst.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(op, src, mask, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    // The function takes over the references to src and mask, so callers can pass freshly made
    // images and must not use them afterwards.
    pixman_image_unref(src);
    if (mask)
        pixman_image_unref(mask);
    items(state);
}

pixman_image_t *wordsImage(pixman_format_code_t format)
{
    // The cast is needed because pixman's constructor takes a writable pointer; as a source, the
    // image is only read. The last argument is the row length in bytes, four per pixel.
    return pixman_image_create_bits(format, kW, kH, const_cast<uint32_t *>(sourceWords().data()), kW * 4);
}
pixman_image_t *planeImage()
{
    // One byte per pixel, so the row length is kW itself. pixman wants rows in multiples of four
    // bytes, which 1920 is.
    return pixman_image_create_bits(PIXMAN_a8, kW, kH,
                                    reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(planeBytes().data())), kW);
}
// Channels have 16 bits here. An 8-bit value is repeated in both bytes to keep its share of full
// scale: 0x33 becomes 0x3333 and 128 becomes 0x8080.
pixman_image_t *solid(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    pixman_color_t c{r, g, b, a};
    return pixman_image_create_solid_fill(&c);
}

// ---------------------------------------------------------------------------------------------

void BM_BlendThroughPlane_Ours(benchmark::State &state)
{
    // Seed 3 is also the default target of pixmanRun, so both sides begin with the same words.
    std::vector<uint32_t> dst = randomWords(3);
    for (auto _ : state) {
        gfx_BlendThroughPlane(sourceWords().data(), 0, 0, kW, planeBytes().data(), kW, dst.data(), 0, 0, kW, nullptr,
                              0, kW, kH, PIXFMT_NATIVE, 0, 255);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_BlendThroughPlane_PixmanOverA8(benchmark::State &state)
{
    pixmanRun(state, PIXMAN_OP_OVER, wordsImage(PIXMAN_x8r8g8b8), planeImage(), PIXMAN_x8r8g8b8);
}

void BM_CompositeOver_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst = randomWords(3);
    // The engine keeps the target's alpha in a plane of its own, while the pixman peer has it in
    // the top byte of each target word.
    std::vector<uint8_t> alpha = randomBytes(4);
    for (auto _ : state) {
        gfx_CompositeOver(sourceWords().data(), 0, 0, kW, planeBytes().data(), kW, dst.data(), 0, 0, kW, alpha.data(),
                          kW, kW, kH, PIXFMT_NATIVE, 0, 255);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CompositeOver_PixmanOverArgb(benchmark::State &state)
{
    // No mask is passed: the weights are the top bytes of the source words, where the engine's
    // call reads them from planeBytes.
    pixmanRun(state, PIXMAN_OP_OVER, wordsImage(PIXMAN_a8r8g8b8), nullptr, PIXMAN_a8r8g8b8);
}

// A picture rather than noise: discs with anti-aliased edges as the plane (mostly 0 or 255), an
// opaque target with a clear band down its left quarter. pixman gets the same weights as its
// source alpha and the same target alpha.
struct Picture {
    // The engine's form of the picture: weights and target alpha as separate planes, to go with
    // the plain words of sourceWords and randomWords(3).
    std::vector<uint8_t> plane, targetAlpha;
    // The same picture for pixman, with those planes moved into the top byte and the colours
    // multiplied by them.
    std::vector<uint32_t> pixmanSource, pixmanTarget;
};

const Picture &picture()
{
    static const Picture pic = [] {
        Picture p;
        p.plane.assign(kN, 0);
        std::mt19937 rng(5);
        for (int32_t disc = 0; disc < 40; disc++) {
            const float cx = float(rng() % kW), cy = float(rng() % kH), r = float(20 + rng() % 200);
            // The box reaches one pixel past the radius to take in the soft edge, and is cut to
            // the image so that the index below stays in range for discs that hang over a border.
            const int32_t x0 = std::max(0, int32_t(cx - r - 1)), x1 = std::min(kW - 1, int32_t(cx + r + 1));
            const int32_t y0 = std::max(0, int32_t(cy - r - 1)), y1 = std::min(kH - 1, int32_t(cy + r + 1));
            for (int32_t y = y0; y <= y1; y++)
                for (int32_t x = x0; x <= x1; x++) {
                    const float dist = std::sqrt((float(x) - cx) * (float(x) - cx) + (float(y) - cy) * (float(y) - cy));
                    // Coverage falls from 1 to 0 over one pixel across the edge. With r = 50, a
                    // distance of 49 gives 1 and byte 255, 50 gives 0.5 and byte 128, and 50.5
                    // gives 0.
                    const float cover = std::clamp(r - dist + 0.5f, 0.0f, 1.0f);
                    uint8_t &b = p.plane[size_t(y) * kW + x];
                    // The maximum keeps overlapping discs whole: the faint edge of a later disc
                    // cannot lower a pixel that an earlier one covered.
                    b = std::max(b, uint8_t(cover * 255.0f + 0.5f));
                }
        }
        // Opaque everywhere at first; the loop then clears the first 480 bytes of each row.
        p.targetAlpha.assign(kN, 255);
        for (int32_t y = 0; y < kH; y++)
            std::memset(p.targetAlpha.data() + size_t(y) * kW, 0, kW / 4);
        const std::vector<uint32_t> &src = sourceWords();
        std::vector<uint32_t> dst = randomWords(3);
        p.pixmanSource.resize(kN);
        p.pixmanTarget.resize(kN);
        for (size_t i = 0; i < kN; i++) {
            // Premultiplied, as pixman takes it.
            const uint32_t a = p.plane[i], ta = p.targetAlpha[i];
            uint32_t s = a << 24, d = ta << 24;
            for (int32_t shift = 0; shift < 24; shift += 8) {
                // A channel of 200 at weight 128 becomes 25600 / 255 = 100. The result never
                // exceeds the weight, so it fits its eight bits and the OR cannot spill into the
                // next channel.
                s |= (((src[i] >> shift) & 0xFF) * a / 255) << shift;
                d |= (((dst[i] >> shift) & 0xFF) * ta / 255) << shift;
            }
            p.pixmanSource[i] = s;
            p.pixmanTarget[i] = d;
        }
        return p;
    }();
    return pic;
}

void BM_CompositeOverPicture_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst = randomWords(3);
    // A copy, because the call takes a writable alpha plane and picture() is shared and const.
    std::vector<uint8_t> alpha = picture().targetAlpha;
    for (auto _ : state) {
        gfx_CompositeOver(sourceWords().data(), 0, 0, kW, picture().plane.data(), kW, dst.data(), 0, 0, kW,
                          alpha.data(), kW, kW, kH, PIXFMT_NATIVE, 0, 255);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CompositeOverPicture_PixmanOverArgb(benchmark::State &state)
{
    pixmanRun(state, PIXMAN_OP_OVER,
              pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, const_cast<uint32_t *>(picture().pixmanSource.data()),
                                       kW * 4),
              nullptr, PIXMAN_a8r8g8b8, picture().pixmanTarget);
}

void BM_DrawCoverageMode1_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst = randomWords(3);
    for (auto _ : state) {
        // The colour 0x00336699 is the same one that the pixman peer builds with solid from
        // 0x3333, 0x6666 and 0x9999.
        gfx_DrawCoverage(planeBytes().data(), 0, 0, kW, dst.data(), 0, 0, kW, kW, kH, PIXFMT_NATIVE, 0x00336699,
                         nullptr, 0, nullptr, 0, 255, COVERAGE_BLEND, nullptr, 0);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_DrawCoverageMode1_PixmanOverSolidA8(benchmark::State &state)
{
    pixmanRun(state, PIXMAN_OP_OVER, solid(0x3333, 0x6666, 0x9999, 0xFFFF), planeImage(), PIXMAN_x8r8g8b8);
}

void BM_MixPixels128_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst = randomWords(3);
    for (auto _ : state) {
        gfx_MixPixels(sourceWords().data(), dst.data(), 0, 0, 0, 0, kW, kH, kW, kW, 128, PIXFMT_NATIVE, 4, nullptr, 0,
                      nullptr, 0, nullptr, 0, nullptr, -1);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_MixPixels128_PixmanOverSolidMask(benchmark::State &state)
{
    // Only the alpha of a solid mask counts here, so its colour can be zero. 0x8080 of 0xFFFF is
    // exactly 128 / 255.
    pixmanRun(state, PIXMAN_OP_OVER, wordsImage(PIXMAN_x8r8g8b8), solid(0, 0, 0, 0x8080), PIXMAN_x8r8g8b8);
}

void BM_TintPixels128_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst = randomWords(3);
    for (auto _ : state) {
        // Works in place, so repeated iterations tint pixels that are already tinted.
        gfx_TintPixels(dst.data(), 0, 0, kW, kH, 0x00336699, 128, kW, PIXFMT_NATIVE);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_TintPixels128_PixmanOverSolidMask(benchmark::State &state)
{
    pixmanRun(state, PIXMAN_OP_OVER, solid(0x3333, 0x6666, 0x9999, 0xFFFF), solid(0, 0, 0, 0x8080),
              PIXMAN_x8r8g8b8);
}

// Each call writes the same values again into one static array, so earlier pointers stay valid.
// Entry 2 is 0x02060A; for 255 the product is 0x10201FB, and the mask cuts it to 0x0201FB to keep
// the top byte clear.
uint32_t *palette()
{
    static uint32_t p[256];
    for (uint32_t i = 0; i < 256; i++)
        p[i] = (i * 0x010305u) & 0xFFFFFF;
    return p;
}

void BM_ExpandPensToPixels_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst = randomWords(3);
    const uint32_t *pal = palette();
    for (auto _ : state) {
        gfx_ExpandPensToPixels(planeBytes().data(), kW, dst.data(), kW, kW, kH, -1, PIXFMT_NATIVE, pal, nullptr, 0,
                               nullptr, 0, nullptr, 0, 0, 0, 0);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_ExpandPensToPixels_PixmanSrcC8(benchmark::State &state)
{
    // Static because pixman keeps the pointer given to pixman_image_set_indexed, so the table must
    // live at least as long as the image.
    static pixman_indexed_t indexed;
    const uint32_t *pal = palette();
    // The palette has a clear top byte, so full alpha is added to each entry for pixman.
    for (int32_t i = 0; i < 256; i++)
        indexed.rgba[i] = 0xFF000000u | pal[i];
    pixman_image_t *src = pixman_image_create_bits(
        PIXMAN_c8, kW, kH, reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(planeBytes().data())), kW);
    pixman_image_set_indexed(src, &indexed);
    // SRC replaces the target instead of mixing with it, like a plain palette lookup.
    pixmanRun(state, PIXMAN_OP_SRC, src, nullptr, PIXMAN_x8r8g8b8);
}

void BM_FillPixels32_Ours(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN, 1);
    for (auto _ : state) {
        gfx_FillPixels32(dst.data(), kW, 0, 0, kW, kH, 0x00336699);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_FillPixels32_Memset(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN, 1);
    for (auto _ : state) {
        // memset can only repeat one byte, so the words become 0x33333333 rather than the engine's
        // colour. The amount written is the same, 8,294,400 bytes.
        std::memset(dst.data(), 0x33, kN * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_CombinePlanesMode0_Ours(benchmark::State &state)
{
    std::vector<uint8_t> dst(kN, 1);
    for (auto _ : state) {
        gfx_CombinePlanes(planeBytes().data(), 0, 0, kW, dst.data(), 0, 0, kW, kW, kH, PLANECOMBINE_COPY, 0, nullptr,
                          0);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CombinePlanesMode0_Memcpy(benchmark::State &state)
{
    std::vector<uint8_t> dst(kN, 1);
    for (auto _ : state) {
        // Copied row by row rather than in one block, so that the peer also walks rows like a copy
        // with a row length.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(dst.data() + size_t(y) * kW, planeBytes().data() + size_t(y) * kW, kW);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

}  // namespace

// Benchmarks run in the order of registration, so each engine loop is listed directly before its
// peer and their results stand together.
BENCHMARK(BM_BlendThroughPlane_Ours);
BENCHMARK(BM_BlendThroughPlane_PixmanOverA8);
BENCHMARK(BM_CompositeOver_Ours);
BENCHMARK(BM_CompositeOver_PixmanOverArgb);
BENCHMARK(BM_CompositeOverPicture_Ours);
BENCHMARK(BM_CompositeOverPicture_PixmanOverArgb);
BENCHMARK(BM_DrawCoverageMode1_Ours);
BENCHMARK(BM_DrawCoverageMode1_PixmanOverSolidA8);
BENCHMARK(BM_MixPixels128_Ours);
BENCHMARK(BM_MixPixels128_PixmanOverSolidMask);
BENCHMARK(BM_TintPixels128_Ours);
BENCHMARK(BM_TintPixels128_PixmanOverSolidMask);
BENCHMARK(BM_ExpandPensToPixels_Ours);
BENCHMARK(BM_ExpandPensToPixels_PixmanSrcC8);
BENCHMARK(BM_FillPixels32_Ours);
BENCHMARK(BM_FillPixels32_Memset);
BENCHMARK(BM_CombinePlanesMode0_Ours);
BENCHMARK(BM_CombinePlanesMode0_Memcpy);
