// Label events: the records, their matching against queued input and the pointer, and
// WhileMouseOn. A match never calls script code; it queues a label callback that only the call
// that collected it can take as a jump.
#include "core/events/evt_labels.h"

#include <cstdio>
#include <cstring>

#include "core/events/evt_handlers.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Records sit in one list in creation order, and input reaches them in two ways:
// evt_CollectLabelEvents matches queued clicks and keys, while evt_LabelHover tests the current
// pointer position. Both turn a matching record into a label name, look up its position and queue
// a CBK_LABEL callback. evt_TakeLabelJump later turns that callback into a jump offset, provided
// the same instruction is still current. Hovering also records the button in g_hovered, which
// keeps evt_WhileMouseOn looping until the pointer leaves it, the record is freed or
// evt_BreakWhileMouseOn clears it.
LabelEvent *g_head = nullptr;  // main thread
LabelEvent *g_tail = nullptr;
uint32_t g_all[4] = {0, 0, 0, 0};  // ONBUTTONCLICKALL, ONBUTTONRIGHTCLICKALL, ONBUTTONOVERALL, ONKEYDOWNALL
int32_t g_lastEventCode = 0;
int32_t g_lastKeyCode = 0;
const LabelEvent *g_hovered = nullptr;

uint32_t allFlagOf(uint32_t type)
{
    switch (type) {
    case LABEL_ONBUTTONCLICK: return g_all[0];
    case LABEL_ONBUTTONRIGHTCLICK: return g_all[1];
    case LABEL_ONBUTTONOVER: return g_all[2];
    case LABEL_ONKEYDOWN: return g_all[3];
    default: return 0;
    }
}

const char *baseName(uint32_t type)
{
    switch (type) {
    case LABEL_ONBUTTONCLICK: return "ONBUTTONCLICK";
    case LABEL_ONBUTTONRIGHTCLICK: return "ONBUTTONRIGHTCLICK";
    case LABEL_ONBUTTONOVER: return "ONBUTTONOVER";
    default: return "ONKEYDOWN";
    }
}

// The caller owns the record until append links it. Key and next are not assigned here, yet
// matchEvent and the list walks read them, so they depend on the allocation starting out zeroed.
LabelEvent *newRecord(uint32_t type, int32_t id)
{
    auto *e = static_cast<LabelEvent *>(os_Alloc(sizeof(LabelEvent), 1));
    if (!e)
        return nullptr;
    e->type = type;
    e->id = id;
    e->enabled = 1;
    return e;
}

// Order matters: matchEvent stops at the first hit, so where two enabled buttons overlap, the one
// created earlier gets the click.
void append(LabelEvent *e)
{
    if (g_tail)
        g_tail->next = e;
    else
        g_head = e;
    g_tail = e;
}

// Expects a record already out of the list. Clearing g_hovered first keeps pointerOnHovered from
// reading freed memory when a label's code removes the very button being watched.
void freeRecord(LabelEvent *e)
{
    if (g_hovered == e)
        g_hovered = nullptr;
    os_Free(e->key);
    os_Free(e);
}

// Creation does not check for an existing id, so several records may share a type and id. Lookups
// then reach the oldest one, and the next takes over once that is removed.
LabelEvent *findFirst(uint32_t type, int32_t id)
{
    for (LabelEvent *e = g_head; e; e = e->next)
        if (e->type == type && e->id == id)
            return e;
    return nullptr;
}

void removeFirst(uint32_t type, int32_t id)
{
    LabelEvent *prev = nullptr;
    for (LabelEvent *e = g_head; e; prev = e, e = e->next) {
        if (e->type != type || e->id != id)
            continue;
        if (prev)
            prev->next = e->next;
        else
            g_head = e->next;
        // When the last record goes, the tail steps back to its predecessor, or to null if the
        // list is now empty, which is what append tests.
        if (g_tail == e)
            g_tail = prev;
        freeRecord(e);
        return;
    }
}

char *copyText(const char *s)
{
    size_t n = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n), 0));
    if (copy)
        std::memcpy(copy, s, n);
    return copy;
}

// Both edges count as inside: x1 = 10 and x2 = 20 cover 11 columns. A rectangle with x1 greater
// than x2 matches nothing.
bool contains(const LabelEvent *e, int32_t x, int32_t y)
{
    return x >= e->x1 && x <= e->x2 && y >= e->y1 && y <= e->y2;
}

// The label of a match, with the ALL form when its flag is on. The position of the label, -1
// when the script has none.
int32_t labelOf(VMState *vm, const LabelEvent *e)
{
    // For id 3 a click looks up ONBUTTONCLICK3, or ONBUTTONCLICKALL when that flag is on. In the
    // ALL form the id is no longer in the name, so g_lastEventCode carries it, and it is stored
    // even if the label turns out not to exist.
    char name[48];
    if (allFlagOf(e->type)) {
        std::snprintf(name, sizeof name, "%sALL", baseName(e->type));
        g_lastEventCode = e->id;
    } else {
        std::snprintf(name, sizeof name, "%s%d", baseName(e->type), e->id);
    }
    return vm_FindLabel(vm, name);
}

// The first enabled record the queued event matches, NULL when none.
const LabelEvent *matchEvent(const InputEventInfo &ev)
{
    uint32_t type;
    char keyName[32];
    int32_t x = 0, y = 0;
    if (ev.kind == IEV_LEFTMOUSE || ev.kind == IEV_RIGHTMOUSE) {
        if (!ev.c)
            return nullptr;
        type = ev.kind == IEV_LEFTMOUSE ? LABEL_ONBUTTONCLICK : LABEL_ONBUTTONRIGHTCLICK;
        const EvtDisplayInput *in = evt_DisplayInput(ev.display);
        if (!in)
            return nullptr;
        // Records hold display coordinates, so the event's window position has to be converted
        // before contains can compare them.
        evt_WindowToDisplay(in, ev.a, ev.b, &x, &y);
    } else if (ev.kind == IEV_KEY) {
        if (!ev.a)
            return nullptr;
        type = LABEL_ONKEYDOWN;
        evt_GetKeyName(ev.c, keyName, sizeof keyName);
    } else {
        return nullptr;
    }
    for (const LabelEvent *e = g_head; e; e = e->next) {
        if (!e->enabled || e->type != type)
            continue;
        if (type == LABEL_ONKEYDOWN ? (e->key && chr_StrCaseCmp(e->key, keyName) == 0) : contains(e, x, y))
            return e;
    }
    return nullptr;
}

// The jump is stored relative to the current instruction: with the call at 120 and the label at
// 200, value1 is 80 and value2 is 120. value2 lets evt_TakeLabelJump recognise the call that
// collected the match.
int32_t queueLabel(PendingCallback *t, int32_t labelPosition)
{
    const int32_t call = vm_Words().currentInstruction;
    evt_ClearTemplate(t);
    t->kind = CBK_LABEL;
    t->value1 = labelPosition - call;
    t->value2 = call;
    return evt_QueueCallback(t, 1);
}

}  // namespace

int32_t evt_CreateLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    static constexpr uint32_t kTypes[3] = {LABEL_ONBUTTONOVER, LABEL_ONBUTTONCLICK, LABEL_ONBUTTONRIGHTCLICK};
    LabelEvent *made[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        made[i] = newRecord(kTypes[i], id);
        if (!made[i]) {
            for (LabelEvent *e : made)
                os_Free(e);
            return ERR_MEM;
        }
        made[i]->x1 = x1;
        made[i]->y1 = y1;
        made[i]->x2 = x2;
        made[i]->y2 = y2;
    }
    // Linked only once all three exist, so running out of memory leaves the list as it was.
    for (LabelEvent *e : made)
        append(e);
    return 0;
}

int32_t evt_CreateLabelKey(int32_t id, const char *key)
{
    LabelEvent *e = newRecord(LABEL_ONKEYDOWN, id);
    char *copy = copyText(key);
    if (!e || !copy) {
        os_Free(e);
        os_Free(copy);
        return ERR_MEM;
    }
    e->key = copy;
    append(e);
    return 0;
}

void evt_ModifyLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    for (uint32_t type : {LABEL_ONBUTTONOVER, LABEL_ONBUTTONCLICK, LABEL_ONBUTTONRIGHTCLICK})
        if (LabelEvent *e = findFirst(type, id)) {
            e->x1 = x1;
            e->y1 = y1;
            e->x2 = x2;
            e->y2 = y2;
        }
}

// An unknown id is not an error and returns 0. The new text is copied before the old one is freed,
// so on ERR_MEM the record keeps its former key.
int32_t evt_ModifyLabelKey(int32_t id, const char *key)
{
    LabelEvent *e = findFirst(LABEL_ONKEYDOWN, id);
    if (!e)
        return 0;
    char *copy = copyText(key);
    if (!copy)
        return ERR_MEM;
    os_Free(e->key);
    e->key = copy;
    return 0;
}

void evt_RemoveLabelButton(int32_t id)
{
    for (uint32_t type : {LABEL_ONBUTTONOVER, LABEL_ONBUTTONCLICK, LABEL_ONBUTTONRIGHTCLICK})
        removeFirst(type, id);
}

void evt_RemoveLabelKey(int32_t id)
{
    removeFirst(LABEL_ONKEYDOWN, id);
}

void evt_SetLabelEventEnabled(DisplayRecord *display, uint32_t type, int32_t id, uint32_t flag)
{
    flag = flag ? 1 : 0;
    if (type == LABEL_CLOSEWINDOW) {
        if (EvtDisplayInput *in = evt_DisplayInput(display))
            in->closeHandled = flag;
    } else if (type >= LABEL_ONBUTTONCLICKALL && type <= LABEL_ONKEYDOWNALL) {
        // The four ALL types must stay consecutive and in the order of g_all, because the distance
        // from the first one is the index that allFlagOf reads back.
        g_all[type - LABEL_ONBUTTONCLICKALL] = flag;
    }
    // Records are made only with the four plain types, so this finds nothing for an ALL type.
    if (LabelEvent *e = findFirst(type, id))
        e->enabled = flag;
}

// Drops the records but keeps the ALL flags and the last codes; evt_ResetLabelEvents clears those
// too.
void evt_ClearLabelEvents()
{
    LabelEvent *e = g_head;
    g_head = g_tail = nullptr;
    while (e) {
        LabelEvent *next = e->next;
        freeRecord(e);
        e = next;
    }
    g_hovered = nullptr;
}

void evt_ResetLabelEvents()
{
    evt_ClearLabelEvents();
    for (uint32_t &flag : g_all)
        flag = 0;
    g_lastEventCode = 0;
    g_lastKeyCode = 0;
}

// Disabled records count as well.
uint32_t evt_HasLabelEvents()
{
    return g_head ? 1 : 0;
}

const LabelEvent *evt_FirstLabelEvent()
{
    return g_head;
}

int32_t evt_GetLastEventCode()
{
    return g_lastEventCode;
}

int32_t evt_GetLastKeyCode()
{
    return g_lastKeyCode;
}

int32_t evt_CollectLabelEvents(VMState *vm, PendingCallback *t)
{
    Mutex *m = evt_GetInputQueueMutex();
    if (!g_head || !m)
        return 0;
    // Each pass queues at most one label, takes its event out and scans again from the front,
    // until no remaining event leads to an existing label.
    for (;;) {
        os_LockMutex(m);
        uint32_t n = 0;
        int32_t position = -1;
        InputEventInfo ev;
        while (evt_PeekInputEvent(vm, n, &ev, 0)) {
            const LabelEvent *e = ev.display ? matchEvent(ev) : nullptr;
            if (e) {
                position = labelOf(vm, e);
                if (e->type == LABEL_ONKEYDOWN)
                    g_lastKeyCode = ev.c;
                // Without its label the event stays for the handlers and the next look.
                if (position >= 0)
                    break;
            }
            ++n;
        }
        os_UnlockMutex(m);
        if (position < 0)
            return 0;
        // The event is removed only after its label is queued, so a failed queueing leaves it in
        // place.
        if (int32_t err = queueLabel(t, position))
            return err;
        // Only the main thread takes events out, so the leading ones are still those looked at;
        // their extras go back without the lock held (plug-in kinds free through the plug-in).
        evt_RemoveInputEvents(vm, n, 1);
    }
}

int32_t evt_LabelHover(VMState *vm, PendingCallback *t)
{
    if (!g_head)
        return 0;
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    DisplayRecord *d = l->currentDisplay ? l->currentDisplay() : nullptr;
    const EvtDisplayInput *in = evt_DisplayInput(d);
    if (!in || in->state == 0)
        return 0;
    const int32_t x = evt_GetMouseX(d), y = evt_GetMouseY(d);
    // Unlike a click, hovering does not stop at the first hit: each enabled button under the
    // pointer queues its label, and g_hovered ends up as the last of them, even when it has no
    // label.
    for (const LabelEvent *e = g_head; e; e = e->next) {
        if (e->type != LABEL_ONBUTTONOVER || !e->enabled || !contains(e, x, y))
            continue;
        int32_t position = labelOf(vm, e);
        g_hovered = e;
        if (position >= 0)
            if (int32_t err = queueLabel(t, position))
                return err;
    }
    return 0;
}

// A callback collected by another instruction is refused and labelJumpOffset stays untouched,
// since value1 would be measured from the wrong place.
bool evt_TakeLabelJump(const PendingCallback *cb)
{
    VMProcessWords &w = vm_Words();
    if (cb->value2 != w.currentInstruction)
        return false;
    w.labelJumpOffset = cb->value1;
    return true;
}

namespace {

bool pointerOnHovered()
{
    if (!g_hovered)
        return false;
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    DisplayRecord *d = l->currentDisplay ? l->currentDisplay() : nullptr;
    if (!evt_DisplayInput(d))
        return false;
    return contains(g_hovered, evt_GetMouseX(d), evt_GetMouseY(d));
}

}  // namespace

int32_t evt_WhileMouseOn(VMState *vm)
{
    if (evt_GetModalForbidden())
        return ERR_FORBIDMODAL;
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    // The test is repeated after every round because dispatched events and callbacks can move the
    // pointer, free the record or clear g_hovered.
    while (pointerOnHovered()) {
        if (int32_t err = evt_DispatchEvents(vm, 0, 1))
            return err;
        PendingCallback ran;
        int32_t r = evt_RunPendingCallbacks(vm, &ran);
        // The label's code returns to this command, which then watches the pointer again.
        if (r == CMDRESULT_JUMP)
            return CMDRESULT_JUMPREPEAT;
        if (r)
            return r;
        uint32_t code = 0;
        // Once a callback has run, the command ends with the code from handleEvents, or 0 if none
        // was set. Waiting happens only in rounds where nothing ran.
        if (ran.kind != CBK_NONE) {
            if (l->handleEvents)
                l->handleEvents(vm, 2, 0, &code);
            return static_cast<int32_t>(code);
        }
        if (int32_t err = evt_WaitEvents(vm, 1))
            return err;
        if (l->handleEvents && l->handleEvents(vm, 2, 0, &code))
            return static_cast<int32_t>(code);
    }
    return 0;
}

void evt_BreakWhileMouseOn()
{
    g_hovered = nullptr;
}
