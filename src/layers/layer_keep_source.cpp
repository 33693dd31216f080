// The object behind a layer that shows one, found among the kept objects too: a layer whose
// source the script freed still shows it.
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "video/vid.h"

namespace {

// Picks the find routine that fits the layer's kind. Those routines return an error code, with 0
// for success, so a nonzero result becomes null. Every lookup carries LOOKUP_KEPTALIVE, without
// which a freed source would not be found. Kinds that name no source object, such as a box or a
// line, end in the default and give null too.
void *sourceNode(VMState *vm, const mvLayer *layer)
{
    const ObjectId *id = &layer->sourceId;
    switch (layer->type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART: {
        BrushNode *b;
        return brush_FindBrush(vm, id, &b, LOOKUP_KEPTALIVE | LOOKUP_ALLOWHARDWARE) ? nullptr : b;
    }
    case OBJ_ANIM: {
        AnimNode *a;
        return anim_FindAnim(vm, id, &a, LOOKUP_KEPTALIVE) ? nullptr : a;
    }
    case OBJ_BGPICPART: {
        BGPicNode *b;
        return bgpic_FindBGPic(vm, id, &b, LOOKUP_KEPTALIVE) ? nullptr : b;
    }
    case OBJ_TEXTOBJECT: {
        TextObject *t;
        return txt_FindTextObject(vm, id, &t, LOOKUP_KEPTALIVE) ? nullptr : t;
    }
    case OBJ_VIDEO: {
        VideoRecord *v;
        return vid_FindVideo(id, &v, LOOKUP_KEPTALIVE) ? nullptr : v;
    }
    default:
        return nullptr;
    }
}

}  // namespace

// Returns the kind even when no object was found, so a caller tests the object for null first. The
// kind then tells the node's type: a brush and a brush part both give a BrushNode.
int32_t layer_GetShownObject(const mvLayer *layer, void **object)
{
    // Lookups without LOOKUP_MODIFY never reach the VM.
    *object = sourceNode(nullptr, layer);
    return layer->type;
}

void layer_GetSourceMaskAlpha(VMState *vm, mvLayer *layer, int32_t frame, EngineBitmap ***maskSlot,
                              EngineBitmap ***alphaSlot)
{
    *maskSlot = nullptr;
    *alphaSlot = nullptr;
    void *node = sourceNode(vm, layer);
    if (!node)
        return;
    switch (layer->type) {
    case OBJ_ANIM: {
        auto *a = static_cast<AnimNode *>(node);
        // Frames count from 0: with a frameCount of 4, frames 0 to 3 pass, while -1 and 4 leave
        // both slots null.
        if (frame < 0 || frame >= a->frameCount)
            return;
        *maskSlot = &a->frames[frame].mask;
        *alphaSlot = &a->frames[frame].alpha;
        return;
    }
    case OBJ_BGPICPART: {
        // A part that was given pixels of its own is drawn from those.
        LayerImage *current = layer->data[LAYERDATA_CURRENT];
        // This has to be a reference, since the addresses of its members are handed out; those of
        // a local copy would dangle after the return.
        TargetBitmaps &planes =
            current && current->source.pixels ? current->source : static_cast<BGPicNode *>(node)->target.source;
        *maskSlot = &planes.mask;
        *alphaSlot = &planes.alpha;
        return;
    }
    case OBJ_BRUSH:
    case OBJ_BRUSHPART: {
        auto *b = static_cast<BrushNode *>(node);
        *maskSlot = &b->bitmaps.mask;
        *alphaSlot = &b->bitmaps.alpha;
        return;
    }
    default:
        return;
    }
}
