// ARGB read-out of whole image sets and pen planes made into pixel bitmaps.
#include "gfx/pixel/gfx_argb.h"

#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_fill.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

// Converts between ARGB words and the engine's pixel bitmaps, masks and alpha channels, in both
// directions. The read-out takes a rectangle of pens or pixels and returns newly allocated words
// with the transparency merged into the top byte. The creation functions try a video bitmap first
// when asked, then build a pixel bitmap with an optional mask and alpha channel through one shared
// helper. The read-back gets a video bitmap's pixels from the display adapter or through pixel
// access and converts them. On an error the functions unlock and free what they had made before
// they return it.
uint32_t *gfx_BitmapSetToARGB(EngineBitmap *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                              EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, const uint32_t *palette,
                              int32_t transparentPen, int32_t fill, uint32_t accessFlags)
{
    // The product is formed in 64 bits and held to UINT32_MAX / 4 words so that the byte count
    // passed to os_Alloc fits 32 bits. 65536 x 16384 is 2^30 words, one more than the limit; its
    // 2^32 bytes would have been cut to 0.
    if (width < 1 || height < 1 || int64_t(width) * height > int64_t(UINT32_MAX / 4))
        return nullptr;
    // A pen plane takes precedence: pixels, mask, alpha and accessFlags are not looked at on this
    // branch.
    if (pens) {
        if (!palette)
            return nullptr;
        // The colours and the transparency are settled once per pen here, so the pixel loop is a
        // bare lookup. The palette must hold 256 entries, whatever pens occur.
        uint32_t table[256];
        for (int32_t i = 0; i < 256; i++)
            table[i] = palette[i] | 0xFF000000u;
        // The range test also guards the index: -1 or another value outside a byte makes no pen
        // transparent. With fill -1 a palette word 0xFF102030 becomes 0x00102030. Since -1 means
        // no fill, the colour 0xFFFFFFFF cannot be asked for as one.
        if (transparentPen >= 0 && transparentPen <= 255)
            table[transparentPen] = fill == -1 ? palette[transparentPen] & 0xFFFFFF : uint32_t(fill);
        uint8_t *p;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(pens, &p, &row, 0);
        if (!token)
            return nullptr;
        auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(int64_t(width) * height * 4), 0));
        // A failed allocation skips the loop and still reaches the unlock below. The rectangle is
        // not cut to the plane, so it has to lie inside it.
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
    // Whatever the top bytes held is overwritten, so transparency in the result comes from the
    // planes applied below and nowhere else.
    for (size_t i = 0; i < n; i++)
        out[i] |= 0xFF000000u;
    // Merges one plane into the words in place. False means the plane could not be locked and the
    // words are unchanged by it; freeing them is left to the code after the lambda.
    auto apply = [&](EngineBitmap *plane, bool isMask) {
        uint8_t *p;
        int32_t row;
        uintptr_t token = gfx_LockBitmap(plane, &p, &row, 0);
        if (!token)
            return false;
        for (int32_t r = 0; r < height; r++) {
            // The plane is addressed with the image's x and y, while the words start at the
            // rectangle's own corner.
            const uint8_t *line = p + intptr_t(y + r) * row;
            uint32_t *o = out + intptr_t(r) * width;
            for (int32_t c = 0; c < width; c++) {
                int32_t col = x + c;
                if (isMask) {
                    // Mask bits run from the top bit down: column 10 is byte 1, shifted right by
                    // 5. A clear bit is a transparent pixel.
                    if (!((line[col >> 3] >> (7 - (col & 7))) & 1))
                        o[c] = fill == -1 ? o[c] & 0xFFFFFF : uint32_t(fill);
                } else {
                    uint8_t a = line[col];
                    // The alpha byte replaces the one in the word instead of scaling it. A pixel
                    // cleared by the mask but with 128 in the alpha channel therefore ends up with
                    // alpha 128.
                    o[c] = a == 0 && fill != -1 ? uint32_t(fill) : (o[c] & 0xFFFFFF) | (uint32_t(a) << 24);
                }
            }
        }
        gfx_UnlockBitmap(token);
        return true;
    };
    // The order matters, because the alpha channel has the last word where both planes are given.
    // A null plane is skipped, and a failed mask keeps the alpha channel from being tried.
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
    // The outputs are cleared before the first check and filled after the last one, so they are
    // null on every error return.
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
    // Captures by reference, so it frees whatever mask and alpha hold at the moment of the call.
    // It must not run while one of the locks below is still held.
    auto fail = [&](int32_t code) {
        if (alpha)
            gfx_FreeAlpha(alpha);
        if (mask)
            gfx_FreeMask(mask);
        gfx_FreePixelBitmap(px);
        return code;
    };
    const bool keyed = transparentPen != -1;
    // maskFlag picks one of the two planes, so at most one of them exists, and without a
    // transparent pen neither does.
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
    // Zeroed so that the test of acc.token further down also works when the chain below stops
    // before pixel access is begun.
    PixelAccess acc{};
    // Locks are taken left to right and the chain stops at the first failure. The tokens it did
    // not reach stay 0, which lets the release code undo exactly what was taken.
    bool ok = (!mask || (mt = gfx_LockBitmap(mask, &m, &mRow, 1))) && (!alpha || (at = gfx_LockBitmap(alpha, &a, &aRow, 1))) &&
              gfx_BeginPixelAccess(px, 0, &acc);
    // Whichever of m and a is not null selects the loop that runs. The 1 near the end has the
    // transparent pen's colour written as well, so the pixels are filled throughout, and 255 is
    // the alpha of the other pens.
    if (ok && acc.bytesPerPixel == 4)
        gfx_ExpandPensToPixels(p + intptr_t(sy) * row + sx, row, reinterpret_cast<uint32_t *>(acc.pixels),
                               acc.pixelsPerRow, width, height, transparentPen, acc.format, palette, nullptr, 0, m, 0,
                               a, mask ? mRow : 0, aRow, 1, 255);
    // Released in the reverse order of taking, and before fail() below can free the bitmaps the
    // locks belong to.
    if (acc.token)
        gfx_EndPixelAccess(&acc);
    if (at)
        gfx_UnlockBitmap(at);
    if (mt)
        gfx_UnlockBitmap(mt);
    gfx_UnlockBitmap(pt);
    if (!ok)
        return fail(ERR_LOCKBMAP);
    // From here nothing can fail. Ownership passes to the caller for each output asked for, and a
    // bitmap without an output pointer is freed at once.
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
        // A lock failure leaves the alpha channel in its slot, still the caller's.
        if (alpha && !(token = gfx_LockBitmap(alpha, &a, &aRow, 0))) {
            os_Free(packed);
            return ERR_LOCKBMAP;
        }
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                // The top byte of the incoming word is dropped here; the alpha is put together
                // from the channel or the colour key.
                uint32_t c = argb[intptr_t(y) * stride + x] & 0xFFFFFF;
                // The channel wins over the transparent colour when both are given. The key is
                // compared on 24 bits, so a key of 0xFF00FF00 matches the word 0x1200FF00.
                uint32_t al = a ? a[intptr_t(y) * aRow + x]
                              : transparentColor == -1 || c != (uint32_t(transparentColor) & 0xFFFFFF) ? 255u
                                                                                                       : 0u;
                packed[intptr_t(y) * width + x] = c | (al << 24);
            }
        // The channel is used up once its bytes are in the packed words. Clearing the slot keeps
        // the caller from freeing it twice, and as this comes before the bitmap is tried, the slot
        // is empty whatever the outcome.
        if (token) {
            gfx_UnlockBitmap(token);
            gfx_FreeAlpha(alpha);
            *alphaSlot = nullptr;
        }
        pixels = packed;
        bitmapFlags |= PIXBM_ALPHA;
    } else {
        if (!(flags & 1))
            bitmapFlags |= PIXBM_ALPHA;
        if (stride != width) {
            // The adapter reads packed rows: rows of another stride go over as a packed copy.
            packed = static_cast<uint32_t *>(os_Alloc(uint32_t(int64_t(width) * height * 4), 0));
            if (!packed)
                return ERR_MEM;
            for (int32_t y = 0; y < height; y++)
                std::memcpy(packed + intptr_t(y) * width, argb + intptr_t(y) * stride, size_t(width) * 4);
            pixels = packed;
        }
    }
    VideoBitmapDesc desc{};
    desc.source = const_cast<uint32_t *>(pixels);
    desc.raw = 1;
    desc.display = display;
    EngineBitmap *bm = gfx_AllocPixelBitmap(width, height, bitmapFlags, &desc);
    // The copy goes right after the call, so gfx_AllocPixelBitmap has to be finished with the
    // source words when it returns.
    if (packed)
        os_Free(packed);
    if (bm && !bm->video) {
        // Made, but not by the adapter: not a video bitmap.
        gfx_FreePixelBitmap(bm);
        bm = nullptr;
    }
    if (!bm) {
        // With this adapter flag a refusal is no error: the result is 0 with *outBitmap still
        // null, which gfx_CreateBitmapsFromARGB takes as leave to make a pixel bitmap.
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

namespace {

// The pixel bitmap, mask and alpha channel of ARGB words. With owned the words are the caller's
// to give: when their rows already have the bitmap's layout the bitmap takes them (*owned
// cleared, on failure too, when they went with the bitmap) instead of a copy.
int32_t pixelBitmapsFromARGB(const uint32_t *argb, uint32_t **owned, int32_t transparentColor, int32_t width,
                             int32_t height, int32_t stride, uint32_t videoFlag, uint32_t flags,
                             EngineBitmap **outPixels, EngineBitmap **outMask, EngineBitmap **alphaSlot)
{
    if (!argb || width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    EngineBitmap *px = nullptr;
    // A width of 5 needs a stride of 8 to fit, a width of 8 needs 8. The sum is taken in 64 bits
    // so that adding 3 cannot overflow.
    const bool fits = int64_t(stride) == ((int64_t(width) + 3) & ~int64_t(3));
    // After adoption the words live as long as px. argb still points at them, which the mask and
    // alpha steps below rely on, so px must not be freed before those are done.
    if (owned && fits && (px = gfx_AdoptPixelBitmap(width, height, *owned)))
        *owned = nullptr;
    // Reached without an offer of the words, with rows of another layout, or when the adoption was
    // refused; the caller's words are then copied and stay the caller's.
    if (!px) {
        if (!(px = gfx_AllocPixelBitmap(width, height, 0, 0)))
            return ERR_BITMAP;
        if (int32_t rc = gfx_WriteARGBPixels(argb, 0, 0, stride * 4, px, 0, 0, width, height)) {
            gfx_FreePixelBitmap(px);
            return rc;
        }
    }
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
        // The key is cut to 24 bits to go with the 0x00FFFFFF passed beside it, so its top byte
        // plays no part.
        gfx_MaskFromKeyColor(argb, bits, width, height, row, uint32_t(transparentColor) & 0xFFFFFF, stride,
                             0x00FFFFFF);
        gfx_UnlockBitmap(token);
    }
    // Flag 2 counts only after a refused video bitmap. gfx_CreateBitmapsFromOwnedARGB passes a
    // videoFlag of 0, so there flag 8 alone asks for the channel.
    if ((flags & 8) || ((flags & 2) && videoFlag)) {
        EngineBitmap *alpha = gfx_AlphaFromARGB(argb, width, height, stride);
        if (!alpha) {
            if (mask)
                gfx_FreeMask(mask);
            gfx_FreePixelBitmap(px);
            return ERR_ALLOCALPHA;
        }
        // Nothing from here on can fail, so the outputs are written once every bitmap asked for
        // exists.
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

}  // namespace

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
        // An error ends the call. Going on to the pixel bitmap takes a result of 0 together with a
        // null bm. A video bitmap is returned alone, with *outMask left null.
        if (rc)
            return rc;
        if (bm) {
            *outPixels = bm;
            return 0;
        }
    }
    return pixelBitmapsFromARGB(argb, nullptr, transparentColor, width, height, stride, videoFlag, flags, outPixels,
                                outMask, alphaSlot);
}

int32_t gfx_CreateBitmapsFromOwnedARGB(uint32_t **argb, int32_t transparentColor, int32_t width, int32_t height,
                                       int32_t stride, uint32_t flags, EngineBitmap **outPixels, EngineBitmap **outMask,
                                       EngineBitmap **alphaSlot)
{
    *outPixels = nullptr;
    if (outMask)
        *outMask = nullptr;
    // The words go in twice: as the pointer to read and as the slot that is cleared if the bitmap
    // takes them.
    return pixelBitmapsFromARGB(*argb, argb, transparentColor, width, height, stride, 0, flags, outPixels, outMask,
                                alphaSlot);
}

// ---------------------------------------------------------------------------------------------
// Video bitmaps read back

namespace {

// The adapter's copy of a video bitmap's pixels, handed back to it on every path.
struct VideoPixels {
    const DisplayAdapter *adapter = gfx_GetDisplayAdapter();
    void *buffer = nullptr;
    // Set before the constructor body runs, so it keeps -1 when the adapter reports no format.
    int32_t format = -1;
    uint32_t hasAlpha = 0;
    explicit VideoPixels(const EngineBitmap *video)
    {
        // The buffer stays null here, and callers tell this from success by testing it.
        if (!adapter || !adapter->ReadVideoPixels)
            return;
        // The adapter writes its answers through the member addresses carried in the tags; the
        // zero tag ends the list.
        const AdapterTag tags[3] = {{READVIDEO_FORMAT, reinterpret_cast<uintptr_t>(&format)},
                                    {READVIDEO_HASALPHA, reinterpret_cast<uintptr_t>(&hasAlpha)},
                                    {0, 0}};
        buffer = adapter->ReadVideoPixels(video->inner, tags);
    }
    ~VideoPixels()
    {
        // A buffer that is not null implies an adapter that is not null, so the adapter needs no
        // test of its own.
        if (buffer && adapter->FreeVideoPixels)
            adapter->FreeVideoPixels(buffer);
    }
    // A copy would hand the same buffer back to the adapter a second time.
    VideoPixels(const VideoPixels &) = delete;
    VideoPixels &operator=(const VideoPixels &) = delete;
    const uint8_t *bytes() const { return static_cast<const uint8_t *>(buffer); }
};

}  // namespace

int32_t gfx_ReadVideoBitmap(EngineBitmap *video, EngineBitmap *pixels, int32_t width, int32_t height,
                            EngineBitmap **outAlpha)
{
    if (outAlpha)
        *outAlpha = nullptr;
    if (!video || !pixels || width < 1 || height < 1)
        return ERR_WRONGUSAGE;
    VideoPixels source(video);
    if (!source.buffer)
        return ERR_READVIDEOPIXELS;
    const int32_t format = source.format, bpp = gfx_PixelFormatBytes(format);
    if (bpp != 2 && bpp != 4)
        return ERR_WRONGUSAGE;  // 8- and 24-bit read-backs are not converted
    // The offset of the alpha byte inside a pixel in memory, or -1 for no alpha. It is settled
    // before the target is touched, so a format without such a byte is refused with the pixels
    // unchanged.
    int32_t alphaByte = -1;
    if (source.hasAlpha) {
        if (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32)
            alphaByte = 0;
        else if (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32)
            alphaByte = 3;
        else
            return ERR_WRONGUSAGE;
    }
    // The buffer holds the whole video bitmap; only what it and both sizes share is converted.
    const int32_t sourceRow = video->width * bpp;
    // Kept apart from the target's own size, because the alpha loop further down needs the size
    // shared by the request and the video bitmap.
    int32_t w = std::min(width, video->width), h = std::min(height, video->height);
    {
        PixelAccess d{};
        if (!gfx_BeginPixelAccess(pixels, 0, &d))
            return ERR_LOCKBMAP;
        const int32_t dbpp = d.bytesPerPixel;
        // The depth and the format have to agree, as the one gives the step between pixels and the
        // other the packing.
        if ((dbpp != 2 && dbpp != 4) || gfx_PixelFormatBytes(d.format) != dbpp) {
            gfx_EndPixelAccess(&d);
            return ERR_WRONGUSAGE;
        }
        const int32_t cw = std::min(w, d.width), ch = std::min(h, d.height);
        for (int32_t y = 0; y < ch; y++) {
            const uint8_t *s = source.bytes() + intptr_t(y) * sourceRow;
            // pixelsPerRow counts pixels, so it is scaled to bytes here.
            uint8_t *o = d.pixels + intptr_t(y) * d.pixelsPerRow * dbpp;
            // Every pixel passes through an ARGB word, which lets 16- and 32-bit formats be mixed
            // on either side.
            for (int32_t x = 0; x < cw; x++)
                gfx_StorePixel(o + intptr_t(x) * dbpp, d.format,
                               gfx_PackColor(gfx_UnpackColor(gfx_LoadPixel(s + intptr_t(x) * bpp, format), format, 0),
                                             d.format, 0));
        }
        gfx_EndPixelAccess(&d);
    }
    if (alphaByte < 0)
        return 0;
    // The channel gets the requested size, while the loop below fills the w x h part that the
    // video bitmap covers.
    EngineBitmap *alpha = gfx_AllocAlpha(width, height, 1, nullptr, 0);
    if (!alpha)
        return ERR_ALLOCALPHA;
    uint8_t *p;
    int32_t row;
    uintptr_t token = gfx_LockBitmap(alpha, &p, &row, 1);
    if (!token) {
        gfx_FreeAlpha(alpha);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < h; y++) {
        // Starting at the alpha byte and stepping by 4 is enough, since the formats let through
        // above are 32-bit. With an offset of 3, pixel 2 is byte 11.
        const uint8_t *s = source.bytes() + intptr_t(y) * sourceRow + alphaByte;
        uint8_t *o = p + intptr_t(y) * row;
        for (int32_t x = 0; x < w; x++)
            o[x] = s[intptr_t(x) * 4];
    }
    gfx_UnlockBitmap(token);
    if (outAlpha)
        *outAlpha = alpha;
    else
        gfx_FreeAlpha(alpha);
    return 0;
}

namespace {

// Rows of a 32-bit format from a rectangle of pixels into ARGB words, alpha byte included; the
// rectangle is cut to the pixels' size and the words outside it are left alone.
void argbRows(const uint8_t *pixels, int32_t bytesPerRow, int32_t pixelsWidth, int32_t pixelsHeight, int32_t format,
              int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *out)
{
    // The range test relies on the four 32-bit formats being numbered in one run from
    // PIXFMT_ARGB32 to PIXFMT_ABGR32.
    if (gfx_PixelFormatBytes(format) != 4 || format < PIXFMT_ARGB32 || format > PIXFMT_ABGR32)
        return;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The right and bottom edges are summed in 64 bits, so a large x plus width is cut to the
    // bitmap instead of overflowing.
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + width, pixelsWidth));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + height, pixelsHeight));
    for (int32_t r = y0; r < y1; r++) {
        const uint8_t *s = pixels + intptr_t(r) * bytesPerRow;
        // The row pointer is shifted so that bitmap columns index it directly. With x -2 and width
        // 5, columns 0 to 2 land in words 2 to 4, and words 0 and 1 keep their value.
        uint32_t *o = out + intptr_t(r - y) * width - x;
        for (int32_t c = x0; c < x1; c++)
            o[c] = gfx_UnpackColor(gfx_LoadPixel(s + intptr_t(c) * 4, format), format, 1);
    }
}

}  // namespace

int32_t gfx_ReadVideoBitmapARGB(EngineBitmap *video, int32_t x, int32_t y, int32_t width, int32_t height,
                                uint32_t *outHasAlpha, uint32_t **outArgb)
{
    *outArgb = nullptr;
    if (outHasAlpha)
        *outHasAlpha = 0;
    // A null bitmap and an empty rectangle share ERR_MEM with one that is too large to allocate.
    if (!video || width < 1 || height < 1 || int64_t(width) * height > int64_t(UINT32_MAX / 4))
        return ERR_MEM;
    // Words that argbRows leaves alone have to read as 0, hence the 1 here where the other
    // allocations pass 0.
    auto *out = static_cast<uint32_t *>(os_Alloc(uint32_t(int64_t(width) * height * 4), 1));
    if (!out)
        return ERR_MEM;
    uint32_t hasAlpha = 0;
    if (gfx_IsRealVideoBitmap(video)) {
        VideoPixels source(video);
        if (!source.buffer) {
            os_Free(out);
            return ERR_READVIDEOPIXELS;
        }
        // The row size assumes four bytes per pixel. That holds wherever it is used, because
        // argbRows returns at once for other depths.
        argbRows(source.bytes(), video->width * 4, video->width, video->height, source.format, x, y, width, height,
                 out);
        hasAlpha = source.hasAlpha;
    } else {
        PixelAccess a{};
        if (!gfx_BeginPixelAccess(video, PIXACCESS_READONLY, &a)) {
            os_Free(out);
            return ERR_LOCKBMAP;
        }
        argbRows(a.pixels, a.pixelsPerRow * a.bytesPerPixel, a.width, a.height, a.format, x, y, width, height, out);
        gfx_EndPixelAccess(&a);
        hasAlpha = uint32_t(gfx_GetBitmapAttr(video, BMATTR_HASALPHA));
    }
    if (outHasAlpha)
        *outHasAlpha = hasAlpha ? 1 : 0;
    *outArgb = out;
    return 0;
}
