// Stopwatch timers of the time library (object type 53 "Timers"), and the library's waiting.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"
#include "core/objects/obj.h"
#include "core/os/os.h"

struct VMState;

enum : int32_t {
    TMR_OBJECTTYPE = 53,
    TMR_ATTRELAPSE = 110,
};

// One stopwatch. The object header comes first, so the registry walks the list as object nodes.
struct Timer {
    ObjectNode node;  // type 53; handle = the timer itself for an automatic identifier
    TimeVal start;    // monotonic; {0, 0} while paused
    TimeVal offset;  // the time already counted; while paused, all of it
    uint32_t paused;
    int32_t elapse;    // milliseconds, 0 = none
    uint32_t selected;  // scratch flag of WaitTimer
};

// The list's head; the object registry keeps its address.
extern ObjectNode *tmr_timerList;

// The timers in list order: the first one (NULL when none) and the one after t.
inline Timer *tmr_FirstTimer()
{
    return reinterpret_cast<Timer *>(tmr_timerList);
}
inline Timer *tmr_NextTimer(const Timer *t)
{
    return reinterpret_cast<Timer *>(t->node.next);
}

// 0 and the timer, or ERR_FINDARRAY (automatic id) / ERR_FINDTIMER (numeric id, stored as the
// error's number argument).
int32_t tmr_FindTimer(const ObjectId *id, Timer **out);
// A new timer with that elapse, started now and appended: numeric id, or with automatic an
// automatic identifier (the handle is the node). 0 or ERR_MEM.
int32_t tmr_NewTimer(int32_t id, uint32_t automatic, int32_t elapse, Timer **out);
// Unlinks the timer and frees it with its object data.
void tmr_FreeTimer(VMState *vm, Timer *timer);
// Frees every timer with its object data.
void tmr_FreeAllTimers(VMState *vm);

// Elapsed milliseconds (seconds x 1000 + microseconds / 1000, truncated).
int64_t tmr_GetTimerElapsed(const Timer *timer);
// Counts from ms on: offset = ms, running, started now.
void tmr_ResetTimer(Timer *timer, int32_t ms);
// Holds the value; does nothing when paused already.
void tmr_PauseTimer(Timer *timer);
// Goes on from the held value; does nothing when running.
void tmr_ResumeTimer(Timer *timer);
// 1 when the timer has an elapse, runs and has reached it (then, with reset, it counts from 0
// again), else 0.
int32_t tmr_TimerElapsed(Timer *timer, uint32_t reset);
// ms below 0: ERR_WRONGUSAGE; else sets the elapse and, with reset, counts from 0 again.
int32_t tmr_SetTimerElapse(Timer *timer, int32_t ms, uint32_t reset);

// ---------------------------------------------------------------------------------------------
// Waiting

// Sleeps ms milliseconds while events keep being handled; returns 0 or the code that ended the
// wait. The display layer installs its own (the adapter's sleep when it has one); NULL brings
// back the event system's sleep.
using TimeSleepFunction = int32_t (*)(VMState *vm, int32_t ms);
void tmr_SetSleepFunction(TimeSleepFunction sleep);
int32_t tmr_Sleep(VMState *vm, int32_t ms);

enum : int32_t {
    TMR_SECONDS = 0,
    TMR_MILLISECONDS = 1,
    TMR_TICKS = 2,  // 20 ms each
};
// Nothing for n below 1; else sleeps n seconds, n ticks or (any other unit) n milliseconds.
int32_t tmr_Wait(VMState *vm, int32_t n, int32_t unit);

// WaitTimer on one timer: ms -1 takes the timer's elapse; a negative ms or a paused timer
// give ERR_WRONGUSAGE. Sleeps until ms have passed on the timer, then with reset counts from 0.
int32_t tmr_WaitOnTimer(VMState *vm, Timer *timer, int32_t ms, uint32_t reset);

// WaitTimer on many: clear every selection, select timers one by one (those without an elapse
// or paused are passed over) or all that have an elapse and run, then sleep for the smallest
// remaining time of the selected ones.
void tmr_ClearSelection();
void tmr_SelectTimer(Timer *timer);
void tmr_SelectAllTimers();
int32_t tmr_WaitSelected(VMState *vm);
// The next selected timer after `after` (NULL: from the head), in list order, whose elapsed time
// has reached its elapse; with reset it counts from 0 again. NULL at the end.
Timer *tmr_NextReachedTimer(Timer *after, uint32_t reset);
