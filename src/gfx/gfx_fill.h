// Edits of an image's pixels in place: the 1-bit mask that hides a key colour, colour and pen
// replacement by a list of pairs, and flood fills (up to a boundary colour, or over the region of
// the seed's colour) on 1- to 4-byte pixels. Everything works on locked memory.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// A flood fill's description. The words are pointer-sized where they carry a pointer.
struct FloodFillJob {
    uint8_t *pixels;          // the first row
    int32_t width;
    int32_t height;
    int32_t pixelsPerRow;     // a pen plane: bytes per row
    int32_t bytesPerPixel;    // 1, 2, 3 or 4
    uint32_t boundary;        // packed colour or pen
    uint32_t fill;            // packed colour, or the pen in its low byte
    int32_t left;
    int32_t top;              // the region: left..left+width-1 by top..top+height-1
    uint32_t seedColor;       // nonzero: fill the seed's colour instead of stopping at the boundary
    uint8_t *alpha;           // an 8-bit plane, or NULL
    int32_t alphaBytesPerRow;
    uint32_t alphaValue;      // its low byte goes to the alpha plane for every filled pixel
};

// Each mask bit of the width x height rectangle is cleared where (pixel & compareMask) equals the
// key and set elsewhere.
void gfx_MaskFromKeyColor(const uint32_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                          int32_t maskBytesPerRow, uint32_t key, int32_t pixelsPerRow, uint32_t compareMask);

// The pairs (from, to) of a list ended by a from-word of -1 are applied in order to every pixel:
// where (value & compareMask) equals a pair's from-word the value becomes its to-word, and the
// later pairs see the new value. Pens use the low bytes of the words.
void gfx_ReplaceColors32(int32_t width, int32_t height, const uint32_t *list, uint32_t *pixels, int32_t pixelsPerRow,
                         uint32_t compareMask);
void gfx_ReplacePens(int32_t width, int32_t height, const uint32_t *list, uint8_t *plane, int32_t bytesPerRow);

// One pixel of a fill: 1 byte, a 16-bit word (native), 3 bytes read as b0 << 16 | b1 << 8 | b2,
// or a 32-bit word; 0 outside 0..width-1 by 0..height-1 or for another size. The write ignores
// such positions, and sets the alpha plane's byte when the job has one.
uint32_t gfx_FillReadPixel(const FloodFillJob *job, int32_t x, int32_t y);
void gfx_FillWritePixel(const FloodFillJob *job, int32_t x, int32_t y, uint32_t value, uint32_t alpha);

// Fills from (x, y) up to the boundary colour (the 32-bit one comparing pixel & compareMask), or
// with the seed-colour flag the 4-connected region of the seed's colour. A seed outside the
// region or on the boundary colour fills nothing. 0, or ERR_MEM when the fill's stack could not
// grow (the region is then partly filled).
int32_t gfx_BoundaryFillPens(const FloodFillJob *job, int32_t x, int32_t y);
int32_t gfx_BoundaryFill32(const FloodFillJob *job, int32_t x, int32_t y, uint32_t compareMask);
// The region of the seed's colour (compared raw, alpha included) becomes the fill value: 0, or
// ERR_MEM as above.
int32_t gfx_SeedFill(const FloodFillJob *job, int32_t x, int32_t y);
