// The GIF writer: GIF89a files from 8-bit pen bitmaps with a palette, one local colour table a
// frame. Image saving writes single pictures through it (one frame, both frame options off); the
// animation writer writes animated files frame by frame.
#pragma once

#include <cstdint>

struct UserTag;
struct EngineBitmap;
struct GifWriter;

// Creates the file (file adapters asked first) and writes the header. 0, ERR_MEM or
// ERR_WRITEFILE (the name is the error argument).
int32_t fmt_GifCreateWriter(const char *name, const char *adapter, UserTag *userTags, int32_t width, int32_t height,
                            GifWriter **writer);
// Appends one frame of the writer's size: pens, delay in milliseconds, 256 ARGB palette entries,
// depth 1 to 8, transparent pen or -1. 0, ERR_LOCKBMAP or ERR_MEM.
int32_t fmt_GifWriteFrame(GifWriter *writer, EngineBitmap *pens, int32_t delay, const uint32_t *palette,
                          int32_t depth, int32_t transparentPen, int32_t optimize, int32_t animation);
// Writes the trailer, closes the file and frees the writer.
void fmt_GifCloseWriter(GifWriter *writer);
