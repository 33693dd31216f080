// The built-in vector engine filling and stroking a circle of radius 200 and a 1000-segment
// polygon, anti-aliased into 8-bit coverage, beside cairo doing the same into an A8 surface.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "draw/path.h"
#include "draw/vec_engine.h"
#include "plugins/plug_api.h"

namespace {

// Times vec_DrawPath against cairo on two shapes, filled and stroked, in a 420 x 420 coverage
// image. Each shape is built once as a Geometry: the engine reads its byte stream, while cairo
// takes the polygon's points or, for the circle, curves made in cairoRun. Both sides use line
// width 8, round joins and round caps, and both clear the image inside the timed loop, so that
// cost counts for each.
constexpr int kSize = 420;

struct Geometry {
    std::vector<uint8_t> stream;
    std::vector<double> polygon;  // x, y pairs; empty for the circle
};

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    // Grow first and call data() afterwards, since resizing may move the bytes.
    b.resize(b.size() + 4);
    plug_PathPutU32(b.data() + b.size() - 4, v);
}
void putD(std::vector<uint8_t> &b, double v)
{
    b.resize(b.size() + 8);
    plug_PathPutDouble(b.data() + b.size() - 8, v);
}
// Appends one 24-byte element: two 32-bit words, then two doubles.
void point(std::vector<uint8_t> &b, uint32_t kind, double x, double y)
{
    put32(b, kind);
    put32(b, 0);
    putD(b, x);
    putD(b, y);
}

Geometry circle()
{
    Geometry g;
    point(g.stream, PATHEL_MOVETO, 410, 210);
    // Unlike a point, the arc has no zero word after its kind: six doubles and one more word
    // follow, 56 bytes in all.
    put32(g.stream, PATHEL_ARC);
    for (double v : {210.0, 210.0, 200.0, 200.0, 0.0, 360.0})
        putD(g.stream, v);
    put32(g.stream, 1);
    put32(g.stream, PATHEL_CLOSEPATH);
    // The draw request is given no stream length, so this end mark has to come last.
    put32(g.stream, PATHEL_END);
    return g;
}

// A star-like polygon of 1000 segments whose radius wobbles.
Geometry polygon()
{
    Geometry g;
    for (int i = 0; i < 1000; i++) {
        // The radius swings between 100 and 200 in 37 waves, so points stay within 10 and 410;
        // half the line width adds 4, which still fits in 420.
        const double a = 2 * M_PI * i / 1000, r = 150 + 50 * std::sin(a * 37);
        g.polygon.push_back(210 + r * std::cos(a));
        g.polygon.push_back(210 + r * std::sin(a));
        // The stream repeats the numbers kept for cairo. After the first point come 999 lines, and
        // closing the path adds the 1000th segment.
        point(g.stream, i ? PATHEL_LINETO : PATHEL_MOVETO, g.polygon[2 * i], g.polygon[2 * i + 1]);
    }
    put32(g.stream, PATHEL_CLOSEPATH);
    put32(g.stream, PATHEL_END);
    return g;
}

void engineRun(benchmark::State &state, const Geometry &g, bool fill)
{
    static const double identity[4] = {1, 0, 0, 1};
    VectorDrawStyle style{};
    style.join = JOINROUND;
    style.cap = CAPROUND;
    style.antiAlias = 1;
    style.miterLimit = 10;
    std::vector<uint8_t> buffer(size_t(kSize) * kSize);
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size());
        PathDrawRequest r{};
        r.stream = g.stream.data();
        r.style = &style;
        r.fillOnly = fill ? 1 : 0;
        r.lineWidth = 8;
        r.target = buffer.data();
        r.bytesPerRow = kSize;
        r.width = kSize;
        r.height = kSize;
        r.transform = identity;
        benchmark::DoNotOptimize(vec_DrawPath(&r));
        benchmark::ClobberMemory();
    }
}

void cairoRun(benchmark::State &state, const Geometry &g, bool fill)
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_set_line_width(cr, 8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (auto _ : state) {
        // Cairo chooses the row length, hence its stride here. After a direct write to the pixels
        // cairo has to be told with mark_dirty, and the flush ending each pass completes its
        // drawing before the next clear.
        std::memset(cairo_image_surface_get_data(surface), 0,
                    size_t(cairo_image_surface_get_stride(surface)) * kSize);
        cairo_surface_mark_dirty(surface);
        if (g.polygon.empty()) {
            // The same two curves the engine draws for a full circle.
            const double h = 4.0 / 3.0 * std::tan(M_PI / 4), r = 200, c = 210;
            cairo_move_to(cr, c + r, c);
            // Each curve is a half circle: h is 4/3, so the control points lie 266.7 from the
            // centre line and the curve reaches 3/4 of that, the radius 200.
            cairo_curve_to(cr, c + r, c + h * r, c - r, c + h * r, c - r, c);
            cairo_curve_to(cr, c - r, c - h * r, c + r, c - h * r, c + r, c);
            cairo_close_path(cr);
        } else {
            for (size_t i = 0; i < g.polygon.size(); i += 2)
                (i ? cairo_line_to : cairo_move_to)(cr, g.polygon[i], g.polygon[i + 1]);
            cairo_close_path(cr);
        }
        // Either call also empties cairo's current path, so the next pass starts a new one.
        if (fill)
            cairo_fill(cr);
        else
            cairo_stroke(cr);
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

const Geometry kCircle = circle();
const Geometry kPolygon = polygon();

void BM_VecFillCircle(benchmark::State &s) { engineRun(s, kCircle, true); }
void BM_CairoFillCircle(benchmark::State &s) { cairoRun(s, kCircle, true); }
void BM_VecFillPolygon(benchmark::State &s) { engineRun(s, kPolygon, true); }
void BM_CairoFillPolygon(benchmark::State &s) { cairoRun(s, kPolygon, true); }
void BM_VecStrokeCircle(benchmark::State &s) { engineRun(s, kCircle, false); }
void BM_CairoStrokeCircle(benchmark::State &s) { cairoRun(s, kCircle, false); }
void BM_VecStrokePolygon(benchmark::State &s) { engineRun(s, kPolygon, false); }
void BM_CairoStrokePolygon(benchmark::State &s) { cairoRun(s, kPolygon, false); }

}  // namespace

BENCHMARK(BM_VecFillCircle);
BENCHMARK(BM_CairoFillCircle);
BENCHMARK(BM_VecFillPolygon);
BENCHMARK(BM_CairoFillPolygon);
BENCHMARK(BM_VecStrokeCircle);
BENCHMARK(BM_CairoStrokeCircle);
BENCHMARK(BM_VecStrokePolygon);
BENCHMARK(BM_CairoStrokePolygon);
