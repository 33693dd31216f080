// The text library's services to the other subsystems: what the object renderer needs of texts.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_types.h"
#include "layers/layer_image.h"

struct VMState;

struct EngineBitmap;
struct ImageHandle;
struct DrawTransform;
struct DrawTags;
struct RenderBitmapRecord;

// A text on its way to the output (TextOut, Print, or a text object drawn anew): the text
// library fills it; the renderer reads the offsets and advances and stores the image offsets.
// A TextOut or Print layer keeps it as its data, so it begins with the layer's image head and
// owns its text and its two tables.
struct TextDrawData {
    LayerImage image;
    TextStyleState style;          // the text style of the draw
    char *text;                    // owned, NUL-terminated
    int32_t type;                  // the object type it is drawn as (8, 9 or 11)
    int32_t alignment;
    int32_t cursorX, cursorY;      // Print
    int32_t leftMargin;
    int32_t wrapWidth;
    int32_t tabStops[32];
    int32_t tabStopCount;
    int32_t *softBreaks;           // owned
    int32_t softBreakCount;
    int32_t *tabTable;             // owned
    int32_t tabTableCount;
    int32_t encoding;
    int32_t listMode;
    int32_t listIndents[32];
    int32_t frame;
    int32_t frameMode;
    int32_t lineSpacing;
    int32_t charSpacing;
    uint32_t keepOwnAlpha;
    int32_t extentWidth, extentHeight;  // as measured
    uint32_t opaqueBackground;
    uint32_t noFormatTags;
    int32_t offsetX, offsetY;      // where the text's image starts against the given position
    int32_t advanceX, advanceY;    // the cursor's move after the text
    uint32_t endedOnLine;          // the text ended on its line: Print moves the cursor right
    int32_t imageOffsetX, imageOffsetY;  // stored by the renderer for the text's layer
    uint32_t renderFlag;           // render with a pixel bitmap (a colour filter applies)
    void *layout;                  // the text library's own
};

// A text object as other libraries see it.
struct TextObject {
    ObjectNode header;             // type 8
    BitmapSet bitmaps;
    int32_t depth;
    int32_t transparentPen;        // or the colour of a true-colour object; -1 none
    uint32_t color;                // the text's colour (0xRRGGBB)
    ImageHandle *image;            // the vector image of vector text
    int32_t width, height;
    int32_t offsetX, offsetY;
    uint32_t vector;
    uint32_t vectorTransformed;
    DrawTransform *transform;      // its own, set for a styled rendering
};

// 0 and the object, ERR_FINDARRAY, ERR_FINDTEXTOBJECT with the id as number argument, or
// ERR_LOCKEDOBJ for a locked object with LOOKUP_MODIFY.
int32_t txt_FindTextObject(VMState *vm, const ObjectId *id, TextObject **out, uint32_t lookupFlags);
// Renders the text into new bitmaps that the caller owns (with pixels when colourFilter is set).
int32_t txt_RenderTextImage(TextDrawData *text, uint32_t colourFilter, EngineBitmap **pixels, EngineBitmap **mask,
                            EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette, int32_t *transparentPen,
                            uint32_t *vector, ImageHandle **image, int32_t *width, int32_t *height, int32_t *depth);
// Renders the text object again with the transform currently set in it, into the record.
int32_t txt_RenderTextObjectStyled(VMState *vm, TextObject *object, uint32_t colourFilter,
                                   RenderBitmapRecord *out);
// Inserts a layer of type 8 for the object.
int32_t txt_InsertTextLayer(VMState *vm, const ObjectId *id, int32_t imageX, int32_t imageY, int32_t sx, int32_t sy,
                            int32_t x, int32_t y, int32_t width, int32_t height, const DrawTransform *transform,
                            const DrawTags *tags, intptr_t layer, uint32_t flags);
// Inserts a text layer of type 9 or 11 for the text.
int32_t txt_InsertTextOutLayer(VMState *vm, int32_t type, uintptr_t zero, int32_t x, int32_t y, int32_t sx,
                               int32_t sy, int32_t width, int32_t height, const DrawTransform *transform,
                               const DrawTags *tags, TextDrawData *text, intptr_t layer, uint32_t flags);

// ---------------------------------------------------------------------------------------------
// Fonts

struct FontHandle;

// Starts the font manager (once) and makes its default font the current font: 0 or its error.
// Preloading calls it before the applet's declared objects; the first text command calls it
// when nothing was preloaded.
int32_t txt_InitFonts();
// The font texts are drawn in: topaz 8 once the fonts are started, NULL before.
FontHandle *txt_CurrentFont();
// The text library's start and shutdown.
int32_t txt_InitLibrary(VMState *vm);
void txt_FreeAll(VMState *vm);
