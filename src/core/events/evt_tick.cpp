// The event tick: the line hook runs only when attention is raised, so work that is due by the
// clock rather than by a poster needs someone to raise it. A small thread does that: every
// millisecond while a user holds the tick (a window system connection that has to be polled,
// devices that have to be read), and once ten seconds after the input queue got events, so
// that the expiry sweep gets its turn in a script that never waits. With no user and an empty
// queue the thread sleeps without a time-out; it is started on first use.
//
// A tick matters only to a script that runs lines: while the script waits (or a command runs
// long) nobody serves it. So when the tick it raised a millisecond ago is still unserved, the
// thread does not raise it again but sleeps until the line hook serves that tick, which is the
// first thing the script does when it runs again; the hook then wakes the thread. The bit stays
// raised all the while, so the first line after a wait still pumps at once.
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "core/events/evt_queue.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kSweepPeriodMs = 10000;
std::atomic<int32_t> g_sweepPeriodMs{kSweepPeriodMs};

struct TickState {
    Mutex lock;
    SignalObject *changed = nullptr;
    WorkerThread *thread = nullptr;
    uint32_t users = 0;         // bit per EvtTickUser, under lock
    bool stop = false;          // under lock
};

std::atomic<TickState *> g_tick{nullptr};
std::atomic<uint32_t> g_sweepPending{0};
// Set while the thread sleeps on an unserved tick (sequentially consistent with the attention
// word: the thread sets this before it looks at the word, the line hook looks at this after the
// interpreter cleared the word, so one of the two always sees the other).
std::atomic<uint32_t> g_tickParked{0};

// Serialises starting and stopping the thread (main thread in practice, tests from anywhere).
pthread_mutex_t g_startLock = PTHREAD_MUTEX_INITIALIZER;

bool tickUnserved()
{
    return (__atomic_load_n(&vm_Words().attention, __ATOMIC_SEQ_CST) & VM_ATTN_TICK) != 0;
}

void *tickBody(void *arg)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    auto *s = static_cast<TickState *>(os_GetThreadUserData(t));
    // Named so that the system's tools (and tests) can tell how often it wakes.
    pthread_setname_np(pthread_self(), "tick");
    os_ThreadStarted(t);
    os_LockMutex(&s->lock);
    while (!s->stop) {
        if (s->users) {
            // The signal is not used as a wake-up here: a change of users takes effect at the
            // next millisecond anyway.
            os_UnlockMutex(&s->lock);
            timespec ms{0, 1000000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
            os_LockMutex(&s->lock);
            if (!tickUnserved()) {
                vm_RaiseAttention(VM_ATTN_TICK);
                continue;
            }
            g_tickParked.store(1);
            while (!s->stop && s->users && tickUnserved())
                os_WaitSignal(s->changed, &s->lock, t);
            g_tickParked.store(0);
        } else if (g_sweepPending.load()) {
            // A change of users or a stop wakes the wait early; otherwise the sweep is due.
            if (os_WaitSignalTimeout(s->changed, &s->lock, t, g_sweepPeriodMs.load()) != 0) {
                g_sweepPending.store(0);
                vm_RaiseAttention(VM_ATTN_TICK);
            }
        } else {
            os_WaitSignal(s->changed, &s->lock, t);
        }
    }
    os_UnlockMutex(&s->lock);
    os_WaitThreadRelease(t);
    return nullptr;
}

// The running tick thread's state, starting it when needed; NULL when it cannot start.
TickState *tickState()
{
    if (TickState *s = g_tick.load(std::memory_order_acquire))
        return s;
    pthread_mutex_lock(&g_startLock);
    TickState *s = g_tick.load();
    if (!s) {
        void *mem = os_Alloc(sizeof(TickState), 1);
        if (mem) {
            s = new (mem) TickState{};
            os_InitRecursiveMutex(&s->lock);
            s->changed = os_CreateSignal();
            if (s->changed)
                s->thread = os_StartThread("tick", tickBody, s, 0, 0, 0, 0, nullptr);
            if (!s->thread) {
                if (s->changed)
                    os_FreeSignal(s->changed);
                os_DestroyMutex(&s->lock);
                s->~TickState();
                os_Free(s);
                s = nullptr;
            } else {
                g_tick.store(s, std::memory_order_release);
            }
        }
    }
    pthread_mutex_unlock(&g_startLock);
    return s;
}

void changeUsers(uint32_t user, bool on)
{
    TickState *s = on ? tickState() : g_tick.load(std::memory_order_acquire);
    if (!s)
        return;
    os_LockMutex(&s->lock);
    uint32_t bit = 1u << (user & 31);
    s->users = on ? (s->users | bit) : (s->users & ~bit);
    os_PostSignal(s->changed);
    os_UnlockMutex(&s->lock);
}

}  // namespace

void evt_AcquireTick(uint32_t user)
{
    changeUsers(user, true);
}

void evt_ReleaseTick(uint32_t user)
{
    changeUsers(user, false);
}

void evt_TickServed()
{
    // The common case, one load: the thread is not waiting for us.
    if (!g_tickParked.load())
        return;
    // Hooks that watch every line leave the word raised; the thread has nothing to do then.
    if (tickUnserved())
        return;
    TickState *s = g_tick.load(std::memory_order_acquire);
    if (!s)
        return;
    os_LockMutex(&s->lock);
    os_PostSignal(s->changed);
    os_UnlockMutex(&s->lock);
}

uint32_t evt_TickParked()
{
    return g_tickParked.load();
}

uint32_t evt_TickUsers()
{
    TickState *s = g_tick.load(std::memory_order_acquire);
    if (!s)
        return 0;
    os_LockMutex(&s->lock);
    uint32_t users = s->users;
    os_UnlockMutex(&s->lock);
    return users;
}

void evt_WantSweep()
{
    if (g_sweepPending.exchange(1))
        return;
    TickState *s = tickState();
    if (!s) {
        g_sweepPending.store(0);
        return;
    }
    os_LockMutex(&s->lock);
    os_PostSignal(s->changed);
    os_UnlockMutex(&s->lock);
}

uint32_t evt_SweepPending()
{
    return g_sweepPending.load();
}

void evt_SetSweepTickPeriod(int32_t ms)
{
    g_sweepPeriodMs.store(ms > 0 ? ms : kSweepPeriodMs);
}

void evt_StopTick()
{
    pthread_mutex_lock(&g_startLock);
    TickState *s = g_tick.exchange(nullptr);
    if (s) {
        os_LockMutex(&s->lock);
        s->stop = true;
        os_PostSignal(s->changed);
        os_UnlockMutex(&s->lock);
        os_FreeThread(s->thread);
        os_FreeSignal(s->changed);
        os_DestroyMutex(&s->lock);
        s->~TickState();
        os_Free(s);
    }
    g_sweepPending.store(0);
    pthread_mutex_unlock(&g_startLock);
}
