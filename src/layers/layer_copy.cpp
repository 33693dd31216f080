// Copies of layer data records: the record of each kind with its own arrays and, when asked, its
// own bitmaps. A transformed image is never copied; the copy's layer builds its own.
#include <cstring>

#include "core/os/os.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_style.h"
#include "image/img.h"
#include "layers/layer_model.h"
#include "layers/layer_transform.h"
#include "text/txt.h"

namespace {

// A byte copy of count items, NULL for none or without memory (*ok then false).
template <typename T>
T *dupItems(const T *from, int32_t count, bool *ok)
{
    // Nothing to copy is not a failure: the result is NULL and *ok keeps its value, so callers
    // must test *ok and not the pointer.
    if (!from || count <= 0)
        return nullptr;
    auto *to = static_cast<T *>(os_Alloc(uint32_t(sizeof(T)) * uint32_t(count), 0));
    if (!to) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(to, from, sizeof(T) * size_t(count));
    return to;
}

// The record's head and tail as they are, the image slots empty.
template <typename T>
T *shallow(const LayerImage *data)
{
    // T must be the record's real type, because sizeof(T) bytes are read from data, beyond the
    // common head.
    auto *copy = static_cast<T *>(os_Alloc(sizeof(T), 0));
    if (!copy)
        return nullptr;
    // Pointers in the tail still lead to the original's arrays after this. Each caller has to
    // replace or clear them before the copy can be freed.
    std::memcpy(static_cast<void *>(copy), static_cast<const void *>(data), sizeof(T));
    // Emptied at once, so that freeing a half-made copy cannot reach the original's bitmaps.
    layer_ClearImageSlots(reinterpret_cast<LayerImage *>(copy));
    return copy;
}

// A border or shadow slot holds any kind of plane: the copy goes into the slot of its kind.
int32_t copyPlane(EngineBitmap *from, EngineBitmap **to)
{
    *to = nullptr;
    if (!from)
        return 0;
    EngineBitmap *p = nullptr, *m = nullptr, *a = nullptr, *n = nullptr;
    // gfx_CopyBitmapSet takes each kind of plane in an argument of its own, so exactly one of the
    // four is set here; a kind not named in the cases counts as pens.
    switch (from->kind) {
    case BITMAP_PIXELS: p = from; break;
    case BITMAP_MASK: m = from; break;
    case BITMAP_ALPHA: a = from; break;
    default: n = from; break;
    }
    EngineBitmap *op = nullptr, *om = nullptr, *oa = nullptr, *on = nullptr;
    // An output address is passed only for the plane that is there.
    const int32_t rc = gfx_CopyBitmapSet(p, m, a, n, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, p ? &op : nullptr,
                                         m ? &om : nullptr, a ? &oa : nullptr, n ? &on : nullptr, nullptr);
    // The slot is still NULL here, so a failed copy leaves nothing in it to free.
    if (rc)
        return rc;
    *to = op ? op : om ? om : oa ? oa : on;
    return 0;
}

int32_t copySet(const TargetBitmaps &from, const uint32_t *palette, TargetBitmaps *to, uint32_t **toPalette)
{
    // A set without planes succeeds and leaves the target alone; its palette, if any, is not
    // copied either.
    if (!from.pixels && !from.mask && !from.alpha && !from.pens)
        return 0;
    return gfx_CopyBitmapSet(from.pixels, from.mask, from.alpha, from.pens, palette, 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                             from.pixels ? &to->pixels : nullptr, from.mask ? &to->mask : nullptr,
                             from.alpha ? &to->alpha : nullptr, from.pens ? &to->pens : nullptr,
                             palette ? toPalette : nullptr);
}

// Palettes have 256 entries; a missing one gives NULL without touching *ok.
uint32_t *copyPalette(const uint32_t *palette, bool *ok)
{
    return dupItems(palette, 256, ok);
}

// The bitmaps of the deep copy; the caller frees what was made on failure.
bool copyImages(const LayerImage *from, LayerImage *to)
{
    bool ok = true;
    // The chain stops at the first copy that fails. What was made before it already sits in the
    // new record's slots, where the caller's cleanup finds it.
    if (copySet(from->source, from->sourcePalette, &to->source, &to->sourcePalette) ||
        copySet(from->filtered, from->filteredPalette, &to->filtered, &to->filteredPalette) ||
        copyPlane(from->borderPixels, &to->borderPixels) || copyPlane(from->borderAlpha, &to->borderAlpha) ||
        copyPlane(from->shadowMask, &to->shadowMask) || copyPlane(from->shadowAlpha, &to->shadowAlpha))
        return false;
    to->borderPalette = copyPalette(from->borderPalette, &ok);
    // The image is shared, not copied: the new record takes a reference of its own, to be given up
    // when that record is freed.
    if (from->image) {
        img_AddRef(from->image);
        to->image = from->image;
    }
    // A private region belongs to one record, so the copy needs its own; running it through an
    // identity transform without any shift yields an equal new region. A region that is not
    // private was already taken over by layer_CopyLayerData.
    if (from->clipRegion && from->clipRegion->privateCopy) {
        double identity[4];
        gfx_SetIdentityMatrix(identity);
        to->clipRegion = gfx_TransformClipRegion(from->clipRegion, identity, identity, 0, 0, 0.0, 0.0);
        if (!to->clipRegion)
            return false;
        // Marked private as well, so that a further copy of this record duplicates the region
        // instead of sharing it.
        to->clipRegion->privateCopy = 1;
    }
    // Only the border palette can have cleared ok; the other failures returned earlier.
    return ok;
}

}  // namespace

// Takes over the source planes and their palette, not the filtered, border or shadow images. A
// record without source planes also returns 0.
int32_t layer_CopySourceImage(const LayerImage *from, LayerImage *to)
{
    return copySet(from->source, from->sourcePalette, &to->source, &to->sourcePalette);
}

PathDrawData *layer_CopyPathLayerData(const PathDrawData *data)
{
    // The address of the head stands for the whole record, which is then copied in its full
    // PathDrawData size.
    auto *copy = shallow<PathDrawData>(&data->image);
    if (!copy)
        return nullptr;
    bool ok = true;
    // elementCount is a number of bytes, hence the cast: elements differ in size and are copied as
    // one block.
    copy->elements = dupItems(static_cast<const uint8_t *>(data->elements), data->elementCount, &ok);
    copy->dashes = dupItems(data->dashes, data->dashCount, &ok);
    // Both pointers have been overwritten by now, with a new array or NULL, so these frees cannot
    // hit the original's arrays even if only one copy failed.
    if (!ok) {
        os_Free(copy->elements);
        os_Free(copy->dashes);
        os_Free(copy);
        return nullptr;
    }
    return copy;
}

// Returns a new record of the kind that type names, or NULL for a missing record, a type without
// one, or lack of memory. Without deep the image slots stay empty and a private clip region is
// left out, as the copy may not share it.
LayerImage *layer_CopyLayerData(VMState *vm, int32_t type, const LayerImage *data, uint32_t dropPart, uint32_t deep)
{
    if (!data || type < OBJ_BRUSH || type > OBJ_MERGED)
        return nullptr;
    LayerImage *copy = nullptr;
    // The type picks the record's true size and the arrays behind it; a type that does not match
    // data would read past its end or leave arrays shared.
    switch (type) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART:
    case OBJ_BGPICPART:
    case OBJ_VIDEO:
        copy = shallow<LayerImage>(data);
        // With the offset dropped, the copy reads its image from the top left corner.
        if (copy && dropPart)
            copy->partX = copy->partY = 0;
        break;
    case OBJ_ANIM:
        copy = reinterpret_cast<LayerImage *>(shallow<AnimLayerData>(data));
        break;
    case OBJ_TEXTOBJECT:
        // Only the head of a text record: the text object holds the text.
        if (auto *t = shallow<TextDrawData>(data)) {
            // These four were copied as pointers; cleared, they stay the property of the original
            // alone.
            t->text = nullptr;
            t->breakWords = nullptr;
            t->tabChoices = nullptr;
            t->layout = nullptr;
            copy = &t->image;
        }
        break;
    case OBJ_MERGED:
        copy = reinterpret_cast<LayerImage *>(shallow<MergedLayerData>(data));
        break;
    case OBJ_TEXTOUT:
    case OBJ_PRINT:
        if (TextDrawData *t = layer_CopyTextDrawData(reinterpret_cast<const TextDrawData *>(data)))
            copy = &t->image;
        break;
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_LINE:
    case OBJ_POLYGON:
    case OBJ_ARC:
        if (auto *s = shallow<ShapeDrawData>(data)) {
            bool ok = true;
            const auto *from = reinterpret_cast<const ShapeDrawData *>(data);
            // Each vertex is two numbers, so a shape of 3 vertices copies 6 items.
            s->vertices = dupItems(from->vertices, from->vertexCount * 2, &ok);
            // The vertices are the only extra array and their copy is NULL here, so the record
            // alone is freed.
            if (!ok) {
                os_Free(s);
                return nullptr;
            }
            copy = &s->image;
        }
        break;
    case OBJ_VECTORPATH:
        if (PathDrawData *p = layer_CopyPathLayerData(reinterpret_cast<const PathDrawData *>(data)))
            copy = &p->image;
        break;
    default:
        return nullptr;
    }
    if (!copy)
        return nullptr;
    // Shared with the original until the deep copy gives it its own.
    copy->clipRegion = data->clipRegion && !data->clipRegion->privateCopy ? data->clipRegion : nullptr;
    // By now each pointer in the copy is its own, empty, or the shared region, so the ordinary
    // free function can clear away a deep copy that stopped halfway.
    if (deep && !copyImages(data, copy)) {
        layer_FreeLayerData(vm, type, copy);
        return nullptr;
    }
    return copy;
}
