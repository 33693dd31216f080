// The dispatcher and the runner of script callbacks. Collecting first and running afterwards
// keeps the input queue locked only while events become records, and lets a handler that
// frees an object purge the callbacks that still refer to it.
#include "core/events/evt_dispatch.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/events/evt_buttons.h"
#include "core/events/evt_interval.h"
#include "core/events/evt_labels.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/events/evt_timer.h"
#include "core/os/os.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// The row number is the slot: the DH_ values below index this table and a display's handlers array
// alike, so rows and constants have to change together. Each row holds a lower-case name, the
// action text copied into the callback and the callback's kind; row 2 is DH_ONMOUSEMOVE, with
// "OnMouseMove" and CBK_MOUSEMOVE.
const EvtHandlerName evt_DisplayHandlerNames[EVT_DISPLAY_HANDLERS] = {
    {"onkeydown", "OnKeyDown", CBK_KEY},
    {"onkeyup", "OnKeyUp", CBK_KEY},
    {"onmousemove", "OnMouseMove", CBK_MOUSEMOVE},
    {"closewindow", "CloseWindow", CBK_WINDOW},
    {"movewindow", "MoveWindow", CBK_MOVEWINDOW},
    {"sizewindow", "SizeWindow", CBK_SIZEWINDOW},
    {"activewindow", "ActiveWindow", CBK_WINDOW},
    {"inactivewindow", "InactiveWindow", CBK_WINDOW},
    {"hidewindow", "HideWindow", CBK_WINDOW},
    {"showwindow", "ShowWindow", CBK_WINDOW},
    {"onmousedown", "OnMouseDown", CBK_WINDOW},
    {"onmouseup", "OnMouseUp", CBK_WINDOW},
    {"onrightmousedown", "OnRightMouseDown", CBK_WINDOW},
    {"onrightmouseup", "OnRightMouseUp", CBK_WINDOW},
    {"onwheeldown", "OnWheelDown", CBK_WINDOW},
    {"onwheelup", "OnWheelUp", CBK_WINDOW},
    {"modeswitch", "ModeSwitch", CBK_MODESWITCH},
    {"ondropfile", "OnDropFile", CBK_DROPFILE},
    {"clipboardchange", "ClipboardChange", CBK_WINDOW},
    {"onmidmousedown", "OnMidMouseDown", CBK_WINDOW},
    {"onmidmouseup", "OnMidMouseUp", CBK_WINDOW},
    {"orientationchange", "OrientationChange", CBK_ORIENTATION},
    {"showkeyboard", "ShowKeyboard", CBK_WINDOW},
    {"hidekeyboard", "HideKeyboard", CBK_WINDOW},
    {"hotkey", "Hotkey", CBK_WINDOW},
    {"trayicon", "TrayIcon", CBK_WINDOW},
    {"ontouch", "OnTouch", CBK_TOUCH},
    {"onapplicationmessage", "OnApplicationMessage", CBK_APPMESSAGE},
    {"onmenuselect", "OnMenuSelect", CBK_MENUSELECT},
    {"ondockyclick", "OnDockyClick", CBK_WINDOW},
    {"vanillakey", "VanillaKey", CBK_KEY},
    {"onrawkeydown", "OnRawKeyDown", CBK_KEY},
    {"onrawkeyup", "OnRawKeyUp", CBK_KEY},
    {"onaccelerometer", "OnAccelerometer", CBK_ACCELEROMETER},
    {"ongyroscope", "OnGyroscope", CBK_GYROSCOPE},
    {"showsystembars", "ShowSystemBars", CBK_WINDOW},
    {"hidesystembars", "HideSystemBars", CBK_WINDOW},
};

// Rows run parallel to g_global and are indexed by the GH_ slots. The two rows without an action
// have kind CBK_NONE, and the dispatcher queues nothing for them.
const EvtHandlerName evt_GlobalHandlerNames[EVT_GLOBAL_HANDLERS] = {
    {"onsampleloop", "OnSampleLoop", CBK_MEDIAEND},
    {"onsampleend", "OnSampleEnd", CBK_MEDIAEND},
    {"onmusicend", "OnMusicEnd", CBK_MEDIAEND},
    {"onarexx", nullptr, CBK_NONE},
    {"onconnect", "OnConnect", CBK_CONNECT},
    {"ondisconnect", "OnDisconnect", CBK_DISCONNECT},
    {"onreceivedata", "OnReceiveData", CBK_RECEIVEDATA},
    {"onreceiveudpdata", "OnReceiveUDPData", CBK_RECEIVEUDPDATA},
    {"onvideoend", "OnVideoEnd", CBK_MEDIAEND},
    {"onusermessage", "OnUserMessage", CBK_USERMESSAGE},
    {"fillmusicbuffer", "FillMusicBuffer", CBK_FILLMUSICBUFFER},
    {"runfinished", "RunFinished", CBK_RUNFINISHED},
    {"directorychanged", nullptr, CBK_NONE},
    {"runoutput", "RunOutput", CBK_RUNOUTPUT},
};

namespace {

// Per-display slots.
enum : uint32_t {
    // Each value has to equal its row in evt_DisplayHandlerNames: queueInput takes the handler
    // from the display and the action and kind from that table with the same number.
    DH_ONKEYDOWN = 0, DH_ONKEYUP = 1, DH_ONMOUSEMOVE = 2, DH_CLOSEWINDOW = 3, DH_MOVEWINDOW = 4,
    DH_SIZEWINDOW = 5, DH_ACTIVEWINDOW = 6, DH_INACTIVEWINDOW = 7, DH_HIDEWINDOW = 8, DH_SHOWWINDOW = 9,
    DH_ONMOUSEDOWN = 10, DH_ONMOUSEUP = 11, DH_ONRIGHTMOUSEDOWN = 12, DH_ONRIGHTMOUSEUP = 13,
    DH_ONWHEELDOWN = 14, DH_ONWHEELUP = 15, DH_MODESWITCH = 16, DH_ONDROPFILE = 17,
    DH_CLIPBOARDCHANGE = 18, DH_ONMIDMOUSEDOWN = 19, DH_ONMIDMOUSEUP = 20, DH_ORIENTATIONCHANGE = 21,
    DH_SHOWKEYBOARD = 22, DH_HIDEKEYBOARD = 23, DH_HOTKEY = 24, DH_TRAYICON = 25, DH_ONTOUCH = 26,
    DH_ONAPPLICATIONMESSAGE = 27, DH_ONMENUSELECT = 28, DH_ONDOCKYCLICK = 29, DH_VANILLAKEY = 30,
    DH_ONRAWKEYDOWN = 31, DH_ONRAWKEYUP = 32, DH_ONACCELEROMETER = 33, DH_ONGYROSCOPE = 34,
    DH_SHOWSYSTEMBARS = 35, DH_HIDESYSTEMBARS = 36,
};

// The window events that go straight to one per-display slot; -1 for kinds handled otherwise.
constexpr int8_t kWindowSlot[IEV_FIRSTPLUGIN] = {
    -1, -1, -1, -1,                                  // 0-3
    DH_MOVEWINDOW, DH_SIZEWINDOW, DH_INACTIVEWINDOW, DH_CLOSEWINDOW, DH_ACTIVEWINDOW, DH_HIDEWINDOW,
    DH_SHOWWINDOW,                                   // 4-10
    -1, -1,                                          // 11, 12 (wheel, with position)
    DH_MODESWITCH, DH_ONDROPFILE, DH_CLIPBOARDCHANGE, // 13-15
    -1,                                              // 16
    DH_ORIENTATIONCHANGE, DH_SHOWKEYBOARD, DH_HIDEKEYBOARD, DH_HOTKEY, DH_TRAYICON, DH_ONTOUCH,  // 17-22
    -1, -1,                                          // 23, 24
    DH_ONAPPLICATIONMESSAGE, DH_ONMENUSELECT, DH_ONDOCKYCLICK,  // 25-27
    -1, -1,                                          // 28, 29
    DH_ONACCELEROMETER, DH_ONGYROSCOPE, DH_SHOWSYSTEMBARS, DH_HIDESYSTEMBARS,  // 30-33
};

// One key name with its code. The order of the rows matters, because evt_KeyNameOf searches ranges
// of rows.
struct KeyName {
    const char *name;
    int32_t code;
};
constexpr KeyName kKeyNames[] = {
    {"TAB", 272}, {"RETURN", 274}, {"ENTER", 273}, {"SPACE", 276}, {"ESC", 275},
    {"UP", 256}, {"DOWN", 257}, {"RIGHT", 258}, {"LEFT", 259}, {"HELP", 260}, {"BACKSPACE", 271}, {"DEL", 277},
    {"F1", 261}, {"F2", 262}, {"F3", 263}, {"F4", 264}, {"F5", 265}, {"F6", 266}, {"F7", 267}, {"F8", 268},
    {"F9", 269}, {"F10", 270}, {"F11", 278}, {"F12", 279}, {"F13", 287}, {"F14", 288}, {"F15", 289},
    {"F16", 290},
    {"INSERT", 280}, {"HOME", 281}, {"END", 282}, {"PAGEUP", 283}, {"PAGEDOWN", 284}, {"PRINT", 285},
    {"PAUSE", 286},
    {"NP0", 291}, {"NP1", 292}, {"NP2", 293}, {"NP3", 294}, {"NP4", 295}, {"NP5", 296}, {"NP6", 297},
    {"NP7", 298}, {"NP8", 299}, {"NP9", 300}, {"NPMUL", 301}, {"NPADD", 302}, {"NPSUB", 303},
    {"NPDEC", 304}, {"NPDIV", 305},
    {"LSHIFT", 306}, {"RSHIFT", 307}, {"LALT", 308}, {"RALT", 309}, {"LCOMMAND", 310}, {"RCOMMAND", 311},
    {"LCONTROL", 312}, {"RCONTROL", 313},
};
constexpr uint32_t kKeyRows = sizeof kKeyNames / sizeof kKeyNames[0];
// Row of "ESC". The four rows before it are TAB, RETURN, ENTER and SPACE, which evt_KeyText turns
// into text instead of names unless the event is a raw key.
constexpr uint32_t kRowEsc = 4;
// Row of "LSHIFT", the first of the eight modifier keys that end the table. evt_GetKeyName stops
// before it, so a row added further up has to raise this number.
constexpr uint32_t kRowModifiers = 50;

// Head and tail of a singly linked list in the order of queueing. Both are null when it is empty,
// and the tail's next is null. The list owns its records, and whoever unlinks one also has to mend
// the tail.
PendingCallback *g_pendingHead = nullptr;  // main thread
PendingCallback *g_pendingTail = nullptr;
// One pair for each global slot, where -1 means no function or no user data. evt_GetGlobalHandler
// hands out pointers into this array.
HandlerPair g_global[EVT_GLOBAL_HANDLERS] = {
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
};
std::atomic<const EvtScriptHost *> g_host{nullptr};
double g_startTime = 0.0;

// Releases a record that is already out of the list, along with the event extra it owns. For most
// kinds the script references belong to the installed handler and are left alone here.
void freeRecord(VMState *vm, PendingCallback *cb)
{
    if (cb->kind == CBK_RUNCALLBACK) {
        // Purged before it ran: its references are its own and nothing else releases them.
        const EvtScriptHost *h = g_host.load();
        if (h && h->unref) {
            // After a run evt_InvokeCallback has set both fields to -1, so a reference is given
            // back once, whether the callback ran or was purged.
            if (cb->function != -1)
                h->unref(vm, cb->function);
            if (cb->userdata != -1)
                h->unref(vm, cb->userdata);
        }
    }
    evt_FreeEventExtra(vm, cb->inputKind, cb->extra);
    os_Free(cb);
}

void setAction(PendingCallback *cb, const char *action)
{
    util_StrCopy(cb->action, sizeof cb->action, action);
}

// Encodes a character code in the current encoding; returns the byte count.
uint32_t encodeChar(int32_t code, char *out)
{
    uint32_t c = static_cast<uint32_t>(code);
    // In 8-bit mode only the low byte is kept. In UTF-8 mode codes below 0x80 are their own single
    // byte.
    if (!os_IsUtf8Mode() || c < 0x80) {
        out[0] = static_cast<char>(c & 0xFF);
        return 1;
    }
    // Two bytes carry 5 and 6 bits: 0xE9 becomes 0xC3 0xA9.
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes 0xE2 0x82 0xAC.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

int32_t queueFrom(PendingCallback *tmpl, uint32_t timeNow)
{
    return evt_QueueCallback(tmpl, timeNow);
}

// A handler pair is set when its function is.
bool isSet(const HandlerPair &p)
{
    return p.function != -1;
}

// Copies the reference numbers without taking references of their own. A queued record therefore
// relies on the handler's references staying alive, and evt_PurgePendingCallbacks with
// PURGE_REFERENCE removes the records that hold a given one.
void useHandler(PendingCallback *t, const HandlerPair &p, const char *action, uint32_t kind)
{
    t->function = p.function;
    t->userdata = p.userdata;
    t->kind = kind;
    setAction(t, action);
}

// A program record that no callback needs any more goes back to the program runner.
void freeProgram(VMState *vm, void *program)
{
    const EvtProgramHost *h = evt_Host<EvtProgramHost>();
    if (h && h->freeProgram)
        h->freeProgram(vm, program);
}

// Step 1: music that wants data.
int32_t collectMusicData(VMState *vm, PendingCallback *t)
{
    const EvtSoundHost *h = evt_Host<EvtSoundHost>();
    if (!h || !h->musicNeedingData)
        return 0;
    ObjectId music{};
    int32_t count = 0;
    // A nonzero sample count means that music wants data. The template is passed on, so
    // evt_RunFillMusicBuffer queues the callback instead of running it now.
    if (int32_t samples = h->musicNeedingData(&music, &count))
        return evt_RunFillMusicBuffer(vm, t, &music, samples, count);
    return 0;
}

// Step 2: fired timers.
int32_t collectTimers(PendingCallback *t)
{
    PlatformTimer *node = nullptr;
    // node is the cursor handed back to tmr_TakeFiredTimer on each round. It is tested only at the
    // end, so a timer reported along with a null node is still handled.
    do {
        uint32_t kind;
        ObjectId owner{};
        node = tmr_TakeFiredTimer(node, &kind, &owner);
        IntervalNode *n = nullptr;
        if (kind == PTIMER_PERIODIC) {
            // The timer gives just an id, so the interval is looked up again; one that is gone or
            // has no function queues nothing.
            if (evt_FindInterval(&owner, &n) == 0 && n->function != -1) {
                useHandler(t, HandlerPair{n->function, n->userdata}, "Interval", CBK_INTERVAL);
                // The node is kept so that a purge by kind and object can find this record, and so
                // that evt_RunPendingCallbacks can tell whether a timeout is still the same one.
                t->object = n;
                t->id = owner;
                if (int32_t err = queueFrom(t, 1))
                    return err;
            }
        } else if (kind == PTIMER_ONESHOT) {
            if (evt_FindTimeout(&owner, &n) == 0) {
                useHandler(t, HandlerPair{n->function, n->userdata}, "Timeout", CBK_TIMEOUT);
                t->object = n;
                t->id = owner;
                if (int32_t err = queueFrom(t, 1))
                    return err;
            }
        }
    } while (node);
    return 0;
}

// Step 3: thread messages.
int32_t collectMessages(VMState *vm, PendingCallback *t)
{
    uint32_t type;
    ObjectId id;
    int32_t time, count;
    while (evt_GetThreadMessage(&type, &id, &time, &count)) {
        // Nothing of an earlier message that queued nothing may carry over.
        evt_ClearTemplate(t);
        const HandlerPair *pair = nullptr;
        // A run callback brings its own function and user data in the payload, so its pair lives
        // here for one round instead of in g_global.
        HandlerPair fromPayload{-1, -1};
        const char *action = nullptr;
        switch (type) {
        case TMSG_SAMPLEEND:
        case TMSG_SAMPLELOOP:
        case TMSG_MUSICEND:
        case TMSG_VIDEOEND: {
            uint32_t slot = type == TMSG_SAMPLEEND ? GH_ONSAMPLEEND
                            : type == TMSG_SAMPLELOOP ? GH_ONSAMPLELOOP
                            : type == TMSG_MUSICEND ? GH_ONMUSICEND : GH_ONVIDEOEND;
            pair = &g_global[slot];
            action = evt_GlobalHandlerNames[slot].action;
            t->value1 = time;
            t->value2 = count;
            break;
        }
        case TMSG_RUNFINISHED: {
            EvtProgramInfo info;
            evt_GetProgramInfo(id.handle, &info);
            // Without a handler, or when the program isn't to be reported, no callback will
            // release the program record, so it is settled here.
            if (!isSet(g_global[GH_RUNFINISHED]) || !info.reportFinished) {
                // The record must outlive a RunOutput callback still waiting for it.
                PendingCallback *last = nullptr;
                // Walks the whole list to find the last waiting output callback of this program.
                // With two of them queued, only the second is marked, so the program is freed
                // after both have run.
                for (PendingCallback *p = g_pendingHead; p; p = p->next) {
                    auto *payload = static_cast<RunOutputPayload *>(p->extra);
                    if (p->kind == CBK_RUNOUTPUT && payload && payload->program == id.handle)
                        last = p;
                }
                if (last)
                    last->freeProgram = 1;
                else
                    freeProgram(vm, id.handle);
                continue;
            }
            pair = &g_global[GH_RUNFINISHED];
            action = "RunFinished";
            break;
        }
        case TMSG_RUNOUTPUT:
            pair = &g_global[GH_RUNOUTPUT];
            action = "RunOutput";
            t->extra = id.handle;
            break;
        case TMSG_RUNCALLBACK: {
            auto *payload = static_cast<RunCallbackPayload *>(id.handle);
            fromPayload = payload ? HandlerPair{payload->function, payload->userdata} : HandlerPair{-1, -1};
            pair = &fromPayload;
            action = "RunCallback";
            t->extra = id.handle;
            break;
        }
        case TMSG_USERMESSAGE:
            pair = &g_global[GH_ONUSERMESSAGE];
            action = "OnUserMessage";
            t->extra = id.handle;
            // The payload holds two texts back to back, and message points at the second. For
            // "ab", a zero byte and "hi", strlen gives 2 and the message starts at offset 3. The
            // pointer lies inside extra and is good only as long as that is.
            if (id.handle) {
                const char *p = static_cast<const char *>(id.handle);
                t->message = p + std::strlen(p) + 1;
            }
            break;
        default:
            break;
        }
        // Covers an unknown type as well as a handler that isn't set. The payload is freed here
        // because no record takes it over.
        if (!pair || pair->function == -1) {
            evt_FreeMessagePayload(type, id.handle);
            t->extra = nullptr;
            t->message = nullptr;
            continue;
        }
        t->function = pair->function;
        t->userdata = pair->userdata;
        setAction(t, action);
        t->kind = type == TMSG_RUNFINISHED ? CBK_RUNFINISHED
                  : type == TMSG_RUNOUTPUT ? CBK_RUNOUTPUT
                  : type == TMSG_RUNCALLBACK ? CBK_RUNCALLBACK
                  : type == TMSG_USERMESSAGE ? CBK_USERMESSAGE : CBK_MEDIAEND;
        // For a finished program the id carries the program record, which clearProgram frees after
        // the handler has run.
        t->id = id;
        if (int32_t err = queueFrom(t, 1))
            return err;
    }
    return 0;
}

// Step 4: pointer motion.
int32_t collectPointer(PendingCallback *t)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (!l->firstDisplay || !l->nextDisplay)
        return 0;
    for (DisplayRecord *d = l->firstDisplay(); d; d = l->nextDisplay(d)) {
        EvtDisplayInput *in = evt_DisplayInput(d);
        // The flag is only read here. evt_ButtonHover takes it down at the end of the pass, so the
        // label and button steps still see the motion.
        if (!in || !evt_LoadShared(in->pointerMoved) || !isSet(in->handlers[DH_ONMOUSEMOVE]))
            continue;
        useHandler(t, in->handlers[DH_ONMOUSEMOVE], "OnMouseMove", CBK_MOUSEMOVE);
        t->display = d;
        if (int32_t err = queueFrom(t, 1))
            return err;
    }
    return 0;
}

// Step 5: network objects, each only while its global handler is installed.
int32_t collectNetwork(PendingCallback *t)
{
    const EvtNetworkHost *n = evt_Host<EvtNetworkHost>();
    if (!n)
        return 0;
    // Fills the template from the global slot and queues it. The objects are stored as plain
    // pointers, so a purge by kind and object can drop the record when one of them goes away.
    auto queueNet = [t](uint32_t slot, void *object, void *object2) {
        const EvtHandlerName &h = evt_GlobalHandlerNames[slot];
        useHandler(t, g_global[slot], h.action, h.kind);
        t->object = object;
        t->object2 = object2;
        return queueFrom(t, 1);
    };
    // The handler is tested before the poll, so no object is polled for an event that nobody would
    // hear of.
    if (isSet(g_global[GH_ONRECEIVEUDPDATA]) && n->firstUdp && n->nextUdp)
        for (void *u = n->firstUdp(); u; u = n->nextUdp(u))
            if (n->pollUDPData && n->pollUDPData(u))
                if (int32_t err = queueNet(GH_ONRECEIVEUDPDATA, u, nullptr))
                    return err;
    if (isSet(g_global[GH_ONCONNECT]) && n->firstServer && n->nextServer) {
        for (void *s = n->firstServer(); s; s = n->nextServer(s)) {
            void *client = nullptr;
            // For a connection object is the server and object2 the client that pollAccept
            // delivered.
            if (n->pollAccept && n->pollAccept(s, &client))
                if (int32_t err = queueNet(GH_ONCONNECT, s, client))
                    return err;
        }
    }
    if (n->firstClient && n->nextClient) {
        if (isSet(g_global[GH_ONRECEIVEDATA]))
            for (void *c = n->firstClient(); c; c = n->nextClient(c))
                if (n->pollReceive && n->pollReceive(c))
                    if (int32_t err = queueNet(GH_ONRECEIVEDATA, c, nullptr))
                        return err;
        // The clients are walked a second time, so data callbacks are queued before the disconnect
        // callbacks of the same pass and a handler can still take the last data.
        if (isSet(g_global[GH_ONDISCONNECT]))
            for (void *c = n->firstClient(); c; c = n->nextClient(c))
                if (n->pollDisconnect && n->pollDisconnect(c))
                    if (int32_t err = queueNet(GH_ONDISCONNECT, c, nullptr))
                        return err;
    }
    return 0;
}

// Queues one input-event callback from a display's slot; the event keeps its own time.
int32_t queueInput(PendingCallback *t, EvtDisplayInput *in, uint32_t slot, const InputEventInfo &ev, bool position)
{
    const EvtHandlerName &h = evt_DisplayHandlerNames[slot];
    useHandler(t, in->handlers[slot], h.action, h.kind);
    t->display = ev.display;
    t->a = ev.a;
    t->b = ev.b;
    t->c = ev.c;
    t->time = ev.time;
    // Only mouse button and wheel events pass true here; for the others a and b are not marked as
    // a position.
    t->hasPosition = position ? 1 : 0;
    // 0 makes evt_InvokeCallback use the event's own time rather than the time at which the
    // handler runs.
    return queueFrom(t, 0);
}

// Step 8, one event; the extra is the template's (t->extra) on entry.
int32_t dispatchInput(VMState *vm, PendingCallback *t, const InputEventInfo &ev, bool *queuedExtra)
{
    *queuedExtra = false;
    // May be null for a plug-in event, which needs no display; the test for it comes after the
    // plug-in branch.
    EvtDisplayInput *in = evt_DisplayInput(ev.display);
    uint32_t k = ev.kind;
    if (k >= IEV_FIRSTPLUGIN) {
        EventTypeRecord *type = evt_FindEventType(k);
        // A type of mode 1 is queued even without a handler, because its cleanup function has to
        // run after the callback stage.
        if (!type || type->removed || (type->mode != 1 && !isSet(type->handler)))
            return 0;
        t->function = type->handler.function;
        t->userdata = type->handler.userdata;
        t->kind = CBK_PLUGIN;
        setAction(t, type->name ? type->name : "");
        t->eventType = type;
        t->pluginData = ev.extra;
        t->inputKind = k;
        t->extra = ev.extra;
        t->time = ev.time;
        *queuedExtra = true;
        return queueFrom(t, 0);
    }
    // From here on each kind needs the display's handler slots.
    if (!in)
        return 0;
    // Display-level mouse handlers go before the buttons of the same click.
    int32_t slot = -1;
    switch (k) {
    // c tells press from release: nonzero selects the down slot, zero the up slot.
    case IEV_LEFTMOUSE: slot = ev.c ? DH_ONMOUSEDOWN : DH_ONMOUSEUP; break;
    case IEV_RIGHTMOUSE: slot = ev.c ? DH_ONRIGHTMOUSEDOWN : DH_ONRIGHTMOUSEUP; break;
    case IEV_MIDMOUSE: slot = ev.c ? DH_ONMIDMOUSEDOWN : DH_ONMIDMOUSEUP; break;
    case IEV_WHEELUP: slot = DH_ONWHEELUP; break;
    case IEV_WHEELDOWN: slot = DH_ONWHEELDOWN; break;
    default: break;
    }
    // The display's handler is queued first, then evt_ButtonClick gets the event even if the
    // display has no handler for it.
    if (slot >= 0) {
        if (isSet(in->handlers[slot]))
            if (int32_t err = queueInput(t, in, static_cast<uint32_t>(slot), ev, true))
                return err;
        return evt_ButtonClick(vm, t, ev);
    }
    if (k == IEV_KEY || k == IEV_RAWKEY) {
        bool raw = k == IEV_RAWKEY;
        // a is nonzero for a key going down. A raw key with a set thus selects DH_ONRAWKEYDOWN,
        // and an ordinary key with a zero selects DH_ONKEYUP.
        uint32_t s = ev.a ? (raw ? DH_ONRAWKEYDOWN : DH_ONKEYDOWN) : (raw ? DH_ONRAWKEYUP : DH_ONKEYUP);
        if (!isSet(in->handlers[s]))
            return 0;
        evt_KeyText(k, ev.c, t->keyText, sizeof t->keyText);
        return queueInput(t, in, s, ev, false);
    }
    if (k == IEV_VANILLAKEY) {
        if (!isSet(in->handlers[DH_VANILLAKEY]))
            return 0;
        // encodeChar writes four bytes at most and no end mark, which is added below.
        char buf[8];
        uint32_t n = encodeChar(ev.c, buf);
        std::memcpy(t->keyText, buf, n);
        t->keyText[n] = 0;
        return queueInput(t, in, DH_VANILLAKEY, ev, false);
    }
    int8_t ws = kWindowSlot[k];
    if (ws < 0 || !isSet(in->handlers[ws]))
        return 0;
    // The kind travels with the extra because evt_FreeEventExtra needs both to release it when the
    // record is freed.
    t->inputKind = k;
    t->extra = ev.extra;
    *queuedExtra = true;
    return queueInput(t, in, static_cast<uint32_t>(ws), ev, false);
}

// Runs after the handler, which may still read the program record. A RunOutput record frees the
// program only if collectMessages marked it as the last one waiting.
void clearProgram(VMState *vm, PendingCallback *cb)
{
    if (cb->kind == CBK_RUNFINISHED)
        freeProgram(vm, cb->id.handle);
    else if (cb->kind == CBK_RUNOUTPUT && cb->freeProgram && cb->extra)
        freeProgram(vm, static_cast<RunOutputPayload *>(cb->extra)->program);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void evt_SetScriptHost(const EvtScriptHost *host)
{
    // Only the pointer is stored, so the host table has to outlive its use. Null is allowed, and
    // the callers test for it.
    g_host.store(host);
}

const EvtScriptHost *evt_GetScriptHost()
{
    return g_host.load();
}

void evt_SetStartTime(double seconds)
{
    g_startTime = seconds;
}

double evt_GetStartTime()
{
    return g_startTime;
}

HandlerPair *evt_GetGlobalHandler(uint32_t slot)
{
    // The caller gets the live pair, so writing to it installs or removes a handler for the next
    // dispatch.
    return slot < EVT_GLOBAL_HANDLERS ? &g_global[slot] : nullptr;
}

// Only forgets the numbers; the script references behind them are not released here.
void evt_ResetGlobalHandlers()
{
    for (HandlerPair &p : g_global)
        p = HandlerPair{-1, -1};
}

void evt_ClearTemplate(PendingCallback *tmpl)
{
    std::memset(tmpl, 0, sizeof *tmpl);
    // Zero would pass for a valid reference, so both have to be set to -1 after the fill.
    tmpl->function = -1;
    tmpl->userdata = -1;
}

// Appends a copy of the template to the list and clears the template for the next use. The copy is
// shallow: pointers such as extra pass to the record. When memory runs out the template is left
// untouched, so the caller still holds what it points to.
int32_t evt_QueueCallback(PendingCallback *tmpl, uint32_t timeNow)
{
    auto *cb = static_cast<PendingCallback *>(os_Alloc(sizeof(PendingCallback), 0));
    if (!cb)
        return ERR_MEM;
    *cb = *tmpl;
    cb->next = nullptr;
    // Nonzero makes the message carry the time at which the handler runs, zero the time stored in
    // the record.
    cb->timeNow = timeNow;
    if (g_pendingTail)
        g_pendingTail->next = cb;
    else
        g_pendingHead = cb;
    g_pendingTail = cb;
    evt_ClearTemplate(tmpl);
    return 0;
}

PendingCallback *evt_FirstPendingCallback()
{
    return g_pendingHead;
}

uint32_t evt_CountPendingCallbacks()
{
    uint32_t n = 0;
    for (PendingCallback *p = g_pendingHead; p; p = p->next)
        ++n;
    return n;
}

// Collects callbacks in a fixed order and runs no queued handler itself; evt_RunPendingCallbacks
// does that later. One template serves all steps and has to be clear when a step begins. An error
// ends the pass, and records queued before it stay in the list.
int32_t evt_DispatchEvents(VMState *vm, uint32_t, uint32_t noLabelHover)
{
    PendingCallback t;
    evt_ClearTemplate(&t);

    // 1-5: music data, fired timers, thread messages, pointer motion, network objects.
    if (int32_t err = collectMusicData(vm, &t))
        return err;
    if (int32_t err = collectTimers(&t))
        return err;
    if (int32_t err = collectMessages(vm, &t))
        return err;
    if (int32_t err = collectPointer(&t))
        return err;
    if (int32_t err = collectNetwork(&t))
        return err;

    // 6-8. Input events. Extras taken from the queue are freed after the lock is released.
    evt_ExpireInputEvents(vm);
    if (evt_HasLabelEvents())
        if (int32_t err = evt_CollectLabelEvents(vm, &t))
            return err;
    Mutex *m = evt_GetInputQueueMutex();
    if (!m)
        return 0;
    int32_t result = 0;
    // Takes one event per round and holds the lock just for the look and the removal, so other
    // threads can add events while this one is being handled.
    for (;;) {
        os_LockMutex(m);
        InputEventInfo ev;
        if (!evt_PeekInputEvent(vm, 0, &ev, 1)) {
            os_UnlockMutex(m);
            break;
        }
        // Has to be done before the removal and under the lock, while the event is still the first
        // in the queue.
        if (ev.kind == IEV_WHEELUP || ev.kind == IEV_WHEELDOWN) {
            // The copy leaves a wheel's words out, but its handler is told where the pointer
            // was when the wheel turned.
            const InputEvent *queued = evt_FirstQueuedEvent();
            ev.a = queued->a;
            ev.b = queued->b;
        }
        evt_RemoveInputEvents(vm, 0, 0);
        if (ev.kind == IEV_USERABORT) {
            // The user's abort ends the pass at once; events behind it stay queued.
            os_UnlockMutex(m);
            result = ERR_USERABORT;
            break;
        }
        // The lock is a leaf: plug-in functions and mode switches run with it released.
        os_UnlockMutex(m);
        if (ev.kind == IEV_PLUGINFUNC) {
            auto *pf = static_cast<PluginFunctionEvent *>(ev.extra);
            // An empty event counts as success. A nonzero result from the function stops the pass
            // and becomes its result, after the event's memory has been freed.
            int32_t r = pf && pf->function ? pf->function(vm, pf->userData) : 0;
            os_Free(pf);
            if (r) {
                result = r;
                break;
            }
            continue;
        }
        // Built-in events are delivered through a display, so one without a display is dropped
        // along with its extra. Plug-in events pass.
        if (ev.kind < IEV_FIRSTPLUGIN && !ev.display) {
            evt_FreeEventExtra(vm, ev.kind, ev.extra);
            continue;
        }
        if (ev.kind == IEV_MODESWITCH && evt_AdapterInstalled()) {
            const EvtDisplayLayer *l = evt_GetDisplayLayer();
            EvtDisplayInput *in = evt_DisplayInput(ev.display);
            if (in && l->openDisplay) {
                // Flipped before the call, so openDisplay finds the new mode in the record.
                in->fullscreen = in->fullscreen ? 0 : 1;
                if (int32_t err = l->openDisplay(vm, ev.display, 2)) {
                    result = err;
                    break;
                }
            }
            // Switched: the modeswitch handler hears of it like without an adapter.
        }
        bool queuedExtra = false;
        int32_t err = dispatchInput(vm, &t, ev, &queuedExtra);
        // The extra belongs to a record only if it was handed over and queueing worked; otherwise
        // it is freed here. Testing queuedExtra alone would lose it when the allocation fails.
        if (!queuedExtra || err)
            evt_FreeEventExtra(vm, ev.kind, ev.extra);
        // A handler that wasn't queued can leave fields behind, and they must not reach the next
        // event.
        evt_ClearTemplate(&t);
        if (err) {
            result = err;
            break;
        }
    }
    // On an error or abort the hover steps are skipped, so the moved flags stay up for the next
    // pass.
    if (result)
        return result;
    // 9. Label areas under the pointer.
    if (!noLabelHover)
        if (int32_t err = evt_LabelHover(vm, &t))
            return err;
    // 10. Pointer motion has been seen: the flag goes down until the pointer moves again, and
    // the buttons under the pointer hear of it.
    return evt_ButtonHover(vm, &t);
}

// Has two ways to work: with a template the callback is queued for later, without one it runs
// before the function returns. Without a handler both ways do nothing and return 0.
int32_t evt_RunFillMusicBuffer(VMState *vm, PendingCallback *tmpl, const ObjectId *music, int32_t samples, int32_t count)
{
    const HandlerPair &p = g_global[GH_FILLMUSICBUFFER];
    if (!isSet(p))
        return 0;
    PendingCallback local;
    PendingCallback *t = tmpl ? tmpl : &local;
    if (!tmpl)
        evt_ClearTemplate(t);
    useHandler(t, p, "FillMusicBuffer", CBK_FILLMUSICBUFFER);
    t->id = *music;
    t->value1 = samples;
    t->value2 = count;
    if (tmpl)
        return evt_QueueCallback(t, 1);
    return evt_InvokeCallback(vm, t, 1, 1);
}

// Runs one callback: builds its message, calls the script, then releases what the callback used
// up. It neither unlinks nor frees the record, which stays with the caller. The cleanup also
// happens when the script call fails, and its error is returned at the end.
int32_t evt_InvokeCallback(VMState *vm, PendingCallback *cb, uint32_t dropResults, uint32_t timeNow)
{
    const EvtScriptHost *h = evt_GetScriptHost();
    const EvtSoundHost *sound = evt_Host<EvtSoundHost>();
    cb->stackTop = h && h->getTop ? h->getTop(vm) : 0;
    cb->hasId = 0;
    // Bit 0 of flags is set by evt_CancelMusicEndCallbacks. It keeps the sound host from being
    // told that the music has ended; the script's handler is called all the same.
    if (cb->kind == CBK_MEDIAEND && std::strcmp(cb->action, "OnMusicEnd") == 0 && !(cb->flags & 1) && sound &&
        sound->setMusicEnded)
        sound->setMusicEnded(&cb->id);
    EvtMessage msg;
    evt_BuildMessage(cb, timeNow ? os_GetSeconds(0) : cb->time, &msg);
    int32_t err = 0;
    if (h && h->call) {
        if (cb->kind == CBK_FILLMUSICBUFFER) {
            void (*inMusic)(uint32_t) = sound ? sound->setInMusicCallback : nullptr;
            // Brackets the call so that the sound host knows when the fill handler is active; it
            // is switched off again even if the call fails.
            if (inMusic)
                inMusic(1);
            err = h->call(vm, cb, &msg, dropResults);
            if (inMusic)
                inMusic(0);
        } else {
            // The error trap tag is set just for the call and cleared whatever the call returned.
            plr_SetRunTags(vm, RUNTAG_ERRORTRAP, 1u, 0u);
            err = h->call(vm, cb, &msg, dropResults);
            plr_SetRunTags(vm, RUNTAG_ERRORTRAP, 0u, 0u);
        }
    }
    evt_ClearMessage(&msg);
    if (cb->kind == CBK_RUNCALLBACK || cb->kind == CBK_TIMEOUT) {
        // They fire once.
        if (h && h->unref) {
            if (cb->function != -1)
                h->unref(vm, cb->function);
            if (cb->userdata != -1)
                h->unref(vm, cb->userdata);
        }
        // Without this, freeRecord would release the references of a run callback a second time.
        cb->function = cb->userdata = -1;
    }
    clearProgram(vm, cb);
    // Mode 1 types get their cleanup even when no script function was set, which is why
    // dispatchInput queues them without one.
    if (cb->kind == CBK_PLUGIN && cb->eventType && cb->eventType->mode == 1 && cb->eventType->cleanup)
        cb->eventType->cleanup(vm, cb->inputKind, cb->pluginData);
    // A handler may have asked for the end of the run; an error from the handler itself goes
    // first.
    if (err == 0 && evt_EndRequested())
        return ERR_USERABORT;
    return err;
}

// Runs waiting callbacks from the head of the list. With a null result it goes on until the list
// is through or an error comes up; with a result it stops after the first callback that isn't a
// label and copies it out. Labels are handled on the way in both cases.
int32_t evt_RunPendingCallbacks(VMState *vm, PendingCallback *result)
{
    if (result) {
        evt_ClearTemplate(result);
        result->kind = CBK_NONE;
    }
    // Handlers make native calls of their own; a label event is still measured against the
    // call that runs the callbacks.
    const int32_t call = vm_Words().currentInstruction;
    PendingCallback *prev = nullptr;
    PendingCallback *cb = g_pendingHead;
    while (cb) {
        // A busy record is one whose handler is running further up the call stack. A nested call
        // steps over it and leaves it to the outer one.
        if (cb->busy) {
            prev = cb;
            cb = cb->next;
            continue;
        }
        int32_t err = 0;
        bool label = cb->kind == CBK_LABEL;
        if (cb->kind == CBK_TIMEOUT) {
            // The timeout leaves its list before its handler runs, so it fires once.
            IntervalNode *n = nullptr;
            // The lookup and the comparison make sure that the id still belongs to this very node
            // before it is unlinked.
            if (evt_FindTimeout(&cb->id, &n) == 0 && n == cb->object)
                evt_UnlinkTimeout(vm, n, n->prev);
        }
        bool jump = false;
        if (label) {
            jump = evt_TakeLabelJump(cb);
        } else {
            cb->busy = 1;
            err = evt_InvokeCallback(vm, cb, result ? 0 : 1, cb->timeNow);
            cb->busy = 0;
            // Put back after each handler, because the handler's own calls have changed it and the
            // next label is compared with it.
            vm_Words().currentInstruction = call;
            if (result) {
                *result = *cb;
                result->next = nullptr;
                // freeRecord releases the extra a few lines further on, so the caller's copy must
                // not point at it.
                result->extra = nullptr;
            }
        }
        // The handler may have queued or purged records: find cb's predecessor again.
        prev = nullptr;
        for (PendingCallback *p = g_pendingHead; p && p != cb; p = p->next)
            prev = p;
        // Read only now: the handler may have appended a record behind this one or purged the one
        // that followed it.
        PendingCallback *next = cb->next;
        if (prev)
            prev->next = next;
        else
            g_pendingHead = next;
        // If the last record goes, the tail moves back to its predecessor, or to null when the
        // list is empty.
        if (g_pendingTail == cb)
            g_pendingTail = prev;
        freeRecord(vm, cb);
        // A jump leaves the remaining records in the list for a later call.
        if (jump)
            return CMDRESULT_JUMP;
        // The record is already gone when an error is returned, so a failing callback isn't run
        // again.
        if (err || (result && !label))
            return err;
        cb = next;
    }
    return 0;
}

// Mode 2 runs all waiting callbacks and pushes nothing. Other modes run one and push a result for
// it. Mode 1 also pushes a result when nothing countable ran; mode 0 then returns 0. A return of 1
// means that one value was pushed.
int32_t evt_RunCallbacksForCheck(VMState *vm, uint32_t mode)
{
    if (mode == 2)
        return evt_RunPendingCallbacks(vm, nullptr);
    PendingCallback ran;
    int32_t err = evt_RunPendingCallbacks(vm, &ran);
    if (err)
        return err;
    const EvtScriptHost *h = evt_GetScriptHost();
    // Plug-in types of mode 1 run for their own sake, so they don't count as an event the script
    // was waiting for.
    bool counted = ran.kind != CBK_NONE &&
                   !(ran.kind == CBK_PLUGIN && ran.eventType && ran.eventType->mode == 1);
    if (!h || !h->pushCheckResult || (!counted && mode != 1))
        return 0;
    err = h->pushCheckResult(vm, counted ? &ran : nullptr);
    return err ? err : 1;
}

int32_t evt_ProcessEvents(VMState *vm, uint32_t mode)
{
    for (;;) {
        // Mode 1 is passed as 0 here: an empty list would otherwise push its "nothing" result
        // before any new event had been collected.
        if (int32_t r = evt_RunCallbacksForCheck(vm, mode == 1 ? 0 : mode))
            return r;
        if (int32_t err = evt_DispatchEvents(vm, mode, 0))
            return err;
        if (int32_t r = evt_RunCallbacksForCheck(vm, mode))
            return r;
        // Only mode 0 waits. The other modes return after one round, whether or not anything came.
        if (mode != 0)
            return 0;
        const EvtDisplayLayer *l = evt_GetDisplayLayer();
        if (l->waitEvents) {
            if (int32_t err = l->waitEvents(vm, 0))
                return err;
        } else {
            os_WaitForWakeup();
        }
        uint32_t code = 0;
        // A nonzero return ends the wait, with the code that was filled in or with ERR_USERABORT
        // if it is zero.
        if (l->handleEvents && l->handleEvents(vm, 8, 0, &code))
            return code ? static_cast<int32_t>(code) : ERR_USERABORT;
    }
}

// what is either one of the PURGE_ values or a callback kind, in which case ref is the object to
// match. For PURGE_REFERENCE ref points to the number, and null or -1 matches nothing, since -1
// stands in every record that has no function or user data.
void evt_PurgePendingCallbacks(VMState *vm, uint32_t what, void *ref)
{
    int32_t refValue = -1;
    if (what == PURGE_REFERENCE) {
        if (!ref || *static_cast<int32_t *>(ref) == -1)
            return;
        refValue = *static_cast<int32_t *>(ref);
    }
    PendingCallback *prev = nullptr;
    PendingCallback *cb = g_pendingHead;
    while (cb) {
        PendingCallback *next = cb->next;
        bool drop;
        // A running record is still used by evt_RunPendingCallbacks, which unlinks and frees it
        // itself, so even PURGE_ALL spares it.
        if (cb->busy)
            drop = false;
        else if (what == PURGE_DISPLAY)
            drop = cb->display == ref;
        else if (what == PURGE_REFERENCE)
            drop = cb->function == refValue || cb->userdata == refValue;
        else if (what == PURGE_ALL)
            drop = true;
        else
            drop = cb->kind == what && cb->object == ref;
        if (drop) {
            if (prev)
                prev->next = next;
            else
                g_pendingHead = next;
            if (g_pendingTail == cb)
                g_pendingTail = prev;
            freeRecord(vm, cb);
        } else {
            prev = cb;
        }
        cb = next;
    }
}

void evt_CancelMusicEndCallbacks(const ObjectId *music)
{
    for (PendingCallback *p = g_pendingHead; p; p = p->next)
        if (p->kind == CBK_MEDIAEND && std::strcmp(p->action, "OnMusicEnd") == 0 && p->id.id == music->id &&
            p->id.handle == music->handle)
            p->flags |= 1;
}

// Frees all records, busy ones too, so it must not be called from inside a handler. The list is
// emptied first, so code reached through freeRecord finds no half-freed entries.
void evt_FreePendingCallbacks(VMState *vm)
{
    PendingCallback *cb = g_pendingHead;
    g_pendingHead = g_pendingTail = nullptr;
    while (cb) {
        PendingCallback *next = cb->next;
        freeRecord(vm, cb);
        cb = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Keys and coordinates

const char *evt_KeyNameOf(int32_t code, uint32_t fromRow, uint32_t toRow)
{
    if (toRow > kKeyRows)
        toRow = kKeyRows;
    for (uint32_t i = fromRow; i < toRow; ++i)
        if (kKeyNames[i].code == code)
            return kKeyNames[i].name;
    return nullptr;
}

void evt_GetKeyName(int32_t code, char *buffer, uint32_t size)
{
    if (!size)
        return;
    // Rows 1 to 49 are searched, with TAB of row 0 handled by its code, so modifier keys are not
    // found and fall through to encodeChar.
    const char *name = code == 272 ? "TAB" : evt_KeyNameOf(code, 1, kRowModifiers);
    if (name) {
        util_StrCopy(buffer, size, name);
        return;
    }
    char buf[8];
    uint32_t n = encodeChar(code, buf);
    if (n >= size)
        n = size - 1;
    std::memcpy(buffer, buf, n);
    buffer[n] = 0;
}

// A single character stands for itself if it is printable ASCII other than a space: "A" gives 65
// and " " gives 0. Longer texts are compared with the key names without regard to case, so "esc"
// gives 275. 0 means no key.
int32_t evt_ParseKeyName(const char *text)
{
    if (!text || !text[0])
        return 0;
    if (!text[1]) {
        unsigned char c = static_cast<unsigned char>(text[0]);
        return c < 128 && c > ' ' && c != 127 ? c : 0;
    }
    for (const KeyName &k : kKeyNames)
        if (strcasecmp(text, k.name) == 0)
            return k.code;
    return 0;
}

// A raw key gets its name for any code in the table. Other keys get names from ESC onwards, while
// TAB, RETURN, ENTER and SPACE become the text they type: code 274 gives "RETURN" for a raw key
// and a line feed otherwise.
void evt_KeyText(uint32_t inputKind, int32_t code, char *out, uint32_t size)
{
    if (const char *name = evt_KeyNameOf(code, inputKind == IEV_RAWKEY ? 0 : kRowEsc, kKeyRows)) {
        util_StrCopy(out, size, name);
        return;
    }
    if (code == 272) {
        util_StrCopy(out, size, "        ");
    } else if (code == 273 || code == 274) {
        util_StrCopy(out, size, "\n");
    } else if (code == 276) {
        util_StrCopy(out, size, " ");
    } else {
        char buf[8];
        uint32_t n = encodeChar(code, buf);
        if (n >= size)
            n = size - 1;
        std::memcpy(out, buf, n);
        out[n] = 0;
    }
}

void evt_WindowToDisplay(const EvtDisplayInput *in, int32_t wx, int32_t wy, int32_t *x, int32_t *y)
{
    // A scale of zero or less counts as 1, which also keeps the division valid. With offset 10 and
    // scale 2, window position 110 becomes (110 - 10) / 2 = 50; fractions are cut off towards
    // zero.
    double sx = in->scaleX > 0 ? in->scaleX : 1.0;
    double sy = in->scaleY > 0 ? in->scaleY : 1.0;
    *x = static_cast<int32_t>(static_cast<double>(wx - in->offsetX) / sx);
    *y = static_cast<int32_t>(static_cast<double>(wy - in->offsetY) / sy);
}

namespace {
void mouseOf(DisplayRecord *d, int32_t *x, int32_t *y)
{
    *x = *y = 0;
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    EvtDisplayInput *in = evt_DisplayInput(d);
    // Without input data or a pointer function the position stays at 0, 0.
    if (!in || !l->getPointerPos)
        return;
    int32_t wx = 0, wy = 0;
    l->getPointerPos(d, &wx, &wy);
    evt_WindowToDisplay(in, wx, wy, x, y);
}
}  // namespace

// Asks for the position anew on each call, so x and y from two separate calls may belong to
// different moments.
int32_t evt_GetMouseX(DisplayRecord *display)
{
    int32_t x, y;
    mouseOf(display, &x, &y);
    return x;
}

int32_t evt_GetMouseY(DisplayRecord *display)
{
    int32_t x, y;
    mouseOf(display, &x, &y);
    return y;
}
