// libFuzzer target over the installed-font catalogue's readers: the first byte picks one.
//   0: the names of a face whose directory starts at the offset in the next two bytes;
//   1: the faces of a TrueType collection, each read for its names and copied out as a font;
//   2: the blocks of a .dfont, each read for its names.
// No reader may crash, read past the input or allocate more than the input can stand for: the
// copy's directory is the only allocation, and it is checked against the file first.
#include <sanitizer/allocator_interface.h>
#include <stdint.h>
#include <string.h>

#include "core/files/file.h"
#include "fuzz/fuzz_check.h"
#include "text/font_sfnt.h"

namespace {

size_t g_limit = 0;
bool g_watching = false;

void onMalloc(const volatile void *, size_t size)
{
    if (g_watching)
        Check(size <= g_limit);
}

void onFree(const volatile void *) {}

struct Run {
    FileHandle *h;
    uint64_t size;
    bool dfont;
};

void readNames(FileHandle *h, uint32_t base)
{
    char family[64], style[600];
    if (font_ReadSfntNames(h, family, sizeof family, style, sizeof style, base)) {
        Check(memchr(family, 0, sizeof family) != nullptr);
        Check(memchr(style, 0, sizeof style) != nullptr);
    }
}

void visit(void *context, uint32_t offset, uint32_t length)
{
    auto *run = static_cast<Run *>(context);
    if (run->dfont)
        Check(uint64_t(offset) + length <= run->size);
    if (file_Seek(run->h, offset, SEEK_BEGINNING) < 0)
        return;
    readNames(run->h, run->dfont ? offset : 0);
    if (!run->dfont) {
        FileHandle *out = file_Open("/dev/null", FILEMODE_WRITE, nullptr, nullptr);
        Check(out != nullptr);
        font_WriteSfntFace(run->h, offset, out);
        file_Close(out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > (1u << 20))
        return 0;
    const uint8_t mode = data[0] % 3;
    const uint32_t offset = uint32_t(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "face.bin", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    Run run{h, size, mode == 2};
    g_limit = size + (1u << 16);
    g_watching = true;
    if (mode == 0) {
        if (file_Seek(h, offset, SEEK_BEGINNING) >= 0)
            readNames(h, offset);
    } else if (mode == 1) {
        font_WalkCollection(h, visit, &run);
    } else {
        font_WalkDfont(h, visit, &run);
    }
    g_watching = false;
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
