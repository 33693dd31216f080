// Displays of whole runs: the applet's first display opens at start-up, CreateDisplay and
// OpenDisplay show a window of the asked size and colour, and the commands' refusals as codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <fstream>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/table_cases.h"
#include "support/xserver.h"

namespace {

// The player running an applet in the background on a server of the test's own.
struct BackgroundRun {
    mvtest::XServer &server;
    pid_t pid = -1;

    BackgroundRun(mvtest::XServer &s, const mvtest::TempDir &dir, const std::string &applet) : server(s)
    {
        const std::string player = e2e::playerPath();
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", server.name.c_str(), 1);
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0)
                dup2(out, 1);
            execl(player.c_str(), player.c_str(), "-QUIET", "-PRINTERROR", applet.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~BackgroundRun()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }

    // The first window whose name matches, waiting up to ten seconds; "" when none came.
    std::string Window(const std::string &name) const
    {
        std::string out = server.Run("timeout 10 xdotool search --sync --name '^" + name + "$' 2>/dev/null");
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
};

// The window's pixels as the server holds them: width, height and RGB bytes (netpbm's reading
// of an xwd dump).
struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Capture CaptureWindow(const mvtest::XServer &server, const mvtest::TempDir &dir, const std::string &window)
{
    const std::string file = dir / "shot.ppm";
    server.Run("xwd -silent -id " + window + " | xwdtopnm 2>/dev/null > " + e2e::quote(file));
    Capture c;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> c.width >> c.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || c.width <= 0 || c.height <= 0)
        return Capture{};
    c.rgb.resize(size_t(c.width) * size_t(c.height) * 3);
    in.read(reinterpret_cast<char *>(c.rgb.data()), std::streamsize(c.rgb.size()));
    return c;
}


using e2e::expectTableCases;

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

}  // namespace
