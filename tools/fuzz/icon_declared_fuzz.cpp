// libFuzzer target over the reader of declared icons: random bytes read as an applet's image
// records from a memory file. A read either ends with an error or hands out a list whose file
// records all lie inside the file with their names read whole; the list is freed again (ASan and
// LeakSanitizer see the rest). The first byte picks the applet's base offset.
#include <stdint.h>
#include <string.h>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "fuzz/fuzz_check.h"
#include "image/icon.h"
#include "vm/err/err_codes.h"

namespace {

void CheckRecord(const DeclaredObject *o, const uint8_t *data, uint64_t size, uint32_t base)
{
    Check(o != nullptr);
    if (o->nameSize != 0) {
        Check(uint64_t(base) + o->nameOffset + o->nameSize <= size);
        Check(o->name != nullptr && memcmp(o->name, data + base + o->nameOffset, o->nameSize) == 0);
        Check(o->name[o->nameSize] == 0);
    } else {
        Check(o->name == nullptr);
    }
    Check(o->dataSize == 0 || uint64_t(base) + o->dataOffset + o->dataSize <= size);
    Check(memchr(o->loader, 0, sizeof o->loader) && memchr(o->adapter, 0, sizeof o->adapter));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const uint32_t base = data[0] % 8 < size ? data[0] % 8 : 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "mva", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *f = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(f != nullptr);
    file_Seek(f, 1, SEEK_BEGINNING);
    DeclaredObject obj{};
    obj.type = DECL_ICON;
    const int32_t rc = icon_ReadDeclaredIcon(f, &obj, name, base);
    Check(rc == 0 || rc == ERR_READ || rc == ERR_STACK || rc == ERR_MEM);
    for (const DeclaredIconImage *d = static_cast<const DeclaredIconImage *>(obj.typeData); d; d = d->next) {
        Check(d->kind != 0);
        if (d->kind == 44) {
            CheckRecord(d->file, data, size, base);
            if (d->flags & 1)
                CheckRecord(d->selectedFile, data, size, base);
        } else {
            Check(d->file == nullptr && d->selectedFile == nullptr);
        }
    }
    icon_FreeDeclaredIcons(static_cast<DeclaredIconImage *>(obj.typeData));
    file_Close(f);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
