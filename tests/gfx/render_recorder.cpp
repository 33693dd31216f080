#include "render_recorder.h"

#include "core/os.h"
#include "display/disp_refresh.h"
#include "layers/layer.h"
#include "vm/err_codes.h"

gfxtest::LayerRecorder gfxtest::layerCalls;

using gfxtest::layerCalls;

void gfxtest::LayerRecorder::clear()
{
    for (LayerUpdate &u : updates)
        gfx_FreeBitmapSet(&u.pixels, &u.mask, &u.alpha, &u.pens, &u.palette);
    *this = LayerRecorder{};
}

int32_t layer_AddImageLayer(VMState *, int32_t type, const ObjectId *id, int32_t sx, int32_t sy, int32_t x, int32_t y,
                            int32_t width, int32_t height, const DrawTransform *transform, const DrawTags *tags,
                            EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                            uint32_t *palette, intptr_t layer, uint32_t flags, uintptr_t extra)
{
    layerCalls.inserts.push_back({type, *id, sx, sy, x, y, width, height, *transform, *tags, pixels, mask, alpha, pens,
                                  palette, layer, flags, extra});
    if (layerCalls.insertAnswer)
        return layerCalls.insertAnswer;
    // The layer would own the bitmaps it was given.
    if (pixels || pens)
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
    return 0;
}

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
    layerCalls.boundsAdded++;
    if (!layer && bgpic)
        disp_AddRectToList(list, 0, 0, bgpic->sourceWidth, bgpic->sourceHeight, 1);
}
