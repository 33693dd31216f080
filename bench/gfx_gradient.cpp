// Gradient fills of a Full HD rectangle beside pixman's gradients of the same geometry and stops,
// composited SRC into a8r8g8b8: LINEAR (a general angle, and top to bottom, where every row is
// one colour), RADIAL and CONICAL (centred on a row, and not), each with two and with eight
// colour stops.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <vector>

#include "gfx/gfx.h"

namespace {

// Times filling the whole rectangle with one gradient per iteration, through gfx_RenderGradient in
// one family of benchmarks and through a pixman composite in the other. Both sides start from the
// Gradient that make builds, and pixmanGradient turns it into a pixman source image before the
// timed loop, so building the image stays out of the measurement. The captures come in pairs with
// the same case name and arguments, and both sides count pixels as items, so their rates compare
// directly.
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kN = size_t(kW) * kH;

// A centre row on a whole or half pixel lets CONICAL mirror the rows around it (0.55 of 1080 is
// row 594); 0.5501 gives no row a mirror.
Gradient make(uint32_t style, int32_t angle, bool eight, double centerY)
{
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.style = style;
    g.angle = angle;
    g.startColor = 0xFF8000;
    g.endColor = 0x0040C0;
    g.centerX = 0.4;
    g.centerY = centerY;
    // Both stop lists ascend from 0.0 to 1.0, so the stops span the whole ramp. The eight
    // positions are unevenly spaced: the narrowest gap is 0.05 (0.25 to 0.3) and the widest is
    // 0.25 (0.3 to 0.55).
    if (!eight) {
        g.stopCount = 2;
        g.stops[0] = {g.startColor, 0.0};
        g.stops[1] = {g.endColor, 1.0};
    } else {
        const uint32_t colors[8] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0x808080, 0x102030};
        const double positions[8] = {0.0, 0.1, 0.25, 0.3, 0.55, 0.7, 0.9, 1.0};
        g.stopCount = 8;
        for (int i = 0; i < 8; i++)
            g.stops[i] = {colors[i], positions[i]};
    }
    return g;
}

void items(benchmark::State &state)
{
    // One iteration is 2,073,600 pixels, so the product is taken in 64 bits: a signed 32-bit count
    // would overflow from iteration 1036 on.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kN));
}

void ours(benchmark::State &state, uint32_t style, int32_t angle, bool eight, double centerY = 0.55)
{
    const Gradient g = make(style, angle, eight, centerY);
    std::vector<uint32_t> px(kN);
    // The job holds raw pointers to px and g, so both must outlive the loop and px must not be
    // resized.
    GradientJob job{reinterpret_cast<uint8_t *>(px.data()), 4, PIXFMT_NATIVE, 0, 0, kW, kH, kW, &g};
    for (auto _ : state) {
        gfx_RenderGradient(&job);
        // Publishing the buffer address and then clobbering memory makes the compiler treat the
        // pixels as read, so it cannot drop the stores as dead.
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    items(state);
}

pixman_image_t *pixmanGradient(const Gradient &g)
{
    RampStop rs[GFX_MAXGRADIENTSTOPS];
    // The stops come from gfx_BuildRampStops rather than from g.stops. They are copied unscaled,
    // so positions must already be 16.16 fixed point and channels 16 bits wide, as pixman expects;
    // 0xFFFF makes each stop opaque.
    const int32_t n = gfx_BuildRampStops(&g, rs);
    std::vector<pixman_gradient_stop_t> st;
    for (int32_t i = 0; i < n; i++)
        st.push_back({rs[i].position, {rs[i].red, rs[i].green, rs[i].blue, 0xFFFF}});
    // pixman coordinates are 16.16 fixed point: centerX 0.4 gives 0.4 * 1920 = 768 pixels, stored
    // as 768 * 65536 = 50331648.
    pixman_point_fixed_t centre = {pixman_fixed_t(kW * g.centerX * 65536.0), pixman_fixed_t(kH * g.centerY * 65536.0)};
    pixman_image_t *img = nullptr;
    switch (g.style) {
    case LINEAR: {
        pixman_point_fixed_t p1, p2;
        gfx_LinearGradientLine(kW, kH, g.angle, &p1.x, &p1.y, &p2.x, &p2.y);
        img = pixman_image_create_linear_gradient(&p1, &p2, st.data(), int(st.size()));
        // Without PAD pixman leaves everything beyond the two end points transparent; with it
        // those pixels take the nearest end colour.
        pixman_image_set_repeat(img, PIXMAN_REPEAT_PAD);
        break;
    }
    case RADIAL: {
        // The radius is the diagonal times (largest centre offset + 0.5). Here that is about
        // 2202.9 * (0.1 + 0.5) = 1321.7 pixels, which is more than the 1296.1 from the centre
        // (768, 594) to the farthest corner.
        const double reach = std::sqrt(double(kW) * kW + double(kH) * kH) *
                             (std::fmax(std::fabs(0.5 - g.centerX), std::fabs(0.5 - g.centerY)) + 0.5);
        img = pixman_image_create_radial_gradient(&centre, &centre, 0, pixman_fixed_t(65536.0 * reach), st.data(),
                                                  int(st.size()));
        pixman_image_set_repeat(img, PIXMAN_REPEAT_PAD);
        break;
    }
    default:
        img = pixman_image_create_conical_gradient(&centre, pixman_int_to_fixed(g.angle), st.data(), int(st.size()));
        pixman_image_set_repeat(img, PIXMAN_REPEAT_REFLECT);
        break;
    }
    // The caller owns the image and must unref it. The local stop vector may go away here because
    // pixman copies the stops into the image.
    return img;
}

void theirs(benchmark::State &state, uint32_t style, int32_t angle, bool eight, double centerY = 0.55)
{
    const Gradient g = make(style, angle, eight, centerY);
    std::vector<uint32_t> px(kN);
    pixman_image_t *src = pixmanGradient(g);
    // The image wraps px without owning it, so px has to live until the unref below. The stride is
    // in bytes: 1920 * 4 = 7680.
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, px.data(), kW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    pixman_image_unref(src);
    items(state);
}

}  // namespace

BENCHMARK_CAPTURE(ours, linear30_2stops, LINEAR, 30, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, linear30_2stops, LINEAR, 30, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, linear30_8stops, LINEAR, 30, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, linear30_8stops, LINEAR, 30, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, linear0_2stops, LINEAR, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, linear0_2stops, LINEAR, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, radial_2stops, RADIAL, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, radial_2stops, RADIAL, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, radial_8stops, RADIAL, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, radial_8stops, RADIAL, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, conical_2stops, CONICAL, 30, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, conical_2stops, CONICAL, 30, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, conical_8stops, CONICAL, 30, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, conical_8stops, CONICAL, 30, true)->Unit(benchmark::kMillisecond);
// The last argument replaces the default 0.55, which moves the centre from row 594 to 594.108.
BENCHMARK_CAPTURE(ours, conical_2stops_nomirror, CONICAL, 30, false, 0.5501)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, conical_2stops_nomirror, CONICAL, 30, false, 0.5501)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, conical_8stops_nomirror, CONICAL, 30, true, 0.5501)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(theirs, conical_8stops_nomirror, CONICAL, 30, true, 0.5501)->Unit(benchmark::kMillisecond);
