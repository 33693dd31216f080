// Operators and metamethods as programs see them: comparisons with their nil rules, the integer
// and bitwise operators against an independent model, concatenation and indexing.
#include "vm_exec_test.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm_ops.h"

namespace {

// ---- comparisons ----

struct CompareCase {
    const char *op;    // testeq, testlt, testle
    // Pasted unchanged into the listing, so string literals carry their own quotes and escapes.
    const char *a;     // a literal, or {} for a new table
    const char *b;
    // Holds either the recorded result or the error code as text, so one comparison checks both.
    // In the rows, 1130 is a number against a string, and 1030 is a comparison involving a table
    // that has no answer.
    const char *expected;  // "1", "0", or an error code
};

// For equality nil matches 0, the empty string, a string that begins with a zero byte, and itself.
// In an ordering against a number it counts as 0: nil < 1 holds and nil < -1 doesn't. Against a
// non-empty string both orderings give 0 either way round, with no error. Against a table,
// equality is 0 but ordering raises. Two {} operands are separate tables and so unequal.
const CompareCase kCompareCases[] = {
    {"testeq", "nil", "0", "1"},     {"testeq", "nil", "\"\"", "1"},   {"testeq", "\"\"", "nil", "1"},
    {"testeq", "0", "nil", "1"},     {"testeq", "nil", "nil", "1"},    {"testeq", "nil", "1", "0"},
    {"testeq", "nil", "\"a\"", "0"}, {"testeq", "nil", "{}", "0"},     {"testeq", "{}", "nil", "0"},
    {"testeq", "nil", "\"\\0a\"", "1"},
    {"testeq", "1", "\"1\"", "1130"}, {"testeq", "\"1\"", "1", "1130"}, {"testeq", "{}", "1", "1030"},
    {"testeq", "\"a\"", "{}", "1030"}, {"testeq", "1", "1", "1"},       {"testeq", "nan", "nan", "0"},
    {"testeq", "\"ab\"", "\"ab\"", "1"}, {"testeq", "{}", "{}", "0"},
    {"testlt", "nil", "1", "1"},     {"testlt", "nil", "-1", "0"},     {"testlt", "nil", "nil", "0"},
    {"testlt", "nil", "\"a\"", "0"}, {"testlt", "nil", "{}", "1030"},  {"testlt", "1", "nil", "0"},
    {"testlt", "-1", "nil", "1"},    {"testlt", "\"a\"", "nil", "0"},  {"testlt", "{}", "nil", "1030"},
    {"testlt", "1", "\"2\"", "1130"}, {"testlt", "\"a\"", "\"b\"", "1"}, {"testlt", "{}", "{}", "1030"},
    {"testlt", "2", "1", "0"},
    {"testle", "nil", "nil", "1"},   {"testle", "nil", "0", "1"},      {"testle", "nil", "-1", "0"},
    {"testle", "1", "nil", "0"},     {"testle", "-1", "nil", "1"},     {"testle", "0", "nil", "1"},
    {"testle", "nil", "\"a\"", "0"}, {"testle", "\"a\"", "nil", "0"},  {"testle", "nil", "{}", "1030"},
    {"testle", "{}", "nil", "1030"}, {"testle", "1", "\"1\"", "1130"}, {"testle", "\"a\"", "\"a\"", "1"},
    {"testle", "\"b\"", "\"a\"", "0"}, {"testle", "{}", "{}", "1030"},
};

// Emits the one instruction that puts the operand into the register; which instruction it is
// depends on the text.
std::string vm_test_LoadOperand(int reg, const char *text)
{
    std::string r = "r" + std::to_string(reg);
    // Converted to std::string first because comparing two const char pointers would compare
    // addresses.
    if (std::string(text) == "{}")
        return "  newtable " + r + ", 0, 0\n";
    // loadnil takes the first and last register of a range; naming the same one twice clears just
    // that one.
    if (std::string(text) == "nil")
        return "  loadnil " + r + ", " + r + "\n";
    return "  loadconst " + r + ", " + text + "\n";
}

// Turns a comparison into a recorded 1 or 0. If it holds, the jump after the test runs and r2 gets
// 1 at t. If it doesn't, the jump is skipped, and "loadflag r2, 0, 1" stores 0 and skips the next
// instruction, landing on rec.
std::string vm_test_CompareListing(const char *op, const char *a, const char *b)
{
    // a always goes to r0 and b to r1, so the order of the arguments is the order of the
    // comparison.
    return vm_test_LoadOperand(0, a) + vm_test_LoadOperand(1, b) + "  " + op +
           " 1, r0, r1\n  jump t\n  loadflag r2, 0, 1\nt:\n  loadflag r2, 1\n  rec r2\n  return\n";
}

// Joins the VM fixture with a table row as parameter, so each row runs as a test of its own.
class CompareSuite : public ExecFixture, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareSuite, GivesTheNumberOrRaises)
{
    const CompareCase &c = GetParam();
    int code = Run(vm_test_CompareListing(c.op, c.a, c.b));
    // A nonzero code takes precedence over the output, since a comparison that raised never
    // reaches rec.
    std::string got = code ? std::to_string(code) : Output();
    EXPECT_EQ(got, c.expected) << c.a << " " << c.op << " " << c.b;
}

// No name function is given, so the rows are numbered; the failure message above supplies the
// operands and the operator.
INSTANTIATE_TEST_SUITE_P(NilRulesAndMixes, CompareSuite, ::testing::ValuesIn(kCompareCases));

// ---- the integer and bitwise operators against the model ----

const char *const kModelOps[] = {"divint", "mod", "bor", "band", "bxor", "shl", "shr", "bnot"};

// Operands for every pair of a and b. The fixed values sit where a conversion or a shift can go
// wrong: both zeros, fractions on either side of zero, shift counts around 32 and 64, and the
// neighbourhood of 2^31, 2^32, 2^53 and 2^63. Forty pseudo-random values fill the gaps between
// them.
std::vector<double> vm_test_Operands()
{
    std::vector<double> v = {0.0, -0.0, 1, -1, 2, 7, -7, 0.5, -0.5, 0.999, -0.999, 1.5, -1.5, 3.75, -3.75,
                             31, 32, 33, 63, 64, 65, -32, 100,
                             2147483648.0, -2147483648.0, 2147483647.0, -2147483649.0,
                             4294967296.0, -4294967296.0, 4294967295.0, 4294967297.0, 4294967301.5,
                             9007199254740992.0, -9007199254740992.0, 9007199254740994.0,
                             9223372036854775808.0, -9223372036854775808.0, 1e19, 1e300, -1e300};
    // The seed is fixed, so a mismatch seen once shows up again on the next run.
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 40; i++) {
        // A power of two from 2^0 to 2^69, so the values spread over magnitudes and reach beyond
        // 64 bits.
        double scale = std::ldexp(1.0, int(rng() % 70));
        // The draw lies in 0 to 2000000 and maps to -1 to 1 before scaling. A draw of 1500000
        // gives 0.5, and with a scale of 1024 the operand is 512.
        double x = (double(rng() % 2000001) / 1000000.0 - 1.0) * scale;
        // Every fourth value is cut to a whole number, as the others nearly all have a fraction at
        // small scales.
        v.push_back(i % 4 == 0 ? std::trunc(x) : x);
    }
    return v;
}

// Hexadecimal floating-point text is exact, so a double reaches the model and is compared without
// decimal rounding. It also keeps -0 apart from 0, which a plain == would not.
std::string vm_test_Hex(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", d);
    return text;
}

class ArithmeticModel : public ExecFixture {};

// Writes all cases to a file, lets the Python model answer them line by line, then runs each case
// in the VM and compares. Case j, input line j and answer j belong together, so nothing may
// reorder or drop one of them.
TEST_F(ArithmeticModel, IntegerAndBitwiseOperatorsMatchTheModel)
{
    // The environment variable overrides the directory compiled in, for a source tree that has
    // moved since the build.
    const char *src = std::getenv("MV_SOURCE_DIR");
    std::string model = std::string(src ? src : MV_SOURCE_DIR) + "/tests/vm/vm_ops_arith_model.py";
    // A machine without python3 skips the test and doesn't fail it. The probe comes before the
    // temporary file is made, so a skip leaves nothing behind.
    if (std::system("python3 -c 'pass' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";

    std::vector<double> operands = vm_test_Operands();
    // Must be a writable array, because mkstemp replaces the X characters in place.
    char inPath[] = "/tmp/mv_arith_in_XXXXXX";
    int fd = mkstemp(inPath);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the file is opened again as a stream.
    close(fd);
    std::string outPath = std::string(inPath) + ".out";
    std::vector<std::tuple<std::string, double, double>> cases;
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before the
        // model reads it.
        std::ofstream in(inPath);
        for (const char *op : kModelOps)
            for (double a : operands)
                for (double b : operands) {
                    // bnot has one operand, so pairing it with every b would just repeat work.
                    // Both 0.0 and -0.0 pass this test, because they compare equal.
                    if (std::string(op) == "bnot" && b != 0.0)
                        continue;
                    // Recorded in the same step as the line written, which keeps the two in the
                    // same order.
                    cases.emplace_back(op, a, b);
                    in << op << " " << vm_test_Hex(a) << " " << vm_test_Hex(b) << "\n";
                }
    }
    std::string cmd = "python3 " + model + " < " + inPath + " > " + outPath;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(outPath);
    std::vector<std::string> expected;
    for (std::string line; std::getline(out, line);)
        expected.push_back(line);
    // Removed before the count is checked, so a wrong count doesn't leave the files behind.
    std::remove(inPath);
    std::remove(outPath.c_str());
    // Has to stop the test, since the loop below indexes the answers by case number.
    ASSERT_EQ(expected.size(), cases.size());

    // Each operator twice: numbers take the loop's inline path, a string operand the general
    // rule with its conversion.
    std::map<std::string, VMValue> programs;
    // Each program is loaded once and called for every pair; it reads its operands from globals,
    // so nothing is assembled again.
    for (const char *op : kModelOps) {
        std::string body = std::string(op) == "bnot" ? "  bnot r2, r0\n" : std::string("  ") + op + " r2, r0, r1\n";
        Load("  getglobal r0, \"a\"\n  getglobal r1, \"b\"\n" + body + "  rec r2\n  return\n");
        // Pops the loaded function. From here on only a C++ map holds it, which is why it is
        // handed to Keep as well.
        programs[op] = *--L->top;
        Keep(programs[op]);
    }
    int mismatches = 0;
    for (size_t j = 0; j < cases.size(); j++) {
        auto &[op, a, b] = cases[j];
        // Only the left operand becomes text; one string is enough to leave the inline path.
        for (int asText = 0; asText < 2; asText++) {
            VMValue va, vb;
            vm_SetNumber(&va, a);
            vm_SetNumber(&vb, b);
            if (asText) {
                char text[40];
                // Seventeen significant digits bring any double back exactly, so the text form
                // must give the same result as the number.
                std::snprintf(text, sizeof text, "%.17g", a);
                va = Str(text);
            }
            SetGlobal("a", va);
            SetGlobal("b", vb);
            // The check below wants exactly one record, so those of the previous call have to go.
            output.clear();
            int code = CallValue(programs[op]);
            std::string got;
            // The model writes E1089 for a division by zero, so the VM's error is turned into the
            // same word and compares like any other result.
            if (code == ERR_ZERODIVISION)
                got = "E1089";
            else if (code != 0 || output.size() != 1)
                got = "code " + std::to_string(code);
            else
                got = vm_test_Hex(std::strtod(output[0].c_str(), nullptr));
            // Both sides are parsed and printed again by the same function, so a difference in
            // spelling, such as 3 against 3.0, is no mismatch.
            std::string want = expected[j] == "E1089" ? "E1089" : vm_test_Hex(std::strtod(expected[j].c_str(), nullptr));
            // The counter moves only on a difference and counts all of them, but just the first 20
            // are printed, so a broken operator doesn't flood the log.
            if (got != want && ++mismatches <= 20)
                ADD_FAILURE() << op << "(" << a << ", " << b << ")" << (asText ? " with a text operand" : "")
                              << ": got " << got << ", model " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// ---- the operator rules with their edge cases ----

const ExecCase kOperatorCases[] = {
    {"NilPlusOne", "  loadnil r0, r0\n  add r1, r0, 1\n  rec r1\n  return\n", "1", 0},
    {"TextPlusOne", "  loadconst r0, \"10\"\n  add r1, r0, 1\n  rec r1\n  return\n", "11", 0},
    {"TablePlusOne", "  newtable r0, 0, 0\n  add r1, r0, 1\n  return\n", "", ERR_WRONGOP},
    {"UnconvertibleText", "  loadconst r0, \"ten\"\n  mul r1, r0, 2\n  return\n", "", ERR_WRONGOP},
    {"IntegerDivision", "  divint r0, 7, 2\n  divint r1, -7, 2\n  mod r2, -7, 2\n  mod r3, 7.9, -2.5\n  rec r0, r1, r2, r3\n  return\n",
     "3 -3 -1 1", 0},
    {"ModuloByAHalf", "  loadconst r0, 5\n  mod r1, r0, 0.5\n  return\n", "", ERR_ZERODIVISION},
    {"DivideByZero", "  loadconst r0, 5\n  div r1, r0, 0\n  return\n", "", ERR_ZERODIVISION},
    {"DivideByMinusZero", "  loadconst r0, 0\n  neg r0, r0\n  div r1, 5, r0\n  return\n", "", ERR_ZERODIVISION},
    {"DivideByNil", "  loadnil r0, r0\n  div r1, 5, r0\n  return\n", "", ERR_ZERODIVISION},
    {"DivisionIsIeeeOtherwise", "  div r0, 1, 3\n  div r1, -1, 1e-320\n  rec r1\n  return\n", "-inf", 0},
    {"BitwiseRules", "  bor r0, -1, 0\n  shl r1, 1, 32\n  shl r2, 1, 64\n  bor r3, 4294967296, 0\n  shr r4, -1, 28\n  rec r0, r1, r2, r3, r4\n  return\n",
     "4294967295 0 1 0 15", 0},
    {"PowerOfTheMathsLibrary", "  pow r0, 2, 0.5\n  pow r1, 10, -2\n  rec r0, r1\n  return\n", "1.4142135623730951 0.01", 0},
};

// Takes its rows from the table above, where a row has a name, a listing, the expected output and
// the code.
class OperatorSuite : public ExecFixture, public ::testing::WithParamInterface<ExecCase> {};

// The table pins down how operands are cut: mod 7.9, -2.5 works on 7 and -2 and gives 1, and 5 mod
// 0.5 raises a division by zero because 0.5 becomes 0. Division truncates towards zero, so -7 by 2
// is -3 with remainder -1. Bitwise results are unsigned 32-bit: -1 is 4294967295, shifted right by
// 28 it is 15, and 2^32 becomes 0.
TEST_P(OperatorSuite, RecordsWhatItShould)
{
    const ExecCase &c = GetParam();
    EXPECT_EQ(Run(c.listing), c.code);
    // Checked for raising rows too: their expected text is empty, so nothing may be recorded
    // before the error.
    EXPECT_EQ(Output(), c.expected);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rules, OperatorSuite, ::testing::ValuesIn(kOperatorCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- string order ----

// A collation that reverses code-point order, so that the two string orders can be told apart.
int32_t vm_test_ReverseCollation(const char *a, const char *b, int32_t caseSensitive)
{
    // Negating the result swaps less and greater and leaves equal strings equal.
    return -chr_CodePointCompare(a, b, caseSensitive);
}

class StringOrder : public ExecFixture {};

// With the reversed collation "b" < "a" holds, yet "b" <= "a" doesn't, so only testlt consults the
// collation. Once it is removed, testlt gives 0 again.
TEST_F(StringOrder, LessThanUsesTheEncodingAwareCompareAndLessOrEqualByteOrder)
{
    // The encoding and the collation are set outside the VM state and would carry over into later
    // tests, so both are put back. The checks between use EXPECT, because an ASSERT would return
    // before that happens.
    Encoding saved = chr_GetEncoding();
    chr_SetEncoding(ENCODING_UTF8);
    chr_SetCollateFunc(vm_test_ReverseCollation);
    EXPECT_EQ(Run(vm_test_CompareListing("testlt", "\"b\"", "\"a\"")), 0);
    EXPECT_EQ(Output(), "1");
    EXPECT_EQ(Run(vm_test_CompareListing("testle", "\"b\"", "\"a\"")), 0);
    EXPECT_EQ(Output(), "0");
    chr_SetCollateFunc(nullptr);
    EXPECT_EQ(Run(vm_test_CompareListing("testlt", "\"b\"", "\"a\"")), 0);
    EXPECT_EQ(Output(), "0");
    chr_SetEncoding(saved);
}

// A zero byte ends a piece but not the string. For "a\0b" and "a\0c" the first pieces are equal
// and b against c decides. "a" is less than "a\0" because it ends first, although a C string
// compare would call them equal.
TEST_F(StringOrder, ComparesPieceByPieceAcrossZeroBytes)
{
    struct {
        const char *op, *a, *b, *expected;
    } cases[] = {
        {"testlt", "\"a\\0b\"", "\"a\\0c\"", "1"}, {"testlt", "\"a\\0c\"", "\"a\\0b\"", "0"},
        {"testlt", "\"a\"", "\"a\\0\"", "1"},      {"testlt", "\"a\\0\"", "\"a\"", "0"},
        {"testle", "\"a\\0\"", "\"a\"", "0"},      {"testle", "\"a\\0x\"", "\"a\\0x\"", "1"},
        {"testlt", "\"\\0b\"", "\"\\0a\"", "0"},   {"testle", "\"\\0a\"", "\"\\0b\"", "1"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(Run(vm_test_CompareListing(c.op, c.a, c.b)), 0);
        EXPECT_EQ(Output(), c.expected) << c.a << " " << c.op << " " << c.b;
    }
}

// ---- metamethods ----

class Metamethods : public ExecFixture {
protected:
    // The base set-up has to come first: SetNative needs the state that it prepares.
    void SetUp() override
    {
        ExecFixture::SetUp();
        // Records its arguments and returns nothing (a nil result).
        SetNative("recnil", [](VMState *S) {
            // Runs before the result is pushed, so that the nil isn't taken for another argument.
            // The 1 returned below is the number of results.
            Record(S);
            vm_SetNil(S->top++);
            return 1;
        });
        // Returns its second argument twice over as text: a value for __index and __concat.
        SetNative("echo", [](VMState *S) {
            *S->top = S->base[1];
            // Converts the copy in the free slot at the top, and the slot is counted as pushed
            // only afterwards. A value that has no text form, such as a table, stays what it is.
            vm_ValueToString(S, S->top);
            S->top++;
            return 1;
        });
        // Answers 1 whatever it is given, so a comparison that reaches it counts as true.
        SetNative("yes", [](VMState *S) {
            vm_SetNumber(S->top++, 1);
            return 1;
        });
    }
};

// A missing field normally raises an error, but once an __index function has answered, its nil is
// the result. The first output line is the call's arguments, table and key, and the second is the
// value read.
TEST_F(Metamethods, IndexFunctionReturningNilIsAValue)
{
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "recnil"
  setindex r1, "__index", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  getindex r2, r0, "k"
  rec r2
  return
)"),
              0);
    EXPECT_EQ(Output(), "table 'k'\nnil");
}

TEST_F(Metamethods, IndexTableChainIsFollowedAndLimited)
{
    // t0 with a chain of n __index tables; the last one holds "k".
    auto chain = [](int n) {
        // Registers r6, r7 and r8 are the loop's counter, limit and step. Entering at forstep adds
        // the step before the first round, so the body runs for 1 to n and makes n links. Each
        // round gives the table in r11 a metatable whose __index is a new table, then moves r11 on
        // to that one; r0 remains the start of the chain.
        return "  newtable r0, 0, 0\n  move r11, r0\n  loadconst r6, 0\n  loadconst r7, " + std::to_string(n) +
               "\n  loadconst r8, 1\n  jump next\nbody:\n"
               "  newtable r1, 0, 0\n  newtable r2, 0, 0\n  setindex r2, \"__index\", r1\n"
               "  getglobal r3, \"setmeta\"\n  move r4, r11\n  move r5, r2\n  call r3, args=2, results=0\n"
               "  move r11, r1\nnext:\n  forstep r6, body\n  setindex r11, \"k\", \"found\"\n"
               "  getindex r4, r0, \"k\"\n  rec r4\n  return\n";
    };
    // A chain of 100 links is still followed to the end; the 101st raises.
    EXPECT_EQ(Run(chain(100)), 0);
    EXPECT_EQ(Output(), "'found'");
    EXPECT_EQ(Run(chain(101)), ERR_INTERNAL1);
    EXPECT_EQ(ErrorText(ERR_INTERNAL1), "Internal limit reached! Error code #1.");
}

// The same chain built with __newindex. The store goes in at r0 and the read is made on r11, the
// last table, which shows that the value travelled the whole way.
TEST_F(Metamethods, NewIndexTableChainIsLimited)
{
    auto chain = [](int n) {
        return "  newtable r0, 0, 0\n  move r11, r0\n  loadconst r6, 0\n  loadconst r7, " + std::to_string(n) +
               "\n  loadconst r8, 1\n  jump next\nbody:\n"
               "  newtable r1, 0, 0\n  newtable r2, 0, 0\n  setindex r2, \"__newindex\", r1\n"
               "  getglobal r3, \"setmeta\"\n  move r4, r11\n  move r5, r2\n  call r3, args=2, results=0\n"
               "  move r11, r1\nnext:\n  forstep r6, body\n  setindex r0, \"k\", \"stored\"\n"
               "  getindex r4, r11, \"k\"\n  rec r4\n  return\n";
    };
    EXPECT_EQ(Run(chain(100)), 0);
    EXPECT_EQ(Output(), "'stored'");
    EXPECT_EQ(Run(chain(101)), ERR_INTERNAL1);
    // The error code is the same as for a chain of __index tables; only the number in the text
    // tells the two limits apart.
    EXPECT_EQ(ErrorText(ERR_INTERNAL1), "Internal limit reached! Error code #2.");
}

// The first write creates the key with nil and calls the function. The second finds the key, but
// as its value is nil the function is called again and the 6 isn't stored either.
TEST_F(Metamethods, NewIndexFunctionRunsAfterTheKeyIsCreated)
{
    // A key whose value is nil keeps no string alive: the program's constant "x" must stay the
    // same string for the lookup below to find the created key.
    VMValue key = Str("x");
    Keep(key);
    // The table is also put into a global so that it can be inspected after the program has ended.
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  setglobal r0, "t"
  newtable r1, 0, 0
  getglobal r2, "recnil"
  setindex r1, "__newindex", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  setindex r0, "x", 5
  setindex r0, "x", 6
  return
)"),
              0);
    // Both writes reach the function: the created key holds nil.
    EXPECT_EQ(Output(), "table 'x' 5\ntable 'x' 6");
    // A lookup that finds nothing returns the address of the shared nil, so comparing addresses
    // separates a key that holds nil from a missing key.
    const VMValue *slot = vm_TableGet(vm_AsTable(Global("t")), &key);
    EXPECT_NE(slot, &vm_NilValue);
    EXPECT_TRUE(vm_IsNil(slot));
}

// A string key is shown in quotes and a number without them, in the VM's own number format, so
// 1e20 appears as 1e+20.
TEST_F(Metamethods, MissingFieldMessages)
{
    EXPECT_EQ(Run("  newtable r0, 0, 0\n  getindex r1, r0, \"width\"\n  return\n"), ERR_FIELDINIT);
    EXPECT_EQ(ErrorText(ERR_FIELDINIT), "Table field \"width\" was not initialized!");
    EXPECT_EQ(Run("  newtable r0, 0, 0\n  getindex r1, r0, 1.5\n  return\n"), ERR_FIELDINIT);
    EXPECT_EQ(ErrorText(ERR_FIELDINIT), "Table field 1.5 was not initialized!");
    EXPECT_EQ(Run("  newtable r0, 0, 0\n  getindex r1, r0, 1e20\n  return\n"), ERR_FIELDINIT);
    EXPECT_EQ(ErrorText(ERR_FIELDINIT), "Table field 1e+20 was not initialized!");
    // A very long key is cut to the argument's room.
    std::string longKey(3000, 'k');
    EXPECT_EQ(Run("  newtable r0, 0, 0\n  getindex r1, r0, \"" + longKey + "\"\n  return\n"), ERR_FIELDINIT);
    std::string text = ErrorText(ERR_FIELDINIT);
    // The opening quote and 1022 letters make 1023 characters; the closing quote is cut off along
    // with the rest of the key.
    EXPECT_EQ(text, "Table field \"" + std::string(1022, 'k') + " was not initialized!");
}

// Only getindex complains about a missing field. method leaves nil in r2 where the function would
// be, and still copies the object to r3, which is the table at the end of the output.
TEST_F(Metamethods, MissingFieldIsNilThroughGlobalsAndMethods)
{
    EXPECT_EQ(Run(R"(
  getglobal r0, "nothing"
  newtable r1, 0, 0
  method r2, r1, "nothing"
  rec r0, r2, r3
  return
)"),
              0);
    EXPECT_EQ(Output(), "nil nil table");
}

// Reading from a number and writing to a string raise the same error, so neither type is indexable
// by a program.
TEST_F(Metamethods, IndexingANonTableRaises)
{
    EXPECT_EQ(Run("  loadconst r0, 5\n  getindex r1, r0, \"x\"\n  return\n"), ERR_TABLEDECLA);
    EXPECT_EQ(Run("  loadconst r0, \"s\"\n  setindex r0, \"x\", 1\n  return\n"), ERR_TABLEDECLA);
}

// The register holds only nil when the call fails, yet the message names the global it was read
// from. Indexing a nil global names it in the same way, as a table.
TEST_F(Metamethods, CallingAMissingFunctionNamesIt)
{
    EXPECT_EQ(Run("  getglobal r0, \"nothere\"\n  call r0, args=0, results=0\n  return\n"), ERR_FUNCDECLA);
    EXPECT_EQ(ErrorText(ERR_FUNCDECLA), "Function nothere() not found!");
    // Here the table exists and only its field is missing, so the error is the one for fields.
    EXPECT_EQ(Run("  newtable r0, 0, 0\n  getindex r1, r0, \"box\"\n  return\n"), ERR_FIELDINIT);
    EXPECT_EQ(Run("  getglobal r0, \"box\"\n  getindex r1, r0, \"w\"\n  return\n"), ERR_TABLEDECLA);
    EXPECT_EQ(ErrorText(ERR_TABLEDECLA), "Table box{} not found!");
}

// Both tables share one metatable, so a comparison finds the same handler on either side.
TEST_F(Metamethods, ArithmeticConcatenationAndComparisonMetamethods)
{
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "echo"
  setindex r1, "__add", r2
  setindex r1, "__concat", r2
  setindex r1, "__unm", r2
  getglobal r2, "yes"
  setindex r1, "__eq", r2
  setindex r1, "__lt", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  newtable r5, 0, 0
  getglobal r2, "setmeta"
  move r3, r5
  move r4, r1
  call r2, args=2, results=0
  add r6, r0, 7
  loadconst r7, "x"
  move r8, r0
  concat r9, r7, r8
  neg r10, r0
  testeq 1, r0, r5
  jump eq
  loadflag r11, 0, 1
eq:
  loadflag r11, 1
  testle 1, r0, r5       ; no __le: not (r5 < r0)
  jump le
  loadflag r12, 0, 1
le:
  loadflag r12, 1
  rec r6, r9, r10, r11, r12
  return
)"),
              0);
    // echo returns its second argument: the 7 for __add, the table for __concat, and an empty text
    // for __unm, which has no second operand. __eq answers 1. testle falls back on __lt with the
    // operands swapped and negates the answer, so that 1 becomes 0.
    EXPECT_EQ(Output(), "'7' table '' 1 0");
}

// The call passes one argument, but the handler receives two: the called table is put in front and
// "arg" moves up by one.
TEST_F(Metamethods, CallMetamethodGetsTheValueFirst)
{
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "recnil"
  setindex r1, "__call", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  move r2, r0
  loadconst r3, "arg"
  call r2, args=1, results=0
  return
)"),
              0);
    EXPECT_EQ(Output(), "table 'arg'");
}

// ---- concatenation limits ----

TEST_F(Metamethods, ConcatenatedLengthAboveTheLimitRaises)
{
    // Two strings whose lengths add up past 2^32 - 3; the limit is checked before any byte is
    // copied, so the strings need no real bytes behind them.
    struct {
        VMString s;
        char bytes[8];
    } big[2] = {};
    big[0].s.header.kind = VT_STRING;
    // 0x80000000 + 0x7FFFFFFE is 0xFFFFFFFE, or 4294967294, one more than the limit of 4294967293.
    // The sum still fits in 32 bits, so the check is tested at its edge and not through a wrap to
    // a small number.
    big[0].s.length = 0x80000000u;
    big[1].s.header.kind = VT_STRING;
    big[1].s.length = 0x7FFFFFFEu;
    // Static because the native below is a lambda without captures, which can reach static
    // variables but not the locals of the test. The pointers are good only while this test runs.
    static VMString *pieces[2];
    pieces[0] = &big[0].s;
    pieces[1] = &big[1].s;
    // Pushes both strings and returns 2, the number of results the program asks for in r0 and r1.
    SetNative("bigpieces", [](VMState *S) {
        vm_SetObject(S->top++, VT_STRING, pieces[0]);
        vm_SetObject(S->top++, VT_STRING, pieces[1]);
        return 2;
    });
    EXPECT_EQ(Run("  getglobal r0, \"bigpieces\"\n  call r0, args=0, results=2\n  concat r2, r0, r1\n  return\n"),
              ERR_INTERNAL);
}

} // namespace
