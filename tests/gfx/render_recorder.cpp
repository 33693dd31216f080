/*
 * Stands in for the layer, text and anim functions that the object renderer calls. Each call is
 * noted in layerCalls or textCalls, and the answers come from values a test put there beforehand,
 * while anims are looked up in testAnims. The records are globals that grow until they are
 * cleared, so fixtures clear them around each test. Bitmaps handed over follow the ownership the
 * renderer expects: insertions free them at once, and updates keep them until the layer recorder
 * is cleared.
 */
#include "render_recorder.h"

#include "core/os/os.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "layers/layer.h"
#include "text/txt.h"
#include "text/txt_textlayer.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

gfxtest::LayerRecorder gfxtest::layerCalls;

using gfxtest::layerCalls;

// Only updates still own bitmaps at this point. Those of insertions were freed during the call,
// and the image lent out by layer_GetLayerImage belongs to the test. The assignment also resets
// the chosen answer and that image.
void gfxtest::LayerRecorder::clear()
{
    for (LayerUpdate &u : updates)
        gfx_FreeBitmapSet(&u.pixels, &u.mask, &u.alpha, &u.pens, &u.palette);
    *this = LayerRecorder{};
}

// Stores copies of the id, transform and tags, so a test can read them after the caller's records
// are gone; all three pointers must therefore be valid. The bitmap pointers are noted before the
// free below and serve only for comparison.
int32_t layer_AddImageLayer(VMState *, int32_t type, const ObjectId *id, int32_t sx, int32_t sy, int32_t x, int32_t y,
                            int32_t width, int32_t height, const DrawTransform *transform, DrawTags *tags,
                            EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                            uint32_t *palette, intptr_t layer, uint32_t flags, uintptr_t extra)
{
    layerCalls.inserts.push_back({type, *id, sx, sy, x, y, width, height, *transform, *tags, pixels, mask, alpha, pens,
                                  palette, layer, flags, extra});
    // The layer owns the bitmaps it was given from the call on, and frees them when it fails.
    if (pixels || pens)
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
    // The answer is given after the record is made and the bitmaps are freed, so a refused
    // insertion leaves the caller with nothing to release either.
    return layerCalls.insertAnswer;
}

// Lends out the planes the test stored, without copying them or giving them away.
int32_t layer_GetLayerImage(VMState *, mvLayer *, void *, int32_t, int32_t, EngineBitmap **pixels,
                            EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette,
                            int32_t *depth, int32_t *transparentPen, int32_t *width, int32_t *height,
                            ImageHandle **image)
{
    const gfxtest::LayerImage &i = layerCalls.image;
    *pixels = i.pixels;
    *mask = i.mask;
    *alpha = i.alpha;
    *pens = i.pens;
    *palette = i.palette;
    *depth = i.depth;
    *transparentPen = i.transparentPen;
    *width = i.width;
    *height = i.height;
    *image = nullptr;
    // A layer image needs pixels or pens; with neither, the call fails although the outputs have
    // been filled in.
    return i.pixels || i.pens ? 0 : ERR_WRONGUSAGE;
}

void layer_GetLayerPlacement(const mvLayer *, int32_t *type, double *anchorX, double *anchorY, int32_t *textOffsetX,
                             int32_t *textOffsetY)
{
    const gfxtest::LayerImage &i = layerCalls.image;
    *type = i.type;
    *anchorX = i.anchorX;
    *anchorY = i.anchorY;
    *textOffsetX = i.textOffsetX;
    *textOffsetY = i.textOffsetY;
}

// Keeps the bitmaps instead of freeing them, so that tests can read the pixels of the new image;
// clear releases them.
int32_t layer_UpdateLayerImage(VMState *, mvLayer *layer, void *record, int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t offsetX, int32_t offsetY, EngineBitmap *pixels,
                               EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                               int32_t transparentPen, uint32_t flags)
{
    layerCalls.updates.push_back({layer, record, x, y, width, height, offsetX, offsetY, pixels, mask, alpha, pens,
                                  palette, transparentPen, flags});
    return 0;
}

void layer_AddBoundsToRects(VMState *, DirtyRectList *list, RenderTarget *bgpic, mvLayer *layer)
{
    // Counted before the test below, so calls for a single layer show up as well even though they
    // add no rectangle.
    layerCalls.boundsAdded++;
    if (!layer && bgpic)
        disp_AddRectToList(list, 0, 0, bgpic->sourceWidth, bgpic->sourceHeight, 1);
}

gfxtest::TextRecorder gfxtest::textCalls;

using gfxtest::textCalls;

// There are no text objects here, so every lookup fails. An id with a handle gets one error; a
// plain number gets the other, with the number set as the error's argument.
int32_t txt_FindTextObject(VMState *, const ObjectId *id, TextObject **out, uint32_t)
{
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDTEXTOBJECT;
}

int32_t txt_RenderTextImage(TextDrawData *, uint32_t colourFilter, EngineBitmap **pixels, EngineBitmap **mask,
                            EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette, int32_t *transparentPen,
                            uint32_t *vector, ImageHandle **image, int32_t *width, int32_t *height, int32_t *depth)
{
    textCalls.renders++;
    textCalls.lastColourFilter = colourFilter;
    *mask = *alpha = *pens = nullptr;
    *palette = nullptr;
    *transparentPen = -1;
    *vector = 0;
    *image = nullptr;
    *width = textCalls.image.width;
    *height = textCalls.image.height;
    *depth = 32;
    *pixels = nullptr;
    // A size of zero or less is not an error: the call succeeds with no bitmap, which lets a test
    // pose as an empty text.
    if (*width > 0 && *height > 0) {
        *pixels = gfx_AllocPixelBitmap(*width, *height, 0, nullptr);
        if (!*pixels)
            return ERR_BITMAP;
        gfx_FillBitmapRect(*pixels, 0, 0, *width, *height, textCalls.image.color);
    }
    return 0;
}

// Refuses every call, in line with the lookup above, which finds no object to render.
int32_t txt_RenderTextObjectStyled(VMState *, TextObject *, uint32_t, RenderBitmapRecord *)
{
    return ERR_WRONGUSAGE;
}

// Receives no image, so there is nothing to free. It counts apart from txt_AddTextLayer, but both
// write the same last position and flags.
int32_t txt_InsertTextLayer(VMState *, const ObjectId *, int32_t x, int32_t y, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t, const DrawTransform *, DrawTags *, intptr_t, uint32_t flags)
{
    textCalls.textLayers++;
    textCalls.lastLayerX = x;
    textCalls.lastLayerY = y;
    textCalls.lastLayerFlags = flags;
    return 0;
}

int32_t txt_AddTextLayer(VMState *, int32_t, int32_t x, int32_t y, int32_t, int32_t, const DrawTransform *,
                         DrawTags *, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                         EngineBitmap *pens, uint32_t *palette, const TextDrawData *, intptr_t, int32_t, int32_t,
                         uint32_t flags)
{
    // The layer would own the image: a recorded insertion frees it.
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
    textCalls.textOutLayers++;
    textCalls.lastLayerX = x;
    textCalls.lastLayerY = y;
    textCalls.lastLayerFlags = flags;
    return 0;
}

// The anims of the tests: the anim library's lookup over them.
std::vector<AnimNode *> gfxtest::testAnims;

// Finds the first listed anim that matches the id. The list holds plain pointers owned by the
// tests, so it must not outlast their nodes.
int32_t anim_FindAnim(VMState *, const ObjectId *id, AnimNode **node, uint32_t)
{
    *node = nullptr;
    for (AnimNode *a : gfxtest::testAnims)
        if (obj_NodeMatches(&a->header, id)) {
            *node = a;
            return 0;
        }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDANIM;
}

// Reports success without touching anything; the frames of the tests already have their bitmaps.
int32_t anim_RebuildFrameBitmaps(VMState *)
{
    return 0;
}
