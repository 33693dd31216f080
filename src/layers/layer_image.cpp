// What a layer shows at a given moment: its own cached images (filtered, transformed, source) or
// the planes of the object it names, and where the layer's anchor and text offsets lie.
#include "gfx/gfx_bitmap.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "video/vid.h"
#include "vm/err/err_codes.h"

namespace {

bool hasImage(const TargetBitmaps &set)
{
    // A mask alone does not count, as it has no colours to show.
    return set.pixels || set.alpha || set.pens;
}

bool hasSourceObject(int32_t type)
{
    // Includes video, although askObject has no case for it; the lookup in layer_GetLayerImage
    // therefore has to tolerate an error.
    switch (type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
    case OBJ_BGPICPART:
    case OBJ_VIDEO:
        return true;
    default:
        return false;
    }
}

// Collects one answer before it is copied to the caller's outputs. The defaults mean no depth, no
// transparent pen (-1) and no size. Its pointers are borrowed from the record or object and must
// not be freed through it.
struct Answer {
    TargetBitmaps set{};
    uint32_t *palette = nullptr;
    int32_t depth = 0, transparentPen = -1, width = 0, height = 0;
    ImageHandle *image = nullptr;
};

// The planes of the object the layer names, kept-alive objects included.
int32_t askObject(VMState *vm, const mvLayer *layer, int32_t frame, Answer *a)
{
    const ObjectId &id = layer->sourceId;
    switch (layer->type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART: {
        BrushNode *b;
        if (int32_t rc = brush_FindBrush(vm, &id, &b, LOOKUP_KEPTALIVE))
            return rc;
        // The planes are lent, not copied, so they are valid only as long as the brush keeps them.
        a->set = TargetBitmaps{b->bitmaps.pixels, b->bitmaps.mask, b->bitmaps.alpha, b->bitmaps.pens};
        a->palette = b->bitmaps.palette;
        a->image = b->image;
        a->width = b->width;
        a->height = b->height;
        a->depth = b->depth;
        a->transparentPen = b->transparentColor;
        return 0;
    }
    case OBJ_ANIM: {
        AnimNode *anim;
        if (int32_t rc = anim_FindAnim(vm, &id, &anim, LOOKUP_KEPTALIVE))
            return rc;
        // A negative frame asks for the layer's current one. The record counts from 1 and the
        // lookup from 0: currentFrame 3 gives index 2, while 0 or a missing record gives the first
        // frame.
        if (frame < 0) {
            const auto *d = reinterpret_cast<const AnimLayerData *>(layer->data[LAYERDATA_CURRENT]);
            frame = d && d->currentFrame > 0 ? d->currentFrame - 1 : 0;
        }
        // Also guards a frame number taken from the record, which may lie beyond the animation's
        // last frame.
        if (frame >= anim->frameCount)
            return ERR_ANIMFRAME;
        uint32_t isNew = 0;
        if (int32_t rc = anim_GetFrameImage(vm, anim, frame, 0, 1, &a->set.pixels, &a->set.mask, &a->set.alpha,
                                            &a->set.pens, &a->palette, &a->depth, &a->transparentPen, &a->image,
                                            &isNew))
            return rc;
        if (isNew) {
            // A frame decoded from disk for this one call would outlive its answer: the layer
            // keeps no such frame, so there is nothing to lend.
            gfx_FreeBitmapSet(&a->set.pixels, &a->set.mask, &a->set.alpha, &a->set.pens, &a->palette);
            return ERR_WRONGUSAGE;
        }
        // An animation without a separate frame size falls back to its overall size.
        a->width = anim->frameWidth ? anim->frameWidth : anim->width;
        a->height = anim->frameHeight ? anim->frameHeight : anim->height;
        return 0;
    }
    case OBJ_TEXTOBJECT: {
        TextObject *t;
        if (int32_t rc = txt_FindTextObject(vm, &id, &t, LOOKUP_KEPTALIVE))
            return rc;
        a->set = TargetBitmaps{t->bitmaps.pixels, t->bitmaps.mask, t->bitmaps.alpha, t->bitmaps.pens};
        a->palette = t->bitmaps.palette;
        a->image = t->image;
        a->width = t->width;
        a->height = t->height;
        a->depth = t->depth;
        a->transparentPen = t->transparentPen;
        return 0;
    }
    case OBJ_BGPICPART: {
        BGPicNode *pic;
        if (int32_t rc = bgpic_FindBGPic(vm, &id, &pic, LOOKUP_KEPTALIVE))
            return rc;
        // The scaled planes go with the scaled size below; mixing in the unscaled size would
        // describe another image.
        a->set = pic->target.scaled;
        a->palette = pic->target.palette;
        a->width = pic->target.scaledWidth;
        a->height = pic->target.scaledHeight;
        a->depth = pic->target.depth;
        a->transparentPen = pic->transparentColor;
        return 0;
    }
    default:
        // A video layer shows only the frames it was given.
        return ERR_WRONGUSAGE;
    }
}

}  // namespace

// Looks for an image in the order filtered, transformed, source, named object. Bit 1 of mode
// admits the filtered image and bit 2 the transformed one, so 3 admits both and 0 starts at the
// source. A null record means the current one. The outputs are reset first, so an error leaves
// them empty, and everything returned stays owned by the layer or object.
int32_t layer_GetLayerImage(VMState *vm, mvLayer *layer, void *record, int32_t frame, int32_t mode,
                            EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                            uint32_t **palette, int32_t *depth, int32_t *transparentPen, int32_t *width,
                            int32_t *height, ImageHandle **image)
{
    *pixels = *mask = *alpha = *pens = nullptr;
    *palette = nullptr;
    *depth = 0;
    *transparentPen = -1;
    *width = *height = 0;
    *image = nullptr;
    if (!layer || layer->type == OBJ_NOOBJECT)
        return ERR_WRONGUSAGE;
    auto *rec = record ? static_cast<LayerImage *>(record) : layer->data[LAYERDATA_CURRENT];
    if (!rec)
        return ERR_WRONGUSAGE;

    Answer a;
    bool filtered = false, fromObject = false;
    const bool transformedPresent = rec->transformed.pixels || rec->transformed.pens;
    // The filtered image gives way when a transformed one is wanted and present and the layer has
    // no geometric filter. With both images present and geometricFilter 0, mode 3 yields the
    // transformed image but mode 1 the filtered one.
    if ((mode & 1) && hasImage(rec->filtered) && !((mode & 2) && transformedPresent && !layer->geometricFilter)) {
        a.set = rec->filtered;
        a.palette = rec->filteredPalette;
        a.width = rec->screenWidth;
        a.height = rec->screenHeight;
        filtered = true;
    } else if ((mode & 2) && transformedPresent) {
        a.set = rec->transformed;
        a.palette = rec->transformedPalette;
        a.width = rec->screenWidth;
        a.height = rec->screenHeight;
    } else if (hasImage(rec->source)) {
        a.set = rec->source;
        a.palette = rec->sourcePalette;
        a.image = rec->image;
        a.width = rec->screenWidth;
        a.height = rec->screenHeight;
        // A video part lies inside a whole frame, so the caller needs the frame's size as the
        // source extent, not the size on screen. If the video is not found, the screen size stays.
        if (layer->type == OBJ_VIDEO && rec == layer->data[LAYERDATA_CURRENT] && (rec->partX || rec->partY)) {
            VideoRecord *video;
            if (vid_FindVideo(&layer->sourceId, &video, LOOKUP_KEPTALIVE) == 0)
                vid_GetVideoSize(video, &a.width, &a.height);
        }
    } else {
        if (int32_t rc = askObject(vm, layer, frame, &a))
            return rc;
        fromObject = true;
    }

    // A filtered image skips all of this: it keeps its own palette, depth 0 and transparent pen
    // -1, and the layer's palette override does not touch it.
    if (!filtered) {
        // Bare means there are pens or alpha but no pixel bitmap. The record has no depth or
        // transparent pen for its source and transformed planes, so they must come from elsewhere.
        const bool bare = !a.set.pixels && (a.set.pens || a.set.alpha);
        if (fromObject) {
            // The object's planes carry their own colour key and depth.
        } else if (bare && hasSourceObject(layer->type)) {
            Answer object;
            // A failed lookup is not an error here, because the image itself is already found;
            // depth then stays 0 and the pen -1.
            if (askObject(vm, layer, frame, &object) == 0) {
                a.depth = object.depth;
                a.transparentPen = object.transparentPen;
            }
        } else if (bare) {
            // Shapes and other layers without a source object take both values from the override
            // record, even if it holds no palette.
            a.depth = layer->paletteOverride.depth;
            a.transparentPen = layer->paletteOverride.transparentPen;
        }
        // An override palette wins over the record's and the object's. Depth and transparent pen
        // change with it, since both refer to that palette.
        if (layer->paletteOverride.palette) {
            a.palette = layer->paletteOverride.palette;
            a.depth = layer->paletteOverride.depth;
            a.transparentPen = layer->paletteOverride.transparentPen;
        }
    }
    *pixels = a.set.pixels;
    *mask = a.set.mask;
    *alpha = a.set.alpha;
    *pens = a.set.pens;
    *palette = a.palette;
    *depth = a.depth;
    *transparentPen = a.transparentPen;
    *width = a.width;
    *height = a.height;
    *image = a.image;
    return 0;
}

void layer_GetLayerPlacement(const mvLayer *layer, int32_t *type, double *anchorX, double *anchorY,
                             int32_t *textOffsetX, int32_t *textOffsetY)
{
    *type = layer->type;
    *anchorX = layer->anchorX;
    *anchorY = layer->anchorY;
    *textOffsetX = *textOffsetY = 0;
    // Offsets come from the current record, not the one on screen. Layers of other types, or
    // without a current record, report 0 for both.
    const LayerImage *rec = layer->data[LAYERDATA_CURRENT];
    if (rec && (layer->type == OBJ_TEXTOUT || layer->type == OBJ_PRINT || layer->type == OBJ_TEXTOBJECT)) {
        *textOffsetX = rec->imageOffsetX;
        *textOffsetY = rec->imageOffsetY;
    }
}
