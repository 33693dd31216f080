// Stopwatch timers and waiting. Sleeps are recorded instead of slept wherever the test is about
// how long a command waits; the timers' clocks are moved by shifting their start back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "core/time/time_timer.h"
#include "core/events/evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

std::vector<int32_t> sleeps;
int32_t sleepResult = 0;

int32_t recordSleep(VMState *, int32_t ms)
{
    sleeps.push_back(ms);
    return sleepResult;
}

// Makes the timer look as if it had been started ms milliseconds earlier.
void age(Timer *t, int32_t ms)
{
    TimeVal back{static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000};
    os_TimeValSub(&t->start, &back);
}

class StopwatchTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        sleeps.clear();
        sleepResult = 0;
        tmr_SetSleepFunction(recordSleep);
    }
    void TearDown() override
    {
        tmr_FreeAllTimers(nullptr);
        tmr_SetSleepFunction(nullptr);
    }
    Timer *make(int32_t id, int32_t elapse = 0)
    {
        Timer *t = nullptr;
        EXPECT_EQ(tmr_NewTimer(id, 0, elapse, &t), 0);
        return t;
    }
};

TEST_F(StopwatchTimers, NewTimersAreAppendedAndFoundByIdOrHandle)
{
    Timer *a = make(1);
    Timer *autoTimer = nullptr;
    ASSERT_EQ(tmr_NewTimer(99, 1, 250, &autoTimer), 0);
    Timer *b = make(2, 40);
    EXPECT_EQ(tmr_FirstTimer(), a);
    EXPECT_EQ(tmr_NextTimer(a), autoTimer);
    EXPECT_EQ(tmr_NextTimer(autoTimer), b);
    EXPECT_EQ(tmr_NextTimer(b), nullptr);
    EXPECT_EQ(autoTimer->node.type, TMR_OBJECTTYPE);
    EXPECT_EQ(autoTimer->node.id, 0);
    EXPECT_EQ(autoTimer->node.handle, autoTimer);
    EXPECT_EQ(autoTimer->elapse, 250);
    EXPECT_EQ(b->node.handle, nullptr);
    EXPECT_EQ(b->node.id, 2);

    Timer *found = nullptr;
    ObjectId two{2, nullptr}, automatic{0, autoTimer}, missing{3, nullptr}, stale{0, &two};
    ASSERT_EQ(tmr_FindTimer(&two, &found), 0);
    EXPECT_EQ(found, b);
    ASSERT_EQ(tmr_FindTimer(&automatic, &found), 0);
    EXPECT_EQ(found, autoTimer);
    EXPECT_EQ(tmr_FindTimer(&missing, &found), ERR_FINDTIMER);
    EXPECT_EQ(tmr_FindTimer(&stale, &found), ERR_FINDARRAY);
    // A numeric id never matches an automatic timer, whose id is 0.
    ObjectId zero{0, nullptr};
    EXPECT_EQ(tmr_FindTimer(&zero, &found), ERR_FINDTIMER);

    tmr_FreeTimer(nullptr, autoTimer);
    EXPECT_EQ(tmr_NextTimer(a), b);
    EXPECT_EQ(tmr_FindTimer(&automatic, &found), ERR_FINDARRAY);
}

TEST_F(StopwatchTimers, ElapsedPauseAndResumeHoldTheValue)
{
    Timer *t = make(1);
    age(t, 1500);
    int64_t e = tmr_GetTimerElapsed(t);
    EXPECT_GE(e, 1500);
    EXPECT_LT(e, 1900);

    tmr_PauseTimer(t);
    EXPECT_EQ(t->paused, 1u);
    EXPECT_EQ(t->start.sec, 0u);
    EXPECT_EQ(t->start.usec, 0u);
    int64_t held = tmr_GetTimerElapsed(t);
    os_Delay(15);
    EXPECT_EQ(tmr_GetTimerElapsed(t), held);
    tmr_PauseTimer(t);  // pausing again changes nothing
    EXPECT_EQ(tmr_GetTimerElapsed(t), held);

    tmr_ResumeTimer(t);
    EXPECT_EQ(t->paused, 0u);
    int64_t resumed = tmr_GetTimerElapsed(t);
    EXPECT_GE(resumed, held);
    EXPECT_LT(resumed, held + 400);
    age(t, 200);
    EXPECT_GE(tmr_GetTimerElapsed(t), held + 200);
    TimeVal start = t->start;
    tmr_ResumeTimer(t);  // resuming a running timer changes nothing
    EXPECT_EQ(t->start.sec, start.sec);
    EXPECT_EQ(t->start.usec, start.usec);
}

TEST_F(StopwatchTimers, ResetCountsFromTheGivenMilliseconds)
{
    Timer *t = make(1);
    tmr_PauseTimer(t);
    tmr_ResetTimer(t, 2345);
    EXPECT_EQ(t->paused, 0u);
    EXPECT_EQ(t->offset.sec, 2u);
    EXPECT_EQ(t->offset.usec, 345000u);
    int64_t e = tmr_GetTimerElapsed(t);
    EXPECT_GE(e, 2345);
    EXPECT_LT(e, 2745);
    tmr_ResetTimer(t, 0);
    EXPECT_LT(tmr_GetTimerElapsed(t), 400);
}

TEST_F(StopwatchTimers, TimerElapsedNeedsAnElapseAndARunningTimer)
{
    Timer *none = make(1);
    age(none, 5000);
    EXPECT_EQ(tmr_TimerElapsed(none, 1), 0);

    Timer *t = make(2, 1000);
    EXPECT_EQ(tmr_TimerElapsed(t, 1), 0);
    age(t, 1500);
    EXPECT_EQ(tmr_TimerElapsed(t, 0), 1);
    EXPECT_EQ(tmr_TimerElapsed(t, 0), 1);  // without reset it stays elapsed
    EXPECT_EQ(tmr_TimerElapsed(t, 1), 1);
    EXPECT_EQ(tmr_TimerElapsed(t, 1), 0);  // reset to 0
    age(t, 1500);
    tmr_PauseTimer(t);
    EXPECT_EQ(tmr_TimerElapsed(t, 1), 0);

    EXPECT_EQ(tmr_SetTimerElapse(t, -1, 1), ERR_WRONGUSAGE);
    EXPECT_EQ(t->elapse, 1000);
    EXPECT_EQ(t->paused, 1u);
    ASSERT_EQ(tmr_SetTimerElapse(t, 30, 0), 0);
    EXPECT_EQ(t->elapse, 30);
    EXPECT_EQ(t->paused, 1u);
    ASSERT_EQ(tmr_SetTimerElapse(t, 30, 1), 0);
    EXPECT_EQ(t->paused, 0u);
    EXPECT_LT(tmr_GetTimerElapsed(t), 400);
}

TEST_F(StopwatchTimers, WaitCountsSecondsTicksAndMilliseconds)
{
    struct Case {
        int32_t n, unit;
        std::vector<int32_t> slept;
    };
    const Case cases[] = {
        {3, TMR_TICKS, {60}},
        {3, TMR_SECONDS, {3000}},
        {3, TMR_MILLISECONDS, {3}},
        {7, 9, {7}},
        {0, TMR_TICKS, {}},
        {-5, TMR_SECONDS, {}},
        {INT32_MAX, TMR_SECONDS, {INT32_MAX}},
        {200000000, TMR_TICKS, {INT32_MAX}},
    };
    for (const Case &c : cases) {
        sleeps.clear();
        EXPECT_EQ(tmr_Wait(nullptr, c.n, c.unit), 0);
        EXPECT_EQ(sleeps, c.slept) << c.n << " " << c.unit;
    }
    sleepResult = ERR_USERABORT;
    EXPECT_EQ(tmr_Wait(nullptr, 1, TMR_TICKS), ERR_USERABORT);
    sleeps.clear();
    EXPECT_EQ(tmr_Sleep(nullptr, 0), 0);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(StopwatchTimers, WaitingForOneTimer)
{
    Timer *t = make(1, 5000);
    age(t, 2000);
    ASSERT_EQ(tmr_WaitOnTimer(nullptr, t, -1, 1), 0);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_LE(sleeps[0], 3000);
    EXPECT_GT(sleeps[0], 2500);
    EXPECT_LT(tmr_GetTimerElapsed(t), 400);  // reset

    sleeps.clear();
    age(t, 10000);
    ASSERT_EQ(tmr_WaitOnTimer(nullptr, t, 4000, 0), 0);  // already past: no sleep, no reset
    EXPECT_TRUE(sleeps.empty());
    EXPECT_GE(tmr_GetTimerElapsed(t), 10000);

    EXPECT_EQ(tmr_WaitOnTimer(nullptr, t, -2, 1), ERR_WRONGUSAGE);
    tmr_PauseTimer(t);
    EXPECT_EQ(tmr_WaitOnTimer(nullptr, t, 100, 1), ERR_WRONGUSAGE);

    // Without an elapse, -1 waits for nothing.
    Timer *plain = make(2);
    sleeps.clear();
    EXPECT_EQ(tmr_WaitOnTimer(nullptr, plain, -1, 1), 0);
    EXPECT_TRUE(sleeps.empty());

    // An interrupted wait reports why and leaves the timer alone.
    Timer *u = make(3, 10000);
    age(u, 100);
    sleepResult = ERR_USERABORT;
    EXPECT_EQ(tmr_WaitOnTimer(nullptr, u, -1, 1), ERR_USERABORT);
    EXPECT_GE(tmr_GetTimerElapsed(u), 100);
}

std::vector<int32_t> reachedIds(uint32_t reset)
{
    std::vector<int32_t> ids;
    for (Timer *t = tmr_NextReachedTimer(nullptr, reset); t; t = tmr_NextReachedTimer(t, reset))
        ids.push_back(t->node.id);
    return ids;
}

TEST_F(StopwatchTimers, WaitingForManyTimers)
{
    Timer *a = make(1, 10000);  // 3000 left
    Timer *b = make(2, 5000);   // 1000 left
    Timer *none = make(3);      // no elapse: never selected
    Timer *paused = make(4, 10);
    Timer *c = make(5, 500);    // reached already
    age(a, 7000);
    age(b, 4000);
    age(none, 100000);
    age(paused, 1000);
    tmr_PauseTimer(paused);
    age(c, 1000);

    // All running timers with an elapse: c is due, so there is nothing to sleep.
    tmr_ClearSelection();
    tmr_SelectAllTimers();
    EXPECT_EQ(a->selected + b->selected + c->selected, 3u);
    EXPECT_EQ(none->selected + paused->selected, 0u);
    ASSERT_EQ(tmr_WaitSelected(nullptr), 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(reachedIds(1), std::vector<int32_t>{5});
    EXPECT_LT(tmr_GetTimerElapsed(c), 400);

    // A chosen set: the shortest remaining time is slept, then the reached ones are listed in
    // list order, not in the order they were chosen.
    tmr_ClearSelection();
    tmr_SelectTimer(a);
    tmr_SelectTimer(b);
    tmr_SelectTimer(none);
    tmr_SelectTimer(paused);
    EXPECT_EQ(none->selected + paused->selected + c->selected, 0u);
    ASSERT_EQ(tmr_WaitSelected(nullptr), 0);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_LE(sleeps[0], 1000);
    EXPECT_GT(sleeps[0], 500);
    age(b, 1000);  // the sleep, as the recorder did not sleep
    age(a, 4000);
    EXPECT_EQ(reachedIds(0), (std::vector<int32_t>{1, 2}));
    EXPECT_GE(tmr_GetTimerElapsed(a), 10000);  // without reset they keep counting
    EXPECT_EQ(reachedIds(1), (std::vector<int32_t>{1, 2}));
    EXPECT_LT(tmr_GetTimerElapsed(a), 400);
    EXPECT_LT(tmr_GetTimerElapsed(b), 400);

    // Nothing selected: no sleep, nothing reached.
    tmr_ClearSelection();
    sleeps.clear();
    ASSERT_EQ(tmr_WaitSelected(nullptr), 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(reachedIds(1).empty());
}

// Without an installed sleep the event system's sleep runs, which keeps handling events.
class TimersWithEvents : public EventEngine {
protected:
    void TearDown() override
    {
        tmr_FreeAllTimers(nullptr);
        EventEngine::TearDown();
    }
};

TEST_F(TimersWithEvents, WaitsReallySleepThroughTheEventSystem)
{
    alarm(30);
    tmr_SetSleepFunction(nullptr);
    TimeVal before, after;
    os_GetMonotonicClock(&before);
    ASSERT_EQ(tmr_Wait(nullptr, 2, TMR_TICKS), 0);
    os_GetMonotonicClock(&after);
    os_TimeValSub(&after, &before);
    EXPECT_GE(after.sec * 1000000u + after.usec, 40000u);

    Timer *t = nullptr;
    ASSERT_EQ(tmr_NewTimer(1, 0, 30, &t), 0);
    ASSERT_EQ(tmr_WaitOnTimer(nullptr, t, -1, 0), 0);
    EXPECT_EQ(tmr_TimerElapsed(t, 1), 1);
    alarm(0);
}

}  // namespace
