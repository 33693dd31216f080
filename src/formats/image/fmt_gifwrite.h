// The GIF writer: GIF89a files from 8-bit pen bitmaps with a palette, one local colour table a
// frame. Image saving writes single pictures through it (one frame, both frame options off); the
// animation writer writes animated files frame by frame and may store only the rectangle that
// changed since the frame before, its unchanged pixels made transparent.
//
// Every write is checked: a frame that did not reach the file whole fails with ERR_WRITE, and the
// close reports a failed trailer or close, so that a full disk is never taken for a written file.
#pragma once

#include <cstdint>

struct UserTag;
struct EngineBitmap;
struct FileHandle;

struct GifWriter {
    FileHandle *file;
    int32_t width, height;
    uint32_t framesWritten;
    uint8_t *previousFrame;         // the pens of the last frame as given; optimize only
    uint8_t *work;                  // the changed rectangle's pens as they are encoded
    uint32_t previousPalette[256];  // of the last frame; optimize only
};

// Creates the file (file adapters asked first) and writes the header. 0, ERR_MEM, ERR_WRITE or
// ERR_WRITEFILE (the name is the error argument).
int32_t fmt_GifCreateWriter(const char *name, const char *adapter, UserTag *userTags, int32_t width, int32_t height,
                            GifWriter **writer);
// Appends one frame of the writer's size: pens, delay in milliseconds, 256 ARGB palette entries,
// depth 1 to 8, transparent pen or -1. The caller's pens are only read. 0, ERR_LOCKBMAP (nothing
// written), ERR_MEM or ERR_WRITE.
int32_t fmt_GifWriteFrame(GifWriter *writer, EngineBitmap *pens, int32_t delay, const uint32_t *palette,
                          int32_t depth, int32_t transparentPen, int32_t optimize, int32_t animation);
// Writes the trailer, closes the file and frees the writer (NULL is ignored). 0, ERR_WRITE when
// the trailer or what was still buffered did not reach the file, or ERR_CLOSEFILE.
int32_t fmt_GifCloseWriter(GifWriter *writer);
// Whether a pixel counts as unchanged from the previous frame. Without a cache the pens are
// compared; otherwise cache[previousPen] (-2 while not known) learns the first pen of the palette
// whose colour is the previous pen's colour in the previous palette (-1 for none), and the pixel
// is unchanged when that is its pen.
int32_t fmt_GifSamePenColor(const uint32_t *previousPalette, const uint32_t *palette, uint32_t previousPen,
                            uint32_t pen, int32_t *cache);
