// Measuring and drawing Amiga bitmap fonts. Text in UTF-8 is converted to ISO-8859-1 first, as
// the fonts hold 8-bit codes only.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_plane.h"
#include "text/amiga_font.h"
#include "text/font.h"
#include "vm/err/err_codes.h"

namespace {

// The text as 8-bit codes: the bytes themselves, or a converted copy.
struct Latin1Text {
    const uint8_t *codes = nullptr;
    int32_t length = 0;
    char local[512];
    // Stays null unless a long UTF-8 text needed the heap. The object must not be copied: codes
    // may point into its own local buffer, and a copy would free the same block again.
    char *allocated = nullptr;
    ~Latin1Text() { os_Free(allocated); }

    // False means only that memory ran out; empty or null text succeeds with length 0. Text that
    // is not UTF-8 is used in place, so the caller's bytes must outlive this object.
    bool convert(const char *text, int32_t bytes, Encoding encoding)
    {
        if (bytes <= 0 || !text)
            return true;
        if (encoding != ENCODING_UTF8) {
            codes = reinterpret_cast<const uint8_t *>(text);
            length = bytes;
            return true;
        }
        char *out = local;
        // The comparison keeps a byte for the terminator: 511 bytes fit the local buffer, while
        // 512 take an allocation of 513.
        if (size_t(bytes) >= sizeof local) {
            if (!(out = allocated = static_cast<char *>(os_Alloc(uint32_t(bytes) + 1, 0))))
                return false;
        }
        chr_Utf8ToLatin1Buf(text, out, bytes, nullptr);
        codes = reinterpret_cast<const uint8_t *>(out);
        // Counted again because two-byte sequences shrink to one code, so the UTF-8 byte count
        // would be too long.
        length = int32_t(std::strlen(out));
        return true;
    }
};

// Codes outside the font's range share the last slot. With lowest 32, highest 255 and 225 slots,
// code 65 gives slot 33 and code 10 gives slot 224.
int32_t slotOf(const AmigaFont *f, uint8_t c)
{
    return c >= f->lowest && c <= f->highest ? c - f->lowest : f->slots - 1;
}

int32_t advanceOf(const AmigaFont *f, int32_t slot, int32_t spacing)
{
    return (f->spacing ? f->spacing[slot] : f->xSize) + spacing;
}

// Walks the glyphs: each call gets the slot and the x of its left edge (kerning applied) and may
// end the walk with an error code. *end receives the pen position after the text.
template <typename Glyph>
int32_t walk(const AmigaFont *f, const Latin1Text &t, int32_t spacing, int32_t *end, Glyph glyph)
{
    int32_t pen = 0;
    for (int32_t i = 0; i < t.length; i++) {
        const int32_t slot = slotOf(f, t.codes[i]);
        if (f->kerning)
            pen += f->kerning[slot];
        if (int32_t e = glyph(slot, pen))
            return e;
        const int32_t advance = advanceOf(f, slot, spacing);
        // A negative advance is dropped, so only kerning can pull the pen back to the left.
        if (advance >= 0)
            pen += advance;
    }
    *end = pen;
    return 0;
}

// A glyph rectangle cut to a box [x1, x2) x [y1, y2); false when nothing is left.
struct GlyphRect {
    int32_t sx, sy, dx, dy, width, height;
    // Moves the source start along with the destination, so the part that remains still shows the
    // right columns. With x1 = 0, sx 40, dx -3 and width 8 become sx 43, dx 0 and width 5.
    bool clip(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    {
        if (dx < x1) {
            sx += x1 - dx;
            width -= x1 - dx;
            dx = x1;
        }
        if (dy < y1) {
            sy += y1 - dy;
            height -= y1 - dy;
            dy = y1;
        }
        width = std::min(width, x2 - dx);
        height = std::min(height, y2 - dy);
        return width > 0 && height > 0;
    }
};

int32_t widthOf(const EngineBitmap *bm)
{
    return int32_t(gfx_GetBitmapAttr(bm, BMATTR_WIDTH));
}

int32_t heightOf(const EngineBitmap *bm)
{
    return int32_t(gfx_GetBitmapAttr(bm, BMATTR_HEIGHT));
}

}  // namespace

int32_t amiga_MeasureText(FontHandle *font, const char *text, int32_t length, uint32_t, int32_t spacing,
                          Encoding encoding, TextMetrics *metrics)
{
    const auto *f = static_cast<const AmigaFont *>(font->engineData);
    Latin1Text t;
    if (!t.convert(text, length, encoding))
        return ERR_MEM;
    metrics->height = f->ySize;
    metrics->minY = -f->baseline;
    metrics->maxY = f->ySize - 1 - f->baseline;
    metrics->minX = 0;
    if (!(f->flags & AMIGA_FLAG_PROPORTIONAL) && !f->spacing && !f->kerning) {
        // Fixed-width fonts need no walk. xSize 8, spacing 2 and five characters give step 10,
        // width 50 and maxX 47, the last glyph's final column. The 64-bit product is capped before
        // it is narrowed.
        const int64_t step = int64_t(f->xSize) + spacing;
        if (step < 0)
            spacing = 0;
        metrics->width = step < 0 ? 0 : int32_t(std::min<int64_t>(t.length * step, INT32_MAX));
        metrics->maxX = std::max(metrics->width - 1 - spacing, 0);
        return 0;
    }
    int32_t minX = 0, maxX = 0;
    walk(f, t, spacing, &metrics->width, [&](int32_t slot, int32_t left) {
        // Kerning may put a glyph left of the start, and a wide glyph may reach past the pen, so
        // the extent is gathered per glyph. maxX is an exclusive edge here and becomes inclusive
        // after the walk.
        minX = std::min(minX, left);
        maxX = std::max(maxX, left + f->locations[slot].width);
        return 0;
    });
    metrics->minX = minX;
    metrics->maxX = maxX - 1;
    return 0;
}

int32_t amiga_RenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                         int32_t length, uint32_t, int32_t spacing, Encoding encoding, const Rect *clip, int32_t pen)
{
    const auto *f = static_cast<const AmigaFont *>(font->engineData);
    Latin1Text t;
    if (!t.convert(text, length, encoding))
        return ERR_MEM;
    const bool color = font->kind == FONTKIND_AMIGACOLOR;

    // pen -1 writes the glyphs into the mask or pen plane the caller measured for; the caller's
    // size is not trusted, every write stays inside that bitmap.
    EngineBitmap *destination = nullptr;
    if (pen == -1)
        destination = color ? target->pens : target->mask;
    else
        destination = target->pixels ? target->pixels : target->pens ? target->pens : color ? nullptr : target->alpha;
    if (!destination)
        return ERR_LOCKBMAP;
    int32_t x1 = 0, y1 = 0, x2 = widthOf(destination), y2 = heightOf(destination);
    // Pen -1 ignores the clip and is bounded by the bitmap alone. The sums are 64-bit so that a
    // large clip width cannot wrap.
    if (pen != -1 && clip) {
        x1 = std::max(x1, clip->x);
        y1 = std::max(y1, clip->y);
        x2 = std::min<int64_t>(x2, int64_t(clip->x) + clip->width);
        y2 = std::min<int64_t>(y2, int64_t(clip->y) + clip->height);
    }

    int32_t end = 0;
    return walk(f, t, spacing, &end, [&](int32_t slot, int32_t left) -> int32_t {
        const AmigaGlyphLocation &loc = f->locations[slot];
        // The glyphs lie side by side in one strike, so loc.offset picks the column and the source
        // row starts at 0; y is the top of the line, not the baseline.
        GlyphRect r{loc.offset, 0, x + left, y, loc.width, f->ySize};
        // A glyph wholly outside is skipped with 0, which lets the walk go on to those that
        // follow.
        if (!r.clip(x1, y1, x2, y2))
            return 0;
        int32_t e;
        if (color && pen == -1)
            e = gfx_BlitPlane(f->penPlane, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height,
                              PLANECOMBINE_NOTKEY, 0);
        else if (color)
            e = gfx_BlitPensToPixelsChecked(f->penPlane, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height,
                                            f->palette, 0, nullptr, nullptr, nullptr, 0);
        else if (pen == -1)
            e = gfx_BlitMask(nullptr, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height, MASKOR, f->strike,
                             f->modulo);
        else if (destination == target->alpha)
            e = gfx_DrawBitsInPlane(nullptr, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height, pen, f->strike,
                                    f->modulo);
        else
            e = gfx_DrawBitsInColor(nullptr, r.sx, r.sy, destination, r.dx, r.dy, r.width, r.height, uint32_t(pen),
                                    f->strike, f->modulo);
        return e;
    });
}
