// The pixel routines the transition effects call once per step: the mosaic blocks of the pixel
// zooms drawn into a pen plane, the dissolve's pixels revealed in a random order, and the curled
// band of the roll and wallpaper effects. The transitions own the pictures, masks and tables;
// these routines only read and write through the records. Masks are 1 bit a pixel, most
// significant first, set = visible.
#pragma once

#include <cstdint>

#include "image/img_paint.h"

struct DissolveContext {
    const uint8_t *source;        // plane or mask revealed from; may be NULL in mask mode
    uint8_t *destination;         // plane or mask written
    int32_t width;
    int32_t height;
    int32_t sourceStride;         // bytes per row
    int32_t destinationStride;
    const uint8_t *orderValues;   // width x height bytes, rows without gaps: each pixel's order 0 ... 255
    int32_t byteMode;             // 1: 8-bit planes; 0: 1-bit masks
    int32_t invert;               // 1: pixels below the threshold are hidden and the others shown
};

struct RollContext {
    const uint8_t *source;        // 32-bit pixels, or 8-bit pens (a pen plane, or pixels through palette)
    uint8_t *destination;         // 32-bit pixels or 8-bit pens
    const uint8_t *maskSource;
    uint8_t *maskOut;
    const uint8_t *planeSource;   // 8-bit plane read
    uint8_t *planeOut;            // 8-bit plane written
    const double *table;          // stripLength curl offsets in radians
    int32_t pixelFormat;          // of the 32-bit pixels (PIXFMT_PLANE8 for pen planes)
    int32_t sourceStride;         // elements per row
    int32_t sourceBytesPerPixel;  // 4 or 1
    int32_t destinationStride;    // elements per row
    int32_t width;
    int32_t height;
    int32_t maskSourceStride;     // bytes per row
    int32_t maskOutStride;
    int32_t planeSourceStride;
    int32_t planeOutStride;
    int32_t byColumns;            // 1: the band is a run of columns, 0: of rows
    int32_t stripLength;          // L, the lines in the band
    int32_t position;             // the line just past the band's end
    int32_t destinationBytesPerPixel;  // 1 (pens) or 4
    int32_t linesCopied;          // out: how many lines were drawn
    int32_t firstLine;            // out: the first destination line drawn, -100000 when none
    int32_t bandEnd;              // out: position
    const uint32_t *palette;      // 256 ARGB colours for a pen source drawn into 32-bit pixels, or NULL
    int32_t transparentPen;       // the pen not drawn (-1 none)
};

// Every block of the context's source pens (blockSize squares from the top-left corner, cut at
// the edges) takes the pen of its top-left pixel: the transparent pen clears the block's maskOut
// bits and leaves its pens, any other fills the block's destination pens and sets its bits.
void fx_RevealMaskBlocks(const PixelateContext *context);
// Shows the pixels whose order value is below the threshold (0 ... 256), or with invert the
// others: a shown pixel takes the source byte or bit (set without a source), a hidden one 0.
void fx_DissolveRevealPixels(const DissolveContext *context, int32_t threshold);
// Copies the band's source lines to its destination lines, filling linesCopied, firstLine and
// bandEnd.
void fx_RenderRollStrip(RollContext *context);
// The strip copies: 1 when at least one line was copied, 0 when height is below 1.
int32_t fx_CopyPenRect(RollContext *context, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                       int32_t destX, int32_t destY);
int32_t fx_CopyPixelRect(RollContext *context, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                         int32_t destX, int32_t destY);
