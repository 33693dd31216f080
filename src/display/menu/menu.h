// Menus: menu trees built from script tables and kept as objects of type 57, their item states,
// the menu strip of a display, pop-up and tray menus, and the menus an applet declares.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "plugins/plug_api.h"

struct VMState;
struct DeclaredObject;
struct DisplayRecord;
struct FileHandle;
struct ConstantRow;

// The menu object. The library keeps one list of them in creation order, the list registered for
// type 57.
struct MenuNode {
    ObjectNode header;  // type 57; the handle is the node itself for an automatic identifier
    MenuItem *items;    // the first top-level item
};

// One entry of a display's menu-state snapshot; the array ends with an entry without item.
struct MenuStateEntry {
    MenuItem *item;
    MenuItem *radioGroupHead;
    uint32_t attributes;
};

// The type part of a declared menu: the tree read from the applet.
struct DeclaredMenu {
    MenuItem *items;
};

enum : int32_t {
    MENU_OBJECTTYPE = 57,
    // Item commands name a display by type 0.
    MENU_TARGETDISPLAY = 0,
    // Deepest nesting of CreateMenu's tables: the menu bar's titles, their items, one submenu.
    MENU_MAXLEVELS = 3,
    // Nesting the declared-menu reader follows before it refuses the tree.
    MENU_MAXDECLAREDDEPTH = 8,
    // The position PopupMenu passes when the script gives none.
    MENU_DEFAULTPOSITION = 200000,
    // The adapter refused to tell or to change an item's attributes: the message table's 1661
    // "Error getting menu attributes!" and 1662 "Error setting menu attributes!".
    MENU_ERRGETATTRIBUTES = 1661,
    MENU_ERRSETATTRIBUTES = 1662,
};

// ---- the library ----

int32_t menu_InitLibrary(VMState *L);
const ConstantRow *menu_GetConstants();
// Shutdown: every menu in list order, then the platform's menus.
void menu_FreeAll(VMState *L);
ObjectNode **menu_ListHead();

// ---- trees ----

// Parses the menu table at index (level 0 for the menu bar) into a new list; nothing is left
// allocated and the stack is as before when it fails. Raised errors (wrong field types) free
// what was built too.
int32_t menu_ParseTree(VMState *L, int32_t index, int32_t level, MenuItem **out);
// A new item with room for the label (NULL or empty: a separator); NULL when memory runs out.
MenuItem *menu_NewItem(const char *label, uint32_t labelLength);
// Frees a list with every submenu, id and hotkey. Trees read from the applet come from the same
// allocator as those the script builds, so fromApplet changes nothing here.
void menu_FreeItems(MenuItem *items, uint32_t fromApplet);
// The item whose id matches (case ignored), depth first; *groupHead gets the head of the radio run
// it lies in (NULL when none). NULL when no item has that id.
MenuItem *menu_FindItem(MenuItem *items, const char *id, MenuItem **groupHead);
// The items of a menu's tree, all levels.
uint32_t menu_CountItems(const MenuItem *items);

// ---- menu objects ----

// 0 and the menu; ERR_FINDARRAY for an automatic id not found, ERR_FINDMENU with the number.
int32_t menu_FindMenu(const ObjectId *id, MenuNode **out);
// A display shows the menu as its menu strip.
bool menu_IsAttached(const MenuNode *menu);
// Frees the menu: with report 0 a missing one is no error; ERR_MENUATTACHED while a display has it.
int32_t menu_FreeMenu(VMState *L, const ObjectId *id, uint32_t report);
// Appends a new menu with the items (which it takes over); NULL when memory runs out.
MenuNode *menu_AddMenu(const ObjectId *id, MenuItem *items);

// ---- item commands ----

// What an item command works on: a menu object's tree or a display's menu strip.
struct MenuTarget {
    MenuNode *menu;          // the menu whose tree holds the item
    DisplayRecord *display;  // NULL for a menu object
    MenuItem *item;
    MenuItem *groupHead;
};
// Resolves target, item id and type into *out with the errors of the item commands.
int32_t menu_ResolveTarget(const ObjectId *target, int32_t type, const char *itemId, MenuTarget *out);
// Sets and clears item flags: toggleOnly for selecting and deselecting.
int32_t menu_ChangeItem(const MenuTarget *t, uint32_t toggleOnly, uint32_t set, uint32_t clear);
// Whether the bit is set; toggleOnly for the selected state.
int32_t menu_QueryItem(const MenuTarget *t, uint32_t toggleOnly, uint32_t bit, uint32_t *isSet);
// The selected state of an item of a menu object: a radio group where nothing is selected counts
// its head as selected.
bool menu_IsSelectedInTree(const MenuItem *item, const MenuItem *groupHead);

// ---- displays ----

// The "menu" option of CreateDisplay and SetDisplayAttributes, read from the table at index.
int32_t menu_ReadDisplayOption(VMState *L, DisplayRecord *display, int32_t index);
// The items of the display's menu strip, NULL without one.
MenuItem *menu_DisplayItems(const DisplayRecord *display);
// The display's menu strip goes to its window: the adapter's SetMenuBar (ERR_SETMENU when it
// refuses) or the platform hook. Nothing in full screen.
int32_t menu_SetMenuBar(DisplayRecord *display);
// SetDisplayAttributes gives the display the menu its option table named: false when it is the one
// the display has. A new menu drops the saved states, which belong to the old tree.
bool menu_TakeDisplayMenu(DisplayRecord *display, void *menu);
// The window of the display was opened: its menu strip is set and saved item states come back.
int32_t menu_WindowOpened(DisplayRecord *display);
// Before the window is taken down while the menu stays attached, and after it was made again.
// Both do nothing in full screen with a screen-mode switch.
int32_t menu_SaveItemStates(DisplayRecord *display);
int32_t menu_RestoreItemStates(DisplayRecord *display);
// Drops a display's saved item states.
void menu_DropItemStates(DisplayRecord *display);
// Posts OnMenuSelect (kind 26) to the display with a copy of the item's id: evt_PostInputEvent's
// answer, 0 when the copy cannot be made.
int32_t menu_PostSelectEvent(DisplayRecord *display, const MenuItem *item, uint32_t selected);

// ---- pop-up and tray menus ----

int32_t menu_PopupMenu(VMState *L, MenuNode *menu, int32_t x, int32_t y);
// menu NULL: no tray menu.
int32_t menu_SetTrayMenu(MenuNode *menu);

// ---- declared menus ----

// Reads one item list of the applet's form (big-endian) into a DeclaredMenu on the object.
int32_t menu_ReadDeclaredMenu(FileHandle *file, DeclaredObject *obj);
// The same into a list; depth counts the lists around it (0 for the top).
int32_t menu_ReadItemList(FileHandle *file, int32_t depth, MenuItem **out);
// Pushes the table form of a tree that CreateMenu takes.
void menu_TreeToTable(VMState *L, const MenuItem *items);
// Preload: CreateMenu through its registered name with the declared id and the tree's table.
int32_t menu_CreateDeclaredMenu(VMState *L, DeclaredObject *obj);
// Hands the applet reader the declared-menu reader and its free.
void menu_InstallDeclaredReader();
// Lends the applet container the row of declared menus (reader, free, CreateMenu at preload;
// core/apl_hooks.h): at the menu library's start, until menu_FreeAll.
void menu_RegisterAppletHooks();
void menu_UnregisterAppletHooks();
