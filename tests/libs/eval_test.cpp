// Val and Eval: the number syntax, every operator with its priority, the option table, the
// errors as returned codes, and random expression trees against Python's eval.
#include <cmath>
#include <sstream>

#include "libs/string/eval.h"
#include "libs/str_fixture.h"
#include "support/test_support.h"

using namespace strtest;

namespace {

// Puts an outcome into one text so that tables can hold errors and values alike: "error 1089" for
// a code, otherwise the results joined by blanks, as in "12 2" for the two results of Val.
std::string show(const Outcome &o)
{
    if (o.Code())
        return "error " + std::to_string(o.Code());
    std::ostringstream out;
    out.precision(17);
    for (size_t i = 0; i < o.results.size(); i++)
        out << (i ? " " : "") << o.results[i].num;
    return out.str();
}

TEST_F(StrLib, ValReadsTheNumberAtTheStart)
{
    // The second number is how many characters were used: "12abc" gives 12 and 2, and "1e3x" uses
    // 3. A leading blank stops the reading at once. A lone "$" uses nothing, while "%" counts as
    // used even with no binary digit after it, so "%2" gives 0 and 1. Binary digits beyond 32 are
    // still consumed, but the value stays within 32 bits.
    const std::pair<std::string, std::string> rows[] = {
        {"12abc", "12 2"}, {"-$ff", "-255 4"}, {"$-ff", "-255 4"}, {"0x10", "16 4"}, {"%101", "5 4"},
        {".5", "0.5 2"},   {"abc", "0 0"},     {" 5", "0 0"},      {"$", "0 0"},     {"%2", "0 1"},
        {"1e3x", "1000 3"}, {"-%", "0 2"},     {"", "0 0"},        {"-1.5e2", "-150 6"},
        {"%111111111111111111111111111111111", "4294967295 34"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(show(Call("Val", {S(r.first)})), r.second) << "'" << r.first << "'";
}

TEST_F(StrLib, EvalOperatorsAndErrors)
{
    // The rows pin the priorities: 2 ^ 3 ^ 2 groups from the right (2 ^ 9), -2 ^ 2 negates last,
    // "not 1 = 2" is (not 1) = 2 and so 0, and 1 ~ 3 & 1 takes the & first, giving 1 ~ 1. "and"
    // and "or" hand back an operand, not a truth value, so 2 and 3 is 3.
    const std::pair<const char *, const char *> rows[] = {
        {"1 + 2 * 3", "7"},      {"(1 + 2) * 3", "9"},  {"2 ^ 3 ^ 2", "512"},   {"-2 ^ 2", "-4"},
        {"7 \\ 2", "3"},         {"-7 % 3", "-1"},      {"7 / 0", "error 1089"}, {"1<=2", "1"},
        {"1 <= 2", "1"},         {"1 <> 1", "0"},       {"2 and 3", "3"},       {"0 or 5", "5"},
        {"not 0", "1"},          {"1 << 4", "16"},      {"1 << 32", "0"},       {"-1 >> 28", "15"},
        {"~0", "4294967295"},    {"6 ~ 3", "5"},        {"$F0 | $0F", "255"},   {"(1 + 2", "error 1186"},
        {"1 +", "error 1024"},   {"1 2", "error 1018"}, {"1 .. 2", "error 1187"}, {".5", "error 1024"},
        {"not 1 = 2", "0"},      {"NOT 0 AND 2", "2"},  {"1 < 2 = 1", "1"},     {"7 \\ 0", "error 1089"},
        {"7 % 0", "error 1089"}, {"-2147483648 \\ -1", "2147483648"}, {"5 % -1", "0"}, {"~-1", "0"},
        {"2 ^ 0.5 > 1.41", "1"}, {"0x10 + $10", "32"}, {"1 << 33", "0"},  {"1 << 64", "1"},
        {"3 and 0", "0"},        {"%101", "error 1024"}, {"$", "error 1018"}, {"", "error 1024"},
        {"\t 1", "1"},           {"1 +\n2", "error 1024"}, {"1 and2", "error 1018"}, {"x", "error 1024"},
        {"1 & 3 | 4", "5"},      {"1 ~ 3 & 1", "0"},    {"2 * -3", "-6"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(show(Call("Eval", {S(r.first)})), r.second) << "'" << r.first << "'";
    // A zero byte inside the text ends nothing.
    EXPECT_EQ(show(Call("Eval", {S(std::string("1\0+2", 4))})), "error 1018");
}

// The limit is 200 levels with the expression itself as the first. In the mixed row the levels are
// 1 for the expression, 1 for the right side of +, 150 parentheses, 1 for the right side of * and
// 47 more parentheses, 200 in all; with 48 it fails. The rows of a million levels must return the
// error and not overflow the native stack. With 300 open parentheses the depth is reported before
// the missing closing one is noticed.
TEST_F(StrLib, EvalNestsWithoutExhaustingTheStack)
{
    auto parens = [](size_t n, const std::string &inner) {
        return std::string(n, '(') + inner + std::string(n, ')');
    };
    auto repeat = [](size_t n, const std::string &unit) {
        std::string out;
        for (size_t i = 0; i < n; i++)
            out += unit;
        return out;
    };
    // Parentheses, operators of one operand and right operands each nest one level: 199 fit
    // beside the expression itself, one more is too deep, which is said as such (the stack),
    // not as a syntax error of a valid expression.
    const std::pair<std::string, const char *> rows[] = {
        {parens(199, "1"), "1"},
        {parens(200, "1"), "error 1135"},
        {parens(201, "1"), "error 1135"},
        {parens(1000000, "1"), "error 1135"},
        {repeat(199, "-") + "1", "-1"},
        {repeat(200, "-") + "1", "error 1135"},
        {repeat(1000000, "-") + "1", "error 1135"},
        {repeat(199, "not ") + "0", "1"},
        {repeat(200, "~") + "0", "error 1135"},
        {"2" + repeat(199, " ^ 1"), "2"},
        {"2" + repeat(200, " ^ 1"), "error 1135"},
        {"1 + " + parens(150, "2 * " + parens(47, "3")), "7"},
        {"1 + " + parens(150, "2 * " + parens(48, "3")), "error 1135"},
        // Within the limit the other errors stay what they are.
        {parens(150, "1") + " 2", "error 1018"},
        {std::string(150, '(') + "1", "error 1186"},
        {std::string(300, '(') + "1", "error 1135"},
    };
    // The texts run to two million bytes, so a failure shows only the first 60 and the length.
    for (const auto &r : rows)
        EXPECT_EQ(show(Call("Eval", {S(r.first)})), r.second) << r.first.substr(0, 60) << " (" << r.first.size() << " bytes)";
    // A long chain is not a deep one: the level taken for a right operand is given back after it,
    // so 10000 additions in a row pass.
    std::string sum = "1";
    for (int i = 0; i < 10000; i++)
        sum += " + 1";
    EXPECT_EQ(show(Call("Eval", {S(sum)})), "10001");
}

// g and G differ only in case, to show that globals are looked up by exact spelling, and s is a
// string that looks like a number, to show that it is not converted.
int SetGlobals(VMState *L)
{
    vm_PushCString(L, "g");
    vm_PushNumber(L, 5);
    vm_SetTable(L, VM_GLOBALSINDEX);
    vm_PushCString(L, "G");
    vm_PushNumber(L, 7);
    vm_SetTable(L, VM_GLOBALSINDEX);
    vm_PushCString(L, "s");
    vm_PushCString(L, "5");
    vm_SetTable(L, VM_GLOBALSINDEX);
    return 0;
}

TEST_F(StrLib, EvalOptions)
{
    // The list is captured by value, because the returned function runs after the call to vars has
    // ended. It must leave exactly one table on top of the stack, since eval adds its extra fields
    // to that table.
    auto vars = [](std::vector<std::pair<std::string, double>> list) {
        // {variables = {[0] = {name = ..., value = ...}, ...}} built on the stack.
        return [list](VMState *L) {
            vm_NewTable(L);
            vm_PushCString(L, "variables");
            vm_NewTable(L);
            for (size_t i = 0; i < list.size(); i++) {
                vm_NewTable(L);
                vm_PushCString(L, "name");
                vm_PushStringLen(L, list[i].first.data(), list[i].first.size());
                vm_SetTable(L, -3);
                vm_PushCString(L, "value");
                vm_PushNumber(L, list[i].second);
                vm_SetTable(L, -3);
                // Entries are numbered from 0. Storing the entry takes it off the stack, so the
                // list of variables is on top again for the next round.
                vm_RawSetIndex(L, -2, int(i));
            }
            vm_SetTable(L, -3);
        };
    };
    // Eval with an option table made by make, plus extra fields.
    auto eval = [&](const std::string &text, std::function<void(VMState *)> make, double nodeclare = -1,
                    double mapvariables = -1) {
        vm_SetTop(L, 0);
        vm_PushCString(L, "eval");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushStringLen(L, text.data(), text.size());
        make(L);
        // A negative argument leaves the field out altogether, so an absent option and one set to
        // 0 remain different cases.
        if (nodeclare >= 0) {
            vm_PushCString(L, "nodeclare");
            vm_PushNumber(L, nodeclare);
            vm_SetTable(L, -3);
        }
        if (mapvariables >= 0) {
            vm_PushCString(L, "mapvariables");
            vm_PushNumber(L, mapvariables);
            vm_SetTable(L, -3);
        }
        vm_PushCClosure(L, CallWithCode, 0);
        // Moves the wrapper below the rest, so the stack reads CallWithCode, eval, text, options.
        // The argument count in the call below comes to 3, as eval itself is passed to the
        // wrapper.
        vm_Insert(L, 1);
        // Cleared first, or the code of an earlier call would be taken for the outcome of this
        // one.
        g_lastReturn = 0;
        const int raised = vm_PCall(L, 2 + 0 + 1 - 1 + 1, -1, 0);
        std::string out = raised ? "raised " + std::to_string(raised)
                                 : g_lastReturn ? "error " + std::to_string(g_lastReturn)
                                                : std::to_string(int64_t(vm_ToNumber(L, -1)));
        vm_SetTop(L, 0);
        return out;
    };
    EXPECT_EQ(eval("X * 2", vars({{"x", 3}})), "6");
    EXPECT_EQ(eval("xy", vars({{"x", 3}})), "error 1024");
    EXPECT_EQ(eval("y + 1", vars({{"x", 3}}), 1), "1");
    // The whole name is matched whichever order the list has: "ab" is 10 and not a followed by
    // something else. In the same way "andy" is a variable and not the operator "and".
    EXPECT_EQ(eval("ab + a", vars({{"a", 1}, {"ab", 10}})), "11");
    EXPECT_EQ(eval("A + AB", vars({{"ab", 10}, {"a", 1}})), "11");
    EXPECT_EQ(eval("andy + 1", vars({{"andy", 4}})), "5");
    EXPECT_EQ(eval("x", vars({{"1x", 3}})), "error 1055");
    EXPECT_EQ(eval("x", vars({{"", 3}})), "error 1055");
    // A name may have 64 characters. With 65 the table entry is refused (1055); with 64 the entry
    // is accepted and only the unknown x in the text fails (1024).
    EXPECT_EQ(eval("x", vars({{std::string(65, 'a'), 3}})), "error 1055");
    EXPECT_EQ(eval("x", vars({{std::string(64, 'a'), 3}})), "error 1024");
    EXPECT_EQ(eval("a$! + 1", vars({{"a$!", 3}})), "4");
    EXPECT_EQ(eval(std::string(65, 'q'), vars({}), 1), "error 1018");
    // Globals exactly as written.
    SetGlobals(L);
    EXPECT_EQ(eval("g + 1", vars({}), -1, 1), "6");
    EXPECT_EQ(eval("G + 1", vars({}), -1, 1), "8");
    // A global that holds a string gives the same error as a missing one; nodeclare turns the
    // missing one into 0.
    EXPECT_EQ(eval("s + 1", vars({}), -1, 1), "error 1629");
    EXPECT_EQ(eval("missing + 1", vars({}), -1, 1), "error 1629");
    EXPECT_EQ(eval("missing + 1", vars({}), 1, 1), "1");
    EXPECT_EQ(eval("x + g", vars({{"x", 2}}), -1, 1), "7");
    // Wrong kinds of option values.
    auto notTable = [](VMState *L) {
        vm_NewTable(L);
        vm_PushCString(L, "variables");
        vm_PushNumber(L, 1);
        vm_SetTable(L, -3);
    };
    // The text "1" uses no variable, so these errors show that the option table is checked even
    // when nothing needs it.
    EXPECT_EQ(eval("1", notTable), "error 1140");
    auto entryNotTable = [](VMState *L) {
        vm_NewTable(L);
        vm_PushCString(L, "variables");
        vm_NewTable(L);
        vm_PushNumber(L, 1);
        vm_RawSetIndex(L, -2, 0);
        vm_SetTable(L, -3);
    };
    EXPECT_EQ(eval("1", entryNotTable), "error 1140");
    auto noName = [](VMState *L) {
        vm_NewTable(L);
        vm_PushCString(L, "variables");
        vm_NewTable(L);
        vm_NewTable(L);
        vm_RawSetIndex(L, -2, 0);
        vm_SetTable(L, -3);
    };
    EXPECT_EQ(eval("1", noName), "error 1055");
    // Options that are no table at all are raised as an error, not returned as a code.
    EXPECT_EQ(Call("Eval", {S("1"), N(3)}).raised, ERR_TABEXPECTED);
}

TEST_F(StrLib, EvalAgreesWithPythonOnRandomTrees)
{
    int status = 0;
    const std::string cases = mvtest::run(
        "/usr/bin/python3 '" + std::string(MV_SOURCE_DIR) + "/tests/libs/eval_oracle.py' 5000 11", &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(cases);
    std::string line;
    int checked = 0, failures = 0;
    while (std::getline(in, line)) {
        // Each line holds the expression, a '#' and Python's answer.
        const size_t tab = line.find('#');
        const std::string text = line.substr(0, tab), want = line.substr(tab + 1);
        const Outcome o = Call("Eval", {S(text)});
        std::string got;
        if (o.Code()) {
            got = "error " + std::to_string(o.Code());
        } else if (std::isnan(o.Num())) {
            got = "nan";
        } else {
            char buffer[64];
            snprintf(buffer, sizeof buffer, "%.17g", o.Num());
            got = buffer;
        }
        // Prints the first 20 mismatches only, which is enough to fail the test without flooding
        // the log.
        if (got != want && failures++ < 20)
            ADD_FAILURE() << text << "\n  library: " << got << "\n  python:  " << want;
        checked++;
    }
    // Must equal the count passed to the script above; it catches output that ends early.
    EXPECT_EQ(checked, 5000);
}

}  // namespace
