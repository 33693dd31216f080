// The style images while shadows, borders and filtered images of layers are not built: there is no
// cached image to drop.
#include "layers/layer_model.h"

void layer_RebuildStyleImages(mvLayer *, uint32_t) {}
