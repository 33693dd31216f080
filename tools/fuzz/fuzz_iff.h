// What the image fuzz targets read of an IFF picture before they let a full load through.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Whether every BMHD in the input claims at most maxPixels pixels. Any of them may give the size:
// the reader takes the last one before the BODY, and one whose chunk size it ignores can hide the
// next, while the header probe takes the first.
inline bool fuzz_IffPicturesSmall(const uint8_t *data, size_t size, uint64_t maxPixels)
{
    for (size_t i = 12; i + 12 <= size; ++i)
        if (memcmp(data + i, "BMHD", 4) == 0) {
            const uint64_t w = (uint32_t{data[i + 8]} << 8) | data[i + 9];
            const uint64_t h = (uint32_t{data[i + 10]} << 8) | data[i + 11];
            if (w * h > maxPixels)
                return false;
        }
    return true;
}
