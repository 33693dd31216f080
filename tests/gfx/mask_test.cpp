// Masks and planes: combination modes at any bit position, fills, pens into masks, visible
// bounds, masks into planes, and the collision rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

struct Masks : NoAdapter {
    std::vector<EngineBitmap *> made;
    EngineBitmap *mask(int32_t w, int32_t h)
    {
        made.push_back(gfx_AllocMask(nullptr, w, h, 1, nullptr, 0));
        return made.back();
    }
    EngineBitmap *plane(int32_t w, int32_t h)
    {
        made.push_back(gfx_AllocPenPlane(w, h, 1));
        return made.back();
    }
    void TearDown() override
    {
        for (EngineBitmap *b : made)
            b->kind == BITMAP_MASK ? gfx_FreeMask(b) : gfx_FreePenPlane(b);
        NoAdapter::TearDown();
    }
};

uint8_t *rows(EngineBitmap *bm, int32_t *row)
{
    uint8_t *p;
    uintptr_t t = gfx_LockBitmap(bm, &p, row, 1);
    gfx_UnlockBitmap(t);
    return p;
}

bool bitAt(const uint8_t *p, int32_t row, int32_t x, int32_t y)
{
    return p[y * row + (x >> 3)] & (0x80 >> (x & 7));
}

// The rule, one bit at a time.
bool rule(bool d, bool s, int32_t mode)
{
    switch (mode) {
    case 0: return s ? true : d;
    case 1: return s ? false : d;
    case 2: return s;
    case 3: return d != s;
    case 4: return d && s;
    case 5: return d || s;
    default: return d;
    }
}

}  // namespace

TEST_F(Masks, BlitMaskEveryModeAtEveryAlignment)
{
    std::mt19937 rng(5);
    for (int32_t trial = 0; trial < 400; trial++) {
        int32_t mode = trial % 7;  // 6 is no mode: nothing changes
        int32_t sw = 1 + rng() % 150, sh = 1 + rng() % 5, dw = 1 + rng() % 150, dh = 1 + rng() % 5;
        EngineBitmap *src = mask(sw, sh), *dst = mask(dw, dh);
        int32_t srow, drow;
        uint8_t *s = rows(src, &srow), *d = rows(dst, &drow);
        for (int32_t i = 0; i < srow * sh; i++)
            s[i] = uint8_t(rng());
        for (int32_t i = 0; i < drow * dh; i++)
            d[i] = uint8_t(rng());
        std::vector<uint8_t> before(d, d + drow * dh);
        int32_t sx = int32_t(rng() % sw), sy = int32_t(rng() % sh), dx = int32_t(rng() % dw) - 3,
                dy = int32_t(rng() % dh), w = 1 + rng() % 140, h = 1 + rng() % 5;
        gfx_BlitMask(src, sx, sy, dst, dx, dy, w, h, mode, nullptr, 0);
        // Expected: the rule inside both bitmaps, everything else (padding included) unchanged.
        std::vector<uint8_t> expect = before;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                int32_t px = sx + x, py = sy + y, qx = dx + x, qy = dy + y;
                if (px < 0 || py < 0 || px >= sw || py >= sh || qx < 0 || qy < 0 || qx >= dw || qy >= dh)
                    continue;
                bool r = rule(bitAt(before.data(), drow, qx, qy), bitAt(s, srow, px, py), mode);
                uint8_t &b = expect[qy * drow + (qx >> 3)];
                b = r ? (b | (0x80 >> (qx & 7))) : (b & ~(0x80 >> (qx & 7)));
            }
        ASSERT_EQ(std::vector<uint8_t>(d, d + drow * dh), expect) << "trial " << trial << " mode " << mode;
        // The raw form reads the same bits from memory.
        std::vector<uint8_t> raw(s, s + srow * sh);
        std::copy(before.begin(), before.end(), d);
        gfx_BlitMask(nullptr, sx, sy, dst, dx, dy, std::min(w, sw - sx), std::min(h, sh - sy), mode, raw.data(), srow);
        ASSERT_EQ(std::vector<uint8_t>(d, d + drow * dh), expect) << "raw, trial " << trial;
    }
}

TEST_F(Masks, FillRectModes)
{
    EngineBitmap *m = mask(40, 3);
    int32_t row;
    uint8_t *p = rows(m, &row);
    gfx_FillMaskRect(m, 3, 1, 30, 1, MASKVISIBLE);
    for (int32_t x = 0; x < 40; x++)
        EXPECT_EQ(bitAt(p, row, x, 1), x >= 3 && x < 33) << x;
    EXPECT_EQ(p[0] | p[row * 2], 0);
    std::vector<uint8_t> once(p, p + row * 3);
    gfx_FillMaskRect(m, 1, 0, 38, 3, MASKAND);
    EXPECT_EQ(std::vector<uint8_t>(p, p + row * 3), once);
    gfx_FillMaskRect(m, 5, 0, 9, 3, MASKXOR);
    gfx_FillMaskRect(m, 5, 0, 9, 3, MASKXOR);
    EXPECT_EQ(std::vector<uint8_t>(p, p + row * 3), once);
    gfx_FillMaskRect(m, 0, 1, 40, 1, MASKINVISIBLE);
    gfx_FillMaskRect(m, 0, 0, 40, 3, 9);  // no mode
    EXPECT_EQ(std::vector<uint8_t>(row * 3, 0), std::vector<uint8_t>(p, p + row * 3));
    // Reaching past the mask: only the mask's own pixels change, padding stays clear.
    gfx_FillMaskRect(m, -10, -10, 1000, 1000, MASKVANILLACOPY);
    for (int32_t x = 0; x < row * 8; x++)
        EXPECT_EQ(bitAt(p, row, x, 2), x < 40) << x;
}

TEST_F(Masks, PensIntoMasks)
{
    EngineBitmap *pl = plane(12, 2), *m = mask(12, 2);
    int32_t prow, mrow;
    uint8_t *p = rows(pl, &prow), *q = rows(m, &mrow);
    for (int32_t x = 0; x < 12; x++)
        p[x] = p[prow + x] = uint8_t(x % 3);  // pens 0 1 2 0 1 2 ...
    gfx_BlitPensToMask(pl, 0, 0, m, 0, 0, 12, 1, MASKVISIBLE, 0x100);  // key 0 (low byte)
    for (int32_t x = 0; x < 12; x++)
        EXPECT_EQ(bitAt(q, mrow, x, 0), x % 3 != 0) << x;
    gfx_BlitPensToMask(pl, 1, 1, m, 3, 1, 6, 1, MASKVANILLACOPY, 2);
    for (int32_t x = 0; x < 12; x++)
        EXPECT_EQ(bitAt(q, mrow, x, 1), x >= 3 && x < 9 && (x - 2) % 3 != 2) << x;
    // Key -1: the target's rectangle as if every pen were set.
    gfx_BlitPensToMask(nullptr, 0, 0, m, 0, 1, 12, 1, MASKXOR, -1);
    for (int32_t x = 0; x < 12; x++)
        EXPECT_EQ(bitAt(q, mrow, x, 1), !(x >= 3 && x < 9 && (x - 2) % 3 != 2)) << x;
}

TEST_F(Masks, VisibleBounds)
{
    int32_t x = -7, y = -7, w = -7, h = -7;
    EXPECT_EQ(gfx_GetVisibleBounds(nullptr, nullptr, 30, 20, -1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x + y, 0);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    EngineBitmap *m = mask(70, 9);
    x = y = w = h = -7;
    EXPECT_EQ(gfx_GetVisibleBounds(m, nullptr, 70, 9, -1, &x, &y, &w, &h), 0);
    EXPECT_EQ(x, -7);  // untouched
    gfx_WritePixel(m, 13, 2, MASKVISIBLE, 1);
    gfx_WritePixel(m, 66, 7, MASKVISIBLE, 1);
    gfx_WritePixel(m, 40, 5, MASKVISIBLE, 1);
    EXPECT_EQ(gfx_GetVisibleBounds(m, nullptr, 70, 9, -1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 13);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(w, 54);
    EXPECT_EQ(h, 6);
    // A pen plane: bytes other than the key; key -1 treats pen 0 as invisible.
    EngineBitmap *pl = plane(10, 4);
    int32_t row;
    uint8_t *p = rows(pl, &row);
    p[1 * row + 3] = 5;
    p[2 * row + 8] = 1;
    EXPECT_EQ(gfx_GetVisibleBounds(nullptr, pl, 10, 4, -1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(gfx_GetVisibleBounds(nullptr, pl, 10, 4, 5, &x, &y, &w, &h), 1);
    EXPECT_EQ(w, 10);  // every 0 is visible now, pen 5 not
    EXPECT_EQ(h, 4);
    // The mask wins over the plane.
    EXPECT_EQ(gfx_GetVisibleBounds(m, pl, 70, 9, 0, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 13);
}

TEST_F(Masks, MaskIntoPlane)
{
    EngineBitmap *m = mask(20, 2), *pl = plane(20, 2);
    int32_t row;
    uint8_t *p = rows(pl, &row);
    std::fill(p, p + row * 2, 0x33);
    gfx_WritePixel(m, 9, 1, MASKVISIBLE, 1);
    gfx_WritePixel(m, 10, 1, MASKVISIBLE, 1);
    gfx_MaskToPlane(m, 7, 1, pl, 2, 0, 5, 1, 200);
    const uint8_t expect[8] = {0x33, 0x33, 0, 0, 200, 200, 0, 0x33};
    for (int32_t x = 0; x < 8; x++)
        EXPECT_EQ(p[x], expect[x]) << x;
}

namespace {

ClipRegion shapedRegion(int32_t x, int32_t y, EngineBitmap *shape)
{
    ClipRegion r{};
    r.header.type = 35;
    r.x = x;
    r.y = y;
    r.width = shape ? shape->width : 10;
    r.height = shape ? shape->height : 10;
    r.shape = shape;
    return r;
}

}  // namespace

TEST_F(Masks, CollisionRules)
{
    // Maskless images: the rectangles decide, touching is no collision.
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 10, 10, nullptr, nullptr, nullptr, -1, 0, 0, 9, 9, 5, 5, nullptr, nullptr,
                                nullptr, -1, 0, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 10, 10, nullptr, nullptr, nullptr, -1, 0, 0, 10, 0, 5, 5, nullptr, nullptr,
                                nullptr, -1, 0, 0, nullptr, nullptr),
              0);
    // A single set pixel of each mask, placed to meet or not.
    EngineBitmap *a = mask(8, 8), *b = mask(8, 8);
    gfx_WritePixel(a, 7, 7, MASKVISIBLE, 1);
    gfx_WritePixel(b, 0, 0, MASKVISIBLE, 1);
    auto collide = [&](int32_t x2, int32_t y2, const ClipRegion *r1 = nullptr, const ClipRegion *r2 = nullptr) {
        return gfx_ImagesCollide(0, 0, 8, 8, a, nullptr, nullptr, -1, 0, 0, x2, y2, 8, 8, b, nullptr, nullptr, -1, 0,
                                 0, r1, r2);
    };
    EXPECT_EQ(collide(7, 7), 1);
    EXPECT_EQ(collide(6, 7), 0);
    EXPECT_EQ(collide(8, 8), 0);  // touching corners
    // A pen plane with its key, an alpha channel against 0.
    EngineBitmap *pl = plane(8, 8);
    int32_t row;
    uint8_t *p = rows(pl, &row);
    std::fill(p, p + row * 8, 4);
    p[3 * row + 3] = 9;
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, nullptr, nullptr, pl, 4, 0, 0, 3, 3, 8, 8, b, nullptr, nullptr, -1, 0, 0,
                                nullptr, nullptr),
              1);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, nullptr, nullptr, pl, 4, 0, 0, 2, 3, 8, 8, b, nullptr, nullptr, -1, 0, 0,
                                nullptr, nullptr),
              0);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, nullptr, pl, nullptr, 4, 0, 0, 2, 3, 8, 8, b, nullptr, nullptr, -1, 0, 0,
                                nullptr, nullptr),
              1);  // as an alpha channel every byte 4 is visible
    // Key -1: the plane has no transparent pen, every pixel is visible, pen 255 too.
    std::fill(p, p + row * 8, 255);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, nullptr, nullptr, pl, -1, 0, 0, 2, 3, 8, 8, b, nullptr, nullptr, -1, 0, 0,
                                nullptr, nullptr),
              1);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, nullptr, nullptr, pl, 255, 0, 0, 2, 3, 8, 8, b, nullptr, nullptr, -1, 0,
                                0, nullptr, nullptr),
              0);
    std::fill(p, p + row * 8, 4);
    p[3 * row + 3] = 9;
    // The position inside the bitmaps: image 1 starts at (3, 3) of the plane.
    EXPECT_EQ(gfx_ImagesCollide(10, 10, 5, 5, nullptr, nullptr, pl, 4, 3, 3, 10, 10, 8, 8, b, nullptr, nullptr, -1, 0,
                                0, nullptr, nullptr),
              1);
    // An image with both a mask and a plane collides where both say visible.
    EngineBitmap *full = mask(8, 8);
    gfx_FillMaskRect(full, 0, 0, 8, 8, MASKVISIBLE);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, full, nullptr, pl, 4, 0, 0, 3, 3, 1, 1, nullptr, nullptr, nullptr, -1, 0,
                                0, nullptr, nullptr),
              1);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 8, 8, full, nullptr, pl, 4, 0, 0, 2, 2, 1, 1, nullptr, nullptr, nullptr, -1, 0,
                                0, nullptr, nullptr),
              0);
    // A shaped region limits even maskless images to its set bits.
    EngineBitmap *shape = mask(4, 4);
    gfx_WritePixel(shape, 2, 1, MASKVISIBLE, 1);
    ClipRegion reg = shapedRegion(10, 10, shape);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 20, 20, nullptr, nullptr, nullptr, -1, 0, 0, 5, 5, 20, 20, nullptr, nullptr,
                                nullptr, -1, 0, 0, &reg, nullptr),
              1);
    EXPECT_EQ(gfx_ImagesCollide(0, 0, 12, 20, nullptr, nullptr, nullptr, -1, 0, 0, 5, 5, 20, 20, nullptr, nullptr,
                                nullptr, -1, 0, 0, nullptr, &reg),
              0);  // the overlap ends at x 11, the shape's bit is at 12
    ClipRegion plain = shapedRegion(100, 100, nullptr);
    EXPECT_EQ(collide(7, 7, &plain), 1);  // a region without shape does not limit
}
