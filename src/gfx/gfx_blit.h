// The general blit: the one call through which every drawing library puts a picture somewhere. It
// decides from what the source carries (mask, alpha channel, pens, plain pixels) and where it goes
// (given bitmaps, the current display's buffers or its window, the selected object's planes) which
// kernel of the core combines the planes; it touches no pixel itself.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct VMState;
struct ClipRegion;
struct DisplayRecord;
struct SelectionState;

// Flags of gfx_Blit.
enum BlitFlags : uint32_t {
    BLIT_NOREGION = 1,      // the clip region applies neither to the clipping nor as a shape
    BLIT_NOSPRITES = 2,     // no hand-off to the sprites
    BLIT_DRAWBUFFER = 4,    // to the display with layers off: into its drawing buffers
    BLIT_REDRAW = 8,        // to the display with layers on: redraw the rectangle instead
    BLIT_EXPLICIT = 16,     // the given destination and selection, no fallbacks, no mirroring
    BLIT_NOSHOW = 32,       // with 4 or 64: do not show the result in the window
    BLIT_ALWAYSBUFFER = 64, // to the display: into its drawing buffers whatever the layers state
    BLIT_DIRECT = 128,      // to the display's direct window output when that is active
    BLIT_NOCLIP = 256,      // the caller has clipped
};

// The arguments of a blit in their fixed order; handles may be NULL. The palettes are 256 colours.
struct BlitArgs {
    VMState *vm;                  // handed on to the sprite and redraw hooks
    EngineBitmap *sourcePixels;
    int32_t sx, sy;               // negative: nothing is drawn
    EngineBitmap *destPixels;
    EngineBitmap *destPens;
    uint32_t *destPalette;
    int32_t destDepth;            // the destination palette has 2^depth pens
    int32_t dx, dy;
    int32_t width, height;
    int32_t sourceWidth, sourceHeight;  // bounds of the source for clipping
    int32_t destWidth, destHeight;      // bounds of the destination for clipping
    uint32_t flags;               // BlitFlags
    EngineBitmap *sourceMask;
    EngineBitmap *sourceAlpha;
    EngineBitmap *sourcePens;
    uint32_t *sourcePalette;
    int32_t key;                  // transparent pen of a pen source; fill colour of a plane without
                                  // source pixels; -1 none
    int32_t paletteMode;          // -1: the current palette mode
    int32_t drawPen;              // -1: the current draw pen
    int32_t ditherMode;           // -1: the current dither mode
    ClipRegion *clipRegion;
    SelectionState *selection;    // written besides the destination; used with BLIT_EXPLICIT
};

// What cannot be done is skipped (a clipped-away rectangle, a source the destination cannot take);
// a bitmap that cannot be locked ends the drawing with ERR_LOCKBMAP (or a remapper's ERR_MEM), the
// planes drawn before it kept and shown. 0 otherwise.
int32_t gfx_Blit(VMState *vm, EngineBitmap *sourcePixels, int32_t sx, int32_t sy, EngineBitmap *destPixels,
                 EngineBitmap *destPens, uint32_t *destPalette, int32_t destDepth, int32_t dx, int32_t dy,
                 int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                 int32_t destHeight, uint32_t flags, EngineBitmap *sourceMask, EngineBitmap *sourceAlpha,
                 EngineBitmap *sourcePens, uint32_t *sourcePalette, int32_t key, int32_t paletteMode, int32_t drawPen,
                 int32_t ditherMode, ClipRegion *clipRegion, SelectionState *selection);
// The same with the arguments in one record.
int32_t gfx_BlitArgs(const BlitArgs *args);

// The display record that belongs to no window: it stands in as the current display while a blit
// or a selection draws with no display open. Its selection starts as the display itself.
DisplayRecord *gfx_SpareDisplay();

// Whether the display shows a scaled picture: auto-scaling with a scaled width and height.
bool gfx_DisplayScaledOutput(const DisplayRecord *display);
