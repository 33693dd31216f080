// libFuzzer target over both halves of the GIF LZW codec: the input's first bytes give the
// rectangle's width and the colour depth, the rest are its pens. What the encoder writes must
// decode to the same pens (within the depth) and leave the file after its terminator.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/files/file.h"
#include "formats/image/fmt_lzw.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Out {
    uint32_t width;
    std::vector<uint8_t> pens;
};


void Sink(void *user, uint32_t row, const uint8_t *pens, uint32_t count)
{
    Out *o = static_cast<Out *>(user);
    Check(count == o->width);
    memcpy(o->pens.data() + static_cast<size_t>(row) * o->width, pens, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > (1u << 20))
        return 0;
    const uint32_t width = 1 + ((data[0] | (data[1] << 8)) & 0x7FF);
    const uint32_t depth = 1 + (data[2] & 7);
    const uint32_t minSize = fmt_LzwMinCodeSize(depth);
    std::vector<uint8_t> pens(data + 3, data + size);
    // Runs make long strings and full tables; repeat the input when it is short of a row.
    const uint32_t height = static_cast<uint32_t>(pens.size() / width);
    pens.resize(static_cast<size_t>(width) * height);
    for (uint8_t &p : pens)
        p &= static_cast<uint8_t>((1u << depth) - 1);

    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "lzw", 1, nullptr, 0, name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_UPDATE, nullptr, nullptr);
    Check(h != nullptr);
    Check(fmt_LzwEncode(h, minSize, pens.data(), width, height, width) == 0);
    file_PutC(h, 0x3B);
    const int64_t end = file_Seek(h, 0, SEEK_CURRENT);
    Check(file_Seek(h, 0, SEEK_BEGINNING) >= 0);
    Out out{width, std::vector<uint8_t>(pens.size())};
    Check(fmt_LzwDecode(h, width, height, 0, Sink, &out) == 1);
    Check(out.pens == pens);
    Check(file_GetC(h) == 0x3B);
    Check(file_Seek(h, 0, SEEK_CURRENT) == end);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
