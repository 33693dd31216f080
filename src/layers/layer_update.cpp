// Storing a layer image the drawing code rendered anew: the record takes the planes and the new
// geometry, the images derived from the old picture are dropped, and the area is shown again.
#include <algorithm>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_redraw.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

namespace {

// Fresh, uncleared planes of the new size in place of every transformed plane there was, for the
// drawing code to render into.
int32_t renewTransformed(LayerImage *rec, int32_t w, int32_t h)
{
    TargetBitmaps &t = rec->transformed;
    const bool hadPixels = t.pixels, hadMask = t.mask, hadAlpha = t.alpha, hadPens = t.pens;
    if (!hadPixels && !hadMask && !hadAlpha && !hadPens)
        return 0;
    gfx_FreeBitmapSet(&t.pixels, &t.mask, &t.alpha, &t.pens, nullptr);
    if (hadPixels && !(t.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr)))
        return ERR_MEM;
    if (hadPens && !(t.pens = gfx_AllocPenPlane(w, h, 0)))
        return ERR_MEM;
    if (hadMask && !(t.mask = gfx_AllocMask(t.pixels, w, h, 0, nullptr, 0)))
        return ERR_ALLOCMASK;
    if (hadAlpha && !(t.alpha = gfx_AllocAlpha(w, h, 0, nullptr, 0)))
        return ERR_ALLOCALPHA;
    return 0;
}

}  // namespace

int32_t layer_UpdateLayerImage(VMState *vm, mvLayer *layer, void *record, int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t offsetX, int32_t offsetY, EngineBitmap *pixels,
                               EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                               int32_t transparentPen, uint32_t flags)
{
    auto *rec = record ? static_cast<LayerImage *>(record) : (layer ? layer->data[LAYERDATA_SCREEN] : nullptr);
    if (!layer || !rec) {
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette);
        return ERR_WRONGUSAGE;
    }
    const int32_t oldX = rec->screenX, oldY = rec->screenY, oldW = rec->screenWidth, oldH = rec->screenHeight;
    layer->paletteOverride.transparentPen = transparentPen;
    rec->screenX = x;
    rec->screenY = y;
    rec->screenWidth = width;
    rec->screenHeight = height;
    rec->imageOffsetX = offsetX;
    rec->imageOffsetY = offsetY;
    if (pixels || alpha || pens) {
        TargetBitmaps &s = rec->source;
        // The caller may hand back a plane the record already holds.
        if (s.pixels == pixels)
            s.pixels = nullptr;
        if (s.mask == mask)
            s.mask = nullptr;
        if (s.alpha == alpha)
            s.alpha = nullptr;
        if (s.pens == pens)
            s.pens = nullptr;
        if (rec->sourcePalette == palette)
            rec->sourcePalette = nullptr;
        gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, &rec->sourcePalette);
        s = TargetBitmaps{pixels, mask, alpha, pens};
        rec->sourcePalette = palette;
    }
    layer_FreeFilteredImage(rec);
    const int32_t rc = renewTransformed(rec, width, height);
    if (layer->hidden || layer->selectionPending || (flags & LAYERUPDATE_NOREFRESH))
        return rc;
    const int32_t bx = std::min(oldX, x), by = std::min(oldY, y);
    const int32_t bw = std::max(oldW, width) + std::max(oldX, x) - bx;
    const int32_t bh = std::max(oldH, height) + std::max(oldY, y) - by;
    const int32_t refresh = gfx_RefreshOutputRect(vm, bx, by, bw, bh);
    return rc ? rc : refresh;
}
