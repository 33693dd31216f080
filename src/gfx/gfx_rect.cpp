// Rectangles, clipping and small geometry.
#include "gfx/gfx_rect.h"

#include <algorithm>

#include "gfx/clip/gfx_clipregion.h"

namespace {

// Sums and differences of coordinates are taken in 64 bits and brought back into the 32-bit
// range, so that far-off rectangles clip to nothing instead of wrapping around.
int32_t clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// Takes corners, not sizes, and both corners belong to the box: boxes that share only an edge or a
// corner overlap.
bool gfx_BoxesOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                      int32_t by2)
{
    return ay2 >= by1 && ay1 <= by2 && ax2 >= bx1 && ax1 <= bx2;
}

// Takes sizes, so the far edge is outside: a rectangle from 0 that is 10 wide does not overlap one
// starting at 10.
bool gfx_RectsOverlap(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                      int32_t bh)
{
    if (int64_t(ay) + ah <= by || ay >= int64_t(by) + bh || int64_t(ax) + aw <= bx)
        return false;
    return ax < int64_t(bx) + bw;
}

// An empty rectangle is not ignored: its origin still stretches the result. Joining x 0, width 10
// with x 100, width 0 gives width 100. The old origin is read for both far edges before anything
// is stored.
void gfx_UnionRect(int32_t *x, int32_t *y, int32_t *w, int32_t *h, int32_t x2, int32_t y2, int32_t w2, int32_t h2)
{
    int32_t nx = std::min(*x, x2), ny = std::min(*y, y2);
    int64_t right = std::max(int64_t(*x) + *w - 1, int64_t(x2) + w2 - 1);
    int64_t bottom = std::max(int64_t(*y) + *h - 1, int64_t(y2) + h2 - 1);
    *w = clamp32(right + 1 - nx);
    *h = clamp32(bottom + 1 - ny);
    *x = nx;
    *y = ny;
}

// Rectangles that do not meet give a width or height of 0 or less, which callers have to test. For
// x 0, width 10 and x 20, width 5, x becomes 20 and the width 9 + 1 - 20 = -10.
void gfx_IntersectRects(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                        int32_t bh, int32_t *x, int32_t *y, int32_t *w, int32_t *h)
{
    int32_t nx = std::max(ax, bx), ny = std::max(ay, by);
    int64_t right = std::min(int64_t(ax) + aw - 1, int64_t(bx) + bw - 1);
    int64_t bottom = std::min(int64_t(ay) + ah - 1, int64_t(by) + bh - 1);
    *x = nx;
    *y = ny;
    *w = clamp32(right + 1 - nx);
    *h = clamp32(bottom + 1 - ny);
}

// Trims the near edges first, since the far edges are then measured from the moved origin. With x
// = -5 and w = 20 in bounds 0 to 10, w becomes 15 at x = 0 and then 10. A rectangle wholly outside
// ends with a size of 0 or less.
void gfx_ClipRectToBounds(int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t *x, int32_t *y, int32_t *w,
                          int32_t *h)
{
    if (*x < bx) {
        *w = clamp32(int64_t(*w) - (int64_t(bx) - *x));
        *x = bx;
    }
    if (*y < by) {
        *h = clamp32(int64_t(*h) - (int64_t(by) - *y));
        *y = by;
    }
    if (int64_t(*x) + *w > int64_t(bx) + bw)
        *w = clamp32(int64_t(bx) + bw - *x);
    if (int64_t(*y) + *h > int64_t(by) + bh)
        *h = clamp32(int64_t(by) + bh - *y);
}

// The source position advances by as much as the destination is cut on the left or top, so the
// remaining pixels keep their place. Cuts on the right or bottom change only the size. Only the
// region's rectangle is used, and a null region means no clipping.
void gfx_ClipToRegion(const ClipRegion *region, int32_t *dx, int32_t *dy, int32_t *sx, int32_t *sy, int32_t *w,
                      int32_t *h)
{
    if (!region)
        return;
    if (*dx < region->x) {
        int64_t d = int64_t(region->x) - *dx;
        *sx = clamp32(*sx + d);
        *w = clamp32(*w - d);
        *dx = region->x;
    }
    if (*dy < region->y) {
        int64_t d = int64_t(region->y) - *dy;
        *sy = clamp32(*sy + d);
        *h = clamp32(*h - d);
        *dy = region->y;
    }
    if (int64_t(*dx) + *w > int64_t(region->x) + region->width)
        *w = clamp32(int64_t(region->x) + region->width - *dx);
    if (int64_t(*dy) + *h > int64_t(region->y) + region->height)
        *h = clamp32(int64_t(region->y) + region->height - *dy);
}

// Like gfx_ClipToRegion, but the copy is also held inside the source. The result may have a width
// or height of 0 or less, meaning there is nothing to copy.
void gfx_ClipBlitRect(const ClipRegion *region, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy, int32_t *w,
                      int32_t *h, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight,
                      uint32_t regionEnabled)
{
    int64_t right, bottom;
    // An enabled region takes the place of the destination's bounds, and dstWidth and dstHeight
    // are then not consulted.
    if (region && regionEnabled) {
        if (*dx < region->x) {
            int64_t d = int64_t(region->x) - *dx;
            *sx = clamp32(*sx + d);
            *w = clamp32(*w - d);
            *dx = region->x;
        }
        if (*dy < region->y) {
            int64_t d = int64_t(region->y) - *dy;
            *sy = clamp32(*sy + d);
            *h = clamp32(*h - d);
            *dy = region->y;
        }
        right = int64_t(region->x) + region->width;
        bottom = int64_t(region->y) + region->height;
    } else {
        right = dstWidth;
        bottom = dstHeight;
        // *dx is negative here, so subtracting it moves the source forward and adding it shrinks
        // the width: dx = -3 skips three source columns.
        if (*dx < 0) {
            *sx = clamp32(int64_t(*sx) - *dx);
            *w = clamp32(int64_t(*w) + *dx);
            *dx = 0;
        }
        if (*dy < 0) {
            *sy = clamp32(int64_t(*sy) - *dy);
            *h = clamp32(int64_t(*h) + *dy);
            *dy = 0;
        }
    }
    // The source limits come after the near edges have been trimmed, because they depend on the
    // moved sx and sy. Each test can only shrink the size, so the tightest limit wins.
    if (int64_t(*sx) + *w > srcWidth)
        *w = clamp32(int64_t(srcWidth) - *sx);
    if (int64_t(*sy) + *h > srcHeight)
        *h = clamp32(int64_t(srcHeight) - *sy);
    if (int64_t(*dx) + *w > right)
        *w = clamp32(right - *dx);
    if (int64_t(*dy) + *h > bottom)
        *h = clamp32(bottom - *dy);
}

// Moves the points in place so that their smallest x and y become 0, and returns the old minimum
// for placing the shape again.
void gfx_NormalizePoints(double *points, int32_t count, uint32_t fixedPoint, double *minX, double *minY,
                         double *width, double *height)
{
    if (count <= 0 || !points) {
        *minX = *minY = *width = *height = 0;
        return;
    }
    double x0 = points[0], y0 = points[1], x1 = points[0], y1 = points[1];
    for (int32_t i = 1; i < count; i++) {
        x0 = std::min(x0, points[2 * i]);
        x1 = std::max(x1, points[2 * i]);
        y0 = std::min(y0, points[2 * i + 1]);
        y1 = std::max(y1, points[2 * i + 1]);
    }
    for (int32_t i = 0; i < count; i++) {
        points[2 * i] -= x0;
        points[2 * i + 1] -= y0;
    }
    // Points name pixels, so the extent includes the last one: x from 2 to 5 is 4 wide. In 16.16
    // coordinates one pixel is 65536.
    double one = fixedPoint ? 65536.0 : 1.0;
    *minX = x0;
    *minY = y0;
    *width = x1 - x0 + one;
    *height = y1 - y0 + one;
}

// Transforms the four corners about the pivot and takes their extremes. A quarter turn, m = {0, 1,
// -1, 0}, of a 10 x 4 rectangle at 0, 0 about its centre (5, 2) spans x 3 to 7 and y -3 to 7, so
// the size is 5 x 11.
void gfx_TransformedRectBounds(const double *m, double *minX, double *minY, double *width, double *height, double x,
                               double y, double w, double h, double anchorX, double anchorY)
{
    const double cx[4] = {x, x + w, x + w, x};
    const double cy[4] = {y, y, y + h, y + h};
    double ax = w * anchorX, ay = h * anchorY;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int32_t i = 0; i < 4; i++) {
        double dx = cx[i] - ax, dy = cy[i] - ay;
        double tx = m[0] * dx + m[2] * dy + ax;
        double ty = m[1] * dx + m[3] * dy + ay;
        // The first corner seeds all four extremes, since the initial zeros need not lie inside
        // the result.
        if (i == 0 || tx < x0)
            x0 = tx;
        if (i == 0 || tx > x1)
            x1 = tx;
        if (i == 0 || ty < y0)
            y0 = ty;
        if (i == 0 || ty > y1)
            y1 = ty;
    }
    *minX = x0;
    *minY = y0;
    *width = x1 - x0 + 1.0;
    *height = y1 - y0 + 1.0;
}

// Adds the shadow's size once to each axis it falls along, so a diagonal one grows both. An
// unknown direction changes nothing.
void gfx_AddShadowOffset(int32_t direction, int32_t size, int32_t *width, int32_t *height)
{
    switch (direction) {
    case SHDWNORTH:
    case SHDWSOUTH:
        *height += size;
        break;
    case SHDWEAST:
    case SHDWWEST:
        *width += size;
        break;
    case SHDWNORTHEAST:
    case SHDWSOUTHEAST:
    case SHDWSOUTHWEST:
    case SHDWNORTHWEST:
        *width += size;
        *height += size;
        break;
    default:
        break;
    }
}

// Tells on which sides the room is needed, where gfx_AddShadowOffset gives only the total: left +
// right and top + bottom equal its growth. A diagonal direction sets two margins, and an unknown
// one leaves all four at 0.
void gfx_ShadowMargins(int32_t size, int32_t direction, int32_t *left, int32_t *top, int32_t *right,
                       int32_t *bottom)
{
    *left = *top = *right = *bottom = 0;
    if (size == 0)
        return;
    if (direction == SHDWNORTH || direction == SHDWNORTHEAST || direction == SHDWNORTHWEST)
        *top = size;
    if (direction == SHDWSOUTHEAST || direction == SHDWSOUTH || direction == SHDWSOUTHWEST)
        *bottom = size;
    if (direction == SHDWNORTHEAST || direction == SHDWEAST || direction == SHDWSOUTHEAST)
        *right = size;
    if (direction == SHDWSOUTHWEST || direction == SHDWWEST || direction == SHDWNORTHWEST)
        *left = size;
}
