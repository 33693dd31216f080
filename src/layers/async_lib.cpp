// The async library: the commands that step, finish and cancel asynchronous draws and operations,
// the attributes of draws, and the library's start.
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_target.h"
#include "layers/async.h"
#include "layers/layer.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The output checks of drawing on the display; SelectBGPic is allowed, it defers the drawing.
int32_t checkOutput(DisplayRecord *d)
{
    // Returning here leaves out the checks of disp_CheckOutput; the steps then only record areas
    // in the display's dirty list.
    if (d && d->selection.targetType == SELTARGET_BGPIC)
        return 0;
    return disp_CheckOutput(d);
}

int32_t findDrawArg(VMState *L, AsyncDraw **out)
{
    ObjectId id{};
    aux_CheckObjectId(&id, L, 1);
    return async_FindDraw(&id, out);
}

int32_t findOperationArg(VMState *L, AsyncOperation **out)
{
    ObjectId id{};
    aux_CheckObjectId(&id, L, 1);
    return async_FindOperation(&id, out);
}

bool chainDone(const AsyncDraw *first)
{
    // One unfinished member keeps the whole chain going; a single draw counts as a chain of one.
    for (const AsyncDraw *a = first; a; a = a->chainLink)
        if (!a->done)
            return false;
    return true;
}

int32_t askNumber(AsyncDraw *a, int32_t code)
{
    // A draw without an event callback reports 0 both as current frame and as total, which
    // drawFrameNumber then uses in its range check.
    return a->event ? a->event(code, 0, a->userdata) : 0;
}

int32_t pushFlag(VMState *L, bool flag)
{
    vm_PushNumber(L, flag ? 1 : 0);
    return 1;
}

// The frame-number form of AsyncDrawFrame.
int32_t drawFrameNumber(VMState *L, DisplayRecord *d, AsyncDraw *a)
{
    if (!d || !d->layersOn)
        return ERR_NOLAYERS;
    // Each member of a chain counts its own frames, so one frame number cannot address them all.
    if (a->chainLink)
        return ERR_WRONGUSAGE;
    int32_t frame = aux_CheckInteger(L, 2);
    // Frame 0 stands for "the next frame", and negative numbers are treated the same way.
    if (frame < 0)
        frame = 0;
    const int32_t cur = askNumber(a, ADEV_CURFRAME);
    const int32_t total = askNumber(a, ADEV_NUMFRAMES);
    // With a total of 20, frame 25 ends a draw that is done and answers True, but is ERR_ANIMFRAME
    // for one still running. A done draw asked for a frame from 1 to 20 goes on below and can be
    // taken back.
    if (frame > total || frame == 0) {
        if (a->done) {
            async_DrawNextFrame(L, a, 1);
            return pushFlag(L, true);
        }
        if (frame > total)
            return ERR_ANIMFRAME;
    }
    if (frame == cur)
        return pushFlag(L, false);
    // At frame 7, a request for 8 or 0 is an ordinary step, while 12 goes through the seek below.
    // Even if this step sets done, the answer is False and the next call without a frame number
    // ends the draw.
    if (frame == cur + 1 || frame == 0) {
        if (int32_t err = async_DrawNextFrame(L, a, 0))
            return err;
        return pushFlag(L, false);
    }
    // The event callback takes the frame by address, so it gets a copy and frame stays intact for
    // the comparison with the total.
    int32_t seek = frame;
    if (a->event)
        if (int32_t err = a->event(ADEV_SEEKFRAME, reinterpret_cast<uintptr_t>(&seek), a->userdata))
            return err;
    // With a background picture selected nothing may be drawn now, so the target's bounds are only
    // noted as dirty.
    if (d->selection.targetType == SELTARGET_BGPIC) {
        void *target = nullptr;
        if (a->event)
            a->event(ADEV_GETTARGET, reinterpret_cast<uintptr_t>(&target), a->userdata);
        layer_AddBoundsToRects(L, &d->dirty, disp_GetCurrentOutput(), static_cast<mvLayer *>(target));
    } else if (a->event) {
        a->event(ADEV_DRAWFRAME, 0, a->userdata);
    }
    // Computed afresh on each seek, so going back from the last frame clears the flag again.
    a->done = frame == total;
    // True promises a draw that is finished and freed: a seek onto the last frame ends the draw
    // as the last ordinary step would, so that a script trusting True leaks nothing.
    if (a->done) {
        async_DrawNextFrame(L, a, 1);
        return pushFlag(L, true);
    }
    return pushFlag(L, false);
}

// AsyncDrawFrame(id [, frame])
int cmdAsyncDrawFrame(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (int32_t err = checkOutput(d))
        return err;
    AsyncDraw *a = nullptr;
    if (int32_t err = findDrawArg(L, &a))
        return err;
    // A draw can be stepped only while the display that was current at its creation is the current
    // one.
    if (a->display != d)
        return ERR_ADFWRONGDISP;
    if (vm_GetTop(L) >= 2)
        return drawFrameNumber(L, d, a);
    // The end takes a call of its own: a draw of 3 frames answers False three times, the third
    // call drawing the last frame, and the fourth answers True and frees it.
    if (!chainDone(a)) {
        if (int32_t err = async_DrawNextFrame(L, a, 0))
            return err;
        return pushFlag(L, false);
    }
    async_DrawNextFrame(L, a, 1);
    return pushFlag(L, true);
}

// CancelAsyncDraw(id)
int cmdCancelAsyncDraw(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    AsyncDraw *a = nullptr;
    if (int32_t err = findDrawArg(L, &a))
        return err;
    // Cancelling skips the finish callbacks and frees from the named draw onward; members that
    // come before it in the chain are not reached.
    async_FreeDrawChain(L, a);
    return 0;
}

// FinishAsyncDraw(id)
int cmdFinishAsyncDraw(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    AsyncDraw *a = nullptr;
    if (int32_t err = findDrawArg(L, &a))
        return err;
    while (a) {
        AsyncDraw *const link = a->chainLink;
        // Both callbacks receive the draw's real done state here, so an owner can tell a draw cut
        // short (0) from one that had run out (1). The finishing path of async_DrawNextFrame
        // passes 1 instead.
        if (a->finish)
            a->finish(a->userdata, a->done);
        ObjectId id{a->header.id, a->header.handle};
        async_RemoveDraw(L, &id, uint32_t(a->done));
        a = link;
    }
    return 0;
}

// ContinueAsyncOperation(id)
int cmdContinueAsyncOperation(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    AsyncOperation *op = nullptr;
    if (int32_t err = findOperationArg(L, &op))
        return err;
    // Remembered so that anything the step pushed can be dropped if it answers ERR_USERABORT,
    // which means a finished job without values.
    const int32_t base = vm_GetTop(L);
    int32_t done = 0, freed = 0;
    const int32_t result = async_StepOperation(L, op, &done, &freed);
    int32_t count = 0;
    if (result == ERR_USERABORT) {
        done = 1;
        vm_SetTop(L, base);
    } else if (result > 999) {
        // An error does not free the operation here: unless its own step freed it, it stays listed
        // and the script can still cancel it.
        return result;
    } else {
        count = result;
    }
    // When freed is set, op points to a released record and must not be used; async_StepOperation
    // has then set done as well, so the script still gets True.
    if (done && !freed)
        async_FreeOperation(L, op);
    // The flag is the first result, below the step's values.
    vm_PushNumber(L, done ? 1 : 0);
    // For two values a and b the stack is a, b, flag; inserting at -3 turns it into flag, a, b,
    // and three results are returned.
    if (count > 0)
        vm_Insert(L, -(count + 1));
    return count + 1;
}

// CancelAsyncOperation(id)
int cmdCancelAsyncOperation(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    AsyncOperation *op = nullptr;
    if (int32_t err = findOperationArg(L, &op))
        return err;
    async_FreeOperation(L, op);
    return 0;
}

CommandRow kCommands[] = {
    {"AsyncDrawFrame", cmdAsyncDrawFrame},
    {"CancelAsyncDraw", cmdCancelAsyncDraw},
    {"FinishAsyncDraw", cmdFinishAsyncDraw},
    {"ContinueAsyncOperation", cmdContinueAsyncOperation},
    {"CancelAsyncOperation", cmdCancelAsyncOperation},
    {nullptr, nullptr},
};

// The values come from the same enums that the attribute switch and the draw records use, so both
// sides change together.
const ConstantRow kConstants[] = {
    {"ASYNCDRAW", nullptr, OBJ_ASYNCDRAW},
    {"ASYNCOBJ", nullptr, OBJ_ASYNCOBJ},
    {"ATTRTYPE", nullptr, ASYNCATTR_TYPE},
    {"ATTRNUMFRAMES", nullptr, ASYNCATTR_NUMFRAMES},
    {"ATTRCURFRAME", nullptr, ASYNCATTR_CURFRAME},
    {"ADF_FX", nullptr, ADF_FX},
    {"ADF_MOVEOBJECT", nullptr, ADF_MOVEOBJECT},
    {"ADF_ANIM", nullptr, ADF_ANIM},
    {nullptr, nullptr, 0},
};

}  // namespace

int32_t async_GetDrawAttribute(VMState *vm, int32_t attribute, ObjectId *id)
{
    AsyncDraw *a = nullptr;
    if (int32_t err = async_FindDraw(id, &a))
        return err;
    double value = 0;
    switch (attribute) {
    case ASYNCATTR_TYPE: value = a->kind; break;
    case ASYNCATTR_NUMFRAMES:
    case ASYNCATTR_CURFRAME:
        // A chain has no one frame count, and only an event callback can tell one.
        value = !a->event || a->chainLink
                    ? -1
                    : askNumber(a, attribute == ASYNCATTR_NUMFRAMES ? ADEV_NUMFRAMES : ADEV_CURFRAME);
        break;
    default: return ERR_UNKNOWNATTR;
    }
    vm_PushNumber(vm, value);
    return 1;
}

int32_t async_Init(VMState *vm)
{
    // The steps run in order and the first error ends the start; what was registered before it
    // stays registered.
    aux_RegisterCommands(vm, nullptr, kCommands, 0);
    if (int32_t err = plr_RegisterLibraryName(kCommands, "async"))
        return err;
    if (int32_t err =
            obj_RegisterType(OBJ_ASYNCDRAW, "Async draws", async_DrawListHead(), async_GetDrawAttribute, nullptr,
                             nullptr))
        return err;
    return obj_RegisterType(OBJ_ASYNCOBJ, "Async objects", async_OperationListHead(), nullptr, nullptr, nullptr);
}

const ConstantRow *async_GetConstants()
{
    return kConstants;
}
