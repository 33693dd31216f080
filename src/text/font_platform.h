// The hooks through which the font manager would use the operating system's own font engine for
// fonts of the native kind (and Amiga bitmap fonts marked as handled natively). This platform
// has none: measurements stay zero, nothing is drawn, and the text engine emulates every style.
#pragma once

#include <cstdint>

struct EngineBitmap;
struct FontHandle;
struct TextMetrics;

// The font manager's start, after the default font is open; a non-zero answer would be the
// start's error: 0.
int32_t font_PlatformInit();
// The font manager's end, after every font is freed.
void font_PlatformShutdown();
// A font is closed, before its record is freed.
void font_PlatformCloseFont(FontHandle *font);
// The scale of a native font changed.
void font_PlatformSetFontScale(FontHandle *font);
// Measures length bytes of text with the flags and the caller's further layout values into the
// metrics record, which the caller zeroed: 0, the metrics left zero.
int32_t font_PlatformMeasureText(FontHandle *font, const char *text, int32_t length, uint32_t flags,
                                 const void *layout, TextMetrics *metrics);
// Renders length bytes of text at (x, y) of the target bitmap: 0, nothing drawn.
int32_t font_PlatformRenderText(FontHandle *font, EngineBitmap *target, int32_t x, int32_t y, const char *text,
                                int32_t length, uint32_t flags, const void *layout);
// The kerning query: 0, no kerning.
int32_t font_PlatformGetKerning();
// Whether the font engine draws a style (bold 2, italic 4, underline 8) itself: 0, the text
// engine emulates it.
uint32_t font_PlatformHasStyle();
