// The sprite library's services that other subsystems call.
#pragma once

#include <cstdint>

#include "core/obj.h"

struct VMState;
struct Sprite;
struct EngineBitmap;
struct DeclaredObject;
struct FileHandle;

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
// Reads the sprite part of a declaration into a declared-image description hung on it: 0,
// ERR_READ or ERR_MEM.
int32_t sprite_ReadDeclaredSprite(FileHandle *file, DeclaredObject *obj);
// Turns the frames that still hold ARGB pixels into bitmaps after the display changed: 0 or
// the first error.
int32_t sprite_BuildPendingFrames(VMState *L);
