// The brush library through the player: an applet loads a picture ImageMagick made, reads its
// attributes, frees it, and fails on a brush that is not there.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"

namespace {

TEST(BrushApplet, LoadAttributesAndFree)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("convert -size 30x20 xc:'#336699' -depth 8 -type TrueColor PNG24:" + dir / "a.png" + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string file = "\"" + dir / "a.png" + "\"";
    const std::string one = "1, " + file, keyed = "7, " + file + ", 3368601";
    const std::vector<e2e::CodeCase> kept = {
        {"loadbrush", one.c_str(), 0, "0"},
        {"getattribute", "3, 1, 0", 1, "0 30"},
        {"getattribute", "3, 1, 103", 1, "0 24"},
        {"getattribute", "3, 1, 19", 1, "0 PNG"},
        {"freebrush", "7", 0, "1174"},
        {"loadbrush", keyed.c_str(), 0, "0"},
        {"getattribute", "3, 7, 16", 1, "0 1"},
        {"freebrush", "1", 0, "0"},
        {"freebrush", "1", 0, "1174"},
        {"getattribute", "3, 1, 2", 0, "1174"},
    };
    std::string listing = e2e::codeCasesListing(kept);
    // Last, an uncaught failure ends the run with the message.
    listing.insert(listing.rfind("  return"), "  getglobal r0, \"freebrush\"\n  loadconst r1, 9\n  call r0, args=1, results=0\n");
    const std::string applet = e2e::writeApplet(dir, "b.mva", listing);
    const e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, e2e::codeCasesOutput(kept).size()), e2e::codeCasesOutput(kept)) << r.err;
    EXPECT_NE(r.out.find("Could not find brush 9!"), std::string::npos) << r.out;
}

// The geometry commands as an applet calls them: sizes read back as attributes, the errors as
// codes.
TEST(BrushApplet, Geometry)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("convert -size 200x100 xc:'#336699' -depth 8 -type TrueColor PNG24:" + dir / "a.png" + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string one = "1, \"" + dir / "a.png" + "\"";
    const std::vector<e2e::CodeCase> cases = {
        {"loadbrush", one.c_str(), 0, "0"},
        {"scalebrush", "1, 100000, 50", 0, "0"},
        {"getattribute", "3, 1, 0", 1, "0 100"},
        {"getattribute", "3, 1, 1", 1, "0 50"},
        {"scalebrush", "1, \"50%\", \"50%\"", 0, "0"},
        {"getattribute", "3, 1, 0", 1, "0 50"},
        {"scalebrush", "1, 100000, 100000", 0, "1055"},
        {"rotatebrush", "1, 90", 0, "0"},
        {"getattribute", "3, 1, 0", 1, "0 25"},
        {"getattribute", "3, 1, 1", 1, "0 50"},
        {"transformbrush", "1, 0, 1, 1, 0", 0, "1055"},
        {"extendbrush", "1, 1, 2, 3, 4", 0, "0"},
        {"getattribute", "3, 1, 0", 1, "0 29"},
        {"getattribute", "3, 1, 1", 1, "0 56"},
        {"extendbrush", "1, 0, -1, 0, 0", 0, "1154"},
        {"cropbrush", "1, 10, 10, 1000, 1000", 0, "0"},
        {"getattribute", "3, 1, 0", 1, "0 19"},
        {"cropbrush", "1, 19, 0, 1, 1", 0, "1217"},
        {"cropbrush", "1, 0, 0, 0, 1", 0, "1218"},
        {"trimbrush", "1", 2, "0 0 0"},
        {"flipbrush", "1, 1", 0, "0"},
        {"rasterizebrush", "1", 0, "1055"},
        {"flipbrush", "2, 1", 0, "1174"},
    };
    e2e::expectCodeCases(cases);
}

}  // namespace
