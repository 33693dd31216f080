// libFuzzer target over ByteRun1: the input packed row by row must unpack to itself within the
// packer's bound, and the input read as codes (ILBM and PBM) must stay inside its rows.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_iff.h"
#include "fuzz/fuzz_check.h"

namespace {

FileHandle *openMemory(const uint8_t *data, size_t size, MemoryFile **mf)
{
    char name[FILE_CHUNKNAME_SIZE];
    *mf = file_CreateMemoryFile(nullptr, "rle", 1, data, static_cast<uint32_t>(size), name);
    Check(*mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 16))
        return 0;
    // The first byte picks the width: rows of whole 16-pixel words, as in a plane.
    const uint32_t width = 1 + data[0] * 3u;
    const uint32_t bpr = fmt_PlaneRowBytes(width);
    ++data, --size;
    const uint32_t height = static_cast<uint32_t>(size / bpr);
    if (height > 0) {
        std::vector<uint8_t> packed, row(fmt_ByteRun1Bound(bpr));
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t n = fmt_PackByteRun1Row(data + y * bpr, bpr, row.data());
            Check(n <= fmt_ByteRun1Bound(bpr));
            packed.insert(packed.end(), row.begin(), row.begin() + n);
        }
        MemoryFile *mf;
        FileHandle *h = openMemory(packed.data(), packed.size(), &mf);
        std::vector<uint8_t> out(size_t{bpr} * height);
        Check(fmt_ReadByteRun1Body(h, out.data(), 0, width, height, 1, 0, 0) == 1);
        Check(memcmp(out.data(), data, out.size()) == 0);
        file_Close(h);
        file_FreeMemoryFile(nullptr, mf);
    }
    // The input as codes, in exactly sized buffers.
    for (uint32_t mode = 0; mode < 3; ++mode) {
        MemoryFile *mf;
        FileHandle *h = openMemory(data, size, &mf);
        const uint32_t rows = 4;
        if (mode == 0) {
            std::vector<uint8_t> out(size_t{bpr} * rows * 2);
            fmt_ReadByteRun1Body(h, out.data(), 0, width, rows, 2, 1, 0);
        } else if (mode == 1) {
            std::vector<uint8_t> out(size_t{width} * rows);
            fmt_ReadByteRun1Body(h, out.data(), 0, width, rows, 8, 0, 1);
        } else {
            std::vector<uint8_t> out(size_t{bpr} * 24 * rows);
            fmt_ReadByteRun1Deep(h, out.data(), width, rows, 1);
        }
        file_Close(h);
        file_FreeMemoryFile(nullptr, mf);
    }
    return 0;
}
