// POSIX timers behind script intervals and timeouts, the sleep that keeps handling events, and
// the timer thread that serves a display adapter's event loop.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

#include "core/events/evt_types.h"

struct VMState;

enum PlatformTimerKind : uint32_t {
    PTIMER_PERIODIC = 0,
    PTIMER_ONESHOT = 1,
    PTIMER_NOTFIRED = 9,  // what tmr_TakeFiredTimer reports for a node that has not fired
};

enum PlatformTimerOp : uint32_t {
    PTIMER_START_PERIODIC = 0,
    PTIMER_START_ONESHOT = 1,
    PTIMER_STOP_PERIODIC = 2,
    PTIMER_STOP_ONESHOT = 3,
    PTIMER_CHANGE_PERIOD = 4,
};

struct PlatformTimer {
    PlatformTimer *next;
    uint32_t kind;
    ObjectId owner;
    uint32_t fired;
    uintptr_t serial;   // never 0, never reused
    PlatformTimer *prev;
    int64_t deadline;   // monotonic nanoseconds of the next expiry
    int64_t period;     // nanoseconds; 0 for a one-shot timer
    int32_t heapIndex;  // place in the deadline heap, -1 when not due at all
};

int32_t tmr_InitPlatformTimers();
// it_value = {ms / 1000, (ms % 1000) x 1,000,000}, the same it_interval when periodic.
void tmr_MakeTimerSpec(uint32_t periodic, int32_t ms, itimerspec *out);
// 1 started, 0 failed (a timer made but not armed is deleted again).
int32_t tmr_StartPosixTimer(uint32_t periodic, int32_t ms, void *value, timer_t *out);
int32_t tmr_ControlPlatformTimer(uint32_t op, const ObjectId *owner, int32_t ms);
void tmr_TimerSignalHandler(int sig, siginfo_t *info, void *context);
// Sets the fired flag of the timer with that serial when it is still in the list.
void tmr_SetTimerFired(uintptr_t serial);
// The next node to visit (NULL at the end); node NULL starts at the head. Main thread only.
PlatformTimer *tmr_TakeFiredTimer(PlatformTimer *node, uint32_t *kind, ObjectId *owner);
// Flags the timers whose deadline has come, whether or not their signal arrived; 1 when it
// flagged any. Whoever drains the wake-up pipe calls it.
uint32_t tmr_CheckDeadlines();
// The poll time-out (milliseconds, -1 none) that ends a wait at the earliest deadline of the
// timers and of a running tmr_SleepWithEvents. Every wait for the wake-up pipe uses it, so a
// signal that comes late cannot make a wait outlast a due timer.
int32_t tmr_WaitTimeout();
// For tests: the signal handler writes nothing while on (a held-back signal).
void tmr_HoldSignalsForTests(uint32_t on);
void tmr_FreePlatformTimers();
void tmr_ShutdownPlatformTimers();
// The number of timers in the list (for the resource count and for tests).
uint32_t tmr_CountPlatformTimers();
// How often the kernel timer behind the list was set so far (for tests and benchmarks).
uint64_t tmr_KernelTimerArms();

int32_t tmr_SleepWithEvents(VMState *vm, int32_t ms);

int32_t tmr_StartTimerThread();
void tmr_StopTimerThread();
uint32_t tmr_TimerThreadRunning();

