// The end of a running effect: the layer gets its own image back, the source object its busy
// word, and every plane the context made or took over is freed.
#include <cstdint>

#include "core/os/os.h"
#include "fx/fx.h"
#include "gfx/gfx_bitmap.h"
#include "layers/layer.h"
#include "layers/layer_model.h"

void fx_FreeTransitionContext(TransitionContext *ctx, uint32_t normalEnd)
{
    if (!ctx)
        return;
    fx_RestoreEffectLayer(ctx);
    // fx_FinishAsyncEffect may have let go already: the pointer is cleared on release.
    fx_ReleaseBusy(ctx);
    if (ctx->kind == FXKIND_LAYER && !ctx->finished && !normalEnd && ctx->layer)
        ctx->layer->hidden = 1;
    if (ctx->state) {
        if (ctx->cleanup)
            ctx->cleanup(ctx, normalEnd);
        os_Free(ctx->state);
        ctx->state = nullptr;
    }
    fx_ReleaseContextBitmaps(ctx);
    gfx_FreeBitmapSet(&ctx->oldPixels, nullptr, nullptr, &ctx->oldPens, nullptr);
    gfx_FreeBitmapSet(&ctx->prevPixels, nullptr, nullptr, &ctx->prevPens, &ctx->prevPalette);
    gfx_FreeBitmapSet(nullptr, &ctx->effectMask, &ctx->effectAlpha, nullptr, nullptr);
    if (mvLayer *layer = ctx->layer) {
        if (ctx->reverse)
            layer_RebuildStyleImages(layer, ctx->borderFx || ctx->visibleCrop
                                                ? LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER | LAYERSTYLE_FILTERED
                                                : LAYERSTYLE_SHADOW | LAYERSTYLE_FILTERED);
        layer->shadowOpacity = 0;
        layer->borderOpacity = 0;
        if (!normalEnd)
            layer_DrawLayer(ctx->vm, layer, 0);
    }
    os_Free(ctx);
}
