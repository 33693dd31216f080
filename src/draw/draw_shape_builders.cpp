// The four shape builders: each checks its sizes, fills a fresh record and picks the path that
// renders it before handing it to draw_DrawShape.
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "draw/draw_geometry_private.h"
#include "draw/draw_shape.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

namespace {

// Newer applets get true curves unless the legacy switch asks for the old polygons. An older
// applet is no error here: the version test only tells which path it expects.
bool outlineRasteriserAllowed()
{
    // Without legacy flags the version alone decides.
    const LegacyFlags *legacy = plr_GetLegacyFlags();
    if (legacy && legacy->lineBasedShapes)
        return false;
    return apl_CheckVersion(6, 0) != 0;
}

// Sets what all shapes have in common and leaves the rest zero for the builder to fill. Transform
// and tags are borrowed pointers. Without a context the layer is NULL and the insert position 0,
// which suffices as long as neither draw flag 32 nor 16 is passed.
ShapeRecord newRecord(const ShapeLayerContext *context, int32_t type, int32_t x, int32_t y, uint32_t color,
                      int32_t paletteMode, DrawTransform *transform, DrawTags *tags)
{
    ShapeRecord s{};
    s.type = type;
    s.x = x;
    s.y = y;
    s.color = color;
    s.paletteMode = paletteMode;
    s.transform = transform;
    s.tags = tags;
    if (context) {
        s.layer = context->layer;
        s.insertPos = context->insertPos;
        s.layerArg = context->layerArg;
    }
    return s;
}

// The builder's own copy of the style: choosing the path may clear its ANTIALIAS bit, and the
// caller's style stays as it was.
int32_t drawWithStyle(VMState *vm, ShapeRecord *s, const ShapeStyle *style, uint32_t flags)
{
    ShapeStyle local = *style;
    s->style = &local;
    // Has to run before the draw, which reads lineBased to choose between polygon geometry and the
    // other renderers.
    draw_ChooseShapePath(s, &local);
    return draw_DrawShape(vm, s, flags);
}

}  // namespace

// Works in two steps: it first settles whether smoothing is possible at all, then picks the path
// from the result. The style passed in may be changed, so it must be a copy the caller can spare.
void draw_ChooseShapePath(ShapeRecord *s, ShapeStyle *style)
{
    if (s->paletteMode != PALETTEMODE_REMAP && draw_DrawsIntoPalette())
        style->formStyle &= ~ANTIALIAS;
    // Read after the bit may have been cleared: a circle with ANTIALIAS drawn into a palette
    // without remapping counts as not smooth and becomes a polygon.
    const bool smooth = (style->formStyle & ANTIALIAS) != 0;
    switch (s->type) {
    case SHAPETYPE_CIRCLE:
    case SHAPETYPE_ELLIPSE:
    case SHAPETYPE_ARC:
        // Only smooth curves in applets that are allowed the outline rasteriser use it; the others
        // are turned into polygons.
        s->lineBased = smooth && outlineRasteriserAllowed() ? 0 : 1;
        break;
    case SHAPETYPE_BOX: {
        const bool rounded = s->cornerA || s->cornerB || s->cornerC || s->cornerD;
        const bool identity = draw_IsIdentity(draw_Matrix(s->transform));
        // An unturned box with square corners takes the rectangle path unless it is smooth. An
        // unfilled one qualifies only with an outline below 2: thickness 1 gives 0 here, while
        // thickness 3 falls through to the else branch and gives 1. There, only smooth rounded
        // boxes can reach the rasteriser, whatever their matrix.
        if (!rounded && identity && (style->fillStyle != FILLNONE || style->outlineThickness < 2))
            s->lineBased = smooth ? 1 : 0;
        else
            s->lineBased = rounded && smooth && outlineRasteriserAllowed() ? 0 : 1;
        break;
    }
    default:
        // Lines and polygons have no other path than the polygon one.
        s->lineBased = 1;
        break;
    }
}

int32_t draw_DrawBoxShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x,
                          int32_t y, int32_t width, int32_t height, uint32_t color, int32_t cornerA, int32_t cornerB,
                          int32_t cornerC, int32_t cornerD, int32_t paletteMode, DrawTransform *transform,
                          DrawTags *tags, uint32_t flags)
{
    // The smallest box is 1 x 1; smaller sizes are refused before a record exists.
    if (width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    ShapeRecord s = newRecord(context, SHAPETYPE_BOX, x, y, color, paletteMode, transform, tags);
    s.width = width;
    s.height = height;
    // Works on this function's own parameters and must precede the path choice, where a corner
    // other than 0 makes the box rounded. A corner of 120 becomes 100.
    gfx_ClampPercentages(&cornerA, &cornerB, &cornerC, &cornerD);
    s.cornerA = cornerA;
    s.cornerB = cornerB;
    s.cornerC = cornerC;
    s.cornerD = cornerD;
    return drawWithStyle(vm, &s, style, flags);
}

int32_t draw_DrawEllipseShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t type,
                              int32_t x, int32_t y, int32_t radiusX, int32_t radiusY, uint32_t color,
                              int32_t paletteMode, DrawTransform *transform, DrawTags *tags, uint32_t flags)
{
    // Circles and ellipses share this builder; type tells them apart, and both radii must be at
    // least 1.
    if (radiusX < 1 || radiusY < 1)
        return ERR_WRONGUSAGE;
    ShapeRecord s = newRecord(context, type, x, y, color, paletteMode, transform, tags);
    s.radiusX = radiusX;
    s.radiusY = radiusY;
    // The centre has a pixel of its own, so radius 10 gives 10 + 1 + 10 = 21 pixels.
    s.width = 2 * radiusX + 1;
    s.height = 2 * radiusY + 1;
    // A full ellipse is described as an arc over the whole turn.
    s.startAngle = 0;
    s.endAngle = 360;
    s.clockwise = 1;
    return drawWithStyle(vm, &s, style, flags);
}

int32_t draw_DrawArcShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x,
                          int32_t y, int32_t radiusX, int32_t radiusY, int32_t startAngle, int32_t endAngle,
                          uint32_t color, int32_t clockwise, int32_t paletteMode, DrawTransform *transform,
                          DrawTags *tags, uint32_t flags)
{
    // Checked before the equality test, so two equal negative angles are an error and not an empty
    // arc.
    if (radiusX < 1 || radiusY < 1 || startAngle < 0 || endAngle < 0)
        return ERR_WRONGUSAGE;
    // An empty span succeeds without drawing or adding a layer. Angles 0 and 360 differ and
    // therefore give the full turn.
    if (startAngle == endAngle)
        return 0;
    ShapeRecord s = newRecord(context, SHAPETYPE_ARC, x, y, color, paletteMode, transform, tags);
    s.radiusX = radiusX;
    s.radiusY = radiusY;
    s.width = 2 * radiusX + 1;
    s.height = 2 * radiusY + 1;
    s.startAngle = startAngle;
    s.endAngle = endAngle;
    s.clockwise = clockwise;
    return drawWithStyle(vm, &s, style, flags);
}

// Takes the box and vertices as the caller measured them, without checking sizes here. The line
// ends, thickness and arrowhead travel along so that a shape layer can keep them.
int32_t draw_DrawPolygonShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t type,
                              int32_t x, int32_t y, int32_t width, int32_t height, int32_t lineX1, int32_t lineY1,
                              int32_t lineX2, int32_t lineY2, int32_t thickness, int32_t arrowhead,
                              double *vertices, int32_t vertexCount, uint32_t color, int32_t paletteMode,
                              DrawTransform *transform, DrawTags *tags, uint32_t flags)
{
    ShapeRecord s = newRecord(context, type, x, y, color, paletteMode, transform, tags);
    s.width = width;
    s.height = height;
    s.lineX1 = lineX1;
    s.lineY1 = lineY1;
    s.lineX2 = lineX2;
    s.lineY2 = lineY2;
    s.thickness = thickness;
    s.arrowhead = arrowhead;
    // Borrowed, not copied: the array must stay valid until the draw returns.
    s.vertices = vertices;
    s.vertexCount = vertexCount;
    return drawWithStyle(vm, &s, style, flags);
}
