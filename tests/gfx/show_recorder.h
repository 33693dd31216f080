// The test program's own window output, layer compositor, sprite hooks and the image effects not
// built yet (the colour kernels of img_effects.h are the real ones): each
// call is recorded with its arguments (and, for the effects, nothing is drawn), so that the
// graphics tests see exactly what the blitter, the redraw and the filters hand on. The effects'
// pixels and the real window output are tested with their own subsystems.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/gfx.h"

struct BGPicNode;

namespace gfxtest {

struct RefreshCall {
    EngineBitmap *pixels;
    int32_t sx, sy;
    DisplayRecord *display;
    int32_t dx, dy, width, height;
    EngineBitmap *pens;
    const uint32_t *palette;
    uint32_t flags;
};

struct WindowBlitCall {
    EngineBitmap *pixels;
    int32_t sx, sy;
    DisplayRecord *display;
    int32_t dx, dy, width, height, scaledWidth, scaledHeight;
    uint32_t flags;
    EngineBitmap *mask, *alpha, *pens;
    const uint32_t *palette;
    int32_t transparentPen;
    void *clipShape;
};

struct ComposeCall {
    std::string who;  // "layers" or "sprites"
    RenderTarget *target;
    int32_t x, y, width, height;
    EngineBitmap *pixels;
    int32_t outputX, outputY, boundsWidth, boundsHeight;
    EngineBitmap *pens;
    EngineBitmap *extraPlane;
    uint32_t *palette;
    int32_t depth;
    uint32_t flags;
};

struct EffectCall {
    std::string name;
    EngineBitmap *pixels, *mask, *plane;
    int32_t width, height;
    std::vector<double> args;
};

struct PictureUpdate {
    BGPicNode *bgpic;
    EngineBitmap *pixels;
    uint32_t fullSize;
};

struct ShowRecorder {
    std::vector<PictureUpdate> pictureUpdates;   // bgpic_UpdateBitmapSets
    int32_t innerRestores = 0;                   // disp_RestoreSelection
    std::vector<RefreshCall> refreshes;
    std::vector<WindowBlitCall> windowBlits;
    std::vector<BlitArgs> spriteBlits;
    std::vector<ComposeCall> composes;
    std::vector<EffectCall> effects;
    std::vector<std::string> order;  // every call by name, in the order made
    // sprite_BlitBeneathSprites answers this (1: the sprites took the blit).
    int32_t spritesTake = 0;
    // Run inside layer_ComposeLayers and sprite_DrawOnScreen (e.g. to paint a marker).
    std::function<void(const ComposeCall &)> onCompose;
    // Run inside disp_BlitToWindow, while what it was handed is still alive.
    std::function<void(const WindowBlitCall &)> onWindowBlit;

    void clear() { *this = ShowRecorder{}; }
};

extern ShowRecorder shows;

}  // namespace gfxtest
