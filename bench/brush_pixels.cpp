// The brush pixel commands' engine beside the bare graphics-core loops they run on: a seed fill of
// a whole 2048 x 2048 brush, its colours read out with the mask's alpha, and three colour pairs
// replaced. The difference is what the brush layer adds (locks, packing, copies).
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/gfx_fill.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/brush/brush.h"
#include "image/brush/brush_pixels.h"

namespace {

// One pass covers 2048 x 2048 = 4,194,304 pixels; at four bytes each that is 16,777,216 bytes,
// which still fits an int, so the products of kSize below do not overflow.
constexpr int32_t kSize = 2048;

struct Brush {
    BrushNode node{};
    // The pixels begin as one flat colour, so a seed fill started at the centre reaches every one
    // of them.
    Brush(bool mask)
    {
        node.width = node.height = kSize;
        node.depth = mask ? 32 : 24;
        node.transparentColor = -1;
        node.bitmaps.pixels = gfx_AllocPixelBitmap(kSize, kSize, 0, nullptr);
        gfx_FillBitmapRect(node.bitmaps.pixels, 0, 0, kSize, kSize, 0x336699);
        if (mask) {
            node.bitmaps.mask = gfx_AllocMask(node.bitmaps.pixels, kSize, kSize, 1, nullptr, 0);
            // Only the left 1024 columns are set visible here; the right half keeps what
            // gfx_AllocMask gave it.
            gfx_FillMaskRect(node.bitmaps.mask, 0, 0, kSize / 2, kSize, MASKVISIBLE);
        }
    }
    ~Brush() { gfx_FreeBitmapSetSlots(&node.bitmaps); }
};

void BM_BrushSeedFill(benchmark::State &state)
{
    Brush b(false);
    uint32_t colour = 0x112233;
    for (auto _ : state) {
        // The green byte flips between 0x22 and 0xDD, so passes alternate between 0x11DD33 and
        // 0x112233. Each pass therefore paints over a different colour; with a fixed one, later
        // passes would find the brush already in the fill colour.
        colour ^= 0x00FF00;
        if (brush_FloodFill(&b.node, kSize / 2, kSize / 2, -1, colour, 0, 0)) {
            state.SkipWithError("fill failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_BrushSeedFill)->Unit(benchmark::kMillisecond);

void BM_CoreSeedFill(benchmark::State &state)
{
    Brush b(false);
    PixelAccess a{};
    // Pixel access is taken once, outside the timed loop, so its cost stays out of the core
    // figure. It must be ended before b is destroyed and frees the bitmap.
    gfx_BeginPixelAccess(b.node.bitmaps.pixels, 0, &a);
    FloodFillJob job{};
    job.pixels = a.pixels;
    job.width = job.height = kSize;
    job.pixelsPerRow = a.pixelsPerRow;
    job.bytesPerPixel = 4;
    job.seedColor = 1;
    uint32_t colour = 0x112233;
    for (auto _ : state) {
        colour ^= 0x00FF00;
        // The core fill takes a pixel value in the bitmap's own format, so the colour is packed
        // each pass; the rest of the job is reused unchanged.
        job.fill = gfx_PackColor(colour, a.format, 0);
        gfx_SeedFill(&job, kSize / 2, kSize / 2);
    }
    gfx_EndPixelAccess(&a);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_CoreSeedFill)->Unit(benchmark::kMillisecond);

void BM_BrushReadColours(benchmark::State &state)
{
    Brush b(true);
    // Allocated once before timing, while BM_CoreBitmapToARGB gets a new buffer from each call and
    // frees it inside its loop, so that figure includes the allocation.
    auto *out = static_cast<uint32_t *>(os_Alloc(kSize * kSize * 4, 0));
    for (auto _ : state) {
        brush_ReadColours(&b.node, 0, out);
        benchmark::DoNotOptimize(out[kSize]);
    }
    os_Free(out);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_BrushReadColours)->Unit(benchmark::kMillisecond);

void BM_CoreBitmapToARGB(benchmark::State &state)
{
    Brush b(true);
    for (auto _ : state) {
        uint32_t *out = gfx_BitmapToARGB(b.node.bitmaps.pixels, b.node.bitmaps.mask, nullptr, kSize, kSize);
        benchmark::DoNotOptimize(out[kSize]);
        os_Free(out);
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_CoreBitmapToARGB)->Unit(benchmark::kMillisecond);

// The three pairs form a ring over 0x336699, 0x112233 and 0x445566. Whichever of them the brush
// holds after a pass is again in the list, so later passes still have pixels to replace.
const uint32_t kPairs[] = {0x336699, 0x112233, 0x112233, 0x445566, 0x445566, 0x336699};

void BM_BrushReplaceColours(benchmark::State &state)
{
    Brush b(false);
    for (auto _ : state)
        brush_ReplaceColours(&b.node, kPairs, 6);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_BrushReplaceColours)->Unit(benchmark::kMillisecond);

void BM_CoreReplaceColors32(benchmark::State &state)
{
    Brush b(false);
    PixelAccess a{};
    gfx_BeginPixelAccess(b.node.bitmaps.pixels, 0, &a);
    uint32_t list[7];
    // The colours are packed once, before timing, into the format of the pixels they are compared
    // with.
    for (int32_t i = 0; i < 6; i++)
        list[i] = gfx_PackColor(kPairs[i], a.format, 0);
    // gfx_ReplaceColors32 is given no count, so this seventh entry marks the end of the list.
    list[6] = 0xFFFFFFFFu;
    for (auto _ : state)
        gfx_ReplaceColors32(kSize, kSize, list, reinterpret_cast<uint32_t *>(a.pixels), a.pixelsPerRow,
                            gfx_ColorCompareMask(a.format));
    gfx_EndPixelAccess(&a);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_CoreReplaceColors32)->Unit(benchmark::kMillisecond);

}  // namespace
