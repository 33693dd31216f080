// Render targets and the global mask mode and alpha intensity.
#include "gfx/gfx_target.h"

#include <cstring>

// Holds the blitter settings that apply to every draw, at their starting values, and fills render
// targets so that shown, scaled and source images begin as one.
int32_t gfx_MaskMode = MASKVISIBLE;
int32_t gfx_AlphaIntensity = 128;

void gfx_InitRenderTarget(RenderTarget *target, int32_t ownerKind, void *ownerNode, int32_t frame,
                          const ObjectId *owner, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                          EngineBitmap *pens, int32_t width, int32_t height, int32_t depth, uint32_t clear)
{
    // Without clear, the palette, layers, clip region and the prepared and modified flags keep
    // their old values.
    if (clear) {
        std::memset(static_cast<void *>(target), 0, sizeof *target);
        util_NewList(&target->layers);
    }
    target->valid = 1;
    target->ownerKind = ownerKind;
    target->ownerNode = ownerNode;
    target->frame = frame;
    target->owner = owner ? *owner : ObjectId{0, nullptr};
    TargetBitmaps slots{pixels, mask, alpha, pens};
    // The three images share the same bitmap pointers here; no pixels are copied.
    target->shown = target->scaled = target->source = slots;
    target->shownWidth = target->scaledWidth = target->sourceWidth = width;
    target->shownHeight = target->scaledHeight = target->sourceHeight = height;
    target->depth = depth;
}
