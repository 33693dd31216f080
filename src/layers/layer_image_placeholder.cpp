// The storing of a re-rendered layer image until the drawing commands that render layers anew are
// built: nothing renders a layer again yet. The issue that builds it replaces this file.
#include "layers/layer.h"
#include "vm/err/err_codes.h"

int32_t layer_UpdateLayerImage(VMState *, mvLayer *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               EngineBitmap *, EngineBitmap *, EngineBitmap *, EngineBitmap *, uint32_t *, int32_t,
                               uint32_t)
{
    return ERR_WRONGUSAGE;
}
