// The driver and the resampler of the distortion engine: the new bitmaps, the locks, and the loop
// that maps every output pixel back into the source and samples it there, by the nearest pixel
// or by an elliptical weighted average with bilinear interpolation where the ellipse says little.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/img_distort.h"
#include "image/img_distort_map.h"
#include "vm/err/err_codes.h"

namespace {

// ln 2 / 256: the weight halves every 256 steps of the ellipse's quadratic form.
constexpr double kWeightStep = -0.0027076061740622863;

// A point inside [0, limit) once truncated toward zero, as an index; -1 outside (NaN is outside).
inline int32_t truncIndex(double t, int32_t limit)
{
    // Truncation sends everything between -1 and 0 to index 0, so with a limit of 10 the value
    // -0.4 gives 0, 9.9 gives 9 and 10.0 gives -1. Both tests are written negated so that NaN
    // fails them, and the cast below sees only values that fit.
    if (!(t > -1.0) || !(t < double(limit)))
        return -1;
    return static_cast<int32_t>(t);
}

inline bool maskBit(const uint8_t *rows, int32_t bytesPerRow, int32_t x, int32_t y)
{
    // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 under the mask 0x20.
    // The row product is taken in 64 bits so that it can't overflow.
    return (rows[static_cast<int64_t>(y) * bytesPerRow + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

// The colour of a source pixel as R, G, B of an engine word; 4-byte pixels only.
inline uint32_t sourceRgb(const DistortViews *v, int32_t x, int32_t y)
{
    uint32_t word;
    // Rows step in pixels, hence the factor 4 outside the sum. The copy through memcpy keeps the
    // read free of alignment and aliasing rules.
    std::memcpy(&word, v->pixels + (static_cast<int64_t>(y) * v->pixelsPerRow + x) * 4, 4);
    return v->format == PIXFMT_NATIVE ? word : gfx_Pixel32ToArgb(v->format, word);
}

// Colour and alpha of one sample inside the source; a clear mask bit is transparent black.
inline void sampleAt(const DistortViews *v, int32_t x, int32_t y, double out[4])
{
    double alpha = 255;
    // A plane wins over a mask, and with neither the sample counts as fully opaque.
    if (v->plane) {
        alpha = v->plane[static_cast<int64_t>(y) * v->planeBytesPerRow + x];
    } else if (v->mask && !maskBit(v->mask, v->maskBytesPerRow, x, y)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    // Pixels of 2 or 3 bytes give black here. The resampler uses only the alpha of such a sample
    // and fetches their colour with copyPixel.
    const uint32_t c = v->pixels && v->bytesPerPixel == 4 ? sourceRgb(v, x, y) : 0;
    out[0] = double((c >> 16) & 0xFF);
    out[1] = double((c >> 8) & 0xFF);
    out[2] = double(c & 0xFF);
    out[3] = alpha;
}

// Locks and accesses of one run, released in reverse order however the run ends.
struct Holds {
    // Room for the four lock calls of img_DistortImage; lock doesn't check the count, so a fifth
    // successful call needs a larger array.
    uintptr_t tokens[4] = {};
    int32_t count = 0;
    PixelAccess access[2] = {};
    bool lock(EngineBitmap *bm, uint8_t **pixels, int32_t *bytesPerRow, uint32_t forWrite)
    {
        // A zero token is a failed lock and isn't recorded, so the destructor releases only what
        // was really obtained.
        const uintptr_t t = gfx_LockBitmap(bm, pixels, bytesPerRow, forWrite);
        if (!t)
            return false;
        tokens[count++] = t;
        return true;
    }
    ~Holds()
    {
        while (count > 0)
            gfx_UnlockBitmap(tokens[--count]);
        // Accesses start zeroed, so one that was never begun has no token and is skipped. They end
        // after the plane locks because they were begun before them.
        for (int32_t i = 1; i >= 0; i--)
            if (access[i].token)
                gfx_EndPixelAccess(&access[i]);
    }
};

// Writes one output pixel of the output format from a colour's R, G, B.
inline void storeRgb(uint8_t *p, int32_t bytesPerPixel, int32_t format, uint32_t rgb)
{
    if (bytesPerPixel == 4) {
        const uint32_t word = format == PIXFMT_NATIVE ? rgb : gfx_ArgbToPixel32(format, rgb);
        std::memcpy(p, &word, 4);
    } else {
        gfx_StorePixel(p, format, gfx_PackColor(rgb, format, 0));
    }
}

// The nearest source pixel's bytes, as they are when both sides share a layout.
inline void copyPixel(uint8_t *dst, const DistortContext *ctx, int32_t x, int32_t y)
{
    // One size serves both sides, because the driver sets bytesPerPixel to 0 and drops both pixel
    // pointers when the sizes differ; the resampler then never gets here.
    const int32_t bpp = ctx->bytesPerPixel;
    const uint8_t *src = ctx->source->pixels + (static_cast<int64_t>(y) * ctx->source->pixelsPerRow + x) * bpp;
    if (ctx->format == ctx->outFormat) {
        std::memcpy(dst, src, static_cast<size_t>(bpp));
        return;
    }
    const uint32_t c = gfx_UnpackColor(gfx_LoadPixel(src, ctx->format), ctx->format, 1);
    gfx_StorePixel(dst, ctx->outFormat, gfx_PackColor(c, ctx->outFormat, 1));
}

inline uint32_t channel(double v)
{
    // Negated so that NaN becomes 0 as well. The fraction is cut, not rounded: 254.9 gives 254.
    // That matters for bilinear results, since the elliptical average arrives already rounded.
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<uint32_t>(v);
}

}  // namespace

void img_InitEwaFilter(EwaFilter *f, const DistortImageDesc *source)
{
    // The area only feeds the cost limit in img_ScaleEwaFilter, so clamping the product to 32 bits
    // is harmless to the sampling itself.
    f->source = source;
    f->area = static_cast<int32_t>(
        std::min<int64_t>(INT32_MAX, static_cast<int64_t>(source->width) * static_cast<int64_t>(source->height)));
    // The table runs from 1 at entry 0 through 0.5 at entry 256 to about 0.063 at entry 1023,
    // where the ellipse ends.
    for (int32_t q = 0; q < 1024; q++)
        f->weights[q] = std::exp(double(q) * kWeightStep);
}

void img_ScaleEwaFilter(EwaFilter *f, double dux, double duy, double dvx, double dvy)
{
    // One filter is rescaled for every output pixel, so the flags of the previous pixel must go
    // first. When either flag is set the ellipse fields below may be stale, and img_SampleEwa
    // doesn't read them.
    f->limitReached = f->interpolate = 0;
    // The ellipse is A*U*U + B*U*V + C*V*V = F around the source point. The 1 added to A and C
    // keeps it at least a pixel wide in each direction, however much the mapping enlarges.
    const double B = -2.0 * (dux * dvx + duy * dvy);
    const double C = dux * dux + duy * duy + 1.0;
    const double A = dvx * dvx + dvy * dvy + 1.0;
    const double F = A * C - B * B / 4.0;
    // An unscaled mapping has A = C = 2 and B = 0, so F = 4 and plain interpolation is enough.
    // Halving the size gives derivatives of 2, A = C = 5 and F = 25, which goes on to the ellipse.
    if (F <= 4.0) {
        f->interpolate = 1;
        return;
    }
    // A form that is not a number (a mapping that blew up) has no ellipse either.
    if (!(F <= 1e6)) {
        f->limitReached = 1;
        return;
    }
    // With F chosen as above, the ellipse extends sqrt(A) up and down and sqrt(C) to each side,
    // and its middle row is sqrt(F / A) wide each way. The slope is how far the centre of a row
    // moves per row. Each extent gets one pixel of slack; for F = 25 and A = 5 the reach is about
    // 3.24.
    f->rowReach = std::sqrt(A) + 1.0;
    f->columnReach = std::sqrt(C) + 1.0;
    f->rowHalfWidth = std::sqrt(F / A) + 1.0;
    f->slope = -B / (2.0 * A);
    // The product is the area of the block of pixels that would be scanned. Past twenty times the
    // source area the sampler settles for one bilinear sample, which bounds the work per output
    // pixel.
    if (!(4.0 * f->rowReach * f->rowHalfWidth <= 20.0 * double(f->area))) {
        f->limitReached = 1;
        return;
    }
    // Scaling the form so that its border lies at 1024 lets its value index the weight table
    // directly.
    const double scale = 1024.0 / F;
    f->a = A * scale;
    f->b = B * scale;
    f->c = C * scale;
}

void img_SampleBilinear(const DistortViews *v, double out[4], double u, double vv)
{
    // The two bits of k pick the column and the row of a neighbour. At u = 2.25, vv = 5.5 the
    // weights are 0.375 and 0.125 in each of the two rows.
    const double x0 = std::floor(u), y0 = std::floor(vv);
    const double fx = u - x0, fy = vv - y0;
    double s[4][4];
    const double xs[2] = {x0, x0 + 1}, ys[2] = {y0, y0 + 1};
    for (int32_t k = 0; k < 4; k++) {
        const double x = xs[k & 1], y = ys[k >> 1];
        // The range is tested on the doubles, before the cast, so that huge or NaN coordinates are
        // never converted. A neighbour outside counts as transparent black, which makes the edge
        // fade out instead of repeating the border pixel.
        if (x >= 0 && x < double(v->width) && y >= 0 && y < double(v->height))
            sampleAt(v, static_cast<int32_t>(x), static_cast<int32_t>(y), s[k]);
        else
            s[k][0] = s[k][1] = s[k][2] = s[k][3] = 0;
    }
    for (int32_t c = 0; c < 4; c++)
        out[c] = (1 - fy) * ((1 - fx) * s[0][c] + fx * s[1][c]) + fy * ((1 - fx) * s[2][c] + fx * s[3][c]);
}

bool img_SampleEwa(const DistortViews *v, const EwaFilter *f, double out[4], double u, double vv)
{
    if (f->limitReached || f->interpolate) {
        img_SampleBilinear(v, out, u, vv);
        return true;
    }
    const double W = v->width, H = v->height;
    // A point whose ellipse can't touch the source yields false and the caller leaves the pixel
    // empty. The negated form sends NaN the same way.
    if (!(u + f->columnReach >= 0) || !(u - f->columnReach <= W) || !(vv + f->rowReach >= 0) ||
        !(vv - f->rowReach <= H))
        return false;
    // Inside the reach both ends are small numbers: the filter's limit bounds the reaches.
    const int32_t ytop = static_cast<int32_t>(vv - f->rowReach);
    // The extra 1 makes up for the truncation, so the last row of the ellipse isn't lost.
    const int32_t ybottom = static_cast<int32_t>(vv + f->rowReach + 1);
    if (ytop > ybottom) {
        img_SampleBilinear(v, out, u, vv);
        return true;
    }
    // Every row scans the same number of pixels, 7 for a half width of 3.24, starting left of that
    // row's centre. Pixels of the block that lie outside the ellipse are dropped by the test on q.
    const int32_t samples = static_cast<int32_t>(2 * f->rowHalfWidth) + 1;
    const double ddq = 2 * f->a;
    double ustart = (double(ytop) - vv) * f->slope + u - f->rowHalfWidth;
    double sum[4] = {0, 0, 0, 0}, total = 0;
    int32_t hits = 0;
    for (int32_t y = ytop; y <= ybottom; y++, ustart += f->slope) {
        int32_t x = static_cast<int32_t>(ustart);
        const double U = double(x) - u, V = double(y) - vv;
        // The form is evaluated in full once per row and then stepped by differences: dq is the
        // change from U to U + 1, and dq itself grows by 2a. Starting afresh from the whole x
        // keeps rounding from building up across rows.
        double q = f->a * U * U + f->b * U * V + f->c * V * V;
        double dq = f->a * (2 * U + 1) + f->b * V;
        const bool rowInside = y >= 0 && y < v->height;
        for (int32_t n = 0; n < samples; n++, x++, q += dq, dq += ddq) {
            // This is the border of the ellipse and also the bound of the table index. NaN fails
            // it too.
            if (!(q < 1024.0))
                continue;
            // The form is positive; rounding alone could take it a hair below zero.
            const double w = f->weights[q > 0 ? static_cast<int32_t>(q) : 0];
            hits++;
            // Weight is counted before the inside test, so pixels beyond the source dilute the
            // average as transparent black and the edges come out soft.
            total += w;
            if (rowInside && x >= 0 && x < v->width) {
                double s[4];
                sampleAt(v, x, y, s);
                for (int32_t c = 0; c < 4; c++)
                    sum[c] += w * s[c];
            }
        }
    }
    // Too few pixels or too little weight would make the division below noisy, so such a point is
    // interpolated instead.
    if (hits < 4 || total < 1.0) {
        img_SampleBilinear(v, out, u, vv);
        return true;
    }
    for (int32_t c = 0; c < 4; c++) {
        const double t = sum[c] / total;
        out[c] = t <= 0 ? 0 : t >= 255 ? 255 : std::trunc(t + 0.5);
    }
    return true;
}

void img_DistortResample(DistortContext *ctx)
{
    EwaFilter *filter = nullptr;
    if (ctx->smooth) {
        // The weight table alone takes 8 KB, so the filter lives on the heap for the whole run. A
        // null filter later selects nearest-pixel sampling.
        filter = static_cast<EwaFilter *>(os_Alloc(sizeof(EwaFilter), 1));
        if (!filter) {
            ctx->error = ERR_MEM;
            return;
        }
        img_InitEwaFilter(filter, ctx->source);
        img_ScaleEwaFilter(filter, 1, 0, 0, 1);
    }
    const DistortImageDesc *src = ctx->source;
    const DistortViews views{src->pixels,  src->pixelsPerRow,         ctx->bytesPerPixel, ctx->format,
                             ctx->sourceMask, ctx->sourceMaskBytesPerRow, ctx->sourcePlane, ctx->sourcePlaneBytesPerRow,
                             src->width,   src->height};
    const int32_t bpp = ctx->bytesPerPixel;
    const bool smoothColour = bpp == 4;
    const int32_t W = src->width, H = src->height;
    for (int32_t j = 0; j < ctx->outHeight; j++) {
        // The pixel step counts pixels and is multiplied by the pixel size, while the mask and
        // plane steps already count bytes.
        uint8_t *pixelRow =
            ctx->output->pixels ? ctx->output->pixels + static_cast<int64_t>(j) * ctx->output->pixelsPerRow * bpp : nullptr;
        uint8_t *maskRow = ctx->outMask ? ctx->outMask + static_cast<int64_t>(j) * ctx->outMaskBytesPerRow : nullptr;
        uint8_t *planeRow = ctx->outPlane ? ctx->outPlane + static_cast<int64_t>(j) * ctx->outPlaneBytesPerRow : nullptr;
        const double dy = double(j) + double(ctx->offsetY) + 0.5;
        for (int32_t i = 0; i < ctx->outWidth; i++) {
            const DistortPoint p = distortk::mapPoint(ctx, double(i) + double(ctx->offsetX) + 0.5, dy);
            uint8_t *px = pixelRow ? pixelRow + static_cast<int64_t>(i) * bpp : nullptr;
            // The pixel is cleared before any test, so every skip below leaves it empty. Mask and
            // plane aren't cleared here: a skipped pixel keeps the value the driver's new bitmap
            // started with.
            if (px)
                std::memset(px, 0, static_cast<size_t>(bpp));
            if (!p.valid)
                continue;
            // The mapping puts pixel centres at halves and the samplers put them at whole numbers:
            // a source point of 3.5 becomes 3, the index of that pixel.
            const double u = p.sx - 0.5, v = p.sy - 0.5;
            if (!filter) {
                const int32_t x = truncIndex(u, W), y = truncIndex(v, H);
                if (x < 0 || y < 0)
                    continue;
                if (px)
                    copyPixel(px, ctx, x, y);
                // Without a source mask every point inside the source is opaque. Bits are only
                // ever set, so the new mask has to start out clear.
                if (maskRow && (!ctx->sourceMask || maskBit(ctx->sourceMask, ctx->sourceMaskBytesPerRow, x, y)))
                    maskRow[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
                if (planeRow)
                    planeRow[i] = ctx->sourcePlane
                                      ? ctx->sourcePlane[static_cast<int64_t>(y) * ctx->sourcePlaneBytesPerRow + x]
                                      : 255;
                continue;
            }
            img_ScaleEwaFilter(filter, p.dux, p.duy, p.dvx, p.dvy);
            double s[4];
            if (!img_SampleEwa(&views, filter, s, u, v))
                continue;
            if (px) {
                if (smoothColour) {
                    storeRgb(px, 4, ctx->outFormat, channel(s[0]) << 16 | channel(s[1]) << 8 | channel(s[2]));
                } else {
                    // Pixels of 2 and 3 bytes keep their colour from the nearest pixel; only the
                    // coverage is filtered.
                    const int32_t x = truncIndex(u, W), y = truncIndex(v, H);
                    // The ellipse may reach into the source while its centre lies outside; such a
                    // pixel gets coverage but keeps its cleared colour.
                    if (x >= 0 && y >= 0)
                        copyPixel(px, ctx, x, y);
                }
            }
            const uint32_t alpha = channel(s[3]);
            // A plane stores the filtered value itself. A mask has no levels, so its bit is set as
            // soon as the truncated alpha is at least 1.
            if (planeRow)
                planeRow[i] = static_cast<uint8_t>(alpha);
            else if (maskRow && alpha)
                maskRow[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        }
    }
    os_Free(filter);
}

int32_t img_DistortImage(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                         int32_t width, int32_t height, int32_t method, int32_t count, const double *values,
                         uint32_t smooth, int32_t fill, EngineBitmap **outPixels, EngineBitmap **outMask,
                         EngineBitmap **outAlpha, EngineBitmap **outPens, int32_t *outWidth, int32_t *outHeight)
{
    if (count < 0 || width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    DistortImageDesc source{width, height, nullptr, 0}, output{};
    DistortContext ctx{};
    ctx.method = method;
    ctx.count = static_cast<uint32_t>(count);
    ctx.values = values;
    ctx.source = &source;
    ctx.output = &output;
    ctx.smooth = smooth != 0;
    // Set-up needs only the source size and the values, so it runs before any bitmap is made or
    // locked and a bad call has nothing to undo.
    img_DistortSetup(&ctx);
    if (ctx.error)
        return ctx.error;
    const int32_t ow = ctx.outWidth, oh = ctx.outHeight;
    // A box past the pixel limit (a huge radius, a horizon inside the output) is refused before
    // anything is made for it.
    if (ow < 1 || oh < 1 || !fmt_PixelCountAllowed(static_cast<uint32_t>(ow), static_cast<uint32_t>(oh)))
        return ERR_BITMAP;
    output.width = ow;
    output.height = oh;

    EngineBitmap *np = nullptr, *nm = nullptr, *na = nullptr, *npens = nullptr;
    EngineBitmap *sourcePlane = nullptr;
    int32_t rc = 0;
    if (pixels) {
        // The pixels get a mask when the source has one, or when there is neither an alpha plane
        // nor smoothing to hold the coverage.
        if (!(np = gfx_AllocPixelBitmap(ow, oh, 0, nullptr)))
            rc = ERR_BITMAP;
        else if ((mask || (!alpha && !smooth)) && !(nm = gfx_AllocMask(np, ow, oh, 1, nullptr, 0)))
            rc = ERR_ALLOCMASK;
    }
    // Coverage goes to a mask or to a plane, never to both. Without a mask, pens take precedence
    // over alpha, and the plane is also kept under its own name so that the error path can free
    // it.
    if (!rc && !nm) {
        EngineBitmap *plane = nullptr;
        if (pens) {
            if (!(plane = npens = gfx_AllocPenPlane(ow, oh, 1)))
                rc = ERR_ALLOCCHUNKY;
            sourcePlane = pens;
        } else {
            if (!(plane = na = gfx_AllocAlpha(ow, oh, 1, nullptr, 0)))
                rc = ERR_ALLOCALPHA;
            sourcePlane = alpha;
        }
        if (!rc && fill >= 0)
            rc = gfx_FillPlaneRect(plane, 0, 0, ow, oh, static_cast<uint8_t>(fill));
    }
    if (!rc) {
        // This scope ends every lock and access before the bitmaps are freed or handed to the
        // caller.
        Holds holds;
        if (pixels) {
            // If the second access fails, the first one already has its token and the destructor
            // of holds ends it.
            if (!gfx_BeginPixelAccess(pixels, PIXACCESS_READONLY, &holds.access[0]) ||
                !gfx_BeginPixelAccess(np, 0, &holds.access[1])) {
                rc = ERR_LOCKBMAP;
            } else {
                const PixelAccess &in = holds.access[0], &out = holds.access[1];
                source.pixels = in.pixels;
                source.pixelsPerRow = in.pixelsPerRow;
                output.pixels = out.pixels;
                output.pixelsPerRow = out.pixelsPerRow;
                ctx.format = in.format;
                ctx.outFormat = out.format;
                // Raw bytes travel only between layouts of one size; anything else makes no pixels.
                ctx.bytesPerPixel = in.bytesPerPixel >= 2 && in.bytesPerPixel <= 4 &&
                                            in.bytesPerPixel == out.bytesPerPixel && in.pixels && out.pixels
                                        ? in.bytesPerPixel
                                        : 0;
                // With the pointers cleared the resampler writes no colour, but still fills the
                // mask or plane.
                if (!ctx.bytesPerPixel)
                    output.pixels = source.pixels = nullptr;
            }
        }
        if (!rc && nm && mask && !holds.lock(mask, &ctx.sourceMask, &ctx.sourceMaskBytesPerRow, 0))
            rc = ERR_LOCKBMAP;
        if (!rc && nm && !holds.lock(nm, &ctx.outMask, &ctx.outMaskBytesPerRow, 1))
            rc = ERR_LOCKBMAP;
        // A missing source plane isn't an error: the sampling then takes the inside of the source
        // as 255.
        if (!rc && sourcePlane && !holds.lock(sourcePlane, &ctx.sourcePlane, &ctx.sourcePlaneBytesPerRow, 0))
            rc = ERR_LOCKBMAP;
        EngineBitmap *plane = npens ? npens : na;
        if (!rc && plane && !holds.lock(plane, &ctx.outPlane, &ctx.outPlaneBytesPerRow, 1))
            rc = ERR_LOCKBMAP;
        if (!rc) {
            img_DistortResample(&ctx);
            rc = ctx.error;
        }
    }
    if (rc) {
        // Nothing has been stored through the caller's pointers yet, so a failed run leaves them
        // as they were.
        gfx_FreeBitmapSet(&np, &nm, &na, &npens, nullptr);
        return rc;
    }
    // From here each new bitmap passes to the caller, or is freed at once if no place was given
    // for it.
    if (outPixels)
        *outPixels = np;
    else if (np)
        gfx_FreePixelBitmap(np);
    if (outMask)
        *outMask = nm;
    else if (nm)
        gfx_FreeMask(nm);
    if (outAlpha)
        *outAlpha = na;
    else if (na)
        gfx_FreeAlpha(na);
    if (outPens)
        *outPens = npens;
    else if (npens)
        gfx_FreePenPlane(npens);
    if (outWidth)
        *outWidth = ow;
    if (outHeight)
        *outHeight = oh;
    return 0;
}
