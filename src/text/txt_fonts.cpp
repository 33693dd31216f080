// The text library's hold on the font manager: the current font, the start that preloading
// asks for, and the shutdown that frees every font.
#include "core/applet/apl_hooks.h"
#include "core/player/plr_libregistry.h"
#include "text/font.h"
#include "text/txt.h"
#include "vm/aux/aux.h"

namespace {

FontHandle *g_currentFont = nullptr;

// The library has no commands of its own yet; its table still tells it apart in the registry.
CommandRow g_commands[] = {{nullptr, nullptr}};

constexpr AplFontService kFontService = {txt_InitFonts};

}  // namespace

int32_t txt_InitFonts()
{
    FontHandle *font = nullptr;
    if (int32_t e = font_Init(&font))
        return e;
    if (!g_currentFont)
        g_currentFont = font;
    return 0;
}

FontHandle *txt_CurrentFont()
{
    return g_currentFont;
}

int32_t txt_InitLibrary(VMState *)
{
    apl_SetFontService(&kFontService);
    return plr_RegisterLibraryName(g_commands, "text");
}

void txt_FreeAll(VMState *)
{
    apl_SetFontService(nullptr);
    g_currentFont = nullptr;
    font_FreeFontPaths();
    font_FreeAll();
}
