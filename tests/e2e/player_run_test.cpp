// The player's run from start to end through the real binary: exit statuses, the final error
// output, the banner and the progress lines.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Line 3 calls a command that does not exist.
const std::string kFailing = mainListing(R"(
  .line 3
  getglobal r0, "nosuchcommand"
  call r0, args=0, results=0)");

// Prints a single line and returns, so whatever else appears in the output comes from the player
// itself.
const std::string kPrintHello = mainListing(R"(
  .line 1
  getglobal r0, "debugprint"
  loadconst r1, "hello"
  call r0, args=1, results=0)");

// Each row runs in a folder of its own, and only the status is compared. In the End(7) row the
// call after end would fail with status 3, so a result of 7 shows both that end passes its
// argument on and that nothing after it runs. The two error rows differ only in ERRORCODE: a
// failed script ends with 0 unless that option asks for another status.
TEST(PlayerRun, ExitStatuses)
{
    struct Case {
        const char *name;
        std::string listing;
        std::vector<std::string> options;
        int status;
    } cases[] = {
        {"main chunk returns", mainListing("  loadconst r0, 1"), {}, 0},
        {"End(7)", mainListing(R"(
  getglobal r0, "end"
  loadconst r1, 7
  call r0, args=1, results=0
  getglobal r0, "nosuchcommand"
  call r0, args=0, results=0)"), {"-PRINTERROR", "-ERRORCODE", "3"}, 7},
        {"End without argument", mainListing(R"(
  getglobal r0, "end"
  call r0, args=0, results=0)"), {"-ERRORCODE", "3"}, 0},
        {"End(5.9) keeps the integer part", mainListing(R"(
  getglobal r0, "end"
  loadconst r1, 5.9
  call r0, args=1, results=0)"), {}, 5},
        {"error without ERRORCODE", kFailing, {"-PRINTERROR"}, 0},
        {"error with ERRORCODE", kFailing, {"-PRINTERROR", "-ERRORCODE", "9"}, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::TempDir dir;
        std::string applet = writeApplet(dir, "a.mva", c.listing);
        std::vector<std::string> args = {"-QUIET"};
        // The options must stand before the applet path, which is added last.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(applet);
        e2e::RunResult r = runPlayer(dir, args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
}

// With exitonerror set to 0 the script handles errors itself instead of being ended by them. The
// end command must still stop it, so the line after it prints nothing and the status is 4.
TEST(PlayerRun, EndEndsTheRunWithExitOnErrorOff)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "a.mva", mainListing(R"(
  getglobal r0, "exitonerror"
  loadconst r1, 0
  call r0, args=1, results=0
  getglobal r0, "end"
  loadconst r1, 4
  call r0, args=1, results=0
  getglobal r0, "debugprint"
  loadconst r1, "not reached"
  call r0, args=1, results=0)"));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", applet});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
}

TEST(PlayerRun, PrintedErrorIsByteExact)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "a.mva", kFailing);
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", applet});
    // The text starts with a newline and goes to standard output; standard error stays empty.
    EXPECT_EQ(r.out, "\ntest.mvs:3: Function nosuchcommand() not found!\n");
    EXPECT_EQ(r.err, "");

    r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-FORMATERROR", applet});
    // The formatted form puts the line number first, then a colon, the file, a star and the
    // message: "3:test.mvs*Function...".
    EXPECT_EQ(r.out, "\n@_mverror3:test.mvs*Function nosuchcommand() not found!\n");

    // DEBUGDEVICE prints like PRINTERROR; its value is not used.
    r = runPlayer(dir, {"-QUIET", "-DEBUGDEVICE", "con", applet});
    EXPECT_EQ(r.out, "\ntest.mvs:3: Function nosuchcommand() not found!\n");

    // FORMATERROR alone changes nothing: the error goes to the requester, which without a
    // desktop dialog prints its text on the console.
    r = runPlayer(dir, {"-QUIET", "-FORMATERROR", applet});
    EXPECT_EQ(r.out,
              "Function nosuchcommand() not found!\nFile: test.mvs (current line: 3 - In function: <<unnamed>>)\n");
    EXPECT_EQ(r.err, "");
}

TEST(PlayerRun, ErrorWithoutAFileNamesNoFile)
{
    // A start-up error comes before any script line: no file is known.
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "a.mva", kPrintHello);
    // The applet path names a file that was never written, so start-up fails before any script is
    // loaded.
    e2e::RunResult r = runPlayer(dir, {"-PRINTERROR", "-ERRORCODE", "2", "-QUIET", dir / "missing.mva"});
    EXPECT_EQ(r.status, 2);
    // A newline and "Error: " make 8 bytes. Where a script error has file and line, this prefix
    // stands instead; the message after it is not compared.
    EXPECT_EQ(r.out.substr(0, 8), "\nError: ") << r.out;

    r = runPlayer(dir, {"-PRINTERROR", "-FORMATERROR", "-ERRORCODE", "2", "-QUIET", "-ENCODING", "ebcdic", applet});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n@_mverror0:\"\"*Encoding not recognized!\n");
}

TEST(PlayerRun, BannerAndProgressLines)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "demo.mva", kPrintHello);
    e2e::RunResult r = runPlayer(dir, {applet});
    EXPECT_EQ(r.status, 0);
    const std::string banner = "MarivellePlayer 11.0 [Linux] [ppc]\n";
    // Must hold before the search below, which relies on the banner being there.
    ASSERT_EQ(r.out.substr(0, banner.size()), banner) << r.out;
    // Banner: three lines, the last one a single blank.
    size_t third = r.out.find("\n \n");
    ASSERT_NE(third, std::string::npos);
    // The match is three bytes long (newline, blank, newline), so third + 3 is the first byte
    // after the banner. The file name and "done" follow each other without a space.
    EXPECT_EQ(r.out.substr(third + 3), "Loading applet demo.mvadone\nhello\n");

    r = runPlayer(dir, {"-QUIET", applet});
    EXPECT_EQ(r.out, "hello\n");
}

TEST(PlayerRun, HeaderQuietFlag)
{
    mvtest::TempDir dir;
    mvasm::AppletOptions o;
    // Header bit 8 silences the banner and the progress lines just as -QUIET does, here with no
    // option on the command line.
    o.flags = 1u << 8;
    std::string applet = writeApplet(dir, "a.mva", kPrintHello, o);
    e2e::RunResult r = runPlayer(dir, {applet});
    EXPECT_EQ(r.out, "hello\n");
}

TEST(PlayerRun, NotAnApplet)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "text.mva", "this is plain text, no applet at all\n");
    // Without ERRORCODE this failure would end with status 0 like other errors; the 4 makes it
    // visible.
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "4", dir / "text.mva"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("text.mva is no Marivelle applet!"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(PlayerRun, BundledDemo)
{
    mvtest::TempDir dir;
    // The demo opens its window.
    mvtest::XServer server;
    // A missing X server fails this test rather than skipping it.
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const char *bin = std::getenv("MV_BINARY_DIR");
    // Going through env sets DISPLAY for the player alone and leaves the test process's own
    // environment as it is.
    e2e::RunResult r = e2e::runProgram(dir, "/usr/bin/env",
                                       {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET",
                                        std::string(bin ? bin : MV_BINARY_DIR) + "/demo.mva"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hello from MarivellePlayer!\n1 + 2 + ... + 10 = 55\n");
}

}  // namespace
