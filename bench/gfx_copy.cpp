// Copies between Full HD pixel bitmaps beside memcpy and pixman: plain copies (memcpy of the same
// rows), masked copies (OVER with an a1 mask), alpha copies (OVER with an a8 mask), coverage in a
// colour (OVER, solid source, a8 mask) and rectangle fills (memset).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_plane.h"

namespace {

// One fixture holds the engine bitmaps and plain copies of the same data, so the engine and pixman
// work on equal pixels, masks and coverage. The engine benchmarks write to the shared destination
// bitmap, while the memcpy, memset and pixman ones write to vectors of their own.
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kN = size_t(kW) * kH;

struct Fixture {
    EngineBitmap *source, *destination, *mask, *alpha;
    std::vector<uint32_t> words;
    std::vector<uint8_t> alphaBytes, maskBytes;
    Fixture()
    {
        std::mt19937 rng(1);
        words.resize(kN);
        for (uint32_t &w : words)
            w = rng();
        source = gfx_AllocPixelBitmap(kW, kH, 0, 0);
        destination = gfx_AllocPixelBitmap(kW, kH, 0, 0);
        // The source stride is in bytes, 1920 * 4 = 7680. Source and destination begin with the
        // same picture.
        gfx_WriteARGBPixels(words.data(), 0, 0, kW * 4, source, 0, 0, kW, kH);
        gfx_WriteARGBPixels(words.data(), 0, 0, kW * 4, destination, 0, 0, kW, kH);
        mask = gfx_AllocMask(source, kW, kH, 1, nullptr, 0);
        alpha = gfx_AllocAlpha(kW, kH, 1, nullptr, 0);
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(alpha, &p, &row, 1);
        // Sized by the bitmap's own row length, padding included, so the copy has the same layout
        // and the same stride can be given to pixman.
        alphaBytes.resize(size_t(row) * kH);
        // Each random byte goes to the bitmap and to the vector in one step, which keeps the two
        // identical. The loop walks the rows as one block of row * kH bytes.
        for (size_t i = 0; i < alphaBytes.size(); i++)
            p[i] = alphaBytes[i] = uint8_t(rng());
        alphaStride = row;
        // The pointer is not used after the unlock; the pixman benchmarks read the vector instead.
        gfx_UnlockBitmap(t);
        // The same pattern for the 1-bit mask, where a row of 1920 pixels needs at least 240
        // bytes. Random bytes set about half of the bits.
        t = gfx_LockBitmap(mask, &p, &row, 1);
        maskBytes.resize(size_t(row) * kH);
        for (size_t i = 0; i < maskBytes.size(); i++)
            p[i] = maskBytes[i] = uint8_t(rng());
        maskStride = row;
        gfx_UnlockBitmap(t);
    }
    // These initialisers run before the constructor's body although they stand below it, so the
    // strides stored there are kept.
    int32_t alphaStride = 0, maskStride = 0;
};

// Created on the first call and kept for the process, so pointers into its vectors stay valid for
// the images built on them.
Fixture &fx()
{
    static Fixture f;
    return f;
}

void items(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void BM_CopyPixels_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        gfx_CopyPixels(fx().source, 0, 0, fx().destination, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CopyPixels_Memcpy(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN);
    for (auto _ : state) {
        // Copies 1080 rows of 7680 bytes, the amount of data the engine's copy moves.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(dst.data() + size_t(y) * kW, fx().words.data() + size_t(y) * kW, size_t(kW) * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_CopyPixelsMasked_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        // Takes the same rectangle as the plain copy, so the difference between the two times is
        // the cost of applying the mask.
        gfx_CopyPixelsMasked(fx().source, 0, 0, fx().destination, 0, 0, kW, kH, fx().mask);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CopyPixelsAlpha_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        gfx_CopyPixelsAlpha(fx().source, 0, 0, fx().destination, 0, 0, kW, kH, fx().alpha);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_BlitMaskColorMode1_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        // The alpha bitmap serves as coverage for one colour, with no source picture. The pixman
        // counterpart uses a solid fill through the same a8 bytes.
        gfx_BlitMaskColor(fx().alpha, 0, 0, fx().destination, 0, 0, kW, kH, 0x336699, COVERAGE_BLEND, nullptr, 255,
                          nullptr, 0, nullptr, nullptr, 0);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_FillBitmapRect_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        gfx_FillBitmapRect(fx().destination, 0, 0, kW, kH, 0x336699);
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_FillBitmapRect_Memset(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN);
    for (auto _ : state) {
        // memset can only repeat one byte, so the words become 0x33333333 and not 0x336699. The
        // amount written is the same, and that is what is compared.
        std::memset(dst.data(), 0x33, kN * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

// Takes over the caller's references to src and mask and releases them at the end, so callers pass
// freshly made images and do not use them again. Both must be real images.
void pixmanOver(benchmark::State &state, pixman_image_t *src, pixman_image_t *mask)
{
    // A private copy is the destination, because the source image reads fx().words directly and
    // has to stay unchanged.
    std::vector<uint32_t> dst = fx().words;
    // The x8r8g8b8 format has no alpha, so source pixels count as opaque and OVER blends by the
    // mask alone: 0 keeps the destination and 255 takes the source.
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, dst.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(src);
    pixman_image_unref(mask);
    items(state);
}
pixman_image_t *sourceImage()
{
    // Wraps the fixture's words without copying them. Each call makes a new image, since
    // pixmanOver releases the one it is given.
    return pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, fx().words.data(), kW * 4);
}
void BM_CopyPixelsMasked_PixmanOverA1(benchmark::State &state)
{
    // a1 rows are 32-bit words of bits, least significant first on this host: the same density.
    pixman_image_t *m = pixman_image_create_bits(PIXMAN_a1, kW, kH,
                                                 reinterpret_cast<uint32_t *>(fx().maskBytes.data()), fx().maskStride);
    pixmanOver(state, sourceImage(), m);
}
void BM_CopyPixelsAlpha_PixmanOverA8(benchmark::State &state)
{
    // pixman takes 32-bit pointers even for 8-bit images and needs a byte stride that is a
    // multiple of 4, hence the cast and the bitmap's own row length.
    pixman_image_t *m = pixman_image_create_bits(PIXMAN_a8, kW, kH,
                                                 reinterpret_cast<uint32_t *>(fx().alphaBytes.data()), fx().alphaStride);
    pixmanOver(state, sourceImage(), m);
}
void BM_BlitMaskColorMode1_PixmanOverSolidA8(benchmark::State &state)
{
    // pixman colours have 16 bits per channel, so each byte of 0x336699 is repeated: 0x66 * 0x101
    // = 0x6666. Alpha 0xFFFF makes the colour opaque, leaving the blend to the mask.
    pixman_color_t c{0x3333, 0x6666, 0x9999, 0xFFFF};
    pixman_image_t *m = pixman_image_create_bits(PIXMAN_a8, kW, kH,
                                                 reinterpret_cast<uint32_t *>(fx().alphaBytes.data()), fx().alphaStride);
    pixmanOver(state, pixman_image_create_solid_fill(&c), m);
}

}  // namespace

// Each engine operation is followed by its reference, so the two rates stand side by side in the
// report.
BENCHMARK(BM_CopyPixels_Ours);
BENCHMARK(BM_CopyPixels_Memcpy);
BENCHMARK(BM_CopyPixelsMasked_Ours);
BENCHMARK(BM_CopyPixelsMasked_PixmanOverA1);
BENCHMARK(BM_CopyPixelsAlpha_Ours);
BENCHMARK(BM_CopyPixelsAlpha_PixmanOverA8);
BENCHMARK(BM_BlitMaskColorMode1_Ours);
BENCHMARK(BM_BlitMaskColorMode1_PixmanOverSolidA8);
BENCHMARK(BM_FillBitmapRect_Ours);
BENCHMARK(BM_FillBitmapRect_Memset);
