// Image layers: a drawn picture handed over with the part of it that is shown. Kept apart from
// the insertion pipeline so that test programs can stand in for it alone.
#include "core/os/os.h"
#include "layers/layer.h"
#include "layers/layer_model.h"
#include "vm/err/err_codes.h"

int32_t layer_AddImageLayer(VMState *vm, int32_t type, const ObjectId *id, int32_t sx, int32_t sy, int32_t x,
                            int32_t y, int32_t width, int32_t height, const DrawTransform *transform, DrawTags *tags,
                            EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                            uint32_t *palette, intptr_t layer, uint32_t flags, uintptr_t extra)
{
    auto *data = static_cast<LayerImage *>(os_Alloc(sizeof(LayerImage), 1));
    if (!data) {
        LayerImage handed{};
        handed.source = TargetBitmaps{pixels, mask, alpha, pens};
        handed.sourcePalette = palette;
        layer_FreeImageData(vm, &handed);
        return ERR_MEM;
    }
    data->partX = sx;
    data->partY = sy;
    data->x = x;
    data->y = y;
    data->sourceWidth = width;
    data->sourceHeight = height;
    data->borderTransparentPen = -1;
    const int32_t pos = layer < INT32_MIN ? -1 : layer > INT32_MAX ? INT32_MAX : int32_t(layer);
    return layer_AddLayer(vm, type, id, x, y, width, height, transform, tags, pixels, mask, alpha, pens, palette,
                          data, pos, flags, 0, -1, reinterpret_cast<mvLayer **>(extra));
}
