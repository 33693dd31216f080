// Single pixels of brushes, their pixels as pens or colours, flood fills, colour replacement and
// the brush's transparency (mask, alpha channel, key colour). Every function works on a brush the
// caller looked up; each takes the locks and memory it needs before its first change, so that an
// error leaves the brush as it was. The script binding is brush_pixels_lib.cpp.
#pragma once

#include <cstdint>

struct BrushNode;

// The pixel at (x, y): outside the brush 0xFFFFFFFF and -1. A palette brush gives its pen and 1
// at the transparent pen, else 0; a true-colour one 0x00RRGGBB and the alpha byte, else the mask
// bit, else -1. 0 or ERR_LOCKBMAP.
int32_t brush_ReadPixel(BrushNode *b, int32_t x, int32_t y, uint32_t *colour, int32_t *alpha);
// Writes the pixel at (x, y) (outside: nothing). A palette brush takes color & 255 as the pen
// (ERR_PENRANGE when color & 0xFFFFFF does not fit the depth) and ignores alpha; a true-colour
// one takes color & 0xFFFFFF and, unless alpha is -1, the alpha byte, else the mask bit (visible
// for any alpha but 0). 0, ERR_PENRANGE or ERR_LOCKBMAP.
int32_t brush_WritePixel(BrushNode *b, int32_t x, int32_t y, uint32_t colour, int32_t alpha);

// width x height pens from the top left, row by row: 0, ERR_NEEDPALETTEIMAGE or ERR_LOCKBMAP.
int32_t brush_ReadPens(BrushNode *b, uint8_t *out);
// width x height colours 0xAARRGGBB from the top left, row by row; the alpha comes from the mask,
// else the alpha channel, else the transparent pen, else 255; invertAlpha gives 255 minus it.
// 0 or ERR_LOCKBMAP.
int32_t brush_ReadColours(BrushNode *b, uint32_t invertAlpha, uint32_t *out);

// *empty 1 when no pixel of the brush is visible. 0 or ERR_LOCKBMAP.
int32_t brush_IsEmpty(BrushNode *b, int32_t *empty);

// A new mask that hides the pixels of the colour (none for -1) in place of mask and alpha channel;
// the colour becomes the transparent colour. 0 or ERR_MEM.
int32_t brush_SetTransparentColour(BrushNode *b, int32_t colour);
// MASK, ALPHACHANNEL or -1 (none): the brush's transparency turned into that kind. 0,
// ERR_ALLOCMASK, ERR_ALLOCALPHA or ERR_WRONGUSAGE for another type.
int32_t brush_ChangeTransparency(BrushNode *b, int64_t type);
// The mask goes (the transparent colour too) / the alpha channel goes.
void brush_DeleteMask(BrushNode *b);
void brush_DeleteAlpha(BrushNode *b);
// Every byte of the mask (alphaChannel 0) or alpha channel complemented: 0, ERR_WRONGUSAGE without
// that plane, ERR_LOCKBMAP.
int32_t brush_InvertPlane(BrushNode *b, uint32_t alphaChannel);
// Every alpha byte a becomes a * level / 255: 0, or ERR_WRONGUSAGE without an alpha channel or
// for a level outside 0..255.
int32_t brush_ReduceAlpha(BrushNode *b, int64_t level);

// Fills the 4-connected region around (x, y), up to the border value or, for border -1, the
// region of the start pixel's value: the pens of a palette brush, the pixels of a true-colour one,
// or with alphaChannel the alpha channel (with colourSource searched in the colours). 0,
// ERR_NEGCOORDS, ERR_COORDSRANGE, ERR_WRONGUSAGE, ERR_PENRANGE, ERR_LOCKBMAP or ERR_MEM.
int32_t brush_FloodFill(BrushNode *b, int32_t x, int32_t y, int32_t border, uint32_t fill, uint32_t alphaChannel,
                        uint32_t colourSource);

// The pairs (old, new) of count values, applied in order to every pixel; pens must fit the depth
// (ERR_PENRANGE), colours are compared without alpha. 0, ERR_PENRANGE, ERR_LOCKBMAP or ERR_MEM.
int32_t brush_ReplaceColours(BrushNode *b, const uint32_t *pairs, int32_t count);
