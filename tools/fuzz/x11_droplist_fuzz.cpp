// The file list a dropped "text/uri-list" becomes, over arbitrary data in both character sets:
// nothing is read beyond the data or written beyond its size + 2 bytes (both buffers have exactly
// that size), and the list always ends with an empty name inside what was written.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "display/x11/x11_xfer.h"
#include "fuzz_check.h"
#include "vm/chr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    chr_SetEncoding(data[0] & 1 ? ENCODING_UTF8 : ENCODING_ISO8859_1);
    const auto n = static_cast<uint32_t>(size - 1);
    std::unique_ptr<unsigned char[]> in(new unsigned char[n ? n : 1]);
    memcpy(in.get(), data + 1, n);
    std::unique_ptr<char[]> list(new char[n + 2]);
    const uint32_t written = x11_BuildDropList(in.get(), n, list.get());
    Check(written >= 1 && written <= n + 2);
    Check(list[written - 1] == 0);
    // Walking the names as the event system does stops inside the list.
    uint32_t at = 0;
    while (list[at])
        at += static_cast<uint32_t>(strnlen(list.get() + at, written - at)) + 1;
    Check(at < written);
    return 0;
}
