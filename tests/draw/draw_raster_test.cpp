// The outline rasteriser reached through a shape record and an alpha plane: the plane's padded
// rows receive what the engine draws, the size is the measured one, and the coverage is the
// shape's area.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/os/os.h"
#include "draw/draw_raster.h"
#include "draw/vec_engine.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_style.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

namespace {

// Sums coverage in whole pixels: a byte of 255 adds 1 and one of 51 adds 0.2, so the result
// compares directly with a geometric area. Rows are stepped by bpr but read only up to w, which
// keeps padding bytes out of the sum.
double coverageArea(const uint8_t *p, int32_t w, int32_t h, int32_t bpr)
{
    double sum = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            sum += p[y * bpr + x] / 255.0;
    return sum;
}

}  // namespace

TEST(DrawRaster, OutlineIntoAnAlphaPlane)
{
    ShapeStyle style{};
    gfx_InitialShapeStyle(&style);
    style.outlineThickness = 3;
    struct Case {
        const char *what;
        int32_t type, rx, ry;
        uint32_t filled;
        int32_t margin;
        double area;  // of the true outline
    };
    const double pi = std::acos(-1.0);
    // The ring's area is its circumference times the stroke width of 3. A margin of 4 widens the
    // radius from 21 to 25, hence 25 squared for the grown circle.
    const Case cases[] = {
        {"circle", SHAPETYPE_CIRCLE, 21, 21, 1, 0, pi * 21 * 21},
        {"ellipse", SHAPETYPE_ELLIPSE, 30, 13, 1, 0, pi * 30 * 13},
        {"ring", SHAPETYPE_CIRCLE, 21, 21, 0, 0, 2 * pi * 21 * 3},
        {"grown circle", SHAPETYPE_CIRCLE, 21, 21, 1, 4, pi * 25 * 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShapeRecord s{};
        s.type = c.type;
        s.radiusX = c.rx;
        s.radiusY = c.ry;
        s.endAngle = 360;
        s.clockwise = 1;
        s.style = &style;
        int32_t w = 0, h = 0;
        // The measured size allocates the plane, is passed to the rasteriser and sizes the
        // reference picture, so all three describe the same pixel grid.
        draw_MeasureOutline(&s, c.filled, c.margin, &w, &h);
        ASSERT_GE(w, 2 * c.rx);
        ASSERT_GE(h, 2 * c.ry);
        EngineBitmap *plane = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        ASSERT_NE(plane, nullptr);
        int32_t rw = 0, rh = 0;
        ASSERT_EQ(draw_RasterOutline(plane, &s, c.filled, c.margin, w, h, &rw, &rh), 1);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);

        // The engine's own picture in tightly packed rows.
        ShapeOutlineRequest r{};
        // Zeroed and exactly w bytes per row, so it may differ from the plane in row stride but
        // must not differ in any pixel.
        std::vector<uint8_t> flat(size_t(w) * h, 0);
        r.target = flat.data();
        r.bytesPerRow = w;
        r.type = c.type;
        r.radiusX = c.rx;
        r.radiusY = c.ry;
        r.endAngle = 360;
        r.clockwise = 1;
        r.imageWidth = w;
        r.imageHeight = h;
        r.margin = c.margin;
        const int32_t corners[4] = {0, 0, 0, 0};
        r.corners = corners;
        r.filled = int32_t(c.filled);
        // The request carries no style, so this must equal the outlineThickness set above or the
        // ring would differ.
        r.lineWidth = 3;
        ASSERT_EQ(vec_RenderShapeOutline(&r), 1);

        uint8_t *p = nullptr;
        int32_t bpr = 0;
        const uintptr_t token = gfx_LockBitmap(plane, &p, &bpr, 0);
        ASSERT_NE(token, 0u);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                ASSERT_EQ(p[y * bpr + x], flat[y * w + x]) << x << "," << y;
        // The tolerance is relative: for the circle of radius 21, about 1385 pixels, it allows
        // roughly 42 either way.
        EXPECT_NEAR(coverageArea(p, w, h, bpr), c.area, c.area * 0.03);
        gfx_UnlockBitmap(token);
        gfx_FreeAlpha(plane);
    }
}

namespace {

// A square polygon of side pixels from 0, 0, in 16.16.
std::vector<double> square(int32_t side)
{
    // The far corner names the last pixel, not the edge beyond it: side 10 gives 9 * 65536 =
    // 589824, and the tests expect pixels 0 to 9 covered.
    const double s = (side - 1) * 65536.0;
    return {0, 0, s, 0, s, s, 0, s};
}

// Resets the caller's style and keeps a pointer to it, so the style must outlive the record. Fill,
// border and shadow get pure red, green and blue, so a pixel's colour tells which part was drawn
// last there.
ShapeRecord flatRecord(ShapeStyle *style)
{
    gfx_InitialShapeStyle(style);
    ShapeRecord s{};
    s.type = SHAPETYPE_POLYGON;
    s.lineBased = 1;
    s.fillStyle = FILLCOLOR;
    s.color = 0xFF0000;
    s.borderEnabled = 1;
    s.borderColor = 0x00FF00;
    s.shadowEnabled = 1;
    s.shadowColor = 0x0000FF;
    s.style = style;
    return s;
}

}  // namespace

// Opaque and not smoothed: pixels and a mask, never an alpha channel; shadow, then border, then
// fill, each over the one before.
TEST(DrawRaster, OpaqueFlatShapeHasPixelsAndAMask)
{
    ShapeStyle style{};
    ShapeRecord s = flatRecord(&style);
    BitmapSet set{};
    ASSERT_EQ(draw_AllocShapeSet(&s, 20, 20, 0, &set), 0);
    ASSERT_NE(set.pixels, nullptr);
    ASSERT_NE(set.mask, nullptr);
    EXPECT_EQ(set.alpha, nullptr);
    const std::vector<double> fill = square(10), border = square(14);
    // The parts hold raw pointers into the two vectors, which must stay alive until rendering is
    // done. The fill sits 2 pixels inside the border, and the closing 4, 4 shifts the shadow,
    // which ends at pixel 17 and so fits the 20 pixel set.
    LineShapeParts parts{fill.data(), 4, 2, 2, 10, 10, border.data(), 4, 0, 0, 14, 14, 4, 4};
    ASSERT_EQ(draw_RenderFlatShape(&s, &parts, &set, nullptr), 0);

    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(set.pixels, PIXACCESS_READONLY, &a), 0u);
    uint8_t *m = nullptr;
    int32_t mb = 0;
    const uintptr_t mt = gfx_LockBitmap(set.mask, &m, &mb, 0);
    ASSERT_NE(mt, 0u);
    for (int32_t y = 0; y < 20; y++)
        for (int32_t x = 0; x < 20; x++) {
            const bool inFill = x >= 2 && x < 12 && y >= 2 && y < 12;
            const bool inBorder = x < 14 && y < 14;
            const bool inShadow = x >= 4 && x < 18 && y >= 4 && y < 18;
            // The topmost part wins: 5,5 lies in all three and is red, 13,13 is green, 15,15 is
            // blue and 19,19 belongs to none.
            const uint32_t want = inFill ? 0xFF0000 : inBorder ? 0x00FF00 : inShadow ? 0x0000FF : 0;
            const uint32_t got =
                gfx_Pixel32ToArgb(a.format, reinterpret_cast<const uint32_t *>(a.pixels)[y * a.pixelsPerRow + x]) &
                0xFFFFFF;
            // Colour is compared only where a part was drawn; elsewhere the mask bit alone is
            // checked.
            if (want) {
                EXPECT_EQ(got, want) << x << "," << y;
            }
            // One bit per pixel, leftmost in the high bit: x = 10 reads byte 1, shifted right by
            // 5.
            EXPECT_EQ((m[y * mb + (x >> 3)] >> (7 - (x & 7))) & 1, want ? 1 : 0) << x << "," << y;
        }
    gfx_UnlockBitmap(mt);
    gfx_EndPixelAccess(&a);
    gfx_FreeBitmapSetSlots(&set);
}

// Any transparency or smoothing gives pixels with an alpha channel; a shape with its own alpha
// gets only the channel. The alpha channel holds each part's strength.
TEST(DrawRaster, TransparentFlatShapeHasAnAlphaChannel)
{
    ShapeStyle style{};
    ShapeRecord s = flatRecord(&style);
    // With no shadow nothing is drawn beyond the border's last pixel, 13, so the sample at 15,15
    // must stay 0.
    s.shadowEnabled = 0;
    s.fillTransparency = 100;
    BitmapSet set{};
    ASSERT_EQ(draw_AllocShapeSet(&s, 16, 16, 0, &set), 0);
    ASSERT_NE(set.pixels, nullptr);
    EXPECT_EQ(set.mask, nullptr);
    ASSERT_NE(set.alpha, nullptr);
    const std::vector<double> fill = square(10), border = square(14);
    LineShapeParts parts{fill.data(), 4, 2, 2, 10, 10, border.data(), 4, 0, 0, 14, 14, 0, 0};
    ASSERT_EQ(draw_RenderFlatShape(&s, &parts, &set, nullptr), 0);
    uint8_t *p = nullptr;
    int32_t bpr = 0;
    const uintptr_t t = gfx_LockBitmap(set.alpha, &p, &bpr, 0);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(p[0], 255);           // opaque border
    EXPECT_EQ(p[5 * bpr + 5], 255);  // the fill composited over the border stays opaque
    EXPECT_EQ(p[15 * bpr + 15], 0);
    gfx_UnlockBitmap(t);
    gfx_FreeBitmapSetSlots(&set);

    BitmapSet own{};
    ASSERT_EQ(draw_AllocShapeSet(&s, 16, 16, 1, &own), 0);
    EXPECT_EQ(own.pixels, nullptr);
    EXPECT_EQ(own.mask, nullptr);
    EXPECT_NE(own.alpha, nullptr);
    gfx_FreeBitmapSetSlots(&own);
}

TEST(DrawRaster, AllocationFailuresFreeEverything)
{
    ShapeStyle style{};
    // Zero takes the pixels and mask route, 50 the pixels and alpha route, so both second
    // allocations get their turn to fail.
    for (int32_t transparency : {0, 50}) {
        ShapeRecord s = flatRecord(&style);
        s.fillTransparency = transparency;
        std::vector<int32_t> seen;
        // Each round fails a later allocation, until n passes the last one and the call succeeds,
        // which ends the loop.
        for (uint32_t n = 1; n < 20; n++) {
            os_FailNthAlloc(n);
            BitmapSet set{};
            const int32_t rc = draw_AllocShapeSet(&s, 30, 20, 0, &set);
            // Disarmed before anything else runs, so a pending failure can't hit later calls.
            os_FailNthAlloc(0);
            if (rc == 0) {
                gfx_FreeBitmapSetSlots(&set);
                break;
            }
            seen.push_back(rc);
            // A failed call must leave all three slots null, including pixels that were allocated
            // before the second plane failed.
            EXPECT_TRUE(!set.pixels && !set.mask && !set.alpha);
        }
        // Guards front and back below, which are undefined on an empty vector.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), ERR_BITMAP);
        EXPECT_EQ(seen.back(), transparency ? ERR_ALLOCALPHA : ERR_ALLOCMASK);
    }
}
