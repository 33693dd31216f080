// The text draw: checks, the fast direct path for plain one-colour text, and the general path
// (scaled fonts, layout, the run renderer, placement and delivery).
#include "text/txt_draw.h"

#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/transform/gfx_transform.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "text/txt_runs.h"
#include "text/txt_textlayer.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

// Treats v as the special position c when it lies within GFX_POSITIONOFFSET of it, both ends
// included, so CENTER plus a small pixel offset still counts as CENTER and not as a plain
// coordinate.
bool inBand(int32_t v, int32_t c)
{
    return v >= c - GFX_POSITIONOFFSET && v <= c + GFX_POSITIONOFFSET;
}

// The comparison is exact, with no tolerance: a matrix that misses 1.0 by a rounding error counts
// as a real transform and leaves the fast path.
bool isIdentity(const double *m)
{
    return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
}

// No transform at all counts as the identity. The address of m0 is read as an array of four
// doubles, so m0 to m3 must stay adjacent and in that order in DrawTransform. The anchor is not
// looked at here; callers test it themselves.
bool identityTransform(const DrawTransform *t)
{
    return !t || isIdentity(&t->m0);
}

// True for a font that brings its own palette and has glyphs of more than one bit per pixel, which
// therefore cannot be drawn in one single colour.
bool penFont(FontHandle *f)
{
    return font_GetPalette(f) && font_GetGlyphDepth(f) > 1;
}

// Without a selected output the display's background picture stands in. The cast relies on the
// picture beginning with its RenderTarget. The result is still null when the display has no
// background picture, so callers must test it.
RenderTarget *currentTarget(DisplayRecord *display)
{
    RenderTarget *t = disp_GetCurrentOutput();
    if (!t && display)
        t = reinterpret_cast<RenderTarget *>(display->bgpic);
    return t;
}

// Rounds towards zero on both sides: 7 at 0.5 gives 3, and -7 at 0.5 gives -3, not -4.
int32_t truncScale(int32_t v, double f)
{
    return int32_t(std::trunc(double(v) * f));
}

// The draw may scale the font and the record's metrics; every way out puts both back, so that
// neither a later draw nor a layer's copy sees them scaled.
struct ScaleGuard {
    FontHandle *font = nullptr;
    TextDrawData *data = nullptr;
    TextDrawData saved{};
    // Horizontal measures take sx, the line and list spacings sy; the border and shadow sizes have
    // one value for both axes and follow sx. The record is copied before the first change, because
    // the destructor restores from that copy.
    void scale(FontHandle *f, TextDrawData *d, double sx, double sy, bool cursor)
    {
        font = f;
        data = d;
        saved = *d;
        font_SetScale(f, sx, sy);
        d->leftMargin = truncScale(d->leftMargin, sx);
        d->wrapWidth = truncScale(d->wrapWidth, sx);
        d->charSpacing = truncScale(d->charSpacing, sx);
        for (int32_t i = 0; i < TXT_MAXTABS; i++)
            d->tabStops[i] = truncScale(d->tabStops[i], sx);
        d->style.borderSize = truncScale(d->style.borderSize, sx);
        d->style.shadowSize = truncScale(d->style.shadowSize, sx);
        if (cursor) {
            d->cursorX = truncScale(d->cursorX, sx);
            d->cursorY = truncScale(d->cursorY, sy);
        }
        d->lineSpacing = truncScale(d->lineSpacing, sy);
        for (int32_t i = 0; i < TXT_LISTSLOTS; i++)
            d->listSpacing[i] = truncScale(d->listSpacing[i], sy);
        // Scaling can push the sizes out of their range: a border of 1 at 0.5 becomes 0 and is
        // brought back to 1, one of 40 at 2.0 becomes 80 and is cut to 64.
        txt_ClampTextStyle(&d->style);
    }
    ~ScaleGuard()
    {
        // The font is set in scale() and nowhere else, so a guard that was never used changes
        // nothing.
        if (!font)
            return;
        // The font returns to 1.0 and not to an earlier scale, so fonts must stand at 1.0 between
        // draws.
        font_SetScale(font, 1.0, 1.0);
        // The fields are put back one by one instead of copying the whole record, because the draw
        // has meanwhile stored results in it, such as breakWords and the image offsets, which a
        // full copy would overwrite with old values.
        data->leftMargin = saved.leftMargin;
        data->wrapWidth = saved.wrapWidth;
        data->charSpacing = saved.charSpacing;
        std::memcpy(data->tabStops, saved.tabStops, sizeof saved.tabStops);
        data->style.borderSize = saved.style.borderSize;
        data->style.shadowSize = saved.style.shadowSize;
        data->lineSpacing = saved.lineSpacing;
        std::memcpy(data->listSpacing, saved.listSpacing, sizeof saved.listSpacing);
    }
};

// The work buffers of one general draw, freed on every way out; the recorded break and tab
// arrays made here stay only where later layouts of the same record replay them.
struct WorkBuffers {
    TextDrawData *data = nullptr;
    char *copy = nullptr;
    uint32_t *colors = nullptr;
    TextRun *runs = nullptr;
    BulletLabel *labels = nullptr;
    // The made flags mark arrays allocated by this draw. Arrays that were already in the record
    // are replayed and must survive, whatever the keep flags say.
    bool madeBreaks = false, madeTabs = false;
    bool keepBreaks = false, keepTabs = false;
    // The runs point into the copy and into the labels, so all of these go together once the image
    // is rendered. A dropped array also has its pointer and count cleared; otherwise the next draw
    // would take the dangling pointer for a recorded layout and replay it.
    ~WorkBuffers()
    {
        os_Free(copy);
        os_Free(colors);
        txt_FreeRuns(runs);
        txt_FreeBulletLabels(labels);
        if (madeBreaks && !keepBreaks) {
            os_Free(data->breakWords);
            data->breakWords = nullptr;
            data->breakCount = 0;
        }
        if (madeTabs && !keepTabs) {
            os_Free(data->tabChoices);
            data->tabChoices = nullptr;
            data->tabChoiceCount = 0;
        }
    }
};

// Owns the rendered bitmaps until release(), so that an error return on the way to delivery frees
// them. Code that hands the bitmaps on must copy the pointers first and then call release().
struct OwnedImage {
    TextImage t{};
    ~OwnedImage() { gfx_FreeBitmapSet(&t.pixels, &t.mask, &t.alpha, &t.pens, &t.palette); }
    // Clears just the five pointers; the size, offsets, depth and transparent pen stay readable
    // afterwards.
    void release() { t.pixels = t.mask = t.alpha = t.pens = nullptr, t.palette = nullptr; }
};

// Derives the depth from the planes present: a pen image has the font's glyph depth for a palette
// font and 1 otherwise, an alpha-only image 8, pixels 24, or 32 with a mask or alpha. It must be
// asked again after a transform, which may add or drop planes.
int32_t depthCode(const TextImage &t, FontHandle *font)
{
    if (t.pens)
        return font && penFont(font) ? font_GetGlyphDepth(font) : 1;
    if (!t.pixels)
        return 8;
    return t.mask || t.alpha ? 32 : 24;
}

// ---- the fast path ----

struct FastOutput {
    BitmapSet set{};
    BitmapSet second{};   // the display's second copy of its back buffer
    bool display = false;
    int32_t width = 0, height = 0;
};

// Chooses the bitmaps the font manager writes into and reports false when the selection has none.
// Pens are taken where there are no pixels, so one kind of plane is set. The second set is filled
// when the display's output is scaled and its back buffer is a different bitmap from the
// background copy; drawing into the same one twice would blend anti-aliased edges twice.
bool fastOutput(DisplayRecord *display, RenderTarget *target, FastOutput &o)
{
    const SelectionState &sel = display->selection;
    if (sel.targetType == SELTARGET_DISPLAY) {
        o.display = true;
        const DisplayBuffer &b = display->backgroundCopy;
        o.set.pixels = b.pixels;
        o.set.pens = b.pixels ? nullptr : b.pens;
        const DisplayBuffer &c = display->backBuffer;
        if (gfx_DisplayScaledOutput(display) && (c.pixels != b.pixels || c.pens != b.pens)) {
            o.second.pixels = c.pixels;
            o.second.pens = c.pixels ? nullptr : c.pens;
        }
    } else if (sel.targetType == ALPHACHANNEL) {
        o.set.alpha = sel.alpha;
    } else {
        o.set.pixels = sel.pixels;
        o.set.pens = sel.pixels ? nullptr : sel.pens;
    }
    o.width = target ? target->scaledWidth : 0;
    o.height = target ? target->scaledHeight : 0;
    return o.set.pixels || o.set.pens || o.set.alpha;
}

// Finds the one value the glyphs are written with, in the form the output stores: a pen, an alpha
// level or 0xRRGGBB. In pen mode the style's pen wins before the colour is looked at. An alpha
// channel without a palette takes the low byte, so colour 0x1234FF writes 255.
int32_t fastValue(const TextDrawData *data, DisplayRecord *display, RenderTarget *target, uint32_t paletteOutput)
{
    const SelectionState &sel = display->selection;
    if (paletteOutput && pal_PaletteMode == PALETTEMODE_PEN)
        return int32_t(data->style.pen);
    // The top byte carries transparency and would disturb both the nearest-pen search and the
    // stored colour.
    const uint32_t color = data->style.color & 0xFFFFFF;
    if (sel.targetType == ALPHACHANNEL)
        return sel.palette ? pal_FindNearestPen(color, sel.palette, sel.depth) : int32_t(color & 0xFF);
    if (sel.targetType == SELTARGET_DISPLAY && !display->backgroundCopy.pixels && display->backgroundCopy.pens &&
        target && target->palette)
        return pal_FindNearestPen(color, target->palette, target->depth);
    if (sel.targetType == SELTARGET_PIXELS && !sel.pixels && sel.pens && sel.palette)
        return pal_FindNearestPen(color, sel.palette, sel.depth);
    return int32_t(color);
}

struct Box {
    int32_t x1, y1, x2, y2;  // inclusive
};

// The first rectangle replaces the box instead of being merged; merging into the zeroed box would
// pull the corner 0,0 into the refreshed area.
void growRect(Box &r, bool &any, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!any) {
        r = Box{x0, y0, x1, y1};
        any = true;
        return;
    }
    r.x1 = std::min(r.x1, x0);
    r.y1 = std::min(r.y1, y0);
    r.x2 = std::max(r.x2, x1);
    r.y2 = std::max(r.y2, y1);
}

// Draws line by line straight into the output without building runs or an image. It relies on
// txt_TakesFastPath having refused tabs, tags, styles and wrapping, and handles just line breaks
// and doubled brackets. For Print it moves the display's cursor as it goes.
int32_t drawFast(VMState *vm, TextDrawData *data, int32_t kind, uint32_t noTags, DisplayRecord *display,
                 RenderTarget *target, int32_t startX, int32_t startY, const TextScan &scan, uint32_t paletteOutput)
{
    SelectionState &sel = display->selection;
    // The selection's hook has to run before fastOutput reads the bitmaps, since that is when an
    // unprepared target is made ready.
    if (kind != OBJ_TEXTOBJECT && sel.targetType != SELTARGET_DISPLAY && target && !target->prepared &&
        sel.prepare)
        if (int32_t rc = sel.prepare(vm))
            return rc;
    FastOutput o;
    if (!fastOutput(display, target, o))
        return 0;
    FontHandle *font = data->style.font ? data->style.font : font_DefaultFont();
    const int32_t pen = fastValue(data, display, target, paletteOutput);
    // The other style flags need no translation: txt_TakesFastPath lets through nothing but NORMAL
    // and ANTIALIAS.
    const uint32_t style = (data->style.flags & ANTIALIAS) ? uint32_t(FONTSTYLE_ANTIALIAS) : 0u;
    // A negative line spacing down to minus the font height has been let through, so the step can
    // be 0 (height 8, spacing -8) and the lines then lie on top of each other.
    const int32_t lineStep = font->height + data->lineSpacing;
    const double anchorX = 0.0, anchorY = 0.0;  // the fast path takes only unanchored blocks of lines
    Box clip{0, 0, o.width - 1, o.height - 1};
    if (target && target->clipRegion) {
        const ClipRegion *c = target->clipRegion;
        // The region's bounding box is enough, because regions with a shape do not reach this
        // path. The box is inclusive: x 10 and width 20 end at 29.
        clip = Box{c->x, c->y, c->x + c->width - 1, c->y + c->height - 1};
    }
    const Rect clipRect{clip.x1, clip.y1, clip.x2 - clip.x1 + 1, clip.y2 - clip.y1 + 1};
    int32_t penX = startX;
    // The height of the whole block goes in, so that a special position places all lines together:
    // 3 lines with a step of 10 count as 30.
    int32_t penY = gfx_ResolveYPosition(startY, scan.lines * lineStep, 0, 0.0);
    // After a line break Print returns to the display's left margin, while TextOut returns to the
    // x it started at.
    const int32_t lineStartX = kind == OBJ_PRINT ? display->textMarginLeft : startX;
    const Encoding encoding = data->encoding;
    const char *text = data->text ? data->text : "";
    const size_t length = std::strlen(text);
    // One buffer serves all lines: dropping carriage returns and joining doubled brackets can
    // shorten a line but not lengthen it. The extra byte keeps the request above zero for an empty
    // text.
    char *line = static_cast<char *>(os_Alloc(length + 1, 0));
    if (!line)
        return ERR_MEM;
    Box covered{};
    bool any = false;
    int32_t rc = 0;
    const char *p = text;
    for (;;) {
        int32_t n = 0;
        for (; *p && *p != '\n'; p++) {
            if (*p == '\r')
                continue;
            line[n++] = *p;
            // "[[" and "]]" are one bracket each.
            if (!noTags && (*p == '[' || *p == ']') && p[1] == *p)
                p++;
        }
        // An empty line measures and draws nothing, but the line break after it still moves the
        // pen down.
        if (n > 0) {
            TextMetrics m{};
            // Errors leave the loop instead of returning, so that the buffer is freed and the
            // lines already drawn are still shown before the error is passed on.
            if ((rc = font_MeasureText(font, line, n, style, data->charSpacing, encoding, &m, nullptr)))
                break;
            const int32_t x = penX - int32_t(std::trunc(anchorX * double(m.maxX + 1 - m.minX)));
            const int32_t y = penY - int32_t(std::trunc(anchorY * double(font->height)));
            if ((rc = font_RenderText(font, &o.set, x, y, line, n, style, data->charSpacing, encoding, &clipRect, pen,
                                      nullptr, nullptr)))
                break;
            if (o.second.pixels || o.second.pens)
                if ((rc = font_RenderText(font, &o.second, x, y, line, n, style, data->charSpacing, encoding, &clipRect,
                                          pen, nullptr, nullptr)))
                    break;
            // The box takes the ink from minX to maxX, which may reach beyond the advance, while
            // the pen below moves by the advance width.
            growRect(covered, any, x + m.minX, y, x + m.maxX, y + font->height - 1);
            penX += m.width;
            if (kind == OBJ_PRINT)
                display->cursorX = penX;
        }
        if (*p != '\n')
            break;
        p++;
        penX = lineStartX;
        penY += lineStep;
        if (kind == OBJ_PRINT) {
            // A line break at the end of the text counts too: after "abc" and a line break the
            // Print cursor stands at the left margin, one line further down.
            display->cursorX = display->textMarginLeft;
            display->cursorY += lineStep;
        }
    }
    os_Free(line);
    if (!any)
        return rc;
    if (o.display) {
        if (o.second.pixels || o.second.pens) {
            // With a second copy the output is scaled, so the whole area is refreshed by force
            // instead of the rectangle covered in unscaled coordinates.
            disp_RefreshRect(o.second.pixels, 0, 0, display, 0, 0, o.width, o.height, o.second.pens,
                             target ? target->palette : nullptr, REFRESH_FORCE);
        } else {
            // Glyphs may have been cut at the clip box, so the refresh is cut to it as well; a
            // text lying wholly outside leaves an empty box and no refresh.
            covered.x1 = std::max(covered.x1, clip.x1);
            covered.y1 = std::max(covered.y1, clip.y1);
            covered.x2 = std::min(covered.x2, clip.x2);
            covered.y2 = std::min(covered.y2, clip.y2);
            if (covered.x2 >= covered.x1 && covered.y2 >= covered.y1)
                disp_RefreshRect(o.set.pixels, covered.x1, covered.y1, display, covered.x1, covered.y1,
                                 covered.x2 - covered.x1 + 1, covered.y2 - covered.y1 + 1, o.set.pens,
                                 target ? target->palette : nullptr, 0);
        }
    } else if (display->doubleBuffering) {
        disp_AddDirtyRect(&display->dirty, covered.x1, covered.y1, covered.x2 - covered.x1 + 1,
                          covered.y2 - covered.y1 + 1);
    }
    return rc;
}

// ---- delivery ----

// Puts a finished image on the output at x, y (its top-left before the anchor).
int32_t putOnOutput(VMState *vm, DisplayRecord *display, RenderTarget *target, TextImage &t, int32_t x, int32_t y,
                    const DrawTransform &tr, DrawTags *tags)
{
    // The anchor is a fraction of the final image size: 0.5 on a width of 101 moves the image 50
    // pixels left.
    x -= int32_t(std::trunc(double(t.width) * tr.anchorX));
    y -= int32_t(std::trunc(double(t.height) * tr.anchorY));
    // The mask and alpha are passed by address because the filters may replace them; the owner
    // then frees the new ones through the same TextImage.
    if (int32_t rc = gfx_ApplyStyleFilters(tags, t.pixels, &t.mask, &t.alpha, t.pens, t.palette, t.width, t.height))
        return rc;
    SelectionState &sel = display->selection;
    if (sel.targetType == SELTARGET_BGPIC) {
        // Drawing into a background picture ends here by marking the target's bounds for
        // redrawing; nothing is blitted.
        layer_AddBoundsToRects(vm, &display->dirty, target, nullptr);
        return 0;
    }
    if (sel.targetType == SELTARGET_DISPLAY && gfx_DisplayScaledOutput(display)) {
        // The scaled refresh of the display shows the text; nothing goes in unscaled.
        if (display->input.scaleX != 1.0 || display->input.scaleY != 1.0)
            return 0;
    } else if (display->doubleBuffering && !display->adapterDoubleBuffer && !sel.video) {
        // This marks the area for the next buffer swap where the program does the double buffering
        // itself; the adapter's own buffering and video targets are left out.
        disp_AddDirtyRect(&display->dirty, x, y, t.width, t.height);
    }
    // The key word is the transparent pen of a pen block and the colour of an alpha-only one.
    return gfx_Blit(vm, t.pixels, 0, 0, sel.pixels, nullptr, nullptr, 0, x, y, t.width, t.height, t.width, t.height,
                    target ? target->scaledWidth : 0, target ? target->scaledHeight : 0,
                    BLIT_DRAWBUFFER | BLIT_REDRAW | BLIT_DIRECT, t.mask, t.alpha, t.pens, t.palette, t.transparentPen,
                    -1, -1, -1, target ? target->clipRegion : nullptr, nullptr);
}

// Transforms the image through the matrix (a rotation or mirror left by a scaled font, or the
// whole transform of a font that cannot scale); x, y move to where the result lies.
int32_t transformImage(VMState *vm, DisplayRecord *display, TextImage &t, const double *matrix, uint32_t smooth,
                       const double *anchor, int32_t &x, int32_t &y)
{
    EngineBitmap *p = nullptr, *m = nullptr, *a = nullptr, *pens = nullptr;
    int32_t nx = 0, ny = 0, nw = 0, nh = 0;
    // For a pen image, the corners that a rotation uncovers are filled with the transparent pen,
    // so they stay invisible.
    const int32_t fill = t.pens ? t.transparentPen : -1;
    if (int32_t rc = gfx_ScaleOrTransform(vm, XFORM_BITMAPS, nullptr, t.pixels, t.mask, t.alpha, t.pens, 0, 0, x, y,
                                          t.width, t.height, anchor, matrix, smooth, fill, display, &p, &m, &a,
                                          &pens, &nx, &ny, &nw, &nh))
        return rc;
    // A set that the transform left without pixels keeps its colour in the key word.
    EngineBitmap *oldPixels = t.pixels, *oldMask = t.mask, *oldAlpha = t.alpha, *oldPens = t.pens;
    // The palette is left out of the freeing on purpose: the new pens still index the same one,
    // which remains in t.
    gfx_FreeBitmapSet(&oldPixels, &oldMask, &oldAlpha, &oldPens, nullptr);
    t.pixels = p;
    t.mask = m;
    t.alpha = a;
    t.pens = pens;
    t.width = nw;
    t.height = nh;
    x = nx;
    y = ny;
    return 0;
}

}  // namespace

// Makes one pass over the text to choose the path and to size the work buffers, so its counts must
// not fall below what the layout meets. With tags on, "[[" counts as one bracket. "a b", a tab and
// "c" give one line, one tab and two break places. The look-ahead stops at the terminating NUL
// because the tests run left to right.
void txt_ScanText(const char *text, Encoding encoding, uint32_t noTags, TextScan *out)
{
    *out = TextScan{};
    // Lines are line breaks plus one, so an empty text has one line.
    out->lines = 1;
    const bool utf8 = encoding == ENCODING_UTF8;
    for (const char *p = text; *p; p++) {
        const uint8_t c = uint8_t(*p);
        if (c == '[') {
            out->brackets++;
            if (!noTags) {
                if (p[1] == '[')
                    p++;
                else
                    out->formatTags = 1;
            }
        } else if (c == ']' && !noTags) {
            // A lone "]" goes to the layout, which refuses it.
            if (p[1] == ']')
                p++;
            else
                out->formatTags = 1;
        } else if (c == '\t') {
            out->tabs++;
            out->breakPlaces++;
        } else if (c == '\n') {
            out->lines++;
            out->breakPlaces++;
        } else if (c == '\r' || c == ' ') {
            // A carriage return is counted as a possible break, though the fast path skips it when
            // drawing.
            out->breakPlaces++;
        } else if (utf8 && c == 0xE2 && uint8_t(p[1]) == 0x80 && uint8_t(p[2]) == 0x8B) {
            out->softBreaks = 1;
            out->breakPlaces++;
            // The loop's own step skips the third byte of the zero-width space, so the sequence
            // counts as a single break place.
            p += 2;
        } else if (utf8 && c == 0xC2 && uint8_t(p[1]) == 0xAD) {
            out->softBreaks = 1;
            out->breakPlaces++;
            p += 1;
        }
    }
}

// Decides without drawing or changing the record. Anything that needs runs, an intermediate image
// or compositing is refused, and a wrong "true" would draw the text without it. A refusal costs
// just time, since the general path handles these cases too.
bool txt_TakesFastPath(const TextDrawData *data, int32_t kind, uint32_t trueColor, const DrawTransform *transform,
                       const TextScan &scan, const DisplayRecord *display, const RenderTarget *target, int32_t startX,
                       uint32_t paletteOutput)
{
    FontHandle *font = data->style.font ? data->style.font : font_DefaultFont();
    if ((kind != OBJ_TEXTOUT && kind != OBJ_PRINT) || !font || font->kind == FONTKIND_PLUGIN || !display)
        return false;
    // A centred or right-aligned x needs the text's width before drawing, which drawFast does not
    // work out. A Print text starts at the cursor, a real coordinate, so the test is for TextOut
    // alone.
    if (kind == OBJ_TEXTOUT && (inBand(startX, CENTER) || inBand(startX, LEFT) || inBand(startX, RIGHT)))
        return false;
    const uint32_t s = data->style.flags;
    // The flags are compared as a whole, so BOLD, SHADOW or another bit beside ANTIALIAS sends the
    // text to the general path.
    if (s != NORMAL && s != ANTIALIAS && s != (NORMAL | ANTIALIAS))
        return false;
    if (!paletteOutput && (data->style.color >> 24))
        return false;
    if (target && target->clipRegion && target->clipRegion->shape)
        return false;
    if (scan.softBreaks || scan.tabs || scan.formatTags)
        return false;
    const double ax = transform ? transform->anchorX : 0.0, ay = transform ? transform->anchorY : 0.0;
    if ((ax != 0.0 || ay != 0.0) && scan.lines > 1)
        return false;
    // Recorded break words mean an earlier layout is to be replayed, which drawFast cannot do.
    if (!identityTransform(transform) || data->breakWords || data->align != LEFT || data->listMode)
        return false;
    // Wrapping is no obstacle when a single line surely fits, so the text is measured once here
    // instead of being laid out.
    if (data->wrapWidth != 0) {
        if (scan.lines > 1 || data->wrapWidth < 0)
            return false;
        const char *text = data->text ? data->text : "";
        TextMetrics m{};
        const uint32_t style = (s & ANTIALIAS) ? uint32_t(FONTSTYLE_ANTIALIAS) : 0u;
        // A failed measurement is not reported from here; the general path measures again and
        // returns the error.
        if (font_MeasureText(font, text, int32_t(std::strlen(text)), style, data->charSpacing, data->encoding, &m,
                             nullptr))
            return false;
        // Print wraps at the right margin, an absolute x: its text starts at the cursor.
        const int32_t from = kind == OBJ_PRINT ? startX : 0;
        // Takes whichever reaches further, advance or ink. Touching the limit already refuses:
        // with a limit of 100, a width of 99 is fast and 100 is not. For a Print at x 40 a width
        // of 60 reaches the limit. The sum is made in 64 bits so that it cannot overflow.
        if (int64_t(from) + std::max(m.width, m.maxX + 1) >= data->wrapWidth)
            return false;
    }
    const SelectionState &sel = display->selection;
    if (sel.video)
        return false;
    // Outputs not named below, such as a mask or a background picture, stay refused. A display
    // qualifies while its layers are off, since with layers on the text must become a layer.
    bool output = false;
    if (sel.targetType == SELTARGET_DISPLAY)
        output = !display->layersOn;
    else if (sel.targetType == SELTARGET_PIXELS)
        output = !sel.mask && !sel.alpha;
    else if (sel.targetType == ALPHACHANNEL)
        output = !(s & ANTIALIAS);
    if (!output)
        return false;
    if (penFont(font) && target && target->depth > 0 && target->depth <= 8 && trueColor)
        return false;
    return true;
}

// Draws the text onto the output, makes or updates a layer, or hands the image to the caller
// through out. The general path runs scale, layout, rendering, placement, delivery. ScaleGuard,
// WorkBuffers and OwnedImage clean up on every return; they are declared in that order, so the
// font scale and metrics go back last, after the image and buffers are gone.
int32_t txt_DrawText(VMState *vm, intptr_t layer, void *layerArg, TextDrawData *data, int32_t kind, uint32_t noTags,
                     uint32_t trueColor, const DrawTransform *transform, DrawTags *tags, uint32_t flags,
                     TextImage *out)
{
    DisplayRecord *display = disp_GetCurrentDisplay();
    if (!display)
        display = gfx_SpareDisplay();
    RenderTarget *target = currentTarget(display);
    FontHandle *font = data->style.font ? data->style.font : font_DefaultFont();
    if (!font)
        return ERR_WRONGUSAGE;
    const uint32_t layersOn = display->layersOn;

    // 1: a palette output has neither anti-aliasing nor a transparency byte.
    const uint32_t paletteOutput = !trueColor && txt_IsPaletteOutput() ? 1 : 0;
    if (paletteOutput) {
        data->style.flags &= ~uint32_t(ANTIALIAS);
        data->style.color &= 0xFFFFFF;
        if (!layersOn && tags)
            tags->transparency = 0;
    }

    // 2: the checks, in this order.
    const char *text = data->text ? data->text : "";
    const size_t length = std::strlen(text);
    // This follows the palette step, which clears ANTIALIAS, so a font without anti-aliasing is
    // not refused on a palette output.
    if ((data->style.flags & ANTIALIAS) && !font->antiAlias)
        return ERR_ANTIALIAS;
    if (data->encoding == ENCODING_UTF8 && !chr_Utf8Validate(text, uint32_t(length), nullptr))
        return ERR_INVALIDUTF8;
    if (data->lineSpacing < -font->height)
        return ERR_WRONGUSAGE;
    if (data->listMode && data->align != LEFT)
        return ERR_WRONGUSAGE;
    if (data->wrapWidth < 0)
        return ERR_WRONGUSAGE;

    // 3: where the fast path starts.
    int32_t startX = 0, startY = 0;
    if (kind == OBJ_TEXTOUT || (flags & TXTDRAW_RENDERONLY)) {
        startX = data->image.x;
        startY = data->image.y;
    } else if (kind == OBJ_PRINT) {
        startX = data->cursorX;
        startY = data->cursorY;
    }

    // 4: a plug-in that draws whole texts lays out no lists.
    if (font->drawsWholeText && data->listMode)
        return ERR_PLUGINSUPPORT;

    // 5, 6
    TextScan scan;
    txt_ScanText(text, data->encoding, noTags, &scan);
    // A render-only call must produce an image for a layer or object, so it may not take the path
    // that writes straight to the output.
    if (!(flags & TXTDRAW_RENDERONLY) &&
        txt_TakesFastPath(data, kind, trueColor, transform, scan, display, target, startX, paletteOutput))
        return drawFast(vm, data, kind, noTags, display, target, startX, startY, scan, paletteOutput);

    DrawTransform tr;
    if (transform)
        tr = *transform;
    else
        gfx_GetDefaultDrawTransform(&tr);

    // Layered TextOut and Print: the layer's style engine draws shadow, border and transparency.
    if (layersOn && (kind == OBJ_TEXTOUT || kind == OBJ_PRINT) && !(flags & (TXTDRAW_REDRAW | TXTDRAW_RENDERONLY)) &&
        tags) {
        TextStyle &st = data->style;
        if (st.flags & EDGE) {
            // A palette of depth 4 has pens 0 to 15, so pen 16 is refused. The 64-bit comparison
            // keeps large unsigned pens from turning negative.
            if (paletteOutput && display->bgpic && int64_t(st.borderPen) >= (int64_t(1) << target->depth))
                return ERR_PENRANGE;
            tags->border.enabled = 1;
            tags->border.color = st.borderColor;
            tags->border.pen = int32_t(st.borderPen);
            tags->border.size = st.borderSize;
            tags->effects = 1;
        }
        if (st.flags & SHADOW) {
            if (paletteOutput && display->bgpic && int64_t(st.shadowPen) >= (int64_t(1) << target->depth))
                return ERR_PENRANGE;
            tags->shadow.enabled = 1;
            tags->shadow.color = st.shadowColor;
            tags->shadow.pen = int32_t(st.shadowPen);
            tags->shadow.size = st.shadowSize;
            tags->shadow.direction = st.shadowDir;
            tags->effects = 1;
        }
        // Shadow and edge now live in the tags; leaving the flags set would render them into the
        // block and have the layer add them a second time.
        st.flags &= ~uint32_t(SHADOW | EDGE);
        if (!paletteOutput && (st.color >> 24)) {
            // The top byte moves to the tags as well: colour 0x80FF0000 becomes transparency 128
            // and plain 0xFF0000.
            tags->transparency = int32_t(st.color >> 24);
            st.color &= 0xFFFFFF;
            tags->effects = 1;
        }
    }

    // 7: scaled fonts draw at their final size; what the scale leaves is transformed as an image.
    // A new layer gets the block untransformed and transforms it itself.
    ScaleGuard guard;
    double rest[4] = {1.0, 0.0, 0.0, 1.0};
    bool transformRest = false;
    double sx = 1.0, sy = 1.0;
    if (!identityTransform(&tr) && !(layersOn && !(flags & TXTDRAW_RENDERONLY))) {
        if (font->scalable) {
            // Column lengths, not the diagonal: a quarter turn has a zero diagonal.
            sx = std::hypot(tr.m0, tr.m1);
            sy = std::hypot(tr.m2, tr.m3);
            // A zero length would collapse the text to nothing and be the divisor in the next
            // lines.
            if (sx <= 0.0 || sy <= 0.0)
                return ERR_WRONGUSAGE;
            // Dividing by the lengths leaves rotation, mirroring and shear. A matrix 0, 2, -3, 0
            // gives scales 2 and 3 and the rest 0, 1, -1, 0; a mirror with m0 = -2 gives scale 2
            // and rest -1.
            rest[0] = tr.m0 / sx;
            rest[1] = tr.m1 / sx;
            rest[2] = tr.m2 / sy;
            rest[3] = tr.m3 / sy;
            // The tolerance absorbs rounding from the square roots and divisions. A pure scale
            // leaves the identity here, and the sharp glyphs are not resampled as an image.
            transformRest = std::fabs(rest[0] - 1.0) > 1e-9 || std::fabs(rest[1]) > 1e-9 ||
                            std::fabs(rest[2]) > 1e-9 || std::fabs(rest[3] - 1.0) > 1e-9;
            guard.scale(font, data, sx, sy, (flags & TXTDRAW_SCALECURSOR) != 0);
        } else {
            // A font of fixed size is rendered unscaled, and the whole matrix is applied to its
            // image afterwards.
            std::memcpy(rest, &tr.m0, sizeof rest);
            transformRest = true;
        }
    }

    // 8: the selection hook.
    SelectionState &sel = display->selection;
    if (kind != OBJ_TEXTOBJECT && (sel.targetType == SELTARGET_PIXELS || sel.targetType == MASK ||
                                   sel.targetType == ALPHACHANNEL) &&
        target && !target->prepared && sel.prepare)
        if (int32_t rc = sel.prepare(vm))
            return rc;

    // 9: work buffers. The colour stack has room for every "[", so that no way of writing a tag
    // can outgrow it.
    WorkBuffers work;
    work.data = data;
    work.copy = static_cast<char *>(os_Alloc(length + 2, 0));
    if (!work.copy)
        return ERR_MEM;
    int32_t colorCapacity = 0;
    if (!noTags) {
        // One entry more than there are brackets, so "[b]x[/b]" gets 3 and a text without tags
        // still gets a non-empty array.
        colorCapacity = scan.brackets + 1;
        work.colors = static_cast<uint32_t *>(os_Alloc(size_t(colorCapacity) * sizeof(uint32_t), 1));
        if (!work.colors)
            return ERR_MEM;
    }
    // Both flags must be read before the arrays are made below; afterwards the pointers are set in
    // either case, and the layout would replay empty records instead of measuring.
    const bool replayBreaks = data->breakWords != nullptr;
    const bool replayTabs = data->tabChoices != nullptr;
    if (!replayBreaks) {
        data->breakWords = static_cast<int32_t *>(os_Alloc(size_t(scan.breakPlaces + 1) * sizeof(int32_t), 1));
        if (!data->breakWords)
            return ERR_MEM;
        data->breakCount = scan.breakPlaces + 1;
        work.madeBreaks = true;
    }
    if (!replayTabs && scan.tabs) {
        data->tabChoices = static_cast<int32_t *>(os_Alloc(size_t(scan.tabs) * sizeof(int32_t), 1));
        if (!data->tabChoices)
            return ERR_MEM;
        data->tabChoiceCount = int32_t(scan.tabs);
        work.madeTabs = true;
    }

    // 10: layout.
    const bool print = kind == OBJ_PRINT;
    // The layout counts x from the left margin: a cursor at 50 with a margin of 20 starts at 30.
    const int32_t layoutStart = print ? data->cursorX - data->leftMargin : 0;
    // For Print the wrap value is the last usable x, not a width: a right edge of 319 with a
    // margin of 20 gives 319 + 1 - 20 = 300 pixels. Zero stays zero and means no wrapping.
    const int32_t wrap = print && data->wrapWidth ? data->wrapWidth + 1 - data->leftMargin : data->wrapWidth;
    const uint32_t tabsAsBlanks = !print && !data->listMode && data->tabCount == 0;
    const int32_t paletteMode =
        paletteOutput && pal_PaletteMode == PALETTEMODE_PEN ? int32_t(PALETTEMODE_PEN) : int32_t(PALETTEMODE_REMAP);
    int32_t endX = 0, endY = 0, blankWidth = 0;
    // The runs and labels go straight into the work buffers, so they are freed even when the
    // layout fails halfway. An empty text is laid out as one blank.
    int32_t rc = txt_LayoutText(vm, data, length ? text : " ", work.copy, work.colors, colorCapacity, replayBreaks,
                                replayTabs, layoutStart, tabsAsBlanks, wrap, noTags, data->align, paletteMode,
                                &work.runs, &work.labels, &endX, &endY, &blankWidth);
    if (rc)
        return rc;

    // 11: rendering.
    OwnedImage img;
    if (work.runs) {
        rc = txt_RenderRuns(data, layoutStart, wrap, (data->style.flags & ANTIALIAS) ? 1 : 0, data->align, 0,
                            work.runs, &img.t, blankWidth, trueColor, tags, flags);
        if (rc)
            return rc;
    } else {
        // A layout without runs still gets an image, one pixel wide and as high as the font,
        // because placement and delivery below need a size and planes.
        img.t.pens = gfx_AllocPenPlane(1, font->height, 1);
        if (!img.t.pens)
            return ERR_ALLOCCHUNKY;
        img.t.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
        if (!img.t.palette)
            return ERR_MEM;
        img.t.transparentPen = 0;
        img.t.width = 1;
        img.t.height = font->height;
    }
    img.t.depth = depthCode(img.t, font);

    // 12: the Print cursor lives in the display; the record's words come back.
    if (print) {
        const int32_t savedX = data->cursorX, savedY = data->cursorY;
        // Turns the layout's end back into display coordinates: the left margin taken off in
        // layoutStart is added again, and endY counts from the line the cursor was on.
        const int32_t newX = endX + data->leftMargin, newY = savedY + endY;
        if (data->image.x == CENTER || inBand(data->image.x, CENTER)) {
            startX = img.t.startOffset + data->leftMargin;
            startY = savedY;
        } else {
            startX = data->image.x;
            startY = data->image.y;
        }
        // A redraw or a render-only call repeats a text that was already printed; moving the
        // cursor again would shift the next Print.
        if (!(flags & (TXTDRAW_REDRAW | TXTDRAW_RENDERONLY))) {
            display->cursorX = newX;
            display->cursorY = newY;
        }
        data->cursorX = savedX;
        data->cursorY = savedY;
    } else {
        startX = data->image.x;
        startY = data->image.y;
        if (kind == OBJ_TEXTOBJECT && !(flags & TXTDRAW_RENDERONLY))
            startX = startY = 0;
    }

    // 13: placement.
    const double fx = layersOn ? 1.0 : sx, fy = layersOn ? 1.0 : sy;
    // The image offset is added after resolving, so a shadow or border reaching out to the left
    // moves the image and not the text itself.
    int32_t x = gfx_ResolveXPosition(startX, int32_t(double(img.t.width) / fx), 0, tr.anchorX) + img.t.offsetX;
    int32_t y = gfx_ResolveYPosition(startY, int32_t(double(img.t.height) / fy), 0, tr.anchorY) + img.t.offsetY;

    // 14: delivery.
    if ((flags & TXTDRAW_RENDERONLY) || kind == OBJ_TEXTOBJECT) {
        data->imageOffsetX = img.t.offsetX;
        data->imageOffsetY = img.t.offsetY;
        if (transformRest) {
            const double anchor[2] = {tr.anchorX, tr.anchorY};
            if ((rc = transformImage(vm, display, img.t, rest, tr.smoothScale, anchor, x, y)))
                return rc;
            // A transform can give a solid image a mask, which turns depth 24 into 32.
            img.t.depth = depthCode(img.t, font);
        }
        if ((flags & TXTDRAW_RENDERONLY) && layer && !(flags & TXTDRAW_NOSTORE) && kind != OBJ_TEXTOBJECT) {
            rc = layer_UpdateLayerImage(vm, reinterpret_cast<mvLayer *>(layer), layerArg, x, y, img.t.width,
                                        img.t.height, img.t.offsetX, img.t.offsetY, img.t.pixels, img.t.mask,
                                        img.t.alpha, img.t.pens, img.t.palette, img.t.transparentPen, flags);
            // Released before the result is tested: from the call on the bitmaps belong to the
            // layer, even when the update failed, and freeing them here as well would free them
            // twice.
            img.release();
            if (rc)
                return rc;
        }
        if (out && kind == OBJ_TEXTOBJECT) {
            *out = img.t;
            img.release();
        }
        // The breaks stay in the record so that a later draw, perhaps at another scale, wraps at
        // the same words. Earlier error returns leave the flags unset and drop the arrays.
        work.keepBreaks = true;
        work.keepTabs = (flags & TXTDRAW_RENDERONLY) != 0;
        return 0;
    }

    if (layersOn && (kind == OBJ_TEXTOUT || kind == OBJ_PRINT)) {
        // A layer redrawn at its place gets its style matrix fitted to its stored size first.
        if ((flags & TXTDRAW_REDRAW) && display->bgpic)
            if (mvLayer *old = layer_GetNthLayer(&display->bgpic->target, int32_t(layer)); old && old->data[0])
                gfx_UpdateStyleMatrix(&old->transform, old->data[0]->sourceWidth, old->data[0]->sourceHeight);
        // Stores the resolved position without the image offset, since a redraw adds the offset
        // again: x 97 with offset -3 is kept as 100. For a centred Print this also replaces the
        // CENTER value, so a redraw uses the stored place and not the cursor.
        data->image.x = x - img.t.offsetX;
        data->image.y = y - img.t.offsetY;
        // A redraw addresses the existing layer; -1 asks for a new one.
        const intptr_t position = (flags & TXTDRAW_REDRAW) ? layer : -1;
        const bool effects = tags && tags->effects;
        // The copy keeps the pointers for the insertion and the direct output below, while img
        // gives up ownership so that its destructor does not free the layer's bitmaps.
        TextImage shown = img.t;
        img.release();
        // A block without pixels keeps its depth and its colour (or transparent pen) in the layer.
        rc = txt_AddTextLayer(vm, kind, x, y, shown.width, shown.height, &tr, tags, shown.pixels, shown.mask,
                              shown.alpha, shown.pens, shown.palette, data, position, shown.depth,
                              shown.transparentPen, flags | TXTDRAW_LAYER);
        // With effects the bare block would not look like the layer, so it is not put on the
        // output here; a redraw leaves showing the layer to its caller.
        if (rc || effects || (flags & TXTDRAW_REDRAW))
            return rc;
        // Without effects the new layer looks like the block itself: it goes on the output at once.
        return putOnOutput(vm, display, target, shown, x, y, tr, nullptr);
    }

    if (transformRest) {
        const double anchor[2] = {tr.anchorX, tr.anchorY};
        if ((rc = transformImage(vm, display, img.t, rest, tr.smoothScale, anchor, x, y)))
            return rc;
    }
    // Without layers a redraw has nothing to store or show; the image is freed on return.
    if (flags & TXTDRAW_REDRAW)
        return 0;
    return putOnOutput(vm, display, target, img.t, x, y, tr, tags);
}
