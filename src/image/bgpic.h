// The background-picture library's services that the display library calls. A background
// picture's node begins with its render target.
#pragma once

#include <cstdint>

#include "core/evt_types.h"

struct VMState;
struct BGPicNode;
struct EngineBitmap;
struct BackgroundFill;
struct ClipRegion;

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
// The background picture an identifier names: 0 and the node, else NULL and ERR_FINDARRAY (an
// automatic id that matches none) or ERR_FINDBGPIC with the id as the error's number. The flags
// are LookupFlags.
int32_t bgpic_FindBGPic(VMState *vm, const ObjectId *id, BGPicNode **node, uint32_t flags);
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
// Rebuilds the display bitmaps of every background picture: 0 or an error code.
int32_t bgpic_RebuildBitmaps(VMState *vm);
// Bitmaps of ARGB pixels composed over a background fill (no pixels: the fill alone). 0 or an
// error code.
int32_t bgpic_BuildBitmapsWithFill(VMState *vm, const uint32_t *pixels, const BackgroundFill *fill,
                                   int32_t transparentColour, int32_t width, int32_t height, int32_t pixelsPerRow,
                                   EngineBitmap **pixelBitmap, EngineBitmap **mask, EngineBitmap **alpha,
                                   EngineBitmap **penPlane);
