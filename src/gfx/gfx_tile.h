// Texture tiling: a texture repeated over a rectangle from an offset into the texture, into pens,
// pixels or a packed ARGB buffer, and a fill style's texture brush tiled (scaled first by a
// pure-scale matrix).
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct VMState;
struct ShapeStyle;

// Tiles the texture over the rectangle (x, y, width x height). Offsets are taken modulo the
// texture size. Without the raw flag: into destination pens (a pen plane) from the texture pens,
// else into destination pixels (an EngineBitmap) from texture pixels (an EngineBitmap) or from
// the texture pens through the texture palette. With the raw flag the destination pixels are a
// packed ARGB buffer of the rectangle (width words per row, the rectangle's top left first) and
// the texture is a raw ARGB buffer of textureStride words per row, or the texture pens looked up
// in the palette. 0, or ERR_LOCKBMAP when a bitmap cannot be locked (the tiles before it stay).
int32_t gfx_TileBitmap(void *destinationPixels, EngineBitmap *destinationPens, int32_t x, int32_t y, int32_t width,
                       int32_t height, void *texturePixels, EngineBitmap *texturePens, const uint32_t *texturePalette,
                       int32_t offsetX, int32_t offsetY, int32_t textureWidth, int32_t textureHeight, uint32_t raw,
                       int32_t textureStride);
// The fill style's texture brush tiled over the rectangle with the style's texture offsets. A
// matrix that is a pure scale other than 1 scales the brush first (smooth by the current
// display's setting); a scaled size below 1 draws nothing. 0, or the error of the lookup, of the
// scaling or of the tiling.
int32_t gfx_TileBrushTexture(VMState *vm, EngineBitmap *destinationPixels, EngineBitmap *destinationPens, int32_t x,
                             int32_t y, int32_t width, int32_t height, const ShapeStyle *fillStyle,
                             const double *matrix);
