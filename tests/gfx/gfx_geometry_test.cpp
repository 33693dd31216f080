// Placement arithmetic of transformed images: bounds, border shifts, point lists, kept aspect
// ratios, raster sizes, right-angle detection and placement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "display/disp.h"
#include "gfx/gfx.h"
#include "vm/err/err_codes.h"

namespace {

// Runs the placement functions on small matrices whose results can be worked out by hand, and
// compares boxes, points and sizes with exact numbers. A matrix is four doubles applied as x' =
// m[0]x + m[2]y and y' = m[1]x + m[3]y. Literal matrices feed the general arithmetic, while made()
// fetches the library's own rounded values, which the right-angle tests depend on. The tests share
// no data except the current display, which one of them sets and clears again before it ends.
const double kIdentity[4] = {1, 0, 0, 1};
// Maps (x, y) to (-y, x). It has exact zeros, so it differs in its bits from made(90), and
// gfx_DetectRightAngle does not accept it.
const double kTurn[4] = {0, 1, -1, 0};  // an exact quarter turn

struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Found by gtest through the namespace of Box, so a failed comparison prints as "-5,5 21x11"
// instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Box &b)
{
    return os << b.x << "," << b.y << " " << b.w << "x" << b.h;
}

// The angle is in degrees. The matrix is returned just as gfx_MakeTransformMatrix rounds it;
// tidying its entries to 0 or 1 would stop the right-angle cases from matching.
std::vector<double> made(double angle, double scale = 1.0)
{
    std::vector<double> m(4);
    gfx_MakeTransformMatrix(m.data(), 0, 0, 1, 1, scale, scale, angle);
    return m;
}

}  // namespace

// A side is the distance between the extreme mapped corners plus one, so 10 under the identity
// gives 11. For the quarter turn the anchor is (5, 10): corner (0, 0) goes to (15, 5) and corner
// (10, 20) to (-5, 15), hence x from -5 to 15 is 21 wide and y from 5 to 15 is 11 high.
TEST(TransformedBounds, BoxesOfTheCases)
{
    const double twice[4] = {2, 0, 0, 2};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only m[0] is not a number, and it enters x' alone. So x and the width come out as INT32_MIN
    // while y and the height stay 0 and 11.
    const double broken[4] = {nan, 0, 0, 1};
    struct Row {
        const char *name;
        int32_t bx, by, x, y, w, h, aw, ah;
        const double *m;
        double fx, fy;
        Box want;
    } rows[] = {
        {"identity 10 x 10", 0, 0, 0, 0, 10, 10, 10, 10, kIdentity, 0, 0, {0, 0, 11, 11}},
        {"quarter turn of 10 x 20 about its centre", 0, 0, 0, 0, 10, 20, 10, 20, kTurn, 0.5, 0.5, {-5, 5, 21, 11}},
        {"the base moves the origin only", 100, 50, 0, 0, 10, 20, 10, 20, kTurn, 0.5, 0.5, {95, 55, 21, 11}},
        // The anchor stays at (5, 5) while the rectangle sits at (10, 0).
        {"the anchor does not move with x and y", 0, 0, 10, 0, 10, 10, 10, 10, twice, 0.5, 0.5, {15, -5, 21, 21}},
        {"not a number", 0, 0, 0, 0, 10, 10, 10, 10, broken, 0, 0, {INT32_MIN, 0, INT32_MIN, 11}},
    };
    for (const Row &r : rows) {
        Box b{};
        gfx_TransformedBounds(r.bx, r.by, r.x, r.y, r.w, r.h, r.aw, r.ah, r.m, &b.x, &b.y, &b.w, &b.h, r.fx, r.fy);
        EXPECT_EQ(b, r.want) << r.name;
    }
    // Every output may be left out.
    gfx_TransformedBounds(0, 0, 0, 0, 10, 10, 10, 10, kIdentity, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

TEST(TransformedBounds, BorderShiftGrowsWithTheScale)
{
    const double twice[4] = {2, 0, 0, 2};
    // Its diagonal is zero, so the factor 2 can come only from the off-diagonal entries: a border
    // of 4 must still become 8.
    const double turnTwice[4] = {0, 2, -2, 0};
    EXPECT_EQ(gfx_TransformedBorderShift(kIdentity, 10, 20, 3), 3);
    EXPECT_EQ(gfx_TransformedBorderShift(kTurn, 10, 20, 3), 3);
    EXPECT_EQ(gfx_TransformedBorderShift(twice, 10, 20, 3), 6);
    EXPECT_EQ(gfx_TransformedBorderShift(turnTwice, 10, 20, 4), 8);
    EXPECT_EQ(gfx_TransformedBorderShift(kIdentity, 10, 20, 0), 0);
}

TEST(TransformPoints, NormalModeMovesFarEdgesAndNormalises)
{
    // A 4 x 2 rectangle turned a quarter about its origin: (x, y) -> (-y, x).
    std::vector<double> p = {0, 0, 4, 0, 4, 2, 0, 2};
    double mx, my, w, h;
    // After the matrix and the list come the number of points, the room in the list, the normalise
    // switch, the pixel unit and the exact-mode switch. Unit 0 leaves the edges where they are,
    // yet the sizes still count one more than the distance: x from -2 to 0 is 3, y from 0 to 4 is
    // 5.
    ASSERT_EQ(gfx_TransformPoints(kTurn, p.data(), 4, 4, 0, 0, 0, &mx, &my, &w, &h, 4, 2, 0, 0), 0);
    EXPECT_EQ(p, (std::vector<double>{0, 0, 0, 4, -2, 4, -2, 0}));
    EXPECT_EQ(mx, -2);
    EXPECT_EQ(my, 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);

    // Pixel units move the right and bottom edges to the far side of their pixels; normalised.
    p = {0, 0, 4, 0, 4, 2, 0, 2};
    ASSERT_EQ(gfx_TransformPoints(kTurn, p.data(), 4, 4, 1, 1, 0, &mx, &my, &w, &h, 4, 2, 0, 0), 0);
    // The edges 4 and 2 first become 5 and 3, and the turn then puts x between -3 and 0.
    // Normalising subtracts the minimum, so -3 becomes 0 and 0 becomes 3, while mx still reports
    // the -3 that was taken away.
    EXPECT_EQ(p, (std::vector<double>{3, 0, 3, 5, 0, 5, 0, 0}));
    EXPECT_EQ(mx, -3);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 6);

    // 16.16 points around the centre: sizes are in the same unit, and d is 65536.
    const double f = 65536;
    p = {0, 0, 4 * f, 0, 4 * f, 2 * f, 0, 2 * f};
    ASSERT_EQ(gfx_TransformPoints(kIdentity, p.data(), 4, 4, 0, f, 0, &mx, &my, &w, &h, 4 * f, 2 * f, 0.5, 0.5), 0);
    // The right edge 4 moves by one unit of 65536 to 5, and the width adds one more unit to give
    // 6. The height goes from 2 to 3 to 4 in the same way.
    EXPECT_EQ(p[2], 5 * f);
    EXPECT_EQ(w, 6 * f);
    EXPECT_EQ(h, 4 * f);
}

TEST(TransformPoints, ExactModeGivesTheRasterOutlineClosedByAFifthPoint)
{
    const double f = 65536;
    const std::vector<double> corners = {0, 0, 3 * f, 0, 3 * f, 2 * f, 0, 2 * f};
    std::vector<double> p = corners;
    double mx, my, w, h;
    // No room for the closing point: refused, the list untouched.
    EXPECT_EQ(gfx_TransformPoints(kIdentity, p.data(), 4, 4, 0, f, 1, &mx, &my, &w, &h, 3 * f, 2 * f, 0, 0),
              ERR_WRONGUSAGE);
    EXPECT_EQ(p, corners);

    // A quarter turn of a 3 x 2 image is a 2 x 3 raster: its outline is that rectangle.
    const std::vector<double> q = made(90);
    p = corners;
    // Makes room for the closing point and fills it with -1, so the final (0, 0) in the result
    // must have been written by the call.
    p.resize(10, -1);
    ASSERT_EQ(gfx_TransformPoints(q.data(), p.data(), 4, 5, 1, f, 1, &mx, &my, &w, &h, 3 * f, 2 * f, 0, 0), 0);
    // The outline runs to the last pixel of the raster, not past it: a width of 2 gives x from 0
    // to 1 unit and a height of 3 gives y from 0 to 2 units. The sizes below are the full 2 and 3.
    EXPECT_EQ(p, (std::vector<double>{0, 0, f, 0, f, 2 * f, 0, 2 * f, 0, 0}));
    EXPECT_EQ(w, 2 * f);
    EXPECT_EQ(h, 3 * f);

    // A general matrix gives the mapped corners of the raster the transformer makes.
    const double shear[4] = {1, 0, 1, 1};  // x' = x + y
    p = corners;
    p.resize(10);
    ASSERT_EQ(gfx_TransformPoints(shear, p.data(), 4, 5, 0, f, 1, &mx, &my, &w, &h, 3 * f, 2 * f, 0, 0), 0);
    EXPECT_EQ(p, (std::vector<double>{0, 0, 3 * f, 0, 5 * f, 2 * f, 2 * f, 2 * f, 0, 0}));
    int32_t rw, rh;
    gfx_TransformedSize(shear, 3, 2, &rw, &rh, nullptr, nullptr, nullptr);
    EXPECT_EQ(w, rw * f);
    EXPECT_EQ(h, rh * f);
}

// GFX_KEEPASPRAT marks the side to derive from the other one and the source's ratio: for 200 x 100
// and a height of 55, the width is 55 x 200 / 100 = 110. Two marked sides leave nothing to derive
// from, and a given side of zero or less is refused with another code. On either error both sides
// keep their values.
TEST(KeepAspect, ResolvesEitherSide)
{
    constexpr int32_t K = GFX_KEEPASPRAT;
    struct Row {
        int32_t sw, sh, w, h;
        int32_t rc, ww, wh;
    } rows[] = {
        {200, 100, K, 55, 0, 110, 55},
        {1, 100, K, 1, 0, 1, 1},          // 0.01 is held at 1
        {200, 100, 50, K, 0, 50, 25},
        {3, 2, K, 1, 0, 2, 1},            // 1.5 rounds up
        {2, 3, K, 1, 0, 1, 1},            // 0.67 is held at 1
        {3, 2, 5, K, 0, 5, 3},            // 3.33
        {30, 20, 31, K, 0, 31, 21},       // 20.67 rounds up
        {200, 100, 40, 30, 0, 40, 30},    // neither: unchanged
        {200, 100, K, K, ERR_WRONGUSAGE, K, K},
        {200, 100, 0, K, ERR_BADDIMENSIONS, 0, K},
        {200, 100, K, -3, ERR_BADDIMENSIONS, K, -3},
    };
    for (const Row &r : rows) {
        int32_t w = r.w, h = r.h;
        EXPECT_EQ(gfx_ApplyKeepAspect(r.sw, r.sh, &w, &h), r.rc) << r.sw << "x" << r.sh << " " << r.w << "," << r.h;
        EXPECT_EQ(w, r.ww);
        EXPECT_EQ(h, r.wh);
    }
}

TEST(TransformSizes, TruncatedCornersPlusOne)
{
    int32_t w, h;
    double mx, my, c[8];
    gfx_TransformedSize(kIdentity, 10, 10, &w, &h, &mx, &my, c);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 11);
    // The corners are truncated before they are mapped.
    gfx_TransformedSize(kIdentity, 10.9, 10.2, &w, &h, nullptr, nullptr, nullptr);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 11);
    const double mirror[4] = {-1, 0, 0, 1};
    // The mapped x runs from 0 down to -10, so the minimum is -10 and the width 0 - (-10) + 1 =
    // 11. The corners come back in source order and are not shifted to start at zero.
    gfx_TransformedSize(mirror, 10, 10, &w, &h, &mx, &my, c);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(mx, -10);
    EXPECT_EQ(my, 0);
    EXPECT_EQ(std::vector<double>(c, c + 8), (std::vector<double>{0, 0, -10, 0, -10, 10, 0, 10}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double broken[4] = {nan, nan, nan, nan};
    // Sizes that are not numbers collapse to 0 here, unlike gfx_TransformedBounds, which gives
    // INT32_MIN for them.
    gfx_TransformedSize(broken, 10, 10, &w, &h, nullptr, nullptr, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// A pure scale takes the ceiling of size times factor and adds no extra pixel, so the identity
// keeps 10 x 7. The mirror goes the general way of gfx_TransformedSize and becomes 11 x 11.
TEST(TransformSizes, OutputSizeShortcutsOfPureScales)
{
    struct Row {
        double m[4];
        int32_t w, h, ww, wh;
    } rows[] = {
        {{1, 0, 0, 1}, 10, 7, 10, 7},
        {{2, 0, 0, 2}, 10, 7, 20, 14},
        {{1.5, 0, 0, 0.3}, 3, 7, 5, 3},      // ceil(4.5), ceil(2.1)
        {{0.01, 0, 0, 0}, 10, 7, 1, 1},      // at least 1
        {{-1, 0, 0, 1}, 10, 10, 11, 11},     // a mirror is no pure scale
    };
    for (const Row &r : rows) {
        int32_t w, h;
        double c[8];
        gfx_TransformOutputSize(r.m, r.w, r.h, &w, &h, c);
        EXPECT_EQ(w, r.ww) << r.m[0];
        EXPECT_EQ(h, r.wh) << r.m[0];
        // Picks out the pure scales, whose corners end at the last pixel (w - 1, h - 1). The
        // mirror is the one row with a negative factor.
        if (r.m[0] >= 0) {
            EXPECT_EQ(std::vector<double>(c, c + 8),
                      (std::vector<double>{0, 0, w - 1.0, 0, w - 1.0, h - 1.0, 0, h - 1.0}));
        }
    }
}

// The display's size is used only when layer scaling is on and both the image size and the factors
// equal the display's. 749 and 401 lie on either side of the products, so neither can be mistaken
// for them. A width of 301 misses the match and gives ceil(752.5) = 753.
TEST(TransformSizes, ALayerScaledDisplayCoversItsWindowExactly)
{
    // The display's own scaled size wins over ceil(300 x 2.5) = 750 and ceil(250 x 1.6) = 400.
    DisplayRecord d{};
    d.input.layerScale = 1;
    d.input.width = 300;
    d.input.height = 250;
    d.input.scaleX = 2.5;
    d.input.scaleY = 1.6;
    d.scaledWidth = 749;
    d.scaledHeight = 401;
    disp_SetCurrentDisplay(&d);
    const double m[4] = {2.5, 0, 0, 1.6};
    struct Row {
        const char *name;
        uint32_t layerScale;
        int32_t w, h, ww, wh;
    } rows[] = {
        {"the display's size at its factors", 1, 300, 250, 749, 401},
        {"another size", 1, 301, 250, 753, 400},
        {"no layer scaling", 0, 300, 250, 750, 400},
    };
    for (const Row &r : rows) {
        d.input.layerScale = r.layerScale;
        int32_t w, h;
        gfx_TransformOutputSize(m, r.w, r.h, &w, &h, nullptr);
        EXPECT_EQ(w, r.ww) << r.name;
        EXPECT_EQ(h, r.wh) << r.name;
    }
    d.input.layerScale = 1;
    // The size matches but the vertical factor is 1.5, not 1.6, so both sides fall back to the
    // ceilings, 750 and 250 x 1.5 = 375.
    const double other[4] = {2.5, 0, 0, 1.5};
    int32_t w, h;
    gfx_TransformOutputSize(other, 300, 250, &w, &h, nullptr);
    EXPECT_EQ(w, 750);
    EXPECT_EQ(h, 375);
    // The display is a local record whose changes in the loop were seen through the current
    // display, so it must be detached before it goes out of scope.
    disp_SetCurrentDisplay(nullptr);
}

// Zero means a right angle was found and one of the three outputs tells which. The quarter output
// is 1 for 90 degrees and its equal -270, and 2 for 270 and -90.
TEST(RightAngles, OnlyBitwiseEqualMatricesInTheirOrder)
{
    struct Row {
        double angle;
        int32_t full, half, quarter;
    } rows[] = {
        {360, 1, 0, 0}, {180, 0, 1, 0}, {-180, 0, 1, 0}, {90, 0, 0, 1},
        {-270, 0, 0, 1}, {270, 0, 0, 2}, {-90, 0, 0, 2},
    };
    for (const Row &r : rows) {
        const std::vector<double> m = made(r.angle);
        int32_t full = 0, half = 0, quarter = 0;
        EXPECT_EQ(gfx_DetectRightAngle(m.data(), &full, &half, &quarter), 0) << r.angle;
        EXPECT_EQ(full, r.full) << r.angle;
        EXPECT_EQ(half, r.half) << r.angle;
        EXPECT_EQ(quarter, r.quarter) << r.angle;
    }
    // Other scales, the plain identity, a bit off or an exact (0, 1, -1, 0): the general path.
    std::vector<double> off = made(90);
    // Moves one entry by the smallest step a double has. That is enough to lose the match, so
    // there is no tolerance in the comparison.
    off[0] = std::nextafter(off[0], 1.0);
    for (const std::vector<double> &m : {made(90, 2), std::vector<double>(kIdentity, kIdentity + 4), off,
                                         std::vector<double>(kTurn, kTurn + 4), made(45)}) {
        int32_t full = 0, half = 0, quarter = 0;
        EXPECT_NE(gfx_DetectRightAngle(m.data(), &full, &half, &quarter), 0);
        EXPECT_EQ(full + half + quarter, 0);
    }
}

// The position must equal that of gfx_TransformedBounds for the same arguments, but the size
// follows the kind of matrix. Right angles exchange or keep the sides without the extra pixel, the
// pure scale gives 3 x 2 = 6 and 2 x 3 = 6, and the shear gives 3 + 2 + 1 = 6 by 2 + 1 = 3. The x
// and y of the wanted box are not read.
TEST(TransformPlacement, PositionFromBoundsAndSizeByKind)
{
    const double centre[2] = {0.5, 0.5};
    struct Row {
        const char *name;
        std::vector<double> m;
        Box want;
    } rows[] = {
        {"quarter turn: sides exchanged", made(90), {0, 0, 2, 3}},
        {"half turn: unchanged", made(180), {0, 0, 3, 2}},
        {"full turn: unchanged", made(360), {0, 0, 3, 2}},
        {"pure scale", {2, 0, 0, 3}, {0, 0, 6, 6}},
        {"general", {1, 0, 1, 1}, {0, 0, 6, 3}},
    };
    for (const Row &r : rows) {
        Box b{}, bounds{};
        double c[8];
        gfx_TransformPlacement(7, 9, 0, 0, 3, 2, 3, 2, centre, r.m.data(), &b.x, &b.y, &b.w, &b.h, c);
        gfx_TransformedBounds(7, 9, 0, 0, 3, 2, 3, 2, r.m.data(), &bounds.x, &bounds.y, nullptr, nullptr, 0.5, 0.5);
        EXPECT_EQ(b.x, bounds.x) << r.name;
        EXPECT_EQ(b.y, bounds.y) << r.name;
        EXPECT_EQ(b.w, r.want.w) << r.name;
        EXPECT_EQ(b.h, r.want.h) << r.name;
    }
}
