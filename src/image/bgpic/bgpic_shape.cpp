// The window shape a transparent background picture gives a display that shows it scaled.
#include "display/disp.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/transform/gfx_scale.h"
#include "image/bgpic/bgpic.h"

// Scales a picture's mask and alpha channel from the source size to the display's size and hands
// the results to the display as its window shape. A pen picture with a transparent pen first has a
// temporary mask made from its pens. The old shape is released only after scaling has succeeded,
// so an error leaves it in place.
int32_t bgpic_ScaleShapeToDisplay(BGPicNode *b, DisplayRecord *d)
{
    if (!b || !d)
        return 0;
    const RenderTarget &t = b->target;
    EngineBitmap *mask = t.source.mask, *tempMask = nullptr;
    if (t.source.pens && b->transparentColor != -1) {
        EngineBitmap *pixels = nullptr;
        if (int32_t e = gfx_PensToPixelBitmap(t.source.pens, 0, 0, t.sourceWidth, t.sourceHeight,
                                              b->transparentColor, 1, t.palette, &pixels, &tempMask, nullptr))
            return e;
        // Only the mask is wanted from the pens.
        if (pixels)
            gfx_FreePixelBitmap(pixels);
        mask = tempMask;
    }
    EngineBitmap *alpha = t.source.alpha;
    // A picture with neither leaves the display's present shape as it is and counts as success.
    if (!mask && !alpha)
        return 0;
    // A scaled size of zero or less gives way to the input size: scaledWidth 0 with an input width
    // of 640 gives 640.
    const int32_t width = d->scaledWidth > 0 ? d->scaledWidth : d->input.width;
    const int32_t height = d->scaledHeight > 0 ? d->scaledHeight : d->input.height;
    EngineBitmap *shapeMask = nullptr, *shapeAlpha = nullptr;
    const int32_t e = gfx_ScaleBitmapSet(nullptr, mask, alpha, nullptr, 0, 0, nullptr, nullptr, t.sourceWidth,
                                         t.sourceHeight, width, height, d->smoothScale, d, nullptr,
                                         mask ? &shapeMask : nullptr, alpha ? &shapeAlpha : nullptr, nullptr);
    if (tempMask)
        gfx_FreeMask(tempMask);
    if (e)
        return e;
    // A shape the window had before would be lost otherwise.
    if (d->shapeMask)
        gfx_FreeMask(d->shapeMask);
    if (d->shapeAlpha)
        gfx_FreeAlpha(d->shapeAlpha);
    d->shapeMask = shapeMask;
    d->shapeAlpha = shapeAlpha;
    return 0;
}
