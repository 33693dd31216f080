// Mirroring an image in place: the pixels, the mask and an 8-bit plane (alpha channel or pen
// plane) of a width x height image, any of them NULL. Brushes, sprites and animation frames flip
// through it, and the transforms turn a copy by half a turn with two flips.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

enum ImgFlipDirection : int32_t {
    IMGFLIP_VERTICAL = 0,  // upside down: row y changes place with row height - 1 - y
    // any other value: left to right
};

// 0, ERR_LOCKBMAP when a bitmap cannot be locked or reached, or ERR_MEM when the row buffer of a
// left-to-right mask flip cannot be had. Pixels other than 4 bytes wide are left as they are
// while the mask and the plane are flipped.
int32_t img_FlipImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height,
                      int32_t horizontal);
