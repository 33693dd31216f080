// Integer arithmetic of the math library. Script numbers are doubles, and a plain cast of a
// double that does not fit (or of NaN) is undefined in C++, so every conversion goes through
// the saturating helpers here.
#include <cmath>
#include <cstdlib>

#include "core/os/os.h"
#include "libs/math.h"
#include "vm/err/err_codes.h"

int32_t math_ToInt(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

int64_t math_ToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 9223372036854775808.0)
        return INT64_MAX;
    if (x <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

uint64_t math_ToUint64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 18446744073709551616.0)
        return UINT64_MAX;
    if (x >= 9223372036854775808.0)
        return static_cast<uint64_t>(x);
    return static_cast<uint64_t>(math_ToInt64(x));
}

int32_t math_Round(double x)
{
    if (std::isnan(x))
        return INT32_MIN;
    double r = std::nearbyint(x);
    if (r >= 2147483647.0)
        return INT32_MAX;
    if (r <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(r);
}

uint32_t math_Shl32(uint32_t x, int32_t n)
{
    uint32_t c = static_cast<uint32_t>(n) & 63;
    return c < 32 ? x << c : 0;
}

uint32_t math_Shr32(uint32_t x, int32_t n)
{
    uint32_t c = static_cast<uint32_t>(n) & 63;
    return c < 32 ? x >> c : 0;
}

int32_t math_Sar32(int32_t x, int32_t n)
{
    uint32_t c = static_cast<uint32_t>(n) & 63;
    return x >> (c < 32 ? c : 31);
}

int64_t math_ShiftWide(int32_t op, double x, int32_t n)
{
    if (n < -63 || n > 63)
        return 0;
    if (op == MATH_SAR && n > 0)
        return math_ToInt64(x) >> n;
    uint64_t v = math_ToUint64(x);
    bool left;
    uint32_t count;
    if (op == MATH_SHL) {
        left = n >= 0;
        count = static_cast<uint32_t>(n >= 0 ? n : -n);
    } else {
        // Shr and Sar: positive counts shift right, zero and negative ones left.
        left = n <= 0;
        count = static_cast<uint32_t>(n > 0 ? n : -n);
    }
    return static_cast<int64_t>(left ? v << count : v >> count);
}

int32_t math_Rotate(uint32_t x, int32_t n, int32_t type, int32_t left, uint32_t *out)
{
    uint32_t width, mask;
    switch (type) {
    case MATH_TYPE_INTEGER:
        width = 32;
        mask = 0xFFFFFFFFu;
        break;
    case MATH_TYPE_SHORT:
        width = 16;
        mask = 0xFFFFu;
        break;
    case MATH_TYPE_BYTE:
        width = 8;
        mask = 0xFFu;
        break;
    default:
        return ERR_WRONGUSAGE;
    }
    // A negative count rotates the other way, for every width: a left rotation by k is a right
    // rotation by width - k.
    int32_t w = static_cast<int32_t>(width);
    uint32_t k = static_cast<uint32_t>(((n % w) + w) % w);
    if (!left)
        k = (width - k) % width;
    uint32_t v = x & mask;
    *out = k == 0 ? v : ((v << k) | (v >> (width - k))) & mask;
    return 0;
}

int32_t math_Cast(uint32_t x, int32_t isSigned, int32_t type, double *out)
{
    switch (type) {
    case MATH_TYPE_INTEGER:
        *out = isSigned ? static_cast<double>(static_cast<int32_t>(x)) : static_cast<double>(x);
        return 0;
    case MATH_TYPE_SHORT:
        *out = isSigned ? static_cast<double>(static_cast<int16_t>(x & 0xFFFFu)) : static_cast<double>(x & 0xFFFFu);
        return 0;
    case MATH_TYPE_BYTE:
        *out = isSigned ? static_cast<double>(static_cast<int8_t>(x & 0xFFu)) : static_cast<double>(x & 0xFFu);
        return 0;
    default:
        return ERR_WRONGUSAGE;
    }
}

int32_t math_EndianSwap(uint32_t x, int32_t bits, uint32_t *out)
{
    if (bits == 16) {
        *out = ((x & 0xFFu) << 8) | ((x >> 8) & 0xFFu);
        return 0;
    }
    if (bits == 32) {
        *out = (x << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
        return 0;
    }
    return ERR_WRONGUSAGE;
}

int32_t math_RndStrongInteger(int32_t n, uint32_t *out)
{
    uint8_t b[4];
    if (!os_GetRandomBytes(b, sizeof b))
        return ERR_RANDOMIZE;
    uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    *out = n == -1 ? v : v % (static_cast<uint32_t>(n) + 1u);
    return 0;
}

void math_Seed(int32_t seed)
{
    // rand() is shared with the transition effects and other libraries, drand48() serves Rnd;
    // a script that seeds expects both sequences to repeat.
    std::srand(static_cast<unsigned>(seed));
    srand48(static_cast<long>(seed));
}
