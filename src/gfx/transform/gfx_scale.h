// Resizing images: the job runner gfx_ScaleRows (nearest-neighbour in 16.16 steps, or bilinear
// through offset tables), its table keeper, and the two front ends that fill jobs for whole image
// sets and for raw pixel buffers. Masks are always scaled nearest-neighbour; pens are never
// interpolated.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// One scaling job. The video presenter fills it itself, so the words keep this order; pointers
// and numbers are pointer-sized words. Unset words are 0.
struct ScaleJob {
    const uint8_t *pixelSource;       // first pixel of the source rectangle (row and column applied)
    uint8_t *pixelDestination;        // first destination pixel
    const uint8_t *maskSource;        // the source mask's row y; the column comes from sourceX
    uint8_t *maskDestination;         // first row of the new mask; it starts at bit 0
    const uint8_t *planeSource;       // first byte of an 8-bit plane (row and column applied)
    uint8_t *planeDestination;
    intptr_t sourceX;                 // left edge of the rectangle: only the mask uses it
    intptr_t sourceY;                 // top edge (already in the source pointers)
    intptr_t sourceWidth, sourceHeight;
    intptr_t destinationWidth, destinationHeight;
    intptr_t pixelSourcePerRow;       // pixels per source row
    intptr_t pixelDestinationPerRow;  // pixels per destination row
    intptr_t maskSourceBytesPerRow;
    intptr_t maskDestinationBytesPerRow;
    intptr_t planeSourceBytesPerRow;
    intptr_t planeDestinationBytesPerRow;
    intptr_t smooth;                  // nonzero: bilinear interpolation of the pixels
    intptr_t format;                  // PixelFormat of the pixels
    intptr_t bytesPerPixel;
    int32_t *xTable;                  // destination width + 1 signed 16.16 source columns (smooth)
    int32_t *yTable;                  // destination height + 1 signed 16.16 source rows (smooth)
};

// Makes the owner's tables hold at least width + 1 and height + 1 entries: a table whose capacity
// is below the size is replaced by a zeroed one and the capacity becomes the size. A table that
// cannot be had is left NULL with capacity 0: ERR_MEM. Otherwise 0.
int32_t gfx_EnsureScaleTables(int32_t width, int32_t height, int32_t *xCapacity, int32_t *yCapacity,
                              int32_t **xTable, int32_t **yTable);
// The owner's tables freed and their capacities cleared.
void gfx_FreeScaleTables(int32_t *xCapacity, int32_t *yCapacity, int32_t **xTable, int32_t **yTable);

// Runs a job. Without pixels the mask and the plane are scaled; pixels other than 4 bytes wide
// leave the whole job untouched. In smooth mode the tables must hold the destination size + 1
// entries; they are filled here.
void gfx_ScaleRows(ScaleJob *job);
// The nearest-neighbour passes of the mask and the plane; ratios are source / destination size.
void gfx_ScaleMaskNearest(ScaleJob *job, float xRatio, float yRatio);
void gfx_ScalePlaneNearest(ScaleJob *job, float xRatio, float yRatio);
// Fills the smooth tables of a job from its sizes.
void gfx_FillScaleTables(ScaleJob *job);

// Red, green, blue and alpha of one 32-bit pixel in memory, by format (formats other than 11-13
// are read as format 10); packing is the reverse and writes nothing for formats outside 10-13.
inline void gfx_UnpackChannels(const uint8_t *pixel, int32_t format, uint8_t channels[4])
{
    switch (format) {
    case PIXFMT_RGBA32: channels[0] = pixel[0], channels[1] = pixel[1], channels[2] = pixel[2], channels[3] = pixel[3]; break;
    case PIXFMT_ABGR32: channels[0] = pixel[3], channels[1] = pixel[2], channels[2] = pixel[1], channels[3] = pixel[0]; break;
    case PIXFMT_BGRA32: channels[0] = pixel[2], channels[1] = pixel[1], channels[2] = pixel[0], channels[3] = pixel[3]; break;
    default: channels[0] = pixel[1], channels[1] = pixel[2], channels[2] = pixel[3], channels[3] = pixel[0]; break;
    }
}
inline void gfx_PackChannels(uint8_t *pixel, int32_t format, const uint8_t channels[4])
{
    switch (format) {
    case PIXFMT_RGBA32: pixel[0] = channels[0], pixel[1] = channels[1], pixel[2] = channels[2], pixel[3] = channels[3]; break;
    case PIXFMT_ABGR32: pixel[3] = channels[0], pixel[2] = channels[1], pixel[1] = channels[2], pixel[0] = channels[3]; break;
    case PIXFMT_BGRA32: pixel[2] = channels[0], pixel[1] = channels[1], pixel[0] = channels[2], pixel[3] = channels[3]; break;
    case PIXFMT_ARGB32: pixel[1] = channels[0], pixel[2] = channels[1], pixel[3] = channels[2], pixel[0] = channels[3]; break;
    default: break;
    }
}

// A rectangle of a raw buffer scaled into the destination (or into a new zeroed buffer of
// destination width x height pixels, whose row length is then the destination width and whose
// origin is its first pixel). Row lengths are in pixels; 1-byte formats are scaled as planes.
// The destination buffer, or NULL when it or a table cannot be had (a buffer made here is freed).
void *gfx_ScalePixelBuffer(const void *source, int32_t sx, int32_t sy, int32_t sourceWidth, int32_t sourceHeight,
                           void *destination, int32_t dx, int32_t dy, int32_t destinationWidth,
                           int32_t destinationHeight, int32_t sourcePerRow, int32_t destinationPerRow,
                           int32_t format, uint32_t smooth);

// A whole image set scaled: the source rectangle of every present slot into new bitmaps of the
// destination size, or into the given destination pixels and pen plane. The display is the one
// video bitmaps are made for (NULL: none). 0 (a destination size below 1 makes nothing),
// ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_LOCKBMAP,
// ERR_WRONGUSAGE (a rectangle outside its bitmap) or an error of the video read-back, with
// every bitmap made here freed. Any out reference may be NULL.
int32_t gfx_ScaleBitmapSet(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                           int32_t sx, int32_t sy, EngineBitmap *destinationPixels, EngineBitmap *destinationPens,
                           int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                           int32_t destinationHeight, uint32_t smooth, struct DisplayRecord *display,
                           EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha,
                           EngineBitmap **outPens);
// The capacities of the program's shared tables (what gfx_ScaleBitmapSet keeps), and their
// release at graphics shutdown.
void gfx_SharedScaleTableCapacity(int32_t *xCapacity, int32_t *yCapacity);
void gfx_FreeSharedScaleTables();
