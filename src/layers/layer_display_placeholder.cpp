// Stand-ins until the asynchronous-drawing engine and the layers' video frames exist: no
// asynchronous draws.
#include "layers/layer_display.h"

uint32_t async_DisplayHasDraws(DisplayRecord *)
{
    return 0;
}

void async_FreeAllDraws(VMState *) {}

int32_t layer_ShowVideoFrame(VMState *, DisplayRecord *, PendingRefresh *)
{
    return 0;
}
