// Rectangles, blit clipping, point lists, transformed bounds and shadow room.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/gfx.h"

// A rectangle stops before x + w, so {0, 0, 10, 10} ends at column 9 and misses one starting at
// 10. Read as inclusive corners, the same numbers reach column 10 and meet it. Having both answers
// in one row guards against swapping the two conventions.
TEST(Rects, OverlapTouchingAndSharedEdges)
{
    struct Row {
        int32_t a[4], b[4];
        bool rects;  // gfx_RectsOverlap of {x, y, w, h}
        bool boxes;  // gfx_BoxesOverlap of the same numbers as inclusive corners
    };
    const Row rows[] = {
        {{0, 0, 10, 10}, {10, 0, 10, 10}, false, true},   // touching on the right / sharing x 10
        {{0, 0, 10, 10}, {0, 10, 10, 10}, false, true},   // touching below
        {{0, 0, 10, 10}, {9, 9, 10, 10}, true, true},     // one pixel in common
        {{0, 0, 10, 10}, {-10, 0, 10, 10}, false, true},  // touching on the left
        {{5, 5, 1, 1}, {5, 5, 1, 1}, true, false},    // as boxes, corners given backwards meet nothing
        {{0, 0, 10, 10}, {11, 11, 2, 2}, false, false},
        {{0, 0, 0, 0}, {0, 0, 5, 5}, false, true},        // an empty rectangle meets nothing
    };
    for (const Row &r : rows) {
        EXPECT_EQ(gfx_RectsOverlap(r.a[0], r.a[1], r.a[2], r.a[3], r.b[0], r.b[1], r.b[2], r.b[3]), r.rects)
            << r.b[0] << "," << r.b[1];
        EXPECT_EQ(gfx_BoxesOverlap(r.a[0], r.a[1], r.a[2], r.a[3], r.b[0], r.b[1], r.b[2], r.b[3]), r.boxes)
            << r.b[0] << "," << r.b[1];
    }
    // Far-off rectangles do not wrap around.
    EXPECT_FALSE(gfx_RectsOverlap(INT32_MAX - 1, 0, 100, 10, INT32_MIN, 0, 10, 10));
}

TEST(Rects, UnionAndIntersection)
{
    int32_t x = 10, y = 10, w = 5, h = 5;
    // The first rectangle is updated in place. The far edges are max(15, 3) = 15 and max(15, 22) =
    // 22, and subtracting the new origin (0, 10) gives 15 x 12.
    gfx_UnionRect(&x, &y, &w, &h, 0, 12, 3, 10);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(w, 15);
    EXPECT_EQ(h, 12);
    gfx_IntersectRects(0, 0, 10, 10, 5, 6, 10, 10, &x, &y, &w, &h);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 4);
    // Rectangles that are apart yield a width of zero or less rather than a flag, so a caller has
    // to test the size before using the result.
    gfx_IntersectRects(0, 0, 10, 10, 20, 0, 5, 5, &x, &y, &w, &h);
    EXPECT_LE(w, 0);
    // Touching edges give exactly 0, the border between a real overlap and a gap.
    gfx_IntersectRects(0, 0, 10, 10, 10, 0, 5, 5, &x, &y, &w, &h);
    EXPECT_EQ(w, 0);
}

TEST(Rects, ClipToBounds)
{
    struct Row {
        int32_t in[4], out[4];
    };
    // Cutting the left side moves x to 0 and takes the same 5 off the width, so the right edge
    // stays at 15. A rectangle starting at 200 keeps its x and gets 100 - 200 = -100, which a
    // caller has to read as empty.
    const Row rows[] = {
        {{-5, -3, 20, 20}, {0, 0, 15, 17}},
        {{90, 95, 20, 20}, {90, 95, 10, 5}},
        {{10, 10, 5, 5}, {10, 10, 5, 5}},
        {{200, 0, 5, 5}, {200, 0, -100, 5}},
    };
    for (const Row &r : rows) {
        int32_t x = r.in[0], y = r.in[1], w = r.in[2], h = r.in[3];
        gfx_ClipRectToBounds(0, 0, 100, 100, &x, &y, &w, &h);
        EXPECT_EQ(x, r.out[0]);
        EXPECT_EQ(y, r.out[1]);
        EXPECT_EQ(w, r.out[2]);
        EXPECT_EQ(h, r.out[3]);
    }
}

namespace {

ClipRegion region(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The braces zero the fields that are not assigned below.
    ClipRegion r{};
    r.header.type = 35;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

}  // namespace

TEST(ClipBlit, DestinationSourceAndRegion)
{
    // It spans columns 20 to 49 and rows 10 to 49, well inside the destination, so clipping to the
    // region and clipping to the destination give different numbers.
    ClipRegion reg = region(20, 10, 30, 40);
    struct Row {
        const char *what;
        bool useRegion;
        uint32_t enabled;
        int32_t in[6];   // sx, sy, dx, dy, w, h
        int32_t out[6];
    };
    // Source 64 x 64, destination 100 x 80.
    const Row rows[] = {
        {"inside", false, 0, {0, 0, 10, 10, 20, 20}, {0, 0, 10, 10, 20, 20}},
        {"negative destination moves the source", false, 0, {4, 2, -3, -5, 20, 20}, {7, 7, 0, 0, 17, 15}},
        {"right and bottom of the destination", false, 0, {0, 0, 90, 70, 20, 20}, {0, 0, 90, 70, 10, 10}},
        {"right of the source", false, 0, {50, 60, 0, 0, 20, 20}, {50, 60, 0, 0, 14, 4}},
        {"negative source left alone", false, 0, {-4, -2, 5, 5, 10, 10}, {-4, -2, 5, 5, 10, 10}},
        {"entirely outside", false, 0, {0, 0, 200, 0, 10, 10}, {0, 0, 200, 0, -100, 10}},
        {"region's left and top", true, 1, {0, 0, 15, 5, 20, 20}, {5, 5, 20, 10, 15, 15}},
        {"region's right and bottom instead of the destination's", true, 1, {0, 0, 40, 45, 30, 30},
         {0, 0, 40, 45, 10, 5}},
        {"the destination's edges do not apply with a region", true, 1, {0, 0, 25, 12, 60, 60},
         {0, 0, 25, 12, 25, 38}},
        {"a disabled region is the destination", true, 0, {0, 0, 15, 5, 20, 20}, {0, 0, 15, 5, 20, 20}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int32_t sx = r.in[0], sy = r.in[1], dx = r.in[2], dy = r.in[3], w = r.in[4], h = r.in[5];
        // The region counts only when the last argument is nonzero as well; the final row of the
        // table passes a region with 0 and gets the plain destination limits.
        gfx_ClipBlitRect(r.useRegion ? &reg : nullptr, &sx, &sy, &dx, &dy, &w, &h, 64, 64, 100, 80, r.enabled);
        EXPECT_EQ(sx, r.out[0]);
        EXPECT_EQ(sy, r.out[1]);
        EXPECT_EQ(dx, r.out[2]);
        EXPECT_EQ(dy, r.out[3]);
        EXPECT_EQ(w, r.out[4]);
        EXPECT_EQ(h, r.out[5]);
    }
    // With a region a destination origin left of the output clips to the region, not to 0.
    ClipRegion wide = region(0, 0, 200, 200);
    int32_t sx = 0, sy = 0, dx = -10, dy = 0, w = 30, h = 30;
    gfx_ClipBlitRect(&wide, &sx, &sy, &dx, &dy, &w, &h, 64, 64, 100, 80, 1);
    // Ten columns are cut on the left, so the source starts at 10 and 20 of the 30 columns remain.
    EXPECT_EQ(sx, 10);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(w, 20);
}

TEST(ClipBlit, HugeValuesClipToNothingWithoutWrapping)
{
    // dx + w does not fit in 32 bits. A wrapped right edge would be negative and look as if it lay
    // inside the destination.
    int32_t sx = 0, sy = 0, dx = INT32_MAX - 5, dy = 0, w = INT32_MAX, h = 10;
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, 64, 64, 100, 80, 0);
    EXPECT_LE(w, 0);
    // Moving dx from INT32_MIN to 0 takes 2147483648 off the width, one more than an int32_t can
    // hold, and the width still has to come out as zero or less.
    sx = 0, sy = 0, dx = INT32_MIN, dy = 0, w = 10, h = 10;
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, 64, 64, 100, 80, 0);
    EXPECT_LE(w, 0);
}

TEST(ClipToRegion, MovesTheSourceByTheDestinationsMove)
{
    ClipRegion reg = region(10, 20, 30, 30);
    int32_t dx = 5, dy = 15, sx = 100, sy = 200, w = 50, h = 50;
    // The destination comes before the source here, the reverse of gfx_ClipBlitRect. Moving dx
    // from 5 to 10 takes sx to 105 and w to 45, and the region's right edge at 40 then cuts w to
    // 30.
    gfx_ClipToRegion(&reg, &dx, &dy, &sx, &sy, &w, &h);
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(dy, 20);
    EXPECT_EQ(sx, 105);
    EXPECT_EQ(sy, 205);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 30);
    // A null region means no clipping, so the values from the call above have to survive.
    gfx_ClipToRegion(nullptr, &dx, &dy, &sx, &sy, &w, &h);
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(w, 30);
}

TEST(Geometry, NormalizePoints)
{
    double pts[] = {5, 7, -3, 10, 2, -1};
    double mx, my, w, h;
    // The size counts the last pixel: x runs from -3 to 5, which is 9 columns, not 8. The points
    // are shifted in place so that their minimum becomes 0 on both axes.
    gfx_NormalizePoints(pts, 3, 0, &mx, &my, &w, &h);
    EXPECT_EQ(mx, -3);
    EXPECT_EQ(my, -1);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 12);
    const double moved[] = {8, 8, 0, 11, 5, 0};
    for (int32_t i = 0; i < 6; i++)
        EXPECT_EQ(pts[i], moved[i]);
    // With the third argument set, coordinates are in 1/65536 units and the extra pixel is 65536
    // instead of 1.
    double fx[] = {65536, 0, 3 * 65536.0, 65536};
    gfx_NormalizePoints(fx, 2, 1, &mx, &my, &w, &h);
    EXPECT_EQ(w, 2 * 65536.0 + 65536);
    EXPECT_EQ(h, 65536.0 + 65536);
    // A count of 0 permits a null list, and the four outputs are still written.
    gfx_NormalizePoints(nullptr, 0, 0, &mx, &my, &w, &h);
    EXPECT_EQ(mx + my + w + h, 0);
}

TEST(Geometry, TransformedRectBounds)
{
    const double identity[4] = {1, 0, 0, 1};
    double x, y, w, h;
    // As with point lists, the bounds are one larger than the distance between the corners, so 10
    // x 20 becomes 11 x 21 even untransformed.
    gfx_TransformedRectBounds(identity, &x, &y, &w, &h, 3, 4, 10, 20, 0.5, 0.5);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 21);
    // A quarter turn around the centre of a 10 x 20 rectangle at the origin.
    const double turn[4] = {0, 1, -1, 0};
    // The centre is (5, 10). Turning swaps the half sizes 5 and 10, so x runs from -5 to 15 and y
    // from 5 to 15; one is then added to both lengths.
    gfx_TransformedRectBounds(turn, &x, &y, &w, &h, 0, 0, 10, 20, 0.5, 0.5);
    EXPECT_DOUBLE_EQ(x, -5);
    EXPECT_DOUBLE_EQ(y, 5);
    EXPECT_DOUBLE_EQ(w, 21);
    EXPECT_DOUBLE_EQ(h, 11);
    // Twice the size around the top-left corner.
    const double twice[4] = {2, 0, 0, 2};
    // The last two arguments place the fixed point as a fraction of the size. At 0, 0 the origin
    // stays put and the sides double to 20 and 40 before the extra one.
    gfx_TransformedRectBounds(twice, &x, &y, &w, &h, 0, 0, 10, 20, 0, 0);
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 41);
}

TEST(Geometry, ShadowRoom)
{
    // direction: width added, height added, left, top, right, bottom margins of size 3
    const int32_t rows[9][6] = {
        {0, 3, 0, 3, 0, 0}, {3, 3, 0, 3, 3, 0}, {3, 0, 0, 0, 3, 0}, {3, 3, 0, 0, 3, 3}, {0, 3, 0, 0, 0, 3},
        {3, 3, 3, 0, 0, 3}, {3, 0, 3, 0, 0, 0}, {3, 3, 3, 3, 0, 0}, {0, 0, 0, 0, 0, 0},
    };
    for (int32_t dir = 0; dir < 9; dir++) {
        SCOPED_TRACE(dir);
        int32_t w = 10, h = 20;
        gfx_AddShadowOffset(dir, 3, &w, &h);
        EXPECT_EQ(w - 10, rows[dir][0]);
        EXPECT_EQ(h - 20, rows[dir][1]);
        int32_t l, t, r, b;
        // Size and direction are swapped compared with gfx_AddShadowOffset. Both are plain
        // integers, so the compiler will not catch a mix-up.
        gfx_ShadowMargins(3, dir, &l, &t, &r, &b);
        EXPECT_EQ(l, rows[dir][2]);
        EXPECT_EQ(t, rows[dir][3]);
        EXPECT_EQ(r, rows[dir][4]);
        EXPECT_EQ(b, rows[dir][5]);
        // Size 0 has to give no margins in any of the nine directions.
        gfx_ShadowMargins(0, dir, &l, &t, &r, &b);
        EXPECT_EQ(l + t + r + b, 0);
    }
}
