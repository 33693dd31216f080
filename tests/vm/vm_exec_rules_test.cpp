// Rules of the interpreter and the value operations that the opcode suites leave open: error
// texts, what stays in registers, limits at their exact edges, and the shortcuts of the loop
// against the general rules they stand for.
#include "vm_exec_test.h"

#include <algorithm>

#include "vm/err/err_codes.h"
#include "vm/vm_ops.h"

namespace {

// Runs assembled programs, and in places calls the VM directly, to pin down limits, stack growth,
// table shapes, error texts, hook events and the choice of metamethods. Rules adds a native to the
// base fixture and serves the tests that build their own listings; RuleSuite extends it with
// further natives and puts the rows of kRuleCases through one shared check. A test passes a
// listing to Run, which gives the error code, and then reads Output or ErrorText. Some tests run
// several programs on one state, so a later run also shows what an earlier one, even a failed one,
// left behind.
class Rules : public ExecFixture {
protected:
    // Besides its own use, "same" gives the rows of kRuleCases a function that differs from "yes",
    // for the cases where two metatables hold different metamethods.
    void SetUp() override
    {
        // Has to be called by hand, since this override replaces it.
        ExecFixture::SetUp();
        // Returns its arguments as they came.
        SetNative("same", [](VMState *S) { return int(S->top - S->base); });
    }
};

// ---- limits at their exact edges ----

// down(n) recurses n deep through script calls; each frame is a record of its own.
std::string vm_test_Descent(int depth)
{
    // down(0) returns 0 and each level adds 1 to what it gets back, so down(3) gives 3 and the
    // result equals the depth. The add after the call also keeps the caller's frame in use; a tail
    // call there would not stack up records. The function finds itself through the global "down",
    // which main sets first.
    return "function main\n  closure r0, down\n  setglobal r0, \"down\"\n  loadconst r1, " + std::to_string(depth) +
           "\n  call r0, args=1, results=1\n  rec r0\n  return\n  function down params=1\n"
           "    testeq 0, r0, 0\n    jump more\n    return r0, values=1\nmore:\n    getglobal r1, \"down\"\n"
           "    sub r2, r0, 1\n    call r1, args=1, results=1\n    add r1, r1, 1\n    return r1, values=1\n  end\nend\n";
}

// Three runs on one state: the deepest that fits, one level more, and a shallow one to show that
// the state recovers after the error.
TEST_F(Rules, CallRecordsStopAtTheirLimitExactly)
{
    // The native base record, main and down(n) .. down(0): n + 3 records. 4096 fit.
    EXPECT_EQ(Run(vm_test_Descent(4093)), 0);
    // The sum is built on the way back, so 4093 shows that all the levels returned, not just that
    // they were entered.
    EXPECT_EQ(Output(), "4093");
    // One level more needs 4094 + 3 = 4097 records, one above the limit.
    EXPECT_EQ(Run(vm_test_Descent(4094)), ERR_STACK);
    // The overflowed array goes back to the limit once its records are gone.
    EXPECT_EQ(Run(vm_test_Descent(10)), 0);
    // Just "10", so text from the first run does not carry over.
    EXPECT_EQ(Output(), "10");
}

// The limit here is on calls nested in the C++ stack, apart from the limit on call records. Script
// calls alone would not reach it, so each level goes through a native that calls back into the VM.
TEST_F(Rules, NativeLevelCallsStopAtTheirLimitExactly)
{
    // Its first argument is the function to call and the rest are that function's arguments, so
    // the frame already has the layout vm_DoCall is given: function at S->base, arguments up to
    // the top. One result is asked for, and that one is returned.
    SetNative("through", [](VMState *S) {
        vm_DoCall(S, S->base, 1);
        return 1;
    });
    // The run itself is one native-level call; every "through" adds one.
    auto listing = [](int depth) {
        // Here down(n) calls through(down, n - 1) and returns nothing, so the only sign of success
        // is the "done" that main records after the whole descent has come back.
        return "function main\n  closure r0, down\n  setglobal r0, \"down\"\n  loadconst r1, " + std::to_string(depth) +
               "\n  call r0, args=1, results=0\n  rec \"done\"\n  return\n  function down params=1\n"
               "    testeq 0, r0, 0\n    jump more\n    return\nmore:\n    getglobal r1, \"through\"\n"
               "    getglobal r2, \"down\"\n    sub r3, r0, 1\n    call r1, args=2, results=0\n    return\n  end\nend\n";
    };
    // down(198) to down(1) each call "through" once: 198 calls and the run itself make 199, which
    // still fits.
    EXPECT_EQ(Run(listing(198)), 0);
    EXPECT_EQ(Output(), "'done'");
    // One more makes 200 and raises. The call records are far below their 4096 at this depth, so
    // ERR_STACK comes from the native-level limit.
    EXPECT_EQ(Run(listing(199)), ERR_STACK);
}

// Calls vm_GrowStack directly on both sides of its choice: a request up to the current size
// doubles the stack, a larger one adds the request and 5. With a size of 100, asking for 100 gives
// 200, and then asking for 201 gives 200 + 201 + 5 = 406.
TEST_F(Rules, StackGrowsByDoublingOrBySizePlusRequestPlusFive)
{
    // A frame below, an open upvalue into it and the records must all follow the move.
    L->top = L->base;
    // Puts 1, 2 and 3 into the first slots, so the slot at base + 1 holds 2 and can be recognised
    // after the moves.
    for (int j = 0; j < 3; j++)
        vm_SetNumber(L->top++, j + 1);
    // An open upvalue points straight into the stack, so growing has to redirect it to the new
    // memory.
    VMUpvalue *u = vm_FindUpvalue(L, L->base + 1);
    // Kept as an offset, since a pointer into the old stack would mean nothing once the memory has
    // moved.
    ptrdiff_t topOffset = L->top - L->stack;
    int size = L->stackSize;

    // A request equal to the size is the largest that still doubles.
    vm_GrowStack(L, size);
    EXPECT_EQ(L->stackSize, 2 * size);
    // The last usable mark stays 6 slots before the end: slot 94 for a size of 100.
    EXPECT_EQ(L->stackLast, L->stack + L->stackSize - 6);
    size = L->stackSize;
    // One above the size is the smallest request that takes the other way.
    vm_GrowStack(L, size + 1);
    EXPECT_EQ(L->stackSize, size + (size + 1) + 5);
    EXPECT_EQ(L->stackLast, L->stack + L->stackSize - 6);

    EXPECT_EQ(L->top - L->stack, topOffset);
    EXPECT_EQ(L->ci->base, L->base);
    // The upvalue must follow the slot to its new address; the next check shows that the contents
    // moved with it.
    EXPECT_EQ(u->value, L->base + 1);
    EXPECT_EQ(u->value->value.number, 2);
    // Closing detaches the upvalue from the stack before the top is reset below its slot.
    // Otherwise it would stay open on a slot that is no longer in use.
    vm_CloseUpvalues(L, L->base);
    L->top = L->base;

    // A request for exactly the free slots between top and stack last grows; one fewer does not.
    size = L->stackSize;
    // Measured after the top is back at the base, since the check compares the request with this
    // distance.
    int room = int(L->stackLast - L->top);
    vm_CheckStackRoom(L, room - 1);
    EXPECT_EQ(L->stackSize, size);
    vm_CheckStackRoom(L, room);
    // The room is smaller than the whole stack, so this growth is a doubling too.
    EXPECT_EQ(L->stackSize, 2 * size);
}

// A number key appears in the message with six significant digits, so 123456789 becomes
// 1.23457e+08. The rows also cover negative zero, infinity, NaN, a value just above the int32
// range and the empty string, which shows as a pair of quotes.
TEST_F(Rules, MissingFieldKeysShowAsShortNumbers)
{
    struct {
        const char *load;  // puts the key into r1
        // The part of the message between "Table field " and " was not initialized!".
        const char *shown;
    } cases[] = {
        {"  loadconst r1, 123456789\n", "1.23457e+08"},
        {"  loadconst r1, 0.1\n", "0.1"},
        {"  loadconst r1, 1e-05\n", "1e-05"},
        {"  loadconst r1, 0\n  neg r1, r1\n", "-0"},
        {"  loadconst r1, -inf\n", "-inf"},
        {"  loadconst r1, nan\n", "nan"},
        {"  loadconst r1, 2147483648\n", "2.14748e+09"},
        {"  loadconst r1, \"\"\n", "\"\""},
    };
    for (const auto &c : cases) {
        // The table is empty, so whatever key the fragment loads is missing and the read raises.
        // The fragment must end in a newline, as it is spliced between two instructions.
        EXPECT_EQ(Run(std::string("  newtable r0, 0, 0\n") + c.load + "  getindex r2, r0, r1\n  return\n"), ERR_FIELDINIT)
            << c.shown;
        EXPECT_EQ(ErrorText(ERR_FIELDINIT), std::string("Table field ") + c.shown + " was not initialized!");
    }
}

// ---- shapes of the tables the loop makes ----

TEST_F(Rules, TablesGetTheSizesTheirInstructionsAndCallsAsk)
{
    // "shape" records a table's array size and node count.
    SetNative("shape", [](VMState *S) {
        // Fetched before the next line overwrites the argument's slot with the array size.
        const VMTable *t = vm_AsTable(&S->base[0]);
        vm_SetNumber(&S->base[0], t->arraySize);
        // Goes into the slot after the first number. The call passes a single argument, so the two
        // numbers lie side by side and are recorded as one line.
        vm_SetNumber(S->top++, vm_TableNodeCount(t));
        Record(S);
        return 0;
    });
    // Prints 6 4 for the sized table and 0 1 for the empty one, which still counts one node. The
    // call of f without arguments gives 0 2: no extras, and two nodes with room for "n".
    EXPECT_EQ(Run(R"(
function main
  newtable r0, 11, 2          ; (3 << 1) array slots, 2^2 nodes
  getglobal r1, "shape"
  move r2, r0
  call r1, args=1, results=0
  newtable r0, 0, 0
  getglobal r1, "shape"
  move r2, r0
  call r1, args=1, results=0
  closure r3, f
  loadconst r4, "fixed"
  loadconst r5, "a"
  loadconst r6, "b"
  loadconst r7, "c"
  call r3, args=4, results=0
  closure r3, f
  call r3, args=0, results=0
  return
  function f params=1 vararg
    getglobal r2, "shape"
    move r3, r1
    call r2, args=1, results=0
    getindex r2, r1, "n"
    rec r0, r2
    return
  end
end
)"),
              0);
    // The extra arguments' table starts as an array as long as their count with two nodes;
    // three extras and "n" then fill the nodes, and the table is rehashed the usual way.
    EXPECT_EQ(Output(), "6 4\n0 1\n2 4\n'fixed' 3\n0 2\nnil 0");
}

// An empty result list leaves the top at its first slot, so storelisttop has a count of zero. The
// program then goes on to use r1 and r2 as usual, which needs the frame's top to be right again.
TEST_F(Rules, ListStoreFromAnEmptyTopStoresNothing)
{
    SetNative("none", [](VMState *) { return 0; });
    // A missing field would raise ERR_FIELDINIT at the two reads, so ending in ERR_BADBYTECODE
    // shows that both found their values. That code comes from the method instruction with its
    // number key.
    EXPECT_EQ(Run(R"(
  newtable r0, 0, 0
  getglobal r1, "none"
  call r1, args=0, results=all
  storelisttop r0, first=0
  loadconst r1, 1
  loadconst r2, 2
  storelist r0, first=32, count=2
  getindex r3, r0, 32
  getindex r4, r0, 33
  method r5, r0, 0
  rec r3, r4
  return
)"),
              ERR_BADBYTECODE);
    // The rec stands after the instruction that raises, so it is not reached.
    EXPECT_EQ(Output(), "");
}

// ---- hooks see the loop's shortcuts as the general calls ----

std::vector<std::string> *g_hookEvents;

void vm_test_HookRecorder(VMState *, DebugRecord *record, int *errorOut)
{
    // Indexed by the event's number, so the order of the names must match the values of the hook
    // events.
    static const char *const names[] = {"call", "return", "line", "count", "tailreturn"};
    std::string e = names[record->event];
    if (record->event == HOOK_LINE)
        e += " " + std::to_string(record->currentLine);
    g_hookEvents->push_back(e);
    *errorOut = 0;
}

TEST_F(Rules, HooksSeeTheSameEventsForShortcutAndGeneralCalls)
{
    // f is entered and left by the loop's own shortcut; g, taking extra arguments, through the
    // general call; h through __call. Each is called from a line of its own and runs two lines.
    const char *listing = R"(
function main
  .line 1
  loadconst r5, 0
  .line 2
  closure r0, f
  call r0, args=0, results=1
  .line 3
  closure r0, g
  call r0, args=0, results=1
  .line 4
  newtable r0, 0, 0
  newtable r1, 0, 0
  closure r2, f
  setindex r1, "__call", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  .line 5
  call r0, args=0, results=1
  .line 6
  return
  function f
    .line 10
    loadconst r0, 1
    .line 11
    return r0, values=1
  end
  function g vararg
    .line 10
    loadconst r0, 1
    .line 11
    return r0, values=1
  end
end
)";
    std::vector<std::string> events;
    g_hookEvents = &events;
    // Gives the events strictly between two markers. If one is missing or they are out of order,
    // the result is empty and cannot equal the expected list, which has at least two entries.
    auto segment = [&](const char *from, const char *to) {
        std::vector<std::string> part;
        auto a = std::find(events.begin(), events.end(), from);
        auto b = std::find(events.begin(), events.end(), to);
        if (a != events.end() && b != events.end() && a < b)
            part.assign(a + 1, b);
        return part;
    };
    // The cast gives the first mask the same type as the combined ones, as a braced list in a
    // range-for needs one element type.
    for (int mask : {int(HOOKMASK_LINE), HOOKMASK_LINE | HOOKMASK_CALL, HOOKMASK_CALL | HOOKMASK_RETURN | HOOKMASK_LINE}) {
        // Without this, the search would find the markers of the previous mask's run first.
        events.clear();
        vm_SetHook(L, vm_test_HookRecorder, mask, 0);
        EXPECT_EQ(Run(listing), 0);
        // The hook comes off before the results are judged, so each round installs its own mask
        // afresh.
        vm_SetHook(L, nullptr, 0, 0);
        std::vector<std::string> viaShortcut = segment("line 2", "line 3");
        std::vector<std::string> viaGeneral = segment("line 3", "line 4");
        std::vector<std::string> viaCallMeta = segment("line 5", "line 6");
        std::vector<std::string> expected = {"line 10", "line 11"};
        if (mask & HOOKMASK_CALL)
            expected.insert(expected.begin(), "call");
        if (mask & HOOKMASK_RETURN)
            expected.push_back("return");
        EXPECT_EQ(viaShortcut, expected) << mask;
        EXPECT_EQ(viaGeneral, expected) << mask;
        EXPECT_EQ(viaCallMeta, expected) << mask;
    }
}

// ---- programs and what they record ----

TEST_F(Rules, MethodOfANonTableNamesTheVariable)
{
    // The error names the register the object came from, not a copy of it.
    EXPECT_EQ(Run("  getglobal r0, \"box\"\n  method r1, r0, \"draw\"\n  return\n"), ERR_TABLEDECLA);
    // The global "box" was not set, so r0 holds nil, and the name in the message is that of the
    // global which r0 was loaded from.
    EXPECT_EQ(ErrorText(ERR_TABLEDECLA), "Table box{} not found!");
}

// The lengths add up to 0x80000000 + 0x7FFFFFFD = 0xFFFFFFFD, which still fits in 32 bits. The
// join has to pass the length check and then fail for want of memory, hence ERR_MEM.
TEST_F(Rules, ConcatenatedLengthOfExactlyTheLimitIsNoInternalLimit)
{
    struct {
        VMString s;
        char bytes[8];
    } big[2] = {};
    big[0].s.header.kind = VT_STRING;
    big[0].s.length = 0x80000000u;
    big[1].s.header.kind = VT_STRING;
    big[1].s.length = 0x7FFFFFFDu;
    // Static, so that the lambda below can use it without a capture.
    static VMString *pieces[2];
    pieces[0] = &big[0].s;
    pieces[1] = &big[1].s;
    SetNative("bigpieces", [](VMState *S) {
        vm_SetObject(S->top++, VT_STRING, pieces[0]);
        vm_SetObject(S->top++, VT_STRING, pieces[1]);
        return 2;
    });
    EXPECT_EQ(Run("  getglobal r0, \"bigpieces\"\n  call r0, args=0, results=2\n  concat r2, r0, r1\n  return\n"),
              ERR_MEM);
}

struct RuleCase {
    const char *name;
    const char *listing;
    // What was recorded up to the end of the run, also when it ends in an error:
    // OnlyTheFirstOperandsArithMetaCounts records 1 for the first add and raises ERR_WRONGOP at
    // the second.
    const char *expected;
    int code;
};

// Where a row ends in ERR_RETWOGOSUB, the error is the proof that a jump pushed no return address.
// OnlyJumpFlagsTwoPushAReturnAddress takes jumps with flags 1 and 3, records "plain", and then
// finds nothing to return to.
const RuleCase kRuleCases[] = {
    {"TailCallThroughCall", R"(
function main
  newtable r0, 0, 0
  newtable r1, 0, 0
  closure r2, f
  setindex r1, "__call", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  setglobal r0, "obj"
  closure r5, g
  call r5, args=0, results=2
  rec r5, r6
  return
  function f params=3
    rec r0, r1, r2
    return r1, values=2
  end
  function g
    getglobal r0, "obj"
    loadconst r1, "a"
    loadconst r2, "b"
    tailcall r0, args=2, results=all
    return r0, values=top
  end
end
)", "table 'a' 'b'\n'a' 'b'", 0},
    {"TailCallIntoVararg", R"(
function main
  closure r0, g
  call r0, args=0, results=1
  rec r0
  return
  function g
    closure r0, f
    loadconst r1, "x"
    loadconst r2, "y"
    loadconst r3, "z"
    tailcall r0, args=3, results=all
    return r0, values=top
    function f params=1 vararg
      getindex r2, r1, 0
      getindex r3, r1, "n"
      rec r0, r2, r3
      return r3, values=1
    end
  end
end
)", "'x' 'y' 2\n2", 0},
    {"CallCodeOfAScriptGivesNoCode", R"(
function main
  closure r0, f
  callcode r0, args=0, results=2
  rec r0, r1
  return
  function f
    loadconst r0, 5
    return r0, values=1
  end
end
)", "5 nil", 0},
    {"EqSharedFunctionAcrossMetatables", R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  newtable r2, 0, 0
  newtable r3, 0, 0
  getglobal r4, "yes"
  setindex r2, "__eq", r4
  setindex r3, "__eq", r4
  getglobal r4, "setmeta"
  move r5, r0
  move r6, r2
  call r4, args=2, results=0
  move r5, r1
  move r6, r3
  call r4, args=2, results=0
  testeq 1, r0, r1
  jump eq
  rec "unequal"
  return
eq:
  rec "equal"
  return
)", "'equal'", 0},
    {"EqDifferentFunctionsAreUnequal", R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  newtable r2, 0, 0
  newtable r3, 0, 0
  getglobal r4, "yes"
  setindex r2, "__eq", r4
  getglobal r4, "same"
  setindex r3, "__eq", r4
  getglobal r4, "setmeta"
  move r5, r0
  move r6, r2
  call r4, args=2, results=0
  move r5, r1
  move r6, r3
  call r4, args=2, results=0
  testeq 1, r0, r1
  jump eq
  rec "unequal"
  return
eq:
  rec "equal"
  return
)", "'unequal'", 0},
    {"LtDifferentFunctionsRaise", R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  newtable r2, 0, 0
  newtable r3, 0, 0
  getglobal r4, "yes"
  setindex r2, "__lt", r4
  getglobal r4, "same"
  setindex r3, "__lt", r4
  getglobal r4, "setmeta"
  move r5, r0
  move r6, r2
  call r4, args=2, results=0
  move r5, r1
  move r6, r3
  call r4, args=2, results=0
  testlt 1, r0, r1
  jump eq
  rec "no"
  return
eq:
  rec "yes"
  return
)", "", ERR_WRONGOP},
    {"OnlyTheFirstOperandsArithMetaCounts", R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r2, "__add", 5
  getglobal r4, "yes"
  setindex r3, "__add", r4
  getglobal r4, "setmeta"
  move r5, r0
  move r6, r2
  call r4, args=2, results=0
  move r5, r1
  move r6, r3
  call r4, args=2, results=0
  add r7, r1, r0
  rec r7
  add r7, r0, r1
  return
)", "1", ERR_WRONGOP},
    {"ArithMetaGetsTheUnconvertedOperands", R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "rec"
  setindex r1, "__sub", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  loadconst r5, "10"
  sub r6, r5, r0
  rec r5, r6
  return
)", "'10' table\n'10' nil", 0},
    {"ConcatMetaResultJoinsOn", R"(
  newtable r1, 0, 0
  newtable r5, 0, 0
  getglobal r6, "echo2"
  setindex r5, "__concat", r6
  getglobal r6, "setmeta"
  move r7, r1
  move r8, r5
  call r6, args=2, results=0
  loadconst r0, "a"
  loadconst r2, 3
  concat r3, r0, r2
  rec r3
  return
)", "'a3'", 0},
    {"ConcatEmptyUpperKeepsTheLowerAsText", R"(
  loadconst r0, 1.5
  loadconst r1, ""
  concat r2, r0, r1
  rec r2, r0
  return
)", "'1.5' '1.5'", 0},
    {"IntDivisionBySmallDivisorRaises", R"(
  loadconst r0, 7
  loadconst r1, -0.9
  divint r2, r0, r1
  return
)", "", ERR_ZERODIVISION},
    {"IntDivisionByHugeDivisor", R"(
  loadconst r0, 7
  loadconst r1, 1e10
  divint r2, r0, r1
  mod r3, r0, r1
  rec r2, r3
  return
)", "0 7", 0},
    {"ForStepNaNFallsThrough", R"(
  loadconst r0, 1
  loadconst r1, 10
  loadconst r2, nan
  forstep r0, body
  rec r0
  return
body:
  rec "looped"
  return
)", "1", 0},
    {"IterStepPadsMissingResults", R"(
function main
  closure r0, once
  loadnil r1, r2
  iterprep r0, check
body:
  rec r2, r3, r4
check:
  iterstep r0, 2
  jump body
  return
  function once params=2
    testeq 1, r1, nil
    jump first
    loadnil r0, r0
    return r0, values=1
first:
    loadconst r0, "k"
    return r0, values=1
  end
end
)", "'k' nil nil", 0},
    {"GlobalIndexFunctionGetsGlobalsAndKey", R"(
  newtable r0, 0, 0
  getglobal r1, "recnil"
  setindex r0, "__index", r1
  getglobal r1, "setglobalsmeta"
  move r2, r0
  call r1, args=1, results=0
  getglobal r3, "nothing"
  rec r3
  return
)", "table 'nothing'\nnil", 0},
    {"GlobalNewIndexFunctionForANewGlobal", R"(
  newtable r0, 0, 0
  getglobal r1, "rec"
  setindex r0, "__newindex", r1
  getglobal r1, "setglobalsmeta"
  move r2, r0
  call r1, args=1, results=0
  loadconst r3, 4
  setglobal r3, "fresh"
  setglobal r3, "rec"
  return
)", "table 'fresh' 4", 0},
    {"UserdataIndexAndMethod", R"(
  getglobal r0, "newud"
  call r0, args=0, results=1
  getindex r1, r0, "k"
  method r2, r0, "m"
  rec r1, r2, r3
  return
)", "'found' 'found' userdata", 0},
    {"UserdataWithoutMetatableNamesItself", R"(
  getglobal r0, "newbareud"
  call r0, args=0, results=1
  setglobal r0, "ud"
  getglobal r1, "ud"
  setindex r1, "k", 1
  return
)", "", ERR_TABLEDECLA},
    {"IndexAddedAfterItWasFoundMissing", R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  method r5, r0, "k"
  newtable r2, 0, 0
  setindex r2, "k", "late"
  setindex r1, "__index", r2
  getindex r7, r0, "k"
  method r8, r0, "k"
  rec r5, r7, r8
  return
)", "nil 'late' 'late'", 0},
    {"LabelJumpWithAFullGosubStackRaises", R"(
  getglobal r0, "fillgosub"
  call r0, args=0, results=0
  getglobal r0, "jumpto"
  loadconst r1, 1
  call r0, args=1, results=0
  return
  return gosub
)", "", ERR_INTERNAL},
    {"OnlyJumpFlagsTwoPushAReturnAddress", R"(
  jump one, flags=1
one:
  jump two, flags=3
two:
  rec "plain"
  return gosub
)", "'plain'", ERR_RETWOGOSUB},
    {"JumpingByTheNextInstructionIgnoresItsFlags", R"(
  loadconst r0, 1
  testeq 1, r0, 1
  gosub there
  rec "skipped"
  return
there:
  rec "there"
  return gosub
)", "'there'", ERR_RETWOGOSUB},
};

class RuleSuite : public Rules, public ::testing::WithParamInterface<RuleCase> {
protected:
    void SetUp() override
    {
        // Calls Rules and not the base fixture directly, since rows such as
        // EqDifferentFunctionsAreUnequal need "same".
        Rules::SetUp();
        // Answers 1 whatever its operands are. Used as __eq or __lt it means true, and used as
        // __add it is the sum that gets recorded.
        SetNative("yes", [](VMState *S) {
            vm_SetNumber(S->top++, 1);
            return 1;
        });
        SetNative("recnil", [](VMState *S) {
            // Recorded before the nil is pushed, so the line shows the arguments alone: table
            // 'nothing'.
            Record(S);
            vm_SetNil(S->top++);
            return 1;
        });
        // The text of the second operand: the table's part of a join is nothing.
        SetNative("echo2", [](VMState *S) {
            *S->top = S->base[1];
            // Converts the copy above the arguments in place, and the top moves over it only
            // afterwards. In ConcatMetaResultJoinsOn the table and 3 are joined first and give
            // '3', which then joins with "a" to 'a3'.
            vm_ValueToString(S, S->top);
            S->top++;
            return 1;
        });
        SetNative("setglobalsmeta", [](VMState *S) {
            // Sets the metatable straight on the globals table, so later reads and writes of
            // missing globals in the listing go to its __index and __newindex.
            vm_AsTable(&S->globals)->metatable = vm_AsTable(&S->base[0]);
            return 0;
        });
        // Builds a userdata whose metatable has an __index table with the fields "k" and "m". Both
        // hold "found", so a field read and the method opcode can be checked on one object.
        SetNative("newud", [](VMState *S) {
            VMUserdata *u = vm_NewUserdataObject(S, 8);
            VMTable *mt = vm_TableNew(S, 0, 0);
            VMTable *methods = vm_TableNew(S, 0, 0);
            VMValue k, v;
            vm_SetObject(&k, VT_STRING, vm_NewCString(S, "k"));
            // vm_TableSet gives the slot for the key and the value is written into it. The key
            // variable can then be reused for the next field.
            vm_SetObject(vm_TableSet(S, methods, &k), VT_STRING, vm_NewCString(S, "found"));
            vm_SetObject(&k, VT_STRING, vm_NewCString(S, "m"));
            vm_SetObject(vm_TableSet(S, methods, &k), VT_STRING, vm_NewCString(S, "found"));
            vm_SetObject(&k, VT_STRING, vm_NewCString(S, "__index"));
            vm_SetObject(&v, VT_TABLE, methods);
            *vm_TableSet(S, mt, &k) = v;
            // Attached when the metatable is already filled, so the object is complete before it
            // reaches the listing.
            u->metatable = mt;
            vm_SetObject(S->top++, VT_USERDATA, u);
            return 1;
        });
        SetNative("fillgosub", [](VMState *) {
            // Raises the count alone and writes no entries: it is enough that the next push finds
            // no room.
            vm_Words().gosub.count = VM_GOSUB_MAX;
            return 0;
        });
        // Leaves the jump distance in the shared words and returns CMDRESULT_JUMP, which is a
        // request to the interpreter and not a count of results. With the gosub stack full, the
        // jump ends in ERR_INTERNAL.
        SetNative("jumpto", [](VMState *S) {
            vm_Words().labelJumpOffset = int(S->base[0].value.number);
            return int(CMDRESULT_JUMP);
        });
        // Has no metatable, so the listing's setindex finds nothing to handle the store and raises
        // ERR_TABLEDECLA.
        SetNative("newbareud", [](VMState *S) {
            vm_SetObject(S->top++, VT_USERDATA, vm_NewUserdataObject(S, 8));
            return 1;
        });
    }
};

// Checks code and text for one row with EXPECT, so both are reported even when the first is wrong.
// The text matters for failing rows too, as it shows how far the program came.
TEST_P(RuleSuite, RecordsWhatItShould)
{
    const RuleCase &c = GetParam();
    EXPECT_EQ(Run(c.listing), c.code);
    EXPECT_EQ(Output(), c.expected);
}

// Uses the row's name as the test's suffix, which has to be unique within kRuleCases.
INSTANTIATE_TEST_SUITE_P(Programs, RuleSuite, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase> &i) { return std::string(i.param.name); });

} // namespace
