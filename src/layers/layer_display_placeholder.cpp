// Stand-ins until the sprites engine and the layer insertion exist: no layer uses an object, no
// sprites.
#include "layers/layer_display.h"

int32_t sprite_CountOnScreen(BGPicNode *)
{
    return 0;
}

void sprite_ClearOnScreen(VMState *, BGPicNode *) {}

int32_t layer_ShowVideoFrame(VMState *, DisplayRecord *, PendingRefresh *)
{
    return 0;
}
