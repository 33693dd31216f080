// Masks, planes and collision. Bits are most significant first; rows are stepped up to 64 bits
// at a time, which gives the same result as the per-bit rule.
#include "gfx/gfx_mask.h"

#include <algorithm>
#include <cstring>

#include "gfx/gfx_bitmap.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_rect.h"
#include "vm/err/err_codes.h"

namespace {

// Reads and changes one-bit masks and byte-per-pixel planes: it expands masks to bytes, finds the
// visible box, merges bits into a mask and tests two images for a common visible pixel. The
// copying functions clip their rectangle first, then lock the bitmaps, work row by row and unlock.
// For the merges, blitRow cuts a destination row into pieces, asks a source callback for the bits
// of each and lets applyBits merge them under the mode. All these helpers pass bits top-aligned,
// the leftmost pixel in bit 63, so mask bits, plane bytes and solid fills are interchangeable as
// sources.
inline uint64_t loadBE64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void storeBE64(uint8_t *p, uint64_t v)
{
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// The two outer cases keep the shift count within 1..63, because shifting a 64-bit value by 64 is
// undefined. topBits(3) has just bits 63, 62 and 61 set.
inline uint64_t topBits(int32_t n)
{
    return n >= 64 ? ~uint64_t(0) : n <= 0 ? 0 : ~uint64_t(0) << (64 - n);
}

// Bits [bit, bit + n) of a row, n <= 64, in the top of the result; reads no byte outside them.
inline uint64_t fetchBits(const uint8_t *row, int64_t bit, int32_t n)
{
    const uint8_t *p = row + (bit >> 3);
    int32_t s = int32_t(bit & 7);
    // Counts the bytes touched, which can be nine: bit offset 5 with n = 64 gives (5 + 64 + 7) >>
    // 3 = 9. The eight-byte load shifted left by 5 then lacks its lowest 5 bits, and the ninth
    // byte shifted right by 3 supplies them. Nine bytes imply s >= 1, so that right shift stays
    // below 8.
    int32_t bytes = (s + n + 7) >> 3;
    uint64_t v;
    if (bytes >= 8) {
        v = loadBE64(p) << s;
        if (bytes == 9)
            v |= uint64_t(p[8]) >> (8 - s);
    } else {
        v = 0;
        for (int32_t i = 0; i < bytes; i++)
            v |= uint64_t(p[i]) << (56 - 8 * i);
        v <<= s;
    }
    return v & topBits(n);
}

// Merges s into d only where m is set; every mode passes the other bits of d through. That is why
// s is masked first and why AND puts ones outside m. With d = 1100, s = 1010 and m = 1110, a copy
// gives 1010, OR 1110, XOR 0110, AND 1000 and MASKINVISIBLE 0100.
inline uint64_t combine(uint64_t d, uint64_t s, uint64_t m, int32_t mode)
{
    s &= m;
    switch (mode) {
    case MASKVISIBLE:
    case MASKOR: return d | s;
    case MASKINVISIBLE: return d & ~s;
    case MASKVANILLACOPY: return (d & ~m) | s;
    case MASKXOR: return d ^ s;
    case MASKAND: return d & (s | ~m);
    default: return d;
    }
}

// Applies n <= 64 source bits (top-aligned) at bit of a row; the bits must lie in 8 bytes.
inline void applyBits(uint8_t *row, int64_t bit, int32_t n, uint64_t src, int32_t mode)
{
    uint8_t *p = row + (bit >> 3);
    int32_t s = int32_t(bit & 7);
    int32_t bytes = (s + n + 7) >> 3;
    // Moves the mask and the source from top alignment to the bit offset inside the first byte.
    // For bit 13 and n = 5, s is 5, two bytes are touched and m covers bits 5 to 9 counted from
    // the top.
    uint64_t m = topBits(n) >> s;
    src >>= s;
    if (bytes == 8) {
        storeBE64(p, combine(loadBE64(p), src, m, mode));
        return;
    }
    // Fewer than eight bytes are gathered and written back singly, so a piece near the end of a
    // row neither reads nor rewrites bytes beyond it.
    uint64_t d = 0;
    for (int32_t i = 0; i < bytes; i++)
        d |= uint64_t(p[i]) << (56 - 8 * i);
    d = combine(d, src, m, mode);
    for (int32_t i = 0; i < bytes; i++)
        p[i] = uint8_t(d >> (56 - 8 * i));
}

// Walks a destination row in pieces that each lie in 8 bytes: the first up to the next byte edge
// plus whole bytes, then 64 bits at a time.
template <typename Source>
inline void blitRow(uint8_t *dst, int64_t dx, int32_t width, int32_t mode, Source source)
{
    int32_t done = 0;
    while (done < width) {
        // Limiting the first piece to 64 minus the bit offset keeps s + n <= 64, as applyBits
        // requires. With dx = 13 and width = 200 the pieces are 59, 64, 64 and 13 bits; after the
        // first, the position is bit 72, a byte edge.
        int32_t n = std::min<int32_t>(width - done, 64 - int32_t((dx + done) & 7));
        applyBits(dst, dx + done, n, source(done, n), mode);
        done += n;
    }
}

// The bits of n <= 64 plane bytes that differ from key, top-aligned.
inline uint64_t planeBits(const uint8_t *p, int32_t n, uint8_t key)
{
    uint64_t v = 0;
    for (int32_t i = 0; i < n; i++)
        v |= uint64_t(p[i] != key) << (63 - i);
    return v;
}

// Clips a copy between two rectangles of known sizes: origins at 0 or more, the size inside both.
bool clipCopy(int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy, int32_t *w, int32_t *h, int64_t sw, int64_t sh,
              int64_t dw, int64_t dh)
{
    // The sums are made in 64 bits because origins near the 32-bit limits would overflow when
    // negated or added.
    int64_t x0 = *sx, y0 = *sy, x1 = *dx, y1 = *dy, ww = *w, hh = *h;
    // A negative origin on one side moves the other side by the same amount, so pixels keep their
    // pairing. With sx = -3, dx = -5 and w = 20, the first step gives dx = -2 and w = 17, the
    // later one sx = 2 and w = 15. The later step can only raise the source origin, so it stays at
    // 0 or more.
    if (x0 < 0)
        x1 -= x0, ww += x0, x0 = 0;
    if (y0 < 0)
        y1 -= y0, hh += y0, y0 = 0;
    if (x1 < 0)
        x0 -= x1, ww += x1, x1 = 0;
    if (y1 < 0)
        y0 -= y1, hh += y1, y1 = 0;
    ww = std::min({ww, sw - x0, dw - x1});
    hh = std::min({hh, sh - y0, dh - y1});
    // With nothing left to copy the caller's variables keep their unclipped values; they are
    // updated only on success.
    if (ww <= 0 || hh <= 0)
        return false;
    *sx = int32_t(x0), *sy = int32_t(y0), *dx = int32_t(x1), *dy = int32_t(y1), *w = int32_t(ww), *h = int32_t(hh);
    return true;
}

// Stands in for the size of a source that has none to check, so only the target and negative
// origins limit the copy. Raw bits must therefore cover the clipped area themselves.
constexpr int64_t kUnbounded = INT32_MAX;

// The range test relies on MASKVISIBLE and MASKOR being the lowest and highest of the mode values;
// a mode added outside them would be refused by the callers.
bool knownMode(int32_t mode)
{
    return mode >= MASKVISIBLE && mode <= MASKOR;
}

}  // namespace

// Writes value for a set bit and 0 for a clear one, so the whole clipped area of the plane is
// overwritten. Null bitmaps and an empty area return 0, the same as a finished copy.
int32_t gfx_MaskToPlane(EngineBitmap *mask, int32_t sx, int32_t sy, EngineBitmap *plane, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, uint8_t value)
{
    if (!mask || !plane ||
        !clipCopy(&sx, &sy, &dx, &dy, &width, &height, mask->width, mask->height, plane->width, plane->height))
        return 0;
    uint8_t *m, *p;
    int32_t mRow, pRow;
    uintptr_t mt = gfx_LockBitmap(mask, &m, &mRow, 0);
    if (!mt)
        return ERR_LOCKBMAP;
    uintptr_t pt = gfx_LockBitmap(plane, &p, &pRow, 1);
    if (!pt) {
        // The mask is already locked here and must be released before the failure is returned.
        gfx_UnlockBitmap(mt);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *mr = m + intptr_t(sy + y) * mRow;
        uint8_t *pr = p + intptr_t(dy + y) * pRow + dx;
        const uint8_t *mb = mr + (sx >> 3);
        // The start bit within the first byte: sx = 10 begins in byte 1 with 0x20. Shifting 0x01
        // right gives 0, which signals the move to the next byte.
        uint8_t bit = uint8_t(0x80 >> (sx & 7));
        for (int32_t x = 0; x < width; x++) {
            pr[x] = (*mb & bit) ? value : 0;
            bit >>= 1;
            if (!bit) {
                bit = 0x80;
                mb++;
            }
        }
    }
    gfx_UnlockBitmap(pt);
    gfx_UnlockBitmap(mt);
    return 0;
}

// Returns 1 with the smallest box around the visible pixels, or 0 when there are none or the lock
// fails, leaving the outputs untouched. A mask takes precedence over the plane, and key matters
// only for the plane.
int32_t gfx_GetVisibleBounds(EngineBitmap *mask, EngineBitmap *plane, int32_t width, int32_t height, int32_t key,
                             int32_t *x, int32_t *y, int32_t *w, int32_t *h)
{
    if (!mask && !plane) {
        *x = *y = 0;
        *w = width;
        *h = height;
        return 1;
    }
    EngineBitmap *bm = mask ? mask : plane;
    width = std::min(width, bm->width);
    height = std::min(height, bm->height);
    uint8_t *bits;
    int32_t row;
    uintptr_t token = gfx_LockBitmap(bm, &bits, &row, 0);
    if (!token)
        return 0;
    // Key -1 (no transparent pen) counts as pen 0 here, as the engine always did.
    uint8_t k = uint8_t(key == -1 ? 0 : key & 0xFF);
    int32_t minX = 100000, minY = 100000, maxX = -1, maxY = -1;
    for (int32_t yy = 0; yy < height; yy++) {
        const uint8_t *r = bits + intptr_t(yy) * row;
        int32_t first = -1, last = -1;
        if (mask) {
            for (int32_t xx = 0; xx < width; xx++) {
                // A zero byte is skipped whole, 7 here and 1 by the loop, but only when all its
                // pixels lie inside the width. With width = 12 the second byte is tested bit by
                // bit.
                if ((xx & 7) == 0 && r[xx >> 3] == 0 && xx + 8 <= width) {
                    xx += 7;
                    continue;
                }
                if (r[xx >> 3] & (0x80 >> (xx & 7))) {
                    if (first < 0)
                        first = xx;
                    last = xx;
                }
            }
        } else {
            for (int32_t xx = 0; xx < width; xx++)
                if (r[xx] != k) {
                    if (first < 0)
                        first = xx;
                    last = xx;
                }
        }
        if (first >= 0) {
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
            minY = std::min(minY, yy);
            maxY = std::max(maxY, yy);
        }
    }
    gfx_UnlockBitmap(token);
    if (maxX < 0)
        return 0;
    *x = minX;
    *y = minY;
    *w = maxX + 1 - minX;
    *h = maxY + 1 - minY;
    return 1;
}

// Raw bits take precedence over the source bitmap, which is then neither measured nor locked.
int32_t gfx_BlitMask(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *target, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, int32_t mode, const uint8_t *rawBits, int32_t rawBytesPerRow)
{
    if (!target || !knownMode(mode) || (!rawBits && !source))
        return 0;
    int64_t sw = rawBits ? kUnbounded : source->width, sh = rawBits ? kUnbounded : source->height;
    if (!clipCopy(&sx, &sy, &dx, &dy, &width, &height, sw, sh, target->width, target->height))
        return 0;
    const uint8_t *s = rawBits;
    int32_t sRow = rawBytesPerRow;
    // Zero means no source lock was taken, which both release points check, since raw bits need
    // none.
    uintptr_t st = 0;
    if (!rawBits) {
        uint8_t *bits;
        if (!(st = gfx_LockBitmap(source, &bits, &sRow, 0)))
            return ERR_LOCKBMAP;
        s = bits;
    }
    uint8_t *d;
    int32_t dRow;
    uintptr_t dt = gfx_LockBitmap(target, &d, &dRow, 1);
    if (!dt) {
        if (st)
            gfx_UnlockBitmap(st);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *sr = s + intptr_t(sy + y) * sRow;
        uint8_t *dr = d + intptr_t(dy + y) * dRow;
        // The source is fetched at its own bit offset and arrives top-aligned, so sx and dx need
        // not agree modulo 8.
        blitRow(dr, dx, width, mode, [&](int32_t off, int32_t n) { return fetchBits(sr, int64_t(sx) + off, n); });
    }
    gfx_UnlockBitmap(dt);
    if (st)
        gfx_UnlockBitmap(st);
    return 0;
}

int32_t gfx_FillMaskRect(EngineBitmap *mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode)
{
    // Every source bit of a fill is one, and AND with ones changes nothing, so that mode returns
    // before any lock. XOR inverts the rectangle and MASKINVISIBLE clears it.
    if (!mask || !knownMode(mode) || mode == MASKAND)
        return 0;
    int32_t sx = 0, sy = 0;
    if (!clipCopy(&sx, &sy, &x, &y, &width, &height, kUnbounded, kUnbounded, mask->width, mask->height))
        return 0;
    uint8_t *d;
    int32_t dRow;
    uintptr_t dt = gfx_LockBitmap(mask, &d, &dRow, 1);
    if (!dt)
        return ERR_LOCKBMAP;
    for (int32_t yy = 0; yy < height; yy++)
        blitRow(d + intptr_t(y + yy) * dRow, x, width, mode, [](int32_t, int32_t n) { return topBits(n); });
    gfx_UnlockBitmap(dt);
    return 0;
}

int32_t gfx_BlitPensToMask(EngineBitmap *plane, int32_t sx, int32_t sy, EngineBitmap *target, int32_t dx, int32_t dy,
                           int32_t width, int32_t height, int32_t mode, int32_t key)
{
    // Without a transparent pen every pixel counts as set, so the copy becomes a fill. The plane
    // is not consulted at all here: it may be null, and its size does not clip the area.
    if (key == -1)
        return gfx_FillMaskRect(target, dx, dy, width, height, mode);
    if (!plane || !target || !knownMode(mode) ||
        !clipCopy(&sx, &sy, &dx, &dy, &width, &height, plane->width, plane->height, target->width, target->height))
        return 0;
    uint8_t *s, *d;
    int32_t sRow, dRow;
    uintptr_t st = gfx_LockBitmap(plane, &s, &sRow, 0);
    if (!st)
        return ERR_LOCKBMAP;
    uintptr_t dt = gfx_LockBitmap(target, &d, &dRow, 1);
    if (!dt) {
        gfx_UnlockBitmap(st);
        return ERR_LOCKBMAP;
    }
    uint8_t k = uint8_t(key & 0xFF);
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *sr = s + intptr_t(sy + y) * sRow + sx;
        blitRow(d + intptr_t(dy + y) * dRow, dx, width, mode,
                [&](int32_t off, int32_t n) { return planeBits(sr + off, n, k); });
    }
    gfx_UnlockBitmap(dt);
    gfx_UnlockBitmap(st);
    return 0;
}

namespace {

// One visibility test of the collision: a mask or region shape (bits) or a plane (bytes != key),
// locked, with the offset from common coordinates to its own.
struct Test {
    EngineBitmap *bitmap = nullptr;
    bool plane = false;
    uint8_t key = 0;
    // An image at x = 50 showing its bitmap from column 8 has ox = 8 - 50 = -42, so common column
    // 50 reads bitmap column 8.
    int64_t ox = 0, oy = 0;  // own = common + offset
    uint8_t *pixels = nullptr;
    int32_t row = 0;
    // Stays 0 until the lock succeeds; the cleanup of the collision test relies on this.
    uintptr_t token = 0;
};

}  // namespace

// Returns 1 as soon as one pixel of the overlap passes every test, and 0 otherwise, including when
// a bitmap cannot be locked.
int32_t gfx_ImagesCollide(int32_t x1, int32_t y1, int32_t w1, int32_t h1, EngineBitmap *mask1, EngineBitmap *alpha1,
                          EngineBitmap *pens1, int32_t key1, int32_t sx1, int32_t sy1, int32_t x2, int32_t y2,
                          int32_t w2, int32_t h2, EngineBitmap *mask2, EngineBitmap *alpha2, EngineBitmap *pens2,
                          int32_t key2, int32_t sx2, int32_t sy2, const ClipRegion *region1,
                          const ClipRegion *region2)
{
    if (!gfx_RectsOverlap(x1, y1, w1, h1, x2, y2, w2, h2))
        return 0;
    // Pens win over alpha. An alpha plane is tested with key 0, so any nonzero alpha byte counts
    // as visible.
    EngineBitmap *plane1 = pens1 ? pens1 : alpha1, *plane2 = pens2 ? pens2 : alpha2;
    if (!pens1)
        key1 = 0;
    if (!pens2)
        key2 = 0;
    const ClipRegion *regions[2] = {region1, region2};
    bool shaped = (region1 && region1->shape) || (region2 && region2->shape);
    if (!mask1 && !plane1 && !mask2 && !plane2 && !shaped)
        return 1;

    // Every test counts on its own: an image that brings both a mask and a plane must be visible
    // in both, so that a pixel visible everywhere collides.
    Test tests[6];
    // Two masks, two planes and two region shapes are the most that can be added, which fills the
    // array exactly.
    int32_t n = 0;
    auto add = [&](EngineBitmap *bm, bool plane, int32_t key, int64_t ox, int64_t oy) {
        Test &t = tests[n++];
        t.bitmap = bm;
        t.plane = plane;
        t.key = uint8_t(key & 0xFF);
        t.ox = ox;
        t.oy = oy;
    };
    // Lock order: the masks, then the planes, then the region shapes.
    if (mask1)
        add(mask1, false, 0, int64_t(sx1) - x1, int64_t(sy1) - y1);
    if (mask2)
        add(mask2, false, 0, int64_t(sx2) - x2, int64_t(sy2) - y2);
    // A plane's pixel is visible when its byte is not the key; with a key no byte can have (-1:
    // no transparent pen) every pixel is visible and there is nothing to test.
    if (plane1 && key1 >= 0 && key1 <= 255)
        add(plane1, true, key1, int64_t(sx1) - x1, int64_t(sy1) - y1);
    if (plane2 && key2 >= 0 && key2 <= 255)
        add(plane2, true, key2, int64_t(sx2) - x2, int64_t(sy2) - y2);
    for (const ClipRegion *r : regions)
        if (r && r->shape)
            add(r->shape, false, 0, -int64_t(r->x), -int64_t(r->y));

    int32_t x, y, w, h;
    gfx_IntersectRects(x1, y1, w1, h1, x2, y2, w2, h2, &x, &y, &w, &h);
    // A pixel outside any tested bitmap is not visible there: keep to where all of them lie.
    int64_t cx0 = x, cy0 = y, cx1 = int64_t(x) + w, cy1 = int64_t(y) + h;
    for (int32_t i = 0; i < n; i++) {
        const Test &t = tests[i];
        // Column 0 of a bitmap lies at common column -ox and its end at width - ox: ox = -42 and
        // width 32 allow 42 to 73. This narrowing also keeps the reads below inside every bitmap.
        cx0 = std::max(cx0, -t.ox);
        cy0 = std::max(cy0, -t.oy);
        cx1 = std::min(cx1, t.bitmap->width - t.ox);
        cy1 = std::min(cy1, t.bitmap->height - t.oy);
    }

    int32_t result = 0;
    bool locked = true;
    for (int32_t i = 0; i < n && locked; i++) {
        tests[i].token = gfx_LockBitmap(tests[i].bitmap, &tests[i].pixels, &tests[i].row, 0);
        locked = tests[i].token != 0;
    }
    if (locked && cx0 < cx1 && cy0 < cy1) {
        for (int64_t yy = cy0; yy < cy1 && !result; yy++) {
            for (int64_t xx = cx0; xx < cx1 && !result; xx += 64) {
                int32_t len = int32_t(std::min<int64_t>(64, cx1 - xx));
                // Each test clears the bits of pixels it finds invisible; once none is left the
                // remaining tests are skipped, and a bit that survives all of them is a collision.
                uint64_t acc = topBits(len);
                for (int32_t i = 0; i < n && acc; i++) {
                    const Test &t = tests[i];
                    const uint8_t *r = t.pixels + (yy + t.oy) * t.row;
                    acc &= t.plane ? planeBits(r + xx + t.ox, len, t.key) : fetchBits(r, xx + t.ox, len);
                }
                result = acc != 0;
            }
        }
    }
    // Runs after a failed lock too, releasing just the tests that hold a token.
    for (int32_t i = 0; i < n; i++)
        if (tests[i].token)
            gfx_UnlockBitmap(tests[i].token);
    return result;
}
