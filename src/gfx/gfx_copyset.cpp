// Whole image sets copied into new bitmaps, as video bitmaps or in software.
#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_adapter.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "vm/err/err_codes.h"

namespace {

// What the copy has made so far, freed unless handed out.
struct MadeSet {
    // Starts zeroed, so at an early return the slots not yet made are NULL when the destructor
    // hands the set over for freeing.
    BitmapSet set{};
    ~MadeSet() { gfx_FreeBitmapSetSlots(&set); }
    void handOut(EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha, EngineBitmap **outPens,
                 uint32_t **outPalette)
    {
        // Clearing the slot moves ownership to the caller and keeps the destructor from freeing
        // it. A slot whose output is NULL is left in the set and freed with it.
        auto give = [](auto **out, auto *&made) {
            if (out) {
                *out = made;
                made = nullptr;
            }
        };
        give(outPixels, set.pixels);
        give(outMask, set.mask);
        give(outAlpha, set.alpha);
        give(outPens, set.pens);
        give(outPalette, set.palette);
    }
};

// The part of the rectangle that a source of that size holds, as a copy to (dx, dy) of the new
// bitmap; false when nothing of it lies inside.
bool sourcePart(const EngineBitmap *source, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy, int32_t *width,
                int32_t *height)
{
    // Clips one axis and gives the shift into the new bitmap. With s = -10, n = 100 and size = 50,
    // from is 0 and to is 50, so d = 10, s = 0 and n = 50. The sum is taken in 64 bits because s +
    // n can pass the int32_t range, and a start beyond the size gives n = 0.
    auto axis = [](int32_t *s, int32_t *d, int32_t *n, int32_t size) {
        const int64_t from = std::max<int64_t>(*s, 0), to = std::min<int64_t>(int64_t(*s) + *n, size);
        *d = int32_t(from - *s);
        *s = int32_t(from);
        *n = int32_t(std::max<int64_t>(to - from, 0));
    };
    axis(sx, dx, width, source->width);
    axis(sy, dy, height, source->height);
    return *width > 0 && *height > 0;
}

// A video bitmap of the source for the target display, or NULL when the adapter made none.
int32_t makeVideo(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, int32_t sx, int32_t sy,
                  int32_t width, int32_t height, uint32_t flag16, DisplayRecord *sourceDisplay,
                  DisplayRecord *targetDisplay, EngineBitmap **out)
{
    *out = nullptr;
    if (!gfx_AdapterHasVideoBitmaps())
        return 0;
    if (gfx_IsRealVideoBitmap(pixels) && sourceDisplay != targetDisplay) {
        // Another display's video bitmap is not this one's to use: its pixels go over as ARGB.
        uint32_t hasAlpha = 0, *argb = nullptr;
        // An error of the read-back is passed on as it is and ends the whole copy, unlike a
        // refusal by the adapter.
        if (int32_t rc = gfx_ReadVideoBitmapARGB(pixels, sx, sy, width, height, &hasAlpha, &argb))
            return rc;
        uint32_t fellBack = 0;
        int32_t rc = gfx_CreateVideoBitmapFromARGB(argb, -1, width, height, width, (hasAlpha ? 2u : 1u) | (flag16 ? 16u : 0u),
                                                   targetDisplay, out, nullptr, &fellBack);
        // The ARGB words are only an intermediate and are freed whether or not the bitmap was
        // made.
        os_Free(argb);
        // ERR_BITMAP turns into 0 with no bitmap, so that the caller decides between failing and
        // going on in software; other errors stop the copy.
        return rc == ERR_BITMAP ? 0 : rc;
    }
    VideoBitmapDesc desc{};
    desc.source = pixels;
    desc.mask = mask;
    desc.alpha = alpha;
    desc.display = targetDisplay;
    EngineBitmap *bm = gfx_AllocPixelBitmap(width, height, PIXBM_VIDEO | (flag16 ? uint32_t(PIXBM_16) : 0u), &desc);
    // The allocation can return a bitmap without a video part. That counts as none made, so it is
    // freed and NULL is reported.
    if (bm && !bm->video) {
        gfx_FreePixelBitmap(bm);
        bm = nullptr;
    }
    *out = bm;
    return 0;
}

}  // namespace

int32_t gfx_CopyBitmapSet(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                          const uint32_t *palette, int32_t sx, int32_t sy, int32_t width, int32_t height,
                          uint32_t videoFlag, uint32_t flag16, DisplayRecord *sourceDisplay,
                          DisplayRecord *targetDisplay, EngineBitmap **outPixels, EngineBitmap **outMask,
                          EngineBitmap **outAlpha, EngineBitmap **outPens, uint32_t **outPalette)
{
    // Cleared before anything can fail, so each error return leaves the outputs NULL.
    for (EngineBitmap **out : {outPixels, outMask, outAlpha, outPens})
        if (out)
            *out = nullptr;
    if (outPalette)
        *outPalette = nullptr;
    EngineBitmap *first = pixels ? pixels : mask ? mask : alpha ? alpha : pens;
    if (first) {
        // A zero takes the slot's full width without regard to sx. For sx = 10 in a source 100
        // wide, width becomes 100 but only 90 columns lie inside, so the last 10 of the new bitmap
        // have no source.
        if (width == 0)
            width = int32_t(gfx_GetBitmapAttr(first, BMATTR_WIDTH));
        if (height == 0)
            height = int32_t(gfx_GetBitmapAttr(first, BMATTR_HEIGHT));
        if (width < 1 || height < 1)
            return ERR_WRONGUSAGE;
    }
    // From here on each return frees what is still in the set, which is why the error paths below
    // need no cleanup.
    MadeSet made;
    if (videoFlag && pixels && outPixels) {
        EngineBitmap *video = nullptr;
        if (int32_t rc = makeVideo(pixels, mask, alpha, sx, sy, width, height, flag16, sourceDisplay, targetDisplay,
                                   &video))
            return rc;
        if (video) {
            *outPixels = video;
            return 0;
        }
        // Reached when no video bitmap was made. Without an adapter, or with one that allows the
        // failure, control falls through to the software copy.
        if (gfx_GetDisplayAdapter() && !(gfx_AdapterFlags() & DISPADAPTER_VIDEOMAYFAIL))
            return ERR_BITMAP;
    }
    // This path ignores the rectangle and returns by itself, so the mask, pens and palette outputs
    // stay NULL.
    if (pixels && outPixels && gfx_IsRealVideoBitmap(pixels)) {
        // Read back whole, with the alpha channel the adapter keeps.
        if (!(made.set.pixels = gfx_AllocPixelBitmap(pixels->width, pixels->height, 0, nullptr)))
            return ERR_BITMAP;
        if (int32_t rc = gfx_ReadVideoBitmap(pixels, made.set.pixels, pixels->width, pixels->height,
                                             outAlpha ? &made.set.alpha : nullptr))
            return rc;
        made.handOut(outPixels, nullptr, outAlpha, nullptr, nullptr);
        return 0;
    }
    int32_t csx, csy, cdx, cdy, cw, ch;
    // Sets the working rectangle anew for each slot, because sourcePart alters its arguments and
    // the slots may differ in size.
    auto part = [&](const EngineBitmap *source) {
        csx = sx;
        csy = sy;
        cw = width;
        ch = height;
        return sourcePart(source, &csx, &csy, &cdx, &cdy, &cw, &ch);
    };
    if (pixels && outPixels) {
        if (!(made.set.pixels = gfx_AllocPixelBitmap(width, height, 0, nullptr)))
            return ERR_BITMAP;
        const bool inside = part(pixels);
        int32_t rc = 0;
        // The fill comes before the copy, as it covers the whole new bitmap and would otherwise
        // wipe the copied pixels. It is skipped when the source covers the full rectangle.
        if (!inside || cw < width || ch < height)
            rc = gfx_FillBitmapRect(made.set.pixels, 0, 0, width, height, 0);  // what the source lacks is black
        if (inside && !rc)
            rc = gfx_CopyPixels(pixels, csx, csy, made.set.pixels, cdx, cdy, cw, ch);
        if (rc)
            return rc;
    }
    if (mask && outMask) {
        // The new pixel bitmap is passed along and is NULL when no pixels were copied, so the
        // pixels have to be made before the mask.
        if (!(made.set.mask = gfx_AllocMask(made.set.pixels, width, height, 1, nullptr, 0)))
            return ERR_ALLOCMASK;
        // When the rectangle misses the source there is no copy, and the mask stays as it was
        // allocated; the alpha and pens below do the same.
        if (part(mask))
            if (int32_t rc = gfx_BlitMask(mask, csx, csy, made.set.mask, cdx, cdy, cw, ch, MASKVANILLACOPY, nullptr, 0))
                return rc;
    }
    if (alpha && outAlpha) {
        if (!(made.set.alpha = gfx_AllocAlpha(width, height, 1, nullptr, 0)))
            return ERR_ALLOCALPHA;
        if (part(alpha))
            if (int32_t rc = gfx_BlitPlane(alpha, csx, csy, made.set.alpha, cdx, cdy, cw, ch, 0, 0))
                return rc;
    }
    if (pens && outPens) {
        if (!(made.set.pens = gfx_AllocPenPlane(width, height, 1)))
            return ERR_ALLOCCHUNKY;
        if (part(pens))
            if (int32_t rc = gfx_BlitPlane(pens, csx, csy, made.set.pens, cdx, cdy, cw, ch, 0, 0))
                return rc;
    }
    if (palette && outPalette) {
        if (!(made.set.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 0))))
            return ERR_MEM;
        std::memcpy(made.set.palette, palette, 256 * sizeof(uint32_t));
    }
    // The outputs are filled only after every slot has succeeded, so a caller gets either the full
    // set or none of it.
    made.handOut(outPixels, outMask, outAlpha, outPens, outPalette);
    return 0;
}
