// Stand-in until the layers' video frames exist.
#include "layers/layer_display.h"

int32_t layer_ShowVideoFrame(VMState *, DisplayRecord *, PendingRefresh *)
{
    return 0;
}
