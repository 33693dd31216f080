// The LZW codec of GIF image data: pens of one image to the code stream of an image-data block
// (minimum code size, data sub-blocks, terminator) and back. Codes of 3 to 12 bits are packed
// least-significant bit first; sub-block boundaries do not interrupt the bit stream.
//
// Both halves keep their state in per-call storage (no globals): readers and writers run on
// animation and video threads.
#pragma once

#include <cstdint>

struct FileHandle;

// Receives the pens of one row, pens[0] being column 0. row is the image row they belong to
// (interlaced images deliver rows out of order). count is the row's width, or fewer for the last
// row delivered before a failure.
using LzwRowSink = void (*)(void *user, uint32_t row, const uint8_t *pens, uint32_t count);

// Decodes one image's data from the file positioned at its minimum-code-size byte. Rows go to the
// sink in the order they come (with interlaced set: rows 0, 8, 16 ...; 4, 12 ...; 2, 6 ...;
// 1, 3 ...). On success the file stands after the image-data block's terminator. 1 on success,
// 0 when the data is broken: a minimum code size above 8, a failed allocation, a short sub-block,
// the end of the stream before the last pen, or a corrupt code. Pens delivered before a failure
// stay delivered. With no sink the data is only checked: the result and where the file stands
// afterwards are the same, and no pens are made.
int32_t fmt_LzwDecode(FileHandle *file, uint32_t width, uint32_t height, uint32_t interlaced, LzwRowSink sink,
                      void *user);

// The same, always row by row, as fmt_LzwDecode decodes frames too large for one buffer of pens
// (tests and fuzzing hold the two ways against each other). It needs no buffer of the frame's
// pens: the GIF reader composes 32-bit words this way.
int32_t fmt_LzwDecodeRows(FileHandle *file, uint32_t width, uint32_t height, uint32_t interlaced, LzwRowSink sink,
                          void *user);

// The minimum code size of a frame whose colour table has 2^depth entries (depth 1 to 8).
inline uint32_t fmt_LzwMinCodeSize(uint32_t depth)
{
    return depth < 2 ? 2 : depth;
}

// Writes the minimum code size, the data sub-blocks (254 bytes when full) and the terminator for
// the rectangle's pens, taken row by row (stride bytes from one row to the next). 0, ERR_MEM
// after the minimum-code-size byte when the tables cannot be allocated, or ERR_WRITE when a write
// fell short (the whole rectangle is still encoded: what the file took is a broken stream).
int32_t fmt_LzwEncode(FileHandle *file, uint32_t minCodeSize, const uint8_t *pens, uint32_t width, uint32_t height,
                      uint32_t stride);
