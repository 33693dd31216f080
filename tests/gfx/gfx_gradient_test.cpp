// The gradient renderer and its ramp: exact values of small fills, the fixed angles, stops and
// padding, reflection, the border rule of RADIAL, the targets that are left alone, every 32-bit
// format and bitmaps through the pixel access.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "support/test_support.h"
#include "test_adapter.h"

using namespace gfxtest;

namespace {

Gradient gradient(uint32_t style, uint32_t start, uint32_t end, int32_t angle = 0)
{
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.style = style;
    g.startColor = start;
    g.endColor = end;
    g.angle = angle;
    return g;
}

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

std::vector<uint32_t> render(const Gradient &g, int32_t w, int32_t h, int32_t format = PIXFMT_NATIVE)
{
    std::vector<uint32_t> px(size_t(w) * h, kUntouched);
    GradientJob job{reinterpret_cast<uint8_t *>(px.data()), 4, format, 0, 0, w, h, w, &g};
    gfx_RenderGradient(&job);
    return px;
}

uint32_t grey(uint32_t v)
{
    return v << 16 | v << 8 | v;
}

// The black-to-white value of a 16.16 position inside the ramp: weight t = position >> 8.
uint32_t greyAt(int32_t position)
{
    return grey((255u * uint32_t(position >> 8)) >> 8);
}

uint32_t channelDistance(uint32_t a, uint32_t b)
{
    uint32_t worst = 0;
    for (int s = 0; s <= 16; s += 8) {
        const int32_t d = std::abs(int32_t((a >> s) & 0xFF) - int32_t((b >> s) & 0xFF));
        worst = std::max<uint32_t>(worst, uint32_t(d));
    }
    return worst;
}

}  // namespace

TEST(Gradient, LinearAtNinetyOverOneRowGivesTheTruncatedGreyRamp)
{
    const std::vector<uint32_t> px = render(gradient(LINEAR, 0x000000, 0xFFFFFF, 90), 256, 1);
    for (uint32_t i = 0; i < 256; i++)
        ASSERT_EQ(px[i], grey((255 * i) >> 8)) << i;
    EXPECT_EQ(px[0], 0x000000u);
    EXPECT_EQ(px[255], 0xFEFEFEu);
}

TEST(Gradient, FixedAnglesRunBetweenTheRectanglesSides)
{
    // 8 x 4: a column's centre is at (i + 0.5) / 8 of the width, a row's at (j + 0.5) / 4.
    constexpr int32_t w = 8, h = 4;
    struct Case {
        int32_t angle;
        int32_t (*position)(int32_t i, int32_t j);
    };
    const Case cases[] = {
        {0, [](int32_t, int32_t j) { return (2 * j + 1) * 65536 / 8; }},
        {90, [](int32_t i, int32_t) { return (2 * i + 1) * 65536 / 16; }},
        {180, [](int32_t, int32_t j) { return (2 * (h - 1 - j) + 1) * 65536 / 8; }},
        {270, [](int32_t i, int32_t) { return (2 * (w - 1 - i) + 1) * 65536 / 16; }},
        // Angles are reduced to 0..359 first.
        {360, [](int32_t, int32_t j) { return (2 * j + 1) * 65536 / 8; }},
        {-90, [](int32_t i, int32_t) { return (2 * (w - 1 - i) + 1) * 65536 / 16; }},
        {450, [](int32_t i, int32_t) { return (2 * i + 1) * 65536 / 16; }},
        {-540, [](int32_t, int32_t j) { return (2 * (h - 1 - j) + 1) * 65536 / 8; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        const std::vector<uint32_t> px = render(gradient(LINEAR, 0x000000, 0xFFFFFF, c.angle), w, h);
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++)
                ASSERT_EQ(px[j * w + i], greyAt(c.position(i, j))) << i << "," << j;
    }
}

TEST(Gradient, GeneralAnglesSpanTheRectangleAlongTheirDirection)
{
    // The direction is (sin a, cos a) with y down; one of the two points is a corner and the
    // corners all project into 0..1, the first at 0 and the farthest at 1.
    const int32_t sizes[][2] = {{97, 61}, {10, 300}, {256, 256}};
    for (const auto &sz : sizes) {
        for (int32_t a = 1; a < 360; a += 7) {
            if (a % 90 == 0)
                continue;
            SCOPED_TRACE(std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " angle " + std::to_string(a));
            int32_t sx, sy, ex, ey;
            gfx_LinearGradientLine(sz[0], sz[1], a, &sx, &sy, &ex, &ey);
            const double w = sz[0], h = sz[1];
            const double Sx = sx / 65536.0, Sy = sy / 65536.0, Dx = (ex - sx) / 65536.0, Dy = (ey - sy) / 65536.0;
            const double len = std::hypot(Dx, Dy);
            ASSERT_GT(len, 0);
            EXPECT_NEAR(Dx / len, std::sin(a * M_PI / 180), 1e-4);
            EXPECT_NEAR(Dy / len, std::cos(a * M_PI / 180), 1e-4);
            const double Ex = ex / 65536.0, Ey = ey / 65536.0;
            const bool startCorner = (Sx == 0 || Sx == w) && (Sy == 0 || Sy == h);
            const bool endCorner = (Ex == 0 || Ex == w) && (Ey == 0 || Ey == h);
            EXPECT_TRUE(startCorner || endCorner) << Sx << "," << Sy << " " << Ex << "," << Ey;
            double lo = 1e9, hi = -1e9;
            for (double cx : {0.0, w})
                for (double cy : {0.0, h}) {
                    const double p = ((cx - Sx) * Dx + (cy - Sy) * Dy) / (len * len);
                    lo = std::min(lo, p);
                    hi = std::max(hi, p);
                }
            EXPECT_NEAR(lo, 0.0, 1e-4);
            EXPECT_NEAR(hi, 1.0, 1e-4);
        }
    }
}

TEST(Gradient, StopsInterpolateBetweenNeighboursAndPadBeyondTheEnds)
{
    Gradient g = gradient(LINEAR, 0x123456, 0x654321, 90);
    g.stopCount = 3;
    g.stops[0] = {0xFF0000, 0.0};
    g.stops[1] = {0x00FF00, 0.25};
    g.stops[2] = {0x0000FF, 1.0};
    const std::vector<uint32_t> px = render(g, 256, 1);
    // Pixel i sits at 256 i + 128; the first segment is 16384 long (slope 1024), the second
    // 49152 (slope 341).
    for (int32_t i = 0; i < 256; i++) {
        const int32_t p = 256 * i + 128;
        uint32_t want;
        if (p < 16384) {
            const uint32_t t = uint32_t((int64_t(p) * 1024) >> 16);
            want = (((256 - t) * 0xFF0000u) >> 8 & 0xFF0000u) | ((t * 0xFFu) & 0xFF00u);
        } else {
            const uint32_t t = uint32_t((int64_t(p - 16384) * 341) >> 16);
            want = ((256 - t) * 0xFFu & 0xFF00u) | ((t * 0xFFu) >> 8);
        }
        ASSERT_EQ(px[i], want) << i;
    }
    // Stops inside the ramp: the first colour before, the last after, none of the start and end.
    g.stopCount = 2;
    g.stops[0] = {0xFF0000, 0.25};
    g.stops[1] = {0x0000FF, 0.75};
    const std::vector<uint32_t> pad = render(g, 256, 1);
    for (int32_t i = 0; i < 64; i++)
        ASSERT_EQ(pad[i], 0xFF0000u) << i;
    for (int32_t i = 192; i < 256; i++)
        ASSERT_EQ(pad[i], 0x0000FFu) << i;
    EXPECT_EQ(pad[128], 0x7E0080u);  // 32896 is 129 / 256 of the way
}

TEST(Gradient, RampPadsToTheEndsOfThe32BitRange)
{
    RampStop st[2] = {{0, 0xFFFF, 0xFFFF, 0xFFFF}, {65536, 0xFFFF, 0, 0xFFFF}};
    GradientRamp r;
    gfx_InitGradientRamp(&r, st, 2, GRADIENT_PAD);
    EXPECT_EQ(gfx_GradientRampColor(&r, INT32_MIN), 0xFFFFFFu);
    EXPECT_EQ(gfx_GradientRampColor(&r, -1), 0xFFFFFFu);
    EXPECT_EQ(gfx_GradientRampColor(&r, 65536), 0xFF00FFu);
    EXPECT_EQ(gfx_GradientRampColor(&r, INT32_MAX), 0xFF00FFu);
    // Both red and blue at full weight: the blend's top reaches 0xFF00FF00 and must not wrap.
    EXPECT_EQ(gfx_GradientRampColor(&r, 0), 0xFFFFFFu);
    EXPECT_EQ(gfx_GradientRampColor(&r, 32768), 0xFF7FFFu);
    EXPECT_EQ(gfx_GradientRampColor(&r, INT32_MIN + 1), 0xFFFFFFu);
}

TEST(Gradient, CachedSegmentsGiveWhatAFreshLookupGives)
{
    RampStop st[5] = {{0, 0, 0, 0},
                      {9000, 0xFFFF, 0, 0},
                      {30000, 0, 0xFFFF, 0},
                      {30001, 0, 0, 0xFFFF},
                      {65536, 0x8080, 0x8080, 0x8080}};
    for (int32_t spread : {int32_t(GRADIENT_PAD), int32_t(GRADIENT_REFLECT)}) {
        GradientRamp kept;
        gfx_InitGradientRamp(&kept, st, 5, spread);
        // Forwards, backwards and across periods.
        std::vector<int32_t> order;
        for (int32_t p = -140000; p < 140000; p += 997)
            order.push_back(p);
        for (int32_t p = 140000; p > -140000; p -= 1409)
            order.push_back(p);
        for (int32_t p : order) {
            GradientRamp fresh;
            gfx_InitGradientRamp(&fresh, st, 5, spread);
            ASSERT_EQ(gfx_GradientRampColor(&kept, p), gfx_GradientRampColor(&fresh, p)) << spread << " at " << p;
        }
    }
}

TEST(Gradient, ReflectMirrorsEveryOtherPeriod)
{
    RampStop st[3] = {{0, 0, 0, 0}, {16384, 0xFFFF, 0, 0}, {65536, 0, 0, 0xFFFF}};
    // A mirrored period weighs from the later stop and both weights are truncated, so its
    // colours may lie up to two levels apart from the unmirrored position's.
    struct Case {
        int32_t position, sameAs;
        bool mirrored;
    };
    const Case cases[] = {
        {0x10000 + 0x3000, 0x10000 - 0x3000, true}, {0x18000, 0x8000, true},  {0x20000 + 0x1234, 0x1234, false},
        {-0x4000, 0x4000, true},                    {-0x12000, 0xE000, false}, {0x7FFF0000, 0x10000, true},
        {0x7FFE0000, 0, false},                     {INT32_MIN, 0, false},     {INT32_MAX, 1, true},
        {0x40000 + 0x4001, 0x4001, false},          {0x30000 + 0x4000, 0xC000, true},
    };
    for (const Case &c : cases) {
        GradientRamp a, b;
        gfx_InitGradientRamp(&a, st, 3, GRADIENT_REFLECT);
        gfx_InitGradientRamp(&b, st, 3, GRADIENT_REFLECT);
        const uint32_t got = gfx_GradientRampColor(&a, c.position), want = gfx_GradientRampColor(&b, c.sameAs);
        if (c.mirrored)
            EXPECT_LE(channelDistance(got, want), 2u) << c.position;
        else
            EXPECT_EQ(got, want) << c.position;
    }
    // A mirrored period starts where the one before it ended and runs back down the ramp.
    GradientRamp r;
    gfx_InitGradientRamp(&r, st, 3, GRADIENT_REFLECT);
    EXPECT_LE(channelDistance(gfx_GradientRampColor(&r, 0xFFFF), gfx_GradientRampColor(&r, 0x10001)), 1u);
    EXPECT_EQ(gfx_GradientRampColor(&r, 0x10000), 0x0000FFu);
    EXPECT_LE(channelDistance(gfx_GradientRampColor(&r, 0x20000 - 0x4000), 0xFF0000u), 1u);
    EXPECT_EQ(gfx_GradientRampColor(&r, 0x20000), 0x000000u);
}

TEST(Gradient, UnsortedStopsStayInsideTheList)
{
    Gradient g = gradient(LINEAR, 0, 0, 90);
    g.stopCount = 4;
    g.stops[0] = {0xFF0000, 0.6};
    g.stops[1] = {0x00FF00, 0.1};
    g.stops[2] = {0x0000FF, 0.9};
    g.stops[3] = {0xFFFFFF, 0.3};
    const std::vector<uint32_t> px = render(g, 200, 3);
    // Below the first stop's position the first colour pads; at or above the last stop's the
    // last colour.
    EXPECT_EQ(px[0], 0xFF0000u);
    EXPECT_EQ(px[199], 0xFFFFFFu);
    for (uint32_t p : px)
        EXPECT_EQ(p >> 24, 0u);
}

TEST(Gradient, RadialBorderOfOneUsesAHundredthOfTheReach)
{
    // 200 x 200 around (100, 100): the reach is 100 sqrt 2 x 0.01 = 1.41 pixels.
    Gradient g = gradient(RADIAL, 0x000000, 0xFFFFFF);
    g.border = 1.0;
    const std::vector<uint32_t> px = render(g, 200, 200);
    int32_t notEnd = 0;
    for (int32_t j = 0; j < 200; j++)
        for (int32_t i = 0; i < 200; i++)
            if (px[j * 200 + i] != 0xFFFFFFu) {
                notEnd++;
                // The four pixels around the centre are 0.71 pixels away: halfway.
                EXPECT_TRUE((i == 99 || i == 100) && (j == 99 || j == 100)) << i << "," << j;
                EXPECT_LE(channelDistance(px[j * 200 + i], 0x7F7F7F), 1u);
            }
    EXPECT_EQ(notEnd, 4);
    // Border 0.5 paints the outer half of the reach in the last colour.
    g.border = 0.5;
    const std::vector<uint32_t> half = render(g, 200, 200);
    EXPECT_EQ(half[100 * 200 + 100 + 72], 0xFFFFFFu);  // 72.5 > 70.7 pixels out
    EXPECT_NE(half[100 * 200 + 100 + 69], 0xFFFFFFu);
}

TEST(Gradient, TinyReachOrHugeDistancesSaturate)
{
    // A reach of a fraction of a 16.16 unit: every distance is far beyond it.
    Gradient g = gradient(RADIAL, 0x000000, 0x00FF00);
    g.border = 0.9999999999;
    const std::vector<uint32_t> px = render(g, 40, 30);
    for (uint32_t p : px)
        EXPECT_EQ(p, 0x00FF00u);
    // A border above 1 (stored gradients may hold one) turns the reach negative: the first colour.
    g.border = 1.5;
    for (uint32_t p : render(g, 40, 30))
        EXPECT_EQ(p, 0x000000u);
}

TEST(Gradient, ConicalWithoutStopsClosesAroundTheCircle)
{
    // Angle 0 starts to the right of the centre; the start colour lies at the balance of the
    // turn, counter-clockwise on the screen.
    constexpr int32_t n = 101;
    Gradient g = gradient(CONICAL, 0xFFFFFF, 0x000000);
    g.balance = 0.5;
    std::vector<uint32_t> px = render(g, n, n);
    auto at = [&](int32_t i, int32_t j) { return px[j * n + i]; };
    // (50.5, 50.5) is the centre: pixel 50 is on it.
    EXPECT_LE(channelDistance(at(100, 50), 0x000000), 2u);  // just below the start direction
    EXPECT_LE(channelDistance(at(100, 49), 0x000000), 2u);  // just above it
    EXPECT_LE(channelDistance(at(0, 50), 0xFFFFFF), 2u);    // the opposite side
    EXPECT_LE(channelDistance(at(50, 0), 0x808080), 2u);    // a quarter turn on the screen upwards
    g.balance = 0.25;
    px = render(g, n, n);
    EXPECT_LE(channelDistance(at(50, 0), 0xFFFFFF), 2u);
    // Turning the start by 90 degrees moves everything a quarter turn: the start now points up.
    g.angle = 90;
    px = render(g, n, n);
    EXPECT_LE(channelDistance(at(50, 0), 0x000000), 2u);
    EXPECT_LE(channelDistance(at(0, 50), 0xFFFFFF), 2u);
    // The seam: both sides of the start direction are the end colour's neighbours.
    g.angle = 0;
    g.balance = 0.5;
    px = render(g, n, n);
    for (int32_t i = 60; i < n; i++)
        EXPECT_LE(channelDistance(at(i, 49), at(i, 51)), 3u) << i;
}

TEST(Gradient, TargetsAndStylesThatAreNotDrawn)
{
    // Other styles, 0 and 1 included (those are argument forms only).
    for (uint32_t style : {0u, 1u, 5u, 255u, 0xFFFFFFFFu}) {
        for (uint32_t p : render(gradient(style, 0xFF0000, 0x00FF00), 9, 4))
            ASSERT_EQ(p, kUntouched) << style;
    }
    // A target of 3 (or 2) bytes per pixel.
    for (int32_t bpp : {1, 2, 3}) {
        std::vector<uint8_t> bytes(9 * 4 * 3, 0x5A);
        const Gradient g = gradient(LINEAR, 0xFF0000, 0x00FF00);
        GradientJob job{bytes.data(), bpp, bpp == 3 ? PIXFMT_RGB24 : PIXFMT_RGB16, 0, 0, 9, 4, 9, &g};
        gfx_RenderGradient(&job);
        for (uint8_t b : bytes)
            ASSERT_EQ(b, 0x5A) << bpp;
    }
}

TEST(Gradient, OnlyTheRectangleIsWritten)
{
    constexpr int32_t stride = 20, rows = 9;
    std::vector<uint32_t> px(stride * rows, kUntouched);
    const Gradient g = gradient(LINEAR, 0x000000, 0xFFFFFF, 90);
    GradientJob job{reinterpret_cast<uint8_t *>(px.data()), 4, PIXFMT_NATIVE, 3, 2, 10, 5, stride, &g};
    gfx_RenderGradient(&job);
    const std::vector<uint32_t> alone = render(g, 10, 5);
    for (int32_t j = 0; j < rows; j++)
        for (int32_t i = 0; i < stride; i++) {
            const bool inside = i >= 3 && i < 13 && j >= 2 && j < 7;
            ASSERT_EQ(px[j * stride + i], inside ? alone[(j - 2) * 10 + i - 3] : kUntouched) << i << "," << j;
        }
}

TEST(Gradient, EveryThirtyTwoBitFormatGetsTheSameColours)
{
    for (uint32_t style : {uint32_t(LINEAR), uint32_t(RADIAL), uint32_t(CONICAL)}) {
        Gradient g = gradient(style, 0x10C0F0, 0xF02010, 30);
        const std::vector<uint32_t> native = render(g, 33, 17);
        for (int32_t f = PIXFMT_ARGB32; f <= PIXFMT_ABGR32; f++) {
            SCOPED_TRACE(std::to_string(style) + " format " + std::to_string(f));
            const std::vector<uint32_t> px = render(g, 33, 17, f);
            for (size_t i = 0; i < px.size(); i++) {
                ASSERT_EQ(gfx_Pixel32ToArgb(f, px[i]), native[i]) << i;
                ASSERT_EQ(px[i], gfx_ArgbToPixel32(f, native[i])) << i;
            }
        }
    }
}

TEST(Gradient, AgreesWithImageMagicksVerticalGradient)
{
    int status = -1;
    mvtest::run("convert -version >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    // ImageMagick spreads black to white over the rows' indices, the engine over their centres:
    // within two levels on 256 rows.
    const std::string raw = mvtest::run("convert -size 256x256 gradient:black-white -depth 8 gray:-");
    ASSERT_EQ(raw.size(), 256u * 256u);
    const std::vector<uint32_t> px = render(gradient(LINEAR, 0x000000, 0xFFFFFF, 0), 256, 256);
    for (size_t i = 0; i < px.size(); i++)
        ASSERT_LE(channelDistance(px[i], grey(uint8_t(raw[i]))), 2u) << i;
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

TEST_F(AdapterTest, DrawGradientFillsTheBitmapThroughItsAccess)
{
    const Gradient g = gradient(RADIAL, 0xFF0000, 0x0000FF);
    const std::vector<uint32_t> alone = render(g, 12, 7);
    for (int32_t f = PIXFMT_ARGB32; f <= PIXFMT_ABGR32; f++) {
        SCOPED_TRACE(f);
        FakeAdapter a;
        a.format = f;
        a.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *bm = gfx_AllocPixelBitmap(16, 10, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        gfx_DrawGradient(bm, 2, 1, 12, 7, &g);
        EXPECT_EQ(a.openLocks, 0);
        EXPECT_EQ(a.lockReadOnly.back(), 0u);
        for (int32_t j = 1; j < 8; j++)
            for (int32_t i = 2; i < 14; i++)
                ASSERT_EQ(gfx_ReadPixel(bm, i, j, 0), alone[(j - 1) * 12 + i - 2]) << i << "," << j;
        EXPECT_EQ(a.of(bm)->pixels[0], 0x5C);
        gfx_FreePixelBitmap(bm);
    }
    adapter.install(DISPADAPTER_OWNSBITMAPS);
}

TEST_F(AdapterTest, DrawGradientLeavesUnopenableAndShallowBitmapsAlone)
{
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *bm = gfx_AllocPixelBitmap(8, 8, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    const Gradient g = gradient(LINEAR, 0xFF0000, 0x0000FF);
    adapter.refuseLock = 1;
    gfx_DrawGradient(bm, 0, 0, 8, 8, &g);
    adapter.refuseLock = 0;
    for (uint8_t b : adapter.of(bm)->pixels)
        ASSERT_EQ(b, 0x5C);
    gfx_FreePixelBitmap(bm);

    adapter.format = PIXFMT_RGB24;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    bm = gfx_AllocPixelBitmap(8, 8, 0, nullptr);
    gfx_DrawGradient(bm, 0, 0, 8, 8, &g);
    for (uint8_t b : adapter.of(bm)->pixels)
        ASSERT_EQ(b, 0x5C);
    EXPECT_EQ(adapter.openLocks, 0);
    gfx_FreePixelBitmap(bm);
}

TEST(GradientBitmap, RectanglesReachingOutsideAreCutToTheBitmap)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(16, 8, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    const Gradient g = gradient(LINEAR, 0x000000, 0xFFFFFF, 30);
    struct Rect {
        int32_t x, y, w, h;
    };
    const Rect rects[] = {{-5, -3, 30, 20}, {10, 4, 40, 40}, {-100, 2, 104, 3}, {20, 0, 5, 5}, {0, -9, 4, 9}};
    for (const Rect &r : rects) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        for (int32_t j = 0; j < 8; j++)
            for (int32_t i = 0; i < 16; i++)
                gfx_WritePixel(bm, i, j, 0x123456, 0);
        gfx_DrawGradient(bm, r.x, r.y, r.w, r.h, &g);
        const std::vector<uint32_t> whole = render(g, r.w, r.h);
        for (int32_t j = 0; j < 8; j++)
            for (int32_t i = 0; i < 16; i++) {
                const int32_t u = i - r.x, v = j - r.y;
                const bool inside = u >= 0 && u < r.w && v >= 0 && v < r.h;
                // Positions of a cut row start afresh at the first pixel drawn: one level at most.
                if (inside)
                    ASSERT_LE(channelDistance(gfx_ReadPixel(bm, i, j, 0), whole[v * r.w + u]), 1u) << i << "," << j;
                else
                    ASSERT_EQ(gfx_ReadPixel(bm, i, j, 0), 0x123456u) << i << "," << j;
            }
    }
    gfx_FreePixelBitmap(bm);
}

TEST(GradientBitmap, ConicalRowsAreTheSameWhateverPartIsDrawn)
{
    // Centred, each row above the centre has a mirror row below; a cut rectangle leaves some of
    // them without theirs. Row by row the colours must not depend on that.
    Gradient g = gradient(CONICAL, 0xFFFFFF, 0x203040, 20);
    g.stopCount = 3;
    g.stops[0] = {0xFF0000, 0.0};
    g.stops[1] = {0x00FF00, 0.4};
    g.stops[2] = {0x0000FF, 1.0};
    for (double cy : {0.5, 0.25, 0.3}) {
        SCOPED_TRACE(cy);
        g.centerY = cy;
        const std::vector<uint32_t> whole = render(g, 30, 40);
        EngineBitmap *bm = gfx_AllocPixelBitmap(30, 25, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        gfx_DrawGradient(bm, 0, -15, 30, 40, &g);
        for (int32_t j = 0; j < 25; j++)
            for (int32_t i = 0; i < 30; i++)
                ASSERT_EQ(gfx_ReadPixel(bm, i, j, 0), whole[(j + 15) * 30 + i]) << i << "," << j;
        gfx_FreePixelBitmap(bm);
    }
}
