// The objects that layers show: a layer names its source by id and takes the pixels from it when
// drawn, so an object that a layer shows outlives the script's free command (kept alive under its
// automatic id), a change to it first gives the layers a copy of the old state, and the kept
// objects go once their last layer is gone.
//
// Every free and every modifying lookup walks every layer of every background picture: the walks
// stay plain list scans without allocation, so that freeing stays cheap with thousands of layers.
#include "gfx/clip/gfx_clipregion.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "video/vid.h"

namespace {

bool sameId(const ObjectId &a, const ObjectId &b)
{
    return a.id == b.id && a.handle == b.handle;
}

// A brush is shown by its parts too; a layer being removed still shows whatever else it showed.
bool kindShows(int32_t layerKind, int32_t kind)
{
    if (layerKind == kind)
        return true;
    if (kind == OBJ_BRUSH)
        return layerKind == OBJ_BRUSHPART;
    return layerKind == OBJ_NOOBJECT;
}

// Clip regions are held by pointer in the layer's current data, not by id. The data of a layer
// being removed may be gone already.
bool usesRegion(const mvLayer *layer, const void *region)
{
    if (layer->type == OBJ_NOOBJECT)
        return false;
    const LayerImage *current = layer->data[LAYERDATA_CURRENT];
    return current && current->clipRegion == region;
}

bool showsObject(const mvLayer *layer, int32_t kind, const ObjectId &id)
{
    return kindShows(layer->type, kind) && sameId(layer->sourceId, id);
}

mvLayer *firstLayer(BGPicNode *bgpic)
{
    return reinterpret_cast<mvLayer *>(util_FirstNode(&bgpic->target.layers));
}

mvLayer *nextLayer(mvLayer *layer)
{
    return reinterpret_cast<mvLayer *>(util_NextNode(&layer->node));
}

// The id an object node answers to now. Every object node but a background picture's begins with
// its ObjectNode.
ObjectId nodeId(int32_t kind, const void *node)
{
    const ObjectNode *header = kind == OBJ_BGPICPART ? &static_cast<const BGPicNode *>(node)->header
                                                     : static_cast<const ObjectNode *>(node);
    return ObjectId{header->id, header->handle};
}

// Points the layers that show (kind, from) at to; whether any did.
uint32_t redirect(int32_t kind, const ObjectId &from, const ObjectId &to)
{
    uint32_t any = 0;
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        for (mvLayer *l = firstLayer(b); l; l = nextLayer(l))
            if (showsObject(l, kind, from)) {
                l->sourceId = to;
                any = 1;
            }
    return any;
}

uint32_t anyLayerUsesRegion(const void *region)
{
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        for (mvLayer *l = firstLayer(b); l; l = nextLayer(l))
            if (usesRegion(l, region))
                return 1;
    return 0;
}

}  // namespace

uint32_t layer_IsObjectUsed(int32_t type, const ObjectId *id, const mvLayer *skip, void **bgpic, mvLayer **layer)
{
    if (bgpic)
        *bgpic = nullptr;
    if (layer)
        *layer = nullptr;
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        for (mvLayer *l = firstLayer(b); l; l = nextLayer(l)) {
            if (l == skip)
                continue;
            if (type == OBJ_CLIPREGION ? !usesRegion(l, id->handle) : !showsObject(l, type, *id))
                continue;
            if (bgpic)
                *bgpic = b;
            if (layer)
                *layer = l;
            return 1;
        }
    return 0;
}

uint32_t layer_RetargetLayers(int32_t type, const ObjectId *newId, void *object)
{
    if (type == OBJ_CLIPREGION)
        return anyLayerUsesRegion(object);
    return redirect(type, nodeId(type, object), *newId);
}

int32_t layer_DetachObject(VMState *vm, int32_t type, const ObjectId *id, LayerCopyRoutine copyRoutine, void *node,
                           void **copy)
{
    const ObjectId asked = type == OBJ_CLIPREGION ? ObjectId{0, node} : *id;
    if (!layer_IsObjectUsed(type, &asked, nullptr, nullptr, nullptr))
        return 0;
    void *made = nullptr;
    if (int32_t e = copyRoutine(vm, node, &made))
        return e;
    if (type != OBJ_CLIPREGION)
        redirect(type, *id, nodeId(type, made));
    *copy = made;
    return 0;
}

int32_t layer_MakePrivateSource(VMState *vm, mvLayer *layer, int32_t type, void **source, uint32_t onlyWhenShared,
                                LayerCopyRoutine copyRoutine)
{
    if (onlyWhenShared && !layer_IsObjectUsed(type, &layer->sourceId, layer, nullptr, nullptr))
        return 0;
    void *made = nullptr;
    if (int32_t e = copyRoutine(vm, *source, &made))
        return e;
    layer->sourceId = ObjectId{0, nodeId(type, made).handle};
    *source = made;
    return 0;
}

void layer_PurgeKeptAlive(VMState *vm, uint32_t kinds)
{
    if (kinds & LAYER_PURGE_BRUSHES)
        brush_FreeUnusedKeptAlive(vm);
    if (kinds & LAYER_PURGE_ANIMS)
        anim_FreeUnusedKeptAlive(vm);
    if (kinds & LAYER_PURGE_TEXTOBJECTS)
        txt_FreeUnusedKeptAlive(vm);
    if (kinds & LAYER_PURGE_BGPICS)
        bgpic_FreeUnusedKeptAlive(vm);
    if (kinds & LAYER_PURGE_VIDEOS)
        vid_FreeUnusedKeptAlive(vm);
    gfx_PurgeKeptClipRegions(vm);
}
