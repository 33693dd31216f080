// The colour-effect kernels on pixel bitmaps: which pixels they touch, the alpha byte they leave,
// and the formulas at the points where rounding decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/gfx_bitmap.h"
#include "gfx/test_adapter.h"
#include "image/img_effects.h"
#include "vm/err/err_codes.h"

namespace {

// A wrapped 4 x 2 picture; the kernels are given a part of it.
struct Picture {
    std::vector<uint32_t> words;
    EngineBitmap *bitmap;
    explicit Picture(std::vector<uint32_t> w) : words(std::move(w))
    {
        bitmap = gfx_AllocPixelBitmap(4, int32_t(words.size() / 4), PIXBM_WRAP, words.data());
    }
    ~Picture() { gfx_FreePixelBitmap(bitmap); }
};

TEST(ImageEffects, OnlyTheGivenRectangleChangesAndItsAlphaBecomesZero)
{
    Picture p({0xFF808080, 0x80112233, 0xFF445566, 0xFF778899, 0x12FFFFFF, 0x34000000, 0xFFABCDEF, 0xFF000000});
    ASSERT_NE(p.bitmap, nullptr);
    ASSERT_EQ(img_SolarizeImage(p.bitmap, 2, 2, 0x7F), 0);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x007F7F7F, 0x00112233, 0xFF445566, 0xFF778899, 0x00000000, 0x00000000,
                                              0xFFABCDEF, 0xFF000000}));
}

TEST(ImageEffects, TwoToneGreyTurnsAtIntensity129)
{
    // Intensities 128.998 (0x89 red, 0x81 green, 0x6C blue) and 129.
    Picture p({0x89816C, 0x818181, 0xFF0000, 0x0000FF});
    ASSERT_EQ(img_GrayscaleImage(p.bitmap, 4, 1, 1, nullptr), 0);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x000000, 0xFFFFFF, 0x000000, 0x000000}));
}

TEST(ImageEffects, GreyOfEveryColourIsTheTruncatedDoubleIntensity)
{
    // All 2^24 colours in rows of 4099 pixels (which leave a few over after whole groups), with
    // alpha bytes that must go. Where the weighted sum is a whole number the double formula may
    // fall just below it: (1, 1, 1) is grey 0 and (0, 72, 24) grey 44, not 1 and 45.
    constexpr int32_t kWidth = 4099, kHeight = 4094;
    std::vector<uint32_t> words(size_t(kWidth) * kHeight);
    for (uint32_t n = 0; n < words.size(); ++n)
        words[n] = (n & 0xFFFFFF) | ((n * 37u) << 24);
    EngineBitmap *bm = gfx_AllocPixelBitmap(kWidth, kHeight, PIXBM_WRAP, words.data());
    ASSERT_NE(bm, nullptr);
    ASSERT_EQ(img_GrayscaleImage(bm, kWidth, kHeight, 0, nullptr), 0);
    gfx_FreePixelBitmap(bm);
    uint32_t wrong = 0, first = 0;
    for (uint32_t n = 0; n < words.size(); ++n) {
        const uint32_t c = n & 0xFFFFFF;
        const double i = 0.299 * double((c >> 16) & 0xFF) + 0.587 * double((c >> 8) & 0xFF) + 0.114 * double(c & 0xFF);
        const uint32_t level = static_cast<uint32_t>(i);
        if (words[n] != level * 0x010101u && wrong++ == 0)
            first = n;
    }
    EXPECT_EQ(wrong, 0u) << "first at colour " << std::hex << first << ": " << words[first];
    EXPECT_EQ(words[0x010101], 0u);
    EXPECT_EQ(words[0x004818], 44u * 0x010101u);
}

TEST(ImageEffects, NeutralArgumentsLeaveThePixelsAlone)
{
    const std::vector<uint32_t> start = {0xFF102030, 0x80405060, 0x708090, 0xA0B0C0};
    Picture p(start);
    ASSERT_EQ(img_ModulateImage(p.bitmap, 4, 1, 1.0, 1.0, 1.0), 0);
    ASSERT_EQ(img_GammaImage(p.bitmap, 4, 1, 1.0, 1.0, 1.0), 0);
    ASSERT_EQ(img_ContrastImage(p.bitmap, 4, 1, 1, 0, nullptr), 0);
    EXPECT_EQ(p.words, start);
    // A brightness of 1.004 is still 100 per cent, but the pixels go through HSL and back: the
    // alpha bytes go, and channels that come back a hair below their value are truncated.
    ASSERT_EQ(img_ModulateImage(p.bitmap, 4, 1, 1.004, 1.0, 1.0), 0);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x101F30, 0x404F60, 0x708090, 0xA0B0C0}));
}

TEST(ImageEffects, GammaTables)
{
    uint8_t t[256];
    img_BuildGammaTable(0, t);
    EXPECT_EQ(t[255], 0);
    img_BuildGammaTable(-1, t);
    EXPECT_EQ(t[200], 0);
    img_BuildGammaTable(2, t);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[64], 128);  // 255 * sqrt(64 / 255) = 127.75, rounded
    EXPECT_EQ(t[255], 255);
    img_BuildGammaTable(0.5, t);
    EXPECT_EQ(t[128], 64);  // 255 * (128 / 255)^2 = 64.25
}

TEST(ImageEffects, ContrastPassesRepeat)
{
    // Each pass moves the value along the sine curve: up above the middle, down below it.
    Picture p({0x404040, 0xC0C0C0, 0x000000, 0xFFFFFF});
    ASSERT_EQ(img_ContrastImage(p.bitmap, 4, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(p.words[0], 0x323232u);
    EXPECT_EQ(p.words[2], 0x000000u);
    EXPECT_EQ(p.words[3], 0xFFFFFFu);
    const uint32_t once = p.words[1];
    EXPECT_GT(once & 0xFF, 0xC0u);
    ASSERT_EQ(img_ContrastImage(p.bitmap, 4, 1, 1, 2, nullptr), 0);
    EXPECT_GT(p.words[1] & 0xFF, once & 0xFF);
    EXPECT_LT(p.words[0] & 0xFF, 0x32u);
}

struct ImageEffectsLayouts : gfxtest::AdapterTest {};

TEST_F(ImageEffectsLayouts, EveryFourByteOrderIsProcessedAndOthersAreLeftAlone)
{
    // Red FF, green 80, blue 10 and alpha 77 in each format's byte order; solarised at 7F they are
    // red 00, green 7F, blue 10 and alpha 00.
    struct Row {
        int32_t format;
        std::vector<uint8_t> before, after;
    } rows[] = {
        {PIXFMT_ARGB32, {0x77, 0xFF, 0x80, 0x10}, {0x00, 0x00, 0x7F, 0x10}},
        {PIXFMT_BGRA32, {0x10, 0x80, 0xFF, 0x77}, {0x10, 0x7F, 0x00, 0x00}},
        {PIXFMT_RGBA32, {0xFF, 0x80, 0x10, 0x77}, {0x00, 0x7F, 0x10, 0x00}},
        {PIXFMT_ABGR32, {0x77, 0x10, 0x80, 0xFF}, {0x00, 0x10, 0x7F, 0x00}},
        {PIXFMT_RGB24, {0xFF, 0x80, 0x10}, {0xFF, 0x80, 0x10}},
        {PIXFMT_RGB16, {0xFC, 0x02}, {0xFC, 0x02}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.format);
        gfxtest::FakeAdapter a;
        a.format = row.format;
        a.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *bm = gfx_AllocPixelBitmap(1, 1, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        PixelAccess acc{};
        ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &acc), 0u);
        std::memcpy(acc.pixels, row.before.data(), row.before.size());
        gfx_EndPixelAccess(&acc);
        ASSERT_EQ(img_SolarizeImage(bm, 1, 1, 0x7F), 0);
        ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &acc), 0u);
        EXPECT_EQ(std::vector<uint8_t>(acc.pixels, acc.pixels + row.after.size()), row.after);
        gfx_EndPixelAccess(&acc);
        gfx_FreePixelBitmap(bm);
        EXPECT_TRUE(a.live.empty());
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(ImageEffectsLayouts, ABitmapThatCannotBeReachedIsAnError)
{
    adapter.format = PIXFMT_ARGB32;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *bm = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    adapter.refuseLock = 1;
    EXPECT_EQ(img_GrayscaleImage(bm, 2, 2, 0, nullptr), ERR_LOCKBMAP);
    EXPECT_EQ(img_ModulateImage(bm, 2, 2, 0.5, 1, 1), ERR_LOCKBMAP);
    EXPECT_EQ(img_GammaImage(bm, 2, 2, 2, 1, 1), ERR_LOCKBMAP);
    EXPECT_EQ(img_ContrastImage(bm, 2, 2, 1, 1, nullptr), ERR_LOCKBMAP);
    EXPECT_EQ(img_SolarizeImage(bm, 2, 2, 1), ERR_LOCKBMAP);
    adapter.refuseLock = 0;
    gfx_FreePixelBitmap(bm);
}

}  // namespace
