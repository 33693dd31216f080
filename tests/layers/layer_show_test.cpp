// Showing one layer (the direct path of new video frames and the refresh of a layer's bounds),
// the command refresh list, and switching layers on and off.
#include <cstring>
#include <vector>

#include "gfx/graphics_lib.h"
#include "layer_draw_fixture.h"
#include "layers/layer_scale.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

// Collects the w by h pixels from the top left row by row, so pixel x, y is element y * w + x. The
// result is a copy, so a snapshot taken before a draw stays as it was when the bitmap changes.
std::vector<uint32_t> Pixels(EngineBitmap *bm, int32_t w, int32_t h)
{
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.push_back(At(bm, x, y));
    return out;
}

class DirectPath : public DrawTest {
protected:
    // A video layer at 10, 10 showing its own frame of 8 x 6 (the layer's from now on).
    mvLayer *Video(EngineBitmap *frame, DrawTags *tags = nullptr)
    {
        // LAYERINS_NODRAW keeps the insertion itself from drawing, so that a window update a test
        // sees comes from its own layer_DrawLayer call. The new layer comes back through the last
        // argument, a pointer passed as an integer.
        ObjectId vid{3, nullptr};
        mvLayer *made = nullptr;
        EXPECT_EQ(layer_AddImageLayer(L, OBJ_VIDEO, &vid, 0, 0, 10, 10, 8, 6, nullptr, tags, frame, nullptr, nullptr,
                                      nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&made)),
                  0);
        return made;
    }
};

TEST_F(DirectPath, AnOpaqueUncoveredFrameGoesStraightToTheWindow)
{
    EngineBitmap *frame = Pattern(8, 6, 0x21);
    mvLayer *v = Video(frame);
    ASSERT_NE(v, nullptr);
    // Taken after the insertion and before the draw, so the comparison at the end covers exactly
    // what layer_DrawLayer does.
    const std::vector<uint32_t> before = Pixels(display->backBuffer.pixels, W, H);
    ASSERT_EQ(layer_DrawLayer(L, v, 1), 0);
    // The size is asserted, not just expected, because element 0 is read next.
    ASSERT_EQ(windowUpdates.size(), 1u);
    EXPECT_EQ(windowUpdates[0].source, frame);
    EXPECT_EQ(windowUpdates[0].dx, 10);
    EXPECT_EQ(windowUpdates[0].pixels, Pixels(frame, 8, 6));
    EXPECT_EQ(Pixels(display->backBuffer.pixels, W, H), before) << "the back buffer is not touched";
}

// Each row breaks one condition of the direct path: nothing in front of the frame, no
// transparency, no scaling. The update must then have the back buffer as its source, not the
// layer's own bitmap.
TEST_F(DirectPath, ACoveredTransparentOrScaledFrameGoesThroughTheBackBuffer)
{
    struct Case {
        const char *what;
        bool cover, transparent, scaled;
    } cases[] = {
        {"covered", true, false, false},
        {"transparent", false, true, false},
        {"scaled", false, false, true},
    };
    AddBrush(1, 4, 4, Filled(4, 4, 0x00FF00));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the layers of the previous row, so that the cover of the first one does not lie
        // over the frames of the others.
        layer_FreeAllLayers(L, picture, 0, 0);
        DrawTags t = Tags();
        // A transparency of 128 leaves the frame a weight of 255 - 128 = 127 over the background,
        // which is what the Mix below computes; the tolerance of 1 allows for rounding.
        t.transparency = c.transparent ? 128 : 0;
        mvLayer *v = Video(Pattern(8, 6, 0x21), &t);
        if (c.cover) {
            // The frame covers 10 to 17 across and 10 to 15 down. The 4 x 4 brush at 12, 12 lies
            // wholly inside it and is inserted later, thus in front, so pixel 13, 13 must come out
            // green.
            ObjectId b{1, nullptr};
            ASSERT_EQ(layer_AddImageLayer(L, OBJ_BRUSH, &b, 0, 0, 12, 12, 4, 4, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, -1, LAYERINS_NODRAW, 0),
                      0);
        }
        // Set in every round, so a row that is not scaled also takes back what a scaled one left.
        display->input.autoScale = c.scaled;
        display->scaledWidth = c.scaled ? W * 2 : 0;
        display->scaledHeight = c.scaled ? H * 2 : 0;
        // Blackens the back buffer, so a pixel from the previous row cannot satisfy the checks of
        // this one.
        gfx_FillBitmapRect(display->backBuffer.pixels, 0, 0, W, H, 0);
        windowUpdates.clear();
        ASSERT_EQ(layer_DrawLayer(L, v, 1), 0);
        ASSERT_FALSE(windowUpdates.empty());
        EXPECT_NE(windowUpdates.back().source, v->data[LAYERDATA_SCREEN]->source.pixels);
        EXPECT_EQ(windowUpdates.back().source, display->backBuffer.pixels);
        // What went to the window is what the back buffer now holds.
        if (c.cover)
            EXPECT_EQ(Back(13, 13), 0x00FF00u);
        else if (c.transparent)
            EXPECT_TRUE(Near(Back(10, 10), Mix(PatternAt(0, 0, 0x21), kBackground, 127), 1));
        else
            EXPECT_EQ(Back(10, 10), PatternAt(0, 0, 0x21));
    }
    // The display belongs to the fixture, so it is unscaled again before the teardown.
    display->input.autoScale = 0;
    display->scaledWidth = display->scaledHeight = 0;
}

TEST_F(DirectPath, AHiddenLayerIsNotShownAndWithoutDirectTheBoundsAreComposedAgain)
{
    mvLayer *v = Video(Pattern(8, 6, 0x21));
    // The direct path is asked for with 1 and the frame would qualify for it; the hidden flag
    // alone stops the output.
    v->hidden = 1;
    ASSERT_EQ(layer_DrawLayer(L, v, 1), 0);
    EXPECT_TRUE(windowUpdates.empty());
    v->hidden = 0;
    // The same opaque, uncovered frame with 0 for direct: now the back buffer is the source, and
    // the update is 8 wide, the layer's bounds and not the whole window.
    ASSERT_EQ(layer_DrawLayer(L, v, 0), 0);
    ASSERT_EQ(windowUpdates.size(), 1u);
    EXPECT_EQ(windowUpdates[0].source, display->backBuffer.pixels);
    EXPECT_EQ(windowUpdates[0].width, 8);
    // Pixel 17, 15 is 10 + 7, 10 + 5, the last one of the 8 x 6 frame, so the composition reached
    // its far corner.
    EXPECT_EQ(Back(17, 15), PatternAt(7, 5, 0x21));
}

class RefreshList : public DrawTest {};

TEST_F(RefreshList, RectanglesAreMergedAndRedrawnOnceAtTheEnd)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0x00FF00));
    layer_BeginRefreshList();
    // The first rectangle covers 0 to 3 and the second 2 to 5 on both axes. Their union runs from
    // 0 to 5, hence the single update 6 wide.
    layer_AddRefreshRect(L, 0, 0, 4, 4);
    layer_AddRefreshRect(L, 2, 2, 4, 4);
    EXPECT_TRUE(windowUpdates.empty()) << "collected, not shown";
    layer_EndRefreshList(L);
    ASSERT_EQ(windowUpdates.size(), 1u) << "the two overlapping rectangles are one";
    EXPECT_EQ(windowUpdates[0].width, 6);
    // Ending the list also empties it, so the next collection starts from nothing.
    EXPECT_EQ(gfx_LayerRectList.count, 0);
    // With a picture selected each rectangle goes to its refresh at once: into the display's list.
    display->selection.targetType = SELTARGET_BGPIC;
    // The count is compared relative to this value, because the steps above may already have left
    // entries in the display's list.
    const int32_t before = display->dirty.count;
    layer_BeginRefreshList();
    layer_AddRefreshRect(L, 1, 1, 2, 2);
    EXPECT_EQ(display->dirty.count, before + 1);
    // Though a list was begun, the rectangle went past it: the selection decides where it goes.
    EXPECT_EQ(gfx_LayerRectList.count, 0);
    display->selection.targetType = SELTARGET_DISPLAY;
}

class Switch : public DrawTest {};

// Rows that meet two conditions at once fix the order of the checks. Enabling with double
// buffering and an offscreen output reports the double buffering; disabling with an offscreen
// output and the scaling engine reports the output. Enabling when layers are already on returns 0
// even with double buffering set, so that test comes before the refusals.
TEST_F(Switch, EnableAndDisableRefuseInTheirOrderAndRedrawNothing)
{
    struct Case {
        const char *what;
        bool enable;       // else disable
        uint32_t layersOn;
        uint32_t doubleBuffering;
        int32_t selection;
        uint32_t layerScale;
        int32_t code;
        uint32_t after;
    } cases[] = {
        {"enable: double buffering before an offscreen output", true, 0, 1, SELTARGET_PIXELS, 0,
         ERR_ENDDOUBLEBUFFER, 0},
        {"enable: an offscreen output", true, 0, 0, SELTARGET_PIXELS, 0, ERR_LAYERSON, 0},
        {"enable: switches on", true, 0, 0, SELTARGET_DISPLAY, 0, 0, 1},
        {"enable twice does nothing", true, 1, 1, SELTARGET_DISPLAY, 0, 0, 1},
        {"disable: an offscreen output before the scaling engine", false, 1, 0, SELTARGET_PIXELS, 1, ERR_LAYERSON,
         1},
        {"disable: the scaling engine", false, 1, 0, SELTARGET_DISPLAY, 1, ERR_NODISLAYERS, 1},
        {"disable: switches off", false, 1, 0, SELTARGET_DISPLAY, 0, 0, 0},
        {"disable twice does nothing", false, 0, 0, SELTARGET_DISPLAY, 0, 0, 0},
    };
    AddBrush(1, 4, 4, Filled(4, 4, 0x00FF00));
    ObjectId b{1, nullptr};
    // Inserted without drawing, the green layer covers 2 to 5 on both axes. Pixel 3, 3 of the back
    // buffer therefore stays 0 until something redraws the layers.
    ASSERT_EQ(layer_AddImageLayer(L, OBJ_BRUSH, &b, 0, 0, 2, 2, 4, 4, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, -1, LAYERINS_NODRAW, 0),
              0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole state is written anew for each row, since a successful switch changes layersOn
        // and would otherwise carry over.
        display->layersOn = c.layersOn;
        display->doubleBuffering = c.doubleBuffering;
        display->selection.targetType = c.selection;
        display->savedCursor.layersEnabled = c.layersOn;
        display->input.layerScale = c.layerScale;
        windowUpdates.clear();
        const int32_t code = c.enable ? layer_EnableLayers(L, display) : layer_DisableLayers(L, display);
        EXPECT_EQ(code, c.code);
        // A refused switch must leave the flag as it was; in those rows the expected value equals
        // the starting one.
        EXPECT_EQ(display->layersOn, c.after);
        EXPECT_TRUE(windowUpdates.empty());
        EXPECT_EQ(Back(3, 3), 0u) << "nothing redrawn";
        EXPECT_EQ(Count(), 1) << "the layers stay";
    }
    // Takes back the state of the last rows before the fixture tears the display down.
    display->doubleBuffering = 0;
    display->selection.targetType = SELTARGET_DISPLAY;
    display->input.layerScale = 0;
}

}  // namespace
