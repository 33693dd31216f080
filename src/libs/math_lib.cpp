// The script library "math": arithmetic on the VM's numbers, rounding, logarithms and
// trigonometry through the system's math library, 32- and 64-bit integer bit operations, casts,
// pseudo-random numbers from drand48 and strong ones from the kernel. The handlers read their
// arguments, call the engine (math_engine.cpp) or libm, and push the results.
//
// Two integer readings: "integer" arguments (values, masks) go through aux_CheckInteger, so
// 2^31 .. 2^32 - 1 keep their bits; counts, bit numbers and types are truncated to a signed
// 32-bit int (math_ToInt).
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/os/os.h"
#include "core/os/os_libhooks.h"
#include "core/player/plr_libregistry.h"
#include "libs/math.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The positive quiet NaN: a computed 0.0 / 0.0 on x86-64 has the sign bit set, so the constant
// is built from its bits.
constexpr double kNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Dividing a base-10 logarithm by this gives the base-2 one: for 8, 0.90309 / 0.30103 is about 3.
constexpr double kLog10Of2 = 0.3010299956639812;

constexpr ConstantRow kConstants[] = {
    {"PI", nullptr, kPi},
    {"NAN", nullptr, kNaN},
    {"INF", nullptr, kInf},
    {nullptr, nullptr, 0},
};

// For counts, bit numbers, types and flags. Out-of-range input saturates instead of wrapping: 3e9
// becomes 2147483647, -2.9 becomes -2, NaN becomes 0.
int32_t intArg(VMState *L, int32_t index)
{
    return math_ToInt(aux_CheckNumber(L, index));
}

// For values and masks. The cast keeps the bit pattern, so -1 becomes 0xFFFFFFFF and the bit
// operations work on an unsigned word.
uint32_t integerArg(VMState *L, int32_t index)
{
    return static_cast<uint32_t>(aux_CheckInteger(L, index));
}

// The returned 1 is the number of results pushed, so a handler can end with this call. A handler
// that fails returns an ERR_ code through the same int and pushes nothing.
int pushNumber(VMState *L, double x)
{
    vm_PushNumber(L, x);
    return 1;
}

// ---- one number in, one out ----

template <double (*F)(double)>
int unary(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return pushNumber(L, F(aux_CheckNumber(L, 1)));
}

// The function is a template argument, so each row of the command table gets a handler of its own.
// The two reads are separate statements because C++ leaves the evaluation order of call arguments
// open; this way argument 1 is checked before argument 2.
template <double (*F)(double, double)>
int binary(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    double a = aux_CheckNumber(L, 1);
    double b = aux_CheckNumber(L, 2);
    return pushNumber(L, F(a, b));
}

// The std functions are overloaded, so these wrappers give the templates one plain double
// signature to bind to.
double fAbs(double x) { return std::fabs(x); }
double fSin(double x) { return std::sin(x); }
double fCos(double x) { return std::cos(x); }
double fTan(double x) { return std::tan(x); }
double fASin(double x) { return std::asin(x); }
double fACos(double x) { return std::acos(x); }
double fATan(double x) { return std::atan(x); }
double fCeil(double x) { return std::ceil(x); }
double fFloor(double x) { return std::floor(x); }
double fSqrt(double x) { return std::sqrt(x); }
// Zero gives minus infinity and a negative number NaN; neither is reported as an error.
double fLd(double x) { return std::log10(x) / kLog10Of2; }
double fLn(double x) { return std::log(x); }
double fExp(double x) { return std::exp(x); }
double fDeg(double x) { return x / kRadiansPerDegree; }
double fRad(double x) { return x * kRadiansPerDegree; }
// NaN fails both comparisons and so gives 0, as both zeros do.
double fSgn(double x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
double fIsNan(double x) { return std::isnan(x) ? 1 : 0; }
double fIsInf(double x) { return std::isinf(x) ? 1 : 0; }
double fIsFinite(double x) { return std::isfinite(x) ? 1 : 0; }
// Passes through a 32-bit integer: 2.5 gives 2 and 3.5 gives 4 under the default rounding mode,
// and 1e12 is held at 2147483647.
double fRound(double x) { return math_Round(x); }

// Cuts toward zero but stays a double, so unlike Round it has no 32-bit limit: -2.7 gives -2, and
// 1e12 stays as it is.
double fInt(double x)
{
    double whole;
    std::modf(x, &whole);
    return whole;
}

// The fraction keeps the sign of x: -2.75 gives -0.75. Together with the result of fInt it adds up
// to x again.
double fFrac(double x)
{
    double whole;
    return std::modf(x, &whole);
}

double fATan2(double y, double x) { return std::atan2(y, x); }
double fPow(double x, double y) { return std::pow(x, y); }
double fHypot(double x, double y) { return std::hypot(x, y); }
// Change of base: Log(8, 2) is 0.90309 / 0.30103, about 3. For base 1 the divisor is 0, so the
// result is an infinity or NaN, not an error.
double fLog(double x, double base) { return std::log10(x) / std::log10(base); }
double fAdd(double a, double b) { return a + b; }
double fSub(double a, double b) { return a - b; }
double fMul(double a, double b) { return a * b; }
// The division without the zero check of cmdDiv: 1 / 0 gives infinity and 0 / 0 gives NaN by the
// IEEE rules.
double fRawDiv(double a, double b) { return a / b; }

// The tolerance grows with the operands. For 0.1 + 0.2 against 0.3 the difference is about 5.6e-17
// and the tolerance 0.6 * 2.2e-16, about 1.3e-16, so the result is 1.
double fNearlyEqual(double a, double b)
{
    return std::fabs(a - b) < std::fabs(a + b) * std::numeric_limits<double>::epsilon() ? 1 : 0;
}

// ---- arithmetic with errors ----

int cmdMod(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    double a = aux_CheckNumber(L, 1);
    double b = aux_CheckNumber(L, 2);
    // The test also catches -0.0. A NaN divisor passes it and makes the result NaN.
    if (b == 0)
        return ERR_ZERODIVISION;
    // fmod takes the sign of the dividend: -7 and 3 give -1, not 2.
    return pushNumber(L, std::fmod(a, b));
}

int cmdDiv(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    double a = aux_CheckNumber(L, 1);
    double b = aux_CheckNumber(L, 2);
    if (b == 0)
        return ERR_ZERODIVISION;
    return pushNumber(L, a / b);
}

int cmdRt(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    double x = aux_CheckNumber(L, 1);
    double n = aux_CheckNumber(L, 2);
    // Zero is tested first because it has an error code of its own; 1 / n below relies on this
    // check.
    if (n == 0)
        return ERR_ZERODIVISION;
    if (n < 0)
        return ERR_WRONGUSAGE;
    // The n-th root as a power: x = 27, n = 3 gives 27 to the 1/3, about 3. For a negative finite
    // x, pow gives NaN whenever 1 / n is not whole.
    return pushNumber(L, std::pow(x, 1 / n));
}

int cmdFrExp(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int exponent = 0;
    // Splits x into mantissa * 2^exponent with the mantissa's magnitude from 0.5 to below 1: 8
    // gives 0.5 and 4. Zero gives 0 and 0.
    double mantissa = std::frexp(aux_CheckNumber(L, 1), &exponent);
    vm_PushNumber(L, mantissa);
    vm_PushNumber(L, exponent);
    return 2;
}

// The inverse of cmdFrExp: 0.5 and 4 give 8. The exponent is truncated and saturated by intArg,
// and a result too large for a double becomes an infinity.
int cmdLdExp(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    double x = aux_CheckNumber(L, 1);
    int32_t e = intArg(L, 2);
    return pushNumber(L, std::ldexp(x, e));
}

// A later NaN compares false and so never replaces the value found so far.
template <bool Greater>
int minMax(VMState *L)
{
    // At least two arguments; -1 sets no upper limit, so the loop below runs to the actual
    // argument count.
    L = aux_CheckArgs(L, 2, -1, 0, 0);
    int32_t n = vm_GetTop(L);
    // A NaN in first place stays the result, since no later value compares as greater or less than
    // it.
    double best = aux_CheckNumber(L, 1);
    for (int32_t i = 2; i <= n; i++) {
        double v = aux_CheckNumber(L, i);
        if (Greater ? v > best : v < best)
            best = v;
    }
    return pushNumber(L, best);
}

// The range is half open: with 0 and 360, 360 itself becomes 0, 370 becomes 10 and -10 becomes
// 350. x moves by one range width at most, so 730 becomes 370.
int cmdWrap(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    double x = aux_CheckNumber(L, 1);
    double low = aux_CheckNumber(L, 2);
    double high = aux_CheckNumber(L, 3);
    if (x < low)
        x = high + (x - low);
    else if (x >= high)
        x = low + (x - high);
    return pushNumber(L, x);
}

// Both ends belong to the range, unlike in cmdWrap. A NaN x fails both comparisons and is returned
// unchanged.
int cmdLimit(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    double x = aux_CheckNumber(L, 1);
    double low = aux_CheckNumber(L, 2);
    double high = aux_CheckNumber(L, 3);
    if (x < low)
        x = low;
    else if (x > high)
        x = high;
    return pushNumber(L, x);
}

int cmdPi(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return pushNumber(L, kPi);
}

// ---- pseudo-random and strong random numbers ----

int cmdRnd(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t n = intArg(L, 1);
    if (n < 0)
        return ERR_WRONGUSAGE;
    // drand48 gives values from 0 to below 1, so the result runs from 0 to n - 1: for n = 6, 0.99
    // * 6 = 5.94 is cut to 5. n = 0 gives 0.
    return pushNumber(L, static_cast<double>(static_cast<int32_t>(drand48() * n)));
}

int cmdRndF(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    return pushNumber(L, drand48());
}

int cmdRndSeed(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // Read as an integer argument, so seeds from 2^31 to 2^32 - 1 stay distinct instead of
    // saturating to one value.
    math_Seed(aux_CheckInteger(L, 1));
    return 0;
}

// Memory from os_Alloc has to go back through os_Free, so unique_ptr needs this deleter in place
// of its default delete.
struct FreeBytes {
    void operator()(void *p) const { os_Free(p); }
};

int cmdRndStrong(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t type = intArg(L, 1);
    // Means the upper bound for an integer and the byte count for a string. For an integer, 9
    // gives 0 to 9, while -1 asks for the whole word, because n + 1 would then be a modulus of 0.
    int32_t n = aux_CheckInteger(L, 2);
    if (type == MATH_TYPE_INTEGER) {
        uint32_t v;
        if (int32_t err = math_RndStrongInteger(n, &v))
            return err;
        return pushNumber(L, v);
    }
    if (type != MATH_TYPE_STRING)
        return ERR_WRONGUSAGE;
    // The count is read as a 32-bit word; a negative one asks for more than the machine has,
    // and an empty request fails like any allocation of nothing.
    if (n <= 0)
        return ERR_MEM;
    // The owner frees the buffer on each way out, including when the random source fails.
    std::unique_ptr<unsigned char, FreeBytes> bytes(static_cast<unsigned char *>(os_Alloc(uint32_t(n), 0)));
    if (!bytes)
        return ERR_MEM;
    if (!os_GetRandomBytes(bytes.get(), uint32_t(n)))
        return ERR_RANDOMIZE;
    // The length is passed along because random bytes may contain zeros, which would end a C
    // string early.
    vm_PushStringLen(L, reinterpret_cast<const char *>(bytes.get()), size_t(n));
    return 1;
}

// ---- integer bit operations ----

// Shl, Shr, Sar (x, n, [wide]): a 32-bit integer and the count's low six bits, or with wide
// the number as a 64-bit integer.
template <int32_t Op>
int shift(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    // Looked at before the other arguments because it decides how x is read: as a 32-bit word, or
    // as a double turned into a 64-bit integer.
    int32_t wide = math_ToInt(aux_OptNumber(L, 3, 0));
    if (wide) {
        double x = aux_CheckNumber(L, 1);
        int32_t n = intArg(L, 2);
        // Shifting 1 left by 40 gives 1099511627776 here, but 0 in the 32-bit form. Results beyond
        // 2^53 are rounded to what a double can hold.
        return pushNumber(L, static_cast<double>(math_ShiftWide(Op, x, n)));
    }
    uint32_t x = integerArg(L, 1);
    int32_t n = intArg(L, 2);
    switch (Op) {
    case MATH_SHL:
        return pushNumber(L, math_Shl32(x, n));
    case MATH_SHR:
        return pushNumber(L, math_Shr32(x, n));
    default:
        // Only Sar reads the word as signed: 0xFFFFFFF8 shifted by 1 gives -4, where Shr gives
        // 2147483644.
        return pushNumber(L, math_Sar32(static_cast<int32_t>(x), n));
    }
}

// Left picks the direction, and the type defaults to all 32 bits. For the byte 0x81 and a count of
// 1, Rol gives 0x03 and Ror gives 0xC0.
template <int32_t Left>
int rotate(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    uint32_t x = integerArg(L, 1);
    int32_t n = intArg(L, 2);
    int32_t type = math_ToInt(aux_OptNumber(L, 3, MATH_TYPE_INTEGER));
    uint32_t v;
    if (int32_t err = math_Rotate(x, n, type, Left, &v))
        return err;
    return pushNumber(L, v);
}

// BitSet, BitClear, BitTest (x, bit): bit numbers 0 to 31.
int bitArgs(VMState *L, uint32_t *x, uint32_t *mask)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    *x = integerArg(L, 1);
    // Truncation comes before the range check, so 31.9 counts as bit 31. The check must precede
    // the shift, since shifting a 32-bit word by 32 or more, or by a negative count, is undefined.
    int32_t bit = intArg(L, 2);
    if (bit < 0 || bit > 31)
        return ERR_WRONGUSAGE;
    *mask = 1u << bit;
    // Here 0 means no error, not a number of results; the calling handler does the pushing.
    return 0;
}

int cmdBitSet(VMState *L)
{
    uint32_t x, mask;
    if (int32_t err = bitArgs(L, &x, &mask))
        return err;
    return pushNumber(L, x | mask);
}

int cmdBitClear(VMState *L)
{
    uint32_t x, mask;
    if (int32_t err = bitArgs(L, &x, &mask))
        return err;
    return pushNumber(L, x & ~mask);
}

int cmdBitTest(VMState *L)
{
    uint32_t x, mask;
    if (int32_t err = bitArgs(L, &x, &mask))
        return err;
    // Gives 1 for a set bit, not the bit's own weight.
    return pushNumber(L, (x & mask) ? 1 : 0);
}

int cmdBitXor(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t a = integerArg(L, 1);
    uint32_t b = integerArg(L, 2);
    return pushNumber(L, a ^ b);
}

int cmdBitComplement(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The complement stays an unsigned word, so 0 gives 4294967295 and not -1.
    return pushNumber(L, ~integerArg(L, 1));
}

// Any nonzero second argument selects the signed reading: 255 as a byte gives -1 when signed and
// 255 otherwise.
int cmdCast(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    uint32_t x = integerArg(L, 1);
    int32_t isSigned = intArg(L, 2);
    int32_t type = intArg(L, 3);
    double v;
    if (int32_t err = math_Cast(x, isSigned, type, &v))
        return err;
    return pushNumber(L, v);
}

// With 16 bits, 0x1234 becomes 0x3412 and the upper half of x is dropped; with 32 bits, 0x12345678
// becomes 0x78563412. Other widths are an error.
int cmdEndianSwap(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t x = integerArg(L, 1);
    int32_t bits = intArg(L, 2);
    uint32_t v;
    if (int32_t err = math_EndianSwap(x, bits, &v))
        return err;
    return pushNumber(L, v);
}

}  // namespace

// Script names with their handlers. The null row marks the end, so new commands go above it.
CommandRow math_Commands[] = {
    {"Abs", unary<fAbs>},
    {"Sin", unary<fSin>},
    {"Cos", unary<fCos>},
    {"Tan", unary<fTan>},
    {"ASin", unary<fASin>},
    {"ACos", unary<fACos>},
    {"ATan", unary<fATan>},
    {"ATan2", binary<fATan2>},
    {"Ceil", unary<fCeil>},
    {"Floor", unary<fFloor>},
    {"Mod", cmdMod},
    {"FrExp", cmdFrExp},
    {"LdExp", cmdLdExp},
    {"Sqrt", unary<fSqrt>},
    {"Min", minMax<false>},
    {"Max", minMax<true>},
    {"Log", binary<fLog>},
    {"Ld", unary<fLd>},
    {"Ln", unary<fLn>},
    {"Exp", unary<fExp>},
    {"Deg", unary<fDeg>},
    {"Pow", binary<fPow>},
    {"Rad", unary<fRad>},
    {"Rnd", cmdRnd},
    {"RndF", cmdRndF},
    {"Add", binary<fAdd>},
    {"Sub", binary<fSub>},
    {"Mul", binary<fMul>},
    {"Div", cmdDiv},
    {"Round", unary<fRound>},
    {"Int", unary<fInt>},
    {"Frac", unary<fFrac>},
    {"Shr", shift<MATH_SHR>},
    {"Shl", shift<MATH_SHL>},
    {"Rt", cmdRt},
    {"Wrap", cmdWrap},
    {"Limit", cmdLimit},
    {"BitSet", cmdBitSet},
    {"BitTest", cmdBitTest},
    {"BitClear", cmdBitClear},
    {"BitXor", cmdBitXor},
    {"BitComplement", cmdBitComplement},
    {"Sgn", unary<fSgn>},
    {"Sar", shift<MATH_SAR>},
    {"Ror", rotate<0>},
    {"Rol", rotate<1>},
    {"Cast", cmdCast},
    {"Hypot", binary<fHypot>},
    {"EndianSwap", cmdEndianSwap},
    {"RndStrong", cmdRndStrong},
    {"IsNan", unary<fIsNan>},
    {"IsInf", unary<fIsInf>},
    {"IsFinite", unary<fIsFinite>},
    {"RawDiv", binary<fRawDiv>},
    {"Pi", cmdPi},
    {"NearlyEqual", binary<fNearlyEqual>},
    {"RndSeed", cmdRndSeed},
    {nullptr, nullptr},
};

int32_t math_Init(VMState *L)
{
    // Comes first, so that a failure here returns before any command is registered.
    if (int32_t code = math_PlatformInit())
        return code;
    aux_RegisterCommands(L, nullptr, math_Commands, 0);
    return plr_RegisterLibraryName(math_Commands, "math");
}

const ConstantRow *math_GetConstants()
{
    return kConstants;
}

void math_Shutdown(VMState *)
{
    math_PlatformShutdown();
}
