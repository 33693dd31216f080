// libFuzzer target over the binary table stream read from memory. Whatever reads must write
// again, and what that writes must read back to a table that writes the same size.
#include <cstdlib>
#include <cstring>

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
    VMState *L = vm_OpenState();
    if (!L)
        return 0;
    // The magic is given, so the fuzzer spends its time on the stream.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size + 4));
    std::memcpy(copy, "MVT0", 4);
    if (size)
        std::memcpy(copy + 4, data, size);
    SerReadCursor c{copy, copy + size + 4};
    int32_t err = ser_DeserializeTable(L, 0, -1, -1, nullptr, 0, 0, 0, nullptr, &c);
    Check(c.pos >= copy && c.pos <= copy + size + 4);
    if (err) {
        Check(vm_GetTop(L) == 0);
    } else {
        Check(vm_GetTop(L) == 1 && vm_Type(L, 1) == VT_TABLE);
        MemorySink sink{nullptr, 0, 0};
        Check(ser_SerializeTable(L, 1, 0, -1, -1, "inbuilt", 0, 0, 0, nullptr, &sink) == 0);
        SerReadCursor again{sink.data, sink.data + sink.used};
        Check(ser_DeserializeTable(L, 0, -1, -1, nullptr, 0, 0, 0, nullptr, &again) == 0);
        Check(again.pos == sink.data + sink.used);
        MemorySink second{nullptr, 0, 0};
        Check(ser_SerializeTable(L, 2, 0, -1, -1, "inbuilt", 0, 0, 0, nullptr, &second) == 0);
        Check(second.used == sink.used);
        free(sink.data);
        free(second.data);
    }
    free(copy);
    vm_CloseState(L);
    return 0;
}
