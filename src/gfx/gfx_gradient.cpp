// Gradient fills. Each style maps a pixel centre to a 16.16 position on a colour ramp; the ramp
// keeps the segment it found last, so neighbouring pixels of a smooth gradient need no search.
#include "gfx/gfx_gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

namespace {

constexpr double kTwoPi = 2.0 * M_PI;
// Pixels are made in chunks of this many on the stack and then copied into the row, so rows of
// any width and alignment need no allocation.
constexpr int32_t kChunk = 256;

RampStop makeStop(uint32_t color, double position)
{
    RampStop s;
    s.position = gfx_DoubleToInt32(65536.0 * position);
    s.red = uint16_t(((color >> 16) & 0xFF) * 257);
    s.green = uint16_t(((color >> 8) & 0xFF) * 257);
    s.blue = uint16_t((color & 0xFF) * 257);
    return s;
}

bool sameColor(const RampStop *a, const RampStop *b)
{
    return a->red == b->red && a->green == b->green && a->blue == b->blue;
}

// The pad lookup of a position within the stops: the segment's bounds and its two stops. The
// ends reach out to the 32-bit range with the end stop's colour on both sides. Stops are taken
// in list order; with unsorted positions the search still ends inside the list, because it runs
// only while the position lies below the last stop.
void padSegment(const RampStop *st, int32_t n, int64_t f, int64_t *start, int64_t *end, const RampStop **a,
                const RampStop **b)
{
    if (f < st[0].position) {
        *start = INT32_MIN;
        *end = st[0].position;
        *a = *b = &st[0];
    } else if (f >= st[n - 1].position) {
        *start = st[n - 1].position;
        *end = INT32_MAX;
        *a = *b = &st[n - 1];
    } else {
        int32_t i = 1;
        while (st[i].position <= f)
            i++;
        *start = st[i - 1].position;
        *end = st[i].position;
        *a = &st[i - 1];
        *b = &st[i];
    }
}

// Finds and caches the segment of p. The cache's valid range is the segment itself, or for
// reflect its part inside p's period: beyond that the mirrored lookup gives another segment.
void findSegment(GradientRamp *r, int32_t p)
{
    const RampStop *a, *b;
    int64_t s, e;
    if (r->spread == GRADIENT_REFLECT) {
        const int64_t base = int64_t(p) - (p & 0xFFFF);
        const bool mirrored = (p & 0x10000) != 0;
        int64_t f = p & 0xFFFF;
        if (mirrored)
            f = 0x10000 - f;
        padSegment(r->stops, r->count, f, &s, &e, &a, &b);
        // The lookup found s <= f < e; a mirrored period turns that into base + 0x10000 - e <
        // p <= base + 0x10000 - s, which is the range the segment is reused for.
        int64_t low, high;
        if (mirrored) {
            const int64_t ms = base + 0x10000 - e, me = base + 0x10000 - s;
            s = ms;
            e = me;
            low = s + 1;
            high = e + 1;
            std::swap(a, b);
        } else {
            s += base;
            e += base;
            low = s;
            high = e;
        }
        r->validLow = low < base ? base : low;
        r->validHigh = high > base + 0x10000 ? base + 0x10000 : high;
    } else {
        padSegment(r->stops, r->count, p, &s, &e, &a, &b);
        r->validLow = s;
        r->validHigh = e;
    }
    r->start = s;
    r->end = e;
    r->green0 = a->green >> 8;
    r->redBlue0 = uint32_t(a->red >> 8) << 16 | uint32_t(a->blue >> 8);
    r->green1 = b->green >> 8;
    r->redBlue1 = uint32_t(b->red >> 8) << 16 | uint32_t(b->blue >> 8);
    const int64_t length = e - s;
    r->slope = (length != 0 && !sameColor(a, b)) ? ((int64_t(1) << 24) + length / 2) / length : 0;
    r->stale = 0;
}

inline uint32_t rampColor(GradientRamp *r, int32_t p)
{
    if (r->stale || p < r->validLow || p >= r->validHigh)
        findSegment(r, p);
    int64_t t64 = ((int64_t(p) - r->start) * r->slope) >> 16;
    // Inside a segment of stops between 0 and 1 the weight stays within 0..256; positions far
    // outside (stored gradients can hold them) must not let it wrap the channels.
    if (t64 > 256)
        t64 = 256;
    const uint32_t t = uint32_t(t64), u = 256 - t;
    // Red and blue in one multiplication: 256 x 0xFF00FF fills 32 bits without carrying over.
    const uint32_t rb = ((u * r->redBlue0 + t * r->redBlue1) >> 8) & 0xFF00FF;
    const uint32_t g = (u * r->green0 + t * r->green1) & 0xFF00;
    return rb | g;
}

// The style's geometry, fixed once per call.
struct Setup {
    uint32_t style;
    // LINEAR
    double sx, sy, dx, dy, l2;
    // RADIAL and CONICAL
    double cx, cy, reach, angle;
};

int32_t reducedAngle(int32_t angle)
{
    int32_t a = angle % 360;
    return a < 0 ? a + 360 : a;
}

}  // namespace

void gfx_LinearGradientLine(int32_t width, int32_t height, int32_t angle, int32_t *startX, int32_t *startY,
                            int32_t *endX, int32_t *endY)
{
    const double w = width, h = height;
    double sx, sy, ex, ey;
    const int32_t a = reducedAngle(angle);
    switch (a) {
    case 0: sx = 0, sy = 0, ex = 0, ey = h; break;
    case 90: sx = 0, sy = 0, ex = w, ey = 0; break;
    case 180: sx = 0, sy = h, ex = 0, ey = 0; break;
    case 270: sx = w, sy = 0, ex = 0, ey = 0; break;
    default: {
        // The foot of the perpendicular from the far corner onto the line through the origin,
        // with the y axis pointing up.
        const double t = std::tan(a * M_PI / 180.0);
        const double cx = a < 180 ? w : -w;
        const double cy = (a >= 90 && a <= 270) ? h : -h;
        const double vx = (cy - t * cx) / (-1.0 / t - t);
        const double vy = t * vx + (cy - t * cx);
        if (vx > 0 && vy > 0) {
            sx = 0, sy = h, ex = vx, ey = h - vy;
        } else if (vx >= 0 && vy <= 0) {
            sx = 0, sy = 0, ex = vx, ey = -vy;
        } else if (vx <= 0 && vy >= 0) {
            sx = -vx, sy = vy, ex = 0, ey = 0;
        } else {
            sx = w, sy = 0, ex = w + vx, ey = -vy;
        }
        break;
    }
    }
    *startX = gfx_DoubleToInt32(65536.0 * sx);
    *startY = gfx_DoubleToInt32(65536.0 * sy);
    *endX = gfx_DoubleToInt32(65536.0 * ex);
    *endY = gfx_DoubleToInt32(65536.0 * ey);
}

namespace {

void linearSetup(Setup *s, int32_t width, int32_t height, int32_t angle)
{
    int32_t fsx, fsy, fex, fey;
    gfx_LinearGradientLine(width, height, angle, &fsx, &fsy, &fex, &fey);
    s->sx = fsx / 65536.0;
    s->sy = fsy / 65536.0;
    s->dx = (double(fex) - fsx) / 65536.0;
    s->dy = (double(fey) - fsy) / 65536.0;
    s->l2 = s->dx * s->dx + s->dy * s->dy;
}

void centreSetup(Setup *s, const Gradient *g, int32_t width, int32_t height)
{
    s->cx = gfx_DoubleToInt32(width * g->centerX * 65536.0) / 65536.0;
    s->cy = gfx_DoubleToInt32(height * g->centerY * 65536.0) / 65536.0;
}

void radialSetup(Setup *s, const Gradient *g, int32_t width, int32_t height)
{
    centreSetup(s, g, width, height);
    const double w = width, h = height;
    const double k = g->border == 1.0 ? 0.01 : 1.0 - g->border;
    const double off = std::fmax(std::fabs(0.5 - g->centerX), std::fabs(0.5 - g->centerY));
    const double reach = std::sqrt(w * w + h * h) * (off + 0.5) * k;
    s->reach = gfx_DoubleToInt32(65536.0 * reach) / 65536.0;
}

// fmod(x, 2 pi) without the library call where the quotient is 0 or 1: the subtraction is then
// exact (its operands lie within a factor of two), so the result is fmod's to the bit.
inline double turnRemainder(double x)
{
    if (x >= 0 && x < kTwoPi)
        return x;
    if (x >= kTwoPi && x < 2 * kTwoPi)
        return x - kTwoPi;
    return std::fmod(x, kTwoPi);
}

// One chunk of row j, columns i0 .. i0 + n - 1 of the rectangle, as 0x00RRGGBB words.
void linearChunk(const Setup *s, GradientRamp *r, int32_t i0, int32_t n, int32_t j, uint32_t *out)
{
    if (s->l2 == 0) {
        const uint32_t col = rampColor(r, 0);
        for (int32_t i = 0; i < n; i++)
            out[i] = col;
        return;
    }
    double pos = 65536.0 * ((i0 + 0.5 - s->sx) * s->dx + (j + 0.5 - s->sy) * s->dy) / s->l2;
    const double step = 65536.0 * s->dx / s->l2;
    if (step == 0) {
        const uint32_t col = rampColor(r, gfx_DoubleToInt32(pos));
        for (int32_t i = 0; i < n; i++)
            out[i] = col;
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        out[i] = rampColor(r, gfx_DoubleToInt32(pos));
        pos += step;
    }
}

void radialChunk(const Setup *s, GradientRamp *r, int32_t i0, int32_t n, int32_t j, uint32_t *out)
{
    const double dy = j + 0.5 - s->cy;
    const double dy2 = dy * dy;
    int32_t pos[kChunk];
    for (int32_t i = 0; i < n; i++) {
        const double dx = i0 + i + 0.5 - s->cx;
        pos[i] = gfx_DoubleToInt32(65536.0 * std::sqrt(dx * dx + dy2) / s->reach);
    }
    for (int32_t i = 0; i < n; i++)
        out[i] = rampColor(r, pos[i]);
}

void conicalChunk(const Setup *s, GradientRamp *r, int32_t i0, int32_t n, int32_t j, uint32_t *out)
{
    const double dy = j + 0.5 - s->cy;
    for (int32_t i = 0; i < n; i++) {
        const double dx = i0 + i + 0.5 - s->cx;
        const double phi = turnRemainder(s->angle + std::atan2(dy, dx) + kTwoPi);
        out[i] = rampColor(r, gfx_DoubleToInt32(65536.0 * (1.0 - phi / kTwoPi)));
    }
}

// Row j and its mirror image about the centre at once: atan2 is odd in y, so the mirror row's
// angles are the negated ones, to the bit, and atan2 is most of a conical fill's cost.
void conicalChunkPair(const Setup *s, GradientRamp *r, GradientRamp *rm, int32_t i0, int32_t n, int32_t j,
                      uint32_t *out, uint32_t *outMirror)
{
    const double dy = j + 0.5 - s->cy;
    for (int32_t i = 0; i < n; i++) {
        const double dx = i0 + i + 0.5 - s->cx;
        const double a = std::atan2(dy, dx);
        const double phi = turnRemainder(s->angle + a + kTwoPi);
        const double phiMirror = turnRemainder(s->angle + -a + kTwoPi);
        out[i] = rampColor(r, gfx_DoubleToInt32(65536.0 * (1.0 - phi / kTwoPi)));
        outMirror[i] = rampColor(rm, gfx_DoubleToInt32(65536.0 * (1.0 - phiMirror / kTwoPi)));
    }
}

// The row whose offset from the centre is exactly the negated one of row j, when it lies within
// r0..r1-1 and is another row; else -1. That is so whenever twice the centre is a whole number.
int32_t mirrorRow(const Setup *s, int32_t j, int32_t r0, int32_t r1)
{
    const double twice = 2.0 * s->cy;
    if (twice != std::floor(twice))
        return -1;
    const double m = twice - 1.0 - j;
    if (m < r0 || m >= r1 || m == j)
        return -1;
    const int32_t mi = int32_t(m);
    return (mi + 0.5 - s->cy == -(j + 0.5 - s->cy)) ? mi : -1;
}

// Renders the columns c0..c1-1 and rows r0..r1-1 of the job's rectangle (inside it).
void renderPart(const GradientJob *job, int32_t c0, int32_t r0, int32_t c1, int32_t r1)
{
    const Gradient *g = job->gradient;
    if (!g || !job->pixels || job->bytesPerPixel != 4 || job->width <= 0 || job->height <= 0)
        return;
    Setup s{};
    s.style = g->style;
    switch (g->style) {
    case LINEAR: linearSetup(&s, job->width, job->height, g->angle); break;
    case RADIAL: radialSetup(&s, g, job->width, job->height); break;
    case CONICAL:
        centreSetup(&s, g, job->width, job->height);
        s.angle = g->angle * M_PI / 180.0;
        break;
    default: return;
    }
    RampStop stops[GFX_MAXGRADIENTSTOPS];
    const int32_t count = gfx_BuildRampStops(g, stops);
    const int32_t spread = g->style == CONICAL ? GRADIENT_REFLECT : GRADIENT_PAD;
    // The ramp's word is the engine's own layout; the other 32-bit orders are rearranged.
    auto store = [job](int32_t j, int32_t i0, uint32_t *buf, int32_t n) {
        if (job->format != PIXFMT_NATIVE)
            for (int32_t i = 0; i < n; i++)
                buf[i] = gfx_ArgbToPixel32(job->format, buf[i]);
        uint8_t *row = job->pixels + ((int64_t(job->y) + j) * job->pixelsPerRow + int64_t(job->x) + i0) * 4;
        std::memcpy(row, buf, size_t(n) * 4);
    };
    uint32_t buf[kChunk], bufMirror[kChunk];
    GradientRamp ramp, rampMirror;
    for (int32_t j = r0; j < r1; j++) {
        // Every row starts with a fresh ramp, so rows may be made in any order.
        const int32_t m = s.style == CONICAL ? mirrorRow(&s, j, r0, r1) : -1;
        if (m >= 0 && m < j)
            continue;  // made with its mirror
        gfx_InitGradientRamp(&ramp, stops, count, spread);
        gfx_InitGradientRamp(&rampMirror, stops, count, spread);
        for (int32_t i0 = c0; i0 < c1; i0 += kChunk) {
            const int32_t n = c1 - i0 < kChunk ? c1 - i0 : kChunk;
            switch (s.style) {
            case LINEAR: linearChunk(&s, &ramp, i0, n, j, buf); break;
            case RADIAL: radialChunk(&s, &ramp, i0, n, j, buf); break;
            default:
                if (m >= 0) {
                    conicalChunkPair(&s, &ramp, &rampMirror, i0, n, j, buf, bufMirror);
                    store(m, i0, bufMirror, n);
                } else {
                    conicalChunk(&s, &ramp, i0, n, j, buf);
                }
                break;
            }
            store(j, i0, buf, n);
        }
    }
}

}  // namespace

int32_t gfx_BuildRampStops(const Gradient *g, RampStop stops[GFX_MAXGRADIENTSTOPS])
{
    int32_t n = g->stopCount;
    if (n > GFX_MAXGRADIENTSTOPS)
        n = GFX_MAXGRADIENTSTOPS;
    if (n > 0) {
        for (int32_t i = 0; i < n; i++)
            stops[i] = makeStop(g->stops[i].color, g->stops[i].position);
        return n;
    }
    if (g->style == CONICAL) {
        // End, start at the balance, end again: the colour closes around the circle.
        stops[0] = makeStop(g->endColor, 0.0);
        stops[1] = makeStop(g->startColor, 0.0);
        stops[1].position = gfx_DoubleToInt32(65536.0 * g->balance);
        stops[2] = makeStop(g->endColor, 1.0);
        return 3;
    }
    stops[0] = makeStop(g->startColor, 0.0);
    stops[1] = makeStop(g->endColor, 1.0);
    return 2;
}

void gfx_InitGradientRamp(GradientRamp *ramp, const RampStop *stops, int32_t count, int32_t spread)
{
    std::memset(ramp, 0, sizeof *ramp);
    ramp->stops = stops;
    ramp->count = count;
    ramp->spread = spread;
    ramp->stale = 1;
}

uint32_t gfx_GradientRampColor(GradientRamp *ramp, int32_t position)
{
    if (!ramp->stops || ramp->count <= 0)
        return 0;
    return rampColor(ramp, position);
}

void gfx_RenderGradient(const GradientJob *job)
{
    if (job)
        renderPart(job, 0, 0, job->width, job->height);
}

int32_t gfx_DrawGradient(EngineBitmap *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, const Gradient *g)
{
    if (!bitmap || !g || width <= 0 || height <= 0)
        return 0;
    PixelAccess a{};
    if (!gfx_BeginPixelAccess(bitmap, 0, &a))
        return ERR_LOCKBMAP;
    GradientJob job{a.pixels, a.bytesPerPixel, a.format, x, y, width, height, a.pixelsPerRow, g};
    // Only the part inside the bitmap is written; positions stay those of the whole rectangle.
    const int64_t c0 = x < 0 ? -int64_t(x) : 0, r0 = y < 0 ? -int64_t(y) : 0;
    const int64_t c1 = std::min<int64_t>(width, int64_t(a.width) - x);
    const int64_t r1 = std::min<int64_t>(height, int64_t(a.height) - y);
    if (c0 < c1 && r0 < r1)
        renderPart(&job, int32_t(c0), int32_t(r0), int32_t(c1), int32_t(r1));
    gfx_EndPixelAccess(&a);
    return 0;
}
