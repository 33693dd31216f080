// POSIX timers on SIGRTMIN. The handler does one thing: it writes the timer's serial number to
// the wake-up pipe. The main thread (or the timer thread) then flags the timer as fired, and
// the dispatcher collects fired timers. Fired flags are levels, not counts.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/evt_hosts.h"
#include "core/evt_queue.h"
#include "core/evt_timer.h"
#include "vm/err_codes.h"

namespace {

std::atomic<Mutex *> g_timerMutex{nullptr};
PlatformTimer *g_head = nullptr;  // guarded by g_timerMutex
PlatformTimer *g_tail = nullptr;
uintptr_t g_nextSerial = 1;       // guarded by g_timerMutex
bool g_handlerInstalled = false;

// Set by the handler of the sleep timer, read by the main thread.
std::atomic<uint32_t> g_sleepDone{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal handlers need lock-free words");
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free words");

bool sameOwner(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

void unlinkNode(PlatformTimer *node, PlatformTimer *prev)
{
    if (prev)
        prev->next = node->next;
    else
        g_head = node->next;
    if (g_tail == node)
        g_tail = prev;
    node->next = nullptr;
}

PlatformTimer *findNode(uint32_t kind, const ObjectId &owner, PlatformTimer **prevOut)
{
    PlatformTimer *prev = nullptr;
    for (PlatformTimer *n = g_head; n; prev = n, n = n->next) {
        if (n->kind == kind && sameOwner(n->owner, owner)) {
            if (prevOut)
                *prevOut = prev;
            return n;
        }
    }
    return nullptr;
}

// A one-shot timer whose only wake message met a full pipe would otherwise never be seen:
// a disarmed one-shot timer has expired whether or not its message arrived.
bool oneShotExpired(const PlatformTimer *n)
{
    itimerspec cur;
    if (timer_gettime(n->timer, &cur) != 0)
        return false;
    return cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec == 0;
}

}  // namespace

void tmr_TimerSignalHandler(int, siginfo_t *info, void *)
{
    // Only timer expiries carry a value of ours; anything else sent on the signal is ignored.
    if (!info || info->si_code != SI_TIMER)
        return;
    void *value = info->si_value.sival_ptr;
    if (value) {
        os_PostWakeMessage(WAKE_TIMER, reinterpret_cast<uintptr_t>(value));
    } else {
        g_sleepDone.store(1);
        os_PostWakeMessage(WAKE_NOTHING, 0);
    }
}

int32_t tmr_InitPlatformTimers()
{
    if (!g_handlerInstalled) {
        struct sigaction sa {};
        sa.sa_sigaction = tmr_TimerSignalHandler;
        // No SA_RESTART: system calls return EINTR and every wait here retries.
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGRTMIN, &sa, nullptr) != 0)
            return ERR_SIGNAL;
        g_handlerInstalled = true;
    }
    if (!g_timerMutex.load()) {
        Mutex *m = os_CreateMutex();
        if (!m)
            return ERR_SEMAPHORE;
        g_timerMutex.store(m);
    }
    return 0;
}

void tmr_MakeTimerSpec(uint32_t periodic, int32_t ms, itimerspec *out)
{
    // A negative count gives a negative setting that timer_settime refuses: it is not a 0
    // that would leave the timer disarmed as if it had been set.
    out->it_value.tv_sec = ms / 1000;
    out->it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    out->it_interval.tv_sec = periodic ? out->it_value.tv_sec : 0;
    out->it_interval.tv_nsec = periodic ? out->it_value.tv_nsec : 0;
}

int32_t tmr_StartPosixTimer(uint32_t periodic, int32_t ms, void *value, timer_t *out)
{
    sigevent sev {};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    sev.sigev_value.sival_ptr = value;
    timer_t id;
    if (timer_create(CLOCK_REALTIME, &sev, &id) != 0)
        return 0;
    itimerspec setting;
    tmr_MakeTimerSpec(periodic, ms, &setting);
    if (timer_settime(id, 0, &setting, nullptr) != 0) {
        timer_delete(id);
        return 0;
    }
    *out = id;
    return 1;
}

int32_t tmr_ControlPlatformTimer(uint32_t op, const ObjectId *owner, int32_t ms)
{
    Mutex *m = g_timerMutex.load();
    if (!m || !owner)
        return 0;
    int32_t result = 0;
    os_LockMutex(m);
    switch (op) {
    case PTIMER_START_PERIODIC:
    case PTIMER_START_ONESHOT: {
        auto *n = static_cast<PlatformTimer *>(os_Alloc(sizeof(PlatformTimer), 1));
        if (!n) {
            result = ERR_MEM;
            break;
        }
        n->kind = op;
        n->owner = *owner;
        n->serial = g_nextSerial++;
        // The list lock is held, so an early expiry waits in tmr_SetTimerFired until the node
        // is in the list.
        if (!tmr_StartPosixTimer(op == PTIMER_START_PERIODIC, ms, reinterpret_cast<void *>(n->serial), &n->timer)) {
            os_Free(n);
            result = ERR_TIMER;
            break;
        }
        if (g_tail)
            g_tail->next = n;
        else
            g_head = n;
        g_tail = n;
        break;
    }
    case PTIMER_STOP_PERIODIC:
    case PTIMER_STOP_ONESHOT: {
        PlatformTimer *prev = nullptr;
        PlatformTimer *n = findNode(op - PTIMER_STOP_PERIODIC, *owner, &prev);
        if (n) {
            unlinkNode(n, prev);
            timer_delete(n->timer);
            os_Free(n);
        }
        break;
    }
    case PTIMER_CHANGE_PERIOD: {
        PlatformTimer *n = findNode(PTIMER_PERIODIC, *owner, nullptr);
        if (n) {
            timer_t fresh;
            if (!tmr_StartPosixTimer(1, ms, reinterpret_cast<void *>(n->serial), &fresh)) {
                result = ERR_TIMER;
                break;
            }
            timer_delete(n->timer);
            n->timer = fresh;
        }
        break;
    }
    default:
        break;
    }
    os_UnlockMutex(m);
    return result;
}

void tmr_SetTimerFired(uintptr_t serial)
{
    Mutex *m = g_timerMutex.load();
    if (!m || !serial)
        return;
    os_LockMutex(m);
    // A signal may arrive for a timer deleted meanwhile: no node, nothing to flag.
    for (PlatformTimer *n = g_head; n; n = n->next) {
        if (n->serial == serial) {
            n->fired = 1;
            break;
        }
    }
    os_UnlockMutex(m);
}

PlatformTimer *tmr_TakeFiredTimer(PlatformTimer *node, uint32_t *kind, ObjectId *owner)
{
    *kind = PTIMER_NOTFIRED;
    Mutex *m = g_timerMutex.load();
    if (!m)
        return nullptr;
    os_LockMutex(m);
    PlatformTimer *prev = nullptr;
    PlatformTimer *cur = g_head;
    if (node) {
        // Only the main thread unlinks nodes, so a node handed out earlier is still listed.
        while (cur && cur != node) {
            prev = cur;
            cur = cur->next;
        }
    }
    if (!cur) {
        os_UnlockMutex(m);
        return nullptr;
    }
    PlatformTimer *next = cur->next;
    if (cur->kind == PTIMER_PERIODIC) {
        if (cur->fired) {
            cur->fired = 0;
            *kind = PTIMER_PERIODIC;
            *owner = cur->owner;
        }
    } else if (cur->fired || oneShotExpired(cur)) {
        *kind = PTIMER_ONESHOT;
        *owner = cur->owner;
        unlinkNode(cur, prev);
        timer_delete(cur->timer);
        os_Free(cur);
    }
    os_UnlockMutex(m);
    return next;
}

uint32_t tmr_CountPlatformTimers()
{
    Mutex *m = g_timerMutex.load();
    if (!m)
        return 0;
    uint32_t count = 0;
    os_LockMutex(m);
    for (PlatformTimer *n = g_head; n; n = n->next)
        ++count;
    os_UnlockMutex(m);
    return count;
}

void tmr_FreePlatformTimers()
{
    Mutex *m = g_timerMutex.load();
    if (!m)
        return;
    os_LockMutex(m);
    PlatformTimer *n = g_head;
    g_head = g_tail = nullptr;
    while (n) {
        PlatformTimer *next = n->next;
        timer_delete(n->timer);
        os_Free(n);
        n = next;
    }
    os_UnlockMutex(m);
}

void tmr_ShutdownPlatformTimers()
{
    tmr_FreePlatformTimers();
    if (Mutex *m = g_timerMutex.exchange(nullptr))
        os_FreeMutex(m);
}

// ---------------------------------------------------------------------------------------------
// Sleeping while events run

int32_t tmr_SleepWithEvents(VMState *vm, int32_t ms)
{
    if (ms <= 0)
        return 0;
    g_sleepDone.store(0);
    timer_t timer;
    if (!tmr_StartPosixTimer(0, ms, nullptr, &timer))
        return 0;
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    int32_t code = 0;
    for (;;) {
        int32_t err = l->waitEvents ? l->waitEvents(vm, 1) : os_WaitForWakeup();
        if (err) {
            code = err;
            break;
        }
        if (g_sleepDone.load())
            break;
        uint32_t stop = 0;
        if (l->handleEvents && l->handleEvents(vm, 2, 0, &stop)) {
            code = stop ? static_cast<int32_t>(stop) : ERR_USERABORT;
            break;
        }
    }
    timer_delete(timer);
    return code;
}

// ---------------------------------------------------------------------------------------------
// The timer thread: with a display adapter the main thread waits in the adapter, so this
// thread takes the wake-up pipe over, flags fired timers and wakes the adapter's loop.

namespace {

struct TimerThreadState {
    WorkerThread *thread = nullptr;
    int32_t savedRead = -1, savedWrite = -1;   // the main thread's pipe
    int32_t ownRead = -1, ownWrite = -1;       // the thread's pipe
};
TimerThreadState g_tt;

void wakeAdapterLoop()
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (l->forceEventLoopIteration && l->adapterInstalled && l->adapterInstalled() && l->forceEventLoopIteration())
        return;
    // No adapter loop to force: wake whoever waits on the main pipe (never our own pipe).
    if (g_tt.savedWrite >= 0)
        os_WriteWakeMessage(g_tt.savedWrite, WAKE_NOTHING, 0);
}

void *timerThreadBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    int32_t rd = -1, wr = -1;
    if (!os_CreateWakePipe(&rd, &wr)) {
        os_SetThreadResult(t, 1, ERR_THREAD);
        return nullptr;
    }
    g_tt.ownRead = rd;
    g_tt.ownWrite = wr;
    os_ThreadStarted(t);
    bool stop = false;
    while (!stop) {
        pollfd pfd{rd, POLLIN, 0};
        int r = poll(&pfd, 1, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        WakeMessage buf[64];
        for (;;) {
            ssize_t n = read(rd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            size_t count = static_cast<size_t>(n) / sizeof(WakeMessage);
            bool wake = false;
            for (size_t i = 0; i < count; ++i) {
                if (buf[i].kind == WAKE_TIMER) {
                    tmr_SetTimerFired(buf[i].value);
                    wake = true;
                } else if (buf[i].kind == WAKE_ENDTIMERTHREAD) {
                    stop = true;
                } else {
                    wake = true;
                }
            }
            if (wake)
                wakeAdapterLoop();
            if (static_cast<size_t>(n) < sizeof buf)
                break;
        }
    }
    os_WaitThreadRelease(t);
    return nullptr;
}

}  // namespace

int32_t tmr_StartTimerThread()
{
    if (g_tt.thread)
        return 0;
    g_tt.savedRead = os_GetWakeReadFd();
    g_tt.savedWrite = os_GetWakeWriteFd();
    int32_t err = ERR_THREAD;
    g_tt.thread = os_StartThread("timer", timerThreadBody, nullptr, 0, 0, 100, 0, &err);
    if (!g_tt.thread) {
        os_RestoreWakePipe(g_tt.savedRead, g_tt.savedWrite);
        return ERR_THREAD;
    }
    return 0;
}

void tmr_StopTimerThread()
{
    if (!g_tt.thread)
        return;
    // Posters (and the signal handler) go back to the main pipe first; the thread's pipe stays
    // open (retired), so a handler still holding its write end writes nowhere harmful.
    os_RestoreWakePipe(g_tt.savedRead, g_tt.savedWrite);
    while (os_WriteWakeMessage(g_tt.ownWrite, WAKE_ENDTIMERTHREAD, 0) < 0 && errno == EAGAIN)
        usleep(1000);
    os_FreeThread(g_tt.thread);
    g_tt = TimerThreadState{};
}

uint32_t tmr_TimerThreadRunning()
{
    return g_tt.thread ? 1 : 0;
}
