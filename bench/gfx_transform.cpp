// A Full HD picture turned by 30 degrees, nearest and bilinear, beside OpenCV's warpAffine on one
// thread and pixman with the same inverse transform and its NEAREST / BILINEAR filters; quarter
// turns beside OpenCV's rotate. Ours runs the span rasteriser on a set without planes, so it
// also writes the mask of where the image lies, as every transform of such a set does.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "gfx/gfx.h"

namespace {

// Times one 30-degree turn in three libraries over a shared picture of random words. A Turn holds
// both directions of the mapping: our rasteriser gets the forward matrix in a TransformJob, while
// OpenCV and pixman get the inverse computed from it. The output size comes from the Turn as well,
// so the three fill rasters of equal size. The quarter turns need no matrix and swap width and
// height instead. Rates count source pixels.
constexpr int32_t kW = 1920, kH = 1080;

struct Source {
    std::vector<uint32_t> words;
    Source()
    {
        std::mt19937 rng(5);
        words.resize(size_t(kW) * kH);
        for (uint32_t &w : words)
            w = rng();
        // The limit is process-wide and set when src() first runs. The OpenCV benchmarks call
        // src() to wrap the picture before their timed loops, so it already holds in their first
        // pass.
        cv::setNumThreads(1);
    }
};

Source &src()
{
    static Source s;
    return s;
}

// The raster and the inverse map of a turn by an angle, as the transformer makes them.
struct Turn {
    double m[4], forward[6];
    int32_t w, h;
    double a, b, c, d, ex, ey;
    explicit Turn(double angle)
    {
        gfx_MakeTransformMatrix(m, 0, 0, 1, 1, 1.0, 1.0, angle);
        double minX, minY;
        gfx_TransformedSize(m, kW, kH, &w, &h, &minX, &minY, nullptr);
        // The box round the turned picture begins at (minX, minY), which can be negative; taking
        // that corner away moves it to (0, 0) of the output raster.
        const double f[6] = {m[0], m[1], m[2], m[3], -minX, -minY};
        std::copy(f, f + 6, forward);
        // The forward map is x' = m[0]x + m[2]y + f[4] and y' = m[1]x + m[3]y + f[5]. Its inverse
        // swaps the diagonal, negates the other two and divides by the determinant, which must not
        // be zero. For m = {0, 1, -1, 0} the determinant is 1 and a, b, c, d become 0, 1, -1, 0.
        const double inv = 1.0 / (m[3] * m[0] - m[2] * m[1]);
        a = inv * m[3];
        b = -inv * m[2];
        c = -inv * m[1];
        d = inv * m[0];
        ex = -(a * f[4] + b * f[5]);
        ey = -(c * f[4] + d * f[5]);
    }
};

void items(benchmark::State &state, int64_t pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_RotateOurs(benchmark::State &state)
{
    const Turn t(30);
    std::vector<uint32_t> dst(size_t(t.w) * t.h);
    // One bit a pixel, rounded up to whole 16-bit words: a width of 17 gives (32 / 16) * 2 = 4
    // bytes.
    const int32_t maskRow = ((t.w + 15) / 16) * 2;
    std::vector<uint8_t> mask(size_t(maskRow) * t.h);
    for (auto _ : state) {
        TransformJob job{};
        job.pixelSource = reinterpret_cast<const uint8_t *>(src().words.data());
        job.pixelDestination = reinterpret_cast<uint8_t *>(dst.data());
        job.maskDestination = mask.data();
        job.maskDestinationBytesPerRow = maskRow;
        job.sourceWidth = kW;
        job.sourceHeight = kH;
        job.sourcePerRow = kW;
        job.outputWidth = t.w;
        job.outputHeight = t.h;
        job.destinationPerRow = t.w;
        job.forward = t.forward;
        job.smooth = state.range(0);
        job.format = PIXFMT_NATIVE;
        job.bytesPerPixel = 4;
        gfx_TransformSpans(&job);
        benchmark::DoNotOptimize(dst.data());
    }
    items(state, int64_t(kW) * kH);
}

void BM_RotateOpenCv(benchmark::State &state)
{
    const Turn t(30);
    cv::Mat in(kH, kW, CV_8UC4, src().words.data()), out(t.h, t.w, CV_8UC4);
    const cv::Mat M = (cv::Mat_<double>(2, 3) << t.a, t.b, t.ex, t.c, t.d, t.ey);
    // M already leads from output to source; without WARP_INVERSE_MAP, warpAffine would take it
    // for the forward map and invert it.
    const int flags = (state.range(0) ? cv::INTER_LINEAR : cv::INTER_NEAREST) | cv::WARP_INVERSE_MAP;
    for (auto _ : state) {
        cv::warpAffine(in, out, M, cv::Size(t.w, t.h), flags);
        benchmark::DoNotOptimize(out.data);
    }
    items(state, int64_t(kW) * kH);
}

void BM_RotatePixman(benchmark::State &state)
{
    const Turn t(30);
    std::vector<uint32_t> dst(size_t(t.w) * t.h);
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src().words.data(), kW * 4);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, t.w, t.h, dst.data(), t.w * 4);
    pixman_transform_t tr;
    pixman_transform_init_identity(&tr);
    // pixman's transform also leads from destination to source, but in 16.16 fixed point:
    // coefficients are kept in steps of 1/65536 and offsets must stay below 32768 in size. The
    // last row keeps its identity values, so the map is affine.
    tr.matrix[0][0] = pixman_double_to_fixed(t.a);
    tr.matrix[0][1] = pixman_double_to_fixed(t.b);
    tr.matrix[0][2] = pixman_double_to_fixed(t.ex);
    tr.matrix[1][0] = pixman_double_to_fixed(t.c);
    tr.matrix[1][1] = pixman_double_to_fixed(t.d);
    tr.matrix[1][2] = pixman_double_to_fixed(t.ey);
    pixman_image_set_transform(s, &tr);
    pixman_image_set_filter(s, state.range(0) ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, t.w, t.h);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    items(state, int64_t(kW) * kH);
}

BENCHMARK(BM_RotateOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateOpenCv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotatePixman)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_QuarterOurs(benchmark::State &state)
{
    std::vector<uint32_t> dst(size_t(kW) * kH);
    for (auto _ : state) {
        TransformJob job{};
        job.pixelSource = reinterpret_cast<const uint8_t *>(src().words.data());
        job.pixelDestination = reinterpret_cast<uint8_t *>(dst.data());
        job.sourceWidth = kW;
        job.sourceHeight = kH;
        job.sourcePerRow = kW;
        job.outputWidth = kH;
        job.outputHeight = kW;
        job.destinationPerRow = kH;
        job.bytesPerPixel = 4;
        job.format = PIXFMT_NATIVE;
        job.rightAngle = state.range(0);
        gfx_RotateRightAngle(&job);
        benchmark::DoNotOptimize(dst.data());
    }
    items(state, int64_t(kW) * kH);
}

void BM_QuarterOpenCv(benchmark::State &state)
{
    cv::Mat in(kH, kW, CV_8UC4, src().words.data()), out(kW, kH, CV_8UC4);
    // This pairing has to agree with job.rightAngle in BM_QuarterOurs, which gets the same
    // argument: 1 is set beside a counterclockwise turn, 2 beside a clockwise one.
    const int code = state.range(0) == 1 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_90_CLOCKWISE;
    for (auto _ : state) {
        cv::rotate(in, out, code);
        benchmark::DoNotOptimize(out.data);
    }
    items(state, int64_t(kW) * kH);
}

BENCHMARK(BM_QuarterOurs)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterOpenCv)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
