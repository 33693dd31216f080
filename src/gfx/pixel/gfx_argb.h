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

// A video bitmap from ARGB words (stride in pixels). With flags bits 0-2 clear a packed copy gets
// its alpha from the channel in alphaSlot (freed, the slot cleared), else from the transparent
// colour (-1: all opaque; else alpha 0 where the low 24 bits equal it); otherwise the buffer is
// used as it is, opaque with flag 1. Flag 16 is handed on. 0 (a refused bitmap with adapter flag
// 0x4 sets *fellBack and makes none), ERR_MEM, ERR_LOCKBMAP or ERR_BITMAP.
int32_t gfx_CreateVideoBitmapFromARGB(const uint32_t *argb, int32_t transparentColor, int32_t width, int32_t height,
                                      int32_t stride, uint32_t flags, struct DisplayRecord *display,
                                      EngineBitmap **outBitmap, EngineBitmap **alphaSlot, uint32_t *fellBack);
// Bitmaps from ARGB words: a video bitmap alone with the video flag when one can be made, else a
// pixel bitmap, a colour-key mask for a transparent colour other than -1, and with flag 8 (or 2
// with the video flag) an alpha channel of the top bytes into alphaSlot. 0 or ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_LOCKBMAP (or an error of the video path), with every bitmap
// made so far freed.
int32_t gfx_CreateBitmapsFromARGB(const uint32_t *argb, int32_t transparentColor, int32_t width, int32_t height,
                                  int32_t stride, uint32_t videoFlag, uint32_t flags, struct DisplayRecord *display,
                                  EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **alphaSlot);
// The same without a video bitmap, for words the caller can give away (os_Alloc memory): when
// their rows already have the pixel bitmap's layout (stride of the width rounded up to 4) the
// bitmap takes them instead of a copy and *argb becomes NULL, on a later failure too (they are
// freed with the bitmap then); otherwise they are copied and stay the caller's.
int32_t gfx_CreateBitmapsFromOwnedARGB(uint32_t **argb, int32_t transparentColor, int32_t width, int32_t height,
                                       int32_t stride, uint32_t flags, EngineBitmap **outPixels, EngineBitmap **outMask,
                                       EngineBitmap **alphaSlot);

// The whole of a real video bitmap read back through the adapter's ReadVideoPixels into a pixel
// bitmap of 16- or 32-bit pixels (as much of width x height as both hold); when the adapter
// reports alpha, its alpha bytes become a new alpha channel in *outAlpha (else NULL). 0,
// ERR_LOCKBMAP, ERR_READVIDEOPIXELS, ERR_WRONGUSAGE (pixels other than 16- or 32-bit, or alpha in
// a format without an alpha byte) or ERR_ALLOCALPHA; the adapter's buffer is always released.
int32_t gfx_ReadVideoBitmap(EngineBitmap *video, EngineBitmap *pixels, int32_t width, int32_t height,
                            EngineBitmap **outAlpha);
// A rectangle of a video bitmap as width x height ARGB words with their alpha bytes (os_Alloc
// memory, the caller frees it): an emulated one through pixel access, a real one through
// ReadVideoPixels. Pixels outside the bitmap, and every pixel of formats other than the four
// 32-bit ones, stay 0. 0, ERR_MEM, ERR_LOCKBMAP or ERR_READVIDEOPIXELS (*outArgb NULL then).
int32_t gfx_ReadVideoBitmapARGB(EngineBitmap *video, int32_t x, int32_t y, int32_t width, int32_t height,
                                uint32_t *outHasAlpha, uint32_t **outArgb);
