// Stand-ins until the layers library exists: no display has layers enabled, so there is no
// layer to find.
#include "layers/layer.h"

#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

RenderTarget *layer_CurrentLayerTarget(VMState *)
{
    return nullptr;
}

int32_t layer_GetLayerArg(VMState *vm, int32_t index, RenderTarget *)
{
    if (vm_Type(vm, index) == VT_NUMBER) {
        double d = vm_ToNumber(vm, index);
        if (!(d > -2147483648.0))
            return INT32_MIN;
        return d >= 2147483647.0 ? INT32_MAX : int32_t(d);
    }
    if (vm_Type(vm, index) == VT_STRING) {
        err_SetStringArg(vm_ToString(vm, index));
        vm_RaiseError(vm, ERR_FINDLAYER);
    }
    err_SetNumberArg(index);
    vm_RaiseError(vm, ERR_STRORNUM);
}

mvLayer *layer_GetNthLayer(RenderTarget *, int32_t)
{
    return nullptr;
}
