// Affine transforms of image sets: exact turns against Python PIL's transpose, the span
// rasteriser against the mirror case worked by hand and against OpenCV's warpAffine, the planes,
// masks and fills of the result, the adapter's video path and every failure.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/gfx_fixture.h"
#include "gfx/transform/gfx_transform_simd.h"
#include "gfx/test_adapter.h"
#include "image/img.h"
#include "plugins/plug_api.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using gfxtest::AdapterTest;
using gfxtest::Bytes;

namespace {

constexpr const char *kPython = "/usr/bin/python3";

std::vector<double> made(double angle, double scale = 1.0)
{
    // The angle is in degrees and positive angles turn counterclockwise, which is what the
    // comparison of 90 with PIL's ROTATE_90 relies on. The vector owns the four numbers, so
    // callers keep it alive while they pass m.data().
    std::vector<double> m(4);
    gfx_MakeTransformMatrix(m.data(), 0, 0, 1, 1, scale, scale, angle);
    return m;
}

// Owns the bitmaps a transform returns and frees them at the end of the scope. Do not copy an Out:
// both copies would free the same bitmaps. The sizes start at -1, a value no result has, so a test
// can tell that a failing call left them unwritten.
struct Out {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    int32_t w = -1, h = -1;
    ~Out() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr); }
    bool empty() const { return !pixels && !mask && !alpha && !pens; }
};

int32_t transform(EngineBitmap *p, EngineBitmap *m, EngineBitmap *a, EngineBitmap *n, int32_t sx, int32_t sy,
                  int32_t w, int32_t h, const double *matrix, uint32_t smooth, int32_t fill, Out *o)
{
    // Returns the error code untouched and leaves the checks to the caller, because the failure
    // tests need the code as well as the state of the outputs.
    return gfx_TransformBitmapSet(p, m, a, n, sx, sy, w, h, matrix, smooth, fill, nullptr, &o->pixels, &o->mask,
                                  &o->alpha, &o->pens, &o->w, &o->h);
}

// The w x h pixels of a bitmap as the bytes of its rows.
Bytes pixelBytes(EngineBitmap *bm, int32_t w, int32_t h)
{
    // pixelsPerRow counts pixels, hence the factor 4 for bytes. Rows are copied one at a time
    // because a bitmap row may be longer than w, while the result is packed and can be compared
    // with a file or another bitmap directly. The access has to be ended again, or the bitmap
    // stays locked.
    PixelAccess a{};
    EXPECT_NE(gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a), 0u);
    Bytes v;
    for (int32_t y = 0; y < h; y++)
        v.insert(v.end(), a.pixels + size_t(y) * a.pixelsPerRow * 4, a.pixels + size_t(y) * a.pixelsPerRow * 4 + w * 4);
    gfx_EndPixelAccess(&a);
    return v;
}

void setPixelBytes(EngineBitmap *bm, const Bytes &v, int32_t w, int32_t h)
{
    // The inverse of pixelBytes: v holds w x h x 4 packed bytes. The access is opened without the
    // read-only flag because the rows are written. ASSERT can be used here only because the
    // function returns void.
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
    for (int32_t y = 0; y < h; y++)
        memcpy(a.pixels + size_t(y) * a.pixelsPerRow * 4, v.data() + size_t(y) * w * 4, size_t(w) * 4);
    gfx_EndPixelAccess(&a);
}

uint32_t pixelAt(EngineBitmap *bm, int32_t x, int32_t y)
{
    // The whole word is returned, top byte included, so comparisons made through this helper cover
    // alpha too. The memcpy reads it without asking for an aligned uint32_t pointer.
    PixelAccess a{};
    EXPECT_NE(gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a), 0u);
    uint32_t v;
    memcpy(&v, a.pixels + (size_t(y) * a.pixelsPerRow + x) * 4, 4);
    gfx_EndPixelAccess(&a);
    return v;
}

// A mask as packed rows of (w + 7) / 8 bytes, most significant bit first, as PIL's mode "1".
Bytes maskBits(EngineBitmap *m, int32_t w, int32_t h)
{
    // Bits past the width stay 0 in the last byte of a row, so masks compare equal whatever their
    // padding holds. A width of 133 takes 17 bytes with 3 spare bits; x = 10 is bit 0x20 of byte
    // 1.
    const int32_t row = (w + 7) / 8;
    Bytes v(size_t(row) * h, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (gfx_ReadPixel(m, x, y, 1))
                v[size_t(y) * row + x / 8] |= uint8_t(0x80 >> (x & 7));
    return v;
}

EngineBitmap *maskFromBits(const Bytes &bits, int32_t w, int32_t h)
{
    // The inverse of maskBits. Only set bits are written, so the mask has to come out of the
    // allocation clear. The caller frees it.
    EngineBitmap *m = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
    const int32_t row = (w + 7) / 8;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (bits[size_t(y) * row + x / 8] & (0x80 >> (x & 7)))
                gfx_WritePixel(m, x, y, MASKVISIBLE, 1);
    return m;
}

Bytes pattern(size_t n, uint32_t seed)
{
    // A linear congruential generator: the same seed gives the same bytes on each run, so a
    // failure can be repeated. Bits 16 to 23 are taken because the low bits of such a generator
    // repeat after short periods.
    Bytes v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

bool havePil()
{
    // Asks the interpreter itself to import the module and goes by the exit status, so a missing
    // interpreter and a missing module both count as no PIL.
    int status = 0;
    mvtest::run(std::string(kPython) + " -c 'import PIL' 2>/dev/null", &status);
    return status == 0;
}

// PIL crops the rectangle and transposes it; every result is written beside its source.
const char *kPilScript = R"PY(
import sys
from PIL import Image
d, W, H, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:8])
ops = {"rot90": Image.Transpose.ROTATE_90, "rot270": Image.Transpose.ROTATE_270,
       "rot180": Image.Transpose.ROTATE_180}
for mode, name in (("RGBA", "pixels"), ("1", "mask"), ("L", "plane")):
    im = Image.frombytes(mode, (W, H), open(d + "/" + name, "rb").read()).crop((x, y, x + w, y + h))
    for op, t in ops.items():
        open(d + "/" + name + "." + op, "wb").write(im.transpose(t).tobytes())
)PY";

}  // namespace

namespace {
// Declared ahead so that the test can stand before the long body. The unnamed namespace opened
// again further down is the same one within this translation unit, so both name one function.
void turnsAgainstPil(int32_t W, int32_t H, int32_t X, int32_t Y, int32_t w, int32_t h);
}  // namespace

TEST(TransformTurns, QuarterAndHalfTurnsEqualPilTranspose)
{
    gfx_SetDisplayAdapter(nullptr);
    if (!havePil())
        GTEST_SKIP() << "python3-pil is not installed for " << kPython;
    // A rectangle whose left edge is not on a mask byte, small and across several tiles.
    struct Geometry {
        int32_t W, H, X, Y, w, h;
    };
    // Both rectangles lie inside their bitmap and are not square, so swapped sides would show.
    // Widths of 7 and 133 also leave a partly used last mask byte.
    for (const Geometry &g : {Geometry{11, 8, 3, 1, 7, 5}, Geometry{150, 90, 5, 3, 133, 70}})
        turnsAgainstPil(g.W, g.H, g.X, g.Y, g.w, g.h);
}

namespace {

// Writes random source planes to a directory, lets PIL crop and turn them there, then makes the
// same turns with gfx and compares byte for byte. A failed ASSERT leaves this helper only, so the
// caller goes on with the next geometry.
void turnsAgainstPil(int32_t W, int32_t H, int32_t X, int32_t Y, int32_t w, int32_t h)
{
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // Each source has its own seed, so a plane taken for another would not match. Pens and alpha
    // share one plane, which lets one expected file serve both.
    const Bytes px = pattern(size_t(W) * H * 4, 1), plane = pattern(size_t(W) * H, 2);
    Bytes bits = pattern(size_t((W + 7) / 8) * H, 3);
    const int32_t maskRow = (W + 7) / 8;
    // Example: W = 11 takes 2 bytes a row and uses 3 bits of the second; 0xFF00 >> 3 cut to a byte
    // is 0xE0, which keeps just those three. A width that is a multiple of 8 has no spare bits and
    // is left alone.
    for (int32_t y = 0; y < H; y++)
        if (W % 8)
            bits[size_t(y) * maskRow + maskRow - 1] &= uint8_t(0xFF00 >> (W % 8));  // PIL keeps the bits past the width clear
    // The directory has to live until the end of the function, because the results are read from
    // it again for each comparison.
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "pixels", std::string(px.begin(), px.end()));
    mvtest::writeFile(dir / "mask", std::string(bits.begin(), bits.end()));
    mvtest::writeFile(dir / "plane", std::string(plane.begin(), plane.end()));
    mvtest::writeFile(dir / "t.py", kPilScript);
    int status = 0;
    // The arguments after the directory follow the order in which the script unpacks them: bitmap
    // size, corner, rectangle size.
    mvtest::run(std::string(kPython) + " " + (dir / "t.py") + " " + dir.path + " " + std::to_string(W) + " " +
                    std::to_string(H) + " " + std::to_string(X) + " " + std::to_string(Y) + " " + std::to_string(w) +
                    " " + std::to_string(h),
                &status);
    ASSERT_EQ(status, 0);
    auto expected = [&](const std::string &name, const char *op) {
        const std::string s = mvtest::readFile(dir / (name + "." + op));
        return Bytes(s.begin(), s.end());
    };

    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    setPixelBytes(pixels, px, W, H);
    EngineBitmap *mask = maskFromBits(bits, W, H);
    EngineBitmap *pens = gfxtest::planeWith(BITMAP_PENS, W, H, plane);
    EngineBitmap *alpha = gfxtest::planeWith(BITMAP_ALPHA, W, H, plane);
    // Each turn is asked for by two angles that mean the same, such as 90 and -270, so the exact
    // copy must be chosen for either sign.
    struct Row {
        double angle;
        const char *op;
    } rows[] = {{90, "rot90"}, {-270, "rot90"}, {270, "rot270"}, {-90, "rot270"}, {180, "rot180"}, {-180, "rot180"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.angle);
        const std::vector<double> m = made(r.angle);
        // A half turn keeps the size, a quarter turn swaps the sides: 7 x 5 comes out as 5 x 7.
        const bool half = std::fabs(r.angle) == 180;
        const int32_t ow = half ? w : h, oh = half ? h : w;
        {
            Out o;  // pixels and mask
            // Smoothing is on, and still the bytes must equal PIL's: an exact turn moves pixels
            // and does not blend them.
            ASSERT_EQ(transform(pixels, mask, nullptr, nullptr, X, Y, w, h, m.data(), 1, 0, &o), 0);
            EXPECT_EQ(o.w, ow);
            EXPECT_EQ(o.h, oh);
            EXPECT_EQ(pixelBytes(o.pixels, ow, oh), expected("pixels", r.op));
            EXPECT_EQ(maskBits(o.mask, ow, oh), expected("mask", r.op));
            EXPECT_EQ(o.alpha, nullptr);
        }
        {
            Out o;  // a pen plane alone
            // The turned picture fills the output completely, so the fill value 7 must not add or
            // change a byte.
            ASSERT_EQ(transform(nullptr, nullptr, nullptr, pens, X, Y, w, h, m.data(), 1, 7, &o), 0);
            EXPECT_EQ(gfxtest::planeBytes(o.pens, ow, oh), expected("plane", r.op));
            EXPECT_EQ(o.mask, nullptr);
        }
        {
            Out o;  // pixels with an alpha channel and pens: both planes turn with the picture
            ASSERT_EQ(transform(pixels, nullptr, alpha, pens, X, Y, w, h, m.data(), 0, 0, &o), 0);
            EXPECT_EQ(pixelBytes(o.pixels, ow, oh), expected("pixels", r.op));
            EXPECT_EQ(gfxtest::planeBytes(o.alpha, ow, oh), expected("plane", r.op));
            EXPECT_EQ(gfxtest::planeBytes(o.pens, ow, oh), expected("plane", r.op));
        }
        if (!half) {
            Out o;  // a quarter turn of pixels without a mask makes none
            ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, X, Y, w, h, m.data(), 0, 0, &o), 0);
            EXPECT_EQ(o.mask, nullptr);
        }
    }
    // The full turn is a copy.
    Out o;
    const std::vector<double> full = made(360);
    ASSERT_EQ(transform(pixels, mask, nullptr, nullptr, X, Y, w, h, full.data(), 1, 0, &o), 0);
    EXPECT_EQ(o.w, w);
    EXPECT_EQ(o.h, h);
    Bytes crop;
    // The expected copy is cut out of the packed source: a row starts at byte (y x W + X) x 4 and
    // runs for w pixels.
    for (int32_t y = Y; y < Y + h; y++)
        crop.insert(crop.end(), px.begin() + (y * W + X) * 4, px.begin() + (y * W + X + w) * 4);
    EXPECT_EQ(pixelBytes(o.pixels, w, h), crop);
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
}

}  // namespace


TEST(TransformTurns, ScaleTwoAtNinetyDegreesGoesThroughTheRasteriser)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(3, 2, 0, nullptr);
    setPixelBytes(pixels, pattern(24, 9), 3, 2);
    const std::vector<double> m1 = made(90), m2 = made(90, 2);
    // The angle is the same for both results and only the scale differs. The mask tells the paths
    // apart: the exact copy of a set without a mask makes none, the rasteriser does.
    Out copy, raster;
    ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, 3, 2, m1.data(), 0, 0, &copy), 0);
    EXPECT_EQ(copy.w, 2);
    EXPECT_EQ(copy.h, 3);
    EXPECT_EQ(copy.mask, nullptr);  // copied: no mask needed
    ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, 3, 2, m2.data(), 0, 0, &raster), 0);
    int32_t w, h;
    // The expected size is taken from the library's own size function, so this checks that the two
    // agree rather than a figure worked out here.
    gfx_TransformedSize(m2.data(), 3, 2, &w, &h, nullptr, nullptr, nullptr);
    EXPECT_EQ(raster.w, w);
    EXPECT_EQ(raster.h, h);
    EXPECT_NE(raster.mask, nullptr);  // the rasteriser shows where the image lies
    gfx_FreePixelBitmap(pixels);
}

TEST(TransformSpans, MirrorOfTenByTenWorkedByHand)
{
    gfx_SetDisplayAdapter(nullptr);
    // Every source pixel names its column and row.
    EngineBitmap *pixels = gfx_AllocPixelBitmap(10, 10, 0, nullptr);
    Bytes px(400);
    for (int32_t y = 0; y < 10; y++)
        for (int32_t x = 0; x < 10; x++) {
            // The column sits in the second byte and the row in the lowest, so a wrong pixel shows
            // where it came from: column 9, row 3 is 0xFF000903.
            const uint32_t v = 0xFF000000u | uint32_t(x << 8) | uint32_t(y);
            memcpy(&px[size_t(y * 10 + x) * 4], &v, 4);
        }
    setPixelBytes(pixels, px, 10, 10);
    const double mirror[4] = {-1, 0, 0, 1};
    // Both modes share one expectation. The sample points of a mirror fall on whole pixels, so the
    // bilinear weights have nothing to blend.
    for (uint32_t smooth : {0u, 1u}) {
        SCOPED_TRACE(smooth);
        Out o;
        ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, 10, 10, mirror, smooth, 0, &o), 0);
        ASSERT_EQ(o.w, 11);
        ASSERT_EQ(o.h, 11);
        // The output is one larger than the source on each axis. Its last row, 10, lies past the
        // source and stays clear in the mask, while all eleven columns are set.
        for (int32_t y = 0; y < 11; y++)
            for (int32_t X = 0; X < 11; X++) {
                EXPECT_EQ(gfx_ReadPixel(o.mask, X, y, 1), y < 10 ? 1u : 0u) << X << "," << y;
                if (y < 10) {
                    // The source column is 10 - X. X = 0 would give 10, one past the last column,
                    // and is held at 9; X = 1 gives 9 as well, so that column appears twice, and X
                    // = 10 gives 0.
                    const uint32_t col = uint32_t(X == 0 ? 9 : 10 - X);
                    EXPECT_EQ(pixelAt(o.pixels, X, y), 0xFF000000u | (col << 8) | uint32_t(y)) << X << "," << y;
                }
            }
    }
    gfx_FreePixelBitmap(pixels);
}

namespace {

// The source point of an output pixel under the inverse of the forward transform, as the Part
// defines it, and the matrix OpenCV's inverse-mapped warp takes.
struct InverseMap {
    // An output point (X, Y) comes from source point (a X + b Y + ex, c X + d Y + ey). tx and ty
    // are the shift that was added after the forward matrix, and ex and ey take it off again
    // before the inverse applies.
    double a, b, c, d, ex, ey;
    InverseMap(const double *m, double tx, double ty)
    {
        // The forward matrix is read as x' = m0 x + m2 y and y' = m1 x + m3 y, so m1 and m2 change
        // places compared with a matrix stored by rows. The determinant must not be zero. For a
        // plain doubling it is 4, inv is 0.25 and a and d are 0.5.
        const double inv = 1.0 / (m[3] * m[0] - m[2] * m[1]);
        a = inv * m[3];
        b = -inv * m[2];
        c = -inv * m[1];
        d = inv * m[0];
        ex = -(a * tx + b * ty);
        ey = -(c * tx + d * ty);
    }
};

}  // namespace

TEST(TransformSpans, RotationsAgreeWithOpenCvWarpAffine)
{
    gfx_SetDisplayAdapter(nullptr);
    cv::setNumThreads(1);
    constexpr int32_t W = 64, H = 48;
    // A smooth picture, so that bilinear sampling differs from OpenCV's 1/32 steps by little.
    Bytes px(size_t(W) * H * 4);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            uint8_t *p = &px[size_t(y * W + x) * 4];
            // The factors keep each channel from wrapping: 63 x 4 = 252, 47 x 5 = 235, the sine
            // stays between 28 and 228, and alpha goes down to 145. A wrap from 255 to 0 would be
            // a sharp edge where small differences in position turn into large ones in colour.
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t(128 + 100 * std::sin(x * 0.2 + y * 0.1));
            p[3] = uint8_t(255 - x - y);
        }
    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    setPixelBytes(pixels, px, W, H);
    // The matrix header only refers to px and does not copy it, so px has to outlive src.
    const cv::Mat src(H, W, CV_8UC4, px.data());
    for (double angle : {30.0, 45.0, 100.0})
        for (uint32_t smooth : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(angle) + (smooth ? " bilinear" : " nearest"));
            const std::vector<double> m = made(angle);
            Out o;
            ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, W, H, m.data(), smooth, 0, &o), 0);
            double minX, minY;
            int32_t ow, oh;
            gfx_TransformedSize(m.data(), W, H, &ow, &oh, &minX, &minY, nullptr);
            ASSERT_EQ(o.w, ow);
            // The transform moves its box so that the smallest corner lands at 0,0. The inverse
            // needs that same shift, which is minus the minimum.
            const InverseMap inv(m.data(), -minX, -minY);
            // OpenCV's nearest neighbour rounds the source point where ours truncates it: half a
            // pixel less makes its rounding our truncation (inside the source, where both are
            // positive).
            const double shift = smooth ? 0.0 : 0.5;
            // WARP_INVERSE_MAP makes OpenCV read this as output to source, so the inverse goes in
            // as it is. In nearest mode a source x of 10.7 becomes 10.2 and rounds to 10, and 10.3
            // becomes 9.8 and also rounds to 10, as truncation gives.
            const cv::Mat M =
                (cv::Mat_<double>(2, 3) << inv.a, inv.b, inv.ex - shift, inv.c, inv.d, inv.ey - shift);
            cv::Mat ref;
            cv::warpAffine(src, ref, M, cv::Size(ow, oh), (smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST) |
                                                              cv::WARP_INVERSE_MAP);
            const Bytes ours = pixelBytes(o.pixels, ow, oh);
            int64_t interior = 0, equal = 0, worst = 0;
            for (int32_t y = 0; y < oh; y++)
                for (int32_t X = 0; X < ow; X++) {
                    const double sx = inv.a * X + inv.b * y + inv.ex, sy = inv.c * X + inv.d * y + inv.ey;
                    // The outermost source pixels are left out, because a bilinear sample there
                    // may reach past the source and the two rasterisers need not treat that edge
                    // alike. At most x = 62 remains, whose right neighbour is 63, the last column.
                    if (sx < 1 || sy < 1 || sx > W - 2 || sy > H - 2)
                        continue;
                    interior++;
                    // A point this far inside the source has to be marked as covered, whatever its
                    // colour.
                    ASSERT_EQ(gfx_ReadPixel(o.mask, X, y, 1), 1u) << X << "," << y;
                    const uint8_t *a = &ours[size_t(y * ow + X) * 4], *b = ref.ptr<uint8_t>(y) + X * 4;
                    equal += memcmp(a, b, 4) == 0;
                    for (int32_t c = 0; c < 4; c++)
                        worst = std::max<int64_t>(worst, std::abs(int32_t(a[c]) - int32_t(b[c])));
                }
            // Without a lower bound a wrong size or shift could skip all the pixels and the
            // comparison would pass on nothing.
            ASSERT_GT(interior, W * H / 2);
            // Bilinear results may differ by 3 levels, since OpenCV rounds the position to 1/32
            // pixel. Nearest has no small errors: a point close to a pixel border lands on one
            // side or the other, so a share of equal pixels is asked for instead.
            if (smooth)
                EXPECT_LE(worst, 3);
            else
                EXPECT_GE(double(equal) / double(interior), 0.99);
        }
    gfx_FreePixelBitmap(pixels);
}

TEST(TransformSpans, BilinearNeighboursBehindTheMask)
{
    gfx_SetDisplayAdapter(nullptr);
    // 2 x 2 source at twice the size: output (1, 0) samples halfway between (0, 0) and (1, 0),
    // output (1, 1) the middle of all four.
    const uint32_t c00 = 0xFF0000C8, c10 = 0xFF006400, c01 = 0xFF320000, c11 = 0xFF0A0A0A;
    Bytes px(16);
    memcpy(&px[0], &c00, 4);
    memcpy(&px[4], &c10, 4);
    memcpy(&px[8], &c01, 4);
    memcpy(&px[12], &c11, 4);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    setPixelBytes(pixels, px, 2, 2);
    const double twice[4] = {2, 0, 0, 2};
    auto channel = [](uint32_t v, int32_t shift) { return double((v >> shift) & 0xFF); };
    // Blends the upper pair, the lower pair and then both halves, for each byte, with 0.5 added
    // before the cut to round. Halves are exact in a double, so equality can be tested. For the
    // lowest byte of all four source colours: (200 + 0 + 0 + 10) / 4 = 52.5, which becomes 53.
    auto mid = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        uint32_t r = 0;
        for (int32_t s = 0; s < 32; s += 8)
            r |= uint32_t(int32_t(0.5 * (0.5 * channel(a, s) + 0.5 * channel(b, s)) +
                                  0.5 * (0.5 * channel(c, s) + 0.5 * channel(d, s)) + 0.5))
                 << s;
        return r;
    };
    {
        // (1, 0) is hidden: it takes the colour of (0, 0), the first visible neighbour.
        EngineBitmap *mask = gfxtest::maskOf({"1.", "11"});
        Out o;
        ASSERT_EQ(transform(pixels, mask, nullptr, nullptr, 0, 0, 2, 2, twice, 1, 0, &o), 0);
        // With the lent colour both neighbours are the same, so the blend returns it unchanged.
        EXPECT_EQ(pixelAt(o.pixels, 1, 0), c00);
        EXPECT_EQ(pixelAt(o.pixels, 1, 1), mid(c00, c00, c01, c11));
        // Output (1, 1) samples (0.5, 0.5), which truncates to the visible source pixel (0, 0), so
        // the bit is set although one of the four neighbours is hidden.
        EXPECT_EQ(gfx_ReadPixel(o.mask, 1, 1, 1), 1u);
        // The bit follows the nearest source bit: (2, 0) samples the hidden (1, 0).
        EXPECT_EQ(gfx_ReadPixel(o.mask, 2, 0, 1), 0u);
        gfx_FreeMask(mask);
    }
    {
        // (0, 0) and (1, 0) hidden: (0, 1) lends its colour to both.
        EngineBitmap *mask = gfxtest::maskOf({"..", "11"});
        Out o;
        ASSERT_EQ(transform(pixels, mask, nullptr, nullptr, 0, 0, 2, 2, twice, 1, 0, &o), 0);
        // The third byte shows the lending: three times 50 and once 10 make 160 / 4 = 40.
        EXPECT_EQ(pixelAt(o.pixels, 1, 1), mid(c01, c01, c01, c11));
        gfx_FreeMask(mask);
    }
    {
        // All four hidden: the bit is cleared and the pixel not written.
        EngineBitmap *mask = gfxtest::maskOf({"..", ".."});
        Out o;
        ASSERT_EQ(transform(pixels, mask, nullptr, nullptr, 0, 0, 2, 2, twice, 1, 0, &o), 0);
        // Five bytes are five rows of one byte each: the doubled image is 5 high, one more than 2
        // x 2.
        EXPECT_EQ(gfxtest::hex(maskBits(o.mask, o.w, o.h)), "00 00 00 00 00");
        gfx_FreeMask(mask);
    }
    {
        // Without a mask every neighbour counts; the alpha byte is interpolated too.
        Out o;
        ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, 2, 2, twice, 1, 0, &o), 0);
        // Now the hidden-pixel rule is out of play and (1, 0) counts with its own colour: the
        // expected word is 0xFF0F1C35.
        EXPECT_EQ(pixelAt(o.pixels, 1, 1), mid(c00, c10, c01, c11));
    }
    gfx_FreePixelBitmap(pixels);
}

TEST(TransformSpans, PlanesFillsAndMasksOfTheResult)
{
    gfx_SetDisplayAdapter(nullptr);
    constexpr int32_t W = 6, H = 4;
    // No pen is 0, so a centre that was only cleared would not be found among the source's pens
    // below.
    const Bytes pensBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    EngineBitmap *pens = gfxtest::planeWith(BITMAP_PENS, W, H, pensBytes);
    // A constant plane gives 200 inside the image whether it is sampled nearest or blended, so the
    // centre can be checked without working out weights.
    EngineBitmap *alpha = gfxtest::planeWith(BITMAP_ALPHA, W, H, Bytes(W * H, 200));
    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    setPixelBytes(pixels, pattern(W * H * 4, 5), W, H);
    const std::vector<double> turn = made(45);
    const double twice[4] = {2, 0, 0, 2};

    // Pens are sampled nearest even when smoothing is asked for.
    {
        Out o;
        ASSERT_EQ(transform(nullptr, nullptr, nullptr, pens, 0, 0, W, H, twice, 1, 0, &o), 0);
        // Output (5, 3) comes from source (2, 1), which is pen 9. The loops cover twice the source
        // size, but the index steps by o.w because the result may be wider than that.
        const Bytes got = gfxtest::planeBytes(o.pens, o.w, o.h);
        for (int32_t y = 0; y < 2 * H; y++)
            for (int32_t x = 0; x < 2 * W; x++)
                EXPECT_EQ(got[size_t(y * o.w + x)], pensBytes[size_t((y / 2) * W + x / 2)]) << x << "," << y;
        EXPECT_EQ(o.mask, nullptr);
    }
    // Bytes the turned image does not cover hold the fill value; 0 and -1 clear them; an alpha
    // channel without pixels is cleared whatever the fill.
    struct Row {
        const char *name;
        EngineBitmap *p, *a, *n;
        int32_t fill;
        int32_t pensCorner, alphaCorner;
    } rows[] = {
        {"pens, fill 7", nullptr, nullptr, pens, 7, 7, -1},
        {"pens, fill -1", nullptr, nullptr, pens, -1, 0, -1},
        {"pens, fill 0", nullptr, nullptr, pens, 0, 0, -1},
        {"pixels and alpha, fill 9", pixels, alpha, nullptr, 9, -1, 9},
        {"alpha alone, fill 9", nullptr, alpha, nullptr, 9, -1, 0},
        {"pixels, alpha and pens, fill 5", pixels, alpha, pens, 5, 5, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Out o;
        ASSERT_EQ(transform(r.p, nullptr, r.a, r.n, 0, 0, W, H, turn.data(), 1, r.fill, &o), 0);
        // Each of these sets brings a plane of its own, and for such sets no mask is made.
        EXPECT_EQ(o.mask, nullptr);
        if (r.pensCorner >= 0) {
            ASSERT_NE(o.pens, nullptr);
            const Bytes b = gfxtest::planeBytes(o.pens, o.w, o.h);
            // The first and the last byte are opposite corners of the output. An image turned by
            // 45 degrees touches the sides of its box but not the corners, so what stands there is
            // the fill.
            EXPECT_EQ(b[0], r.pensCorner);
            EXPECT_EQ(b[b.size() - 1], r.pensCorner);
            // Inside the image the pens are the source's.
            const uint8_t centre = b[size_t((o.h / 2) * o.w + o.w / 2)];
            EXPECT_NE(std::find(pensBytes.begin(), pensBytes.end(), centre), pensBytes.end());
        } else {
            EXPECT_EQ(o.pens, nullptr);
        }
        if (r.alphaCorner >= 0) {
            ASSERT_NE(o.alpha, nullptr);
            const Bytes b = gfxtest::planeBytes(o.alpha, o.w, o.h);
            EXPECT_EQ(b[0], r.alphaCorner);
            EXPECT_EQ(b[size_t((o.h / 2) * o.w + o.w / 2)], 200);
        }
    }
    // A set without a plane gets a new mask, clear where the image does not lie.
    {
        Out o;
        ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, W, H, turn.data(), 0, 0, &o), 0);
        ASSERT_NE(o.mask, nullptr);
        EXPECT_EQ(gfx_ReadPixel(o.mask, 0, 0, 1), 0u);
        EXPECT_EQ(gfx_ReadPixel(o.mask, o.w - 1, o.h - 1, 1), 0u);
        EXPECT_EQ(gfx_ReadPixel(o.mask, o.w / 2, o.h / 2, 1), 1u);
    }
    // Planes without pixels, bilinear: the plane is interpolated.
    {
        EngineBitmap *ramp = gfxtest::planeWith(BITMAP_ALPHA, 2, 1, Bytes{0, 100});
        Out o;
        ASSERT_EQ(transform(nullptr, nullptr, ramp, nullptr, 0, 0, 2, 1, twice, 1, 0, &o), 0);
        // The three outputs sample source x at 0, 0.5 and 1, so the middle byte is halfway between
        // 0 and 100.
        EXPECT_EQ(gfxtest::planeBytes(o.alpha, 3, 1), (Bytes{0, 50, 100}));
        gfx_FreeAlpha(ramp);
    }
    gfx_FreeBitmapSet(&pixels, nullptr, &alpha, &pens, nullptr);
}

TEST(TransformBitmapSet, BadRectanglesAndAllocationFailuresLeaveNothing)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(5, 4, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(pixels, 5, 4, 1, nullptr, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(5, 4, 1, nullptr, 0);
    EngineBitmap *pens = gfx_AllocPenPlane(5, 4, 1);
    const std::vector<double> turn = made(30), quarter = made(90), half = made(180);
    {
        Out o;
        // The rectangle starts at column 1 and is 5 wide, so it ends one past the 5 pixel source.
        // It must be refused before anything is made or the size is written.
        EXPECT_EQ(transform(pixels, mask, nullptr, nullptr, 1, 0, 5, 4, turn.data(), 0, 0, &o), ERR_WRONGUSAGE);
        EXPECT_TRUE(o.empty());
        EXPECT_EQ(o.w, -1);
    }
    // codes lists errors that must each turn up for some failing allocation. They show that the
    // pixel, mask, alpha and pen allocations a set needs are each checked and reported under their
    // own code.
    struct Row {
        EngineBitmap *p, *m, *a, *n;
        const std::vector<double> *matrix;
        std::vector<int32_t> codes;
    } sets[] = {
        {pixels, mask, nullptr, nullptr, &turn, {ERR_BITMAP, ERR_ALLOCMASK}},
        {pixels, nullptr, alpha, pens, &turn, {ERR_BITMAP, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY}},
        {nullptr, nullptr, nullptr, pens, &quarter, {ERR_ALLOCCHUNKY}},
        {pixels, mask, nullptr, nullptr, &half, {ERR_BITMAP, ERR_ALLOCMASK}},
    };
    for (const Row &s : sets) {
        std::vector<int32_t> seen;
        // n moves the failure one allocation further each time until the call gets through with rc
        // 0, so each allocation on the path fails once. The limit of 40 ends the loop should the
        // call never succeed.
        for (int32_t n = 1; n < 40; n++) {
            Out o;
            os_FailNthAlloc(n);
            const int32_t rc = transform(s.p, s.m, s.a, s.n, 0, 0, 5, 4, s.matrix->data(), 0, 3, &o);
            // Switched off at once, so that a failure still pending cannot strike an allocation of
            // the test itself.
            os_FailNthAlloc(0);
            if (rc == 0)
                break;
            seen.push_back(rc);
            EXPECT_TRUE(o.empty());
            EXPECT_EQ(o.w, -1);
        }
        for (int32_t code : s.codes)
            EXPECT_NE(std::find(seen.begin(), seen.end(), code), seen.end()) << code;
    }
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
}

TEST_F(AdapterTest, TransformLockFailuresLeaveNothing)
{
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(5, 4, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(pixels, 5, 4, 1, nullptr, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(5, 4, 1, nullptr, 0);
    EngineBitmap *pens = gfx_AllocPenPlane(5, 4, 1);
    // Counted after the four sources exist, so a later count above it is a result bitmap that a
    // failed transform left behind.
    const size_t sources = adapter.live.size();
    // 30 degrees goes through the rasteriser and 270 is an exact turn, so the locks of both paths
    // are refused.
    const std::vector<double> turn = made(30), quarter = made(270);
    for (const std::vector<double> *m : {&turn, &quarter}) {
        int32_t failures = 0;
        for (int32_t n = 1; n < 12; n++) {
            Out o;
            adapter.refuseNthLock = n;
            const int32_t rc = transform(pixels, mask, alpha, pens, 0, 0, 5, 4, m->data(), 0, 0, &o);
            adapter.refuseNthLock = 0;
            if (rc == 0)
                break;
            failures++;
            // The code is the same whichever lock was refused. The locks taken before it have to
            // be given back too, which openLocks at 0 shows, or the sources would stay locked for
            // the next round.
            EXPECT_EQ(rc, ERR_LOCKBMAP);
            EXPECT_TRUE(o.empty());
            EXPECT_EQ(adapter.live.size(), sources);
            EXPECT_EQ(adapter.openLocks, 0);
        }
        // At least three different locks must have been refused, otherwise the loop could end
        // early and prove little.
        EXPECT_GT(failures, 2);
    }
    gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
}

TEST_F(AdapterTest, TransformAsAVideoBitmap)
{
    adapter.format = PIXFMT_NATIVE;
    // want is the return code and video tells whether the result came from the adapter. A features
    // value of 2 stands for an adapter that can transform, and a refuse value of 1 makes it turn
    // the allocation down.
    struct Row {
        const char *name;
        uint32_t flags;
        uint32_t features;
        uint32_t refuse;
        int32_t want;
        bool video;
    } rows[] = {
        {"made by the adapter", DISPADAPTER_VIDEOBITMAPS, 2, 0, 0, true},
        {"refused without 0x4", DISPADAPTER_VIDEOBITMAPS, 2, 1, ERR_BITMAP, false},
        {"refused with 0x4: software", DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL, 2, 1, 0, false},
        {"no transform capability: software", DISPADAPTER_VIDEOBITMAPS, 1, 0, 0, false},
    };
    const std::vector<double> m = made(30);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        adapter.install(r.flags, 0, r.features);
        EngineBitmap *video = gfx_AllocPixelBitmap(4, 3, PIXBM_VIDEO, nullptr);
        ASSERT_TRUE(video && video->video);
        // Set only after the source bitmap exists, since the refusal would hit that allocation as
        // well.
        adapter.refuseAlloc = r.refuse;
        adapter.videoMatrix.clear();
        Out o;
        EXPECT_EQ(gfx_TransformBitmapSet(video, nullptr, nullptr, nullptr, 0, 0, 4, 3, m.data(), 1, 0, nullptr,
                                         &o.pixels, &o.mask, &o.alpha, &o.pens, &o.w, &o.h),
                  r.want);
        adapter.refuseAlloc = 0;
        // This holds for the refused rows too: the adapter was offered the matrix before the call
        // gave up or went on in software.
        if (r.features == 2) {
            EXPECT_EQ(adapter.videoMatrix, m);
        }
        if (r.want == 0) {
            ASSERT_NE(o.pixels, nullptr);
            EXPECT_EQ(o.pixels->video != 0, r.video);
            int32_t w, h;
            gfx_TransformedSize(m.data(), 4, 3, &w, &h, nullptr, nullptr, nullptr);
            EXPECT_EQ(o.w, w);
            EXPECT_EQ(o.h, h);
            // A software result of a set without planes needs a mask to show where the image lies.
            // The adapter's own bitmap comes back without one.
            EXPECT_EQ(o.mask != nullptr, !r.video);
        } else {
            EXPECT_TRUE(o.empty());
        }
        // Freed here and not left to Out, because its destructor runs at the end of the loop body,
        // when the adapter that may own these bitmaps has already been taken away.
        gfx_FreeBitmapSet(&o.pixels, &o.mask, nullptr, nullptr, nullptr);
        gfx_FreePixelBitmap(video);
        gfx_SetDisplayAdapter(nullptr);
    }
}

namespace {

// A vector image whose loader records what it was asked to render.
struct VectorProducer {
    // Six numbers: the four of the matrix and then the shift in x and y. The transform callback
    // fills the record and the image callback renders at the size it left.
    double record[6] = {};
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

int32_t vectorTransform(void *lh, const double *t, int32_t width, int32_t height)
{
    // Nothing is drawn yet: the request is only stored, and 1 reports that it was taken.
    auto *p = static_cast<VectorProducer *>(lh);
    memcpy(p->record, t, sizeof p->record);
    p->width = width;
    p->height = height;
    return 1;
}

uint32_t *vectorImage(void *lh, LoadedImageInfo *info)
{
    auto *p = static_cast<VectorProducer *>(lh);
    // Relies on the transform callback having set the size, which otherwise is 0 x 0. The buffer
    // stays with the producer, and the returned pointer holds until the next assign or the end of
    // the producer.
    p->pixels.assign(size_t(p->width) * p->height, 0xFF336699u);
    info->width = p->width;
    info->height = p->height;
    info->pixelsPerRow = p->width;
    info->hasAlpha = 1;
    return p->pixels.data();
}

// There is nothing to free: the pixels belong to the producer, which is a local of the test.
void vectorFree(void *) {}

}  // namespace

TEST(ScaleOrTransform, DispatchesByMatrixAndPlacesFromThePosition)
{
    gfx_SetDisplayAdapter(nullptr);
    constexpr int32_t W = 5, H = 3;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(8, 6, 0, nullptr);
    setPixelBytes(pixels, pattern(8 * 6 * 4, 11), 8, 6);
    EngineBitmap *mask = gfx_AllocMask(pixels, 8, 6, 1, nullptr, 0);
    const double origin[2] = {0, 0}, centre[2] = {0.5, 0.5};
    // A w of 0 means that the row has no figures worked by hand and is checked against
    // gfx_TransformPlacement alone. About the centre, 5 x 3 grows to 10 x 6 and half the growth
    // goes left and up: 10 - 2.5 and 20 - 1.5, expected as 8 and 19.
    struct Row {
        const char *name;
        std::vector<double> m;
        const double *anchor;
        int32_t x, y, w, h;
    } rows[] = {
        {"identity: a copy", {1, 0, 0, 1}, origin, 10, 20, W, H},
        {"pure scale: the scaler at ceil(w m0) x ceil(h m3)", {2, 0, 0, 1.5}, origin, 10, 20, 10, 5},
        {"about the centre", {2, 0, 0, 2}, centre, 8, 19, 10, 6},
        {"rotation: the transformer", made(30), origin, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Out o;
        int32_t x = -1, y = -1;
        ASSERT_EQ(gfx_ScaleOrTransform(nullptr, XFORM_BITMAPS, nullptr, pixels, mask, nullptr, nullptr, 2, 1, 10, 20, W,
                                       H, r.anchor, r.m.data(), 0, 0, nullptr, &o.pixels, &o.mask, &o.alpha, &o.pens,
                                       &x, &y, &o.w, &o.h),
                  0);
        int32_t px, py, pw, ph;
        // The placement function looks at no bitmap. Comparing with it shows that the copy, the
        // scaler and the transformer all report the same box for the same matrix.
        gfx_TransformPlacement(10, 20, 0, 0, W, H, W, H, r.anchor, r.m.data(), &px, &py, &pw, &ph, nullptr);
        EXPECT_EQ(x, px);
        EXPECT_EQ(y, py);
        EXPECT_EQ(o.w, pw);
        EXPECT_EQ(o.h, ph);
        if (r.w) {
            EXPECT_EQ(x, r.x);
            EXPECT_EQ(y, r.y);
            EXPECT_EQ(o.w, r.w);
            EXPECT_EQ(o.h, r.h);
        }
        ASSERT_NE(o.pixels, nullptr);
        EXPECT_EQ(o.pixels->width, o.w);
        EXPECT_EQ(o.pixels->height, o.h);
        // Whatever made them, the top left source pixel of the rectangle is where the matrix puts it.
        if (r.m[1] == 0) {
            // The rectangle starts at (2, 1) and ends at (6, 3). The scales here are positive, so
            // its first and last pixel stay in the first and last corner of the result.
            EXPECT_EQ(pixelAt(o.pixels, 0, 0), pixelAt(pixels, 2, 1));
            EXPECT_EQ(pixelAt(o.pixels, o.w - 1, o.h - 1), pixelAt(pixels, 2 + W - 1, 1 + H - 1));
        }
    }
    // Another mode only places: nothing is made, the size is told.
    Out o;
    int32_t x = -1, y = -1;
    const std::vector<double> turn = made(90);
    ASSERT_EQ(gfx_ScaleOrTransform(nullptr, 2, nullptr, pixels, mask, nullptr, nullptr, 0, 0, 10, 20, W, H, origin,
                                   turn.data(), 0, 0, nullptr, &o.pixels, &o.mask, &o.alpha, &o.pens, &x, &y, &o.w,
                                   &o.h),
              0);
    EXPECT_TRUE(o.empty());
    // A quarter turn swaps the sides, so 5 x 3 is told as 3 x 5 although no bitmap was made.
    EXPECT_EQ(o.w, H);
    EXPECT_EQ(o.h, W);
    // An error comes back unchanged with the size not written: a rectangle outside the source.
    Out bad;
    // 10 degrees is neither a scale nor an exact turn, so the error has to come through from the
    // transformer. The rectangle would end at column 11 of a source 8 wide.
    const std::vector<double> tilt = made(10);
    EXPECT_EQ(gfx_ScaleOrTransform(nullptr, XFORM_BITMAPS, nullptr, pixels, mask, nullptr, nullptr, 6, 0, 0, 0, W, H,
                                   origin, tilt.data(), 0, 0, nullptr, &bad.pixels, &bad.mask, &bad.alpha, &bad.pens,
                                   &x, &y, &bad.w, &bad.h),
              ERR_WRONGUSAGE);
    EXPECT_EQ(bad.w, -1);
    EXPECT_TRUE(bad.empty());
    gfx_FreeBitmapSet(&pixels, &mask, nullptr, nullptr, nullptr);
}

TEST(ScaleOrTransform, VectorImagesRenderAtTheMatrixShiftedIntoTheirBox)
{
    gfx_SetDisplayAdapter(nullptr);
    VectorProducer p;
    ImageHandle *image = img_CreateImage(IMGKIND_CALLBACKS, &p, vectorImage, vectorFree, vectorTransform, nullptr,
                                         nullptr, 40, 20, nullptr, nullptr, nullptr);
    ASSERT_NE(image, nullptr);
    const double origin[2] = {0, 0};
    // The height doubles from 20 to 40, and like the width it comes out one larger, at 41.
    const double mirror[4] = {-1, 0, 0, 2};
    Out o;
    int32_t x, y;
    ASSERT_EQ(gfx_ScaleOrTransform(nullptr, XFORM_VECTOR, image, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 40,
                                   20, origin, mirror, 0, 0, nullptr, &o.pixels, &o.mask, &o.alpha, &o.pens, &x, &y,
                                   &o.w, &o.h),
              0);
    // x' = -x spans -40..0: shifted by 40 into a 41 x 41 raster.
    EXPECT_EQ(std::vector<double>(p.record, p.record + 6), (std::vector<double>{-1, 0, 0, 2, 40, 0}));
    EXPECT_EQ(p.width, 41);
    EXPECT_EQ(p.height, 41);
    EXPECT_EQ(o.w, 41);
    EXPECT_EQ(o.h, 41);
    ASSERT_NE(o.pixels, nullptr);
    EXPECT_EQ(o.pixels->width, 41);
    // Takes the producer off the image before the release, since it is a local of this test and
    // not the image's to keep.
    image->loaderHandle = nullptr;
    img_Release(image);
}

TEST(TransformClipRegion, RectanglesShapesAndPositions)
{
    gfx_SetDisplayAdapter(nullptr);
    // The data goes first because it is reached through the region; the region itself is a
    // separate allocation that os_Free returns.
    auto freeCopy = [](ClipRegion *r) {
        if (!r)
            return;
        gfx_FreeClipRegionData(nullptr, r);
        os_Free(r);
    };
    ClipRegion box{};
    box.x = 3;
    box.y = 5;
    box.width = 11;
    box.height = 7;
    {
        // Multiplied out and truncated.
        const double m[4] = {1.5, 0, 0, 2};
        ClipRegion *c = gfx_TransformClipRegion(&box, m, nullptr, 0, 0, 0, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->privateCopy, 1u);
        EXPECT_EQ(c->header.type, int32_t(OBJ_CLIPREGION));
        EXPECT_EQ(c->shape, nullptr);
        // 3 x 1.5 = 4.5 and 11 x 1.5 = 16.5 lose their halves and become 4 and 16. A region
        // without a shape stays a plain rectangle under a pure scale.
        EXPECT_EQ((std::vector<int32_t>{c->x, c->y, c->width, c->height}), (std::vector<int32_t>{4, 10, 16, 14}));
        freeCopy(c);
    }
    {
        // A quarter turn about the centre becomes a filled shape of the turned size.
        const double turn[4] = {0, 1, -1, 0};
        ClipRegion *c = gfx_TransformClipRegion(&box, turn, nullptr, 0, 0, 0.5, 0.5);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->shape, nullptr);
        int32_t bx, by;
        gfx_TransformedBounds(3, 5, 0, 0, 11, 7, 11, 7, turn, &bx, &by, nullptr, nullptr, 0.5, 0.5);
        EXPECT_EQ(c->x, bx);
        EXPECT_EQ(c->y, by);
        // The turned box of 7 x 11 comes out one larger on each side, as the transformed images
        // do. At 8 wide a row is exactly one byte, so a filled shape is twelve times 0xFF.
        EXPECT_EQ(c->width, 8);
        EXPECT_EQ(c->height, 12);
        EXPECT_EQ(maskBits(c->shape, 8, 12), Bytes(12, 0xFF));
        freeCopy(c);
    }
    {
        // 45 degrees: the corners of the box stay clear, the middle is set.
        const std::vector<double> m = made(45);
        ClipRegion *c = gfx_TransformClipRegion(&box, m.data(), nullptr, 0, 0, 0, 0);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->shape, nullptr);
        EXPECT_EQ(gfx_ReadPixel(c->shape, 0, 0, 1), 0u);
        EXPECT_EQ(gfx_ReadPixel(c->shape, c->width / 2, c->height / 2, 1), 1u);
        freeCopy(c);
    }
    {
        // A shaped region goes through the dispatcher: here a scale of its mask.
        ClipRegion shaped = box;
        shaped.width = 4;
        shaped.height = 2;
        shaped.shape = gfxtest::maskOf({"1..1", ".11."});
        const double m[4] = {2, 0, 0, 1};
        ClipRegion *c = gfx_TransformClipRegion(&shaped, m, nullptr, 0, 0, 0, 0);
        ASSERT_NE(c, nullptr);
        // Only the width is doubled, from 4 to 8. The position stays at 3, 5, unlike that of the
        // plain box above, which was multiplied.
        EXPECT_EQ((std::vector<int32_t>{c->x, c->y, c->width, c->height}), (std::vector<int32_t>{3, 5, 8, 2}));
        // Each mask pixel appears twice: 1..1 becomes 11000011, which is C3, and .11. becomes
        // 00111100, which is 3C.
        EXPECT_EQ(gfxtest::hex(maskBits(c->shape, 8, 2)), "C3 3C");
        // The copy must have a mask of its own, because the copy and the test's region are freed
        // separately.
        EXPECT_NE(c->shape, shaped.shape);
        freeCopy(c);
        gfx_FreeMask(shaped.shape);
    }
    DisplayRecord d{};
    d.input.scaleX = 2;
    d.input.scaleY = 3;
    // The current display is a local from here on and has to be reset before it goes out of scope.
    disp_SetCurrentDisplay(&d);
    {
        // The display's factors take the matrix's place, for the position too.
        const double ignored[4] = {5, 0, 0, 5};
        ClipRegion *c = gfx_TransformClipRegion(&box, ignored, nullptr, 0, 1, 0, 0);
        ASSERT_NE(c, nullptr);
        // 3 x 2, 5 x 3, 11 x 2 and 7 x 3. Had the matrix been used, the factor 5 would have given
        // 15, 25, 55 and 35.
        EXPECT_EQ((std::vector<int32_t>{c->x, c->y, c->width, c->height}), (std::vector<int32_t>{6, 15, 22, 21}));
        freeCopy(c);
        // The position placed again by the position matrix, then scaled by the display.
        const double m[4] = {1, 0, 0, 1}, position[4] = {2, 0, 0, 2};
        // 6 and 15 are 3 x 2 and 5 x 3, so the position matrix's own factor does not multiply the
        // corner. The size follows the identity matrix and stays 11 x 7.
        c = gfx_TransformClipRegion(&box, m, position, 1, 0, 0, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((std::vector<int32_t>{c->x, c->y, c->width, c->height}), (std::vector<int32_t>{6, 15, 11, 7}));
        freeCopy(c);
    }
    disp_SetCurrentDisplay(nullptr);
    {
        // A negative origin is cut off: a mirror about the left edge lands left of 0.
        const double mirror[4] = {-1, 0, 0, 1};
        ClipRegion at{};
        at.width = 10;
        at.height = 4;
        ClipRegion *c = gfx_TransformClipRegion(&at, mirror, nullptr, 0, 0, 0, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->x, 0);
        EXPECT_EQ(c->y, 0);
        // The mirrored box is 11 wide and starts at -10. Cutting the ten columns left of 0 leaves
        // one. The height is 4 plus 1.
        EXPECT_EQ(c->width, 1);
        EXPECT_EQ(c->height, 5);
        freeCopy(c);
    }
}

TEST(TransformSpans, VectorBilinearEqualsTheScalarRule)
{
    gfx_SetDisplayAdapter(nullptr);
    constexpr int32_t W = 37, H = 23;
    EngineBitmap *pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    setPixelBytes(pixels, pattern(size_t(W) * H * 4, 21), W, H);
    EngineBitmap *alpha = gfxtest::planeWith(BITMAP_ALPHA, W, H, pattern(size_t(W) * H, 22));
    for (double angle : {30.0, 137.0, -61.0}) {
        SCOPED_TRACE(angle);
        const std::vector<double> m = made(angle, 1.7);
        Out coverage;  // the mask of a set without planes tells which pixels the spans wrote
        ASSERT_EQ(transform(pixels, nullptr, nullptr, nullptr, 0, 0, W, H, m.data(), 1, 0, &coverage), 0);
        // Runs once without and once with an alpha plane, since the plane is sampled along with
        // the pixels. The cast gives both list entries one type, which the braced list needs.
        for (EngineBitmap *plane : {static_cast<EngineBitmap *>(nullptr), alpha}) {
            Out vec, ref;
            ASSERT_EQ(transform(pixels, nullptr, plane, nullptr, 0, 0, W, H, m.data(), 1, 0, &vec), 0);
            // The switch is global, so the vector code is turned off for the reference run alone
            // and allowed again straight after it.
            gfx_simd::transformAllowAvx2(false);
            ASSERT_EQ(transform(pixels, nullptr, plane, nullptr, 0, 0, W, H, m.data(), 1, 0, &ref), 0);
            gfx_simd::transformAllowAvx2(true);
            if (plane)
                EXPECT_EQ(gfxtest::planeBytes(vec.alpha, vec.w, vec.h), gfxtest::planeBytes(ref.alpha, ref.w, ref.h));
            else
                EXPECT_EQ(maskBits(vec.mask, vec.w, vec.h), maskBits(ref.mask, ref.w, ref.h));
            const Bytes a = pixelBytes(vec.pixels, vec.w, vec.h), b = pixelBytes(ref.pixels, ref.w, ref.h);
            int32_t compared = 0;
            for (int32_t y = 0; y < vec.h; y++)
                for (int32_t x = 0; x < vec.w; x++) {
                    // Pixels outside the spans are not written and their content is not part of
                    // the rule, so a difference there would mean nothing.
                    if (!gfx_ReadPixel(coverage.mask, x, y, 1))
                        continue;
                    compared++;
                    ASSERT_EQ(memcmp(&a[size_t(y * vec.w + x) * 4], &b[size_t(y * vec.w + x) * 4], 4), 0)
                        << x << "," << y;
                }
            // A scale of 1.7 covers about 2.9 times the source area, so more pixels than the
            // source has must have been compared.
            EXPECT_GT(compared, W * H);
        }
    }
    gfx_FreeBitmapSet(&pixels, nullptr, &alpha, nullptr, nullptr);
}

TEST(TransformBitmapSet, DegenerateMatricesDrawNothingAndStayInside)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *pixels = gfx_AllocPixelBitmap(6, 5, 0, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(6, 5, 1, nullptr, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Zero and equal rows have no inverse. In the last row the product of two 1e-300 underflows to
    // a determinant of 0, and in the one before it the 1e300 entries overflow it to infinity.
    // 1e-12 gives a tiny determinant that is not zero, so its inverse is huge.
    const double rows[][4] = {
        {0, 0, 0, 0}, {1, 1, 1, 1}, {nan, 0, 0, 1}, {inf, 0, 0, 1}, {1, nan, nan, 1},
        {1e-12, 0, 1e-12, 1e-12}, {1e300, 1e300, -1e300, 1e300}, {0, 1e-300, -1e-300, 0},
    };
    for (const double *m : rows)
        for (uint32_t smooth : {0u, 1u})
            for (EngineBitmap *plane : {static_cast<EngineBitmap *>(nullptr), alpha}) {
                SCOPED_TRACE(std::to_string(m[0]) + " " + std::to_string(m[1]));
                Out o;
                const int32_t rc = transform(pixels, nullptr, plane, nullptr, 0, 0, 6, 5, m, smooth, 0, &o);
                // Either outcome is accepted, but not a mixture: success brings pixels of at least
                // 1 x 1, an error brings no bitmap at all.
                if (rc == 0) {
                    ASSERT_NE(o.pixels, nullptr);
                    EXPECT_GE(o.w, 1);
                    EXPECT_GE(o.h, 1);
                } else {
                    EXPECT_TRUE(o.empty());
                }
            }
    // A pure scale past every size goes to the scaler, which refuses the bitmap.
    const double huge[4] = {1e300, 0, 0, 1e300}, origin[2] = {0, 0};
    Out o;
    int32_t x, y;
    // Any error code will do here. What counts is that a size no integer can hold is refused and
    // leaves no bitmap.
    EXPECT_NE(gfx_ScaleOrTransform(nullptr, XFORM_BITMAPS, nullptr, pixels, nullptr, alpha, nullptr, 0, 0, 0, 0, 6, 5,
                                   origin, huge, 0, 0, nullptr, &o.pixels, &o.mask, &o.alpha, &o.pens, &x, &y, &o.w,
                                   &o.h),
              0);
    EXPECT_TRUE(o.empty());
    gfx_FreeBitmapSet(&pixels, nullptr, &alpha, nullptr, nullptr);
}

TEST(TransformBitmapSet, RandomMatricesReadAndWriteOnlyInsideTheirBitmaps)
{
    // Under the address sanitizer any read past a source or write past a result fails here.
    gfx_SetDisplayAdapter(nullptr);
    // The seed is fixed, so all runs try the same 300 matrices and a failure comes back. The low 8
    // bits are dropped because they are the least random ones of such a generator.
    uint32_t seed = 77;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto number = [&] {
        // The mantissa runs from -2 to 2 in steps of 0.002 and the exponent from -6 to 2, so
        // entries reach from a millionth scale up to 200 in size.
        const double mantissa = double(int32_t(next() % 2001) - 1000) / 500.0;
        return mantissa * std::pow(10.0, double(int32_t(next() % 9) - 6));
    };
    for (int32_t i = 0; i < 300; i++) {
        // The bitmaps are just large enough for the offset rectangle, which therefore touches the
        // right and bottom edge. One step too far leaves the bitmap.
        const int32_t W = 1 + int32_t(next() % 9), H = 1 + int32_t(next() % 9);
        const int32_t sx = int32_t(next() % 3), sy = int32_t(next() % 3);
        EngineBitmap *pixels = gfx_AllocPixelBitmap(W + sx, H + sy, 0, nullptr);
        EngineBitmap *mask = gfx_AllocMask(pixels, W + sx, H + sy, 1, nullptr, 0);
        EngineBitmap *alpha = gfx_AllocAlpha(W + sx, H + sy, 1, nullptr, 0);
        EngineBitmap *pens = gfx_AllocPenPlane(W + sx, H + sy, 1);
        double m[4];
        // About a quarter of the entries are 0, so pure scales, quarter turns and matrices without
        // an inverse come up often.
        for (double &v : m)
            v = next() % 4 == 0 ? 0.0 : number();
        // 0 is pixels alone, 1 adds the mask, 2 the alpha plane, and 3 both the mask and the pens.
        const uint32_t kind = next() % 4;
        Out o;
        const int32_t rc = transform(pixels, kind & 1 ? mask : nullptr, kind == 2 ? alpha : nullptr,
                                     kind == 3 ? pens : nullptr, sx, sy, W, H, m, next() % 2, int32_t(next() % 3) - 1,
                                     &o);
        // ERR_BITMAP is accepted because a large matrix may ask for a result that cannot be
        // allocated. The rectangles lie inside their sources, so a usage error would be a failure.
        EXPECT_TRUE(rc == 0 || rc == ERR_BITMAP) << rc;
        gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr);
    }
}
