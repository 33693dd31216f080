// The loader's two scaling calls, over the graphics core's scalers.
#include "image/img_scale.h"

#include "gfx/gfx_scale.h"
#include "gfx/gfx_types.h"

void *img_ScalePixels(const void *source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourcePerRow,
                      int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t smooth)
{
    if (!source || sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1 ||
        (bytesPerPixel != 1 && bytesPerPixel != 4) ||
        !fmt_PixelCountAllowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        return nullptr;
    // Pens always take the nearest pixel: interpolated pens would be other colours.
    const bool pens = bytesPerPixel == 1;
    return gfx_ScalePixelBuffer(source, 0, 0, sourceWidth, sourceHeight, nullptr, 0, 0, width, height, sourcePerRow,
                                width, pens ? PIXFMT_PLANE8 : PIXFMT_NATIVE, pens ? 0 : smooth);
}

int32_t img_ScaleBitmapSet(const BitmapSet *source, int32_t width, int32_t height, int32_t newWidth,
                           int32_t newHeight, uint32_t smooth, BitmapSet *outputs)
{
    return gfx_ScaleBitmapSet(source->pixels, source->mask, source->alpha, source->pens, 0, 0, nullptr, nullptr, width,
                              height, newWidth, newHeight, smooth, nullptr, &outputs->pixels, &outputs->mask,
                              &outputs->alpha, &outputs->pens);
}
