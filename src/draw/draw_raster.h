// Shapes that are not line-based become coverage through the vector engine's outline rasteriser.
#pragma once

#include <cstdint>

#include "draw/draw_shape.h"

// Renders the shape's true outline, grown by margin, as 256-level coverage into the alpha plane
// (NULL only measures), or measures it: the image size goes to width and height when given.
// filled: the inside is covered, else the outline of the style's outline thickness. 1 rendered or
// measured, 0 when the plane could not be locked or the engine could not build the outline.
int32_t draw_RasterOutline(EngineBitmap *target, const ShapeRecord *shape, uint32_t filled, int32_t margin,
                           int32_t imageWidth, int32_t imageHeight, int32_t *width, int32_t *height);
