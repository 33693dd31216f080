// The pump's window traffic on a real server: map, focus, configure, window state and the close
// button; live moving and resizing of borderless windows; pointer polling; the time budget and
// waits that never sleep on events already read.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <atomic>
#include <future>
#include <string>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_queue.h"
#include "display/disp.h"
#include "x11_events_fixture.h"

using mvtest::Posted;

namespace {

// Builds an event whose three payload fields are zero. Posted is compared whole, so an expected
// ev(kind) also demands that the pump left those fields empty.
Posted ev(uint32_t kind) { return {kind, 0, 0, 0}; }

// Each test plays a foreign client: it acts through peer, a connection separate from the display's
// own Win(d)->display, and then pumps to see what arrived. d must be set, by OpenSettled or by the
// test itself, before any other helper here is used, since they all go through Win(d).
class X11PumpWindows : public mvtest::X11PumpTest {
protected:
    DisplayRecord *d = nullptr;

    // Needs Start() first. The show event of the first map is still queued when this returns, so
    // tests that compare window events exactly empty the queue with Queued() before they act.
    void OpenSettled(uint32_t flags = 0, int32_t w = 200, int32_t h = 150)
    {
        d = Open(100, 100, w, h, flags);
        Settle();
    }

    // This drains the whole queue, not just the kinds listed: keys and buttons queued at that
    // moment are lost. A test that needs both must take Queued() once and filter the result twice.
    std::vector<Posted> WindowEvents()
    {
        return OfKinds(Queued(), {IEV_MOVEWINDOW, IEV_SIZEWINDOW, IEV_INACTIVEWINDOW, IEV_CLOSEWINDOW,
                                  IEV_ACTIVEWINDOW, IEV_HIDEWINDOW, IEV_SHOWWINDOW, IEV_MODESWITCH});
    }

    // Does what a window manager does for the close button: a WM_PROTOCOLS client message whose
    // first long is WM_DELETE_WINDOW. With NoEventMask the server hands the event to the client
    // that created the window, whatever events that client selected.
    void SendClose()
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = Win(d)->window;
        e.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(peer, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(peer, Win(d)->window, False, NoEventMask, &e);
        XSync(peer, False);
    }

    // Rewrites the whole state list in one step. ABOVE is present either way, so the property
    // exists and is not empty even when not hidden, and a reader has to look past the first atom
    // to find HIDDEN. Every call raises a property change, even when the value stays the same.
    void SetHidden(bool hidden)
    {
        Atom state = XInternAtom(peer, "_NET_WM_STATE", False);
        // Xlib takes format 32 data as an array of long, also where long has 64 bits, so the atoms
        // cannot be passed as 32-bit integers.
        long atoms[2] = {long(XInternAtom(peer, "_NET_WM_STATE_ABOVE", False)),
                         long(XInternAtom(peer, "_NET_WM_STATE_HIDDEN", False))};
        XChangeProperty(peer, Win(d)->window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(atoms), hidden ? 2 : 1);
        XSync(peer, False);
    }

    // The window's frame on the root as another client sees it.
    void Geometry(int *x, int *y, unsigned *w, unsigned *h)
    {
        Window root;
        int gx, gy;
        unsigned bw, depth;
        // The position given here is relative to the parent, which need not be the root, so gx and
        // gy are dropped and RootOrigin supplies the place on the screen. Only the size is used
        // from this call.
        XGetGeometry(peer, Win(d)->window, &root, &gx, &gy, w, h, &bw, &depth);
        RootOrigin(d, x, y);
    }
};

TEST_F(X11PumpWindows, TheFirstMapPostsShowWindowOnce)
{
    Start();
    d = Open(100, 100, 200, 150);
    Settle();
    EXPECT_EQ(OfKinds(Queued(), {IEV_SHOWWINDOW}), std::vector<Posted>{ev(IEV_SHOWWINDOW)});
    EXPECT_EQ(Win(d)->mapped, 1u);
    // The second round shows that the mapped flag follows each unmap and map while the show event
    // belongs to the first map alone.
    XUnmapWindow(peer, Win(d)->window);
    Settle();
    EXPECT_EQ(Win(d)->mapped, 0u);
    XMapWindow(peer, Win(d)->window);
    Settle();
    EXPECT_EQ(Win(d)->mapped, 1u);
    EXPECT_EQ(OfKinds(Queued(), {IEV_SHOWWINDOW}), std::vector<Posted>{});
}

TEST_F(X11PumpWindows, FocusChangesPostOnlyWhenNotCausedByGrabs)
{
    Start();
    OpenSettled();
    Window other = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(peer, other);
    // The window has to be viewable before it can take the focus, otherwise XSetInputFocus fails
    // with BadMatch.
    XSync(peer, False);
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    Queued();
    // Set by hand to give a known start, so that the check after the grab proves the flag was left
    // alone.
    d->input.active = 1;

    // A grab of the keyboard and its end move the focus in grab modes: nothing is posted.
    XGrabKeyboard(peer, other, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Pumping between the grab and its end makes the pump handle each of the two focus changes
    // while it is the current state.
    Settle();
    XUngrabKeyboard(peer, CurrentTime);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{});
    EXPECT_EQ(d->input.active, 1u);

    // The same change of focus without a grab: now the event is posted and the active flag drops
    // with it.
    XSetInputFocus(peer, other, RevertToParent, CurrentTime);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_INACTIVEWINDOW)});
    EXPECT_EQ(d->input.active, 0u);
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_ACTIVEWINDOW)});
    EXPECT_EQ(d->input.active, 1u);
}

TEST_F(X11PumpWindows, LosingTheFocusForgetsHeldKeysAndModifiers)
{
    Start();
    OpenSettled();
    Window other = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(peer, other);
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    X11Window *w = Win(d);
    // Both ways of losing the keyboard must clear the held keys, including the grab, which by the
    // test above posts no window event. Silence in the queue therefore does not mean that the pump
    // may skip the focus change.
    struct Case {
        const char *name;
        std::function<void()> loseFocus;
    } cases[] = {
        {"another window takes the focus", [&] { XSetInputFocus(peer, other, RevertToParent, CurrentTime); }},
        // As the window manager's Alt+Tab does: the key releases go to the grab.
        {"a keyboard grab", [&] { XGrabKeyboard(peer, other, False, GrabModeAsync, GrabModeAsync, CurrentTime); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Key(XK_Alt_L, true);
        Key(XK_Control_R, true);
        Key('x', true);
        Settle();
        ASSERT_EQ(w->altLeft, 1u);
        ASSERT_EQ(w->controlRight, 1u);
        ASSERT_EQ(d->input.keyState['x'], 1);
        c.loseFocus();
        Settle();
        // These releases go to the other window or to the grabbing client, so this display does
        // not see them. The zeros checked below can come only from the loss of focus itself.
        // Without that clearing, Alt would stay down for good after an Alt+Tab.
        Key('x', false);
        Key(XK_Control_R, false);
        Key(XK_Alt_L, false);
        // Has no effect in the first case, where nothing is grabbed.
        XUngrabKeyboard(peer, CurrentTime);
        Settle();
        EXPECT_EQ(w->altLeft, 0u);
        EXPECT_EQ(w->controlRight, 0u);
        EXPECT_EQ(d->input.keyState['x'], 0);
        // The two tables index the same key differently: 'x' in keyState, 'X' in rawKeyState. Both
        // have to be cleared.
        EXPECT_EQ(d->input.rawKeyState['X'], 0);
        EXPECT_EQ(d->input.rawKeyState[308], 0);
        // The next case presses its keys right away and needs the focus here for them to arrive;
        // the events of this round are thrown away so that they do not mix with it.
        XSetInputFocus(peer, w->window, RevertToParent, CurrentTime);
        Settle();
        Queued();
    }
}

TEST_F(X11PumpWindows, ResettingTheInputStateForgetsModifiersToo)
{
    Start();
    OpenSettled();
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    Key(XK_Alt_R, true);
    Key(XK_Shift_L, true);
    Key(XK_Super_L, true);
    Settle();
    X11Window *w = Win(d);
    // The sum is 3 when all three flags are set, which proves that the reset below has something
    // to clear in each of them.
    ASSERT_EQ(w->altRight + w->shiftLeft + w->superLeft, 3u);
    disp_ResetInputState(d);
    EXPECT_EQ(w->altRight + w->shiftLeft + w->superLeft, 0u);
    EXPECT_EQ(d->input.rawKeyState[309] + d->input.rawKeyState[306], 0);
    // The server still holds these keys down, since the reset touched only the display's own
    // record; they are let go so that nothing stays pressed.
    Key(XK_Alt_R, false);
    Key(XK_Shift_L, false);
    Key(XK_Super_L, false);
    Settle();
}

TEST_F(X11PumpWindows, ConfigurePostsMoveAtOnceAndSizeWhenApplied)
{
    Start();
    OpenSettled();
    Queued();
    // The whole list of window events is compared, so this also shows that a plain move posts no
    // size event, and the resize below no move event.
    XMoveWindow(peer, Win(d)->window, 300, 250);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_MOVEWINDOW)});
    EXPECT_EQ(d->input.x, 300);
    EXPECT_EQ(d->input.y, 250);
    XResizeWindow(peer, Win(d)->window, 260, 170);
    Settle();
    // Button 1 is up: the size applies at the end of the same pump.
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_SIZEWINDOW)});
    EXPECT_EQ(Win(d)->sizePending, 0u);
    // The pending size keeps its value after it was applied; sizePending alone tells whether it is
    // still waiting.
    EXPECT_EQ(Win(d)->pendingWidth, 260);
    EXPECT_EQ(Win(d)->pendingHeight, 170);
}

TEST_F(X11PumpWindows, ASizeWaitsWhileButtonOneIsHeld)
{
    Start();
    OpenSettled();
    int rx, ry;
    RootOrigin(d, &rx, &ry);
    // The pointer goes inside the window first, so that the press belongs to this display and the
    // pump knows button 1 as held.
    MovePointer(rx + 50, ry + 50);
    Button(1, true);
    Settle();
    Queued();
    // The resize comes from the other client, not from a drag, and still waits: the held button
    // alone decides. The pump records it in sizePending and posts a single size event once the
    // release has been handled.
    XResizeWindow(peer, Win(d)->window, 240, 180);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{});
    EXPECT_EQ(Win(d)->sizePending, 1u);
    Button(1, false);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_SIZEWINDOW)});
    EXPECT_EQ(Win(d)->sizePending, 0u);
}

TEST_F(X11PumpWindows, WindowStateHiddenPostsHideAndShow)
{
    Start();
    OpenSettled();
    Queued();
    SetHidden(true);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_HIDEWINDOW)});
    EXPECT_EQ(d->input.state, uint32_t(DISPSTATE_MINIMIZED));
    // A second property change with the same content. The event belongs to the transition from
    // shown to hidden, not to each notification.
    SetHidden(true);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{});
    SetHidden(false);
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_SHOWWINDOW)});
    EXPECT_EQ(d->input.state, uint32_t(DISPSTATE_OPEN));
    // A state that cannot be read counts as not hidden.
    SetHidden(true);
    Settle();
    Queued();
    XDeleteProperty(peer, Win(d)->window, XInternAtom(peer, "_NET_WM_STATE", False));
    Settle();
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_SHOWWINDOW)});
}

TEST_F(X11PumpWindows, TheCloseButtonEndsTheRunUnlessTheScriptHandlesIt)
{
    Start();
    OpenSettled();
    Queued();
    // With the flag set, the close request becomes an event for the script and the run goes on.
    // With it cleared, further down, the same message requests the end of the run.
    d->input.closeHandled = 1;
    SendClose();
    uint32_t code = 0;
    int32_t answer = 0;
    // The answers are combined with OR, so a single call out of the twenty that asks for the end
    // makes the check fail. The XSync before each call reads what the server has already sent into
    // Xlib's queue.
    for (int i = 0; i < 20; ++i) {
        XSync(Win(d)->display, False);
        answer |= x11_HandleEvents(nullptr, 2, 0, &code);
    }
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(WindowEvents(), std::vector<Posted>{ev(IEV_CLOSEWINDOW)});
    d->input.closeHandled = 0;
    SendClose();
    EXPECT_TRUE(PumpUntil([] { return evt_EndRequested() != 0; }));
    EXPECT_EQ(code, 0u);
}

// ---- live moving and resizing ----

TEST_F(X11PumpWindows, ADragRegionMovesABorderlessWindowWithoutButtonEvents)
{
    Start();
    OpenSettled(DISPF_BORDERLESS);
    // The region covers x 0 to 199 and y 0 to 14 of the window, so the press at (50, 5) falls into
    // it and the later one at (50, 80) does not.
    d->dragRegions[0] = DisplayRegion{14, 0, 0, 200, 15};
    d->dragCount = 1;
    int x0, y0;
    unsigned w0, h0;
    Geometry(&x0, &y0, &w0, &h0);
    Queued();
    MovePointer(x0 + 50, y0 + 5);
    Button(1, true);
    Settle();
    EXPECT_EQ(Win(d)->moving, 1u);
    for (int step = 1; step <= 4; ++step) {
        // Each position is 15 and 10 pixels beyond the last, counted from the frame at the press.
        // After step 4 the pointer has gone 60 right and 40 down, and the window must have gone
        // exactly as far, at an unchanged size.
        MovePointer(x0 + 50 + step * 15, y0 + 5 + step * 10);
        Settle(4);
    }
    Button(1, false);
    Settle();
    int x1, y1;
    unsigned w1, h1;
    Geometry(&x1, &y1, &w1, &h1);
    EXPECT_EQ(x1, x0 + 60);
    EXPECT_EQ(y1, y0 + 40);
    EXPECT_EQ(w1, w0);
    EXPECT_EQ(Win(d)->moving, 0u);
    // Neither the press nor the release of the drag may reach the script as a button event. A
    // release without its press would confuse it as much as the press alone.
    EXPECT_EQ(OfKinds(Queued(), {IEV_LEFTMOUSE}), std::vector<Posted>{});
    // Outside the regions a press is a button again.
    MovePointer(x1 + 50, y1 + 80);
    Button(1, true);
    Button(1, false);
    Settle();
    EXPECT_EQ(OfKinds(Queued(), {IEV_LEFTMOUSE}),
              (std::vector<Posted>{{IEV_LEFTMOUSE, 50, 80, 1}, {IEV_LEFTMOUSE, 50, 80, 0}}));
}

TEST_F(X11PumpWindows, AFixedDisplayDoesNotMove)
{
    Start();
    // The region and the press are the same as in the test above; only the fixed flag differs. The
    // drag by (40, 40) leaves the window where it is, and the press and release arrive as two
    // ordinary button events.
    OpenSettled(DISPF_BORDERLESS | DISPF_FIXED);
    d->dragRegions[0] = DisplayRegion{14, 0, 0, 200, 15};
    d->dragCount = 1;
    int x0, y0;
    unsigned w0, h0;
    Geometry(&x0, &y0, &w0, &h0);
    Queued();
    MovePointer(x0 + 50, y0 + 5);
    Button(1, true);
    MovePointer(x0 + 90, y0 + 45);
    Button(1, false);
    Settle();
    int x1, y1;
    unsigned w1, h1;
    Geometry(&x1, &y1, &w1, &h1);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0);
    EXPECT_EQ(OfKinds(Queued(), {IEV_LEFTMOUSE}).size(), 2u);
}

TEST_F(X11PumpWindows, ASizeRegionResizesFromItsEdgeAndPostsTheSizeAtTheRelease)
{
    Start();
    OpenSettled(DISPF_BORDERLESS | DISPF_SIZEABLE);
    // The cases share one window, so each starts from the size the last one left: 200x150, then
    // 240x180, 260x180, 260x195 and finally 110x90. Their order matters, because the first region
    // lies at the bottom right corner only at the starting size.
    struct Case {
        const char *name;
        DisplayRegion region;
        int px, py;      // the press in window coordinates
        int mx, my;      // how far the pointer moves
        // A region at the left or top edge moves that edge and keeps the opposite one in place, so
        // position and size change by opposite amounts: left by 20 gives dx -20 and dw 20.
        // Movement along the edge is ignored, as with the 25 pixels down in the "left" case.
        int dx, dy, dw, dh;  // how the frame changes
        bool absolute;       // dw and dh are the new size itself
    } cases[] = {
        {"bottom right", {14, 190, 140, 10, 10}, 195, 145, 40, 30, 0, 0, 40, 30, false},
        {"left", {14, 0, 40, 10, 40}, 3, 60, -20, 25, -20, 0, 20, 0, false},
        {"top", {14, 60, 0, 40, 10}, 70, 4, 10, -15, 0, -15, 0, 15, false},
        // The right and bottom edges follow the pointer at its distance from the region's own
        // corner: here they come to 10 pixels beyond that corner.
        {"no edge zone: bottom right", {14, 80, 60, 20, 20}, 85, 65, 10, 10, 0, 0, 110, 90, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One size region and no drag region are active in each round, so a press there can start
        // nothing but a resize.
        d->sizeRegions[0] = c.region;
        d->sizeCount = 1;
        d->dragCount = 0;
        int x0, y0;
        unsigned w0, h0;
        Geometry(&x0, &y0, &w0, &h0);
        // The display's own size follows the window in a full player; here it is the frame.
        d->input.width = int32_t(w0);
        d->input.height = int32_t(h0);
        d->input.x = x0;
        d->input.y = y0;
        Queued();
        MovePointer(x0 + c.px, y0 + c.py);
        Button(1, true);
        Settle();
        ASSERT_EQ(Win(d)->resizing, 1u);
        // The size counts as pending from the press on, before the frame has changed at all; this
        // is what holds the size event back until the release.
        EXPECT_EQ(Win(d)->sizePending, 1u);
        // The way is done in two steps to show that the frame follows the total distance from the
        // press. In the "top" case the pointer goes to -7 and then to -15; adding the distances up
        // would give 22 pixels of height instead of 15.
        MovePointer(x0 + c.px + c.mx / 2, y0 + c.py + c.my / 2);
        Settle(4);
        MovePointer(x0 + c.px + c.mx, y0 + c.py + c.my);
        Settle();
        // Nothing is posted while the button is down.
        EXPECT_EQ(WindowEvents(), std::vector<Posted>{});
        Button(1, false);
        Settle();
        int x1, y1;
        unsigned w1, h1;
        Geometry(&x1, &y1, &w1, &h1);
        EXPECT_EQ(x1 - x0, c.dx);
        EXPECT_EQ(y1 - y0, c.dy);
        // An absolute case compares the new size itself, here 110 by 90; the others compare the
        // growth. The sizes are converted to int first because an unsigned difference would wrap
        // if the window shrank.
        EXPECT_EQ(int(w1) - (c.absolute ? 0 : int(w0)), c.dw);
        EXPECT_EQ(int(h1) - (c.absolute ? 0 : int(h0)), c.dh);
        // The queue is read once and filtered twice, since a second read would find it empty.
        const std::vector<Posted> all = Queued();
        EXPECT_EQ(OfKinds(all, {IEV_SIZEWINDOW}), std::vector<Posted>{ev(IEV_SIZEWINDOW)});
        EXPECT_EQ(OfKinds(all, {IEV_LEFTMOUSE}), std::vector<Posted>{});
        EXPECT_EQ(Win(d)->pendingWidth, int32_t(w1));
        EXPECT_EQ(Win(d)->pendingHeight, int32_t(h1));
    }
}

TEST_F(X11PumpWindows, AResizeNeverMakesAnEmptyWindow)
{
    Start();
    OpenSettled(DISPF_BORDERLESS | DISPF_SIZEABLE);
    d->sizeRegions[0] = DisplayRegion{14, 190, 140, 10, 10};
    d->sizeCount = 1;
    int x0, y0;
    unsigned w0, h0;
    Geometry(&x0, &y0, &w0, &h0);
    d->input.x = x0;
    d->input.y = y0;
    // The press is on the last column, 199, and the pointer then goes to -1, which is 200 to the
    // left: 200 - 200 leaves a width of 0. X refuses a window of zero size with BadValue, so the
    // pump has to stop short of it.
    MovePointer(x0 + 199, y0 + 149);
    Button(1, true);
    Settle();
    // Exactly onto the window's left edge: zero columns would be left, one stays.
    MovePointer(x0 - 1, y0 + 149);
    Settle();
    int x1, y1;
    unsigned w1, h1;
    Geometry(&x1, &y1, &w1, &h1);
    EXPECT_GE(w1, 1u);
    EXPECT_LE(w1, 2u);
    Button(1, false);
    Settle();
}

TEST_F(X11PumpWindows, ThePointerOverARegionShowsWhatAPressWouldDo)
{
    Start();
    OpenSettled(DISPF_BORDERLESS | DISPF_SIZEABLE);
    d->dragRegions[0] = DisplayRegion{14, 0, 0, 200, 15};
    d->dragCount = 1;
    d->sizeRegions[0] = DisplayRegion{14, 190, 140, 10, 10};
    d->sizeCount = 1;
    int x0, y0;
    RootOrigin(d, &x0, &y0);
    // The override is kept on the connection, not on the window. The pointer visits the drag
    // region, a place outside both regions and the size region, without a press, so the flag must
    // go on, off and on again.
    X11Connection *c = Win(d)->connection;
    MovePointer(x0 + 50, y0 + 5);
    Settle();
    EXPECT_EQ(c->cursorOverridden, 1u);
    MovePointer(x0 + 50, y0 + 80);
    Settle();
    EXPECT_EQ(c->cursorOverridden, 0u);
    MovePointer(x0 + 195, y0 + 145);
    Settle();
    EXPECT_EQ(c->cursorOverridden, 1u);
    EXPECT_EQ(d->input.pointerMoved, 1u);
}

// One step of a key sequence; the steps are played in the order listed.
struct KeyInput {
    KeySym sym;
    bool press;
};

TEST_F(X11PumpWindows, AltReturnAsksForTheSwitchOnlyOnTheReleaseAndOnlyWhenAllowed)
{
    Start();
    OpenSettled();
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    Queued();
    // What a batch asked for, read (and withdrawn) at its end: the follow-ups would re-open the
    // display through the display library.
    static X11Window *watched;
    // The trace callback captures nothing and reaches both variables through static storage. The
    // window is assigned afterwards rather than in the declaration, because a static initialiser
    // would run only once even if the test were repeated.
    static std::vector<int32_t> requests;
    watched = Win(d);
    x11_SetEventTrace([](const XEvent *e) {
        // The trace is called with a null event at the end of a batch, before the follow-ups run.
        // Setting the request back to -1, which means none, keeps them from acting on it.
        if (!e && watched->modeRequest != -1) {
            requests.push_back(watched->modeRequest);
            watched->modeRequest = -1;
        }
    });
    struct Case {
        const char *name;
        uint32_t flags;
        uint32_t requesterOpen;
        uint32_t fullscreen;
        std::vector<KeyInput> keys;
        // 1 asks for full screen, 0 for the way back to a window, and -1 stands for no request at
        // all.
        int32_t request;
    } cases[] = {
        {"the press of Return", 0, 0, 0, {{XK_Alt_L, true}, {XK_Return, true}}, -1},
        {"the release of Return", 0, 0, 0, {{XK_Alt_L, true}, {XK_Return, true}, {XK_Return, false}}, 1},
        {"back from full screen", 0, 0, 1, {{XK_Alt_L, true}, {XK_Return, true}, {XK_Return, false}}, 0},
        {"right Alt", 0, 0, 0, {{XK_Alt_R, true}, {XK_Return, true}, {XK_Return, false}}, 1},
        {"Alt let go first", 0, 0, 0, {{XK_Alt_L, true}, {XK_Return, true}, {XK_Alt_L, false}, {XK_Return, false}}, -1},
        {"nomodeswitch", DISPF_NOMODESWITCH, 0, 0, {{XK_Alt_L, true}, {XK_Return, true}, {XK_Return, false}}, -1},
        {"a requester open", 0, 1, 0, {{XK_Alt_L, true}, {XK_Return, true}, {XK_Return, false}}, -1},
        {"keypad Enter", 0, 0, 0, {{XK_Alt_L, true}, {XK_KP_Enter, true}, {XK_KP_Enter, false}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d->flags = c.flags;
        d->input.requesterOpen = c.requesterOpen;
        d->fullscreenModeSwitch = c.fullscreen;
        requests.clear();
        for (const KeyInput &k : c.keys)
            Key(k.sym, k.press);
        Settle();
        // The whole list is compared, so a request made twice for one key sequence fails as well
        // as a missing one.
        EXPECT_EQ(requests, c.request == -1 ? std::vector<int32_t>{} : std::vector<int32_t>{c.request});
        // Let go of everything still down.
        for (KeySym s : {XK_Return, XK_KP_Enter, XK_Alt_L, XK_Alt_R})
            Key(s, false);
        Settle();
        EXPECT_EQ(OfKinds(Queued(), {IEV_MODESWITCH}), std::vector<Posted>{});
    }
    d->fullscreenModeSwitch = 0;
}

TEST_F(X11PumpWindows, AnExposeDuringALiveResizeIsFilledBlack)
{
    Start();
    OpenSettled(DISPF_BORDERLESS | DISPF_SIZEABLE);
    X11Window *w = Win(d);
    // Reads a pixel back from the server through the other client. If the read fails, the value is
    // neither black nor white, so every comparison below fails instead of passing by chance. The
    // mask drops whatever lies above the 24 colour bits.
    auto pixel = [&](int x, int y) {
        XImage *img = XGetImage(peer, w->window, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = img ? XGetPixel(img, 0, 0) : 0xDEAD;
        if (img)
            XDestroyImage(img);
        return p & 0xFFFFFF;
    };
    // A white window as another client paints it.
    XSetWindowBackground(peer, w->window, WhitePixel(peer, DefaultScreen(peer)));
    // This paints the background without raising an expose event, so the pump has no reason to
    // paint over the white.
    XClearWindow(peer, w->window);
    XSync(peer, False);
    Settle();
    ASSERT_EQ(pixel(20, 20), 0xFFFFFFu);
    int x0, y0;
    RootOrigin(d, &x0, &y0);
    MovePointer(x0 + 100, y0 + 100);
    Button(1, true);
    Settle();
    // Set by hand to stand in for a live resize: together with the held button it is the state in
    // which the pump fills exposed areas itself.
    w->sizePending = 1;
    // The server repaints the background and tells the window.
    XClearArea(peer, w->window, 10, 10, 40, 30, True);
    XSync(peer, False);
    Settle();
    // The cleared area spans x 10 to 49 and y 10 to 39. The point (20, 20) lies inside and turns
    // black, while (60, 60) lies outside and stays white, so just the exposed rectangle is filled.
    EXPECT_EQ(pixel(20, 20), 0u);
    EXPECT_EQ(pixel(60, 60), 0xFFFFFFu);
    // The black fill takes the place of a redraw here: none may be left requested.
    EXPECT_EQ(w->refreshNeeded, 0u);
    Button(1, false);
    Settle();
    // With the button up an expose asks for a redraw instead.
    static X11Window *watched;
    static uint32_t sawRefresh;
    watched = w;
    sawRefresh = 0;
    // The flag is up only between the expose and the follow-up, so it cannot be seen after the
    // pump. Collecting it with OR at each trace call keeps that short moment.
    x11_SetEventTrace([](const XEvent *) { sawRefresh |= watched->refreshNeeded; });
    // The second expose of the batch shows what the first left before the follow-ups ran.
    XClearArea(peer, w->window, 70, 70, 20, 20, True);
    XClearArea(peer, w->window, 70, 70, 20, 20, True);
    Settle();
    EXPECT_EQ(pixel(80, 80), 0xFFFFFFu);
    EXPECT_EQ(sawRefresh, 1u);
    EXPECT_EQ(w->refreshNeeded, 0u);  // the follow-up redrew and cleared it
}

TEST_F(X11PumpWindows, AClipboardChangeIsPostedOnlyToADisplayWithItsHandler)
{
    Start();
    OpenSettled();
    X11Connection *c = Win(d)->connection;
    // The notice that a selection has changed its owner comes from the XFixes extension, so
    // without it there is nothing to test.
    if (!x11_GetExtensions()->xfixes || c->xfixesMajor == 0)
        GTEST_SKIP() << "no XFixes";
    Queued();
    Window owner = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 10, 10, 0, 0, 0);
    Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
    XSetSelectionOwner(peer, clipboard, owner, CurrentTime);
    Settle();
    EXPECT_EQ(OfKinds(Queued(), {IEV_CLIPBOARDCHANGE}), std::vector<Posted>{});
    // The handler's place is looked up by name so that the test does not depend on the table's
    // order. If the name is missing, -1 remains and the check below stops the test before it is
    // used as an index.
    int32_t slot = -1;
    for (uint32_t i = 0; i < EVT_DISPLAY_HANDLERS; ++i)
        if (std::string(evt_DisplayHandlerNames[i].name) == "clipboardchange")
            slot = int32_t(i);
    ASSERT_GE(slot, 0);
    d->input.handlers[slot] = HandlerPair{1, -1};
    // Giving the selection up and taking it again makes two changes of owner, and the test asks
    // merely that something was posted, not how often.
    XSetSelectionOwner(peer, clipboard, None, CurrentTime);
    XSync(peer, False);
    XSetSelectionOwner(peer, clipboard, owner, CurrentTime);
    Settle();
    EXPECT_FALSE(OfKinds(Queued(), {IEV_CLIPBOARDCHANGE}).empty());
    // Takes the made-up handler number out again so that nothing later can try to run it.
    d->input.handlers[slot] = HandlerPair{-1, -1};
}

// The pump queues its own events a batch at a time, while a drop is posted by the drop code: the
// drop still lands between the keys that came before and after it in the same batch.
TEST_F(X11PumpWindows, ADropKeepsItsPlaceAmongTheKeysOfItsBatch)
{
    Start();
    OpenSettled();
    Queued();
    X11Window *w = Win(d);
    // A drop in progress, as the XDND messages before it would have left it.
    Window source = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 10, 10, 0, 0, 0);
    w->dropType = w->atomUriList;
    w->dropSource = source;
    const char uris[] = "file:///tmp/dropped\r\n";
    // The file list is put where the notification below says it is, as the drag source would do
    // when asked to convert the selection. The length leaves out the terminating zero of the C
    // string.
    XChangeProperty(peer, w->window, w->atomPrimary, w->atomUriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(uris), int(sizeof uris - 1));
    auto sendKey = [&](int type) {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.window = w->window;
        e.xkey.root = DefaultRootWindow(peer);
        e.xkey.same_screen = True;
        e.xkey.keycode = XKeysymToKeycode(peer, 'a');
        XSendEvent(peer, w->window, False, NoEventMask, &e);
    };
    // All three events go out on one connection, which keeps their order: press, drop, release.
    // The single Settle after them lets the pump find them together.
    sendKey(KeyPress);
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = w->window;
    n.xselection.selection = w->xdndSelection;
    n.xselection.target = w->atomUriList;
    n.xselection.property = w->atomPrimary;
    n.xselection.time = CurrentTime;
    XSendEvent(peer, w->window, False, NoEventMask, &n);
    sendKey(KeyRelease);
    Settle();
    std::vector<uint32_t> kinds;
    for (const Posted &p : Queued())
        kinds.push_back(p.kind);
    // A press gives a raw key and a key, and also a text key when the window has an input context;
    // the release gives the first two without text. The drop must stand exactly between the two
    // groups.
    std::vector<uint32_t> expected = {IEV_RAWKEY, IEV_KEY};
    if (w->inputContext)
        expected.push_back(IEV_VANILLAKEY);
    expected.insert(expected.end(), {IEV_DROPFILE, IEV_RAWKEY, IEV_KEY});
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(w->dropSource, Window(None));  // the drop was taken
    XDestroyWindow(peer, source);
}

// ---- pointer polling, budget, waiting ----

TEST_F(X11PumpWindows, PointerPollingStampsTheFirstActiveDisplayOfItsConnection)
{
    // Polling is switched on before any display is opened, because the fixture leaves it off.
    x11_SetNoPointerPolling(0);
    Start();
    DisplayRecord *first = Open(100, 100, 100, 100);
    DisplayRecord *second = Open(300, 100, 100, 100);
    Settle();
    // Both displays share a connection, and the one opened first is inactive. The stamp has to go
    // to the second, so the choice depends on the active flag and not on the order of opening.
    first->input.active = 0;
    second->input.active = 1;
    first->input.pointerMoved = second->input.pointerMoved = 0;
    // Far from both windows: only the poll thread can see it.
    for (int i = 0; i < 5; ++i) {
        // Five different positions, from 900 to 940, 30 ms apart, give the polling thread several
        // chances to notice that the pointer has moved.
        MovePointer(900 + i * 10, 800);
        XSync(peer, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(PumpUntil([&] { return second->input.pointerMoved != 0; }));
    EXPECT_EQ(first->input.pointerMoved, 0u);
}

TEST_F(X11PumpWindows, WithoutPollingMovesOverTheWindowStillArrive)
{
    Start();  // the fixture switched polling off, as NOMOUSEHOOK does
    OpenSettled();
    Queued();
    // With no polling thread on the connection, the stamp checked below can come only from the
    // motion events of the window itself.
    ASSERT_EQ(Win(d)->connection->pollThread, pthread_t(0));
    d->input.pointerMoved = 0;
    int x0, y0;
    RootOrigin(d, &x0, &y0);
    MovePointer(x0 + 20, y0 + 20);
    MovePointer(x0 + 40, y0 + 30);
    EXPECT_TRUE(PumpUntil([&] { return d->input.pointerMoved != 0; }));
    // Motion is never queued as an event.
    EXPECT_EQ(Queued().size(), 0u);
}

// Counts the key events the pump has handled. It stands outside the test so that the trace
// callback can reach it without a capture.
std::atomic<int> g_seen{0};

TEST_F(X11PumpWindows, ABusyBatchStopsAtTheBudgetAndTheNextWaitReturnsAtOnce)
{
    Start();
    OpenSettled();
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    Queued();
    // Handling that takes 0.3 ms an event: 500 of them need 150 ms.
    g_seen = 0;
    x11_SetEventTrace([](const XEvent *e) {
        if (e && (e->type == KeyPress || e->type == KeyRelease)) {
            ++g_seen;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int i = 0; i < 250; ++i)
        Tap('k');
    XSync(peer, False);
    // Everything sits in the back end's queue before the first call.
    XSync(Win(d)->display, False);
    // The first round trip reads in what the server has sent so far; the pause and the second one
    // collect stragglers, so that the first call starts with the full load.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XSync(Win(d)->display, False);
    int calls = 0;
    // The limit of 100 calls ends the test with a failed count instead of an endless loop if the
    // pump stops making progress.
    while (g_seen < 500 && calls < 100) {
        uint32_t code = 0;
        const auto t0 = std::chrono::steady_clock::now();
        x11_HandleEvents(nullptr, 2, 0, &code);
        const auto spent = std::chrono::steady_clock::now() - t0;
        ++calls;
        // The budget plus one event's handling, with room for a loaded machine.
        EXPECT_LT(spent, std::chrono::milliseconds(250));
        if (g_seen < 500) {
            // Events still waiting must be flagged when the budget ends a call. They are already
            // in Xlib's queue, so the socket stays quiet and a wait that looked at the socket
            // alone would sleep on them.
            ASSERT_EQ(x11_EventsLeftOver(), 1u) << "after call " << calls;
            // The wait comes back at once (this one would otherwise sleep: no timer, no message).
            auto waited = std::async(std::launch::async, [] { return x11_WaitEvents(nullptr, 0); });
            const bool ready = waited.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
            // The future of std::async joins its thread when destroyed. A wait that really sleeps
            // must therefore be woken before the assertion leaves the test, or the test would hang
            // instead of failing.
            if (!ready)
                os_WakeMainLoop();
            ASSERT_TRUE(ready) << "the wait slept after call " << calls;
            // The wait uses the flag up: it returns at once this time, and a later wait may sleep
            // again unless another batch stops early.
            EXPECT_EQ(x11_EventsLeftOver(), 0u);
        }
    }
    EXPECT_EQ(g_seen.load(), 500);
    // A pump without a budget would handle all 500 events in the first call. Needing at least
    // three proves that the work was really cut into pieces.
    EXPECT_GE(calls, 3);
    // 250 taps make 500 presses and releases. The exact count shows that stopping and resuming
    // neither loses an event nor handles one twice.
    EXPECT_EQ(OfKinds(Queued(), {IEV_KEY}).size(), 500u);
}

TEST_F(X11PumpWindows, AWaitNeverSleepsOnEventsXlibAlreadyRead)
{
    Start();
    OpenSettled();
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    Queued();
    Tap('w');
    XSync(peer, False);
    // A round trip reads the key events into Xlib's queue: the socket is quiet again.
    XSync(Win(d)->display, False);
    // QueuedAlready counts without touching the socket, so this confirms the starting point: the
    // tap is in Xlib's queue and there is nothing left to wake a poll.
    ASSERT_GT(XEventsQueued(Win(d)->display, QueuedAlready), 0);
    auto waited = std::async(std::launch::async, [] { return x11_WaitEvents(nullptr, 0); });
    const bool ready = waited.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!ready)
        os_WakeMainLoop();
    ASSERT_TRUE(ready) << "the wait slept on queued events";
    EXPECT_EQ(waited.get(), 0);
    // The first key that gives text opens the input method, which on a slow machine can take the
    // pump past its budget: what is left over comes with the next call.
    uint32_t code = 0;
    x11_HandleEvents(nullptr, 2, 0, &code);
    for (int i = 0; i < 10 && x11_EventsLeftOver(); i++) {
        // In the tests above the wait clears this flag. No wait lies between these calls, so the
        // loop clears it itself; the condition then reflects the latest call.
        x11_SetEventsLeftOver(0);
        x11_HandleEvents(nullptr, 2, 0, &code);
    }
    // One tap is a press and a release, so two key events must have come through, however many
    // calls it took.
    EXPECT_EQ(OfKinds(Queued(), {IEV_KEY}).size(), 2u);
}

TEST_F(X11PumpWindows, AWaitWakesForEventsArrivingOnTheSocket)
{
    Start();
    OpenSettled();
    XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
    Settle();
    Queued();
    auto waited = std::async(std::launch::async, [] { return x11_WaitEvents(nullptr, 0); });
    // With nothing queued the wait must really sleep. That it is still running after 200 ms proves
    // this, so the return after the tap is a wake-up and not a wait that was over before.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    Tap('v');
    XSync(peer, False);
    const bool ready = waited.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // As above, a wait that is still asleep has to be woken, because the future's destructor would
    // otherwise block the test.
    if (!ready)
        os_WakeMainLoop();
    EXPECT_TRUE(ready);
}

}  // namespace
