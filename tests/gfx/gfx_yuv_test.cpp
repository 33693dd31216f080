// YUV 4:2:0 conversion: the integer matrix on the studio-range vectors and the colour bars, the
// chroma addressing of the same-size and the scaled conversion, and every destination format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

struct Frame {
    int32_t w, h;
    std::vector<uint8_t> y, u, v;
    const uint8_t *planes[3];
    int32_t strides[3];
    Frame(int32_t width, int32_t height) : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)),
                                           v(u.size())
    {
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = w;
        strides[1] = strides[2] = w / 2;
    }
    YuvJob job(void *dst, int32_t dw, int32_t dh, int32_t perRow, int32_t format) const
    {
        return YuvJob{planes, strides, static_cast<uint8_t *>(dst), w, h, dw, dh, perRow, format,
                      gfx_PixelFormatBytes(format)};
    }
};

}  // namespace

TEST(Yuv, MatrixVectorsAndColourBars)
{
    struct Case {
        uint32_t y, u, v, rgb;
    } cases[] = {
        {16, 128, 128, 0x000000}, {235, 128, 128, 0xFFFFFF}, {0, 128, 128, 0x000000}, {255, 128, 128, 0xFFFFFF},
        {81, 90, 240, 0xFE0000}, {41, 240, 110, 0x0000FF},
        // BT.601 100% colour bars (white, yellow, cyan, green, magenta, red, blue, black): the
        // rounded 8-bit triples land within one step of the pure colours
        {235, 128, 128, 0xFFFFFF}, {210, 16, 146, 0xFFFF00}, {170, 166, 16, 0x01FFFF}, {145, 54, 34, 0x00FF01},
        {106, 202, 222, 0xFF00FE}, {81, 90, 240, 0xFE0000}, {41, 240, 110, 0x0000FF}, {16, 128, 128, 0x000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gfx_YuvToColor(c.y, c.u, c.v), c.rgb) << c.y << " " << c.u << " " << c.v;
}

TEST(Yuv, SameSizeChromaAddressingAndAlphaZero)
{
    // 4 x 2: luma all 128, chroma column 0 neutral, column 1 blue-shifted; the destination row
    // is wider than the frame and its extra pixels stay as they were.
    Frame f(4, 2);
    std::fill(f.y.begin(), f.y.end(), 128);
    f.u = {128, 240};
    f.v = {128, 128};
    const uint32_t grey = gfx_YuvToColor(128, 128, 128), blue = gfx_YuvToColor(128, 240, 128);
    for (int32_t format : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        std::vector<uint32_t> dst(5 * 2, 0xEEEEEEEE);
        YuvJob job = f.job(dst.data(), 4, 2, 5, format);
        gfx_YuvToRgb(&job);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 5; x++) {
                const uint32_t want = x == 4 ? 0xEEEEEEEE : gfx_PackColor(x < 2 ? grey : blue, format, 0);
                EXPECT_EQ(dst[size_t(y) * 5 + x], want) << format << " at " << x << "," << y;
            }
    }
    // Only 4-byte destinations are written at the same size.
    std::vector<uint8_t> three(4 * 2 * 3, 0xEE);
    YuvJob job = f.job(three.data(), 4, 2, 4, PIXFMT_RGB24);
    gfx_YuvToRgb(&job);
    EXPECT_EQ(three, std::vector<uint8_t>(three.size(), 0xEE));
}

TEST(Yuv, ScaledReadsEveryOtherSampleIntoEveryFormat)
{
    // 4 x 4 to 2 x 2 reads luma (0,0), (2,0), (0,2), (2,2) and chroma (0,0), (1,0), (0,1), (1,1).
    Frame f(4, 4);
    for (int32_t i = 0; i < 16; i++)
        f.y[size_t(i)] = uint8_t(20 + 10 * i);
    f.u = {60, 100, 140, 180};
    f.v = {200, 160, 120, 80};
    const uint32_t want[4] = {gfx_YuvToColor(20, 60, 200), gfx_YuvToColor(40, 100, 160), gfx_YuvToColor(100, 140, 120),
                              gfx_YuvToColor(120, 180, 80)};
    for (int32_t format = 0; format <= PIXFMT_ABGR32; format++) {
        const int32_t bpp = gfx_PixelFormatBytes(format);
        std::vector<uint8_t> dst(size_t(3 * 2 * bpp), 0xEE);  // rows of 3 pixels
        YuvJob job = f.job(dst.data(), 2, 2, 3, format);
        gfx_YuvToRgbScaled(&job);
        for (int32_t k = 0; k < 2; k++) {
            for (int32_t i = 0; i < 2; i++)
                EXPECT_EQ(hex(Bytes(dst.begin() + (k * 3 + i) * bpp, dst.begin() + (k * 3 + i + 1) * bpp)),
                          hex(stored(format, gfx_PackColor(want[k * 2 + i], format, 0))))
                    << "format " << format << " pixel " << i << "," << k;
            EXPECT_EQ(hex(Bytes(dst.begin() + (k * 3 + 2) * bpp, dst.begin() + (k * 3 + 3) * bpp)),
                      hex(Bytes(size_t(bpp), 0xEE)));
        }
    }
    // Formats 14 and 15 are not written.
    std::vector<uint8_t> plane(4, 0xEE);
    for (int32_t format : {PIXFMT_PLANE8, PIXFMT_PLANE1}) {
        YuvJob job = f.job(plane.data(), 2, 2, 2, format);
        gfx_YuvToRgbScaled(&job);
        EXPECT_EQ(plane, std::vector<uint8_t>(4, 0xEE));
    }
}

TEST(Yuv, UpscaleRepeatsSamplesAndSameSizeScaledEqualsDirect)
{
    Frame f(6, 4);
    for (size_t i = 0; i < f.y.size(); i++)
        f.y[i] = uint8_t(i * 37 + 5);
    for (size_t i = 0; i < f.u.size(); i++)
        f.u[i] = uint8_t(i * 53 + 17), f.v[i] = uint8_t(i * 71 + 3);
    std::vector<uint32_t> direct(24), scaled(24);
    YuvJob a = f.job(direct.data(), 6, 4, 6, PIXFMT_NATIVE), b = f.job(scaled.data(), 6, 4, 6, PIXFMT_NATIVE);
    gfx_YuvToRgb(&a);
    gfx_YuvToRgbScaled(&b);
    EXPECT_EQ(direct, scaled);
    std::vector<uint32_t> up(12 * 8);
    YuvJob c = f.job(up.data(), 12, 8, 12, PIXFMT_NATIVE);
    gfx_YuvToRgbScaled(&c);
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 12; x++)
            EXPECT_EQ(up[size_t(y) * 12 + x], direct[size_t(y / 2) * 6 + x / 2]) << x << "," << y;
}

TEST(Yuv, EveryChromaPairAndRowTailsMatchTheMatrix)
{
    // 512 x 512: chroma column = U and chroma row = V, so every (U, V) pair occurs, with luma
    // covering 0..255 along the rows; and odd sizes whose rows end in a partial block.
    struct Size {
        int32_t w, h;
    } sizes[] = {{512, 512}, {37, 5}, {18, 3}};
    for (const Size &sz : sizes) {
        Frame f(sz.w, sz.h);
        f.u.resize(size_t((sz.w + 1) / 2) * ((sz.h + 1) / 2));
        f.v.resize(f.u.size());
        f.planes[1] = f.u.data();
        f.planes[2] = f.v.data();
        f.strides[1] = f.strides[2] = (sz.w + 1) / 2;
        for (int32_t y = 0; y < sz.h; y++)
            for (int32_t x = 0; x < sz.w; x++)
                f.y[size_t(y) * sz.w + x] = uint8_t(x * 7 + y * 13 + (x ^ y));
        for (size_t i = 0; i < f.u.size(); i++) {
            f.u[i] = uint8_t(sz.w == 512 ? i % 256 : i * 31 + 7);
            f.v[i] = uint8_t(sz.w == 512 ? i / 256 : i * 17 + 3);
        }
        for (int32_t format : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
            std::vector<uint32_t> dst(size_t(sz.w) * sz.h);
            YuvJob job = f.job(dst.data(), sz.w, sz.h, sz.w, format);
            gfx_YuvToRgb(&job);
            int32_t wrong = 0;
            for (int32_t y = 0; y < sz.h && wrong < 5; y++)
                for (int32_t x = 0; x < sz.w && wrong < 5; x++) {
                    const size_t c = size_t(y / 2) * f.strides[1] + x / 2;
                    const uint32_t want = gfx_PackColor(gfx_YuvToColor(f.y[size_t(y) * sz.w + x], f.u[c], f.v[c]), format, 0);
                    if (dst[size_t(y) * sz.w + x] != want) {
                        ADD_FAILURE() << sz.w << "x" << sz.h << " format " << format << " at " << x << "," << y;
                        wrong++;
                    }
                }
        }
    }
}

TEST(Yuv, ScaledRowsOfEveryFormatMatchTheSampleRule)
{
    // 64 x 48 to 45 x 70, 150 x 21 and 20 x 30: rows of whole groups of eight and a tail,
    // repeated rows, and a target narrow enough that its samples are gathered one by one rather
    // than taken from whole converted rows.
    Frame f(64, 48);
    for (size_t i = 0; i < f.y.size(); i++)
        f.y[i] = uint8_t(i * 29 + (i >> 6));
    for (size_t i = 0; i < f.u.size(); i++)
        f.u[i] = uint8_t(i * 53 + 17), f.v[i] = uint8_t(i * 71 + 3);
    for (auto [dw, dh] : {std::pair{45, 70}, std::pair{150, 21}, std::pair{20, 30}}) {
        const uint32_t step = uint32_t(64.0f / float(dw) * 65536.0f);
        const float ratio = 48.0f / float(dh);
        for (int32_t format = 0; format <= PIXFMT_ABGR32; format++) {
            const int32_t bpp = gfx_PixelFormatBytes(format);
            std::vector<uint8_t> dst(size_t(dw) * dh * bpp);
            YuvJob job = f.job(dst.data(), dw, dh, dw, format);
            gfx_YuvToRgbScaled(&job);
            float a = 0.0f;
            int32_t wrong = 0;
            for (int32_t k = 0; k < dh && wrong < 3; k++, a += ratio) {
                const int32_t y = int32_t(a);
                uint32_t p = 0;
                for (int32_t i = 0; i < dw && wrong < 3; i++, p += step) {
                    const size_t c = size_t(y >> 1) * 32 + (p >> 17);
                    const uint32_t rgb = gfx_YuvToColor(f.y[size_t(y) * 64 + (p >> 16)], f.u[c], f.v[c]);
                    const Bytes want = stored(format, gfx_PackColor(rgb, format, 0));
                    const Bytes got(dst.begin() + (size_t(k) * dw + i) * bpp, dst.begin() + (size_t(k) * dw + i + 1) * bpp);
                    if (got != want) {
                        ADD_FAILURE() << dw << "x" << dh << " format " << format << " at " << i << "," << k;
                        wrong++;
                    }
                }
            }
        }
    }
}
