// The pattern commands on the cases that decide their rules, in 8-bit mode unless a test says
// otherwise: positions, anchors, captures, sets, balanced pairs, frontiers, the errors where the
// matcher meets them, replacing with strings and functions, and the iterator.
#include <chrono>
#include <thread>

#include "libs/str_fixture.h"

using namespace strtest;

namespace {

const double ISO = ENCODING_ISO8859_1, UTF = ENCODING_UTF8;
const std::string AUML = "\xC3\xA4", OUML = "\xC3\xB6";

class Pattern : public StrLib {
protected:
    void SetUp() override
    {
        StrLib::SetUp();
        SetMode(ENCODING_ISO8859_1);
    }
    // The results of a call as text: numbers as integers, strings quoted.
    std::string Show(const char *name, const std::vector<Arg> &args)
    {
        const Outcome o = Call(name, args);
        if (o.Code())
            return "error " + std::to_string(o.Code());
        std::string out;
        for (const Value &v : o.results) {
            if (!out.empty())
                out += " ";
            if (v.type == VT_NUMBER)
                out += std::to_string(int64_t(v.num));
            else if (v.type == VT_STRING)
                out += "'" + v.str + "'";
            else
                out += "?";
        }
        return out;
    }
    // Every value the iterator gives, one call after the other, until it gives nothing.
    std::vector<std::string> Iterate(const std::string &s, const std::string &p, double enc)
    {
        Outcome o = Call("PatternFindStr", {S(s), S(p), N(enc)});
        EXPECT_EQ(o.Code(), 0);
        vm_SetTop(L, 0);
        vm_PushCString(L, "patternfindstr");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushStringLen(L, s.data(), s.size());
        vm_PushStringLen(L, p.data(), p.size());
        vm_PushNumber(L, enc);
        EXPECT_EQ(vm_PCall(L, 3, 1, 0), 0);
        std::vector<std::string> got;
        for (int k = 0; k < 20; k++) {
            vm_PushValue(L, 1);
            EXPECT_EQ(vm_PCall(L, 0, -1, 0), 0);
            if (vm_GetTop(L) == 1)
                break;
            std::string line;
            for (int i = 2; i <= vm_GetTop(L); i++)
                line += (i > 2 ? "," : "") + std::string(vm_ToString(L, i), vm_StringLength(L, i));
            got.push_back(line);
            vm_SetTop(L, 1);
        }
        vm_SetTop(L, 0);
        return got;
    }
};

TEST_F(Pattern, FindingAndCapturing)
{
    struct Row {
        const char *command;
        std::string s, p;
        std::vector<Arg> more;
        std::string want;
    };
    const Row rows[] = {
        {"PatternFindStrDirect", "hello world", "o w", {}, "4 6"},
        {"PatternFindStrDirect", "abc", "x*", {}, "0 -1"},
        {"PatternFindStrDirect", "abc", "z", {}, "-1"},
        {"PatternFindStrDirect", "key = val", "(%w+)%s*=%s*(%w+)", {}, "0 8 'key' 'val'"},
        {"PatternFindStrShort", "key = val", "(%w+)%s*=", {}, "'key'"},
        {"PatternFindStrShort", "abc", "b", {}, "'b'"},
        {"PatternFindStrShort", "abc", "()b()", {}, "2 3"},
        {"PatternFindStrDirect", "aXb", "^X", {}, "-1"},
        {"PatternFindStrDirect", "aXb", "^X", {N(1)}, "1 1"},
        {"PatternFindStrDirect", "ab", "b$", {}, "1 1"},
        {"PatternFindStrDirect", "ab$", "b$c", {}, "-1"},
        {"PatternFindStrDirect", "a$c", "$c", {}, "1 2"},
        {"PatternFindStrShort", "THE (quick) fox", "%((%a+)%)", {}, "'quick'"},
        {"PatternFindStrShort", "f(a(b)c)d", "%b()", {}, "'(a(b)c)'"},
        {"PatternFindStrShort", "THE quick", "%f[%a]%a+", {N(3)}, "'quick'"},
        {"PatternFindStrDirect", "xyzzy", "(z)%1", {}, "2 3 'z'"},
        {"PatternFindStrDirect", "xyzy", "(z)%1", {}, "-1"},
        {"PatternFindStrShort", "b", "a%", {}, "-1"},
        {"PatternFindStrShort", "a]b", "[]]", {}, "']'"},
        {"PatternFindStrShort", "]ab", "[^]]+", {}, "'ab'"},
        {"PatternFindStrShort", "x-y", "[a-]", {}, "'-'"},
        {"PatternFindStrShort", "aaab", "a-b", {}, "'aaab'"},
        {"PatternFindStrShort", "aaab", "a-", {}, "''"},
        {"PatternFindStrShort", "abab", "(ab)*", {}, "-1"},  // a quantifier after ) is a plain *
        {"PatternFindStrShort", "ab*", "(ab)*", {}, "'ab'"},
        {"PatternFindStrShort", "A1b", "%U", {}, "'1'"},
        {"PatternFindStrShort", "a.b", "%.", {}, "'.'"},
        {"PatternFindStrShort", std::string("a\0b", 3), "%z", {}, std::string("'\0'", 3)},
        {"PatternFindStrShort", "colour", "colou?r", {}, "'colour'"},
        {"PatternFindStrDirect", "abc", "", {N(3)}, "3 2"},
        {"PatternFindStrDirect", "abc", "c", {N(4)}, "error 1055"},
        {"PatternFindStrDirect", "abc", "c", {N(-1)}, "error 1055"},
    };
    for (const Row &r : rows) {
        std::vector<Arg> args = {S(r.s), S(r.p)};
        args.insert(args.end(), r.more.begin(), r.more.end());
        EXPECT_EQ(Show(r.command, args), r.want) << r.command << " '" << r.s << "' '" << r.p << "'";
    }
}

TEST_F(Pattern, ErrorsWhereTheMatcherMeetsThem)
{
    std::string caps33;
    for (int i = 0; i < 33; i++)
        caps33 += "()";
    struct Row {
        std::string s, p;
        int code;
    };
    const Row rows[] = {
        {"a", "a%", ERR_MALFORMPAT1},      {"a", "[a", ERR_MALFORMPAT2},     {"a", "%b(", ERR_UNBALANCEDPAT},
        {"a", caps33, ERR_TOOMANYCAPTURES}, {"a", "%fa", ERR_MISSINGOPBRACK}, {"a", "(a", ERR_UNFINISHEDCAPTURE},
        {"aa", "(a)%2", ERR_INVCAPIDX},     {"a", "a)", ERR_INVPATCAP},       {"a", "%0", ERR_INVCAPIDX},
        {"a", "[", ERR_MALFORMPAT2},        {"a", "[]", ERR_MALFORMPAT2},     {"a", "[a%", ERR_MALFORMPAT2},
    };
    for (const Row &r : rows) {
        const Outcome o = Call("PatternFindStrShort", {S(r.s), S(r.p)});
        EXPECT_EQ(o.raised, r.code) << "'" << r.s << "' '" << r.p << "'";
    }
    // 32 captures are allowed.
    EXPECT_EQ(Call("PatternFindStrShort", {S("a"), S(caps33.substr(2))}).results.size(), 32u);
}

TEST_F(Pattern, DepthCountsNestedCallsNotCharacters)
{
    const std::string big(1 << 20, 'a');
    EXPECT_EQ(Show("PatternFindStrDirect", {S(big), S("a*")}), "0 1048575");
    EXPECT_EQ(Show("PatternFindStrDirect", {S(big + "b"), S("a-b")}), "0 1048576");
    EXPECT_EQ(Show("PatternFindStrDirect", {S(big), S("^(a+)$")}).substr(0, 10), "0 1048575 ");
    // Every optional item nests one call: 250 of them are too many, 150 are fine.
    std::string opt150, opt250;
    for (int i = 0; i < 150; i++)
        opt150 += "a?";
    for (int i = 0; i < 250; i++)
        opt250 += "a?";
    EXPECT_EQ(Show("PatternFindStrDirect", {S(std::string(300, 'a')), S(opt150)}), "0 149");
    EXPECT_EQ(Call("PatternFindStrDirect", {S(std::string(300, 'a')), S(opt250)}).raised, ERR_COMPLEXPATTERN);
    // Backtracking that would take ages stops with the same error: twelve expansions over a
    // run of a's with no b try some 10^10 ways.
    EXPECT_EQ(Call("PatternFindStrDirect", {S(std::string(30, 'a')), S("a*a*a*a*a*a*a*a*a*a*a*a*b")}).raised,
              ERR_COMPLEXPATTERN);
}

TEST_F(Pattern, TheBudgetLetsQuadraticWorkFinish)
{
    // An expansion or a balanced run tried again from every starting position costs work
    // quadratic in the subject, and past a few thousand bytes the budget grows with the square
    // of the subject as that work does: what finishes here finishes at 64 KB too.
    const std::string a5k(5000, 'a'), a2k(2000, 'a'), open5k(5000, '(');
    struct Row {
        const std::string *subject;
        const char *pattern;
        double enc;
    };
    const Row finish[] = {
        {&a5k, "a*b", ISO},        {&a5k, "a-b", ISO},        {&a5k, "a+b", ISO},
        {&a5k, ".*b", ISO},        {&a5k, "(a*)b", ISO},      {&a5k, "[a]*b", ISO},
        {&a2k, "a*b", UTF},        {&a2k, "[%l]-b", UTF},     {&a2k, "%a*%d", ISO},
        {&a2k, "()a+b", UTF},      {&a2k, "[^b]*%f[b]", ISO}, {&a2k, "(a*)(b?)c", ISO},
        {&open5k, "%b()", ISO},    {&open5k, "%b()", UTF},
    };
    for (const Row &r : finish)
        EXPECT_EQ(Show("PatternFindStrShort", {S(*r.subject), S(r.pattern), N(0), r.enc}), "-1")
            << r.pattern << " over " << r.subject->size() << " bytes";
    EXPECT_EQ(Show("PatternReplaceStr", {S(a2k), S("a*b"), S("x")}), "'" + a2k + "' 0");
    EXPECT_EQ(Iterate(a2k, "(a*)b", ISO), std::vector<std::string>{});
}

TEST_F(Pattern, TheBudgetStopsWorkWorseThanQuadratic)
{
    // Expansions within expansions, choices multiplied.
    struct Row {
        const std::string *subject;
        const char *pattern;
        double enc;
    };
    std::string choices;
    for (int i = 0; i < 25; i++)
        choices += "a?";
    choices += std::string(25, 'a');
    const std::string a1k(1000, 'a'), a30(30, 'a'), a25(25, 'a');
    const Row stop[] = {
        {&a30, "a*a*a*a*a*a*a*a*a*a*a*a*b", ISO},
        {&a1k, "a*a*a*b", ISO},
        {&a1k, "a-a-a-b", UTF},
        {&a1k, "(a*)%1%1b", ISO},
        {&a25, choices.c_str(), ISO},
    };
    for (const Row &r : stop)
        EXPECT_EQ(Call("PatternFindStrShort", {S(*r.subject), S(r.pattern), N(0), r.enc}).raised, ERR_COMPLEXPATTERN)
            << r.pattern << " over " << r.subject->size() << " bytes";
    EXPECT_EQ(Call("PatternReplaceStr", {S(a1k), S("a*a*a*b"), S("x")}).raised, ERR_COMPLEXPATTERN);
}

TEST_F(Pattern, ALongMatchEndsWhenTheRunIsAskedToEnd)
{
    // Four expansions over 64 KB: the budget would let this run for minutes.
    std::thread asker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        vm_SetEndRequested(1);
    });
    const Outcome o = Call("PatternFindStrShort", {S(std::string(65536, 'a')), S("a*a*a*a*b")});
    asker.join();
    vm_SetEndRequested(0);
    EXPECT_EQ(o.raised, ERR_USERABORT);
    // A short match is not worth stopping: it finishes before the request is looked at.
    vm_SetEndRequested(1);
    const std::string shortMatch = Show("PatternFindStrDirect", {S("xxab"), S("a*b")});
    vm_SetEndRequested(0);
    EXPECT_EQ(shortMatch, "2 3");
}

TEST_F(Pattern, Utf8Characters)
{
    SetMode(ENCODING_UTF8);
    const std::string s = AUML + "b" + AUML;
    EXPECT_EQ(Show("PatternFindStrShort", {S(s), S(".")}), "'" + AUML + "'");
    EXPECT_EQ(Show("PatternFindStrDirect", {S(s), S("b")}), "1 1");
    EXPECT_EQ(Show("PatternFindStrShort", {S(s), S("[" + AUML + "-" + OUML + "]")}), "'" + AUML + "'");
    EXPECT_EQ(Show("PatternFindStrDirect", {S(s), S("b.$")}), "1 2");
    EXPECT_EQ(Show("PatternFindStrShort", {S(s), S("()b()")}), "2 3");
    EXPECT_EQ(Show("PatternFindStrShort", {S("x\xC3\x84y"), S("%u")}), "'\xC3\x84'");
    EXPECT_EQ(Show("PatternFindStrShort", {S(s), S("%b" + AUML + AUML)}), "'" + s + "'");
    EXPECT_EQ(Call("PatternFindStrShort", {S("a\xFF"), S("a")}).raised, ERR_INVALIDUTF8ARG);
    // In 8-bit mode the same bytes are two characters each.
    EXPECT_EQ(Show("PatternFindStrDirect", {S(s), S("b"), N(0), ISO}), "2 2");
    std::vector<std::string> want = {"", "", ""};
    EXPECT_EQ(Iterate(AUML + "b", "x*", UTF), want);
}

int ReturnNil(VMState *) { return 0; }
int ReturnTable(VMState *L)
{
    vm_NewTable(L);
    return 1;
}
int ReturnUpper(VMState *L)
{
    std::string s(vm_ToString(L, 1), vm_StringLength(L, 1));
    for (char &c : s)
        c = char(chr_ByteToUpper(uint8_t(c)));
    vm_PushStringLen(L, s.data(), s.size());
    return 1;
}
int ReturnArgCount(VMState *L)
{
    vm_PushNumber(L, vm_GetTop(L));
    return 1;
}

TEST_F(Pattern, Replacing)
{
    EXPECT_EQ(Show("PatternReplaceStr", {S("hello world"), S("o"), S("0")}), "'hell0 w0rld' 2");
    EXPECT_EQ(Show("PatternReplaceStr", {S("hello world"), S("o"), S("0"), N(1)}), "'hell0 world' 1");
    EXPECT_EQ(Show("PatternReplaceStr", {S("hello world"), S("o"), S("0"), N(0)}), "'hello world' 0");
    EXPECT_EQ(Show("PatternReplaceStr", {S("abc"), S("%w"), S("%0%0")}), "'aabbcc' 3");
    EXPECT_EQ(Show("PatternReplaceStr", {S("abc"), S("b"), S("%1")}), "'abc' 1");
    EXPECT_EQ(Call("PatternReplaceStr", {S("abc"), S("b"), S("%x")}).raised, ERR_ESCREPLACE);
    EXPECT_EQ(Call("PatternReplaceStr", {S("abc"), S("b"), S("%")}).raised, ERR_ESCREPLACE);
    EXPECT_EQ(Call("PatternReplaceStr", {S("abc"), S("(b)"), S("%2")}).raised, ERR_INVCAPIDX);
    EXPECT_EQ(Show("PatternReplaceStr", {S("abc"), S(""), S("-")}), "'-a-b-c-' 4");
    EXPECT_EQ(Show("PatternReplaceStr", {S("a=1, b=2"), S("(%w+)=(%w+)"), S("%2=%1 %%")}), "'1=a %, 2=b %' 2");
    EXPECT_EQ(Show("PatternReplaceStr", {S("abc"), S("()b"), S("[%1]")}), "'a[2]c' 1");
    EXPECT_EQ(Show("PatternReplaceStr", {S("aaa"), S("^a"), S("b")}), "'baa' 1");
    EXPECT_EQ(Show("PatternReplaceStr", {S("hello"), S("l"), N(7)}), "'he77o' 2");
    EXPECT_EQ(Show("PatternReplaceStr", {S("a b"), S("%w"), Fn{ReturnNil}}), "'a b' 2");
    EXPECT_EQ(Show("PatternReplaceStr", {S("a b"), S("%w"), Fn{ReturnUpper}}), "'A B' 2");
    EXPECT_EQ(Show("PatternReplaceStr", {S("k=v"), S("(%w)=(%w)"), Fn{ReturnArgCount}}), "'2' 1");
    EXPECT_EQ(Call("PatternReplaceStr", {S("a b"), S("%w"), Fn{ReturnTable}}).raised, ERR_INVREPLACE);
    EXPECT_EQ(Code("PatternReplaceStr", {S("a b"), S("%w"), List{}}), ERR_WRONGUSAGE);
    // In UTF-8 mode each character copied alone is encoded again: a stray byte becomes its
    // UTF-8 form; matched text and the rest stay bytes.
    EXPECT_EQ(Show("PatternReplaceStr", {S("\xFF" "a" + AUML), S("a"), S("x"), N(9), UTF}),
              "'\xC3\xBF" "x" + AUML + "' 1");
    EXPECT_EQ(Show("PatternReplaceStr", {S(AUML + "b"), S("b"), S("."), N(9), UTF}), "'" + AUML + ".' 1");
    // Sequences that lenient decoding reads as one longer character come out in their
    // shortest form too: an overlong zero is a zero byte, codes past U+10FFFF are "?", and a
    // surrogate keeps its three bytes.
    const std::pair<std::string, std::string> recoded[] = {
        {std::string("\xC0\x80", 2), std::string("\0", 1)},
        {"\xC1\x81", "A"},
        {"\xE0\x83\xBF", "\xC3\xBF"},
        {"\xF4\x90\x80\x80", "?"},
        {"\xF8\x88\x80\x80\x80", "?"},
        {"\xED\xA0\x80", "\xED\xA0\x80"},
        {AUML, AUML},
    };
    for (const auto &[in, out] : recoded) {
        EXPECT_EQ(Show("PatternReplaceStr", {S(in + "b"), S("b"), S("x"), N(9), UTF}), "'" + out + "x' 1");
        // Only characters copied alone change: matched text stays as it is.
        EXPECT_EQ(Show("PatternReplaceStr", {S(in + "b"), S(".b"), S("%0"), N(9), UTF}), "'" + in + "b' 1");
    }
}

TEST_F(Pattern, Iterator)
{
    EXPECT_EQ(Iterate("one two", "%a+", ISO), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Iterate("ab", "x*", ISO), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(Iterate("k=v, a=b", "(%w)=(%w)", ISO), (std::vector<std::string>{"k,v", "a,b"}));
    // ^ is itself here.
    EXPECT_EQ(Iterate("a^b^", "^", ISO), (std::vector<std::string>{"^", "^"}));
    // Several at once, each with its own position, working after the arguments are gone.
    vm_SetTop(L, 0);
    for (const char *s : {"1 2 3", "x y"}) {
        vm_PushCString(L, "patternfindstr");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushCString(L, s);
        vm_PushCString(L, "%w");
        ASSERT_EQ(vm_PCall(L, 2, 1, 0), 0);
    }
    std::string order;
    for (int k = 0; k < 4; k++)
        for (int it = 1; it <= 2; it++) {
            vm_PushValue(L, it);
            ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
            order += vm_Type(L, -1) == VT_STRING ? vm_ToString(L, -1) : "-";
            vm_Pop(L, 1);
        }
    EXPECT_EQ(order, "1x2y3---");
}

}  // namespace
