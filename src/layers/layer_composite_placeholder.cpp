// The layer compositor while the layers library is not built: no picture has layers, so there is
// nothing to draw.
#include "layers/layer.h"

void layer_CompositeLayers(VMState *, DisplayRecord *, RenderTarget *, int32_t, int32_t, int32_t, int32_t,
                           EngineBitmap *, int32_t, int32_t, int32_t, int32_t, EngineBitmap *, EngineBitmap *,
                           uint32_t *, int32_t, uint32_t)
{
}
