// Boxes written straight into bitmaps as rectangles: the four one-pixel edges of an outline box
// and filled or framed boxes into a pixel bitmap with its mask and alpha or pen plane.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// Edges of a box that clipping cut away (and that are therefore not drawn).
enum BoxEdgeCut : uint32_t {
    BOXCUT_LEFT = 1,
    BOXCUT_TOP = 2,
    BOXCUT_RIGHT = 4,
    BOXCUT_BOTTOM = 8,
};

// The rectangles of a box's one-pixel edges (at most four), in drawing order top, right, left,
// bottom. Without blending each edge has its full length; with it every pixel belongs to exactly
// one edge, and an edge left out hands its corner to its neighbour. A box one pixel wide or high
// is one rectangle. Returns how many were written.
int32_t draw_BoxEdgeRects(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t blended, uint32_t cut,
                          Rect *out);

// What the edges or boxes are written into; every bitmap may be NULL.
struct BoxPlanes {
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *plane;  // alpha channel or pen plane
};

// The four edges of the box: pixels in the colour (blended with strength 255 - transparency when
// transparent), the mask in maskMode, the plane the value. 0 or the first fill's error.
int32_t draw_BoxEdges(const BoxPlanes *planes, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                      int32_t transparency, int32_t maskMode, uint8_t planeValue, uint32_t cut);

// The box filled, or framed by its four edges: opaque pixels in the colour, the mask set (mode 0)
// and the plane 255 - transparency, which carries the transparency. 0 or the first fill's error.
int32_t draw_FillOrFrameRect(const BoxPlanes *planes, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t color, int32_t transparency, uint32_t frame);
