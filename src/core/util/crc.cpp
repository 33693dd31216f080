// CRC-32 with the reflected polynomial 0xEDB88320 (zlib, gzip, PNG).
#include <array>

#include "core/util/util.h"

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Built by the compiler, so the table is ready before start-up and no thread can see it half
// filled.
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

}  // namespace

void util_InitCrc32()
{
    // The table is constant data; nothing is left to build at start-up.
}

uint32_t util_Crc32(const uint8_t *data, int32_t length)
{
    if (length < 1)
        return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (int32_t i = 0; i < length; ++i)
        c = crcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
