// Drawing a text record: one pipeline for TextOut, Print, text objects and text-layer redraws.
// Plain one-colour text goes straight from the font engine into the output; everything else is
// laid out into runs, rendered once into a block of bitmaps, placed and delivered (blitted, made
// a layer, stored in its layer or handed back as a TextImage).
#pragma once

#include <cstdint>

#include "vm/chr.h"

struct VMState;
struct DisplayRecord;
struct DrawTransform;
struct DrawTags;
struct RenderTarget;
struct TextDrawData;
struct TextImage;

// The flag word of txt_DrawText.
enum TextDrawFlags : uint32_t {
    TXTDRAW_LAYER = 0x02,        // handed on to the layer insertion
    TXTDRAW_REDRAW = 0x10,       // redraw of an existing layer
    TXTDRAW_RENDERONLY = 0x20,   // into the layer image or the TextImage, never the output
    TXTDRAW_NOSTORE = 0x40,      // with 0x20: the layer keeps its image
    TXTDRAW_SCALECURSOR = 0x80,  // a scaled font also scales the Print cursor
    TXTDRAW_NOOWNALPHA = 0x400,  // no fresh alpha channel of the text's own
};

// What one pass over a text finds.
struct TextScan {
    uint32_t formatTags;   // a "[" (not "[[") or a lone "]" with tags on
    uint32_t tabs;         // number of tabs
    uint32_t softBreaks;   // U+200B or U+00AD in UTF-8
    int32_t lines;         // line feeds + 1
    int32_t breakPlaces;   // where a line may break
    int32_t brackets;      // every "[": a bound on the colour and pen tags
};
void txt_ScanText(const char *text, Encoding encoding, uint32_t noTags, TextScan *out);

// Whether the draw takes the fast direct path: the whole decision, so that each condition can be
// tried alone. startX: where the draw starts (Print: the cursor).
bool txt_TakesFastPath(const TextDrawData *data, int32_t kind, uint32_t trueColor, const DrawTransform *transform,
                       const TextScan &scan, const DisplayRecord *display, const RenderTarget *target, int32_t startX,
                       uint32_t paletteOutput);

// Draws the record (kind 8 TEXTOBJECT, 9 TEXTOUT or 11 PRINT). layer: 0 for a new draw, with 0x20
// the mvLayer whose image is replaced, with 0x10 the number of the layer whose place a new text
// layer takes; layerArg is handed to the layer update. noTags: "[" and "]" are plain characters;
// trueColor: true-colour rendering even on a palette output. transform and tags may be NULL. A
// TextImage is filled for text objects (its planes then belong to the caller). 0 or an error code;
// the font's scale is 1.0 afterwards in every case.
int32_t txt_DrawText(VMState *vm, intptr_t layer, void *layerArg, TextDrawData *data, int32_t kind, uint32_t noTags,
                     uint32_t trueColor, const DrawTransform *transform, DrawTags *tags, uint32_t flags,
                     TextImage *out);
