// Pixel formats and colour packing: turning engine colours into pixel values of any PixelFormat
// and back, loading and storing single pixels by their format's byte order, reading one pixel of
// a locked bitmap, and the few colour helpers the rest of the core shares.
//
// A packed value is what gfx_PackColor returns and gfx_StorePixel writes:
//   - 15/16-bit formats: the 16-bit value of the format's layout; the store writes it high byte
//     first, so the swapped forms (2, 3, 6, 7) land low byte first because their value is the
//     byte-swapped one;
//   - 24-bit formats: a 24-bit number stored as three bytes, most significant first;
//   - 32-bit formats: the native 32-bit word whose bytes in memory are the format's order
//     (so PIXFMT_NATIVE's packed value is the plain 0xAARRGGBB word).
#pragma once

#include <cstdint>
#include <cstring>

#include "gfx/gfx_types.h"

// ---------------------------------------------------------------------------------------------
// Format facts

// Bits and bytes per pixel of formats 0-14; any other code (15 included) gives 0.
int32_t gfx_PixelFormatBits(int32_t format);
int32_t gfx_PixelFormatBytes(int32_t format);

// ---------------------------------------------------------------------------------------------
// Byte order helpers

inline uint32_t gfx_Swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint16_t gfx_Swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
// The native word whose bytes in memory are b0, b1, b2, b3 in that order.
inline uint32_t gfx_WordFromBytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3)
{
    uint32_t be = (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
    return GFX_HOST_BIG_ENDIAN ? be : gfx_Swap32(be);
}
// A native 32-bit word read as the bytes in memory order, most significant first.
inline uint32_t gfx_WordToMemoryOrder(uint32_t word)
{
    return GFX_HOST_BIG_ENDIAN ? word : gfx_Swap32(word);
}

// ---------------------------------------------------------------------------------------------
// Packing and unpacking

namespace gfx_detail {

inline uint32_t pack16(uint32_t r, uint32_t g, uint32_t b, int32_t format)
{
    switch (format) {
    case PIXFMT_RGB15: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case PIXFMT_BGR15: return ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
    case PIXFMT_RGB15_SWAP: return gfx_Swap16(static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)));
    case PIXFMT_BGR15_SWAP: return gfx_Swap16(static_cast<uint16_t>(((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3)));
    case PIXFMT_RGB16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case PIXFMT_BGR16: return ((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3);
    case PIXFMT_RGB16_SWAP: return gfx_Swap16(static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
    default: return gfx_Swap16(static_cast<uint16_t>(((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3)));
    }
}

}  // namespace gfx_detail

// The pixel value of an engine colour (0xAARRGGBB) in formats 0-13; formats 14 and above give 0.
// Channels are cut by dropping low bits. With keepAlpha zero the alpha byte of a 32-bit result
// is 0, otherwise the colour's top byte.
inline uint32_t gfx_PackColor(uint32_t color, int32_t format, uint32_t keepAlpha)
{
    uint32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    uint32_t a = keepAlpha ? color >> 24 : 0;
    switch (format) {
    case PIXFMT_RGB15:
    case PIXFMT_BGR15:
    case PIXFMT_RGB15_SWAP:
    case PIXFMT_BGR15_SWAP:
    case PIXFMT_RGB16:
    case PIXFMT_BGR16:
    case PIXFMT_RGB16_SWAP:
    case PIXFMT_BGR16_SWAP:
        return gfx_detail::pack16(r, g, b, format);
    case PIXFMT_RGB24: return (r << 16) | (g << 8) | b;
    case PIXFMT_BGR24: return (b << 16) | (g << 8) | r;
    case PIXFMT_ARGB32: return gfx_WordFromBytes(a, r, g, b);
    case PIXFMT_BGRA32: return gfx_WordFromBytes(b, g, r, a);
    case PIXFMT_RGBA32: return gfx_WordFromBytes(r, g, b, a);
    case PIXFMT_ABGR32: return gfx_WordFromBytes(a, b, g, r);
    default: return 0;
    }
}

// The colour 0xAARRGGBB of a packed value of formats 0-13 (0 for any other code). Channels go to
// the top of their byte with zero low bits; 15/16/24-bit formats give alpha 0, the 32-bit ones
// their alpha byte when keepAlpha is set, else 0.
uint32_t gfx_UnpackColor(uint32_t pixel, int32_t format, uint32_t keepAlpha);

// The engine word 0xAARRGGBB rearranged into one of the 32-bit formats other than PIXFMT_NATIVE,
// with alpha 0; PIXFMT_NATIVE and every non-32-bit format return the word unchanged.
inline uint32_t gfx_ArgbToPixel32(int32_t format, uint32_t argb)
{
    if (format == PIXFMT_NATIVE || format < PIXFMT_ARGB32 || format > PIXFMT_ABGR32)
        return argb;
    return gfx_PackColor(argb, format, 0);
}

// The reverse: R, G, B of a pixel of one of those formats as 0x00RRGGBB; PIXFMT_NATIVE and every
// non-32-bit format return the pixel unchanged.
inline uint32_t gfx_Pixel32ToArgb(int32_t format, uint32_t pixel)
{
    if (format == PIXFMT_NATIVE || format < PIXFMT_ARGB32 || format > PIXFMT_ABGR32)
        return pixel;
    uint32_t m = gfx_WordToMemoryOrder(pixel);  // bytes 0..3 of memory, most significant first
    uint32_t b0 = m >> 24, b1 = (m >> 16) & 0xFF, b2 = (m >> 8) & 0xFF, b3 = m & 0xFF;
    switch (format) {
    case PIXFMT_ARGB32: return (b1 << 16) | (b2 << 8) | b3;
    case PIXFMT_BGRA32: return (b2 << 16) | (b1 << 8) | b0;
    case PIXFMT_RGBA32: return (b0 << 16) | (b1 << 8) | b2;
    default: return (b3 << 16) | (b2 << 8) | b1;  // PIXFMT_ABGR32
    }
}

// ---------------------------------------------------------------------------------------------
// Single pixels in memory

// Loads the packed value of one pixel of formats 0-13 from p (any alignment); 0 otherwise.
inline uint32_t gfx_LoadPixel(const uint8_t *p, int32_t format)
{
    if (format < 0 || format > PIXFMT_ABGR32)
        return 0;
    if (format <= PIXFMT_BGR16_SWAP)
        return (uint32_t(p[0]) << 8) | p[1];
    if (format <= PIXFMT_BGR24)
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Stores a packed value of formats 0-13 at p (any alignment); other formats store nothing.
inline void gfx_StorePixel(uint8_t *p, int32_t format, uint32_t value)
{
    if (format < 0 || format > PIXFMT_ABGR32)
        return;
    if (format <= PIXFMT_BGR16_SWAP) {
        p[0] = static_cast<uint8_t>(value >> 8);
        p[1] = static_cast<uint8_t>(value);
    } else if (format <= PIXFMT_BGR24) {
        p[0] = static_cast<uint8_t>(value >> 16);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// Packs count engine colours (without alpha unless keepAlpha) into dst in the format, one pixel
// after the other: the row loop of screen conversions. Formats outside 0-13 write nothing.
void gfx_PackColorRow(const uint32_t *colors, uint8_t *dst, int32_t count, int32_t format, uint32_t keepAlpha);

// Reads one pixel of a locked pixel bitmap of formats 0-13 as 0x00RRGGBB (channels widened with
// zero low bits, never alpha); 0 for other formats.
uint32_t gfx_ReadAccessPixel(const PixelAccess *access, int32_t x, int32_t y);

// ---------------------------------------------------------------------------------------------
// Colour helpers

// When forced, or when the active display adapter wants real alpha (its flags have 0x80): the
// colour's channels with alpha 255 - TT in the top byte; otherwise the colour unchanged.
uint32_t gfx_ColorForAdapter(uint32_t color, uint32_t force);

// The smallest depth d in 1..8 with 2^d >= colours; 9 when even 256 is too few.
int32_t gfx_DepthForColors(int32_t colors);

// Each of the four values brought into 0..100.
void gfx_ClampPercentages(int32_t *a, int32_t *b, int32_t *c, int32_t *d);
