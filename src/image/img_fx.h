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

// Colour effects. Inversion replaces every pixel word by its complement, alpha byte included.
// Monochrome with dither 0 is the two-tone grey, otherwise the pixels are quantised to two colours
// with error diffusion, pen 0 black and the other white (ERR_MEM without a pen buffer). Sepia tone
// works about a threshold (clamped to 0-255), then stretches the contrast and raises it once.
// Charcoal is grey, edges, blur (radius, sigma; the alpha channel, or NULL, filtered with the
// pixels), stretch, inversion and grey again (ERR_MEM when the filters cannot get their buffers).
int32_t img_InvertImage(EngineBitmap *pixels, int32_t width, int32_t height, PixelAccess *access);
int32_t img_MonochromeImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t dither);
int32_t img_SepiaToneImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t threshold);
int32_t img_CharcoalImage(EngineBitmap *pixels, EngineBitmap *alpha, int32_t width, int32_t height, double radius,
                          double sigma);
// Contrast stretch by an intensity histogram: the bin past blackCount pixels from the dark end
// maps to 0, the one past width x height - whiteCount from the bright end to 255 (each 0 when no
// bin passes). Through the caller's access, or one of its own (NULL).
int32_t img_NormalizeImage(EngineBitmap *pixels, int32_t width, int32_t height, int64_t blackCount,
                           int64_t whiteCount, PixelAccess *access);

// Effects that move pixels: the pixels, mask and 8-bit plane (alpha channel or pen plane) given
// move together; any of them may be NULL. Oil paint gives each pixel the stored word of the pixel
// whose intensity is the most frequent in the square window around it (2 ceil(radius) + 1 wide, 3
// for radius 0), on 32-bit pixels; a picture whose work copy cannot be had stays as it is.
// Pixelate makes blocks of blockSize pixels (at most the smaller side) that take the colour, mask
// bit and plane byte of their top-left pixel (img_paint.h has the block renderer).
int32_t img_OilPaintImage(EngineBitmap *pixels, int32_t width, int32_t height, double radius);
int32_t img_PixelateImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
                          int32_t height, int32_t blockSize);
int32_t img_WaterRippleImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width,
                             int32_t height, int32_t wavelength, int32_t amplitude, int32_t phase, double centreX,
                             double centreY);
int32_t img_SwirlImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height,
                       int32_t degrees);
