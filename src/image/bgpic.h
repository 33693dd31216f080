// The background-picture library's services that the display library calls. A background
// picture's node begins with its render target.
#pragma once

#include <cstdint>

#include "core/evt_types.h"
#include "core/obj.h"
#include "gfx/gfx_target.h"

struct VMState;
struct BGPicNode;
struct EngineBitmap;
struct BackgroundFill;
struct ClipRegion;
struct CycleRange;
struct DeclaredObject;
struct FileHandle;

// A background picture. Its node begins with its render target, so that a picture is drawn into
// like any other output. Until the background-picture library is built, the list behind the
// lookup is filled by whoever makes the nodes (tests); the lookup's rules are the real ones.
struct BGPicNode {
    RenderTarget target;     // the shown, scaled and source images, sizes, depth, palette, layers
    ObjectNode header;       // type 1, the id, the next picture of the list
    uint32_t imageType;      // IMAGETYPE_VECTOR pictures are rendered, they cannot be drawn into
    int32_t transparentColor;  // or the transparent pen of a palette picture; -1 none
    uint32_t locked;
    CycleRange *colourRanges;  // colour-cycling ranges of a palette picture, owned
    uint32_t colourRangeCount;
};

// The picture an identifier names: 0 and the node, ERR_LOCKEDOBJ for a locked picture with
// LOOKUP_MODIFY, ERR_FINDARRAY for an automatic id that matches none, else ERR_FINDBGPIC with the
// id as the error's number.
int32_t bgpic_FindBGPic(VMState *vm, const ObjectId *id, BGPicNode **node, uint32_t flags);
// The list the lookup walks; nodes are the caller's.
void bgpic_AppendNode(BGPicNode *node);
void bgpic_RemoveNode(BGPicNode *node);
// Non-zero while any display shows the picture.
uint32_t bgpic_IsShownOnDisplay(const BGPicNode *bgpic);
// Rebuilds the shown and scaled images from the source image after it was drawn into (a new pen
// plane, when given, becomes the original). 0 or an error code.
int32_t bgpic_UpdateBitmapSets(BGPicNode *bgpic, int32_t width, int32_t height, EngineBitmap *pens, uint32_t flag);

// What the display library answers about the picture it shows.
struct BGPicInfo {
    ObjectId id;
    int32_t width, height;       // the picture's size for the script
    int32_t depth;
    uint32_t *palette;           // 256 entries of a palette picture, else NULL
    EngineBitmap *pens;          // the pen plane of a palette picture, else NULL
    int32_t transparentPen;      // -1 none
    const uint8_t *cycles;       // colour-cycling entries of 6 bytes
    uint32_t cycleCount;
};

void bgpic_GetInfo(const BGPicNode *bgpic, BGPicInfo *out);
// Frees a background picture that a display owned.
void bgpic_FreeBGPic(VMState *vm, BGPicNode *bgpic);
// Walks every background picture: the first, then the next; NULL at the end.
BGPicNode *bgpic_First();
BGPicNode *bgpic_Next(BGPicNode *bgpic);

// A clip region that is being freed leaves every layer style of every picture that uses it.
void bgpic_ClearLayerClipRegion(ClipRegion *region);
// A clip region that is being freed leaves the on-screen sprites of the current display's
// picture, and the area they cover is shown again.
void bgpic_ClearSpriteClipRegion(VMState *vm, ClipRegion *region);
// Reads the BGPic part of a declaration (the applet's version major.minor) into a declared-BGPic
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t bgpic_ReadDeclaredBGPic(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);
// Rebuilds the display bitmaps of every background picture: 0 or an error code.
int32_t bgpic_RebuildBitmaps(VMState *vm);
// Bitmaps of ARGB pixels composed over a background fill (no pixels: the fill alone). 0 or an
// error code.
int32_t bgpic_BuildBitmapsWithFill(VMState *vm, const uint32_t *pixels, const BackgroundFill *fill,
                                   int32_t transparentColour, int32_t width, int32_t height, int32_t pixelsPerRow,
                                   EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                                   EngineBitmap **penPlane);

// A pixel bitmap (a pen plane for a palette picture) showing the rectangle of the picture with
// its layers and sprites; *isPrivate tells that the caller frees it. 0 or an error code.
int32_t bgpic_RenderBGPicImage(VMState *vm, BGPicNode *bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                               EngineBitmap **pixels, EngineBitmap **pens, uint32_t *isPrivate);
