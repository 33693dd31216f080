/*
 * Tests worker threads, mutexes and signals. os_StartThread holds its caller until the body has
 * either returned with a failure result or called os_ThreadStarted. A running body polls
 * os_ThreadStopRequested and calls os_WaitThreadRelease before it returns; its creator requests
 * the stop and then calls os_FreeThread, which joins it. Bodies pass what they saw to the tests
 * through atomics, which are reset before each use because several tests share them. The remaining
 * tests cover scheduling requests, recursive locking, and signals that remember a post until a
 * wait takes it.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "core/os/os.h"
#include "vm/err/err_codes.h"

namespace {

std::atomic<int> bodyReturned{0};
std::atomic<int> unitsDone{0};

void *failingBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    EXPECT_EQ(*static_cast<int *>(os_GetThreadUserData(t)), 7);
    usleep(20000);  // the creator must wait for the report, however late
    // The 1 marks the start as failed and the code is what the creator finds in its error
    // variable. The body then returns without calling os_ThreadStarted.
    os_SetThreadResult(t, 1, ERR_LOADVIDEO);
    bodyReturned = 1;
    return nullptr;
}

TEST(Thread, FailedStartReturnsTheBodysCodeAfterTheJoin)
{
    bodyReturned = 0;
    int data = 7;
    int32_t error = 0;
    WorkerThread *t = os_StartThread("failing", failingBody, &data, 0, 16384, 0, 0, &error);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(error, ERR_LOADVIDEO);
    EXPECT_EQ(bodyReturned.load(), 1);  // joined before os_StartThread returned
}

void *workingBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    // The result is set before os_ThreadStarted, since that call lets the creator go on.
    os_SetThreadResult(t, 0, 0);
    os_ThreadStarted(t);
    while (!os_ThreadStopRequested(t)) {
        ++unitsDone;
        usleep(500);
    }
    os_WaitThreadRelease(t);
    bodyReturned = 1;
    return nullptr;
}

TEST(Thread, RunningThreadStopsOnRequestAndIsJoined)
{
    bodyReturned = 0;
    unitsDone = 0;
    int32_t error = 0;
    WorkerThread *t = os_StartThread("worker", workingBody, nullptr, 0, 16384, 0, 0, &error);
    ASSERT_NE(t, nullptr);
    // Waiting for three rounds proves that the body is in its loop, and not merely started, when
    // the stop is requested.
    while (unitsDone.load() < 3)
        usleep(200);
    EXPECT_EQ(bodyReturned.load(), 0);
    os_RequestThreadStop(t);
    os_FreeThread(t);
    EXPECT_EQ(bodyReturned.load(), 1);
}

// Lives on the test's stack, so the thread must be joined before the test returns, and before the
// mutex and signal are freed.
struct SleeperData {
    Mutex *mutex;
    SignalObject *signal;
    std::atomic<int> wakeups{0};
};

void *sleepingBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    auto *d = static_cast<SleeperData *>(os_GetThreadUserData(t));
    // No result is set before this call, and the test expects the start to count as successful all
    // the same.
    os_ThreadStarted(t);
    // The stop flag is tested with the mutex held. The creator posts under the same mutex, so its
    // post cannot slip in between the test of the flag and the wait.
    os_LockMutex(d->mutex);
    while (!os_ThreadStopRequested(t)) {
        os_WaitSignal(d->signal, d->mutex, t);
        ++d->wakeups;
    }
    os_UnlockMutex(d->mutex);
    os_WaitThreadRelease(t);
    return nullptr;
}

TEST(Thread, BodySleepingOnASignalIsWokenByThePostAfterTheStopRequest)
{
    SleeperData d;
    d.mutex = os_CreateMutex();
    d.signal = os_CreateSignal();
    ASSERT_NE(d.mutex, nullptr);
    ASSERT_NE(d.signal, nullptr);
    WorkerThread *t = os_StartThread("sleeper", sleepingBody, &d, 0, 0, 0, 0, nullptr);
    ASSERT_NE(t, nullptr);
    os_RequestThreadStop(t);
    os_LockMutex(d.mutex);
    os_PostSignal(d.signal);
    os_UnlockMutex(d.mutex);
    os_FreeThread(t);
    // The count is 0 if the body saw the stop request before its first wait, and 1 if the post
    // ended a wait.
    EXPECT_LE(d.wakeups.load(), 1);
    os_FreeSignal(d.signal);
    os_FreeMutex(d.mutex);
}

TEST(Thread, PriorityRequestAsksForRoundRobinCappedAtTheMaximum)
{
    pthread_attr_t attr;
    EXPECT_EQ(os_PrepareThreadAttr(&attr, 0), 0);  // no attribute object for priority 0

    int maxRR = sched_get_priority_max(SCHED_RR);
    ASSERT_GT(maxRR, 0);
    // On Linux the round-robin maximum is 99, so 200 is cut to 99 while 5 passes unchanged.
    for (int request : {200, 5}) {
        ASSERT_EQ(os_PrepareThreadAttr(&attr, request), 1);
        int policy = -1, inherit = -1;
        sched_param param{};
        pthread_attr_getschedpolicy(&attr, &policy);
        pthread_attr_getschedparam(&attr, &param);
        pthread_attr_getinheritsched(&attr, &inherit);
        EXPECT_EQ(policy, SCHED_RR);
        EXPECT_EQ(param.sched_priority, request < maxRR ? request : maxRR);
        // Without the explicit setting, pthread_create ignores the policy and priority in the
        // attributes and copies the creator's.
        EXPECT_EQ(inherit, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_destroy(&attr);
    }
}

std::atomic<int> seenPolicy{-1};
std::atomic<int> seenPriority{-1};

// Asks from inside the new thread, so the values are those really in force and not those
// requested.
void *reportSchedule(void *)
{
    int policy;
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    seenPolicy = policy;
    seenPriority = param.sched_priority;
    return nullptr;
}

void checkPriorityThread()
{
    seenPolicy = -1;
    pthread_t th = os_CreateThread(reportSchedule, nullptr, 200);
    ASSERT_NE(th, static_cast<pthread_t>(0));
    pthread_join(th, nullptr);
    int maxRR = sched_get_priority_max(SCHED_RR);
    // Granted: round robin at the cap. Refused: the thread still ran, with default scheduling.
    if (seenPolicy.load() == SCHED_RR)
        EXPECT_EQ(seenPriority.load(), maxRR);
    else
        EXPECT_EQ(seenPolicy.load(), SCHED_OTHER);
}

TEST(Thread, PriorityThreadRunsWhetherOrNotRealTimeIsPermitted)
{
    checkPriorityThread();
}

TEST(Thread, RefusedRealTimeFallsBackToDefaultScheduling)
{
    // A child without real-time rights: no CAP_SYS_NICE and an RLIMIT_RTPRIO of 0.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        // Root may use real-time scheduling whatever the limit says, so a run as root must also
        // change user. The exit codes tell the failures apart: 3 for no change of user, 1 for no
        // thread, 2 for other scheduling.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        seenPolicy = -1;
        pthread_t th = os_CreateThread(reportSchedule, nullptr, 50);
        if (!th)
            _exit(1);
        pthread_join(th, nullptr);
        // _exit skips the exit handlers and the buffered output that the child copied from the
        // test process.
        _exit(seenPolicy.load() == SCHED_OTHER ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Mutex, IsRecursiveAndTryLockReportsContention)
{
    Mutex *m = os_CreateMutex();
    ASSERT_NE(m, nullptr);
    os_LockMutex(m);
    os_LockMutex(m);  // the same thread again
    EXPECT_EQ(os_TryLockMutex(m), 1);
    std::atomic<int> otherGot{-1};
    pthread_t th;
    struct Arg {
        Mutex *m;
        std::atomic<int> *got;
    } arg{m, &otherGot};
    // The attempt has to come from a second thread, because the owner would simply lock once more.
    pthread_create(
        &th, nullptr,
        [](void *p) -> void * {
            auto *a = static_cast<Arg *>(p);
            *a->got = os_TryLockMutex(a->m);
            if (*a->got)
                os_UnlockMutex(a->m);
            return nullptr;
        },
        &arg);
    pthread_join(th, nullptr);
    EXPECT_EQ(otherGot.load(), 0);
    // Three unlocks match the two locks and the successful try; with one fewer, the second thread
    // below would still be refused.
    os_UnlockMutex(m);
    os_UnlockMutex(m);
    os_UnlockMutex(m);

    pthread_create(
        &th, nullptr,
        [](void *p) -> void * {
            auto *a = static_cast<Arg *>(p);
            *a->got = os_TryLockMutex(a->m);
            if (*a->got)
                os_UnlockMutex(a->m);
            return nullptr;
        },
        &arg);
    pthread_join(th, nullptr);
    EXPECT_EQ(otherGot.load(), 1);  // every lock had its unlock
    os_FreeMutex(m);
}

TEST(Signal, PostBeforeWaitIsNotLostAndTimedWaitTimesOut)
{
    Mutex *m = os_CreateMutex();
    SignalObject *s = os_CreateSignal();
    os_LockMutex(m);
    // Nobody is waiting yet, so the post is kept in signalled. The wait below takes it, returns at
    // once and leaves the field at 0.
    os_PostSignal(s);
    EXPECT_EQ(os_WaitSignal(s, m, nullptr), 0);
    EXPECT_EQ(s->signalled, 0u);

    TimeVal before, after;
    os_GetMonotonicClock(&before);
    // A timed wait answers 1 when the time ran out and 0 when a post ended it. The limit is in
    // milliseconds, so 30 must take at least 30000 microseconds.
    EXPECT_EQ(os_WaitSignalTimeout(s, m, nullptr, 30), 1);
    os_GetMonotonicClock(&after);
    os_TimeValSub(&after, &before);
    EXPECT_GE(after.sec * 1000000ull + after.usec, 30000ull);

    os_PostSignal(s);
    // With a limit of 0 the wait only looks: the first call takes the pending post, the second
    // finds none.
    EXPECT_EQ(os_WaitSignalTimeout(s, m, nullptr, 0), 0);
    EXPECT_EQ(os_WaitSignalTimeout(s, m, nullptr, 0), 1);
    os_UnlockMutex(m);
    os_FreeSignal(s);
    os_FreeMutex(m);
}

struct Poster {
    Mutex *m;
    SignalObject *s;
};

TEST(Signal, TimedWaitWakesOnAPostFromAnotherThread)
{
    Poster p{os_CreateMutex(), os_CreateSignal()};
    pthread_t th;
    // Locked before the thread exists, so the poster cannot post until the wait has given up the
    // mutex. The wait is therefore woken by the post and does not find one already pending.
    os_LockMutex(p.m);
    pthread_create(
        &th, nullptr,
        [](void *arg) -> void * {
            auto *q = static_cast<Poster *>(arg);
            usleep(10000);
            os_LockMutex(q->m);
            os_PostSignal(q->s);
            os_UnlockMutex(q->m);
            return nullptr;
        },
        &p);
    EXPECT_EQ(os_WaitSignalTimeout(p.s, p.m, nullptr, 10000), 0);
    os_UnlockMutex(p.m);
    pthread_join(th, nullptr);
    os_FreeSignal(p.s);
    os_FreeMutex(p.m);
}

#ifndef NDEBUG
TEST(SignalDeathTest, WaitingWithTheMutexHeldTwiceIsCaught)
{
    // This style runs the test binary afresh for the dying statement, which avoids forking in a
    // process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Mutex *m = os_CreateMutex();
            SignalObject *s = os_CreateSignal();
            os_LockMutex(m);
            os_LockMutex(m);
            os_WaitSignal(s, m, nullptr);
        },
        "held exactly once");
}
#endif

}  // namespace
