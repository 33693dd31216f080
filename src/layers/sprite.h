// The sprite library's services that other subsystems call.
#pragma once

#include <cstdint>

#include "core/obj.h"

struct VMState;
struct EngineBitmap;

// One frame of a sprite.
struct SpriteFrame {
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    uint32_t *palette;       // 256 colours of a palette frame, else NULL
    int32_t transparentPen;  // -1 none
    int32_t depth;           // 1 to 8 with pens, else 24 or 32
};

// The part of a sprite's node that other libraries read.
struct Sprite {
    ObjectNode header;  // type 32
    int32_t width;
    int32_t height;
    int32_t frameCount;
};

// One sprite shown on the current display: its rectangle and its current frame.
struct SpriteOnScreen {
    int32_t x, y, width, height;
    int32_t frame;  // from 1
    Sprite *sprite;
    // The current frame's planes.
    EngineBitmap *mask, *alpha, *pens;
    int32_t transparentPen;
};

// The sprite an identifier names: 0 and the sprite, else NULL and ERR_FINDARRAY (an automatic id
// that matches none), ERR_FINDSPRITE with the id as the error's number, or ERR_LOCKEDOBJ. The flags
// are LookupFlags.
int32_t sprite_FindSprite(const ObjectId *id, Sprite **out, uint32_t flags);
// The frame of that index (from 0), or NULL outside the sprite's frames.
SpriteFrame *sprite_GetFrame(Sprite *sprite, int32_t index);
// 0 with the entry, or ERR_SPRITEONSCREEN (number set) / ERR_SPRITEONSCREEN2.
int32_t sprite_FindOnScreen(const ObjectId *id, SpriteOnScreen *out, uint32_t flags);
// Rebuilds the display bitmaps of every sprite: 0 or an error code.
int32_t sprite_RebuildBitmaps(VMState *L);
