// Coverage rendering: a polygon or a line drawn into a temporary 8-bit coverage image and a
// colour composited through it into a pixel bitmap, a raw pixel buffer, a mask and an alpha or
// pen plane, all optional. The line-based shapes, the Line engine and the plug-in drawing back
// ends draw through it. Main thread only.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct ClipRegion;

// The most a stroked outline or thick line may be; thicker ones leave the coverage empty.
constexpr int32_t DRAW_MAXCOVERAGETHICKNESS = 255;

// An 8-bit coverage image: rows padded to 4 bytes, cleared to 0, drawn into with 255.
struct CoverageImage {
    uint8_t *data;
    int32_t width, height;
    int32_t bytesPerRow;
};

// A cleared image of width x height (os_Alloc, so allocation-failure tests reach it): 0, or
// ERR_MEM with nothing allocated (also for an empty or oversized image).
int32_t draw_AllocCoverage(CoverageImage *image, int32_t width, int32_t height);
void draw_FreeCoverage(CoverageImage *image);

// The rasteriser behind the coverage image. Points are int32 {x, y} pairs with `shift`
// fractional bits. 0 when drawn, -1 when the rasteriser refused the input (nothing drawn or part
// of it; the caller treats the coverage as unusable).
int32_t draw_CoverageFillPoly(CoverageImage *image, const int32_t *points, int32_t count, int32_t shift);
// The same with anti-aliased edges (shapes smoothed on the line-based path).
int32_t draw_CoverageFillPolySmooth(CoverageImage *image, const int32_t *points, int32_t count, int32_t shift);
int32_t draw_CoverageClosedPolyline(CoverageImage *image, const int32_t *points, int32_t count, int32_t thickness,
                                    uint32_t antiAlias, int32_t shift);
int32_t draw_CoverageLine(CoverageImage *image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          uint32_t antiAlias);

// The planes of one render. Bitmaps are locked for the render; raw buffers are taken as they are
// and need their size (rawWidth, rawHeight: drawing is clipped to it).
struct CoverageTarget {
    EngineBitmap *pixels;        // a pixel bitmap, or NULL
    uint8_t *rawPixels;          // or a caller's buffer of 4-byte pixels
    int32_t rawPixelsBytesPerRow;
    int32_t rawFormat;           // PixelFormat of rawPixels
    int32_t rawWidth, rawHeight; // size of every raw buffer given
    EngineBitmap *mask;          // a 1-bit mask receiving the shape (or rawMask)
    uint8_t *rawMask;
    int32_t rawMaskBytesPerRow;
    EngineBitmap *alpha;         // an alpha or pen plane receiving the strength (or rawAlpha)
    uint8_t *rawAlpha;
    int32_t rawAlphaBytesPerRow;
    const ClipRegion *clip;      // its rectangle and shape limit drawing; NULL = none
    EngineBitmap *sourcePixels;  // per-pixel colour (gradient, texture), read at the target's x, y
    EngineBitmap *sourcePens;    // per-pixel pens copied into the alpha or pen plane
};

// What is drawn: a line when line is set (end points relative to x, y; thickness 1 is plotted
// straight, thicker ones go through a coverage image of width x height at x, y), else the polygon
// of count vertices (16.16 doubles relative to x, y), filled (never anti-aliased) or as a closed
// outline of outlineThickness.
struct CoverageShape {
    int32_t x, y, width, height;
    const double *vertices;
    int32_t count;
    uint32_t filled;
    int32_t outlineThickness;
    const int32_t *line;         // x1, y1, x2, y2, or NULL
    int32_t lineThickness;
    uint32_t antiAlias;
    uint32_t color;              // 0xRRGGBB
    int32_t transparency;        // 0 opaque .. 255 invisible
};

// Draws the shape into the target. Nothing is drawn when a lock or the coverage image fails or
// the rasteriser refuses; none of that is an error for the script. Returns 0 when drawn, 1 when
// nothing could be drawn.
int32_t draw_RenderCoverage(const CoverageTarget *target, const CoverageShape *shape);

// The filled polygon (16.16 vertices) through a new width x height alpha plane blended in the
// colour onto pixels at x, y, with strength 255 - transparency; the target alpha plane (or NULL)
// receives the composite. 0, or the blend's error; a failed allocation draws nothing and gives 0.
int32_t draw_BlendPolygon(const double *vertices, int32_t count, int32_t width, int32_t height, EngineBitmap *pixels,
                          EngineBitmap *alpha, int32_t x, int32_t y, uint32_t color, int32_t transparency);
