// Stand-ins until the layers, sprites and asynchronous-drawing engines exist: no layers, no
// sprites, no asynchronous draws.
#include "layers/layer_display.h"

int32_t layer_CountLayers(BGPicNode *)
{
    return 0;
}

uint32_t layer_IsObjectUsed(int32_t, const ObjectId *, uint32_t, void **object, uint32_t)
{
    if (object)
        *object = nullptr;
    return 0;
}

int32_t sprite_CountOnScreen(BGPicNode *)
{
    return 0;
}

uint32_t async_DisplayHasDraws(DisplayRecord *)
{
    return 0;
}

void async_FreeAllDraws(VMState *) {}

int32_t layer_FreeAllLayers(VMState *, BGPicNode *)
{
    return 0;
}

void sprite_ClearOnScreen(VMState *, BGPicNode *) {}

int32_t layer_ShowVideoFrame(VMState *, DisplayRecord *, PendingRefresh *)
{
    return 0;
}
