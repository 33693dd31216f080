// The layer services of the palette commands until the layer palette and anim-layer commands are
// built: no layer has a palette copy or frames, and drawing one does nothing.
#include "layers/layer.h"

int32_t layer_DrawLayer(VMState *, mvLayer *, uint32_t)
{
    return 0;
}

LayerPalette **layer_GetPaletteCopy(mvLayer *)
{
    return nullptr;
}

void layer_GetLayerFrames(const mvLayer *, int32_t *current, int32_t *count)
{
    *current = 0;
    *count = 0;
}
