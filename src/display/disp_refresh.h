// The display library's output services: showing a rectangle of a bitmap in a display's window,
// the output step behind it, and the lists of rectangles waiting to be redrawn.
#pragma once

#include <cstdint>

#include "core/util/util.h"
#include "gfx/gfx_types.h"

struct DisplayRecord;
struct DirtyRectList;
struct DisplayBuffer;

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

// Frees both bitmaps of a display buffer and clears it.
void disp_FreeBuffer(DisplayBuffer *buffer);
// Whether a bitmap of that size can be had at all (the allocator's limits on a row and a plane of
// 4-byte pixels); a size that fails here fails every allocation of it.
bool disp_BitmapFits(int32_t width, int32_t height);
// Two buffers of that size and kind (pens or pixels) for disp_AllocBuffers, allocated before a
// size change touches anything: 0, or ERR_MEM with none kept.
int32_t disp_ReserveBuffers(int32_t width, int32_t height, uint32_t pens, DisplayBuffer reserved[2]);
// Whether the display's background copy and back buffer already have that size and kind.
bool disp_BuffersMatch(const DisplayRecord *display, int32_t width, int32_t height, uint32_t pens);
// Autoscaled with a scaled size: every refresh shows the whole picture scaled.
bool disp_AutoscaledWithSize(const DisplayRecord *display);
// Width and height of a bitmap of any kind, 0 for none.
int32_t disp_BitmapWidth(EngineBitmap *bitmap);
int32_t disp_BitmapHeight(EngineBitmap *bitmap);

// The scaling cache of the kind (a pen plane with pens set, else a pixel bitmap) at the size:
// reallocated only when the size differs, the cache of the other kind freed. NULL when it cannot
// be had.
EngineBitmap *disp_GetScaleCache(uint32_t pens, int32_t width, int32_t height);
void disp_FreeScaleCaches();
// How many times a cache was (re)allocated since the start: what tests watch.
uint32_t disp_ScaleCacheAllocations();

// Appends {x, y, x + width - 1, y + height - 1}. A full list grows by 1024 entries with grow set;
// otherwise, or when the larger array cannot be had, the rectangle is dropped and the full list
// keeps standing for a refresh of everything.
void disp_AddRectToList(DirtyRectList *list, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t grow);

// Adds a rectangle to the current display's list (whatever list is given) without growing it; one
// that covers the current output from 0, 0 or beyond marks the list full instead.
void disp_AddDirtyRect(DirtyRectList *ignored, int32_t x, int32_t y, int32_t width, int32_t height);

struct VMState;

// One pass over the list: a box that overlaps or touches another (no gap either way, corners
// included) takes it in, and the other is marked merged (x1 100000). Merged entries stay.
void disp_MergeRects(DirtyRectList *list);
// Merges the list and refreshes every entry left of the current display; the list is not emptied.
void disp_RedrawRectList(VMState *vm, DirtyRectList *list);
// Puts the display library's inner selection back after an offscreen selection that suspended it.
void disp_RestoreSelection(uintptr_t saved1, uintptr_t saved2);

struct BGPicNode;

// A video frame that another thread decoded, queued on its display for the main thread to show.
struct PendingRefresh {
    ListNode node;
    void *video;               // the video it belongs to: a newer frame of it replaces this one
    void *target;              // the video's frame holder
    EngineBitmap *frame;       // pixel bitmap; the node owns it until it is handed on
    int32_t x, y, width, height;
    const uint32_t *layerData; // first word non-zero for a video shown through a layer
};

// Queues a frame on the display (any thread): a frame of the same video still queued is
// replaced and freed with its node. The node and its frame belong to the display from here on.
void disp_QueuePendingRefresh(DisplayRecord *display, PendingRefresh *node);
// Shows every queued frame of every display (main thread): 0 or the layers engine's error.
int32_t disp_ProcessPendingRefresh(VMState *vm);
// Shows a video frame on the current display's kind of picture (pens for a palette display).
void disp_RefreshRectAlpha(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *display, int32_t dx,
                           int32_t dy, int32_t width, int32_t height);

// Redraws the whole display: margins black, the composed picture or the front buffer, then the
// videos' current frames.
void disp_RefreshAll(VMState *vm, DisplayRecord *display, uint32_t flags);
// Shows the front buffer: only the rectangles Flip converted to x, y, width, height unless full,
// the list overflowed or the display is scaled.
void disp_ShowBuffers(DisplayRecord *display, uint32_t full, uint32_t flags);
// The bitmaps that show the picture on the display (the palette only for pens).
int32_t disp_GetBGPicOutput(VMState *vm, DisplayRecord *display, BGPicNode *bgpic, EngineBitmap **pixels,
                            EngineBitmap **pens, uint32_t **palette);
// New background copy and back buffer at the picture's shown size (the two reserved ones when
// given, which it takes over): 0, ERR_BITMAP or ERR_ALLOCCHUNKY with the old buffers kept.
int32_t disp_AllocBuffers(DisplayRecord *display, BGPicNode *bgpic, DisplayBuffer *reserved = nullptr);
// Fills a rectangle of the window (picture coordinates) with an engine colour. 0.
int32_t disp_RectFill(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                      uint32_t flags);
// Paints the margin bars around a kept-proportion picture black.
void disp_ClearMargins(DisplayRecord *display);

// The checks of the commands that need the display itself as output: 0 or the error of the
// current output kind.
int32_t disp_CheckOutput(DisplayRecord *display);
// BeginRefresh, EndRefresh, RefreshDisplay and Cls on the current display.
int32_t disp_BeginRefresh(VMState *vm, uint32_t force);
int32_t disp_EndRefresh(VMState *vm);
int32_t disp_RefreshDisplay(VMState *vm, uint32_t flags);
int32_t disp_Cls(VMState *vm, uint32_t color);
