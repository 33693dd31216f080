// The input-event queue, the thread-message queue and the wake-up pipe: how everything that
// happens outside the script reaches the main thread.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"
#include "core/os/os.h"

struct VMState;
struct DisplayRecord;

enum InputEventKind : uint32_t {
    IEV_VOID = 0,
    IEV_LEFTMOUSE = 1,
    IEV_RIGHTMOUSE = 2,
    IEV_KEY = 3,
    IEV_MOVEWINDOW = 4,
    IEV_SIZEWINDOW = 5,
    IEV_INACTIVEWINDOW = 6,
    IEV_CLOSEWINDOW = 7,
    IEV_ACTIVEWINDOW = 8,
    IEV_HIDEWINDOW = 9,
    IEV_SHOWWINDOW = 10,
    IEV_WHEELUP = 11,
    IEV_WHEELDOWN = 12,
    IEV_MODESWITCH = 13,
    IEV_DROPFILE = 14,
    IEV_CLIPBOARDCHANGE = 15,
    IEV_MIDMOUSE = 16,
    IEV_ORIENTATIONCHANGE = 17,
    IEV_SHOWKEYBOARD = 18,
    IEV_HIDEKEYBOARD = 19,
    IEV_HOTKEY = 20,
    IEV_TRAYICON = 21,
    IEV_TOUCH = 22,
    IEV_USERABORT = 23,
    IEV_PLUGINFUNC = 24,
    IEV_APPMESSAGE = 25,
    IEV_MENUSELECT = 26,
    IEV_DOCKYCLICK = 27,
    IEV_VANILLAKEY = 28,
    IEV_RAWKEY = 29,
    IEV_ACCELEROMETER = 30,
    IEV_GYROSCOPE = 31,
    IEV_SHOWSYSTEMBARS = 32,
    IEV_HIDESYSTEMBARS = 33,
    IEV_FIRSTPLUGIN = 34,
};

struct InputEvent {
    InputEvent *next;
    uint32_t kind;
    int32_t a, b, c;
    TimeVal stamp;          // monotonic time of posting, for the time-out
    double time;            // os_GetSeconds (0) at posting, the callbacks' time stamp
    DisplayRecord *display;
    void *extra;
};

// A copy of one queued event; a, b and c hold only the words that the kind uses.
struct InputEventInfo {
    DisplayRecord *display;
    uint32_t kind;
    int32_t a, b, c;
    double time;
    void *extra;
};

enum ThreadMessageType : uint32_t {
    TMSG_SAMPLEEND = 5,
    TMSG_SAMPLELOOP = 6,
    TMSG_MUSICEND = 7,
    TMSG_VIDEOEND = 8,
    TMSG_RUNFINISHED = 10,
    TMSG_RUNOUTPUT = 12,
    TMSG_RUNCALLBACK = 13,
    TMSG_USERMESSAGE = 14,
};

struct ThreadMessage {
    ThreadMessage *next;
    uint32_t type;
    ObjectId id;
    int32_t time;
    int32_t count;
};

// Payloads that belong to their message (freed with it). RunOutput keeps its text in the same
// allocation, behind the record.
struct RunOutputPayload {
    void *program;
    char *text;
    uint32_t length;
};
struct RunCallbackPayload {
    int32_t function;
    int32_t userdata;
};

// The pair a plug-in hands over with code 1 (and the extra of kind 24).
struct PluginFunctionEvent {
    int32_t (*function)(VMState *vm, void *userData);
    void *userData;
};

// ---------------------------------------------------------------------------------------------
// Input-event queue

// Start-up hands over the list mutex that guards the queue (NULL forgets it).
void evt_SetInputQueueMutex(Mutex *mutex);
Mutex *evt_GetInputQueueMutex();
void evt_LockInputQueue();
void evt_UnlockInputQueue();
void evt_SetEventsEnabled(uint32_t on);
uint32_t evt_GetEventsEnabled();
// Milliseconds; -1 never expires.
void evt_SetEventTimeout(int32_t ms);
int32_t evt_GetEventTimeout();
void evt_SetLastSweepTime(const TimeVal *when);

// 1 queued, 0 not queued, -1 out of memory. The caller keeps extra unless 1 is returned.
int32_t evt_PostInputEvent(DisplayRecord *display, uint32_t kind, int32_t a, int32_t b, int32_t c, void *extra);
// One event of a batch; result is what evt_PostInputEvent would have answered for it.
struct InputEventPost {
    DisplayRecord *display;
    uint32_t kind;
    int32_t a, b, c;
    void *extra;
    int32_t result;
};
// Posts count events in their order under one lock, as many evt_PostInputEvent calls would, with
// one time stamp for the batch; returns the number queued. Any thread.
uint32_t evt_PostInputEvents(InputEventPost *events, uint32_t count);
void evt_PostQuitEvent();
// The caller holds the queue lock. n + 1, or 0 when there is no n-th event.
uint32_t evt_PeekInputEvent(VMState *vm, uint32_t n, InputEventInfo *out, uint32_t take);
// The first n + 1 events, or all for 0xFFFFFFFF.
void evt_RemoveInputEvents(VMState *vm, uint32_t n, uint32_t lock);
void evt_DetachDisplayEvents(DisplayRecord *display);
// The first queued event (the caller holds the lock); for diagnostics and tests.
InputEvent *evt_FirstQueuedEvent();
void evt_FreeEventExtra(VMState *vm, uint32_t kind, void *extra);
void evt_ExpireInputEvents(VMState *vm);
// The line hook's sweep: nothing while the queue is empty; otherwise one clock reading,
// the expiry when ten seconds passed since the last sweep, and a sweep tick asked for while
// events stay queued.
void evt_CheckEventTimeout(VMState *vm);
// Whether any input event is queued (no lock; a hint that may be stale by the time it is read).
uint32_t evt_InputQueued();
void evt_Wake();
int32_t gfx_CheckEvents(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *result);

// The quitting switches of the event library; the event sources apply them.
void evt_SetQuitKeys(int32_t leftMouse, int32_t escape, int32_t ctrlC);  // -1 keeps a switch
void evt_GetQuitKeys(uint32_t *leftMouse, uint32_t *escape, uint32_t *ctrlC);

// Plug-in event codes.
enum PluginEventCode : uint32_t {
    PLUGEVT_QUIT = 0,
    PLUGEVT_RUNFUNCTION = 1,
    PLUGEVT_NOTHING = 2,
    PLUGEVT_MOUSEBUTTON = 3,
    PLUGEVT_KEY = 4,
    PLUGEVT_CLOSEWINDOW = 5,
    PLUGEVT_SIZEWINDOW = 6,
    PLUGEVT_MOVEWINDOW = 7,
    PLUGEVT_SHOWWINDOW = 8,
    PLUGEVT_ACTIVEWINDOW = 9,
    PLUGEVT_VANILLAKEY = 10,
    PLUGEVT_DROPFILE = 11,
    PLUGEVT_RAWKEY = 12,
    PLUGEVT_WHEEL = 13,
    PLUGEVT_MENUSELECT = 14,
    PLUGEVT_USERMESSAGE = 15,
    PLUGEVT_TRAYICON = 16,
    PLUGEVT_CLIPBOARD = 17,
};
int32_t evt_PostPluginEvent(VMState *vm, uint32_t code, void *data);
int32_t evt_PostPluginEventMain(uint32_t code, void *data);
// The VM state that evt_PostPluginEventMain uses; shutdown sets the shutting-down switch.
void evt_SetMainState(VMState *vm);
void evt_SetShuttingDown(uint32_t on);
uint32_t evt_GetShuttingDown();

// ---------------------------------------------------------------------------------------------
// The event tick (see vm_RaiseAttention): the line hook runs only when attention is raised, so
// work that the clock makes due needs a tick. Users that must be polled while the script runs
// (a window system connection, devices) hold it and get attention every millisecond.
enum EvtTickUser : uint32_t {
    EVT_TICK_DISPLAY = 0,   // a window system connection is open
    EVT_TICK_SOUND = 1,     // channels are playing whose end the device poll notices
    EVT_TICK_DEVICES = 2,   // joysticks or other polled devices are open
    EVT_TICK_TEST = 31,
};
void evt_AcquireTick(uint32_t user);
void evt_ReleaseTick(uint32_t user);
uint32_t evt_TickUsers();
// The line hook calls this on every call: a tick left unserved for a millisecond (the script
// waited) stops the tick until the script runs lines again, and this starts it again.
void evt_TickServed();
// 1 while the tick waits for its last tick to be served (for tests).
uint32_t evt_TickParked();
// Attention once, ten seconds from now (a pending request is kept, not moved).
void evt_WantSweep();
uint32_t evt_SweepPending();
// Shutdown: stops the tick thread (it starts again on the next use).
void evt_StopTick();
// For tests: the delay of the sweep's tick (0 restores ten seconds).
void evt_SetSweepTickPeriod(int32_t ms);

// ---------------------------------------------------------------------------------------------
// Thread-message queue

int32_t evt_InitThreadMessages();
void evt_PostThreadMessage(uint32_t type, const ObjectId *id, int32_t unit, uint32_t count, int32_t offset, uint32_t wake);
uint32_t evt_GetThreadMessage(uint32_t *type, ObjectId *id, int32_t *time, int32_t *count);
void evt_FreeThreadMessages();
// Frees the payload of a message of types 12, 13 and 14; the others own none.
void evt_FreeMessagePayload(uint32_t type, void *payload);

// ---------------------------------------------------------------------------------------------
// Wake-up pipe and platform steps

int32_t os_CreateWakePipe(int32_t *readEnd, int32_t *writeEnd);
// Async-signal-safe; keeps errno.
int32_t os_PostWakeMessage(uint32_t kind, uintptr_t value);
int32_t os_WakeMainLoop();
int32_t os_WaitForWakeup();
// The read end of the current pipe (-1 when none).
int32_t os_GetWakeReadFd();
int32_t os_GetWakeWriteFd();
uint32_t os_DrainWakePipe(VMState *vm);
int32_t os_PollDevices(VMState *vm);
int32_t os_PlatformInit();
void os_PlatformShutdown();
// Puts an earlier pair back as the wake-up pipe; the replaced pair is retired (kept open).
void os_RestoreWakePipe(int32_t readEnd, int32_t writeEnd);
// One WakeMessage to a given write end (async-signal-safe, keeps errno).
int32_t os_WriteWakeMessage(int32_t fd, uint32_t kind, uintptr_t value);
