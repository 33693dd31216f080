// libFuzzer target over the raw LZW decoder of GIF image data. The first five bytes give the
// image's width and height (16 bits each, little-endian) and the row order; the rest is the image
// data from its minimum code size on. Every delivered row must lie inside the image, a successful
// decode must deliver every row exactly once, and the whole-frame decoder, the row decoder and
// the check without pens must agree on the result, the pens and where the file stands after.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "formats/image/fmt_lzw.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Rows {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> seen;
    std::vector<uint8_t> pens;
    bool partial;
};


void Sink(void *user, uint32_t row, const uint8_t *pens, uint32_t count)
{
    Rows *r = static_cast<Rows *>(user);
    Check(row < r->height && count <= r->width && !r->partial);
    Check(r->seen[row] == 0);
    r->seen[row] = 1;
    if (count < r->width)
        r->partial = true;
    memcpy(r->pens.data() + static_cast<size_t>(row) * r->width, pens, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5 || size > (1u << 20))
        return 0;
    // Width and height stay small enough that a run never spends its time on one huge image.
    const uint32_t width = (data[0] | (data[1] << 8)) & 0x3FF;
    const uint32_t height = (data[2] | (data[3] << 8)) & 0x3FF;
    const uint32_t interlaced = data[4] & 1;

    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "lzw", 1, data + 5, static_cast<uint32_t>(size - 5), name);
    Check(mf != nullptr);
    int32_t results[3];
    int64_t positions[3];
    std::vector<uint8_t> pens[2];
    for (int way = 0; way < 3; ++way) {
        Rows rows;
        rows.width = width;
        rows.height = height;
        rows.seen.assign(height, 0);
        rows.pens.assign(static_cast<size_t>(width) * height, 0);
        rows.partial = false;
        FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
        Check(h != nullptr);
        const int32_t ok = way == 0   ? fmt_LzwDecode(h, width, height, interlaced, Sink, &rows)
                           : way == 1 ? fmt_LzwDecodeRows(h, width, height, interlaced, Sink, &rows)
                                      : fmt_LzwDecode(h, width, height, interlaced, nullptr, nullptr);
        if (ok && way < 2) {
            if (width)
                for (uint32_t y = 0; y < height; ++y)
                    Check(rows.seen[y] == 1);
            Check(!rows.partial);
        }
        results[way] = ok;
        positions[way] = file_Seek(h, 0, SEEK_CURRENT);
        Check(positions[way] >= 0 && static_cast<uint64_t>(positions[way]) <= size - 5);
        if (way < 2)
            pens[way] = rows.pens;
        file_Close(h);
    }
    Check(results[0] == results[1] && results[0] == results[2]);
    Check(pens[0] == pens[1]);
    if (results[0])
        Check(positions[0] == positions[1] && positions[0] == positions[2]);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
