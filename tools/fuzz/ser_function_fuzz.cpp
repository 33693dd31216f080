// libFuzzer target over function blobs read from memory: the chunk goes through the VM's loader
// and verifier; a function that loads dumps into a blob that loads again.
#include <cstdlib>

#include "libs/serialize/ser.h"
#include "plugins/plug_api.h"
#include "vm/vm.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VMState *L = vm_OpenState();
    if (!L)
        return 0;
    int32_t err = ser_ReadFunctionBlob(L, 1, nullptr, data, 0, size);
    if (err) {
        Check(vm_GetTop(L) == 0);
    } else {
        Check(vm_GetTop(L) == 1 && vm_Type(L, 1) == VT_FUNCTION);
        PluginBase any{};
        uint8_t *chunk = nullptr;
        uint64_t n = 0;
        Check(ser_WriteFunctionBlob(L, &any, nullptr, 1, 0, 0, &chunk, &n) == 0);
        Check(ser_ReadFunctionBlob(L, 1, nullptr, chunk, 0, n) == 0);
        free(chunk);
    }
    vm_CloseState(L);
    return 0;
}
