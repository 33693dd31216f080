// Effects as asynchronous draws: one renderer call per frame, the answers to the async library
// and the layers engine, the redraw of a given step after the layer changed, and the end of the
// show, hide or remove.
#include <cmath>
#include <cstdint>

#include "core/os/os.h"
#include "fx/fx.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_types.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/async.h"
#include "layers/layer.h"
#include "layers/layer_image.h"
#include "layers/layer_model.h"
#include "layers/layer_remove.h"
#include "vm/err/err_codes.h"

namespace {

int32_t renderOnce(TransitionContext *ctx)
{
    uint32_t done = 0;
    return ctx->renderer ? ctx->renderer(ctx, &done) : 0;
}

// The same step again: the effect planes say what the steps so far revealed.
void rebuildTransparency(TransitionContext *ctx, LayerImage *img)
{
    const int32_t w = ctx->width, h = ctx->height;
    TargetBitmaps &planes = img->source;
    if (ctx->newMask && planes.mask) {
        if (ctx->effectMask)
            gfx_BlitMask(ctx->effectMask, 0, 0, planes.mask, 0, 0, w, h, MASKVANILLACOPY, nullptr, 0);
        gfx_BlitMask(ctx->newMask, 0, 0, planes.mask, 0, 0, w, h, MASKAND, nullptr, 0);
    }
    if (ctx->newAlpha && planes.alpha) {
        if (ctx->effectAlpha)
            gfx_BlitPlane(ctx->effectAlpha, 0, 0, planes.alpha, 0, 0, w, h, PLANECOMBINE_COPY, 0);
        gfx_BlitPlane(ctx->newAlpha, 0, 0, planes.alpha, 0, 0, w, h, PLANECOMBINE_INTERSECT, 0);
    }
    gfx_CopyBitmapRect(ctx->newPixels, ctx->newPens, 0, 0, planes.pixels, planes.pens, 0, 0, w, h);
}

// The layer's picture again as the effect's new picture, with the image's position.
int32_t takeLayerPicture(TransitionContext *ctx, int32_t *width, int32_t *height)
{
    fx_ReleaseContextBitmaps(ctx);
    if (const LayerImage *img = fx_EffectLayerImage(ctx->layer)) {
        ctx->x = img->screenX;
        ctx->y = img->screenY;
    }
    FxLayerPicture pic;
    if (int32_t err = fx_GetLayerSourceImage(ctx, ctx->layer, &pic))
        return err;
    ctx->newPixels = pic.pixels;
    ctx->newMask = pic.mask;
    ctx->newAlpha = pic.alpha;
    ctx->newPens = pic.pens;
    ctx->newPalette = pic.palette;
    ctx->ownsNewPixels = pic.ownsPixels;
    ctx->ownsNewMask = pic.ownsMask;
    ctx->ownsNewAlpha = pic.ownsAlpha;
    ctx->ownsNewPens = pic.ownsPens;
    ctx->ownsNewPalette = 0;
    ctx->transparentPen = pic.transparentPen;
    ctx->depth = pic.depth;
    *width = pic.width;
    *height = pic.height;
    return 0;
}

// A layer replaced by a new one (code 0) or changed (code 1) while the effect draws into it.
int32_t layerChanged(TransitionContext *ctx, int32_t code, mvLayer *layer)
{
    if (layer != ctx->layer)
        return 0;
    if (!ctx->layerMode) {
        // A scroll over the display follows its layer. Re-grabbing the picture of an emulated
        // background is the dispatcher's and not made here.
        if (!fx_InSet(FXSET_SCROLL, ctx->effect) || ctx->bgpicEmu)
            return 0;
        if (code == ADEV_LAYERREPLACED) {
            ctx->layer = reinterpret_cast<mvLayer *>(layer->node.prev);
            return 0;
        }
        if (!ctx->visibleCrop)
            return 0;
        ctx->skipLayerRedraw = 1;
        ctx->cropRestored = 1;
        return ERR_INTERNAL;
    }
    if (!ctx->layerPrepared)
        return 0;
    layer_RebuildStyleImages(layer, LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER | LAYERSTYLE_FILTERED);
    // The layer gets its own image back while its picture is asked again: the old layer of a
    // replacement keeps its own, and goes with it.
    FxEffectPlanes planes;
    fx_TakeEffectPlanes(ctx, &planes);
    if (code == ADEV_LAYERREPLACED)
        ctx->layer = reinterpret_cast<mvLayer *>(layer->node.prev);
    int32_t width = 0, height = 0;
    if (int32_t err = takeLayerPicture(ctx, &width, &height)) {
        // The layer stays held, without planes: the steps must not draw into its own image, and
        // planes of the old size may not fit the layer any more.
        fx_FreeEffectPlanes(&planes);
        fx_GiveEffectPlanes(ctx, &planes);
        ctx->phase = 0;
        return err;
    }
    if (width == ctx->width && height == ctx->height) {
        fx_GiveEffectPlanes(ctx, &planes);
        if (ctx->stepIndex >= 1)
            return fx_RestoreLayerStep(ctx, ctx->stepIndex, 0);
        return 0;
    }

    fx_FreeEffectPlanes(&planes);
    gfx_FreeBitmapSet(nullptr, &ctx->effectMask, &ctx->effectAlpha, nullptr, nullptr);
    ctx->width = width;
    ctx->height = height;
    // Until the plan is made again no step may run on the old one (see fx_AsyncEffectStep).
    ctx->phase = 0;
    if (int32_t err = fx_PrepareEffectLayer(ctx, 0))
        return err;
    if (ctx->state) {
        if (ctx->cleanup)
            ctx->cleanup(ctx, 0);
        os_Free(ctx->state);
        ctx->state = nullptr;
    }
    const int32_t oldIndex = ctx->stepIndex, oldCount = ctx->stepCount;
    ctx->step = ctx->speedGiven;
    ctx->stepIndex = 0;
    ctx->stepCount = 0;
    if (ctx->renderer)
        if (int32_t err = ctx->renderer(ctx, nullptr))
            return err;
    ctx->phase = 1;
    if (oldIndex == 0 || oldCount <= 0)
        return 0;
    // The share of the plan done so far carries over to the new plan.
    double scaled = std::nearbyint(double(ctx->stepCount) * double(oldIndex) / double(oldCount));
    if (scaled < 1)
        scaled = 1;
    if (scaled > ctx->stepCount)
        scaled = ctx->stepCount;
    ctx->layerChanged = 1;
    const int32_t err = fx_RestoreLayerStep(ctx, int32_t(scaled), 1);
    ctx->layerChanged = 0;
    return err;
}

int32_t stepCallback(void *userdata, int32_t *done)
{
    uint32_t finished = 0;
    const int32_t err = fx_AsyncEffectStep(static_cast<TransitionContext *>(userdata), &finished);
    *done = int32_t(finished);
    return err;
}

void finishCallback(void *userdata, int32_t done)
{
    fx_FinishAsyncEffect(static_cast<TransitionContext *>(userdata), uint32_t(done != 0));
}

void freeCallback(void *userdata, int32_t finished)
{
    fx_FreeTransitionContext(static_cast<TransitionContext *>(userdata), uint32_t(finished != 0));
}

int32_t eventCallback(int32_t code, uintptr_t arg, void *userdata)
{
    return fx_AsyncEffectEvent(code, arg, static_cast<TransitionContext *>(userdata));
}

}  // namespace

int32_t fx_RestoreLayerStep(TransitionContext *ctx, int32_t n, uint32_t force)
{
    if (ctx->phase == 0)
        return 0;
    if (fx_InSet(FXSET_DRAWSANYSTEP, ctx->effect)) {
        ctx->stepIndex = n;
        ctx->phase = 2;
        const int32_t err = renderOnce(ctx);
        ctx->phase = 1;
        return err;
    }
    LayerImage *img = fx_EffectLayerImage(ctx->layer);
    if (!img)
        return 0;
    if (ctx->stepIndex == n && !force) {
        rebuildTransparency(ctx, img);
        return 0;
    }
    TargetBitmaps &planes = img->source;
    const int32_t w = ctx->width, h = ctx->height;
    fx_BlitStepRect(ctx->newPixels, 0, 0, planes.pixels, planes.mask, planes.alpha, planes.pens, 0, 0, w, h, w, h, w,
                    h, ctx->newMask, ctx->newAlpha, ctx->newPens, ctx->newPalette, ctx->transparentPen, ctx,
                    BLITSTEP_ERASE | BLITSTEP_NOLAYERSTEP);
    // A hide starts from the whole picture as the preparation made it, its own transparency
    // included: filling the transparency would show what the picture leaves out.
    if (ctx->reverse)
        fx_BlitStepRect(ctx->newPixels, 0, 0, planes.pixels, planes.mask, planes.alpha, planes.pens, 0, 0, w, h, w, h,
                        w, h, ctx->newMask, ctx->newAlpha, ctx->newPens, ctx->newPalette, ctx->transparentPen, ctx,
                        BLITSTEP_NOLAYERSTEP);
    ctx->restoring = 1;
    ctx->stepIndex = 0;
    ctx->phase = 1;
    int32_t err = 0;
    for (int32_t i = 0; i < n && !err; i++)
        err = renderOnce(ctx);
    ctx->stepIndex = n;
    ctx->restoring = 0;
    return err;
}

int32_t fx_AsyncEffectStep(TransitionContext *ctx, uint32_t *done)
{
    // A re-preparation that failed left no plan to draw by: the draw ends here. The layers
    // engine passes the error over, so this is the only place that can stop it.
    if (ctx->phase == 0) {
        *done = 1;
        return 0;
    }
    if (ctx->layerMode)
        if (const LayerImage *img = fx_EffectLayerImage(ctx->layer)) {
            ctx->x = img->screenX;
            ctx->y = img->screenY;
        }
    return ctx->renderer ? ctx->renderer(ctx, done) : 0;
}

int32_t fx_AsyncEffectEvent(int32_t code, uintptr_t arg, TransitionContext *ctx)
{
    switch (code) {
    case ADEV_LAYERREPLACED:
    case ADEV_LAYERCHANGED:
        return layerChanged(ctx, code, reinterpret_cast<mvLayer *>(arg));
    case ADEV_NUMFRAMES:
        return ctx->stepCount;
    case ADEV_CURFRAME:
        return ctx->stepIndex;
    case ADEV_SEEKFRAME: {
        // The frame comes from the script: a replay makes as many renderer calls as it says.
        int32_t n = *reinterpret_cast<const int32_t *>(arg);
        if (n < 0)
            n = 0;
        if (n > ctx->stepCount)
            n = ctx->stepCount;
        return fx_RestoreLayerStep(ctx, n, 0);
    }
    case ADEV_DRAWFRAME:
        if (ctx->layer) {
            fx_UnhideEffectLayer(ctx->layer);
            layer_DrawLayer(ctx->vm, ctx->layer, 0);
        }
        return 0;
    case ADEV_GETTARGET:
        *reinterpret_cast<void **>(arg) = ctx->layer;
        return 0;
    case ADEV_GETBUSY:
        *reinterpret_cast<void **>(arg) = ctx->bgpicEmu ? static_cast<void *>(ctx->layerBGPic) : nullptr;
        return 0;
    case ADEV_INSTEP:
        ctx->restoring = arg ? 1u : 0u;
        return 0;
    default:
        return 0;
    }
}

void fx_FinishAsyncEffect(TransitionContext *ctx, uint32_t show)
{
    fx_RestoreEffectLayer(ctx);
    fx_ReleaseBusy(ctx);
    mvLayer *layer = ctx->layer;
    if (!layer) {
        ctx->finished = 1;
        return;
    }
    if (ctx->kind == FXKIND_HIDELAYER) {
        layer->hidden = 1;
    } else if (ctx->kind == FXKIND_REMOVELAYER) {
        if (show && layer->border.enabled) {
            layer->borderOpacity = 0;
            layer->hidden = 1;
            layer_DrawLayer(ctx->vm, layer, 0);
        }
        layer_RemoveLayer(ctx->vm, layer, 0, nullptr, nullptr, 1);
        ctx->layer = nullptr;
        ctx->finished = 1;
        return;
    }
    if ((ctx->kind == FXKIND_LAYER || ctx->kind == FXKIND_HIDELAYER) && show && layer->border.enabled) {
        if (ctx->kind == FXKIND_HIDELAYER)
            layer->borderOpacity = 0;
        int32_t x = 0, y = 0, w = 0, h = 0;
        if (ctx->borderFx) {
            layer_GetLayerBounds(ctx->vm, layer, nullptr, 0, &x, &y, &w, &h);
            layer_RebuildStyleImages(layer, LAYERSTYLE_BORDER);
        }
        int32_t ax = 0, ay = 0, aw = 0, ah = 0;
        layer_GetLayerBounds(ctx->vm, layer, nullptr, 0, &ax, &ay, &aw, &ah);
        if (ctx->borderFx)
            gfx_UnionRect(&ax, &ay, &aw, &ah, x, y, w, h);
        gfx_RefreshOutputRect(ctx->vm, ax, ay, aw, ah);
    }
    ctx->finished = 1;
}

int32_t fx_AddAsyncEffect(TransitionContext *ctx, AsyncDraw **out)
{
    return async_AddDraw(ADF_FX, stepCallback, finishCallback, freeCallback, eventCallback, ctx, out);
}
