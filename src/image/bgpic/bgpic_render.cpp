// A background picture drawn together with its layers and sprites, for snapshots and for the
// parts of a picture that are drawn with their layers.
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "image/bgpic/bgpic.h"

int32_t bgpic_RenderBGPicImage(VMState *vm, BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                               EngineBitmap **pixels, EngineBitmap **pens, uint32_t *isPrivate)
{
    *pixels = *pens = nullptr;
    *isPrivate = 0;
    RenderTarget &t = bgpic->target;
    DisplayRecord *d = disp_GetCurrentDisplay();
    const bool layerScale = d && d->input.layerScale;
    if (d && d->bgpic == bgpic && !layerScale && (d->backBuffer.pixels || d->backBuffer.pens)) {
        // What the display composes is this very picture: no copy needed.
        if (int32_t e = gfx_RedrawDisplayRect(vm, d, &t, nullptr, x, y, width, height, 0))
            return e;
        *pixels = d->backBuffer.pixels;
        *pens = d->backBuffer.pens;
        return 0;
    }
    // The kind of bitmap the display composes into; without a display, the picture's own.
    const uint32_t penTarget = d ? d->backBuffer.pens != nullptr && !d->backBuffer.pixels
                                 : t.scaled.pens != nullptr && !t.scaled.pixels;
    EngineBitmap *newPixels = nullptr, *newPens = nullptr;
    if (int32_t e = gfx_AllocPixelsOrPens(t.scaledWidth, t.scaledHeight, penTarget, &newPixels, &newPens))
        return e;
    int32_t e = 0;
    if (d) {
        RedrawOutput out{};
        out.pixels = newPixels;
        out.pens = newPens;
        out.palette = t.palette;
        out.depth = t.depth;
        e = gfx_RedrawDisplayRect(vm, d, &t, &out, x, y, width, height, layerScale ? uint32_t(REDRAW_SCALED) : 0u);
    } else {
        // Nothing composes layers or sprites without a display: the picture alone.
        gfx_ClipRectToBounds(0, 0, t.scaledWidth, t.scaledHeight, &x, &y, &width, &height);
        if (width > 0 && height > 0)
            e = gfx_CopyBitmapRect(t.scaled.pixels, t.scaled.pixels ? nullptr : t.scaled.pens, x, y, newPixels,
                                   newPens, x, y, width, height);
    }
    if (e) {
        gfx_FreeBitmapSet(&newPixels, nullptr, nullptr, &newPens, nullptr);
        return e;
    }
    *pixels = newPixels;
    *pens = newPens;
    *isPrivate = 1;
    return 0;
}
