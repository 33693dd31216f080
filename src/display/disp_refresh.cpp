// The one way pictures reach a window: batching, scaling into the shared caches, and the hand-over
// to the X11 image output or the display adapter.
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "display/disp_satellite.h"
#include "display/x11/x11_image.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/transform/gfx_scale.h"
#include "video/vid_display.h"

namespace {

// The adapter's blit of a rectangle into the window; pens become pixels first unless the adapter
// takes pens.
void adapterBlit(const DisplayAdapter *adapter, EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *d,
                 int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t scaledWidth, int32_t scaledHeight,
                 EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                 int32_t transparentPen, void *transform)
{
    // An adapter without this function shows nothing, and the caller is not told.
    if (!adapter->BltBitMap)
        return;
    const bool open = d->input.state == DISPSTATE_OPEN;
    // As in disp_RectFill, a closed window is drawn only by an adapter that allows it and with a
    // platform handle present.
    if (!open && !((adapter->flags & DISPADAPTER_DRAWSCLOSED) && d->input.platformHandle))
        return;
    EngineBitmap *converted = nullptr;
    uint8_t flagByte = 0;
    if (!pixels && pens) {
        // Tells the adapter that the source holds pens; the palette it needs travels in the
        // request.
        if (adapter->flags & DISPADAPTER_VIDEOPENS) {
            flagByte |= 0x40;
        } else {
            // Just the wanted rectangle is converted, to 0, 0 of a temporary bitmap, so the source
            // offsets are reset below. If memory or the conversion fails, nothing is drawn.
            converted = gfx_AllocPixelBitmap(width, height, 0, nullptr);
            if (!converted || !gfx_BlitPensToPixels(pens, sx, sy, converted, 0, 0, width, height, palette,
                                                    transparentPen, nullptr, nullptr, nullptr, 0)) {
                if (converted)
                    gfx_FreePixelBitmap(converted);
                return;
            }
            pixels = converted;
            sx = sy = 0;
        }
    }
    EngineBitmap *source = pixels ? pixels : pens;
    if (!source)
        return;
    AdapterBlitRequest req = gfx_AdapterBlitRect(sx, sy, dx, dy, width, height);
    // Scaled sizes arrive here only when the adapter does the scaling itself; disp_BlitToWindow
    // sets them to 0 once it has scaled in software.
    if (scaledWidth > 0 && scaledHeight > 0) {
        req.scaledWidth = scaledWidth;
        req.scaledHeight = scaledHeight;
        req.smooth = d->smoothScale;
        flagByte |= 0x20;
    }
    req.mask = mask ? uintptr_t(gfx_GetBitmapInner(mask)) : 0;
    req.alpha = alpha ? uintptr_t(gfx_GetBitmapInner(alpha)) : 0;
    req.rest[0] = uintptr_t(transform);
    req.rest[6] = uintptr_t(palette);
    req.rest[7] = uintptr_t(intptr_t(transparentPen));
    if (gfx_GetBitmapAttr(source, BMATTR_HASALPHA))
        flagByte |= 0x1;
    adapter->BltBitMap(gfx_GetBitmapInner(source), reinterpret_cast<void *>(d->input.platformHandle), &req, flagByte,
                       0);
    // Freed as soon as the call returns, so the adapter must be finished with the source by then.
    if (converted)
        gfx_FreePixelBitmap(converted);
}

}  // namespace

// The gate for batching: between disp_BeginRefresh and disp_EndRefresh calls are dropped here
// without a trace, as the closing refresh redraws everything. A direct call of disp_BlitToWindow
// does not pass this test.
void disp_RefreshRect(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *d, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, EngineBitmap *pens, const uint32_t *palette, uint32_t flags)
{
    if (!d || (d->refreshBatched && !(flags & REFRESH_FORCE)))
        return;
    EngineBitmap *source = pixels ? pixels : pens;
    if ((flags & REFRESH_SCALED) && d->scaledWidth > 0 && d->scaledHeight > 0 && source) {
        const int32_t w = disp_BitmapWidth(source), h = disp_BitmapHeight(source);
        // A source that already has the scaled size needs no scaling and goes on as a plain
        // rectangle. Otherwise the rectangle asked for is replaced by the whole source at 0, 0.
        if (w != d->scaledWidth || h != d->scaledHeight) {
            // A scaled picture is always shown whole.
            disp_BlitToWindow(pixels, 0, 0, d, 0, 0, w, h, d->scaledWidth, d->scaledHeight, flags, nullptr, nullptr,
                              pens, palette, -1, nullptr);
            return;
        }
    }
    disp_BlitToWindow(pixels, sx, sy, d, dx, dy, width, height, 0, 0, flags, nullptr, nullptr, pens, palette, -1,
                      nullptr);
}

// Scales if needed, draws into the window through X11 or the adapter, then tells the satellites.
// Two descriptions are kept for them: the request as it came in, and what is shown after scaling.
void disp_BlitToWindow(EngineBitmap *pixels, int32_t sx, int32_t sy, DisplayRecord *d, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                       int32_t transparentPen, void *transform)
{
    if (!d)
        return;
    // Goes straight to X11, past the adapter, the scaling and the satellites.
    if (flags & REFRESH_DIRECT) {
        x11_PutImage(pixels, sx, sy, d, dx, dy, width, height, pixels ? nullptr : pens, palette, flags);
        return;
    }
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    EngineBitmap *source = pixels ? pixels : pens;
    if (!source)
        return;
    const bool tell = !(flags & REFRESH_SKIPSATS) && disp_HasSatellites(d);
    const SatelliteSource unscaled{pixels, pixels ? nullptr : pens, palette, sx, sy, dx, dy, width, height};
    SatelliteSource shown = unscaled;
    if (scaledWidth > 0 && scaledHeight > 0) {
        // Scaling in software is needed for an adapter that cannot scale and, without an adapter,
        // for an open window.
        const bool software = adapter ? !(adapter->flags & DISPADAPTER_SCALES) : d->input.state == DISPSTATE_OPEN;
        // A satellite that wants scaled output has the picture scaled even if the window itself
        // does not need it.
        if (software || (tell && disp_SatelliteWantsScaled(d))) {
            const uint32_t penSource = pixels ? 0 : 1;
            // The cache is shared and stays with the display library, so it is not freed here; its
            // content holds only until the next scaled output.
            EngineBitmap *cache = disp_GetScaleCache(penSource, scaledWidth, scaledHeight);
            if (!cache)
                return;
            // Takes the whole source and ignores sx, sy, width and height, which is why the result
            // is described from 0, 0 at the full scaled size.
            if (gfx_ScaleBitmapSet(pixels, nullptr, nullptr, pixels ? nullptr : pens, 0, 0, pixels ? cache : nullptr,
                                   pixels ? nullptr : cache, disp_BitmapWidth(source), disp_BitmapHeight(source), scaledWidth,
                                   scaledHeight, d->smoothScale, d, nullptr, nullptr, nullptr, nullptr) != 0)
                return;
            shown = SatelliteSource{pixels ? cache : nullptr, pixels ? nullptr : cache, palette, 0, 0, dx, dy,
                                    scaledWidth, scaledHeight};
        }
        if (software) {
            // The window gets the scaled pixels; an adapter that scales itself keeps the source
            // and the scaled size.
            pixels = shown.pixels;
            pens = shown.pens;
            sx = sy = 0;
            width = scaledWidth;
            height = scaledHeight;
            // Prevents scaling twice: a source of 640 by 480 shown at 1280 by 960 goes on as a
            // plain rectangle of 1280 by 960 with no scaled size.
            scaledWidth = scaledHeight = 0;
            flags |= REFRESH_WASSCALED;
        }
    }
    if (!adapter) {
        if (!d->adapterDoubleBuffer)
            x11_PutImage(pixels, sx, sy, d, dx, dy, width, height, pixels ? nullptr : pens, palette, flags);
    } else {
        adapterBlit(adapter, pixels, sx, sy, d, dx, dy, width, height, scaledWidth, scaledHeight, mask, alpha,
                    pixels ? nullptr : pens, palette, transparentPen, transform);
    }
    if (!tell)
        return;
    EngineBitmap *videoMask = nullptr;
    // The mask is built at the size shown, so it fits the scaled picture. Video frames come with
    // REFRESH_SKIPCLIP and get none.
    if (!(flags & REFRESH_SKIPCLIP) && !adapter) {
        EngineBitmap *shownSource = shown.pixels ? shown.pixels : shown.pens;
        videoMask = vid_BuildVideoMask(shownSource, d);
    }
    // Comes after the window output and before the mask is freed, since the satellites are handed
    // that mask.
    disp_TellSatellitesOutput(d, shown, unscaled, videoMask);
    if (videoMask)
        gfx_FreeMask(videoMask);
}
