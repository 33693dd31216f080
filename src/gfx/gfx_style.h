// Draw options and draw styles: where and how an object is drawn (DrawTransform, DrawTags), the
// current fill and form style of drawn shapes (ShapeStyle), gradients, the text drawing state,
// and the readers that fill them from a script's option table.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_types.h"

struct VMState;
struct FileHandle;
struct DisplayRecord;
struct EngineBitmap;
// The text style (text/txt.h): the graphics core keeps the current one for the text and palette
// libraries.
struct TextStyle;

// ---------------------------------------------------------------------------------------------
// Constants of the styles

enum FillStyle : int32_t {
    FILLNONE = 0,
    FILLCOLOR = 1,
    FILLGRADIENT = 2,
    FILLTEXTURE = 3,
};

// Form style and font style bits.
constexpr uint32_t NORMAL = 1;
constexpr uint32_t BOLD = 2;
constexpr uint32_t ITALIC = 4;
constexpr uint32_t UNDERLINED = 8;
constexpr uint32_t ANTIALIAS = 16;
constexpr uint32_t SHADOW = 32;
constexpr uint32_t BORDER = 64;
constexpr uint32_t EDGE = 64;  // the same bit as BORDER

enum GradientStyle : uint32_t {
    LINEAR = 2,
    RADIAL = 3,
    CONICAL = 4,
};

constexpr int32_t GFX_MAXGRADIENTSTOPS = 64;

// ---------------------------------------------------------------------------------------------
// Records

struct DrawTransform {
    double m0, m1, m2, m3;           // x' = m0 x + m2 y, y' = m1 x + m3 y
    double scaleX, scaleY;           // never 0
    int32_t targetWidth, targetHeight;  // 0 = not given
    double rotation;                 // degrees, in (-360, 360)
    double explicitMatrix[4];        // of "transform", same order
    uint32_t explicitMatrixSet;
    uint32_t smoothScale;
    uint32_t rotateAndScale;         // rotation not 0 and a scale factor not 1.0
    double anchorX, anchorY;         // 0.0 .. 1.0
};

struct ShadowStyle {
    uint32_t enabled;
    EngineColor color;
    int32_t pen;
    int32_t size;       // >= 0
    int32_t direction;  // SHDWNORTH .. SHDWNORTHWEST
    double radius;      // >= 1.0
    double sigma;       // > 0
};

struct BorderStyle {
    uint32_t enabled;
    EngineColor color;
    int32_t size;  // >= 1 when enabled
    int32_t pen;
};

enum FilterKind : int32_t {
    FILTER_BLUR = 0,
    FILTER_CHARCOAL = 1,
    FILTER_CONTRAST = 2,
    FILTER_EDGE = 3,
    FILTER_EMBOSS = 4,
    FILTER_GAMMA = 5,
    FILTER_GRAYSCALE = 6,
    FILTER_INVERT = 7,
    FILTER_MODULATE = 8,
    FILTER_MONOCHROME = 9,
    FILTER_OILPAINT = 10,
    FILTER_PIXELATE = 11,
    FILTER_SEPIATONE = 12,
    FILTER_SHARPEN = 13,
    FILTER_SOLARIZE = 14,
    FILTER_SWIRL = 15,
    FILTER_TINT = 16,
    FILTER_WATERRIPPLE = 17,
    FILTER_XFLIP = 18,
    FILTER_YFLIP = 19,
    FILTER_QUANTIZE = 20,
    FILTER_COUNT = 21,
};

struct FilterSlot {
    uint8_t enabled;
    uint8_t priority;  // filters run from 255 down
    int32_t intArgs[4];
    float floatArgs[4];
};

struct DrawTags {
    char name[256];   // 1..255 characters when set
    char group[65];   // 1..64 characters when set
    uint32_t hidden;
    int32_t insertPos;  // 0 = on top
    int32_t transparency;  // 0 opaque .. 255
    int32_t globalTransparency;
    ShadowStyle shadow;
    BorderStyle border;
    FilterSlot filters[FILTER_COUNT];  // the tint is slot 16: colour intArgs[0], level intArgs[1]
    uint32_t effects;  // the draw needs more than a plain copy
};

struct GradientStop {
    uint32_t color;
    double position;
};

struct Gradient {
    uint32_t style;  // LINEAR, RADIAL, CONICAL
    uint32_t startColor;
    uint32_t endColor;
    int32_t stopCount;  // 0..64
    int32_t angle;      // degrees
    GradientStop stops[GFX_MAXGRADIENTSTOPS];
    double centerX, centerY, balance, border;  // fractions of the object's size
};

struct ShapeStyle {
    int32_t fillStyle;   // FillStyle
    uint32_t formStyle;  // NORMAL, ANTIALIAS, SHADOW, BORDER
    int32_t drawPen;
    Gradient gradient;
    ObjectId textureBrush;
    int32_t borderSize;
    uint32_t borderColor;
    int32_t borderPen;
    int32_t shadowSize;
    int32_t shadowDir;
    uint32_t shadowColor;
    int32_t shadowPen;
    int32_t outlineThickness;  // the line width
    int32_t textureX, textureY;
};


// Parse flags of gfx_ParseDrawTags.
enum DrawTagsParseFlags : uint32_t {
    DTPARSE_INITDEFAULTS = 1,   // start both records from the library defaults
    DTPARSE_REQUIRETABLE = 2,   // a present argument that is not a table is 1140
    DTPARSE_NOSIZE = 4,         // "width" and "height" are not read
    DTPARSE_NOROTATE = 8,       // "rotate" is not read
    DTPARSE_ROTATESMOOTH = 16,  // a rotation takes the default smooth flag
};

// ---------------------------------------------------------------------------------------------
// Library state (the graphics library's globals)

extern DrawTransform gfx_DefaultTransform;
extern DrawTags gfx_DefaultTags;
extern ShapeStyle gfx_ShapeStyle;
extern TextStyle gfx_TextStyle;

// The initial values of the records.
void gfx_InitialDrawTransform(DrawTransform *t);
void gfx_InitialDrawTags(DrawTags *tags);
void gfx_InitialShapeStyle(ShapeStyle *style);
void gfx_InitialTextStyle(TextStyle *state);
// Sets the four globals above to their initial values.
void gfx_ResetDrawStyles();

void gfx_GetDefaultDrawTags(DrawTags *out);
void gfx_GetDefaultDrawTransform(DrawTransform *out);
// Copies of the defaults with the target size and, unless flags has DTPARSE_ROTATESMOOTH, the
// smooth flag set; tags may be NULL.
void gfx_InitDrawTransform(DrawTransform *t, DrawTags *tags, int32_t width, int32_t height, uint32_t smooth,
                           uint32_t flags);

// ---------------------------------------------------------------------------------------------
// Reading option tables

// Reads the option table at index into the records (tags may be NULL). 0 or an error code; the
// message argument is set where the message has one. Wrong value types raise.
int32_t gfx_ParseDrawTags(VMState *L, int32_t index, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                          int32_t dstHeight, uint32_t defaultSmooth, DrawTransform *t, DrawTags *tags,
                          uint32_t flags);
// 1 when "filters" was present and read, 0 when absent or on error (*err says which; 0 when
// absent). A failing read leaves the slots read so far.
int32_t gfx_ParseFilterList(VMState *L, int32_t index, FilterSlot *slots, uint32_t *effects, int32_t *err);
int32_t gfx_ReadShadowOptions(VMState *L, int32_t index, ShadowStyle *shadow, uint32_t *found);
int32_t gfx_ReadBorderOptions(VMState *L, int32_t index, uint32_t textFlag, BorderStyle *border, uint32_t *found);

// The script name of a filter, NULL outside 0..20.
const char *gfx_FilterName(int32_t kind);
// Enables the slot with the filter's default arguments.
void gfx_SetFilterDefaults(FilterSlot *slot, int32_t kind);
bool gfx_HasEnabledFilter(const FilterSlot *slots);
bool gfx_IsGeometricFilter(int32_t kind);
bool gfx_HasColorFilter(const FilterSlot *slots);

// ---------------------------------------------------------------------------------------------
// Matrices

void gfx_MakeTransformMatrix(double out[4], int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                             int32_t srcHeight, double scaleX, double scaleY, double angle);
void gfx_UpdateStyleMatrix(DrawTransform *t, int32_t srcWidth, int32_t srcHeight);
void gfx_SetIdentityMatrix(double m[4]);
void gfx_ScaleMatrixByDisplay(double m[4], const DisplayRecord *display);

// ---------------------------------------------------------------------------------------------
// Shape styles

void gfx_ClampShapeStyle(ShapeStyle *style);
// Moves the shape style's border, shadow, outline and colour transparency into the tags (the
// style loses its BORDER and SHADOW bits); 0 or ERR_PENRANGE for a pen beyond a palette target.
int32_t gfx_ShapeStyleToDrawTags(ShapeStyle *style, DrawTags *tags, uint32_t skipPenCheck, uint32_t *color);
// Whether a freshly rendered shape or text gets an alpha channel of its own.
bool gfx_NeedsOwnAlpha(const EngineBitmap *mask, const EngineBitmap *alpha, int32_t mode, const DrawTags *tags,
                       uint32_t flags);

// ---------------------------------------------------------------------------------------------
// Gradients

void gfx_InitGradient(Gradient *g, uint32_t keep);
// A stored gradient (big-endian, millionths): 0 or the file layer's short-read error. A stored
// stop count above 64 keeps the first 64 stops and skips the rest of the record.
int32_t gfx_ReadGradient(FileHandle *file, Gradient *g);
// The gradient's fields, each key the prefix followed by the field name, into the table on the
// stack top.
void gfx_PushGradientFields(VMState *L, const char *prefix, const Gradient *g);
