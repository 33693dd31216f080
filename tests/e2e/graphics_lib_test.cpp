// The graphics library through the player: colour arithmetic, line, form and fill styles, the
// default draw style, intersection and collision, each command called with the code-returning
// call (so only returned codes, never raised ones).
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::codeCasesListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

std::string run(const std::vector<CodeCase> &cases)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "g.mva", codeCasesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

}  // namespace

TEST(GraphicsApplet, Colours)
{
    const std::vector<CodeCase> cases = {
        {"red", "0x123456", 1, "0 18"},
        {"green", "0x123456", 1, "0 52"},
        {"blue", "0x80123456", 1, "0 86"},
        {"red", "4294967295", 1, "0 255"},
        // Components are neither clamped nor masked; the word is signed.
        {"rgb", "300, 0, 0", 1, "0 19660800"},
        {"red", "19660800", 1, "0 44"},
        {"rgb", "255, 255, 255", 1, "0 16777215"},
        {"rgb", "255, 0, 0x1000000", 1, "0 33488896"},
        {"rgb", "0x8000, 0, 0", 1, "0 -2147483648"},
        {"argb", "255, 0x123456", 1, "0 4279383126"},
        {"argb", "0x80, 0xFFFFFF", 1, "0 2164260863"},
        {"mixrgb", "0, 0xFFFFFF, 255", 1, "0 16711422"},
        {"mixrgb", "0x102030, 0xFFFFFF, 0", 1, "0 1056816"},
        {"mixrgb", "0xFFFFFF, 0, 255", 1, "0 0"},
        {"mixrgb", "0xFF000000, 0x00FF00FF, 128", 1, "0 8323199"},
        {"mixrgb", "0, 0xFFFFFF, 256", 0, "1055"},
        {"mixrgb", "0, 0xFFFFFF, -1", 0, "1055"},
        // A percentage of 255: 50% is 127, and the formula gives 0x7E from 0 to 0xFF.
        {"mixrgb", "0, 0xFFFFFF, \"50%\"", 1, "0 8289918"},
    };
    EXPECT_EQ(run(cases), e2e::codeCasesOutput(cases));
}

TEST(GraphicsApplet, LineFormAndFillStyles)
{
    const std::vector<CodeCase> cases = {
        {"setlinewidth", "0", 0, "1055"},
        {"setlinewidth", "3", 0, "0"},
        {"getlinewidth", "", 1, "0 3"},
        {"getformstyle", "", 1, "0 1"},
        {"setformstyle", "16", 0, "0"},
        {"setformstyle", "32", 0, "0"},
        {"getformstyle", "", 1, "0 49"},
        {"setformstyle", "1", 0, "0"},
        {"getformstyle", "", 1, "0 1"},
        // The size is clamped to 64.
        {"setformstyle", "32, 0x123456, 200", 0, "0"},
        {"getformstyle", "", 1, "0 33"},
        {"setformstyle", "64, 0xFF, 2, 3", 0, "1193"},
        {"setformstyle", "16, 5", 0, "1193"},
        {"setformstyle", "1, 5, 6, 7", 0, "0"},
        {"getfillstyle", "", 1, "0 0"},
        {"setfillstyle", "1", 0, "0"},
        {"getfillstyle", "", 1, "0 1"},
        {"setfillstyle", "2, 3, 0xFF, 0xFF00", 0, "0"},
        {"getfillstyle", "", 1, "0 2"},
        {"setfillstyle", "3, 12, 4, 5", 0, "0"},
        {"getfillstyle", "", 1, "0 3"},
        {"setfillstyle", "7", 0, "1055"},
        {"setfillstyle", "0, 4", 0, "0"},
        {"getlinewidth", "", 1, "0 4"},
        {"setdrawtagsdefault", "5", 0, "1140"},
    };
    EXPECT_EQ(run(cases), e2e::codeCasesOutput(cases));
}

TEST(GraphicsApplet, GeometryAndCollision)
{
    const std::vector<CodeCase> cases = {
        {"intersection", "0, 0, 10, 10, 10, 0, 10, 10", 4, "0 0 0 0 0"},
        {"intersection", "0, 0, 10, 10, 5, 5, 10, 10", 4, "0 5 5 5 5"},
        {"intersection", "0.9, 0.9, 10.9, 10.9, 5, 5, 10, 10", 4, "0 5 5 5 5"},
        {"intersection", "-5, -5, 10, 10, 0, 0, 3, 20", 4, "0 0 0 3 5"},
        {"collision", "14, 0, 0, 10, 10, 10, 0, 10, 10", 1, "0 0"},
        {"collision", "14, 0, 0, 10, 10, 9, 0, 10, 10", 1, "0 1"},
        {"collision", "14, 0, 0, 10, 10, 0, 10, 10, 10", 1, "0 0"},
        {"collision", "14, 0, 0, 10.9, 10, 10, 0, 10, 10", 1, "0 0"},
        {"collision", "2, 0, 0", 0, "1055"},
        {"collision", "59, 0, 0", 0, "1055"},
        {"collision", "15, 0, 0", 0, "1055"},
        {"collision", "3, 1, 0, 0, 2, 0, 0", 0, "1174"},
        {"collision", "46, 1, 0, 0, 0, 0, 5, 5", 0, "1174"},
        {"collision", "32, 1, 2", 0, "1220"},
        {"collision", "22, 1, 2", 0, "1078"},
        {"collision", "47, 1, 0, 0, 5, 5", 0, "1078"},
        {"transformpoint", "1, 0, 5", 0, "1140"},
    };
    EXPECT_EQ(run(cases), e2e::codeCasesOutput(cases));
}
