#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/os/os.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using Timers = EventEngine;

// Waits on the pipe, drains it and takes fired timers until one of owner reports kind; the
// number of reports of that kind is returned once at least min arrived.
int waitForFired(const ObjectId &owner, uint32_t kind, int min)
{
    int seen = 0;
    while (seen < min) {
        os_WaitForWakeup();
        os_DrainWakePipe(nullptr);
        PlatformTimer *n = nullptr;
        do {
            uint32_t k;
            ObjectId o{};
            n = tmr_TakeFiredTimer(n, &k, &o);
            if (k == kind && o.id == owner.id && o.handle == owner.handle)
                ++seen;
        } while (n);
    }
    return seen;
}

TEST_F(Timers, MillisecondsBecomeSecondsAndNanoseconds)
{
    struct Case {
        uint32_t periodic;
        int32_t ms;
        long sec, nsec, isec, insec;
    };
    const Case cases[] = {{1, 1500, 1, 500000000, 1, 500000000}, {0, 1500, 1, 500000000, 0, 0},
                          {1, 1, 0, 1000000, 0, 1000000},        {1, 0, 0, 0, 0, 0},
                          {0, 60000, 60, 0, 0, 0}};
    for (const Case &c : cases) {
        itimerspec s;
        tmr_MakeTimerSpec(c.periodic, c.ms, &s);
        EXPECT_EQ(s.it_value.tv_sec, c.sec);
        EXPECT_EQ(s.it_value.tv_nsec, c.nsec);
        EXPECT_EQ(s.it_interval.tv_sec, c.isec);
        EXPECT_EQ(s.it_interval.tv_nsec, c.insec);
    }
}

TEST_F(Timers, ThePosixTimerIsArmedWithThatPeriod)
{
    timer_t t;
    ASSERT_EQ(tmr_StartPosixTimer(1, 1500, reinterpret_cast<void *>(uintptr_t{5}), &t), 1);
    itimerspec cur;
    ASSERT_EQ(timer_gettime(t, &cur), 0);
    EXPECT_EQ(cur.it_interval.tv_sec, 1);
    EXPECT_EQ(cur.it_interval.tv_nsec, 500000000);
    EXPECT_EQ(cur.it_value.tv_sec, 1);  // counting down from 1.5 s
    timer_delete(t);
}

TEST_F(Timers, PeriodicTimersFireThroughThePipeUntilStopped)
{
    alarm(30);
    int node;
    ObjectId owner{0, &node};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &owner, 5), 0);
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
    EXPECT_EQ(waitForFired(owner, PTIMER_PERIODIC, 3), 3);
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);  // periodic nodes stay
    EXPECT_EQ(tmr_ControlPlatformTimer(PTIMER_CHANGE_PERIOD, &owner, 2), 0);
    EXPECT_EQ(waitForFired(owner, PTIMER_PERIODIC, 2), 2);
    EXPECT_EQ(tmr_ControlPlatformTimer(PTIMER_STOP_ONESHOT, &owner, 0), 0);  // wrong kind: nothing
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
    EXPECT_EQ(tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &owner, 0), 0);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    EXPECT_EQ(tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &owner, 0), 0);  // not found: 0
    EXPECT_EQ(tmr_ControlPlatformTimer(7, &owner, 0), 0);
    alarm(0);
}

TEST_F(Timers, AOneShotTimerReportsOnceAndIsGone)
{
    alarm(30);
    ObjectId owner{42, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_ONESHOT, &owner, 3), 0);
    EXPECT_EQ(waitForFired(owner, PTIMER_ONESHOT, 1), 1);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
    alarm(0);
}

TEST_F(Timers, AnUnfiredTimerReportsNineAndTheWalkVisitsEveryNode)
{
    ObjectId a{1, nullptr}, b{2, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &a, 100000), 0);
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_ONESHOT, &b, 100000), 0);
    uint32_t kind;
    ObjectId o;
    PlatformTimer *n = tmr_TakeFiredTimer(nullptr, &kind, &o);
    EXPECT_EQ(kind, PTIMER_NOTFIRED);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(tmr_TakeFiredTimer(n, &kind, &o), nullptr);
    EXPECT_EQ(kind, PTIMER_NOTFIRED);
    EXPECT_EQ(tmr_CountPlatformTimers(), 2u);
}

TEST_F(Timers, ASignalForADeletedTimerIsIgnored)
{
    alarm(30);
    ObjectId a{1, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_ONESHOT, &a, 1), 0);
    // Let the signal put its message in the pipe, then delete the timer before draining.
    ASSERT_TRUE(pipeReadable(5000));
    WakeMessage stale;
    ASSERT_EQ(read(os_GetWakeReadFd(), &stale, sizeof stale), static_cast<ssize_t>(sizeof stale));
    EXPECT_EQ(stale.kind, WAKE_TIMER);
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_STOP_ONESHOT, &a, 0), 0);
    // A new timer, possibly at the same address, is not taken for the old one.
    ObjectId b{1, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &b, 100000), 0);
    tmr_SetTimerFired(stale.value);
    uint32_t kind;
    ObjectId o;
    tmr_TakeFiredTimer(nullptr, &kind, &o);
    EXPECT_EQ(kind, PTIMER_NOTFIRED);
    alarm(0);
}

TEST_F(Timers, AOneShotWhoseMessageMetAFullPipeIsRecovered)
{
    while (os_PostWakeMessage(WAKE_NOTHING, 0) > 0) {
    }
    ObjectId owner{9, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_ONESHOT, &owner, 1), 0);
    usleep(20000);
    os_DrainWakePipe(nullptr);  // only wake-ups: the timer's own message was lost
    uint32_t kind;
    ObjectId o;
    tmr_TakeFiredTimer(nullptr, &kind, &o);
    EXPECT_EQ(kind, PTIMER_ONESHOT);
    EXPECT_EQ(o.id, 9);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
}

TEST_F(Timers, TheHandlerOnlyWritesTheMessageAndKeepsErrno)
{
    siginfo_t info{};
    info.si_code = SI_TIMER;
    info.si_value.sival_ptr = reinterpret_cast<void *>(uintptr_t{77});
    errno = 1234;
    tmr_TimerSignalHandler(SIGRTMIN, &info, nullptr);
    EXPECT_EQ(errno, 1234);
    WakeMessage msg;
    ASSERT_EQ(read(os_GetWakeReadFd(), &msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
    EXPECT_EQ(msg.kind, WAKE_TIMER);
    EXPECT_EQ(msg.value, 77u);
    // A signal that no timer sent is not a timer expiry.
    info.si_code = SI_USER;
    tmr_TimerSignalHandler(SIGRTMIN, &info, nullptr);
    EXPECT_FALSE(pipeReadable());
}

TEST_F(Timers, SleepingKeepsHandlingEventsAndStopsOnAQuit)
{
    alarm(30);
    EXPECT_EQ(tmr_SleepWithEvents(nullptr, 0), 0);
    TimeVal before, after;
    os_GetTimeVal(&before);
    EXPECT_EQ(tmr_SleepWithEvents(nullptr, 30), 0);
    os_GetTimeVal(&after);
    os_TimeValSub(&after, &before);
    EXPECT_GE(after.sec * 1000000u + after.usec, 30000u);
    // Interrupted system calls along the way (the timer signal) are retried, not fatal.
    int node;
    ObjectId owner{0, &node};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &owner, 1), 0);
    EXPECT_EQ(tmr_SleepWithEvents(nullptr, 20), 0);
    tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &owner, 0);
    evt_SetEndRequested(1);
    os_WakeMainLoop();
    EXPECT_EQ(tmr_SleepWithEvents(nullptr, 100000), ERR_USERABORT);
    alarm(0);
}

// A sleep whose timer cannot be made (no queued signals allowed, as under a spent
// RLIMIT_SIGPENDING) says so instead of returning at once as if it had slept. The limit is
// lowered in a child, so the rest of the suite keeps its timers.
TEST_F(Timers, ASleepWithoutItsTimerFails)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_SIGPENDING, &none) != 0)
            _exit(2);
        _exit(tmr_SleepWithEvents(nullptr, 50) == ERR_TIMER ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Timers, TheTimerThreadTakesThePipeOverAndGivesItBack)
{
    alarm(30);
    int mainRead = os_GetWakeReadFd();
    ASSERT_EQ(tmr_StartTimerThread(), 0);
    EXPECT_EQ(tmr_TimerThreadRunning(), 1u);
    EXPECT_NE(os_GetWakeReadFd(), mainRead);
    // Without an adapter loop, the thread flags the timer and wakes the main pipe.
    ObjectId owner{5, nullptr};
    ASSERT_EQ(tmr_ControlPlatformTimer(PTIMER_START_PERIODIC, &owner, 2), 0);
    int seen = 0;
    while (seen < 2) {
        pollfd p{mainRead, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        WakeMessage buf[16];
        while (read(mainRead, buf, sizeof buf) > 0) {
        }
        uint32_t kind;
        ObjectId o;
        tmr_TakeFiredTimer(nullptr, &kind, &o);
        seen += kind == PTIMER_PERIODIC;
    }
    // With an adapter, its loop is forced instead.
    FakeDisplays::adapter = 1;
    while (FakeDisplays::forced < 2) {
        usleep(1000);
    }
    tmr_StopTimerThread();  // joins
    EXPECT_EQ(tmr_TimerThreadRunning(), 0u);
    EXPECT_EQ(os_GetWakeReadFd(), mainRead);
    tmr_ControlPlatformTimer(PTIMER_STOP_PERIODIC, &owner, 0);
    alarm(0);
}

}  // namespace
