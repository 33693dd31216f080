// Clip regions (object type 35): a rectangle of an output, optionally shaped by a mask, that
// limits drawing on the output it is active on. Clipping, collision and the blitter read the
// record; the clipregion library (clipregion_lib.cpp) binds the commands.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_types.h"
#include "vm/aux/aux_args_conv.h"

struct VMState;

struct ClipRegion {
    ObjectNode header;        // type 35, id, handle, object data, next
    int32_t x, y;             // in output pixels, never negative once created
    int32_t width, height;
    EngineBitmap *shape;      // a BITMAP_MASK of width x height, NULL for a plain rectangle
    uint32_t keptForLayers;   // freed by the script but still shown by a layer
    uint32_t locked;
    uint32_t privateCopy;     // a layer's transformed copy, owned by the layer, not in the list
};

// Region kinds of CreateClipRegion.
enum ClipRegionKind : int32_t {
    CLIPKIND_BOX = 14,    // BOX of the graphics library
    CLIPKIND_SHAPE = 28,  // SHAPE
};

// Attributes of the type.
enum ClipRegionAttr : int32_t {
    CLIPATTR_WIDTH = 0,
    CLIPATTR_HEIGHT = 1,
    CLIPATTR_XPOS = 7,
    CLIPATTR_YPOS = 8,
};

// Every region in creation order (kept ones included, private copies never).
extern ObjectNode *gfx_ClipRegionList;

// The region of an id: LOOKUP_KEPTALIVE also finds regions kept for layers, LOOKUP_MODIFY
// refuses a locked one (ERR_LOCKEDOBJ). Not found: ERR_FINDARRAY for an automatic id, else
// ERR_FINDCLIPREGION with the number as the error's argument.
int32_t gfx_FindClipRegion(const ObjectId *id, ClipRegion **out, uint32_t flags);
// Unlinks and frees the region (kept ones too); the lookup's errors.
int32_t gfx_RemoveClipRegion(VMState *vm, const ObjectId *id);
// FreeClipRegion: every output lets go of the region, the sprites of the current picture too;
// while a layer shows it, it stays as a kept region (id 0, its own automatic id), else it is
// freed. Lookup errors come back only with report set.
int32_t gfx_FreeClipRegion(VMState *vm, const ObjectId *id, uint32_t report);
// The shape mask and the object data; the node is the caller's.
void gfx_FreeClipRegionData(VMState *vm, ClipRegion *region);
// Frees every kept region that no layer shows any more.
void gfx_PurgeKeptClipRegions(VMState *vm);
// Shutdown: every region leaves the layers' styles and is freed, and so is the work buffer.
void gfx_FreeAllClipRegions(VMState *vm);
// The size of the work buffer the clip masks are built in, 0 while there is none.
uint32_t gfx_ClipWorkBufferSize();

// A negative origin is cut off (the size shrinks by as much and the origin becomes 0). A mask is
// then replaced by a new one holding its part from the cut on, or, without a cut, by a copy when
// copy is set; the old one is freed with freeOld. 0 or ERR_ALLOCMASK (the mask left as it was).
int32_t gfx_CropClipMask(int32_t *x, int32_t *y, int32_t *width, int32_t *height, EngineBitmap **mask,
                         uint32_t copy, uint32_t freeOld);
// A new region after the special positions are resolved against the current output's scaled
// size and a negative origin is cut off; a shape is copied (the caller keeps its own). With a nil
// id the node is its own automatic id, given in *handleOut. 0, ERR_WRONGUSAGE when the region
// lies wholly left of or above the output, ERR_ALLOCMASK or ERR_MEM.
int32_t gfx_CreateClipRegion(const IntegerOrNil *id, int32_t x, int32_t y, int32_t width, int32_t height,
                             EngineBitmap *shape, void **handleOut);
// SetClipRegion: 0 or -1 clears the current output's region, another id activates that one; the
// current display's text cursor and margins follow. ERR_OUTPUTDEVICE, ERR_WRONGUSAGE on a mask
// selection or an alpha-channel selection without pens, lookup errors, ERR_WRONGCLIPREG for a
// region past the output's scaled size.
int32_t gfx_SetClipRegion(VMState *vm, const ObjectId *id);
// GetAttribute for type 35.
int32_t gfx_GetClipRegionAttr(VMState *vm, int32_t attribute, ObjectId *id);

// The source of a blit through a shaped region, made into one that carries the region: a 1-bit
// mask (the region's bit, at the destination minus the region's origin, AND the source mask's),
// or, for a source with an alpha channel or with pens and a transparent key, an 8-bit plane (the
// source byte inside the region, 0 or the key outside). It is laid out at the source
// coordinates, sourceWidth wide and sy + height rows, and takes the alpha slot, the pen slot, the
// extra mask slot (pens without a key) or the mask slot. Without an adapter owning bitmaps it is
// the work buffer; with one a new plane, locked, handed back in newMask or newAlpha with its lock
// token for the caller to unlock and free. 1, or 0 with nothing changed when memory or a lock
// fails (the blit then draws nothing).
int32_t gfx_MakeBlitClipMask(const ClipRegion *region, EngineBitmap *friendBitmap, int32_t sx, int32_t sy,
                             int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t key,
                             EngineBitmap **mask, EngineBitmap **alpha, EngineBitmap **pens,
                             EngineBitmap **extraMask, EngineBitmap **newMask, EngineBitmap **newAlpha,
                             uintptr_t *lockToken);

// The clipregion library.
struct ConstantRow;
int32_t clip_InitLibrary(VMState *vm);
const ConstantRow *clip_GetConstants();

// A layer's private copy of a region under its matrix (or, with displayScale, under the current
// display's scale factors): a plain rectangle under a pure scale is multiplied out, under any other
// matrix it becomes the shape of its turned corners, and a shape mask is transformed around the
// anchor fractions. With scalePosition the position is placed again by positionMatrix and scaled
// by the display's factors. A negative origin is cut off. NULL when memory fails.
ClipRegion *gfx_TransformClipRegion(const ClipRegion *region, const double *matrix, const double *positionMatrix,
                                    uint32_t scalePosition, uint32_t displayScale, double anchorX, double anchorY);
