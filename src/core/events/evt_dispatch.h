// The dispatcher: it collects what happened (fired timers, thread messages, pointer motion,
// queued input) into pending callbacks, and the runner calls the script's handlers one by one.
#pragma once

#include <cstdint>

#include "core/events/evt_hosts.h"
#include "core/events/evt_types.h"

struct VMState;
struct DisplayRecord;

enum CallbackKind : uint32_t {
    CBK_NONE = 0,
    CBK_BUTTON = 1,
    CBK_KEY = 2,
    CBK_WINDOW = 3,
    CBK_SIZEWINDOW = 4,
    CBK_MOVEWINDOW = 5,
    CBK_INTERVAL = 6,
    CBK_TIMEOUT = 7,
    CBK_MOUSEMOVE = 8,
    CBK_MEDIAEND = 9,
    CBK_LABEL = 11,
    CBK_MODESWITCH = 12,
    CBK_DROPFILE = 13,
    CBK_CONNECT = 14,
    CBK_DISCONNECT = 15,
    CBK_RECEIVEDATA = 16,
    CBK_RECEIVEUDPDATA = 17,
    CBK_USERMESSAGE = 18,
    CBK_ORIENTATION = 19,
    CBK_FILLMUSICBUFFER = 20,
    CBK_PLUGIN = 21,
    CBK_TOUCH = 22,
    CBK_APPMESSAGE = 23,
    CBK_MENUSELECT = 24,
    CBK_RUNFINISHED = 25,
    CBK_ACCELEROMETER = 27,
    CBK_GYROSCOPE = 28,
    CBK_RUNOUTPUT = 29,
    CBK_RUNCALLBACK = 30,
};

// What evt_PurgePendingCallbacks removes besides a kind's object.
enum PurgeWhat : uint32_t {
    PURGE_DISPLAY = 31,
    PURGE_REFERENCE = 32,
    PURGE_ALL = 33,
};

struct PendingCallback {
    PendingCallback *next;
    DisplayRecord *display;
    uint32_t kind;
    void *object;
    void *object2;
    int32_t function;
    int32_t userdata;
    int32_t value1;
    int32_t value2;
    ObjectId id;
    int32_t a, b, c;
    char action[64];
    char keyText[32];
    const char *message;
    uint32_t inputKind;
    void *extra;
    int32_t stackTop;
    uint32_t hasId;
    ObjectId reportedId;
    EventTypeRecord *eventType;
    void *pluginData;
    double time;
    uint32_t timeNow;
    uint32_t busy;
    uint32_t flags;        // bit 0: an OnMusicEnd whose music was freed
    uint32_t freeProgram;
    uint32_t hasPosition;
};

// Global handler slots, in the order of their names.
enum GlobalHandler : uint32_t {
    GH_ONSAMPLELOOP = 0,
    GH_ONSAMPLEEND = 1,
    GH_ONMUSICEND = 2,
    GH_ONAREXX = 3,
    GH_ONCONNECT = 4,
    GH_ONDISCONNECT = 5,
    GH_ONRECEIVEDATA = 6,
    GH_ONRECEIVEUDPDATA = 7,
    GH_ONVIDEOEND = 8,
    GH_ONUSERMESSAGE = 9,
    GH_FILLMUSICBUFFER = 10,
    GH_RUNFINISHED = 11,
    GH_DIRECTORYCHANGED = 12,
    GH_RUNOUTPUT = 13,
};

struct EvtHandlerName {
    const char *name;    // the key of InstallEventHandler's table
    const char *action;  // NULL where nothing fires it on this platform
    uint32_t kind;       // CallbackKind
};
extern const EvtHandlerName evt_DisplayHandlerNames[EVT_DISPLAY_HANDLERS];
extern const EvtHandlerName evt_GlobalHandlerNames[EVT_GLOBAL_HANDLERS];

// One field of a message table, described without the VM.
enum EvtFieldType : uint32_t {
    EVTF_NUMBER = 0,
    EVTF_STRING = 1,      // text of length bytes (may hold NUL bytes)
    EVTF_OBJECTID = 2,    // {id, NULL} becomes a number, else the handle as light userdata
    EVTF_STRINGLIST = 3,  // NUL-terminated names ended by an empty one: a table from index 0
    EVTF_REFERENCE = 4,   // the value of a registry reference
};

struct EvtField {
    const char *key;
    uint32_t type;
    double number;
    const char *text;
    uint32_t length;
    ObjectId id;
    int32_t ref;
};

enum : uint32_t { EVT_MESSAGE_FIELDS = 24 };

struct EvtMessage {
    EvtField fields[EVT_MESSAGE_FIELDS];
    uint32_t count;
    char scratch[512];   // texts built for the message (sanitised output, parsed arguments)
    char *bigText;       // a longer built text (os_Alloc), freed by evt_ClearMessage
};

// The message table of a callback, with "userdata" and "timestamp". Fills cb's has-id flag
// and reported id.
void evt_BuildMessage(PendingCallback *cb, double now, EvtMessage *out);
void evt_ClearMessage(EvtMessage *msg);
const EvtField *evt_FindField(const EvtMessage *msg, const char *key);

// The VM's side of running a handler: the script glue installs it.
struct EvtScriptHost {
    // Pushes the function and the message table and makes the protected call; with results
    // retained the copy of the table goes under the function (at cb->stackTop + 1). Returns
    // the call's error code.
    int32_t (*call)(VMState *vm, PendingCallback *cb, const EvtMessage *msg, uint32_t dropResults);
    // Finishes the result table of a check after cb ran (NULL: nothing ran) and leaves it as
    // the one result.
    int32_t (*pushCheckResult)(VMState *vm, PendingCallback *cb);
    void (*unref)(VMState *vm, int32_t ref);
    // The stack top, recorded when a callback starts.
    int32_t (*getTop)(VMState *vm);
};
void evt_SetScriptHost(const EvtScriptHost *host);
const EvtScriptHost *evt_GetScriptHost();

// The player's start time, the origin of every "timestamp".
void evt_SetStartTime(double seconds);
double evt_GetStartTime();

HandlerPair *evt_GetGlobalHandler(uint32_t slot);
void evt_ResetGlobalHandlers();

int32_t evt_DispatchEvents(VMState *vm, uint32_t mode, uint32_t noLabelHover);
int32_t evt_QueueCallback(PendingCallback *tmpl, uint32_t timeNow);
void evt_ClearTemplate(PendingCallback *tmpl);
int32_t evt_RunPendingCallbacks(VMState *vm, PendingCallback *result);
int32_t evt_InvokeCallback(VMState *vm, PendingCallback *cb, uint32_t dropResults, uint32_t timeNow);
int32_t evt_RunCallbacksForCheck(VMState *vm, uint32_t mode);
int32_t evt_ProcessEvents(VMState *vm, uint32_t mode);
void evt_PurgePendingCallbacks(VMState *vm, uint32_t what, void *ref);
void evt_CancelMusicEndCallbacks(const ObjectId *music);
int32_t evt_RunFillMusicBuffer(VMState *vm, PendingCallback *tmpl, const ObjectId *music, int32_t samples, int32_t count);
// The first pending callback (diagnostics and tests).
PendingCallback *evt_FirstPendingCallback();
uint32_t evt_CountPendingCallbacks();
void evt_FreePendingCallbacks(VMState *vm);

// Key texts of key events: kind 3 or 29 with a key code; the text fits 32 bytes.
void evt_KeyText(uint32_t inputKind, int32_t code, char *out, uint32_t size);
// A key code's name from rows fromRow to toRow - 1 of the key-name table, else NULL.
const char *evt_KeyNameOf(int32_t code, uint32_t fromRow, uint32_t toRow);
// The name scripts see for a key: "TAB", a row name before the modifiers, or the character.
void evt_GetKeyName(int32_t code, char *buffer, uint32_t size);
// A one-character text gives its code (printable ASCII, no space), a longer one a row's code
// matched without case; 0 when unknown.
int32_t evt_ParseKeyName(const char *text);
// Window coordinates to the display's own (offset, then scale, truncated).
void evt_WindowToDisplay(const EvtDisplayInput *in, int32_t wx, int32_t wy, int32_t *x, int32_t *y);
// The pointer on a display in display coordinates.
int32_t evt_GetMouseX(DisplayRecord *display);
int32_t evt_GetMouseY(DisplayRecord *display);
