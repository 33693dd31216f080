// Shapes drawn onto a selected brush: a VM with the graphics library started, the draw library's
// vertex buffers, and a display whose selection is a white brush of 200 x 160 pixels. The
// applet's version and the legacy switch are reset after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coverage_fixture.h"

#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "display/disp.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_target.h"
#include "gfx/graphics_lib.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace shapetest {

// What python3-opencv draws for a hard polygon (pixel vertices from 0, 0) with the style's border
// and shadow, its box at x, y on a w x h picture of the background: the shadow (the border
// polygon moved by the shadow's offset), the border polygon and the fill polygon, each filled in
// its colour over the one before. The border polygon is the geometry's; empty when the oracle
// could not run.
inline std::vector<uint32_t> openCvPolygonPicture(std::vector<double> v, int32_t x, int32_t y, int32_t boxWidth,
                                                  int32_t boxHeight, ShapeStyle style, uint32_t color,
                                                  int32_t shadowDx, int32_t shadowDy, int32_t w, int32_t h,
                                                  uint32_t background)
{
    DrawTransform identity{};
    gfx_InitialDrawTransform(&identity);
    ShapeRecord s{};
    s.type = SHAPETYPE_POLYGON;
    s.lineBased = 1;
    s.x = x;
    s.y = y;
    s.width = boxWidth;
    s.height = boxHeight;
    s.vertices = v.data();
    s.vertexCount = int32_t(v.size() / 2);
    s.color = color;
    s.style = &style;
    s.transform = &identity;
    double *fill = nullptr, *border = nullptr;
    int32_t fillCount = 0, borderCount = 0;
    draw_BuildShapeGeometry(draw_GetShapeBuffers(), &s, nullptr, nullptr, &fill, &fillCount, &border, &borderCount);
    auto job = [&](const double *p, int32_t n, int32_t dx, int32_t dy) {
        std::string j = "fill " + std::to_string(w) + " " + std::to_string(h);
        for (int32_t i = 0; i < n; i++) {
            j += " " + std::to_string(int32_t(p[2 * i] + (s.imageX + dx) * DRAW_FIXEDONE));
            j += " " + std::to_string(int32_t(p[2 * i + 1] + (s.imageY + dy) * DRAW_FIXEDONE));
        }
        return j;
    };
    const auto cov = covtest::oracle({job(border, borderCount, shadowDx, shadowDy), job(border, borderCount, 0, 0),
                                      job(fill, fillCount, 0, 0)});
    std::vector<uint32_t> out;
    if (cov.size() != 3 || borderCount < 3)
        return out;
    const uint32_t colours[3] = {style.shadowColor & 0xFFFFFFu, style.borderColor & 0xFFFFFFu, color};
    out.assign(size_t(w) * size_t(h), background);
    for (size_t i = 0; i < out.size(); i++)
        for (int k = 0; k < 3; k++)
            if (cov[size_t(k)][i])
                out[i] = colours[k];
    return out;
}

struct OnBrush : ::testing::Test {
    static constexpr int32_t W = 200, H = 160;
    static constexpr uint32_t kWhite = 0xFFFFFF;
    VMState *L = nullptr;
    DisplayRecord *display = nullptr;
    RenderTarget target{};
    EngineBitmap *brush = nullptr;
    ShapeStyle style{};
    DrawTransform transform{};
    AppletSettings settings{};
    int32_t savedPaletteMode = 0;

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "graphics", graphics_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(graphics_Init(L), 0);
        vm_SetTop(L, 0);
        ASSERT_EQ(draw_InitVertexBuffers(), 0);
        savedPaletteMode = pal_PaletteMode;
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_ResetDrawStyles();
        gfx_InitialShapeStyle(&style);
        style.fillStyle = FILLCOLOR;
        gfx_InitialDrawTransform(&transform);
        brush = gfx_AllocPixelBitmap(W, H, 0, nullptr);
        ASSERT_NE(brush, nullptr);
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        gfx_InitRenderTarget(&target, 3, nullptr, 0, nullptr, brush, nullptr, nullptr, nullptr, W, H, 32, 1);
        target.prepared = 1;
        display = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        ASSERT_NE(display, nullptr);
        display->header.type = 21;
        display->selection.targetType = SELTARGET_PIXELS;
        display->selection.pixels = brush;
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&target);
        setVersion(6, 0);
        plr_GetLegacyFlags()->lineBasedShapes = 0;
    }

    void TearDown() override
    {
        os_FailNthAlloc(0);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        os_Free(display->dirty.entries);
        os_Free(display);
        gfx_FreePixelBitmap(brush);
        plr_InstallVMServices(nullptr);
        plr_GetLegacyFlags()->lineBasedShapes = 0;
        pal_PaletteMode = savedPaletteMode;
        draw_ShutdownVertexBuffers();
        graphics_FreeState();
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
        gfx_ResetDrawStyles();
    }

    // The applet was compiled for this version.
    void setVersion(int32_t major, int32_t minor)
    {
        settings.versionChecks = 1;
        settings.requiredVersion = {major, minor};
        plr_InstallVMServices(&settings);
    }

    uint32_t at(int32_t x, int32_t y) { return gfx_ReadPixel(brush, x, y, 0) & 0xFFFFFF; }

    // How dark each pixel of the rectangle is: 255 - its green channel (shapes are drawn black).
    std::vector<uint8_t> darkness(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        std::vector<uint8_t> out;
        for (int32_t j = y; j < y + h; j++)
            for (int32_t i = x; i < x + w; i++)
                out.push_back(uint8_t(255 - ((at(i, j) >> 8) & 0xFF)));
        return out;
    }

    // The box around every pixel that is no longer white; false when none changed.
    bool touched(int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2)
    {
        *x1 = *y1 = 1 << 30;
        *x2 = *y2 = -1;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++)
                if (at(x, y) != kWhite) {
                    *x1 = std::min(*x1, x);
                    *y1 = std::min(*y1, y);
                    *x2 = std::max(*x2, x);
                    *y2 = std::max(*y2, y);
                }
        return *x2 >= 0;
    }

    int32_t box(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, int32_t corners = 0, uint32_t flags = 0)
    {
        return draw_DrawBoxShape(L, nullptr, &style, x, y, w, h, color, corners, corners, corners, corners,
                                 PALETTEMODE_REMAP, &transform, nullptr, flags);
    }
    int32_t circle(int32_t x, int32_t y, int32_t r, uint32_t color)
    {
        return draw_DrawEllipseShape(L, nullptr, &style, SHAPETYPE_CIRCLE, x, y, r, r, color, PALETTEMODE_REMAP,
                                     &transform, nullptr, 0);
    }
};

}  // namespace shapetest
