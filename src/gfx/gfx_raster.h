// The lowest drawing layer: plotting through a pen record (clip, texture, coverage blending, mask
// and alpha-plane output), drawing 8-bit coverage masks, anti-aliased and thick lines, and
// scan-line filling of polygons into 1-bit masks. Nothing here locks or allocates: the caller
// locks the planes and describes them in the PenContext.
//
// With the clip flag clear the primitives write wherever the coordinates point: callers set the
// clip rectangle to the target's bounds or pass only coordinates inside the target, its mask and
// its alpha planes. The polygon filler's vertices must lie inside its mask.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// One drawing pass. Zero it, fill it; only the coverage (and, with a texture, the three channel
// fields) change while drawing.
struct PenContext {
    uint32_t *target;            // the target's locked pixels, addressed as 32-bit words
    int32_t targetRowLength;     // pixels per row
    int32_t targetBytesPerPixel; // only 4 writes pixels
    const uint32_t *texture;     // in the target's format, read at the target's x, y; NULL = none
    int32_t textureRowLength;
    const uint8_t *alphaSource;  // 8-bit plane copied into the alpha plane; NULL = none
    int32_t alphaSourceBytesPerRow;
    uint8_t *mask;               // 1-bit mask receiving the shape; NULL = none
    int32_t maskBytesPerRow;
    uint8_t *alphaPlane;         // 8-bit plane receiving coverage; NULL = none
    int32_t alphaPlaneBytesPerRow;
    int32_t thickness;           // line width of gfx_DrawThickLine
    int32_t format;              // the target's PixelFormat
    uint32_t color;              // the pen colour, 0xAARRGGBB
    uint32_t packedColor;        // gfx_PackColor(color, format, 0)
    int32_t coverage;            // of the pixel being plotted, 0-255 (its low byte goes to the alpha plane)
    int32_t opacity;             // 0-255, 255 opaque
    int32_t red, green, blue;    // the pen colour's channels
    uint32_t clip;               // non-zero: the clip rectangle and clip mask apply
    int32_t clipX, clipY, clipWidth, clipHeight;
    const uint8_t *clipMask;     // bit (0, 0) at the clip origin; NULL = rectangle only
    int32_t clipMaskBytesPerRow;
    int32_t maskMode;            // MaskMode applied to the mask for each plotted pixel
    uint32_t accumulateAlpha;    // gfx_PenCompositeCoverage combines with the alpha already there
};

// Fills the colour fields of a pen from an engine colour: colour, packed colour (in pen->format),
// red, green, blue.
void gfx_SetPenColor(PenContext *pen, uint32_t color);

// Plots one pixel: clip, pixel, mask, alpha plane, in that order; a clipped pixel changes nothing.
void gfx_PenPlot(PenContext *pen, int32_t x, int32_t y);
// Draws a width x height 8-bit coverage mask with its top-left corner at x, y; bytes of 0 are
// skipped. twoLevel: every non-zero byte is drawn at the pen's current coverage.
void gfx_PenCompositeCoverage(const uint8_t *coverage, int32_t x, int32_t y, PenContext *pen, int32_t width,
                              int32_t height, int32_t bytesPerRow, uint32_t twoLevel);
// An anti-aliased line one pixel wide (16.16 fixed point, two pixels per step of the major axis).
void gfx_PenDrawAALine(PenContext *pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// A Bresenham line stroked with a run of pixels across its minor axis as wide as the pen's
// thickness.
void gfx_DrawThickLine(PenContext *pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Sets the bits of a filled polygon (count vertices, pairs of x, y) in a 1-bit mask; scratch holds
// at least count integers.
void gfx_ScanFillPolygon(uint8_t *mask, int32_t bytesPerRow, int32_t *scratch, const int32_t *points,
                         int32_t count);
