// Packing and unpacking colours for every PixelFormat, as bytes in memory.
#include <gtest/gtest.h>

#include <random>

#include "gfx/gfx.h"
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

// Checks the colour conversions between the engine's 0xAARRGGBB word and the pixel formats.
// Packing is compared with fixed bytes and unpacking with fixed colours; round trips then cover
// every usable 16-bit value and random 24-bit and 32-bit ones. The row packer and the pixel reader
// are held against the single-pixel functions, so an error in those can show up in several tests.
// The remaining tests cover the 32-bit rearranging, the adapter's alpha, colour depths and
// percentages.
struct PackRow {
    int32_t format;
    const char *keep;     // bytes with keep-alpha
    const char *noAlpha;  // bytes without
};

// 0xFF123456: R 0x12 (>>3 = 2), G 0x34 (>>2 = 13, >>3 = 6), B 0x56 (>>3 = 10).
const PackRow kPack[] = {
    {PIXFMT_RGB15, "08 CA", "08 CA"},          {PIXFMT_BGR15, "28 C2", "28 C2"},
    {PIXFMT_RGB15_SWAP, "CA 08", "CA 08"},     {PIXFMT_BGR15_SWAP, "C2 28", "C2 28"},
    {PIXFMT_RGB16, "11 AA", "11 AA"},          {PIXFMT_BGR16, "51 A2", "51 A2"},
    {PIXFMT_RGB16_SWAP, "AA 11", "AA 11"},     {PIXFMT_BGR16_SWAP, "A2 51", "A2 51"},
    {PIXFMT_RGB24, "12 34 56", "12 34 56"},    {PIXFMT_BGR24, "56 34 12", "56 34 12"},
    {PIXFMT_ARGB32, "FF 12 34 56", "00 12 34 56"}, {PIXFMT_BGRA32, "56 34 12 FF", "56 34 12 00"},
    {PIXFMT_RGBA32, "12 34 56 FF", "12 34 56 00"}, {PIXFMT_ABGR32, "FF 56 34 12", "00 56 34 12"},
};

}  // namespace

TEST(PixelPack, EveryFormatStoresItsBytes)
{
    for (const PackRow &row : kPack) {
        SCOPED_TRACE(row.format);
        // The comparison is made on bytes in memory. For RGB15 the channels 2, 6 and 10 give 2<<10
        // | 6<<5 | 10 = 0x08CA, stored as 08 CA; the swapped format stores CA 08.
        EXPECT_EQ(hex(stored(row.format, gfx_PackColor(0xFF123456, row.format, 1))), row.keep);
        EXPECT_EQ(hex(stored(row.format, gfx_PackColor(0xFF123456, row.format, 0))), row.noAlpha);
        // The row packer writes the same bytes one pixel after the other.
        uint32_t colors[3] = {0xFF123456, 0xFF123456, 0xFF123456};
        // Room for three pixels of the widest format, 4 bytes each.
        uint8_t out[12];
        gfx_PackColorRow(colors, out, 3, row.format, 1);
        int32_t n = gfx_PixelFormatBytes(row.format);
        for (int32_t i = 0; i < 3; i++)
            EXPECT_EQ(hex(Bytes(out + i * n, out + (i + 1) * n)), row.keep);
        // Writes over the first pixel only, this time without alpha.
        gfx_PackColorRow(colors, out, 1, row.format, 0);
        EXPECT_EQ(hex(Bytes(out, out + n)), row.noAlpha);
    }
}

TEST(PixelPack, RedWithHalfAlphaIntoRgba32)
{
    EXPECT_EQ(hex(stored(PIXFMT_RGBA32, gfx_PackColor(0x80FF0000, PIXFMT_RGBA32, 1))), "FF 00 00 80");
    EXPECT_EQ(hex(stored(PIXFMT_RGBA32, gfx_PackColor(0x80FF0000, PIXFMT_RGBA32, 0))), "FF 00 00 00");
}

TEST(PixelPack, TheEngineWordIsTheNativeFormatUnchanged)
{
    EXPECT_EQ(gfx_PackColor(0x80FF1020, PIXFMT_NATIVE, 1), 0x80FF1020u);
    // Even in the native format, packing without alpha clears the top byte.
    EXPECT_EQ(gfx_PackColor(0x80FF1020, PIXFMT_NATIVE, 0), 0x00FF1020u);
    EXPECT_EQ(gfx_UnpackColor(0x80FF1020, PIXFMT_NATIVE, 1), 0x80FF1020u);
    // Its bytes in memory are those of the format the constant names.
    EXPECT_EQ(hex(bytesOfWord(0x80FF1020)), hex(stored(PIXFMT_NATIVE, gfx_PackColor(0x80FF1020, PIXFMT_NATIVE, 1))));
}

TEST(PixelPack, FormatsOutsideTheTablePackAndUnpackToZero)
{
    // Format 14 has a size in the next test, 8 bits in 1 byte, but no colour layout, so it packs
    // to 0 just like numbers that are no format at all.
    for (int32_t f : {14, 15, 16, -1, 1000}) {
        EXPECT_EQ(gfx_PackColor(0xFFFFFFFF, f, 1), 0u) << f;
        EXPECT_EQ(gfx_UnpackColor(0xFFFFFFFF, f, 1), 0u) << f;
    }
    uint32_t colors[1] = {0xFFFFFFFF};
    // Known values, so that a single byte written by the row packer would show.
    uint8_t out[4] = {1, 2, 3, 4};
    gfx_PackColorRow(colors, out, 1, PIXFMT_PLANE8, 1);
    EXPECT_EQ(hex(Bytes(out, out + 4)), "01 02 03 04");
}

TEST(PixelPack, FormatBitsAndBytes)
{
    // Indexed by format number. A 15-bit pixel still takes 2 bytes, so the two tables cannot be
    // derived from each other by dividing by 8.
    const int32_t bits[] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 8, 0, 0};
    const int32_t bytes[] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 1, 0, 0};
    for (int32_t f = 0; f <= 16; f++) {
        EXPECT_EQ(gfx_PixelFormatBits(f), bits[f]) << f;
        EXPECT_EQ(gfx_PixelFormatBytes(f), bytes[f]) << f;
    }
    EXPECT_EQ(gfx_PixelFormatBits(-1), 0);
    EXPECT_EQ(gfx_PixelFormatBytes(-1), 0);
}

namespace {

// The bytes of one pixel in memory order and the colour they unpack to without alpha.
struct UnpackRow {
    int32_t format;
    Bytes bytes;
    uint32_t color;
};

}  // namespace

TEST(PixelUnpack, ChannelsGoToTheTopWithZeroLowBits)
{
    // Channels are shifted up and not stretched: a full 5-bit channel gives 31<<3 = 0xF8 and a
    // full 6-bit one 63<<2 = 0xFC. White in BGR16 therefore reads as 0xF8FCF8, not 0xFFFFFF.
    const UnpackRow rows[] = {
        {PIXFMT_BGR16, {0xFF, 0xFF}, 0xF8FCF8},   {PIXFMT_RGB15, {0x7F, 0xFF}, 0xF8F8F8},
        {PIXFMT_RGB16, {0xF8, 0x00}, 0xF80000},   {PIXFMT_RGB16_SWAP, {0x00, 0xF8}, 0xF80000},
        {PIXFMT_BGR16, {0xF8, 0x00}, 0x0000F8},   {PIXFMT_BGR16_SWAP, {0x1F, 0x00}, 0xF80000},
        {PIXFMT_RGB16, {0x07, 0xE0}, 0x00FC00},   {PIXFMT_RGB15, {0x03, 0xE0}, 0x00F800},
        {PIXFMT_BGR15, {0x7C, 0x00}, 0x0000F8},   {PIXFMT_RGB15_SWAP, {0x00, 0x7C}, 0xF80000},
        {PIXFMT_BGR15_SWAP, {0x1F, 0x00}, 0xF80000}, {PIXFMT_RGB24, {0x12, 0x34, 0x56}, 0x123456},
        {PIXFMT_BGR24, {0x12, 0x34, 0x56}, 0x563412}, {PIXFMT_ARGB32, {0x80, 0x12, 0x34, 0x56}, 0x123456},
        {PIXFMT_BGRA32, {0x56, 0x34, 0x12, 0x80}, 0x123456}, {PIXFMT_RGBA32, {0x12, 0x34, 0x56, 0x80}, 0x123456},
        {PIXFMT_ABGR32, {0x80, 0x56, 0x34, 0x12}, 0x123456},
    };
    for (const UnpackRow &row : rows) {
        SCOPED_TRACE(row.format);
        uint32_t v = gfx_LoadPixel(row.bytes.data(), row.format);
        EXPECT_EQ(gfx_UnpackColor(v, row.format, 0), row.color);
        // Relies on the 32-bit formats having the highest numbers in the table. All their rows use
        // 0x80 as the alpha byte; the smaller formats yield 0 even when alpha is asked for.
        uint32_t alpha = row.format >= PIXFMT_ARGB32 ? 0x80000000u : 0;
        EXPECT_EQ(gfx_UnpackColor(v, row.format, 1), row.color | alpha);
    }
}

TEST(PixelUnpack, EverySixteenBitValuePacksBackToItself)
{
    for (int32_t f = PIXFMT_RGB15; f <= PIXFMT_BGR16_SWAP; f++) {
        bool fifteen = f <= PIXFMT_BGR15_SWAP;
        bool swapped = f == 2 || f == 3 || f == 6 || f == 7;
        int32_t bad = 0;
        for (uint32_t v = 0; v < 0x10000; v++) {
            // Undoes the byte swap, so that bit 15 can be tested in the same place for each
            // format.
            uint32_t logical = swapped ? gfx_Swap16(uint16_t(v)) : v;
            // The 15-bit formats do not use this bit. It is lost in unpacking, so such values
            // could not come back unchanged.
            if (fifteen && (logical & 0x8000))
                continue;
            uint32_t c = gfx_UnpackColor(v, f, 1);
            // The mask covers the alpha byte, the low 3 bits of red and blue and the low 2 of
            // green, all of which must be 0 after unpacking.
            if (gfx_PackColor(c, f, 1) != v || (c & 0xFF070307) != 0)
                bad++;
        }
        // Failures are counted and reported once per format, since a broken one could fail for
        // tens of thousands of values.
        EXPECT_EQ(bad, 0) << "format " << f;
    }
}

TEST(PixelUnpack, ThirtyTwoAndTwentyFourBitValuesRoundTrip)
{
    // The fixed seed gives the same colours in every run.
    std::mt19937 rng(7);
    for (int32_t i = 0; i < 2000; i++) {
        uint32_t c = rng();
        for (int32_t f = PIXFMT_ARGB32; f <= PIXFMT_ABGR32; f++) {
            EXPECT_EQ(gfx_UnpackColor(gfx_PackColor(c, f, 1), f, 1), c);
            EXPECT_EQ(gfx_UnpackColor(gfx_PackColor(c, f, 1), f, 0), c & 0xFFFFFF);
        }
        // There is no room for alpha in 24 bits, so it comes back as 0 even when asked for.
        for (int32_t f : {int32_t(PIXFMT_RGB24), int32_t(PIXFMT_BGR24)})
            EXPECT_EQ(gfx_UnpackColor(gfx_PackColor(c, f, 1), f, 1), c & 0xFFFFFF);
    }
}

TEST(Pixel32, RearrangingLeavesAlphaZeroAndTheNativeWordAlone)
{
    // 0xFF102030 into ABGR32: bytes 00 30 20 10.
    EXPECT_EQ(hex(bytesOfWord(gfx_ArgbToPixel32(PIXFMT_ABGR32, 0xFF102030))), "00 30 20 10");
    EXPECT_EQ(hex(bytesOfWord(gfx_ArgbToPixel32(PIXFMT_RGBA32, 0xFF102030))), "10 20 30 00");
    // The native word passes through with its alpha, unlike the other 32-bit formats, whose alpha
    // byte becomes 0.
    EXPECT_EQ(gfx_ArgbToPixel32(PIXFMT_NATIVE, 0xFF102030), 0xFF102030u);
    // Picks whichever of the two formats is not native on this machine, so that a real
    // rearrangement is tested.
    int32_t other = PIXFMT_NATIVE == PIXFMT_BGRA32 ? PIXFMT_ARGB32 : PIXFMT_BGRA32;
    EXPECT_EQ(gfx_ArgbToPixel32(other, 0xFF102030), gfx_PackColor(0x102030, other, 0));
    // Formats that are not 32 bits wide hand the word back as it is.
    for (int32_t f : {int32_t(PIXFMT_RGB16), int32_t(PIXFMT_RGB24), int32_t(PIXFMT_PLANE8), 99})
        EXPECT_EQ(gfx_ArgbToPixel32(f, 0xFF102030), 0xFF102030u) << f;

    EXPECT_EQ(gfx_Pixel32ToArgb(PIXFMT_RGBA32, word(0x10, 0x20, 0x30, 0xFF)), 0x102030u);
    EXPECT_EQ(gfx_Pixel32ToArgb(PIXFMT_ABGR32, word(0xFF, 0x30, 0x20, 0x10)), 0x102030u);
    // The expected value depends on the machine: if this format is native the word returns
    // untouched with its alpha, otherwise the alpha is dropped.
    EXPECT_EQ(gfx_Pixel32ToArgb(PIXFMT_ARGB32, word(0xFF, 0x10, 0x20, 0x30)),
              PIXFMT_NATIVE == PIXFMT_ARGB32 ? word(0xFF, 0x10, 0x20, 0x30) : 0x102030u);
    EXPECT_EQ(gfx_Pixel32ToArgb(PIXFMT_BGRA32, word(0x30, 0x20, 0x10, 0xFF)),
              PIXFMT_NATIVE == PIXFMT_BGRA32 ? word(0x30, 0x20, 0x10, 0xFF) : 0x102030u);
    EXPECT_EQ(gfx_Pixel32ToArgb(PIXFMT_RGB16, 0xABCD), 0xABCDu);
}

TEST(PixelRead, ReadsALockedPixelOfEveryFormat)
{
    for (int32_t f = 0; f <= PIXFMT_ABGR32; f++) {
        SCOPED_TRACE(f);
        int32_t bpp = gfx_PixelFormatBytes(f);
        std::vector<uint8_t> buf(size_t(bpp) * 5 * 3, 0);
        // Rows are 5 pixels apart, so column 3 of row 2 is pixel 2 * 5 + 3 = 13 of the buffer.
        gfx_StorePixel(buf.data() + (2 * 5 + 3) * bpp, f, gfx_PackColor(0xFFF0E0D0, f, 1));
        PixelAccess a{buf.data(), 1, f, bpp, 5, 4, 3, 0, 0};
        // The narrow formats lose low bits, so the expected colour takes the same trip through
        // packing and unpacking.
        EXPECT_EQ(gfx_ReadAccessPixel(&a, 3, 2), gfx_UnpackColor(gfx_PackColor(0xF0E0D0, f, 0), f, 0));
        EXPECT_EQ(gfx_ReadAccessPixel(&a, 3, 2) >> 24, 0u);
        // The pixel to the left was never written; anything but 0 would mean a wrong offset.
        EXPECT_EQ(gfx_ReadAccessPixel(&a, 2, 2), 0u);
    }
    uint8_t plane[4] = {9, 9, 9, 9};
    PixelAccess p{plane, 1, PIXFMT_PLANE8, 1, 4, 4, 1, 1, 0};
    // A plane of pens has no colours to return: the result is 0, not the stored 9.
    EXPECT_EQ(gfx_ReadAccessPixel(&p, 1, 0), 0u);
}

class ColorForAdapter : public NoAdapter {};

TEST_F(ColorForAdapter, RealAlphaWhenForcedOrWhenTheAdapterAsks)
{
    EXPECT_EQ(gfx_ColorForAdapter(0x00123456, 0), 0x00123456u);
    EXPECT_EQ(gfx_ColorForAdapter(0x00123456, 1), 0xFF123456u);
    // Real alpha is 255 minus the top byte of the engine's colour: 0x80 becomes 0x7F, and 0x00,
    // which is opaque, becomes 0xFF.
    EXPECT_EQ(gfx_ColorForAdapter(0x80123456, 1), 0x7F123456u);
    EXPECT_EQ(gfx_ColorForAdapter(0xFF123456, 1), 0x00123456u);
    DisplayAdapter a{};
    a.flags = DISPADAPTER_OWNSBITMAPS;
    gfx_SetDisplayAdapter(&a);
    // Having an adapter is not enough; without the real-alpha flag the colour stays as it is.
    EXPECT_EQ(gfx_ColorForAdapter(0x80123456, 0), 0x80123456u);
    a.flags = DISPADAPTER_REALALPHA;
    gfx_SetDisplayAdapter(&a);
    EXPECT_EQ(gfx_ColorForAdapter(0x80123456, 0), 0x7F123456u);
    EXPECT_EQ(gfx_ColorForAdapter(0x00123456, 0), 0xFF123456u);
}

TEST(DepthForColors, SmallestDepthThatHoldsTheColours)
{
    // A depth of d holds 2^d colours, so 128 needs 7 and 129 needs 8. Counts below 2, even
    // negative ones, still give 1, and all counts above 256 give 9.
    const std::pair<int32_t, int32_t> rows[] = {{-5, 1}, {0, 1}, {1, 1},  {2, 1},   {3, 2},   {4, 2},  {5, 3},
                                                {16, 4}, {17, 5}, {128, 7}, {129, 8}, {256, 8}, {257, 9}, {100000, 9}};
    for (auto [colors, depth] : rows)
        EXPECT_EQ(gfx_DepthForColors(colors), depth) << colors;
}

TEST(ClampPercentages, EachIntoZeroToHundred)
{
    int32_t a = -1, b = 0, c = 100, d = 101;
    // The four values are changed in place, each independently of the others.
    gfx_ClampPercentages(&a, &b, &c, &d);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 100);
    EXPECT_EQ(d, 100);
    a = 55, b = INT32_MIN, c = INT32_MAX, d = 1;
    gfx_ClampPercentages(&a, &b, &c, &d);
    EXPECT_EQ(a, 55);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 100);
    EXPECT_EQ(d, 1);
}

TEST(PixelPack, RowsOfAnyLengthEqualSinglePixels)
{
    std::mt19937 rng(11);
    // An odd length leaves a remainder for any packer that works on several pixels at once.
    std::vector<uint32_t> colors(37);
    for (uint32_t &c : colors)
        c = rng();
    for (int32_t f = 0; f <= PIXFMT_ABGR32; f++)
        for (uint32_t keep : {0u, 1u}) {
            int32_t bpp = gfx_PixelFormatBytes(f);
            // One spare byte at the end of each buffer stays 0xEE unless a write runs past the
            // last pixel, and the comparison includes it.
            std::vector<uint8_t> row(colors.size() * bpp + 1, 0xEE), one(colors.size() * bpp + 1, 0xEE);
            gfx_PackColorRow(colors.data(), row.data(), int32_t(colors.size()), f, keep);
            for (size_t i = 0; i < colors.size(); i++)
                gfx_StorePixel(one.data() + i * bpp, f, gfx_PackColor(colors[i], f, keep));
            EXPECT_EQ(row, one) << "format " << f << " keep " << keep;
        }
}
