// The layer services of the palette commands until the layer palette and anim-layer commands are
// built: no layer has a palette copy or frames.
#include "layers/layer.h"

LayerPalette **layer_GetPaletteCopy(mvLayer *)
{
    return nullptr;
}

void layer_GetLayerFrames(const mvLayer *, int32_t *current, int32_t *count)
{
    *current = 0;
    *count = 0;
}
