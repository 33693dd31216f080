// The 8-bit (ISO-8859-1) class and case tables, byte for byte, and the byte-wise comparisons.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "vm/chr.h"

namespace {

using Ranges = std::initializer_list<std::pair<unsigned, unsigned>>;

// Both ends of a pair belong to the range, so a single byte is written twice, as in {0xA8, 0xA8}.
bool inRanges(Ranges ranges, unsigned c)
{
    for (const auto &[lo, hi] : ranges)
        if (c >= lo && c <= hi) return true;
    return false;
}

TEST(ChrByte, ClassTablesFlagExactlyTheirBytes)
{
    struct Case {
        const char *name;
        int32_t (*fn)(uint32_t);
        Ranges flagged;
    } cases[] = {
        {"graph", chr_ByteIsGraph, {{0x21, 0x7E}, {0xA1, 0xFF}}},
        // D7 (the multiplication sign) is alpha here
        {"alpha", chr_ByteIsAlpha, {{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0xF6}, {0xF8, 0xFF}}},
        {"lower", chr_ByteIsLower, {{0x61, 0x7A}, {0xA8, 0xA8}, {0xB5, 0xB5}, {0xB8, 0xB8}, {0xBD, 0xBD},
                                    {0xDF, 0xF6}, {0xF8, 0xFF}}},
        {"upper", chr_ByteIsUpper, {{0x41, 0x5A}, {0xA6, 0xA6}, {0xB4, 0xB4}, {0xBC, 0xBC}, {0xBE, 0xBE},
                                    {0xC0, 0xD6}, {0xD8, 0xDE}}},
        {"alnum", chr_ByteIsAlnum, {{0x30, 0x39}, {0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0xF6}, {0xF8, 0xFF}}},
    };
    // Trying all 256 bytes catches a stray flag outside the ranges as well as a missing one
    // inside. The answer must be exactly 1 or 0; another nonzero value fails.
    for (const Case &k : cases)
        for (unsigned c = 0; c < 256; c++) EXPECT_EQ(k.fn(c), inRanges(k.flagged, c) ? 1 : 0) << k.name << " " << c;
}

TEST(ChrByte, CaseTablesMapOnlyTheirPairs)
{
    for (unsigned c = 0; c < 256; c++) {
        // Partners lie 0x20 apart: 0x41 + 0x20 = 0x61 and 0xDD + 0x20 = 0xFD. D7, F7, DE and FE
        // are outside both lists, so they must come back unchanged.
        bool upper = inRanges({{0x41, 0x5A}, {0xC0, 0xD6}, {0xD8, 0xDD}}, c);
        bool lower = inRanges({{0x61, 0x7A}, {0xE0, 0xF6}, {0xF8, 0xFD}}, c);
        EXPECT_EQ(chr_ByteToLower(c), upper ? c + 0x20 : c) << c;
        EXPECT_EQ(chr_ByteToUpper(c), lower ? c - 0x20 : c) << c;
    }
    // Class and case tables disagree on these bytes: the class tables flag DE as upper and DF, FE
    // and FF as lower, yet the case tables give them no partner.
    EXPECT_EQ(chr_ByteToUpper(0xFF), 0xFFu);
    EXPECT_EQ(chr_ByteIsUpper(0xBE), 1);
    EXPECT_EQ(chr_ByteToLower(0xDE), 0xDEu);
    EXPECT_EQ(chr_ByteToUpper(0xFE), 0xFEu);
    EXPECT_EQ(chr_ByteToUpper(0xDF), 0xDFu);
}

TEST(ChrByte, ArgumentsAreTakenModulo256)
{
    // 0x141 is cut to 0x41 and maps to 0x61; the dropped high bits are not put back into the
    // result.
    EXPECT_EQ(chr_ByteToLower(0x141), 0x61u);
    EXPECT_EQ(chr_ByteToUpper(0xFFFFFF61), 0x41u);
    EXPECT_EQ(chr_ByteIsAlpha(0x1C0), 1);
    // 0x120 is cut to 0x20, the space, which has no graph flag.
    EXPECT_EQ(chr_ByteIsGraph(0x120), 0);
    EXPECT_EQ(chr_ByteIsAlnum(0x230), 1);
}

TEST(ChrByte, StrCaseCmpIsTheDifferenceThroughTheUpperTable)
{
    struct Case {
        const char *a, *b;
        // The exact difference at the first mismatch, with a terminator counting as 0: "abc"
        // against "ab" gives 'C' - 0.
        int32_t expected;
    } cases[] = {
        {"BRUSH", "brush", 0},
        {"abc", "ABD", 'C' - 'D'},
        {"abc", "ab", 'C'},
        {"", "a", -'A'},
        {"\xE9t\xE9", "\xC9T\xC9", 0},
        {"\xFE", "\xDE", 0xFE - 0xDE},  // not a pair in these tables
        {"[", "a", '[' - 'A'},          // through the upper table "[" sorts after "a"
    };
    for (const Case &k : cases) {
        EXPECT_EQ(chr_ByteStrCaseCmp(k.a, k.b), k.expected) << k.a << " " << k.b;
        // Swapping the arguments must negate the result exactly, not just flip its sign.
        EXPECT_EQ(chr_ByteStrCaseCmp(k.b, k.a), -k.expected) << k.b << " " << k.a;
    }
    const char *same = "x";
    EXPECT_EQ(chr_ByteStrCaseCmp(same, same), 0);
}

TEST(ChrByte, StrNCaseCmpStopsAfterNBytesOrAtTheEnd)
{
    EXPECT_EQ(chr_ByteStrNCaseCmp("abcX", "ABCy", 3), 0);
    EXPECT_EQ(chr_ByteStrNCaseCmp("abcX", "ABCy", 4), 'X' - 'Y');
    EXPECT_EQ(chr_ByteStrNCaseCmp("ab", "AB", 10), 0);
    // The shorter string ends before n is used up, so its terminator meets 'C': 0 - 'C'.
    EXPECT_EQ(chr_ByteStrNCaseCmp("ab", "ABC", 10), -'C');
    EXPECT_EQ(chr_ByteStrNCaseCmp("a", "b", 0), 0);
}

TEST(ChrByte, MemCaseCmpAnswersOnlyEqualOrNot)
{
    EXPECT_EQ(chr_ByteMemCaseCmp("aBc", "AbC", 3), 0);
    EXPECT_EQ(chr_ByteMemCaseCmp("abc", "abd", 3), 1);
    // Swapped arguments still give 1, so the result carries no order and cannot be used for
    // sorting.
    EXPECT_EQ(chr_ByteMemCaseCmp("abd", "abc", 3), 1);
    // The strings differ at index 2, just past the two bytes compared.
    EXPECT_EQ(chr_ByteMemCaseCmp("abd", "abc", 2), 0);
    // exactly n bytes, terminators included
    EXPECT_EQ(chr_ByteMemCaseCmp("a\0b", "A\0B", 3), 0);
    EXPECT_EQ(chr_ByteMemCaseCmp("a\0b", "A\0C", 3), 1);
    // through the lower table: DE and FE are not a pair, C0 and E0 are
    EXPECT_EQ(chr_ByteMemCaseCmp("\xDE", "\xFE", 1), 1);
    EXPECT_EQ(chr_ByteMemCaseCmp("\xC0", "\xE0", 1), 0);
}

}  // namespace
