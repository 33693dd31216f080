// The script library "time": stopwatch timers, waiting, the current date and time, time stamps,
// and date texts. The handlers check and read their arguments, call the time engine and push
// the results.
#include <cmath>
#include <cstring>

#include "core/events/evt_dispatch.h"
#include "core/objects/obj.h"
#include "core/os/os_libhooks.h"
#include "core/player/plr_libregistry.h"
#include "core/time/time_date.h"
#include "core/time/time_lib.h"
#include "core/time/time_timer.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Turns script calls into calls on the timer list and on the clock and date functions, and
// registers the whole library with the player. A handler lets aux_CheckArgs test the argument
// count and goes on with the state it returns; its own result is either an error code or the
// number of values it pushed. Timer handlers resolve an identifier through timerArg before they
// touch a timer, and the date conversions fill a stack buffer that pushDate hands to the script
// only on success. tmr_Init connects the tables below to the VM, and tmr_FreeAll undoes the timers
// and the platform part.
int32_t toInt32(double v)
{
    // NaN compares false with both limits below and would reach the cast, so it is caught first.
    if (std::isnan(v))
        return INT32_MIN;
    // The limits are tested before the cast because converting a double outside the int32_t range
    // is undefined in C++. A value of 3e9 becomes INT32_MAX, while -2.7 passes both tests and
    // becomes -2.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A light userdata names an automatic identifier; anything else is read as a number (nil gives
// 0), truncated toward zero and saturated.
ObjectId checkObjectId(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// The reverse of checkObjectId: an automatic timer goes out as its handle and a numbered one as
// its number, so a script can pass the value straight back to another timer command.
void pushObjectId(VMState *L, const Timer *t)
{
    if (t->node.handle)
        vm_PushLightUserdata(L, t->node.handle);
    else
        vm_PushNumber(L, t->node.id);
}

// Finds the timer named by the argument: 0, or the not-found code with its argument set.
int32_t timerArg(VMState *L, int32_t index, Timer **out)
{
    // The index may be relative to the top: cmdWaitTimer passes -1 for a list entry it has just
    // pushed.
    ObjectId id = checkObjectId(L, index);
    return tmr_FindTimer(&id, out);
}

// Joins a conversion's code and its text into a handler result. Callers write the conversion call
// as an argument; that works in whichever order arguments are evaluated, because text is only an
// address here and is read after the conversion has returned.
int32_t pushDate(VMState *L, int32_t code, const char *text)
{
    if (code)
        return code;
    vm_PushCString(L, text);
    return 1;
}

// The table must be on top of the stack on entry. Key and value are pushed above it, which puts it
// at -3 for vm_SetTable.
void setNumberField(VMState *L, const char *key, double value)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, value);
    vm_SetTable(L, -3);
}

// A required integer field of the table at index 1: absent fails the command (ERR_WRONGUSAGE),
// a value of the wrong type raises with the field's name.
int32_t requiredIntegerField(VMState *L, const char *key, int32_t *out)
{
    // The stack is left as it was found on both normal ways out, so the calls can be chained while
    // the table stays at index 1.
    vm_PushCString(L, key);
    vm_GetTable(L, 1);
    if (vm_Type(L, -1) == VT_NIL) {
        vm_Pop(L, 1);
        return ERR_WRONGUSAGE;
    }
    *out = toInt32(aux_CheckNumberField(L, -1, key));
    vm_Pop(L, 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Waiting

int cmdWait(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    int32_t n = aux_CheckInteger(L, 1);
    // Without a unit the count is in ticks of 20 ms, so a count of 5 waits 100 ms.
    int32_t unit = aux_OptInteger(L, 2, TMR_TICKS);
    return tmr_Wait(L, n, unit);
}

int cmdSleep(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return tmr_Sleep(L, aux_CheckInteger(L, 1));
}

// ---------------------------------------------------------------------------------------------
// The current date and time

int cmdGetDate(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // The default is the date in the style of the user's locale; the other two types give the
    // library's own date text, in local time or UTC. Both functions empty the buffer before they
    // fill it, so a failed conversion pushes an empty text and not stray bytes.
    int32_t type = aux_OptInteger(L, 1, TMR_DATELOCALNATIVE);
    char text[TMR_DATEBUFSIZE];
    switch (type) {
    case TMR_DATELOCALNATIVE:
        tmr_GetPlatformDateTime(TMR_PLATFORM_LOCALEDATE, text, sizeof text, nullptr, 0);
        break;
    case TMR_DATELOCAL:
        tmr_FormatNow(TMR_LOCAL, text, sizeof text);
        break;
    case TMR_DATEUTC:
        tmr_FormatNow(TMR_UTC, text, sizeof text);
        break;
    default:
        return ERR_WRONGUSAGE;
    }
    vm_PushCString(L, text);
    return 1;
}

int cmdGetTime(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    uint32_t seconds = aux_OptFlag(L, 1, 0);
    char text[TMR_DATEBUFSIZE];
    tmr_GetPlatformDateTime(TMR_PLATFORM_TIME, text, sizeof text, nullptr, 0);
    // The text has the form HH:MM:SS. Without the seconds flag the last three characters are cut
    // by length, so 14:05:09 is pushed as 14:05. The length test keeps the unsigned subtraction
    // from wrapping when the conversion left the buffer empty.
    size_t len = strlen(text);
    if (!seconds && len >= 3)
        len -= 3;
    vm_PushStringLen(L, text, len);
    return 1;
}

int cmdGetWeekday(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    char text[TMR_DATEBUFSIZE];
    tmr_GetPlatformDateTime(TMR_PLATFORM_WEEKDAY, text, sizeof text, nullptr, 0);
    vm_PushCString(L, text);
    return 1;
}

int cmdGetDateNum(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // An unknown selector is no error here: tmr_GetDateNum answers it with 0.
    vm_PushNumber(L, tmr_GetDateNum(aux_CheckInteger(L, 1)));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Timers

int cmdGetTimer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    // The count is 64-bit and goes out as a double, so it does not wrap after the 24.8 days that a
    // 32-bit count of milliseconds can hold.
    vm_PushNumber(L, static_cast<double>(tmr_GetTimerElapsed(t)));
    return 1;
}

int cmdPauseTimer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    tmr_PauseTimer(t);
    return 0;
}

int cmdResumeTimer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    tmr_ResumeTimer(t);
    return 0;
}

// Restarts the named timer if it exists, else creates it. With no identifier, or nil, it creates a
// timer with an automatic identifier and returns that; a numbered start returns nothing.
int cmdStartTimer(VMState *L)
{
    L = aux_CheckArgs(L, 0, 2, 0, 0);
    int32_t type = vm_Type(L, 1);
    // nil has to be tested here, before checkObjectId, which would read it as the number 0 and so
    // name a timer.
    bool automatic = type == VT_NONE || type == VT_NIL;
    ObjectId id{0, nullptr};
    if (!automatic)
        id = checkObjectId(L, 1);
    // The elapse is checked before the lookup, so a negative one leaves an existing timer
    // untouched.
    int32_t elapse = aux_OptInteger(L, 2, 0);
    if (elapse < 0)
        return ERR_WRONGUSAGE;
    Timer *t = nullptr;
    // A timer found here counts from 0 again and runs even if it was paused. The new elapse is
    // used only when a timer is created; this path leaves the stored one as it is.
    if (!automatic && tmr_FindTimer(&id, &t) == 0) {
        tmr_ResetTimer(t, 0);
        return 0;
    }
    if (!automatic && id.handle) {
        // An automatic identifier names a timer that exists or none at all.
        return ERR_FINDARRAY;
    }
    int32_t code = tmr_NewTimer(id.id, automatic ? 1 : 0, elapse, &t);
    if (code)
        return code;
    if (!automatic)
        return 0;
    // The handle is the timer's own address. It is the only name an automatic timer has, since its
    // number is 0.
    vm_PushLightUserdata(L, t->node.handle);
    return 1;
}

int cmdStopTimer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    // The state is passed along because the object data attached to the timer is freed with it.
    tmr_FreeTimer(L, t);
    return 0;
}

// Has two forms. With an identifier it waits on that one timer, with the arguments timer,
// milliseconds and reset, and returns nothing. With a table or no argument it waits for the
// nearest of several timers, with reset as the second argument, and returns a table of the
// identifiers that were reached.
int cmdWaitTimer(VMState *L)
{
    L = aux_CheckArgs(L, 0, 3, 0, 0);
    int32_t first = vm_Type(L, 1);
    // An explicit nil counts as an identifier here and names timer 0; only a missing argument or a
    // table leads to the form for several timers.
    if (first != VT_NONE && first != VT_TABLE) {
        // -1 tells tmr_WaitOnTimer to use the timer's own elapse.
        int32_t ms = aux_OptInteger(L, 2, -1);
        uint32_t reset = aux_OptFlag(L, 3, 1);
        Timer *t;
        if (int32_t code = timerArg(L, 1, &t))
            return code;
        return tmr_WaitOnTimer(L, t, ms, reset);
    }
    uint32_t reset = aux_OptFlag(L, 2, 1);
    // The selection lives in the timers themselves and outlasts a call, also one that returned
    // early with an error, so old marks must go before new ones are set.
    tmr_ClearSelection();
    bool listed = false;
    if (first == VT_TABLE) {
        // The list is read from index 0 up to the first nil; entries behind a gap are not seen.
        for (int32_t i = 0;; i++) {
            vm_RawGetIndex(L, 1, i);
            if (vm_Type(L, -1) == VT_NIL) {
                vm_Pop(L, 1);
                break;
            }
            // Set for each entry, even one that tmr_SelectTimer then passes over. A list of
            // nothing but paused timers therefore selects none and gives an empty table at once,
            // while an empty list means all timers.
            listed = true;
            Timer *t;
            int32_t code = timerArg(L, -1, &t);
            // The entry is popped before the code is tested, so both ways leave the stack
            // balanced.
            vm_Pop(L, 1);
            if (code)
                return code;
            tmr_SelectTimer(t);
        }
    }
    if (!listed)
        tmr_SelectAllTimers();
    int32_t code = tmr_WaitSelected(L);
    if (code)
        return code;
    vm_NewTable(L);
    int32_t n = 0;
    // The walk starts anew from the list head, since events handled during the sleep may have
    // added or freed timers. More than one timer can be due; they are stored from index 0 in list
    // order.
    for (Timer *t = tmr_NextReachedTimer(nullptr, reset); t; t = tmr_NextReachedTimer(t, reset)) {
        pushObjectId(L, t);
        vm_RawSetIndex(L, -2, n++);
    }
    return 1;
}

int cmdResetTimer(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    int32_t ms = aux_OptInteger(L, 2, 0);
    // A negative count is refused before the timer is looked up.
    if (ms < 0)
        return ERR_WRONGUSAGE;
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    // The count is the value the timer goes on from: after a reset with 2500, GetTimer reads 2500
    // and rises.
    tmr_ResetTimer(t, ms);
    return 0;
}

int cmdTimerElapsed(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    // Reset is on by default, so a script that polls gets 1 once per period and not on each call
    // after the first.
    uint32_t reset = aux_OptFlag(L, 2, 1);
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    vm_PushNumber(L, tmr_TimerElapsed(t, reset));
    return 1;
}

int cmdSetTimerElapse(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    int32_t ms = aux_CheckInteger(L, 2);
    uint32_t reset = aux_OptFlag(L, 3, 1);
    // The timer is looked up before the count is tested.
    Timer *t;
    if (int32_t code = timerArg(L, 1, &t))
        return code;
    return tmr_SetTimerElapse(t, ms, reset);
}

// ---------------------------------------------------------------------------------------------
// Time stamps and zones

int cmdGetTimestamp(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // Without an argument the stamp counts seconds from the recorded start time.
    vm_PushNumber(L, tmr_GetTimestamp(aux_OptInteger(L, 1, TIMESTAMP_START)));
    return 1;
}

int cmdGetTimeZone(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    uint32_t dst = 0;
    int32_t offset = tmr_GetTimeZoneOffset(&dst);
    vm_PushNumber(L, offset);
    // Two results: the offset in minutes, positive west of UTC, then 1 or 0 for daylight saving
    // time.
    vm_PushNumber(L, dst);
    return 2;
}

int cmdTimestampToDate(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    double ts = aux_CheckNumber(L, 1);
    int32_t type = aux_OptInteger(L, 2, TIMESTAMP_START);
    char text[TMR_DATEBUFSIZE];
    return pushDate(L, tmr_TimestampToDate(ts, type, text, sizeof text), text);
}

int cmdDateToTimestamp(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *date = aux_CheckString(L, 1, nullptr);
    // -1 stands for an omitted daylight saving argument and is passed on as it is.
    int32_t dst = aux_OptInteger(L, 2, -1);
    double ts = 0;
    int32_t code = tmr_DateToTimestamp(date, dst, &ts);
    if (code)
        return code;
    vm_PushNumber(L, ts);
    return 1;
}

int cmdDateToUTC(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *date = aux_CheckString(L, 1, nullptr);
    int32_t dst = aux_OptInteger(L, 2, -1);
    char text[TMR_DATEBUFSIZE];
    return pushDate(L, tmr_DateToUTC(date, dst, text, sizeof text), text);
}

int cmdUTCToDate(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *date = aux_CheckString(L, 1, nullptr);
    char text[TMR_DATEBUFSIZE];
    return pushDate(L, tmr_UTCToDate(date, text, sizeof text), text);
}

// ---------------------------------------------------------------------------------------------
// Date texts

// A date text from the VM: one with a NUL inside is not a date.
const char *checkDate(VMState *L, int32_t index)
{
    uint32_t len = 0;
    const char *date = aux_CheckString(L, index, &len);
    // strlen stops at the first NUL while len covers the whole string, so the two differ exactly
    // when a NUL lies inside. Without this test such a text would be judged by its first part
    // alone.
    return strlen(date) == len ? date : "";
}

int cmdCompareDates(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const char *a = checkDate(L, 1);
    const char *b = checkDate(L, 2);
    uint32_t dateOnly = aux_OptFlag(L, 3, 0);
    int32_t result = 0;
    int32_t code = tmr_CompareDates(a, b, dateOnly, &result);
    if (code)
        return code;
    // The comparison is returned through result and kept apart from the code, so a comparison
    // value cannot be mistaken for an error.
    vm_PushNumber(L, result);
    return 1;
}

int cmdParseDate(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    DateFields f;
    int32_t code = tmr_ReadDateFields(checkDate(L, 1), 0, &f);
    if (code)
        return code;
    // The table is created only after the text has been read, so a failure leaves nothing extra on
    // the stack.
    vm_NewTable(L);
    setNumberField(L, "mday", f.mday);
    setNumberField(L, "mon", f.mon);
    setNumberField(L, "year", f.year);
    setNumberField(L, "hour", f.hour);
    setNumberField(L, "min", f.min);
    setNumberField(L, "sec", f.sec);
    // The weekday and the day of the year are not part of the text; they are worked out from the
    // three date fields.
    setNumberField(L, "wday", tmr_Weekday(f.year, f.mon, f.mday));
    setNumberField(L, "yday", tmr_YearDay(f.year, f.mon, f.mday));
    return 1;
}

int cmdMakeDate(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // Must come first, because requiredIntegerField indexes the value at position 1 without
    // testing it.
    aux_CheckTable(L, 1);
    DateFields f;
    int32_t code;
    // The chain stops at the first field that fails and returns its code; f is complete only when
    // all six calls gave 0.
    if ((code = requiredIntegerField(L, "mday", &f.mday)) || (code = requiredIntegerField(L, "mon", &f.mon)) ||
        (code = requiredIntegerField(L, "year", &f.year)) || (code = requiredIntegerField(L, "hour", &f.hour)) ||
        (code = requiredIntegerField(L, "min", &f.min)) || (code = requiredIntegerField(L, "sec", &f.sec)))
        return code;
    char text[TMR_DATEBUFSIZE];
    return pushDate(L, tmr_MakeDateString(&f, text, sizeof text), text);
}

int cmdValidateDate(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    struct tm tm;
    // A bad date is an answer here and not an error: the script gets 0, and the converted fields
    // are dropped.
    vm_PushNumber(L, tmr_DateToTm(checkDate(L, 1), &tm, 0, 0) == 0 ? 1 : 0);
    return 1;
}

// In the order of the library's table.
}  // namespace

// Defined outside the unnamed namespace because the header declares it for other files. The null
// row ends the table, so new commands go above it.
CommandRow tmr_Commands[] = {
    {"Wait", cmdWait},
    {"Sleep", cmdSleep},
    {"GetDate", cmdGetDate},
    {"GetTime", cmdGetTime},
    {"GetWeekday", cmdGetWeekday},
    {"GetDateNum", cmdGetDateNum},
    {"GetTimer", cmdGetTimer},
    {"PauseTimer", cmdPauseTimer},
    {"ResumeTimer", cmdResumeTimer},
    {"StartTimer", cmdStartTimer},
    {"StopTimer", cmdStopTimer},
    {"WaitTimer", cmdWaitTimer},
    {"ResetTimer", cmdResetTimer},
    {"CompareDates", cmdCompareDates},
    {"GetTimestamp", cmdGetTimestamp},
    {"GetTimeZone", cmdGetTimeZone},
    {"TimestampToDate", cmdTimestampToDate},
    {"DateToTimestamp", cmdDateToTimestamp},
    {"ParseDate", cmdParseDate},
    {"MakeDate", cmdMakeDate},
    {"DateToUTC", cmdDateToUTC},
    {"UTCToDate", cmdUTCToDate},
    {"ValidateDate", cmdValidateDate},
    {"TimerElapsed", cmdTimerElapsed},
    {"SetTimerElapse", cmdSetTimerElapse},
    {nullptr, nullptr},
};

namespace {

// The end is marked by the null name and not by the value, since a constant such as SECONDS is
// itself 0.
const ConstantRow kConstants[] = {
    {"TIMER", nullptr, TMR_OBJECTTYPE},
    {"ATTRELAPSE", nullptr, TMR_ATTRELAPSE},
    {"SECONDS", nullptr, TMR_SECONDS},
    {"MILLISECONDS", nullptr, TMR_MILLISECONDS},
    {"TICKS", nullptr, TMR_TICKS},
    {"DATEYEAR", nullptr, TMR_DATEYEAR},
    {"DATEMONTH", nullptr, TMR_DATEMONTH},
    {"DATEDAY", nullptr, TMR_DATEDAY},
    {"DATETIME", nullptr, TMR_DATETIME},
    {"DATELOCALNATIVE", nullptr, TMR_DATELOCALNATIVE},
    {"DATELOCAL", nullptr, TMR_DATELOCAL},
    {"DATEUTC", nullptr, TMR_DATEUTC},
    {"TIMESTAMP_START", nullptr, TIMESTAMP_START},
    {"TIMESTAMP_UNIX", nullptr, TIMESTAMP_UNIX},
    {"TIMESTAMP_RAW", nullptr, TIMESTAMP_RAW},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *tmr_GetConstants()
{
    return kConstants;
}

int32_t tmr_GetTimerAttr(VMState *L, int32_t attribute, ObjectId *object)
{
    Timer *t = nullptr;
    // The timer is looked up before the attribute is tested, so a missing timer gives its
    // not-found code even when the attribute is unknown too.
    if (int32_t code = tmr_FindTimer(object, &t))
        return code;
    if (attribute != TMR_ATTRELAPSE)
        return ERR_UNKNOWNATTR;
    vm_PushNumber(L, t->elapse);
    return 1;
}

int32_t tmr_Init(VMState *L)
{
    // Comes first, so a platform failure leaves no command registered.
    if (int32_t code = tmr_PlatformInit())
        return code;
    // Time stamps count from the start time that start-up recorded, the same origin as every
    // callback's "timestamp".
    if (evt_GetStartTime() > 0)
        tmr_SetStartTime(evt_GetStartTime());
    aux_RegisterCommands(L, nullptr, tmr_Commands, 0);
    if (int32_t code = plr_RegisterLibraryName(tmr_Commands, "time"))
        return code;
    // The registry gets the address of the list head and not its present value, so it also sees
    // timers created or removed later.
    return obj_RegisterType(OBJ_TIMER, "Timers", &tmr_timerList, tmr_GetTimerAttr, nullptr, nullptr);
}

void tmr_FreeAll(VMState *L)
{
    tmr_FreeAllTimers(L);
    tmr_PlatformFree();
}
