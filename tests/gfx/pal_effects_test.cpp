// Cycling, gradient fills and the colour effects of palette objects, through the commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/palette/pal_standard.h"
#include "gfx_style_fixture.h"
#include "palette_lib_fixture.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

using namespace gfxtest;
using paltest::Call;
using paltest::PaletteLib;

namespace {

// Four colours that share no byte, so every rotation of them gives a different and recognisable
// list.
constexpr uint32_t W = 0x102030, X = 0x405060, Y = 0x708090, Z = 0xA0B0C0;

// Adds two helpers to the palette library fixture: make creates a palette through the command
// itself, and first copies its leading colours for comparison. Rows of a table call make with the
// same id again, so each starts from fresh colours.
struct PaletteEffects : PaletteLib {
    // Palette id with the colours given (the rest black) and the depth.
    PaletteNode *make(int32_t id, int32_t depth, const std::vector<uint32_t> &colors)
    {
        // The arguments go on the stack in the command's order: the id, a table of colours indexed
        // from 0, and a table of options holding the depth.
        Call r = call("CreatePalette", [&] {
            vm_PushNumber(L, id);
            vm_NewTable(L);
            for (size_t i = 0; i < colors.size(); i++)
                setIdx(L, int(i), colors[i]);
            vm_NewTable(L);
            setNum(L, "depth", depth);
        });
        EXPECT_EQ(r.returned, 0);
        // The palette belongs to the library; the test only borrows the pointer.
        return find(id);
    }
    std::vector<uint32_t> first(PaletteNode *p, size_t n) { return std::vector<uint32_t>(p->colors, p->colors + n); }
};

TEST_F(PaletteEffects, CycleMovesColoursTowardsTheEndPen)
{
    // With start 0 and end 3 each colour moves up one pen and the last wraps round to pen 0,
    // giving Z, W, X, Y; swapped pens turn the other way. A count of 4 is a full turn, and
    // 1000000001 leaves 1 after division by 4, so it equals one step. A count of 0.5 truncates to
    // 0, and negative counts change nothing.
    struct Row {
        std::vector<double> args;  // start, end [, count]
        std::vector<uint32_t> expected;
    } rows[] = {
        {{0, 3}, {Z, W, X, Y}},
        {{3, 0}, {X, Y, Z, W}},
        {{0, 3, 2}, {Y, Z, W, X}},
        {{3, 0, 2.9}, {Y, Z, W, X}},  // the count is truncated
        {{0, 3, 4}, {W, X, Y, Z}},
        {{0, 3, 1000000001.0}, {Z, W, X, Y}},
        {{0, 3, 0.5}, {W, X, Y, Z}},
        {{0, 3, -3}, {W, X, Y, Z}},
        {{1, 2}, {W, Y, X, Z}},
        {{2, 1}, {W, Y, X, Z}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        PaletteNode *p = make(1, 2, {W, X, Y, Z});
        std::vector<double> args{1};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Call r = callNumbers("CyclePalette", args);
        ASSERT_EQ(r.raised, 0);
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(r.results, 0);
        EXPECT_EQ(first(p, 4), row.expected);
    }
}

TEST_F(PaletteEffects, CycleOfARangeInsideALargerPalette)
{
    // The arguments are the id 1, start 6 and end 2, with no count. Colours in pens 2 to 6 move
    // down one pen and the colour of pen 2 wraps to pen 6; pens 0, 1 and 7 lie outside the range
    // and stay.
    PaletteNode *p = make(1, 4, {0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(callNumbers("CyclePalette", {1, 6, 2}).returned, 0);
    EXPECT_EQ(first(p, 8), (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 2, 7}));
}

TEST_F(PaletteEffects, CycleErrors)
{
    // Depth 4 has pens 0 to 15, so 16 is refused at either end and 15 is accepted. Equal pens and
    // negative pens are a usage error instead of a range error.
    make(1, 4, {});
    struct Row {
        std::vector<double> args;
        int32_t code;
    } rows[] = {
        {{1, 2, 2}, ERR_WRONGUSAGE},  {{1, -1, 3}, ERR_WRONGUSAGE}, {{1, 3, -1}, ERR_WRONGUSAGE},
        {{1, 0, 16}, ERR_PENRANGE},   {{1, 16, 0}, ERR_PENRANGE},   {{1, 0, 15}, 0},
        {{2, 0, 1}, ERR_FINDPALETTE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        EXPECT_EQ(callNumbers("CyclePalette", row.args).returned, row.code);
    }
    // The text carries the id that was asked for.
    EXPECT_EQ(callNumbers("CyclePalette", {2, 0, 1}).message, "Could not find palette 2!");
}

TEST_F(PaletteEffects, GradientFillsThePensFromStartToEnd)
{
    PaletteNode *p = make(1, 8, {});
    // A leftover colour in the last pen, to show that the fill reaches pen 255.
    p->colors[255] = 0x123456;
    ASSERT_EQ(callNumbers("SetGradientPalette", {1, 0, 0xFFFFFF}).returned, 0);
    // The expected value at pen 255 is 255 * 255 >> 8 = 254, so the gradient ends just short of
    // white.
    for (uint32_t i = 0; i < 256; i++)
        ASSERT_EQ(p->colors[i], ((255 * i) >> 8) * 0x010101u) << i;

    // Only the 2^depth pens, each at its centre; the top byte of the colours is dropped.
    PaletteNode *q = make(2, 1, {});
    q->colors[2] = 0x777777;
    // Two pens have their centres at 1/4 and 3/4 of the way, blend levels 64 and 192. Pen 0 keeps
    // red 255 - 64 = 191 (BF) and gains blue 255 * 64 >> 8 = 63 (3F); pen 1 mirrors it.
    ASSERT_EQ(callNumbers("SetGradientPalette", {2, 0xFF000000u + 0xFF0000, 0x0000FF}).returned, 0);
    EXPECT_EQ(q->colors[0], 0xBF003Fu);
    EXPECT_EQ(q->colors[1], 0x3F00BFu);
    EXPECT_EQ(q->colors[2], 0x777777u);
    EXPECT_EQ(callNumbers("SetGradientPalette", {3, 0, 1}).returned, ERR_FINDPALETTE);
}

TEST_F(PaletteEffects, TintMovesEveryColourByTheLevel)
{
    // The level is a function because it may be pushed as a number or as a percentage string.
    // Levels outside 0 to 255 are clamped: 1000 acts like 255 and -9 like 0. At 128 a channel
    // rising from 0 to 255 gets 127, and one falling from 255 to 0 also ends at 127, since -127.5
    // rounds down to -128.
    struct Row {
        std::function<void()> level;
        uint32_t expected0, expected1;
    } rows[] = {
        {[&] { vm_PushNumber(L, 255); }, 0xFF0000, 0xFF0000},
        {[&] { vm_PushNumber(L, 1000); }, 0xFF0000, 0xFF0000},
        {[&] { vm_PushCString(L, "100%"); }, 0xFF0000, 0xFF0000},
        {[&] { vm_PushNumber(L, 0); }, 0x000000, 0xFFFFFF},
        {[&] { vm_PushNumber(L, -9); }, 0x000000, 0xFFFFFF},
        // The linear blend d + ((s - d) * k >> 8), rounding towards minus infinity.
        {[&] { vm_PushNumber(L, 128); }, 0x7F0000, 0xFF7F7F},
        {[&] { vm_PushCString(L, "50%"); }, 0x7E0000, 0xFF8080},  // 127.5 is level 127
    };
    for (const Row &row : rows) {
        PaletteNode *p = make(1, 1, {0x000000, 0xFFFFFF});
        p->colors[2] = 0x010203;
        Call r = call("TintPalette", [&] {
            vm_PushNumber(L, 1);
            vm_PushNumber(L, 0xFF0000);
            row.level();
        });
        ASSERT_EQ(r.raised, 0);
        ASSERT_EQ(r.returned, 0);
        EXPECT_EQ(p->colors[0], row.expected0);
        EXPECT_EQ(p->colors[1], row.expected1);
        EXPECT_EQ(p->colors[2], 0x010203u);  // beyond the depth
    }
}

TEST_F(PaletteEffects, InvertTwiceRestoresThePalette)
{
    PaletteNode *p = make(1, 8, {});
    // The whole table is filled, all 256 pens, so the final comparison covers every entry at depth
    // 8.
    std::memcpy(p->colors, pal_DefaultTable, sizeof p->colors);
    ASSERT_EQ(callNumbers("InvertPalette", {1}).returned, 0);
    EXPECT_EQ(p->colors[0], 0xFFFFFFu);
    // Pen 14 of the default table is pure red, and its inverse is cyan.
    EXPECT_EQ(p->colors[14], 0x00FFFFu);
    ASSERT_EQ(callNumbers("InvertPalette", {1}).returned, 0);
    EXPECT_EQ(std::memcmp(p->colors, pal_DefaultTable, sizeof p->colors), 0);
}

TEST_F(PaletteEffects, EffectsChangeOnlyThePensOfTheDepth)
{
    // Red and a dark grey in a depth-1 palette, with a colour beyond the depth that stays.
    struct Row {
        const char *command;
        std::vector<double> args;
        uint32_t red, grey;
    } rows[] = {
        // Intensity 0.299 R + 0.587 G + 0.114 B in doubles, truncated: 64 x (sum 1.0) is 63.99...
        {"PaletteToGray", {}, 0x4C4C4C, 0x3F3F3F},
        {"SolarizePalette", {63}, 0x000000, 0xBFBFBF},
        {"SolarizePalette", {255}, 0xFF0000, 0x404040},
        {"SolarizePalette", {1000}, 0xFF0000, 0x404040},
        {"GammaPalette", {1, 1, 1}, 0xFF0000, 0x404040},
        {"GammaPalette", {0, 1, -2}, 0x000000, 0x004000},
        {"GammaPalette", {2, 2, 2}, 0xFF0000, 0x808080},
        {"ModulatePalette", {1, 1, 1}, 0xFF0000, 0x404040},
        {"ModulatePalette", {1, 0, 1}, 0x7F7F7F, 0x404040},
        // Half a turn of hue: red becomes cyan (the green channel's fraction ends a hair below 1).
        {"ModulatePalette", {1, 1, 2}, 0x00FEFF, 0x404040},
        {"ModulatePalette", {0.5, 1, 1}, 0x7F0000, 0x202020},
        {"ContrastPalette", {1}, 0xFF0000, 0x323232},
        {"ContrastPalette", {0}, 0xFF0000, 0x4D4D4D},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command + ::testing::PrintToString(row.args));
        PaletteNode *p = make(1, 1, {0xFF0000, 0x404040});
        // Pen 2 is the first beyond depth 1, so a loop running over the whole table would change
        // it.
        p->colors[2] = 0x0000FF;
        std::vector<double> args{1};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Call r = callNumbers(row.command, args);
        ASSERT_EQ(r.raised, 0);
        ASSERT_EQ(r.returned, 0);
        EXPECT_EQ(p->colors[0], row.red);
        EXPECT_EQ(p->colors[1], row.grey);
        EXPECT_EQ(p->colors[2], 0x0000FFu);
    }
}

TEST_F(PaletteEffects, EffectArgumentErrors)
{
    make(1, 4, {});
    // The third argument of ContrastPalette must be at least 1 after truncation, so 0.9 counts as
    // 0 and is refused. ModulatePalette accepts zeros but no negative factor.
    struct Row {
        const char *command;
        std::vector<double> args;
        int32_t code;
    } rows[] = {
        {"ContrastPalette", {1, 1, 0}, ERR_WRONGUSAGE},
        {"ContrastPalette", {1, 1, 0.9}, ERR_WRONGUSAGE},
        {"ContrastPalette", {1, 1, -1}, ERR_WRONGUSAGE},
        {"ContrastPalette", {1, 1, 3}, 0},
        {"ModulatePalette", {1, -0.1, 1, 1}, ERR_WRONGUSAGE},
        {"ModulatePalette", {1, 1, -1, 1}, ERR_WRONGUSAGE},
        {"ModulatePalette", {1, 1, 1, -1}, ERR_WRONGUSAGE},
        {"ModulatePalette", {1, 0, 0, 0}, 0},
        {"InvertPalette", {9}, ERR_FINDPALETTE},
        {"PaletteToGray", {9}, ERR_FINDPALETTE},
        {"SolarizePalette", {9, 1}, ERR_FINDPALETTE},
        {"GammaPalette", {9, 1, 1, 1}, ERR_FINDPALETTE},
        {"TintPalette", {9, 1, 1}, ERR_FINDPALETTE},
        {"ContrastPalette", {9, 1}, ERR_FINDPALETTE},
        {"ModulatePalette", {9, 1, 1, 1}, ERR_FINDPALETTE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command + ::testing::PrintToString(row.args));
        Call r = callNumbers(row.command, row.args);
        // These failures come back as codes from the command and do not raise a VM error.
        EXPECT_EQ(r.raised, 0);
        EXPECT_EQ(r.returned, row.code);
    }
    // An automatic id that names no palette.
    Call r = call("InvertPalette", [&] { vm_PushLightUserdata(L, &r); });
    // The id pushed is the address of a local variable, which no palette has. This kind of id
    // fails with ERR_FINDARRAY, not with the ERR_FINDPALETTE of a number.
    EXPECT_EQ(r.returned, ERR_FINDARRAY);
}

}  // namespace
