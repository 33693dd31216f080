// Collecting what layers cover into a rectangle list.
#include "display/disp_refresh.h"
#include "layers/layer.h"
#include "layers/layer_model.h"

// Turns a layer into one list entry, using the rectangle that layer_GetLayerBounds fills in; with
// neither layer nor picture the list is left unchanged.
void layer_AddBoundsToRects(VMState *vm, DirtyRectList *list, RenderTarget *bgpic, mvLayer *layer)
{
    if (!layer) {
        if (bgpic)
            disp_AddRectToList(list, 0, 0, bgpic->sourceWidth, bgpic->sourceHeight, 1);
        return;
    }
    int32_t x, y, w, h;
    layer_GetLayerBounds(vm, layer, nullptr, 0, &x, &y, &w, &h);
    disp_AddRectToList(list, x, y, w, h, 1);
}
