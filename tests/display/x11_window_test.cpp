// Display windows: the properties a window manager reads, shapes, closing, the input grab of
// full screens, the screen saver, and (under openbox) showing, moving and titles.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "core/events/evt_queue.h"
#include "gfx/gfx_bitmap.h"
#include "image/os_icon.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "x11_window_fixture.h"

using mvtest::Peer;
using mvtest::XServer;

namespace {

// Opens display windows through the X11 back end on a private server and checks them from outside,
// by the text of the X tools, by a second client connection and by the fields of the window
// record. A test normally calls Start, fills a record from Make, opens it with x11_OpenWindow and
// compares what the server then reports. Flags and links on a record are set before the window
// opens, because opening is what turns them into properties, grabs and shapes. Records stay in the
// fixture's list after a window closes, and its TearDown closes them again and frees them.
class X11Windows : public mvtest::X11WindowTest {
protected:
    XServer x;

    // A failed ASSERT here returns from Start alone, so callers test HasFatalFailure() straight
    // after it. The 1280 by 1024 screen is the size that the full screen cases are written for.
    void Start(bool wm = false, int depth = 24)
    {
        // The order matters: the server must run and be the default one before x11_Init and the
        // first window. A window manager, where asked for, is also there before any window is
        // mapped.
        ASSERT_TRUE(x.Start(depth, 1280, 1024));
        x.MakeDefault();
        if (wm) {
            ASSERT_TRUE(x.StartWindowManager());
        }
        ASSERT_EQ(x11_Init(), 0);
    }

    // Id reads the window from the record, so this and Info need an open window; a closed record
    // holds window 0.
    std::string Prop(DisplayRecord *d, const std::string &args) { return x.Run("xprop -id " + Id(d) + " " + args); }
    std::string Info(DisplayRecord *d, const std::string &args)
    {
        return x.Run("xwininfo -id " + Id(d) + " " + args);
    }

    // A 1-bit mask of the size with the given pixels set.
    static EngineBitmap *Mask(int32_t w, int32_t h, const std::vector<std::pair<int, int>> &set)
    {
        // The caller owns the mask and releases it with gfx_FreeMask.
        EngineBitmap *m = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
        uint8_t *p = nullptr;
        int32_t bpr = 0;
        uintptr_t token = gfx_LockBitmap(m, &p, &bpr, 1);
        // Rows are bpr bytes apart and the leftmost pixel is the highest bit of its byte. Pixel 5,
        // 7 is byte 7 * bpr + 0 with bit 0x80 >> 5 = 0x04; pixel 39, 29 is byte 29 * bpr + 4 with
        // bit 0x01.
        for (auto [px, py] : set)
            p[py * bpr + px / 8] |= uint8_t(0x80 >> (px % 8));
        gfx_UnlockBitmap(token);
        return m;
    }

    // Whether another client can take the pointer: nobody holds it.
    bool PointerFree()
    {
        // The probe needs its own connection: a client that already holds the pointer may grab it
        // again, so asking through the back end's connection would prove nothing.
        Peer peer(x.name);
        Window root = DefaultRootWindow(peer.display);
        int r = XGrabPointer(peer.display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                             CurrentTime);
        // Gives the pointer back if the probe got it, and the XSync makes sure the server has done
        // so before the answer is used.
        XUngrabPointer(peer.display, CurrentTime);
        XSync(peer.display, False);
        return r == GrabSuccess;
    }

    // A lone full screen window takes the pointer, a backfill window changes nothing, and a second
    // full screen window makes the first give the grab up without taking it. The inputGrabbed
    // fields show what the back end believes, PointerFree what the server does.
    void TwoFullScreens()
    {
        DisplayRecord *first = Make(0, 0, 1280, 1024, DISPF_BORDERLESS);
        first->fullscreenModeSwitch = 1;
        ASSERT_EQ(x11_OpenWindow(first, 1, nullptr, nullptr), 0);
        EXPECT_EQ(Win(first)->inputGrabbed, 1u);
        EXPECT_FALSE(PointerFree());

        // A backfill display takes no part.
        DisplayRecord *backfill = Make(0, 0, 1280, 1024, DISPF_BORDERLESS);
        backfill->fullscreenModeSwitch = 1;
        // Apart from this field the record matches the full screen ones, so it alone keeps the
        // window out of the grab. It has to be set before the window opens.
        backfill->backfillDisplay = 1;
        ASSERT_EQ(x11_OpenWindow(backfill, 0, nullptr, nullptr), 0);
        EXPECT_EQ(Win(backfill)->inputGrabbed, 0u);
        EXPECT_EQ(Win(first)->inputGrabbed, 1u);

        DisplayRecord *second = Make(0, 0, 1280, 1024, DISPF_BORDERLESS);
        second->fullscreenModeSwitch = 1;
        ASSERT_EQ(x11_OpenWindow(second, 1, nullptr, nullptr), 0);
        // Opening the second window also changes the record of the first: its flag goes from 1 to
        // 0, and the server must have released the pointer too.
        EXPECT_EQ(Win(first)->inputGrabbed, 0u);
        EXPECT_EQ(Win(second)->inputGrabbed, 0u);
        EXPECT_TRUE(PointerFree());
    }
};

// Runs a table of flag and size combinations, one window at a time, against the text that xprop
// and xwininfo print.
TEST_F(X11Windows, PropertiesOfTheWindow)
{
    Start();
    if (HasFatalFailure())
        return;
    // The identifier must be in the settings before a window opens; it becomes the second string
    // of WM_CLASS, after the program's name.
    std::snprintf(settings->identifier, sizeof settings->identifier, "%s", "MyApplet");
    // Every string in present must occur in the xprop text and none in absent may. Empty lists
    // still leave the checks shared by all rows: depth, map state, override redirect and event
    // mask.
    struct Case {
        const char *what;
        uint32_t flags;
        int32_t width, height;
        uint32_t modeSwitch;
        std::vector<std::string> present;  // in the xprop text
        std::vector<std::string> absent;
    } cases[] = {
        {"plain window", 0, 300, 200, 0,
         {"WM_CLASS(STRING) = \"test_display\", \"MyApplet\"", "XdndAware(ATOM) = 5",
          "program specified location: 10, 20", "program specified minimum size: 300 by 200",
          "program specified maximum size: 300 by 200", "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 1, 19, 0, 0, 0",
          "WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW", "WM_NAME(STRING) = \"Marivelle\""},
         {"_NET_WM_STATE(ATOM)"}},
        {"borderless, not sizeable", DISPF_BORDERLESS, 300, 200, 0,
         {"_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 3, 19, 0, 0, 0"},
         {"_NET_WM_STATE(ATOM)"}},
        {"sizeable, nohide, noclose", DISPF_SIZEABLE | DISPF_NOHIDE | DISPF_NOCLOSE, 300, 200, 0,
         {"_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 1, 41, 0, 0, 0", "program specified location: 10, 20"},
         {"program specified minimum size", "program specified maximum size"}},
        {"fixed", DISPF_FIXED, 300, 200, 0, {"_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 1, 23, 0, 0, 0"}, {}},
        {"borderless at the monitor size", DISPF_BORDERLESS, 1280, 1024, 0,
         {"_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN\n"},
         {"_NET_WM_STATE_ABOVE"}},
        {"borderless at the monitor size, on top", DISPF_BORDERLESS | DISPF_ALWAYSONTOP, 1280, 1024, 0,
         {"_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN, _NET_WM_STATE_ABOVE"},
         {}},
        {"borderless one pixel smaller", DISPF_BORDERLESS, 1279, 1024, 0, {}, {"_NET_WM_STATE(ATOM)"}},
        {"on top", DISPF_ALWAYSONTOP, 300, 200, 0, {"_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE"}, {}},
        {"mode-switched full screen", DISPF_BORDERLESS, 640, 480, 1, {}, {}},
    };
    for (const Case &c : cases) {
        // Each row gets a fresh record at 10, 20, the location that the expected texts name.
        DisplayRecord *d = Make(10, 20, c.width, c.height, c.flags);
        d->fullscreenModeSwitch = c.modeSwitch;
        ASSERT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), 0) << c.what;
        // The -f options give xprop a format for these two properties, so that their items print
        // as plain 32-bit numbers, as in "= 1, 19, 0, 0, 0".
        std::string text = Prop(d, "-f XdndAware 32c -f _MOTIF_WM_HINTS 32c");
        for (const std::string &s : c.present)
            EXPECT_NE(text.find(s), std::string::npos) << c.what << ": " << s << "\n" << text;
        for (const std::string &s : c.absent)
            EXPECT_EQ(text.find(s), std::string::npos) << c.what << ": " << s << "\n" << text;
        std::string info = Info(d, "-all");
        bool overrideRedirect = info.find("Override Redirect State: yes") != std::string::npos;
        // Tested in both directions: the mode-switched row must bypass the window manager, and the
        // rows with modeSwitch 0 must not, even the borderless ones at the monitor size.
        EXPECT_EQ(overrideRedirect, c.modeSwitch != 0) << c.what << "\n" << info;
        EXPECT_NE(info.find("Depth: 24"), std::string::npos) << c.what;
        EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << c.what;

        // What this client selected, as another client sees it.
        Peer peer(x.name);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(peer.display, Win(d)->window, &a));
        // all_event_masks joins the selections of all clients on the window. It equals the back
        // end's own mask only because no window manager runs here and the peer selects nothing;
        // Start(true) could add more bits.
        EXPECT_EQ(a.all_event_masks, X11_WINDOW_EVENT_MASK) << c.what;
        // Closed before the next row, so that no two rows have windows on the screen together.
        x11_CloseWindow(d);
    }
}

TEST_F(X11Windows, WithoutAnIdentifierThereIsNoClassAndBackfillWindowsAreOverrideRedirect)
{
    Start();
    if (HasFatalFailure())
        return;
    DisplayRecord *plain = Make(0, 0, 200, 100);
    ASSERT_EQ(x11_OpenWindow(plain, 0, nullptr, nullptr), 0);
    // For a property that is not set, xprop prints no type in brackets after the name, so the
    // search must fail.
    EXPECT_EQ(Prop(plain, "WM_CLASS").find("WM_CLASS(STRING)"), std::string::npos);
    EXPECT_NE(Info(plain, "-all").find("Override Redirect State: no"), std::string::npos);

    DisplayRecord *backfill = Make(0, 0, 1280, 1024, DISPF_BORDERLESS);
    backfill->backfillDisplay = 1;
    ASSERT_EQ(x11_OpenWindow(backfill, 0, nullptr, nullptr), 0);
    EXPECT_NE(Info(backfill, "-all").find("Override Redirect State: yes"), std::string::npos);
    DisplayRecord *served = Make(100, 100, 200, 100);
    // The link alone makes this otherwise plain window override redirect and transient for the
    // backfill window. The backfill has to be open first, as its window id goes into the property.
    served->backfillDisplayRecord = backfill;
    ASSERT_EQ(x11_OpenWindow(served, 0, nullptr, nullptr), 0);
    EXPECT_NE(Info(served, "-all").find("Override Redirect State: yes"), std::string::npos);
    // xprop prints window ids in hexadecimal while Id gives decimal, so the shell's printf
    // converts the number: 4194305 becomes 0x400001.
    EXPECT_NE(Prop(served, "WM_TRANSIENT_FOR").find("window id # " + x.Run("printf 0x%x " + Id(backfill))),
              std::string::npos)
        << Prop(served, "WM_TRANSIENT_FOR");
}

TEST_F(X11Windows, TheIconPropertyIsTheDefaultIconBlock)
{
    Start();
    if (HasFatalFailure())
        return;
    DisplayRecord *d = Make(0, 0, 64, 64);
    ASSERT_EQ(x11_OpenWindow(d, 0, nullptr, nullptr), 0);
    const uint32_t *block = os_GetDefaultIconData();
    // With no icon data there is nothing to compare, so the test skips instead of failing.
    if (!block)
        GTEST_SKIP() << "the image loaders decode no PNG yet";
    Peer peer(x.name);
    Atom icon = XInternAtom(peer.display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so 1 << 20 takes the whole icon in one read; the check that
    // after is 0 confirms nothing was left over.
    ASSERT_EQ(XGetWindowProperty(peer.display, Win(d)->window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                                 &n, &after, &data),
              Success);
    ASSERT_EQ(type, XA_CARDINAL);
    EXPECT_EQ(format, 32);
    ASSERT_EQ(n, static_cast<unsigned long>(OS_DEFAULTICON_WORDS));
    EXPECT_EQ(after, 0u);
    std::vector<uint32_t> words(n);
    // Xlib returns format 32 items as longs, which are 8 bytes on 64-bit Linux. They must be
    // narrowed to 32-bit words before the memcmp, or every second word would be padding.
    x11_LongsToWords(data, n, words.data());
    XFree(data);
    EXPECT_EQ(0, std::memcmp(words.data(), block, n * 4));
    // The property starts with the width and the height, so these two words describe a 16 by 16
    // image and the pixels follow.
    EXPECT_EQ(words[0], 16u);
    EXPECT_EQ(words[1], 16u);
}

TEST_F(X11Windows, AlphaWindowsHaveDepth32AndAShape)
{
    Start();
    if (HasFatalFailure())
        return;
    EngineBitmap *alpha = gfx_AllocAlpha(40, 30, 1, nullptr, 0);
    uint8_t *p = nullptr;
    int32_t bpr = 0;
    uintptr_t token = gfx_LockBitmap(alpha, &p, &bpr, 1);
    // Rows 5 to 14 and columns 10 to 29 become non-zero, a block 20 wide and 10 high at 10, 5.
    // This is the 20x10+10+5 that xwininfo must report.
    for (int y = 5; y < 15; y++)
        for (int xx = 10; xx < 30; xx++)
            p[y * bpr + xx] = 128;
    gfx_UnlockBitmap(token);
    DisplayRecord *d = Make(0, 0, 40, 30);
    ASSERT_EQ(x11_OpenWindow(d, 0, nullptr, alpha), 0);
    // The screen itself has depth 24, so depth 32 shows that the alpha plane made the window use
    // another visual.
    EXPECT_NE(Info(d, "").find("Depth: 32"), std::string::npos);
    EXPECT_NE(Info(d, "-shape").find("Window shape extents:  20x10+10+5"), std::string::npos)
        << Info(d, "-shape");
    // The X11Window belongs to the display record and outlives the close, so w may still be read
    // after x11_CloseWindow to see that the planes and the region are gone.
    X11Window *w = Win(d);
    ASSERT_NE(w->alphaPlane, nullptr);
    ASSERT_NE(w->composeBitmap, nullptr);
    EXPECT_NE(w->shapeRegion, 0u);
    x11_CloseWindow(d);
    EXPECT_EQ(w->alphaPlane, nullptr);
    EXPECT_EQ(w->composeBitmap, nullptr);
    EXPECT_EQ(w->shapeRegion, 0u);
    gfx_FreeAlpha(alpha);
}

// Checks the shape as the server holds it. A mask with no pixel set must give an empty shape of
// 0x0, which is not the same as a window without a shape.
TEST_F(X11Windows, ShapesOfMasks)
{
    Start();
    if (HasFatalFailure())
        return;
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> set;
        const char *extents;  // of xwininfo -shape
    } cases[] = {
        {"one pixel", {{5, 7}}, "Window shape extents:  1x1+5+7"},
        {"nothing set", {}, "Window shape extents:  0x0+0+0"},
        {"two stacked runs", {{3, 2}, {4, 2}, {3, 3}, {4, 3}}, "Window shape extents:  2x2+3+2"},
    };
    for (const Case &c : cases) {
        EngineBitmap *m = Mask(40, 30, c.set);
        DisplayRecord *d = Make(0, 0, 40, 30, DISPF_BORDERLESS);
        ASSERT_EQ(x11_OpenWindow(d, 0, m, nullptr), 0) << c.what;
        std::string info = Info(d, "-shape");
        EXPECT_NE(info.find(c.extents), std::string::npos) << c.what << "\n" << info;
        // The window is closed before its mask is freed, and before the next row opens one.
        x11_CloseWindow(d);
        gfx_FreeMask(m);
    }
}

// Calls x11_ShapeRectangles directly, so it needs no server and does not call Start.
TEST_F(X11Windows, ShapeRectanglesMergeOnlyEqualRunsOfFollowingRows)
{
    // A run grows downwards only while the next row has a run with the same start and width.
    // Pixels 3 and 4 in rows 2 and 3 give one 2 by 2 rectangle; with only pixel 3 in row 3 they
    // give 2 by 1 and 1 by 1.
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> set;
        std::vector<XRectangle> rects;
    } cases[] = {
        {"nothing", {}, {}},
        {"one pixel", {{5, 7}}, {{5, 7, 1, 1}}},
        {"two stacked equal runs", {{3, 2}, {4, 2}, {3, 3}, {4, 3}}, {{3, 2, 2, 2}}},
        {"unequal runs stay apart", {{3, 2}, {4, 2}, {3, 3}}, {{3, 2, 2, 1}, {3, 3, 1, 1}}},
        {"a gap between rows", {{1, 0}, {1, 2}}, {{1, 0, 1, 1}, {1, 2, 1, 1}}},
        {"two runs in one row", {{0, 0}, {2, 0}, {0, 1}, {2, 1}}, {{0, 0, 1, 2}, {2, 0, 1, 2}}},
        {"the last column", {{39, 29}}, {{39, 29, 1, 1}}},
    };
    for (const Case &c : cases) {
        EngineBitmap *m = Mask(40, 30, c.set);
        std::vector<XRectangle> got;
        ASSERT_TRUE(x11_ShapeRectangles(m, true, 40, 30, &got)) << c.what;
        // The count is asserted first because the loop indexes both lists by the size of got. The
        // order of the rectangles is part of the check as well.
        ASSERT_EQ(got.size(), c.rects.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].x, c.rects[i].x) << c.what << " " << i;
            EXPECT_EQ(got[i].y, c.rects[i].y) << c.what << " " << i;
            EXPECT_EQ(got[i].width, c.rects[i].width) << c.what << " " << i;
            EXPECT_EQ(got[i].height, c.rects[i].height) << c.what << " " << i;
        }
        gfx_FreeMask(m);
    }
    // An alpha plane counts every byte that is not 0.
    EngineBitmap *a = gfx_AllocAlpha(8, 2, 1, nullptr, 0);
    uint8_t *p = nullptr;
    int32_t bpr = 0;
    uintptr_t token = gfx_LockBitmap(a, &p, &bpr, 1);
    // The four values differ, yet columns 1 and 2 of both rows must merge into a single 2 by 2
    // rectangle at 1, 0: the values take no part in comparing runs.
    p[1] = 1;
    p[2] = 255;
    p[bpr + 1] = 7;
    p[bpr + 2] = 9;
    gfx_UnlockBitmap(token);
    std::vector<XRectangle> got;
    ASSERT_TRUE(x11_ShapeRectangles(a, false, 8, 2, &got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 1);
    EXPECT_EQ(got[0].width, 2);
    EXPECT_EQ(got[0].height, 2);
    gfx_FreeAlpha(a);
}

TEST_F(X11Windows, ErrorsOfShapedAndAlphaWindowsLeaveNothingBehind)
{
    Start();
    if (HasFatalFailure())
        return;
    EngineBitmap *m = Mask(40, 30, {{1, 1}});
    X11Connection *c = nullptr;
    // Returns the connection that the later opens use too, so changing its fields makes those
    // opens fail on purpose.
    ASSERT_EQ(x11_OpenConnection(nullptr, &c), 0);
    int before = 0;
    {
        Peer peer(x.name);
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        // A window left over from a failed open would be a child of the root. Counting after the
        // connection exists keeps anything the connection itself made out of the difference.
        XQueryTree(peer.display, DefaultRootWindow(peer.display), &root, &parent, &children, &n);
        before = int(n);
        if (children)
            XFree(children);
    }
    struct Case {
        const char *what;
        void (*prepare)(X11Connection *);
        bool alpha;
        int32_t error;
    } cases[] = {
        {"XFixes 1", [](X11Connection *k) { k->xfixesMajor = 1; }, false, ERR_XFIXES},
        {"no ARGB visual", [](X11Connection *k) { k->xfixesMajor = 5; k->argbVisual = nullptr; }, true, ERR_NOARGBVISUAL},
    };
    // Kept because the second case clears the field on the shared connection; it is put back after
    // the loop.
    Visual *argb = c->argbVisual;
    for (const Case &k : cases) {
        // The second case sets xfixesMajor back to 5, otherwise the 1 from the first case would
        // still be there and could hide the missing visual.
        k.prepare(c);
        DisplayRecord *d = Make(0, 0, 40, 30);
        EngineBitmap *a = k.alpha ? gfx_AllocAlpha(40, 30, 1, nullptr, 0) : nullptr;
        EXPECT_EQ(x11_OpenWindow(d, 0, k.alpha ? nullptr : m, a), k.error) << k.what;
        // A failed open must leave the record as if it was never opened, since TearDown still
        // passes it to x11_CloseWindow.
        EXPECT_EQ(Win(d)->window, 0u) << k.what;
        EXPECT_EQ(Win(d)->display, nullptr) << k.what;
        if (a)
            gfx_FreeAlpha(a);
    }
    c->argbVisual = argb;
    Peer peer(x.name);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(peer.display, DefaultRootWindow(peer.display), &root, &parent, &children, &n);
    EXPECT_EQ(int(n), before);
    if (children)
        XFree(children);
    gfx_FreeMask(m);
}

TEST_F(X11Windows, ClosingLeavesNothingAndTwiceIsHarmless)
{
    Start();
    if (HasFatalFailure())
        return;
    EngineBitmap *m = Mask(40, 30, {{1, 1}});
    DisplayRecord *d = Make(0, 0, 40, 30, DISPF_BORDERLESS);
    ASSERT_EQ(x11_OpenWindow(d, 1, m, nullptr), 0);
    // Saved now because closing sets the field to 0, and the peer needs the id to ask whether the
    // window still exists.
    Window id = Win(d)->window;
    // An open window keeps the display tick in use, and closing the only one must end it.
    EXPECT_NE(evt_TickUsers() & (1u << EVT_TICK_DISPLAY), 0u);
    x11_CloseWindow(d);
    x11_CloseWindow(d);
    EXPECT_EQ(Win(d)->window, 0u);
    EXPECT_EQ(Win(d)->display, nullptr);
    EXPECT_EQ(Win(d)->gc, nullptr);
    EXPECT_EQ(Win(d)->shapeRegion, 0u);
    EXPECT_EQ(evt_TickUsers() & (1u << EVT_TICK_DISPLAY), 0u);
    Peer peer(x.name);
    XWindowAttributes a{};
    // Without the trap, Xlib's default handler would end the process on the expected BadWindow.
    // XGetWindowAttributes waits for its reply, so the error has arrived by the time the trap is
    // read.
    x11_BeginErrorTrap(peer.display);
    Status alive = XGetWindowAttributes(peer.display, id, &a);
    EXPECT_EQ(x11_EndErrorTrap(peer.display), BadWindow);
    EXPECT_EQ(alive, 0);
    // The connection stays for the next window.
    EXPECT_NE(x11_FirstConnection(), nullptr);
    // Opens the same record again, which shows that closing leaves it usable.
    ASSERT_EQ(x11_OpenWindow(d, 0, nullptr, nullptr), 0);
    gfx_FreeMask(m);
}

TEST_F(X11Windows, TheMapNotifyStaysForThePumpAndTheWaitEnds)
{
    Start();
    if (HasFatalFailure())
        return;
    DisplayRecord *d = Make(0, 0, 100, 100);
    ASSERT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), 0);
    X11Window *w = Win(d);
    XEvent ev;
    // The open waited for the map but must leave the event queued. XCheckTypedWindowEvent takes it
    // out of the queue, so this can be checked once.
    EXPECT_TRUE(XCheckTypedWindowEvent(w->display, w->window, MapNotify, &ev));

    // A window that is never mapped: the wait gives up, and focusing it is no error that counts.
    Window hidden = XCreateSimpleWindow(w->display, w->root, 0, 0, 10, 10, 0, 0, 0);
    // Selected so that a MapNotify would be delivered if the window were ever mapped; the wait
    // then ends by its time limit and not for lack of a selection.
    XSelectInput(w->display, hidden, StructureNotifyMask);
    // A shallow copy with another window id lets the wait run on the hidden window while the real
    // record stays as it is. The copy owns nothing and must not be closed.
    X11Window probe = *w;
    probe.window = hidden;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(x11_WaitForMap(&probe), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the call really waited, the upper one that it does not hang. It
    // returns 0 even though the window never appeared.
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    x11_BeginErrorTrap(w->display);
    x11_ActivateWindow(d, 1);
    EXPECT_EQ(x11_EndErrorTrap(w->display), 0);
    XDestroyWindow(w->display, hidden);
}

TEST_F(X11Windows, ShutdownWithWindowsOpenLeavesRecordsThatCanBeFreed)
{
    Start();
    if (HasFatalFailure())
        return;
    DisplayRecord *d = Make(0, 0, 40, 30);
    EngineBitmap *alpha = gfx_AllocAlpha(40, 30, 1, nullptr, 0);
    ASSERT_EQ(x11_OpenWindow(d, 0, nullptr, alpha), 0);
    gfx_FreeAlpha(alpha);
    // Shutdown with a window still open must clear the record's display and planes and end the
    // tick. The close below, and those in TearDown, then work on a record with no connection.
    x11_Shutdown();
    EXPECT_EQ(Win(d)->display, nullptr);
    EXPECT_EQ(Win(d)->alphaPlane, nullptr);
    EXPECT_EQ(evt_TickUsers() & (1u << EVT_TICK_DISPLAY), 0u);
    x11_CloseWindow(d);
}

TEST_F(X11Windows, OfTwoFullScreensNeitherHoldsTheGrab)
{
    Start();
    if (HasFatalFailure())
        return;
    TwoFullScreens();
}

TEST_F(X11Windows, OfTwoFullScreensNeitherHoldsTheGrabUnderAWindowManager)
{
    // The same steps with a second client managing windows on the server; the grab must come out
    // the same.
    Start(true);
    if (HasFatalFailure())
        return;
    TwoFullScreens();
}

TEST_F(X11Windows, DisablingTheBlankerWithoutLibXss)
{
    const char *names[4] = {nullptr, "libMissingXss.so.1", nullptr, nullptr};
    // Set before Start, so that the replaced name is in place when x11_Init runs. TearDown passes
    // nullptr to drop the names again.
    x11_SetExtensionFileNames(names);
    Start();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(x11_ScreenSaverExtension()->xss, nullptr);
    x.Run("xset s 300 120");
    // Cuts the line from "timeout:" to its end out of xset's report. If the word is missing it
    // returns the whole text, so that a failed check prints something useful.
    auto saver = [&] {
        std::string q = x.Run("xset q");
        size_t at = q.find("timeout:");
        return at == std::string::npos ? q : q.substr(at, q.find('\n', at) - at);
    };
    std::string before = saver();
    ASSERT_NE(before.find("timeout:  300    cycle:  120"), std::string::npos) << before;
    DisplayRecord *a = Make(0, 0, 100, 100, DISPF_DISABLEBLANKER);
    ASSERT_EQ(x11_OpenWindow(a, 0, nullptr, nullptr), 0);
    // Without the library, the blanker is disabled by setting the server's own timeout and cycle
    // to 0, and the former 300 and 120 must be kept for later.
    EXPECT_NE(saver().find("timeout:  0    cycle:  0"), std::string::npos) << saver();
    EXPECT_EQ(x11_ScreenSaverState(), 0u);

    // Disabling again changes nothing, and a second window that closes first does not bring the
    // saver back with values it never saved.
    x.Run("xset s 50 60");
    // The state is already 0, so this call must neither write zeros over 50 and 60 nor save them
    // as the values to restore.
    x11_SetScreenSaver(Win(a), 0);
    EXPECT_NE(saver().find("timeout:  50    cycle:  60"), std::string::npos) << saver();
    x.Run("xset s 0 0");
    DisplayRecord *b = Make(0, 0, 100, 100, DISPF_DISABLEBLANKER);
    ASSERT_EQ(x11_OpenWindow(b, 0, nullptr, nullptr), 0);
    x11_CloseWindow(b);
    // Closing b brings back 300 and 120, saved at the first disable, and not 50 and 60 or the
    // zeros found when b opened. The state becomes 1 although a is still open.
    EXPECT_NE(saver().find("timeout:  300    cycle:  120"), std::string::npos) << saver();
    EXPECT_EQ(x11_ScreenSaverState(), 1u);
    x11_CloseWindow(a);
    EXPECT_EQ(x11_ScreenSaverState(), 1u);
    EXPECT_NE(saver().find("timeout:  300    cycle:  120"), std::string::npos) << saver();
}

// With the library present, disabling must leave the timeout and cycle at 300 and 120, while
// x11_ScreenSaverState still goes to 0 and back to 1.
TEST_F(X11Windows, DisablingTheBlankerWithLibXssLeavesTheSettings)
{
    Start();
    if (HasFatalFailure())
        return;
    if (!x11_ScreenSaverExtension()->xss)
        GTEST_SKIP() << "no libXss";
    x.Run("xset s 300 120");
    DisplayRecord *a = Make(0, 0, 100, 100, DISPF_DISABLEBLANKER);
    ASSERT_EQ(x11_OpenWindow(a, 0, nullptr, nullptr), 0);
    EXPECT_EQ(x11_ScreenSaverState(), 0u);
    EXPECT_NE(x.Run("xset q").find("timeout:  300    cycle:  120"), std::string::npos);
    x11_CloseWindow(a);
    EXPECT_EQ(x11_ScreenSaverState(), 1u);
}

// Does not call Start, so there is no server to reach. x11_Init still succeeds; the failure shows
// up in the calls that need a connection, as ERR_XDISPLAY, a null pointer or a count of 0.
TEST_F(X11Windows, WithoutAServerOpeningAndMonitorsFail)
{
    unsetenv("DISPLAY");
    ASSERT_EQ(x11_Init(), 0);
    DisplayRecord *d = Make(0, 0, 100, 100);
    EXPECT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), ERR_XDISPLAY);
    EXPECT_EQ(x11_GetMonitors(d), nullptr);
    EXPECT_EQ(x11_GetMonitors(nullptr), nullptr);
    EXPECT_EQ(x11_GetScreenModes(d, nullptr), 0);
    EXPECT_EQ(x11_SwitchScreenMode(d, 640, 480), ERR_XDISPLAY);
    EXPECT_EQ(x11_GrabDesktop(d, 0, 0, 10, 10), nullptr);
    EXPECT_EQ(x11_GetBorderSizes(d), ERR_XDISPLAY);
    // From here on, calls on a record that never opened must simply return, and those with a
    // result give 0.
    x11_CloseWindow(d);
    EXPECT_EQ(x11_ShowHideWindow(d, 1), 0);
    x11_MoveResizeWindow(d);
    x11_SetWindowTitle(d);
    EXPECT_EQ(x11_RestoreScreenMode(d), 0);
}

// ---- under a window manager ----

TEST_F(X11Windows, ShowingAHiddenWindowAsksTheWindowManagerToActivateIt)
{
    Start(true);
    if (HasFatalFailure())
        return;
    DisplayRecord *d = Make(50, 50, 200, 150);
    ASSERT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), 0);
    X11Window *w = Win(d);
    // The second argument is 1 to hide and 0 to show.
    EXPECT_EQ(x11_ShowHideWindow(d, 1), 0);
    std::string state;
    // The window manager changes the property in its own time, so the test polls: up to 100 turns
    // of 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && state.find("_NET_WM_STATE_HIDDEN") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = Prop(d, "_NET_WM_STATE");
    }
    ASSERT_NE(state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << state;

    Peer watcher(x.name);
    Window root = DefaultRootWindow(watcher.display);
    // Requests to the window manager are sent to the root window, where a client that selects
    // SubstructureNotifyMask gets them too. The XSync puts the selection in force before the
    // window is shown, or the message could be missed.
    XSelectInput(watcher.display, root, SubstructureNotifyMask);
    XSync(watcher.display, False);
    Atom active = XInternAtom(watcher.display, "_NET_ACTIVE_WINDOW", False);
    w->mapped = 1;  // as the event pump records it
    EXPECT_EQ(x11_ShowHideWindow(d, 0), 0);
    bool sent = false;
    for (int i = 0; i < 100 && !sent; i++) {
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports events.
        // Other clients' traffic on the root passes through here and is ignored.
        while (XPending(watcher.display)) {
            XEvent ev;
            XNextEvent(watcher.display, &ev);
            // The first data item is the source of the request, where 1 means an ordinary
            // application.
            if (ev.type == ClientMessage && ev.xclient.message_type == active && ev.xclient.window == w->window &&
                ev.xclient.data.l[0] == 1)
                sent = true;
        }
        if (!sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sent);
    for (int i = 0; i < 100 && state.find("_NET_WM_STATE_HIDDEN") != std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = Prop(d, "_NET_WM_STATE");
    }
    EXPECT_EQ(state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << state;
}

TEST_F(X11Windows, MoveResizeAndFrameSizesUnderAWindowManager)
{
    Start(true);
    if (HasFatalFailure())
        return;
    DisplayRecord *d = Make(100, 80, 320, 200);
    ASSERT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), 0);
    // openbox draws a frame: the sizes come from the window's own extents.
    EXPECT_GT(d->borderTop, 0);
    EXPECT_GE(d->borderHeight, d->borderTop);
    EXPECT_EQ(x11_GetBorderSizes(d), 0);
    // The connection keeps the frame sizes as well, and they must agree with those in the display
    // record.
    X11Connection *c = x11_FirstConnection();
    EXPECT_EQ(d->borderTop, c->frameTop);

    struct Step {
        int32_t x, y, width, height;
    } steps[] = {{200, 150, 400, 300}, {10, 40, 160, 120}};
    for (const Step &s : steps) {
        // x11_MoveResizeWindow takes no sizes; it reads the new geometry from the record, so the
        // fields are filled first.
        d->input.x = s.x;
        d->input.y = s.y;
        d->input.width = s.width;
        d->input.height = s.height;
        x11_MoveResizeWindow(d);
        std::string expect = "Geometry: " + std::to_string(s.width) + "x" + std::to_string(s.height);
        std::string geometry;
        // Polled, as the resize goes through the window manager. Only the size is compared, not
        // the position.
        for (int i = 0; i < 100 && geometry.find(expect) == std::string::npos; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            geometry = x.Run("xdotool getwindowgeometry " + Id(d));
        }
        EXPECT_NE(geometry.find(expect), std::string::npos) << geometry;
        // A display that is not sizeable keeps min = max at the new size.
        std::string hints = Prop(d, "WM_NORMAL_HINTS");
        // The hints must move with the size. The first step, 400 by 300, exceeds the old fixed 320
        // by 200 and the second, 160 by 120, is below 400 by 300, so stale limits would stand in
        // the way of either.
        EXPECT_NE(hints.find("program specified minimum size: " + std::to_string(s.width) + " by " +
                             std::to_string(s.height)),
                  std::string::npos)
            << hints;
    }
}

TEST_F(X11Windows, TitlesInBothEncodings)
{
    Start(true);
    if (HasFatalFailure())
        return;
    // The encoding is global to the process, so it is saved here and restored at the end for the
    // tests that follow.
    Encoding saved = chr_GetEncoding();
    Peer peer(x.name);
    // Returns the raw bytes of a property and stores the name of its type. If the property cannot
    // be read it returns an empty string and leaves *type as it was.
    auto read = [&](DisplayRecord *d, const char *property, std::string *type) {
        Atom t = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        std::string value;
        if (XGetWindowProperty(peer.display, Win(d)->window, XInternAtom(peer.display, property, False), 0, 1024,
                               False, AnyPropertyType, &t, &format, &n, &after, &data) == Success &&
            data) {
            value.assign(reinterpret_cast<char *>(data), n);
            char *name = t ? XGetAtomName(peer.display, t) : nullptr;
            *type = name ? name : "";
            if (name)
                XFree(name);
        }
        if (data)
            XFree(data);
        return value;
    };
    DisplayRecord *d = Make(0, 0, 100, 100);
    chr_SetEncoding(ENCODING_ISO8859_1);
    // The literal is split before the e because a hex escape takes every hex digit that follows,
    // and \xDFe would be one number.
    std::snprintf(d->title, sizeof d->title, "%s", "Gr\xFC\xDF" "e");
    ASSERT_EQ(x11_OpenWindow(d, 0, nullptr, nullptr), 0);
    std::string type;
    EXPECT_EQ(read(d, "WM_NAME", &type), "Gr\xFC\xDF" "e");
    EXPECT_EQ(type, "STRING");

    chr_SetEncoding(ENCODING_UTF8);
    std::snprintf(d->title, sizeof d->title, "%s", "Gr\xC3\xBC\xC3\x9F" "e");
    // Updates the title of a window that is already open. The record now holds 7 bytes of UTF-8:
    // _NET_WM_NAME gets them unchanged, while WM_NAME must be converted back to the 5 bytes of
    // Latin-1.
    x11_SetWindowTitle(d);
    EXPECT_EQ(read(d, "_NET_WM_NAME", &type), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(type, "UTF8_STRING");
    EXPECT_EQ(read(d, "WM_NAME", &type), "Gr\xFC\xDF" "e");
    EXPECT_EQ(type, "STRING");
    // The window manager shows the new name.
    std::string shown;
    for (int i = 0; i < 100 && shown.find("Gr") == std::string::npos; i++) {
        shown = x.Run("xdotool getwindowname " + Id(d));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The newline comes from xdotool's output and is not part of the title.
    EXPECT_EQ(shown, "Gr\xC3\xBC\xC3\x9F" "e\n");
    chr_SetEncoding(saved);
}

}  // namespace
