// The effects that move pixels rather than recolour them: oil paint and pixelate, with the block
// renderer that the pixel-zoom transitions share.
#pragma once

#include <cstdint>

#include "image/img_fx.h"

// One run of the block renderer, zero-filled before use. Pointers are the first bytes of locked
// rows (NULL: that plane is not used); strides count pixels for the colour buffers and bytes for
// the planes. Masks are 1 bit a pixel, most significant first, set = visible.
struct PixelateContext {
    const uint8_t *source;          // 32-bit pixels, or 8-bit pens when palette is set
    uint8_t *destination;           // 32-bit pixels written (8-bit pens for the mask reveal of the transitions)
    const uint8_t *maskSource;
    uint8_t *maskOut;
    const uint8_t *planeSource;     // 8-bit alpha or pen plane read
    uint8_t *planeOut;              // 8-bit plane written
    int32_t sourceStride;
    int32_t sourceBytesPerPixel;    // 4, or 1 for pens
    int32_t destinationStride;
    int32_t maskSourceStride;
    int32_t maskOutStride;
    int32_t planeSourceStride;
    int32_t planeOutStride;
    int32_t width;
    int32_t height;
    int32_t blockSize;
    int32_t pixelFormat;            // the layout palette colours are converted into
    const uint32_t *palette;        // 256 ARGB colours, or NULL
    int32_t transparentPen;         // with a palette: the pen that makes a block invisible
};

// Draws the blocks of a context: a visible block fills its destination pixels with its colour,
// sets its mask bits and its plane bytes to its plane value; an invisible one clears its mask
// bits and plane bytes and leaves its pixels.
void img_PixelateBlocks(const PixelateContext *context);
