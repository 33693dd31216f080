// Menu trees and menu objects: building trees from script tables, finding items, the item states
// of menu objects and of the menu strips displays show.
#include "display/menu/menu.h"

#include <cstring>

#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/x11/x11_menu.h"
#include "gfx/gfx_adapter.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Builds menu trees from script tables, keeps them in a list of menu objects and reads or changes
// the state of single items. An item command first resolves its target to a tree, an item and the
// head of its radio run, then acts on it. For a menu object the state lives in the item flags; for
// a display it lives with the adapter or X11, and the flags stay as built. When a window is
// replaced, states are saved from the old one and put back once the new one has its menu bar.
// Displays point at menus without owning them, so an attached menu can't be freed by id.
ObjectNode *g_menus = nullptr;

// Owns a list while it is being built: a returned code or an error raised by a field reader
// leaves nothing behind.
struct ItemList {
    MenuItem *head = nullptr;
    // Points into the struct itself while the list is empty, so an ItemList must not be copied or
    // moved.
    MenuItem **tail = &head;
    ~ItemList() { menu_FreeItems(head, 0); }
    void append(MenuItem *item)
    {
        *tail = item;
        tail = &item->next;
    }
    // Hands the chain to the caller and leaves the destructor nothing to free. Nothing may be
    // appended afterwards, since tail still points into the released chain.
    MenuItem *release()
    {
        MenuItem *h = head;
        head = nullptr;
        return h;
    }
};

// Restores the stack top when a parse step leaves, however it leaves.
struct StackTop {
    VMState *L;
    int32_t top;
    ~StackTop() { vm_SetTop(L, top); }
};

// A relative index shifts with each push, so it is fixed up front: -1 with 5 values on the stack
// becomes 5. Registry and lower pseudo indices pass through unchanged.
int32_t absIndex(VMState *L, int32_t index)
{
    return index < 0 && index > VM_REGISTRYINDEX ? vm_GetTop(L) + index + 1 : index;
}

// A string field as a new copy; *out stays NULL when the field is absent.
int32_t copyStringField(VMState *L, int32_t table, const char *key, char **out)
{
    // A failed call doesn't say whether the field is missing or the copy ran out of memory. The
    // field is therefore fetched again, and a value that is there means ERR_MEM. The table index
    // must be absolute, because the key is pushed before it is used.
    if (aux_GetStringFieldAlloc(L, table, key, out, nullptr, 0, nullptr))
        return 0;
    vm_PushCString(L, key);
    vm_GetTable(L, table);
    const bool present = vm_Type(L, -1) != VT_NIL;
    vm_Pop(L, 1);
    return present ? ERR_MEM : 0;
}

// A radio run starts at the first RADIO sibling and ends at the next sibling without it.
void trackRun(const MenuItem *item, const MenuItem **run)
{
    if (item->flags & MENUITEM_RADIO) {
        if (!*run)
            *run = item;
    } else {
        *run = nullptr;
    }
}

// Searches depth first and ignores case, so with duplicate ids the first one in menu order wins.
// Each submenu level tracks its own radio run. groupHead is written only on a match and gets null
// for an item outside a run.
MenuItem *findIn(MenuItem *items, const char *id, MenuItem **groupHead)
{
    const MenuItem *run = nullptr;
    for (MenuItem *it = items; it; it = it->next) {
        trackRun(it, &run);
        if (it->id && chr_StrCaseCmp(it->id, id) == 0) {
            *groupHead = const_cast<MenuItem *>(run);
            return it;
        }
        if (it->submenu)
            if (MenuItem *found = findIn(it->submenu, id, groupHead))
                return found;
    }
    return nullptr;
}

MenuNode *asMenu(ObjectNode *n)
{
    return reinterpret_cast<MenuNode *>(n);
}

void unlink(MenuNode *m)
{
    for (ObjectNode **at = &g_menus; *at; at = &(*at)->next) {
        if (*at == &m->header) {
            *at = m->header.next;
            return;
        }
    }
}

// Doesn't touch the list: callers take the node out first, or a freed node would stay linked.
void destroy(VMState *L, MenuNode *m)
{
    menu_FreeItems(m->items, 0);
    obj_FreeDataList(L, m->header.data);
    os_Free(m);
}

// A null result selects the X11 route throughout the code below.
const DisplayAdapter *menuAdapter()
{
    return gfx_GetDisplayAdapter();
}

// The display routes: the adapter keeps the states of the items it shows, the items' own flags
// stay as the tree was built.
int32_t setDisplayAttributes(DisplayRecord *d, MenuItem *item, uint32_t set, uint32_t clear)
{
    const DisplayAdapter *a = menuAdapter();
    if (!a)
        return x11_SetMenuAttributes(d, item, set, clear);
    // An adapter without menus, one without the function and a failed call all end in the same
    // error.
    if (!(a->flags & DISPADAPTER_MENUS) || !a->SetMenuAttributes ||
        !a->SetMenuAttributes(disp_AdapterHandle(d), item, set, clear, 0))
        return MENU_ERRSETATTRIBUTES;
    return 0;
}

int32_t getDisplayAttributes(DisplayRecord *d, MenuItem *item, uint32_t *attributes)
{
    *attributes = 0;
    const DisplayAdapter *a = menuAdapter();
    if (!a)
        return x11_GetMenuAttributes(d, item, attributes);
    if (!(a->flags & DISPADAPTER_MENUS) || !a->GetMenuAttributes ||
        !a->GetMenuAttributes(disp_AdapterHandle(d), item, attributes, 0))
        return MENU_ERRGETATTRIBUTES;
    return 0;
}

// Saves the items without a submenu, depth first, and moves *next on only for entries it writes.
// The caller must provide room for each item of the tree.
void snapshotIn(DisplayRecord *d, MenuItem *items, MenuStateEntry **next)
{
    const MenuItem *run = nullptr;
    for (MenuItem *it = items; it; it = it->next) {
        trackRun(it, &run);
        if (it->submenu) {
            snapshotIn(d, it->submenu, next);
            continue;
        }
        // An item whose state the display cannot tell keeps whatever the new window gives it,
        // rather than being reset to a state it never had.
        uint32_t attributes;
        if (getDisplayAttributes(d, it, &attributes))
            continue;
        **next = MenuStateEntry{it, const_cast<MenuItem *>(run), attributes};
        (*next)++;
    }
}

// In this state item commands on the display are refused, and saving and restoring states do
// nothing.
bool modeSwitchedFullscreen(const DisplayRecord *d)
{
    return d->fullscreenModeSwitch != 0;
}

}  // namespace

ObjectNode **menu_ListHead()
{
    return &g_menus;
}

// ---- trees ----

MenuItem *menu_NewItem(const char *label, uint32_t labelLength)
{
    if (!label)
        labelLength = 0;
    // The sum is passed on as 32 bits; a longer label would wrap round and get too small a block.
    if (labelLength > 0xFFFFFFFFu - sizeof(MenuItem) - 1)
        return nullptr;
    auto *item = static_cast<MenuItem *>(os_Alloc(uint32_t(sizeof(MenuItem) + labelLength + 1), 1));
    if (!item)
        return nullptr;
    if (labelLength) {
        // The label sits right behind the struct in the same block. "Open" needs 5 extra bytes,
        // with the terminator at label[4].
        item->label = reinterpret_cast<char *>(item + 1);
        std::memcpy(item->label, label, labelLength);
        item->label[labelLength] = 0;
    }
    return item;
}

// Recurses into submenus but loops over siblings, so the stack depth follows the menu's nesting
// and not its length. The label isn't freed by itself, because it is part of the item's block.
void menu_FreeItems(MenuItem *items, uint32_t)
{
    while (items) {
        MenuItem *next = items->next;
        menu_FreeItems(items->submenu, 0);
        os_Free(items->id);
        os_Free(items->hotkey);
        os_Free(items);
        items = next;
    }
}

int32_t menu_ParseTree(VMState *L, int32_t index, int32_t level, MenuItem **out)
{
    *out = nullptr;
    // The recursion and the pushes below move the stack top, so a relative index would soon mean
    // another value.
    index = absIndex(L, index);
    StackTop restore{L, vm_GetTop(L)};
    ItemList list;
    for (int32_t i = 0;; i++) {
        // Drops whatever the previous round left, which keeps the stack from growing with the
        // number of items.
        vm_SetTop(L, restore.top);
        // Entries count from 0 and the first nil ends the list. Each entry holds its label at 0
        // and a submenu table or nil at 1, as in {[0]="File", [1]={[0]={[0]="Open", id="open"}}}
        // for one top-level menu.
        vm_RawGetIndex(L, index, i);
        const int32_t element = vm_GetTop(L);
        if (vm_Type(L, element) == VT_NIL)
            break;
        if (vm_Type(L, element) != VT_TABLE)
            return ERR_TABLEORNIL;
        vm_RawGetIndex(L, element, 0);
        const char *label = nullptr;
        uint32_t length = 0;
        if (vm_Type(L, -1) == VT_STRING) {
            label = vm_ToString(L, -1);
            length = uint32_t(vm_StringLength(L, -1));
        } else if (level == 0 || vm_Type(L, -1) != VT_NIL) {
            return ERR_STRINGEXPECTED;
        }
        // Top-level menus must have a visible title, so an empty string fails here though it
        // passes deeper down.
        if (level == 0 && length == 0)
            return ERR_WRONGUSAGE;
        MenuItem *item = menu_NewItem(label, length);
        if (!item)
            return ERR_MEM;
        // The list owns the item before any field is read, so the error returns below don't leak
        // it.
        list.append(item);
        vm_Pop(L, 1);
        vm_RawGetIndex(L, element, 1);
        const int32_t sub = vm_GetTop(L);
        if (vm_Type(L, sub) == VT_TABLE) {
            // Levels run from 0 to MENU_MAXLEVELS - 1. Checking before the call also bounds the
            // recursion for tables that contain themselves.
            if (level >= MENU_MAXLEVELS - 1)
                return ERR_MENUCOMPLEXITY;
            // The submenu is filled in only when the whole subtree parsed. An empty table gives a
            // null submenu, and the item is then treated like one without. Flags, id and hotkey
            // aren't read for entries with a submenu table.
            if (int32_t err = menu_ParseTree(L, sub, level + 1, &item->submenu))
                return err;
        } else if (vm_Type(L, sub) == VT_NIL) {
            uint32_t flags = 0;
            aux_GetUnsignedField(L, element, "flags", &flags, nullptr);
            // An item is either a toggle or part of a radio run; the code that changes and
            // restores states relies on that.
            if ((flags & MENUITEM_TOGGLE) && (flags & MENUITEM_RADIO))
                return ERR_RADIOTOGGLEMENU;
            item->flags = flags;
            if (int32_t err = copyStringField(L, element, "id", &item->id))
                return err;
            if (int32_t err = copyStringField(L, element, "hotkey", &item->hotkey))
                return err;
        } else {
            return ERR_TABLEORNIL;
        }
    }
    *out = list.release();
    return 0;
}

MenuItem *menu_FindItem(MenuItem *items, const char *id, MenuItem **groupHead)
{
    // Gathers the head in a local variable, so that callers may pass null for groupHead and get
    // null in it when nothing was found.
    MenuItem *head = nullptr;
    MenuItem *found = id ? findIn(items, id, &head) : nullptr;
    if (groupHead)
        *groupHead = found ? head : nullptr;
    return found;
}

// Counts submenu owners as well as leaves: one menu with three entries gives 4.
// menu_SaveItemStates uses this as the upper limit for its array.
uint32_t menu_CountItems(const MenuItem *items)
{
    uint32_t n = 0;
    for (const MenuItem *it = items; it; it = it->next)
        n += 1 + menu_CountItems(it->submenu);
    return n;
}

// ---- menu objects ----

int32_t menu_FindMenu(const ObjectId *id, MenuNode **out)
{
    *out = nullptr;
    for (ObjectNode *n = g_menus; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = asMenu(n);
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDMENU;
}

// The display's state isn't looked at, so a menu kept by a closed display counts as attached too.
bool menu_IsAttached(const MenuNode *menu)
{
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next)
        if (reinterpret_cast<DisplayRecord *>(n)->menu == menu)
            return true;
    return false;
}

int32_t menu_FreeMenu(VMState *L, const ObjectId *id, uint32_t report)
{
    MenuNode *m;
    if (int32_t err = menu_FindMenu(id, &m))
        return report ? err : 0;
    // Reported even when report is 0, because the menu exists and stays. Freeing it would leave
    // the display with a dangling pointer.
    if (menu_IsAttached(m))
        return ERR_MENUATTACHED;
    unlink(m);
    destroy(L, m);
    return 0;
}

// Takes over the items only on success; after a null result they still belong to the caller. A
// non-null handle in the id is replaced by the node's own address.
MenuNode *menu_AddMenu(const ObjectId *id, MenuItem *items)
{
    auto *m = static_cast<MenuNode *>(os_Alloc(sizeof(MenuNode), 1));
    if (!m)
        return nullptr;
    m->header.type = MENU_OBJECTTYPE;
    m->header.id = id->id;
    m->header.handle = id->handle ? m : nullptr;
    m->items = items;
    ObjectNode **at = &g_menus;
    while (*at)
        at = &(*at)->next;
    *at = &m->header;
    return m;
}

void menu_FreeAll(VMState *L)
{
    // No selection can be posted for an item that is about to go.
    evt_UnregisterHost<EvtMenuHost>();
    menu_UnregisterAppletHooks();
    while (g_menus) {
        MenuNode *m = asMenu(g_menus);
        // The head is unlinked before it is destroyed, so the list is valid in each round.
        g_menus = m->header.next;
        destroy(L, m);
    }
    if (!menuAdapter())
        x11_FreeMenus();
}

// ---- item commands ----

int32_t menu_ResolveTarget(const ObjectId *target, int32_t type, const char *itemId, MenuTarget *out)
{
    *out = MenuTarget{};
    if (type != MENU_TARGETDISPLAY) {
        if (int32_t err = menu_FindMenu(target, &out->menu))
            return err;
    } else {
        const DisplayAdapter *a = menuAdapter();
        // Id 0 without a handle is refused here and never looked up as a display.
        if (target->id == 0 && !target->handle)
            return a ? ERR_DISPLAYADAPTERSUPPORT : ERR_NOCONTEXTMENU;
        if (a && !(a->flags & DISPADAPTER_MENUS))
            return ERR_DISPLAYADAPTERSUPPORT;
        DisplayRecord *d;
        if (int32_t err = disp_FindDisplay(target, &d))
            return err;
        // A display can hold a menu while closed or in a switched screen mode, but then no menu
        // strip is there to act on, so each case gets its own error.
        if (!d->menu)
            return ERR_NOMENU;
        if (d->input.state == DISPSTATE_CLOSED)
            return ERR_CLOSEDDISPLAY;
        if (modeSwitchedFullscreen(d))
            return ERR_FULLSCREEN;
        out->display = d;
        out->menu = static_cast<MenuNode *>(d->menu);
    }
    // Both kinds of target search the menu object's tree. For a display the item found only names
    // the entry, and its state comes from the display.
    out->item = menu_FindItem(out->menu->items, itemId, &out->groupHead);
    if (!out->item) {
        err_SetStringArg(itemId);
        return ERR_FINDMENUITEM;
    }
    return 0;
}

int32_t menu_ChangeItem(const MenuTarget *t, uint32_t toggleOnly, uint32_t set, uint32_t clear)
{
    MenuItem *item = t->item;
    if (toggleOnly) {
        if (!(item->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO)))
            return ERR_WRONGUSAGE;
        // A radio group changes by selecting another of its items.
        if ((clear & MENUITEM_SELECTED) && (item->flags & MENUITEM_RADIO))
            return ERR_WRONGUSAGE;
    }
    // Returns before the flags are touched, so changing a shown menu leaves the menu object as it
    // was built.
    if (t->display)
        return setDisplayAttributes(t->display, item, set, clear);
    // Selecting one radio item deselects the rest of its run: with A selected in A, B, C,
    // selecting C clears A. The walk starts at the run's head and stops at the first item without
    // the radio flag.
    if ((set & MENUITEM_SELECTED) && (item->flags & MENUITEM_RADIO))
        for (MenuItem *r = t->groupHead; r && (r->flags & MENUITEM_RADIO); r = r->next)
            if (r != item)
                r->flags &= ~uint32_t(MENUITEM_SELECTED);
    // Clearing is applied last, so a bit present in both masks ends up cleared.
    item->flags = (item->flags | set) & ~clear;
    return 0;
}

// A run in which no item is flagged counts its first item as selected: for unflagged A, B, C the
// answer is true for A and false for B and C. Once one is flagged, the flags decide. Items outside
// a run answer with their own flag.
bool menu_IsSelectedInTree(const MenuItem *item, const MenuItem *groupHead)
{
    if (!(item->flags & MENUITEM_RADIO) || !groupHead)
        return (item->flags & MENUITEM_SELECTED) != 0;
    for (const MenuItem *r = groupHead; r && (r->flags & MENUITEM_RADIO); r = r->next)
        if (r->flags & MENUITEM_SELECTED)
            return (item->flags & MENUITEM_SELECTED) != 0;
    return item == groupHead;
}

int32_t menu_QueryItem(const MenuTarget *t, uint32_t toggleOnly, uint32_t bit, uint32_t *isSet)
{
    *isSet = 0;
    MenuItem *item = t->item;
    if (toggleOnly && !(item->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO)))
        return ERR_WRONGUSAGE;
    uint32_t attributes;
    if (t->display) {
        if (int32_t err = getDisplayAttributes(t->display, item, &attributes))
            return err;
    } else {
        // The stored selected bit is replaced by the computed one, so that the first item of an
        // unflagged run reports as selected.
        attributes = item->flags & ~uint32_t(MENUITEM_SELECTED);
        if (menu_IsSelectedInTree(item, t->groupHead))
            attributes |= MENUITEM_SELECTED;
    }
    *isSet = (attributes & bit) != 0;
    return 0;
}

// ---- displays ----

int32_t menu_ReadDisplayOption(VMState *L, DisplayRecord *d, int32_t index)
{
    ObjectId id{};
    uint32_t found = 0;
    aux_GetObjectIdField(L, index, "menu", &id, &found);
    // Without the field the display keeps the menu it has.
    if (!found)
        return 0;
    const DisplayAdapter *a = menuAdapter();
    if (a && !(a->flags & DISPADAPTER_MENUS))
        return ERR_DISPLAYADAPTERSUPPORT;
    MenuNode *m = nullptr;
    // The id -1 without a handle means no menu: m stays null and the display's menu is taken away.
    if (id.id != -1 || id.handle)
        if (int32_t err = menu_FindMenu(&id, &m))
            return err;
    d->menu = m;
    return 0;
}

MenuItem *menu_DisplayItems(const DisplayRecord *d)
{
    return d && d->menu ? static_cast<const MenuNode *>(d->menu)->items : nullptr;
}

int32_t menu_SetMenuBar(DisplayRecord *d)
{
    // Fullscreen displays get no menu bar, and that counts as success, as does an adapter without
    // menus. ERR_SETMENU is left for an adapter that claims menus but fails to set them.
    if (d->input.fullscreen)
        return 0;
    const DisplayAdapter *a = menuAdapter();
    if (!a)
        return x11_SetMenuBar(d);
    if (!(a->flags & DISPADAPTER_MENUS))
        return 0;
    // The items are null when the display has no menu, and the adapter is called with that too.
    if (!a->SetMenuBar || !a->SetMenuBar(disp_AdapterHandle(d), menu_DisplayItems(d), 0))
        return ERR_SETMENU;
    return 0;
}

bool menu_TakeDisplayMenu(DisplayRecord *d, void *menu)
{
    // The result tells the caller whether anything changed. The bar itself isn't updated here.
    if (d->menu == menu)
        return false;
    d->menu = menu;
    // Saved states point into the tree they were taken from, which may be freed once no display
    // shows it: they go with the old menu, also while the window is closed.
    menu_DropItemStates(d);
    return true;
}

int32_t menu_WindowOpened(DisplayRecord *d)
{
    // The bar comes first, because the saved states are applied to items the window already shows.
    if (d->menu)
        if (int32_t err = menu_SetMenuBar(d))
            return err;
    // The window is up; states the new window cannot take are not worth failing the open for.
    menu_RestoreItemStates(d);
    return 0;
}

void menu_DropItemStates(DisplayRecord *d)
{
    os_Free(d->menuSnapshot);
    // Null means nothing saved, so a later restore or drop finds no stale address.
    d->menuSnapshot = nullptr;
}

int32_t menu_SaveItemStates(DisplayRecord *d)
{
    if (modeSwitchedFullscreen(d))
        return 0;
    MenuItem *items = menu_DisplayItems(d);
    if (!items)
        return 0;
    const uint32_t count = menu_CountItems(items);
    // Old states go before the new array is allocated, so a failure leaves none rather than
    // outdated ones.
    menu_DropItemStates(d);
    // Keeps the byte size of count + 1 entries within 32 bits.
    if (count >= 0xFFFFFFFFu / sizeof(MenuStateEntry))
        return ERR_MEM;
    // One entry more than there are items, because restoring stops at the first null item. For a
    // menu with three leaves, 5 entries are allocated and at most 3 are filled.
    auto *entries = static_cast<MenuStateEntry *>(os_Alloc(uint32_t((count + 1) * sizeof(MenuStateEntry)), 1));
    if (!entries)
        return ERR_MEM;
    MenuStateEntry *next = entries;
    snapshotIn(d, items, &next);
    d->menuSnapshot = entries;
    return 0;
}

int32_t menu_RestoreItemStates(DisplayRecord *d)
{
    // Returns without dropping the saved states, so they remain for a later window outside this
    // mode.
    if (modeSwitchedFullscreen(d))
        return 0;
    auto *entries = static_cast<MenuStateEntry *>(d->menuSnapshot);
    if (!entries)
        return 0;
    int32_t first = 0;
    auto apply = [&](MenuItem *item, uint32_t set, uint32_t clear) {
        const int32_t err = setDisplayAttributes(d, item, set, clear);
        // Only the first error is kept, and the remaining items are still restored.
        if (err && !first)
            first = err;
    };
    // Set or clear one bit as it was saved.
    auto restoreBit = [&](MenuItem *item, uint32_t attributes, uint32_t bit) {
        // Exactly one of the two masks carries the bit: if it was saved as set, set is the bit and
        // clear is 0, otherwise the reverse.
        apply(item, attributes & bit, ~attributes & bit);
    };
    for (const MenuStateEntry *e = entries; e->item; e++) {
        // For a radio run only the item that was selected is applied, because a run changes by
        // selecting and not by clearing. Toggles are restored both ways, and other items get just
        // their disabled bit back.
        if (e->item->flags & MENUITEM_RADIO) {
            if (e->attributes & MENUITEM_SELECTED)
                apply(e->item, MENUITEM_SELECTED, 0);
        } else if (e->item->flags & MENUITEM_TOGGLE) {
            restoreBit(e->item, e->attributes, MENUITEM_SELECTED);
        }
        restoreBit(e->item, e->attributes, MENUITEM_DISABLED);
    }
    menu_DropItemStates(d);
    return first;
}

int32_t menu_PostSelectEvent(DisplayRecord *d, const MenuItem *item, uint32_t selected)
{
    // An item without an id still posts an event, with an empty string.
    const char *id = item && item->id ? item->id : "";
    const size_t n = std::strlen(id) + 1;
    auto *copy = static_cast<char *>(os_Alloc(uint32_t(n), 0));
    if (!copy)
        return 0;
    std::memcpy(copy, id, n);
    const int32_t r = evt_PostInputEvent(d, IEV_MENUSELECT, 0, 0, int32_t(selected ? 1 : 0), copy);
    // A result of 1 means the queue has taken over the copy. With any other result it is still
    // owned here and has to be freed.
    if (r != 1)
        os_Free(copy);
    return r;
}

// ---- pop-up and tray menus ----

int32_t menu_PopupMenu(VMState *L, MenuNode *m, int32_t x, int32_t y)
{
    DisplayRecord *current = disp_GetCurrentDisplay();
    const DisplayAdapter *a = menuAdapter();
    if (!a)
        return x11_OpenPopupMenu(L, current, m);
    if (!(a->flags & DISPADAPTER_POPUPMENUS))
        return ERR_DISPLAYADAPTERSUPPORT;
    // A pop-up has no bar, so the entries below the first top-level title are shown and its label
    // and any further titles are left out.
    MenuItem *items = m->items ? m->items->submenu : nullptr;
    if (!a->OpenPopupMenu || !a->OpenPopupMenu(disp_AdapterHandle(current), items, x, y, 0))
        return ERR_SETMENU;
    return 0;
}

int32_t menu_SetTrayMenu(MenuNode *m)
{
    DisplayRecord *current = disp_GetCurrentDisplay();
    // Uses the first title's entries, as the pop-up does. A null menu gives null items, which are
    // passed on to the platform.
    MenuItem *items = m && m->items ? m->items->submenu : nullptr;
    const DisplayAdapter *a = menuAdapter();
    if (!a)
        return x11_SetTrayMenu(current, items);
    if (!(a->flags & DISPADAPTER_TRAYMENUS))
        return ERR_DISPLAYADAPTERSUPPORT;
    if (!a->SetTrayMenu || !a->SetTrayMenu(disp_AdapterHandle(current), items, 0))
        return ERR_SETMENU;
    return 0;
}
