// RemoveLayers and FreeLayers: every layer of the picture goes at once. FreeLayers keeps what the
// window shows by making the composed picture the display's background; RemoveLayers shows the
// bare picture again.
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_redraw.h"
#include "image/bgpic/bgpic.h"
#include "layers/async.h"
#include "layers/layer_cmd.h"
#include "layers/layer_display.h"
#include "layers/layer_lib_cmds.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

namespace {

bool anyDrawTarget(BGPicNode *bgpic)
{
    for (ListNode *n = util_FirstNode(&bgpic->target.layers); n; n = util_NextNode(n))
        if (async_IsDrawTarget(n))
            return true;
    return false;
}

// The whole picture composed into the back buffer and copied into the background copy, which
// every later redraw starts from.
int32_t composeIntoBackground(VMState *vm, DisplayRecord *d, RenderTarget *t)
{
    if (int32_t err = gfx_RedrawDisplayRect(vm, d, t, nullptr, 0, 0, t->shownWidth, t->shownHeight, 0))
        return err;
    return gfx_CopyBitmapRect(d->backBuffer.pixels, d->backBuffer.pens, 0, 0, d->backgroundCopy.pixels,
                              d->backgroundCopy.pens, 0, 0, t->shownWidth, t->shownHeight);
}

}  // namespace

int32_t layer_ClearLayers(VMState *vm, uint32_t keep)
{
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    DisplayRecord *d = disp_GetCurrentDisplay();
    BGPicNode *shown = d->bgpic;
    RenderTarget *output = disp_GetCurrentOutput();
    BGPicNode *other = d->selection.targetType == SELTARGET_BGPIC && output && output != &shown->target
                           ? reinterpret_cast<BGPicNode *>(output)
                           : nullptr;
    if (anyDrawTarget(other ? other : shown))
        return ERR_REMADLAYER;
    if (other) {
        // A picture that is not shown has no look to keep.
        if (keep)
            return ERR_WRONGUSAGE;
        other->layersChanged = 1;
        layer_FreeAllLayers(vm, other, 1, 1);
        return 0;
    }
    shown->layersChanged = 1;
    RenderTarget *t = &shown->target;
    if (keep) {
        // The window is left alone: it shows this look already.
        if (int32_t err = composeIntoBackground(vm, d, t))
            return err;
        layer_FreeAllLayers(vm, shown, 1, 1);
        return 0;
    }
    layer_FreeAllLayers(vm, shown, 1, 1);
    if (d->selection.targetType == SELTARGET_DISPLAY) {
        if (int32_t err = composeIntoBackground(vm, d, t))
            return err;
        disp_RefreshRect(d->backBuffer.pixels, 0, 0, d, 0, 0, t->shownWidth, t->shownHeight, d->backBuffer.pens,
                         t->palette, REFRESH_SCALED);
    } else {
        disp_AddRectToList(&d->dirty, 0, 0, t->shownWidth, t->shownHeight, 1);
    }
    return 0;
}

// RemoveLayers()
int layer_CmdRemoveLayers(VMState *vm)
{
    vm = aux_CheckArgs(vm, 0, 0, 0, 0);
    return layer_ClearLayers(vm, 0);
}

// FreeLayers([keep])
int layer_CmdFreeLayers(VMState *vm)
{
    vm = aux_CheckArgs(vm, 0, 1, 0, 0);
    return layer_ClearLayers(vm, aux_OptFlag(vm, 1, 1));
}
