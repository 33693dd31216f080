// The convolution filters on a Full HD picture of engine pixels and on a Full HD 8-bit plane:
// blur at radius 5 (sigma 5/3, width 11), and sharpen, edge and emboss at width 7, beside
// ImageMagick's GaussianBlurImage, SharpenImage, EdgeImage and EmbossImage (one thread, the same
// kernel widths) and OpenCV's fixed-point GaussianBlur. On the plane ImageMagick filters its one
// channel: the Channel forms, and ConvolveImageChannel with our kernel for edge and emboss, which
// have no such form.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convolve.h"

#include <magick/MagickCore.h>

#if defined(MV_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Two inputs feed the filters here: a colour picture and an 8-bit plane taken from it. The engine
// filters in place, so its loops copy the input back before each pass and that copy is timed.
// ImageMagick and OpenCV leave their input alone and write a separate result, so their loops have
// no such copy.
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kN = size_t(kW) * kH;

// A smooth picture with noise: what a photograph's filter sees.
const std::vector<uint32_t> &picture()
{
    // Built once on first use from a fixed seed, so the libraries filter the same pixels on each
    // run.
    static const std::vector<uint32_t> v = [] {
        std::vector<uint32_t> px(kN);
        std::mt19937 rng(7);
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++) {
                // One noise value from 0 to 31 is added to all three channels, so the noise
                // changes brightness more than hue.
                uint32_t n = rng() % 32;
                // The ramps end at 222, so with noise red and green reach at most 253 and the mask
                // never wraps them; blue stays at or below 127 + 31 = 158. At x = 960, y = 540 and
                // n = 0 this gives r = 111, g = 111, b = 92, and the word is 0xFF6F6F5C.
                uint32_t r = (x * 223 / kW + n) & 0xFF, g = (y * 223 / kH + n) & 0xFF, b = ((x ^ y) & 0x7F) + n;
                px[size_t(y) * kW + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        return px;
    }();
    return v;
}

const std::vector<uint8_t> &plane()
{
    static const std::vector<uint8_t> v = [] {
        std::vector<uint8_t> p(kN);
        // Shifting by 8 and keeping the low byte picks the green channel: 0xFF6F6F5C gives 0x6F.
        // The plane is therefore a vertical ramp with the same noise.
        for (size_t i = 0; i < kN; i++)
            p[i] = uint8_t(picture()[i] >> 8);
        return p;
    }();
    return v;
}

// One set of arguments, passed unchanged to gfx_ConvolveBitmap by both engine loops; squareKernel
// uses it to get the same kernel for ImageMagick.
struct Filter {
    char kind;
    double radius, sigma;
};
// Blur as BlurBrush(id, 5) asks, the others as their brush commands do with radius 0 (sigma 1).
constexpr Filter kBlur{'b', 5, 5.0 / 3}, kSharpen{'s', 0, 1.0}, kEdge{'g', 0, 0.0}, kEmboss{'e', 0, 1.0};

void items(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void ours(benchmark::State &state, Filter f)
{
    std::vector<uint32_t> px(kN);
    // The bitmap is laid over px, so writing px sets its pixels. It has to be freed before px goes
    // away.
    EngineBitmap *bm = gfx_AllocPixelBitmap(kW, kH, PIXBM_WRAP, px.data());
    for (auto _ : state) {
        // Without this copy each pass would filter the previous pass's output. It moves 8,294,400
        // bytes inside the timed loop.
        std::memcpy(px.data(), picture().data(), kN * 4);
        // A nonzero result marks the benchmark as failed, so no misleading time is reported.
        if (gfx_ConvolveBitmap(f.kind, bm, nullptr, kW, kH, nullptr, f.radius, f.sigma) != 0)
            state.SkipWithError("convolution failed");
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    gfx_FreePixelBitmap(bm);
    items(state);
}

void oursPlane(benchmark::State &state, Filter f)
{
    // The plane goes in as an alpha bitmap, so gfx_ConvolveBitmap gets it as its third argument
    // and null for the pixels.
    EngineBitmap *bm = gfx_AllocAlpha(kW, kH, 0, nullptr, 0);
    uint8_t *p;
    int32_t row;
    for (auto _ : state) {
        uintptr_t t = gfx_LockBitmap(bm, &p, &row, 1);
        // The bitmap's rows are `row` bytes apart, which need not equal kW, so the plane is copied
        // row by row. The pointer is used only between lock and unlock, and the filter runs after
        // the unlock.
        for (int32_t y = 0; y < kH; y++)
            std::memcpy(p + size_t(y) * row, plane().data() + size_t(y) * kW, kW);
        gfx_UnlockBitmap(t);
        if (gfx_ConvolveBitmap(f.kind, nullptr, bm, kW, kH, nullptr, f.radius, f.sigma) != 0)
            state.SkipWithError("convolution failed");
        benchmark::ClobberMemory();
    }
    gfx_FreeAlpha(bm);
    items(state);
}

// ---------------------------------------------------------------------------------------------
// ImageMagick

struct Magick {
    Magick()
    {
        // MagickFalse keeps ImageMagick from installing its own signal handlers in the benchmark
        // process.
        MagickCoreGenesis(nullptr, MagickFalse);
        // Limits ImageMagick to one thread, so its times compare with a single-threaded run.
        SetMagickResourceLimit(ThreadResource, 1);
    }
};

Image *magickImage(bool gray, ExceptionInfo *e)
{
    // A function-local static starts the library once, before the first image is made, however
    // many benchmarks call this.
    static Magick started;
    // "I" reads one grey byte per pixel. "BGRA" is the byte order of the 0xAARRGGBB words in
    // memory on a little-endian host.
    return gray ? ConstituteImage(kW, kH, "I", CharPixel, plane().data(), e)
                : ConstituteImage(kW, kH, "BGRA", CharPixel, picture().data(), e);
}

// Runs one filter per iteration on an unchanged input. Each call returns a new image that is
// destroyed inside the loop, so the time includes allocating and freeing the result.
template <class Run>
void magick(benchmark::State &state, bool gray, Run run)
{
    ExceptionInfo *e = AcquireExceptionInfo();
    Image *img = magickImage(gray, e);
    for (auto _ : state) {
        Image *out = run(img, e);
        // A failed filter returns null, which leaves nothing to destroy.
        if (!out)
            state.SkipWithError("ImageMagick failed");
        else
            DestroyImage(out);
    }
    DestroyImage(img);
    DestroyExceptionInfo(e);
    items(state);
}

// Our kernel of a square kind for ConvolveImageChannel.
std::vector<double> squareKernel(Filter f, int32_t *width)
{
    // Radius 0 forces sigma to 1.0. That matters for edge, whose Filter holds sigma 0; emboss
    // already has 1.0.
    double *k = gfx_MakeConvolutionKernel(f.kind, f.radius, f.radius == 0 ? 1.0 : f.sigma, width);
    // The kernel has width x width weights, 49 at width 7. They are copied so that the caller need
    // not free engine memory; the original is released on the next line.
    std::vector<double> v(k, k + size_t(*width) * *width);
    os_Free(k);
    return v;
}

void BM_Blur_Pixels(benchmark::State &s) { ours(s, kBlur); }
void BM_Blur_Pixels_ImageMagick(benchmark::State &s)
{
    // Radius 5 gives a width of 2 * 5 + 1 = 11, as for the engine's blur.
    magick(s, false, [](Image *i, ExceptionInfo *e) { return GaussianBlurImage(i, 5, 5.0 / 3, e); });
}
void BM_Sharpen_Pixels(benchmark::State &s) { ours(s, kSharpen); }
void BM_Sharpen_Pixels_ImageMagick(benchmark::State &s)
{
    // With radius 0 ImageMagick chooses the kernel width from sigma.
    magick(s, false, [](Image *i, ExceptionInfo *e) { return SharpenImage(i, 0, 1.0, e); });
}
void BM_Edge_Pixels(benchmark::State &s) { ours(s, kEdge); }
void BM_Edge_Pixels_ImageMagick(benchmark::State &s)
{
    // Radius 3: the same 7 x 7 kernel as ours at radius 0 (IM's own radius 0 means 3 x 3).
    magick(s, false, [](Image *i, ExceptionInfo *e) { return EdgeImage(i, 3, e); });
}
void BM_Emboss_Pixels(benchmark::State &s) { ours(s, kEmboss); }
void BM_Emboss_Pixels_ImageMagick(benchmark::State &s)
{
    magick(s, false, [](Image *i, ExceptionInfo *e) { return EmbossImage(i, 0, 1.0, e); });
}

void BM_Blur_Plane(benchmark::State &s) { oursPlane(s, kBlur); }
void BM_Blur_Plane_ImageMagick(benchmark::State &s)
{
    // GrayChannel limits the work to the one channel the plane has.
    magick(s, true, [](Image *i, ExceptionInfo *e) { return GaussianBlurImageChannel(i, GrayChannel, 5, 5.0 / 3, e); });
}
void BM_Sharpen_Plane(benchmark::State &s) { oursPlane(s, kSharpen); }
void BM_Sharpen_Plane_ImageMagick(benchmark::State &s)
{
    magick(s, true, [](Image *i, ExceptionInfo *e) { return SharpenImageChannel(i, GrayChannel, 0, 1.0, e); });
}
void BM_Edge_Plane(benchmark::State &s) { oursPlane(s, kEdge); }
void BM_Edge_Plane_ImageMagick(benchmark::State &s)
{
    int32_t w;
    // The kernel is made before the timed loop, so only the convolution is measured. This call
    // also sets w, and both outlive the lambda that refers to them.
    std::vector<double> k = squareKernel(kEdge, &w);
    magick(s, true, [&](Image *i, ExceptionInfo *e) { return ConvolveImageChannel(i, GrayChannel, w, k.data(), e); });
}
void BM_Emboss_Plane(benchmark::State &s) { oursPlane(s, kEmboss); }
void BM_Emboss_Plane_ImageMagick(benchmark::State &s)
{
    int32_t w;
    std::vector<double> k = squareKernel(kEmboss, &w);
    magick(s, true, [&](Image *i, ExceptionInfo *e) { return ConvolveImageChannel(i, GrayChannel, w, k.data(), e); });
}

// Each engine filter is registered just before its ImageMagick counterpart, so the report lists
// them in pairs.
BENCHMARK(BM_Blur_Pixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_Pixels_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen_Pixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen_Pixels_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edge_Pixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edge_Pixels_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss_Pixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss_Pixels_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_Plane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_Plane_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen_Plane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen_Plane_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edge_Plane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edge_Plane_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss_Plane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss_Plane_ImageMagick)->Unit(benchmark::kMillisecond);

#if defined(MV_HAVE_OPENCV)
// OpenCV's Gaussian blur of the same width and sigma, edges replicated, on one thread.
void openCv(benchmark::State &state, bool gray)
{
    // This setting is global to OpenCV and stays in force after the benchmark ends.
    cv::setNumThreads(1);
    // The Mat borrows the shared picture or plane. The casts only satisfy its constructor, as the
    // blur writes to dst and reads src.
    cv::Mat src = gray ? cv::Mat(kH, kW, CV_8UC1, const_cast<uint8_t *>(plane().data()))
                       : cv::Mat(kH, kW, CV_8UC4, const_cast<uint32_t *>(picture().data()));
    // Allocated by the first blur and reused afterwards, since size and type stay the same.
    cv::Mat dst;
    for (auto _ : state) {
        // The border mode is given because OpenCV's default reflects the edge rather than
        // repeating it.
        cv::GaussianBlur(src, dst, cv::Size(11, 11), 5.0 / 3, 5.0 / 3, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    items(state);
}
void BM_Blur_Pixels_OpenCV(benchmark::State &s) { openCv(s, false); }
void BM_Blur_Plane_OpenCV(benchmark::State &s) { openCv(s, true); }
BENCHMARK(BM_Blur_Pixels_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_Plane_OpenCV)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
