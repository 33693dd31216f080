// Changing displays with real windows on an Xvfb of the test's own: full-screen scale switched in
// and back out, and what SetDisplayAttributes leaves behind when it fails.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstring>

#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "gfx/gfx_style.h"
#include "refresh_fixture.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// A fixture that changes displays with real windows and compares the display record with what the
// X server reports. Open makes a picture, a record and a window; a test then applies an attribute
// table through the VM stack, or sets the geometry directly, and reads the window back over the
// separate connection peer. The VM state L and the pictures in made belong to the fixture, so
// TearDown detaches and deletes the pictures before the base class cleans up the rest.
class ChangeOnX11 : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    std::vector<BGPicNode *> made;

    void SetUp() override
    {
        RefreshTest::SetUp();
        // Skipping here returns before L is made, and gtest still runs TearDown, which is why that
        // tests L for null.
        if (!UseServer())
            GTEST_SKIP() << "no Xvfb";
        L = vm_OpenState();
    }
    void TearDown() override
    {
        // The records let go of their pictures first, so none still points at a deleted one when
        // the base class takes over.
        for (DisplayRecord *d : displays)
            d->bgpic = nullptr;
        for (BGPicNode *b : made)
            bgpic_DeleteBGPic(nullptr, b);
        if (L)
            vm_CloseState(L);
        RefreshTest::TearDown();
    }

    // An open window at x, y showing a picture of its own (a palette picture at depth 8 when
    // pens).
    DisplayRecord *Open(int32_t x, int32_t y, int32_t w, int32_t h, bool pens = false)
    {
        // Static, so the colours outlive this call. Entry 0 is black, entry 1 red, and the
        // remaining 254 are zero.
        static uint32_t palette[256] = {0x000000, 0xFF0000};
        ObjectId pic{0, reinterpret_cast<void *>(1)};
        BGPicNode *b = nullptr;
        EXPECT_EQ(bgpic_CreateFilledBGPic(&pic, w, h, pens ? 0 : 0x2040FF, pens ? palette : nullptr, pens ? 8 : 24, -1,
                                          nullptr, 0, &b),
                  0);
        made.push_back(b);
        // The record joins displays only further down, so the ids run 1, 2 and so on within a
        // test.
        const ObjectId id{int32_t(displays.size() + 1), nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&id);
        EXPECT_EQ(x11_AllocWindowRecord(nullptr, d), 0);
        d->input.x = x;
        d->input.y = y;
        d->input.width = w;
        d->input.height = h;
        d->bgpic = b;
        // The record's fill matches the one the picture was made with: pen 0 for a palette
        // picture, otherwise the colour 0x2040FF.
        d->fillStyle = FILLCOLOR;
        d->fillColor = pens ? 0 : 0x2040FF;
        d->palettePicture = pens;
        disp_LinkDisplay(d);
        displays.push_back(d);
        EXPECT_EQ(disp_AllocBuffers(d, b), 0);
        EXPECT_EQ(disp_OpenWindow(L, d, 0, 0), 0);
        disp_SetCurrentDisplay(d);
        disp_SetCurrentOutput(&b->target);
        return d;
    }

    struct Rect {
        int x, y, w, h;
    };
    // Where the server has the window: its position on the root and its size.
    Rect Placed(DisplayRecord *d)
    {
        auto *w = reinterpret_cast<X11Window *>(d->input.platformHandle);
        XSync(peer, False);
        Window root, child;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(peer, w->window, &root, &x, &y, &width, &height, &border, &depth);
        // XGetGeometry gives a position relative to the parent window. Translating the window's
        // own 0, 0 to the root replaces it with the place on the screen, whatever the parent is.
        XTranslateCoordinates(peer, w->window, root, 0, 0, &x, &y, &child);
        return {x, y, int(width), int(height)};
    }

    // Toggles full-screen scale and returns the first error, or 0. The same call serves both ways:
    // the preparation leaves on top of the stack the table that is then applied from index -1.
    int32_t Switch(DisplayRecord *d)
    {
        // Remembering the height lets the stack be put back without knowing how much the
        // preparation pushed.
        const int32_t top = vm_GetTop(L);
        if (int32_t e = disp_PrepareFullscreenScale(L, d, 1, 0))
            return e;
        const int32_t e = disp_ApplyDisplayAttributes(L, -1, d, 0);
        vm_SetTop(L, top);
        return e;
    }
};

TEST_F(ChangeOnX11, FullScreenScaleSwitchesInAndBringsTheWindowBack)
{
    DisplayRecord *d = Open(100, 50, 320, 200);
    Rect r = Placed(d);
    ASSERT_EQ(r.x, 100);
    ASSERT_EQ(r.w, 320);

    ASSERT_EQ(Switch(d), 0);
    EXPECT_NE(d->fullscreenScale, 0u);
    EXPECT_NE(d->flags & DISPF_BORDERLESS, 0u);
    EXPECT_EQ(d->input.autoScale, 1u);
    // The picture keeps its size; the window covers the monitor.
    EXPECT_EQ(d->bgpic->target.scaledWidth, 320);
    r = Placed(d);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 1280);
    EXPECT_EQ(r.h, 1024);
    EXPECT_EQ(d->attributesBusy, 0u);

    // The second switch must find 100, 50 and 320 x 200 again although the window has covered the
    // whole 1280 x 1024 screen in between.
    ASSERT_EQ(Switch(d), 0);
    EXPECT_EQ(d->fullscreenScale, 0u);
    EXPECT_EQ(d->flags & (DISPF_BORDERLESS | DISPF_FIXED), 0u);
    EXPECT_EQ(d->input.autoScale, 0u);
    r = Placed(d);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.w, 320);
    EXPECT_EQ(r.h, 200);
}

TEST_F(ChangeOnX11, AScaledDisplayReturnsToItsScaledSize)
{
    DisplayRecord *d = Open(40, 30, 320, 200);
    vm_NewTable(L);
    aux_SetIntegerField(L, "scalemode", 1);
    aux_SetIntegerField(L, "scalewidth", 640);
    aux_SetIntegerField(L, "scaleheight", 400);
    ASSERT_EQ(disp_ApplyDisplayAttributes(L, -1, d, 0), 0);
    vm_SetTop(L, 0);
    Rect r = Placed(d);
    EXPECT_EQ(r.w, 640);
    EXPECT_EQ(r.h, 400);
    // The place is read after scaling rather than taken as 40, 30, because a new size without a
    // position may move the window.
    const int32_t x = d->input.x, y = d->input.y;

    ASSERT_EQ(Switch(d), 0);
    EXPECT_EQ(Placed(d).w, 1280);
    ASSERT_EQ(Switch(d), 0);
    r = Placed(d);
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, 640);
    EXPECT_EQ(r.h, 400);
    // Unlike a plain window, this one was already scaling before the switch, so the flag stays 1
    // on return, and the picture is still 320 wide under a 640 wide window.
    EXPECT_EQ(d->input.autoScale, 1u);
    EXPECT_EQ(d->bgpic->target.scaledWidth, 320);
}

TEST_F(ChangeOnX11, KeysThatNeedANewWindowMakeOneAndOthersKeepIt)
{
    DisplayRecord *d = Open(100, 80, 200, 150);
    // The handle is followed afresh at each call, since applying a key may replace the window.
    auto window = [d] { return reinterpret_cast<X11Window *>(d->input.platformHandle)->window; };
    struct Case {
        const char *key;
        int32_t value;
        bool recreated;
    } cases[] = {
        {"sizeable", 1, true},        {"fixed", 1, true},         {"nohide", 1, true},
        {"usequartz", 1, true},       {"noclose", 1, true},       {"keepproportions", 1, true},
        {"fitscale", 1, true},        {"keepscreenon", 1, true},  {"hidefromtaskbar", 1, true},
        {"hideoptionsmenu", 1, true}, {"nohardwarescale", 1, true}, {"maximized", 1, true},
        {"borderless", 1, true},      {"x", 300, false},          {"width", 240, false},
        {"smoothscale", 1, false},    {"sizeable", 1, false},      // already set: no change
    };
    // The cases share one display and build on each other, so their order matters: the last one
    // sets sizeable again and expects no new window only because the first already set it.
    for (const Case &c : cases) {
        const Window before = window();
        vm_NewTable(L);
        aux_SetIntegerField(L, c.key, c.value);
        // A title that differs on each pass shows that the table was applied even when the window
        // stays the same.
        aux_SetStringField(L, "title", c.key);
        ASSERT_EQ(disp_ApplyDisplayAttributes(L, -1, d, 0), 0) << c.key;
        vm_SetTop(L, 0);
        EXPECT_EQ(window() != before, c.recreated) << c.key;
        EXPECT_EQ(d->input.state, uint32_t(DISPSTATE_OPEN)) << c.key;
        // The title reached the window either way (once the display's connection is flushed).
        XSync(reinterpret_cast<X11Window *>(d->input.platformHandle)->display, False);
        char *name = nullptr;
        XFetchName(peer, window(), &name);
        EXPECT_STREQ(name ? name : "", c.key);
        // XFetchName allocates the name and leaves it null when the window has none.
        if (name)
            XFree(name);
    }
    // The new width came without a position: the window was centred again.
    const Rect r = Placed(d);
    // Centring gives x = 520, which replaces the 300 set by an earlier case.
    EXPECT_EQ(r.x, (1280 - 240) / 2);
    EXPECT_EQ(r.w, 240);
}

TEST_F(ChangeOnX11, AFailureLeavesTheChangesBeforeItAndTheBusyFieldClear)
{
    DisplayRecord *d = Open(0, 0, 64, 48, true);
    struct Case {
        const char *what;
        // Adds the case's fields to the new table on top of the stack.
        void (*fill)(VMState *);
        int32_t code;
        const char *title;
    } cases[] = {
        {"a bad scale mode fails while reading", [](VMState *S) { aux_SetIntegerField(S, "scalemode", 9); },
         ERR_WRONGUSAGE, "Marivelle"},
        {"a gradient on a palette display fails after the copy is applied",
         [](VMState *S) {
             aux_SetStringField(S, "title", "Taken");
             aux_SetIntegerField(S, "fillstyle", 2);
         },
         ERR_PALETTEFILL, "Taken"},
        {"a pen beyond the depth", [](VMState *S) {
             aux_SetStringField(S, "title", "Pen");
             aux_SetIntegerField(S, "fillstyle", 1);
             // At depth 8 the pens run from 0 to 255, so 300 is out of range; the title in the
             // same table is still taken.
             aux_SetIntegerField(S, "color", 300);
         },
         ERR_PENRANGE, "Pen"},
    };
    for (const Case &c : cases) {
        vm_NewTable(L);
        c.fill(L);
        EXPECT_EQ(disp_ApplyDisplayAttributes(L, -1, d, 0), c.code) << c.what;
        vm_SetTop(L, 0);
        EXPECT_EQ(d->attributesBusy, 0u) << c.what;
        EXPECT_STREQ(d->title, c.title) << c.what;
    }
    // A pen that fits repaints the picture that shows nothing but its fill.
    vm_NewTable(L);
    aux_SetIntegerField(L, "color", 1);
    ASSERT_EQ(disp_ApplyDisplayAttributes(L, -1, d, 0), 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(d->bgpic->fill.colour, 1u);
}

// Every allocation a size change makes fails in turn (the window keeps its place, so that every one
// is a bitmap's): each failure is ERR_MEM with the display as
// it was (size, position, picture, buffers, window and what it shows); a size no bitmap can hold
// is refused the same way; the first change that can have everything takes the new size.
TEST_F(ChangeOnX11, ASizeChangeWithoutItsBitmapsLeavesTheDisplayAsItWas)
{
    for (bool pens : {false, true}) {
        SCOPED_TRACE(pens ? "pens" : "pixels");
        DisplayRecord *d = Open(10, 20, 64, 48, pens);
        // The window is painted first, so that the pixels read below are a settled picture to
        // compare with.
        disp_RefreshAll(L, d, 0);
        const Rect placed = Placed(d);
        const std::vector<unsigned long> shown = Read(d, 0, 0, 64, 48);
        EngineBitmap *picture = pens ? d->bgpic->target.shown.pens : d->bgpic->target.shown.pixels;
        // Copies of the structures, so the bitmap pointers held before the change can be compared
        // with those held after it.
        const DisplayBuffer copy = d->backgroundCopy, back = d->backBuffer;
        auto unchanged = [&](const std::string &what) {
            EXPECT_EQ(d->input.width, 64) << what;
            EXPECT_EQ(d->input.height, 48) << what;
            EXPECT_EQ(d->input.x, 10) << what;
            EXPECT_EQ(d->input.y, 20) << what;
            EXPECT_EQ(d->bgpic->target.shownWidth, 64) << what;
            EXPECT_EQ(pens ? d->bgpic->target.shown.pens : d->bgpic->target.shown.pixels, picture) << what;
            EXPECT_EQ(d->backgroundCopy.pixels, copy.pixels) << what;
            EXPECT_EQ(d->backgroundCopy.pens, copy.pens) << what;
            EXPECT_EQ(d->backBuffer.pixels, back.pixels) << what;
            EXPECT_EQ(d->backBuffer.pens, back.pens) << what;
            const Rect now = Placed(d);
            EXPECT_EQ(now.x, placed.x) << what;
            EXPECT_EQ(now.w, placed.w) << what;
            EXPECT_EQ(now.h, placed.h) << what;
            EXPECT_EQ(Read(d, 0, 0, 64, 48), shown) << what;
        };
        // A new position is passed along with the impossible size, so the check for 10, 20 also
        // shows that the move was not carried out.
        EXPECT_EQ(disp_SetDisplayGeometry(L, d, 300, 200, 40000, 40000, 0, 0, 0, DISPGEO_SIZE), ERR_MEM);
        unchanged("a size no bitmap can hold");
        int32_t e = ERR_MEM;
        uint32_t n = 1;
        // Each pass makes a later allocation fail, until n lies beyond the last one and the change
        // succeeds. The limit of 200 ends the loop should that not happen.
        for (; e != 0 && n < 200; n++) {
            os_FailNthAlloc(n);
            e = disp_SetDisplayGeometry(L, d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 320, 240, 0, 0, 0, DISPGEO_SIZE);
            // Switched off before the checks, so that only the size change runs with a failing
            // allocation.
            os_FailNthAlloc(0);
            if (e != 0) {
                EXPECT_EQ(e, ERR_MEM) << "allocation " << n;
                unchanged("allocation " + std::to_string(n) + " failed");
            }
        }
        // The increment also runs after the successful pass: with three allocations, passes 1 to 3
        // fail, pass 4 succeeds and n ends at 5.
        EXPECT_GT(n, 3u) << "the change makes the picture and two buffers";
        // Tells a change that succeeded from a loop that merely reached its limit.
        ASSERT_EQ(e, 0);
        EXPECT_EQ(d->input.width, 320);
        EXPECT_EQ(Placed(d).w, 320);
        EXPECT_EQ(Placed(d).x, placed.x);
    }
}

}  // namespace
