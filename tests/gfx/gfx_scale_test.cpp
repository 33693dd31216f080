// Scaling: the nearest-neighbour steps (against OpenCV at whole ratios), the bilinear pass with
// hand-computed vectors, the offset tables, raw buffers, and whole image sets in software and
// through the test adapter's video bitmaps.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cstring>
#include <random>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx_fixture.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// The sequence of std::mt19937 is fixed by the C++ standard, so the same seed gives the same
// picture on every run and a failure can be repeated.
std::vector<uint32_t> randomWords(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (uint32_t &w : v)
        w = rng();
    return v;
}

// Both buffers are packed, so the strides passed are simply sw and dw, counted in pixels. The
// destination starts as 0xDEADBEEF, which makes a pixel the scaler skipped stand out in the
// comparison, and the call must hand back the very buffer it was given.
std::vector<uint32_t> scaleWords(const std::vector<uint32_t> &src, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                                 uint32_t smooth, int32_t format = PIXFMT_NATIVE)
{
    std::vector<uint32_t> dst(size_t(dw) * dh, 0xDEADBEEF);
    EXPECT_EQ(gfx_ScalePixelBuffer(src.data(), 0, 0, sw, sh, dst.data(), 0, 0, dw, dh, sw, dw, format, smooth),
              dst.data());
    return dst;
}

// Reads the top left w x h pixels, which may be less than the bitmap holds; rows are found through
// pixelsPerRow, not w. If access is refused the result is empty, so a comparison with the expected
// words fails on its size.
std::vector<uint32_t> pixelWords(EngineBitmap *bm, int32_t w, int32_t h)
{
    PixelAccess a{};
    std::vector<uint32_t> v;
    if (!gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a))
        return v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Copying the four bytes avoids reading a byte buffer through a uint32_t pointer,
            // which would bring in alignment and aliasing rules.
            uint32_t word;
            std::memcpy(&word, a.pixels + (size_t(y) * a.pixelsPerRow + x) * 4, 4);
            v.push_back(word);
        }
    gfx_EndPixelAccess(&a);
    return v;
}

// The words are packed w to a row while the bitmap may have wider rows, hence one copy per row.
// The function must return void because ASSERT_NE is used in it, and a failure there leaves only
// this helper: the calling test goes on with an unfilled bitmap.
void setPixelWords(EngineBitmap *bm, const std::vector<uint32_t> &words, int32_t w, int32_t h)
{
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
    for (int32_t y = 0; y < h; y++)
        std::memcpy(a.pixels + size_t(y) * a.pixelsPerRow * 4, &words[size_t(y) * w], size_t(w) * 4);
    gfx_EndPixelAccess(&a);
}

// One byte per pixel, row by row, so that expected masks can be written as plain lists of 0 and 1.
std::vector<uint8_t> maskBits(EngineBitmap *mask, int32_t w, int32_t h)
{
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            v.push_back(uint8_t(gfx_ReadPixel(mask, x, y, 1)));
    return v;
}

// Holds the four results of gfx_ScaleBitmapSet and frees them when the scope ends, also when an
// ASSERT leaves the test early. Ownership is assumed for whatever the pointers hold, so a test
// that got its own bitmaps back must null them first.
struct Out {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    ~Out() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nearest neighbour

TEST(ScaleNearest, FourToTwoTakesColumnsZeroAndTwo)
{
    // The step is 4 / 2 = 2 columns, so destination 1 reads column 2. The corner-aligned table of
    // the smooth pass would step by 3 and end on 0x44 instead.
    EXPECT_EQ(scaleWords({0x11, 0x22, 0x33, 0x44}, 4, 1, 2, 1, 0), (std::vector<uint32_t>{0x11, 0x33}));
}

TEST(ScaleNearest, WholeRatiosEqualOpenCv)
{
    // Doubling, a third, a half, a quarter, and a case that shrinks the width to a quarter while
    // doubling the height. In 16.16 these steps are exact (32768, 131072, 196608, 262144), so no
    // rounding can part the two scalers. Three times up is not exact and has its own test below.
    struct Case {
        int32_t sw, sh, dw, dh;
    } cases[] = {{13, 7, 26, 14}, {39, 21, 13, 7}, {26, 14, 13, 7}, {52, 28, 13, 7}, {40, 9, 10, 18}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        std::vector<uint32_t> src = randomWords(size_t(c.sw) * c.sh, uint32_t(c.sw * 100 + c.dw));
        // The cv::Mat only wraps the memory of src, which therefore has to outlive it; the result
        // is allocated by cv::resize as one continuous block and can be copied out in one run.
        cv::Mat in(c.sh, c.sw, CV_8UC4, src.data()), ref;
        cv::resize(in, ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_NEAREST);
        std::vector<uint32_t> want(reinterpret_cast<uint32_t *>(ref.data),
                                   reinterpret_cast<uint32_t *>(ref.data) + size_t(c.dw) * c.dh);
        EXPECT_EQ(scaleWords(src, c.sw, c.sh, c.dw, c.dh, 0), want) << "pixels";

        // Planes and masks take the same columns and rows.
        std::vector<uint8_t> plane(size_t(c.sw) * c.sh);
        // The plane is the low byte of each pixel word, so it is just as random as the picture
        // without a second generator.
        for (size_t i = 0; i < plane.size(); i++)
            plane[i] = uint8_t(src[i]);
        cv::Mat pin(c.sh, c.sw, CV_8UC1, plane.data()), pref;
        cv::resize(pin, pref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_NEAREST);
        std::vector<uint8_t> got(size_t(c.dw) * c.dh);
        ASSERT_EQ(gfx_ScalePixelBuffer(plane.data(), 0, 0, c.sw, c.sh, got.data(), 0, 0, c.dw, c.dh, c.sw, c.dw,
                                       PIXFMT_PLANE8, 1),
                  got.data());
        EXPECT_EQ(got, std::vector<uint8_t>(pref.data, pref.data + got.size())) << "plane, smooth flag ignored";

        // The mask is three columns wider than the picture and its content is shifted right by
        // three. The rectangle thus starts in the middle of a mask byte, and a scaler that ignored
        // the source x would give shifted bits.
        EngineBitmap *mask = gfx_AllocMask(nullptr, c.sw + 3, c.sh, 1, nullptr, 0);
        for (int32_t y = 0; y < c.sh; y++)
            for (int32_t x = 0; x < c.sw; x++)
                if (plane[size_t(y) * c.sw + x] & 1)
                    gfx_WritePixel(mask, x + 3, y, MASKVISIBLE, 1);
        Out out;
        ASSERT_EQ(gfx_ScaleBitmapSet(nullptr, mask, nullptr, nullptr, 3, 0, nullptr, nullptr, c.sw, c.sh, c.dw, c.dh,
                                     0, nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens),
                  0);
        ASSERT_NE(out.mask, nullptr);
        // The mask was set where the low bit of the plane is 1. Nearest neighbour only picks
        // pixels, so the low bits of the scaled plane are the expected scaled mask.
        std::vector<uint8_t> wantBits;
        for (uint8_t b : got)
            wantBits.push_back(b & 1);
        EXPECT_EQ(maskBits(out.mask, c.dw, c.dh), wantBits) << "mask from its source x, at bit 0";
        gfx_FreeMask(mask);
    }
}

TEST(ScaleNearest, ThreeTimesUpStepsInSinglePrecision)
{
    // The ratio 1/3 is 0.33333334f and the step trunc(21845.334) = 21845, so 3 x 21845 >> 16 is
    // still column 0: a whole-ratio peer that divides exactly takes column 1 there. Rows drift
    // the same way through the single-precision accumulator (row 9 of 21 reads row 2).
    EXPECT_EQ(scaleWords({10, 20, 30}, 3, 1, 9, 1, 0), (std::vector<uint32_t>{10, 10, 10, 10, 20, 20, 20, 30, 30}));
    // Each source row holds its own number, so the result reads directly as the list of source
    // rows that were taken.
    std::vector<uint32_t> column(7);
    for (uint32_t i = 0; i < 7; i++)
        column[i] = i;
    EXPECT_EQ(scaleWords(column, 1, 7, 1, 21, 0),
              (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6, 6}));
}

// For these two formats the call returns the destination as usual but writes nothing, with or
// without smoothing, so the return value does not tell a caller that the format was skipped. The
// buffers are sized for three bytes per pixel, which is enough for both.
TEST(ScaleNearest, TwoAndThreeBytePixelsAreLeftAlone)
{
    for (int32_t format : {PIXFMT_RGB16, PIXFMT_RGB24}) {
        for (uint32_t smooth : {0u, 1u}) {
            std::vector<uint8_t> src(4 * 4 * 3, 0x77), dst(8 * 8 * 3, 0x11);
            EXPECT_EQ(gfx_ScalePixelBuffer(src.data(), 0, 0, 4, 4, dst.data(), 0, 0, 8, 8, 4, 8, format, smooth),
                      dst.data());
            EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0x11)) << format << " smooth " << smooth;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Smooth

TEST(ScaleSmooth, HandComputedVectors)
{
    // Source and destination are one row high, so only the horizontal interpolation has any effect
    // and each value can be worked out from a single pair of neighbours.
    struct Case {
        const char *name;
        std::vector<uint32_t> src;
        int32_t sw, dw;
        std::vector<uint32_t> want;
    } cases[] = {
        // step 32768: the middle pixel is 0 + (255 x 32768 >> 16) = 127; the last repeats white
        {"2 -> 3", {0xFF000000, 0xFFFFFFFF}, 2, 3, {0xFF000000, 0xFF7F7F7F, 0xFFFFFFFF}},
        // step trunc(2 x 65536 / 4) = 32768: 0, 50, 100, 150, 200 -> 0, 25, 50, 75, 100... per channel
        {"3 -> 5", {0x00000000, 0x00643200, 0x00C86400}, 3, 5, {0x00000000, 0x00321900, 0x00643200, 0x00964B00, 0x00C86400}},
        // step trunc(4 x 65536) = 262144 clamped at (5 << 16) - 1: x = 4 with fx = 65535 repeats column 4
        {"5 -> 2", {0x10, 0x20, 0x30, 0x40, 0x50}, 5, 2, {0x10, 0x50}},
        // a width of 1 samples column 0
        {"4 -> 1", {0x10, 0x20, 0x30, 0x40}, 4, 1, {0x10}},
        // same size: every fraction 0
        {"same", {0x12345678, 0x9ABCDEF0, 0x0F1E2D3C}, 3, 3, {0x12345678, 0x9ABCDEF0, 0x0F1E2D3C}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scaleWords(c.src, c.sw, 1, c.dw, 1, 1), c.want) << c.name;
}

TEST(ScaleSmooth, FractionsRoundTowardMinusInfinityAndRowsInterpolate)
{
    // 3 -> 4: step trunc(2 x 65536 / 3) = 43690; column 1 sits at fx 43690 between 200 and 100:
    // 200 + ((-100 x 43690) >> 16) = 200 - 67 = 133 (the shift floors the negative product), and
    // column 2 at fx 21844: 100 + ((-100 x 21844) >> 16) = 100 - 34 = 66.
    std::vector<uint32_t> row = {0xC8, 0x64, 0x00};
    // The last column sits at 3 x 43690 = 131070, which is column 1 with fx 65534 and not column
    // 2. It still comes out as 0, because -100 x 65534 / 65536 = -99.997 is floored to -100.
    EXPECT_EQ(scaleWords(row, 3, 1, 4, 1, 1), (std::vector<uint32_t>{200, 133, 66, 0}));
    // Two rows to three: the middle row is halfway, channel by channel (alpha included).
    std::vector<uint32_t> col = {0x00FF0000, 0xFF00FF00};
    // A rising channel gives 0 + 127 and a falling one 255 + floor(-127.5) = 255 - 128, so both
    // meet at 0x7F. The blue channel is 0 in both rows and stays 0.
    EXPECT_EQ(scaleWords(col, 1, 2, 1, 3, 1), (std::vector<uint32_t>{0x00FF0000, 0x7F7F7F00, 0xFF00FF00}));
}

TEST(ScaleSmooth, ChannelOrderOfEveryFormat)
{
    // Channels are interpolated one by one, so bytes land where they were for every layout; a
    // format without a 4-byte layout writes nothing.
    uint8_t in[8] = {0, 10, 20, 30, 100, 110, 120, 130}, out[12];
    // Only the middle one of the three output pixels is compared. It lies at fx 32768, so each
    // byte is the mean of its two neighbours, such as 0 + (100 x 32768 >> 16) = 50.
    for (int32_t format : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        std::memset(out, 0xEE, sizeof out);
        gfx_ScalePixelBuffer(in, 0, 0, 2, 1, out, 0, 0, 3, 1, 2, 3, format, 1);
        EXPECT_EQ(Bytes(out + 4, out + 8), (Bytes{50, 60, 70, 80})) << format;
    }
    uint8_t ch[4];
    const uint8_t px[4] = {1, 2, 3, 4};
    // The unpacked channels are in the order red, green, blue, alpha whatever the layout. For
    // PIXFMT_ABGR32 the bytes 1, 2, 3, 4 are A, B, G, R and unpack to 4, 3, 2, 1. PIXFMT_RGB16 is
    // unpacked like PIXFMT_ARGB32, but packing it writes nothing.
    struct { int32_t format; Bytes rgba; } orders[] = {
        {PIXFMT_RGBA32, {1, 2, 3, 4}}, {PIXFMT_ABGR32, {4, 3, 2, 1}}, {PIXFMT_BGRA32, {3, 2, 1, 4}},
        {PIXFMT_ARGB32, {2, 3, 4, 1}}, {PIXFMT_RGB16, {2, 3, 4, 1}}};
    for (auto &o : orders) {
        gfx_UnpackChannels(px, o.format, ch);
        EXPECT_EQ(Bytes(ch, ch + 4), o.rgba) << o.format;
        // The value 9 does not occur in px, so an untouched buffer cannot be mistaken for a packed
        // pixel.
        uint8_t back[4] = {9, 9, 9, 9};
        gfx_PackChannels(back, o.format, ch);
        const Bytes want = o.format == PIXFMT_RGB16 ? Bytes(4, 9) : Bytes(px, px + 4);
        EXPECT_EQ(Bytes(back, back + 4), want) << o.format;
    }
}

TEST(ScaleTables, EnsureOnlyGrowsAndFailsClean)
{
    // Capacities and tables go in and out of the call together, and zero with null is the starting
    // state of a pair that has not been allocated.
    int32_t xc = 0, yc = 0, *xt = nullptr, *yt = nullptr;
    ASSERT_EQ(gfx_EnsureScaleTables(10, 5, &xc, &yc, &xt, &yt), 0);
    EXPECT_EQ(xc, 10);
    EXPECT_EQ(yc, 5);
    xt[10] = 7;  // width + 1 entries
    int32_t *keep = xt;
    // A width of 4 fits in the 10 already there, so neither the pointer nor the capacity changes.
    ASSERT_EQ(gfx_EnsureScaleTables(4, 5, &xc, &yc, &xt, &yt), 0);
    EXPECT_EQ(xt, keep);
    EXPECT_EQ(xc, 10);
    // Only the x table has to grow here, as 5 rows still fit, so the first allocation is the one
    // for x. After the failure x is null with capacity 0 and y keeps its 5, a state that can still
    // be passed to gfx_FreeScaleTables.
    os_FailNthAlloc(1);
    EXPECT_EQ(gfx_EnsureScaleTables(20, 5, &xc, &yc, &xt, &yt), ERR_MEM);
    EXPECT_EQ(xt, nullptr);
    EXPECT_EQ(xc, 0);
    EXPECT_EQ(yc, 5);
    gfx_FreeScaleTables(&xc, &yc, &xt, &yt);

    // The shared pair of whole sets grows to the largest size asked and stays there.
    EngineBitmap *plane = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    int32_t before[2], after[2];
    // The shared tables outlive each call, so their capacity depends on the tests that ran before.
    // It is measured first, and the sizes are chosen relative to it.
    gfx_SharedScaleTableCapacity(&before[0], &before[1]);
    // The first size is 37 more than the current width and forces growth; the second, 3, must not
    // shrink the tables again.
    for (int32_t size : {before[0] + 37, 3}) {
        Out out;
        ASSERT_EQ(gfx_ScaleBitmapSet(nullptr, nullptr, plane, nullptr, 0, 0, nullptr, nullptr, 4, 4, size, size, 0,
                                     nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens),
                  0);
    }
    gfx_SharedScaleTableCapacity(&after[0], &after[1]);
    EXPECT_EQ(after[0], before[0] + 37);
    gfx_FreeAlpha(plane);
}

TEST(ScalePixelBuffer, MakesAZeroedBufferOrWritesTheGivenRectangle)
{
    std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 x 3
    // With a null destination the position 5, 5 and the stride 0 play no part: the result is a
    // packed 4 x 2 buffer that the caller frees with os_Free. The source rectangle at (1, 1) holds
    // 5, 6, 8, 9, and only its width is doubled.
    auto *made = static_cast<uint32_t *>(gfx_ScalePixelBuffer(src.data(), 1, 1, 2, 2, nullptr, 5, 5, 4, 2, 3, 0,
                                                              PIXFMT_NATIVE, 0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(made, made + 8), (std::vector<uint32_t>{5, 5, 6, 6, 8, 8, 9, 9}));
    os_Free(made);

    std::vector<uint32_t> dst(4 * 3, 0);
    // The 2 x 1 rectangle at (1, 1) in rows of 4 covers indices 1 x 4 + 1 = 5 and 6. All other
    // entries must keep their 0.
    EXPECT_EQ(gfx_ScalePixelBuffer(src.data(), 0, 0, 1, 1, dst.data(), 1, 1, 2, 1, 3, 4, PIXFMT_NATIVE, 0), dst.data());
    EXPECT_EQ(dst, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));

    // A smooth scale into a buffer of its own makes at least three allocations, and losing any of
    // these three must give null, not a partly filled buffer.
    for (int32_t n = 1; n <= 3; n++) {
        os_FailNthAlloc(n);
        EXPECT_EQ(gfx_ScalePixelBuffer(src.data(), 0, 0, 3, 3, nullptr, 0, 0, 6, 6, 3, 0, PIXFMT_NATIVE, 1), nullptr)
            << "allocation " << n;
    }
    os_FailNthAlloc(0);
}

// ---------------------------------------------------------------------------------------------
// Whole sets

TEST(ScaleBitmapSet, EveryPlaneOfASet)
{
    // Without an adapter the bitmaps are made in software, whatever an earlier test had installed.
    gfx_SetDisplayAdapter(nullptr);
    // 4 x 2 at (1, 0) of a 6 x 2 set, doubled: pixels, mask and alpha.
    std::vector<uint32_t> words = randomWords(12, 5);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(6, 2, 0, nullptr);
    setPixelWords(pixels, words, 6, 2);
    EngineBitmap *mask = gfx_AllocMask(pixels, 6, 2, 1, nullptr, 0);
    // Seen from the rectangle at (1, 0) these are its top left and bottom right pixels, (0, 0) and
    // (3, 1). Doubled, they become 2 x 2 blocks in opposite corners of the 8 x 4 mask.
    gfx_WritePixel(mask, 1, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 4, 1, MASKVISIBLE, 1);
    EngineBitmap *alpha = gfx_AllocAlpha(6, 2, 1, nullptr, 0);
    setPlaneBytes(alpha, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 6, 2);
    for (uint32_t smooth : {0u, 1u}) {
        SCOPED_TRACE(smooth);
        Out out;
        ASSERT_EQ(gfx_ScaleBitmapSet(pixels, mask, alpha, nullptr, 1, 0, nullptr, nullptr, 4, 2, 8, 4, smooth,
                                     nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens),
                  0);
        ASSERT_TRUE(out.pixels && out.mask && out.alpha);
        EXPECT_EQ(out.pens, nullptr);
        std::vector<uint8_t> bits = maskBits(out.mask, 8, 4);
        EXPECT_EQ(bits, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1}))
            << "the mask is scaled nearest even with the alpha channel in the smooth pass";
        Bytes a = planeBytes(out.alpha, 8, 4);
        std::vector<uint32_t> got = pixelWords(out.pixels, 8, 4);
        if (!smooth) {
            // Output 0 and 7 of the top row come from source columns 1 and 4, the edges of the
            // rectangle. The last output pixel, 31, comes from (4, 1), which is word 1 x 6 + 4 =
            // 10.
            EXPECT_EQ(a[0], 10);
            EXPECT_EQ(a[7], 40);
            EXPECT_EQ(got[0], words[1]);
            EXPECT_EQ(got[31], words[10]);
        } else {
            EXPECT_EQ(a[0], 10);
            // The truncated steps stop short of the corner: x 2 fx 65530, y 0 fy 65535 between
            // 30, 40 / 90, 100: top 39, bottom 99, 39 + (60 x 65535 >> 16) = 98.
            EXPECT_EQ(a[31], 98);
            // In the smooth pass the separate alpha plane takes the place of the alpha byte in the
            // pixels, and the scaled value is written both to the plane and to the top byte of
            // each word.
            for (size_t i = 0; i < 32; i++)
                EXPECT_EQ(got[i] >> 24, a[i]) << "the plane is the alpha channel of the pass";
        }
    }
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, nullptr, nullptr);
}

// Pens are numbers, not intensities, so a value between two of them would name an unrelated pen:
// smoothing 0 and 200 would put 66 in column 1. The smooth flag is set here and must be ignored
// for the pens and for the alpha that goes with them, where column 1 would otherwise be 172
// instead of 255.
TEST(ScaleBitmapSet, PensAreNeverSmoothAndTheirAlphaIsScaledToo)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *pens = gfx_AllocPenPlane(2, 1, 1);
    setPlaneBytes(pens, {0, 200}, 2, 1);
    EngineBitmap *alpha = gfx_AllocAlpha(2, 1, 1, nullptr, 0);
    setPlaneBytes(alpha, {255, 7}, 2, 1);
    Out out;
    ASSERT_EQ(gfx_ScaleBitmapSet(nullptr, nullptr, alpha, pens, 0, 0, nullptr, nullptr, 2, 1, 4, 1, 1, nullptr,
                                 &out.pixels, &out.mask, &out.alpha, &out.pens),
              0);
    EXPECT_EQ(planeBytes(out.pens, 4, 1), (Bytes{0, 0, 200, 200}));
    EXPECT_EQ(planeBytes(out.alpha, 4, 1), (Bytes{255, 255, 7, 7}));
    gfx_FreeBitmapSet(nullptr, nullptr, &alpha, &pens, nullptr);
}

TEST(ScaleBitmapSet, SizeZeroAGivenDestinationAndBadRectangles)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    setPixelWords(pixels, {1, 2, 3, 4}, 2, 2);
    EngineBitmap *mask = gfx_AllocMask(pixels, 2, 2, 1, nullptr, 0);
    EngineBitmap *pens = gfx_AllocPenPlane(2, 2, 1);
    setPlaneBytes(pens, {5, 6, 7, 8}, 2, 2);
    // A non-null value that is never dereferenced; it shows that the out pointer was left alone,
    // which a null start could not tell apart from being set to null.
    EngineBitmap *sentinel = reinterpret_cast<EngineBitmap *>(uintptr_t(8));
    // A zero or negative size counts as success. As the out pointer is not written either, a
    // caller has to initialise it before the call to be able to see that nothing was made.
    for (auto [dw, dh] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, -1}}) {
        EngineBitmap *o = sentinel;
        EXPECT_EQ(gfx_ScaleBitmapSet(pixels, mask, nullptr, nullptr, 0, 0, nullptr, nullptr, 2, 2, dw, dh, 0,
                                     nullptr, &o, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(o, sentinel) << "nothing made, the out reference not written";
    }
    // Into given bitmaps: the pens into the pen plane, no mask made.
    EngineBitmap *dp = gfx_AllocPixelBitmap(5, 5, 0, nullptr), *dpen = gfx_AllocPenPlane(5, 5, 1);
    Out out;
    ASSERT_EQ(gfx_ScaleBitmapSet(pixels, mask, nullptr, pens, 0, 0, dp, dpen, 2, 2, 4, 4, 0, nullptr, &out.pixels,
                                 &out.mask, &out.alpha, &out.pens),
              0);
    // The out pointers receive the given destinations themselves, so from here on dp and
    // out.pixels name the same bitmap.
    EXPECT_EQ(out.pixels, dp);
    EXPECT_EQ(out.pens, dpen);
    EXPECT_EQ(out.mask, nullptr);
    EXPECT_EQ(pixelWords(dp, 4, 1), (std::vector<uint32_t>{1, 1, 2, 2}));
    // The fifth byte lies beyond the 4 pixel wide result and keeps its 0.
    EXPECT_EQ(planeBytes(dpen, 5, 1), (Bytes{5, 5, 6, 6, 0}));
    // dp and dpen are freed at the end of the test; left in out, its destructor would free them a
    // second time.
    out.pixels = out.pens = nullptr;
    // A rectangle outside the source, or a result larger than the given destination.
    EXPECT_EQ(gfx_ScaleBitmapSet(pixels, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, 2, 2, 4, 4, 0, nullptr,
                                 &out.pixels, nullptr, nullptr, nullptr),
              ERR_WRONGUSAGE);
    EXPECT_EQ(gfx_ScaleBitmapSet(pixels, nullptr, nullptr, nullptr, 0, 0, dp, nullptr, 2, 2, 6, 4, 0, nullptr,
                                 &out.pixels, nullptr, nullptr, nullptr),
              ERR_WRONGUSAGE);
    gfx_FreeBitmapSet(&dp, nullptr, nullptr, &dpen, nullptr);
    gfx_FreeBitmapSet(&pixels, &mask, nullptr, &pens, nullptr);
}

TEST(ScaleBitmapSet, EveryAllocationFailureFreesWhatWasMade)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(3, 3, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(pixels, 3, 3, 1, nullptr, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(3, 3, 1, nullptr, 0);
    EngineBitmap *pens = gfx_AllocPenPlane(3, 3, 1);
    // One set is built on pixels and the other on pens, so together they pass through the
    // allocation of every kind of plane.
    struct Row {
        EngineBitmap *p, *m, *a, *n;
    } sets[] = {{pixels, mask, alpha, nullptr}, {nullptr, mask, alpha, pens}};
    const int32_t codes[] = {ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY};
    for (const Row &s : sets) {
        std::vector<int32_t> seen;
        // Each round lets a later allocation fail, until the call gets through with n beyond its
        // last one and returns 0. The bound of 40 only keeps the loop finite.
        for (int32_t n = 1; n < 40; n++) {
            Out out;
            os_FailNthAlloc(n);
            // A size never asked before, so that the shared tables must grow.
            const int32_t size = 5000 + n + (s.p ? 0 : 100);
            int32_t rc = gfx_ScaleBitmapSet(s.p, s.m, s.a, s.n, 0, 0, nullptr, nullptr, 3, 3, size, 2, 0, nullptr,
                                            &out.pixels, &out.mask, &out.alpha, &out.pens);
            // Switches the failure off again, since a count the call did not use up would
            // otherwise strike some later allocation.
            os_FailNthAlloc(0);
            if (rc == 0)
                break;
            seen.push_back(rc);
            // Planes finished before the failure must be gone as well: after an error all four out
            // pointers are null, so a caller has nothing to clean up.
            EXPECT_TRUE(!out.pixels && !out.mask && !out.alpha && !out.pens);
            EXPECT_NE(std::find(std::begin(codes), std::end(codes), rc), std::end(codes)) << rc;
        }
        // Proves that the rounds really reached the mask, the alpha and the main plane of the set,
        // and did not stop at the tables.
        EXPECT_NE(std::find(seen.begin(), seen.end(), ERR_ALLOCMASK), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), ERR_ALLOCALPHA), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), s.p ? ERR_BITMAP : ERR_ALLOCCHUNKY), seen.end());
    }
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
}

TEST_F(AdapterTest, ScaleBitmapSetAsAVideoBitmap)
{
    adapter.format = PIXFMT_NATIVE;
    struct Row {
        const char *name;
        uint32_t flags;
        uint32_t refuse;
        int32_t want;
        bool video;
    } rows[] = {
        {"made by the adapter", DISPADAPTER_VIDEOBITMAPS, 0, 0, true},
        {"refused without 0x4", DISPADAPTER_VIDEOBITMAPS, 1, ERR_BITMAP, false},
        {"refused with 0x4: software", DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL, 1, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        adapter.install(r.flags, 0, 1);  // feature bit 0 grants caps 4
        // The source is made while the adapter still grants requests. The refusal is switched on
        // only afterwards, so that it hits the bitmap the scaler asks for and not this one.
        EngineBitmap *video = gfx_AllocPixelBitmap(2, 2, PIXBM_VIDEO, nullptr);
        ASSERT_TRUE(video && video->video);
        adapter.refuseAlloc = r.refuse;
        DisplayRecord display{};
        display.input.platformHandle = 55;
        Out out;
        EXPECT_EQ(gfx_ScaleBitmapSet(video, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 2, 2, 6, 4, 1,
                                     &display, &out.pixels, &out.mask, &out.alpha, &out.pens),
                  r.want);
        ASSERT_FALSE(adapter.videoTags.empty());
        // The last recorded request is the one made by the scaler. It is the same in all three
        // rows, refused or not, and carries the display's handle 55 under tag 6 and the source's
        // inner bitmap under tag 1.
        std::vector<std::pair<uintptr_t, uintptr_t>> tags;
        for (const AdapterTag &t : adapter.videoTags.back())
            tags.push_back({t.tag, t.value});
        EXPECT_EQ(tags, (std::vector<std::pair<uintptr_t, uintptr_t>>{
                            {6, 55}, {1, uintptr_t(video->inner)}, {2, 2}, {3, 2}, {4, 1}}));
        // When the adapter refuses, DISPADAPTER_VIDEOMAYFAIL decides between a software bitmap
        // with video 0 and ERR_BITMAP with no bitmap at all.
        if (r.want == 0) {
            ASSERT_NE(out.pixels, nullptr);
            EXPECT_EQ(out.pixels->video != 0, r.video);
        } else {
            EXPECT_EQ(out.pixels, nullptr);
        }
        adapter.refuseAlloc = 0;
        // The result has to go while the adapter that made it is still installed, so it cannot
        // wait for the destructor of out. That destructor runs over the same pointer later and
        // relies on it having been cleared here.
        gfx_FreeBitmapSet(&out.pixels, nullptr, nullptr, nullptr, nullptr);
        gfx_FreePixelBitmap(video);
        gfx_SetDisplayAdapter(nullptr);
    }
}

namespace {

// The bilinear rule written out channel by channel, as the reference of the vector pass.
std::vector<uint8_t> bilinearReference(const std::vector<uint8_t> &src, const std::vector<uint8_t> *plane, int32_t sw,
                                       int32_t sh, int32_t dw, int32_t dh, int32_t alphaAt, std::vector<uint8_t> *planeOut)
{
    // Source positions in 16.16 for d outputs plus one spare entry. For 3 -> 5 the step is 32768
    // and the entries are 0, 32768, 65536, 98304, 131072 and the spare 163840. The clamp to (s <<
    // 16) - 1 keeps the whole part of each entry at or below the last source index.
    auto table = [](int32_t s, int32_t d) {
        std::vector<int64_t> t;
        // The step is cut off, not rounded: 37 -> 61 gives 36 x 65536 / 60 = 39321.6, so 39321.
        // The last column then lies at 2359260, 36 short of column 36, and is read as column 35
        // with fx 65500. A size of 1 has no second corner to reach and takes step 0.
        const int64_t step = d > 1 ? int64_t(double(s - 1) * 65536.0 / double(d - 1)) : 0;
        for (int64_t i = 0, v = 0; i <= d; i++, v = std::min(v + step, (int64_t(s) << 16) - 1))
            t.push_back(v);
        return t;
    };
    const std::vector<int64_t> xt = table(sw, dw), yt = table(sh, dh);
    std::vector<uint8_t> out(size_t(dw) * dh * 4);
    for (int32_t k = 0; k < dh; k++)
        for (int32_t i = 0; i < dw; i++) {
            const int32_t x = int32_t(xt[size_t(i)] >> 16), y = int32_t(yt[size_t(k)] >> 16);
            const int32_t fx = int32_t(xt[size_t(i)] & 0xFFFF), fy = int32_t(yt[size_t(k)] & 0xFFFF);
            // On the last column or row the neighbour is the pixel itself, so nothing is read past
            // the edge and the fraction has no effect there.
            const int32_t x1 = x >= sw - 1 ? x : x + 1, y1 = y >= sh - 1 ? y : y + 1;
            for (int32_t c = 0; c < 4; c++) {
                // Fetches one channel of one source pixel; with a plane given, the alpha channel
                // comes from the plane and the pixels' own alpha byte is never read.
                auto at = [&](int32_t px, int32_t py) -> int32_t {
                    if (plane && c == alphaAt)
                        return (*plane)[size_t(py) * sw + px];
                    return src[(size_t(py) * sw + px) * 4 + c];
                };
                // Both rows are interpolated across first and cut to whole numbers, and only then
                // blended downwards. The order is part of the rule, because each shift floors and
                // the other order can differ by one. The results already lie between their two
                // inputs, so the mask with 0xFF changes nothing.
                const int32_t top = (at(x, y) + (((at(x1, y) - at(x, y)) * fx) >> 16)) & 0xFF;
                const int32_t bottom = (at(x, y1) + (((at(x1, y1) - at(x, y1)) * fx) >> 16)) & 0xFF;
                const uint8_t v = uint8_t(top + (((bottom - top) * fy) >> 16));
                out[(size_t(k) * dw + i) * 4 + c] = v;
                if (plane && c == alphaAt)
                    (*planeOut)[size_t(k) * dw + i] = v;
            }
        }
    return out;
}

}  // namespace

TEST(ScaleSmooth, LargerPicturesEqualTheChannelRule)
{
    gfx_SetDisplayAdapter(nullptr);
    // Wider and lower, narrower and higher, larger both ways, unchanged, and down to a single
    // pixel. None of the destination widths is a multiple of four, so a pass that works on groups
    // of four pixels also has to get its remainder right.
    struct Case {
        int32_t sw, sh, dw, dh;
    } cases[] = {{37, 23, 61, 17}, {64, 48, 21, 70}, {97, 41, 130, 90}, {5, 9, 5, 9}, {8, 3, 1, 1}};
    int32_t formats[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};
    for (const Case &c : cases) {
        for (int32_t format : formats) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " format " << format);
            // Byte index of the alpha channel in memory: last for BGRA and RGBA, first for ARGB
            // and ABGR.
            const int32_t alphaAt = format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32 ? 3 : 0;
            std::vector<uint32_t> words = randomWords(size_t(c.sw) * c.sh, uint32_t(c.sw + format));
            std::vector<uint8_t> bytes(words.size() * 4), plane(words.size());
            std::memcpy(bytes.data(), words.data(), bytes.size());
            // Bits 13 to 20 of the word, and so not its alpha byte in bits 24 to 31. A scaler that
            // kept the alpha of the pixels instead of the plane's would not match.
            for (size_t i = 0; i < plane.size(); i++)
                plane[i] = uint8_t(words[i] >> 13);
            std::vector<uint8_t> planeWant(size_t(c.dw) * c.dh);
            std::vector<uint8_t> want = bilinearReference(bytes, nullptr, c.sw, c.sh, c.dw, c.dh, alphaAt, nullptr);
            std::vector<uint8_t> got(want.size());
            gfx_ScalePixelBuffer(bytes.data(), 0, 0, c.sw, c.sh, got.data(), 0, 0, c.dw, c.dh, c.sw, c.dw, format, 1);
            EXPECT_EQ(got, want) << "pixels alone";

            // With the plane as the alpha channel, through a whole set of the engine's layout.
            if (format != PIXFMT_NATIVE)
                continue;
            want = bilinearReference(bytes, &plane, c.sw, c.sh, c.dw, c.dh, alphaAt, &planeWant);
            EngineBitmap *pixels = gfx_AllocPixelBitmap(c.sw, c.sh, 0, nullptr);
            setPixelWords(pixels, words, c.sw, c.sh);
            EngineBitmap *alpha = gfx_AllocAlpha(c.sw, c.sh, 1, nullptr, 0);
            setPlaneBytes(alpha, plane, c.sw, c.sh);
            Out out;
            ASSERT_EQ(gfx_ScaleBitmapSet(pixels, nullptr, alpha, nullptr, 0, 0, nullptr, nullptr, c.sw, c.sh, c.dw,
                                         c.dh, 1, nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens),
                      0);
            std::vector<uint32_t> gotWords = pixelWords(out.pixels, c.dw, c.dh);
            // The reference works on bytes in memory order, so the words are copied back to bytes
            // before they are compared.
            std::vector<uint8_t> gotBytes(gotWords.size() * 4);
            std::memcpy(gotBytes.data(), gotWords.data(), gotBytes.size());
            EXPECT_EQ(gotBytes, want) << "pixels with the plane";
            EXPECT_EQ(planeBytes(out.alpha, c.dw, c.dh), planeWant);
            gfx_FreeBitmapSet(&pixels, nullptr, &alpha, nullptr, nullptr);
        }
    }
}

TEST(ScaleSmooth, WithinTwoOfImageMagicksCornerAlignedBilinear)
{
    // The reference picture comes from an external program, so its absence skips the test instead
    // of failing it.
    if (std::system("convert -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/mv-scale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in.ppm", out = std::string(dir) + "/out.ppm";
    const int32_t sw = 64, sh = 48;
    std::vector<uint32_t> words(size_t(sw) * sh);
    std::mt19937 rng(11);
    for (int32_t y = 0; y < sh; y++)
        for (int32_t x = 0; x < sw; x++)  // a smooth picture with noise on it
            words[size_t(y) * sw + x] = 0xFF000000u | (uint32_t((x * 4 + rng() % 8) & 0xFF) << 16) |
                                        (uint32_t((y * 5 + rng() % 8) & 0xFF) << 8) | (rng() & 0xFF);
    {
        FILE *f = fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P6\n%d %d\n255\n", sw, sh);
        for (uint32_t w : words) {
            // A PPM file has only red, green and blue, so the alpha byte is dropped here and is
            // not part of the comparison.
            const uint8_t rgb[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }
    struct Size {
        int32_t dw, dh;
    } sizes[] = {{100, 70}, {30, 20}, {64, 97}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.dw << "x" << s.dh);
        // Source pixel centres u map to x = u / a + 0.5 - 0.5 / a with a = (sw - 1) / (dw - 1):
        // corner pixels land on corner pixels.
        const double ax = double(sw - 1) / (s.dw - 1), ay = double(sh - 1) / (s.dh - 1);
        char cmd[1024];
        // The viewport fixes the output size, and 17 significant digits carry a double through
        // text without loss, so the mapping is the one computed above.
        snprintf(cmd, sizeof cmd,
                 "convert '%s' -virtual-pixel edge -filter point -interpolate Bilinear -define distort:viewport=%dx%d+0+0 "
                 "-distort AffineProjection '%.17g,0,0,%.17g,%.17g,%.17g' -depth 8 '%s'",
                 in.c_str(), s.dw, s.dh, 1 / ax, 1 / ay, 0.5 - 0.5 / ax, 0.5 - 0.5 / ay, out.c_str());
        ASSERT_EQ(std::system(cmd), 0) << cmd;
        FILE *f = fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int32_t w = 0, h = 0, max = 0;
        ASSERT_EQ(fscanf(f, "P6 %d %d %d", &w, &h, &max), 3);
        // Exactly one whitespace byte separates the header from the binary pixels. fscanf leaves
        // it unread, and without this call every sample would be off by one byte.
        fgetc(f);
        ASSERT_EQ(w, s.dw);
        ASSERT_EQ(h, s.dh);
        std::vector<uint8_t> ref(size_t(w) * h * 3);
        ASSERT_EQ(fread(ref.data(), 1, ref.size(), f), ref.size());
        fclose(f);
        std::vector<uint32_t> got = scaleWords(words, sw, sh, s.dw, s.dh, 1, PIXFMT_NATIVE);
        int32_t worst = 0;
        // Channel c is shifted down by 16, 8 or 0 bits, which is the order red, green, blue of the
        // PPM samples.
        for (size_t i = 0; i < got.size(); i++)
            for (int32_t c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(int32_t((got[i] >> (16 - 8 * c)) & 0xFF) - int32_t(ref[i * 3 + size_t(c)])));
        // The scaler cuts off its step and floors after each of its two interpolations, so a small
        // difference from another implementation is expected and exact equality is not asked for.
        EXPECT_LE(worst, 2);
    }
    std::filesystem::remove_all(dir);
}

// In EveryPlaneOfASet, where an alpha plane is present, the smooth call doubles the mask into even
// 2 x 2 blocks. Without alpha the mask takes the whole part of the smooth table positions instead,
// so the same source bits give a different mask.
TEST(ScaleBitmapSet, SmoothMaskWithoutAlphaFollowsTheTablePositions)
{
    gfx_SetDisplayAdapter(nullptr);
    // 4 x 2 at (1, 0) to 8 x 4: columns step trunc(3 x 65536 / 7) = 28086, so X >> 16 is 0, 0, 0,
    // 1, 1, 2, 2, 3; rows step 21845 and all four stay on row 0. The set bit at (1, 0) covers the
    // first three columns of every row; the one at (4, 1) is never read.
    EngineBitmap *pixels = gfx_AllocPixelBitmap(6, 2, 0, nullptr);
    setPixelWords(pixels, randomWords(12, 9), 6, 2);
    EngineBitmap *mask = gfx_AllocMask(pixels, 6, 2, 1, nullptr, 0);
    gfx_WritePixel(mask, 1, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 4, 1, MASKVISIBLE, 1);
    Out out;
    ASSERT_EQ(gfx_ScaleBitmapSet(pixels, mask, nullptr, nullptr, 1, 0, nullptr, nullptr, 4, 2, 8, 4, 1, nullptr,
                                 &out.pixels, &out.mask, &out.alpha, &out.pens),
              0);
    std::vector<uint8_t> want;
    // All four rows are alike because row 3 is at 3 x 21845 = 65535, one short of source row 1.
    for (int32_t k = 0; k < 4; k++)
        for (uint8_t b : {1, 1, 1, 0, 0, 0, 0, 0})
            want.push_back(b);
    EXPECT_EQ(maskBits(out.mask, 8, 4), want);
    gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
}
