// The quantiser's front ends: img_RemapToPalette on raw buffers (flags, value, the palette's
// transparent pen, locks) and img_QuantizeImage on engine bitmaps.
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/palette/pal.h"
#include "image/img_quant.h"
#include "vm/err/err_codes.h"

namespace {

// Holds one bitmap lock for the length of a scope; a token of 0 means nothing is locked. If the
// alpha plane's lock fails after the mask's succeeded, the early return still releases the mask.
struct PlaneLock {
    uintptr_t token = 0;
    ~PlaneLock()
    {
        if (token)
            gfx_UnlockBitmap(token);
    }
};

// img_RemapToPalette with the failure told apart: 0, ERR_LOCKBMAP or ERR_MEM.
int32_t remap(const uint8_t *srcPixels, const uint32_t *srcPalette, int32_t srcTransPen, int32_t srcFormat,
              int32_t srcBytesPerPixel, int32_t srcX, int32_t srcY, uint8_t *dstPens, int32_t dstX, int32_t dstY,
              int32_t width, int32_t height, int32_t srcPixelsPerRow, int32_t dstBytesPerRow, uint32_t *palette,
              int32_t paletteTransPen, EngineBitmap *mask, EngineBitmap *alpha, int32_t *colorCount, int32_t value,
              uint32_t flags, int32_t *transPenOut, int32_t alphaThreshold)
{
    if (!palette || !colorCount)
        return ERR_MEM;
    // Index of the last palette entry, taken before the quantiser overwrites the count: 16 colours
    // give 15, 256 give 255. The mask keeps the index inside the 256-entry table for any count, so
    // 0 gives 255 as well.
    const int32_t last = (*colorCount - 1) & 255;
    uint32_t kept[256];
    // The whole table is saved, so the palette must have 256 entries even when the count is
    // smaller.
    if (flags & REMAP_KEEPPALETTE)
        std::memcpy(kept, palette, sizeof kept);

    int32_t transColor = -1, alphaValue = -1, solidColor = -1;
    bool valueIsColor = false;
    // The meaning of value depends on the flags. With both solid colour and alpha value set,
    // 0x80FF0000 gives colour 0xFF0000 and alpha 128; with solid colour alone the top byte is
    // ignored and alpha is 255. With alpha value alone the low byte counts and -1 means none. With
    // neither, value is the transparent colour.
    if (flags & REMAP_SOLIDCOLOR) {
        solidColor = value & 0xFFFFFF;
        alphaValue = (flags & REMAP_ALPHAVALUE) ? int32_t(uint32_t(value) >> 24) : 255;
    } else if (flags & REMAP_ALPHAVALUE) {
        alphaValue = value == -1 ? -1 : (value & 0xFF);
    } else {
        valueIsColor = true;
    }

    // A pen outside 0-255 counts as no transparent pen, so T is a valid palette index wherever it
    // is tested as non-negative.
    const int32_t T = (paletteTransPen >= 0 && paletteTransPen <= 255) ? paletteTransPen : -1;
    const bool topalette = flags & REMAP_TOPALETTE;
    // Remembered before the entries are exchanged, because this colour is put back at T after the
    // mapping.
    uint32_t colorOfT = T >= 0 ? palette[T] : 0;
    uint32_t rearranged = 0;
    PlaneLock maskLock, alphaLock;
    uint8_t *maskPixels = nullptr, *alphaPixels = nullptr;
    int32_t maskRow = 0, alphaRow = 0;
    // Transparency is only set up when something can supply it: a mask, an alpha channel or a
    // source transparent pen. Otherwise transColor stays -1 and value has no effect as a colour.
    // When blending it stays -1 too; without a usable value it is 0, black.
    if (mask || alpha || srcTransPen != -1) {
        if (!(flags & REMAP_BLEND))
            transColor = (valueIsColor && value != -1) ? value : 0;
        // Both locks are taken before the palette is touched, so a failed lock returns with the
        // caller's palette unchanged.
        if (mask && !(maskLock.token = gfx_LockBitmap(mask, &maskPixels, &maskRow, 0)))
            return ERR_LOCKBMAP;
        if (alpha && !(alphaLock.token = gfx_LockBitmap(alpha, &alphaPixels, &alphaRow, 0)))
            return ERR_LOCKBMAP;
        // The palette's transparent pen is left out of the mapping by moving it to the end.
        if (!(flags & REMAP_BLEND) && topalette && T >= 0 && T != last) {
            // With 16 colours and T = 3, entry 3 takes the colour of entry 15 and entry 15 takes
            // the transparent colour. The pens written now refer to this exchanged order until the
            // loop after the quantiser swaps them back.
            palette[T] = palette[last];
            palette[last] = colorOfT;
            rearranged = 1;
        }
    }

    QuantizeRequest req{};
    req.srcPixels = srcPixels;
    req.srcPalette = srcPalette;
    req.srcTransPen = srcTransPen;
    req.srcFormat = srcFormat;
    req.srcBytesPerPixel = srcBytesPerPixel;
    req.srcX = srcX, req.srcY = srcY, req.dstX = dstX, req.dstY = dstY;
    req.width = width, req.height = height;
    req.srcPixelsPerRow = srcPixelsPerRow;
    req.dstBytesPerRow = dstBytesPerRow;
    req.dstPens = dstPens;
    req.palette = palette;
    req.colorCount = colorCount;
    req.transColor = transColor;
    req.reservePen = (flags & REMAP_RESERVEPEN) != 0;
    req.dither = (flags & REMAP_DITHER) != 0;
    req.transPenOut = -1;
    req.remap = topalette;
    req.mask = maskPixels;
    req.alpha = alphaPixels;
    req.maskBytesPerRow = maskRow;
    req.alphaBytesPerRow = alphaRow;
    req.blend = (flags & REMAP_BLEND) != 0;
    req.alphaValue = alphaValue;
    req.solidColor = solidColor;
    // The unsigned cast sends negative thresholds out of range too, so -1 or 300 selects the
    // global pal_AlphaThreshold.
    req.alphaThreshold = uint32_t(alphaThreshold) <= 255 ? alphaThreshold : pal_AlphaThreshold;
    req.rearranged = rearranged;
    // The mask and alpha pointers in the request are valid only while the two locks above are
    // held, which lasts until this function returns.
    img_QuantizeToPens(&req);

    const int32_t P = req.transPenOut;
    // Moves the transparent pen to the number the caller asked for. When mapping onto a given
    // palette this undoes the earlier exchange with the last entry; otherwise the pen the
    // quantiser chose changes places with T.
    if (req.result && P >= 0 && T >= 0 && T != last) {
        const int32_t Q = topalette ? last : P;
        for (int32_t y = 0; y < height; y++) {
            uint8_t *d = dstPens + int64_t(dstY + y) * dstBytesPerRow + dstX;
            for (int32_t x = 0; x < width; x++) {
                // Both directions are handled in one pass, and the else matters: a second
                // independent test would turn pens just changed from Q to T straight back. With Q
                // = 15 and T = 3, every 15 becomes 3 and every 3 becomes 15.
                if (d[x] == Q)
                    d[x] = static_cast<uint8_t>(T);
                else if (d[x] == T)
                    d[x] = static_cast<uint8_t>(Q);
            }
        }
        // The palette follows the pens, so the visible colours stay the same. Entry T must be
        // copied to Q before it is overwritten with the transparent colour, which is stored
        // without its top byte.
        palette[Q] = palette[T];
        palette[T] = topalette ? colorOfT : (uint32_t(transColor) & 0xFFFFFF);
        req.transPenOut = T;
    }
    // Comes after the pen exchange, which still edits the palette, and also runs when the
    // quantiser failed. The count and the transparent pen are reported as computed either way.
    if (flags & REMAP_KEEPPALETTE)
        std::memcpy(palette, kept, sizeof kept);
    if (transPenOut)
        *transPenOut = req.transPenOut;
    return req.result ? 0 : ERR_MEM;
}

}  // namespace

int32_t img_RemapToPalette(const uint8_t *srcPixels, const uint32_t *srcPalette, int32_t srcTransPen, int32_t srcFormat,
                           int32_t srcBytesPerPixel, int32_t srcX, int32_t srcY, uint8_t *dstPens, int32_t dstX,
                           int32_t dstY, int32_t width, int32_t height, int32_t srcPixelsPerRow,
                           int32_t dstBytesPerRow, uint32_t *palette, int32_t paletteTransPen, EngineBitmap *mask,
                           EngineBitmap *alpha, int32_t *colorCount, int32_t value, uint32_t flags,
                           int32_t *transPenOut, int32_t alphaThreshold)
{
    return remap(srcPixels, srcPalette, srcTransPen, srcFormat, srcBytesPerPixel, srcX, srcY, dstPens, dstX, dstY,
                 width, height, srcPixelsPerRow, dstBytesPerRow, palette, paletteTransPen, mask, alpha, colorCount,
                 value, flags, transPenOut, alphaThreshold) == 0;
}

// Picks one source in the order raw buffer, pen plane, pixel bitmap, maps it into a freshly
// allocated pen plane through remap, then either hands that plane out or writes the reduced
// colours back over the source. The source is written only after the mapping has succeeded.
int32_t img_QuantizeImage(EngineBitmap *pixels, EngineBitmap *penPlane, const uint32_t *srcPalette,
                          int32_t srcTransPen, void *raw, int32_t rawDepth, int32_t width, int32_t height,
                          int32_t colors, int32_t dither, int32_t value, const uint32_t *palette,
                          int32_t paletteTransPen, EngineBitmap *mask, EngineBitmap *alpha, int32_t keepPalette,
                          int32_t reservePen, EngineBitmap **penPlaneOut, uint32_t **paletteOut,
                          int32_t *transPenOut, int32_t alphaThreshold)
{
    // The pen maps hold 256 entries: a count the script passed unchecked cannot be honoured.
    if (colors < 1 || colors > 256)
        return ERR_WRONGUSAGE;
    if (!raw && !penPlane && !pixels)
        return ERR_WRONGUSAGE;
    // Work happens on a copy, since remap reorders and fills the table while the caller's palette
    // is const.
    uint32_t local[256];
    if (palette)
        std::memcpy(local, palette, sizeof local);
    else
        std::memset(local, 0, sizeof local);

    EngineBitmap *plane = gfx_AllocPenPlane(width, height, 0);
    if (!plane)
        return ERR_ALLOCCHUNKY;
    // Releases whatever has been acquired on every return path. Locks go before the planes they
    // belong to are freed, and a member that is null or 0 is skipped, so giving up ownership means
    // clearing the member.
    struct Cleanup {
        EngineBitmap *plane = nullptr, *tempAlpha = nullptr;
        PixelAccess access{};
        uintptr_t srcToken = 0, dstToken = 0;
        ~Cleanup()
        {
            if (dstToken)
                gfx_UnlockBitmap(dstToken);
            if (srcToken)
                gfx_UnlockBitmap(srcToken);
            if (access.token)
                gfx_EndPixelAccess(&access);
            if (tempAlpha)
                gfx_FreeAlpha(tempAlpha);
            if (plane)
                gfx_FreePenPlane(plane);
        }
    } c;
    c.plane = plane;

    const uint8_t *src = nullptr;
    uint8_t *writable = nullptr;
    int32_t format, bpp, rowLength;
    const uint32_t *srcPal = srcPalette;
    if (raw) {
        if (rawDepth == 8) {
            format = PIXFMT_PLANE8, bpp = 1;
        } else if (rawDepth == 32) {
            // Raw 32-bit buffers are engine words with the alpha on top.
            format = PIXFMT_NATIVE, bpp = 4;
            // The top bytes are split into a plane of their own because remap takes alpha as a
            // separate bitmap. It replaces any alpha bitmap the caller passed, and is unlocked
            // again before remap locks it for reading.
            c.tempAlpha = gfx_AllocAlpha(width, height, 0, nullptr, 0);
            if (!c.tempAlpha)
                return ERR_ALLOCALPHA;
            uint8_t *ap;
            int32_t abpr;
            uintptr_t t = gfx_LockBitmap(c.tempAlpha, &ap, &abpr, 1);
            if (!t)
                return ERR_LOCKBMAP;
            const uint32_t *w = static_cast<const uint32_t *>(raw);
            for (int32_t y = 0; y < height; y++)
                for (int32_t x = 0; x < width; x++)
                    ap[int64_t(y) * abpr + x] = static_cast<uint8_t>(w[int64_t(y) * width + x] >> 24);
            gfx_UnlockBitmap(t);
            alpha = c.tempAlpha;
        } else {
            return ERR_WRONGUSAGE;
        }
        // Raw rows are taken as tightly packed, width pixels each with no padding.
        rowLength = width;
        src = static_cast<const uint8_t *>(raw);
        writable = static_cast<uint8_t *>(raw);
    } else if (penPlane) {
        // The plane may be larger than the area asked for but not smaller, or the mapping would
        // read past its rows.
        if (int32_t(gfx_GetBitmapAttr(penPlane, BMATTR_WIDTH)) < width ||
            int32_t(gfx_GetBitmapAttr(penPlane, BMATTR_HEIGHT)) < height)
            return ERR_WRONGUSAGE;
        uint8_t *pp;
        c.srcToken = gfx_LockBitmap(penPlane, &pp, &rowLength, 0);
        if (!c.srcToken)
            return ERR_LOCKBMAP;
        format = PIXFMT_PLANE8, bpp = 1;
        src = pp;
    } else {
        // Read-only access is enough when a new plane is handed out; otherwise the pixels are
        // rewritten at the end through this same access.
        if (!gfx_BeginPixelAccess(pixels, penPlaneOut ? uint32_t(PIXACCESS_READONLY) : 0u, &c.access))
            return ERR_LOCKBMAP;
        format = c.access.format, bpp = c.access.bytesPerPixel, rowLength = c.access.pixelsPerRow;
        // Only the direct pixel formats are accepted, and the byte size must agree with the format
        // because the write-back steps through the row by bpp.
        if (format < 0 || format > PIXFMT_ABGR32 || bpp != gfx_PixelFormatBytes(format))
            return ERR_LOCKBMAP;
        if (c.access.width < width || c.access.height < height)
            return ERR_WRONGUSAGE;
        src = c.access.pixels;
        writable = c.access.pixels;
        srcPal = nullptr;
    }

    uint32_t flags = 0;
    if (dither)
        flags |= REMAP_DITHER;
    if (palette)
        flags |= REMAP_TOPALETTE;
    if (keepPalette)
        flags |= REMAP_KEEPPALETTE;
    if (reservePen)
        flags |= REMAP_RESERVEPEN;

    uint8_t *dst;
    int32_t dstRow;
    c.dstToken = gfx_LockBitmap(plane, &dst, &dstRow, 1);
    if (!c.dstToken)
        return ERR_LOCKBMAP;
    // Passed in as the number of colours wanted and overwritten with the number used, which stays
    // local. None of the flags set above gives value another meaning, so remap reads it as the
    // transparent colour.
    int32_t count = colors, transPen = -1;
    // A lock that fails inside is told apart from memory running out.
    int32_t rc = remap(src, srcPal, format == PIXFMT_PLANE8 ? srcTransPen : -1, format, bpp, 0, 0, dst, 0, 0, width,
                       height, rowLength, dstRow, local, paletteTransPen, mask, alpha, &count, value, flags,
                       &transPen, alphaThreshold);
    if (rc)
        return rc;

    if (penPlaneOut) {
        // The plane is unlocked before it changes hands, and the token is cleared so that Cleanup
        // does not unlock it a second time.
        gfx_UnlockBitmap(c.dstToken);
        c.dstToken = 0;
        if (c.access.token)
            gfx_EndPixelAccess(&c.access);
        if (paletteOut) {
            auto *copy = static_cast<uint32_t *>(os_Alloc(sizeof local, 0));
            // The plane still belongs to Cleanup here, so it is freed and neither output pointer
            // is set.
            if (!copy)
                return ERR_MEM;
            std::memcpy(copy, local, sizeof local);
            *paletteOut = copy;
        }
        *penPlaneOut = plane;
        // Ownership passes to the caller; without this Cleanup would free the plane just handed
        // out.
        c.plane = nullptr;
        if (transPenOut)
            *transPenOut = transPen;
        return 0;
    }
    // Pen sources have no write-back, which also keeps the null writable pointer of a pen plane
    // from being used.
    if (format != PIXFMT_PLANE8) {
        // Each palette entry is converted once, so a pixel costs only a lookup. With 256 entries
        // any pen byte is a valid index.
        uint32_t packed[256];
        for (int32_t i = 0; i < 256; i++)
            packed[i] = gfx_PackColor(local[i], format, 0);
        for (int32_t y = 0; y < height; y++) {
            // rowLength counts pixels, so it is scaled to bytes: 100 pixels of 3 bytes step 300
            // bytes per row. dstRow is already in bytes.
            uint8_t *p = writable + int64_t(y) * rowLength * bpp;
            const uint8_t *d = dst + int64_t(y) * dstRow;
            for (int32_t x = 0; x < width; x++, p += bpp)
                gfx_StorePixel(p, format, packed[d[x]]);
        }
    }
    if (transPenOut)
        *transPenOut = transPen;
    return 0;
}
