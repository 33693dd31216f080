// The final error of a run whose script file is not known: an applet without an include map.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

TEST(PlayerErrorOutput, UnknownScriptFilePrintsTheErrorLabel)
{
    mvtest::TempDir dir;
    const std::vector<uint8_t> bytes = e2e::makeApplet(e2e::mainListing(R"(
  .line 3
  getglobal r0, "nosuchcommand"
  call r0, args=0, results=0)"),
                                                       {}, "test.mvs", false);
    mvtest::writeFile(dir / "nomap.mva", std::string(bytes.begin(), bytes.end()));
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"-PRINTERROR"}, "\nError: Function nosuchcommand() not found!\n"},
        {{"-PRINTERROR", "-FORMATERROR"}, "\n@_mverror0:\"\"*Function nosuchcommand() not found!\n"},
        {{"-DEBUGDEVICE", "stdout"}, "\nError: Function nosuchcommand() not found!\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-QUIET", "-ERRORCODE", "6"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "nomap.mva");
        SCOPED_TRACE(c.options.back());
        const e2e::RunResult r = e2e::runPlayer(dir, args);
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, c.out);
    }
}

// A command line that cannot be read is reported as the options read before the fault ask.
TEST(PlayerErrorOutput, BrokenCommandLineKeepsTheOutputOptionsReadSoFar)
{
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(""));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-PRINTERROR", "-ERRORCODE", "3", applet, "-WINWIDTH"}, 3, "\nError: Wrong arguments specified!\n"},
        {{"-PRINTERROR", "-ERRORCODE", "3", "-WINWIDTH", "-QUIET", applet}, 3, "\nError: Wrong arguments specified!\n"},
        // Words behind the fault are never read: the error goes to the requester, which asks on
        // the console without a desktop dialog.
        {{applet, "-WINWIDTH", "-PRINTERROR"}, 0, "Wrong arguments specified!\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-QUIET"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const e2e::RunResult r = e2e::runPlayer(dir, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
