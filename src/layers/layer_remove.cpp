// Removing layers: the erase and release of one layer, and the two commands built on it.
#include "layers/layer_remove.h"

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_types.h"
#include "gfx/graphics_lib.h"
#include "image/bgpic/bgpic.h"
#include "image/bgpic/bgpic_buttons.h"
#include "layers/async.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "layers/layer_cmd.h"
#include "layers/layer_model.h"
#include "video/vid.h"
#include "vm/err/err_codes.h"

void (*layer_RemoveWatch)(const mvLayer *layer, int32_t step) = nullptr;

namespace {

uint32_t purgeKindsOf(int32_t type)
{
    switch (type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART:
        return LAYER_PURGE_BRUSHES;
    case OBJ_ANIM:
        return LAYER_PURGE_ANIMS;
    case OBJ_TEXTOBJECT:
        return LAYER_PURGE_TEXTOBJECTS;
    case OBJ_BGPICPART:
        return LAYER_PURGE_BGPICS;
    case OBJ_VIDEO:
        return LAYER_PURGE_VIDEOS;
    default:
        return 0;
    }
}

// Why the layer cannot go: an async draw works on it, or a merged layer holds it (a merged
// layer itself may always go). 0 when it can.
int32_t removalRefusal(const mvLayer *layer)
{
    if (async_IsDrawTarget(layer))
        return ERR_REMADLAYER;
    if (layer_IsMergeMember(layer))
        return LAYERREMOVE_MERGEDMEMBER;
    return 0;
}

}  // namespace

void layer_RemoveLayer(VMState *vm, mvLayer *layer, uint32_t noRedraw, Rect *bounds, DirtyRectList *list,
                       uint32_t stopVideo)
{
    Rect box{};
    layer_GetLayerBounds(vm, layer, nullptr, 0, &box.x, &box.y, &box.width, &box.height);
    if (bounds)
        *bounds = box;
    const int32_t kind = layer->type;
    if (!noRedraw) {
        // Still linked, so that what lay under it is composed again, but passed over by the
        // layer pass.
        layer->type = OBJ_NOOBJECT;
        if (list)
            disp_AddRectToList(list, box.x, box.y, box.width, box.height, 1);
        else
            gfx_RefreshOutputRect(vm, box.x, box.y, box.width, box.height);
        if (layer_RemoveWatch)
            layer_RemoveWatch(layer, LAYERREMOVE_ERASED);
        layer->type = kind;
    }
    if (stopVideo && kind == OBJ_VIDEO)
        vid_StopVideo(vm, &layer->sourceId, 1, layer);
    // The button goes first: it purges the clicks queued for it, which point at the layer.
    if (layer->button)
        evt_FreeButton(vm, layer_CurrentBGPic(), layer->button);
    if (layer_RemoveWatch)
        layer_RemoveWatch(layer, LAYERREMOVE_FREEING);
    layer_FreeLayerContents(vm, layer);
    util_Remove(&layer->node);
    os_Free(layer);
    // Only now does no layer show what it showed.
    layer_PurgeKeptAlive(vm, purgeKindsOf(kind));
}

int32_t layer_UndoLayer(VMState *vm, int32_t type, const ObjectId *id, int32_t level, uint32_t noRedraw,
                        Rect *bounds, DirtyRectList *list)
{
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    if (level < 1)
        return 0;
    RenderTarget *pic = layer_CurrentLayerTarget(vm);
    mvLayer *found = nullptr;
    for (mvLayer *layer = layer_TopLayer(pic); layer && !found; layer = layer_LayerBelow(layer)) {
        if (layer->type == type && layer->sourceId.id == id->id && layer->sourceId.handle == id->handle &&
            --level == 0)
            found = layer;
    }
    if (!found)
        return 0;
    if (int32_t err = removalRefusal(found))
        return err;
    layer_RemoveLayer(vm, found, noRedraw, bounds, list, 1);
    layer_MarkLayersChanged();
    return 0;
}

int32_t layer_RemoveNamedLayers(VMState *vm, int32_t index)
{
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    // Nodes, not positions: positions shift as layers go, and nothing goes before all passed.
    constexpr int32_t kMaxRemoved = 256;
    mvLayer *doomed[kMaxRemoved];
    int32_t count = 0;
    if (int32_t err = layer_ForEachNamedLayer(vm, index, layer_CurrentLayerTarget(vm), [&](mvLayer *layer) {
            if (count == kMaxRemoved)
                return int32_t(ERR_INTERNAL);
            doomed[count++] = layer;
            return removalRefusal(layer);
        }))
        return err;
    LayerRefreshBatch batch(vm);
    for (int32_t i = 0; i < count; ++i)
        layer_RemoveLayer(vm, doomed[i], 0, nullptr, batch.List(), 1);
    layer_MarkLayersChanged();
    return 0;
}
