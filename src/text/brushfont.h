// Brush fonts (kind 5): fonts cut from the cells of a brush by CreateFont.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"
#include "vm/chr.h"

// Declares the entry points of the brush font engine, from measuring and drawing text to releasing
// the font. FontHandle and TextMetrics are only named here and passed by pointer; code that reads
// their fields needs text/font.h as well.
struct FontHandle;
struct TextMetrics;

void brushfont_Free(FontHandle *font);
int32_t brushfont_GetDepth(FontHandle *font);
uint32_t *brushfont_GetPalette(FontHandle *font);
int32_t brushfont_GetTransparentPen(FontHandle *font);
// 0 or ERR_MEM.
int32_t brushfont_MeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                              Encoding encoding, TextMetrics *metrics);
int32_t brushfont_RenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                             int32_t length, uint32_t style, int32_t spacing, Encoding encoding, const Rect *clip,
                             int32_t pen);
