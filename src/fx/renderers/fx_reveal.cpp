// Reveals and line wipes: a band of lines moved across the area, or single lines uncovered from
// both edges whatever the speed.
#include <cstdint>

#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "fx/renderers/fx_wipe.h"

namespace {

// Uncovers the new picture as a solid band moving in from one edge, as pairs of single lines
// running in opposite directions, or as one line that goes across and comes back. Each scheme
// allocates its state in phase 0 and moves it on in phase 1, between fx_WipeBeginStep and
// fx_WipeEndStep. The state is set to its start when stepIndex is 0, and the last step sets *done
// to 1.
struct RevealState {
    int32_t position;
};

struct LinePairState {
    int32_t oddLine;
    int32_t evenLine;
};

struct LineSweepState {
    int64_t sweep;
};

enum Edge { EDGE_TOP, EDGE_BOTTOM, EDGE_LEFT, EDGE_RIGHT };

bool rowsOf(Edge edge) { return edge == EDGE_TOP || edge == EDGE_BOTTOM; }
bool fromFarEdge(Edge edge) { return edge == EDGE_BOTTOM || edge == EDGE_RIGHT; }

// Lines [first, first + count) across the whole area: rows or columns.
void uncoverLines(TransitionContext *ctx, WipeStep *step, bool rows, int64_t first, int64_t count)
{
    if (rows)
        fx_WipeUncover(ctx, step, 0, first, ctx->width, count);
    else
        fx_WipeUncover(ctx, step, first, 0, count, ctx->height);
}

// Each step uncovers s + 1 lines next to those of the step before. From a far edge position is the
// last line of the band, from a near edge the first.
int32_t reveal(TransitionContext *ctx, uint32_t *done, Edge edge)
{
    const bool rows = rowsOf(edge);
    const int32_t extent = rows ? ctx->height : ctx->width;
    const int32_t start = fromFarEdge(edge) ? extent - 1 : 0;
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(RevealState)))
            return rc;
        int32_t step = fx_SpeedToStep(ctx->step, extent, 70, 30, 200);
        // The column reveals fall back to single steps, the row reveals to half the area.
        if (step > extent / 2)
            step = rows ? extent / 2 : 1;
        ctx->step = step;
        ctx->stepCount = fx_StepCount(extent - 1 - step, step + 1, 0);
        static_cast<RevealState *>(ctx->state)->position = start;
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<RevealState *>(ctx->state);
    if (ctx->stepIndex == 0)
        st->position = start;
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    const int32_t s = ctx->step;
    if (fromFarEdge(edge)) {
        if (st->position <= s) {
            st->position = s;
            *done = 1;
        }
        uncoverLines(ctx, &step, rows, int64_t(st->position) - s, int64_t(s) + 1);
        st->position -= s + 1;
    } else {
        // The same at the far end: position 90 becomes 70 and uncovers 70 to 99. In a one-column
        // area with s = 1 the position becomes -1, and fx_WipeUncover cuts off the line outside.
        if (st->position >= extent - 1 - s) {
            st->position = extent - 1 - s;
            *done = 1;
        }
        uncoverLines(ctx, &step, rows, st->position, int64_t(s) + 1);
        st->position += s + 1;
    }
    fx_WipeEndStep(ctx, &step);
    return 0;
}

// The speed plays no part in the line wipes: the step field is left as it came.
int32_t linePairs(TransitionContext *ctx, uint32_t *done, bool rows)
{
    const int32_t extent = rows ? ctx->height : ctx->width;
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(LinePairState)))
            return rc;
        ctx->stepCount = fx_StepCount(extent, 2, 0);
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<LinePairState *>(ctx->state);
    if (ctx->stepIndex == 0) {
        // The greatest odd line number: 9 for 10 lines, 9 for 11. A single line gives -1, which is
        // raised to 0 below.
        st->oddLine = extent % 2 == 0 ? extent - 1 : extent - 2;
        st->evenLine = 0;
    }
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    // The even line alone decides the end. With 10 lines, five steps draw 0 and 9, 2 and 7, up to
    // 8 and 1; the sixth finds evenLine at 10 and ends.
    if (st->evenLine >= extent)
        *done = 1;
    // Clamped after the end test, so the done step draws the lines at the edges once more.
    if (st->oddLine < 0)
        st->oddLine = 0;
    if (st->evenLine >= extent)
        st->evenLine = extent - 1;
    uncoverLines(ctx, &step, rows, st->evenLine, 1);
    uncoverLines(ctx, &step, rows, st->oddLine, 1);
    st->evenLine += 2;
    st->oddLine -= 2;
    fx_WipeEndStep(ctx, &step);
    return 0;
}

// A single counter runs from 0 to twice the extent in twos; the first half gives the even lines,
// the second half the odd ones in falling order.
int32_t lineSweep(TransitionContext *ctx, uint32_t *done, bool rows)
{
    const int32_t extent = rows ? ctx->height : ctx->width;
    // Kept in 64 bits, since twice a large extent does not fit in 32.
    const int64_t turn = 2 * int64_t(extent);
    if (ctx->phase == 0) {
        if (int32_t rc = fx_WipeAllocState(ctx, sizeof(LineSweepState)))
            return rc;
        ctx->stepCount = fx_StepCount(int32_t(turn > INT32_MAX ? INT32_MAX : turn), 2, 0);
        return 0;
    }
    if (ctx->phase != 1)
        return 0;
    auto *st = static_cast<LineSweepState *>(ctx->state);
    if (ctx->stepIndex == 0)
        st->sweep = 0;
    WipeStep step;
    fx_WipeBeginStep(ctx, &step);
    if (st->sweep == turn)
        *done = 1;
    // Even lines on the way out, then the odd ones on the way back.
    int64_t line = st->sweep;
    if (line >= extent) {
        // Both numbers are even, so the difference is too, and one more gives the odd line. With
        // 10 lines sweep 12 gives 8 and then 9, sweep 18 gives 3.
        line = turn - st->sweep;
        if (line % 2 == 0)
            line++;
        if (line < 0)
            line = 0;
        if (line >= extent)
            line = extent - 1;
    }
    uncoverLines(ctx, &step, rows, line, 1);
    st->sweep += 2;
    fx_WipeEndStep(ctx, &step);
    return 0;
}

}  // namespace

int32_t fx_RenderRevealTop(TransitionContext *ctx, uint32_t *done) { return reveal(ctx, done, EDGE_TOP); }
int32_t fx_RenderRevealBottom(TransitionContext *ctx, uint32_t *done) { return reveal(ctx, done, EDGE_BOTTOM); }
int32_t fx_RenderRevealLeft(TransitionContext *ctx, uint32_t *done) { return reveal(ctx, done, EDGE_LEFT); }
int32_t fx_RenderRevealRight(TransitionContext *ctx, uint32_t *done) { return reveal(ctx, done, EDGE_RIGHT); }
// Here H stands for rows and V for columns.
int32_t fx_RenderHLines2(TransitionContext *ctx, uint32_t *done) { return linePairs(ctx, done, true); }
int32_t fx_RenderVLines2(TransitionContext *ctx, uint32_t *done) { return linePairs(ctx, done, false); }
int32_t fx_RenderHLines(TransitionContext *ctx, uint32_t *done) { return lineSweep(ctx, done, true); }
int32_t fx_RenderVLines(TransitionContext *ctx, uint32_t *done) { return lineSweep(ctx, done, false); }
