// The outline rasteriser's requests: the record's parameters handed to the vector engine.
#include "draw/draw_raster.h"

#include "draw/draw_geometry_private.h"
#include "draw/vec_engine.h"
#include "gfx/gfx_bitmap.h"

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
