// Flipping pixels, masks and planes in place, top to bottom and left to right.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/gfx_fixture.h"
#include "gfx/test_adapter.h"
#include "image/img_flip.h"
#include "vm/err/err_codes.h"

namespace {

using gfxtest::Bytes;

}  // namespace

using gfxtest::AdapterTest;

namespace {

// Copies row by row, because a row in memory may be longer than w pixels. It assumes four-byte
// pixels. The check is an EXPECT since a gtest ASSERT cannot be used in a function that returns a
// value.
std::vector<uint32_t> readWords(EngineBitmap *bm, int32_t w, int32_t h)
{
    PixelAccess a{};
    EXPECT_NE(gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a), 0u);
    std::vector<uint32_t> v(size_t(w) * h);
    for (int32_t y = 0; y < h; y++)
        memcpy(&v[size_t(y) * w], a.pixels + size_t(y) * a.pixelsPerRow * a.bytesPerPixel, size_t(w) * 4);
    gfx_EndPixelAccess(&a);
    return v;
}

// Gives the mask in the same form that maskOf takes, '1' for a set bit and '.' for a clear one, so
// results compare directly with the rows a mask was made from.
std::vector<std::string> maskRows(EngineBitmap *m, int32_t w, int32_t h)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < h; y++) {
        std::string r;
        for (int32_t x = 0; x < w; x++)
            r += gfx_ReadPixel(m, x, y, 1) ? '1' : '.';
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(FlipImage, BothDirectionsOnPixelsMaskAndPlane)
{
    gfx_SetDisplayAdapter(nullptr);
    constexpr int32_t W = 11, H = 3;  // an odd width across two mask bytes, an odd height
    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    std::vector<uint32_t> words(W * H);
    // Each pixel holds its own index, so a misplaced one tells where it came from. The plane's
    // bytes do the same in steps of 7, up to 224, without wrapping.
    for (int32_t i = 0; i < W * H; i++)
        words[size_t(i)] = 0xFF000000u | uint32_t(i);
    {
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(pixels, 0, &a), 0u);
        for (int32_t y = 0; y < H; y++)
            memcpy(a.pixels + size_t(y) * a.pixelsPerRow * 4, &words[size_t(y) * W], W * 4);
        gfx_EndPixelAccess(&a);
    }
    const std::vector<std::string> rows = {"11.......1.", "1.1.1.1.1.1", "..........1"};
    EngineBitmap *mask = gfxtest::maskOf(rows, pixels);
    Bytes planeBytes(W * H);
    for (int32_t i = 0; i < W * H; i++)
        planeBytes[size_t(i)] = uint8_t(i * 7);
    EngineBitmap *plane = gfxtest::planeWith(BITMAP_PENS, W, H, planeBytes);

    ASSERT_EQ(img_FlipImage(pixels, mask, plane, W, H, IMGFLIP_VERTICAL), 0);
    std::vector<uint32_t> want(W * H);
    Bytes wantPlane(W * H);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            // Row y is expected from row H - 1 - y, so the first pixel must now be number 22, the
            // start of the old last row.
            want[size_t(y * W + x)] = words[size_t((H - 1 - y) * W + x)];
            wantPlane[size_t(y * W + x)] = planeBytes[size_t((H - 1 - y) * W + x)];
        }
    EXPECT_EQ(readWords(pixels, W, H), want);
    EXPECT_EQ(maskRows(mask, W, H), (std::vector<std::string>{rows[2], rows[1], rows[0]}));
    EXPECT_EQ(gfxtest::planeBytes(plane, W, H), wantPlane);

    // Left to right, twice over the same bitmaps: any non-zero direction.
    ASSERT_EQ(img_FlipImage(pixels, mask, plane, W, H, 5), 0);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            // The bitmaps are already upside down, so the expected picture has both flips in it:
            // the first pixel is now number 32, the last of the original.
            want[size_t(y * W + x)] = words[size_t((H - 1 - y) * W + (W - 1 - x))];
            wantPlane[size_t(y * W + x)] = planeBytes[size_t((H - 1 - y) * W + (W - 1 - x))];
        }
    EXPECT_EQ(readWords(pixels, W, H), want);
    EXPECT_EQ(maskRows(mask, W, H), (std::vector<std::string>{"1..........", "1.1.1.1.1.1", ".1.......11"}));
    EXPECT_EQ(gfxtest::planeBytes(plane, W, H), wantPlane);

    // Any of the three may be left out.
    EXPECT_EQ(img_FlipImage(nullptr, nullptr, plane, W, H, 1), 0);
    EXPECT_EQ(img_FlipImage(nullptr, mask, nullptr, W, H, 0), 0);
    EXPECT_EQ(img_FlipImage(nullptr, nullptr, nullptr, W, H, 0), 0);

    // No memory for the row copy of a left-to-right mask flip.
    os_FailNthAlloc(1);
    // The first allocation made inside the call is the one that fails. The setting is put back to
    // 0 right after, before other code needs memory.
    EXPECT_EQ(img_FlipImage(nullptr, mask, nullptr, W, H, 1), ERR_MEM);
    os_FailNthAlloc(0);
    gfx_FreeBitmapSet(&pixels, &mask, nullptr, &plane, nullptr);
}

TEST_F(AdapterTest, FlipLeavesOtherPixelSizesAndUndoesLocks)
{
    adapter.format = PIXFMT_RGB16;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(4, 2, 0, nullptr);
    EngineBitmap *mask = gfxtest::maskOf({"1...", "...."}, pixels);
    // Copied, not referenced, so that the comparison after the flip means something.
    const std::vector<uint8_t> before = adapter.of(pixels)->pixels;
    // The call still succeeds and still flips the mask, even though it passes over the two-byte
    // pixels.
    ASSERT_EQ(img_FlipImage(pixels, mask, nullptr, 4, 2, 1), 0);
    EXPECT_EQ(adapter.of(pixels)->pixels, before);  // 2-byte pixels stay
    EXPECT_EQ(maskRows(mask, 4, 2), (std::vector<std::string>{"...1", "...."}));
    // A lock that fails: ERR_LOCKBMAP, every lock taken let go again.
    for (int32_t n = 1; n <= 2; n++) {
        // Refuses the first lock, then the second. In the second round one lock is already held
        // when the failure comes, and the count of open locks must still return to zero.
        adapter.refuseNthLock = n;
        EXPECT_EQ(img_FlipImage(pixels, mask, nullptr, 4, 2, 0), ERR_LOCKBMAP);
        adapter.refuseNthLock = 0;
        EXPECT_EQ(adapter.openLocks, 0);
    }
    // A top to bottom flip would have moved the set bit to the second row, so this shows that
    // neither failed call touched the mask.
    EXPECT_EQ(maskRows(mask, 4, 2), (std::vector<std::string>{"...1", "...."}));
    gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
}
