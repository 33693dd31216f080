// libFuzzer target over the built-in icon reader's walk of a picture's ARGB words (the PNG decode
// before it is libpng's); the input after its first two bytes is the words. A walk either refuses with nothing handed out or hands out entries of strictly
// growing widths that lie inside the picture, each image copied from its place. The first byte
// gives the width, the second the row padding (bits 0-1) and whether the magic is put in place
// (bit 7), since random words would hardly ever start with it.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/os/os.h"
#include "fuzz/fuzz_check.h"
#include "image/icon.h"
#include "vm/err/err_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 18))
        return 0;
    const int32_t width = data[0] % 64 + 1;
    const int32_t perRow = width + (data[1] & 3);
    const bool magic = (data[1] & 0x80) != 0;
    data += 2;
    size -= 2;
    const int32_t height = int32_t(size / 4 / size_t(perRow));
    if (height < 1)
        return 0;
    std::vector<uint32_t> words(size_t(perRow) * height);
    memcpy(words.data(), data, words.size() * 4);
    if (width >= 3 && magic) {
        words[0] = 0x004D4152;
        words[1] = 0x00495645;
        words[2] = 0x004C4C45;
    }
    IconEntry *list = reinterpret_cast<IconEntry *>(&words);
    const int32_t rc = icon_ParseIconPixels(words.data(), width, height, perRow, &list);
    Check(rc == 0 || rc == ERR_LOADICON || rc == ERR_MEM);
    if (rc != 0) {
        Check(list == nullptr);
        return 0;
    }
    int64_t row = 1, previous = 0;
    for (const IconEntry *e = list; e; e = e->next) {
        Check(e->width > previous && e->width <= width && e->height >= 1);
        Check(row + 1 + e->height <= height);
        Check(e->normal.data && e->normal.depth == 32 && e->kind == ICONENTRY_RASTER);
        const uint32_t *header = &words[size_t(row) * perRow];
        Check(header[0] == uint32_t(e->width) && header[1] == uint32_t(e->height));
        Check((e->selected.data != nullptr) == ((header[2] & 1) != 0));
        Check(e->standard == ((header[2] & 4) ? 1u : 0u));
        const auto *normal = static_cast<const uint32_t *>(e->normal.data);
        const auto *selected = static_cast<const uint32_t *>(e->selected.data);
        for (int32_t y = 0; y < e->height; ++y) {
            const uint32_t *line = &words[size_t(row + 1 + y) * perRow];
            Check(memcmp(normal + size_t(y) * e->width, line, size_t(e->width) * 4) == 0);
            if (selected)
                Check(memcmp(selected + size_t(y) * e->width, line + e->width, size_t(e->width) * 4) == 0);
        }
        previous = e->width;
        row += e->height + 1;
    }
    Check(row == height);
    icon_FreeEntries(list);
    return 0;
}
