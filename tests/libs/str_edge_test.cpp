// The string commands on the cases that decide their rules: bounds, empty arguments, the order of
// the checks and the two character models.
#include <cfloat>
#include <cmath>
#include <random>

#include "libs/str_fixture.h"

using namespace strtest;

namespace {

// Plain doubles convert to an argument by themselves, so these can stand in an argument list
// without N().
const double T = 1, F = 0, ISO = ENCODING_ISO8859_1, UTF = ENCODING_UTF8;
const std::string AUML = "\xC3\xA4";  // a-umlaut in UTF-8

TEST_F(StrLib, Searching)
{
    // An empty text is a search without a hit, not an error.
    EXPECT_EQ(Num("ReverseFindStr", {S(""), S("a")}), -1);
    // A backward search takes its start as the index of a character, so 3 is already outside
    // "abc". A forward search below accepts the same start and finds nothing.
    EXPECT_EQ(Code("ReverseFindStr", {S("abc"), S("a"), T, N(3)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Num("ReverseFindStr", {S("abcabc"), S("bc")}), 4);
    // The matches lie at 1 and 4. Starting at 3 rules out the later one.
    EXPECT_EQ(Num("ReverseFindStr", {S("abcabc"), S("bc"), T, N(3)}), 1);
    // With an empty text a negative start is still an error, while 5 gives -1. The sign is
    // therefore checked before the empty text, and the upper bound after it.
    EXPECT_EQ(Code("ReverseFindStr", {S(""), S("a"), T, N(-1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Num("ReverseFindStr", {S(""), S("a"), T, N(5)}), -1);
    EXPECT_EQ(Num("ReverseFindStr", {S("ab"), S("abc")}), -1);
    EXPECT_EQ(Num("ReverseFindStr", {S("ab"), S("")}), -1);
    EXPECT_EQ(Num("ReverseFindStr", {S("xABx"), S("ab"), F}), 1);
    EXPECT_EQ(Num("FindStr", {S("abc"), S("")}), -1);
    EXPECT_EQ(Num("FindStr", {S("abc"), S("c"), T, N(3)}), -1);
    EXPECT_EQ(Code("FindStr", {S("abc"), S("c"), T, N(-1)}), ERR_WRONGUSAGE);
    // The largest unsigned 32-bit number must not wrap round to -1, which would turn this miss
    // into the error of the line above it.
    EXPECT_EQ(Num("FindStr", {S("abc"), S("c"), T, N(4294967295.0)}), -1);
    // NaN compares false with everything, so a check written only as "less than zero" would let it
    // through.
    EXPECT_EQ(Code("FindStr", {S("abc"), S("c"), T, N(NAN)}), ERR_WRONGUSAGE);
    // Matches do not overlap: after the hit at 0 the search goes on at 2. Counting at each
    // position would give 3.
    EXPECT_EQ(Num("CountStr", {S("aaaa"), S("aa")}), 2);
    EXPECT_EQ(Str("ReplaceStr", {S("aaaa"), S("aa"), S("b")}), "bb");
    // The start protects what lies before it: the "b" at 1 stays and the one at 3 is removed.
    EXPECT_EQ(Str("ReplaceStr", {S("abab"), S("b"), S(""), T, N(2)}), "aba");
    EXPECT_EQ(Str("ReplaceStr", {S("abab"), S("b"), S("x"), T, N(99)}), "abab");
    // An empty search string replaces nothing, and the zero byte inside the text must come through
    // as well.
    EXPECT_EQ(Str("ReplaceStr", {S(std::string("a\0b", 3)), S(""), S("x")}), std::string("a\0b", 3));
    // The empty string counts as neither a beginning nor an end, unlike in many other languages.
    EXPECT_EQ(Num("StartsWith", {S("abc"), S("")}), 0);
    EXPECT_EQ(Num("EndsWith", {S("abc"), S("")}), 0);
    EXPECT_EQ(Num("EndsWith", {S("abc"), S("ABC"), F}), 1);
    EXPECT_EQ(Num("StartsWith", {S("abc"), S("ABCD"), F}), 0);
    EXPECT_EQ(Num("StartsWith", {S("Abc"), S("a"), F}), 1);
}

TEST_F(StrLib, TakingApart)
{
    EXPECT_EQ(Str("MidStr", {S("abc"), N(1)}), "bc");
    // A count of 0 is not the same as a missing count, which takes the rest of the text.
    EXPECT_EQ(Str("MidStr", {S("abc"), N(1), N(0)}), "");
    EXPECT_EQ(Str("MidStr", {S("abc"), N(3)}), "");
    EXPECT_EQ(Str("MidStr", {S("abc"), N(1), N(10)}), "bc");
    // A negative start is moved to 0 and the count is kept, so two characters come back rather
    // than none.
    EXPECT_EQ(Str("MidStr", {S("abc"), N(-5), N(2)}), "ab");
    // The count says how many characters to drop: from the end here, from the front in UnrightStr.
    EXPECT_EQ(Str("UnleftStr", {S("abcdef"), N(2)}), "abcd");
    EXPECT_EQ(Str("UnrightStr", {S("abcdef"), N(2)}), "cdef");
    EXPECT_EQ(Str("UnmidStr", {S("abcdef"), N(1), N(2)}), "adef");
    // A start beyond the end removes nothing, but a negative count is refused two lines further
    // down.
    EXPECT_EQ(Str("UnmidStr", {S("abc"), N(5), N(1)}), "abc");
    EXPECT_EQ(Str("UnmidStr", {S("abc"), N(0), N(3)}), "");
    EXPECT_EQ(Code("UnmidStr", {S("abc"), N(0), N(-1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Str("InsertStr", {S("abcdef"), S("XY"), N(2)}), "abXYcdef");
    // A fourth argument of 1 overwrites instead of pushing the rest along: "XY" takes the place of
    // "cd".
    EXPECT_EQ(Str("InsertStr", {S("abcdef"), S("XY"), N(2), N(1)}), "abXYef");
    // Overwriting may run past the end, and the result then grows: "XYZ" replaces "b" and makes
    // four characters out of two.
    EXPECT_EQ(Str("InsertStr", {S("ab"), S("XYZ"), N(1), N(1)}), "aXYZ");
    // A position past the end is moved to the end, whereas a negative one is an error.
    EXPECT_EQ(Str("InsertStr", {S("ab"), S("X"), N(9)}), "abX");
    EXPECT_EQ(Code("InsertStr", {S("ab"), S("X"), N(-1)}), ERR_WRONGUSAGE);
    // The last argument chooses the end: 0 trims the front and 1 the back. It has no default, as
    // the missing argument below shows.
    EXPECT_EQ(Str("TrimStr", {S("xxabxx"), S("x"), N(0)}), "abxx");
    EXPECT_EQ(Str("TrimStr", {S("xxabxx"), S("x"), N(1)}), "xxab");
    EXPECT_EQ(Str("TrimStr", {S("xxx"), S("x"), N(0)}), "");
    // What is trimmed must be one character; a set or a longer string is refused.
    EXPECT_EQ(Code("TrimStr", {S("ab"), S("xy"), N(0)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("TrimStr", {S("ab"), S("x")}), ERR_MISSINGPARAMTR);
    // Blanks between other characters stay; only those at the two ends go.
    EXPECT_EQ(Str("StripStr", {S(" \t a b \n")}), "a b");
    EXPECT_EQ(Num("EmptyStr", {S(" \t")}), 1);
    EXPECT_EQ(Num("EmptyStr", {S(" x")}), 0);
    EXPECT_EQ(Str("LeftStr", {S("abc"), N(-1)}), "");
    EXPECT_EQ(Str("RightStr", {S("abc"), N(2)}), "bc");
    EXPECT_EQ(Str("RepeatStr", {S("ab"), N(3)}), "ababab");
    EXPECT_EQ(Code("RepeatStr", {S("ab"), N(-1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Str("AddStr", {S("a"), N(12)}), "a12");
}

TEST_F(StrLib, SplitAndArrays)
{
    Outcome o = Call("SplitStr", {S("a,,b"), S(",")});
    ASSERT_EQ(o.results.size(), 2u);
    ASSERT_EQ(o.results[0].items.size(), 3u);
    // Two separators in a row enclose an empty piece, which is kept and counted.
    EXPECT_EQ(o.results[0].items[1].str, "");
    EXPECT_EQ(o.Num(1), 3);
    // With 1 as third argument neighbouring separators act as one, so the empty piece disappears.
    o = Call("SplitStr", {S("a,,b"), S(","), N(1)});
    ASSERT_EQ(o.results[0].items.size(), 2u);
    EXPECT_EQ(o.results[0].items[1].str, "b");
    // Separators at the edges give empty pieces too: "", "a" and "" make three.
    o = Call("SplitStr", {S(",a,"), S(",")});
    EXPECT_EQ(o.Num(1), 3);
    o = Call("SplitStr", {S("abc"), S(",")});
    ASSERT_EQ(o.results[0].items.size(), 1u);
    EXPECT_EQ(o.results[0].items[0].str, "abc");
    EXPECT_EQ(Code("SplitStr", {S("abc"), S("")}), ERR_WRONGUSAGE);
    o = Call("StrToArray", {S("AB")});
    // The codes are followed by a 0, so two characters give three entries.
    ASSERT_EQ(o.results[0].items.size(), 3u);
    EXPECT_EQ(o.results[0].items[0].num, 65);
    EXPECT_EQ(o.results[0].items[2].num, 0);
    // The 0 ends the text, and the 33 after it is not used.
    EXPECT_EQ(Str("ArrayToStr", {List{{72.0, 105.0, 0.0, 33.0}}}), "Hi");
    // A string in the table ends the list as well, even when it looks like a number; 105 is not
    // converted.
    EXPECT_EQ(Str("ArrayToStr", {List{{72.0, std::string("105"), 33.0}}}), "H");
    // 1114112 is 0x110000, one more than the last Unicode code point.
    EXPECT_EQ(Code("ArrayToStr", {List{{72.0, 1114112.0}}}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("ArrayToStr", {S("x")}), ERR_TABEXPECTED);
}

TEST_F(StrLib, CharactersAndCodes)
{
    // As a character, code 0 gives the empty string; as a byte it gives a string of length one.
    EXPECT_EQ(Str("Chr", {N(0)}), "");
    EXPECT_EQ(Str("ByteChr", {N(0)}), std::string(1, '\0'));
    // One ISO-8859-1 character is one byte, so codes above 255 have no place in it.
    EXPECT_EQ(Code("Chr", {N(300), ISO}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("Chr", {N(0x110000), UTF}), ERR_WRONGUSAGE);
    EXPECT_EQ(Str("Chr", {N(0xE4), UTF}), AUML);
    EXPECT_EQ(Str("Chr", {N(0xE4), ISO}), "\xE4");
    EXPECT_EQ(Num("IsSpace", {S(" "), N(0), ISO}), 1);
    EXPECT_EQ(Num("IsDigit", {S("a1"), N(1)}), 1);
    EXPECT_EQ(Code("IsAlpha", {S(""), N(0)}), ERR_WRONGUSAGE);
    // Asc answers 0 for an empty text whatever the position, while IsAlpha and ByteAsc treat the
    // same input as an error.
    EXPECT_EQ(Num("Asc", {S(""), N(7)}), 0);
    EXPECT_EQ(Num("Asc", {S("a" + AUML), N(1)}), 0xE4);
    EXPECT_EQ(Code("Asc", {S("ab"), N(2)}), ERR_WRONGUSAGE);
    // Position 1 is the umlaut for Asc, but only the first of its two bytes for ByteAsc.
    EXPECT_EQ(Num("ByteAsc", {S("a" + AUML), N(1)}), 0xC3);
    EXPECT_EQ(Code("ByteAsc", {S(""), N(0)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("ByteChr", {N(256)}), ERR_WRONGUSAGE);
}

TEST_F(StrLib, Utf8Positions)
{
    // Three characters in four bytes: "a" at byte 0, the umlaut at bytes 1 and 2, "b" at byte 3.
    // The numbers below follow from this layout.
    const std::string s = "a" + AUML + "b";
    EXPECT_EQ(Num("StrLen", {S(s)}), 3);
    EXPECT_EQ(Num("StrLen", {S(s), ISO}), 4);
    EXPECT_EQ(Num("ByteLen", {S(s)}), 4);
    EXPECT_EQ(Num("ByteOffset", {S(s), N(2)}), 3);
    EXPECT_EQ(Code("ByteOffset", {S(s), N(3)}), ERR_WRONGUSAGE);
    // Byte 2 is the middle of the umlaut and is counted as part of character 1.
    EXPECT_EQ(Num("CharOffset", {S(s), N(2)}), 1);
    EXPECT_EQ(Num("CharOffset", {S(s), N(3)}), 2);
    EXPECT_EQ(Num("CharWidth", {S(s), N(1)}), 2);
    EXPECT_EQ(Str("ReverseStr", {S(s)}), "b" + AUML + "a");
    // Taken as ISO-8859-1, the two bytes of the umlaut are separate characters and change places.
    EXPECT_EQ(Str("ReverseStr", {S(s), ISO}), "b\xA4\xC3" "a");
    // The first result says whether the text is valid, the second where it stops being so. The
    // literal is split because "\xFFb" would be read as one long hex escape.
    Outcome o = Call("ValidateStr", {S("a\xFF" "b")});
    EXPECT_EQ(o.Num(0), 0);
    EXPECT_EQ(o.Num(1), 1);
    // In ISO-8859-1 each byte is a character, so there is no bad position and the second result is
    // -1.
    o = Call("ValidateStr", {S("a\xFF" "b"), ISO});
    EXPECT_EQ(o.Num(0), 1);
    EXPECT_EQ(o.Num(1), -1);
    o = Call("StrLen", {S("a\xFF" "b")});
    // Bad UTF-8 is raised as an error instead of being returned as a code, so the raised field is
    // looked at directly.
    EXPECT_EQ(o.raised, ERR_INVALIDUTF8ARG);
    o = Call("FindStr", {S("ab"), S("\xFF")});
    EXPECT_EQ(o.raised, ERR_INVALIDUTF8ARG);
    // The same match is at character 3 and at byte 4; the encoding argument decides which of the
    // two is reported.
    EXPECT_EQ(Num("FindStr", {S("x" + AUML + "yb"), S("b")}), 3);
    EXPECT_EQ(Num("FindStr", {S("x" + AUML + "yb"), S("b"), T, N(0), ISO}), 4);
    // Case is folded beyond ASCII, here for the two-byte form and in the next line for the
    // one-byte form.
    EXPECT_EQ(Num("FindStr", {S("x\xC3\x84" "b"), S(AUML), F}), 1);
    EXPECT_EQ(Num("FindStr", {S("x\xC4" "b"), S("\xE4"), F, N(0), ISO}), 1);
    EXPECT_EQ(Str("MidStr", {S(s), N(1), N(1)}), AUML);
    EXPECT_EQ(Str("LowerStr", {S("A\xC3\x84" "B")}), "a" + AUML + "b");
    EXPECT_EQ(Str("UpperStr", {S("a\xE4"), ISO}), "A\xC4");
    // One character may be several bytes long, and whole characters are removed, not single bytes.
    EXPECT_EQ(Str("TrimStr", {S(AUML + AUML + "x"), S(AUML), N(0)}), "x");
}

TEST_F(StrLib, IgnoreCaseChangesOnlyDefaults)
{
    EXPECT_EQ(Num("FindStr", {S("ABC"), S("b")}), -1);
    EXPECT_EQ(Call("IgnoreCase", {T}).results.size(), 0u);
    EXPECT_EQ(Num("FindStr", {S("ABC"), S("b")}), 1);
    // A case argument given in the call wins over the switch.
    EXPECT_EQ(Num("FindStr", {S("ABC"), S("b"), T}), -1);
    EXPECT_EQ(Num("CountStr", {S("aAa"), S("a")}), 3);
    EXPECT_EQ(Num("StartsWith", {S("Abc"), S("a")}), 1);
    Call("IgnoreCase", {F});
    // With the switch off again the capital "A" is no longer counted.
    EXPECT_EQ(Num("CountStr", {S("aAa"), S("a")}), 2);
}

TEST_F(StrLib, NumbersAndBytes)
{
    EXPECT_EQ(Num("ToNumber", {S("ff"), N(16)}), 255);
    // Blanks around the number are skipped and the sign is allowed with a base: -12 in hex is -18.
    EXPECT_EQ(Num("ToNumber", {S(" -12 "), N(16)}), -18);
    // Something left over after the digits makes the whole result 0; the leading 12 is not kept as
    // a partial value.
    EXPECT_EQ(Num("ToNumber", {S("12x"), N(16)}), 0);
    EXPECT_EQ(Code("ToNumber", {S("1"), N(37)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Num("ToNumber", {S("0x1F")}), 31);
    EXPECT_EQ(Num("ToNumber", {S("abc")}), 0);
    EXPECT_EQ(Num("ToNumber", {S("0x1F"), N(16)}), 31);
    // The zero byte counts as rubbish after the number. If the text were cut there, octal 12 would
    // give 10.
    EXPECT_EQ(Num("ToNumber", {S(std::string("12\0", 3)), N(8)}), 0);
    // 258 is 0x0102, and without a flag the high byte comes first.
    EXPECT_EQ(Str("ByteStrStr", {N(258), N(MEM_SHORT)}), "\x01\x02");
    EXPECT_EQ(Str("ByteStrStr", {N(258), N(MEM_SHORT), N(MEM_LITTLEENDIAN)}), "\x02\x01");
    EXPECT_EQ(Num("ByteVal", {S("\x01\x02"), N(MEM_SHORT)}), 258);
    EXPECT_EQ(Num("ByteVal", {S("\x02\x01"), N(MEM_SHORT), N(MEM_LITTLEENDIAN)}), 258);
    EXPECT_EQ(Num("ByteVal", {S(""), N(MEM_BYTE)}), 0);
    // An empty text is too short for an integer, though a single byte was read from it as 0 in the
    // line above.
    EXPECT_EQ(Code("ByteVal", {S(""), N(MEM_INTEGER)}), ERR_MEMRANGE);
    // Without a type four bytes are read, so three are not enough.
    EXPECT_EQ(Code("ByteVal", {S("abc")}), ERR_MEMRANGE);
    // The four bytes are taken as unsigned, so the result is not -1.
    EXPECT_EQ(Num("ByteVal", {S("\xFF\xFF\xFF\xFF")}), 4294967295.0);
    EXPECT_EQ(Code("ByteVal", {S("abcd"), N(3)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("ByteStrStr", {N(1), N(3)}), ERR_WRONGUSAGE);
    int anchor = 0;
    // An address goes to a number and back. This is exact as long as the address fits into the 53
    // bits that a double holds.
    Outcome o = Call("ToNumber", {Light{&anchor}});
    EXPECT_EQ(o.Num(), double(reinterpret_cast<uintptr_t>(&anchor)));
    o = Call("ToUserData", {N(o.Num())});
    ASSERT_EQ(o.results.size(), 1u);
    EXPECT_EQ(o.results[0].ptr, &anchor);
    EXPECT_EQ(Str("ConvertStr", {S("\xE4"), ISO, UTF}), AUML);
    EXPECT_EQ(Str("ConvertStr", {S(AUML), UTF, ISO}), "\xE4");
    EXPECT_EQ(Code("ConvertStr", {S("x"), UTF, N(2)}), ERR_TEXTCONVERT);
}

// A FLOAT is the double rounded to the nearest single: what lies less than half a unit above the
// largest single (3.4028235e38, the largest single as usually printed) is that single, not an
// infinity, as Python's struct and the memory-block library's Poke store it.
TEST_F(StrLib, ByteStrStrRoundsFloatsToTheNearestSingle)
{
    // Singles next to the largest one are 2^104 apart, so half a unit is 2^103. A double holds the
    // sum exactly, which lets the tie itself be tested.
    const double halfUnit = std::ldexp(1.0, 103), fltMax = double(FLT_MAX);
    const struct {
        double v;
        const char *bytes;
    } cases[] = {
        {fltMax, "\x7F\x7F\xFF\xFF"},
        {3.4028235e38, "\x7F\x7F\xFF\xFF"},
        {-3.4028235e38, "\xFF\x7F\xFF\xFF"},
        {std::nextafter(fltMax + halfUnit, 0.0), "\x7F\x7F\xFF\xFF"},
        {fltMax + halfUnit, "\x7F\x80\x00\x00"},  // a tie goes to the even neighbour: infinity
        {-(fltMax + halfUnit), "\xFF\x80\x00\x00"},
        {1e39, "\x7F\x80\x00\x00"},
        {INFINITY, "\x7F\x80\x00\x00"},
        {1.5, "\x3F\xC0\x00\x00"},
    };
    // The length is given because several of the expected patterns contain zero bytes; the high
    // byte comes first by default.
    for (const auto &c : cases)
        EXPECT_EQ(Str("ByteStrStr", {N(c.v), N(MEM_FLOAT)}), std::string(c.bytes, 4)) << c.v;
}

TEST_F(StrLib, ArgumentErrorsRaise)
{
    EXPECT_EQ(Call("FindStr", {S("a")}).raised, ERR_MISSINGPARAMTR);
    EXPECT_EQ(Call("StrLen", {S("a"), N(1), N(1)}).raised, ERR_TOOMANYARGS);
    // A nil in an optional place is a wrong type and not the same as leaving the argument out.
    EXPECT_EQ(Call("FindStr", {S("a"), S("a"), Nil{}}).raised, ERR_NUMEXPECTED);
    EXPECT_EQ(Call("LeftStr", {List{}, N(1)}).raised, ERR_STREXPECTED);
}

TEST_F(StrLib, CompareFollowsTheMode)
{
    EXPECT_LT(Num("CompareStr", {S("a"), S("b"), T, ISO}), 0);
    // The comparison is repeated in the other player mode, and the order of the two strings must
    // stay the same.
    SetMode(ENCODING_ISO8859_1);
    EXPECT_LT(Num("CompareStr", {S("a"), S("b"), T, ISO}), 0);
    EXPECT_EQ(Num("CompareStr", {S("abc"), S("ABC"), F}), 0);
    EXPECT_GT(Num("CompareStr", {S("b"), S("A"), F}), 0);
    // This text is not valid UTF-8, so a length of 2 can only come from the ISO-8859-1 default.
    EXPECT_EQ(Num("StrLen", {S("a\xFF")}), 2);  // the default follows the mode
}

}  // namespace

namespace {

std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    // Unsigned bytes are needed here: with a signed char, values from 0x80 up would give negative
    // indexes into the digits.
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// The search without case finds what the character-set layer's own search finds, for text
// whose characters change length or leave ASCII when their case is mapped.
TEST_F(StrLib, SearchIgnoringCaseAgreesWithTheCharacterSetLayer)
{
    // "\xE2\x84\xAA" is the Kelvin sign, three bytes long, whose lower case is the one-byte "k".
    // Such pairs break a search that assumes a match is as long as the string looked for.
    const std::vector<std::string> utf8 = {"k", "K", "\xE2\x84\xAA", "i", "I", "\xC4\xB0", "\xC3\xA4", "\xC3\x84",
                                           "\xC3\x9F", "\xE1\xBA\x9E", "a", std::string(1, '\0'), "\xC2\xB5",
                                           "\xCE\xBC"};
    // The upper case of "\xFF" does not exist in ISO-8859-1, so folding must leave that byte
    // within the character set.
    const std::vector<std::string> latin1 = {"k", "K", "\xE4", "\xC4", "\xDF", "\xFF", "a", std::string(1, '\0')};
    // A fixed seed gives the same cases in each run, so a failure can be repeated.
    std::mt19937 gen(21);
    for (int mode = 0; mode < 2; mode++) {
        const auto &alphabet = mode ? utf8 : latin1;
        const Encoding enc = mode ? ENCODING_UTF8 : ENCODING_ISO8859_1;
        for (int k = 0; k < 3000; k++) {
            std::string s, f;
            for (int i = int(gen() % 16u); i > 0; i--)
                s += alphabet[gen() % alphabet.size()];
            // The search string has one to three characters and is never empty, as the empty case
            // has rules of its own.
            for (int i = 1 + int(gen() % 3u); i > 0; i--)
                f += alphabet[gen() % alphabet.size()];
            const char *hit = chr_FindNoCase(s.data(), f.data(), uint32_t(s.size()), uint32_t(f.size()), enc);
            double want = -1;
            if (hit)
                want = mode ? double(chr_Utf8BytesToChars(s.data(), int32_t(hit - s.data()))) : double(hit - s.data());
            // The command answers -1 for an empty text, whatever the layer returned for it.
            if (s.empty())
                want = -1;
            EXPECT_EQ(Num("FindStr", {S(s), S(f), F, N(0), N(enc)}), want) << hex(s) << " / " << hex(f);
        }
    }
}

}  // namespace
