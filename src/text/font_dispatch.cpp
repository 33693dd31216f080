// Every operation on a font goes to the engine of its kind.
#include "core/os/os.h"
#include "text/amiga_font.h"
#include "text/brushfont.h"
#include "text/font.h"
#include "text/font_platform.h"
#include "text/font_plugin.h"
#include "text/ttf.h"

// The handle itself answers for native, TrueType and plug-in fonts; Amiga and brush fonts ask
// their engine. A kind not listed counts as depth 1.
int32_t font_GetGlyphDepth(FontHandle *font)
{
    switch (font->kind) {
    case FONTKIND_AMIGA:
    case FONTKIND_AMIGACOLOR:
        return amiga_GetDepth(font);
    case FONTKIND_NATIVE:
        return font->antiAlias ? 8 : 1;
    case FONTKIND_TRUETYPE:
        return 8;
    case FONTKIND_BRUSH:
        return brushfont_GetDepth(font);
    case FONTKIND_PLUGIN:
        return int32_t(font->depth);
    default:
        return 1;
    }
}

// An answer of -1 means no pen is transparent, the value resetHandle also puts in a fresh handle.
// Colour Amiga fonts use pen 0, while plain Amiga fonts take the default branch.
int32_t font_GetTransparentPen(FontHandle *font)
{
    switch (font->kind) {
    case FONTKIND_AMIGACOLOR:
        return 0;
    case FONTKIND_BRUSH:
        return brushfont_GetTransparentPen(font);
    case FONTKIND_PLUGIN:
        return font->transparentPen;
    default:
        return -1;
    }
}

// Native and TrueType fonts have no palette and give NULL, so callers must test the result.
uint32_t *font_GetPalette(FontHandle *font)
{
    switch (font->kind) {
    case FONTKIND_AMIGA:
    case FONTKIND_AMIGACOLOR:
        return amiga_GetPalette(font);
    case FONTKIND_BRUSH:
        return brushfont_GetPalette(font);
    case FONTKIND_PLUGIN:
        return font->palette;
    default:
        return nullptr;
    }
}

// The pair and its encoding matter only to TrueType and plug-in fonts; the Amiga and native
// engines are not given them. Brush fonts take the default branch and get 0.
int32_t font_GetKerning(FontHandle *font, const char *pair, Encoding encoding)
{
    switch (font->kind) {
    case FONTKIND_AMIGA:
    case FONTKIND_AMIGACOLOR:
        return amiga_GetKerning(font);
    case FONTKIND_NATIVE:
        return font_PlatformGetKerning();
    case FONTKIND_TRUETYPE:
        return ttf_GetKerning(font, pair, encoding);
    case FONTKIND_PLUGIN:
        return font_PluginGetKerning(font, pair, encoding);
    default:
        return 0;
    }
}

// The metrics are cleared before the switch, so an unknown kind returns 0 with zeroed metrics. The
// native engine gets neither spacing nor encoding.
int32_t font_MeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                         Encoding encoding, TextMetrics *metrics, TextRenderOptions *options)
{
    *metrics = TextMetrics{};
    switch (font->kind) {
    case FONTKIND_AMIGA:
    case FONTKIND_AMIGACOLOR:
        return amiga_MeasureText(font, text, length, style, spacing, encoding, metrics);
    case FONTKIND_NATIVE:
        return font_PlatformMeasureText(font, text, length, style, options, metrics);
    case FONTKIND_TRUETYPE:
        return ttf_MeasureText(font, text, length, style, spacing, encoding, metrics);
    case FONTKIND_BRUSH:
        return brushfont_MeasureText(font, text, length, style, spacing, encoding, metrics);
    case FONTKIND_PLUGIN:
        return font_PluginMeasureText(font, text, length, style, spacing, encoding, metrics, options);
    default:
        return 0;
    }
}

// The style argument is unnamed because it does not affect the answer, which depends on the font's
// kind and the platform alone.
uint32_t font_HasNativeStyle(FontHandle *font, uint32_t)
{
    return font->kind == FONTKIND_NATIVE ? font_PlatformHasStyle() : 0;
}

// The clip and pen go to the Amiga, TrueType and brush engines only; the transform goes to
// plug-ins only.
int32_t font_RenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                        int32_t length, uint32_t style, int32_t spacing, Encoding encoding, const Rect *clip,
                        int32_t pen, const double *transform, TextRenderOptions *options)
{
    // A NULL font means the default one. Before font_Init and after font_FreeAll there is none,
    // and nothing is drawn.
    if (!font && !(font = font_DefaultFont()))
        return 0;
    switch (font->kind) {
    case FONTKIND_AMIGA:
    case FONTKIND_AMIGACOLOR:
        return amiga_RenderText(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
    case FONTKIND_NATIVE:
        return font_PlatformRenderText(font, target ? target->pixels : nullptr, x, y, text, length, style, options);
    case FONTKIND_TRUETYPE:
        return ttf_RenderText(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
    case FONTKIND_BRUSH:
        return brushfont_RenderText(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
    case FONTKIND_PLUGIN:
        return font_PluginRenderText(font, target, x, y, text, length, style, spacing, encoding, transform, options);
    default:
        return 0;
    }
}

// Does not unlink the font from the open-font list, so a listed font may only be closed together
// with its node, as font_FreeAll does.
void font_CloseFont(FontHandle *font)
{
    // The default font is owned by the manager, which frees it through amiga_FreeBuiltinFont
    // instead.
    if (!font || font == font_DefaultFont())
        return;
    switch (font->kind) {
    case FONTKIND_AMIGA:
    case FONTKIND_AMIGACOLOR:
        amiga_CloseFont(font);
        break;
    case FONTKIND_NATIVE:
        font_PlatformCloseFont(font);
        break;
    case FONTKIND_TRUETYPE:
        ttf_CloseFont(font);
        break;
    case FONTKIND_BRUSH:
        brushfont_Free(font);
        break;
    case FONTKIND_PLUGIN:
        font_PluginCloseFont(font);
        break;
    default:
        break;
    }
    // The engine's part goes first because the engines need the handle to find their data.
    os_Free(font);
}
