// The Amiga bitmap engine against the fixture generator: opening by size, measures, the mask and
// pen-plane images, colour fonts, damaged files; and the built-in topaz.
#include <gtest/gtest.h>

#include <cstring>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_plane.h"
#include "text/amiga_font.h"
#include "text/font.h"
#include "text/font_fixture.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace fonttest;

namespace {

// Checks that bitmap fonts open, measure, draw and fail as a generated list of expectations says.
// The fixture supplies Open, the rows in expect and the folder dir, and a row's first word picks
// the test that reads it. Drawing tests render into a mask, pen plane or pixel bitmap that they
// allocate, compare pixel by pixel and free. The Topaz tests run without the fixture, so those
// that use the font manager pair font_Init with font_FreeAll themselves.
TEST_F(FontFixtures, SizesOpenAtTheHeightsTheContentsFileLists)
{
    FontHandle *eight = Open("sizes", 8);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->height, 8);
    // The 11 entry after "::incomplete" is the one that opens.
    FontHandle *eleven = Open("sizes", 11);
    ASSERT_NE(eleven, nullptr);
    EXPECT_EQ(eleven->height, 11);
    EXPECT_EQ(eleven->baseline, 9);
    EXPECT_STREQ(eleven->name, "sizes");
    EXPECT_STREQ(eleven->typeName, "Amiga bitmap");
    EXPECT_EQ(eleven->kind, uint32_t(FONTKIND_AMIGA));

    FontHandle *none = nullptr;
    // Size 10 lies between the two sizes opened above, and neither stands in for it.
    EXPECT_EQ(font_OpenFont("sizes", 10, 1, 0, 0, 0, "native", nullptr, nullptr, &none), ERR_OPENFONT);
    EXPECT_EQ(none, nullptr);
    // The text carries the name and size of the failed open, so it is read before the next failing
    // open replaces them.
    EXPECT_EQ(ErrorText(ERR_OPENFONT), "Cannot open font sizes with size 10!");
    // The name stays as asked, ending and all, in the message.
    EXPECT_EQ(font_OpenFont("sizes.font", 10, 1, 0, 0, 0, "native", nullptr, nullptr, &none), ERR_OPENFONT);
    EXPECT_EQ(ErrorText(ERR_OPENFONT), "Cannot open font sizes.font with size 10!");
}

TEST_F(FontFixtures, MeasuresAndImagesMatchTheGenerator)
{
    // Counts the rows compared; the total at the end keeps an empty or shortened list from
    // passing.
    int32_t checked = 0;
    for (const auto &w : expect) {
        if (w[0] != "measure" && w[0] != "mask" && w[0] != "pens")
            continue;
        // A row holds the font name, size, encoding, spacing and the text in hex (w[1] to w[5]);
        // from w[6] come six measures or the name of the expected picture.
        SCOPED_TRACE(w[0] + " " + w[1] + " " + w[5] + " spacing " + w[4] + " encoding " + w[3]);
        FontHandle *font = Open(w[1].c_str(), std::stoi(w[2]));
        ASSERT_NE(font, nullptr);
        const std::string text = Unhex(w[5]);
        const Encoding encoding = std::stoi(w[3]);
        const int32_t spacing = std::stoi(w[4]);
        TextMetrics m;
        // A field that font_MeasureText leaves unwritten now shows up as garbage instead of a
        // lucky 0, which matters for the fields expected to be 0 below.
        std::memset(&m, 0x5A, sizeof m);
        ASSERT_EQ(font_MeasureText(font, text.data(), int32_t(text.size()), 0, spacing, encoding, &m, nullptr), 0);
        if (w[0] == "measure") {
            EXPECT_EQ(m.width, std::stoi(w[6]));
            EXPECT_EQ(m.height, std::stoi(w[7]));
            EXPECT_EQ(m.minX, std::stoi(w[8]));
            EXPECT_EQ(m.minY, std::stoi(w[9]));
            EXPECT_EQ(m.maxX, std::stoi(w[10]));
            EXPECT_EQ(m.maxY, std::stoi(w[11]));
            for (int32_t r : {m.inkWidth, m.effectTop, m.effectBottom, m.effectLeft, m.effectRight})
                EXPECT_EQ(r, 0);
            checked++;
            continue;
        }
        const Picture want = ReadPicture(dir / w[6]);
        // An empty picture would make the loops below compare nothing and still pass.
        ASSERT_GT(want.width, 0);
        // A glyph may reach left of the origin, and drawing at 0 would cut it off. With minX -2
        // the text is drawn at x = 2; with minX 3 it stays at 0.
        const int32_t shift = -std::min(m.minX, 0);
        BitmapSet target{};
        if (w[0] == "mask") {
            target.mask = gfx_AllocMask(nullptr, want.width, want.height, 1, nullptr, 0);
            ASSERT_NE(target.mask, nullptr);
            // With pen -1 the raw image is written: bits into a mask here, pen numbers into the
            // pen plane below. The y passed is the top row of the text, not its baseline, so
            // picture row 0 is expected in target row 0.
            ASSERT_EQ(font_RenderText(font, &target, shift, 0, text.data(), int32_t(text.size()), 0, spacing,
                                      encoding, nullptr, -1, nullptr, nullptr),
                      0);
            for (int32_t y = 0; y < want.height; y++)
                for (int32_t x = 0; x < want.width; x++)
                    ASSERT_EQ(MaskBit(target.mask, x, y), want.at(x, y)) << x << "," << y;
            gfx_FreeMask(target.mask);
        } else {
            target.pens = gfx_AllocPenPlane(want.width, want.height, 1);
            ASSERT_NE(target.pens, nullptr);
            ASSERT_EQ(font_RenderText(font, &target, shift, 0, text.data(), int32_t(text.size()), 0, spacing,
                                      encoding, nullptr, -1, nullptr, nullptr),
                      0);
            // The bytes are read as rows of want.width without padding: in a picture 20 wide, the
            // pixel at 3,2 is byte 43.
            const std::vector<uint8_t> pens = PlaneBytes(target.pens, want.width, want.height);
            for (int32_t y = 0; y < want.height; y++)
                for (int32_t x = 0; x < want.width; x++)
                    ASSERT_EQ(pens[size_t(y * want.width + x)], want.at(x, y)) << x << "," << y;
            gfx_FreePenPlane(target.pens);
        }
        checked++;
    }
    // Has to change together with the generator when it gains or loses rows of these three kinds.
    EXPECT_EQ(checked, 18);
}

TEST_F(FontFixtures, ColourFontGivesItsDepthPaletteAndPen)
{
    FontHandle *font = Open("color", 4);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->kind, uint32_t(FONTKIND_AMIGACOLOR));
    EXPECT_EQ(font_GetGlyphDepth(font), 3);
    EXPECT_EQ(font_GetTransparentPen(font), 0);
    const uint32_t *palette = font_GetPalette(font);
    ASSERT_NE(palette, nullptr);
    const auto &line = *std::find_if(expect.begin(), expect.end(), [](const auto &w) { return w[0] == "palette"; });
    // Colours start at column 4, written in hex: line[4] is pen 0, line[5] is pen 1.
    for (size_t i = 4; i < line.size(); i++)
        EXPECT_EQ(palette[i - 4], std::stoul(line[i], nullptr, 16)) << i - 4;
    // Entries past the listed colours must be 0: a row of 12 columns lists 8 colours, which leaves
    // 8 to 255 to check.
    for (size_t i = line.size() - 4; i < 256; i++)
        EXPECT_EQ(palette[i], 0u) << i;

    // The contrast: a one-plane font has no palette, and -1 says that it has no transparent pen.
    FontHandle *topaz = font_DefaultFont();
    EXPECT_EQ(font_GetGlyphDepth(topaz), 1);
    EXPECT_EQ(font_GetPalette(topaz), nullptr);
    EXPECT_EQ(font_GetTransparentPen(topaz), -1);
}

TEST_F(FontFixtures, ColourFontWithAPenDrawsItsColoursInsideTheClip)
{
    FontHandle *font = Open("color", 4);
    ASSERT_NE(font, nullptr);
    // The picture holds pen numbers, not colours, so the comparison below goes through the font's
    // palette.
    const Picture pens = ReadPicture(dir / "expect/8.pgm");
    constexpr int32_t W = 20, H = 6, X = 2, Y = 1;
    BitmapSet target{};
    target.pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    ASSERT_NE(target.pixels, nullptr);
    // A background other than 0 tells pixels left alone from pixels drawn in black.
    ASSERT_EQ(gfx_FillBitmapRect(target.pixels, 0, 0, W, H, 0x010101), 0);
    const Rect clip{0, 0, X + 9, H};  // cuts the third glyph in two
    // The 5 passed here does not show up as a text colour in the expected pixels: a colour font
    // draws each pixel with the palette entry of the glyph's own pen.
    ASSERT_EQ(font_RenderText(font, &target, X, Y, "0190", 4, 0, 0, ENCODING_ISO8859_1, &clip, 5, nullptr, nullptr),
              0);
    const uint32_t *palette = font_GetPalette(font);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const int32_t gx = x - X, gy = y - Y;
            // The clip ends at column 11, so picture columns 0 to 8 show. At x = 11, gx is 9 and
            // may still lie in the picture, but the background is expected.
            const bool inside = gx >= 0 && gy >= 0 && gx < pens.width && gy < pens.height && x < clip.width;
            const int32_t pen = inside ? pens.at(gx, gy) : 0;
            // Pen 0 is the transparent one, so the background stays visible there.
            EXPECT_EQ(gfx_ReadPixel(target.pixels, x, y, 0), pen ? palette[pen] : 0x010101u) << x << "," << y;
        }
    gfx_FreePixelBitmap(target.pixels);
}

TEST_F(FontFixtures, PenMinusOneWritesStayInsideATooSmallTarget)
{
    // Drawn partly left of and below a mask smaller than the text: what lands inside is the
    // expected image's part, and nothing is written outside.
    FontHandle *font = Open("fixed", 7);
    ASSERT_NE(font, nullptr);
    const Picture want = ReadPicture(dir / "expect/0.pbm");
    // With these offsets mask column 0 shows picture column 4 and mask row 2 shows picture row 0.
    // Rows 0 and 1 stay clear, and of the picture only rows 0 and 1 fit.
    constexpr int32_t W = 9, H = 4, X = -4, Y = 2;
    BitmapSet target{};
    target.mask = gfx_AllocMask(nullptr, W, H, 1, nullptr, 0);
    ASSERT_NE(target.mask, nullptr);
    ASSERT_EQ(font_RenderText(font, &target, X, Y, "abc", 3, 0, 0, ENCODING_ISO8859_1, nullptr, -1, nullptr, nullptr),
              0);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const int32_t gx = x - X, gy = y - Y;
            // gx needs no lower bound: x - X is at least 4 here.
            const int32_t bit = gx < want.width && gy < want.height && gy >= 0 ? want.at(gx, gy) : 0;
            EXPECT_EQ(MaskBit(target.mask, x, y), bit) << x << "," << y;
        }
    gfx_FreeMask(target.mask);

    // A colour font into a pen plane, likewise.
    FontHandle *color = Open("color", 4);
    ASSERT_NE(color, nullptr);
    BitmapSet pens{};
    pens.pens = gfx_AllocPenPlane(3, 2, 1);
    ASSERT_NE(pens.pens, nullptr);
    // Drawn at -2,-1 into 3 x 2 pens, the plane receives picture columns 2 to 4 of rows 1 and 2.
    EXPECT_EQ(font_RenderText(color, &pens, -2, -1, "0190", 4, 0, 0, ENCODING_ISO8859_1, nullptr, -1, nullptr,
                              nullptr),
              0);
    const Picture wantPens = ReadPicture(dir / "expect/8.pgm");
    const std::vector<uint8_t> got = PlaneBytes(pens.pens, 3, 2);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            EXPECT_EQ(got[size_t(y * 3 + x)], wantPens.at(x + 2, y + 1)) << x << "," << y;
    gfx_FreePenPlane(pens.pens);
}

TEST_F(FontFixtures, RenderWithoutItsBitmapIsALockFailure)
{
    FontHandle *font = Open("fixed", 7);
    ASSERT_NE(font, nullptr);
    // Neither mask, pens nor pixels is set, so there is nothing to draw into and the call must
    // answer with an error code.
    BitmapSet empty{};
    EXPECT_EQ(font_RenderText(font, &empty, 0, 0, "abc", 3, 0, 0, ENCODING_ISO8859_1, nullptr, -1, nullptr, nullptr),
              ERR_LOCKBMAP);
}

TEST_F(FontFixtures, DamagedFontsDoNotOpenAndLeaveNothingBehind)
{
    int32_t checked = 0;
    for (const auto &w : expect) {
        if (w[0] != "bad")
            continue;
        SCOPED_TRACE(w[1]);
        FontHandle handle{};
        // Calls the engine directly, past the font manager. A damaged file gives 0 here, the
        // answer for a font not opened, and not an error code.
        EXPECT_EQ(amiga_OpenFont((dir / w[1]).c_str(), std::stoi(w[2]), &handle, nullptr), 0);
        // Without engineData the handle holds nothing to close, which is why the test makes no
        // amiga_CloseFont call.
        EXPECT_EQ(handle.engineData, nullptr);
        checked++;
    }
    EXPECT_EQ(checked, 14);
}

TEST_F(FontFixtures, AllocationFailuresWhileOpeningFreeWhatWasMade)
{
    // Every allocation of an open fails in turn; each attempt either opens or leaves nothing
    // (the leak checker at exit sees the rest).
    for (const char *name : {"fixed", "prop", "color"}) {
        const int32_t size = std::strcmp(name, "fixed") == 0 ? 7 : std::strcmp(name, "prop") == 0 ? 6 : 4;
        const std::string path = dir / ("fonts/" + std::string(name));
        bool opened = false;
        // If each failed allocation stops the open, a font needing 5 allocations fails for n = 1
        // to 5 and opens at n = 6. The bound of 40 ends the loop for a font that never opens, and
        // the check after it then fails.
        for (uint32_t n = 1; n < 40 && !opened; n++) {
            FontHandle handle{};
            os_FailNthAlloc(n);
            opened = amiga_OpenFont(path.c_str(), size, &handle, nullptr) == 1;
            // Switched off right after the open: a successful open leaves the failure still
            // pending, and it would otherwise hit a later allocation that is not under test.
            os_FailNthAlloc(0);
            if (opened)
                amiga_CloseFont(&handle);
            else
                EXPECT_EQ(handle.engineData, nullptr);
        }
        EXPECT_TRUE(opened) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// topaz

TEST_F(FontFixtures, TopazEightIsTheDefaultFontEvenBesideADiskTopaz)
{
    FontHandle *first = Open("topaz", 8);
    // The name is matched without regard to case, and both opens give the same object as
    // font_DefaultFont, not a copy.
    FontHandle *second = Open("TOPAZ", 8);
    EXPECT_EQ(first, font_DefaultFont());
    EXPECT_EQ(second, font_DefaultFont());
    // The built-in font has size 8 only, so size 9 has to come from the disk font of the same
    // name.
    FontHandle *nine = Open("topaz", 9);
    ASSERT_NE(nine, nullptr);
    EXPECT_NE(nine, font_DefaultFont());
    EXPECT_EQ(nine->height, 9);
    // Closing the default font leaves it to the manager; font_FreeAll frees it once (TearDown).
    font_CloseFont(first);
    EXPECT_STREQ(font_DefaultFont()->name, "topaz");
}

TEST(Topaz, MeasuresAndNamesAsTheBuiltInFont)
{
    ASSERT_EQ(font_Init(nullptr), 0);
    FontHandle *topaz = font_DefaultFont();
    ASSERT_NE(topaz, nullptr);
    EXPECT_STREQ(topaz->name, "topaz");
    EXPECT_STREQ(topaz->typeName, "Amiga bitmap");
    EXPECT_EQ(topaz->size, 8);
    EXPECT_EQ(topaz->height, 8);
    EXPECT_EQ(topaz->baseHeight, 8);
    EXPECT_EQ(topaz->baseline, 6);
    EXPECT_EQ(topaz->kind, uint32_t(FONTKIND_AMIGA));
    TextMetrics m;
    // Three cells of 8 pixels make the width 24, while maxX is the last column, 23. The vertical
    // extents count from the baseline: rows -6 to 1 are the 8 rows of the height.
    ASSERT_EQ(font_MeasureText(topaz, "abc", 3, 0, 0, ENCODING_ISO8859_1, &m, nullptr), 0);
    EXPECT_EQ(m.width, 24);
    EXPECT_EQ(m.maxX, 23);
    EXPECT_EQ(m.minX, 0);
    EXPECT_EQ(m.height, 8);
    EXPECT_EQ(m.minY, -6);
    EXPECT_EQ(m.maxY, 1);
    // A second start only answers.
    FontHandle *again = nullptr;
    ASSERT_EQ(font_Init(&again), 0);
    EXPECT_EQ(again, topaz);
    // One call ends the manager although font_Init ran twice: starts are not counted.
    font_FreeAll();
    EXPECT_EQ(font_DefaultFont(), nullptr);
}

TEST(Topaz, NoFontDrawsTopazAndEveryCodeHasAnImage)
{
    ASSERT_EQ(font_Init(nullptr), 0);
    std::string all;
    // Code 0 is left out, so the text has 255 characters and the masks are 2040 pixels wide.
    for (int c = 1; c < 256; c++)
        all.push_back(char(c));
    const int32_t W = int32_t(all.size()) * 8;
    BitmapSet a{}, b{};
    a.mask = gfx_AllocMask(nullptr, W, 8, 1, nullptr, 0);
    b.mask = gfx_AllocMask(nullptr, W, 8, 1, nullptr, 0);
    ASSERT_TRUE(a.mask && b.mask);
    // The null font must draw exactly what the default font draws into the second mask.
    ASSERT_EQ(font_RenderText(nullptr, &a, 0, 0, all.data(), int32_t(all.size()), 0, 0, ENCODING_ISO8859_1, nullptr,
                              -1, nullptr, nullptr),
              0);
    ASSERT_EQ(font_RenderText(font_DefaultFont(), &b, 0, 0, all.data(), int32_t(all.size()), 0, 0,
                              ENCODING_ISO8859_1, nullptr, -1, nullptr, nullptr),
              0);
    int32_t blank = 0;
    // Character i has code i + 1 and fills columns i * 8 to i * 8 + 7: code 65 is i = 64 and
    // starts at column 512.
    for (int32_t i = 0; i < int32_t(all.size()); i++) {
        int32_t bits = 0;
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++) {
                ASSERT_EQ(MaskBit(a.mask, i * 8 + x, y), MaskBit(b.mask, i * 8 + x, y));
                bits += MaskBit(a.mask, i * 8 + x, y);
            }
        blank += bits == 0;
    }
    // Space and the no-break space are the only empty images.
    EXPECT_EQ(blank, 2);
    gfx_FreeMask(a.mask);
    gfx_FreeMask(b.mask);
    font_FreeAll();
}

TEST(Topaz, RegeneratingTheStrikeGivesTheCommittedTable)
{
    mvtest::TempDir dir;
    // The generator writes into the temporary folder, so the committed table stays untouched
    // whatever the outcome.
    const std::string out = dir / "amiga_topaz_data.cpp";
    ASSERT_EQ(std::system(("python3 " MV_SOURCE_DIR "/tools/gen_topaz.py " + out).c_str()), 0);
    const std::string committed = mvtest::readFile(MV_SOURCE_DIR "/src/text/amiga_topaz_data.cpp");
    // readFile gives an empty string for a missing file, so without this check two missing files
    // would compare equal.
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(mvtest::readFile(out), committed);
}

}  // namespace
