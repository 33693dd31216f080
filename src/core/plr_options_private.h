// Small helpers shared by the option sources (command line, .ini, sysroot.conf), private to the
// option files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/os.h"
#include "core/util.h"

namespace plropt {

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

// Appends "/" unless the path is empty or ends in a separator, then the part (cut to fit).
inline bool AddPart(char *path, const char *part, size_t size)
{
    size_t n = std::strlen(path);
    if (n && path[n - 1] != '/' && path[n - 1] != '\\') {
        if (n + 1 >= size)
            return false;
        path[n] = '/';
        path[n + 1] = 0;
    }
    util_StrCat(path, static_cast<uint32_t>(size), part);
    return true;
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

// The absolute form of path: its realpath; failing that, an absolute path as it is, or the
// path joined to the realpath of ".".
void FullPath(const char *path, char *out, size_t size);

}  // namespace plropt
