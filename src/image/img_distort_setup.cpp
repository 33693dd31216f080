// The set-up half of the distortion engine: the methods' values turned into coefficients, the
// output box, the least-squares solver of the perspective fit and the inverse mapping of one
// output pixel. Everything works in doubles; the kernels are built without contraction so that
// the same values give the same bits on every host.
#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_types.h"
#include "image/img_distort.h"
#include "image/img_distort_map.h"
#include "vm/err/err_codes.h"

namespace {

using distortk::k2Pi;
using distortk::kEpsilon;
using distortk::kPi;
using distortk::roundHalfAway;

// Double to a 64-bit integer toward zero, saturating well inside the range; NaN gives 0.
int64_t toInt64(double v)
{
    // NaN would fail both range tests below and reach the cast, so it is caught first.
    if (std::isnan(v))
        return 0;
    if (v >= 9.0e18)
        return INT64_C(9000000000000000000);
    if (v <= -9.0e18)
        return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

int32_t toInt32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

struct Box {
    // The box starts inside out, so the first point sets all four sides. Since fmin and fmax pass
    // over a NaN argument, a box given nothing else stays infinite, and geometry then saturates
    // the size.
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    void add(double x, double y)
    {
        minX = std::fmin(minX, x);
        minY = std::fmin(minY, y);
        maxX = std::fmax(maxX, x);
        maxY = std::fmax(maxY, y);
    }
};

// The output shows exactly the box, with half a pixel of slack at each side. Sizes beyond the
// 32-bit range saturate there; the driver's pixel limit refuses them before anything is made.
void geometry(DistortContext *c, const Box &b)
{
    // A box that is not finite (a corner at the horizon) is beyond every limit.
    if (!std::isfinite(b.minX) || !std::isfinite(b.minY) || !std::isfinite(b.maxX) || !std::isfinite(b.maxY)) {
        c->offsetX = c->offsetY = 0;
        c->outWidth = c->outHeight = INT32_MAX;
        return;
    }
    // A box from -10.2 to 10.2 gives offset -11 and width 22, the ceiling of 21.7. The sizes are
    // taken from the 64-bit offsets, before those are clamped.
    const int64_t ox = toInt64(std::floor(b.minX - 0.5));
    const int64_t oy = toInt64(std::floor(b.minY - 0.5));
    c->offsetX = toInt32(ox);
    c->offsetY = toInt32(oy);
    c->outWidth = toInt32(toInt64(std::ceil(b.maxX - double(ox) + 0.5)));
    c->outHeight = toInt32(toInt64(std::ceil(b.maxY - double(oy) + 0.5)));
}

int32_t setupBarrel(DistortContext *ctx, double W, double H)
{
    const uint32_t n = ctx->count;
    const double *a = ctx->values;
    // Four values are one cubic for both axes and eight are a cubic for each; the other two counts
    // add a centre at the end.
    if (n != 4 && n != 6 && n != 8 && n != 10)
        return ERR_WRONGUSAGE;
    double *c = ctx->coefficients;
    // The caller's radius 1 is half the shorter side. For a 200 x 100 source the scale is 0.02, so
    // a distance of 50 pixels counts as 1; each coefficient takes the power of the scale that its
    // power of r needs.
    const double rscale = 2.0 / std::fmin(W, H);
    c[0] = a[0] * (rscale * rscale * rscale);
    c[1] = a[1] * (rscale * rscale);
    c[2] = a[2] * rscale;
    c[3] = a[3];
    if (n >= 8) {
        c[4] = a[4] * (rscale * rscale * rscale);
        c[5] = a[5] * (rscale * rscale);
        c[6] = a[6] * rscale;
        c[7] = a[7];
    } else {
        for (int i = 0; i < 4; i++)
            c[4 + i] = c[i];
    }
    if (n == 6) {
        c[8] = a[4];
        c[9] = a[5];
    } else if (n == 10) {
        c[8] = a[8];
        c[9] = a[9];
    } else {
        c[8] = (W - 1) / 2;
        c[9] = (H - 1) / 2;
    }
    ctx->outWidth = ctx->source->width;
    ctx->outHeight = ctx->source->height;
    ctx->offsetX = ctx->offsetY = 0;
    return 0;
}

int32_t setupArc(DistortContext *ctx, double W, double H)
{
    const uint32_t n = ctx->count;
    const double *a = ctx->values;
    // The negated comparisons refuse NaN along with angles and radii that are zero or negative.
    if (n < 1 || !(a[0] >= kEpsilon) || (n > 2 && !(a[2] >= kEpsilon)))
        return ERR_WRONGUSAGE;
    double *c = ctx->coefficients;
    // Rows grow downward, so minus a quarter turn points up and the arc is centred at the top
    // until a second value, in degrees, rotates it.
    c[0] = -kPi / 2;
    if (n >= 2)
        c[0] += a[1] * kPi / 180;
    const double t = c[0] / k2Pi;
    // Brings the angle back to within half a turn of zero: a rotation by 360 degrees gives t =
    // 0.75 and ends at minus a quarter turn again.
    c[0] = (t - roundHalfAway(t)) * k2Pi;
    c[1] = a[0] * kPi / 180;
    // Until the box is done, c[2] is the outer radius and c[3] the thickness of the ring. The
    // default radius makes the arc through the middle of the source as long as W: 314 pixels over
    // 180 degrees give a middle radius of about 100.
    c[3] = H - 1;
    c[2] = (H - 1) / 2 + W / c[1];
    if (n == 3) {
        // The thickness shrinks or grows in step with the radius, so it has to be computed while
        // c[2] still holds the default.
        c[3] = c[3] * a[2] / c[2];
        c[2] = a[2];
    } else if (n == 4) {
        c[3] = a[2] - a[3];
        c[2] = a[2];
    }
    c[4] = (W - 1) / 2;
    Box box;
    // The four corners of the ring come first; the arc between them may bulge further, which the
    // walk below covers.
    const double lo = c[0] - c[1] / 2, hi = c[0] + c[1] / 2;
    for (double theta : {lo, hi})
        for (double r : {c[2], c[2] - c[3]})
            box.add(r * std::cos(theta), r * std::sin(theta));
    // The quadrant points the ring passes through widen the box. They repeat after four steps, so
    // a walk of eight says all there is to say even for an angle of many turns.
    int32_t quadrants = 0;
    // The walk starts at the first multiple of a quarter turn not below lo. For an arc from -pi to
    // 0 it adds the left end and the top; the right end at hi is a corner already.
    for (double theta = std::ceil(lo / (kPi / 2)) * (kPi / 2); theta < hi && quadrants < 8; theta += kPi / 2) {
        box.add(c[2] * std::cos(theta), c[2] * std::sin(theta));
        quadrants++;
    }
    geometry(ctx, box);
    // Only now do these two become what mapPoint multiplies by: source columns per turn and source
    // rows per unit of radius. Earlier, the box would be built from the wrong radii and angles.
    c[1] = k2Pi * W / c[1];
    c[3] = H / c[3];
    return 0;
}

int32_t setupPolar(DistortContext *ctx, double W, double H)
{
    const uint32_t n = ctx->count;
    const double *a = ctx->values;
    // The centre needs both of its coordinates, so three values make no complete set.
    if (n == 3 || n > 6)
        return ERR_WRONGUSAGE;
    double *c = ctx->coefficients;
    c[0] = n >= 1 ? a[0] : 0;
    c[1] = n >= 2 ? a[1] : 0;
    if (n >= 4) {
        c[2] = a[2];
        c[3] = a[3];
    } else {
        c[2] = W / 2;
        c[3] = H / 2;
    }
    c[4] = n >= 5 ? a[4] * kPi / 180 : -kPi;
    c[5] = n == 6 ? a[5] * kPi / 180 : c[4];
    // Equal angles mean a full circle; this also completes the defaults, where both start at -pi.
    if (std::fabs(c[4] - c[5]) < kEpsilon)
        c[5] += k2Pi;
    if (c[0] < kEpsilon) {
        // A radius of 0 asks for the distance to the nearest edge line, 50 from the middle of a
        // 200 x 100 source.
        if (std::fabs(c[0]) < kEpsilon)
            c[0] = std::fmin(std::fmin(std::fabs(c[2]), std::fabs(c[3])),
                             std::fmin(std::fabs(c[2] - W), std::fabs(c[3] - H)));
        // A radius of -1 asks for the distance to the farthest corner instead, about 111.8 in that
        // example. Other negative values fall through to the check below and are refused.
        if (std::fabs(c[0] + 1) < kEpsilon) {
            double far = 0;
            for (double x : {0.0, W})
                for (double y : {0.0, H}) {
                    const double dx = c[2] - x, dy = c[3] - y;
                    far = std::fmax(far, dx * dx + dy * dy);
                }
            c[0] = std::sqrt(far);
        }
    }
    // The outer radius must exceed the inner one, which may be 0, or c[7] below would divide by
    // zero or turn negative. NaN is refused too.
    if (!(c[0] >= kEpsilon) || !(c[1] >= -kEpsilon) || !(c[0] - c[1] >= kEpsilon))
        return ERR_WRONGUSAGE;
    c[6] = W / (c[5] - c[4]);
    c[7] = H / (c[0] - c[1]);
    // With no more than one value the circle is moved to the origin of the destination plane. This
    // has to wait until the centre has served to find the radius above.
    if (n <= 1)
        c[2] = c[3] = 0;
    Box box;
    // The box holds the whole outer circle, even when the angles cover only part of it.
    box.add(c[2] - c[0], c[3] - c[0]);
    box.add(c[2] + c[0], c[3] + c[0]);
    geometry(ctx, box);
    return 0;
}

int32_t setupPerspective(DistortContext *ctx, double W, double H)
{
    // Four point pairs of four values: the source point u, v and then the destination x, y it
    // belongs to.
    if (ctx->count != 16)
        return ERR_WRONGUSAGE;
    const double *a = ctx->values;
    double **matrix = img_AllocMatrix(8, 8);
    double **vectors = matrix ? img_AllocMatrix(1, 8) : nullptr;
    if (!vectors) {
        img_FreeMatrix(matrix, 8);
        return ERR_MEM;
    }
    for (int32_t p = 0; p < 4; p++) {
        const double u = a[p * 4], v = a[p * 4 + 1], x = a[p * 4 + 2], y = a[p * 4 + 3];
        // The fit goes from destination to source, the direction the pixel loop needs. Multiplying
        // u = (c0 x + c1 y + c2) / (c6 x + c7 y + 1) by its denominator makes it linear, so each
        // pair gives two equations and four pairs give the eight unknowns.
        const double first[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
        const double second[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
        img_LeastSquaresAddTerms(matrix, vectors, first, &u, 8, 1);
        img_LeastSquaresAddTerms(matrix, vectors, second, &v, 8, 1);
    }
    const int32_t solved = img_GaussJordan(matrix, vectors, 8, 1);
    double *c = ctx->coefficients;
    if (solved)
        std::memcpy(c, vectors[0], 8 * sizeof(double));
    img_FreeMatrix(matrix, 8);
    img_FreeMatrix(vectors, 1);
    if (!solved)
        return ERR_WRONGUSAGE;
    // The sign of the denominator at the first destination point tells which side of the horizon
    // is shown; mapPoint drops pixels on the other side.
    c[8] = c[6] * a[2] + c[7] * a[3] + 1 < 0 ? -1 : 1;
    double inverse[8];
    // The output box needs the opposite direction, from the source corners to the destination.
    img_InvertPerspective(c, inverse);
    Box box;
    for (double y : {0.0, H})
        for (double x : {0.0, W}) {
            const double den = inverse[6] * x + inverse[7] * y + 1;
            // A corner at the horizon would divide by almost zero, so it is taken without the
            // division.
            const double k = std::fabs(den) <= kEpsilon ? 1 : 1 / den;
            box.add(k * (inverse[0] * x + inverse[1] * y + inverse[2]), k * (inverse[3] * x + inverse[4] * y + inverse[5]));
        }
    geometry(ctx, box);
    return 0;
}

}  // namespace

double **img_AllocMatrix(int32_t rows, int32_t columns)
{
    if (rows < 1 || columns < 1)
        return nullptr;
    auto **m = static_cast<double **>(os_Alloc(static_cast<uint32_t>(rows) * sizeof(double *), 1));
    if (!m)
        return nullptr;
    for (int32_t i = 0; i < rows; i++) {
        m[i] = static_cast<double *>(os_Alloc(static_cast<uint32_t>(columns) * sizeof(double), 1));
        if (!m[i]) {
            // Only the i rows made so far are freed; the failed one and those after it hold
            // nothing.
            img_FreeMatrix(m, i);
            return nullptr;
        }
    }
    return m;
}

void img_FreeMatrix(double **matrix, int32_t rows)
{
    if (!matrix)
        return;
    for (int32_t i = 0; i < rows; i++)
        os_Free(matrix[i]);
    os_Free(matrix);
}

void img_LeastSquaresAddTerms(double **matrix, double **vectors, const double *terms, const double *results,
                              int32_t size, int32_t vectorCount)
{
    // Terms are added on top of what is there, so matrix and vectors must start zeroed, as
    // img_AllocMatrix leaves them.
    for (int32_t j = 0; j < size; j++)
        for (int32_t i = 0; i < size; i++)
            matrix[i][j] += terms[i] * terms[j];
    for (int32_t k = 0; k < vectorCount; k++)
        for (int32_t j = 0; j < size; j++)
            vectors[k][j] += results[k] * terms[j];
}

int32_t img_GaussJordan(double **matrix, double **vectors, int32_t size, int32_t vectorCount)
{
    // The systems solved here are the 8 x 8 perspective fit: the bookkeeping fits on the stack.
    constexpr int32_t kMaxSize = 16;
    if (size < 1 || size > kMaxSize)
        return 0;
    // pivots counts how often a column has served, and the other two record each step's exchange
    // so that it can be undone at the end.
    int32_t pivots[kMaxSize] = {}, rows[kMaxSize] = {}, columns[kMaxSize] = {};
    for (int32_t step = 0; step < size; step++) {
        double largest = 0;
        int32_t row = 0, column = 0;
        for (int32_t j = 0; j < size; j++) {
            if (pivots[j] == 1)
                continue;
            for (int32_t k = 0; k < size; k++) {
                if (pivots[k] == 0) {
                    // The largest remaining entry becomes the pivot, for the least rounding error.
                    // Equality lets zero entries be chosen, so an all-zero remainder reaches the
                    // singular test below.
                    if (std::fabs(matrix[j][k]) >= largest) {
                        largest = std::fabs(matrix[j][k]);
                        row = j;
                        column = k;
                    }
                } else if (pivots[k] > 1) {
                    // A column chosen twice means the search found nothing to compare, as happens
                    // with NaN entries.
                    return 0;
                }
            }
        }
        pivots[column]++;
        // Exchanging rows brings the pivot onto the diagonal. The right-hand sides move along, or
        // they would belong to other equations.
        if (row != column) {
            for (int32_t k = 0; k < size; k++)
                std::swap(matrix[row][k], matrix[column][k]);
            for (int32_t k = 0; k < vectorCount; k++)
                std::swap(vectors[k][row], vectors[k][column]);
        }
        rows[step] = row;
        columns[step] = column;
        if (matrix[column][column] == 0.0)
            return 0;
        const double scale = 1.0 / matrix[column][column];
        // Storing 1 before scaling, and 0 before the elimination below, builds the inverse in the
        // same storage as the matrix.
        matrix[column][column] = 1.0;
        for (int32_t k = 0; k < size; k++)
            matrix[column][k] *= scale;
        for (int32_t k = 0; k < vectorCount; k++)
            vectors[k][column] *= scale;
        for (int32_t j = 0; j < size; j++) {
            if (j == column)
                continue;
            const double f = matrix[j][column];
            matrix[j][column] = 0.0;
            for (int32_t k = 0; k < size; k++)
                matrix[j][k] -= f * matrix[column][k];
            for (int32_t k = 0; k < vectorCount; k++)
                vectors[k][j] -= f * vectors[k][column];
        }
    }
    // The row exchanges left the inverse with its columns permuted; undoing them in reverse order
    // restores it. The solutions are already in place and aren't touched.
    for (int32_t step = size - 1; step >= 0; step--)
        if (rows[step] != columns[step])
            for (int32_t k = 0; k < size; k++)
                std::swap(matrix[k][rows[step]], matrix[k][columns[step]]);
    return 1;
}

void img_InvertPerspective(const double *c, double *i)
{
    // The inverse is the adjugate divided by its last element, which makes that element 1, the
    // constant in the denominators of the callers. Only the first eight coefficients are read.
    const double det = 1.0 / (c[0] * c[4] - c[3] * c[1]);
    i[0] = (c[4] - c[7] * c[5]) * det;
    i[1] = (c[7] * c[2] - c[1]) * det;
    i[2] = (c[1] * c[5] - c[4] * c[2]) * det;
    i[3] = (c[6] * c[5] - c[3]) * det;
    i[4] = (c[0] - c[6] * c[2]) * det;
    i[5] = (c[3] * c[2] - c[0] * c[5]) * det;
    i[6] = (c[3] * c[7] - c[6] * c[4]) * det;
    i[7] = (c[6] * c[1] - c[0] * c[7]) * det;
}

void img_DistortSetup(DistortContext *ctx)
{
    std::memset(ctx->coefficients, 0, sizeof ctx->coefficients);
    const double W = ctx->source->width, H = ctx->source->height;
    // This stands for an unknown method and for missing values with a nonzero count. A count of 0
    // may come without values, and the polar mapping then runs on its defaults.
    int32_t rc = ERR_WRONGUSAGE;
    if (ctx->count == 0 || ctx->values) {
        switch (ctx->method) {
        case DISTORT_BARREL: rc = setupBarrel(ctx, W, H); break;
        case DISTORT_ARC: rc = setupArc(ctx, W, H); break;
        case DISTORT_POLAR: rc = setupPolar(ctx, W, H); break;
        case DISTORT_PERSPECTIVE: rc = setupPerspective(ctx, W, H); break;
        default: break;
        }
    }
    if (rc) {
        // A method may fail after filling some coefficients, so they are cleared and no half-made
        // mapping remains.
        std::memset(ctx->coefficients, 0, sizeof ctx->coefficients);
        ctx->error = rc;
    }
}

DistortPoint img_DistortMapPixel(const DistortContext *ctx, int32_t i, int32_t j)
{
    // The point is the centre of the pixel, formed just as in the resampler's loop, so both get
    // the same mapping.
    return distortk::mapPoint(ctx, double(i) + double(ctx->offsetX) + 0.5, double(j) + double(ctx->offsetY) + 0.5);
}
