// Switching a display's layers on and off. Neither redraws: the picture keeps showing what it
// shows, and only later draws become layers (or, switched off, pixels of the picture again).
#include "display/disp.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "layers/layer_scale.h"
#include "video/vid.h"
#include "vm/err/err_codes.h"

namespace {

// While another output is selected the display's layers flag is parked in the saved cursor state.
bool layersOn(const DisplayRecord *display)
{
    if (display->selection.targetType != SELTARGET_DISPLAY)
        return display->layersOn || display->savedCursor.layersEnabled;
    return display->layersOn != 0;
}

}  // namespace

int32_t layer_EnableLayers(VMState *, DisplayRecord *display)
{
    if (!display || layersOn(display))
        return 0;
    if (async_DisplayHasDraws(display))
        return ERR_LAYERSWITCH;
    if (display->doubleBuffering)
        return ERR_ENDDOUBLEBUFFER;
    if (display->selection.targetType != SELTARGET_DISPLAY)
        return ERR_LAYERSON;
    if (sprite_CountOnScreen(display->bgpic) > 0)
        return ERR_NOSPRITES;
    display->layersOn = 1;
    return 0;
}

int32_t layer_DisableLayers(VMState *vm, DisplayRecord *display)
{
    if (!display)
        return 0;
    if (async_DisplayHasDraws(display))
        return ERR_LAYERSWITCH;
    if (display->selection.targetType != SELTARGET_DISPLAY)
        return ERR_LAYERSON;
    if (display->input.layerScale)
        return ERR_NODISLAYERS;
    if (display->bgpic) {
        for (ListNode *n = util_FirstNode(&display->bgpic->target.layers); n; n = util_NextNode(n)) {
            auto *layer = reinterpret_cast<mvLayer *>(n);
            if (layer->type == OBJ_VIDEO)
                vid_StopVideo(vm, nullptr, 1, layer);
        }
    }
    display->layersOn = 0;
    return 0;
}
