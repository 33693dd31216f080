// What the brush commands that move a brush between true colour and palette form, blend colour
// into it, mix two brushes and save one do to the brush, apart from their arguments: each takes
// the node the lookup found (after the active-brush check) and replaces its bitmaps only once all
// new ones exist, so that a failure leaves the brush as it was.
#pragma once

#include <cstdint>

struct BrushNode;
struct UserTag;

// Pens to pixels through the palette; a transparent pen becomes a cleared mask (type MASK) or an
// alpha channel (any other type). ERR_NEEDPALETTEIMAGE for a brush without pens, or the error of
// the conversion.
int32_t brush_RemovePalette(BrushNode *brush, int32_t type);
// The brush mapped onto 2^depth given colours with their transparent pen (-1 none), which stay
// as they were; the brush becomes a palette brush of that depth.
int32_t brush_RemapToColours(BrushNode *brush, const uint32_t *colours, int32_t transparentPen, int32_t depth,
                             int32_t dither);
// At most colors colours: a palette brush with more pens is re-quantised; a true-colour brush is
// reduced in place, or with makePalette becomes a palette brush whose transparent pen is
// transparentPen with the colour transparentColour (-1 none). The colour count is not checked
// here: the quantiser refuses counts outside 1-256.
int32_t brush_QuantizeColours(BrushNode *brush, int32_t colors, int32_t dither, uint32_t makePalette,
                              int32_t transparentPen, int32_t transparentColour);
// Blends the colour (level 0-255, 255 plain colour) over the pixels, or over the first 2^depth
// palette colours of a palette brush. ERR_MEM when the palette view cannot be had, ERR_LOCKBMAP.
int32_t brush_TintColours(BrushNode *brush, uint32_t colour, int32_t level);
// Mixes source into the top-left area target and source share, at level 0-255, with the dither
// mode for palette targets (which keep their pens and palette).
int32_t brush_MixInto(BrushNode *target, BrushNode *source, int32_t level, int32_t dither);
// Writes the brush in an image format: a palette brush with its own depth and transparent pen, a
// true-colour one quantised to depth where the format takes no true colour; fill is the colour
// of transparent areas that must be flattened (-1 none). The brush is not changed.
int32_t brush_SaveToFile(BrushNode *brush, int32_t format, const char *filename, const char *adapter,
                         const UserTag *userTags, int32_t fill, int32_t quality, int32_t depth, int32_t dither);
