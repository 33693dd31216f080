// What the event system needs from the display layer and the plug-in host. Those subsystems
// install their services here at start-up; until they do, a headless stand-in serves: waiting
// blocks on the wake-up pipe, handling drains the pipe and polls the devices, and there are no
// displays and no plug-in event types. The other subsystems register in core/evt_registry.h.
#pragma once

#include <poll.h>

#include <cstdint>

#include "core/events/evt_types.h"
#include "core/os/os.h"

struct VMState;
struct DisplayRecord;
struct BGPicNode;

enum : uint32_t {
    EVT_DISPLAY_HANDLERS = 37,
    EVT_GLOBAL_HANDLERS = 14,
    EVT_KEY_STATES = 314,
};

// The part of a display record that the event system reads and writes. The display layer
// keeps one inside every DisplayRecord and hands it out through EvtDisplayLayer::input.
struct EvtDisplayInput {
    uintptr_t platformHandle;    // the adapter's window handle
    int32_t x, y;                // window position
    int32_t width, height;       // the display's own size
    uint32_t state;              // 1 open and shown, 2 hidden
    uint32_t active;
    uint32_t fullscreen;
    uint32_t noModeSwitch;
    uint32_t requesterOpen;
    uint32_t closeHandled;
    uint32_t autoScale;
    uint32_t layerScale;
    uint32_t systemScale;
    double systemScaleFactor;
    double scaleX, scaleY;       // contents scale factors
    int32_t offsetX, offsetY;    // contents offsets
    int32_t orientation;
    // The button, key and pointer-moved fields may be stored by a plug-in's thread while the main
    // thread reads them: both sides go through evt_LoadShared / evt_StoreShared.
    uint8_t leftButton, rightButton, midButton;
    uint8_t keyState[EVT_KEY_STATES];
    uint8_t rawKeyState[EVT_KEY_STATES];
    uint32_t pointerMoved;
    TimeVal pointerTime;
    HandlerPair handlers[EVT_DISPLAY_HANDLERS];
};

template <typename T>
inline T evt_LoadShared(const T &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <typename T>
inline void evt_StoreShared(T &field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

template <typename T>
inline T evt_TakeShared(T &field, T value)
{
    return __atomic_exchange_n(&field, value, __ATOMIC_RELAXED);
}

// The display layer's services, in one replaceable table. Every entry may be NULL.
struct EvtDisplayLayer {
    EvtDisplayInput *(*input)(DisplayRecord *display);
    DisplayRecord *(*firstDisplay)();
    DisplayRecord *(*nextDisplay)(DisplayRecord *display);
    DisplayRecord *(*currentDisplay)();
    // disp_WaitEvents and disp_HandleEvents. A wait of the back end's own ends no later than
    // tmr_WaitTimeout() says (the earliest timer deadline), as os_WaitForWakeup does, so that a
    // timer signal that comes late cannot make it outlast a due timeout.
    int32_t (*waitEvents)(VMState *vm, uint32_t flags);
    // The event pump. Waiting commands call it on every turn (flags 2 or 8). The line hook
    // (flags 1) calls it only when the attention word is raised (vm_RaiseAttention): after a
    // wake-up message, a queued input event, an end request, or the event tick. A back end
    // whose events arrive on a connection (X11: XPending turns into a system call once its
    // buffer is empty) therefore holds the tick while a connection is open
    // (evt_AcquireTick(EVT_TICK_DISPLAY)), so it is polled at most once a millisecond while the
    // script runs, and raises attention itself when it learns of pending events another way
    // (its connection found readable by a wait, events read ahead into its buffer). Events keep
    // the time stamps of their source, so the delay is invisible to scripts.
    int32_t (*handleEvents)(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *code);
    // Non-zero when a display adapter is installed.
    uint32_t (*adapterInstalled)();
    // The adapter's ForceEventLoopIteration; 0 when it did nothing.
    int32_t (*forceEventLoopIteration)();
    // Adds the X server connections to a wait: writes up to max entries, returns their count.
    int32_t (*addWaitFds)(pollfd *fds, int32_t max);
    void (*notePointerPoll)(const WakeMessage *msg);
    void (*pollJoysticks)(VMState *vm);
    int32_t (*setDisplayGeometry)(VMState *vm, DisplayRecord *display, int32_t width, int32_t height);
    void (*refreshAll)(VMState *vm, DisplayRecord *display);
    uint32_t (*mayToggleFullscreen)(DisplayRecord *display);
    int32_t (*openDisplay)(VMState *vm, DisplayRecord *display, uint32_t mode);
    uint32_t (*getQualifiers)(DisplayRecord *display);
    void (*getPointerPos)(DisplayRecord *display, int32_t *x, int32_t *y);
    // How scripts name the display.
    ObjectId (*objectId)(DisplayRecord *display);
    // Whether the window takes dropped files (the X11 back end's part; a display adapter's
    // window is told through the plug-in hook instead).
    int32_t (*acceptDrops)(VMState *vm, DisplayRecord *display, uint32_t accept);
    // Switches watching the clipboard on or off for the display (without a display adapter).
    int32_t (*watchClipboard)(VMState *vm, DisplayRecord *display, uint32_t on);
    // Tells a display adapter's window whether its close button goes to the script.
    void (*setAdapterCloseHandled)(DisplayRecord *display, uint32_t handled);
    // The display layer's part of forgetting pressed keys and buttons (the back end's input
    // state, the pressed states of buttons); the event system clears its own arrays itself.
    void (*resetInputState)(VMState *vm, DisplayRecord *display);
    // The background picture the display shows (its buttons hear the display's mouse).
    BGPicNode *(*backgroundPicture)(DisplayRecord *display);
};

// The headless stand-in's waiting (the wake-up pipe only) and handling (drains the pipe and polls
// the devices; 1 when the end was requested).
int32_t evt_HeadlessWait(VMState *vm, uint32_t flags);
int32_t evt_HeadlessHandle(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *code);

// NULL restores the headless stand-in.
void evt_SetDisplayLayer(const EvtDisplayLayer *layer);
const EvtDisplayLayer *evt_GetDisplayLayer();

// Helpers over the installed table (NULL entries answer neutrally).
EvtDisplayInput *evt_DisplayInput(DisplayRecord *display);
DisplayRecord *evt_FindDisplayByHandle(uintptr_t handle);
DisplayRecord *evt_FirstDisplay();
uint32_t evt_AdapterInstalled();

// A plug-in's event type (kinds 34 and up).
struct EventTypeRecord {
    EventTypeRecord *next;
    const char *name;
    uint32_t id;
    uint32_t mode;     // 1: the plug-in pushes the callback's values and owns the data's release
    uint32_t removed;
    HandlerPair handler;
    void (*fill)(VMState *vm, uint32_t type, void *data);
    int32_t (*push)(VMState *vm, uint32_t type, void *data, uint32_t timeNow);
    void (*cleanup)(VMState *vm, uint32_t type, void *data);
    void (*free)(VMState *vm, uint32_t type, void *data);
};

// The plug-in host publishes the head of its event-type list here.
void evt_SetEventTypeList(EventTypeRecord **head);
// The type of that id, NULL when none.
EventTypeRecord *evt_FindEventType(uint32_t id);
EventTypeRecord *evt_FirstEventType();

// Every script object starts with the object registry's node header {type, id, handle, data
// list, next}; this reads how scripts name the object.
ObjectId evt_NodeObjectId(const void *node);

// The player's end-requested word: set by a quit request on any thread.
void evt_SetEndRequested(uint32_t on);
uint32_t evt_EndRequested();
// The player core installs the word the interpreter watches; until then a word of our own.
void evt_SetEndRequestedWord(int *word);
// A failure outside the script ends the run (a lost X server): the end is requested, and the run
// ends with that error code instead of as a quit. The first code stays; 0 while none was asked.
void evt_RequestEndWithError(int32_t code);
int32_t evt_EndError();
// Test builds start a new run without one.
void evt_ClearEndError();
