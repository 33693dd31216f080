/*
 * Checks how evt_PostPluginEvent turns a code and an array of words into stored display state,
 * queued input events or thread messages. The tests post through the fixture's helper, then
 * compare the return value, the fake display's fields and a copy of the queue. For codes that
 * address a window the first word is the platform handle, matched against one fake display.
 * Reading the queue does not empty it, so leftovers count in the next comparison unless they are
 * removed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/events/evt_registry.h"
#include "core/os/os.h"
#include "display/menu/menu.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

class PluginEvents : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        display_.in.platformHandle = 0x1234;
        FakeDisplays::head = &display_;
        // What the menu library registers at its start: selections become OnMenuSelect events.
        static constexpr EvtMenuHost kMenus = {menu_PostSelectEvent};
        // The host is registered by address, so the table must outlive SetUp; a static one does.
        evt_RegisterHost(&kMenus);
    }
    void TearDown() override
    {
        evt_UnregisterHost<EvtMenuHost>();
        EventEngine::TearDown();
    }

    // The words stand in the order the code expects, pointers cast to intptr_t. The vector dies
    // with the call, so an event can keep values from it but not a pointer into it.
    int32_t post(uint32_t code, std::vector<intptr_t> words)
    {
        return evt_PostPluginEvent(nullptr, code, words.data());
    }

    // The queued events as {kind, a, b, c}.
    static std::vector<std::vector<int32_t>> queued()
    {
        std::vector<std::vector<int32_t>> out;
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            out.push_back({static_cast<int32_t>(e->kind), e->a, e->b, e->c});
        evt_UnlockInputQueue();
        return out;
    }

    FakeDisplay display_;
};

using Ev = std::vector<std::vector<int32_t>>;

// The words are handle, x, y, button and pressed. Buttons 1, 2 and 3 give kinds 1, 2 and 16. The
// left button is pressed and then released, so its field ends at 0 while the other two stay at 1.
TEST_F(PluginEvents, MouseButtonsStoreTheirStateAndOtherButtonsOnlyMoveThePointer)
{
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x1234, 5, 6, 1, 1}), 0);
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x1234, 5, 6, 2, 1}), 0);
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x1234, 5, 6, 3, 1}), 0);
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x1234, 5, 6, 1, 0}), 0);
    EXPECT_EQ(display_.in.leftButton, 0);
    EXPECT_EQ(display_.in.rightButton, 1);
    EXPECT_EQ(display_.in.midButton, 1);
    EXPECT_EQ(queued(), (Ev{{1, 5, 6, 1}, {2, 5, 6, 1}, {16, 5, 6, 1}, {1, 5, 6, 0}}));
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    // Button 4 is accepted but queues nothing; an unknown handle is an error.
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x1234, 5, 6, 4, 1}), 0);
    EXPECT_EQ(display_.in.pointerMoved, 1u);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x9999, 5, 6, 1, 1}), ERR_FINDDISPLAY);
}

TEST_F(PluginEvents, LeftMouseQuitPostsTheQuitEventOnAPress)
{
    evt_SetQuitKeys(1, -1, -1);
    post(PLUGEVT_MOUSEBUTTON, {0x1234, 5, 6, 1, 1});
    // The click is queued first and the quit event of kind 23 behind it.
    EXPECT_EQ(queued(), (Ev{{1, 5, 6, 1}, {23, 0, 0, 0}}));
    EXPECT_EQ(evt_EndRequested(), 1u);
}

TEST_F(PluginEvents, KeysStoreStatesBelow314AndApplyTheQuitKeys)
{
    EXPECT_EQ(post(PLUGEVT_KEY, {0x1234, 313, 1, 0}), 0);
    EXPECT_EQ(post(PLUGEVT_KEY, {0x1234, 314, 1, 0}), 0);
    EXPECT_EQ(display_.in.keyState[313], 1);
    EXPECT_EQ(queued(), (Ev{{3, 1, 0, 313}, {3, 1, 0, 314}}));
    EXPECT_EQ(post(PLUGEVT_KEY, {0x9999, 65, 1, 0}), 0);  // unknown display: quiet
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);

    struct Case {
        uint32_t escape, ctrlC;
        intptr_t key, quals;
        bool quits;
    };
    // Key 275 quits when the escape setting is on. 'c' with 0x400000 and 'C' with 0x800000 quit
    // when the ctrlC setting is on; 'c' with 0x10000 does not.
    const Case cases[] = {
        {1, 0, 275, 0, true},          {0, 0, 275, 0, false},
        {0, 1, 'c', 0x400000, true},   {0, 1, 'C', 0x800000, true},
        {0, 0, 'c', 0x400000, false},  {0, 1, 'c', 0x10000, false},
    };
    for (const Case &c : cases) {
        evt_SetQuitKeys(0, c.escape, c.ctrlC);
        // The request from the case before would still stand: the first case ends with 1 and the
        // second expects 0.
        evt_SetEndRequested(0);
        post(PLUGEVT_KEY, {0x1234, c.key, 1, c.quals});
        EXPECT_EQ(queued().size(), c.quits ? 2u : 1u) << c.key;
        EXPECT_EQ(evt_EndRequested(), c.quits ? 1u : 0u);
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }
}

TEST_F(PluginEvents, AltReturnReleaseSwitchesModesWhenAllowed)
{
    struct Case {
        uint32_t may, noModeSwitch, requester;
        intptr_t quals, pressed;
        bool switches;
    };
    // The first two cases switch on a release with either qualifier bit. The other five each
    // change one thing from the first: pressed, toggling not allowed, mode switching off, a
    // requester open, no qualifier.
    const Case cases[] = {
        {1, 0, 0, 0x40000, 0, true},  {1, 0, 0, 0x80000, 0, true}, {1, 0, 0, 0x40000, 1, false},
        {0, 0, 0, 0x40000, 0, false}, {1, 1, 0, 0x40000, 0, false}, {1, 0, 1, 0x40000, 0, false},
        {1, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        FakeDisplays::mayToggle = c.may;
        display_.in.noModeSwitch = c.noModeSwitch;
        display_.in.requesterOpen = c.requester;
        post(PLUGEVT_KEY, {0x1234, 274, c.pressed, c.quals});
        // The key event is queued in all seven cases; a switch adds its own event behind it.
        Ev expect{{3, static_cast<int32_t>(c.pressed), static_cast<int32_t>(c.quals), 274}};
        if (c.switches)
            expect.push_back({13, 0, 0, 0});
        EXPECT_EQ(queued(), expect);
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);
    }
}

TEST_F(PluginEvents, WindowCodes)
{
    EXPECT_EQ(post(PLUGEVT_CLOSEWINDOW, {0x1234}), 0);
    EXPECT_EQ(post(PLUGEVT_SIZEWINDOW, {0x1234, 640, 480}), 0);
    EXPECT_EQ(display_.in.width, 640);
    EXPECT_EQ(post(PLUGEVT_MOVEWINDOW, {0x1234, 30, 40}), 0);
    EXPECT_EQ(display_.in.x, 30);
    EXPECT_EQ(display_.in.y, 40);
    EXPECT_EQ(post(PLUGEVT_SHOWWINDOW, {0x1234, 0}), 0);
    EXPECT_EQ(display_.in.state, 2u);
    EXPECT_EQ(post(PLUGEVT_SHOWWINDOW, {0x1234, 1}), 0);
    EXPECT_EQ(display_.in.state, 1u);
    EXPECT_EQ(FakeDisplays::refreshes, 1);
    EXPECT_EQ(post(PLUGEVT_ACTIVEWINDOW, {0x1234, 1}), 0);
    EXPECT_EQ(display_.in.active, 1u);
    EXPECT_EQ(post(PLUGEVT_ACTIVEWINDOW, {0x1234, 0}), 0);
    EXPECT_EQ(display_.in.active, 0u);
    EXPECT_EQ(post(PLUGEVT_VANILLAKEY, {0x1234, 'q'}), 0);
    EXPECT_EQ(post(PLUGEVT_RAWKEY, {0x1234, 313, 1}), 0);
    EXPECT_EQ(post(PLUGEVT_RAWKEY, {0x1234, 314, 1}), 0);
    EXPECT_EQ(display_.in.rawKeyState[313], 1);
    // The third word decides the kind: 2 gives kind 11, while -1 and 0 both give kind 12. The 99
    // does not reach the event.
    EXPECT_EQ(post(PLUGEVT_WHEEL, {0x1234, 99, 2}), 0);
    EXPECT_EQ(post(PLUGEVT_WHEEL, {0x1234, 99, -1}), 0);
    EXPECT_EQ(post(PLUGEVT_WHEEL, {0x1234, 99, 0}), 0);
    EXPECT_EQ(queued(), (Ev{{7, 0, 0, 0}, {5, 0, 0, 0}, {4, 0, 0, 0}, {9, 0, 0, 0}, {10, 0, 0, 0}, {8, 0, 0, 0},
                            {6, 0, 0, 0}, {28, 0, 0, 'q'}, {29, 1, 0, 313}, {29, 1, 0, 314}, {11, 0, 0, 0},
                            {12, 0, 0, 0}, {12, 0, 0, 0}}));
    evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 1);

    // A failed resize returns its error and queues nothing. The error stays set for the loop
    // below, where an unknown handle still yields ERR_FINDDISPLAY, so the display is looked up
    // before the resize.
    FakeDisplays::geometryError = ERR_WRONGUSAGE;
    EXPECT_EQ(post(PLUGEVT_SIZEWINDOW, {0x1234, 1, 1}), ERR_WRONGUSAGE);
    EXPECT_TRUE(queued().empty());
    for (uint32_t code : {PLUGEVT_CLOSEWINDOW, PLUGEVT_SIZEWINDOW, PLUGEVT_MOVEWINDOW, PLUGEVT_SHOWWINDOW,
                          PLUGEVT_ACTIVEWINDOW, PLUGEVT_DROPFILE, PLUGEVT_WHEEL, PLUGEVT_MENUSELECT})
        EXPECT_EQ(post(code, {0x9999, 0, 0, 0}), ERR_FINDDISPLAY) << code;
    for (uint32_t code : {PLUGEVT_KEY, PLUGEVT_VANILLAKEY, PLUGEVT_RAWKEY})
        EXPECT_EQ(post(code, {0x9999, 0, 0, 0}), 0) << code;
}

TEST_F(PluginEvents, PayloadCodes)
{
    void *files = os_Alloc(8, 1);  // becomes the event's extra
    EXPECT_EQ(post(PLUGEVT_DROPFILE, {0x1234, 3, 4, reinterpret_cast<intptr_t>(files)}), 0);
    EXPECT_EQ(post(PLUGEVT_MENUSELECT, {0x1234, 0, 2}), 0);
    EXPECT_EQ(post(PLUGEVT_TRAYICON, {}), 0);
    EXPECT_EQ(post(PLUGEVT_CLIPBOARD, {}), 0);
    int marker = 0;
    // The code itself becomes the event's kind and the data pointer its extra, without a copy.
    EXPECT_EQ(evt_PostPluginEvent(nullptr, 40, &marker), 0);
    EXPECT_EQ(queued(), (Ev{{14, 3, 4, 0}, {26, 0, 0, 1}, {21, 0, 0, 0}, {15, 0, 0, 0}, {40, 0, 0, 0}}));
    evt_LockInputQueue();
    // The records stand in posting order: drop file, menu, tray icon, clipboard, kind 40. The tray
    // icon was posted without a handle and still gets the one display in the list.
    InputEvent *e = evt_FirstQueuedEvent();
    EXPECT_EQ(e->extra, files);
    EXPECT_STREQ(static_cast<const char *>(e->next->extra), "");
    EXPECT_EQ(e->next->next->display, asRecord(&display_));
    EXPECT_EQ(e->next->next->next->next->extra, &marker);
    e->next->next->next->next->extra = nullptr;  // the plug-in's own data
    evt_UnlockInputQueue();

    const char text[] = "hello";
    // This goes to the thread messages, not to the input queue. The payload is "x" with its
    // terminator and then the 6 bytes of the text, 8 together, and whoever takes the message frees
    // it.
    EXPECT_EQ(post(PLUGEVT_USERMESSAGE, {reinterpret_cast<intptr_t>(text), sizeof text}), 0);
    uint32_t type;
    ObjectId id;
    ASSERT_EQ(evt_GetThreadMessage(&type, &id, nullptr, nullptr), 1u);
    EXPECT_EQ(type, TMSG_USERMESSAGE);
    const char *payload = static_cast<const char *>(id.handle);
    EXPECT_EQ(std::memcmp(payload, "x\0hello\0", 8), 0);
    os_Free(id.handle);

    int32_t (*fn)(VMState *, void *) = [](VMState *, void *) { return 0; };
    EXPECT_EQ(post(PLUGEVT_RUNFUNCTION, {reinterpret_cast<intptr_t>(fn), 77}), 0);
    evt_LockInputQueue();
    InputEventInfo info;
    // Five input events are still queued from above, so index 5 is this one. The last argument 0
    // leaves the pair with the event, so it is not freed here.
    evt_PeekInputEvent(nullptr, 5, &info, 0);
    EXPECT_EQ(info.kind, IEV_PLUGINFUNC);
    auto *pair = static_cast<PluginFunctionEvent *>(info.extra);
    EXPECT_EQ(pair->function, fn);
    EXPECT_EQ(pair->userData, reinterpret_cast<void *>(77));
    evt_UnlockInputQueue();
}

TEST_F(PluginEvents, EveryCodeWakesTheLoopAndNothingHappensDuringShutdown)
{
    EXPECT_EQ(post(PLUGEVT_NOTHING, {}), 0);
    EXPECT_TRUE(pipeReadable());
    // Drained between the checks, so that a readable pipe comes from the latest post. Even a post
    // that fails wakes the loop.
    os_DrainWakePipe(nullptr);
    EXPECT_EQ(post(PLUGEVT_MOUSEBUTTON, {0x9999, 0, 0, 1, 1}), ERR_FINDDISPLAY);
    EXPECT_TRUE(pipeReadable());
    os_DrainWakePipe(nullptr);
    for (uint32_t code = 18; code < 34; ++code)
        EXPECT_EQ(post(code, {}), 0);
    EXPECT_TRUE(queued().empty());

    evt_SetShuttingDown(1);
    // The loop above left wake-ups in the pipe; they must go before the check that a post during
    // shutdown writes none.
    os_DrainWakePipe(nullptr);
    EXPECT_EQ(post(PLUGEVT_QUIT, {}), 0);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(pipeReadable());
    evt_SetShuttingDown(0);
    EXPECT_EQ(evt_PostPluginEventMain(PLUGEVT_QUIT, nullptr), 0);
    EXPECT_EQ(queued(), (Ev{{23, 0, 0, 0}}));
}

TEST_F(PluginEvents, CopiesThatAreNotQueuedGoBack)
{
    evt_SetEventsEnabled(0);  // not queued: 0, and the copy goes back (LeakSanitizer checks)
    int32_t (*fn)(VMState *, void *) = [](VMState *, void *) { return 0; };
    // Both codes attach a copy that would have no owner once the event is refused. The caller
    // still sees 0, so the result does not tell whether an event was queued.
    EXPECT_EQ(post(PLUGEVT_RUNFUNCTION, {reinterpret_cast<intptr_t>(fn), 0}), 0);
    EXPECT_EQ(post(PLUGEVT_MENUSELECT, {0x1234, 0, 2}), 0);
    EXPECT_TRUE(queued().empty());
}

}  // namespace
