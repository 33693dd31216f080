// The TrueType engine over FreeType: TrueType and OpenType files, the three embedded fonts and the
// fonts installed on the system, for fonts of kind 4.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"
#include "vm/chr.h"

struct FontHandle;
struct TextMetrics;

// 0 or ERR_FT2.
int32_t ttf_Init();
void ttf_Shutdown();
// Opens the font into the handle (reading its usePoints): 1, or 0 with everything freed.
int32_t ttf_OpenFont(const char *name, int32_t size, uint32_t cache, uint32_t charmap, FontHandle *font);
void ttf_CloseFont(FontHandle *font);
void ttf_SetScale(FontHandle *font, double sx, double sy);
void ttf_FreeFontGlyphCache(FontHandle *font);
int32_t ttf_GetKerning(FontHandle *font, const char *pair, Encoding encoding);
int32_t ttf_MeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                        Encoding encoding, TextMetrics *metrics);
int32_t ttf_RenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                       int32_t length, uint32_t style, int32_t spacing, Encoding encoding, const Rect *clip,
                       int32_t pen);
