// The graphics library through the player: colour arithmetic, line, form and fill styles, the
// default draw style, intersection and collision, each command called with the code-returning
// call (so only returned codes, never raised ones).
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_fixture.h"

using e2e::CodeCase;
using e2e::codeCasesListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Builds small applets as assembler listings, runs them in the player with display 1 declared
// hidden, and compares the whole printed text with expected lines kept beside the calls. Tables of
// CodeCase supply both sides: codeCasesListing turns them into calls, codeCasesOutput into the
// lines to expect. The rows of one table share one applet, so a setting made by one row still
// holds in the rows below it. Tests that need picture files first make them with outside tools in
// the folder the player then runs in.
std::string run(const std::vector<CodeCase> &cases)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "g.mva", codeCasesListing(cases));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    // EXPECT, since ASSERT returns without a value and does not compile in a function that returns
    // a string. The output is returned even after a failed run, so the caller's comparison shows
    // how far the applet came.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

}  // namespace

TEST(GraphicsApplet, Colours)
{
    // rgb shifts and adds: 300 * 65536 = 19660800, and red then masks the ninth bit away, 0x12C
    // becoming 0x2C = 44. rgb gives a signed word (0x8000 << 16 is -2147483648), argb an unsigned
    // one. The mixrgb rows fit a weight out of 256, rounded down: ratio 255 takes white only to
    // 255 * 255 / 256 = 254 (0xFEFEFE), and 128 gives 127 per component with the top byte dropped.
    // Rows that expect an error have 0 results, so only the code is printed.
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
    // The order of rows matters, as each getter reads what the setters above it left. Form styles
    // 16 and 32 add to the initial 1 (1 + 16 + 32 = 49), while setting 1 drops them again. The
    // second argument of fill style 0 is a line width, which is why getlinewidth gives 4 at the
    // end and not the 3 set at the start. An empty argument string makes a call without arguments.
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
    // Edges that only touch do not count: boxes 10 wide at x = 0 and x = 10 neither intersect nor
    // collide, but at x = 9 they do. Fractions are cut off before the arithmetic, so 0.9 and 10.9
    // act as 0 and 10; kept, the width 10.9 would reach into the box at 10. The rows for types 3
    // and 46 expect 1174 because this applet has loaded no brushes.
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

// Brushes the applet loads and creates collide where their visible pixels meet: masks from a
// colour key, an alpha channel, and pen brushes whose fill pen is or is not the transparent one.
TEST(GraphicsApplet, BrushesCollideByTheirVisiblePixels)
{
    // One folder holds the pictures, the applet and the player's output, so it has to outlive the
    // run.
    mvtest::TempDir dir;
    int status = -1;
    // upper: x + y <= 2 red on magenta; lower: x + y >= 3 blue on magenta; side: the left column
    // opaque, the right one fully transparent.
    mvtest::run("/usr/bin/python3 -c \"from PIL import Image\n"
                "for name, inside in (('upper', lambda x, y: x + y <= 2), ('lower', lambda x, y: x + y >= 3)):\n"
                "    im = Image.new('RGB', (4, 4), (255, 0, 255))\n"
                "    for y in range(4):\n"
                "        for x in range(4):\n"
                "            if inside(x, y): im.putpixel((x, y), (255, 0, 0) if name == 'upper' else (0, 0, 255))\n"
                "    im.save('" + dir / "" + "' + name + '.png')\n"
                "im = Image.new('RGBA', (2, 2), (0, 200, 0, 0))\n"
                "im.putpixel((0, 0), (0, 200, 0, 255)); im.putpixel((0, 1), (0, 200, 0, 255))\n"
                "im.save('" + dir / "side.png" + "')\" 2>&1",
                &status);
    // Without the pictures each loadbrush below would fail, so the test stops here when the Python
    // script did not succeed.
    ASSERT_EQ(status, 0);
    std::ostringstream setup;
    // Emits the start of a loadbrush call, with the id in r1 and the path in r2. The text in rest
    // has to fill r3 and make the call. It is a plain call and not callcode, so a failed load
    // raises an error and shows in the exit status instead of in a printed line.
    auto load = [&](int id, const std::string &file, const std::string &rest) {
        setup << "  .line 100\n  getglobal r0, \"loadbrush\"\n  loadconst r1, " << id << "\n  loadconst r2, \""
              << dir / file << "\"\n"
              << rest;
    };
    // 16711935 is 0xFF00FF, the magenta background of the picture, given here as the transparent
    // colour.
    load(1, "upper.png", "  loadconst r3, 16711935\n  call r0, args=3, results=0\n");
    load(2, "lower.png", "  loadconst r3, 16711935\n  call r0, args=3, results=0\n");
    // This picture has no key colour; the loadalpha field asks for its alpha channel instead.
    load(3, "side.png", "  newtable r3, array=0, hash=1\n  setindex r3, \"loadalpha\", 1\n  call r0, args=3, results=0\n");
    // Palette 9 has to exist before the loop below, whose brushes name it.
    setup << "  getglobal r0, \"createpalette\"\n  loadconst r1, 9\n  loadconst r2, -992\n  call r0, args=2, results=0\n";
    for (int id : {4, 5}) {
        // Brush 4 is filled with its transparent pen 0, brush 5 with pen 0 that shows.
        setup << "  getglobal r0, \"createbrush\"\n  loadconst r1, " << id
              << "\n  loadconst r2, 3\n  loadconst r3, 3\n  newtable r4, array=0, hash=2\n"
              << "  setindex r4, \"palette\", 9\n  setindex r4, \"transparentpen\", " << (id == 4 ? 0 : 3)
              << "\n  call r0, args=4, results=0\n";
    }
    // Type 3 takes a brush id and position twice, type 46 a brush and then a box as x, y, width,
    // height. Brushes 1 and 2 complement each other, so at the same place they share no visible
    // pixel; with brush 2 moved to x = -1, its pixel (3, 0) lands on (2, 0), which brush 1 shows.
    // For brush 1 at (5, 5), the box at (7, 5) covers its pixel (2, 0), which is visible, and the
    // one at (8, 5) its pixel (3, 0), which is not. Id 9 is a palette here but not a brush, hence
    // 1174.
    const std::vector<CodeCase> cases = {
        {"collision", "3, 1, 0, 0, 2, 0, 0", 1, "0 0"},
        {"collision", "3, 1, 0, 0, 2, -1, 0", 1, "0 1"},
        {"collision", "3, 1, 0, 0, 2, 0, -1", 1, "0 1"},
        {"collision", "3, 2, 10, 10, 1, 10, 10", 1, "0 0"},
        {"collision", "3, 1, 0, 0, 2, 4, 0", 1, "0 0"},
        {"collision", "3, 1, 50, 50, 1, 52, 50", 1, "0 1"},
        {"collision", "46, 1, 0, 0, 3, 3, 1, 1", 1, "0 0"},
        {"collision", "46, 1, 0, 0, 2, 0, 1, 1", 1, "0 1"},
        {"collision", "46, 1, 5, 5, 7, 5, 1, 1", 1, "0 1"},
        {"collision", "46, 1, 5, 5, 8, 5, 1, 1", 1, "0 0"},
        {"collision", "46, 2, 0, 0, 0, 0, 2, 2", 1, "0 0"},
        {"collision", "46, 2, 0, 0, 0, 0, 3, 3", 1, "0 1"},
        // Alpha: only the left column is there.
        {"collision", "46, 3, 0, 0, 1, 0, 5, 5", 1, "0 0"},
        {"collision", "46, 3, 10, 20, 10, 21, 1, 1", 1, "0 1"},
        {"collision", "3, 3, 0, 0, 1, 1, 0", 1, "0 0"},  // the upper brush meets only the clear column
        {"collision", "3, 3, 1, 0, 1, 1, 0", 1, "0 1"},
        // Pens: a brush all in its transparent pen touches nothing.
        {"collision", "46, 4, 0, 0, 0, 0, 10, 10", 1, "0 0"},
        {"collision", "46, 5, 0, 0, 2, 2, 10, 10", 1, "0 1"},
        {"collision", "3, 4, 0, 0, 5, 0, 0", 1, "0 0"},
        {"collision", "3, 5, 0, 0, 1, 0, 0", 1, "0 1"},
        {"collision", "3, 1, 0, 0, 9, 0, 0", 0, "1174"},
        {"collision", "46, 9, 0, 0, 0, 0, 1, 1", 0, "1174"},
    };
    std::string listing = codeCasesListing(cases);
    // The first newline ends the function header, so the setup becomes the start of main's body
    // and runs before the first case. The registers it leaves filled do no harm, because each case
    // loads its own.
    listing.insert(listing.find('\n') + 1, setup.str());
    const std::string applet = writeApplet(dir, "c.mva", listing);
    const e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, e2e::codeCasesOutput(cases));
}

// IsPicture asks the image loaders of the player's lists about files made by ImageMagick and
// netpbm: the recognised flag, then format, width, height, depth, alpha, vector and transparency.
TEST(GraphicsApplet, IsPictureReportsWhatTheLoadersRecognise)
{
    mvtest::TempDir dir;
    // Width and height differ so that swapping them would show in the output.
    const std::string src = "-size 13x7 gradient:red-blue";
    const std::vector<std::string> make = {
        "convert " + src + " -type TrueColor BMP3:rgb.bmp",
        "convert " + src + " -monochrome BMP3:mono.bmp",
        "convert " + src + " -colors 16 BMP3:sixteen.bmp",
        "convert " + src + " PNG32:rgba.png",
        "convert " + src + " PNG24:rgb.png",
        "convert -size 5x3 xc:none -fill red -draw 'point 1,1' PNG8:pal.png",
        "convert " + src + " -type Grayscale -depth 8 grey.png",
        "convert " + src + " -quality 80 a.jpg",
        // Four colours (a two-bit colour table), white transparent.
        "convert -size 2x3 xc:red xc:lime xc:blue xc:white +append -transparent white four.gif",
        "convert " + src + " -depth 8 -type TrueColor a.tif",
        "convert " + src + " a.tga",
        "convert " + src + " -colors 8 -depth 8 ppm:- | ppmtoilbm -fixplanes 3 > three.iff",
        "convert " + src + " ppm:- | ppmtoilbm -ham6 > ham.iff",
        "echo 'no picture' > notes.txt",
    };
    // The parentheses make the redirection cover the whole command; without them it would apply
    // only to the last program of a pipeline. A tool that fails stops the test here, with the
    // command as the message.
    for (const std::string &cmd : make)
        ASSERT_EQ(std::system(("cd " + e2e::quote(dir.path) + " && (" + cmd + ") 2>/dev/null").c_str()), 0) << cmd;
    // The expected size comes from ImageMagick, as "13 7" for the gradients, and goes unchanged
    // into the expected line. four.gif has a size of its own: four 2x3 patches side by side make
    // 8x3.
    auto size = [&](const std::string &file) {
        std::string s = mvtest::run("identify -format '%w %h' " + e2e::quote(dir / file) + " 2>/dev/null");
        EXPECT_FALSE(s.empty()) << file;
        return s;
    };
    struct Case {
        std::string file;
        std::string loader;  // the table's "loader", or none
        int format;          // IMGFMT_*; 8 when nothing recognises the file
        // Rows with format 8 leave these out, since the expected line for an unrecognised file is
        // fixed.
        int depth = 0, alpha = 0, transparency = 0;
    };
    const std::vector<Case> cases = {
        {"rgb.bmp", "", 0, 24, 0, 0},   {"mono.bmp", "", 0, 1, 0, 0},  {"sixteen.bmp", "", 0, 4, 0, 0},
        {"rgba.png", "", 1, 32, 1, 0},  {"rgb.png", "", 1, 24, 0, 0},  {"pal.png", "", 1, 8, 0, 1},
        {"grey.png", "", 1, 8, 0, 0},   {"a.jpg", "", 2, 24, 0, 0},    {"four.gif", "", 3, 2, 0, 1},
        {"three.iff", "", 4, 3, 0, 0},  {"ham.iff", "", 4, 24, 0, 0},  {"a.tif", "", 5, 24, 0, 0},
        // TGA has no built-in reader: the native loader (gdk-pixbuf) answers, unless the list
        // leaves it out.
        {"a.tga", "", 6, 24, 0, 0},     {"a.tga", "inbuilt", 8},       {"rgb.bmp", "native", 6, 24, 0, 0},
        {"notes.txt", "", 8},           {"missing.png", "", 8},
    };
    // The listing and its expected output grow together, one printed line for each use of call.
    std::string body, want;
    int line = 1;
    auto call = [&](const Case &c) {
        // A bare file name is enough because runPlayer starts the player inside the folder.
        body += "  .line " + std::to_string(line++) + "\n  getglobal r0, \"ispicture\"\n  loadconst r1, \"" + c.file +
                "\"\n";
        if (!c.loader.empty())
            body += "  newtable r2, 0, 1\n  setindex r2, \"loader\", \"" + c.loader + "\"\n";
        // The flag comes back in r0 and the table in r1. An unrecognised or missing file has to be
        // an ordinary answer here, as a raised error would end the run.
        body += "  call r0, args=" + std::string(c.loader.empty() ? "1" : "2") + ", results=2\n";
        // r2 held the options table and is free again after the call. The flag goes to r3 and the
        // seven fields to r4 up to r10, which makes the eight arguments of debugprint. For rgb.bmp
        // the line is "1 0 13 7 24 0 false 0".
        body += "  getglobal r2, \"debugprint\"\n  move r3, r0\n";
        int r = 4;
        for (const char *key : {"format", "width", "height", "depth", "alpha", "vector", "transparency"})
            body += "  getindex r" + std::to_string(r++) + ", r1, \"" + key + "\"\n";
        body += "  call r2, args=8, results=0\n";
        if (c.format == 8)
            want += "0 8 0 0 0 0 false 0\n";
        else
            want += "1 " + std::to_string(c.format) + " " + size(c.file) + " " + std::to_string(c.depth) + " " +
                    std::to_string(c.alpha) + " false " + std::to_string(c.transparency) + "\n";
    };
    // These have to come before setdefaultloader below, which changes the answer for calls that
    // name no loader.
    for (const Case &c : cases)
        call(c);
    // The lists start from the player's defaults.
    body += "  getglobal r0, \"setdefaultloader\"\n  loadconst r1, 0\n  loadconst r2, \"inbuilt\"\n"
            "  call r0, args=2, results=0\n";
    // With the default now inbuilt, the TGA file that gave format 6 above is no longer recognised,
    // while naming the native loader in the call still reads it. The TIFF keeps format 5, so its
    // reader is a built-in one.
    call({"a.tga", "", 8});
    call({"a.tga", "native", 6, 24, 0, 0});
    call({"a.tif", "", 5, 24, 0, 0});
    std::string applet = writeApplet(dir, "p.mva", e2e::mainListing(body));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    // The status is checked first, so that a raised error is reported with the player's messages
    // and not as a mere difference in the text.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, want);
}
