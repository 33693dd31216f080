// Joined programs, compressed applets and the .ini file beside a joined program, through the
// real binary.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::runProgram;

namespace {

const std::string kFailing = mainListing(R"(
  .line 2
  getglobal r0, "nosuchcommand"
  call r0, args=0, results=0)");

const std::string kHello = mainListing(R"(
  .line 1
  getglobal r0, "debugprint"
  loadconst r1, "joined hello"
  call r0, args=1, results=0)");

std::string binaryDir()
{
    const char *dir = std::getenv("MV_BINARY_DIR");
    return dir ? dir : MV_BINARY_DIR;
}

// Joins applet (and a plug-in item) to a copy of the player at dir/name.
std::string makeJoined(const mvtest::TempDir &dir, const std::string &name, const std::string &listing,
                       uint32_t flags, bool withPlugin = false)
{
    mvasm::AppletOptions o;
    o.flags = flags;
    std::vector<uint8_t> applet = e2e::makeApplet(listing, o);
    mvtest::writeFile(dir / "applet.bin", std::string(applet.begin(), applet.end()));
    std::string cmd = e2e::quote(binaryDir() + "/mvjoin") + " " + e2e::quote(e2e::playerPath()) + " " +
                      e2e::quote(dir / name) + " --applet " + e2e::quote(dir / "applet.bin");
    if (withPlugin) {
        mvtest::writeFile(dir / "item.bin", "not really a plug-in");
        cmd += " --plugin extra.mvp " + e2e::quote(dir / "item.bin");
    }
    mvtest::run(cmd + " >/dev/null");
    ::chmod((dir / name).c_str(), 0755);
    return dir / name;
}

// The player's temporary files and folders in /tmp.
std::set<std::string> playerTempEntries()
{
    std::set<std::string> names;
    if (DIR *d = ::opendir("/tmp")) {
        while (dirent *e = ::readdir(d))
            if (std::string(e->d_name).rfind("marivelle.", 0) == 0)
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Entries of after that were not in before.
std::set<std::string> leftBehind(const std::set<std::string> &before, const std::set<std::string> &after)
{
    std::set<std::string> left;
    for (const std::string &n : after)
        if (!before.count(n))
            left.insert(n);
    return left;
}

// What the error requester of kFailing prints when it asks on the console.
const char kRequesterText[] =
    "Function nosuchcommand() not found!\nFile: test.mvs (current line: 2 - In function: <<unnamed>>)\n";

TEST(JoinedProgram, RunsItsAppletQuietly)
{
    mvtest::TempDir dir;
    std::string program = makeJoined(dir, "joined", kHello, 0);
    e2e::RunResult r = runProgram(dir, program, {});
    EXPECT_EQ(r.status, 0);
    // A joined program prints neither the banner nor progress lines.
    EXPECT_EQ(r.out, "joined hello\n");
}

TEST(JoinedProgram, FindsItselfThroughALink)
{
    // The program's own path is the file that runs, whatever name it was started under.
    mvtest::TempDir dir;
    std::string program = makeJoined(dir, "joined", kHello, 0);
    ASSERT_EQ(::symlink(program.c_str(), (dir / "other name").c_str()), 0);
    e2e::RunResult r = runProgram(dir, dir / "other name", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "joined hello\n");
}

TEST(JoinedProgram, IgnoresOptionsUnlessTheHeaderAllowsThem)
{
    mvtest::TempDir dir;
    std::string closed = makeJoined(dir, "closed", kFailing, 0);
    e2e::RunResult r = runProgram(dir, closed, {"-PRINTERROR", "-ERRORCODE", "5"});
    // The error goes to the requester, which asks on the console without a desktop dialog.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRequesterText);

    std::string open = makeJoined(dir, "open", kFailing, 1u << 9);
    r = runProgram(dir, open, {"-PRINTERROR", "-ERRORCODE", "5"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "\ntest.mvs:2: Function nosuchcommand() not found!\n");
}

TEST(JoinedProgram, ReadsItsIniFileWhenOptionsAreAllowed)
{
    mvtest::TempDir dir;
    std::string open = makeJoined(dir, "open.exe", kFailing, 1u << 9);
    mvtest::writeFile(dir / "open.ini", "# options of the joined applet\n[player]\nPRINTERROR = yes\nERRORCODE = \"6\"\n");
    e2e::RunResult r = runProgram(dir, open, {});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "\ntest.mvs:2: Function nosuchcommand() not found!\n");

    // The command line sets PRINTERROR; the .ini file clears it again.
    mvtest::writeFile(dir / "open.ini", "PRINTERROR = no\nERRORCODE = 6\n");
    r = runProgram(dir, open, {"-PRINTERROR"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, kRequesterText);

    // A syntax error in the file ends start-up (1363) before any option applies.
    mvtest::writeFile(dir / "open.ini", "; not a comment here\n");
    r = runProgram(dir, open, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Syntax error in configuration file!\n");
    // Asked for on the command line, the same failure is printed and ends with that status.
    r = runProgram(dir, open, {"-PRINTERROR", "-ERRORCODE", "4"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "\nError: Syntax error in configuration file!\n");

    // Without the header bit the file is not read.
    std::string closed = makeJoined(dir, "closed.exe", kFailing, 0);
    mvtest::writeFile(dir / "closed.ini", "PRINTERROR = yes\nERRORCODE = 6\n");
    r = runProgram(dir, closed, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRequesterText);
}

TEST(JoinedProgram, RemovesItsTemporaryFolder)
{
    mvtest::TempDir dir;
    std::string program = makeJoined(dir, "withplugin", kHello, 0, true);
    std::set<std::string> before = playerTempEntries();
    e2e::RunResult r = runProgram(dir, program, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "joined hello\n");
    EXPECT_TRUE(leftBehind(before, playerTempEntries()).empty());
}

TEST(CompressedApplet, UnpackToFileLeavesNoTemporaryFile)
{
    for (uint32_t flags : {0u, 1u << 10}) {
        SCOPED_TRACE(flags);
        mvtest::TempDir dir;
        mvasm::AppletOptions o;
        o.flags = flags;
        std::vector<uint8_t> plain = e2e::makeApplet(kHello, o);
        std::vector<uint8_t> packed = mvasm::PackApplet(plain);
        mvtest::writeFile(dir / "packed.mva", std::string(packed.begin(), packed.end()));
        std::set<std::string> before = playerTempEntries();
        e2e::RunResult r = runPlayer(dir, {"-QUIET", dir / "packed.mva"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "joined hello\n");
        EXPECT_TRUE(leftBehind(before, playerTempEntries()).empty());
    }
}

}  // namespace
