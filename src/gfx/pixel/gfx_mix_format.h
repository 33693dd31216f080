// Private to the pixel loops: the engine-word conversions of one 32-bit format chosen at compile
// time, and the dispatch that picks the instance once per call so that no row loop switches on
// the format per pixel.
#pragma once

#include <cstdint>
#include <type_traits>

#include "gfx/pixel/gfx_pixel.h"

namespace gfx_fmt {

template <int32_t F>
using Format = std::integral_constant<int32_t, F>;

// A pixel of format F as an engine word: PIXFMT_NATIVE as it is, the others as 0x00RRGGBB.
template <int32_t F>
inline uint32_t toArgb(uint32_t pixel)
{
    if constexpr (F == PIXFMT_NATIVE)
        return pixel;
    else
        return gfx_Pixel32ToArgb(F, pixel);
}

// An engine word as a pixel of format F: PIXFMT_NATIVE as it is, the others with alpha 0.
template <int32_t F>
inline uint32_t fromArgb(uint32_t argb)
{
    if constexpr (F == PIXFMT_NATIVE)
        return argb;
    else
        return gfx_PackColor(argb, F, 0);
}

// The word of format F with 0xFF in its three colour bytes and 0 in its alpha byte.
template <int32_t F>
inline uint32_t colourMask()
{
    return fromArgb<F>(0x00FFFFFFu);
}

// Where the alpha byte of format F lies in its native word: bit 0 or bit 24.
template <int32_t F>
constexpr int alphaShift()
{
    constexpr int index = F == PIXFMT_ARGB32 || F == PIXFMT_ABGR32 ? 0 : 3;  // in memory
    return GFX_HOST_BIG_ENDIAN ? 8 * (3 - index) : 8 * index;
}

// Runs fn with the Format of a 32-bit format; any other code runs it as PIXFMT_NATIVE, whose
// conversions leave words alone (as gfx_Pixel32ToArgb does for them).
template <typename Fn>
inline void dispatch(int32_t format, Fn &&fn)
{
    switch (format) {
    case PIXFMT_ARGB32: fn(Format<PIXFMT_ARGB32>{}); break;
    case PIXFMT_BGRA32: fn(Format<PIXFMT_BGRA32>{}); break;
    case PIXFMT_RGBA32: fn(Format<PIXFMT_RGBA32>{}); break;
    case PIXFMT_ABGR32: fn(Format<PIXFMT_ABGR32>{}); break;
    default: fn(Format<PIXFMT_NATIVE>{}); break;
    }
}

inline int32_t clampLevel(int32_t level)
{
    return level < 0 ? 0 : level > 255 ? 255 : level;
}

inline bool bitAt(const uint8_t *row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

}  // namespace gfx_fmt
