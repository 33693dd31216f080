// The string library through the player, in its UTF-8 mode and its 8-bit mode: returned codes
// caught by the code-returning call, raised errors ending the run with their message and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

using e2e::mainListing;
using e2e::runPlayer;
using e2e::writeApplet;

namespace {

// One call: the command, its arguments as listing literals, and what debugprint shows of the
// code and the first two results (Nil where there is none) in UTF-8 and in 8-bit mode.
struct Case {
    const char *command;
    // Pasted into the listing as they stand, so a string brings its own quotes, and a doubled
    // backslash here leaves an escape for the listing to read.
    std::vector<std::string> args;
    // The printed values parted by single spaces. An empty string still takes its place, which is
    // why some lines have two spaces in a row, as in "0  Nil".
    std::string utf8;
    std::string iso = "";  // empty: as in UTF-8 mode
    int items = 0;         // the first result is a list: shown as the count and these items
    int shown = 0;         // results shown after the code (0: two)
};

// Globals hold the command names lower-cased, as the compiler writes them.
std::string lower(const char *name)
{
    // Only A to Z are moved, by 32, so 'F' becomes 'f' whatever the locale of the test process is.
    std::string s(name);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

// Puts all cases into one program, in order, each printing one line. What a case switches on
// therefore stays on for those after it, and expectCases can match output lines to cases by
// position.
std::string callListing(const std::vector<Case> &cases)
{
    std::string body;
    int line = 1;
    for (const Case &c : cases) {
        // Case i gets line i + 1, the same number expectCases reports, so a raised error also
        // points to its case.
        body += "  .line " + std::to_string(line++) + "\n";
        body += "  getglobal r0, \"" + lower(c.command) + "\"\n";
        for (size_t i = 0; i < c.args.size(); i++)
            body += "  loadconst r" + std::to_string(i + 1) + ", " + c.args[i] + "\n";
        const int shown = c.shown ? c.shown : 2;
        // One more than the results shown, because the code comes first in r0: with the usual two,
        // results=3 fills r0 to r2.
        body += "  callcode r0, args=" + std::to_string(c.args.size()) + ", results=" + std::to_string(shown + 1) + "\n";
        // A list cannot be printed directly, so its items are fetched one by one from index 0.
        // SplitStr of "a,,b" leaves the code in r0, the list in r1 and the count in r2, and the
        // line reads 0 3 a  b, with nothing between the two spaces for the empty item.
        if (c.items) {
            body += "  getglobal r12, \"debugprint\"\n  move r13, r0\n  move r14, r2\n";
            for (int k = 0; k < c.items; k++)
                body += "  getindex r" + std::to_string(15 + k) + ", r1, " + std::to_string(k) + "\n";
            body += "  call r12, args=" + std::to_string(2 + c.items) + ", results=0\n";
        } else {
            // The copies start at r13, above the registers the results came in, so no value is
            // overwritten before it has been moved. The loop runs up to and including shown, since
            // r0 is the code.
            body += "  getglobal r12, \"debugprint\"\n";
            for (int k = 0; k <= shown; k++)
                body += "  move r" + std::to_string(13 + k) + ", r" + std::to_string(k) + "\n";
            body += "  call r12, args=" + std::to_string(shown + 1) + ", results=0\n";
        }
    }
    return mainListing(body);
}

// Without an option the player runs in UTF-8 mode. -ERRORCODE 3 makes a raised error end with
// status 3, so a case that raises instead of returning its code cannot pass for a normal end.
e2e::RunResult runCases(const std::vector<Case> &cases, bool eightBit)
{
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "s.mva", callListing(cases));
    std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "3"};
    if (eightBit) {
        args.push_back("-ENCODING");
        args.push_back("iso8859_1");
    }
    args.push_back(applet);
    return runPlayer(dir, args);
}

// Runs the same cases in a new player for each mode, so a switch set in one mode does not carry
// over to the other.
void expectCases(const std::vector<Case> &cases)
{
    for (bool eightBit : {false, true}) {
        SCOPED_TRACE(eightBit ? "8-bit mode" : "UTF-8 mode");
        e2e::RunResult r = runCases(cases, eightBit);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> lines;
        size_t start = 0;
        // Takes each line up to its newline; text after the last newline is not counted.
        for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(r.out.substr(start, nl - start));
        // Fatal, because a result with a newline in it, or a lost line, would shift all later
        // lines against their cases.
        ASSERT_EQ(lines.size(), cases.size()) << r.out;
        for (size_t i = 0; i < cases.size(); i++) {
            const Case &c = cases[i];
            // An empty iso means that both modes print the same. The output is UTF-8 in either
            // mode: in 8-bit mode each byte counts as one character, so the bytes C3 A4 are
            // printed as C3 83 C2 A4.
            std::string want = eightBit && !c.iso.empty() ? c.iso : c.utf8;
            EXPECT_EQ(lines[i], want) << c.command << " (line " << i + 1 << ")";
        }
    }
}

// Encoding arguments: 0 ENCODING_ISO8859_1, 1 ENCODING_UTF8. Memory types: 1 INTEGER, 6 SHORT,
// 7 BYTE. Byte orders: 0 BIGENDIAN, 2 LITTLEENDIAN.
TEST(StringLib, EdgeCasesInBothModes)
{
    // The sample a, C3 A4, b is three characters in UTF-8 mode and four in 8-bit mode, which
    // explains its two lengths, offsets and reversals. Searches do not overlap, so "aa" is found
    // twice in "aaaa". InsertStr with a fourth argument of 1 overwrites: XY at 2 replaces cd.
    // ByteVal reads 01 02 as 1 * 256 + 2 = 258, and 02 01 gives the same with the other byte
    // order. The literals with A4 are split before the "a", which would otherwise be read as
    // another digit of the hex escape.
    const std::vector<Case> cases = {
        {"ReverseFindStr", {"\"\"", "\"a\""}, "0 -1 Nil"},
        {"ReverseFindStr", {"\"abc\"", "\"a\"", "1", "3"}, "1055 Nil Nil"},
        {"ReverseFindStr", {"\"abcabc\"", "\"bc\""}, "0 4 Nil"},
        {"ReverseFindStr", {"\"abcabc\"", "\"bc\"", "1", "3"}, "0 1 Nil"},
        {"FindStr", {"\"abc\"", "\"\""}, "0 -1 Nil"},
        {"FindStr", {"\"abc\"", "\"c\"", "1", "3"}, "0 -1 Nil"},
        {"FindStr", {"\"abc\"", "\"c\"", "1", "-1"}, "1055 Nil Nil"},
        {"FindStr", {"\"abc\"", "\"c\"", "1", "4294967295"}, "0 -1 Nil"},
        {"CountStr", {"\"aaaa\"", "\"aa\""}, "0 2 Nil"},
        {"ReplaceStr", {"\"aaaa\"", "\"aa\"", "\"b\""}, "0 bb Nil"},
        {"ReplaceStr", {"\"abab\"", "\"b\"", "\"\"", "1", "2"}, "0 aba Nil"},
        {"StartsWith", {"\"abc\"", "\"\""}, "0 0 Nil"},
        {"EndsWith", {"\"abc\"", "\"\""}, "0 0 Nil"},
        {"EndsWith", {"\"abc\"", "\"ABC\"", "0"}, "0 1 Nil"},
        {"MidStr", {"\"abc\"", "1"}, "0 bc Nil"},
        {"MidStr", {"\"abc\"", "1", "0"}, "0  Nil"},
        {"MidStr", {"\"abc\"", "3"}, "0  Nil"},
        {"MidStr", {"\"abc\"", "1", "10"}, "0 bc Nil"},
        {"UnleftStr", {"\"abcdef\"", "2"}, "0 abcd Nil"},
        {"UnrightStr", {"\"abcdef\"", "2"}, "0 cdef Nil"},
        {"UnmidStr", {"\"abcdef\"", "1", "2"}, "0 adef Nil"},
        {"UnmidStr", {"\"abc\"", "5", "1"}, "0 abc Nil"},
        {"UnmidStr", {"\"abc\"", "0", "3"}, "0  Nil"},
        {"InsertStr", {"\"abcdef\"", "\"XY\"", "2"}, "0 abXYcdef Nil"},
        {"InsertStr", {"\"abcdef\"", "\"XY\"", "2", "1"}, "0 abXYef Nil"},
        {"InsertStr", {"\"ab\"", "\"XYZ\"", "1", "1"}, "0 aXYZ Nil"},
        {"InsertStr", {"\"ab\"", "\"X\"", "9"}, "0 abX Nil"},
        {"TrimStr", {"\"xxabxx\"", "\"x\"", "0"}, "0 abxx Nil"},
        {"TrimStr", {"\"xxabxx\"", "\"x\"", "1"}, "0 xxab Nil"},
        {"TrimStr", {"\"xxx\"", "\"x\"", "0"}, "0  Nil"},
        {"TrimStr", {"\"ab\"", "\"xy\"", "0"}, "1055 Nil Nil"},
        {"StripStr", {"\" \\t a b \\n\""}, "0 a b Nil"},
        {"EmptyStr", {"\" \\t\""}, "0 1 Nil"},
        {"SplitStr", {"\"a,,b\"", "\",\""}, "0 3 a  b", "", 3},
        {"SplitStr", {"\"a,,b\"", "\",\"", "1"}, "0 2 a b", "", 2},
        {"SplitStr", {"\",a,\"", "\",\""}, "0 3  a ", "", 3},
        {"SplitStr", {"\"abc\"", "\",\""}, "0 1 abc", "", 1},
        {"Chr", {"0"}, "0  Nil"},
        {"ByteLen", {"\"\\0\""}, "0 1 Nil"},
        {"Chr", {"300", "0"}, "1055 Nil Nil"},
        {"Chr", {"1114112", "1"}, "1055 Nil Nil"},
        {"IsSpace", {"\" \"", "0", "0"}, "0 1 Nil"},
        {"IsDigit", {"\"a1\"", "1"}, "0 1 Nil"},
        {"IsAlpha", {"\"\"", "0"}, "1055 Nil Nil"},
        {"StrLen", {"\"a\\xc3\\xa4b\""}, "0 3 Nil", "0 4 Nil"},
        {"ByteLen", {"\"a\\xc3\\xa4b\""}, "0 4 Nil"},
        {"ByteOffset", {"\"a\\xc3\\xa4b\"", "2"}, "0 3 Nil", "0 2 Nil"},
        {"CharOffset", {"\"a\\xc3\\xa4b\"", "2"}, "0 1 Nil", "0 2 Nil"},
        {"CharWidth", {"\"a\\xc3\\xa4b\"", "1"}, "0 2 Nil", "0 1 Nil"},
        {"ReverseStr", {"\"a\\xc3\\xa4b\""}, "0 b\xC3\xA4" "a Nil", "0 b\xC2\xA4\xC3\x83" "a Nil"},
        {"ValidateStr", {"\"a\\xffb\""}, "0 0 1", "0 1 -1"},
        {"ToNumber", {"\"ff\"", "16"}, "0 255 Nil"},
        {"ToNumber", {"\" -12 \"", "16"}, "0 -18 Nil"},
        {"ToNumber", {"\"12x\"", "16"}, "0 0 Nil"},
        {"ToNumber", {"\"1\"", "37"}, "1055 Nil Nil"},
        {"ByteVal", {"\"\\x01\\x02\"", "6"}, "0 258 Nil"},
        {"ByteVal", {"\"\\x02\\x01\"", "6", "2"}, "0 258 Nil"},
        {"ByteVal", {"\"\"", "7"}, "0 0 Nil"},
        {"ByteVal", {"\"\"", "1"}, "1146 Nil Nil"},
        {"ByteVal", {"\"abc\""}, "1146 Nil Nil"},
        {"ByteVal", {"\"\\xff\\xff\\xff\\xff\""}, "0 4294967295 Nil"},
        {"ByteLen", {"\"\\x01\\x02\""}, "0 2 Nil"},
        {"CompareStr", {"\"a\"", "\"b\"", "1", "0"}, "0 -1 Nil"},
        // Not valid UTF-8, let through by the 8-bit argument: the collation of UTF-8 mode holds
        // them equal, the byte comparison of 8-bit mode does not.
        {"CompareStr", {"\"a\\xff\"", "\"b\\xfe\"", "1", "0"}, "0 0 Nil", "0 -1 Nil"},
        {"ConvertStr", {"\"x\"", "1", "2"}, "1303 Nil Nil"},
        {"ConvertStr", {"\"\\xe4\"", "0", "1"}, "0 \xC3\xA4 Nil", "0 \xC3\x83\xC2\xA4 Nil"},
    };
    expectCases(cases);
}

// The order matters: the first search must miss "b" in "ABC", and only IgnoreCase makes the same
// call find it at 1. The switch is just a default, since a case argument of 1 still asks for an
// exact match. It stays on for the umlauts: C3 84 and C3 A4 are one pair of letters as UTF-8 but
// not byte by byte, while C4 and E4 pair in both modes under the 8-bit argument.
TEST(StringLib, IgnoreCaseSwitchAndByteStrings)
{
    const std::vector<Case> cases = {
        {"FindStr", {"\"ABC\"", "\"b\""}, "0 -1 Nil"},
        {"IgnoreCase", {"1"}, "0 Nil Nil"},
        {"FindStr", {"\"ABC\"", "\"b\""}, "0 1 Nil"},
        {"FindStr", {"\"ABC\"", "\"b\"", "1"}, "0 -1 Nil"},
        // Ä and ä: the Unicode mapping in UTF-8 mode, the byte table in 8-bit mode.
        {"FindStr", {"\"x\\xc3\\x84\"", "\"\\xc3\\xa4\""}, "0 1 Nil", "0 -1 Nil"},
        {"FindStr", {"\"x\\xc4\"", "\"\\xe4\"", "0", "0", "0"}, "0 1 Nil"},
        {"ByteStrStr", {"258", "6"}, "0 \x01\x02 Nil"},
        {"ByteStrStr", {"258", "6", "2"}, "0 \x02\x01 Nil"},
    };
    expectCases(cases);
}

// Errors that the argument readers raise end the run at once, with their message and line.
TEST(StringLib, RaisedErrorsEndTheRun)
{
    // eightBit picks the one mode a case runs in, as some messages belong to one mode: only UTF-8
    // mode refuses the byte FF. message is the text after the script name and line.
    struct Raise {
        const char *command;
        std::vector<std::string> args;
        bool eightBit;
        std::string message;
    };
    const std::vector<Raise> raises = {
        {"FindStr", {"\"abc\"", "\"\\xff\""}, false, "Invalid UTF-8 string in argument 2!"},
        {"StrLen", {"\"\\xff\""}, false, "Invalid UTF-8 string in argument 1!"},
        {"MidStr", {"\"abc\"", "\"x\""}, false, "Number expected in argument 2!"},
        {"MidStr", {"\"abc\"", "nil"}, true, "Number expected in argument 2!"},
        {"FindStr", {"\"abc\"", "nil"}, true, "String expected in argument 2!"},
        {"ArrayToStr", {"\"abc\""}, false, "Table expected in argument 1!"},
        {"TrimStr", {"\"abc\"", "\"a\""}, false, "Not enough arguments!"},
        {"StrLen", {"\"abc\"", "1", "2"}, true, "Too many arguments for this function!"},
    };
    // Each case needs a program and a player of its own, because the error ends the run.
    for (const Raise &r : raises) {
        // The brackets make " " + message a std::string first; two plain C strings cannot be
        // added.
        SCOPED_TRACE(r.command + (" " + r.message));
        mvtest::TempDir dir;
        // Any number would do, as long as it is the one in the expected message below and differs
        // from that of the next statement.
        std::string body = "  .line 7\n  getglobal r0, \"" + lower(r.command) + "\"\n";
        for (size_t i = 0; i < r.args.size(); i++)
            body += "  loadconst r" + std::to_string(i + 1) + ", " + r.args[i] + "\n";
        // callcode on purpose: it hands back codes such as 1055, but an error raised by the
        // argument readers must get past it and end the program.
        body += "  callcode r0, args=" + std::to_string(r.args.size()) + ", results=1\n";
        // This line would run if the call returned after all; its text must be missing from the
        // output.
        body += "  .line 8\n  getglobal r1, \"debugprint\"\n  loadconst r2, \"not reached\"\n";
        body += "  call r1, args=1, results=0\n";
        std::string applet = writeApplet(dir, "e.mva", mainListing(body));
        std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "3"};
        if (r.eightBit) {
            args.push_back("-ENCODING");
            args.push_back("iso8859_1");
        }
        args.push_back(applet);
        e2e::RunResult run = runPlayer(dir, args);
        // The status set by -ERRORCODE, which tells a raised error from a normal end.
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.out.find("test.mvs:7: " + r.message + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("not reached"), std::string::npos);
    }
}

}  // namespace

namespace {

// In 8-bit mode the control, digit, punctuation, space and hexadecimal-digit classes, and the
// white space of EmptyStr, are the C library's for the user's LC_CTYPE: under de_DE (ISO-8859-1)
// the bytes 0x80-0xFF answer as glibc answers there.
TEST(StringLib, EightBitClassesFollowTheUsersLocale)
{
    // The loop is entered at its end, where forstep adds the step before it tests the limit. The
    // counter therefore starts one step low, at 127, and the body sees 128 to 255. Each round puts
    // the byte as a string in r15 and its number in r3, the first value to print.
    std::string body = R"(
  .line 1
  loadconst r20, 128
  loadconst r21, 255
  loadconst r22, 1
  sub r20, r20, r22
  jump next
body:
  getglobal r15, "bytechr"
  move r16, r20
  call r15, args=1, results=1
  getglobal r2, "debugprint"
  move r3, r20
)";
    const char *classes[] = {"iscntrl", "isdigit", "ispunct", "isspace", "isxdigit"};
    // Each call leaves its answer in the register that held the function. Moving on by just one
    // lets the next call reuse the spent argument registers and lines the five answers up in r4 to
    // r8, right behind the number in r3. The highest argument is r11, so the string in r15
    // survives every call.
    int reg = 4;
    for (const char *c : classes) {
        body += "  getglobal r" + std::to_string(reg) + ", \"" + c + "\"\n";
        body += "  move r" + std::to_string(reg + 1) + ", r15\n";
        // The two zeros are the position in the string and the 8-bit encoding.
        body += "  loadconst r" + std::to_string(reg + 2) + ", 0\n";
        body += "  loadconst r" + std::to_string(reg + 3) + ", 0\n";
        body += "  call r" + std::to_string(reg) + ", args=3, results=1\n";
        reg++;
    }
    // The sixth answer goes to r9, so the seven arguments of debugprint are r3 to r9, the byte and
    // its six flags. EmptyStr is given no encoding and follows the mode of the player.
    body += "  getglobal r9, \"emptystr\"\n  move r10, r15\n  call r9, args=1, results=1\n";
    body += "  call r2, args=7, results=0\nnext:\n  forstep r20, body\n";
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "c.mva", mainListing(body));
    // LC_ALL and LC_CTYPE would win over LANG, so both are taken out of the environment before
    // LANG picks the locale.
    e2e::RunResult r = e2e::runProgram(dir, "env", {"-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=de_DE",
                                                    e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "3",
                                                    "-ENCODING", "iso8859_1", applet});
    ASSERT_EQ(r.status, 0) << r.out;
    int status = 0;
    // The expected lines come from the C library itself and not from a fixed table, so the test
    // follows the system it runs on. Category 0 is LC_CTYPE in glibc. isspace is asked twice, the
    // second time for EmptyStr. The assert makes the script fail where de_DE is not installed,
    // instead of answering for another locale.
    const std::string want = mvtest::run(
        "/usr/bin/python3 -c \"import ctypes\n"
        "libc = ctypes.CDLL('libc.so.6')\n"
        "assert libc.setlocale(0, b'de_DE')\n"
        "for b in range(128, 256):\n"
        "    f = [libc.iscntrl(b), libc.isdigit(b), libc.ispunct(b), libc.isspace(b), libc.isxdigit(b), libc.isspace(b)]\n"
        "    print(b, ' '.join('1' if x else '0' for x in f))\"",
        &status);
    ASSERT_EQ(status, 0);
    // All 128 lines at once, one for each byte.
    EXPECT_EQ(r.out, want);
    // The locale is the user's: its punctuation reaches into the upper half.
    EXPECT_NE(want.find("161 0 0 1 0 0 0"), std::string::npos);
}

}  // namespace

namespace {

// The pattern commands and Val and Eval, both modes. Subjects are ASCII except where a line
// shows the two character models apart.
TEST(StringLib, PatternsValAndEvalInBothModes)
{
    // Direct returns the first and last index, both from 0, and then the captures: "o w" is at 4
    // to 6, and an empty match ends one before its start, as in 0 -1. Short returns the captures
    // alone, or the whole match if there are none. Position captures count from 1, so "()b()" in
    // "abc" gives 2 and 3. A "^" is tied to the start index and not to the string: "^X" fails on
    // "aXb" from 0 but matches from 1.
    const std::vector<Case> cases = {
        {"PatternFindStrDirect", {"\"hello world\"", "\"o w\""}, "0 4 6"},
        {"PatternFindStrDirect", {"\"abc\"", "\"x*\""}, "0 0 -1"},
        {"PatternFindStrDirect", {"\"abc\"", "\"z\""}, "0 -1 Nil"},
        {"PatternFindStrDirect", {"\"key = val\"", "\"(%w+)%s*=%s*(%w+)\""}, "0 0 8 key val", "", 0, 4},
        {"PatternFindStrShort", {"\"key = val\"", "\"(%w+)%s*=\""}, "0 key Nil"},
        {"PatternFindStrShort", {"\"abc\"", "\"()b()\""}, "0 2 3"},
        {"PatternFindStrDirect", {"\"aXb\"", "\"^X\""}, "0 -1 Nil"},
        {"PatternFindStrDirect", {"\"aXb\"", "\"^X\"", "1"}, "0 1 1"},
        {"PatternFindStrDirect", {"\"ab\"", "\"b$\""}, "0 1 1"},
        {"PatternFindStrShort", {"\"THE (quick) fox\"", "\"%((%a+)%)\""}, "0 quick Nil"},
        {"PatternFindStrShort", {"\"f(a(b)c)d\"", "\"%b()\""}, "0 (a(b)c) Nil"},
        {"PatternFindStrShort", {"\"THE quick\"", "\"%f[%a]%a+\"", "3"}, "0 quick Nil"},
        {"PatternFindStrDirect", {"\"xyzzy\"", "\"(z)%1\""}, "0 2 3 z", "", 0, 3},
        {"PatternFindStrDirect", {"\"xyzy\"", "\"(z)%1\""}, "0 -1 Nil"},
        {"PatternFindStrShort", {"\"b\"", "\"a%\""}, "0 -1 Nil"},
        {"PatternFindStrDirect", {"\"abc\"", "\"c\"", "4"}, "1055 Nil Nil"},
        {"PatternReplaceStr", {"\"hello world\"", "\"o\"", "\"0\""}, "0 hell0 w0rld 2"},
        {"PatternReplaceStr", {"\"hello world\"", "\"o\"", "\"0\"", "1"}, "0 hell0 world 1"},
        {"PatternReplaceStr", {"\"hello world\"", "\"o\"", "\"0\"", "0"}, "0 hello world 0"},
        {"PatternReplaceStr", {"\"abc\"", "\"%w\"", "\"%0%0\""}, "0 aabbcc 3"},
        {"PatternReplaceStr", {"\"abc\"", "\"b\"", "\"%1\""}, "0 abc 1"},
        {"PatternReplaceStr", {"\"abc\"", "\"\"", "\"-\""}, "0 -a-b-c- 4"},
        {"PatternReplaceStr", {"\"abc\"", "\"b\"", "nil"}, "1055 Nil Nil"},
        // a-umlaut, b, a-umlaut: one character or two.
        {"PatternFindStrDirect", {"\"\\xc3\\xa4b\\xc3\\xa4\"", "\"b\""}, "0 1 1", "0 2 2"},
        {"PatternFindStrDirect", {"\"\\xc3\\xa4b\"", "\"^.b\""}, "0 0 1", "0 -1 Nil"},
        {"Val", {"\"12abc\""}, "0 12 2"},
        {"Val", {"\"-$ff\""}, "0 -255 4"},
        {"Val", {"\"%2\""}, "0 0 1"},
        {"Val", {"\"1e3x\""}, "0 1000 3"},
        {"Eval", {"\"1 + 2 * 3\""}, "0 7 Nil"},
        {"Eval", {"\"2 ^ 3 ^ 2\""}, "0 512 Nil"},
        {"Eval", {"\"-7 % 3\""}, "0 -1 Nil"},
        {"Eval", {"\"7 / 0\""}, "1089 Nil Nil"},
        {"Eval", {"\"(1 + 2\""}, "1186 Nil Nil"},
        {"Eval", {"\"1 +\""}, "1024 Nil Nil"},
        {"Eval", {"\"1 2\""}, "1018 Nil Nil"},
        {"Eval", {"\"1 .. 2\""}, "1187 Nil Nil"},
        {"Eval", {"\"~0\""}, "0 4294967295 Nil"},
        {"Eval", {"\"-1 >> 28\""}, "0 15 Nil"},
    };
    // Val also returns how many characters it used: "-$ff" is -255 from 4 and "12abc" is 12 from
    // 2. In Eval the power groups from the right, 2 ^ 9 = 512, the remainder takes the sign of the
    // left side, and >> shifts zeros into a 32-bit value, so -1 >> 28 leaves 15.
    expectCases(cases);
}

// Pattern errors end the run where the matcher meets them, with the message table's text (whose
// "%%" the error output shows as it stands).
TEST(StringLib, PatternErrorsEndTheRun)
{
    // 33 empty captures, more than a pattern may have.
    std::string caps33;
    for (int i = 0; i < 33; i++)
        caps33 += "()";
    // 250 optional letters in a row. The subject has 300, so each of them finds one to match and
    // the matcher goes deep enough to give up.
    std::string deep;
    for (int i = 0; i < 250; i++)
        deep += "a?";
    // An empty repl means a find command with two arguments; otherwise it is passed as the third.
    struct Raise {
        std::string command, s, p, repl, message;
    };
    const std::vector<Raise> raises = {
        {"patternfindstrshort", "aa", "(a)%2", "", "Invalid capture index!"},
        {"patternfindstrshort", "a", "a)", "", "Invalid pattern capture!"},
        {"patternfindstrshort", "a", "a%", "", "Malformed pattern! (ends with \"%%\")"},
        {"patternfindstrshort", "a", "[a", "", "Malformed pattern! (missing \"]\")"},
        {"patternfindstrshort", "a", "%b(", "", "Unbalanced pattern!"},
        {"patternfindstrshort", "a", caps33, "", "Too many captures!"},
        {"patternfindstrshort", "a", "%fa", "", "Missing \"[\" after \"%%f\" in pattern!"},
        {"patternfindstrshort", "a", "(a", "", "Unfinished capture!"},
        {"patternfindstrshort", std::string(300, 'a'), deep, "", "Pattern too complex!"},
        {"patternreplacestr", "abc", "b", "%x", "Invalid use of escape character in replacement string!"},
    };
    for (bool eightBit : {false, true})
        for (const Raise &r : raises) {
            SCOPED_TRACE(r.message);
            mvtest::TempDir dir;
            // Subject and pattern are put between quotes as they are, so neither may hold a quote
            // or a backslash.
            std::string body = "  .line 4\n  getglobal r0, \"" + r.command + "\"\n  loadconst r1, \"" + r.s +
                               "\"\n  loadconst r2, \"" + r.p + "\"\n";
            int args = 2;
            if (!r.repl.empty()) {
                body += "  loadconst r3, \"" + r.repl + "\"\n";
                args = 3;
            }
            body += "  callcode r0, args=" + std::to_string(args) + ", results=1\n";
            body += "  .line 5\n  getglobal r1, \"debugprint\"\n  loadconst r2, \"not reached\"\n";
            body += "  call r1, args=1, results=0\n";
            std::string applet = writeApplet(dir, "p.mva", mainListing(body));
            std::vector<std::string> a = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "3"};
            if (eightBit) {
                a.push_back("-ENCODING");
                a.push_back("iso8859_1");
            }
            a.push_back(applet);
            e2e::RunResult run = runPlayer(dir, a);
            EXPECT_EQ(run.status, 3);
            EXPECT_NE(run.out.find("test.mvs:4: " + r.message + "\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("not reached"), std::string::npos);
        }
}

// A replacement function: nil keeps the match; a table is refused with 1583.
TEST(StringLib, ReplacementFunctions)
{
    const std::string listing = R"(function main source="main.chunk" line=0
  .line 2
  getglobal r0, "patternreplacestr"
  loadconst r1, "a b"
  loadconst r2, "%w"
  closure r3, keep
  callcode r0, args=3, results=3
  getglobal r4, "debugprint"
  move r5, r0
  move r6, r1
  move r7, r2
  call r4, args=3, results=0
  .line 3
  getglobal r0, "patternreplacestr"
  loadconst r1, "a b"
  loadconst r2, "%w"
  closure r3, table
  call r0, args=3, results=2
  return
  function keep
    return
  end
  function table
    newtable r0, 0, 0
    return r0, values=1
  end
end
)";
    mvtest::TempDir dir;
    std::string applet = writeApplet(dir, "f.mva", listing);
    e2e::RunResult run = runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "3", applet});
    EXPECT_EQ(run.status, 3);
    // The whole output is compared, with the empty line that stands between the printed text and
    // the error message.
    EXPECT_EQ(run.out, "0 a b 2\n\ntest.mvs:3: Invalid replacement value!\n");
}

}  // namespace

namespace {

// FormatStr, the number texts and the digests, both modes; "registered names" are reached in
// any spelling.
TEST(StringLib, FormattingAndDigestsInBothModes)
{
    // Numbers are cut and not rounded: "%d" makes 3 of 3.9, and StrStr with four places makes
    // 3.1415 of 3.14159. "%x" works on 32 bits, so -1 is ffffffff. FormatNumber takes the decimal
    // mark before the thousands mark, hence -1.234,5 from "," and ".". BinStr pads to the size of
    // its type: 8 digits for 7, 16 for 6, and 32 when none is given.
    const std::vector<Case> cases = {
        {"FormatStr", {"\"%d items\"", "3.9"}, "0 3 items Nil"},
        {"FormatStr", {"\"%5.2f|\"", "3.14159"}, "0  3.14| Nil"},
        {"FormatStr", {"\"%-4s|\"", "\"ab\""}, "0 ab  | Nil"},
        {"FormatStr", {"\"%x\"", "-1"}, "0 ffffffff Nil"},
        {"FormatStr", {"\"%03d\"", "7"}, "0 007 Nil"},
        {"FormatStr", {"\"100%%\""}, "0 100% Nil"},
        {"FormatStr", {"\"%q\"", "\"a\\\"b\\\\c\""}, "0 \"a\\\"b\\\\c\" Nil"},
        {"FormatStr", {"\"%q\"", "\"a\\0b\""}, "0 \"a\\000b\" Nil"},
        {"FormatStr", {"\"%ld\"", "1"}, "1055 Nil Nil"},
        {"FormatStr", {"\"%F\"", "1"}, "1055 Nil Nil"},
        {"FormatStr", {"\"50%\""}, "1055 Nil Nil"},
        {"FormatStr", {"\"%0000000000000000000000000000005d\"", "1"}, "1055 Nil Nil"},
        {"StrStr", {"3.14159"}, "0 3.14 Nil"},
        {"StrStr", {"3.14159", "4"}, "0 3.1415 Nil"},
        {"StrStr", {"2.5", "0"}, "0 2 Nil"},
        {"StrStr", {"42"}, "0 42 Nil"},
        {"StrStr", {"1.5e20"}, "0 1.5e+20 Nil"},
        {"StrStr", {"1.5e20", "0"}, "0 1e+20 Nil"},
        {"StrStr", {"3.14159", "-1"}, "0 3. Nil"},
        {"FormatNumber", {"1234567.891", "2"}, "0 1,234,567.89 Nil"},
        {"FormatNumber", {"-1234.5", "1", "\",\"", "\".\""}, "0 -1.234,5 Nil"},
        {"FormatNumber", {"123456"}, "0 123,456 Nil"},
        {"FormatNumber", {"999"}, "0 999 Nil"},
        {"FormatNumber", {"1", "18"}, "1055 Nil Nil"},
        {"FormatNumber", {"1", "0", "\".....\""}, "1055 Nil Nil"},
        {"PadNum", {"7", "3"}, "0 007 Nil"},
        {"PadNum", {"1234", "2"}, "0 1234 Nil"},
        {"PadNum", {"-1", "3"}, "1055 Nil Nil"},
        {"PadNum", {"1", "0"}, "1055 Nil Nil"},
        {"HexStr", {"255"}, "0 $FF Nil"},
        {"HexStr", {"0"}, "0 $0 Nil"},
        {"HexStr", {"1099511627776"}, "0 $10000000000 Nil"},
        {"HexStr", {"15.9"}, "0 $F Nil"},
        {"HexStr", {"-255"}, "0 -$FF Nil"},
        {"BinStr", {"5", "7"}, "0 00000101 Nil"},
        {"BinStr", {"-1", "6"}, "0 1111111111111111 Nil"},
        {"BinStr", {"5"}, "0 00000000000000000000000000000101 Nil"},
        {"BinStr", {"5", "11"}, "0  Nil"},
        {"MD5Str", {"\"\""}, "0 d41d8cd98f00b204e9800998ecf8427e Nil"},
        {"SHA1Str", {"\"\""}, "0 da39a3ee5e6b4b0d3255bfef95601890afd80709 Nil"},
        {"CRC32Str", {"\"\""}, "0 0 Nil"},
        {"SHA1Str", {"\"abc\""}, "0 a9993e364706816aba3e25717850c26c9cd0d89d Nil"},
        {"MD5Str", {"\"a\\0b\""}, "0 70350f6027bce3713f6b76473084309b Nil"},
        {"CRC32Str", {"\"123456789\""}, "0 3421780262 Nil"},
    };
    // The digest rows with a zero byte inside check that a string is taken by its length and not
    // up to the first zero. 3421780262 is 0xCBF43926, the usual check value of CRC-32 for
    // "123456789".
    expectCases(cases);
}

}  // namespace
