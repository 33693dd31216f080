// The test program's own img_RemapToPalette: it records every call and draws nothing, so that
// the graphics tests see exactly what the graphics core hands the remapper. Pixel results of the
// real remapper are tested in tests/image, which links the images subsystem's version.
#pragma once

#include <cstdint>
#include <vector>

struct EngineBitmap;

namespace gfxtest {

struct RemapCall {
    const uint8_t *sourcePixels;
    const uint32_t *sourcePalette;
    int32_t sourceTransparentPen, sourceFormat, sourceBytesPerPixel, sx, sy;
    uint8_t *destinationPens;
    int32_t dx, dy, width, height, sourcePixelsPerRow, destinationBytesPerRow;
    uint32_t *palette;
    int32_t paletteTransparentPen;
    EngineBitmap *mask, *alpha;
    int32_t colorCount, value;
    uint32_t flags;
    int32_t *transparentPenOut;
    int32_t alphaThreshold;
    uint32_t paletteEntry1;  // the palette's entry 1 as the remapper saw it
};

// Every call since the last clear.
extern std::vector<RemapCall> remapCalls;

}  // namespace gfxtest
