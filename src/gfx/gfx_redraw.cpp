// Display-rectangle redraw and the refresh entry points.
#include "gfx/gfx_redraw.h"

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_target.h"
#include "layers/layer.h"
#include "layers/sprite.h"

namespace {

// A display without a picture gives null, since the cast keeps a null pointer null.
// gfx_RefreshDisplayRect() relies on that to return early.
RenderTarget *ownTarget(DisplayRecord *display)
{
    return reinterpret_cast<RenderTarget *>(display->bgpic);
}

}  // namespace

int32_t gfx_RedrawDisplayRect(VMState *vm, DisplayRecord *display, RenderTarget *target, const RedrawOutput *output,
                              int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags)
{
    if (!display || !target || width <= 0 || height <= 0)
        return 0;
    if ((x < 0 || y < 0) && !(output && output->extraPlane))
        return 0;

    // The record is a local copy, so the origin and bounds can be filled in below without writing
    // to the caller's.
    RedrawOutput out{};
    if (output) {
        out = *output;
    } else {
        out.pixels = display->backBuffer.pixels;
        out.pens = display->backBuffer.pens;
        out.palette = target->palette;
        out.depth = target->depth;
    }
    const bool scaled = flags & REDRAW_SCALED;
    const int32_t sourceWidth = scaled ? target->scaledWidth : target->shownWidth;
    const int32_t sourceHeight = scaled ? target->scaledHeight : target->shownHeight;
    // Without an output origin the destination is laid out like the picture: pixel x, y of the
    // source lands on x, y of the output, and the picture's size is the limit.
    if (!(flags & REDRAW_OUTPUTORIGIN)) {
        out.x = x;
        out.y = y;
        out.boundsWidth = sourceWidth;
        out.boundsHeight = sourceHeight;
        // The sum is taken in 64 bits because x + width can pass the 32-bit range. With x 80,
        // width 50 and bounds of 100, the width becomes 20.
        if (int64_t(x) + width > out.boundsWidth)
            width = int32_t(int64_t(out.boundsWidth) - x);
        if (int64_t(y) + height > out.boundsHeight)
            height = int32_t(int64_t(out.boundsHeight) - y);
        if (width <= 0 || height <= 0)
            return 0;
    }

    // The background goes first because the layers and then the sprites are drawn over it into the
    // same output bitmaps.
    if (!(flags & (REDRAW_LAYERSONLY | REDRAW_SPRITESONLY | REDRAW_NOBACKGROUND))) {
        EngineBitmap *pixels, *pens;
        // The scaled image wins over the other two sources. The shown bitmaps serve only a target
        // that is not the display's own picture, and only without REDRAW_DRAWBUFFER.
        if (scaled) {
            pixels = target->scaled.pixels;
            pens = target->scaled.pens;
        } else if (target != ownTarget(display) && !(flags & REDRAW_DRAWBUFFER)) {
            pixels = target->shown.pixels;
            pens = target->shown.pens;
        } else {
            pixels = display->backgroundCopy.pixels;
            pens = display->backgroundCopy.pens;
        }
        if (int32_t rc = gfx_Blit(vm, pixels, x, y, out.pixels, out.pens, out.palette, out.depth, out.x, out.y, width,
                                  height, sourceWidth, sourceHeight, out.boundsWidth, out.boundsHeight,
                                  BLIT_NOREGION | BLIT_NOSPRITES | BLIT_EXPLICIT, nullptr, nullptr, pens,
                                  target->palette, -1, -1, -1, -1, nullptr, nullptr))
            return rc;
        if (flags & REDRAW_BACKGROUNDONLY)
            return 0;
    }
    // REDRAW_LAYERSONLY is tested first, so it brings the layer pass back even when
    // REDRAW_SPRITESONLY or REDRAW_NOBACKGROUND is set too.
    if ((flags & REDRAW_LAYERSONLY) || !(flags & (REDRAW_SPRITESONLY | REDRAW_NOBACKGROUND))) {
        const LayerComposeTarget planes{out.pixels, out.extraPlane, out.pens, out.palette, out.depth, -1};
        layer_ComposeLayers(vm, display, target, x, y, width, height, &planes, out.x, out.y, out.boundsWidth,
                            out.boundsHeight, flags);
        if (flags & (REDRAW_NOSPRITES | REDRAW_LAYERSONLY))
            return 0;
    }
    sprite_DrawOnScreen(vm, target, x, y, width, height, out.pixels, out.x, out.y, out.boundsWidth,
                         out.boundsHeight, out.pens, out.palette, out.depth, flags);
    return 0;
}

int32_t gfx_RefreshDisplayRect(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    RenderTarget *target = display ? ownTarget(display) : nullptr;
    if (!target)
        return 0;
    const int32_t w = target->shownWidth, h = target->shownHeight;
    // Rejects a rectangle wholly outside the picture before any clipping. The 64-bit sums keep a
    // large x or y from wrapping round to a negative value.
    if (x >= w || y >= h || int64_t(x) + width <= 0 || int64_t(y) + height <= 0)
        return 0;
    gfx_ClipRectToBounds(0, 0, w, h, &x, &y, &width, &height);
    if (width <= 0 || height <= 0)
        return 0;
    // The composed buffers must be up to date before the blit below copies them out; an error here
    // leaves the output as it was.
    if (int32_t rc = gfx_RedrawDisplayRect(vm, display, target, nullptr, x, y, width, height, flags))
        return rc;
    SelectionState &sel = display->selection;
    // A selected object is clipped to its own size, not to the picture's.
    int32_t destWidth = w, destHeight = h;
    const RenderTarget *output = disp_GetCurrentOutput();
    // The blit's destination limits come from the selected object, which may be smaller or larger
    // than the picture.
    if ((sel.pixels || sel.pens) && output) {
        destWidth = output->sourceWidth;
        destHeight = output->sourceHeight;
    }
    // Source and destination share x, y, so the rectangle keeps its place. The selection's palette
    // is used where it has one, else the picture's.
    return gfx_Blit(vm, display->backBuffer.pixels, x, y, sel.pixels, sel.pens,
                    sel.palette ? sel.palette : target->palette, sel.pens ? sel.depth : target->depth, x, y, width,
                    height, w, h, destWidth, destHeight, BLIT_NOREGION | BLIT_NOSPRITES, nullptr, nullptr,
                    display->backBuffer.pens, target->palette, -1, -1, -1, -1, nullptr, nullptr);
}

int32_t gfx_RefreshOutputRect(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return 0;
    switch (display->selection.targetType) {
    case SELTARGET_DISPLAY:
        return gfx_RefreshDisplayRect(vm, x, y, width, height, 0);
    case SELTARGET_BGPIC:
        // Nothing is drawn now; the rectangle only joins the display's dirty list.
        disp_AddRectToList(&display->dirty, x, y, width, height, 1);
        return 0;
    default:
        return 0;
    }
}
