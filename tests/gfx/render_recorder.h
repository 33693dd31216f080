// The test program's layers library as far as the object renderer reaches it: every insertion,
// image request and image update is recorded with its arguments, so the renderer's tests see
// exactly what it hands on. Layer insertion itself is tested with the layers library.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "image/anim.h"

struct mvLayer;

namespace gfxtest {

struct LayerInsert {
    int32_t type;
    ObjectId id;
    int32_t sx, sy, x, y, width, height;
    DrawTransform transform;
    DrawTags tags;
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    intptr_t layer;
    uint32_t flags;
    uintptr_t extra;
};

struct LayerUpdate {
    mvLayer *layer;
    void *record;
    int32_t x, y, width, height, offsetX, offsetY;
    EngineBitmap *pixels, *mask, *alpha, *pens;
    uint32_t *palette;
    int32_t transparentPen;
    uint32_t flags;
};

// What layer_GetLayerImage and layer_GetLayerPlacement answer.
struct LayerImage {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int32_t depth = 32, transparentPen = -1, width = 0, height = 0;
    int32_t type = 3;
    double anchorX = 0, anchorY = 0;
    int32_t textOffsetX = 0, textOffsetY = 0;
};

struct LayerRecorder {
    std::vector<LayerInsert> inserts;
    std::vector<LayerUpdate> updates;  // the bitmaps are the recorder's: freed by clear()
    int32_t boundsAdded = 0;
    int32_t insertAnswer = 0;
    LayerImage image;
    void clear();
};

extern LayerRecorder layerCalls;

// The text library as far as the renderer reaches it: texts render to a filled rectangle.
struct TextImage {
    int32_t width = 0, height = 0;
    uint32_t color = 0;
};

struct TextRecorder {
    TextImage image;
    int32_t renders = 0;
    uint32_t lastColourFilter = 0;
    int32_t textOutLayers = 0, textLayers = 0;
    int32_t lastLayerX = 0, lastLayerY = 0;
    uint32_t lastLayerFlags = 0;
    void clear() { *this = TextRecorder{}; }
};

extern TextRecorder textCalls;

// Anims that anim_FindAnim finds (the caller's nodes).
extern std::vector<AnimNode *> testAnims;

}  // namespace gfxtest
