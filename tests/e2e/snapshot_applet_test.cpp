// Snapshots and desktop grabs of whole runs on a server of the test's own: the files the player
// writes are compared by ImageMagick with what xwd reads from the same server, and the refusals
// come back as codes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

using e2e::BackgroundRun;
// The player's errors go into out.txt with what it prints.
constexpr BackgroundRun::Errors kErrorsToo = BackgroundRun::Errors::IntoOutput;

// Waits up to twenty seconds for the applet to print the line; the output so far.
std::string WaitFor(const mvtest::TempDir &dir, const std::string &line)
{
    std::string out;
    for (int i = 0; i < 200; i++) {
        out = mvtest::readFile(dir / "out.txt");
        if (out.find(line + "\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
}

// How many pixels of the two pictures differ (ImageMagick's absolute-error count), -1 when they
// cannot be compared (sizes differ, a file is missing).
long Differing(const std::string &a, const std::string &b)
{
    int status = -1;
    const std::string out =
        mvtest::run("compare -metric AE " + e2e::quote(a) + " " + e2e::quote(b) + " null: 2>&1", &status);
    if (status == -1 || out.empty() || !std::isdigit(static_cast<unsigned char>(out[0])))
        return -1;
    return long(std::stod(out));
}

// The id (hex) after "label: " in xwininfo's output.
std::string IdAfter(const std::string &text, const std::string &label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return "";
    const size_t start = at + label.size();
    return text.substr(start, text.find(' ', start) - start);
}

// The window manager's frame around a client window: its ancestor just below the root.
std::string FrameOf(const mvtest::XServer &server, std::string window)
{
    for (int depth = 0; depth < 8; depth++) {
        const std::string info = server.Run("xwininfo -children -id " + window);
        const std::string root = IdAfter(info, "Root window id: "), parent = IdAfter(info, "Parent window id: ");
        if (parent.empty() || parent == root)
            return window;
        window = parent;
    }
    return window;
}

std::string Size(const std::string &file)
{
    return mvtest::run("identify -format '%wx%h' " + e2e::quote(file) + " 2>&1");
}

// Tiles the root with an irregular two-colour pattern, so that a grab of the wrong rectangle, or
// a picture that is not the desktop, cannot match it. True when the root shows it.
bool PatternRoot(const mvtest::XServer &server, const mvtest::TempDir &dir)
{
    int status = -1;
    mvtest::run("convert -size 97x89 xc: -seed 7 +noise Random -channel R -separate -threshold 50% " +
                    e2e::quote(dir / "pattern.xbm") + " 2>&1",
                &status);
    if (status != 0)
        return false;
    server.Run("xsetroot -bitmap " + e2e::quote(dir / "pattern.xbm") + " -fg '#3366cc' -bg '#cc9933'");
    server.Run("xwd -silent -root | xwdtopnm 2>/dev/null > " + e2e::quote(dir / "pattern.ppm"));
    return mvtest::run("identify -format '%k' " + e2e::quote(dir / "pattern.ppm")) == "2";
}

const char *kSleep = R"(
  getglobal r0, "sleep"
  loadconst r1, 20000
  call r0, args=1, results=0
)";

TEST(SnapshotRun, WindowDisplayAndDesktopMatchWhatTheServerShows)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    mvtest::TempDir dir;
    ASSERT_TRUE(PatternRoot(server, dir));
    // A green box on the black display over the patterned root.
    const std::string listing = R"(
  .line 1
  getglobal r0, "createbrush"
  loadconst r1, 2
  loadconst r2, 100
  loadconst r3, 50
  loadconst r4, 0x00FF00
  call r0, args=4, results=0
  getglobal r0, "displaybrush"
  loadconst r1, 2
  loadconst r2, 30
  loadconst r3, 40
  call r0, args=3, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "win.png"
  loadconst r2, 0
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "disp.png"
  loadconst r2, 1
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "desk.png"
  loadconst r2, 2
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "default.bmp"
  call r0, args=1, results=0
  getglobal r0, "grabdesktop"
  loadnil r1, r1
  call r0, args=1, results=1
  move r5, r0
  getglobal r0, "savebrush"
  move r1, r5
  loadconst r2, "grab.png"
  newtable r3
  loadconst r4, 1
  setindex r3, "format", r4
  call r0, args=3, results=0
  getglobal r0, "grabdesktop"
  loadconst r1, 7
  newtable r2
  loadconst r3, 1000
  setindex r2, "x", r3
  loadconst r3, 4
  setindex r2, "y", r3
  loadconst r3, 5000
  setindex r2, "width", r3
  loadconst r3, 30
  setindex r2, "height", r3
  call r0, args=2, results=0
  getglobal r0, "savebrush"
  loadconst r1, 7
  loadconst r2, "part.png"
  newtable r3
  loadconst r4, 1
  setindex r3, "format", r4
  call r0, args=3, results=0
  getglobal r0, "debugprint"
  loadconst r1, "done"
  call r0, args=1, results=0
)" + std::string(kSleep);
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet, {}, kErrorsToo);
    const std::string out = WaitFor(dir, "done");
    ASSERT_NE(out.find("done\n"), std::string::npos) << out;
    std::string window = server.Run("xdotool search --name '^Marivelle$' 2>/dev/null");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    server.Run("xwd -silent -id " + window + " | xwdtopnm 2>/dev/null > " + e2e::quote(dir / "win.ppm"));
    server.Run("xwd -silent -root | xwdtopnm 2>/dev/null > " + e2e::quote(dir / "root.ppm"));
    server.Run("convert " + e2e::quote(dir / "root.ppm") + " -crop 280x30+1000+4 +repage " +
               e2e::quote(dir / "rootpart.ppm"));

    EXPECT_EQ(Size(dir / "win.png"), "640x480");
    EXPECT_EQ(Differing(dir / "win.png", dir / "win.ppm"), 0) << "the window";
    EXPECT_EQ(Differing(dir / "disp.png", dir / "win.ppm"), 0) << "the display's picture";
    EXPECT_EQ(Size(dir / "desk.png"), "1280x1024");
    EXPECT_EQ(Differing(dir / "desk.png", dir / "root.ppm"), 0) << "the monitor";
    EXPECT_EQ(Differing(dir / "default.bmp", dir / "win.ppm"), 0) << "mode 0 and BMP by default";
    EXPECT_EQ(Differing(dir / "grab.png", dir / "root.ppm"), 0) << "GrabDesktop(Nil)";
    EXPECT_EQ(Size(dir / "part.png"), "280x30") << "cut at the monitor's right edge";
    EXPECT_EQ(Differing(dir / "part.png", dir / "rootpart.ppm"), 0);
}

// The window's frame is part of a window snapshot: with a window manager the grab covers the
// frame that xwd -frame reads too.
TEST(SnapshotRun, AWindowSnapshotTakesTheFrame)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    if (!server.StartWindowManager())
        GTEST_SKIP() << "no window manager";
    mvtest::TempDir dir;
    const std::string listing = R"(
  .line 1
  getglobal r0, "wait"
  loadconst r1, 50
  call r0, args=1, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "win.png"
  loadconst r2, 0
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "getattribute"
  loadconst r1, 21
  loadconst r2, 1
  loadconst r3, 26
  call r0, args=3, results=1
  move r5, r0
  getglobal r0, "getattribute"
  loadconst r1, 21
  loadconst r2, 1
  loadconst r3, 27
  call r0, args=3, results=1
  move r6, r0
  getglobal r0, "debugprint"
  move r1, r5
  move r2, r6
  call r0, args=2, results=0
  getglobal r0, "debugprint"
  loadconst r1, "done"
  call r0, args=1, results=0
)" + std::string(kSleep);
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    BackgroundRun run(server, dir, applet, {}, kErrorsToo);
    const std::string out = WaitFor(dir, "done");
    ASSERT_NE(out.find("done\n"), std::string::npos) << out;
    std::string window = server.Run("xdotool search --name '^Marivelle$' 2>/dev/null");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    server.Run("xwd -silent -id " + FrameOf(server, window) + " | xwdtopnm 2>/dev/null > " + e2e::quote(dir / "frame.ppm"));
    const std::string frameSize = Size(dir / "frame.ppm");
    EXPECT_NE(frameSize, "640x480") << "the window manager framed the window; borders: " << out;
    EXPECT_EQ(Size(dir / "win.png"), frameSize) << out;
    EXPECT_EQ(Differing(dir / "win.png", dir / "frame.ppm"), 0);
}

// A desktop display covers its monitor with the desktop as it was when the display opened.
TEST(SnapshotRun, ADesktopDisplayShowsTheGrabbedDesktop)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    mvtest::TempDir dir;
    ASSERT_TRUE(PatternRoot(server, dir));
    server.Run("xwd -silent -root | xwdtopnm 2>/dev/null > " + e2e::quote(dir / "before.ppm"));
    const std::string listing = R"(
  .line 1
  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2
  loadconst r3, 1
  setindex r2, "desktop", r3
  loadconst r3, "Desk"
  setindex r2, "title", r3
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 2
  call r0, args=1, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "pic.png"
  loadconst r2, 1
  loadconst r3, 1
  call r0, args=3, results=0
  getglobal r0, "debugprint"
  loadconst r1, "done"
  call r0, args=1, results=0
)" + std::string(kSleep);
    // Display 1 stays hidden, so nothing of the player's is on the screen before.
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing));
    BackgroundRun run(server, dir, applet, {}, kErrorsToo);
    const std::string out = WaitFor(dir, "done");
    ASSERT_NE(out.find("done\n"), std::string::npos) << out;
    std::string window = server.Run("xdotool search --name '^Desk$' 2>/dev/null");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    server.Run("xwd -silent -id " + window + " | xwdtopnm 2>/dev/null > " + e2e::quote(dir / "desk.ppm"));
    EXPECT_EQ(Size(dir / "desk.ppm"), "1280x1024");
    EXPECT_EQ(Differing(dir / "desk.ppm", dir / "before.ppm"), 0);
    // The display's picture is the desktop too, not an unfilled one behind an unpainted window.
    EXPECT_EQ(Differing(dir / "pic.png", dir / "before.ppm"), 0);
}

TEST(SnapshotCommands, Refusals)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    mvtest::TempDir dir;
    const std::vector<e2e::CodeCase> cases = {
        {"savesnapshot", "\"a.png\", 3", 0, "1055"},
        {"savesnapshot", "\"a.png\", -1", 0, "1055"},
        // A grab whose file cannot be written is freed all the same (the player runs under ASan).
        {"savesnapshot", "\"/nonexistent/a.png\", 2, 1", 0, "1052"},
    };
    std::string listing = e2e::codeCasesListing(cases);
    // Tables: GrabDesktop(Nil, {x = -1}), {y = -1}, a rectangle right of the monitor, zero height.
    const char *tables[][2] = {{"x", "-1"}, {"y", "-1"}, {"x", "1280"}, {"height", "0"}};
    std::string more;
    for (auto &t : tables)
        more += std::string("  getglobal r0, \"grabdesktop\"\n  loadnil r1, r1\n  newtable r2\n  loadconst r3, ") + t[1] +
                "\n  setindex r2, \"" + t[0] + "\", r3\n  callcode r0, args=2, results=1\n" +
                "  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
    // A closed display cannot be snapped as a window.
    more += R"(
  getglobal r0, "closedisplay"
  loadconst r1, 1
  call r0, args=1, results=0
  getglobal r0, "savesnapshot"
  loadconst r1, "a.png"
  callcode r0, args=1, results=1
  getglobal r10, "debugprint"
  move r11, r0
  call r10, args=1, results=0
)";
    listing.insert(listing.rfind("  return"), more);
    const std::string applet = e2e::writeApplet(dir, "c.mva", listing, {}, "test.mvs", true);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, e2e::codeCasesOutput(cases) + "1055\n1055\n1055\n1055\n1347\n");
    EXPECT_NE(access((dir / "a.png").c_str(), F_OK), 0) << "nothing is written on a refusal";
}

// Without a server the grabs report the connection, and the joysticks do not need one.
TEST(SnapshotCommands, WithoutAServer)
{
    mvtest::TempDir dir;
    const std::vector<e2e::CodeCase> cases = {
        {"grabdesktop", "nil", 0, "1431"},
        {"savesnapshot", "\"a.png\", 2", 0, "1431"},
        {"savesnapshot", "\"a.png\", 0", 0, "1347"},
        {"countjoysticks", "", 1, "0 0"},
        {"joydir", "0", 0, "1405"},
    };
    const std::string applet = e2e::writeApplet(dir, "c.mva", e2e::codeCasesListing(cases));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, e2e::codeCasesOutput(cases));
}

// JPEG snapshots are written at quality 90 unless the options say otherwise.
TEST(SnapshotCommands, QualityNinetyByDefault)
{
    mvtest::XServer server;
    if (!server.Start(24, 1280, 1024))
        GTEST_SKIP() << "no Xvfb";
    mvtest::TempDir dir;
    std::string body = "  .line 1\n";
    const char *runs[][2] = {{"plain.jpg", ""}, {"q90.jpg", "90"}, {"q40.jpg", "40"}};
    for (auto &q : runs) {
        body += std::string("  getglobal r0, \"savesnapshot\"\n  loadconst r1, \"") + q[0] +
                "\"\n  loadconst r2, 2\n  loadconst r3, 2\n";
        if (*q[1])
            body += std::string("  newtable r4\n  loadconst r5, ") + q[1] +
                    "\n  setindex r4, \"quality\", r5\n  call r0, args=4, results=0\n";
        else
            body += "  call r0, args=3, results=0\n";
    }
    const std::string applet = e2e::writeApplet(dir, "q.mva", e2e::mainListing(body), {}, "test.mvs", true);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string plain = mvtest::readFile(dir / "plain.jpg");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain, mvtest::readFile(dir / "q90.jpg"));
    EXPECT_NE(plain, mvtest::readFile(dir / "q40.jpg"));
    EXPECT_EQ(mvtest::run("identify -format '%Q' " + e2e::quote(dir / "plain.jpg")), "90");
}

}  // namespace
