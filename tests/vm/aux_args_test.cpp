// The command prologue and the argument checks: counts, versions, readers and their errors.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "core/player/plr_context.h"
#include "core/player/plr_linehook.h"

using aux_test::Call;
using aux_test::ErrorText;
using aux_test::Raised;
using aux_test::Text;

namespace {

// Runs the argument checks and value readers of the aux layer inside functions called by the VM
// and compares the raised error code, the error text and the returned value with tables of
// expected results. Raised and Call take a body to run and, optionally, a function that pushes its
// arguments and returns their count; a code of 0 means nothing was raised. Error details travel
// through shared state, the words from err_Words, which ErrorText turns into a message, so a text
// is compared before another failure overwrites it. Settings and event services are global too,
// and are uninstalled after each test.
class AuxArgs : public VMFixture {
protected:
    void TearDown() override
    {
        // Installed settings are read through the pointer and are locals of a test body, so the
        // pointer would dangle if it stayed installed into the next test.
        plr_InstallVMServices(nullptr);
        aux_SetEventServices(nullptr);
        VMFixture::TearDown();
    }
};

// Pushes n numbers as arguments.
std::function<int(VMState *)> Numbers(int n)
{
    // The lambda runs after Numbers has returned, so n has to be captured by value. The returned n
    // tells the caller how many arguments were pushed.
    return [n](VMState *L) {
        for (int i = 0; i < n; i++)
            vm_PushNumber(L, i);
        return n;
    };
}

// One call with n arguments against the bounds min and max. A code of 0 means the count is
// accepted, and a negative max means no upper limit.
struct CountCase {
    int min, max, n;
    int code;
};

TEST_F(AuxArgs, ArgumentCountsFollowTheFourRules)
{
    // A max of 0 is strict only when min is 0 as well: {0, 0, 1} raises ERR_TOOMANYARGS, while {1,
    // 0, 9} passes. With {2, 3}, one argument is too few, three fit and four are too many.
    const CountCase cases[] = {
        {0, 0, 0, 0},
        {0, 0, 1, ERR_TOOMANYARGS},
        {0, 0, 5, ERR_TOOMANYARGS},
        {1, 1, 0, ERR_MISSINGPARAMTR},
        {1, 1, 1, 0},
        {1, 1, 2, ERR_TOOMANYARGS},
        {2, 3, 1, ERR_MISSINGPARAMTR},
        {2, 3, 3, 0},
        {2, 3, 4, ERR_TOOMANYARGS},
        {0, 2, 0, 0},
        {0, 2, 3, ERR_TOOMANYARGS},
        {1, -1, 0, ERR_MISSINGPARAMTR},
        {1, -1, 1, 0},
        {1, -1, 15, 0},
        {0, -1, 0, 0},
        {0, -1, 12, 0},
        // A max of 0 with a minimum sets no upper bound.
        {1, 0, 1, 0},
        {1, 0, 9, 0},
        {2, 0, 1, ERR_MISSINGPARAMTR},
    };
    for (const CountCase &c : cases) {
        // No settings are installed here and the version asked for is 0.0, so the count alone
        // decides the outcome. The inner expectation, that the state comes back as the return
        // value, matters for the accepted counts, since a raised error ends the body first.
        int code = Raised(
            L, [&](VMState *S) { EXPECT_EQ(aux_CheckArgs(S, c.min, c.max, 0, 0), S); }, Numbers(c.n));
        EXPECT_EQ(code, c.code) << "min " << c.min << " max " << c.max << " n " << c.n;
    }
    // Neither the accepted nor the refused calls may leave values behind on the calling state.
    EXPECT_EQ(vm_GetTop(L), 0);
    EXPECT_EQ(ErrorText(ERR_TOOMANYARGS), "Too many arguments for this function!");
    EXPECT_EQ(ErrorText(ERR_MISSINGPARAMTR), "Not enough arguments!");
}

TEST_F(AuxArgs, VersionCheckComesAfterTheCountsAndNamesTheVersion)
{
    AppletSettings settings{};
    settings.versionChecks = 1;
    // The applet declares 6.5, so a function is available to it when the version the function asks
    // for is 6.5 or lower.
    settings.requiredVersion = {6, 5};
    plr_InstallVMServices(&settings);

    // The single argument satisfies the count, which leaves 7.0 against 6.5 as the reason for the
    // error.
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_CheckArgs(S, 1, 1, 7, 0); }, Numbers(1)), ERR_OLDAPPLET);
    EXPECT_EQ(ErrorText(ERR_OLDAPPLET),
              "This functionality is only available to applets compiled by Marivelle 7.0 or higher!");
    // A wrong count is reported first, and leaves the version text alone.
    err_SetStringArg("untouched");
    // Both checks would fail here: two arguments exceed the max of 1, and 9.9 exceeds 6.5. The
    // count error must win.
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_CheckArgs(S, 1, 1, 9, 9); }, Numbers(2)), ERR_TOOMANYARGS);
    EXPECT_EQ(std::string(err_Words().stringArg), "untouched");

    // The major number decides first: 5.9 passes against 6.5 although 9 is greater than 5, and 6.6
    // fails on the minor number. An equal version passes.
    struct { int major, minor, code; } versions[] = {
        {6, 5, 0}, {6, 4, 0}, {5, 9, 0}, {0, 0, 0}, {6, 6, ERR_OLDAPPLET}, {7, 0, ERR_OLDAPPLET}, {11, 0, ERR_OLDAPPLET},
    };
    for (const auto &v : versions)
        EXPECT_EQ(Raised(L, [&](VMState *S) { aux_CheckArgs(S, 0, -1, v.major, v.minor); }), v.code)
            << v.major << "." << v.minor;
    // Minor numbers compare as integers, not as decimal digits: 6.12 is above 6.5 because 12 is
    // greater than 5.
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_CheckArgs(S, 0, -1, 6, 12); }), ERR_OLDAPPLET);
    EXPECT_EQ(ErrorText(ERR_OLDAPPLET),
              "This functionality is only available to applets compiled by Marivelle 6.12 or higher!");

    // No applet parsed: every version is accepted.
    settings.versionChecks = 0;
    // The flag was changed in the installed struct without installing it again, so this also shows
    // that the check reads the live settings and not a copy.
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_CheckArgs(S, 0, 0, 99, 0); }), 0);
    plr_InstallVMServices(nullptr);
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_CheckArgs(S, 0, 0, 99, 0); }), 0);
}

TEST_F(AuxArgs, AppletVersionTestComparesMajorFirst)
{
    AppletSettings settings{};
    settings.versionChecks = 1;
    settings.requiredVersion = {11, 0};
    plr_InstallVMServices(&settings);
    // 10.9 is covered by 11.0 because the lower major number settles it before the minor numbers
    // are looked at.
    EXPECT_EQ(apl_CheckVersion(10, 9), 1);
    EXPECT_EQ(apl_CheckVersion(11, 0), 1);
    // A refusal is returned as 0 instead of being raised, and the refused version is left in the
    // string argument for the error text.
    EXPECT_EQ(apl_CheckVersion(11, 1), 0);
    EXPECT_EQ(std::string(err_Words().stringArg), "11.1");
    EXPECT_EQ(apl_CheckVersion(12, 0), 0);
    EXPECT_EQ(std::string(err_Words().stringArg), "12.0");
}

// The value kinds an argument can have.
enum Kind { NONE, NIL, NUMBER, NUMSTRING, ZEROSTRING, STRING, BOOLEAN, TABLE, FUNCTION, LIGHTUD, USERDATA, THREAD };

// Exists to be pushed as a function value; the readers under test look at its type and do not need
// a result from it.
int Dummy(VMState *)
{
    return 0;
}

// Pushes a first argument of 1 and then the value of kind k as argument 2 (NONE: nothing).
std::function<int(VMState *)> ArgumentTwo(Kind k)
{
    return [k](VMState *L) {
        vm_PushNumber(L, 1);
        switch (k) {
        // Returning 1 leaves index 2 beyond the last argument, which is how an absent argument
        // differs from the explicit nil of the next case.
        case NONE: return 1;
        case NIL: vm_PushNil(L); break;
        case NUMBER: vm_PushNumber(L, 12.5); break;
        // Converts to the number 16, so number readers take it, while "twelve" below has no
        // numeric value and is refused by them.
        case NUMSTRING: vm_PushCString(L, "0x10"); break;
        case ZEROSTRING: vm_PushCString(L, "0"); break;
        case STRING: vm_PushCString(L, "twelve"); break;
        case BOOLEAN: vm_PushBoolean(L, 1); break;
        case TABLE: vm_NewTable(L); break;
        case FUNCTION: vm_PushCClosure(L, Dummy, 0); break;
        // A light userdata carries just the pointer value, so an arbitrary address will do as long
        // as nothing dereferences it.
        case LIGHTUD: vm_PushLightUserdata(L, reinterpret_cast<void *>(0x1234)); break;
        case USERDATA: vm_NewUserdata(L, 8); break;
        case THREAD: vm_NewThread(L); break;
        }
        return 2;
    };
}

// Indexed by Kind in failure messages, so the order must match the enum, and a new kind needs a
// name at the same position.
const char *const kKindNames[] = {"none", "nil", "number", "numeric string", "zero string", "string",
                                  "boolean", "table", "function", "light userdata", "userdata", "thread"};

// Describes one reader applied to argument 2. Kinds missing from accepts must raise code.
struct ReaderCase {
    const char *name;
    std::function<void(VMState *)> read;
    int code;                  // the error for a kind it refuses
    std::vector<Kind> accepts;
};

TEST_F(AuxArgs, EachReaderAcceptsItsKindsAndNamesTheArgument)
{
    // The Check and Opt readers for numbers and strings convert, so a numeric string passes as a
    // number and a number as a string. aux_CheckType compares the exact type: VT_NUMBER refuses
    // "0x10" and VT_STRING refuses 12.5. It reports ERR_UDEXPECTED for boolean, thread and light
    // userdata, unlike aux_CheckThread with its own code. The Opt readers add NONE but not NIL.
    const std::vector<ReaderCase> readers = {
        {"CheckNumber", [](VMState *S) { aux_CheckNumber(S, 2); }, ERR_NUMEXPECTED, {NUMBER, NUMSTRING, ZEROSTRING}},
        {"OptNumber", [](VMState *S) { aux_OptNumber(S, 2, 5); }, ERR_NUMEXPECTED, {NONE, NUMBER, NUMSTRING, ZEROSTRING}},
        {"CheckInteger", [](VMState *S) { aux_CheckInteger(S, 2); }, ERR_NUMEXPECTED, {NUMBER, NUMSTRING, ZEROSTRING}},
        {"OptInteger", [](VMState *S) { aux_OptInteger(S, 2, 5); }, ERR_NUMEXPECTED, {NONE, NUMBER, NUMSTRING, ZEROSTRING}},
        {"CheckString", [](VMState *S) { aux_CheckString(S, 2, nullptr); }, ERR_STREXPECTED, {NUMBER, NUMSTRING, ZEROSTRING, STRING}},
        {"OptString", [](VMState *S) { aux_OptString(S, 2, "d", nullptr); }, ERR_STREXPECTED, {NONE, NUMBER, NUMSTRING, ZEROSTRING, STRING}},
        {"CheckTable", [](VMState *S) { EXPECT_EQ(aux_CheckTable(S, 2), VT_TABLE); }, ERR_TABEXPECTED, {TABLE}},
        {"CheckFunction", [](VMState *S) { EXPECT_EQ(aux_CheckFunction(S, 2), VT_FUNCTION); }, ERR_FUNCEXPECTED, {FUNCTION}},
        {"CheckThread", [](VMState *S) { EXPECT_EQ(aux_CheckThread(S, 2), VT_THREAD); }, ERR_THREADEXPECTED, {THREAD}},
        {"CheckUserdata", [](VMState *S) { aux_CheckUserdata(S, 2); }, ERR_UDEXPECTED, {LIGHTUD, USERDATA}},
        {"CheckType string", [](VMState *S) { aux_CheckType(S, 2, VT_STRING); }, ERR_STREXPECTED, {NUMSTRING, ZEROSTRING, STRING}},
        {"CheckType table", [](VMState *S) { aux_CheckType(S, 2, VT_TABLE); }, ERR_TABEXPECTED, {TABLE}},
        {"CheckType number", [](VMState *S) { aux_CheckType(S, 2, VT_NUMBER); }, ERR_NUMEXPECTED, {NUMBER}},
        {"CheckType function", [](VMState *S) { aux_CheckType(S, 2, VT_FUNCTION); }, ERR_FUNCEXPECTED, {FUNCTION}},
        {"CheckType boolean", [](VMState *S) { aux_CheckType(S, 2, VT_BOOLEAN); }, ERR_UDEXPECTED, {BOOLEAN}},
        {"CheckType thread", [](VMState *S) { aux_CheckType(S, 2, VT_THREAD); }, ERR_UDEXPECTED, {THREAD}},
        {"CheckType light userdata", [](VMState *S) { aux_CheckType(S, 2, VT_LIGHTUSERDATA); }, ERR_UDEXPECTED, {LIGHTUD}},
    };
    for (const ReaderCase &r : readers) {
        // Crosses 17 readers with 12 kinds, so refusals are covered as thoroughly as acceptances.
        // The bound relies on THREAD staying the last enumerator.
        for (int k = NONE; k <= THREAD; k++) {
            bool accepted = false;
            for (Kind a : r.accepts)
                accepted = accepted || a == k;
            // Cleared before each call, because a 2 left by an earlier refusal would otherwise
            // satisfy the check of the argument number below.
            err_SetNumberArg(0);
            int code = Raised(L, r.read, ArgumentTwo(Kind(k)));
            EXPECT_EQ(code, accepted ? 0 : r.code) << r.name << " with " << kKindNames[k];
            if (!accepted) {
                EXPECT_EQ(err_Words().numberArg, 2) << r.name << " with " << kKindNames[k];
            }
        }
    }
    EXPECT_EQ(vm_GetTop(L), 0);
}

TEST_F(AuxArgs, ErrorTextsNameTheArgument)
{
    struct { std::function<void(VMState *)> read; const char *text; } cases[] = {
        {[](VMState *S) { aux_CheckNumber(S, 2); }, "Number expected in argument 2!"},
        {[](VMState *S) { aux_CheckString(S, 2, nullptr); }, "String expected in argument 2!"},
        {[](VMState *S) { aux_CheckTable(S, 2); }, "Table expected in argument 2!"},
        {[](VMState *S) { aux_CheckFunction(S, 2); }, "Function expected in argument 2!"},
        {[](VMState *S) { aux_CheckThread(S, 2); }, "Coroutine expected in argument 2!"},
        {[](VMState *S) { aux_CheckUserdata(S, 2); }, "Userdata expected in argument 2!"},
    };
    for (const auto &c : cases) {
        // Nil is refused by all six readers in the table, so one argument list serves them all.
        int code = Raised(L, c.read, ArgumentTwo(NIL));
        EXPECT_EQ(ErrorText(code), c.text);
    }
    // Indices counted from the top are reported as given.
    int code = Raised(L, [](VMState *S) { aux_CheckNumber(S, -1); }, ArgumentTwo(TABLE));
    EXPECT_EQ(ErrorText(code), "Number expected in argument -1!");
}

TEST_F(AuxArgs, ReadersReturnTheValues)
{
    // The second lambda pushes four values, then the first reads them by index. Index 9 lies past
    // those four and so stands for an absent argument.
    int code = Call(
        L,
        [](VMState *S) {
            EXPECT_EQ(aux_CheckNumber(S, 1), 16.0);       // "0x10"
            EXPECT_EQ(aux_CheckNumber(S, 2), 0.0);        // "0"
            EXPECT_EQ(aux_OptNumber(S, 3, 7.5), -2.25);
            EXPECT_EQ(aux_OptNumber(S, 9, 7.5), 7.5);
            EXPECT_EQ(aux_OptInteger(S, 9, -4), -4);
            // The fraction is cut toward zero, so -2.25 gives -2 and not -3, and the default of -4
            // plays no part.
            EXPECT_EQ(aux_OptInteger(S, 3, -4), -2);
            // Preset to a value no result has, so the length must really have been written,
            // including the 0 that goes with a null default.
            uint32_t len = 99;
            EXPECT_STREQ(aux_OptString(S, 9, "default", &len), "default");
            EXPECT_EQ(len, 7u);
            len = 99;
            EXPECT_EQ(aux_OptString(S, 9, nullptr, &len), nullptr);
            EXPECT_EQ(len, 0u);
            EXPECT_EQ(aux_CheckUserdata(S, 4), reinterpret_cast<void *>(0x99));
            return 0;
        },
        [](VMState *S) {
            vm_PushCString(S, "0x10");
            vm_PushCString(S, "0");
            vm_PushNumber(S, -2.25);
            vm_PushLightUserdata(S, reinterpret_cast<void *>(0x99));
            return 4;
        });
    EXPECT_EQ(code, 0);
}

TEST_F(AuxArgs, CheckStringConvertsANumberInPlace)
{
    int code = Call(
        L,
        [](VMState *S) {
            uint32_t len = 0;
            const char *s = aux_CheckString(S, 1, &len);
            EXPECT_STREQ(s, "12.5");
            EXPECT_EQ(len, 4u);
            // The stack slot itself now holds the string "12.5", so code that tests the argument's
            // type after this read no longer sees a number.
            EXPECT_EQ(vm_Type(S, 1), VT_STRING);
            // Embedded zero bytes count in the length.
            s = aux_CheckString(S, 2, &len);
            EXPECT_EQ(len, 3u);
            // The explicit length of 3 is needed on both sides, since building from a plain C
            // string would stop at the zero byte after "a".
            EXPECT_EQ(std::string(s, 3), std::string("a\0b", 3));
            return 0;
        },
        [](VMState *S) {
            vm_PushNumber(S, 12.5);
            vm_PushStringLen(S, "a\0b", 3);
            return 2;
        });
    EXPECT_EQ(code, 0);
}

TEST_F(AuxArgs, ExplicitNilIsNoAbsentArgument)
{
    auto nilThenNothing = [](VMState *S) {
        vm_PushNil(S);
        return 1;
    };
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_OptNumber(S, 1, 3); }, nilThenNothing), ERR_NUMEXPECTED);
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_OptInteger(S, 1, 3); }, nilThenNothing), ERR_NUMEXPECTED);
    EXPECT_EQ(Raised(L, [](VMState *S) { aux_OptString(S, 1, "x", nullptr); }, nilThenNothing), ERR_STREXPECTED);
    // Index 2 is truly absent after the single nil, so the default of 3 is returned; the same
    // reader refuses the nil at index 1.
    EXPECT_EQ(Raised(L, [](VMState *S) { EXPECT_EQ(aux_OptNumber(S, 2, 3), 3.0); }, nilThenNothing), 0);
}

TEST_F(AuxArgs, IntegerConversion)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is dropped, then positive values keep their low 32 bits: 4294967297 gives 1, 5
    // * 4294967296 + 7 gives 7, and 3000000000.7 becomes 3000000000, read as -1294967296. Negative
    // values do not wrap but stop at INT32_MIN, as -2147483649.5 shows. Far beyond the range,
    // 1e300 and infinity give -1, and NaN gives 0.
    struct { double in; int32_t out; } cases[] = {
        {4294967295.0, -1},
        {4294967296.0, 0},
        {4294967297.0, 1},
        {-1.9, -1},
        {2.9, 2},
        {-0.5, 0},
        {2147483647.0, 2147483647},
        {2147483648.0, INT32_MIN},
        {3000000000.7, static_cast<int32_t>(3000000000u)},
        {-2147483648.0, INT32_MIN},
        {-2147483649.5, INT32_MIN},
        {-1e300, INT32_MIN},
        {1e300, -1},
        {4294967296.0 * 5 + 7, 7},
        {inf, -1},
        {-inf, INT32_MIN},
        {std::nan(""), 0},
    };
    for (const auto &c : cases) {
        // Not among the expected results, so a body that never stored its value cannot pass by
        // accident.
        int32_t got = 12345;
        int code = Call(
            L,
            [&](VMState *S) {
                got = aux_CheckInteger(S, 1);
                return 0;
            },
            [&](VMState *S) {
                vm_PushNumber(S, c.in);
                return 1;
            });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST_F(AuxArgs, FieldChecksNameTheField)
{
    // Field checks read a stack index like the plain readers, but an error carries the field name
    // in place of the index, since a position would mean little for a value taken from a table.
    int code = Raised(L, [](VMState *S) { aux_CheckNumberField(S, 1, "width"); }, ArgumentTwo(NONE));
    EXPECT_EQ(code, 0);  // argument 1 is the number 1
    code = Raised(L, [](VMState *S) { aux_CheckNumberField(S, 2, "width"); }, ArgumentTwo(STRING));
    EXPECT_EQ(code, ERR_NUMTABLEARG);
    EXPECT_EQ(ErrorText(code), "Number expected in table argument \"width\"!");
    code = Raised(L, [](VMState *S) { aux_CheckIntegerField(S, 2, "height"); }, ArgumentTwo(NIL));
    EXPECT_EQ(ErrorText(code), "Number expected in table argument \"height\"!");
    code = Raised(L, [](VMState *S) { aux_CheckStringField(S, 2, nullptr, "title"); }, ArgumentTwo(TABLE));
    EXPECT_EQ(code, ERR_STRTABLEARG);
    EXPECT_EQ(ErrorText(code), "String expected in table argument \"title\"!");

    // Large positive values saturate here instead of wrapping: anything above 4294967295 stops
    // there, and its bits read as -1. So 4294967296 gives -1, where aux_CheckInteger gives 0.
    // 3000000000 still fits in 32 unsigned bits and keeps its pattern. Negative values are cut
    // toward zero and stop at INT32_MIN.
    struct { double in; int32_t out; } integers[] = {
        {4294967295.0, -1}, {4294967296.0, -1}, {1e12, -1}, {3000000000.0, static_cast<int32_t>(3000000000u)},
        {-7.9, -7}, {-1e12, INT32_MIN}, {640.5, 640},
    };
    for (const auto &c : integers) {
        // The code returned by Call is not compared in this loop, but 0 is no expected result, so
        // a read that failed before storing would still show up.
        int32_t got = 0;
        Call(
            L,
            [&](VMState *S) {
                got = aux_CheckIntegerField(S, 1, "x");
                return 0;
            },
            [&](VMState *S) {
                vm_PushNumber(S, c.in);
                return 1;
            });
        EXPECT_EQ(got, c.out) << c.in;
    }
    code = Call(
        L,
        [](VMState *S) {
            uint32_t len = 0;
            // Field checks convert in both directions: the number 42 is read as a two-character
            // string, and the string "20" below as a number.
            EXPECT_STREQ(aux_CheckStringField(S, 1, &len, "title"), "42");
            EXPECT_EQ(len, 2u);
            EXPECT_EQ(aux_CheckNumberField(S, 2, "width"), 20.0);
            return 0;
        },
        [](VMState *S) {
            vm_PushNumber(S, 42);
            vm_PushCString(S, "20");
            return 2;
        });
    EXPECT_EQ(code, 0);
}

TEST_F(AuxArgs, CallbackResultsReportInsteadOfRaising)
{
    int code = Call(
        L,
        [](VMState *S) {
            // Starts nonzero to prove that a successful read writes 0 and does not merely leave
            // the variable alone.
            uint32_t err = 99;
            EXPECT_EQ(aux_CallbackNumber(S, 1, &err), 3.0);
            EXPECT_EQ(err, 0u);
            // The table at index 2 is no number; the reader returns 0.0 and control comes back to
            // the body, so the caller must look at err to tell this from a real zero.
            EXPECT_EQ(aux_CallbackNumber(S, 2, &err), 0.0);
            EXPECT_EQ(err, static_cast<uint32_t>(ERR_NUMCALLBACK));
            err = 99;
            EXPECT_EQ(aux_CallbackNumber(S, 3, &err), 0.0);  // nothing returned: nil counts as 0
            EXPECT_EQ(err, 0u);
            uint32_t len = 0;
            EXPECT_STREQ(aux_CallbackString(S, 1, &len, &err), "3");
            EXPECT_EQ(len, 1u);
            EXPECT_EQ(err, 0u);
            // A failed string read returns null along with its code, so the pointer must not be
            // used before err has been checked.
            EXPECT_EQ(aux_CallbackString(S, 2, &len, &err), nullptr);
            EXPECT_EQ(err, static_cast<uint32_t>(ERR_STRCALLBACK));
            return 0;
        },
        [](VMState *S) {
            vm_PushNumber(S, 3);
            vm_NewTable(S);
            vm_PushNil(S);
            return 3;
        });
    // A code of 0 after two failed conversions confirms that neither was raised as an error.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ErrorText(ERR_NUMCALLBACK), "Callback function was expected to return a number!");
    EXPECT_EQ(ErrorText(ERR_STRCALLBACK), "Callback function was expected to return a string!");
}

} // namespace
