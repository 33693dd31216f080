// The bgpic library through the player: pictures made, scaled, copied, converted and freed by an
// applet, with the codes and attributes it sees.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::codeCasesListing;
using e2e::runPlayer;
using e2e::writeApplet;

// Drives the picture commands of the bgpic library in one player run and compares every printed
// line. Each row holds a command, its arguments, how many results follow the code, and the
// expected line. The rows share state, so their order matters: later ones read pictures that
// earlier ones made, scaled or freed. Failing rows only print their code, so the run still ends
// with status 0.
TEST(BGPicApplet, CommandsAndReturnedCodes)
{
    // Scaling 64 x 32 to a width of 50% with height 100000 keeps the proportions, giving 32 x 16.
    // Picture 4 is 20 wide because it comes from picture 3 by way of brush 5.
    const std::vector<CodeCase> cases = {
        {"createbgpic", "1, 64, 32, 0x112233", 0, "0"},
        {"getattribute", "1, 1, 0", 1, "0 64"},
        {"getattribute", "1, 1, 9", 1, "0 0"},
        {"getattribute", "1, 1, 103", 1, "0 24"},
        {"getattribute", "1, 1, 2", 0, "1080"},
        {"scalebgpic", "1, \"50%\", 100000", 0, "0"},
        {"getattribute", "1, 1, 0", 1, "0 32"},
        {"getattribute", "1, 1, 1", 1, "0 16"},
        {"copybgpic", "1, 1", 0, "1055"},
        {"copybgpic", "1, 2", 0, "0"},
        {"getattribute", "1, 2, 1", 1, "0 16"},
        {"creategradientbgpic", "3, 2, 0xFF0000, 0x0000FF, 0, 10", 0, "1218"},
        {"creategradientbgpic", "3, 2, 0xFF0000, 0x0000FF, 20, 10", 0, "0"},
        {"getattribute", "1, 3, 9", 1, "0 1"},
        {"bgpictobrush", "3, 5", 0, "0"},
        {"getattribute", "3, 5, 9", 1, "0 0"},
        {"brushtobgpic", "5, 4", 0, "0"},
        {"getattribute", "1, 4, 0", 1, "0 20"},
        {"createbgpic", "6, 0, 10", 0, "1055"},
        {"freebgpic", "7", 0, "1177"},
        {"freebgpic", "2", 0, "0"},
        {"getattribute", "1, 2, 0", 0, "1177"},
    };
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "b.mva", codeCasesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected;
    for (const CodeCase &c : cases)
        expected += std::string(c.printed) + "\n";
    EXPECT_EQ(r.out, expected);
}
