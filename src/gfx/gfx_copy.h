// Copies between pixel bitmaps (plain, through a mask, through an alpha channel), alpha
// compositing by a PlaneBlitMode, and pixel bitmaps read out as ARGB words or written from them.
// Each copy hands the work to the display adapter's BltBitMap when the destination is a real video
// bitmap or the adapter's AdapterBlitFlags ask for the operation; else it runs in software under
// pixel access, for 4-byte pixels (2- and 3-byte pixels are not copied). The copies, composites
// and writes give 0, or ERR_LOCKBMAP when a bitmap cannot be locked (nothing is then drawn); what
// the adapter does with an operation handed to it is its own.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// Plain copy.
int32_t gfx_CopyPixels(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx, int32_t dy,
                       int32_t width, int32_t height);
// The pixels whose mask bit (at the source coordinates) is set.
int32_t gfx_CopyPixelsMasked(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, EngineBitmap *mask);
// The source blended over the destination by its alpha channel at the source coordinates.
int32_t gfx_CopyPixelsAlpha(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, EngineBitmap *alpha);
// gfx_CopyPixels with source pixels, else a plain copy between the two 8-bit planes.
int32_t gfx_CopyBitmapRect(EngineBitmap *sourcePixels, EngineBitmap *sourcePlane, int32_t sx, int32_t sy,
                           EngineBitmap *destinationPixels, EngineBitmap *destinationPlane, int32_t dx, int32_t dy,
                           int32_t width, int32_t height);

// Composites by a PlaneBlitMode (0 blend through the source alpha, 1 the alpha as a mask, 2 over-
// compositing that updates the destination alpha) with the opacity as strength; without a source
// the colour is drawn. Any failed lock releases what was taken and draws nothing.
int32_t gfx_CompositeRect(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                          int32_t dy, int32_t width, int32_t height, EngineBitmap *sourceAlpha,
                          EngineBitmap *destinationAlpha, int32_t mode, uint32_t color, int32_t opacity);
// The same after clipping to both sizes (no clip region).
int32_t gfx_CompositeRectClipped(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                                 int32_t dy, int32_t width, int32_t height, EngineBitmap *sourceAlpha,
                                 EngineBitmap *destinationAlpha, int32_t mode, uint32_t color, int32_t opacity,
                                 int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                                 int32_t destinationHeight);
// The loop of a mode on locked memory; the colour is an engine colour packed here for the format.
// Only 4-byte pixels are composited.
void gfx_CompositeRawPixels(const uint8_t *source, int32_t sx, int32_t sy, uint8_t *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, int32_t sourcePerRow,
                            int32_t destinationPerRow, const uint8_t *sourceAlpha, int32_t sourceAlphaBytesPerRow,
                            uint8_t *destinationAlpha, int32_t destinationAlphaBytesPerRow, int32_t format,
                            int32_t bytesPerPixel, int32_t mode, uint32_t color, int32_t opacity);

// A rectangle as width x height ARGB words (os_Alloc memory, the caller frees it), or NULL when it
// cannot be allocated or locked. 32-bit formats convert by their rows; every other format is read
// pixel by pixel as 0x00RRGGBB.
uint32_t *gfx_ReadPixelsARGB(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t accessFlags);
// ARGB words (source rows sourceBytesPerRow apart) into a bitmap's 32-bit format; others are not
// written.
int32_t gfx_WriteARGBPixels(const uint32_t *argb, int32_t sx, int32_t sy, int32_t sourceBytesPerRow,
                            EngineBitmap *pixels, int32_t dx, int32_t dy, int32_t width, int32_t height);
// A new alpha channel of the top bytes of width x height ARGB words (stride in pixels), or NULL.
EngineBitmap *gfx_AlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t stride);

// A whole image set copied: the rectangle (sx, sy, width x height; a width or height of 0 from
// the first present slot of pixels, mask, alpha, pens) of each present slot into a new bitmap
// of that size, the palette as a copy of its 256 colours. With the video flag and source pixels
// a video bitmap is made instead (a real video source of another display read back first) and
// is the result alone; an adapter that refuses it without DisplayAdapterFlags 0x4 gives
// ERR_BITMAP, otherwise the copy goes on in software. A real video source is read back whole
// with its alpha channel. 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_MEM
// (or an error of the read-back) with every bitmap made freed. A NULL output skips its slot.
int32_t gfx_CopyBitmapSet(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                          const uint32_t *palette, int32_t sx, int32_t sy, int32_t width, int32_t height,
                          uint32_t videoFlag, uint32_t flag16, struct DisplayRecord *sourceDisplay,
                          struct DisplayRecord *targetDisplay, EngineBitmap **outPixels, EngineBitmap **outMask,
                          EngineBitmap **outAlpha, EngineBitmap **outPens, uint32_t **outPalette);
