// The anim library's services that other subsystems call.
#pragma once

#include <cstdint>

#include "core/obj.h"
#include "gfx/gfx_types.h"

struct VMState;

enum AnimType : int32_t {
    ANIMTYPE_RASTER = 0,
    ANIMTYPE_VECTOR = 1,
};

// One frame of an anim: its planes, palette and depth.
struct AnimFrame {
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uintptr_t reserved1, reserved2;
    uint32_t *palette;
    uintptr_t reserved3;
    int32_t depth;
    uintptr_t reserved4;
    int32_t transparentPen;
};

// The fields of an anim that the other subsystems read.
struct AnimNode {
    ObjectNode header;           // type 4
    int32_t animType;            // AnimType
    uint32_t vectorTransformed;
    AnimFrame *frames;
    int32_t frameCount;
    int32_t width, height;       // of the anim
    int32_t frameWidth, frameHeight;
    uint32_t diskBased;          // frames are read from the file when shown
    uint32_t locked;
};

// The anim an identifier names, checked against the LookupFlags: 0 and the node, ERR_FINDARRAY,
// ERR_FINDANIM (the id as the error's number) or ERR_LOCKEDOBJ.
int32_t anim_FindAnim(VMState *vm, const ObjectId *id, AnimNode **node, uint32_t flags);
// Rebuilds the display bitmaps of every anim's frames: 0 or an error code.
int32_t anim_RebuildFrameBitmaps(VMState *L);
