// Geometry of a line-based shape: its style fields, the fill and border polygons, and the sizes
// and offsets of the fill, border and shadow images.
#include <algorithm>
#include <cmath>

#include "display/disp.h"
#include "draw/draw_geometry_private.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_geometry.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"

bool draw_DrawsIntoPalette()
{
    const RenderTarget *t = disp_GetCurrentOutput();
    if (t && t->depth > 0 && t->depth <= 8)
        return true;
    const DisplayRecord *d = disp_GetCurrentDisplay();
    return d && d->palettePicture;
}

bool draw_LayersOn()
{
    const DisplayRecord *d = disp_GetCurrentDisplay();
    return d && d->layersOn;
}

void draw_ApplyShapeStyle(ShapeRecord *s)
{
    const ShapeStyle *st = s->style;
    s->fillTransparency = int32_t(s->color >> 24);
    s->color &= 0xFFFFFFu;
    s->fillStyle = st->fillStyle;
    s->borderSize = (st->formStyle & BORDER) && st->fillStyle != FILLNONE ? st->borderSize : 0;
    s->borderTransparency = int32_t(st->borderColor >> 24);
    s->borderColor = st->borderColor & 0xFFFFFFu;
    s->borderEnabled = s->borderSize > 0;
    s->shadowSize = (st->formStyle & SHADOW) ? st->shadowSize : 0;
    s->shadowDirection = st->shadowDir;
    s->shadowTransparency = int32_t(st->shadowColor >> 24);
    s->shadowColor = st->shadowColor & 0xFFFFFFu;
    s->shadowEnabled = s->shadowSize > 0;
    s->antiAlias = (st->formStyle & ANTIALIAS) ? 1 : 0;
    if (pal_PaletteMode == PALETTEMODE_PEN && !s->reRender && draw_DrawsIntoPalette()) {
        s->fillTransparency = s->borderTransparency = s->shadowTransparency = 0;
        if (s->tags && !draw_LayersOn())
            s->tags->transparency = 0;
    }
}

void draw_NormalizeVector(double *v)
{
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (len != 0.0) {
        v[0] /= len;
        v[1] /= len;
    }
}

namespace {

struct Box {
    double minX, minY, maxX, maxY;
};

Box boundsOf(const double *v, int32_t n)
{
    Box b{v[0], v[1], v[0], v[1]};
    for (int32_t i = 1; i < n; i++) {
        b.minX = std::fmin(b.minX, v[2 * i]);
        b.minY = std::fmin(b.minY, v[2 * i + 1]);
        b.maxX = std::fmax(b.maxX, v[2 * i]);
        b.maxY = std::fmax(b.maxY, v[2 * i + 1]);
    }
    return b;
}

int32_t rectangle(double *out, double x0, double y0, double x1, double y1)
{
    const double r[10] = {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
    std::copy(r, r + 10, out);
    return 5;
}

bool sameVertex(const double *v, int32_t i, int32_t j)
{
    return v[2 * i] == v[2 * j] && v[2 * i + 1] == v[2 * j + 1];
}

// The outline without its closing and repeated vertices, runs along one x or one y cut to their
// two ends, closed again. Returns the count with the closing vertex (0 when fewer than three are
// left).
int32_t cleanOutline(const double *in, int32_t n, double *out, double *scratch)
{
    int32_t m = 0;
    for (int32_t i = 0; i < n; i++) {
        if (m > 0 && scratch[2 * m - 2] == in[2 * i] && scratch[2 * m - 1] == in[2 * i + 1])
            continue;
        scratch[2 * m] = in[2 * i];
        scratch[2 * m + 1] = in[2 * i + 1];
        m++;
    }
    while (m > 1 && sameVertex(scratch, m - 1, 0))
        m--;
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t p = (i + m - 1) % m, q = (i + 1) % m;
        const bool vertical = scratch[2 * p] == scratch[2 * i] && scratch[2 * q] == scratch[2 * i];
        const bool horizontal = scratch[2 * p + 1] == scratch[2 * i + 1] && scratch[2 * q + 1] == scratch[2 * i + 1];
        if (m > 2 && (vertical || horizontal))
            continue;
        out[2 * k] = scratch[2 * i];
        out[2 * k + 1] = scratch[2 * i + 1];
        k++;
    }
    if (k < 3)
        return 0;
    out[2 * k] = out[0];
    out[2 * k + 1] = out[1];
    return k + 1;
}

// The border of a line or polygon outline (snapped, n vertices): each corner moved out along its
// bisector so that both edges lie b further out. Degenerate outlines get their box grown by b.
int32_t offsetOutline(ShapeBuffers *buf, const double *snapped, int32_t n, double b)
{
    double area = 0.0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t j = (i + 1) % n;
        area += snapped[2 * i] * snapped[2 * j + 1] - snapped[2 * j] * snapped[2 * i + 1];
    }
    const Box box = boundsOf(snapped, n);
    const int32_t count = cleanOutline(snapped, n, buf->clean, buf->offsets);
    const int32_t m = count - 1;
    if (m < 3)
        return rectangle(buf->border, box.minX - b, box.minY - b, box.maxX + b, box.maxY + b);
    const double *c = buf->clean;
    double *dir = buf->offsets;
    for (int32_t i = 0; i < m; i++) {
        const int32_t p = (i + m - 1) % m, q = (i + 1) % m;
        double u[2] = {c[2 * i] - c[2 * p], c[2 * i + 1] - c[2 * p + 1]};
        double v[2] = {c[2 * i] - c[2 * q], c[2 * i + 1] - c[2 * q + 1]};
        draw_NormalizeVector(u);
        draw_NormalizeVector(v);
        const double sine = u[0] * v[1] - u[1] * v[0];
        if (std::fabs(sine) < 0.001)
            return rectangle(buf->border, box.minX - b, box.minY - b, box.maxX + b, box.maxY + b);
        // A corner that turns the way the outline runs lies outside its edges' bisector.
        const bool convex = area > 0.0 ? sine < 0.0 : sine > 0.0;
        const double scale = (convex ? b : -b) / std::fabs(sine);
        dir[2 * i] = (u[0] + v[0]) * scale;
        dir[2 * i + 1] = (u[1] + v[1]) * scale;
    }
    for (int32_t i = 0; i < m; i++) {
        buf->border[2 * i] = c[2 * i] + dir[2 * i];
        buf->border[2 * i + 1] = c[2 * i + 1] + dir[2 * i + 1];
    }
    buf->border[2 * m] = buf->border[0];
    buf->border[2 * m + 1] = buf->border[1];
    return m + 1;
}

int32_t toPixels(double v)
{
    return gfx_DoubleToInt32(std::nearbyint(v / DRAW_FIXEDONE));
}

// Places the polygon at 0, 0 after the matrix: arc-built vertices are already mapped and only
// move. Writes the pixel size and the 16.16 minimum before the move.
void transformPolygon(const ShapeRecord *s, const double *m, double *v, int32_t n, int32_t boxWidth,
                      int32_t boxHeight, bool arcBuilt, double *minX, double *minY, int32_t *w, int32_t *h)
{
    double fw = 0, fh = 0;
    if (arcBuilt) {
        gfx_NormalizePoints(v, n, 1, minX, minY, &fw, &fh);
    } else if (draw_IsPlainBox(s)) {
        // The box's image reaches to the far side of its last pixels.
        v[2] += DRAW_FIXEDONE;
        v[4] += DRAW_FIXEDONE;
        v[5] += DRAW_FIXEDONE;
        v[7] += DRAW_FIXEDONE;
        gfx_TransformPoints(m, v, 4, 5, 1, DRAW_FIXEDONE, 1, minX, minY, &fw, &fh, boxWidth * DRAW_FIXEDONE,
                            boxHeight * DRAW_FIXEDONE, s->transform->anchorX, s->transform->anchorY);
    } else {
        gfx_TransformPoints(m, v, n, n, 1, DRAW_FIXEDONE, 0, minX, minY, &fw, &fh, boxWidth * DRAW_FIXEDONE,
                            boxHeight * DRAW_FIXEDONE, s->transform->anchorX, s->transform->anchorY);
    }
    *w = toPixels(fw);
    *h = toPixels(fh);
}

struct Geometry {
    double *fill, *border;
    int32_t fillCount, borderCount;
    int32_t fillX, fillY;  // the fill's offset inside the border image, pixels
    int32_t fillW, fillH, borderW, borderH;
};

// The polygons and the images' sizes without the shadow. The border polygon is built first and
// the fill follows it into the same frame, so that comparing their corners gives the offset.
Geometry buildPolygons(ShapeBuffers *buf, const ShapeRecord *s, const double *m, int32_t b)
{
    Geometry g{};
    const bool identity = draw_IsIdentity(m), arcBuilt = draw_IsArcBuilt(s);
    const bool polygon = s->type == SHAPETYPE_LINE || s->type == SHAPETYPE_POLYGON;
    const int32_t skip = s->type == SHAPETYPE_ARC ? 2 : 0;  // bounding-box slots
    const double fb = double(b) * DRAW_FIXEDONE;

    double shiftX = 0, shiftY = 0;    // the fill's move into the border polygon's frame
    double borderX = 0, borderY = 0;  // where the border's box began before it moved to 0, 0
    g.fill = buf->fill;
    if (b > 0) {
        if (polygon) {
            const int32_t n = draw_BuildOutline(s, s->width, s->height, buf->raw);
            for (int32_t i = 0; i < 2 * n; i++)
                buf->rounded[i] = draw_Snap(buf->raw[i]);
            g.borderCount = offsetOutline(buf, buf->rounded, n, fb);
        } else {
            g.borderCount = draw_BuildOutline(s, s->width + 2 * b, s->height + 2 * b, buf->border);
        }
        g.border = buf->border;
        for (int32_t i = 0; i < 2 * g.borderCount; i++)
            g.border[i] = draw_Snap(g.border[i]);
        if (polygon) {
            const Box bb = boundsOf(g.border, g.borderCount);
            shiftX = -bb.minX;
            shiftY = -bb.minY;
            draw_MoveVertices(g.border, g.borderCount, shiftX, shiftY);
        } else {
            shiftX = shiftY = fb;
        }
        if (identity) {
            const Box bb = boundsOf(g.border, g.borderCount);
            g.borderW = toPixels(bb.maxX - bb.minX) + 1;
            g.borderH = toPixels(bb.maxY - bb.minY) + 1;
        } else {
            transformPolygon(s, m, g.border, g.borderCount, s->width, s->height, arcBuilt, &borderX, &borderY,
                             &g.borderW, &g.borderH);
        }
    }

    if (polygon && b > 0) {
        g.fillCount = s->vertexCount;
        std::copy(buf->rounded, buf->rounded + 2 * g.fillCount, g.fill);
    } else {
        g.fillCount = draw_BuildOutline(s, s->width, s->height, g.fill);
    }
    draw_MoveVertices(g.fill, g.fillCount, shiftX, shiftY);
    g.fillW = s->width;
    g.fillH = s->height;
    double fillX = shiftX, fillY = shiftY;
    if (!identity)
        transformPolygon(s, m, g.fill, g.fillCount, s->width, s->height, arcBuilt, &fillX, &fillY, &g.fillW,
                         &g.fillH);
    if (b > 0) {
        g.fillX = toPixels(fillX - borderX);
        g.fillY = toPixels(fillY - borderY);
    }
    if (!s->lineBased && !draw_IsPlainBox(s)) {
        const uint32_t filled = s->fillStyle != FILLNONE;
        draw_MeasureOutline(s, filled, 0, &g.fillW, &g.fillH);
        if (b > 0)
            draw_MeasureOutline(s, 1, b, &g.borderW, &g.borderH);
    }
    if (b > 0 && draw_IsPlainBox(s) && !identity && m[1] == 0.0 && m[2] == 0.0) {
        // An odd difference would put the fill half a pixel off centre: the far edge moves out.
        const Box bb = boundsOf(g.border, g.borderCount);
        if ((g.borderW - g.fillW) % 2) {
            for (int32_t i = 0; i < g.borderCount; i++)
                if (g.border[2 * i] == bb.maxX)
                    g.border[2 * i] += DRAW_FIXEDONE;
            g.borderW++;
        }
        if ((g.borderH - g.fillH) % 2) {
            for (int32_t i = 0; i < g.borderCount; i++)
                if (g.border[2 * i + 1] == bb.maxY)
                    g.border[2 * i + 1] += DRAW_FIXEDONE;
            g.borderH++;
        }
        g.fillX = (g.borderW - g.fillW) / 2;
        g.fillY = (g.borderH - g.fillH) / 2;
    }
    if (skip) {
        g.fill += 2 * skip;
        g.fillCount -= skip;
        if (g.border) {
            g.border += 2 * skip;
            g.borderCount -= skip;
        }
    }
    return g;
}

}  // namespace

void draw_BuildShapeGeometry(ShapeBuffers *buf, ShapeRecord *s, int32_t *totalWidth, int32_t *totalHeight,
                             double **fillPolygon, int32_t *fillCount, double **borderPolygon, int32_t *borderCount)
{
    draw_ApplyShapeStyle(s);
    const double *m = draw_Matrix(s->transform);
    const int32_t b = s->borderEnabled ? s->borderSize : 0;

    // A rotation around another anchor moves fill and border apart by different amounts: the
    // offset between them is taken from the shape turned around its centre.
    bool measured = false;
    int32_t measuredX = 0, measuredY = 0;
    if (b > 0 && !s->measuring && !draw_IsIdentity(m) && draw_IsArcBuilt(s) &&
        (s->transform->anchorX != 0.5 || s->transform->anchorY != 0.5)) {
        DrawTransform centred = *s->transform;
        centred.anchorX = centred.anchorY = 0.5;
        ShapeRecord probe = *s;
        probe.color = s->color | uint32_t(s->fillTransparency) << 24;
        probe.transform = &centred;
        probe.measuring = 1;
        draw_BuildShapeGeometry(buf, &probe, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        int32_t left, top, right, bottom;
        gfx_ShadowMargins(probe.shadowEnabled ? probe.shadowSize : 0, probe.shadowDirection, &left, &top, &right,
                          &bottom);
        measuredX = probe.fillX - left;
        measuredY = probe.fillY - top;
        measured = true;
    }

    Geometry g = buildPolygons(buf, s, m, b);
    if (measured) {
        g.fillX = measuredX;
        g.fillY = measuredY;
    }
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t w = std::max(g.fillW, g.borderW), h = std::max(g.fillH, g.borderH);
    if (s->shadowEnabled) {
        gfx_ShadowMargins(s->shadowSize, s->shadowDirection, &left, &top, &right, &bottom);
        gfx_AddShadowOffset(s->shadowDirection, s->shadowSize, &w, &h);
    }
    s->imageWidth = g.fillW;
    s->imageHeight = g.fillH;
    s->totalWidth = w;
    s->totalHeight = h;
    s->imageX = s->x - (measured ? b : g.fillX) - left;
    s->imageY = s->y - (measured ? b : g.fillY) - top;
    s->fillX = g.fillX + left;
    s->fillY = g.fillY + top;
    if (totalWidth)
        *totalWidth = w;
    if (totalHeight)
        *totalHeight = h;
    if (fillPolygon)
        *fillPolygon = g.fill;
    if (fillCount)
        *fillCount = g.fillCount;
    if (borderPolygon)
        *borderPolygon = g.border;
    if (borderCount)
        *borderCount = g.borderCount;
}
