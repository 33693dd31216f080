// The outline rasteriser's requests: the record's parameters handed to the vector engine.
#include "draw/draw_raster.h"

#include "draw/draw_coverage.h"
#include "draw/draw_geometry_private.h"
#include "draw/vec_engine.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

int32_t draw_RasterOutline(EngineBitmap *target, const ShapeRecord *s, uint32_t filled, int32_t margin,
                           int32_t imageWidth, int32_t imageHeight, int32_t *width, int32_t *height)
{
    const int32_t corners[4] = {s->cornerA, s->cornerB, s->cornerC, s->cornerD};
    const double *m = draw_Matrix(s->transform);
    ShapeOutlineRequest r{};
    uintptr_t token = 0;
    if (target) {
        token = gfx_LockBitmap(target, &r.target, &r.bytesPerRow, 1);
        if (!token)
            return 0;
        r.imageWidth = imageWidth;
        r.imageHeight = imageHeight;
    }
    r.type = s->type;
    r.radiusX = s->radiusX;
    r.radiusY = s->radiusY;
    r.startAngle = s->startAngle;
    r.endAngle = s->endAngle;
    r.width = s->width;
    r.height = s->height;
    r.clockwise = s->clockwise;
    r.margin = margin;
    r.transform = draw_IsIdentity(m) ? nullptr : m;
    r.corners = corners;
    r.filled = int32_t(filled);
    r.lineWidth = s->style ? s->style->outlineThickness : 1;
    const int32_t rc = vec_RenderShapeOutline(&r);
    if (token)
        gfx_UnlockBitmap(token);
    if (width)
        *width = r.imageWidth;
    if (height)
        *height = r.imageHeight;
    return rc;
}

namespace {

bool opaqueShape(const ShapeRecord *s)
{
    return !s->antiAlias && s->fillTransparency == 0 && (!s->borderEnabled || s->borderTransparency == 0) &&
           (!s->shadowEnabled || s->shadowTransparency == 0);
}

// One part: a filled polygon (or the outline) at x, y in the colour, blended when partly
// transparent and filled.
int32_t drawPart(const BitmapSet *set, const double *v, int32_t count, int32_t x, int32_t y, int32_t w, int32_t h,
                 uint32_t color, int32_t transparency, uint32_t filled, int32_t outline, EngineBitmap *source)
{
    if (!v || count <= 0 || transparency >= 255)
        return 0;
    if (filled && transparency > 0 && set->pixels && !source)
        return draw_BlendPolygon(v, count, w, h, set->pixels, set->alpha, x, y, color, transparency);
    CoverageTarget t{};
    t.pixels = set->pixels;
    t.mask = set->mask;
    t.alpha = set->alpha ? set->alpha : set->pens;
    t.sourcePixels = source;
    CoverageShape s{};
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.vertices = v;
    s.count = count;
    s.filled = filled;
    s.outlineThickness = outline;
    s.color = color;
    s.transparency = transparency;
    draw_RenderCoverage(&t, &s);
    return 0;
}

}  // namespace

int32_t draw_AllocShapeSet(const ShapeRecord *shape, int32_t width, int32_t height, uint32_t ownAlpha,
                           BitmapSet *out)
{
    *out = BitmapSet{};
    if (!ownAlpha) {
        out->pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
        if (!out->pixels)
            return ERR_BITMAP;
        if (opaqueShape(shape)) {
            out->mask = gfx_AllocMask(out->pixels, width, height, 1, nullptr, 0);
            if (!out->mask) {
                gfx_FreeBitmapSetSlots(out);
                return ERR_ALLOCMASK;
            }
            return 0;
        }
    }
    out->alpha = gfx_AllocAlpha(width, height, 1, nullptr, 0);
    if (!out->alpha) {
        gfx_FreeBitmapSetSlots(out);
        return ERR_ALLOCALPHA;
    }
    return 0;
}

int32_t draw_RenderFlatShape(const ShapeRecord *s, const LineShapeParts *p, const BitmapSet *set,
                             EngineBitmap *fillSource)
{
    const bool border = s->borderEnabled && p->border;
    if (s->shadowEnabled) {
        const double *v = border ? p->border : p->fill;
        const int32_t n = border ? p->borderCount : p->fillCount;
        const int32_t w = border ? p->borderWidth : p->fillWidth, h = border ? p->borderHeight : p->fillHeight;
        if (int32_t rc = drawPart(set, v, n, p->shadowX, p->shadowY, w, h, s->shadowColor, s->shadowTransparency, 1,
                                  0, nullptr))
            return rc;
    }
    if (border)
        if (int32_t rc = drawPart(set, p->border, p->borderCount, p->borderX, p->borderY, p->borderWidth,
                                  p->borderHeight, s->borderColor, s->borderTransparency, 1, 0, nullptr))
            return rc;
    const uint32_t filled = s->fillStyle != FILLNONE;
    const int32_t outline = s->style ? s->style->outlineThickness : 1;
    return drawPart(set, p->fill, p->fillCount, p->fillX, p->fillY, p->fillWidth, p->fillHeight, s->color,
                    s->fillTransparency, filled, outline, fillSource);
}
