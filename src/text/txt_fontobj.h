// The script side of fonts: font objects, the commands that open, select, close and query
// fonts, and the fonts an applet declares.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct FontHandle;

// The engines a font request may name, and the loader list each stands for.
constexpr int32_t FONTENGINE_NATIVE = 0;
constexpr int32_t FONTENGINE_INBUILT = 4;
constexpr int32_t FONTENGINE_PLUGIN = 6;
// The loader list of an engine into buffer (at least 32 bytes).
void txt_LoaderForEngine(int32_t engine, char *buffer, uint32_t size);

// Reads the name at index, the size after it and the options table after that, and opens the
// font: 0 and the font, or the error.
int32_t txt_OpenFontArgs(VMState *L, int32_t index, FontHandle **out);

// A declared font through the script's global openfont, as it is at that moment: 0 or the code
// openfont returned.
int32_t txt_OpenDeclaredFont(VMState *L, const char *name, const struct DeclaredObject *obj);

// The font objects' list (for the object registry) and their shutdown.
ObjectNode **txt_FontObjectList();
void txt_FreeFontObjects(VMState *L);
// Lends preloading the realisation of declared fonts; NULL-ing it again at shutdown.
void txt_RegisterDeclaredFonts();
void txt_UnregisterDeclaredFonts();

// The commands, in their table's order.
int txt_CmdOpenFont(VMState *L);
int txt_CmdSetFont(VMState *L);
int txt_CmdUseFont(VMState *L);
int txt_CmdCloseFont(VMState *L);
int txt_CmdGetAvailableFonts(VMState *L);
int txt_CmdGetKerningPair(VMState *L);
int txt_CmdGetCharMaps(VMState *L);
int txt_CmdAddFontPath(VMState *L);
int txt_CmdFreeGlyphCache(VMState *L);
