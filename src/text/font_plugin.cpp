// Font plug-ins. A plug-in's answer to LoadFont is taken only in the three forms the text engine
// draws: pen fonts (a palette, 1 to 8 bits, no coverage), coverage fonts (no palette, 8 or 32
// bits) and plain fonts (no palette, 1 or 32 bits).
#include "text/font_plugin.h"

#include <cstring>

#include "core/util/util.h"
#include "gfx/gfx_bitmap.h"
#include "plugins/plug_api.h"
#include "text/font.h"
#include "vm/err/err_codes.h"

namespace {

// Reads one word of the plug-in's table and casts it to the function type the caller names. The
// loader travels as an integer because the font handle keeps it that way. The cast accepts any
// pairing, so Fn and the PLUGWORD constant must name the same entry.
template <typename Fn>
Fn entry(uintptr_t loader, uint32_t word)
{
    return reinterpret_cast<Fn>(reinterpret_cast<const PluginBase *>(loader)->words[word]);
}

// Looks at the palette first and the anti-alias flag second, because the same depth means
// different things: 8 bits are pens with a palette and coverage without one. Depth 4 passes only
// with a palette, and depth 8 with neither palette nor flag is refused.
bool acceptable(const FontLoadRequest &r)
{
    const bool antiAlias = r.flags & FONTLOAD_ANTIALIAS;
    if (r.palette)
        return r.depth >= 1 && r.depth <= 8 && !antiAlias;
    if (antiAlias)
        return r.depth == 8 || r.depth == 32;
    return r.depth == 1 || r.depth == 32;
}

// The caller's options, or the two words a font needs of a text drawn without a layout.
TextRenderOptions *optionsFor(TextRenderOptions *given, TextRenderOptions *local, uint32_t style, int32_t spacing)
{
    // Options given by the caller are taken whole: style and spacing are not looked at then, so
    // that record has to carry them itself.
    if (given)
        return given;
    *local = TextRenderOptions{};
    if (style & FONTSTYLE_ANTIALIAS)
        local->flags |= TEXTOPT_ANTIALIAS;
    local->charSpacing = spacing;
    // The record belongs to the calling function, so the pointer holds for the plug-in call made
    // there.
    return local;
}

// The locks of one render, released when it ends.
struct TargetLocks {
    PixelAccess access{};
    // Filled from the front, with count telling how many are held. Each branch of the render takes
    // at most one of them.
    uintptr_t tokens[2] = {};
    int32_t count = 0;
    ~TargetLocks()
    {
        // Bitmap locks go before the pixel access, the reverse of the order in which a 32-bit
        // render takes them.
        for (int32_t i = 0; i < count; i++)
            gfx_UnlockBitmap(tokens[i]);
        if (access.token)
            gfx_EndPixelAccess(&access);
    }
    bool lock(EngineBitmap *bm, uint8_t **pixels, int32_t *bytesPerRow)
    {
        // A missing plane counts as a failed lock, so the render answers both with ERR_LOCKBMAP. A
        // token is stored only after success, which keeps the destructor from releasing a lock
        // that was not obtained.
        if (!bm)
            return false;
        uintptr_t t = gfx_LockBitmap(bm, pixels, bytesPerRow, 1);
        if (!t)
            return false;
        tokens[count++] = t;
        return true;
    }
};

}  // namespace

// Fills a request with defaults, lets the plug-in change it, checks the result and only then
// copies it into the handle, so a return of 0 leaves the handle untouched.
int32_t font_LoadPluginFont(PluginBase *plugin, const char *name, int32_t size, uint32_t usePoints,
                            const char *adapter, const UserTag *userTags, FontHandle *font)
{
    const auto loader = reinterpret_cast<uintptr_t>(plugin);
    FontLoadRequest r{};
    if (usePoints)
        r.flags |= FONTLOAD_POINTS;
    // What the plug-in leaves alone keeps these values: a 1-bit font as tall as asked, with its
    // baseline one less. A size of 20 gives height 20 and baseline 19.
    r.depth = 1;
    r.height = size;
    r.baseline = size - 1;
    r.adapter = adapter;
    r.userTags = const_cast<UserTag *>(userTags);
    void *handle = entry<PluginLoadFontFn>(loader, PLUGWORD_LOADFONT)(name, size, &r, nullptr);
    if (!handle)
        return 0;
    if (!acceptable(r)) {
        // The plug-in has already opened this font, so a refusal has to give it back or it would
        // stay open.
        entry<PluginFreeFontFn>(loader, PLUGWORD_FREEFONT)(handle);
        return 0;
    }
    font->size = size;
    // Loader and engine data belong together: the other calls here find their entry through the
    // first and pass the second to it.
    font->loader = loader;
    font->kind = FONTKIND_PLUGIN;
    font->engineData = handle;
    font->transparentPen = r.transparentPen;
    font->palette = r.palette;
    font->depth = uint32_t(r.depth);
    // The base values keep the height and baseline from loading, since font_PluginSetScale lets
    // the plug-in write over the other two.
    font->height = font->baseHeight = r.height;
    font->baseline = font->baseBaseline = r.baseline;
    font->scalable = r.flags & FONTLOAD_SCALABLE ? 1 : 0;
    font->antiAlias = r.flags & FONTLOAD_ANTIALIAS ? 1 : 0;
    font->drawsWholeText = r.flags & FONTLOAD_WHOLETEXT ? 1 : 0;
    // Texts from a plug-in are copied, bounded, like every other text it hands over.
    util_StrCopy(font->name, sizeof font->name, r.name ? r.name : name);
    const char *format = entry<PluginGetFontFormatFn>(loader, PLUGWORD_GETFONTFORMAT)(handle);
    util_StrCopy(font->typeName, sizeof font->typeName, format ? format : "");
    return 1;
}

// Releases only the plug-in's font; the handle's own record stays with the caller.
void font_PluginCloseFont(FontHandle *font)
{
    entry<PluginFreeFontFn>(font->loader, PLUGWORD_FREEFONT)(font->engineData);
    font->engineData = nullptr;
}

int32_t font_PluginMeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                               Encoding encoding, TextMetrics *metrics, TextRenderOptions *options)
{
    TextRenderOptions local;
    // The plug-in fills six numbers in a fixed order. They start at zero and are copied even when
    // it returns an error, so whatever it left alone reads as 0.
    int32_t m[6] = {};
    const int32_t e = entry<PluginMeasureTextFn>(font->loader, PLUGWORD_MEASURETEXT)(
        font->engineData, text, length, encoding, m, optionsFor(options, &local, style, spacing), nullptr);
    metrics->minX = m[0];
    metrics->minY = m[1];
    metrics->maxX = m[2];
    metrics->maxY = m[3];
    metrics->width = m[4];
    metrics->height = m[5];
    return e;
}

// Picks the planes by depth, palette and style, locks them, describes them in t and calls the
// plug-in. The locks are released on every return, after the plug-in has answered.
int32_t font_PluginRenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                              int32_t length, uint32_t style, int32_t spacing, Encoding encoding,
                              const double *transform, TextRenderOptions *options)
{
    static constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};
    FontRenderTarget t{};
    t.x = x;
    t.y = y;
    TargetLocks locks;
    const uint32_t depth = font->depth;
    const bool palette = font->palette != nullptr;
    // A plane's lock gives only its address and row length, so its size is asked of the bitmap.
    auto planeSize = [&t](const EngineBitmap *bm) {
        t.width = int32_t(gfx_GetBitmapAttr(bm, BMATTR_WIDTH));
        t.height = int32_t(gfx_GetBitmapAttr(bm, BMATTR_HEIGHT));
    };
    if (depth == 32) {
        // A 32-bit font needs the pixels and the alpha plane together. When the second lock fails,
        // the destructor still ends the pixel access.
        if (!target->pixels || !gfx_BeginPixelAccess(target->pixels, 0, &locks.access))
            return ERR_LOCKBMAP;
        t.pixels = locks.access.pixels;
        t.pixelsPerRow = locks.access.pixelsPerRow;
        t.width = locks.access.width;
        t.height = locks.access.height;
        t.format = locks.access.format;
        if (!locks.lock(target->alpha, &t.coverage, &t.coverageBytesPerRow))
            return ERR_LOCKBMAP;
    } else if (depth == 1 || (depth == 8 && !palette && !(style & FONTSTYLE_ANTIALIAS))) {
        // An 8-bit coverage font drawn without the anti-alias style comes here too and gets the
        // mask instead of the alpha plane.
        if (!locks.lock(target->mask, &t.mask, &t.maskBytesPerRow))
            return ERR_LOCKBMAP;
        planeSize(target->mask);
        t.format = FONTTARGET_MASK;
    } else if (!palette) {
        if (!locks.lock(target->alpha, &t.coverage, &t.coverageBytesPerRow))
            return ERR_LOCKBMAP;
        planeSize(target->alpha);
        t.format = FONTTARGET_PLANE;
    } else {
        // Left for palette fonts of 2 to 8 bits: a 1-bit font went to the mask above, with or
        // without a palette.
        if (!locks.lock(target->pens, &t.pens, &t.penBytesPerRow))
            return ERR_LOCKBMAP;
        planeSize(target->pens);
        t.format = FONTTARGET_PLANE;
    }
    TextRenderOptions local;
    return entry<PluginRenderTextFn>(font->loader, PLUGWORD_RENDERTEXT)(
        font->engineData, text, length, encoding, &t, transform ? transform : kIdentity,
        optionsFor(options, &local, style, spacing), 0);
}

int32_t font_PluginGetKerning(FontHandle *font, const char *pair, Encoding encoding)
{
    return entry<PluginGetKerningFn>(font->loader, PLUGWORD_GETKERNING)(font->engineData, pair, encoding, 0);
}

void font_PluginSetScale(FontHandle *font)
{
    // The tags carry the addresses of height and baseline, so the plug-in can write its
    // corrections straight into the handle.
    const PluginTag tags[] = {{FONTSCALETAG_HEIGHT, reinterpret_cast<uintptr_t>(&font->height)},
                              {FONTSCALETAG_BASELINE, reinterpret_cast<uintptr_t>(&font->baseline)},
                              {PLUGTAG_END, 0}};
    entry<PluginSetFontScaleFn>(font->loader, PLUGWORD_SETFONTSCALE)(font->engineData, &font->scaleX, &font->scaleY,
                                                                     tags);
}
