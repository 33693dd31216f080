// FormatStr, StrStr, FormatNumber, PadNum, HexStr and BinStr: their edge cases, the directive
// grammar, and FormatStr against Python's bytes % formatting over a grid of flags, widths,
// precisions and conversions.
#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "libs/string/format.h"
#include "libs/str_fixture.h"
#include "support/test_support.h"

using namespace strtest;

namespace {

// Writes "-" for an empty string so that the field doesn't vanish from the case lines, whose
// fields are separated by blanks. Hex also keeps zero bytes and line feeds in a text from breaking
// those lines.
std::string hex(const std::string &s)
{
    if (s.empty())
        return "-";
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

TEST_F(StrLib, FormatStrEdgeCases)
{
    EXPECT_EQ(Str("FormatStr", {S("%d items"), N(3.9)}), "3 items");
    EXPECT_EQ(Str("FormatStr", {S("%5.2f|"), N(3.14159)}), " 3.14|");
    EXPECT_EQ(Str("FormatStr", {S("%-4s|"), S("ab")}), "ab  |");
    EXPECT_EQ(Str("FormatStr", {S("%x"), N(-1)}), "ffffffff");
    EXPECT_EQ(Str("FormatStr", {S("%03d"), N(7)}), "007");
    EXPECT_EQ(Str("FormatStr", {S("100%%")}), "100%");
    // %q doubles a backslash and puts one before a quote; as the next rows show, a zero byte
    // becomes \000, a line feed is kept behind a backslash, and flags, width and precision have no
    // effect.
    EXPECT_EQ(Str("FormatStr", {S("%q"), S("a\"b\\c")}), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(Str("FormatStr", {S("%q"), S(std::string("a\0b\nc", 5))}), "\"a\\000b\\\nc\"");
    EXPECT_EQ(Str("FormatStr", {S("%-20.3q"), S("x")}), "\"x\"");
    // These come back as a returned code, unlike a missing or wrongly typed value, which is
    // raised. "50%" and "%5" cover a text that ends inside a directive.
    for (const char *bad : {"%ld", "%F", "%a", "%A", "%n", "%p", "%h", "%l", "50%", "%5", "%.3", "%*d", "%$"})
        EXPECT_EQ(Code("FormatStr", {S(bad), N(1)}), ERR_WRONGUSAGE) << bad;
    // The part between the percent sign and the conversion is limited: 31 characters are refused,
    // while the 28 flags and one width digit of the next row pass.
    EXPECT_EQ(Code("FormatStr", {S("%" + std::string(31, '0') + "d"), N(1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Str("FormatStr", {S("%" + std::string(28, '-') + "5d|"), N(1)}), "1    |");
    const std::string s200(200, 'y');
    EXPECT_EQ(Str("FormatStr", {S("%.3s"), S(s200)}), "yyy");
    EXPECT_EQ(Str("FormatStr", {S("%10s"), S(s200)}), s200);
    EXPECT_EQ(Str("FormatStr", {S("%s"), S(std::string("a\0b", 3))}), "a");
    // A 102-byte string under a plain %s is added whole with its zero byte, whereas the three-byte
    // string above ends at its zero.
    EXPECT_EQ(Str("FormatStr", {S("%s"), S(std::string(100, 'q') + std::string(1, '\0') + "z")}),
              std::string(100, 'q') + std::string(1, '\0') + "z");
    EXPECT_EQ(Str("FormatStr", {S("[%c]"), N(0)}), "[]");
    EXPECT_EQ(Str("FormatStr", {S("%c%c"), N(72), N(105)}), "Hi");
    // The format's own zero byte is kept as text. The expected literal is in two parts because
    // "\05" would be read as a single character.
    EXPECT_EQ(Str("FormatStr", {S(std::string("a\0%d", 4)), N(5)}), std::string("a\0" "5", 3));
    // %d clamps to the 32-bit range and turns NaN into 0, while %u wraps: 4294967296 + 5 gives 5.
    EXPECT_EQ(Str("FormatStr", {S("%d"), N(1e20)}), "2147483647");
    EXPECT_EQ(Str("FormatStr", {S("%d"), N(NAN)}), "0");
    EXPECT_EQ(Str("FormatStr", {S("%u"), N(4294967296.0 + 5)}), "5");
    EXPECT_EQ(Str("FormatStr", {S("%s"), N(12)}), "12");
    // What C and Python do not share: C's own answers.
    EXPECT_EQ(Str("FormatStr", {S("%#o"), N(8)}), "010");
    EXPECT_EQ(Str("FormatStr", {S("%#x"), N(0)}), "0");
    EXPECT_EQ(Str("FormatStr", {S("%#x"), N(255)}), "0xff");
    EXPECT_EQ(Str("FormatStr", {S("%f"), N(-NAN)}), "-nan");
    EXPECT_EQ(Str("FormatStr", {S("[%.0d|%3.x]"), N(0), N(0)}), "[|   ]");
    // With a precision the 0 flag no longer counts: -1 becomes -001 and the width of 5 is filled
    // with a blank.
    EXPECT_EQ(Str("FormatStr", {S("%05.3d"), N(-1)}), " -001");
    EXPECT_EQ(Str("FormatStr", {S("%06f"), N(-INFINITY)}), "  -inf");
    // Values are read when their directive comes; a missing one is refused by the reader.
    EXPECT_EQ(Call("FormatStr", {S("%d %d"), N(1)}).raised, ERR_NUMEXPECTED);
    EXPECT_EQ(Call("FormatStr", {S("%s"), List{}}).raised, ERR_STREXPECTED);
    // Also once the text has outgrown the buffer's inline part, whose pieces then lie on the
    // stack where a further value would be: they are not taken for values.
    EXPECT_EQ(Call("FormatStr", {S("%s%d"), S(std::string(1100, '1'))}).raised, ERR_NUMEXPECTED);
    EXPECT_EQ(Call("FormatStr", {S("%s%s"), S(std::string(1100, 'x'))}).raised, ERR_STREXPECTED);
    EXPECT_EQ(Call("FormatStr", {S(std::string(3000, '-') + "%d %q"), N(1)}).raised, ERR_STREXPECTED);
    EXPECT_EQ(Str("FormatStr", {S("%s%d"), S(std::string(1100, '1')), N(7)}), std::string(1100, '1') + "7");
    EXPECT_EQ(Str("FormatStr", {S("no directives"), N(1), N(2)}), "no directives");
    // Huge widths and precisions cost nothing and keep the first 511 bytes of each piece.
    EXPECT_EQ(Str("FormatStr", {S("%2000000000d|"), N(1)}), std::string(511, ' ') + "|");
    EXPECT_EQ(Str("FormatStr", {S("%-2000000000d|"), N(1)}), "1" + std::string(510, ' ') + "|");
    EXPECT_EQ(Str("FormatStr", {S("%.2000000000f"), N(1)}), "1." + std::string(509, '0'));
    EXPECT_EQ(Str("FormatStr", {S("%0999999999d"), N(-5)}), "-" + std::string(510, '0'));
    EXPECT_EQ(Str("FormatStr", {S("%.999999999d"), N(5)}), std::string(511, '0'));
    // Large widths and precisions are read exactly: here the width still outruns the digits.
    EXPECT_EQ(Str("FormatStr", {S("%12345678.2345678d"), N(1)}), std::string(511, ' '));
    EXPECT_EQ(Str("FormatStr", {S("%-3000.2000000000d"), N(1)}), std::string(511, '0'));
    // A precision means nothing to a character, however large.
    EXPECT_EQ(Str("FormatStr", {S("%5.600c|"), N(65)}), "    A|");
    EXPECT_EQ(Str("FormatStr", {S("%-3.2000000000c|"), N(65)}), "A  |");
    // Widths and precisions beyond 2147483647 make snprintf fail and write nothing; the value
    // is still read, and %q and a long %s, which take no width, are added as always.
    const std::pair<const char *, Arg> tooWide[] = {
        {"[%3000000000d]", N(1)}, {"[%-2147483648x]", N(1)}, {"[%.2147483648f]", N(1)},
        {"[%5.00000000002147483648e]", N(1)}, {"[%.17179869185c]", N(65)}, {"[%.3000000000s]", S(s200)},
        {"[%3000000000s]", S("abc")}, {"[%#99999999999g]", N(NAN)},
    };
    // The brackets show that the piece is empty and that the text after it goes on. 17179869185 is
    // 4 * 2^32 + 1, so a number kept in 32 bits would wrap to a harmless 1 and print the
    // character. The 200-byte string gives nothing here because it has a precision; with a width
    // alone it is added whole, as checked below.
    for (const auto &[format, value] : tooWide)
        EXPECT_EQ(Str("FormatStr", {S(format), value}), "[]") << format;
    // The largest value that still works, for width and precision alike.
    EXPECT_EQ(Str("FormatStr", {S("%2147483647.2147483647d|"), N(1)}), std::string(511, '0') + "|");
    EXPECT_EQ(Str("FormatStr", {S("%3000000000s"), S(s200)}), s200);
    EXPECT_EQ(Str("FormatStr", {S("%3000000000.2147483648q"), S("x")}), "\"x\"");
    // The wrong type is still raised, which shows that the value is read even though nothing would
    // be written.
    EXPECT_EQ(Call("FormatStr", {S("%3000000000d"), S("z")}).raised, ERR_NUMEXPECTED);
}

TEST_F(StrLib, FormatStrKeepsToTheCLocale)
{
    const char *saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the text behind the pointer may be overwritten by the next setlocale call.
    const std::string keep = saved ? saved : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE"))
        GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(Str("FormatStr", {S("%.1f"), N(1.5)}), "1.5");
    EXPECT_EQ(Str("StrStr", {N(1.25)}), "1.25");
    EXPECT_EQ(Str("FormatNumber", {N(1234.5), N(1)}), "1,234.5");
    // The locale belongs to the whole process, so it must be restored for later tests. The checks
    // above are EXPECT and not ASSERT, so a mismatch doesn't leave the function before this line.
    std::setlocale(LC_NUMERIC, keep.c_str());
}

TEST_F(StrLib, NumberTexts)
{
    // StrStr cuts and does not round: 3.14159 with 4 digits is 3.1415, and -2.75 with 1 is -2.7.
    // Two digits are the default, a whole number shows none, and -1 keeps the bare point. An
    // exponent survives the cut, so 1.5e20 with 0 digits is 1e+20. Asking for 20 digits of a third
    // yields only 14.
    const std::pair<std::vector<Arg>, std::string> strstr[] = {
        {{N(3.14159)}, "3.14"},      {{N(3.14159), N(4)}, "3.1415"}, {{N(2.5), N(0)}, "2"},
        {{N(42)}, "42"},             {{N(1.5e20)}, "1.5e+20"},       {{N(1.5e20), N(0)}, "1e+20"},
        {{N(1.0 / 3), N(20)}, "0.33333333333333"}, {{N(3.14159), N(-1)}, "3."}, {{N(-2.75), N(1)}, "-2.7"},
        {{N(-2.75), N(-1)}, "-2."}, {{N(1.25e-7), N(1)}, "1.2e-07"}, {{N(INFINITY)}, "inf"},
    };
    for (const auto &r : strstr)
        EXPECT_EQ(Str("StrStr", r.first), r.second) << r.second;
    EXPECT_EQ(Str("FormatNumber", {N(1234567.891), N(2)}), "1,234,567.89");
    // The third argument is the decimal mark and the fourth the thousands mark.
    EXPECT_EQ(Str("FormatNumber", {N(-1234.5), N(1), S(","), S(".")}), "-1.234,5");
    EXPECT_EQ(Str("FormatNumber", {N(123456)}), "123,456");
    EXPECT_EQ(Str("FormatNumber", {N(999)}), "999");
    EXPECT_EQ(Str("FormatNumber", {N(-999)}), "-999");
    EXPECT_EQ(Str("FormatNumber", {N(1000), N(0), S(""), S("")}), "1000");
    // The thousands mark here is one character of three bytes in UTF-8. The expected literal is
    // split after \xAF, since the zeros that follow would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(Str("FormatNumber", {N(1000.5), N(1), S(" . "), S("\xE2\x80\xAF")}), "1\xE2\x80\xAF" "000 . 5");
    // 17 decimals are the most allowed, as used further down; marks of five bytes are refused too.
    EXPECT_EQ(Code("FormatNumber", {N(1), N(18)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("FormatNumber", {N(1), N(-1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("FormatNumber", {N(1), N(0), S(".....")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("FormatNumber", {N(1), N(0), S("."), S(".....")}), ERR_WRONGUSAGE);
    // Every digit of the largest numbers, where a 127-byte text would have cut them.
    std::string want;
    {
        // The largest double has 309 digits before the point; with the point and 17 decimals that
        // makes 327 characters, which fit.
        char raw[400];
        snprintf(raw, sizeof raw, "%.17f", 1.7976931348623157e308);
        const std::string r(raw);
        const size_t dot = r.find('.');
        for (size_t i = 0; i < dot; i++) {
            want += r[i];
            // A mark follows a digit when the number of digits still to come before the point is a
            // multiple of 3 but not 0: in 1234 three remain after the 1, giving 1'234, and none
            // after the 4.
            if ((dot - i - 1) > 0 && (dot - i - 1) % 3 == 0)
                want += "'";
        }
        want += r.substr(dot);
    }
    EXPECT_EQ(Str("FormatNumber", {N(1.7976931348623157e308), N(17), S("."), S("'")}), want);
    EXPECT_EQ(Str("PadNum", {N(7), N(3)}), "007");
    // The count is a minimum, so longer numbers are not cut.
    EXPECT_EQ(Str("PadNum", {N(1234), N(2)}), "1234");
    EXPECT_EQ(Str("PadNum", {N(0), N(100)}), std::string(100, '0'));
    EXPECT_EQ(Code("PadNum", {N(-1), N(3)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("PadNum", {N(1), N(0)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Str("HexStr", {N(255)}), "$FF");
    EXPECT_EQ(Str("HexStr", {N(0)}), "$0");
    EXPECT_EQ(Str("HexStr", {N(std::ldexp(1.0, 40))}), "$10000000000");
    EXPECT_EQ(Str("HexStr", {N(15.9)}), "$F");
    // Numbers too large for 64 signed bits are clamped to the nearest end of the range. The sign
    // is written before the $, a form that Val reads back, as the -4096 row checks.
    EXPECT_EQ(Str("HexStr", {N(1e30)}), "$7FFFFFFFFFFFFFFF");
    EXPECT_EQ(Str("HexStr", {N(-255)}), "-$FF");
    EXPECT_EQ(Str("HexStr", {N(-1e30)}), "-$8000000000000000");
    EXPECT_EQ(Call("Val", {S(Str("HexStr", {N(-4096)}))}).Num(), -4096);
    EXPECT_EQ(Str("BinStr", {N(5), N(MEM_BYTE)}), "00000101");
    EXPECT_EQ(Str("BinStr", {N(-1), N(MEM_SHORT)}), std::string(16, '1'));
    EXPECT_EQ(Str("BinStr", {N(5)}), std::string(29, '0') + "101");
    EXPECT_EQ(Str("BinStr", {N(5), N(MEM_FLOAT)}), "");
    EXPECT_EQ(Str("BinStr", {N(4294967295.0)}), std::string(32, '1'));
    // The low 12 bits of 1e12 are zero, so wrapping would give eight zeros; the ones show that the
    // number is clamped before its low byte is taken.
    EXPECT_EQ(Str("BinStr", {N(1e12), N(MEM_BYTE)}), "11111111");
}

// The model of how %o, %u, %x and %X turn a number into 32 bits. Below -2^31 it clamps, from 2^64
// on it gives all ones, and in between it wraps: 4294967301.5 is cut to 4294967301 and becomes 5.
// NaN is 0. The tests come before the casts because casting a double outside the target's range is
// undefined in C++.
int32_t checkInteger(double d)
{
    if (d != d)
        return 0;
    const double t = std::trunc(d);
    if (t < -2147483648.0)
        return INT32_MIN;
    if (t < 2147483648.0)
        return int32_t(t);
    if (t >= 18446744073709551616.0)
        return -1;  // saturated at 2^64 first
    return int32_t(uint32_t(std::fmod(t, 4294967296.0)));
}

// The model for %d, %i and %c: clamps at both ends where checkInteger would wrap, so 4294967296
// gives 2147483647 here and 0 there. Inside the range the cast drops the fraction, so -3.9 gives
// -3.
int32_t signed32(double d)
{
    if (d != d)
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

// Each combination adds one line to input and the library's answer to answers; the two must stay
// in step, since they are matched by position after Python has run. Combinations on which C and
// Python differ are skipped before either is added.
TEST_F(StrLib, FormatStrAgreesWithPythonOnAGrid)
{
    const std::vector<double> numbers = {0,      -0.0,          1,          -1,         3.9,         -3.9,
                                         255,    2147483647.0,  2147483648.0, -2147483648.0, -2147483649.0,
                                         4294967295.0, 4294967296.0, 4294967301.5, 1e20, -1e20, 1.5e-300,
                                         123.456, 0.1, 1e300, NAN, INFINITY, -INFINITY, 65};
    const std::vector<std::string> strings = {"", "ab", "hello world", std::string(60, 'z')};
    const char *widths[] = {"", "1", "5", "12"};
    const char *precisions[] = {"", ".", ".0", ".3", ".10"};
    struct Conv {
        char c;
        const char *flags;  // flags where C and Python agree for this conversion
    };
    const Conv convs[] = {{'d', "-+ 0"}, {'i', "-+ 0"}, {'o', "-0"}, {'u', "-0"}, {'x', "-0"}, {'X', "-0"},
                          {'c', "-"},    {'e', "-+ #0"}, {'E', "-+ #0"}, {'f', "-+ #0"}, {'g', "-+ #0"},
                          {'G', "-+ #0"}, {'s', "-"}};
    std::string input;
    std::vector<std::string> answers;
    for (const Conv &cv : convs) {
        const std::string fl(cv.flags);
        // No flag, each flag alone, the first two together and, for the longer lists, the second
        // to the fourth: "-+ 0" adds "-+" and "+ 0".
        std::vector<std::string> flagSets = {""};
        for (char f : fl)
            flagSets.push_back(std::string(1, f));
        if (fl.size() > 1)
            flagSets.push_back(fl.substr(0, 2));
        if (fl.size() > 3)
            flagSets.push_back(fl.substr(1, 3));
        for (const std::string &flags : flagSets)
            for (const char *w : widths)
                for (const char *p : precisions) {
                    if (cv.c == 'c' && *p)
                        continue;  // a precision with %c means nothing in C
                    if (std::strchr("diouxX", cv.c) && *p && flags.find('0') != std::string::npos)
                        continue;  // C drops the 0 flag when a precision is given, Python keeps it
                    const std::string dir = "%" + flags + w + p + std::string(1, cv.c);
                    if (cv.c == 's') {
                        for (const std::string &s : strings) {
                            // A case line is the directive in hex, a letter for the kind of value
                            // and the value: s for a string in hex, n for a floating number, i for
                            // an integer.
                            input += hex(dir) + " s " + hex(s) + "\n";
                            answers.push_back(hex(Str("FormatStr", {S(dir), S(s)})));
                        }
                        continue;
                    }
                    for (double v : numbers) {
                        // Made anew for each number, so a line begun before one of the skips below
                        // is simply dropped.
                        std::ostringstream line;
                        line.precision(17);
                        line << hex(dir) << " ";
                        if (std::strchr("eEfgG", cv.c)) {
                            if (!std::isfinite(v) && flags.find('0') != std::string::npos)
                                continue;  // C pads infinities and NaN with blanks, Python with zeros
                            line << "n " << (std::isnan(v) ? "nan" : std::isinf(v) ? (v > 0 ? "inf" : "-inf") : "");
                            if (!std::isnan(v) && !std::isinf(v))
                                line << v;
                        } else if (cv.c == 'c') {
                            const int32_t code = signed32(v);
                            // Python gets the code as a single byte, and 0 is left out because the
                            // library writes nothing for it.
                            if (code < 1 || code > 255)
                                continue;
                            line << "i " << code;
                        } else if (cv.c == 'd' || cv.c == 'i') {
                            if (signed32(v) == 0 && (!std::strcmp(p, ".") || !std::strcmp(p, ".0")))
                                continue;  // C writes no digit here, Python a 0
                            line << "i " << signed32(v);
                        } else {
                            if (std::isinf(v) || (checkInteger(v) == 0 && (!std::strcmp(p, ".") || !std::strcmp(p, ".0"))))
                                continue;
                            // Passed as unsigned because Python has no fixed width: for -1 it must
                            // see 4294967295 to print ffffffff.
                            line << "i " << uint32_t(checkInteger(v));
                        }
                        input += line.str() + "\n";
                        // The library gets the unconverted number, so its own conversion is
                        // measured against signed32 and checkInteger.
                        answers.push_back(hex(Str("FormatStr", {S(dir), N(v)})));
                    }
                }
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "cases", input);
    int status = 0;
    const std::string out = mvtest::run("/usr/bin/python3 '" + std::string(MV_SOURCE_DIR) +
                                            "/tests/libs/format_oracle.py' < '" + (dir / "cases") + "'",
                                        &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out), cases(input);
    std::string want, c;
    size_t i = 0, failures = 0;
    while (std::getline(lines, want) && std::getline(cases, c)) {
        if (answers[i] != want && failures++ < 20)
            ADD_FAILURE() << c << "\n  library: " << answers[i] << "\n  python:  " << want;
        i++;
    }
    EXPECT_EQ(i, answers.size());
    // Guards against skip conditions that grow until hardly any case is left.
    EXPECT_GT(i, 5000u);
}

}  // namespace

namespace {

TEST_F(StrLib, NumberTextsAgreeWithPython)
{
    std::mt19937 gen(5);
    std::string input;
    std::vector<std::string> answers;
    // Adds the case and its answer together, which keeps the two lists in step. The lines begin
    // with X where the grid's lines have a directive; hex() writes lower-case digits only, so the
    // two kinds can't be confused.
    auto add = [&](const std::string &line, const std::string &got) {
        input += line + "\n";
        answers.push_back(hex(got));
    };
    char buf[64];
    for (int k = 0; k < 2000; k++) {
        // Numbers of every size, with fractions, both signs.
        const double n = std::ldexp(double(int32_t(gen())) / 65536.0, int(gen() % 90u) - 40);
        // From -3 to 18, so counts below zero and beyond the 14 digits StrStr shows are both
        // reached.
        const int32_t d = int32_t(gen() % 22u) - 3;
        // 17 significant digits are enough for Python to rebuild exactly the same double.
        snprintf(buf, sizeof buf, "%.17g", n);
        add("X strstr " + std::string(buf) + " " + std::to_string(d), Str("StrStr", {N(n), N(d)}));
        const int32_t fd = int32_t(gen() % 8u);
        const double m = std::ldexp(double(int32_t(gen())), int(gen() % 30u) - 20);
        snprintf(buf, sizeof buf, "%.17g", m);
        add("X formatnumber " + std::string(buf) + " " + std::to_string(fd),
            Str("FormatNumber", {N(m), N(fd), S(","), S(".")}));
        // The random shift spreads the values over all lengths from 1 to 10 digits. Masking with
        // 0x7FFFFFFF below keeps them from being negative as 32-bit integers, as PadNum refuses
        // negative numbers.
        const uint32_t v = gen() >> (gen() % 32u);
        const int32_t digits = 1 + int32_t(gen() % 14u);
        add("X padnum " + std::to_string(v & 0x7FFFFFFF) + " " + std::to_string(digits),
            Str("PadNum", {N(double(v & 0x7FFFFFFF)), N(digits)}));
        // Below 2^32 times 2^30, so the number stays under 2^62 and clear of the clamping that
        // HexStr does at the end of the 64-bit range.
        const double big = std::trunc(std::ldexp(double(gen()), int(gen() % 31u)));
        snprintf(buf, sizeof buf, "%.0f", big);
        add("X hexstr " + std::string(buf), Str("HexStr", {N(big)}));
        const int32_t iv = int32_t(gen());
        const int32_t types[] = {MEM_INTEGER, MEM_SHORT, MEM_BYTE};
        // Runs parallel to types: the same index t picks the type for the library and the number
        // of bits for Python.
        const int32_t bits[] = {32, 16, 8};
        const int t = int(gen() % 3u);
        add("X binstr " + std::to_string(iv) + " " + std::to_string(bits[t]), Str("BinStr", {N(iv), N(types[t])}));
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "cases", input);
    int status = 0;
    const std::string out = mvtest::run("/usr/bin/python3 '" + std::string(MV_SOURCE_DIR) +
                                            "/tests/libs/format_oracle.py' < '" + (dir / "cases") + "'",
                                        &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out), cases(input);
    std::string want, c;
    size_t i = 0, failures = 0;
    while (std::getline(lines, want) && std::getline(cases, c)) {
        if (answers[i] != want && failures++ < 20)
            ADD_FAILURE() << c << "\n  library: " << answers[i] << "\n  python:  " << want;
        i++;
    }
    EXPECT_EQ(i, answers.size());
}

}  // namespace

namespace {

// The integer and string directives are written without snprintf, and large widths and
// precisions are brought down; the C library is the reference for every mix of flags, width and
// precision.
TEST_F(StrLib, IntegerAndStringDirectivesAreWhatSnprintfWrites)
{
    std::mt19937 gen(3);
    const char convs[] = {'d', 'i', 'o', 'u', 'x', 'X', 's', 'f', 'e', 'g', 'G', 'c', 'E'};
    const double values[] = {0, 1, -1, 7, -7, 255, 65535, 2147483647.0, -2147483648.0, 3000000000.0, 123456789};
    const std::string strings[] = {"", "a", "hello", std::string("ab\0cd", 5), std::string(99, 'w')};
    for (int k = 0; k < 20000; k++) {
        const char conv = convs[gen() % 13u];
        const bool isFloat = std::strchr("feEGg", conv) != nullptr;
        std::string dir = "%";
        // Up to three flags, repeats included, so combinations such as "--" or "+ +" occur as
        // well.
        for (int f = int(gen() % 4u); f > 0; f--)
            dir += "-+ 0#"[gen() % 5u];
        // Widths and precisions past what is kept, where the pieces are cut down.
        if (gen() % 2)
            dir += std::to_string(gen() % (gen() % 4 == 0 ? 3000u : 14u));
        // Half of the directives get a precision, and a quarter of those are a bare ".", which
        // means 0. A quarter of the written ones are drawn from up to 2499 and so often pass the
        // 511 bytes that are kept.
        if (gen() % 2) {
            dir += ".";
            if (gen() % 4)
                dir += std::to_string(gen() % (gen() % 4 == 0 ? 2500u : 12u));
        }
        dir += conv;
        // At this size snprintf keeps 511 bytes and the ending zero, the same cut the library
        // makes for each piece.
        char want[512];
        std::string got;
        if (conv == 's') {
            const std::string &s = strings[gen() % 5u];
            snprintf(want, sizeof want, dir.c_str(), std::string(s.c_str()).c_str());
            got = Str("FormatStr", {S(dir), S(s)});
        } else if (isFloat) {
            const double fv[] = {0, -0.0, 1.5, -2.25, 1e300, 1e-300, 5e-324, 123.456, INFINITY, NAN};
            const double v = fv[gen() % 10u];
            snprintf(want, sizeof want, dir.c_str(), v);
            got = Str("FormatStr", {S(dir), N(v)});
        } else {
            const double v = values[gen() % 11u];
            // Signed conversions clamp, so 3000000000 is passed as 2147483647. The other branch
            // goes through int64_t, where -1 becomes 4294967295 and 3000000000 stays as it is.
            if (conv == 'd' || conv == 'i' || conv == 'c')
                snprintf(want, sizeof want, dir.c_str(), int(v < -2147483648.0 ? INT32_MIN : v > 2147483647.0 ? INT32_MAX : int32_t(v)));
            else
                snprintf(want, sizeof want, dir.c_str(), unsigned(uint32_t(int64_t(v))));
            got = Str("FormatStr", {S(dir), N(v)});
        }
        // The expected text ends at its first zero byte, so %c with 0 counts as writing no
        // character, in line with what the library does. The first mismatch ends the test and
        // names the directive.
        ASSERT_EQ(got, std::string(want)) << dir;
    }
}

}  // namespace
