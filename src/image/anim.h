// The anim library's services that other subsystems call, and the part of an anim's node they
// read.
#pragma once

#include <cstdint>

#include "core/obj.h"

struct VMState;
struct EngineBitmap;
struct DeclaredObject;
struct FileHandle;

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

enum AnimType : int32_t {
    ANIMTYPE_RASTER = 0,
    ANIMTYPE_VECTOR = 1,
};

struct AnimNode {
    ObjectNode header;  // type 4
    AnimFrame *frames;  // frameCount entries
    int32_t frameCount;
    int32_t width;
    int32_t height;
    int32_t animType;            // AnimType
    uint32_t vectorTransformed;
    int32_t frameWidth, frameHeight;  // 0: the anim's size
    uint32_t diskBased;          // frames are read from the file when shown
    uint32_t locked;
};

// The anim an identifier names: 0 and the node, else NULL and ERR_FINDARRAY (an automatic id that
// matches none), ERR_FINDANIM with the id as the error's number, or ERR_LOCKEDOBJ for a locked
// anim with LOOKUP_MODIFY. The flags are LookupFlags.
int32_t anim_FindAnim(VMState *vm, const ObjectId *id, AnimNode **node, uint32_t flags);
// Reads the anim part of a declaration (the applet's version major.minor) into a declared-image
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t anim_ReadDeclaredAnim(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);
// Rebuilds the display bitmaps of every anim's frames: 0 or an error code.
int32_t anim_RebuildFrameBitmaps(VMState *L);
