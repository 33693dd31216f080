// Fills of planes and pixel bitmaps, set bits drawn as a value or colour, blits between 8-bit
// planes by a PlaneCombineMode, alpha channels turned into mask bits, coverage drawn in a colour
// by a CoverageMode, and polygons filled into masks. Each function locks its bitmaps, runs one
// loop over the rectangle and unlocks; when a lock fails it draws nothing and gives ERR_LOCKBMAP,
// else 0. The Clipped forms clip the rectangle to the source and destination sizes first (no clip
// region).
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// Every byte of the rectangle of an 8-bit plane becomes the value.
int32_t gfx_FillPlaneRect(EngineBitmap *plane, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value);
// The rectangle becomes the colour: through the adapter's RectFill for a real video bitmap or
// when the adapter takes fills over, else in software (4-byte pixels).
int32_t gfx_FillBitmapRect(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color);
// The bits of a filled polygon (count vertices, pairs of x, y) set in a mask; scratch holds at
// least count integers.
int32_t gfx_FillPolygonPlane(EngineBitmap *mask, const int32_t *points, int32_t count, int32_t *scratch);

// The value written wherever the 1-bit source is set; the source is rawBits (rawBytesPerRow per
// row) when given, else the locked mask.
int32_t gfx_DrawBitsInPlane(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *plane, int32_t dx, int32_t dy,
                            int32_t width, int32_t height, int32_t value, const uint8_t *rawBits,
                            int32_t rawBytesPerRow);
// A pen plane gets the colour as a pen; a pixel bitmap the colour packed for its format.
int32_t gfx_DrawBitsInColor(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, uint32_t color, const uint8_t *rawBits,
                            int32_t rawBytesPerRow);

// gfx_CombinePlanes over raw memory.
void gfx_BlitPlaneRaw(const uint8_t *source, int32_t sx, int32_t sy, uint8_t *destination, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t mode, int32_t value, int32_t sourceBytesPerRow,
                      int32_t destinationBytesPerRow, const uint8_t *pattern, int32_t patternBytesPerRow);
int32_t gfx_BlitPlane(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t mode, int32_t value);
int32_t gfx_BlitPlaneClipped(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                             int32_t destinationWidth, int32_t destinationHeight, int32_t mode, int32_t value);

// A pixel of the alpha channel counts as set when its byte equals key (match 1) or differs from
// it (match 0); the mask is combined by the MaskMode.
int32_t gfx_AlphaToMask(EngineBitmap *alpha, int32_t sx, int32_t sy, EngineBitmap *mask, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, int32_t mode, uint32_t match, int32_t key);

// Coverage drawn in a colour by a CoverageMode with the opacity as strength. A pen-plane
// destination gets the colour as a pen where the coverage is not 0. The background bitmap's
// pixels serve as texture at the coverage position; rawCoverage (rawBytesPerRow) stands in for
// the coverage plane; coverage16 and its elements per row are the wide plane of mode 3
// (32-bit entries: the sums of soft text edges pass 16 bits from a border of 8 on).
int32_t gfx_BlitMaskColor(EngineBitmap *coverage, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                          int32_t dy, int32_t width, int32_t height, uint32_t color, int32_t mode, EngineBitmap *alpha,
                          int32_t opacity, const uint32_t *coverage16, int32_t coverage16PerRow,
                          EngineBitmap *background, const uint8_t *rawCoverage, int32_t rawBytesPerRow);
int32_t gfx_BlitMaskColorClipped(EngineBitmap *coverage, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                                 int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                                 int32_t destinationWidth, int32_t destinationHeight, uint32_t color, int32_t mode,
                                 EngineBitmap *alpha, int32_t opacity, const uint32_t *coverage16,
                                 int32_t coverage16PerRow, EngineBitmap *background, const uint8_t *rawCoverage,
                                 int32_t rawBytesPerRow);

// A styled shape composed from its coverages: A (the shape, aWidth x aHeight) and B (border or
// shadow, bWidth x bHeight) into destination pixels and a destination plane (alpha channel or
// second target) of destinationWidth x destinationHeight. Transparencies run 0 (opaque) to 255
// (invisible); a border or shadow at 255 is not drawn, and neither is a fill at 255. The fill lies
// at (fillX, fillY) when the shadow flag is set, else at (shadowX, shadowY).
int32_t gfx_DrawStyledShapeMasks(EngineBitmap *coverageA, EngineBitmap *coverageB, EngineBitmap *destinationPixels,
                                 EngineBitmap *destinationPlane, uint32_t borderFlag, uint32_t shadowFlag,
                                 int32_t shadowX, int32_t shadowY, int32_t fillX, int32_t fillY, int32_t borderX,
                                 int32_t borderY, int32_t bWidth, int32_t bHeight, int32_t aWidth, int32_t aHeight,
                                 int32_t destinationWidth, int32_t destinationHeight, uint32_t fillColor,
                                 uint32_t borderColor, uint32_t shadowColor, int32_t borderTransparency,
                                 int32_t shadowTransparency, int32_t fillTransparency, EngineBitmap *background);
