// The line hook in attention mode, with the real event engine and scripts: a line with nothing
// due calls nothing, and everything that is due still gets its turn before the script's next
// instruction: wake-ups, timers, the expiry sweep, end requests, the switch of the hook, and
// every line for plug-ins that watch them.
#include <poll.h>

#include <chrono>
#include <thread>

#include "core/events/evt_lib_fixture.h"
#include "core/events/evt_dispatch.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_timer.h"
#include "core/player/plr_linehook.h"
#include "vm/vm_debug.h"

using namespace evtlibtest;

namespace {

// The display layer's pump as the line hook calls it (flags 1), counted; waits call it too.
struct CountingPump {
    static inline std::atomic<int> lineTurns{0};
    static inline int lastLine = -2;
    static inline uint32_t code = 0;
    static inline int32_t (*headless)(VMState *, uint32_t, uint32_t, uint32_t *) = nullptr;
    static int32_t handle(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *result)
    {
        if (flags & 1) {
            ++lineTurns;
            // What the debug interface tells about the running line at this moment.
            DebugRecord ar{};
            lastLine = vm && vm_GetStack(vm, 0, &ar) && vm_GetInfo(vm, "l", &ar) ? ar.currentLine : -3;
        }
        int32_t stop = headless(vm, flags, arg, result);
        if (code && (flags & 1)) {
            *result = code;
            return 1;
        }
        return stop;
    }
};

// quitat(n, at): asks for the end when n equals at.
int QuitAt(VMState *L)
{
    if (vm_ToNumber(L, 1) == vm_ToNumber(L, 2))
        evt_PostQuitEvent();
    return 0;
}

// wake(): what a background thread does when it posts.
int WakeNative(VMState *)
{
    os_WakeMainLoop();
    return 0;
}

int DisableNative(VMState *)
{
    plr_SetLineHookDisabled(1);
    return 0;
}

int EnableNative(VMState *)
{
    plr_SetLineHookDisabled(0);
    return 0;
}

class LineHookAttention : public EventLibrary {
protected:
    void SetUp() override
    {
        EventLibrary::SetUp();
        CountingPump::lineTurns = 0;
        CountingPump::lastLine = -2;
        CountingPump::code = 0;
        CountingPump::headless = layer_.handleEvents;
        layer_.handleEvents = CountingPump::handle;
        evt_SetDisplayLayer(&layer_);
        mvtest::SetGlobalFunction(L, "quitat", QuitAt);
        mvtest::SetGlobalFunction(L, "wake", WakeNative);
        mvtest::SetGlobalFunction(L, "disable", DisableNative);
        mvtest::SetGlobalFunction(L, "enable", EnableNative);
        // Whatever set-up raised (its own posts) is served before the test's script starts.
        RunOk("return\n");
        CountingPump::lineTurns = 0;
    }
    void TearDown() override
    {
        plr_SetLineHookDisabled(0);
        vm_SetAttentionTrace(0);
        evt_SetSweepTickPeriod(0);
        tmr_HoldSignalsForTests(0);
        EventLibrary::TearDown();
    }
    static bool pipeReadableNow()
    {
        pollfd p{os_GetWakeReadFd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    static std::vector<uint32_t> queuedKinds()
    {
        std::vector<uint32_t> kinds;
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            kinds.push_back(e->kind);
        evt_UnlockInputQueue();
        return kinds;
    }
};

// n rounds of a loop of two lines with nothing in it that posts or calls.
std::string PureLoop(int n, const std::string &tag = "")
{
    return "  .line 1\n"
           "  loadconst r0, 0\n"
           "  loadconst r1, 1\n"
           "  loadconst r2, " + std::to_string(n) + "\n"
           "  loadconst r3, 1\n"
           "  jump next" + tag + "\n"
           "body" + tag + ":\n"
           "  .line 2\n"
           "  add r0, r0, r1\n"
           "  .line 3\n"
           "next" + tag + ":\n"
           "  forstep r1, body" + tag + "\n"
           "  .line 4\n";
}

TEST_F(LineHookAttention, ALoopWithNothingDueNeverCallsThePumpAndAWakeUpIsServedAtOnce)
{
    RunOk(PureLoop(100000) + "  return r0, values=1\n");
    EXPECT_EQ(CountingPump::lineTurns, 0);

    // A post in the middle of the loop is served before the next instruction, once.
    RunOk(PureLoop(1000) +
          "  getglobal r5, \"wake\"\n"
          "  call r5, args=0, results=0\n"
          "  .line 5\n"
          "  loadconst r6, 1\n" + PureLoop(1000, "b") + "  return r0, values=1\n");
    EXPECT_EQ(CountingPump::lineTurns, 1);
    // The hook saw the line of the instruction it ran before, as a traced hook would.
    EXPECT_EQ(CountingPump::lastLine, 5);
    // The pump drained the pipe: nothing is left to read.
    EXPECT_FALSE(pipeReadableNow());
}

TEST_F(LineHookAttention, ThreadsAndTimersThatPostDuringABusyLoopAreAllHeardAtCheckEvents)
{
    constexpr int kPosts = 20;
    std::atomic<int> posted{0};
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            static const char text[] = "hello";
            uintptr_t data[2] = {reinterpret_cast<uintptr_t>(text), sizeof text};
            evt_PostPluginEventMain(PLUGEVT_USERMESSAGE, data);
            os_WakeMainLoop();
            ++posted;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int code = Run(std::string(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, "onusermessage", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, handler
  loadconst r3, 5
  call r0, args=3, results=0
  getglobal r0, "settimeout"
  loadconst r1, 2
  closure r2, handler
  loadconst r3, 10
  call r0, args=3, results=0
)") + BusyLines(0.3, "busy") + R"(
  getglobal r0, "checkevents"
  call r0, args=0, results=0
  return
)" + kNoteHandler + "end\n");
    poster.join();
    ASSERT_EQ(code, 0) << aux_test::ErrorText(code);
    ASSERT_EQ(posted.load(), kPosts);
    int messages = 0, intervals = 0, timeouts = 0;
    double before = os_GetSeconds(0) - evt_GetStartTime();
    for (const Note &n : Notes::list) {
        const std::string &action = n.fields.at("action");
        messages += action == "OnUserMessage";
        intervals += action == "Interval";
        timeouts += action == "Timeout";
        EXPECT_LE(std::stod(n.fields.at("timestamp")), before + 0.001);
    }
    EXPECT_EQ(messages, kPosts);
    // Expiries while the script was busy are one fired flag: one callback, not sixty.
    EXPECT_EQ(intervals, 1);
    EXPECT_EQ(timeouts, 1);
    // The wake-ups were served during the loop, not only at the check.
    EXPECT_GE(CountingPump::lineTurns, 1);
}

TEST_F(LineHookAttention, OldEventsAreSweptDuringALoopThatNeverWaits)
{
    auto ageQueue = [](uint32_t seconds) {
        TimeVal now;
        os_GetTimeVal(&now);
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next) {
            e->stamp = now;
            TimeVal age{seconds, 0};
            os_TimeValSub(&e->stamp, &age);
        }
        evt_UnlockInputQueue();
    };
    auto sweptAgo = [](uint32_t ms) {
        TimeVal last;
        os_GetTimeVal(&last);
        TimeVal back{ms / 1000, (ms % 1000) * 1000};
        os_TimeValSub(&last, &back);
        evt_SetLastSweepTime(&last);
    };
    // Posting raised attention: the first line sweeps when ten seconds have passed.
    ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    ageQueue(70);
    sweptAgo(11000);
    RunOk(PureLoop(10) + "  return\n");
    EXPECT_TRUE(queuedKinds().empty());

    // Not yet ten seconds: the event stays, and the sweep's tick comes later by itself,
    // while the script is still busy and posts nothing.
    evt_SetSweepTickPeriod(150);
    ASSERT_EQ(evt_PostInputEvent(nullptr, IEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    ageQueue(70);
    sweptAgo(9900);
    RunOk(PureLoop(10) + "  return\n");
    EXPECT_EQ(queuedKinds().size(), 1u);
    EXPECT_EQ(evt_SweepPending(), 1u);
    RunOk("function main\n" + BusyLines(1.0, "busy") + "  return\nend\n");
    EXPECT_TRUE(queuedKinds().empty());
}

TEST_F(LineHookAttention, AnEndRequestStopsTheLoopBeforeItsNextInstruction)
{
    // quitat asks for the end in round 5; the store after it never runs in that round.
    int code = Run(R"(
  .line 1
  loadconst r1, 1
  loadconst r2, 1000000
  loadconst r3, 1
  jump next2
body2:
  .line 6
  getglobal r5, "quitat"
  move r6, r1
  loadconst r7, 5
  call r5, args=2, results=0
  setglobal r1, "last"
next2:
  forstep r1, body2
  return
)");
    EXPECT_NE(code, 0);
    EXPECT_EQ(Global("last"), "4");
    evt_SetEndRequested(0);

    // From another thread, into a loop that never calls anything.
    std::thread quitter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        evt_PostQuitEvent();
    });
    code = Run("  .line 1\nspin:\n  loadconst r0, 1\n  jump spin\n  return\n");
    quitter.join();
    EXPECT_NE(code, 0);
}

TEST_F(LineHookAttention, SwitchedOffTheHookServesNothingAndSwitchedOnItCatchesUp)
{
    RunOk("  getglobal r5, \"disable\"\n"
          "  call r5, args=0, results=0\n"
          "  getglobal r5, \"wake\"\n"
          "  call r5, args=0, results=0\n" +
          PureLoop(1000) + "  return\n");
    EXPECT_EQ(CountingPump::lineTurns, 0);
    EXPECT_TRUE(pipeReadableNow());  // the wake-up waits for the hook
    RunOk("  getglobal r5, \"enable\"\n"
          "  call r5, args=0, results=0\n" +
          PureLoop(1000) + "  return\n");
    EXPECT_EQ(CountingPump::lineTurns, 1);
    EXPECT_FALSE(pipeReadableNow());
}

TEST_F(LineHookAttention, WhilePluginsWatchTheLinesEveryLineIsOfferedAndTheirCodeStopsIt)
{
    static int lines;
    static int stopAt;
    lines = 0;
    stopAt = -1;
    AuxEventServices *s = aux_EventServices();
    s->callPluginHooks = [](VMState *, uint32_t kind, uintptr_t, uintptr_t) -> uint32_t {
        if (kind != 1)
            return 0;
        ++lines;
        return lines == stopAt ? 1700u : 0u;
    };
    vm_SetAttentionTrace(1);
    RunOk(PureLoop(100) + "  return\n");
    // Lines 2 and 3 in every round.
    EXPECT_GE(lines, 200);
    EXPECT_EQ(CountingPump::lineTurns, lines);
    lines = 0;
    stopAt = 30;
    EXPECT_EQ(Run(PureLoop(100) + "  return\n"), 1700);
    EXPECT_EQ(lines, 30);
    // Without watchers the same loop offers nothing.
    vm_SetAttentionTrace(0);
    lines = 0;
    RunOk(PureLoop(100) + "  return\n");
    EXPECT_EQ(lines, 0);
}

TEST_F(LineHookAttention, APumpCodeRaisedThroughTheFastPathStopsTheScript)
{
    CountingPump::code = 1500;
    int code = Run(PureLoop(10) +
                   "  getglobal r5, \"wake\"\n"
                   "  call r5, args=0, results=0\n"
                   "  .line 7\n"
                   "  setglobal r0, \"after\"\n"
                   "  return\n");
    EXPECT_EQ(code, 1500);
    EXPECT_EQ(CountingPump::lastLine, 7);
    EXPECT_EQ(Global("after"), "nil");
}

// A signal that the system delivers late (as ThreadSanitizer does, after the wait it should end)
// must delay nothing: the wait ends at the timeout's deadline by itself.
TEST_F(LineHookAttention, AWaitForATimeoutEndsOnTimeWhenItsSignalIsHeldBack)
{
    alarm(30);
    tmr_HoldSignalsForTests(1);
    for (int round = 0; round < 20; round++) {
        Notes::list.clear();
        int code = Run(std::string(R"(
function main
  getglobal r0, "settimeout"
  loadconst r1, 1
  closure r2, handler
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "waitevent"
  call r0, args=0, results=1
  return r0, values=1
)") + kNoteHandler + "end\n");
        ASSERT_EQ(code, 0) << aux_test::ErrorText(code);
        ASSERT_EQ(Notes::list.size(), 1u);
        EXPECT_EQ(Notes::list[0].fields.at("action"), "Timeout");
    }
    alarm(0);
}

// An interval that clears itself from its own callback leaves the list whole: the tail moves
// back, and the next interval goes behind the one that stays.
TEST_F(LineHookAttention, AnIntervalClearedInItsOwnCallbackLeavesTheListWhole)
{
    RunOk(std::string(R"(
function main
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, keep
  loadconst r3, 100000
  call r0, args=3, results=0
  getglobal r0, "setinterval"
  loadconst r1, 2
  closure r2, clearself
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  getglobal r0, "setinterval"
  loadconst r1, 3
  closure r2, keep
  loadconst r3, 100000
  call r0, args=3, results=0
  return
  function keep
    return
  end
  function clearself params=1
    getglobal r1, "clearinterval"
    loadconst r2, 2
    call r1, args=1, results=0
    return
  end
end
)"));
    std::vector<int32_t> ids;
    for (IntervalNode *n = evt_FirstInterval(); n; n = n->next)
        ids.push_back(n->id);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
    IntervalNode *two = nullptr;
    ObjectId id2{2, nullptr};
    EXPECT_EQ(evt_FindInterval(&id2, &two), ERR_FINDINTERVAL);
}

}  // namespace

