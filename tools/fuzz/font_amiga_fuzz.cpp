// libFuzzer target over what fonts read from files: the first byte picks the reader.
//   0: an Amiga contents file (.font), searched for the height in the second byte;
//   1: an Amiga size file, read into the engine's record and freed;
//   2: the header of a font linked into an applet, on a memory file, through font_OpenFont.
// No reader may crash or allocate more than the input can stand for: a colour font's pen plane
// is eight times its strike, so no single allocation exceeds eight times the input (plus the
// fixed records and, for the file layer, its buffers).
#include <sanitizer/allocator_interface.h>
#include <stdint.h>
#include <string.h>

#include "core/files/file.h"
#include "core/os/os.h"
#include "fuzz/fuzz_check.h"
#include "text/amiga_font.h"
#include "text/font.h"

namespace {

// Only the reader's own thread is watched: libFuzzer's timer and memory threads allocate too.
size_t g_limit = 0;
thread_local bool g_watching = false;

void onMalloc(const volatile void *, size_t size)
{
    if (g_watching)
        Check(size <= g_limit);
}

void onFree(const volatile void *) {}

struct Watch {
    explicit Watch(size_t limit)
    {
        g_limit = limit;
        g_watching = true;
    }
    ~Watch() { g_watching = false; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 16))
        return 0;
    const uint8_t mode = data[0] % 3, height = data[1];
    data += 2;
    size -= 2;
    if (mode == 0) {
        AmigaSizeEntry entry;
        Watch watch(0);
        if (amiga_FindSizeEntry(data, size, height, &entry))
            Check(memchr(entry.file, 0, sizeof entry.file) != nullptr);
    } else if (mode == 1) {
        AmigaFont font;
        uint32_t kind = 0;
        int32_t ok;
        {
            Watch watch(8 * size + 1024);
            ok = amiga_ReadSizeFile(data, size, &font, &kind);
        }
        if (ok) {
            Check(kind == FONTKIND_AMIGA || kind == FONTKIND_AMIGACOLOR);
            Check(font.slots == font.highest - font.lowest + 2 && font.locations);
            for (int32_t i = 0; i < font.slots; i++)
                Check(font.locations[i].offset + font.locations[i].width <= font.modulo * 8);
            Check((kind == FONTKIND_AMIGACOLOR) == (font.penPlane != nullptr && font.palette != nullptr));
            amiga_FreeTables(&font);
        }
    } else {
        char name[FILE_CHUNKNAME_SIZE];
        MemoryFile *mf = file_CreateMemoryFile(nullptr, "linked.font", 1, data, static_cast<uint32_t>(size), name);
        Check(mf != nullptr);
        Check(font_Init(nullptr) == 0);
        FontHandle *font = nullptr;
        {
            Watch watch(8 * size + (1u << 20));
            font_OpenFont(name, height, 1, 0, 0, 1, "native", nullptr, nullptr, &font);
        }
        font_FreeAll();
        file_FreeMemoryFile(nullptr, mf);
    }
    return 0;
}
