// ARGB read-out of whole image sets and pen planes made into pixel bitmaps.
#include "gfx/gfx_argb.h"

#include "core/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blend.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_fill.h"
#include "vm/err_codes.h"

// Takes one of two routes. With pens, a 256-entry colour table is built and the pixels, mask and
// alpha arguments are not looked at; otherwise gfx_ReadPixelsARGB supplies the buffer and the
// planes are laid over it. Only the size of the rectangle is checked here: the loops index the
// planes without clipping, so the rectangle has to lie inside them.
uint32_t *gfx_BitmapSetToARGB(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                              EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                              int32_t transparentPen, int32_t fill, uint32_t accessFlags)
{
    // The product is taken in 64 bits and held to 0x3FFFFFFF pixels, so that four bytes for each
    // still fit the 32-bit size given to os_Alloc.
    if (width < 1 || height < 1 || int64_t(width) * height > int64_t(UINT32_MAX / 4))
        return nullptr;
    if (pens) {
        if (!palette)
            return nullptr;
        uint32_t table[256];
        for (int32_t i = 0; i < 256; i++)
            table[i] = palette[i] | 0xFF000000u;
        // Overwrites one entry of the opaque table. Palette word 0x00112233 stands as 0xFF112233
        // for an ordinary pen and as 0x00112233 for the transparent one when fill is -1; any other
        // fill is stored as it is, top byte included. A pen outside 0 to 255 leaves the whole
        // table opaque.
        if (transparentPen >= 0 && transparentPen <= 255)
            table[transparentPen] = fill == -1 ? palette[transparentPen] & 0xFFFFFF : uint32_t(fill);
        uint8_t *p;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(pens, &p, &row, 0);
        if (!token)
            return nullptr;
        auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(int64_t(width) * height * 4), 0));
        if (out)
            for (int32_t r = 0; r < height; r++)
                for (int32_t c = 0; c < width; c++)
                    out[intptr_t(r) * width + c] = table[p[intptr_t(y + r) * row + x + c]];
        // Reached with out null as well, so a failed allocation still gives the lock back before
        // NULL is returned.
        gfx_UnlockBitmap(token);
        return out;
    }
    uint32_t *out = gfx_ReadPixelsARGB(pixels, x, y, width, height, accessFlags);
    if (!out)
        return nullptr;
    const size_t n = size_t(width) * size_t(height);
    // Whatever the read-out left in the top byte becomes 255, so pixels whose mask bit is set need
    // no work in the mask pass.
    for (size_t i = 0; i < n; i++)
        out[i] |= 0xFF000000u;
    // Lays one plane over out and releases its lock again. False means that the plane could not be
    // locked and out was left as it was.
    auto apply = [&](EngineBitmap *plane, bool isMask) {
        uint8_t *p;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(plane, &p, &row, 0);
        if (!token)
            return false;
        for (int32_t r = 0; r < height; r++) {
            const uint8_t *line = p + intptr_t(y + r) * row;
            uint32_t *o = out + intptr_t(r) * width;
            for (int32_t c = 0; c < width; c++) {
                int32_t col = x + c;
                if (isMask) {
                    // The leftmost pixel is a byte's high bit: column 10 is in byte 1, shifted
                    // right by 7 - 2 = 5.
                    if (!((line[col >> 3] >> (7 - (col & 7))) & 1))
                        o[c] = fill == -1 ? o[c] & 0xFFFFFF : uint32_t(fill);
                } else {
                    uint8_t a = line[col];
                    // The alpha byte replaces the one in out and is not combined with it. With
                    // both planes given, a pixel the mask had cleared and whose alpha byte is 200
                    // ends with alpha 200.
                    o[c] = a == 0 && fill != -1 ? uint32_t(fill) : (o[c] & 0xFFFFFF) | (uint32_t(a) << 24);
                }
            }
        }
        gfx_UnlockBitmap(token);
        return true;
    };
    if ((mask && !apply(mask, true)) || (alpha && !apply(alpha, false))) {
        os_Free(out);
        return nullptr;
    }
    return out;
}

// Allocates first, then locks, then converts, so fail has only bitmaps to free and no locks to
// undo. The out pointers are set to NULL at the start and filled at the very end; a bitmap whose
// out pointer is NULL is freed instead of handed over.
int32_t gfx_PensToPixelBitmap(EngineBitmap *pens, int32_t sx, int32_t sy, int32_t width, int32_t height,
                              int32_t transparentPen, uint32_t maskFlag, const uint32_t *palette,
                              EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **outAlpha)
{
    if (outPixels)
        *outPixels = nullptr;
    if (outMask)
        *outMask = nullptr;
    if (outAlpha)
        *outAlpha = nullptr;
    if (!pens || !palette || width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    EngineBitmap *px = gfx_AllocPixelBitmap(width, height, 0, 0);
    if (!px)
        return ERR_BITMAP;
    EngineBitmap *mask = nullptr, *alpha = nullptr;
    // Captures mask and alpha by reference and so frees whichever exist at the time of the call.
    auto fail = [&](int32_t code) {
        if (alpha)
            gfx_FreeAlpha(alpha);
        if (mask)
            gfx_FreeMask(mask);
        gfx_FreePixelBitmap(px);
        return code;
    };
    const bool keyed = transparentPen != -1;
    // At most one plane is made: maskFlag chooses the mask, otherwise it is the alpha channel, and
    // with pen -1 neither. px is the mask's friend so that the mask's row length follows it.
    if (keyed && maskFlag && !(mask = gfx_AllocMask(px, width, height, 1, nullptr, 0)))
        return fail(ERR_ALLOCMASK);
    if (keyed && !maskFlag && !(alpha = gfx_AllocAlpha(width, height, 1, nullptr, 0)))
        return fail(ERR_ALLOCALPHA);
    uint8_t *p, *m = nullptr, *a = nullptr;
    int32_t row, mRow = 0, aRow = 0;
    uintptr_t pt = gfx_LockBitmap(pens, &p, &row, 0);
    if (!pt)
        return fail(ERR_LOCKBMAP);
    uintptr_t mt = 0, at = 0;
    PixelAccess acc{};
    // Each step runs only when those before it succeeded. Tokens not reached stay 0, which is what
    // the releases below test, in the reverse order of locking.
    bool ok = (!mask || (mt = gfx_LockBitmap(mask, &m, &mRow, 1))) && (!alpha || (at = gfx_LockBitmap(alpha, &a, &aRow, 1))) &&
              gfx_BeginPixelAccess(px, 0, &acc);
    if (ok && acc.bytesPerPixel == 4)
        gfx_ExpandPensToPixels(p + intptr_t(sy) * row + sx, row, reinterpret_cast<uint32_t *>(acc.pixels),
                               acc.pixelsPerRow, width, height, transparentPen, acc.format, palette, nullptr, 0, m, 0,
                               a, mask ? mRow : 0, aRow, 1, 255);
    if (acc.token)
        gfx_EndPixelAccess(&acc);
    if (at)
        gfx_UnlockBitmap(at);
    if (mt)
        gfx_UnlockBitmap(mt);
    gfx_UnlockBitmap(pt);
    if (!ok)
        return fail(ERR_LOCKBMAP);
    if (outPixels)
        *outPixels = px;
    else
        gfx_FreePixelBitmap(px);
    if (mask) {
        if (outMask)
            *outMask = mask;
        else
            gfx_FreeMask(mask);
    }
    if (alpha) {
        if (outAlpha)
            *outAlpha = alpha;
        else
            gfx_FreeAlpha(alpha);
    }
    return 0;
}

// A return of 0 does not prove that a bitmap was made: when the adapter allows video bitmaps to
// fail, *outBitmap stays NULL and fellBack becomes 1. With flags & 7 zero the alpha bytes are
// built here into a packed copy; otherwise the caller's words are passed on, marked as having
// alpha unless flag 1 is set.
int32_t gfx_CreateVideoBitmapFromARGB(const uint32_t *argb, int32_t transparentColor, int32_t width, int32_t height,
                                      int32_t stride, uint32_t flags, DisplayRecord *display,
                                      EngineBitmap **outBitmap, EngineBitmap **alphaSlot, uint32_t *fellBack)
{
    *outBitmap = nullptr;
    if (fellBack)
        *fellBack = 0;
    if (!argb || width < 1 || height < 1 || int64_t(width) * height > int64_t(UINT32_MAX / 4))
        return ERR_WRONGUSAGE;
    uint32_t *packed = nullptr;
    const uint32_t *pixels = argb;
    uint32_t bitmapFlags = PIXBM_VIDEO | (flags & 16 ? uint32_t(PIXBM_16) : 0u);
    if ((flags & 7) == 0) {
        packed = static_cast<uint32_t *>(os_Alloc(uint32_t(int64_t(width) * height * 4), 0));
        if (!packed)
            return ERR_MEM;
        EngineBitmap *alpha = alphaSlot ? *alphaSlot : nullptr;
        uint8_t *a = nullptr;
        int32_t aRow = 0;
        uintptr_t token = 0;
        if (alpha && !(token = gfx_LockBitmap(alpha, &a, &aRow, 0))) {
            os_Free(packed);
            return ERR_LOCKBMAP;
        }
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                uint32_t c = argb[intptr_t(y) * stride + x] & 0xFFFFFF;
                // An alpha plane takes precedence over the key colour. The key is compared in its
                // low 24 bits only: with key 0xFF00FF the word 0x80FF00FF matches and gets alpha
                // 0, while key -1 makes every pixel opaque.
                uint32_t al = a ? a[intptr_t(y) * aRow + x]
                              : transparentColor == -1 || c != (uint32_t(transparentColor) & 0xFFFFFF) ? 255u
                                                                                                       : 0u;
                packed[intptr_t(y) * width + x] = c | (al << 24);
            }
        // The plane's bytes are now part of the packed words, so it is used up: it is freed and
        // the caller's slot cleared, even if making the video bitmap fails afterwards.
        if (token) {
            gfx_UnlockBitmap(token);
            gfx_FreeAlpha(alpha);
            *alphaSlot = nullptr;
        }
        pixels = packed;
        bitmapFlags |= PIXBM_ALPHA;
    } else if (!(flags & 1)) {
        bitmapFlags |= PIXBM_ALPHA;
    }
    VideoBitmapDesc desc{};
    desc.source = const_cast<uint32_t *>(pixels);
    // Marks source as a plain pixel array; without it gfx_AllocVideoBitmap would read the pointer
    // as an EngineBitmap.
    desc.raw = 1;
    desc.display = display;
    EngineBitmap *bm = gfx_AllocPixelBitmap(width, height, bitmapFlags, &desc);
    if (packed)
        os_Free(packed);
    if (bm && !bm->video) {
        // Made, but not by the adapter: not a video bitmap.
        gfx_FreePixelBitmap(bm);
        bm = nullptr;
    }
    if (!bm) {
        if (gfx_AdapterFlags() & DISPADAPTER_VIDEOMAYFAIL) {
            if (fellBack)
                *fellBack = 1;
            return 0;
        }
        return ERR_BITMAP;
    }
    *outBitmap = bm;
    return 0;
}

// Tries a video bitmap first when videoFlag is set. An error ends the call, but a 0 without a
// bitmap falls through to a pixel bitmap with a separate mask and alpha channel.
int32_t gfx_CreateBitmapsFromARGB(const uint32_t *argb, int32_t transparentColor, int32_t width, int32_t height,
                                  int32_t stride, uint32_t videoFlag, uint32_t flags, DisplayRecord *display,
                                  EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **alphaSlot)
{
    *outPixels = nullptr;
    if (outMask)
        *outMask = nullptr;
    if (videoFlag) {
        EngineBitmap *bm = nullptr;
        uint32_t fellBack = 0;
        int32_t rc = gfx_CreateVideoBitmapFromARGB(argb, transparentColor, width, height, stride, flags, display, &bm,
                                                   alphaSlot, &fellBack);
        if (rc)
            return rc;
        if (bm) {
            *outPixels = bm;
            return 0;
        }
    }
    if (!argb || width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    EngineBitmap *px = gfx_AllocPixelBitmap(width, height, 0, 0);
    if (!px)
        return ERR_BITMAP;
    gfx_WriteARGBPixels(argb, 0, 0, stride * 4, px, 0, 0, width, height);
    EngineBitmap *mask = nullptr;
    if (transparentColor != -1) {
        // Rows as the new pixel bitmap's mask has them.
        mask = gfx_AllocMask(px, width, height, 1, nullptr, 0);
        if (!mask) {
            gfx_FreePixelBitmap(px);
            return ERR_ALLOCMASK;
        }
        uint8_t *bits;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(mask, &bits, &row, 1);
        if (!token) {
            gfx_FreeMask(mask);
            gfx_FreePixelBitmap(px);
            return ERR_LOCKBMAP;
        }
        gfx_MaskFromKeyColor(argb, bits, width, height, row, uint32_t(transparentColor) & 0xFFFFFF, stride,
                             0x00FFFFFF);
        gfx_UnlockBitmap(token);
    }
    // Flag 8 asks for the alpha channel in any case. Flag 2 does so only with videoFlag set, which
    // at this point means that the video bitmap was refused.
    if ((flags & 8) || ((flags & 2) && videoFlag)) {
        EngineBitmap *alpha = gfx_AlphaFromARGB(argb, width, height, stride);
        if (!alpha) {
            if (mask)
                gfx_FreeMask(mask);
            gfx_FreePixelBitmap(px);
            return ERR_ALLOCALPHA;
        }
        if (alphaSlot)
            *alphaSlot = alpha;
        else
            gfx_FreeAlpha(alpha);
    }
    *outPixels = px;
    if (outMask)
        *outMask = mask;
    else if (mask)
        gfx_FreeMask(mask);
    return 0;
}
