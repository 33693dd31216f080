// ARGB read-out of whole image sets and pen planes made into pixel bitmaps.
#include "gfx/gfx_argb.h"

#include "core/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blend.h"
#include "gfx/gfx_copy.h"
#include "vm/err_codes.h"

uint32_t *gfx_BitmapSetToARGB(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                              EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                              int32_t transparentPen, int32_t fill, uint32_t accessFlags)
{
    if (width < 1 || height < 1 || int64_t(width) * height > int64_t(UINT32_MAX / 4))
        return nullptr;
    if (pens) {
        if (!palette)
            return nullptr;
        uint32_t table[256];
        for (int32_t i = 0; i < 256; i++)
            table[i] = palette[i] | 0xFF000000u;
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
        gfx_UnlockBitmap(token);
        return out;
    }
    uint32_t *out = gfx_ReadPixelsARGB(pixels, x, y, width, height, accessFlags);
    if (!out)
        return nullptr;
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; i++)
        out[i] |= 0xFF000000u;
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
                    if (!((line[col >> 3] >> (7 - (col & 7))) & 1))
                        o[c] = fill == -1 ? o[c] & 0xFFFFFF : uint32_t(fill);
                } else {
                    uint8_t a = line[col];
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
    auto fail = [&](int32_t code) {
        if (alpha)
            gfx_FreeAlpha(alpha);
        if (mask)
            gfx_FreeMask(mask);
        gfx_FreePixelBitmap(px);
        return code;
    };
    const bool keyed = transparentPen != -1;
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
