// Animation streams beside giflib: a 200-frame 640 x 480 animation read as ARGB frames through
// fmt_ReadAnimFrame (open, every frame in order, each freed, release) against DGifSlurp followed
// by the same composition onto an ARGB canvas; and writing frames of pens through the GIF writer
// against giflib's EGifPutLine.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_gifscene.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/image/fmt_gifwrite.h"
#include "gfx/gfx_bitmap.h"

namespace {

using gifscene::animationFile;
using gifscene::colourMap;
using gifscene::H;
using gifscene::scene;
using gifscene::W;

// Returning n tells giflib that the whole block was written; a smaller count would make it report
// a write error. The encoder therefore runs in full with no file behind it.
int writeNowhere(GifFileType *, const GifByteType *, int n)
{
    return n;
}

void BM_ReadArgbHere(benchmark::State &state)
{
    // The first call makes the animation file, so it comes before the loop and stays out of the
    // timing.
    const std::string &path = animationFile();
    uint64_t frames = 0;
    for (auto _ : state) {
        AnimStream *s = nullptr;
        int32_t count = 0;
        if (fmt_OpenAnimStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, nullptr, nullptr, &count,
                               nullptr, nullptr, nullptr)) {
            state.SkipWithError("the stream did not open");
            return;
        }
        // Frames are asked for in rising order from 0, the order in which GIF images build on one
        // another.
        for (int32_t n = 0; n < count; ++n) {
            void *frame = fmt_ReadAnimFrame(s, n, 0, nullptr, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(frame);
            // The frame goes back through the stream that gave it, so this has to come before the
            // stream's release.
            fmt_FreeAnimFrame(s, frame);
        }
        fmt_ReleaseAnimStream(s);
        frames += uint64_t(count);
    }
    // kIsRate divides the total by the elapsed time: 5 iterations of 200 frames in 2 seconds show
    // as 500 frames per second.
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadArgbHere)->Unit(benchmark::kMillisecond);

// giflib decodes every image; the frames are then composed as the stream hands them out: each
// drawn over the canvas through its colour table, and a copy of the canvas given out per frame.
void BM_ReadArgbGiflib(benchmark::State &state)
{
    const std::string &path = animationFile();
    uint64_t frames = 0;
    // One canvas serves all iterations without being cleared. Frame 0 covers the full 640 x 480,
    // so it overwrites whatever the last frame of the previous pass left.
    std::vector<uint32_t> canvas(size_t(W) * H);
    for (auto _ : state) {
        int error = 0;
        GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
        // The null test comes first, so DGifSlurp runs only on an opened file. It decodes all
        // images into memory before any of them is composed.
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib refused the file");
            return;
        }
        // composeFrames hands over ownership of a copy made with os_Alloc, hence os_Free here.
        // Freeing at once keeps a single copy alive at a time.
        gifscene::composeFrames(gif, canvas, [](uint32_t *frame) {
            benchmark::DoNotOptimize(frame);
            os_Free(frame);
        });
        // The count is read before DGifCloseFile, which frees gif.
        frames += uint64_t(gif->ImageCount);
        DGifCloseFile(gif, &error);
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadArgbGiflib)->Unit(benchmark::kMillisecond);

constexpr uint32_t WRITE_FRAMES = 20;

const std::vector<std::vector<uint8_t>> &writeFrames()
{
    // Built on the first call and kept until exit. Both write benchmarks call it before their
    // loops, so computing the scenes is not timed and both encode identical pens.
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> f;
        for (uint32_t n = 0; n < WRITE_FRAMES; ++n)
            f.push_back(scene(n));
        return f;
    }();
    return frames;
}

// Whole frames of pens through the GIF writer into /dev/null, optimize off and on.
void BM_WriteHere(benchmark::State &state)
{
    const auto &frames = writeFrames();
    std::vector<EngineBitmap *> planes;
    for (const auto &pens : frames) {
        EngineBitmap *plane = gfx_AllocPenPlane(int32_t(W), int32_t(H), 0);
        uint8_t *p = nullptr;
        int32_t row = 0;
        // The plane's row step comes from the lock and need not equal W, while the pens are packed
        // at W bytes a row. Rows are therefore copied one by one: row y starts at y * row in the
        // plane and at y * W in the pens.
        const uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (uint32_t y = 0; y < H; ++y)
            std::memcpy(p + size_t(y) * row, pens.data() + size_t(y) * W, W);
        gfx_UnlockBitmap(t);
        planes.push_back(plane);
    }
    uint32_t palette[256];
    // The same colours as colourMap(0), as opaque ARGB words: entry 10 has red 10, green 245 and
    // blue 5, so 0xFF0AF505.
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i / 2);
    const int32_t optimize = int32_t(state.range(0));
    for (auto _ : state) {
        GifWriter *w = nullptr;
        // A writer is made and closed per iteration, so both costs are in the timing. Failure
        // leaves by break, not return, so that the planes are still freed below.
        if (fmt_GifCreateWriter("/dev/null", nullptr, nullptr, int32_t(W), int32_t(H), &w)) {
            state.SkipWithError("no writer");
            break;
        }
        for (EngineBitmap *plane : planes)
            fmt_GifWriteFrame(w, plane, 40, palette, 8, -1, optimize, 1);
        fmt_GifCloseWriter(w);
    }
    for (EngineBitmap *plane : planes)
        gfx_FreePenPlane(plane);
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations() * WRITE_FRAMES), benchmark::Counter::kIsRate);
}
// Runs twice: state.range(0) is 0 in the first run and 1 in the second, and is passed on as
// optimize.
BENCHMARK(BM_WriteHere)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteGiflibPutLine(benchmark::State &state)
{
    const auto &frames = writeFrames();
    for (auto _ : state) {
        int error = 0;
        GifFileType *gif = EGifOpen(nullptr, writeNowhere, &error);
        // One map serves as the global table and as the local table of each image. giflib keeps
        // its own copies, so the caller frees this one, once per iteration.
        ColorMapObject *map = colourMap(0);
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, int(W), int(H), 8, 0, map);
        std::vector<GifByteType> line(W);
        for (const auto &pens : frames) {
            // The delay is in hundredths of a second, so 4 means 40 ms.
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
            EGifPutImageDesc(gif, 0, 0, int(W), int(H), false, map);
            for (uint32_t y = 0; y < H; ++y) {
                // EGifPutLine takes a writable line, but the pens are const and shared by all
                // iterations, so each row passes through a scratch buffer.
                std::memcpy(line.data(), pens.data() + size_t(y) * W, W);
                EGifPutLine(gif, line.data(), int(W));
            }
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
    }
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations() * WRITE_FRAMES), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteGiflibPutLine)->Unit(benchmark::kMillisecond);

}  // namespace
