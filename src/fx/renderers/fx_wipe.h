// What every band wipe shares: the state record made in phase 0, the uncovering of one rectangle
// of the new picture and the ending of a step. A step is drawn as
//     fx_WipeBeginStep, fx_WipeUncover for each rectangle, fx_WipeEndStep
// so that a step of many narrow bands reaches the window in a few puts.
#pragma once

#include <cstddef>
#include <cstdint>

struct TransitionContext;
struct DisplayRecord;

// A rectangle of the display, right and bottom exclusive.
struct WipeBox {
    int64_t left, top, right, bottom;
};

// One step in progress: what it has drawn onto the display so far, shown when the step ends.
// Bands near each other share a box; bands far apart (a curtain's two sides) keep their own, so
// the step does not put the untouched middle.
constexpr int32_t kWipeBoxes = 4;
struct WipeStep {
    DisplayRecord *display;  // set when the blits go into the display's buffers unshown
    WipeBox boxes[kWipeBoxes];
    int32_t boxCount;
};

// Phase 0's allocation of the zeroed state record of that size into ctx->state: 0 or ERR_MEM.
int32_t fx_WipeAllocState(TransitionContext *ctx, size_t size);

// Starts a step: the layer counts as shown from now on.
void fx_WipeBeginStep(TransitionContext *ctx, WipeStep *step);

// Copies the rectangle (relative to the effect area) of the new picture to the same place, or
// erases it from the layer when the effect runs backwards. Any part outside the area is left out,
// so the rectangle may be of any size and place.
void fx_WipeUncover(TransitionContext *ctx, WipeStep *step, int64_t left, int64_t top, int64_t width,
                    int64_t height);

// Shows what the step drew and counts it.
void fx_WipeEndStep(TransitionContext *ctx, WipeStep *step);

