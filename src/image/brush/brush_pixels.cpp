// Brush pixels and transparency on the graphics core's locks, packing, key masks, plane
// conversions and iterative fills.
#include "image/brush/brush_pixels.h"

#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/gfx_fill.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_scoped.h"
#include "image/brush/brush.h"
#include "image/brush/brush_change.h"
#include "vm/err/err_codes.h"
#include "gfx/gfx_target.h"

using gfx_scoped::Access;
using gfx_scoped::PlaneLock;

namespace {

// The bounds test in front of the single-pixel functions, which do no further checks on the
// coordinates before computing addresses. The width and height themselves are already outside.
bool inside(const BrushNode *b, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < b->width && y < b->height;
}

// The row stride counts pixels, not bytes, so it is added to x before the multiplication. The
// widening to intptr_t keeps the row offset of large pictures from overflowing 32 bits.
uint8_t *pixelAt(const PixelAccess &a, int32_t x, int32_t y)
{
    return a.pixels + (intptr_t(y) * a.pixelsPerRow + x) * a.bytesPerPixel;
}

// Mask rows hold eight pixels a byte, leftmost in the highest bit: x = 10 reads byte 1 with 0x80
// >> 2, which is 0x20.
bool maskBit(const uint8_t *row, int32_t x)
{
    return (row[x >> 3] & (0x80u >> (x & 7))) != 0;
}

// Tells whether a value is a pen the brush's depth allows. A depth outside 1 to 8 counts as 8, so
// at depth 4 the value 15 fits and 16 does not.
bool fitsDepth(const BrushNode *b, uint32_t value)
{
    const int32_t depth = b->depth >= 1 && b->depth <= 8 ? b->depth : 8;
    return value < (uint32_t(1) << depth);
}

}  // namespace

int32_t brush_ReadPixel(BrushNode *b, int32_t x, int32_t y, uint32_t *colour, int32_t *alpha)
{
    *colour = 0xFFFFFFFFu;
    *alpha = -1;
    // A position outside is no error: the caller gets 0 together with the presets, all bits set
    // for the colour and -1 for the alpha.
    if (!inside(b, x, y))
        return 0;
    // For a palette brush the colour result is the pen number, not its RGB value, and alpha is 1
    // on the transparent pen. That is the reverse of a mask, where 1 marks a visible pixel.
    if (b->bitmaps.pens) {
        PlaneLock pens(b->bitmaps.pens, 0);
        if (!pens.ok)
            return ERR_LOCKBMAP;
        const uint8_t pen = pens.pixels[intptr_t(y) * pens.bytesPerRow + x];
        *colour = pen;
        *alpha = int32_t(pen) == b->transparentColor ? 1 : 0;
        return 0;
    }
    Access px(b->bitmaps.pixels, PIXACCESS_READONLY);
    if (!px.ok)
        return ERR_LOCKBMAP;
    // The alpha channel takes precedence over the mask. The result is 0 to 255 from an alpha
    // channel, 0 or 1 from a mask, and stays -1 when the brush has neither.
    EngineBitmap *plane = b->bitmaps.alpha ? b->bitmaps.alpha : b->bitmaps.mask;
    PlaneLock lock(plane, 0);
    if (!lock.ok)
        return ERR_LOCKBMAP;
    *colour = gfx_ReadAccessPixel(&px.a, x, y) & 0xFFFFFF;
    const uint8_t *row = lock.pixels + intptr_t(y) * lock.bytesPerRow;
    if (b->bitmaps.alpha)
        *alpha = row[x];
    else if (b->bitmaps.mask)
        *alpha = maskBit(row, x) ? 1 : 0;
    return 0;
}

int32_t brush_WritePixel(BrushNode *b, int32_t x, int32_t y, uint32_t colour, int32_t alpha)
{
    if (!inside(b, x, y))
        return 0;
    if (b->bitmaps.pens) {
        // The top byte is ignored in the test, so 0xFF000005 is accepted as pen 5. The store below
        // keeps the low byte, which is the whole pen, since no depth allows more than 255.
        if (!fitsDepth(b, colour & 0xFFFFFF))
            return ERR_PENRANGE;
        PlaneLock pens(b->bitmaps.pens, 1);
        if (!pens.ok)
            return ERR_LOCKBMAP;
        pens.pixels[intptr_t(y) * pens.bytesPerRow + x] = uint8_t(colour);
        // Every successful write ends with this call, as renderings made from the earlier pixels
        // no longer match the brush.
        brush_DropRenderings(b);
        return 0;
    }
    Access px(b->bitmaps.pixels, 0);
    if (!px.ok)
        return ERR_LOCKBMAP;
    // An alpha of -1 means colour only: no plane is chosen and the pixel's transparency stays as
    // it was.
    EngineBitmap *plane = alpha == -1 ? nullptr : b->bitmaps.alpha ? b->bitmaps.alpha : b->bitmaps.mask;
    PlaneLock lock(plane, 1);
    if (!lock.ok)
        return ERR_LOCKBMAP;
    // The store needs the format's size and the locked layout to agree, otherwise it could spill
    // into the neighbouring pixel.
    if (gfx_PixelFormatBytes(px.a.format) == px.a.bytesPerPixel)
        gfx_StorePixel(pixelAt(px.a, x, y), px.a.format, gfx_PackColor(colour & 0xFFFFFF, px.a.format, 0));
    if (plane) {
        uint8_t *row = lock.pixels + intptr_t(y) * lock.bytesPerRow;
        if (plane == b->bitmaps.alpha) {
            row[x] = uint8_t(alpha);
        } else {
            // Only this pixel's bit may change, as the other seven belong to its neighbours. Any
            // nonzero alpha sets it: x = 10 touches bit 0x20 of byte 1.
            const uint8_t bit = uint8_t(0x80u >> (x & 7));
            row[x >> 3] = alpha ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
        }
    }
    brush_DropRenderings(b);
    return 0;
}

int32_t brush_ReadPens(BrushNode *b, uint8_t *out)
{
    if (!b->bitmaps.pens)
        return ERR_NEEDPALETTEIMAGE;
    PlaneLock pens(b->bitmaps.pens, 0);
    if (!pens.ok)
        return ERR_LOCKBMAP;
    // Copied row by row because a bitmap row can be longer than the width, while the output is
    // packed without gaps. The caller's buffer must hold width times height bytes.
    for (int32_t y = 0; y < b->height; y++)
        std::memcpy(out + intptr_t(y) * b->width, pens.pixels + intptr_t(y) * pens.bytesPerRow, size_t(b->width));
    return 0;
}

int32_t brush_ReadColours(BrushNode *b, uint32_t invertAlpha, uint32_t *out)
{
    // Inverting is an exclusive-or on the top byte alone, so an alpha of 200 comes out as 55 and
    // the colour bits are unaffected.
    const uint32_t flip = invertAlpha ? 0xFF000000u : 0;
    const int32_t w = b->width;
    if (b->bitmaps.pens) {
        PlaneLock pens(b->bitmaps.pens, 0);
        if (!pens.ok)
            return ERR_LOCKBMAP;
        const uint32_t *palette = b->bitmaps.palette;
        for (int32_t y = 0; y < b->height; y++) {
            const uint8_t *row = pens.pixels + intptr_t(y) * pens.bytesPerRow;
            uint32_t *o = out + intptr_t(y) * w;
            for (int32_t x = 0; x < w; x++) {
                // Without a palette every pen reads as black instead of failing.
                const uint32_t rgb = palette ? palette[row[x]] & 0xFFFFFF : 0;
                const uint32_t a = int32_t(row[x]) == b->transparentColor ? 0 : 0xFF000000u;
                o[x] = (rgb | a) ^ flip;
            }
        }
        return 0;
    }
    Access px(b->bitmaps.pixels, PIXACCESS_READONLY);
    if (!px.ok)
        return ERR_LOCKBMAP;
    uint8_t *maskPixels = nullptr, *alphaPixels = nullptr;
    int32_t maskRow = 0, alphaRow = 0;
    uintptr_t token = 0;
    // Locks whichever transparency plane exists. The pointers start as null and act as the test
    // below for which kind the brush has.
    if (!gfx_LockMaskOrAlpha(b->bitmaps.mask, b->bitmaps.alpha, &maskPixels, &maskRow, &alphaPixels, &alphaRow, 0,
                             &token))
        return ERR_LOCKBMAP;
    const int32_t format = px.a.format, bytes = px.a.bytesPerPixel;
    for (int32_t y = 0; y < b->height; y++) {
        const uint8_t *p = pixelAt(px.a, 0, y);
        const uint8_t *m = maskPixels ? maskPixels + intptr_t(y) * maskRow : nullptr;
        const uint8_t *al = alphaPixels ? alphaPixels + intptr_t(y) * alphaRow : nullptr;
        uint32_t *o = out + intptr_t(y) * w;
        for (int32_t x = 0; x < w; x++) {
            const uint32_t rgb = gfx_UnpackColor(gfx_LoadPixel(p + intptr_t(x) * bytes, format), format, 0) & 0xFFFFFF;
            // Transparency is brought to a common 0 to 255 scale: a mask bit gives 0 or 255, an
            // alpha byte passes unchanged, and a brush with neither plane is opaque.
            const uint32_t a = m ? (maskBit(m, x) ? 255u : 0u) : al ? al[x] : 255u;
            o[x] = (rgb | (a << 24)) ^ flip;
        }
    }
    // This lock is held by a token and not by a scoped object, so it must be released by hand; a
    // return added inside the loop would leave it held.
    if (token)
        gfx_UnlockBitmap(token);
    return 0;
}

int32_t brush_IsEmpty(BrushNode *b, int32_t *empty)
{
    *empty = 0;
    const int32_t w = b->width, h = b->height;
    if (b->bitmaps.pens) {
        // Without a transparent pen every pixel is visible, so the answer is no without a look at
        // the pens.
        if (b->transparentColor == -1)
            return 0;
        PlaneLock pens(b->bitmaps.pens, 0);
        if (!pens.ok)
            return ERR_LOCKBMAP;
        for (int32_t y = 0; y < h; y++) {
            const uint8_t *row = pens.pixels + intptr_t(y) * pens.bytesPerRow;
            for (int32_t x = 0; x < w; x++)
                if (int32_t(row[x]) != b->transparentColor)
                    return 0;
        }
        *empty = 1;
        return 0;
    }
    // For true colour only the planes decide. With no plane nothing can be transparent, and the
    // preset 0 stands.
    EngineBitmap *plane = b->bitmaps.alpha ? b->bitmaps.alpha : b->bitmaps.mask;
    if (!plane)
        return 0;
    PlaneLock lock(plane, 0);
    if (!lock.ok)
        return ERR_LOCKBMAP;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = lock.pixels + intptr_t(y) * lock.bytesPerRow;
        if (plane == b->bitmaps.alpha) {
            for (int32_t x = 0; x < w; x++)
                if (row[x])
                    return 0;
        } else {
            // Whole bytes first; the bits past the width are no pixels.
            int32_t x = 0;
            // With a width of 20 this tests the bytes for pixels 0 to 7 and 8 to 15, and the loop
            // after it tests pixels 16 to 19 one at a time. Testing the last byte whole would let
            // stray padding bits make an empty brush look filled.
            for (; x + 8 <= w; x += 8)
                if (row[x >> 3])
                    return 0;
            for (; x < w; x++)
                if (maskBit(row, x))
                    return 0;
        }
    }
    *empty = 1;
    return 0;
}

int32_t brush_SetTransparentColour(BrushNode *b, int32_t colour)
{
    // Stays null for colour -1, so the common end below then removes the transparency instead of
    // replacing it.
    EngineBitmap *mask = nullptr;
    if (colour != -1) {
        Access px(b->bitmaps.pixels, PIXACCESS_READONLY);
        if (!px.ok)
            return ERR_MEM;
        mask = gfx_AllocMask(b->bitmaps.pixels, b->width, b->height, 1, nullptr, 0);
        if (!mask)
            return ERR_MEM;
        // The lock and the pixel access both end with this block, before the mask is handed to the
        // node.
        PlaneLock lock(mask, 1);
        if (!lock.ok) {
            gfx_FreeMask(mask);
            return ERR_MEM;
        }
        const int32_t format = px.a.format;
        if (px.a.bytesPerPixel == 4)
            gfx_MaskFromKeyColor(reinterpret_cast<const uint32_t *>(px.a.pixels), lock.pixels, b->width, b->height,
                                 lock.bytesPerRow, gfx_PackColor(uint32_t(colour), format, 0), px.a.pixelsPerRow,
                                 gfx_ColorCompareMask(format));
    }
    // Old planes go only now that the new mask exists, so each failure above leaves the brush as
    // it was. The alpha channel goes too, because a brush carries one kind of transparency at a
    // time.
    gfx_FreeBitmapSet(nullptr, &b->bitmaps.mask, &b->bitmaps.alpha, nullptr, nullptr);
    b->transparentColor = colour;
    b->bitmaps.mask = mask;
    // The depth must be settled after the planes have changed, since it depends on which of them
    // the brush has.
    brush_SettleDepth(b);
    brush_DropRenderings(b);
    return 0;
}

int32_t brush_ChangeTransparency(BrushNode *b, int64_t type)
{
    BitmapSet &s = b->bitmaps;
    if (type == MASK) {
        if (s.mask)
            return 0;
        // The new plane is filled completely before the old one is freed, both because the old one
        // is the source and because a failure then costs nothing.
        EngineBitmap *mask = gfx_AllocMask(s.pixels, b->width, b->height, 1, nullptr, 0);
        if (!mask)
            return ERR_ALLOCMASK;
        // Only fully opaque pixels stay visible: a mask has no partial visibility.
        if (int32_t e = s.alpha ? gfx_AlphaToMask(s.alpha, 0, 0, mask, 0, 0, b->width, b->height, MASKVISIBLE, 1, 255)
                                : gfx_FillMaskRect(mask, 0, 0, b->width, b->height, MASKVISIBLE)) {
            gfx_FreeMask(mask);
            return e;
        }
        if (s.alpha) {
            gfx_FreeAlpha(s.alpha);
            s.alpha = nullptr;
        }
        s.mask = mask;
    } else if (type == ALPHACHANNEL) {
        if (s.alpha)
            return 0;
        EngineBitmap *alpha = gfx_AllocAlpha(b->width, b->height, 1, nullptr, 0);
        if (!alpha)
            return ERR_ALLOCALPHA;
        // Masked-in pixels become 255 and a brush without a mask becomes opaque throughout. Going
        // from alpha to mask and back therefore loses partial values: 128 turns invisible and
        // returns as 0.
        if (int32_t e = s.mask ? gfx_MaskToPlane(s.mask, 0, 0, alpha, 0, 0, b->width, b->height, 255)
                               : gfx_FillPlaneRect(alpha, 0, 0, b->width, b->height, 255)) {
            gfx_FreeAlpha(alpha);
            return e;
        }
        if (s.mask) {
            gfx_FreeMask(s.mask);
            s.mask = nullptr;
        }
        s.alpha = alpha;
    } else if (type == -1) {
        // Type -1 drops both planes; a brush that has neither passes through without an error.
        gfx_FreeBitmapSet(nullptr, &s.mask, &s.alpha, nullptr, nullptr);
    } else {
        return ERR_WRONGUSAGE;
    }
    brush_SettleDepth(b);
    brush_DropRenderings(b);
    return 0;
}

void brush_DeleteMask(BrushNode *b)
{
    gfx_FreeBitmapSet(nullptr, &b->bitmaps.mask, nullptr, nullptr, nullptr);
    // The colour that the mask was made from is forgotten with it. brush_DeleteAlpha leaves this
    // field alone.
    b->transparentColor = -1;
    brush_SettleDepth(b);
    brush_DropRenderings(b);
}

void brush_DeleteAlpha(BrushNode *b)
{
    gfx_FreeBitmapSet(nullptr, nullptr, &b->bitmaps.alpha, nullptr, nullptr);
    brush_SettleDepth(b);
    brush_DropRenderings(b);
}

int32_t brush_InvertPlane(BrushNode *b, uint32_t alphaChannel)
{
    EngineBitmap *plane = alphaChannel ? b->bitmaps.alpha : b->bitmaps.mask;
    if (!plane)
        return ERR_WRONGUSAGE;
    PlaneLock lock(plane, 1);
    if (!lock.ok)
        return ERR_LOCKBMAP;
    // Whole rows are flipped, padding included. That does no harm, because the readers here never
    // look past the width, and it works alike for mask bits and alpha bytes: 200 becomes 55.
    const size_t bytes = size_t(b->height) * size_t(lock.bytesPerRow);
    for (size_t i = 0; i < bytes; i++)
        lock.pixels[i] = uint8_t(~lock.pixels[i]);
    brush_DropRenderings(b);
    return 0;
}

int32_t brush_ReduceAlpha(BrushNode *b, int64_t level)
{
    // The range is tested on the 64-bit value, before the cast below could turn a huge number into
    // a valid level.
    if (level < 0 || level > 255 || !b->bitmaps.alpha)
        return ERR_WRONGUSAGE;
    // Source and destination are the same plane, so the scaling is done in place and repeated
    // calls add up.
    if (int32_t e = gfx_ScaleAlphaPlane(b->bitmaps.alpha, b->bitmaps.alpha, b->height, int32_t(level)))
        return e;
    brush_DropRenderings(b);
    return 0;
}

int32_t brush_FloodFill(BrushNode *b, int32_t x, int32_t y, int32_t border, uint32_t fill, uint32_t alphaChannel,
                        uint32_t colourSource)
{
    if (x < 0 || y < 0)
        return ERR_NEGCOORDS;
    if (x >= b->width || y >= b->height)
        return ERR_COORDSRANGE;
    EngineBitmap *plane = nullptr;
    // The number of values an 8-bit target can hold. It stays 0 when RGB pixels are the target,
    // which turns the range check off.
    uint32_t limit = 0;
    if (alphaChannel) {
        if (!b->bitmaps.alpha)
            return ERR_WRONGUSAGE;
        plane = b->bitmaps.alpha;
        limit = 256;
    } else if (b->bitmaps.pens) {
        plane = b->bitmaps.pens;
        limit = uint32_t(1) << (b->depth >= 1 && b->depth <= 8 ? b->depth : 8);
    }
    // A border of -1 is exempt because it selects the seed colour mode. Other negative borders
    // become huge when unsigned and are refused: at depth 4, -2, 16 and a fill of 16 all fail.
    if (limit && ((border != -1 && uint32_t(border) >= limit) || fill >= limit))
        return ERR_PENRANGE;
    FloodFillJob job{};
    job.width = b->width;
    job.height = b->height;
    job.seedColor = border == -1;
    // An 8-bit target searched and filled in place.
    if (plane && !(alphaChannel && colourSource)) {
        PlaneLock lock(plane, 1);
        if (!lock.ok)
            return ERR_LOCKBMAP;
        job.pixels = lock.pixels;
        job.pixelsPerRow = lock.bytesPerRow;
        job.bytesPerPixel = 1;
        job.boundary = uint32_t(border);
        job.fill = fill;
        const int32_t e = gfx_BoundaryFillPens(&job, x, y);
        brush_DropRenderings(b);
        return e;
    }
    // Colours: the pixels themselves, or a copy of them when only the alpha channel is written.
    PlaneLock alphaLock(colourSource && alphaChannel ? plane : nullptr, 1);
    if (!alphaLock.ok)
        return ERR_LOCKBMAP;
    Access px(b->bitmaps.pixels, alphaLock.pixels ? uint32_t(PIXACCESS_READONLY) : 0u);
    if (!px.ok)
        return ERR_LOCKBMAP;
    const int32_t format = px.a.format;
    if (px.a.bytesPerPixel != 4)
        return 0;
    uint32_t *scratch = nullptr;
    job.pixels = px.a.pixels;
    job.pixelsPerRow = px.a.pixelsPerRow;
    if (alphaLock.pixels) {
        // Computed in 64 bits because the allocator takes a 32-bit size: 40000 by 30000 pixels
        // need 4800000000 bytes, which would wrap to a far smaller block, so such a brush gets
        // ERR_MEM.
        const uint64_t bytes = uint64_t(b->width) * uint64_t(b->height) * 4;
        scratch = bytes <= 0xFFFFFFFFu ? static_cast<uint32_t *>(os_Alloc(uint32_t(bytes), 0)) : nullptr;
        if (!scratch)
            return ERR_MEM;
        for (int32_t row = 0; row < b->height; row++)
            std::memcpy(scratch + intptr_t(row) * b->width, pixelAt(px.a, 0, row), size_t(b->width) * 4);
        job.pixels = reinterpret_cast<uint8_t *>(scratch);
        // The copy is packed, so its stride is the width and no longer that of the locked pixels.
        job.pixelsPerRow = b->width;
        job.alpha = alphaLock.pixels;
        job.alphaBytesPerRow = alphaLock.bytesPerRow;
        job.alphaValue = fill & 0xFF;
    }
    job.bytesPerPixel = 4;
    // Border and fill are packed into the bitmap's own format, as the fill compares and stores raw
    // pixels.
    job.boundary = gfx_PackColor(uint32_t(border), format, 0);
    job.fill = gfx_PackColor(fill, format, 0);
    const int32_t e = gfx_BoundaryFill32(&job, x, y, gfx_ColorCompareMask(format));
    // The copy has served only the search, so it is released whatever the fill returned.
    if (scratch)
        os_Free(scratch);
    brush_DropRenderings(b);
    return e;
}

int32_t brush_ReplaceColours(BrushNode *b, const uint32_t *pairs, int32_t count)
{
    // All entries, old and new pens alike, are checked before anything is written, so one bad pen
    // leaves the whole brush unchanged.
    if (b->bitmaps.pens)
        for (int32_t i = 0; i < count; i++)
            if (!fitsDepth(b, pairs[i]))
                return ERR_PENRANGE;
    if (b->bitmaps.pens) {
        PlaneLock pens(b->bitmaps.pens, 1);
        if (!pens.ok)
            return ERR_LOCKBMAP;
        // One extra entry for the end mark, which the caller's list does not carry: 4 entries take
        // 20 bytes. count is the number of values, so two pairs count as 4.
        uint32_t *list = static_cast<uint32_t *>(os_Alloc(uint32_t(count + 1) * 4, 0));
        if (!list)
            return ERR_MEM;
        std::memcpy(list, pairs, size_t(count) * 4);
        // The end mark cannot be confused with an entry, since every pen in the list is below 256.
        list[count] = 0xFFFFFFFFu;
        gfx_ReplacePens(b->width, b->height, list, pens.pixels, pens.bytesPerRow);
        os_Free(list);
        brush_DropRenderings(b);
        return 0;
    }
    Access px(b->bitmaps.pixels, 0);
    if (!px.ok)
        return ERR_LOCKBMAP;
    if (px.a.bytesPerPixel != 4)
        return 0;
    uint32_t *list = static_cast<uint32_t *>(os_Alloc(uint32_t(count + 1) * 4, 0));
    if (!list)
        return ERR_MEM;
    const int32_t format = px.a.format;
    // The colours are converted once, up front, so that the replacement can compare raw pixels in
    // the bitmap's format.
    for (int32_t i = 0; i < count; i++)
        list[i] = gfx_PackColor(pairs[i], format, 0);
    list[count] = 0xFFFFFFFFu;
    gfx_ReplaceColors32(b->width, b->height, list, reinterpret_cast<uint32_t *>(px.a.pixels), px.a.pixelsPerRow,
                        gfx_ColorCompareMask(format));
    os_Free(list);
    brush_DropRenderings(b);
    return 0;
}
