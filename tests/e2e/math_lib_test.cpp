// The math library through the player: an applet calls the commands with the code-returning call
// and prints the code and the results, so returned errors show as codes and the rest as values.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::codeCasesListing;
using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

TEST(MathLibApplet, EdgeCasesAndReturnedCodes)
{
    const std::vector<CodeCase> cases = {
        {"round", "2.5", 1, "0 2"},
        {"round", "3.5", 1, "0 4"},
        {"round", "-2.5", 1, "0 -2"},
        {"round", "1e10", 1, "0 2147483647"},
        {"round", "nan", 1, "0 -2147483648"},
        {"nearlyequal", "0, 0", 1, "0 0"},
        {"wrap", "12, 0, 10", 1, "0 2"},
        {"wrap", "-3, 0, 10", 1, "0 7"},
        {"wrap", "25, 0, 10", 1, "0 15"},
        {"rnd", "0", 1, "0 0"},
        {"rnd", "-1", 0, "1055"},
        {"shl", "1, 32", 1, "0 0"},
        {"sar", "-8, 40", 1, "0 -1"},
        {"shl", "1, 40, 1", 1, "0 1099511627776"},
        {"bitset", "0, 31", 1, "0 2147483648"},
        {"bittest", "5, -1", 0, "1055"},
        {"endianswap", "0x1234, 16", 1, "0 13330"},
        {"endianswap", "1, 32", 1, "0 16777216"},
        {"cast", "255, 1, 7", 1, "0 -1"},
        {"cast", "-1, 0, 1", 1, "0 4294967295"},
        {"rndstrong", "1, 0", 1, "0 0"},
        {"rndstrong", "3, 0", 0, "1000"},
        {"rndstrong", "9, 1", 0, "1055"},
        {"frexp", "8", 2, "0 0.5 4"},
        {"div", "1, 0", 0, "1089"},
        {"mod", "1, 0", 0, "1089"},
        {"rt", "8, 0", 0, "1089"},
        {"rt", "8, -2", 0, "1055"},
        {"rt", "27, 3", 1, "0 3"},
        {"min", "4, nan, 2", 1, "0 2"},
        {"max", "4, 9, 2", 1, "0 9"},
        {"pi", "", 1, "0 3.1415926535898"},
        {"rndseed", "42", 0, "0"},
    };
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "m.mva", codeCasesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected;
    for (const CodeCase &c : cases)
        expected += std::string(c.printed) + "\n";
    EXPECT_EQ(r.out, expected);
}

// Argument counts are checked before anything else and raise: the code-returning call does not
// catch them, and the run ends with the message.
TEST(MathLibApplet, MinAndMaxNeedTwoArguments)
{
    for (auto [listing, message] :
         {std::pair{"  .line 3\n  getglobal r0, \"min\"\n  loadconst r1, 3\n  callcode r0, args=1, results=2\n",
                    "test.mvs:3: Not enough arguments!"},
          std::pair{"  .line 4\n  getglobal r0, \"max\"\n  callcode r0, args=0, results=2\n",
                    "test.mvs:4: Not enough arguments!"}}) {
        mvtest::TempDir dir;
        std::string applet = writeApplet(dir, "m.mva", mainListing(listing));
        e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
        EXPECT_EQ(r.status, 9);
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    }
}

}  // namespace
