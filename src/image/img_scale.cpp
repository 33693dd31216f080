// The scaling the loading pipeline and the object rescale need. The graphics core's scalers
// are not on this branch yet, so the loader goes through these two calls; once the core's
// scalers exist they are the only places to change.
#include "image/img_scale.h"

#include <cstring>

#include "core/os.h"
#include "vm/err_codes.h"

namespace {

// Bilinear weights in 16.16, the interpolation of the graphics core's smooth scaler: corner
// samples stay exact, the last row and column repeat.
uint32_t lerpChannel(uint32_t a, uint32_t b, int64_t f)
{
    const int64_t d = static_cast<int64_t>(b) - static_cast<int64_t>(a);
    return static_cast<uint32_t>((static_cast<int64_t>(a) + ((d * f) >> 16)) & 0xFF);
}

uint32_t lerpWord(uint32_t p, uint32_t q, int64_t f)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= lerpChannel((p >> shift) & 0xFF, (q >> shift) & 0xFF, f) << shift;
    return out;
}

}  // namespace

void *img_ScalePixels(const void *source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourcePerRow,
                      int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t smooth)
{
    if (!source || sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1 ||
        (bytesPerPixel != 1 && bytesPerPixel != 4))
        return nullptr;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel;
    if (!fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) || bytes > UINT32_MAX)
        return nullptr;
    void *out = os_Alloc(static_cast<uint32_t>(bytes), 0);
    if (!out)
        return nullptr;
    if (bytesPerPixel == 4 && smooth && (width > 1 || height > 1)) {
        const auto *src = static_cast<const uint32_t *>(source);
        auto *dst = static_cast<uint32_t *>(out);
        const int64_t sx = width > 1 ? static_cast<int64_t>((sourceWidth - 1) * 65536.0 / (width - 1)) : 0;
        const int64_t sy = height > 1 ? static_cast<int64_t>((sourceHeight - 1) * 65536.0 / (height - 1)) : 0;
        const int64_t maxX = (static_cast<int64_t>(sourceWidth) << 16) - 1;
        const int64_t maxY = (static_cast<int64_t>(sourceHeight) << 16) - 1;
        int64_t Y = 0;
        for (int32_t k = 0; k < height; ++k, Y = Y + sy > maxY ? maxY : Y + sy) {
            const int32_t y0 = static_cast<int32_t>(Y >> 16);
            const int32_t y1 = y0 + 1 < sourceHeight ? y0 + 1 : y0;
            const int64_t fy = Y & 0xFFFF;
            const uint32_t *r0 = src + static_cast<int64_t>(y0) * sourcePerRow;
            const uint32_t *r1 = src + static_cast<int64_t>(y1) * sourcePerRow;
            int64_t X = 0;
            for (int32_t i = 0; i < width; ++i, X = X + sx > maxX ? maxX : X + sx) {
                const int32_t x0 = static_cast<int32_t>(X >> 16);
                const int32_t x1 = x0 + 1 < sourceWidth ? x0 + 1 : x0;
                const int64_t fx = X & 0xFFFF;
                const uint32_t top = lerpWord(r0[x0], r0[x1], fx);
                const uint32_t bottom = lerpWord(r1[x0], r1[x1], fx);
                dst[static_cast<int64_t>(k) * width + i] = lerpWord(top, bottom, fy);
            }
        }
        return out;
    }
    // Nearest pixel: pens always come this way, interpolated pens would be other colours.
    for (int32_t k = 0; k < height; ++k) {
        const int64_t sy = static_cast<int64_t>(k) * sourceHeight / height;
        for (int32_t i = 0; i < width; ++i) {
            const int64_t sx = static_cast<int64_t>(i) * sourceWidth / width;
            const int64_t from = sy * sourcePerRow + sx;
            const int64_t to = static_cast<int64_t>(k) * width + i;
            if (bytesPerPixel == 4)
                static_cast<uint32_t *>(out)[to] = static_cast<const uint32_t *>(source)[from];
            else
                static_cast<uint8_t *>(out)[to] = static_cast<const uint8_t *>(source)[from];
        }
    }
    return out;
}

int32_t img_ScaleBitmapSet(const BitmapSet *, int32_t, int32_t, int32_t, int32_t, uint32_t, BitmapSet *)
{
    // Scaling engine bitmaps belongs to the graphics core; until its scaler is on this branch a
    // raster object cannot be resized.
    return ERR_BITMAP;
}
