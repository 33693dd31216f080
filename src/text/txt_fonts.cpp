// The text library's hold on the font manager: the current font, the start that preloading
// asks for, and the shutdown that frees every font.
#include "core/applet/apl_hooks.h"
#include "gfx/gfx_style.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_fontobj.h"

namespace {

FontHandle *g_currentFont = nullptr;

constexpr AplFontService kFontService = {txt_InitFonts};

}  // namespace

int32_t txt_InitFonts()
{
    FontHandle *font = nullptr;
    if (int32_t e = font_Init(&font))
        return e;
    if (!g_currentFont)
        g_currentFont = font;
    // The current style draws in the current font from the start of the fonts on.
    if (!gfx_TextStyle.font)
        gfx_TextStyle.font = g_currentFont;
    return 0;
}

FontHandle *txt_CurrentFont()
{
    return g_currentFont;
}

void txt_RegisterFontService()
{
    apl_SetFontService(&kFontService);
}

void txt_FreeAll(VMState *L)
{
    apl_SetFontService(nullptr);
    txt_UnregisterDeclaredFonts();
    txt_FreeFontObjects(L);
    g_currentFont = nullptr;
    gfx_TextStyle.font = nullptr;
    font_FreeFontPaths();
    font_FreeAll();
}
