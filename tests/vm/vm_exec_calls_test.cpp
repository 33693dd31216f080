// Calls and control in the interpreter: gosub limits, label jumps, the end word, tail calls,
// call depth, iterator loops, the per-instruction hooks and the collection step.
#include "vm_exec_test.h"

#include "vm/err/err_codes.h"
#include "vm/vm_gc.h"

namespace {

// The listings report through rec: Output() gives one line for each rec, with strings in quotes,
// and starts afresh with every Run.
class Calls : public ExecFixture {};

// Builds a gosub chain exactly limit deep, counted in r0. With a limit of 2, the first gosub makes
// r0 1, which is below 2, so deep calls itself; r0 becomes 2 and the jump to done is taken. Each
// return gosub then resumes at the done of the level before.
std::string vm_test_NestedGosubs(int limit)
{
    return "  loadconst r0, 0\n  gosub deep\n  rec r0\n  return\ndeep:\n  add r0, r0, 1\n"
           "  testlt 0, r0, " + std::to_string(limit) + "\n  jump done\n  gosub deep\ndone:\n  return gosub\n";
}

TEST_F(Calls, GosubsNestUpTo4096)
{
    EXPECT_EQ(Run(vm_test_NestedGosubs(4096)), 0);
    EXPECT_EQ(Output(), "4096");
    EXPECT_EQ(vm_Words().gosub.count, 0);
    EXPECT_EQ(Run(vm_test_NestedGosubs(4097)), ERR_INTERNAL);
    // The last gosub was refused without being counted, and the failed run does not unwind the
    // ones already made.
    EXPECT_EQ(vm_Words().gosub.count, 4096);
}

// A command that jumps to a label: the distance comes from its argument, and it repeats the
// instruction before the call when its second argument is set (once: a counter in a global).
int vm_test_LabelJump(VMState *S)
{
    // The distance is counted from the instruction after the call, and it must be set before the
    // result code asks for the jump.
    vm_Words().labelJumpOffset = int(S->base[0].value.number);
    return S->top - S->base > 1 ? CMDRESULT_JUMPREPEAT : CMDRESULT_JUMP;
}

TEST_F(Calls, LabelJumpComesBackAfterTheCall)
{
    SetNative("jumpto", vm_test_LabelJump);
    // The label is 5 instructions past the one after the call.
    EXPECT_EQ(Run(R"(
  getglobal r0, "jumpto"
  loadconst r1, 5
  call r0, args=1, results=1
  rec r0, "back"
  return
label:
  rec "label"
  return gosub
)"),
              0);
    // The command pushed no result, so the one result the call asked for is nil in r0 when the
    // label's return gosub resumes after the call.
    EXPECT_EQ(Output(), "'label'\nnil 'back'");
}

int jumpOnceCalls;

TEST_F(Calls, LabelJumpRepeatComesBackBeforeTheCall)
{
    // Jumps the first time only; the way back runs the instruction before the call and the
    // call again.
    jumpOnceCalls = 0;
    SetNative("jumponce", [](VMState *S) {
        if (jumpOnceCalls++ > 0)
            return 0;
        vm_Words().labelJumpOffset = int(S->base[0].value.number);
        return int(CMDRESULT_JUMPREPEAT);
    });
    EXPECT_EQ(Run(R"(
  getglobal r0, "jumponce"
  loadconst r1, 4
  call r0, args=1, results=0
  rec "after"
  return
label:
  rec "label"
  return gosub
)"),
              0);
    // The way back lands on the loadconst and not on the getglobal, so r0 must still hold the
    // command for the second call. That call returns normally and the script goes on to "after".
    EXPECT_EQ(Output(), "'label'\n'after'");
    EXPECT_EQ(jumpOnceCalls, 2);
}

TEST_F(Calls, LabelJumpOutsideTheCodeRaises)
{
    SetNative("jumpto", vm_test_LabelJump);
    EXPECT_EQ(Run("  getglobal r0, \"jumpto\"\n  loadconst r1, 100\n  call r0, args=1, results=0\n  return\n"),
              ERR_INTERNAL);
    // The instruction after the call has index 3, so -10 would lead to -7, before the start of the
    // code; the 100 above leads past its end.
    EXPECT_EQ(Run("  getglobal r0, \"jumpto\"\n  loadconst r1, -10\n  call r0, args=1, results=0\n  return\n"),
              ERR_INTERNAL);
}

TEST_F(Calls, CurrentInstructionIsTheOneAfterTheCall)
{
    SetNative("where", [](VMState *S) {
        vm_SetNumber(S->top++, vm_Words().currentInstruction);
        return 1;
    });
    EXPECT_EQ(Run(R"(
  loadconst r1, 0
  getglobal r0, "where"
  call r0, args=0, results=1
  rec r0
  getglobal r0, "where"
  call r0, args=0, results=1
  rec r0
  return
)"),
              0);
    // The calls are instructions 2 and 7 (a rec takes three words).
    EXPECT_EQ(Output(), "3\n8");
}

TEST_F(Calls, EndRequestStopsBeforeTheNextInstruction)
{
    // The command itself returns normally; the word it sets is looked at before the next
    // instruction, which is why "after" is not recorded.
    SetNative("stop", [](VMState *) {
        vm_Words().endRequested = 1;
        return 0;
    });
    EXPECT_EQ(Run(R"(
  rec "before"
  getglobal r0, "stop"
  call r0, args=0, results=0
  rec "after"
  return
)"),
              ERR_USERABORT);
    EXPECT_EQ(Output(), "'before'");
}

TEST_F(Calls, EndRequestInsideANestedNativeCallUnwinds)
{
    SetNative("stop", [](VMState *) {
        vm_Words().endRequested = 1;
        return 0;
    });
    SetNative("callback", [](VMState *S) {
        // The function to call is the closure argument in base[0]. The end request made inside it
        // leaves vm_DoCall without returning here, so the rest of the main function is skipped as
        // well.
        int code = vm_DoCall(S, S->base, 0);
        Record(S);  // not reached: the run unwinds
        return code;
    });
    EXPECT_EQ(Run(R"(
function main
  getglobal r0, "callback"
  closure r1, f
  call r0, args=1, results=0
  rec "after"
  return
  function f
    getglobal r0, "stop"
    call r0, args=0, results=0
    rec "inner after"
    return
  end
end
)"),
              ERR_USERABORT);
    EXPECT_EQ(Output(), "");
}

TEST_F(Calls, TailCallsReuseTheFrame)
{
    // count(n): n == 0 gives "done", else a tail call of count(n - 1).
    EXPECT_EQ(Run(R"(
function main
  closure r0, count
  setglobal r0, "count"
  loadconst r1, 100000
  call r0, args=1, results=1
  rec r0
  return
  function count params=1
    testeq 0, r0, 0
    jump more
    loadconst r1, "done"
    return r1, values=1
more:
    getglobal r1, "count"
    sub r2, r0, 1
    tailcall r1, args=1, results=all
    return r1, values=top
  end
end
)"),
              0);
    EXPECT_EQ(Output(), "'done'");
    EXPECT_LE(L->callRecordCount, 16);
    EXPECT_LE(L->stackSize, 1024);  // 100000 frames would take over a million slots
}

// Each level adds 1 to what the level below returned, so down(3) gives 0 + 1 + 1 + 1 = 3 and the
// result proves that every level came back. The add after the call also keeps it from being a tail
// call.
std::string vm_test_Recursion(int depth)
{
    return "function main\n  closure r0, down\n  setglobal r0, \"down\"\n  loadconst r1, " + std::to_string(depth) +
           "\n  call r0, args=1, results=1\n  rec r0\n  return\n  function down params=1\n"
           "    testeq 0, r0, 0\n    jump more\n    return r0, values=1\nmore:\n    getglobal r1, \"down\"\n"
           "    sub r2, r0, 1\n    call r1, args=1, results=1\n    add r1, r1, 1\n    return r1, values=1\n  end\nend\n";
}

TEST_F(Calls, ScriptCallDepthIsLimited)
{
    EXPECT_EQ(Run(vm_test_Recursion(4000)), 0);
    EXPECT_EQ(Output(), "4000");
    EXPECT_EQ(Run(vm_test_Recursion(5000)), ERR_STACK);
}

TEST_F(Calls, NativeCallDepthIsLimited)
{
    // Recursion through a native that calls back into the script.
    SetNative("through", [](VMState *S) {
        // base[0] is the function and base[1] its argument, n - 1. Each level nests another
        // vm_DoCall on the C stack, and this has a lower limit: 250 levels fail where plain script
        // calls reach 4000.
        vm_DoCall(S, S->base, 1);
        return 1;
    });
    std::string listing = R"(
function main
  closure r0, down
  setglobal r0, "down"
  loadconst r1, DEPTH
  call r0, args=1, results=0
  rec "done"
  return
  function down params=1
    testeq 0, r0, 0
    jump more
    return
more:
    getglobal r1, "through"
    getglobal r2, "down"
    sub r3, r0, 1
    call r1, args=2, results=0
    return
  end
end
)";
    auto with = [&](int depth) {
        std::string s = listing;
        s.replace(s.find("DEPTH"), 5, std::to_string(depth));
        return s;
    };
    EXPECT_EQ(Run(with(150)), 0);
    EXPECT_EQ(Output(), "'done'");
    EXPECT_EQ(Run(with(250)), ERR_STACK);
}

TEST_F(Calls, IteratorLoopOverATableReadsNext)
{
    // Called with the table and the last key, nil at the start. The key is copied to the top with
    // a free slot after it for the value. vm_TableNext fills both, or returns 0 at the end; then
    // the top is cut back and a single nil stops the loop.
    auto next = [](VMState *S) {
        VMValue *key = S->top++;
        *key = S->base[1];
        S->top++;
        if (vm_TableNext(S, vm_AsTable(&S->base[0]), key))
            return 2;
        S->top = key;
        vm_SetNil(S->top++);
        return 1;
    };
    const char *listing = R"(
  newtable r0, array=2, hash=1
  loadconst r1, "a"
  loadconst r2, "b"
  loadconst r3, "c"
  storelist r0, first=0, count=3
  loadnil r1, r2
  iterprep r0, check
body:
  rec r2, r3
check:
  iterstep r0, 1
  jump body
  return
)";
    SetNative("nextitem", next);
    EXPECT_EQ(Run(listing), 0);
    // Storing starts at index 0, which the array part for 1 and 2 does not hold, so 'a' sits in
    // the hash part and comes last.
    EXPECT_EQ(Output(), "1 'b'\n2 'c'\n0 'a'");
    // "next" wins over "nextitem" when both exist.
    SetNative("next", [](VMState *S) {
        // Records its arguments, the table and a nil key, and ends the loop at once, so the body
        // adds no lines.
        Record(S);
        vm_SetNil(S->top++);
        return 1;
    });
    EXPECT_EQ(Run(listing), 0);
    EXPECT_EQ(Output(), "table nil");
}

TEST_F(Calls, IteratorLoopOverAFunction)
{
    // The function gets r1 and r2, here nil and the control value 0, and its first result becomes
    // the next control value. For 0 it returns 1 and 10; for 3 it returns nil, which ends the loop
    // before the body.
    EXPECT_EQ(Run(R"(
function main
  closure r0, upto3
  loadnil r1, r2
  loadconst r2, 0
  iterprep r0, check
body:
  rec r2, r3
check:
  iterstep r0, 1
  jump body
  return
  function upto3 params=2
    testlt 0, r1, 3
    jump stop
    add r1, r1, 1
    mul r2, r1, 10
    return r1, values=2
stop:
    loadnil r1, r1
    return r1, values=1
  end
end
)"),
              0);
    EXPECT_EQ(Output(), "1 10\n2 20\n3 30");
}

int stackSizeAtTheBottom = 0;

TEST_F(Calls, StackMovedByAMetamethodLeavesTheRegistersRight)
{
    // An __index function that recurses deep enough to move the stack several times before it
    // answers; the answer must land in the register of the reading frame. The size is taken at
    // the deepest point: the collector may shrink the stack again once the calls are gone.
    SetNative("stackmark", [](VMState *S) {
        stackSizeAtTheBottom = S->stackSize;
        return 0;
    });
    EXPECT_EQ(Run(R"(
function main
  closure r0, deep
  setglobal r0, "deep"
  newtable r1, 0, 0
  newtable r2, 0, 0
  closure r3, index
  setindex r2, "__index", r3
  getglobal r3, "setmeta"
  move r4, r1
  move r5, r2
  call r3, args=2, results=0
  loadconst r6, "kept"
  getindex r7, r1, "anything"
  rec r6, r7
  return
  function index params=2
    getglobal r2, "deep"
    loadconst r3, 2000
    call r2, args=1, results=1
    return r2, values=1
  end
  function deep params=1
    testeq 0, r0, 0
    jump more
    getglobal r1, "stackmark"
    call r1, args=0, results=0
    return r0, values=1
more:
    getglobal r1, "deep"
    sub r2, r0, 1
    call r1, args=1, results=1
    add r1, r1, 1
    return r1, values=1
  end
end
)"),
              0);
    EXPECT_EQ(Output(), "'kept' 2000");
    // Each nested call starts two slots higher, as its function and argument lie in r1 and r2, so
    // 2000 calls take 2000 * 2 = 4000 slots and the outer frames come on top.
    EXPECT_GT(stackSizeAtTheBottom, 4000);
}

// ---- hooks ----

std::vector<std::string> *hookEvents;

void vm_test_Hook(VMState *, DebugRecord *record, int *errorOut)
{
    // Indexed by the event number, so the order must be that of the HOOK_ values.
    static const char *const names[] = {"call", "return", "line", "count", "tailreturn"};
    std::string e = names[record->event];
    if (record->event == HOOK_LINE)
        e += " " + std::to_string(record->currentLine);
    hookEvents->push_back(e);
    *errorOut = 0;
}

const char *const kHookListing = R"(
  .line 1
  loadconst r0, 1
  .line 2
  loadconst r1, 2
  .line 3
  add r2, r0, r1
  return
)";

TEST_F(Calls, LineHookReportsNewLines)
{
    std::vector<std::string> events;
    // The hook writes through this pointer to a local vector, so it must be set before the run and
    // the hook removed before the test ends.
    hookEvents = &events;
    vm_SetHook(L, vm_test_Hook, HOOKMASK_LINE, 0);
    EXPECT_EQ(Run(kHookListing), 0);
    vm_SetHook(L, nullptr, 0, 0);
    // The first traced instruction only starts the tracing.
    EXPECT_EQ(events, (std::vector<std::string>{"line 2", "line 3"}));
}

TEST_F(Calls, CountHookTakesItsInstructionFromLineTracing)
{
    std::vector<std::string> events;
    hookEvents = &events;
    vm_SetHook(L, vm_test_Hook, HOOKMASK_LINE | HOOKMASK_COUNT, 2);
    EXPECT_EQ(Run(kHookListing), 0);
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"count", "line 3", "count"}));
}

TEST_F(Calls, CallAndReturnHooks)
{
    std::vector<std::string> events;
    hookEvents = &events;
    vm_SetHook(L, vm_test_Hook, HOOKMASK_CALL | HOOKMASK_RETURN, 0);
    SetNative("nothing", [](VMState *) { return 0; });
    EXPECT_EQ(Run("  getglobal r0, \"nothing\"\n  call r0, args=0, results=0\n  return\n"), 0);
    vm_SetHook(L, nullptr, 0, 0);
    // The main function's call comes first and its return last, with the command's pair between
    // them, so native calls fire these hooks too.
    EXPECT_EQ(events, (std::vector<std::string>{"call", "call", "return", "return"}));
}

TEST_F(Calls, HookErrorStopsTheScript)
{
    // With a count of 1 the hook runs before the first instruction, and the code it writes to
    // errorOut becomes the result of the run.
    vm_SetHook(
        L, [](VMState *, DebugRecord *, int *errorOut) { *errorOut = ERR_USERABORT; }, HOOKMASK_COUNT, 1);
    EXPECT_EQ(Run("  rec \"first\"\n  return\n"), ERR_USERABORT);
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_EQ(Output(), "");
}

// ---- collection steps ----

TEST_F(Calls, CollectionStepFollowsObjectCreation)
{
    if (vm_GcTorture())
        GTEST_SKIP() << "under torture every step collects and leaves a zero threshold";
    // Tells whether a collection has run: the test sets the threshold to 0, and a collection gives
    // it a new value above 0.
    SetNative("collected", [](VMState *S) {
        vm_SetNumber(S->top++, S->global->threshold > 0 ? 1 : 0);
        Record(S);
        return 0;
    });
    for (const char *make : {"  newtable r0, 0, 0\n", "  loadconst r0, \"a\"\n  loadconst r1, 1\n  concat r0, r0, r1\n",
                             "  closure r0, f\n", "  loadconst r0, 1\n"}) {
        std::string listing = std::string("function main\n") + make +
                              "  getglobal r1, \"collected\"\n  call r1, args=0, results=0\n  return\n"
                              "  function f\n    return\n  end\nend\n";
        Load(listing);
        // Set after loading, since loading creates objects and could itself run a collection and
        // raise the threshold before the tested code starts.
        G()->threshold = 0;
        output.clear();
        EXPECT_EQ(CallTop(), 0);
        // Creating no object runs no collection.
        EXPECT_EQ(Output(), std::string(make).find("loadconst r0, 1\n") == 2 ? "0" : "1") << make;
    }
}

} // namespace
