// Freeing layers: the images of one record, the data record of each kind, everything a layer
// owns, and every layer of a picture. A layer's three data pointers may share records, so each
// record is freed once.
#include <cstring>

#include "core/os/os.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "image/bgpic/bgpic.h"
#include "image/bgpic/bgpic_buttons.h"
#include "image/img.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "video/vid.h"

namespace {

// Border and shadow slots hold a pen plane in palette mode and a pixel bitmap or a soft mask
// otherwise.
void freeAny(EngineBitmap *&slot)
{
    if (!slot)
        return;
    // The slot's static type does not tell what it holds, so the bitmap's own kind picks the
    // matching free function. Any kind not listed is freed as a pen plane, so a new kind needs its
    // own case.
    switch (slot->kind) {
    case BITMAP_PIXELS: gfx_FreePixelBitmap(slot); break;
    case BITMAP_ALPHA: gfx_FreeAlpha(slot); break;
    case BITMAP_MASK: gfx_FreeMask(slot); break;
    default: gfx_FreePenPlane(slot); break;
    }
    slot = nullptr;
}

void freeSet(TargetBitmaps &set)
{
    // The palette argument stays null because the record keeps each palette in a separate field,
    // which freePalette handles.
    gfx_FreeBitmapSet(&set.pixels, &set.mask, &set.alpha, &set.pens, nullptr);
}

void freePalette(uint32_t *&palette)
{
    os_Free(palette);
    palette = nullptr;
}

template <typename T>
T *dup(const T *from, int32_t count)
{
    // Null means either nothing to copy or no memory. Callers that must tell these apart check the
    // pointer and count before calling.
    if (!from || count <= 0)
        return nullptr;
    auto *to = static_cast<T *>(os_Alloc(static_cast<uint32_t>(sizeof(T) * static_cast<uint32_t>(count)), 0));
    if (to)
        std::memcpy(to, from, sizeof(T) * static_cast<size_t>(count));
    return to;
}

// The distinct records of a layer, in slot order.
int32_t distinctRecords(const mvLayer *layer, LayerImage *out[LAYERDATA_COUNT])
{
    // Each slot is compared with the records already taken: slots A, A, B give A, B and the result
    // 2. Empty slots are skipped.
    int32_t n = 0;
    for (LayerImage *rec : layer->data) {
        bool seen = !rec;
        for (int32_t i = 0; i < n && !seen; ++i)
            seen = out[i] == rec;
        if (!seen)
            out[n++] = rec;
    }
    return n;
}

}  // namespace

// Source and transformed images stay, so layer_GetLayerImage falls back to them once the filtered
// set is empty.
void layer_FreeFilteredImage(LayerImage *image)
{
    freeSet(image->filtered);
    freePalette(image->filteredPalette);
}

void layer_FreeBorderImage(LayerImage *image)
{
    freeAny(image->borderPixels);
    freeAny(image->borderAlpha);
    freePalette(image->borderPalette);
}

// Empties the record but does not free it, because the head may be embedded in a larger one, as in
// TextDrawData. Slots are set to null on the way, so the record can be filled again.
void layer_FreeImageData(VMState *vm, LayerImage *image)
{
    freeSet(image->source);
    freeSet(image->transformed);
    layer_FreeFilteredImage(image);
    layer_FreeBorderImage(image);
    freeAny(image->shadowMask);
    freeAny(image->shadowAlpha);
    freePalette(image->sourcePalette);
    freePalette(image->transformedPalette);
    img_Release(image->image);
    image->image = nullptr;
    // A shared region belongs to the region list; only a private transformed copy is the layer's.
    if (ClipRegion *r = image->clipRegion; r && r->privateCopy) {
        gfx_FreeClipRegionData(vm, r);
        os_Free(r);
    }
    image->clipRegion = nullptr;
}

void layer_FreeTextDrawData(VMState *vm, TextDrawData *text)
{
    if (!text)
        return;
    // The head lies inside the text record, so its images must go before the record itself.
    layer_FreeImageData(vm, &text->image);
    os_Free(text->breakWords);
    os_Free(text->tabChoices);
    os_Free(text->text);
    os_Free(text);
}

TextDrawData *layer_CopyTextDrawData(const TextDrawData *text)
{
    auto *copy = static_cast<TextDrawData *>(os_Alloc(sizeof(TextDrawData), 0));
    if (!copy)
        return nullptr;
    // The raw copy briefly shares every pointer with the original. The owned ones must be cleared
    // before the first failure exit, or layer_FreeTextDrawData would free the original's memory.
    std::memcpy(copy, text, sizeof *copy);
    layer_ClearImageSlots(&copy->image);
    copy->text = nullptr;
    copy->breakWords = nullptr;
    copy->tabChoices = nullptr;
    // The layout is the text library's record of the original draw.
    copy->layout = nullptr;
    bool ok = true;
    if (text->text) {
        // The extra byte takes the terminator along: "abc" copies 4 bytes.
        copy->text = dup(text->text, static_cast<int32_t>(std::strlen(text->text) + 1));
        ok = copy->text != nullptr;
    }
    // After one failed allocation the remaining arrays are skipped and their pointers stay null.
    if (ok && text->breakWords && text->breakCount > 0) {
        copy->breakWords = dup(text->breakWords, text->breakCount);
        ok = copy->breakWords != nullptr;
    }
    if (ok && text->tabChoices && text->tabChoiceCount > 0) {
        copy->tabChoices = dup(text->tabChoices, text->tabChoiceCount);
        ok = copy->tabChoices != nullptr;
    }
    if (!ok) {
        // A partial copy can take the normal way out, since its text and arrays are now either
        // null or its own.
        layer_FreeTextDrawData(nullptr, copy);
        return nullptr;
    }
    return copy;
}

void layer_FreeLayerData(VMState *vm, int32_t kind, LayerImage *data)
{
    if (!data)
        return;
    // The kind must be the one the record was created for, as it decides the cast and which extra
    // arrays are freed. A new layer kind needs a case here, because the default frees nothing.
    switch (kind) {
    case OBJ_BRUSH:
    case OBJ_BRUSHPART:
    case OBJ_BGPICPART:
    case OBJ_VIDEO:
    case OBJ_ANIM:
    case OBJ_TEXTOBJECT:
    case OBJ_MERGED:
        layer_FreeImageData(vm, data);
        os_Free(data);
        break;
    case OBJ_TEXTOUT:
    case OBJ_PRINT:
        layer_FreeTextDrawData(vm, reinterpret_cast<TextDrawData *>(data));
        break;
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_LINE:
    case OBJ_POLYGON:
    case OBJ_ARC: {
        auto *shape = reinterpret_cast<ShapeDrawData *>(data);
        layer_FreeImageData(vm, data);
        os_Free(shape->vertices);
        os_Free(shape);
        break;
    }
    case OBJ_VECTORPATH: {
        auto *path = reinterpret_cast<PathDrawData *>(data);
        layer_FreeImageData(vm, data);
        os_Free(path->elements);
        os_Free(path->dashes);
        os_Free(path);
        break;
    }
    default:
        break;
    }
}

void layer_FreeLayerContents(VMState *vm, mvLayer *layer)
{
    LayerImage *records[LAYERDATA_COUNT];
    // Slots that share a record would otherwise free it twice, so the distinct records are
    // gathered before the first one goes.
    const int32_t n = distinctRecords(layer, records);
    for (int32_t i = 0; i < n; ++i)
        layer_FreeLayerData(vm, layer->type, records[i]);
    // Every slot is cleared, including those that shared a record, so none points to freed memory.
    // The layer node itself stays allocated for the caller.
    for (LayerImage *&rec : layer->data)
        rec = nullptr;
    os_Free(layer->name);
    layer->name = nullptr;
    os_Free(layer->groups);
    layer->groups = nullptr;
    freePalette(layer->paletteOverride.palette);
    obj_FreeDataList(vm, layer->objectData);
    layer->objectData = nullptr;
}

void layer_FreeAllLayers(VMState *vm, BGPicNode *bgpic, uint32_t purge, uint32_t removeButtons)
{
    if (!bgpic)
        return;
    ListHeader *list = &bgpic->target.layers;
    // Takes the head anew each round, because the node just handled has been unlinked and freed
    // and its links can no longer be followed.
    while (ListNode *n = util_FirstNode(list)) {
        auto *layer = reinterpret_cast<mvLayer *>(n);
        if (layer->type != OBJ_NOOBJECT) {
            // The video writes its frames into the layer's record: it stops before the record goes.
            if (layer->type == OBJ_VIDEO)
                vid_StopVideo(vm, &layer->sourceId, 1, layer);
            layer_FreeLayerContents(vm, layer);
        }
        // Must come before the node is freed, since the button is reached through the layer. Nodes
        // of type OBJ_NOOBJECT skip the content step above but still pass through here.
        if (removeButtons && layer->button)
            evt_FreeButton(vm, bgpic, layer->button);
        util_Remove(n);
        os_Free(layer);
    }
    // Runs after the loop, when no layer of this picture names the kept-alive objects any more.
    if (purge)
        layer_PurgeKeptAlive(vm, LAYER_PURGE_ALL);
}

void layer_ClearClipRegion(RenderTarget *bgpic, const ClipRegion *region)
{
    if (!bgpic)
        return;
    for (ListNode *n = util_FirstNode(&bgpic->layers); n; n = util_NextNode(n)) {
        auto *layer = reinterpret_cast<mvLayer *>(n);
        // The region is only compared by address and not freed here. A record holding its own
        // transformed copy has a different address and keeps it; a record shared between slots is
        // simply found cleared the second time.
        for (LayerImage *rec : layer->data)
            if (rec && rec->clipRegion == region)
                rec->clipRegion = nullptr;
    }
}
