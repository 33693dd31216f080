// Whole image sets scaled into new bitmaps or into a given destination, as video bitmaps when the
// adapter scales them itself, else in software through one shared pair of offset tables.
#include <cstdint>

#include "core/os/os.h"
#include "gfx/gfx_adapter.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/transform/gfx_scale.h"
#include "gfx/gfx_scoped.h"
#include "gfx/os_pixmap.h"
#include "vm/err/err_codes.h"

namespace {

// The program's one pair of tables: they only grow, so scaling to similar sizes again allocates
// nothing. Main thread only.
int32_t g_xCapacity = 0, g_yCapacity = 0;
int32_t *g_xTable = nullptr, *g_yTable = nullptr;

// Bitmaps made by the call: freed unless handed out.
struct Made {
    // Only bitmaps allocated by the call itself go into these slots. A destination supplied by the
    // caller stays out of them, since the destructor would otherwise free a bitmap the caller
    // still owns.
    BitmapSet set{};
    EngineBitmap *tempPixels = nullptr, *tempAlpha = nullptr;  // a video source read back
    ~Made()
    {
        gfx_FreeBitmapSetSlots(&set);
        gfx_FreeBitmapSet(&tempPixels, nullptr, &tempAlpha, nullptr, nullptr);
    }
};

// Plane locks, released when the call returns.
using Locks = gfx_scoped::PlaneLocks<6>;
using Access = gfx_scoped::AccessSlot;

// The parameters are 64-bit so that x + width cannot wrap for 32-bit arguments. In a bitmap 100
// wide, x = 90 with width 10 reaches exactly 100 and passes, while x = 91 reaches 101 and fails.
// Empty rectangles fail too.
bool holds(const EngineBitmap *bm, int64_t x, int64_t y, int64_t width, int64_t height)
{
    return x >= 0 && y >= 0 && width >= 1 && height >= 1 &&
           x + width <= int64_t(gfx_GetBitmapAttr(bm, BMATTR_WIDTH)) &&
           y + height <= int64_t(gfx_GetBitmapAttr(bm, BMATTR_HEIGHT));
}

}  // namespace

void gfx_SharedScaleTableCapacity(int32_t *xCapacity, int32_t *yCapacity)
{
    *xCapacity = g_xCapacity;
    *yCapacity = g_yCapacity;
}

void gfx_FreeSharedScaleTables()
{
    // A running ScaleJob holds copies of these two table pointers, so this must not be called
    // until gfx_ScaleBitmapSet has returned.
    gfx_FreeScaleTables(&g_xCapacity, &g_yCapacity, &g_xTable, &g_yTable);
}

// Tries the adapter first, then checks sizes and rectangles, makes or adopts the destinations,
// fills one ScaleJob and runs it. Any early return after the checks relies on the destructors of
// made, locks and the access slots for cleanup, so new resources should be held by one of them.
int32_t gfx_ScaleBitmapSet(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                           int32_t sx, int32_t sy, EngineBitmap *destinationPixels, EngineBitmap *destinationPens,
                           int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                           int32_t destinationHeight, uint32_t smooth, DisplayRecord *display,
                           EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha,
                           EngineBitmap **outPens)
{
    if (pens)
        smooth = 0;  // pens are indices: never interpolated
    if (pixels && gfx_GetBitmapAttr(pixels, BMATTR_VIDEO) && (os_QueryAdapterCaps(ADAPTERCAPS_4) & ADAPTERCAPS_4)) {
        VideoBitmapDesc desc{};
        desc.source = pixels;
        desc.width = sourceWidth;
        desc.height = sourceHeight;
        desc.smoothing = int32_t(smooth);
        desc.scale = 1;
        desc.display = display;
        EngineBitmap *video = gfx_AllocPixelBitmap(destinationWidth, destinationHeight, PIXBM_VIDEO, &desc);
        // A bitmap that comes back without its video part counts as a failure and is freed below,
        // just as if none had been made.
        if (video && video->video) {
            // Without outPixels nobody would own the new bitmap, so it is freed and the call still
            // succeeds. This path writes no output other than outPixels.
            if (outPixels)
                *outPixels = video;
            else
                gfx_FreePixelBitmap(video);
            return 0;
        }
        if (video)
            gfx_FreePixelBitmap(video);
        // The software path is a fallback only when the adapter's flags allow video bitmaps to
        // fail; otherwise the failure is final.
        if (!(gfx_AdapterFlags() & DISPADAPTER_VIDEOMAYFAIL))
            return ERR_BITMAP;
    }
    // An empty destination is a success that makes nothing and leaves the outputs unwritten, so
    // callers should set them beforehand.
    if (destinationWidth < 1 || destinationHeight < 1)
        return 0;
    // This must come before the job takes g_xTable and g_yTable, because growing can replace the
    // tables and a pointer read earlier would be stale.
    if (gfx_EnsureScaleTables(destinationWidth, destinationHeight, &g_xCapacity, &g_yCapacity, &g_xTable, &g_yTable))
        return ERR_MEM;
    // A rectangle outside a source, or a destination smaller than the result, would be read or
    // written past its rows.
    for (EngineBitmap *bm : {pixels, mask, alpha, pens})
        if (bm && !holds(bm, sx, sy, sourceWidth, sourceHeight))
            return ERR_WRONGUSAGE;
    // Results are written from the top left corner of a given destination, so its check starts at
    // 0, 0 and not at sx, sy.
    for (EngineBitmap *bm : {destinationPixels, destinationPens})
        if (bm && !holds(bm, 0, 0, destinationWidth, destinationHeight))
            return ERR_WRONGUSAGE;

    Made made;
    EngineBitmap *newPixels = nullptr, *newMask = nullptr, *newAlpha = nullptr, *newPens = nullptr;
    ScaleJob job{};
    Locks locks;  // after made: released before anything made is freed
    Access source, target;
    // One given destination is enough to switch off all allocation. The mask is then not scaled,
    // and outMask and outAlpha receive null if asked for.
    const bool given = destinationPixels || destinationPens;
    if (given) {
        newPixels = destinationPixels;
        newPens = destinationPens;
    } else {
        if (pixels && gfx_IsRealVideoBitmap(pixels)) {
            if (!(made.tempPixels = gfx_AllocPixelBitmap(pixels->width, pixels->height, 0, nullptr)))
                return ERR_BITMAP;
            // The whole bitmap is read back, not just the rectangle, so sx and sy stay valid for
            // the temporary. Alpha found in the video replaces the caller's alpha channel.
            if (int32_t rc = gfx_ReadVideoBitmap(pixels, made.tempPixels, pixels->width, pixels->height,
                                                 &made.tempAlpha))
                return rc;
            pixels = made.tempPixels;
            if (made.tempAlpha)
                alpha = made.tempAlpha;
        }
        if (pixels && !(newPixels = made.set.pixels = gfx_AllocPixelBitmap(destinationWidth, destinationHeight, 0,
                                                                           nullptr)))
            return ERR_BITMAP;
        if (mask) {
            if (!(newMask = made.set.mask = gfx_AllocMask(newPixels, destinationWidth, destinationHeight, 0, nullptr, 0)))
                return ERR_ALLOCMASK;
            uint8_t *src = nullptr, *dst = nullptr;
            int32_t srcRow = 0, dstRow = 0;
            if (!locks.lock(mask, &src, &srcRow, 0) || !locks.lock(newMask, &dst, &dstRow, 1))
                return ERR_LOCKBMAP;
            // Only the row is applied here: mask columns are bits, so the starting column travels
            // separately in job.sourceX.
            job.maskSource = src + intptr_t(sy) * srcRow;
            job.maskDestination = dst;
            job.maskSourceBytesPerRow = srcRow;
            job.maskDestinationBytesPerRow = dstRow;
        }
        if (alpha && !(newAlpha = made.set.alpha = gfx_AllocAlpha(destinationWidth, destinationHeight, 0, nullptr, 0)))
            return ERR_ALLOCALPHA;
        if (pens && !(newPens = made.set.pens = gfx_AllocPenPlane(destinationWidth, destinationHeight, 0)))
            return ERR_ALLOCCHUNKY;
    }
    // The job has room for one plane, and pens take it before alpha. An alpha channel beside pens
    // gets its own pass after gfx_ScaleRows.
    EngineBitmap *plane = pens ? pens : alpha;
    // With a given destination, destinationPens receives whichever plane was chosen, so it takes
    // the alpha channel when the source has no pens.
    EngineBitmap *planeTarget = given ? destinationPens : pens ? newPens : newAlpha;
    if (plane && planeTarget) {
        uint8_t *src = nullptr, *dst = nullptr;
        int32_t srcRow = 0, dstRow = 0;
        if (!locks.lock(plane, &src, &srcRow, 0) || !locks.lock(planeTarget, &dst, &dstRow, 1))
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
    job.destinationWidth = destinationWidth;
    job.destinationHeight = destinationHeight;
    job.smooth = smooth;
    job.xTable = g_xTable;
    job.yTable = g_yTable;
    if (pixels && newPixels) {
        if (!gfx_BeginPixelAccess(pixels, PIXACCESS_READONLY, &source.a) || !gfx_BeginPixelAccess(newPixels, 0, &target.a))
            return ERR_LOCKBMAP;
        job.format = source.a.format;
        job.bytesPerPixel = source.a.bytesPerPixel;
        job.pixelSourcePerRow = source.a.pixelsPerRow;
        job.pixelDestinationPerRow = target.a.pixelsPerRow;
        job.pixelSource = source.a.pixels;
        // For 2 to 4 bytes per pixel the pointer moves to the rectangle's first pixel; for other
        // sizes it stays at the bitmap's start.
        if (job.bytesPerPixel >= 2 && job.bytesPerPixel <= 4)
            job.pixelSource += (intptr_t(sy) * source.a.pixelsPerRow + sx) * source.a.bytesPerPixel;
        job.pixelDestination = target.a.pixels;
    }
    gfx_ScaleRows(&job);
    if (!given && pens && alpha) {
        // Only the pens travel in the job; the alpha channel would otherwise keep the new
        // bitmap's old bytes, which show as random transparency.
        uint8_t *src = nullptr, *dst = nullptr;
        int32_t srcRow = 0, dstRow = 0;
        if (!locks.lock(alpha, &src, &srcRow, 0) || !locks.lock(newAlpha, &dst, &dstRow, 1))
            return ERR_LOCKBMAP;
        ScaleJob planeJob = job;
        planeJob.planeSource = src + intptr_t(sy) * srcRow + sx;
        planeJob.planeDestination = dst;
        planeJob.planeSourceBytesPerRow = srcRow;
        planeJob.planeDestinationBytesPerRow = dstRow;
        // The ratios are source pixels per destination pixel: 100 columns scaled to 50 give 2.0,
        // and 50 scaled to 100 give 0.5.
        gfx_ScalePlaneNearest(&planeJob, float(sourceWidth) / float(destinationWidth),
                              float(sourceHeight) / float(destinationHeight));
    }
    // A slot is cleared once its bitmap is handed out, so made no longer frees it. A result nobody
    // asked for stays in its slot and is freed on return.
    auto give = [](EngineBitmap **out, EngineBitmap *value, EngineBitmap *&slot) {
        if (out) {
            *out = value;
            slot = nullptr;
        }
    };
    // With given destinations the slots are already null, so the caller simply gets its own
    // bitmaps back.
    give(outPixels, newPixels, made.set.pixels);
    give(outMask, newMask, made.set.mask);
    give(outAlpha, newAlpha, made.set.alpha);
    give(outPens, newPens, made.set.pens);
    return 0;
}
