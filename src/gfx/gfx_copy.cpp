// Copies and composites between engine bitmaps.
#include "gfx/gfx_copy.h"

#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_rect.h"
#include "vm/err/err_codes.h"

namespace {

// The BltBitMap flags for a destination: 4 for a real video bitmap, 2 when the adapter takes the
// operation over, 0 for software.
uint32_t adapterTakes(const EngineBitmap *destination, uint32_t operation)
{
    // Without an adapter, or with one that has no BltBitMap entry, the result is 0 and the caller
    // goes on to its software path.
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    if (!a || !a->BltBitMap)
        return 0;
    // Tested before blitFlags, so a real video destination goes to the adapter even when the
    // adapter does not list the operation; no caller here then touches its pixels in software.
    if (gfx_IsRealVideoBitmap(destination))
        return 4;
    // Callers only test the result for non-zero and then OR their own bits into it, so it must
    // stay a plain bit mask.
    return (a->blitFlags & operation) ? 2 : 0;
}

// Flags 8 and 16 from the current display's selection; 16 is tested during an inner selection
// too when plainCopy is set.
uint32_t selectionFlags(const EngineBitmap *destination, bool plainCopy)
{
    // The flags describe a draw into the bitmap that is the current display's selection target;
    // for another destination, or with no display, none are set.
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (!d || d->selection.pixels != destination)
        return 0;
    uint32_t flags = 0;
    // An inner selection suppresses flag 8 whatever plainCopy says; only the test for 16 below
    // looks at plainCopy.
    if (!d->innerSelection && d->selection.mode == SELMODE_COMBO)
        flags |= 8;
    // Flag 16 also needs a destination with a video part. During an inner selection a plain copy
    // into a selected mask or alpha channel still gets it, while the masked and alpha copies,
    // which pass false, do not.
    if ((!d->innerSelection || plainCopy) && destination->video &&
        (d->selection.targetType == MASK || d->selection.targetType == ALPHACHANNEL))
        flags |= 16;
    return flags;
}

// Must follow a non-zero adapterTakes, because neither the adapter nor its BltBitMap is tested
// again here. The mask and alpha are inner handles as integers, 0 for none, and the bitmaps go
// over by their inner handles too.
void adapterBlit(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx, int32_t dy,
                 int32_t width, int32_t height, uintptr_t mask, uintptr_t alpha, uint32_t flags)
{
    AdapterBlitRequest req = gfx_AdapterBlitRect(sx, sy, dx, dy, width, height);
    req.mask = mask;
    req.alpha = alpha;
    gfx_GetDisplayAdapter()->BltBitMap(source->inner, destination->inner, &req, flags, 0);
}

// Both bitmaps under pixel access, released on every path.
struct TwoAccesses {
    PixelAccess s{}, d{};
    bool ok = false;
    TwoAccesses(EngineBitmap *source, EngineBitmap *destination)
    {
        // The source is opened first and read-only. If that fails nothing is held, ok stays false
        // and the destructor has nothing to end.
        if (!gfx_BeginPixelAccess(source, PIXACCESS_READONLY, &s))
            return;
        // The constructor ends the source access itself here, since the destructor works only when
        // ok is set. Leaving that to the destructor would keep the source locked.
        if (!gfx_BeginPixelAccess(destination, 0, &d)) {
            gfx_EndPixelAccess(&s);
            s.token = 0;
            return;
        }
        ok = true;
    }
    // Ends the accesses in the reverse of the order they were begun. As ok is set only once both
    // are held, one test covers the pair.
    ~TwoAccesses()
    {
        if (ok) {
            gfx_EndPixelAccess(&d);
            gfx_EndPixelAccess(&s);
        }
    }
};

}  // namespace

int32_t gfx_CopyPixels(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx, int32_t dy,
                       int32_t width, int32_t height)
{
    // A missing bitmap or an empty rectangle counts as success, so callers need not filter such
    // calls out.
    if (!source || !destination || width < 1 || height < 1)
        return 0;
    if (uint32_t flags = adapterTakes(destination, ADAPTERBLIT_COPY)) {
        // Flag 1 tells the adapter that the source is a video bitmap, and 8 is added when that
        // source has no alpha. selectionFlags can set 8 as well, so the bit alone does not show
        // which of the two cases applied.
        if (gfx_GetBitmapAttr(source, BMATTR_VIDEO)) {
            flags |= 1;
            if (!gfx_GetBitmapAttr(source, BMATTR_HASALPHA))
                flags |= 8;
        }
        // True marks this as the plain copy, which lets flag 16 through during an inner selection.
        flags |= selectionFlags(destination, true);
        adapterBlit(source, sx, sy, destination, dx, dy, width, height, 0, 0, flags);
        return 0;
    }
    // Holds both accesses until the function returns, so the pointers in a.s and a.d stay usable
    // for the whole copy and each return below releases them.
    TwoAccesses a(source, destination);
    if (!a.ok)
        return ERR_LOCKBMAP;
    if (a.s.bytesPerPixel != 4 || a.d.bytesPerPixel != 4)
        return 0;
    // Row lengths are in pixels here. The flag ahead of the two formats is true only when they
    // differ, for example an ARGB32 source going to an ABGR32 destination.
    gfx_CopyPixels32(reinterpret_cast<const uint32_t *>(a.s.pixels), reinterpret_cast<uint32_t *>(a.d.pixels), sx, sy,
                     dx, dy, width, height, a.s.pixelsPerRow, a.d.pixelsPerRow, a.s.format != a.d.format, a.s.format,
                     a.d.format);
    return 0;
}

int32_t gfx_CopyPixelsMasked(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, EngineBitmap *mask)
{
    if (!source || !destination || !mask || width < 1 || height < 1)
        return 0;
    // Unlike the plain copy, this adds no flags for a video source; only the destination and the
    // selection decide them.
    if (uint32_t flags = adapterTakes(destination, ADAPTERBLIT_MASKED)) {
        flags |= selectionFlags(destination, false);
        adapterBlit(source, sx, sy, destination, dx, dy, width, height, uintptr_t(gfx_GetBitmapInner(mask)), 0,
                    flags);
        return 0;
    }
    uint8_t *bits;
    int32_t bitsPerRow;
    // The mask is locked before the two pixel accesses, so a failure here can return at once with
    // nothing to release.
    uintptr_t token = gfx_LockBitmap(mask, &bits, &bitsPerRow, 0);
    if (!token)
        return ERR_LOCKBMAP;
    int32_t rc = 0;
    {
        // The inner block ends both accesses before the mask is unlocked below. The mask pointer
        // is moved down to row sy beforehand, with bitsPerRow used as a byte step: sy = 3 and a
        // step of 8 start 24 bytes in. The column is not applied to the pointer, as sx is passed
        // to the loop.
        TwoAccesses a(source, destination);
        if (!a.ok)
            rc = ERR_LOCKBMAP;
        else if (a.s.bytesPerPixel == 4 && a.d.bytesPerPixel == 4)
            gfx_CopyMaskedPixels(reinterpret_cast<const uint32_t *>(a.s.pixels),
                                 reinterpret_cast<uint32_t *>(a.d.pixels), bits + intptr_t(sy) * bitsPerRow, sx, sy,
                                 dx, dy, width, height, a.s.pixelsPerRow, bitsPerRow, a.d.pixelsPerRow, 0);
    }
    gfx_UnlockBitmap(token);
    return rc;
}

int32_t gfx_CopyPixelsAlpha(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, EngineBitmap *alpha)
{
    if (!source || !destination || !alpha || width < 1 || height < 1)
        return 0;
    if (uint32_t flags = adapterTakes(destination, ADAPTERBLIT_ALPHA)) {
        flags |= selectionFlags(destination, false);
        adapterBlit(source, sx, sy, destination, dx, dy, width, height, 0, uintptr_t(gfx_GetBitmapInner(alpha)),
                    flags);
        return 0;
    }
    // The software path passes no destination alpha, so only the colours are blended, at full
    // strength 255. The colour argument is 0 because a source is present.
    return gfx_CompositeRect(source, sx, sy, destination, dx, dy, width, height, alpha, nullptr, PLANEBLIT_BLEND, 0,
                             255);
}

int32_t gfx_CopyBitmapRect(EngineBitmap *sourcePixels, EngineBitmap *sourcePlane, int32_t sx, int32_t sy,
                           EngineBitmap *destinationPixels, EngineBitmap *destinationPlane, int32_t dx, int32_t dy,
                           int32_t width, int32_t height)
{
    // The source side alone picks the path: with source pixels and a NULL destinationPixels,
    // gfx_CopyPixels returns 0 and the planes are not used instead.
    if (sourcePixels)
        return gfx_CopyPixels(sourcePixels, sx, sy, destinationPixels, dx, dy, width, height);
    return gfx_BlitPlane(sourcePlane, sx, sy, destinationPlane, dx, dy, width, height, PLANECOMBINE_COPY, 0);
}

void gfx_CompositeRawPixels(const uint8_t *source, int32_t sx, int32_t sy, uint8_t *destination, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, int32_t sourcePerRow,
                            int32_t destinationPerRow, const uint8_t *sourceAlpha, int32_t sourceAlphaBytesPerRow,
                            uint8_t *destinationAlpha, int32_t destinationAlphaBytesPerRow, int32_t format,
                            int32_t bytesPerPixel, int32_t mode, uint32_t color, int32_t opacity)
{
    // The pixel row lengths count pixels while the alpha row lengths count bytes. The source may
    // be NULL, and gfx_CompositeRect then gives 0 for its row length.
    gfx_PlaneBlit(mode, bytesPerPixel, reinterpret_cast<const uint32_t *>(source), sx, sy, sourcePerRow, sourceAlpha,
                  sourceAlphaBytesPerRow, reinterpret_cast<uint32_t *>(destination), dx, dy, destinationPerRow,
                  destinationAlpha, destinationAlphaBytesPerRow, width, height, format,
                  gfx_PackColor(color, format, 0), opacity);
}

int32_t gfx_CompositeRect(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                          int32_t dy, int32_t width, int32_t height, EngineBitmap *sourceAlpha,
                          EngineBitmap *destinationAlpha, int32_t mode, uint32_t color, int32_t opacity)
{
    if (!destination || width < 1 || height < 1)
        return 0;
    uint8_t *sa = nullptr, *da = nullptr;
    int32_t saRow = 0, daRow = 0;
    uintptr_t saToken = 0, daToken = 0;
    PixelAccess s{}, d{};
    bool sOk = false, dOk = false;
    // Gives back whatever has been taken so far, in reverse order, and passes the code through.
    // Each item has its own token or flag, all zero at the start, so it can be called from any
    // exit below; a new lock needs its own test here.
    auto release = [&](int32_t rc) {
        if (dOk)
            gfx_EndPixelAccess(&d);
        if (sOk)
            gfx_EndPixelAccess(&s);
        if (daToken)
            gfx_UnlockBitmap(daToken);
        if (saToken)
            gfx_UnlockBitmap(saToken);
        return rc;
    };
    // The last argument is 0 for a plane that is only read and 1 for the destination alpha, as for
    // the plane written in gfx_AlphaFromARGB.
    if (sourceAlpha && !(saToken = gfx_LockBitmap(sourceAlpha, &sa, &saRow, 0)))
        return release(ERR_LOCKBMAP);
    if (destinationAlpha && !(daToken = gfx_LockBitmap(destinationAlpha, &da, &daRow, 1)))
        return release(ERR_LOCKBMAP);
    // The assignment inside the condition records the result before it is tested, so release sees
    // the right state. Without a source, sOk stays false and s stays zeroed.
    if (source && !(sOk = gfx_BeginPixelAccess(source, PIXACCESS_READONLY, &s) != 0))
        return release(ERR_LOCKBMAP);
    if (!(dOk = gfx_BeginPixelAccess(destination, 0, &d) != 0))
        return release(ERR_LOCKBMAP);
    // Source and destination must have the same pixel size; otherwise nothing is drawn and the
    // result is still 0. With no source there is nothing to compare and the colour is used.
    if (!source || s.bytesPerPixel == d.bytesPerPixel)
        gfx_CompositeRawPixels(source ? s.pixels : nullptr, sx, sy, d.pixels, dx, dy, width, height,
                               source ? s.pixelsPerRow : 0, d.pixelsPerRow, sa, saRow, da, daRow, d.format,
                               d.bytesPerPixel, mode, color, opacity);
    return release(0);
}

int32_t gfx_CompositeRectClipped(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *destination, int32_t dx,
                                 int32_t dy, int32_t width, int32_t height, EngineBitmap *sourceAlpha,
                                 EngineBitmap *destinationAlpha, int32_t mode, uint32_t color, int32_t opacity,
                                 int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                                 int32_t destinationHeight)
{
    // Clipping changes the local copies of the origins and size in place, moving both origins
    // together so that pixels keep their partners.
    gfx_ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &width, &height, sourceWidth, sourceHeight, destinationWidth,
                     destinationHeight, 0);
    // A rectangle clipped away ends here, before any bitmap is locked.
    if (width < 1 || height < 1 || sx < 0 || sy < 0)
        return 0;
    return gfx_CompositeRect(source, sx, sy, destination, dx, dy, width, height, sourceAlpha, destinationAlpha, mode,
                             color, opacity);
}

uint32_t *gfx_ReadPixelsARGB(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t accessFlags)
{
    // The product is formed in 64 bits and limited so that its byte count fits the uint32_t given
    // to os_Alloc: 32767 x 32768 pixels pass, 32768 x 32768 would need 2^32 bytes and give NULL.
    if (!pixels || width < 1 || height < 1 || int64_t(width) * height > int64_t(UINT32_MAX / 4))
        return nullptr;
    auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(int64_t(width) * height * 4), 1));
    if (!out)
        return nullptr;
    PixelAccess a{};
    // Read-only is added to whatever flags the caller passes. On failure the buffer is freed here,
    // as the caller gets only NULL.
    if (!gfx_BeginPixelAccess(pixels, accessFlags | PIXACCESS_READONLY, &a)) {
        os_Free(out);
        return nullptr;
    }
    // The range test relies on the 32-bit formats standing together in the enumeration, from
    // PIXFMT_ARGB32 to PIXFMT_ABGR32; a format inserted between them would be sent to the row
    // loader. Both branches fill the output as packed rows of width words.
    if (a.format >= PIXFMT_ARGB32 && a.format <= PIXFMT_ABGR32) {
        gfx_LoadArgbPixels(a.pixels, out, Rect{x, y, width, height}, a.pixelsPerRow, a.bytesPerPixel, a.format);
    } else {
        // RGB16 too: the 32-bit loader would leave its words unwritten.
        for (int32_t r = 0; r < height; r++)
            for (int32_t c = 0; c < width; c++)
                out[intptr_t(r) * width + c] = gfx_ReadAccessPixel(&a, x + c, y + r);
    }
    gfx_EndPixelAccess(&a);
    return out;
}

int32_t gfx_WriteARGBPixels(const uint32_t *argb, int32_t sx, int32_t sy, int32_t sourceBytesPerRow,
                            EngineBitmap *pixels, int32_t dx, int32_t dy, int32_t width, int32_t height)
{
    if (!argb || !pixels || width < 1 || height < 1)
        return 0;
    PixelAccess a{};
    if (!gfx_BeginPixelAccess(pixels, 0, &a))
        return ERR_LOCKBMAP;
    // The source step arrives in bytes and is passed on in words, so 256 bytes become 64; it
    // should be a multiple of 4.
    if (a.bytesPerPixel == 4)
        gfx_StoreArgbPixels(argb, reinterpret_cast<uint32_t *>(a.pixels), sx, sy, dx, dy, width, height,
                            sourceBytesPerRow / 4, a.pixelsPerRow, a.format);
    gfx_EndPixelAccess(&a);
    return 0;
}

EngineBitmap *gfx_AlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t stride)
{
    if (!argb || width < 1 || height < 1)
        return nullptr;
    EngineBitmap *alpha = gfx_AllocAlpha(width, height, 0, nullptr, 0);
    if (!alpha)
        return nullptr;
    uint8_t *p;
    int32_t row;
    // Locked for writing. If the lock fails, the new channel is freed, since nobody else holds it
    // yet.
    uintptr_t token = gfx_LockBitmap(alpha, &p, &row, 1);
    if (!token) {
        gfx_FreeAlpha(alpha);
        return nullptr;
    }
    // The stride counts ARGB words, while row is the step of the locked plane and may differ from
    // width.
    gfx_ExtractAlphaBytes(argb, width, height, stride, p, row);
    gfx_UnlockBitmap(token);
    return alpha;
}
