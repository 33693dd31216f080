// Rectangles of 32-bit pixels moved between the engine's own colour word and the other 32-bit
// layouts: copies between bitmaps, copies through a 1-bit mask, ARGB data stored into a bitmap
// and a bitmap read out as ARGB. The loops work on locked memory and clipped rectangles.
//
// An ARGB word is the engine's native 0xAARRGGBB (PIXFMT_NATIVE), used as it is; every other
// 32-bit format is rearranged by the bytes its name spells, whatever the host's byte order:
//   storing ARGB:  native as it is; else 10 A,R,G,B; 11 B,G,R,0; 12 R,G,B,0; 13 0,B,G,R
//   loading ARGB:  native as it is; else 10 and 11 keep alpha, 12 and 13 give 0x00RRGGBB
// (the native format is 11 on a little-endian host, 10 on a big-endian one).
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// Copies a rectangle of 32-bit words. Without convert every word goes as it is; with convert the
// red, green and blue bytes move from their places in the source format to their places in the
// target format and the target's alpha byte stays as it was (both formats 10-13, else nothing).
void gfx_CopyPixels32(const uint32_t *source, uint32_t *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t sourcePerRow, int32_t targetPerRow, uint32_t convert,
                      int32_t sourceFormat, int32_t targetFormat);

// Copies the pixels whose mask bit is set; the mask rows start at source row sy and its bits at
// column sx. Mode 0: the source word as it is; 1: bytes B, G, R, 0 of an ARGB source; 2: bytes
// R, G, B, 0; any other mode writes nothing.
void gfx_CopyMaskedPixels(const uint32_t *source, uint32_t *target, const uint8_t *mask, int32_t sx, int32_t sy,
                          int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourcePerRow,
                          int32_t maskBytesPerRow, int32_t targetPerRow, int32_t mode);

// Stores a rectangle of ARGB words into pixels of a 32-bit format (others: nothing).
void gfx_StoreArgbPixels(const uint32_t *argb, uint32_t *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, int32_t sourcePerRow, int32_t targetPerRow, int32_t format);

// Reads the rectangle of pixels (bytesPerPixel apart, pixelsPerRow per row) as width x height
// ARGB words packed row after row; formats outside 10-13 write nothing.
void gfx_LoadArgbPixels(const uint8_t *pixels, uint32_t *output, Rect rect, int32_t pixelsPerRow,
                        int32_t bytesPerPixel, int32_t format);

// The compare mask that removes a 32-bit format's alpha byte from its pixel words (and keeps
// every bit of other formats' values).
uint32_t gfx_ColorCompareMask(int32_t format);
