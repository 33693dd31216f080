// The script library "menu": menu trees from tables, their items' states, pop-up and tray menus.
#include "core/events/evt_registry.h"
#include "core/player/plr_libregistry.h"
#include "display/menu/menu.h"
#include "display/x11/x11_menu.h"
#include "gfx/gfx_adapter.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// id = CreateMenu(id, tree)
int cmdCreateMenu(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 6, 0);
    IntegerOrNil given;
    aux_GetIntegerOrNil(&given, L, 1);
    aux_CheckTable(L, 2);
    // With a number the old menu goes first; a later parse error leaves it gone.
    if (!given.isNil) {
        // Report 0 lets a number with no menu yet pass without error. A menu some display still
        // shows gives ERR_MENUATTACHED, which ends the command before the table is parsed and
        // leaves that menu in place.
        const ObjectId old{given.value, nullptr};
        if (int32_t err = menu_FreeMenu(L, &old, 0))
            return err;
    }
    MenuItem *items;
    if (int32_t err = menu_ParseTree(L, 2, 0, &items))
        return err;
    // A parse can succeed and still yield no items; there is nothing to free then, and no empty
    // menu object is made.
    if (!items)
        return ERR_EMPTYMENUTREE;
    // The handle tells the two forms apart: CreateMenu(5, tree) passes {5, nullptr}, while a nil
    // id passes {0, 1}, where 1 is only a non-null mark and must not be dereferenced.
    const ObjectId id{given.isNil ? 0 : given.value, given.isNil ? reinterpret_cast<void *>(1) : nullptr};
    MenuNode *m = menu_AddMenu(&id, items);
    if (!m) {
        // The new menu takes over the items only on success, so after a failure they still belong
        // to this function.
        menu_FreeItems(items, 0);
        return ERR_MEM;
    }
    if (given.isNil) {
        // An automatic identifier is the node's own address, which the script hands back to the
        // other menu commands.
        vm_PushLightUserdata(L, m);
        return 1;
    }
    return 0;
}

int cmdFreeMenu(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    // Report 1 makes a missing menu an error here, unlike the silent replacement in CreateMenu.
    return menu_FreeMenu(L, &id, 1);
}

// The item commands' arguments: target, item id, type (0: target is a display).
int32_t resolve(VMState *L, MenuTarget *t)
{
    ObjectId target;
    aux_CheckObjectId(&target, L, 1);
    const char *itemId = aux_CheckString(L, 2, nullptr);
    // Without a third argument the target is a display; to reach a menu object's tree the script
    // has to pass the type, 57.
    const int32_t type = aux_OptInteger(L, 3, MENU_TARGETDISPLAY);
    return menu_ResolveTarget(&target, type, itemId, t);
}

// Bits in set are switched on and bits in clear off, so each command names its bit in one mask and
// leaves 0 in the other. The result is an error code, or 0 with nothing pushed.
int change(VMState *L, uint32_t toggleOnly, uint32_t set, uint32_t clear)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    MenuTarget t;
    if (int32_t err = resolve(L, &t))
        return err;
    return menu_ChangeItem(&t, toggleOnly, set, clear);
}

int query(VMState *L, uint32_t toggleOnly, uint32_t bit)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    MenuTarget t;
    if (int32_t err = resolve(L, &t))
        return err;
    // Filled in only when menu_QueryItem succeeds, so it must not be read before the error check.
    uint32_t isSet;
    if (int32_t err = menu_QueryItem(&t, toggleOnly, bit, &isSet))
        return err;
    // A nonzero answer becomes exactly 1, whatever the value of the bit.
    vm_PushNumber(L, isSet ? 1 : 0);
    return 1;
}

int cmdSelectMenuItem(VMState *L)
{
    return change(L, 1, MENUITEM_SELECTED, 0);
}

int cmdDeselectMenuItem(VMState *L)
{
    return change(L, 1, 0, MENUITEM_SELECTED);
}

int cmdDisableMenuItem(VMState *L)
{
    return change(L, 0, MENUITEM_DISABLED, 0);
}

int cmdEnableMenuItem(VMState *L)
{
    return change(L, 0, 0, MENUITEM_DISABLED);
}

int cmdIsMenuItemSelected(VMState *L)
{
    return query(L, 1, MENUITEM_SELECTED);
}

int cmdIsMenuItemDisabled(VMState *L)
{
    return query(L, 0, MENUITEM_DISABLED);
}

// PopupMenu(menu, x, y)
int cmdPopupMenu(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    const int32_t x = aux_OptInteger(L, 2, MENU_DEFAULTPOSITION);
    const int32_t y = aux_OptInteger(L, 3, MENU_DEFAULTPOSITION);
    MenuNode *m;
    if (int32_t err = menu_FindMenu(&id, &m))
        return err;
    return menu_PopupMenu(L, m, x, y);
}

// SetTrayMenu(menu or -1)
int cmdSetTrayMenu(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    MenuNode *m = nullptr;
    // Only the plain number -1 means no tray menu and leaves m null; an identifier with a handle
    // is looked up even if its number is -1.
    if (id.id != -1 || id.handle)
        if (int32_t err = menu_FindMenu(&id, &m))
            return err;
    return menu_SetTrayMenu(m);
}

CommandRow kCommands[] = {
    {"CreateMenu", cmdCreateMenu},
    {"FreeMenu", cmdFreeMenu},
    {"SelectMenuItem", cmdSelectMenuItem},
    {"DeselectMenuItem", cmdDeselectMenuItem},
    {"EnableMenuItem", cmdEnableMenuItem},
    {"DisableMenuItem", cmdDisableMenuItem},
    {"IsMenuItemSelected", cmdIsMenuItemSelected},
    {"IsMenuItemDisabled", cmdIsMenuItemDisabled},
    {"PopupMenu", cmdPopupMenu},
    {"SetTrayMenu", cmdSetTrayMenu},
    {nullptr, nullptr},
};

// MENU is the value scripts pass as the type argument of the item commands.
const ConstantRow kConstants[] = {
    {"MENUITEM_TOGGLE", nullptr, MENUITEM_TOGGLE},
    {"MENUITEM_SELECTED", nullptr, MENUITEM_SELECTED},
    {"MENUITEM_DISABLED", nullptr, MENUITEM_DISABLED},
    {"MENUITEM_RADIO", nullptr, MENUITEM_RADIO},
    {"MENU", nullptr, MENU_OBJECTTYPE},
    {nullptr, nullptr, 0},
};

}  // namespace

int32_t menu_InitLibrary(VMState *L)
{
    // A display adapter's menu selections reach the event system through us (until menu_FreeAll).
    static constexpr EvtMenuHost kMenuHost = {menu_PostSelectEvent};
    // The registry is given the address of the host, hence the static storage: it has to outlive
    // this call.
    evt_RegisterHost(&kMenuHost);
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t err = plr_RegisterLibraryName(kCommands, "menu"))
        return err;
    if (int32_t err = obj_RegisterType(MENU_OBJECTTYPE, "Menus", menu_ListHead(), nullptr, nullptr, nullptr))
        return err;
    menu_RegisterAppletHooks();
    // The X11 menus are started only when no display adapter is installed; with one, the library
    // is ready at this point.
    if (!gfx_GetDisplayAdapter())
        return x11_InitMenus();
    return 0;
}

const ConstantRow *menu_GetConstants()
{
    return kConstants;
}
