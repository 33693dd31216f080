// Scaling Full HD pixels to 1280 x 720 and to 2560 x 1440, nearest-neighbour and bilinear, beside
// pixman (a scale transform with PIXMAN_FILTER_NEAREST / BILINEAR) and OpenCV's resize on one
// thread; and YUV 4:2:0 Full HD frames into native pixels, at the same size and scaled, beside
// OpenCV's cvtColor(COLOR_YUV2BGRA_I420) on one thread (followed by a nearest resize for the
// scaled sizes).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "gfx/gfx.h"

namespace {

// Times resampling and YUV conversion of one Full HD frame held in a shared Source. The benchmark
// arguments give the destination width and height and, for the plain scalers, a third value that
// selects nearest (0) or bilinear (1). Output buffers and lookup tables are prepared before each
// timed loop, and items count destination pixels, so rates at different sizes are per pixel
// produced.
constexpr int32_t kW = 1920, kH = 1080;

struct Source {
    std::vector<uint32_t> words;
    std::vector<uint8_t> i420;  // Y, then U, then V
    Source()
    {
        std::mt19937 rng(3);
        words.resize(size_t(kW) * kH);
        for (uint32_t &w : words)
            w = rng();
        // A 4:2:0 frame has a full-size Y plane and two quarter-size chroma planes: 2,073,600 + 2
        // * 518,400 = 3,110,400 bytes.
        i420.resize(size_t(kW) * kH * 3 / 2);
        for (uint8_t &b : i420)
            b = uint8_t(rng());
        // Set here because each OpenCV benchmark takes its input from src(), so the limit is in
        // force before its first conversion or resize.
        cv::setNumThreads(1);
    }
};

Source &src()
{
    static Source s;
    return s;
}

void items(benchmark::State &state, int64_t pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_Ours(benchmark::State &state)
{
    const int32_t dw = int32_t(state.range(0)), dh = int32_t(state.range(1));
    const uint32_t smooth = uint32_t(state.range(2));
    std::vector<uint32_t> dst(size_t(dw) * dh);
    // The zero counts and null pointers are the empty starting state for gfx_EnsureScaleTables.
    // The tables are made before the loop, so their cost is not timed, and they must stay alive
    // until the last gfx_ScaleRows call.
    int32_t xc = 0, yc = 0, *xt = nullptr, *yt = nullptr;
    gfx_EnsureScaleTables(dw, dh, &xc, &yc, &xt, &yt);
    for (auto _ : state) {
        ScaleJob job{};
        job.pixelSource = reinterpret_cast<const uint8_t *>(src().words.data());
        job.pixelDestination = reinterpret_cast<uint8_t *>(dst.data());
        job.sourceWidth = kW;
        job.sourceHeight = kH;
        job.destinationWidth = dw;
        job.destinationHeight = dh;
        // Row lengths here are in pixels, whereas the pixman images below take bytes.
        job.pixelSourcePerRow = kW;
        job.pixelDestinationPerRow = dw;
        job.smooth = smooth;
        job.format = PIXFMT_NATIVE;
        job.bytesPerPixel = 4;
        job.xTable = xt;
        job.yTable = yt;
        gfx_ScaleRows(&job);
        benchmark::DoNotOptimize(dst.data());
    }
    gfx_FreeScaleTables(&xc, &yc, &xt, &yt);
    items(state, int64_t(dw) * dh);
}

void BM_Pixman(benchmark::State &state)
{
    const int32_t dw = int32_t(state.range(0)), dh = int32_t(state.range(1));
    std::vector<uint32_t> dst(size_t(dw) * dh);
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src().words.data(), kW * 4);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, dst.data(), dw * 4);
    pixman_transform_t t;
    // A pixman transform maps destination to source, so the factor is source over destination:
    // 1920 / 1280 = 1.5 when shrinking and 1920 / 2560 = 0.75 when enlarging.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kW) / dw), pixman_double_to_fixed(double(kH) / dh));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, state.range(2) ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Bilinear sampling at the border reaches past the image; PAD repeats the edge pixel there,
    // where the default would blend in transparency.
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    items(state, int64_t(dw) * dh);
}

void BM_OpenCv(benchmark::State &state)
{
    const int32_t dw = int32_t(state.range(0)), dh = int32_t(state.range(1));
    // The input Mat wraps the shared words without copying them. The output already has the
    // requested size and type, so resize reuses it instead of allocating inside the loop.
    cv::Mat in(kH, kW, CV_8UC4, src().words.data()), out(dh, dw, CV_8UC4);
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(dw, dh), 0, 0, state.range(2) ? cv::INTER_LINEAR : cv::INTER_NEAREST);
        benchmark::DoNotOptimize(out.data);
    }
    items(state, int64_t(dw) * dh);
}

// Expands to a chain of calls on the registration, which gives all three scalers the same four
// cases: width, height, then the filter choice.
#define SIZES ->Args({1280, 720, 0})->Args({2560, 1440, 0})->Args({1280, 720, 1})->Args({2560, 1440, 1})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Ours) SIZES;
BENCHMARK(BM_Pixman) SIZES;
BENCHMARK(BM_OpenCv) SIZES;

void BM_YuvOurs(benchmark::State &state)
{
    const int32_t dw = int32_t(state.range(0)), dh = int32_t(state.range(1));
    std::vector<uint32_t> dst(size_t(dw) * dh);
    // The planes lie back to back: U starts after the 2,073,600 bytes of Y, and V at 5/4 of that,
    // byte 2,592,000. Chroma rows are 960 bytes, half the luma width.
    const uint8_t *planes[3] = {src().i420.data(), src().i420.data() + size_t(kW) * kH,
                                src().i420.data() + size_t(kW) * kH * 5 / 4};
    const int32_t strides[3] = {kW, kW / 2, kW / 2};
    // The job points at the local planes and strides arrays, so they must remain in scope for the
    // whole loop.
    YuvJob job{planes, strides, reinterpret_cast<uint8_t *>(dst.data()), kW, kH, dw, dh, dw, PIXFMT_NATIVE, 4};
    for (auto _ : state) {
        // Of the registered sizes, 1920 x 1080 takes the direct conversion and the other two take
        // the scaling one.
        if (dw == kW && dh == kH)
            gfx_YuvToRgb(&job);
        else
            gfx_YuvToRgbScaled(&job);
        benchmark::DoNotOptimize(dst.data());
    }
    items(state, int64_t(dw) * dh);
}
BENCHMARK(BM_YuvOurs)->Args({kW, kH})->Args({1280, 720})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

void BM_YuvOpenCv(benchmark::State &state)
{
    // OpenCV expects I420 as a single-channel image with the planes stacked: 1080 * 3 / 2 = 1620
    // rows of 1920 bytes.
    cv::Mat in(kH * 3 / 2, kW, CV_8UC1, src().i420.data()), out(kH, kW, CV_8UC4);
    for (auto _ : state) {
        cv::cvtColor(in, out, cv::COLOR_YUV2BGRA_I420);
        benchmark::DoNotOptimize(out.data);
    }
    items(state, int64_t(kW) * kH);
}
BENCHMARK(BM_YuvOpenCv)->Unit(benchmark::kMillisecond);

// OpenCV has no scaled conversion: the peer of a scaled frame is the conversion at the frame's
// size followed by a nearest-neighbour resize.
void BM_YuvOpenCvThenResize(benchmark::State &state)
{
    const int32_t dw = int32_t(state.range(0)), dh = int32_t(state.range(1));
    cv::Mat in(kH * 3 / 2, kW, CV_8UC1, src().i420.data()), full(kH, kW, CV_8UC4), out(dh, dw, CV_8UC4);
    for (auto _ : state) {
        cv::cvtColor(in, full, cv::COLOR_YUV2BGRA_I420);
        cv::resize(full, out, cv::Size(dw, dh), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(out.data);
    }
    // Items are the resized pixels, so at 1280 x 720 the cost of converting all 2,073,600 source
    // pixels is spread over 921,600.
    items(state, int64_t(dw) * dh);
}
// The unscaled size is left out because BM_YuvOpenCv measures the conversion without a resize.
BENCHMARK(BM_YuvOpenCvThenResize)->Args({1280, 720})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

}  // namespace
