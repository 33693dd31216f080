// The text library's services to the player core: the font engine's start and the fonts an
// applet declares.
#pragma once

#include <cstdint>

struct VMState;
struct DeclaredObject;

// Initialises the font engine once the plug-ins are loaded.
int32_t txt_InitFontEngine();
// Opens a declared font (types 9 and 22) through OpenFont; fileArg is the font's name or the
// ChunkName of its data inside the applet.
int32_t txt_OpenDeclaredFont(VMState *L, const char *fileArg, DeclaredObject *obj);
