// Palette cycling, gradients, colour effects and ILBM palette files through the player: applets
// that change palettes and print their colours, save palettes that netpbm reads, and load them back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// Builds the body of an applet's main function statement by statement.
struct Script {
    std::ostringstream s;
    int line = 1;

    // Cuts at every comma, even one inside quotes, so a string argument or a path must not contain
    // any. The blank after a comma stays with its piece and goes into the listing unchanged. An
    // empty string gives no pieces, which is how a call without arguments is written.
    static std::vector<std::string> split(const std::string &args)
    {
        std::vector<std::string> out;
        std::istringstream in(args);
        std::string a;
        while (std::getline(in, a, ','))
            out.push_back(a);
        return out;
    }
    // Puts the function in r0 and the arguments in r1 upwards but leaves the call itself to the
    // caller. "1, 0, 3" fills r1 to r3 and sets argc to 3.
    void load(const std::string &command, const std::string &args)
    {
        s << "  .line " << line++ << "\n  getglobal r0, \"" << command << "\"\n";
        std::vector<std::string> a = split(args);
        for (size_t i = 0; i < a.size(); i++)
            s << "  loadconst r" << i + 1 << ", " << a[i] << "\n";
        argc = int(a.size());
    }
    // Valid only right after load, which overwrites it for each command; pens, attribute and raw
    // neither set nor read it.
    int argc = 0;
    // A call whose error ends the run.
    Script &call(const std::string &command, const std::string &args)
    {
        load(command, args);
        s << "  call r0, args=" << argc << ", results=0\n";
        return *this;
    }
    // A call that prints its code.
    Script &code(const std::string &command, const std::string &args)
    {
        load(command, args);
        // The code replaces the function in r0, so it has to be moved to r11 as the argument of
        // debugprint in r10.
        s << "  callcode r0, args=" << argc << ", results=1\n";
        s << "  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
        return *this;
    }
    // Prints the colours of these pens of palette id.
    Script &pens(int id, const std::vector<int> &pens)
    {
        // After the call r20 holds the colour table, so r22 and r23, which carried the arguments,
        // are free again. The colours go in from r22 on: pens {0, 12} load r22 with entry 0 and
        // r23 with entry 12, and both are printed on one line.
        s << "  .line " << line++ << "\n  getglobal r20, \"getattribute\"\n  loadconst r21, 62\n  loadconst r22, " << id
          << "\n  loadconst r23, 104\n  call r20, args=3, results=1\n  getglobal r21, \"debugprint\"\n";
        for (size_t i = 0; i < pens.size(); i++)
            s << "  getindex r" << 22 + i << ", r20, " << pens[i] << "\n";
        s << "  call r21, args=" << pens.size() << ", results=0\n";
        return *this;
    }
    // Prints one number attribute of palette id.
    Script &attribute(int id, int attr)
    {
        s << "  .line " << line++ << "\n  getglobal r20, \"getattribute\"\n  loadconst r21, 62\n  loadconst r22, " << id
          << "\n  loadconst r23, " << attr << "\n  call r20, args=3, results=1\n  getglobal r21, \"debugprint\"\n"
          << "  move r22, r20\n  call r21, args=1, results=0\n";
        return *this;
    }
    // A call whose last argument is a table of number or string fields; its error ends the run.
    Script &withTable(const std::string &command, const std::string &args,
                      const std::vector<std::pair<std::string, std::string>> &fields)
    {
        load(command, args);
        // The table takes the register behind the last plain argument, and that number is also the
        // argument count. With "1, file" argc is 2, so the table goes to r3 and the call has
        // args=3.
        const int t = argc + 1;
        s << "  newtable r" << t << ", array=0, hash=" << fields.size() << "\n";
        // Values are copied into the listing as written, so a string value has to bring its own
        // quotes.
        for (const auto &[key, value] : fields)
            s << "  setindex r" << t << ", \"" << key << "\", " << value << "\n";
        s << "  call r0, args=" << t << ", results=0\n";
        return *this;
    }
    // The text must end with a line break, since none is added and the next statement's .line
    // directive follows at once.
    Script &raw(const std::string &listing)
    {
        s << "  .line " << line++ << "\n" << listing;
        return *this;
    }
    std::string listing() const { return mainListing(s.str()); }
};

// An error that ends the script gives status 9 and its message in the output, so tests can tell it
// from a code that was merely printed. The applet is written as p.mva in dir, where a second run
// would replace it.
e2e::RunResult run(const mvtest::TempDir &dir, const Script &script)
{
    std::string applet = writeApplet(dir, "p.mva", script.listing());
    return runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
}

TEST(PaletteFileApplet, CyclingAndErrors)
{
    // GRAY4 is W, X, Y, Z = 000000, 555555, AAAAAA, FFFFFF.
    Script s;
    // Cycling from 0 to 3 moves the colours one pen up and brings Z round to pen 0. The two calls
    // from 3 to 0 undo that and go one further, giving X, Y, Z, W. Four steps over four pens are a
    // full turn and 0 steps do nothing, so the third line equals the second. Of the failing calls,
    // pen 4 is refused with 1646 because GRAY4 ends at pen 3.
    s.call("createpalette", "1, -992")
        .call("cyclepalette", "1, 0, 3")
        .pens(1, {0, 1, 2, 3})
        .call("cyclepalette", "1, 3, 0")
        .call("cyclepalette", "1, 3, 0")
        .pens(1, {0, 1, 2, 3})
        .call("cyclepalette", "1, 0, 3, 4")
        .call("cyclepalette", "1, 0, 3, 0")
        .pens(1, {0, 1, 2, 3})
        .code("cyclepalette", "1, 2, 2")
        .code("cyclepalette", "1, -1, 2")
        .code("cyclepalette", "1, 0, 4")
        .code("cyclepalette", "2, 0, 1");
    mvtest::TempDir dir;
    e2e::RunResult r = run(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "16777215 0 5592405 11184810\n"
              "5592405 11184810 16777215 0\n"
              "5592405 11184810 16777215 0\n"
              "1055\n1055\n1646\n1649\n");
}

TEST(PaletteFileApplet, GradientAndColourEffects)
{
    Script s;
    // The expected gradient fits pen * 255 / 256 rounded down: pen 1 gives 0, pen 128 gives 127
    // (0x7F7F7F) and pen 255 gives 254, so the end colour itself is not reached. Inverting twice
    // must restore these values. A full tint makes every printed pen red, and red turns to gray 76
    // (0x4C4C4C), about 0.299 of 255. The solarizepalette call must stay last, because its error
    // ends the run even though it is called for its code.
    s.call("createpalette", "1")
        .call("setgradientpalette", "1, 0, 0xFFFFFF")
        .pens(1, {0, 1, 128, 255})
        .call("invertpalette", "1")
        .call("invertpalette", "1")
        .pens(1, {0, 1, 128, 255})
        .call("tintpalette", "1, 0xFF0000, \"100%\"")
        .pens(1, {0, 255})
        .call("palettetogray", "1")
        .pens(1, {0})
        .code("contrastpalette", "1, 1, 0")
        .code("modulatepalette", "1, -1, 1, 1")
        .code("solarizepalette", "1, \"200%\"");
    mvtest::TempDir dir;
    e2e::RunResult r = run(dir, s);
    const std::string printed =
        "0 0 8355711 16711422\n"
        "0 0 8355711 16711422\n"
        "16711680 16711680\n"
        "5000268\n"
        "1055\n1055\n";
    // Only the start is compared, because the message of the error that ended the run follows the
    // printed lines.
    EXPECT_EQ(r.out.substr(0, printed.size()), printed) << r.err;
    // A percentage above 100 is refused by the argument reader.
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_NE(r.out.find("Invalid percent format in argument 2!"), std::string::npos) << r.out;
}

TEST(PaletteFileApplet, SavedPalettesLoadBackAndNetpbmReadsThem)
{
    mvtest::TempDir dir;
    const std::string mono = dir / "mono.iff", cga = dir / "cga.iff";
    Script s;
    // Palette 3 is read back from the file just saved, so its depth, transparent pen and colours
    // show what the file preserved. The last save goes to a folder that does not exist and is made
    // with call, so it ends the script; anything added behind it would not run.
    s.call("createpalette", "1, -985")
        .call("savepalette", "1, \"" + mono + "\"")
        .call("createpalette", "2, -999")
        .call("savepalette", "2, \"" + cga + "\"")
        .call("loadpalette", "3, \"" + cga + "\"")
        .attribute(3, 103)
        .attribute(3, 105)
        .pens(3, {0, 12, 13, 15})
        .code("savepalette", "9, \"" + dir / "x.iff" + "\"")
        .call("savepalette", "1, \"" + dir / "missing/x.iff" + "\"");
    e2e::RunResult r = run(dir, s);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    const std::string printed = "4\n4294967295\n0 11162880 16777045 16777215\n1649\n";
    EXPECT_EQ(r.out.substr(0, printed.size()), printed) << r.err;
    EXPECT_NE(r.out.find("Cannot write to file " + dir / "missing/x.iff" + " !"), std::string::npos) << r.out;

    const std::string m = mvtest::readFile(mono);
    // The file is 54 bytes: 40 up to the CMAP chunk, 8 for that chunk's header and 6 for two
    // colours of three bytes. The FORM size leaves out its own first 8 bytes, hence 0x2E, which is
    // 46.
    ASSERT_EQ(m.size(), 54u);
    // The explicit lengths are needed because the strings contain zero bytes, at which a plain
    // literal would be cut off.
    EXPECT_EQ(m.substr(0, 8), std::string("FORM\0\0\0\x2E", 8));
    EXPECT_EQ(m.substr(40, 8), std::string("CMAP\0\0\0\x06", 8));
    EXPECT_EQ(m.substr(48), std::string("\0\0\0\xFF\xFF\xFF", 6));
    // tr turns line breaks into blanks and squeezes runs of them, so the check does not depend on
    // netpbm's line layout; the blank at the end of the expected text was the final line break.
    EXPECT_EQ(mvtest::run("ilbmtoppm -cmaponly '" + mono + "' 2>/dev/null | tr -s ' \\n' ' '"),
              "P3 2 1 255 0 0 0 255 255 255 ");
}

TEST(PaletteFileApplet, DeclaredPaletteFilesLoadAtPreload)
{
    // A palette file made by netpbm, once linked into the applet and once beside it.
    mvtest::TempDir dir;
    // Three colours need two bits, hence the depth of 2 expected for both palettes. The last
    // colour, 1 2 3, is 0x010203 and prints as 66051.
    mvtest::writeFile(dir / "in.ppm", "P3\n3 1\n255\n255 0 0  0 0 255  1 2 3\n");
    int status = -1;
    mvtest::run("ppmtoilbm '" + dir / "in.ppm" + "' > '" + dir / "net.iff" + "' 2>/dev/null", &status);
    // The shell creates net.iff even when ppmtoilbm fails, so the status and the content are both
    // checked before the file is used.
    ASSERT_EQ(status, 0);
    const std::string file = mvtest::readFile(dir / "net.iff");
    ASSERT_FALSE(file.empty());
    Script s;
    s.attribute(4, 103).pens(4, {0, 1, 2}).attribute(5, 103).pens(5, {0, 1, 2});
    // Palette 4 carries the file's bytes inside the applet under a name that is not on disk, while
    // palette 5 has only a path and no bytes. Equal output for both shows that the two ways of
    // loading agree.
    const auto applet = preloadtest::DeclaringApplet(
        {{DECL_PALETTEFILE, 4, "linked.iff", apltest::Bytes(file.begin(), file.end())},
         {DECL_PALETTEFILE, 5, dir / "net.iff"},
         {DECL_DISPLAY, 1, "", {}, 0, 0, 0, "", "", {}, e2e::hiddenDisplayPart()}},
        {}, mvasm::AssembleOrThrow(s.listing()).bytes);
    mvtest::writeFile(dir / "d.mva", std::string(applet.begin(), applet.end()));
    e2e::RunResult r = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", dir / "d.mva"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // ppmtoilbm keeps the colours in the order they first appear.
    EXPECT_EQ(r.out, "2\n16711680 255 66051\n2\n16711680 255 66051\n");
}

// ExtractPalette takes the palettes of brushes and BGPics the script made: a brush loaded with
// the palette of a file PIL wrote, and a brush and a BGPic made on GRAY4 with a transparent pen.
// True-colour sources have no palette; a missing source is its own library's lookup error.
TEST(PaletteFileApplet, ExtractFromBrushesAndBGPics)
{
    mvtest::TempDir dir;
    const std::string png = dir / "p.png";
    int status = -1;
    mvtest::run("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('P', (4, 1)); "
                "im.putpalette([16, 32, 48, 160, 176, 192, 255, 0, 0, 0, 255, 0]); im.putdata([0, 1, 2, 3]); "
                "im.save('" + png + "', transparency=1)\" 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    Script s;
    // The arguments of extractpalette are the new palette's id, the kind of source (3 for a brush,
    // 1 for a BGPic) and the source's id. The transparent pens differ, 1, 3 and 1, and must come
    // back as attribute 105 of palettes 10, 11 and 12.
    s.withTable("loadbrush", "1, \"" + png + "\"", {{"loadpalette", "1"}, {"loadtransparency", "1"}})
        .code("extractpalette", "10, 3, 1")
        .pens(10, {0, 1, 2, 3})
        .attribute(10, 105)
        .call("createpalette", "2, -992")
        .withTable("createbrush", "2, 3, 3", {{"palette", "2"}, {"transparentpen", "3"}})
        .call("extractpalette", "11, 3, 2")
        .attribute(11, 103)
        .attribute(11, 105)
        .pens(11, {0, 1, 2, 3})
        .withTable("createbgpic", "3, 5, 5", {{"palette", "2"}, {"transparentpen", "1"}})
        .call("extractpalette", "12, 1, 3")
        .attribute(12, 103)
        .attribute(12, 105)
        .pens(12, {0, 3})
        .attribute(12, 91)
        // A Nil id gives a handle that names the new palette.
        .raw("  getglobal r0, \"extractpalette\"\n  loadnil r1, r1\n  loadconst r2, 1\n  loadconst r3, 3\n"
             "  call r0, args=3, results=1\n  getglobal r20, \"getattribute\"\n  loadconst r21, 62\n"
             "  move r22, r0\n  loadconst r23, 103\n  call r20, args=3, results=1\n"
             "  getglobal r21, \"debugprint\"\n  move r22, r20\n  call r21, args=1, results=0\n")
        // The cycle ranges of a picture or brush made on a cycling palette come along.
        .raw("  getglobal r0, \"createpalette\"\n  loadconst r1, 6\n  loadconst r2, -992\n"
             "  newtable r3, array=0, hash=1\n  newtable r4, array=1, hash=0\n  newtable r5, array=0, hash=4\n"
             "  setindex r5, \"rate\", 50\n  setindex r5, \"low\", 1\n  setindex r5, \"high\", 3\n"
             "  setindex r5, \"reverse\", 1\n  setindex r4, 0, r5\n  setindex r3, \"cycle\", r4\n"
             "  call r0, args=3, results=0\n")
        .withTable("createbgpic", "7, 4, 4", {{"palette", "6"}})
        .withTable("createbrush", "8, 4, 4", {{"palette", "6"}})
        .call("extractpalette", "14, 1, 7")
        .call("extractpalette", "15, 3, 8");
    // Attribute 106 is a table of ranges counted from 0, and r20 is replaced by its first entry.
    // The script set rate, low, high and reverse but not active, which is still expected to read
    // 1.
    for (int id : {14, 15})
        s.raw("  getglobal r20, \"getattribute\"\n  loadconst r21, 62\n  loadconst r22, " + std::to_string(id) +
              "\n  loadconst r23, 106\n  call r20, args=3, results=1\n  getindex r20, r20, 0\n"
              "  getglobal r21, \"debugprint\"\n  getindex r22, r20, \"rate\"\n  getindex r23, r20, \"low\"\n"
              "  getindex r24, r20, \"high\"\n  getindex r25, r20, \"reverse\"\n  getindex r26, r20, \"active\"\n"
              "  call r21, args=5, results=0\n");
    // Brush 4 and BGPic 5 are made without a palette, so both answer 1644, unlike the missing
    // sources behind them. Palette 10 exists until the extraction from brush 99 fails, after which
    // freeing it gives 1649; palette 11 was not touched and is freed with 0.
    s.call("createbrush", "4, 2, 2")
        .call("createbgpic", "5, 2, 2")
        .code("extractpalette", "13, 3, 4")
        .code("extractpalette", "13, 1, 5")
        .code("extractpalette", "13, 3, 99")
        .code("extractpalette", "13, 1, 99")
        // Anims, sprites and fonts: their libraries' lookups.
        .code("extractpalette", "13, 4, 1")
        .code("extractpalette", "13, 32, 1")
        .code("extractpalette", "13, 43, 1")
        // A failing call has freed the palette of its id already.
        .code("extractpalette", "10, 3, 99")
        .code("freepalette", "10")
        .code("freepalette", "11");
    e2e::RunResult r = run(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The colours are read back from the saved file, so the player is compared with what PIL
    // stored. The check against fixed numbers also catches a failed Python run, which would
    // otherwise leave filePens without colours.
    const std::string filePens = mvtest::run("/usr/bin/python3 -c \"from PIL import Image; p = Image.open('" + png +
                                             "').getpalette(); print(*[p[3 * i] << 16 | p[3 * i + 1] << 8 | p[3 * i + 2] "
                                             "for i in range(4)])\"");
    EXPECT_EQ(filePens, "1056816 10531008 16711680 65280\n");
    EXPECT_EQ(r.out, "0\n" + filePens +
                         "1\n"
                         "2\n3\n0 5592405 11184810 16777215\n"
                         "2\n1\n0 16777215\ninbuilt\n"
                         "2\n"
                         "50 1 3 1 1\n50 1 3 1 1\n"
                         "1644\n1644\n1174\n1177\n1176\n1219\n1334\n"
                         "1174\n1649\n0\n");
}

}  // namespace
