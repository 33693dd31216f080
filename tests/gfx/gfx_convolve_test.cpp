// The convolution filters and soft masks: kernel widths and kernels against the formulas worked
// out here in double precision, exact 5 x 5 results per kind, 64 x 48 pictures beside ImageMagick
// convolving with the same kernels, every pixel layout through the test adapter, lock and memory
// failures, and soft masks from each kind of source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx_fixture.h"
#include "support/test_support.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Normaliser of the one-dimensional Gaussian, the square root of two pi. kTwoPi below is its
// square and belongs to the two-dimensional one; refWidth2D needs both.
constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kTwoPi = 6.283185307179586;

// ---------------------------------------------------------------------------------------------
// The formulas, written out plainly

int32_t refWidth1D(double sigma)
{
    // Tries widths 5, 7, 9 and so on until the outermost weight, as a share of the window's sum,
    // truncates to 0 on a 0..255 scale, then steps back to the last width that still counted. For
    // sigma 1 the edge of width 7 gives 255 t of about 1.13 and that of width 9 about 0.03, so the
    // answer is 7. The smallest possible answer is 3.
    for (int32_t w = 5;; w += 2) {
        int32_t j = w / 2;
        double norm = 0;
        for (int32_t u = -j; u <= j; u++)
            norm += std::exp(-double(u * u) / (2.0 * sigma * sigma)) / (sigma * kSqrt2Pi);
        // The edge weight is the smallest in the window, so t is at most 1/w. That is what ends
        // the loop for a large sigma, where all weights become nearly equal.
        double t = std::exp(-double(j * j) / (2.0 * sigma * sigma)) / (sigma * kSqrt2Pi) / norm;
        if (int32_t(255.0 * t) < 1)
            return w - 2;
    }
}

int32_t refWidth2D(double sigma)
{
    // The same search with two differences: the window's sum runs over the whole square, and t is
    // compared with 1/255 directly instead of being truncated.
    for (int32_t w = 5;; w += 2) {
        int32_t j = w / 2;
        double norm = 0;
        for (int32_t v = -j; v <= j; v++)
            for (int32_t u = -j; u <= j; u++)
                norm += std::exp(-double(u * u + v * v) / (2.0 * sigma * sigma)) / (kTwoPi * sigma * sigma);
        // The edge weight is still the one-dimensional Gaussian, although norm is a
        // two-dimensional sum, and this is what separates the two widths at a larger sigma. At
        // sigma 9 and width 41 the 1-D share gives 255 t of about 0.98 and stops at 39, while
        // dividing by the smaller 2-D sum gives about 1.002, so the 2-D search goes on and returns
        // 41.
        double t = std::exp(-double(j * j) / (2.0 * sigma * sigma)) / (sigma * kSqrt2Pi) / norm;
        if (t < 1.0 / 255.0)
            return w - 2;
    }
}

std::vector<double> refBlurKernel(int32_t w, double sigma)
{
    std::vector<double> k(w, 0.0);
    // For an odd w the range -b..b holds exactly 3 w samples, three to each kernel entry. Width 7
    // gives b = 10 and 21 samples, and n / 3 runs from 0 to 6. An even w would give one sample
    // more and index past the end of k.
    int32_t b = 3 * w / 2;
    // The samples lie a third of a pixel apart, so sigma is tripled with them: 2 (3 sigma)^2 is
    // the 18 sigma^2 in the exponent.
    for (int32_t i = -b, n = 0; i <= b; i++, n++)
        k[n / 3] += std::exp(-double(i * i) / (18.0 * sigma * sigma)) / (sigma * kSqrt2Pi);
    // Dividing by the sum makes the weights add up to 1. It also cancels the constant factor of
    // the Gaussian and the three samples per entry, so neither needs correcting above.
    double sum = 0;
    for (double v : k)
        sum += v;
    for (double &v : k)
        v /= sum;
    return k;
}

// Two-dimensional Gaussian at whole-pixel offsets from the centre, sampled once per pixel, unlike
// the blur kernel.
double gauss2(int32_t u, int32_t v, double sigma)
{
    return std::exp(-double(u * u + v * v) / (2.0 * sigma * sigma)) / (kTwoPi * sigma * sigma);
}

// Builds the w x w kernel row by row, top row first, for 'g', 's' or, for any other kind, the
// emboss formula. Raw weights come first, then the sharpen centre, then a common scaling, and that
// order matters because the scaling must see the final centre.
std::vector<double> refSquareKernel(char kind, int32_t w, double sigma)
{
    int32_t j = w / 2;
    std::vector<double> k;
    for (int32_t v = -j; v <= j; v++)
        for (int32_t u = -j; u <= j; u++) {
            // Edge weights cancel out: w * w - 1 in the middle against as many entries of -1, for
            // example 8 against eight for width 3. Emboss has weights only where u == -v, the
            // diagonal from bottom left to top right. Off the centre one of u and v is negative
            // there, so the middle alone gets +8 before scaling.
            if (kind == 'g')
                k.push_back(u == 0 && v == 0 ? double(w * w - 1) : -1.0);
            else if (kind == 's')
                k.push_back(-gauss2(u, v, sigma));
            else
                k.push_back(u == -v ? (u < 0 || v < 0 ? -8.0 : 8.0) * std::exp(-double(u * u + v * v) /
                                                                                (2.0 * sigma * sigma)) /
                                          (kTwoPi * sigma * sigma)
                                    : 0.0);
        }
    // At this point every sharpen weight is negative, the middle included, and the sum takes in
    // that old middle. Replacing it by -2 times the sum makes the total positive. At width 3 and
    // sigma 1 the weights sum to about -0.779, the middle becomes 1.559 and the new total is about
    // 0.939.
    if (kind == 's') {
        double sum = 0;
        for (double v : k)
            sum += v;
        k[k.size() / 2] = -2.0 * sum;
    }
    double s = 0;
    for (double v : k)
        s += v;
    // A sum within 1e-10 of zero cannot be scaled to 1, so such a kernel stays as it is; that is
    // the case for edge. Otherwise the weights end up summing to 1. When the raw sum is negative,
    // as for emboss with a large sigma, this scaling also turns every sign over.
    double f = std::fabs(s) <= 1e-10 ? 1.0 : 1.0 / s;
    for (double &v : k)
        v *= f;
    return k;
}

// Copies the engine's kernel into a vector and frees the engine's block with os_Free, so callers
// own nothing. A refused kernel comes back as an empty vector, with the width as the engine left
// it.
std::vector<double> engineKernel(char kind, double radius, double sigma, int32_t *width)
{
    double *k = gfx_MakeConvolutionKernel(kind, radius, sigma, width);
    if (!k)
        return {};
    // The blur has one row of weights that serves both passes, so it holds width entries; the
    // other kinds hold width times width. Reading the wrong count would run past the engine's
    // block.
    int32_t n = kind == 'b' ? *width : *width * *width;
    std::vector<double> v(k, k + n);
    os_Free(k);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Pictures as three channel planes, written into and read from any 4-byte layout

struct Rgb {
    int32_t w, h;
    // One byte per pixel in each plane, row by row, so pixel (x, y) is at y * w + x. All three
    // planes must have w * h entries before the picture is written to a bitmap.
    std::vector<uint8_t> r, g, b;
};

Rgb pattern5()
{
    Rgb p{5, 5, {}, {}, {}};
    p.r = {100, 110, 120, 130, 140, 105, 180, 125, 60, 135, 110, 120, 130, 140, 150,
           90,  95,  100, 105, 110, 200, 50,  120, 121, 122};
    for (int32_t i = 0; i < 25; i++) {
        // Green is the complement of red and blue its transpose, so the three channels have
        // different results under a filter, and a mix-up of channels or of rows and columns shows
        // in the comparison.
        p.g.push_back(uint8_t(255 - p.r[i]));
        p.b.push_back(p.r[(i % 5) * 5 + i / 5]);  // the red plane turned about its diagonal
    }
    return p;
}

// A smooth picture with noise and a few hard edges.
Rgb picture(int32_t w, int32_t h, uint32_t seed)
{
    // std::mt19937 gives the same sequence for a seed on every platform, and each pixel draws
    // exactly two numbers in separate statements, so a given size and seed mean the same picture
    // everywhere. Another draw in the loop would change every picture made here.
    std::mt19937 rng(seed);
    Rgb p{w, h, {}, {}, {}};
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Noise of -20 to 20, added to the red ramp and taken from the green one. The clamps
            // below matter because the ramps start at 0 and end near 255, where the noise would
            // otherwise wrap round in a byte.
            int32_t n = int32_t(rng() % 41) - 20;
            bool box = x > w / 3 && x < w / 2 && y > h / 4 && y < 3 * h / 4;
            p.r.push_back(uint8_t(std::clamp(x * 255 / w + n, 0, 255)));
            p.g.push_back(uint8_t(box ? 250 : std::clamp(y * 255 / h - n, 0, 255)));
            p.b.push_back(uint8_t(rng() % 256));
        }
    return p;
}

void writeRgb(const PixelAccess &a, const Rgb &p, uint8_t alpha)
{
    for (int32_t y = 0; y < p.h; y++)
        for (int32_t x = 0; x < p.w; x++) {
            size_t i = size_t(y * p.w + x);
            uint32_t argb = uint32_t(alpha) << 24 | uint32_t(p.r[i]) << 16 | uint32_t(p.g[i]) << 8 | p.b[i];
            // The row step is counted in pixels, not bytes, and may be larger than the picture's
            // width, so the address uses a.pixelsPerRow while the planes use p.w. Widening y first
            // keeps the product in 64 bits.
            gfx_StorePixel(a.pixels + (int64_t(y) * a.pixelsPerRow + x) * a.bytesPerPixel, a.format,
                           gfx_PackColor(argb, a.format, 1));
        }
}

// The picture and the alpha bytes of every pixel.
Rgb readRgb(const PixelAccess &a, int32_t w, int32_t h, std::vector<uint8_t> *alphas = nullptr)
{
    // Reads back through the same address arithmetic as writeRgb and unpacks each pixel to ARGB,
    // so pictures from different layouts can be compared plane by plane. Alpha bytes are appended
    // to the caller's vector, which should therefore start empty.
    Rgb p{w, h, {}, {}, {}};
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint32_t c = gfx_UnpackColor(
                gfx_LoadPixel(a.pixels + (int64_t(y) * a.pixelsPerRow + x) * a.bytesPerPixel, a.format), a.format, 1);
            p.r.push_back(uint8_t(c >> 16));
            p.g.push_back(uint8_t(c >> 8));
            p.b.push_back(uint8_t(c));
            if (alphas)
                alphas->push_back(uint8_t(c >> 24));
        }
    return p;
}

// A software pixel bitmap holding the picture with the given alpha byte.
EngineBitmap *bitmapOf(const Rgb &p, uint8_t alpha = 0x80)
{
    // The caller frees the bitmap with gfx_FreePixelBitmap. The default alpha of 0x80 lets a test
    // tell written pixels, which come out with alpha 0, from pixels a filter left alone.
    EngineBitmap *bm = gfx_AllocPixelBitmap(p.w, p.h, 0, nullptr);
    PixelAccess a{};
    EXPECT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
    writeRgb(a, p, alpha);
    gfx_EndPixelAccess(&a);
    return bm;
}

Rgb contentOf(EngineBitmap *bm, int32_t w, int32_t h, std::vector<uint8_t> *alphas = nullptr)
{
    PixelAccess a{};
    // Opens and closes its own read-only access and returns a copy, so the result stays usable
    // after the bitmap is filtered again or freed.
    EXPECT_NE(gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a), 0u);
    Rgb p = readRgb(a, w, h, alphas);
    gfx_EndPixelAccess(&a);
    return p;
}

EngineBitmap *planeOf(const std::vector<uint8_t> &bytes, int32_t w, int32_t h)
{
    // A one-channel bitmap filled from w * h bytes in row order; the caller frees it with
    // gfx_FreeAlpha.
    EngineBitmap *bm = gfx_AllocAlpha(w, h, 0, nullptr, 0);
    setPlaneBytes(bm, bytes, w, h);
    return bm;
}

bool haveConvert()
{
    int status = 0;
    // Only the exit status counts: the shell reports a missing command with a non-zero one, and
    // then the comparison is skipped rather than failed.
    mvtest::run("convert -version >/dev/null 2>&1", &status);
    return status == 0;
}

std::string kernelText(int32_t w, int32_t h, const std::vector<double> &k)
{
    std::ostringstream s;
    // 17 significant digits are enough for a double to survive the trip through text, so
    // ImageMagick works with the engine's exact weights and not with rounded ones.
    s.precision(17);
    // ImageMagick's form for a kernel given by its values, such as '3x1: a,b,c', in single quotes
    // so that the shell passes it on as one argument.
    s << "'" << w << "x" << h << ":";
    for (size_t i = 0; i < k.size(); i++)
        s << (i ? "," : " ") << k[i];
    s << "'";
    return s.str();
}

// ImageMagick's convolution of the picture with the morphology options given, edges clamped.
Rgb imageMagick(const Rgb &p, const std::string &morphology)
{
    mvtest::TempDir dir;
    std::string raw;
    // Raw RGB has no header and holds three interleaved bytes per pixel, which is why the command
    // line must state size and depth for the input.
    for (size_t i = 0; i < p.r.size(); i++) {
        raw += char(p.r[i]);
        raw += char(p.g[i]);
        raw += char(p.b[i]);
    }
    mvtest::writeFile(dir / "in.rgb", raw);
    // Starts as a failure, so a run that never sets the status is not taken for a success.
    int status = -1;
    // Edge as the virtual pixel repeats the border outwards, as the engine does, and a convolve
    // scale of 1 leaves the weights at the values written in the kernel text. The options must
    // come before the morphology they govern.
    mvtest::run("convert -size " + std::to_string(p.w) + "x" + std::to_string(p.h) + " -depth 8 rgb:" +
                    (dir / "in.rgb") + " -virtual-pixel Edge -define convolve:scale=1 " + morphology +
                    " -depth 8 rgb:" + (dir / "out.rgb"),
                &status);
    EXPECT_EQ(status, 0) << morphology;
    std::string out = mvtest::readFile(dir / "out.rgb");
    Rgb q{p.w, p.h, {}, {}, {}};
    if (out.size() != raw.size()) {
        ADD_FAILURE() << "convert gave " << out.size() << " bytes";
        return q;
    }
    for (size_t i = 0; i < out.size(); i += 3) {
        q.r.push_back(uint8_t(out[i]));
        q.g.push_back(uint8_t(out[i + 1]));
        q.b.push_back(uint8_t(out[i + 2]));
    }
    return q;
}

int32_t maxDifference(const Rgb &a, const Rgb &b)
{
    int32_t d = 0;
    for (size_t i = 0; i < a.r.size(); i++) {
        // The bytes are promoted to int before subtracting, so a difference can be negative and
        // abs gives the true distance.
        d = std::max({d, std::abs(a.r[i] - b.r[i]), std::abs(a.g[i] - b.g[i]), std::abs(a.b[i] - b.b[i])});
    }
    return d;
}

struct Convolve : NoAdapter {};
struct ConvolveAdapter : AdapterTest {};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Widths

TEST(ConvolveWidth, FixedRadiusAndSigmaRules)
{
    // w1 is the 1-D width and w2 the 2-D one. A positive radius decides alone and is rounded up, 2
    // ceil(radius) + 1: 1.2 gives 5, and 1.0 gives 3 whatever sigma says. Without a radius the
    // width is searched from sigma. A sigma of size 1e-10 counts as none, giving 1 and 3, while
    // 1.5e-10 is already searched.
    struct Row {
        double radius, sigma;
        int32_t w1, w2;
    } rows[] = {
        {1.2, 0.0, 5, 5},     {1.0, 7.0, 3, 3},   {0.5, 0.0, 3, 3},  {3.0, 1.0, 7, 7},
        {0.0, 1.0, 7, 7},     {0.0, 0.5, 3, 3},   {0.0, 2.0, 11, 11}, {0.0, 3.0, 15, 15},
        {0.0, -2.0, 11, 11},  // a negative sigma counts by its size
        {-1.0, 2.0, 11, 11},  // a negative radius is no radius
        {0.0, 1e-10, 1, 3},   {0.0, -1e-10, 1, 3}, {0.0, 1.5e-10, 3, 3},
        {0.0, 9.0, 39, 41},   // the rules part: 255 t truncated against t below 1/255, two norms
    };
    for (const Row &r : rows) {
        EXPECT_EQ(gfx_GaussWidth1D(r.radius, r.sigma), r.w1) << r.radius << " " << r.sigma;
        EXPECT_EQ(gfx_GaussWidth2D(r.radius, r.sigma), r.w2) << r.radius << " " << r.sigma;
    }
}

TEST(ConvolveWidth, SearchAgreesWithTheFormulas)
{
    // Starts well above the 1e-10 limit below which the 1-D width is 1, an answer the reference
    // search cannot give. The 70 or so steps end just short of 12.
    for (double sigma = 0.05; sigma < 12.0; sigma += 0.173) {
        EXPECT_EQ(gfx_GaussWidth1D(0, sigma), refWidth1D(sigma)) << sigma;
        EXPECT_EQ(gfx_GaussWidth2D(0, sigma), refWidth2D(sigma)) << sigma;
    }
}

TEST(ConvolveWidth, HugeAndOddInputsEnd)
{
    // The 1-D edge weight is at most 1/w of the window, so even a flat Gaussian stops by 255.
    EXPECT_LE(gfx_GaussWidth1D(0, 1e9), 255);
    // A width too large for an int32_t is held at INT32_MAX instead of overflowing in the
    // conversion from double.
    EXPECT_EQ(gfx_GaussWidth1D(1e300, 1), INT32_MAX);
    // Comparisons with NaN are false, so a plain search loop might not end. Both functions must
    // return their smallest width here, 1 and 3.
    EXPECT_EQ(gfx_GaussWidth1D(0, NAN), 1);
    EXPECT_EQ(gfx_GaussWidth2D(0, NAN), 3);
    EXPECT_EQ(gfx_GaussWidth2D(0, INFINITY), 3);
}

// ---------------------------------------------------------------------------------------------
// Kernels

TEST(ConvolveKernel, BlurIsThreefoldOversampledAndNormalised)
{
    // The pairs cover a width searched from sigma, one fixed by the radius, and a negative sigma,
    // which must give the kernel of its absolute value.
    for (auto [radius, sigma] : {std::pair{0.0, 1.0}, {2.0, 2.0 / 3}, {5.0, 5.0 / 3}, {0.0, 2.5}, {1.0, -1.0}}) {
        int32_t w = 0;
        std::vector<double> k = engineKernel('b', radius, sigma, &w);
        ASSERT_EQ(w, gfx_GaussWidth1D(radius, sigma));
        std::vector<double> want = refBlurKernel(w, std::fabs(sigma));
        ASSERT_EQ(k.size(), want.size());
        double sum = 0;
        for (int32_t i = 0; i < w; i++) {
            EXPECT_DOUBLE_EQ(k[i], want[i]) << radius << " " << sigma << " entry " << i;
            // A blur kernel must read the same from both ends; otherwise the picture would shift
            // to one side.
            EXPECT_DOUBLE_EQ(k[i], k[w - 1 - i]);
            sum += k[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    // Not the Gaussian sampled once per pixel, whose middle weight at sigma 1 would be 0.3991.
    int32_t w = 0;
    // The middle entry gathers the samples at -1/3, 0 and 1/3: (1 + 2 * 0.946) / 3 = 0.964, times
    // 0.3989 is 0.3846, and dividing by the sum gives 0.38474. The next entry gathers those at
    // 2/3, 1 and 4/3 and comes to 0.24192.
    std::vector<double> k = engineKernel('b', 0, 1, &w);
    ASSERT_EQ(w, 7);
    EXPECT_NEAR(k[3], 0.38474, 1e-5);
    EXPECT_NEAR(k[2], 0.24192, 1e-5);
    EXPECT_NEAR(k[0], 0.00579, 1e-5);
}

TEST(ConvolveKernel, BlurWithoutSigmaHasNone)
{
    // The odd starting value shows that a refused blur sets the width to 0 itself, rather than
    // leaving the caller's value.
    int32_t w = 99;
    EXPECT_EQ(gfx_MakeConvolutionKernel('b', 2.0, 0.0, &w), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(gfx_MakeConvolutionKernel('x', 2.0, 1.0, &w), nullptr);
}

TEST(ConvolveKernel, SquareKindsFollowTheirFormulas)
{
    // Width is what the engine must report, and sigmaInFormula is what the reference is given,
    // which differs from sigma where 0 stands for 1. The rows with sigma 9 tell apart which search
    // a kind uses, since 39 and 41 differ only there in this table.
    struct Row {
        char kind;
        double radius, sigma;
        int32_t width;
        double sigmaInFormula;
    } rows[] = {
        {'s', 0, 1.0, 7, 1.0}, {'s', 1, 1.0, 3, 1.0}, {'s', 2, 0.0, 5, 1.0},  // sigma 0 taken as 1
        {'s', 0, 2.0, 11, 2.0},
        {'g', 0, 1.0, 7, 1.0}, {'g', 1, 0.0, 3, 1.0}, {'g', 0, 9.0, 39, 9.0},  // edge: the 1-D width
        {'e', 0, 1.0, 7, 1.0}, {'e', 1, 1.0, 3, 1.0}, {'e', 0, 9.0, 41, 9.0},  // emboss: the 2-D width
    };
    for (const Row &r : rows) {
        int32_t w = 0;
        std::vector<double> k = engineKernel(r.kind, r.radius, r.sigma, &w);
        // Checked before the entries, because engineKernel and the reference both take their size
        // from this width.
        ASSERT_EQ(w, r.width) << r.kind << " " << r.radius << " " << r.sigma;
        std::vector<double> want = refSquareKernel(r.kind, w, r.sigmaInFormula);
        ASSERT_EQ(k.size(), want.size());
        for (size_t i = 0; i < k.size(); i++)
            EXPECT_DOUBLE_EQ(k[i], want[i]) << r.kind << " " << r.radius << " " << r.sigma << " entry " << i;
    }
}

TEST(ConvolveKernel, ShapesOfTheSquareKinds)
{
    int32_t w = 0;
    // Width 3 makes the middle 3 * 3 - 1 = 8.
    std::vector<double> edge = engineKernel('g', 1, 0, &w);
    EXPECT_EQ(edge, (std::vector<double>{-1, -1, -1, -1, 8, -1, -1, -1, -1})) << "a zero sum leaves it unscaled";

    std::vector<double> emboss = engineKernel('e', 1, 1, &w);
    ASSERT_EQ(w, 3);
    // Entry row * 3 + column: all those off the diagonal from top right (2) through the middle (4)
    // to bottom left (6).
    for (int32_t i : {0, 1, 3, 5, 7, 8})
        EXPECT_EQ(emboss[i], 0.0) << i;
    EXPECT_GT(emboss[4], 0);
    EXPECT_LT(emboss[2], 0);  // top right
    EXPECT_LT(emboss[6], 0);  // bottom left
    EXPECT_DOUBLE_EQ(emboss[2] + emboss[4] + emboss[6], 1.0);

    std::vector<double> sharpen = engineKernel('s', 1, 1, &w);
    double sum = 0;
    for (double v : sharpen)
        sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-15);
    // With the numbers of the formula, 1.559 / 0.939 is about 1.66. The middle has to exceed 1
    // because all its neighbours are negative and the whole sums to 1.
    EXPECT_GT(sharpen[4], 1.0);
}

// ---------------------------------------------------------------------------------------------
// Work buffers

TEST(ConvolvePad, EdgesRepeatAndRowsRoundUp)
{
    // 3 x 2 pixels, kernel width 3: one column and row before, two after, rows of 8 (6 rounded).
    const uint32_t px[2][4] = {{1, 2, 3, 0xDEAD}, {4, 5, 6, 0xBEEF}};
    int32_t row = 0;
    // The fourth word of each source row lies beyond the width of 3. Neither marker may show up in
    // the result: the padding repeats the last real pixel instead of reading on along the row.
    // With no buffer passed in, the function allocates one, which the caller frees with os_Free.
    uint32_t *buf = gfx_PadPixelEdges(&px[0][0], 3, 2, 4, 3, nullptr, &row);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(row, 8);
    const uint32_t want[5][8] = {
        {1, 1, 2, 3, 3, 3, 3, 3}, {1, 1, 2, 3, 3, 3, 3, 3}, {4, 4, 5, 6, 6, 6, 6, 6},
        {4, 4, 5, 6, 6, 6, 6, 6}, {4, 4, 5, 6, 6, 6, 6, 6},
    };
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 8; x++)
            EXPECT_EQ(buf[y * 8 + x], want[y][x]) << x << "," << y;
    // Filled again into the same buffer: 2 x 1 with width 3 needs four of its rows.
    const uint32_t other[2] = {9, 8};
    // Given a buffer, the function fills and returns that one. The row length is again 2 + 3
    // rounded up to 8, so the earlier block is large enough; 1 + 3 gives four rows.
    EXPECT_EQ(gfx_PadPixelEdges(other, 2, 1, 2, 3, buf, &row), buf);
    EXPECT_EQ(row, 8);
    // Columns 0 and 1 are the padding and the pixel 9 itself; the remaining six repeat the 8.
    for (int32_t i = 0; i < 4 * 8; i++)
        EXPECT_EQ(buf[i], i % 8 < 2 ? 9u : 8u) << i;
    // First word of the fifth row, still the 4 from the first filling.
    EXPECT_EQ(buf[4 * 8], 4u) << "past the rows it needs, the buffer is left";
    os_Free(buf);
}

TEST(ConvolvePad, PlaneBytes)
{
    const uint8_t plane[3][5] = {{1, 2, 0, 0, 0}, {3, 4, 0, 0, 0}, {5, 6, 0, 0, 0}};  // rows of 5 bytes
    int32_t row = 0;
    uint8_t *buf = gfx_PadPlaneEdges(&plane[0][0], 2, 3, 5, 5, nullptr, &row);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(row, 8);  // 2 + 5 rounded up to 4
    // Each byte becomes a digit and each row ends in a space, so a mismatch prints as a readable
    // picture of the buffer.
    std::string rows;
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 8; x++)
            rows += char('0' + buf[y * 8 + x]);
        rows += ' ';
    }
    // Width 5 puts two columns and two rows before the plane and three rows after it. So the first
    // plane row appears three times, the second once and the last four times, and each row starts
    // with two copies of its first byte.
    EXPECT_EQ(rows, "11122222 11122222 11122222 33344444 55566666 55566666 55566666 55566666 ");
    os_Free(buf);
    // An empty picture has no edge to repeat, so nothing is allocated and there is nothing to
    // free.
    EXPECT_EQ(gfx_PadPlaneEdges(&plane[0][0], 0, 3, 5, 5, nullptr, &row), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Exact results

TEST_F(Convolve, FiveByFiveFixturePerKind)
{
    // Worked out with the formulas in double precision: clamped to 0..255 and truncated, the blur
    // after each of its two passes.
    struct Row {
        // The edge rows can be checked by hand. At the top left corner the clamped 3 x 3 window of
        // red sums to 1010, and 9 * 100 - 1010 = -110 is clamped to 0. Green is the complement, so
        // there the same sum is +110. At red pixel 3 the window sums to 1100, and 9 * 130 - 1100 =
        // 70.
        char kind;
        double radius, sigma;
        std::vector<uint8_t> r, g, b;
    } rows[] = {
        {'b', 1, 1.0,
         {108, 119, 120, 121, 130, 114, 127, 123, 118, 129, 109, 119, 119, 118, 126, 115, 106, 108, 119, 122, 139, 106,
          100, 116, 117},
         {145, 135, 134, 133, 123, 139, 127, 130, 135, 124, 144, 135, 135, 136, 127, 138, 148, 146, 135, 131, 114, 147,
          154, 138, 136},
         {108, 115, 110, 115, 139, 118, 127, 119, 105, 106, 120, 123, 118, 107, 100, 120, 118, 118, 118, 116, 130, 129,
          126, 122, 117}},
        {'s', 1, 1.0,
         {92, 102, 119, 137, 147, 96, 222, 126, 11, 139, 109, 120, 138, 157, 168, 68, 85, 92, 93, 99, 249, 3, 135, 124,
          125},
         {162, 152, 135, 117, 107, 158, 32, 128, 243, 115, 145, 134, 116, 97, 86, 186, 169, 162, 161, 155, 5, 251, 119,
          130, 129},
         {92, 96, 109, 68, 249, 102, 222, 120, 85, 3, 119, 126, 138, 92, 135, 137, 11, 157, 93, 124, 147, 139, 168, 99,
          125}},
        {'g', 1, 0.0,
         {0, 0, 0, 70, 110, 0, 255, 10, 0, 35, 0, 25, 115, 205, 255, 0, 0, 0, 0, 0, 255, 0, 198, 48, 43},
         {110, 80, 5, 0, 0, 95, 0, 0, 255, 0, 15, 0, 0, 0, 0, 255, 160, 81, 153, 140, 0, 255, 0, 0, 0},
         {0, 0, 0, 0, 255, 0, 255, 25, 0, 0, 0, 10, 115, 0, 198, 70, 0, 205, 0, 48, 110, 35, 255, 0, 43}},
        {'e', 1, 1.0,
         {79, 103, 22, 123, 251, 91, 255, 124, 0, 121, 40, 154, 255, 202, 233, 0, 0, 113, 21, 38, 255, 0, 238, 137,
          140},
         {175, 151, 232, 131, 3, 163, 0, 130, 255, 133, 214, 100, 0, 52, 21, 255, 255, 141, 233, 216, 0, 255, 16, 117,
          114},
         {79, 91, 40, 0, 255, 103, 255, 154, 0, 0, 22, 124, 255, 113, 238, 123, 0, 202, 21, 137, 251, 121, 233, 38,
          140}},
    };
    const Rgb in = pattern5();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        EngineBitmap *bm = bitmapOf(in);
        ASSERT_EQ(gfx_ConvolveBitmap(r.kind, bm, nullptr, 5, 5, nullptr, r.radius, r.sigma), 0);
        std::vector<uint8_t> alphas;
        Rgb out = contentOf(bm, 5, 5, &alphas);
        EXPECT_EQ(out.r, r.r);
        EXPECT_EQ(out.g, r.g);
        EXPECT_EQ(out.b, r.b);
        EXPECT_EQ(alphas, std::vector<uint8_t>(25, 0)) << "written pixels carry alpha 0";
        gfx_FreePixelBitmap(bm);

        // The same kernel on a plane gives the red channel's bytes.
        EngineBitmap *plane = planeOf(in.r, 5, 5);
        // Either bitmap may be left out: here there is only a plane, above only pixels.
        ASSERT_EQ(gfx_ConvolveBitmap(r.kind, nullptr, plane, 5, 5, nullptr, r.radius, r.sigma), 0);
        EXPECT_EQ(planeBytes(plane, 5, 5), r.r);
        gfx_FreeAlpha(plane);
    }
}

TEST_F(Convolve, AgreesWithImageMagickOnAPicture)
{
    if (!haveConvert())
        GTEST_SKIP() << "ImageMagick is not installed";
    const Rgb in = picture(64, 48, 3611);
    struct Row {
        char kind;
        double radius, sigma;
    } rows[] = {
        {'b', 0, 1.0}, {'b', 5, 5.0 / 3}, {'b', 2, 0.8}, {'s', 0, 1.0}, {'s', 2, 1.0},
        {'g', 0, 1.0}, {'g', 1, 0.0},     {'e', 0, 1.0}, {'e', 3, 1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(1, r.kind) + " radius " + std::to_string(r.radius));
        // gfx_ConvolveBitmap filters with sigma 1 when the radius is 0.
        const double sigma = r.radius == 0 ? 1.0 : r.sigma;
        int32_t w = 0;
        std::vector<double> k = engineKernel(r.kind, r.radius, sigma, &w);
        ASSERT_FALSE(k.empty());
        // The blur is given as two one-dimensional kernels applied in turn, rows and then columns,
        // as the engine works; the other kinds as one square kernel. All these kernels are
        // unchanged by a half turn, so it makes no difference whether a program flips the kernel
        // before convolving.
        std::string morphology = r.kind == 'b' ? "-morphology Convolve " + kernelText(w, 1, k) +
                                                     " -morphology Convolve " + kernelText(1, w, k)
                                               : "-morphology Convolve " + kernelText(w, w, k);
        Rgb want = imageMagick(in, morphology);

        EngineBitmap *bm = bitmapOf(in);
        ASSERT_EQ(gfx_ConvolveBitmap(r.kind, bm, nullptr, 64, 48, nullptr, r.radius, r.sigma), 0);
        Rgb got = contentOf(bm, 64, 48);
        gfx_FreePixelBitmap(bm);
        // One level of difference is allowed because the engine truncates to bytes, for the blur
        // after each pass, while the other program need not round the same way.
        EXPECT_LE(maxDifference(got, want), 1);
        // Guards the comparison: a filter that did nothing would otherwise pass wherever the
        // expected change is small.
        EXPECT_GT(maxDifference(got, in), 8) << "the filter changed the picture";
    }
}

namespace {

// One channel convolved by the plain loops with the engine's own kernel: edges clamped, sums in
// kernel order, clamped and truncated, the blur's row pass rounded before its column pass.
std::vector<uint8_t> plainConvolution(char kind, const std::vector<uint8_t> &in, int32_t w, int32_t h,
                                      const std::vector<double> &k, int32_t kw)
{
    // Coordinates outside the picture fall back to the nearest edge pixel, which gives the same
    // values as the padded work buffer without building one.
    auto at = [&](const std::vector<uint8_t> &v, int32_t x, int32_t y) {
        return double(v[size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]);
    };
    // Written as !(v > 0) so that a NaN also gives 0 instead of an undefined conversion. Values in
    // range lose their fraction: 119.9 becomes 119.
    auto clampTrunc = [](double v) { return uint8_t(!(v > 0) ? 0 : v > 255 ? 255 : int32_t(v)); };
    // The product is stored before it is added, so that no compiler fuses the two (the engine is
    // built without fused multiply-adds; this file need not be).
    auto times = [](double a, double b) {
        volatile double p = a * b;
        return double(p);
    };
    const int32_t j = kw / 2;
    std::vector<uint8_t> out(in.size());
    // The row pass is stored in bytes before the column pass reads it. Keeping it in double would
    // be more exact, but would differ from the engine in some pixels.
    if (kind == 'b') {
        std::vector<uint8_t> rowPass(in.size());
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                double s = 0;
                for (int32_t i = 0; i < kw; i++)
                    s += times(k[size_t(i)], at(in, x + i - j, y));
                rowPass[size_t(y * w + x)] = clampTrunc(s);
            }
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                double s = 0;
                for (int32_t i = 0; i < kw; i++)
                    s += times(k[size_t(i)], at(rowPass, x, y + i - j));
                out[size_t(y * w + x)] = clampTrunc(s);
            }
        return out;
    }
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            double s = 0;
            // Sums in kernel order, row by row. Floating-point addition depends on the order, and
            // a sum close to a whole number could truncate to the next lower byte if the terms
            // were added differently.
            for (int32_t r = 0; r < kw; r++)
                for (int32_t c = 0; c < kw; c++)
                    s += times(k[size_t(r * kw + c)], at(in, x + c - j, y + r - j));
            out[size_t(y * w + x)] = clampTrunc(s);
        }
    return out;
}

}  // namespace

TEST_F(Convolve, WidePicturesEqualThePlainLoops)
{
    // Wide enough that the rows are worked in several strips, with a last strip that is not whole.
    const int32_t w = 1100, h = 9;
    const Rgb in = picture(w, h, 2024);
    struct Row {
        char kind;
        double radius, sigma;
    } rows[] = {{'b', 3, 1.2}, {'s', 1, 1.0}, {'g', 2, 0.0}, {'e', 3, 1.0}};
    // Both settings must give exactly the bytes of the plain loops, so the engine's faster and
    // baseline loops have to agree with each other to the last bit too.
    for (uint32_t plain : {0u, 1u}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(1, r.kind) + (plain ? " with the baseline loops" : ""));
            gfx_ConvolvePlainLoops(plain);
            int32_t kw = 0;
            const std::vector<double> k = engineKernel(r.kind, r.radius, r.sigma, &kw);
            // The plane holds the green channel, so one call can be checked twice: the filtered
            // plane must equal the filtered green of the pixels.
            EngineBitmap *bm = bitmapOf(in), *plane = planeOf(in.g, w, h);
            ASSERT_EQ(gfx_ConvolveBitmap(r.kind, bm, plane, w, h, nullptr, r.radius, r.sigma), 0);
            std::vector<uint8_t> alphas;
            Rgb out = contentOf(bm, w, h, &alphas);
            EXPECT_EQ(out.r, plainConvolution(r.kind, in.r, w, h, k, kw));
            EXPECT_EQ(out.g, plainConvolution(r.kind, in.g, w, h, k, kw));
            EXPECT_EQ(out.b, plainConvolution(r.kind, in.b, w, h, k, kw));
            EXPECT_EQ(alphas, std::vector<uint8_t>(size_t(w * h), 0));
            EXPECT_EQ(planeBytes(plane, w, h), out.g);
            gfx_FreePixelBitmap(bm);
            gfx_FreeAlpha(plane);
            // The setting lasts beyond a call, so it is put back for whatever runs next.
            gfx_ConvolvePlainLoops(0);
        }
    }
}

TEST_F(Convolve, SmallAndOddSizesEqualThePlainLoops)
{
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 2}, {13, 5}, {5, 13}};
    struct Row {
        char kind;
        double radius, sigma;
    } rows[] = {{'b', 0, 1.0}, {'b', 1, 0.4}, {'s', 1, 1.0}, {'g', 1, 0.0}, {'e', 2, 1.0}};
    for (const Size &z : sizes) {
        // The seed is made from the size, 107 for 1 x 7 and 701 for 7 x 1, so the sizes do not
        // share a picture.
        const Rgb in = picture(z.w, z.h, uint32_t(z.w * 100 + z.h));
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(1, r.kind) + " " + std::to_string(z.w) + "x" + std::to_string(z.h));
            int32_t kw = 0;
            // gfx_ConvolveBitmap uses sigma 1 when the radius is 0, so the reference kernel must
            // be made with the same sigma.
            const std::vector<double> k = engineKernel(r.kind, r.radius, r.radius == 0 ? 1.0 : r.sigma, &kw);
            EngineBitmap *bm = bitmapOf(in), *plane = planeOf(in.r, z.w, z.h);
            ASSERT_EQ(gfx_ConvolveBitmap(r.kind, bm, plane, z.w, z.h, nullptr, r.radius, r.sigma), 0);
            Rgb out = contentOf(bm, z.w, z.h);
            // The blur works at any size, even with width 7 on a single pixel. The square kinds
            // work only if the kernel fits in both directions: width 3 on 3 x 2 leaves the picture
            // alone, while width 5 on 13 x 5 filters.
            const bool filters = r.kind == 'b' || (kw <= z.w && kw <= z.h);
            EXPECT_EQ(out.r, filters ? plainConvolution(r.kind, in.r, z.w, z.h, k, kw) : in.r);
            EXPECT_EQ(out.b, filters ? plainConvolution(r.kind, in.b, z.w, z.h, k, kw) : in.b);
            EXPECT_EQ(planeBytes(plane, z.w, z.h), out.r);
            gfx_FreePixelBitmap(bm);
            gfx_FreeAlpha(plane);
        }
    }
}

TEST_F(Convolve, EdgeOfOneColourIsBlack)
{
    Rgb flat{9, 7, std::vector<uint8_t>(63, 200), std::vector<uint8_t>(63, 17), std::vector<uint8_t>(63, 255)};
    // These radii give widths 7, 3 and 7. The kernel must fit for the test to mean anything, and 7
    // is just the height of this picture.
    for (double radius : {0.0, 1.0, 2.5}) {
        // Opaque to begin with, so the zeros expected below also show that alpha was written and
        // not merely left.
        EngineBitmap *bm = bitmapOf(flat, 0xFF);
        ASSERT_EQ(gfx_ConvolveBitmap('g', bm, nullptr, 9, 7, nullptr, radius, 0.0), 0);
        std::vector<uint8_t> alphas;
        Rgb out = contentOf(bm, 9, 7, &alphas);
        EXPECT_EQ(out.r, std::vector<uint8_t>(63, 0)) << radius;
        EXPECT_EQ(out.g, std::vector<uint8_t>(63, 0));
        EXPECT_EQ(out.b, std::vector<uint8_t>(63, 0));
        EXPECT_EQ(alphas, std::vector<uint8_t>(63, 0));
        gfx_FreePixelBitmap(bm);
    }
}

TEST_F(Convolve, FiltersThatDoNothingLeaveEveryByte)
{
    struct Row {
        char kind;
        int32_t w, h;
        double radius, sigma;
        const char *why;
    } rows[] = {
        {'s', 3, 9, 2, 1.0, "sharpen width 5 on a 3-pixel-wide image"},
        {'e', 9, 4, 2, 1.0, "emboss width 5 on a 4-pixel-high image"},
        {'g', 6, 6, 3, 0.0, "edge width 7 on 6 x 6"},
        {'s', 6, 6, 0, 1.0, "sharpen width 7 (sigma 1) on 6 x 6"},
        {'b', 9, 9, 2, 0.0, "blur with radius 2 and no sigma"},
        {'b', 9, 9, 2, 5e-11, "blur with a sigma within 1e-10 of 0"},
        {'x', 9, 9, 1, 1.0, "an unknown kind"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Rgb in = picture(r.w, r.h, 77);
        EngineBitmap *bm = bitmapOf(in, 0x80);
        EngineBitmap *plane = planeOf(in.g, r.w, r.h);
        // Having nothing to do counts as success: the call returns 0, not an error.
        ASSERT_EQ(gfx_ConvolveBitmap(r.kind, bm, plane, r.w, r.h, nullptr, r.radius, r.sigma), 0);
        std::vector<uint8_t> alphas;
        Rgb out = contentOf(bm, r.w, r.h, &alphas);
        EXPECT_EQ(out.r, in.r);
        EXPECT_EQ(out.g, in.g);
        EXPECT_EQ(out.b, in.b);
        // Filtered pixels get alpha 0, so an alpha still at 0x80 proves that no pixel was written
        // back, even with the same colour.
        EXPECT_EQ(alphas, std::vector<uint8_t>(size_t(r.w * r.h), 0x80));
        EXPECT_EQ(planeBytes(plane, r.w, r.h), in.g);
        gfx_FreePixelBitmap(bm);
        gfx_FreeAlpha(plane);
    }
    // A width of exactly the image's size still filters.
    Rgb in = picture(5, 5, 78);
    EngineBitmap *bm = bitmapOf(in);
    ASSERT_EQ(gfx_ConvolveBitmap('s', bm, nullptr, 5, 5, nullptr, 2, 1.0), 0);
    EXPECT_NE(contentOf(bm, 5, 5).r, in.r);
    gfx_FreePixelBitmap(bm);
}

TEST_F(Convolve, RadiusZeroBlursWithSigmaOne)
{
    Rgb in = picture(20, 15, 5);
    EngineBitmap *a = bitmapOf(in), *b = bitmapOf(in), *c = bitmapOf(in);
    // Three calls that must all end in the same filter: a radius of 0 or less replaces sigma by 1,
    // whether the caller gave 0 or 4.
    ASSERT_EQ(gfx_ConvolveBitmap('b', a, nullptr, 20, 15, nullptr, 0, 0), 0);
    ASSERT_EQ(gfx_ConvolveBitmap('b', b, nullptr, 20, 15, nullptr, 0, 4.0), 0);
    ASSERT_EQ(gfx_ConvolveBitmap('b', c, nullptr, 20, 15, nullptr, -3, 4.0), 0);
    // The engine itself takes sigma as given: radius 0 with sigma 1.
    PixelAccess acc{};
    EngineBitmap *d = bitmapOf(in);
    ASSERT_NE(gfx_BeginPixelAccess(d, 0, &acc), 0u);
    // Goes below gfx_ConvolveBitmap, which does the replacing of sigma, so radius 0 and sigma 1
    // are stated outright. The job works on memory the caller has locked, and the access must stay
    // open until gfx_RunConvolution returns. The plane is left out.
    ConvolutionJob job{acc.pixels, 20, 15, acc.pixelsPerRow, acc.format, 4, nullptr, 0, 0.0, 1.0, 'b'};
    EXPECT_EQ(gfx_RunConvolution(&job), 0);
    gfx_EndPixelAccess(&acc);
    Rgb ra = contentOf(a, 20, 15);
    // Without this the four pictures could agree simply because none was filtered.
    EXPECT_NE(ra.r, in.r);
    EXPECT_EQ(contentOf(b, 20, 15).r, ra.r);
    EXPECT_EQ(contentOf(c, 20, 15).r, ra.r);
    EXPECT_EQ(contentOf(d, 20, 15).r, ra.r);
    for (EngineBitmap *bm : {a, b, c, d})
        gfx_FreePixelBitmap(bm);
}

TEST_F(Convolve, BlurReadsTheRoundedRowPass)
{
    // A single bright pixel: the column pass works on the row pass's truncated bytes, so a value
    // that truncation drops below 1 after the row pass never reaches the next rows.
    Rgb in{7, 7, std::vector<uint8_t>(49, 0), std::vector<uint8_t>(49, 0), std::vector<uint8_t>(49, 0)};
    in.r[3 * 7 + 3] = 255;
    int32_t w = 0;
    std::vector<double> k = engineKernel('b', 0, 1.0, &w);
    ASSERT_EQ(w, 7);
    std::vector<int32_t> rowPass(7);
    // The bright pixel at column 3 reaches output column x through kernel entry 6 - x. The middle
    // gives 0.38474 * 255 = 98.1, stored as 98, and the outermost 0.00579 * 255 = 1.48, stored as
    // 1. The column pass multiplies these whole numbers.
    for (int32_t x = 0; x < 7; x++)
        rowPass[x] = int32_t(k[size_t(3 - x + 3)] * 255.0);
    EngineBitmap *bm = bitmapOf(in);
    ASSERT_EQ(gfx_ConvolveBitmap('b', bm, nullptr, 7, 7, nullptr, 0, 0), 0);
    Rgb out = contentOf(bm, 7, 7);
    for (int32_t y = 0; y < 7; y++)
        for (int32_t x = 0; x < 7; x++)
            EXPECT_EQ(out.r[size_t(y * 7 + x)], int32_t(k[size_t(3 - y + 3)] * double(rowPass[x])))
                << x << "," << y;
    gfx_FreePixelBitmap(bm);
}

// ---------------------------------------------------------------------------------------------
// Layouts, planes and locks

TEST_F(ConvolveAdapter, EveryFourByteLayoutGivesTheSameColours)
{
    const Rgb in = picture(16, 12, 901);
    // Filled by the first layout; the other three are then compared with it, so the test checks
    // agreement between layouts and not the values themselves.
    Rgb first{};
    for (int32_t f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        SCOPED_TRACE(f);
        adapter.format = f;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *bm = gfx_AllocPixelBitmap(16, 12, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
        writeRgb(a, in, 0xC0);
        // Closed before filtering, because gfx_ConvolveBitmap takes its own lock when no access is
        // passed.
        gfx_EndPixelAccess(&a);
        // Two filters in a row cover both the square and the two-pass path, the second reading
        // pixels that the first wrote.
        ASSERT_EQ(gfx_ConvolveBitmap('s', bm, nullptr, 16, 12, nullptr, 1, 1.0), 0);
        ASSERT_EQ(gfx_ConvolveBitmap('b', bm, nullptr, 16, 12, nullptr, 2, 0.9), 0);
        ASSERT_NE(gfx_BeginPixelAccess(bm, PIXACCESS_READONLY, &a), 0u);
        std::vector<uint8_t> alphas;
        Rgb out = readRgb(a, 16, 12, &alphas);
        gfx_EndPixelAccess(&a);
        EXPECT_EQ(alphas, std::vector<uint8_t>(16 * 12, 0));
        if (first.r.empty()) {
            first = out;
            EXPECT_NE(out.r, in.r);
        } else {
            EXPECT_EQ(out.r, first.r);
            EXPECT_EQ(out.g, first.g);
            EXPECT_EQ(out.b, first.b);
        }
        // Freed while the adapter that owns the bitmap is still installed; only then is the
        // adapter taken away, ready for the next format.
        gfx_FreePixelBitmap(bm);
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(ConvolveAdapter, NarrowPixelsStayWhileTheirPlaneIsFiltered)
{
    const Rgb in = picture(10, 8, 44);
    // Layouts of two and three bytes per pixel: the filter passes over the pixels without an error
    // and still does the plane.
    for (int32_t f : {PIXFMT_RGB16, PIXFMT_RGB15_SWAP, PIXFMT_RGB24, PIXFMT_BGR24}) {
        SCOPED_TRACE(f);
        adapter.format = f;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *bm = gfx_AllocPixelBitmap(10, 8, 0, nullptr);
        EngineBitmap *plane = planeOf(in.r, 10, 8);
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
        writeRgb(a, in, 0);
        // A copy of the adapter's raw storage, so the comparison covers every byte, not only
        // unpacked colours.
        std::vector<uint8_t> before(adapter.of(bm)->pixels);
        gfx_EndPixelAccess(&a);
        ASSERT_EQ(gfx_ConvolveBitmap('b', bm, plane, 10, 8, nullptr, 1, 1.0), 0);
        EXPECT_EQ(adapter.of(bm)->pixels, before);
        EXPECT_NE(planeBytes(plane, 10, 8), in.r);
        gfx_FreePixelBitmap(bm);
        gfx_FreeAlpha(plane);
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(Convolve, PixelsAndPlaneTogetherMatchEachAlone)
{
    const Rgb in = picture(23, 17, 12);
    for (char kind : {'b', 's', 'g', 'e'}) {
        SCOPED_TRACE(kind);
        EngineBitmap *both = bitmapOf(in), *alone = bitmapOf(in);
        // The planes hold the picture's blue channel, which is why they can be compared with a.b
        // at the end.
        EngineBitmap *plane = planeOf(in.b, 23, 17), *planeAlone = planeOf(in.b, 23, 17);
        ASSERT_EQ(gfx_ConvolveBitmap(kind, both, plane, 23, 17, nullptr, 1.5, 1.0), 0);
        ASSERT_EQ(gfx_ConvolveBitmap(kind, alone, nullptr, 23, 17, nullptr, 1.5, 1.0), 0);
        ASSERT_EQ(gfx_ConvolveBitmap(kind, nullptr, planeAlone, 23, 17, nullptr, 1.5, 1.0), 0);
        Rgb a = contentOf(both, 23, 17);
        EXPECT_EQ(a.r, contentOf(alone, 23, 17).r);
        EXPECT_EQ(planeBytes(plane, 23, 17), planeBytes(planeAlone, 23, 17));
        EXPECT_EQ(planeBytes(plane, 23, 17), a.b) << "a plane is filtered as a channel is";
        gfx_FreePixelBitmap(both);
        gfx_FreePixelBitmap(alone);
        gfx_FreeAlpha(plane);
        gfx_FreeAlpha(planeAlone);
    }
}

TEST_F(Convolve, SizesAreCutToTheBitmaps)
{
    // A caller asking for more than the bitmaps hold gets the bitmaps filtered, nothing beyond.
    const Rgb in = picture(12, 9, 8);
    EngineBitmap *bm = bitmapOf(in), *ref = bitmapOf(in);
    EngineBitmap *plane = planeOf(in.g, 12, 9);
    // Without the cut, 400 x 300 on a 12 x 9 bitmap would read and write far outside its memory.
    // The clipped size must also be the one used for edge padding, or the border pixels would
    // differ from the reference.
    ASSERT_EQ(gfx_ConvolveBitmap('b', bm, plane, 400, 300, nullptr, 2, 1.0), 0);
    ASSERT_EQ(gfx_ConvolveBitmap('b', ref, nullptr, 12, 9, nullptr, 2, 1.0), 0);
    EXPECT_EQ(contentOf(bm, 12, 9).r, contentOf(ref, 12, 9).r);
    EXPECT_EQ(planeBytes(plane, 12, 9), contentOf(ref, 12, 9).g);
    gfx_FreePixelBitmap(bm);
    gfx_FreePixelBitmap(ref);
    gfx_FreeAlpha(plane);
}

TEST_F(ConvolveAdapter, FailedLocksReleaseWhatWasTaken)
{
    adapter.format = PIXFMT_BGRA32;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *bm = gfx_AllocPixelBitmap(8, 8, 0, nullptr);
    EngineBitmap *plane = gfx_AllocAlpha(8, 8, 1, nullptr, 0);
    // With the first lock refused there is nothing to give back; with the second refused the
    // pixels are already locked and must be released before the error is returned. openLocks shows
    // both.
    for (int32_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        adapter.refuseNthLock = nth;  // the pixels' lock, then the plane's
        EXPECT_EQ(gfx_ConvolveBitmap('b', bm, plane, 8, 8, nullptr, 1, 1.0), ERR_LOCKBMAP);
        EXPECT_EQ(adapter.refuseNthLock, 0) << "the lock was asked for";
        EXPECT_EQ(adapter.openLocks, 0);
    }
    // Now with a plane alone, whose lock is then the only one asked for.
    adapter.refuseLock = 1;
    EXPECT_EQ(gfx_ConvolveBitmap('s', nullptr, plane, 8, 8, nullptr, 1, 1.0), ERR_LOCKBMAP);
    adapter.refuseLock = 0;
    gfx_FreePixelBitmap(bm);
    gfx_FreeAlpha(plane);
}

TEST_F(ConvolveAdapter, AGivenAccessIsUsedAsItIs)
{
    adapter.format = PIXFMT_RGBA32;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    const Rgb in = picture(11, 6, 31);
    EngineBitmap *bm = gfx_AllocPixelBitmap(11, 6, 0, nullptr);
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(bm, 0, &a), 0u);
    writeRgb(a, in, 0);
    // Counted after the access was opened, so any increase could come only from the filter.
    int32_t locks = adapter.locks;
    EXPECT_EQ(gfx_ConvolveBitmap('e', bm, nullptr, 11, 6, &a, 1, 1.0), 0);
    EXPECT_EQ(adapter.locks, locks) << "no second lock";
    EXPECT_EQ(adapter.openLocks, 1) << "the caller's lock stays";
    Rgb out = readRgb(a, 11, 6);
    // Whoever opened the access also closes it; the filter must leave it valid, since the pixels
    // are read through it just above.
    gfx_EndPixelAccess(&a);
    EXPECT_NE(out.r, in.r);
    gfx_FreePixelBitmap(bm);
}

TEST_F(Convolve, OutOfMemoryIsReported)
{
    const Rgb in = picture(14, 10, 3);
    for (char kind : {'b', 's'}) {
        SCOPED_TRACE(kind);
        // Makes each allocation of the call fail in turn. The bitmaps are made before the failure
        // is set and freed after it is cleared, so only the filter's own allocations count. Once
        // fewer than n were counted the call ran undisturbed, must have succeeded, and the loop is
        // done.
        for (uint32_t n = 1; n < 50; n++) {
            EngineBitmap *bm = bitmapOf(in), *plane = planeOf(in.r, 14, 10);
            os_FailNthAlloc(n);
            int32_t r = gfx_ConvolveBitmap(kind, bm, plane, 14, 10, nullptr, 2, 1.0);
            uint32_t counted = os_FailNthAlloc(0);
            gfx_FreePixelBitmap(bm);
            gfx_FreeAlpha(plane);
            if (counted < n) {
                EXPECT_EQ(r, 0);
                break;
            }
            EXPECT_EQ(r, ERR_MEM) << "allocation " << n << " failed";
        }
    }
    // A kernel that cannot be had at all.
    EngineBitmap *bm = bitmapOf(in);
    // A radius of 1e12 asks for a kernel wider than an int32_t can count. That must end as a
    // memory error with the picture unchanged.
    EXPECT_EQ(gfx_ConvolveBitmap('b', bm, nullptr, 14, 10, nullptr, 1e12, 1.0), ERR_MEM);
    EXPECT_EQ(contentOf(bm, 14, 10).r, in.r);
    gfx_FreePixelBitmap(bm);
}

// ---------------------------------------------------------------------------------------------
// Soft masks

namespace {

// A 10 x 10 shape: a ring with a hole, as each source kind holds it.
bool inShape(int32_t x, int32_t y)
{
    // Doubling the coordinates puts the centre, 4.5, on a whole number, so the test is exact. The
    // outer limit 81 is a radius of 4.5 pixels and the inner 9 one of 1.5: pixel (4, 4) has d = 2
    // and lies in the hole, (3, 4) has 10 and is set, and the corner (0, 0) has 162 and is
    // outside.
    int32_t dx = 2 * x - 9, dy = 2 * y - 9;
    int32_t d = dx * dx + dy * dy;
    return d <= 81 && d >= 9;
}

struct Sources {
    EngineBitmap *alpha, *mask, *pens;
};

// The shape at (2, 1) of 13 x 12 sources, so that the source offsets matter.
Sources shapeSources(uint8_t alphaValue)
{
    Sources s{gfx_AllocAlpha(13, 12, 1, nullptr, 0), gfx_AllocMask(nullptr, 13, 12, 1, nullptr, 0),
              gfx_AllocPenPlane(13, 12, 1)};
    uint8_t *a, *m, *p;
    int32_t ar, mr, pr;
    uintptr_t ta = gfx_LockBitmap(s.alpha, &a, &ar, 1), tm = gfx_LockBitmap(s.mask, &m, &mr, 1),
              tp = gfx_LockBitmap(s.pens, &p, &pr, 1);
    for (int32_t y = 0; y < 12; y++)
        for (int32_t x = 0; x < 13; x++) {
            bool on = x >= 2 && y >= 1 && x < 12 && y < 11 && inShape(x - 2, y - 1);
            a[y * ar + x] = on ? alphaValue : 0;
            // Pens inside the shape run from 1 to 5, so none of them can be taken for the
            // transparent 7.
            p[y * pr + x] = on ? uint8_t(1 + (x + y) % 5) : 7;  // pen 7 is the transparent one
            // One bit per pixel with the leftmost in the top bit: x = 9 sets 0x40 in the second
            // byte. Bits are only added here, so the mask has to start out all zero.
            if (on)
                m[y * mr + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    gfx_UnlockBitmap(ta);
    gfx_UnlockBitmap(tm);
    gfx_UnlockBitmap(tp);
    return s;
}

void freeSources(Sources &s)
{
    // Each kind of bitmap goes back through the free function that matches its allocator.
    gfx_FreeAlpha(s.alpha);
    gfx_FreeMask(s.mask);
    gfx_FreePenPlane(s.pens);
}

// What the mask must hold: the shape with the value at (p, p), blurred by the engine.
std::vector<uint8_t> expectedMask(bool whole, int32_t value, double radius, double sigma)
{
    // The padding is the radius without its fraction, on all four sides: radius 4 gives 18 x 18,
    // radius 3 gives 16 x 16. Because the blur itself is done by the engine, comparing with this
    // checks padding, placement and choice of source, while the blur's arithmetic is tested
    // elsewhere.
    int32_t p = int32_t(radius), n = 10 + 2 * p;
    std::vector<uint8_t> bytes(size_t(n * n), 0);
    for (int32_t y = 0; y < 10; y++)
        for (int32_t x = 0; x < 10; x++)
            if (whole || inShape(x, y))
                bytes[size_t((y + p) * n + x + p)] = uint8_t(value);
    EngineBitmap *plane = planeOf(bytes, n, n);
    EXPECT_EQ(gfx_ConvolveBitmap('b', nullptr, plane, n, n, nullptr, radius, sigma), 0);
    std::vector<uint8_t> v = planeBytes(plane, n, n);
    gfx_FreeAlpha(plane);
    return v;
}

}  // namespace

TEST_F(Convolve, SoftMaskPadsByTheRadiusAndBlurs)
{
    EngineBitmap *m = gfx_BuildSoftMask(nullptr, nullptr, nullptr, -1, 0, 0, 10, 10, 200, 0, 0, 4.0, 4.0 / 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(gfx_GetBitmapAttr(m, BMATTR_WIDTH), 18u);
    EXPECT_EQ(gfx_GetBitmapAttr(m, BMATTR_HEIGHT), 18u);
    std::vector<uint8_t> v = planeBytes(m, 18, 18);
    // The filled square covers 4 to 13, and the kernel for radius 4 reaches four pixels each way,
    // from 5 to 13 around this point. It sees nothing but 200, and only truncation can take a
    // little off.
    EXPECT_NEAR(v[9 * 18 + 9], 200, 2);
    for (int32_t i : {0, 17, 17 * 18, 18 * 18 - 1})
        EXPECT_LE(v[size_t(i)], 2) << i;
    EXPECT_EQ(v, expectedMask(true, 200, 4.0, 4.0 / 3));
    gfx_FreeAlpha(m);
}

TEST_F(Convolve, SoftMaskFromEachSource)
{
    // The alpha source holds 90 while the mask is built with 150: a source only says which pixels
    // belong, and the value comes from the call.
    Sources s = shapeSources(90);
    const std::vector<uint8_t> shape = expectedMask(false, 150, 3.0, 1.0);
    struct Row {
        const char *name;
        EngineBitmap *alpha, *mask, *pens;
        int32_t pen;
        bool whole;
    } rows[] = {
        {"pen plane with its transparent pen", nullptr, nullptr, s.pens, 7, false},
        {"pen plane before an alpha channel", s.alpha, nullptr, s.pens, 7, false},
        {"alpha channel, any non-zero byte", s.alpha, nullptr, nullptr, 7, false},
        {"mask before the pen plane", nullptr, s.mask, s.pens, 7, false},
        {"alpha channel before a mask", s.alpha, s.mask, nullptr, 7, false},
        {"no source: the rectangle", nullptr, nullptr, nullptr, 7, true},
        {"pen plane without a transparent pen", nullptr, nullptr, s.pens, -1, true},
    };
    const std::vector<uint8_t> whole = expectedMask(true, 150, 3.0, 1.0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The rectangle starts at (2, 1), where shapeSources put the shape. Reading from the
        // origin would shift it and fail every row that expects the shape.
        EngineBitmap *m = gfx_BuildSoftMask(r.alpha, r.mask, r.pens, r.pen, 2, 1, 10, 10, 150, 0, 0, 3.0, 1.0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(planeBytes(m, 16, 16), r.whole ? whole : shape);
        gfx_FreeAlpha(m);
    }
    freeSources(s);
}

TEST_F(Convolve, SoftMaskHardensAndBlursAlphaAgain)
{
    Sources s = shapeSources(255);
    const double radius = 4.0, sigma = 4.0 / 3;
    std::vector<uint8_t> blurred = expectedMask(false, 255, radius, sigma);
    std::vector<uint8_t> hard = blurred;
    // Every non-zero byte becomes 255, even a 1 at the outer rim of the blur, so hardening widens
    // the shape by as far as the blur still left a trace.
    for (uint8_t &b : hard)
        b = b ? 255 : 0;
    // The second pass: radius / 2 and sigma (radius / 2) / 3 over the hardened plane.
    EngineBitmap *again = planeOf(hard, 18, 18);
    ASSERT_EQ(gfx_ConvolveBitmap('b', nullptr, again, 18, 18, nullptr, 2.0, 2.0 / 3), 0);
    std::vector<uint8_t> twice = planeBytes(again, 18, 18);
    gfx_FreeAlpha(again);
    // Makes sure the two expectations differ; otherwise the rows below could not tell whether the
    // second pass had run.
    ASSERT_NE(twice, hard);

    // The second pass depends on two conditions besides its own flag: the plane must have been
    // hardened, and the source must be an alpha channel. The first and last rows each break one of
    // them.
    struct Row {
        const char *name;
        EngineBitmap *alpha, *pens;
        uint32_t harden, second;
        const std::vector<uint8_t> *want;
    } rows[] = {
        {"alpha, not hardened: no second pass either", s.alpha, nullptr, 0, 1, &blurred},
        {"alpha, hardened", s.alpha, nullptr, 1, 0, &hard},
        {"alpha, hardened, second pass", s.alpha, nullptr, 1, 1, &twice},
        {"pens, hardened, second pass asked: only for alpha", nullptr, s.pens, 1, 1, &hard},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EngineBitmap *m = gfx_BuildSoftMask(r.alpha, nullptr, r.pens, 7, 2, 1, 10, 10, 255, r.harden, r.second,
                                            radius, sigma);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(planeBytes(m, 18, 18), *r.want);
        gfx_FreeAlpha(m);
    }
    freeSources(s);
}

TEST_F(Convolve, SoftMaskRefusals)
{
    // A width of 0 and a height of -1 are both refused, even though the padding of 2 would make
    // the padded size positive.
    EXPECT_EQ(gfx_BuildSoftMask(nullptr, nullptr, nullptr, -1, 0, 0, 0, 10, 255, 0, 0, 2, 1), nullptr);
    EXPECT_EQ(gfx_BuildSoftMask(nullptr, nullptr, nullptr, -1, 0, 0, 10, -1, 255, 0, 0, 2, 1), nullptr);
    // A negative radius pads nothing and blurs with radius 0.
    EngineBitmap *m = gfx_BuildSoftMask(nullptr, nullptr, nullptr, -1, 0, 0, 10, 10, 255, 0, 0, -2, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(gfx_GetBitmapAttr(m, BMATTR_WIDTH), 10u);
    gfx_FreeAlpha(m);
    // Every allocation failing in turn gives NULL and leaves nothing behind.
    Sources s = shapeSources(255);
    // The same counting scheme as for the filter, here over the mask's plane, both blurs and the
    // hardening between them. A failure in any step must give up the half-built mask and return
    // NULL.
    for (uint32_t n = 1; n < 60; n++) {
        os_FailNthAlloc(n);
        EngineBitmap *r = gfx_BuildSoftMask(s.alpha, nullptr, nullptr, -1, 2, 1, 10, 10, 255, 1, 1, 4, 4.0 / 3);
        uint32_t counted = os_FailNthAlloc(0);
        if (counted < n) {
            ASSERT_NE(r, nullptr);
            gfx_FreeAlpha(r);
            break;
        }
        EXPECT_EQ(r, nullptr) << "allocation " << n;
        if (r)
            gfx_FreeAlpha(r);
    }
    freeSources(s);
}

TEST_F(ConvolveAdapter, SoftMaskLockFailuresGiveNull)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *alpha = gfx_AllocAlpha(10, 10, 1, nullptr, 0);
    for (int32_t nth = 1; nth < 12; nth++) {
        // Refuses the nth lock only. The adapter sets the field to 0 when it has done so, which is
        // how the loop learns whether the call got that far.
        adapter.refuseNthLock = nth;
        EngineBitmap *m = gfx_BuildSoftMask(alpha, nullptr, nullptr, -1, 0, 0, 10, 10, 255, 1, 1, 4, 4.0 / 3);
        bool refused = adapter.refuseNthLock == 0;
        // Cleared by hand for the last round, where fewer than nth locks were taken and the
        // pending refusal would otherwise strike a later lock.
        adapter.refuseNthLock = 0;
        // Holds for refused and completed builds alike: whichever lock fails, the ones already
        // held must have been released.
        EXPECT_EQ(adapter.openLocks, 0);
        if (!refused) {
            ASSERT_NE(m, nullptr);
            gfx_FreeAlpha(m);
            break;
        }
        EXPECT_EQ(m, nullptr) << "lock " << nth << " refused";
    }
    gfx_FreeAlpha(alpha);
}
