// The loader's calls over pixel buffers: scaling through the graphics core and row packing.
#include "image/img_scale.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/gfx_types.h"

void *img_ScalePixels(const void *source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourcePerRow,
                      int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t smooth)
{
    // The pixel limit is applied to the target size, which decides how much memory the result
    // takes; the source size only has to be positive.
    if (!source || sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1 ||
        (bytesPerPixel != 1 && bytesPerPixel != 4) ||
        !fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        return nullptr;
    // Pens always take the nearest pixel: interpolated pens would be other colours.
    const bool pens = bytesPerPixel == 1;
    // The target's row length equals its width, which makes the result packed.
    return gfx_ScalePixelBuffer(source, 0, 0, sourceWidth, sourceHeight, nullptr, 0, 0, width, height, sourcePerRow,
                                width, pens ? PIXFMT_PLANE8 : PIXFMT_NATIVE, pens ? 0 : smooth);
}

void *img_PackRows(const void *source, int32_t width, int32_t height, int32_t sourcePerRow, int32_t bytesPerPixel)
{
    // A row distance below the width is refused, as the copied rows would overlap in the source.
    if (!source || width < 1 || height < 1 || sourcePerRow < width || (bytesPerPixel != 1 && bytesPerPixel != 4) ||
        !fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        return nullptr;
    // With 4-byte pixels, a width of 3 and rows 5 pixels apart, 12 bytes are taken from every 20.
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
    const size_t sourceRowBytes = static_cast<size_t>(sourcePerRow) * static_cast<size_t>(bytesPerPixel);
    // Below the pixel limit a buffer of words stays within os_Alloc's 32-bit sizes.
    auto *packed = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(rowBytes * static_cast<size_t>(height)), 0));
    if (!packed)
        return nullptr;
    const auto *src = static_cast<const uint8_t *>(source);
    // Just the visible part of a row is read, so the source needs no padding after its last row.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(packed + static_cast<size_t>(y) * rowBytes, src + static_cast<size_t>(y) * sourceRowBytes,
                    rowBytes);
    return packed;
}

int32_t img_ScaleBitmapSet(const BitmapSet *source, int32_t width, int32_t height, int32_t newWidth,
                           int32_t newHeight, uint32_t smooth, BitmapSet *outputs)
{
    // Both sets are dereferenced unchecked and must exist. Scaling starts at the source's origin,
    // and the new bitmaps are returned through the fields of outputs.
    return gfx_ScaleBitmapSet(source->pixels, source->mask, source->alpha, source->pens, 0, 0, nullptr, nullptr, width,
                              height, newWidth, newHeight, smooth, nullptr, &outputs->pixels, &outputs->mask,
                              &outputs->alpha, &outputs->pens);
}
