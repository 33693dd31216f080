// The outline rasteriser reached through a shape record and an alpha plane: the plane's padded
// rows receive what the engine draws, the size is the measured one, and the coverage is the
// shape's area.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "draw/draw_raster.h"
#include "draw/vec_engine.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_style.h"

namespace {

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
        r.lineWidth = 3;
        ASSERT_EQ(vec_RenderShapeOutline(&r), 1);

        uint8_t *p = nullptr;
        int32_t bpr = 0;
        const uintptr_t token = gfx_LockBitmap(plane, &p, &bpr, 0);
        ASSERT_NE(token, 0u);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                ASSERT_EQ(p[y * bpr + x], flat[y * w + x]) << x << "," << y;
        EXPECT_NEAR(coverageArea(p, w, h, bpr), c.area, c.area * 0.03);
        gfx_UnlockBitmap(token);
        gfx_FreeAlpha(plane);
    }
}
