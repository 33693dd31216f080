// The Line engine on a selected brush: clipping, arrowhead geometry against the formula, thick
// lines and arrowheads against python3-opencv, thickness limits, the caller's style left alone,
// short and empty arrowed lines, and the adapter's Line entry for hardware bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "draw/draw_line.h"
#include "shape_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using shapetest::OnBrush;

struct LineOnBrush : OnBrush {
    int32_t line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t thickness,
                 int32_t arrowhead)
    {
        return draw_DrawLineShape(L, nullptr, &style, std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2, color,
                                  thickness, arrowhead, PALETTEMODE_REMAP, &transform, nullptr, 0);
    }

    // Pixels that differ from the oracle's picture of coverage in black over white.
    int32_t mismatches(const std::vector<uint8_t> &cov)
    {
        EXPECT_EQ(cov.size(), size_t(W * H));
        if (cov.size() != size_t(W * H))
            return -1;
        int32_t bad = 0;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) {
                const uint32_t want = cov[size_t(y * W + x)] ? 0u : kWhite;
                if (at(x, y) != want && bad++ < 5)
                    ADD_FAILURE() << x << "," << y << " got " << std::hex << at(x, y) << " want " << want;
            }
        return bad;
    }

    int32_t changedPixels()
    {
        int32_t n = 0;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++)
                n += at(x, y) != kWhite;
        return n;
    }
};

std::string fillJob(const std::vector<double> &pixels, int32_t w, int32_t h)
{
    std::string j = "fill " + std::to_string(w) + " " + std::to_string(h);
    for (double v : pixels)
        j += " " + std::to_string(int64_t(v * 65536.0));
    return j;
}

// The formula's triangle: base corner at theta + a / 2, the tip, the corner at theta - a / 2.
std::vector<double> expectedHead(double sx, double sy, double tx, double ty, double w, double a)
{
    const double theta = std::atan2(ty - sy, tx - sx), l = 3 * w / std::sin(a / 2);
    return {std::trunc(tx - l * std::cos(theta + a / 2)), std::trunc(ty - l * std::sin(theta + a / 2)), tx, ty,
            std::trunc(tx - l * std::cos(theta - a / 2)), std::trunc(ty - l * std::sin(theta - a / 2))};
}

}  // namespace

TEST(LineClip, ClipsAlongTheFirstCoordinate)
{
    struct Case {
        const char *what;
        int32_t a1, b1, a2, b2;
        int32_t kept;
        int32_t ra1, rb1, ra2, rb2;
    };
    const Case cases[] = {
        {"inside", 10, 10, 50, 30, 1, 10, 10, 50, 30},
        {"crossing the low end", -10, 0, 30, 40, 1, 0, 10, 30, 40},
        {"crossing the high end", 50, 0, 150, 100, 1, 50, 0, 99, 49},
        {"crossing both", -100, 0, 200, 300, 1, 0, 100, 99, 199},
        {"outside below", -20, 5, -1, 9, 0, 0, 0, 0, 0},
        {"outside above", 100, 5, 130, 9, 0, 0, 0, 0, 0},
        {"along the other axis", 40, -50, 40, 500, 1, 40, -50, 40, 500},
        {"along this axis", -30, 7, 300, 7, 1, 0, 7, 99, 7},
        {"interpolation truncates", -1, 0, 2, 1, 1, 0, 0, 2, 1},
    };
    for (const Case &c : cases) {
        int32_t a1 = c.a1, b1 = c.b1, a2 = c.a2, b2 = c.b2;
        ASSERT_EQ(draw_ClipLineToSpan(&a1, &b1, &a2, &b2, 0, 99), c.kept) << c.what;
        if (!c.kept)
            continue;
        EXPECT_EQ(a1, c.ra1) << c.what;
        EXPECT_EQ(b1, c.rb1) << c.what;
        EXPECT_EQ(a2, c.ra2) << c.what;
        EXPECT_EQ(b2, c.rb2) << c.what;
    }
}

TEST(LineArrowhead, CornersLieThreeWidthsOverTheHalfAngleSineBack)
{
    struct Case {
        double width, angle, distance;
    };
    const Case cases[] = {{4, 0.6, 12 / std::sin(0.3)}, {1, 0.5, 3 / std::sin(0.25)}};
    for (const Case &c : cases) {
        double v[8] = {};
        draw_ArrowheadTriangle(10, 100, 170, 100, 1, v, c.width, c.angle);
        EXPECT_EQ(v[4], 170);
        EXPECT_EQ(v[5], 100);
        for (int32_t k : {2, 6}) {
            const double d = std::hypot(v[k] - 170, v[k + 1] - 100);
            EXPECT_NEAR(d, c.distance, 1.5) << c.width;
        }
        // The base is six widths wide and lies across the line.
        EXPECT_NEAR(std::fabs(v[3] - v[7]), 6 * c.width, 1.0) << c.width;
        EXPECT_LT(v[3], v[7]) << "the first corner turns by +a/2";
        EXPECT_EQ(v[0], 0) << "only index 1..3 written";
    }
    // 12 / sin 0.3: about 40.6 pixels.
    EXPECT_NEAR(12 / std::sin(0.3), 40.6, 0.05);
}

TEST_F(LineOnBrush, ArrowheadModeAboveTwoIsWrongUsage)
{
    EXPECT_EQ(line(10, 10, 50, 50, 0, 1, 3), ERR_WRONGUSAGE);
    EXPECT_EQ(changedPixels(), 0);
}

// python3-opencv's cv2.line in the frame the engine draws a thick line in: an image of the end
// points' box grown by the thickness, the line moved in by half of it; placed on a white picture.
std::vector<int32_t> openCvThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                                     uint32_t smooth, int32_t w, int32_t h)
{
    const int32_t half = thickness / 2;
    const int32_t left = std::min(x1, x2) - half, top = std::min(y1, y2) - half;
    const int32_t bw = std::abs(x2 - x1) + 1 + thickness, bh = std::abs(y2 - y1) + 1 + thickness;
    char job[160];
    std::snprintf(job, sizeof job, "line %d %d %d %u %d %d %d %d", bw, bh, thickness, smooth, x1 - left, y1 - top,
                  x2 - left, y2 - top);
    const auto cov = covtest::oracle({job});
    std::vector<int32_t> out;
    if (cov.size() != 1 || cov[0].size() != size_t(bw * bh))
        return out;
    out.assign(size_t(w * h), 0);
    for (int32_t y = 0; y < bh; y++)
        for (int32_t x = 0; x < bw; x++)
            if (left + x >= 0 && left + x < w && top + y >= 0 && top + y < h) {
                const uint8_t c = cov[0][size_t(y * bw + x)];
                out[size_t((top + y) * w + left + x)] = smooth ? c : (c ? 255 : 0);
            }
    return out;
}

TEST_F(LineOnBrush, ThickLinesEqualOpenCV)
{
    struct Case {
        int32_t x1, y1, x2, y2, thickness, asked;
        uint32_t smooth;
    };
    const Case cases[] = {
        {20, 30, 170, 120, 5, 5, 0}, {150, 20, 40, 140, 12, 12, 0}, {20, 30, 170, 120, 6, 6, 1},
        {100, 10, 100, 150, 3, 3, 1},
        // Thickness is clamped to 1..64.
        {30, 80, 170, 80, 64, 100, 0}, {30, 80, 170, 80, 1, 0, 0}, {30, 80, 170, 80, 1, -5, 0},
    };
    for (const Case &c : cases) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        style.formStyle = c.smooth ? ANTIALIAS : NORMAL;
        ASSERT_EQ(line(c.x1, c.y1, c.x2, c.y2, 0, c.asked, 0), 0);
        const std::vector<int32_t> want =
            c.thickness == 1 ? std::vector<int32_t>() : openCvThickLine(c.x1, c.y1, c.x2, c.y2, c.thickness, c.smooth, W, H);
        if (c.thickness == 1) {
            // One pixel: as many pixels as the longer side, nothing beside the line.
            int32_t x1, y1, x2, y2;
            ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
            EXPECT_EQ(y1, c.y1) << c.asked;
            EXPECT_EQ(y2, c.y1) << c.asked;
            EXPECT_EQ(changedPixels(), c.x2 - c.x1 + 1) << c.asked;
            continue;
        }
        ASSERT_EQ(want.size(), size_t(W * H));
        int32_t bad = 0;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) {
                // Black over white: the darkness is the coverage.
                const int32_t got = 255 - int32_t((at(x, y) >> 8) & 0xFF);
                const int32_t expected = want[size_t(y * W + x)];
                if (std::abs(got - expected) > (c.smooth ? 1 : 0) && bad++ < 5)
                    ADD_FAILURE() << c.asked << " at " << x << "," << y << " got " << got << " want " << expected;
            }
        EXPECT_EQ(bad, 0) << c.asked << (c.smooth ? " smooth" : "");
    }
}

// A 4-pixel line with one head: one polygon of the head and a body twice the line's width, as
// cv2.fillPoly fills the vertices the formula gives.
TEST_F(LineOnBrush, ThickArrowIsOneFilledPolygon)
{
    style.fillStyle = FILLNONE;
    const ShapeStyle before = style;
    ASSERT_EQ(line(20, 80, 180, 80, 0, 4, ARROWHEAD_SINGLE), 0);
    EXPECT_EQ(style.fillStyle, before.fillStyle) << "the caller's fill style is left alone";

    const std::vector<double> head = expectedHead(20, 80, 180, 80, 4, 0.6);
    EXPECT_NEAR(head[5] - head[1], 24, 1.0) << "the base is 24 pixels";
    const double baseX = head[0];  // a vertical base: the body ends on it
    const std::vector<double> polygon = {20, 76, baseX, 76, head[0], head[1], head[2], head[3],
                                         head[4], head[5], baseX, 84, 20, 84, 20, 76};
    const auto cov = covtest::oracle({fillJob(polygon, W, H)});
    ASSERT_EQ(cov.size(), 1u);
    EXPECT_EQ(mismatches(cov[0]), 0);
    // The body is eight pixels across.
    int32_t rows = 0;
    for (int32_t y = 60; y < 100; y++)
        rows += at(60, y) == 0;
    EXPECT_EQ(rows, 9) << "rows 76..84 of the filled body";
}

// A one-pixel line with two heads: the line and two filled triangles.
TEST_F(LineOnBrush, ThinDoubleArrowHasTwoFilledTriangles)
{
    ASSERT_EQ(line(30, 70, 170, 90, 0, 1, ARROWHEAD_DOUBLE), 0);
    const std::vector<double> end = expectedHead(30, 70, 170, 90, 1, 0.5);
    const std::vector<double> start = expectedHead(170, 90, 30, 70, 1, 0.5);
    for (const auto *h : {&end, &start})
        for (int32_t k : {0, 4})
            EXPECT_NEAR(std::hypot((*h)[k] - (*h)[2], (*h)[k + 1] - (*h)[3]), 3 / std::sin(0.25), 1.5);
    std::vector<double> e = end, s = start;
    e.insert(e.end(), {end[0], end[1]});
    s.insert(s.end(), {start[0], start[1]});
    const auto cov = covtest::oracle({fillJob(e, W, H), fillJob(s, W, H),
                                      "line " + std::to_string(W) + " " + std::to_string(H) + " 1 0 30 70 170 90"});
    ASSERT_EQ(cov.size(), 3u);
    std::vector<uint8_t> all(size_t(W * H));
    for (size_t i = 0; i < all.size(); i++)
        all[i] = cov[0][i] | cov[1][i];
    // The heads are filled exactly as cv2.fillPoly fills them.
    int32_t bad = 0;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++)
            if (all[size_t(y * W + x)] && at(x, y) != 0 && bad++ < 5)
                ADD_FAILURE() << "head pixel " << x << "," << y << " not drawn";
    EXPECT_EQ(bad, 0);
    // Everything drawn is head or line (within a pixel of the line's centre).
    int32_t stray = 0;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            bool onLine = false;
            for (int32_t dy = -1; dy <= 1; dy++)
                for (int32_t dx = -1; dx <= 1; dx++)
                    if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H)
                        onLine = onLine || cov[2][size_t((y + dy) * W + x + dx)] != 0;
            if (at(x, y) != kWhite && !all[size_t(y * W + x)] && !onLine && stray++ < 5)
                ADD_FAILURE() << "stray pixel " << x << "," << y;
        }
    EXPECT_EQ(stray, 0);
}

TEST_F(LineOnBrush, ClippedLinesKeepWhatLiesInside)
{
    ASSERT_EQ(line(0, 0, -5, -5, 0, 1, 0), 0);
    EXPECT_EQ(changedPixels(), 1);
    EXPECT_EQ(at(0, 0), 0u);
    gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
    ASSERT_EQ(line(-50, 10, -3, 90, 0, 1, 0), 0);
    EXPECT_EQ(changedPixels(), 0);
}

// Arrowed lines of zero length, or shorter than their heads, draw the heads and nothing near the
// origin.
TEST_F(LineOnBrush, ShortArrowedLinesDrawTheirHeads)
{
    struct Case {
        int32_t x1, y1, x2, y2, thickness, mode;
    };
    const Case cases[] = {{120, 80, 120, 80, 4, 1}, {120, 80, 130, 80, 4, 1}, {120, 80, 130, 80, 4, 2},
                          {120, 80, 120, 80, 4, 2}, {120, 80, 120, 80, 1, 2}};
    for (const Case &c : cases) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        ASSERT_EQ(line(c.x1, c.y1, c.x2, c.y2, 0, c.thickness, c.mode), 0);
        EXPECT_GT(changedPixels(), 20) << c.x2 << " " << c.mode;
        int32_t x1, y1, x2, y2;
        ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
        EXPECT_GT(x1, 40) << "no wedge from the origin";
        EXPECT_GT(y1, 20) << "no wedge from the origin";
    }
}

// Without layers a transform turns the line around its anchor inside its box; the thickness is
// scaled by the matrix's first element.
TEST_F(LineOnBrush, ATransformTurnsTheLineInsideItsBox)
{
    // A quarter turn (x' = -y, y' = x) about the centre of the box of (40, 80)-(120, 80).
    transform.m0 = 0;
    transform.m1 = 1;
    transform.m2 = -1;
    transform.m3 = 0;
    transform.anchorX = transform.anchorY = 0.5;
    ASSERT_EQ(line(40, 80, 120, 80, 0, 1, 0), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, 80);
    EXPECT_EQ(x2, 80);
    EXPECT_EQ(y1, 40);
    EXPECT_EQ(y2, 120);
}

// A transparent colour blends; a double-buffered display gets the line's box as dirty.
TEST_F(LineOnBrush, TransparentLinesBlendAndMarkTheirBox)
{
    display->doubleBuffering = 1;
    display->dirty.entries = static_cast<DirtyRect *>(os_Alloc(DISP_MAXDIRTYRECTS * sizeof(DirtyRect), 1));
    ASSERT_NE(display->dirty.entries, nullptr);
    display->dirty.capacity = DISP_MAXDIRTYRECTS;
    ASSERT_EQ(line(10, 20, 60, 20, 0x80000000u, 1, 0), 0);
    // old + ((new - old) x strength >> 8) with strength 127 of 255 - 128.
    const uint32_t c = at(30, 20);
    EXPECT_EQ(c & 0xFF, uint32_t(255 + ((0 - 255) * 127 >> 8)));
    EXPECT_EQ(c >> 16, c & 0xFF) << "grey";
    ASSERT_EQ(display->dirty.count, 1);
    const DirtyRect &r = display->dirty.entries[0];
    EXPECT_EQ(r.x1, 10);
    EXPECT_EQ(r.y1, 20);
    EXPECT_EQ(r.x2, 60);
    EXPECT_EQ(r.y2, 20);
}
