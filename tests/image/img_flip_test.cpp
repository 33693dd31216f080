// Flipping an image set in place: pixels, mask and plane together, in both directions, and a half
// turn from the two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os.h"
#include "gfx/gfx.h"
#include "image/img_fx.h"
#include "vm/err_codes.h"

namespace {

struct Set {
    EngineBitmap *pixels, *mask, *plane;
    int32_t w, h;
    Set(int32_t width, int32_t height) : w(width), h(height)
    {
        pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        mask = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
        plane = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                gfx_WritePixel(pixels, x, y, uint32_t(x << 16 | y << 8 | 0x5A), 0);
                if ((x * 7 + y * 3) % 5 < 2)
                    gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
                p[y * row + x] = uint8_t(x * 16 + y);
            }
        gfx_UnlockBitmap(t);
    }
    ~Set()
    {
        gfx_FreePixelBitmap(pixels);
        gfx_FreeMask(mask);
        gfx_FreeAlpha(plane);
    }
    // Every pixel as "colour/bit/byte", row by row.
    std::vector<std::string> dump() const
    {
        std::vector<std::string> v;
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(plane, &p, &row, 0);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                v.push_back(std::to_string(gfx_ReadPixel(pixels, x, y, 0) & 0xFFFFFF) + "/" +
                            std::to_string(gfx_ReadPixel(mask, x, y, 1)) + "/" + std::to_string(p[y * row + x]));
        gfx_UnlockBitmap(t);
        return v;
    }
};

}  // namespace

TEST(FlipImage, BothDirectionsMoveEveryPlaneTogether)
{
    // 19 wide: the mask's rows end inside a byte, its bits cross byte borders.
    for (int32_t h : {5, 6}) {
        Set s(19, h);
        const std::vector<std::string> before = s.dump();
        for (int32_t direction : {0, 1}) {
            ASSERT_EQ(img_FlipImage(s.pixels, s.mask, s.plane, s.w, s.h, direction), 0);
            const std::vector<std::string> after = s.dump();
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < s.w; x++) {
                    const int32_t fx = direction ? s.w - 1 - x : x, fy = direction ? y : h - 1 - y;
                    EXPECT_EQ(after[size_t(y * s.w + x)], before[size_t(fy * s.w + fx)]) << x << "," << y;
                }
            ASSERT_EQ(img_FlipImage(s.pixels, s.mask, s.plane, s.w, s.h, direction), 0);
            EXPECT_EQ(s.dump(), before) << "twice is no change";
        }
    }
}

TEST(FlipImage, AHalfTurnAndAbsentPlanes)
{
    Set s(4, 3), t(4, 3);
    const std::vector<std::string> before = s.dump();
    ASSERT_EQ(img_FlipImage(s.pixels, s.mask, s.plane, 4, 3, 0), 0);
    ASSERT_EQ(img_FlipImage(s.pixels, s.mask, s.plane, 4, 3, 1), 0);
    const std::vector<std::string> turned = s.dump();
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(turned[i], before[before.size() - 1 - i]);
    // Any plane may be absent; the others still move.
    ASSERT_EQ(img_FlipImage(nullptr, t.mask, nullptr, 4, 3, 1), 0);
    ASSERT_EQ(img_FlipImage(t.pixels, nullptr, nullptr, 4, 3, 0), 0);
    EXPECT_EQ(gfx_ReadPixel(t.pixels, 0, 0, 0) & 0xFFFFFF, uint32_t(0 << 16 | 2 << 8 | 0x5A));
    EXPECT_EQ(img_FlipImage(nullptr, nullptr, nullptr, 4, 3, 1), 0);
}

TEST(FlipImage, ARowCopyThatCannotBeHadIsOutOfMemory)
{
    Set s(9, 2);
    const std::vector<std::string> before = s.dump();
    os_FailNthAlloc(1);
    EXPECT_EQ(img_FlipImage(s.pixels, s.mask, s.plane, 9, 2, 1), ERR_MEM);
    os_FailNthAlloc(0);
    EXPECT_EQ(s.dump(), before) << "nothing moved";
}
