// libFuzzer target over the collating compare: any two byte strings (the input split at its first
// zero byte), with and without case. Beyond running clean under the sanitizers, the order must be
// antisymmetric and every string equal to itself. The same holds for the VM's string order, which
// goes piece by piece past zero bytes: the two halves of the input, zero bytes kept, compared in
// UTF-8 mode through the collation and byte by byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libs/locale/loc.h"
#include "vm/chr.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

int sign(int32_t v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

VMState *openState()
{
    chr_SetEncoding(ENCODING_UTF8);
    chr_SetCollateFunc(loc_CollateCompare);
    return vm_OpenState();
}

void checkStringOrder(const char *bytes, size_t size)
{
    static VMState *L = openState();
    vm_SetTop(L, 0);
    const size_t half = size / 2;
    const VMString *x = vm_PushStringLen(L, bytes, half);
    const VMString *y = vm_PushStringLen(L, bytes + half, size - half);
    for (int encoding = 0; encoding <= 1; encoding++) {
        if (sign(vm_CompareStrings(x, y, encoding)) != -sign(vm_CompareStrings(y, x, encoding)))
            abort();
        if (vm_CompareStrings(x, x, encoding) != 0)
            abort();
    }
    vm_SetTop(L, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *zero = memchr(bytes, 0, size);
    const size_t split = zero ? static_cast<size_t>(static_cast<const char *>(zero) - bytes) : size / 2;
    const std::string a(bytes, split);
    std::string b(bytes + split, size - split);
    if (!b.empty() && b[0] == '\0')
        b.erase(0, 1);
    b = b.substr(0, b.find('\0'));
    for (int32_t cs = 0; cs <= 1; cs++) {
        const int ab = sign(loc_CollateCompare(a.c_str(), b.c_str(), cs));
        const int ba = sign(loc_CollateCompare(b.c_str(), a.c_str(), cs));
        if (ab != -ba)
            abort();
        if (loc_CollateCompare(a.c_str(), a.c_str(), cs) != 0)
            abort();
        // A string that is not valid UTF-8 is equal to anything.
        uint32_t invalid = 0;
        chr_Utf8Length(a.c_str(), &invalid);
        if (invalid && ab != 0)
            abort();
    }
    checkStringOrder(bytes, size);
    return 0;
}
