// Until the layers library exists no object is ever kept alive for a layer and no layer shows
// anything: a purge finds nothing of its own to free, and no layer takes over an object.
#include "gfx/clip/gfx_clipregion.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/layer.h"

void layer_PurgeKeptAlive(VMState *vm, uint32_t kinds)
{
    if (kinds & LAYER_PURGE_BRUSHES)
        brush_FreeUnusedKeptAlive(vm);
    if (kinds & LAYER_PURGE_BGPICS)
        bgpic_FreeUnusedKeptAlive(vm);
    gfx_PurgeKeptClipRegions(vm);
}

int32_t layer_DetachObject(VMState *, int32_t, const ObjectId *, int32_t (*)(VMState *, void *, void **), void *,
                           void **copy)
{
    *copy = nullptr;
    return 0;
}

uint32_t layer_RetargetLayers(int32_t, const ObjectId *, void *)
{
    return 0;
}
