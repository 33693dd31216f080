// Inserting a layer of an object, or a copy of a layer, at a position of the current picture:
// the worker of InsertLayer and CopyLayer.
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "image/bgpic/bgpic.h"
#include "layers/async.h"
#include "layers/layer.h"
#include "layers/layer_cmd.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "layers/layer_transform.h"
#include "vm/err/err_codes.h"

namespace {

bool isIdentity(const DrawTransform &t)
{
    return t.m0 == 1.0 && t.m1 == 0.0 && t.m2 == 0.0 && t.m3 == 1.0;
}

// A new node made from the source: everything but the links, its own data record with its own
// bitmaps, palette override and object data; no name, groups or button. NULL without memory.
mvLayer *copyNode(VMState *vm, const mvLayer *source)
{
    auto *copy = static_cast<mvLayer *>(os_Alloc(sizeof(mvLayer), 1));
    if (!copy)
        return nullptr;
    std::memcpy(static_cast<void *>(copy), static_cast<const void *>(source), sizeof *copy);
    copy->node = ListNode{};
    copy->name = nullptr;
    copy->groups = nullptr;
    copy->button = nullptr;
    copy->paletteOverride.palette = nullptr;
    copy->objectData = nullptr;
    for (LayerImage *&slot : copy->data)
        slot = nullptr;
    bool ok = true;
    // Only the current data is copied; the transformed records are made again from it.
    LayerImage *data = layer_CopyLayerData(vm, source->type, source->data[LAYERDATA_CURRENT], 0, 1);
    if (!data)
        ok = false;
    for (LayerImage *&slot : copy->data)
        slot = data;
    if (ok && source->paletteOverride.palette) {
        copy->paletteOverride.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0));
        if (copy->paletteOverride.palette)
            std::memcpy(copy->paletteOverride.palette, source->paletteOverride.palette, 256 * sizeof(uint32_t));
        else
            ok = false;
    }
    if (ok && source->objectData && obj_CopyDataList(vm, source->objectData, &copy->objectData))
        ok = false;
    if (!ok) {
        layer_FreeLayerContents(vm, copy);
        os_Free(copy);
        return nullptr;
    }
    return copy;
}

int32_t copyLayer(VMState *vm, BGPicNode *picture, int32_t position, int32_t sourcePos, uint32_t hidden,
                  uint32_t hiddenGiven)
{
    mvLayer *source = layer_GetNthLayer(&picture->target, sourcePos);
    if (!source)
        return ERR_LAYERRANGE;
    if (async_IsDrawTarget(source))
        return ERR_WRONGUSAGE;
    if (source->type == OBJ_MERGED)
        return LAYERCOPY_MERGED;
    mvLayer *copy = copyNode(vm, source);
    if (!copy)
        return ERR_MEM;
    copy->hidden = hiddenGiven ? (hidden ? 1u : 0u) : source->hidden;
    util_AddTail(&picture->target.layers, &copy->node);
    layer_MoveToPosition(copy, position);
    picture->layersChanged = 1;
    const bool transformed = !isIdentity(copy->transform) ||
                             source->data[LAYERDATA_SCREEN] != source->data[LAYERDATA_CURRENT];
    if (transformed) {
        uint32_t mode = 2 | 4;
        if (copy->geometricFilter)
            mode |= 8;
        if (int32_t rc = layer_BuildTransformedRecords(vm, copy, mode)) {
            util_Remove(&copy->node);
            layer_FreeLayerContents(vm, copy);
            os_Free(copy);
            return rc;
        }
    }
    return 0;
}

// An object shown at x, y by the renderer, as its drawing command would with layers on: no blit
// (the caller draws), the default style, the position in the tags.
int32_t insertObject(VMState *vm, int32_t position, int32_t kind, const ObjectId *id, int32_t x, int32_t y,
                     uint32_t hidden)
{
    DrawTransform transform;
    DrawTags tags;
    gfx_GetDefaultDrawTransform(&transform);
    gfx_GetDefaultDrawTags(&tags);
    tags.insertPos = position;
    RenderObjectArgs a{};
    a.vm = vm;
    a.layer = -1;
    a.type = kind;
    a.id = *id;
    a.x = x;
    a.y = y;
    a.transform = &transform;
    a.tags = &tags;
    // The insertion flags share their numbers with these: 2 and 4, and 1 starts the layer hidden.
    a.flags = RENDER_LAYERINSERT | RENDER_NOBLITAFTERLAYER | (hidden ? uint32_t(RENDER_NOBLIT) : 0u);
    return gfx_RenderStyledObjectArgs(&a);
}

}  // namespace

int32_t layer_InsertObjectLayer(VMState *vm, int32_t position, int32_t kind, const ObjectId *id, int32_t x, int32_t y,
                                uint32_t noDraw, uint32_t hidden, uint32_t hiddenGiven, mvLayer **out)
{
    if (out)
        *out = nullptr;
    if (int32_t err = layer_CheckLayerCommand(vm))
        return err;
    if (position < 0)
        return ERR_INVINSERT;
    BGPicNode *picture = layer_CurrentBGPic();
    const int32_t count = layer_CountLayers(picture);
    if (position == 0 || position > count + 1)
        position = count + 1;
    int32_t rc;
    switch (kind) {
    case OBJ_BRUSH:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
        rc = insertObject(vm, position, kind, id, x, y, hidden);
        break;
    case OBJ_LAYER:
        rc = copyLayer(vm, picture, position, id->id, hidden, hiddenGiven);
        break;
    default:
        // Videos come into layers through the video library.
        return ERR_WRONGUSAGE;
    }
    if (rc)
        return rc;
    mvLayer *layer = layer_GetNthLayer(&picture->target, position);
    if (!layer)
        return ERR_LAYERRANGE;
    if (!noDraw && !layer->hidden)
        if (int32_t err = layer_DrawLayer(vm, layer, 0))
            return err;
    if (out)
        *out = layer;
    return 0;
}
