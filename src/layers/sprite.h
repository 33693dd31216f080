// The sprite library's services that other subsystems call.
#pragma once

#include <cstdint>

#include "core/obj.h"

struct VMState;
struct Sprite;
struct EngineBitmap;

// One sprite shown on the current display: its rectangle and its current frame.
struct SpriteOnScreen {
    int32_t x, y, width, height;
    int32_t frame;  // from 1
    Sprite *sprite;
    // The current frame's planes.
    EngineBitmap *mask, *alpha, *pens;
    int32_t transparentPen;
};

// 0 with the entry, or ERR_SPRITEONSCREEN (number set) / ERR_SPRITEONSCREEN2.
int32_t sprite_FindOnScreen(const ObjectId *id, SpriteOnScreen *out, uint32_t flags);
// Rebuilds the display bitmaps of every sprite: 0 or an error code.
int32_t sprite_RebuildBitmaps(VMState *L);

struct BlitArgs;
struct RenderTarget;

// 0 when no on-screen sprite of the current render target meets the blit's destination rectangle
// (nothing done). Otherwise 1 after the background under them was redrawn, the blit performed into
// the display's composed buffers (its drawing buffers with flag 4), the sprites drawn on top and,
// unless flag 32, the rectangle shown. The selection record of the arguments is not read.
int32_t sprite_BlitUnderSprites(const BlitArgs *args);
// Draws the on-screen sprites that meet the rectangle of the render target into the output at
// (outputX, outputY), cut to the bounds.
void sprite_RedrawSprites(VMState *vm, RenderTarget *target, int32_t x, int32_t y, int32_t width, int32_t height,
                          EngineBitmap *outputPixels, int32_t outputX, int32_t outputY, int32_t boundsWidth,
                          int32_t boundsHeight, EngineBitmap *outputPens, uint32_t *palette, int32_t depth,
                          uint32_t flags);
