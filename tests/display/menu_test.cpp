// Menus with a display adapter that draws them: item states that the adapter keeps, pop-up and
// tray menus, the menu strip at window open, states across a window re-creation, selections the
// adapter reports; the tree parser's clean-up and the declared-menu reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/events/evt_queue.h"
#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/disp_geometry.h"
#include "display/disp_open.h"
#include "display/menu/menu.h"
#include "gfx/test_adapter.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "support/command_call.h"
#include "support/test_support.h"
#include "support/vm_script.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

using gfxtest::FakeAdapter;
using mvtest::CallCommand;
using mvtest::CommandStatus;

// A window handle of the test adapter. The tests compare it but do not follow it as a pointer.
constexpr uintptr_t kHandle = 0x5A7E0;

// SetUp opens the VM with the menu library but installs no adapter: tests call Install with the
// capabilities they need, or go without. MakeMenu and MakeDisplay then supply the tree and the
// display that shows it.
class Menus : public ::testing::Test {
protected:
    VMState *L = nullptr;
    FakeAdapter adapter;
    PluginBase plugin{};
    // MakeDisplay enters its records here, and TearDown frees them from here, not from the display
    // list.
    std::vector<DisplayRecord *> displays;

    void SetUp() override
    {
        ASSERT_EQ(disp_StartList(), 0);
        // The queue needs its mutex before an event is posted or the queue is locked; TearDown
        // takes it out again.
        evt_SetInputQueueMutex(os_CreateMutex());
        evt_SetEventsEnabled(1);
        L = vm_OpenState();
        vm_RegisterConstants(L, "menu", menu_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(menu_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        // The plug-in has to declare itself a display adapter before Install hands it to
        // disp_SetDisplayAdapter.
        plugin.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
    }

    void TearDown() override
    {
        // The current display and the list head are cleared first, so that neither points at a
        // record the loop below frees.
        disp_SetCurrentDisplay(nullptr);
        *disp_DisplayListHead() = nullptr;
        for (DisplayRecord *d : displays) {
            // A display only refers to its menu. The tree belongs to the menu list and is freed
            // once, by menu_FreeAll after the loop.
            d->menu = nullptr;
            d->input.platformHandle = 0;  // the test adapter's, not an X11 record
            disp_FreeDisplayContents(nullptr, d, 1);
            os_Free(d);
        }
        menu_FreeAll(L);
        disp_RemoveDisplayAdapter();
        FakeAdapter::current = nullptr;
        // The pointer is fetched before the queue gives it up. Events left by a test are removed
        // while the mutex is still in place; after that it is detached and freed.
        Mutex *q = evt_GetInputQueueMutex();
        evt_RemoveInputEvents(L, 0xFFFFFFFF, 1);
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(q);
        vm_CloseState(L);
        plr_FreeLibraryRegistry();
        obj_FreeTypeRegistry();
    }

    void Install(uint32_t flags)
    {
        FakeAdapter::current = &adapter;
        // The entries must be in the table before disp_SetDisplayAdapter gets it. Installing is
        // permitted just around that call, so the permission does not leak into the test.
        adapter.install(flags);
        adapter.addDisplayEntries();
        adapter.addMenuEntries();
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(disp_SetDisplayAdapter(&plugin, &adapter.table, flags, nullptr), 0);
        plr_SetCanInstallAdapter(0);
    }

    // Runs the command with numbers and strings ("s:" prefix) as arguments: its code, raised or
    // returned; its first result to *result when given.
    int Call(const char *command, std::vector<std::string> args, double *result = nullptr)
    {
        CommandStatus s = CallCommand(L, command, [&] {
            for (const std::string &a : args) {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test. "s:RB" pushes the string RB, "57" the number 57; a word without the
                // prefix makes std::stod throw.
                if (a.rfind("s:", 0) == 0)
                    vm_PushCString(L, a.c_str() + 2);
                else
                    vm_PushNumber(L, std::stod(a));
            }
        });
        // When the command leaves no result, *result keeps its old value. Callers can preset it to
        // something the command does not answer, such as -1.
        if (result && s.results >= 1)
            *result = vm_ToNumber(L, 1);
        vm_SetTop(L, 0);
        // A raised code wins over a returned one; 0 means that the command did neither.
        return s.raised ? s.raised : s.returned;
    }

    // CreateMenu(id, the global's table); a NaN id stands for Nil. The results stay on the stack.
    CommandStatus CreateFromGlobal(double id, const char *global)
    {
        return CallCommand(L, "CreateMenu", [&] {
            if (std::isnan(id))
                vm_PushNil(L);
            else
                vm_PushNumber(L, id);
            // vm_GetTable replaces the name on the stack with the global's value, which becomes
            // the second argument.
            vm_PushCString(L, global);
            vm_GetTable(L, VM_GLOBALSINDEX);
        });
    }

    // Menu 1: a title with a radio run, a plain item, a toggle item; a second title with an item
    // in a submenu.
    MenuNode *MakeMenu(int32_t id = 1)
    {
        // In these tables index 0 is the label and index 1 the submenu. Flags 8 make a radio item,
        // 3 a toggle that starts selected. The tree is Options with ra, rb, p and tog, then More
        // with Sub, which holds deep: eight items with the titles and Sub.
        mvtest::RunListing(L, R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  setindex r1, 0, "Options"
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r3, 0, "A"
  setindex r3, "id", "ra"
  setindex r3, "flags", 8
  setindex r2, 0, r3
  newtable r3, 0, 0
  setindex r3, 0, "B"
  setindex r3, "id", "rb"
  setindex r3, "flags", 8
  setindex r2, 1, r3
  newtable r3, 0, 0
  setindex r3, 0, "Plain"
  setindex r3, "id", "p"
  setindex r2, 2, r3
  newtable r3, 0, 0
  setindex r3, 0, "Toggle"
  setindex r3, "id", "tog"
  setindex r3, "flags", 3
  setindex r2, 3, r3
  setindex r1, 1, r2
  setindex r0, 0, r1
  newtable r1, 0, 0
  setindex r1, 0, "More"
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r3, 0, "Sub"
  newtable r4, 0, 0
  newtable r5, 0, 0
  setindex r5, 0, "Deep"
  setindex r5, "id", "deep"
  setindex r4, 0, r5
  setindex r3, 1, r4
  setindex r2, 0, r3
  setindex r1, 1, r2
  setindex r0, 1, r1
  setglobal r0, "tree"
  return
)");
        vm_SetTop(L, 0);
        CommandStatus s = CreateFromGlobal(id, "tree");
        vm_SetTop(L, 0);
        EXPECT_EQ(s.raised, 0);
        EXPECT_EQ(s.returned, 0);
        // The command's results are gone from the stack by now, so the node is looked up by its
        // id.
        const ObjectId oid{id, nullptr};
        MenuNode *m = nullptr;
        EXPECT_EQ(menu_FindMenu(&oid, &m), 0);
        return m;
    }

    // An open display of the adapter showing the menu.
    DisplayRecord *MakeDisplay(int32_t id, MenuNode *menu, bool open = true)
    {
        const ObjectId oid{id, nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&oid);
        EXPECT_NE(d, nullptr);
        disp_LinkDisplay(d);
        displays.push_back(d);
        // With open set to false the display keeps neither handle nor open state, as one whose
        // window has not been opened yet. Open ones share kHandle, whatever their id.
        d->menu = menu;
        if (open) {
            d->input.platformHandle = kHandle;
            d->input.state = DISPSTATE_OPEN;
        }
        disp_SetCurrentDisplay(d);
        return d;
    }

    static MenuItem *Item(MenuNode *m, const char *id)
    {
        // The search goes down into submenus, so "deep" is found from the list of titles.
        return menu_FindItem(m->items, id, nullptr);
    }
};

TEST_F(Menus, MenuItemIsTheRecordPlugInsWalk)
{
    // Field order and pointer-sized words as adapters read them.
    EXPECT_EQ(offsetof(MenuItem, next), 0u);
    // With 8-byte pointers the offsets are 8, 16, 24, 32, 40 and 48. Plug-ins are built separately
    // and read the record by position, so moving or inserting a field breaks them without a
    // compile error here.
    EXPECT_EQ(offsetof(MenuItem, label), sizeof(void *));
    EXPECT_EQ(offsetof(MenuItem, id), 2 * sizeof(void *));
    EXPECT_EQ(offsetof(MenuItem, hotkey), 3 * sizeof(void *));
    EXPECT_EQ(offsetof(MenuItem, flags), 4 * sizeof(void *));
    EXPECT_EQ(offsetof(MenuItem, submenu), 5 * sizeof(void *));
    EXPECT_EQ(offsetof(MenuItem, reserved), 6 * sizeof(void *));
    MenuNode *m = MakeMenu();
    MenuItem *a = Item(m, "ra");
    ASSERT_NE(a, nullptr);
    // The label lies right behind the record; the reserved word is zero.
    EXPECT_EQ(a->label, reinterpret_cast<char *>(a + 1));
    // Because label and record share one block, the label must not be freed or replaced on its
    // own.
    EXPECT_STREQ(a->label, "A");
    EXPECT_EQ(a->reserved, 0u);
    EXPECT_STREQ(m->items->label, "Options");
    // A title given without an id has a null pointer here, not an empty string; code that compares
    // ids has to allow for it.
    EXPECT_EQ(m->items->id, nullptr);
    // Two titles, four items under the first, Sub, and Deep inside it: the count includes titles
    // and nested items.
    EXPECT_EQ(menu_CountItems(m->items), 8u);
}

TEST_F(Menus, DisplayItemsGoToTheAdapterAndTheTreeKeepsItsFlags)
{
    Install(DISPADAPTER_MENUS);
    MenuNode *m = MakeMenu();
    MakeDisplay(1, m);
    // The id is "rb" in the tree: the lookup ignores case.
    EXPECT_EQ(Call("SelectMenuItem", {"1", "s:RB"}), 0);
    EXPECT_EQ(Call("DisableMenuItem", {"1", "s:deep"}), 0);
    EXPECT_EQ(Call("DeselectMenuItem", {"1", "s:tog"}), 0);
    ASSERT_EQ(adapter.menuCalls.size(), 3u);
    // Selecting and disabling set one bit, deselecting clears one. The other mask stays 0, so the
    // adapter leaves the item's remaining attributes alone.
    const struct {
        const char *item;
        uint32_t set, clear;
    } expected[] = {{"rb", MENUITEM_SELECTED, 0}, {"deep", MENUITEM_DISABLED, 0}, {"tog", 0, MENUITEM_SELECTED}};
    for (size_t i = 0; i < 3; i++) {
        const auto &c = adapter.menuCalls[i];
        EXPECT_EQ(c.entry, "SetMenuAttributes");
        EXPECT_EQ(c.handle, reinterpret_cast<void *>(kHandle));
        EXPECT_EQ(c.item, Item(m, expected[i].item));
        EXPECT_EQ(c.set, expected[i].set);
        EXPECT_EQ(c.clear, expected[i].clear);
    }
    // The tree itself is unchanged; queries answer what the adapter keeps.
    EXPECT_EQ(Item(m, "rb")->flags, uint32_t(MENUITEM_RADIO));
    EXPECT_EQ(Item(m, "tog")->flags, uint32_t(MENUITEM_TOGGLE | MENUITEM_SELECTED));
    double v = -1;
    EXPECT_EQ(Call("IsMenuItemSelected", {"1", "s:rb"}, &v), 0);
    EXPECT_EQ(v, 1);
    // The tree still has tog selected, so the answer 0 can come only from the adapter's copy.
    EXPECT_EQ(Call("IsMenuItemSelected", {"1", "s:tog"}, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Call("IsMenuItemDisabled", {"1", "s:deep"}, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(adapter.menuCalls.back().entry, "GetMenuAttributes");
    EXPECT_EQ(adapter.menuCalls.back().item, Item(m, "deep"));

    // An answer of 0 is the adapter's failure. Setting and reading attributes report it with
    // different codes.
    adapter.menuAnswer = 0;
    EXPECT_EQ(Call("SelectMenuItem", {"1", "s:ra"}), MENU_ERRSETATTRIBUTES);
    EXPECT_EQ(Call("IsMenuItemDisabled", {"1", "s:ra"}), MENU_ERRGETATTRIBUTES);
    // Refusals of the item itself come before the adapter.
    EXPECT_EQ(Call("SelectMenuItem", {"1", "s:p"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("DeselectMenuItem", {"1", "s:ra"}), ERR_WRONGUSAGE);
}

TEST_F(Menus, DisplayTargetsWithAnAdapter)
{
    MenuNode *m = MakeMenu();
    DisplayRecord *d = MakeDisplay(1, m);
    // In the case with a third argument the 1 names menu 1 itself instead of display 1. That
    // changes the tree and needs nothing from the adapter, so it works even with one that has no
    // menu support.
    struct Case {
        const char *what;
        uint32_t adapterFlags;
        std::vector<std::string> args;
        int32_t code;
    } cases[] = {
        {"number 0 with an adapter", DISPADAPTER_MENUS, {"0", "s:ra"}, ERR_DISPLAYADAPTERSUPPORT},
        {"an adapter without menus", 0, {"1", "s:ra"}, ERR_DISPLAYADAPTERSUPPORT},
        {"a menu object with such an adapter", 0, {"1", "s:ra", "57"}, 0},
        {"a display with menus", DISPADAPTER_MENUS, {"1", "s:ra"}, 0},
        {"a missing item", DISPADAPTER_MENUS, {"1", "s:none"}, ERR_FINDMENUITEM},
    };
    for (const Case &c : cases) {
        // A fresh install in each round gives the case its own capabilities; the removal after the
        // call makes room for the next.
        Install(c.adapterFlags);
        EXPECT_EQ(Call("SelectMenuItem", c.args), c.code) << c.what;
        disp_RemoveDisplayAdapter();
    }
    // A full screen with a screen-mode switch has no menu strip to change.
    Install(DISPADAPTER_MENUS);
    d->fullscreenModeSwitch = 1;
    // Only the display as target is refused; the menu object can still be changed in this state.
    EXPECT_EQ(Call("SelectMenuItem", {"1", "s:ra"}), ERR_FULLSCREEN);
    EXPECT_EQ(Call("SelectMenuItem", {"1", "s:ra", "57"}), 0);
    d->fullscreenModeSwitch = 0;
    // Without an adapter number 0 names the context menu, which this player does not have.
    disp_RemoveDisplayAdapter();
    EXPECT_EQ(Call("SelectMenuItem", {"0", "s:ra"}), ERR_NOCONTEXTMENU);
}

TEST_F(Menus, PopupAndTrayMenusGetTheFirstTitlesItems)
{
    MenuNode *m = MakeMenu();
    MakeDisplay(1, m);
    Install(DISPADAPTER_MENUS | DISPADAPTER_POPUPMENUS | DISPADAPTER_TRAYMENUS);
    EXPECT_EQ(Call("PopupMenu", {"1"}), 0);
    EXPECT_EQ(Call("PopupMenu", {"1", "15", "-4"}), 0);
    EXPECT_EQ(Call("SetTrayMenu", {"1"}), 0);
    // The number -1 takes the tray menu away: the adapter is called with a null item, as the
    // fourth entry shows.
    EXPECT_EQ(Call("SetTrayMenu", {"-1"}), 0);
    ASSERT_EQ(adapter.menuEntries(),
              (std::vector<std::string>{"OpenPopupMenu", "OpenPopupMenu", "SetTrayMenu", "SetTrayMenu"}));
    // A pop-up or tray menu has no strip for titles, so the adapter gets the list below the first
    // title, beginning with item A, and not the title.
    MenuItem *first = m->items->submenu;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(adapter.menuCalls[i].handle, reinterpret_cast<void *>(kHandle)) << i;
        EXPECT_EQ(adapter.menuCalls[i].item, first) << i;
    }
    // Without coordinates the adapter gets a marker for its default position; given ones, negative
    // too, are passed on unchanged.
    EXPECT_EQ(adapter.menuCalls[0].x, MENU_DEFAULTPOSITION);
    EXPECT_EQ(adapter.menuCalls[0].y, MENU_DEFAULTPOSITION);
    EXPECT_EQ(adapter.menuCalls[1].x, 15);
    EXPECT_EQ(adapter.menuCalls[1].y, -4);
    EXPECT_EQ(adapter.menuCalls[3].item, nullptr);

    adapter.menuAnswer = 0;
    EXPECT_EQ(Call("PopupMenu", {"1"}), ERR_SETMENU);
    EXPECT_EQ(Call("SetTrayMenu", {"1"}), ERR_SETMENU);
    // Menu 2 does not exist. The adapter is still set to fail, so this code shows that the menu is
    // looked up before the adapter is called.
    EXPECT_EQ(Call("PopupMenu", {"2"}), ERR_FINDMENU);
    disp_RemoveDisplayAdapter();
    // Pop-up and tray menus are capabilities of their own; support for menu strips does not
    // include them.
    Install(DISPADAPTER_MENUS);
    EXPECT_EQ(Call("PopupMenu", {"1"}), ERR_DISPLAYADAPTERSUPPORT);
    EXPECT_EQ(Call("SetTrayMenu", {"1"}), ERR_DISPLAYADAPTERSUPPORT);
}

TEST_F(Menus, TheMenuStripReachesTheAdapterWhenTheWindowOpens)
{
    Install(DISPADAPTER_MENUS);
    MenuNode *m = MakeMenu();
    DisplayRecord *d = MakeDisplay(1, m);
    EXPECT_EQ(menu_WindowOpened(d), 0);
    ASSERT_EQ(adapter.menuEntries(), std::vector<std::string>{"SetMenuBar"});
    EXPECT_EQ(adapter.menuCalls[0].handle, reinterpret_cast<void *>(kHandle));
    // The strip gets the list of titles itself, unlike a pop-up menu, which starts one level
    // lower.
    EXPECT_EQ(adapter.menuCalls[0].item, m->items);
    adapter.menuAnswer = 0;
    EXPECT_EQ(menu_WindowOpened(d), ERR_SETMENU);
    // Full screen shows no menu strip; a display without menu asks for none.
    adapter.menuCalls.clear();
    // The adapter still answers 0 here, so an unwanted call would show twice: as ERR_SETMENU and
    // in the list of calls.
    d->input.fullscreen = 1;
    EXPECT_EQ(menu_WindowOpened(d), 0);
    d->input.fullscreen = 0;
    DisplayRecord *plain = MakeDisplay(2, nullptr);
    EXPECT_EQ(menu_WindowOpened(plain), 0);
    EXPECT_TRUE(adapter.menuCalls.empty());
    // The adapter's OpenDisplay is told the items as tag 16.
    adapter.menuAnswer = 1;
    uint32_t flags = 0;
    ASSERT_EQ(disp_AdapterOpenDisplay(L, d, &flags), 0);
    ASSERT_EQ(adapter.opens.size(), 1u);
    bool found = false;
    for (const AdapterTag &t : adapter.opens[0].tags)
        if (t.tag == 16) {
            found = true;
            EXPECT_EQ(t.value, uintptr_t(m->items));
        }
    // Without this check the loop would also pass if the tag were missing altogether.
    EXPECT_TRUE(found);
}

TEST_F(Menus, TheMenuOptionOfDisplays)
{
    MenuNode *m = MakeMenu();
    // The display is not open, so the option just sets d->menu and there is no window to update.
    DisplayRecord *d = MakeDisplay(1, nullptr, false);
    // The listing returns its table at stack index 1, where menu_ReadDisplayOption is told to
    // look. The stack is cleared before the code is handed back.
    auto option = [&](const char *listing) {
        EXPECT_EQ(mvtest::RunListing(L, listing), 0);
        const int32_t err = menu_ReadDisplayOption(L, d, 1);
        vm_SetTop(L, 0);
        return err;
    };
    const char *withMenu1 = "newtable r0, 0, 0\nsetindex r0, \"menu\", 1\nreturn r0, values=1\n";
    EXPECT_EQ(option(withMenu1), 0);
    EXPECT_EQ(d->menu, m);
    // A menu that cannot be found leaves the display with the one it had, while -1 below detaches
    // it on purpose.
    EXPECT_EQ(option("newtable r0, 0, 0\nsetindex r0, \"menu\", 4\nreturn r0, values=1\n"), ERR_FINDMENU);
    EXPECT_EQ(d->menu, m);
    EXPECT_EQ(option("newtable r0, 0, 0\nsetindex r0, \"menu\", -1\nreturn r0, values=1\n"), 0);
    EXPECT_EQ(d->menu, nullptr);
    Install(0);
    EXPECT_EQ(option(withMenu1), ERR_DISPLAYADAPTERSUPPORT);
    // An adapter without menus refuses the option, not the display: a table that does not mention
    // a menu is still accepted.
    EXPECT_EQ(option("newtable r0, 0, 0\nreturn r0, values=1\n"), 0);
}

TEST_F(Menus, SetDisplayAttributesGivesTheWindowItsNewStrip)
{
    // The window's monitor comes from the adapter too.
    Install(DISPADAPTER_MENUS | DISPADAPTER_MONITORS);
    // Install filled the table, but its monitor entry has to be replaced before use. So the
    // adapter is taken out, the entry changed, and the same table set again.
    disp_RemoveDisplayAdapter();
    adapter.table.GetMonitorInfo = [](int32_t, int32_t, void **array, uintptr_t) -> int32_t {
        // The array is static because the caller reads it through the pointer after the function
        // has returned. It describes one monitor of 1280 by 1024, followed by zeros.
        static int32_t monitors[] = {0, 0, 1280, 1024, 0, 0, 0, 0};
        *array = monitors;
        return 0;
    };
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(disp_SetDisplayAdapter(&plugin, &adapter.table, DISPADAPTER_MENUS | DISPADAPTER_MONITORS, nullptr), 0);
    plr_SetCanInstallAdapter(0);
    MenuNode *first = MakeMenu(1);
    MenuNode *second = MakeMenu(2);
    DisplayRecord *d = MakeDisplay(1, first);
    // Applies a table with nothing but the menu field, as a script would that changes just the
    // menu.
    auto apply = [&](int32_t menu) {
        vm_SetTop(L, 0);
        vm_NewTable(L);
        aux_SetIntegerField(L, "menu", menu);
        const int32_t err = disp_ApplyDisplayAttributes(L, 1, d, 1);
        vm_SetTop(L, 0);
        return err;
    };
    // Saving reads the attributes of the five items without a submenu. These are the five
    // GetMenuAttributes calls expected below, ahead of the one SetMenuBar.
    ASSERT_EQ(menu_SaveItemStates(d), 0);
    EXPECT_EQ(apply(2), 0);
    EXPECT_EQ(d->menu, second);
    EXPECT_EQ(d->menuSnapshot, nullptr) << "the states of the old tree went with it";
    // No SetMenuAttributes follows the new strip: the saved states point at items of the old tree
    // and must not be applied to the new one.
    ASSERT_EQ(adapter.menuEntries(), (std::vector<std::string>{"GetMenuAttributes", "GetMenuAttributes",
                                                                "GetMenuAttributes", "GetMenuAttributes",
                                                                "GetMenuAttributes", "SetMenuBar"}));
    EXPECT_EQ(adapter.menuCalls.back().item, second->items);
    EXPECT_EQ(adapter.menuCalls.back().handle, reinterpret_cast<void *>(kHandle));
    // The old menu is free again.
    EXPECT_EQ(Call("FreeMenu", {"1"}), 0);
    first = MakeMenu(1);
    adapter.menuAnswer = 0;
    EXPECT_EQ(apply(1), ERR_SETMENU);
    adapter.menuAnswer = 1;
    adapter.menuCalls.clear();
    // The same menu again, a full screen, a closed window: no strip is set.
    EXPECT_EQ(apply(1), 0);
    d->input.fullscreen = 1;
    EXPECT_EQ(apply(2), 0);
    d->input.fullscreen = 0;
    EXPECT_TRUE(adapter.menuCalls.empty());
    d->input.state = DISPSTATE_CLOSED;
    d->input.platformHandle = 0;
    // This block takes the place of states saved when the window closed. Changing the menu has to
    // free it although there is no window to update.
    d->menuSnapshot = os_Alloc(sizeof(MenuStateEntry), 1);
    EXPECT_EQ(apply(1), 0);
    EXPECT_EQ(d->menu, first);
    EXPECT_EQ(d->menuSnapshot, nullptr) << "a closed window's states of the old tree go too";
    EXPECT_EQ(apply(-1), 0);
    EXPECT_EQ(d->menu, nullptr);
    EXPECT_TRUE(adapter.menuCalls.empty());
}

TEST_F(Menus, ItemStatesSurviveAWindowReCreation)
{
    Install(DISPADAPTER_MENUS);
    MenuNode *m = MakeMenu();
    DisplayRecord *d = MakeDisplay(1, m);
    // Gives the test adapter the flags of the tree to start from, as a real one would read them
    // when it builds the strip.
    adapter.takeTree(m->items);
    EXPECT_EQ(Call("SelectMenuItem", {"1", "s:rb"}), 0);
    EXPECT_EQ(Call("DeselectMenuItem", {"1", "s:tog"}), 0);
    EXPECT_EQ(Call("DisableMenuItem", {"1", "s:deep"}), 0);
    // The adapter's group logic is its own; the test adapter only keeps bits.
    adapter.menuStates[Item(m, "ra")] &= ~uint32_t(MENUITEM_SELECTED);
    // A copy, because the adapter's map is cleared below to play the part of a new window.
    const auto before = adapter.menuStates;

    ASSERT_EQ(menu_SaveItemStates(d), 0);
    ASSERT_NE(d->menuSnapshot, nullptr);
    const auto *entries = static_cast<const MenuStateEntry *>(d->menuSnapshot);
    // Every item without a submenu, with its radio head; then the end entry.
    std::vector<std::string> ids;
    // The array carries no length; an entry with a null item ends it.
    for (const MenuStateEntry *e = entries; e->item; e++) {
        ids.push_back(e->item->id ? e->item->id : "-");
        EXPECT_EQ(e->attributes, before.at(e->item)) << ids.back();
        // A radio run is named by its first item, so ra and rb both point at ra; the other items
        // have no head.
        const bool radio = e->item->flags & MENUITEM_RADIO;
        EXPECT_EQ(e->radioGroupHead, radio ? Item(m, "ra") : nullptr) << ids.back();
    }
    // The entries follow the tree depth first. The two titles and Sub are absent because they have
    // submenus.
    EXPECT_EQ(ids, (std::vector<std::string>{"ra", "rb", "p", "tog", "deep"}));

    // The new window shows the tree as built, until the saved states come back.
    adapter.menuStates.clear();
    adapter.menuCalls.clear();
    // The new window has another handle, so a call that still went to the old one would be caught
    // by the loop below.
    d->input.platformHandle = kHandle + 1;
    d->input.state = DISPSTATE_OPEN;
    ASSERT_EQ(menu_WindowOpened(d), 0);
    // The strip has to come first: restoring states before it would address items the new window
    // does not have yet.
    EXPECT_EQ(adapter.menuCalls.front().entry, "SetMenuBar");
    for (const auto &c : adapter.menuCalls)
        EXPECT_EQ(c.handle, reinterpret_cast<void *>(kHandle + 1));
    for (const auto &[item, state] : before) {
        // Items with a submenu are in the adapter's map but not in the snapshot, so nothing is
        // restored for them.
        if (!item->submenu) {
            EXPECT_EQ(adapter.menuStates.at(item), state) << (item->id ? item->id : "-");
        }
    }
    // Restoring uses the snapshot up, so a later opening does not apply stale states.
    EXPECT_EQ(d->menuSnapshot, nullptr);
}

TEST_F(Menus, ClosingWithModeThirtyTwoSavesTheStates)
{
    // Without an adapter the platform reports no attribute set; the entries are there all the same.
    MenuNode *m = MakeMenu();
    DisplayRecord *d = MakeDisplay(1, m);
    // No real window stands behind this display, so the close must not find a handle to work on.
    d->input.platformHandle = 0;
    // Closing for a re-creation does not save states by itself; that takes DISPCLOSE_SAVEMENU as
    // well.
    ASSERT_EQ(disp_CloseWindow(L, d, nullptr, DISPCLOSE_REOPEN), 0);
    EXPECT_EQ(d->menuSnapshot, nullptr);
    // The first close left the display closed, so the state is set back for the second to have
    // something to close.
    d->input.state = DISPSTATE_OPEN;
    ASSERT_EQ(disp_CloseWindow(L, d, nullptr, DISPCLOSE_REOPEN | DISPCLOSE_SAVEMENU), 0);
    ASSERT_NE(d->menuSnapshot, nullptr);
    size_t count = 0;
    // Even tog, selected in the tree, has 0 here: the snapshot records what the window reports,
    // not the flags of the tree.
    for (const auto *e = static_cast<const MenuStateEntry *>(d->menuSnapshot); e->item; e++, count++)
        EXPECT_EQ(e->attributes, 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(d->input.state, uint32_t(DISPSTATE_CLOSED));
}

TEST_F(Menus, NothingIsSavedOrRestoredInAModeSwitchedFullScreen)
{
    Install(DISPADAPTER_MENUS);
    MenuNode *m = MakeMenu();
    DisplayRecord *d = MakeDisplay(1, m);
    d->fullscreenModeSwitch = 1;
    EXPECT_EQ(menu_SaveItemStates(d), 0);
    EXPECT_EQ(d->menuSnapshot, nullptr);
    d->fullscreenModeSwitch = 0;
    ASSERT_EQ(menu_SaveItemStates(d), 0);
    // Comparing the pointer later shows that the skipped restore neither frees nor replaces the
    // snapshot, which remains for a window that has a strip.
    void *kept = d->menuSnapshot;
    ASSERT_NE(kept, nullptr);
    adapter.menuCalls.clear();
    d->fullscreenModeSwitch = 1;
    EXPECT_EQ(menu_RestoreItemStates(d), 0);
    EXPECT_EQ(d->menuSnapshot, kept);
    EXPECT_TRUE(adapter.menuCalls.empty());
    // A snapshot that cannot be allocated is out of memory, and no older one stays.
    d->fullscreenModeSwitch = 0;
    // A snapshot is still there from before, so the null pointer below shows that the old one is
    // released even when its replacement fails.
    os_FailNthAlloc(1);
    EXPECT_EQ(menu_SaveItemStates(d), ERR_MEM);
    EXPECT_EQ(d->menuSnapshot, nullptr);
}

TEST_F(Menus, ASelectionTheAdapterReportsIsPostedAsOnMenuSelect)
{
    Install(DISPADAPTER_MENUS);
    MenuNode *m = MakeMenu();
    DisplayRecord *d = MakeDisplay(1, m);
    struct Case {
        MenuItem *item;
        uintptr_t flags;
        int32_t selected;
        const char *id;
    } cases[] = {
        {Item(m, "tog"), 2, 1, "tog"},
        {Item(m, "deep"), 0, 0, "deep"},
        {m->items, 3, 1, ""},  // a title has no id
    };
    for (const Case &c : cases) {
        // The adapter reports three words: the window handle, the item's address and the item's
        // flags.
        uintptr_t data[3] = {kHandle, reinterpret_cast<uintptr_t>(c.item), c.flags};
        EXPECT_EQ(evt_PostPluginEvent(L, PLUGEVT_MENUSELECT, data), 0);
    }
    // The queue is shared with other threads, so it is walked under its lock. The events must come
    // in the order in which they were posted.
    evt_LockInputQueue();
    const InputEvent *e = evt_FirstQueuedEvent();
    for (const Case &c : cases) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, uint32_t(IEV_MENUSELECT));
        // The event carries the display that the handle was resolved to, not the handle.
        EXPECT_EQ(e->display, d);
        EXPECT_EQ(e->c, c.selected);
        // For an item without an id the event has an empty string, so its reader need not check
        // for null.
        EXPECT_STREQ(static_cast<const char *>(e->extra), c.id);
        EXPECT_NE(e->extra, c.item->id) << "the event owns a copy";
        e = e->next;
    }
    evt_UnlockInputQueue();
}

TEST_F(Menus, AParseThatRaisesFreesWhatItBuilt)
{
    // A "flags" of the wrong type raises in the middle of a tree; the sanitizer's leak check sees
    // whether the items made before stayed behind.
    mvtest::RunListing(L, R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  setindex r1, 0, "Title"
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r3, 0, "Fine"
  setindex r3, "id", "fine"
  setindex r2, 0, r3
  newtable r3, 0, 0
  setindex r3, 0, "Bad"
  newtable r4, 0, 0
  setindex r3, "flags", r4
  setindex r2, 1, r3
  setindex r1, 1, r2
  setindex r0, 0, r1
  setglobal r0, "bad"
  return
)");
    vm_SetTop(L, 0);
    CommandStatus s = CreateFromGlobal(3, "bad");
    vm_SetTop(L, 0);
    // The code is that of a table field that should be a number. The stack unwinds past the parser
    // here, so the items built so far must be released on that path too.
    EXPECT_EQ(s.raised, ERR_NUMTABLEARG);
    // The menu joins the list only after its tree is complete, so a failed parse leaves no
    // half-made entry.
    EXPECT_EQ(*menu_ListHead(), nullptr);
}

// ---- declared menus ----

struct Bytes : std::string {
    // A length in two bytes, high byte first, then the characters without a terminator: "File"
    // becomes 00 04 46 69 6C 65.
    Bytes &text(const std::string &s)
    {
        return i16(int16_t(s.size())).raw(s);
    }
    Bytes &i16(int16_t v)
    {
        // The value goes through uint16_t so that a negative length keeps its bit pattern: -2 is
        // written as FF FE.
        push_back(char(uint16_t(v) >> 8));
        push_back(char(v & 0xFF));
        return *this;
    }
    Bytes &u32(uint32_t v)
    {
        // Highest byte first, like the lengths, whatever the byte order of the host.
        for (int shift = 24; shift >= 0; shift -= 8)
            push_back(char(v >> shift));
        return *this;
    }
    Bytes &u8(uint8_t v)
    {
        push_back(char(v));
        return *this;
    }
    Bytes &raw(const std::string &s)
    {
        append(s);
        return *this;
    }
    // A whole item without submenu: label, id, hotkey, flags.
    Bytes &item(const std::string &label, const std::string &id, const std::string &hotkey, uint32_t flags)
    {
        // The marker is left out because its value depends on what follows; tests append it with
        // u8.
        return text(label).text(id).text(hotkey).u32(flags);
    }
};

class DeclaredMenus : public Menus {
protected:
    mvtest::TempDir dir;

    int32_t Read(const std::string &bytes, DeclaredObject *obj)
    {
        // The bytes go through a real file because the reader takes a FileHandle. The file is
        // closed whether or not the reading succeeds.
        const std::string path = dir / "menu.bin";
        mvtest::writeFile(path, bytes);
        FileHandle *f = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
        EXPECT_NE(f, nullptr);
        const int32_t err = menu_ReadDeclaredMenu(f, obj);
        file_Close(f);
        return err;
    }

    // Writes the tree as nested [label|id|hotkey|flags] groups, so that one string comparison
    // covers structure and contents. A null string appears as "-", which tells it apart from an
    // empty one.
    static std::string Describe(const MenuItem *items)
    {
        std::string s;
        for (const MenuItem *it = items; it; it = it->next) {
            s += "[";
            s += it->label ? it->label : "-";
            s += "|" + std::string(it->id ? it->id : "-") + "|" + std::string(it->hotkey ? it->hotkey : "-") + "|" +
                 std::to_string(it->flags);
            if (it->submenu)
                s += Describe(it->submenu);
            s += "]";
        }
        return s;
    }
};

TEST_F(DeclaredMenus, TheReaderFollowsMarkersAndLengths)
{
    // The marker after an item says what comes next: 0 ends the list, 1 another item of the same
    // list, 2 a submenu. When a submenu has ended, its parent's own marker follows, which is why
    // two zeros can stand in a row.
    Bytes tree;
    tree.item("File", "", "", 0).u8(2);
    tree.item("Open", "open", "O", 1).u8(1);
    // Strings of length 0 are read as null pointers, hence the dashes in the expected text.
    tree.item("", "", "", 0).u8(1);  // a separator
    tree.item("Quit", "quit", "", 4).u8(2);
    tree.item("Now", "now", "", 8).u8(0).u8(0);  // end of the submenu, then of Quit's list
    tree.u8(1);                                   // after File: another title
    tree.item("Help", "", "", 0).u8(0);
    DeclaredObject obj{};
    ASSERT_EQ(Read(tree, &obj), 0);
    auto *menu = static_cast<DeclaredMenu *>(obj.typeData);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Describe(menu->items),
              "[File|-|-|0[Open|open|O|1][-|-|-|0][Quit|quit|-|4[Now|now|-|8]]][Help|-|-|0]");
    // Freed with the declaration; the sanitizer checks that nothing stays.
    obj.type = DECL_MENU;
    // obj lives on the stack, but apl_FreeDeclaredObject also frees the declaration itself. So it
    // is copied into a block from os_Alloc, which takes over the tree; obj must not be used for it
    // afterwards.
    void *keep = os_Alloc(sizeof(DeclaredObject), 1);
    std::memcpy(keep, &obj, sizeof obj);
    apl_FreeDeclaredObject(static_cast<DeclaredObject *>(keep));
}

TEST_F(DeclaredMenus, BrokenRecordsGiveTheirErrors)
{
    // A record that is intact up to the label, for the cases that break at the id or later.
    auto header = [] { return Bytes().text("File"); };
    // The code depends on the field. A label cut short, flags, markers and following items give
    // ERR_READ; a bad id or hotkey gives ERR_MEM, even if its length cannot be read. For the
    // label, ERR_MEM is left to a negative length.
    struct Case {
        const char *what;
        std::string bytes;
        int32_t code;
    } cases[] = {
        {"a short label", Bytes().i16(10).raw("abc"), ERR_READ},
        {"no label length", Bytes(), ERR_READ},
        {"a negative label length", Bytes().i16(-2), ERR_MEM},
        {"a negative id length", header().i16(-1), ERR_MEM},
        {"an unreadable id length", header(), ERR_MEM},
        {"a short id", header().i16(8).raw("ab"), ERR_MEM},
        {"a negative hotkey length", header().text("id").i16(-30000), ERR_MEM},
        {"an unreadable hotkey length", header().text("id").u8(0), ERR_MEM},
        {"no flags", header().text("").text(""), ERR_READ},
        {"no marker", header().text("").text("").u32(0), ERR_READ},
        {"no item after a marker", Bytes().item("A", "", "", 0).u8(1), ERR_READ},
        {"no marker after a submenu", Bytes().item("A", "", "", 0).u8(2).item("B", "", "", 0).u8(0), ERR_READ},
    };
    for (const Case &c : cases) {
        DeclaredObject obj{};
        EXPECT_EQ(Read(c.bytes, &obj), c.code) << c.what;
        // The caller gets no part of a broken tree, so it has nothing to free after an error.
        EXPECT_EQ(obj.typeData, nullptr) << c.what;
    }
}

TEST_F(DeclaredMenus, NestingIsBoundedWhileReading)
{
    // Each level is an item whose marker opens the next list; a hostile applet could nest them
    // until the reader's stack ran out.
    auto nested = [](int levels) {
        // With three levels this writes L 2, L 2, L 0 and then 0 0: the innermost list ends first,
        // then each of the two outer items gets its marker.
        Bytes b;
        for (int i = 0; i < levels - 1; i++)
            b.item("L", "", "", 0).u8(2);
        b.item("L", "", "", 0).u8(0);
        for (int i = 0; i < levels - 1; i++)
            b.u8(0);
        return b;
    };
    DeclaredObject obj{};
    // The limit is inclusive: exactly MENU_MAXDECLAREDDEPTH levels are still read.
    ASSERT_EQ(Read(nested(MENU_MAXDECLAREDDEPTH), &obj), 0);
    // Deeper than CreateMenu takes, still read: CreateMenu refuses it with its own error.
    menu_TreeToTable(L, static_cast<DeclaredMenu *>(obj.typeData)->items);
    MenuItem *items = nullptr;
    // The tree was put on the stack as a table at index 1. The parser's own limit is lower than
    // the reader's, so the refusal comes from it and leaves items alone.
    EXPECT_EQ(menu_ParseTree(L, 1, 0, &items), ERR_MENUCOMPLEXITY);
    vm_SetTop(L, 0);
    obj.type = DECL_MENU;
    auto *owned = static_cast<DeclaredObject *>(os_Alloc(sizeof(DeclaredObject), 1));
    std::memcpy(owned, &obj, sizeof obj);
    apl_FreeDeclaredObject(owned);

    DeclaredObject deep{};
    EXPECT_EQ(Read(nested(MENU_MAXDECLAREDDEPTH + 1), &deep), ERR_MENUCOMPLEXITY);
    // The refusal has to come from counting levels on the way down, long before the input ends.
    EXPECT_EQ(Read(nested(100000), &deep), ERR_MENUCOMPLEXITY);
    EXPECT_EQ(deep.typeData, nullptr);
}

TEST_F(DeclaredMenus, PreloadCreatesTheMenuFromTheTableForm)
{
    Bytes tree;
    tree.item("View", "", "", 0).u8(2);
    tree.item("Grid", "Grid", "G", MENUITEM_TOGGLE | MENUITEM_SELECTED).u8(1);
    tree.item("", "", "", 0).u8(1);
    // The first zero after Out ends the list of Zoom, the second is Zoom's own marker and ends the
    // list of View. The one on the next line is the marker of View.
    tree.item("Zoom", "", "", 0).u8(2).item("In", "zin", "", MENUITEM_RADIO).u8(1).item("Out", "zout", "", MENUITEM_RADIO).u8(0).u8(0);
    tree.u8(0);
    DeclaredObject obj{};
    obj.id = 7;
    ASSERT_EQ(Read(tree, &obj), 0);
    // Taken before the menu is created, as the reference for the tree that comes out of the
    // conversion to a table and back.
    const std::string declared = Describe(static_cast<DeclaredMenu *>(obj.typeData)->items);
    ASSERT_EQ(menu_CreateDeclaredMenu(L, &obj), 0);
    const ObjectId id{7, nullptr};
    MenuNode *m = nullptr;
    ASSERT_EQ(menu_FindMenu(&id, &m), 0);
    EXPECT_EQ(Describe(m->items), declared);
    // The two trees have different owners: apl_FreeDeclaredObject frees the declared one,
    // menu_FreeAll in TearDown the other. A shared tree would be freed twice.
    EXPECT_NE(m->items, static_cast<DeclaredMenu *>(obj.typeData)->items) << "the menu has a tree of its own";
    obj.type = DECL_MENU;
    auto *owned = static_cast<DeclaredObject *>(os_Alloc(sizeof(DeclaredObject), 1));
    std::memcpy(owned, &obj, sizeof obj);
    apl_FreeDeclaredObject(owned);
}

TEST_F(Menus, ShutdownFreesEveryMenu)
{
    MakeMenu(1);
    MakeMenu(2);
    // The global "tree" is still there from MakeMenu. With Nil as id the command chooses the
    // identity itself and returns it.
    CommandStatus s = CreateFromGlobal(std::nan(""), "tree");
    ASSERT_EQ(s.returned, 0);
    ASSERT_EQ(vm_Type(L, 1), VT_LIGHTUSERDATA);
    MenuNode *automatic = static_cast<MenuNode *>(vm_ToUserdata(L, 1));
    vm_SetTop(L, 0);
    // The returned handle is the address of the node, which is unique as long as the menu exists.
    EXPECT_EQ(automatic->header.handle, automatic);
    std::vector<int32_t> order;
    for (ObjectNode *n = *menu_ListHead(); n; n = n->next)
        order.push_back(n->id);
    // New menus are added at the end of the list, and one without a number has id 0, so lookups
    // have to tell such menus apart by handle.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 0}));
    // TearDown calls menu_FreeAll a second time, so it also has to work on an empty list.
    menu_FreeAll(L);
    EXPECT_EQ(*menu_ListHead(), nullptr);
}

}  // namespace
