// The insertion pipeline: every draw while layers are on ends here with a data record that
// becomes a layer node, linked into the current picture at its insert position and drawn when
// the drawing code has not already put its picture on the display.
#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "fx/fx_transition.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

namespace {

// The picture drawing goes into: a selected background picture, else the one the display shows.
BGPicNode *insertionPicture(DisplayRecord *display)
{
    if (!display)
        return nullptr;
    RenderTarget *output = disp_GetCurrentOutput();
    if (display->selection.targetType == SELTARGET_BGPIC && output && output->ownerKind == OBJ_BGPIC)
        return reinterpret_cast<BGPicNode *>(output);
    return display->bgpic;
}

bool isIdentity(const DrawTransform &t)
{
    return t.m0 == 1.0 && t.m1 == 0.0 && t.m2 == 0.0 && t.m3 == 1.0;
}

bool anyFilter(const mvLayer *layer)
{
    for (const FilterSlot &f : layer->filters)
        if (f.enabled)
            return true;
    return false;
}

void takeStyle(mvLayer *layer, const DrawTags &tags)
{
    layer->transparency = uint32_t(tags.transparency < 0 ? 0 : tags.transparency > 255 ? 255 : tags.transparency);
    layer->shadowFollowsTransparency = tags.globalTransparency != 0;
    layer->shadow = tags.shadow;
    layer->border = tags.border;
    std::memcpy(layer->filters, tags.filters, sizeof layer->filters);
    layer->geometricFilter = 0;
    for (int32_t k = 0; k < FILTER_COUNT; ++k)
        if (layer->filters[k].enabled && gfx_IsGeometricFilter(k))
            layer->geometricFilter = 1;
}

// Links the node so that it becomes layer pos (1 backmost); 0, -1 and positions past the list
// append.
void link(RenderTarget *bgpic, mvLayer *layer, int32_t pos)
{
    mvLayer *at = pos >= 1 ? layer_GetNthLayer(bgpic, pos) : nullptr;
    if (!at) {
        util_AddTail(&bgpic->layers, &layer->node);
        return;
    }
    // Before the layer now at pos: after its predecessor, or at the head.
    ListNode *before = at->node.prev;
    if (pos == 1)
        util_AddHead(&bgpic->layers, &layer->node);
    else
        util_Insert(&bgpic->layers, &layer->node, before);
}

}  // namespace

int32_t layer_AddLayer(VMState *vm, int32_t kind, const ObjectId *sourceId, int32_t x, int32_t y, int32_t width,
                       int32_t height, const DrawTransform *transform, DrawTags *tags, EngineBitmap *pixels,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                       LayerImage *data, int32_t insertPos, uint32_t flags, int32_t overrideDepth,
                       int32_t overrideTransparentPen, mvLayer **out)
{
    if (out)
        *out = nullptr;
    // From here on the record owns the bitmaps, so that every failure frees them with it.
    data->source = TargetBitmaps{pixels, mask, alpha, pens};
    data->sourcePalette = palette;
    DisplayRecord *display = disp_GetCurrentDisplay();
    BGPicNode *picture = insertionPicture(display);
    auto *layer = picture ? static_cast<mvLayer *>(os_Alloc(sizeof(mvLayer), 1)) : nullptr;
    if (!layer) {
        layer_FreeLayerData(vm, kind, data);
        return picture ? ERR_MEM : ERR_NOLAYERS;
    }
    RenderTarget *bgpic = &picture->target;
    auto fail = [&](int32_t code) {
        layer_FreeLayerData(vm, kind, data);
        os_Free(layer->name);
        os_Free(layer->groups);
        os_Free(layer);
        return code;
    };
    layer->paletteOverride.depth = overrideDepth;
    layer->paletteOverride.transparentPen = overrideTransparentPen;
    data->screenX = x;
    data->screenY = y;
    data->screenWidth = width;
    data->screenHeight = height;
    data->anchoredX = data->x;
    data->anchoredY = data->y;

    if (tags) {
        takeStyle(layer, *tags);
        if (tags->hidden)
            flags |= LAYERINS_HIDDEN;
        if (tags->name[0])
            if (int32_t rc = layer_SetName(layer, tags->name))
                return fail(rc);
        if (tags->group[0])
            if (int32_t rc = layer_AddGroup(layer, tags->group))
                return fail(rc);
        if (tags->insertPos > 0) {
            const int32_t top = layer_CountLayers(picture) + 1;
            if (tags->insertPos > top)
                tags->insertPos = top;
            insertPos = tags->insertPos;
        }
    } else {
        layer->shadow = gfx_DefaultTags.shadow;
        layer->border = gfx_DefaultTags.border;
    }

    layer->type = kind;
    layer->hidden = (flags & LAYERINS_HIDDEN) ? 1 : 0;
    // Drawn into the shown picture while it is selected: kept out of the redraws until the end of
    // the selection shows the whole batch.
    layer->selectionPending = !layer->hidden && display->selection.targetType == SELTARGET_BGPIC &&
                              picture == display->bgpic;
    layer->paletteMode = layer_ChoosePaletteMode();
    layer->drawPen = gfx_DrawPen;
    layer->ditherMode = pal_DitherMode;
    for (LayerImage *&slot : layer->data)
        slot = data;
    if (!(flags & LAYERINS_REPLACE))
        data->clipRegion = bgpic->clipRegion;

    layer->transform = transform ? *transform : gfx_DefaultTransform;
    layer->anchorX = layer->transform.anchorX;
    layer->anchorY = layer->transform.anchorY;
    if (transform && kind != OBJ_LINE) {
        // Truncated products: the direct blit of the drawing code places the picture the same way.
        const int32_t ox = int32_t(std::trunc(double(data->sourceWidth) * layer->anchorX));
        const int32_t oy = int32_t(std::trunc(double(data->sourceHeight) * layer->anchorY));
        data->anchoredX -= ox;
        data->anchoredY -= oy;
        data->screenX -= ox;
        data->screenY -= oy;
    }
    if (sourceId) {
        layer->sourceId = *sourceId;
        layer->firstSourceId = *sourceId;
    }

    const int32_t count = layer_CountLayers(picture);
    const bool appended = insertPos < 1 || insertPos > count;
    link(bgpic, layer, insertPos);

    bool transformed = false;
    if (!isIdentity(layer->transform)) {
        uint32_t mode = 2 | 4;
        if (layer->geometricFilter)
            mode |= 8;
        if (int32_t rc = layer_BuildTransformedRecords(vm, layer, mode)) {
            util_Remove(&layer->node);
            return fail(rc);
        }
        transformed = true;
    } else if ((flags & LAYERINS_SCREENRECORD) && display->input.layerScale && display->scaledWidth &&
               display->scaledHeight && display->bgpic == picture &&
               (display->input.scaleX != 1.0 || display->input.scaleY != 1.0)) {
        uint32_t mode = (flags & (LAYERINS_CALLERDRAWS | LAYERINS_NODRAW)) ? 7u : 5u;
        if (layer->geometricFilter)
            mode |= 8;
        if (int32_t rc = layer_BuildTransformedRecords(vm, layer, mode)) {
            util_Remove(&layer->node);
            return fail(rc);
        }
        transformed = true;
    }

    // An appended plain layer is on the display already: the drawing code blitted it. A running
    // background transition shows the new layer itself.
    if (!(flags & (LAYERINS_NODRAW | LAYERINS_REPLACE)) && !layer->hidden && !fxBackgroundRunning) {
        const bool styled = anyFilter(layer) || layer->transparency || layer->shadow.enabled || layer->border.enabled;
        if (!appended || transformed || styled)
            layer_DrawLayer(vm, layer, 0);
    }
    if (out)
        *out = layer;
    return 0;
}
