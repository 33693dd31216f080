// Redrawing a rectangle of a display from its parts (the background picture, the layers on it and
// the on-screen sprites, in that order) into the composed buffers, and the two entry points that
// other libraries call to refresh the current output.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct VMState;
struct DisplayRecord;
struct RenderTarget;

// Where a redraw goes instead of the display's composed buffers. The origin and the bounds are
// read only with REDRAW_OUTPUTORIGIN.
struct RedrawOutput {
    EngineBitmap *pixels;
    EngineBitmap *extraPlane;  // the output's alpha plane, written by the layer pass; when set, a
                               // negative x or y is allowed
    EngineBitmap *pens;
    uint32_t *palette;
    int32_t depth;
    int32_t x, y;
    int32_t boundsWidth, boundsHeight;
};

enum RedrawFlags : uint32_t {
    REDRAW_NOSPRITES = 1,
    REDRAW_SPRITESONLY = 2,      // no background, no layers unless REDRAW_LAYERSONLY
    REDRAW_DRAWBUFFER = 4,       // the background from the display's drawing buffers
    REDRAW_SCALED = 8,           // the picture's scaled image and size; the layers' unscaled records
    REDRAW_NOBACKGROUND = 16,    // layers only with REDRAW_LAYERSONLY
    REDRAW_BACKGROUNDONLY = 32,
    REDRAW_OUTPUTORIGIN = 64,    // origin and bounds from the output record
    REDRAW_LAYERSONLY = 128,     // no background, no sprites; the layer pass draws only the layers
                                 // flagged for a transition, hidden ones too
    REDRAW_NOSHADOWS = 0x100,
    REDRAW_NOBORDERS = 0x200,
    REDRAW_NOFILTERS = 0x400,    // no filtered images
    REDRAW_OPAQUE = 0x800,       // every layer, shadow and border drawn opaque
    REDRAW_NOTRANSFORMS = 0x1000,  // no transformed images
};

// Nothing for a width or height of 0 or less, nor for a negative x or y unless the output's extra
// plane is set. The source is read at x, y; output NULL means the display's composed buffers with
// the render target's palette and depth. 0, or the error of the background's blit (ERR_LOCKBMAP
// when a buffer cannot be locked), which ends the redraw.
int32_t gfx_RedrawDisplayRect(VMState *vm, DisplayRecord *display, RenderTarget *target, const RedrawOutput *output,
                              int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
// Redraws a rectangle of the current display (cut to its picture) and shows it: the composed
// buffers go to the display's selected output bitmap, or to the window when there is none. 0 or
// the error of the redraw or the blit.
int32_t gfx_RefreshDisplayRect(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
// Refreshes a rectangle of the current output: the display itself is redrawn and shown, a selected
// background picture collects the rectangle for the end of its selection, other outputs need
// nothing. 0 or the error of the display's refresh.
int32_t gfx_RefreshOutputRect(VMState *vm, int32_t x, int32_t y, int32_t width, int32_t height);
