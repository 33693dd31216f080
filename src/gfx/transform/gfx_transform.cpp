// Sizes and placement of transformed images, right-angle detection, and whole sets transformed
// into new bitmaps: by the adapter, by copying for exact turns, else through the span rasteriser.
#include "gfx/transform/gfx_transform.h"

#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "gfx/os_pixmap.h"
#include "display/disp.h"
#include "gfx/gfx_adapter.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_scoped.h"
#include "gfx/gfx_geometry.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_style.h"
#include "image/img_flip.h"
#include "vm/err/err_codes.h"

namespace {

// The rectangle corners of a W x H raster, as inclusive pixel positions.
void rectCorners(double *c, int32_t w, int32_t h)
{
    // Positions are inclusive, so the far corner is one less than the size: a 4 x 3 raster gives
    // (0, 0), (3, 0), (3, 2), (0, 2).
    const double r = double(w) - 1.0, b = double(h) - 1.0;
    const double v[8] = {0, 0, r, 0, r, b, 0, b};
    memcpy(c, v, sizeof v);
}

bool pureScale(const double *m)
{
    // Negative factors mirror the image and so take the general path. Zero factors do pass, which
    // is why gfx_TransformOutputSize raises its sizes to 1. A NaN fails the comparisons and is not
    // a pure scale.
    return m[1] == 0.0 && m[2] == 0.0 && m[0] >= 0.0 && m[3] >= 0.0;
}

// Size words from doubles: saturating, NaN 0.
int32_t sizeOf(double v)
{
    return gfx_DoubleToInt32(v);
}

bool holds(const EngineBitmap *bm, int64_t x, int64_t y, int64_t width, int64_t height)
{
    return x >= 0 && y >= 0 && width >= 1 && height >= 1 &&
           x + width <= int64_t(gfx_GetBitmapAttr(bm, BMATTR_WIDTH)) &&
           y + height <= int64_t(gfx_GetBitmapAttr(bm, BMATTR_HEIGHT));
}

// Bitmaps made by a call, freed unless handed out, and temporaries always.
struct Made {
    BitmapSet set{};
    EngineBitmap *tempPixels = nullptr, *tempAlpha = nullptr;
    ~Made()
    {
        gfx_FreeBitmapSetSlots(&set);
        gfx_FreeBitmapSet(&tempPixels, nullptr, &tempAlpha, nullptr, nullptr);
    }
    // Call this only once all work has succeeded: outputs stay unwritten on errors because nothing
    // else hands out these slots. An output whose plane does not exist receives null.
    void handOut(EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha, EngineBitmap **outPens)
    {
        auto give = [](EngineBitmap **out, EngineBitmap *&slot) {
            if (out) {
                *out = slot;
                slot = nullptr;
            }
        };
        give(outPixels, set.pixels);
        give(outMask, set.mask);
        give(outAlpha, set.alpha);
        give(outPens, set.pens);
    }
};

// Plane locks, released when the call returns (before anything made is freed).
using Locks = gfx_scoped::PlaneLocks<8>;
using Access = gfx_scoped::AccessSlot;

// The seven reference matrices, built on first use from the same maker the styles use, so that a
// style's right angle is recognised bit for bit.
struct RightAngles {
    double m[7][4];
    RightAngles()
    {
        // gfx_DetectRightAngle decodes the turn from the index, so this order is fixed: 0 is the
        // full turn, 1 and 2 the half turn, 3 and 4 quarter code 1, 5 and 6 quarter code 2. Both
        // signs of an angle are listed because their matrices can differ in rounding or in the
        // sign of a zero, which a bytewise comparison notices.
        static const double angles[7] = {360, 180, -180, 90, -270, 270, -90};
        for (int32_t i = 0; i < 7; i++)
            gfx_MakeTransformMatrix(m[i], 0, 0, 1, 1, 1.0, 1.0, angles[i]);
    }
};

}  // namespace

// Maps the four corners and measures the box around them. A 100 x 50 image under {0, 1, -1, 0}
// maps to x from -50 to 0 and y from 0 to 100, which gives 51 x 101. That is one more each way
// than the exact turn needs, so right angles take their size from the source instead.
void gfx_TransformedSize(const double *m, double width, double height, int32_t *outWidth, int32_t *outHeight,
                         double *outMinX, double *outMinY, double *outCorners)
{
    const double w = std::trunc(width), h = std::trunc(height);
    const double cx[4] = {0, w, w, 0}, cy[4] = {0, 0, h, h};
    double c[8];
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int32_t i = 0; i < 4; i++) {
        c[2 * i] = m[0] * cx[i] + m[2] * cy[i];
        c[2 * i + 1] = m[1] * cx[i] + m[3] * cy[i];
        // The first corner seeds the extremes. A NaN in m[0] or m[2] reaches the x of all four
        // corners, so the extent is NaN too and the width becomes 0; m[1] and m[3] do the same to
        // the height.
        if (i == 0) {
            minX = maxX = c[0];
            minY = maxY = c[1];
        } else {
            minX = std::fmin(minX, c[2 * i]);
            maxX = std::fmax(maxX, c[2 * i]);
            minY = std::fmin(minY, c[2 * i + 1]);
            maxY = std::fmax(maxY, c[2 * i + 1]);
        }
    }
    *outWidth = sizeOf(std::ceil(maxX - minX + 1.0));
    *outHeight = sizeOf(std::ceil(maxY - minY + 1.0));
    if (outMinX)
        *outMinX = minX;
    if (outMinY)
        *outMinY = minY;
    if (outCorners)
        memcpy(outCorners, c, sizeof c);
}

void gfx_TransformOutputSize(const double *m, int32_t width, int32_t height, int32_t *outWidth, int32_t *outHeight,
                             double *outCorners)
{
    // In this branch the corners are the mapped ones and may be negative. In the pure scale branch
    // below they describe the finished raster, starting at 0, 0.
    if (!pureScale(m)) {
        gfx_TransformedSize(m, width, height, outWidth, outHeight, nullptr, nullptr, outCorners);
        return;
    }
    int32_t w, h;
    const DisplayRecord *d = disp_GetCurrentDisplay();
    if (m[0] == 1.0 && m[3] == 1.0) {
        w = width;
        h = height;
    } else if (d && d->input.layerScale && d->scaledWidth > 0 && d->scaledHeight > 0 && d->input.scaleX == m[0] &&
               d->input.scaleY == m[3] && width == d->input.width && height == d->input.height) {
        // Layers of a scaled display must cover the window exactly, whatever ceil makes of the
        // factors.
        w = d->scaledWidth;
        h = d->scaledHeight;
    } else {
        // No extra pixel is added here, unlike in gfx_TransformedSize: a width of 101 at 0.5 gives
        // 50.5 and so 51, and a factor of 0 gives 0, raised to 1.
        w = sizeOf(std::ceil(double(width) * m[0]));
        h = sizeOf(std::ceil(double(height) * m[3]));
        if (w < 1)
            w = 1;
        if (h < 1)
            h = 1;
    }
    *outWidth = w;
    *outHeight = h;
    if (outCorners)
        rectCorners(outCorners, w, h);
}

// Writes only the output that matches and never clears the others, so callers must set all three
// to 0 first.
int32_t gfx_DetectRightAngle(const double *m, int32_t *fullTurn, int32_t *halfTurn, int32_t *quarterCode)
{
    static const RightAngles refs;
    for (int32_t i = 0; i < 7; i++) {
        // The comparison is bitwise, with no tolerance: a quarter turn that also scales by 2, or a
        // matrix holding -0.0 where the reference has 0.0, does not match and is handled as a
        // general transform.
        if (memcmp(m, refs.m[i], sizeof refs.m[i]) != 0)
            continue;
        if (i == 0)
            *fullTurn = 1;
        else if (i <= 2)
            *halfTurn = 1;
        else
            *quarterCode = i <= 4 ? 1 : 2;
        return 0;
    }
    return 1;
}

void gfx_TransformPlacement(int32_t baseX, int32_t baseY, int32_t x, int32_t y, int32_t width, int32_t height,
                            int32_t anchorWidth, int32_t anchorHeight, const double *anchor, const double *m,
                            int32_t *outX, int32_t *outY, int32_t *outWidth, int32_t *outHeight, double *outCorners)
{
    gfx_TransformedBounds(baseX, baseY, x, y, width, height, anchorWidth, anchorHeight, m, outX, outY, nullptr,
                          nullptr, anchor[0], anchor[1]);
    int32_t full = 0, half = 0, quarter = 0, w, h;
    gfx_DetectRightAngle(m, &full, &half, &quarter);
    if (full || half || quarter) {
        // A 100 x 50 image turned by a quarter lands as 50 x 100, the same exchange
        // gfx_TransformBitmapSet makes for its software result.
        w = quarter ? height : width;
        h = quarter ? width : height;
        if (w < 1)
            w = 1;
        if (h < 1)
            h = 1;
        if (outCorners)
            rectCorners(outCorners, w, h);
    } else {
        gfx_TransformOutputSize(m, width, height, &w, &h, outCorners);
        // The general size can be 0, for instance with a NaN matrix, so the minimum is applied
        // here as well.
        if (w < 1)
            w = 1;
        if (h < 1)
            h = 1;
    }
    *outWidth = w;
    *outHeight = h;
}

// Tries the adapter, then sorts the matrix: full and half turns are copied and flipped, quarter
// turns go to gfx_RotateRightAngle and the rest to gfx_TransformSpans. Everything made sits in one
// Made until the end, so each error return frees it.
int32_t gfx_TransformBitmapSet(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                               int32_t sx, int32_t sy, int32_t sourceWidth, int32_t sourceHeight, const double *m,
                               uint32_t smooth, int32_t fill, DisplayRecord *display, EngineBitmap **outPixels,
                               EngineBitmap **outMask, EngineBitmap **outAlpha, EngineBitmap **outPens,
                               int32_t *outWidth, int32_t *outHeight)
{
    if (pens)
        smooth = 0;  // pens are indices: never interpolated
    int32_t w = 0, h = 0;
    double minX = 0, minY = 0;
    // The minimum corner is kept because the forward matrix below needs it to shift the image into
    // the raster.
    gfx_TransformedSize(m, sourceWidth, sourceHeight, &w, &h, &minX, &minY, nullptr);
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;

    if (pixels && gfx_GetBitmapAttr(pixels, BMATTR_VIDEO) &&
        (os_QueryAdapterCaps(ADAPTERCAPS_16) & ADAPTERCAPS_16)) {
        VideoBitmapDesc desc{};
        desc.source = pixels;
        desc.width = sourceWidth;
        desc.height = sourceHeight;
        desc.smoothing = int32_t(smooth);
        desc.matrix = m;
        desc.transform = 1;
        desc.display = display;
        EngineBitmap *video = gfx_AllocPixelBitmap(w, h, PIXBM_VIDEO, &desc);
        if (video && video->video) {
            if (outPixels)
                *outPixels = video;
            else
                gfx_FreePixelBitmap(video);
            if (outWidth)
                *outWidth = w;
            if (outHeight)
                *outHeight = h;
            return 0;
        }
        if (video)
            gfx_FreePixelBitmap(video);
        // Without this flag a failed video bitmap ends the call. With it, the source is read back
        // below and transformed in software.
        if (!(gfx_AdapterFlags() & DISPADAPTER_VIDEOMAYFAIL))
            return ERR_BITMAP;
    }

    int32_t full = 0, half = 0, quarter = 0;
    gfx_DetectRightAngle(m, &full, &half, &quarter);

    Made made;
    if (pixels && gfx_IsRealVideoBitmap(pixels)) {
        if (!(made.tempPixels = gfx_AllocPixelBitmap(pixels->width, pixels->height, 0, nullptr)))
            return ERR_BITMAP;
        if (int32_t rc = gfx_ReadVideoBitmap(pixels, made.tempPixels, pixels->width, pixels->height, &made.tempAlpha))
            return rc;
        // The temporaries replace the caller's bitmaps before the rectangle check, so the check
        // covers what will really be read.
        pixels = made.tempPixels;
        if (made.tempAlpha)
            alpha = made.tempAlpha;
    }
    // A rectangle outside a source would be read past its rows.
    for (EngineBitmap *bm : {pixels, mask, alpha, pens})
        if (bm && !holds(bm, sx, sy, sourceWidth, sourceHeight))
            return ERR_WRONGUSAGE;

    if (full || half) {
        // The copy keeps the source size, so w and h from gfx_TransformedSize are not used for
        // these turns; for the identity they would be one too large each way.
        if (int32_t rc = gfx_CopyBitmapSet(pixels, mask, alpha, pens, nullptr, sx, sy, sourceWidth, sourceHeight, 0, 0,
                                           nullptr, nullptr, &made.set.pixels, &made.set.mask, &made.set.alpha,
                                           &made.set.pens, nullptr))
            return rc;
        if (half) {
            // Both planes turn with the picture: an alpha channel left behind beside a pen plane
            // would no longer match its pens.
            EngineBitmap *plane = made.set.pens ? made.set.pens : made.set.alpha;
            EngineBitmap *second = made.set.pens ? made.set.alpha : nullptr;
            // A half turn is a flip along each axis, in either order: in a 4 x 3 image the pixel
            // at (0, 0) ends at (3, 2).
            for (int32_t direction = 0; direction < 2; direction++) {
                if (int32_t rc = img_FlipImage(made.set.pixels, made.set.mask, plane, sourceWidth, sourceHeight,
                                               direction))
                    return rc;
                // The second plane is flipped on its own, without pixels and mask, because
                // flipping those again would undo the turn just made.
                if (second)
                    if (int32_t rc = img_FlipImage(nullptr, nullptr, second, sourceWidth, sourceHeight, direction))
                        return rc;
            }
        }
        made.handOut(outPixels, outMask, outAlpha, outPens);
        if (outWidth)
            *outWidth = sourceWidth;
        if (outHeight)
            *outHeight = sourceHeight;
        return 0;
    }
    if (quarter) {
        w = sourceHeight;
        h = sourceWidth;
    }

    // The planes of the result: the alpha channel when there is one, else the pen plane; pens
    // beside an alpha channel are kept too (a palette image with alpha would lose its picture).
    EngineBitmap *plane = alpha ? alpha : pens;
    EngineBitmap *extraPens = alpha ? pens : nullptr;
    // A quarter turn covers the whole result, so it needs no fill. In other transforms the fill
    // shows wherever the image does not reach. Only the low byte is stored: 255 stays 255, while
    // 256 would become 0.
    auto fillPlane = [&](EngineBitmap *bm, bool isPens) {
        if (quarter)
            return;
        if (fill == 0 || fill == -1 || (!isPens && !pixels))
            return;  // made cleared
        gfx_FillPlaneRect(bm, 0, 0, w, h, uint8_t(fill));
    };
    const uint32_t clearPlanes = quarter ? 0 : 1;
    if (pixels && !(made.set.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr)))
        return ERR_BITMAP;
    if (alpha) {
        if (!(made.set.alpha = gfx_AllocAlpha(w, h, clearPlanes, nullptr, 0)))
            return ERR_ALLOCALPHA;
        fillPlane(made.set.alpha, false);
    }
    if (pens) {
        if (!(made.set.pens = gfx_AllocPenPlane(w, h, clearPlanes)))
            return ERR_ALLOCCHUNKY;
        fillPlane(made.set.pens, true);
    }
    // A general transform leaves uncovered areas, so a result without a plane needs a mask even
    // when the source has none. A quarter turn fills its rectangle and needs one only to carry the
    // source's mask over. When there is a plane, the source mask is not used.
    if (!plane && (mask || !quarter) && !(made.set.mask = gfx_AllocMask(made.set.pixels, w, h, 1, nullptr, 0)))
        return ERR_ALLOCMASK;

    // Subtracting the minimum corner moves the box to 0, 0. Mirroring a width of 100 with m[0] =
    // -1 gives minX = -100, so x' = 100 - x: column 0 goes to 100 and column 100 to 0, within a
    // raster 101 wide. Both jobs point to this array, so it must outlive them.
    const double forward[6] = {m[0], m[1], m[2], m[3], -minX, -minY};
    TransformJob job{};
    Locks locks;
    Access source, target;
    if (made.set.mask) {
        uint8_t *dst = nullptr;
        int32_t dstRow = 0;
        if (!locks.lock(made.set.mask, &dst, &dstRow, 1))
            return ERR_LOCKBMAP;
        job.maskDestination = dst;
        job.maskDestinationBytesPerRow = dstRow;
        // With no source mask, job.maskSource stays null and the result's mask only records where
        // the image lies.
        if (mask) {
            uint8_t *src = nullptr;
            int32_t srcRow = 0;
            if (!locks.lock(mask, &src, &srcRow, 0))
                return ERR_LOCKBMAP;
            job.maskSource = src + intptr_t(sy) * srcRow;
            job.maskSourceBytesPerRow = srcRow;
        }
    }
    if (plane) {
        uint8_t *src = nullptr, *dst = nullptr;
        int32_t srcRow = 0, dstRow = 0;
        if (!locks.lock(plane, &src, &srcRow, 0) || !locks.lock(alpha ? made.set.alpha : made.set.pens, &dst, &dstRow, 1))
            return ERR_LOCKBMAP;
        job.planeSource = src + intptr_t(sy) * srcRow + sx;
        job.planeDestination = dst;
        job.planeSourceBytesPerRow = srcRow;
        job.planeDestinationBytesPerRow = dstRow;
    }
    job.sourceX = sx;
    job.sourceY = sy;
    job.sourceWidth = sourceWidth;
    job.sourceHeight = sourceHeight;
    job.outputWidth = w;
    job.outputHeight = h;
    job.forward = forward;
    // This is already 0 when there are pens, so an alpha channel beside them is sampled nearest as
    // well.
    job.smooth = smooth;
    job.rightAngle = quarter;
    if (pixels) {
        if (!gfx_BeginPixelAccess(pixels, PIXACCESS_READONLY, &source.a) ||
            !gfx_BeginPixelAccess(made.set.pixels, 0, &target.a))
            return ERR_LOCKBMAP;
        job.format = source.a.format;
        job.bytesPerPixel = source.a.bytesPerPixel;
        job.sourcePerRow = source.a.pixelsPerRow;
        job.destinationPerRow = target.a.pixelsPerRow;
        // The offset is counted in pixels, then turned into bytes: sx = 3, sy = 2 with 100 pixels
        // per row and 4 bytes each gives (200 + 3) * 4 = 812. The cast makes the product
        // pointer-sized.
        job.pixelSource = source.a.pixels + (intptr_t(sy) * source.a.pixelsPerRow + sx) * source.a.bytesPerPixel;
        job.pixelDestination = target.a.pixels;
    }
    if (quarter)
        gfx_RotateRightAngle(&job);
    else
        gfx_TransformSpans(&job);
    if (extraPens) {
        uint8_t *src = nullptr, *dst = nullptr;
        int32_t srcRow = 0, dstRow = 0;
        if (!locks.lock(extraPens, &src, &srcRow, 0) || !locks.lock(made.set.pens, &dst, &dstRow, 1))
            return ERR_LOCKBMAP;
        // The pens take a second pass over the same geometry. Pixels and mask are set to null in
        // the copy so that this pass writes the pen plane alone.
        TransformJob pensJob = job;
        pensJob.pixelSource = nullptr;
        pensJob.pixelDestination = nullptr;
        pensJob.maskSource = nullptr;
        pensJob.maskDestination = nullptr;
        pensJob.planeSource = src + intptr_t(sy) * srcRow + sx;
        pensJob.planeDestination = dst;
        pensJob.planeSourceBytesPerRow = srcRow;
        pensJob.planeDestinationBytesPerRow = dstRow;
        pensJob.smooth = 0;
        if (quarter)
            gfx_RotateRightAngle(&pensJob);
        else
            gfx_TransformSpans(&pensJob);
    }
    // Nothing can fail after this point. The locks and pixel accesses still end on return, before
    // made frees what was not handed out.
    made.handOut(outPixels, outMask, outAlpha, outPens);
    if (outWidth)
        *outWidth = w;
    if (outHeight)
        *outHeight = h;
    return 0;
}
