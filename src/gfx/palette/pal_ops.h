// Pen and palette operations on images: one worker resolves the image a script names (a brush, a
// background picture, an anim or sprite frame, a layer, the current display through its picture or
// its double buffer, or a palette object), applies one operation to its palette or pen plane and
// redraws what shows it. The palette library's pen commands and the brush and layer libraries'
// palette commands all go through it.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct EngineBitmap;
struct CycleRange;
struct BGPicNode;
struct DisplayRecord;
struct mvLayer;

enum PaletteOp : int32_t {
    PALOP_SETPEN = 0,             // pen, colour
    PALOP_GETPEN = 1,             // pen; result the colour
    PALOP_SETPALETTE = 2,         // colours, depth, transparent pen, cycle ranges and count
    PALOP_READPEN = 3,            // x, y; result the pen or -1
    PALOP_WRITEPEN = 4,           // x, y, pen
    PALOP_SETTRANSPARENTPEN = 5,  // transparent pen
    PALOP_SETDEPTH = 6,           // depth
    PALOP_SETCYCLETABLE = 7,      // cycle ranges and count; the worker owns them on success
    PALOP_GETFREEPEN = 8,         // result the lowest unused pen or -1
};

// The image the pen commands work on when they name none: an object type and identifier.
struct PaletteSource {
    int32_t type;
    ObjectId id;
};

// SelectPalette's choice; DISPLAY with id 0 (the current display) at start.
extern PaletteSource pal_CurrentSource;

// Runs one operation on the palette of the image {type, *id}. The options table at optionsIndex
// ("type", "id", "frame", "dither", "remap", "copycycletable", "clippen") is read only when the
// call has that many arguments; *id may be rewritten while the image is resolved. colors (256
// entries), depth, transparentPen, cycles and cycleCount are op 2's and 7's values, pen and colour
// ops 0, 4 and 5's (pen also 5's transparent pen), x and y ops 3 and 4's; *result receives the
// colour, the pen or -1 of ops 1, 3 and 8 (may be NULL for the others). 0 or an error code; the
// image is unchanged on error, but for a layer's private palette copy and cycle ranges lost to
// ERR_MEM after op 2 replaced the colours.
int32_t pal_RunPaletteOperation(VMState *vm, int32_t type, ObjectId *id, int32_t optionsIndex, int32_t op,
                                const uint32_t *colors, int32_t depth, int32_t transparentPen, CycleRange *cycles,
                                int32_t cycleCount, int32_t pen, uint32_t colour, int32_t x, int32_t y,
                                int32_t *result);

// Remaps an image's pens onto 2^newDepth colours: the given ones (256 entries), or with NULL a
// palette chosen for the image. On success the pen plane, palette (os_Alloc'd, the old one freed),
// depth and transparent pen are replaced: a background picture's new plane goes through
// bgpic_UpdateBitmapSets, a layer's is copied into its existing plane, any other replaces the old
// plane, which is freed. 0 or an error code, with the image as it was.
int32_t pal_RequantizeImage(EngineBitmap **pens, uint32_t **palette, int32_t *depth, int32_t *transparentPen,
                            int32_t width, int32_t height, const uint32_t *newColors, int32_t newDepth,
                            int32_t dither, int32_t newTransparentPen, BGPicNode *bgpic, mvLayer *layer);

// The switch LegacyControl sets for GetPen: while it is on, GetPen reads the colour straight from
// the current render target's palette.
extern int32_t pal_LegacyGetPen;

// How a display that shows a changed picture was brought up to date.
enum PaletteRefreshKind : int32_t {
    PALREFRESH_ADAPTERPALETTE = 1,  // the display adapter got the new palette
    PALREFRESH_ALL = 2,             // the whole display was redrawn
};
// Test builds follow the redraws of changed pictures through this (NULL: none).
void pal_SetRefreshTrace(void (*trace)(DisplayRecord *display, int32_t kind));
