// Until the layers library exists no object is ever kept alive for a layer and no layer shows
// anything: a purge finds nothing of its own to free, and no layer takes over an object.
#include "gfx/gfx_clipregion.h"
#include "layers/layer.h"

void layer_PurgeKeptAlive(VMState *vm, uint32_t)
{
    gfx_PurgeKeptClipRegions(vm);
}

uint32_t layer_RetargetLayers(int32_t, const ObjectId *, void *)
{
    return 0;
}
