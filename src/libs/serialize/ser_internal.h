// Pieces the serialisation files share: big-endian numbers, the sinks and sources of the binary
// stream, and reading untrusted lengths without trusting them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/files/file.h"
#include "libs/serialize/ser.h"
#include "vm/err/err_codes.h"

namespace serdetail {

inline void putU32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t getU32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void putDouble(uint8_t *p, double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<uint8_t>(u);
        u >>= 8;
    }
}

inline double getDouble(const uint8_t *p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; i++)
        u = u << 8 | p[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// Where the binary stream goes: a file, a memory cursor, or only a count.
struct StreamOut {
    FileHandle *file;
    uint8_t **cursor;
    uint64_t *counter;

    int32_t put(const void *bytes, size_t n)
    {
        if (counter) {
            *counter += n;
            return 0;
        }
        if (cursor) {
            std::memcpy(*cursor, bytes, n);
            *cursor += n;
            return 0;
        }
        while (n) {
            uint32_t step = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
            if (file_Write(file, bytes, step) != step)
                return ERR_WRITE;
            bytes = static_cast<const uint8_t *>(bytes) + step;
            n -= step;
        }
        return 0;
    }
};

// Where it comes from: a file or a bounded cursor. A short read is ERR_READ.
struct StreamIn {
    FileHandle *file;
    SerReadCursor *cursor;

    int32_t get(void *bytes, size_t n)
    {
        if (cursor) {
            if (static_cast<size_t>(cursor->end - cursor->pos) < n)
                return ERR_READ;
            std::memcpy(bytes, cursor->pos, n);
            cursor->pos += n;
            return 0;
        }
        return file_Read(file, bytes, static_cast<uint32_t>(n)) == n ? 0 : ERR_READ;
    }
};

// n bytes of a file into out. The length comes from the data, so the buffer grows only with the
// bytes that really arrive: a stream that announces 4 GiB and ends early costs no more than it
// holds.
inline int32_t readAnnounced(FileHandle *file, uint64_t n, std::vector<uint8_t> &out)
{
    out.clear();
    constexpr uint64_t kStep = 1u << 20;
    while (out.size() < n) {
        uint64_t want = n - out.size();
        if (want > kStep)
            want = kStep;
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(want));
        uint32_t got = file_Read(file, out.data() + at, static_cast<uint32_t>(want));
        if (got != want) {
            out.clear();
            return ERR_READ;
        }
    }
    return 0;
}

// The absolute form of a stack index (pseudo-indices stay).
int32_t absIndex(VMState *L, int32_t index);

}  // namespace serdetail
