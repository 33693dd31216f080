// Changing the stacking order and the visibility of layers, and moving them by a distance.
#include "layers/layer_order.h"

#include <algorithm>

#include "display/disp.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_cmd.h"
#include "layers/layer_display.h"
#include "vm/aux/aux.h"

namespace {

// Coordinates of ShowLayer in this band keep the layer's own position (plus the offset).
constexpr int32_t kUseLayerPosition = 100000;

bool keepsPosition(int32_t v)
{
    return v >= kUseLayerPosition - GFX_POSITIONOFFSET && v <= kUseLayerPosition + GFX_POSITIONOFFSET;
}

struct Box {
    int32_t x, y, width, height;
};

Box boundsOf(VMState *vm, mvLayer *layer)
{
    Box b{};
    layer_GetLayerBounds(vm, layer, nullptr, 0, &b.x, &b.y, &b.width, &b.height);
    return b;
}

bool offPicture(const Box &b, const RenderTarget *pic)
{
    return int64_t(b.x) + b.width < 1 || b.x >= pic->shownWidth || int64_t(b.y) + b.height < 1 ||
           b.y >= pic->shownHeight || b.width <= 0 || b.height <= 0;
}

// Puts node behind the layer at position (0: at the head).
void insertBehind(RenderTarget *pic, mvLayer *layer, int32_t position)
{
    mvLayer *pred = position > 0 ? layer_GetNthLayer(pic, position) : nullptr;
    util_Insert(&pic->layers, &layer->node, pred ? &pred->node : nullptr);
}

}  // namespace

int32_t layer_SwapLayers(VMState *vm, int32_t position1, int32_t position2)
{
    RenderTarget *pic = layer_CurrentLayerTarget(vm);
    mvLayer *a = layer_GetNthLayer(pic, position1), *b = layer_GetNthLayer(pic, position2);
    if (!a || !b)
        return ERR_LAYERRANGE;
    if (a == b)
        return 0;
    LayerRefreshBatch batch(vm);
    layer_MarkLayersChanged();
    const int32_t low = std::min(position1, position2), high = std::max(position1, position2);
    mvLayer *lower = low == position1 ? a : b, *upper = low == position1 ? b : a;
    // The upper one goes where the lower one was; the lower one then behind what preceded the
    // upper one, which for neighbours is where it already stands.
    util_Remove(&upper->node);
    insertBehind(pic, upper, low - 1);
    if (high - low > 1) {
        util_Remove(&lower->node);
        insertBehind(pic, lower, high - 1);
    }
    // A layer off the picture changes nothing where it lies, but the one on it now stands above
    // or below the layers between the two places: its area is shown again.
    const Box ba = boundsOf(vm, a), bb = boundsOf(vm, b);
    const bool offA = offPicture(ba, pic), offB = offPicture(bb, pic);
    if (offA && offB)
        return 0;
    Box area = offA ? bb : ba;
    if (!offA && !offB)
        gfx_UnionRect(&area.x, &area.y, &area.width, &area.height, bb.x, bb.y, bb.width, bb.height);
    batch.Add(area.x, area.y, area.width, area.height);
    return 0;
}

int32_t layer_RaiseOrLower(VMState *vm, uint32_t front)
{
    const bool exchange = aux_OptInteger(vm, 2, 1) != 0;
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    RenderTarget *pic = layer_CurrentLayerTarget(vm);
    if (exchange) {
        const int32_t position = layer_GetLayerArg(vm, 1, pic);
        const int32_t count = layer_CountLayers(layer_CurrentBGPic());
        if (position < 1 || position > count)
            return ERR_LAYERRANGE;
        const int32_t end = front ? count : 1;
        return position == end ? 0 : layer_SwapLayers(vm, position, end);
    }
    // Every layer is found before any moves: moving renumbers them, and a group too large to
    // collect must leave the order as it was.
    mvLayer *moved[LAYER_MAXMOVED];
    int32_t count = 0;
    if (int32_t err = layer_ForEachNamedLayer(vm, 1, pic, [&](mvLayer *layer) {
            if (count == LAYER_MAXMOVED)
                return int32_t(ERR_INTERNAL);
            moved[count++] = layer;
            return int32_t(0);
        }))
        return err;
    LayerRefreshBatch batch(vm);
    for (int32_t i = 0; i < count; ++i) {
        if (!layer_MoveToPosition(moved[i], front ? 0 : 1))
            continue;
        layer_MarkLayersChanged();
        if (int32_t err = layer_RedrawLayerArea(vm, moved[i], nullptr, kUseLayerPosition, kUseLayerPosition, 0,
                                                batch.List()))
            return err;
    }
    return 0;
}

int32_t layer_SetZPos(VMState *vm, int32_t layer, int32_t z)
{
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    if (layer < 0 || z < 0)
        return ERR_WRONGUSAGE;
    if (layer == z)
        return 0;
    mvLayer *l = layer_GetNthLayer(layer_CurrentLayerTarget(vm), layer);
    if (!l)
        return ERR_LAYERRANGE;
    LayerRefreshBatch batch(vm);
    if (!layer_MoveToPosition(l, z))
        return 0;
    layer_MarkLayersChanged();
    const Box b = boundsOf(vm, l);
    batch.Add(b.x, b.y, b.width, b.height);
    return 0;
}

int32_t layer_SetHidden(VMState *vm, int32_t x, int32_t y, uint32_t hidden)
{
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    LayerRefreshBatch batch(vm);
    layer_MarkLayersChanged();
    return layer_ForEachNamedLayer(vm, 1, layer_CurrentLayerTarget(vm), [&](mvLayer *layer) {
        int32_t lx = kUseLayerPosition, ly = kUseLayerPosition;
        if (!hidden) {
            const LayerImage *rec = layer->data[LAYERDATA_CURRENT];
            lx = keepsPosition(x) || !rec ? x : gfx_ResolveXPosition(x, rec->sourceWidth, 0, layer->anchorX);
            ly = keepsPosition(y) || !rec ? y : gfx_ResolveYPosition(y, rec->sourceHeight, 0, layer->anchorY);
        }
        layer->hidden = hidden;
        return layer_RedrawLayerArea(vm, layer, nullptr, lx, ly, 0, batch.List());
    });
}

int32_t layer_TranslateLayers(VMState *vm, int32_t dx, int32_t dy)
{
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    LayerRefreshBatch batch(vm);
    layer_MarkLayersChanged();
    return layer_ForEachNamedLayer(vm, 1, layer_CurrentLayerTarget(vm), [&](mvLayer *layer) {
        return layer_RedrawLayerArea(vm, layer, nullptr, dx, dy, LAYERMOVE_RELATIVEX | LAYERMOVE_RELATIVEY,
                                     batch.List());
    });
}
