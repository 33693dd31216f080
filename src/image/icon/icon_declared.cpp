// Icons an applet declares: their image list read from the applet file, and the CreateIcon call
// that makes each one before the script runs.
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_io.h"
#include "core/applet/apl_preload.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "image/icon.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// The kind byte read from the applet is also what preloadIcon passes on as the "type" field.
constexpr uint8_t kKindBrush = 3, kKindFile = 44;
constexpr uint32_t kFlagSelected = 1, kFlagStandard = 2, kFlagLoadPalette = 4;

// Whether size bytes at offset (from the applet's start) lie inside the applet file.
bool insideFile(FileHandle *file, uint32_t base, uint32_t offset, uint32_t size)
{
    // An empty range passes whatever its offset, so a record without a name or without data can
    // leave that offset unused.
    if (size == 0)
        return true;
    // Summed in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and seem
    // to fit. A file of unknown length passes unchecked.
    const uint64_t length = file_GetSize(file);
    return length == FILE_UNKNOWNSIZE || uint64_t(base) + offset + size <= length;
}

// A file record: four words placing the picture's name or data in the applet, then the loader
// and adapter lists. The range is checked before anything is allocated.
int32_t readFileRecord(FileHandle *file, const char *container, uint32_t base, DeclaredObject **out)
{
    *out = nullptr;
    // Words 0 and 1 are the offset and size of the name, words 2 and 3 those of the data.
    uint32_t w[4];
    for (uint32_t &v : w)
        APL_TRY(apl_ReadU32(file, &v));
    char loader[256], adapter[256];
    APL_TRY(apl_ReadShortString(file, loader, sizeof loader));
    APL_TRY(apl_ReadShortString(file, adapter, sizeof adapter));
    if (!insideFile(file, base, w[0], w[1]) || !insideFile(file, base, w[2], w[3]))
        return ERR_READ;
    auto *o = static_cast<DeclaredObject *>(os_Alloc(sizeof(DeclaredObject), 1));
    if (!o)
        return ERR_MEM;
    o->type = DECL_FILE;
    o->nameOffset = w[0];
    o->nameSize = w[1];
    o->dataOffset = w[2];
    o->dataSize = w[3];
    // A data size of zero means the picture is not embedded and is known by its name alone.
    o->dataInApplet = o->dataSize != 0;
    std::memcpy(o->loader, loader, sizeof loader);
    std::memcpy(o->adapter, adapter, sizeof adapter);
    // On failure the object is freed here and *out stays null, so the caller has nothing to clean
    // up for this record.
    if (int32_t err = apl_LoadObjectData(file, base, o, container)) {
        apl_FreeDeclaredObject(o);
        return err;
    }
    *out = o;
    return 0;
}

// Fits icon_ReadDeclaredIcon to the reader's signature; the two integers are not needed for icons.
int32_t readDeclared(FileHandle *file, DeclaredObject *obj, int32_t, int32_t, const char *container, uint32_t base)
{
    return icon_ReadDeclaredIcon(file, obj, container, base);
}

void freeDeclared(DeclaredObject *obj)
{
    icon_FreeDeclaredIcons(static_cast<DeclaredIconImage *>(obj->typeData));
    // Cleared so that a later free or reread finds an empty list instead of freed nodes.
    obj->typeData = nullptr;
}

// Pushes an image field's value: the brush id, or the file argument of the record.
int32_t pushImage(VMState *L, PlayerContext *ctx, const DeclaredIconImage *d, bool selected)
{
    // For a file record the argument is a name made by apl_DeclaredFileArgument, with chunk as its
    // buffer; null from it is reported as lack of memory.
    if (d->kind == kKindFile) {
        DeclaredObject *record = selected ? d->selectedFile : d->file;
        char chunk[FILE_CHUNKNAME_SIZE];
        const char *name = apl_DeclaredFileArgument(ctx, record, chunk, sizeof chunk);
        if (!name)
            return ERR_MEM;
        vm_PushCString(L, name);
    } else {
        vm_PushNumber(L, selected ? d->selectedBrush : d->brush);
    }
    return 0;
}

// Builds the call createicon(id, images), where images is a table from 0 upwards holding one table
// per record, and runs it without results.
int32_t preloadIcon(VMState *L, const DeclaredPreload *job)
{
    const auto *images = static_cast<const DeclaredIconImage *>(job->obj->typeData);
    vm_PushCString(L, "createicon");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, int32_t(job->obj->id));
    vm_NewTable(L);
    int32_t index = 0;
    for (const DeclaredIconImage *d = images; d; d = d->next) {
        vm_PushNumber(L, index++);
        vm_NewTable(L);
        aux_SetNumberField(L, "type", d->kind);
        if (d->flags & kFlagStandard)
            aux_SetNumberField(L, "standard", 1);
        if (d->flags & kFlagLoadPalette)
            aux_SetNumberField(L, "loadpalette", 1);
        const bool known = d->kind == kKindBrush || d->kind == kKindFile;
        // A brush or file record gives "image", and also "selimage" when its selected flag is set.
        // A record of another kind gets no image field, just its type and flags.
        const int images = !known ? 0 : (d->flags & kFlagSelected) ? 2 : 1;
        for (int selected = 0; selected < images; ++selected) {
            vm_PushCString(L, selected ? "selimage" : "image");
            if (int32_t err = pushImage(L, job->ctx, d, selected != 0))
                return err;
            // Key and value lie on top of the record's table, which puts the table at -3.
            vm_SetTable(L, -3);
        }
        // The finished record table is now the value, and the index pushed before it the key, in
        // the outer table.
        vm_SetTable(L, -3);
    }
    return vm_Call(L, 2, 0);
}

}  // namespace

// Reads records until a kind byte of 0. A brush record with a selected image is the byte 3, a
// flags word with bit 1 set, then two brush words. A list already on the object is freed first.
int32_t icon_ReadDeclaredIcon(FileHandle *file, DeclaredObject *obj, const char *container, uint32_t base)
{
    icon_FreeDeclaredIcons(static_cast<DeclaredIconImage *>(obj->typeData));
    obj->typeData = nullptr;
    // Appended as they are read: the parser frees what a failing record leaves on the object.
    DeclaredIconImage **tail = reinterpret_cast<DeclaredIconImage **>(&obj->typeData);
    for (;;) {
        uint8_t kind;
        APL_TRY(apl_ReadU8(file, &kind));
        // A zero right at the start is valid and leaves typeData null.
        if (kind == 0)
            return 0;
        uint32_t flags;
        APL_TRY(apl_ReadU32(file, &flags));
        // Filled on the stack and linked only when complete, so until then its file objects must
        // be freed by hand on an error.
        DeclaredIconImage d{};
        d.kind = kind;
        d.flags = flags;
        if (kind == kKindBrush) {
            APL_TRY(apl_ReadU32(file, &d.brush));
            // The second word exists in the file only when the flag is set; reading it regardless
            // would shift everything after it.
            if (flags & kFlagSelected)
                APL_TRY(apl_ReadU32(file, &d.selectedBrush));
        } else if (kind == kKindFile) {
            APL_TRY(readFileRecord(file, container, base, &d.file));
            if (flags & kFlagSelected) {
                if (int32_t err = readFileRecord(file, container, base, &d.selectedFile)) {
                    // The first file object is not on the list yet, so the parser's cleanup would
                    // not reach it.
                    apl_FreeDeclaredObject(d.file);
                    return err;
                }
            }
        }
        auto *node = static_cast<DeclaredIconImage *>(os_Alloc(sizeof(DeclaredIconImage), 1));
        if (!node) {
            apl_FreeDeclaredObject(d.file);
            apl_FreeDeclaredObject(d.selectedFile);
            return ERR_MEM;
        }
        *node = d;
        *tail = node;
        tail = &node->next;
    }
}

// Takes a null list, and reads the next link before the node holding it is freed.
void icon_FreeDeclaredIcons(DeclaredIconImage *list)
{
    while (list) {
        DeclaredIconImage *next = list->next;
        apl_FreeDeclaredObject(list->file);
        apl_FreeDeclaredObject(list->selectedFile);
        os_Free(list);
        list = next;
    }
}

// Installs reading and freeing alone, without the preload step that icon_RegisterDeclaredIcons
// adds.
void icon_InstallDeclaredReader()
{
    static const DeclaredTypeReader reader{readDeclared, freeDeclared};
    apl_SetDeclaredTypeReader(DECL_ICON, &reader);
}

void icon_RegisterDeclaredIcons()
{
    static const DeclaredTypeHooks icons{{readDeclared, freeDeclared}, preloadIcon, 0};
    apl_SetDeclaredTypeHooks(DECL_ICON, &icons);
}

// Passing null takes the hooks for DECL_ICON away again.
void icon_UnregisterDeclaredIcons()
{
    apl_SetDeclaredTypeHooks(DECL_ICON, nullptr);
}
