// Operations on 1-bit masks and 8-bit planes, and the pixel-exact collision test of two placed
// images. Each function locks what it touches (sources for reading, targets for writing) and
// releases it before returning; when a lock fails it does nothing (the mask and plane operations
// then give ERR_LOCKBMAP, else 0). Rectangles are clipped to the bitmaps they touch, so that no
// call reads or writes outside a plane.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct ClipRegion;

// Each plane byte of the rectangle becomes value where the mask bit is set, 0 where it is clear.
int32_t gfx_MaskToPlane(EngineBitmap *mask, int32_t sx, int32_t sy, EngineBitmap *plane, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, uint8_t value);
// The bounding box of the visible pixels of a mask (set bits), else of a plane (bytes other than
// key & 0xFF; key -1 counts as 0): 1 with the box, 0 when nothing is visible or the lock fails
// (the outputs are then left alone). Without mask and plane the whole size is visible.
int32_t gfx_GetVisibleBounds(EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height, int32_t key,
                             int32_t *x, int32_t *y, int32_t *w, int32_t *h);
// Combines a rectangle of a 1-bit source into a mask by a MaskMode. With rawBits the source is
// that memory (rawBytesPerRow per row, not clipped) and the source mask is not locked.
int32_t gfx_BlitMask(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *target, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, int32_t mode, const uint8_t *rawBits, int32_t rawBytesPerRow);
// A mode as if the source were all set: 0, 2, 5 set, 1 clears, 3 inverts, 4 leaves the bits.
int32_t gfx_FillMaskRect(EngineBitmap *mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode);
// gfx_BlitMask with an 8-bit plane as source, a byte counting as set when it differs from
// key & 0xFF; key -1 fills the target's rectangle instead.
int32_t gfx_BlitPensToMask(EngineBitmap *plane, int32_t sx, int32_t sy, EngineBitmap *target, int32_t dx, int32_t dy,
                           int32_t width, int32_t height, int32_t mode, int32_t key);

// 1 when two placed images share a visible pixel, else 0. Each image: its rectangle on the common
// plane, its optional mask, alpha channel and pen plane (the pen plane takes the alpha channel's
// place, with its key, -1 making every pixel visible; an alpha channel alone is tested against
// key 0), and the position in its
// bitmaps of the rectangle's top left. A region with a shape mask limits its image to the set
// bits of that shape (outside the region nothing is visible). A pixel collides when every
// visibility test of both images and both shaped regions passes.
int32_t gfx_ImagesCollide(int32_t x1, int32_t y1, int32_t w1, int32_t h1, EngineBitmap *mask1, EngineBitmap *alpha1,
                          EngineBitmap *pens1, int32_t key1, int32_t sx1, int32_t sy1, int32_t x2, int32_t y2,
                          int32_t w2, int32_t h2, EngineBitmap *mask2, EngineBitmap *alpha2, EngineBitmap *pens2,
                          int32_t key2, int32_t sx2, int32_t sy2, const ClipRegion *region1,
                          const ClipRegion *region2);
