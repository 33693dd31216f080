// The collating order of UTF-8 strings: its rules, its data against the character-set layer's
// own case tables, the generator, and the primary order against ICU.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "libs/locale/loc.h"
#include "libs/locale/loc_collate_data.h"
#include "support/test_support.h"
#include "vm/chr.h"

namespace {

int Sign(int32_t v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

std::string Utf8(uint32_t c)
{
    char b[8];
    chr_Utf8Encode(b, c);
    return b;
}

struct Case {
    const char *a;
    const char *b;
    int caseless;   // the sign with the order that folds case
    int withCase;   // the sign with the order that tells case apart
};

TEST(LocCollate, OrderOfWords)
{
    const Case cases[] = {
        {"apple", "Banana", -1, -1},
        {"Banana", "apple", 1, 1},
        {"résumé", "resume", 1, 1},
        {"resume", "résumé", -1, -1},
        {"ab", "abc", -1, -1},
        {"abc", "ab", 1, 1},
        {"a", "A", 0, 0},
        {"A", "a", 0, 0},
        {"", "", 0, 0},
        {"", "a", -1, -1},
        // The first accented pair decides, later ones do not.
        {"éa", "eá", 1, 1},
        {"résumé", "résume", 1, 1},
        // Letters before case: a difference of letters wins over every earlier accent.
        {"éb", "ea", 1, 1},
        {"Zebra", "zèbre", -1, -1},
        // Groups: controls, space, punctuation, symbols, digits, letters.
        {"\x01", " ", -1, -1},
        {" ", "!", -1, -1},
        {"!", "$", -1, -1},
        {"$", "+", -1, -1},
        {"+", "\xC2\xA9", -1, -1},   // © is one of the other symbols
        {"\xC2\xA9", "0", -1, -1},
        {"9", "a", -1, -1},
        {"1", "\xC2\xB9", -1, -1},   // superscript one: the same primary as 1
        {"t", "\xC3\xBE", -1, -1},   // þ follows t
        {"\xC3\xBE", "u", -1, -1},
        // Special letters follow the letter they start with.
        {"strasse", "stra\xC3\x9F" "e", -1, -1},
        {"stra\xC3\x9F" "e", "strast", 1, 1},
        {"\xC3\xA6", "ab", 1, 1},     // æ after every a
        {"\xC3\xA6", "b", -1, -1},
        // The stroked O is an o, not a character before all others.
        {"\xC3\x98re", "Ode", 1, 1},
        {"\xC3\x98re", "Pa", -1, -1},
        {"\xC3\xB8re", "\xC3\x98re", 0, 0},
        {" ", "\xC3\x98", -1, -1},
        // Beyond U+024F at a position reached: equal.
        {"a\xD0\x96", "a\xD0\x97", 0, 0},
        {"\xE2\x82\xAC", "a", 0, 0},
        // ... but not when a difference comes first, or the other string ends first.
        {"b\xD0\x96", "a\xD0\x97", 1, 1},
        {"a", "a\xD0\x96", -1, -1},
        // Not valid UTF-8: equal to anything.
        {"\xFF", "a", 0, 0},
        {"abc", "ab\xC3", 0, 0},
        {"\xC0\x80", "b", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Sign(loc_CollateCompare(c.a, c.b, 0)), c.caseless) << c.a << " / " << c.b;
        EXPECT_EQ(Sign(loc_CollateCompare(c.a, c.b, 1)), c.withCase) << c.a << " / " << c.b << " with case";
    }
}

TEST(LocCollate, WeightsFollowTheCaseTables)
{
    const uint16_t *ci = loc_CollateWeight[0], *cs = loc_CollateWeight[1];
    for (uint32_t c = 0; c < LOC_COLLATE_SIZE; c++) {
        // A letter and its other-case forms (those that map back) are one weight without case ...
        const uint32_t up = chr_UniToUpper(c), lo = chr_UniToLower(c);
        if (up < LOC_COLLATE_SIZE && chr_UniToLower(up) == lo) {
            EXPECT_EQ(ci[c], ci[up]) << std::hex << c << " " << up;
        }
        if (lo < LOC_COLLATE_SIZE && chr_UniToUpper(lo) == up) {
            EXPECT_EQ(ci[c], ci[lo]) << std::hex << c << " " << lo;
        }
        // ... and the order with case refines the one without.
        for (uint32_t d = 0; d < LOC_COLLATE_SIZE; d++) {
            if (ci[c] < ci[d]) {
                ASSERT_LT(cs[c], cs[d]) << std::hex << c << " " << d;
            }
        }
        // The primary weight is that of the upper case of the base, the nearest code point in
        // the table standing in where it lies beyond.
        const uint32_t base = loc_CollateBase[c];
        uint32_t x = c;
        for (uint32_t candidate : {chr_UniToUpper(base), base, chr_UniToUpper(c), c})
            if (candidate < LOC_COLLATE_SIZE) {
                x = candidate;
                break;
            }
        EXPECT_EQ(loc_CollatePrimary[0][c], ci[x]) << std::hex << c;
        EXPECT_EQ(loc_CollatePrimary[1][c], cs[x]) << std::hex << c;
    }
    // Lower case directly before the capital, with case.
    for (uint32_t c = 'a'; c <= 'z'; c++)
        EXPECT_EQ(cs[c] + 1, cs[c - 32]) << char(c);
    // U+0000 and the soft hyphen are equal in both orders and first.
    EXPECT_EQ(cs[0], cs[0xAD]);
    EXPECT_EQ(ci[0], ci[0xAD]);
    for (uint32_t c = 1; c < LOC_COLLATE_SIZE; c++) {
        if (c != 0xAD) {
            EXPECT_LT(cs[0], cs[c]);
        }
    }
    // The bases that lie beyond the table, and the decompositions the issue names.
    EXPECT_EQ(loc_CollateBase[0xB5], 0x3BC);
    EXPECT_EQ(loc_CollateBase[0x149], 0x2BC);
    EXPECT_EQ(loc_CollateBase[0x1EF], 0x292);
    EXPECT_EQ(loc_CollateBase[0xC0], 'A');
    EXPECT_EQ(loc_CollateBase[0xB2], '2');
    EXPECT_EQ(loc_CollateBase[0x1EE], 0x1B7);
    EXPECT_EQ(loc_CollateBase[0xD8], 0xD8);
    EXPECT_EQ(loc_CollateBase[0x1FF], 0xF8);
}

TEST(LocCollate, ComparisonIsAntisymmetric)
{
    std::mt19937 gen(7);
    std::uniform_int_distribution<uint32_t> pick(0, 0x260);
    for (int i = 0; i < 20000; i++) {
        std::string a, b;
        const int n = int(gen() % 4), m = int(gen() % 4);
        for (int k = 0; k < n; k++)
            a += Utf8(pick(gen) ?: 1);
        b = gen() % 2 ? a.substr(0, gen() % (a.size() + 1)) : "";
        for (int k = 0; k < m; k++)
            b += Utf8(pick(gen) ?: 1);
        for (int cs = 0; cs <= 1; cs++)
            ASSERT_EQ(Sign(loc_CollateCompare(a.c_str(), b.c_str(), cs)), -Sign(loc_CollateCompare(b.c_str(), a.c_str(), cs)))
                << a << " / " << b;
    }
}

// The comparison reads each string once, validating as it goes: its notion of valid UTF-8 is
// the character-set layer's. A string against itself with one more letter: -1 exactly when the
// string is valid and all its characters lie in the table, else 0.
TEST(LocCollate, ValidityIsTheCharacterSetLayers)
{
    std::mt19937 gen(11);
    const uint8_t pieces[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xC8, 0xC9, 0xDF, 0xE0, 0xE1,
                              0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF, 0x90, 0xA0, 0x9F};
    for (int i = 0; i < 50000; i++) {
        std::string a;
        const int n = 1 + int(gen() % 6);
        for (int k = 0; k < n; k++) {
            uint8_t c = gen() % 3 ? pieces[gen() % sizeof pieces] : uint8_t(gen());
            a += char(c ? c : 0x42);
        }
        // Longer than the characters the comparison keeps, now and then.
        if (gen() % 8 == 0)
            a = std::string(70, 'x') + a;
        uint32_t invalid = 0;
        chr_Utf8Length(a.c_str(), &invalid);
        bool inTable = true;
        if (!invalid)
            for (uint32_t pos = 0; pos < a.size();)
                inTable &= chr_Utf8Decode(a.c_str(), &pos) < LOC_COLLATE_SIZE;
        const std::string longer = a + "a";
        const int expected = !invalid && inTable ? -1 : 0;
        ASSERT_EQ(Sign(loc_CollateCompare(a.c_str(), longer.c_str(), 1)), expected) << a;
        ASSERT_EQ(Sign(loc_CollateCompare(longer.c_str(), a.c_str(), 0)), -expected) << a;
    }
}

// Strings longer than the characters kept while validating compare on past them.
TEST(LocCollate, LongStrings)
{
    const std::string base(100, 'e');
    EXPECT_EQ(loc_CollateCompare((base + "a").c_str(), (base + "b").c_str(), 1), -1);
    EXPECT_EQ(loc_CollateCompare((base + "é").c_str(), (base + "e").c_str(), 0), 1);
    EXPECT_EQ(loc_CollateCompare((base + "éa").c_str(), (base + "eb").c_str(), 0), -1);
    std::string accented;
    for (int i = 0; i < 80; i++)
        accented += "é";
    EXPECT_EQ(loc_CollateCompare((accented + "x").c_str(), (accented + "y").c_str(), 1), -1);
    EXPECT_EQ(loc_CollateCompare((accented + "\xD0\x96").c_str(), (accented + "\xD0\x97").c_str(), 1), 0);
    EXPECT_EQ(loc_CollateCompare((accented + "\xFF").c_str(), (accented + "y").c_str(), 1), 0);
}

TEST(LocCollate, RegeneratingGivesTheCommittedTables)
{
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("/usr/bin/python3 '" MV_SOURCE_DIR "/tools/gen_collation.py' '" + dir.path + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string committed = mvtest::readFile(MV_SOURCE_DIR "/src/libs/locale/loc_collate_data.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(mvtest::readFile(dir / "loc_collate_data.cpp") == committed)
        << "src/libs/locale/loc_collate_data.cpp differs from what tools/gen_collation.py writes";
}

// ICU's root order at primary strength: where it tells two words apart, so does the collation;
// a word and the same word with one letter accented put the plain one first.
TEST(LocCollate, PrimaryOrderAgreesWithIcu)
{
    const std::string oracle = std::string(MV_BINARY_DIR) + "/mv_icu_collate";
    struct stat st;
    if (stat(oracle.c_str(), &st) != 0)
        GTEST_SKIP() << "mv_icu_collate not built (libicu-dev missing)";
    mvtest::TempDir dir;
    int status = -1;
    mvtest::run("/usr/bin/python3 '" MV_SOURCE_DIR "/tests/libs/collate_words.py' 125 > '" + (dir / "pairs") + "'",
                &status);
    ASSERT_EQ(status, 0);
    const std::string answers = mvtest::run("'" + oracle + "' < '" + (dir / "pairs") + "'", &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(answers);
    std::string line;
    int unequal = 0, accents = 0, wrong = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string a, b, kind, icu;
        std::getline(f, a, '\t');
        std::getline(f, b, '\t');
        std::getline(f, kind, '\t');
        std::getline(f, icu, '\t');
        const int expected = std::atoi(icu.c_str());
        for (int cs = 0; cs <= 1; cs++) {
            const int got = Sign(loc_CollateCompare(a.c_str(), b.c_str(), cs));
            if (kind == "accent") {
                EXPECT_EQ(expected, 0) << line;
                if (got != -1 && wrong++ < 10)
                    ADD_FAILURE() << a << " / " << b << ": " << got << " (case " << cs << ")";
                accents += cs;
            } else if (expected != 0) {
                if (got != expected && wrong++ < 10)
                    ADD_FAILURE() << a << " / " << b << ": " << got << ", ICU " << expected << " (case " << cs << ")";
                unequal += cs;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(unequal, 4000);
    EXPECT_GT(accents, 1000);
}

}  // namespace
