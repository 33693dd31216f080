// What the buttons of a background picture need of its layers: the top-down walk, the one button
// a layer carries, and the geometry the hit test reads (the on-screen rectangle, the clip shape).
#pragma once

#include <cstdint>

struct RenderTarget;
struct mvLayer;
struct mvBGPicButton;
struct EngineBitmap;

// Where a layer is on the display, in background-picture pixels, and where its image lies inside
// the layer (text, merged and vector layers draw their image offset).
struct LayerScreenRect {
    int32_t x, y, width, height;
    int32_t offsetX, offsetY;
};

// The topmost layer of the background picture, then each one below it; NULL at the end.
mvLayer *layer_TopLayer(RenderTarget *bgpic);
mvLayer *layer_LayerBelow(mvLayer *layer);
// The layer's link to its button (NULL in the slot when it has none).
mvBGPicButton **layer_ButtonSlot(mvLayer *layer);
uint32_t layer_IsHidden(const mvLayer *layer);
void layer_GetScreenRect(const mvLayer *layer, LayerScreenRect *out);
// 1 when the layer is clipped: the clip rectangle and its optional 1-bit mask (NULL: the whole
// rectangle), else 0.
uint32_t layer_GetClipShape(const mvLayer *layer, int32_t *x, int32_t *y, int32_t *width, int32_t *height,
                            EngineBitmap **mask);
// The layer's name ("" when it has none) and its position from 1 in the picture (-1 absent).
const char *layer_GetName(const mvLayer *layer);
int32_t layer_GetLayerIndex(RenderTarget *bgpic, const mvLayer *layer);
