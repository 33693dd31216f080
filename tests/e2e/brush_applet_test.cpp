// The brush library through the player: an applet loads a picture ImageMagick made, reads its
// attributes, frees it, and fails on a brush that is not there.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/applet/apl.h"
#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"
#include "formats/image_tools.h"

namespace {

// Runs applets that load, change, save and free brushes in the real player, and checks the codes
// and values they print. Most tests build a table of calls whose rows run in order on the same
// brushes, so moving a row changes what the later ones see. Source pictures are made with
// ImageMagick, and saved ones are decoded by netpbm, so the player's files are judged by other
// programs. Two tests write their listings by hand, for declared brushes and for one drawn by a
// script function.
TEST(BrushApplet, LoadAttributesAndFree)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("convert -size 30x20 xc:'#336699' -depth 8 -type TrueColor PNG24:" + dir / "a.png" + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string file = "\"" + dir / "a.png" + "\"";
    // 3368601 is 0x336699, the colour the whole picture is filled with, so brush 7 is loaded with
    // its own colour as the third argument.
    const std::string one = "1, " + file, keyed = "7, " + file + ", 3368601";
    // Brush 7 is freed before it is loaded and brush 1 is freed twice; both give 1174, the code
    // for a brush that is not there.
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
    // The listing is plain text, so one more call can be put in before its last return. That call
    // uses "call" where the other rows print a code, so its failure ends the applet.
    std::string listing = e2e::codeCasesListing(kept);
    // Last, an uncaught failure ends the run with the message.
    listing.insert(listing.rfind("  return"), "  getglobal r0, \"freebrush\"\n  loadconst r1, 9\n  call r0, args=1, results=0\n");
    const std::string applet = e2e::writeApplet(dir, "b.mva", listing);
    const e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    // Only the beginning is compared, since the error message follows the output of the cases.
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
    // The sizes follow from the 200 x 100 picture. Height 50 with width 100000 keeps the
    // proportions: 100 x 50. Half of each side is 50 x 25, and a quarter turn makes it 25 x 50.
    // Extending by 1, 2, 3 and 4 gives 25 + 1 + 3 = 29 by 50 + 2 + 4 = 56. Cropping from 10 is cut
    // at the edge, leaving 29 - 10 = 19 columns, so a crop starting at x 19 lies just outside and
    // gives 1217. With 100000 for both sides there is nothing to scale by, hence 1055.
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

// Pixels and transparency as an applet changes them: the transparency passes from a key colour
// to a mask, an alpha channel and none, with the pixels read back.
TEST(BrushApplet, PixelsAndTransparency)
{
    // The brush is 4 x 2 and wholly blue (255), so making blue transparent leaves it empty until
    // one green pixel (65280) is written. Reading outside the brush is no error but gives -1 as
    // transparency. Halving full alpha gives 127, and inverting that gives 255 - 127 = 128. The
    // flood fill starts at 1, 0 and stops at green, so 0, 0 keeps its colour and alpha while 3, 1
    // turns yellow and opaque. Its start at x 4 is one past the last column and is refused. Once
    // the alpha channel is deleted, transparency reads -1.
    const std::vector<e2e::CodeCase> cases = {
        {"createbrush", "1, 4, 2, 255", 0, "0"},
        {"setbrushtransparency", "1, 255", 0, "0"},
        {"isbrushempty", "1", 1, "0 1"},
        {"writebrushpixel", "1, 0, 0, 65280, 1", 0, "0"},
        {"isbrushempty", "1", 1, "0 0"},
        {"readbrushpixel", "1, 0, 0", 2, "0 65280 1"},
        {"readbrushpixel", "1, -1, 0", 2, "0 4294967295 -1"},
        {"changebrushtransparency", "1, 30", 0, "0"},
        {"readbrushpixel", "1, 1, 0", 2, "0 255 0"},
        {"reducealphachannel", "1, \"50%\"", 0, "0"},
        {"readbrushpixel", "1, 0, 0", 2, "0 65280 127"},
        {"invertalphachannel", "1", 0, "0"},
        {"readbrushpixel", "1, 0, 0", 2, "0 65280 128"},
        {"changebrushtransparency", "1, 4294967295", 0, "1055"},
        {"floodfill", "1, 1, 0, 65280, 16776960", 0, "0"},
        {"readbrushpixel", "1, 3, 1", 2, "0 16776960 255"},
        {"readbrushpixel", "1, 0, 0", 2, "0 65280 128"},
        {"floodfill", "1, 4, 0, -1, 0", 0, "1217"},
        {"deletealphachannel", "1", 0, "0"},
        {"readbrushpixel", "1, 0, 0", 2, "0 65280 -1"},
        {"getattribute", "3, 1, 103", 1, "0 24"},
        {"brushtopenarray", "1", 1, "1644 Nil"},
        {"invertmask", "1", 0, "1055"},
        {"floodfill", "9, 0, 0, -1, 0", 0, "1174"},
    };
    e2e::expectCodeCases(cases);
}

}  // namespace

namespace {

// A brush declaration's type part of a version 11 applet: five i16, the hardware byte, four u32.
apltest::Bytes brushPart(int16_t w, int16_t h, int16_t x, int16_t y, int16_t globalAlpha)
{
    apltest::Bytes b;
    // The cast keeps the bit pattern of negative values, so -1 is stored as 0xFFFF.
    for (int16_t v : {w, h, x, y, globalAlpha})
        apltest::PutU16(b, uint16_t(v));
    b.push_back(0);
    for (int i = 0; i < 4; i++)
        apltest::PutU32(b, 0);
    return b;
}

TEST(BrushApplet, DeclaredBrushesArePreloaded)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("convert -size 12x8 xc:'#204060' -depth 8 -type TrueColor PNG24:" + dir / "d.png" + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string png = mvtest::readFile(dir / "d.png");
    std::ostringstream s;
    // Each query gets its own line number, so an error message names the query that failed.
    int line = 1;
    auto attribute = [&](int id, int attr) {
        // A plain "call" is used, so a brush that was not preloaded ends the run with status 9
        // instead of printing a code.
        s << "  .line " << line++ << "\n  getglobal r20, \"getattribute\"\n  loadconst r21, 3\n  loadconst r22, " << id
          << "\n  loadconst r23, " << attr << "\n  call r20, args=3, results=1\n  getglobal r21, \"debugprint\"\n"
          << "  move r22, r20\n  call r21, args=1, results=0\n";
    };
    for (int id : {1, 2, 3, 4}) {
        attribute(id, 0);
        attribute(id, 1);
        attribute(id, 17);
    }
    // A part of 5 x 3 at 2, 1 of the 12 x 8 picture; the brush takes the size of the part.
    preloadtest::Decl one{DECL_BRUSH, 1, dir / "d.png"};
    one.extra1 = uint32_t(-1);
    one.typePart = brushPart(5, 3, 2, 1, -1);
    // Width and height of 0 take the whole picture, 12 x 8.
    preloadtest::Decl two{DECL_BRUSH, 2, dir / "d.png"};
    two.extra1 = uint32_t(-1);
    two.typePart = brushPart(0, 0, 0, 0, -1);
    // Width 0 takes the full 12 columns, while the height stays at the 2 rows given. Starting at
    // row 6 they end exactly at the picture's last row. This is the one declaration with a global
    // alpha other than -1, and the only one whose attribute 17 reads 1.
    preloadtest::Decl three{DECL_BRUSH, 3, dir / "d.png"};
    three.extra1 = uint32_t(-1);
    three.typePart = brushPart(0, 2, 0, 6, 128);
    // The picture's bytes travel inside the applet; no file called linked.png is written. The part
    // is the single pixel in the bottom right corner, at 11, 7.
    preloadtest::Decl four{DECL_BRUSH, 4, "linked.png", apltest::Bytes(png.begin(), png.end())};
    four.extra1 = uint32_t(-1);
    four.typePart = brushPart(1, 1, 11, 7, -1);
    // A hidden display is declared too, so the run does not put a window on the screen.
    const preloadtest::Decl display{DECL_DISPLAY, 1, "", {}, 0, 0, 0, "", "", {}, e2e::hiddenDisplayPart()};
    const auto applet = preloadtest::DeclaringApplet({one, two, three, four, display}, {},
                                                     mvasm::AssembleOrThrow(e2e::mainListing(s.str())).bytes);
    mvtest::writeFile(dir / "d.mva", std::string(applet.begin(), applet.end()));
    const e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", dir / "d.mva"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Three lines for each brush in the order of the queries: width, height and attribute 17.
    EXPECT_EQ(r.out, "5\n3\n0\n12\n8\n0\n12\n2\n1\n1\n1\n0\n");
}

// Colour commands and saving through the player, the files read back by netpbm.
TEST(BrushApplet, ColoursAndSaving)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("convert -size 12x8 xc:'#336699' -depth 8 -type TrueColor PNG24:" + dir / "a.png" + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string one = "1, \"" + dir / "a.png" + "\"";
    // The two extra arguments make this a PNG, while the shorter call for cyan.bmp writes a BMP;
    // the decoders below depend on that.
    const std::string red = "1, \"" + dir / "red.png" + "\", -1, 1";
    const std::string cyan = "1, \"" + dir / "cyan.bmp" + "\"";
    // Tinting with 16711680 (0xFF0000) at 255 replaces the colour completely, so the first file is
    // pure red. Inverting red gives 0x00FFFF for the second file, which is why each save must stay
    // right behind its colour change. The refused calls come last, after both files are written.
    const std::vector<e2e::CodeCase> cases = {
        {"loadbrush", one.c_str(), 0, "0"},
        {"tintbrush", "1, 16711680, 255", 0, "0"},
        {"savebrush", red.c_str(), 0, "0"},
        {"removebrushpalette", "1", 0, "1644"},
        {"quantizebrush", "1, 16", 0, "0"},
        {"getattribute", "3, 1, 103", 1, "0 24"},
        {"invertbrush", "1", 0, "0"},
        {"savebrush", cyan.c_str(), 0, "0"},
        {"modulatebrush", "1, -1, 1, 1", 0, "1055"},
        {"pixelatebrush", "1, 13", 0, "1055"},
        {"blurbrush", "1, -1", 0, "1055"},
        {"brushtogray", "2", 0, "1174"},
    };
    e2e::expectCodeCases(cases);
    for (const auto &[file, decoder, colour] : {std::tuple{"red.png", "pngtopam", 0xFF0000u},
                                                 std::tuple{"cyan.bmp", "bmptopnm", 0x00FFFFu}}) {
        const imgtest::Picture p = imgtest::netpbmOf(std::string(decoder) + " " + dir / file);
        ASSERT_EQ(p.width, 12u) << file;
        ASSERT_EQ(p.height, 8u) << file;
        // The mask leaves only red, green and blue, so the top byte plays no part in the
        // comparison.
        for (uint32_t w : p.pixels)
            ASSERT_EQ(w & 0xFFFFFF, colour) << file;
    }
}

// A script-drawn brush scaled away from its natural size is held transformed: it cannot become a
// background picture until it is scaled back.
TEST(BrushApplet, ATransformedScriptBrushIsNoBGPic)
{
    // Each call's code is printed: CreateBrush, ScaleBrush, BrushToBGPic, RotateBrush by 0,
    // BrushToBGPic again.
    const std::string print = "  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
    // The brush is created as 10 x 8 with the function draw as its callback, then scaled to 20 x
    // 16, which makes the first conversion fail with 1391. Rotating by 0 puts it back to its
    // natural state, so the same conversion then succeeds. The calls use callcode, so the refusal
    // is printed and the applet goes on. The draw function can be empty because only the codes are
    // checked.
    const std::string listing = std::string("function main source=\"") + e2e::kChunkName + "\" line=0\n" +
                                "  .line 1\n  closure r5, draw\n  newtable r4, 0, 0\n"
                                "  setindex r4, \"callback\", r5\n  getglobal r0, \"createbrush\"\n"
                                "  loadconst r1, 1\n  loadconst r2, 10\n  loadconst r3, 8\n"
                                "  callcode r0, args=4, results=1\n" + print +
                                "  getglobal r0, \"scalebrush\"\n  loadconst r1, 1\n  loadconst r2, 20\n"
                                "  loadconst r3, 16\n  callcode r0, args=3, results=1\n" + print +
                                "  getglobal r0, \"brushtobgpic\"\n  loadconst r1, 1\n  loadconst r2, 1\n"
                                "  callcode r0, args=2, results=1\n" + print +
                                "  getglobal r0, \"rotatebrush\"\n  loadconst r1, 1\n  loadconst r2, 0\n"
                                "  callcode r0, args=2, results=1\n" + print +
                                "  getglobal r0, \"brushtobgpic\"\n  loadconst r1, 1\n  loadconst r2, 1\n"
                                "  callcode r0, args=2, results=1\n" + print +
                                "  return\n  function draw params=1\n    return\n  end\nend\n";
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(dir, "t.mva", listing);
    const e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n0\n1391\n0\n0\n") << r.err;
}

}  // namespace
