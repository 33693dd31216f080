// libFuzzer target over the declared-palette reader: any bytes either fail with a code and keep
// nothing, or give a record whose depth and colours fit a palette.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "gfx/palette/pal_standard.h"
#include "fuzz/fuzz_check.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "palette", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    DeclaredObject obj;
    memset(&obj, 0, sizeof obj);
    const int32_t err = pal_ReadDeclaredPalette(h, &obj);
    if (err) {
        Check(obj.typeData == nullptr);
    } else {
        const auto *rec = static_cast<const DeclaredPalette *>(obj.typeData);
        Check(rec != nullptr);
        Check(size >= 9);
        if (rec->type == PALETTE_OWNCOLORS) {
            Check(rec->depth >= 1 && rec->depth <= 8);
            Check(size >= 9 + (size_t(4) << rec->depth));
        }
        os_Free(obj.typeData);
    }
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
