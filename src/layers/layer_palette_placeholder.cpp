// The layer services of the palette commands while the layers library is not built: no layer is
// ever found, so none has a palette copy or frames; a layer field reads as layer_GetLayerArg reads
// an argument.
#include "layers/layer.h"

#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

int32_t layer_GetLayerField(VMState *vm, int32_t tableIndex, const char *key, int32_t *layer, uint32_t *found)
{
    const int32_t t = tableIndex < 0 ? vm_GetTop(vm) + tableIndex + 1 : tableIndex;
    vm_PushCString(vm, key);
    vm_GetTable(vm, t);
    const int32_t type = vm_Type(vm, -1);
    if (type == VT_NIL) {
        vm_Pop(vm, 1);
        return 0;
    }
    if (type == VT_STRING) {
        err_SetStringArg(vm_ToString(vm, -1));
        vm_RaiseError(vm, ERR_FINDLAYER);
    }
    if (type != VT_NUMBER) {
        vm_Pop(vm, 1);
        vm_RaiseError(vm, ERR_WRONGUSAGE);
    }
    const double d = vm_ToNumber(vm, -1);
    vm_Pop(vm, 1);
    *layer = !(d > -2147483648.0) ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d);
    if (found)
        *found = 1;
    return 1;
}

int32_t layer_DrawLayer(VMState *, mvLayer *, uint32_t)
{
    return 0;
}

LayerPalette **layer_GetPaletteCopy(mvLayer *)
{
    return nullptr;
}

void layer_GetLayerFrames(const mvLayer *, int32_t *current, int32_t *count)
{
    *current = 0;
    *count = 0;
}
