// Image sets read out as ARGB with their transparency, and pen planes made into pixel bitmaps,
// every allocation failing in turn leaving nothing behind.
#include <gtest/gtest.h>

#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/os_pixmap.h"
#include "gfx_fixture.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Converts image sets of pixels, mask, alpha and pens into ARGB words and back, checking exact
// values. Reading out returns a block that the test gives back with os_Free; the creating calls
// return bitmaps through out pointers, and the test frees them. The allocation loops fail the nth
// allocation for n = 1, 2 and so on, and end with the first run that needs fewer than n. Loops
// that install an adapter take it off again in every pass, because the setting outlives the call
// that made it.
struct ArgbSets : NoAdapter {};

// The bytes come packed, w to a row, while the plane has its own row length, so both offsets are
// worked out separately: in a 3 x 2 plane the pixel (1, 1) is bytes[4] but p[row + 1]. The vector
// must hold w * h bytes.
void setPlane(EngineBitmap *bm, const std::vector<uint8_t> &bytes, int32_t w, int32_t h)
{
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(bm, &p, &row, 1);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            p[y * row + x] = bytes[size_t(y * w + x)];
    gfx_UnlockBitmap(t);
}

// Shared by the tests, so each one that needs it fills it first instead of relying on another
// having run.
uint32_t palette[256];

void fillPalette()
{
    // Distinct colours with a zero top byte: entry 1 is 0x030507, entry 2 is 0x060A0E. An alpha
    // byte seen in a result therefore cannot have come from the palette.
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = (i * 0x030507u) & 0xFFFFFF;
}

}  // namespace

TEST_F(ArgbSets, PenPlaneThroughThePaletteWithItsTransparentPen)
{
    fillPalette();
    EngineBitmap *pens = gfx_AllocPenPlane(3, 2, 1);
    setPlane(pens, {0, 1, 2, 2, 0, 9}, 3, 2);
    // The 2 x 2 area starts at column 1, so it covers pens 1, 2 in the first row and 0, 9 in the
    // second, and the words come back packed two to a row. Pen 0 is the transparent one; a fill
    // colour of -1 keeps its own colour.
    uint32_t *out = gfx_BitmapSetToARGB(nullptr, 1, 0, 2, 2, nullptr, nullptr, pens, palette, 0, -1, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0xFF000000u | palette[1]);
    EXPECT_EQ(out[1], 0xFF000000u | palette[2]);
    EXPECT_EQ(out[2], palette[0] & 0xFFFFFF) << "pen 0's colour with alpha 0";
    EXPECT_EQ(out[3], 0xFF000000u | palette[9]);
    os_Free(out);
    out = gfx_BitmapSetToARGB(nullptr, 0, 0, 1, 1, nullptr, nullptr, pens, palette, 0, 0x7F123456, 0);
    // The fill colour replaces the whole word, its top byte included, so the pixel need not end up
    // with alpha 0.
    EXPECT_EQ(out[0], 0x7F123456u) << "or the fill colour";
    os_Free(out);
    gfx_FreePenPlane(pens);
}

TEST_F(ArgbSets, MaskThenAlphaChannel)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(4, 1, 0, 0);
    // The top bytes are 0, so an alpha found in the output was put there by the conversion.
    const uint32_t argb[4] = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};
    gfx_WriteARGBPixels(argb, 0, 0, 16, px, 0, 0, 4, 1);
    EngineBitmap *mask = gfx_AllocMask(px, 4, 1, 1, nullptr, 0);
    gfx_WritePixel(mask, 0, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 2, 0, MASKVISIBLE, 1);
    EngineBitmap *alpha = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
    // Set against the mask, which is visible at columns 0 and 2: column 2 is visible but has alpha
    // 0, and column 3 is hidden but has alpha 200. These two show which of the planes wins.
    setPlane(alpha, {77, 0, 0, 200}, 4, 1);

    uint32_t *out = gfx_BitmapSetToARGB(px, 0, 0, 4, 1, nullptr, nullptr, nullptr, nullptr, -1, -1, 0);
    EXPECT_EQ(out[1], 0xFF405060u) << "without mask and alpha: opaque";
    os_Free(out);
    out = gfx_BitmapSetToARGB(px, 0, 0, 4, 1, mask, nullptr, nullptr, nullptr, -1, -1, 0);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4),
              (std::vector<uint32_t>{0xFF102030, 0x00405060, 0xFF708090, 0x00A0B0C0}));
    os_Free(out);
    out = gfx_BitmapSetToARGB(px, 0, 0, 4, 1, mask, nullptr, nullptr, nullptr, -1, 0x11111111, 0);
    EXPECT_EQ(out[1], 0x11111111u);
    os_Free(out);
    // The alpha channel comes after the mask: its bytes decide, a 0 byte the fill colour.
    out = gfx_BitmapSetToARGB(px, 0, 0, 4, 1, mask, alpha, nullptr, nullptr, -1, -1, 0);
    // Column 0 gets 77 (0x4D) in place of the mask's 255, column 2 loses its visibility, and
    // column 3 gains 200 (0xC8) although the mask hides it.
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4),
              (std::vector<uint32_t>{0x4D102030, 0x00405060, 0x00708090, 0xC8A0B0C0}));
    os_Free(out);
    // Starts at column 1, where both alpha bytes are 0, so the fill colour comes back twice.
    out = gfx_BitmapSetToARGB(px, 1, 0, 2, 1, nullptr, alpha, nullptr, nullptr, -1, 0x22222222, 0);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 2), (std::vector<uint32_t>{0x22222222, 0x22222222}));
    os_Free(out);
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(px);
}

TEST_F(ArgbSets, PensToPixelBitmapWithMaskOrAlpha)
{
    fillPalette();
    EngineBitmap *pens = gfx_AllocPenPlane(3, 2, 1);
    setPlane(pens, {5, 3, 5, 7, 3, 5}, 3, 2);
    for (uint32_t maskFlag : {1u, 0u}) {
        SCOPED_TRACE(maskFlag);
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        // The area from column 1 holds pens 3, 5 in both rows, and 3 is the transparent one. Its
        // pixels still get their palette colour; only the mask or the alpha plane marks them as
        // transparent.
        ASSERT_EQ(gfx_PensToPixelBitmap(pens, 1, 0, 2, 2, 3, maskFlag, palette, &px, &mask, &alpha), 0);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(gfx_ReadPixel(px, 0, 0, 0), palette[3]);
        EXPECT_EQ(gfx_ReadPixel(px, 1, 0, 0), palette[5]);
        EXPECT_EQ(gfx_ReadPixel(px, 1, 1, 0), palette[5]);
        if (maskFlag) {
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(alpha, nullptr);
            EXPECT_EQ(gfx_ReadPixel(mask, 0, 0, 1), 0u);
            EXPECT_EQ(gfx_ReadPixel(mask, 1, 0, 1), 1u);
            EXPECT_EQ(gfx_ReadPixel(mask, 0, 1, 1), 0u);
            gfx_FreeMask(mask);
        } else {
            ASSERT_NE(alpha, nullptr);
            EXPECT_EQ(mask, nullptr);
            uint8_t *p;
            int32_t row;
            uintptr_t t = gfx_LockBitmap(alpha, &p, &row, 0);
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[1], 255);
            EXPECT_EQ(p[row + 1], 255);
            gfx_UnlockBitmap(t);
            gfx_FreeAlpha(alpha);
        }
        gfx_FreePixelBitmap(px);
    }
    // No transparent pen: neither mask nor alpha.
    EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(gfx_PensToPixelBitmap(pens, 0, 0, 3, 2, -1, 1, palette, &px, &mask, &alpha), 0);
    EXPECT_EQ(mask, nullptr);
    gfx_FreePixelBitmap(px);
    // Every allocation failing in turn: an error and nothing left (the leak check runs at exit).
    for (uint32_t n = 1; n < 40; n++) {
        // Arms a failure of the nth allocation. The call with 0 below disarms it and returns how
        // many allocations were counted; a count below n means the failure was never reached, so
        // that run must succeed and ends the loop.
        os_FailNthAlloc(n);
        int32_t rc = gfx_PensToPixelBitmap(pens, 0, 0, 3, 2, 3, 1, palette, &px, &mask, &alpha);
        uint32_t counted = os_FailNthAlloc(0);
        if (counted < n) {
            EXPECT_EQ(rc, 0);
            gfx_FreeMask(mask);
            gfx_FreePixelBitmap(px);
            break;
        }
        EXPECT_NE(rc, 0) << n;
        // The bitmap in px was freed above without the pointer being reset, so finding null here
        // shows that a failing call clears it.
        EXPECT_EQ(px, nullptr) << n;
        EXPECT_EQ(mask, nullptr) << n;
    }
    gfx_FreePenPlane(pens);
}

TEST_F(ArgbSets, CreateBitmapsFromArgbWithKeyAndAlpha)
{
    // 3 x 2 words in rows of 4.
    const uint32_t argb[8] = {0xFF102030, 0x80405060, 0x00102030, 0, 0x01708090, 0xFF102030, 0x7FA0B0C0, 0};
    EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(gfx_CreateBitmapsFromARGB(argb, -1, 3, 2, 4, 0, 0, nullptr, &px, &mask, &alpha), 0);
    EXPECT_EQ(mask, nullptr) << "key -1 and no flags: no mask";
    EXPECT_EQ(alpha, nullptr);
    // Rows are 4 words apart although only 3 are used, so (1, 1) is word 4 + 1 = 5.
    EXPECT_EQ(gfx_ReadPixel(px, 1, 1, 0), 0x102030u);
    gfx_FreePixelBitmap(px);

    ASSERT_EQ(gfx_CreateBitmapsFromARGB(argb, 0x102030, 3, 2, 4, 0, 8, nullptr, &px, &mask, &alpha), 0);
    ASSERT_NE(mask, nullptr);
    // The key is compared without the top byte: words 0, 2 and 5 all hold 0x102030, with alpha
    // 0xFF, 0x00 and 0xFF, and all three become clear bits.
    const int32_t want[6] = {0, 1, 0, 1, 0, 1};
    for (int32_t i = 0; i < 6; i++)
        EXPECT_EQ(gfx_ReadPixel(mask, i % 3, i / 3, 1), uint32_t(want[i])) << i;
    ASSERT_NE(alpha, nullptr);
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(alpha, &p, &row, 0);
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[row + 2], 0x7F);
    gfx_UnlockBitmap(t);
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(px);

    // Every allocation failing in turn: an error and nothing left behind.
    for (uint32_t n = 1; n < 40; n++) {
        // The plane it pointed to was freed above. Starting from null lets the check after a
        // failure show that nothing was stored there.
        alpha = nullptr;
        os_FailNthAlloc(n);
        int32_t rc = gfx_CreateBitmapsFromARGB(argb, 0x102030, 3, 2, 4, 0, 8, nullptr, &px, &mask, &alpha);
        uint32_t counted = os_FailNthAlloc(0);
        if (counted < n) {
            ASSERT_EQ(rc, 0);
            gfx_FreeAlpha(alpha);
            gfx_FreeMask(mask);
            gfx_FreePixelBitmap(px);
            break;
        }
        EXPECT_NE(rc, 0) << n;
        EXPECT_EQ(px, nullptr) << n;
        EXPECT_EQ(alpha, nullptr) << n;
    }
}

TEST_F(ArgbSets, VideoBitmapsFromArgbRefusedFallBackOrFail)
{
    const uint32_t argb[2] = {0xFF102030, 0xFF405060};
    for (uint32_t mayFail : {0u, 1u}) {
        SCOPED_TRACE(mayFail);
        FakeAdapter adapter;
        adapter.format = PIXFMT_NATIVE;
        adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS | (mayFail ? uint32_t(DISPADAPTER_VIDEOMAYFAIL) : 0u));
        adapter.refuseAlloc = 1;
        EngineBitmap *bm = nullptr;
        // Starts at a value that is neither answer, so a 0 below shows that the call wrote it.
        uint32_t fellBack = 9;
        int32_t rc = gfx_CreateVideoBitmapFromARGB(argb, 0x405060, 2, 1, 2, 0, nullptr, &bm, nullptr, &fellBack);
        EXPECT_EQ(bm, nullptr);
        // With the may-fail flag a refusal is no error: the result is 0 while the bitmap is null,
        // so a caller has to look at the fallback flag or the pointer as well.
        EXPECT_EQ(rc, mayFail ? 0 : ERR_BITMAP);
        EXPECT_EQ(fellBack, mayFail);
        // Through gfx_CreateBitmapsFromARGB the refusal is the same answer.
        EngineBitmap *px = nullptr, *mask = nullptr;
        rc = gfx_CreateBitmapsFromARGB(argb, -1, 2, 1, 2, 1, 0, nullptr, &px, &mask, nullptr);
        EXPECT_EQ(rc, ERR_BITMAP) << "refused video bitmap, then a refused pixel bitmap or the refusal itself";
        EXPECT_EQ(px, nullptr);
        // The adapter is a local of this pass and must be taken off before it is destroyed.
        gfx_SetDisplayAdapter(nullptr);
    }
    // A video bitmap made from a packed copy with alpha from the key.
    FakeAdapter adapter;
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    EngineBitmap *bm = nullptr;
    ASSERT_EQ(gfx_CreateVideoBitmapFromARGB(argb, 0x405060, 2, 1, 2, 0, nullptr, &bm, nullptr, nullptr), 0);
    ASSERT_NE(bm, nullptr);
    EXPECT_TRUE(bm->video);
    ASSERT_EQ(adapter.videoFlags.size(), 1u);
    // Both words have a top byte of 0xFF, so the alpha flag is owed to the key, which matches the
    // second word.
    EXPECT_EQ(adapter.videoFlags[0] & PIXBM_ALPHA, uint32_t(PIXBM_ALPHA));
    gfx_FreePixelBitmap(bm);
}

// Words the caller gives away become the pixel bitmap's own pixels only in the bitmap's layout
// (native words, rows of the width rounded up to 4, software pixmaps); every other case copies
// and leaves them with the caller. Either way the bitmaps read the same.
TEST_F(ArgbSets, OwnedArgbIsTakenOnlyInTheBitmapsOwnLayout)
{
    // Width and stride count words, and a display format of -1 means none is set. A width of 3
    // needs rows of 4, so stride 3 is copied; a width of 5 needs rows of 8, so stride 12 is copied
    // too.
    struct Case {
        const char *name;
        int32_t width, stride, displayFormat;
        bool adapterOwns, taken;
    } cases[] = {
        {"packed rows of 4", 4, 4, -1, false, true},
        {"3 wide in rows of 4", 3, 4, -1, false, true},
        {"native display", 8, 8, PIXFMT_NATIVE, false, true},
        {"packed rows of 3", 3, 3, -1, false, false},
        {"rows wider than the bitmap's", 5, 12, -1, false, false},
        {"another display format", 4, 4, PIXFMT_RGBA32, false, false},
        {"an adapter owns the bitmaps", 4, 4, -1, true, false},
    };
    const int32_t h = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdapter adapter;
        adapter.format = PIXFMT_NATIVE;
        if (c.adapterOwns)
            adapter.install(DISPADAPTER_OWNSBITMAPS);
        os_SetDisplayFormat(c.displayFormat);
        // Comes from os_Alloc because the block may become the bitmap's and then be freed along
        // with it.
        auto *argb = static_cast<uint32_t *>(os_Alloc(uint32_t(c.stride * h * 4), 0));
        // Every third word has the key colour and the others cannot reach it, so the mask gets
        // both values. The alpha steps by 37: word 1 is 0x25112131.
        for (int32_t i = 0; i < c.stride * h; i++)
            argb[i] = (uint32_t(i * 37 % 256) << 24) | (i % 3 ? 0x102030u + uint32_t(i) * 0x010101u : 0x0A0B0Cu);
        // The call clears given when it takes the block; argb keeps the address for the
        // comparisons.
        uint32_t *given = argb;
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        ASSERT_EQ(gfx_CreateBitmapsFromOwnedARGB(&given, 0x0A0B0C, c.width, h, c.stride, 8, &px, &mask, &alpha), 0);
        EXPECT_EQ(given == nullptr, c.taken);
        if (!c.adapterOwns) {
            EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_PIXELPTR) == reinterpret_cast<uintptr_t>(argb), c.taken);
        }
        ASSERT_NE(mask, nullptr);
        ASSERT_NE(alpha, nullptr);
        uint8_t *a;
        int32_t aRow;
        uintptr_t t = gfx_LockBitmap(alpha, &a, &aRow, 0);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < c.width; x++) {
                // The words can be read in both cases until px is freed: they belong either to the
                // test or to the bitmap. The comparison therefore has to come before the clean-up.
                const uint32_t word = argb[y * c.stride + x];
                EXPECT_EQ(gfx_ReadPixel(px, x, y, 0), word & 0xFFFFFF) << x << "," << y;
                EXPECT_EQ(gfx_ReadPixel(mask, x, y, 1), (word & 0xFFFFFF) == 0x0A0B0C ? 0u : 1u) << x << "," << y;
                EXPECT_EQ(a[y * aRow + x], word >> 24) << x << "," << y;
            }
        gfx_UnlockBitmap(t);
        gfx_FreeAlpha(alpha);
        gfx_FreeMask(mask);
        gfx_FreePixelBitmap(px);
        // If the block was taken, freeing the bitmap has already released it, and a second free
        // would hit the same memory.
        if (given)
            os_Free(given);
        os_SetDisplayFormat(-1);
        gfx_SetDisplayAdapter(nullptr);
    }

    // Every allocation failing in turn: the words are either still the caller's or went with the
    // bitmap, never lost or freed twice (ASan); a failed hand-over falls back to a copy.
    for (uint32_t n = 1; n < 40; n++) {
        auto *argb = static_cast<uint32_t *>(os_Alloc(4 * 2 * 4, 1));
        uint32_t *given = argb;
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        // Armed after the words are allocated, so that only allocations inside the call are
        // counted.
        os_FailNthAlloc(n);
        int32_t rc = gfx_CreateBitmapsFromOwnedARGB(&given, 0, 4, 2, 4, 8, &px, &mask, &alpha);
        uint32_t counted = os_FailNthAlloc(0);
        if (given)
            os_Free(given);
        // Success is allowed even when an allocation failed, because a copy can stand in for the
        // hand-over. The result is therefore not tied to the count, as it is in the earlier loops.
        if (rc == 0) {
            EXPECT_NE(px, nullptr) << n;
            gfx_FreeAlpha(alpha);
            gfx_FreeMask(mask);
            gfx_FreePixelBitmap(px);
        } else {
            EXPECT_EQ(px, nullptr) << n;
            EXPECT_EQ(mask, nullptr) << n;
            EXPECT_EQ(alpha, nullptr) << n;
        }
        if (counted < n)
            break;
    }
}
