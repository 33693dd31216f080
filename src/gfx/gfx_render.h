// Showing an object with the current draw style: the one place where a script's request to show a
// brush, an anim frame, a part of a background picture, a text or a video frame becomes pixels in
// the current output or a new layer. The display commands of the brush, anim, BGPic, text and
// video libraries, moving objects, transitions and the layers library all end here.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_types.h"

struct VMState;
struct DrawTransform;
struct DrawTags;
struct TextDrawData;
struct ImageHandle;

// Object types the renderer shows besides OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT and OBJ_VIDEO.
// They are layer kinds too, with the kinds of the drawn shapes, OBJ_VECTORPATH and the merged
// layers below.
constexpr int32_t OBJ_TEXTOUT = 9;     // a TextOut text (TextDrawData)
constexpr int32_t OBJ_PRINT = 11;      // a Print text: moves the display's text cursor
constexpr int32_t OBJ_BRUSHPART = 12;  // a rectangle of a brush
constexpr int32_t OBJ_BGPICPART = 13;  // a rectangle of a background picture

// The remaining layer kinds.
constexpr int32_t OBJ_NOOBJECT = 7;    // a layer in the middle of its removal
constexpr int32_t OBJ_BOX = 14;
constexpr int32_t OBJ_CIRCLE = 15;
constexpr int32_t OBJ_ELLIPSE = 16;
constexpr int32_t OBJ_LINE = 17;
constexpr int32_t OBJ_POLYGON = 27;
constexpr int32_t OBJ_ARC = 31;
constexpr int32_t OBJ_MERGED = 63;     // layers merged into one picture

// Flags of gfx_RenderStyledObject.
enum RenderFlags : uint32_t {
    RENDER_NOBLIT = 0x1,           // no direct blit
    RENDER_LAYERINSERT = 0x2,      // added to the flags of every layer insertion
    RENDER_NOBLITAFTERLAYER = 0x4, // no direct blit after a layer insertion
    RENDER_LAYERCALLER = 0x10,     // the layers library draws: keeps the layer argument, no Print
                                   // cursor update, a given transform is recomputed for the part
    RENDER_TRANSFORMONLY = 0x20,   // only scale or transform bitmaps and hand them back
    RENDER_FROMRECORD = 0x40,      // transform-only source: the bitmap record, not the layer
    RENDER_COLORFILTER = 0x400,    // a colour filter applies (text types)
    RENDER_KEPTALIVE = 0x800,      // look the object up with LOOKUP_KEPTALIVE
};

// The bitmap record of argument 19: the source in transform-only mode with RENDER_FROMRECORD
// (the image handle, when set, takes the place of the pixels), and what a text object's
// rendering hands back. Pointer-sized where a pointer lives.
struct RenderBitmapRecord {
    EngineBitmap *pixels;
    EngineBitmap *mask;
    EngineBitmap *alpha;
    EngineBitmap *pens;
    ImageHandle *image;
    uint32_t *palette;
    intptr_t transparentPen;  // -1 none
    intptr_t width, height;
    intptr_t depth;
    intptr_t textOffsetX, textOffsetY;
};

// What the display adapter gets in place of the mask when it transforms or fades a hardware brush
// itself (blit flags 0x18c).
struct AdapterRenderRecord {
    const double *transform;  // m0, m1, m2, m3; NULL when the adapter only fades
    intptr_t opacity;         // 0-255, -1 unchanged
    double anchorX, anchorY;
};

// The 27 arguments in their fixed order.
struct RenderObjectArgs {
    VMState *vm;
    intptr_t layer;          // transform-only: the mvLayer whose image is transformed; otherwise the
                             // layer position handed to the insertion (-1 unless RENDER_LAYERCALLER)
    void *layerRecord;       // handed to layer_UpdateLayerImage in transform-only mode
    int32_t type;            // OBJ_BRUSH, OBJ_ANIM, OBJ_TEXTOBJECT, OBJ_TEXTOUT, OBJ_PRINT, OBJ_BRUSHPART,
                             // OBJ_BGPICPART, OBJ_VIDEO
    ObjectId id;
    EngineBitmap *videoFrame;  // the pixels of a video frame
    int32_t frame;           // anim frame from 0
    int32_t sx, sy;          // origin of the part shown (special positions against the object)
    int32_t x, y;            // on the output (special positions against the output)
    int32_t width, height;   // of the part (part types only)
    uint32_t bgpicLayers;    // OBJ_BGPICPART: with its layers and sprites
    int32_t optionsIndex;    // stack index of the option table, 0 none
    DrawTransform *transform;  // to use instead of the options or defaults, or NULL
    DrawTags *tags;            // likewise
    TextDrawData *text;        // types OBJ_TEXTOBJECT, OBJ_TEXTOUT, OBJ_PRINT
    RenderBitmapRecord *bitmaps;
    EngineBitmap **outPixels;  // OBJ_BGPICPART output slots (all NULL: none); cleared at entry
    EngineBitmap **outPens;
    uint32_t **outPalette;
    int32_t *outDepth;
    uint32_t *outPixelsNew;    // the handed-out pixels are a new copy
    uint32_t *outPensNew;      // the handed-out pen plane is a new copy
    uintptr_t layerExtra;      // handed to layer_AddImageLayer
    uint32_t flags;            // RenderFlags
};

// 0 or an error code; an error leaves nothing drawn beyond what a layer insertion did, and every
// temporary bitmap of the draw is freed on every path.
int32_t gfx_RenderStyledObjectArgs(const RenderObjectArgs *args);
int32_t gfx_RenderStyledObject(VMState *vm, intptr_t layer, void *layerRecord, int32_t type, const ObjectId *id,
                               EngineBitmap *videoFrame, int32_t frame, int32_t sx, int32_t sy, int32_t x, int32_t y,
                               int32_t width, int32_t height, uint32_t bgpicLayers, int32_t optionsIndex,
                               DrawTransform *transform, DrawTags *tags, TextDrawData *text,
                               RenderBitmapRecord *bitmaps, EngineBitmap **outPixels, EngineBitmap **outPens,
                               uint32_t **outPalette, int32_t *outDepth, uint32_t *outPixelsNew, uint32_t *outPensNew,
                               uintptr_t layerExtra, uint32_t flags);
