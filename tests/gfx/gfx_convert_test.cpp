// The 32-bit layout conversions stated as bytes in memory, so that the same expectations hold on
// either byte order: every pair of formats 10-13 for converting copies, the store and load rows,
// masked copies, and formats outside 10-13.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The byte order of each 32-bit format, as its name spells it.
const char *orderOf(int32_t format)
{
    switch (format) {
    case PIXFMT_ARGB32: return "ARGB";
    case PIXFMT_BGRA32: return "BGRA";
    case PIXFMT_RGBA32: return "RGBA";
    default: return "ABGR";
    }
}

// The four bytes of a pixel of the format with these channel values.
Bytes bytesOf(int32_t format, uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    Bytes out;
    for (const char *c = orderOf(format); *c; c++)
        out.push_back(*c == 'A' ? a : *c == 'R' ? r : *c == 'G' ? g : b);
    return out;
}

uint32_t wordOf(const Bytes &b)
{
    uint32_t w;
    std::memcpy(&w, b.data(), 4);
    return w;
}

Bytes bytesOfWord(uint32_t w)
{
    Bytes b(4);
    std::memcpy(b.data(), &w, 4);
    return b;
}

constexpr int32_t kFormats32[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};

}  // namespace

TEST(CopyPixels32, EveryPairOfFormatsMovesColourAndKeepsTargetAlpha)
{
    for (int32_t sf : kFormats32) {
        for (int32_t tf : kFormats32) {
            SCOPED_TRACE(testing::Message() << sf << " -> " << tf);
            // Source (1, 1) of a 2 x 2 picture onto target (0, 1) of a 3 x 2 one.
            std::vector<uint32_t> src(4, 0), dst(6, 0xEEEEEEEE);
            src[3] = wordOf(bytesOf(sf, 0x44, 0x11, 0x22, 0x33));
            dst[3] = wordOf(bytesOf(tf, 0x99, 0xA0, 0xB0, 0xC0));
            gfx_CopyPixels32(src.data(), dst.data(), 1, 1, 0, 1, 1, 1, 2, 3, 1, sf, tf);
            EXPECT_EQ(bytesOfWord(dst[3]), bytesOf(tf, 0x99, 0x11, 0x22, 0x33));
            for (int32_t i : {0, 1, 2, 4, 5})
                EXPECT_EQ(dst[i], 0xEEEEEEEEu) << i;
        }
    }
    // Without convert every word goes as it is, alpha included.
    std::vector<uint32_t> src = {1, 2, 3, 4}, dst(4, 0);
    gfx_CopyPixels32(src.data(), dst.data(), 0, 0, 0, 0, 2, 2, 2, 2, 0, PIXFMT_RGBA32, PIXFMT_ARGB32);
    EXPECT_EQ(dst, src);
    // A converting copy into (or from) a format outside 10-13 copies nothing.
    dst.assign(4, 7);
    gfx_CopyPixels32(src.data(), dst.data(), 0, 0, 0, 0, 2, 2, 2, 2, 1, PIXFMT_RGBA32, PIXFMT_BGR24);
    gfx_CopyPixels32(src.data(), dst.data(), 0, 0, 0, 0, 2, 2, 2, 2, 1, PIXFMT_RGB16, PIXFMT_ARGB32);
    EXPECT_EQ(dst, std::vector<uint32_t>(4, 7));
}

// Rows of the engine's own layout go over whether or not both sides are packed, from and to the
// rows and columns asked for, and nothing else is written.
TEST(StoreArgbPixels, NativeRowsPackedAndNot)
{
    struct Case {
        const char *name;
        int32_t sx, sy, dx, dy, width, height, sourcePerRow, targetPerRow;
    } cases[] = {
        {"both packed", 0, 1, 0, 2, 5, 3, 5, 5},
        {"packed, from a column", 2, 0, 1, 1, 4, 2, 4, 4},
        {"wider source rows", 1, 1, 0, 0, 3, 3, 5, 3},
        {"wider target rows", 0, 0, 2, 1, 3, 2, 3, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> src(size_t(c.sourcePerRow) * (c.sy + c.height + 1));
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = 0x01000000u * uint32_t(i) + uint32_t(i);
        std::vector<uint32_t> dst(size_t(c.targetPerRow) * (c.dy + c.height + 1), 0xEEEEEEEE), want = dst;
        // Pixel by pixel, each row read from its start plus the column, as the rows lie in memory.
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                want[size_t(c.dy + y) * c.targetPerRow + c.dx + x] = src[size_t(c.sy + y) * c.sourcePerRow + c.sx + x];
        gfx_StoreArgbPixels(src.data(), dst.data(), c.sx, c.sy, c.dx, c.dy, c.width, c.height, c.sourcePerRow,
                            c.targetPerRow, PIXFMT_NATIVE);
        EXPECT_EQ(dst, want);
    }
}

TEST(StoreArgbPixels, BytesWrittenPerFormat)
{
    const uint32_t argb = 0x44112233;  // A 44, R 11, G 22, B 33
    struct Row {
        int32_t format;
        Bytes want;
    } rows[] = {
        // The engine's own layout takes the word as it is; the others by their byte rows.
        {PIXFMT_ARGB32, {0x44, 0x11, 0x22, 0x33}},
        {PIXFMT_BGRA32, PIXFMT_NATIVE == PIXFMT_BGRA32 ? Bytes{0x33, 0x22, 0x11, 0x44} : Bytes{0x33, 0x22, 0x11, 0}},
        {PIXFMT_RGBA32, {0x11, 0x22, 0x33, 0}},
        {PIXFMT_ABGR32, {0, 0x33, 0x22, 0x11}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.format);
        std::vector<uint32_t> src = {0, 0, argb}, dst(2, 0xEEEEEEEE);
        gfx_StoreArgbPixels(src.data(), dst.data(), 0, 1, 1, 0, 1, 1, 2, 2, r.format);
        EXPECT_EQ(bytesOfWord(dst[1]), r.want);
        EXPECT_EQ(dst[0], 0xEEEEEEEEu);
    }
    // 0x80FF0000 into format 13 writes 00 00 00 FF.
    uint32_t red = 0x80FF0000, out = 0x12345678;
    gfx_StoreArgbPixels(&red, &out, 0, 0, 0, 0, 1, 1, 1, 1, PIXFMT_ABGR32);
    EXPECT_EQ(bytesOfWord(out), (Bytes{0, 0, 0, 0xFF}));
    // The engine's own layout keeps the alpha word as it is; other formats write nothing.
    gfx_StoreArgbPixels(&red, &out, 0, 0, 0, 0, 1, 1, 1, 1, PIXFMT_NATIVE);
    EXPECT_EQ(out, red);
    for (int32_t f : {int32_t(PIXFMT_RGB16), int32_t(PIXFMT_RGB24), int32_t(PIXFMT_PLANE8), 99}) {
        out = 0x12345678;
        gfx_StoreArgbPixels(&red, &out, 0, 0, 0, 0, 1, 1, 1, 1, f);
        EXPECT_EQ(out, 0x12345678u) << f;
    }
}

TEST(LoadArgbPixels, WordsReadPerFormat)
{
    const Bytes px = {10, 20, 30, 40};
    struct Row {
        int32_t format;
        uint32_t want;
    } rows[] = {
        {PIXFMT_ARGB32, 0x0A141E28},  // A 10, R 20, G 30, B 40: alpha kept
        {PIXFMT_BGRA32, 0x281E140A},  // B 10, G 20, R 30, A 40: alpha kept
        {PIXFMT_RGBA32, 0x000A141E},  // alpha dropped
        {PIXFMT_ABGR32, 0x00281E14},  // alpha dropped
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.format);
        // A 3 x 2 picture of that pixel at (2, 1), the rest 0xEE; a rect of 2 x 1 at (1, 1).
        Bytes pic(3 * 2 * 4, 0xEE);
        std::copy(px.begin(), px.end(), pic.begin() + (1 * 3 + 2) * 4);
        uint32_t out[3] = {1, 1, 1};
        gfx_LoadArgbPixels(pic.data(), out, Rect{1, 1, 2, 1}, 3, 4, r.format);
        EXPECT_EQ(out[1], r.want);
        EXPECT_EQ(out[2], 1u) << "only width x height words are written";
    }
    uint32_t out = 5;
    gfx_LoadArgbPixels(px.data(), &out, Rect{0, 0, 1, 1}, 1, 4, PIXFMT_RGB16);
    EXPECT_EQ(out, 5u);
}

TEST(CopyMaskedPixels, ModesAndAClearMask)
{
    const uint32_t argb = 0x44112233;
    // Four source pixels in a row at sx 5 of a 9-wide source; mask bits 5-8 = 1, 0, 1, 1.
    std::vector<uint32_t> src(9, argb);
    src[5] = 0x40000000;
    const uint8_t mask[2] = {0b00000101, 0b10000000};
    struct Row {
        int32_t mode;
        Bytes want;  // the bytes of a copied pixel made from argb
    } rows[] = {
        {0, bytesOfWord(argb)},
        {1, {0x33, 0x22, 0x11, 0}},
        {2, {0x11, 0x22, 0x33, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        std::vector<uint32_t> dst(4, 0xEEEEEEEE);
        gfx_CopyMaskedPixels(src.data(), dst.data(), mask, 5, 0, 0, 0, 4, 1, 9, 2, 4, r.mode);
        EXPECT_EQ(dst[1], 0xEEEEEEEEu);
        EXPECT_EQ(bytesOfWord(dst[2]), r.want);
        EXPECT_EQ(bytesOfWord(dst[3]), r.want);
        const uint8_t clear[2] = {0, 0};
        std::vector<uint32_t> untouched(4, 0xEEEEEEEE);
        gfx_CopyMaskedPixels(src.data(), untouched.data(), clear, 5, 0, 0, 0, 4, 1, 9, 2, 4, r.mode);
        EXPECT_EQ(untouched, std::vector<uint32_t>(4, 0xEEEEEEEE));
    }
    std::vector<uint32_t> dst(4, 0xEEEEEEEE);
    gfx_CopyMaskedPixels(src.data(), dst.data(), mask, 5, 0, 0, 0, 4, 1, 9, 2, 4, 3);
    EXPECT_EQ(dst, std::vector<uint32_t>(4, 0xEEEEEEEE));

    // Long rows through whole mask bytes and partial ends, the mask starting at row sy.
    std::vector<uint32_t> big(40 * 3), out(40 * 3, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = uint32_t(i + 1);
    std::vector<uint8_t> m(5 * 3);
    for (size_t i = 0; i < m.size(); i++)
        m[i] = uint8_t(i * 37 + 11);
    gfx_CopyMaskedPixels(big.data(), out.data(), m.data() + 5, 3, 1, 0, 0, 35, 2, 40, 5, 40, 0);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 35; x++) {
            int32_t col = 3 + x;
            bool set = (m[size_t(5 + y * 5 + col / 8)] >> (7 - col % 8)) & 1;
            EXPECT_EQ(out[size_t(y * 40 + x)], set ? big[size_t((1 + y) * 40 + col)] : 0u) << x << "," << y;
        }
}

TEST(ColorCompareMask, RemovesEachFormatsAlphaByte)
{
    for (int32_t f : kFormats32)
        EXPECT_EQ(bytesOfWord(gfx_ColorCompareMask(f)), bytesOf(f, 0, 0xFF, 0xFF, 0xFF)) << f;
    EXPECT_EQ(gfx_ColorCompareMask(PIXFMT_RGB16), 0xFFFFFFFFu);
}
