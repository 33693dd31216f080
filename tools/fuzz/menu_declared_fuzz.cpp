// libFuzzer target over the declared-menu reader: any bytes either fail with a code and keep
// nothing, or give a tree no deeper than the reader's bound whose table form CreateMenu's parser
// takes or refuses with a code.
#include <stdint.h>
#include <string.h>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "display/menu/menu.h"
#include "fuzz_check.h"
#include "vm/vm.h"

namespace {

// Opened once in LLVMFuzzerInitialize and shared by every input, so a run has to leave its stack
// empty for the next.
VMState *g_vm = nullptr;

// Counts levels: a null list gives 0, a flat menu 1, an item with one submenu 2. Siblings are
// looped over and only submenus recurse, so the call depth follows the nesting, not the number of
// items.
int32_t depthOf(const MenuItem *items)
{
    int32_t deepest = 0;
    for (const MenuItem *it = items; it; it = it->next) {
        // A label, where there is one, has to start directly behind its own item's record.
        Check(!it->label || it->label == reinterpret_cast<const char *>(it + 1));
        Check(it->reserved == 0);
        const int32_t d = depthOf(it->submenu);
        if (d > deepest)
            deepest = d;
    }
    return items ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_vm = vm_OpenState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "menu", 1, data, static_cast<uint32_t>(size), name);
    Check(mf != nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(h != nullptr);
    DeclaredObject *obj = static_cast<DeclaredObject *>(os_Alloc(sizeof(DeclaredObject), 1));
    Check(obj != nullptr);
    obj->type = DECL_MENU;
    menu_InstallDeclaredReader();
    const int32_t err = menu_ReadDeclaredMenu(h, obj);
    if (err) {
        Check(obj->typeData == nullptr);
    } else {
        const auto *menu = static_cast<const DeclaredMenu *>(obj->typeData);
        Check(menu != nullptr && menu->items != nullptr);
        Check(depthOf(menu->items) <= MENU_MAXDECLAREDDEPTH);
        menu_TreeToTable(g_vm, menu->items);
        MenuItem *items = nullptr;
        const int32_t parsed = menu_ParseTree(g_vm, 1, 0, &items);
        // The table from menu_TreeToTable must still be the only value on the stack, whether the
        // parser took it or refused it.
        Check(vm_GetTop(g_vm) == 1);
        if (parsed)
            Check(items == nullptr);
        else
            Check(depthOf(items) <= MENU_MAXLEVELS);
        menu_FreeItems(items, 0);
        // Drops that table, so that the next input's table lands at index 1 again, where
        // menu_ParseTree is told to look.
        vm_SetTop(g_vm, 0);
    }
    apl_FreeDeclaredObject(obj);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
