// A display of the tests for the blitter and the redraw: a render target standing for its picture,
// drawing and composed buffers of pixels (or pens for a palette display), the global draw settings
// saved and restored, and the recorders emptied.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx_fixture.h"
#include "remap_recorder.h"
#include "show_recorder.h"

namespace gfxtest {

inline EngineBitmap *pixelsFilled(int32_t w, int32_t h, uint32_t color)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(bm, nullptr);
    if (bm)
        gfx_FillBitmapRect(bm, 0, 0, w, h, color);
    return bm;
}

// A picture whose every pixel tells its place: 0xXXYY00 + tag.
inline EngineBitmap *pixelsPattern(int32_t w, int32_t h, uint32_t tag = 0x11)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(bm, nullptr);
    for (int32_t y = 0; bm && y < h; y++)
        for (int32_t x = 0; x < w; x++)
            gfx_WritePixel(bm, x, y, uint32_t((x + 1) << 16 | (y + 1) << 8 | tag), 0);
    return bm;
}

inline uint32_t patternAt(int32_t x, int32_t y, uint32_t tag = 0x11)
{
    return uint32_t((x + 1) << 16 | (y + 1) << 8 | tag);
}

inline uint32_t at(EngineBitmap *bm, int32_t x, int32_t y)
{
    return gfx_ReadPixel(bm, x, y, 0) & 0xFFFFFF;
}

// Rows of a 1-bit mask as '1' and '.'.
inline std::vector<std::string> maskRows(EngineBitmap *m, int32_t w, int32_t h)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < h; y++) {
        std::string r;
        for (int32_t x = 0; x < w; x++)
            r += gfx_ReadPixel(m, x, y, 1) ? '1' : '.';
        rows.push_back(r);
    }
    return rows;
}

struct DisplayFixture : NoAdapter {
    RenderTarget target{};
    DisplayRecord *display = nullptr;
    uint32_t palette[256]{};
    int32_t w = 16, h = 8;
    int32_t savedPaletteMode = 0, savedDither = 0, savedPen = 0, savedMaskMode = 0, savedIntensity = 0;

    void SetUp() override
    {
        NoAdapter::SetUp();
        shows.clear();
        remapCalls.clear();
        savedPaletteMode = pal_PaletteMode;
        savedDither = pal_DitherMode;
        savedPen = gfx_DrawPen;
        savedMaskMode = gfx_MaskMode;
        savedIntensity = gfx_AlphaIntensity;
        for (int32_t i = 0; i < 256; i++)
            palette[i] = uint32_t(i * 0x010101);
    }

    void TearDown() override
    {
        if (display) {
            DisplayBuffer *buffers[] = {&display->backgroundCopy, &display->backBuffer};
            for (DisplayBuffer *b : buffers) {
                if (b->pixels)
                    gfx_FreePixelBitmap(b->pixels);
                if (b->pens)
                    gfx_FreePenPlane(b->pens);
            }
            os_Free(display->dirty.entries);
            os_Free(display);
            display = nullptr;
        }
        disp_SetCurrentDisplay(nullptr);
        disp_SetCurrentOutput(nullptr);
        pal_PaletteMode = savedPaletteMode;
        pal_DitherMode = savedDither;
        gfx_DrawPen = savedPen;
        gfx_MaskMode = savedMaskMode;
        gfx_AlphaIntensity = savedIntensity;
        shows.clear();
        NoAdapter::TearDown();
    }

    // The current display: a true-colour one (drawing buffer filled with 0x000020, composed buffer
    // with 0x000030) or a palette one (pens 2 and 3).
    void makeDisplay(bool pens = false)
    {
        gfx_InitRenderTarget(&target, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, w, h, pens ? 8 : 24,
                             1);
        target.palette = palette;
        display = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        ASSERT_NE(display, nullptr);
        display->header.type = 21;
        display->selection.targetType = SELTARGET_DISPLAY;
        display->bgpic = reinterpret_cast<BGPicNode *>(&target);
        if (pens) {
            display->backgroundCopy.pens = planeWith(BITMAP_PENS, w, h, Bytes(size_t(w * h), 2));
            display->backBuffer.pens = planeWith(BITMAP_PENS, w, h, Bytes(size_t(w * h), 3));
            display->palettePicture = 1;
        } else {
            display->backgroundCopy.pixels = pixelsFilled(w, h, 0x000020);
            display->backBuffer.pixels = pixelsFilled(w, h, 0x000030);
        }
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&target);
    }

    void scaleDisplay()
    {
        display->input.autoScale = 1;
        display->scaledWidth = w * 2;
        display->scaledHeight = h * 2;
    }
};

// The arguments of a plain blit of a w x h source to (dx, dy) of a destination.
inline BlitArgs blitOf(EngineBitmap *source, int32_t sw, int32_t sh, EngineBitmap *dest, int32_t dw, int32_t dh,
                       int32_t dx, int32_t dy, uint32_t flags)
{
    BlitArgs a{};
    a.sourcePixels = source;
    a.destPixels = dest;
    a.dx = dx;
    a.dy = dy;
    a.width = sw;
    a.height = sh;
    a.sourceWidth = sw;
    a.sourceHeight = sh;
    a.destWidth = dw;
    a.destHeight = dh;
    a.flags = flags;
    a.key = -1;
    a.paletteMode = a.drawPen = a.ditherMode = -1;
    return a;
}

}  // namespace gfxtest
