// Gradients against pixman's: the same geometry and stops, composited SRC, agree within two levels
// per channel. pixman interpolates in floating point and rounds; the engine takes an 8-bit weight
// and truncates the blend (black to white over 256 pixels gives (255 x i) >> 8, where pixman
// gives 255 x (i + 0.5) / 256 rounded), which is up to two levels below pixman's value.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace {

// Draws each gradient once with gfx_RenderGradient and once with pixman, then compares the two
// pixel buffers channel by channel. A test fills a Gradient, turns its ramp into pixman stops and
// builds a pixman source with the same geometry. theirs() composites and releases that source,
// ours() renders the record, and expectClose() judges the pair. Balance and colours reach pixman
// only through the ramp, so the record must be complete before pixmanStops() is called.
struct Size {
    int32_t w, h;
};
// The odd, unequal sides put the middle on half pixels (97 x 0.5 = 48.5) and make the diagonal
// oblique; the square one has its middle on a pixel edge.
const Size kSizes[] = {{97, 61}, {256, 256}};

std::vector<pixman_gradient_stop_t> pixmanStops(const Gradient &g)
{
    // Ramp stops carry their positions and 16-bit channels in pixman's own units, so they are
    // copied without conversion. The alpha is full, so the colours are not dimmed by
    // premultiplication.
    RampStop rs[GFX_MAXGRADIENTSTOPS];
    const int32_t n = gfx_BuildRampStops(&g, rs);
    std::vector<pixman_gradient_stop_t> out;
    for (int32_t i = 0; i < n; i++)
        out.push_back({rs[i].position, {rs[i].red, rs[i].green, rs[i].blue, 0xFFFF}});
    return out;
}

std::vector<uint32_t> ours(const Gradient &g, int32_t w, int32_t h)
{
    // The fill pattern makes a pixel that the renderer skipped stand out against pixman's result.
    std::vector<uint32_t> px(size_t(w) * h, 0xA5A5A5A5u);
    GradientJob job{reinterpret_cast<uint8_t *>(px.data()), 4, PIXFMT_NATIVE, 0, 0, w, h, w, &g};
    gfx_RenderGradient(&job);
    return px;
}

// Takes over the caller's reference to src and releases it, so an image serves one comparison and
// must not be used afterwards. The repeat mode decides the colour beyond the ends of the ramp.
std::vector<uint32_t> theirs(pixman_image_t *src, pixman_repeat_t repeat, int32_t w, int32_t h)
{
    std::vector<uint32_t> px(size_t(w) * h, 0);
    pixman_image_set_repeat(src, repeat);
    // The destination draws straight into the vector, which has to outlive it. The stride is in
    // bytes, hence w * 4.
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, px.data(), w * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_unref(dst);
    pixman_image_unref(src);
    return px;
}

// The largest channel difference, with the first pixel that differs by more than two.
void expectClose(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int32_t w)
{
    int32_t worst = 0;
    std::string where;
    for (size_t i = 0; i < a.size(); i++) {
        // Visits blue, green and red. The top byte is left out, as only the colours are compared.
        for (int shift = 0; shift <= 16; shift += 8) {
            const int32_t d = std::abs(int32_t((a[i] >> shift) & 0xFF) - int32_t((b[i] >> shift) & 0xFF));
            // The text follows each new maximum, so the message shows the first pixel that has the
            // largest difference.
            if (d > worst) {
                worst = d;
                if (d > 2) {
                    char t[96];
                    std::snprintf(t, sizeof t, "(%d, %d): %06X against %06X", int(i % w), int(i / w),
                                  a[i] & 0xFFFFFF, b[i] & 0xFFFFFF);
                    where = t;
                }
            }
        }
    }
    EXPECT_LE(worst, 2) << where;
}

// With no stops in the list, the ramp comes from the two colours, which callers may replace. The
// style is set after the defaults so that they cannot overwrite it.
Gradient blackWhite(uint32_t style)
{
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.style = style;
    g.startColor = 0x000000;
    g.endColor = 0xFFFFFF;
    return g;
}

// Eight stops of varied colours and uneven spacing.
void eightStops(Gradient *g)
{
    const uint32_t colors[8] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0x808080, 0x102030};
    // The gaps run from 0.05 to 0.25, so both steep and slow blends are compared.
    const double positions[8] = {0.0, 0.1, 0.25, 0.3, 0.55, 0.7, 0.9, 1.0};
    g->stopCount = 8;
    for (int i = 0; i < 8; i++)
        g->stops[i] = {colors[i], positions[i]};
}

}  // namespace

TEST(GradientPixman, LinearEqualsPixmanFromStartToEnd)
{
    for (Size s : kSizes) {
        for (int32_t angle : {0, 30, 90, 135, 200, 300}) {
            for (bool many : {false, true}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " angle " + std::to_string(angle) +
                             (many ? " eight stops" : ""));
                Gradient g = blackWhite(LINEAR);
                g.angle = angle;
                if (many)
                    eightStops(&g);
                pixman_point_fixed_t p1, p2;
                // The end points come from the library in 16.16 and go to pixman as they are. The
                // test therefore covers how pixels are projected onto that line and blended, not
                // where the line lies. PAD below holds the end colours beyond it.
                gfx_LinearGradientLine(s.w, s.h, angle, &p1.x, &p1.y, &p2.x, &p2.y);
                std::vector<pixman_gradient_stop_t> st = pixmanStops(g);
                pixman_image_t *src = pixman_image_create_linear_gradient(&p1, &p2, st.data(), int(st.size()));
                expectClose(ours(g, s.w, s.h), theirs(src, PIXMAN_REPEAT_PAD, s.w, s.h), s.w);
            }
        }
    }
}

TEST(GradientPixman, RadialEqualsPixmanFromTheCentreOut)
{
    struct Case {
        double cx, cy, border;
    };
    const Case cases[] = {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.5}, {0.2, 0.7, 0.0}, {0.9, 0.1, 0.5}};
    for (Size s : kSizes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " centre " + std::to_string(c.cx) + "," +
                         std::to_string(c.cy) + " border " + std::to_string(c.border));
            Gradient g = blackWhite(RADIAL);
            g.startColor = 0xFF8000;
            g.endColor = 0x0040C0;
            g.centerX = c.cx;
            g.centerY = c.cy;
            g.border = c.border;
            pixman_point_fixed_t centre = {pixman_fixed_t(s.w * c.cx * 65536.0), pixman_fixed_t(s.h * c.cy * 65536.0)};
            // The radius is the diagonal times the larger centre offset plus one half, shortened
            // by the border. For 256 x 256 the diagonal is about 362: a middle centre gives 181,
            // just reaching the corners, and a border of 0.5 halves that to 90.5. For the centre
            // (0.2, 0.7) the larger offset is 0.3, so the factor is 0.8 and the radius about
            // 289.6.
            const double reach = std::sqrt(double(s.w) * s.w + double(s.h) * s.h) *
                                 (std::fmax(std::fabs(0.5 - c.cx), std::fabs(0.5 - c.cy)) + 0.5) * (1.0 - c.border);
            std::vector<pixman_gradient_stop_t> st = pixmanStops(g);
            // Both circles share the centre and the inner one has radius 0, so the ramp depends on
            // distance alone.
            pixman_image_t *src = pixman_image_create_radial_gradient(&centre, &centre, 0, pixman_fixed_t(65536.0 * reach),
                                                                      st.data(), int(st.size()));
            expectClose(ours(g, s.w, s.h), theirs(src, PIXMAN_REPEAT_PAD, s.w, s.h), s.w);
        }
    }
}

TEST(GradientPixman, ConicalEqualsPixmanWithTheSameStartAndTurn)
{
    struct Case {
        int32_t angle;
        double cx, cy, balance;
        bool many;
    };
    // -30 and 400 lie outside a single turn and must act like 330 and 40 degrees. The balances 0.3
    // and 0.8 move the middle of the ramp off centre, one in each direction.
    const Case cases[] = {{0, 0.5, 0.5, 0.5, false}, {45, 0.5, 0.5, 0.3, false}, {270, 0.25, 0.6, 0.8, false},
                          {-30, 0.5, 0.5, 0.5, true}, {400, 0.7, 0.3, 0.5, true}};
    for (Size s : kSizes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " angle " + std::to_string(c.angle));
            Gradient g = blackWhite(CONICAL);
            g.startColor = 0xFFFFFF;
            g.endColor = 0x200010;
            g.angle = c.angle;
            g.centerX = c.cx;
            g.centerY = c.cy;
            g.balance = c.balance;
            if (c.many)
                eightStops(&g);
            pixman_point_fixed_t centre = {pixman_fixed_t(s.w * c.cx * 65536.0), pixman_fixed_t(s.h * c.cy * 65536.0)};
            std::vector<pixman_gradient_stop_t> st = pixmanStops(g);
            // pixman measures the angle the same way round (y down) from the same start, in degrees.
            pixman_image_t *src =
                pixman_image_create_conical_gradient(&centre, pixman_int_to_fixed(c.angle), st.data(), int(st.size()));
            expectClose(ours(g, s.w, s.h), theirs(src, PIXMAN_REPEAT_REFLECT, s.w, s.h), s.w);
        }
    }
}
