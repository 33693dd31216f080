// libFuzzer target over the stored-gradient reader: the input is a stream of gradient records,
// read one after another until a read fails. No record may hold more than 64 stops, every read
// must move the stream by exactly the record's stored size, and the fields past the stored stops
// stay as they were.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/file.h"
#include "gfx/gfx_style.h"

namespace {

#define Check(ok)                                                                   \
    do {                                                                            \
        if (!(ok)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #ok); \
            abort();                                                                \
        }                                                                           \
    } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16))
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "gradient", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    size_t at = 0;
    for (;;) {
        Gradient g;
        memset(&g, 0x5A, sizeof g);
        const int32_t err = gfx_ReadGradient(h, &g);
        if (err) {
            Check(err == 1009);
            break;
        }
        Check(at + 18 <= size);
        const uint32_t stored = data[at + 17];
        Check(g.stopCount >= 0 && g.stopCount <= 64);
        Check(uint32_t(g.stopCount) == (stored > 64 ? 64 : stored));
        Check(g.style == data[at]);
        at += 18 + size_t(stored) * 8;
        Check(at <= size);
        Check(file_Seek(h, 0, SEEK_CURRENT) == int64_t(at));
        // Stops past the stored ones are left alone.
        if (g.stopCount < 64)
            Check(g.stops[g.stopCount].color == 0x5A5A5A5Au);
    }
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
