// Timers under load: many of them on one kernel timer, deadlines that count when a signal is
// held back, and lists that stay in creation order however they are cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "core/events/evt_interval.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using TimerLoad = EventEngine;

TEST_F(TimerLoad, AHeldBackSignalDelaysNothing)
{
    alarm(30);
    tmr_HoldSignalsForTests(1);
    ObjectId owner{7, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_ONESHOT, &owner, 2), 0);
    // The wait ends at the deadline although no message comes.
    os_WaitForWakeup();
    os_DrainWakePipe(nullptr);
    uint32_t kind;
    ObjectId o{};
    tmr_TakeFiredTimer(nullptr, &kind, &o);
    tmr_HoldSignalsForTests(0);
    EXPECT_EQ(kind, PTIMER_ONESHOT);
    EXPECT_EQ(o.id, 7);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    alarm(0);
}

TEST_F(TimerLoad, TwoThousandMillisecondIntervalsEachFireOnceAPassWithFewSignals)
{
    constexpr int kCount = 2000;
    for (int i = 1; i <= kCount; i++) {
        ObjectId id{i, nullptr};
        ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &id, 1), 0);
    }
    usleep(30000);
    // Thirty periods passed for each: one report each, and far fewer messages than expiries.
    int messages = 0;
    WakeMessage buf[64];
    ssize_t n;
    while ((n = read(os_GetWakeReadFd(), buf, sizeof buf)) > 0)
        messages += int(n / sizeof(WakeMessage));
    EXPECT_LT(messages, 100);
    std::set<int32_t> seen;
    PlatformTimer *node = nullptr;
    do {
        uint32_t kind;
        ObjectId o{};
        node = tmr_TakeFiredTimer(node, &kind, &o);
        if (kind == PTIMER_PERIODIC) {
            EXPECT_TRUE(seen.insert(o.id).second) << o.id;
        }
    } while (node);
    EXPECT_EQ(seen.size(), size_t(kCount));
    for (int i = 1; i <= kCount; i++) {
        ObjectId id{i, nullptr};
        tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &id, 0);
    }
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
}

TEST_F(TimerLoad, ARefusedTimerLeavesNothingBehind)
{
    ObjectId owner{3, nullptr};
    EXPECT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &owner, -1), ERR_TIMER);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    // The owner is free for a timer that can be had.
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &owner, 100000), 0);
    // A refused change keeps the running setting.
    EXPECT_EQ(tmr_ControlPlatformTimer(PTIMER_CHANGE_PERIOD, &owner, -5), ERR_TIMER);
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
    EXPECT_GT(tmr_WaitTimeout(), 90000);
    tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &owner, 0);
    EXPECT_EQ(tmr_WaitTimeout(), -1);
    // An interval whose timer is refused is not left half made: not listed, not found.
    ObjectId id{4, nullptr};
    EXPECT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, -1, -1, -1), ERR_TIMER);
    EXPECT_EQ(evt_FirstInterval(), nullptr);
    IntervalNode *n = nullptr;
    EXPECT_EQ(evt_FindInterval(&id, &n), ERR_FINDINTERVAL);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    ASSERT_EQ(evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, 100000, -1, -1), 0);
    EXPECT_EQ(evt_FreeInterval(nullptr, &id), 0);
}

std::vector<int32_t> ids(IntervalNode *n)
{
    std::vector<int32_t> out;
    for (; n; n = n->next)
        out.push_back(n->id);
    return out;
}

TEST_F(TimerLoad, IntervalListsKeepCreationOrderWhereverANodeLeaves)
{
    auto add = [](int32_t i) {
        ObjectId id{i, nullptr};
        return evt_AddIntervalNode(nullptr, OBJTYPE_INTERVAL, &id, 100000, -1, -1);
    };
    auto drop = [](int32_t i) {
        ObjectId id{i, nullptr};
        return evt_FreeInterval(nullptr, &id);
    };
    using V = std::vector<int32_t>;
    ASSERT_EQ(add(1), 0);
    EXPECT_EQ(drop(1), 0);  // the only one
    EXPECT_EQ(ids(evt_FirstInterval()), V{});
    for (int32_t i : {1, 2, 3, 4})
        ASSERT_EQ(add(i), 0);
    EXPECT_EQ(drop(4), 0);  // the last: the tail moves back
    ASSERT_EQ(add(5), 0);
    EXPECT_EQ(drop(2), 0);  // a middle one
    EXPECT_EQ(drop(1), 0);  // the first
    ASSERT_EQ(add(6), 0);
    EXPECT_EQ(ids(evt_FirstInterval()), (V{3, 5, 6}));
    EXPECT_EQ(drop(2), ERR_FINDINTERVAL);
    IntervalNode *n = nullptr;
    ObjectId five{5, nullptr};
    EXPECT_EQ(evt_FindInterval(&five, &n), 0);
    EXPECT_EQ(n->id, 5);
    for (int32_t i : {3, 5, 6})
        EXPECT_EQ(drop(i), 0);
    EXPECT_EQ(evt_FirstInterval(), nullptr);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
}

}  // namespace
