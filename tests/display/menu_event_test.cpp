// A selection that a display adapter reports reaches the script: plug-in event 14 becomes an
// OnMenuSelect of the display whose handle it names, dispatched to the handler the script
// installed, with the item's id.
#include <gtest/gtest.h>

#include "core/events/evt_lib_fixture.h"
#include "core/events/evt_queue.h"
#include "core/player/plr_startup.h"
#include "display/disp.h"
#include "display/disp_adapter.h"
#include "display/menu/menu.h"
#include "gfx/test_adapter.h"
#include "plugins/plug.h"
#include "vm/vm.h"

namespace {

using evtlibtest::Notes;
using gfxtest::FakeAdapter;

constexpr uintptr_t kHandle = 0x7A110;

// The event library as start-up opens it, with the display list's layer in place of the test
// display, the menu library, and a display of a test adapter that draws menus.
class MenuSelectEvents : public evtlibtest::EventLibrary {
protected:
    FakeAdapter adapter;
    PluginBase plugin{};
    DisplayRecord *display = nullptr;

    void SetUp() override
    {
        EventLibrary::SetUp();
        evt_SetEventsEnabled(1);
        ASSERT_EQ(disp_StartList(), 0);
        vm_RegisterConstants(L, "menu", menu_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(menu_InitLibrary(L), 0);
        vm_SetTop(L, 0);

        plugin.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
        FakeAdapter::current = &adapter;
        adapter.install(DISPADAPTER_MENUS);
        adapter.addDisplayEntries();
        adapter.addMenuEntries();
        plr_SetCanInstallAdapter(1);
        ASSERT_EQ(disp_SetDisplayAdapter(&plugin, &adapter.table, DISPADAPTER_MENUS, nullptr), 0);
        plr_SetCanInstallAdapter(0);

        const ObjectId id{3, nullptr};
        display = disp_NewDisplayRecord(&id);
        ASSERT_NE(display, nullptr);
        disp_LinkDisplay(display);
        display->input.platformHandle = kHandle;
        display->input.state = DISPSTATE_OPEN;
        disp_SetCurrentDisplay(display);
    }

    void TearDown() override
    {
        disp_SetCurrentDisplay(nullptr);
        *disp_DisplayListHead() = nullptr;
        display->menu = nullptr;
        display->input.platformHandle = 0;
        evt_RemoveInputEvents(L, 0xFFFFFFFF, 1);
        disp_FreeDisplayContents(L, display, 1);
        os_Free(display);
        menu_FreeAll(L);
        disp_RemoveDisplayAdapter();
        FakeAdapter::current = nullptr;
        EventLibrary::TearDown();
    }
};

TEST_F(MenuSelectEvents, TheScriptsHandlerGetsTheDisplayTheItemAndTheState)
{
    RunOk(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  setindex r1, 0, "Title"
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r3, 0, "Grid"
  setindex r3, "id", "Grid"
  setindex r3, "flags", 1
  setindex r2, 0, r3
  newtable r3, 0, 0
  setindex r3, 0, "Plain"
  setindex r2, 1, r3
  setindex r1, 1, r2
  setindex r0, 0, r1
  getglobal r1, "createmenu"
  loadconst r2, 1
  move r3, r0
  call r1, args=2, results=0
  getglobal r1, "installeventhandler"
  newtable r2, 0, 0
  closure r3, handler
  setindex r2, "onmenuselect", r3
  call r1, args=1, results=0
  return
  function handler params=1
    getglobal r1, "note"
    move r2, r0
    call r1, args=1, results=0
    return
  end
)");
    const ObjectId menuId{1, nullptr};
    MenuNode *m = nullptr;
    ASSERT_EQ(menu_FindMenu(&menuId, &m), 0);
    display->menu = m;
    MenuItem *grid = m->items->submenu;
    MenuItem *plain = grid->next;
    // The adapter reports a toggle switched on, then an item without id.
    uintptr_t first[3] = {kHandle, reinterpret_cast<uintptr_t>(grid), 2};
    uintptr_t second[3] = {kHandle, reinterpret_cast<uintptr_t>(plain), 0};
    ASSERT_EQ(evt_PostPluginEvent(L, PLUGEVT_MENUSELECT, first), 0);
    ASSERT_EQ(evt_PostPluginEvent(L, PLUGEVT_MENUSELECT, second), 0);
    // A handle no display has is refused.
    uintptr_t stray[3] = {kHandle + 8, reinterpret_cast<uintptr_t>(grid), 2};
    EXPECT_EQ(evt_PostPluginEvent(L, PLUGEVT_MENUSELECT, stray), ERR_FINDDISPLAY);
    RunOk(R"(
  getglobal r0, "checkevent"
  call r0, args=0, results=0
  getglobal r0, "checkevent"
  call r0, args=0, results=0
  return
)");
    ASSERT_EQ(Notes::list.size(), 2u);
    const auto &on = Notes::list[0].fields, &plainSelect = Notes::list[1].fields;
    EXPECT_EQ(on.at("action"), "OnMenuSelect");
    EXPECT_EQ(on.at("id"), "3");
    EXPECT_EQ(on.at("item"), "Grid");
    EXPECT_EQ(on.at("selected"), "1");
    EXPECT_EQ(plainSelect.at("item"), "");
    EXPECT_EQ(plainSelect.at("selected"), "0");
}

}  // namespace
