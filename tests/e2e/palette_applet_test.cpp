// The palette library through the player: commands called with the code-returning call, and a
// palette the applet declares, realised at preload.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::codeCasesListing;
using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// The rows run in order within one applet, so a row sees the palettes and pens that earlier rows
// left behind. Where the third field is 1, a value is printed behind the code; rows that expect an
// error have 0 there and print the code alone.
TEST(PaletteApplet, CommandsAndReturnedCodes)
{
    // The copypens row puts pens 12 and 13 of palette 2 over pens 0 and 1 of palette 1, which is
    // why 0xFFFF55 is then found at pen 1. 4294967295 is -1 read as an unsigned 32-bit number and
    // means no transparent pen. Palette 1 has to be freed just before the last row, whose lookup
    // must fail with 1649.
    const std::vector<CodeCase> cases = {
        {"createpalette", "1", 0, "0"},
        {"getattribute", "62, 1, 103", 1, "0 8"},
        {"getattribute", "62, 1, 105", 1, "0 4294967295"},
        {"getattribute", "62, 1, 91", 1, "0 inbuilt"},
        {"getattribute", "62, 1, 7", 0, "1080"},
        {"getbestpen", "1, 0xFF0000", 1, "0 14"},
        {"createpalette", "2, -999", 0, "0"},
        {"getattribute", "62, 2, 103", 1, "0 4"},
        {"copypens", "2, 1, 12, 2, 0", 0, "0"},
        {"getbestpen", "1, 0xFFFF55", 1, "0 1"},
        {"copypalette", "2, 2", 0, "1055"},
        {"freepalette", "7", 0, "1649"},
        {"setdrawpen", "256", 0, "1646"},
        {"setdrawpen", "-1", 0, "1646"},
        {"setdrawpen", "3", 0, "0"},
        {"setpalettemode", "2", 0, "1055"},
        {"settransparentthreshold", "255", 0, "0"},
        {"setstandardpalette", "1, -5", 0, "1652"},
        {"freepalette", "1", 0, "0"},
        {"getattribute", "62, 1, 103", 0, "1649"},
    };
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "p.mva", codeCasesListing(cases));
    // Failing calls hand back their codes and do not end the run, so status 0 is expected; an
    // error that did end it would give 9.
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected;
    for (const CodeCase &c : cases)
        expected += std::string(c.printed) + "\n";
    EXPECT_EQ(r.out, expected);
}

// The pen commands in the player: palette objects by id, and the current display as the default
// source when no display is open.
TEST(PaletteApplet, PenCommands)
{
    // 0xFF123456 reads back as 1193046, which is 0x123456 without the top byte. Depth 2 leaves
    // pens 0 to 3, so it is refused while pen 63 is transparent and accepted once 4294967295 has
    // cleared that pen. Selecting the missing palette 2 still answers 0; the error comes from the
    // getpen behind it.
    e2e::expectCodeCases({
        {"createpalette", "1, -998", 0, "0"},
        {"getpalettepen", "1, 5", 1, "0 11141290"},
        {"setpalettepen", "1, 5, 0xFF123456", 0, "0"},
        {"getpalettepen", "1, 5", 1, "0 1193046"},
        {"getpalettepen", "1, 64", 0, "1646"},
        {"setpalettetransparentpen", "1, 63", 0, "0"},
        {"getattribute", "62, 1, 105", 1, "0 63"},
        {"setpalettedepth", "1, 2", 0, "1646"},
        {"setpalettetransparentpen", "1, 4294967295", 0, "0"},
        {"setpalettedepth", "1, 2", 0, "0"},
        {"getattribute", "62, 1, 103", 1, "0 2"},
        {"setpalettedepth", "1, 9", 0, "1650"},
        // Display 1 shows a true-colour picture.
        {"setpen", "1, 0", 0, "1651"},
        {"readpen", "-1, 0", 1, "0 -1"},
        {"selectpalette", "62, 1", 0, "0"},
        {"getpen", "3", 1, "0 43690"},
        {"getfreepen", "", 0, "1055"},
        {"selectpalette", "62, 2", 0, "0"},
        {"getpen", "3", 0, "1649"},
    });
}

// Appends the most significant byte first: 0x00FF0000 becomes 00 FF 00 00. The counter must be
// signed, as the loop ends when it steps from 0 to -8.
void putU32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// Section 2 with a hidden display 1 and one declared palette of its own colours (type -984,
// depth 1, pen 1).
mvasm::AppletSection declaredPalette(uint32_t id, bool truncated)
{
    std::vector<uint8_t> r;
    putU32(r, 2);
    const std::vector<uint8_t> display = e2e::hiddenDisplayRecord();
    r.insert(r.end(), display.begin(), display.end());
    r.push_back(21);
    for (uint32_t w : {id, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        putU32(r, w);
    r.push_back(0);  // loader
    r.push_back(0);  // adapter
    putU32(r, 0);    // user tags
    // The cast keeps the two's complement bits, so -984 is stored as 0xFFFFFC28.
    putU32(r, uint32_t(-984));
    putU32(r, 1);
    r.push_back(1);
    putU32(r, 0x00FF0000);
    // Depth 1 calls for two colours; without the second one the section ends four bytes early.
    if (!truncated)
        putU32(r, 0x000000FF);
    return mvasm::SectionRaw(2, r);
}

TEST(PaletteApplet, DeclaredPaletteIsCreatedAtPreload)
{
    // A result replaces the function in its register, so r0 becomes the colour table and r3 the
    // transparent pen. The script never creates palette 5, so its values can only come from the
    // declaration.
    const std::string body =
        "  .line 1\n"
        "  getglobal r0, \"getattribute\"\n  loadconst r1, 62\n  loadconst r2, 5\n  loadconst r3, 104\n"
        "  call r0, args=3, results=1\n"
        "  getindex r1, r0, 1\n  getindex r2, r0, 0\n"
        "  getglobal r3, \"getattribute\"\n  loadconst r4, 62\n  loadconst r5, 5\n  loadconst r6, 105\n"
        "  call r3, args=3, results=1\n"
        "  getglobal r4, \"debugprint\"\n  move r5, r2\n  move r6, r1\n  move r7, r3\n"
        "  call r4, args=3, results=0\n";
    for (bool truncated : {false, true}) {
        SCOPED_TRACE(truncated);
        mvtest::TempDir dir;
        mvasm::AppletOptions o;
        o.sections.push_back(declaredPalette(5, truncated));
        std::string applet = writeApplet(dir, "p.mva", mainListing(body), o);
        e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
        if (!truncated) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "16711680 255 1\n");
        } else {
            EXPECT_EQ(r.status, 9) << r.out << r.err;
        }
    }
}

}  // namespace
