// The image effects of the brushes and of the draw-style filters beyond the colour kernels of
// img_effects.h: inversion, monochrome, sepia and charcoal, oil paint and pixelate, water ripple and
// swirl (flips are img_flip.h's). Each works in place on the bitmaps it is given over width x height and returns 0
// or an error code (ERR_LOCKBMAP when a bitmap cannot be locked, ERR_MEM where tables are needed).
// Only 4-byte pixels are changed; other layouts are left alone with success.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"
#include "image/img_effects.h"
#include "image/img_flip.h"

// Colour effects.
int32_t img_InvertImage(EngineBitmap *pixels, int32_t width, int32_t height, PixelAccess *access);
int32_t img_MonochromeImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t dither);
int32_t img_SepiaToneImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t threshold);
int32_t img_CharcoalImage(EngineBitmap *pixels, EngineBitmap *alpha, int32_t width, int32_t height, double radius,
                          double sigma);

// Effects that move pixels: the pixels, mask and 8-bit plane (alpha channel or pen plane) given
// move together; any of them may be NULL.
int32_t img_OilPaintImage(EngineBitmap *pixels, int32_t width, int32_t height, double radius);
int32_t img_PixelateImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
                          int32_t height, int32_t blockSize);
int32_t img_WaterRippleImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
                             int32_t height, int32_t wavelength, int32_t amplitude, int32_t phase, double centreX,
                             double centreY);
int32_t img_SwirlImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height,
                       int32_t degrees);
