// Pixel mixing, tinting, rectangle fills and the expansion of 1-bit masks into bytes or colours.
// gfx_MixBitmaps and gfx_BlendColorRect lock what they need themselves; every other loop works on
// memory the caller has locked and on a rectangle the caller has clipped, and checks no bounds.
//
// Pixels are 32-bit words of formats 10-13 addressed by a pointer to row 0, a position and a row
// stride in pixels. Colour arithmetic happens on engine words 0xAARRGGBB: PIXFMT_NATIVE pixels are
// used as they are, the three other 32-bit formats are rearranged into engine words and back. A
// colour made by blending keeps only its three colour channels (alpha byte 0). 1-bit rows are MSB
// first, and a column counts from the start of the row. Every loop does nothing for a width or
// height below 1.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

// ---------------------------------------------------------------------------------------------
// The two blend formulas, per channel (s source, d target, k weight 1..254)

// d + ((s - d) * k >> 8), signed with an arithmetic shift: rounds towards minus infinity.
inline int32_t gfx_BlendChannel(int32_t s, int32_t d, int32_t k)
{
    return d + (((s - d) * k) >> 8);
}

// Linear blend of the colour channels of two engine words; the result's alpha byte is 0.
inline uint32_t gfx_BlendArgb(uint32_t s, uint32_t d, int32_t k)
{
    int32_t r = gfx_BlendChannel(int32_t((s >> 16) & 0xFF), int32_t((d >> 16) & 0xFF), k);
    int32_t g = gfx_BlendChannel(int32_t((s >> 8) & 0xFF), int32_t((d >> 8) & 0xFF), k);
    int32_t b = gfx_BlendChannel(int32_t(s & 0xFF), int32_t(d & 0xFF), k);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

namespace gfx_mixdetail {

// floor((2^32 - 1) / (255 k + (255 - k) a)) for every weight k and target alpha a, indexed
// k * 256 + a (0 where k is 0): the one division of an over-composite, looked up.
const uint32_t *compositeReciprocals();

inline uint32_t compositeWith(uint32_t s, uint32_t d, int32_t k, uint8_t *alpha, uint32_t recip)
{
    const uint32_t t = uint32_t(255 - k) * *alpha;
    uint32_t a = (uint32_t(k) * 255 + 127 + t) / 255;
    if (a > 255)
        a = 255;
    const uint32_t den = uint32_t(k) * 255 + t;  // 255 to 65025; numerators stay below 2^25
    const uint32_t ks = uint32_t(k) * 255, half = den >> 1;
    uint32_t out = 0;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
        uint32_t num = ks * ((s >> shift) & 0xFF) + t * ((d >> shift) & 0xFF) + half;
        uint32_t c = uint32_t((uint64_t(num) * recip) >> 32);  // the quotient or one less
        c += (c + 1) * den <= num;
        if (c > 255)
            c = 255;
        out |= c << shift;
    }
    *alpha = uint8_t(a);
    return out;
}

}  // namespace gfx_mixdetail

// Over-compositing of source word s with weight k (1..254) onto target word d whose alpha byte is
// *alpha; the new alpha A = (k * 255 + 127 + (255 - k) * alpha) / 255 (at most 255) goes to *alpha
// and the colour (alpha byte 0) is returned. Each channel is the weighted mean of source and
// target, (255 k s + (255 - k) alpha d) / (255 k + (255 - k) alpha), rounded to nearest: rounding
// by a fixed 127 over the rounded A instead would lift a faint pixel on a clear target by up to
// 127 (black at weight 1 would land as grey).
inline uint32_t gfx_CompositeArgb(uint32_t s, uint32_t d, int32_t k, uint8_t *alpha)
{
    return gfx_mixdetail::compositeWith(s, d, k, alpha,
                                        gfx_mixdetail::compositeReciprocals()[(uint32_t(k) << 8) | *alpha]);
}

// ---------------------------------------------------------------------------------------------
// Locking entry points

// Mixes a source into a target at level 0-255 (see the module notes of gfx_mix.cpp). With a
// target pen plane the source is remapped onto the target palette (2^targetDepth colours); else
// the target pixels are mixed, 4-byte targets only (others are left unchanged with success).
// Any handle may be NULL. 0, or ERR_LOCKBMAP with everything released (also when the remapper of
// a palette target fails, whose only failures are its locks and memory); ERR_WRONGUSAGE for a
// palette target without any source.
int32_t gfx_MixBitmaps(EngineBitmap *targetPixels, EngineBitmap *targetAlpha, EngineBitmap *targetPens,
                       uint32_t *targetPalette, int32_t targetDepth, EngineBitmap *sourcePixels,
                       EngineBitmap *sourceMask, EngineBitmap *sourceAlpha, EngineBitmap *sourcePens,
                       uint32_t *sourcePalette, int32_t key, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                       int32_t width, int32_t height, int32_t level, uint32_t useSourcePalette, int32_t dither);

// Moves a rectangle of a pixel bitmap towards an engine colour with a level (255 fills). 0 or
// ERR_LOCKBMAP.
int32_t gfx_BlendColorRect(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t color, int32_t level);

// ---------------------------------------------------------------------------------------------
// Loops on locked memory

// The mixing loop of 32-bit targets. source is NULL (one colour: the key), pens (1 byte per pixel,
// sourcePerRow bytes per row, colours from palette, key = transparent pen) or pixels (4 bytes).
// mask (or NULL) points at the source's row sy, its columns counting from sx; sourceAlpha and
// targetAlpha (or NULL) point at the rectangle's corner.
void gfx_MixPixels(const void *source, uint32_t *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                   int32_t width, int32_t height, int32_t sourcePerRow, int32_t targetPerRow, int32_t level,
                   int32_t format, int32_t sourceBytesPerPixel, const uint8_t *mask, int32_t maskBytesPerRow,
                   const uint8_t *sourceAlpha, int32_t sourceAlphaBytesPerRow, uint8_t *targetAlpha,
                   int32_t targetAlphaBytesPerRow, const uint32_t *palette, int32_t key);

// Each pixel of the rectangle moves towards the engine colour: d + ((c - d) * level >> 8).
void gfx_TintPixels(uint32_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                    int32_t level, int32_t pixelsPerRow, int32_t format);

// Every pixel of the rectangle becomes the word.
void gfx_FillPixels32(uint32_t *pixels, int32_t pixelsPerRow, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t word);

// Every byte of the rectangle becomes the value.
void gfx_FillPlaneBytes(uint8_t *plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytesPerRow,
                        uint8_t value);

// Every one of the bytesPerRow x height bytes (row padding included): target = source * factor / 255.
void gfx_ScalePlaneBytes(const uint8_t *source, uint8_t *target, int32_t factor, int32_t bytesPerRow,
                         int32_t height);

// Where the source bit is set the plane byte becomes the value's low byte.
void gfx_ExpandBitsToPlane(const uint8_t *bits, int32_t bitX, int32_t bitY, int32_t bitsBytesPerRow, uint8_t *plane,
                           int32_t x, int32_t y, int32_t planeBytesPerRow, int32_t width, int32_t height,
                           int32_t value);

// Where the source bit is set the pixel becomes the packed colour as it is.
void gfx_ExpandBitsToPixels(const uint8_t *bits, uint32_t *pixels, int32_t bitX, int32_t bitY, int32_t x, int32_t y,
                            int32_t width, int32_t height, int32_t bitsBytesPerRow, int32_t pixelsPerRow,
                            uint32_t packed);

// Each plane byte becomes the alpha (top) byte of the engine word at the same position.
void gfx_ExtractAlphaBytes(const uint32_t *argb, int32_t width, int32_t height, int32_t pixelsPerRow,
                           uint8_t *plane, int32_t planeBytesPerRow);

// 4-byte formats: opacity 255 stores the colour packed without alpha (gfx_FillPixels32), any
// other opacity tints towards it; formats of 1-3 bytes are left unchanged.
void gfx_FillRectRaw(uint8_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color,
                     int32_t opacity, int32_t pixelsPerRow, int32_t format);
