// The image head that every layer's data record begins with: the picture the layer was made
// from, the images the compositor derives from it (transformed, filtered, border, shadow), and
// where all of it lies on the picture. Text, shape, path and merged layers keep their own fields
// behind it, so any record can be handled through this head.
#pragma once

#include <cstdint>

#include "gfx/gfx_target.h"

struct ClipRegion;
struct EngineBitmap;
struct ImageHandle;

struct LayerImage {
    TargetBitmaps source;       // what the layer was made from
    TargetBitmaps transformed;  // after scale, rotation or matrix
    TargetBitmaps filtered;     // after the layer's filters
    EngineBitmap *borderPixels; // a pixel bitmap, or a pen plane in palette mode
    EngineBitmap *borderAlpha;
    EngineBitmap *shadowMask;   // a soft mask, or a pen plane in palette mode
    EngineBitmap *shadowAlpha;
    ImageHandle *image;         // a loaded source, released with the record
    uint32_t *sourcePalette;
    uint32_t *transformedPalette;
    uint32_t *filteredPalette;
    uint32_t *borderPalette;
    int32_t borderTransparentPen;
    uint32_t borderColor;       // the colour the border plane is drawn with (0xRRGGBB)
    ClipRegion *clipRegion;     // NULL, a shared region, or the layer's private transformed copy
    int32_t x, y;               // as requested (may hold special positions)
    int32_t sourceWidth, sourceHeight;
    int32_t screenX, screenY;
    int32_t anchoredX, anchoredY;  // the requested position minus the anchor offset
    int32_t screenWidth, screenHeight;
    int32_t borderX, borderY, borderWidth, borderHeight;
    int32_t imageOffsetX, imageOffsetY;  // text and line layers: where the rendered block lies
    int32_t layerOffsetX, layerOffsetY;
    int32_t partX, partY;       // brush, picture and video parts: the top-left of the part shown
};
