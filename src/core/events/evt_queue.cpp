// The input-event queue, the quitting switches, plug-in event codes and the thread-message
// queue. Every queue lock here is a leaf: nothing else is locked and nothing is called out
// while one is held, beyond reading a display's own fields.
#include <atomic>
#include <cctype>
#include <cstring>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

std::atomic<Mutex *> g_inputMutex{nullptr};
InputEvent *g_inHead = nullptr;  // guarded by g_inputMutex
InputEvent *g_inTail = nullptr;
// Whether the queue holds an event: written under the lock, read without it by the line hook.
std::atomic<uint32_t> g_inQueued{0};
std::atomic<uint32_t> g_eventsEnabled{0};
std::atomic<int32_t> g_eventTimeout{60000};
TimeVal g_lastSweep{0, 0};  // main thread

std::atomic<uint32_t> g_leftMouseQuit{0};
std::atomic<uint32_t> g_escapeQuit{0};
std::atomic<uint32_t> g_ctrlCQuit{1};

std::atomic<VMState *> g_mainState{nullptr};
std::atomic<uint32_t> g_shuttingDown{0};

std::atomic<Mutex *> g_msgMutex{nullptr};
ThreadMessage *g_msgHead = nullptr;  // guarded by g_msgMutex
ThreadMessage *g_msgTail = nullptr;

// Event records come in blocks and go back to a spare list when their events are removed: input
// comes in bursts, and a burst would otherwise cost an allocation and a free per event. All of
// it is guarded by g_inputMutex. A block is freed only while every record is spare (none queued
// or on its way back), and only the blocks beyond what ordinary use needs: the memory of an
// unusual burst goes back once its events are gone.
constexpr uint32_t kBlockRecords = 64;
constexpr uint32_t kKeptBlocks = 64;
struct RecordBlock {
    RecordBlock *next;
    InputEvent records[kBlockRecords];
};
RecordBlock *g_blocks = nullptr;
uint32_t g_blockCount = 0;
InputEvent *g_spare = nullptr;
uint32_t g_recordsOut = 0;  // records in the queue or being freed

// The spare list made again from the first blocks, the others freed; no record may be out.
void trimBlocks(uint32_t keep)
{
    g_spare = nullptr;
    RecordBlock **link = &g_blocks;
    for (uint32_t n = 0; *link && n < keep; ++n) {
        RecordBlock *b = *link;
        for (InputEvent &e : b->records) {
            e.next = g_spare;
            g_spare = &e;
        }
        link = &b->next;
    }
    RecordBlock *rest = *link;
    *link = nullptr;
    while (rest) {
        RecordBlock *next = rest->next;
        os_Free(rest);
        --g_blockCount;
        rest = next;
    }
}

// A record for one more event, NULL without memory; the caller holds the lock.
InputEvent *takeRecord()
{
    if (!g_spare) {
        auto *b = static_cast<RecordBlock *>(os_Alloc(sizeof(RecordBlock), 0));
        if (!b)
            return nullptr;
        b->next = g_blocks;
        g_blocks = b;
        ++g_blockCount;
        for (InputEvent &e : b->records) {
            e.next = g_spare;
            g_spare = &e;
        }
    }
    InputEvent *e = g_spare;
    g_spare = e->next;
    ++g_recordsOut;
    return e;
}

// Hands a chain of records back; the caller holds the lock (or there is none to hold).
void releaseRecords(InputEvent *e)
{
    while (e) {
        InputEvent *next = e->next;
        e->next = g_spare;
        g_spare = e;
        --g_recordsOut;
        e = next;
    }
    if (!g_recordsOut && g_blockCount > kKeptBlocks)
        trimBlocks(kKeptBlocks);
}

void freeEventChain(VMState *vm, InputEvent *e)
{
    if (!e)
        return;
    for (InputEvent *q = e; q; q = q->next)
        evt_FreeEventExtra(vm, q->kind, q->extra);
    Mutex *m = g_inputMutex.load(std::memory_order_acquire);
    if (m)
        os_LockMutex(m);
    releaseRecords(e);
    if (m)
        os_UnlockMutex(m);
}

// Unlinks the first n + 1 events (all for 0xFFFFFFFF) and returns them as a chain.
// The caller holds the lock.
InputEvent *unlinkLeading(uint32_t n)
{
    InputEvent *first = g_inHead;
    if (!first)
        return nullptr;
    if (n == 0xFFFFFFFFu) {
        g_inHead = g_inTail = nullptr;
        g_inQueued.store(0, std::memory_order_relaxed);
        return first;
    }
    InputEvent *last = first;
    for (uint32_t i = 0; i < n && last->next; ++i)
        last = last->next;
    g_inHead = last->next;
    if (!g_inHead) {
        g_inTail = nullptr;
        g_inQueued.store(0, std::memory_order_relaxed);
    }
    last->next = nullptr;
    return first;
}

// The words of an event that the kind uses; the rest read as 0.
void placeWords(const InputEvent *e, InputEventInfo *out)
{
    out->a = out->b = out->c = 0;
    switch (e->kind) {
    case IEV_LEFTMOUSE: case IEV_RIGHTMOUSE: case IEV_MIDMOUSE:
    case IEV_KEY: case IEV_VANILLAKEY: case IEV_RAWKEY:
        out->a = e->a;
        out->b = e->b;
        out->c = e->c;
        break;
    case IEV_DROPFILE: case IEV_TOUCH:
        out->a = e->a;
        out->b = e->b;
        break;
    case IEV_MENUSELECT:
        out->c = e->c;
        break;
    default:
        break;
    }
}

// A display that scales its contents itself does not change size when its window does.
bool sizeEventUnwanted(DisplayRecord *display)
{
    EvtDisplayInput *in = evt_DisplayInput(display);
    return in && (in->autoScale || in->layerScale) && !in->systemScale;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Input-event queue

void evt_SetInputQueueMutex(Mutex *mutex)
{
    Mutex *old = g_inputMutex.exchange(mutex, std::memory_order_acq_rel);
    if (mutex || !old)
        return;
    // Without a queue lock nothing posts: the blocks go, unless queued events still use them.
    os_LockMutex(old);
    if (!g_recordsOut)
        trimBlocks(0);
    os_UnlockMutex(old);
}

Mutex *evt_GetInputQueueMutex()
{
    return g_inputMutex.load(std::memory_order_acquire);
}

void evt_LockInputQueue()
{
    if (Mutex *m = evt_GetInputQueueMutex())
        os_LockMutex(m);
}

void evt_UnlockInputQueue()
{
    if (Mutex *m = evt_GetInputQueueMutex())
        os_UnlockMutex(m);
}

void evt_SetEventsEnabled(uint32_t on)
{
    g_eventsEnabled.store(on ? 1 : 0);
}

uint32_t evt_GetEventsEnabled()
{
    return g_eventsEnabled.load();
}

void evt_SetEventTimeout(int32_t ms)
{
    g_eventTimeout.store(ms);
}

int32_t evt_GetEventTimeout()
{
    return g_eventTimeout.load();
}

void evt_SetLastSweepTime(const TimeVal *when)
{
    g_lastSweep = *when;
}

int32_t evt_PostInputEvent(DisplayRecord *display, uint32_t kind, int32_t a, int32_t b, int32_t c, void *extra)
{
    InputEventPost post{display, kind, a, b, c, extra, 0};
    evt_PostInputEvents(&post, 1);
    return post.result;
}

uint32_t evt_PostInputEvents(InputEventPost *events, uint32_t count)
{
    Mutex *m = evt_GetInputQueueMutex();
    // The display's scaling is read before the lock, which is held for the append only.
    constexpr int32_t kUnwanted = 2;
    for (uint32_t i = 0; i < count; ++i) {
        InputEventPost &p = events[i];
        p.result = m && p.kind == IEV_SIZEWINDOW && sizeEventUnwanted(p.display) ? kUnwanted : 0;
    }
    if (!m || !count)
        return 0;
    // Events of one batch enter the queue together: one clock reading stamps them all, taken
    // before the append so that the expiry sweep never sees a stamp later than its own clock.
    TimeVal stamp{0, 0};
    os_GetTimeVal(&stamp);
    const double time = static_cast<double>(stamp.sec) + static_cast<double>(stamp.usec) / 1000000.0;
    uint32_t queued = 0;
    os_LockMutex(m);
    const bool enabled = g_eventsEnabled.load() != 0;
    for (uint32_t i = 0; enabled && i < count; ++i) {
        InputEventPost &p = events[i];
        if (p.result == kUnwanted)
            continue;
        InputEvent *e = takeRecord();
        if (!e) {
            p.result = -1;
            continue;
        }
        e->next = nullptr;
        e->kind = p.kind;
        e->a = p.a;
        e->b = p.b;
        e->c = p.c;
        e->stamp = stamp;
        e->time = time;
        e->display = p.display;
        e->extra = p.extra;
        if (p.kind == IEV_SIZEWINDOW) {
            // Only the newest size of a display counts; older ones keep their places as void.
            for (InputEvent *q = g_inHead; q; q = q->next)
                if (q->kind == IEV_SIZEWINDOW && q->display == p.display)
                    q->kind = IEV_VOID;
        }
        if (g_inTail)
            g_inTail->next = e;
        else
            g_inHead = e;
        g_inTail = e;
        p.result = 1;
        ++queued;
    }
    if (queued)
        g_inQueued.store(1, std::memory_order_relaxed);
    os_UnlockMutex(m);
    for (uint32_t i = 0; i < count; ++i)
        if (events[i].result == kUnwanted)
            events[i].result = 0;
    // The line hook looks at the queue (its expiry sweep) before the script's next instruction.
    if (queued)
        vm_RaiseAttention(VM_ATTN_INPUT);
    return queued;
}

void evt_PostQuitEvent()
{
    evt_SetEndRequested(1);
    evt_PostInputEvent(nullptr, IEV_USERABORT, 0, 0, 0, nullptr);
}

uint32_t evt_PeekInputEvent(VMState *, uint32_t n, InputEventInfo *out, uint32_t take)
{
    InputEvent *e = g_inHead;
    for (uint32_t i = 0; e && i < n; ++i)
        e = e->next;
    if (!e)
        return 0;
    out->display = e->display;
    out->kind = e->kind;
    out->time = e->time;
    out->extra = e->extra;
    placeWords(e, out);
    if (take)
        e->extra = nullptr;
    return n + 1;
}

void evt_RemoveInputEvents(VMState *vm, uint32_t n, uint32_t lock)
{
    Mutex *m = evt_GetInputQueueMutex();
    if (lock) {
        if (!m)
            return;
        os_LockMutex(m);
        InputEvent *chain = unlinkLeading(n);
        os_UnlockMutex(m);
        // Extras of plug-in kinds go back to the plug-in: never with the queue locked.
        freeEventChain(vm, chain);
        return;
    }
    freeEventChain(vm, unlinkLeading(n));
}

InputEvent *evt_FirstQueuedEvent()
{
    return g_inHead;
}

void evt_DetachDisplayEvents(DisplayRecord *display)
{
    Mutex *m = evt_GetInputQueueMutex();
    if (!m || !display)
        return;
    os_LockMutex(m);
    for (InputEvent *q = g_inHead; q; q = q->next)
        if (q->display == display)
            q->display = nullptr;
    os_UnlockMutex(m);
}

void evt_FreeEventExtra(VMState *vm, uint32_t kind, void *extra)
{
    if (!extra)
        return;
    if (kind < IEV_FIRSTPLUGIN) {
        os_Free(extra);
        return;
    }
    EventTypeRecord *type = evt_FindEventType(kind);
    if (type && type->mode == 1 && type->free)
        type->free(vm, kind, extra);
    // Otherwise the data stays the plug-in's.
}

void evt_ExpireInputEvents(VMState *vm)
{
    Mutex *m = evt_GetInputQueueMutex();
    int32_t timeout = g_eventTimeout.load();
    if (!m || timeout == -1)
        return;
    // The clock is read with the queue locked: every queued event was stamped before its
    // append, so none can be later than now and wrap to an enormous age.
    os_LockMutex(m);
    TimeVal now;
    os_GetTimeVal(&now);
    uint32_t old = 0;
    for (InputEvent *q = g_inHead; q; q = q->next) {
        TimeVal age = now;
        os_TimeValSub(&age, &q->stamp);
        uint32_t ms = age.sec * 1000u + age.usec / 1000u;
        if (ms <= static_cast<uint32_t>(timeout))
            break;
        ++old;
    }
    InputEvent *chain = old ? unlinkLeading(old - 1) : nullptr;
    os_UnlockMutex(m);
    freeEventChain(vm, chain);
}

uint32_t evt_InputQueued()
{
    return g_inQueued.load(std::memory_order_relaxed);
}

void evt_CheckEventTimeout(VMState *vm)
{
    // An empty queue has nothing to expire, and its clock needs no reading.
    if (!g_inQueued.load(std::memory_order_relaxed))
        return;
    // The line hook comes here only when attention was raised, not on every line.
    TimeVal now;
    os_GetTimeVal(&now);
    TimeVal since = now;
    os_TimeValSub(&since, &g_lastSweep);
    if (since.sec > 9) {
        evt_ExpireInputEvents(vm);
        g_lastSweep = now;
    }
    // Events that stay get the next sweep even in a script that never waits.
    if (g_inQueued.load(std::memory_order_relaxed))
        evt_WantSweep();
}

void evt_Wake()
{
    os_WakeMainLoop();
}

int32_t gfx_CheckEvents(VMState *vm, uint32_t flags, uint32_t arg, uint32_t *result)
{
    if (result)
        *result = 0;
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    uint32_t scratch = 0;
    return l->handleEvents ? l->handleEvents(vm, flags, arg, result ? result : &scratch) : 0;
}

void evt_SetQuitKeys(int32_t leftMouse, int32_t escape, int32_t ctrlC)
{
    if (leftMouse >= 0)
        g_leftMouseQuit.store(leftMouse ? 1 : 0);
    if (escape >= 0)
        g_escapeQuit.store(escape ? 1 : 0);
    if (ctrlC >= 0)
        g_ctrlCQuit.store(ctrlC ? 1 : 0);
}

void evt_GetQuitKeys(uint32_t *leftMouse, uint32_t *escape, uint32_t *ctrlC)
{
    if (leftMouse)
        *leftMouse = g_leftMouseQuit.load();
    if (escape)
        *escape = g_escapeQuit.load();
    if (ctrlC)
        *ctrlC = g_ctrlCQuit.load();
}

// ---------------------------------------------------------------------------------------------
// Plug-in event codes. The data is an array of pointer-sized words.

void evt_SetMainState(VMState *vm)
{
    g_mainState.store(vm);
}

void evt_SetShuttingDown(uint32_t on)
{
    g_shuttingDown.store(on ? 1 : 0);
}

uint32_t evt_GetShuttingDown()
{
    return g_shuttingDown.load();
}

namespace {

constexpr uint32_t kQualAlt = 0x40000u | 0x80000u;
constexpr uint32_t kQualControl = 0x400000u | 0x800000u;
constexpr int32_t kKeyReturn = 274;
constexpr int32_t kKeyEsc = 275;

int32_t postResult(int32_t posted)
{
    return posted < 0 ? ERR_ADDSYSEVENT : 0;
}

int32_t word(const void *data, int i)
{
    return static_cast<int32_t>(static_cast<const intptr_t *>(data)[i]);
}

int32_t translatePluginEvent(VMState *vm, uint32_t code, void *data)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    DisplayRecord *d = nullptr;
    EvtDisplayInput *in = nullptr;
    if (code >= PLUGEVT_MOUSEBUTTON && code <= PLUGEVT_MENUSELECT) {
        if (!data)
            return ERR_WRONGUSAGE;
        d = evt_FindDisplayByHandle(static_cast<uintptr_t>(static_cast<const intptr_t *>(data)[0]));
        in = evt_DisplayInput(d);
        if (!d || !in) {
            bool quiet = code == PLUGEVT_KEY || code == PLUGEVT_VANILLAKEY || code == PLUGEVT_RAWKEY;
            if (quiet)
                return 0;
            err_SetNumberArg(static_cast<int32_t>(static_cast<const intptr_t *>(data)[0]));
            return ERR_FINDDISPLAY;
        }
    }
    switch (code) {
    case PLUGEVT_QUIT:
        evt_PostQuitEvent();
        return 0;
    case PLUGEVT_RUNFUNCTION: {
        if (!data)
            return ERR_WRONGUSAGE;
        auto *copy = static_cast<PluginFunctionEvent *>(os_Alloc(sizeof(PluginFunctionEvent), 1));
        if (!copy)
            return ERR_MEM;
        const auto *src = static_cast<const uintptr_t *>(data);
        copy->function = reinterpret_cast<int32_t (*)(VMState *, void *)>(src[0]);
        copy->userData = reinterpret_cast<void *>(src[1]);
        int32_t r = evt_PostInputEvent(nullptr, IEV_PLUGINFUNC, 0, 0, 0, copy);
        if (r != 1)
            os_Free(copy);
        return postResult(r);
    }
    case PLUGEVT_MOUSEBUTTON: {
        int32_t x = word(data, 1), y = word(data, 2), button = word(data, 3), pressed = word(data, 4);
        uint32_t kind;
        if (button == 1) {
            evt_StoreShared(in->leftButton, uint8_t(pressed ? 1 : 0));
            kind = IEV_LEFTMOUSE;
        } else if (button == 2) {
            evt_StoreShared(in->rightButton, uint8_t(pressed ? 1 : 0));
            kind = IEV_RIGHTMOUSE;
        } else if (button == 3) {
            evt_StoreShared(in->midButton, uint8_t(pressed ? 1 : 0));
            kind = IEV_MIDMOUSE;
        } else {
            os_GetTimeVal(&in->pointerTime);
            evt_StoreShared(in->pointerMoved, uint32_t(1));
            return 0;
        }
        int32_t r = evt_PostInputEvent(d, kind, x, y, pressed, nullptr);
        if (kind == IEV_LEFTMOUSE && pressed && g_leftMouseQuit.load())
            evt_PostQuitEvent();
        return postResult(r);
    }
    case PLUGEVT_KEY: {
        int32_t key = word(data, 1), pressed = word(data, 2);
        uint32_t quals = static_cast<uint32_t>(word(data, 3));
        if (key >= 0 && key < 314)
            evt_StoreShared(in->keyState[key], uint8_t(pressed ? 1 : 0));
        int32_t r = evt_PostInputEvent(d, IEV_KEY, pressed, static_cast<int32_t>(quals), key, nullptr);
        if (pressed) {
            if (key == kKeyEsc && g_escapeQuit.load())
                evt_PostQuitEvent();
            else if (key >= 0 && key < 256 && std::toupper(key) == 'C' && (quals & kQualControl) && g_ctrlCQuit.load())
                evt_PostQuitEvent();
        } else if (key == kKeyReturn && (quals & kQualAlt)) {
            bool may = l->mayToggleFullscreen ? l->mayToggleFullscreen(d) != 0 : true;
            if (may && !in->noModeSwitch && !in->requesterOpen) {
                int32_t r2 = evt_PostInputEvent(d, IEV_MODESWITCH, 0, 0, 0, nullptr);
                if (r >= 0)
                    r = r2;
            }
        }
        return postResult(r);
    }
    case PLUGEVT_CLOSEWINDOW:
        return postResult(evt_PostInputEvent(d, IEV_CLOSEWINDOW, 0, 0, 0, nullptr));
    case PLUGEVT_SIZEWINDOW: {
        if (l->setDisplayGeometry) {
            int32_t err = l->setDisplayGeometry(vm, d, word(data, 1), word(data, 2));
            if (err)
                return err;
        }
        return postResult(evt_PostInputEvent(d, IEV_SIZEWINDOW, 0, 0, 0, nullptr));
    }
    case PLUGEVT_MOVEWINDOW:
        in->x = word(data, 1);
        in->y = word(data, 2);
        return postResult(evt_PostInputEvent(d, IEV_MOVEWINDOW, 0, 0, 0, nullptr));
    case PLUGEVT_SHOWWINDOW:
        if (word(data, 1) == 0) {
            int32_t r = evt_PostInputEvent(d, IEV_HIDEWINDOW, 0, 0, 0, nullptr);
            in->state = 2;
            return postResult(r);
        } else {
            int32_t r = evt_PostInputEvent(d, IEV_SHOWWINDOW, 0, 0, 0, nullptr);
            in->state = 1;
            if (l->refreshAll)
                l->refreshAll(vm, d);
            return postResult(r);
        }
    case PLUGEVT_ACTIVEWINDOW:
        if (word(data, 1)) {
            in->active = 1;
            return postResult(evt_PostInputEvent(d, IEV_ACTIVEWINDOW, 0, 0, 0, nullptr));
        }
        in->active = 0;
        return postResult(evt_PostInputEvent(d, IEV_INACTIVEWINDOW, 0, 0, 0, nullptr));
    case PLUGEVT_VANILLAKEY:
        return postResult(evt_PostInputEvent(d, IEV_VANILLAKEY, 0, 0, word(data, 1), nullptr));
    case PLUGEVT_DROPFILE: {
        void *files = reinterpret_cast<void *>(static_cast<const uintptr_t *>(data)[3]);
        return postResult(evt_PostInputEvent(d, IEV_DROPFILE, word(data, 1), word(data, 2), 0, files));
    }
    case PLUGEVT_RAWKEY: {
        int32_t key = word(data, 1), pressed = word(data, 2);
        if (key >= 0 && key <= 313)
            evt_StoreShared(in->rawKeyState[key], uint8_t(pressed ? 1 : 0));
        return postResult(evt_PostInputEvent(d, IEV_RAWKEY, pressed, 0, key, nullptr));
    }
    case PLUGEVT_WHEEL:
        return postResult(evt_PostInputEvent(d, word(data, 2) > 0 ? IEV_WHEELUP : IEV_WHEELDOWN, 0, 0, 0, nullptr));
    case PLUGEVT_MENUSELECT: {
        const EvtMenuHost *menus = evt_Host<EvtMenuHost>();
        if (!menus || !menus->postSelect)
            return 0;
        const auto *item = reinterpret_cast<const MenuItem *>(static_cast<const uintptr_t *>(data)[1]);
        uint32_t flags = static_cast<uint32_t>(word(data, 2));
        return postResult(menus->postSelect(d, item, (flags >> 1) & 1u));
    }
    case PLUGEVT_USERMESSAGE: {
        if (!data)
            return ERR_WRONGUSAGE;
        const auto *words = static_cast<const uintptr_t *>(data);
        const char *bytes = reinterpret_cast<const char *>(words[0]);
        uint32_t length = static_cast<uint32_t>(words[1]);
        // One zero byte more than the message needs: the text is read as a C string, and a
        // plug-in's length need not count a terminator (or any byte at all).
        if (length > 0xFFFFFFFFu - 3)
            return ERR_MEM;
        auto *payload = static_cast<char *>(os_Alloc(length + 3, 1));
        if (!payload)
            return ERR_MEM;
        payload[0] = 'x';
        payload[1] = 0;
        if (length && bytes)
            std::memcpy(payload + 2, bytes, length);
        ObjectId id{0, payload};
        evt_PostThreadMessage(TMSG_USERMESSAGE, &id, 0, 0, 0, 0);
        return 0;
    }
    case PLUGEVT_TRAYICON:
    case PLUGEVT_CLIPBOARD: {
        DisplayRecord *first = evt_FirstDisplay();
        if (!first)
            return 0;
        return postResult(evt_PostInputEvent(first, code == PLUGEVT_TRAYICON ? IEV_TRAYICON : IEV_CLIPBOARDCHANGE,
                                             0, 0, 0, nullptr));
    }
    default:
        if (code >= IEV_FIRSTPLUGIN)
            return postResult(evt_PostInputEvent(nullptr, code, 0, 0, 0, data));
        return 0;  // 2 and 18-33
    }
}

}  // namespace

int32_t evt_PostPluginEvent(VMState *vm, uint32_t code, void *data)
{
    if (g_shuttingDown.load())
        return 0;
    int32_t r = translatePluginEvent(vm, code, data);
    os_WakeMainLoop();
    return r;
}

int32_t evt_PostPluginEventMain(uint32_t code, void *data)
{
    return evt_PostPluginEvent(g_mainState.load(), code, data);
}

// ---------------------------------------------------------------------------------------------
// Thread-message queue

int32_t evt_InitThreadMessages()
{
    if (g_msgMutex.load())
        return 0;
    Mutex *m = os_CreateMutex();
    if (!m)
        return ERR_SEMAPHORE;
    g_msgMutex.store(m);
    return 0;
}

void evt_PostThreadMessage(uint32_t type, const ObjectId *id, int32_t unit, uint32_t count, int32_t offset, uint32_t wake)
{
    Mutex *m = g_msgMutex.load();
    if (!m)
        return;
    auto *msg = static_cast<ThreadMessage *>(os_Alloc(sizeof(ThreadMessage), 1));
    if (msg) {
        msg->type = type;
        if (id)
            msg->id = *id;
        msg->count = static_cast<int32_t>(count);
        int64_t t = (static_cast<int64_t>(count) - 1) * unit;
        if (type == TMSG_SAMPLEEND)
            t += offset;
        msg->time = static_cast<int32_t>(t);
        os_LockMutex(m);
        if (g_msgTail)
            g_msgTail->next = msg;
        else
            g_msgHead = msg;
        g_msgTail = msg;
        os_UnlockMutex(m);
    }
    if (wake)
        os_WakeMainLoop();
}

uint32_t evt_GetThreadMessage(uint32_t *type, ObjectId *id, int32_t *time, int32_t *count)
{
    Mutex *m = g_msgMutex.load();
    if (!m)
        return 0;
    os_LockMutex(m);
    ThreadMessage *msg = g_msgHead;
    if (msg) {
        g_msgHead = msg->next;
        if (!g_msgHead)
            g_msgTail = nullptr;
    }
    os_UnlockMutex(m);
    if (!msg)
        return 0;
    if (type)
        *type = msg->type;
    if (id)
        *id = msg->id;
    if (time)
        *time = msg->time;
    if (count)
        *count = msg->count;
    os_Free(msg);
    return 1;
}

void evt_FreeMessagePayload(uint32_t type, void *payload)
{
    if (type == TMSG_RUNOUTPUT || type == TMSG_RUNCALLBACK || type == TMSG_USERMESSAGE)
        os_Free(payload);
}

void evt_FreeThreadMessages()
{
    os_SetConsoleRawMode(0);
    Mutex *m = g_msgMutex.exchange(nullptr);
    if (!m)
        return;
    os_LockMutex(m);
    ThreadMessage *msg = g_msgHead;
    g_msgHead = g_msgTail = nullptr;
    os_UnlockMutex(m);
    while (msg) {
        ThreadMessage *next = msg->next;
        evt_FreeMessagePayload(msg->type, msg->id.handle);
        os_Free(msg);
        msg = next;
    }
    os_FreeMutex(m);
}
