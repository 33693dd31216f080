// Flipping an image set in place: the pixels, the mask and the 8-bit plane move together.
#include <algorithm>
#include <cstring>

#include "core/os.h"
#include "gfx/gfx_bitmap.h"
#include "image/img_fx.h"
#include "vm/err_codes.h"

namespace {

struct Lock {
    uint8_t *pixels = nullptr;
    int32_t bytesPerRow = 0, bytesPerPixel = 1, width = 0, height = 0;
    uintptr_t token = 0;
    PixelAccess access{};
    bool ok = true;
    // Pixel bitmaps through pixel access, planes through their lock; an absent bitmap is held.
    explicit Lock(EngineBitmap *bm)
    {
        if (!bm)
            return;
        if (bm->kind == BITMAP_PIXELS) {
            ok = gfx_BeginPixelAccess(bm, 0, &access) != 0;
            if (ok) {
                pixels = access.pixels;
                bytesPerPixel = access.bytesPerPixel;
                bytesPerRow = access.pixelsPerRow * access.bytesPerPixel;
                width = access.width;
                height = access.height;
            }
            return;
        }
        token = gfx_LockBitmap(bm, &pixels, &bytesPerRow, 1);
        ok = token != 0;
        width = bm->width;
        height = bm->height;
    }
    ~Lock()
    {
        if (access.token)
            gfx_EndPixelAccess(&access);
        if (token)
            gfx_UnlockBitmap(token);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

void flipRows(uint8_t *p, int32_t bytesPerRow, int32_t rowBytes, int32_t height)
{
    for (int32_t y = 0; y < height / 2; y++)
        std::swap_ranges(p + intptr_t(y) * bytesPerRow, p + intptr_t(y) * bytesPerRow + rowBytes,
                         p + intptr_t(height - 1 - y) * bytesPerRow);
}

void mirrorRows(uint8_t *p, int32_t bytesPerRow, int32_t bytesPerPixel, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; y++) {
        uint8_t *row = p + intptr_t(y) * bytesPerRow;
        for (int32_t l = 0, r = width - 1; l < r; l++, r--)
            std::swap_ranges(row + intptr_t(l) * bytesPerPixel, row + intptr_t(l + 1) * bytesPerPixel,
                             row + intptr_t(r) * bytesPerPixel);
    }
}

bool bit(const uint8_t *row, int32_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void setBit(uint8_t *row, int32_t x, bool on)
{
    const uint8_t b = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = on ? uint8_t(row[x >> 3] | b) : uint8_t(row[x >> 3] & ~b);
}

}  // namespace

int32_t img_FlipImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height,
                      int32_t direction)
{
    if (width < 1 || height < 1)
        return 0;
    Lock p(pixels), m(mask), a(plane);
    if (!p.ok || !m.ok || !a.ok)
        return ERR_LOCKBMAP;
    // A mask row is mirrored from a copy of itself.
    struct Line {
        uint8_t *bytes = nullptr;
        ~Line() { os_Free(bytes); }
    } line;
    if (mask && direction && m.bytesPerRow > 0) {
        line.bytes = static_cast<uint8_t *>(os_Alloc(uint32_t(m.bytesPerRow), 0));
        if (!line.bytes)
            return ERR_MEM;
    }
    // Each plane is cut to its own size, so that none is touched past its rows.
    auto w = [&](const Lock &l) { return std::min(width, l.width); };
    auto h = [&](const Lock &l) { return std::min(height, l.height); };
    if (direction == 0) {
        if (pixels)
            flipRows(p.pixels, p.bytesPerRow, w(p) * p.bytesPerPixel, h(p));
        if (mask)
            flipRows(m.pixels, m.bytesPerRow, m.bytesPerRow, h(m));
        if (plane)
            flipRows(a.pixels, a.bytesPerRow, w(a), h(a));
        return 0;
    }
    if (pixels)
        mirrorRows(p.pixels, p.bytesPerRow, p.bytesPerPixel, w(p), h(p));
    if (plane)
        mirrorRows(a.pixels, a.bytesPerRow, 1, w(a), h(a));
    if (mask) {
        const int32_t mw = w(m);
        for (int32_t y = 0; y < h(m); y++) {
            uint8_t *row = m.pixels + intptr_t(y) * m.bytesPerRow;
            std::memcpy(line.bytes, row, size_t(m.bytesPerRow));
            for (int32_t x = 0; x < mw; x++)
                setBit(row, x, bit(line.bytes, mw - 1 - x));
        }
    }
    return 0;
}
