// Flips of pixel bitmaps, masks and 8-bit planes in place.
#include "image/img_flip.h"

#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

namespace {

// Mirrors up to three bitmaps of one image together, in place. img_FlipImage first acquires each
// bitmap it was given, then cuts the size to what all of them can hold, and after that changes
// data. An upside-down flip exchanges whole rows through swapRows; a sideways flip reverses each
// row, with the one-bit mask rebuilt from a copy of its row. Lock and Access give back what was
// acquired when the function returns, on whichever path.
struct Lock {
    uintptr_t token = 0;
    ~Lock()
    {
        if (token)
            gfx_UnlockBitmap(token);
    }
};

// The member starts zeroed, so without pixels the token stays 0 and the destructor ends nothing.
struct Access {
    PixelAccess a{};
    ~Access()
    {
        if (a.token)
            gfx_EndPixelAccess(&a);
    }
};

// The leftmost pixel is the top bit of a byte: x = 10 reads byte 1, shifted right by 5.
inline bool bitAt(const uint8_t *row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Swaps from both ends towards the middle; with height 5, rows 0 and 4, then 1 and 3, while row 2
// stays.
void swapRows(uint8_t *base, intptr_t stride, int32_t height, size_t bytes)
{
    for (int32_t y = 0; y < height / 2; y++) {
        uint8_t *a = base + intptr_t(y) * stride, *b = base + intptr_t(height - 1 - y) * stride;
        std::swap_ranges(a, a + bytes, b);
    }
}

}  // namespace

int32_t img_FlipImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height,
                      int32_t horizontal)
{
    Lock maskLock, planeLock;
    Access access;
    uint8_t *maskBits = nullptr, *planeBytes = nullptr;
    int32_t maskRow = 0, planeRow = 0;
    // No data changes until all the bitmaps are held, so ERR_LOCKBMAP leaves the image as it was.
    if (mask && !(maskLock.token = gfx_LockBitmap(mask, &maskBits, &maskRow, 1)))
        return ERR_LOCKBMAP;
    if (plane && !(planeLock.token = gfx_LockBitmap(plane, &planeBytes, &planeRow, 1)))
        return ERR_LOCKBMAP;
    if (pixels && !gfx_BeginPixelAccess(pixels, 0, &access.a))
        return ERR_LOCKBMAP;
    if (width < 1 || height < 1)
        return 0;
    // Never past the bitmaps, whatever size the caller names.
    if (mask)
        width = std::min<int32_t>(width, maskRow * 8), height = std::min<int32_t>(height, mask->height);
    // The cuts add up, so the parts stay aligned: width 100 with a 12-byte mask row becomes 96,
    // and a 90-byte plane row then makes it 90 for all.
    if (plane)
        width = std::min<int32_t>(width, planeRow), height = std::min<int32_t>(height, plane->height);
    if (pixels)
        width = std::min<int32_t>(width, int32_t(access.a.width)), height = std::min<int32_t>(height, int32_t(access.a.height));
    const bool flipPixels = pixels && access.a.bytesPerPixel == 4;
    const intptr_t pixelStride = pixels ? intptr_t(access.a.pixelsPerRow) * access.a.bytesPerPixel : 0;

    if (horizontal == IMGFLIP_VERTICAL) {
        if (flipPixels)
            swapRows(access.a.pixels, pixelStride, height, size_t(width) * 4);
        // Mask rows move as whole bytes, so bits beyond the width travel with them.
        if (mask)
            swapRows(maskBits, maskRow, height, size_t(maskRow));
        if (plane)
            swapRows(planeBytes, planeRow, height, size_t(width));
        return 0;
    }
    // The buffer is obtained before the first row changes, so ERR_MEM also leaves the image
    // untouched.
    uint8_t *copy = nullptr;
    if (mask && !(copy = static_cast<uint8_t *>(os_Alloc(uint32_t(maskRow), 0))))
        return ERR_MEM;
    for (int32_t y = 0; y < height; y++) {
        if (flipPixels) {
            uint32_t *row = reinterpret_cast<uint32_t *>(access.a.pixels + intptr_t(y) * pixelStride);
            std::reverse(row, row + width);
        }
        if (plane) {
            uint8_t *row = planeBytes + intptr_t(y) * planeRow;
            std::reverse(row, row + width);
        }
        if (mask) {
            uint8_t *row = maskBits + intptr_t(y) * maskRow;
            memcpy(copy, row, size_t(maskRow));
            // Reading from the copy matters because the row is overwritten on the way. With width
            // 10, x = 0 takes old bit 9 and x = 9 takes old bit 0; the padding bits after them
            // keep their values.
            for (int32_t x = 0; x < width; x++) {
                const uint8_t bit = uint8_t(0x80u >> (x & 7));
                if (bitAt(copy, width - 1 - x))
                    row[x >> 3] = uint8_t(row[x >> 3] | bit);
                else
                    row[x >> 3] = uint8_t(row[x >> 3] & ~bit);
            }
        }
    }
    os_Free(copy);
    return 0;
}
