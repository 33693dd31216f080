// Runs into one rendered block: geometry, alignment, output planes, and each run's glyph string
// with the bold, italic and underline its font cannot draw, its shadow and its border.
#include "text/txt_runs.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/pixel/gfx_plane.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_glyph.h"
#include "vm/err/err_codes.h"

namespace {

// Bounds the colour table of a survey and is also the entry count of each palette copied here, so
// that an 8-bit pen can index the whole palette.
constexpr int32_t kMaxColours = 256;
// Handed to gfx_PreparePenPlane as a flag; allocOutput also takes any nonzero value as a request
// for an alpha channel.
constexpr uint32_t kTransparencyFlag = 0x80;

int32_t transparencyOf(uint32_t color)
{
    // The top byte counts transparency, not opacity: 0 is opaque and 255 invisible, which is why
    // the blits below pass 255 minus this value. 0x40FF0000 gives 64, drawn at opacity 191.
    return int32_t(color >> 24);
}

uint32_t engineStyle(uint32_t flags)
{
    // Shadow and border are dropped because drawRun builds them itself from the finished glyph
    // buffer.
    return flags & (BOLD | ITALIC | UNDERLINED | ANTIALIAS);
}

// The shadow's offset for a direction; any value outside the eight takes south-east.
void shadowOffset(int32_t dir, int32_t d, int32_t *dx, int32_t *dy)
{
    // The directions run clockwise from straight up, with y growing downward: index 2 at distance
    // 4 gives (4, 0), index 5 gives (-4, 4).
    static const int8_t kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static const int8_t kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    if (dir < 0 || dir > 7)
        dir = SHDWSOUTHEAST;
    *dx = kDx[dir] * d;
    *dy = kDy[dir] * d;
}

// The shear of an italic row: rows above the baseline lean right, those below left, two rows a
// pixel. Rounded toward minus infinity, so the row just below the baseline already moves.
int32_t italicShift(int32_t baseline, int32_t y)
{
    // With a baseline of 10, rows 9 and 8 stay, rows 7 and 6 move 1 right, rows 10 and 11 move 1
    // left and row 12 moves 2 left. The negative branch is spelled out because C++ division rounds
    // toward zero.
    const int32_t n = baseline - 1 - y;
    return n >= 0 ? n / 2 : -((1 - n) / 2);
}

// A rectangle cut to a w x h buffer; false when nothing is left.
bool clipToBuffer(int32_t *x, int32_t *y, int32_t *width, int32_t *height, int32_t w, int32_t h)
{
    // A negative origin shortens the rectangle before it is moved to 0: x = -3 with width 10
    // becomes x = 0 with width 7. The right and bottom cuts must come afterwards, as they use the
    // corrected origin.
    if (*x < 0) {
        *width += *x;
        *x = 0;
    }
    if (*y < 0) {
        *height += *y;
        *y = 0;
    }
    *width = std::min(*width, w - *x);
    *height = std::min(*height, h - *y);
    return *width > 0 && *height > 0;
}

// A mask rectangle ORed from one glyph buffer into another at an offset, cut to both.
void orMaskRect(EngineBitmap *from, int32_t sx, int32_t sy, EngineBitmap *to, int32_t dx, int32_t dy, int32_t width,
                int32_t height, int32_t w, int32_t h)
{
    // Source and destination have to advance together to keep the columns matched, so the larger
    // of the two overhangs is cut from both. With sx = 0 and dx = -2, two columns go and the copy
    // runs from 2 to 0.
    const int32_t lead = std::max(-sx, -dx);
    if (lead > 0) {
        sx += lead;
        dx += lead;
        width -= lead;
    }
    width = std::min({width, w - sx, w - dx});
    height = std::min({height, h - sy, h - dy});
    // Rows get no such shift: a rectangle that starts above either buffer is dropped whole.
    if (width > 0 && height > 0 && sy >= 0 && dy >= 0)
        gfx_BlitMask(from, sx, sy, to, dx, dy, width, height, MASKVISIBLE, nullptr, 0);
}

// The same for 8-bit pen buffers: pens other than 0 are copied.
void copyPenRect(EngineBitmap *from, int32_t sx, int32_t sy, EngineBitmap *to, int32_t dx, int32_t dy, int32_t width,
                 int32_t height, int32_t w, int32_t h)
{
    // Takes the same parameters as orMaskRect, so that drawRun can choose between the two through
    // one function pointer; the clipping is left to the blit, which gets the buffer size for both
    // sides.
    gfx_BlitPlaneClipped(from, sx, sy, to, dx, dy, width, height, w, h, w, h, PLANECOMBINE_COPY, 0);
}

// What the first pass over the runs finds.
struct Survey {
    // Starting at 0, these two can only go down, so the block's origin lies at or before the
    // text's own origin and subtracting them yields coordinates that are not negative for ink
    // starting there.
    int32_t minLeft = 0, minTop = 0;
    int32_t maxBottom = 0, maxRight = INT32_MIN, maxLineEnd = INT32_MIN, maxY = 0;
    uint32_t secondBuffer = 0;
    uint32_t anyShadow = 0, anyBorder = 0, anyUnderline = 0;
    int32_t maxBorder = 0;
    // Holds pens for a palette output and 24-bit colours for a true-colour one; only the first
    // count entries are set.
    uint32_t table[kMaxColours];
    int32_t count = 0;
    uint32_t transparency = 0;

    // The entry's index in the table, entered when new and there is room; -1 when full.
    int32_t enter(uint32_t value)
    {
        for (int32_t i = 0; i < count; i++)
            if (table[i] == value)
                return i;
        // A full table still finds the values it already has, as the search comes first; only a
        // new value gets -1.
        if (count >= kMaxColours)
            return -1;
        table[count] = value;
        return count++;
    }
};

// Enters a colour of a true-colour output and gives the run's pen word its 1-based index.
void enterColour(Survey &v, uint32_t color, uint32_t *pen)
{
    // The transparency is noted before it is masked off, so two colours that differ only in their
    // top byte share one table entry.
    if (color >> 24)
        v.transparency = kTransparencyFlag;
    const int32_t i = v.enter(color & 0xFFFFFF);
    // When the table is full the pen word keeps what it held. Indices start at 1, which leaves pen
    // 0 free of any run colour.
    if (i >= 0)
        *pen = uint32_t(i + 1);
}

// Must run before the lines are aligned, because the block's width and the limit to align to come
// from these extents. On a true-colour output it also rewrites the pen words of the runs, which
// allocOutput and drawRun read later.
void survey(TextRun *runs, uint32_t paletteOutput, uint32_t penOrColourFont, Survey &v)
{
    for (TextRun *r = runs; r; r = r->next) {
        const TextMetrics &m = r->metrics;
        const uint32_t f = r->style.flags;
        v.minLeft = std::min(v.minLeft, r->x + std::min(m.minX, 0) + m.effectLeft);
        v.minTop = std::min(v.minTop, m.effectTop);
        v.maxBottom = std::max(v.maxBottom, m.effectBottom);
        v.maxRight = std::max(v.maxRight, r->x + m.inkWidth + m.effectRight);
        v.maxLineEnd = std::max(v.maxLineEnd, r->x + m.maxX + 1);
        v.maxY = std::max(v.maxY, r->y);
        // Asks for the second buffer by flag alone, without looking whether the font has the style
        // natively, so the buffer may exist and go unused.
        if ((f & ITALIC) || (!penOrColourFont && (f & BOLD)))
            v.secondBuffer = 1;
        if (f & SHADOW)
            v.anyShadow = 1;
        if (f & BORDER) {
            v.anyBorder = 1;
            v.maxBorder = std::max(v.maxBorder, r->style.borderSize);
        }
        if (f & UNDERLINED)
            v.anyUnderline = 1;
        if (paletteOutput) {
            v.enter(r->style.pen);
            if (f & SHADOW)
                v.enter(r->style.shadowPen);
            if (f & BORDER)
                v.enter(r->style.borderPen);
        } else {
            enterColour(v, r->style.color, &r->style.pen);
            if (f & SHADOW)
                enterColour(v, r->style.shadowColor, &r->style.shadowPen);
            if (f & BORDER)
                enterColour(v, r->style.borderColor, &r->style.borderPen);
        }
    }
}

void moveLine(TextRun *first, TextRun *end, int32_t by)
{
    // The end run is excluded and may be null, which takes in the last line.
    for (TextRun *r = first; r != end; r = r->next)
        r->x += by;
}

// One line of a justified text, first up to end: the slack goes out a pixel at a time to every
// run that starts a word, from the second run on; the first run never moves.
void justifyLine(TextRun *first, TextRun *end, int32_t slack)
{
    // Needs a word start after the first run, else slack never falls and the loop does not end;
    // alignLines checks this first. With slack 3 and two later words, the first pass moves them by
    // 1 and 2, the second moves both by 1, so they end 2 and 3 to the right.
    while (slack > 0) {
        int32_t moved = 0;
        for (TextRun *r = first->next; r != end; r = r->next) {
            if (r->wordStart && slack > 0) {
                moved++;
                slack--;
            }
            // Runs that continue a word move by the same amount as the run that starts it, so a
            // word split over several styles stays together.
            r->x += moved;
        }
    }
}

// Works on neighbouring runs of equal y as one line and changes only their x. The runs have to be
// in line order, as a line ends at the first run with another y.
void alignLines(TextRun *runs, int32_t align, int32_t lineEndLimit, int32_t lineStep, int32_t blankWidth)
{
    if (align == LEFT)
        return;
    for (TextRun *first = runs; first;) {
        TextRun *last = first, *end = first->next;
        while (end && end->y == first->y) {
            last = end;
            end = end->next;
        }
        // The free pixels after the line's last inked column. With a limit of 100 and a last run
        // at x = 60 whose maxX is 29, the line ends at 90 and the slack is 10; a line past the
        // limit gives a negative slack, which moves centred and right-aligned lines left.
        const int32_t slack = lineEndLimit - (last->x + last->metrics.maxX) - 1;
        if (align == CENTER) {
            moveLine(first, end, slack / 2);
        } else if (align == RIGHT) {
            moveLine(first, end, slack);
        } else if (align == JUSTIFIED && slack > 0) {
            bool words = false;
            for (TextRun *r = first->next; r != end; r = r->next)
                words = words || r->wordStart;
            // Without a later word there is no gap to widen, and justifyLine would not return.
            if (words) {
                bool continues = false;
                // A line belongs to a running paragraph when some later run sits exactly one line
                // step below it. A larger step, as after an empty line, or the end of the text
                // makes it a last line.
                for (TextRun *r = end; r && !continues; r = r->next)
                    continues = r->y == first->y + lineStep;
                bool justify = continues;
                if (!continues) {
                    // The gaps of a paragraph's last line take in the wordStart of the next
                    // line's first run too: the test below divides by that count.
                    int32_t gaps = 0;
                    for (TextRun *r = first; r != end; r = r->next)
                        gaps += r->wordStart ? 1 : 0;
                    if (end && end->wordStart)
                        gaps++;
                    // A last line is stretched only while the average gap grows by at most two
                    // blanks. With a blank of 5 and 3 gaps, a slack of 30 is spread out and a
                    // slack of 31 leaves the line at the left.
                    justify = gaps > 0 && double(slack) / double(gaps) <= 2.0 * double(blankWidth);
                }
                if (justify)
                    justifyLine(first, end, slack);
            }
        }
        first = end;
    }
}

// For the failure path only: after success the planes belong to the caller's TextImage.
void freeOutput(RunRenderState &s)
{
    gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, &s.palette);
}

// Copes with a partly finished allocBuffers, since each pointer is tested before its bitmap is
// freed. The coverage planes are pen planes for a pen font and alpha planes otherwise, so penFont
// must not change between allocation and this call.
void freeBuffers(RunRenderState &s)
{
    for (EngineBitmap *m : {s.bitMask, s.bitMask2})
        if (m)
            gfx_FreeMask(m);
    for (EngineBitmap *plane : {s.coverage, s.coverage2})
        if (plane)
            (s.penFont ? gfx_FreePenPlane : gfx_FreeAlpha)(plane);
    os_Free(s.accumulator);
    s.bitMask = s.bitMask2 = s.coverage = s.coverage2 = nullptr;
    s.accumulator = nullptr;
}

// The block gets a palette of its own because it outlives the call and because drawRun may write
// entry 255, which must not reach the font's palette. Null means that the allocation failed.
uint32_t *copyPalette(const uint32_t *from)
{
    auto *p = static_cast<uint32_t *>(os_Alloc(kMaxColours * sizeof(uint32_t), 1));
    if (p && from)
        std::memcpy(p, from, kMaxColours * sizeof(uint32_t));
    return p;
}

// The output planes of a true-colour block: pixels (cleared), and beside them an alpha channel
// or a mask.
int32_t allocTrueColour(RunRenderState &s, bool withAlpha)
{
    // A failure here or below leaves what was already made in the state; txt_RenderRuns releases
    // it through freeOutput.
    if (!(s.pixels = gfx_AllocPixelBitmap(s.outW, s.outH, 0, nullptr)))
        return ERR_BITMAP;
    gfx_FillBitmapRect(s.pixels, 0, 0, s.outW, s.outH, 0);
    if (withAlpha)
        s.alpha = gfx_AllocAlpha(s.outW, s.outH, 1, nullptr, 0);
    else
        s.mask = gfx_AllocMask(s.pixels, s.outW, s.outH, 1, nullptr, 0);
    return s.alpha || s.mask ? 0 : ERR_MEM;
}

// What stays the same for all runs of one call, as opposed to RunRenderState, which owns the
// planes and buffers.
struct Call {
    TextDrawData *data;
    FontHandle *font0;
    uint32_t *fontPalette;
    int32_t fontTransparentPen;
    uint32_t paletteOutput;
    uint32_t antiAlias;
    int32_t align;
    const DrawTags *tags;
    uint32_t flags;
};

// Picks the cheapest output that can hold the block: a pen plane, an alpha channel alone, or
// true-colour pixels with an alpha channel or mask. drawRun goes by which of these pointers are
// set, so each path must leave the others null.
int32_t allocOutput(RunRenderState &s, const Call &c, const Survey &v)
{
    const bool effectsOrUnderline = v.anyUnderline || v.anyShadow || v.anyBorder;
    // Effects on a pen font carry colours of their own, so on a true-colour output the block
    // becomes pixels; the palette copy is kept beside them in the state.
    if (s.penFont && !c.paletteOutput && effectsOrUnderline) {
        s.transparentPen = c.fontTransparentPen;
        if (!(s.palette = copyPalette(c.fontPalette)))
            return ERR_MEM;
        return allocTrueColour(s, c.antiAlias || v.transparency);
    }
    if (s.penFont) {
        const int32_t tp = c.fontTransparentPen;
        if (!(s.pens = gfx_AllocPenPlane(s.outW, s.outH, 1)))
            return ERR_MEM;
        // Areas no glyph touches must read as transparent, hence the fill; a transparent pen of 0
        // or a missing one (-1) skips it.
        if (tp > 0)
            gfx_FillPlaneRect(s.pens, 0, 0, s.outW, s.outH, uint8_t(tp));
        s.transparentPen = tp;
        return (s.palette = copyPalette(c.fontPalette)) ? 0 : ERR_MEM;
    }
    if (s.glyphDepth < 9) {
        int32_t transparencyFlag = int32_t(v.transparency);
        uint32_t made = 0;
        int32_t background = -1;
        const TextRun *r0 = s.runs;
        if (int32_t rc = gfx_PreparePenPlane(
                nullptr, disp_GetCurrentDisplay(), disp_GetCurrentOutput(), s.outW, s.outH, !c.paletteOutput,
                r0->style.color, 0, 0, int32_t(r0->style.pen), 0, 0, v.table, v.count, c.antiAlias, 0, 0, FILLCOLOR,
                nullptr, &transparencyFlag, nullptr, nullptr, c.tags, c.flags, &s.pens, &s.palette, &background,
                &made))
            return rc;
        // A pen plane may be declined without an error; the choice then goes on to the alpha-only
        // and true-colour outputs below.
        if (made) {
            s.transparentPen = background;
            return 0;
        }
        // A shadow or a border answers as a mask would: no alpha of its own.
        if (!c.data->effectTagsUsed && !v.anyShadow && !v.anyBorder &&
            gfx_NeedsOwnAlpha(nullptr, nullptr, 1, c.tags, c.flags)) {
            // Only an alpha channel: its holder draws it in the first run's colour.
            s.transparentPen = int32_t(r0->style.color);
            // In this one case transparentPen carries a colour value instead of a pen number.
            return (s.alpha = gfx_AllocAlpha(s.outW, s.outH, 1, nullptr, 0)) ? 0 : ERR_MEM;
        }
    }
    return allocTrueColour(s, c.antiAlias || v.transparency || s.glyphDepth == 32);
}

// Sets up the working buffers that the runs share, in exactly one of three kinds: pen planes, an
// alpha plane or bit masks. A failed allocation leaves the earlier ones in place for freeBuffers,
// which the caller runs in either case.
int32_t allocBuffers(RunRenderState &s, const Call &c, const Survey &v)
{
    if (s.penFont) {
        s.coverage = gfx_AllocPenPlane(s.bufW, s.bufH, 1);
        if (s.coverage && v.secondBuffer)
            s.coverage2 = gfx_AllocPenPlane(s.bufW, s.bufH, 1);
        if (!s.coverage || (v.secondBuffer && !s.coverage2))
            return ERR_MEM;
    } else if (c.antiAlias) {
        // No second plane is needed here: drawRun makes neither bold nor italic itself when
        // antialiasing.
        if (!(s.coverage = gfx_AllocAlpha(s.bufW, s.bufH, 1, nullptr, 0)))
            return ERR_MEM;
    } else {
        s.bitMask = gfx_AllocMask(nullptr, s.bufW, s.bufH, 1, nullptr, 0);
        if (s.bitMask && v.secondBuffer)
            s.bitMask2 = gfx_AllocMask(nullptr, s.bufW, s.bufH, 1, nullptr, 0);
        if (!s.bitMask || (v.secondBuffer && !s.bitMask2))
            return ERR_MEM;
    }
    if (c.antiAlias && v.anyBorder) {
        // Sized for the largest border of all runs, since they share it: an output 100 wide with a
        // border of 2 needs 105 columns, the glyph grown by 2 on both sides plus one.
        s.accW = s.outW + 2 * v.maxBorder + 1;
        s.accH = c.font0->height + 2 + 2 * v.maxBorder;
        s.accumulator =
            static_cast<uint32_t *>(os_Alloc(uint32_t(s.accW) * uint32_t(s.accH) * sizeof(uint32_t), 1));
        if (!s.accumulator)
            return ERR_MEM;
    }
    return 0;
}

// Frames count from 1 and items from 0. For frame 3, the full mode shows items 0 to 2 and the
// single mode item 2 alone; frame 0 shows everything.
bool drawsRun(const TextDrawData *data, const TextRun *r)
{
    if (r->length <= 0)
        return false;
    if (data->frame == 0)
        return true;
    if (data->frameMode == FRAMEMODE_FULL)
        return r->item < data->frame;
    if (data->frameMode == FRAMEMODE_SINGLE)
        return r->item + 1 == data->frame;
    return true;
}

// Where the underline lies in the line: its top and thickness.
void underlineBar(const FontHandle *f, int32_t *top, int32_t *thickness)
{
    // The rows below the baseline decide: height 20 and baseline 14 leave 6, so the bar is 2 thick
    // and starts at row 16. With one row or none it falls on row 20, the spare row that the glyph
    // height of height + 1 provides.
    const int32_t e = f->height - f->baseline;
    *thickness = std::max(e / 3, 1);
    *top = e >= 2 ? f->baseline + *thickness : e == 1 ? f->baseline + 1 : f->baseline;
}

// The glyph buffer a run leaves for its effects and its glyph pass.
struct RunGlyph {
    // At most one of the two is set: bits for a 1-bit mask, bytes for coverage or pens. The
    // buffers belong to the render state.
    EngineBitmap *bits = nullptr;
    EngineBitmap *bytes = nullptr;
};

// Draws the glyph buffer at every offset of a (2b + 1)-square from (x, y): a square dilation.
void stampSquare(const RunGlyph &g, int32_t x, int32_t y, int32_t gw, int32_t gh, int32_t b, uint32_t color,
                 int32_t pen, RunRenderState &s)
{
    // Costs (2b + 1) squared draws, 25 for a border of 2, and a single one for 0. The square grows
    // right and down from (x, y), so callers start b pixels up and left to centre it.
    for (int32_t i = 0; i <= 2 * b; i++)
        for (int32_t j = 0; j <= 2 * b; j++)
            txt_DrawRunGlyph(g.bits, g.bytes, x + i, y + j, gw, gh, color, pen, &s, 1);
}

// Renders the run into the shared buffer, adds the styles the font lacks, then paints shadow,
// border and text in that order, so that each covers the one before. Runs must be drawn one at a
// time, as the next one reuses the buffers.
int32_t drawRun(RunRenderState &s, const Call &c, TextRun *r)
{
    FontHandle *f = r->style.font ? r->style.font : c.font0;
    const TextStyle &st = r->style;
    const uint32_t flags = st.flags;
    // Ink left of the run's origin needs room in the buffer, so the text is rendered at -m and the
    // buffer is placed m further left. With minX = -2 the origin sits in buffer column 2 and still
    // lands at r->x - minLeft in the block.
    const int32_t m = std::min(r->metrics.minX, 0);
    const int32_t X = r->x + m - s.minLeft, Y = r->y - s.minTop;
    int32_t gw = std::min(r->metrics.inkWidth - m, s.bufW);
    const int32_t gh = std::min(f->height + 1, s.bufH);

    // Antialiased text gets neither style by hand, and a pen font gets no bold, because smearing
    // pens sideways would overwrite pens instead of adding coverage.
    const bool bold = (flags & BOLD) && !font_HasNativeStyle(f, BOLD) && !s.antiAlias && !s.penFont;
    const bool italic = (flags & ITALIC) && !font_HasNativeStyle(f, ITALIC) && !s.antiAlias;
    const bool underline = (flags & UNDERLINED) && !font_HasNativeStyle(f, UNDERLINED);

    int32_t underlineWidth = r->metrics.width;
    if (c.align == JUSTIFIED && r->next && r->next->y == r->y && (r->next->style.flags & UNDERLINED)) {
        // Across the gap justification widened, so that the line stays unbroken.
        const TextRun *n = r->next;
        // Reaches one pixel into the next run: from x = 10 to a run at x = 40, both without left
        // overhang, the bar is 31 wide. The drawn width has to grow with it, or the blits would
        // cut the bar at the glyph's end.
        underlineWidth = n->x + 1 + std::min(n->metrics.minX, 0) - m - (r->x + m);
        gw = std::min(std::max(gw, underlineWidth), s.bufW);
    }
    // A run without any area is a success that draws nothing.
    if (gw < 1 || gh < 1)
        return 0;

    RunGlyph g;
    BitmapSet target{};
    const int32_t spacing = c.data->charSpacing;
    const Encoding encoding = Encoding(c.data->encoding);
    if (s.penFont) {
        const int32_t clearPen = s.transparentPen > 0 ? s.transparentPen : 0;
        // The previous run's glyph is still in the shared buffer, so the area about to be drawn is
        // cleared first, to the transparent pen where the font has one.
        gfx_FillPlaneRect(s.coverage, 0, 0, gw, gh, uint8_t(clearPen));
        target.pens = s.coverage;
        g.bytes = s.coverage;
    } else if (s.antiAlias) {
        gfx_FillPlaneRect(s.coverage, 0, 0, gw, gh, 0);
        target.alpha = s.coverage;
        g.bytes = s.coverage;
    } else {
        gfx_FillMaskRect(s.bitMask, 0, 0, gw, gh, MASKINVISIBLE);
        target.mask = s.bitMask;
        g.bits = s.bitMask;
    }
    if (int32_t rc = font_RenderText(f, &target, -m, 0, r->text, r->length, engineStyle(flags), spacing, encoding,
                                     nullptr, -1, nullptr, nullptr))
        return rc;

    if (bold || italic) {
        EngineBitmap *from = g.bits ? g.bits : g.bytes;
        EngineBitmap *to = g.bits ? s.bitMask2 : s.coverage2;
        // The second buffer can be missing when a 32-bit glyph font without a palette is only
        // bold, since the survey requests none for it; the glyph then stays as rendered.
        if (to) {
            if (g.bits)
                gfx_FillMaskRect(to, 0, 0, gw, gh, MASKINVISIBLE);
            else
                gfx_FillPlaneRect(to, 0, 0, gw, gh, uint8_t(s.transparentPen > 0 ? s.transparentPen : 0));
            auto copy = g.bits ? orMaskRect : copyPenRect;
            // Bold is the glyph laid over itself one pixel to the right: the pass for k = 0 copies
            // it, the pass for k = 1 adds the shifted copy.
            for (int32_t k = 0; k <= (bold ? 1 : 0); k++) {
                if (!italic) {
                    copy(from, 0, 0, to, k, 0, gw, gh, s.bufW, s.bufH);
                    continue;
                }
                // The shear differs from row to row, so italic is copied one row at a time. A left
                // shift starts further into the source row instead of at a negative target column.
                for (int32_t y = 0; y < gh; y++) {
                    const int32_t o = italicShift(f->baseline, y);
                    if (o >= 0)
                        copy(from, 0, y, to, o + k, y, gw, 1, s.bufW, s.bufH);
                    else
                        copy(from, -o, y, to, k, y, gw + o, 1, s.bufW, s.bufH);
                }
            }
            (g.bits ? g.bits : g.bytes) = to;
        }
    }

    // The bar comes after the shear so that it stays level, and before the effects so that shadow
    // and border follow it too.
    if (underline) {
        int32_t top, t;
        underlineBar(f, &top, &t);
        // Starts at the run's origin, which is column -m of the buffer, and not at the overhanging
        // ink.
        int32_t ux = -m, uy = top, uw = underlineWidth, uh = t;
        if (clipToBuffer(&ux, &uy, &uw, &uh, s.bufW, s.bufH)) {
            if (g.bits) {
                gfx_FillMaskRect(g.bits, ux, uy, uw, uh, MASKVISIBLE);
            } else if (s.antiAlias) {
                gfx_FillPlaneRect(g.bytes, ux, uy, uw, uh, 255);
            } else {
                int32_t pen = int32_t(st.pen);
                // Glyphs of fewer than 8 bits do not reach pen 255, so that entry can lend the bar
                // the run's exact colour. It is set again for each underlined run before the
                // buffer is drawn.
                if (s.glyphDepth < 8 && !s.pens && s.palette) {
                    pen = 255;
                    s.palette[255] = st.color & 0xFFFFFF;
                }
                gfx_FillPlaneRect(g.bytes, ux, uy, uw, uh, uint8_t(pen));
            }
        }
    }

    const bool shadow = flags & SHADOW, border = flags & BORDER;
    // A negative border size counts as 0, which still draws the glyph once in the border colour.
    const int32_t b = border ? std::max(st.borderSize, 0) : 0;
    int32_t dx = 0, dy = 0;
    if (shadow)
        shadowOffset(st.shadowDir, st.shadowSize, &dx, &dy);
    const int32_t shadowT = transparencyOf(st.shadowColor);
    const int32_t borderT = transparencyOf(st.borderColor);
    const int32_t textT = transparencyOf(st.color);

    if (shadow) {
        if (!border && !s.antiAlias) {
            txt_DrawRunGlyph(g.bits, g.bytes, X + dx, Y + dy, gw, gh, st.shadowColor, int32_t(st.shadowPen), &s, 1);
        } else if (!border) {
            // Colour and alpha are separate planes, so the shadow goes into both at the same
            // place, with its transparency applied to the alpha.
            if (s.pixels)
                gfx_BlitMaskColorClipped(g.bytes, 0, 0, s.pixels, X + dx, Y + dy, gw, gh, s.bufW, s.bufH, s.outW,
                                         s.outH, st.shadowColor & 0xFFFFFF, COVERAGE_BLEND, nullptr, 255, nullptr, 0,
                                         nullptr, nullptr, 0);
            if (s.alpha)
                gfx_BlitPlaneClipped(g.bytes, 0, 0, s.alpha, X + dx, Y + dy, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                     shadowT ? PLANECOMBINE_SCALE : PLANECOMBINE_NONZERO, 255 - shadowT);
        } else if (s.antiAlias) {
            // The shadow of the bordered text; the accumulator keeps the grown coverage for the
            // border drawn next.
            if (int32_t rc = txt_BuildEdgeAlpha(g.bytes, s.accumulator, s.pixels, s.alpha, b, X - b + dx, Y - b + dy,
                                                gw, gh, s.bufW, s.bufH, s.accW, s.accH, s.outW, s.outH,
                                                st.shadowColor, shadowT, 1))
                return rc;
        } else {
            // The shadow of a bordered text has to be as wide as the text with its border, so it
            // is stamped with the same square, moved by the shadow's offset.
            stampSquare(g, X - b + dx, Y - b + dy, gw, gh, b, st.shadowColor, int32_t(st.shadowPen), s);
        }
    }

    if (border) {
        if (!s.antiAlias) {
            stampSquare(g, X - b, Y - b, gw, gh, b, st.borderColor, int32_t(st.borderPen), s);
        } else {
            if (!shadow) {
                if (int32_t rc = txt_BuildEdgeAlpha(g.bytes, s.accumulator, s.pixels, s.alpha, b, X - b, Y - b, gw,
                                                    gh, s.bufW, s.bufH, s.accW, s.accH, s.outW, s.outH,
                                                    st.borderColor, borderT, 1))
                    return rc;
            } else if (s.pixels && s.alpha) {
                // Building the shadow's edge has left the grown coverage in the accumulator, so
                // the border only needs a blit of it in another colour, without the shadow's
                // offset.
                gfx_BlitMaskColorClipped(nullptr, 0, 0, s.pixels, X - b, Y - b, gw + 1 + 2 * b, f->height + 2 + 2 * b,
                                         s.accW, s.accH, s.outW, s.outH, st.borderColor & 0xFFFFFF, COVERAGE_16BIT,
                                         s.alpha, 255 - borderT, s.accumulator, s.accW, nullptr, nullptr, 0);
            }
            // The glyph laid into its border.
            if (s.pixels && !textT && !borderT) {
                // With text and border both opaque, the glyph blends straight over the border's
                // pixels and the alpha channel is left as the border made it.
                gfx_BlitMaskColorClipped(g.bytes, 0, 0, s.pixels, X, Y, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                         st.color & 0xFFFFFF, COVERAGE_BLEND, nullptr, 255, nullptr, 0, nullptr,
                                         nullptr, 0);
            } else {
                // The alpha has to be combined with the glyph before the colour goes in, because
                // the colour blit reads the alpha. Fully transparent text changes the alpha and
                // puts no colour down.
                if (s.alpha)
                    gfx_BlitPlaneClipped(g.bytes, 0, 0, s.alpha, X, Y, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                         PLANECOMBINE_INVERT, 0);
                if (s.pixels && textT != 255)
                    gfx_BlitMaskColorClipped(g.bytes, 0, 0, s.pixels, X, Y, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                             st.color & 0xFFFFFF, COVERAGE_ALPHA, s.alpha, 255 - textT, nullptr, 0,
                                             nullptr, nullptr, 0);
            }
            // The antialiased text is already in place at this point; a border without
            // antialiasing goes on to the glyph draw at the end.
            return 0;
        }
    }

    if (s.antiAlias) {
        if (!shadow) {
            if (s.alpha)
                gfx_BlitPlaneClipped(g.bytes, 0, 0, s.alpha, X, Y, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                     textT ? PLANECOMBINE_SCALE : PLANECOMBINE_NONZERO, 255 - textT);
            if (s.pixels)
                gfx_BlitMaskColorClipped(g.bytes, 0, 0, s.pixels, X, Y, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                         st.color & 0xFFFFFF, COVERAGE_BLEND, nullptr, 255, nullptr, 0, nullptr,
                                         nullptr, 0);
        } else if (s.pixels) {
            // The shadow has already left alpha in this area, so the text is blended against that
            // alpha instead of filling the channel first as the plain case does.
            gfx_BlitMaskColorClipped(g.bytes, 0, 0, s.pixels, X, Y, gw, gh, s.bufW, s.bufH, s.outW, s.outH,
                                     st.color & 0xFFFFFF, COVERAGE_ALPHA, s.alpha, 255, nullptr, 0, nullptr, nullptr,
                                     0);
        }
        return 0;
    }
    txt_DrawRunGlyph(g.bits, g.bytes, X, Y, gw, gh, st.color, int32_t(st.pen), &s, 0);
    return 0;
}

}  // namespace

// Changes the runs it is given: their x by start offset and alignment, and on a true-colour output
// their pen words. On success the caller owns the planes and the palette in out; on an error out
// holds the geometry at most, without planes.
int32_t txt_RenderRuns(TextDrawData *data, int32_t startOffset, int32_t wrapWidth, uint32_t antiAlias, int32_t align,
                       uint32_t measureOnly, TextRun *runs, TextImage *out, int32_t blankWidth, uint32_t trueColor,
                       const DrawTags *tags, uint32_t flags)
{
    *out = TextImage{};
    out->transparentPen = -1;
    if (!runs)
        return 0;

    Call c{};
    c.data = data;
    // The first run's font stands for the whole block: its height sets the line step and the
    // buffer height, and its glyph depth and palette choose the kind of output.
    c.font0 = runs->style.font ? runs->style.font : font_DefaultFont();
    if (!c.font0)
        return ERR_WRONGUSAGE;
    c.fontPalette = font_GetPalette(c.font0);
    c.fontTransparentPen = font_GetTransparentPen(c.font0);
    c.paletteOutput = !trueColor && txt_IsPaletteOutput() ? 1 : 0;
    c.antiAlias = antiAlias ? 1 : 0;
    c.align = align;
    c.tags = tags;
    c.flags = flags;
    const int32_t glyphDepth = font_GetGlyphDepth(c.font0);
    const uint32_t penFont = c.fontPalette && glyphDepth > 1;
    // A pen font's glyphs are pens: its engine has no coverage to give.
    if (penFont)
        c.antiAlias = 0;

    // The start offset applies only to a block that stays on its first line, where all runs move
    // left by it. As soon as a run lies lower, the offset is reported as 0 and the runs keep their
    // places.
    bool firstLineOnly = true;
    for (TextRun *r = runs; r; r = r->next)
        firstLineOnly = firstLineOnly && r->y == 0;
    if (!firstLineOnly)
        startOffset = 0;
    else
        for (TextRun *r = runs; r; r = r->next)
            r->x -= startOffset;

    Survey v;
    survey(runs, c.paletteOutput, penFont || glyphDepth == 32, v);

    // The wrap width counts from the text's origin, so the overhang to the left is added to it:
    // with minLeft = -2, maxRight = 50 and a wrap width of 40 the block is 42 wide, not 52.
    int32_t width = v.maxRight - v.minLeft;
    if (wrapWidth > 0)
        width = std::min(width, wrapWidth - v.minLeft);
    // One line plus the effects and the last line's position: font height 16, effects 1 above and
    // 3 below and a last line at 32 give 16 + 1 + 1 + 3 + 32 = 53.
    const int32_t height = c.font0->height + 1 - v.minTop + v.maxBottom + v.maxY;
    const int32_t lineEndLimit = std::min(v.maxLineEnd, width - 1);
    out->offsetX = v.minLeft;
    out->offsetY = v.minTop;
    out->width = out->depth = width;
    out->height = height;
    out->startOffset = startOffset;

    // Done for measuring too, so the runs hold their final x even when nothing is rendered.
    alignLines(runs, align, lineEndLimit, c.font0->height + data->lineSpacing, blankWidth);
    if (measureOnly)
        return 0;

    RunRenderState s{};
    s.runs = runs;
    s.transparentPen = -1;
    s.outW = width;
    s.outH = height;
    s.bufW = width;
    s.bufH = c.font0->height + 1;
    s.antiAlias = c.antiAlias;
    s.penFont = penFont;
    s.paletteOutput = c.paletteOutput;
    s.minLeft = v.minLeft;
    s.minTop = v.minTop;
    s.glyphDepth = glyphDepth;
    s.effects = v.anyShadow || v.anyBorder;
    // Without a transparent pen both modes stay 0.
    if (penFont && c.fontTransparentPen >= 0) {
        s.penBlitModes[0] = PLANECOMBINE_NOTKEYVALUE;
        s.penBlitModes[1] = PLANECOMBINE_NOTKEY;
    }

    int32_t rc = allocOutput(s, c, v);
    if (!rc)
        rc = allocBuffers(s, c, v);
    // The first failing run ends the loop. The working buffers are released either way, the output
    // only after an error.
    for (TextRun *r = runs; r && !rc; r = r->next)
        if (drawsRun(data, r))
            rc = drawRun(s, c, r);
    freeBuffers(s);
    if (rc) {
        freeOutput(s);
        return rc;
    }
    out->pixels = s.pixels;
    out->mask = s.mask;
    out->alpha = s.alpha;
    out->pens = s.pens;
    out->palette = s.palette;
    out->transparentPen = s.transparentPen;
    return 0;
}

// True for a current output of 1 to 8 bits, and otherwise when the current display has a palette
// picture. Without either it answers false, so text renders as true colour.
bool txt_IsPaletteOutput()
{
    const RenderTarget *t = disp_GetCurrentOutput();
    if (t && t->depth > 0 && t->depth <= 8)
        return true;
    const DisplayRecord *d = disp_GetCurrentDisplay();
    return d && d->palettePicture;
}
