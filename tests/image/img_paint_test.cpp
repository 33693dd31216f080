// Oil paint and pixelation: the window and its tie rule (against ImageMagick's -paint on grey
// pictures), and the block renderer with pixels, masks, planes and palettes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/image_tools.h"
#include "gfx/gfx.h"
#include "image/img_paint.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

struct Picture {
    std::vector<uint32_t> words;
    EngineBitmap *bitmap = nullptr;
    int32_t width, height;
    Picture(int32_t w, int32_t h, const std::vector<uint32_t> &colours) : words(colours), width(w), height(h)
    {
        bitmap = gfx_AllocPixelBitmap(w, h, PIXBM_WRAP, words.data());
    }
    ~Picture() { gfx_FreePixelBitmap(bitmap); }
};

uint32_t next(uint32_t &x)
{
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
}

TEST(OilPaint, AOneColourPictureStaysAsItIs)
{
    for (double radius : {0.0, 1.0, 2.5, 7.0}) {
        Picture p(9, 7, std::vector<uint32_t>(63, 0x7F336699u));
        ASSERT_EQ(img_OilPaintImage(p.bitmap, 9, 7, radius), 0);
        EXPECT_EQ(p.words, std::vector<uint32_t>(63, 0x7F336699u)) << radius;
    }
}

TEST(OilPaint, RadiusZeroIsAThreeByThreeWindow)
{
    // One odd pixel in a field: a 3 x 3 window never makes it the most frequent. Two of them side
    // by side with a third below still lose to six of the field; a 3 x 3 block wins at its centre.
    std::vector<uint32_t> w(7 * 7, 0x000000);
    for (int32_t y = 2; y < 5; ++y)
        for (int32_t x = 2; x < 5; ++x)
            w[y * 7 + x] = 0xFFFFFF;
    Picture p(7, 7, w);
    ASSERT_EQ(img_OilPaintImage(p.bitmap, 7, 7, 0), 0);
    // The block's corners see 4 white of 9 and become black; its edges see 6 and stay white.
    EXPECT_EQ(p.words[2 * 7 + 2], 0u);
    EXPECT_EQ(p.words[2 * 7 + 3], 0xFFFFFFu);
    EXPECT_EQ(p.words[3 * 7 + 3], 0xFFFFFFu);
    EXPECT_EQ(p.words[1 * 7 + 3], 0u);
    // Negative radii count as 0.
    Picture q(7, 7, w);
    ASSERT_EQ(img_OilPaintImage(q.bitmap, 7, 7, -3), 0);
    EXPECT_EQ(q.words, p.words);
}

TEST(OilPaint, TheFirstBinToLeadWinsAndItsPixelIsCopiedWhole)
{
    // Window of the top-left pixel at radius 0: the edge repeated, rows
    //   a a b / a a b / c c d  with a, c the same intensity bin but different words.
    // Scan order: a (1), a (2), b, a (3), a (4), b, c (5), c (6), d: the word remembered is the
    // pixel where the count last grew past the lead, a c.
    const uint32_t a = 0x11646466, b = 0x22000000, c = 0x33656464, d = 0x44FFFFFF;
    Picture p(2, 2, {a, b, c, d});
    ASSERT_EQ(img_OilPaintImage(p.bitmap, 2, 2, 0), 0);
    EXPECT_EQ(p.words[0], c);
}

TEST(OilPaint, MatchesImageMagickOnGreyPictures)
{
    mvtest::TempDir dir;
    constexpr int32_t w = 23, h = 17;
    // Grey levels 17 apart: no two share an intensity bin either here or in ImageMagick.
    std::vector<uint32_t> words(w * h);
    std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    uint32_t x = 12345;
    for (int32_t i = 0; i < w * h; ++i) {
        const uint32_t v = 17 * (next(x) % 5 + (i / w) % 3 * 5 % 16);
        words[i] = v * 0x010101u;
        pgm += char(v);
    }
    mvtest::writeFile(dir / "in.pgm", pgm);
    for (double radius : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(radius);
        Picture p(w, h, words);
        ASSERT_EQ(img_OilPaintImage(p.bitmap, w, h, radius), 0);
        imgtest::Picture im = imgtest::netpbmOf("convert " + (dir / "in.pgm") + " -limit thread 1 -paint " +
                                                std::to_string(int(radius)) + " pgm:-");
        ASSERT_EQ(im.pixels.size(), size_t(w * h));
        for (int32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(p.words[i] & 0xFF, im.pixels[i] & 0xFF) << i % w << "," << i / w;
    }
}

// A 5 x 3 picture of distinct colours 0xC0yyxx, with a mask and a plane of its own.
struct Set {
    std::vector<uint32_t> words;
    EngineBitmap *pixels, *mask, *plane;
    Set(bool withMask, bool withPlane, bool pens = false)
    {
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                words.push_back(0xC00000u | uint32_t(y << 8) | uint32_t(x));
        pixels = pens ? nullptr : gfx_AllocPixelBitmap(5, 3, PIXBM_WRAP, words.data());
        mask = withMask ? gfx_AllocMask(pixels, 5, 3, 0, nullptr, 0) : nullptr;
        if (mask) {
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 5; ++x)
                    gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
            gfx_WritePixel(mask, 2, 0, MASKINVISIBLE, 1);
        }
        plane = withPlane ? (pens ? gfx_AllocPenPlane(5, 3, 1) : gfx_AllocAlpha(5, 3, 1, nullptr, 0)) : nullptr;
        if (plane)
            forPlane([](int32_t x, int32_t y, uint8_t &v) { v = uint8_t(10 * y + x + 1); });
        if (plane)
            forPlane([](int32_t x, int32_t y, uint8_t &v) {
                if (x == 4 && y == 2)
                    v = 0;
            });
    }
    template <typename Fn>
    void forPlane(Fn fn)
    {
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                fn(x, y, p[y * row + x]);
        gfx_UnlockBitmap(t);
    }
    std::vector<int> planeBytes()
    {
        std::vector<int> v;
        forPlane([&](int32_t, int32_t, uint8_t &b) { v.push_back(b); });
        return v;
    }
    std::string maskBits()
    {
        std::string s;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                s += gfx_ReadPixel(mask, x, y, 1) ? '1' : '0';
        return s;
    }
    ~Set()
    {
        gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
        if (plane && gfx_IsPenPlane(plane))
            gfx_FreePenPlane(plane);
        else if (plane)
            gfx_FreeAlpha(plane);
    }
};

TEST(Pixelate, BlocksTakeTheirTopLeftPixel)
{
    Set s(false, false);
    const std::vector<uint32_t> before = s.words;
    ASSERT_EQ(img_PixelateImage(s.pixels, nullptr, nullptr, 5, 3, 1), 0);
    EXPECT_EQ(s.words, before);
    ASSERT_EQ(img_PixelateImage(s.pixels, nullptr, nullptr, 5, 3, 2), 0);
    // Columns 0-1, 2-3 and the cut block 4; rows 0-1 and the cut row 2.
    const uint32_t want[15] = {0xC00000, 0xC00000, 0xC00002, 0xC00002, 0xC00004,  //
                               0xC00000, 0xC00000, 0xC00002, 0xC00002, 0xC00004,  //
                               0xC00200, 0xC00200, 0xC00202, 0xC00202, 0xC00204};
    EXPECT_EQ(s.words, std::vector<uint32_t>(want, want + 15));
    // A block size past the smaller side is cut to it: blocks of 3 x 3.
    Set t(false, false);
    ASSERT_EQ(img_PixelateImage(t.pixels, nullptr, nullptr, 5, 3, 50), 0);
    EXPECT_EQ(t.words[4], 0xC00003u);
    EXPECT_EQ(t.words[2 * 5 + 2], 0xC00000u);
}

TEST(Pixelate, AMaskedTopLeftPixelHidesTheWholeBlock)
{
    Set s(true, true);
    ASSERT_EQ(img_PixelateImage(s.pixels, s.mask, s.plane, 5, 3, 2), 0);
    // Block (2, 0) starts at the hidden pixel: all four of its bits clear, its plane bytes 0, its
    // pixels left as they were.
    EXPECT_EQ(s.maskBits(), "110011100111111");
    EXPECT_EQ(s.words[2], 0xC00002u);
    EXPECT_EQ(s.words[5 + 3], 0xC00103u);
    // The last block is visible by its mask bit and takes its plane byte, 0.
    EXPECT_EQ(s.planeBytes(), (std::vector<int>{1, 1, 0, 0, 5, 1, 1, 0, 0, 5, 21, 21, 23, 23, 0}));
    EXPECT_EQ(s.words[5 + 1], 0xC00000u);
}

TEST(Pixelate, APlaneWithoutPixelsIsDrawnByItsValues)
{
    // A palette brush hands only its pens: every block is visible with its top-left pen.
    Set s(false, true, true);
    ASSERT_EQ(img_PixelateImage(nullptr, nullptr, s.plane, 5, 3, 2), 0);
    EXPECT_EQ(s.planeBytes(), (std::vector<int>{1, 1, 3, 3, 5, 1, 1, 3, 3, 5, 21, 21, 23, 23, 0}));
}

TEST(PixelateBlocks, PlaneAndPaletteContexts)
{
    // Source pixels with an alpha plane: a plane byte of 0 hides its block, others carry it.
    std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> alpha = {0, 9, 7, 9, 9, 9, 9, 9};
    std::vector<uint32_t> dst(8, 0xEE);
    std::vector<uint8_t> alphaOut(8, 0xAA), maskOut(2, 0xFF);
    PixelateContext c{};
    c.source = reinterpret_cast<const uint8_t *>(src.data());
    c.destination = reinterpret_cast<uint8_t *>(dst.data());
    c.planeSource = alpha.data();
    c.planeOut = alphaOut.data();
    c.maskOut = maskOut.data();
    c.sourceStride = c.destinationStride = 4;
    c.sourceBytesPerPixel = 4;
    c.planeSourceStride = c.planeOutStride = 4;
    c.maskOutStride = 1;
    c.width = 4, c.height = 2, c.blockSize = 2;
    img_PixelateBlocks(&c);
    EXPECT_EQ(dst, (std::vector<uint32_t>{0xEE, 0xEE, 3, 3, 0xEE, 0xEE, 3, 3}));
    EXPECT_EQ(alphaOut, (std::vector<uint8_t>{0, 0, 7, 7, 0, 0, 7, 7}));
    EXPECT_EQ(maskOut, (std::vector<uint8_t>{0x3F, 0x3F}));

    // Pens through a palette into a pixel format: the transparent pen hides its block.
    const std::vector<uint8_t> pens = {5, 0, 2, 2, 0, 0, 2, 2};
    uint32_t palette[256] = {};
    palette[5] = 0xFF112233;
    palette[2] = 0x00445566;
    for (int32_t format : {int32_t(PIXFMT_NATIVE), int32_t(PIXFMT_RGBA32)}) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> out(8, 0xEE);
        PixelateContext p{};
        p.source = pens.data();
        p.sourceBytesPerPixel = 1;
        p.sourceStride = 4;
        p.destination = reinterpret_cast<uint8_t *>(out.data());
        p.destinationStride = 4;
        p.width = 4, p.height = 2, p.blockSize = 2;
        p.palette = palette;
        p.transparentPen = 2;
        p.pixelFormat = format;
        img_PixelateBlocks(&p);
        const uint32_t c5 = gfx_ArgbToPixel32(format, palette[5]);
        EXPECT_EQ(out, (std::vector<uint32_t>{c5, c5, 0xEE, 0xEE, c5, c5, 0xEE, 0xEE}));
        if (format == PIXFMT_RGBA32) {
            uint8_t bytes[4];
            std::memcpy(bytes, &out[0], 4);
            EXPECT_EQ(bytes[0], 0x11);
            EXPECT_EQ(bytes[2], 0x33);
        }
    }
}

}  // namespace
