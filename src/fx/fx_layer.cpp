// Effects inside a layer: the layer lends its image to the effect, which draws its steps into
// fresh planes while the layer's own wait in the context, and gets it back at the end.
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/os/os.h"
#include "display/disp.h"
#include "fx/fx.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_types.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_image.h"
#include "layers/layer_model.h"
#include "layers/layer_remove.h"
#include "vm/err/err_codes.h"

namespace {

// Lends a layer's image to a running effect and takes it back. fx_PrepareEffectLayer allocates
// planes of the effect's size and puts them into the image through fx_GiveEffectPlanes, while the
// context's held fields keep the layer's own. heldImage is set for as long as the swap lasts and
// tells the functions which planes are in place. fx_RestoreEffectLayer swaps back first, then
// undoes the crop and removes or redraws the layer. The remaining functions fetch the picture an
// effect draws from, grab the display behind it and release what the context owns.
bool showsPart(int32_t type)
{
    return type == OBJ_BRUSHPART || type == OBJ_BGPICPART || type == OBJ_VIDEO;
}

// For these kinds the fresh planes are filled with the picture before the first step, since the
// layer is still showing then; for the others they start out empty.
bool hidingKind(int32_t kind)
{
    return kind == FXKIND_HIDELAYER || kind == FXKIND_REMOVELAYER;
}

// The effect's planes and palette in the held image.
void freeEffectPlanes(LayerImage *img)
{
    gfx_FreeBitmapSet(&img->source.pixels, &img->source.mask, &img->source.alpha, &img->source.pens,
                      &img->sourcePalette);
}

// Undoes the marks fx_GiveEffectPlanes set. Only rescale has a saved value to return to; the other
// three become 0 whatever they were before.
void clearHeldMarks(TransitionContext *ctx, mvLayer *layer)
{
    layer->redrawSuppressed = 0;
    layer->transition = 0;
    layer->effectBorder = 0;
    layer->rescale = ctx->heldRescale;
}

}  // namespace

// Swaps pointers only, nothing is copied: the given planes now belong to the image and the layer's
// own to the context. It must not run again before fx_TakeEffectPlanes, or the held pointers would
// be overwritten and the layer's planes lost. Without an image nothing changes and the planes stay
// with the caller.
void fx_GiveEffectPlanes(TransitionContext *ctx, const FxEffectPlanes *planes)
{
    mvLayer *layer = ctx->layer;
    LayerImage *img = fx_EffectLayerImage(layer);
    if (!img)
        return;
    // The effect's planes hold just the part that shows, so an offset into the full source would
    // point to the wrong place in them.
    if (showsPart(layer->type)) {
        ctx->savedPartX = img->partX;
        ctx->savedPartY = img->partY;
        img->partX = img->partY = 0;
    }
    ctx->heldImage = img;
    ctx->heldPixels = img->source.pixels;
    ctx->heldMask = img->source.mask;
    ctx->heldAlpha = img->source.alpha;
    ctx->heldPens = img->source.pens;
    ctx->heldPalette = img->sourcePalette;
    img->source = TargetBitmaps{planes->pixels, planes->mask, planes->alpha, planes->pens};
    img->sourcePalette = planes->palette;
    layer->redrawSuppressed = 1;
    layer->transition = 1;
    layer->effectBorder = layer->border.enabled ? 1u : 0u;
    // Saved before the next statement overwrites it; a text layer keeps its own value during the
    // effect.
    ctx->heldRescale = layer->rescale;
    if (layer->type != OBJ_TEXTOUT)
        layer->rescale = 1;
}

// The reverse of fx_GiveEffectPlanes; the caller receives the effect's planes and has to free
// them. The result is emptied first, so a call with nothing held, such as a second one, returns an
// empty set.
void fx_TakeEffectPlanes(TransitionContext *ctx, FxEffectPlanes *planes)
{
    *planes = FxEffectPlanes{};
    LayerImage *img = ctx->heldImage;
    if (!img)
        return;
    *planes = FxEffectPlanes{img->source.pixels, img->source.mask, img->source.alpha, img->source.pens,
                             img->sourcePalette};
    img->source = TargetBitmaps{ctx->heldPixels, ctx->heldMask, ctx->heldAlpha, ctx->heldPens};
    img->sourcePalette = ctx->heldPalette;
    ctx->heldPixels = ctx->heldMask = ctx->heldAlpha = ctx->heldPens = nullptr;
    ctx->heldPalette = nullptr;
    ctx->heldImage = nullptr;
    // The planes go back even if the context has no layer any more; only the part offset and the
    // marks depend on it.
    if (mvLayer *layer = ctx->layer) {
        if (showsPart(layer->type)) {
            img->partX = ctx->savedPartX;
            img->partY = ctx->savedPartY;
        }
        clearHeldMarks(ctx, layer);
    }
}

void fx_FreeEffectPlanes(FxEffectPlanes *planes)
{
    gfx_FreeBitmapSet(&planes->pixels, &planes->mask, &planes->alpha, &planes->pens, &planes->palette);
}

// The screen record wins over the current one, and the result is null if the layer has neither.
// Swap, preparation and crop undo all find the image here, so they work on the same record.
LayerImage *fx_EffectLayerImage(const mvLayer *layer)
{
    if (!layer)
        return nullptr;
    LayerImage *img = layer->data[LAYERDATA_SCREEN];
    return img ? img : layer->data[LAYERDATA_CURRENT];
}

// Returns 0 or an error code. An error after the swap leaves the effect's planes, complete or not,
// in the image and the layer's own in the context; fx_DropLayerImages reverses that.
// layerPrepared, which fx_RestoreEffectLayer tests, is not set here.
int32_t fx_PrepareEffectLayer(TransitionContext *ctx, uint32_t saveTransparency)
{
    mvLayer *layer = ctx->layer;
    LayerImage *img = fx_EffectLayerImage(layer);
    if (!img)
        return ERR_WRONGUSAGE;
    // Giving planes again would store the effect's own in the held fields, so this case only frees
    // them for new ones. It also skips the crop, which must be applied once.
    if (ctx->heldImage == img) {
        // A second preparation (the layer changed size): the planes there are the effect's own.
        freeEffectPlanes(img);
    } else {
        // Shrinks the layer to its visible part. With a crop of 10, 5 and an effect of 150 x 80, a
        // 200 x 100 image at 30, 40 moves to 40, 45 and becomes 150 x 80, and 200 x 100 is saved
        // for fx_UndoVisibleCrop.
        if (!showsPart(layer->type) && ctx->visibleCrop) {
            ctx->x += ctx->cropX;
            ctx->y += ctx->cropY;
            img->screenX += ctx->cropX;
            img->screenY += ctx->cropY;
            ctx->savedLayerWidth = img->sourceWidth;
            ctx->savedLayerHeight = img->sourceHeight;
            img->sourceWidth = img->screenWidth = ctx->width;
            img->sourceHeight = img->screenHeight = ctx->height;
            layer_RebuildStyleImages(layer, LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER | LAYERSTYLE_FILTERED);
        }
        const FxEffectPlanes none{};
        fx_GiveEffectPlanes(ctx, &none);
    }

    const int32_t w = ctx->width, h = ctx->height;
    // A reference into the image, so each plane belongs to it as soon as it is allocated and is
    // found by fx_TakeEffectPlanes even if a later allocation fails.
    TargetBitmaps &planes = img->source;
    if (ctx->newPens) {
        planes.pens = gfx_AllocPenPlane(w, h, 0);
        if (!planes.pens)
            return ERR_ALLOCCHUNKY;
        // Areas no step has drawn yet hold the transparent pen: 7 fills with 7, while -1, meaning
        // none, fills with 0.
        gfx_FillPlaneRect(planes.pens, 0, 0, w, h, uint8_t(ctx->transparentPen < 0 ? 0 : ctx->transparentPen));
        // 256 entries of 4 bytes. The image needs a copy of its own because its palette is freed
        // with the effect's planes, while newPalette is released separately by the context.
        img->sourcePalette = static_cast<uint32_t *>(os_Alloc(1024, 0));
        if (!img->sourcePalette)
            return ERR_MEM;
        if (ctx->newPalette)
            std::memcpy(img->sourcePalette, ctx->newPalette, 1024);
        else
            std::memset(img->sourcePalette, 0, 1024);
        if (saveTransparency) {
            ctx->savedTransparency = layer->transparency;
            ctx->transparencySaved = 1;
        }
    } else {
        planes.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        if (!planes.pixels)
            return ERR_BITMAP;
    }

    // A pen picture has no colour pixels to fade, so it takes the ordinary path even for these
    // effects.
    const bool pixelEffect = fx_InSet(FXSET_PIXELEFFECT, ctx->effect) && !ctx->newPens;
    if (ctx->newAlpha || pixelEffect) {
        planes.alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        if (!planes.alpha)
            return ERR_ALLOCALPHA;
        // This plane belongs to the context and is freed with it, not with the planes in the
        // image.
        if (ctx->async && !ctx->effectAlpha) {
            ctx->effectAlpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
            if (!ctx->effectAlpha)
                return ERR_ALLOCALPHA;
        }
        // fx_BlitStepRect copies a mask only into a mask plane, so with an alpha plane as target
        // the transparency is converted here instead.
        if (pixelEffect && hidingKind(ctx->kind)) {
            gfx_CopyBitmapRect(ctx->newPixels, nullptr, 0, 0, planes.pixels, nullptr, 0, 0, w, h);
            fx_AlphaFromTransparency(planes.alpha, ctx->newMask, ctx->newAlpha, w, h);
        }
    } else if (!fx_InSet(FXSET_MOVESPICTURE, ctx->effect)) {
        planes.mask = gfx_AllocMask(planes.pixels, w, h, 1, nullptr, 0);
        if (!planes.mask)
            return ERR_ALLOCMASK;
        // fx_BlitStepRect marks this plane when it draws a source with a mask, so it is made only
        // for such a source.
        if (ctx->newMask && ctx->async && !ctx->effectMask) {
            ctx->effectMask = gfx_AllocMask(planes.pixels, w, h, 1, nullptr, 0);
            if (!ctx->effectMask)
                return ERR_ALLOCMASK;
        }
    }

    // Draws the whole picture at once. BLITSTEP_NOLAYERSTEP keeps this preparation from being
    // shown as a step.
    if (!pixelEffect && hidingKind(ctx->kind))
        fx_BlitStepRect(ctx->newPixels, 0, 0, planes.pixels, planes.mask, planes.alpha, planes.pens, 0, 0, w, h, w, h,
                        w, h, ctx->newMask, ctx->newAlpha, ctx->newPens, ctx->newPalette, ctx->transparentPen, ctx,
                        BLITSTEP_NOLAYERSTEP);
    return 0;
}

// Must run once for each crop: an image moved from 100 to 110 by a crop of 10 returns to 100, but
// a second call would put it at 90. Callers guard this with cropRestored. The context's own x and
// y are not moved back.
void fx_UndoVisibleCrop(TransitionContext *ctx, uint32_t swapBack)
{
    LayerImage *img = fx_EffectLayerImage(ctx->layer);
    if (!img)
        return;
    // Must happen before fx_ReleaseContextBitmaps, which would otherwise free or forget planes
    // that belong to the layer.
    if (swapBack && ctx->borrowedSource) {
        std::swap(img->source.pixels, ctx->newPixels);
        std::swap(img->source.mask, ctx->newMask);
        std::swap(img->source.alpha, ctx->newAlpha);
    }
    img->screenX -= ctx->cropX;
    img->screenY -= ctx->cropY;
    img->sourceWidth = img->screenWidth = ctx->savedLayerWidth;
    img->sourceHeight = img->screenHeight = ctx->savedLayerHeight;
    layer_RebuildStyleImages(ctx->layer, ctx->borderFx || ctx->visibleCrop
                                             ? LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER | LAYERSTYLE_FILTERED
                                             : LAYERSTYLE_SHADOW | LAYERSTYLE_FILTERED);
}

// The owns flags mark planes made here, which the caller has to free; the others are the pointers
// layer_GetLayerImage returned.
int32_t fx_GetLayerSourceImage(TransitionContext *ctx, mvLayer *layer, FxLayerPicture *out)
{
    *out = FxLayerPicture{};
    ImageHandle *image = nullptr;
    // The effect draws into the layer's own image, under its transformation and filters: it
    // takes the untransformed picture.
    if (int32_t err = layer_GetLayerImage(ctx->vm, layer, nullptr, 0, 0, &out->pixels, &out->mask, &out->alpha,
                                          &out->pens, &out->palette, &out->depth, &out->transparentPen, &out->width,
                                          &out->height, &image))
        return err;
    EngineBitmap *madePixels = nullptr;
    if (out->alpha && !out->pixels && !out->pens) {
        // A bare alpha channel is drawn in the colour that came as its transparent pen.
        madePixels = gfx_AllocPixelBitmap(out->width, out->height, 0, nullptr);
        if (!madePixels)
            return ERR_BITMAP;
        // The field holds a colour in this case, so it is set to -1 after use, or it would be
        // taken for a transparent pen later.
        gfx_FillBitmapRect(madePixels, 0, 0, out->width, out->height, uint32_t(out->transparentPen));
        out->pixels = madePixels;
        out->transparentPen = -1;
        out->ownsPixels = 1;
    }
    // From a 400 x 300 picture with a part of 100 x 100 at 40, 0, the effect gets 100 x 100
    // copies. A part that covers the whole picture needs none.
    const LayerImage *rec = layer->data[LAYERDATA_CURRENT];
    if (rec && showsPart(layer->type) &&
        (rec->partX || rec->partY || rec->sourceWidth != out->width || rec->sourceHeight != out->height)) {
        // Keeps depth and transparent pen; the plane pointers are cleared so that only planes
        // really copied count as owned below.
        FxLayerPicture part = *out;
        part.pixels = part.mask = part.alpha = part.pens = nullptr;
        part.palette = out->palette;
        uint32_t *partPalette = nullptr;
        int32_t err = gfx_CopyBitmapSet(out->pixels, out->mask, out->alpha, out->pens, out->palette, rec->partX,
                                        rec->partY, rec->sourceWidth, rec->sourceHeight, 0, 0, nullptr, nullptr,
                                        out->pixels ? &part.pixels : nullptr, out->mask ? &part.mask : nullptr,
                                        out->alpha ? &part.alpha : nullptr, out->pens ? &part.pens : nullptr,
                                        &partPalette);
        // The made pixels were only the source of the copy, so they go whether it succeeded or
        // not. The copied palette goes too, as the result keeps the original one.
        if (madePixels)
            gfx_FreePixelBitmap(madePixels);
        if (partPalette)
            os_Free(partPalette);
        if (err) {
            *out = FxLayerPicture{};
            return err;
        }
        part.width = rec->sourceWidth;
        part.height = rec->sourceHeight;
        part.ownsPixels = part.pixels != nullptr;
        part.ownsMask = part.mask != nullptr;
        part.ownsAlpha = part.alpha != nullptr;
        part.ownsPens = part.pens != nullptr;
        *out = part;
    }
    return 0;
}

void fx_DropLayerImages(TransitionContext *ctx)
{
    FxEffectPlanes planes;
    fx_TakeEffectPlanes(ctx, &planes);
    fx_FreeEffectPlanes(&planes);
}

// Frees only what the context owns but clears every pointer, so borrowed planes are left to their
// owner and a second call finds nothing. It has to follow fx_RestoreEffectLayer, which may still
// exchange these planes with the layer's.
void fx_ReleaseContextBitmaps(TransitionContext *ctx)
{
    if (ctx->ownsNewPixels && ctx->newPixels)
        gfx_FreePixelBitmap(ctx->newPixels);
    if (ctx->ownsNewMask && ctx->newMask)
        gfx_FreeMask(ctx->newMask);
    if (ctx->ownsNewAlpha && ctx->newAlpha)
        gfx_FreeAlpha(ctx->newAlpha);
    if (ctx->ownsNewPens && ctx->newPens)
        gfx_FreePenPlane(ctx->newPens);
    if (ctx->ownsNewPalette && ctx->newPalette)
        os_Free(ctx->newPalette);
    ctx->ownsNewPixels = ctx->ownsNewMask = ctx->ownsNewAlpha = ctx->ownsNewPens = ctx->ownsNewPalette = 0;
    ctx->newPixels = ctx->newMask = ctx->newAlpha = ctx->newPens = nullptr;
    ctx->newPalette = nullptr;
}

// May set ctx->layer to null, so callers must read it again afterwards. Cleared flags keep a
// second call from repeating the work.
void fx_RestoreEffectLayer(TransitionContext *ctx)
{
    mvLayer *layer = ctx->layer;
    if (!ctx->layerPrepared) {
        if (layer && ctx->visibleCrop && !ctx->cropRestored) {
            fx_UndoVisibleCrop(ctx, 1);
            ctx->cropRestored = 1;
        }
        return;
    }
    // Has to come first: removal, crop undo and redraw below must find the layer's own planes, and
    // the swap back also lifts the redraw suppression.
    fx_DropLayerImages(ctx);
    if (layer) {
        if (ctx->transparencySaved) {
            layer->transparency = ctx->savedTransparency;
            ctx->transparencySaved = 0;
        }
        if (!showsPart(layer->type) && ctx->visibleCrop && !ctx->cropRestored) {
            fx_UndoVisibleCrop(ctx, 0);
            ctx->cropRestored = 1;
        }
        if (ctx->removeOnFree) {
            layer_RemoveLayer(ctx->vm, layer, 0, nullptr, nullptr, 1);
            ctx->layer = nullptr;
        } else if (ctx->restoreOnFree) {
            // The area is redrawn without the layer, the style images are rebuilt, and the area is
            // redrawn in the final state: hidden for FXKIND_LAYER, visible for other kinds.
            layer->hidden = 1;
            layer_RedrawLayerArea(ctx->vm, layer, nullptr, 100000, 100000, 0, nullptr);
            layer_RebuildStyleImages(layer, LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER | LAYERSTYLE_FILTERED);
            layer->hidden = ctx->kind == FXKIND_LAYER ? 1u : 0u;
            layer_RedrawLayerArea(ctx->vm, layer, nullptr, 100000, 100000, 0, nullptr);
        }
    }
    ctx->layerPrepared = 0;
}

// Lowers the counter at most once per context, and never below 0.
void fx_ReleaseBusy(TransitionContext *ctx)
{
    if (ctx->busyCounter && *ctx->busyCounter > 0)
        --*ctx->busyCounter;
    ctx->busyCounter = nullptr;
}

// Copies what the display shows in the rectangle, as pens if dstPens is given and as pixels
// otherwise. With no picture, or a rectangle wholly outside it, the result is 0 and the
// destination stays untouched.
int32_t fx_GrabDisplayRect(TransitionContext *ctx, EngineBitmap *dstPixels, EngineBitmap *dstPens, int32_t x,
                           int32_t y, int32_t width, int32_t height)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display || !display->bgpic)
        return 0;
    RenderTarget *picture = &display->bgpic->target;
    // Only the part on the picture is redrawn; where it starts in the destination follows from
    // how far the rectangle reaches past the picture's top-left corner.
    int32_t cx = x, cy = y, cw = width, ch = height;
    // With x = -20 and a width of 100, cx becomes 0 and cw 80, and the copy below starts at column
    // 20 of the destination.
    if (cx < 0) {
        cw += cx;
        cx = 0;
    }
    if (cy < 0) {
        ch += cy;
        cy = 0;
    }
    if (cx + cw > picture->shownWidth)
        cw = picture->shownWidth - cx;
    if (cy + ch > picture->shownHeight)
        ch = picture->shownHeight - cy;
    if (cw <= 0 || ch <= 0)
        return 0;
    EngineBitmap *work = nullptr, *workPens = nullptr;
    if (dstPens) {
        workPens = gfx_AllocPenPlane(cw, ch, 0);
        if (!workPens)
            return ERR_ALLOCCHUNKY;
    } else {
        work = gfx_AllocPixelBitmap(cw, ch, 0, nullptr);
        if (!work)
            return ERR_BITMAP;
    }
    // The work plane is only as large as the clipped part, so REDRAW_OUTPUTORIGIN goes with it and
    // the copy reads from 0, 0.
    RedrawOutput output{};
    output.pixels = work;
    output.pens = workPens;
    output.palette = picture->palette;
    output.depth = picture->depth;
    output.boundsWidth = cw;
    output.boundsHeight = ch;
    const int32_t err =
        gfx_RedrawDisplayRect(ctx->vm, display, picture, &output, cx, cy, cw, ch, REDRAW_OUTPUTORIGIN);
    // After a failed redraw the destination is left as it was; the work planes are freed either
    // way.
    if (!err)
        gfx_CopyBitmapRect(work, workPens, 0, 0, dstPixels, dstPens, cx - x, cy - y, cw, ch);
    if (work)
        gfx_FreePixelBitmap(work);
    if (workPens)
        gfx_FreePenPlane(workPens);
    return err;
}
