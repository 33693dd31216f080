// The loader's calls over pixel buffers: scaling (the graphics core's scalers) and row packing.
#pragma once

#include <cstdint>

#include "formats/image/fmt.h"

struct BitmapSet;

// A new packed width x height buffer (os_Alloc) of 1- or 4-byte pixels scaled from the source
// (row length in pixels); 4-byte pixels interpolate with smooth, pens never. NULL on failure.
void *img_ScalePixels(const void *source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourcePerRow,
                      int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t smooth);
// A new buffer (os_Alloc) of the width x height pixels of the source (1 or 4 bytes each, rows
// sourcePerRow pixels apart) with rows exactly width pixels long. NULL on failure.
void *img_PackRows(const void *source, int32_t width, int32_t height, int32_t sourcePerRow, int32_t bytesPerPixel);
// A whole bitmap set scaled into new bitmaps. 0 or an error code.
int32_t img_ScaleBitmapSet(const BitmapSet *source, int32_t width, int32_t height, int32_t newWidth,
                           int32_t newHeight, uint32_t smooth, BitmapSet *outputs);
