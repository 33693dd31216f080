/*
 * Records what the display code sends to the window, so that tests can check it without one. Both
 * output functions pass their rectangle to one recorder, which copies the colours during the call
 * and appends an entry to a shared list that nothing here empties.
 */
#include "window_recorder.h"

#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"

std::vector<layertest::WindowUpdate> layertest::windowUpdates;

namespace {

void record(EngineBitmap *pixels, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width, int32_t height,
            EngineBitmap *pens, const uint32_t *palette)
{
    layertest::WindowUpdate u{pixels ? pixels : pens, dx, dy, width, height, {}};
    // Row by row: with width 10, the pixel at x = 3, y = 2 lands at index 23.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // A colour bitmap wins over pens; pens without a palette leave the entry's pixels
            // empty, though its size is still recorded.
            if (pixels)
                u.pixels.push_back(gfx_ReadPixel(pixels, sx + x, sy + y, 0) & 0xFFFFFF);
            else if (pens && palette)
                u.pixels.push_back(palette[gfx_ReadPixel(pens, sx + x, sy + y, 1) & 0xFF] & 0xFFFFFF);
        }
    layertest::windowUpdates.push_back(std::move(u));
}

}  // namespace

void disp_RefreshRect(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, EngineBitmap *pens, const uint32_t *palette, uint32_t)
{
    record(pixels, sx, sy, dx, dy, width, height, pens, palette);
}

void disp_BlitToWindow(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, int32_t, int32_t, uint32_t, EngineBitmap *, EngineBitmap *,
                       EngineBitmap *pens, const uint32_t *palette, int32_t, void *)
{
    record(pixels, sx, sy, dx, dy, width, height, pens, palette);
}
