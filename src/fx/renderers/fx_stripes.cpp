// Stripes and blinds: parallel bands that grow from the edges or all fill from the same edge.
#include <cstdint>
#include <cstdlib>

#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "fx/renderers/fx_wipe.h"

namespace {

struct StripeState {
    int32_t stripeSize;
    int32_t position;
};

struct BlindState {
    int32_t bandSize;
    int32_t bandCount;
    int32_t fill;
};

int32_t stripeSize(const TransitionContext *ctx, int32_t first, int32_t extent)
{
    const int32_t index = ctx->effect - first;
    int32_t size = 64;
    if (index == 0) {
        size = ctx->parameter;
        if (size == FX_RANDOMPARAMETER) {
            // Both numbers are drawn before either is used, in this order.
            const int32_t r1 = std::rand();
            const int32_t r2 = std::rand();
            const int32_t divisor = r2 % 8 + 2;
            const int32_t q = extent / divisor;
            size = q ? r1 % q : r1;
        }
    } else if (index >= 1 && index <= 6) {
        size = 1 << index;
    }
    return size < 1 ? 1 : size;
}

// horizontal: stripes of rows that grow along x (the extent is the width).
int32_t stripes(TransitionContext *ctx, uint32_t *done, bool horizontal)
{
    const int32_t extent = horizontal ? ctx->width : ctx->height;
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(StripeState)))
            return rc;
        auto *st = static_cast<StripeState *>(ctx->state);
        st->stripeSize = stripeSize(ctx, horizontal ? FX_HSTRIPES : FX_VSTRIPES, extent);
        int32_t step = fx_SpeedToStep(ctx->step, extent, 70, 30, 200);
        if (step >= extent)
            step = extent - 1;
        // An area one line across would get a step of 0 here: it is done in one step of 1.
        if (step < 1)
            step = 1;
        ctx->step = step;
        ctx->stepCount = fx_StepCount(extent - step, step, 0);
        st->position = 0;
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<StripeState *>(ctx->state);
    if (ctx->stepIndex == 0)
        st->position = 0;
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    const int32_t s = ctx->step;
    if (st->position >= extent - s) {
        st->position = extent - s;
        *done = 1;
    }
    const int64_t p = st->position, size = st->stripeSize;
    const int64_t across = horizontal ? ctx->height : ctx->width;
    // The stripe size may be near the 32-bit limit: the positions are counted in 64 bits.
    for (int64_t c = 0; c < across; c += 2 * size) {
        if (horizontal) {
            fx_WipeUncover(ctx, &step, p, c, s, size);
            fx_WipeUncover(ctx, &step, extent - p - s, c + size, s, size);
        } else {
            fx_WipeUncover(ctx, &step, c, p, size, s);
            fx_WipeUncover(ctx, &step, c + size, extent - p - s, size, s);
        }
    }
    st->position += s;
    fx_WipeEndStep(ctx, &step);
    return 0;
}

// horizontal: bands of rows (the extent is the height).
int32_t blinds(TransitionContext *ctx, uint32_t *done, bool horizontal)
{
    const int32_t extent = horizontal ? ctx->height : ctx->width;
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(BlindState)))
            return rc;
        auto *st = static_cast<BlindState *>(ctx->state);
        const int32_t index = ctx->effect - (horizontal ? FX_HBLINDS8 : FX_VBLINDS8);
        st->bandSize = index >= 0 && index <= 3 ? 8 << index : 128;
        st->bandCount = extent / st->bandSize;
        int32_t step = fx_SpeedToStep(ctx->step, st->bandSize, 8, 3, 20);
        if (step <= 0)
            step = 1;
        if (step > st->bandSize / 2)
            step = st->bandSize / 2;
        ctx->step = step;
        st->fill = step;
        ctx->stepCount = fx_StepCount(st->bandSize - step, step, 0);
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<BlindState *>(ctx->state);
    const int32_t s = ctx->step;
    if (ctx->stepIndex == 0)
        st->fill = s;
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    if (st->fill >= st->bandSize) {
        st->fill = st->bandSize;
        *done = 1;
    }
    // One band more than fit whole: the partial band at the far edge.
    for (int64_t i = 0; i <= st->bandCount; i++) {
        const int64_t at = i * st->bandSize + st->fill - s;
        if (horizontal)
            fx_WipeUncover(ctx, &step, 0, at, ctx->width, s);
        else
            fx_WipeUncover(ctx, &step, at, 0, s, ctx->height);
    }
    st->fill += s;
    fx_WipeEndStep(ctx, &step);
    return 0;
}

}  // namespace

int32_t fx_RenderHStripes(TransitionContext *ctx, uint32_t *done) { return stripes(ctx, done, true); }
int32_t fx_RenderVStripes(TransitionContext *ctx, uint32_t *done) { return stripes(ctx, done, false); }
int32_t fx_RenderHBlinds(TransitionContext *ctx, uint32_t *done) { return blinds(ctx, done, true); }
int32_t fx_RenderVBlinds(TransitionContext *ctx, uint32_t *done) { return blinds(ctx, done, false); }
