// Colour quantisation and palette remapping: turning pixels of any PixelFormat into 8-bit pens of a
// palette of at most 256 colours, either choosing the palette (the image's own colours when there
// are few enough, else a median cut over a 5-6-5 histogram) or mapping onto a given one, with
// optional Floyd-Steinberg error diffusion and the transparency rules of masks, alpha channels,
// transparent pens and colour keys.
//
// img_RemapToPalette is what the blitter, pixel mixing and the effects call on raw buffers;
// img_QuantizeImage works on engine bitmaps and is what brushes, saving and the palette commands
// use. img_QuantizeToPens is the worker behind both.
#pragma once

#include <cstdint>

#include "image/img_remap.h"

struct EngineBitmap;

// One run of the quantiser. Requests without the remap flag give offsets of 0.
struct QuantizeRequest {
    const uint8_t *srcPixels;     // the source buffer's first byte
    const uint32_t *srcPalette;   // 256 ARGB words for 8-bit pen sources
    int32_t srcTransPen;          // -1 none
    int32_t srcFormat;            // PixelFormat 0-13, or 14 for 8-bit pens
    int32_t srcBytesPerPixel;     // 1 to 4
    int32_t srcX, srcY, dstX, dstY;
    int32_t width, height;
    int32_t srcPixelsPerRow;
    int32_t dstBytesPerRow;
    uint8_t *dstPens;
    uint32_t *palette;            // 256 ARGB words: the given palette, and the result
    int32_t *colorCount;          // in: entries wanted or given; out: entries used
    int32_t transColor;           // ARGB, -1 none: the transparent pen's colour and the colour key
    uint32_t reservePen;
    uint32_t dither;
    int32_t result;               // 1 done, 0 out of memory
    int32_t transPenOut;          // -1 none
    uint32_t remap;
    const uint8_t *mask;          // 1 bit per pixel, MSB first, of the source's size; or NULL
    const uint8_t *alpha;         // 1 byte per pixel; or NULL
    int32_t maskBytesPerRow;
    int32_t alphaBytesPerRow;
    uint32_t blend;
    int32_t alphaValue;           // -1 none, else 0-255
    int32_t solidColor;           // RGB, -1 none
    int32_t alphaThreshold;       // 0-255
    uint32_t rearranged;          // the given palette's transparent pen was moved to the last entry
};

// A box of histogram cells (inclusive cell indices) with its volume and populated-cell count.
struct ColorBox {
    int32_t rmin, rmax, gmin, gmax, bmin, bmax;
    int32_t volume;
    int32_t colorCount;
};

// Histogram cells: 32 x 64 x 32 counters (red >> 3, green >> 2, blue >> 3).
constexpr int32_t QUANT_HIST_R = 32, QUANT_HIST_G = 64, QUANT_HIST_B = 32;
using QuantHistogram = uint16_t[QUANT_HIST_R][QUANT_HIST_G][QUANT_HIST_B];

// The colours chosen or given, with a flag per pen that the mapping wrote it.
struct QuantColorMap {
    int32_t count;
    int32_t red[256], green[256], blue[256];
    uint8_t used[256];
};

// Fills the destination pens and the palette, updates the colour count, the transparent pen out
// and the result.
void img_QuantizeToPens(QuantizeRequest *req);
// The red, green and blue bytes of one pixel of formats 0-14 (14: a pen of the source palette).
void img_ReadPixelRGB(const uint8_t *pixel, int32_t format, const uint32_t *srcPalette, uint8_t *out);
// Shrinks the box to its populated cells and sets its volume and populated-cell count.
void img_UpdateColorBox(const QuantHistogram *histogram, ColorBox *box);
// Fills the 4 x 8 x 4 block of cache cells around the cell with pen + 1 of the nearest colours.
void img_FillInverseColorMap(const QuantColorMap *map, QuantHistogram *histogram, int32_t r, int32_t g, int32_t b);

// Reduces a raw buffer (depth 8 pens or 32 ARGB with alpha on top), else a pen plane, else a pixel
// bitmap to at most colours pens, or onto the given palette. With penPlaneOut a new pen plane (and
// with paletteOut a new 1024-byte palette, both the caller's) is handed out and the source stays
// as it was; without it the source's pixels are rewritten with the reduced colours. 0 or an
// error code: ERR_ALLOCCHUNKY, ERR_WRONGUSAGE (raw depth, colour count outside 1-256),
// ERR_ALLOCALPHA, ERR_LOCKBMAP, ERR_MEM.
int32_t img_QuantizeImage(EngineBitmap *pixels, EngineBitmap *penPlane, const uint32_t *srcPalette,
                          int32_t srcTransPen, void *raw, int32_t rawDepth, int32_t width, int32_t height,
                          int32_t colors, int32_t dither, int32_t value, const uint32_t *palette,
                          int32_t paletteTransPen, EngineBitmap *mask, EngineBitmap *alpha, int32_t keepPalette,
                          int32_t reservePen, EngineBitmap **penPlaneOut, uint32_t **paletteOut,
                          int32_t *transPenOut, int32_t alphaThreshold);
