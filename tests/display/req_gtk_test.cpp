// The desktop dialog layer: what loading reports about missing functions, the tables the dialogs
// use, and a dialog over a full-screen display on a real X server with a window manager (the
// transient hint, the input grab released while it is open, the thread's shutdown).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/player/plr_startup.h"
#include "display/requester/req_platform.h"
#include "display/x11/req_gtk.h"
#include "display/x11_window_fixture.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

// The toolkit and the libraries under it keep process-wide caches that they never free; only
// their own allocations are let off.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-x11-2.0.so\n"
           "leak:libgdk-x11-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libgio-2.0.so\n"
           "leak:libgdk_pixbuf\n";
}

namespace {

using mvtest::XServer;

struct NamesReset {
    ~NamesReset()
    {
        req_UnloadGtk();
        req_SetGtkLibraryNames(nullptr);
    }
};

TEST(GtkLayer, MissingFunctionsAreReportedWithTheirLibraryAndMissingGtkIsSilent)
{
    NamesReset reset;
    struct Case {
        const char *what;
        const char *names[GTKLIB_COUNT];
        std::string printed;
    };
    const std::string gobject = "WARNING: Library function %s not found in gobject_base!\n";
    auto lines = [](const std::string &format, std::initializer_list<const char *> names) {
        std::string out;
        for (const char *n : names) {
            std::string line = format;
            line.replace(line.find("%s"), 2, n);
            out += line;
        }
        return out;
    };
    const Case cases[] = {
        {"GObject lacks its functions",
         {"libpango-1.0.so.0", "libgtk-x11-2.0.so.0", "libglib-2.0.so.0", "libglib-2.0.so.0"},
         lines(gobject, {"g_object_unref", "g_type_check_instance_cast", "g_signal_connect_data",
                         "g_signal_handlers_block_matched", "g_signal_handlers_unblock_matched",
                         "g_signal_stop_emission_by_name"})},
        {"Pango lacks its functions",
         {"libglib-2.0.so.0", "libgtk-x11-2.0.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0"},
         lines("WARNING: Library function %s not found in pango_base!\n",
               {"pango_font_description_from_string", "pango_font_description_get_family",
                "pango_font_description_get_style", "pango_font_description_get_weight",
                "pango_font_description_free"})},
        {"all present", {"libpango-1.0.so.0", "libgtk-x11-2.0.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0"}, ""},
        {"no GTK", {"libpango-1.0.so.0", "libgtk-x11-2.0-missing.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        req_SetGtkLibraryNames(c.names);
        testing::internal::CaptureStdout();
        EXPECT_EQ(req_LoadGtk(), 0);
        EXPECT_EQ(req_LoadGtk(), 0);  // the second call does nothing
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        req_UnloadGtk();
    }
    // Without GTK nothing can be shown, whatever the server.
    const char *none[GTKLIB_COUNT] = {"libpango-1.0.so.0", "libgtk-x11-2.0-missing.so.0", "libglib-2.0.so.0",
                                      "libgobject-2.0.so.0"};
    req_SetGtkLibraryNames(none);
    req_LoadGtk();
    EXPECT_EQ(req_StartGtkThread(), 0);
    EXPECT_EQ(req_Gtk.g_malloc, nullptr);
}

TEST(GtkLayer, ButtonModesWeightsAndNumericText)
{
    const std::pair<const char *, int32_t> modes[] = {
        {nullptr, 3}, {"OK", 3}, {"ok", 3}, {"OK|Cancel", 0}, {"ok|cancel", 0}, {"Yes|No", 1},
        {"YES|no", 1}, {"Yes|No|Cancel", 2}, {"Yes", 4}, {"OK|", 4}, {"Yes|No|Maybe", 4}, {"", 4},
    };
    for (auto [text, mode] : modes)
        EXPECT_EQ(req_GtkButtonMode(text), mode) << (text ? text : "(none)");
    const std::pair<int32_t, int32_t> weights[] = {{100, 0},   {200, 40},  {300, 50},  {380, 75},  {400, 80},
                                                   {500, 100}, {600, 180}, {700, 200}, {800, 205}, {900, 210},
                                                   {1000, 215}, {350, 80}, {0, 80},    {650, 80}};
    for (auto [pango, weight] : weights)
        EXPECT_EQ(req_GtkFontWeight(pango), weight) << pango;
    const std::pair<std::string, std::string> texts[] = {
        {"abc", ""}, {"12", "12"}, {"a1b2", "12"}, {"-3.5e7", "-3.57"}, {"+1,5", "15"}, {"\xC3\xA9" "9", "9"},
    };
    for (const auto &[in, kept] : texts) {
        char out[64];
        int32_t n = req_GtkNumericFilter(in.c_str(), static_cast<int32_t>(in.size()), out);
        EXPECT_EQ(std::string(out, size_t(n)), kept) << in;
    }
}

// What the main thread does while a dialog is open: the display layer's event handling with
// the flags it gets, plug-in hooks never.
std::atomic<int> g_pumpCalls{0}, g_pumpOtherFlags{0}, g_hookCalls{0};

int32_t countPump(VMState *, uint32_t flags, uint32_t, uint32_t *result)
{
    g_pumpCalls++;
    if (flags != 2)
        g_pumpOtherFlags++;
    *result = 0;
    return 0;
}

uint32_t countHooks(VMState *, uint32_t, uintptr_t, uintptr_t)
{
    g_hookCalls++;
    return 0;
}

class GtkDialogs : public mvtest::X11WindowTest {
protected:
    XServer x;

    void TearDown() override
    {
        // The toolkit's thread goes before its server does.
        req_UnloadGtk();
        X11WindowTest::TearDown();
    }

    bool PointerFree()
    {
        mvtest::Peer peer(x.name);
        int r = XGrabPointer(peer.display, DefaultRootWindow(peer.display), False, ButtonPressMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
        XUngrabPointer(peer.display, CurrentTime);
        XSync(peer.display, False);
        return r == GrabSuccess;
    }

    std::string Search(const std::string &title)
    {
        std::string id = x.Run("timeout 20 xdotool search --sync --name '^" + title + "$' | head -n 1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        return id;
    }
};

TEST_F(GtkDialogs, DialogOverAGrabbedFullScreenIsTransientAndHasTheInput)
{
    ASSERT_TRUE(x.Start());
    x.MakeDefault();
    ASSERT_TRUE(x.StartWindowManager());
    ASSERT_EQ(x11_Init(), 0);
    ASSERT_EQ(req_LoadGtk(), 0);
    DisplayRecord *d = Make(0, 0, 1280, 1024, DISPF_BORDERLESS);
    d->fullscreenModeSwitch = 1;
    ASSERT_EQ(x11_OpenWindow(d, 1, nullptr, nullptr), 0);
    ASSERT_EQ(Win(d)->inputGrabbed, 1u);
    d->input.active = 1;
    ASSERT_FALSE(PointerFree());
    char parent[32];
    std::snprintf(parent, sizeof parent, "0x%lx", static_cast<unsigned long>(Win(d)->window));

    std::string transient;
    bool freeWhileOpen = false;
    std::thread driver([&] {
        std::string id = Search("Over full screen");
        if (id.empty())
            return;
        for (int i = 0; i < 50 && transient.find(parent) == std::string::npos; i++) {
            transient = x.Run("xprop -id " + id + " WM_TRANSIENT_FOR");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        freeWhileOpen = PointerFree();
        x.Run("xdotool windowactivate --sync " + id + " >/dev/null 2>&1; sleep 0.3; xdotool key Return");
    });
    // A script runs: the wait services its displays through the event step.
    VMState *L = vm_OpenState();
    AuxEventServices services{};
    services.checkEvents = countPump;
    services.callPluginHooks = countHooks;
    aux_SetEventServices(&services);
    plr_Run.mainState = L;
    plr_Run.scriptRunning = 1;
    int32_t choice = -5;
    EXPECT_EQ(req_PlatformSystemRequest(L, d, "Over full screen", "Body %s", "OK|Cancel", REQICON_QUESTION, 1,
                                        &choice),
              0);
    driver.join();
    plr_Run.scriptRunning = 0;
    plr_Run.mainState = nullptr;
    aux_SetEventServices(nullptr);
    vm_CloseState(L);
    EXPECT_GT(g_pumpCalls.load(), 5);
    EXPECT_EQ(g_pumpOtherFlags.load(), 0);
    EXPECT_EQ(g_hookCalls.load(), 0);
    EXPECT_EQ(choice, 1);
    EXPECT_NE(transient.find(std::string("window id # ") + parent), std::string::npos) << transient;
    EXPECT_TRUE(freeWhileOpen);
    EXPECT_FALSE(PointerFree());  // taken back after the dialog
    EXPECT_EQ(req_GtkThreadRunning(), 1u);
    EXPECT_EQ(req_GtkInitialised(), 1u);

    // The toolkit's X error handler ends the process on errors it did not expect; errors of the
    // player's own connections still reach the player's handler, which only records them.
    uint32_t errorsBefore = x11_ErrorCount();
    XMapWindow(Win(d)->display, Window(0x7FFFFF0));
    XSync(Win(d)->display, False);
    EXPECT_EQ(x11_LastError(), BadWindow);
    EXPECT_EQ(x11_ErrorCount(), errorsBefore + 1);

    // An idle thread is woken from its pause to end.
    auto start = std::chrono::steady_clock::now();
    req_UnloadGtk();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(req_GtkThreadRunning(), 0u);
}

}  // namespace

namespace {

// A toolkit whose dialogs cannot be made: every request comes back at once with -1.
void *fakeLoop(void *, gtk::gboolean)
{
    return nullptr;
}
gtk::gboolean fakeIteration(void *, gtk::gboolean)
{
    return 0;
}
gtk::Widget *noDialog()
{
    return nullptr;
}
gtk::Widget *noColourDialog(const char *)
{
    return nullptr;
}

// The hand-off through the shared block over many requests; ThreadSanitizer (tools/tsan/display.sh)
// checks that the parameters and answers cross only in the order the code field orders.
TEST(GtkLayer, RequestBlockHandOffOverManyRequests)
{
    GtkApi saved = req_Gtk;
    req_Gtk.g_main_loop_new = fakeLoop;
    req_Gtk.g_main_context_iteration = fakeIteration;
    req_Gtk.gtk_dialog_new = noDialog;
    req_Gtk.gtk_color_selection_dialog_new = noColourDialog;
    ASSERT_EQ(req_StartBareGtkThread(), 1);
    GtkRequestBlock *b = req_GtkRequestBlock();
    for (int i = 0; i < 60; i++) {
        uint32_t code = i % 2 ? GTKREQ_SYSTEM : GTKREQ_COLOUR;
        b->result = 7;
        b->title = "T";
        b->body = "B";
        b->buttonMode = 3;
        b->parentWindow = 0;
        req_WaitForGtk(b, code);
        ASSERT_EQ(b->code.load(), 0u);
        ASSERT_EQ(b->result, -1) << i;
    }
    auto start = std::chrono::steady_clock::now();
    req_StopGtkThread();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(req_GtkThreadRunning(), 0u);
    req_Gtk = saved;
}

}  // namespace
