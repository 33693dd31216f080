/*
 * Records each call of img_RemapToPalette in a shared list and remaps nothing, so tests can check
 * the arguments a caller passes.
 */
#include "remap_recorder.h"

#include "image/img_remap.h"

// Shared by all tests and not emptied here, so calls add up until a test clears it.
std::vector<gfxtest::RemapCall> gfxtest::remapCalls;

int32_t img_RemapToPalette(const uint8_t *sourcePixels, const uint32_t *sourcePalette, int32_t sourceTransparentPen,
                           int32_t sourceFormat, int32_t sourceBytesPerPixel, int32_t sx, int32_t sy,
                           uint8_t *destinationPens, int32_t dx, int32_t dy, int32_t width, int32_t height,
                           int32_t sourcePixelsPerRow, int32_t destinationBytesPerRow, uint32_t *palette,
                           int32_t paletteTransparentPen, EngineBitmap *mask, EngineBitmap *alpha,
                           int32_t *colorCount, int32_t value, uint32_t flags, int32_t *transparentPenOut,
                           int32_t alphaThreshold)
{
    // The values follow the field order of RemapCall. The colour count (-999 for null) and palette
    // entry 1 are read now, since the caller may change them after the call.
    gfxtest::remapCalls.push_back({sourcePixels, sourcePalette, sourceTransparentPen, sourceFormat,
                                   sourceBytesPerPixel, sx, sy, destinationPens, dx, dy, width, height,
                                   sourcePixelsPerRow, destinationBytesPerRow, palette, paletteTransparentPen, mask,
                                   alpha, colorCount ? *colorCount : -999, value, flags, transparentPenOut,
                                   alphaThreshold, palette ? palette[1] : 0});
    // Returns 1 without writing pens or output values.
    return 1;
}
