// The outline rasteriser's requests: the record's parameters handed to the vector engine.
#include "draw/draw_raster.h"

#include <algorithm>
#include <vector>

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_blit.h"
#include "layers/sprite.h"
#include "video/vid_display.h"
#include "draw/draw_coverage.h"
#include "draw/draw_geometry_private.h"
#include "draw/draw_rect.h"
#include "draw/vec_engine.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_tile.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_rect.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "vm/err/err_codes.h"

// Turns a measured shape record into bitmaps, or writes a plain box straight into the output. Both
// rendering entry points work on a private copy of the record, use a pen plane where one applies
// and otherwise allocate a set of pixels with a mask or alpha, then lay shadow, border and fill
// over one another in that order. Line-based shapes arrive as polygons and are drawn flat or
// through smoothed coverage planes; true curves get their coverage from the vector engine, and
// plain boxes become rectangles. An error reported by one part stops the parts after it, and the
// entry points then free the set.
int32_t draw_RasterOutline(EngineBitmap *target, const ShapeRecord *s, uint32_t filled, int32_t margin,
                           int32_t imageWidth, int32_t imageHeight, int32_t *width, int32_t *height)
{
    const int32_t corners[4] = {s->cornerA, s->cornerB, s->cornerC, s->cornerD};
    const double *m = draw_Matrix(s->transform);
    ShapeOutlineRequest r{};
    uintptr_t token = 0;
    if (target) {
        // The plane stays locked only while the engine renders. Without a target there is no token
        // and nothing to unlock, and the request's image size stays 0 until the engine fills it
        // in.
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
    // An identity matrix is passed as no transform at all, so the engine sees one form of the
    // untransformed case.
    r.transform = draw_IsIdentity(m) ? nullptr : m;
    r.corners = corners;
    r.filled = int32_t(filled);
    r.lineWidth = s->style ? s->style->outlineThickness : 1;
    const int32_t rc = vec_RenderShapeOutline(&r);
    if (token)
        gfx_UnlockBitmap(token);
    // The size is read back from the request after the call, because that is where a measuring run
    // leaves its result.
    if (width)
        *width = r.imageWidth;
    if (height)
        *height = r.imageHeight;
    return rc;
}

namespace {

// Decides between mask and alpha: a mask only says visible or not, so one smoothed edge or one
// partly transparent part that is enabled rules it out. The transparency of a disabled border or
// shadow is ignored.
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
    // A fully transparent part or one without points succeeds without touching the set, so callers
    // need not test for it.
    if (!v || count <= 0 || transparency >= 255)
        return 0;
    // Blending mixes one colour into existing pixels, so it needs a filled part, a pixel bitmap
    // and no colour source. Outlines, sets without pixels and gradient or texture fills take the
    // coverage route below, which carries the transparency itself.
    if (filled && transparency > 0 && set->pixels && !source)
        return draw_BlendPolygon(v, count, w, h, set->pixels, set->alpha, x, y, color, transparency);
    CoverageTarget t{};
    t.pixels = set->pixels;
    t.mask = set->mask;
    // In pen mode the set has no alpha channel, and the pen plane takes its place as the plane the
    // strengths are written to.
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
    // With its own alpha the shape gets no pixel bitmap at all, so later code must test the pixels
    // before drawing colours.
    if (!ownAlpha) {
        out->pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr);
        if (!out->pixels)
            return ERR_BITMAP;
        if (opaqueShape(shape)) {
            out->mask = gfx_AllocMask(out->pixels, width, height, 1, nullptr, 0);
            if (!out->mask) {
                // Frees the pixel bitmap allocated just before, which keeps the promise that an
                // error leaves nothing behind.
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
    // The border counts only when the record enables it and a polygon was supplied; otherwise the
    // shadow falls back to the fill's outline.
    const bool border = s->borderEnabled && p->border;
    // The shadow takes the outermost outline, the border's if there is one. It has to be drawn
    // first because the later parts are laid over it.
    if (s->shadowEnabled) {
        const double *v = border ? p->border : p->fill;
        const int32_t n = border ? p->borderCount : p->fillCount;
        const int32_t w = border ? p->borderWidth : p->fillWidth, h = border ? p->borderHeight : p->fillHeight;
        if (int32_t rc = drawPart(set, v, n, p->shadowX, p->shadowY, w, h, s->shadowColor, s->shadowTransparency, 1,
                                  0, nullptr))
            return rc;
    }
    // The border polygon is filled as a whole, not as a ring; the fill drawn after it covers the
    // middle and leaves the rim showing.
    if (border)
        if (int32_t rc = drawPart(set, p->border, p->borderCount, p->borderX, p->borderY, p->borderWidth,
                                  p->borderHeight, s->borderColor, s->borderTransparency, 1, 0, nullptr))
            return rc;
    const uint32_t filled = s->fillStyle != FILLNONE;
    const int32_t outline = s->style ? s->style->outlineThickness : 1;
    return drawPart(set, p->fill, p->fillCount, p->fillX, p->fillY, p->fillWidth, p->fillHeight, s->color,
                    s->fillTransparency, filled, outline, fillSource);
}

namespace {

// Where the shadow copy lies inside the whole image: opposite the margin it made.
void shadowOffset(const ShapeRecord *s, int32_t *x, int32_t *y, int32_t *left, int32_t *top)
{
    // A shadow falling 5 pixels to the right gives a right margin of 5 and a left one of 0: the
    // shape then lies at x 0 and its shadow at x 5. Falling to the left it is the reverse, shape
    // at 5 and shadow at 0. Without a shadow all four results are 0.
    int32_t l = 0, t = 0, r = 0, b = 0;
    if (s->shadowEnabled)
        gfx_ShadowMargins(s->shadowSize, s->shadowDirection, &l, &t, &r, &b);
    *x = r;
    *y = b;
    *left = l;
    *top = t;
}

// A single-coloured shape needs no pixels: its colour travels with the set.
bool singleColoured(const ShapeRecord *s)
{
    // Only one colour may be involved, so a border, a shadow, a gradient or a texture rules this
    // out. A result of true becomes the ownAlpha argument of draw_AllocShapeSet, which then makes
    // an alpha channel only.
    return !s->borderEnabled && !s->shadowEnabled && (s->fillStyle == FILLCOLOR || s->fillStyle == FILLNONE) &&
           (s->antiAlias || s->fillTransparency > 0) && gfx_NeedsOwnAlpha(nullptr, nullptr, 0, s->tags, 0);
}

// A coverage plane in a colour over the set at x, y.
int32_t stamp(const BitmapSet *set, EngineBitmap *coverage, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
              int32_t transparency, int32_t setWidth, int32_t setHeight)
{
    // Transparency runs from 0 for opaque to 255 for invisible, and the compositors take the
    // opposite: a transparency of 55 is passed as a strength of 200.
    if (!coverage || transparency >= 255)
        return 0;
    // With pixels, colour and alpha are composed together. Without them only the scaled coverage
    // reaches the alpha channel and the colour is not used here.
    if (set->pixels)
        return gfx_CompositeRectClipped(nullptr, 0, 0, set->pixels, x, y, w, h, coverage, set->alpha,
                                        PLANEBLIT_COMPOSITE, color, 255 - transparency, w, h, setWidth, setHeight);
    return gfx_BlitPlaneClipped(coverage, 0, 0, set->alpha, x, y, w, h, w, h, setWidth, setHeight, PLANECOMBINE_SCALE,
                                255 - transparency);
}

// A smoothed filled polygon as coverage, wrapped as an alpha plane without copying.
struct SmoothCoverage {
    CoverageImage image{};
    EngineBitmap *plane = nullptr;
    ~SmoothCoverage()
    {
        // The plane wraps the coverage image's memory, so it is released before the memory it
        // points to.
        if (plane)
            gfx_FreeAlpha(plane);
        draw_FreeCoverage(&image);
    }
    int32_t make(const double *v, int32_t count, int32_t w, int32_t h)
    {
        if (int32_t rc = draw_AllocCoverage(&image, w, h))
            return rc;
        // The vertices are x, y pairs in 16.16 held as doubles, so a coordinate of 1.5 is 98304
        // here. The cast drops only what lies below 1/65536 of a pixel.
        std::vector<int32_t> points(size_t(count) * 2);
        for (int32_t i = 0; i < 2 * count; i++)
            points[size_t(i)] = int32_t(v[i]);
        draw_CoverageFillPolySmooth(&image, points.data(), count, 16);
        plane = gfx_AllocAlpha(w, h, 0, image.data, image.bytesPerRow);
        return plane ? 0 : ERR_ALLOCALPHA;
    }
};

// The colours of a gradient or texture fill: a w x h pixel bitmap with the fill image's colours at
// x, y; NULL for a plain colour. 0, ERR_BITMAP or the texture's error.
struct FillColours {
    EngineBitmap *pixels = nullptr;
    ~FillColours()
    {
        if (pixels)
            gfx_FreePixelBitmap(pixels);
    }
    int32_t make(VMState *vm, const ShapeRecord *s, int32_t w, int32_t h, int32_t x, int32_t y)
    {
        // A plain colour or an empty fill leaves the bitmap NULL and still returns 0; the NULL is
        // what makes the drawing code use the record's colour instead.
        if (s->fillStyle != FILLGRADIENT && s->fillStyle != FILLTEXTURE)
            return 0;
        pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        if (!pixels)
            return ERR_BITMAP;
        // When the gradient or texture fails, the bitmap is already held by this object and its
        // destructor frees it, so callers can simply return the error.
        if (s->fillStyle == FILLGRADIENT)
            return gfx_DrawGradient(pixels, x, y, s->imageWidth, s->imageHeight, &s->style->gradient);
        return gfx_TileBrushTexture(vm, pixels, nullptr, x, y, s->imageWidth, s->imageHeight, s->style,
                                    draw_Matrix(s->transform));
    }
};

// stamp() with the colours taken from a source of the coverage's size.
int32_t stampFrom(const BitmapSet *set, EngineBitmap *coverage, EngineBitmap *source, int32_t x, int32_t y, int32_t w,
                  int32_t h, uint32_t color, int32_t transparency, int32_t setWidth, int32_t setHeight)
{
    // Without a source, or without pixels to put its colours into, this is an ordinary
    // single-colour stamp. The source is read from its own 0, 0, in step with the coverage, so
    // both must share the same frame.
    if (!source || !set->pixels || !coverage || transparency >= 255)
        return stamp(set, coverage, x, y, w, h, color, transparency, setWidth, setHeight);
    return gfx_CompositeRectClipped(source, 0, 0, set->pixels, x, y, w, h, coverage, set->alpha, PLANEBLIT_COMPOSITE,
                                    color, 255 - transparency, w, h, setWidth, setHeight);
}

// On a palette output in pen mode the shape is drawn in pens: a plane of a background pen that
// none of its parts uses, each part's transparency replaced by 255 - its pen so that the strength
// the renderers write is the pen itself. 0 with *made telling whether the plane was made, or
// ERR_PENRANGE or ERR_ALLOCCHUNKY.
int32_t penSet(VMState *vm, ShapeRecord *s, uint32_t flags, BitmapSet *out, int32_t *background, uint32_t *made)
{
    *made = 0;
    DisplayRecord *d = disp_GetCurrentDisplay();
    RenderTarget *t = disp_GetCurrentOutput();
    // Returning 0 with *made still 0 is not an error: it tells the caller to allocate an ordinary
    // set instead.
    if (pal_PaletteMode != PALETTEMODE_PEN || !t || !t->palette || !draw_DrawsIntoPalette())
        return 0;
    const ShapeStyle *st = s->style;
    // The three transparencies in the record are overwritten here, so the caller must pass a copy.
    // For pen 3 the transparency becomes 252, and 255 - 252 later writes 3 into the plane.
    int32_t rc = gfx_PreparePenPlane(vm, d, t, s->totalWidth, s->totalHeight, 0, s->color, s->borderColor,
                                     s->shadowColor, st->drawPen, st->borderPen, st->shadowPen, nullptr, 0, 0,
                                     s->borderEnabled, s->shadowEnabled, s->fillStyle, &st->textureBrush,
                                     &s->fillTransparency, &s->borderTransparency, &s->shadowTransparency, s->tags,
                                     flags, &out->pens, &out->palette, background, made);
    // Smoothing writes strengths between 0 and the full one, and in a pen plane each of those
    // would be the number of some unrelated pen.
    if (rc == 0 && *made)
        s->antiAlias = 0;
    return rc;
}

}  // namespace

int32_t draw_RenderLineShape(VMState *vm, const ShapeRecord *shape, const LineShapeGeometry *g, uint32_t flags,
                             BitmapSet *out, int32_t *transparentPen)
{
    *out = BitmapSet{};
    *transparentPen = -1;
    // The copy lets penSet change transparencies and smoothing while the caller's record stays as
    // it was.
    ShapeRecord record = *shape;
    ShapeRecord *s = &record;
    const int32_t tw = s->totalWidth, th = s->totalHeight;
    uint32_t pens = 0;
    if (int32_t rc = penSet(vm, s, flags, out, transparentPen, &pens))
        return rc;
    // This has to follow penSet: a pen plane already is the set, and penSet may also have switched
    // smoothing off, which the choice of mask or alpha depends on.
    if (!pens)
        if (int32_t rc = draw_AllocShapeSet(s, tw, th, singleColoured(s), out))
            return rc;
    int32_t sx = 0, sy = 0, left = 0, top = 0;
    shadowOffset(s, &sx, &sy, &left, &top);
    const bool border = s->borderEnabled && g->border && g->borderCount > 0;
    if (!s->antiAlias || s->fillStyle == FILLNONE) {
        // The polygons lie in the border image's frame, which starts at the shadow margins.
        const int32_t pw = tw - std::max(left, sx), ph = th - std::max(top, sy);
        LineShapeParts p{g->fill, g->fillCount, left, top, pw, ph, border ? g->border : nullptr,
                         border ? g->borderCount : 0, left, top, pw, ph, sx, sy};
        if (!s->antiAlias) {
            FillColours colours;
            // The colour bitmap spans the whole image here, because the flat renderer reads it at
            // the position it draws to. The fill therefore keeps its full offset.
            int32_t rc = colours.make(vm, s, tw, th, s->fillX, s->fillY);
            if (rc == 0)
                rc = draw_RenderFlatShape(s, &p, out, colours.pixels);
            if (rc)
                gfx_FreeBitmapSetSlots(out);
            return rc;
        }
        // Reached only for a smoothed shape without a fill. The filled flag stays 0, so the
        // polygon's outline is rendered in the style's thickness.
        CoverageTarget t{};
        t.pixels = out->pixels;
        t.alpha = out->alpha;
        CoverageShape c{};
        c.x = left;
        c.y = top;
        c.width = pw;
        c.height = ph;
        c.vertices = g->fill;
        c.count = g->fillCount;
        c.outlineThickness = s->style ? s->style->outlineThickness : 1;
        c.antiAlias = 1;
        c.color = s->color;
        c.transparency = s->fillTransparency;
        draw_RenderCoverage(&t, &c);
        return 0;
    }
    const int32_t pw = tw - std::max(left, sx), ph = th - std::max(top, sy);
    SmoothCoverage fillCov, borderCov;
    FillColours colours;
    // The colours share the coverage planes' frame, which starts at the shadow margins, so those
    // are taken off the fill's position. With a left margin of 10 and fillX 13 the gradient starts
    // at 3.
    int32_t rc = colours.make(vm, s, pw, ph, s->fillX - left, s->fillY - top);
    if (rc == 0)
        rc = fillCov.make(g->fill, g->fillCount, pw, ph);
    if (rc == 0 && border)
        rc = borderCov.make(g->border, g->borderCount, pw, ph);
    // The shadow reuses a coverage plane made for the border or fill, merely stamped at another
    // place and in another colour, so the shape is not rasterised again.
    if (rc == 0 && s->shadowEnabled)
        rc = stamp(out, border ? borderCov.plane : fillCov.plane, sx, sy, pw, ph, s->shadowColor,
                   s->shadowTransparency, tw, th);
    if (rc == 0 && border)
        rc = stamp(out, borderCov.plane, left, top, pw, ph, s->borderColor, s->borderTransparency, tw, th);
    if (rc == 0)
        rc = stampFrom(out, fillCov.plane, colours.pixels, left, top, pw, ph, s->color, s->fillTransparency, tw, th);
    if (rc)
        gfx_FreeBitmapSetSlots(out);
    return rc;
}

namespace {

// Where a plain opaque box can be written as rectangles: a selected brush's own planes, or the
// drawing buffer and window of a display without layers.
enum class DirectBox { None, Selection, Display };

// A direct write skips the set and everything later done with it, so whatever needs compositing,
// clipping to a region, effects, filters or a transform must answer None. The caller has already
// made sure that the shape is a plain box.
DirectBox directBoxTarget(const ShapeRecord *s, uint32_t flags)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    const RenderTarget *t = disp_GetCurrentOutput();
    if (!d || !t || d->selection.video)
        return DirectBox::None;
    if (flags & (DRAWSHAPE_NOCOMPOSITE | DRAWSHAPE_FORLAYERS | DRAWSHAPE_REPLACEIMAGE))
        return DirectBox::None;
    if (t->clipRegion || s->borderEnabled || s->shadowEnabled || s->fillTransparency || s->antiAlias)
        return DirectBox::None;
    if (s->fillStyle != FILLCOLOR && s->fillStyle != FILLNONE)
        return DirectBox::None;
    if (s->tags && (s->tags->effects || s->tags->transparency || gfx_HasEnabledFilter(s->tags->filters)))
        return DirectBox::None;
    if (!draw_IsIdentity(draw_Matrix(s->transform)))
        return DirectBox::None;
    // A selected brush is tested before the display conditions, since layers, scaling or double
    // buffering of the display do not matter for its planes.
    if (d->selection.targetType == SELTARGET_PIXELS && d->selection.pixels)
        return DirectBox::Selection;
    // The display: true colour, shown unscaled from its drawing buffer, nothing over it.
    if (d->selection.targetType != SELTARGET_DISPLAY || d->layersOn || !d->backgroundCopy.pixels ||
        d->palettePicture || d->doubleBuffering || d->adapterDoubleBuffer || gfx_DisplayScaledOutput(d))
        return DirectBox::None;
    if (vid_IsVideoOnDisplay(d, 0, 0))
        return DirectBox::None;
    return DirectBox::Display;
}

// Returns DRAW_DRAWNDIRECT when finished, 0 when the box has to go through a set after all, or an
// error.
int32_t drawBoxDirect(const ShapeRecord *s, DirectBox where)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    const RenderTarget *t = disp_GetCurrentOutput();
    const SelectionState &sel = d->selection;
    int32_t x = s->imageX, y = s->imageY;
    // The anchor is a fraction of the size: a box 100 wide with anchorX 0.5 moves 50 pixels to the
    // left.
    if (s->transform) {
        x -= int32_t(double(s->width) * s->transform->anchorX);
        y -= int32_t(double(s->height) * s->transform->anchorY);
    }
    const int32_t tw = t->scaledWidth, th = t->scaledHeight;
    // Clips to the output: x -10 and width 50 give x1 0, x2 40 and a drawn width of 40.
    const int32_t x1 = std::max(x, 0), y1 = std::max(y, 0);
    const int32_t x2 = std::min(x + s->width, tw), y2 = std::min(y + s->height, th);
    // A box entirely outside counts as drawn, so no set is allocated for something that cannot be
    // seen.
    if (x2 <= x1 || y2 <= y1)
        return DRAW_DRAWNDIRECT;
    const int32_t w = x2 - x1, h = y2 - y1;
    // A background picture under the box needs the ordinary path. This is tested before anything
    // is written, so falling back leaves no half-drawn box.
    if (where == DirectBox::Display && d->bgpic && sprite_HitsRect(d->bgpic, x1, y1, w, h))
        return 0;
    // Sides that were clipped away are recorded so that a frame gets no edge along the output's
    // border, where the box really continues.
    uint32_t cut = 0;
    if (x < 0)
        cut |= BOXCUT_LEFT;
    if (y < 0)
        cut |= BOXCUT_TOP;
    if (x + s->width > tw)
        cut |= BOXCUT_RIGHT;
    if (y + s->height > th)
        cut |= BOXCUT_BOTTOM;
    const BoxPlanes planes = where == DirectBox::Display ? BoxPlanes{d->backgroundCopy.pixels, nullptr, nullptr}
                                                          : BoxPlanes{sel.pixels, sel.mask, sel.alpha};
    const bool frame = s->fillStyle == FILLNONE;
    int32_t rc = frame ? draw_BoxEdges(&planes, x1, y1, w, h, s->color, 0, MASKVANILLACOPY, 255, cut)
                       : draw_FillOrFrameRect(&planes, x1, y1, w, h, s->color, 0, 0);
    if (rc)
        return rc;
    if (where == DirectBox::Display) {
        // A filled box goes to the window as it is; edges are shown from the buffer.
        if (frame)
            disp_RefreshRect(d->backgroundCopy.pixels, x1, y1, d, x1, y1, w, h, nullptr, nullptr, 0);
        else
            disp_RectFill(d, x1, y1, w, h, s->color, 0);
    } else if (d->doubleBuffering) {
        // A double-buffered display shows the selection's change later, so the changed area is
        // noted for the next update.
        disp_AddDirtyRect(&d->dirty, x1, y1, w, h);
    }
    return DRAW_DRAWNDIRECT;
}

// A plain box's parts as rectangles into the set.
int32_t boxIntoSet(VMState *vm, const ShapeRecord *s, const BitmapSet *set)
{
    int32_t sx = 0, sy = 0, left = 0, top = 0;
    shadowOffset(s, &sx, &sy, &left, &top);
    // The border grows the box on both sides: width 100 with a border of 3 gives 106. Shadow and
    // border are both filled at that size, and the fill then replaces the middle.
    const int32_t b = s->borderEnabled ? s->borderSize : 0;
    const int32_t bw = s->width + 2 * b, bh = s->height + 2 * b;
    const BoxPlanes planes{set->pixels, set->mask, set->alpha ? set->alpha : set->pens};
    if (s->shadowEnabled && s->shadowTransparency < 255)
        if (int32_t rc = draw_FillOrFrameRect(&planes, sx, sy, bw, bh, s->shadowColor, s->shadowTransparency, 0))
            return rc;
    if (b > 0 && s->borderTransparency < 255)
        if (int32_t rc = draw_FillOrFrameRect(&planes, left, top, bw, bh, s->borderColor, s->borderTransparency, 0))
            return rc;
    // An invisible fill ends here, before the gradient or texture could colour pixels that shadow
    // or border have just drawn.
    if (s->fillTransparency >= 255)
        return 0;
    if (int32_t rc = draw_FillOrFrameRect(&planes, s->fillX, s->fillY, s->width, s->height, s->color,
                                          s->fillTransparency, s->fillStyle == FILLNONE))
        return rc;
    // Gradients and textures colour the filled rectangle's pixels.
    if (!set->pixels)
        return 0;
    // The rectangle above has already set the mask or alpha; the gradient or texture only replaces
    // its colours, which is why it comes second.
    if (s->fillStyle == FILLGRADIENT)
        return gfx_DrawGradient(set->pixels, s->fillX, s->fillY, s->width, s->height, &s->style->gradient);
    if (s->fillStyle == FILLTEXTURE)
        return gfx_TileBrushTexture(vm, set->pixels, nullptr, s->fillX, s->fillY, s->width, s->height, s->style,
                                    draw_Matrix(s->transform));
    return 0;
}

// A true curve's fill (and grown border) as coverage planes composed into the set.
int32_t curveIntoSet(VMState *vm, const ShapeRecord *s, const BitmapSet *set)
{
    int32_t sx = 0, sy = 0, left = 0, top = 0;
    shadowOffset(s, &sx, &sy, &left, &top);
    const int32_t tw = s->totalWidth, th = s->totalHeight;
    const uint32_t filled = s->fillStyle != FILLNONE;
    const int32_t fw = s->imageWidth, fh = s->imageHeight;
    FillColours colours;
    // The fill image is coloured from its own corner, 0, 0, because its coverage plane has exactly
    // the same size and origin.
    if (int32_t rc = colours.make(vm, s, fw, fh, 0, 0))
        return rc;
    EngineBitmap *fill = gfx_AllocAlpha(fw, fh, 1, nullptr, 0);
    if (!fill)
        return ERR_ALLOCALPHA;
    draw_RasterOutline(fill, s, filled, 0, fw, fh, nullptr, nullptr);
    EngineBitmap *border = nullptr;
    int32_t bw = fw, bh = fh;
    if (s->borderEnabled) {
        // The grown outline is measured first, since the border's plane must be allocated at that
        // size before the same outline is rendered into it.
        draw_MeasureOutline(s, 1, s->borderSize, &bw, &bh);
        border = gfx_AllocAlpha(bw, bh, 1, nullptr, 0);
        if (!border) {
            gfx_FreeAlpha(fill);
            return ERR_ALLOCALPHA;
        }
        draw_RasterOutline(border, s, 1, s->borderSize, bw, bh, nullptr, nullptr);
    }
    int32_t rc = 0;
    // The shadow is stamped from the finished border or fill plane, so both planes must stay
    // allocated until the last stamp.
    if (s->shadowEnabled)
        rc = border ? stamp(set, border, sx, sy, bw, bh, s->shadowColor, s->shadowTransparency, tw, th)
                    : stamp(set, fill, sx, sy, fw, fh, s->shadowColor, s->shadowTransparency, tw, th);
    if (rc == 0 && border)
        rc = stamp(set, border, left, top, bw, bh, s->borderColor, s->borderTransparency, tw, th);
    if (rc == 0)
        rc = stampFrom(set, fill, colours.pixels, s->fillX, s->fillY, fw, fh, s->color, s->fillTransparency, tw, th);
    if (border)
        gfx_FreeAlpha(border);
    gfx_FreeAlpha(fill);
    return rc;
}

}  // namespace

int32_t draw_RasterShape(VMState *vm, const ShapeRecord *shape, uint32_t flags, BitmapSet *out,
                         int32_t *transparentPen)
{
    *out = BitmapSet{};
    *transparentPen = -1;
    ShapeRecord record = *shape;
    ShapeRecord *s = &record;
    const bool plainBox = draw_IsPlainBox(s);
    if (plainBox) {
        const DirectBox where = directBoxTarget(s, flags);
        // Any nonzero answer ends the call with the set still empty, whether the box was drawn or
        // an error came up; 0 goes on to the ordinary rendering.
        if (where != DirectBox::None)
            if (int32_t rc = drawBoxDirect(s, where))
                return rc;
    }
    uint32_t pens = 0;
    // Curves never get a pen plane, because their coverage has in-between strengths that cannot
    // stand for pens.
    if (plainBox)
        if (int32_t rc = penSet(vm, s, flags, out, transparentPen, &pens))
            return rc;
    if (!pens)
        if (int32_t rc = draw_AllocShapeSet(s, s->totalWidth, s->totalHeight, singleColoured(s), out))
            return rc;
    const int32_t rc = plainBox ? boxIntoSet(vm, s, out) : curveIntoSet(vm, s, out);
    if (rc)
        gfx_FreeBitmapSetSlots(out);
    return rc;
}
