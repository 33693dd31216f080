// Monitors, screen modes and mode switches on X.Org with the dummy driver (two outputs side by
// side, modes added with xrandr) and on Xvfb; the desktop grab against the server's own image.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <sstream>

#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/os_pixmap.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"
#include "x11_window_fixture.h"

using mvtest::Peer;
using mvtest::XServer;

namespace {

// Both the list and the result count in width, height pairs, so a mistake in the stride shows up
// as a wrong index rather than a wrong size.
TEST(X11ModeChooser, PicksTheSmallestModeThatFits)
{
    // Flat pairs: mode i is list[2 * i] by list[2 * i + 1], so the 4 passed below counts pairs and
    // the expected choice is a pair's index. A request of 1024 x 769 misses 1024 x 768 by one row
    // and 1280 x 720 by height too, which leaves index 0.
    const int32_t list[] = {1920, 1080, 1024, 768, 1280, 720, 800, 600};
    struct Case {
        int32_t width, height, choice;
    } cases[] = {
        {800, 600, 3},      // 1280 x 720 is wider than the 1024 x 768 already chosen
        {1000, 700, 1},
        {1024, 769, 0},
        {1920, 1080, 0},
        {2000, 2000, -1},
        {0, 0, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(x11_ChooseMode(list, 4, c.width, c.height), c.choice) << c.width << "x" << c.height;
    // Of equal sizes the first wins.
    const int32_t twice[] = {800, 600, 800, 600};
    // Both entries fit 640 x 480, so index 0 shows that a later mode of the same size does not
    // replace the one already chosen.
    EXPECT_EQ(x11_ChooseMode(twice, 2, 640, 480), 0);
    // An empty list gives the same -1 as a list in which nothing fits; the null pointer goes with
    // a count of 0.
    EXPECT_EQ(x11_ChooseMode(nullptr, 0, 640, 480), -1);
}

TEST(X11ModeRefresh, WholeHertzAndZeroTotals)
{
    // The rate is clock / (h * v), cut to an integer: 64512000 / (1344 * 800) is exactly 60. A
    // zero total gives 0 instead of a division by zero. The last clock does not fit a signed
    // 32-bit integer, and 4000000000 / 65535 still has to come out as 61036.
    struct Case {
        unsigned long clock;
        unsigned h, v;
        int32_t refresh;
    } cases[] = {
        {64512000, 1344, 800, 60},
        {63500000, 1328, 798, 59},  // 59.92 is truncated
        {64512000, 0, 800, 0},
        {64512000, 1344, 0, 0},
        {4000000000ul, 65535, 1, 61036},
    };
    for (const Case &c : cases)
        EXPECT_EQ(x11_ModeRefresh(c.clock, c.h, c.v), c.refresh) << c.clock << " " << c.h << " " << c.v;
}

// Tests call StartDummy first and then look at IsSkipped() and HasFatalFailure(), because a skip
// or a failed ASSERT inside the helper returns from the helper only, not from the test.
class X11Dummy : public mvtest::X11WindowTest {
protected:
    XServer x;
    mvtest::TempDir dir;

    // DUMMY0 at 0,0 and DUMMY1 on its right, both 1104 x 736 (DUMMY1 at 75 Hz); with roomy, a
    // screen large enough for any mode of either.
    void StartDummy(bool roomy = true)
    {
        std::string config = std::string(MV_SOURCE_DIR) + "/tests/display/data/xorg-dummy.conf";
        if (!x.StartDummy(config, dir.path + "/xorg.log"))
            GTEST_SKIP() << "X.Org with the dummy driver does not start here";
        x.MakeDefault();
        // The order matters: xrandr can select a mode for DUMMY1 only after --addmode has attached
        // it to that output, and --right-of needs DUMMY0 in place to give DUMMY1 its x of 1104.
        std::vector<std::string> setup = {
            "xrandr --addmode DUMMY1 a1104_60", "xrandr --addmode DUMMY1 a1104_75",
            "xrandr --addmode DUMMY1 a1008_75", "xrandr --addmode DUMMY1 a1008_50",
            "xrandr --output DUMMY0 --mode a1104_60 --pos 0x0",
            "xrandr --output DUMMY1 --mode a1104_75 --right-of DUMMY0",
        };
        // Inserted at the front so that the larger framebuffer is requested before the outputs are
        // given their modes and positions.
        if (roomy)
            setup.insert(setup.begin(), "xrandr --fb 4096x2048");
        // A last query lets the server look at its outputs again.
        setup.push_back("xrandr");
        // xrandr's error text is merged into its output, so a failing step reports both the
        // command and the reason. The first failure ends the setup before x11_Init is reached.
        for (const std::string &cmd : setup) {
            int status = 0;
            std::string out = x.Run(cmd + " 2>&1", &status);
            ASSERT_EQ(status, 0) << cmd << "\n" << out;
        }
        // Comes last, so the code under test starts with the outputs already in their final
        // layout.
        ASSERT_EQ(x11_Init(), 0);
    }

    // One entry for each mode, not each size: two modes that differ only in refresh rate give two
    // entries with equal width and height.
    struct ModeInfo {
        std::string name;
        int width, height;
        bool current;
    };
    // The modes of an output as xrandr --verbose lists them, in its order.
    std::vector<ModeInfo> OutputModes(const std::string &output)
    {
        // A small line-by-line parser. An unindented line selects or leaves the wanted output, the
        // MHz line starts a mode, and the two lines after it supply the width and then the height.
        std::vector<ModeInfo> modes;
        std::istringstream in(x.Run("xrandr --verbose"));
        std::string line;
        bool inside = false;
        ModeInfo pending{};
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
                // A prefix test. The space added to the name keeps DUMMY1 from matching an output
                // called DUMMY10, and any other unindented line ends the section.
                inside = line.rfind(output + " ", 0) == 0;
                continue;
            }
            if (!inside)
                continue;
            // The h: and v: detail lines are indented as well, but give their clocks in KHz and
            // Hz, so MHz singles out the line that carries the mode's name.
            if (line.rfind("  ", 0) == 0 && line.find("MHz") != std::string::npos) {
                std::istringstream l(line);
                l >> pending.name;
                pending.current = line.find("*current") != std::string::npos;
            } else if (line.find("h: width") != std::string::npos) {
                std::sscanf(line.c_str(), " h: width %d", &pending.width);
            } else if (line.find("v: height") != std::string::npos) {
                std::sscanf(line.c_str(), " v: height %d", &pending.height);
                // The height line is the last of the three, so the entry is complete only here.
                // pending is reused, and each mode overwrites all four fields before it is pushed.
                modes.push_back(pending);
            }
        }
        return modes;
    }

    std::string CurrentMode(const std::string &output)
    {
        // An output that is switched off has no current mode and gives the empty string.
        for (const ModeInfo &m : OutputModes(output))
            if (m.current)
                return m.name;
        return "";
    }

    // count is the number of entries filled, which can be less than the vector's size. The result
    // points into the vector, so reassigning the vector makes it invalid.
    static const ScreenModeEntry *Find(const std::vector<ScreenModeEntry> &modes, int32_t count, int w, int h)
    {
        for (int32_t i = 0; i < count; i++)
            if (modes[size_t(i)].width == w && modes[size_t(i)].height == h)
                return &modes[size_t(i)];
        return nullptr;
    }
};

TEST_F(X11Dummy, MonitorsAreTheActiveOutputsAsXrandrListsThem)
{
    StartDummy();
    if (IsSkipped() || HasFatalFailure())
        return;
    MonitorNode *list = x11_GetMonitors(nullptr);
    ASSERT_NE(list, nullptr);
    // " 0: +*DUMMY0 1104/292x736/195+0+0  DUMMY0": width/mm x height/mm + x + y
    std::istringstream in(x.Run("xrandr --listmonitors"));
    std::string line;
    // Takes the heading off the stream, so that the loop below sees one line for each monitor.
    std::getline(in, line);
    EXPECT_EQ(line, "Monitors: 2");
    MonitorNode *n = list;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_NE(n, nullptr) << line;
        int w = 0, h = 0, mx = 0, my = 0, wmm = 0, hmm = 0;
        // Skips the name, whatever its length. In the sample line the colon is at 2, the search
        // starts at the '+' at 4, and the space found at 12 stands just before "1104/292x736".
        size_t geo = line.find(' ', line.find(':') + 2);
        // The millimetre sizes are read only to get past them; all six numbers must parse before
        // the pixel values are compared.
        ASSERT_EQ(std::sscanf(line.c_str() + geo, " %d/%dx%d/%d+%d+%d", &w, &wmm, &h, &hmm, &mx, &my), 6) << line;
        EXPECT_EQ(n->width, w) << line;
        EXPECT_EQ(n->height, h) << line;
        EXPECT_EQ(n->x, mx) << line;
        EXPECT_EQ(n->y, my) << line;
        n = n->next;
        count++;
    }
    EXPECT_EQ(count, 2);
    // Together with the null check in the loop this proves equal lengths: a list that is too short
    // stops there, one that is too long leaves n set here.
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(list->next->x, 1104);
    x11_FreeMonitors(list);

    // The display library reads the same list.
    DisplayRecord *d = Make(0, 0, 100, 100);
    const DisplayMonitor *mons = nullptr;
    ASSERT_EQ(disp_GetMonitorList(d, &mons), 2);
    EXPECT_EQ(mons[1].x, 1104);
    EXPECT_EQ(mons[1].width, 1104);
    // The second monitor spans x from 1104 up to 2208, so a window at 1500 lies wholly on index 1.
    EXPECT_EQ(disp_FindBestMonitor(d, 1500, 100, 50, 50), 1);

    // A borderless window of the second monitor's size asks for the full-screen state there.
    d->monitor = 1;
    d->flags = DISPF_BORDERLESS;
    d->input.x = 1104;
    d->input.width = 1104;
    d->input.height = 736;
    ASSERT_EQ(x11_OpenWindow(d, 0, nullptr, nullptr), 0);
    EXPECT_NE(x.Run("xprop -id " + Id(d) + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);

    // An output switched off is no monitor.
    x.Run("xrandr --output DUMMY1 --off");
    // The list has to be fetched anew: the earlier one was a snapshot and has been freed.
    list = x11_GetMonitors(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    x11_FreeMonitors(list);
}

TEST_F(X11Dummy, ScreenModesOnePerSizeNearestSixtyHertz)
{
    StartDummy();
    if (IsSkipped() || HasFatalFailure())
        return;
    DisplayRecord *d = Make(0, 0, 100, 100);
    d->monitor = 1;  // the CRTC of DUMMY1
    std::vector<ModeInfo> listed = OutputModes("DUMMY1");
    // With a null buffer the call returns the number of all modes, duplicates of a size included.
    // That is an upper bound for the second call, which merges equal sizes and returns how many
    // entries it really wrote.
    int32_t count = x11_GetScreenModes(d, nullptr);
    ASSERT_EQ(count, int32_t(listed.size()));
    std::vector<ScreenModeEntry> modes(static_cast<size_t>(count));
    int32_t filled = x11_GetScreenModes(d, modes.data());
    // Every size once, in the order of its first mode.
    std::vector<std::pair<int, int>> sizes;
    // A linear search instead of a sorted set, because the order of first appearance is part of
    // what is compared.
    for (const ModeInfo &m : listed)
        if (std::find(sizes.begin(), sizes.end(), std::make_pair(m.width, m.height)) == sizes.end())
            sizes.emplace_back(m.width, m.height);
    ASSERT_EQ(filled, int32_t(sizes.size()));
    for (int32_t i = 0; i < filled; i++) {
        EXPECT_EQ(modes[size_t(i)].width, sizes[size_t(i)].first) << i;
        EXPECT_EQ(modes[size_t(i)].height, sizes[size_t(i)].second) << i;
    }
    const ScreenModeEntry *a = Find(modes, filled, 1104, 736);
    const ScreenModeEntry *b = Find(modes, filled, 1008, 608);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // 60 and 75 Hz: the 60 Hz mode, though 75 Hz is in use; 50 and 75 Hz: 50 Hz.
    EXPECT_EQ(a->refresh, 60);
    EXPECT_EQ(a->current, 0u);
    // 50 Hz is 10 away from 60 while 75 Hz is 15 away, so the lower rate wins.
    EXPECT_EQ(b->refresh, 50);
    EXPECT_NE(a->modeId, b->modeId);

    // On DUMMY0 the 60 Hz mode is the one in use.
    d->monitor = 0;
    count = x11_GetScreenModes(d, nullptr);
    // Replaces the entries a and b point to, so a is looked up again before it is used.
    modes.assign(size_t(count), ScreenModeEntry{});
    filled = x11_GetScreenModes(d, modes.data());
    a = Find(modes, filled, 1104, 736);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->current, 1u);
}

TEST_F(X11Dummy, SwitchingKeepsTheFirstSavedModeAndRestoreBringsItBack)
{
    StartDummy();
    if (IsSkipped() || HasFatalFailure())
        return;
    DisplayRecord *d = Make(1104, 0, 100, 100);
    d->monitor = 1;
    ASSERT_EQ(CurrentMode("DUMMY1"), "a1104_75");
    // 1104 x 736 is the smallest size that holds 1100 x 730. Its entry carries the 60 Hz mode, so
    // the output changes rate although the size stays the same.
    ASSERT_EQ(x11_SwitchScreenMode(d, 1100, 730), 0);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1104_60");
    EXPECT_EQ(CurrentMode("DUMMY0"), "a1104_60");
    // Now in a mode-switched full screen: the second switch records nothing.
    d->fullscreenModeSwitch = 1;
    ASSERT_EQ(x11_SwitchScreenMode(d, 1000, 600), 0);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1008_50");
    // No mode is 2000 high, so the request fails before anything is set and the mode of the
    // previous switch stays.
    EXPECT_EQ(x11_SwitchScreenMode(d, 2000, 2000), ERR_SCREEN);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1008_50");
    // The result must be the 75 Hz mode from before the first switch. Had the second switch saved
    // as well, the 60 Hz mode would come back here.
    EXPECT_EQ(x11_RestoreScreenMode(d), 0);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1104_75");
    // The first monitor was not touched.
    EXPECT_EQ(CurrentMode("DUMMY0"), "a1104_60");
}

TEST_F(X11Dummy, AMonitorIsItsOutputWhicheverCrtcDrivesIt)
{
    StartDummy();
    if (IsSkipped() || HasFatalFailure())
        return;
    // With DUMMY0 off the first monitor is DUMMY1, still driven by the second CRTC; the first
    // CRTC drives nothing.
    int status = 0;
    x.Run("xrandr --output DUMMY0 --off 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string verbose = x.Run("xrandr --verbose");
    // The leading newline ties the match to the start of a line; the search for the CRTC line then
    // begins at that position, so DUMMY0's section cannot satisfy it.
    const size_t dummy1 = verbose.find("\nDUMMY1 connected");
    ASSERT_NE(dummy1, std::string::npos) << verbose;
    ASSERT_NE(verbose.find("CRTC:       1", dummy1), std::string::npos) << verbose;
    DisplayRecord *d = Make(0, 0, 100, 100);
    d->monitor = 0;
    const DisplayMonitor *mons = nullptr;
    ASSERT_EQ(disp_GetMonitorList(d, &mons), 1);

    std::vector<std::pair<int, int>> sizes;
    for (const ModeInfo &m : OutputModes("DUMMY1"))
        if (std::find(sizes.begin(), sizes.end(), std::make_pair(m.width, m.height)) == sizes.end())
            sizes.emplace_back(m.width, m.height);
    const int32_t count = x11_GetScreenModes(d, nullptr);
    ASSERT_GT(count, 0);
    std::vector<ScreenModeEntry> modes(static_cast<size_t>(count));
    const int32_t filled = x11_GetScreenModes(d, modes.data());
    ASSERT_EQ(filled, int32_t(sizes.size()));
    for (int32_t i = 0; i < filled; i++)
        EXPECT_EQ(std::make_pair(int(modes[size_t(i)].width), int(modes[size_t(i)].height)), sizes[size_t(i)]) << i;
    // The 75 Hz mode in use is DUMMY1's: only there is 1008 x 608 at 50 Hz the nearest to 60.
    const ScreenModeEntry *b = Find(modes, filled, 1008, 608);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->refresh, 50);

    // Switching the first monitor switches DUMMY1, and restoring gives its mode back.
    ASSERT_EQ(x11_SwitchScreenMode(d, 1000, 600), 0);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1008_50");
    EXPECT_EQ(x11_RestoreScreenMode(d), 0);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1104_75");
    // A monitor past the list sets no CRTC.
    d->monitor = 1;
    // The mode id is a valid one of DUMMY1, so the 0 comes from the monitor index alone: the list
    // has one entry and index 1 is past its end.
    EXPECT_EQ(x11_SetCrtcMode(d, b->modeId, 0), 0);
    EXPECT_EQ(CurrentMode("DUMMY1"), "a1104_75");
}

TEST_F(X11Dummy, AModeLargerThanTheScreenIsNotReportedAsSet)
{
    StartDummy(false);
    // Without the --fb step the screen is just as large as the two outputs side by side: 2 * 1104
    // = 2208 wide and 736 high.
    if (IsSkipped() || HasFatalFailure())
        return;
    DisplayRecord *d = Make(0, 0, 100, 100);
    d->monitor = 0;
    int32_t count = x11_GetScreenModes(d, nullptr);
    ASSERT_GT(count, 0);
    std::vector<ScreenModeEntry> modes(static_cast<size_t>(count));
    int32_t filled = x11_GetScreenModes(d, modes.data());
    const ScreenModeEntry *big = Find(modes, filled, 2048, 1536);
    ASSERT_NE(big, nullptr);
    // The screen is 2208 x 736: the CRTC refuses the mode.
    EXPECT_EQ(x11_SetCrtcMode(d, big->modeId, 1), 0);
    // The last argument asks for the old mode to be saved, but a refused switch must leave nothing
    // saved, as nonzero here means there is a mode to go back to.
    EXPECT_EQ(Win(d)->savedCrtcMode, 0u);
    EXPECT_EQ(CurrentMode("DUMMY0"), "a1104_60");
    // A mode that fits is set and the one before it saved.
    const ScreenModeEntry *small = Find(modes, filled, 1008, 608);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(x11_SetCrtcMode(d, small->modeId, 1), 1);
    EXPECT_NE(Win(d)->savedCrtcMode, 0u);
    EXPECT_EQ(CurrentMode("DUMMY0"), "a1008_50");
}

TEST_F(X11Dummy, WithoutLibXrandrXF86VidModeSwitchesAndRestores)
{
    // Slot 2 names the XRandR library and slot 3 the XF86VidMode one; a null slot keeps the usual
    // name. The names must be set before StartDummy, which calls x11_Init.
    const char *names[4] = {nullptr, nullptr, "libMissingXrandr.so.2", nullptr};
    x11_SetExtensionFileNames(names);
    StartDummy();
    if (IsSkipped() || HasFatalFailure())
        return;
    if (!x11_VidModeExtension()->xvidmode)
        GTEST_SKIP() << "no libXxf86vm";
    DisplayRecord *d = Make(0, 0, 100, 100);
    ASSERT_GT(x11_GetScreenModes(d, nullptr), 0);
    std::string before = x.Run("xvidtune -show 2>&1");
    ASSERT_EQ(x11_SwitchScreenMode(d, 1000, 600), 0);
    // The request for 1000 x 600 is met by 1008 x 608, so the mode line now has 1008 as a number
    // of its own, hence the spaces in the search.
    std::string during = x.Run("xvidtune -show 2>&1");
    EXPECT_NE(during.find(" 1008 "), std::string::npos) << during;
    EXPECT_NE(Win(d)->savedModeLine.hdisplay, 0);
    EXPECT_EQ(x11_RestoreScreenMode(d), 0);
    // Compares the whole printed mode line, timings included, not just the size.
    EXPECT_EQ(x.Run("xvidtune -show 2>&1"), before);
}

// ---- Xvfb ----

class X11Xvfb : public mvtest::X11WindowTest {
protected:
    XServer x;
    // A failed ASSERT returns from Start only, so the tests check HasFatalFailure() after calling
    // it.
    void Start(int depth = 24)
    {
        ASSERT_TRUE(x.Start(depth, 640, 480));
        x.MakeDefault();
        ASSERT_EQ(x11_Init(), 0);
    }
};

TEST_F(X11Xvfb, OneMonitorOfTheScreen)
{
    Start();
    if (HasFatalFailure())
        return;
    MonitorNode *list = x11_GetMonitors(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->x, 0);
    EXPECT_EQ(list->width, 640);
    EXPECT_EQ(list->height, 480);
    x11_FreeMonitors(list);

    // Without XRandR the screen itself is the one monitor, and there is no mode to switch to.
    x11_Shutdown();
    // Both library names are replaced between x11_Shutdown and the next x11_Init, so the new start
    // finds neither extension.
    const char *names[4] = {nullptr, nullptr, "libMissingXrandr.so.2", "libMissingXxf86vm.so.1"};
    x11_SetExtensionFileNames(names);
    ASSERT_EQ(x11_Init(), 0);
    list = x11_GetMonitors(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->width, 640);
    x11_FreeMonitors(list);
    DisplayRecord *d = Make(0, 0, 100, 100);
    EXPECT_EQ(x11_GetScreenModes(d, nullptr), 0);
    // A different error from ERR_SCREEN: here there is no means of switching at all, while
    // ERR_SCREEN says that no mode is large enough.
    EXPECT_EQ(x11_SwitchScreenMode(d, 320, 240), ERR_XF86VIDMODEEXT);
}

TEST_F(X11Xvfb, SwitchingOnXvfb)
{
    Start();
    if (HasFatalFailure())
        return;
    // XRandR offers the screen's own size only: a smaller request gets it, a larger one none.
    DisplayRecord *d = Make(0, 0, 100, 100);
    EXPECT_EQ(x11_GetScreenModes(d, nullptr), 1);
    // 640 x 480 is the smallest size that holds the request, so the switch succeeds and the screen
    // keeps its size.
    EXPECT_EQ(x11_SwitchScreenMode(d, 320, 240), 0);
    EXPECT_NE(x.Run("xrandr").find("current 640 x 480"), std::string::npos);
    EXPECT_EQ(x11_SwitchScreenMode(d, 800, 600), ERR_SCREEN);
    // Without XRandR, Xvfb has no XF86VidMode to fall back on.
    x11_Shutdown();
    const char *names[4] = {nullptr, nullptr, "libMissingXrandr.so.2", nullptr};
    x11_SetExtensionFileNames(names);
    ASSERT_EQ(x11_Init(), 0);
    EXPECT_EQ(x11_SwitchScreenMode(d, 320, 240), ERR_XF86VIDMODEEXT);
}

TEST_F(X11Xvfb, DesktopGrabEqualsTheServersImage)
{
    // Each depth needs a server of its own, so this test uses a local one and leaves the fixture's
    // x unstarted. All that belongs to a pass must be gone before the next one begins.
    for (int depth : {24, 16}) {
        XServer server;
        ASSERT_TRUE(server.Start(depth, 64, 48));
        server.MakeDefault();
        os_SetDisplayFormat(-1);
        ASSERT_EQ(x11_Init(), 0);
        Peer peer(server.name);
        Window root = DefaultRootWindow(peer.display);
        GC gc = XCreateGC(peer.display, root, 0, nullptr);
        // Red, green, blue and white as 5-6-5 pixels, each channel either empty or full.
        const unsigned long colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
        for (int i = 0; i < 4; i++) {
            unsigned long pixel = colours[i];
            // Scales each channel to 8 bits for the 24-bit screen: a full red of 31 becomes 31 *
            // 255 / 31 = 255, so 0xF800 turns into 0xFF0000.
            if (depth == 24)
                pixel = ((pixel >> 11) * 255 / 31) << 16 | (((pixel >> 5) & 63) * 255 / 63) << 8 | (pixel & 31) * 255 / 31;
            XSetForeground(peer.display, gc, pixel);
            XFillRectangle(peer.display, root, gc, i * 16, 0, 16, 48);
        }
        XFreeGC(peer.display, gc);
        // The drawing and the grab use different connections. Without waiting here, the grab could
        // reach the server before the rectangles are drawn.
        XSync(peer.display, False);
        // Columns 4 to 43 cross the stripe edges at 16 and 32, so a grab from the wrong x would
        // put the colour changes in the wrong columns.
        XImage *image = XGetImage(peer.display, root, 4, 2, 40, 30, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);

        DisplayRecord *d = Make(0, 0, 10, 10);
        EngineBitmap *b = x11_GrabDesktop(d, 4, 2, 40, 30);
        ASSERT_NE(b, nullptr) << depth;
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(b, PIXACCESS_READONLY, &a), 0u);
        // The bitmap has the engine's own 32-bit layout: 16-bit pixels are widened.
        ASSERT_EQ(a.format, PIXFMT_NATIVE) << depth;
        ASSERT_EQ(a.width, 40);
        for (int yy = 0; yy < 30; yy++)
            for (int xx = 0; xx < 40; xx++) {
                unsigned long p = XGetPixel(image, xx, yy);
                uint32_t expect = uint32_t(p);
                if (depth == 16) {
                    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, bl = p & 31;
                    // Widens by repeating the top bits in the low ones, so that full stays full:
                    // 31 gives 248 | 7 = 255, and a green of 63 gives 252 | 3 = 255.
                    expect = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (bl << 3 | bl >> 2);
                }
                // Rows are pixelsPerRow apart, which need not equal the width.
                uint32_t got = reinterpret_cast<const uint32_t *>(a.pixels)[yy * a.pixelsPerRow + xx];
                // Only the 24 colour bits are compared; the top byte is masked off on both sides.
                ASSERT_EQ(got & 0xFFFFFF, expect & 0xFFFFFF) << depth << " at " << xx << "," << yy;
            }
        gfx_EndPixelAccess(&a);
        gfx_FreePixelBitmap(b);
        XDestroyImage(image);

        // The windows are closed while this pass's server is still running, since server goes out
        // of scope at the end of the loop body.
        for (DisplayRecord *r : displays)
            x11_CloseWindow(r);
        *disp_DisplayListHead() = nullptr;
        // Runs after the list head is cleared, so the global list never leads to a record that has
        // been freed.
        for (DisplayRecord *r : displays) {
            x11_FreeWindowRecord(r);
            os_DestroyMutex(&r->pendingRefreshLock);
            os_Free(r);
        }
        // Without this the next pass would close and free the same records again.
        displays.clear();
        x11_Shutdown();
    }
}

TEST_F(X11Xvfb, ARectanglePartlyOffTheRootIsClipped)
{
    Start();
    if (HasFatalFailure())
        return;
    Peer peer(x.name);
    Window root = DefaultRootWindow(peer.display);
    GC gc = XCreateGC(peer.display, root, 0, nullptr);
    // A nonzero colour over the whole root, so that a 0 in the bitmap can only mean a pixel
    // outside it.
    XSetForeground(peer.display, gc, 0x123456);
    XFillRectangle(peer.display, root, gc, 0, 0, 640, 480);
    XFreeGC(peer.display, gc);
    XSync(peer.display, False);
    DisplayRecord *d = Make(0, 0, 10, 10);
    // XGetImage on a rectangle reaching past the root ends in a BadMatch error, so an unchanged
    // count at the end shows that the clipping happens before the request is sent.
    uint32_t errors = x11_ErrorCount();
    struct Case {
        // The inside bounds are relative to the bitmap, with right and bottom exclusive. For x =
        // -5 column 5 is the root's column 0; for x = 630 the root ends at column 640 - 630 = 10.
        int32_t x, y, width, height;
        int32_t insideLeft, insideTop, insideRight, insideBottom;  // the part on the root
    } cases[] = {
        {-5, -3, 20, 10, 5, 3, 20, 10},
        {630, 470, 20, 20, 0, 0, 10, 10},
    };
    for (const Case &c : cases) {
        EngineBitmap *b = x11_GrabDesktop(d, c.x, c.y, c.width, c.height);
        ASSERT_NE(b, nullptr);
        PixelAccess a{};
        ASSERT_NE(gfx_BeginPixelAccess(b, PIXACCESS_READONLY, &a), 0u);
        // The bitmap keeps the requested size; clipping limits what is read, not what is returned.
        EXPECT_EQ(a.width, c.width);
        EXPECT_EQ(a.height, c.height);
        for (int yy = 0; yy < c.height; yy++)
            for (int xx = 0; xx < c.width; xx++) {
                bool inside = xx >= c.insideLeft && xx < c.insideRight && yy >= c.insideTop && yy < c.insideBottom;
                uint32_t got = reinterpret_cast<const uint32_t *>(a.pixels)[yy * a.pixelsPerRow + xx] & 0xFFFFFF;
                ASSERT_EQ(got, inside ? 0x123456u : 0u) << c.x << "," << c.y << " at " << xx << "," << yy;
            }
        gfx_EndPixelAccess(&a);
        gfx_FreePixelBitmap(b);
    }
    // Wholly off the root there is nothing to read.
    EXPECT_EQ(x11_GrabDesktop(d, 700, 0, 10, 10), nullptr);
    // An empty rectangle is treated like one wholly off the root: null, and no X error.
    EXPECT_EQ(x11_GrabDesktop(d, 0, 0, 0, 10), nullptr);
    EXPECT_EQ(x11_ErrorCount(), errors);
}

}  // namespace
