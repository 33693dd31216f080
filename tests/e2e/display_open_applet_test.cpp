// Displays of whole runs: the applet's first display opens at start-up, CreateDisplay and
// OpenDisplay show a window of the asked size and colour, and the commands' refusals as codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <fstream>
#include <set>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

using e2e::BackgroundRun;
using e2e::Capture;
using e2e::CaptureWindow;
using e2e::expectTableCases;
using e2e::TableWriter;

const char *kSleep = R"(
  getglobal r0, "sleep"
  loadconst r1, 20000
  call r0, args=1, results=0
)";

class DisplayRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    void SetUp() override
    {
        if (!server.Start(24, 1280, 1024))
            GTEST_SKIP() << "no Xvfb";
    }
};

TEST_F(DisplayRun, TheFirstDisplayOpensAtStartUp)
{
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(std::string("  .line 1\n") + kSleep), {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Marivelle");
    ASSERT_FALSE(window.empty());
    const std::string geometry = server.Run("xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.find("Geometry: 640x480"), std::string::npos) << geometry;
    // Without a window manager the centred window stands at the middle of the screen.
    EXPECT_NE(geometry.find("Position: 320,272"), std::string::npos) << geometry;
    const Capture c = CaptureWindow(server, dir, window);
    ASSERT_EQ(c.width, 640);
    ASSERT_EQ(c.height, 480);
    for (size_t i = 0; i < c.rgb.size(); i++)
        ASSERT_EQ(c.rgb[i], 0) << "byte " << i;
}

TEST_F(DisplayRun, ACreatedDisplayShowsItsColourAtItsSize)
{
    const std::string listing = R"(
  .line 1
  getglobal r0, "createdisplay"
  loadnil r1, r1
  newtable r2
  loadconst r3, 320
  setindex r2, "width", r3
  loadconst r3, 200
  setindex r2, "height", r3
  loadconst r3, 0xFF0000
  setindex r2, "color", r3
  loadconst r3, "Red one"
  setindex r2, "title", r3
  call r0, args=2, results=1
  getglobal r4, "debugprint"
  getglobal r5, "gettype"
  move r6, r0
  call r5, args=1, results=1
  call r4, args=1, results=0
  getglobal r4, "opendisplay"
  move r5, r0
  call r4, args=1, results=0
)" + std::string(kSleep);
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Red one");
    ASSERT_FALSE(window.empty());
    // The automatic id is light userdata.
    EXPECT_EQ(mvtest::readFile(dir / "out.txt"), "9\n");
    const Capture c = CaptureWindow(server, dir, window);
    ASSERT_EQ(c.width, 320);
    ASSERT_EQ(c.height, 200);
    for (size_t i = 0; i < c.rgb.size(); i += 3)
        ASSERT_TRUE(c.rgb[i] == 0xFF && c.rgb[i + 1] == 0 && c.rgb[i + 2] == 0) << "pixel " << i / 3;
}

TEST_F(DisplayRun, ScaleFactorTwoMakesTheWindowTwiceAsLarge)
{
    const std::string listing = R"(
  .line 1
  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2
  loadconst r3, 320
  setindex r2, "width", r3
  loadconst r3, 200
  setindex r2, "height", r3
  loadconst r3, 2
  setindex r2, "scalefactor", r3
  loadconst r3, "Scaled"
  setindex r2, "title", r3
  call r0, args=2, results=0
  getglobal r4, "opendisplay"
  loadconst r5, 2
  call r4, args=1, results=0
)" + std::string(kSleep);
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Scaled");
    ASSERT_FALSE(window.empty());
    const std::string geometry = server.Run("xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.find("Geometry: 640x400"), std::string::npos) << geometry;
}

// Listing lines that call the command with literal arguments (tables included) and no results.
std::string callListing(const char *command, const std::vector<std::string> &args)
{
    std::ostringstream s;
    TableWriter w;
    for (size_t i = 0; i < args.size(); i++) {
        w.p = args[i].c_str();
        w.Value(int(20 + i * 10));
    }
    s << w.out.str() << "  getglobal r0, \"" << command << "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        s << "  move r" << i + 1 << ", r" << 20 + i * 10 << "\n";
    s << "  call r0, args=" << args.size() << ", results=0\n";
    return s.str();
}

// The root window's pixel (RGB) at x, y.
uint32_t RootPixel(const mvtest::XServer &server, const mvtest::TempDir &dir, int x, int y)
{
    const Capture c = CaptureWindow(server, dir, "root");
    if (x >= c.width || y >= c.height)
        return 0xFFFFFFFFu;
    const size_t i = (size_t(y) * size_t(c.width) + size_t(x)) * 3;
    return uint32_t(c.rgb[i]) << 16 | uint32_t(c.rgb[i + 1]) << 8 | c.rgb[i + 2];
}

// Polls the shell command until its output holds (or, with absent, lacks) the text; false after
// about ten seconds.
bool WaitFor(const mvtest::XServer &server, const std::string &cmd, const std::string &text, bool absent = false)
{
    for (int i = 0; i < 200; i++) {
        const bool has = server.Run(cmd + " 2>/dev/null").find(text) != std::string::npos;
        if (has != absent)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Sleeps ms milliseconds in the listing.
std::string SleepLines(int ms)
{
    return "  getglobal r0, \"sleep\"\n  loadconst r1, " + std::to_string(ms) + "\n  call r0, args=1, results=0\n";
}

// Polls the window's capture until it has the size and every pixel is what colour(x, y) asks;
// false after about ten seconds.
template <typename Colour>
bool WaitForPicture(const mvtest::XServer &server, const mvtest::TempDir &dir, const std::string &window, int width,
                    int height, Colour colour)
{
    for (int i = 0; i < 100; i++) {
        const Capture c = CaptureWindow(server, dir, window);
        bool same = c.width == width && c.height == height;
        for (int y = 0; same && y < height; y++)
            for (int x = 0; same && x < width; x++) {
                const size_t k = (size_t(y) * size_t(width) + size_t(x)) * 3;
                same = (uint32_t(c.rgb[k]) << 16 | uint32_t(c.rgb[k + 1]) << 8 | c.rgb[k + 2]) == colour(x, y);
            }
        if (same)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A display the script makes while it runs shows its colour, takes drawing, grows with its fill
// and closes, and the run ends normally.
TEST_F(DisplayRun, ADisplayMadeWhileTheScriptRunsDrawsResizesAndCloses)
{
    const std::string listing =
        "  .line 1\n" +
        callListing("createdisplay", {"2", R"({width=200, height=100, color=0x00FF00, title="Made"})"}) +
        callListing("opendisplay", {"2"}) + SleepLines(1500) + callListing("createbrush", {"5", "50", "40", "0xFF0000"}) +
        callListing("displaybrush", {"5", "10", "20"}) + SleepLines(1500) +
        callListing("changedisplaysize", {"300", "150"}) + SleepLines(1500) + callListing("closedisplay", {"2"}) +
        SleepLines(1500) + "  getglobal r0, \"debugprint\"\n  loadconst r1, \"closed\"\n  call r0, args=1, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Made");
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(WaitForPicture(server, dir, window, 200, 100, [](int, int) { return 0x00FF00u; }));
    const auto drawn = [](int x, int y) { return x >= 10 && x < 60 && y >= 20 && y < 60 ? 0xFF0000u : 0x00FF00u; };
    EXPECT_TRUE(WaitForPicture(server, dir, window, 200, 100, drawn));
    // The larger picture is the fill again where the old one did not reach.
    for (int i = 0; i < 100; i++) {
        const Capture c = CaptureWindow(server, dir, window);
        if (c.width == 300 && c.height == 150) {
            for (const auto &[x, y] : {std::pair{250, 120}, std::pair{299, 149}, std::pair{5, 5}}) {
                const size_t k = (size_t(y) * 300 + size_t(x)) * 3;
                EXPECT_EQ(uint32_t(c.rgb[k]) << 16 | uint32_t(c.rgb[k + 1]) << 8 | c.rgb[k + 2], 0x00FF00u) << x << "," << y;
            }
            break;
        }
        ASSERT_LT(i, 99) << "no 300 x 150 window";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        gone = server.Run("xdotool search --name '^Made$' 2>/dev/null").empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
    int status = -1;
    for (int i = 0; i < 200 && waitpid(run.pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mvtest::readFile(dir / "out.txt"), "closed\n");
}

// The fills of a display made while the script runs come out as the picture commands draw the
// same fills: a gradient and a brush texture beside BGPics of their own.
TEST_F(DisplayRun, FillsOfADisplayMadeWhileTheScriptRunsMatchThePictureCommands)
{
    const std::string gradient = "gradientstyle=2, gradientangle=30, gradientstartcolor=0xFF2000, gradientendcolor=0x0040FF";
    const std::string listing =
        "  .line 1\n" + callListing("createbrush", {"5", "7", "5", "0x3060C0"}) +
        callListing("createdisplay", {"2", "{width=120, height=80, x=0, y=0, fillstyle=2, " + gradient + ", title=\"G\"}"}) +
        callListing("opendisplay", {"2"}) +
        callListing("creategradientbgpic", {"20", "2", "0xFF2000", "0x0040FF", "120", "80", "30"}) +
        callListing("createdisplay", {"3", R"({bgpic=20, x=200, y=0, title="GB"})"}) + callListing("opendisplay", {"3"}) +
        callListing("createdisplay",
                    {"4", R"({width=90, height=60, x=0, y=200, fillstyle=3, texturebrush=5, title="T"})"}) +
        callListing("opendisplay", {"4"}) + callListing("createtexturedbgpic", {"21", "5", "90", "60"}) +
        callListing("createdisplay", {"6", R"({bgpic=21, x=200, y=200, title="TB"})"}) +
        callListing("opendisplay", {"6"}) + kSleep;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    for (const auto &[made, picture] : {std::pair{"G", "GB"}, std::pair{"T", "TB"}}) {
        const std::string a = run.Window(made), b = run.Window(picture);
        ASSERT_FALSE(a.empty() || b.empty()) << made << mvtest::readFile(dir / "out.txt");
        Capture ca, cb;
        for (int i = 0; i < 50 && (ca.rgb.empty() || ca.rgb != cb.rgb); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ca = CaptureWindow(server, dir, a);
            cb = CaptureWindow(server, dir, b);
        }
        ASSERT_FALSE(ca.rgb.empty()) << made;
        EXPECT_EQ(ca.width, cb.width);
        EXPECT_TRUE(ca.rgb == cb.rgb) << made;
        std::set<uint32_t> colours;
        for (size_t k = 0; k + 2 < ca.rgb.size(); k += 3)
            colours.insert(uint32_t(ca.rgb[k]) << 16 | uint32_t(ca.rgb[k + 1]) << 8 | ca.rgb[k + 2]);
        // The fill itself reached the window: the gradient's many colours, the brush's one.
        if (std::string(made) == "G")
            EXPECT_GT(colours.size(), 50u);
        else
            EXPECT_EQ(colours, std::set<uint32_t>{0x3060C0u});
    }
}

// Under a window manager: the title through the window's properties, MoveDisplay placing the
// framed window, and hiding as the manager's hidden state, shown again.
TEST_F(DisplayRun, TitleMoveHideAndShowUnderAWindowManager)
{
    ASSERT_TRUE(server.StartWindowManager());
    const std::string listing =
        "  .line 1\n" + callListing("createdisplay", {"2", R"({width=300, height=200, title="Managed"})"}) +
        callListing("opendisplay", {"2"}) + SleepLines(1500) + callListing("settitle", {R"("Renamed")"}) +
        callListing("movedisplay", {"100", "50"}) + SleepLines(2000) + callListing("hidedisplay", {}) +
        SleepLines(5000) + callListing("showdisplay", {}) + kSleep;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Managed");
    ASSERT_FALSE(window.empty()) << mvtest::readFile(dir / "out.txt");
    ASSERT_TRUE(WaitFor(server, "xprop -id " + window + " _NET_WM_NAME", "\"Renamed\""));
    EXPECT_NE(server.Run("xprop -id " + window + " WM_NAME").find("\"Renamed\""), std::string::npos);
    // The frame's outer corner stands at 100, 50: the window itself lies inside the frame.
    const std::string extents = server.Run("xprop -id " + window + " _NET_FRAME_EXTENTS");
    int left = -1, right = -1, top = -1, bottom = -1;
    const size_t eq = extents.find('=');
    ASSERT_NE(eq, std::string::npos) << extents;
    ASSERT_EQ(std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom), 4) << extents;
    EXPECT_GT(top, 0);
    EXPECT_TRUE(WaitFor(server, "xwininfo -id " + window, "Absolute upper-left X:  " + std::to_string(100 + left)))
        << server.Run("xwininfo -id " + window) << extents;
    EXPECT_NE(server.Run("xwininfo -id " + window).find("Absolute upper-left Y:  " + std::to_string(50 + top)),
              std::string::npos)
        << server.Run("xwininfo -id " + window) << extents;
    ASSERT_TRUE(WaitFor(server, "xprop -id " + window + " _NET_WM_STATE", "_NET_WM_STATE_HIDDEN"));
    EXPECT_TRUE(WaitFor(server, "xprop -id " + window + " _NET_WM_STATE", "_NET_WM_STATE_HIDDEN", true));
}

TEST_F(DisplayRun, FullScreenStandsOnABackfillThatCoversTheMonitor)
{
    const std::string listing =
        "  .line 1\n" +
        callListing("createdisplay", {"2", R"({width=320, height=200, color=0xFF0000, mode="FullScreen", title="Full"})"}) +
        callListing("opendisplay", {"2"}) + kSleep;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Full");
    ASSERT_FALSE(window.empty()) << mvtest::readFile(dir / "out.txt");
    const std::string geometry = server.Run("xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.find("Geometry: 320x200"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Position: 480,412"), std::string::npos) << geometry;
    // The backfill is the internal display of the default title, as large as the monitor.
    const std::string backfill = run.Window("Marivelle");
    ASSERT_FALSE(backfill.empty());
    const std::string bg = server.Run("xdotool getwindowgeometry " + backfill);
    EXPECT_NE(bg.find("Geometry: 1280x1024"), std::string::npos) << bg;
    EXPECT_NE(bg.find("Position: 0,0"), std::string::npos) << bg;
    // Both windows are borderless and fixed: no window manager frames them, and the screen shows
    // the picture in the middle of black.
    EXPECT_EQ(RootPixel(server, dir, 640, 512), 0xFF0000u);
    EXPECT_EQ(RootPixel(server, dir, 10, 10), 0u);
    EXPECT_EQ(RootPixel(server, dir, 1270, 1000), 0u);
}

TEST_F(DisplayRun, AColouredBackfillOfAFakeFullScreen)
{
    const std::string listing =
        "  .line 1\n" +
        callListing("createdisplay", {"2", R"({width=200, height=100, color=0x00FF00, mode="fakefullscreen", title="Fake", backfill={type="color", color=0x0000FF, hidetitlebar=1}})"}) +
        callListing("opendisplay", {"2"}) + kSleep;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Fake").empty()) << mvtest::readFile(dir / "out.txt");
    ASSERT_FALSE(run.Window("Marivelle").empty());
    EXPECT_EQ(RootPixel(server, dir, 640, 512), 0x00FF00u);
    EXPECT_EQ(RootPixel(server, dir, 100, 900), 0x0000FFu);
}

TEST_F(DisplayRun, APaletteDisplayShowsItsFillPenThroughThePalette)
{
    // Pen 2 of the four grey levels.
    const std::string listing =
        "  .line 1\n" +
        callListing("createdisplay", {"2", R"({palette=-992, fillpen=2, width=64, height=32, title="Pens"})"}) +
        callListing("opendisplay", {"2"}) + kSleep;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    const std::string window = run.Window("Pens");
    ASSERT_FALSE(window.empty()) << mvtest::readFile(dir / "out.txt");
    const Capture c = CaptureWindow(server, dir, window);
    ASSERT_EQ(c.width, 64);
    ASSERT_EQ(c.height, 32);
    const uint8_t grey = c.rgb[0];
    EXPECT_TRUE(grey > 0x40 && grey < 0xFF) << int(grey);
    for (size_t i = 0; i < c.rgb.size(); i++)
        ASSERT_EQ(c.rgb[i], grey) << "byte " << i;
}

TEST(DisplayFullScreen, OneFullScreenPerMonitorAndClosingTakesTheBackfillAway)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string listing =
        "  .line 1\n" + callListing("createdisplay", {"2", R"({width=320, height=200, mode="fullscreen", title="One"})"}) +
        callListing("opendisplay", {"2"}) +
        callListing("createdisplay", {"3", R"({width=320, height=200, mode="fullscreen", title="Two"})"}) +
        // Closing the first full screen frees the monitor again, and its backfill display goes.
        "  getglobal r0, \"opendisplay\"\n  loadconst r1, 3\n  callcode r0, args=1, results=1\n"
        "  getglobal r2, \"debugprint\"\n  move r3, r0\n  call r2, args=1, results=0\n" +
        callListing("closedisplay", {"2"}) + callListing("opendisplay", {"3"}) +
        "  getglobal r0, \"getattribute\"\n  loadconst r1, 21\n  loadconst r2, 3\n  loadconst r3, 42\n"
        "  call r0, args=3, results=1\n  getglobal r2, \"debugprint\"\n  move r3, r0\n  call r2, args=1, results=0\n" +
        callListing("closedisplay", {"3"}) + callListing("opendisplay", {"2"}) +
        // The script may free the backfill display itself (the fourth display of the list); the
        // full screen then goes on without it, switching to a window and back.
        "  getglobal r0, \"getobjects\"\n  loadconst r1, 21\n  call r0, args=1, results=1\n"
        "  getindex r5, r0, 3\n  getglobal r6, \"freedisplay\"\n  move r7, r5\n  call r6, args=1, results=0\n" +
        callListing("changedisplaymode", {"1"}) + callListing("changedisplaymode", {"2"}) +
        callListing("closedisplay", {"2"}) + callListing("opendisplay", {"2"}) + callListing("opendisplay", {"3"});
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, 7), "1556\n2\n") << r.out;
    EXPECT_NE(r.out.find("Monitor 1 is already in fullscreen mode!"), std::string::npos) << r.out;
}

// A full screen on X.Org's dummy driver switches its monitor to the smallest mode it fits in, and
// closing puts the mode back.
TEST(DisplayFullScreen, SwitchesTheScreenModeAndClosingRestoresIt)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    const std::string config = std::string(MV_SOURCE_DIR) + "/tests/display/data/xorg-dummy.conf";
    if (!server.StartDummy(config, dir / "xorg.log"))
        GTEST_SKIP() << "X.Org with the dummy driver does not start here";
    for (const char *cmd : {"xrandr --addmode DUMMY0 a1104_60", "xrandr --addmode DUMMY0 a1008_75",
                            "xrandr --output DUMMY0 --mode a1104_60 --pos 0x0", "xrandr"}) {
        int status = 0;
        const std::string out = server.Run(std::string(cmd) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << cmd << "\n" << out;
    }
    const std::string hostSize =
        "  getglobal r0, \"getattribute\"\n  loadconst r1, 21\n  loadconst r2, 2\n  loadconst r3, 28\n"
        "  call r0, args=3, results=1\n  getglobal r4, \"getattribute\"\n  loadconst r5, 21\n  loadconst r6, 2\n"
        "  loadconst r7, 29\n  call r4, args=3, results=1\n  getglobal r8, \"debugprint\"\n  move r9, r0\n"
        "  move r10, r4\n  call r8, args=2, results=0\n";
    const std::string listing =
        "  .line 1\n" +
        callListing("createdisplay", {"2", R"({width=1000, height=600, mode="fullscreen", title="Switch"})"}) +
        callListing("opendisplay", {"2"}) + hostSize + callListing("closedisplay", {"2"}) + hostSize;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "1008 608\n1104 736\n");
    const std::string now = server.Run("xrandr --listmonitors");
    EXPECT_NE(now.find("1104/"), std::string::npos) << now;
}

// The backfill of a full screen is a display made through the global createdisplay, which the
// script replaces here with a function that prints each key of the options and passes them on.
TEST(DisplayFullScreen, TheBackfillDisplayIsMadeWithItsKeys)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string listing = std::string("function main source=\"") + e2e::kChunkName + R"(" line=0
  .line 1
  getglobal r0, "createdisplay"
  setglobal r0, "realcreatedisplay"
  closure r0, record
  setglobal r0, "createdisplay"
)" + callListing("realcreatedisplay", {"2", R"({width=320, height=200, mode="fullscreen", xserver=")" + server.name + R"("})"}) +
                                callListing("opendisplay", {"2"}) + R"(
  return
  function record params=2
    getglobal r2, "pairs"
    move r3, r1
    call r2, args=1, results=3
    iterprep r2, check
  body:
    getglobal r8, "debugprint"
    move r9, r4
    getglobal r10, "gettype"
    move r11, r5
    call r10, args=1, results=1
    move r11, r5
    call r8, args=3, results=0
  check:
    iterstep r2, 1
    jump body
    getglobal r2, "realcreatedisplay"
    move r3, r0
    move r4, r1
    call r2, args=2, results=1
    return r2, values=1
  end
end
)";
    const std::string applet = e2e::writeApplet(dir, "a.mva", listing);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Key, its type and its value; the picture's address differs from run to run.
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.rfind("__bgpic ", 0) == 0 ? line.substr(0, line.find(' ', 8)) : line);
    std::sort(lines.begin(), lines.end());
    // The default backfill hides the title bar: the backfill starts at the monitor's top.
    EXPECT_EQ(lines, (std::vector<std::string>{"__backfill 2 1", "__bgpic 9", "borderless 2 1", "fixed 2 1",
                                               "hidepointer 2 1", "monitor 2 1", "xserver 3 " + server.name,
                                               "y 2 0"}));
}

// Full screens on both outputs of X.Org's dummy driver: the one on the second monitor stands
// there with its backfill around it, and keeps its place while the first monitor switches to a
// smaller mode for the other.
TEST(DisplayFullScreen, FullScreensOnTwoMonitorsKeepTheirPlacesAcrossAModeSwitch)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    std::string why;
    if (!server.StartTwoOutputs(dir / "xorg.log", &why)) {
        if (server.pid < 0)
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    const std::string listing =
        "  .line 1\n" +
        callListing("createdisplay", {"2", R"({width=1500, height=850, mode="fullscreen", scrwidth=1920, scrheight=1080, monitor=2, color=0x00FF00, title="Right", backfill={type="color", color=0xFF0000}})"}) +
        callListing("opendisplay", {"2"}) +
        callListing("createdisplay", {"3", R"({width=1600, height=900, mode="fullscreen", color=0x0000FF, title="Left"})"}) +
        callListing("opendisplay", {"3"}) + SleepLines(20000);
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Left").empty());
    const std::string right = run.Window("Right");
    ASSERT_TRUE(WaitFor(server, "xrandr --listmonitors", "1600/"));
    const std::string geometry = server.Run("xdotool getwindowgeometry " + right);
    EXPECT_NE(geometry.find("Position: 2130,115"), std::string::npos) << geometry;
    struct Probe {
        int x, y;
        uint32_t rgb;
    } probes[] = {
        {1920 + 210, 115, 0x00FF00}, {1920 + 1709, 964, 0x00FF00}, {1920 + 10, 10, 0xFF0000},
        {3839, 1079, 0xFF0000},     {0, 0, 0x0000FF},              {1599, 899, 0x0000FF},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(RootPixel(server, dir, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

// Without an X server the run ends at the first display, with the connection's error.
TEST(DisplayRunWithoutServer, EndsWithTheConnectionError)
{
    mvtest::TempDir dir;
    const std::string applet =
        e2e::writeApplet(dir, "a.mva", e2e::mainListing("  .line 1\n"), {}, "test.mvs", true);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "7", applet});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Error opening connection to X server!"), std::string::npos) << r.out;
}

TEST(DisplayCommands, CodesOfCreatingOpeningAndClosing)
{
    expectTableCases({
        // Display 1 is the current display: it cannot be made again.
        {"createdisplay", {"1"}, 0, "1346"},
        {"createdisplay", {"2", "{width=0}"}, 0, "1055"},
        {"createdisplay", {"2", R"({mode="FullScreenScale", hidden=1})"}, 0, "0"},
        {"createdisplay", {"3", R"({mode="nosuchmode"})"}, 0, "1055"},
        {"createdisplay", {"3", "{dragregion={{type=13, x=0, y=0, width=5, height=5}}}"}, 0, "1055"},
        {"createdisplay", {"3", "{dragregion={{x=0, y=0, width=5}}}"}, 0, "1014"},
        {"createdisplay", {"3", "{sizeregion={{x=-1, y=0, width=5, height=5}}}"}, 0, "1055"},
        {"createdisplay", {"3", "{monitor=9}"}, 0, "1557"},
        {"createdisplay", {"3", "{scalemode=7}"}, 0, "1055"},
        {"createdisplay", {"3", R"({backfill={type="mist"}})"}, 0, "1055"},
        // While the script runs the picture starts as loaded pixels, refused past their limit.
        {"createdisplay", {"3", "{width=20000, height=20000, hidden=1}"}, 0, "1675"},
        // None of the failures left a display 3 behind.
        {"closedisplay", {"3"}, 0, "1344"},
        {"createdisplay", {"3", "{width=100, height=50, hidden=1}"}, 0, "0"},
        {"closedisplay", {"3"}, 0, "1055"},
        {"opendisplay", {"3", "1"}, 0, "0"},
        {"opendisplay", {"3"}, 0, "1055"},
        {"closedisplay", {"3"}, 0, "0"},
        {"closedisplay", {"3"}, 0, "1055"},
        {"activatedisplay", {"3"}, 0, "1347"},
        {"setsubtitle", {R"("x")"}, 0, "1288"},
        {"opendisplay", {"1"}, 0, "1055"},
        {"freedisplay", {"3"}, 0, "0"},
    });
}

// Display 1 made again while the script runs takes BGPic 1 for its picture, which a desktop
// display refuses; OpenDisplay with noselect leaves the current display as it was.
TEST(DisplayCommands, DisplayOneMadeAgainWhileTheScriptRuns)
{
    expectTableCases({
        {"createdisplay", {"2", "{width=50, height=40, hidden=1}"}, 0, "0"},
        {"selectdisplay", {"2"}, 0, "0"},
        {"createbgpic", {"1", "10", "10"}, 0, "0"},
        {"createdisplay", {"1", "{desktop=1, hidden=1}"}, 0, "1086"},
        {"getattribute", {"21", "1", "0"}, 1, "1344 Nil"},
        {"createdisplay", {"1", "{width=30, height=20, hidden=1}"}, 0, "0"},
        // The old BGPic 1 is gone: the number is the display's picture now.
        {"getattribute", {"1", "1", "0"}, 1, "0 30"},
        // Freed by the script while the display shows it, it lives on under an automatic id.
        {"freebgpic", {"1"}, 0, "0"},
        {"getattribute", {"1", "1", "0"}, 1, "1177 Nil"},
        {"opendisplay", {"1", "1"}, 0, "0"},
        {"getattribute", {"21", "0", "0"}, 1, "0 50"},
        {"opendisplay", {"2", "{noselect=1}"}, 0, "0"},
        {"selectdisplay", {"1"}, 0, "0"},
        {"closedisplay", {"2"}, 0, "0"},
        {"opendisplay", {"2"}, 0, "0"},
        {"getattribute", {"21", "0", "0"}, 1, "0 50"},
    });
}

// SelectDisplay ends what the current display still has selected: drawing goes to the display
// again, and the brush keeps what was drawn into it.
TEST(DisplayCommands, SelectDisplayEndsAnOpenSelection)
{
    expectTableCases({
        {"createbrush", {"5", "20", "20", "0x000000"}, 0, "0"},
        {"createbrush", {"6", "10", "10", "0xFF0000"}, 0, "0"},
        {"selectbrush", {"5"}, 0, "0"},
        {"displaybrush", {"6", "0", "0"}, 0, "0"},
        {"selectdisplay", {"1"}, 0, "0"},
        {"displaybrush", {"6", "10", "10"}, 0, "0"},
        {"readbrushpixel", {"5", "5", "5"}, 1, "0 16711680"},
        {"readbrushpixel", {"5", "15", "15"}, 1, "0 0"},
    });
}

// A record holds 64 regions of each kind and a title of 255 characters: longer ones are cut.
TEST(DisplayCommands, LongTitlesAndRegionListsAreCut)
{
    std::string regions = "{dragregion={";
    for (int i = 0; i < 70; i++)
        regions += "{x=" + std::to_string(i) + ", y=0, width=1, height=1},";
    regions += "}, width=100, height=50, hidden=1}";
    const std::string title(300, 'T');
    expectTableCases({
        {"createdisplay", {"8", regions}, 0, "0"},
        {"createdisplay", {"9", "{title=\"" + title + "\", hidden=1}"}, 0, "0"},
    });
    // The title as the display keeps it.
    mvtest::TempDir dir;
    const std::string listing = "  .line 1\n" +
                                callListing("createdisplay", {"9", "{title=\"" + title + "\", hidden=1}"}) +
                                "  getglobal r0, \"getattribute\"\n  loadconst r1, 21\n  loadconst r2, 9\n"
                                "  loadconst r3, 51\n  call r0, args=3, results=1\n  getglobal r4, \"debugprint\"\n"
                                "  move r5, r0\n  call r4, args=1, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string(255, 'T') + "\n");
}

// The asking modes put their question on the console when there is no desktop; Cancel ends the
// script as a user's abort would, and no window is made.
TEST(DisplayCommands, CancellingTheModeQuestionEndsTheScript)
{
    mvtest::TempDir dir;
    const std::string listing =
        "  .line 1\n" + callListing("createdisplay", {"2", R"({mode="ask", hidden=1, title="Asking"})"}) +
        callListing("opendisplay", {"2"}) + "  getglobal r0, \"debugprint\"\n  loadconst r1, \"after\"\n"
        "  call r0, args=1, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    mvtest::writeFile(dir / "answers.txt", "4\n");
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet},
        dir / "answers.txt");
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Please select desired display mode!\n(1) Full screen (best fit)\n(2) Windowed\n"
                         "(3) Full screen (manual select)\n(4) Cancel\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
}

// Switching into full screen keeps the window's place and flags, and switching back restores
// them; the full screen itself is borderless and fixed.
TEST(DisplayCommands, FullScreenAndBackKeepsTheWindow)
{
    expectTableCases({
        {"createdisplay", {"2", "{width=200, height=100, x=50, y=60, sizeable=1, hidden=1}"}, 0, "0"},
        {"opendisplay", {"2"}, 0, "0"},
        {"changedisplaymode", {"2"}, 0, "0"},
        {"getattribute", {"21", "2", "42"}, 1, "0 2"},
        {"getattribute", {"21", "2", "46"}, 1, "0 1"},
        {"getattribute", {"21", "2", "48"}, 1, "0 0"},
        {"changedisplaymode", {"1"}, 0, "0"},
        {"getattribute", {"21", "2", "42"}, 1, "0 1"},
        {"getattribute", {"21", "2", "7"}, 1, "0 50"},
        {"getattribute", {"21", "2", "8"}, 1, "0 60"},
        {"getattribute", {"21", "2", "46"}, 1, "0 0"},
        {"getattribute", {"21", "2", "48"}, 1, "0 1"},
    });
}

// Full-screen scale: the open window becomes a borderless window of the monitor's size showing
// the picture scaled, and back.
TEST(DisplayCommands, FullScreenScaleInAndOut)
{
    expectTableCases({
        {"createdisplay", {"2", "{width=320, height=200, hidden=1}"}, 0, "0"},
        {"opendisplay", {"2"}, 0, "0"},
        {"changedisplaymode", {"7"}, 0, "0"},
        {"getattribute", {"21", "2", "42"}, 1, "0 2"},
        {"getattribute", {"21", "2", "44"}, 1, "0 1280"},
        {"getattribute", {"21", "2", "46"}, 1, "0 1"},
        // Asking again changes nothing; it is left only towards a window.
        {"changedisplaymode", {"7"}, 0, "0"},
        {"changedisplaymode", {"2"}, 0, "1055"},
        {"changedisplaymode", {"1"}, 0, "0"},
        {"getattribute", {"21", "2", "42"}, 1, "0 1"},
        {"getattribute", {"21", "2", "44"}, 1, "0 320"},
        {"getattribute", {"21", "2", "46"}, 1, "0 0"},
        // Made in the mode, a display opens at its monitor's size.
        {"createdisplay", {"3", R"({width=320, height=200, mode="fullscreenscale", hidden=1})"}, 0, "0"},
        {"opendisplay", {"3"}, 0, "0"},
        {"getattribute", {"21", "3", "42"}, 1, "0 2"},
        {"getattribute", {"21", "3", "44"}, 1, "0 1280"},
        // A scale factor does not take the monitor's size from it.
        {"createdisplay", {"4", R"({width=320, height=200, scalefactor=2, mode="fullscreenscale", hidden=1})"}, 0, "0"},
        {"getattribute", {"21", "4", "44"}, 1, "0 1280"},
        {"getattribute", {"21", "4", "45"}, 1, "0 1024"},
    });
}

// With "scaleswitch" the full-screen request of the mode-switch key gives full-screen scale
// instead of another screen mode, and the next one the window again.
TEST(DisplayCommands, ScaleSwitchTurnsFullScreenIntoFullScreenScale)
{
    expectTableCases({
        {"createdisplay", {"4", "{width=320, height=200, scaleswitch=1, hidden=1}"}, 0, "0"},
        {"opendisplay", {"4"}, 0, "0"},
        {"changedisplaymode", {"9"}, 0, "0"},
        {"getattribute", {"21", "4", "42"}, 1, "0 2"},
        {"getattribute", {"21", "4", "44"}, 1, "0 1280"},
        {"changedisplaymode", {"9"}, 0, "0"},
        {"getattribute", {"21", "4", "42"}, 1, "0 1"},
        {"getattribute", {"21", "4", "44"}, 1, "0 320"},
    });
}

TEST(DisplayCommands, PaletteDisplays)
{
    expectTableCases({
        // A palette picture of the palette's depth, its fill pen the colour; a brush with pens
        // brings its own palette as a texture.
        {"createdisplay", {"4", "{palette=-992, fillpen=2, width=20, height=10, hidden=1}"}, 0, "0"},
        {"getattribute", {"21", "4", "103"}, 1, "0 2"},
        {"createbrush", {"5", "8", "8", "0", "{palette=-986}"}, 0, "0"},
        {"createdisplay", {"6", "{fillstyle=3, texturebrush=5, width=30, height=20, hidden=1}"}, 0, "0"},
        {"getattribute", {"21", "6", "103"}, 1, "0 8"},
        {"createdisplay", {"7", "{palette=-986, desktop=1}"}, 0, "1654"},
        {"createdisplay", {"7", "{palette=-986, fillstyle=2}"}, 0, "1653"},
        // A texture deeper than the palette that is asked for.
        {"createdisplay", {"7", "{palette=-985, fillstyle=3, texturebrush=5}"}, 0, "1647"},
        {"createdisplay", {"7", "{palette=12345}"}, 0, "1649"},
        // None of the failures left a display 7.
        {"closedisplay", {"7"}, 0, "1344"},
    });
}

}  // namespace
