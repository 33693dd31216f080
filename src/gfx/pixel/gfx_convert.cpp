// The layout conversion loops, instantiated per pair of formats so that each inner loop is a
// fixed rearrangement of bytes without a switch.
#include "gfx/pixel/gfx_convert.h"

#include <cstring>

#include "gfx/pixel/gfx_mix_format.h"
#include "gfx/pixel/gfx_pixel.h"

using namespace gfx_fmt;

namespace {

bool is32(int32_t format)
{
    return format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32;
}

// Runs fn with the Format of each of the four 32-bit formats, the native one included as itself.
template <typename Fn>
void each32(int32_t format, Fn &&fn)
{
    switch (format) {
    case PIXFMT_ARGB32: fn(Format<PIXFMT_ARGB32>{}); break;
    case PIXFMT_BGRA32: fn(Format<PIXFMT_BGRA32>{}); break;
    case PIXFMT_RGBA32: fn(Format<PIXFMT_RGBA32>{}); break;
    case PIXFMT_ABGR32: fn(Format<PIXFMT_ABGR32>{}); break;
    default: break;
    }
}

// The memory position (0-3) of red, green and blue in a 32-bit format, and the shift that byte has
// in a native word.
constexpr int32_t position(int32_t format, char channel)
{
    const char *order = format == PIXFMT_ARGB32 ? "ARGB" : format == PIXFMT_BGRA32 ? "BGRA"
                        : format == PIXFMT_RGBA32 ? "RGBA" : "ABGR";
    for (int32_t i = 0; i < 4; i++)
        if (order[i] == channel)
            return i;
    return 0;
}
constexpr int32_t shiftOf(int32_t position)
{
    return GFX_HOST_BIG_ENDIAN ? 8 * (3 - position) : 8 * position;
}
template <int32_t From, int32_t To>
inline uint32_t moveByte(uint32_t w)
{
    constexpr int32_t a = shiftOf(From), b = shiftOf(To);
    if constexpr (a >= b)
        return ((w >> (a - b)) & (0xFFu << b));
    else
        return ((w << (b - a)) & (0xFFu << b));
}
// The colour bytes of a pixel of format S moved to their places in format T, alpha byte 0: plain
// shifts and masks, which the compiler turns into vector code.
template <int32_t S, int32_t T>
inline uint32_t moveChannels(uint32_t w)
{
    return moveByte<position(S, 'R'), position(T, 'R')>(w) | moveByte<position(S, 'G'), position(T, 'G')>(w) |
           moveByte<position(S, 'B'), position(T, 'B')>(w);
}

// The ARGB word an ARGB source stores as in format F, by the rows of the module notes.
template <int32_t F>
inline uint32_t storeWord(uint32_t argb)
{
    if constexpr (F == PIXFMT_NATIVE)
        return argb;
    else if constexpr (F == PIXFMT_ARGB32)
        return gfx_PackColor(argb, F, 1);  // A, R, G, B: alpha kept
    else
        return gfx_PackColor(argb, F, 0);
}

template <int32_t F>
inline uint32_t loadWord(uint32_t pixel)
{
    if constexpr (F == PIXFMT_NATIVE)
        return pixel;
    else if constexpr (F == PIXFMT_ARGB32)
        return gfx_WordToMemoryOrder(pixel);  // bytes A, R, G, B
    else if constexpr (F == PIXFMT_BGRA32)
        return gfx_Swap32(gfx_WordToMemoryOrder(pixel));  // bytes B, G, R, A
    else
        return gfx_Pixel32ToArgb(F, pixel);
}

}  // namespace

uint32_t gfx_ColorCompareMask(int32_t format)
{
    if (!is32(format))
        return 0xFFFFFFFFu;
    return gfx_PackColor(0xFFFFFF, format, 0);
}

void gfx_CopyPixels32(const uint32_t *source, uint32_t *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t sourcePerRow, int32_t targetPerRow, uint32_t convert,
                      int32_t sourceFormat, int32_t targetFormat)
{
    if (width < 1 || height < 1)
        return;
    if (!convert) {
        for (int32_t y = 0; y < height; y++)
            std::memmove(target + intptr_t(dy + y) * targetPerRow + dx,
                         source + intptr_t(sy + y) * sourcePerRow + sx, size_t(width) * 4);
        return;
    }
    if (!is32(sourceFormat) || !is32(targetFormat))
        return;
    each32(sourceFormat, [&](auto sf) {
        each32(targetFormat, [&](auto tf) {
            constexpr int32_t S = decltype(sf)::value, T = decltype(tf)::value;
            const uint32_t keep = ~gfx_PackColor(0xFFFFFF, T, 0);  // the target's alpha byte
            for (int32_t y = 0; y < height; y++) {
                const uint32_t *__restrict s = source + intptr_t(sy + y) * sourcePerRow + sx;
                uint32_t *__restrict d = target + intptr_t(dy + y) * targetPerRow + dx;
                for (int32_t x = 0; x < width; x++)
                    d[x] = (d[x] & keep) | moveChannels<S, T>(s[x]);
            }
        });
    });
}

void gfx_CopyMaskedPixels(const uint32_t *source, uint32_t *target, const uint8_t *mask, int32_t sx, int32_t sy,
                          int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sourcePerRow,
                          int32_t maskBytesPerRow, int32_t targetPerRow, int32_t mode)
{
    if (width < 1 || height < 1 || mode < 0 || mode > 2)
        return;
    auto rows = [&](auto convert) {
        for (int32_t y = 0; y < height; y++) {
            const uint32_t *s = source + intptr_t(sy + y) * sourcePerRow + sx;
            const uint8_t *m = mask + intptr_t(y) * maskBytesPerRow;
            uint32_t *d = target + intptr_t(dy + y) * targetPerRow + dx;
            int32_t x = 0;
            // Whole mask bytes at once where the columns line up on a byte.
            for (; x < width && ((sx + x) & 7); x++)
                if (bitAt(m, sx + x))
                    d[x] = convert(s[x]);
            for (; x + 8 <= width; x += 8) {
                uint32_t b = m[(sx + x) >> 3];
                if (!b)
                    continue;
                // A select per pixel rather than a branch: random masks cost no mispredictions.
                for (int32_t i = 0; i < 8; i++) {
                    uint32_t keep = ((b >> (7 - i)) & 1) - 1;  // 0 where copied, all ones where kept
                    d[x + i] = (convert(s[x + i]) & ~keep) | (d[x + i] & keep);
                }
            }
            for (; x < width; x++)
                if (bitAt(m, sx + x))
                    d[x] = convert(s[x]);
        }
    };
    if (mode == 0)
        rows([](uint32_t w) { return w; });
    else if (mode == 1)
        rows([](uint32_t w) { return gfx_PackColor(w, PIXFMT_BGRA32, 0); });
    else
        rows([](uint32_t w) { return gfx_PackColor(w, PIXFMT_RGBA32, 0); });
}

void gfx_StoreArgbPixels(const uint32_t *argb, uint32_t *target, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, int32_t sourcePerRow, int32_t targetPerRow, int32_t format)
{
    if (width < 1 || height < 1)
        return;
    each32(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        if constexpr (F == PIXFMT_NATIVE) {
            // Whole packed pictures go over in one copy, which the C library does with stores
            // that bypass the cache once the picture is larger than it.
            if (width == sourcePerRow && width == targetPerRow) {
                std::memcpy(target + intptr_t(dy) * targetPerRow + dx, argb + intptr_t(sy) * sourcePerRow + sx,
                            size_t(width) * 4 * size_t(height));
                return;
            }
        }
        for (int32_t y = 0; y < height; y++) {
            const uint32_t *__restrict s = argb + intptr_t(sy + y) * sourcePerRow + sx;
            uint32_t *__restrict d = target + intptr_t(dy + y) * targetPerRow + dx;
            if constexpr (F == PIXFMT_NATIVE) {
                std::memcpy(d, s, size_t(width) * 4);
            } else {
                for (int32_t x = 0; x < width; x++)
                    d[x] = storeWord<F>(s[x]);
            }
        }
    });
}

void gfx_LoadArgbPixels(const uint8_t *pixels, uint32_t *output, Rect rect, int32_t pixelsPerRow,
                        int32_t bytesPerPixel, int32_t format)
{
    if (rect.width < 1 || rect.height < 1)
        return;
    each32(format, [&](auto f) {
        constexpr int32_t F = decltype(f)::value;
        for (int32_t y = 0; y < rect.height; y++) {
            const uint8_t *row = pixels + (intptr_t(rect.y + y) * pixelsPerRow + rect.x) * bytesPerPixel;
            uint32_t *o = output + intptr_t(y) * rect.width;
            for (int32_t x = 0; x < rect.width; x++) {
                uint32_t w;
                std::memcpy(&w, row + intptr_t(x) * bytesPerPixel, 4);
                o[x] = loadWord<F>(w);
            }
        }
    });
}
