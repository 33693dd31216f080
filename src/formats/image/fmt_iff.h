// The pixel routines of the IFF picture and animation code: bitplanes to pens and back, 24
// bitplanes to RGB words, the two hold-and-modify forms, pens through a palette, and ByteRun1 run
// length coding of BODY data.
//
// A plane row is fmt_PlaneRowBytes(width) bytes; pixel x is bit 7 - (x mod 8) of byte x / 8 and
// plane p holds bit p of a pen. Separate planes lie one whole plane after the other; interleaved
// rows hold the rows of planes 0, 1, 2 ... of one picture row after each other, as a BODY does.
#pragma once

#include <cstdint>

struct FileHandle;
struct EngineBitmap;

// Plane rows are padded to whole 16-bit words.
inline uint32_t fmt_PlaneRowBytes(uint32_t width)
{
    return ((width + 15) / 16) * 2;
}

// Depth 1-8: ORs the pen bits of separate planes into pens (width bytes a row) that the caller
// has zeroed; outputRowBytes is not used. Depth 24: interleaved rows into 0x00RRGGBB words,
// outputRowBytes apart, planes 0-7 red, 8-15 green, 16-23 blue, the lowest plane the lowest bit.
// Any other depth writes nothing.
void fmt_PlanarToChunky(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t depth,
                        uint32_t bytesPerRow, void *output, uint32_t outputRowBytes);
// Sets the plane bits of every pen of the locked pen bitmap in a zeroed separate-plane buffer;
// nothing when the bitmap cannot be locked.
void fmt_PensToPlanar(EngineBitmap *pens, uint8_t *planes, uint32_t width, uint32_t height, uint32_t depth);
// The same from pens in memory, rows penRowBytes apart.
void fmt_PenRowsToPlanar(const uint8_t *pens, int64_t penRowBytes, uint8_t *planes, uint32_t width,
                         uint32_t height, uint32_t depth);

// Hold-and-modify pens to 0x00RRGGBB words; every row starts from black.
void fmt_Ham6ToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width,
                    uint32_t height);
void fmt_Ham8ToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width,
                    uint32_t height);
// palette[pen] for every pixel.
void fmt_PensToArgb(const uint8_t *pens, uint32_t *output, const uint32_t *palette, uint32_t width,
                    uint32_t height);

// The most bytes fmt_PackByteRun1Row writes for a row of n bytes.
inline uint32_t fmt_ByteRun1Bound(uint32_t n)
{
    return n + (n + 127) / 128;
}
// Packs one row of n bytes into out (fmt_ByteRun1Bound(n) bytes); returns the packed size.
uint32_t fmt_PackByteRun1Row(const uint8_t *row, uint32_t n, uint8_t *out);

// Writes a whole "BODY" chunk of a separate-plane buffer, every plane row packed on its own:
// 0, ERR_MEM or ERR_WRITE.
int32_t fmt_WriteByteRun1Body(FileHandle *file, const uint8_t *planes, uint32_t width, uint32_t height,
                              uint32_t depth);
// The data after a "BODY" chunk header. ILBM (pbm 0) into a separate-plane buffer of planes x
// fmt_PlaneRowBytes(width) x height bytes (the raw reader: interleaved rows above 8 planes);
// PBM into width x height pens. Masking 1 skips the mask row after each row's planes. The chunk
// size is not used. 1 on success, 0 when the file ends inside the data.
int32_t fmt_ReadByteRun1Body(FileHandle *file, uint8_t *output, uint32_t chunkSize, uint32_t width,
                             uint32_t height, uint32_t planes, uint32_t masking, uint32_t pbm);
// 24 planes of ByteRun1: each picture row is one stream of 24 plane rows into interleaved rows.
// A repeat past the row's end is cut there; the rest of a literal that does not fit stays in the
// file and is read as the next row's codes. 1 or 0 as above.
int32_t fmt_ReadByteRun1Deep(FileHandle *file, uint8_t *output, uint32_t width, uint32_t height, uint32_t masking);
int32_t fmt_ReadRawBody(FileHandle *file, uint8_t *output, uint32_t chunkSize, uint32_t width, uint32_t height,
                        uint32_t planes, uint32_t masking, uint32_t pbm);
