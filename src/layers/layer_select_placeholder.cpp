// The layers a selection reaches while the layers library is not built: there are none, so a
// layer is never found and nothing of these is asked for.
#include "layers/layer.h"

int32_t layer_RenderLayerImage(VMState *, mvLayer *, int32_t, EngineBitmap **pixels, EngineBitmap **mask,
                               EngineBitmap **alpha, EngineBitmap **pens, uint32_t **palette, int32_t *width,
                               int32_t *height, int32_t *depth)
{
    *pixels = *mask = *alpha = *pens = nullptr;
    *palette = nullptr;
    *width = *height = *depth = 0;
    return 0;
}
