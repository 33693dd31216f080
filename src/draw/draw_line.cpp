// The Line engine: thickness and transform, arrowed thick lines as one filled polygon, the two
// fast paths for one-pixel lines (a display's window and back buffer, a selected brush) and the
// general path through a coverage image handed on like every other shape.
#include "draw/draw_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display/disp.h"
#include "display/disp_refresh.h"
#include "display/disp_satellite.h"
#include "display/x11/x11_image.h"
#include "draw/draw_coverage.h"
#include "draw/draw_geometry_private.h"
#include "draw/draw_raster.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_position.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_pixel.h"
#include "layers/sprite.h"
#include "video/vid_display.h"
#include "vm/err/err_codes.h"

namespace {

// A line's end points are resolved and packed into a LineJob, which is offered to two fast paths
// when layers are off; kNotTaken sends it on, and 0 ends the call. What neither takes is rendered
// by generalPath into a bitmap set of its own and handed on as a ShapeRecord. Thick lines with
// arrowheads leave earlier, as a filled polygon. Without layers a rotation is applied to the end
// points here, and the fast paths depend on that having happened. The smaller functions draw
// one-pixel lines into bitmaps, raw pixels or a single plane, mostly through draw_RenderCoverage.
int32_t truncated(double v)
{
    return gfx_DoubleToInt32(std::trunc(v));
}

// Where the segment p1-p2 crosses the segment q1-q2 (both parameters within 0..1), truncated.
bool crossing(const double *p1, const double *p2, const double *q1, const double *q2, double *out)
{
    const double rx = p2[0] - p1[0], ry = p2[1] - p1[1];
    const double sx = q2[0] - q1[0], sy = q2[1] - q1[1];
    // The cross product of the two directions. It is 0 for parallel segments and for a segment
    // without length, and either would make the divisions below fail.
    const double den = rx * sy - ry * sx;
    if (den == 0.0)
        return false;
    const double qpx = q1[0] - p1[0], qpy = q1[1] - p1[1];
    // t is the place along p and u the place along q, 0 at the first point and 1 at the second.
    const double t = (qpx * sy - qpy * sx) / den;
    const double u = (qpx * ry - qpy * rx) / den;
    if (t < 0.0 || t > 1.0 || u < 0.0 || u > 1.0)
        return false;
    out[0] = std::trunc(p1[0] + t * rx);
    out[1] = std::trunc(p1[1] + t * ry);
    return true;
}

// A thick line with arrowheads as one polygon: (with two heads the start head), the body's
// upper side, the end head, the body's lower side, closed. A segment that does not reach past a
// head's base has no body: only the heads are drawn.
int32_t drawArrowedLine(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x1,
                        int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t thickness, int32_t arrowhead,
                        int32_t paletteMode, DrawTransform *transform, DrawTags *tags, uint32_t flags)
{
    const double start[2] = {double(x1), double(y1)}, end[2] = {double(x2), double(y2)};
    double endHead[6], startHead[6];
    draw_ArrowheadTriangle(start[0], start[1], end[0], end[1], 0, endHead, thickness, DRAW_THICKARROWANGLE);
    if (arrowhead == ARROWHEAD_DOUBLE)
        draw_ArrowheadTriangle(end[0], end[1], start[0], start[1], 0, startHead, thickness, DRAW_THICKARROWANGLE);
    double bodyEnd[2] = {0, 0}, bodyStart[2] = {start[0], start[1]};
    // Elements 0 and 4 begin the head's two base corners, with the tip between them at 2. The body
    // ends where the line meets that base, so that it does not stick out beside the tip.
    bool body = crossing(start, end, &endHead[0], &endHead[4], bodyEnd);
    if (body && arrowhead == ARROWHEAD_DOUBLE)
        body = crossing(start, end, &startHead[0], &startHead[4], bodyStart);
    const double dx = end[0] - start[0], dy = end[1] - start[1];
    const double length = std::sqrt(dx * dx + dy * dy);
    // Keeps the two divisions by length below away from 0.
    body = body && length > 0.0;
    // (ox, -oy) stands at right angles to the line and is added on one side and subtracted on the
    // other. From (0, 0) to (100, 0) with thickness 5, ox is 0 and oy is 5, so the body's sides
    // lie at y -5 and y 5.
    const double ox = body ? std::trunc(thickness * dy / length) : 0.0;
    const double oy = body ? std::trunc(thickness * dx / length) : 0.0;

    // Room for the longest outline: two heads of 3 points, 4 for the body and the closing point.
    double v[2 * 11];
    int32_t n = 0;
    auto put = [&](double px, double py) {
        v[2 * n] = px;
        v[2 * n + 1] = py;
        n++;
    };
    if (arrowhead == ARROWHEAD_DOUBLE)
        for (int32_t i = 0; i < 3; i++)
            put(startHead[2 * i], startHead[2 * i + 1]);
    if (body) {
        put(bodyStart[0] + ox, bodyStart[1] - oy);
        put(bodyEnd[0] + ox, bodyEnd[1] - oy);
    }
    for (int32_t i = 0; i < 3; i++)
        put(endHead[2 * i], endHead[2 * i + 1]);
    if (body) {
        put(bodyEnd[0] - ox, bodyEnd[1] + oy);
        put(bodyStart[0] - ox, bodyStart[1] + oy);
    }
    put(v[0], v[1]);

    double minX = v[0], minY = v[1], maxX = v[0], maxY = v[1];
    for (int32_t i = 1; i < n; i++) {
        minX = std::min(minX, v[2 * i]);
        maxX = std::max(maxX, v[2 * i]);
        minY = std::min(minY, v[2 * i + 1]);
        maxY = std::max(maxY, v[2 * i + 1]);
    }
    // The points become relative to their box, whose corner is passed separately as the shape's
    // position.
    for (int32_t i = 0; i < n; i++) {
        v[2 * i] -= minX;
        v[2 * i + 1] -= minY;
    }
    // The caller's style may be the shared current one, so the fill is forced on a copy; the
    // outline then comes out solid whatever fill style is set.
    ShapeStyle filled = *style;
    filled.fillStyle = FILLCOLOR;
    return draw_DrawPolygonShape(vm, context, &filled, SHAPETYPE_LINE, int32_t(minX), int32_t(minY),
                                 int32_t(maxX - minX) + 1, int32_t(maxY - minY) + 1, x1, y1, x2, y2, thickness,
                                 arrowhead, v, n, color, paletteMode, transform, tags, flags);
}

bool tagsHaveEffects(const DrawTags *tags)
{
    return tags && (tags->effects || tags->transparency || gfx_HasEnabledFilter(tags->filters));
}

void clipRect(const RenderTarget *t, int32_t *left, int32_t *top, int32_t *width, int32_t *height)
{
    // Only the region's rectangle is used. A region with a shape needs more than this, so both
    // callers of clipToTarget turn such regions away first.
    if (t->clipRegion) {
        *left = t->clipRegion->x;
        *top = t->clipRegion->y;
        *width = t->clipRegion->width;
        *height = t->clipRegion->height;
    } else {
        *left = *top = 0;
        *width = t->scaledWidth;
        *height = t->scaledHeight;
    }
}

// Clipped to the target's clip rectangle: false when nothing is left.
bool clipToTarget(const RenderTarget *t, int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2)
{
    int32_t left, top, width, height;
    clipRect(t, &left, &top, &width, &height);
    // The second call swaps the coordinates' roles: y is clipped and x follows, starting from end
    // points already cut at the sides. The limits are inclusive, hence the - 1.
    return draw_ClipLineToSpan(x1, y1, x2, y2, left, left + width - 1) &&
           draw_ClipLineToSpan(y1, x1, y2, x2, top, top + height - 1);
}

struct LineJob {
    int32_t x1, y1, x2, y2;
    uint32_t color;         // 0xRRGGBB
    int32_t transparency;   // 0 opaque .. 255 invisible
    int32_t thickness;
    int32_t arrowhead;
    uint32_t antiAlias;
    // Null when the caller gave none, except with layers on, where draw_DrawLineShape puts in the
    // defaults.
    DrawTags *tags;
    uint32_t flags;
};

// Tells the caller that nothing was drawn and the next path may try. A fast path that returns 0
// has finished the line, even if clipping left nothing of it.
enum : int32_t { kNotTaken = -1 };

// One-pixel opaque lines onto a display without layers: the window and the back buffer in one
// go, so that no refresh shows a line the back buffer lacks.
int32_t displayFastPath(DisplayRecord *d, const RenderTarget *t, const LineJob &j)
{
    if (j.thickness != 1 || j.arrowhead || j.transparency || j.antiAlias || tagsHaveEffects(j.tags))
        return kNotTaken;
    if (j.flags & (DRAWSHAPE_NOCOMPOSITE | DRAWSHAPE_FORLAYERS | DRAWSHAPE_REPLACEIMAGE))
        return kNotTaken;
    // The back buffer has to exist, because the line is drawn into it and may be refreshed from it
    // below.
    if (d->selection.targetType != SELTARGET_DISPLAY || d->layersOn || !d->backgroundCopy.pixels ||
        d->palettePicture || d->doubleBuffering || d->adapterDoubleBuffer || gfx_DisplayScaledOutput(d))
        return kNotTaken;
    // The clipping below knows only a rectangle, so a region with a shape is left to the later
    // paths.
    if ((t->clipRegion && t->clipRegion->shape) || vid_IsVideoOnDisplay(d, 0, 0))
        return kNotTaken;
    int32_t x1 = j.x1, y1 = j.y1, x2 = j.x2, y2 = j.y2;
    if (!clipToTarget(t, &x1, &y1, &x2, &y2))
        return 0;
    const int32_t bx = std::min(x1, x2), by = std::min(y1, y2);
    const int32_t bw = std::abs(x2 - x1) + 1, bh = std::abs(y2 - y1) + 1;
    // Tested with the clipped line's box, as only that part would be written straight to the
    // window.
    if (d->bgpic && sprite_HitsRect(d->bgpic, bx, by, bw, bh))
        return kNotTaken;
    bool direct = true;
    if (const DisplayAdapter *a = gfx_GetDisplayAdapter()) {
        const bool open = d->input.state == DISPSTATE_OPEN;
        // An adapter draws directly if it has a Line function and the display is open, or if its
        // flags allow drawing while closed and a platform handle exists. Otherwise the line
        // reaches the display through the refresh at the end.
        direct = a->Line && (open || ((a->flags & DISPADAPTER_DRAWSCLOSED) && d->input.platformHandle));
        if (direct)
            a->Line(reinterpret_cast<void *>(d->input.platformHandle), x1, y1, x2, y2,
                    gfx_ColorForAdapter(j.color, 0), 0, 0);
    } else {
        x11_DrawLine(d, x1, y1, x2, y2, j.color);
    }
    if (disp_HasSatellites(d)) {
        SatelliteLine line{x1, y1, x2, y2, j.color};
        disp_TellSatellites(d, SATCODE_LINE, &line);
    }
    draw_PlainLine(d->backgroundCopy.pixels, nullptr, x1, y1, x2, y2, j.color, 0);
    // The refresh copies the box out of the back buffer, so it has to come after the line is drawn
    // there.
    if (!direct)
        disp_RefreshRect(d->backgroundCopy.pixels, bx, by, d, bx, by, bw, bh, nullptr, nullptr, 0);
    return 0;
}

// One-pixel lines straight into a selected brush's planes.
int32_t selectionFastPath(DisplayRecord *d, const RenderTarget *t, const LineJob &j)
{
    const SelectionState &sel = d->selection;
    if (j.thickness != 1 || j.arrowhead || tagsHaveEffects(j.tags) || sel.targetType != SELTARGET_PIXELS ||
        !sel.pixels)
        return kNotTaken;
    if (j.flags & (DRAWSHAPE_NOCOMPOSITE | DRAWSHAPE_FORLAYERS | DRAWSHAPE_REPLACEIMAGE))
        return kNotTaken;
    int32_t x1 = j.x1, y1 = j.y1, x2 = j.x2, y2 = j.y2;
    if (gfx_IsRealVideoBitmap(sel.pixels)) {
        // The adapter cannot smooth, mask or blend what it draws.
        if (j.antiAlias || j.transparency || (t->clipRegion && t->clipRegion->shape))
            return kNotTaken;
        if (!clipToTarget(t, &x1, &y1, &x2, &y2))
            return 0;
        draw_LineIntoBitmap(sel.pixels, x1, y1, x2, y2, j.color);
    } else {
        CoverageTarget target{};
        target.pixels = sel.pixels;
        target.mask = sel.mask;
        target.alpha = sel.alpha;
        // The renderer gets the clip region itself, so the end points stay unclipped on this
        // branch.
        target.clip = t->clipRegion;
        const int32_t line[4] = {x1, y1, x2, y2};
        CoverageShape shape{};
        shape.line = line;
        shape.lineThickness = 1;
        shape.antiAlias = j.antiAlias;
        shape.color = j.color;
        shape.transparency = j.transparency;
        draw_RenderCoverage(&target, &shape);
    }
    // The changed box is that of the clipped line on the video branch and of the whole line on the
    // other.
    if (d->doubleBuffering)
        disp_AddDirtyRect(&d->dirty, std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1,
                          std::abs(y2 - y1) + 1);
    return 0;
}

// Both corners are inclusive, so the width is x2 - x1 + 1.
struct Box {
    int32_t x1, y1, x2, y2;
    void add(int32_t x, int32_t y)
    {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
    }
};

// A closed one-pixel arrowhead in 16.16 relative to its own box.
struct ThinHead {
    double v[8];
    int32_t x, y, width, height;

    // The box is measured and added to grow while the points are still absolute; only then are
    // they shifted and scaled. With a box starting at x 90, a tip at x 100 ends up as 10 *
    // DRAW_FIXEDONE. For atStart the end points change places, which puts the tip on x1, y1.
    void make(const LineJob &j, bool atStart, Box *grow)
    {
        if (atStart)
            draw_ArrowheadTriangle(j.x2, j.y2, j.x1, j.y1, 0, v, 1, DRAW_THINARROWANGLE);
        else
            draw_ArrowheadTriangle(j.x1, j.y1, j.x2, j.y2, 0, v, 1, DRAW_THINARROWANGLE);
        v[6] = v[0];
        v[7] = v[1];
        // The casts lose nothing: the tip is a whole pixel and draw_ArrowheadTriangle truncates
        // the base corners.
        Box b{int32_t(v[0]), int32_t(v[1]), int32_t(v[0]), int32_t(v[1])};
        for (int32_t i = 1; i < 3; i++)
            b.add(int32_t(v[2 * i]), int32_t(v[2 * i + 1]));
        grow->add(b.x1, b.y1);
        grow->add(b.x2, b.y2);
        x = b.x1;
        y = b.y1;
        width = b.x2 - b.x1 + 1;
        height = b.y2 - b.y1 + 1;
        for (int32_t i = 0; i < 4; i++) {
            v[2 * i] = (v[2 * i] - x) * DRAW_FIXEDONE;
            v[2 * i + 1] = (v[2 * i + 1] - y) * DRAW_FIXEDONE;
        }
    }
};

int32_t generalPath(VMState *vm, const LineJob &j, ShapeRecord *s, ShapeLayerData *data,
                    DrawTransform *callerTransform, uint32_t flags)
{
    Box box{std::min(j.x1, j.x2), std::min(j.y1, j.y2), std::max(j.x1, j.x2), std::max(j.y1, j.y2)};
    ThinHead heads[2];
    int32_t headCount = 0;
    // Arrowed lines with more thickness do not get here, since draw_DrawLineShape has sent them to
    // drawArrowedLine. The heads have to be made before anything is measured, because they can
    // widen the box past the end points.
    if (j.thickness == 1 && j.arrowhead) {
        heads[headCount++].make(j, false, &box);
        if (j.arrowhead == ARROWHEAD_DOUBLE)
            heads[headCount++].make(j, true, &box);
    }
    int32_t line[4] = {j.x1 - box.x1, j.y1 - box.y1, j.x2 - box.x1, j.y2 - box.y1};
    int32_t w = box.x2 - box.x1 + 1, h = box.y2 - box.y1 + 1;
    int32_t left = box.x1, top = box.y1;
    // A thick line spreads to both sides of its end points, so the set grows while the line stays
    // in place. With thickness 5 and box.x1 10, half is 2: the set starts at 8 and the line at 2
    // inside it, which is 10 again.
    if (j.thickness > 1) {
        const int32_t half = j.thickness / 2;
        for (int32_t &c : line)
            c += half;
        w += j.thickness;
        h += j.thickness;
        left -= half;
        top -= half;
    }

    s->imageX = left;
    s->imageY = top;
    s->totalWidth = w;
    s->totalHeight = h;
    s->antiAlias = j.antiAlias;
    s->fillTransparency = j.transparency;
    s->fillStyle = FILLCOLOR;
    s->color = j.color;
    // An opaque line with hard edges does without an alpha plane, so the question is asked only
    // for smoothing or transparency.
    const bool ownAlpha = (j.antiAlias || j.transparency) && gfx_NeedsOwnAlpha(nullptr, nullptr, 0, s->tags, 0);
    BitmapSet set{};
    if (int32_t rc = draw_AllocShapeSet(s, w, h, ownAlpha, &set))
        return rc;
    CoverageTarget target{};
    target.pixels = set.pixels;
    target.mask = set.mask;
    target.alpha = set.alpha;
    CoverageShape c{};
    c.width = w;
    c.height = h;
    c.line = line;
    c.lineThickness = j.thickness;
    c.antiAlias = j.antiAlias;
    c.color = j.color;
    c.transparency = j.transparency;
    draw_RenderCoverage(&target, &c);
    // The heads go into the same set as the line. They exist only for thickness 1, where left and
    // top are still the box's corner, and the box includes them, so their offsets are not
    // negative.
    for (int32_t i = 0; i < headCount; i++) {
        CoverageShape hs{};
        hs.x = heads[i].x - left;
        hs.y = heads[i].y - top;
        hs.width = heads[i].width;
        hs.height = heads[i].height;
        hs.vertices = heads[i].v;
        // Three corners and the repeated first one, which closes the outline.
        hs.count = 4;
        hs.filled = 1;
        hs.antiAlias = j.antiAlias;
        hs.color = j.color;
        hs.transparency = j.transparency;
        draw_RenderCoverage(&target, &hs);
    }
    // The set lies at its own corner: no anchor moves it again.
    s->x = left;
    s->y = top;
    s->transform = nullptr;
    // The record's own transform is null by now, so the caller's goes along as a separate
    // argument.
    return draw_HandOnShape(vm, s, data, &set, -1, callerTransform, flags);
}

}  // namespace

void draw_ArrowheadTriangle(double startX, double startY, double tipX, double tipY, int32_t index, double *v,
                            double width, double angle)
{
    const double theta = std::atan2(tipY - startY, tipX - startX);
    // Half the base is length * sin(angle / 2), which is 3 * width for every angle; a narrower
    // angle only makes the head longer. Width 5 at 60 degrees gives sides of 30 and a base of 30.
    // The angle is in radians and must not be 0.
    const double length = 3.0 * width / std::sin(angle / 2.0);
    // index counts points of two doubles. Base corner, tip, base corner is the order in which
    // drawArrowedLine looks for the base.
    double *p = v + 2 * index;
    p[0] = std::trunc(tipX - length * std::cos(theta + angle / 2.0));
    p[1] = std::trunc(tipY - length * std::sin(theta + angle / 2.0));
    p[2] = tipX;
    p[3] = tipY;
    p[4] = std::trunc(tipX - length * std::cos(theta - angle / 2.0));
    p[5] = std::trunc(tipY - length * std::sin(theta - angle / 2.0));
}

int32_t draw_ClipLineToSpan(int32_t *a1, int32_t *b1, int32_t *a2, int32_t *b2, int32_t low, int32_t high)
{
    // Besides lines wholly on one side this refuses an empty span, such as 0 to -1 from a width of
    // 0. It also protects the division below: if a1 equals a2 and passes, both lie within the span
    // and no end is clipped.
    if ((*a1 < low && *a2 < low) || (*a1 > high && *a2 > high) || low > high)
        return 0;
    // The other coordinate at a along the line, from the unclipped end points.
    const int64_t ea1 = *a1, eb1 = *b1, ea2 = *a2, eb2 = *b2;
    // The product needs 64 bits, since two differences of 100000 already give 10000000000. For
    // (-10, 0) to (10, 20) with low 0, b at 0 is 0 + 20 * 10 / 20 = 10.
    auto at = [&](int64_t a) { return int32_t(eb1 + (eb2 - eb1) * (a - ea1) / (ea2 - ea1)); };
    auto clipEnd = [&](int32_t *a, int32_t *b) {
        if (*a < low) {
            *b = at(low);
            *a = low;
        } else if (*a > high) {
            *b = at(high);
            *a = high;
        }
    };
    clipEnd(a1, b1);
    clipEnd(a2, b2);
    return 1;
}

void draw_LineIntoPixels(uint8_t *pixels, int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                         int32_t y2, uint32_t color, int32_t strength, int32_t format, int32_t bytesPerRow)
{
    CoverageTarget target{};
    target.rawPixels = pixels;
    target.rawPixelsBytesPerRow = bytesPerRow;
    target.rawFormat = format;
    target.rawWidth = width;
    target.rawHeight = height;
    const int32_t line[4] = {x1, y1, x2, y2};
    CoverageShape shape{};
    shape.line = line;
    shape.lineThickness = 1;
    shape.color = color;
    // Strength runs against transparency: 255 draws opaque, 0 draws nothing visible, and 300
    // counts as 255.
    shape.transparency = 255 - std::clamp(strength, 0, 255);
    draw_RenderCoverage(&target, &shape);
}

void draw_LineIntoBitmap(EngineBitmap *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    // 0 leads to the pixel access further down. 2 marks a real video bitmap, and 1 another bitmap
    // with an inner object when the adapter offers line drawing for those.
    uint32_t adapterFlags = 0;
    if (gfx_IsRealVideoBitmap(pixels))
        adapterFlags = 2;
    else if (a && pixels->inner && (a->blitFlags & ADAPTERBLIT_LINE))
        adapterFlags = 1;
    if (adapterFlags) {
        DisplayRecord *d = disp_GetCurrentDisplay();
        // 4 is added when the bitmap is the selected one but the selection aims at its mask or
        // alpha channel; the colour is then passed on as it is instead of through
        // gfx_ColorForAdapter.
        if (d && !d->innerSelection && d->selection.pixels == pixels && pixels->video &&
            (d->selection.targetType == MASK || d->selection.targetType == ALPHACHANNEL))
            adapterFlags |= 4;
        if (a && a->Line)
            a->Line(pixels->inner, x1, y1, x2, y2, adapterFlags < 4 ? gfx_ColorForAdapter(color, 0) : color,
                    adapterFlags, 0);
        return;
    }
    PixelAccess access{};
    if (!gfx_BeginPixelAccess(pixels, 0, &access))
        return;
    // pixelsPerRow counts pixels and the callee takes bytes; the factor 4 holds because only
    // four-byte pixels get here.
    if (access.bytesPerPixel == 4)
        draw_LineIntoPixels(access.pixels, access.width, access.height, x1, y1, x2, y2, color, 255, access.format,
                            access.pixelsPerRow * 4);
    gfx_EndPixelAccess(&access);
}

void draw_PlainLine(EngineBitmap *pixels, EngineBitmap *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    uint32_t color, int32_t pen)
{
    // With a pixel bitmap only the colour counts, and plane and pen are ignored. Without one the
    // line goes into the plane alone, with pen as its strength: 255 becomes transparency 0.
    if (pixels) {
        draw_LineIntoBitmap(pixels, x1, y1, x2, y2, color);
        return;
    }
    CoverageTarget target{};
    if (plane && plane->kind == BITMAP_MASK)
        target.mask = plane;
    else
        target.alpha = plane;
    const int32_t line[4] = {x1, y1, x2, y2};
    CoverageShape shape{};
    shape.line = line;
    shape.lineThickness = 1;
    shape.transparency = 255 - std::clamp(pen, 0, 255);
    draw_RenderCoverage(&target, &shape);
}

int32_t draw_DrawLineShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x,
                           int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                           int32_t thickness, int32_t arrowhead, int32_t paletteMode, DrawTransform *transform,
                           DrawTags *tags, uint32_t flags)
{
    if (arrowhead < 0 || arrowhead > ARROWHEAD_DOUBLE)
        return ERR_WRONGUSAGE;
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        return ERR_OUTPUTDEVICE;
    const bool layers = display->layersOn != 0;
    const bool turned = transform && !draw_IsIdentity(&transform->m0);
    // With layers on the rotation is left to the layer, unless an image is being replaced.
    // Otherwise the end points are turned and the thickness is scaled in this function.
    const bool layerTurns = layers && turned && !(flags & DRAWSHAPE_REPLACEIMAGE);
    if (turned && !layerTurns)
        thickness = gfx_DoubleToInt32(std::nearbyint(double(thickness) * std::fabs(transform->m0)));
    // Clamping after the scaling keeps a thin line visible: thickness 1 with an m0 of 0.3 rounds
    // to 0 and is raised to 1.
    thickness = std::clamp(thickness, 1, DRAW_MAXLINETHICKNESS);

    // This leaves before positions are resolved or end points turned, so the polygon gets the
    // caller's coordinates together with the transform.
    if (thickness > 1 && arrowhead)
        return drawArrowedLine(vm, context, style, x1, y1, x2, y2, color, thickness, arrowhead, paletteMode,
                               transform, tags, flags);

    LineJob j{};
    // The colour's top byte is its transparency: 0x80FF0000 splits into colour 0xFF0000 and
    // transparency 128.
    j.color = color & 0xFFFFFFu;
    j.transparency = int32_t(color >> 24);
    j.thickness = thickness;
    j.arrowhead = arrowhead;
    j.tags = tags;
    j.flags = flags;
    const RenderTarget *output = disp_GetCurrentOutput();
    const bool penPalette = paletteMode == PALETTEMODE_PEN && ((output && output->palette) || display->palettePicture);
    // Palette pens cannot be blended, so transparency is dropped and antiAlias keeps its initial
    // 0. The tags are the caller's own and are changed in place, but only with layers off.
    if (penPalette) {
        j.transparency = 0;
        if (tags && !layers)
            tags->transparency = 0;
    } else {
        j.antiAlias = (style->formStyle & ANTIALIAS) ? 1u : 0u;
    }

    const int32_t selType = display->selection.targetType;
    if ((selType == SELTARGET_PIXELS || selType == MASK || selType == ALPHACHANNEL) && output && !output->prepared &&
        display->selection.prepare) {
        if (int32_t rc = display->selection.prepare(vm))
            return rc;
        // Fetched again, because preparing the selection may have changed the current output.
        output = disp_GetCurrentOutput();
    }

    const double anchorX = transform ? transform->anchorX : 0.0;
    const double anchorY = transform ? transform->anchorY : 0.0;
    j.x1 = gfx_ResolveXPosition(x1, 1, 0, anchorX);
    j.y1 = gfx_ResolveYPosition(y1, 1, 0, anchorY);
    j.x2 = gfx_ResolveXPosition(x2, 1, 0, anchorX);
    j.y2 = gfx_ResolveYPosition(y2, 1, 0, anchorY);
    // The x and y passed in are replaced by the corner of the resolved line's box, which the turn
    // below measures from.
    x = std::min(j.x1, j.x2);
    y = std::min(j.y1, j.y2);
    const int32_t width = std::abs(j.x2 - j.x1) + 1, height = std::abs(j.y2 - j.y1) + 1;

    // Filled before the turn, so it keeps the unturned end points and the colour with its
    // transparency byte, while the record further down takes the turned ones.
    ShapeLayerData data{};
    data.style = *style;
    data.lineX1 = j.x1;
    data.lineY1 = j.y1;
    data.lineX2 = j.x2;
    data.lineY2 = j.y2;
    data.thickness = thickness;
    data.arrowhead = arrowhead;
    data.color = color;

    if (turned && !layerTurns) {
        // The line turns around its anchor inside its box.
        const double *m = &transform->m0;
        const double cx = x + std::trunc(width * anchorX), cy = y + std::trunc(height * anchorY);
        // rx and ry are taken before px is overwritten, since the new y needs the old x. With the
        // matrix 0, 1, -1, 0 the point (100, 50) around (50, 50) gives rx 50 and ry 0 and lands on
        // (50, 100).
        auto turn = [&](int32_t *px, int32_t *py) {
            const double rx = *px - cx, ry = *py - cy;
            *px = int32_t(cx) + truncated(m[0] * rx + m[2] * ry);
            *py = int32_t(cy) + truncated(m[1] * rx + m[3] * ry);
        };
        turn(&j.x1, &j.y1);
        turn(&j.x2, &j.y2);
    }

    // The two paths ask for different selection targets, so at most one takes the job.
    if (output && !layers) {
        int32_t rc = displayFastPath(display, output, j);
        if (rc == kNotTaken)
            rc = selectionFastPath(display, output, j);
        if (rc != kNotTaken)
            return rc;
    }

    // Declared outside the branch, because the job and the record may point to it until
    // generalPath returns.
    DrawTags defaultTags;
    if (layers && !tags) {
        gfx_GetDefaultDrawTags(&defaultTags);
        j.tags = &defaultTags;
    }
    ShapeRecord s{};
    s.type = SHAPETYPE_LINE;
    // Width and height are those of the line before any turn; generalPath works out the set's real
    // size from the end points.
    s.width = width;
    s.height = height;
    s.lineX1 = j.x1;
    s.lineY1 = j.y1;
    s.lineX2 = j.x2;
    s.lineY2 = j.y2;
    s.thickness = thickness;
    s.arrowhead = arrowhead;
    s.paletteMode = paletteMode;
    s.style = &data.style;
    s.tags = j.tags;
    // Without a context the layer fields keep the zeros of the initialisation.
    if (context) {
        s.layer = context->layer;
        s.insertPos = context->insertPos;
        s.layerArg = context->layerArg;
    }
    return generalPath(vm, j, &s, &data, transform, flags);
}
