// The layers library's image services while the library is not built: no display has layers, so
// insertions have nothing to insert into and no layer has an image.
// The issue that builds the layers library replaces this file.
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "layers/layer.h"
#include "vm/err/err_codes.h"

int32_t layer_AddImageLayer(VMState *, int32_t, const ObjectId *, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, const DrawTransform *, const DrawTags *, EngineBitmap *, EngineBitmap *,
                            EngineBitmap *, EngineBitmap *, uint32_t *, intptr_t, uint32_t, uintptr_t)
{
    return 0;
}

int32_t layer_GetLayerImage(VMState *, mvLayer *, void *, int32_t, int32_t, EngineBitmap **pixels,
                            EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette,
                            int32_t *depth, int32_t *transparentPen, int32_t *width, int32_t *height,
                            ImageHandle **image)
{
    *pixels = *mask = *alpha = *pens = nullptr;
    *palette = nullptr;
    *depth = 0;
    *transparentPen = -1;
    *width = *height = 0;
    *image = nullptr;
    return ERR_WRONGUSAGE;
}

void layer_GetLayerPlacement(const mvLayer *, int32_t *type, double *anchorX, double *anchorY, int32_t *textOffsetX,
                             int32_t *textOffsetY)
{
    *type = 0;
    *anchorX = *anchorY = 0.0;
    *textOffsetX = *textOffsetY = 0;
}

int32_t layer_UpdateLayerImage(VMState *, mvLayer *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               EngineBitmap *, EngineBitmap *, EngineBitmap *, EngineBitmap *, uint32_t *, int32_t,
                               uint32_t)
{
    return ERR_WRONGUSAGE;
}

void layer_AddBoundsToRects(VMState *, DirtyRectList *list, RenderTarget *bgpic, mvLayer *layer)
{
    if (!layer && bgpic)
        disp_AddRectToList(list, 0, 0, bgpic->sourceWidth, bgpic->sourceHeight, 1);
}
