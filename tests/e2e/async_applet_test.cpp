// The async library through the player: its commands are there, and a number never names an
// async object, with the lookups' codes and the message that names the number.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::codeCasesListing;
using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// All six lookups run in one applet, so a failed lookup must hand back its code and let the script
// go on to the next case.
TEST(AsyncLibApplet, NumberIdsNameNoAsyncObject)
{
    // The draw commands share code 1326, with or without a second argument; the two operation
    // commands give 1642.
    const std::vector<CodeCase> cases = {
        {"asyncdrawframe", "5", 0, "1326"},         {"asyncdrawframe", "5, 2", 0, "1326"},
        {"cancelasyncdraw", "5", 0, "1326"},        {"finishasyncdraw", "5", 0, "1326"},
        {"continueasyncoperation", "7", 0, "1642"}, {"cancelasyncoperation", "7", 0, "1642"},
    };
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "a.mva", codeCasesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    // With -ERRORCODE 9, an error that ended the script would show here as 9.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected;
    // One line per case in table order: 1326 four times, then 1642 twice.
    for (const CodeCase &c : cases)
        expected += std::string(c.printed) + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST(AsyncLibApplet, TheMessagesNameTheNumber)
{
    for (auto [listing, message] :
         {std::pair{"  .line 3\n  getglobal r0, \"asyncdrawframe\"\n  loadconst r1, 5\n  call r0, args=1, results=0\n",
                    "test.mvs:3: Could not find async draw function 5!"},
          std::pair{"  .line 4\n  getglobal r0, \"continueasyncoperation\"\n  loadconst r1, 12\n"
                    "  call r0, args=1, results=0\n",
                    "test.mvs:4: Could not find async operation 12!"}}) {
        mvtest::TempDir dir;
        std::string applet = writeApplet(dir, "a.mva", mainListing(listing));
        e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
        EXPECT_EQ(r.status, 9);
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    }
}

}  // namespace
