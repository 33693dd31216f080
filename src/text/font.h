// The font manager: every font the system opens, measures, renders and releases goes through
// here. A FontHandle says which engine serves it (its kind) and each operation is dispatched on
// that kind: the Amiga bitmap engine (amiga_font.h), the host engine (empty on this platform,
// font_platform.h), TrueType (ttf.h), brush fonts (brushfont.h) and font plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_types.h"
#include "vm/chr.h"

struct PluginBase;
struct TextRenderOptions;
struct UserTag;

enum FontKind : uint32_t {
    FONTKIND_AMIGA = 1,        // one bit per pixel
    FONTKIND_AMIGACOLOR = 2,   // pens through a palette
    FONTKIND_NATIVE = 3,       // the host's engine: none on this platform
    FONTKIND_TRUETYPE = 4,
    FONTKIND_BRUSH = 5,
    FONTKIND_PLUGIN = 6,
};

// The built-in loaders a FontHandle's loader word names; anything else is a PluginBase.
enum FontLoaderRef : uintptr_t {
    FONTLOADER_INBUILT = 0,
    FONTLOADER_NATIVE = 1,
};

// The style bits engines receive with measure and render calls.
enum FontStyle : uint32_t {
    FONTSTYLE_BOLD = 2,
    FONTSTYLE_ITALIC = 4,
    FONTSTYLE_UNDERLINED = 8,
    FONTSTYLE_ANTIALIAS = 16,
};

constexpr uint32_t FONT_NAME_SIZE = 1024;
constexpr uint32_t FONT_TYPENAME_SIZE = 256;
// What every caller of font_DecodeText lends as its buffer.
constexpr uint32_t FONT_DECODE_BUFFER_BYTES = 1024;

// One open font.
struct FontHandle {
    char name[FONT_NAME_SIZE];     // the display name
    int32_t size;                  // as opened
    int32_t height;                // line height in pixels, after scaling
    int32_t baseline;              // top of the line to the baseline, after scaling
    int32_t baseHeight;            // the two at scale 1
    int32_t baseBaseline;
    uint32_t kind;                 // a FontKind
    uint32_t scalable;
    uint32_t antiAlias;
    uint32_t depth;                // plug-in fonts: bits per glyph pixel
    uint32_t usePoints;
    uint32_t drawsWholeText;       // plug-in fonts that lay out and draw whole texts
    uint32_t charmap;
    uint8_t charmapKinds[32];
    uint32_t charmapCount;
    double scaleX, scaleY;
    uint32_t *palette;             // plug-in fonts: the plug-in's glyph palette
    int32_t transparentPen;        // plug-in fonts; -1 none
    void *vectorFonts;             // the vector engine's fonts made from this one (their owner's)
    uintptr_t loader;              // a FontLoaderRef, or the PluginBase of a plug-in font
    char typeName[FONT_TYPENAME_SIZE];
    void *engineData;              // the engine's own record, or the plug-in's font
};

// What measuring a string yields; cleared before each measure.
struct TextMetrics {
    int32_t width;                 // the pen advance of the whole string
    int32_t height;                // the line height
    int32_t minX, minY;            // the extent against the start point and the baseline
    int32_t maxX, maxY;
    // Left zero by the font manager; measuring with a style (txt_MeasureStyledText) fills them.
    int32_t inkWidth;              // the wider of the advance and maxX + 1
    int32_t effectTop, effectBottom;    // how far shadow and edge reach above (<= 0) and below
    int32_t effectLeft, effectRight;    // and to the left (<= 0) and right
};
static_assert(sizeof(TextMetrics) == 11 * sizeof(int32_t));

// ---------------------------------------------------------------------------------------------
// Life cycle

// Starts the font manager once: the default font (topaz 8), the host and TrueType engines. The
// default font goes to *current (may be NULL). 0, ERR_MEM or ERR_FT2; later calls only answer.
int32_t font_Init(FontHandle **current);
// Closes every open font, the default font and the engines; the next font_Init starts again.
void font_FreeAll();
// topaz 8, or NULL before font_Init.
FontHandle *font_DefaultFont();

// Appends a folder (a full path) to the folders font_FindAmigaFontFile and the catalogue search
// first; the catalogue is freed so that its next use sees the folder. 0 or ERR_MEM.
int32_t font_AddFontPath(const char *folder);
void font_FreeFontPaths();
// The index-th folder added, in the order added; NULL past the last.
const char *font_GetFontPath(uint32_t index);

// ---------------------------------------------------------------------------------------------
// Opening

// Opens or reuses a font. isLinked: the name is the virtual name of a font linked into the
// applet. loaders is a "|"-separated loader list (NULL: the default one). 0 and the font, else
// ERR_WRONGUSAGE, ERR_READFILE (the name as argument), ERR_READ, ERR_MEM or ERR_OPENFONT (the
// error text as the string argument). The font stays open until font_FreeAll.
int32_t font_OpenFont(const char *name, int32_t size, uint32_t cache, uint32_t usePoints, uint32_t charmap,
                      uint32_t isLinked, const char *loaders, const char *adapter, const UserTag *userTags,
                      FontHandle **out);
// 1 and the path of the contents file a name stands for, else 0.
int32_t font_FindAmigaFontFile(const char *name, char *path, uint32_t pathSize);

// ---------------------------------------------------------------------------------------------
// Dispatch

int32_t font_GetGlyphDepth(FontHandle *font);
uint32_t *font_GetPalette(FontHandle *font);
int32_t font_GetTransparentPen(FontHandle *font);
// The kerning of a two-character string in pixels.
int32_t font_GetKerning(FontHandle *font, const char *pair, Encoding encoding);
// metrics is cleared first. options: the caller's layout record for plug-in fonts, or NULL.
int32_t font_MeasureText(FontHandle *font, const char *text, int32_t length, uint32_t style, int32_t spacing,
                         Encoding encoding, TextMetrics *metrics, TextRenderOptions *options);
uint32_t font_HasNativeStyle(FontHandle *font, uint32_t style);
// Draws into the bitmap of the target set that the font and the pen call for: the mask (1-bit
// fonts and pen -1), the pen plane (colour fonts and pen -1), else the pixels (or the pen plane
// or alpha channel where no pixels are given). font NULL draws in the default font; clip NULL is
// the whole target; transform: a 2 x 2 matrix {xx, xy, yx, yy} or NULL.
int32_t font_RenderText(FontHandle *font, const BitmapSet *target, int32_t x, int32_t y, const char *text,
                        int32_t length, uint32_t style, int32_t spacing, Encoding encoding, const Rect *clip,
                        int32_t pen, const double *transform, TextRenderOptions *options);
void font_SetScale(FontHandle *font, double sx, double sy);
// font NULL: every open font's caches.
void font_FreeGlyphCache(FontHandle *font);
// Frees the font's engine data and the handle; the default font is left alone.
void font_CloseFont(FontHandle *font);
// Releases every vector-engine font made from an open font, through the engine that made it;
// the vector-path library runs it at shutdown, before the fonts themselves close.
void font_FreeVectorFontCaches();

// ---------------------------------------------------------------------------------------------
// Text

// 0 when the text decoded into 32-bit code points (in buffer when they fit, else in an
// allocation that font_FreeCodePoints releases), non-zero when the caller is to take the bytes
// themselves as 8-bit characters.
int32_t font_DecodeText(const char *text, int32_t length, Encoding encoding, uint32_t *buffer, uint32_t bufferBytes,
                        uint32_t **codePoints, int32_t *count, uint32_t *allocated);
void font_FreeCodePoints(uint32_t *codePoints);

// ---------------------------------------------------------------------------------------------
// The script's font objects

// A script's font object: it only points to its font, which stays open in the font manager
// until shutdown, so removing the object never invalidates text drawn with the font.
struct FontObject {
    ObjectNode header;             // type 43
    FontHandle *font;
};

// The font object an identifier names: 0 and the object, else NULL and ERR_FINDARRAY (an
// automatic id that matches none) or ERR_FINDFONT2 with the id as the error's number.
int32_t font_FindFont(const ObjectId *id, FontObject **out);
