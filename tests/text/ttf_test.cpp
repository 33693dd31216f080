// The TrueType engine against independent renderers: glyph images from PIL, sizing extents,
// advances and kerning from python-freetype (tests/text/ttf_oracle.py), the embedded fonts
// against Debian's files.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_plane.h"
#include "support/test_support.h"
#include "text/font.h"
#include "text/font_catalogue.h"
#include "text/ttf.h"

namespace {

// Opens fonts through the engine, has runOracle start a Python script for given pixel sizes, and
// compares images, widths and extents with what the script wrote. The TrueType fixture starts the
// engine, keeps the handles that its open method returns and closes them before the engine stops.
// Expected em sizes come from emSizeOf and expected advances from formulaAdvance, so a change of
// rounding in the engine has to be repeated in these two. The tests read fonts from the installed
// paths below and fail where these are absent.
const std::string kVera = "/usr/share/fonts/truetype/ttf-bitstream-vera/";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kFreeSans = "/usr/share/fonts/opentype/freefont/FreeSans.otf";

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, which a caller
// notices only by comparing the size.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One glyph image, stored row by row with width bytes to a row and no padding. left counts from
// the pen to the first column, and top counts upwards from the baseline to the first row.
struct OracleGlyph {
    int32_t left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> pixels;
};

// The maps are keyed by character code, kerning by the pair in reading order. Advances and
// strength are in 1/64 pixel at the pixel size asked for, while kerning is in font units, which is
// why formulaAdvance divides the two by different numbers. above and below are the ink extents
// that emSizeOf relates to an em of 100.
struct OracleFace {
    int32_t ascent = 0, above = 0, below = 0, unitsPerEm = 0;
    std::map<uint32_t, OracleGlyph> gray, mono, bold, italic;
    int64_t strength = 0;
    std::map<uint32_t, int64_t> advance;
    std::map<std::pair<uint32_t, uint32_t>, int64_t> kerning;
};

// Runs the oracle over (path, ppem) pairs.
std::vector<OracleFace> runOracle(const std::vector<std::pair<std::string, int32_t>> &faces)
{
    mvtest::TempDir dir;
    const std::string out = dir.path + "/oracle.txt";
    std::string cmd = "/usr/bin/python3 " MV_SOURCE_DIR "/tests/text/ttf_oracle.py " + out;
    // Each face adds two arguments, the path and its pixel size. The path goes into the shell
    // command unquoted, so it must not contain spaces.
    for (const auto &[path, ppem] : faces)
        cmd += " " + path + " " + std::to_string(ppem);
    // An ASSERT cannot be used in a function that returns a value. After a failure the result may
    // be short, so callers check the number of faces before they index it.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<OracleFace> result;
    std::ifstream in(out);
    std::string line;
    // Each line starts with a tag. A face line must come before the lines that belong to it,
    // because they all write into result.back().
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "face") {
            std::string path;
            result.emplace_back();
            s >> path >> result.back().ascent >> result.back().above >> result.back().below >> result.back().unitsPerEm;
        } else if (tag == "strength") {
            s >> result.back().strength;
        } else if (tag == "L" || tag == "1" || tag == "B" || tag == "I") {
            uint32_t code;
            OracleGlyph g;
            std::string hex;
            s >> code >> g.left >> g.top >> g.width >> g.rows >> hex;
            // Two hex digits make one pixel, so "00ff" becomes 0 and 255. An absent field leaves
            // hex empty and the glyph without pixels, as suits a character with no ink.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                g.pixels.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            OracleFace &o = result.back();
            (tag == "L" ? o.gray : tag == "1" ? o.mono : tag == "B" ? o.bold : o.italic)[code] = g;
        } else if (tag == "adv") {
            uint32_t code;
            int64_t a;
            s >> code >> a;
            result.back().advance[code] = a;
        } else if (tag == "kern") {
            uint32_t a, b;
            int64_t k;
            s >> a >> b >> k;
            result.back().kerning[{a, b}] = k;
        }
    }
    return result;
}

// Starts the engine for each test and owns the fonts opened through open, so that a test may stop
// at a failed ASSERT without leaking them. A font obtained in another way has to be released by
// the test itself.
class TrueType : public ::testing::Test {
protected:
    std::vector<FontHandle *> opened;

    void SetUp() override { ASSERT_EQ(ttf_Init(), 0); }
    void TearDown() override
    {
        // The faces are closed while the engine is still running. ttf_CloseFont does not free the
        // handle itself, hence the delete.
        for (FontHandle *f : opened) {
            ttf_CloseFont(f);
            delete f;
        }
        ttf_Shutdown();
        font_FreeCatalogue();
    }
    // Gives a handle owned by the fixture, or null when the engine refuses the font. size means
    // pixels of height unless usePoints is set. A caller must not close or delete the result,
    // since TearDown does both.
    FontHandle *open(const std::string &name, int32_t size, uint32_t cache = 0, uint32_t charmap = 0,
                     uint32_t usePoints = 0)
    {
        auto *f = new FontHandle{};
        // The scale factors are set to 1 before the open, so that the font has its natural size.
        f->scaleX = f->scaleY = 1.0;
        f->usePoints = usePoints;
        // Here zero means failure, the reverse of ttf_Init and ttf_MeasureText, which give 0 on
        // success.
        if (!ttf_OpenFont(name.c_str(), size, cache, charmap, f)) {
            delete f;
            return nullptr;
        }
        opened.push_back(f);
        return f;
    }
    // Gives the engine's own FreeType face, so that tests can read the pixel size it really chose.
    static FT_Face face(FontHandle *f) { return static_cast<FT_Face>(ttf_GetFace(f)); }
    // The em at which the ink from above to below fills size pixels, rounded down. With above +
    // below = 117, a size of 20 gives 2000 / 117 = 17.
    static int32_t emSizeOf(const OracleFace &o, int32_t size) { return size * 100 / (o.above + o.below); }
};

TEST_F(TrueType, EmbeddedFontsAreDebiansVeraFiles)
{
    const struct {
        const uint8_t *data;
        uint32_t size;
        const char *file;
        uint32_t expected;
    } fonts[] = {
        {ttf_VeraSans, ttf_VeraSansSize, "Vera.ttf", 65932},
        {ttf_VeraSerif, ttf_VeraSerifSize, "VeraSe.ttf", 60280},
        {ttf_VeraMono, ttf_VeraMonoSize, "VeraMono.ttf", 49224},
    };
    for (const auto &f : fonts) {
        const std::string file = readFile(kVera + f.file);
        EXPECT_EQ(f.size, f.expected) << f.file;
        // The sizes must agree before memcmp runs, or it would read past the shorter of the two.
        ASSERT_EQ(file.size(), f.size) << f.file;
        EXPECT_EQ(std::memcmp(file.data(), f.data, f.size), 0) << f.file;
    }
    const std::string licence = readFile("/usr/share/doc/ttf-bitstream-vera/copyright");
    ASSERT_EQ(licence.size(), ttf_VeraLicenceSize);
    EXPECT_EQ(std::memcmp(licence.data(), ttf_VeraLicence, ttf_VeraLicenceSize), 0);
}

TEST_F(TrueType, RegeneratingTheEmbeddedDataGivesTheCommittedFile)
{
    mvtest::TempDir dir;
    const std::string out = dir.path + "/vera.cpp";
    ASSERT_EQ(std::system(("/usr/bin/python3 " MV_SOURCE_DIR "/tools/gen_vera_fonts.py " + out).c_str()), 0);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both whole files.
    EXPECT_TRUE(readFile(out) == readFile(MV_SOURCE_DIR "/src/text/ttf_vera_data.cpp"));
}

TEST_F(TrueType, DefaultSansThroughTheFontManager)
{
    FontHandle *font = nullptr;
    ASSERT_EQ(font_Init(nullptr), 0);
    // Goes through the font manager, where 0 means success and the handle comes back through the
    // last argument.
    ASSERT_EQ(font_OpenFont(":::default_sans", 20, 0, 0, 0, 0, nullptr, nullptr, nullptr, &font), 0);
    EXPECT_EQ(font->kind, uint32_t(FONTKIND_TRUETYPE));
    EXPECT_EQ(font->height, 20);
    EXPECT_STREQ(font->name, "Bitstream Vera Sans");
    EXPECT_STREQ(font->typeName, "TrueType");
    // Vera's maps as ftdump lists them: (1, 0) Apple Roman, then (3, 1) Unicode.
    ASSERT_EQ(font->charmapCount, 2u);
    // The same kind numbers select a map when a font is opened: SourcesAndCharacterMaps asks for
    // 12 on this face and gets it.
    EXPECT_EQ(font->charmapKinds[0], 12);
    EXPECT_EQ(font->charmapKinds[1], 2);
    const char *path = nullptr;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    ttf_GetFontSource(font, &path, &data, &size);
    // An embedded font has no path, and its data pointer is the compiled-in array itself.
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(data, ttf_VeraSans);
    EXPECT_EQ(size, 65932u);
    // This font is not in the fixture's list, so the manager has to free it before TearDown shuts
    // the engine down.
    font_FreeAll();
}

// Every printable ASCII and some Latin-1 characters, alone, in 8-bit coverage and in one bit,
// twice (the second from the cache), against the oracle at the engine's pixel size (coverage
// from PIL, one bit from python-freetype).
TEST_F(TrueType, GlyphImagesMatchTheOracle)
{
    const std::vector<std::string> paths = {kVera + "Vera.ttf", kDejaVu, kFreeSans};
    const std::vector<std::string> names = {"Bitstream Vera Sans", kDejaVu, kFreeSans};
    std::vector<FontHandle *> fonts;
    std::vector<std::pair<std::string, int32_t>> ask;
    for (size_t i = 0; i < paths.size(); i++) {
        FontHandle *f = open(names[i], 20, 1);
        ASSERT_NE(f, nullptr) << names[i];
        fonts.push_back(f);
        // The oracle is asked for the pixel size FreeType actually uses, not for the 20 pixels of
        // height, or no image would match.
        ask.emplace_back(paths[i], int32_t(face(f)->size->metrics.x_ppem));
    }
    const std::vector<OracleFace> oracle = runOracle(ask);
    ASSERT_EQ(oracle.size(), paths.size());
    // The target is larger than a glyph and the text starts well inside it, so ink left of the pen
    // or above the line's top would still land in the bitmap and be counted.
    constexpr int32_t W = 96, H = 64, X = 30, Y = 10;
    for (size_t i = 0; i < fonts.size(); i++) {
        FontHandle *font = fonts[i];
        EXPECT_EQ(font->height, 20);
        // The engine asks FreeType for one pixel less than the em, but at least one: an em of 17
        // gives 16.
        EXPECT_EQ(int32_t(face(font)->size->metrics.x_ppem), std::max(emSizeOf(oracle[i], 20) - 1, 1));
        // Bold and slanted glyphs are never cached; PIL has neither, python-freetype draws them.
        const struct {
            uint32_t style;
            const std::map<uint32_t, OracleGlyph> &glyphs;
        } variants[] = {{FONTSTYLE_ANTIALIAS, oracle[i].gray},
                        {0, oracle[i].mono},
                        {FONTSTYLE_ANTIALIAS | FONTSTYLE_BOLD, oracle[i].bold},
                        {FONTSTYLE_ANTIALIAS | FONTSTYLE_ITALIC, oracle[i].italic}};
        for (const auto &variant : variants) {
            const bool aa = variant.style & FONTSTYLE_ANTIALIAS;
            for (const auto &[code, g] : variant.glyphs) {
                for (int pass = 0; pass < 2; pass++) {
                    // A fresh target for each pass, so that the second pass cannot succeed on ink
                    // left by the first. Coverage goes into an alpha channel, one-bit output into
                    // a mask.
                    BitmapSet target{};
                    if (aa)
                        target.alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
                    else
                        target.mask = gfx_AllocMask(nullptr, W, H, 1, nullptr, 0);
                    // The codes stay below 256, so one ISO 8859-1 byte holds the character.
                    const char text[2] = {char(code), 0};
                    ASSERT_EQ(ttf_RenderText(font, &target, X, Y, text, 1, variant.style, 0,
                                             ENCODING_ISO8859_1, nullptr, -1),
                              0);
                    // Y is the top of the line, so the first glyph row lies at Y + baseline - top.
                    // With a baseline of 15 and a top of 12 that is 10 + 15 - 12 = 13.
                    const int32_t ox = X + g.left, oy = Y + font->baseline - g.top;
                    uint8_t *plane = nullptr;
                    int32_t bytesPerRow = 0;
                    uintptr_t token = 0;
                    if (aa) {
                        // The alpha plane is read directly and must stay locked while it is; the
                        // mask is read through gfx_ReadPixel and needs no lock here.
                        ASSERT_NE(token = gfx_LockBitmap(target.alpha, &plane, &bytesPerRow, 0), 0u);
                    }
                    int32_t mismatches = 0;
                    // The whole target is compared, so stray ink outside the glyph's box counts as
                    // a mismatch as well.
                    for (int32_t y = 0; y < H; y++)
                        for (int32_t x = 0; x < W; x++) {
                            const int32_t gx = x - ox, gy = y - oy;
                            int32_t want = 0;
                            if (gx >= 0 && gy >= 0 && gx < g.width && gy < g.rows)
                                want = g.pixels[size_t(gy * g.width + gx)];
                            const int32_t got = aa ? plane[size_t(y) * size_t(bytesPerRow) + size_t(x)]
                                                   : int32_t(gfx_ReadPixel(target.mask, x, y, 1));
                            // Coverage may differ by one level of 255 through rounding, but
                            // one-bit pixels must agree exactly.
                            if (aa ? std::abs(got - want) > 1 : got != want)
                                mismatches++;
                        }
                    EXPECT_EQ(mismatches, 0) << names[i] << " code " << code << " style " << variant.style << " pass "
                                             << pass;
                    if (aa) {
                        gfx_UnlockBitmap(token);
                        gfx_FreeAlpha(target.alpha);
                    }
                    else {
                        gfx_FreeMask(target.mask);
                    }
                }
            }
        }
    }
}
}  // namespace

namespace {

// The pen advance the engine's formula gives for a glyph's advance a and kerning k.
int32_t formulaAdvance(FT_Face face, int32_t emSize, int64_t a, int64_t k)
{
    const int64_t P = face->size->metrics.x_ppem, U = face->units_per_EM;
    // Both terms become 16.16 fractions of an em before they are scaled, and each division
    // truncates. With P = 16, U = 2048, an em of 17 and a = 640 (10 pixels), 40960 * 17 / 65536
    // gives 10. A kerning of -131 adds -4192, and 36768 * 17 / 65536 gives 9.
    return int32_t((((a * 1024) / P + (k * 65536) / U) * emSize) / 65536);
}

TEST_F(TrueType, PixelSizesSpanTheInkOfLatin1)
{
    // One run serves every size below, because emSizeOf needs only above and below, which it
    // scales from an em of 100.
    const std::vector<OracleFace> oracle = runOracle({{kVera + "Vera.ttf", 10}});
    ASSERT_EQ(oracle.size(), 1u);
    for (int32_t size = 6; size <= 72; size++) {
        FontHandle *f = open("Bitstream Vera Sans", size);
        ASSERT_NE(f, nullptr);
        // The height is the size asked for, even though the em behind it is smaller or rounded.
        EXPECT_EQ(f->height, size);
        EXPECT_EQ(f->baseHeight, size);
        EXPECT_EQ(int32_t(face(f)->size->metrics.x_ppem), std::max(emSizeOf(oracle[0], size) - 1, 1)) << size;
    }
    // An em below 2 pixels still asks FreeType for one pixel, not a wrapped size.
    FontHandle *tiny = open("Bitstream Vera Sans", 1);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(face(tiny)->size->metrics.x_ppem, 1);
    // A size of zero is refused, not raised to one pixel.
    EXPECT_EQ(open("Bitstream Vera Sans", 0), nullptr);
}

TEST_F(TrueType, PointSizesFollowTheFacesHeightAndAscender)
{
    // A second FreeType library opens the file on its own, so the expected values owe nothing to
    // the engine's face.
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face ref;
    ASSERT_EQ(FT_New_Face(lib, (kVera + "VeraSe.ttf").c_str(), 0, &ref), 0);
    for (const int32_t points : {8, 12, 30}) {
        // FreeType takes the size in 1/64 point, and at 72 dpi a point is a pixel, so 12 points
        // give a 12 pixel em.
        ASSERT_EQ(FT_Set_Char_Size(ref, 0, points * 64, 72, 72), 0);
        // The lower-case name also checks that the family is matched without regard to case.
        FontHandle *f = open("bitstream vera serif", points, 0, 0, 1);
        ASSERT_NE(f, nullptr);
        // FT_MulFix gives 1/64 pixels, and adding 32 before the division rounds to the nearest
        // pixel: 930 / 64 is 14.5, and (930 + 32) / 64 gives 15.
        EXPECT_EQ(f->height, (FT_MulFix(ref->height, ref->size->metrics.y_scale) + 32) / 64) << points;
        EXPECT_EQ(f->baseline, (FT_MulFix(ref->ascender, ref->size->metrics.y_scale) + 32) / 64) << points;
    }
    // The face goes before its library, since FT_Done_FreeType would otherwise release it and
    // leave ref dangling.
    FT_Done_Face(ref);
    FT_Done_FreeType(lib);
}

TEST_F(TrueType, WidthsFollowAdvancesAndKerning)
{
    FontHandle *sans = open("Bitstream Vera Sans", 20);
    FontHandle *mono = open("Bitstream Vera Sans Mono", 20);
    ASSERT_TRUE(sans && mono);
    // Each face is asked at its own pixel size, as the two fonts have different ink extents and so
    // may get different ems.
    const std::vector<OracleFace> oracle = runOracle({{kVera + "Vera.ttf", int32_t(face(sans)->size->metrics.x_ppem)},
                                                      {kVera + "VeraMono.ttf", int32_t(face(mono)->size->metrics.x_ppem)}});
    ASSERT_EQ(oracle.size(), 2u);
    // Vera Sans kerns these pairs; the oracle must say so for the test to mean anything.
    EXPECT_NE(oracle[0].kerning.at({'A', 'V'}), 0);
    EXPECT_NE(oracle[0].kerning.at({'T', 'o'}), 0);
    const struct {
        FontHandle *font;
        const OracleFace &o;
        int32_t emSize;
    } cases[] = {{sans, oracle[0], emSizeOf(oracle[0], 20)}, {mono, oracle[1], emSizeOf(oracle[1], 20)}};
    for (const auto &c : cases) {
        for (const char *pair : {"AV", "To", "AA", "Ty"}) {
            const uint32_t a = uint8_t(pair[0]), b = uint8_t(pair[1]);
            const int64_t k = c.o.kerning.at({a, b});
            if (c.font == mono) {
                // A fixed-width face has no kerning, so the oracle itself must report 0 here.
                EXPECT_EQ(k, 0);
            }
            TextMetrics m{};
            ASSERT_EQ(ttf_MeasureText(c.font, pair, 2, FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, &m), 0);
            // Kerning belongs to the first glyph of the pair and is added before its advance is
            // truncated. The glyphs are truncated one by one, so the width is not the truncated
            // sum of the exact advances.
            const int32_t want = formulaAdvance(face(c.font), c.emSize, c.o.advance.at(a), k) +
                                 formulaAdvance(face(c.font), c.emSize, c.o.advance.at(b), 0);
            EXPECT_EQ(m.width, want) << pair;
            EXPECT_EQ(m.height, 20);
            // The kerning is made positive, scaled, and negated again, so it is cut towards zero.
            // With k = -131, 2048 units and an em of 17, 4192 * 17 / 65536 gives 1, hence -1
            // pixel.
            const int32_t kernPixels =
                k ? int32_t(-((((-k * 65536) / c.o.unitsPerEm) * c.emSize) / 65536)) : 0;
            EXPECT_EQ(ttf_GetKerning(c.font, pair, ENCODING_ISO8859_1), kernPixels) << pair;
        }
        // One space: its advance, and no box in the extents.
        TextMetrics m{};
        ASSERT_EQ(ttf_MeasureText(c.font, " ", 1, 0, 0, ENCODING_ISO8859_1, &m), 0);
        // The width is the plain advance although nothing is inked, so width and extents have to
        // be read separately.
        EXPECT_EQ(m.width, formulaAdvance(face(c.font), c.emSize, c.o.advance.at(32), 0));
        EXPECT_EQ(m.minX, 0);
        EXPECT_EQ(m.minY, 0);
        EXPECT_EQ(m.maxX, 0);
        EXPECT_EQ(m.maxY, 0);
        // A spacing so negative that the pen would go back leaves it where it is.
        ASSERT_EQ(ttf_MeasureText(c.font, "ii", 2, 0, -100, ENCODING_ISO8859_1, &m), 0);
        EXPECT_EQ(m.width, 0);
    }
}

// With a negative spacing the coverage of overlapping glyphs merges as s + (255 - s) * d / 255.
TEST_F(TrueType, NegativeSpacingMergesCoverage)
{
    FontHandle *f = open("Bitstream Vera Sans", 24);
    ASSERT_NE(f, nullptr);
    const std::vector<OracleFace> oracle = runOracle({{kVera + "Vera.ttf", int32_t(face(f)->size->metrics.x_ppem)}});
    ASSERT_EQ(oracle.size(), 1u);
    const OracleFace &o = oracle[0];
    // Six pixels less for each letter, on top of the kerning of A and V, makes the boxes of "AVA"
    // overlap within the target.
    constexpr int32_t W = 80, H = 48, X = 5, Y = 5, spacing = -6;
    std::vector<int32_t> want(W * H, 0);
    int32_t pen = 0;
    const std::string text = "AVA";
    for (size_t i = 0; i < text.size(); i++) {
        const uint32_t c = uint8_t(text[i]);
        const OracleGlyph &g = o.gray.at(c);
        for (int32_t gy = 0; gy < g.rows; gy++)
            for (int32_t gx = 0; gx < g.width; gx++) {
                const int32_t s = g.pixels[size_t(gy * g.width + gx)];
                // d is a reference into the expected picture, so it still holds the coverage of
                // the letters drawn before. The row counts down from the baseline and the column
                // from the pen.
                int32_t &d = want[size_t((Y + f->baseline - g.top + gy) * W + X + pen + g.left + gx)];
                // On an empty pixel d is 0 and s is stored as it is. Over d = 100, s = 128 gives
                // 128 + 127 * 100 / 255 = 177, so overlaps get darker but never exceed 255.
                d = s + (255 - s) * d / 255;
            }
        // The last letter has no successor and so no kerning.
        const int64_t k = i + 1 < text.size() ? o.kerning.at({c, uint8_t(text[i + 1])}) : 0;
        const int32_t px = formulaAdvance(face(f), emSizeOf(o, 24), o.advance.at(c), k) + spacing;
        // The pen never moves back; WidthsFollowAdvancesAndKerning checks the same rule in
        // measuring.
        if (px > 0)
            pen += px;
    }
    BitmapSet target{};
    target.alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
    ASSERT_EQ(ttf_RenderText(f, &target, X, Y, text.c_str(), int32_t(text.size()), FONTSTYLE_ANTIALIAS, spacing,
                             ENCODING_ISO8859_1, nullptr, -1),
              0);
    uint8_t *plane = nullptr;
    int32_t bytesPerRow = 0;
    const uintptr_t token = gfx_LockBitmap(target.alpha, &plane, &bytesPerRow, 0);
    // Without a lock plane would stay null, so the comparison must not start.
    ASSERT_NE(token, 0u);
    int32_t mismatches = 0;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const int32_t got = plane[size_t(y) * size_t(bytesPerRow) + size_t(x)];
            // The comparison adds 0 or 1, with one level of rounding allowed.
            mismatches += std::abs(got - want[size_t(y * W + x)]) > 1;
        }
    gfx_UnlockBitmap(token);
    gfx_FreeAlpha(target.alpha);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

namespace {

TEST_F(TrueType, SourcesAndCharacterMaps)
{
    mvtest::TempDir dir;
    // An upper-case ending still names a file, read through the file layer's stream.
    const std::string upper = dir.path + "/COPY.TTF";
    std::filesystem::copy_file(kVera + "VeraMono.ttf", upper);
    FontHandle *file = open(upper, 16);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->name, "Bitstream Vera Sans Mono");
    const char *path = nullptr;
    const uint8_t *data = nullptr;
    // Starts at 1 so that the 0 expected below shows that the call really wrote it.
    uint32_t size = 1;
    ttf_GetFontSource(file, &path, &data, &size);
    EXPECT_STREQ(path, upper.c_str());
    // A font from a file reports its path and no data, the reverse of an embedded one.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    TextMetrics m{};
    EXPECT_EQ(ttf_MeasureText(file, "Mono", 4, FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, &m), 0);
    EXPECT_GT(m.width, 0);

    // A family name goes through the installed fonts.
    FontHandle *installed = open("DejaVu Sans", 18);
    ASSERT_NE(installed, nullptr);
    EXPECT_STREQ(installed->name, "DejaVu Sans");
    // The data and size pointers may be null when only the path is wanted.
    ttf_GetFontSource(installed, &path, nullptr, nullptr);
    EXPECT_EQ(std::filesystem::path(path).filename(), "DejaVuSans.ttf");

    // A CFF face names its format.
    FontHandle *cff = open(kFreeSans, 18);
    ASSERT_NE(cff, nullptr);
    EXPECT_STREQ(cff->typeName, "CFF");

    // Maps outside the table, or absent from the face, fail the open.
    EXPECT_EQ(open("Bitstream Vera Sans", 20, 0, 9), nullptr);
    // 12 is one of the two kinds that DefaultSansThroughTheFontManager finds in this face; the
    // kinds refused around it are not among them.
    EXPECT_NE(open("Bitstream Vera Sans", 20, 0, 12), nullptr);
    EXPECT_EQ(open("Bitstream Vera Sans", 20, 0, 1), nullptr);
    EXPECT_EQ(open(dir.path + "/missing.ttf", 20), nullptr);
    EXPECT_EQ(open("No Such Family Anywhere", 20), nullptr);

    // A face with only a symbol map has no Latin-1 ink, so the size is taken as points.
    const std::string symbol = dir.path + "/symbol.ttf";
    // The script keeps only the platform 3 table, marks it as a symbol map with encoding 0, and
    // moves the codes below 0x100 up by 0xF000. 'A', 0x41, is then found only at 0xF041.
    const std::string make = "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; f = TTFont('" + kVera +
                             "Vera.ttf'); c = f['cmap']; t = [s for s in c.tables if s.platformID == 3][0]; "
                             "t.platEncID = 0; t.cmap = {0xF000 + k: v for k, v in t.cmap.items() if k < 0x100}; "
                             "c.tables = [t]; f.save('" + symbol + "')\"";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Asking for the Unicode map, kind 2, must fail now that the face has only the symbol one.
    EXPECT_EQ(open(symbol, 20, 0, 2), nullptr);
    FontHandle *sym = open(symbol, 20);
    ASSERT_NE(sym, nullptr);
    const FT_Face sf = face(sym);
    // As with point sizes, the height comes from the face's own line height, so it need not be 20.
    EXPECT_EQ(sym->height, (FT_MulFix(sf->height, sf->size->metrics.y_scale) + 32) / 64);
    // The em is the size itself, without the scaling by ink extents and the one pixel less of the
    // other fonts.
    EXPECT_EQ(sf->size->metrics.y_ppem, 20);
}

TEST_F(TrueType, CollectionFaceOpensFromATemporaryFileThatGoesWhenFreed)
{
    // The handle is made by hand and kept out of the fixture's list, because the test closes it
    // itself and then looks at the disk. With open, TearDown would close and delete it a second
    // time.
    auto *f = new FontHandle{};
    f->scaleX = f->scaleY = 1.0;
    ASSERT_EQ(ttf_OpenFont("WenQuanYi Micro Hei Mono", 20, 1, 0, f), 1);
    const char *path = nullptr;
    ttf_GetFontSource(f, &path, nullptr, nullptr);
    ASSERT_NE(path, nullptr);
    // The path is copied into a string because it is needed after the handle that supplied it is
    // gone.
    const std::string temp = path;
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_NE(temp, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc") << "the face is read from its own copy";
    EXPECT_EQ(f->height, 20);
    ttf_CloseFont(f);
    delete f;
    // Closing the font removes the temporary file, so it must exist for as long as the handle is
    // open.
    EXPECT_FALSE(std::filesystem::exists(temp));
}

}  // namespace

namespace {

// Bold advances grow by twice the strength, as its outline grows by the strength on each side.
TEST_F(TrueType, BoldWidensTheAdvanceByTwiceTheStrength)
{
    FontHandle *f = open("Bitstream Vera Sans", 20);
    ASSERT_NE(f, nullptr);
    const std::vector<OracleFace> oracle = runOracle({{kVera + "Vera.ttf", int32_t(face(f)->size->metrics.x_ppem)}});
    ASSERT_EQ(oracle.size(), 1u);
    const OracleFace &o = oracle[0];
    // With a strength of zero, bold and plain advances would be equal and the test would prove
    // nothing.
    ASSERT_GT(o.strength, 0);
    for (const char c : std::string("Hmo")) {
        TextMetrics m{};
        // c is a single char without a terminator, so the length of 1 is what keeps the engine
        // from reading on.
        ASSERT_EQ(ttf_MeasureText(f, &c, 1, FONTSTYLE_BOLD | FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, &m), 0);
        // The strength is added in 1/64 pixel before the formula truncates. With the numbers of
        // formulaAdvance's 16 pixel example, a strength of 32 turns 640 into 704, and 45056 * 17 /
        // 65536 gives 11 where plain text gets 10.
        EXPECT_EQ(m.width, formulaAdvance(face(f), emSizeOf(o, 20), o.advance.at(uint8_t(c)) + 2 * o.strength, 0)) << c;
    }
}

}  // namespace

namespace {

// A colour draws through the coverage into pixels, only inside the clip rectangle; a scale
// empties the caches and widens what is drawn.
TEST_F(TrueType, ColourDrawingStaysInsideTheClipAndFollowsTheScale)
{
    FontHandle *f = open("Bitstream Vera Sans", 20, 1);
    ASSERT_NE(f, nullptr);
    constexpr int32_t W = 120, H = 40;
    BitmapSet target{};
    target.pixels = gfx_AllocPixelBitmap(W, H, 0, nullptr);
    ASSERT_NE(target.pixels, nullptr);
    // Clears the bitmap, draws "MMMM" in white and scans all of it. first and last receive the
    // outermost inked columns, or W and -1 when nothing was drawn, and the result is the number of
    // inked pixels outside the clip.
    auto inkColumns = [&](const Rect *clip, int32_t *first, int32_t *last) {
        gfx_FillBitmapRect(target.pixels, 0, 0, W, H, 0);
        ttf_RenderText(f, &target, 4, 4, "MMMM", 4, FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, clip, 0xFFFFFF);
        *first = W;
        *last = -1;
        int32_t outside = 0;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++)
                if (gfx_ReadPixel(target.pixels, x, y, 0)) {
                    *first = std::min(*first, x);
                    *last = std::max(*last, x);
                    // The far edges of the clip are exclusive.
                    if (clip && (x < clip->x || y < clip->y || x >= clip->x + clip->width || y >= clip->y + clip->height))
                        outside++;
                }
        return outside;
    };
    int32_t first, last;
    EXPECT_EQ(inkColumns(nullptr, &first, &last), 0);
    // Kept for the comparison with the scaled row, since later calls overwrite first and last.
    const int32_t plainWidth = last - first + 1, plainLast = last;
    ASSERT_GT(plainWidth, 40);
    // Covers columns 20 to 49 and rows 8 to 17, and lies inside the row of letters, so the clip
    // has ink to cut off on both sides.
    const Rect clip{20, 8, 30, 10};
    EXPECT_EQ(inkColumns(&clip, &first, &last), 0);
    EXPECT_GE(first, 20);
    EXPECT_LE(last, 49);
    EXPECT_GT(last, first);
    f->height = 40;  // the font manager scales the height before the engine
    f->scaleX = 2.0;
    // The handle's fields alone are not enough: this call passes the factors to the engine and
    // drops the glyphs cached at the old size.
    ttf_SetScale(f, 2.0, 2.0);
    inkColumns(nullptr, &first, &last);
    // Four advances and the last glyph's ink, all doubled: the row of letters is twice as wide
    // (within the rounding of each glyph's placement) and fits the target with room to spare.
    EXPECT_NEAR(last - first + 1, 2 * plainWidth, 4) << "twice as wide";
    EXPECT_GT(last, plainLast);
    // Ink in the last column would mean that the target's edge had cut the row, and the width
    // measured above would be too small.
    EXPECT_LT(last, W - 1);
    TextMetrics m{};
    ttf_MeasureText(f, "M", 1, FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, &m);
    TextMetrics plain{};
    // The scale goes back to 1 for a plain measurement of the same letter.
    f->scaleX = 1.0;
    ttf_SetScale(f, 1.0, 1.0);
    ttf_MeasureText(f, "M", 1, FONTSTYLE_ANTIALIAS, 0, ENCODING_ISO8859_1, &plain);
    // Widths double exactly, while the ink box on the next line is allowed a few pixels because
    // its edges are rounded to whole pixels.
    EXPECT_EQ(m.width, plain.width * 2);
    EXPECT_NEAR(m.maxX - m.minX, 2 * (plain.maxX - plain.minX), 3);
    gfx_FreePixelBitmap(target.pixels);
}

}  // namespace
