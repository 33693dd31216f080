// libFuzzer target over the JSON reader in its three modes, with and without nolowercase, into
// UTF-8 or Latin-1 strings (the first byte chooses), and the writer on every table it reads:
// what the writer writes must read again.
#include <cstdlib>

#include "libs/serialize/json.h"
#include "libs/serialize/ser.h"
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
    if (size == 0)
        return 0;
    static PluginBase *json = [] {
        PluginBase *b = json_NewRecord();
        ser_SetJsonSerializer(b);
        return b;
    }();
    (void)json;
    const uint8_t pick = data[0];
    const int32_t mode = pick % 3;
    const uint32_t options = (pick / 3) % 2;
    const Encoding dst = (pick / 6) % 2 ? ENCODING_ISO8859_1 : ENCODING_UTF8;
    VMState *L = vm_OpenState();
    if (!L)
        return 0;
    SerReadCursor c{data + 1, data + size};
    int32_t err = ser_DeserializeTable(L, 0, ENCODING_UTF8, dst, "default", mode, options, 1, nullptr, &c);
    if (err) {
        Check(vm_GetTop(L) == 0);
    } else {
        Check(vm_GetTop(L) == 1 && vm_Type(L, 1) == VT_TABLE);
        for (int32_t out = 0; out < 3; out++) {
            MemorySink sink{nullptr, 0, 0};
            if (ser_SerializeTable(L, 1, 0, dst, ENCODING_UTF8, "default", out, 0, 1, nullptr, &sink) == 0) {
                SerReadCursor again{sink.data, sink.data + sink.used};
                Check(ser_DeserializeTable(L, 0, ENCODING_UTF8, dst, "default", out, 0, 1, nullptr, &again) == 0);
                vm_Pop(L, 1);
            }
            free(sink.data);
            Check(vm_GetTop(L) == 1);
        }
    }
    vm_CloseState(L);
    return 0;
}
