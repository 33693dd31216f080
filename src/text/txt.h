// The text library's services to the other subsystems: what the object renderer needs of texts.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_types.h"
#include "layers/layer_image.h"
#include "text/font.h"

struct VMState;
struct ConstantRow;

struct EngineBitmap;
struct ImageHandle;
struct DrawTransform;
struct DrawTags;
struct RenderBitmapRecord;

struct FontHandle;

// How a piece of text is drawn: the text library's current style, the base style of every
// TextDrawData and the style of every run. Thirteen words in this order.
struct TextStyle {
    uint32_t flags;                // NORMAL, BOLD, ITALIC, UNDERLINED, ANTIALIAS, SHADOW, EDGE
    uint32_t color;                // 0xRRGGBB, true-colour targets
    uint32_t shadowColor;
    uint32_t borderColor;
    uint32_t bulletColor;          // list bullets and numbers
    uint32_t pen;                  // palette targets
    uint32_t shadowPen;
    uint32_t borderPen;
    uint32_t bulletPen;
    int32_t shadowSize;            // 1..64
    int32_t shadowDir;             // SHDWNORTH .. SHDWNORTHWEST
    int32_t borderSize;            // 1..64
    FontHandle *font;              // NULL for none
};

// Bullet kinds of lists; a kind of 24 or more is a character code.
enum BulletKind : int32_t {
    BULLET_NONE = 0,
    BULLET_DASH = 1,
    BULLET_CROSS = 2,
    BULLET_CIRCLE = 3,
    BULLET_BOX = 4,
    BULLET_CHECKMARK = 5,
    BULLET_ARROW = 6,
    BULLET_DIAMOND = 7,
    BULLET_NUMERIC = 8,
    BULLET_NUMERICSINGLE = 9,
    BULLET_NUMERICDOUBLE = 10,
    BULLET_LALPHA = 11,
    BULLET_LALPHASINGLE = 12,
    BULLET_LALPHADOUBLE = 13,
    BULLET_UALPHA = 14,
    BULLET_UALPHASINGLE = 15,
    BULLET_UALPHADOUBLE = 16,
    BULLET_LROMAN = 17,
    BULLET_LROMANSINGLE = 18,
    BULLET_LROMANDOUBLE = 19,
    BULLET_UROMAN = 20,
    BULLET_UROMANSINGLE = 21,
    BULLET_UROMANDOUBLE = 22,
    BULLET_HOLLOWCIRCLE = 23,
};

constexpr int32_t FRAMEMODE_FULL = 0;
constexpr int32_t FRAMEMODE_SINGLE = 1;
constexpr int32_t JUSTIFIED = -110001;  // an alignment beside LEFT, CENTER and RIGHT
// Nesting depths, list styles and tab stops a text can have.
constexpr int32_t TXT_LISTSLOTS = 32;
constexpr int32_t TXT_MAXTABS = 32;

// One piece of the layout: text of one style at a position, or a list item's label. Runs are
// freed with os_Free, one block each.
struct TextRun {
    TextRun *next;
    char *text;                    // in the output buffer, a BulletLabel, a built-in bullet or ownText
    int32_t length;
    int32_t x, y;                  // against the layout's origin; y is the top of the line
    uint32_t wordStart;            // a blank, tab, line break or wrap came before it
    int32_t bulletKind;            // 0 for text
    int32_t item;                  // list item number, 0 outside lists
    uint32_t endsLine;             // made at an explicit line break
    uint32_t softHyphen;           // ends where a soft hyphen was
    TextMetrics metrics;           // measured with the style
    TextStyle style;
    char ownText[];                // soft-hyphen runs: a copy of the text and room for "-"
};

// The label of a numbered or character bullet, made once per kind and counter; runs point
// into it, so the caller frees the list (os_Free, one block each) after the runs are drawn.
struct BulletLabel {
    BulletLabel *next;
    int32_t kind;
    int32_t counter;
    char text[64];
};

// A text on its way to the output (TextOut, Print, or a text object drawn anew): the text
// library fills it and lays it out; the renderer reads the offsets and advances and stores the
// image offsets. A TextOut or Print layer keeps it as its data, so it begins with the layer's
// image head and owns its text and its two recorded tables.
struct TextDrawData {
    LayerImage image;
    TextStyle style;               // the base style
    char *text;                    // owned, NUL-terminated, with its format tags
    int32_t type;                  // the object type it is drawn as (8, 9 or 11)
    int32_t align;                 // LEFT, CENTER, RIGHT or JUSTIFIED
    int32_t cursorX, cursorY;      // Print
    int32_t leftMargin;            // where x = 0 lies on the axis of the tab stops
    int32_t wrapWidth;             // 0 = no wrapping
    int32_t tabStops[TXT_MAXTABS]; // ascending
    int32_t tabCount;
    int32_t *breakWords;           // owned: the words that begin wrapped lines
    int32_t breakCount;
    int32_t *tabChoices;           // owned: the stop each tab took, -1 for a new line
    int32_t tabChoiceCount;
    int32_t encoding;
    uint32_t listMode;
    int32_t listIndent[TXT_LISTSLOTS];   // per list style, in blanks
    int32_t listBullet[TXT_LISTSLOTS];   // per list style
    int32_t listOffset[TXT_LISTSLOTS];   // per depth: the first item's number minus 1
    int32_t listSpacing[TXT_LISTSLOTS];  // per list style, pixels above later items
    int32_t frame;
    int32_t frameCount;            // set by the layout
    int32_t frameMode;             // FRAMEMODE_FULL or FRAMEMODE_SINGLE
    int32_t lineSpacing;
    int32_t charSpacing;
    uint32_t effectTagsUsed;       // set by the layout: a tag other than b, i and u was met
    uint32_t simpleList;           // list styles by depth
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
// Inserts a layer of type 8 for the object, without bitmaps of its own: the layers engine takes
// the image from the object. imageX, imageY: where the object's image lies; sx, sy: the part of
// it shown; x, y, width x height: the layer. The tags learn a lowered insert position. 0, ERR_MEM
// or the insertion's error.
int32_t txt_InsertTextLayer(VMState *vm, const ObjectId *id, int32_t imageX, int32_t imageY, int32_t sx, int32_t sy,
                            int32_t x, int32_t y, int32_t width, int32_t height, const DrawTransform *transform,
                            DrawTags *tags, intptr_t layer, uint32_t flags);
// txt_AddTextLayer, the layer of a TextOut or Print, is in text/txt_textlayer.h.

// ---------------------------------------------------------------------------------------------
// Layout

// The runs made so far, in reading order.
struct TextRunList {
    TextRun *first;
    TextRun *last;
};

// The defaults of a fresh record: frame mode full, one frame, the current encoding, LEFT.
void txt_InitTextDrawData(TextDrawData *text);
// Shadow and edge sizes to 1..64, a shadow direction of 8 or more to SHDWSOUTHEAST.
void txt_ClampTextStyle(TextStyle *style);

// Measures through the font manager, then adds what the style's bold, italic, shadow and edge
// reach (the metrics' inkWidth and effect words): 0 or the font manager's error.
int32_t txt_MeasureStyledText(const char *text, int32_t length, int32_t spacing, Encoding encoding,
                              TextMetrics *metrics, const TextStyle *style);
// The label of a numbered bullet kind (8 to 22) for the counter, NUL-terminated and cut to size.
void txt_FormatListNumber(int32_t kind, int32_t counter, char *buffer, uint32_t size);
// A tag argument: a "#" constant or a number in script syntax, wrapped to 32 bits. *used: the
// bytes read; *err: 0 or the error (ERR_VALUEEXPECTED for a quote or a string constant).
int32_t txt_ParseTagValue(VMState *vm, const char *text, uint32_t *used, int32_t *err);

// Fills a run: with start, a text run of the bytes start..end; without, the label of a bullet
// (kind and counter; numbered and character labels come from the label list, made there once).
// The run is measured unless its text is empty. 0, ERR_MEM or the measure's error.
int32_t txt_FillRun(TextRun *run, int32_t x, int32_t y, char *start, char *end, int32_t bulletKind, int32_t counter,
                    const TextStyle *style, int32_t spacing, Encoding encoding, BulletLabel **labels);
// Appends a run to the list (with room for a copy plus one byte when softHyphen is set); the
// run takes *wordStart, which is cleared. 0 or ERR_MEM and the measure's errors; *out may be NULL.
int32_t txt_AddRun(int32_t x, int32_t y, char *start, char *end, int32_t bulletKind, int32_t counter,
                   const TextStyle *style, TextRunList *runs, BulletLabel **labels, TextRun **out, int32_t spacing,
                   Encoding encoding, uint32_t *wordStart, int32_t item, uint32_t softHyphen);

// Lays out text (NUL-terminated) into runs. output: at least strlen(text) + 2 bytes, the runs
// point into it. colorStack: colorCapacity entries; an opening colour or pen tag beyond them is
// ERR_INTERNAL. replayBreaks and replayTabs take the line breaks and tab choices recorded in the
// record by an earlier layout instead of measuring (a measuring layout records them anew into
// the arrays that exist). paletteMode: PALETTEMODE_PEN or PALETTEMODE_REMAP. The runs and
// labels made are the caller's to free (os_Free), also after an error. *blankWidth is written
// only under JUSTIFIED or in list mode.
int32_t txt_LayoutText(VMState *vm, TextDrawData *data, const char *text, char *output, uint32_t *colorStack,
                       int32_t colorCapacity, uint32_t replayBreaks, uint32_t replayTabs, int32_t startX,
                       uint32_t tabsAsBlanks, int32_t wrapWidth, uint32_t noTags, int32_t align, int32_t paletteMode,
                       TextRun **runs, BulletLabel **labels, int32_t *endX, int32_t *endY, int32_t *blankWidth);
// Frees a run list and a label list (either may be NULL).
void txt_FreeRuns(TextRun *runs);
void txt_FreeBulletLabels(BulletLabel *labels);

// ---------------------------------------------------------------------------------------------
// Option tables

// The list keys of the option table at index ("listbullet", "deflistbullet", ... indent,
// offset, spacing); reset first gives every entry its default. *found: a key was present.
// 0, ERR_WRONGUSAGE, ERR_TABEXPECTED3 or ERR_NUMTABLEARG (the key as the error's argument).
int32_t txt_ReadListOptions(VMState *vm, int32_t index, TextDrawData *data, uint32_t reset, uint32_t *found);
// "tabs": stops at indexes 1, 2 ... replace the record's, sorted. 0, ERR_TABEXPECTED3,
// ERR_NUMTABLEARG ("tabs") or ERR_INTERNAL for a 32nd stop.
int32_t txt_ReadTabOptions(VMState *vm, int32_t index, TextDrawData *data, uint32_t *found);

// ---------------------------------------------------------------------------------------------
// Fonts

// Starts the font manager (once) and makes its default font the current font: 0 or its error.
// Preloading calls it before the applet's declared objects; the first text command calls it
// when nothing was preloaded.
int32_t txt_InitFonts();
// The font texts are drawn in: topaz 8 once the fonts are started, NULL before.
FontHandle *txt_CurrentFont();
// Lets preloading start the fonts (txt_InitFonts).
void txt_RegisterFontService();
// The text library's start, constants and shutdown.
int32_t txt_InitLibrary(VMState *vm);
const ConstantRow *txt_GetConstants();
void txt_FreeAll(VMState *vm);
// Frees the text objects that were kept alive only for layers and that no layer shows any more.
void txt_FreeUnusedKeptAlive(VMState *vm);
