// Placement arithmetic of transformed images and point lists.
#include "gfx/gfx_geometry.h"

#include <cmath>

#include "gfx/gfx_rect.h"
#include "gfx/transform/gfx_transform.h"
#include "gfx/gfx_types.h"
#include "vm/err/err_codes.h"

namespace {

// Callers size bitmaps from these boxes: a matrix that is not a number must give a box that no
// allocation accepts rather than 0, which would look like a valid origin.
int32_t boxInt(double v)
{
    if (std::isnan(v))
        return INT32_MIN;
    return gfx_DoubleToInt32(v);
}

// Rounded half up, as the size requests of scripts expect, and at least 1.
int32_t roundedSize(double v)
{
    // Only the fraction decides: 2.5 becomes 3 and 2.49 becomes 2.
    double whole = std::floor(v);
    if (v - whole >= 0.5)
        whole += 1.0;
    const int32_t n = gfx_DoubleToInt32(whole);
    // A strongly shrunk side such as 0.3 rounds to 0 and is raised to 1 here, so the caller never
    // gets an empty dimension.
    return n < 1 ? 1 : n;
}

}  // namespace

// Transforms just the four corners: a linear map turns the rectangle into a parallelogram, whose
// extremes lie at its corners.
void gfx_TransformedBounds(int32_t baseX, int32_t baseY, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t anchorWidth, int32_t anchorHeight, const double *m, int32_t *outX, int32_t *outY,
                           int32_t *outWidth, int32_t *outHeight, double fractionX, double fractionY)
{
    const double ax = double(anchorWidth) * fractionX, ay = double(anchorHeight) * fractionY;
    // The additions are done in double, so a far edge beyond the int32_t range does not overflow.
    const double x0 = x, y0 = y, x1 = double(x) + width, y1 = double(y) + height;
    const double cx[4] = {x0, x1, x1, x0};
    const double cy[4] = {y0, y0, y1, y1};
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int32_t i = 0; i < 4; i++) {
        // The offset from the anchor is what gets transformed, so the anchor itself stays put.
        // With m = {0, 1, -1, 0}, a 10 x 4 rectangle at 0, 0 and its centre (5, 2) as anchor,
        // corner (0, 0) goes to (7, -3) and corner (10, 4) to (3, 7).
        const double tx = ax + (cx[i] - ax) * m[0] + (cy[i] - ay) * m[2];
        const double ty = ay + (cx[i] - ax) * m[1] + (cy[i] - ay) * m[3];
        if (i == 0) {
            minX = maxX = tx;
            minY = maxY = ty;
            continue;
        }
        // fmin/fmax would drop a NaN corner; the comparisons keep the first one.
        if (tx < minX || std::isnan(tx))
            minX = tx;
        if (tx > maxX || std::isnan(tx))
            maxX = tx;
        if (ty < minY || std::isnan(ty))
            minY = ty;
        if (ty > maxY || std::isnan(ty))
            maxY = ty;
    }
    // The base is added before rounding up: base 10 with a minimum of -2.5 gives 8. A NaN kept by
    // the loop passes through ceil and ends as INT32_MIN.
    if (outX)
        *outX = boxInt(std::ceil(double(baseX) + minX));
    if (outY)
        *outY = boxInt(std::ceil(double(baseY) + minY));
    // The extent is the corner distance plus one, so corners at 3 and 7 give 5.
    if (outWidth)
        *outWidth = boxInt(std::ceil(maxX - minX + 1.0));
    if (outHeight)
        *outHeight = boxInt(std::ceil(maxY - minY + 1.0));
}

// Compares the left edges of two boxes, with and without the border, both measured from the
// bordered image's origin. With a matrix that doubles, width 10 and border 2, they are -7 and -3,
// so the shift is 4.
int32_t gfx_TransformedBorderShift(const double *matrix, int32_t width, int32_t height, int32_t border)
{
    int32_t bordered = 0, plain = 0;
    const int32_t bw = gfx_DoubleToInt32(double(width) + 2.0 * border);
    const int32_t bh = gfx_DoubleToInt32(double(height) + 2.0 * border);
    gfx_TransformedBounds(0, 0, 0, 0, bw, bh, bw, bh, matrix, &bordered, nullptr, nullptr, nullptr, 0.5, 0.5);
    // The base of border places the plain image where it sits inside the bordered one; without it
    // the two left edges would not be comparable.
    gfx_TransformedBounds(border, border, 0, 0, width, height, width, height, matrix, &plain, nullptr, nullptr,
                          nullptr, 0.5, 0.5);
    return gfx_DoubleToInt32(double(plain) - double(bordered));
}

int32_t gfx_TransformPoints(const double *m, double *points, int32_t count, int32_t capacity, uint32_t normalise,
                            double unit, uint32_t exact, double *outMinX, double *outMinY, double *outWidth,
                            double *outHeight, double sizeX, double sizeY, double fractionX, double fractionY)
{
    // With no points the outputs are left unwritten, even when 0 is returned.
    if (count < 1 || !points)
        return exact ? ERR_WRONGUSAGE : 0;
    if (exact) {
        if (count != 4 || capacity < 5)
            return ERR_WRONGUSAGE;
        // The corners may come in any order, since only their bounding box is handed on.
        double minX = points[0], minY = points[1], maxX = points[0], maxY = points[1];
        for (int32_t i = 1; i < 4; i++) {
            minX = std::fmin(minX, points[2 * i]);
            maxX = std::fmax(maxX, points[2 * i]);
            minY = std::fmin(minY, points[2 * i + 1]);
            maxY = std::fmax(maxY, points[2 * i + 1]);
        }
        const double anchor[2] = {fractionX, fractionY};
        int32_t x = 0, y = 0, w = 0, h = 0;
        gfx_TransformPlacement(0, 0, gfx_DoubleToInt32(minX / 65536.0), gfx_DoubleToInt32(minY / 65536.0),
                               gfx_DoubleToInt32((maxX - minX) / 65536.0), gfx_DoubleToInt32((maxY - minY) / 65536.0),
                               gfx_DoubleToInt32(sizeX / 65536.0), gfx_DoubleToInt32(sizeY / 65536.0), anchor, m, &x,
                               &y, &w, &h, points);
        // Back from pixels to 16.16: 3.0 becomes 196608.0.
        for (int32_t i = 0; i < 8; i++)
            points[i] *= 65536.0;
        // The closing point is copied after the scaling, which covers only the first eight values,
        // and before normalising, so that it moves with the others.
        points[8] = points[0];
        points[9] = points[1];
        if (normalise) {
            double nx, ny, nw, nh;
            gfx_NormalizePoints(points, 5, 1, &nx, &ny, &nw, &nh);
        }
        // The origin reported is the one from the placement; the values from normalising are not
        // used.
        if (outMinX)
            *outMinX = double(x) * 65536.0;
        if (outMinY)
            *outMinY = double(y) * 65536.0;
        if (outWidth)
            *outWidth = double(w) * 65536.0;
        if (outHeight)
            *outHeight = double(h) * 65536.0;
        return 0;
    }
    if (unit != 0.0) {
        // The maxima are found before any point moves, because the edges are recognised by
        // equality with them. With unit 1, x values 0, 9, 9 become 0, 10, 10.
        double maxX = points[0], maxY = points[1];
        for (int32_t i = 1; i < count; i++) {
            maxX = std::fmax(maxX, points[2 * i]);
            maxY = std::fmax(maxY, points[2 * i + 1]);
        }
        for (int32_t i = 0; i < count; i++) {
            if (points[2 * i] == maxX)
                points[2 * i] += unit;
            if (points[2 * i + 1] == maxY)
                points[2 * i + 1] += unit;
        }
    }
    const double ax = sizeX * fractionX, ay = sizeY * fractionY;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int32_t i = 0; i < count; i++) {
        // Both offsets are taken before the point is overwritten, as each result needs the old x
        // and y.
        const double px = points[2 * i] - ax, py = points[2 * i + 1] - ay;
        const double tx = ax + px * m[0] + py * m[2];
        const double ty = ay + px * m[1] + py * m[3];
        points[2 * i] = tx;
        points[2 * i + 1] = ty;
        // The first point starts the box, so a list far from 0, 0 does not stretch it to there.
        if (i == 0) {
            minX = maxX = tx;
            minY = maxY = ty;
        } else {
            minX = std::fmin(minX, tx);
            maxX = std::fmax(maxX, tx);
            minY = std::fmin(minY, ty);
            maxY = std::fmax(maxY, ty);
        }
    }
    // This needs a second pass because the minimum is known only after the last point. The outputs
    // below still give the position before the move.
    if (normalise)
        for (int32_t i = 0; i < count; i++) {
            points[2 * i] -= minX;
            points[2 * i + 1] -= minY;
        }
    // One pixel in the units of the points: 65536 for 16.16, otherwise 1, also when unit is 0.
    const double d = unit == 65536.0 ? 65536.0 : 1.0;
    if (outMinX)
        *outMinX = minX;
    if (outMinY)
        *outMinY = minY;
    if (outWidth)
        *outWidth = maxX - minX + d;
    if (outHeight)
        *outHeight = maxY - minY + d;
    return 0;
}

int32_t gfx_ApplyKeepAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t *width, int32_t *height)
{
    if (*width < 1 || *height < 1)
        return ERR_BADDIMENSIONS;
    // GFX_KEEPASPRAT is itself positive, so it has passed the check for sizes below 1.
    const bool keepWidth = *width == GFX_KEEPASPRAT, keepHeight = *height == GFX_KEEPASPRAT;
    if (keepWidth && keepHeight)
        return ERR_WRONGUSAGE;
    // For a 640 x 480 source, a height of 240 gives width 320, and a width of 320 gives height
    // 240. Sizes that are both explicit stay as they are.
    if (keepWidth)
        *width = roundedSize(double(*height) * double(sourceWidth) / double(sourceHeight));
    else if (keepHeight)
        *height = roundedSize(double(*width) / (double(sourceWidth) / double(sourceHeight)));
    return 0;
}
