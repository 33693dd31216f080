// IFF "FORM" pictures: the reader of "ILBM" (bitplanes, extra half-bright, hold-and-modify, 24
// planes) and "PBM " (a byte a pixel) forms, and the ILBM writer (1-8 planes from pens, 24 planes
// from 32-bit pixels, always ByteRun1).
#pragma once

#include <cstdint>

#include "formats/image/fmt.h"

struct FileHandle;
struct UserTag;
struct EngineBitmap;

// Reads the form from offset 12 on (the caller has checked "FORM" and the form type). Flags are
// FormatReadFlags; 0x8 counts like FMTREAD_TRANSPARENCY in choosing a transparent colour. The
// caller palette (256 words, or NULL) replaces the picture's colours up to its first 0xFFFFFFFF
// and receives the merged palette. keyColour is an RGB colour or -1. Pixels are a new buffer of
// pens (FMTREAD_PENS) or 0x00RRGGBB words; the palette a new 1024-byte copy with FMTREAD_PALETTE
// at 8 planes or fewer. The colour ranges, when given, are FMT_MAXCOLORRANGES entries. Every
// output but the pixels may be NULL, except width, height and depth under FMTREAD_PROBE.
// 0, ERR_LOADPICTURE2, ERR_NOPALETTE or ERR_MEM; nothing is handed out on failure.
int32_t fmt_ReadIlbm(FileHandle *file, uint32_t flags, int32_t pbm, uint32_t *callerPalette, int32_t keyColour,
                     int32_t *transparent, int32_t *width, int32_t *height, uint32_t *depth, void **pixels,
                     uint32_t **palette, ColorRange *ranges, uint32_t *rangeCount);

// With a pen bitmap: depth 1-8 planes and the palette's first 2^depth ARGB words. Without one:
// the ARGB pixels (width words a row) as 24 planes and no colour map. A transparent pen of 0 or
// more is written as masking 2. 0, ERR_WRITEFILE (the name is the error argument), ERR_WRITE,
// ERR_MEM or ERR_CLOSEFILE.
int32_t fmt_WriteIlbm(const char *name, const char *adapter, UserTag *userTags, const uint32_t *pixels,
                      int32_t width, int32_t height, EngineBitmap *penBitmap, const uint32_t *palette, int32_t depth,
                      int32_t transparentPen);
