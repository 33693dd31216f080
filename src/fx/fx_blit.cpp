// The step drawing the renderers share: the partial blit of a step into a layer's image, the
// layer step that keeps the layer's style up to date and shows it, the refresh of an effect
// rectangle drawn straight onto the output, and the alpha plane made from a picture's transparency.
#include <cstdint>

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "fx/fx.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_types.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer_model.h"
#include "layers/sprite.h"
#include "vm/vm_ops.h"

namespace {

bool hasFilters(const mvLayer *layer)
{
    for (const FilterSlot &f : layer->filters)
        if (f.enabled)
            return true;
    return false;
}

// Sets the fades for the step. A fade is stored as 1 + the opacity, 0 meaning none.
void setFades(const TransitionContext *ctx, mvLayer *layer)
{
    // The pixel effects fade the border and shadow with the picture; the others fade the border
    // by the share of steps drawn.
    if (fx_InSet(FXSET_PIXELEFFECT, ctx->effect)) {
        layer->shadowOpacity = uint32_t(ctx->fadeLevel) + 1;
        layer->borderOpacity = uint32_t(ctx->fadeLevel) + 1;
        return;
    }
    const uint32_t shown = uint32_t(vm_TruncInt32(double(ctx->stepIndex) / double(ctx->stepCount) * 255.0));
    layer->borderOpacity = (ctx->reverse ? 255 - shown : shown) + 1;
}

// Pens that the window cannot take as they are: a transparent pen to leave out, or a palette the
// display's pens do not share.
bool needsPaletteWork(const TransitionContext *ctx, const mvLayer *layer, const DisplayRecord *display,
                      const RenderTarget *shown, EngineBitmap *srcPixels, EngineBitmap *srcPens,
                      const uint32_t *srcPalette)
{
    if (!display->backBuffer.pens)
        return !srcPixels && srcPens && ctx->transparentPen != -1;
    const int32_t mode = layer->forceRemap ? int32_t(PALETTEMODE_REMAP) : layer->paletteMode;
    return !(!srcPixels && srcPalette && ctx->transparentPen == -1 &&
             gfx_PalettesMatch(mode, srcPalette, shown->palette, ctx->transparentPen));
}

}  // namespace

void fx_BlitStepRect(EngineBitmap *srcPixels, int32_t srcX, int32_t srcY, EngineBitmap *dstPixels,
                     EngineBitmap *dstMask, EngineBitmap *dstAlpha, EngineBitmap *dstPens, int32_t dstX, int32_t dstY,
                     int32_t width, int32_t height, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                     int32_t dstHeight, EngineBitmap *srcMask, EngineBitmap *srcAlpha, EngineBitmap *srcPens,
                     uint32_t *srcPalette, int32_t transparentPen, TransitionContext *ctx, uint32_t flags)
{
    // A rectangle that starts before the source is a renderer's position that is not on the
    // picture yet: none of it is drawn, not even the part that would clip into range.
    if (srcX < 0 || srcY < 0)
        return;
    int32_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, srcWidth, srcHeight, dstWidth, dstHeight, 0);
    if (w <= 0 || h <= 0)
        return;
    const bool effectPlanes = ctx && !(flags & BLITSTEP_NOEFFECTPLANES);

    if (flags & BLITSTEP_ERASE) {
        const bool fill = flags & BLITSTEP_FILL;
        if (dstAlpha) {
            gfx_FillPlaneRect(dstAlpha, dx, dy, w, h, fill ? 255 : 0);
            if (effectPlanes && ctx->effectAlpha)
                gfx_FillPlaneRect(ctx->effectAlpha, dx, dy, w, h, fill ? 255 : 0);
        } else {
            if (dstMask)
                gfx_FillMaskRect(dstMask, dx, dy, w, h, fill ? MASKVISIBLE : MASKINVISIBLE);
            if (effectPlanes && ctx->effectMask)
                gfx_FillMaskRect(ctx->effectMask, dx, dy, w, h, fill ? MASKVISIBLE : MASKINVISIBLE);
        }
        if (!ctx)
            return;
    } else {
        const bool add = flags & BLITSTEP_ADD;
        if (srcMask) {
            if (dstMask)
                gfx_BlitMask(srcMask, sx, sy, dstMask, dx, dy, w, h, add ? MASKVISIBLE : MASKVANILLACOPY, nullptr, 0);
            if (effectPlanes && ctx->effectMask)
                gfx_FillMaskRect(ctx->effectMask, dx, dy, w, h, MASKVISIBLE);
        } else if (srcAlpha) {
            if (dstAlpha)
                gfx_BlitPlaneClipped(srcAlpha, sx, sy, dstAlpha, dx, dy, w, h, srcWidth, srcHeight, dstWidth,
                                     dstHeight, add ? PLANECOMBINE_NONZERO : PLANECOMBINE_COPY, 0);
            if (effectPlanes && ctx->effectAlpha)
                gfx_FillPlaneRect(ctx->effectAlpha, dx, dy, w, h, 255);
        } else if (dstMask) {
            // An opaque picture makes its rectangle visible; a pen picture all but its transparent pen.
            if (srcPens)
                gfx_BlitPensToMask(srcPens, sx, sy, dstMask, dx, dy, w, h, MASKVISIBLE, transparentPen);
            else
                gfx_FillMaskRect(dstMask, dx, dy, w, h, MASKVISIBLE);
        }

        const bool pens = !srcPixels;
        if (!(flags & BLITSTEP_THROUGH) || (!srcMask && !srcAlpha)) {
            if (pens ? srcPens && dstPens : dstPixels != nullptr)
                gfx_CopyBitmapRect(srcPixels, srcPens, sx, sy, dstPixels, dstPens, dx, dy, w, h);
        } else if (srcMask && dstPens) {
            if (srcPens)
                gfx_BlitPenPlane(srcPens, sx, sy, dstPens, dx, dy, w, h, srcPalette, srcPalette, 8, -1, 0,
                                 PALETTEMODE_PEN, -1, 0, srcMask, nullptr);
        } else if (srcMask) {
            if (srcPixels && dstPixels)
                gfx_CopyPixelsMasked(srcPixels, sx, sy, dstPixels, dx, dy, w, h, srcMask);
        } else if (srcPixels && dstPixels) {
            gfx_CopyPixelsAlpha(srcPixels, sx, sy, dstPixels, dx, dy, w, h, srcAlpha);
        }
        if (!ctx)
            return;
    }

    // The layer step is told the rectangle the renderer asked for: it shows the layer's own area.
    if (!(flags & BLITSTEP_NOLAYERSTEP) && ctx->layer)
        fx_DrawLayerStep(ctx, srcPixels, srcX, srcY, dstX + ctx->x, dstY + ctx->y, width, height, srcWidth, srcHeight,
                         srcMask, srcAlpha, srcPens, srcPalette, flags);
}

void fx_DrawLayerStep(TransitionContext *ctx, EngineBitmap *srcPixels, int32_t srcX, int32_t srcY, int32_t dispX,
                      int32_t dispY, int32_t width, int32_t height, int32_t srcWidth, int32_t srcHeight,
                      EngineBitmap *srcMask, EngineBitmap *srcAlpha, EngineBitmap *srcPens, uint32_t *srcPalette,
                      uint32_t flags)
{
    if (!ctx || !ctx->layer)
        return;
    mvLayer *layer = ctx->layer;
    VMState *vm = ctx->vm;
    const bool styled = layer->shadow.enabled || layer->border.enabled || hasFilters(layer);
    if (styled) {
        // Border, shadow and filters change with every step: the whole bounds are shown again.
        if (!(flags & BLITSTEP_STYLEONLY)) {
            layer_GetLayerBounds(vm, layer, nullptr, 0, &dispX, &dispY, &width, &height);
            srcX = srcY = 0;
            srcWidth = width;
            srcHeight = height;
        }
        layer_RebuildStyleImages(layer, ctx->borderFx || ctx->visibleCrop ? LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER |
                                                                               LAYERSTYLE_FILTERED
                                                                         : LAYERSTYLE_SHADOW | LAYERSTYLE_FILTERED);
        if (!ctx->noBorderFade)
            setFades(ctx, layer);
    }
    if (flags & BLITSTEP_STYLEONLY)
        return;

    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display || !display->bgpic)
        return;
    RenderTarget *shown = &display->bgpic->target;
    const LayerImage *rec = layer->data[LAYERDATA_SCREEN];
    ClipRegion *region = rec ? rec->clipRegion : nullptr;
    gfx_ClipBlitRect(region, &srcX, &srcY, &dispX, &dispY, &width, &height, srcWidth, srcHeight, shown->shownWidth,
                     shown->shownHeight, 1);
    if (width <= 0 || height <= 0)
        return;

    DisplayBuffer &back = display->backBuffer;
    const bool direct = !(flags & BLITSTEP_ERASE) && !region && !srcMask && !srcAlpha &&
                        !needsPaletteWork(ctx, layer, display, shown, srcPixels, srcPens, srcPalette) &&
                        layer->transparency == 0 && !styled && layer_IsUncovered(shown, layer);
    if (direct) {
        if (!ctx->scaledDisplay) {
            // Nothing else shows in the area: the window takes the source as it is and the back
            // buffer is left alone.
            disp_RefreshRect(srcPixels, srcX, srcY, display, dispX, dispY, width, height, srcPixels ? nullptr : srcPens,
                             srcPixels ? nullptr : gfx_PaletteOrCurrentBGPic(srcPalette != nullptr, srcPalette), 0);
            return;
        }
        if (!srcPixels && srcPens && back.pixels)
            gfx_BlitPensToPixels(srcPens, srcX, srcY, back.pixels, dispX, dispY, width, height, srcPalette, -1, nullptr,
                                 nullptr, nullptr, 0);
        else
            gfx_CopyBitmapRect(srcPixels, srcPens, srcX, srcY, back.pixels, back.pens, dispX, dispY, width, height);
        if (flags & BLITSTEP_SHOWNOW)
            disp_RefreshRect(back.pixels, dispX, dispY, display, dispX, dispY, width, height, back.pens, shown->palette,
                             REFRESH_SCALED);
        return;
    }

    gfx_RedrawDisplayRect(vm, display, shown, nullptr, dispX, dispY, width, height, 0);
    // A scaled window shows the whole picture scaled: the renderer refreshes it after the step.
    if (ctx->scaledDisplay && !(flags & BLITSTEP_SHOWNOW))
        return;
    gfx_Blit(vm, back.pixels, dispX, dispY, nullptr, nullptr, shown->palette, shown->depth, dispX, dispY, width, height,
             shown->shownWidth, shown->shownHeight, shown->shownWidth, shown->shownHeight,
             BLIT_NOREGION | BLIT_NOSPRITES, nullptr, nullptr, back.pens, shown->palette, -1, -1, -1, -1, nullptr,
             nullptr);
}

void fx_RefreshEffectRect(VMState *vm, int32_t srcX, int32_t srcY, DisplayRecord *display, int32_t dstX,
                          int32_t dstY, int32_t width, int32_t height)
{
    if (!display || !display->bgpic)
        return;
    RenderTarget *picture = &display->bgpic->target;
    gfx_ClipBlitRect(picture->clipRegion, &srcX, &srcY, &dstX, &dstY, &width, &height, picture->shownWidth,
                     picture->shownHeight, picture->shownWidth, picture->shownHeight, 1);
    if (width <= 0 || height <= 0)
        return;
    const DisplayBuffer *source = &display->backgroundCopy;
    if (sprite_HitsRect(display->bgpic, dstX, dstY, width, height)) {
        gfx_RedrawDisplayRect(vm, display, picture, nullptr, dstX, dstY, width, height, 0);
        source = &display->backBuffer;
    }
    // The effect's steps are shown as they are drawn, also inside BeginRefresh.
    disp_RefreshRect(source->pixels, srcX, srcY, display, dstX, dstY, width, height, source->pens, picture->palette,
                     REFRESH_FORCE);
}

void fx_AlphaFromTransparency(EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *sourceAlpha, int32_t width,
                              int32_t height)
{
    if (!alpha)
        return;
    if (mask)
        gfx_MaskToPlane(mask, 0, 0, alpha, 0, 0, width, height, 255);
    else if (sourceAlpha)
        gfx_BlitPlane(sourceAlpha, 0, 0, alpha, 0, 0, width, height, PLANECOMBINE_COPY, 0);
    else
        gfx_FillPlaneRect(alpha, 0, 0, width, height, 255);
}
