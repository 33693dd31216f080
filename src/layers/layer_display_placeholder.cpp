// Stand-ins until the sprites and asynchronous-drawing engines and the layer insertion exist: no
// layer uses an object, no sprites, no asynchronous draws.
#include "layers/layer_display.h"

int32_t sprite_CountOnScreen(BGPicNode *)
{
    return 0;
}

uint32_t async_DisplayHasDraws(DisplayRecord *)
{
    return 0;
}

void async_FreeAllDraws(VMState *) {}

void sprite_ClearOnScreen(VMState *, BGPicNode *) {}

int32_t layer_ShowVideoFrame(VMState *, DisplayRecord *, PendingRefresh *)
{
    return 0;
}
