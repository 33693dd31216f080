// The anim library's services that other subsystems call, and the part of an anim's node they
// read.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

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

struct ImageHandle;
struct DrawTransform;
struct DrawTags;

// Frame n (from 0) of the anim: its bitmaps, palette, depth, transparent pen and image handle.
// Frames read from disk are decoded into new bitmaps that the caller frees (*isNew set). 0 or an
// error code.
int32_t anim_GetFrameImage(VMState *vm, AnimNode *anim, int32_t frame, int32_t zero, int32_t one,
                           EngineBitmap **pixels, EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                           uint32_t **palette, int32_t *depth, int32_t *transparentPen, ImageHandle **image,
                           uint32_t *isNew);
// The frame's delay in milliseconds, else the stream's for disk anims, else 0.
int32_t anim_GetFrameDelay(AnimNode *anim, int32_t frame);
// Inserts a layer for the anim on the current background picture; the bitmaps (all NULL when the
// layer refers to the anim) pass to the layer, the image handle is released on failure.
int32_t anim_AddAnimLayer(VMState *vm, const ObjectId *id, int32_t x, int32_t y, int32_t width, int32_t height,
                          const DrawTransform *transform, const DrawTags *tags, EngineBitmap *pixels,
                          EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, uint32_t *palette,
                          ImageHandle *image, int32_t frame, int32_t frameCount, int32_t delay, intptr_t layer,
                          uint32_t flags);
