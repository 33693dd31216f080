// The transformed and display-scaled records of layers until the transformed layers are built:
// every record stays the layer's current data, so there is nothing to build.
// The issue that builds transformed layers replaces this file.
#include "layers/layer_model.h"

int32_t layer_BuildTransformedRecords(VMState *, mvLayer *, uint32_t)
{
    return 0;
}
