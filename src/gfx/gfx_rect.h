// Rectangles and clipping, and the small geometry of point lists, transformed rectangles and
// shadow room. All coordinates are signed 32-bit; boxes are inclusive corners.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct ClipRegion;

// Two boxes share at least one pixel.
bool gfx_BoxesOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                      int32_t by2);
// Two rectangles overlap; rectangles that only touch do not.
bool gfx_RectsOverlap(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                      int32_t bh);
// Grows the first rectangle to cover the second.
void gfx_UnionRect(int32_t *x, int32_t *y, int32_t *w, int32_t *h, int32_t x2, int32_t y2, int32_t w2, int32_t h2);
// The common part; w or h is 0 or less when the rectangles do not meet.
void gfx_IntersectRects(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                        int32_t bh, int32_t *x, int32_t *y, int32_t *w, int32_t *h);
// Clips a rectangle to a bounding rectangle, left and top first, then right and bottom.
void gfx_ClipRectToBounds(int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t *x, int32_t *y, int32_t *w,
                          int32_t *h);
// Clips a destination rectangle to a region's rectangle, moving the source origin by what the
// destination origin moves; nothing without a region.
void gfx_ClipToRegion(const ClipRegion *region, int32_t *dx, int32_t *dy, int32_t *sx, int32_t *sy, int32_t *w,
                      int32_t *h);
// The clipping step of every blit: against an enabled region's edges (instead of the
// destination's), else the destination's, and the source's right and bottom. A negative
// destination origin moves the source origin; a negative source origin is left alone (callers
// other than the blitter test sx, sy >= 0 themselves). w or h of 0 or less: nothing to draw.
void gfx_ClipBlitRect(const ClipRegion *region, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy, int32_t *w,
                      int32_t *h, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                      uint32_t regionEnabled);

// Moves points (pairs of doubles x, y) so that their bounding box starts at 0, 0; width and
// height are max - min + 1, or + 65536 with fixedPoint (16.16 coordinates). No points: all 0.
void gfx_NormalizePoints(double *points, int32_t count, uint32_t fixedPoint, double *minX, double *minY,
                         double *width, double *height);
// The bounds of a rectangle transformed by m0..m3 (x' = m0 x + m2 y, y' = m1 x + m3 y) around the
// anchor (w * anchorX, h * anchorY).
void gfx_TransformedRectBounds(const double *matrix, double *minX, double *minY, double *width, double *height,
                               double x, double y, double w, double h, double anchorX, double anchorY);
// The room a shadow of that size and direction adds to an object's size, and its four margins.
void gfx_AddShadowOffset(int32_t direction, int32_t size, int32_t *width, int32_t *height);
void gfx_ShadowMargins(int32_t size, int32_t direction, int32_t *left, int32_t *top, int32_t *right,
                       int32_t *bottom);
