// The coverage renderer against python3-opencv drawing the same points (tests/draw/coverage_oracle.py):
// coverage images of filled polygons, closed outlines and thick lines, the thickness limit, the
// composite of a colour through the coverage, one-pixel lines, clipping, planes and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "draw/coverage_fixture.h"
#include "draw/draw_coverage.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_raster.h"
#include "gfx/pixel/gfx_pixel.h"

namespace {

struct Poly {
    const char *name;
    std::vector<double> pixels;  // x, y pairs in pixels (fractions kept)
};

// Scales pixels to 16.16 units but keeps them as doubles: 1.5 becomes 98304, and 3.3 becomes
// 216268.8 with its fraction still there. The renderer is given these doubles, while the oracle
// gets them cut to integers by pointText.
std::vector<double> fixed(const std::vector<double> &pixels)
{
    std::vector<double> v;
    for (double p : pixels)
        v.push_back(p * 65536.0);
    return v;
}

// The int32 points the oracle gets: the 16.16 doubles truncated.
std::string pointText(const std::vector<double> &v)
{
    // A space goes before each number, so the text can be appended straight to a job that ends in
    // a number. 216268.8 is written as 216268.
    std::string s;
    for (double d : v)
        s += " " + std::to_string(static_cast<int32_t>(d));
    return s;
}

// The tests below pick entries by index, [0] for the convex shape and [1] for the concave one, so
// a new polygon belongs at the end of the list.
const std::vector<Poly> &polygons()
{
    static const std::vector<Poly> p = {
        {"convex", {3.3, 2.7, 40.9, 5.1, 44.2, 30.6, 20.5, 41.8, 2.1, 28.4}},
        {"concave", {2.0, 2.0, 45.5, 3.25, 24.75, 20.5, 44.0, 42.0, 3.5, 40.125, 14.6, 21.1}},
        {"self_touching", {2.0, 2.0, 24.0, 22.0, 44.0, 2.0, 44.0, 42.0, 24.0, 22.0, 2.0, 42.0}},
    };
    return p;
}

// The size shared by the renderer's planes and the oracle's jobs. The coordinates in polygons()
// stay below 46 across and 43 down, so the bare shapes fit and only wide outlines run over the
// edge.
constexpr int32_t W = 48, H = 46;

// Renders into a raw W x H alpha plane (padded rows) and returns its unpadded bytes.
std::vector<uint8_t> renderAlpha(const CoverageShape &shape, int32_t *rc = nullptr)
{
    // Rounds the row up to a multiple of four bytes. 48 is one already, so the stride equals W
    // here, but the copy below goes row by row and would also hold for a wider stride.
    const int32_t bpr = (W + 3) & ~3;
    std::vector<uint8_t> plane(static_cast<size_t>(bpr) * H, 0);
    // Zeroing the target leaves its bitmap and pixel pointers null, so the raw alpha plane is the
    // one destination the renderer is given.
    CoverageTarget t{};
    t.rawAlpha = plane.data();
    t.rawAlphaBytesPerRow = bpr;
    t.rawWidth = W;
    t.rawHeight = H;
    const int32_t r = draw_RenderCoverage(&t, &shape);
    // The return code is handed out rather than asserted, because the limit and allocation tests
    // expect 1 together with an untouched plane.
    if (rc)
        *rc = r;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < H; y++)
        out.insert(out.end(), plane.begin() + y * bpr, plane.begin() + y * bpr + W);
    return out;
}

// The shape keeps a pointer into v instead of a copy, so v must outlive the render; a temporary
// vector may be passed only if the rendering ends within the same expression.
CoverageShape polygonShape(const std::vector<double> &v, uint32_t filled, int32_t thickness, uint32_t aa)
{
    // Fields not set here stay zero. Zero transparency means full strength, which is why
    // expectedPlane can use 255, and a zero offset puts the coverage at the plane's origin.
    CoverageShape s{};
    s.width = W;
    s.height = H;
    s.vertices = v.data();
    // v holds x, y pairs, so ten numbers are five vertices.
    s.count = static_cast<int32_t>(v.size() / 2);
    s.filled = filled;
    s.outlineThickness = thickness;
    s.antiAlias = aa;
    return s;
}

// Without smoothing the plane holds the strength wherever OpenCV drew; with it the coverage
// itself (composited over an empty plane).
std::vector<uint8_t> expectedPlane(const std::vector<uint8_t> &coverage, bool smooth)
{
    // With smooth set the oracle's bytes are compared as they are. Otherwise a byte such as 1 or
    // 200 turns into 255 and 0 stays 0, because the unsmoothed renderer writes full strength at
    // transparency 0.
    std::vector<uint8_t> e = coverage;
    if (!smooth)
        for (uint8_t &b : e)
            b = b ? 255 : 0;
    return e;
}

// Used both ways round: to show that an oracle image has something in it, and to show that a
// refused shape left the plane empty.
int32_t nonZero(const std::vector<uint8_t> &v)
{
    return static_cast<int32_t>(std::count_if(v.begin(), v.end(), [](uint8_t b) { return b != 0; }));
}

}  // namespace

// Builds the cases and their job texts first, runs the oracle once for the whole batch and then
// pairs results with cases by index. Three polygons with two fills and six outlines apiece make 24
// cases.
TEST(DrawCoverage, PolygonsAndOutlinesMatchOpenCV)
{
    struct Case {
        std::string label;
        std::vector<double> v;
        uint32_t filled;
        int32_t thickness;
        uint32_t aa;
        std::string job;
    };
    std::vector<Case> cases;
    for (const Poly &p : polygons()) {
        const std::vector<double> v = fixed(p.pixels);
        const std::string pts = pointText(v);
        const std::string size = " " + std::to_string(W) + " " + std::to_string(H);
        // A filled polygon is never smoothed, whatever the flag says.
        for (uint32_t aa : {0u, 1u})
            cases.push_back({std::string(p.name) + " filled aa=" + std::to_string(aa), v, 1, 0, aa, "fill" + size + pts});
        // 2 is the thinnest outline not plotted as a one-pixel line, and 255 the thickest one
        // accepted, as ThicknessAboveTheLimitDrawsNothing shows that 256 is refused.
        for (int32_t thick : {2, 7, 255})
            for (uint32_t aa : {0u, 1u})
                cases.push_back({std::string(p.name) + " outline " + std::to_string(thick) + " aa=" + std::to_string(aa),
                                 v, 0, thick, aa,
                                 "poly" + size + " " + std::to_string(thick) + " " + std::to_string(aa) + pts});
    }
    std::vector<std::string> jobs;
    for (const Case &c : cases)
        jobs.push_back(c.job);
    const auto expected = covtest::oracle(jobs);
    // A fatal check, since the loop below indexes expected by case and an oracle that did not run
    // gives an empty vector.
    ASSERT_EQ(expected.size(), cases.size()) << "python3-opencv oracle did not run";
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.label);
        ASSERT_EQ(expected[i].size(), static_cast<size_t>(W * H));
        // Without this an oracle image that came back blank would agree with a renderer that drew
        // nothing.
        ASSERT_GT(nonZero(expected[i]), 0);
        // Fills compare against the two-level plane even with aa set, which proves that the
        // renderer ignores the flag for them.
        const bool smooth = c.aa && !c.filled;
        EXPECT_EQ(renderAlpha(polygonShape(c.v, c.filled, c.thickness, c.aa)), expectedPlane(expected[i], smooth));
    }
}

TEST(DrawCoverage, ThickLinesMatchOpenCV)
{
    struct Case {
        int32_t x1, y1, x2, y2, thickness;
        uint32_t aa;
    };
    // The cases cover slanted lines with and without smoothing, a vertical one, and a line one
    // pixel long in each direction with thickness 30, where the shape is nearly all line end.
    const std::vector<Case> cases = {
        {3, 4, 44, 40, 2, 0}, {3, 4, 44, 40, 2, 1}, {5, 30, 40, 8, 7, 0},
        {5, 30, 40, 8, 7, 1}, {24, 2, 24, 43, 12, 1}, {10, 20, 11, 21, 30, 0},
    };
    std::vector<std::string> jobs;
    for (const Case &c : cases)
        jobs.push_back("line " + std::to_string(W) + " " + std::to_string(H) + " " + std::to_string(c.thickness) + " " +
                       std::to_string(c.aa) + " " + std::to_string(c.x1) + " " + std::to_string(c.y1) + " " +
                       std::to_string(c.x2) + " " + std::to_string(c.y2));
    const auto expected = covtest::oracle(jobs);
    ASSERT_EQ(expected.size(), cases.size()) << "python3-opencv oracle did not run";
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(jobs[i]);
        // The shape stores the address of this array, so it has to stay in scope until renderAlpha
        // has returned.
        const int32_t line[4] = {c.x1, c.y1, c.x2, c.y2};
        // Here line is set and vertices stays null, the reverse of polygonShape; the end points
        // are whole pixels, not 16.16 values.
        CoverageShape s{};
        s.width = W;
        s.height = H;
        s.line = line;
        s.lineThickness = c.thickness;
        s.antiAlias = c.aa;
        EXPECT_EQ(renderAlpha(s), expectedPlane(expected[i], c.aa != 0));
    }
}

// OpenCV itself takes such thicknesses (it draws them); the renderer's limit leaves the coverage
// empty instead.
TEST(DrawCoverage, ThicknessAboveTheLimitDrawsNothing)
{
    const std::vector<double> v = fixed(polygons()[0].pixels);
    const std::string size = " " + std::to_string(W) + " " + std::to_string(H);
    for (int32_t thick : {256, 300}) {
        SCOPED_TRACE(thick);
        // The oracle draws the same outline and the same line first. Both must come out non-empty,
        // so the blank planes below are due to the limit and not to points that lie outside the
        // image.
        const auto drawn = covtest::oracle({"poly" + size + " " + std::to_string(thick) + " 1" + pointText(v),
                                            "line" + size + " " + std::to_string(thick) + " 0 3 4 40 30"});
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_GT(nonZero(drawn[0]), 0);
        EXPECT_GT(nonZero(drawn[1]), 0);
        // Starts at 0 so that the 1 checked below must have come from the renderer.
        int32_t rc = 0;
        EXPECT_EQ(nonZero(renderAlpha(polygonShape(v, 0, thick, 1), &rc)), 0);
        EXPECT_EQ(rc, 1);
        const int32_t line[4] = {3, 4, 40, 30};
        CoverageShape s{};
        s.width = W;
        s.height = H;
        s.line = line;
        s.lineThickness = thick;
        EXPECT_EQ(nonZero(renderAlpha(s, &rc)), 0);
        EXPECT_EQ(rc, 1);
    }
}

// The colour goes through the coverage into 32-bit pixels by the graphics core's rule, worked out
// again in numpy; the coverage sits at the shape's offset.
TEST(DrawCoverage, CompositeFollowsTheCoverageRule)
{
    struct Case {
        uint32_t filled;
        int32_t thickness;
        uint32_t aa;
        int32_t transparency;
    };
    // The transparencies 0, 100, 0, 77 and 128 reach the oracle as strengths 255, 155, 255, 178
    // and 127. The second case is a fill with aa set, which still goes through the unsmoothed
    // rule.
    const std::vector<Case> cases = {{1, 0, 0, 0}, {1, 0, 1, 100}, {0, 3, 1, 0}, {0, 3, 1, 77}, {0, 4, 0, 128}};
    const uint32_t bg = 0x2040C0, color = 0xF08010;
    // The 30 x 28 shape sits at 5,3 in a 40 x 36 target, so a border of untouched pixels remains
    // around it: five columns on either side, three rows above and five below.
    const int32_t ox = 5, oy = 3, cw = 30, ch = 28, tw = 40, th = 36;
    const std::vector<double> v = fixed({1.5, 2.25, 27.0, 4.0, 20.75, 25.5, 3.0, 19.0});
    std::vector<std::string> jobs;
    for (const Case &c : cases) {
        // The inner job draws the coverage in the shape's own coordinates. The offset is left out
        // of it and is applied when the pixels are compared.
        const std::string inner = c.filled ? "fill " + std::to_string(cw) + " " + std::to_string(ch) + pointText(v)
                                           : "poly " + std::to_string(cw) + " " + std::to_string(ch) + " " +
                                                 std::to_string(c.thickness) + " " + std::to_string(c.aa) + pointText(v);
        const bool smooth = c.aa && !c.filled;
        jobs.push_back("compose " + std::to_string(bg) + " " + std::to_string(color) + " " +
                       std::to_string(255 - c.transparency) + " " + (smooth ? "1 " : "0 ") + inner);
    }
    const auto expected = covtest::oracle(jobs);
    ASSERT_EQ(expected.size(), cases.size()) << "python3-opencv oracle did not run";
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(jobs[i]);
        // The background is packed into the native format first, as the renderer blends with
        // pixels in that layout.
        std::vector<uint32_t> pixels(static_cast<size_t>(tw) * th, gfx_PackColor(0xFF000000u | bg, PIXFMT_NATIVE, 0));
        CoverageTarget t{};
        t.rawPixels = reinterpret_cast<uint8_t *>(pixels.data());
        t.rawPixelsBytesPerRow = tw * 4;
        t.rawFormat = PIXFMT_NATIVE;
        t.rawWidth = tw;
        t.rawHeight = th;
        // polygonShape fills in W x H, so width and height have to be overwritten afterwards with
        // the smaller size given to the oracle.
        CoverageShape s = polygonShape(v, c.filled, c.thickness, c.aa);
        s.x = ox;
        s.y = oy;
        s.width = cw;
        s.height = ch;
        s.color = color;
        s.transparency = c.transparency;
        ASSERT_EQ(draw_RenderCoverage(&t, &s), 0);
        int32_t mismatches = 0;
        for (int32_t y = 0; y < th; y++)
            for (int32_t x = 0; x < tw; x++) {
                // The top byte is masked off, so the comparison is about colour and says nothing
                // of the alpha the blend leaves behind.
                const uint32_t got = gfx_Pixel32ToArgb(PIXFMT_NATIVE, pixels[y * tw + x]) & 0xFFFFFFu;
                uint32_t want = bg;
                const int32_t cx = x - ox, cy = y - oy;
                // Outside the shape's box the expected colour stays bg, so a write beyond the box
                // counts as a mismatch.
                if (cx >= 0 && cy >= 0 && cx < cw && cy < ch) {
                    // The composite has three bytes per pixel, red first. For cx 2, cy 1 the index
                    // is (1 * 30 + 2) * 3 = 96.
                    const uint8_t *rgb = &expected[i][(cy * cw + cx) * 3];
                    want = (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
                }
                // The counter goes up for every mismatch, but only the first five are printed,
                // which keeps a wholly wrong image from flooding the log.
                if (got != want && mismatches++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " != " << want;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// A one-pixel line is plotted straight by the pen primitives, at the shape's offset.
TEST(DrawCoverage, OnePixelLinesArePlottedByThePen)
{
    for (uint32_t aa : {0u, 1u}) {
        SCOPED_TRACE(aa);
        const int32_t tw = 32, th = 24;
        std::vector<uint32_t> got(tw * th, 0), want(tw * th, 0);
        CoverageTarget t{};
        t.rawPixels = reinterpret_cast<uint8_t *>(got.data());
        t.rawPixelsBytesPerRow = tw * 4;
        t.rawFormat = PIXFMT_NATIVE;
        t.rawWidth = tw;
        t.rawHeight = th;
        const int32_t line[4] = {1, 2, 25, 13};
        // Width and height stay zero: the one-pixel path is tested without a coverage size.
        CoverageShape s{};
        s.x = 3;
        s.y = 4;
        s.line = line;
        s.lineThickness = 1;
        s.antiAlias = aa;
        s.color = 0xFFFFFF;
        s.transparency = 55;
        ASSERT_EQ(draw_RenderCoverage(&t, &s), 0);

        PenContext pen{};
        pen.target = want.data();
        // Counted in pixels, unlike the target's bytes per row above.
        pen.targetRowLength = tw;
        pen.targetBytesPerPixel = 4;
        pen.format = PIXFMT_NATIVE;
        gfx_SetPenColor(&pen, 0xFFFFFFFFu);
        // The strength goes into a different pen field for each primitive: opacity for the
        // smoothed line, coverage for the plain one.
        if (aa) {
            pen.opacity = 200;
            gfx_PenDrawAALine(&pen, 4, 6, 28, 17);
        } else {
            pen.coverage = 200;
            pen.thickness = 1;
            gfx_DrawThickLine(&pen, 4, 6, 28, 17);
        }
        EXPECT_EQ(got, want);
        // The line spans the 25 columns from 4 to 28, so more than 20 pixels must be set; two
        // blank buffers would otherwise pass as equal.
        EXPECT_GT(std::count_if(got.begin(), got.end(), [](uint32_t p) { return p != 0; }), 20);
    }
}

// Clip region rectangles and shapes, masks and alpha planes of locked bitmaps.
TEST(DrawCoverage, BitmapPlanesAndClipRegion)
{
    // A 40 x 30 rectangle that contains the whole clip region, so the expected result depends on
    // the clip alone.
    const std::vector<double> v = fixed({0.0, 0.0, 40.0, 0.0, 40.0, 30.0, 0.0, 30.0});
    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(pixels, W, H, 1, nullptr, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
    EngineBitmap *shape = gfx_AllocMask(nullptr, 20, 20, 1, nullptr, 0);
    ASSERT_TRUE(pixels && mask && alpha && shape);
    // The clip shape: only its left half is open.
    uint8_t *bits = nullptr;
    int32_t bitsPerRow = 0;
    uintptr_t tok = gfx_LockBitmap(shape, &bits, &bitsPerRow, 1);
    ASSERT_NE(tok, 0u);
    // One bit per pixel, the leftmost in the top bit: x = 9 goes to byte 1 as 0x80 >> 1 = 0x40.
    // Columns 10 to 19 are left closed.
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 10; x++)
            bits[y * bitsPerRow + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    gfx_UnlockBitmap(tok);
    ClipRegion region{};
    // Column 0 of the clip shape lies at region.x. Its open columns 0 to 9 therefore land on
    // target columns 6 to 15, and its 20 rows on 5 to 24.
    region.x = 6;
    region.y = 5;
    region.width = 20;
    region.height = 20;
    region.shape = shape;

    CoverageTarget t{};
    t.pixels = pixels;
    t.mask = mask;
    t.alpha = alpha;
    t.clip = &region;
    CoverageShape s = polygonShape(v, 1, 0, 0);
    // The alpha plane receives 255 - 35 = 220 where the shape is drawn, while the mask just gets
    // its bit set.
    s.transparency = 35;
    ASSERT_EQ(draw_RenderCoverage(&t, &s), 0);

    uint8_t *m = nullptr, *a = nullptr;
    int32_t mbpr = 0, abpr = 0;
    uintptr_t mt = gfx_LockBitmap(mask, &m, &mbpr, 0), at = gfx_LockBitmap(alpha, &a, &abpr, 0);
    ASSERT_TRUE(mt && at);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            // The rectangle, the region and the open half of its shape, intersected.
            const bool inside = x >= 6 && x < 16 && y >= 5 && y < 25;
            EXPECT_EQ((m[y * mbpr + (x >> 3)] >> (7 - (x & 7))) & 1, inside ? 1 : 0) << x << "," << y;
            EXPECT_EQ(a[y * abpr + x], inside ? 220 : 0) << x << "," << y;
        }
    gfx_UnlockBitmap(at);
    gfx_UnlockBitmap(mt);
    // The region still points at this mask, so it is freed only after the render; the other
    // bitmaps go back through the call that matches their kind.
    gfx_FreeMask(shape);
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(pixels);
}

// A failed coverage image or point list draws nothing and leaves nothing allocated.
TEST(DrawCoverage, AllocationFailuresDrawNothing)
{
    const std::vector<double> v = fixed(polygons()[1].pixels);
    // Fails the first and then the second allocation counted from here, so the second round
    // reaches a state where something is already held and must be released.
    for (uint32_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        os_FailNthAlloc(n);
        int32_t rc = 0;
        EXPECT_EQ(nonZero(renderAlpha(polygonShape(v, 0, 3, 1), &rc)), 0);
        EXPECT_EQ(rc, 1);
        // Switches the failure off again before the next round and the tests that follow.
        os_FailNthAlloc(0);
    }
}

// The partly transparent polygon blends through its own two-level coverage: covered pixels all
// take the same blend, the rest stay.
TEST(DrawCoverage, BlendPolygonBlendsInsideOnly)
{
    const std::vector<double> v = fixed(polygons()[1].pixels);
    const auto cov = covtest::oracle({"fill " + std::to_string(W) + " " + std::to_string(H) + pointText(v)});
    ASSERT_EQ(cov.size(), 1u);
    // The target is eight columns wider and four rows taller than the coverage. Placed at 4,2 the
    // polygon leaves a margin on each side where stray writes would show.
    const int32_t ox = 4, oy = 2, tw = W + 8, th = H + 4;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(tw, th, 0, nullptr);
    ASSERT_NE(pixels, nullptr);
    PixelAccess acc{};
    ASSERT_NE(gfx_BeginPixelAccess(pixels, 0, &acc), 0u);
    // Packed only after the access has begun, because the pixel format comes from acc.
    const uint32_t bg = gfx_PackColor(0xFF000000u, acc.format, 0);
    for (int32_t y = 0; y < th; y++)
        for (int32_t x = 0; x < tw; x++)
            reinterpret_cast<uint32_t *>(acc.pixels)[y * acc.pixelsPerRow + x] = bg;
    // The access is ended before the blend and a new, read-only one begun afterwards, so the
    // format, stride and pointer used for the check are fresh.
    gfx_EndPixelAccess(&acc);
    // The last argument is a transparency: 128 leaves 127 of 255, which takes white over black to
    // about 127.
    ASSERT_EQ(draw_BlendPolygon(v.data(), static_cast<int32_t>(v.size() / 2), W, H, pixels, nullptr, ox, oy, 0xFFFFFF,
                                128),
              0);
    ASSERT_NE(gfx_BeginPixelAccess(pixels, PIXACCESS_READONLY, &acc), 0u);
    const uint32_t *p = reinterpret_cast<const uint32_t *>(acc.pixels);
    // Zero means that no covered pixel has been seen yet. The first one sets the reference for the
    // rest; if the blend had left black, it would stay 0 and the final check would fail.
    uint32_t inside = 0;
    for (int32_t y = 0; y < th; y++)
        for (int32_t x = 0; x < tw; x++) {
            const uint32_t rgb = gfx_Pixel32ToArgb(acc.format, p[y * acc.pixelsPerRow + x]) & 0xFFFFFF;
            const int32_t cx = x - ox, cy = y - oy;
            // The range tests come first and guard the index into the coverage, which is smaller
            // than the target.
            const bool covered = cx >= 0 && cy >= 0 && cx < W && cy < H && cov[0][cy * W + cx];
            if (!covered) {
                EXPECT_EQ(rgb, 0u) << x << "," << y;
                continue;
            }
            if (!inside)
                inside = rgb;
            EXPECT_EQ(rgb, inside) << x << "," << y;
        }
    gfx_EndPixelAccess(&acc);
    // Half of white over black, one blend for every covered pixel.
    EXPECT_NEAR(static_cast<double>(inside & 0xFF), 127.5, 1.5);
    gfx_FreePixelBitmap(pixels);
}

// Over an empty alpha plane the polygon leaves its strength in the plane where it covers, and
// nothing elsewhere.
TEST(DrawCoverage, BlendPolygonCompositesOverTheAlphaPlane)
{
    const std::vector<double> v = fixed(polygons()[0].pixels);
    const auto cov = covtest::oracle({"fill " + std::to_string(W) + " " + std::to_string(H) + pointText(v)});
    ASSERT_EQ(cov.size(), 1u);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
    ASSERT_TRUE(pixels && alpha);
    // With transparency 90 the plane should hold 255 - 90 = 165 under the polygon. The offset is
    // 0,0, so coverage and plane share their x, y.
    ASSERT_EQ(draw_BlendPolygon(v.data(), static_cast<int32_t>(v.size() / 2), W, H, pixels, alpha, 0, 0, 0xFF00FF, 90),
              0);
    uint8_t *a = nullptr;
    int32_t bpr = 0;
    const uintptr_t token = gfx_LockBitmap(alpha, &a, &bpr, 0);
    ASSERT_NE(token, 0u);
    // The plane is indexed by its own stride bpr, the coverage by W; a tolerance of one allows for
    // rounding in the composite.
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++)
            EXPECT_NEAR(a[y * bpr + x], cov[0][y * W + x] ? 165 : 0, 1) << x << "," << y;
    gfx_UnlockBitmap(token);
    gfx_FreeAlpha(alpha);
    gfx_FreePixelBitmap(pixels);
}
