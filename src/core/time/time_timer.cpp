// Stopwatch timers and the time library's waiting.
#include "core/time/time_timer.h"

#include "core/events/evt_timer.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

// Keeps the stopwatches in one linked list and sleeps until they are due. A running timer's value
// is its stored offset plus the time since its start; pausing folds that time into the offset, and
// resuming takes a new start. Waiting on several timers runs in a fixed order: clear the marks,
// select, sleep for the shortest rest, then walk the reached ones. The sleeps go through
// tmr_Sleep, which uses an installed function or the event system's.
ObjectNode *tmr_timerList = nullptr;

namespace {

TimeSleepFunction sleepFunction = nullptr;

TimeVal now()
{
    TimeVal t{0, 0};
    os_GetMonotonicClock(&t);
    return t;
}

// Narrows a 64-bit count of milliseconds for the sleep call: 3000000 seconds are 3000000000 ms and
// become INT32_MAX.
int32_t saturate(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace

int32_t tmr_FindTimer(const ObjectId *id, Timer **out)
{
    for (Timer *t = tmr_FirstTimer(); t; t = tmr_NextTimer(t)) {
        if (obj_NodeMatches(&t->node, id)) {
            *out = t;
            return 0;
        }
    }
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDTIMER;
}

// Does not look for a timer with the same number; cmdStartTimer searches first.
int32_t tmr_NewTimer(int32_t id, uint32_t automatic, int32_t elapse, Timer **out)
{
    Timer *t = static_cast<Timer *>(os_Alloc(sizeof(Timer), 1));
    if (!t)
        return ERR_MEM;
    t->node.type = TMR_OBJECTTYPE;
    t->node.id = automatic ? 0 : id;
    t->node.handle = automatic ? t : nullptr;
    t->elapse = elapse;
    t->start = now();
    // Walking the links instead of the nodes lets an empty list take the same path. Appending
    // keeps the order of creation.
    ObjectNode **link = &tmr_timerList;
    while (*link)
        link = &(*link)->next;
    *link = &t->node;
    *out = t;
    return 0;
}

void tmr_FreeTimer(VMState *vm, Timer *timer)
{
    for (ObjectNode **link = &tmr_timerList; *link; link = &(*link)->next) {
        if (*link == &timer->node) {
            *link = timer->node.next;
            break;
        }
    }
    obj_FreeDataList(vm, timer->node.data);
    os_Free(timer);
}

void tmr_FreeAllTimers(VMState *vm)
{
    while (tmr_timerList) {
        Timer *t = tmr_FirstTimer();
        // The head moves on before anything is freed, so the list never holds a timer that is
        // being taken apart.
        tmr_timerList = t->node.next;
        obj_FreeDataList(vm, t->node.data);
        os_Free(t);
    }
}

int64_t tmr_GetTimerElapsed(const Timer *timer)
{
    TimeVal e = timer->offset;
    if (!timer->paused) {
        e = now();
        // The offset is added before the start is subtracted: with offset 1.5 s, start 10 s and
        // now 12.25 s the result is 3.75 s, or 3750 ms.
        os_TimeValAdd(&e, &timer->offset);
        os_TimeValSub(&e, &timer->start);
    }
    return static_cast<int64_t>(e.sec) * 1000 + e.usec / 1000;
}

void tmr_ResetTimer(Timer *timer, int32_t ms)
{
    // Callers refuse negative counts; a negative one here counts from 0.
    uint32_t m = ms > 0 ? static_cast<uint32_t>(ms) : 0;
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timer->offset.sec = m / 1000;
    timer->offset.usec = (m % 1000) * 1000;
    timer->paused = 0;
    timer->start = now();
}

void tmr_PauseTimer(Timer *timer)
{
    if (timer->paused)
        return;
    TimeVal t = now();
    os_TimeValAdd(&timer->offset, &t);
    // The start must still be intact here; it is cleared only afterwards.
    os_TimeValSub(&timer->offset, &timer->start);
    timer->start = {0, 0};
    timer->paused = 1;
}

void tmr_ResumeTimer(Timer *timer)
{
    if (!timer->paused)
        return;
    timer->paused = 0;
    // A new start leaves the paused time out of the count.
    timer->start = now();
}

int32_t tmr_TimerElapsed(Timer *timer, uint32_t reset)
{
    // An elapse of 0 means none, so such a timer is never reported, however long it runs.
    if (timer->elapse == 0 || timer->paused || tmr_GetTimerElapsed(timer) < timer->elapse)
        return 0;
    if (reset)
        tmr_ResetTimer(timer, 0);
    return 1;
}

int32_t tmr_SetTimerElapse(Timer *timer, int32_t ms, uint32_t reset)
{
    if (ms < 0)
        return ERR_WRONGUSAGE;
    timer->elapse = ms;
    if (reset)
        tmr_ResetTimer(timer, 0);
    return 0;
}

void tmr_SetSleepFunction(TimeSleepFunction sleep)
{
    sleepFunction = sleep;
}

int32_t tmr_Sleep(VMState *vm, int32_t ms)
{
    if (ms < 1)
        return 0;
    return sleepFunction ? sleepFunction(vm, ms) : tmr_SleepWithEvents(vm, ms);
}

int32_t tmr_Wait(VMState *vm, int32_t n, int32_t unit)
{
    if (n < 1)
        return 0;
    // Widened first, because a large count times 1000 would overflow 32 bits.
    int64_t ms = n;
    if (unit == TMR_SECONDS)
        ms *= 1000;
    else if (unit == TMR_TICKS)
        ms *= 20;
    return tmr_Sleep(vm, saturate(ms));
}

int32_t tmr_WaitOnTimer(VMState *vm, Timer *timer, int32_t ms, uint32_t reset)
{
    if (ms == -1)
        ms = timer->elapse;
    if (ms < 0 || timer->paused)
        return ERR_WRONGUSAGE;
    // The time already counted is taken off: 500 ms on a timer at 120 sleeps 380.
    int64_t rest = static_cast<int64_t>(ms) - tmr_GetTimerElapsed(timer);
    if (rest > 0) {
        int32_t code = tmr_Sleep(vm, saturate(rest));
        // A sleep that ends with a code skips the reset.
        if (code)
            return code;
    }
    if (reset)
        tmr_ResetTimer(timer, 0);
    return 0;
}

void tmr_ClearSelection()
{
    for (Timer *t = tmr_FirstTimer(); t; t = tmr_NextTimer(t))
        t->selected = 0;
}

void tmr_SelectTimer(Timer *timer)
{
    if (timer->elapse != 0 && !timer->paused)
        timer->selected = 1;
}

void tmr_SelectAllTimers()
{
    for (Timer *t = tmr_FirstTimer(); t; t = tmr_NextTimer(t))
        tmr_SelectTimer(t);
}

int32_t tmr_WaitSelected(VMState *vm)
{
    // -1 means that no timer has been seen yet. A timer already due counts as 0, which ends in no
    // sleep at all; rests of 300 and 120 sleep 120.
    int64_t shortest = -1;
    for (Timer *t = tmr_FirstTimer(); t; t = tmr_NextTimer(t)) {
        if (!t->selected)
            continue;
        int64_t rest = static_cast<int64_t>(t->elapse) - tmr_GetTimerElapsed(t);
        if (rest < 0)
            rest = 0;
        if (shortest < 0 || rest < shortest)
            shortest = rest;
    }
    return shortest > 0 ? tmr_Sleep(vm, saturate(shortest)) : 0;
}

Timer *tmr_NextReachedTimer(Timer *after, uint32_t reset)
{
    for (Timer *t = after ? tmr_NextTimer(after) : tmr_FirstTimer(); t; t = tmr_NextTimer(t)) {
        if (t->selected && tmr_GetTimerElapsed(t) >= t->elapse) {
            // A reset leaves the links and the mark alone, so the caller can go on from this
            // timer.
            if (reset)
                tmr_ResetTimer(t, 0);
            return t;
        }
    }
    return nullptr;
}
