// Typed values in raw memory. Bytes are moved with memcpy and reordered by hand, so the code
// holds on hosts of either byte order and at any alignment.
#include "libs/mem.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The numbers are stored as doubles like other script constants; the null row ends the table.
const ConstantRow kConstants[] = {
    {"MEMORY", nullptr, MEM_OBJECTTYPE},
    {"BIGENDIAN", nullptr, MEM_BIGENDIAN},
    {"NATIVEENDIAN", nullptr, MEM_NATIVEENDIAN},
    {"LITTLEENDIAN", nullptr, MEM_LITTLEENDIAN},
    {"ATTRSIZE", nullptr, MEM_ATTRSIZE},
    {nullptr, nullptr, 0},
};

constexpr bool kHostIsLittle = std::endian::native == std::endian::little;

// Swaps from both ends toward the middle: for 4 bytes 0 with 3, then 1 with 2. A single byte stays
// as it is.
void reverseBytes(uint8_t *p, int32_t n)
{
    for (int32_t i = 0, j = n - 1; i < j; i++, j--) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// The check shared by reads and writes: a known size bounds the whole value.
int32_t checkRange(int32_t size, int32_t offset, int32_t bytes)
{
    // Refused even when the size is unknown, so no access reaches before the base.
    if (offset < 0)
        return ERR_MEMRANGE;
    // The sum is taken in 64 bits because a large offset plus 8 would overflow 32. With size 10,
    // four bytes at offset 6 just fit and at 7 do not. A negative size fails for every offset.
    if (size != 0 && (size < 0 || int64_t(offset) + bytes > int64_t(size)))
        return ERR_MEMRANGE;
    return 0;
}

}  // namespace

int32_t mem_TypeSize(int32_t type)
{
    switch (type) {
    case MEM_INTEGER:
    case MEM_FLOAT:
        return 4;
    case MEM_SHORT:
        return 2;
    case MEM_BYTE:
        return 1;
    case MEM_DOUBLE:
        return 8;
    // The 0 doubles as the type check of peek and poke, which is how MEM_STRING gets refused
    // there.
    default:
        return 0;
    }
}

float mem_ToSingle(double d)
{
    // Half the spacing of the largest singles: FLT_MAX is 2^128 - 2^104, and its neighbours lie
    // 2^104 apart.
    const double halfUnit = std::ldexp(1.0, 103);
    // Less than half a unit above the limit rounds back to FLT_MAX; exactly half or more becomes
    // an infinity. NaN compares false and reaches the plain cast.
    if (std::fabs(d) > double(FLT_MAX))
        return std::fabs(d) - double(FLT_MAX) < halfUnit ? std::copysign(FLT_MAX, float(d > 0 ? 1 : -1))
                                                         : std::copysign(INFINITY, float(d > 0 ? 1 : -1));
    return float(d);
}

uint32_t mem_NeedsSwap(uint32_t native, uint32_t swap)
{
    // native wins: swap is then ignored.
    if (native)
        return 0;
    const bool little = swap != 0;
    // On a little-endian host, swap 0 asks for big-endian and gives 1, while swap 1 gives 0.
    return little != kHostIsLittle ? 1 : 0;
}

int32_t mem_PeekValue(VMState *L, const void *base, int32_t size, int32_t type, int32_t offset, uint32_t native,
                      uint32_t swap)
{
    const int32_t bytes = mem_TypeSize(type);
    if (bytes == 0)
        return ERR_WRONGUSAGE;
    if (int32_t err = checkRange(size, offset, bytes))
        return err;
    // Room for the largest type. Reordering happens in this copy, so the memory being read is left
    // unchanged.
    uint8_t v[8];
    std::memcpy(v, static_cast<const uint8_t *>(base) + offset, size_t(bytes));
    if (mem_NeedsSwap(native, swap))
        reverseBytes(v, bytes);
    double value = 0;
    switch (type) {
    case MEM_BYTE:
        value = v[0];
        break;
    // The bytes 01 02 give 258 in big-endian order and 513 in little-endian.
    case MEM_SHORT: {
        uint16_t x;
        std::memcpy(&x, v, 2);
        value = x;
        break;
    }
    case MEM_INTEGER: {
        uint32_t x;
        std::memcpy(&x, v, 4);
        value = x;
        break;
    }
    case MEM_FLOAT: {
        float x;
        std::memcpy(&x, v, 4);
        value = x;
        break;
    }
    // Only MEM_DOUBLE arrives here, since the size check has turned away unknown types.
    default: {
        double x;
        std::memcpy(&x, v, 8);
        value = x;
        break;
    }
    }
    vm_PushNumber(L, value);
    return 0;
}

int32_t mem_PokeValue(void *base, int32_t size, int32_t type, int32_t offset, int32_t integer, uint32_t native,
                      uint32_t swap, float floatValue, double doubleValue)
{
    const int32_t bytes = mem_TypeSize(type);
    if (bytes == 0)
        return ERR_WRONGUSAGE;
    if (int32_t err = checkRange(size, offset, bytes))
        return err;
    // The value is built and reordered here first; the target is written by the last memcpy alone,
    // after the checks have passed.
    uint8_t v[8];
    switch (type) {
    case MEM_BYTE:
        // Keeps the low 8 bits: 300 is stored as 44 and -1 as 255.
        v[0] = uint8_t(integer);
        break;
    case MEM_SHORT: {
        uint16_t x = uint16_t(integer);
        std::memcpy(v, &x, 2);
        break;
    }
    case MEM_INTEGER: {
        uint32_t x = uint32_t(integer);
        std::memcpy(v, &x, 4);
        break;
    }
    case MEM_FLOAT:
        std::memcpy(v, &floatValue, 4);
        break;
    default:
        std::memcpy(v, &doubleValue, 8);
        break;
    }
    if (mem_NeedsSwap(native, swap))
        reverseBytes(v, bytes);
    std::memcpy(static_cast<uint8_t *>(base) + offset, v, size_t(bytes));
    return 0;
}

const ConstantRow *mem_GetConstants()
{
    return kConstants;
}
