// One-pixel lines into bitmaps of a display adapter: video bitmaps and, when the adapter asks for
// lines, its other bitmaps go through its Line entry with the flags of the bitmap's kind.
#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "display/disp.h"
#include "display/disp_satellite.h"
#include "draw/draw_line.h"
#include "gfx/test_adapter.h"

using gfxtest::AdapterTest;

TEST_F(AdapterTest, LinesIntoAdapterBitmapsTakeItsLineEntry)
{
    // A static record keeps its contents if the test is repeated in the same process, so it is
    // zeroed on each run.
    static DisplayRecord display;
    std::memset(static_cast<void *>(&display), 0, sizeof display);
    // Installed before the allocations below, because both bitmaps are meant to belong to this
    // adapter. ADAPTERBLIT_LINE is what brings the plain bitmap's lines to it too.
    adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_REALALPHA | DISPADAPTER_OWNSBITMAPS, ADAPTERBLIT_LINE);
    EngineBitmap *video = gfx_AllocPixelBitmap(16, 16, PIXBM_VIDEO, nullptr);
    EngineBitmap *plain = gfx_AllocPixelBitmap(16, 16, 0, nullptr);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(plain, nullptr);
    struct Case {
        const char *what;
        EngineBitmap *bitmap;
        int32_t selected;  // the display's selection kind, 0 for none
        // Flags are 2 for a video bitmap and 1 for another adapter bitmap; a selected mask or
        // alpha channel adds 4, giving 6. The colour's top byte is inverted for ordinary pixels,
        // 0xFF - 0x80 = 0x7F, but passed unchanged to a mask or alpha channel.
        uint32_t flags, color;
    };
    const Case cases[] = {
        {"video bitmap", video, 0, 2, 0x7F102030u},
        {"adapter bitmap", plain, 0, 1, 0x7F102030u},
        {"video bitmap's selected mask", video, MASK, 6, 0x80102030u},
        {"video bitmap's selected alpha channel", video, ALPHACHANNEL, 6, 0x80102030u},
    };
    disp_SetCurrentDisplay(&display);
    for (const Case &c : cases) {
        adapter.lines.clear();
        display.selection.targetType = c.selected;
        // The selection must point at the very bitmap drawn into for the mask and alpha cases to
        // count as selected; the first two cases leave it empty.
        display.selection.pixels = c.selected ? c.bitmap : nullptr;
        draw_LineIntoBitmap(c.bitmap, 1, 2, 9, 12, 0x80102030u);
        // Must stop the test on failure, since the next line reads the first element.
        ASSERT_EQ(adapter.lines.size(), 1u) << c.what;
        const auto &l = adapter.lines[0];
        // The adapter is handed its own inner bitmap, not the engine's record around it.
        EXPECT_EQ(l.bitmap, c.bitmap->inner) << c.what;
        EXPECT_EQ(l.flags, c.flags) << c.what;
        EXPECT_EQ(l.color, c.color) << c.what;
        EXPECT_EQ(l.x1, 1);
        EXPECT_EQ(l.y2, 12);
    }
    // The selection still points at the video bitmap after the last case, so the display is
    // deselected before that bitmap is freed.
    disp_SetCurrentDisplay(nullptr);
    gfx_FreePixelBitmap(video);
    gfx_FreePixelBitmap(plain);
}

namespace {

std::vector<SatelliteLine> g_heard;

// Keeps a copy of the line, so the checks don't depend on how long the sender's data lives;
// messages with other codes are ignored.
intptr_t hearLine(DisplaySatellite *, uint32_t code, void *data, void *)
{
    if (code == SATCODE_LINE)
        g_heard.push_back(*static_cast<SatelliteLine *>(data));
    return 0;
}

}  // namespace

// A one-pixel line onto a display without layers: the adapter's Line entry draws the window (the
// line clipped to the picture), the back buffer gets the same line, a satellite hears of it.
TEST_F(AdapterTest, DisplayLinesGoToTheWindowAndTheBackBuffer)
{
    static DisplayRecord display;
    std::memset(static_cast<void *>(&display), 0, sizeof display);
    adapter.install(0);
    constexpr int32_t W = 64, H = 48;
    EngineBitmap *back = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    ASSERT_NE(back, nullptr);
    gfx_FillBitmapRect(back, 0, 0, W, H, 0xFFFFFF);
    display.header.type = 21;
    display.selection.targetType = SELTARGET_DISPLAY;
    display.backgroundCopy.pixels = back;
    display.input.state = DISPSTATE_OPEN;
    // A made-up handle that the test only compares: it should come back as the bitmap argument of
    // the Line entry, which shows that the window was the target.
    display.input.platformHandle = 0x1234;
    // The zeroed list has to be initialised before a node can be added to it.
    util_NewList(&display.satellites);
    DisplaySatellite satellite{};
    satellite.callback = hearLine;
    satellite.display = &display;
    util_AddTail(&display.satellites, &satellite.node);
    RenderTarget target{};
    gfx_InitRenderTarget(&target, 21, nullptr, 0, nullptr, back, nullptr, nullptr, nullptr, W, H, 32, 1);
    disp_SetCurrentDisplay(&display);
    disp_SetCurrentOutput(&target);
    ShapeStyle style{};
    gfx_InitialShapeStyle(&style);
    DrawTransform transform{};
    gfx_InitialDrawTransform(&transform);

    struct Case {
        int32_t x1, y1, x2, y2;
        // The picture covers 0..63 by 0..47. The first line lies inside; the diagonal from -10,-10
        // enters at 0,0; the horizontal one to x = 90 is cut at W - 1 = 63.
        int32_t cx1, cy1, cx2, cy2;  // what reaches the window
    };
    const Case cases[] = {{2, 3, 40, 20, 2, 3, 40, 20}, {-10, -10, 10, 10, 0, 0, 10, 10}, {50, 5, 90, 5, 50, 5, 63, 5}};
    for (const Case &c : cases) {
        adapter.lines.clear();
        g_heard.clear();
        // Back to white, so a green end pixel can only come from this case's line.
        gfx_FillBitmapRect(back, 0, 0, W, H, 0xFFFFFF);
        // The position passed before the end points is the top left of the line's box, hence the
        // two minima.
        ASSERT_EQ(draw_DrawLineShape(nullptr, nullptr, &style, std::min(c.x1, c.x2), std::min(c.y1, c.y2), c.x1, c.y1,
                                     c.x2, c.y2, 0x00FF00, 1, 0, PALETTEMODE_REMAP, &transform, nullptr, 0),
                  0);
        ASSERT_EQ(adapter.lines.size(), 1u);
        const auto &l = adapter.lines[0];
        EXPECT_EQ(l.bitmap, reinterpret_cast<void *>(0x1234));
        EXPECT_EQ(l.flags, 0u);
        // The adapter gets the converted colour, while the satellite below hears the colour as the
        // caller gave it.
        EXPECT_EQ(l.color, gfx_ColorForAdapter(0x00FF00, 0));
        EXPECT_EQ(l.x1, c.cx1);
        EXPECT_EQ(l.y1, c.cy1);
        EXPECT_EQ(l.x2, c.cx2);
        EXPECT_EQ(l.y2, c.cy2);
        ASSERT_EQ(g_heard.size(), 1u);
        EXPECT_EQ(g_heard[0].x1, c.cx1);
        EXPECT_EQ(g_heard[0].y1, c.cy1);
        EXPECT_EQ(g_heard[0].x2, c.cx2);
        EXPECT_EQ(g_heard[0].y2, c.cy2);
        EXPECT_EQ(g_heard[0].color, 0x00FF00u);
        // Both ends of the clipped line are read from the back buffer; the mask drops the top
        // byte, leaving only the colour.
        EXPECT_EQ(gfx_ReadPixel(back, c.cx1, c.cy1, 0) & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(gfx_ReadPixel(back, c.cx2, c.cy2, 0) & 0xFFFFFF, 0x00FF00u);
    }
    // Wholly outside: nothing anywhere, and no error.
    adapter.lines.clear();
    // Both ends have a negative x, -30 and -2, so clipping leaves nothing, and the call still
    // returns 0.
    EXPECT_EQ(draw_DrawLineShape(nullptr, nullptr, &style, -30, 0, -30, 0, -2, 40, 0x00FF00, 1, 0, PALETTEMODE_REMAP,
                                 &transform, nullptr, 0),
              0);
    EXPECT_TRUE(adapter.lines.empty());
    // The satellite lives on this function's stack but the display is static, so its node must
    // leave the list before the function returns.
    util_Remove(&satellite.node);
    // Output and display are deselected before the back buffer they both refer to is freed.
    disp_SetCurrentOutput(nullptr);
    disp_SetCurrentDisplay(nullptr);
    gfx_FreePixelBitmap(back);
}
