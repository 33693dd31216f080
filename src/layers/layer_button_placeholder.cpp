// Stand-ins until the layers library exists: a background picture has no layers.
#include "layers/layer_button.h"

// Ends the top-down walk at its first step, so a loop that starts here makes no pass.
mvLayer *layer_TopLayer(RenderTarget *)
{
    return nullptr;
}

mvLayer *layer_LayerBelow(mvLayer *)
{
    return nullptr;
}

mvBGPicButton **layer_ButtonSlot(mvLayer *)
{
    // The slot's address itself is NULL here, so a caller must test it before dereferencing.
    return nullptr;
}

uint32_t layer_IsHidden(const mvLayer *)
{
    return 0;
}

void layer_GetScreenRect(const mvLayer *, LayerScreenRect *out)
{
    *out = LayerScreenRect{0, 0, 0, 0, 0, 0};
}

// The four rectangle outputs stay unwritten; mask is written unconditionally and must not be NULL.
uint32_t layer_GetClipShape(const mvLayer *, int32_t *, int32_t *, int32_t *, int32_t *, EngineBitmap **mask)
{
    *mask = nullptr;
    return 0;
}

const char *layer_GetName(const mvLayer *)
{
    return "";
}

int32_t layer_GetLayerIndex(RenderTarget *, const mvLayer *)
{
    return -1;
}
