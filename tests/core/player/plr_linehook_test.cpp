// The line hook wired to the real event engine: the expiry sweep, the display layer's pump and
// the shared end-requested word.
#include <vector>

#include "core/events/evt_fixture.h"
#include "core/player/plr_linehook.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

struct Pump {
    static inline int calls = 0;
    static inline uint32_t lastFlags = 0;
    static inline uint32_t code = 0;
    static int32_t handle(VMState *, uint32_t flags, uint32_t, uint32_t *result)
    {
        ++calls;
        lastFlags = flags;
        // What the window system does on its turn: post what it found.
        evt_PostInputEvent(nullptr, IEV_KEY, 1, 0, calls, nullptr);
        *result = code;
        return code != 0;
    }
};

class LineHookWired : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        Pump::calls = 0;
        Pump::code = 0;
        layer_.handleEvents = Pump::handle;
        evt_SetDisplayLayer(&layer_);
        plr_InstallVMServices(nullptr);
    }
    void TearDown() override
    {
        aux_SetEventServices(nullptr);
        evt_SetEndRequestedWord(nullptr);
        vm_Words().endRequested = 0;
        EventEngine::TearDown();
    }
    static void ageAll(uint32_t seconds)
    {
        TimeVal now;
        os_GetTimeVal(&now);
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next) {
            e->stamp = now;
            TimeVal age{seconds, 0};
            os_TimeValSub(&e->stamp, &age);
        }
        evt_UnlockInputQueue();
    }
    static void sweptSecondsAgo(uint32_t seconds)
    {
        TimeVal last;
        os_GetTimeVal(&last);
        TimeVal back{seconds, 0};
        os_TimeValSub(&last, &back);
        evt_SetLastSweepTime(&last);
    }
};

TEST_F(LineHookWired, EachLineLetsThePumpPostAndSweepsAtMostEveryTenSeconds)
{
    evt_SetEventTimeout(1000);
    uint32_t result = 5;
    sweptSecondsAgo(0);
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Pump::calls, 1);
    EXPECT_EQ(Pump::lastFlags, 1u);
    EXPECT_EQ(queuedKinds().size(), 1u);  // posted by the pump; the dispatcher did not take it

    ageAll(30);
    plr_LineHook(nullptr, nullptr, &result);
    EXPECT_EQ(queuedKinds().size(), 2u);  // too early for a sweep
    ageAll(30);
    sweptSecondsAgo(11);
    plr_LineHook(nullptr, nullptr, &result);
    // The two old events went; the one the pump just posted stays.
    EXPECT_EQ(queuedKinds().size(), 1u);
    EXPECT_EQ(Pump::calls, 3);
}

TEST_F(LineHookWired, EndRequestsOfTheEventSourcesReachTheInterpreter)
{
    uint32_t result = 0;
    evt_SetEndRequested(1);
    EXPECT_EQ(vm_Words().endRequested, 1);
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 1);
    EXPECT_EQ(result, 0u);
    evt_SetEndRequested(0);

    Pump::code = ERR_USERABORT;
    EXPECT_EQ(plr_LineHook(nullptr, nullptr, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(evt_EndRequested(), 1u);
    evt_SetEndRequested(0);
}

TEST_F(LineHookWired, WaitAndForcedIterationUseTheEventEngine)
{
    // Nothing queued and the pipe written: the wait returns at once.
    os_WakeMainLoop();
    EXPECT_EQ(aux_WaitEvents(nullptr, 1), 0);
    EXPECT_EQ(aux_ForceEventLoopIteration(), 0);  // no display adapter
    FakeDisplays::adapter = 1;
    EXPECT_EQ(aux_ForceEventLoopIteration(), 1);
    EXPECT_EQ(FakeDisplays::forced.load(), 1);
}

} // namespace
