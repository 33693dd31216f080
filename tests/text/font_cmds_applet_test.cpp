// The font commands through the player: opening by id, the refusals, the current font as the
// display's attribute, and a font the applet declares, open before the script starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/display_run.h"
#include "support/xserver.h"

using e2e::TableCase;

namespace {

// GetAttribute(type, id, attribute): FONT 43, DISPLAY 21; FONTTYPE_VECTOR 2, FONTTYPE_BITMAP 0.
TEST(FontCmdsApplet, FontObjectsAttributesAndRefusals)
{
    const std::vector<TableCase> cases = {
        {"openfont", {"1", "\":::default_sans\"", "20"}, 0, "0"},
        {"openfont", {"1", "\":::default_sans\"", "20"}, 0, "0"},
        {"getattribute", {"43", "1", "116"}, 1, "0 2"},
        {"getattribute", {"43", "1", "32"}, 1, "0 Bitstream Vera Sans"},
        {"openfont", {"2", "\"topaz\"", "8"}, 0, "0"},
        {"getattribute", {"43", "2", "116"}, 1, "0 0"},
        {"getattribute", {"43", "2", "115"}, 1, "0 4294967295"},
        {"getattribute", {"43", "2", "124"}, 1, "0 native"},
        {"getattribute", {"43", "2", "999"}, 1, "1080 Nil"},
        {"getattribute", {"43", "7", "30"}, 1, "1334 Nil"},
        {"openfont", {"3", "\":::default_sans\"", "0"}, 0, "1055"},
        {"usefont", {"5"}, 0, "1334"},
        // The display answers with the current font.
        {"getattribute", {"21", "1", "32"}, 1, "0 topaz"},
        {"setfont", {"\":::default_mono\"", "12"}, 0, "0"},
        {"getattribute", {"21", "1", "32"}, 1, "0 Bitstream Vera Sans Mono"},
        {"usefont", {"1"}, 0, "0"},
        {"closefont", {"1"}, 0, "0"},
        {"getattribute", {"21", "1", "33"}, 1, "0 20"},
        {"textwidth", {"\"\""}, 1, "0 0"},
        {"getkerningpair", {"\"A\"", "\"V\"", "2"}, 1, "1584 Nil"},
        {"addfontpath", {"\"/nonexistent-font-folder\""}, 0, "1286"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// ExtractPalette(id, FONT, font): a colour font's pens; TrueType fonts have none. PALETTE 62,
// ATTRDEPTH 103, ATTRTRANSPARENTPEN 105.
TEST(FontCmdsApplet, APaletteFromAColourFontAndNoneFromVera)
{
    mvtest::TempDir fixtures;
    ASSERT_EQ(std::system(("python3 " MV_SOURCE_DIR "/tests/text/gen_amiga_fixtures.py " + fixtures.path).c_str()), 0);
    const std::vector<TableCase> cases = {
        {"addfontpath", {"\"" + (fixtures / "fonts") + "\""}, 0, "0"},
        {"openfont", {"1", "\"color\"", "4"}, 0, "0"},
        {"getattribute", {"43", "1", "113"}, 1, "0 3"},
        {"extractpalette", {"10", "43", "1"}, 0, "0"},
        {"getattribute", {"62", "10", "103"}, 1, "0 3"},
        {"getattribute", {"62", "10", "105"}, 1, "0 0"},
        {"openfont", {"2", "\":::default_sans\"", "20"}, 0, "0"},
        {"extractpalette", {"11", "43", "2"}, 0, "1644"},
        {"extractpalette", {"12", "43", "9"}, 0, "1334"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// A declared font (type 9, size in the first extra word, the flags in the second) is open under
// its id when the script starts.
TEST(FontCmdsApplet, ADeclaredFontIsOpenWhenTheScriptStarts)
{
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 320, 200));
    mvtest::TempDir dir;
    const std::string body = R"(  .line 1
  getglobal r0, "getattribute"
  loadconst r1, 43
  loadconst r2, 4
  loadconst r3, 32
  callcode r0, args=3, results=2
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  call r10, args=2, results=0
  getglobal r0, "getattribute"
  loadconst r1, 43
  loadconst r2, 4
  loadconst r3, 33
  callcode r0, args=3, results=2
  getglobal r10, "debugprint"
  move r11, r0
  move r12, r1
  call r10, args=2, results=0
)";
    const std::vector<uint8_t> bytes = e2e::declarationsApplet(
        {e2e::NamedDeclaration{9, ":::default_sans", 4, 16, 0}}, e2e::mainListing(body), "Fonts");
    mvtest::writeFile(dir / "d.mva", std::string(bytes.begin(), bytes.end()));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", dir / "d.mva"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0 Bitstream Vera Sans\n0 16\n");
}

}  // namespace
