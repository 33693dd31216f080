// Text and number conversions, chunk names; checked against independent formatters.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vm/vm.h"

namespace {

struct NumberCase {
    const char *text;
    bool ok;
    // Compared just for rows with ok set; the failing rows carry 0 as a filler.
    double value;
};

TEST(StringToNumber, Cases)
{
    // In the clamped rows the limit 2^63 - 1 has no exact double and rounds to 2^63. The negative
    // literal is already -2^63, and subtracting 1 from it changes nothing.
    const NumberCase cases[] = {
        {"$1F", true, 31},
        {"0x1F", true, 31},
        {"31", true, 31},
        {"  31  ", true, 31},
        {" \t$1F\n", false, 0},         // "$" must come first
        {"$1F \t\r\n", true, 31},
        {"0x1F  ", true, 31},
        {"0X1F", true, 31},              // not the hex branch: the decimal conversion reads it
        {"$", false, 0},
        {"$ ", false, 0},
        {"0x", false, 0},                // n = 2: decimal, "0" then the letter x
        {"0xg", false, 0},
        {"0x ", false, 0},
        {"12abc", false, 0},
        {"1e3", true, 1000},
        {"-2.5", true, -2.5},
        {"+7", true, 7},
        {"", false, 0},
        {"   ", false, 0},
        {"$-10", true, -16},             // strtoll takes a sign
        {"0x-10", true, -16},
        {"$ff", true, 255},
        {"0x0x1F", true, 31},            // strtoll takes its own prefix too
        {"$7FFFFFFFFFFFFFFFFF", true, 9223372036854775807.0},  // clamped
        {"$-7FFFFFFFFFFFFFFFFF", true, -9223372036854775807.0 - 1},
        {"1.5.", false, 0},
        {"0x1F x", false, 0},
        {".5", true, 0.5},
        {"1e400", true, HUGE_VAL},
    };
    for (const NumberCase &c : cases) {
        // No row expects -99, so a success that leaves v unwritten fails the comparison.
        double v = -99;
        int ok = vm_StringToNumber(c.text, &v);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << '"' << c.text << '"';
        if (c.ok && ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(NumberToText, KnownTexts)
{
    // With 14 significant digits, 123456789012345 is an exact tie and goes to the even digit,
    // hence 1.2345678901234e+14.
    struct {
        double n;
        const char *text;
    } cases[] = {
        {1e15, "1e+15"}, {0.1, "0.1"}, {100, "100"}, {-0.0, "-0"}, {0, "0"},
        {123456789012345.0, "1.2345678901234e+14"}, {12345678901234.0, "12345678901234"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {1e-5, "1e-05"}, {0.0001, "0.0001"},
    };
    // The longest "%.14g" text, such as -1.7976931348623e+308, has 21 characters, so 32 bytes
    // leave room for the terminator.
    char out[32];
    for (const auto &c : cases) {
        vm_NumberToText(c.n, out);
        EXPECT_STREQ(out, c.text);
    }
    // The C library decides how a NaN is spelled, so the expected text is asked of it.
    vm_NumberToText(NAN, out);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.14g", double(NAN));
    EXPECT_STREQ(out, expected);
}

// Whole numbers print as plain digits up to 14 of them and with an exponent from 1e14 on;
// these are the edges of that, on both signs, against the C library's own "%.14g".
TEST(NumberToText, WholeNumbersMatchTheCLibraryAtEveryEdge)
{
    // 99999999999999.5 lies below 1e14 but rounds up to it, so it must print as 1e+14.
    std::vector<double> cases = {0.0, -0.0, 1, -1, 9, 10, 99, 100, 2147483647.0, 2147483648.0, -2147483648.0,
                                 -2147483649.0, 4294967296.0, 99999999999999.0, 99999999999998.0,
                                 100000000000000.0, 100000000000001.0, 99999999999999.5, 999999999999999.0,
                                 1e15, 1e16, 9007199254740992.0, 9223372036854775808.0, 1e300, 0.5, -0.5,
                                 1.5, 1e-300, 5e-324, 12345678901234.0, 1234567890123.4};
    // Each power of ten is taken with both neighbours and both signs: 100 adds 99, 100 and 101 and
    // their negatives.
    for (double p = 1; p < 1e17; p *= 10)
        for (double d : {p - 1, p, p + 1})
            cases.insert(cases.end(), {d, -d});
    std::mt19937_64 rng(14);
    for (int i = 0; i < 20000; i++) {
        // The remainder is made signed before the subtraction, giving whole numbers from -1e14 to
        // 99999999999999.
        double d = double(int64_t(rng() % 200000000000000ull) - 100000000000000ll);
        cases.push_back(d);
        // Dividing by up to 100000 adds shorter whole numbers: 50000000000000 / 100000 is
        // 500000000.
        cases.push_back(std::trunc(d / double(1 + rng() % 100000)));
    }
    char out[32], expected[64];
    for (double d : cases) {
        // The return value is the length without the terminator.
        int n = vm_NumberToText(d, out);
        std::snprintf(expected, sizeof expected, "%.14g", d);
        ASSERT_STREQ(out, expected) << d;
        ASSERT_EQ(n, int(std::strlen(expected)));
    }
}

std::vector<double> SampleDoubles()
{
    std::vector<double> v;
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 100000; i++) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, 8);
        // NaNs are left out because Python prints them without a sign, which a C library may show.
        if (!std::isnan(d))
            v.push_back(d);
    }
    // The lowest powers underflow to 0 and the next are subnormal. At 308 the last factor
    // overflows to infinity, which also has to match.
    for (int e = -330; e <= 308; e++) {
        double p = std::pow(10.0, e);
        for (double d : {p, -p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), p * 1.5, p * 9.99999999999995})
            v.push_back(d);
    }
    double two53 = 9007199254740992.0;
    for (double d : {two53, two53 - 1, two53 + 2, -two53 - 2, 0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308,
                     2.225073858507201e-308, 1.7976931348623157e308, 0.5, 0.05, 99999999999999.5, 999999999999995.0})
        v.push_back(d);
    for (int i = 0; i < 20000; i++) {
        // The mask clears the sign and exponent bits; the parity of i then chooses the sign.
        uint64_t bits = rng() & 0x000FFFFFFFFFFFFFull;  // subnormals
        double d;
        std::memcpy(&d, &bits, 8);
        v.push_back(i & 1 ? -d : d);
    }
    // The random shift of 0 to 63 spreads the sizes, and with no shift the value may be negative.
    for (int i = 0; i < 20000; i++)
        v.push_back(double(int64_t(rng() >> (rng() % 64))) / double(1 + rng() % 1000));
    return v;
}

TEST(NumberToText, MatchesAnIndependentFormatter)
{
    std::vector<double> sample = SampleDoubles();
    // A folder of its own: several runs of the suite may compare at once.
    mvtest::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string data = dir / "cases.txt";
    std::string script = dir / "check.py";
    {
        // The inner block closes the stream, so the data is written out before Python opens the
        // file.
        std::ofstream out(data);
        char text[32];
        for (double d : sample) {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            vm_NumberToText(d, text);
            char hex[17];
            // The bits travel as hex, so Python gets the exact double. The highest digit comes
            // first on any host, which is what '>d' reads: 1.0 is 3ff0000000000000.
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
            out << hex << ' ' << text << '\n';
        }
    }
    {
        std::ofstream py(script);
        // Prints the first nine mismatches but counts all of them, and any mismatch makes the exit
        // status 1.
        py << "import struct, sys\n"
              "bad = 0\n"
              "for line in open(sys.argv[1]):\n"
              "    h, t = line.split()\n"
              "    x = struct.unpack('>d', bytes.fromhex(h))[0]\n"
              "    if '%.14g' % x != t:\n"
              "        bad += 1\n"
              "        if bad < 10: print(h, t, '%.14g' % x)\n"
              "print('mismatches', bad)\n"
              "sys.exit(1 if bad else 0)\n";
    }
    std::string cmd = "python3 '" + script + "' '" + data + "'";
    // A python3 that cannot be started also gives a nonzero result, so the test fails instead of
    // skipping.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(NumberText, IndependentOfTheProcessLocale)
{
    mvtest::TempDir locales;
    std::string dir = locales.path;
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build a comma-decimal locale here";
    // Must come before setlocale, which looks in this folder for the locale just built.
    setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the locale really is in force
    char out[32];
    vm_NumberToText(1.5, out);
    std::string formatted = out;
    double v = 0;
    int ok = vm_StringToNumber("1.5", &v);
    double comma = 0;
    int commaOk = vm_StringToNumber("1,5", &comma);
    // The results are already copied, so the locale goes back to "C" before they are checked.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(formatted, "1.5");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(commaOk, 0);
}

std::string ChunkId(const std::string &source, int size = 60)
{
    // The 8 spare bytes let a text that runs past size still be measured below.
    std::vector<char> out(size_t(size) + 8, '#');
    vm_ChunkId(out.data(), source.c_str(), size);
    std::string s(out.data());
    EXPECT_LT(s.size(), size_t(size));
    return s;
}

TEST(ChunkId, Rules)
{
    // At size 60 a path keeps at most 52 characters: 53 become "..." and the last 52. A source
    // line keeps 43, which with the 11 characters of [string ""] and a possible "..." makes 57.
    std::string path52(52, 'p'), path53 = "x" + path52;
    std::string line43(43, 'l');
    std::string longPath = "/a/very/long/folder/name/that/goes/on/and/on/until/it/is/long/script.mvs";
    // The first character picks the rule: "=" copies the rest up to the size, "@" keeps the end of
    // a path, and other text shows its first line, with "..." when more follows.
    struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"=stdin", "stdin"},
        {"=" + std::string(70, 'n'), std::string(59, 'n')},
        {"@short.mva", "short.mva"},
        {"@" + path52, path52},
        {"@" + path53, "..." + path52},
        {"@" + longPath, "..." + longPath.substr(longPath.size() - 52)},
        {"x = 1", "[string \"x = 1\"]"},
        {"first\nsecond", "[string \"first...\"]"},
        {line43, "[string \"" + line43 + "\"]"},
        {line43 + "m", "[string \"" + line43 + "...\"]"},
        {"", "[string \"\"]"},
        {"\nlater", "[string \"...\"]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChunkId(c.source), c.expected) << c.source;
    // Again 8 less than the size is kept: 10 leaves the last two characters.
    EXPECT_EQ(ChunkId("@abcdefghij", 10), "...ij");
    // The size counts the terminator, so 4 leaves three characters.
    EXPECT_EQ(ChunkId("=abcdef", 4), "abc");
}

} // namespace
