/*
 * Tests the handler pairs, interval and timeout objects, WaitEvent nesting, port messages and the
 * clean-up calls at the level of the engine's own functions, mostly with a null VM. A script host
 * made of static functions records which references are released and what a nested WaitEvent
 * gives, and two display hooks record what the back end is told. The handler tests follow one
 * order: take a snapshot, write the pairs directly, then let evt_FinishHandlerChanges compare the
 * two and apply the effects. The records are static, so the fixture clears them before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/events/evt_handlers.h"
#include "core/events/evt_interval.h"
#include "core/os/os.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

// Records what the engine asks of the script host. References are plain numbers here, so a test
// can compare the released list with the exact numbers it passed in, order included.
struct Refs {
    static inline std::vector<int32_t> released;
    static inline std::vector<int32_t> nested;
    static inline int calls = 0;
    static void unref(VMState *, int32_t r) { released.push_back(r); }
    static int32_t call(VMState *vm, PendingCallback *, const EvtMessage *, uint32_t)
    {
        ++calls;
        // The callback itself calls WaitEvent, so this runs inside the outer WaitEvent that is
        // dispatching it. The code of the inner call is kept for the test to check.
        nested.push_back(evt_WaitEvent(vm));
        return 0;
    }
    static int32_t check(VMState *, PendingCallback *) { return 0; }
    static int32_t top(VMState *) { return 0; }
};
const EvtScriptHost kHost = {Refs::call, Refs::check, Refs::unref, Refs::top};

struct Drops {
    static inline std::vector<uint32_t> told;
    // Notes each switch of drop acceptance, so a test can tell a repeated call from none at all.
    static int32_t accept(VMState *, DisplayRecord *, uint32_t on)
    {
        told.push_back(on);
        return 0;
    }
};

// Works like Drops but keeps the display too, and returns a code that the test chooses, so that a
// failing back end can be played.
struct Watch {
    static inline std::vector<std::pair<DisplayRecord *, uint32_t>> told;
    static inline int32_t answer = 0;
    static int32_t clipboard(VMState *, DisplayRecord *d, uint32_t on)
    {
        told.emplace_back(d, on);
        return answer;
    }
};

class Handlers : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        // These hooks go into the layer that the base SetUp has already installed, so the base has
        // to run first.
        layer_.acceptDrops = Drops::accept;
        layer_.watchClipboard = Watch::clipboard;
        evt_SetScriptHost(&kHost);
        Refs::released.clear();
        Refs::nested.clear();
        Refs::calls = 0;
        Drops::told.clear();
        Watch::told.clear();
        Watch::answer = 0;
        evt_ResetGlobalHandlers();
        // A pair of -1 and -1 is an empty slot, the same state that HANDLER_REMOVE leaves.
        // Starting from empty slots makes the first snapshot of a test hold no handlers.
        for (HandlerPair &p : display_.in.handlers)
            p = HandlerPair{-1, -1};
        display_.in.state = 1;
        FakeDisplays::head = &display_;
    }
    void TearDown() override
    {
        // Pending callbacks, intervals and handlers can hold script references, so they are
        // dropped while the host that releases references is still set. The base goes last because
        // it shuts down the timers and the platform.
        evt_FreePendingCallbacks(nullptr);
        evt_FreeAllIntervals(nullptr);
        evt_ResetGlobalHandlers();
        evt_SetScriptHost(nullptr);
        EventEngine::TearDown();
    }
    DisplayRecord *disp() { return asRecord(&display_); }
    FakeDisplay display_;
};

TEST_F(Handlers, ChangingAPairReleasesWhatItReplaces)
{
    struct Case {
        uint32_t change;
        int32_t fn;
        uint32_t withUserdata;
        int32_t ud;
        HandlerPair after;
        std::vector<int32_t> released;
    };
    // Each row starts from the pair 1, 2. Setting function 5 without userdata gives 5, 2 and
    // releases only 1; with userdata 6 it gives 5, 6 and releases 1 and then 2. Removing releases
    // both and leaves -1, -1.
    const Case cases[] = {
        {HANDLER_KEEP, 0, 0, -1, {1, 2}, {}},
        {HANDLER_SET, 5, 0, -1, {5, 2}, {1}},
        {HANDLER_SET, 5, 1, 6, {5, 6}, {1, 2}},
        {HANDLER_REMOVE, 0, 0, -1, {-1, -1}, {1, 2}},
    };
    for (const Case &c : cases) {
        Refs::released.clear();
        HandlerPair pair{1, 2};
        PendingCallback t;
        evt_ClearTemplate(&t);
        // The pending callback carries function 1, the one in the pair, so replacing or removing
        // that function has to take the callback along.
        t.function = 1;
        evt_QueueCallback(&t, 1);
        evt_ChangeHandlerPair(nullptr, &pair, c.change, c.fn, c.withUserdata, c.ud);
        EXPECT_EQ(pair.function, c.after.function);
        EXPECT_EQ(pair.userdata, c.after.userdata);
        EXPECT_EQ(Refs::released, c.released);
        // A replaced function's pending callbacks are gone.
        EXPECT_EQ(evt_CountPendingCallbacks(), c.change == HANDLER_KEEP ? 1u : 0u);
        evt_FreePendingCallbacks(nullptr);
    }
}

TEST_F(Handlers, FinishingSetsCloseHandlingDropsAndTheNetworkPoll)
{
    EvtHandlerSnapshot before;
    // The snapshot has to be taken before the pairs are written, because evt_FinishHandlerChanges
    // finds the changes by comparing against it.
    evt_SnapshotHandlers(disp(), &before);
    display_.in.handlers[3] = HandlerPair{7, -1};   // closewindow
    display_.in.handlers[17] = HandlerPair{8, -1};  // ondropfile
    *evt_GetGlobalHandler(GH_ONRECEIVEDATA) = HandlerPair{9, -1};
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    EXPECT_EQ(display_.in.closeHandled, 1u);
    EXPECT_EQ(Drops::told, std::vector<uint32_t>{1});
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);  // the 20 ms poll interval

    // A fresh snapshot makes the drop handler count as unchanged. Against the first one it would
    // still look new, and the hook would be told a second time.
    evt_SnapshotHandlers(disp(), &before);
    *evt_GetGlobalHandler(GH_ONCONNECT) = HandlerPair{10, -1};
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    EXPECT_EQ(Drops::told.size(), 1u);  // unchanged: not told again
    // The second network handler shares the poll interval that the first one started, so the count
    // stays at one.
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);

    evt_SnapshotHandlers(disp(), &before);
    display_.in.handlers[3] = HandlerPair{-1, -1};
    display_.in.handlers[17] = HandlerPair{-1, -1};
    *evt_GetGlobalHandler(GH_ONCONNECT) = HandlerPair{-1, -1};
    *evt_GetGlobalHandler(GH_ONRECEIVEDATA) = HandlerPair{-1, -1};
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    EXPECT_EQ(display_.in.closeHandled, 0u);
    EXPECT_EQ(Drops::told, (std::vector<uint32_t>{1, 0}));
    // With neither network handler left the poll interval is removed, node and platform timer
    // both.
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    EXPECT_EQ(evt_FirstInterval(), nullptr);
}

TEST_F(Handlers, AChangedClipboardHandlerSwitchesWatchingForItsDisplay)
{
    constexpr uint32_t kClipboard = 18;
    // The slot number is written out by hand, so this check stops the test if the name table is
    // reordered.
    ASSERT_STREQ(evt_DisplayHandlerNames[kClipboard].name, "clipboardchange");
    EvtHandlerSnapshot before;
    evt_SnapshotHandlers(disp(), &before);
    display_.in.handlers[kClipboard] = HandlerPair{7, -1};
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    // Another function in its place is a change too; the same one again is not.
    evt_SnapshotHandlers(disp(), &before);
    display_.in.handlers[kClipboard] = HandlerPair{8, -1};
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    evt_SnapshotHandlers(disp(), &before);
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    display_.in.handlers[kClipboard] = HandlerPair{-1, -1};
    ASSERT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), 0);
    using Told = std::vector<std::pair<DisplayRecord *, uint32_t>>;
    // Three of the four finishes changed the slot: -1 to 7, 7 to 8 and 8 to -1. The finish with 8
    // unchanged adds no entry.
    EXPECT_EQ(Watch::told, (Told{{disp(), 1}, {disp(), 1}, {disp(), 0}}));
    // The back end's error is the command's.
    Watch::answer = ERR_XFIXES;
    evt_SnapshotHandlers(disp(), &before);
    display_.in.handlers[kClipboard] = HandlerPair{9, -1};
    EXPECT_EQ(evt_FinishHandlerChanges(nullptr, disp(), &before), ERR_XFIXES);
    display_.in.handlers[kClipboard] = HandlerPair{-1, -1};
}

TEST_F(Handlers, NamesAreFoundWithoutCaseInTheirOrder)
{
    EventTypeRecord gone{};
    // The removed record shares its name with the live one and stands before it in the list, so
    // the lookup has to pass over it instead of stopping at the first match.
    gone.name = "OnGadget";
    gone.id = 34;
    gone.removed = 1;
    EventTypeRecord live{};
    live.name = "OnGadget";
    live.id = 35;
    gone.next = &live;
    EventTypeRecord *head = &gone;
    evt_SetEventTypeList(&head);
    HandlerPair *pair;
    ASSERT_EQ(evt_FindHandlerByName("OnKeyDown", disp(), &pair), 0);
    EXPECT_EQ(pair, &display_.in.handlers[0]);
    ASSERT_EQ(evt_FindHandlerByName("RUNOUTPUT", disp(), &pair), 0);
    EXPECT_EQ(pair, evt_GetGlobalHandler(GH_RUNOUTPUT));
    ASSERT_EQ(evt_FindHandlerByName("ongadget", disp(), &pair), 0);
    EXPECT_EQ(pair, &live.handler);
    EXPECT_EQ(evt_FindHandlerByName("onkeydown", nullptr, &pair), ERR_UNKNOWNTAG);  // no display
    EXPECT_EQ(evt_FindHandlerByName("nosuchhandler", disp(), &pair), ERR_UNKNOWNTAG);
    // The list head and both records are locals of this test, so the engine must let go of them
    // before the function returns.
    evt_SetEventTypeList(nullptr);

    HandlerPair p{3, -1};
    int32_t ref;
    EXPECT_EQ(evt_GetHandlerAttribute(&p, ATTR_FUNCTION, &ref), 0);
    EXPECT_EQ(ref, 3);
    EXPECT_EQ(evt_GetHandlerAttribute(&p, ATTR_USERDATA, &ref), 0);
    EXPECT_EQ(ref, -1);
    // A duration belongs to intervals and timeouts; a handler pair answers only for its function
    // and userdata here.
    EXPECT_EQ(evt_GetHandlerAttribute(&p, ATTR_DURATION, &ref), ERR_UNKNOWNATTR);
}

TEST_F(Handlers, IntervalAttributes)
{
    ObjectId id{4, nullptr};
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, 250, 11, -1), 0);
    int32_t ref;
    double number;
    // The period comes back through number, while function and userdata come back as references
    // through ref.
    EXPECT_EQ(evt_GetIntervalAttribute(OBJTYPE_INTERVAL, &id, ATTR_DURATION, &ref, &number), 0);
    EXPECT_EQ(number, 250);
    EXPECT_EQ(evt_GetIntervalAttribute(OBJTYPE_INTERVAL, &id, ATTR_FUNCTION, &ref, &number), 0);
    EXPECT_EQ(ref, 11);
    EXPECT_EQ(evt_GetIntervalAttribute(OBJTYPE_INTERVAL, &id, ATTR_USERDATA, &ref, &number), 0);
    EXPECT_EQ(ref, -1);
    EXPECT_EQ(evt_GetIntervalAttribute(OBJTYPE_INTERVAL, &id, 99, &ref, &number), ERR_UNKNOWNATTR);
    // Number 4 exists as an interval, but the type picks the list that is searched, so asking for
    // a timeout fails with the timeout's own code.
    EXPECT_EQ(evt_GetIntervalAttribute(OBJTYPE_TIMEOUT, &id, ATTR_DURATION, &ref, &number), ERR_FINDTIMEOUT);
    EXPECT_EQ(evt_ChangeInterval(nullptr, &id, 500), 0);
    evt_GetIntervalAttribute(OBJTYPE_INTERVAL, &id, ATTR_DURATION, &ref, &number);
    EXPECT_EQ(number, 500);
    ObjectId missing{5, nullptr};
    EXPECT_EQ(evt_ChangeInterval(nullptr, &missing, 500), ERR_FINDINTERVAL);
}

TEST_F(Handlers, StartingATimerObject)
{
    ObjectId id{6, nullptr};
    // A period of 0 is refused, yet references 1 and 2 are released: the call takes over both even
    // when it fails, so a caller must not release them again.
    EXPECT_EQ(evt_StartTimerObject(nullptr, OBJTYPE_INTERVAL, &id, 0, 0, 1, 2), ERR_WRONGUSAGE);
    EXPECT_EQ(Refs::released, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(evt_StartTimerObject(nullptr, OBJTYPE_INTERVAL, &id, 0, 1, 3, -1), 0);
    // The same number again replaces the old interval.
    ASSERT_EQ(evt_StartTimerObject(nullptr, OBJTYPE_INTERVAL, &id, 0, 100, 4, -1), 0);
    ASSERT_NE(evt_FirstInterval(), nullptr);
    EXPECT_EQ(evt_FirstInterval()->next, nullptr);
    EXPECT_EQ(evt_FirstInterval()->function, 4);
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
    ObjectId automatic{0, nullptr};
    ASSERT_EQ(evt_StartTimerObject(nullptr, OBJTYPE_TIMEOUT, &automatic, 1, 100, 5, -1), 0);
    // With the automatic argument set, the call writes the new node's address into the id as its
    // handle, and later lookups use that handle.
    EXPECT_EQ(automatic.handle, evt_FirstTimeout());
    IntervalNode *n;
    EXPECT_EQ(evt_FindTimeout(&automatic, &n), 0);
    // A handle that is not in the interval list gives ERR_FINDARRAY, whereas an unknown number
    // gives ERR_FINDINTERVAL.
    EXPECT_EQ(evt_FindInterval(&automatic, &n), ERR_FINDARRAY);
}

TEST_F(Handlers, WaitEventInsideAWaitEventCallbackIsRefused)
{
    ASSERT_EQ(evt_PostRunCallback(21, -1), 0);
    // The outer call runs callback 21 and still returns 1, although the WaitEvent inside that
    // callback was refused.
    EXPECT_EQ(evt_WaitEvent(nullptr), 1);
    EXPECT_EQ(Refs::calls, 1);
    EXPECT_EQ(Refs::nested, std::vector<int32_t>{ERR_WRONGUSAGE});
    EXPECT_EQ(Refs::released, std::vector<int32_t>{21});  // a RunCallback fires once
    // After the outer one returned, WaitEvent works again.
    ASSERT_EQ(evt_PostRunCallback(22, 23), 0);
    // This would give ERR_WRONGUSAGE if the first call had left its mark of being inside WaitEvent
    // set.
    EXPECT_EQ(evt_WaitEvent(nullptr), 1);
}

TEST_F(Handlers, PortMessages)
{
    char *text;
    const char *args[] = {"a b", ""};
    // The count decides how many arguments are used, so the second entry is left out here.
    // Arguments are put in quotes, which keeps "a b" together and lets an empty one show as a pair
    // of quotes. The text belongs to the caller, who frees it with os_Free.
    ASSERT_EQ(evt_BuildPortMessage("quit", args, 1, &text), 0);
    EXPECT_STREQ(text, "quit \"a b\"");
    os_Free(text);
    ASSERT_EQ(evt_BuildPortMessage("go", args, 2, &text), 0);
    EXPECT_STREQ(text, "go \"a b\" \"\"");
    os_Free(text);
    // The command word is not quoted, so a space in it is refused, as is an empty word.
    EXPECT_EQ(evt_BuildPortMessage("two words", args, 0, &text), ERR_WRONGUSAGE);
    EXPECT_EQ(evt_BuildPortMessage("", args, 0, &text), ERR_WRONGUSAGE);
    EXPECT_EQ(evt_CreatePort(std::string(128, 'p').c_str()), ERR_WRONGUSAGE);
}

TEST_F(Handlers, FreeEventCacheEmptiesQueueAndPending)
{
    // The event carries an allocated block, so the cache is emptied with a payload in the queue
    // and not just a bare event.
    evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 1, os_Alloc(4, 1));
    PendingCallback t;
    evt_ClearTemplate(&t);
    evt_QueueCallback(&t, 1);
    evt_FreeEventCache(nullptr);
    EXPECT_TRUE(queuedKinds().empty());
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

TEST_F(Handlers, AfterTheFreeAllPostingIsRefused)
{
    ObjectId id{1, nullptr};
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, 1000, 5, 6), 0);
    evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 1, nullptr);
    evt_FreeAll(nullptr);
    // After the free-all a post is turned down with 0 and queues nothing, until evt_InitEngine
    // switches posting on again and the same call gives 1.
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 1, nullptr), 0);
    EXPECT_TRUE(queuedKinds().empty());
    EXPECT_EQ(evt_FirstInterval(), nullptr);
    EXPECT_EQ(Refs::released, (std::vector<int32_t>{5, 6}));
    ASSERT_EQ(evt_InitEngine(nullptr), 0);
    EXPECT_EQ(evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, 1, nullptr), 1);
}

}  // namespace
