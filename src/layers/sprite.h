// The sprite library's services that other subsystems call.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct EngineBitmap;
struct DeclaredObject;
struct FileHandle;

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
// Reads the sprite part of a declaration into a declared-image description hung on it: 0,
// ERR_READ or ERR_MEM.
int32_t sprite_ReadDeclaredSprite(FileHandle *file, DeclaredObject *obj);
// Turns the frames that still hold ARGB pixels into bitmaps after the display changed: 0 or
// the first error.
int32_t sprite_BuildPendingFrames(VMState *L);

struct BlitArgs;
struct RenderTarget;
struct BGPicNode;

// 1 when an on-screen sprite of the picture meets the rectangle, else 0.
uint32_t sprite_HitsRect(BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height);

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
