// The X11 event pump against a real server: keys and buttons made with XTEST become the input
// events a user's keyboard and mouse would, window traffic becomes window events, borderless
// windows move and resize under the pointer, and the pump keeps its time budget.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cstring>
#include <future>

#include "core/events/evt_queue.h"
#include "display/disp.h"
#include "x11_events_fixture.h"

using mvtest::Posted;

namespace {

constexpr uint32_t RAW = IEV_RAWKEY, KEY = IEV_KEY, VAN = IEV_VANILLAKEY;

// The helpers fix how a key event fills Posted: a is 1 for a press and 0 for a release, b stays 0,
// c is the code. The comparison covers all four fields, so a stray value in b fails a case too.
Posted raw(int32_t pressed, int32_t code) { return {RAW, pressed, 0, code}; }
Posted key(int32_t pressed, int32_t code) { return {KEY, pressed, 0, code}; }
// Text has no release, so a stays 0 and c holds the character. In the tables it follows the key
// event of the press.
Posted van(int32_t ch) { return {VAN, 0, 0, ch}; }

// One step of fake input. Key() turns the keysym into a keycode only, without modifiers, so an
// upper-case letter needs its own Shift_L steps around it.
struct KeyInput {
    KeySym sym;
    bool press;
};

// The expected list is the whole queue in order, not a subset: one extra or missing event fails
// the case.
struct KeySequenceCase {
    const char *name;
    bool numLock;
    std::vector<KeyInput> input;
    std::vector<Posted> expected;
};

// Tests call Start() first, since it connects the peer, and then OpenFocused(), since Settle()
// reads displays[0] and so needs a window to exist.
class X11Pump : public mvtest::X11PumpTest {
protected:
    DisplayRecord *d = nullptr;

    // A focused window with everything its opening posted already taken.
    void OpenFocused(uint32_t flags = 0, int32_t w = 200, int32_t h = 150)
    {
        d = Open(100, 100, w, h, flags);
        ASSERT_NE(Win(d)->window, 0u);
        // These tests start no window manager, so the peer hands the focus over itself; otherwise
        // the fake keys might not reach this window.
        XSetInputFocus(peer, Win(d)->window, RevertToParent, CurrentTime);
        Settle();
        Queued();
    }

    // Num Lock is a toggle, so the key is tapped only if the server's locked state differs from
    // the wanted one. Its modifier bit depends on the keymap and is therefore looked up. The tap
    // itself is key input to the focused window, so callers must settle and empty the queue
    // afterwards.
    void SetNumLock(bool on)
    {
        XkbStateRec st;
        XkbGetState(peer, XkbUseCoreKbd, &st);
        unsigned numMask = XkbKeysymToModifiers(peer, XK_Num_Lock);
        bool is = (st.locked_mods & numMask) != 0;
        if (is != on)
            Tap(XK_Num_Lock);
        XSync(peer, False);
    }
};

TEST_F(X11Pump, KeysPostRawKeyThenKeyThenText)
{
    Start();
    OpenFocused();
    // The input method is opened by the first key that gives text, not with the window; that
    // key's text still arrives.
    EXPECT_EQ(Win(d)->inputContext, nullptr);
    EXPECT_EQ(Win(d)->connection->inputMethodOpened, 0u);
    // The raw code ignores Shift while the key code follows it: 'a' gives raw 65 in both cases,
    // but key 65 with Shift and 97 without. Modifiers post raw events only, minus posts no raw
    // event, and keypad decimal posts nothing but its text. Return and the function keys give no
    // text.
    const KeySequenceCase cases[] = {
        {"shift+a",
         false,
         {{XK_Shift_L, true}, {'a', true}, {'a', false}, {XK_Shift_L, false}},
         {raw(1, 306), raw(1, 65), key(1, 65), van(65), raw(0, 65), key(0, 65), raw(0, 306)}},
        {"a", false, {{'a', true}, {'a', false}}, {raw(1, 65), key(1, 97), van(97), raw(0, 65), key(0, 97)}},
        {"shift+5", false, {{XK_Shift_L, true}, {'5', true}, {'5', false}, {XK_Shift_L, false}},
         {raw(1, 306), raw(1, '5'), key(1, '%'), van('%'), raw(0, '5'), key(0, '%'), raw(0, 306)}},
        {"minus", false, {{'-', true}, {'-', false}}, {key(1, '-'), van('-'), key(0, '-')}},
        {"keypad 5 with NumLock", true, {{XK_KP_5, true}, {XK_KP_5, false}},
         {raw(1, 296), key(1, 53), van(53), raw(0, 296), key(0, 53)}},
        {"keypad plus", false, {{XK_KP_Add, true}, {XK_KP_Add, false}},
         {raw(1, 302), key(1, '+'), van('+'), raw(0, 302), key(0, '+')}},
        {"keypad decimal with NumLock", true, {{XK_KP_Decimal, true}, {XK_KP_Decimal, false}}, {van('.')}},
        {"F1", false, {{XK_F1, true}, {XK_F1, false}}, {raw(1, 261), key(1, 261), raw(0, 261), key(0, 261)}},
        {"F12", false, {{XK_F12, true}, {XK_F12, false}}, {raw(1, 279), key(1, 279), raw(0, 279), key(0, 279)}},
        {"space", false, {{XK_space, true}, {XK_space, false}},
         {raw(1, 276), key(1, 276), van(' '), raw(0, 276), key(0, 276)}},
        {"return", false, {{XK_Return, true}, {XK_Return, false}},
         {raw(1, 274), key(1, 274), raw(0, 274), key(0, 274)}},
        {"left", false, {{XK_Left, true}, {XK_Left, false}}, {raw(1, 259), key(1, 259), raw(0, 259), key(0, 259)}},
        {"level 3 shift is right alt", false, {{XK_ISO_Level3_Shift, true}, {XK_ISO_Level3_Shift, false}},
         {raw(1, 309), raw(0, 309)}},
        {"control right", false, {{XK_Control_R, true}, {XK_Control_R, false}}, {raw(1, 313), raw(0, 313)}},
        {"super left", false, {{XK_Super_L, true}, {XK_Super_L, false}}, {raw(1, 310), raw(0, 310)}},
    };
    for (const KeySequenceCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetNumLock(c.numLock);
        Settle(4);
        // Drops what a Num Lock tap posted, so that the comparison below starts from an empty
        // queue.
        Queued();
        for (const KeyInput &k : c.input)
            Key(k.sym, k.press);
        Settle();
        EXPECT_EQ(Queued(), c.expected);
        // The first case already types a letter, so the input context must exist from the first
        // pass on. Without one the test stops here instead of failing case by case.
        ASSERT_NE(Win(d)->inputContext, nullptr) << "the server's connection has no input method";
    }
    SetNumLock(false);
}

// A long run of typing handled in one call posts many more events than the pump gathers before
// handing them to the queue: none is lost or reordered on the way.
TEST_F(X11Pump, ALongRunOfKeysArrivesWholeAndInOrder)
{
    Start();
    OpenFocused();
    std::vector<Posted> expected;
    // 300 taps with five events each make 1500. Subtracting 32 turns the letter into its raw code,
    // for example 'a' 97 into 65.
    for (int i = 0; i < 300; ++i) {
        const int32_t ch = 'a' + i % 26;
        Tap(KeySym(ch));
        expected.insert(expected.end(), {raw(1, ch - 32), key(1, ch), van(ch), raw(0, ch - 32), key(0, ch)});
    }
    XSync(peer, False);
    // The first sync makes the server process all fake input; this one brings the resulting events
    // into the back end's own Xlib queue. Only then does the single call below meet the whole run
    // at once. Settle() collects anything it leaves.
    XSync(Win(d)->display, False);
    uint32_t code = 0;
    x11_HandleEvents(nullptr, 2, 0, &code);
    Settle();
    ASSERT_NE(Win(d)->inputContext, nullptr) << "the server's connection has no input method";
    EXPECT_EQ(Queued(), expected);
}

TEST_F(X11Pump, KeyAndModifierStatesFollowPressAndRelease)
{
    Start();
    OpenFocused();
    // State is kept in two places: modifier flags in the X11Window, and per-key arrays in the
    // display's input record, indexed by the codes the events carry. Here 312 is left control, 308
    // left alt and 256 cursor up; the letter q sits under its upper-case raw code.
    X11Window *w = Win(d);
    Key(XK_Control_L, true);
    Key(XK_Alt_L, true);
    Key(XK_Up, true);
    Key('q', true);
    Settle();
    EXPECT_EQ(w->controlLeft, 1u);
    EXPECT_EQ(w->altLeft, 1u);
    EXPECT_EQ(d->input.rawKeyState[312], 1);
    EXPECT_EQ(d->input.rawKeyState[308], 1);
    EXPECT_EQ(d->input.keyState[256], 1);
    EXPECT_EQ(d->input.rawKeyState[256], 1);
    EXPECT_EQ(d->input.rawKeyState['Q'], 1);
    Key('q', false);
    Key(XK_Up, false);
    Key(XK_Alt_L, false);
    Key(XK_Control_L, false);
    Settle();
    EXPECT_EQ(w->controlLeft, 0u);
    EXPECT_EQ(w->altLeft, 0u);
    EXPECT_EQ(d->input.keyState[256], 0);
    EXPECT_EQ(d->input.rawKeyState['Q'], 0);
    EXPECT_EQ(d->input.rawKeyState[308], 0);
}

TEST_F(X11Pump, ButtonsPostTheirKindsAtWindowCoordinates)
{
    Start();
    OpenFocused();
    int rx, ry;
    // XTEST moves the pointer in root coordinates, while the posted events count from the window's
    // top-left pixel, hence the origin added here and the plain 30, 40 expected below.
    RootOrigin(d, &rx, &ry);
    MovePointer(rx + 30, ry + 40);
    Settle();
    Queued();
    // Wheel buttons post a single event for press and release together, with 0 in the last field.
    // Button 8 posts no button event.
    struct Case {
        unsigned button;
        std::vector<Posted> expected;
    } cases[] = {
        {1, {{IEV_LEFTMOUSE, 30, 40, 1}, {IEV_LEFTMOUSE, 30, 40, 0}}},
        {2, {{IEV_MIDMOUSE, 30, 40, 1}, {IEV_MIDMOUSE, 30, 40, 0}}},
        {3, {{IEV_RIGHTMOUSE, 30, 40, 1}, {IEV_RIGHTMOUSE, 30, 40, 0}}},
        {4, {{IEV_WHEELUP, 30, 40, 0}}},
        {5, {{IEV_WHEELDOWN, 30, 40, 0}}},
        {8, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        Button(c.button, true);
        Settle();
        // Only the three mouse buttons have a held state to look at; the others fall back to 1, so
        // the check below passes for them.
        uint8_t held = c.button == 1 ? d->input.leftButton : c.button == 2 ? d->input.midButton
                                                          : c.button == 3 ? d->input.rightButton
                                                                          : 1;
        EXPECT_EQ(held, 1);
        Button(c.button, false);
        Settle();
        // The queue is read once, after the release, so press and release are compared together.
        // Other kinds are filtered out.
        EXPECT_EQ(OfKinds(Queued(), {IEV_LEFTMOUSE, IEV_MIDMOUSE, IEV_RIGHTMOUSE, IEV_WHEELUP, IEV_WHEELDOWN}),
                  c.expected);
    }
    EXPECT_EQ(d->input.leftButton, 0);
    EXPECT_EQ(d->input.midButton, 0);
    EXPECT_EQ(d->input.rightButton, 0);
}

TEST_F(X11Pump, QuitKeysEndTheRunAtTheEndOfThePump)
{
    Start();
    OpenFocused();
    // The quit switches are passed in the order left mouse, escape, ctrl+c. An answer of 0 means
    // that the pump never asks for the end, as with ctrl+c while Shift is also held.
    struct Case {
        const char *name;
        int32_t escapeQuit, ctrlCQuit;
        std::vector<KeyInput> input;
        int32_t answer;
    } cases[] = {
        {"escape, EscapeQuit off", 0, 1, {{XK_Escape, true}, {XK_Escape, false}}, 0},
        {"escape, EscapeQuit on", 1, 1, {{XK_Escape, true}, {XK_Escape, false}}, 1},
        {"ctrl+c", 0, 1, {{XK_Control_L, true}, {'c', true}, {'c', false}, {XK_Control_L, false}}, 1},
        {"ctrl+c, CtrlCQuit off", 0, 0, {{XK_Control_L, true}, {'c', true}, {'c', false}, {XK_Control_L, false}}, 0},
        {"ctrl+shift+c",
         0,
         1,
         {{XK_Control_L, true}, {XK_Shift_L, true}, {'c', true}, {'c', false}, {XK_Shift_L, false}, {XK_Control_L, false}},
         0},
        {"c alone", 0, 1, {{'c', true}, {'c', false}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The request persists across calls, so without this reset a case that ended the run would
        // make the next one answer 1 at once.
        evt_SetEndRequested(0);
        evt_SetQuitKeys(0, c.escapeQuit, c.ctrlCQuit);
        Settle(4);
        for (const KeyInput &k : c.input)
            Key(k.sym, k.press);
        XSync(peer, False);
        int32_t answer = 0;
        // Up to 40 rounds with 5 ms pauses, at least 200 ms if no end is asked for. Cases that
        // expect 0 run through all of them; the others leave at the first 1.
        for (int i = 0; i < 40 && !answer; ++i) {
            XSync(Win(d)->display, False);
            // Starts at 7 so that the check for 0 proves the pump wrote the code.
            uint32_t code = 7;
            answer = x11_HandleEvents(nullptr, 2, 0, &code);
            EXPECT_EQ(code, 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(evt_EndRequested(), uint32_t(c.answer));
        if (c.answer) {
            // Once the end is asked for, every later call says so.
            uint32_t code = 0;
            EXPECT_EQ(x11_HandleEvents(nullptr, 2, 0, &code), 1);
        }
        Queued();
    }
}

TEST_F(X11Pump, LeftMouseQuitEndsTheRunWhileTheButtonIsDown)
{
    Start();
    OpenFocused();
    int rx, ry;
    RootOrigin(d, &rx, &ry);
    MovePointer(rx + 5, ry + 5);
    evt_SetQuitKeys(1, 0, 0);
    Button(1, true);
    // The release is sent only after this wait, so the request must come from the press alone.
    EXPECT_TRUE(PumpUntil([] { return evt_EndRequested() != 0; }));

    Button(1, false);
    XSync(peer, False);
}


// Edge numbers: 0 top left, 1 bottom left, 2 top right, 3 bottom right, 4 left, 5 right, 6 top, 7
// bottom. Neighbouring cases pin the limits: at y 72, x 10 is still bottom left and x 11 is
// bottom; at y 9, x 89 is top and x 90 is top right. No server is needed, only the window's size.
TEST(X11RegionEdge, ZonesAreTriedInOrderAndNoneMeansBottomRight)
{
    DisplayRecord d{};
    d.input.width = 100;
    d.input.height = 80;
    struct Case {
        DisplayRegion region;
        int32_t edge;
    } cases[] = {
        {{0, 0, 0, 5, 5}, 0},      {{0, 0, 75, 5, 5}, 1},   {{0, 10, 72, 1, 1}, 1},  // x 10 still bottom left
        {{0, 11, 72, 1, 1}, 7},    {{0, 95, 0, 5, 5}, 2},   {{0, 95, 75, 5, 5}, 3},   {{0, 0, 40, 5, 5}, 4},
        {{0, 95, 40, 5, 5}, 5},    {{0, 40, 0, 5, 5}, 6},   {{0, 40, 75, 5, 5}, 7},   {{0, 40, 40, 5, 5}, 3},
        {{0, 0, 0, 100, 80}, 0},   {{0, 10, 10, 80, 60}, 3}, {{0, 9, 40, 1, 1}, 4},   {{0, 90, 9, 1, 1}, 2},
        {{0, 89, 9, 1, 1}, 6},
    };
    for (const Case &c : cases) {
        int32_t dx = -7, dy = -7;
        EXPECT_EQ(x11_GetRegionEdge(&d, c.region.x, c.region.y, &c.region, &dx, &dy), c.edge)
            << c.region.x << "," << c.region.y << " " << c.region.width << "x" << c.region.height;
    }
}

TEST(X11RegionEdge, OffsetsMeasureToTheEdgesThatMove)
{
    DisplayRecord d{};
    d.input.width = 100;
    d.input.height = 80;
    // On a left or top edge the offset is the pointer minus the region's origin; on a right or
    // bottom edge it runs from the pointer to the region's last pixel. For the region at 90, 70 of
    // size 10x10 and the pointer at 95, 75, that is 90 + 10 - 1 - 95 = 4 and 70 + 10 - 1 - 75 = 4.
    struct Case {
        DisplayRegion region;
        int32_t x, y;
        int32_t edge, dx, dy;
    } cases[] = {
        {{0, 0, 0, 10, 10}, 2, 3, 0, 2, 3},           // top left: the pointer's own place
        {{0, 90, 70, 10, 10}, 95, 75, 3, 4, 4},       // bottom right: to the region's far corner
        {{0, 0, 70, 10, 10}, 4, 72, 1, 4, 7},
        {{0, 90, 0, 10, 10}, 91, 6, 2, 8, 6},
        {{0, 0, 30, 10, 20}, 3, 35, 4, 3, -7},        // left: dy keeps its value
        {{0, 90, 30, 10, 20}, 92, 35, 5, 7, -7},
        {{0, 30, 0, 20, 10}, 35, 4, 6, -7, 4},        // top: dx keeps its value
        {{0, 30, 70, 20, 10}, 35, 76, 7, -7, 3},
        {{0, 40, 40, 10, 10}, 41, 42, 3, 8, 7},       // no zone: bottom right
    };
    for (const Case &c : cases) {
        // The preset -7 is no offset any case computes, so finding it afterwards shows that the
        // call left that axis alone. A pure side edge must do so for the axis that does not move.
        int32_t dx = -7, dy = -7;
        EXPECT_EQ(x11_GetRegionEdge(&d, c.x, c.y, &c.region, &dx, &dy), c.edge);
        EXPECT_EQ(dx, c.dx) << "edge " << c.edge;
        EXPECT_EQ(dy, c.dy) << "edge " << c.edge;
    }
}

}  // namespace
