// The band wipes: stripes, blinds, reveals, line wipes, curtains, bars and quarters. Each is a
// TransitionRenderer without a clean-up; phase 0 sets up, phase 1 draws one step, any other phase
// draws nothing.
#pragma once

#include <cstdint>

struct TransitionContext;

int32_t fx_RenderHStripes(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderVStripes(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderHBlinds(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderVBlinds(TransitionContext *ctx, uint32_t *done);

int32_t fx_RenderRevealTop(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderRevealBottom(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderRevealLeft(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderRevealRight(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderHLines2(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderVLines2(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderHLines(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderVLines(TransitionContext *ctx, uint32_t *done);

int32_t fx_RenderVCloseCurtain(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderHCloseCurtain(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderVOpenCurtain(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderHOpenCurtain(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderBars(TransitionContext *ctx, uint32_t *done);
int32_t fx_RenderQuarters(TransitionContext *ctx, uint32_t *done);

