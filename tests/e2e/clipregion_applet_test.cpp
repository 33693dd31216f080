// The clipregion library through the player, which has no display open: regions are made,
// replaced, read and freed with the code-returning call; activating one needs an output.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

TEST(ClipRegionApplet, CommandsAndReturnedCodes)
{
    const std::vector<CodeCase> cases = {
        // BOX 14: a negative origin is cut off.
        {"createclipregion", "1, 14, -10, -10, 50, 50", 0, "0"},
        {"getattribute", "35, 1, 0", 1, "0 40"},
        {"getattribute", "35, 1, 1", 1, "0 40"},
        {"getattribute", "35, 1, 7", 1, "0 0"},
        {"getattribute", "35, 1, 8", 1, "0 0"},
        {"getattribute", "35, 1, 2", 0, "1080"},
        {"createclipregion", "2, 14, -50, 0, 50, 10", 0, "1055"},
        {"getattribute", "35, 2, 0", 0, "1215"},
        // The same id again replaces the region.
        {"createclipregion", "1, 14, 5, 6, 7, 8", 0, "0"},
        {"getattribute", "35, 1, 7", 1, "0 5"},
        {"getattribute", "35, 1, 1", 1, "0 8"},
        // A failing call has already freed the old one.
        {"createclipregion", "1, 99", 0, "1055"},
        {"getattribute", "35, 1, 0", 0, "1215"},
        {"createclipregion", "3, 14, 0, 0, 4, 4", 0, "0"},
        {"createclipregion", "3, 28, 5, 0, 0", 0, "1174"},
        {"getattribute", "35, 3, 0", 0, "1215"},
        // Special positions go by the current output, display 1's 640 x 480 picture: the region
        // stays whole inside it.
        {"createclipregion", "4, 14, -100000, -70000, 10, 10", 0, "0"},
        {"getattribute", "35, 4, 0", 1, "0 10"},
        {"getattribute", "35, 4, 8", 1, "0 0"},
        {"setclipregion", "4", 0, "0"},
        {"setclipregion", "0", 0, "0"},
        {"freeclipregion", "9", 0, "1215"},
        {"freeclipregion", "4", 0, "0"},
        {"freeclipregion", "4", 0, "1215"},
    };
    e2e::expectCodeCases(cases);
}

// A nil id gives the region's automatic id, which names it afterwards; an automatic id that names
// nothing is 1041. Regions left at the end are freed by shutdown.
TEST(ClipRegionApplet, AutomaticIds)
{
    const std::string body =
        "  .line 1\n"
        "  getglobal r0, \"createclipregion\"\n  loadnil r1, r1\n  loadconst r2, 14\n  loadconst r3, 3\n"
        "  loadconst r4, 4\n  loadconst r5, 30\n  loadconst r6, 40\n"
        "  call r0, args=6, results=1\n"
        "  move r20, r0\n"
        "  getglobal r1, \"getattribute\"\n  loadconst r2, 35\n  move r3, r20\n  loadconst r4, 7\n"
        "  call r1, args=3, results=1\n"
        "  getglobal r2, \"getattribute\"\n  loadconst r3, 35\n  move r4, r20\n  loadconst r5, 0\n"
        "  call r2, args=3, results=1\n"
        "  getglobal r3, \"debugprint\"\n  move r4, r1\n  move r5, r2\n  call r3, args=2, results=0\n"
        "  getglobal r0, \"freeclipregion\"\n  move r1, r20\n  callcode r0, args=1, results=1\n"
        "  getglobal r1, \"freeclipregion\"\n  move r2, r20\n  callcode r1, args=1, results=1\n"
        "  getglobal r2, \"debugprint\"\n  move r3, r0\n  move r4, r1\n  call r2, args=2, results=0\n"
        "  getglobal r0, \"createclipregion\"\n  loadconst r1, 8\n  loadconst r2, 14\n  loadconst r3, 0\n"
        "  loadconst r4, 0\n  loadconst r5, 9\n  loadconst r6, 9\n  call r0, args=6, results=0\n";
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "c.mva", mainListing(body));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "3 30\n0 1041\n");
}

}  // namespace
