// Planar YUV 4:2:0 frames (studio-range BT.601) into pixels: at the frame's own size into 4-byte
// formats, or converted and scaled nearest-neighbour in one pass into any format 0-13. One chroma
// sample serves each 2 x 2 luma block, without interpolation. No alpha is written: 32-bit pixels
// get an alpha byte of 0.
#pragma once

#include <cstdint>

// The video presenter fills this itself, so the words keep this order; pointers and numbers are
// pointer-sized words.
struct YuvJob {
    const uint8_t *const *planes;  // the first bytes of Y, U and V
    const int32_t *strides;        // their row strides in bytes (signed)
    uint8_t *destination;          // first pixel of the first row
    intptr_t sourceWidth, sourceHeight;
    intptr_t destinationWidth, destinationHeight;
    intptr_t destinationPerRow;    // pixels per destination row
    intptr_t format;               // PixelFormat of the destination
    intptr_t bytesPerPixel;
};

// One sample converted, each channel limited to 0..255: 0x00RRGGBB.
uint32_t gfx_YuvToColor(uint32_t y, uint32_t u, uint32_t v);
// Source width x height samples at the same size; only 4-byte destinations are written.
void gfx_YuvToRgb(const YuvJob *job);
// Into destination width x height pixels of formats 0-13; others are not written.
void gfx_YuvToRgbScaled(const YuvJob *job);
