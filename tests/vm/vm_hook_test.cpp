// The debug hook: call, return and tail-return events, lines, counts, the room a hook gets and
// what a hook's error does.
#include <climits>
#include <string>
#include <vector>

#include "vm/err/err_codes.h"
#include "vm_exec_test.h"

namespace {

// Runs assembled listings with a debug hook installed and compares the events it was told about
// with the expected sequence. The hook is a plain function without a user pointer, so it reaches
// the running test's vector through this global, which SetUp points at the fixture's own vector.
// Some tests install small hooks of their own instead, to raise an error, request an end or use
// the stack. The hook has to be set before Run, and TearDown removes it before the state goes
// away.
std::vector<std::string> *g_events;

void vm_test_RecordingHook(VMState *, DebugRecord *record, int *errorOut)
{
    // Indexed by the event number, so the order here must follow the values of the HOOK_
    // constants.
    static const char *const names[] = {"call", "return", "line", "count", "tailreturn"};
    std::string e = names[record->event];
    if (record->event == HOOK_LINE)
        e += " " + std::to_string(record->currentLine);
    // A lost tail call has no call record left, so index 0 is expected; another index adds a
    // suffix that makes the comparison fail.
    if (record->event == HOOK_TAILRETURN)
        e += record->recordIndex == 0 ? "" : " with a record";
    g_events->push_back(e);
    *errorOut = 0;
}

class Hooks : public ExecFixture {
protected:
    std::vector<std::string> events;
    void SetUp() override
    {
        // The base class comes first: SetNative needs the state that it creates.
        ExecFixture::SetUp();
        g_events = &events;
        SetNative("nothing", [](VMState *) { return 0; });
    }
    void TearDown() override
    {
        // The hook must go before the vector it writes to does. The words are reached without a
        // state, so an end request left standing could stop the next test's run.
        vm_SetHook(L, nullptr, 0, 0);
        vm_Words().endRequested = 0;
        ExecFixture::TearDown();
    }
};

TEST_F(Hooks, CallAndReturnOfScriptAndNativeFunctions)
{
    vm_SetHook(L, vm_test_RecordingHook, HOOKMASK_CALL | HOOKMASK_RETURN, 0);
    EXPECT_EQ(Run(R"(
function main
  closure r0, f
  call r0, args=0, results=0
  return
  function f
    getglobal r0, "nothing"
    call r0, args=0, results=0
    return
  end
end
)"),
              0);
    // Calls of main, f and nothing, then their returns from the inside out.
    EXPECT_EQ(events, (std::vector<std::string>{"call", "call", "call", "return", "return", "return"}));
}

TEST_F(Hooks, EveryLostTailCallGivesATailReturn)
{
    // f tail-calls g, g tail-calls h: h's return stands for three functions.
    vm_SetHook(L, vm_test_RecordingHook, HOOKMASK_CALL | HOOKMASK_RETURN, 0);
    EXPECT_EQ(Run(R"(
function main
  closure r0, h
  setglobal r0, "h"
  closure r0, g
  setglobal r0, "g"
  closure r0, f
  call r0, args=0, results=1
  rec r0
  return
  function f
    getglobal r0, "g"
    tailcall r0, args=0, results=all
    return r0, values=top
  end
  function g
    getglobal r0, "h"
    tailcall r0, args=0, results=all
    return r0, values=top
  end
  function h
    loadconst r0, "from h"
    return r0, values=1
  end
end
)"),
              0);
    EXPECT_EQ(Output(), "'from h'");
    // Four calls are main, f, g and h. The return of h is followed by one tail return for g and
    // one for f; the next call and return belong to rec, and the last return to main.
    EXPECT_EQ(events, (std::vector<std::string>{"call", "call", "call", "call", "return", "tailreturn",
                                                "tailreturn", "call", "return", "return"}));
}

TEST_F(Hooks, LinesFireOnNewLinesAndBackwardJumps)
{
    vm_SetHook(L, vm_test_RecordingHook, HOOKMASK_LINE, 0);
    EXPECT_EQ(Run(R"(
  .line 1
  loadconst r0, 0
  .line 2
  loadconst r1, 0
  .line 3
loop:
  add r1, r1, 1
  testlt 0, r1, 3
  jump done
  jump loop
  .line 4
done:
  return
)"),
              0);
    // The first traced instruction starts the tracing; each jump back to line 3 reports it
    // again.
    EXPECT_EQ(events, (std::vector<std::string>{"line 2", "line 3", "line 3", "line 3", "line 4"}));
}

TEST_F(Hooks, CountFiresEveryNInstructions)
{
    // 1 + 2 x 100 + 1 instructions: a test that jumps takes its jump word with it.
    const char *listing = R"(
  loadconst r0, 0
loop:
  add r0, r0, 1
  testlt 1, r0, 100
  jump loop
  return
)";
    // The listing executes 202 instructions, so the hook fires 202, 28, 1 and 0 times. The last
    // two values check both sides of the limit.
    for (int every : {1, 7, 202, 203}) {
        events.clear();
        vm_SetHook(L, vm_test_RecordingHook, HOOKMASK_COUNT, every);
        EXPECT_EQ(Run(listing), 0);
        EXPECT_EQ(int(events.size()), 202 / every) << every;
    }
}

TEST_F(Hooks, TheCountdownWrapsWithoutOverflowing)
{
    // Only lines are traced, so the countdown runs on past the lowest number.
    vm_SetHook(L, vm_test_RecordingHook, HOOKMASK_LINE, 0);
    // Set after vm_SetHook, which sets up the countdown itself. Four instructions take it from
    // INT32_MIN + 2 past the lowest number to INT32_MAX - 1.
    L->hookCount = INT32_MIN + 2;
    EXPECT_EQ(Run("  .line 1\n  loadconst r0, 1\n  .line 2\n  loadconst r0, 2\n  loadconst r0, 3\n  return\n"), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"line 2"}));
    // Compared as unsigned numbers, because the same subtraction on signed ones would overflow,
    // which is undefined.
    EXPECT_EQ(uint32_t(L->hookCount), uint32_t(INT32_MIN + 2) - 4u);
}

TEST_F(Hooks, AHookGetsTwentySlotsAndNoHookRunsInsideIt)
{
    // Static because a lambda passed as a plain function pointer cannot capture; reset below so
    // that a repeated run starts from zero.
    static int calls;
    calls = 0;
    vm_SetHook(
        L, [](VMState *S, DebugRecord *, int *errorOut) {
            calls++;
            // Hooks are switched off while one runs, so what it does raises no further events.
            EXPECT_EQ(S->hooksAllowed, 0);
            int top = vm_GetTop(S);
            // Pushes without asking for stack space first: the room must have been made before the
            // hook was entered.
            for (int i = 0; i < VM_MINSTACK; i++)
                vm_PushNumber(S, i);
            vm_SetTop(S, top);
            *errorOut = 0;
        },
        HOOKMASK_CALL | HOOKMASK_COUNT, 1);
    EXPECT_EQ(Run("  getglobal r0, \"nothing\"\n  call r0, args=0, results=0\n  return\n"), 0);
    // main called, three instructions, nothing called.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(L->hooksAllowed, 1);
}

TEST_F(Hooks, AHookStoring1003StopsTheRun)
{
    static int line;
    vm_SetHook(
        L, [](VMState *, DebugRecord *r, int *errorOut) { *errorOut = r->currentLine == 3 ? ERR_USERABORT : 0; },
        HOOKMASK_LINE, 0);
    EXPECT_EQ(Run(R"(
  .line 1
  rec "one"
  .line 2
  rec "two"
  .line 3
  rec "three"
  return
)"),
              ERR_USERABORT);
    EXPECT_EQ(Output(), "'one'\n'two'");
    (void)line;
}

TEST_F(Hooks, AnEndRequestedInAHookStopsTheRun)
{
    vm_SetHook(
        L, [](VMState *, DebugRecord *, int *errorOut) {
            // The hook itself reports no error. The run still ends with ERR_USERABORT, as the
            // request is looked at once the hook is back.
            vm_Words().endRequested = 1;
            *errorOut = 0;
        },
        HOOKMASK_COUNT, 2);
    EXPECT_EQ(Run("  loadconst r0, 1\n  rec \"reached\"\n  return\n"), ERR_USERABORT);
    // With a count of 2 the hook fires before the second instruction, so rec has not yet recorded
    // anything.
    EXPECT_EQ(Output(), "");
}

TEST_F(Hooks, OnlyAProtectedCallSwitchesHooksBackOnAfterAThrow)
{
    vm_SetHook(
        L, [](VMState *, DebugRecord *, int *errorOut) { *errorOut = ERR_READFILE; }, HOOKMASK_COUNT, 1);
    Load("  loadconst r0, 1\n  return\n");
    // The error leaves the hook while hooks are switched off; the protected call puts the flag
    // back to its earlier value.
    EXPECT_EQ(vm_PCall(L, 0, 0, 0), ERR_READFILE);
    EXPECT_EQ(L->hooksAllowed, 1);
    // A bare protected run leaves them off.
    Load("  loadconst r0, 1\n  return\n");
    EXPECT_EQ(vm_test_Protect(L, [](VMState *S) { vm_DoCall(S, S->top - 1, 0); }), ERR_READFILE);
    EXPECT_EQ(L->hooksAllowed, 0);
    // The bare run leaves the throw's call records and stack in place, so the test unwinds them by
    // hand. The record is reset first, because base is read from it and top from base.
    L->ci = L->baseCi;
    L->base = L->ci->base;
    L->top = L->base;
    L->nestedNativeCalls = 0;
    L->hooksAllowed = 1;
}

TEST_F(Hooks, RemovingTheHookStopsEvents)
{
    vm_SetHook(L, vm_test_RecordingHook, HOOKMASK_CALL, 0);
    EXPECT_EQ(L->hook, vm_test_RecordingHook);
    // A mask of 0 removes the hook even though a function is passed along with it.
    EXPECT_EQ(vm_SetHook(L, vm_test_RecordingHook, 0, 5), 1);
    EXPECT_EQ(L->hook, nullptr);
    EXPECT_EQ(L->hookMask, 0);
    EXPECT_EQ(Run("  getglobal r0, \"nothing\"\n  call r0, args=0, results=0\n  return\n"), 0);
    EXPECT_TRUE(events.empty());
}

// The loop notices a changed mask at the very next instruction, whichever kind of call out of
// the loop changed it: a command, a metamethod or a hook.
TEST_F(Hooks, AMaskChangedDuringTheRunTakesEffectAtTheNextInstruction)
{
    SetNative("hookon", [](VMState *S) {
        vm_SetHook(S, vm_test_RecordingHook, HOOKMASK_COUNT, 1);
        return 0;
    });
    SetNative("hookoff", [](VMState *S) {
        vm_SetHook(S, nullptr, 0, 0);
        return 0;
    });
    struct Case {
        const char *name;
        const char *switchOn;
        const char *switchOff;
    };
    const Case cases[] = {
        {"command", "  getglobal r0, \"hookon\"\n  call r0, args=0, results=0\n",
         "  getglobal r0, \"hookoff\"\n  call r0, args=0, results=0\n"},
        {"__index", "  getindex r0, r5, \"on\"\n", "  getindex r0, r5, \"off\"\n"},
        {"__add", "  add r0, r6, 1\n", "  add r0, r7, 1\n"},
    };
    // r5 reads its keys through __index = a command that switches by key; r6 and r7 add
    // through __add commands.
    SetNative("byname", [](VMState *S) {
        // An __index command receives the table and then the key, so the key is the second
        // argument.
        const VMValue *key = &S->base[1];
        bool on = key->tag == VT_STRING && std::string(vm_StringData(vm_AsString(key))) == "on";
        vm_SetHook(S, on ? vm_test_RecordingHook : nullptr, on ? HOOKMASK_COUNT : 0, 1);
        // The indexing needs a result whatever the command did, so it gets nil; the __add commands
        // below push 0 for the same reason.
        vm_SetNil(S->top++);
        return 1;
    });
    SetNative("addon", [](VMState *S) {
        vm_SetHook(S, vm_test_RecordingHook, HOOKMASK_COUNT, 1);
        vm_SetNumber(S->top++, 0);
        return 1;
    });
    SetNative("addoff", [](VMState *S) {
        vm_SetHook(S, nullptr, 0, 0);
        vm_SetNumber(S->top++, 0);
        return 1;
    });
    // Runs before the hook is switched on, so none of these instructions is counted.
    const std::string prologue = R"(
  newtable r5, 0, 0
  newtable r8, 0, 0
  getglobal r9, "byname"
  setindex r8, "__index", r9
  getglobal r10, "setmeta"
  move r11, r5
  move r12, r8
  call r10, args=2, results=0
  newtable r6, 0, 0
  newtable r8, 0, 0
  getglobal r9, "addon"
  setindex r8, "__add", r9
  getglobal r10, "setmeta"
  move r11, r6
  move r12, r8
  call r10, args=2, results=0
  newtable r7, 0, 0
  newtable r8, 0, 0
  getglobal r9, "addoff"
  setindex r8, "__add", r9
  getglobal r10, "setmeta"
  move r11, r7
  move r12, r8
  call r10, args=2, results=0
)";
    for (const Case &c : cases) {
        events.clear();
        std::string listing = prologue + c.switchOn + "  loadconst r1, 1\n  loadconst r1, 2\n" + c.switchOff +
                              "  loadconst r1, 3\n  return\n";
        EXPECT_EQ(Run(listing), 0) << c.name;
        // Counted: the two loads and every instruction of the switching-off part, which runs
        // before its call switches the hook off; nothing after it.
        size_t offInstructions = std::string(c.switchOff).find("call") != std::string::npos ? 2 : 1;
        EXPECT_EQ(events, std::vector<std::string>(2 + offInstructions, "count")) << c.name;
    }
}

} // namespace
