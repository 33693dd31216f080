// The fonts library's lookup of open fonts and what other libraries read of a font.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct FontHandle;

// The open font an identifier names: 0 and the font, else NULL and ERR_FINDARRAY (an automatic id
// that matches none) or ERR_FINDFONT2 with the id as the error's number.
int32_t font_FindFont(const ObjectId *id, FontHandle **out);
// Bits per glyph pixel.
int32_t font_GetGlyphDepth(FontHandle *font);
// The 256 colours of a colour font (Amiga colour font, brush font, plug-in font), else NULL.
uint32_t *font_GetPalette(FontHandle *font);
// The transparent pen of a colour font, -1 for the others.
int32_t font_GetTransparentPen(FontHandle *font);
