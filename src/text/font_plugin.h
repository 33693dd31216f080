// Fonts served by font plug-ins (kind 6): loading through a plug-in's LoadFont and the calls that
// pass measures, renders, kerning and scales on to it.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"
#include "vm/chr.h"

struct FontHandle;
struct PluginBase;
struct TextMetrics;
struct TextRenderOptions;
struct UserTag;

// Asks the plug-in for the font. 1 with the handle filled when it answered a font of a kind the
// text engine can draw; 0 when it had none, or when its font was refused (and given back).
int32_t font_LoadPluginFont(PluginBase *plugin, const char *name, int32_t size, uint32_t usePoints,
                            const char *adapter, const UserTag *userTags, FontHandle *font);
void font_PluginCloseFont(FontHandle *font);
int32_t font_PluginMeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                               Encoding encoding, TextMetrics *metrics, TextRenderOptions *options);
// Locks what the font's depth draws into; ERR_LOCKBMAP, without calling the plug-in, when that fails.
int32_t font_PluginRenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                              int32_t length, uint32_t style, int32_t spacing, Encoding encoding,
                              const double *transform, TextRenderOptions *options);
int32_t font_PluginGetKerning(FontHandle *font, const char *pair, Encoding encoding);
// Tells the plug-in the scale the handle now holds; it may correct height and baseline.
void font_PluginSetScale(FontHandle *font);
