// Windows bitmap files: the reader (1, 4, 8 bits with RLE8, 16 bits 5-6-5, 24 and 32 bits) and
// the writer (24 bits from 32-bit words, 1, 4 or 8 bits from pens), and the pen-row packer that
// the PNG writer shares.
#pragma once

#include <cstdint>

struct FileHandle;
struct UserTag;
struct EngineBitmap;

// Reads from the file's current position, which must be its start. Pixels are a new buffer of
// width x height pens (FMTREAD_PENS) or words, top row first; the palette a new 1024-byte copy
// with FMTREAD_PALETTE at 8 bits or fewer. With FMTREAD_PROBE only the size (height with its
// sign) and depth are stored. Each output may be NULL.
int32_t fmt_ReadBmp(FileHandle *file, uint32_t flags, int32_t *width, int32_t *height, uint32_t *depth,
                    void **pixels, uint32_t **palette);
// 24 bits from the words (width a row) without a pen bitmap or at depth 24; otherwise 1, 4 or 8
// bits from the pen bitmap and the first palette words.
int32_t fmt_WriteBmp(const char *name, const char *adapter, UserTag *userTags, const uint32_t *pixels, int32_t width,
                     int32_t height, EngineBitmap *penBitmap, const uint32_t *palette, int32_t depth);
// Packs width pens at 1, 2, 4 or 8 bits, the leftmost in the high bits; the pens are not masked.
// Other bit counts write nothing.
void fmt_PackPenRow(const uint8_t *pens, uint8_t *out, uint32_t width, uint32_t bits);
