// Filling shapes: a 100-vertex polygon through the coverage renderer into a 500 x 500 pixel
// bitmap, beside cairo filling the same polygon into an ARGB32 surface and bare cv::fillPoly
// into a coverage image (the floor); a 1920 x 1080 box through the rectangle fill beside std::fill
// of the native words.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "draw/draw_coverage.h"
#include "draw/draw_rect.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"

namespace {

// Times five fills, three of one shared polygon and two of a Full HD box. polygonPixels gives the
// vertices in pixels, and the benchmarks whose library wants fixed point scale them before the
// timed loop. Buffers are made once and reused, so an iteration draws over what the previous one
// left; only BM_BareFillPoly clears its image first.
constexpr int32_t Side = 500, Vertices = 100;

// A star-like polygon with a radius wobbling between 150 and 240 pixels around the centre.
std::vector<double> polygonPixels()
{
    std::vector<double> v;
    for (int32_t i = 0; i < Vertices; i++) {
        const double a = 2 * M_PI * i / Vertices;
        // Odd vertices lie at radius 240 and even ones between 120 and 180, which makes the
        // spikes. All coordinates stay between 10 and 491, inside the 500-pixel side. Vertex 0 has
        // a = 0 and r = 150 and lands at (400.37, 250.61).
        const double r = (i & 1) ? 240.0 : 150.0 + 30.0 * std::sin(a * 3);
        v.push_back(250.0 + r * std::cos(a) + 0.37);
        v.push_back(250.0 + r * std::sin(a) + 0.61);
    }
    return v;
}

void BM_CoverageFillPolygon(benchmark::State &state)
{
    std::vector<double> v = polygonPixels();
    // The renderer gets its vertices in 1/65536 pixel, still as doubles: 400.37 becomes
    // 26238648.32.
    for (double &d : v)
        d *= 65536.0;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(Side, Side, 0, nullptr);
    CoverageTarget t{};
    t.pixels = pixels;
    CoverageShape s{};
    s.width = Side;
    s.height = Side;
    s.vertices = v.data();
    // Counts vertices, not doubles: v holds 200 numbers, x and y in turn, and must outlive the
    // loop because the shape points into it.
    s.count = Vertices;
    s.filled = 1;
    s.antiAlias = 1;
    s.color = 0x3060C0;
    for (auto _ : state)
        benchmark::DoNotOptimize(draw_RenderCoverage(&t, &s));
    gfx_FreePixelBitmap(pixels);
}
BENCHMARK(BM_CoverageFillPolygon);

void BM_CairoFillPolygon(benchmark::State &state)
{
    const std::vector<double> v = polygonPixels();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Side, Side);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    for (auto _ : state) {
        // cairo_fill clears the path, so every iteration has to build it again and that cost is
        // part of the time.
        cairo_move_to(cr, v[0], v[1]);
        for (int32_t i = 1; i < Vertices; i++)
            cairo_line_to(cr, v[2 * i], v[2 * i + 1]);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFillPolygon);

void BM_BareFillPoly(benchmark::State &state)
{
    const std::vector<double> v = polygonPixels();
    std::vector<cv::Point> pts;
    for (int32_t i = 0; i < Vertices; i++)
        pts.emplace_back(int(v[2 * i] * 65536.0), int(v[2 * i + 1] * 65536.0));
    cv::Mat coverage(Side, Side, CV_8UC1);
    for (auto _ : state) {
        coverage.setTo(0);
        const cv::Point *p = pts.data();
        const int n = Vertices;
        // The shift of 16 says that the integer points carry 16 fractional bits, matching the
        // factor 65536 above.
        cv::fillPoly(coverage, &p, &n, 1, cv::Scalar(255), cv::LINE_8, 16);
        benchmark::DoNotOptimize(coverage.data);
    }
}
BENCHMARK(BM_BareFillPoly);

constexpr int32_t BoxW = 1920, BoxH = 1080;

void BM_RectFillBox(benchmark::State &state)
{
    EngineBitmap *pixels = gfx_AllocPixelBitmap(BoxW, BoxH, 0, nullptr);
    BoxPlanes planes{pixels, nullptr, nullptr};
    for (auto _ : state)
        benchmark::DoNotOptimize(draw_FillOrFrameRect(&planes, 0, 0, BoxW, BoxH, 0x3060C0, 0, 0));
    gfx_FreePixelBitmap(pixels);
}
BENCHMARK(BM_RectFillBox);

void BM_StdFillBox(benchmark::State &state)
{
    std::vector<uint32_t> words(static_cast<size_t>(BoxW) * BoxH);
    // Packed before the loop, so only the writing of 2,073,600 words is timed.
    const uint32_t packed = gfx_PackColor(0xFF3060C0u, PIXFMT_NATIVE, 0);
    for (auto _ : state) {
        std::fill(words.begin(), words.end(), packed);
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_StdFillBox);

}  // namespace
