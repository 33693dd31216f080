// Packing and unpacking against pixman, an independent implementation of the same layouts.
// pixman's formats are native words; on this host's byte order each is one of ours.
#include <gtest/gtest.h>
#include <pixman.h>

#include <vector>

#include "gfx/gfx.h"

namespace {

// One row ties a pixman code to the constant for the same bytes in memory; both tests walk the
// same rows, so a new format needs just a row here.
struct FormatPair {
    pixman_format_code_t pixman;
    int32_t ours;
    uint32_t hasAlpha;
    // A 5-bit channel keeps its top bits as 0xF8 and a 6-bit green as 0xFC, hence 0xF8FCF8. The
    // order stays red, green, blue even for BGR formats, because the mask is applied after
    // unpacking.
    uint32_t lowMask;  // the channel bits that survive a round trip, per 0xRRGGBB
};

std::vector<FormatPair> pairs()
{
    // A little-endian host stores the low byte of r8g8b8, which is blue, first, so that word
    // matches PIXFMT_BGR24 there and PIXFMT_RGB24 on a big-endian host.
    bool be = GFX_HOST_BIG_ENDIAN;
    return {
        {PIXMAN_r5g6b5, be ? PIXFMT_RGB16 : PIXFMT_RGB16_SWAP, 0, 0xF8FCF8},
        {PIXMAN_b5g6r5, be ? PIXFMT_BGR16 : PIXFMT_BGR16_SWAP, 0, 0xF8FCF8},
        {PIXMAN_x1r5g5b5, be ? PIXFMT_RGB15 : PIXFMT_RGB15_SWAP, 0, 0xF8F8F8},
        {PIXMAN_x1b5g5r5, be ? PIXFMT_BGR15 : PIXFMT_BGR15_SWAP, 0, 0xF8F8F8},
        {PIXMAN_r8g8b8, be ? PIXFMT_RGB24 : PIXFMT_BGR24, 0, 0xFFFFFF},
        {PIXMAN_b8g8r8, be ? PIXFMT_BGR24 : PIXFMT_RGB24, 0, 0xFFFFFF},
        {PIXMAN_a8r8g8b8, be ? PIXFMT_ARGB32 : PIXFMT_BGRA32, 1, 0xFFFFFF},
        {PIXMAN_a8b8g8r8, be ? PIXFMT_ABGR32 : PIXFMT_RGBA32, 1, 0xFFFFFF},
        {PIXMAN_b8g8r8a8, be ? PIXFMT_BGRA32 : PIXFMT_ARGB32, 1, 0xFFFFFF},
        {PIXMAN_r8g8b8a8, be ? PIXFMT_RGBA32 : PIXFMT_ABGR32, 1, 0xFFFFFF},
    };
}

constexpr int32_t kSize = 256;

// Every value of every channel, in varied combinations.
std::vector<uint32_t> ramp()
{
    // Alpha is x and red is y; x ^ y runs through all 256 greens within a row. Pixel (201, 77)
    // becomes 0xC94D84B0.
    std::vector<uint32_t> px(kSize * kSize);
    for (int32_t y = 0; y < kSize; y++)
        for (int32_t x = 0; x < kSize; x++)
            px[y * kSize + x] = uint32_t(x) << 24 | uint32_t(y) << 16 | uint32_t(x ^ y) << 8 | uint32_t((x + 3 * y) & 255);
    return px;
}

int32_t strideFor(int32_t bpp)
{
    // pixman needs row strides that are multiples of 4 bytes. At 256 pixels, 3 bytes each give
    // 768, which is already one.
    return (kSize * bpp + 3) & ~3;
}

}  // namespace

TEST(PixelPixman, PackingEqualsPixmanSrcConversion)
{
    std::vector<uint32_t> src = ramp();
    // pixman draws from the caller's memory without copying it, so src has to outlive s.
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, src.data(), kSize * 4);
    for (const FormatPair &p : pairs()) {
        SCOPED_TRACE(p.ours);
        int32_t bpp = gfx_PixelFormatBytes(p.ours);
        int32_t stride = strideFor(bpp);
        // Words rather than bytes, because pixman takes a uint32_t pointer and needs that
        // alignment.
        std::vector<uint32_t> theirs(size_t(stride) * kSize / 4);
        pixman_image_t *d = pixman_image_create_bits(p.pixman, kSize, kSize, theirs.data(), stride);
        // The SRC operator replaces the destination, so this is a pure format conversion with no
        // blending.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSize, kSize);
        pixman_image_unref(d);
        std::vector<uint8_t> ours(size_t(stride) * kSize);
        for (int32_t y = 0; y < kSize; y++)
            gfx_PackColorRow(src.data() + y * kSize, ours.data() + size_t(y) * stride, kSize, p.ours, p.hasAlpha);
        const uint8_t *t = reinterpret_cast<const uint8_t *>(theirs.data());
        // Mismatches are counted so that a broken format reports one failure instead of up to
        // 262144.
        int32_t bad = 0;
        for (int32_t y = 0; y < kSize; y++)
            for (int32_t i = 0; i < kSize * bpp; i++)
                bad += ours[size_t(y) * stride + i] != t[size_t(y) * stride + i];
        EXPECT_EQ(bad, 0);
        // Single pixels pack the same way.
        uint8_t one[4];
        // Just bpp bytes of one are compared, since narrower formats leave the rest unset.
        gfx_StorePixel(one, p.ours, gfx_PackColor(src[kSize * 77 + 201], p.ours, p.hasAlpha));
        EXPECT_EQ(memcmp(one, t + size_t(77) * stride + 201 * bpp, bpp), 0);
    }
    pixman_image_unref(s);
}

TEST(PixelPixman, UnpackingEqualsPixmanWithItsReplicatedLowBitsMasked)
{
    std::vector<uint32_t> src = ramp();
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, src.data(), kSize * 4);
    for (const FormatPair &p : pairs()) {
        SCOPED_TRACE(p.ours);
        int32_t bpp = gfx_PixelFormatBytes(p.ours);
        int32_t stride = strideFor(bpp);
        std::vector<uint32_t> packed(size_t(stride) * kSize / 4);
        pixman_image_t *d = pixman_image_create_bits(p.pixman, kSize, kSize, packed.data(), stride);
        // pixman does the packing here too, so an error in gfx_PackColorRow cannot hide one in
        // unpacking.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSize, kSize);
        std::vector<uint32_t> back(kSize * kSize);
        pixman_image_t *b = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, back.data(), kSize * 4);
        pixman_image_composite32(PIXMAN_OP_SRC, d, nullptr, b, 0, 0, 0, 0, 0, 0, kSize, kSize);
        pixman_image_unref(b);
        pixman_image_unref(d);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(packed.data());
        // pixman widens a 5-bit 0x1F to 0xFF where ours gives 0xF8. It also reports opaque alpha
        // for formats without any, and masking that away means ours must return alpha 0.
        uint32_t mask = p.lowMask | (p.hasAlpha ? 0xFF000000u : 0);
        int32_t bad = 0;
        for (int32_t y = 0; y < kSize; y++)
            for (int32_t x = 0; x < kSize; x++) {
                uint32_t v = gfx_LoadPixel(bytes + size_t(y) * stride + size_t(x) * bpp, p.ours);
                uint32_t ours = gfx_UnpackColor(v, p.ours, 1);
                bad += ours != (back[y * kSize + x] & mask);
            }
        EXPECT_EQ(bad, 0);
    }
    pixman_image_unref(s);
}
