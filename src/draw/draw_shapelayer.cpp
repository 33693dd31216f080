// Shape layers: a drawn shape handed to the layers with its own copy of what redraws it, and the
// border band the layer's border style puts around the shape.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "draw/draw_coverage.h"
#include "draw/draw_geometry_private.h"
#include "draw/draw_raster.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_geometry.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

// The layers free and recolour shape layers through their own view of the record.
static_assert(sizeof(ShapeLayerData) == sizeof(ShapeDrawData));
static_assert(offsetof(ShapeLayerData, color) == offsetof(ShapeDrawData, color));
static_assert(offsetof(ShapeLayerData, startAngle) == offsetof(ShapeDrawData, startAngle));
static_assert(offsetof(ShapeLayerData, vertices) == offsetof(ShapeDrawData, vertices));
static_assert(offsetof(ShapeLayerData, vertexCount) == offsetof(ShapeDrawData, vertexCount));

namespace {

// A vertex is two doubles, so five vertices take 80 bytes.
constexpr int32_t kVertexBytes = 16;

// The types whose extent is computed from their radii instead of the source image; they can also
// take the outline rasteriser when smooth.
bool isCurve(int32_t type)
{
    return type == SHAPETYPE_CIRCLE || type == SHAPETYPE_ELLIPSE || type == SHAPETYPE_ARC;
}

// What the band is drawn into, freed unless handed out.
struct BandPlanes {
    // At most one of the two planes is set: alpha for a smooth or translucent band, pens for an
    // opaque hard-edged one.
    EngineBitmap *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    // The early error returns in draw_RenderShapeToLayer rely on this; its success path clears the
    // members it hands out so that they survive.
    ~BandPlanes()
    {
        if (alpha)
            gfx_FreeAlpha(alpha);
        if (pens)
            gfx_FreePenPlane(pens);
        os_Free(palette);
    }
};

}  // namespace

// Takes over the bitmaps in every outcome: its own two failures free them, and after that the
// layer has them. data stays the caller's, since the record and a polygon's vertices are copied.
int32_t draw_AddShapeLayer(VMState *vm, int32_t type, int32_t x, int32_t y, int32_t width, int32_t height,
                           const DrawTransform *transform, DrawTags *tags, const BitmapSet *bitmaps,
                           const ShapeLayerData *data, int32_t insertPos, uint32_t flags, int32_t transparentPen,
                           mvLayer **out)
{
    BitmapSet set = *bitmaps;
    auto *copy = static_cast<ShapeLayerData *>(os_Alloc(sizeof(ShapeLayerData), 1));
    if (!copy) {
        gfx_FreeBitmapSetSlots(&set);
        return ERR_MEM;
    }
    *copy = *data;
    // The record copy has just duplicated the caller's pointer. Clearing it first keeps the layer
    // from ever sharing, and later freeing, an array that belongs to data.
    copy->vertices = nullptr;
    if (type == SHAPETYPE_POLYGON && data->vertices && data->vertexCount > 0) {
        copy->vertices = static_cast<double *>(os_Alloc(size_t(data->vertexCount) * kVertexBytes, 0));
        if (!copy->vertices) {
            os_Free(copy);
            gfx_FreeBitmapSetSlots(&set);
            return ERR_MEM;
        }
        std::memcpy(copy->vertices, data->vertices, size_t(data->vertexCount) * kVertexBytes);
    }
    // Alpha without pixels carries no colour, so the shape's colour travels in the key word with
    // its top byte masked off: 0xFF336699 becomes 0x336699.
    const bool alphaOnly = set.alpha && !set.pixels;
    const int32_t mode = set.pens || alphaOnly ? 8 : 0;
    // The key word: the colour of an alpha-only set; a pen set keeps its background pen out.
    const int32_t color = alphaOnly ? int32_t(data->color & 0xFFFFFFu) : set.pens ? transparentPen : -1;
    // The layer owns the copy and the bitmaps from here on, failing or not.
    return layer_AddLayer(vm, type, nullptr, x, y, width, height, transform, tags, set.pixels, set.mask, set.alpha,
                          set.pens, set.palette, &copy->image, insertPos, flags | DRAWSHAPE_LAYERFLAG, mode, color,
                          out);
}

// Tests the last row when row is nonzero, else the last column, and stops at the first visible
// value. width and height must be at least 1, as the index subtracts 1 from them.
int32_t draw_EdgeIsClear(EngineBitmap *alpha, int32_t width, int32_t height, uint32_t row)
{
    uint8_t *p = nullptr;
    int32_t bpr = 0;
    const uintptr_t token = gfx_LockBitmap(alpha, &p, &bpr, 0);
    // An alpha plane that cannot be locked counts as not clear, so the caller keeps the full size.
    if (!token)
        return 0;
    int32_t clear = 1;
    const int32_t n = row ? width : height;
    for (int32_t i = 0; i < n && clear; i++) {
        // With width 5, height 4 and 8 bytes per row, the last row starts at offset 24 and the
        // last column is read at 4, 12, 20 and 28.
        const uint8_t v = row ? p[size_t(height - 1) * size_t(bpr) + size_t(i)]
                              : p[size_t(i) * size_t(bpr) + size_t(width - 1)];
        // Faint values up to 10 still count as clear; 11 does not.
        if (v > 10)
            clear = 0;
    }
    gfx_UnlockBitmap(token);
    return clear;
}

// Rebuilds the shape from the layer's copy of its data under the layer's transform, then draws the
// band either from polygons or with the outline rasteriser. On success the caller owns the alpha
// plane, or the pen plane with its palette; on an error these outputs stay NULL and the position
// and size are not written.
int32_t draw_RenderShapeToLayer(mvLayer *layer, const ShapeLayerData *data, uint32_t color, int32_t borderPen,
                                int32_t strength, int32_t size, uint32_t flags, int32_t *outX, int32_t *outY,
                                int32_t *outWidth, int32_t *outHeight, EngineBitmap **outAlpha,
                                EngineBitmap **outPens, uint32_t **outPalette, uint32_t *outIsPens)
{
    *outAlpha = *outPens = nullptr;
    *outPalette = nullptr;
    *outIsPens = 0;
    // A local copy, because the display scale and the anchor are applied to it and the layer's own
    // transform must not change.
    DrawTransform tr = layer->transform;
    if (!(flags & SHAPEBORDER_UNSCALED)) {
        const DisplayRecord *d = disp_GetCurrentDisplay();
        if (d && (d->input.scaleX != 1.0 || d->input.scaleY != 1.0) && d->input.scaleX != 0.0)
            gfx_ScaleMatrixByDisplay(&tr.m0, d);
    }
    tr.anchorX = layer->anchorX;
    tr.anchorY = layer->anchorY;

    ShapeStyle style{};
    // Only smoothing is carried over from the shape's form style. BORDER is set again below for
    // filled shapes, with the band's size instead of the shape's.
    style.formStyle = data->style.formStyle & ANTIALIAS;
    const bool filled = data->style.fillStyle != FILLNONE;
    ShapeRecord s{};
    s.type = layer->type;
    // A radius of 20 gives 41 pixels: the centre one and 20 on either side.
    s.width = isCurve(s.type) ? 2 * data->radiusX + 1 : data->image.sourceWidth;
    s.height = isCurve(s.type) ? 2 * data->radiusY + 1 : data->image.sourceHeight;
    s.cornerA = data->cornerA;
    s.cornerB = data->cornerB;
    s.cornerC = data->cornerC;
    s.cornerD = data->cornerD;
    s.radiusX = data->radiusX;
    s.radiusY = data->radiusY;
    s.startAngle = data->startAngle;
    s.endAngle = data->endAngle;
    s.clockwise = data->clockwise;
    s.vertices = data->vertices;
    s.vertexCount = data->vertexCount;
    s.reRender = 1;
    s.lineBased = 1;
    s.paletteMode = layer->paletteMode;
    s.transform = &tr;
    s.style = &style;
    s.color = color & 0xFFFFFFu;
    // A filled shape gets its band as a border of the given size. An unfilled one is only a line,
    // so its band is the same line drawn thicker.
    if (filled) {
        style.fillStyle = FILLCOLOR;
        style.formStyle |= BORDER;
        style.borderSize = size;
        style.borderColor = color & 0xFFFFFFu;
        style.outlineThickness = 1;
    } else {
        style.fillStyle = FILLNONE;
        // The band shows on both sides of the line, hence twice the size. The floor of 2 keeps
        // thickness / 2 at 1 or more for the shifts below.
        style.outlineThickness = std::max(gfx_TransformedBorderShift(&tr.m0, s.width, s.height, 2 * size), 2);
    }
    const int32_t thickness = style.outlineThickness;

    ShapeBuffers *buffers = draw_GetShapeBuffers();
    if (!buffers || !buffers->fill)
        return ERR_MEM;
    double *fill = nullptr, *border = nullptr;
    int32_t fillCount = 0, borderCount = 0, w = 0, h = 0;
    draw_BuildShapeGeometry(buffers, &s, &w, &h, &fill, &fillCount, &border, &borderCount);
    const bool smooth = (style.formStyle & ANTIALIAS) != 0;
    const bool rounded = s.cornerA || s.cornerB || s.cornerC || s.cornerD;
    // The path choice runs on copies, so whatever it changes in them stays out of the real
    // drawing; only its lineBased answer is read.
    ShapeStyle probe = style;
    ShapeRecord pathProbe = s;
    draw_ChooseShapePath(&pathProbe, &probe);
    // The outline rasteriser serves only smooth curves and smooth boxes with a rounded corner, and
    // only when the probe picks it. Everything else stays with the polygons.
    if (smooth && (isCurve(s.type) || (s.type == SHAPETYPE_BOX && rounded)) && pathProbe.lineBased == 0)
        s.lineBased = 0;

    BandPlanes band;
    int32_t x = s.imageX, y = s.imageY;
    if (s.lineBased) {
        // For a filled shape the border polygon is filled; for an unfilled one the shape's own
        // polygon is stroked.
        const double *poly = filled ? border : fill;
        const int32_t count = filled ? borderCount : fillCount;
        // Half the stroke falls outside the polygon. With a thickness of 6 the plane grows by 6
        // each way, its origin moves by -3 and the vertices by +3 pixels in fixed-point units, so
        // the line stays where it was on screen.
        if (!filled) {
            w += thickness;
            h += thickness;
            x -= thickness / 2;
            y -= thickness / 2;
            draw_MoveVertices(fill, fillCount, (thickness / 2) * DRAW_FIXEDONE, (thickness / 2) * DRAW_FIXEDONE);
        }
        CoverageShape c{};
        c.width = w;
        c.height = h;
        c.vertices = poly;
        c.count = count;
        c.filled = filled;
        c.outlineThickness = thickness;
        c.color = s.color;
        CoverageTarget t{};
        // Partial coverage or a strength below 255 needs alpha values; a hard, opaque band can be
        // stored as pens.
        if (smooth || strength < 255) {
            band.alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
            if (!band.alpha)
                return ERR_ALLOCALPHA;
            t.alpha = band.alpha;
            if (smooth && filled) {
                CoverageImage cov{};
                // The coverage image and the points are not held by band, so each return from here
                // on has to free them by hand.
                if (int32_t rc = draw_AllocCoverage(&cov, w, h))
                    return rc;
                int32_t *points = static_cast<int32_t *>(os_Alloc(size_t(count) * 2 * sizeof(int32_t), 0));
                if (!points) {
                    draw_FreeCoverage(&cov);
                    return ERR_MEM;
                }
                for (int32_t i = 0; i < 2 * count; i++)
                    points[i] = int32_t(poly[i]);
                draw_CoverageFillPolySmooth(&cov, points, count, 16);
                os_Free(points);
                // The wrapper is made around the coverage memory so that the blit can scale it by
                // strength on its way into the band; the polygon filler itself is given no
                // strength.
                EngineBitmap *wrapped = gfx_AllocAlpha(w, h, 0, cov.data, cov.bytesPerRow);
                int32_t rc = wrapped ? gfx_BlitPlaneClipped(wrapped, 0, 0, band.alpha, 0, 0, w, h, w, h, w, h,
                                                            PLANECOMBINE_SCALE, strength)
                                     : ERR_ALLOCALPHA;
                // The wrapper goes before the coverage memory it was made around, and the blit's
                // error is returned only after both are released.
                if (wrapped)
                    gfx_FreeAlpha(wrapped);
                draw_FreeCoverage(&cov);
                if (rc)
                    return rc;
            } else {
                c.antiAlias = smooth;
                // Transparency is the inverse of strength: 200 becomes 55.
                c.transparency = 255 - strength;
                draw_RenderCoverage(&t, &c);
            }
        } else {
            band.pens = gfx_AllocPenPlane(w, h, 1);
            if (!band.pens)
                return ERR_ALLOCCHUNKY;
            band.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
            if (!band.palette)
                return ERR_MEM;
            // Remapped layers get a palette in which pen 1 is the border colour. Other layers keep
            // their own palette and draw with the pen the caller chose.
            int32_t pen = 1;
            if (layer->paletteMode == PALETTEMODE_REMAP) {
                band.palette[1] = color & 0xFFFFFFu;
            } else {
                pen = borderPen;
                // The background must differ from the band's pen, so it is pen 1 when the band
                // uses pen 0, and pen 0 otherwise.
                gfx_FillPlaneRect(band.pens, 0, 0, w, h, borderPen == 0 ? 1 : 0);
                const uint32_t *own = data->image.sourcePalette ? data->image.sourcePalette
                                                                : layer->paletteOverride.palette;
                if (own)
                    std::memcpy(band.palette, own, 256 * sizeof(uint32_t));
            }
            // The pen plane stands in as the alpha target, so the values the renderer writes
            // become pen numbers.
            t.alpha = band.pens;
            // Pen 7 gives transparency 248, which is strength 7, the pen itself. antiAlias stays 0
            // here, since in-between values would be other pens.
            c.transparency = 255 - pen;
            draw_RenderCoverage(&t, &c);
        }
    } else {
        // An unfilled shape already has its band in the outline thickness, so it must not grow as
        // well.
        const int32_t grow = filled ? size : 0;
        // Replaces the size found by the geometry step. The raster call needs the same grow and
        // the size measured here.
        draw_MeasureOutline(&s, filled, grow, &w, &h);
        band.alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        if (!band.alpha)
            return ERR_ALLOCALPHA;
        draw_RasterOutline(band.alpha, &s, filled, grow, w, h, nullptr, nullptr);
        const double *m = &tr.m0;
        // Centring is done only without rotation or shear; otherwise the position from the
        // geometry step stands.
        if (m[1] == 0.0 && m[2] == 0.0) {
            // The band centres on the image on screen; a clear last column or row of that image
            // is no part of the shape.
            const LayerImage *screen = layer->data[LAYERDATA_SCREEN] ? layer->data[LAYERDATA_SCREEN] : &data->image;
            int32_t sw = screen->screenWidth > 0 ? screen->screenWidth : data->image.sourceWidth;
            int32_t sh = screen->screenHeight > 0 ? screen->screenHeight : data->image.sourceHeight;
            EngineBitmap *shown = screen->transformed.alpha ? screen->transformed.alpha : screen->source.alpha;
            // Sizes above 1 keep the trimmed size at 1 or more. The row test may already use the
            // reduced width, which skips only a column found clear.
            if (shown && sw > 1 && sh > 1) {
                if (draw_EdgeIsClear(shown, sw, sh, 0))
                    sw--;
                if (draw_EdgeIsClear(shown, sw, sh, 1))
                    sh--;
            }
            // A band 47 wide around an image 41 wide starts at -3. An odd difference rounds toward
            // zero: 46 around 41 gives -2.
            x = -(w - sw) / 2;
            y = -(h - sh) / 2;
        }
    }
    *outX = x;
    *outY = y;
    *outWidth = w;
    *outHeight = h;
    // Ownership passes to the caller here; clearing the members stops the destructor from freeing
    // what was handed out.
    if (band.pens) {
        *outPens = band.pens;
        *outPalette = band.palette;
        *outIsPens = 1;
        band.pens = nullptr;
        band.palette = nullptr;
    } else {
        *outAlpha = band.alpha;
        band.alpha = nullptr;
    }
    return 0;
}
