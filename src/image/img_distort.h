// The distortion engine: a brush's bitmaps bent through a barrel, polar, arc or perspective
// mapping into new bitmaps of the size the mapping asks.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

enum DistortMethod : int32_t {
    DISTORT_PERSPECTIVE = 4,
    DISTORT_ARC = 9,
    DISTORT_POLAR = 10,
    DISTORT_BARREL = 12,
};

// The source (any slot NULL, width x height) mapped by the method's count values, sampled
// smoothly when smooth is set; fill (-1 none) is the byte a new plane starts with. On success
// every given output receives its new bitmap (NULL for a kind not made) or the new size; the
// inputs are never touched. 0 or an error code.
int32_t img_DistortImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                         int32_t width, int32_t height, int32_t method, int32_t count, const double *values,
                         uint32_t smooth, int32_t fill, EngineBitmap **outPixels, EngineBitmap **outMask,
                         EngineBitmap **outAlpha, EngineBitmap **outPens, int32_t *outWidth, int32_t *outHeight);
