// The standard palettes: the fixed tables as generated, the formula palettes, and an independent
// oracle for the Macintosh cube.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

namespace {

// Opened as binary so that the comparison sees the bytes as they are. A file that cannot be opened
// gives an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Returns what the command prints. A pipe that cannot be opened gives an empty string and the exit
// status is dropped, so the caller has to judge the text.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(StandardPalettes, TablesRegenerateToTheCommittedFile)
{
    // The new file goes into the build folder, so the test leaves the source tree as it is.
    const std::string out = std::string(MV_BINARY_DIR) + "/pal_tables_regenerated.cpp";
    const std::string cmd = std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tools/palettes/gen_palettes.py " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Compared byte for byte, so the test fails when the generator and the committed table were
    // not changed together. An EXPECT lets the test go on to remove the file even then.
    EXPECT_EQ(readFile(out), readFile(std::string(MV_SOURCE_DIR) + "/src/gfx/palette/pal_tables.cpp"));
    std::remove(out.c_str());
}

// One palette type with the depth it must report and a few sample pens with their colours as
// 0xRRGGBB.
struct Vector {
    int32_t type;
    int32_t depth;
    std::vector<std::pair<int, uint32_t>> pens;
};

TEST(StandardPalettes, Vectors)
{
    // The gray steps are rounded down: pen 2 of 8 is 2 * 255 / 7 = 72, or 0x48, and pen 3 is 109,
    // or 0x6D.
    const Vector rows[] = {
        {PALETTE_DEFAULT, 8, {{0, 0x000000}, {1, 0xA0A0A0}, {14, 0xFF0000}, {15, 0xFF7E00}, {16, 0xCA9844},
                              {47, 0x800042}, {120, 0x00FF00}, {223, 0xFFE9DE}, {224, 0xFFFFFF}, {255, 0xFFFFFF}}},
        {PALETTE_AGA, 8, {{5, 0x02FF00}, {208, 0x210000}}},
        {PALETTE_OCS, 5, {{0, 0x000000}, {2, 0xEE0000}, {16, 0x662200}, {19, 0xFFCCAA}, {31, 0xFFFFFF}}},
        {PALETTE_GRAY4, 2, {{0, 0x000000}, {1, 0x555555}, {2, 0xAAAAAA}, {3, 0xFFFFFF}}},
        {PALETTE_GRAY8, 3, {{0, 0x000000}, {1, 0x242424}, {2, 0x484848}, {3, 0x6D6D6D}, {4, 0x919191},
                            {5, 0xB6B6B6}, {6, 0xDADADA}, {7, 0xFFFFFF}}},
        {PALETTE_GRAY16, 4, {{1, 0x111111}, {15, 0xFFFFFF}}},
        {PALETTE_GRAY128, 7, {{127, 0xFFFFFF}, {1, 0x020202}}},
        {PALETTE_GRAY256, 8, {{0, 0}, {128, 0x808080}, {255, 0xFFFFFF}}},
        {PALETTE_MONOCHROME, 1, {{0, 0}, {1, 0xFFFFFF}}},
        {PALETTE_CGA, 4, {{0, 0x000000}, {1, 0x555555}, {2, 0x0000AA}, {12, 0xAA5500}, {13, 0xFFFF55},
                          {14, 0xAAAAAA}, {15, 0xFFFFFF}}},
        {PALETTE_EGA, 6, {{0, 0}, {1, 0x0000AA}, {7, 0xAAAAAA}, {56, 0x555555}, {63, 0xFFFFFF}, {20, 0xAA5500}}},
        {PALETTE_MACINTOSH, 8, {{0, 0x000000}, {1, 0xFFFFCC}, {214, 0x000033}, {215, 0xEE0000}, {225, 0x00EE00},
                                {244, 0x000011}, {254, 0x111111}, {255, 0xFFFFFF}}},
        {PALETTE_WORKBENCH, 8, {{0, 0xC0C0C0}, {1, 0}, {2, 0xF0F0F0}, {3, 0x20C0D0}, {4, 0x0000F0}, {5, 0xF000F0},
                                {6, 0x00F0F0}, {7, 0xF0F0F0}, {20, 0x404040}, {21, 0x505050}, {31, 0xF0F0F0},
                                {252, 0xE04040}, {253, 0x50D050}, {254, 0x0040D0}, {255, 0xE09000}}},
        {PALETTE_WINDOWS, 8, {{0, 0}, {1, 0x800000}, {2, 0x008000}, {3, 0x808000}, {4, 0x000080}, {5, 0x800080},
                              {6, 0x008080}, {7, 0xC0C0C0}, {8, 0xC0DCC0}, {9, 0xA6CAF0}, {246, 0xFFFBF0},
                              {247, 0xA0A0A4}, {248, 0x808080}, {249, 0xFF0000}, {250, 0x00FF00}, {251, 0xFFFF00},
                              {252, 0x0000FF}, {253, 0xFF00FF}, {254, 0x00FFFF}, {255, 0xFFFFFF}}},
    };
    for (const Vector &v : rows) {
        SCOPED_TRACE(v.type);
        uint32_t c[256];
        // The filler has a non-zero top byte, so no 0x00RRGGBB colour can equal it and each entry
        // shows whether it was written.
        for (uint32_t &x : c)
            x = 0xDEADBEEF;
        int32_t depth = -1;
        ASSERT_EQ(pal_GetStandardPalette(v.type, c, &depth), 0);
        EXPECT_EQ(depth, v.depth);
        for (auto [pen, colour] : v.pens)
            EXPECT_EQ(c[pen], colour) << "pen " << pen;
        // Only 2^depth entries are written; every written one is a 0x00RRGGBB colour.
        for (int i = 0; i < 256; i++) {
            // PALETTE_GRAY4 reports depth 2, so entries 0 to 3 must have a clear top byte and 4 to
            // 255 must still hold the filler.
            if (i < (1 << depth)) {
                EXPECT_EQ(c[i] >> 24, 0u) << i;
            } else {
                EXPECT_EQ(c[i], 0xDEADBEEFu) << i;
            }
        }
    }
}

TEST(StandardPalettes, OtherTypesAreRefused)
{
    for (int32_t type : {-1001, -984, -983, -982, -1, 0, 1}) {
        uint32_t c[256] = {};
        int32_t depth = 77;
        EXPECT_EQ(pal_GetStandardPalette(type, c, &depth), ERR_UNKNOWNPALETTE) << type;
        // A refused type must leave the caller's depth alone.
        EXPECT_EQ(depth, 77);
    }
}

TEST(StandardPalettes, MacintoshCubeIsTheWebPaletteOfImageMagick)
{
    // ImageMagick's built-in netscape picture holds the 216 web colours; the txt format prints one
    // line for each pixel, with its colour in hex after a # sign.
    const std::string text = run("convert netscape: -unique-colors txt: 2>/dev/null");
    std::set<uint32_t> web;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The heading of the txt output starts with # itself and would otherwise be searched for a
        // colour.
        if (line.empty() || line[0] == '#')
            continue;
        const size_t p = line.find('#');
        // Needs six characters after the # sign, so a cut-off line adds no colour.
        if (p != std::string::npos && p + 7 <= line.size())
            web.insert(uint32_t(std::strtoul(line.substr(p + 1, 6).c_str(), nullptr, 16)));
    }
    // 216 is 6 * 6 * 6, six levels for each of red, green and blue. Without the tool the text is
    // empty and the set has 0 colours, so the test stops here.
    ASSERT_EQ(web.size(), 216u) << "ImageMagick's convert is needed for this test";
    uint32_t c[256];
    int32_t depth;
    ASSERT_EQ(pal_GetStandardPalette(PALETTE_MACINTOSH, c, &depth), 0);
    std::set<uint32_t> cube;
    // Pens 0 to 214 are 215 cube colours and white, the last one, sits at 255. The pens between
    // hold shades such as 0xEE0000, which are not in the cube. Comparing sets ignores the order,
    // but a duplicate among the 216 pens would leave the set too small.
    for (int i = 0; i <= 214; i++)
        cube.insert(c[i]);
    cube.insert(c[255]);
    EXPECT_EQ(cube, web);
}

}  // namespace
