// The combine loops: every PlaneCombineMode as one table of hand-computed bytes, plane bytes into
// mask bits per MaskMode, pixels through planes per PlaneBlitMode, coverage per CoverageMode,
// pens through a palette, and the blitter's clip mask. 32-bit cases run in formats 10-13.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_composite_simd.h"
#include "gfx/pixel/gfx_mix.h"

namespace {

constexpr int32_t kFormats32[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};

uint32_t rgbOf(int32_t format, uint32_t pixel)
{
    return gfx_UnpackColor(pixel, format, 0) & 0xFFFFFF;
}

uint32_t pixelOf(int32_t format, uint32_t rgb, uint32_t alpha)
{
    return gfx_PackColor((alpha << 24) | (rgb & 0xFFFFFF), format, 1);
}

bool bit(const std::vector<uint8_t> &m, int32_t bpr, int32_t x, int32_t y)
{
    return (m[size_t(y * bpr + (x >> 3))] >> (7 - (x & 7))) & 1;
}

}  // namespace

TEST(CombinePlanes, EveryModeAsOneTable)
{
    const uint8_t s[6] = {0, 3, 128, 255, 128, 10};
    const uint8_t d[6] = {77, 128, 128, 0, 0, 3};
    const uint8_t pattern[6] = {9, 8, 7, 6, 5, 4};
    const int32_t keyed = (200 << 8) | 3;  // key 3, value 200
    struct Row {
        int32_t mode, param;
        uint8_t want[6];
    } rows[] = {
        {0, 0, {0, 3, 128, 255, 128, 10}},
        {1, 0, {77, 3, 128, 255, 128, 10}},
        {2, 0, {77, 252, 127, 0, 127, 245}},
        {3, 0, {77, 255, 255, 255, 255, 255}},
        {4, 128, {77, 1, 64, 128, 64, 5}},
        {5, 0, {77, 252, 127, 0, 0, 245}},
        {6, keyed, {77, 3, 3, 3, 3, 3}},
        {7, 0, {0, 3, 128, 0, 0, 10}},                   // cleared wherever the source is 0
        {8, keyed, {77, 3, 128, 0, 0, 3}},
        {9, 0, {77, 129, 192, 255, 128, 13}},            // 128 over 128 gives 192
        {10, keyed, {0, 128, 128, 255, 128, 10}},
        {11, keyed, {200, 128, 200, 200, 200, 200}},
        {12, 0, {77, 8, 7, 6, 5, 4}},
        {13, 0, {0, 3, 128, 255, 128, 10}},              // numbers past the table copy
        {-1, 0, {0, 3, 128, 255, 128, 10}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        // Source at (2, 1) of an 8 x 2 plane, target at (1, 0) of an 8 x 1 plane.
        std::vector<uint8_t> src(16, 0xEE), dst(8, 0x11);
        std::copy(s, s + 6, src.begin() + 8 + 2);
        std::copy(d, d + 6, dst.begin() + 1);
        gfx_CombinePlanes(src.data(), 2, 1, 8, dst.data(), 1, 0, 8, 6, 1, r.mode, r.param, pattern, 6);
        EXPECT_EQ(dst[0], 0x11);
        EXPECT_EQ(dst[7], 0x11);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 1, dst.begin() + 7), std::vector<uint8_t>(r.want, r.want + 6));
    }
    // Mode 11 with param (200 << 8) | 3 over a larger rectangle, pattern rows with their own stride.
    std::vector<uint8_t> src = {3, 1, 3, 1}, dst(4, 0), pat = {1, 2, 0xEE, 3, 4, 0xEE};
    gfx_CombinePlanes(src.data(), 0, 0, 2, dst.data(), 0, 0, 2, 2, 2, 12, 0, pat.data(), 3);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(PlaneToMaskBits, EachMaskModeOverAPreparedMask)
{
    // Nine source bytes, set where they differ from the key 0 (or equal it, with the flag).
    const std::vector<uint8_t> src = {0, 5, 0, 5, 5, 0, 0, 5, 5};
    enum Effect { SET, CLEAR, TOGGLE, KEEP };
    struct Row {
        int32_t mode;
        Effect onSet, onUnset;
    } rows[] = {
        {MASKVISIBLE, SET, CLEAR},     {MASKINVISIBLE, CLEAR, SET}, {MASKVANILLACOPY, SET, CLEAR},
        {MASKXOR, TOGGLE, KEEP},       {MASKAND, KEEP, CLEAR},      {MASKOR, SET, KEEP},
        {6, KEEP, KEEP},
    };
    for (uint32_t equal : {0u, 1u}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << r.mode << " equal " << equal);
            // Bits 3-11 of row 1 of a 2-byte-wide mask; the bits around them stay.
            std::vector<uint8_t> mask = {0xFF, 0x00, 0b10110100, 0b11001010}, before = mask;
            PlaneMaskRect rect{0, 0, 3, 1, 9, 1, equal, 0};
            gfx_PlaneToMaskBits(src.data(), 9, mask.data(), 2, r.mode, &rect);
            for (int32_t x = 0; x < 16; x++) {
                bool was = bit(before, 2, x, 1), now = bit(mask, 2, x, 1);
                if (x < 3 || x > 11) {
                    EXPECT_EQ(now, was) << x;
                    continue;
                }
                bool set = (src[size_t(x - 3)] != 0) != (equal != 0);
                Effect e = set ? r.onSet : r.onUnset;
                bool want = e == SET ? true : e == CLEAR ? false : e == TOGGLE ? !was : was;
                EXPECT_EQ(now, want) << x;
            }
            EXPECT_EQ(mask[0], 0xFF);
            EXPECT_EQ(mask[1], 0x00);
        }
    }
}

TEST(PlaneBlit, ThroughPlaneModesInEveryFormat)
{
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        const uint32_t white = pixelOf(format, 0xFFFFFF, 0x5A), black = pixelOf(format, 0x000000, 0x11);
        const uint8_t plane[3] = {0, 255, 128};
        const uint32_t src[3] = {white, white, white};

        // Mode 0: 0 leaves, 255 copies the word as it is, 128 blends.
        std::vector<uint32_t> d(3, black);
        gfx_PlaneBlit(PLANEBLIT_BLEND, 4, src, 0, 0, 3, plane, 3, d.data(), 0, 0, 3, nullptr, 0, 3, 1, format, 0, 255);
        EXPECT_EQ(d[0], black);
        EXPECT_EQ(d[1], white);
        EXPECT_EQ(d[2], pixelOf(format, 0x7F7F7F, 0));

        // Mode 1: wherever the plane is not 0 the source word or, without one, the colour.
        d.assign(3, black);
        gfx_PlaneBlit(PLANEBLIT_DRAW, 4, nullptr, 0, 0, 3, plane, 3, d.data(), 0, 0, 3, nullptr, 0, 3, 1, format,
                      0xCAFE, 255);
        EXPECT_EQ(d, (std::vector<uint32_t>{black, 0xCAFE, 0xCAFE}));

        // Mode 2, strength 128 over a plane byte of 255: a composite at weight 128, not a copy.
        uint8_t ta[3] = {255, 0, 7};
        const uint8_t full[3] = {255, 255, 0};
        d.assign(3, black);
        gfx_PlaneBlit(PLANEBLIT_COMPOSITE, 4, src, 0, 0, 3, full, 3, d.data(), 0, 0, 3, ta, 3, 3, 1, format, 0, 128);
        EXPECT_EQ(rgbOf(format, d[0]), 0x808080u);
        EXPECT_EQ(ta[0], 255);
        EXPECT_EQ(rgbOf(format, d[1]), 0xFFFFFFu) << "onto alpha 0 the source's channels";
        EXPECT_EQ(ta[1], 128);
        EXPECT_EQ(d[2], black);
        EXPECT_EQ(ta[2], 7);

        // Mode 2 without a plane at full strength copies and makes the alpha opaque; a strength
        // past 255 wraps the weight: 255 * 300 / 255 = 300, mod 256 = 44.
        uint8_t ta2[2] = {0, 255};
        d.assign(2, black);
        gfx_CompositeOver(nullptr, 0, 0, 0, nullptr, 0, d.data(), 0, 0, 2, ta2, 2, 2, 1, format, white, 255);
        EXPECT_EQ(d[0], white);
        EXPECT_EQ(ta2[0], 255);
        d.assign(2, black);
        ta2[1] = 255;
        gfx_CompositeOver(nullptr, 0, 0, 0, nullptr, 0, d.data(), 1, 0, 2, ta2, 2, 1, 1, format, white, 300);
        uint8_t a44 = 255;
        EXPECT_EQ(rgbOf(format, d[1]), gfx_CompositeArgb(0xFFFFFF, 0, 44, &a44));

        // Other pixel sizes and modes draw nothing; mode 2 needs the target alpha plane.
        d.assign(3, black);
        gfx_PlaneBlit(PLANEBLIT_DRAW, 3, src, 0, 0, 3, plane, 3, d.data(), 0, 0, 3, nullptr, 0, 3, 1, format, 0, 255);
        gfx_PlaneBlit(3, 4, src, 0, 0, 3, plane, 3, d.data(), 0, 0, 3, nullptr, 0, 3, 1, format, 0, 255);
        gfx_PlaneBlit(PLANEBLIT_COMPOSITE, 4, src, 0, 0, 3, plane, 3, d.data(), 0, 0, 3, nullptr, 0, 3, 1, format, 0,
                      255);
        EXPECT_EQ(d, std::vector<uint32_t>(3, black));
    }
}

TEST(PlaneBlit, PlaneAtTheSourcePositionAlphaAtTheTarget)
{
    // Source (1, 1) of a 3 x 2 picture with its plane, onto target (0, 1) of a 2 x 2 picture.
    const uint32_t src[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t plane[6] = {0, 0, 0, 0, 255, 0};
    std::vector<uint32_t> d(4, 0);
    std::vector<uint8_t> ta(4, 0);
    gfx_CompositeOver(src, 1, 1, 3, plane, 3, d.data(), 0, 1, 2, ta.data(), 2, 1, 1, PIXFMT_NATIVE, 0, 255);
    EXPECT_EQ(d, (std::vector<uint32_t>{0, 0, 5, 0}));
    EXPECT_EQ(ta, (std::vector<uint8_t>{0, 0, 255, 0}));
}

TEST(DrawCoverage, ModesZeroOneAndFour)
{
    const uint8_t cov[6] = {0, 32, 63, 64, 128, 255};
    struct Row {
        int32_t mode;
        uint32_t grey[6];  // the channel value each pixel ends with, 0xFF = untouched white
    } rows[] = {
        {COVERAGE_SOLID, {255, 0, 0, 0, 0, 0}},
        {COVERAGE_BLEND, {255, 223, 192, 191, 127, 0}},
        {COVERAGE_64, {255, 127, 3, 0, 255, 3}},  // 32 weighs 128, 63 weighs 252, 64 copies
        {9, {255, 0, 0, 0, 0, 0}},                // numbers past the table draw solid
    };
    for (int32_t format : kFormats32) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << "format " << format << " mode " << r.mode);
            const uint32_t white = pixelOf(format, 0xFFFFFF, 0x5A);
            const uint32_t black = gfx_PackColor(0, format, 0);
            std::vector<uint32_t> d(6, white);
            gfx_DrawCoverage(cov, 0, 0, 6, d.data(), 0, 0, 6, 6, 1, format, black, nullptr, 0, nullptr, 0, 255, r.mode,
                             nullptr, 0);
            for (int32_t i = 0; i < 6; i++) {
                if (r.grey[i] == 255 && (cov[i] == 0 || r.mode == COVERAGE_64))
                    EXPECT_EQ(d[i], white) << i;
                else if (r.grey[i] == 0 && (r.mode != COVERAGE_64 || cov[i] == 64))
                    EXPECT_EQ(d[i], black) << i << ": a full coverage writes the packed colour";
                else
                    EXPECT_EQ(d[i], pixelOf(format, r.grey[i] * 0x010101u, 0)) << i;
            }
        }
    }
}

TEST(DrawCoverage, TextureAtTheCoveragePosition)
{
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        // Coverage and texture at (1, 0) of 3-wide rows; target at (0, 0).
        const uint8_t cov[3] = {77, 255, 128};
        const uint32_t tex[3] = {0, pixelOf(format, 0x204060, 0x99), pixelOf(format, 0xFFFFFF, 0x99)};
        std::vector<uint32_t> d(2, pixelOf(format, 0, 0x22));
        gfx_DrawCoverage(cov, 1, 0, 3, d.data(), 0, 0, 2, 2, 1, format, gfx_PackColor(0xFF0000, format, 0), tex, 3,
                         nullptr, 0, 255, COVERAGE_BLEND, nullptr, 0);
        EXPECT_EQ(d[0], tex[1]) << "coverage 255 writes the texture word as it is";
        EXPECT_EQ(rgbOf(format, d[1]), 0x7F7F7Fu);
    }
}

TEST(DrawCoverage, AlphaModesTwoAndThree)
{
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        const uint32_t white = pixelOf(format, 0xFFFFFF, 0), black = gfx_PackColor(0, format, 0);
        for (int32_t strength : {255, 128}) {
            const uint8_t cov[4] = {0, 128, 255, 128};
            std::vector<uint8_t> ta = {50, 0, 0, 200};
            std::vector<uint32_t> d(4, white);
            gfx_DrawCoverage(cov, 0, 0, 4, d.data(), 0, 0, 4, 4, 1, format, black, nullptr, 0, ta.data(), 4, strength,
                             COVERAGE_ALPHA, nullptr, 0);
            EXPECT_EQ(d[0], white);
            EXPECT_EQ(ta[0], 50);
            EXPECT_EQ(d[1], black);
            EXPECT_EQ(ta[1], 128 * strength / 255);
            EXPECT_EQ(d[2], black);
            EXPECT_EQ(ta[2], 255 * strength / 255);
            EXPECT_EQ(rgbOf(format, d[3]), 0x7F7F7Fu);
            EXPECT_EQ(ta[3], 164 * strength / 255);  // 200 + ((128 - 200) * 128 >> 8) = 164
        }
        // Mode 3: a wide coverage; its low byte weighs, the whole value makes a fresh alpha,
        // held at 255 where it would pass a byte.
        const uint32_t c16[4] = {0, 300, 128, 383};
        const uint8_t unused[4] = {255, 255, 255, 255};
        for (int32_t strength : {255, 128}) {
            std::vector<uint8_t> ta = {9, 0, 200, 0};
            std::vector<uint32_t> d(4, white);
            gfx_DrawCoverage(unused, 0, 0, 4, d.data(), 0, 0, 4, 4, 1, format, black, nullptr, 0, ta.data(), 4,
                             strength, COVERAGE_16BIT, c16, 4);
            EXPECT_EQ(d[0], white);
            EXPECT_EQ(ta[0], 9);
            EXPECT_EQ(d[1], black);
            EXPECT_EQ(ta[1], strength == 255 ? 255 : 150);  // 300 * 128 / 255 = 150
            EXPECT_EQ(rgbOf(format, d[2]), 0x7F7F7Fu);
            EXPECT_EQ(ta[2], 164 * strength / 255);
            EXPECT_EQ(d[3], black);
            EXPECT_EQ(ta[3], strength == 255 ? 255 : 192);  // 383 * 128 / 255
        }
    }
}

TEST(ExpandPensToPixels, MasksAlphaAndTheOpaqueFlag)
{
    uint32_t palette[256];
    for (int32_t i = 0; i < 256; i++)
        palette[i] = 0xAB000000u | (uint32_t(i) * 0x111111u & 0xFFFFFF);
    const uint8_t pens[8] = {0, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE};  // 4 wide, 2 rows of 4 bytes; row 1 unused
    for (int32_t format : kFormats32) {
        SCOPED_TRACE(format);
        const uint32_t old = 0x5C5C5C5C;
        auto color = [&](int32_t pen) {
            return format == PIXFMT_NATIVE ? palette[pen] : gfx_PackColor(palette[pen], format, 0);
        };
        // Neither masks nor alpha: every pen but the transparent one.
        std::vector<uint32_t> d(4, old);
        gfx_ExpandPensToPixels(pens, 4, d.data(), 4, 4, 1, 2, format, palette, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                               0, 0);
        EXPECT_EQ(d, (std::vector<uint32_t>{color(0), color(1), old, color(3)}));

        // Opaque flag with a target mask at bit x 5: the transparent pen's colour is drawn, its bit
        // stays clear.
        std::vector<uint8_t> mask(2, 0);
        d.assign(4, old);
        gfx_ExpandPensToPixels(pens, 4, d.data(), 4, 4, 1, 2, format, palette, nullptr, 0, mask.data(), 5, nullptr, 2,
                               0, 1, 0);
        EXPECT_EQ(d, (std::vector<uint32_t>{color(0), color(1), color(2), color(3)}));
        EXPECT_EQ(mask, (std::vector<uint8_t>{0b00000110, 0b00000000 | 0b10000000}));

        // A target alpha plane sharing x 5, without the opaque flag: the alpha value's low byte.
        std::vector<uint8_t> alpha(9, 0x33);
        d.assign(4, old);
        gfx_ExpandPensToPixels(pens, 4, d.data(), 4, 4, 1, 2, format, palette, nullptr, 0, nullptr, 5, alpha.data(), 0,
                               9, 0, 0x1A5);
        EXPECT_EQ(d, (std::vector<uint32_t>{color(0), color(1), old, color(3)}));
        EXPECT_EQ(alpha, (std::vector<uint8_t>{0x33, 0x33, 0x33, 0x33, 0x33, 0xA5, 0xA5, 0x33, 0xA5}));

        // A source mask (bit x 6: bits 6, 7, 8, 9 = 1, 0, 1, 1) draws where set and visible and
        // leaves target mask and alpha alone.
        const uint8_t srcMask[2] = {0b00000010, 0b11000000};
        std::vector<uint8_t> tmask(2, 0);
        d.assign(4, old);
        gfx_ExpandPensToPixels(pens, 4, d.data(), 4, 4, 1, 2, format, palette, srcMask, 6, tmask.data(), 0,
                               alpha.data(), 2, 9, 1, 0);
        EXPECT_EQ(d, (std::vector<uint32_t>{color(0), old, old, color(3)}));
        EXPECT_EQ(tmask, std::vector<uint8_t>(2, 0));
    }
}

TEST(CombineClipMask, OneBitAndEightBitOutputs)
{
    // A 16 x 3 region at origin (10, 20): row 1 has bits 3-6 set.
    const std::vector<uint8_t> region = {0, 0, 0b00011110, 0, 0, 0};
    // Rectangle at (12, 21) in region coordinates, 6 x 1, into output position (2, 1).
    std::vector<uint8_t> out(2 * 2, 0xFF);
    gfx_CombineClipMask(region.data(), 2, 10, 20, 12, 21, out.data(), 2, 1, 2, 6, 1, nullptr, nullptr, 0, 0);
    // Region bits 2-7 = 0,1,1,1,1,0 written at output bits 2-7.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xFF, 0b11011110, 0xFF}));

    // ANDed with a source mask sharing the output's bytes per row.
    const std::vector<uint8_t> src = {0, 0, 0b00101000, 0};
    out.assign(4, 0);
    gfx_CombineClipMask(region.data(), 2, 10, 20, 12, 21, out.data(), 2, 1, 2, 6, 1, src.data(), nullptr, 0, 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0b00001000, 0}));

    // 8-bit: the alpha byte where the region's bit is set, the fill elsewhere.
    const std::vector<uint8_t> alpha = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> out8(8 * 2, 0xEE);
    gfx_CombineClipMask(region.data(), 2, 10, 20, 12, 21, out8.data(), 1, 1, 8, 6, 1, nullptr, alpha.data(), 8, 0x77);
    EXPECT_EQ(std::vector<uint8_t>(out8.begin() + 8, out8.end()),
              (std::vector<uint8_t>{0xEE, 0x77, 11, 12, 13, 14, 0x77, 0xEE}));
}

namespace {

// Over-compositing by its definition, with plain integer division: weight k of the source over
// a target with alpha *a; the colour comes back with alpha byte 0.
uint32_t overByDefinition(uint32_t s, uint32_t d, uint32_t k, uint8_t *a)
{
    const uint32_t t = (255 - k) * *a, den = 255 * k + t;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c = (255 * k * ((s >> shift) & 0xFF) + t * ((d >> shift) & 0xFF) + den / 2) / den;
        out |= std::min(c, 255u) << shift;
    }
    *a = uint8_t(std::min((255 * k + 127 + t) / 255, 255u));
    return out;
}

}  // namespace

TEST(PlaneBlit, CompositeOverEveryWeightOntoEveryTargetAlpha)
{
    // Row y has target alpha y, column x weight x % 256; 259 columns reach the row tails too.
    constexpr int32_t W = 259, H = 256;
    std::mt19937 rng(7);
    std::vector<uint32_t> src(size_t(W) * H), dst0(src.size());
    std::vector<uint8_t> plane(src.size()), alpha0(src.size());
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            size_t i = size_t(y) * W + x;
            src[i] = rng();
            dst0[i] = rng();
            plane[i] = uint8_t(x % 256);
            alpha0[i] = uint8_t(y);
        }
    // Extremes among the random words.
    for (size_t i = 0; i < src.size(); i += 5) {
        src[i] |= 0x00FFFFFF;
        dst0[i] &= 0xFF000000;
    }
    struct Case {
        int32_t format, strength;
        bool targetAlpha;
    } cases[] = {{PIXFMT_ARGB32, 255, true}, {PIXFMT_BGRA32, 255, true}, {PIXFMT_RGBA32, 255, true},
                 {PIXFMT_ABGR32, 255, true}, {PIXFMT_NATIVE, 200, true},  {PIXFMT_NATIVE, 255, false},
                 {PIXFMT_NATIVE, 1, true}};
    for (bool wide : {true, false})
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " strength " << c.strength << " alpha plane "
                                        << c.targetAlpha << (wide ? "" : ", SSE2 only"));
        gfx_simd::compositeAllowAvx2(wide);
        std::vector<uint32_t> dst = dst0;
        std::vector<uint8_t> alpha = alpha0;
        gfx_CompositeOver(src.data(), 0, 0, W, plane.data(), W, dst.data(), 0, 0, W,
                          c.targetAlpha ? alpha.data() : nullptr, W, W, H, c.format, 0, c.strength);
        int32_t wrong = 0;
        for (size_t i = 0; i < src.size() && wrong < 5; i++) {
            uint32_t k = uint32_t(plane[i]) * uint32_t(c.strength) / 255;
            uint8_t a = c.targetAlpha ? alpha0[i] : 255;
            uint32_t want = dst0[i];
            if (k == 255) {
                want = src[i];
                a = 255;
            } else if (k != 0) {
                want = pixelOf(c.format,
                               overByDefinition(rgbOf(c.format, src[i]), rgbOf(c.format, dst0[i]), k, &a), 0);
            }
            uint8_t gotAlpha = c.targetAlpha ? alpha[i] : 255;
            if (dst[i] != want || gotAlpha != a) {
                wrong++;
                ADD_FAILURE() << "weight " << k << " target alpha " << int(alpha0[i]) << ": " << std::hex << dst[i]
                              << " alpha " << int(gotAlpha) << ", want " << want << " alpha " << int(a);
            }
        }
    }
    gfx_simd::compositeAllowAvx2(true);
}

TEST(PlaneBlit, CompositeOverBlocksOfEveryKindAgreeWithTheDefinition)
{
    // The vector kernels sort 16-pixel blocks into nothing to draw, straight copies, opaque
    // targets and the general case, and plan a row in chunks of 16 blocks, the next chunk in one
    // pass or two by how many blocks of the last needed no colours worked out. Blocks of each
    // kind of weight (all 0, all 255, random with some 0 and 255, random inside 1-254) meet
    // blocks of each kind of target alpha (all 255, all 0, random) in rows that start off a block
    // boundary and run through three chunks, the first of them all plain in even rows and never
    // plain in odd ones; every pixel is checked against the definition.
    constexpr int32_t W = 16 * 40 + 7, H = 24, X0 = 3;
    std::mt19937 rng(23);
    const size_t n = size_t(W) * H;
    std::vector<uint32_t> src(n), dst0(n);
    std::vector<uint8_t> plane(n), alpha0(n);
    for (size_t i = 0; i < n; i++) {
        src[i] = rng();
        dst0[i] = rng();
    }
    for (int32_t y = 0; y < H; y++)
        for (int32_t bx = X0; bx < W; bx += 16) {
            const bool firstChunk = bx - X0 < 16 * 16;
            const uint32_t weightKind = !firstChunk ? rng() % 4 : y % 2 ? 2 + rng() % 2 : rng() % 2;
            const uint32_t alphaKind = rng() % 3;
            for (int32_t x = bx; x < std::min(W, bx + 16); x++) {
                const size_t i = size_t(y) * W + x;
                const uint32_t r = rng();
                const uint8_t spread[] = {0, 255, uint8_t(r >> 8), uint8_t(r >> 16)};
                plane[i] = weightKind == 0   ? 0
                           : weightKind == 1 ? 255
                           : weightKind == 2 ? spread[r % 4]
                                             : uint8_t(1 + (r >> 8) % 254);
                alpha0[i] = alphaKind == 0 ? 255 : alphaKind == 1 ? 0 : uint8_t(r >> 24);
            }
        }
    struct Case {
        int32_t format, strength;
        bool source, targetAlpha;
    } cases[] = {{PIXFMT_NATIVE, 255, true, true},  {PIXFMT_ARGB32, 255, true, true},
                 {PIXFMT_NATIVE, 255, false, true}, {PIXFMT_BGRA32, 96, true, true},
                 {PIXFMT_NATIVE, 255, true, false}, {PIXFMT_ABGR32, 180, false, false}};
    const uint32_t colour = 0x80C03A17;
    for (bool wide : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " strength " << c.strength << " source "
                                            << c.source << " alpha plane " << c.targetAlpha
                                            << (wide ? "" : ", SSE2 only"));
            gfx_simd::compositeAllowAvx2(wide);
            std::vector<uint32_t> dst = dst0;
            std::vector<uint8_t> alpha = alpha0;
            gfx_CompositeOver(c.source ? src.data() : nullptr, X0, 0, W, plane.data(), W, dst.data(), X0, 0, W,
                              c.targetAlpha ? alpha.data() : nullptr, W, W - X0, H, c.format, colour, c.strength);
            int32_t wrong = 0;
            for (int32_t y = 0; y < H && wrong < 5; y++)
                for (int32_t x = 0; x < W && wrong < 5; x++) {
                    const size_t i = size_t(y) * W + x;
                    const uint32_t s = c.source ? src[i] : colour;
                    uint32_t want = dst0[i];
                    uint8_t a = c.targetAlpha ? alpha0[i] : 255;
                    const uint32_t k = x < X0 ? 0 : uint32_t(plane[i]) * uint32_t(c.strength) / 255;
                    if (k == 255) {
                        want = s;
                        a = 255;
                    } else if (k != 0) {
                        want = pixelOf(c.format, overByDefinition(rgbOf(c.format, s), rgbOf(c.format, dst0[i]), k, &a),
                                       0);
                    }
                    const uint8_t gotAlpha = c.targetAlpha ? alpha[i] : 255;
                    if (dst[i] != want || gotAlpha != a) {
                        wrong++;
                        ADD_FAILURE() << "column " << x << " row " << y << " weight " << k << " target alpha "
                                      << int(alpha0[i]) << ": " << std::hex << dst[i] << " alpha " << int(gotAlpha)
                                      << ", want " << want << " alpha " << int(a);
                    }
                }
        }
    gfx_simd::compositeAllowAvx2(true);
}

TEST(PlaneBlit, CompositeOverEveryWeightAlphaAndChannelDifference)
{
    // The vector kernels divide approximately and correct by a remainder; a quotient can only
    // go wrong for particular weight, target alpha and channel pairs. Every weight 1-254 x every
    // target alpha x every difference s - d of -255..255 (three per pixel, one per channel, the
    // target byte drawn at random where the difference leaves room), in native pixels through
    // both kernels; weights 0 and 255 and the other formats are the test above's.
    constexpr int32_t Diffs = 511, W = (Diffs + 2) / 3 + 13, H = 256;  // 184 columns: 16-pixel steps and a tail
    std::mt19937 rng(11);
    std::vector<uint32_t> src(size_t(W) * H), dst0(src.size()), want(src.size());
    std::vector<uint8_t> plane(src.size()), alpha0(src.size()), wantAlpha(src.size());
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            uint32_t s = 0, d = 0;
            for (int32_t c = 0; c < 3; c++) {
                const int32_t e = (x * 3 + c) % Diffs - 255;
                const int32_t lo = std::max(0, -e), hi = std::min(255, 255 - e);
                const int32_t db = lo + int32_t(rng() % uint32_t(hi - lo + 1));
                s |= uint32_t(db + e) << (8 * c);
                d |= uint32_t(db) << (8 * c);
            }
            const size_t i = size_t(y) * W + x;
            src[i] = s | (rng() << 24);
            dst0[i] = d | (rng() << 24);
            alpha0[i] = uint8_t(y);
        }
    int32_t wrong = 0;
    for (int32_t k = 1; k < 255 && wrong < 5; k++) {
        std::fill(plane.begin(), plane.end(), uint8_t(k));
        for (size_t i = 0; i < src.size(); i++) {
            wantAlpha[i] = alpha0[i];
            want[i] = overByDefinition(src[i], dst0[i], uint32_t(k), &wantAlpha[i]);
        }
        for (bool wide : {true, false}) {
            gfx_simd::compositeAllowAvx2(wide);
            std::vector<uint32_t> dst = dst0;
            std::vector<uint8_t> alpha = alpha0;
            gfx_CompositeOver(src.data(), 0, 0, W, plane.data(), W, dst.data(), 0, 0, W, alpha.data(), W, W, H,
                              PIXFMT_NATIVE, 0, 255);
            for (size_t i = 0; i < src.size() && wrong < 5; i++)
                if (dst[i] != want[i] || alpha[i] != wantAlpha[i]) {
                    wrong++;
                    ADD_FAILURE() << (wide ? "" : "SSE2, ") << "weight " << k << " target alpha " << int(alpha0[i])
                                  << " source " << std::hex << src[i] << " target " << dst0[i] << ": " << dst[i]
                                  << " alpha " << int(alpha[i]) << ", want " << want[i] << " alpha "
                                  << int(wantAlpha[i]);
                }
        }
    }
    gfx_simd::compositeAllowAvx2(true);
}

TEST(PlaneBlit, RowsOfEveryWidthThroughAPlaneOrCoverageLikeSinglePixels)
{
    // Mode 0 through a plane and coverage mode 1 with one colour run four pixels at a time with a
    // tail: every width from 1 to 19 from odd corners, plane bytes 0, 255 and between, against the
    // per-pixel rule.
    std::mt19937 rng(37);
    for (int32_t format : kFormats32)
        for (int32_t w = 1; w < 20; w++) {
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << w);
            const int32_t sx = w % 3, dx = w % 5, spr = sx + w + 1, tpr = dx + w + 2;
            std::vector<uint32_t> src(size_t(spr) * 2), dst(size_t(tpr) * 2);
            std::vector<uint8_t> plane(src.size());
            for (uint32_t &p : src)
                p = rng();
            for (uint32_t &p : dst)
                p = rng();
            for (uint8_t &p : plane) {
                const uint32_t r = rng();
                p = r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : uint8_t(r >> 8);
            }
            const uint32_t colour = gfx_PackColor(rng(), format, 0);
            std::vector<uint32_t> through = dst, covered = dst, wantThrough = dst, wantCovered = dst;
            for (int32_t x = 0; x < w; x++) {
                const size_t si = size_t(spr + sx + x), di = size_t(tpr + dx + x);
                const int32_t a = plane[si];
                const uint32_t d = rgbOf(format, dst[di]);
                if (a == 255) {
                    wantThrough[di] = src[si];
                    wantCovered[di] = colour;
                } else if (a != 0) {
                    wantThrough[di] = pixelOf(format, gfx_BlendArgb(rgbOf(format, src[si]), d, a), 0);
                    wantCovered[di] = pixelOf(format, gfx_BlendArgb(rgbOf(format, colour), d, a), 0);
                }
            }
            gfx_BlendThroughPlane(src.data(), sx, 1, spr, plane.data(), spr, through.data(), dx, 1, tpr, nullptr, 0, w,
                                  1, format, 0, 255);
            gfx_DrawCoverage(plane.data(), sx, 1, spr, covered.data(), dx, 1, tpr, w, 1, format, colour, nullptr, 0,
                             nullptr, 0, 255, COVERAGE_BLEND, nullptr, 0);
            EXPECT_EQ(through, wantThrough);
            EXPECT_EQ(covered, wantCovered);
        }
}
