// Menus an applet declares: the tree read from the applet file, its table form, and its
// creation through CreateMenu at preload.
#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_io.h"
#include "core/os/os.h"
#include "display/menu/menu.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// An id or hotkey: a length (0 for none) and that many bytes. A length that cannot be read or is
// negative leaves nothing to allocate: out of memory, as for a text that cannot be copied.
int32_t readText(FileHandle *f, char **out)
{
    *out = nullptr;
    int16_t n;
    if (apl_ReadI16(f, &n) || n < 0)
        return ERR_MEM;
    if (n == 0)
        return 0;
    auto *s = static_cast<char *>(os_Alloc(uint32_t(n) + 1, 0));
    if (!s)
        return ERR_MEM;
    if (apl_ReadBytes(f, s, uint32_t(n))) {
        os_Free(s);
        return ERR_MEM;
    }
    s[n] = 0;
    *out = s;
    return 0;
}

int32_t readItem(FileHandle *f, MenuItem **out)
{
    *out = nullptr;
    int16_t length;
    if (apl_ReadI16(f, &length))
        return ERR_READ;
    if (length < 0)
        return ERR_MEM;
    // The label lies behind the record, its terminator zeroed with it.
    auto *item = static_cast<MenuItem *>(os_Alloc(uint32_t(sizeof(MenuItem) + length + 1), 1));
    if (!item)
        return ERR_MEM;
    if (length > 0) {
        item->label = reinterpret_cast<char *>(item + 1);
        if (apl_ReadBytes(f, item->label, uint32_t(length))) {
            os_Free(item);
            return ERR_READ;
        }
    }
    *out = item;
    if (int32_t err = readText(f, &item->id))
        return err;
    if (int32_t err = readText(f, &item->hotkey))
        return err;
    return apl_ReadU32(f, &item->flags);
}

int32_t readDeclared(FileHandle *file, DeclaredObject *obj, int32_t, int32_t, const char *, uint32_t)
{
    return menu_ReadDeclaredMenu(file, obj);
}

void freeDeclared(DeclaredObject *obj)
{
    auto *menu = static_cast<DeclaredMenu *>(obj->typeData);
    if (menu)
        menu_FreeItems(menu->items, 1);
    os_Free(menu);
    obj->typeData = nullptr;
}

}  // namespace

int32_t menu_ReadItemList(FileHandle *file, int32_t depth, MenuItem **out)
{
    *out = nullptr;
    MenuItem *head = nullptr, **tail = &head;
    int32_t err = 0;
    for (;;) {
        MenuItem *item;
        err = readItem(file, &item);
        if (item) {
            *tail = item;
            tail = &item->next;
        }
        if (err)
            break;
        uint8_t marker;
        if ((err = apl_ReadU8(file, &marker)))
            break;
        if (marker == 2) {
            // The nesting is bounded here, before CreateMenu could refuse it: every level is one
            // more frame of this reader, and an applet is outside input. Deeper than CreateMenu
            // takes is still read a few levels, so such trees keep CreateMenu's own error.
            if (depth + 1 >= MENU_MAXDECLAREDDEPTH) {
                err = ERR_MENUCOMPLEXITY;
                break;
            }
            if ((err = menu_ReadItemList(file, depth + 1, &item->submenu)))
                break;
            if ((err = apl_ReadU8(file, &marker)))
                break;
        }
        if (marker == 0)
            break;
    }
    if (err) {
        menu_FreeItems(head, 1);
        return err;
    }
    *out = head;
    return 0;
}

int32_t menu_ReadDeclaredMenu(FileHandle *file, DeclaredObject *obj)
{
    MenuItem *items;
    if (int32_t err = menu_ReadItemList(file, 0, &items))
        return err;
    auto *menu = static_cast<DeclaredMenu *>(os_Alloc(sizeof(DeclaredMenu), 1));
    if (!menu) {
        menu_FreeItems(items, 1);
        return ERR_MEM;
    }
    menu->items = items;
    if (obj->typeData)
        freeDeclared(obj);
    obj->typeData = menu;
    return 0;
}

void menu_TreeToTable(VMState *L, const MenuItem *items)
{
    vm_CheckStack(L, 4);
    vm_NewTable(L);
    int32_t index = 0;
    for (const MenuItem *it = items; it; it = it->next) {
        vm_NewTable(L);
        if (it->label) {
            vm_PushCString(L, it->label);
            vm_RawSetIndex(L, -2, 0);
        }
        if (it->flags)
            aux_SetUnsignedField(L, "flags", it->flags);
        if (it->id)
            aux_SetStringField(L, "id", it->id);
        if (it->hotkey)
            aux_SetStringField(L, "hotkey", it->hotkey);
        if (it->submenu) {
            menu_TreeToTable(L, it->submenu);
            vm_RawSetIndex(L, -2, 1);
        }
        vm_RawSetIndex(L, -2, index++);
    }
}

int32_t menu_CreateDeclaredMenu(VMState *L, DeclaredObject *obj)
{
    const auto *menu = static_cast<const DeclaredMenu *>(obj->typeData);
    if (!menu)
        return 0;
    vm_PushCString(L, "createmenu");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, int32_t(obj->id));
    menu_TreeToTable(L, menu->items);
    return vm_Call(L, 2, 0);
}

void menu_InstallDeclaredReader()
{
    static const DeclaredTypeReader reader = {readDeclared, freeDeclared};
    apl_SetDeclaredTypeReader(DECL_MENU, &reader);
}

namespace {

int32_t preloadMenu(VMState *L, const DeclaredPreload *job)
{
    return menu_CreateDeclaredMenu(L, job->obj);
}

}  // namespace

void menu_RegisterAppletHooks()
{
    static const DeclaredTypeHooks menus{{readDeclared, freeDeclared}, preloadMenu, 0};
    apl_SetDeclaredTypeHooks(DECL_MENU, &menus);
}

void menu_UnregisterAppletHooks()
{
    apl_SetDeclaredTypeHooks(DECL_MENU, nullptr);
}
