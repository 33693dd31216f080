// Calls through the interface: protected calls (nesting limit, what is left after an error,
// the recorded error function), calls of script functions, protected native calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using vm_test::Text;
using CallsTest = APIFixture;

// Makes calls through vm_PCall, vm_Call and vm_CPCall and checks the returned code, the values
// left on the stack and the call records. A test body runs as a lambda inside Raised, whose result
// is the code of an error that got out of the lambda, or 0; this tells errors that a call returns
// from errors that it raises. The native functions receive nothing but the VMState, so they report
// through globals, which a test must reset before it runs them.
int depth;
int codes[60];
int again;

int Trivial(VMState *)
{
    return 0;
}

// Runs as protected call number level and makes the next one, storing its code in codes[level +
// 1]. Level 51 asks for call 52, which is refused, so Nest is not entered again and 52 is the
// highest index written.
int Nest(VMState *L)
{
    int level = ++depth;
    EXPECT_EQ(vm_Words().protectedCallNesting, level);
    if (level <= 51) {
        vm_PushCClosure(L, Nest, 0);
        codes[level + 1] = vm_PCall(L, 0, 0, 0);
        // refused or not, the call is over: the nesting count is back
        EXPECT_EQ(vm_Words().protectedCallNesting, level);
        // Call 51 has ended by now and the count is 50, so this one is again call 51 and within
        // the limit.
        if (level == 50) {
            vm_PushCClosure(L, Trivial, 0);
            again = vm_PCall(L, 0, 0, 0);
        }
    }
    depth--;
    return 0;
}

TEST_F(CallsTest, FiftyOneNestedProtectedCallsWorkAndTheFiftySecondIsRefused)
{
    depth = 0;
    again = -1;
    for (int &c : codes)
        c = -1;
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCClosure(S, Nest, 0);
                         codes[1] = vm_PCall(S, 0, 0, 0);
                     }),
              0);
    for (int i = 1; i <= 51; i++)
        EXPECT_EQ(codes[i], 0) << "call " << i;
    EXPECT_EQ(codes[52], ERR_STACK);  // returned, not raised
    EXPECT_EQ(again, 0);              // a lower depth works again
    EXPECT_EQ(vm_Words().protectedCallNesting, 0);
}

// The pushed value must be dropped with the arguments when the error unwinds the call.
int Divide(VMState *L)
{
    vm_PushNumber(L, 1);
    vm_RaiseError(L, ERR_ZERODIVISION);
}

// Fails by its return value: a number in the error range counts as a code and not as a count of
// results.
int FailByCode(VMState *L)
{
    vm_PushNumber(L, 1);
    return ERR_WRONGUSAGE;
}

int TwoResults(VMState *L)
{
    vm_PushNumber(L, vm_ToNumber(L, 1) * 2);
    vm_PushCString(L, "two");
    return 2;
}

TEST_F(CallsTest, AfterAnErrorTheFunctionAndArgumentsAreGone)
{
    struct Case {
        const char *what;
        CommandHandler function;
        int nresults;
        int code;
        std::vector<std::string> left;  // the frame afterwards, bottom first
    };
    // A failed call leaves no results, not even nils for the count asked for. With success, -1
    // keeps what the function returned (21 * 2 = 42 and "two"), and 3 adds a nil.
    const Case cases[] = {
        {"raised", Divide, 1, ERR_ZERODIVISION, {"below"}},
        {"returned code", FailByCode, 2, ERR_WRONGUSAGE, {"below"}},
        {"success, all results", TwoResults, -1, 0, {"below", "42", "two"}},
        {"success, three results", TwoResults, 3, 0, {"below", "42", "two", "nil"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> left;
        int code = -1;
        // Offsets: a collection may move the call records.
        ptrdiff_t before = -1, after = -2;
        EXPECT_EQ(Raised(L,
                         [&](VMState *S) {
                             vm_PushCString(S, "below");
                             vm_PushCClosure(S, c.function, 0);
                             vm_PushNumber(S, 21);
                             vm_PushNumber(S, 22);
                             before = S->ci - S->baseCi;
                             code = vm_PCall(S, 2, c.nresults, 0);
                             after = S->ci - S->baseCi;
                             for (int i = 1; i <= vm_GetTop(S); i++)
                                 left.push_back(vm_Type(S, i) == VT_NIL ? "nil" : Text(S, i));
                         }),
                  0)
            << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

int checkedOffset;

int SeesErrorFunction(VMState *L)
{
    checkedOffset = L->errorFunction;
    return 0;
}

TEST_F(CallsTest, TheErrorFunctionIsRecordedForTheCallOnly)
{
    checkedOffset = -1;
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushCClosure(S, Trivial, 0);  // 1: the error function
                         vm_PushCClosure(S, SeesErrorFunction, 0);
                         int before = S->errorFunction;
                         EXPECT_EQ(vm_PCall(S, 0, 0, 1), 0);
                         // The function is recorded as an offset from the stack's start: index 1
                         // is the slot at base.
                         EXPECT_EQ(checkedOffset, int(S->base - S->stack));
                         EXPECT_EQ(S->errorFunction, before);
                         // it must name a slot of the frame
                         vm_PushCClosure(S, SeesErrorFunction, 0);
                         // A pseudo-index names no such slot, so ERR_STACK is raised here, not
                         // returned, and comes out of Raised.
                         vm_PCall(S, 0, 0, VM_REGISTRYINDEX);
                     }),
              ERR_STACK);
}

const char kDivide[] = R"LST(
function main params=1
  .line 7
  div r1, r0, 0
  return r1, values=1
end
)LST";

struct Whole {
    std::vector<uint8_t> bytes;
    bool done = false;
};

// The first call hands over the whole chunk; a size of 0 at the next one tells the loader that no
// more follows.
const char *ReadWhole(VMState *, void *data, size_t *size)
{
    auto *w = static_cast<Whole *>(data);
    *size = w->done ? 0 : w->bytes.size();
    w->done = true;
    return reinterpret_cast<const char *>(w->bytes.data());
}

TEST_F(CallsTest, ScriptFunctionsThroughCallAndProtectedCall)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         Whole w{mvasm::AssembleOrThrow(kDivide).bytes};
                         ASSERT_EQ(vm_Load(S, ReadWhole, &w, "divide"), 0);
                         // A call takes the function off the stack, so a copy is called and slot 1
                         // keeps the function for the second call.
                         vm_PushValue(S, 1);
                         vm_PushNumber(S, 5);
                         EXPECT_EQ(vm_PCall(S, 1, 1, 0), ERR_ZERODIVISION);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(vm_Words().currentLine, 7);
                         // through vm_Call the same error goes on to the protected run around the command
                         vm_PushValue(S, 1);
                         vm_PushNumber(S, 5);
                         EXPECT_EQ(vm_Call(S, 1, 1), 0);
                     }),
              ERR_ZERODIVISION);
}

void *seenPointer;

// The pointer comes in as the only argument; the returned 1 is a result that vm_CPCall drops.
int TakesPointer(VMState *L)
{
    EXPECT_EQ(vm_GetTop(L), 1);
    seenPointer = vm_ToUserdata(L, 1);
    vm_PushNumber(L, 1);
    return 1;
}

int FailsWithPointer(VMState *L)
{
    vm_RaiseError(L, ERR_USERABORT);
}

TEST_F(CallsTest, ProtectedNativeCallsLeaveTheStackAsItWas)
{
    int marker = 0;
    seenPointer = nullptr;
    EXPECT_EQ(Raised(L,
                     [&](VMState *S) {
                         vm_PushCString(S, "kept");
                         EXPECT_EQ(vm_CPCall(S, TakesPointer, &marker), 0);
                         EXPECT_EQ(seenPointer, &marker);
                         EXPECT_EQ(vm_GetTop(S), 1);  // no results
                         ptrdiff_t ci = S->ci - S->baseCi;
                         EXPECT_EQ(vm_CPCall(S, FailsWithPointer, &marker), ERR_USERABORT);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(S->ci - S->baseCi, ci);
                         EXPECT_EQ(vm_CPCall(S, FailByCode, nullptr), ERR_WRONGUSAGE);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(Text(S, 1), "kept");
                     }),
              0);
}

} // namespace
