// Pixel mixing and tinting: the two blend formulas as hand-computed tables, over-compositing
// beside PIL's alpha_composite, the mixing loop's sources, weights, masks and keys in all four
// 32-bit formats, the locking entry points (lock failures release everything) and the small
// plane loops. Every buffer is exactly the size the loop may touch, so the sanitizers see any
// step outside.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_mix.h"
#include "support/test_support.h"
#include "gfx_fixture.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

constexpr int32_t kFormats32[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};

// The colour channels of a stored pixel of a 32-bit format, as 0x00RRGGBB.
uint32_t rgbOf(int32_t format, uint32_t pixel)
{
    return gfx_UnpackColor(pixel, format, 0) & 0xFFFFFF;
}

// The alpha byte of a stored pixel of a 32-bit format.
uint32_t alphaOf(int32_t format, uint32_t pixel)
{
    return gfx_UnpackColor(pixel, format, 1) >> 24;
}

// A pixel of the format with the colour 0x00RRGGBB and an alpha byte.
uint32_t pixelOf(int32_t format, uint32_t rgb, uint32_t alpha)
{
    return gfx_PackColor((alpha << 24) | (rgb & 0xFFFFFF), format, 1);
}

}  // namespace

TEST(MixFormula, LinearBlendRoundsTowardsMinusInfinity)
{
    struct Case {
        int32_t s, d, k, want;
    } cases[] = {
        {0, 255, 128, 127},    // black into white
        {255, 0, 128, 127},    // white into black
        {10, 20, 1, 19},       // -10 >> 8 is -1, not 0
        {20, 10, 1, 10},       // 10 >> 8 is 0
        {0, 255, 254, 1},      // -255 * 254 >> 8 = -254 (floor of -253.0)
        {255, 0, 254, 253},
        {100, 100, 77, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gfx_BlendChannel(c.s, c.d, c.k), c.want) << c.s << " into " << c.d << " at " << c.k;
    EXPECT_EQ(gfx_BlendArgb(0xFF000000, 0x00FFFFFF, 128), 0x007F7F7Fu) << "a blended colour has alpha 0";
}

TEST(MixFormula, OverCompositingSteps)
{
    struct Case {
        uint32_t s, d;
        int32_t k, at;
        uint32_t want;
        int32_t wantA;
    } cases[] = {
        // Target alpha 0: A = (128 * 255 + 127) / 255 = 128 and the source's channels.
        {0xC86432, 0x0A141E, 128, 0, 0xC86432, 128},
        // Opaque target: A = 65152 / 255 = 255, t2 = 32512 / 255 = 127, c = 32767 / 255 = 128.
        {0xFFFFFF, 0x000000, 128, 255, 0x808080, 255},
        // k 64 over alpha 128: t = 24448, A = 40895 / 255 = 160, t2 = 96, c = 24607 / 160 = 153.
        {0x000000, 0xFFFFFF, 64, 128, 0x999999, 160},
        // k 1 over alpha 0: A = (255 + 127) / 255 = 1 and the source's channels, not lifted by a
        // rounding term of 127 over A = 1.
        {0x0080FF, 0x123456, 1, 0, 0x0080FF, 1},
        // k 128 over alpha 128: A = 49023 / 255 = 192, c = (8323200 + 24448) / 48896 = 170.
        {0xFF00FF, 0x00FF00, 128, 128, 0xAA55AA, 192},
    };
    for (const Case &c : cases) {
        uint8_t a = uint8_t(c.at);
        EXPECT_EQ(gfx_CompositeArgb(c.s, c.d, c.k, &a), c.want) << std::hex << c.s << " over " << c.d;
        EXPECT_EQ(a, c.wantA);
    }
}

TEST(MixFormula, OverCompositingAgreesWithPilAlphaComposite)
{
    int status = 0;
    mvtest::run("/usr/bin/python3 -c 'import PIL' 2>/dev/null", &status);
    if (status != 0)
        GTEST_SKIP() << "python3-pil is not installed for /usr/bin/python3";
    constexpr int32_t n = 4000;
    std::mt19937 rng(29);
    std::string src(n * 4, 0), dst(n * 4, 0);
    for (int32_t i = 0; i < n * 4; i++) {
        src[i] = char(rng());
        dst[i] = char(rng());
    }
    for (int32_t i = 0; i < n; i++) {
        src[i * 4 + 3] = char(1 + rng() % 255);  // weights 1-255: 0 leaves a target PIL would zero
        if (i % 7 == 0)
            dst[i * 4 + 3] = 0;
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "s.raw", src);
    mvtest::writeFile(dir / "d.raw", dst);
    std::string script =
        "import sys\nfrom PIL import Image\n"
        "s = Image.frombytes('RGBA', (" + std::to_string(n) + ", 1), open(sys.argv[1], 'rb').read())\n"
        "d = Image.frombytes('RGBA', (" + std::to_string(n) + ", 1), open(sys.argv[2], 'rb').read())\n"
        "open(sys.argv[3], 'wb').write(Image.alpha_composite(d, s).tobytes())\n";
    mvtest::writeFile(dir / "c.py", script);
    mvtest::run("/usr/bin/python3 " + (dir / "c.py") + " " + (dir / "s.raw") + " " + (dir / "d.raw") + " " +
                    (dir / "o.raw"),
                &status);
    ASSERT_EQ(status, 0);
    std::string out = mvtest::readFile(dir / "o.raw");
    ASSERT_EQ(out.size(), size_t(n) * 4);

    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> s(n), d(n);
        std::vector<uint8_t> sa(n), da(n);
        for (int32_t i = 0; i < n; i++) {
            auto rgb = [&](const std::string &b) {
                return (uint32_t(uint8_t(b[i * 4])) << 16) | (uint32_t(uint8_t(b[i * 4 + 1])) << 8) |
                       uint8_t(b[i * 4 + 2]);
            };
            s[i] = pixelOf(format, rgb(src), 0x33);
            d[i] = pixelOf(format, rgb(dst), 0x44);
            sa[i] = uint8_t(src[i * 4 + 3]);
            da[i] = uint8_t(dst[i * 4 + 3]);
        }
        gfx_MixPixels(s.data(), d.data(), 0, 0, 0, 0, n, 1, n, n, 255, format, 4, nullptr, 0, sa.data(), n,
                      da.data(), n, nullptr, -1);
        int32_t worst = 0;
        for (int32_t i = 0; i < n; i++) {
            uint32_t got = rgbOf(format, d[i]);
            int32_t diff[4] = {int32_t((got >> 16) & 0xFF) - uint8_t(out[i * 4]),
                               int32_t((got >> 8) & 0xFF) - uint8_t(out[i * 4 + 1]),
                               int32_t(got & 0xFF) - uint8_t(out[i * 4 + 2]), int32_t(da[i]) - uint8_t(out[i * 4 + 3])};
            for (int32_t v : diff)
                worst = std::max(worst, std::abs(v));
            if (sa[i] == 255)
                EXPECT_EQ(d[i], pixelOf(format, rgbOf(format, s[i]), format == PIXFMT_NATIVE ? 0x33 : 0)) << i;
            else
                EXPECT_EQ(alphaOf(format, d[i]), 0u) << "a blended pixel keeps no alpha byte, pixel " << i;
        }
        EXPECT_LE(worst, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The mixing loop

namespace {

// A 2-row picture of 12 x 2 pixels in a format, every pixel a different colour.
std::vector<uint32_t> picture(int32_t format, uint32_t seed, int32_t count = 24)
{
    std::vector<uint32_t> v(count);
    std::mt19937 rng(seed);
    for (uint32_t &p : v)
        p = pixelOf(format, rng() & 0xFFFFFF, 0x5A);
    return v;
}

}  // namespace

TEST(MixPixels, LevelsWeightsAndMasksInEveryFormat)
{
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        const std::vector<uint32_t> src = picture(format, 1), dst0 = picture(format, 2);
        std::vector<uint32_t> d = dst0;

        // Level 0 changes nothing, with or without alpha planes.
        std::vector<uint8_t> ta(24, 9);
        gfx_MixPixels(src.data(), d.data(), 0, 0, 0, 0, 12, 2, 12, 12, 0, format, 4, nullptr, 0, nullptr, 0,
                      ta.data(), 12, nullptr, -1);
        EXPECT_EQ(d, dst0);
        EXPECT_EQ(ta, std::vector<uint8_t>(24, 9));

        // Level 255 copies the colour exactly and makes the target alpha opaque.
        gfx_MixPixels(src.data(), d.data(), 0, 0, 0, 0, 12, 2, 12, 12, 255, format, 4, nullptr, 0, nullptr, 0,
                      ta.data(), 12, nullptr, -1);
        for (int32_t i = 0; i < 24; i++)
            EXPECT_EQ(rgbOf(format, d[i]), rgbOf(format, src[i]));
        EXPECT_EQ(ta, std::vector<uint8_t>(24, 255));

        // A source alpha byte 128 weighs 128 at level 255 and 64 at level 128; the mask (all clear)
        // is not read then.
        const uint8_t clearMask[4] = {0, 0, 0, 0};
        for (int32_t level : {255, 128}) {
            std::vector<uint8_t> sa(24, 128);
            d = dst0;
            gfx_MixPixels(src.data(), d.data(), 0, 0, 0, 0, 12, 2, 12, 12, level, format, 4, clearMask, 2, sa.data(),
                          12, nullptr, 0, nullptr, -1);
            int32_t k = level == 255 ? 128 : 64;
            for (int32_t i = 0; i < 24; i++)
                EXPECT_EQ(rgbOf(format, d[i]), gfx_BlendArgb(rgbOf(format, src[i]), rgbOf(format, dst0[i]), k));
        }

        // Mask column 9 of source row sy is bit 6 of that row's second byte; the mask pointer is
        // at row sy and columns count from sx = 0... here sx = 3, so target column 6.
        uint8_t mask[4] = {0x00, 0x40, 0xFF, 0xFF};  // row 0: only column 9; row 1 unused
        d = dst0;
        gfx_MixPixels(src.data(), d.data(), 3, 0, 0, 0, 8, 1, 12, 12, 255, format, 4, mask, 2, nullptr, 0, nullptr, 0,
                      nullptr, -1);
        for (int32_t i = 0; i < 24; i++)
            EXPECT_EQ(rgbOf(format, d[i]), rgbOf(format, i == 6 ? src[9] : dst0[i])) << i;
    }
}

TEST(MixPixels, PensKeyAndOneColour)
{
    uint32_t palette[256];
    for (int32_t i = 0; i < 256; i++)
        palette[i] = uint32_t(i) * 0x010203u & 0xFFFFFF;
    const uint8_t pens[6] = {1, 7, 2, 7, 3, 200};
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> dst0 = picture(format, 3, 6), d = dst0;
        // Pen 7 is the key: untouched even at level 255.
        gfx_MixPixels(pens, d.data(), 0, 0, 0, 0, 6, 1, 6, 6, 255, format, 1, nullptr, 0, nullptr, 0, nullptr, 0,
                      palette, 7);
        for (int32_t i = 0; i < 6; i++)
            EXPECT_EQ(rgbOf(format, d[i]), pens[i] == 7 ? rgbOf(format, dst0[i]) : palette[pens[i]]) << i;

        // No source: the key is the colour, blended at the level.
        d = dst0;
        gfx_MixPixels(nullptr, d.data(), 0, 0, 0, 0, 6, 1, 0, 6, 128, format, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                      nullptr, 0x00FF8000);
        for (int32_t i = 0; i < 6; i++)
            EXPECT_EQ(rgbOf(format, d[i]), gfx_BlendArgb(0xFF8000, rgbOf(format, dst0[i]), 128));
    }
}

TEST(MixPixels, OverCompositesWithTargetAlphaAtTheCorner)
{
    // The source alpha and target alpha planes start at the rectangle's corner, the source at
    // (sx, sy) and the target at (dx, dy).
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> src(4 * 3, pixelOf(format, 0x000000, 0)), d(5 * 2, pixelOf(format, 0xFFFFFF, 0));
        src[2 * 4 + 1] = pixelOf(format, 0xC86432, 0);
        std::vector<uint8_t> ta = {0};
        gfx_MixPixels(src.data(), d.data(), 1, 2, 3, 1, 1, 1, 4, 5, 128, format, 4, nullptr, 0, nullptr, 0, ta.data(),
                      1, nullptr, -1);
        EXPECT_EQ(rgbOf(format, d[1 * 5 + 3]), 0xC86432u);
        EXPECT_EQ(ta[0], 128);
        EXPECT_EQ(rgbOf(format, d[0]), 0xFFFFFFu);
    }
}

TEST(TintPixels, MovesTowardsTheColourInEveryFormat)
{
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> px(3 * 4, pixelOf(format, 0xFFFFFF, 0x11)), before = px;
        gfx_TintPixels(px.data(), 1, 1, 2, 2, 0x00000000, 128, 3, format);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 3; x++) {
                bool in = x >= 1 && y >= 1 && y <= 2;
                EXPECT_EQ(px[y * 3 + x], in ? pixelOf(format, 0x7F7F7F, 0) : before[y * 3 + x]) << x << "," << y;
            }
        gfx_TintPixels(px.data(), 0, 0, 3, 4, 0x00FF0000, 0, 3, format);
        EXPECT_EQ(px[0], before[0]) << "level 0 leaves the pixels";
    }
}

TEST(FillLoops, PixelsPlanesScaleBitsAndAlpha)
{
    std::vector<uint32_t> px(5 * 3, 1);
    gfx_FillPixels32(px.data(), 5, 1, 1, 3, 2, 0xDEADBEEF);
    for (int32_t i = 0; i < 15; i++)
        EXPECT_EQ(px[i], (i % 5 >= 1 && i % 5 <= 3 && i / 5 >= 1) ? 0xDEADBEEFu : 1u) << i;
    gfx_FillPixels32(px.data(), 5, 0, 0, 0, 3, 7);
    EXPECT_EQ(px[0], 1u);

    std::vector<uint8_t> plane(8 * 2, 3);
    gfx_FillPlaneBytes(plane.data(), 6, 1, 2, 1, 8, 0xAB);
    EXPECT_EQ(plane[14], 0xAB);
    EXPECT_EQ(plane[15], 0xAB);
    EXPECT_EQ(plane[13], 3);
    EXPECT_EQ(plane[6], 3);

    // Whole rows, padding included: 3 rows of 4 bytes for a plane 3 wide.
    std::vector<uint8_t> s = {255, 128, 1, 77, 0, 254, 200, 99, 10, 20, 30, 255}, t(12, 0xEE);
    gfx_ScalePlaneBytes(s.data(), t.data(), 128, 4, 3);
    for (int32_t i = 0; i < 12; i++)
        EXPECT_EQ(t[i], s[i] * 128 / 255) << i;
    gfx_ScalePlaneBytes(s.data(), t.data(), 255, 4, 3);
    EXPECT_EQ(t, s);
    gfx_ScalePlaneBytes(s.data(), t.data(), 0, 4, 3);
    EXPECT_EQ(t, std::vector<uint8_t>(12, 0));

    // Bits from column 5 of row 1 of a 2-byte-wide source into a plane and into pixels.
    const uint8_t bits[4] = {0xFF, 0xFF, 0b00000101, 0b10000000};  // row 1: columns 5, 7, 8
    std::vector<uint8_t> pl(4 * 1, 0);
    gfx_ExpandBitsToPlane(bits, 5, 1, 2, pl.data(), 0, 0, 4, 4, 1, 0x1C8);
    EXPECT_EQ(pl, (std::vector<uint8_t>{0xC8, 0, 0xC8, 0xC8}));
    std::vector<uint32_t> pix(4, 0);
    gfx_ExpandBitsToPixels(bits, pix.data(), 5, 1, 0, 0, 4, 1, 2, 4, 0x80402010);
    EXPECT_EQ(pix, (std::vector<uint32_t>{0x80402010, 0, 0x80402010, 0x80402010}));

    const uint32_t argb[6] = {0x01000000, 0xFF123456, 0x7F000000, 0, 0x80FFFFFF, 0x02ABCDEF};
    std::vector<uint8_t> alpha(2 * 3, 0xEE);
    gfx_ExtractAlphaBytes(argb, 2, 2, 3, alpha.data(), 3);
    EXPECT_EQ(alpha, (std::vector<uint8_t>{0x01, 0xFF, 0xEE, 0x00, 0x80, 0xEE}));
}

TEST(FillLoops, FillRectRawPacksOrTintsFourByteFormatsOnly)
{
    for (int32_t format : kFormats32) {
        std::vector<uint32_t> px(2 * 2, pixelOf(format, 0x000000, 0x77));
        gfx_FillRectRaw(reinterpret_cast<uint8_t *>(px.data()), 0, 0, 2, 1, 0xFF204060, 255, 2, format);
        EXPECT_EQ(px[0], gfx_PackColor(0x204060, format, 0)) << format;
        gfx_FillRectRaw(reinterpret_cast<uint8_t *>(px.data()), 0, 1, 2, 1, 0x00FFFFFF, 128, 2, format);
        EXPECT_EQ(px[2], pixelOf(format, 0x7F7F7F, 0)) << format;
    }
    std::vector<uint8_t> px16(8, 0x42);
    gfx_FillRectRaw(px16.data(), 0, 0, 2, 2, 0xFFFFFF, 255, 2, PIXFMT_RGB16);
    EXPECT_EQ(px16, std::vector<uint8_t>(8, 0x42));
}

// ---------------------------------------------------------------------------------------------
// The locking entry points

struct MixBitmaps : NoAdapter {};

TEST_F(MixBitmaps, SoftwareBitmapsMixAndBlend)
{
    EngineBitmap *t = gfx_AllocPixelBitmap(4, 2, 0, 0), *s = gfx_AllocPixelBitmap(4, 2, 0, 0);
    ASSERT_TRUE(t && s);
    ASSERT_EQ(gfx_BlendColorRect(t, 0, 0, 4, 2, 0xFFFFFF, 255), 0);
    ASSERT_EQ(gfx_BlendColorRect(s, 0, 0, 4, 2, 0x000000, 255), 0);
    EngineBitmap *sa = gfx_AllocAlpha(4, 2, 1, nullptr, 0), *ta = gfx_AllocAlpha(4, 2, 1, nullptr, 0);
    uint8_t *p;
    int32_t bpr;
    uintptr_t tok = gfx_LockBitmap(sa, &p, &bpr, 1);
    p[bpr + 2] = 255;  // source (2, 1)
    gfx_UnlockBitmap(tok);
    // Source rectangle (2, 1) 1 x 1 onto target (0, 0): the alpha planes are read at the corners.
    EXPECT_EQ(gfx_MixBitmaps(t, ta, nullptr, nullptr, 0, s, nullptr, sa, nullptr, nullptr, -1, 0, 0, 2, 1, 1, 1, 255,
                             0, 0),
              0);
    EXPECT_EQ(gfx_ReadPixel(t, 0, 0, 0), 0x000000u);
    EXPECT_EQ(gfx_ReadPixel(t, 1, 0, 0), 0xFFFFFFu);
    tok = gfx_LockBitmap(ta, &p, &bpr, 0);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    gfx_UnlockBitmap(tok);
    // A tint at 128 towards black.
    EXPECT_EQ(gfx_BlendColorRect(t, 1, 1, 1, 1, 0x000000, 128), 0);
    EXPECT_EQ(gfx_ReadPixel(t, 1, 1, 0), 0x7F7F7Fu);
    gfx_FreeAlpha(sa);
    gfx_FreeAlpha(ta);
    gfx_FreePixelBitmap(t);
    gfx_FreePixelBitmap(s);
}

TEST_F(MixBitmaps, SixteenBitTargetIsLeftAloneAndFailedLocksReleaseEverything)
{
    FakeAdapter adapter;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *t = gfx_AllocPixelBitmap(4, 2, 0, 0), *s = gfx_AllocPixelBitmap(4, 2, 0, 0);
    EngineBitmap *m = gfx_AllocMask(nullptr, 4, 2, 1, nullptr, 0), *sa = gfx_AllocAlpha(4, 2, 1, nullptr, 0);
    EngineBitmap *ta = gfx_AllocAlpha(4, 2, 1, nullptr, 0);
    ASSERT_TRUE(t && s && m && sa && ta);
    std::vector<uint8_t> before = adapter.of(t)->pixels;
    EXPECT_EQ(gfx_MixBitmaps(t, ta, nullptr, nullptr, 0, s, m, sa, nullptr, nullptr, -1, 0, 0, 0, 0, 4, 2, 255, 0, 0),
              0);
    EXPECT_EQ(adapter.of(t)->pixels, before) << "a 16-bit target is not mixed";
    EXPECT_EQ(adapter.openLocks, 0);
    int32_t locks = adapter.locks;
    ASSERT_EQ(locks, 5);
    // Each of the five locks failing in turn: 1152 and nothing left locked.
    for (int32_t n = 1; n <= locks; n++) {
        adapter.refuseNthLock = n;
        EXPECT_EQ(gfx_MixBitmaps(t, ta, nullptr, nullptr, 0, s, m, sa, nullptr, nullptr, -1, 0, 0, 0, 0, 4, 2, 255, 0,
                                 0),
                  ERR_LOCKBMAP)
            << "lock " << n;
        EXPECT_EQ(adapter.openLocks, 0) << "lock " << n;
    }
    adapter.refuseNthLock = 0;
    adapter.refuseLock = 1;
    EXPECT_EQ(gfx_BlendColorRect(t, 0, 0, 1, 1, 0, 255), ERR_LOCKBMAP);
    adapter.refuseLock = 0;
    gfx_FreeAlpha(ta);
    gfx_FreeAlpha(sa);
    gfx_FreeMask(m);
    gfx_FreePixelBitmap(s);
    gfx_FreePixelBitmap(t);
}

TEST_F(MixBitmaps, ThirtyTwoBitAdapterFormatsGiveTheSameColours)
{
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        FakeAdapter adapter;
        adapter.format = format;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *t = gfx_AllocPixelBitmap(3, 1, 0, 0), *s = gfx_AllocPixelBitmap(3, 1, 0, 0);
        auto *tp = reinterpret_cast<uint32_t *>(adapter.of(t)->pixels.data());
        auto *sp = reinterpret_cast<uint32_t *>(adapter.of(s)->pixels.data());
        for (int32_t i = 0; i < 3; i++) {
            tp[i] = pixelOf(format, 0xFFFFFF, 0);
            sp[i] = pixelOf(format, 0x000000 + uint32_t(i) * 0x404040, 0);
        }
        EXPECT_EQ(gfx_MixBitmaps(t, nullptr, nullptr, nullptr, 0, s, nullptr, nullptr, nullptr, nullptr, -1, 0, 0, 0, 0,
                                 3, 1, 128, 0, 0),
                  0);
        EXPECT_EQ(rgbOf(format, tp[0]), 0x7F7F7Fu);
        EXPECT_EQ(rgbOf(format, tp[1]), 0x9F9F9Fu);  // 64 into 255 at 128: 255 + (-191 * 128 >> 8) = 159
        EXPECT_EQ(rgbOf(format, tp[2]), 0xBFBFBFu);
        EXPECT_EQ(adapter.openLocks, 0);
        gfx_FreePixelBitmap(s);
        gfx_FreePixelBitmap(t);
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST(MixPixels, RowsOfEveryWidthBlendAndTintLikeSinglePixels)
{
    // Plain mixes and tints run four pixels at a time with a tail; every width from 1 to 19 from
    // odd corners must give what the per-pixel rule gives, the alpha byte of each pixel cleared.
    std::mt19937 rng(31);
    for (int32_t format : kFormats32)
        for (int32_t w = 1; w < 20; w++) {
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << w);
            const int32_t sx = w % 3, dx = w % 5, spr = sx + w + 1, tpr = dx + w + 2, level = int32_t(rng() % 254) + 1;
            std::vector<uint32_t> src(size_t(spr) * 3), dst(size_t(tpr) * 3);
            for (uint32_t &p : src)
                p = rng();
            for (uint32_t &p : dst)
                p = rng();
            const uint32_t colour = rng();
            std::vector<uint32_t> mixed = dst, tinted = dst, wantMixed = dst, wantTinted = dst;
            for (int32_t y = 1; y < 3; y++)
                for (int32_t x = 0; x < w; x++) {
                    const uint32_t d = rgbOf(format, dst[size_t(y * tpr + dx + x)]);
                    const uint32_t s = rgbOf(format, src[size_t((y - 1) * spr + sx + x)]);
                    wantMixed[size_t(y * tpr + dx + x)] = pixelOf(format, gfx_BlendArgb(s, d, level), 0);
                    wantTinted[size_t(y * tpr + dx + x)] = pixelOf(format, gfx_BlendArgb(colour, d, level), 0);
                }
            gfx_MixPixels(src.data(), mixed.data(), sx, 0, dx, 1, w, 2, spr, tpr, level, format, 4, nullptr, 0, nullptr,
                          0, nullptr, 0, nullptr, -1);
            gfx_TintPixels(tinted.data(), dx, 1, w, 2, colour, level, tpr, format);
            EXPECT_EQ(mixed, wantMixed);
            EXPECT_EQ(tinted, wantTinted);
        }
}
