// Rendering laid-out runs into one block: its geometry, line alignment and justification, the
// choice of output planes, and every run's glyphs with its synthetic styles, shadow and border.
#pragma once

#include <cstdint>

#include "gfx/gfx_types.h"

struct DrawTags;
struct TextDrawData;
struct TextRun;

// A rendered text that its holder keeps: twelve words. The planes and the palette belong to the
// holder once a render returns 0.
struct TextImage {
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    uint32_t *palette;             // 256 entries of 0xRRGGBB, or NULL
    int32_t transparentPen;        // -1 none; an alpha-only image holds its colour here
    int32_t offsetX, offsetY;      // the block's left and top against the start point and first line (<= 0)
    int32_t width;
    int32_t depth;                 // the width again while rendering; the holder sets the depth code
    int32_t height;
    int32_t startOffset;           // the x taken out of the first line (Print continuing a line)
};

// Renders the runs (changed in place: x by the start offset and alignment, on true-colour outputs
// the pen words become 1-based indexes into the colour table). align: LEFT, CENTER, RIGHT or
// JUSTIFIED; blankWidth is the width of a blank, for justifying the last line of a paragraph.
// The geometry (words 6-11) is filled always, the planes unless measureOnly. 0, ERR_BITMAP (the
// pixel bitmap), ERR_MEM, the error of the pen-plane decision or of the font engine; on failure
// nothing is left allocated.
int32_t txt_RenderRuns(TextDrawData *data, int32_t startOffset, int32_t wrapWidth, uint32_t antiAlias, int32_t align,
                       uint32_t measureOnly, TextRun *runs, TextImage *out, int32_t blankWidth, uint32_t trueColor,
                       const DrawTags *tags, uint32_t flags);

// Whether drawing now goes to pens: the current output has a palette depth (1 to 8), or the
// current display shows a palette picture.
bool txt_IsPaletteOutput();
