// Until the layers library exists no object is ever kept alive for a layer, so a purge finds
// nothing to free.
#include "layers/layer.h"

void layer_PurgeKeptAlive(VMState *, uint32_t)
{
}
