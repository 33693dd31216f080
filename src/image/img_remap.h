// Palette remapping of raw buffers onto pens (the quantiser behind it is in img_quant.h): the service
// that the blitter and pixel mixing use to draw true-colour or alpha content onto palette bitmaps.
#pragma once

#include <cstdint>

struct EngineBitmap;

// Bits of img_RemapToPalette's flags.
enum RemapFlags : uint32_t {
    REMAP_RESERVEPEN = 1,    // keep one pen free after the chosen colours
    REMAP_DITHER = 2,
    REMAP_TOPALETTE = 4,     // map onto the given palette
    REMAP_BLEND = 8,         // draw over the destination pens
    REMAP_ALPHAVALUE = 16,   // the value carries an alpha
    REMAP_KEEPPALETTE = 32,  // the palette array is restored at the end
    REMAP_SOLIDCOLOR = 64,   // the value's low 24 bits are a solid colour
};

// Maps a rectangle of source pixels or pens onto destination pens through a palette. colorCount
// is in: entries wanted or given, out: entries used; value is a transparent colour, an alpha or a
// solid colour by the flags (-1 none); an alpha threshold above 255 means the current transparent
// threshold. 1 on success, 0 when a lock or the quantiser fails.
int32_t img_RemapToPalette(const uint8_t *sourcePixels, const uint32_t *sourcePalette, int32_t sourceTransparentPen,
                           int32_t sourceFormat, int32_t sourceBytesPerPixel, int32_t sx, int32_t sy,
                           uint8_t *destinationPens, int32_t dx, int32_t dy, int32_t width, int32_t height,
                           int32_t sourcePixelsPerRow, int32_t destinationBytesPerRow, uint32_t *palette,
                           int32_t paletteTransparentPen, EngineBitmap *mask, EngineBitmap *alpha,
                           int32_t *colorCount, int32_t value, uint32_t flags, int32_t *transparentPenOut,
                           int32_t alphaThreshold);
