// Masked and alpha brushes blitted at an offset into a background, beside ImageMagick's composite
// of the same pictures (the mask as an alpha of 0 or 255): equal for masks, within one step for
// alpha channels.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "blit_fixture.h"
#include "support/test_support.h"

using namespace gfxtest;

namespace {

// Only the exit status counts: the command's output goes to /dev/null, and anything but 0 makes
// the caller skip its test instead of failing on a machine without the tool.
bool haveConvert()
{
    int status = 0;
    mvtest::run("convert -version >/dev/null 2>&1", &status);
    return status == 0;
}

// A P7 picture with alpha from width x height RGB words and alpha bytes.
std::string pam(const std::vector<uint32_t> &rgb, const std::vector<uint8_t> &alpha, int32_t w, int32_t h)
{
    // The header promises four samples per pixel with a top value of 255, so the loop below must
    // append exactly four bytes per pixel, red first and alpha last.
    std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (size_t i = 0; i < rgb.size(); i++) {
        // The cast keeps the low eight bits, so the shifts need no mask: 0x123456 gives 0x12, 0x34
        // and 0x56.
        s += char(rgb[i] >> 16);
        s += char(rgb[i] >> 8);
        s += char(rgb[i]);
        s += char(alpha[i]);
    }
    return s;
}

}  // namespace

TEST(BlitBesideImageMagick, MaskedAndAlphaBrushesAtAnOffset)
{
    if (!haveConvert())
        GTEST_SKIP() << "ImageMagick is not installed";
    // The brush spans columns 7 to 19 of 23 and rows 5 to 13 of 17. It lies wholly inside, so
    // clipping plays no part, and a border is left on all four sides where the background must
    // survive.
    const int32_t bw = 23, bh = 17, sw = 13, sh = 9, ox = 7, oy = 5;
    // A fixed seed makes the pictures the same on each run. The mask round and the alpha round
    // draw from this one generator in turn, so an extra draw changes all that follows.
    std::mt19937 rng(3803);
    std::vector<uint32_t> bg(size_t(bw * bh)), src(size_t(sw * sh));
    for (uint32_t &c : bg)
        c = rng() & 0xFFFFFF;
    for (uint32_t &c : src)
        c = rng() & 0xFFFFFF;
    for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "alpha" : "mask");
        std::vector<uint8_t> a(src.size());
        for (uint8_t &v : a) {
            const uint32_t r = rng();
            // In the alpha round the remainder by 4 forces a share of fully opaque and fully clear
            // pixels, and the rest take the second byte: r = 0x1236 leaves 2 and gives 0x12. The
            // mask round uses 0 and 255 alone.
            v = withAlpha ? uint8_t(r % 4 == 0 ? 255 : r % 4 == 1 ? 0 : r >> 8) : uint8_t(r & 1 ? 255 : 0);
        }
        EngineBitmap *dest = gfx_AllocPixelBitmap(bw, bh, 0, nullptr);
        EngineBitmap *pixels = gfx_AllocPixelBitmap(sw, sh, 0, nullptr);
        EngineBitmap *mask = withAlpha ? nullptr : gfx_AllocMask(pixels, sw, sh, 1, nullptr, 0);
        EngineBitmap *alpha = withAlpha ? gfx_AllocAlpha(sw, sh, 1, nullptr, 0) : nullptr;
        for (int32_t y = 0; y < bh; y++)
            for (int32_t x = 0; x < bw; x++)
                gfx_WritePixel(dest, x, y, bg[size_t(y * bw + x)], 0);
        for (int32_t y = 0; y < sh; y++)
            for (int32_t x = 0; x < sw; x++) {
                gfx_WritePixel(pixels, x, y, src[size_t(y * sw + x)], 0);
                // Bits for zero bytes are not written, so the test counts on the new mask starting
                // clear.
                if (mask && a[size_t(y * sw + x)])
                    gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
            }
        if (alpha)
            setPlaneBytes(alpha, Bytes(a.begin(), a.end()), sw, sh);
        gfx_Blit(nullptr, pixels, 0, 0, dest, nullptr, nullptr, 0, ox, oy, sw, sh, sw, sh, bw, bh, BLIT_EXPLICIT, mask,
                 alpha, nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr);

        mvtest::TempDir dir;
        // The background gets alpha 255 throughout, so the composite stays opaque and its colours
        // can be compared directly with the blitted pixels.
        mvtest::writeFile(dir / "bg.pam", pam(bg, std::vector<uint8_t>(bg.size(), 255), bw, bh));
        mvtest::writeFile(dir / "src.pam", pam(src, a, sw, sh));
        int status = 0;
        mvtest::run("convert " + (dir / "bg.pam") + " " + (dir / "src.pam") + " -geometry +" + std::to_string(ox) +
                        "+" + std::to_string(oy) + " -composite -depth 8 rgb:" + (dir / "out.rgb"),
                    &status);
        ASSERT_EQ(status, 0);
        const std::string out = mvtest::readFile(dir / "out.rgb");
        // The raw output has no header, just three bytes a pixel: 23 * 17 * 3 = 1173. The size is
        // checked before the loop indexes into the string.
        ASSERT_EQ(out.size(), size_t(bw * bh * 3));
        int32_t worst = 0;
        for (int32_t y = 0; y < bh; y++)
            for (int32_t x = 0; x < bw; x++) {
                const uint32_t got = at(dest, x, y);
                for (int32_t c = 0; c < 3; c++) {
                    // Going through uint8_t keeps bytes above 127 from turning negative where char
                    // is signed.
                    const int32_t want = uint8_t(out[size_t((y * bw + x) * 3 + c)]);
                    // c = 0, 1, 2 shifts by 16, 8 and 0, which matches the red, green, blue order
                    // of the file.
                    const int32_t have = int32_t(got >> (16 - 8 * c) & 0xFF);
                    worst = std::max(worst, std::abs(want - have));
                }
            }
        EXPECT_LE(worst, withAlpha ? 1 : 0);
        gfx_FreePixelBitmap(dest);
        gfx_FreePixelBitmap(pixels);
        if (mask)
            gfx_FreeMask(mask);
        if (alpha)
            gfx_FreeAlpha(alpha);
    }
}
