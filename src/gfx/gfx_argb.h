// Images read out as ARGB words with their transparency, and pen planes turned into pixel
// bitmaps.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// A rectangle of an image as width x height ARGB words with real alpha (os_Alloc memory, the
// caller frees it), or NULL. A pen plane is looked up in the palette (alpha 255), its transparent
// pen with alpha 0 (colour kept) when fill is -1, else as the fill colour. Pixels are read out and
// given alpha 255, then a mask's clear bits give alpha 0 (or the fill colour) and after it an
// alpha channel's bytes become the alpha (a 0 byte the fill colour when one is given).
uint32_t *gfx_BitmapSetToARGB(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                              EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                              int32_t transparentPen, int32_t fill, uint32_t accessFlags);

// A new pixel bitmap of the pens' colours through the palette; with a transparent pen other than
// -1 also a new mask (maskFlag) or alpha channel set wherever the pen differs from it. 0,
// ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA or ERR_LOCKBMAP with everything made freed.
int32_t gfx_PensToPixelBitmap(EngineBitmap *pens, int32_t sx, int32_t sy, int32_t width, int32_t height,
                              int32_t transparentPen, uint32_t maskFlag, const uint32_t *palette,
                              EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha);
