// Stand-ins until the layers engine exists: no layers to render, nothing to refuse.
#include "layers/layer_scale.h"

int32_t layer_RedrawAllLayers(VMState *, BGPicNode *)
{
    return 0;
}

int32_t layer_ScaleBGPicForDisplay(VMState *, DisplayRecord *, BGPicNode *, uint32_t)
{
    return 0;
}

void layer_ResetScaledImages(VMState *, BGPicNode *) {}
