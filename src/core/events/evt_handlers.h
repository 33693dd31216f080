// The engine of the event library: installing handlers, finding them by name, the library's
// start and free-all, and the commands whose work is not the script binding's.
#pragma once

#include <cstdint>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_types.h"

struct VMState;
struct PluginBase;
struct DisplayRecord;

enum HandlerChange : uint32_t {
    HANDLER_KEEP = 0,    // the field was nil
    HANDLER_REMOVE = 1,  // a number
    HANDLER_SET = 2,     // a function
};

enum : uint32_t {
    ATTR_DURATION = 14,
    ATTR_FUNCTION = 58,
    ATTR_USERDATA = 59,
    OBJTYPE_EVENTHANDLER = 40,
};

// Applies one name's change to its pair. fnRef is the new function's reference (SET);
// withUserdata says that the command got a userdata argument, udRef is this pair's own new
// reference to it (-1 without). Replaced references are purged from the pending callbacks
// and released.
void evt_ChangeHandlerPair(VMState *vm, HandlerPair *pair, uint32_t change, int32_t fnRef, uint32_t withUserdata,
                           int32_t udRef);

// The pairs as they were before an InstallEventHandler, to tell what changed.
struct EvtHandlerSnapshot {
    HandlerPair display[EVT_DISPLAY_HANDLERS];
    HandlerPair global[EVT_GLOBAL_HANDLERS];
};
void evt_SnapshotHandlers(DisplayRecord *display, EvtHandlerSnapshot *out);
// What follows the pairs' changes: the close-handled flag, drop acceptance, clipboard watching,
// the network's poll interval, the sound and video end events. 0 or an error.
int32_t evt_FinishHandlerChanges(VMState *vm, DisplayRecord *display, const EvtHandlerSnapshot *before);

// The pair of a handler name (per-display names for display, then global names, then plug-in
// event types): 0, or ERR_UNKNOWNTAG (the caller names it).
int32_t evt_FindHandlerByName(const char *name, DisplayRecord *display, HandlerPair **out);
// ATTR_FUNCTION or ATTR_USERDATA of a pair: the reference (-1 unset), else ERR_UNKNOWNATTR.
int32_t evt_GetHandlerAttribute(const HandlerPair *pair, uint32_t attr, int32_t *ref);

// Interval (41) and timeout (42) attributes: a reference for ATTR_FUNCTION / ATTR_USERDATA
// (-1 unset), the period for ATTR_DURATION. Errors as the lookups give them, or 1080.
int32_t evt_GetIntervalAttribute(uint32_t type, const ObjectId *id, uint32_t attr, int32_t *ref, double *number);

// The library's start (without its command and type registration) and its free-all.
int32_t evt_InitEngine(VMState *vm);
void evt_FreeAll(VMState *vm);

// WaitEvent: 1055 while one runs already.
int32_t evt_WaitEvent(VMState *vm);
// FreeEventCache: the input queue emptied, every pending callback purged.
void evt_FreeEventCache(VMState *vm);
// RunCallback's message: 0 or ERR_MEM (the references stay the caller's then).
int32_t evt_PostRunCallback(int32_t functionRef, int32_t userdataRef);

// Message ports. The text of SendMessage: the message, then for each argument a space and the
// argument in double quotes; 1055 for an empty message or one with a space. *out is os_Alloc'd.
int32_t evt_BuildPortMessage(const char *message, const char *const *args, uint32_t count, char **out);
int32_t evt_CreatePort(const char *name);
int32_t evt_SendPortMessage(const char *port, const char *text);
// An IPC adapter: a plug-in whose CreateIPCPort (name, 0) -> port, FreeIPCPort (port) and
// SendIPCMessage (port name, text, size, 0) -> success take the place of the built-in message
// ports. 0, 1055 without the IPC-adapter capability, 1518 when adapters can no longer be
// installed or the installed one holds the place exclusively (flags bit 0).
int32_t evt_SetIPCAdapter(PluginBase *plugin, uint32_t flags);
PluginBase *evt_GetIPCAdapter();
uint32_t evt_GetIPCAdapterFlags();
// Puts back the adapter that served before (NULL: none) without the checks of installing one:
// the plug-in host, when a plug-in that installed itself fails to load.
void evt_RestoreIPCAdapter(PluginBase *plugin, uint32_t flags);

// Plug-in interface entries.
// Runs a kind 21 callback for a plug-in event type at once, then frees data as the type says.
int32_t evt_RunPluginEventNow(VMState *vm, uint32_t type, void *data);
// The function reference of a plug-in event type by name (-1 none); tag 1 of the tag list
// (pairs of pointer-sized words ended by tag 0) points to an int32_t for the userdata reference.
int32_t evt_GetPluginEventHandler(const char *name, const uintptr_t *tags);

// CheckEvent (mode 1) and CheckEvents (mode 2): with a display adapter its pending events are
// handled first; nothing while a plug-in has switched checking off.
int32_t evt_CheckEvents(VMState *vm, uint32_t mode);
void evt_SetCheckingDisabled(uint32_t off);
// disp_WaitEvents through the display layer.
int32_t evt_WaitEvents(VMState *vm, uint32_t flags);

// Waiting on input state of a display (the current one for the commands).
enum EvtButton : uint32_t { EVT_BUTTON_LEFT = 0, EVT_BUTTON_RIGHT = 1, EVT_BUTTON_MIDDLE = 2 };
// Switched by a plug-in: the waiting commands then fail with 1638.
void evt_SetModalForbidden(uint32_t on);
uint32_t evt_GetModalForbidden();
// WaitLeftMouse / WaitRightMouse / WaitMidMouse: press and release, then the queue emptied.
int32_t evt_WaitMouseButton(VMState *vm, DisplayRecord *display, uint32_t button);
// WhileMouseDown / WhileRightMouseDown: waits while the button is down.
int32_t evt_WhileMouseButton(VMState *vm, DisplayRecord *display, uint32_t button);
// WhileKeyDown on a key code (the key of the last ONKEYDOWN label event).
int32_t evt_WhileKeyDown(VMState *vm, DisplayRecord *display, int32_t code);
// WaitKeyDown: key NULL or "any" waits for any key and gives its code in *pressed (0 none).
int32_t evt_WaitKeyDown(VMState *vm, DisplayRecord *display, const char *key, uint32_t raw, int32_t *pressed);
// IsKeyDown: *state 0 or 1; for "any" *lowest gets the lowest key down (0 none).
int32_t evt_IsKeyDown(DisplayRecord *display, const char *key, uint32_t raw, int32_t *state, int32_t *lowest);
