// Curtains, bars and quarters: two or more bands moving at once.
#include <cstdint>

#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "fx/renderers/fx_wipe.h"

namespace {

// Uncovers the new picture with several bands per step: two curtains that part or meet, bars in a
// grid of cells, or quarters that move in opposite directions. Phase 0 allocates the state,
// replaces the speed in ctx->step with a step size and sets stepCount, so it has to run before
// phase 1. Phase 1 begins a WipeStep, passes the bands to fx_WipeUncover and ends the step.
// Positions stay in ctx->state between calls and start afresh when stepIndex is 0. The last step
// sets *done to 1; no renderer here clears it.
struct CurtainState {
    int32_t lowBand;
    int32_t highBand;
};

struct BarState {
    int32_t stage;
};

struct QuarterState {
    int32_t halfWidth;
    int32_t halfHeight;
    int32_t position;
    int32_t restWidth;
};

// The band of lines first to last (inclusive) across the whole area.
void uncoverBand(TransitionContext *ctx, WipeStep *step, bool rows, int64_t first, int64_t last)
{
    if (rows)
        fx_WipeUncover(ctx, step, 0, first, ctx->width, last - first + 1);
    else
        fx_WipeUncover(ctx, step, first, 0, last - first + 1, ctx->height);
}

// The opening bands start crossed by one line. With 100 lines low is 50 and high is 49, and a
// first step with s = 4 uncovers 46 to 50 and 49 to 53.
void startCurtain(CurtainState *st, bool opening, int32_t extent)
{
    const int32_t middle = extent / 2;
    st->lowBand = opening ? middle : 0;
    st->highBand = opening ? middle - 1 : extent - 1;
}

// rows: bands of rows (the extent is the height); opening: from the middle out.
int32_t curtain(TransitionContext *ctx, uint32_t *done, bool rows, bool opening)
{
    const int32_t extent = rows ? ctx->height : ctx->width;
    const int32_t middle = extent / 2;
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(CurtainState)))
            return rc;
        int32_t step = fx_SpeedToStep(ctx->step, extent, 140, 60, 320);
        if (opening) {
            if (step > extent / 4)
                step = extent / 4;
            ctx->stepCount = fx_StepCount(extent - middle - step, step + 1, 0);
        } else {
            // A step too large for half the extent falls back to 1, not to the limit as in the
            // opening case.
            if (step > middle)
                step = 1;
            ctx->stepCount = fx_StepCount(middle, step + 1, 0);
        }
        ctx->step = step;
        startCurtain(static_cast<CurtainState *>(ctx->state), opening, extent);
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<CurtainState *>(ctx->state);
    if (ctx->stepIndex == 0)
        startCurtain(st, opening, extent);
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    const int64_t s = ctx->step;
    if (opening) {
        // Pulled back so that the last band ends exactly on the far edge: with 100 lines and s = 4
        // high reaches 99, is set to 95 and uncovers 95 to 99. Only this band decides the end,
        // because the low one never has more lines to cover.
        if (st->highBand >= extent - 1 - s) {
            st->highBand = int32_t(extent - 1 - s);
            *done = 1;
        }
        if (st->lowBand - s < 0)
            st->lowBand = int32_t(s);
        uncoverBand(ctx, &step, rows, st->highBand, st->highBand + s);
        uncoverBand(ctx, &step, rows, st->lowBand - s, st->lowBand);
        st->lowBand -= int32_t(s + 1);
        st->highBand += int32_t(s + 1);
    } else {
        if (st->lowBand >= middle) {
            st->lowBand = middle;
            *done = 1;
        }
        uncoverBand(ctx, &step, rows, st->lowBand, st->lowBand + s);
        uncoverBand(ctx, &step, rows, st->highBand - s, st->highBand);
        st->lowBand += int32_t(s + 1);
        st->highBand -= int32_t(s + 1);
    }
    fx_WipeEndStep(ctx, &step);
    return 0;
}

constexpr int32_t kCell = 16;

}  // namespace

// The V curtains move bands of columns, the H curtains bands of rows.
int32_t fx_RenderVCloseCurtain(TransitionContext *ctx, uint32_t *done) { return curtain(ctx, done, false, false); }
int32_t fx_RenderHCloseCurtain(TransitionContext *ctx, uint32_t *done) { return curtain(ctx, done, true, false); }
int32_t fx_RenderVOpenCurtain(TransitionContext *ctx, uint32_t *done) { return curtain(ctx, done, false, true); }
int32_t fx_RenderHOpenCurtain(TransitionContext *ctx, uint32_t *done) { return curtain(ctx, done, true, true); }

// One stage counter drives both halves of the effect: stages 0 to 8 widen vertical bars from 1 to
// 9 columns per cell, later stages fill the cells with full-width rows.
int32_t fx_RenderBars(TransitionContext *ctx, uint32_t *done)
{
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(BarState)))
            return rc;
        int32_t step = fx_SpeedToStep(ctx->step, kCell, 16, 8, 40);
        // At this limit the stages are 0, 9, 18 and 23, so the effect takes at least four steps.
        if (step > 8)
            step = 8;
        ctx->step = step;
        ctx->stepCount = fx_StepCount(23, step + 1, 0);
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<BarState *>(ctx->state);
    if (ctx->stepIndex == 0)
        st->stage = 0;
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    // The last stage has to be exactly 23, whatever the step: it gives 23 - 7 = 16 rows, a full
    // cell, and so completes the area.
    if (st->stage > 22) {
        st->stage = 23;
        *done = 1;
    }
    const int32_t w = ctx->width, h = ctx->height;
    if (st->stage <= 8) {
        // Vertical bars in every whole cell; a partial cell at the right is uncovered whole.
        for (int32_t i = 0; i < w / kCell; i++)
            fx_WipeUncover(ctx, &step, int64_t(kCell) * i, 0, st->stage + 1, h);
        if (w % kCell)
            fx_WipeUncover(ctx, &step, int64_t(kCell) * (w / kCell), 0, w % kCell, h);
    } else {
        for (int32_t i = 0; i < h / kCell; i++)
            fx_WipeUncover(ctx, &step, 0, int64_t(kCell) * i, w, st->stage - 7);
        if (h % kCell)
            fx_WipeUncover(ctx, &step, 0, int64_t(kCell) * (h / kCell), w, h % kCell);
    }
    st->stage += ctx->step + 1;
    fx_WipeEndStep(ctx, &step);
    return 0;
}

// The left half is uncovered by two bands moving down from rows 0 and halfHeight, the right half
// by two moving up. With height 100 and s = 4 the first step takes rows 0 to 4 and 50 to 54 on the
// left, 45 to 49 and 95 to 99 on the right.
int32_t fx_RenderQuarters(TransitionContext *ctx, uint32_t *done)
{
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(QuarterState)))
            return rc;
        auto *st = static_cast<QuarterState *>(ctx->state);
        st->halfWidth = ctx->width / 2;
        st->halfHeight = ctx->height / 2;
        // 1 for an odd width, else 0: the column that neither half holds.
        st->restWidth = ctx->width - 2 * st->halfWidth;
        // The speed is measured on the width although the bands move down and up.
        int32_t step = fx_SpeedToStep(ctx->step, ctx->width, 70, 30, 200);
        if (step > ctx->height / 4)
            step = ctx->height / 4;
        ctx->step = step;
        ctx->stepCount = fx_StepCount(ctx->height - 1 - st->halfHeight - step, step + 1, 0);
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<QuarterState *>(ctx->state);
    if (ctx->stepIndex == 0)
        st->position = 0;
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    const int64_t s = ctx->step, a = st->halfWidth, b = st->halfHeight, h = ctx->height;
    // The limit is measured on h - b, the larger half when the height is odd. With height 101 and
    // s = 4 position 50 is set back to 46, and the left bands end on rows 50 and 100.
    if (st->position >= h - 1 - b - s) {
        st->position = int32_t(h - 1 - b - s);
        *done = 1;
    }
    const int64_t p = st->position;
    fx_WipeUncover(ctx, &step, 0, p, a, s + 1);
    fx_WipeUncover(ctx, &step, 0, b + p, a, s + 1);
    fx_WipeUncover(ctx, &step, a, h - 1 - b - p - s, a, s + 1);
    fx_WipeUncover(ctx, &step, a, h - 1 - p - s, a, s + 1);
    // The odd column at the right edge moves with the right half; without these two calls it would
    // keep the old picture.
    if (st->restWidth > 0) {
        fx_WipeUncover(ctx, &step, 2 * a, h - 1 - b - p - s, st->restWidth, s + 1);
        fx_WipeUncover(ctx, &step, 2 * a, h - 1 - p - s, st->restWidth, s + 1);
    }
    st->position += int32_t(s + 1);
    fx_WipeEndStep(ctx, &step);
    return 0;
}
