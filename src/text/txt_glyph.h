// Glyph compositing: how rendered glyph buffers become pixels, alpha, mask bits or pens of a text
// image, the soft shadows of 32-bit glyph fonts, the accumulating soft edges of anti-aliased text,
// and the edge image of a text layer that the layers engine draws small borders from. All the
// pixel arithmetic is the graphics core's; these routines choose the primitive and clip.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct VMState;
struct mvLayer;
struct TextRun;

// The working record of one rendering of runs, cleared at its start. Any plane may be NULL.
struct RunRenderState {
    TextRun *runs;
    EngineBitmap *pixels, *mask, *alpha, *pens;  // the output planes, outW x outH
    uint32_t *palette;                           // 256 entries, or NULL
    int32_t transparentPen;                      // -1 none
    EngineBitmap *glyphPixels, *glyphPixels2;    // 32-bit glyph fonts (the second set for italic)
    EngineBitmap *glyphMask, *glyphMask2;        // their 1-bit masks
    EngineBitmap *bitMask, *bitMask2;            // 1-bit rendering
    EngineBitmap *coverage, *coverage2;          // 8-bit: anti-aliased coverage or pens of pen fonts
    // Soft-edge sums, accW x accH entries. They are 32 bits wide: an interior entry of a border
    // of size b sums (2b + 1)^2 full coverages, 73,695 from b = 8 on, past what 16 bits hold.
    uint32_t *accumulator;
    int32_t bufW, bufH;                          // every glyph buffer
    int32_t accW, accH;
    int32_t outW, outH;
    uint32_t antiAlias;
    uint32_t penFont;
    uint32_t paletteOutput;
    int32_t minLeft, minTop;                     // block origin against the text's start, <= 0
    int32_t penBlitModes[2];                     // effect pass, glyph pass: 11, 10 with a transparent pen, else 0, 0
    int32_t glyphDepth;
    uint32_t effects;                            // some run has a shadow or a border
};

// One glyph buffer (bufW x bufH, read from 0, 0) put on the output at (x, y) over width x height,
// in colour (0xTTRRGGBB) and pen; an effect pass draws a shadow or border. The 1-bit source is a
// glyph mask or 1-bit rendering, the 8-bit one coverage, pens or the alpha of 32-bit glyphs; the
// pixels of 32-bit glyphs are the state's glyphPixels2 when the source is of the second set
// (glyphMask2 or coverage2), else glyphPixels.
void txt_DrawRunGlyph(EngineBitmap *bits, EngineBitmap *bytes, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t color, int32_t pen, RunRenderState *state, uint32_t effectPass);
// The 1-bit and 8-bit case of the above, on any planes: an 8-bit source is drawn as pens through
// the palette (or, without one, through 256 entries of the colour) at opacity 255 minus the
// colour's transparency; a 1-bit source alone sets the colour in the pixels, then 255 minus the
// transparency in the alpha, else the pen in the pens, else the bits in the mask.
void txt_DrawGlyphBits(EngineBitmap *bits, EngineBitmap *bytes, int32_t sx, int32_t sy, EngineBitmap *pixels,
                       EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens, int32_t x, int32_t y,
                       int32_t width, int32_t height, uint32_t color, int32_t pen, int32_t sourceWidth,
                       int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, int32_t transparentPen,
                       const uint32_t *palette);
// The styled glyph blit. A pen plane is drawn through the palette (transparent pen skipped; the
// target alpha gets the opacity where a pen was drawn, else the target mask its bit); otherwise the
// source pixels are copied through the source alpha, else through the source mask, else plainly.
// The rectangle is clipped to the clip rectangle {x, y, width, height} when one is given and always
// to both sizes; nothing is drawn when it comes out empty.
void txt_BlitGlyphCell(EngineBitmap *source, int32_t sx, int32_t sy, EngineBitmap *target, int32_t x, int32_t y,
                       int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                       int32_t targetHeight, EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *pens,
                       const uint32_t *palette, int32_t transparentPen, int32_t opacity, const Rect *clip);
// The soft shadow of a 32-bit glyph (its alpha, width x height): a mask 5 pixels larger on every
// side, blurred, drawn in the colour at (x - minLeft + dx - 5 - spread, y - minTop + dy - 5 - spread)
// and merged into the output alpha. Without a mask (no memory) there is no shadow. Always 0.
int32_t txt_DrawSoftShadow(EngineBitmap *glyphAlpha, RunRenderState *state, int32_t x, int32_t y, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, uint32_t color, int32_t transparency,
                           int32_t spread);
// A rectangle of a 32-bit glyph buffer set (pixels, 1-bit mask, alpha; any may be NULL) copied into
// another, clipped to both sizes.
void txt_CopyGlyphRow(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, int32_t sx, int32_t sy,
                      EngineBitmap *toPixels, EngineBitmap *toMask, EngineBitmap *toAlpha, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                      int32_t targetHeight);

// ---------------------------------------------------------------------------------------------
// Soft edges

// Adds the plane's bytes (sourceWidth x sourceHeight, bytesPerRow apart) over width x height from
// (sx, sy) into the accumulator (accW x accH entries) at (dx, dy), clipped to both.
void txt_AccumulatePlane(const uint8_t *plane, int32_t bytesPerRow, int32_t sx, int32_t sy, int32_t sourceWidth,
                         int32_t sourceHeight, uint32_t *accumulator, int32_t accW, int32_t accH, int32_t dx,
                         int32_t dy, int32_t width, int32_t height);
// Writes the non-zero entries over width x height of the accumulator into the plane at (dx, dy),
// clipped to both: the entry itself at transparency 0, else (255 - transparency) * entry / 255.
void txt_StoreAccumulated(const uint32_t *accumulator, int32_t accW, int32_t accH, uint8_t *plane,
                          int32_t bytesPerRow, int32_t planeWidth, int32_t planeHeight, int32_t dx, int32_t dy,
                          int32_t width, int32_t height, int32_t transparency);
// The accumulating soft edge of size r of the coverage's width x height: for every offset (i, j),
// 0 <= i, j <= 2r, i outer and j inner, the colour is blended through the coverage into the target
// pixels at (x + i, y + j) when they are given, and the coverage is summed into the accumulator at
// (i, j); the sums, divided by 2r + 1 and capped at 255, go into the target alpha at (x, y) with the
// transparency. clear first zeroes the accumulator over (width + 2r + 1) x (height + 2r + 1).
// 0 or ERR_LOCKBMAP.
int32_t txt_BuildEdgeAlpha(EngineBitmap *coverage, uint32_t *accumulator, EngineBitmap *pixels, EngineBitmap *alpha,
                           int32_t r, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceWidth,
                           int32_t sourceHeight, int32_t accW, int32_t accH, int32_t targetWidth, int32_t targetHeight,
                           uint32_t color, int32_t transparency, uint32_t clear);

// The pen mode of txt_BuildTextEdge.
constexpr int32_t TXT_EDGE_PENS = 255;

// The edge image of a text layer for a border of size s (at most 7): (w + 1 + 2s) x (h + 1 + 2s)
// with offset s on both axes. The layer's image (what it shows, from the record given or its
// current one, as layer_GetLayerImage answers it) with an alpha channel gives a soft edge in a new alpha channel; otherwise the image is
// stamped at every offset into a pen plane with a palette (mode TXT_EDGE_PENS) or an alpha channel.
// The outputs are the caller's. 0, the error of layer_GetLayerImage, ERR_ALLOCALPHA,
// ERR_ALLOCCHUNKY or ERR_MEM (nothing made then).
int32_t txt_BuildTextEdge(VMState *vm, mvLayer *layer, void *record, uint32_t color, int32_t pen, int32_t mode,
                          int32_t size, int32_t *offsetX, int32_t *offsetY, int32_t *width, int32_t *height,
                          EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette, int32_t *transparentPen);
