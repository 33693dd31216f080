// PNG pictures through libpng: the reader behind the image loader (32-bit words, or pens with a
// palette) and the writer that image saving, icons and the clipboard share (RGB, RGB with alpha,
// or a pen picture with its palette and an optional transparent pen).
//
// libpng's fatal errors come back through a recovery point that each call sets up for itself; the
// call then frees what it allocated and returns its error code. Warnings are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileHandle;
struct UserTag;
struct EngineBitmap;
struct png_struct_def;  // libpng's png_struct, opaque

// What fmt_SavePNG hands to the writer.
struct PngWriteRequest {
    const char *name;
    const char *adapter;         // the file-adapter selection for file_Open
    UserTag *userTags;
    const uint32_t *pixels;      // 32-bit words of a true-colour picture
    int32_t bytesPerRow;         // of the pixels (width x 4)
    const uint8_t *pens;         // the first row of the locked pens; NULL for true colour
    int32_t penBytesPerRow;
    const uint32_t *palette;     // 256 words 0x00RRGGBB (the top byte is ignored); NULL reads as black
    int32_t transparentPen;      // -1 for none
    int32_t width;
    int32_t height;
    int32_t depth;               // of the pen picture, 1 to 8
    int32_t hasAlpha;            // true colour: write RGBA rather than RGB
    int32_t result;              // out: 0 or an error code
};

// Writes the pens of penBitmap (locked for reading) with the palette and depth, or else the
// words (width a row). 0, ERR_LOCKBMAP, or the writer's code, with the file name as the error
// argument.
int32_t fmt_SavePNG(const char *name, const char *adapter, UserTag *userTags, const uint32_t *pixels, int32_t width,
                    int32_t height, EngineBitmap *penBitmap, const uint32_t *palette, int32_t depth,
                    int32_t transparentPen, int32_t hasAlpha);
// Writes the file the request describes and stores the result code in it (also returned).
int32_t fmt_WritePng(PngWriteRequest *request);

// Reads a PNG file from its current position. Pixels are a new buffer of width x height words,
// or pens with FMTREAD_PENS (none with FMTREAD_NOPIXELS, or in probe mode). The palette is a new
// 1024-byte copy with FMTREAD_PENS | FMTREAD_PALETTE. The result (also returned) is 0,
// ERR_LOADPICTURE2, ERR_NOPALETTE or ERR_MEM. Pixels are required, and in probe mode width,
// height, depth and has-alpha too; the other outputs may be NULL.
int32_t fmt_ReadPng(FileHandle *file, uint32_t flags, int32_t *width, int32_t *height, uint32_t *depth,
                    void **pixels, uint32_t **palette, int32_t *transparentPen, uint32_t *hasAlpha,
                    int32_t *result);

// Whether the image data of a PNG file can fill the rows its header names, read from the chunk
// lengths alone: deflate makes at most 1032 bytes of one, so IDAT chunks too short for the rows
// belong to a file that cannot decode whole, however much memory its rows would take first.
// 0, or ERR_LOADPICTURE2 for such a file. The file stands at the signature and is left there; a
// file that is no PNG, or cannot seek, passes.
int32_t fmt_PngCheckDataSize(FileHandle *file);

// n grey words from black to white: word i is v x 0x010101 with v = i x 255 / (n - 1); n >= 2.
void fmt_MakeGreyPalette(uint32_t *palette, uint32_t n);

// The callbacks handed to libpng. The I/O pointer is the FileHandle; the error pointer is the
// running call's recovery point.
void fmt_PngReadData(png_struct_def *png, uint8_t *buffer, size_t length);
void fmt_PngWriteData(png_struct_def *png, uint8_t *buffer, size_t length);
void fmt_PngFlushData(png_struct_def *png);
void fmt_PngErrorExit(png_struct_def *png, const char *message);
void fmt_PngWarning(png_struct_def *png, const char *message);
