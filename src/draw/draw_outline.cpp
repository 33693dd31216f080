// Outlines of shapes as vertex lists: the ellipse and arc generator over the one-degree tables,
// and the outline of every shape type.
#include <algorithm>
#include <cmath>

#include "draw/draw_geometry_private.h"
#include "draw/draw_raster.h"
#include "draw/draw_shape.h"
#include "draw/vec_engine.h"
#include "gfx/graphics_lib.h"

namespace {

// Turns a shape record into x, y vertices in fixed-point units, DRAW_FIXEDONE to the pixel.
// draw_BuildOutline chooses the route by type: round shapes and boxes with rounded corners go
// through draw_ArcVertices, which walks the sine and cosine tables and applies the transform,
// while plain boxes, lines and polygons come out untransformed. draw_IsArcBuilt and
// draw_IsPlainBox let callers tell these cases apart. An arc carries two bounding box corners
// ahead of its outline. The vertex buffer belongs to the caller and must have room for the closing
// vertex too.
constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};

// Degrees between vertices for the larger radius in pixels: finer for larger ellipses.
int32_t arcStep(double rx, double ry)
{
    // Radii arrive in fixed point and are brought to pixels first. Ties go to the even number in
    // the default rounding mode: radius 8 gives 8.5, then 8 and a 30 degree step; radius 9 gives
    // 9.5, then 10 and 18 degrees. Each step divides 360, so a full turn closes exactly.
    const double r = std::nearbyint(std::fmax(rx, ry) / DRAW_FIXEDONE + 0.5);
    if (r <= 2.0)
        return 90;
    if (r <= 9.0)
        return 30;
    if (r <= 14.0)
        return 18;
    return 5;
}

// Brings start <= end into a span the tables can walk: end at most 360 and start above -360,
// a span beyond a full turn becoming 0..360.
void normaliseAngles(int64_t *start, int64_t *end)
{
    if (*start > *end)
        std::swap(*start, *end);
    if (*start < 0) {
        // Rounds up to whole turns: start -450 needs (450 + 359) / 360 = 2, which makes it 270.
        const int64_t turns = (-*start + 359) / 360;
        *start += 360 * turns;
        *end += 360 * turns;
    }
    if (*end > 360) {
        // The - 1 leaves an end of 720 at 360 rather than 0. Start can go negative again here, as
        // 350..370 becomes -10..10, which arcPoint accepts.
        const int64_t turns = (*end - 1) / 360;
        *start -= 360 * turns;
        *end -= 360 * turns;
    }
    if (*end - *start > 360) {
        *start = 0;
        *end = 360;
    }
}

// The point at whole-degree angle a (-360 < a <= 360), mapped by the matrix around the centre.
void arcPoint(const double *m, double cx, double cy, double rx, double ry, int64_t a, double *x, double *y)
{
    const int32_t i = int32_t(a < 0 ? a + 360 : a);
    const double dx = rx * gfx_CosTable[i], dy = ry * gfx_SinTable[i];
    *x = draw_Snap(cx + m[0] * dx + m[2] * dy);
    *y = draw_Snap(cy + m[1] * dx + m[3] * dy);
}

}  // namespace

// A null transform means identity. Callers index the result from 0 to 3, so m0 and the three
// values after it must stay adjacent doubles in DrawTransform.
const double *draw_Matrix(const DrawTransform *t)
{
    return t ? &t->m0 : kIdentity;
}

bool draw_IsIdentity(const double *m)
{
    return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
}

// The shift that turns a mapping already done around (cx, cy) into one around (ax, ay). For a half
// turn with centre 10 and anchor 0 on one axis it is 0 - 10 - 10 = -20.
void draw_AnchorShift(const double *m, double cx, double cy, double ax, double ay, double *sx, double *sy)
{
    *sx = ax + m[0] * (cx - ax) + m[2] * (cy - ay) - cx;
    *sy = ay + m[1] * (cx - ax) + m[3] * (cy - ay) - cy;
}

void draw_MoveVertices(double *v, int32_t count, double dx, double dy)
{
    for (int32_t i = 0; i < count; i++) {
        v[2 * i] += dx;
        v[2 * i + 1] += dy;
    }
}

int32_t draw_ArcVertices(double *out, int64_t start, int64_t end, const DrawTransform *transform, uint32_t pie,
                         uint32_t boundingBox, uint32_t fixed, double cx, double cy, double rx, double ry,
                         double anchorX, double anchorY)
{
    if (!fixed) {
        cx *= DRAW_FIXEDONE;
        cy *= DRAW_FIXEDONE;
        rx *= DRAW_FIXEDONE;
        ry *= DRAW_FIXEDONE;
    }
    const double *m = draw_Matrix(transform);
    const int32_t step = arcStep(rx, ry);
    normaliseAngles(&start, &end);

    int32_t n = 0;
    // These corners cover the whole ellipse, not just start..end, and take vertices 0 and 1 of
    // out, so the outline itself begins at first.
    if (boundingBox) {
        double x, y;
        arcPoint(m, cx, cy, rx, ry, 0, &x, &y);
        double minX = x, minY = y, maxX = x, maxY = y;
        for (int32_t a = step; a <= 360; a += step) {
            arcPoint(m, cx, cy, rx, ry, a, &x, &y);
            minX = std::fmin(minX, x);
            minY = std::fmin(minY, y);
            maxX = std::fmax(maxX, x);
            maxY = std::fmax(maxY, y);
        }
        out[0] = minX;
        out[1] = minY;
        out[2] = maxX;
        out[3] = maxY;
        n = 2;
    }
    const int32_t first = n;
    // Running on to end + step with the clamp makes the last point land on end itself: 0 to 100 by
    // 30 gives 0, 30, 60, 90, 100.
    for (int64_t a = start; a < end + step; a += step) {
        double x, y;
        arcPoint(m, cx, cy, rx, ry, std::min(a, end), &x, &y);
        if (n > first && out[2 * n - 2] == x && out[2 * n - 1] == y)
            continue;
        out[2 * n] = x;
        out[2 * n + 1] = y;
        n++;
    }
    if (pie && end - start < 360) {
        out[2 * n] = cx;
        out[2 * n + 1] = cy;
        n++;
    }
    // A lone point is doubled so that the outline has at least one segment.
    if (n - first < 2) {
        out[2 * n] = out[2 * n - 2];
        out[2 * n + 1] = out[2 * n - 1];
        n++;
    }
    if (!draw_IsIdentity(m)) {
        // The shape turns around its anchor on its (2 rx + 1) x (2 ry + 1) box, not its centre.
        const double ax = cx - rx + anchorX * (2.0 * rx + DRAW_FIXEDONE);
        const double ay = cy - ry + anchorY * (2.0 * ry + DRAW_FIXEDONE);
        double sx, sy;
        draw_AnchorShift(m, cx, cy, ax, ay, &sx, &sy);
        // The bounding box corners move along with the outline when they are present.
        draw_MoveVertices(out, n, sx, sy);
    }
    return n;
}

namespace {

// Adds at most one vertex. Comparison starts at first, so leading bounding box corners are
// ignored, and an empty outline stays empty.
int32_t closeOutline(double *out, int32_t n, int32_t first)
{
    if (n > first && (out[2 * n - 2] != out[2 * first] || out[2 * n - 1] != out[2 * first + 1])) {
        out[2 * n] = out[2 * first];
        out[2 * n + 1] = out[2 * first + 1];
        n++;
    }
    return n;
}

bool hasRoundedCorners(const ShapeRecord *s)
{
    return s->cornerA || s->cornerB || s->cornerC || s->cornerD;
}

int32_t roundedBox(const ShapeRecord *s, int32_t width, int32_t height, double *out)
{
    const DrawTransform *t = s->transform;
    const double *m = draw_Matrix(t);
    const double w1 = double(width - 1), h1 = double(height - 1);
    const double half = double(std::min(width, height)) / 2.0;
    // Plain corners turn around the box's centre, as the arcs turn around theirs.
    const double ccx = w1 / 2.0, ccy = h1 / 2.0;
    struct Corner {
        int32_t percent;
        double px, py;              // the plain corner
        double sx, sy;              // which way the arc's centre lies from it (0 or 1 radius away)
        int32_t from, to;
    };
    // The order runs top left, bottom left, bottom right, top right; changing it would make the
    // outline cross itself.
    const Corner corners[4] = {
        {s->cornerA, 0.0, 0.0, 1.0, 1.0, 90, 180},
        {s->cornerB, 0.0, h1, 1.0, -1.0, 180, 270},
        {s->cornerC, w1, h1, -1.0, -1.0, 270, 360},
        {s->cornerD, w1, 0.0, -1.0, 1.0, 0, 90},
    };
    int32_t n = 0;
    for (const Corner &c : corners) {
        if (c.percent == 0) {
            const double dx = c.px - ccx, dy = c.py - ccy;
            out[2 * n] = (ccx + m[0] * dx + m[2] * dy) * DRAW_FIXEDONE;
            out[2 * n + 1] = (ccy + m[1] * dx + m[3] * dy) * DRAW_FIXEDONE;
            n++;
            continue;
        }
        // The percentage is of half the shorter side and capped at 100: a 200 x 100 box at 50
        // gives 50 * 50 / 100 = 25 pixels.
        const double r = half * double(std::min(c.percent, 100)) / 100.0;
        const double cx = c.px + c.sx * r, cy = c.py + c.sy * r;
        n += draw_ArcVertices(out + 2 * n, c.from, c.to, t, 0, 0, 1, cx * DRAW_FIXEDONE, cy * DRAW_FIXEDONE,
                              r * DRAW_FIXEDONE, r * DRAW_FIXEDONE, 0.5, 0.5);
    }
    n = closeOutline(out, n, 0);
    if (!draw_IsIdentity(m)) {
        double sx, sy;
        draw_AnchorShift(m, ccx * DRAW_FIXEDONE, ccy * DRAW_FIXEDONE, t->anchorX * width * DRAW_FIXEDONE,
                         t->anchorY * height * DRAW_FIXEDONE, &sx, &sy);
        draw_MoveVertices(out, n, sx, sy);
    }
    return n;
}

}  // namespace

bool draw_IsArcBuilt(const ShapeRecord *s)
{
    return s->type == SHAPETYPE_CIRCLE || s->type == SHAPETYPE_ELLIPSE || s->type == SHAPETYPE_ARC ||
           (s->type == SHAPETYPE_BOX && hasRoundedCorners(s));
}

bool draw_IsPlainBox(const ShapeRecord *s)
{
    return s->type == SHAPETYPE_BOX && !hasRoundedCorners(s);
}

int32_t draw_BuildOutline(const ShapeRecord *s, int32_t width, int32_t height, double *out)
{
    const double ax = s->transform ? s->transform->anchorX : 0.5;
    const double ay = s->transform ? s->transform->anchorY : 0.5;
    // Integer halves: width 101 gives radius 50, and 2 * 50 + 1 covers the 101 pixels.
    const double hw = double(width / 2), hh = double(height / 2);
    switch (s->type) {
    case SHAPETYPE_BOX: {
        if (hasRoundedCorners(s))
            return roundedBox(s, width, height, out);
        const double r = double(width - 1) * DRAW_FIXEDONE, b = double(height - 1) * DRAW_FIXEDONE;
        const double box[10] = {0.0, 0.0, r, 0.0, r, b, 0.0, b, 0.0, 0.0};
        std::copy(box, box + 10, out);
        return 5;
    }
    case SHAPETYPE_CIRCLE:
    case SHAPETYPE_ELLIPSE: {
        const int32_t n = draw_ArcVertices(out, 0, 360, s->transform, 1, 0, 0, hw, hh, hw, hh, ax, ay);
        return closeOutline(out, n, 0);
    }
    case SHAPETYPE_LINE:
    case SHAPETYPE_POLYGON:
        for (int32_t i = 0; i < 2 * s->vertexCount; i++)
            out[i] = s->vertices[i] * DRAW_FIXEDONE;
        return s->vertexCount;
    case SHAPETYPE_ARC: {
        // Script angles run clockwise on the screen; the generator runs over their negation.
        int64_t start = s->startAngle, end = s->endAngle;
        // Whole turns are added so that the sweep runs in the requested direction: clockwise from
        // 270 to 90 makes end 450. Negated, swapped and normalised, that becomes -90..90, a half
        // turn. Equal angles stay equal and give one arc point plus the centre.
        if (s->clockwise) {
            if (end < start)
                end += 360 * ((start - end + 359) / 360);
        } else if (start < end) {
            start += 360 * ((end - start + 359) / 360);
        }
        const int32_t n = draw_ArcVertices(out, -start, -end, s->transform, 1, 1, 0, hw, hh, hw, hh, ax, ay);
        // Vertices 0 and 1 are the bounding box corners, so the outline is closed from vertex 2.
        return closeOutline(out, n, 2);
    }
    default:
        return 0;
    }
}

// Passes null as the first argument of the raster step and keeps just the size it reports, raised
// to at least 1 x 1.
void draw_MeasureOutline(const ShapeRecord *s, uint32_t filled, int32_t margin, int32_t *width, int32_t *height)
{
    int32_t w = 0, h = 0;
    draw_RasterOutline(nullptr, s, filled, margin, 0, 0, &w, &h);
    *width = std::max(w, 1);
    *height = std::max(h, 1);
}
