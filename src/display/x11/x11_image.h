// The X11 back end's picture output: rectangles of engine bitmaps put into a display's window,
// and the three primitives that draw straight into it. Every call draws around the videos that
// play in the window and flushes the connection before it returns; every failure shows nothing.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

struct DisplayRecord;
struct EngineBitmap;
struct X11Window;

// Shows the width x height rectangle of the bitmap at (sx, sy), or of the pen plane through the
// palette (256 words) when pens is given, at (dx, dy) of the picture (the margins are added).
// Flag 0x20 draws over the videos.
void x11_PutImage(EngineBitmap *bitmap, int32_t sx, int32_t sy, DisplayRecord *display, int32_t dx, int32_t dy,
                  int32_t width, int32_t height, EngineBitmap *pens, const uint32_t *palette, uint32_t flags);
void x11_DrawLine(DisplayRecord *display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
void x11_DrawPoint(DisplayRecord *display, int32_t x, int32_t y, uint32_t color);
void x11_FillRect(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color);
// The GC's foreground for an engine colour (alpha ignored), as the window's visual spells it.
void x11_SetForeground(X11Window *window, uint32_t color);
// The window minus the videos playing in it (exclusive-or of their rectangles), installed as the
// GC's clip; None with flag 0x20, without videos, or when none plays on the display.
void x11_BuildClipRegion(DisplayRecord *display, Region *out, uint32_t flags);
void x11_ReleaseClipRegion(DisplayRecord *display, Region region);

// Test builds watch every XPutImage: the window, destination and size (NULL: nobody watches).
void x11_SetPutTrace(void (*trace)(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height));
