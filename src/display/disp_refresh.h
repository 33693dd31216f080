// The display library's output services: showing a rectangle of a bitmap in a display's window,
// the output step behind it, and the lists of rectangles waiting to be redrawn.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct DisplayRecord;
struct DirtyRectList;

// Flags of disp_RefreshRect and disp_BlitToWindow.
enum RefreshFlags : uint32_t {
    REFRESH_SCALED = 0x1,        // the source has the picture's size and may be shown scaled
    REFRESH_NOVIDEO = 0x2,
    REFRESH_FORCEVIDEO = 0x4,
    REFRESH_FULLPASS = 0x8,
    REFRESH_DIRECT = 0x10,
    REFRESH_SKIPCLIP = 0x20,
    REFRESH_SKIPSATS = 0x40,
    REFRESH_FORCE = 0x80,        // show even while refreshes are batched
    REFRESH_WASSCALED = 0x100,
    REFRESH_ALPHA = 0x800,
    REFRESH_FULL = 0x1000,
};

// Shows a rectangle of the pixel bitmap, else of the pen plane through the palette, in the
// display's window.
void disp_RefreshRect(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *display, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, EngineBitmap *pens, const uint32_t *palette, uint32_t flags);
// Copies a rectangle of a bitmap set into the display's window, scaled when both scaled sizes are
// given; the clip shape (or NULL) limits the output.
void disp_BlitToWindow(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *display, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                       int32_t transparentPen, void *clipShape);

// Appends {x, y, x + width - 1, y + height - 1}. A full list grows by 1024 entries with grow set;
// otherwise, or when the larger array cannot be had, the rectangle is dropped and the full list
// keeps standing for a refresh of everything.
void disp_AddRectToList(DirtyRectList *list, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t grow);

// Marks a rectangle of the current display for refresh; one that covers the whole picture from 0, 0
// marks the whole display instead of adding an entry.
void disp_AddDirtyRect(DirtyRectList *list, int32_t x, int32_t y, int32_t width, int32_t height);

struct VMState;

// One pass over the list: a box that overlaps or touches another (no gap either way, corners
// included) takes it in, and the other is marked merged (x1 100000). Merged entries stay.
void disp_MergeRects(DirtyRectList *list);
// Merges the list and refreshes every entry left of the current display; the list is not emptied.
void disp_RedrawRectList(VMState *vm, DirtyRectList *list);
// Puts the display library's inner selection back after an offscreen selection that suspended it.
void disp_RestoreSelection(uintptr_t saved1, uintptr_t saved2);
// Redraws a whole display from its background picture, layers and sprites and shows it (the
// double buffer instead while double buffering or a selection is active).
void disp_RefreshAll(VMState *vm, DisplayRecord *display, uint32_t flags);
