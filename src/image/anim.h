// The anim library's services that other subsystems call, and the part of an anim's node they
// read.
#pragma once

#include <cstdint>

#include "core/obj.h"

struct VMState;
struct EngineBitmap;

// One frame of an anim held in memory.
struct AnimFrame {
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    uint32_t *palette;       // 256 colours of a palette frame, else NULL
    int32_t depth;           // 1 to 8 with pens, else 24 or 32
    int32_t transparentPen;  // -1 none
};

struct AnimNode {
    ObjectNode header;  // type 4
    AnimFrame *frames;  // frameCount entries
    int32_t frameCount;
    int32_t width;
    int32_t height;
};

// The anim an identifier names: 0 and the node, else NULL and ERR_FINDARRAY (an automatic id that
// matches none), ERR_FINDANIM with the id as the error's number, or ERR_LOCKEDOBJ for a locked
// anim with LOOKUP_MODIFY. The flags are LookupFlags.
int32_t anim_FindAnim(VMState *vm, const ObjectId *id, AnimNode **node, uint32_t flags);
// Rebuilds the display bitmaps of every anim's frames: 0 or an error code.
int32_t anim_RebuildFrameBitmaps(VMState *L);
