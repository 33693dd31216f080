// The draw pipeline of every shape: position, style copy, what the layer takes over, geometry,
// rendering, and the result composited onto the output or handed to the layers.
#include <cmath>
#include <cstring>

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "draw/draw_coverage.h"
#include "draw/draw_geometry_private.h"
#include "draw/draw_raster.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "gfx/pixel/gfx_filters.h"
#include "layers/layer.h"
#include "vm/err/err_codes.h"

namespace {

// Scales by a factor and rounds with the current rounding mode, by default halves to even: 5 at
// 0.5 gives 2.5 and so 2, while 3 at 0.5 gives 1.5 and also 2. Results beyond the int32_t range
// are pinned to its ends, because converting such a double directly is undefined.
int32_t roundedScale(int32_t value, double factor)
{
    const double v = std::nearbyint(double(value) * factor);
    return v > 2147483647.0 ? 2147483647 : v < -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(v);
}

// A plain box is measured without geometry: the border grows it on every side, the shadow on
// the side it falls to.
void measurePlainBox(ShapeRecord *s)
{
    // Has to come first: the border and shadow fields read below are derived from the style by
    // this call.
    draw_ApplyShapeStyle(s);
    const int32_t b = s->borderEnabled ? s->borderSize : 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t w = s->width + 2 * b, h = s->height + 2 * b;
    if (s->shadowEnabled) {
        gfx_ShadowMargins(s->shadowSize, s->shadowDirection, &left, &top, &right, &bottom);
        gfx_AddShadowOffset(s->shadowDirection, s->shadowSize, &w, &h);
    }
    // The fill image keeps the nominal size; only the total size includes border and shadow.
    s->imageWidth = s->width;
    s->imageHeight = s->height;
    s->totalWidth = w;
    s->totalHeight = h;
    // Image position and fill offset move by the same amount in opposite directions, so imageX +
    // fillX is x again. With x 50, a border of 3 and a left shadow margin of 4, imageX is 43 and
    // fillX is 7.
    s->imageX = s->x - b - left;
    s->imageY = s->y - b - top;
    s->fillX = b + left;
    s->fillY = b + top;
}

// Copies the shape's own values as the script gave them. The colour comes separately because
// s->color may already have lost its transparency byte. Style and image are left to the callers.
void fillLayerData(ShapeLayerData *d, const ShapeRecord *s, uint32_t color)
{
    d->lineX1 = s->lineX1;
    d->lineY1 = s->lineY1;
    d->lineX2 = s->lineX2;
    d->lineY2 = s->lineY2;
    d->thickness = s->thickness;
    d->arrowhead = s->arrowhead;
    d->color = color;
    d->cornerA = s->cornerA;
    d->cornerB = s->cornerB;
    d->cornerC = s->cornerC;
    d->cornerD = s->cornerD;
    d->radiusX = s->radiusX;
    d->radiusY = s->radiusY;
    d->startAngle = s->startAngle;
    d->endAngle = s->endAngle;
    d->clockwise = s->clockwise;
    // Only the pointer is taken here; draw_AddShapeLayer gives the layer its own copy of the
    // vertices.
    d->vertices = s->vertices;
    d->vertexCount = s->vertexCount;
}

// The rendered set on the output at x, y (its top-left before the anchor moves it).
int32_t putOnOutput(VMState *vm, DisplayRecord *display, RenderTarget *target, const ShapeRecord *s, BitmapSet *set,
                    int32_t x, int32_t y, int32_t key, mvLayer *layer)
{
    const DrawTransform *t = s->transform;
    if (t) {
        // The anchor is a fraction of the nominal size, not of the total with border and shadow: a
        // width of 101 with anchor 0.5 moves the image 50 pixels left.
        x -= int32_t(std::trunc(double(s->width) * t->anchorX));
        y -= int32_t(std::trunc(double(s->height) * t->anchorY));
    }
    const int32_t w = s->totalWidth, h = s->totalHeight;
    // Mask and alpha go in by address, so the filters can exchange them; the blit below therefore
    // reads them from the set again.
    if (int32_t rc = gfx_ApplyStyleFilters(s->tags, set->pixels, &set->mask, &set->alpha, set->pens, set->palette, w,
                                           h))
        return rc;
    SelectionState &sel = display->selection;
    // A selected picture is redrawn from its layers: only the new layer's place is marked.
    if (sel.targetType == SELTARGET_BGPIC) {
        layer_AddBoundsToRects(vm, &display->dirty, target, layer);
        return 0;
    }
    if (display->doubleBuffering && !display->adapterDoubleBuffer)
        disp_AddDirtyRect(&display->dirty, x, y, w, h);
    return gfx_Blit(vm, set->pixels, 0, 0, sel.pixels, nullptr, nullptr, 0, x, y, w, h, w, h,
                    target ? target->scaledWidth : 0, target ? target->scaledHeight : 0,
                    BLIT_DRAWBUFFER | BLIT_REDRAW | BLIT_DIRECT, set->mask, set->alpha, set->pens, set->palette, key,
                    -1, -1, -1, target ? target->clipRegion : nullptr, nullptr);
}

}  // namespace

int32_t draw_DrawShape(VMState *vm, ShapeRecord *s, uint32_t flags)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return ERR_OUTPUTDEVICE;
    RenderTarget *output = disp_GetCurrentOutput();
    // Must precede the identity test and the geometry, which both depend on the matrix.
    if ((flags & DRAWSHAPE_FORLAYERS) && s->transform)
        gfx_UpdateStyleMatrix(s->transform, s->width, s->height);

    const int32_t selType = display->selection.targetType;
    // The selection's hook runs only while the output is not yet prepared. Nothing is allocated at
    // this point, so its error can be returned directly.
    if ((selType == SELTARGET_PIXELS || selType == MASK || selType == ALPHACHANNEL) && output && !output->prepared &&
        display->selection.prepare) {
        if (int32_t rc = display->selection.prepare(vm))
            return rc;
    }

    const double anchorX = s->transform ? s->transform->anchorX : 0.0;
    const double anchorY = s->transform ? s->transform->anchorY : 0.0;
    // Special position values become real coordinates here, from the nominal size, before any
    // image position is computed from x and y.
    s->x = gfx_ResolveXPosition(s->x, s->width, 0, anchorX);
    s->y = gfx_ResolveYPosition(s->y, s->height, 0, anchorY);

    ShapeLayerData data{};
    data.style = *s->style;
    // The record now shares the style kept in data, so later changes to it reach both the renderer
    // and the layer. The pointer is valid only until this function returns.
    s->style = &data.style;
    const uint32_t scriptColor = s->color;

    // With layers on the layer applies border, shadow, transparency and transform itself.
    const bool layers = display->layersOn != 0;
    // Declared outside the block because s->tags may point to it until the shape has been handed
    // on.
    DrawTags defaultTags;
    if (layers && !s->tags) {
        gfx_GetDefaultDrawTags(&defaultTags);
        s->tags = &defaultTags;
    }
    // Moves those style parts into the tags so that they are not rendered into the image as well.
    // Layers that are being rebuilt or have their image replaced skip this.
    if (layers && !(flags & (DRAWSHAPE_FORLAYERS | DRAWSHAPE_REPLACEIMAGE))) {
        uint32_t color = s->color;
        if (int32_t rc = gfx_ShapeStyleToDrawTags(&data.style, s->tags, 0, &color))
            return rc;
        s->color = color;
    }
    DrawTransform *callerTransform = s->transform;
    DrawTransform unturned{};
    const bool layerTransforms =
        layers && s->transform && !draw_IsIdentity(&s->transform->m0) && !(flags & DRAWSHAPE_REPLACEIMAGE);
    // The image is rendered through an identity copy, which keeps the anchors, while the layer
    // receives the caller's transform. Rendering with the real matrix too would apply it twice.
    if (layerTransforms) {
        unturned = *s->transform;
        gfx_SetIdentityMatrix(&unturned.m0);
        s->transform = &unturned;
    } else if (s->transform) {
        // Shadow and outline follow the horizontal scale without its sign: with m0 at -2, an
        // outline of 3 becomes 6. Scaling can leave the permitted range, hence the clamp
        // afterwards.
        const double f = std::fabs(s->transform->m0);
        data.style.shadowSize = roundedScale(data.style.shadowSize, f);
        data.style.outlineThickness = roundedScale(data.style.outlineThickness, f);
        gfx_ClampShapeStyle(&data.style);
    }
    fillLayerData(&data, s, scriptColor);

    // Geometry.
    double *fill = nullptr, *border = nullptr;
    int32_t fillCount = 0, borderCount = 0;
    if (s->lineBased || !draw_IsPlainBox(s)) {
        ShapeBuffers *buffers = draw_GetShapeBuffers();
        if (!buffers || !buffers->fill) {
            // Each exit from here on puts the caller's transform back, since s->transform may
            // point to the local copy.
            s->transform = callerTransform;
            return ERR_MEM;
        }
        // The polygons lie in the shared buffers and must be rendered before another shape is
        // built there.
        draw_BuildShapeGeometry(buffers, s, nullptr, nullptr, &fill, &fillCount, &border, &borderCount);
    } else {
        measurePlainBox(s);
    }
    const int32_t thickness = data.style.outlineThickness;
    const int32_t half = thickness / 2;
    // A thick outline is centred on its path. At thickness 5 the image starts 2 pixels further up
    // and left; a line-based one also grows by 5 each way, and its polygon moves 2 pixels inward
    // to stay in place on the output.
    if (s->fillStyle == FILLNONE && thickness > 1) {
        s->imageX -= half;
        s->imageY -= half;
        if (s->lineBased) {
            s->totalWidth += thickness;
            s->totalHeight += thickness;
            draw_MoveVertices(fill, fillCount, half * DRAW_FIXEDONE, half * DRAW_FIXEDONE);
        }
    }

    // Starts empty so that a failed renderer's partly filled set can be freed slot by slot.
    BitmapSet set{};
    int32_t rc = 0, transparentPen = -1;
    if (s->lineBased) {
        const LineShapeGeometry g{fill, fillCount, border, borderCount};
        rc = draw_RenderLineShape(vm, s, &g, flags, &set, &transparentPen);
    } else {
        rc = draw_RasterShape(vm, s, flags, &set, &transparentPen);
        // The shape is already on the output, so there is no set to composite, keep or free.
        if (rc == DRAW_DRAWNDIRECT) {
            s->transform = callerTransform;
            return 0;
        }
    }
    s->transform = callerTransform;
    if (rc) {
        gfx_FreeBitmapSetSlots(&set);
        return rc;
    }

    return draw_HandOnShape(vm, s, &data, &set, transparentPen, callerTransform, flags);
}

// Needs a current display, which draw_DrawShape has checked.
int32_t draw_HandOnShape(VMState *vm, ShapeRecord *s, ShapeLayerData *data, BitmapSet *set, int32_t transparentPen,
                         DrawTransform *callerTransform, uint32_t flags)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    RenderTarget *output = disp_GetCurrentOutput();
    const bool layers = display->layersOn != 0;
    int32_t rc = 0;
    // The key of a pen set is its background pen, of an alpha-only one the shape's colour.
    const bool alphaOnly = set->alpha && !set->pixels && !set->pens;
    const int32_t key = set->pens ? transparentPen : alphaOnly ? int32_t(s->color) : -1;
    if (flags & DRAWSHAPE_REPLACEIMAGE) {
        // The offset from the requested position goes along: x 50 and imageX 43 give -7.
        return layer_UpdateLayerImage(vm, s->layer, reinterpret_cast<void *>(s->layerArg), s->imageX, s->imageY,
                                      s->totalWidth, s->totalHeight, s->imageX - s->x, s->imageY - s->y, set->pixels,
                                      set->mask, set->alpha, set->pens, set->palette, key,
                                      set->pens || alphaOnly ? LAYERUPDATE_NOREFRESH : 0);
    }
    mvLayer *added = nullptr;
    if (layers) {
        // Filled in before the layer is added, because the layer keeps a copy of data.
        data->image.x = s->imageX;
        data->image.y = s->imageY;
        data->image.sourceWidth = s->totalWidth;
        data->image.sourceHeight = s->totalHeight;
        const int32_t insertPos = (flags & DRAWSHAPE_FORLAYERS) ? s->insertPos : 0;
        // On failure the bitmaps have already been freed by the call, so returning at once avoids
        // a second release.
        if ((rc = draw_AddShapeLayer(vm, s->type, s->imageX, s->imageY, s->totalWidth, s->totalHeight, callerTransform,
                                     s->tags, set, data, insertPos, flags, transparentPen, &added)))
            return rc;
    }
    // Shapes whose tags carry effects are not composited here.
    if (!(flags & (DRAWSHAPE_NOCOMPOSITE | DRAWSHAPE_FORLAYERS)) && !(s->tags && s->tags->effects))
        rc = putOnOutput(vm, display, output, s, set, s->imageX, s->imageY, key, added);
    // With layers on, the new layer owns the bitmaps. Otherwise they are released here, after the
    // blit and even when it failed.
    if (!layers)
        gfx_FreeBitmapSetSlots(set);
    return rc;
}
