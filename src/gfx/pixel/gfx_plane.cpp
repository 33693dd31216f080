// Plane fills, coverage blits and polygon masks on engine bitmaps.
#include "gfx/pixel/gfx_plane.h"

#include "display/disp.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_raster.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_scoped.h"
#include "vm/err/err_codes.h"

using gfx_scoped::Access;
using gfx_scoped::PlaneLock;

// Draws values, colours and coverage into bitmap memory by locking the bitmaps and handing raw
// pointers and row strides to pixel loops defined in other gfx units. A null destination or an
// empty rectangle is a quiet no-op, not an error. The locks are scoped objects, so an early return
// also releases what is already held. PlaneLock takes 1 for a plane about to be written and 0 for
// one that is read. The unclipped functions pass coordinates on as they come, while the Clipped
// forms shrink the rectangle first and then forward. gfx_DrawStyledShapeMasks builds on those to
// stack border, shadow and fill.
int32_t gfx_FillPlaneRect(EngineBitmap *plane, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value)
{
    if (!plane || width < 1 || height < 1)
        return 0;
    PlaneLock p(plane, 1);
    if (!p.ok)
        return ERR_LOCKBMAP;
    gfx_FillPlaneBytes(p.pixels, x, y, width, height, p.bytesPerRow, value);
    return 0;
}

int32_t gfx_FillBitmapRect(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color)
{
    if (!pixels || width < 1 || height < 1)
        return 0;
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    // 2 marks a real video bitmap, 1 an ordinary bitmap whose fills the adapter takes over, and 0
    // leaves the fill to the software path below.
    uint32_t flags = 0;
    if (gfx_IsRealVideoBitmap(pixels))
        flags = 2;
    else if (a && (a->blitFlags & ADAPTERBLIT_RECTFILL))
        flags = 1;
    // A real video bitmap also falls through to the locked software fill when there is no adapter
    // or it has no RectFill hook.
    if (flags && a && a->RectFill) {
        // Into the video bitmap's mask or alpha channel while that is what the display selected.
        DisplayRecord *d = disp_GetCurrentDisplay();
        if (d && !d->innerSelection && d->selection.pixels == pixels && pixels->video &&
            (d->selection.targetType == MASK || d->selection.targetType == ALPHACHANNEL))
            flags |= 4;
        // Below 4 the colour is converted for the adapter. With the mask or alpha bit set it goes
        // through unchanged: a video bitmap has 2, the channel adds 4, and the resulting 6 selects
        // the raw value.
        a->RectFill(pixels->inner, x, y, width, height, flags < 4 ? gfx_ColorForAdapter(color, 0) : color, flags, 0);
        return 0;
    }
    Access p(pixels, 0);
    if (!p.ok)
        return ERR_LOCKBMAP;
    // The stride here counts pixels, unlike the plane loops, which take bytes per row.
    gfx_FillRectRaw(p.a.pixels, x, y, width, height, color, 255, p.a.pixelsPerRow, p.a.format);
    return 0;
}

int32_t gfx_FillPolygonPlane(EngineBitmap *mask, const int32_t *points, int32_t count, int32_t *scratch)
{
    if (!mask || !points || count < 1)
        return 0;
    PlaneLock m(mask, 1);
    if (!m.ok)
        return ERR_LOCKBMAP;
    // The fill receives a row stride but no height, so the vertices have to lie within the mask
    // already. scratch is handed on unchecked and must be real memory.
    gfx_ScanFillPolygon(m.pixels, m.bytesPerRow, scratch, points, count);
    return 0;
}

int32_t gfx_DrawBitsInPlane(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *plane, int32_t dx, int32_t dy,
                            int32_t width, int32_t height, int32_t value, const uint8_t *rawBits,
                            int32_t rawBytesPerRow)
{
    // source may be null as long as rawBits is given.
    if (!plane || width < 1 || height < 1 || (!rawBits && !source))
        return 0;
    // With rawBits the source bitmap is not locked at all, even if one was passed. This path
    // relies on a PlaneLock of null reporting ok, since s.ok is tested either way.
    PlaneLock s(rawBits ? nullptr : source, 0);
    PlaneLock d(plane, 1);
    if (!s.ok || !d.ok)
        return ERR_LOCKBMAP;
    // Pointer and stride are chosen by the same test and must stay paired. sx and sy apply to raw
    // bits too, so rawBits points at the origin of the bit plane, not at the first bit to draw.
    gfx_ExpandBitsToPlane(rawBits ? rawBits : s.pixels, sx, sy, rawBits ? rawBytesPerRow : s.bytesPerRow, d.pixels,
                          dx, dy, d.bytesPerRow, width, height, value);
    return 0;
}

int32_t gfx_DrawBitsInColor(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, uint32_t color, const uint8_t *rawBits,
                            int32_t rawBytesPerRow)
{
    if (!destination || width < 1 || height < 1 || (!rawBits && !source))
        return 0;
    // Forwarded before any lock is taken here, because gfx_DrawBitsInPlane takes its own locks on
    // the same bitmaps.
    if (gfx_IsPenPlane(destination))
        return gfx_DrawBitsInPlane(source, sx, sy, destination, dx, dy, width, height, int32_t(color), rawBits,
                                   rawBytesPerRow);
    PlaneLock s(rawBits ? nullptr : source, 0);
    if (!s.ok)
        return ERR_LOCKBMAP;
    Access d(destination, 0);
    if (!d.ok)
        return ERR_LOCKBMAP;
    // The loop below writes whole 32-bit words, so a destination with another pixel size is left
    // untouched and the result is still 0.
    if (d.a.bytesPerPixel != 4)
        return 0;
    // The two strides have different units: the source one is in bytes, the destination one in
    // 32-bit pixels. The colour is packed once here, so the loop can store it as it is.
    gfx_ExpandBitsToPixels(rawBits ? rawBits : s.pixels, reinterpret_cast<uint32_t *>(d.a.pixels), sx, sy, dx, dy,
                           width, height, rawBits ? rawBytesPerRow : s.bytesPerRow, d.a.pixelsPerRow,
                           gfx_PackColor(color, d.a.format, 0));
    return 0;
}

// Takes no locks and checks the two pointers but not the size, so memory and rectangle are the
// caller's responsibility. The strides come late in this parameter list but sit beside their
// pointers in gfx_CombinePlanes; keep the two orders apart when editing.
void gfx_BlitPlaneRaw(const uint8_t *source, int32_t sx, int32_t sy, uint8_t *destination, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t mode, int32_t value, int32_t sourceBytesPerRow,
                      int32_t destinationBytesPerRow, const uint8_t *pattern, int32_t patternBytesPerRow)
{
    if (!source || !destination)
        return;
    gfx_CombinePlanes(source, sx, sy, sourceBytesPerRow, destination, dx, dy, destinationBytesPerRow, width, height,
                      mode, value, pattern, patternBytesPerRow);
}

int32_t gfx_BlitPlane(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t mode, int32_t value)
{
    if (!source || !destination || width < 1 || height < 1)
        return 0;
    PlaneLock s(source, 0);
    if (!s.ok)
        return ERR_LOCKBMAP;
    PlaneLock d(destination, 1);
    if (!d.ok)
        return ERR_LOCKBMAP;
    gfx_BlitPlaneRaw(s.pixels, sx, sy, d.pixels, dx, dy, width, height, mode, value, s.bytesPerRow, d.bytesPerRow,
                     nullptr, 0);
    return 0;
}

int32_t gfx_BlitPlaneClipped(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                             int32_t destinationWidth, int32_t destinationHeight, int32_t mode, int32_t value)
{
    // The offsets and the size are passed by address and changed in place, so the values used
    // below are the clipped ones.
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &width, &height, sourceWidth, sourceHeight, destinationWidth,
                     destinationHeight, 0);
    // Clipping can leave nothing to draw. A source origin that is still negative is refused as
    // well, since it would address memory before the plane.
    if (width < 1 || height < 1 || sx < 0 || sy < 0)
        return 0;
    return gfx_BlitPlane(source, sx, sy, destination, dx, dy, width, height, mode, value);
}

int32_t gfx_AlphaToMask(EngineBitmap *alpha, int32_t sx, int32_t sy, EngineBitmap *mask, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, int32_t mode, uint32_t match, int32_t key)
{
    if (!alpha || !mask || width < 1 || height < 1)
        return 0;
    PlaneLock s(alpha, 0);
    if (!s.ok)
        return ERR_LOCKBMAP;
    PlaneLock m(mask, 1);
    if (!m.ok)
        return ERR_LOCKBMAP;
    // Filled by position, so the order of these values has to follow the field order of
    // PlaneMaskRect.
    PlaneMaskRect rect{sx, sy, dx, dy, width, height, match, key};
    gfx_PlaneToMaskBits(s.pixels, s.bytesPerRow, m.pixels, m.bytesPerRow, mode, &rect);
    return 0;
}

int32_t gfx_BlitMaskColor(EngineBitmap *coverage, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                          int32_t dy, int32_t width, int32_t height, uint32_t color, int32_t mode, EngineBitmap *alpha,
                          int32_t opacity, const uint32_t *coverage16, int32_t coverage16PerRow,
                          EngineBitmap *background, const uint8_t *rawCoverage, int32_t rawBytesPerRow)
{
    // A missing coverage bitmap is not refused, because rawCoverage or coverage16 can supply the
    // data instead.
    if (!destination || width < 1 || height < 1)
        return 0;
    PlaneLock c(rawCoverage ? nullptr : coverage, 0);
    if (!c.ok)
        return ERR_LOCKBMAP;
    // May stay null when coverage16 alone is given. The pen path then draws nothing, while the
    // pixel path passes the null on to gfx_DrawCoverage.
    const uint8_t *cov = rawCoverage ? rawCoverage : c.pixels;
    const int32_t covRow = rawCoverage ? rawBytesPerRow : c.bytesPerRow;
    // On a pen plane the mode, alpha, opacity, background and coverage16 arguments have no effect.
    if (gfx_IsPenPlane(destination)) {
        if (!cov)
            return 0;
        PlaneLock d(destination, 1);
        if (!d.ok)
            return ERR_LOCKBMAP;
        gfx_CombinePlanes(cov, sx, sy, covRow, d.pixels, dx, dy, d.bytesPerRow, width, height, PLANECOMBINE_KEY,
                          int32_t(color), nullptr, 0);
        return 0;
    }
    Access d(destination, 0);
    if (!d.ok)
        return ERR_LOCKBMAP;
    Access bg(background, PIXACCESS_READONLY);
    // The background is optional, so a failed lock counts as an error only if a bitmap was
    // actually given.
    if (background && !bg.ok)
        return ERR_LOCKBMAP;
    // Locked for writing, as the drawing loop receives it as a mutable plane next to the pixels.
    // Callers pass null when no alpha is wanted, which again relies on a null PlaneLock being ok.
    PlaneLock a(alpha, 1);
    if (!a.ok)
        return ERR_LOCKBMAP;
    if (d.a.bytesPerPixel != 4)
        return 0;
    // A background whose pixels are not 4 bytes is passed as a null texture instead of being
    // misread as 32-bit words.
    gfx_DrawCoverage(cov, sx, sy, covRow, reinterpret_cast<uint32_t *>(d.a.pixels), dx, dy, d.a.pixelsPerRow, width,
                     height, d.a.format, gfx_PackColor(color, d.a.format, 0),
                     bg.ok && bg.a.bytesPerPixel == 4 ? reinterpret_cast<const uint32_t *>(bg.a.pixels) : nullptr,
                     bg.ok ? bg.a.pixelsPerRow : 0, a.pixels, a.bytesPerRow, opacity, mode, coverage16,
                     coverage16PerRow);
    return 0;
}

int32_t gfx_BlitMaskColorClipped(EngineBitmap *coverage, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                                 int32_t dy, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                                 int32_t destinationWidth, int32_t destinationHeight, uint32_t color, int32_t mode,
                                 EngineBitmap *alpha, int32_t opacity, const uint32_t *coverage16,
                                 int32_t coverage16PerRow, EngineBitmap *background, const uint8_t *rawCoverage,
                                 int32_t rawBytesPerRow)
{
    // Clipping moves sx and sy but not the rawCoverage and coverage16 pointers, so both must point
    // at the origin of the full, unclipped coverage.
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &width, &height, sourceWidth, sourceHeight, destinationWidth,
                     destinationHeight, 0);
    if (width < 1 || height < 1 || sx < 0 || sy < 0)
        return 0;
    return gfx_BlitMaskColor(coverage, sx, sy, destination, dx, dy, width, height, color, mode, alpha, opacity,
                             coverage16, coverage16PerRow, background, rawCoverage, rawBytesPerRow);
}

// Layers go down in the order border, shadow, fill. The first one drawn is stamped; later ones are
// mixed with what is already there. An error stops the sequence and leaves earlier layers in
// place.
int32_t gfx_DrawStyledShapeMasks(EngineBitmap *coverageA, EngineBitmap *coverageB, EngineBitmap *destinationPixels,
                                 EngineBitmap *destinationPlane, uint32_t borderFlag, uint32_t shadowFlag,
                                 int32_t shadowX, int32_t shadowY, int32_t fillX, int32_t fillY, int32_t borderX,
                                 int32_t borderY, int32_t bWidth, int32_t bHeight, int32_t aWidth, int32_t aHeight,
                                 int32_t destinationWidth, int32_t destinationHeight, uint32_t fillColor,
                                 uint32_t borderColor, uint32_t shadowColor, int32_t borderTransparency,
                                 int32_t shadowTransparency, int32_t fillTransparency, EngineBitmap *background)
{
    const int32_t dw = destinationWidth, dh = destinationHeight;
    // A coverage put into the destination: its colour solid into the pixels, then the coverage
    // into the plane at 255 - transparency (scaled when not opaque).
    auto stamp = [&](EngineBitmap *cov, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
                     int32_t transparency, EngineBitmap *texture) {
        // With null destinationPixels this call returns 0, so the coverage still reaches the plane
        // below.
        if (int32_t rc = gfx_BlitMaskColorClipped(cov, 0, 0, destinationPixels, x, y, w, h, w, h, dw, dh, color,
                                                  COVERAGE_SOLID, nullptr, 255, nullptr, 0, texture, nullptr, 0))
            return rc;
        // A transparency of 64 scales the coverage by 191; 0 takes the PLANECOMBINE_NONZERO mode
        // with 255.
        return gfx_BlitPlaneClipped(cov, 0, 0, destinationPlane, x, y, w, h, w, h, dw, dh,
                                    transparency > 0 ? PLANECOMBINE_SCALE : PLANECOMBINE_NONZERO, 255 - transparency);
    };
    const bool border = borderFlag && borderTransparency != 255;
    const bool shadow = shadowFlag && shadowTransparency != 255;
    int32_t rc = 0;
    if (border) {
        // Tests the flag, not the shadow variable: a shadow at transparency 255 is not drawn, yet
        // the border still uses coverage B and its size.
        if (shadowFlag)
            rc = stamp(coverageB, borderX, borderY, bWidth, bHeight, borderColor, borderTransparency, nullptr);
        else
            rc = stamp(coverageA, borderX, borderY, aWidth, aHeight, borderColor, borderTransparency, nullptr);
        if (rc)
            return rc;
    }
    if (shadow) {
        // With a border underneath, the shadow has to be composited with it; a stamp would put its
        // solid colour over the border's pixels.
        if (border)
            rc = gfx_CompositeRectClipped(nullptr, 0, 0, destinationPixels, shadowX, shadowY, bWidth, bHeight,
                                          coverageB, destinationPlane, PLANEBLIT_COMPOSITE, shadowColor,
                                          255 - shadowTransparency, bWidth, bHeight, dw, dh);
        else
            rc = stamp(coverageB, shadowX, shadowY, bWidth, bHeight, shadowColor, shadowTransparency, nullptr);
        if (rc)
            return rc;
    }
    if (fillTransparency == 255)
        return 0;
    // As the shape styles have always placed it: the fill x, y only together with a shadow.
    const int32_t x = shadowFlag ? fillX : shadowX, y = shadowFlag ? fillY : shadowY;
    // Something already lies below the fill, so it is blended at its opacity, for example 200 for
    // a transparency of 55. A background goes through the coverage path, which accepts a texture;
    // the composite call is given just a colour.
    if (border || shadow) {
        if (background)
            return gfx_BlitMaskColorClipped(coverageA, 0, 0, destinationPixels, x, y, aWidth, aHeight, aWidth,
                                            aHeight, dw, dh, fillColor, COVERAGE_ALPHA, destinationPlane,
                                            255 - fillTransparency, nullptr, 0, background, nullptr, 0);
        return gfx_CompositeRectClipped(nullptr, 0, 0, destinationPixels, x, y, aWidth, aHeight, coverageA,
                                        destinationPlane, PLANEBLIT_COMPOSITE, fillColor, 255 - fillTransparency,
                                        aWidth, aHeight, dw, dh);
    }
    // The fill is the sole layer here, so it can be written directly, as stamp does but plane
    // first. A transparency of 100 scales coverage A by 155.
    if ((rc = gfx_BlitPlaneClipped(coverageA, 0, 0, destinationPlane, x, y, aWidth, aHeight, aWidth, aHeight, dw, dh,
                                   fillTransparency > 0 ? PLANECOMBINE_SCALE : PLANECOMBINE_NONZERO,
                                   255 - fillTransparency)))
        return rc;
    // The transparency is already held in the plane, so the pixels take the colour or background
    // at the full 255.
    if (destinationPixels)
        return gfx_BlitMaskColorClipped(coverageA, 0, 0, destinationPixels, x, y, aWidth, aHeight, aWidth, aHeight,
                                        dw, dh, fillColor, COVERAGE_SOLID, nullptr, 255, nullptr, 0, background,
                                        nullptr, 0);
    return 0;
}
