// Small helpers shared by the option sources (command line, .ini, sysroot.conf), private to the
// option files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/os/os.h"

namespace plropt {

// The whole file, NUL-terminated, in *data (length in *size); a missing file gives 0 and *data NULL,
// any other failure to read it ERR_READ.
int32_t ReadWholeFile(const char *path, char **data, size_t *size);

inline char *Dup(const char *s)
{
    size_t n = std::strlen(s) + 1;
    if (n > UINT32_MAX)
        return nullptr;
    char *d = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n), 0));
    if (d)
        std::memcpy(d, s, n);
    return d;
}

inline bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
inline unsigned char AsciiUpper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
// Compares without regard to ASCII case, so the result does not depend on the process locale.
inline bool EqualNoCase(const char *a, const char *b)
{
    while (*a && AsciiUpper(static_cast<unsigned char>(*a)) == AsciiUpper(static_cast<unsigned char>(*b))) {
        a++;
        b++;
    }
    return AsciiUpper(static_cast<unsigned char>(*a)) == AsciiUpper(static_cast<unsigned char>(*b));
}

// Double to integer, truncated toward zero and saturated; NaN gives 0.
inline int64_t ToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}
inline int32_t ToInt32(double v)
{
    int64_t i = ToInt64(v);
    if (i > INT32_MAX)
        return INT32_MAX;
    if (i < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(i);
}

}  // namespace plropt
