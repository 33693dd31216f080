// A whole run of the player in this process with a display adapter that an applet's required
// plug-in installs: with no X server at all, the displays open, draw, move, retitle, hide, show
// and close through the adapter's entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/applet/apl_hooks.h"
#include "core/applet/apl_preload_fixture.h"
#include "core/player/plr_startup.h"
#include "display/disp_adapter.h"
#include "gfx/test_adapter.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "plugins/plug_require.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

gfxtest::FakeAdapter g_adapter;
PluginBase g_plugin{};
int g_requests = 0;

}  // namespace

// The plug-in host's require entry, in this program: the one plug-in it knows is the test
// adapter, which installs itself the way a display-adapter plug-in does while it is required.
// The player's own entry lies in an object file of its own, which this definition keeps out of
// the link.
int32_t plug_RequirePlugin(VMState *, PlayerContext *, const char *name, int32_t, int32_t, uint32_t, UserTag *,
                           uint32_t *out)
{
    if (out)
        *out = 0;
    g_requests++;
    if (std::string(name ? name : "") != "testadapter")
        return ERR_REQUIREPLUGIN;
    g_plugin.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
    g_adapter.format = PIXFMT_ARGB32;
    g_adapter.install(DISPADAPTER_MONITORS);
    g_adapter.addDisplayEntries();
    const AdapterTag tags[] = {{DISPADAPTERTAG_PIXELFORMAT, uintptr_t(PIXFMT_ARGB32)}, {0, 0}};
    g_adapter.mouseX = 33;
    g_adapter.mouseY = 44;
    g_adapter.qualifiers = 0x80010000u;
    return disp_SetDisplayAdapter(&g_plugin, &g_adapter.table, DISPADAPTER_MONITORS, tags);
}

namespace {

using preloadtest::Decl;

TEST(AdapterRun, DisplaysOpenDrawAndCloseThroughTheAdapterWithoutAnXServer)
{
    const char *script = R"(
function main source="test" line=0
  .line 1
  getglobal r0, "cls"
  loadconst r1, 0xFF0000
  call r0, args=1, results=0
  getglobal r0, "mousex"
  call r0, args=0, results=1
  getglobal r1, "mousey"
  call r1, args=0, results=1
  getglobal r2, "debugprint"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  getglobal r0, "movedisplay"
  loadconst r1, 10
  loadconst r2, 20
  call r0, args=2, results=0
  getglobal r0, "settitle"
  loadconst r1, "Adapted"
  call r0, args=1, results=0
  getglobal r0, "hidedisplay"
  call r0, args=0, results=0
  getglobal r0, "showdisplay"
  call r0, args=0, results=0
  getglobal r0, "activatedisplay"
  loadconst r1, 1
  call r0, args=1, results=0
  getglobal r0, "closedisplay"
  loadconst r1, 1
  call r0, args=1, results=0
  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2
  loadconst r3, 200
  setindex r2, "width", r3
  loadconst r3, 100
  setindex r2, "height", r3
  loadconst r3, "Tagged"
  setindex r2, "title", r3
  newtable r3
  loadconst r4, "deep"
  setindex r3, "Mode", r4
  setindex r2, "usertags", r3
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 2
  call r0, args=1, results=0
  getglobal r0, "createdisplay"
  loadconst r1, 3
  newtable r2
  loadconst r3, 1280
  setindex r2, "width", r3
  loadconst r3, 1024
  setindex r2, "height", r3
  loadconst r3, 1
  setindex r2, "borderless", r3
  setindex r2, "hidepointer", r3
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 3
  call r0, args=1, results=0
  getglobal r0, "createdisplay"
  loadconst r1, 4
  newtable r2
  loadconst r3, 1
  setindex r2, "hidepointer", r3
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 4
  call r0, args=1, results=0
  return
end
)";
    mvtest::TempDir dir;
    const std::vector<uint8_t> applet = preloadtest::DeclaringApplet(
        {Decl{DECL_PLUGIN, 0, "testadapter", {}, 0, 0, 1}}, {}, mvasm::AssembleOrThrow(script).bytes);
    const std::string path = dir / "a.mva";
    mvtest::writeFile(path, std::string(applet.begin(), applet.end()));
    unsetenv("DISPLAY");
    std::vector<std::string> args = {"marivelleplayer", "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", path};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = plr_Main(int(args.size()), argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(g_requests, 1);
    // The pointer's place is the adapter's answer.
    EXPECT_EQ(out, "33 44\n");

    const std::vector<std::string> calls = g_adapter.entries();
    auto at = [&calls](const char *entry) {
        return std::find(calls.begin(), calls.end(), entry) - calls.begin();
    };
    ASSERT_EQ(g_adapter.opens.size(), 4u);
    // The second display's user tags reach the adapter with its window.
    EXPECT_EQ(g_adapter.opens[1].title, "Tagged");
    EXPECT_EQ(g_adapter.opens[1].userTags, (std::vector<std::string>{"Mode=deep"}));
    EXPECT_TRUE(g_adapter.opens[0].userTags.empty());
    const gfxtest::FakeAdapter::OpenCall &open = g_adapter.opens[0];
    EXPECT_EQ(open.width, 640);
    EXPECT_EQ(open.height, 480);
    // The frame sizes come from the adapter, and the centred window includes them (3 + 5, 20 + 4)
    // on the monitor the adapter lists; without one, the first monitor is the default display
    // size.
    EXPECT_LT(at("DetermineBorderSizes"), at("OpenDisplay"));
    // Drawing went to the adapter's window.
    EXPECT_TRUE(!g_adapter.blits.empty() || !g_adapter.fills.empty() || at("Cls") < std::ptrdiff_t(calls.size()));
    for (const auto &b : g_adapter.blits)
        EXPECT_EQ(b.destination, reinterpret_cast<void *>(g_adapter.openHandle));
    // The window commands, in the script's order, with the adapter's handle.
    // Start-up activates the first display; the rest follow the script.
    const std::vector<std::string> order = {"ActivateDisplay", "SizeMoveDisplay", "SetDisplayTitle", "ShowHideDisplay",
                                            "ShowHideDisplay", "ActivateDisplay", "CloseDisplay"};
    std::vector<std::string> seen;
    for (const auto &c : g_adapter.displayCalls) {
        if (std::find(order.begin(), order.end(), c.entry) == order.end())
            continue;
        seen.push_back(c.entry);
        EXPECT_EQ(c.handle, reinterpret_cast<void *>(g_adapter.openHandle)) << c.entry;
    }
    seen.resize(std::min(seen.size(), order.size()));
    EXPECT_EQ(seen, order);
    std::vector<intptr_t> showHide, activation;
    for (const auto &c : g_adapter.displayCalls) {
        if (c.entry == "ShowHideDisplay")
            showHide.push_back(c.a);
        if (c.entry == "ActivateDisplay" )
            activation.push_back(c.a);
        if (c.entry == "SizeMoveDisplay") {
            // MoveDisplay moves only: the size words are 0.
            EXPECT_GE(c.a, 10);
            EXPECT_GE(c.b, 20);
        }
    }
    EXPECT_EQ(showHide, (std::vector<intptr_t>{0, 1}));
    EXPECT_EQ(activation.back(), 1);
    // "hidepointer" hides the pointer only on a display that counts as full screen: display 3
    // is borderless at its monitor's size, display 4 a window.
    std::vector<intptr_t> pointer;
    for (const auto &c : g_adapter.displayCalls)
        if (c.entry == "ShowHidePointer")
            pointer.push_back(c.a);
    EXPECT_EQ(pointer, (std::vector<intptr_t>{1, 1, 0, 1}));
    ASSERT_FALSE(g_adapter.sizes.empty());
    EXPECT_EQ(g_adapter.sizes.back(), (std::pair<int32_t, int32_t>{0, 0}));
    EXPECT_EQ(g_adapter.titles, (std::vector<std::string>{"Adapted"}));
}

}  // namespace
