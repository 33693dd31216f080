// Pen primitives against hand-computed fixtures.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "gfx/gfx.h"
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

// Eight pixels fill exactly one mask byte, so the second byte of each mask row lies outside the
// canvas.
constexpr int32_t W = 8, H = 8;

// A target of W x H native words with a mask and an alpha plane, all with known contents.
struct Canvas {
    // A fill that no test draws with makes an untouched pixel recognisable; comparing with a fresh
    // Canvas().px then proves that nothing was written.
    std::vector<uint32_t> px = std::vector<uint32_t>(W * H, 0x11223344);
    std::vector<uint8_t> mask = std::vector<uint8_t>(2 * H, 0);  // 2 bytes per row
    std::vector<uint8_t> alpha = std::vector<uint8_t>(W * H, 0x55);
    // The pen holds raw pointers into this object's vectors. A copied Canvas would still draw into
    // the original, and resizing a vector would leave the pen dangling.
    PenContext pen{};

    // pen{} leaves the mask and alpha plane pointers null, so a fresh canvas gets pixel output
    // alone until withMask or withAlpha attaches a plane. The clip starts as the whole canvas.
    explicit Canvas(int32_t format = PIXFMT_NATIVE, uint32_t color = 0xFFFFFFFF)
    {
        pen.target = px.data();
        pen.targetRowLength = W;
        pen.targetBytesPerPixel = 4;
        pen.format = format;
        gfx_SetPenColor(&pen, color);
        pen.coverage = 255;
        pen.opacity = 255;
        pen.thickness = 1;
        pen.clip = 1;
        pen.clipWidth = W;
        pen.clipHeight = H;
    }
    void withMask() { pen.mask = mask.data(), pen.maskBytesPerRow = 2; }
    void withAlpha() { pen.alphaPlane = alpha.data(), pen.alphaPlaneBytesPerRow = W; }
    // Bits run from the most significant down: x = 3 tests 0x10 in the row's first byte.
    bool bit(int32_t x, int32_t y) const { return mask[y * 2 + (x >> 3)] & (0x80 >> (x & 7)); }
    uint32_t at(int32_t x, int32_t y) const { return px[y * W + x]; }
    uint8_t a(int32_t x, int32_t y) const { return alpha[y * W + x]; }
    // The pixels whose mask bit is set.
    std::set<std::pair<int32_t, int32_t>> marked() const
    {
        std::set<std::pair<int32_t, int32_t>> s;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++)
                if (bit(x, y))
                    s.insert({x, y});
        return s;
    }
};

using Points = std::set<std::pair<int32_t, int32_t>>;

}  // namespace

// Plots at points rejected by the clip rectangle, by the clip mask and by both target edges, then
// at one accepted point, and checks the three outputs together because a rejection has to stop
// them all.
TEST(PenPlot, AClippedPixelTouchesNothing)
{
    Canvas c;
    c.withMask();
    c.withAlpha();
    c.pen.clipX = 2, c.pen.clipY = 2, c.pen.clipWidth = 4, c.pen.clipHeight = 4;
    // The clip mask is addressed from the clip origin, not from the canvas. Row 2 is 0x70, whose
    // leading zero bit is canvas pixel (2, 4), since the clip starts at (2, 2).
    uint8_t clipMask[4 * 2] = {0xF0, 0, 0xF0, 0, 0x70, 0, 0xF0, 0};  // clip pixel (0, 2) is off
    c.pen.clipMask = clipMask;
    c.pen.clipMaskBytesPerRow = 2;
    // The clip covers 2 to 5 on both axes. The first four points sit one pixel beyond its left,
    // right, top and bottom edges, (2, 4) is inside but masked off, and (-1, -1) would index
    // before the buffers.
    for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {6, 3}, {3, 1}, {3, 6}, {2, 4}, {-1, -1}})
        gfx_PenPlot(&c.pen, x, y);
    EXPECT_EQ(Canvas().px, c.px);
    EXPECT_TRUE(c.marked().empty());
    EXPECT_EQ(std::vector<uint8_t>(W * H, 0x55), c.alpha);
    // Inside: pixel, mask and alpha plane, in one plot.
    c.pen.coverage = 255;
    gfx_PenPlot(&c.pen, 3, 4);
    // The pen's colour has alpha 0xFF, yet the expected word carries none: with an alpha plane
    // attached, the alpha goes there.
    EXPECT_EQ(c.at(3, 4), gfx_PackColor(0xFFFFFF, PIXFMT_NATIVE, 0));
    EXPECT_EQ(c.marked(), (Points{{3, 4}}));
    EXPECT_EQ(c.a(3, 4), 255);
}

// The results fit old + floor((new - old) * coverage / 256). At coverage 128, black to white adds
// 127 and white to black subtracts 128, so both end at 0x7F; truncation toward zero would leave
// 0x80 in the second case. At 64, 0x10 towards 0xF0 adds 224 / 4 = 56 and gives 0x48.
TEST(PenPlot, CoverageBlendsTowardsMinusInfinity)
{
    struct Row {
        int32_t format;
        uint32_t old, color;
        int32_t coverage;
        // Null for native words, whose byte order follows the host. The loop makes no comparison
        // for them; the same cases are checked as words after it.
        const char *bytes;
    };
    const Row rows[] = {
        {PIXFMT_NATIVE, 0xFF000000, 0xFFFFFFFF, 128, nullptr},  // 0x007F7F7F, alpha 0
        {PIXFMT_RGBA32, gfx_PackColor(0xFF000000, PIXFMT_RGBA32, 1), 0xFFFFFF, 128, "7F 7F 7F 00"},
        {PIXFMT_RGBA32, gfx_PackColor(0xFFFFFFFF, PIXFMT_RGBA32, 1), 0x000000, 128, "7F 7F 7F 00"},
        {PIXFMT_ABGR32, gfx_PackColor(0x00102030, PIXFMT_ABGR32, 1), 0xF0E0D0, 64, "00 58 50 48"},
        {PIXFMT_NATIVE, 0x00102030, 0xF0E0D0, 0, nullptr},      // coverage 0 keeps the colour, alpha 0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.format);
        Canvas c(r.format, r.color);
        c.px[0] = r.old;
        c.pen.coverage = r.coverage;
        gfx_PenPlot(&c.pen, 0, 0);
        if (r.bytes) {
            EXPECT_EQ(hex(bytesOfWord(c.px[0])), r.bytes);
        }
    }
    Canvas white;
    white.px[0] = 0xFF000000;
    white.pen.coverage = 128;
    gfx_PenPlot(&white.pen, 0, 0);
    EXPECT_EQ(white.px[0], 0x007F7F7Fu);
    Canvas zero(PIXFMT_NATIVE, 0xF0E0D0);
    // Starting from alpha 0xAA shows that a plot with coverage 0 still writes the pixel: the
    // colour stays and the alpha is cleared.
    zero.px[0] = 0xAA102030;
    zero.pen.coverage = 0;
    gfx_PenPlot(&zero.pen, 0, 0);
    EXPECT_EQ(zero.px[0], 0x00102030u);
}

TEST(PenPlot, StoresUnblendedAtFullCoverageOrWithAnAlphaPlane)
{
    Canvas c(PIXFMT_NATIVE, 0x80102030);
    c.withAlpha();
    // Without the alpha plane a coverage of 100 would blend with the old pixel. With it, the
    // colour is stored whole and the 100 lands in the plane.
    c.pen.coverage = 100;
    gfx_PenPlot(&c.pen, 1, 1);
    EXPECT_EQ(c.at(1, 1), 0x00102030u);  // the packed colour, without alpha
    EXPECT_EQ(c.a(1, 1), 100);
    // An alpha source is copied instead of the coverage.
    std::vector<uint8_t> src(W * H, 0);
    // The alpha source is indexed by target coordinates, so row 2, column 5 feeds the plot at (5,
    // 2).
    src[2 * W + 5] = 0x9A;
    c.pen.alphaSource = src.data();
    c.pen.alphaSourceBytesPerRow = W;
    gfx_PenPlot(&c.pen, 5, 2);
    EXPECT_EQ(c.a(5, 2), 0x9A);
}

TEST(PenPlot, TextureWordsStoredOrBlendedIntoThePen)
{
    Canvas c(PIXFMT_RGBA32, 0xFFFFFF);
    std::vector<uint32_t> tex(W * H, gfx_PackColor(0x204060, PIXFMT_RGBA32, 1) | 0);
    // Just the texel under (1, 1) has alpha 0xFF, so finding FF in the output proves that the word
    // was fetched from the plotted position and stored unchanged.
    tex[W + 1] = gfx_PackColor(0xFF204060, PIXFMT_RGBA32, 1);
    c.pen.texture = tex.data();
    c.pen.textureRowLength = W;
    gfx_PenPlot(&c.pen, 1, 1);  // coverage 255: the texture word as it is, its alpha too
    EXPECT_EQ(hex(bytesOfWord(c.at(1, 1))), "20 40 60 FF");
    c.px[2] = gfx_PackColor(0x000000, PIXFMT_RGBA32, 0);
    // Half coverage over black halves the texel's channels: 0x20, 0x40 and 0x60 become 0x10, 0x20
    // and 0x30, and the alpha is cleared.
    c.pen.coverage = 128;
    gfx_PenPlot(&c.pen, 2, 0);
    EXPECT_EQ(hex(bytesOfWord(c.at(2, 0))), "10 20 30 00");
    // The pen started white and now holds the texel's colour, so a blended texture plot overwrites
    // these fields. Code that needs the earlier colour afterwards has to set it again.
    EXPECT_EQ(c.pen.red, 0x20);
    EXPECT_EQ(c.pen.green, 0x40);
    EXPECT_EQ(c.pen.blue, 0x60);
}

TEST(PenPlot, MaskModes)
{
    // mode, bit before, bit after
    const int32_t rows[][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {3, 1, 0},
                               {4, 0, 0}, {4, 1, 1}, {5, 0, 1}, {6, 0, 0}, {6, 1, 1}, {-1, 1, 1}};
    // Two rows with the same mode pin down its rule: {3, 0, 1} and {3, 1, 0} mean invert, {4, 0,
    // 0} and {4, 1, 1} mean keep.
    for (const auto &r : rows) {
        Canvas c;
        c.withMask();
        c.pen.clip = 0;
        c.pen.targetBytesPerPixel = 1;  // no pixel writes: only the mask
        c.pen.maskMode = r[0];
        // Pixel 3 is bit 0x10. In 0xA5 the bit to its left is set and the one to its right is
        // clear, so a mode that spilled into a neighbour would show.
        c.mask[3 * 2] = uint8_t(0xA5 & ~0x10) | (r[1] ? 0x10 : 0);  // pixel (3, 3) among set neighbours
        c.mask[3 * 2 + 1] = 0xFF;
        gfx_PenPlot(&c.pen, 3, 3);
        EXPECT_EQ(c.bit(3, 3), r[2] != 0) << "mode " << r[0] << " from " << r[1];
        EXPECT_EQ(c.mask[3 * 2] & ~0x10, 0xA5 & ~0x10);
        EXPECT_EQ(c.mask[3 * 2 + 1], 0xFF);
        EXPECT_EQ(c.px, Canvas().px);
    }
    Canvas x;
    x.withMask();
    x.pen.maskMode = MASKXOR;
    gfx_PenPlot(&x.pen, 6, 6);
    // Inverting the same pixel twice brings its bit back to the initial 0.
    gfx_PenPlot(&x.pen, 6, 6);
    EXPECT_TRUE(x.marked().empty());
}

TEST(PenComposite, ZeroBytesAreSkippedAndTwoLevelUsesThePensCoverage)
{
    Canvas c;
    c.withMask();
    std::vector<uint8_t> zeros(W * H, 0);
    // A zero byte differs from a plot with coverage 0: such a plot would mark the mask and clear
    // the pixel's alpha, while here neither output may change.
    gfx_PenCompositeCoverage(zeros.data(), 0, 0, &c.pen, W, H, W, 0);
    EXPECT_EQ(c.px, Canvas().px);
    EXPECT_TRUE(c.marked().empty());

    Canvas t(PIXFMT_NATIVE, 0xFFFFFF);
    t.withAlpha();
    const uint8_t cov[2 * 3] = {0, 1, 200, 255, 0, 9};
    // With the last argument set, a nonzero byte just means "plot": 1, 200, 255 and 9 all leave 77
    // in the alpha plane, and the two zeros leave its 0x55.
    t.pen.coverage = 77;
    gfx_PenCompositeCoverage(cov, 2, 3, &t.pen, 3, 2, 3, 1);
    EXPECT_EQ(t.a(2, 3), 0x55);
    for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{{3, 3}, {4, 3}, {2, 4}, {4, 4}})
        EXPECT_EQ(t.a(x, y), 77) << x << "," << y;
    EXPECT_EQ(t.a(3, 4), 0x55);
}

TEST(PenComposite, CoverageFromTheMaskTheOpacityAndTheAlphaAlreadyThere)
{
    const uint8_t cov[4] = {100, 255, 0, 30};
    struct Row {
        const char *what;
        uint32_t accumulate;
        int32_t opacity;
        uint8_t expect[4];  // the alpha plane after, from 50 before
    };
    // Opacity scales by / 255, so 255 at opacity 128 gives 128. It comes after accumulation: 100
    // over 50 first becomes 130, then 130 * 128 / 255 = 65. Scaling first would give 90. A zero
    // byte keeps the 50 in each case.
    const Row rows[] = {
        {"plain", 0, 255, {100, 255, 50, 30}},
        {"opacity", 0, 128, {50, 128, 50, 15}},
        // (m * 255 + 127 + (255 - m) * a) / 255 with a = 50: 130 for m 100, 74 for m 30
        {"accumulated", 1, 255, {130, 255, 50, 74}},
        {"accumulated with opacity", 1, 128, {65, 128, 50, 37}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Canvas c;
        c.withAlpha();
        c.alpha.assign(W * H, 50);
        c.pen.accumulateAlpha = r.accumulate;
        c.pen.opacity = r.opacity;
        gfx_PenCompositeCoverage(cov, 1, 1, &c.pen, 4, 1, 4, 0);
        for (int32_t i = 0; i < 4; i++)
            EXPECT_EQ(c.a(1 + i, 1), r.expect[i]) << i;
    }
}

// The pixel-only case runs through a loop of its own; a mask plane forces plotting pixel by
// pixel. Both must give the same pixels, also for shapes reaching past the target.
TEST(PenComposite, WholeRowsEqualPlottingPixelByPixel)
{
    // The fixed seed makes the shapes repeat from run to run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(3);
    for (int32_t trial = 0; trial < 200; trial++) {
        // This relies on PIXFMT_ARGB32 and the three values after it being 32-bit formats, as the
        // canvas has 4 bytes per pixel.
        int32_t format = PIXFMT_ARGB32 + int32_t(rng() % 4);
        uint32_t color = rng();
        // Origins from -4 to 9 with sizes from 1 to 12 let shapes hang over each edge of the 8 x 8
        // target, cover it whole or miss it.
        int32_t mw = 1 + rng() % 12, mh = 1 + rng() % 12, x = int32_t(rng() % 14) - 4, y = int32_t(rng() % 14) - 4;
        std::vector<uint8_t> cov(size_t(mw) * mh);
        for (uint8_t &b : cov) {
            uint32_t k = rng() % 4;
            // A quarter of the bytes are forced to 0 and a quarter to 255, the skipped and the
            // unblended case, which uniform random bytes would seldom hit.
            b = k == 0 ? 0 : k == 1 ? 255 : uint8_t(rng());
        }
        uint32_t twoLevel = rng() % 3 == 0;
        int32_t opacity = rng() % 2 ? 255 : int32_t(rng() % 256);
        int32_t coverage = int32_t(rng() % 256);
        Canvas fast(format, color), slow(format, color);
        for (int32_t i = 0; i < W * H; i++)
            fast.px[i] = slow.px[i] = rng();
        for (Canvas *c : {&fast, &slow}) {
            c->pen.opacity = opacity;
            c->pen.coverage = coverage;
        }
        // The mask is the sole difference between the two canvases; their pens, shapes and
        // starting pixels are equal.
        slow.withMask();
        gfx_PenCompositeCoverage(cov.data(), x, y, &fast.pen, mw, mh, mw, twoLevel);
        gfx_PenCompositeCoverage(cov.data(), x, y, &slow.pen, mw, mh, mw, twoLevel);
        ASSERT_EQ(fast.px, slow.px) << "trial " << trial;
        // The pen's coverage has to match as well, so that later drawing does not depend on which
        // path ran.
        ASSERT_EQ(fast.pen.coverage, slow.pen.coverage) << "trial " << trial;
    }
}

namespace {

// The coverages an AA line leaves in the alpha plane (every plotted pixel) of a fresh canvas.
std::map<std::pair<int32_t, int32_t>, int32_t> aaLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                                      int32_t opacity = 255)
{
    Canvas c;
    c.withMask();
    c.withAlpha();
    c.pen.opacity = opacity;
    gfx_PenDrawAALine(&c.pen, x1, y1, x2, y2);
    std::map<std::pair<int32_t, int32_t>, int32_t> m;
    // The mask tells which pixels were plotted, which the alpha plane alone cannot: a plotted
    // coverage of 0 belongs in the result, an untouched 0x55 does not.
    for (auto p : c.marked())
        m[p] = c.a(p.first, p.second);
    return m;
}

using Cov = std::map<std::pair<int32_t, int32_t>, int32_t>;

}  // namespace

TEST(AALine, HorizontalSteepReversedAndFalling)
{
    // Coverage-0 pixels are still plotted: they get mask and alpha output.
    EXPECT_EQ(aaLine(0, 5, 3, 5), (Cov{{{0, 5}, 255}, {{1, 5}, 255}, {{2, 5}, 255}, {{3, 5}, 255},
                                       {{0, 6}, 0},   {{1, 6}, 0},   {{2, 6}, 0},   {{3, 6}, 0}}));
    // A quarter column per row gives the right-hand pixel 0, 64, 128 and 192, and the left-hand
    // one 255 minus that. At row 4 the line reaches x = 3 exactly.
    const Cov steep{{{2, 0}, 255}, {{3, 0}, 0},   {{2, 1}, 191}, {{3, 1}, 64},  {{2, 2}, 127},
                    {{3, 2}, 128}, {{2, 3}, 63},  {{3, 3}, 192}, {{3, 4}, 255}, {{4, 4}, 0}};
    EXPECT_EQ(aaLine(2, 0, 3, 4), steep);
    EXPECT_EQ(aaLine(3, 4, 2, 0), steep);
    // The line rises half a row per column. At x = 1 it is at 1.5, so row 1 gets 127 and row 2
    // gets 128.
    EXPECT_EQ(aaLine(0, 2, 4, 0), (Cov{{{0, 2}, 255}, {{0, 3}, 0},   {{1, 1}, 127}, {{1, 2}, 128}, {{2, 1}, 255},
                                       {{2, 2}, 0},   {{3, 0}, 127}, {{3, 1}, 128}, {{4, 0}, 255}, {{4, 1}, 0}}));
    // The slope truncates toward zero: -65536 / 3 is -21845, which ends the line on row 0.
    EXPECT_EQ(aaLine(0, 1, 3, 0), (Cov{{{0, 1}, 255}, {{0, 2}, 0},   {{1, 0}, 85},  {{1, 1}, 170},
                                       {{2, 0}, 170}, {{2, 1}, 85},  {{3, 0}, 255}, {{3, 1}, 0}}));
}

TEST(AALine, OpacityPointsAndSixteenBitStarts)
{
    EXPECT_EQ(aaLine(0, 5, 1, 5, 128), (Cov{{{0, 5}, 128}, {{1, 5}, 128}, {{0, 6}, 0}, {{1, 6}, 0}}));
    // A line of length zero plots a single pixel at the pen's opacity, without the coverage-0
    // neighbour that a longer line has.
    EXPECT_EQ(aaLine(4, 4, 4, 4), (Cov{{{4, 4}, 255}}));
    EXPECT_EQ(aaLine(4, 4, 4, 4, 90), (Cov{{{4, 4}, 90}}));
    // The minor axis starts as a signed 16-bit value: 65541 is row 5.
    Canvas c;
    c.withMask();
    c.pen.clip = 0;
    c.pen.targetBytesPerPixel = 1;
    // 65541 is 65536 + 5, so its low 16 bits are 5. The clip is off here, so that wrapped row is
    // what lands inside the mask.
    gfx_PenDrawAALine(&c.pen, 0, 65541, 1, 65541);
    EXPECT_EQ(c.marked(), (Points{{0, 5}, {1, 5}, {0, 6}, {1, 6}}));
}

TEST(AALine, ClippedLinesReachingPastTheTarget)
{
    Canvas c;
    c.withMask();
    c.withAlpha();
    gfx_PenDrawAALine(&c.pen, -50, -50, 60, 60);
    // The second pixels of this vertical line fall in column 8, where the clip drops them, so it
    // adds column 7 alone.
    gfx_PenDrawAALine(&c.pen, 7, -100, 7, 100);
    Points diag;
    for (int32_t i = 0; i < 8; i++)
        diag.insert({i, i});
    for (int32_t i = 1; i < 8; i++)
        diag.insert({i, i - 1});  // the second pixel of each step, from the row above
    for (int32_t y = 0; y < 8; y++)
        diag.insert({7, y});
    EXPECT_EQ(c.marked(), diag);
}

namespace {

// Returns the mask's pixels, so two calls can be compared without regard to drawing order or to
// pixels drawn twice.
Points thick(int32_t thickness, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Canvas c;
    c.withMask();
    c.pen.thickness = thickness;
    gfx_DrawThickLine(&c.pen, x1, y1, x2, y2);
    return c.marked();
}

}  // namespace

TEST(ThickLine, WidthAcrossTheMinorAxis)
{
    EXPECT_EQ(thick(1, 3, 3, 3, 3), (Points{{3, 3}}));
    // With equal endpoints the thickness has no effect: 5 still marks one pixel.
    EXPECT_EQ(thick(5, 3, 3, 3, 3), (Points{{3, 3}}));
    // Thickness 3 centres on row 5 and covers rows 4 to 6. The ends are not lengthened, so the
    // columns stay 0 to 4 in both drawing directions.
    Points rows46;
    for (int32_t x = 0; x <= 4; x++)
        for (int32_t y = 4; y <= 6; y++)
            rows46.insert({x, y});
    EXPECT_EQ(thick(3, 0, 5, 4, 5), rows46);
    EXPECT_EQ(thick(3, 4, 5, 0, 5), rows46);
    // A plain Bresenham line with both endpoints, drawn from the left end.
    EXPECT_EQ(thick(1, 4, 1, 0, 3), (Points{{0, 3}, {1, 2}, {2, 2}, {3, 1}, {4, 1}}));
    // Diagonal at thickness 2: trunc(2 / cos 45°) = 2 pixels per column.
    EXPECT_EQ(thick(2, 0, 1, 4, 5),
              (Points{{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 4}, {4, 4}, {4, 5}}));
    // Mostly vertical at thickness 3: trunc(3 / sin(atan2(4, 1))) = 3 pixels per row.
    EXPECT_EQ(thick(3, 1, 0, 2, 4), (Points{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 2},
                                            {1, 3}, {2, 3}, {3, 3}, {1, 4}, {2, 4}, {3, 4}}));
    // Thickness 0 still draws one pixel wide.
    EXPECT_EQ(thick(0, 0, 0, 2, 0), (Points{{0, 0}, {1, 0}, {2, 0}}));
}

namespace {

Points polygon(std::vector<int32_t> pts)
{
    std::vector<uint8_t> mask(2 * 16, 0);
    // The caller provides the working space, one int per point. No mask height is passed to the
    // fill, so the vertices have to stay within the 16 rows allocated here.
    std::vector<int32_t> scratch(pts.size() / 2);
    gfx_ScanFillPolygon(mask.data(), 2, scratch.data(), pts.data(), int32_t(pts.size() / 2));
    Points s;
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++)
            if (mask[y * 2 + (x >> 3)] & (0x80 >> (x & 7)))
                s.insert({x, y});
    return s;
}

// Both corners are inclusive: box(0, 0, 4, 4) has 25 pixels.
Points box(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    Points s;
    for (int32_t y = y0; y <= y1; y++)
        for (int32_t x = x0; x <= x1; x++)
            s.insert({x, y});
    return s;
}

}  // namespace

TEST(PolygonFill, SquaresSegmentsFlatsAndConcaveShapes)
{
    EXPECT_EQ(polygon({0, 0, 4, 0, 4, 4, 0, 4}), box(0, 0, 4, 4));  // the bottom row through its vertices
    // Two points make a closed shape whose edge runs there and back, so each row's span shrinks to
    // one pixel.
    EXPECT_EQ(polygon({1, 0, 5, 4}), (Points{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}));
    // With all points on one row there are only horizontal edges, and these fill nothing by
    // themselves.
    EXPECT_TRUE(polygon({0, 2, 5, 2, 3, 2}).empty());
    EXPECT_TRUE(polygon({}).empty());
    // The slanted edge is x = 8 - y and belongs to the shape, so row 3 runs from 0 to 5 and row 8
    // is the single pixel (0, 8).
    Points tri;
    for (int32_t y = 0; y <= 8; y++)
        for (int32_t x = 0; x <= 8 - y; x++)
            tri.insert({x, y});
    EXPECT_EQ(polygon({0, 0, 8, 0, 0, 8}), tri);
    // A U: rows 2 and below have two spans with column 3 open between them.
    Points u = box(0, 0, 6, 1);
    for (const Points &p : {box(0, 2, 2, 4), box(4, 2, 6, 4)})
        u.insert(p.begin(), p.end());
    // The notch's floor runs from (4, 2) to (2, 2), yet (3, 2) stays open: a horizontal edge
    // inside the shape's height adds no pixels either.
    EXPECT_EQ(polygon({0, 0, 6, 0, 6, 4, 4, 4, 4, 2, 2, 2, 2, 4, 0, 4}), u);
    // Crossings round half up: the edge from (0, 0) to (3, 2) crosses row 1 at 1.5 + 0.5.
    EXPECT_EQ(polygon({0, 0, 3, 2, 0, 2}), (Points{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}
