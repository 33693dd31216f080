// The math library's commands as a script calls them: the rules of each row, the two integer
// readings, NaN and infinity, the returned and the raised errors.
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "core/os/os.h"
#include "libs/math_fixture.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using mathtest::Bits;
using mathtest::CallResult;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to itself, so tests that expect it use std::isnan or compare bit patterns,
// not EXPECT_EQ on the value.
const double kNaN = std::nan("");
// Type codes for the type argument of Rol, Ror, Cast and RndStrong. They are doubles because Call
// pushes its arguments as numbers.
constexpr double kINTEGER = 1, kSTRING = 3, kSHORT = 6, kBYTE = 7;

// Adds nothing to the fixture but a suite name. Each TEST_F still gets its own VM from SetUp, so
// no stack content carries over from one test to the next.
class MathLib : public mathtest::MathVM {};

struct Case {
    const char *name;
    std::vector<double> args;
    // The number the command must give, or in ReturnedErrorsComeBeforeAnyResult the error code it
    // must return.
    double expected;
};

TEST_F(MathLib, RowsGiveTheirValues)
{
    // Each row is checked by exact equality. For Rol {0x12345, 4, kSHORT}, the value is first cut
    // to 16 bits, 0x2345, and turning that left by four bits brings the top 2 round to the bottom:
    // 0x3452. Wrap {25, 0, 10} gives 15 and not 5, because the range is taken off once and not
    // repeatedly.
    const Case cases[] = {
        // Rounding: ties to even, the signed 32-bit range, NaN at the bottom of it.
        {"Round", {2.5}, 2},
        {"Round", {3.5}, 4},
        {"Round", {-2.5}, -2},
        {"Round", {-0.5}, 0},
        {"Round", {1e10}, 2147483647},
        {"Round", {-1e10}, -2147483648.0},
        {"Round", {kInf}, 2147483647},
        {"Round", {kNaN}, -2147483648.0},
        {"Round", {2147483646.5}, 2147483646},
        {"Ceil", {1e15 + 0.5}, 1e15 + 1},
        {"Floor", {-3e12 - 0.5}, -3e12 - 1},
        {"Int", {-7.75}, -7},
        {"Int", {1e17}, 1e17},
        {"Frac", {-7.75}, -0.75},
        {"Abs", {-3}, 3},
        {"Sgn", {-0.1}, -1},
        {"Sgn", {7}, 1},
        {"Sgn", {0}, 0},
        {"Sgn", {kNaN}, 0},
        // Comparisons and tolerances.
        {"NearlyEqual", {0, 0}, 0},
        {"NearlyEqual", {1, 1}, 1},
        {"NearlyEqual", {1, 1 + 8.881784197001252e-16}, 0},
        {"NearlyEqual", {1, 1 + 4.440892098500626e-16}, 1},
        {"NearlyEqual", {1e20, 1e20 + 16384}, 1},
        {"Wrap", {12, 0, 10}, 2},
        {"Wrap", {-3, 0, 10}, 7},
        {"Wrap", {25, 0, 10}, 15},
        {"Wrap", {10, 0, 10}, 0},
        {"Wrap", {0, 0, 10}, 0},
        {"Limit", {-1, 0, 10}, 0},
        {"Limit", {11, 0, 10}, 10},
        {"Limit", {4.5, 0, 10}, 4.5},
        {"Min", {3, 1, 2}, 1},
        {"Max", {3, 1, 7, 2}, 7},
        {"Min", {3, kNaN, 1}, 1},
        {"Max", {3, kNaN}, 3},
        {"Add", {0.1, 0.2}, 0.1 + 0.2},
        {"Sub", {1, 3}, -2},
        {"Mul", {1.5, -4}, -6},
        {"Div", {7, 2}, 3.5},
        {"RawDiv", {1, 0}, kInf},
        {"RawDiv", {-1, 0}, -kInf},
        {"Mod", {-7, 3}, -1},
        {"Mod", {7.5, -2}, 1.5},
        {"Rt", {27, 3}, 3},
        {"Rt", {16, 0.5}, 256},
        {"Pi", {}, 3.141592653589793},
        {"Log", {8, 2}, 3},
        {"Ld", {1024}, 10},
        {"Deg", {3.141592653589793}, 180},
        {"Rad", {180}, 3.141592653589793},
        {"LdExp", {3, 4}, 48},
        {"LdExp", {3, 4.9}, 48},
        {"LdExp", {1, -1075}, 0},
        {"Rnd", {0}, 0},
        {"Rnd", {0.9}, 0},
        // Narrow shifts: integers, the count's low six bits.
        {"Shl", {1, 32}, 0},
        {"Shl", {1, 31}, 2147483648.0},
        {"Shl", {3, 64}, 3},
        {"Shl", {1, -1}, 0},
        {"Shl", {0xFFFFFFFF, 4}, 0xFFFFFFF0},
        {"Shl", {-1, 1}, 0xFFFFFFFE},
        {"Shr", {-1, 28}, 15},
        {"Shr", {0x80000000, 31}, 1},
        {"Shr", {1, 33}, 0},
        {"Sar", {-8, 40}, -1},
        {"Sar", {-8, 1}, -4},
        {"Sar", {8, 40}, 0},
        {"Sar", {0x80000000, 4}, -134217728},
        {"Sar", {-8, 0.99}, -8},
        // Wide shifts: the number as a 64-bit integer.
        {"Shl", {1, 40, 1}, 1099511627776.0},
        {"Shl", {1, 63, 1}, -9223372036854775808.0},
        {"Shl", {1, 64, 1}, 0},
        {"Shl", {1, -64, 1}, 0},
        {"Shl", {1024, -3, 1}, 128},
        {"Shl", {-1, -60, 1}, 15},
        {"Shr", {1099511627776.0, 40, 1}, 1},
        {"Shr", {1, -40, 1}, 1099511627776.0},
        {"Shr", {5, 0, 1}, 5},
        {"Shr", {-16, 60, 1}, 15},
        {"Sar", {-16, 2, 1}, -4},
        {"Sar", {-1099511627776.0, 40, 1}, -1},
        {"Sar", {3, -2, 1}, 12},
        {"Sar", {-1, -1, 1}, -2},
        {"Sar", {1, 63, 1}, 0},
        {"Sar", {1, 64, 1}, 0},
        // Saturated, never undefined: beyond 2^63, infinities and NaN.
        {"Sar", {1e30, 62, 1}, 1},
        {"Sar", {-1e30, 62, 1}, -2},
        {"Sar", {kNaN, 1, 1}, 0},
        {"Shr", {1e30, 63, 1}, 1},
        {"Shr", {kInf, 1, 1}, 9223372036854775807.0},
        {"Shr", {kNaN, 1, 1}, 0},
        {"Shl", {9223372036854775808.0, 0, 1}, -9223372036854775808.0},
        {"Shl", {5, 1, 0}, 10},
        // Rotations.
        {"Rol", {0x80000001, 1}, 3},
        {"Ror", {3, 1}, 0x80000001},
        {"Rol", {1, 33}, 2},
        {"Rol", {1, -1}, 0x80000000},
        {"Ror", {1, -1}, 2},
        {"Rol", {0x8001, 1, kSHORT}, 3},
        {"Rol", {0x12345, 4, kSHORT}, 0x3452},
        {"Ror", {1, 1, kBYTE}, 0x80},
        {"Rol", {0x81, 9, kBYTE}, 3},
        {"Rol", {0x81, -1, kBYTE}, 0xC0},
        {"Ror", {0x8001, -1, kSHORT}, 3},
        {"Ror", {0x1F0, 0, kBYTE}, 0xF0},
        // Bits.
        {"BitSet", {0, 31}, 2147483648.0},
        {"BitSet", {-1, 0}, 4294967295.0},
        {"BitClear", {-1, 31}, 2147483647},
        {"BitClear", {0xFFFFFFFF, 0}, 4294967294.0},
        {"BitTest", {5, 2}, 1},
        {"BitTest", {5, 1}, 0},
        {"BitTest", {0x80000000, 31}, 1},
        {"BitXor", {0xF0F0F0F0, 0xFFFFFFFF}, 0x0F0F0F0F},
        {"BitXor", {-1, 1}, 4294967294.0},
        {"BitComplement", {0}, 4294967295.0},
        {"BitComplement", {4294967295.0}, 0},
        // Casts and byte orders.
        {"Cast", {255, 1, kBYTE}, -1},
        {"Cast", {255, 0, kBYTE}, 255},
        {"Cast", {0x1FF80, 1, kSHORT}, -128},
        {"Cast", {0x18000, 0, kSHORT}, 32768},
        {"Cast", {-1, 0, kINTEGER}, 4294967295.0},
        {"Cast", {4294967295.0, 1, kINTEGER}, -1},
        {"Cast", {0x17F, 0.5, kBYTE}, 127},
        {"EndianSwap", {0x1234, 16}, 0x3412},
        {"EndianSwap", {0xABCD1234, 16}, 0x3412},
        {"EndianSwap", {1, 32}, 16777216},
        {"EndianSwap", {0x12345678, 32}, 0x78563412},
        {"EndianSwap", {-2, 32}, 0xFEFFFFFF},
        {"IsNan", {kNaN}, 1},
        {"IsNan", {kInf}, 0},
        {"IsInf", {-kInf}, 1},
        {"IsInf", {1e308}, 0},
        {"IsFinite", {1e308}, 1},
        {"IsFinite", {kNaN}, 0},
        {"IsFinite", {kInf}, 0},
    };
    for (const Case &c : cases) {
        // std::to_string prints six decimals, so arguments that differ only in their last bits, as
        // in the NearlyEqual rows, look alike in the trace.
        std::string args;
        for (double a : c.args)
            args += std::to_string(a) + " ";
        // All rows fail at the same source line, so the trace is what tells which row it was.
        SCOPED_TRACE(std::string(c.name) + " " + args);
        // Number also expects no raised error, no returned code and exactly one result. If there
        // is no numeric result it gives -12345.678, which no row expects, so the comparison below
        // fails too.
        double got = Number(c.name, c.args);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_EQ(got, c.expected);
    }
}

TEST_F(MathLib, FloatingPointDomainErrorsGiveNaNOrInfinity)
{
    EXPECT_TRUE(std::isnan(Number("Sqrt", {-1})));
    EXPECT_EQ(Number("Log", {0, 10}), -kInf);
    EXPECT_EQ(Number("Ln", {0}), -kInf);
    // RawDiv leaves a zero divisor to the floating-point division, whereas Div returns
    // ERR_ZERODIVISION for it.
    EXPECT_TRUE(std::isnan(Number("RawDiv", {0, 0})));
    // The cube root of -8 is not given as -2: a negative number raised to a fractional power has
    // no real value, hence NaN.
    EXPECT_TRUE(std::isnan(Number("Rt", {-8, 3})));
    EXPECT_TRUE(std::isnan(Number("ASin", {2})));
    // The largest double is near e^709.78, so e^1000 overflows to infinity.
    EXPECT_EQ(Number("Exp", {1000}), kInf);
    EXPECT_TRUE(std::isnan(Number("Mod", {kInf, 2})));
}

TEST_F(MathLib, FrExpGivesMantissaAndExponent)
{
    // Each row is x, mantissa and exponent with x = m * 2^e: 8 = 0.5 * 2^4, -3 = -0.75 * 2^2,
    // 0.125 = 0.5 * 2^-2. The mantissa carries the sign and its size lies in [0.5, 1), except that
    // zero gives 0 and 0.
    for (auto [x, m, e] : {std::tuple{8.0, 0.5, 4.0}, {-3.0, -0.75, 2.0}, {0.0, 0.0, 0.0}, {0.125, 0.5, -2.0}}) {
        CallResult r = Call("FrExp", {x});
        // This must stop the test on failure, because Number(1) reads with at() and would throw if
        // the second result were absent.
        ASSERT_EQ(r.results.size(), 2u) << x;
        EXPECT_EQ(r.Number(0), m) << x;
        EXPECT_EQ(r.Number(1), e) << x;
    }
}

// These errors are the command's own return value, which CallWithCode stores in lastReturn. They
// do not unwind the protected call, so raised has to stay 0 while returned holds the code.
TEST_F(MathLib, ReturnedErrorsComeBeforeAnyResult)
{
    const Case cases[] = {
        {"Div", {1, 0}, ERR_ZERODIVISION},
        {"Div", {0, -0.0}, ERR_ZERODIVISION},
        {"Mod", {1, 0}, ERR_ZERODIVISION},
        {"Rt", {8, 0}, ERR_ZERODIVISION},
        {"Rt", {8, -3}, ERR_WRONGUSAGE},
        {"Rnd", {-1}, ERR_WRONGUSAGE},
        {"BitSet", {1, 32}, ERR_WRONGUSAGE},
        {"BitTest", {5, -1}, ERR_WRONGUSAGE},
        {"BitClear", {5, 40}, ERR_WRONGUSAGE},
        {"Rol", {1, 1, kSTRING}, ERR_WRONGUSAGE},
        {"Ror", {1, 1, 0}, ERR_WRONGUSAGE},
        {"Cast", {1, 1, 11}, ERR_WRONGUSAGE},
        {"EndianSwap", {1, 8}, ERR_WRONGUSAGE},
        {"EndianSwap", {1, 64}, ERR_WRONGUSAGE},
        {"RndStrong", {11, 4}, ERR_WRONGUSAGE},
        {"RndStrong", {kSTRING, 0}, ERR_MEM},
        {"RndStrong", {kSTRING, -1}, ERR_MEM},
    };
    for (const Case &c : cases) {
        CallResult r = Call(c.name, c.args);
        EXPECT_EQ(r.raised, 0) << c.name;
        EXPECT_EQ(r.returned, c.expected) << c.name << " " << c.args.at(1);
        // CallWithCode hands back everything left on the stack, so a value pushed before the error
        // was found would show up here.
        EXPECT_TRUE(r.results.empty()) << c.name;
    }
}

TEST_F(MathLib, ArgumentCountsAndTypesRaise)
{
    struct Count {
        const char *name;
        // How many arguments to pass; the loop fills them all with 1.0.
        size_t args;
        int raised;
    };
    const Count cases[] = {
        {"Min", 1, ERR_MISSINGPARAMTR},   {"Max", 0, ERR_MISSINGPARAMTR},
        {"Sin", 0, ERR_MISSINGPARAMTR},   {"Sin", 2, ERR_TOOMANYARGS},
        {"Pi", 1, ERR_TOOMANYARGS},       {"RndF", 1, ERR_TOOMANYARGS},
        {"Shl", 4, ERR_TOOMANYARGS},      {"Shl", 1, ERR_MISSINGPARAMTR},
        {"Cast", 2, ERR_MISSINGPARAMTR},  {"Wrap", 2, ERR_MISSINGPARAMTR},
        {"RndStrong", 1, ERR_MISSINGPARAMTR}, {"RndSeed", 0, ERR_MISSINGPARAMTR},
        {"ATan2", 3, ERR_TOOMANYARGS},    {"FrExp", 2, ERR_TOOMANYARGS},
    };
    for (const Count &c : cases) {
        // Every argument is a valid number, so only the count can cause the error. The parentheses
        // matter: braces would be read as a list of two elements, not as a count and a fill value.
        std::vector<double> args(c.args, 1.0);
        // Uses Call and not Number, because Number itself expects that nothing was raised.
        EXPECT_EQ(Call(c.name, args).raised, c.raised) << c.name << " with " << c.args;
    }
    // Min and Max take any number of arguments from two up.
    EXPECT_EQ(Number("Min", std::vector<double>(30, 2.0)), 2);

    // An explicit nil is no number, also for an optional argument.
    vm_PushCString(L, "shl");
    // The call is built by hand because Call can push nothing but numbers. The key has to be
    // lower-case, as Call makes it.
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, 1);
    vm_PushNumber(L, 1);
    vm_PushNil(L);
    // Without CallWithCode in between, the result of vm_PCall is directly the raised code.
    EXPECT_EQ(vm_PCall(L, 3, 0, 0), ERR_NUMEXPECTED);
    vm_SetTop(L, 0);
}

TEST_F(MathLib, ConstantsAreRegisteredUnderTheLibrary)
{
    double n = 0;
    const char *s = nullptr;
    // The lookup must give 1 before n is read; otherwise n would still hold the value from before
    // the call.
    ASSERT_EQ(vm_LookupConstant(L, "PI", &s, &n), 1);
    EXPECT_EQ(n, 3.141592653589793);
    ASSERT_EQ(vm_LookupConstant(L, "NAN", &s, &n), 1);
    // Compares the bits because NaN never equals itself. The pattern is a positive quiet NaN: sign
    // clear, exponent all ones, and only the top mantissa bit set.
    EXPECT_EQ(Bits(n), 0x7FF8000000000000u);
    EXPECT_EQ(Number("IsNan", {n}), 1);
    ASSERT_EQ(vm_LookupConstant(L, "Inf", &s, &n), 1);
    EXPECT_EQ(n, kInf);
    EXPECT_EQ(Number("IsInf", {n}), 1);
    EXPECT_EQ(Number("IsFinite", {n}), 0);
}

TEST_F(MathLib, EveryCommandIsRegistered)
{
    int count = 0;
    // The table has no stored length; a row with a null name ends it.
    for (const CommandRow *row = math_Commands; row->name; row++) {
        std::string lower(row->name);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << row->name;
        // Takes the function off again so that the stack does not grow by one value per row.
        vm_Pop(L, 1);
        count++;
    }
    // The number is written out so that a row lost from the table, or an end marker placed too
    // early, fails the test. It has to change whenever a command is added or removed.
    EXPECT_EQ(count, 57);
}

// ---- pseudo-random numbers ----

TEST_F(MathLib, RndDrawsFromDrand48)
{
    ASSERT_EQ(Call("RndSeed", {42}).results.size(), 0u);
    std::string mine;
    for (int i = 0; i < 6; i++) {
        // Rnd and RndF must stay in this order. Each takes one draw from the same sequence, and
        // the Python loop also makes its integer draw first and its fraction draw second, so
        // swapping them would pair the wrong values.
        const double n = Number("Rnd", {1000000});
        const double f = Number("RndF", {});
        char line[64];
        // The fraction is written as its 64 bits in hex, so the text comparison is exact and does
        // not depend on decimal rounding.
        snprintf(line, sizeof line, "%.0f %016llx\n", n, static_cast<unsigned long long>(Bits(f)));
        mine += line;
    }
    // glibc's own generator, driven from Python, is the oracle.
    const std::string python = mvtest::run(
        "/usr/bin/python3 -c \"import ctypes,struct; c=ctypes.CDLL('libc.so.6'); c.drand48.restype=ctypes.c_double; "
        "c.srand48(42)\n"
        "for i in range(6): print(int(c.drand48()*1000000), '%016x' % struct.unpack('<Q', struct.pack('<d', c.drand48()))[0])\"");
    EXPECT_EQ(mine, python);

    // Seeding again repeats the sequence; a value is always below its bound.
    Call("RndSeed", {42});
    double first = Number("Rnd", {1000000});
    // The cast to long gives text without decimals, matching what Python prints for an int. The
    // first draw is everything up to the first space of its output.
    EXPECT_EQ(std::to_string(static_cast<long>(first)), python.substr(0, python.find(' ')));
    for (int i = 0; i < 2000; i++) {
        double v = Number("Rnd", {7});
        ASSERT_TRUE(v >= 0 && v < 7 && v == std::floor(v)) << v;
        double f = Number("RndF", {});
        ASSERT_TRUE(f >= 0 && f < 1) << f;
    }
}

TEST_F(MathLib, RndSeedReseedsRandToo)
{
    // The expected values for seed 42 are taken first, then the generator is moved to seed 7. If
    // RndSeed did not reseed rand, the checks below would see the sequence of 7 and fail.
    std::srand(7);
    const int afterSeven = std::rand();
    std::srand(42);
    // Elements of a braced list are evaluated from left to right, so the three draws land in
    // sequence order.
    const int expected[3] = {std::rand(), std::rand(), std::rand()};
    std::srand(7);
    ASSERT_EQ(std::rand(), afterSeven);
    Call("RndSeed", {42});
    EXPECT_EQ(std::rand(), expected[0]);
    EXPECT_EQ(std::rand(), expected[1]);
    EXPECT_EQ(std::rand(), expected[2]);
    // The seed is an integer argument: above 2^32 its low 32 bits count.
    Call("RndSeed", {4294967296.0 + 42});
    EXPECT_EQ(std::rand(), expected[0]);
}

// ---- strong random numbers ----

TEST_F(MathLib, RndStrongIntegerRange)
{
    // The bound is inclusive, so 0 leaves 0 as the only possible value. Rnd, by contrast, stays
    // below its bound.
    EXPECT_EQ(Number("RndStrong", {kINTEGER, 0}), 0);
    for (int i = 0; i < 500; i++) {
        double v = Number("RndStrong", {kINTEGER, 5});
        ASSERT_TRUE(v >= 0 && v <= 5 && v == std::floor(v)) << v;
    }
    // n = -1 (also written 4294967295) is the whole 32-bit word: over many draws both halves of
    // the range and every top nibble appear.
    std::set<int> nibbles;
    bool high = false;
    for (int i = 0; i < 2000; i++) {
        double v = Number("RndStrong", {kINTEGER, i % 2 ? -1.0 : 4294967295.0});
        ASSERT_TRUE(v >= 0 && v <= 4294967295.0 && v == std::floor(v)) << v;
        // The assertion above keeps v within 0 to 4294967295, which makes the conversion to
        // uint32_t well defined. Shifting by 28 leaves the top four bits, 0 to 15.
        nibbles.insert(static_cast<int>(static_cast<uint32_t>(v) >> 28));
        high |= v >= 2147483648.0;
    }
    EXPECT_TRUE(high);
    // With 2000 draws each nibble is expected about 125 times, so a missing one points to a fault
    // and not to chance.
    EXPECT_EQ(nibbles.size(), 16u);
    // n = 2^31: the modulus 2^31 + 1 is taken unsigned.
    for (int i = 0; i < 200; i++)
        ASSERT_LE(Number("RndStrong", {kINTEGER, 2147483648.0}), 2147483648.0);
}

TEST_F(MathLib, RndStrongStringBytes)
{
    CallResult r = Call("RndStrong", {kSTRING, 4096});
    ASSERT_EQ(r.returned, 0);
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(std::get<std::string>(r.results[0]).size(), 4096u);

    r = Call("RndStrong", {kSTRING, 65536});
    ASSERT_EQ(r.results.size(), 1u);
    // A reference into r, valid only until r is assigned again for the one-byte call below.
    const std::string &bytes = std::get<std::string>(r.results[0]);
    ASSERT_EQ(bytes.size(), 65536u);
    std::set<unsigned char> seen(bytes.begin(), bytes.end());
    // Each byte value is expected about 256 times in 65536 bytes, so all 256 values should appear.
    // This also shows that zero bytes survive the way through the VM string.
    EXPECT_EQ(seen.size(), 256u);

    r = Call("RndStrong", {kSTRING, 1});
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(std::get<std::string>(r.results[0]).size(), 1u);
}

// The random source really failing: with no file descriptor left, the device cannot be opened.
TEST_F(MathLib, FailingRandomSourceGivesRandomizeError)
{
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Copying the saved limits keeps the hard limit unchanged, so the soft limit can be raised
    // again afterwards without special rights.
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // From here to the restoring setrlimit nothing is asserted, only stored. A fatal assertion
    // would leave the test with the limit still at 0, and whatever runs next in the process could
    // open no files.
    unsigned char b[4];
    const int32_t direct = os_GetRandomBytes(b, sizeof b);
    // A request for no bytes has to succeed even while the device cannot be opened.
    const int32_t empty = os_GetRandomBytes(b, 0);
    uint32_t v = 0;
    const int32_t engine = math_RndStrongInteger(-1, &v);
    CallResult integer = Call("RndStrong", {kINTEGER, -1});
    CallResult string = Call("RndStrong", {kSTRING, 16});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(direct, 0);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(engine, ERR_RANDOMIZE);
    EXPECT_EQ(integer.returned, ERR_RANDOMIZE);
    EXPECT_TRUE(integer.results.empty());
    EXPECT_EQ(string.returned, ERR_RANDOMIZE);
    EXPECT_TRUE(string.results.empty());
}

// Needs no VM, so it is a plain TEST. The buffer is 40 MiB and starts as zeros, which makes any
// part left unfilled visible.
TEST(OsRandom, ReadsExactlyTheCount)
{
    // Far more than one read of the device hands out at once.
    std::vector<unsigned char> big(40u << 20, 0);
    ASSERT_EQ(os_GetRandomBytes(big.data(), uint32_t(big.size())), 1);
    size_t zeros = 0;
    // The last 4096 bytes are where a short read would show. Random data has about 16 zeros there
    // and an unfilled tail 4096, so the limit of 100 separates the two clearly.
    for (size_t i = big.size() - 4096; i < big.size(); i++)
        zeros += big[i] == 0;
    EXPECT_LT(zeros, 100u) << "the tail of the buffer was not filled";
}

// ---- integer readings ----

TEST_F(MathLib, IntegerAndIntArgumentsReadDifferently)
{
    // Integer arguments keep 2^31 .. 2^32 - 1 and take the low word above 2^32 ...
    EXPECT_EQ(Number("BitComplement", {4294967296.0 + 5}), 4294967290.0);
    EXPECT_EQ(Number("BitXor", {3000000000.0, 0}), 3000000000.0);
    // A negative number beyond the signed range saturates and does not wrap: -3000000000 becomes
    // -2^31, whose bits read unsigned are 2147483648. Taking the low word would have given
    // 1294967296.
    EXPECT_EQ(Number("BitXor", {-3000000000.0, 0}), 2147483648.0);
    EXPECT_EQ(Number("BitXor", {kNaN, 0}), 0);
    // ... int arguments saturate at the signed range.
    EXPECT_EQ(Call("BitSet", {0, 4294967296.0 + 3}).returned, ERR_WRONGUSAGE);
    // NaN reads as 0 here, so bit 0 is set and the result is 1.
    EXPECT_EQ(Number("BitSet", {0, kNaN}), 1);
    EXPECT_EQ(Number("LdExp", {1, 1e20}), kInf);
    // The argument is cut to an integer before the sign check: -0.5 becomes 0 and is accepted,
    // while -1 is refused.
    EXPECT_EQ(Number("Rnd", {-0.5}), 0);
    EXPECT_EQ(Call("Rnd", {-1e30}).returned, ERR_WRONGUSAGE);
    // Numbers in strings convert.
    vm_PushCString(L, "bitset");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushCString(L, "0x10");
    vm_PushCString(L, "0");
    ASSERT_EQ(vm_PCall(L, 2, 1, 0), 0);
    // "0x10" converts as hexadecimal to 16, and setting bit 0 makes 17.
    EXPECT_EQ(vm_ToNumber(L, -1), 17);
    vm_SetTop(L, 0);
}

}  // namespace
