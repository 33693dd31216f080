// Converting copies beside pixman's SRC between the four 32-bit layouts: the same colour bytes.
// pixman names formats by their native word, so on this little-endian host a8r8g8b8, b8g8r8a8,
// a8b8g8r8 and r8g8b8a8 are formats 11, 10, 12 and 13.
#include <gtest/gtest.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convert.h"

TEST(CopyPixels32Pixman, ConvertingCopiesGiveSrcColourBytes)
{
    if (GFX_HOST_BIG_ENDIAN)
        GTEST_SKIP() << "the format correspondence is that of a little-endian host";
    struct Pair {
        pixman_format_code_t pixman;
        int32_t ours;
    } formats[] = {{PIXMAN_a8r8g8b8, PIXFMT_BGRA32},
                   {PIXMAN_b8g8r8a8, PIXFMT_ARGB32},
                   {PIXMAN_a8b8g8r8, PIXFMT_RGBA32},
                   {PIXMAN_r8g8b8a8, PIXFMT_ABGR32}};
    constexpr int32_t w = 37, h = 11;
    std::mt19937 rng(30);
    std::vector<uint32_t> src(w * h);
    for (uint32_t &p : src)
        p = rng();
    for (const Pair &s : formats) {
        for (const Pair &t : formats) {
            SCOPED_TRACE(testing::Message() << s.ours << " -> " << t.ours);
            std::vector<uint32_t> theirs(w * h, 0), ours(w * h, 0);
            pixman_image_t *si = pixman_image_create_bits(s.pixman, w, h, src.data(), w * 4);
            pixman_image_t *ti = pixman_image_create_bits(t.pixman, w, h, theirs.data(), w * 4);
            pixman_image_composite32(PIXMAN_OP_SRC, si, nullptr, ti, 0, 0, 0, 0, 0, 0, w, h);
            pixman_image_unref(ti);
            pixman_image_unref(si);
            gfx_CopyPixels32(src.data(), ours.data(), 0, 0, 0, 0, w, h, w, w, 1, s.ours, t.ours);
            const uint32_t colour = gfx_ColorCompareMask(t.ours);
            for (int32_t i = 0; i < w * h; i++)
                ASSERT_EQ(ours[i], theirs[i] & colour) << i;
        }
    }
}
