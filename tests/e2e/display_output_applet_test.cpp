// Window output in whole runs: displays far larger than the screen drawn to their far corner,
// sizes no bitmap can hold refused with the display left as it was, and an X server that goes
// away under a running applet ending the run as a failure. Every run is checked for shared-memory
// segments left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace {

using e2e::BackgroundRun;
using e2e::Capture;
using e2e::CaptureWindow;

// The SysV segments that the process created and that still exist (ipcs -mp: id, owner, creator
// pid, last pid).
int segmentsOf(pid_t pid)
{
    std::istringstream in(mvtest::run("ipcs -mp"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, owner;
        long cpid = 0;
        if (fields >> id >> owner >> cpid && cpid == long(pid))
            n++;
    }
    return n;
}

// Whether the process's segments are all gone within five seconds: the server lets go of a
// segment when it has dealt with the client's end, a moment after the process ended.
bool segmentsGone(pid_t pid)
{
    for (int i = 0; i < 250; i++) {
        if (segmentsOf(pid) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An Xvfb of the size, with MIT-SHM or without it.
bool startServer(mvtest::XServer *server, bool withShm, const std::string &screen)
{
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    if (!withShm) {
        argv.push_back("-extension");
        argv.push_back("MIT-SHM");
    }
    return server->Launch(argv);
}

std::string print(const std::string &text)
{
    return "  getglobal r0, \"debugprint\"\n  loadconst r1, \"" + text + "\"\n  call r0, args=1, results=0\n";
}

std::string sleepLines(int ms)
{
    return "  getglobal r0, \"sleep\"\n  loadconst r1, " + std::to_string(ms) + "\n  call r0, args=1, results=0\n";
}

const std::string kWaitLong = sleepLines(600000);

bool allPixels(const Capture &c, int x0, int y0, int w, int h, uint32_t rgb)
{
    if (c.width < x0 + w || c.height < y0 + h)
        return false;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const uint8_t *p = &c.rgb[(size_t(y) * size_t(c.width) + size_t(x)) * 3];
            if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != rgb)
                return false;
        }
    return true;
}

// A picture of four quadrants (red, green / blue, yellow) blown up to 23170 x 23171, whose window
// bitmap passes 2^31 bytes: the top left corner shows with the window at the origin of a small
// screen, the far corner with the window moved up and left until that corner is on the screen.
// A size no bitmap can hold is refused and changes nothing. Through shared memory and through
// the socket.
TEST(DisplayOutput, AWindowPastTwoGigabytesIsDrawnToItsFarCorner)
{
    constexpr int kW = 23170, kH = 23171, kScreenW = 640, kScreenH = 8200;
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "socket");
        mvtest::XServer server;
        mvtest::TempDir dir;
        ASSERT_TRUE(startServer(&server, shm, std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24"));
        int status = 0;
        mvtest::run("/usr/bin/convert -size 2x2 xc:black -fill '#FF0000' -draw 'point 0,0' -fill '#00FF00' "
                    "-draw 'point 1,0' -fill '#0000FF' -draw 'point 0,1' -fill '#FFFF00' -draw 'point 1,1' "
                    "PNG24:" + e2e::quote(dir / "quad.png"),
                    &status);
        ASSERT_EQ(status, 0);
        // Positions near BOTTOMOUT (-20000) are that special position: the screen is tall enough
        // for the far corner's y to stay a plain coordinate.
        const std::string far = "{x=" + std::to_string(kScreenW - kW) + ", y=" + std::to_string(kScreenH - kH) +
                                ", smooth=0}";
        std::string expected;
        std::string listing = e2e::tableCasesListing(
            {{"loadbgpic", {"1", R"("quad.png")"}, 0, "0"},
             {"setdisplayattributes", {"{bgpic=1}"}, 0, "0"},
             {"changedisplaysize", {std::to_string(kW), std::to_string(kH), "{x=0, y=0, smooth=0}"}, 0, "0"}},
            &expected);
        listing += print("near") + sleepLines(1500);
        expected += "near\n";
        listing += e2e::tableCasesListing({{"changedisplaysize", {std::to_string(kW), std::to_string(kH), far}, 0, "0"}},
                                          &expected);
        listing += print("far") + sleepLines(1500);
        expected += "far\n";
        listing += e2e::tableCasesListing({{"changedisplaysize", {"40000", "40000"}, 0, "1000"},
                                           {"getattribute", {"21", "1", "0"}, 1, "0 23170"},
                                           {"getattribute", {"21", "1", "1"}, 1, "0 23171"}},
                                          &expected);
        listing += print("refused") + kWaitLong;
        expected += "refused\n";
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
        BackgroundRun run(server, dir, applet, {}, BackgroundRun::Errors::IntoOutput);

        ASSERT_TRUE(run.WaitFor("near\n", 300000)) << run.Output();
        Capture c = CaptureWindow(server, dir, "root");
        EXPECT_TRUE(allPixels(c, 0, 0, kScreenW, kScreenH, 0xFF0000)) << "the top left quadrant fills the screen";

        ASSERT_TRUE(run.WaitFor("far\n", 300000)) << run.Output();
        c = CaptureWindow(server, dir, "root");
        EXPECT_TRUE(allPixels(c, 0, 0, kScreenW, kScreenH, 0xFFFF00)) << "the bottom right quadrant fills the screen";

        ASSERT_TRUE(run.WaitFor("refused\n", 60000)) << run.Output();
        EXPECT_EQ(run.Output(), expected);
        c = CaptureWindow(server, dir, "root");
        EXPECT_TRUE(allPixels(c, 0, 0, kScreenW, kScreenH, 0xFFFF00)) << "the refused size left the window alone";
        const std::string geometry = server.Run("xwininfo -root -children | grep -c '23170x23171+" +
                                                std::to_string(kScreenW - kW) + "+" + std::to_string(kScreenH - kH) +
                                                "'");
        EXPECT_EQ(geometry, "1\n") << server.Run("xwininfo -root -children");
        const pid_t pid = run.pid;
        run.Stop();
        EXPECT_TRUE(segmentsGone(pid));
    }
}

// The server goes away while the applet waits for events and while it draws as fast as it can:
// the run ends with the error and the error exit status, and leaves no segment behind.
TEST(DisplayOutput, AServerThatGoesAwayEndsTheRunWithAnError)
{
    struct Case {
        const char *what;
        std::string body;
    };
    const std::vector<Case> cases{
        {"waiting", kWaitLong},
        {"drawing", R"(
  getglobal r0, "createbrush"
  loadconst r1, 1
  loadconst r2, 320
  loadconst r3, 240
  loadconst r4, 0xFF8000
  call r0, args=4, results=0
loop:
  getglobal r0, "displaybrush"
  loadconst r1, 1
  loadconst r2, 10
  loadconst r3, 10
  call r0, args=3, results=0
  jump loop
)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mvtest::XServer server;
        mvtest::TempDir dir;
        ASSERT_TRUE(startServer(&server, true, "800x600x24"));
        const std::string applet =
            e2e::writeApplet(dir, "a.mva", e2e::mainListing(print("up") + c.body), {}, "test.mvs", true);
        BackgroundRun run(server, dir, applet, {"-ERRORCODE", "9"}, BackgroundRun::Errors::IntoOutput);
        ASSERT_TRUE(run.WaitFor("up\n")) << run.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(segmentsOf(run.pid), 1) << "the window's output goes through shared memory";
        const pid_t pid = run.pid;
        kill(server.pid, SIGKILL);
        ASSERT_TRUE(run.Ended(20000)) << run.Output();
        EXPECT_EQ(run.status, 9) << run.Output();
        EXPECT_NE(run.Output().find("Error opening connection to X server!"), std::string::npos) << run.Output();
        EXPECT_TRUE(segmentsGone(pid));
    }
}

}  // namespace
