// Timers behind script intervals and timeouts. Every PlatformTimer keeps its own deadline; one
// kernel timer on SIGRTMIN is armed for the earliest of them all, on whole milliseconds. Its signal handler does one
// thing: it writes a wake-up message. The thread that drains the pipe (the main thread, or the
// timer thread with a display adapter) then flags every timer whose deadline has come, moves
// periodic ones on to their next deadline and arms the kernel timer again. Fired flags are
// levels, not counts, so however many timers and periods are due, one signal serves them all.
// The clock is the truth, not the signal: waits time out at the earliest deadline, and every
// walk over the timers first flags what is due, so a signal that comes late (or never) delays
// nothing and loses nothing.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "core/events/evt_hosts.h"
#include "core/events/evt_idmap.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_timer.h"
#include "vm/err/err_codes.h"

namespace {

std::atomic<Mutex *> g_timerMutex{nullptr};
// Everything below up to the sleep flag is guarded by g_timerMutex.
PlatformTimer *g_head = nullptr;  // creation order, linked both ways
PlatformTimer *g_tail = nullptr;
uint32_t g_count = 0;
uint32_t g_firedCount = 0;        // nodes whose fired flag is set
uintptr_t g_nextSerial = 1;
EvtIdMap g_byOwner[2];            // per kind: the node of an owner
bool g_handlerInstalled = false;

// The deadline heap: every node that has a deadline, the earliest first.
PlatformTimer **g_heap = nullptr;
uint32_t g_heapCount = 0;
uint32_t g_heapCapacity = 0;

// The one kernel timer; its signal carries the address of g_kernelMark.
timer_t g_kernelTimer{};
bool g_kernelTimerMade = false;
int64_t g_armedFor = INT64_MAX;
char g_kernelMark;
std::atomic<uint64_t> g_kernelArms{0};

// When the earliest timer is due, for waits that must not outlast it (read without the lock).
std::atomic<int64_t> g_nextDue{INT64_MAX};
// The end of a running tmr_SleepWithEvents, likewise.
std::atomic<int64_t> g_sleepDeadline{INT64_MAX};

// Set by the handler of the sleep timer, read by the main thread.
std::atomic<uint32_t> g_sleepDone{0};
// For tests: the handler writes nothing, as when a signal is held back until after the wait.
std::atomic<uint32_t> g_signalsHeld{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal handlers need lock-free words");
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free words");

constexpr int64_t kNsPerMs = 1000000;

int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool sameOwner(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

uint64_t ownerKey(const ObjectId &owner)
{
    return evt_IdKey(owner.id, owner.handle);
}

// ---- the heap (lock held) ----

bool earlier(const PlatformTimer *a, const PlatformTimer *b)
{
    return a->deadline < b->deadline || (a->deadline == b->deadline && a->serial < b->serial);
}

void heapPlace(uint32_t i, PlatformTimer *n)
{
    g_heap[i] = n;
    n->heapIndex = int32_t(i);
}

void siftUp(uint32_t i)
{
    PlatformTimer *n = g_heap[i];
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!earlier(n, g_heap[parent]))
            break;
        heapPlace(i, g_heap[parent]);
        i = parent;
    }
    heapPlace(i, n);
}

void siftDown(uint32_t i)
{
    PlatformTimer *n = g_heap[i];
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= g_heapCount)
            break;
        if (child + 1 < g_heapCount && earlier(g_heap[child + 1], g_heap[child]))
            child++;
        if (!earlier(g_heap[child], n))
            break;
        heapPlace(i, g_heap[child]);
        i = child;
    }
    heapPlace(i, n);
}

// Room for one more entry; false when there is no memory for it.
bool heapReserve()
{
    if (g_heapCount < g_heapCapacity)
        return true;
    uint32_t cap = g_heapCapacity ? g_heapCapacity * 2 : 64;
    auto **fresh = static_cast<PlatformTimer **>(os_Alloc(sizeof(PlatformTimer *) * cap, 0));
    if (!fresh)
        return false;
    for (uint32_t i = 0; i < g_heapCount; i++)
        fresh[i] = g_heap[i];
    os_Free(g_heap);
    g_heap = fresh;
    g_heapCapacity = cap;
    return true;
}

void heapPush(PlatformTimer *n)
{
    heapPlace(g_heapCount++, n);
    siftUp(g_heapCount - 1);
}

void heapRemove(PlatformTimer *n)
{
    if (n->heapIndex < 0)
        return;
    uint32_t i = uint32_t(n->heapIndex);
    n->heapIndex = -1;
    PlatformTimer *last = g_heap[--g_heapCount];
    if (i == g_heapCount)
        return;
    heapPlace(i, last);
    siftDown(i);
    siftUp(uint32_t(last->heapIndex));
}

// ---- the kernel timer (lock held) ----

// When a deadline is served: at the first whole millisecond of the clock not before it. Timers
// whose deadlines fall within the same millisecond (thousands of intervals made one after the
// other) are then due together and served by one signal and one drain instead of one each, the
// kernel timer is set at most once a millisecond however many timers there are, and none is
// served early. Less than a millisecond late is no more than a timer's signal may be anyway.
int64_t dueAt(int64_t deadline)
{
    return (deadline + kNsPerMs - 1) / kNsPerMs * kNsPerMs;
}

// Arms the kernel timer for the earliest deadline (disarms it when there is none). 0, or
// ERR_TIMER when the kernel refuses.
int32_t armKernelTimer()
{
    int64_t due = g_heapCount ? dueAt(g_heap[0]->deadline) : INT64_MAX;
    g_nextDue.store(due);
    if (due == g_armedFor)
        return 0;
    if (!g_kernelTimerMade) {
        if (due == INT64_MAX)
            return 0;
        sigevent sev{};
        sev.sigev_notify = SIGEV_SIGNAL;
        sev.sigev_signo = SIGRTMIN;
        sev.sigev_value.sival_ptr = &g_kernelMark;
        if (timer_create(CLOCK_MONOTONIC, &sev, &g_kernelTimer) != 0)
            return ERR_TIMER;
        g_kernelTimerMade = true;
    }
    itimerspec setting{};
    if (due != INT64_MAX) {
        // A deadline already past still arms the timer (for a nanosecond from now).
        int64_t at = due > 0 ? due : 1;
        setting.it_value.tv_sec = at / 1000000000;
        setting.it_value.tv_nsec = at % 1000000000;
    }
    g_kernelArms.fetch_add(1, std::memory_order_relaxed);
    if (timer_settime(g_kernelTimer, TIMER_ABSTIME, &setting, nullptr) != 0) {
        g_armedFor = INT64_MAX;
        return ERR_TIMER;
    }
    g_armedFor = due;
    return 0;
}

void markFired(PlatformTimer *n)
{
    if (!n->fired) {
        n->fired = 1;
        g_firedCount++;
    }
}

void clearFired(PlatformTimer *n)
{
    if (n->fired) {
        n->fired = 0;
        g_firedCount--;
    }
}

// The number of due timers, counted no further than limit. A timer that is not due has none
// below it in the heap, so only the due ones and their children are looked at.
uint32_t countDue(uint32_t i, int64_t now, uint32_t limit)
{
    if (i >= g_heapCount || dueAt(g_heap[i]->deadline) > now)
        return 0;
    uint32_t count = 1;
    if (count < limit)
        count += countDue(2 * i + 1, now, limit - count);
    if (count < limit)
        count += countDue(2 * i + 2, now, limit - count);
    return count;
}

// A periodic timer's first deadline after now: periods that passed meanwhile are not made up.
void advance(PlatformTimer *n, int64_t now)
{
    int64_t late = now - n->deadline;
    n->deadline += (late / n->period + 1) * n->period;
}

// Flags every timer that is due: a periodic one moves on to its next deadline, a one-shot one
// leaves the heap.
void runDue(int64_t now)
{
    // A few due timers come off the top one by one. When they are many (a storm of intervals of
    // one period, due in the same millisecond), one pass over the heap and rebuilding it costs
    // a few steps a timer instead of a walk down the heap for each.
    uint32_t depth = 1;
    while ((1u << depth) <= g_heapCount)
        depth++;
    const uint32_t many = g_heapCount / depth + 1;
    if (countDue(0, now, many) < many) {
        while (g_heapCount && dueAt(g_heap[0]->deadline) <= now) {
            PlatformTimer *n = g_heap[0];
            markFired(n);
            if (n->period > 0) {
                advance(n, now);
                siftDown(0);
            } else {
                heapRemove(n);
            }
        }
    } else {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < g_heapCount; i++) {
            PlatformTimer *n = g_heap[i];
            if (dueAt(n->deadline) <= now) {
                markFired(n);
                if (n->period <= 0) {
                    n->heapIndex = -1;
                    continue;
                }
                advance(n, now);
            }
            heapPlace(kept++, n);
        }
        g_heapCount = kept;
        for (uint32_t i = kept / 2; i-- > 0;)
            siftDown(i);
    }
    armKernelTimer();
}

void linkNode(PlatformTimer *n)
{
    n->prev = g_tail;
    n->next = nullptr;
    if (g_tail)
        g_tail->next = n;
    else
        g_head = n;
    g_tail = n;
    g_count++;
}

void unlinkNode(PlatformTimer *n)
{
    if (n->prev)
        n->prev->next = n->next;
    else
        g_head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        g_tail = n->prev;
    n->next = n->prev = nullptr;
    g_count--;
}

// Takes a node out of everything and frees it.
void dropNode(PlatformTimer *n)
{
    heapRemove(n);
    clearFired(n);
    evt_IdMapRemove(&g_byOwner[n->kind & 1], ownerKey(n->owner));
    unlinkNode(n);
    os_Free(n);
}

PlatformTimer *findNode(uint32_t kind, const ObjectId &owner)
{
    auto *n = static_cast<PlatformTimer *>(evt_IdMapFind(&g_byOwner[kind & 1], ownerKey(owner)));
    return n && n->kind == kind && sameOwner(n->owner, owner) ? n : nullptr;
}

// Sets the node's deadline ms from now (none for 0: the timer stays disarmed). 0, ERR_TIMER
// for a negative time (as timer_settime refuses it), ERR_MEM.
int32_t schedule(PlatformTimer *n, int32_t ms, int64_t now)
{
    if (ms < 0)
        return ERR_TIMER;
    heapRemove(n);
    n->period = n->kind == PTIMER_PERIODIC ? int64_t(ms) * kNsPerMs : 0;
    if (ms == 0)
        return 0;
    if (!heapReserve())
        return ERR_MEM;
    n->deadline = now + int64_t(ms) * kNsPerMs;
    heapPush(n);
    return 0;
}

}  // namespace

void tmr_TimerSignalHandler(int, siginfo_t *info, void *)
{
    // Only timer expiries carry a value of ours; anything else sent on the signal is ignored.
    if (!info || info->si_code != SI_TIMER || g_signalsHeld.load())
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
        n->heapIndex = -1;
        if (!evt_IdMapPut(&g_byOwner[op & 1], ownerKey(*owner), n)) {
            os_Free(n);
            result = ERR_MEM;
            break;
        }
        linkNode(n);
        result = schedule(n, ms, nowNs());
        if (!result)
            result = armKernelTimer();
        if (result) {
            // Nothing of a refused timer stays behind.
            dropNode(n);
            armKernelTimer();
        }
        break;
    }
    case PTIMER_STOP_PERIODIC:
    case PTIMER_STOP_ONESHOT:
        if (PlatformTimer *n = findNode(op - PTIMER_STOP_PERIODIC, *owner)) {
            dropNode(n);
            armKernelTimer();
        }
        break;
    case PTIMER_CHANGE_PERIOD:
        if (PlatformTimer *n = findNode(PTIMER_PERIODIC, *owner)) {
            // The old setting stays when the new one cannot be had.
            int64_t oldDeadline = n->deadline, oldPeriod = n->period;
            bool wasScheduled = n->heapIndex >= 0;
            result = schedule(n, ms, nowNs());
            if (!result)
                result = armKernelTimer();
            if (result) {
                heapRemove(n);
                n->deadline = oldDeadline;
                n->period = oldPeriod;
                if (wasScheduled && heapReserve())
                    heapPush(n);
                armKernelTimer();
                result = ERR_TIMER;
            }
        }
        break;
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
    if (serial == reinterpret_cast<uintptr_t>(&g_kernelMark)) {
        runDue(nowNs());
    } else {
        // A message for one timer (a test, or an adapter that names it). A signal may
        // arrive for a timer deleted meanwhile: no node, nothing to flag.
        for (PlatformTimer *n = g_head; n; n = n->next) {
            if (n->serial == serial) {
                markFired(n);
                break;
            }
        }
    }
    os_UnlockMutex(m);
}

uint32_t tmr_CheckDeadlines()
{
    Mutex *m = g_timerMutex.load();
    if (!m)
        return 0;
    int64_t now = nowNs();
    if (g_nextDue.load() > now)
        return 0;
    os_LockMutex(m);
    uint32_t before = g_firedCount;
    runDue(now);
    uint32_t flagged = g_firedCount > before ? 1u : 0u;
    os_UnlockMutex(m);
    return flagged;
}

int32_t tmr_WaitTimeout()
{
    int64_t due = g_nextDue.load();
    int64_t sleepEnd = g_sleepDeadline.load();
    if (sleepEnd < due)
        due = sleepEnd;
    if (due == INT64_MAX)
        return -1;
    int64_t left = due - nowNs();
    if (left <= 0)
        return 0;
    // Rounded up: a wait that ends just before the deadline would only wait again.
    int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
    return ms > INT_MAX ? INT_MAX : int32_t(ms);
}

void tmr_HoldSignalsForTests(uint32_t on)
{
    g_signalsHeld.store(on ? 1 : 0);
}

PlatformTimer *tmr_TakeFiredTimer(PlatformTimer *node, uint32_t *kind, ObjectId *owner)
{
    *kind = PTIMER_NOTFIRED;
    Mutex *m = g_timerMutex.load();
    if (!m)
        return nullptr;
    os_LockMutex(m);
    // A walk starts by flagging whatever is due by the clock, whether or not its signal came.
    if (!node)
        runDue(nowNs());
    // Only the main thread unlinks nodes, so a node handed out earlier is still listed.
    PlatformTimer *cur = node ? node : g_head;
    if (!cur) {
        os_UnlockMutex(m);
        return nullptr;
    }
    PlatformTimer *next = cur->next;
    if (cur->fired) {
        *kind = cur->kind;
        *owner = cur->owner;
        if (cur->kind == PTIMER_PERIODIC)
            clearFired(cur);
        else
            dropNode(cur);
    }
    os_UnlockMutex(m);
    return next;
}

uint32_t tmr_CountPlatformTimers()
{
    Mutex *m = g_timerMutex.load();
    if (!m)
        return 0;
    os_LockMutex(m);
    uint32_t count = g_count;
    os_UnlockMutex(m);
    return count;
}

uint64_t tmr_KernelTimerArms()
{
    return g_kernelArms.load(std::memory_order_relaxed);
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
        os_Free(n);
        n = next;
    }
    g_count = 0;
    g_firedCount = 0;
    g_heapCount = 0;
    evt_IdMapFree(&g_byOwner[0]);
    evt_IdMapFree(&g_byOwner[1]);
    if (g_kernelTimerMade) {
        timer_delete(g_kernelTimer);
        g_kernelTimerMade = false;
    }
    g_armedFor = INT64_MAX;
    g_nextDue.store(INT64_MAX);
    os_UnlockMutex(m);
}

void tmr_ShutdownPlatformTimers()
{
    tmr_FreePlatformTimers();
    if (Mutex *m = g_timerMutex.exchange(nullptr)) {
        os_LockMutex(m);
        os_Free(g_heap);
        g_heap = nullptr;
        g_heapCapacity = 0;
        os_UnlockMutex(m);
        os_FreeMutex(m);
    }
}

// ---------------------------------------------------------------------------------------------
// Sleeping while events run

int32_t tmr_SleepWithEvents(VMState *vm, int32_t ms)
{
    if (ms <= 0)
        return 0;
    g_sleepDone.store(0);
    timer_t timer;
    // Without its timer the wait could not end on time (nothing might wake it), and returning
    // at once with 0 would pass for a finished sleep: the script hears that it did not happen.
    if (!tmr_StartPosixTimer(0, ms, nullptr, &timer))
        return ERR_TIMER;
    // The wait also ends by the clock: a late signal does not make the sleep longer.
    int64_t end = nowNs() + int64_t(ms) * kNsPerMs;
    g_sleepDeadline.store(end);
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    int32_t code = 0;
    for (;;) {
        int32_t err = l->waitEvents ? l->waitEvents(vm, 1) : os_WaitForWakeup();
        if (err) {
            code = err;
            break;
        }
        if (g_sleepDone.load() || nowNs() >= end)
            break;
        uint32_t stop = 0;
        if (l->handleEvents && l->handleEvents(vm, 2, 0, &stop)) {
            code = stop ? static_cast<int32_t>(stop) : ERR_USERABORT;
            break;
        }
    }
    g_sleepDeadline.store(INT64_MAX);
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
        // Not longer than to the earliest deadline, whatever becomes of its signal.
        int r = poll(&pfd, 1, tmr_WaitTimeout());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool wake = tmr_CheckDeadlines() != 0;
        WakeMessage buf[64];
        for (;;) {
            ssize_t n = read(rd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            size_t count = static_cast<size_t>(n) / sizeof(WakeMessage);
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
            if (static_cast<size_t>(n) < sizeof buf)
                break;
        }
        if (wake)
            wakeAdapterLoop();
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
