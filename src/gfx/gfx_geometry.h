// Where a transformed or scaled image lands and how large it is, before any pixel is made, and the
// resolution of a size that asks to keep the aspect ratio. Matrices are four doubles m0..m3 with
// x' = m0 x + m2 y and y' = m1 x + m3 y, applied around an anchor.
#pragma once

#include <cstdint>

// A size argument that keeps the aspect ratio of the source.
constexpr int32_t GFX_KEEPASPRAT = 100000;

// The integer box (rounded up) of the rectangle x, y, width x height transformed around the anchor
// (anchorWidth * fractionX, anchorHeight * fractionY), which does not move with x and y; the box's
// origin is offset by the base. A value that is not a number gives INT32_MIN. Any output may be
// NULL.
void gfx_TransformedBounds(int32_t baseX, int32_t baseY, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t anchorWidth, int32_t anchorHeight, const double *matrix, int32_t *outX,
                           int32_t *outY, int32_t *outWidth, int32_t *outHeight, double fractionX, double fractionY);

// How far a border of that size moves the left edge of a transformed image anchored at its centre.
int32_t gfx_TransformedBorderShift(const double *matrix, int32_t width, int32_t height, int32_t border);

// Transforms count points (x, y pairs of doubles) around the anchor (sizeX * fractionX,
// sizeY * fractionY). A unit other than 0 first moves the right and bottom edges to the far side
// of their pixels; normalise moves the result to 0, 0. The exact mode takes four corners of an
// image in 16.16 (sizes in 16.16 too) and gives the outline of the transformed bitmap's pixels,
// closed by a fifth point: the list must have room for five (capacity, in points). 0, or
// ERR_WRONGUSAGE when the exact mode lacks that room or gets other than four corners. Outputs may
// be NULL.
int32_t gfx_TransformPoints(const double *matrix, double *points, int32_t count, int32_t capacity, uint32_t normalise,
                            double unit, uint32_t exact, double *outMinX, double *outMinY, double *outWidth,
                            double *outHeight, double sizeX, double sizeY, double fractionX, double fractionY);

// Resolves GFX_KEEPASPRAT in the width or the height from the source's proportions (rounded half
// up, at least 1). 0, ERR_BADDIMENSIONS for a size below 1, ERR_WRONGUSAGE when both keep the
// aspect ratio.
int32_t gfx_ApplyKeepAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t *width, int32_t *height);
