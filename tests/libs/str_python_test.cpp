// The searching, splitting and code commands against Python's str and bytes methods on generated
// ASCII, Latin-1, UTF-8 and zero-byte data; ValidateStr against Python's strict UTF-8 decoder;
// ConvertStr against iconv for every byte.
#include <random>
#include <sstream>

#include "libs/str_fixture.h"
#include "support/test_support.h"

using namespace strtest;

namespace {

// An empty string becomes "-", because the oracle's input separates its fields with blanks and an
// empty field would be lost.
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

// Alphabets small enough that matches are frequent; each item is one character.
const std::vector<std::string> kAscii = {"a", "b", "A", "B", ",", " "};
// One byte for each character, including zero and two letters that differ only in case outside
// ASCII.
const std::vector<std::string> kLatin1 = {"a", "b", "\xE4", "\xC4", std::string(1, '\0'), ","};
// Characters of one to four bytes, so that character and byte positions soon drift apart.
const std::vector<std::string> kUtf8 = {"a", "B", "\xC3\xA4", "\xC3\x84", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                        std::string(1, '\0'), ","};

struct Generated {
    std::string line;    // the oracle's input
    std::string answer;  // the library's answer, in the oracle's form
};

class StrPython : public StrLib {
protected:
    // The seed is fixed, so each run generates the same cases and a reported line can be found
    // again.
    std::mt19937 gen{20240611};
    std::vector<Generated> cases;

    std::string Random(const std::vector<std::string> &alphabet, int maxChars)
    {
        std::string s;
        // The length counts characters of the alphabet, from 0 up to and including the maximum; in
        // bytes the text can be longer.
        const int n = int(gen() % uint32_t(maxChars + 1));
        for (int i = 0; i < n; i++)
            s += alphabet[gen() % alphabet.size()];
        return s;
    }
    std::string NumberAnswer(const Outcome &o)
    {
        if (o.Code())
            return "error " + std::to_string(o.Code());
        std::ostringstream out;
        // Seventeen digits are enough to tell any two doubles apart, so rounding in the output
        // cannot hide a difference.
        out.precision(17);
        out << "n " << o.Num();
        return out.str();
    }
    std::string StringAnswer(const Outcome &o)
    {
        if (o.Code())
            return "error " + std::to_string(o.Code());
        // An empty result must not go through hex, which would write "-" where the oracle writes
        // nothing after "s ".
        return "s " + (o.Str().empty() ? std::string() : hex(o.Str()));
    }
    void Add(const std::string &op, int enc, int cs, int start, const std::string &s, const std::string &a,
             const std::string &b, const std::string &answer)
    {
        // One line holds the operation, three numbers and three hex strings. In hex, blanks, line
        // breaks and zero bytes in the data cannot disturb the format.
        cases.push_back({op + " " + std::to_string(enc) + " " + std::to_string(cs) + " " + std::to_string(start) +
                             " " + hex(s) + " " + hex(a) + " " + hex(b),
                         answer});
    }
    // Runs the oracle over every case and compares.
    void Check()
    {
        mvtest::TempDir dir;
        std::string input;
        for (const Generated &g : cases)
            input += g.line + "\n";
        mvtest::writeFile(dir / "cases", input);
        int status = 0;
        const std::string out = mvtest::run("/usr/bin/python3 '" + std::string(MV_SOURCE_DIR) +
                                                "/tests/libs/str_oracle.py' < '" + (dir / "cases") + "'",
                                            &status);
        ASSERT_EQ(status, 0);
        std::istringstream lines(out);
        std::string want;
        size_t i = 0, failures = 0;
        while (std::getline(lines, want) && i < cases.size()) {
            // The oracle writes "s " for an empty string.
            std::string got = cases[i].answer;
            // The counter moves only on a mismatch, so the first twenty are printed and the rest
            // are left out of the log.
            if (got != want && failures++ < 20)
                ADD_FAILURE() << cases[i].line << "\n  library: " << got << "\n  python:  " << want;
            i++;
        }
        // If the oracle stopped early, the missing answers would otherwise go unnoticed.
        EXPECT_EQ(i, cases.size());
    }
};

TEST_F(StrPython, SearchingSplittingAndCodes)
{
    struct Set {
        const std::vector<std::string> *alphabet;
        int enc;
    };
    // In the sets 1 stands for UTF-8 and 0 for ISO-8859-1. The UTF-8 alphabet is also used with 0,
    // where each byte of a longer character counts by itself.
    const Set sets[] = {{&kAscii, 1}, {&kAscii, 0}, {&kLatin1, 0}, {&kUtf8, 1}, {&kUtf8, 0}};
    for (const Set &set : sets) {
        const int enc = set.enc;
        for (int k = 0; k < 400; k++) {
            const std::string s = Random(*set.alphabet, 24);
            std::string find = Random(*set.alphabet, 3);
            // Strings drawn at random often miss, so every third search string is cut from the
            // text and is sure to occur. An empty text is left out, as the modulo below would
            // divide by zero.
            if (k % 3 == 0 && !s.empty()) {
                // A piece of s itself, cut on a character boundary of the alphabet.
                const Outcome len = Call("StrLen", {S(s), N(enc)});
                const int n = int(len.Num());
                // The start is a valid index, but the count may reach past the end; MidStr then
                // gives just what is there.
                const int from = int(gen() % uint32_t(n)), count = 1 + int(gen() % 3u);
                find = Call("MidStr", {S(s), N(from), N(count), N(enc)}).Str();
            }
            const std::string repl = Random(*set.alphabet, 2);
            const int units = int(Call("StrLen", {S(s), N(enc)}).Num());
            // Starts run from 0 to one past the length. For a text of 4 units that is 0 to 5, so
            // both the end and a position beyond it are tried.
            const int start = int(gen() % uint32_t(units + 2));
            for (int cs : {1, 0}) {
                Add("find", enc, cs, start, s, find, "",
                    NumberAnswer(Call("FindStr", {S(s), S(find), N(cs), N(start), N(enc)})));
                Add("count", enc, cs, start, s, find, "",
                    NumberAnswer(Call("CountStr", {S(s), S(find), N(cs), N(start), N(enc)})));
                // These two commands take no start, so the field in the oracle's line is filled
                // with 0.
                Add("starts", enc, cs, 0, s, find, "", NumberAnswer(Call("StartsWith", {S(s), S(find), N(cs), N(enc)})));
                Add("ends", enc, cs, 0, s, find, "", NumberAnswer(Call("EndsWith", {S(s), S(find), N(cs), N(enc)})));
            }
            Add("replace", enc, 1, start, s, find, repl,
                StringAnswer(Call("ReplaceStr", {S(s), S(find), S(repl), N(1), N(start), N(enc)})));
            // SplitStr refuses an empty separator, and then there would be no table of pieces to
            // read.
            if (!find.empty()) {
                const Outcome o = Call("SplitStr", {S(s), S(find)});
                std::string pieces = "l ";
                for (size_t i = 0; i < o.results[0].items.size(); i++)
                    pieces += (i ? "," : "") + hex(o.results[0].items[i].str);
                // The count that the command returns is compared with the table itself, since the
                // oracle's line covers only the pieces.
                EXPECT_EQ(o.Num(1), double(o.results[0].items.size()));
                Add("split", enc, 1, 0, s, find, "", pieces);
            }
            const Outcome arr = Call("StrToArray", {S(s), N(enc)});
            std::string codes = "a ", list;
            for (size_t i = 0; i < arr.results[0].items.size(); i++) {
                codes += (i ? "," : "") + std::to_string(int64_t(arr.results[0].items[i].num));
                // The same codes without the mark at the front serve as the oracle's input for the
                // way back.
                list += (i ? "," : "") + std::to_string(int64_t(arr.results[0].items[i].num));
            }
            Add("toarray", enc, 1, 0, s, "", "", codes);
            // The codes go back as numbers. A zero byte in the text ends the rebuilt string early,
            // so the expected value is worked out from the list and not from the text.
            List table;
            for (const Value &v : arr.results[0].items)
                table.items.push_back(v.num);
            Add("fromarray", enc, 1, 0, "", list, "", StringAnswer(Call("ArrayToStr", {table, N(enc)})));
        }
    }
    // Reached after all sets are generated; until then no answer has been compared with Python's.
    Check();
}

TEST_F(StrPython, ValidateStrStopsWherePythonsDecoderDoes)
{
    // Valid pieces and broken ones: stray continuation bytes, cut sequences, overlong forms,
    // surrogates, code points above U+10FFFF, bytes that never occur.
    const std::vector<std::string> pieces = {"a", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", std::string(1, '\0'),
                                             "\x80", "\xC3", "\xE2\x82", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80", "\xFF", "\xF8\x88\x80\x80\x80"};
    for (int k = 0; k < 3000; k++) {
        std::string s;
        const int n = int(gen() % 8u);
        // Even rounds draw from the first five pieces, which are the valid ones, so the order of
        // the list matters. Without them nearly every longer text would be broken and the valid
        // result hardly tested.
        for (int i = 0; i < n; i++)
            s += pieces[gen() % (k % 2 ? pieces.size() : 5u)];
        const Outcome o = Call("ValidateStr", {S(s), N(1)});
        // Both results go into the answer: whether the text is valid and the position where
        // decoding stops.
        Add("validate", 1, 1, 0, s, "", "",
            "a " + std::to_string(int64_t(o.Num(0))) + "," + std::to_string(int64_t(o.Num(1))));
    }
    Check();
}

TEST_F(StrPython, ToNumberInEveryBase)
{
    const char *digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int k = 0; k < 3000; k++) {
        // The bases run from 2 to 36, where the digits go up to "z".
        const int base = 2 + int(gen() % 35u);
        std::string s;
        const int blanks = int(gen() % 3u);
        s.append(size_t(blanks), gen() % 2 ? ' ' : '\t');
        const uint32_t sign = gen() % 3u;
        if (sign == 1)
            s += '-';
        else if (sign == 2)
            s += '+';
        // The prefix is tried only with base 16; in a base above 33 the "x" would be a digit.
        if (base == 16 && gen() % 2)
            s += gen() % 2 ? "0x" : "0X";
        // No digits at all is possible too, which leaves just blanks, a sign or a prefix to be
        // judged.
        const int n = int(gen() % 12u);
        for (int i = 0; i < n; i++) {
            char c = digits[gen() % uint32_t(base)];
            // Letters change case at random, as both cases must have the same value.
            if (gen() % 2)
                c = char(chr_ByteToUpper(uint8_t(c)));
            s += c;
        }
        s.append(size_t(gen() % 2u), ' ');
        // Two rounds in six spoil the text on average; the other four leave it as it was built.
        switch (gen() % 6u) {
        case 0: s += "!"; break;                        // something after the number
        case 1: s.insert(s.size() / 2, "#"); break;     // something inside it
        default: break;
        }
        // The base travels in the field that other operations use for the start.
        Add("tonumber", 0, 1, base, s, "", "", NumberAnswer(Call("ToNumber", {S(s), N(base)})));
    }
    Check();
}

TEST_F(StrPython, ConvertStrAgreesWithIconvForEveryByte)
{
    std::string latin1;
    // The bytes from 1 to 255 are added here and the zero byte is put in front below, so that the
    // position of each byte equals its value.
    for (int b = 1; b < 256; b++)
        latin1 += char(b);
    latin1 = std::string(1, '\0') + latin1;
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "latin1", latin1);
    int status = 0;
    const std::string utf8 = mvtest::run("iconv -f ISO-8859-1 -t UTF-8 '" + (dir / "latin1") + "'", &status);
    ASSERT_EQ(status, 0);
    // The lower 128 bytes stay single and the upper 128 take two each: 128 + 256 = 384.
    ASSERT_EQ(utf8.size(), 256u + 128u);
    EXPECT_EQ(Str("ConvertStr", {S(latin1), N(0), N(1)}), utf8);
    // The way back must restore each byte, including the zero at the very front.
    EXPECT_EQ(Str("ConvertStr", {S(utf8), N(1), N(0)}), latin1);
    EXPECT_EQ(Str("ConvertStr", {S(latin1), N(0), N(0)}), latin1);
    // Outside ISO-8859-1: one "?" for each character.
    EXPECT_EQ(Str("ConvertStr", {S("a\xE2\x82\xAC" "b"), N(1), N(0)}), "a?b");
}

}  // namespace
