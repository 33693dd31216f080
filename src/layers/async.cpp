// The lists of asynchronous draws and operations and the protocol in which their owners'
// callbacks are called.
#include "layers/async.h"

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_target.h"
#include "layers/layer_model.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Both lists are intrusive: the node is the header at the very start of each record, which is what
// makes the casts between ObjectNode and the record types valid. The addresses of these two heads
// go to the object registry in async_Init, so lookups there see the live lists.
ObjectNode *g_draws = nullptr;
ObjectNode *g_operations = nullptr;
// Chained steps gather their members' areas here, so that they all appear changed at once.
DirtyRectList g_gather = {};

void appendNode(ObjectNode **head, ObjectNode *node)
{
    node->next = nullptr;
    // The walk holds the address of a link, not a node, so an empty list needs no special case:
    // link then still points at the head itself.
    ObjectNode **link = head;
    while (*link)
        link = &(*link)->next;
    *link = node;
}

// A node that is not in the list changes nothing. async_FreeOperation relies on this when a step
// cancels an operation that async_RunOperation runs unlisted.
void unlinkNode(ObjectNode **head, ObjectNode *node)
{
    for (ObjectNode **link = head; *link; link = &(*link)->next)
        if (*link == node) {
            *link = node->next;
            node->next = nullptr;
            return;
        }
}

// Async objects have automatic identifiers only: a number never names one.
template <typename Record>
int32_t findNode(ObjectNode *head, const ObjectId *id, int32_t notFound, Record **out)
{
    *out = nullptr;
    for (ObjectNode *n = head; n; n = n->next)
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<Record *>(n);
            return 0;
        }
    // An identifier with a handle has no number to report, so only the numeric form puts its
    // number into the error.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return notFound;
}

AsyncDraw *nextDraw(AsyncDraw *a)
{
    return reinterpret_cast<AsyncDraw *>(a->header.next);
}

int32_t ask(AsyncDraw *a, int32_t code, uintptr_t arg)
{
    return a->event ? a->event(code, arg, a->userdata) : 0;
}

void *askObject(AsyncDraw *a, int32_t code)
{
    // Starting from NULL makes a draw without an event callback, or one that ignores the code,
    // answer "no object".
    void *object = nullptr;
    ask(a, code, reinterpret_cast<uintptr_t>(&object));
    return object;
}

void freeDraw(VMState *vm, AsyncDraw *a, uint32_t finished)
{
    // The draw leaves the list before its free callback runs, so a callback that searches the list
    // no longer meets it. Only the list is mended here, not a chainLink that points to this draw;
    // code that frees a chain reads each link first.
    unlinkNode(&g_draws, &a->header);
    if (a->free)
        a->free(a->userdata, int32_t(finished));
    obj_FreeDataList(vm, a->header.data);
    os_Free(a);
}

// The owner's resources first, then what the library holds: the object data and the record.
// The steps running now, innermost first: a step's callback may cancel its own job, or run
// another job's step.
struct RunningStep {
    AsyncOperation *op;
    // Set by async_FreeOperation while the step is still on the stack; async_StepOperation then
    // releases the record once the step has returned.
    bool freed;
    RunningStep *outer;
};
RunningStep *g_running = nullptr;

RunningStep *runningStepOf(const AsyncOperation *op)
{
    // The whole nesting is searched, not just the innermost step, because an inner job's callback
    // may cancel an outer job.
    for (RunningStep *r = g_running; r; r = r->outer)
        if (r->op == op)
            return r;
    return nullptr;
}

void releaseOperation(VMState *vm, AsyncOperation *op)
{
    // The callback sees the complete record, since the owner's own fields lie in the same
    // allocation that os_Free returns below. Nothing is unlinked here: the operation must already
    // be out of the list or never have been in it.
    if (op->free)
        op->free(vm, op);
    obj_FreeDataList(vm, op->header.data);
    os_Free(op);
}

bool selectBGPicActive(const DisplayRecord *d)
{
    return d && d->selection.targetType == SELTARGET_BGPIC;
}

// The on-screen rectangle of the object a draw changes; false when it names no layer.
bool targetBounds(VMState *vm, void *target, int32_t *x, int32_t *y, int32_t *w, int32_t *h)
{
    *x = *y = *w = *h = 0;
    if (!target)
        return false;
    layer_GetLayerBounds(vm, static_cast<mvLayer *>(target), nullptr, 0, x, y, w, h);
    return true;
}

// One member's step with its area taken before and after, for a gathered step or one whose
// drawing SelectBGPic defers.
int32_t gatheredStep(VMState *vm, AsyncDraw *a, DirtyRectList *list)
{
    // The step may free its own draw: what follows it uses copies.
    AsyncDrawEventFunc event = a->event;
    void *userdata = a->userdata;
    if (event)
        event(ADEV_INSTEP, 1, userdata);
    void *target = askObject(a, ADEV_GETTARGET);
    int32_t x, y, w, h;
    const bool hasTarget = targetBounds(vm, target, &x, &y, &w, &h);
    if (int32_t err = a->step(userdata, &a->done))
        return err;
    if (hasTarget) {
        int32_t x2, y2, w2, h2;
        targetBounds(vm, target, &x2, &y2, &w2, &h2);
        // Both the place the object leaves and the one it enters need redrawing: a layer 10 wide
        // that moves from x 0 to x 5 yields one area from x 0, 15 wide.
        gfx_UnionRect(&x, &y, &w, &h, x2, y2, w2, h2);
        disp_AddRectToList(list, x, y, w, h, 1);
    }
    if (event)
        event(ADEV_INSTEP, 0, userdata);
    return 0;
}

}  // namespace

// ---- draws ----

int32_t async_AddDraw(int32_t kind, AsyncDrawStep step, AsyncDrawFinish finish, AsyncDrawFree free,
                      AsyncDrawEventFunc event, void *userdata, AsyncDraw **out)
{
    auto *a = static_cast<AsyncDraw *>(os_Alloc(sizeof(AsyncDraw), 1));
    if (!a)
        return ERR_MEM;
    a->header.type = OBJ_ASYNCDRAW;
    // With id 0 and its own address as handle, the draw can be found by its handle only.
    a->header.id = 0;
    a->header.handle = a;
    a->display = disp_GetCurrentDisplay();
    a->kind = kind;
    a->step = step;
    a->finish = finish;
    a->free = free;
    a->event = event;
    a->userdata = userdata;
    appendNode(&g_draws, &a->header);
    if (out)
        *out = a;
    return 0;
}

int32_t async_DrawNextFrame(VMState *vm, AsyncDraw *first, uint32_t finishing)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    const bool deferred = selectBGPicActive(d);
    // Deferring wins over gathering. Under SelectBGPic the areas go to the display's own dirty
    // list and nothing is redrawn here; otherwise a chain collects in g_gather for one redraw at
    // the end, and a single draw steps directly.
    const bool gathering = first->chainLink && !deferred && !finishing;
    // Only the count is reset; the entries buffer stays until async_FreeAllOperations frees it.
    if (gathering)
        g_gather.count = 0;
    for (AsyncDraw *a = first; a;) {
        // Callbacks may free their draw: the walk goes on from the link saved before them.
        AsyncDraw *const link = a->chainLink;
        if (finishing) {
            if (a->finish)
                a->finish(a->userdata, 1);
            freeDraw(vm, a, 1);
        } else if (!a->done) {
            // Members already done are passed over: in a chain of 10 and 20 frames the first rests
            // during the last ten steps.
            if (deferred || gathering) {
                if (int32_t err = gatheredStep(vm, a, deferred ? &d->dirty : &g_gather))
                    return err;
            } else if (int32_t err = a->step(a->userdata, &a->done)) {
                return err;
            }
        }
        a = link;
    }
    if (gathering)
        disp_RedrawRectList(vm, &g_gather);
    return 0;
}

int32_t async_FindDraw(const ObjectId *id, AsyncDraw **out)
{
    return findNode(g_draws, id, ERR_FINDASYNCDRAW, out);
}

int32_t async_RemoveDraw(VMState *vm, const ObjectId *id, uint32_t finished)
{
    AsyncDraw *a = nullptr;
    if (int32_t err = async_FindDraw(id, &a))
        return err;
    freeDraw(vm, a, finished);
    return 0;
}

void async_FreeDrawChain(VMState *vm, AsyncDraw *first)
{
    for (AsyncDraw *a = first; a;) {
        AsyncDraw *const link = a->chainLink;
        freeDraw(vm, a, 0);
        a = link;
    }
}

void async_FreeAllDraws(VMState *vm)
{
    // freeDraw unlinks the head before calling out, so each pass meets a new head, even if the
    // callback removed further draws.
    while (g_draws)
        freeDraw(vm, reinterpret_cast<AsyncDraw *>(g_draws), 0);
}

uint32_t async_DisplayHasDraws(DisplayRecord *display)
{
    for (AsyncDraw *a = async_FirstDraw(); a; a = nextDraw(a))
        if (a->display == display)
            return 1;
    return 0;
}

void *async_IsFxBusy()
{
    for (AsyncDraw *a = async_FirstDraw(); a; a = nextDraw(a))
        if (a->kind == ADF_FX && a->event)
            if (void *busy = askObject(a, ADEV_GETBUSY))
                return busy;
    return nullptr;
}

uint32_t async_IsDrawTarget(const void *object)
{
    // Draws without an event callback are skipped, as their NULL answer says nothing about a
    // target. The object should not be NULL, since that equals the answer of a draw that changes
    // no layer.
    for (AsyncDraw *a = async_FirstDraw(); a; a = nextDraw(a))
        if (a->event && askObject(a, ADEV_GETTARGET) == object)
            return 1;
    return 0;
}

int32_t async_BroadcastLayerEvent(int32_t code, mvLayer *layer)
{
    for (AsyncDraw *a = async_FirstDraw(); a;) {
        // The successor is read first because the callback may free its draw. A callback that
        // answers ERR_INTERNAL must leave the draw in place, as its done flag is written
        // afterwards.
        AsyncDraw *const next = nextDraw(a);
        if (a->event && a->event(code, reinterpret_cast<uintptr_t>(layer), a->userdata) == ERR_INTERNAL)
            a->done = 1;
        a = next;
    }
    return 0;
}

AsyncDraw *async_FirstDraw()
{
    return reinterpret_cast<AsyncDraw *>(g_draws);
}

ObjectNode **async_DrawListHead()
{
    return &g_draws;
}

DirtyRectList *async_GatherList()
{
    return &g_gather;
}

// ---- operations ----

int32_t async_AddOperation(VMState *vm, AsyncOperation *op)
{
    op->header.type = OBJ_ASYNCOBJ;
    op->header.id = 0;
    op->header.handle = op;
    appendNode(&g_operations, &op->header);
    vm_PushLightUserdata(vm, op);
    return 1;
}

int32_t async_StepOperation(VMState *vm, AsyncOperation *op, int32_t *done, int32_t *freed)
{
    // The marker lives in this stack frame and is linked in only while the step runs. If job A's
    // step runs job B's step and B's callback cancels A, the search passes B's marker, sets A's,
    // and A is released only when its own step returns.
    RunningStep running{op, false, g_running};
    g_running = &running;
    const int32_t code = op->step(vm, op, done);
    g_running = running.outer;
    *freed = running.freed ? 1 : 0;
    if (running.freed) {
        // async_FreeOperation has already unlinked the operation, so only the release is left;
        // done is forced so that callers stop stepping.
        releaseOperation(vm, op);
        *done = 1;
    }
    return code;
}

int32_t async_RunOperation(VMState *vm, AsyncOperation *op)
{
    int32_t done = 0;
    int32_t code = 0;
    int32_t freed = 0;
    while (!done) {
        code = async_StepOperation(vm, op, &done, &freed);
        // A positive count ends the run as well, whether or not done is set: the pushed values
        // stay on the stack and the count becomes the command's result.
        if (code || freed)
            break;
        uint32_t result = 0;
        // Events are also handled after the step that sets done, so their code can still replace
        // the 0 of a completed job.
        if (aux_HandleEvents(vm, 2, nullptr, &result)) {
            code = int32_t(result);
            break;
        }
        if (op->sleep)
            os_Delay(1);
    }
    // A finished job and an abort the user asked for both end the job cleanly; the requested end
    // then stops the script at its next line.
    if (code == ERR_USERABORT)
        code = 0;
    if (!freed)
        releaseOperation(vm, op);
    return code;
}

int32_t async_FindOperation(const ObjectId *id, AsyncOperation **out)
{
    return findNode(g_operations, id, ERR_FINDASYNCOBJ, out);
}

void async_FreeOperation(VMState *vm, AsyncOperation *op)
{
    // Unlinking happens at once even when the release must wait, so a job cancelled in its own
    // step can no longer be found by its identifier.
    unlinkNode(&g_operations, &op->header);
    if (RunningStep *r = runningStepOf(op)) {
        r->freed = true;
        return;
    }
    releaseOperation(vm, op);
}

void async_FreeAllOperations(VMState *vm)
{
    while (g_operations)
        async_FreeOperation(vm, reinterpret_cast<AsyncOperation *>(g_operations));
    // The buffer serves the draws, yet it goes here, so no gathered step may be under way.
    // Resetting the list drops the stale pointer.
    os_Free(g_gather.entries);
    g_gather = {};
}

ObjectNode **async_OperationListHead()
{
    return &g_operations;
}
