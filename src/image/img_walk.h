// The pixel walk the image kernels share: one pass over a begun access of a 32-bit bitmap, with
// the clamp and packing of the colour formulas.
#pragma once

#include <cstdint>

#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_types.h"
#include "vm/err/err_codes.h"

namespace imgk {

// Below 0 gives 0, above 255 gives 255, otherwise the truncation.
inline uint32_t clampChannel(double v)
{
    if (!(v > 0))
        return 0;
    if (v > 255)
        return 255;
    return static_cast<uint32_t>(v);
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r << 16) | (g << 8) | b;
}


inline bool isFourByte(const PixelAccess &a)
{
    return a.bytesPerPixel == 4 && a.format >= PIXFMT_ARGB32 && a.format <= PIXFMT_ABGR32;
}

// The rectangle cut to what the access holds.
inline void cutToAccess(const PixelAccess &a, int32_t &width, int32_t &height)
{
    if (a.width > 0 && width > a.width)
        width = a.width;
    if (a.height > 0 && height > a.height)
        height = a.height;
}

// Runs fn (0xAARRGGBB in, 0x00RRGGBB out) over width x height pixels of the access, cut to what the
// access holds; layouts of other than 4 bytes are left alone.
template <typename Fn>
void walkAccess(PixelAccess &a, int32_t width, int32_t height, Fn fn)
{
    if (!isFourByte(a))
        return;
    cutToAccess(a, width, height);
    const int32_t format = a.format;
    // The engine's own layout needs no conversion: a loop of its own keeps the common case tight.
    if (format == PIXFMT_NATIVE) {
        for (int32_t y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
            for (int32_t x = 0; x < width; ++x)
                row[x] = fn(row[x]) & 0xFFFFFFu;
        }
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(a.pixels) + static_cast<int64_t>(y) * a.pixelsPerRow;
        for (int32_t x = 0; x < width; ++x)
            row[x] = gfx_ArgbToPixel32(format, fn(gfx_Pixel32ToArgb(format, row[x])) & 0xFFFFFFu);
    }
}

// Runs work(access) on the caller's access, or on one begun and ended here.
template <typename Work>
int32_t onAccess(EngineBitmap *bitmap, int32_t width, int32_t height, PixelAccess *access, Work work)
{
    if (width < 1 || height < 1)
        return 0;
    if (access)
        return work(*access);
    PixelAccess own{};
    if (!bitmap || !gfx_BeginPixelAccess(bitmap, 0, &own))
        return ERR_LOCKBMAP;
    const int32_t rc = work(own);
    gfx_EndPixelAccess(&own);
    return rc;
}

// The walk on the caller's access, or on one begun and ended here.
template <typename Fn>
int32_t walkPixels(EngineBitmap *bitmap, int32_t width, int32_t height, PixelAccess *access, Fn fn)
{
    return onAccess(bitmap, width, height, access, [&](PixelAccess &a) {
        walkAccess(a, width, height, fn);
        return 0;
    });
}


}  // namespace imgk
