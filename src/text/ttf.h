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

// The embedded fonts and their licence, as the program carries them (also for plug-ins, which
// receive address and size).
extern const uint8_t ttf_VeraSans[65932];
extern const uint8_t ttf_VeraSerif[60280];
extern const uint8_t ttf_VeraMono[49224];
extern const uint8_t ttf_VeraLicence[];
extern const uint32_t ttf_VeraSansSize, ttf_VeraSerifSize, ttf_VeraMonoSize, ttf_VeraLicenceSize;

// The FreeType face of a kind-4 font, for the vector engine.
void *ttf_GetFace(FontHandle *font);
// The file the font was read from (NULL for an embedded font) and an embedded font's data and
// length (NULL, 0 for files), so that another engine can open its own face of the same font.
void ttf_GetFontSource(FontHandle *font, const char **path, const uint8_t **data, uint32_t *size);

// FreeType's read function for the streams of fonts read through the file layer; the stream's
// descriptor points to a TtfStreamSource. Seeks to start + position and reads count bytes: the
// number read; count 0 only seeks and answers 0, or non-zero when the seek failed.
struct FileHandle;
struct TtfStreamSource {
    FileHandle *file;
    uint32_t start;
    uint32_t length;
};
struct FT_StreamRec_;
unsigned long vec_StreamRead(FT_StreamRec_ *stream, unsigned long position, unsigned char *buffer,
                             unsigned long count);
