// The display-rectangle redraw (background, layers, sprites into the composed buffers), the refresh
// of the current display and of the current output.
#include <gtest/gtest.h>

#include "blit_fixture.h"
#include "display/disp_refresh.h"

using namespace gfxtest;

namespace {

// Each source has a colour of its own, so one pixel tells what was drawn: 0x21 is the background
// copy, 0x30 the composed buffer before a redraw. The picture is 16 by 8 pixels, and the
// rectangles and bounds in the tests below depend on that size.
struct Redraw : DisplayFixture {
    void SetUp() override
    {
        DisplayFixture::SetUp();
        makeDisplay();
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x21);
    }
    // Which of the three parts ran: "b" for the background (the composed buffer changed), then
    // "layers" and "sprites" from the recorder.
    std::vector<std::string> parts(uint32_t flags, const RedrawOutput *out = nullptr)
    {
        // The recorder and the buffer are both reset, since a call or a 0x21 left by an earlier
        // redraw would count as a part of this one.
        shows.clear();
        gfx_FillBitmapRect(display->backBuffer.pixels, 0, 0, w, h, 0x30);
        gfx_RedrawDisplayRect(nullptr, display, &target, out, 2, 1, 4, 3, flags);
        std::vector<std::string> v;
        // 2,1 is the top left pixel of the 4 by 3 rectangle just redrawn; it turns from 0x30 to
        // 0x21 only if the background was copied.
        if (at(display->backBuffer.pixels, 2, 1) == 0x21)
            v.push_back("b");
        // The recorder's order is kept, so comparing the result also checks that the layers come
        // before the sprites.
        for (const std::string &s : shows.order)
            v.push_back(s);
        return v;
    }
};

}  // namespace

TEST_F(Redraw, BackgroundLayersAndSpritesInOrder)
{
    std::vector<std::string> seen;
    shows.onCompose = [&](const ComposeCall &c) {
        // The background is in place before the layers draw, and the layers before the sprites.
        seen.push_back(c.who + (at(display->backBuffer.pixels, 2, 1) == 0x21 ? "+bg" : ""));
        // The layers mark their output origin with 0x40. This overwrites the background at 2,1, so
        // the sprite call that follows is noted as plain "sprites", without "+bg".
        if (c.who == "layers")
            gfx_FillBitmapRect(c.pixels, c.outputX, c.outputY, 1, 1, 0x40);
        else
            EXPECT_EQ(at(c.pixels, 2, 1), 0x40u) << "the layers drew before the sprites";
    };
    // No fill goes before this call: the 0x30 expected around the rectangle is what the set-up
    // leaves in the composed buffer.
    gfx_RedrawDisplayRect(nullptr, display, &target, nullptr, 2, 1, 4, 3, 0);
    // The callback refers to the local list, so it must not stay in the recorder after the test
    // has ended.
    shows.onCompose = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{"layers+bg", "sprites"}));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // The far edges are exclusive: x 2 to 5 and y 1 to 3 make 12 pixels, one with the 0x40
            // of the layers and 11 with the background.
            const bool in = x >= 2 && x < 6 && y >= 1 && y < 4;
            EXPECT_EQ(at(display->backBuffer.pixels, x, y), x == 2 && y == 1 ? 0x40u : in ? 0x21u : 0x30u);
        }
    ASSERT_EQ(shows.composes.size(), 2u);
    // Layers and sprites get the same arguments. Without an output record the output origin is the
    // rectangle's own x and y, and the bounds are those of the picture.
    for (const ComposeCall &c : shows.composes) {
        EXPECT_EQ(c.target, &target);
        EXPECT_EQ(c.x, 2);
        EXPECT_EQ(c.y, 1);
        EXPECT_EQ(c.width, 4);
        EXPECT_EQ(c.height, 3);
        EXPECT_EQ(c.pixels, display->backBuffer.pixels);
        EXPECT_EQ(c.outputX, 2);
        EXPECT_EQ(c.outputY, 1);
        EXPECT_EQ(c.boundsWidth, w);
        EXPECT_EQ(c.boundsHeight, h);
        EXPECT_EQ(c.palette, palette);
        EXPECT_EQ(c.depth, 24);
        EXPECT_EQ(c.flags, 0u);
    }
    EXPECT_TRUE(shows.refreshes.empty()) << "a redraw composes; it does not show";
    EXPECT_TRUE(shows.spriteBlits.empty()) << "the background blit is no sprite hand-off";
}

TEST_F(Redraw, EveryFlagChoosesItsParts)
{
    using V = std::vector<std::string>;
    // REDRAW_NOBACKGROUND alone leaves out the layers too, and REDRAW_LAYERSONLY wins over
    // REDRAW_SPRITESONLY when both are set. REDRAW_DRAWBUFFER runs the same parts as 0; it matters
    // for the source of the background, which the next test covers.
    struct Case {
        uint32_t flags;
        V parts;
    } cases[] = {
        {0, {"b", "layers", "sprites"}},
        {REDRAW_NOSPRITES, {"b", "layers"}},
        {REDRAW_SPRITESONLY, {"sprites"}},
        {REDRAW_SPRITESONLY | REDRAW_LAYERSONLY, {"layers"}},
        {REDRAW_DRAWBUFFER, {"b", "layers", "sprites"}},
        {REDRAW_NOBACKGROUND, {"sprites"}},
        {REDRAW_NOBACKGROUND | REDRAW_LAYERSONLY, {"layers"}},
        {REDRAW_BACKGROUNDONLY, {"b"}},
        {REDRAW_LAYERSONLY, {"layers"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parts(c.flags), c.parts) << c.flags;
    for (uint32_t f : {0u, uint32_t(REDRAW_NOSPRITES), uint32_t(REDRAW_BACKGROUNDONLY)}) {
        // Called for what it leaves in the recorder; the returned list is not needed here.
        parts(f);
        for (const ComposeCall &call : shows.composes)
            EXPECT_EQ(call.flags, f) << "the compositors get the redraw flags";
    }
}

// The background comes from the drawing buffers for the display's own picture, from another
// target's unscaled image, or (flag 8) from the scaled image at the scaled size.
TEST_F(Redraw, TheBackgroundSource)
{
    RenderTarget other{};
    // The scaled image is half as large, 8 by 4, so the bounds as well as the colour show which
    // picture was used.
    EngineBitmap *shown = pixelsFilled(w, h, 0x61), *scaledImage = pixelsFilled(w / 2, h / 2, 0x62);
    gfx_InitRenderTarget(&other, 1, nullptr, 0, nullptr, shown, nullptr, nullptr, nullptr, w, h, 24, 1);
    other.scaled.pixels = scaledImage;
    other.scaledWidth = w / 2;
    other.scaledHeight = h / 2;
    other.palette = palette;
    struct Case {
        RenderTarget *target;
        uint32_t flags;
        uint32_t colour;
        int32_t bounds;  // width the compositors are told
    } cases[] = {
        {&target, 0, 0x21, 16},
        {&target, REDRAW_DRAWBUFFER, 0x21, 16},
        {&other, 0, 0x61, 16},
        {&other, REDRAW_DRAWBUFFER, 0x21, 16},
        {&other, REDRAW_SCALED, 0x62, 8},
    };
    for (const Case &c : cases) {
        shows.clear();
        gfx_FillBitmapRect(display->backBuffer.pixels, 0, 0, w, h, 0x30);
        // The rectangle covers x 2 to 11. It fits the pictures that are 16 wide and keeps its
        // width of 10; in the scaled one, 8 wide, only 8 - 2 = 6 columns are left.
        gfx_RedrawDisplayRect(nullptr, display, c.target, nullptr, 2, 1, 10, 3, c.flags);
        EXPECT_EQ(at(display->backBuffer.pixels, 2, 1), c.colour) << c.flags;
        ASSERT_FALSE(shows.composes.empty());
        EXPECT_EQ(shows.composes[0].boundsWidth, c.bounds);
        EXPECT_EQ(shows.composes[0].width, c.bounds == 8 ? 6 : 10) << "cut to end inside the bounds";
    }
    gfx_FreePixelBitmap(shown);
    gfx_FreePixelBitmap(scaledImage);
}

TEST_F(Redraw, AnOutputRecordTakesThePlaceOfTheComposedBuffers)
{
    // The output is larger than the 16 by 8 picture, so an origin of 30,20 lies inside the output
    // although it is far outside the picture.
    EngineBitmap *pixels = pixelsFilled(40, 30, 0x77);
    EngineBitmap *extra = planeWith(BITMAP_ALPHA, 4, 4, Bytes(16, 0));
    uint32_t pal[256]{};
    // The palette and the depth of 5 differ from the display's own palette and its 24, so the
    // checks can tell whose values reach the compositors.
    RedrawOutput out{pixels, nullptr, nullptr, pal, 5, 30, 20, 33, 22};
    // Without flag 64 the origin is x, y and the bounds are the picture's.
    shows.clear();
    gfx_RedrawDisplayRect(nullptr, display, &target, &out, 2, 1, 4, 3, 0);
    EXPECT_EQ(at(pixels, 2, 1), 0x21u);
    ASSERT_EQ(shows.composes.size(), 2u);
    EXPECT_EQ(shows.composes[0].pixels, pixels);
    EXPECT_EQ(shows.composes[0].palette, pal);
    EXPECT_EQ(shows.composes[0].depth, 5);
    EXPECT_EQ(shows.composes[0].outputX, 2);
    EXPECT_EQ(shows.composes[0].boundsWidth, w);
    // With flag 64: the origin and the bounds of the record; the background is clipped to them.
    shows.clear();
    // From the origin 30,20 the bounds of 33 by 22 leave 3 columns (30 to 32) and 2 rows (20 and
    // 21), so the 4 by 3 background loses its last column and row.
    gfx_RedrawDisplayRect(nullptr, display, &target, &out, 2, 1, 4, 3, REDRAW_OUTPUTORIGIN);
    EXPECT_EQ(at(pixels, 30, 20), 0x21u);
    EXPECT_EQ(at(pixels, 32, 21), 0x21u);
    EXPECT_EQ(at(pixels, 33, 20), 0x77u) << "past the bounds";
    EXPECT_EQ(at(pixels, 30, 22), 0x77u);
    ASSERT_EQ(shows.composes.size(), 2u);
    EXPECT_EQ(shows.composes[0].outputX, 30);
    EXPECT_EQ(shows.composes[0].outputY, 20);
    EXPECT_EQ(shows.composes[0].boundsWidth, 33);
    EXPECT_EQ(shows.composes[0].boundsHeight, 22);
    // The compositors still get the position in the picture and the uncut width of 4; the bounds
    // passed along tell them where the output ends.
    EXPECT_EQ(shows.composes[0].x, 2);
    EXPECT_EQ(shows.composes[0].width, 4);
    // A negative x or y is allowed only with an extra plane, which goes to the layer compositor.
    shows.clear();
    gfx_RedrawDisplayRect(nullptr, display, &target, &out, -1, 1, 4, 3, REDRAW_OUTPUTORIGIN);
    EXPECT_TRUE(shows.composes.empty());
    out.extraPlane = extra;
    // The same call again, with only the extra plane added to the record. The -1 reaches the
    // compositors as it is, neither cut nor moved to 0.
    gfx_RedrawDisplayRect(nullptr, display, &target, &out, -1, 1, 4, 3, REDRAW_OUTPUTORIGIN);
    ASSERT_EQ(shows.composes.size(), 2u);
    EXPECT_EQ(shows.composes[0].extraPlane, extra);
    EXPECT_EQ(shows.composes[0].x, -1);
    gfx_FreeAlpha(extra);
    gfx_FreePixelBitmap(pixels);
}

TEST_F(Redraw, NothingForAnEmptyRectangleOrOneOutsideThePicture)
{
    // The last two rectangles do overlap the picture (-1,0 with width 4 covers columns 0 to 2),
    // yet nothing is drawn: the redraw does not clip a negative origin. gfx_RefreshDisplayRect
    // does that before it redraws, as the next test shows.
    struct Case {
        int32_t x, y, width, height;
    } cases[] = {{2, 1, 0, 3}, {2, 1, 4, 0}, {2, 1, -3, 3}, {w, 0, 4, 3}, {0, h, 4, 3}, {w + 5, 0, 4, 3},
                 {-1, 0, 4, 3}, {0, -1, 4, 3}};
    for (const Case &c : cases) {
        shows.clear();
        // Filled again for each case, so that a stray pixel is blamed on the case that drew it.
        gfx_FillBitmapRect(display->backBuffer.pixels, 0, 0, w, h, 0x30);
        gfx_RedrawDisplayRect(nullptr, display, &target, nullptr, c.x, c.y, c.width, c.height, 0);
        EXPECT_TRUE(shows.order.empty()) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                ASSERT_EQ(at(display->backBuffer.pixels, x, y), 0x30u);
    }
}

TEST_F(Redraw, RefreshingTheDisplayClipsRedrawsAndShows)
{
    // A corner cut off at the left or top shortens the rectangle: -2,-1 with 5 by 4 ends before
    // 3,3 and becomes 0,0 with 3 by 3. At the far side 14 + 5 = 19 is cut to 16 and 6 + 5 = 11 to
    // 8, which leaves 2 by 2. The last two cases end exactly at 0 and so are empty.
    struct Case {
        int32_t x, y, width, height;
        int32_t cx, cy, cw, ch;  // the clipped rectangle; cw 0: nothing happens
    } cases[] = {
        {2, 1, 4, 3, 2, 1, 4, 3},    {-2, -1, 5, 4, 0, 0, 3, 3}, {14, 6, 5, 5, 14, 6, 2, 2},
        {w, 0, 2, 2, 0, 0, 0, 0},    {0, h, 2, 2, 0, 0, 0, 0},   {-2, 0, 2, 2, 0, 0, 0, 0},
        {0, -3, 2, 3, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        shows.clear();
        gfx_FillBitmapRect(display->backBuffer.pixels, 0, 0, w, h, 0x30);
        gfx_RefreshDisplayRect(nullptr, c.x, c.y, c.width, c.height, REDRAW_NOSPRITES);
        if (!c.cw) {
            EXPECT_TRUE(shows.order.empty());
            continue;
        }
        EXPECT_EQ(shows.order, (std::vector<std::string>{"layers", "refresh"}));
        EXPECT_EQ(shows.composes[0].x, c.cx);
        EXPECT_EQ(shows.composes[0].width, c.cw);
        EXPECT_EQ(at(display->backBuffer.pixels, c.cx, c.cy), 0x21u);
        ASSERT_EQ(shows.refreshes.size(), 1u);
        const RefreshCall &r = shows.refreshes[0];
        EXPECT_EQ(r.pixels, display->backBuffer.pixels) << "the composed buffer goes to the window";
        // At the unscaled size a pixel has the same position in the buffer and in the window, so
        // source and destination are equal.
        EXPECT_EQ(r.sx, c.cx);
        EXPECT_EQ(r.sy, c.cy);
        EXPECT_EQ(r.dx, c.cx);
        EXPECT_EQ(r.dy, c.cy);
        EXPECT_EQ(r.width, c.cw);
        EXPECT_EQ(r.height, c.ch);
    }
    // Scaled: the composed buffer is shown at the scaled size.
    scaleDisplay();
    shows.clear();
    gfx_RefreshDisplayRect(nullptr, 2, 1, 4, 3, 0);
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].flags, 1u);
}

TEST_F(Redraw, RefreshingADisplayWithASelectedBrushCopiesIntoIt)
{
    // The rectangle 1,1 with 6 by 4 meets this 3 by 2 brush only in the pixels 1,1 and 2,1; 0,0
    // lies before it and keeps 0x99.
    EngineBitmap *brush = pixelsFilled(3, 2, 0x99);
    RenderTarget brushTarget{};
    gfx_InitRenderTarget(&brushTarget, 3, nullptr, 0, nullptr, brush, nullptr, nullptr, nullptr, 3, 2, 24, 1);
    display->selection.targetType = SELTARGET_PIXELS;
    display->selection.pixels = brush;
    disp_SetCurrentOutput(&brushTarget);
    gfx_RefreshDisplayRect(nullptr, 1, 1, 6, 4, 0);
    EXPECT_EQ(at(brush, 1, 1), 0x21u) << "the composed rectangle, clipped to the brush";
    EXPECT_EQ(at(brush, 0, 0), 0x99u);
    EXPECT_TRUE(shows.refreshes.empty());
    gfx_FreePixelBitmap(brush);
}

TEST_F(Redraw, RefreshingTheOutputBySelection)
{
    // The display itself: redrawn and shown.
    gfx_RefreshOutputRect(nullptr, 2, 1, 4, 3);
    EXPECT_EQ(shows.order, (std::vector<std::string>{"layers", "sprites", "refresh"}));
    // A selected picture collects the rectangle for the end of the selection.
    shows.clear();
    display->selection.targetType = SELTARGET_BGPIC;
    // More entries than one growth step of 1024 can hold. Most of these x values lie far beyond
    // the picture, which shows that the rectangles are stored unclipped.
    for (int32_t i = 0; i < 1030; i++)
        gfx_RefreshOutputRect(nullptr, i, 2, 5, 3);
    EXPECT_TRUE(shows.order.empty());
    ASSERT_EQ(display->dirty.count, 1030) << "the list grows";
    // Entries hold inclusive corners: x 0 with width 5 ends at 4, and y 2 with height 3 ends at 4.
    EXPECT_EQ(display->dirty.entries[0].x1, 0);
    EXPECT_EQ(display->dirty.entries[0].y1, 2);
    EXPECT_EQ(display->dirty.entries[0].x2, 4);
    EXPECT_EQ(display->dirty.entries[0].y2, 4);
    EXPECT_EQ(display->dirty.entries[1029].x1, 1029);
    // Other selections need nothing.
    for (int32_t type : {int32_t(SELTARGET_PIXELS), int32_t(MASK), int32_t(ALPHACHANNEL)}) {
        display->selection.targetType = type;
        gfx_RefreshOutputRect(nullptr, 2, 1, 4, 3);
    }
    EXPECT_TRUE(shows.order.empty());
    // The count is checked besides the recorder, because a rectangle collected by mistake would
    // show up only here.
    EXPECT_EQ(display->dirty.count, 1030);
    // Without a display nothing happens.
    disp_SetCurrentDisplay(nullptr);
    gfx_RefreshOutputRect(nullptr, 2, 1, 4, 3);
    EXPECT_TRUE(shows.order.empty());
}

// The last argument of disp_AddRectToList says whether a full list may grow. With 0 the rectangle
// is not stored and the count stays equal to the capacity.
TEST(DirtyRectList, AFullListWithoutGrowingStandsForEverything)
{
    DirtyRectList list{};
    // The array comes from os_Alloc because the list replaces it when it grows and the test ends
    // with os_Free.
    list.entries = static_cast<DirtyRect *>(os_Alloc(2 * sizeof(DirtyRect), 1));
    list.capacity = 2;
    disp_AddRectToList(&list, 0, 0, 10, 10, 0);
    disp_AddRectToList(&list, 10, 0, 10, 10, 0);
    disp_AddRectToList(&list, 20, 0, 10, 10, 0);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.capacity, 2);
    EXPECT_EQ(list.entries[1].x1, 10);
    EXPECT_EQ(list.entries[1].x2, 19);
    // The same rectangle, now with growing allowed: the capacity rises by 1024 and the rectangle
    // becomes entry 2.
    disp_AddRectToList(&list, 20, 0, 10, 10, 1);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.capacity, 2 + 1024);
    EXPECT_EQ(list.entries[0].x2, 9) << "the old entries move along";
    EXPECT_EQ(list.entries[2].x1, 20);
    // Adds 1023 entries to the 3 present, which fills the list to exactly 1026, so the next
    // rectangle needs a new array.
    for (int32_t i = 3; i < 1026; i++)
        disp_AddRectToList(&list, i, 0, 1, 1, 1);
    EXPECT_EQ(list.count, 1026);
    os_FailNthAlloc(1);
    disp_AddRectToList(&list, 0, 0, 1, 1, 1);
    // Turned off again so that no later allocation is made to fail.
    os_FailNthAlloc(0);
    EXPECT_EQ(list.count, 1026) << "a list that cannot grow drops the rectangle";
    EXPECT_EQ(list.capacity, 1026);
    // Growing has replaced the first array, so the pointer to free is the one the list holds now.
    os_Free(list.entries);
}
