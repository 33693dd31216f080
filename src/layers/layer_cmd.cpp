// The checks every layer command makes and the batch that shows what it changed.
#include "layers/layer_cmd.h"

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/graphics_lib.h"
#include "image/bgpic/bgpic.h"

uint32_t layer_RefreshListRedraws = 0;

int32_t layer_CheckLayerCommand(VMState *vm)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    // The output checks are the display's own; only a selected picture is fine for layers.
    if (d && d->selection.targetType != SELTARGET_BGPIC) {
        if (int32_t err = disp_CheckOutput(d))
            return err;
    }
    return layer_CurrentLayerTarget(vm) ? 0 : ERR_NOLAYERS;
}

void layer_MarkLayersChanged()
{
    if (BGPicNode *b = layer_CurrentBGPic())
        b->layersChanged = 1;
}

LayerRefreshBatch::LayerRefreshBatch(VMState *state) : vm(state), immediate(false)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    immediate = d && d->selection.targetType != SELTARGET_DISPLAY;
    layer_BeginRefreshList();
}

LayerRefreshBatch::~LayerRefreshBatch()
{
    layer_EndRefreshList(vm);
}

DirtyRectList *LayerRefreshBatch::List() const
{
    return immediate ? nullptr : &gfx_LayerRectList;
}

void LayerRefreshBatch::Add(int32_t x, int32_t y, int32_t width, int32_t height)
{
    layer_AddRefreshRect(vm, x, y, width, height);
}
