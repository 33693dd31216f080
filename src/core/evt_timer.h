// POSIX timers behind script intervals and timeouts, the sleep that keeps handling events, and
// the timer thread that serves a display adapter's event loop.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

#include "core/evt_types.h"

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
    timer_t timer;
    uintptr_t serial;  // what the signal carries; never 0, never reused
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
void tmr_FreePlatformTimers();
void tmr_ShutdownPlatformTimers();
// The number of timers in the list (for the resource count and for tests).
uint32_t tmr_CountPlatformTimers();

int32_t tmr_SleepWithEvents(VMState *vm, int32_t ms);

int32_t tmr_StartTimerThread();
void tmr_StopTimerThread();
uint32_t tmr_TimerThreadRunning();

