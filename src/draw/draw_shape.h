// Shapes on their way to pixels: the record a shape is drawn from, the data a shape layer keeps,
// and the geometry that turns a line-based shape into its fill and border polygons with the
// sizes and offsets of the images that hold fill, border and shadow.
//
// Vertices are pairs of doubles {x, y}, in 16.16 fixed point held in doubles (one pixel is
// 65536.0) except where a function says pixels. Main thread only.
#pragma once

#include <cstdint>

#include "gfx/gfx_style.h"
#include "layers/layer_image.h"

struct VMState;
struct mvLayer;

// Shape types: the draw library's constants, also the object types of shape layers.
enum ShapeType : int32_t {
    SHAPETYPE_BOX = 14,
    SHAPETYPE_CIRCLE = 15,
    SHAPETYPE_ELLIPSE = 16,
    SHAPETYPE_LINE = 17,
    SHAPETYPE_POLYGON = 27,
    SHAPETYPE_ARC = 31,
};

constexpr double DRAW_FIXEDONE = 65536.0;
// Room of every vertex buffer, in vertices: 999 polygon vertices and the closing one, with one to
// spare; ellipses need at most 73, rounded boxes 77, arcs 75 and two bounding-box slots.
constexpr int32_t DRAW_VERTEXCAPACITY = 1001;
// The most vertices a script's polygon table may hold (without the closing vertex).
constexpr int32_t DRAW_MAXPOLYGONVERTICES = 999;

// The six shared vertex buffers of one shape, each DRAW_VERTEXCAPACITY vertices (2 doubles each).
// Geometry works in the buffers it is handed; whoever draws a polygon of its own while a shape
// holds these (the Line engine) keeps that polygon elsewhere.
struct ShapeBuffers {
    double *fill;     // the fill polygon
    double *rounded;  // copy of the pixel-rounded outline
    double *border;   // the border polygon
    double *offsets;  // per-vertex offset directions
    double *clean;    // the cleaned outline
    double *raw;      // the raw outline
};

// One shape while it is drawn. The builders start from an all-zero record.
struct ShapeRecord {
    int32_t type;         // ShapeType
    int32_t lineBased;    // 1: turned into a polygon; 0: outline rasteriser or rectangle fast path
    int32_t x, y;         // requested position (special positions resolved in place)
    int32_t imageX, imageY;  // where the top-left of the rendered image lands on the output
    int32_t fillX, fillY;    // the fill image's offset inside the whole image
    int32_t lineX1, lineY1, lineX2, lineY2;
    int32_t width, height;   // nominal size (2 x radius + 1 for circles, ellipses, arcs)
    int32_t imageWidth, imageHeight;  // the fill image
    int32_t totalWidth, totalHeight;  // with border and shadow
    int32_t radiusX, radiusY;
    int32_t startAngle, endAngle;     // degrees (an ellipse: 0 and 360)
    int32_t cornerA, cornerB, cornerC, cornerD;  // percent, 0..100
    double *vertices;                 // pixel pairs of a polygon or line outline
    int32_t vertexCount;
    int32_t thickness, arrowhead;     // of a LINE shape
    // Derived by draw_ApplyShapeStyle.
    int32_t fillStyle;
    int32_t fillTransparency;         // 0 opaque .. 255 invisible
    int32_t borderEnabled;
    int32_t borderTransparency;
    int32_t borderSize;
    int32_t shadowEnabled;
    int32_t shadowTransparency;
    int32_t shadowSize;
    int32_t shadowDirection;
    int32_t reRender;                 // a shape layer's image is being rebuilt
    uint32_t color;                   // 0xRRGGBB once derived (0xTTRRGGBB before)
    uint32_t borderColor, shadowColor;
    int32_t antiAlias;
    int32_t clockwise;                // of an arc (1 for ellipses)
    int32_t paletteMode;              // PALETTEMODE_PEN or PALETTEMODE_REMAP
    int32_t measuring;                // geometry measures the shape around its centre
    ShapeStyle *style;
    DrawTransform *transform;
    DrawTags *tags;                   // may be NULL
    // Layer context.
    mvLayer *layer;                   // whose image is replaced
    int32_t insertPos;
    uintptr_t layerArg;               // the caller's layer argument
};

// What a shape layer keeps (its LayerData); the layer style keys "x1" ... "vertices" read these.
struct ShapeLayerData {
    LayerImage image;
    ShapeStyle style;
    int32_t lineX1, lineY1, lineX2, lineY2;
    int32_t thickness, arrowhead;
    uint32_t color;                   // 0xTTRRGGBB
    int32_t cornerA, cornerB, cornerC, cornerD;
    int32_t radiusX, radiusY;
    int32_t startAngle, endAngle;
    int32_t clockwise;
    double *vertices;                 // owned by the layer
    int32_t vertexCount;
};

// ---------------------------------------------------------------------------------------------
// Vertex buffers

// Three of the six buffers (rounded, border, offsets): 0, or ERR_MEM with none of them left.
int32_t draw_AllocVertexBuffers(ShapeBuffers *buffers);
void draw_FreeVertexBuffers(ShapeBuffers *buffers);
// All six into the library's buffers: 0, or ERR_MEM with nothing left allocated.
int32_t draw_InitVertexBuffers();
void draw_ShutdownVertexBuffers();
// The library's buffers (all NULL before draw_InitVertexBuffers and after its shutdown).
ShapeBuffers *draw_GetShapeBuffers();

// ---------------------------------------------------------------------------------------------
// Geometry

// Vertices of an ellipse arc from start to end (whole degrees, counter-clockwise on the screen
// from the right), written to out (room for 76 vertices). transform may be NULL (identity).
// Without the fixed flag the centre and radii are pixels. The pie flag appends the unsnapped
// centre to a span below 360 degrees; the bounding-box flag puts the snapped box of the whole
// ellipse (minimum, maximum) in the first two slots. Returns the vertices written, slots included.
int32_t draw_ArcVertices(double *out, int64_t startAngle, int64_t endAngle, const DrawTransform *transform,
                         uint32_t pie, uint32_t boundingBox, uint32_t fixed, double cx, double cy, double rx,
                         double ry, double anchorX, double anchorY);

// The outline of the shape in a width x height box (16.16, from its top-left): a vertex count,
// 0 for an unknown type. An ARC's first two vertices are bounding-box slots, not outline.
int32_t draw_BuildOutline(const ShapeRecord *shape, int32_t width, int32_t height, double *out);

// Reads a polygon from the table argument at index (x, y alternately from index 0): count
// vertices, or up to the first nil x when count is 0. The returned array (os_Free) is closed and
// moved to start at 0, 0; width, height, x and y give its pixel box. 0, ERR_MEM, ERR_INTERNAL
// (a 1000th vertex without a count) or ERR_NUMTABLEARG; the error argument is "polygon".
int32_t draw_ReadPolygonTable(VMState *L, int32_t index, int32_t count, int32_t *outCount, double **outVertices,
                              int32_t *outWidth, int32_t *outHeight, int32_t *outX, int32_t *outY);

// Derives the record's style fields from its style and colour.
void draw_ApplyShapeStyle(ShapeRecord *shape);

// Fill and border polygons, image sizes, image position and fill offset of the shape, built in
// the buffers. Every output may be NULL; the polygons point into the buffers.
void draw_BuildShapeGeometry(ShapeBuffers *buffers, ShapeRecord *shape, int32_t *totalWidth, int32_t *totalHeight,
                             double **fillPolygon, int32_t *fillCount, double **borderPolygon, int32_t *borderCount);

// Scales v[0], v[1] to length 1; a zero vector stays zero.
void draw_NormalizeVector(double *v);

// The outline rasteriser's image size of the shape grown by margin (at least 1 x 1).
void draw_MeasureOutline(const ShapeRecord *shape, uint32_t filled, int32_t margin, int32_t *width, int32_t *height);

// ---------------------------------------------------------------------------------------------
// Shape builders and the draw pipeline

// Draw flags of the builders and draw_DrawShape. Script commands pass 0.
enum ShapeDrawFlags : uint32_t {
    DRAWSHAPE_NOCOMPOSITE = 1,   // the rendered shape is not put on the output
    DRAWSHAPE_LAYERFLAG = 2,     // passed on to layer_AddLayer
    DRAWSHAPE_FORLAYERS = 16,    // fit the matrix to the shape, insert at the record's position
    DRAWSHAPE_REPLACEIMAGE = 32, // replace the image of the record's layer
};

// Who draws a shape: the caller's layer (draw flag 32) and the insert position (draw flag 16).
struct ShapeLayerContext {
    mvLayer *layer;
    int32_t insertPos;
    uintptr_t layerArg;
};

// Which path a shape takes (set in the record's lineBased flag by the builders): clears
// ANTIALIAS in style where pens cannot be blended (unless the palette mode is
// PALETTEMODE_REMAP), then decides by type, corners, transform and the applet's version.
void draw_ChooseShapePath(ShapeRecord *shape, ShapeStyle *style);

// The builders: the caller's style, colour (0xTTRRGGBB), transform and tags are read, never
// written, except that tags receive what a layer applies (border, shadow, transparency) when
// layers are on. 0, ERR_WRONGUSAGE for bad sizes, radii or angles, or the draw's error.
int32_t draw_DrawBoxShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x,
                          int32_t y, int32_t width, int32_t height, uint32_t color, int32_t cornerA, int32_t cornerB,
                          int32_t cornerC, int32_t cornerD, int32_t paletteMode, DrawTransform *transform,
                          DrawTags *tags, uint32_t flags);
int32_t draw_DrawEllipseShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t type,
                              int32_t x, int32_t y, int32_t radiusX, int32_t radiusY, uint32_t color,
                              int32_t paletteMode, DrawTransform *transform, DrawTags *tags, uint32_t flags);
int32_t draw_DrawArcShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t x,
                          int32_t y, int32_t radiusX, int32_t radiusY, int32_t startAngle, int32_t endAngle,
                          uint32_t color, int32_t clockwise, int32_t paletteMode, DrawTransform *transform,
                          DrawTags *tags, uint32_t flags);
// Vertices are pixel pairs relative to the polygon's box at x, y of width x height.
int32_t draw_DrawPolygonShape(VMState *vm, const ShapeLayerContext *context, const ShapeStyle *style, int32_t type,
                              int32_t x, int32_t y, int32_t width, int32_t height, int32_t lineX1, int32_t lineY1,
                              int32_t lineX2, int32_t lineY2, int32_t thickness, int32_t arrowhead,
                              double *vertices, int32_t vertexCount, uint32_t color, int32_t paletteMode,
                              DrawTransform *transform, DrawTags *tags, uint32_t flags);

// Renders the built record onto the current output or into a new or replaced layer. The record's
// style is copied before anything changes it. 0 or an error code (ERR_OUTPUTDEVICE without a
// display, the selection hook's, ERR_PENRANGE, the allocation codes, layer_AddLayer's).
int32_t draw_DrawShape(VMState *vm, ShapeRecord *shape, uint32_t flags);

// The last step of draw_DrawShape for a rendered set: the layer's image replaced (draw flag 32),
// a new shape layer keeping data and the set (layers on), the set composited onto the output, and
// the set freed when no layer keeps it. callerTransform is the transform the layer carries.
int32_t draw_HandOnShape(VMState *vm, ShapeRecord *shape, ShapeLayerData *data, BitmapSet *set,
                         int32_t transparentPen, DrawTransform *callerTransform, uint32_t flags);

// ---------------------------------------------------------------------------------------------
// Shape layers

// Adds a shape layer owning the bitmaps and a copy of data (and of a polygon's vertices). The
// bitmaps are freed on every failure. A pen set's transparent pen is its background pen; out (or
// NULL) receives the new layer. 0, ERR_MEM or layer_AddLayer's error.
int32_t draw_AddShapeLayer(VMState *vm, int32_t type, int32_t x, int32_t y, int32_t width, int32_t height,
                           const DrawTransform *transform, DrawTags *tags, const BitmapSet *bitmaps,
                           const ShapeLayerData *data, int32_t insertPos, uint32_t flags, int32_t transparentPen,
                           mvLayer **out);

// The flag of draw_RenderShapeToLayer that keeps the display's scale out of the matrix.
constexpr uint32_t SHAPEBORDER_UNSCALED = 8;

// The border band of a shape layer: an alpha plane, or a pen plane with a 256-colour palette
// (os_Alloc) when *outIsPens is set; its place relative to the layer and its size. strength is
// 255 - transparency. 0, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY or ERR_MEM with nothing left allocated.
int32_t draw_RenderShapeToLayer(mvLayer *layer, const ShapeLayerData *data, uint32_t color, int32_t borderPen,
                                int32_t strength, int32_t size, uint32_t flags, int32_t *outX, int32_t *outY,
                                int32_t *outWidth, int32_t *outHeight, EngineBitmap **outAlpha,
                                EngineBitmap **outPens, uint32_t **outPalette, uint32_t *outIsPens);

// 1 when every value of the plane's last column (with the row flag: its last row) is at most 10.
int32_t draw_EdgeIsClear(EngineBitmap *alpha, int32_t width, int32_t height, uint32_t row);
