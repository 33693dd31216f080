// The Line engine: straight lines of 1 to 64 pixels with optional arrowheads, drawn onto the
// current output (one-pixel lines straight into a display's window and back buffer or into a
// selection) or into a new LINE layer. Main thread only.
#pragma once

#include <cstdint>

#include "draw/draw_shape.h"

enum ArrowheadMode : int32_t {
    ARROWHEAD_NONE = 0,
    ARROWHEAD_SINGLE = 1,  // at the end point
    ARROWHEAD_DOUBLE = 2,  // at both ends
};

constexpr int32_t DRAW_MAXLINETHICKNESS = 64;
// Opening angles of arrowheads, in radians.
constexpr double DRAW_THICKARROWANGLE = 0.6;
constexpr double DRAW_THINARROWANGLE = 0.5;

// The arrowhead at the tip of a line coming from the start: a base corner, the tip, the other
// base corner at index, index + 1 and index + 2 of v (pixel pairs). The corners lie
// 3 width / sin(angle / 2) back from the tip, truncated to whole pixels.
void draw_ArrowheadTriangle(double startX, double startY, double tipX, double tipY, int32_t index, double *v,
                            double width, double angle);

// Clips the segment along its first coordinate to [low, high], moving the end points along the
// line (the second coordinate interpolated and truncated). 1 when something is left, 0 when the
// segment lies wholly outside. A rectangle is one call for x and one for y with the pairs swapped.
int32_t draw_ClipLineToSpan(int32_t *a1, int32_t *b1, int32_t *a2, int32_t *b2, int32_t low, int32_t high);

// A one-pixel line into a raw buffer of 4-byte pixels of width x height (drawing is clipped to
// it), the colour packed for the format, blended at strength (255 opaque).
void draw_LineIntoPixels(uint8_t *pixels, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                         int32_t y2, uint32_t color, int32_t strength, int32_t format, int32_t bytesPerRow);
// A one-pixel line into an engine pixel bitmap: a video bitmap, or any bitmap when the adapter
// draws lines into its bitmaps (ADAPTERBLIT_LINE), through the adapter's Line entry; else under
// pixel access at full strength.
void draw_LineIntoBitmap(EngineBitmap *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
// Into the pixel bitmap when there is one, else the pen value into the mask or plane.
void draw_PlainLine(EngineBitmap *pixels, EngineBitmap *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    uint32_t color, int32_t pen);

// Draws the line from (x1, y1) to (x2, y2) in colour (0xTTRRGGBB). x and y are the top-left of
// its bounding box (special positions resolved here); thickness is clamped to 1..64 after the
// transform's scale; flags as for draw_DrawShape. 0, ERR_WRONGUSAGE for an arrowhead mode above
// 2, ERR_OUTPUTDEVICE without a display, the selection hook's error, the allocation codes, or
// the polygon path's error.
int32_t draw_DrawLineShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x,
                           int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                           int32_t thickness, int32_t arrowhead, int32_t paletteMode, DrawTransform *transform,
                           DrawTags *tags, uint32_t flags);
