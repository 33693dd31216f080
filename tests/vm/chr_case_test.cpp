// Case conversion in place, case-insensitive comparison and search, string order, and the
// functions that follow the process-wide mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libs/locale/loc.h"
#include "vm/chr.h"

namespace {

// Every test starts in UTF-8 mode with the default collation, as the player does.
class ChrCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        chr_SetEncoding(ENCODING_UTF8);
        chr_SetCollateFunc(nullptr);
    }
    void TearDown() override { SetUp(); }
};

std::string lowered(std::string s, Encoding enc)
{
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    chr_StrToLowerEnc(buf.data(), enc);
    return buf.data();
}

std::string inMode(Encoding enc, std::string s, void (*fn)(char *))
{
    chr_SetEncoding(enc);
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    fn(buf.data());
    return buf.data();
}

TEST_F(ChrCase, ModeStartsAsUtf8AndSwitches)
{
    EXPECT_EQ(chr_GetEncoding(), ENCODING_UTF8);
    chr_SetEncoding(ENCODING_ISO8859_1);
    EXPECT_EQ(chr_GetEncoding(), ENCODING_ISO8859_1);
    chr_SetEncoding(ENCODING_UTF8);
    EXPECT_EQ(chr_GetEncoding(), ENCODING_UTF8);
}

TEST_F(ChrCase, Utf8InPlaceConversion)
{
    struct Case {
        std::string in, lower, upper;
    } cases[] = {
        {"Hello, World 123", "hello, world 123", "HELLO, WORLD 123"},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},          // Été
        {"\xC3\x9F", "\xC3\x9F", "\xC3\x9F"},                                     // ß has no simple upper case
        {"\xC9\x90", "\xC9\x90", "??"},                                           // U+0250 -> U+2C6F needs 3 bytes
        {"a\xC9\x90z", "a\xC9\x90z", "A??Z"},
        {"\xC8\xBA", "??", "\xC8\xBA"},                                           // U+023A -> U+2C65 needs 3 bytes
        {"\xC4\xB0x", "ix", "\xC4\xB0X"},                                          // U+0130 -> i: the string shrinks
        {"\xE2\x84\xAA" "elvin", "kelvin", "\xE2\x84\xAA" "ELVIN"},                // U+212A -> k
        {"\xE1\xBA\x9E!", "\xC3\x9F!", "\xE1\xBA\x9E!"},                           // U+1E9E -> U+00DF
        {"\xC4\xB1\xC5\xBF", "\xC4\xB1\xC5\xBF", "IS"},                            // U+0131, U+017F -> I, S
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},              // Deseret, 4 bytes
        {"bad \xC3 byte \x80 \xFF", "bad \xC3 byte \x80 \xFF", "BAD \xC3 BYTE \x80 \xFF"},  // not characters: kept
        {"", "", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{", "abcdefghijklmnopqrstuvwxyz@[`{", "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(inMode(ENCODING_UTF8, k.in, chr_StrToLower), k.lower) << k.in;
        EXPECT_EQ(inMode(ENCODING_UTF8, k.in, chr_StrToUpper), k.upper) << k.in;
        EXPECT_EQ(lowered(k.in, ENCODING_UTF8), k.lower) << k.in;
    }
}

// Shrinking must leave valid UTF-8 and never a longer string, for every code point.
TEST_F(ChrCase, Utf8InPlaceConversionOfEveryCodePointStaysValidAndNeverGrows)
{
    for (uint32_t c = 1; c <= 0x10FFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char buf[16];
        std::memcpy(buf, "<", 1);
        chr_Utf8Encode(buf + 1, c);
        std::strcat(buf, ">");
        size_t len = std::strlen(buf);
        for (int upper = 0; upper < 2; upper++) {
            char work[16];
            std::memcpy(work, buf, len + 1);
            upper ? chr_StrToUpper(work) : chr_StrToLower(work);
            size_t got = std::strlen(work);
            ASSERT_LE(got, len) << std::hex << c;
            ASSERT_EQ(chr_Utf8Validate(work, static_cast<uint32_t>(got), nullptr), 1) << std::hex << c;
            ASSERT_EQ(work[0], '<');
            ASSERT_EQ(work[got - 1], '>');
            uint32_t m = upper ? chr_UniToUpper(c) : chr_UniToLower(c);
            char want[8];
            chr_Utf8Encode(want, m);
            if (std::strlen(want) <= len - 2)
                ASSERT_EQ(std::string(work + 1, got - 2), want) << std::hex << c;
            else
                ASSERT_EQ(std::string(work + 1, got - 2), std::string(len - 2, '?')) << std::hex << c;
        }
    }
}

// Long strings of ASCII runs and other characters, so that the word-at-a-time path meets
// characters that shrink, grow and stay at every alignment.
TEST_F(ChrCase, Utf8InPlaceConversionOfLongMixedStrings)
{
    const uint32_t pool[] = {0x130, 0x212A, 0x1E9E, 0x131, 0x17F, 0x250, 0x23A, 0xC9, 0xE9, 0xDF, 0x3A3,
                             0x10400, 0x1F600, 0x4E2D, 0x2C65, 0xB5, 0xFF};
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 300; round++) {
        std::string in, lower, upper;
        while (in.size() < 200) {
            uint32_t c;
            if (next() % 3)
                c = 0x20 + next() % 0x5F;
            else
                c = pool[next() % (sizeof pool / sizeof pool[0])];
            char form[8], l[8], u[8];
            chr_Utf8Encode(form, c);
            chr_Utf8Encode(l, chr_UniToLower(c));
            chr_Utf8Encode(u, chr_UniToUpper(c));
            size_t n = std::strlen(form);
            in += form;
            lower += std::strlen(l) <= n ? std::string(l) : std::string(n, '?');
            upper += std::strlen(u) <= n ? std::string(u) : std::string(n, '?');
        }
        ASSERT_EQ(inMode(ENCODING_UTF8, in, chr_StrToLower), lower) << round;
        ASSERT_EQ(inMode(ENCODING_UTF8, in, chr_StrToUpper), upper) << round;
    }
}

TEST_F(ChrCase, ByteModeInPlaceConversion)
{
    EXPECT_EQ(inMode(ENCODING_ISO8859_1, "BRUSH \xC0\xDE\xFF", chr_StrToLower), "brush \xE0\xDE\xFF");
    EXPECT_EQ(inMode(ENCODING_ISO8859_1, "brush \xE0\xFE\xFF\xDF", chr_StrToUpper), "BRUSH \xC0\xFE\xFF\xDF");
    EXPECT_EQ(inMode(ENCODING_ISO8859_1, "Long ASCII Run Of Text, Then \xC9", chr_StrToLower),
              "long ascii run of text, then \xE9");
    // the same bytes as UTF-8 would lose the bare E9; the explicit encoding wins over the mode
    EXPECT_EQ(lowered("\xC9Z", ENCODING_ISO8859_1), "\xE9z");
    EXPECT_EQ(lowered("ABC", ENCODING_AMIGA), "ABC");
    EXPECT_EQ(lowered("ABC", 7), "ABC");
}

TEST_F(ChrCase, StrCaseCmpFollowsTheMode)
{
    // simple folding only: the sharp s is not "SS"
    EXPECT_NE(chr_StrCaseCmp("Stra\xC3\x9F" "e", "STRASSE"), 0);
    EXPECT_EQ(chr_StrCaseCmp("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"), 0);
    EXPECT_EQ(chr_StrCaseCmp("\xCE\xBC", "\xC2\xB5"), 0);  // micro sign folds to mu
    EXPECT_EQ(chr_StrCaseCmp("BRUSH", "brush"), 0);
    EXPECT_EQ(chr_StrNCaseCmp("BRUSHES", "brush", 5), 0);
    EXPECT_NE(chr_StrNCaseCmp("BRUSHES", "brush", 6), 0);
    chr_SetEncoding(ENCODING_ISO8859_1);
    EXPECT_EQ(chr_StrCaseCmp("BRUSH", "brush"), 0);
    EXPECT_EQ(chr_StrCaseCmp("\xC9T\xC9", "\xE9t\xE9"), 0);
    EXPECT_NE(chr_StrCaseCmp("\xC3\x89", "\xC3\xA9"), 0);  // UTF-8 bytes mean nothing here
    EXPECT_EQ(chr_StrNCaseCmp("BRUSHES", "brush", 5), 0);
}

TEST_F(ChrCase, Utf8RangeCaseCmpOrdersByFoldedCodePoints)
{
    struct Case {
        std::string a, b;
        int32_t expected;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"abc", "ABC", 0},
        {"abc", "ABD", -1},
        {"b", "A", 1},
        {"\xC3\x9F", "\xE1\xBA\x9E", 0},     // U+1E9E folds to U+00DF
        {"\xC3\x9F", "ss", 1},
        {"\xE2\x84\xAA", "k", 0},            // KELVIN SIGN folds to k although it is longer
        {"\xC3", "\xC3\xA9", -1},            // a broken lead byte is U+00C3, folded U+00E3 < U+00E9
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBF", 1},
    };
    for (const Case &k : cases) {
        const char *a = k.a.c_str(), *b = k.b.c_str();
        EXPECT_EQ(chr_Utf8RangeCaseCmp(a, b, a + k.a.size(), b + k.b.size()), k.expected) << k.a << " " << k.b;
        EXPECT_EQ(chr_Utf8RangeCaseCmp(b, a, b + k.b.size(), a + k.a.size()), -k.expected) << k.b << " " << k.a;
        EXPECT_EQ(chr_Utf8StrCaseCmp(a, b), k.expected) << k.a << " " << k.b;
    }
    const char *same = "\xFF";
    EXPECT_EQ(chr_Utf8StrCaseCmp(same, same), 0);
    EXPECT_EQ(chr_Utf8MemCaseCmp("ABCx", "abcy", 3), 0);
    EXPECT_EQ(chr_Utf8MemCaseCmp("ABCx", "abcy", 4), -1);
    // cut at n bytes or at the end, whichever comes first
    EXPECT_EQ(chr_Utf8StrNCaseCmp("ABC", "abcdef", 3), 0);
    EXPECT_EQ(chr_Utf8StrNCaseCmp("ABC", "abcdef", 4), -1);
    EXPECT_EQ(chr_Utf8StrNCaseCmp("ab", "AB", 100), 0);
    // a character cut by n compares as its lead byte
    EXPECT_EQ(chr_Utf8StrNCaseCmp("x\xC3\xA9", "X\xC3\x89", 2), 0);
}

TEST_F(ChrCase, FindNoCase)
{
    const char *hay = "xxloadyy";
    EXPECT_EQ(chr_FindNoCase(hay, "LOAD", 8, 4, ENCODING_UTF8), hay + 2);
    EXPECT_EQ(chr_FindNoCase(hay, "LOAD", 8, 4, ENCODING_ISO8859_1), hay + 2);
    EXPECT_EQ(chr_FindNoCase(hay, "LOAD", 5, 4, ENCODING_UTF8), nullptr);   // not enough bytes left
    EXPECT_EQ(chr_FindNoCase(hay, "LOAD", 5, 4, ENCODING_ISO8859_1), nullptr);
    EXPECT_EQ(chr_FindNoCase(hay, "LOAD", 6, 4, ENCODING_ISO8859_1), hay + 2);
    EXPECT_EQ(chr_FindNoCase(hay, "", 8, 0, ENCODING_UTF8), nullptr);
    EXPECT_EQ(chr_FindNoCase(hay, "", 8, 0, ENCODING_ISO8859_1), nullptr);
    EXPECT_EQ(chr_FindNoCase("", "a", 0, 1, ENCODING_ISO8859_1), nullptr);
    EXPECT_EQ(chr_FindNoCase("", "a", 0, 1, ENCODING_UTF8), nullptr);
    EXPECT_EQ(chr_FindNoCase(hay, "Y", 8, 1, ENCODING_UTF8), hay + 6);
    EXPECT_EQ(chr_FindNoCase(hay, "YY", 8, 2, ENCODING_ISO8859_1), hay + 6);
    EXPECT_EQ(chr_FindNoCase(hay, "LOAF", 8, 4, ENCODING_UTF8), nullptr);

    // UTF-8: characters, not bytes; the first one lower-cased, the rest folded
    std::string text = "Caf\xC3\xA9 \xC3\x89T\xC3\x89 end";
    const char *t = text.c_str();
    uint32_t n = static_cast<uint32_t>(text.size());
    EXPECT_EQ(chr_FindNoCase(t, "\xC3\xA9t\xC3\xA9", n, 5, ENCODING_UTF8), t + 6);
    EXPECT_EQ(chr_FindNoCase(t, "\xC3\x89", n, 2, ENCODING_UTF8), t + 3);
    // in 8-bit mode the UTF-8 bytes C3 89 and C3 A9 do not match: 89 and A9 are no case pair
    EXPECT_EQ(chr_FindNoCase(t, "\xC3\xA9t", n, 3, ENCODING_ISO8859_1), nullptr);
    std::string latin = "a\xC9z";
    EXPECT_EQ(chr_FindNoCase(latin.c_str(), "\xE9Z", 3, 2, ENCODING_ISO8859_1), latin.c_str() + 1);
    // the match starts with a KELVIN SIGN whose lower case is k
    std::string kelvin = "x\xE2\x84\xAA" "elvin";
    EXPECT_EQ(chr_FindNoCase(kelvin.c_str(), "kelvin", static_cast<uint32_t>(kelvin.size()), 6, ENCODING_UTF8),
              kelvin.c_str() + 1);
    // search stays inside hayBytes
    EXPECT_EQ(chr_FindNoCase("abcLOAD", "load", 4, 4, ENCODING_UTF8), nullptr);
}

TEST_F(ChrCase, StrCompareUsesCollationInUtf8ModeAndBytesOtherwise)
{
    // code-point order by default
    EXPECT_LT(chr_StrCompare("a", "b", 1), 0);
    EXPECT_GT(chr_StrCompare("b", "B", 1), 0);
    EXPECT_EQ(chr_StrCompare("b", "B", 0), 0);
    EXPECT_LT(chr_StrCompare("\xEF\xBF\xBF", "\xF0\x90\x80\x80", 1), 0);
    EXPECT_LT(chr_StrCompare("ab", "abc", 1), 0);
    EXPECT_EQ(chr_StrCompare("\xC3\x89", "\xC3\xA9", 0), 0);
    EXPECT_EQ(chr_StrCompare("", "", 1), 0);

    static int calls;
    static int32_t lastFlag;
    calls = 0;
    chr_SetCollateFunc([](const char *, const char *, int32_t cs) -> int32_t {
        calls++;
        lastFlag = cs;
        return 42;
    });
    EXPECT_EQ(chr_StrCompare("a", "b", 1), 42);
    EXPECT_EQ(lastFlag, 1);
    EXPECT_EQ(chr_StrCompare("a", "b", 0), 42);
    EXPECT_EQ(lastFlag, 0);
    EXPECT_EQ(calls, 2);

    chr_SetEncoding(ENCODING_ISO8859_1);
    EXPECT_GT(chr_StrCompare("b", "B", 1), 0);
    EXPECT_EQ(chr_StrCompare("b", "B", 0), 0);
    EXPECT_EQ(chr_StrCompare("a", "B", 0), 'A' - 'B');
    EXPECT_GT(chr_StrCompare("\xE9", "z", 1), 0);
    EXPECT_EQ(calls, 2);

    chr_SetEncoding(ENCODING_UTF8);
    chr_SetCollateFunc(loc_CollateCompare);
    EXPECT_EQ(chr_GetCollateFunc(), &loc_CollateCompare);
    // The collating order: letters before case, a and A equal.
    EXPECT_LT(chr_StrCompare("a", "B", 1), 0);
    EXPECT_EQ(chr_StrCompare("A", "a", 1), 0);
    EXPECT_EQ(chr_StrCompare("A", "a", 0), 0);
    chr_SetCollateFunc(nullptr);
    EXPECT_EQ(chr_GetCollateFunc(), &chr_CodePointCompare);
}

TEST_F(ChrCase, CharacterFunctionsFollowTheMode)
{
    struct Case {
        uint32_t c;
        int32_t graphU, alphaU, alnumU, graphB, alphaB, alnumB;
        uint32_t lowerU, upperU, lowerB, upperB;
    } cases[] = {
        {'A', 1, 1, 1, 1, 1, 1, 'a', 'A', 'a', 'A'},
        {'5', 1, 0, 1, 1, 0, 1, '5', '5', '5', '5'},
        {' ', 0, 0, 0, 0, 0, 0, ' ', ' ', ' ', ' '},
        {0xD7, 1, 0, 0, 1, 1, 1, 0xD7, 0xD7, 0xD7, 0xD7},    // the multiplication sign
        {0xDE, 1, 1, 1, 1, 1, 1, 0xFE, 0xDE, 0xDE, 0xDE},    // thorn: a pair in Unicode only
        {0xB5, 1, 1, 1, 1, 0, 0, 0xB5, 0x39C, 0xB5, 0xB5},
        {0xFF, 1, 1, 1, 1, 1, 1, 0xFF, 0x178, 0xFF, 0xFF},
        {0xA0, 0, 0, 0, 0, 0, 0, 0xA0, 0xA0, 0xA0, 0xA0},
        {0x141, 1, 1, 1, 1, 1, 1, 0x142, 0x141, 0x61, 0x41},  // 8-bit: taken as byte 0x41
        {0x3A3, 1, 1, 1, 1, 0, 0, 0x3C3, 0x3A3, 0xA3, 0xA3},  // 8-bit: the pound sign
    };
    for (const Case &k : cases) {
        chr_SetEncoding(ENCODING_UTF8);
        EXPECT_EQ(chr_IsGraph(k.c), k.graphU) << std::hex << k.c;
        EXPECT_EQ(chr_IsAlpha(k.c), k.alphaU) << std::hex << k.c;
        EXPECT_EQ(chr_IsAlnum(k.c), k.alnumU) << std::hex << k.c;
        EXPECT_EQ(chr_ToLower(k.c), k.lowerU) << std::hex << k.c;
        EXPECT_EQ(chr_ToUpper(k.c), k.upperU) << std::hex << k.c;
        chr_SetEncoding(ENCODING_ISO8859_1);
        EXPECT_EQ(chr_IsGraph(k.c), k.graphB) << std::hex << k.c;
        EXPECT_EQ(chr_IsAlpha(k.c), k.alphaB) << std::hex << k.c;
        EXPECT_EQ(chr_IsAlnum(k.c), k.alnumB) << std::hex << k.c;
        EXPECT_EQ(chr_ToLower(k.c), k.lowerB) << std::hex << k.c;
        EXPECT_EQ(chr_ToUpper(k.c), k.upperB) << std::hex << k.c;
    }
}

TEST_F(ChrCase, EncodeCharFollowsTheMode)
{
    char buf[8];
    chr_EncodeChar(buf, 0xE9);
    EXPECT_STREQ(buf, "\xC3\xA9");
    chr_EncodeChar(buf, 0x20AC);
    EXPECT_STREQ(buf, "\xE2\x82\xAC");
    chr_EncodeChar(buf, 0x110000);
    EXPECT_STREQ(buf, "?");
    chr_SetEncoding(ENCODING_ISO8859_1);
    chr_EncodeChar(buf, 0xE9);
    EXPECT_STREQ(buf, "\xE9");
    chr_EncodeChar(buf, 'k');
    EXPECT_STREQ(buf, "k");
    chr_EncodeChar(buf, 0x20AC);  // no such character in ISO-8859-1
    EXPECT_STREQ(buf, "?");
}

}  // namespace
