// The system table of the plug-in interface: errors, time, memory, hooks and events, mutexes,
// encodings and the player-state tags. Most slots are the owner's function itself; the forwarders
// here adapt arguments or add what the table promises beyond the owner's function.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_queue.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_encodings.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "core/time/time_date.h"
#include "core/applet/apl.h"
#include "display/desktop/clip.h"
#include "display/disp_dbuf.h"
#include "display/disp_refresh.h"
#include "display/disp_satellite.h"
#include "plugins/plug.h"
#include "plugins/plug_api_tables.h"
#include "plugins/plugin_lib.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_do.h"

namespace {

// ---- Player state tags -------------------------------------------------------------------------

using StateTag = PluginStateTag;

// The tag's value is an address held as an integer, and zero means the caller wants no answer. The
// type of the second argument decides how many bytes are written, which is why callers cast: an
// int32_t writes 4 bytes, a pointer 8 on a 64-bit system. Copying bytes also puts no alignment
// demand on the address.
template <typename T>
void writeThrough(uintptr_t value, T what)
{
    if (value)
        std::memcpy(reinterpret_cast<void *>(value), &what, sizeof what);
}

// The applet text of a tag, NULL for other tags.
char *appletText(AppletSettings *s, uintptr_t tag)
{
    switch (tag) {
    case PLUGSTATE_TITLE:
        return s->title;
    case PLUGSTATE_VERSION:
        return s->versionText;
    case PLUGSTATE_COPYRIGHT:
        return s->copyright;
    case PLUGSTATE_AUTHOR:
        return s->author;
    case PLUGSTATE_DESCRIPTION:
        return s->description;
    case PLUGSTATE_IDENTIFIER:
        return s->identifier;
    default:
        return nullptr;
    }
}

// Walks the list up to the entry whose tag is 0 and returns how many tags were recognised; a NULL
// list gives 0. Depending on the tag, value is either an input or the address that receives the
// answer. Entries are handled in order, so a later one sees the effects of an earlier one.
int32_t sysPlayerStateTags(StateTag *tags)
{
    int32_t served = 0;
    for (StateTag *t = tags; t && t->tag != 0; ++t) {
        switch (t->tag) {
        case PLUGSTATE_ZERO25:
            // The zero goes into the list entry itself, unlike the other two zero tags, which
            // write through the address in value.
            t->value = 0;
            break;
        case PLUGSTATE_TITLE:
        case PLUGSTATE_VERSION:
        case PLUGSTATE_COPYRIGHT:
        case PLUGSTATE_AUTHOR:
        case PLUGSTATE_DESCRIPTION:
        case PLUGSTATE_IDENTIFIER: {
            AppletSettings *s = apl_GetSettings();
            // What the caller receives is a pointer into the applet settings, not a copy, so it
            // must not be freed. Without settings, a NULL pointer is written, so the caller's
            // variable is still set.
            writeThrough(t->value, s ? appletText(s, t->tag) : nullptr);
            break;
        }
        case PLUGSTATE_ERRORTRAP:
            plr_SetRunTags(nullptr, uint32_t(RUNTAG_ERRORTRAP), uint32_t(t->value), uint32_t(0));
            break;
        case PLUGSTATE_ZERO32:
        case PLUGSTATE_ZERO50:
            // Writes a full pointer-sized zero, so the receiving variable has to be that wide.
            writeThrough(t->value, uintptr_t(0));
            break;
        case PLUGSTATE_LINEHOOKOFF:
            plr_SetLineHookDisabled(uint32_t(t->value));
            break;
        case PLUGSTATE_FPSLIMIT:
            writeThrough(t->value, int32_t(disp_GetFPSLimit()));
            break;
        case PLUGSTATE_ENDREQUEST:
            vm_SetEndRequested(t->value != 0);
            break;
        case PLUGSTATE_CHECKEVENTSOFF:
            evt_SetCheckingDisabled(uint32_t(t->value));
            break;
        case PLUGSTATE_RESETERROR:
            // Clears the recorded error location together with the end request, so that a pending
            // stop does not outlast the error.
            err_ResetLocation();
            vm_SetEndRequested(0);
            break;
        case PLUGSTATE_ERRORHANDLEROFF:
            vm_Words().errorHandlerBlocked = t->value != 0;
            break;
        case PLUGSTATE_EXITONERROR:
            writeThrough(t->value, uint32_t(plr_GetRunTag(RUNTAG_EXITONERROR)));
            break;
        case PLUGSTATE_MAINSTATE:
            writeThrough(t->value, plr_Run.mainState);
            break;
        case PLUGSTATE_SCALE: {
            // Preset so that the answer is a defined value even if the query leaves the variable
            // alone.
            double scale = 1.0;
            os_GetSystemScale(&scale);
            writeThrough(t->value, scale);
            break;
        }
        case PLUGSTATE_MODALOFF:
            evt_SetModalForbidden(uint32_t(t->value));
            break;
        default:
            // Moves to the next list entry and so skips the count below. A list with one known and
            // one unknown tag returns 1.
            continue;
        }
        served++;
    }
    return served;
}

// ---- Memory, objects, printing -----------------------------------------------------------------

void *sysAlloc(uint32_t size, uint32_t flags)
{
    // Only bit 0 reaches the allocator; flags 3 acts like 1, and flags 2 like 0.
    return os_Alloc(size, flags & 1);
}

int32_t sysRegisterObjectType(uintptr_t unused, const char *name, ObjectNode **listHead, ObjectAttrFunc attribute)
{
    (void)unused;
    return obj_RegisterPluginType(name, listHead, attribute, nullptr);
}

void sysFreeObjectData(ObjectNode *node)
{
    if (!node)
        return;
    // Only the attached data goes; the node stays. Clearing the pointer afterwards keeps the node
    // from referring to freed memory.
    obj_FreeDataList(plr_Run.mainState, node->data);
    node->data = nullptr;
}

// The text is printed, never used as the format of another printf: the plug-in's own format is
// the only one.
void sysDebugVPrintf(const char *format, va_list args)
{
    if (!format)
        return;
    // The text is formatted twice, once to measure and once to write. The first pass uses up its
    // argument list, so it gets a copy and the original stays fresh for the second.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length means the formatting failed; nothing is printed then.
    if (length < 0)
        return;
    // The measured length leaves out the NUL. "%d" with 42 measures 2 and needs 3 bytes.
    char *text = static_cast<char *>(os_Alloc(uint32_t(length) + 1, 0));
    if (!text)
        return;
    std::vsnprintf(text, size_t(length) + 1, format, args);
    if (chr_GetEncoding() == ENCODING_ISO8859_1) {
        char *utf8 = chr_ConvertEncoding(text, ENCODING_ISO8859_1, ENCODING_UTF8, nullptr);
        // If the conversion yields nothing, the unconverted text is printed rather than lost.
        std::fputs(utf8 ? utf8 : text, stdout);
        chr_FreeString(utf8);
    } else {
        std::fputs(text, stdout);
    }
    std::fflush(stdout);
    os_Free(text);
}

// ---- Events and waiting ------------------------------------------------------------------------

int32_t sysPendingWork(VMState *vm, uint32_t flags)
{
    if (plr_Run.shuttingDown)
        return 0;
    // The first error is the one returned, but it does not stop the later steps. With flags 3, a
    // refresh that returns 5 is still followed by the device poll and the event run, and the
    // answer is 5.
    int32_t error = 0;
    if (flags & 2)
        error = disp_ProcessPendingRefresh(vm);
    // Polling depends on no flag; even flags 0 reaches it.
    const int32_t polled = os_PollDevices(vm);
    if (!error)
        error = polled;
    if (flags & 1) {
        const int32_t ran = evt_ProcessEvents(vm, 2);
        if (!error)
            error = ran;
    }
    return error;
}

// The busy wait's own flag: one event-loop run when the event step had nothing to say. The
// others go to the event step as they are.
constexpr uint32_t kBusyWaitLoop = 16;

int32_t sysBusyWait(VMState *vm, uint32_t flags, uint32_t *stop)
{
    // Gives the caller a defined stop value of 0 during shutdown, without entering the event step.
    if (plr_Run.shuttingDown) {
        if (stop)
            *stop = 0;
        return 0;
    }
    uint32_t result = 0;
    // The loop bit is taken out before the event step sees the flags: 17 goes on as 1.
    const int32_t mustStop = aux_HandleEvents(vm, flags & ~kBusyWaitLoop, nullptr, &result);
    if (stop)
        *stop = uint32_t(mustStop);
    // The loop runs only if the event step neither asked to stop nor left a result. Its return
    // value then replaces the zero result, while *stop keeps the 0 already stored.
    if (mustStop == 0 && result == 0 && (flags & kBusyWaitLoop))
        return evt_ProcessEvents(vm, 2);
    return int32_t(result);
}

int32_t sysWaitEvents(VMState *vm)
{
    // Returns at once during shutdown instead of waiting for events.
    if (plr_Run.shuttingDown)
        return 0;
    return aux_WaitEvents(vm, 0);
}

// {seconds, minutes, hours, day, month (0 to 11), year}.
int32_t sysCurrentDate(int32_t *out)
{
    // The caller must provide room for six int32_t values, 24 bytes. The return is 1 when they
    // were filled and 0 when nothing was written.
    if (!out)
        return 0;
    const time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm))
        return 0;
    // tm_year counts from 1900, so 125 becomes 2025. The month is passed on as it is, so December
    // is 11.
    const int32_t fields[6] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year + 1900};
    std::memcpy(out, fields, sizeof fields);
    return 1;
}

// The plug-in passes a pointer to this layout, so field order and widths are part of the
// interface.
struct ErrorLocation {
    intptr_t line;
    const char *function;
    const char *file;
};

int32_t sysErrorLocation(VMState *vm, ErrorLocation *out)
{
    if (!out)
        return 0;
    out->line = err_GetCurrentLine(vm);
    // No function name is supplied; the field is set to NULL so that the caller does not read an
    // old value.
    out->function = nullptr;
    out->file = err_GetCurrentFile(vm);
    return 0;
}

// The list is made of pairs, a tag and an address, ended by a zero tag. Tag 1 stores the default
// string encoding at its address, and other tags are passed over. The return value does not depend
// on the list: it is 1 when the current encoding is UTF-8, even for a NULL list.
int32_t sysEncodingQuery(const uintptr_t *tags)
{
    for (const uintptr_t *t = tags; t && t[0] != 0; t += 2)
        if (t[0] == 1)
            writeThrough(t[1], int32_t(plr_GetDefaultEncodings()->string));
    return chr_GetEncoding() == ENCODING_UTF8 ? 1 : 0;
}

int32_t sysCallErrorHandler(VMState *vm, int32_t code)
{
    // When the handler may not run, the code comes back unchanged, so the caller still holds the
    // error.
    return vm_ErrorHandlerAllowed() ? vm_CallErrorHandler(vm, code) : code;
}

int32_t sysCompare(const char *a, const char *b, uint32_t flags)
{
    // Bit 0 is handed on inverted: flags 1 passes 0, and flags 0 or 2 passes 1.
    return chr_StrCompare(a, b, (flags & 1) ? 0 : 1);
}

int32_t sysObjectExists(int32_t type, const ObjectId *id)
{
    // A NULL id counts as an object that does not exist and is not looked up.
    return id && obj_FindObject(type, id) ? 1 : 0;
}

int32_t sysOne()
{
    return 1;
}

// Forms of the hook and event-type services where the table's arguments differ from the host's.
HookRecord *sysAddHook(uint32_t kind, PluginSlot function, void *userdata)
{
    return plug_AddHook(kind, function, userdata, 0);
}

uint32_t sysRegisterEventType(const char *name, uintptr_t value)
{
    // The single value is presented as a one-element array with kind 0. It is a parameter of this
    // call, so its address is valid only until the call returns.
    return plug_RegisterEventType(name, 0, &value, 0);
}

uint32_t sysRegisterEventTypeEx(const char *name, uint32_t kind, const uintptr_t *values)
{
    return plug_RegisterEventType(name, kind, values, 0);
}

}  // namespace

// Named and numeric indices fill the same array, so a new number must not equal the value of a
// PLUGSYS name, or the later assignment would replace the earlier one.
void plug_FillSysTable(PluginSlot *t)
{
    t[PLUGSYS_PLAYERSTATE] = plug_Slot(sysPlayerStateTags);
    t[1] = plug_Slot(err_RegisterUserError);
    t[2] = plug_Slot(err_SetStringArg);
    t[3] = plug_Slot(err_SetNumberArg);
    t[4] = plug_Slot(err_GetErrorText);
    t[5] = plug_Slot(os_GetTimeVal);
    t[6] = plug_Slot(os_TimeValSub);
    t[7] = plug_Slot(os_TimeValAdd);
    t[8] = plug_Slot(os_TimeValCompare);
    t[9] = plug_Slot(os_Delay);
    t[10] = plug_Slot(tmr_GetDateTimeString);
    // Memory from this slot goes back through the PLUGSYS_FREE slot, which pairs os_Free with
    // os_Alloc.
    t[PLUGSYS_ALLOC] = plug_Slot(sysAlloc);
    t[PLUGSYS_FREE] = plug_Slot(os_Free);
    t[PLUGSYS_ADDHOOK] = plug_Slot(sysAddHook);
    t[PLUGSYS_REGISTEREVENTTYPE] = plug_Slot(sysRegisterEventType);
    t[15] = plug_Slot(evt_PostPluginEventMain);
    t[16] = plug_Slot(disp_PostSatelliteEvent);
    t[PLUGSYS_REGISTEROBJECTTYPE] = plug_Slot(sysRegisterObjectType);
    t[18] = plug_Slot(sysFreeObjectData);
    t[PLUGSYS_ADDFILETYPE] = plug_Slot(plug_AddFileType);
    t[20] = plug_Slot(sysPendingWork);
    // 21 to 26 stay NULL.
    t[27] = plug_Slot(evt_PostPluginEvent);
    t[PLUGSYS_BUSYWAIT] = plug_Slot(sysBusyWait);
    t[29] = plug_Slot(sysWaitEvents);
    t[30] = plug_Slot(os_CreateMutex);
    t[31] = plug_Slot(os_FreeMutex);
    t[32] = plug_Slot(os_LockMutex);
    t[33] = plug_Slot(os_UnlockMutex);
    t[PLUGSYS_REMOVEHOOK] = plug_Slot(plug_RemoveHook);
    t[PLUGSYS_REMOVEHOOKRECORD] = plug_Slot(plug_RemoveHookRecord);
    t[PLUGSYS_REGISTEREVENTTYPEEX] = plug_Slot(sysRegisterEventTypeEx);
    t[37] = plug_Slot(sysDebugVPrintf);
    t[38] = plug_Slot(evt_FireAdapterTimer);
    t[PLUGSYS_SETTIMERADAPTER] = plug_Slot(evt_SetTimerAdapter);
    t[40] = plug_Slot(sysCurrentDate);
    t[41] = plug_Slot(chr_ConvertEncoding);
    // Releases the strings that slot 41 returns; they do not go to the general free slot.
    t[42] = plug_Slot(chr_FreeString);
    t[PLUGSYS_ADDDEFAULTPLUGIN] = plug_Slot(plug_AddDefaultPlugin);
    t[PLUGSYS_REMOVEDEFAULTPLUGIN] = plug_Slot(plug_RemoveDefaultPlugin);
    t[PLUGSYS_SETCAPABILITYFLAGS] = plug_Slot(plug_SetCapabilityFlags);
    t[46] = plug_Slot(evt_RunPluginEventNow);
    t[47] = plug_Slot(sysErrorLocation);
    t[48] = plug_Slot(evt_GetPluginEventHandler);
    t[49] = plug_Slot(sysEncodingQuery);
    t[50] = plug_Slot(sysCallErrorHandler);
    t[51] = plug_Slot(sysCompare);
    t[52] = plug_Slot(os_GetRandomBytes);
    t[53] = plug_Slot(os_GetSpecialFolder);
    t[54] = plug_Slot(sysObjectExists);
    t[PLUGSYS_UNREGISTEREVENTTYPE] = plug_Slot(plug_UnregisterEventType);
    t[56] = plug_Slot(evt_SetIPCAdapter);
    t[PLUGSYS_ALWAYSONE] = plug_Slot(sysOne);
    t[58] = plug_Slot(plug_SetClipboardAdapter);
}
