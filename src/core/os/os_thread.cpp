// Recursive mutexes, signal objects and worker threads with a start handshake.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <new>

#include "core/os/os.h"
#include "vm/err/err_codes.h"

// ---------------------------------------------------------------------------------------------
// Mutexes

void os_InitRecursiveMutex(Mutex *mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // The pthread type does not tell how often it is held, so depth counts it for the check before
    // a signal wait.
    mutex->depth = 0;
}

void os_DestroyMutex(Mutex *mutex)
{
    pthread_mutex_destroy(&mutex->mutex);
}

Mutex *os_CreateMutex()
{
    void *mem = os_Alloc(sizeof(Mutex), 1);
    if (!mem)
        return nullptr;
    // Built in place in os_Alloc memory, so it must go back through os_FreeMutex, not delete.
    Mutex *mutex = new (mem) Mutex;
    os_InitRecursiveMutex(mutex);
    return mutex;
}

void os_LockMutex(Mutex *mutex)
{
    pthread_mutex_lock(&mutex->mutex);
    // Changed only while the mutex is held, here after locking and in os_UnlockMutex before
    // releasing, so depth needs no atomic type.
    ++mutex->depth;
}

void os_UnlockMutex(Mutex *mutex)
{
    --mutex->depth;
    pthread_mutex_unlock(&mutex->mutex);
}

int32_t os_TryLockMutex(Mutex *mutex)
{
    // Fails only while another thread holds the mutex; the owner gets in again and depth goes from
    // 1 to 2.
    if (pthread_mutex_trylock(&mutex->mutex) != 0)
        return 0;
    ++mutex->depth;
    return 1;
}

void os_FreeMutex(Mutex *mutex)
{
    if (!mutex)
        return;
    os_DestroyMutex(mutex);
    os_Free(mutex);
}

// ---------------------------------------------------------------------------------------------
// Signal objects

SignalObject *os_CreateSignal()
{
    void *mem = os_Alloc(sizeof(SignalObject), 1);
    if (!mem)
        return nullptr;
    SignalObject *signal = new (mem) SignalObject;
    signal->signalled = 0;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits must not jump when the wall clock is set.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&signal->cond, &attr);
    pthread_condattr_destroy(&attr);
    return signal;
}

// A condition wait releases one level of a recursive mutex only: a caller that holds it twice
// would sleep with the lock still held and the poster could never get in.
static void checkWaitDepth(const Mutex *mutex)
{
    assert(mutex->depth == 1 && "os_WaitSignal needs the paired mutex held exactly once");
    (void)mutex;
}

int32_t os_WaitSignal(SignalObject *signal, Mutex *mutex, WorkerThread *)
{
    checkWaitDepth(mutex);
    while (!signal->signalled) {
        // While this thread sleeps, others lock and unlock the mutex and count from 0. The wait
        // returns with it held again, so depth goes back to 1. The loop tests the flag again
        // because a condition wait may wake without a post.
        mutex->depth = 0;
        pthread_cond_wait(&signal->cond, &mutex->mutex);
        mutex->depth = 1;
    }
    // Taking the signal clears it. A post made before the wait is kept in the flag and ends the
    // wait at once, but two posts before one wait count as one.
    signal->signalled = 0;
    return 0;
}

int32_t os_WaitSignalTimeout(SignalObject *signal, Mutex *mutex, WorkerThread *, int32_t ms)
{
    checkWaitDepth(mutex);
    // With ms zero or negative this only polls: a pending signal is taken, otherwise the result is
    // 1 at once.
    if (!signal->signalled && ms > 0) {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        // The nanoseconds must stay below one second or the timed wait rejects the deadline. For
        // example, 1500 ms from 10.7 s gives 11 s and 1200000000 ns, carried to 12 s and 200000000
        // ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        while (!signal->signalled) {
            mutex->depth = 0;
            int rc = pthread_cond_timedwait(&signal->cond, &mutex->mutex, &deadline);
            mutex->depth = 1;
            if (rc == ETIMEDOUT)
                break;
        }
    }
    // The flag decides, not the timeout code, so a post that arrives just at the deadline still
    // counts.
    if (!signal->signalled)
        return 1;
    signal->signalled = 0;
    return 0;
}

void os_PostSignal(SignalObject *signal)
{
    // Call this with the paired mutex held; otherwise the post can fall between a waiter's test of
    // the flag and its sleep, and the wake-up is lost. One waiter is woken, since one wait uses up
    // the signal.
    signal->signalled = 1;
    pthread_cond_signal(&signal->cond);
}

void os_FreeSignal(SignalObject *signal)
{
    if (!signal)
        return;
    pthread_cond_destroy(&signal->cond);
    os_Free(signal);
}

// ---------------------------------------------------------------------------------------------
// Threads

int32_t os_PrepareThreadAttr(pthread_attr_t *attr, int32_t priority)
{
    // A result of 0 means attr is not initialised and must not be used or destroyed; after 1 the
    // caller has to destroy it.
    if (priority == 0)
        return 0;
    int maxPriority = sched_get_priority_max(SCHED_RR);
    if (maxPriority < 0)
        return 0;
    if (pthread_attr_init(attr) != 0)
        return 0;
    sched_param param;
    bool ok = pthread_attr_setschedpolicy(attr, SCHED_RR) == 0 && pthread_attr_getschedparam(attr, &param) == 0;
    if (ok) {
        param.sched_priority = priority < maxPriority ? priority : maxPriority;
        // Without explicit scheduling the new thread would silently inherit the creator's.
        ok = pthread_attr_setschedparam(attr, &param) == 0 &&
             pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) == 0;
    }
    if (!ok) {
        pthread_attr_destroy(attr);
        return 0;
    }
    return 1;
}

pthread_t os_CreateThread(OsThreadBody body, void *arg, int32_t priority)
{
    pthread_t thread;
    pthread_attr_t attr;
    if (os_PrepareThreadAttr(&attr, priority)) {
        int rc = pthread_create(&thread, &attr, body, arg);
        pthread_attr_destroy(&attr);
        if (rc == 0)
            return thread;
        // Real-time scheduling refused (no permission): the player goes on without it.
    }
    // Second try with default attributes, also the direct way for priority 0. A result of 0 stands
    // for no thread.
    if (pthread_create(&thread, nullptr, body, arg) != 0)
        return 0;
    return thread;
}

// Call only when no thread can still use the record: creation failed, or the thread was joined.
static void destroyWorker(WorkerThread *t)
{
    pthread_cond_destroy(&t->startCond);
    os_DestroyMutex(&t->lock);
    t->~WorkerThread();
    os_Free(t);
}

// Blocks until the new thread reports through os_ThreadStarted or a failing os_SetThreadResult. A
// body that returns without either leaves the caller waiting forever.
WorkerThread *os_StartThread(const char *, OsThreadBody body, void *userData, uint32_t, uint32_t,
                             int32_t priority, uint32_t, int32_t *errorOut)
{
    // Set up front for the early returns and not cleared on success, so callers must judge by the
    // returned pointer.
    if (errorOut)
        *errorOut = ERR_THREAD;
    void *mem = os_Alloc(sizeof(WorkerThread), 1);
    if (!mem)
        return nullptr;
    WorkerThread *t = new (mem) WorkerThread{};
    t->userData = userData;
    t->errorCode = ERR_THREAD;
    os_InitRecursiveMutex(&t->lock);
    pthread_cond_init(&t->startCond, nullptr);

    // The body may run before this call returns, so the lock, the condition and userData are set
    // up first.
    pthread_t thread = os_CreateThread(body, t, priority);
    if (!thread) {
        destroyWorker(t);
        return nullptr;
    }
    t->thread = thread;

    os_LockMutex(&t->lock);
    // If the thread reported before this point, started is already set and no wait takes place.
    while (!t->started) {
        t->lock.depth = 0;
        pthread_cond_wait(&t->startCond, &t->lock.mutex);
        t->lock.depth = 1;
    }
    uint32_t failed = t->startFailed;
    int32_t code = t->errorCode;
    os_UnlockMutex(&t->lock);

    if (!failed)
        return t;
    if (errorOut)
        *errorOut = code;
    // The thread may still be leaving os_SetThreadResult, so it is joined before its lock is
    // destroyed. exitAllowed is not set on this path: a body that failed to start must return
    // without calling os_WaitThreadRelease, or this join never ends.
    pthread_join(thread, nullptr);
    destroyWorker(t);
    return nullptr;
}

WorkerThread *os_ThreadFromStartArg(void *arg)
{
    return static_cast<WorkerThread *>(arg);
}

void os_ThreadEnter(WorkerThread *)
{
    // No per-thread set-up is needed on this platform.
}

void *os_GetThreadUserData(WorkerThread *t)
{
    return t->userData;
}

void os_ThreadStarted(WorkerThread *t)
{
    os_LockMutex(&t->lock);
    t->started = 1;
    pthread_cond_broadcast(&t->startCond);
    os_UnlockMutex(&t->lock);
}

// A failure also sets started, which wakes os_StartThread to collect the code. Success only clears
// the failure flag and wakes nobody; os_ThreadStarted has to do that.
void os_SetThreadResult(WorkerThread *t, uint32_t failed, int32_t code)
{
    os_LockMutex(&t->lock);
    if (failed) {
        t->errorCode = code;
        t->startFailed = 1;
        t->started = 1;
        pthread_cond_broadcast(&t->startCond);
    } else {
        t->startFailed = 0;
    }
    os_UnlockMutex(&t->lock);
}

uint32_t os_ThreadStopRequested(WorkerThread *t)
{
    return t->stopRequested.load(std::memory_order_acquire);
}

void os_WaitThreadRelease(WorkerThread *t)
{
    // Polls every millisecond until os_FreeThread gives the release.
    while (!t->exitAllowed.load(std::memory_order_acquire))
        usleep(1000);
}

void os_RequestThreadStop(WorkerThread *t)
{
    t->stopRequested.store(1, std::memory_order_release);
}

void os_FreeThread(WorkerThread *t)
{
    if (!t)
        return;
    // Release comes before the join, or a body in os_WaitThreadRelease would never finish. No stop
    // is requested here, so a body that loops until told to stop needs os_RequestThreadStop first.
    t->exitAllowed.store(1, std::memory_order_release);
    pthread_join(t->thread, nullptr);
    destroyWorker(t);
}
