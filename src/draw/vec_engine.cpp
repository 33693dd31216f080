// The built-in vector engine. A path is walked once into a FreeType stroker: for a fill the
// stroker has radius 0, so its left border is the path itself (an open sub-path runs there and
// back and encloses nothing); for a stroke the stroker is set to the style before the walk, so
// every sub-path keeps its own open or closed end. Sub-paths are begun lazily at their first
// segment of non-zero length: FreeType's stroker has no answer for a sub-path without one.
#include "draw/vec_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/os/os.h"
#include "draw/path.h"
#include "vm/chr.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

FT_Library g_ft = nullptr;

// Creates the FreeType instance on first use. A failure leaves g_ft null, so the next call tries
// again; callers must test the result.
FT_Library library()
{
    if (!g_ft && FT_Init_FreeType(&g_ft))
        g_ft = nullptr;
    return g_ft;
}

// Fixed-point values truncate toward zero and saturate; NaN is 0.
FT_Long toFixed(double v, double scale)
{
    if (std::isnan(v))
        return 0;
    // With scale 64, 1.5 becomes 96 and -0.01 becomes 0.
    const double s = v * scale;
    if (s >= 2147483647.0)
        return 2147483647;
    // The lower limit mirrors the upper one, so a saturated value can be negated within 32 bits.
    if (s <= -2147483647.0)
        return -2147483647;
    return FT_Long(s);
}

FT_Pos to26(double v)
{
    return toFixed(v, 64.0);
}

FT_Vector vec26(double x, double y)
{
    return FT_Vector{to26(x), to26(y)};
}

bool isIdentity(const double *m)
{
    return !m || (m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0);
}

void applyTransform(FT_Outline *outline, const double *m)
{
    if (isIdentity(m))
        return;
    // FT_Matrix is ordered xx, xy, yx, yy, so m[1] and m[2] trade places: x' = m[0]*x + m[2]*y and
    // y' = m[1]*x + m[3]*y. The entries are 16.16 fixed point.
    FT_Matrix matrix{toFixed(m[0], 65536.0), toFixed(m[2], 65536.0), toFixed(m[1], 65536.0), toFixed(m[3], 65536.0)};
    FT_Outline_Transform(outline, &matrix);
}

// An outline made here, released with its owner.
struct Outline {
    FT_Outline o{};
    bool made = false;
    Outline() = default;
    Outline(const Outline &) = delete;
    Outline &operator=(const Outline &) = delete;
    ~Outline() { release(); }
    void release()
    {
        // Freeing goes through g_ft, so an Outline has to be gone before vec_Shutdown runs.
        if (made)
            FT_Outline_Done(g_ft, &o);
        made = false;
        o = FT_Outline{};
    }
    bool make(FT_UInt points, FT_UInt contours)
    {
        release();
        if (FT_Outline_New(library(), points, FT_Int(contours), &o))
            return false;
        made = true;
        // FT_Outline_New sets both counts to the allocated size, while the stroker's export
        // appends behind the current counts. Without the reset it would write past the arrays.
        o.n_points = 0;
        o.n_contours = 0;
        return true;
    }
};

struct Stroker {
    FT_Stroker s = nullptr;
    // A failed creation leaves s null, which the outline builders test before they use it.
    Stroker()
    {
        if (library() && FT_Stroker_New(g_ft, &s))
            s = nullptr;
    }
    Stroker(const Stroker &) = delete;
    Stroker &operator=(const Stroker &) = delete;
    ~Stroker()
    {
        if (s)
            FT_Stroker_Done(s);
    }
};

// The stroker's side of the walk: one sub-path at a time, begun at its first real segment.
struct Sink {
    FT_Stroker stroker;
    bool active = false;  // a sub-path was asked for
    bool begun = false;   // and FreeType has begun it
    bool open = true;
    FT_Vector from{};     // where it begins

    // Only notes the start point and whether the sub-path is open; ready() tells FreeType once a
    // segment leaves that point. A sub-path still running is ended first.
    void begin(FT_Vector at, bool isOpen)
    {
        end();
        active = true;
        begun = false;
        open = isOpen;
        from = at;
    }
    // False while the segment goes nowhere and nothing has been begun yet.
    bool ready(std::initializer_list<FT_Vector> points)
    {
        if (!active)
            return false;
        if (begun)
            return true;
        // Control points count too: a curve that returns to its start but bulges out between is a
        // real segment. The comparison is in 1/64 units, so a smaller move can vanish.
        for (const FT_Vector &p : points) {
            if (p.x != from.x || p.y != from.y) {
                FT_Stroker_BeginSubPath(stroker, &from, open);
                begun = true;
                return true;
            }
        }
        return false;
    }
    void line(FT_Vector to)
    {
        if (ready({to}))
            FT_Stroker_LineTo(stroker, &to);
    }
    void conic(FT_Vector c, FT_Vector to)
    {
        if (ready({c, to}))
            FT_Stroker_ConicTo(stroker, &c, &to);
    }
    void cubic(FT_Vector c1, FT_Vector c2, FT_Vector to)
    {
        if (ready({c1, c2, to}))
            FT_Stroker_CubicTo(stroker, &c1, &c2, &to);
    }
    void end()
    {
        // A sub-path that was asked for but got no real segment is dropped here without a call to
        // FreeType. Calling end() twice does no harm.
        if (begun)
            FT_Stroker_EndSubPath(stroker);
        active = begun = false;
    }
};

// Angles in degrees; reports the last point. Pies begin at the centre unless the arc is the full
// ellipse; newSubPath begins a sub-path at the first point, lineToStart joins what comes before.
struct ArcSpec {
    double xc, yc, ra, rb, start, end;
    bool clockwise;
    bool pie;
};

// Halves the span until a piece is at most half a turn, then emits that piece as one cubic. The
// sink must already stand at the point for `from`.
void arcCurves(Sink &sink, const ArcSpec &a, double from, double to)
{
    double span = to - from;
    // Beyond two turns, whole turns are dropped, which keeps the end point and bounds the
    // recursion. A span of 5 pi leaves an excess of pi and becomes 3 pi; one of exactly 6 pi has
    // remainder 0 and becomes 4 pi.
    if (std::fabs(span) > 4.0 * kPi) {
        const double r = std::fmod(std::fabs(span) - 4.0 * kPi, kTwoPi);
        const double kept = r == 0.0 ? 4.0 * kPi : kTwoPi + r;
        span = span > 0 ? kept : -kept;
        to = from + span;
    }
    if (std::fabs(span) > kPi) {
        const double mid = from + span / 2.0;
        arcCurves(sink, a, from, mid);
        arcCurves(sink, a, mid, to);
        return;
    }
    // h is the control arm's length as a share of the radius: about 0.552 for a quarter turn, 4/3
    // for a half turn. It takes the sign of span, so the same formula serves both directions.
    const double h = 4.0 / 3.0 * std::tan(span / 4.0);
    const double ca = std::cos(from), sa = std::sin(from), cb = std::cos(to), sb = std::sin(to);
    sink.cubic(vec26(a.xc + a.ra * ca - h * a.ra * sa, a.yc + a.rb * sa + h * a.rb * ca),
               vec26(a.xc + a.ra * cb + h * a.ra * sb, a.yc + a.rb * sb - h * a.rb * cb),
               vec26(a.xc + a.ra * cb, a.yc + a.rb * sb));
}

// Steps end by whole turns until it lies on the arc's side of start: end >= start clockwise,
// end <= start otherwise.
double windEnd(double start, double end, bool clockwise)
{
    // In degrees, clockwise from 270 to 90: the difference is 180, so end becomes 270 - 180 + 360
    // = 450. A difference of whole turns gives start itself, an arc of no length.
    if (clockwise && start > end) {
        const double r = std::fmod(start - end, kTwoPi);
        return r == 0.0 ? start : start - r + kTwoPi;
    }
    // The mirrored case: counterclockwise from 0 to 90 gives 0 + 90 - 360 = -270.
    if (!clockwise && start < end) {
        const double r = std::fmod(end - start, kTwoPi);
        return r == 0.0 ? start : start + r - kTwoPi;
    }
    return end;
}

void addArc(Sink &sink, const ArcSpec &a, bool newSubPath, bool subPathOpen, bool lineToStart, double *lastX,
            double *lastY)
{
    // Tested on the degrees as given, before conversion and winding can blur the comparison.
    const bool full = a.start == 0.0 && a.end == 360.0;
    const double start = a.start * kPi / 180.0;
    const double end = windEnd(start, a.end * kPi / 180.0, a.clockwise);
    const double sx = a.xc + a.ra * std::cos(start), sy = a.yc + a.rb * std::sin(start);
    const bool atCentre = a.pie && !full;
    const double fx = atCentre ? a.xc : sx, fy = atCentre ? a.yc : sy;
    if (newSubPath)
        sink.begin(vec26(fx, fy), subPathOpen);
    // For a pie this draws the spoke from the centre to the arc; for an arc that continues a
    // sub-path it is the joining line. Otherwise the sub-path already begins at this point.
    if (atCentre || lineToStart)
        sink.line(vec26(sx, sy));
    arcCurves(sink, a, start, end);
    *lastX = a.xc + a.ra * std::cos(end);
    *lastY = a.yc + a.rb * std::sin(end);
    // The second spoke returns to the centre, which then is the reported last point.
    if (atCentre) {
        sink.line(vec26(a.xc, a.yc));
        *lastX = a.xc;
        *lastY = a.yc;
    }
}

// Begins its own closed sub-path and ends it; answers the first point.
void addRoundedBox(Sink &sink, double x1, double y1, double x2, double y2, const int32_t *corners, double *firstX,
                   double *firstY)
{
    const double w = std::trunc(x2 - x1), h = std::trunc(y2 - y1);
    const double m = std::fmin(w, h);
    double r[4] = {0, 0, 0, 0};
    // Percentages are capped at 100 and scale half the shorter side: a 100 by 40 box with a corner
    // of 50 gets radius 50 / 100 * 40 / 2 = 10. Zero or negative entries leave the corner square.
    if (corners && x2 - x1 != 0.0 && y2 - y1 != 0.0)
        for (int i = 0; i < 4; i++)
            if (corners[i] > 0)
                r[i] = double(corners[i] < 100 ? corners[i] : 100) / 100.0 * m / 2.0;
    *firstX = x1 + r[0];
    *firstY = y1;
    sink.begin(vec26(*firstX, *firstY), false);
    double lx, ly;
    // A round corner's arc is asked to join from the last point, which draws the straight edge
    // before it. A square corner is a line to the corner point.
    auto corner = [&](double radius, double cx, double cy, double from, double to, double px, double py) {
        if (radius != 0.0)
            addArc(sink, ArcSpec{cx, cy, radius, radius, from, to, false, false}, false, false, true, &lx, &ly);
        else
            sink.line(vec26(px, py));
    };
    // The corners run top-left, bottom-left, bottom-right, top-right, with falling angles; as y
    // grows downwards, 270 degrees is the top. The first arc thus starts at the sub-path's start
    // point, and closing the sub-path supplies the top edge.
    corner(r[0], x1 + r[0], y1 + r[0], 270, 180, x1, y1);
    corner(r[1], x1 + r[1], y2 - r[1], 180, 90, x1, y2);
    corner(r[2], x2 - r[2], y2 - r[2], 90, 0, x2, y2);
    corner(r[3], x2 - r[3], y1 + r[3], 360, 270, x2, y1);
    sink.end();
}

const uint8_t *nextElement(const uint8_t *at, PathElement *el)
{
    // The size passed is no real length, so the stream must carry its own end. A decode of 0 bytes
    // becomes null, at which the walks stop.
    const uint32_t bytes = plug_DecodePathElement(at, SIZE_MAX / 2, el);
    return bytes ? at + bytes : nullptr;
}

uint32_t kindAt(const uint8_t *at)
{
    PathElement el;
    return at && nextElement(at, &el) ? el.kind : PATHEL_END;
}

// A sub-path begun before the element at `at` ends closed only when a ClosePath ends it.
bool endsOpen(const uint8_t *at)
{
    PathElement el;
    // FreeType wants the open flag when a sub-path begins, so the elements ahead are scanned. Two
    // LineTo and a ClosePath give false; two LineTo and the end of the stream give true. Lines,
    // curves and arcs continue the sub-path and are passed over.
    while (at && (at = nextElement(at, &el))) {
        switch (el.kind) {
        case PATHEL_CLOSEPATH:
            return false;
        case PATHEL_MOVETO:
        case PATHEL_BOX:
        case PATHEL_TEXT:
            return true;
        default:
            break;
        }
    }
    return true;
}

int decomposeMove(const FT_Vector *to, void *user)
{
    // FreeType reports no end of a contour, so begin() closes the previous one; addText ends the
    // last.
    static_cast<Sink *>(user)->begin(*to, false);
    return 0;
}
int decomposeLine(const FT_Vector *to, void *user)
{
    static_cast<Sink *>(user)->line(*to);
    return 0;
}
int decomposeConic(const FT_Vector *c, const FT_Vector *to, void *user)
{
    static_cast<Sink *>(user)->conic(*c, *to);
    return 0;
}
int decomposeCubic(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user)
{
    static_cast<Sink *>(user)->cubic(*c1, *c2, *to);
    return 0;
}

// The glyph outlines of a Text element at the current point, each contour a closed sub-path.
void addText(Sink &sink, const PathElement &el, double *cx, double *cy)
{
    auto face = static_cast<FT_Face>(el.font);
    if (!face || !el.text)
        return;
    // At 72 dpi a point is a pixel, so el.size is the em size in pixels, passed in 26.6. The 0
    // width means the same as the height.
    if (FT_Set_Char_Size(face, 0, toFixed(double(el.size), 64.0), 72, 72))
        return;
    static const FT_Outline_Funcs funcs = {decomposeMove, decomposeLine, decomposeConic, decomposeCubic, 0, 0};
    // Font outlines have y growing upwards and the path has it growing downwards, so y is negated;
    // 0x10000 is 1.0.
    const FT_Matrix flip{0x10000, 0, 0, -0x10000};
    uint32_t pos = 0;
    while (el.text[pos]) {
        const uint32_t code = chr_Utf8Decode(el.text, &pos);
        // A glyph that fails to load ends the text; the contours and advances of those before it
        // are kept.
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_BITMAP))
            break;
        FT_GlyphSlot slot = face->glyph;
        // The outline is changed in place in the glyph slot, which the next load refills. The flip
        // must precede the move, or the position would be mirrored as well. Other glyph formats
        // add no contour but still advance the current point.
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_Transform(&slot->outline, &flip);
            FT_Outline_Translate(&slot->outline, to26(*cx), to26(*cy));
            FT_Outline_Decompose(&slot->outline, &funcs, &sink);
            sink.end();
        }
        *cx += double(slot->advance.x) / 64.0;
    }
}

void setStroke(FT_Stroker stroker, const VectorDrawStyle *style, int32_t lineWidth)
{
    FT_Stroker_LineCap cap = FT_STROKER_LINECAP_BUTT;
    if (style->cap == CAPROUND)
        cap = FT_STROKER_LINECAP_ROUND;
    else if (style->cap == CAPSQUARE)
        cap = FT_STROKER_LINECAP_SQUARE;
    FT_Stroker_LineJoin join = FT_STROKER_LINEJOIN_MITER_FIXED;
    if (style->join == JOINROUND)
        join = FT_STROKER_LINEJOIN_ROUND;
    else if (style->join == JOINBEVEL)
        join = FT_STROKER_LINEJOIN_BEVEL;
    // FreeType takes a radius, half the width, in 1/64 units, hence the factor 32: width 3 gives
    // 96, or 1.5 pixels. The miter limit is 16.16.
    FT_Stroker_Set(stroker, toFixed(double(lineWidth), 32.0), cap, join, toFixed(style->miterLimit, 65536.0));
}

// Border 0 of the stroker (the fill), or both borders (the stroke).
bool exportOutline(FT_Stroker stroker, bool fill, Outline *out)
{
    FT_UInt points = 0, contours = 0;
    // The counts size the outline that the export then fills, so they must be read after the last
    // sub-path has ended and for the same borders that are exported.
    if (fill ? FT_Stroker_GetBorderCounts(stroker, FT_STROKER_BORDER_LEFT, &points, &contours)
             : FT_Stroker_GetCounts(stroker, &points, &contours))
        return false;
    if (!out->make(points, contours))
        return false;
    if (fill)
        FT_Stroker_ExportBorder(stroker, FT_STROKER_BORDER_LEFT, &out->o);
    else
        FT_Stroker_Export(stroker, &out->o);
    return true;
}

// The path as an outline, with the final current point.
bool buildOutline(const uint8_t *stream, const VectorDrawStyle *style, int32_t lineWidth, bool fillOnly, double dx,
                  double dy, Outline *out, double *curX, double *curY)
{
    Stroker stroker;
    if (!stroker.s)
        return false;
    // At radius 0 every join lies on the path; a bevel join adds no degenerate arc points, which
    // would only cost the rasteriser time.
    if (fillOnly)
        FT_Stroker_Set(stroker.s, 0, FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_BEVEL, 0);
    else
        setStroke(stroker.s, style, lineWidth);
    Sink sink{stroker.s};
    double cx = 0.0, cy = 0.0, startX = 0.0, startY = 0.0;
    PathElement el;
    const uint8_t *at = stream;
    while (at) {
        const uint8_t *next = nextElement(at, &el);
        if (!next)
            break;
        // Relative coordinates start from the current point, which already contains dx and dy;
        // absolute ones get the offset here. Arcs and boxes use dx and dy directly, and an arc's
        // flag gives its direction instead.
        const bool rel = el.flag != 0;
        const double ox = rel ? cx : dx, oy = rel ? cy : dy;
        switch (el.kind) {
        case PATHEL_MOVETO: {
            sink.end();
            cx = startX = el.v[0] + ox;
            cy = startY = el.v[1] + oy;
            // A MoveTo followed by another MoveTo, a Text or the end only sets the current point.
            const uint32_t k = kindAt(next);
            if (k != PATHEL_MOVETO && k != PATHEL_TEXT && k != PATHEL_END)
                sink.begin(vec26(cx, cy), endsOpen(next));
            break;
        }
        case PATHEL_LINETO: {
            const double x = el.v[0] + ox, y = el.v[1] + oy;
            // Without a running sub-path a LineTo draws nothing and acts like a MoveTo: a sub-path
            // begins at its end point if a line, curve, arc or box follows.
            if (sink.active) {
                sink.line(vec26(x, y));
            } else {
                const uint32_t k = kindAt(next);
                if (k == PATHEL_LINETO || k == PATHEL_CURVETO || k == PATHEL_ARC || k == PATHEL_BOX) {
                    sink.begin(vec26(x, y), endsOpen(next));
                    startX = cx;
                    startY = cy;
                }
            }
            cx = x;
            cy = y;
            break;
        }
        case PATHEL_CURVETO: {
            const double x1 = el.v[0] + ox, y1 = el.v[1] + oy;
            // A curve without a sub-path starts from its own first control point, not from the
            // current point.
            if (!sink.active) {
                sink.begin(vec26(x1, y1), endsOpen(next));
                startX = x1;
                startY = y1;
            }
            sink.cubic(vec26(x1, y1), vec26(el.v[2] + ox, el.v[3] + oy), vec26(el.v[4] + ox, el.v[5] + oy));
            cx = el.v[4] + ox;
            cy = el.v[5] + oy;
            break;
        }
        case PATHEL_CLOSEPATH:
            // The closing edge comes from the open flag that endsOpen chose at the beginning;
            // ending the sub-path is enough here. Without a running sub-path the element does
            // nothing.
            if (sink.active) {
                sink.end();
                cx = startX;
                cy = startY;
            }
            break;
        case PATHEL_ARC: {
            const ArcSpec a{el.v[0] + dx, el.v[1] + dy, el.v[2], el.v[3], el.v[4], el.v[5], el.flag != 0, false};
            // Read before addArc, which may begin a sub-path and change the flag. A running
            // sub-path is joined to the arc by a line; otherwise the arc begins its own, and its
            // first point is kept for a later ClosePath.
            const bool wasActive = sink.active;
            addArc(sink, a, !wasActive, endsOpen(next), wasActive, &cx, &cy);
            if (!wasActive) {
                startX = a.xc + a.ra * std::cos(a.start * kPi / 180.0);
                startY = a.yc + a.rb * std::sin(a.start * kPi / 180.0);
            }
            break;
        }
        case PATHEL_BOX: {
            sink.end();
            const double x = el.v[0] + dx, y = el.v[1] + dy;
            // The box comes back ended, with the current point at its first point, right of the
            // top-left corner's radius. The next element finds no running sub-path.
            addRoundedBox(sink, x, y, x + el.v[2], y + el.v[3], el.corners, &cx, &cy);
            break;
        }
        case PATHEL_TEXT:
            sink.end();
            addText(sink, el, &cx, &cy);
            break;
        default:
            break;
        }
        at = next;
    }
    // The last sub-path must be ended before the borders are counted and exported.
    sink.end();
    if (!exportOutline(stroker.s, fillOnly, out))
        return false;
    // FreeType fills by nonzero winding unless this flag is set. It has to follow exportOutline,
    // which makes the outline afresh.
    if (fillOnly && style && style->fillRule == FILLRULEEVENODD)
        out->o.flags |= FT_OUTLINE_EVEN_ODD_FILL;
    if (curX)
        *curX = cx;
    if (curY)
        *curY = cy;
    return true;
}

// Renders into 8-bit coverage whose row 0 is the top row; the outline's y grows downwards.
bool render(FT_Outline *outline, uint8_t *target, int32_t bytesPerRow, int32_t width, int32_t height, bool antiAlias)
{
    // An empty image counts as drawn, even without a target.
    if (width <= 0 || height <= 0)
        return true;
    if (!target || bytesPerRow < width)
        return false;
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(height);
    bitmap.width = unsigned(width);
    if (antiAlias) {
        // FreeType's scanlines go upwards and a negative pitch stores the lowest first. With y
        // growing downwards in the outline, y = 0 thus lands in row 0 of the target.
        bitmap.pitch = -bytesPerRow;
        bitmap.buffer = target;
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        return FT_Outline_Get_Bitmap(g_ft, outline, &bitmap) == 0;
    }
    // Bits are rounded up to whole 16-bit units: width 10 gives 2 bytes and width 17 gives 4.
    const int32_t rowBytes = ((width + 15) >> 3) & ~1;
    auto *mono = static_cast<uint8_t *>(os_Alloc(size_t(rowBytes) * size_t(height), 1));
    if (!mono)
        return false;
    bitmap.pitch = -rowBytes;
    bitmap.buffer = mono;
    bitmap.num_grays = 2;
    bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
    const bool ok = FT_Outline_Get_Bitmap(g_ft, outline, &bitmap) == 0;
    // Spreads the bits, highest first, to bytes of 0 or 255: pixel 10 is bit 0x20 of byte 1. After
    // a failed render the loop is skipped, yet the buffer is still freed.
    for (int32_t y = 0; ok && y < height; y++) {
        const uint8_t *src = mono + size_t(y) * size_t(rowBytes);
        uint8_t *dst = target + size_t(y) * size_t(bytesPerRow);
        for (int32_t x = 0; x < width; x++)
            dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    os_Free(mono);
    return ok;
}

void moveToOrigin(FT_Outline *outline, const FT_BBox &box)
{
    // The bitmap covers coordinates from 0 up, so what lies left of or above the origin would be
    // cut off without this move.
    FT_Outline_Translate(outline, -box.xMin, -box.yMin);
}

// The draw library's shape as an outline: filled, or stroked with round caps and joins.
bool buildShapeOutline(const ShapeOutlineRequest *r, double start, double end, bool clockwise, Outline *out)
{
    Stroker stroker;
    if (!stroker.s)
        return false;
    // Radius 0 first yields the bare shape, for stroked shapes too; the line is put around it in a
    // second pass below.
    FT_Stroker_Set(stroker.s, 0, FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_BEVEL, 0);
    Sink sink{stroker.s};
    const double m = r->margin;
    double lx, ly;
    if (r->type == SHAPE_BOX) {
        addRoundedBox(sink, 0.0, 0.0, double(r->width) + 2.0 * m, double(r->height) + 2.0 * m, r->corners, &lx, &ly);
    } else {
        // Using the radii as the centre places the ellipse's box at the origin. A circle takes
        // radiusX both ways. The pie flag leads a partial arc through the centre and has no effect
        // from 0 to 360.
        const double ra = double(r->radiusX) + m;
        const double rb = (r->type == SHAPE_CIRCLE ? double(r->radiusX) : double(r->radiusY)) + m;
        addArc(sink, ArcSpec{ra, rb, ra, rb, start, end, clockwise, true}, true, false, false, &lx, &ly);
        sink.end();
    }
    if (!exportOutline(stroker.s, true, out))
        return false;
    // Transforming before the stroke pass bends the shape but leaves the line width unscaled.
    applyTransform(&out->o, r->transform);
    if (!r->filled) {
        // Setting the stroker again also discards the sub-paths of the first pass, so they do not
        // show up in the second export.
        FT_Stroker_Set(stroker.s, toFixed(double(r->lineWidth), 32.0), FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        // The stroker copies the points it is fed, so the export below may release and remake the
        // same outline. The 0 treats the contours as closed.
        if (FT_Stroker_ParseOutline(stroker.s, &out->o, 0))
            return false;
        if (!exportOutline(stroker.s, false, out))
            return false;
    }
    return true;
}

}  // namespace

// When no outline can be built the function returns early and x1 to y2 keep the values the caller
// put there.
void vec_GetPathExtents(PathExtentsRequest *request)
{
    Outline outline;
    if (!buildOutline(request->stream, request->style, request->lineWidth, request->fillOnly != 0, request->dx,
                      request->dy, &outline, nullptr, nullptr))
        return;
    applyTransform(&outline.o, request->transform);
    FT_BBox box{};
    // This is the exact box of the curves, not that of their control points, which may lie outside
    // the shape.
    FT_Outline_Get_BBox(&outline.o, &box);
    request->x1 = double(box.xMin) / 64.0;
    request->y1 = double(box.yMin) / 64.0;
    request->x2 = double(box.xMax) / 64.0;
    request->y2 = double(box.yMax) / 64.0;
}

int32_t vec_DrawPath(PathDrawRequest *request)
{
    Outline outline;
    if (!buildOutline(request->stream, request->style, request->lineWidth, request->fillOnly != 0, -request->x2,
                      -request->y2, &outline, nullptr, nullptr))
        return 0;
    applyTransform(&outline.o, request->transform);
    FT_BBox box{};
    FT_Outline_Get_BBox(&outline.o, &box);
    // The top-left of the transformed outline's box becomes pixel 0, 0 of the target, so the
    // caller has to place the image itself.
    moveToOrigin(&outline.o, box);
    // Without a style the path is drawn without anti-aliasing.
    const bool aa = request->style && request->style->antiAlias;
    return render(&outline.o, request->target, request->bytesPerRow, request->width, request->height, aa) ? 1 : 0;
}

void vec_GetCurrentPoint(const uint8_t *stream, const VectorDrawStyle *style, double *x, double *y)
{
    Outline outline;
    double cx = 0.0, cy = 0.0;
    // The whole outline is built because text moves the current point by its glyph advances. As a
    // fill it needs no line width, and style may be null. On failure x and y stay untouched.
    if (!buildOutline(stream, style, 0, true, 0.0, 0.0, &outline, &cx, &cy))
        return;
    *x = cx;
    *y = cy;
}

// The opened font serves as the engine font as it is, which is why vec_FreeVectorFont has nothing
// to release.
void *vec_CreateVectorFont(void *font)
{
    return font;
}

void vec_FreeVectorFont(void *)
{
}

void *vec_OpenFont(const void *data, uint32_t size)
{
    FT_Face face = nullptr;
    // FreeType reads from the caller's bytes without copying them, so data must stay valid until
    // vec_CloseFont. Index 0 takes the first face.
    if (!data || !library() || FT_New_Memory_Face(g_ft, static_cast<const FT_Byte *>(data), FT_Long(size), 0, &face))
        return nullptr;
    return face;
}

void vec_CloseFont(void *openedFont)
{
    if (openedFont)
        FT_Done_Face(static_cast<FT_Face>(openedFont));
}

int32_t vec_RenderShapeOutline(ShapeOutlineRequest *r)
{
    double start = r->startAngle, end = r->endAngle;
    bool clockwise = r->clockwise != 0;
    bool partial = false;
    if (r->type == SHAPE_ARC) {
        // Turns the arc round: clockwise 270 to 90 becomes counterclockwise 90 to 270, which
        // windEnd takes on to -90, so the same half is covered. The change is written back into
        // the request.
        if ((clockwise && r->endAngle < r->startAngle) || (!clockwise && r->startAngle < r->endAngle)) {
            std::swap(r->startAngle, r->endAngle);
            r->clockwise = clockwise ? 0 : 1;
            clockwise = !clockwise;
            start = r->startAngle;
            end = r->endAngle;
        }
        partial = !(r->startAngle == 0 && r->endAngle == 360);
    } else {
        start = 0.0;
        end = 360.0;
        clockwise = true;
    }
    FT_BBox box{};
    // A partial arc is measured by its full ellipse, so the image keeps the ellipse's size and the
    // part keeps its place in it.
    if (partial) {
        Outline full;
        if (!buildShapeOutline(r, 0.0, 360.0, true, &full))
            return 0;
        FT_Outline_Get_BBox(&full.o, &box);
    }
    Outline outline;
    if (!buildShapeOutline(r, start, end, clockwise, &outline))
        return 0;
    if (!partial)
        FT_Outline_Get_BBox(&outline.o, &box);
    moveToOrigin(&outline.o, box);
    // With a target the image size is input. Without one the code below reports the size, which
    // the caller can use to allocate the image for a second call.
    if (r->target)
        return render(&outline.o, r->target, r->bytesPerRow, r->imageWidth, r->imageHeight, true) ? 1 : 0;
    const FT_Pos w = box.xMax - box.xMin, h = box.yMax - box.yMin;
    // Rounds 1/64 units up to whole pixels: 130 units, just over 2 pixels, give 193 >> 6 = 3.
    r->imageWidth = int32_t(((w + 63) >> 6));
    r->imageHeight = int32_t(((h + 63) >> 6));
    return 1;
}

void vec_Shutdown()
{
    if (g_ft)
        FT_Done_FreeType(g_ft);
    // With the pointer cleared, a later call to library() starts a new instance.
    g_ft = nullptr;
}
