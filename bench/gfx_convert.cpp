// The 32-bit layout loops and the flood fills on Full HD pictures: plain copies beside memcpy,
// converting copies (11 to 12) beside pixman's SRC conversion, and the seed and boundary fills of
// an open picture and of a maze beside OpenCV's 4-connected floodFill with zero tolerance.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/gfx_fill.h"

#if defined(MV_HAVE_OPENCV)
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Pictures are kW x kH 32-bit words with no row padding, so one row is 1920 words or 7680 bytes
// and kN is 2,073,600 words. The copy benchmarks read one shared random picture and write a buffer
// of their own. The fill benchmarks change their picture in place, so they restore it outside the
// timed part of each iteration and count the filled pixels once the loop is over.
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kN = size_t(kW) * kH;

// Built on the first call and kept for the process. The fixed seed gives the same words on each
// run, so the engine, memcpy and pixman copies read identical input.
const std::vector<uint32_t> &source()
{
    static const std::vector<uint32_t> v = [] {
        std::vector<uint32_t> px(kN);
        std::mt19937 rng(1);
        for (uint32_t &p : px)
            p = rng();
        return px;
    }();
    return v;
}

void items(benchmark::State &state)
{
    // Must run after the timing loop, when the iteration count is final. The rate reported is
    // picture pixels per second, also for fills that reach only part of the picture.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void BM_CopyPixels32_Plain(benchmark::State &state)
{
    // Filling the buffer writes to its pages before timing starts, so first-touch page faults stay
    // out of the loop.
    std::vector<uint32_t> dst(kN, 1);
    for (auto _ : state) {
        // Equal formats and a 0 before them ask for the plain copy; the converting benchmark
        // passes 1 and two different formats.
        gfx_CopyPixels32(source().data(), dst.data(), 0, 0, 0, 0, kW, kH, kW, kW, 0, PIXFMT_NATIVE, PIXFMT_NATIVE);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CopyPixels32_Memcpy(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN, 1);
    for (auto _ : state) {
        // Both buffers are packed and one call could copy them whole, but 1080 calls of 7680 bytes
        // match the work of a row-based copy.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(dst.data() + size_t(y) * kW, source().data() + size_t(y) * kW, size_t(kW) * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

void BM_CopyPixels32_Convert11To12(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN, 1);
    for (auto _ : state) {
        gfx_CopyPixels32(source().data(), dst.data(), 0, 0, 0, 0, kW, kH, kW, kW, 1, PIXFMT_BGRA32, PIXFMT_RGBA32);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    items(state);
}
void BM_CopyPixels32_PixmanSrcA8r8g8b8ToA8b8g8r8(benchmark::State &state)
{
    std::vector<uint32_t> dst(kN, 1);
    // pixman takes a non-const pointer, hence the cast; the SRC operation only reads this image.
    // The stride is in bytes, 7680, where gfx_CopyPixels32 is given kW.
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                 const_cast<uint32_t *>(source().data()), kW * 4);
    // Going from a8r8g8b8 to a8b8g8r8 swaps red and blue and keeps alpha and green: 0x11223344
    // becomes 0x11443322.
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8b8g8r8, kW, kH, dst.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // The images only borrow the pixel memory, so they are released while dst still exists.
    pixman_image_unref(d);
    pixman_image_unref(s);
    items(state);
}

// An open picture (one colour) or a maze: walls on a grid of 8-pixel cells with random openings,
// all of it connected to the seed's cell.
std::vector<uint32_t> picture(bool maze)
{
    std::vector<uint32_t> px(kN, 0x00202020);
    if (!maze)
        return px;
    // The fixed seed makes each call return the same maze, so the engine and OpenCV fill the same
    // picture.
    std::mt19937 rng(5);
    // Pixels whose x or y is a multiple of 8 become wall three times out of four. The random
    // number is drawn only for those pixels, so reordering the test would change the maze. The
    // seed point (3, 3) is off the grid lines and is never a wall.
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++)
            if ((x % 8 == 0 || y % 8 == 0) && rng() % 4 != 0)
                px[size_t(y) * kW + size_t(x)] = 0x00FFFFFF;
    return px;
}

// Selects the job's seedColor flag and nothing else; both kinds get the same boundary and fill
// colours.
enum FillKind { SEED, BOUNDARY };

void fillOurs(benchmark::State &state, bool maze, FillKind kind)
{
    const std::vector<uint32_t> base = picture(maze);
    std::vector<uint32_t> px = base;
    int64_t filled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The fill overwrites its picture, so without this restore later iterations would start on
        // an already filled seed. The copy is paused out of the timing.
        px = base;
        state.ResumeTiming();
        // Value initialisation zeroes the job's fields that are not set below.
        FloodFillJob j{};
        j.pixels = reinterpret_cast<uint8_t *>(px.data());
        j.width = kW;
        j.height = kH;
        j.pixelsPerRow = kW;
        j.bytesPerPixel = 4;
        j.boundary = 0x00FFFFFF;
        // Neither the background 0x00202020 nor the walls 0x00FFFFFF have this value, so counting
        // it afterwards counts exactly the filled pixels.
        j.fill = 0x00FF0000;
        j.seedColor = kind == SEED;
        benchmark::DoNotOptimize(gfx_BoundaryFill32(&j, 3, 3, 0x00FFFFFF));
        benchmark::ClobberMemory();
    }
    // Counts the picture left by the last iteration. The counter lets the reach of the engine's
    // fill be compared with OpenCV's on the same picture.
    for (uint32_t p : px)
        filled += p == 0x00FF0000;
    state.counters["filled"] = double(filled);
    items(state);
}

void BM_SeedFill_Open_Ours(benchmark::State &state) { fillOurs(state, false, SEED); }
void BM_BoundaryFill32_Open_Ours(benchmark::State &state) { fillOurs(state, false, BOUNDARY); }
void BM_SeedFill_Maze_Ours(benchmark::State &state) { fillOurs(state, true, SEED); }
void BM_BoundaryFill32_Maze_Ours(benchmark::State &state) { fillOurs(state, true, BOUNDARY); }

#if defined(MV_HAVE_OPENCV)
void fillOpenCv(benchmark::State &state, bool maze)
{
    const std::vector<uint32_t> base = picture(maze);
    std::vector<uint32_t> px = base;
    int64_t filled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        px = base;
        state.ResumeTiming();
        // The Mat is only a header over px and neither copies nor frees the pixels.
        cv::Mat m(kH, kW, CV_32SC1, px.data());  // one 32-bit channel: the words as they are
        // The two empty Scalars set both tolerances to zero and 4 is the connectivity. The colour
        // 0x00FF0000 is 16,711,680, which a Scalar's double holds exactly and which fits a signed
        // 32-bit channel.
        benchmark::DoNotOptimize(
            cv::floodFill(m, cv::Point(3, 3), cv::Scalar(0x00FF0000), nullptr, cv::Scalar(), cv::Scalar(), 4));
        benchmark::ClobberMemory();
    }
    for (uint32_t p : px)
        filled += p == 0x00FF0000;
    state.counters["filled"] = double(filled);
    items(state);
}
void BM_FloodFill_Open_OpenCv(benchmark::State &state) { fillOpenCv(state, false); }
void BM_FloodFill_Maze_OpenCv(benchmark::State &state) { fillOpenCv(state, true); }
#endif

}  // namespace

// Benchmarks run in the order they are registered, which puts each copy next to its reference in
// the report.
BENCHMARK(BM_CopyPixels32_Plain);
BENCHMARK(BM_CopyPixels32_Memcpy);
BENCHMARK(BM_CopyPixels32_Convert11To12);
BENCHMARK(BM_CopyPixels32_PixmanSrcA8r8g8b8ToA8b8g8r8);
BENCHMARK(BM_SeedFill_Open_Ours);
BENCHMARK(BM_BoundaryFill32_Open_Ours);
BENCHMARK(BM_SeedFill_Maze_Ours);
BENCHMARK(BM_BoundaryFill32_Maze_Ours);
#if defined(MV_HAVE_OPENCV)
BENCHMARK(BM_FloodFill_Open_OpenCv);
BENCHMARK(BM_FloodFill_Maze_OpenCv);
#endif
