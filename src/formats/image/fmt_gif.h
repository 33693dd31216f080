// The GIF reader: GIF87a and GIF89a files as still pictures and as animations. Frames are
// composed on a canvas the size of the logical screen, each drawn over what the frames before it
// left after the previous frame's disposal. The open decodes the whole file once: it counts the
// frames and fills a frame table, so that a later request for frame n starts from the nearest
// frame at or below n that repaints the whole canvas (a key frame) rather than from frame 0.
//
// A reader keeps all of its state in its record: readers run on animation and video threads.
#pragma once

#include <cstdint>

#include "formats/image/fmt.h"

struct FileHandle;

struct GifFrameEntry {
    uint32_t delay;   // hundredths of a second, from the graphic control extension; 0 without one
    uint8_t key;      // 1 when the frame repaints the whole canvas
    uint8_t depth;    // the reader's depth when the frame's blocks begin
    int64_t offset;   // just after the previous frame's image data: its own extensions come again
};

// What the reader holds of the frame on the canvas: enough to hand the frame out and dispose of it.
struct GifFrameState {
    int32_t transparentIndex;
    uint32_t disposal;
    uint32_t left, top, width, height;
    uint32_t depth;
    uint32_t localTable;       // 1 when the frame has its own colour table
    int64_t offsetAfter;       // just after the frame's image data
};

struct GifReader {
    FileHandle *file;          // closed by the reader unless FMTREAD_KEEPFILE
    uint32_t screenWidth;
    uint32_t screenHeight;
    uint32_t depth;            // size exponent of the colour table read last (1 to 8)
    uint32_t globalDepth;      // the logical screen's
    uint32_t bytesPerPixel;    // 1 with FMTREAD_PENS, else 4
    uint32_t globalTable[256];  // 0x00RRGGBB
    uint32_t localTable[256];   // slots above a table's size keep what an earlier table left
    const uint32_t *currentTable;
    uint8_t *canvas;           // screen width x height x bytes per pixel; none with FMTREAD_NOPIXELS
    uint8_t *savedArea;        // the canvas under a frame of disposal 3, at its top-left corner;
                               // allocated at the first such frame
    uint32_t backgroundIndex;
    int32_t transparentIndex;  // of the current frame, -1 for none
    int32_t frameCounter;      // the frame that decoding from the file position yields next
    int32_t frameCount;
    int64_t firstBlockOffset;  // after the header and the global colour table
    GifFrameEntry *frames;
    uint32_t frameEntries;     // entries the scan made (the one of frame 0 with FMTREAD_NOPIXELS)
    uint32_t frameCapacity;    // 4096 at open, doubles
    uint32_t disposal;         // of the current frame
    uint32_t frameLeft;
    uint32_t frameTop;
    uint32_t frameWidth;
    uint32_t frameHeight;
    uint32_t flags;            // FormatReadFlags as given at open
    uint64_t framesDecoded;    // frames decoded onto the canvas
    // The open's scan draws frame 0 as a request for it would and leaves it on the canvas, with
    // its disposal still to come; the later frames it only checks. A first request for frame 0
    // takes it from there.
    uint32_t firstFrameKept;
    GifFrameState firstFrame;
    uint32_t firstLocalTable[256];
};

constexpr uint32_t GIF_FRAMETABLE_STEP = 4096;  // the first size, and the last step near the 32-bit limit

// Opens a GIF file. Each output may be NULL; with FMTREAD_PROBE only the width, height and depth
// are stored and the result is NULL. On every failure the file is closed unless FMTREAD_KEEPFILE.
GifReader *fmt_GifOpenReader(FileHandle *file, uint32_t flags, int32_t *width, int32_t *height, uint32_t *depth,
                             int32_t *frameCount);
// A new buffer of screen width x height x bytes per pixel holding frame n as composed, or NULL
// (also for a number outside the frames). The palette output is a new 1024-byte copy of the
// frame's colour table with FMTREAD_PALETTE; the transparent output is -1 (none, or
// FMTREAD_TRANSPARENCY not given), the pen with FMTREAD_PENS, else -2 (carried by alpha). With
// FMTREAD_NOPIXELS the result is NULL while frame 0's outputs are still stored.
uint8_t *fmt_GifReadFrame(GifReader *reader, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent);
// The same, but the frame handed out is the canvas itself rather than a copy: the reader then
// reads no further frame (NULL for every request) and is only closed. For a picture that is one
// frame of the file.
uint8_t *fmt_GifTakeFrame(GifReader *reader, int32_t frame, uint32_t **palette, uint32_t *depth, int32_t *transparent);
// Milliseconds: the frame's delay times 10; 0 for a number outside the frames.
uint32_t fmt_GifGetFrameDelay(const GifReader *reader, int32_t frame);
void fmt_GifCloseReader(GifReader *reader);

// Decodes frames from the file position; target -1 scans the whole file and fills the frame
// table. 1 on success, 0 on failure.
int32_t fmt_GifDecodeFrames(GifReader *reader, int32_t target);
// Applies the current frame's disposal to the canvas.
void fmt_GifDisposeFrame(GifReader *reader);
// Fills the whole canvas with the pen index, or with the table's colour for it (alpha 0).
void fmt_GifFillCanvas(GifReader *reader, const uint32_t *table, uint32_t index);
// Reads count red, green, blue entries into 0x00RRGGBB words; entries the file no longer holds
// become 0. The number of complete entries read.
uint32_t fmt_GifReadColorTable(FileHandle *file, uint32_t *table, uint32_t count);
// Copies a rectangle between two pixel buffers whose rows are the given pixels long. A pixel size
// of 1 copies bytes; any other size copies 32-bit words.
void fmt_CopyPixelRect(const void *source, uint32_t sourceX, uint32_t sourceY, void *destination,
                       uint32_t destinationX, uint32_t destinationY, uint32_t width, uint32_t height,
                       uint32_t sourceRowLength, uint32_t destinationRowLength, uint32_t bytesPerPixel);
