// The wipe skeleton's shared parts: the zeroed state, the uncovering of one rectangle and the
// standard step ending.
#include "fx/renderers/fx_wipe.h"

#include <algorithm>
#include <cstdint>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "fx/fx.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_target.h"
#include "gfx/gfx_types.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_image.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

namespace {

// A blit onto the display that goes into its buffers would show every rectangle on its own; the
// step shows their bounding box once instead. Only the current output's buffers are deferred.
DisplayRecord *deferredDisplay(const TransitionContext *ctx)
{
    // Layer mode draws into the layer's own planes and a blit target receives its own pixels, so
    // neither has display rectangles to collect.
    if (ctx->layerMode || ctx->blitTarget)
        return nullptr;
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display || display->selection.targetType != SELTARGET_DISPLAY || (ctx->blitFlags & BLIT_EXPLICIT))
        return nullptr;
    // Two cases count as buffered: the draw buffer while the display's layers are off, and the
    // flag that always asks for the buffer.
    const bool buffered = ((ctx->blitFlags & BLIT_DRAWBUFFER) && !display->layersOn) ||
                          (ctx->blitFlags & BLIT_ALWAYSBUFFER);
    // If the caller already asked for no showing, nothing is collected either, and the step does
    // not show boxes the caller wanted kept back.
    return buffered && !(ctx->blitFlags & BLIT_NOSHOW) ? display : nullptr;
}

// Right and bottom are exclusive, so the difference is the size without adding one.
int64_t area(const WipeBox &b) { return (b.right - b.left) * (b.bottom - b.top); }

WipeBox joined(const WipeBox &a, const WipeBox &b)
{
    return WipeBox{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom)};
}

// Joins the rectangle to the box it grows least; a new box when every join would show more
// pixels left alone than the rectangle holds, while boxes are free.
void addBox(WipeStep *step, const WipeBox &rect)
{
    int32_t best = -1;
    int64_t bestGrowth = INT64_MAX;
    for (int32_t i = 0; i < step->boxCount; i++) {
        const int64_t growth = area(joined(step->boxes[i], rect)) - area(step->boxes[i]);
        if (growth < bestGrowth) {
            bestGrowth = growth;
            best = i;
        }
    }
    // Growth counts the rectangle and the gap, hence the factor of two. A box of columns 0 to 9
    // and 100 rows grows by 1000 for columns 10 to 19 and is joined; for columns 50 to 59 it grows
    // by 5000, more than 2 * 1000, and a new box is used. Once kWipeBoxes are taken the best join
    // is made at any cost, so the array cannot overflow.
    if (best < 0 || (bestGrowth > 2 * area(rect) && step->boxCount < kWipeBoxes)) {
        step->boxes[step->boxCount++] = rect;
        return;
    }
    step->boxes[best] = joined(step->boxes[best], rect);
}

}  // namespace

// On failure ctx->state is left alone and the error goes back through phase 0 of the renderer. The
// band renderers never release the state themselves.
int32_t fx_WipeAllocState(TransitionContext *ctx, size_t size)
{
    void *state = os_Alloc(uint32_t(size), 1);
    if (!state)
        return ERR_MEM;
    ctx->state = state;
    return 0;
}

// Has to come before the first fx_WipeUncover of a step, because it sets the display and empties
// the box list that the other two functions read.
void fx_WipeBeginStep(TransitionContext *ctx, WipeStep *step)
{
    fx_UnhideEffectLayer(ctx->layer);
    step->display = deferredDisplay(ctx);
    step->boxCount = 0;
}

void fx_WipeUncover(TransitionContext *ctx, WipeStep *step, int64_t left, int64_t top, int64_t width,
                    int64_t height)
{
    // Positions near the 32-bit limits (a huge stripe size) are cut here, in 64 bits, to the area.
    const int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
    const int64_t r = std::min<int64_t>(left + width, ctx->width), b = std::min<int64_t>(top + height, ctx->height);
    // Bands may lie partly or wholly outside the area; callers count on this for the partial band
    // at the far edge and for positions below 0.
    if (r <= l || b <= t)
        return;
    const int32_t x = int32_t(l), y = int32_t(t), w = int32_t(r - l), h = int32_t(b - t);
    if (ctx->layerMode) {
        LayerImage *img = fx_EffectLayerImage(ctx->layer);
        if (!img)
            return;
        // In layer mode the new picture is stepped into the layer's planes at the same x and y,
        // and a reverse transition erases there instead.
        uint32_t flags = ctx->reverse ? uint32_t(BLITSTEP_ERASE) : 0u;
        // For a styled or realtime layer fx_WipeEndStep draws the whole layer once, so the single
        // rectangles leave out their own layer step.
        if (ctx->restoring || ctx->layerStyled || ctx->realtimeLayers)
            flags |= BLITSTEP_NOLAYERSTEP;
        TargetBitmaps &planes = img->source;
        fx_BlitStepRect(ctx->newPixels, x, y, planes.pixels, planes.mask, planes.alpha, planes.pens, x, y, w, h,
                        ctx->width, ctx->height, ctx->width, ctx->height, ctx->newMask, ctx->newAlpha, ctx->newPens,
                        ctx->newPalette, ctx->transparentPen, ctx, flags);
        return;
    }
    // With a deferred display the blit only fills the buffer; the box added below makes sure that
    // fx_WipeEndStep shows it.
    const uint32_t flags = ctx->blitFlags | (step->display ? uint32_t(BLIT_NOSHOW) : 0u);
    gfx_Blit(ctx->vm, ctx->newPixels, x, y, ctx->blitTarget, nullptr, nullptr, 0, ctx->x + x, ctx->y + y, w, h,
             ctx->width, ctx->height, ctx->targetWidth, ctx->targetHeight, flags, ctx->newMask, ctx->newAlpha,
             ctx->newPens, ctx->newPalette, ctx->transparentPen, -1, -1, -1, nullptr, nullptr);
    // Boxes are in display coordinates, the area's origin added in 64 bits, while the blit source
    // counts from the new picture's corner.
    if (step->display) {
        const int64_t dx = int64_t(ctx->x) + x, dy = int64_t(ctx->y) + y;
        addBox(step, WipeBox{dx, dy, dx + w, dy + h});
    }
}

// Shows what the step has drawn and then counts it. The boxes come first, then at most one of the
// three refreshes below.
void fx_WipeEndStep(TransitionContext *ctx, WipeStep *step)
{
    if (DisplayRecord *display = step->display) {
        // What the blits would each have shown: the drawing buffer, or the composed one under a
        // scaled window, clipped to the output.
        const DisplayBuffer &shown = gfx_DisplayScaledOutput(display) ? display->backBuffer : display->backgroundCopy;
        RenderTarget *target = display->bgpic ? &display->bgpic->target : nullptr;
        for (int32_t i = 0; i < step->boxCount; i++) {
            const WipeBox &box = step->boxes[i];
            const int64_t l = std::max<int64_t>(box.left, 0), t = std::max<int64_t>(box.top, 0);
            // The area may reach past the output, so each box is cut to the target size and
            // dropped if nothing remains.
            const int64_t r = std::min<int64_t>(box.right, ctx->targetWidth);
            const int64_t b = std::min<int64_t>(box.bottom, ctx->targetHeight);
            if (r > l && b > t)
                disp_RefreshRect(shown.pixels, int32_t(l), int32_t(t), display, int32_t(l), int32_t(t),
                                 int32_t(r - l), int32_t(b - t), shown.pens, target ? target->palette : nullptr,
                                 REFRESH_SCALED);
        }
    }

    // This case goes first: a realtime layer in layer mode is drawn here and never reaches the
    // plain realtime refresh at the end. While restoring, the layer is still drawn, but with the
    // style-only flag.
    if (ctx->layerStyled || (ctx->realtimeLayers && ctx->layerMode)) {
        if (LayerImage *img = fx_EffectLayerImage(ctx->layer)) {
            const TargetBitmaps &planes = img->source;
            fx_DrawLayerStep(ctx, planes.pixels, 0, 0, img->screenX, img->screenY, img->screenWidth,
                             img->screenHeight, img->sourceWidth, img->sourceHeight, planes.mask, planes.alpha,
                             planes.pens, img->sourcePalette,
                             BLITSTEP_SHOWNOW | (ctx->restoring ? uint32_t(BLITSTEP_STYLEONLY) : 0u));
        }
    } else if (ctx->scaledDisplay && !ctx->restoring) {
        // With a scaled display the whole output is refreshed from the back buffer, not just the
        // boxes. The current display is asked for again, since step->display is null when nothing
        // was deferred.
        if (DisplayRecord *current = disp_GetCurrentDisplay()) {
            RenderTarget *target = current->bgpic ? &current->bgpic->target : nullptr;
            disp_RefreshRect(current->backBuffer.pixels, 0, 0, current, 0, 0, ctx->targetWidth, ctx->targetHeight,
                             current->backBuffer.pens, target ? target->palette : nullptr, REFRESH_SCALED);
        }
    } else if (ctx->realtimeLayers && !ctx->restoring) {
        // Only reached outside layer mode, so the refresh covers the transition's area, not a
        // layer.
        fx_RefreshEffectRect(ctx->vm, ctx->x, ctx->y, disp_GetCurrentDisplay(), ctx->x, ctx->y, ctx->width,
                             ctx->height);
    }
    // Runs on every path, even when no layer image or display was found. The renderers reset their
    // positions at index 0, so without this they would start over at each step.
    ctx->stepIndex++;
}
