// Installing handlers and the library-level steps around the dispatcher.
#include "core/events/evt_handlers.h"

#include <strings.h>

#include <cstring>

#include "core/events/evt_interval.h"
#include "core/events/evt_labels.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/events/evt_timer.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Nonzero while evt_WaitEvent runs, so that a call made from inside it is refused instead of
// dispatching a second time.
uint32_t g_waitEventRunning = 0;

// The IPC adapter's entry points: words of its PluginBase.
constexpr int32_t kSlotCreateIPCPort = 247;
constexpr int32_t kSlotFreeIPCPort = 248;
constexpr int32_t kSlotSendIPCMessage = 249;
using CreateIPCPortFn = void *(*)(const char *name, uintptr_t reserved);
using FreeIPCPortFn = void (*)(void *port);
using SendIPCMessageFn = int32_t (*)(const char *portName, const char *text, uint32_t size, uintptr_t reserved);

// NULL means ports and messages go through EvtPortHost; otherwise they go through the entry points
// of this plug-in.
PluginBase *g_ipcAdapter = nullptr;  // main thread
uint32_t g_ipcAdapterFlags = 0;
// The one port created through the adapter; NULL when none is open or the last creation failed.
void *g_ipcAdapterPort = nullptr;

// Does nothing without an adapter or a port, so it may be called repeatedly. The port is forgotten
// even when the adapter offers no free function.
void freeAdapterPort()
{
    if (!g_ipcAdapter || !g_ipcAdapterPort)
        return;
    if (auto fn = reinterpret_cast<FreeIPCPortFn>(file_AdapterWord(g_ipcAdapter, kSlotFreeIPCPort)))
        fn(g_ipcAdapterPort);
    g_ipcAdapterPort = nullptr;
}

void purgeAndRelease(VMState *vm, int32_t *ref)
{
    if (*ref == -1)
        return;
    // The purge comes before the release, while the reference still names its value. In the other
    // order, queued callbacks could still refer to a reference that is already gone.
    evt_PurgePendingCallbacks(vm, PURGE_REFERENCE, ref);
    const EvtScriptHost *h = evt_GetScriptHost();
    if (h && h->unref)
        h->unref(vm, *ref);
    *ref = -1;
}

// Without the message bus back end opening a port or sending fails as when its library is
// missing. The message names the library; otherwise it would show whatever text an earlier error
// left behind.
int32_t noMessageBus()
{
    err_SetStringArg("libdbus-1.so.3");
    return ERR_OPENLIB;
}

bool anyNetwork(const HandlerPair *g)
{
    return g[GH_ONCONNECT].function != -1 || g[GH_ONDISCONNECT].function != -1 ||
           g[GH_ONRECEIVEDATA].function != -1 || g[GH_ONRECEIVEUDPDATA].function != -1;
}

}  // namespace

// Takes over fnRef and udRef and releases what they replace. With a pair of {5, 6}, HANDLER_SET
// with fnRef 9 and no userdata gives {9, 6}, while a change that is neither keep nor set, without
// userdata, gives {-1, -1}.
void evt_ChangeHandlerPair(VMState *vm, HandlerPair *pair, uint32_t change, int32_t fnRef, uint32_t withUserdata,
                           int32_t udRef)
{
    if (change == HANDLER_KEEP)
        return;
    purgeAndRelease(vm, &pair->function);
    pair->function = change == HANDLER_SET ? fnRef : -1;
    if (change == HANDLER_SET && !withUserdata)
        return;  // a new function without a userdata argument keeps the old userdata
    purgeAndRelease(vm, &pair->userdata);
    pair->userdata = withUserdata ? udRef : -1;
}

// Call it before changing handlers, so that evt_FinishHandlerChanges can compare afterwards. The
// references are copied as plain numbers without holding them, so they serve for comparison and
// not for calling. A display without input state reads as having no handlers.
void evt_SnapshotHandlers(DisplayRecord *display, EvtHandlerSnapshot *out)
{
    EvtDisplayInput *in = evt_DisplayInput(display);
    for (uint32_t i = 0; i < EVT_DISPLAY_HANDLERS; ++i)
        out->display[i] = in ? in->handlers[i] : HandlerPair{-1, -1};
    for (uint32_t i = 0; i < EVT_GLOBAL_HANDLERS; ++i)
        out->global[i] = *evt_GetGlobalHandler(i);
}

// Carries handler changes to the parts that must act on them, by comparing the current pairs with
// the snapshot. An error from the display layer returns at once, and the network, sound and video
// steps below are then not reached.
int32_t evt_FinishHandlerChanges(VMState *vm, DisplayRecord *display, const EvtHandlerSnapshot *before)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (EvtDisplayInput *in = evt_DisplayInput(display)) {
        // Positions in the display's handler table; they must follow the order of that table.
        constexpr uint32_t kClose = 3, kDrop = 17, kClipboard = 18;
        in->closeHandled = in->handlers[kClose].function != -1 ? 1 : 0;
        bool adapter = evt_AdapterInstalled() != 0;
        // References are compared, not just set against unset, so replacing function 5 by function
        // 9 announces acceptance again.
        if (in->handlers[kDrop].function != before->display[kDrop].function) {
            uint32_t accept = in->handlers[kDrop].function != -1 ? 1 : 0;
            // With an adapter the plug-ins learn of the change through their hook, which needs the
            // platform handle. Without one the display layer is told directly, and only while the
            // display is in state 1.
            if (adapter) {
                const EvtPluginHost *plugins = evt_Host<EvtPluginHost>();
                if (in->platformHandle && plugins && plugins->callHooks)
                    plugins->callHooks(vm, PLUGHOOK_ACCEPTDROP, in->platformHandle, accept);
            } else if (in->state == 1 && l->acceptDrops) {
                if (int32_t err = l->acceptDrops(vm, display, accept))
                    return err;
            }
        }
        // Clipboard watching goes only through the display layer, so nothing is requested while an
        // adapter is installed.
        if (!adapter && in->handlers[kClipboard].function != before->display[kClipboard].function && l->watchClipboard) {
            if (int32_t err = l->watchClipboard(vm, display, in->handlers[kClipboard].function != -1 ? 1 : 0))
                return err;
        }
        if (adapter && in->platformHandle && l->setAdapterCloseHandled)
            l->setAdapterCloseHandled(display, in->closeHandled);
    }
    HandlerPair now[EVT_GLOBAL_HANDLERS];
    for (uint32_t i = 0; i < EVT_GLOBAL_HANDLERS; ++i)
        now[i] = *evt_GetGlobalHandler(i);
    // The four network handlers share one poll interval: it is acquired when the first of them is
    // set and released when the last is gone. Adding OnReceiveData while OnConnect is set
    // therefore does neither, which keeps acquire and release paired.
    bool wasNet = anyNetwork(before->global), isNet = anyNetwork(now);
    if (wasNet && !isNet)
        evt_ReleasePollInterval(vm, 1);
    else if (isNet && !wasNet) {
        if (int32_t err = evt_AcquirePollInterval(vm, 1))
            return err;
    }
    const EvtSoundHost *sound = evt_Host<EvtSoundHost>();
    bool soundChanged = false;
    for (uint32_t slot : {GH_ONSAMPLELOOP, GH_ONSAMPLEEND, GH_ONMUSICEND})
        soundChanged = soundChanged || now[slot].function != before->global[slot].function;
    // A change in one of the three slots reports all three, each with its own current state.
    if (soundChanged && sound && sound->setEndEventWanted)
        for (uint32_t slot : {GH_ONSAMPLELOOP, GH_ONSAMPLEEND, GH_ONMUSICEND})
            sound->setEndEventWanted(evt_GlobalHandlerNames[slot].name, now[slot].function != -1 ? 1 : 0);
    const EvtVideoHost *video = evt_Host<EvtVideoHost>();
    if (now[GH_ONVIDEOEND].function != before->global[GH_ONVIDEOEND].function && video && video->setEndEventWanted)
        video->setEndEventWanted("onvideoend", now[GH_ONVIDEOEND].function != -1 ? 1 : 0);
    return 0;
}

// The display's handlers are searched first, then the global ones, then the plug-in event types,
// and the first match wins, so a plug-in type cannot replace a built-in name. *out points to the
// live pair, so writing through it changes the handler; on failure it is NULL.
int32_t evt_FindHandlerByName(const char *name, DisplayRecord *display, HandlerPair **out)
{
    *out = nullptr;
    if (!name)
        return ERR_UNKNOWNTAG;
    // Without input state for the display, its names are skipped and the search goes on with the
    // global handlers.
    if (EvtDisplayInput *in = evt_DisplayInput(display)) {
        for (uint32_t i = 0; i < EVT_DISPLAY_HANDLERS; ++i) {
            if (strcasecmp(name, evt_DisplayHandlerNames[i].name) == 0) {
                *out = &in->handlers[i];
                return 0;
            }
        }
    }
    for (uint32_t i = 0; i < EVT_GLOBAL_HANDLERS; ++i) {
        if (strcasecmp(name, evt_GlobalHandlerNames[i].name) == 0) {
            *out = evt_GetGlobalHandler(i);
            return 0;
        }
    }
    // Removed event types can still be in the list, so they are passed over here, as are types
    // without a name.
    for (EventTypeRecord *t = evt_FirstEventType(); t; t = t->next) {
        if (!t->removed && t->name && strcasecmp(name, t->name) == 0) {
            *out = &t->handler;
            return 0;
        }
    }
    return ERR_UNKNOWNTAG;
}

// Hands out the stored reference itself without creating a new one; -1 means nothing is set. An
// unknown attribute leaves *ref untouched.
int32_t evt_GetHandlerAttribute(const HandlerPair *pair, uint32_t attr, int32_t *ref)
{
    if (attr == ATTR_FUNCTION)
        *ref = pair->function;
    else if (attr == ATTR_USERDATA)
        *ref = pair->userdata;
    else
        return ERR_UNKNOWNATTR;
    return 0;
}

// References come back in *ref and the duration in *number; whichever is not asked for keeps its
// default of -1 or 0. If the object is not found, neither output is written.
int32_t evt_GetIntervalAttribute(uint32_t type, const ObjectId *id, uint32_t attr, int32_t *ref, double *number)
{
    IntervalNode *n;
    // Every type other than OBJTYPE_TIMEOUT is looked up among the intervals.
    int32_t err = type == OBJTYPE_TIMEOUT ? evt_FindTimeout(id, &n) : evt_FindInterval(id, &n);
    if (err)
        return err;
    *ref = -1;
    *number = 0;
    switch (attr) {
    case ATTR_FUNCTION:
        *ref = n->function;
        return 0;
    case ATTR_USERDATA:
        *ref = n->userdata;
        return 0;
    case ATTR_DURATION:
        *number = n->period;
        return 0;
    default:
        return ERR_UNKNOWNATTR;
    }
}

int32_t evt_InitEngine(VMState *)
{
    if (const EvtPortHost *ports = evt_Host<EvtPortHost>(); ports && ports->loadLibrary)
        ports->loadLibrary();
    evt_SetEventsEnabled(1);
    evt_ResetGlobalHandlers();
    TimeVal now;
    os_GetTimeVal(&now);
    // Gives the sweep a starting point of now, before the platform timers are set up.
    evt_SetLastSweepTime(&now);
    return tmr_InitPlatformTimers();
}

// Teardown runs in dependency order: pending callbacks go first, intervals go before the platform
// timers, and the port library is unloaded last, after its port has been freed.
void evt_FreeAll(VMState *vm)
{
    evt_ResetLabelEvents();
    evt_FreePendingCallbacks(vm);
    // Must come before the adapter pointer is cleared, because freeing the port calls into the
    // adapter.
    freeAdapterPort();
    g_ipcAdapter = nullptr;
    g_ipcAdapterFlags = 0;
    evt_FreeAllIntervals(vm);
    tmr_ShutdownPlatformTimers();
    const EvtPortHost *ports = evt_Host<EvtPortHost>();
    if (ports && ports->freePort)
        ports->freePort();
    // Events are switched off under the queue's lock and before the queue is cleaned up, so a
    // thread already holding the lock finishes its work first. Without a mutex the switch is left
    // as it is.
    if (Mutex *m = evt_GetInputQueueMutex()) {
        os_LockMutex(m);
        evt_SetEventsEnabled(0);
        os_UnlockMutex(m);
    }
    evt_RemoveInputEvents(vm, 0xFFFFFFFFu, 1);
    if (ports && ports->unloadLibrary)
        ports->unloadLibrary();
}

int32_t evt_WaitEvent(VMState *vm)
{
    if (g_waitEventRunning)
        return ERR_WRONGUSAGE;
    // The destructor resets the flag on return, also after an error, so a failed wait does not
    // block the next one.
    struct Guard {
        Guard() { g_waitEventRunning = 1; }
        ~Guard() { g_waitEventRunning = 0; }
    } guard;
    return evt_ProcessEvents(vm, 0);
}

void evt_FreeEventCache(VMState *vm)
{
    // Both stores are cleared: queued input that has not been dispatched yet, and callbacks
    // already built from earlier events. Clearing just one would let old events still reach the
    // script.
    evt_RemoveInputEvents(vm, 0xFFFFFFFFu, 1);
    evt_PurgePendingCallbacks(vm, PURGE_ALL, nullptr);
}

// The two references travel in a heap block because the message is handled after this function has
// returned. If the allocation fails nothing is posted and the references stay with the caller.
int32_t evt_PostRunCallback(int32_t functionRef, int32_t userdataRef)
{
    auto *p = static_cast<RunCallbackPayload *>(os_Alloc(sizeof(RunCallbackPayload), 1));
    if (!p)
        return ERR_MEM;
    p->function = functionRef;
    p->userdata = userdataRef;
    // The payload pointer rides in the pointer half of the ObjectId, with the number half at 0.
    ObjectId id{0, p};
    evt_PostThreadMessage(TMSG_RUNCALLBACK, &id, 0, 0, 0, 1);
    return 0;
}

// Builds one line from the message word and its quoted arguments. "OPEN" with the arguments "a b"
// and NULL becomes OPEN "a b" "", which is 13 characters plus the terminator. The text comes from
// os_Alloc and passes to the caller.
int32_t evt_BuildPortMessage(const char *message, const char *const *args, uint32_t count, char **out)
{
    *out = nullptr;
    // A space separates the message word from its arguments, so the word itself may not contain
    // one, nor be empty.
    if (!message || !message[0] || std::strchr(message, ' '))
        return ERR_WRONGUSAGE;
    size_t size = std::strlen(message) + 1;
    // Each argument costs three characters beyond its text: the space and two quotes. A NULL
    // argument counts as empty here and must be treated the same in the copy loop below, or the
    // size would not fit. In the example above, 5 + 6 + 3 gives 14 bytes.
    for (uint32_t i = 0; i < count; ++i)
        size += std::strlen(args[i] ? args[i] : "") + 3;
    // The allocator takes a 32-bit size; a larger sum would be cut off by the cast and the block
    // would be too small for the copy.
    if (size > 0xFFFFFFFFu)
        return ERR_MEM;
    auto *text = static_cast<char *>(os_Alloc(static_cast<uint32_t>(size), 0));
    if (!text)
        return ERR_MEM;
    char *p = text;
    size_t n = std::strlen(message);
    std::memcpy(p, message, n);
    p += n;
    for (uint32_t i = 0; i < count; ++i) {
        const char *a = args[i] ? args[i] : "";
        *p++ = ' ';
        *p++ = '"';
        n = std::strlen(a);
        std::memcpy(p, a, n);
        p += n;
        *p++ = '"';
    }
    *p = 0;
    *out = text;
    return 0;
}

int32_t evt_CreatePort(const char *name)
{
    // Names of up to 127 characters are accepted, on both the adapter and the host path.
    if (!name || std::strlen(name) > 127)
        return ERR_WRONGUSAGE;
    if (!g_ipcAdapter) {
        const EvtPortHost *ports = evt_Host<EvtPortHost>();
        return ports && ports->createPort ? ports->createPort(name) : noMessageBus();
    }
    // One port through the adapter at a time: the earlier one goes first.
    freeAdapterPort();
    // The earlier port is already gone at this point, so a failed creation leaves no port open. A
    // missing entry point counts as a failed creation.
    auto create = reinterpret_cast<CreateIPCPortFn>(file_AdapterWord(g_ipcAdapter, kSlotCreateIPCPort));
    g_ipcAdapterPort = create ? create(name, 0) : nullptr;
    return g_ipcAdapterPort ? 0 : ERR_CREATEPORT;
}

int32_t evt_SendPortMessage(const char *port, const char *text)
{
    if (!g_ipcAdapter) {
        const EvtPortHost *ports = evt_Host<EvtPortHost>();
        return ports && ports->sendMessage ? ports->sendMessage(port, text) : noMessageBus();
    }
    auto send = reinterpret_cast<SendIPCMessageFn>(file_AdapterWord(g_ipcAdapter, kSlotSendIPCMessage));
    // The text is terminated; its length with the terminator is the size handed over.
    const uint32_t size = static_cast<uint32_t>(std::strlen(text) + 1);
    // The adapter reports success with a nonzero value, the reverse of the error codes used here.
    // A missing entry point gives the same error as a failed send.
    return send && send(port, text, size, 0) ? 0 : ERR_SENDMESSAGE;
}

int32_t evt_SetIPCAdapter(PluginBase *plugin, uint32_t flags)
{
    // The check sees both the newcomer and the adapter in place with its flags; when it refuses,
    // the current adapter stays installed.
    if (int32_t err = plr_CheckAdapterInstall(plugin, PLUGINCAPS_IPCADAPTER, g_ipcAdapter, g_ipcAdapterFlags))
        return err;
    g_ipcAdapter = plugin;
    g_ipcAdapterFlags = flags;
    return 0;
}

PluginBase *evt_GetIPCAdapter()
{
    return g_ipcAdapter;
}

uint32_t evt_GetIPCAdapterFlags()
{
    return g_ipcAdapterFlags;
}

// Puts back a pair read earlier through the two getters, without the install check that
// evt_SetIPCAdapter makes.
void evt_RestoreIPCAdapter(PluginBase *plugin, uint32_t flags)
{
    g_ipcAdapter = plugin;
    g_ipcAdapterFlags = flags;
}

// ---------------------------------------------------------------------------------------------
// Plug-in entries

int32_t evt_RunPluginEventNow(VMState *vm, uint32_t type, void *data)
{
    EventTypeRecord *t = evt_FindEventType(type);
    int32_t result = 0;
    // A type in mode 1 is run even without a script function; cb.function is then -1.
    if (t && !t->removed && (t->mode == 1 || t->handler.function != -1)) {
        PendingCallback cb;
        // PendingCallback has no default values, so the template must be cleared before single
        // fields are set.
        evt_ClearTemplate(&cb);
        cb.kind = CBK_PLUGIN;
        cb.function = t->handler.function;
        cb.userdata = t->handler.userdata;
        cb.eventType = t;
        cb.pluginData = data;
        cb.inputKind = type;
        // Copies at most 63 characters, leaving the last byte as evt_ClearTemplate set it.
        std::strncpy(cb.action, t->name ? t->name : "", sizeof cb.action - 1);
        // The callback runs immediately instead of being queued, which is why a local variable is
        // enough.
        result = evt_InvokeCallback(vm, &cb, 1, 1);
    }
    // The data is given up on every path, also when the type is unknown or no handler ran, so the
    // caller must not use it afterwards.
    evt_FreeEventExtra(vm, type, data);
    return result;
}

int32_t evt_GetPluginEventHandler(const char *name, const uintptr_t *tags)
{
    for (EventTypeRecord *t = evt_FirstEventType(); t; t = t->next) {
        if (t->removed || !t->name || !name || strcasecmp(t->name, name) != 0)
            continue;
        // Tags come in pairs of tag and value, ended by a zero tag; the list itself may be NULL.
        // Tag 1 with a non-NULL value names the int32_t that receives the userdata reference.
        for (const uintptr_t *p = tags; p && p[0]; p += 2)
            if (p[0] == 1 && p[1])
                *reinterpret_cast<int32_t *>(p[1]) = t->handler.userdata;
        return t->handler.function;
    }
    // The same value as for a matching type that has no function set, so callers cannot tell the
    // two apart.
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Checking and waiting

namespace {
// While nonzero, evt_CheckEvents returns before dispatching to the script.
uint32_t g_checkingDisabled = 0;
uint32_t g_modalForbidden = 0;

// One turn of waiting: 0 go on, 1 the handler said stop (code in *code, 0 ends quietly),
// else an error of the wait.
int32_t waitTurn(VMState *vm, int32_t *code)
{
    *code = 0;
    // A failed wait also returns 1, with the error in *code, so callers need only test for
    // nonzero.
    if (int32_t err = evt_WaitEvents(vm, 1)) {
        *code = err;
        return 1;
    }
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    uint32_t stop = 0;
    // Handling follows the wait, so the input state the callers test can change between turns.
    // Without this function in the display layer, only a failed wait can end the loop.
    if (l->handleEvents && l->handleEvents(vm, 2, 0, &stop)) {
        *code = static_cast<int32_t>(stop);
        return 1;
    }
    return 0;
}

uint8_t *buttonOf(EvtDisplayInput *in, uint32_t button)
{
    // A value that is neither right nor middle selects the left button.
    return button == EVT_BUTTON_RIGHT ? &in->rightButton : button == EVT_BUTTON_MIDDLE ? &in->midButton : &in->leftButton;
}

// Waits while down(...) equals whileDown; 0 when the condition changed, else the stop code
// (which may be 0: then *stopped is set).
template <typename Down>
int32_t waitWhile(VMState *vm, Down down, bool whileDown, bool *stopped)
{
    // The condition is tested before waiting, so one that has already changed returns without a
    // turn.
    while (down() == whileDown) {
        int32_t code;
        if (waitTurn(vm, &code)) {
            *stopped = true;
            return code;
        }
    }
    return 0;
}

// The search starts at 1 because 0 is the answer for no key. With codes 65 and 97 both down it
// returns 65.
int32_t lowestDown(const uint8_t *keys)
{
    for (int32_t i = 1; i < static_cast<int32_t>(EVT_KEY_STATES); ++i)
        if (keys[i])
            return i;
    return 0;
}

// The input state of the display a modal wait watches: 0, ERR_FORBIDMODAL while modal waits are
// forbidden, ERR_FINDDISPLAY when the display has none.
int32_t modalInput(DisplayRecord *display, EvtDisplayInput **in)
{
    // Checked before the display, so a forbidden wait reports ERR_FORBIDMODAL even when the
    // display has no input state.
    if (g_modalForbidden)
        return ERR_FORBIDMODAL;
    *in = evt_DisplayInput(display);
    return *in ? 0 : ERR_FINDDISPLAY;
}

// The modifiers in the order LSHIFT .. RCONTROL (codes 306-313) and their qualifier bits.
constexpr uint32_t kModifierMask[8] = {0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x800000};
}  // namespace

void evt_SetCheckingDisabled(uint32_t off)
{
    g_checkingDisabled = off;
}

void evt_SetModalForbidden(uint32_t on)
{
    g_modalForbidden = on;
}

uint32_t evt_GetModalForbidden()
{
    return g_modalForbidden;
}

int32_t evt_WaitEvents(VMState *vm, uint32_t flags)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    // Without a wait function in the display layer the thread sleeps until a wakeup, and flags has
    // no effect.
    return l->waitEvents ? l->waitEvents(vm, flags) : os_WaitForWakeup();
}

int32_t evt_CheckEvents(VMState *vm, uint32_t mode)
{
    // With an adapter the display layer gets its turn even when checking is disabled. A nonzero
    // return ends the check there with the layer's code, which may be 0.
    if (evt_AdapterInstalled()) {
        const EvtDisplayLayer *l = evt_GetDisplayLayer();
        uint32_t code = 0;
        if (l->handleEvents && l->handleEvents(vm, 4, 0, &code))
            return static_cast<int32_t>(code);
    }
    if (g_checkingDisabled)
        return 0;
    return evt_ProcessEvents(vm, mode);
}

int32_t evt_WaitMouseButton(VMState *vm, DisplayRecord *display, uint32_t button)
{
    EvtDisplayInput *in;
    if (int32_t err = modalInput(display, &in))
        return err;
    uint8_t *state = buttonOf(in, button);
    auto down = [state] { return *state != 0; };
    bool stopped = false;
    // Waits for the press and then for the release. A button already held satisfies the first wait
    // at once, so its release alone completes the call; evt_WaitKeyDown treats a held key
    // differently.
    int32_t code = waitWhile(vm, down, false, &stopped);
    if (!stopped)
        code = waitWhile(vm, down, true, &stopped);
    if (code)
        return code;
    // Input queued during the wait is removed, so the click that ended it is not delivered again
    // later. A quiet stop with code 0 comes through here too.
    evt_RemoveInputEvents(vm, 0xFFFFFFFFu, 1);
    return 0;
}

int32_t evt_WhileMouseButton(VMState *vm, DisplayRecord *display, uint32_t button)
{
    EvtDisplayInput *in;
    if (int32_t err = modalInput(display, &in))
        return err;
    uint8_t *state = buttonOf(in, button);
    bool stopped = false;
    // Returns 0 at once if the button is not down; otherwise it ends with the release or with a
    // stop code.
    return waitWhile(vm, [state] { return evt_LoadShared(*state) != 0; }, true, &stopped);
}

int32_t evt_WhileKeyDown(VMState *vm, DisplayRecord *display, int32_t code)
{
    EvtDisplayInput *in;
    if (int32_t err = modalInput(display, &in))
        return err;
    // Codes outside the state array cannot be held, so there is nothing to wait for; the test also
    // keeps the index within bounds.
    if (code <= 0 || code >= static_cast<int32_t>(EVT_KEY_STATES))
        return 0;
    bool stopped = false;
    return waitWhile(vm, [in, code] { return evt_LoadShared(in->keyState[code]) != 0; }, true, &stopped);
}

int32_t evt_WaitKeyDown(VMState *vm, DisplayRecord *display, const char *key, uint32_t raw, int32_t *pressed)
{
    *pressed = 0;
    if (g_modalForbidden)
        return ERR_FORBIDMODAL;
    bool any = !key || strcasecmp(key, "any") == 0;
    int32_t code = any ? 0 : evt_ParseKeyName(key);
    // Code 0 means an unknown name here, while in the "any" case it stands for no particular key
    // yet.
    if (!any && code == 0)
        return ERR_WRONGUSAGE;
    EvtDisplayInput *in = evt_DisplayInput(display);
    if (!in)
        return ERR_FINDDISPLAY;
    const uint8_t *keys = raw ? in->rawKeyState : in->keyState;
    // For "any" this starts at 0, making down() test the whole array. Once a key has been picked,
    // the same lambda, which captures by reference, tests that key alone.
    int32_t watched = code;
    auto down = [&] {
        if (any && watched == 0)
            return lowestDown(keys) != 0;
        return keys[watched] != 0;
    };
    bool stopped = false;
    // A full press is required, so keys held at the start must be released first. For "any" that
    // means every key has to be up.
    int32_t r = waitWhile(vm, down, true, &stopped);  // a key held from before
    if (!stopped)
        r = waitWhile(vm, down, false, &stopped);
    // Fixes the key to report and to wait for. If 65 and 97 went down in the same turn, 65 is
    // chosen and its release ends the wait, even with 97 still held.
    if (!stopped && any)
        watched = lowestDown(keys);
    if (!stopped)
        r = waitWhile(vm, down, true, &stopped);
    if (r)
        return r;
    evt_RemoveInputEvents(vm, 0xFFFFFFFFu, 1);
    // For a named key *pressed stays 0, since the caller already knows which one it was.
    if (any)
        *pressed = watched;
    return 0;
}

int32_t evt_IsKeyDown(DisplayRecord *display, const char *key, uint32_t raw, int32_t *state, int32_t *lowest)
{
    *state = 0;
    *lowest = 0;
    EvtDisplayInput *in = evt_DisplayInput(display);
    if (!in)
        return ERR_FINDDISPLAY;
    const uint8_t *keys = raw ? in->rawKeyState : in->keyState;
    // Only this case fills *lowest; for a named key it stays 0.
    if (!key || strcasecmp(key, "any") == 0) {
        *lowest = lowestDown(keys);
        *state = *lowest ? 1 : 0;
        return 0;
    }
    int32_t code = evt_ParseKeyName(key);
    if (code == 0)
        return ERR_WRONGUSAGE;
    // Outside raw mode the modifier keys are answered from the display's qualifiers instead of the
    // key states.
    if (!raw && code >= 306 && code <= 313) {
        const EvtDisplayLayer *l = evt_GetDisplayLayer();
        // Without a qualifier function only the top bit is set, so the modifier reads as up.
        uint32_t q = l->getQualifiers ? l->getQualifiers(display) : 0x80000000u;
        // Both the top bit and the key's own bit must be present. Code 308 takes entry 2, giving
        // the mask 0x80040000; qualifiers of 0x80000000 alone yield 0.
        uint32_t mask = 0x80000000u | kModifierMask[code - 306];
        *state = (q & mask) == mask ? 1 : 0;
        return 0;
    }
    *state = keys[code] ? 1 : 0;
    return 0;
}
