// Changing displays in whole runs: ChangeDisplaySize, SetDisplayAttributes, ChangeDisplayMode,
// GetMonitors and GetDisplayModes as the applet sees them, and the window the X server shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace {

using e2e::BackgroundRun;
using e2e::Capture;
using e2e::CaptureWindow;
using e2e::expectTableCases;

// GetAttribute(#DISPLAY, id, attribute): width 0, height 1, x 7, y 8, scale width 44, scale
// height 45, monitor 86.
e2e::TableCase attr(const char *id, int attribute, const char *printed)
{
    return {"getattribute", {"21", id, std::to_string(attribute)}, 1, printed};
}

TEST(DisplayChange, ChangeDisplaySizeOnOpenAndClosedDisplays)
{
    expectTableCases({
        // Display 1 is open at 640 x 480, centred on the 1280 x 1024 screen.
        {"changedisplaysize", {R"("50%")", R"("50%")"}, 0, "0"},
        attr("1", 0, "0 320"),
        attr("1", 1, "0 240"),
        // An absent position is CENTER.
        attr("1", 7, "0 480"),
        attr("1", 8, "0 392"),
        {"changedisplaysize", {"-110000", "100"}, 0, "0"},
        attr("1", 0, "0 1280"),
        attr("1", 1, "0 100"),
        {"changedisplaysize", {"640", "480"}, 0, "0"},
        {"changedisplaysize", {"320", "100000"}, 0, "0"},
        attr("1", 1, "0 240"),
        {"changedisplaysize", {"100000", "300"}, 0, "0"},
        attr("1", 0, "0 400"),
        {"changedisplaysize", {"100000", "100000"}, 0, "1055"},
        {"changedisplaysize", {"0", "100"}, 0, "1055"},
        // A position table: given values, KEEPPOSITION and absent keys.
        {"changedisplaysize", {"200", "100", "{x=10, y=20}"}, 0, "0"},
        attr("1", 7, "0 10"),
        attr("1", 8, "0 20"),
        {"changedisplaysize", {"300", "200", "{x=100000}"}, 0, "0"},
        attr("1", 7, "0 10"),
        attr("1", 8, "0 412"),
        {"changedisplaysize", {"300", "200", "1"}, 0, "0"},
        attr("1", 7, "0 490"),
        // A closed display changes its record and picture; it opens at that size.
        {"createdisplay", {"2", "{width=100, height=50, hidden=1}"}, 0, "0"},
        {"selectdisplay", {"2"}, 0, "0"},
        {"changedisplaysize", {"150", "75"}, 0, "0"},
        attr("2", 0, "0 150"),
        attr("2", 1, "0 75"),
        {"opendisplay", {"2"}, 0, "0"},
        attr("2", 0, "0 150"),
    });
}

// An applet of steps: the calls of each step, then a sleep of two seconds in which the test looks
// at the window (every step ends by giving the window a title of its own to wait for).
std::string stepsListing(const std::vector<std::vector<e2e::TableCase>> &steps)
{
    std::string body, ignored;
    for (const auto &step : steps)
        body += e2e::tableCasesListing(step, &ignored) + "  getglobal r0, \"sleep\"\n  loadconst r1, 2000\n  call r0, args=1, results=0\n";
    return e2e::mainListing(body);
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry windowGeometry(const mvtest::XServer &server, const std::string &window)
{
    Geometry g;
    const std::string out = server.Run("xdotool getwindowgeometry " + window);
    const size_t p = out.find("Position: "), q = out.find("Geometry: ");
    if (p != std::string::npos)
        std::sscanf(out.c_str() + p, "Position: %d,%d", &g.x, &g.y);
    if (q != std::string::npos)
        std::sscanf(out.c_str() + q, "Geometry: %dx%d", &g.width, &g.height);
    return g;
}

// Whether every pixel of the columns [from, to) of the capture has the colour.
bool columnsAre(const Capture &c, int from, int to, uint32_t rgb)
{
    for (int y = 0; y < c.height; y++)
        for (int x = from; x < to; x++) {
            const uint8_t *p = &c.rgb[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
            if (p[0] != ((rgb >> 16) & 0xFF) || p[1] != ((rgb >> 8) & 0xFF) || p[2] != (rgb & 0xFF))
                return false;
        }
    return true;
}

TEST(DisplayChangeWindow, TheWindowFollowsSizeAndAttributeChanges)
{
    mvtest::XServer server;
    mvtest::TempDir dir;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string applet = e2e::writeApplet(
        dir, "a.mva",
        stepsListing({
            {{"changedisplaysize", {"320", "200", "{x=50, y=60}"}, 0, "0"}, {"settitle", {R"("Step1")"}, 0, "0"}},
            {{"setdisplayattributes", {R"({title="Step2", width=300, height=100})"}, 0, "0"}},
            {{"setdisplayattributes", {R"({title="Step3", sizeable=1})"}, 0, "0"}},
            {{"setdisplayattributes", {R"({title="Step4", color=0xFF0000})"}, 0, "0"}},
            {{"setdisplayattributes",
              {R"({title="Step5", scalemode=1, scalewidth=1000, scaleheight=500, keepproportions=1})"}, 0, "0"}},
        }),
        {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);

    const std::string w1 = run.Window("Step1");
    ASSERT_FALSE(w1.empty());
    Geometry g = windowGeometry(server, w1);
    EXPECT_EQ(g.x, 50);
    EXPECT_EQ(g.y, 60);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 200);

    // A new size and title: the same window, resized and centred again.
    const std::string w2 = run.Window("Step2");
    EXPECT_EQ(w2, w1);
    g = windowGeometry(server, w2);
    EXPECT_EQ(g.width, 300);
    EXPECT_EQ(g.height, 100);
    EXPECT_EQ(g.x, 490);
    EXPECT_EQ(g.y, 462);

    // "sizeable" needs a new window.
    const std::string w3 = run.Window("Step3");
    ASSERT_FALSE(w3.empty());
    EXPECT_NE(w3, w2);

    // A new fill repaints the picture that shows nothing but its fill.
    const std::string w4 = run.Window("Step4");
    EXPECT_EQ(w4, w3);
    Capture c = CaptureWindow(server, dir, w4);
    ASSERT_EQ(c.width, 300);
    EXPECT_TRUE(columnsAre(c, 0, 300, 0xFF0000));

    // 300 x 100 kept in proportion in 1000 x 500: 1000 x 333 with black bars above and below.
    const std::string w5 = run.Window("Step5");
    ASSERT_FALSE(w5.empty());
    g = windowGeometry(server, w5);
    EXPECT_EQ(g.width, 1000);
    EXPECT_EQ(g.height, 500);
    c = CaptureWindow(server, dir, w5);
    ASSERT_EQ(c.width, 1000);
    ASSERT_EQ(c.height, 500);
    auto at = [&c](int x, int y) {
        const uint8_t *p = &c.rgb[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y : {0, 82, 416, 499})
        EXPECT_EQ(at(500, y), 0u) << y;
    for (int y : {83, 250, 415})
        EXPECT_EQ(at(500, y), 0xFF0000u) << y;
}

TEST(DisplayChangeWindow, KeptProportionsLeaveBlackBarsBesideThePicture)
{
    mvtest::XServer server;
    mvtest::TempDir dir;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string applet = e2e::writeApplet(
        dir, "a.mva",
        stepsListing({{
            {"setdisplayattributes", {"{color=0x00FF00}"}, 0, "0"},
            {"setdisplayattributes",
             {R"({title="Bars", scalemode=1, scalewidth=1000, scaleheight=500, keepproportions=1})"}, 0, "0"},
        }}),
        {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);
    const std::string w = run.Window("Bars");
    ASSERT_FALSE(w.empty());
    // 640 x 480 in 1000 x 500: 666 x 500 with 167 columns of black on either side.
    const Capture c = CaptureWindow(server, dir, w);
    ASSERT_EQ(c.width, 1000);
    ASSERT_EQ(c.height, 500);
    EXPECT_TRUE(columnsAre(c, 0, 167, 0));
    EXPECT_TRUE(columnsAre(c, 167, 833, 0x00FF00));
    EXPECT_TRUE(columnsAre(c, 833, 1000, 0));
}

TEST(DisplayChangeWindow, SystemScaleMultipliesSizesAndPlainPositions)
{
    mvtest::XServer server;
    mvtest::TempDir dir;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    int status = 0;
    server.Run("sh -c 'echo Xft.dpi: 144 | xrdb -merge'", &status);
    ASSERT_EQ(status, 0);
    const std::string applet = e2e::writeApplet(
        dir, "a.mva",
        stepsListing({
            {{"createdisplay", {"2", R"({mode="systemscale", width=400, height=300, x=100, y=-100000, title="Sys1"})"}, 0,
              "0"},
             {"opendisplay", {"2"}, 0, "0"}},
            {{"selectdisplay", {"2"}, 0, "0"},
             {"changedisplaysize", {"200", "100", "{x=10, y=100000}"}, 0, "0"},
             attr("2", 0, "0 200"),
             {"settitle", {R"("Sys2")"}, 0, "0"}},
        }),
        {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);
    const std::string w = run.Window("Sys1");
    ASSERT_FALSE(w.empty());
    Geometry g = windowGeometry(server, w);
    EXPECT_EQ(g.width, 600);
    EXPECT_EQ(g.height, 450);
    EXPECT_EQ(g.x, 150);
    // CENTER is no coordinate to scale: (1024 - 450) / 2.
    EXPECT_EQ(g.y, 287);
    ASSERT_FALSE(run.Window("Sys2").empty());
    g = windowGeometry(server, w);
    EXPECT_EQ(g.width, 300);
    EXPECT_EQ(g.height, 150);
    EXPECT_EQ(g.x, 15);
    EXPECT_EQ(g.y, 287);
}

TEST(DisplayChangeWindow, FullScreenScaleCoversTheMonitorAndGivesTheWindowBack)
{
    mvtest::XServer server;
    mvtest::TempDir dir;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string applet = e2e::writeApplet(
        dir, "a.mva",
        stepsListing({
            {{"changedisplaysize", {"320", "200", "{x=100, y=50}"}, 0, "0"}, {"settitle", {R"("In")"}, 0, "0"}},
            {{"changedisplaymode", {"7"}, 0, "0"},
             // Asked again while in force it does nothing; a full screen cannot follow it directly.
             {"changedisplaymode", {"7"}, 0, "0"},
             {"changedisplaymode", {"2"}, 0, "1055"},
             attr("1", 42, "0 2"),
             attr("1", 0, "0 320"),
             {"settitle", {R"("Scaled")"}, 0, "0"}},
            {{"changedisplaymode", {"1"}, 0, "0"}, attr("1", 42, "0 1"), {"settitle", {R"("Out")"}, 0, "0"}},
        }),
        {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("In").empty());
    const std::string scaled = run.Window("Scaled");
    ASSERT_FALSE(scaled.empty()) << mvtest::readFile(dir / "out.txt");
    Geometry g = windowGeometry(server, scaled);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 1024);
    const std::string out = run.Window("Out");
    ASSERT_FALSE(out.empty()) << mvtest::readFile(dir / "out.txt");
    g = windowGeometry(server, out);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 200);
}

// ATTRRAWWIDTH / ATTRRAWHEIGHT: the window's inner size.
constexpr int kRawWidth = 67, kRawHeight = 68;

TEST(DisplayChange, SetDisplayAttributesCodesAndState)
{
    expectTableCases({
        {"setdisplayattributes", {"{width=320, height=200}"}, 0, "0"},
        attr("1", 0, "0 320"),
        attr("1", kRawHeight, "0 200"),
        // A changed size without a position is centred again.
        attr("1", 7, "0 480"),
        {"setdisplayattributes", {"{x=5, y=6}"}, 0, "0"},
        attr("1", 7, "0 5"),
        attr("1", 8, "0 6"),
        {"setdisplayattributes", {R"({title="Renamed"})"}, 0, "0"},
        attr("1", 51, "0 Renamed"),
        // An unchanged size keeps the position.
        attr("1", 7, "0 5"),
        // Autoscale to a window of its own: the picture keeps its size.
        {"setdisplayattributes", {"{scalemode=1, scalewidth=640, scaleheight=400}"}, 0, "0"},
        attr("1", 0, "0 320"),
        attr("1", kRawWidth, "0 640"),
        attr("1", 44, "0 640"),
        attr("1", 43, "0 1"),
        // Scaling off: back to the picture's size.
        {"setdisplayattributes", {"{scalemode=0}"}, 0, "0"},
        attr("1", kRawWidth, "0 320"),
        attr("1", 43, "0 0"),
        // Errors leave what was already applied; the next call works.
        {"setdisplayattributes", {"{scalemode=9}"}, 0, "1055"},
        {"setdisplayattributes", {"{monitor=5}"}, 0, "1557"},
        {"setdisplayattributes", {R"({bgpic=77})"}, 0, "1177"},
        {"setdisplayattributes", {"{width=100, height=100}"}, 0, "0"},
        attr("1", kRawWidth, "0 100"),
    });
}

TEST(DisplayChange, ANewBGPicIsTakenOverAtItsSize)
{
    expectTableCases({
        {"createbgpic", {"5", "200", "150", "0xFF0000"}, 0, "0"},
        {"setdisplayattributes", {"{bgpic=5}"}, 0, "0"},
        attr("1", 4, "0 5"),
        attr("1", kRawWidth, "0 200"),
        attr("1", kRawHeight, "0 150"),
        // A BGPic one display shows cannot go to another.
        {"createdisplay", {"2", "{width=50, height=50, hidden=1}"}, 0, "0"},
        {"selectdisplay", {"2"}, 0, "0"},
        {"setdisplayattributes", {"{bgpic=5}"}, 0, "1345"},
        {"selectdisplay", {"1"}, 0, "0"},
        // Display 1's own picture was given up; a second picture replaces the first.
        {"createbgpic", {"6", "100", "80"}, 0, "0"},
        {"setdisplayattributes", {"{bgpic=6}"}, 0, "0"},
        attr("1", 4, "0 6"),
        attr("1", kRawWidth, "0 100"),
        {"freebgpic", {"5"}, 0, "0"},
    });
}

TEST(DisplayChange, ScaledSizesApplyWhenTheDisplayOpens)
{
    // ATTRSCALEWIDTH (44) and ATTRSCALEHEIGHT (45): the picture's size in the window.
    expectTableCases({
        {"createdisplay",
         {"2", "{width=640, height=480, scalemode=1, scalewidth=1000, scaleheight=500, keepproportions=1}"}, 0, "0"},
        {"opendisplay", {"2"}, 0, "0"},
        attr("2", kRawWidth, "0 1000"),
        attr("2", kRawHeight, "0 500"),
        attr("2", 44, "0 666"),
        attr("2", 45, "0 500"),
        attr("2", 0, "0 640"),
        // "fitscale" gives the window its monitor's area (no window manager: no frame).
        {"createdisplay", {"3", "{width=320, height=200, scalemode=1, scalewidth=640, scaleheight=400, fitscale=1}"},
         0, "0"},
        {"opendisplay", {"3"}, 0, "0"},
        attr("3", kRawWidth, "0 1280"),
        attr("3", kRawHeight, "0 1024"),
        attr("3", 7, "0 0"),
    });
}

TEST(DisplayChange, ChangeDisplayModeRefusals)
{
    expectTableCases({
        {"changedisplaymode", {"5"}, 0, "1055"},
        {"changedisplaymode", {"2", "320", "200"}, 0, "1055"},
        {"changedisplaymode", {"2", "{width=0, height=480}"}, 0, "1055"},
        {"changedisplaymode", {"2", "nil", "nil", "{monitor=3}"}, 0, "1557"},
        // The same windowed mode again does nothing.
        {"changedisplaymode", {"1"}, 0, "0"},
        {"createdisplay", {"2", "{width=50, height=50, hidden=1}"}, 0, "0"},
        {"selectdisplay", {"2"}, 0, "0"},
        {"changedisplaymode", {"2"}, 0, "1347"},
        {"changedisplaymode", {"9"}, 0, "1347"},
    });
}

TEST(DisplayChange, ChangeDisplayModeTogglesBetweenWindowAndFullScreen)
{
    // ATTRMODE (42): 2 while full screen, else 1.
    expectTableCases({
        {"changedisplaymode", {"2"}, 0, "0"},
        attr("1", 42, "0 2"),
        {"changedisplaymode", {"1"}, 0, "0"},
        attr("1", 42, "0 1"),
        attr("1", kRawWidth, "0 640"),
        {"changedisplaymode", {"9"}, 0, "0"},
        attr("1", 42, "0 2"),
        {"changedisplaymode", {"9"}, 0, "0"},
        attr("1", 42, "0 1"),
        // A full-screen size of the monitor's own.
        {"changedisplaymode", {"2", "-110000", "-110000"}, 0, "0"},
        attr("1", 42, "0 2"),
        {"changedisplaymode", {"1", "{nobackfill=1}"}, 0, "0"},
        attr("1", 42, "0 1"),
    });
}

TEST(DisplayChange, MonitorsWithoutAServerReportTheConnectionError)
{
    // Display 1 is declared hidden: the run starts without opening a window.
    e2e::expectTableCasesOn(nullptr, {
                                         {"getmonitors", {}, 0, "1431"},
                                         {"getdisplaymodes", {}, 0, "1431"},
                                         {"getdisplaymodes", {"0"}, 0, "1557"},
                                     });
}

// X.Org on the dummy driver with two outputs of 1920 x 1080 side by side.
class TwoMonitors : public ::testing::Test {
protected:
    mvtest::XServer x;
    mvtest::TempDir dir;
    void SetUp() override
    {
        std::string why;
        if (!x.StartTwoOutputs(dir.path + "/xorg.log", &why)) {
            if (x.pid < 0)
                GTEST_SKIP() << why;
            FAIL() << why;
        }
    }
};

// Prints the code of the call in r0 .. and then the fields of each entry of the table in r1.
std::string printEntries(const char *command, const char *arg, int count, std::vector<const char *> keys)
{
    std::ostringstream s;
    s << "  .line 1\n  getglobal r0, \"" << command << "\"\n";
    if (arg)
        s << "  loadconst r1, " << arg << "\n";
    s << "  callcode r0, args=" << (arg ? 1 : 0) << ", results=2\n";
    s << "  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
    for (int i = 0; i < count; i++) {
        s << "  getindex r2, r1, " << i << "\n  getglobal r10, \"debugprint\"\n";
        for (size_t k = 0; k < keys.size(); k++)
            s << "  getindex r" << 11 + k << ", r2, \"" << keys[k] << "\"\n";
        s << "  call r10, args=" << keys.size() << ", results=0\n";
    }
    return s.str();
}

TEST_F(TwoMonitors, GetMonitorsListsWhatXrandrLists)
{
    std::string expected = "0\n";
    std::istringstream in(x.Run("xrandr --listmonitors"));
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line, "Monitors: 2");
    while (std::getline(in, line)) {
        int w = 0, h = 0, mx = 0, my = 0, wmm = 0, hmm = 0;
        const size_t geo = line.find(' ', line.find(':') + 2);
        ASSERT_EQ(std::sscanf(line.c_str() + geo, " %d/%dx%d/%d+%d+%d", &w, &wmm, &h, &hmm, &mx, &my), 6) << line;
        expected += std::to_string(mx) + " " + std::to_string(my) + " " + std::to_string(w) + " " + std::to_string(h) +
                    "\n";
    }
    EXPECT_EQ(expected, "0\n0 0 1920 1080\n1920 0 1920 1080\n");
    const std::string applet = e2e::writeApplet(
        dir, "m.mva", e2e::mainListing(printEntries("getmonitors", nullptr, 2, {"x", "y", "width", "height"})), {},
        "test.mvs", true);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"DISPLAY=" + x.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST_F(TwoMonitors, GetDisplayModesListsTheDistinctSizesInOrder)
{
    const std::vector<std::pair<int, int>> sizes = x.ModeSizes("DUMMY0");
    ASSERT_GE(sizes.size(), 2u);
    std::string expected = "0\n";
    for (const auto &[w, h] : sizes)
        expected += std::to_string(w) + " " + std::to_string(h) + "\n";
    const std::string applet = e2e::writeApplet(
        dir, "m.mva", e2e::mainListing(printEntries("getdisplaymodes", "1", int(sizes.size()), {"width", "height"})),
        {}, "test.mvs", true);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"DISPLAY=" + x.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST_F(TwoMonitors, AWindowBelongsToTheMonitorItMostlyCovers)
{
    e2e::expectTableCasesOn(&x, {
                                    {"getdisplaymodes", {"0"}, 0, "1557"},
                                    {"getdisplaymodes", {"3"}, 0, "1557"},
                                    {"createdisplay", {"2", "{x=1800, y=100, width=400, height=300}"}, 0, "0"},
                                    {"opendisplay", {"2"}, 0, "0"},
                                    attr("2", 7, "0 1800"),
                                    attr("2", 86, "0 2"),
                                    attr("2", 89, "0 2"),
                                    // Moved onto the first monitor only.
                                    {"changedisplaysize", {"400", "300", "{x=100, y=100}"}, 0, "0"},
                                    attr("2", 86, "0 1"),
                                });
}

}  // namespace
