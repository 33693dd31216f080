// The distortion engine: the methods' set-up as one table with ImageMagick's output boxes beside
// it, the perspective solver against numpy, point sampling against ImageMagick's nearest pixels,
// the planes each kind of source gets, the smooth sampler against a model of its bilinear
// fallback and ImageMagick's EWA, the pixel limit and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "distort_fixture.h"
#include "vm/err/err_codes.h"

using namespace distorttest;

namespace {

// The same size is written out as text or numbers elsewhere: the 64x48 canvas in magickBox, the P6
// header of the point test, the corner points of the perspective cases and the 2.0 / 48 scale. A
// change here has to be carried to each of them.
constexpr int32_t W = 64, H = 48;
constexpr double kPi = 3.14159265358979323846;

// One call of the set-up. rc is compared with ctx.error; a row with a nonzero rc goes no further
// than the coefficient check, so its imArgs is not read.
struct SetupRow {
    const char *what;
    int32_t method;
    std::vector<double> values;
    int32_t rc;
    std::string imArgs = "-";  // what ImageMagick is given; "-" the same values, "" no comparison
};

// Built on the first call and handed out by reference, so the vectors and strings are made only
// once.
const std::vector<SetupRow> &setupRows()
{
    // The rows fix the accepted value counts. A barrel takes 4, 6, 8 or 10: one polynomial or two,
    // each with or without a centre. A polar takes 0, 1, 2, 4, 5 or 6, so half a centre (3) is
    // refused. The limits of 1e-6 for the arc's angle and top radius are probed just below, at
    // 9e-7.
    static const std::vector<SetupRow> rows = {
        {"barrel of 3 values", DISTORT_BARREL, {0.1, 0.2, 0.3}, ERR_WRONGUSAGE, ""},
        {"barrel of 5 values", DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4, 5}, ERR_WRONGUSAGE, ""},
        {"barrel of 7 values", DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4, 5, 6, 7}, ERR_WRONGUSAGE, ""},
        {"barrel of 9 values", DISTORT_BARREL, {0, 0, 0, 1, 0, 0, 0, 1, 9}, ERR_WRONGUSAGE, ""},
        {"barrel of 4 values", DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4}, 0},
        {"barrel with a centre", DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4, 10, 20}, 0},
        {"barrel by axes", DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4, 0.0, 0.1, 0.0, 0.9}, 0},
        {"barrel by axes with a centre", DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4, 0.0, 0.1, 0.0, 0.9, 3, 4}, 0},
        {"arc below 1e-6 degrees", DISTORT_ARC, {9e-7}, ERR_WRONGUSAGE, ""},
        {"arc with a top radius below 1e-6", DISTORT_ARC, {60, 0, 9e-7}, ERR_WRONGUSAGE, ""},
        {"arc of 60", DISTORT_ARC, {60}, 0},
        {"arc of 360", DISTORT_ARC, {360}, 0},
        {"arc turned", DISTORT_ARC, {90, 45}, 0},
        {"arc turned past a turn", DISTORT_ARC, {90, 405}, 0},
        {"arc with a top radius", DISTORT_ARC, {90, 45, 40}, 0},
        {"arc with both radii", DISTORT_ARC, {120, 30, 50, 10}, 0},
        {"arc of many turns", DISTORT_ARC, {1000, -30, 30, 20}, 0},
        {"polar of 3 values", DISTORT_POLAR, {20, 5, 30}, ERR_WRONGUSAGE, ""},
        {"polar of 7 values", DISTORT_POLAR, {20, 5, 30, 20, 0, 90, 1}, ERR_WRONGUSAGE, ""},
        {"polar without values", DISTORT_POLAR, {}, 0, "0"},
        {"polar of radius 0", DISTORT_POLAR, {0}, 0},
        {"polar to the farthest corner", DISTORT_POLAR, {-1}, 0},
        {"polar with an inner radius", DISTORT_POLAR, {20, 5}, 0},
        {"polar with a centre", DISTORT_POLAR, {20, 5, 30, 20}, 0},
        {"polar with a start", DISTORT_POLAR, {20, 5, 30, 20, 45}, 0},
        {"polar with equal angles", DISTORT_POLAR, {20, 5, 30, 20, 10, 10}, 0},
        {"polar half a turn", DISTORT_POLAR, {20, 5, 30, 20, 0, 180}, 0},
        {"polar inner beyond outer", DISTORT_POLAR, {10, 12}, ERR_WRONGUSAGE, ""},
        {"polar negative inner", DISTORT_POLAR, {10, -1}, ERR_WRONGUSAGE, ""},
        {"perspective in place", DISTORT_PERSPECTIVE, {0, 0, 0, 0, 64, 0, 64, 0, 64, 48, 64, 48, 0, 48, 0, 48}, 0},
        {"perspective", DISTORT_PERSPECTIVE, {0, 0, 5, 3, 64, 0, 60, 0, 64, 48, 50, 40, 0, 48, 0, 48}, 0},
        {"perspective far", DISTORT_PERSPECTIVE, {0, 0, 20, 0, 64, 0, 44, 0, 64, 48, 64, 48, 0, 48, 0, 48}, 0},
        {"perspective of collinear points", DISTORT_PERSPECTIVE,
         {0, 0, 0, 0, 64, 0, 10, 10, 64, 48, 20, 20, 0, 48, 30, 30}, ERR_WRONGUSAGE, ""},
        {"perspective of 15 values", DISTORT_PERSPECTIVE, {0, 0, 0, 0, 64, 0, 64, 0, 64, 48, 64, 48, 0, 48, 0},
         ERR_WRONGUSAGE, ""},
    };
    return rows;
}

// ImageMagick's box for a mapping of a 64 x 48 picture: width, height, x and y offset.
std::vector<int> magickBox(int32_t method, const std::string &args)
{
    // With +distort ImageMagick sizes the canvas to the result, and %X %Y print where that canvas
    // lies, with a sign that %d reads. The error output is joined in, so a complaint in place of
    // the numbers ends in the parse check below.
    const std::string out = mvtest::run(magick() + " -size 64x48 xc:red -virtual-pixel transparent +distort " +
                                        methodName(method) + " '" + args + "' -format '%w %h %X %Y' info: 2>&1");
    int w, h, x, y;
    // Fewer than four numbers give an empty vector, which the caller must test before it indexes
    // the box.
    if (std::sscanf(out.c_str(), "%d %d %d %d", &w, &h, &x, &y) != 4)
        return {};
    return {w, h, x, y};
}

TEST(DistortSetup, MethodsCheckTheirValuesAndBoxTheirOutputAsImageMagickDoes)
{
    for (const SetupRow &r : setupRows()) {
        SCOPED_TRACE(r.what);
        // The constructor runs the set-up on a 64 x 48 source; what follows only reads the context
        // it filled.
        Mapping s(r.method, r.values, W, H);
        EXPECT_EQ(s.ctx.error, r.rc);
        if (r.rc) {
            // A refused set-up must leave zeros, including in the coefficients it could have
            // worked out before it met the bad value.
            for (double c : s.ctx.coefficients)
                EXPECT_EQ(c, 0.0) << "coefficients are left behind";
            continue;
        }
        if (r.imArgs.empty())
            continue;
        // The polar row without values names its own argument, "0", since joining no values would
        // give ImageMagick nothing to work on.
        const std::vector<int> box = magickBox(r.method, r.imArgs == "-" ? joined(r.values) : r.imArgs);
        // This has to be an ASSERT: box[0] to box[3] are read next, and an empty vector has none
        // of them. It also ends the test, so the rows after it are not tried.
        ASSERT_EQ(box.size(), 4u) << "ImageMagick gave no box";
        EXPECT_EQ(s.ctx.outWidth, box[0]);
        EXPECT_EQ(s.ctx.outHeight, box[1]);
        EXPECT_EQ(s.ctx.offsetX, box[2]);
        EXPECT_EQ(s.ctx.offsetY, box[3]);
    }
}

TEST(DistortSetup, TheMethodsCoefficientsFollowTheirDefaults)
{
    // Radii are measured in units of half the shorter side: 2 / min(64, 48) = 1 / 24, so a
    // distance of 24 pixels counts as 1.
    const double rscale = 2.0 / 48;
    {
        Mapping s(DISTORT_BARREL, {0.1, 0.2, 0.3, 0.4}, W, H);
        const double *c = s.ctx.coefficients;
        // Compared with EXPECT_EQ, so the grouping matters: the powers of rscale are multiplied
        // first and the value last. Here that is 0.1 * (1/24)^3, about 7.23e-6. Another order of
        // the same factors may differ in the last bit.
        EXPECT_EQ(c[0], 0.1 * (rscale * rscale * rscale));
        EXPECT_EQ(c[1], 0.2 * (rscale * rscale));
        EXPECT_EQ(c[2], 0.3 * rscale);
        // The constant term belongs to power zero of the radius and is therefore not scaled.
        EXPECT_EQ(c[3], 0.4);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c[4 + i], c[i]) << "one set for both axes";
        // The centre defaults to (64 - 1) / 2 and (48 - 1) / 2, not to half the size.
        EXPECT_EQ(c[8], 31.5);
        EXPECT_EQ(c[9], 23.5);
        EXPECT_EQ(s.ctx.outWidth, W);
        EXPECT_EQ(s.ctx.outHeight, H);
    }
    {
        // Ten values: four for x, four for y, then the centre. The second set is scaled like the
        // first, so its linear term 0.5 becomes 0.5 / 24, while its constant 2 and the centre (7,
        // 9) are kept as given.
        Mapping s(DISTORT_BARREL, {0, 0, 0, 1, 0, 0, 0.5, 2, 7, 9}, W, H);
        EXPECT_EQ(s.ctx.coefficients[6], 0.5 * rscale);
        EXPECT_EQ(s.ctx.coefficients[7], 2.0);
        EXPECT_EQ(s.ctx.coefficients[8], 7.0);
        EXPECT_EQ(s.ctx.coefficients[9], 9.0);
    }
    {
        Mapping s(DISTORT_POLAR, {}, W, H);
        const double *c = s.ctx.coefficients;
        EXPECT_EQ(c[0], 24.0) << "the nearest edge from (W/2, H/2)";
        EXPECT_EQ(c[4], -kPi);
        EXPECT_EQ(c[5], kPi) << "a full turn";
        EXPECT_EQ(c[2], 0.0) << "centred on the origin";
        EXPECT_EQ(c[3], 0.0);
        // A radius of 24 about the origin covers 48 pixels, from -24 to 24; one more pixel on each
        // side makes the width 50, starting at -25.
        EXPECT_EQ(s.ctx.offsetX, -25);
        EXPECT_EQ(s.ctx.outWidth, 50);
    }
    {
        Mapping s(DISTORT_POLAR, {-1}, W, H);
        // From the middle (32, 24) a corner is sqrt(32 * 32 + 24 * 24) = 40 away.
        EXPECT_EQ(s.ctx.coefficients[0], 40.0) << "the farthest corner";
    }
    {
        Mapping s(DISTORT_POLAR, {20, 5, 30, 20, 10, 10}, W, H);
        // Start and end are both 10 degrees. Taken literally the span would be 0, which leaves
        // nothing to map, so it is read as 360 degrees.
        EXPECT_DOUBLE_EQ(s.ctx.coefficients[5] - s.ctx.coefficients[4], 2 * kPi) << "equal angles are a full turn";
        EXPECT_EQ(s.ctx.coefficients[2], 30.0) << "a given centre stays";
    }
    {
        Mapping s(DISTORT_ARC, {360}, W, H);
        EXPECT_EQ(s.ctx.outWidth, s.ctx.outHeight);
        EXPECT_EQ(s.ctx.offsetX, s.ctx.offsetY);
        EXPECT_EQ(s.ctx.offsetX, -s.ctx.outWidth / 2) << "a square round the origin";
    }
    {
        // The rotation is brought into one turn before the box.
        Mapping a(DISTORT_ARC, {90, 45}, W, H), b(DISTORT_ARC, {90, 405}, W, H);
        // 405 degrees is 45 plus a turn. Taking the turn off in radians rounds differently from
        // converting 45 directly, hence a tolerance and not equality.
        EXPECT_NEAR(a.ctx.coefficients[0], b.ctx.coefficients[0], 1e-12);
        EXPECT_GE(b.ctx.coefficients[0], -kPi);
        EXPECT_LE(b.ctx.coefficients[0], kPi);
    }
}

// The corners left where they are: the box from (0, 0) to (W, H), an output two pixels larger at
// (-1, -1) whose outer ring samples outside the source. The least-squares solution is off by about
// 1e-14, so a point meant to fall on a whole number may land a hair below it and truncation takes
// the pixel before: a ring pixel then shows the edge pixel, an inner one its left or upper
// neighbour.
TEST(DistortSetup, CornersInPlaceGiveTheSourceInsideARing)
{
    Source s;
    s.w = W;
    s.h = H;
    s.pixels = pixelsOf(W, H, pattern);
    const std::vector<double> v = {0, 0, 0, 0, 64, 0, 64, 0, 64, 48, 64, 48, 0, 48, 0, 48};
    Result r;
    distort(r, s, DISTORT_PERSPECTIVE, v, 0);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.w, W + 2);
    ASSERT_EQ(r.h, H + 2);
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.alpha, nullptr);
    // A second set-up from the same values, so that the loop can ask where each output pixel was
    // sampled; distort() hands back only the planes.
    Mapping m(DISTORT_PERSPECTIVE, v, W, H);
    const std::vector<uint8_t> bits = bitsOf(r.mask, r.w, r.h);
    const std::vector<uint32_t> rgb = rgbOf(r.pixels, r.w, r.h);
    int empty = 0, exact = 0;
    for (int32_t y = 0; y < r.h; y++)
        for (int32_t x = 0; x < r.w; x++) {
            const bool ring = x == 0 || y == 0 || x == r.w - 1 || y == r.h - 1;
            const size_t i = size_t(y) * r.w + x;
            const DistortPoint p = img_DistortMapPixel(&m.ctx, x, y);
            // sx and sy put pixel centres at i + 0.5, so taking 0.5 off gives a position that is
            // whole on a pixel. The output starts at -1, hence output pixel x should land on
            // source column x - 1.
            const double u = p.sx - 0.5, vv = p.sy - 0.5;
            EXPECT_TRUE(std::fabs(u - (x - 1)) < 1e-9 && std::fabs(vv - (y - 1)) < 1e-9) << x << "," << y;
            // This predicts what truncation takes. For x = 5 the position should be 4; if it comes
            // out as 3.99999999999999 the engine reads column 3, which is x - 2.
            const int32_t sx = u < x - 1 ? x - 2 : x - 1, sy = vv < y - 1 ? y - 2 : y - 1;
            if (!ring) {
                EXPECT_EQ(bits[i], 1) << x << "," << y;
                // At x = 1 a position a hair below 0 predicts column -1, but truncation toward
                // zero still reads column 0, so the prediction is clamped at 0.
                EXPECT_EQ(rgb[i], pattern(std::max(sx, 0), std::max(sy, 0))) << x << "," << y;
                // Adds 1 for a pixel that met its own source pixel in both directions, 0
                // otherwise.
                exact += sx == x - 1 && sy == y - 1;
                continue;
            }
            if (!bits[i]) {
                empty++;
                EXPECT_EQ(rgb[i], 0u) << x << "," << y;
            } else {
                // A ring pixel may show only the edge. At x = 65 the position 64 can fall to
                // 63.99999999999999 and read column 63, and at x = 0 the position -1 can rise a
                // little and truncate to 0. Clamping to the source names that edge pixel on either
                // side.
                EXPECT_EQ(rgb[i], pattern(std::min(std::max(sx, 0), W - 1), std::min(std::max(sy, 0), H - 1)))
                    << x << "," << y;
            }
        }
    // The ring of a 66 x 50 output has 228 pixels; more than 64 of them must be empty, so rounding
    // may not fill it.
    EXPECT_GT(empty, W) << "the ring is mostly empty";
    // Without this the loop would also accept an image shifted by one pixel throughout, since it
    // follows the rounding of the mapping. At least a quarter of the 3072 inner pixels must be
    // exact.
    EXPECT_GT(exact, W * H / 4) << "the mapping is not the identity";
}

// numpy solves the same normal equations; the inverse takes the control points back.
TEST(DistortSetup, PerspectiveCoefficientsAreThoseOfNumpyAndInvertBack)
{
    int status = -1;
    // Only the exit status of the import counts; the interpreter is named by its full path so that
    // the probe and the later runs use the same one.
    mvtest::run("/usr/bin/python3 -c 'import numpy' 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "python3-numpy is not installed for /usr/bin/python3";
    // Four numbers per point: the source position, then where it goes in the output.
    const std::vector<std::vector<double>> cases = {
        {0, 0, 5, 3, 64, 0, 60, 0, 64, 48, 50, 40, 0, 48, 0, 48},
        {0, 0, 20, 0, 64, 0, 44, 0, 64, 48, 64, 48, 0, 48, 0, 48},
        {0, 0, -7.5, 2.25, 64, 0, 70, -4, 64, 48, 58, 51, 0, 48, 3, 44.5},
        {1, 2, 10, 11, 30, 4, 40, 9, 33, 40, 41, 47, 2, 37, 12, 44},
    };
    mvtest::TempDir dir;
    for (const auto &v : cases) {
        SCOPED_TRACE(joined(v));
        Mapping s(DISTORT_PERSPECTIVE, v, W, H);
        ASSERT_EQ(s.ctx.error, 0);
        // The script solves for the direction the engine samples in, from output (x, y) to source
        // (u, w). Each point gives two equations, one for u and one for w, with the ninth
        // coefficient fixed at 1. Four points thus give eight equations, which are summed into the
        // 8 x 8 normal matrix M and the right side b.
        const std::string py = "import numpy as np\n"
                               "v = [float(t) for t in '" + joined(v) + "'.split()]\n"
                               "M = np.zeros((8, 8)); b = np.zeros(8)\n"
                               "for p in range(4):\n"
                               "    u, w, x, y = v[4 * p:4 * p + 4]\n"
                               "    for t, r in (([x, y, 1, 0, 0, 0, -x * u, -y * u], u), ([0, 0, 0, x, y, 1, -x * w, -y * w], w)):\n"
                               "        t = np.array(t); M += np.outer(t, t); b += r * t\n"
                               "print(' '.join(repr(c) for c in np.linalg.solve(M, b)))\n";
        mvtest::writeFile(dir / "solve.py", py);
        std::istringstream out(mvtest::run("/usr/bin/python3 " + (dir / "solve.py")));
        for (int i = 0; i < 8; i++) {
            // If the output has run out, the read leaves NAN in place. A comparison with NAN
            // fails, so missing numbers cannot pass as a match.
            double c = NAN;
            out >> c;
            // The tolerance is absolute for coefficients up to 1 and grows with their size beyond
            // that.
            EXPECT_NEAR(s.ctx.coefficients[i], c, 1e-9 * std::max(1.0, std::fabs(c))) << "c" << i;
        }
        double inverse[8];
        // The coefficients lead from output to source, so their inverse must take each source
        // corner (u, w) to the output point given for it.
        img_InvertPerspective(s.ctx.coefficients, inverse);
        for (int p = 0; p < 4; p++) {
            const double u = v[p * 4], w = v[p * 4 + 1];
            // The inverse too is eight numbers with an implied ninth of 1, which is the 1 added to
            // this denominator.
            const double den = inverse[6] * u + inverse[7] * w + 1;
            EXPECT_NEAR((inverse[0] * u + inverse[1] * w + inverse[2]) / den, v[p * 4 + 2], 1e-9) << "point " << p;
            EXPECT_NEAR((inverse[3] * u + inverse[4] * w + inverse[5]) / den, v[p * 4 + 3], 1e-9) << "point " << p;
        }
    }
}

// Among equal pivots the last one found wins, and the column exchanges are undone at the end:
// the inverse of a matrix that needs both.
TEST(DistortSetup, GaussJordanInvertsAndSolvesWithExchanges)
{
    const double a[3][3] = {{0, 2, 1}, {2, 0, 1}, {1, 1, 0}};  // equal largest pivots, a zero diagonal
    // The solver overwrites both arguments, so the matrix goes in as a copy and a[][] stays for
    // the checks. vec is indexed by vector first and row second: two right sides of three numbers.
    double **m = img_AllocMatrix(3, 3);
    double **vec = img_AllocMatrix(2, 3);
    ASSERT_TRUE(m && vec);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i][j] = a[i][j];
    // The solutions are (1, 1, 1) and (1.5, 2.5, -4).
    const double b0[3] = {3, 3, 2}, b1[3] = {1, -1, 4};
    for (int i = 0; i < 3; i++) {
        vec[0][i] = b0[i];
        vec[1][i] = b1[i];
    }
    ASSERT_EQ(img_GaussJordan(m, vec, 3, 2), 1);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 3; i++) {
            // The solutions stand where the right sides were; multiplying them by the original
            // matrix must give those right sides again.
            double sum = 0;
            for (int j = 0; j < 3; j++)
                sum += a[i][j] * vec[k][j];
            EXPECT_NEAR(sum, k ? b1[i] : b0[i], 1e-12) << "vector " << k << " row " << i;
        }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // The matrix has been replaced by its inverse in place. An exchange left undone would
            // show here as swapped rows or columns of the product.
            double product = 0;
            for (int k = 0; k < 3; k++)
                product += a[i][k] * m[k][j];
            EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    img_FreeMatrix(m, 3);
    img_FreeMatrix(vec, 2);
    // A singular matrix is refused.
    m = img_AllocMatrix(2, 2);
    // The second row is twice the first, with a determinant of 1 * 4 - 2 * 2 = 0. Numbers this
    // small cancel without rounding, so the refusal does not hang on a tolerance.
    vec = img_AllocMatrix(1, 2);
    m[0][0] = 1;
    m[0][1] = 2;
    m[1][0] = 2;
    m[1][1] = 4;
    EXPECT_EQ(img_GaussJordan(m, vec, 2, 1), 0);
    img_FreeMatrix(m, 2);
    img_FreeMatrix(vec, 1);
}

// ---------------------------------------------------------------------------------------------
// Point sampling

TEST(DistortPoint, TheIdentityReproducesEveryPixelOfEveryKind)
{
    // The flags say which planes the source is given. Pens stand in place of pixels, not beside
    // them.
    struct Kind {
        const char *what;
        bool mask, alpha, pens, pixels;
    } kinds[] = {
        {"plain", false, false, false, true},
        {"masked", true, false, false, true},
        {"alpha", false, true, false, true},
        {"pens", false, false, true, false},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        Source s;
        s.w = 13;
        s.h = 9;
        if (k.pixels)
            s.pixels = pixelsOf(s.w, s.h, pattern);
        // The mask is made from s.pixels, so the pixels have to exist by now.
        if (k.mask)
            s.mask = maskOf(s.pixels, s.w, s.h, [](int32_t x, int32_t y) { return (x + y) % 3 != 0; });
        if (k.alpha)
            s.alpha = planeOf(false, s.w, s.h, [](int32_t x, int32_t y) { return uint8_t(x * 19 + y); });
        if (k.pens)
            s.pens = planeOf(true, s.w, s.h, [](int32_t x, int32_t y) { return uint8_t((x + 2 * y) % 5); });
        Result r;
        // A constant term of 1 and no others scales each radius by 1. The barrel keeps the
        // source's size, so the planes can be compared whole, with no offset. The pens run from 0
        // to 4, so the transparent pen 4 also occurs inside the source and must come through like
        // the rest.
        distort(r, s, DISTORT_BARREL, {0, 0, 0, 1}, 0, k.pens ? 4 : -1);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.w, s.w);
        EXPECT_EQ(r.h, s.h);
        if (k.pixels) {
            EXPECT_EQ(rgbOf(r.pixels, r.w, r.h), rgbOf(s.pixels, s.w, s.h));
        }
        if (k.mask) {
            EXPECT_EQ(bitsOf(r.mask, r.w, r.h), bitsOf(s.mask, s.w, s.h));
        } else if (k.pixels && !k.alpha) {
            // A source with neither mask nor alpha is given a mask, and with no pixel falling
            // outside the source every bit must be set.
            EXPECT_EQ(bitsOf(r.mask, r.w, r.h), std::vector<uint8_t>(size_t(s.w) * s.h, 1));
        }
        if (k.alpha) {
            EXPECT_EQ(bytesOf(r.alpha, r.w, r.h), bytesOf(s.alpha, s.w, s.h));
        }
        if (k.pens) {
            EXPECT_EQ(bytesOf(r.pens, r.w, r.h), bytesOf(s.pens, s.w, s.h));
        }
    }
}

// Values that the engine and ImageMagick both take as they stand, so a case needs no second
// argument list as in SetupRow.
struct MagickCase {
    int32_t method;
    std::vector<double> values;
};

// The barrel's default centre is ((W - 1) / 2, (H - 1) / 2) among the pixel centres at i + 0.5;
// ImageMagick's lies half a pixel further (W / 2, H / 2). The engine's default is given to both.
const std::vector<MagickCase> kPointCases = {
    {DISTORT_BARREL, {0.1, 0.05, 0.0, 0.85, 31.5, 23.5}},
    {DISTORT_BARREL, {0.0, -0.1, 0.0, 1.1, 0.05, 0.0, 0.0, 0.95, 20.25, 30.5}},
    {DISTORT_ARC, {60}},
    {DISTORT_ARC, {120, 30, 50, 10}},
    {DISTORT_POLAR, {0}},
    {DISTORT_POLAR, {-1}},
    {DISTORT_POLAR, {20, 5, 30, 20, 10, 100}},
    {DISTORT_PERSPECTIVE, {0, 0, 5, 3, 64, 0, 60, 0, 64, 48, 50, 40, 0, 48, 0, 48}},
    {DISTORT_PERSPECTIVE, {0, 0, 20, 0, 64, 0, 44, 0, 64, 48, 64, 48, 0, 48, 0, 48}},
    {DISTORT_PERSPECTIVE, {0, 0, 0, 0, 64, 0, 128, 0, 64, 48, 128, 96, 0, 48, 0, 96}},
};

// ImageMagick's nearest pixels take floor(u) where the engine truncates toward zero: the two differ
// only for points in (-1, 0), the one-pixel ring round the source, which is left out.
TEST(DistortPoint, EachMappingSamplesThePixelsImageMagickSamples)
{
    mvtest::TempDir dir;
    // A binary PPM holds the header and then three bytes per pixel, row by row. The header's size
    // has to match W and H.
    std::string ppm = "P6\n64 48\n255\n";
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const uint32_t c = pattern(x, y);
            // The conversion to char keeps the low eight bits, so no masking is needed after the
            // shifts.
            ppm += char(c >> 16), ppm += char(c >> 8), ppm += char(c);
        }
    mvtest::writeFile(dir / "in.ppm", ppm);
    Source s;
    s.w = W;
    s.h = H;
    s.pixels = pixelsOf(W, H, pattern);
    for (const MagickCase &c : kPointCases) {
        SCOPED_TRACE(std::string(methodName(c.method)) + " " + joined(c.values));
        Result r;
        distort(r, s, c.method, c.values, 0);
        ASSERT_EQ(r.rc, 0);
        const std::string out = dir / "out.rgba";
        // The cases share one output name. If ImageMagick failed on a case, the file of the case
        // before it would otherwise be read as its result.
        std::remove(out.c_str());
        // The options reduce ImageMagick to a plain lookup: no area filter, no interpolation
        // between pixels, and alpha 0 for what lies outside. RGBA: writes bare pixels without a
        // header, four bytes each.
        mvtest::run(magick() + " " + (dir / "in.ppm") + " -alpha set -virtual-pixel transparent -filter point "
                    "-interpolate integer +distort " + methodName(c.method) + " '" + joined(c.values) +
                    "' -depth 8 RGBA:" + out + " 2>&1");
        const std::string im = mvtest::readFile(out);
        // This also guards the indexing below, which reads four bytes for each pixel of the
        // engine's output.
        ASSERT_EQ(im.size(), size_t(r.w) * r.h * 4) << "ImageMagick's output is not of the engine's size";
        Mapping setup(c.method, c.values, W, H);
        const std::vector<uint32_t> rgb = rgbOf(r.pixels, r.w, r.h);
        const std::vector<uint8_t> bits = bitsOf(r.mask, r.w, r.h);
        int compared = 0, differ = 0, visible = 0;
        for (int32_t j = 0; j < r.h; j++)
            for (int32_t i = 0; i < r.w; i++) {
                const DistortPoint p = img_DistortMapPixel(&setup.ctx, i, j);
                const double u = p.sx - 0.5, v = p.sy - 0.5;
                // At u = -0.4 the engine truncates to column 0 and shows it, while floor gives -1,
                // which is outside. Points that are not valid have no position to judge by and
                // stay in the comparison.
                if (p.valid && ((u > -1 && u < 0) || (v > -1 && v < 0)))
                    continue;
                const size_t k = size_t(j) * r.w + i;
                const auto *q = reinterpret_cast<const uint8_t *>(im.data()) + k * 4;
                const bool imVisible = q[3] != 0;
                const uint32_t imRgb = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
                compared++;
                visible += bits[k];
                // Three ways to differ: one side shows a pixel the other does not, both show it in
                // different colours, or the engine leaves a colour under a clear mask bit.
                if (imVisible != (bits[k] != 0) || (imVisible && imRgb != rgb[k]) || (!bits[k] && rgb[k] != 0)) {
                    // The first five differences are printed; the rest are only counted.
                    if (differ++ < 5)
                        ADD_FAILURE() << "pixel " << i << "," << j << ": engine " << std::hex << rgb[k] << " bit "
                                      << int(bits[k]) << ", ImageMagick " << imRgb << " alpha " << int(q[3]);
                }
            }
        EXPECT_EQ(differ, 0) << "of " << compared;
        // Two empty pictures would agree perfectly, so at least an eighth of the compared pixels
        // must show the source.
        EXPECT_GT(visible, compared / 8) << "the mapping shows little of the source";
    }
}

// Points past the horizon are empty: the pixel 0, the mask bit clear.
TEST(DistortPoint, PixelsPastTheHorizonAreEmpty)
{
    // A twisted quadrangle puts the vanishing line inside the output box.
    const std::vector<double> v = {0, 0, 76, 35, 64, 0, 98, 40, 64, 48, -45, -10, 0, 48, 2, 26};
    // A horizon within the output is not a set-up error; it only makes single pixels invalid.
    Mapping setup(DISTORT_PERSPECTIVE, v, W, H);
    ASSERT_EQ(setup.ctx.error, 0);
    Source s;
    s.w = W;
    s.h = H;
    // White with alpha 200 has no zero in it, so a sample taken by mistake past the horizon would
    // show in the colour and in the alpha.
    s.pixels = pixelsOf(W, H, [](int32_t, int32_t) { return 0xFFFFFFu; });
    s.alpha = planeOf(false, W, H, [](int32_t, int32_t) { return uint8_t(200); });
    // Both samplers must leave invalid points alone, so the same mapping is run with each.
    for (uint32_t smooth : {0u, 1u}) {
        Result r;
        distort(r, s, DISTORT_PERSPECTIVE, v, smooth);
        ASSERT_EQ(r.rc, 0);
        const std::vector<uint32_t> rgb = rgbOf(r.pixels, r.w, r.h);
        const std::vector<uint8_t> alpha = bytesOf(r.alpha, r.w, r.h);
        int invalid = 0;
        for (int32_t j = 0; j < r.h; j++)
            for (int32_t i = 0; i < r.w; i++)
                if (!img_DistortMapPixel(&setup.ctx, i, j).valid) {
                    invalid++;
                    EXPECT_EQ(rgb[size_t(j) * r.w + i], 0u) << i << "," << j;
                    EXPECT_EQ(alpha[size_t(j) * r.w + i], 0) << i << "," << j;
                }
        // Keeps the loop from passing without having met a single invalid pixel.
        EXPECT_GT(invalid, 0) << "the horizon is not in the output";
    }
}

// ---------------------------------------------------------------------------------------------
// Planes

TEST(DistortPlanes, EachKindOfSourceGetsItsPlanes)
{
    // The first flags are the planes put in, the last three the planes expected back. A source
    // with neither mask nor alpha gets a mask from point sampling, but an alpha plane from smooth
    // sampling, which can hold partly covered edges. A mask is kept in both modes and wins when an
    // alpha plane is there as well.
    struct Row {
        const char *what;
        bool mask, alpha, pens;
        uint32_t smooth;
        bool outMask, outAlpha, outPens;
    } rows[] = {
        {"neither, point", false, false, false, 0, true, false, false},
        {"neither, smooth", false, false, false, 1, false, true, false},
        {"mask, point", true, false, false, 0, true, false, false},
        {"mask, smooth", true, false, false, 1, true, false, false},
        {"alpha, point", false, true, false, 0, false, true, false},
        {"alpha, smooth", false, true, false, 1, false, true, false},
        {"mask and alpha", true, true, false, 1, true, false, false},
        {"pens", false, false, true, 0, false, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Source s;
        s.w = 20;
        s.h = 16;
        if (!row.pens)
            s.pixels = pixelsOf(s.w, s.h, pattern);
        if (row.mask)
            s.mask = maskOf(s.pixels, s.w, s.h, [](int32_t x, int32_t) { return x < 10; });
        if (row.alpha)
            s.alpha = planeOf(false, s.w, s.h, [](int32_t x, int32_t) { return uint8_t(x < 10 ? 255 : 0); });
        // The pens are 1, 2 and 3, so the 7 used as the transparent pen can only come from outside
        // the source.
        if (row.pens)
            s.pens = planeOf(true, s.w, s.h, [](int32_t x, int32_t y) { return uint8_t(1 + (x + y) % 3); });
        Result r;
        // Half a turn: a ring whose corners fall outside the source.
        distort(r, s, DISTORT_POLAR, {}, row.smooth, row.pens ? 7 : -1);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.pixels != nullptr, !row.pens);
        EXPECT_EQ(r.mask != nullptr, row.outMask);
        EXPECT_EQ(r.alpha != nullptr, row.outAlpha);
        // Index 0 is the top left pixel.
        EXPECT_EQ(r.pens != nullptr, row.outPens);
        // The output's corners lie beyond the ring: empty.
        const size_t corner = 0;
        if (r.mask) {
            const std::vector<uint8_t> bits = bitsOf(r.mask, r.w, r.h);
            EXPECT_EQ(bits[corner], 0);
            int set = 0;
            for (uint8_t b : bits)
                set += b;
            EXPECT_GT(set, 0);
            if (row.mask) {
                // Only the columns below 10 of 20 are set in the source, so fewer than half of the
                // output's bits may be set.
                EXPECT_LT(set, int(bits.size()) / 2) << "the source's clear half stays clear";
            }
        }
        if (r.alpha) {
            EXPECT_EQ(bytesOf(r.alpha, r.w, r.h)[corner], 0);
        }
        if (r.pens) {
            const std::vector<uint8_t> pens = bytesOf(r.pens, r.w, r.h);
            EXPECT_EQ(pens[corner], 7) << "outside shows the transparent pen";
            // The ring has no inner radius, so the middle of the box lies inside it and must show
            // a pen of the source.
            const size_t centre = size_t(r.h / 2) * r.w + r.w / 2;
            EXPECT_GE(pens[centre], 1);
            EXPECT_LE(pens[centre], 3);
        }
        // A null plane gives an empty vector, which is what a source of pens must end in.
        EXPECT_EQ(rgbOf(r.pixels, r.w, r.h).empty(), row.pens);
        if (r.pixels) {
            EXPECT_EQ(rgbOf(r.pixels, r.w, r.h)[corner], 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Smooth sampling

TEST(DistortSmooth, TheFilterScalesByTheStretch)
{
    // The third member is null: weights and scaling are tested here without an image behind them.
    DistortImageDesc d{4, 4, nullptr, 0};
    auto *f = static_cast<EwaFilter *>(os_Alloc(sizeof(EwaFilter), 1));
    img_InitEwaFilter(f, &d);
    // The weights halve every 256 entries: 1, 0.5 at 256, 0.25 at 512. That is a Gaussian indexed
    // by the squared distance.
    EXPECT_EQ(f->weights[0], 1.0);
    EXPECT_NEAR(f->weights[256], 0.5, 1e-15);
    EXPECT_NEAR(f->weights[512], 0.25, 1e-15);
    // The derivatives of the source position by output x and y, with the two flags they must lead
    // to. The flags are not both set in any row; both 0 means the elliptical filter does the work.
    struct Row {
        const char *what;
        double dux, duy, dvx, dvy;
        int32_t interpolate, limit;
    } rows[] = {
        {"the identity", 1, 0, 0, 1, 1, 0},
        {"a stretch", 0.5, 0.1, 0.1, 0.5, 1, 0},
        {"a shrink of 2", 2, 0, 0, 2, 0, 0},
        {"a sheared shrink", 1.5, 0.7, -0.3, 1.2, 0, 0},
        {"past the form limit", 1000, 0, 0, 1000, 0, 1},
        {"past the area limit", 10, 0, 0, 10, 0, 1},
        {"not a number", NAN, 0, 0, 1, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        img_ScaleEwaFilter(f, r.dux, r.duy, r.dvx, r.dvy);
        EXPECT_EQ(f->interpolate, r.interpolate);
        EXPECT_EQ(f->limitReached, r.limit);
    }
    // The loop ended on the row that is not a number, so the filter is scaled anew before its
    // geometry is read.
    img_ScaleEwaFilter(f, 2, 0, 0, 2);
    // For a shrink of 2 each squared axis is 2 * 2 + 1 = 5, the 1 keeping the filter at least a
    // pixel wide. The ellipse thus reaches sqrt(5) source pixels, and one more is added as a
    // margin: about 3.24.
    EXPECT_NEAR(f->rowReach, std::sqrt(5.0) + 1, 1e-15);
    EXPECT_NEAR(f->rowHalfWidth, std::sqrt(5.0) + 1, 1e-15);
    EXPECT_EQ(f->slope, 0.0);
    // The form has 5 on both axes and no cross term, so its determinant is 5 * 5 = 25. Scaling by
    // 1024 / 25 gives 204.8 and puts the ellipse's edge, a squared distance of 5, at 1024.
    EXPECT_NEAR(f->a, 5 * 1024.0 / 25, 1e-12);
    os_Free(f);
}

// A model of the bilinear fallback and of the barrel mapping, written apart in Python: every mapping
// that does not shrink gives exactly its numbers.
TEST(DistortSmooth, MappingsThatDoNotShrinkAreBilinearToTheLastBit)
{
    // The command line below passes the same size as the text " 23 17 ", so the two must change
    // together.
    constexpr int32_t w = 23, h = 17;
    auto colour = [](int32_t x, int32_t y) { return pattern(x * 3, y * 2); };
    // x * 37 + y * 11 reaches 990, so the mask wraps it into a byte and neighbouring alphas can
    // jump, which makes a wrong neighbour visible.
    auto alphaAt = [](int32_t x, int32_t y) { return uint8_t((x * 37 + y * 11) & 0xFF); };
    mvtest::TempDir dir;
    std::string src;
    // One line per pixel, in rows, because the model finds pixel (x, y) at line y * w + x.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            src += std::to_string(colour(x, y)) + " " + std::to_string(alphaAt(x, y)) + "\n";
    mvtest::writeFile(dir / "src.txt", src);
    // Samples outside count as four zeros, so colour fades at the border along with alpha. At u =
    // -0.25 the right neighbour, column 0, has weight 0.75 and a value of 200 becomes 150. The
    // results are truncated, not rounded. As the comparison is exact, the order of the operations
    // in the model matters as much as the formulas.
    const char *model = R"PY(
import math, sys
w, h = int(sys.argv[2]), int(sys.argv[3])
a = [float(t) for t in sys.argv[4:]]
px = [tuple(int(t) for t in line.split()) for line in open(sys.argv[1])]
def sample(x, y):
    if x < 0 or x >= w or y < 0 or y >= h:
        return (0.0, 0.0, 0.0, 0.0)
    c, al = px[int(y) * w + int(x)]
    return (float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255), float(al))
rs = 2.0 / min(w, h)
c0, c1, c2, c3 = a[0] * (rs * rs * rs), a[1] * (rs * rs), a[2] * rs, a[3]
cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
out = []
for j in range(h):
    for i in range(w):
        dx, dy = i + 0.5 - cx, j + 0.5 - cy
        r = math.sqrt(dx * dx + dy * dy)
        if r > 1e-6:
            f = ((c0 * r + c1) * r + c2) * r + c3
            sx, sy = dx * f + cx, dy * f + cy
        else:
            sx, sy = cx, cy
        u, v = sx - 0.5, sy - 0.5
        x0, y0 = math.floor(u), math.floor(v)
        fx, fy = u - x0, v - y0
        tl, tr, bl, br = sample(x0, y0), sample(x0 + 1, y0), sample(x0, y0 + 1), sample(x0 + 1, y0 + 1)
        ch = [(1 - fy) * ((1 - fx) * tl[k] + fx * tr[k]) + fy * ((1 - fx) * bl[k] + fx * br[k]) for k in range(4)]
        out.append(' '.join(str(int(t)) for t in ch))
print('\n'.join(out))
)PY";
    mvtest::writeFile(dir / "model.py", model);
    Source s;
    s.w = w;
    s.h = h;
    s.pixels = pixelsOf(w, h, colour);
    s.alpha = planeOf(false, w, h, alphaAt);
    const std::vector<std::vector<double>> mappings = {
        {0, 0, 0, 1}, {0, 0, 0, 0.5}, {0.01, -0.02, 0.03, 0.7}, {-0.05, 0.02, 0.1, 0.8}};
    for (const auto &m : mappings) {
        SCOPED_TRACE(joined(m));
        // Every pixel of the mapping is one that interpolates.
        Mapping setup(DISTORT_BARREL, m, w, h);
        auto *f = static_cast<EwaFilter *>(os_Alloc(sizeof(EwaFilter), 1));
        img_InitEwaFilter(f, &setup.source);
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++) {
                const DistortPoint p = img_DistortMapPixel(&setup.ctx, i, j);
                img_ScaleEwaFilter(f, p.dux, p.duy, p.dvx, p.dvy);
                ASSERT_EQ(f->interpolate, 1) << i << "," << j;
            }
        os_Free(f);
        Result r;
        distort(r, s, DISTORT_BARREL, m, 1);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.alpha, nullptr);
        std::istringstream expected(mvtest::run("/usr/bin/python3 " + (dir / "model.py") + " " + (dir / "src.txt") +
                                                " 23 17 " + joined(m)));
        const std::vector<uint32_t> rgb = rgbOf(r.pixels, w, h);
        const std::vector<uint8_t> alpha = bytesOf(r.alpha, w, h);
        int differ = 0;
        for (size_t k = 0; k < rgb.size(); k++) {
            // 999 is no byte value, so if the model's output ends early the pixels left over count
            // as differences.
            uint32_t cr = 999, cg = 999, cb = 999, ca = 999;
            expected >> cr >> cg >> cb >> ca;
            if (rgb[k] != (cr << 16 | cg << 8 | cb) || alpha[k] != ca) {
                if (differ++ < 5)
                    ADD_FAILURE() << "pixel " << k % w << "," << k / w << ": " << std::hex << rgb[k] << " "
                                  << int(alpha[k]) << ", the model " << (cr << 16 | cg << 8 | cb) << " " << ca;
            }
        }
        EXPECT_EQ(differ, 0);
    }
}

// Beyond the filter's reach a pixel is empty; a stretch past the area limit is bilinear.
TEST(DistortSmooth, FarPointsAreEmptyAndHugeStretchesBilinear)
{
    Source s;
    s.w = W;
    s.h = H;
    s.pixels = pixelsOf(W, H, pattern);
    s.alpha = planeOf(false, W, H, [](int32_t, int32_t) { return uint8_t(255); });
    // The views carry a size and no planes, so the three calls below answer only whether a point
    // is within reach.
    DistortViews views{};
    views.width = W;
    views.height = H;
    EwaFilter *f = static_cast<EwaFilter *>(os_Alloc(sizeof(EwaFilter), 1));
    DistortImageDesc d{W, H, nullptr, 0};
    img_InitEwaFilter(f, &d);
    img_ScaleEwaFilter(f, 2, 0, 0, 2);
    double out[4];
    // The reach is measured from the source's edges. Downward it is about 3.24 rows beyond H = 48,
    // so a centre at about 51.25 is just too far, while the last call stays 0.01 inside the left
    // limit and must sample.
    EXPECT_FALSE(img_SampleEwa(&views, f, out, -f->columnReach - 0.01, 10));
    EXPECT_FALSE(img_SampleEwa(&views, f, out, 10, H + f->rowReach + 0.01));
    EXPECT_TRUE(img_SampleEwa(&views, f, out, -f->columnReach + 0.01, 10));
    os_Free(f);

    // The default polar ring shrinks its rows by two: its box's corners lie beyond the source.
    Result r;
    distort(r, s, DISTORT_POLAR, {}, 1);
    ASSERT_EQ(r.rc, 0);
    Mapping setup(DISTORT_POLAR, {}, W, H);
    const std::vector<uint32_t> rgb = rgbOf(r.pixels, r.w, r.h);
    const std::vector<uint8_t> alpha = bytesOf(r.alpha, r.w, r.h);
    int far = 0;
    for (int32_t j = 0; j < r.h; j++)
        for (int32_t i = 0; i < r.w; i++) {
            const DistortPoint p = img_DistortMapPixel(&setup.ctx, i, j);
            // The row position less the filter's reach, sqrt(dvy * dvy + 1) + 1, is still below
            // the last row. At a corner the distance from the origin is about 34.6, which at two
            // rows per pixel is row 69, well past 48 + 3.24.
            if (p.sy - 0.5 - (std::sqrt(p.dvy * p.dvy + 1) + 1) > H) {
                far++;
                EXPECT_EQ(rgb[size_t(j) * r.w + i], 0u);
                EXPECT_EQ(alpha[size_t(j) * r.w + i], 0);
            }
        }
    EXPECT_GT(far, 0);
}

// ImageMagick's EWA has constants of its own: a 2x shrink is compared by PSNR only.
TEST(DistortSmooth, AShrinkOfTwoLooksLikeImageMagicksEwa)
{
    mvtest::TempDir dir;
    constexpr int32_t w = 96, h = 64;
    // Slow waves and a ramp: with little fine detail in the picture, the result depends little on
    // how a filter's constants are chosen.
    auto colour = [](int32_t x, int32_t y) {
        const double r = 127.5 + 127.5 * std::sin(x * 0.21) * std::cos(y * 0.17);
        const double g = 127.5 + 127.5 * std::sin((x + y) * 0.13);
        const double b = (x * 255.0) / (w - 1);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    };
    std::string ppm = "P6\n96 64\n255\n";
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const uint32_t c = colour(x, y);
            ppm += char(c >> 16), ppm += char(c >> 8), ppm += char(c);
        }
    mvtest::writeFile(dir / "in.ppm", ppm);
    Source s;
    s.w = w;
    s.h = h;
    s.pixels = pixelsOf(w, h, colour);
    // The corners go to half their coordinates, 96 x 64 to 48 x 32, so the shrink is 2 in both
    // directions.
    const std::vector<double> v = {0, 0, 0, 0, 96, 0, 48, 0, 96, 64, 48, 32, 0, 64, 0, 32};
    Result r;
    distort(r, s, DISTORT_PERSPECTIVE, v, 1);
    ASSERT_EQ(r.rc, 0);
    const std::string out = dir / "out.rgba";
    mvtest::run(magick() + " " + (dir / "in.ppm") + " -alpha set -virtual-pixel transparent +distort Perspective '" +
                joined(v) + "' -depth 8 RGBA:" + out + " 2>&1");
    const std::string im = mvtest::readFile(out);
    ASSERT_EQ(im.size(), size_t(r.w) * r.h * 4);
    const std::vector<uint32_t> rgb = rgbOf(r.pixels, r.w, r.h);
    double se = 0;
    int n = 0;
    // Two pixels are left out on each side, since near the border the filters mix in what lies
    // outside the source.
    for (int32_t j = 2; j < r.h - 2; j++)
        for (int32_t i = 2; i < r.w - 2; i++) {
            const size_t k = size_t(j) * r.w + i;
            const auto *q = reinterpret_cast<const uint8_t *>(im.data()) + k * 4;
            for (int c = 0; c < 3; c++) {
                // The shift is 16, 8 and 0 for c = 0, 1 and 2, which matches the red, green, blue
                // order of the RGBA bytes.
                const double d = double((rgb[k] >> (16 - 8 * c)) & 0xFF) - q[c];
                se += d * d;
                n++;
            }
        }
    // 40 dB stands for a mean squared error of about 6.5, or some 2.5 levels of 255. Identical
    // pictures give a division by zero, hence infinity, which passes.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / n));
    // Puts the measured value into the test report, so a drift toward the limit can be seen while
    // the test still passes.
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GT(psnr, 40.0);
}

// ---------------------------------------------------------------------------------------------
// Limits and failures

TEST(DistortLimits, HugeBoxesMeetThePixelLimitBeforeAnyAllocation)
{
    Source s;
    s.w = W;
    s.h = H;
    s.pixels = pixelsOf(W, H, pattern);
    // A radius of 1e9 asks for a box some 2e9 pixels on a side; 1e300 and INFINITY lie beyond
    // int32_t altogether, so they have to be caught before the size is converted. The quadrangles
    // reach huge sizes from small corner values.
    const std::vector<std::pair<int32_t, std::vector<double>>> cases = {
        {DISTORT_POLAR, {1e9}},
        {DISTORT_POLAR, {1e300}},
        {DISTORT_POLAR, {INFINITY}},
        {DISTORT_PERSPECTIVE, {0, 0, -44, 23, 64, 0, 54, -48, 64, 48, 48, -48, 0, 48, -10, -48}},
        {DISTORT_PERSPECTIVE, {0, 0, -46, 27, 64, 0, 106, 78, 64, 48, -27, 78, 0, 48, -31, 78}},
    };
    for (const auto &[method, values] : cases) {
        SCOPED_TRACE(std::string(methodName(method)) + " " + joined(values));
        // Armed with a number that is not reached, the hook fails nothing and merely counts. The
        // set-up is run alone first, to learn how many allocations belong to it.
        os_FailNthAlloc(1000000);
        { Mapping m(method, values, W, H); }
        // Passing 0 disarms the hook and returns the count so far.
        const uint32_t setup = os_FailNthAlloc(0);
        os_FailNthAlloc(1000000);
        Result r;
        distort(r, s, method, values, 0);
        const uint32_t allocations = os_FailNthAlloc(0);
        EXPECT_EQ(r.rc, ERR_BITMAP);
        EXPECT_EQ(r.pixels, nullptr);
        // Equal counts show that no output plane was requested before the size was refused.
        EXPECT_EQ(allocations, setup) << "only the set-up's allocations before the limit";
    }
}

TEST(DistortLimits, EveryFailedAllocationIsReportedAndLeavesNothing)
{
    // The rows spread the plane kinds, the methods and both samplers, so that different allocation
    // paths are walked.
    struct Row {
        const char *what;
        bool mask, alpha, pens;
        int32_t method;
        std::vector<double> values;
        uint32_t smooth;
    } rows[] = {
        {"plain, perspective", false, false, false, DISTORT_PERSPECTIVE, {0, 0, 1, 1, 9, 0, 8, 0, 9, 7, 9, 7, 0, 7, 0, 6}, 0},
        {"masked, smooth arc", true, false, false, DISTORT_ARC, {90}, 1},
        {"alpha, smooth barrel", false, true, false, DISTORT_BARREL, {0.1, 0, 0, 0.9}, 1},
        {"pens, polar", false, false, true, DISTORT_POLAR, {}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The source is built before the hook is armed, so its own allocations are neither counted
        // nor failed.
        Source s;
        s.w = 9;
        s.h = 7;
        if (!row.pens)
            s.pixels = pixelsOf(9, 7, pattern);
        if (row.mask)
            s.mask = maskOf(s.pixels, 9, 7, [](int32_t x, int32_t) { return x % 2; });
        if (row.alpha)
            s.alpha = planeOf(false, 9, 7, [](int32_t x, int32_t) { return uint8_t(x * 20); });
        if (row.pens)
            s.pens = planeOf(true, 9, 7, [](int32_t x, int32_t) { return uint8_t(x % 3); });
        int failures = 0;
        int32_t rc = -1;
        // Round n lets the nth allocation fail, so the failure moves one step further along the
        // call until the call succeeds. The bound of 100 stops a call that keeps failing.
        for (uint32_t n = 1; n < 100 && rc != 0; n++) {
            os_FailNthAlloc(n);
            Result r;
            distort(r, s, row.method, row.values, row.smooth, row.pens ? 2 : -1);
            // Disarmed before the checks, so nothing after the call can run into the planned
            // failure.
            const uint32_t counted = os_FailNthAlloc(0);
            rc = r.rc;
            if (rc) {
                failures++;
                EXPECT_TRUE(rc == ERR_MEM || rc == ERR_BITMAP || rc == ERR_ALLOCMASK || rc == ERR_ALLOCALPHA ||
                            rc == ERR_ALLOCCHUNKY)
                    << "allocation " << n << " gave " << rc;
                // A plane that was already made when a later allocation failed must not be handed
                // out.
                EXPECT_TRUE(!r.pixels && !r.mask && !r.alpha && !r.pens) << "allocation " << n;
            }
            // Fewer than n allocations were made, so the planned failure did not take place and
            // the call ran undisturbed. Its rc must then be 0, which is checked after the loop.
            if (counted < n)
                break;
        }
        EXPECT_EQ(rc, 0);
        // Guards against a hook that is not wired in: the first round would then succeed and
        // nothing would have been tested.
        EXPECT_GT(failures, 0);
    }
}

}  // namespace
