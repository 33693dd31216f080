// libFuzzer target over FormatStr: a fuzzed format with a fixed mix of numbers and strings
// (zero bytes included) behind it. Every call gives a string or one of the listed errors.
#include <cmath>
#include <cstdlib>
#include <string>

#include "libs/string/format.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

VMState *g_L = nullptr;

// Runs inside the protected call. The caller's result slot arrives as argument 1 and is removed,
// then the command is inserted below the remaining values, so the fuzzed format becomes its first
// argument.
int run(VMState *L)
{
    // Must keep the layout of the unnamed struct in LLVMFuzzerTestOneInput, since its address is
    // cast to this type.
    struct Returned {
        int code;
    };
    auto *r = static_cast<Returned *>(vm_ToUserdata(L, 1));
    vm_Remove(L, 1);
    vm_PushCClosure(L, fmt_FormatStr, 0);
    vm_Insert(L, 1);
    r->code = vm_Call(L, vm_GetTop(L) - 1, 1);
    if (r->code == 0 && vm_Type(L, -1) != VT_STRING)
        abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_L)
        g_L = vm_OpenState();
    VMState *L = g_L;
    vm_SetTop(L, 0);
    // The pushes below need 21 slots: function, userdata, format, ten numbers, four strings and
    // four more numbers.
    if (!vm_CheckStack(L, 40))
        abort();
    struct {
        int code;
    } returned{0};
    vm_PushCClosure(L, run, 0);
    vm_PushLightUserdata(L, &returned);
    vm_PushStringLen(L, reinterpret_cast<const char *>(data), size);
    const double numbers[] = {0, -1, 3.9, 2147483648.0, -2147483649.0, 4294967296.0, 1e300, -1e-300, NAN, INFINITY};
    for (double n : numbers)
        vm_PushNumber(L, n);
    // Explicit lengths keep the zero bytes: the first string has 3 bytes, the second 151.
    const std::string strings[] = {std::string("a\0b", 3), std::string(150, 'x') + std::string(1, '\0'), "", "%s%d"};
    for (const std::string &s : strings)
        vm_PushStringLen(L, s.data(), s.size());
    for (int i = 0; i < 4; i++)
        vm_PushNumber(L, i);
    const int raised = vm_PCall(L, vm_GetTop(L) - 1, 0, 0);
    // If the call raised, run never stored a code, so the raised status takes precedence.
    const int code = raised ? raised : returned.code;
    if (code != 0 && code != ERR_WRONGUSAGE && code != ERR_NUMEXPECTED && code != ERR_STREXPECTED && code != ERR_MEM)
        abort();
    vm_SetTop(L, 0);
    return 0;
}
