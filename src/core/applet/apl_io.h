// Big-endian reads of the applet container with short reads reported (ERR_READ).
#pragma once

#include <cstdint>

#include "core/files/file.h"
#include "vm/err/err_codes.h"

// Reads big-endian numbers from a file handle byte by byte, so the result does not depend on the
// host's byte order. The readers all go through one helper that turns a short read into ERR_READ;
// 0 means success, and a request for no bytes succeeds without touching the file. The signed
// readers reuse the unsigned ones and reinterpret the bits, so FF FE read as 16 bits gives -2.
inline int32_t apl_ReadBytes(FileHandle *f, void *buf, uint32_t n)
{
    return n == 0 || file_Read(f, buf, n) == n ? 0 : ERR_READ;
}

inline int32_t apl_ReadU8(FileHandle *f, uint8_t *out)
{
    return apl_ReadBytes(f, out, 1);
}

inline int32_t apl_ReadU16(FileHandle *f, uint16_t *out)
{
    uint8_t b[2];
    if (int32_t e = apl_ReadBytes(f, b, 2))
        return e;
    *out = uint16_t(b[0] << 8 | b[1]);
    return 0;
}

inline int32_t apl_ReadI16(FileHandle *f, int16_t *out)
{
    uint16_t v;
    if (int32_t e = apl_ReadU16(f, &v))
        return e;
    *out = static_cast<int16_t>(v);
    return 0;
}

inline int32_t apl_ReadU32(FileHandle *f, uint32_t *out)
{
    uint8_t b[4];
    if (int32_t e = apl_ReadBytes(f, b, 4))
        return e;
    *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 0;
}

inline int32_t apl_ReadI32(FileHandle *f, int32_t *out)
{
    uint32_t v;
    if (int32_t e = apl_ReadU32(f, &v))
        return e;
    *out = static_cast<int32_t>(v);
    return 0;
}

inline int32_t apl_ReadF64(FileHandle *f, double *out)
{
    uint8_t b[8];
    if (int32_t e = apl_ReadBytes(f, b, 8))
        return e;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits = bits << 8 | b[i];
    // Copied as bytes because reading the integer through a double pointer would break the
    // aliasing rules; 3F F0 followed by six zero bytes gives 1.0.
    __builtin_memcpy(out, &bits, 8);
    return 0;
}

// Evaluates a read and returns its error from the enclosing function.
#define APL_TRY(expr)                     \
    do {                                  \
        if (int32_t apl_e_ = (expr))      \
            return apl_e_;                \
    } while (0)
