// Timers under load: many of them on one kernel timer, deadlines that count when a signal is
// held back, and lists that stay in creation order however they are cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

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
    // The whole 30 ms: the timer signal interrupts a plain usleep, and sleep_for sleeps on.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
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

TEST_F(TimerLoad, AStormOfMillisecondIntervalsSetsTheKernelTimerAtMostOnceAMillisecond)
{
    alarm(30);
    constexpr int kCount = 2000;
    for (int i = 1; i <= kCount; i++) {
        ObjectId id{i, nullptr};
        ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &id, 1), 0);
    }
    // The main thread serves every wake-up as it comes, as a pump that never rests would: a
    // kernel timer armed for each interval's own deadline would be set again at every drain.
    const uint64_t arms = tmr_KernelTimerArms();
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::milli> elapsed{};
    int drains = 0;
    do {
        os_WaitForWakeup();
        os_DrainWakePipe(nullptr);
        ++drains;
        elapsed = std::chrono::steady_clock::now() - start;
    } while (elapsed.count() < 50);
    EXPECT_LE(double(tmr_KernelTimerArms() - arms), elapsed.count() + 2) << drains << " drains";
    // Every interval was served all the same: each reports once, in the order they were made.
    std::vector<int32_t> reported;
    PlatformTimer *node = nullptr;
    do {
        uint32_t kind;
        ObjectId o{};
        node = tmr_TakeFiredTimer(node, &kind, &o);
        if (kind == PTIMER_PERIODIC)
            reported.push_back(o.id);
    } while (node);
    ASSERT_EQ(reported.size(), size_t(kCount));
    for (int i = 0; i < kCount; i++)
        ASSERT_EQ(reported[size_t(i)], i + 1);
    for (int i = 1; i <= kCount; i++) {
        ObjectId id{i, nullptr};
        tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &id, 0);
    }
    alarm(0);
}

int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t WholeMsAtOrAfter(int64_t ns)
{
    return (ns + 999999) / 1000000 * 1000000;
}

TEST_F(TimerLoad, ATimerIsDueAtTheFirstWholeMillisecondOfItsDeadlineWithAllOthersOfThatMillisecond)
{
    // Held-back signals: only the clock makes timers due here, read by each walk.
    tmr_HoldSignalsForTests(1);
    constexpr int kCount = 60;
    // Where each timer's millisecond can lie: its deadline is the time of the call plus its
    // delay, and the call happened between two readings of the clock.
    std::vector<int64_t> earliest(kCount + 1), latest(kCount + 1);
    // Beside them, intervals that come due again and again and some that never do: the heap
    // that orders them all is rebuilt or walked down as many or few are due.
    for (int i = 1; i <= 300; i++) {
        ObjectId id{1000 + i, nullptr};
        ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &id, i % 3 ? 1 + i % 4 : 100000), 0);
    }
    for (int i = 1; i <= kCount; i++) {
        ObjectId id{i, nullptr};
        const int32_t ms = 3 + i % 3;
        const int64_t before = MonotonicNs();
        ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_ONESHOT, &id, ms), 0);
        const int64_t after = MonotonicNs();
        earliest[size_t(i)] = WholeMsAtOrAfter(before + ms * 1000000LL);
        latest[size_t(i)] = WholeMsAtOrAfter(after + ms * 1000000LL);
    }
    std::vector<bool> reported(kCount + 1, false);
    int count = 0, walks = 0;
    while (count < kCount && walks < 100000) {
        const int64_t w0 = MonotonicNs();
        std::vector<int32_t> now;
        PlatformTimer *node = nullptr;
        do {
            uint32_t kind;
            ObjectId o{};
            node = tmr_TakeFiredTimer(node, &kind, &o);
            if (kind == PTIMER_ONESHOT)
                now.push_back(o.id);
        } while (node);
        const int64_t w1 = MonotonicNs();
        ++walks;
        for (size_t k = 0; k < now.size(); k++) {
            const int32_t id = now[k];
            // Not before its millisecond, and in the order the timers were made.
            EXPECT_LE(earliest[size_t(id)], w1) << id;
            if (k) {
                EXPECT_LT(now[k - 1], id);
            }
            reported[size_t(id)] = true;
            ++count;
        }
        // Every timer whose millisecond had surely come was in this walk.
        for (int i = 1; i <= kCount; i++) {
            if (!reported[size_t(i)]) {
                EXPECT_GT(latest[size_t(i)], w0) << i;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(150));
    }
    tmr_HoldSignalsForTests(0);
    EXPECT_EQ(count, kCount);
    for (int i = 1; i <= 300; i++) {
        ObjectId id{1000 + i, nullptr};
        tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &id, 0);
    }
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
