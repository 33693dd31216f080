// The plug-in interface as the player's C++ code sees it: the binary header plug-ins are built
// against (mvp_plugin.h: PluginBase, the directory, the entry points), and beside it the plug-in
// list the host keeps, the item interface of serializer plug-ins, the graphics table's pixel
// services and the requester adapter.
//
// Every word of these records that can hold a pointer is pointer-sized, so the same header
// serves 32-bit and 64-bit hosts; word numbers keep their published numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/player/plugin_caps.h"
#include "plugins/mvp_plugin.h"

// The binary header spells the capability bits out for C plug-ins; they are the core's numbers.
#define MVP_CAP_CHECK(name, value) static_assert(PLUGINCAPS_##name == (value));
MVP_CAPABILITIES(MVP_CAP_CHECK)
#undef MVP_CAP_CHECK

// ---------------------------------------------------------------------------------------------
// Menus

// One entry of a menu tree. Display adapters get pointers to these records and walk them, so the
// field order is fixed; the label text lies behind the record in the same allocation.
struct MenuItem {
    MenuItem *next;     // the next sibling
    char *label;        // NULL for a separator
    char *id;           // NULL when none
    char *hotkey;       // NULL when none
    uint32_t flags;     // MENUITEM_* bits
    MenuItem *submenu;  // the first child, NULL when none
    uintptr_t reserved; // zero
};

enum MenuItemFlags : uint32_t {
    MENUITEM_TOGGLE = 1,
    MENUITEM_SELECTED = 2,
    MENUITEM_DISABLED = 4,
    MENUITEM_RADIO = 8,
};

// The loaded module of a plug-in.
struct PluginHandle {
    uint32_t capabilities;
    PluginBase *base;
    void *library;
};

// One loaded plug-in in the plug-in list, in load order.
struct PluginNode {
    PluginNode *next;
    uint32_t capabilities;
    PluginHandle *handle;
    char name[256];
    char path[1024];
    uint32_t required;
};

// The head of the plug-in list (NULL while no plug-in is loaded). The plug-in manager appends to it.
extern PluginNode *plug_PluginList;

struct UserTag;

// ---------------------------------------------------------------------------------------------
// Vector engines (PLUGINCAPS_VECTOR) and the path element stream they read
//
// A vector path is a stream of elements in the host's byte order: a 32-bit kind word, then the
// operands packed on 4-byte boundaries. The stream never leaves the process (engines read it in
// place), so the host's order serves; doubles may sit on any 4-byte boundary and are moved with
// memcpy, never through a double*. A kind word 0 ends the stream and is not part of its used size.

enum PathElementKind : uint32_t {
    PATHEL_END = 0,
    PATHEL_MOVETO = 1,      // u32 rel, double x, y
    PATHEL_LINETO = 2,      // u32 rel, double x, y
    PATHEL_CURVETO = 3,     // u32 rel, double x1, y1, x2, y2, x3, y3
    PATHEL_UNUSED = 4,      // no operands
    PATHEL_NEWSUBPATH = 5,
    PATHEL_CLOSEPATH = 6,
    PATHEL_ARC = 7,         // double xc, yc, ra, rb, start, end; u32 clockwise
    PATHEL_BOX = 8,         // double x, y, width, height; i32 corners a, b, c, d (percent)
    PATHEL_TEXT = 9,        // engine font (pointer-sized), i32 size, the text area
};

// Bytes of each element with its kind word. The engine font of a Text element is a pointer, so
// the Text head is 12 bytes plus a pointer's.
constexpr uint32_t PATHEL_POINT_BYTES = 24;
constexpr uint32_t PATHEL_CURVE_BYTES = 56;
constexpr uint32_t PATHEL_BARE_BYTES = 4;
constexpr uint32_t PATHEL_ARC_BYTES = 56;
constexpr uint32_t PATHEL_BOX_BYTES = 52;
constexpr uint32_t PATHEL_TEXTHEAD_BYTES = 8 + uint32_t(sizeof(void *));

// A text of that many bytes, its NUL and 1 to 4 bytes of padding in all: always a multiple of 4.
constexpr uint32_t plug_PathTextArea(uint32_t length)
{
    return 4 * ((length + 1) / 4 + 1);
}

inline uint32_t plug_PathGetU32(const uint8_t *at)
{
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline double plug_PathGetDouble(const uint8_t *at)
{
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline void *plug_PathGetPointer(const uint8_t *at)
{
    void *v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline void plug_PathPutU32(uint8_t *at, uint32_t v)
{
    std::memcpy(at, &v, sizeof v);
}

inline void plug_PathPutDouble(uint8_t *at, double v)
{
    std::memcpy(at, &v, sizeof v);
}

inline void plug_PathPutPointer(uint8_t *at, const void *v)
{
    std::memcpy(at, &v, sizeof v);
}

// One element read out of a stream. v holds the doubles in stream order (x, y; x1 .. y3; xc, yc,
// ra, rb, start, end; x, y, width, height); flag is rel or clockwise.
struct PathElement {
    uint32_t kind;
    uint32_t flag;
    double v[6];
    int32_t corners[4];
    void *font;
    int32_t size;
    const char *text;
    uint32_t textLength;
};

// Reads the element at the start of the available bytes: its size in bytes, or 0 at the ending
// kind word and for an element that does not fit in them (nothing is read past avail). Kind 4
// and unknown kinds are a bare kind word of 4 bytes.
inline uint32_t plug_DecodePathElement(const uint8_t *at, size_t avail, PathElement *out)
{
    *out = PathElement{};
    if (avail < 4)
        return 0;
    out->kind = plug_PathGetU32(at);
    uint32_t bytes = PATHEL_BARE_BYTES;
    switch (out->kind) {
    case PATHEL_END:
        return 0;
    case PATHEL_MOVETO:
    case PATHEL_LINETO:
    case PATHEL_CURVETO: {
        const uint32_t count = out->kind == PATHEL_CURVETO ? 6 : 2;
        bytes = 8 + 8 * count;
        if (avail < bytes)
            return 0;
        out->flag = plug_PathGetU32(at + 4);
        for (uint32_t i = 0; i < count; i++)
            out->v[i] = plug_PathGetDouble(at + 8 + 8 * i);
        break;
    }
    case PATHEL_ARC:
        bytes = PATHEL_ARC_BYTES;
        if (avail < bytes)
            return 0;
        for (uint32_t i = 0; i < 6; i++)
            out->v[i] = plug_PathGetDouble(at + 4 + 8 * i);
        out->flag = plug_PathGetU32(at + 52);
        break;
    case PATHEL_BOX:
        bytes = PATHEL_BOX_BYTES;
        if (avail < bytes)
            return 0;
        for (uint32_t i = 0; i < 4; i++)
            out->v[i] = plug_PathGetDouble(at + 4 + 8 * i);
        for (uint32_t i = 0; i < 4; i++)
            out->corners[i] = int32_t(plug_PathGetU32(at + 36 + 4 * i));
        break;
    case PATHEL_TEXT: {
        if (avail < PATHEL_TEXTHEAD_BYTES + 4)
            return 0;
        out->font = plug_PathGetPointer(at + 4);
        out->size = int32_t(plug_PathGetU32(at + 4 + sizeof(void *)));
        const uint8_t *text = at + PATHEL_TEXTHEAD_BYTES;
        const size_t room = avail - PATHEL_TEXTHEAD_BYTES;
        const void *nul = std::memchr(text, 0, room);
        if (!nul)
            return 0;
        const uint32_t length = uint32_t(static_cast<const uint8_t *>(nul) - text);
        bytes = PATHEL_TEXTHEAD_BYTES + plug_PathTextArea(length);
        if (avail < bytes)
            return 0;
        out->text = reinterpret_cast<const char *>(text);
        out->textLength = length;
        break;
    }
    default:
        break;
    }
    return bytes;
}

// The entry points of a vector engine, words 99 to 106 of its PluginBase.
enum VectorEngineWord : uint32_t {
    PLUGWORD_VEC_GETPATHEXTENTS = 99,
    PLUGWORD_VEC_DRAWPATH = 100,
    PLUGWORD_VEC_TRANSLATEPATH = 101,
    PLUGWORD_VEC_GETCURRENTPOINT = 102,
    PLUGWORD_VEC_CREATEVECTORFONT = 103,
    PLUGWORD_VEC_FREEVECTORFONT = 104,
    PLUGWORD_VEC_OPENFONT = 105,
    PLUGWORD_VEC_CLOSEFONT = 106,
    // The engine's extension flags: the extension word of capability bit 5.
    PLUGWORD_VEC_EXTENSIONS = PLUGWORD_EXTENSIONS + 5,
    // 2 here also makes an engine take font files.
    PLUGWORD_VEC_FONTFILES14 = 14,
};

enum VectorEngineFlag : uintptr_t {
    VECENGINE_PLACESPATH = 1,  // the engine places a drawn path itself (the second offset pair)
    VECENGINE_FONTFILES = 2,   // OpenFont gets the font file's bytes before CreateVectorFont
};

// How a path is stroked and filled, as the engine receives it.
struct VectorDrawStyle {
    int32_t join;             // JOINMITER 0, JOINROUND 1, JOINBEVEL 2
    int32_t cap;              // CAPBUTT 0, CAPROUND 1, CAPSQUARE 2
    int32_t fillRule;         // FILLRULEWINDING 0, FILLRULEEVENODD 1
    uint32_t antiAlias;       // 1 when the shape style's form flags hold ANTIALIAS
    double dashOffset;
    const double *dashArray;  // dashCount doubles
    int32_t dashCount;        // 0: solid
    double miterLimit;
};

// Identity is {1, 0, 0, 1}: x' = m0 x + m2 y, y' = m1 x + m3 y.
struct PathExtentsRequest {
    const uint8_t *stream;
    const VectorDrawStyle *style;
    uint32_t fillOnly;        // 1 the filled area, 0 the stroke at lineWidth
    int32_t lineWidth;
    double dx, dy;            // added to absolute coordinates
    double x1, y1, x2, y2;    // out; the caller zeroes them and an engine that fails leaves them
    const double *transform;
};

struct PathDrawRequest {
    const uint8_t *stream;
    const VectorDrawStyle *style;
    uint32_t fillOnly;
    int32_t lineWidth;
    uint32_t zero16;
    uint8_t *target;          // 8-bit coverage, one byte a pixel, cleared by the caller
    int32_t bytesPerRow;
    int32_t width, height;
    uint32_t zero36;
    double x1, y1;            // first offset pair
    double x2, y2;            // second offset pair
    const double *transform;
};

struct PathTranslateRequest {
    uint8_t *stream;          // changed in place
    alignas(8) double dx;
    double dy;
};

// Words 99 to 106. DrawPath gives 1 when the buffer was drawn; CreateVectorFont gets the opened
// font (engines that take font files) or the font's FreeType face and gives NULL on failure.
using VecGetPathExtentsFn = void (*)(PathExtentsRequest *request);
using VecDrawPathFn = int32_t (*)(PathDrawRequest *request);
using VecTranslatePathFn = void (*)(PathTranslateRequest *request);
using VecGetCurrentPointFn = void (*)(const uint8_t *stream, const VectorDrawStyle *style, double *x, double *y);
using VecCreateVectorFontFn = void *(*)(void *font);
using VecFreeVectorFontFn = void (*)(void *engineFont);
using VecOpenFontFn = void *(*)(const void *data, uint32_t size);
using VecCloseFontFn = void (*)(void *openedFont);

// The records keep the order of their 32-bit layout; pointer words are pointer-sized and the
// doubles keep 8-byte alignment.
constexpr size_t kVecPtrExtra = sizeof(void *) - 4;
static_assert(offsetof(VectorDrawStyle, antiAlias) == 12);
static_assert(offsetof(VectorDrawStyle, dashOffset) == 16);
static_assert(offsetof(VectorDrawStyle, dashArray) == 24);
static_assert(offsetof(VectorDrawStyle, dashCount) == 28 + kVecPtrExtra);
static_assert(offsetof(VectorDrawStyle, miterLimit) == 32 + 2 * kVecPtrExtra);
static_assert(sizeof(VectorDrawStyle) == 40 + 2 * kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, style) == 4 + kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, fillOnly) == 8 + 2 * kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, lineWidth) == 12 + 2 * kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, dx) == 16 + 2 * kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, x1) == 32 + 2 * kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, y2) == 56 + 2 * kVecPtrExtra);
static_assert(offsetof(PathExtentsRequest, transform) == 64 + 2 * kVecPtrExtra);
static_assert(offsetof(PathDrawRequest, zero16) == 16 + 2 * kVecPtrExtra);
static_assert(offsetof(PathDrawRequest, target) == 20 + 2 * kVecPtrExtra + (sizeof(void *) == 8 ? 4 : 0));
static_assert(offsetof(PathDrawRequest, bytesPerRow) == 24 + 3 * kVecPtrExtra + (sizeof(void *) == 8 ? 4 : 0));
static_assert(offsetof(PathDrawRequest, x1) == (sizeof(void *) == 8 ? 56 : 40));
static_assert(offsetof(PathDrawRequest, y2) == (sizeof(void *) == 8 ? 80 : 64));
static_assert(offsetof(PathDrawRequest, transform) == (sizeof(void *) == 8 ? 88 : 72));
static_assert(offsetof(PathTranslateRequest, dx) == 8);
static_assert(offsetof(PathTranslateRequest, dy) == 16);
static_assert(sizeof(PathTranslateRequest) == 24);

// ---------------------------------------------------------------------------------------------
// Savers

// One entry of a saver format list (words 131, 137, 143, 246): an array ended by an id of 0.
struct SaverFormat {
    uint32_t flags;    // image formats: SAVERFMT_* bits
    uint32_t id;       // what scripts pass as the format
    const char *name;  // the plug-in's own text
};

enum SaverFormatFlag : uint32_t {
    SAVERFMT_TRUECOLOR = 0x1,
    SAVERFMT_PALETTE = 0x2,
    SAVERFMT_ALPHA = 0x4,
};

// What an image saver's SaveImage receives, zeroed by the host. Thirteen words; those that hold
// a pointer are pointer-sized.
struct PluginImageSaveRecord {
    const void *pixels;        // ARGB words, or the 8-bit pens of a palette picture
    const uint32_t *palette;   // 256 ARGB entries of a palette picture
    int32_t width;
    int32_t height;
    int32_t bytesPerRow;       // width x 4 for ARGB
    uint32_t isPalette;        // 1 pens, 0 ARGB
    int32_t quality;
    uint32_t colors;           // 2^depth for a palette picture
    int32_t transparentPen;    // valid with SAVEREC_TRANSPEN
    uint32_t flags;            // SAVEREC_* bits
    uint32_t format;
    const char *adapter;       // the file-adapter list
    const UserTag *userTags;
};

enum SaveRecordFlag : uint32_t {
    SAVEREC_ALPHA = 0x1,       // the ARGB pixels carry alpha
    SAVEREC_TRANSPEN = 0x2,    // a transparent pen is given
};

// Word 130: non-zero for success.
using PluginSaveImageRecordFn = int32_t (*)(const char *filename, PluginImageSaveRecord *record);

// ---------------------------------------------------------------------------------------------
// Serializers

enum SerializedType : uint32_t {
    SERTYPE_NUMBER = 0,    // data: an 8-byte double, size 8
    SERTYPE_STRING = 1,    // data: the bytes, size: their count
    SERTYPE_TABLE = 2,     // data NULL; size 1 starts a nested table, 0 ends it
    SERTYPE_FUNCTION = 3,  // data: a bytecode chunk, size: its length
};

enum SerializedFlag : uint32_t {
    SERFLAG_NOTARRAY = 1,
    SERFLAG_BINARY = 2,
    SERFLAG_NUMBERKEYS = 4,
    SERFLAG_STRINGKEYS = 8,
    SERFLAG_PAIRTABLE = 16,  // on a table start: every key of the nested table is "key" or "value"
};

// One key or one value passed between the table walkers and a serializer.
struct SerializedItem {
    uint32_t type;
    void *data;
    uint32_t size;
    uint32_t flags;
};

enum SerializerTagId : uintptr_t {
    SERTAG_END = 0,
    SERTAG_SRCENCODING = 1,
    SERTAG_DSTENCODING = 2,
    SERTAG_USERTAGS = 3,  // a UserTag list
    SERTAG_MODE = 4,
    SERTAG_OPTIONS = 5,   // bit 0: nolowercase
};

constexpr uintptr_t SEROPTION_NOLOWERCASE = 1;

struct SerializerTag {
    uintptr_t tag;
    uintptr_t value;
};

// The callbacks handed to InitSerializer: (buffer, length, user data) -> bytes moved; a read
// callback returns 0 at the end of the data.
using SerializerReadFn = uint32_t (*)(void *buffer, uint32_t length, void *userData);
using SerializerWriteFn = uint32_t (*)(const void *buffer, uint32_t length, void *userData);

// Words 236 to 239. Exactly one of the callbacks is given. The items DeserializeItem fills stay
// valid until its next call; it sets *done once the outermost table has been delivered.
using SerializerInitFn = void *(*)(SerializerReadFn read, SerializerWriteFn write, void *userData,
                                   const SerializerTag *tags);
using SerializerFreeFn = int32_t (*)(void *handle);
using SerializerItemFn = int32_t (*)(void *handle, const SerializedItem *key, const SerializedItem *value,
                                     uintptr_t reserved);
using DeserializerItemFn = int32_t (*)(void *handle, SerializedItem *key, SerializedItem *value, int32_t *done,
                                       uintptr_t reserved);

// ---------------------------------------------------------------------------------------------
// Font plug-ins

// What LoadFont receives and fills; the host zeroes it. The words that carry a pointer (name,
// adapter, palette, user tags) are pointer-sized.
struct FontLoadRequest {
    const char *name;          // out: the display name, NULL keeps the requested one
    const char *adapter;       // in: the file-adapter list
    uint32_t *palette;         // out: 256 colours of a pen font, else NULL
    int32_t transparentPen;    // out
    uint32_t flags;            // FONTLOAD_* bits
    int32_t depth;             // in 1; out: bits per glyph pixel
    int32_t height;            // in: the size; out: the line height in pixels
    int32_t baseline;          // in: the size - 1; out: the baseline
    UserTag *userTags;         // in
};
static_assert(offsetof(FontLoadRequest, adapter) == sizeof(void *));
static_assert(offsetof(FontLoadRequest, transparentPen) == 3 * sizeof(void *));
static_assert(offsetof(FontLoadRequest, baseline) == 3 * sizeof(void *) + 16);
static_assert(offsetof(FontLoadRequest, userTags) % sizeof(void *) == 0 &&
              offsetof(FontLoadRequest, userTags) >= 3 * sizeof(void *) + 20);

enum FontLoadFlag : uint32_t {
    FONTLOAD_SCALABLE = 0x1,     // out
    FONTLOAD_POINTS = 0x2,       // in: the size is in points
    FONTLOAD_ANTIALIAS = 0x4,    // out: coverage output
    FONTLOAD_WHOLETEXT = 0x10,   // out: the plug-in lays out and draws whole texts
};

// The layout options a text's measure and render calls carry (eleven words, zeroed). Word 9 is
// an address, so it is pointer-sized.
struct TextRenderOptions {
    uint32_t color;            // 0xTTRRGGBB
    uint32_t flags;            // TEXTOPT_* bits
    int32_t align;
    int32_t wrapWidth;
    int32_t lineSpacing;
    int32_t charSpacing;
    int32_t firstLineX;
    int32_t answer7, answer8;  // what the font's measure call answers
    const int32_t *tabStops;
    int32_t tabCount;
};
static_assert(offsetof(TextRenderOptions, charSpacing) == 20);
static_assert(offsetof(TextRenderOptions, answer8) == 32);
static_assert(offsetof(TextRenderOptions, tabStops) % sizeof(void *) == 0 &&
              offsetof(TextRenderOptions, tabStops) >= 36);

enum TextRenderOptionFlag : uint32_t {
    TEXTOPT_ANTIALIAS = 0x1,
    TEXTOPT_BOLD = 0x2,
    TEXTOPT_ITALIC = 0x4,
    TEXTOPT_UNDERLINED = 0x8,
};

// Where RenderText draws (fourteen words, zeroed); the four pointer words are pointer-sized.
struct FontRenderTarget {
    int32_t x, y, width, height;
    uint8_t *pixels;
    int32_t pixelsPerRow;
    uint8_t *coverage;
    int32_t coverageBytesPerRow;
    uint8_t *mask;
    int32_t maskBytesPerRow;
    uint8_t *pens;
    int32_t penBytesPerRow;
    int32_t format;            // a PixelFormat, or FONTTARGET_MASK / FONTTARGET_PLANE
    int32_t reserved;
};
static_assert(offsetof(FontRenderTarget, pixels) == 16);
static_assert(offsetof(FontRenderTarget, coverage) == offsetof(FontRenderTarget, pixels) + 2 * sizeof(void *));
static_assert(offsetof(FontRenderTarget, mask) == offsetof(FontRenderTarget, pixels) + 4 * sizeof(void *));
static_assert(offsetof(FontRenderTarget, pens) == offsetof(FontRenderTarget, pixels) + 6 * sizeof(void *));

enum FontRenderTargetFormat : int32_t {
    FONTTARGET_PLANE = 14,     // an 8-bit plane in the coverage or pen slot
    FONTTARGET_MASK = 15,      // a 1-bit mask in the mask slot
};

struct PluginTag;

// Words 250 to 256. GetKerning takes a two-character string; SetFontScale's tags are
// {FONTSCALETAG_HEIGHT, &height}, {FONTSCALETAG_BASELINE, &baseline}, {0}.
using PluginLoadFontFn = void *(*)(const char *name, int32_t size, FontLoadRequest *request, void *reserved);
using PluginFreeFontFn = void (*)(void *font);
using PluginMeasureTextFn = int32_t (*)(void *font, const char *text, int32_t length, int32_t encoding,
                                        int32_t *metrics, TextRenderOptions *options, void *reserved);
using PluginRenderTextFn = int32_t (*)(void *font, const char *text, int32_t length, int32_t encoding,
                                       FontRenderTarget *target, const double *transform, TextRenderOptions *options,
                                       uintptr_t zero);
using PluginGetKerningFn = int32_t (*)(void *font, const char *pair, int32_t encoding, uintptr_t zero);
using PluginSetFontScaleFn = void (*)(void *font, double *scaleX, double *scaleY, const PluginTag *tags);
using PluginGetFontFormatFn = const char *(*)(void *font);

enum FontScaleTag : uintptr_t {
    FONTSCALETAG_HEIGHT = 1,
    FONTSCALETAG_BASELINE = 2,
};

// ---------------------------------------------------------------------------------------------
// Tag lists and the graphics table (PluginGfxTable)

struct BitmapLockInfo;

// {tag, value} pairs ended by tag 0, the options of the table's services.
struct PluginTag {
    uintptr_t tag;
    uintptr_t value;
};

enum PluginTagId : uintptr_t {
    PLUGTAG_END = 0,
    // Slot 16
    PLUGTAG_LOCK_READONLY = 1,
    // Slot 25
    PLUGTAG_READ_X = 1,
    PLUGTAG_READ_Y = 2,
    PLUGTAG_READ_WIDTH = 3,      // 0: the bitmap's width
    PLUGTAG_READ_HEIGHT = 4,     // 0: the bitmap's height
    PLUGTAG_READ_PENS = 5,       // non-zero: the bitmap is a pen plane
    PLUGTAG_READ_PALETTE = 6,    // its 256 colours
    PLUGTAG_READ_TRANSPEN = 7,   // its transparent pen (-1 none)
    // Slot 21
    PLUGTAG_BLIT_CLIP = 1,       // a Rect that cuts the destination rectangle
    // Slots 22 and 23
    PLUGTAG_FILL_FORMAT = 1,     // a PixelFormat, a byte order as everywhere. Without the tag the
                                 // pixels are the engine's own layout (PIXFMT_NATIVE: the colour word
                                 // 0xAARRGGBB as a native word, B, G, R, A in memory on little-endian
                                 // hosts), which is what the default PIXFMT_ARGB32 of the original
                                 // interface means for plug-ins built against this header
    PLUGTAG_FILL_PERROW = 2,     // row length in pixels (required)
    PLUGTAG_FILL_CLIP = 3,       // a Rect that cuts the rectangle
    // Slot 37
    PLUGTAG_REMAP_TRANSCOLOR = 1,  // the transparent colour (-1 none)
    // Slot 36
    PLUGTAG_SAVE_QUALITY = 1,    // 90 by default
    PLUGTAG_SAVE_DEPTH = 2,      // 32 by default; true colour exactly at 32
    PLUGTAG_SAVE_PALETTE = 3,    // 256 colours: the pixels are pens, width bytes per row
    PLUGTAG_SAVE_TRANSCOLOR = 4, // -1 by default
    PLUGTAG_SAVE_ADAPTER = 5,    // handed to the image writer: the file adapter's name
    PLUGTAG_SAVE_USERTAGS = 6,   // handed to the image writer: its user tags
};

// The request of slot 21, thirteen words. Row lengths count pixels, mask and alpha rows bytes.
struct PluginBlitRequest {
    intptr_t sx, sy, dx, dy, width, height;
    intptr_t format;              // a PixelFormat; only 4-byte formats are drawn
    const uint8_t *mask;          // 1 bit per pixel, most significant first, set = copied; or NULL
    const uint8_t *alpha;         // 1 byte per pixel at the source position; or NULL
    intptr_t sourcePerRow, destinationPerRow;
    intptr_t maskBytesPerRow, alphaBytesPerRow;
};

// The request of slot 37, eight words.
struct PluginPenRequest {
    intptr_t width, height;
    intptr_t depth;               // raised to 8 when below 8 (and written back); up to 8 the palette
                                  // is the one to map to, above it colours are chosen
    intptr_t colorBits;           // 2^colorBits pens (0 to 8)
    intptr_t reservePen;          // handed to the quantiser as they are: keep one pen free,
    intptr_t paletteTransparentPen;  // the given palette's transparent pen (-1 none),
    intptr_t alphaThreshold;      // and the alpha threshold (-1: the transparent threshold)
    uint32_t *palette;            // 256 colours: the fixed palette, and the palette used with flag bit 1
};

// The graphics table: 39 slots, each the entry point of the type its slot names; slots whose
// parts are not there are NULL.
constexpr uint32_t PLUGINGFX_SLOTS = 39;
struct PluginGfxTable {
    PluginSlot slots[PLUGINGFX_SLOTS];
};

enum PluginGfxSlot : uint32_t {
    PLUGGFX_COLLECTAPPICONS = 14,
    PLUGGFX_FREEICONIMAGELIST = 15,
    PLUGGFX_LOCKBITMAP = 16,
    PLUGGFX_UNLOCKBITMAP = 17,
    PLUGGFX_BLITPIXELS = 21,
    PLUGGFX_FILLRECT = 22,
    PLUGGFX_WRITEPIXEL = 23,
    PLUGGFX_READARGB = 25,
    PLUGGFX_GETRAWBITMAPATTR = 26,
    PLUGGFX_GETICONIMAGES = 32,
    PLUGGFX_GETSCALEDICONIMAGE = 33,
    PLUGGFX_FREEICONIMAGE = 34,
    PLUGGFX_SAVEIMAGE = 36,
    PLUGGFX_REMAPTOPENS = 37,
};

// Slot 14 () -> the application icon images with the platform's defaults (a new list, freed with
// slot 15); slot 32 (icon id, tags {1 include pens}) -> the icon's images (a new list); slot 33
// (icon id, pointer to the scale or NULL, flags 1 selected, 2 nearest, 4 exact, 8 smooth) -> one
// new image, freed with slot 34.
struct IconImage;
struct IconImageNode;
struct ObjectId;
using PluginCollectAppIconsFn = IconImageNode *(*)();
using PluginFreeIconImageListFn = void (*)(IconImageNode *list);
using PluginGetIconImagesForPluginFn = IconImageNode *(*)(const ObjectId *id, const PluginTag *tags);
using PluginGetScaledIconImageFn = IconImage *(*)(const ObjectId *id, const double *scale, uint32_t flags);
using PluginFreeIconImageFn = void (*)(IconImage *image);
// Slot 16 (bitmap, unused word, lock info out, tags) -> token or 0; slot 17 (token).
using PluginLockBitmapFn = uintptr_t (*)(void *bitmap, uintptr_t unused, BitmapLockInfo *info,
                                         const PluginTag *tags);
using PluginUnlockBitmapFn = void (*)(uintptr_t token);
// Slot 21 (source, destination, request, unused word, tags) -> 1 carried out, 0 refused.
using PluginBlitPixelsFn = int32_t (*)(const void *source, void *destination, const PluginBlitRequest *request,
                                       uintptr_t unused, const PluginTag *tags);
// Slots 22 and 23 -> 1 carried out, 0 refused.
using PluginFillRectFn = int32_t (*)(void *pixels, int32_t x, int32_t y, int32_t width, int32_t height,
                                     uint32_t color, uint32_t flags, const PluginTag *tags);
using PluginWritePixelFn = int32_t (*)(void *pixels, int32_t x, int32_t y, uint32_t color, uint32_t flags,
                                       const PluginTag *tags);
// Slot 25 (bitmap, mask or NULL, alpha or NULL, tags) -> ARGB words (freed with slot 7) or NULL.
using PluginReadARGBFn = uint32_t *(*)(void *bitmap, void *mask, void *alpha, const PluginTag *tags);
// Slot 26 (bitmap, attribute, unused word, extra).
using PluginGetRawBitmapAttrFn = intptr_t (*)(void *bitmap, int32_t attribute, uintptr_t unused, uintptr_t extra);
// Slot 36 (destination, pixels, width, height, image format, unused word, tags) -> 1 or 0.
using PluginSaveImageFn = int32_t (*)(const char *destination, const void *pixels, int32_t width, int32_t height,
                                      int32_t format, uintptr_t unused, const PluginTag *tags);
// Slot 37 (ARGB pixels, pens out, request, flags: 1 dither, 2 palette back; tags) -> 1 or 0.
using PluginRemapToPensFn = int32_t (*)(const uint32_t *argb, uint8_t *pens, PluginPenRequest *request,
                                        uint32_t flags, const PluginTag *tags);

// ---------------------------------------------------------------------------------------------
// Brushes for plug-ins: the records of the brush slots of the graphics table

// Tags of the brush read service (values point at an int32_t that receives the answer, except 4).
enum PluginBrushReadTag : uintptr_t {
    PLUGBRUSH_READ_WIDTH = 1,    // receives the width of the copy
    PLUGBRUSH_READ_HEIGHT = 2,   // receives its height
    PLUGBRUSH_READ_OPAQUE = 3,   // receives 1 when the brush has neither a mask nor an alpha channel
    PLUGBRUSH_READ_SCALE = 4,    // bit 0: scale by the system scale factor, bit 1: smooth scaling
};
// Tags of the brush lock service.
enum PluginBrushLockTag : uintptr_t {
    PLUGBRUSH_LOCK_READONLY = 1,
    PLUGBRUSH_LOCK_PALETTE = 2,  // palette brushes are accepted
    PLUGBRUSH_LOCK_DEPTH = 3,    // the depth is reported
};

// What the lock service fills: fifteen words in this order.
struct PluginBrushLock {
    uint8_t *pixels;
    intptr_t pixelsPerRow;
    uint8_t *alpha;              // when the brush has an alpha channel and no mask
    intptr_t alphaBytesPerRow;
    uint8_t *mask;               // when the brush has a mask
    intptr_t maskBytesPerRow;
    intptr_t format;             // a PixelFormat; PIXFMT_PLANE8 for a pen plane
    intptr_t bytesPerPixel;      // 1 for a pen plane
    intptr_t width;
    intptr_t height;
    uint8_t *pens;               // palette brushes
    intptr_t pensBytesPerRow;
    uint32_t *palette;           // palette brushes: 256 ARGB colours
    intptr_t transparentPen;     // palette brushes
    intptr_t depth;              // only with PLUGBRUSH_LOCK_DEPTH
};

// Flags of a brush description.
enum PluginBrushFlag : uintptr_t {
    PLUGBRUSH_ALPHA = 1,         // the ARGB pixels carry alpha
    PLUGBRUSH_TRANSPARENT = 2,   // transparent is valid
    PLUGBRUSH_VECTOR = 4,        // image and its routines are valid
    PLUGBRUSH_PALETTE = 8,       // depth and palette are valid; the pixels are 8-bit pens
};

// What a plug-in gives the create service: ten words in this order.
struct PluginBrushDesc {
    const void *pixels;          // ARGB words, or pens with PLUGBRUSH_PALETTE; NULL for an empty brush
    intptr_t pixelsPerRow;
    intptr_t transparent;        // a colour (true colour) or a pen (palette)
    uintptr_t flags;             // PluginBrushFlag
    void *image;                 // vector: the plug-in's image handle
    PluginGetImageFn getImage;   // vector: its pixels at the size last transformed to
    PluginFreeImageFn freeImage; // vector: frees the image
    PluginTransformImageFn transformImage;  // vector: renders it anew at a transformation
    intptr_t depth;              // palette: 1 to 8
    const uint32_t *palette;     // palette: 256 ARGB colours
};

// The records keep the order of their 32-bit layout with pointer-sized words.
static_assert(offsetof(PluginBrushLock, pixels) == 0 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, pixelsPerRow) == 1 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, alpha) == 2 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, alphaBytesPerRow) == 3 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, mask) == 4 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, maskBytesPerRow) == 5 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, format) == 6 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, bytesPerPixel) == 7 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, width) == 8 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, height) == 9 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, pens) == 10 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, pensBytesPerRow) == 11 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, palette) == 12 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, transparentPen) == 13 * sizeof(void *));
static_assert(offsetof(PluginBrushLock, depth) == 14 * sizeof(void *));
static_assert(sizeof(PluginBrushLock) == 15 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, pixels) == 0 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, pixelsPerRow) == 1 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, transparent) == 2 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, flags) == 3 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, image) == 4 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, getImage) == 5 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, freeImage) == 6 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, transformImage) == 7 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, depth) == 8 * sizeof(void *));
static_assert(offsetof(PluginBrushDesc, palette) == 9 * sizeof(void *));
static_assert(sizeof(PluginBrushDesc) == 10 * sizeof(void *));
static_assert(sizeof(PluginTag) == 2 * sizeof(void *) && offsetof(PluginTag, value) == sizeof(void *));

// ---------------------------------------------------------------------------------------------
// Requester adapter (PLUGINCAPS_REQUESTERADAPTER)
//
// Every entry point gets the current display's platform handle (0 without a display) and a tag
// list ended by tag 0. Tag 1 is always there: 1 when a script command or the display library's
// mode list asks, 0 for the plug-in interface, the error requester and the display-mode question.
// An entry point returns 0 or an error code; after an error the host reads no out value. Every
// out string the host gets is handed back through FreeRequest once it has been copied.

// RequesterAdapterFlags, word 25 of the adapter's PluginBase.
enum RequesterAdapterFlag : uint32_t {
    REQADAPTER_EXCLUSIVE = 1,  // cannot be replaced
    REQADAPTER_SYSTEM = 2,
    REQADAPTER_FILE = 4,
    REQADAPTER_PATH = 8,
    REQADAPTER_STRING = 16,
    REQADAPTER_LIST = 32,
    REQADAPTER_FONT = 64,
    REQADAPTER_COLOR = 128,
};

struct RequesterTag {
    uintptr_t tag;
    uintptr_t value;
};

enum RequesterTagId : uintptr_t {
    REQTAG_END = 0,
    REQTAG_CALLER = 1,
    // Tags 2 to 5 by request kind (each present only when the request has it):
    REQTAG_SYSTEM_BUTTONS = 2,   // the button text of button kind 16
    REQTAG_FILE_PATTERN = 2,     // a pattern that filters
    REQTAG_FILE_PATH = 3,
    REQTAG_FILE_FILE = 4,
    REQTAG_FILE_FILTERS = 5,     // an AdapterFileFilter list
    REQTAG_PATH_PATH = 2,
    REQTAG_STRING_DEFAULT = 2,
    REQTAG_STRING_MAXLENGTH = 3,
    REQTAG_LIST_ACTIVE = 2,
    REQTAG_FONT_NAME = 2,
    REQTAG_FONT_SIZE = 3,
    REQTAG_COLOR_INITIAL = 2,
};

// SystemRequest flags: one button kind plus one icon bit.
enum RequesterSystemFlag : uint32_t {
    REQSYS_OK = 1,
    REQSYS_OKCANCEL = 2,
    REQSYS_YESNO = 4,
    REQSYS_YESNOCANCEL = 8,
    REQSYS_CUSTOM = 16,
    REQSYS_ICONNONE = 32,
    REQSYS_ICONINFORMATION = 64,
    REQSYS_ICONERROR = 128,
    REQSYS_ICONWARNING = 256,
    REQSYS_ICONQUESTION = 512,
};

// FileRequest mode flags and StringRequest flags.
enum RequesterModeFlag : uint32_t {
    REQFILE_MULTISELECT = 1,
    REQFILE_SAVE = 2,
    REQSTRING_ALPHANUMERICAL = 1,
    REQSTRING_ALPHABETICAL = 2,
    REQSTRING_NUMERICAL = 4,
    REQSTRING_HEXNUMERICAL = 8,
    REQSTRING_PASSWORD = 16,
};

// The kinds of FreeRequest.
enum RequesterFreeKind : uint32_t {
    REQFREE_FILE = 0,
    REQFREE_PATH = 1,
    REQFREE_STRING = 2,
    REQFREE_FONT = 3,
};

// One filter of a file request; the strings belong to the host for the duration of the call.
struct AdapterFileFilter {
    AdapterFileFilter *next;
    const char *description;
    const char *filter;
    uint32_t flags;            // bit 0: hide the filter's pattern
};

// FontRequest style flags: the weight is the first of bits 0-10 set, the slant the first of
// bits 11-13.
enum RequesterFontStyle : uint32_t {
    REQFONT_UNDERLINE = 0x4000,
    REQFONT_STRIKEOUT = 0x8000,
    REQFONT_BOLD = 0x10000,
    REQFONT_ITALIC = 0x20000,
};

// Slots 198 to 205.
struct RequesterAdapterInterface {
    int32_t (*systemRequest)(uintptr_t display, const char *title, const char *body, uint32_t flags, int32_t *choice,
                             const RequesterTag *tags);
    // out: a path, or with multiple selection NUL-terminated paths ended by an empty one; NULL
    // when cancelled.
    int32_t (*fileRequest)(uintptr_t display, const char *title, uint32_t modeFlags, char **out,
                           const RequesterTag *tags);
    int32_t (*pathRequest)(uintptr_t display, const char *title, uint32_t save, char **out, const RequesterTag *tags);
    int32_t (*stringRequest)(uintptr_t display, const char *title, const char *body, uint32_t flags, char **out,
                             const RequesterTag *tags);
    // choices: NUL-terminated strings ended by an empty one.
    int32_t (*listRequest)(uintptr_t display, const char *title, const char *body, const char *choices,
                           uint32_t unused, int32_t *choice, const RequesterTag *tags);
    // out: "family|size|colour".
    int32_t (*fontRequest)(uintptr_t display, const char *title, uint32_t unused, char **out, uint32_t *styleFlags,
                           const RequesterTag *tags);
    int32_t (*colorRequest)(uintptr_t display, const char *title, uint32_t unused, int32_t *colour,
                            const RequesterTag *tags);
    void (*freeRequest)(uint32_t kind, void *pointer);
};

// ---------------------------------------------------------------------------------------------
// Animation loaders (PLUGINCAPS_ANIM) and animation savers (PLUGINCAPS_SAVEANIM)
//
// Every word of these records is pointer-sized (several carry pointers), so word n lies at
// n x sizeof(void *) on every host. Words not named are zero.

enum AnimPluginWord : uint32_t {
    PLUGWORD_ANIMHEADER14 = 14,    // vector anim frames made by a plug-in whose word 14 is 2 carry the flag
    PLUGWORD_OPENANIM = 85,
    PLUGWORD_LOADFRAME = 86,
    PLUGWORD_FREEFRAME = 87,
    PLUGWORD_GETFRAMEDELAY = 88,
    PLUGWORD_CLOSEANIM = 89,
    PLUGWORD_GETFRAME = 90,        // extension bit 2
    PLUGWORD_TRANSFORMFRAME = 91,  // extension bit 2
    PLUGWORD_FREEVECTORFRAME = 92, // extension bit 2
    PLUGWORD_GETANIMFORMAT = 93,   // extension bit 4
    PLUGWORD_BEGINANIMSTREAM = 133,
    PLUGWORD_BEGINANIMSTREAMEXT = 134,  // extension bit 1
    PLUGWORD_WRITEANIMFRAME = 135,
    PLUGWORD_FINISHANIMSTREAM = 136,
};

enum AnimType : uint32_t {
    ANIMTYPE_RASTER = 0,
    ANIMTYPE_VECTOR = 1,
};

// The option bits of word 7 of AnimOpenRecord and AnimFrameRecord.
constexpr uintptr_t ANIMLOAD_TRANSPARENCY = 0x1;
constexpr uintptr_t ANIMLOAD_PALETTE = 0x2;

// What OpenAnim receives, zeroed: thirteen words.
struct AnimOpenRecord {
    intptr_t width;            // 0 out
    intptr_t height;           // 1 out
    uintptr_t word2;
    intptr_t frameCount;       // 3 out
    uintptr_t hasAlpha;        // 4 out: the frames carry an alpha channel
    uintptr_t word5;
    const char *adapter;       // 6 in: the file-adapter list
    uintptr_t flags;           // 7 in: ANIMLOAD_* bits
    uintptr_t word8, word9, word10;
    uintptr_t animType;        // 11 out: AnimType
    UserTag *userTags;         // 12 in
};

// What LoadFrame (and GetFrame for vector anims) receives: thirteen words, zeroed, then
// transparentPen -1.
struct AnimFrameRecord {
    uintptr_t word0, word1, word2, word3;
    uintptr_t wantAlpha;       // 4 in
    uintptr_t hasTransparency; // 5 out: the ARGB pixels carry the transparency
    uintptr_t word6;
    uintptr_t flags;           // 7 in: ANIMLOAD_* bits
    uint32_t *palette;         // 8 out: 256 colours, the plug-in's
    intptr_t transparentPen;   // 9 in/out: -1 none
    intptr_t depth;            // 10 out: bits
    uintptr_t word11, word12;
};

// What WriteAnimFrame receives, zeroed: eight words.
struct AnimWriteRecord {
    const void *pixels;        // 0: ARGB words, or the first pen of the locked pen plane
    const uint32_t *palette;   // 1: 256 colours (pens only)
    intptr_t bytesPerRow;      // 2
    intptr_t colors;           // 3: 2^depth (pens only)
    intptr_t transparentPen;   // 4: valid with ANIMWRITE_TRANSPEN
    intptr_t delay;            // 5: milliseconds
    uintptr_t flags;           // 6: ANIMWRITE_* bits
    uintptr_t format;          // 7: the saver format's id
};

constexpr uintptr_t ANIMWRITE_ALPHA = 0x1;     // the ARGB frame carries transparency
constexpr uintptr_t ANIMWRITE_TRANSPEN = 0x2;  // transparentPen holds a pen

// The tag list of BeginAnimStreamExt: ANIMTAG_FORMAT first, the adapter list only when not
// empty, the user tags only when there are any, ended by ANIMTAG_END.
enum AnimStreamTagId : uintptr_t {
    ANIMTAG_END = 0,
    ANIMTAG_FORMAT = 1,
    ANIMTAG_ADAPTER = 2,
    ANIMTAG_USERTAGS = 3,
};

struct AnimStreamTag {
    uintptr_t tag;
    uintptr_t value;
};

// Words 85 to 93.
using PluginOpenAnimFn = void *(*)(const char *fileName, AnimOpenRecord *record);
using PluginLoadFrameFn = void *(*)(void *handle, int32_t index, AnimFrameRecord *record);
using PluginFreeFrameFn = void (*)(void *frame);
using PluginGetFrameDelayFn = int32_t (*)(void *handle, int32_t index);
using PluginCloseAnimFn = void (*)(void *handle);
// Renders a vector frame's pixels (NULL: it could not).
using PluginGetFrameFn = uint32_t *(*)(void *frame, AnimFrameRecord *record);
using PluginTransformFrameFn = int32_t (*)(void *frame, const double *transform, int32_t width, int32_t height);
using PluginFreeVectorFrameFn = void (*)(void *frame);
using PluginGetAnimFormatFn = const char *(*)(void *handle);
// Words 133 to 136. BeginAnimStream(Ext) gives the stream's handle or NULL; WriteAnimFrame
// non-zero for success.
using PluginBeginAnimStreamFn = void *(*)(const char *fileName, int32_t width, int32_t height, uint32_t paletteOutput,
                                          int32_t quality, int32_t fps);
using PluginBeginAnimStreamExtFn = void *(*)(const char *fileName, int32_t width, int32_t height,
                                             uint32_t paletteOutput, int32_t quality, int32_t fps,
                                             const AnimStreamTag *tags);
using PluginWriteAnimFrameFn = int32_t (*)(void *handle, AnimWriteRecord *record);
using PluginFinishAnimStreamFn = void (*)(void *handle);

static_assert(offsetof(AnimOpenRecord, frameCount) == 3 * sizeof(void *));
static_assert(offsetof(AnimOpenRecord, hasAlpha) == 4 * sizeof(void *));
static_assert(offsetof(AnimOpenRecord, adapter) == 6 * sizeof(void *));
static_assert(offsetof(AnimOpenRecord, flags) == 7 * sizeof(void *));
static_assert(offsetof(AnimOpenRecord, animType) == 11 * sizeof(void *));
static_assert(offsetof(AnimOpenRecord, userTags) == 12 * sizeof(void *));
static_assert(sizeof(AnimOpenRecord) == 13 * sizeof(void *));
static_assert(offsetof(AnimFrameRecord, wantAlpha) == 4 * sizeof(void *));
static_assert(offsetof(AnimFrameRecord, hasTransparency) == 5 * sizeof(void *));
static_assert(offsetof(AnimFrameRecord, flags) == 7 * sizeof(void *));
static_assert(offsetof(AnimFrameRecord, palette) == 8 * sizeof(void *));
static_assert(offsetof(AnimFrameRecord, transparentPen) == 9 * sizeof(void *));
static_assert(offsetof(AnimFrameRecord, depth) == 10 * sizeof(void *));
static_assert(sizeof(AnimFrameRecord) == 13 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, palette) == 1 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, bytesPerRow) == 2 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, colors) == 3 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, transparentPen) == 4 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, delay) == 5 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, flags) == 6 * sizeof(void *));
static_assert(offsetof(AnimWriteRecord, format) == 7 * sizeof(void *));
static_assert(sizeof(AnimWriteRecord) == 8 * sizeof(void *));
static_assert(sizeof(AnimStreamTag) == 2 * sizeof(void *));
