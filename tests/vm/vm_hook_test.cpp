// The debug hook: call, return and tail-return events, lines, counts, the room a hook gets and
// what a hook's error does.
#include <climits>
#include <string>
#include <vector>

#include "vm/err_codes.h"
#include "vm_exec_test.h"

namespace {

std::vector<std::string> *g_events;

void vm_test_RecordingHook(VMState *, DebugRecord *record, int *errorOut)
{
    static const char *const names[] = {"call", "return", "line", "count", "tailreturn"};
    std::string e = names[record->event];
    if (record->event == HOOK_LINE)
        e += " " + std::to_string(record->currentLine);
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
        ExecFixture::SetUp();
        g_events = &events;
        SetNative("nothing", [](VMState *) { return 0; });
    }
    void TearDown() override
    {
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
    L->hookCount = INT32_MIN + 2;
    EXPECT_EQ(Run("  .line 1\n  loadconst r0, 1\n  .line 2\n  loadconst r0, 2\n  loadconst r0, 3\n  return\n"), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"line 2"}));
    EXPECT_EQ(uint32_t(L->hookCount), uint32_t(INT32_MIN + 2) - 4u);
}

TEST_F(Hooks, AHookGetsTwentySlotsAndNoHookRunsInsideIt)
{
    static int calls;
    calls = 0;
    vm_SetHook(
        L, [](VMState *S, DebugRecord *, int *errorOut) {
            calls++;
            EXPECT_EQ(S->hooksAllowed, 0);
            int top = vm_GetTop(S);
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
            vm_Words().endRequested = 1;
            *errorOut = 0;
        },
        HOOKMASK_COUNT, 2);
    EXPECT_EQ(Run("  loadconst r0, 1\n  rec \"reached\"\n  return\n"), ERR_USERABORT);
    EXPECT_EQ(Output(), "");
}

TEST_F(Hooks, OnlyAProtectedCallSwitchesHooksBackOnAfterAThrow)
{
    vm_SetHook(
        L, [](VMState *, DebugRecord *, int *errorOut) { *errorOut = ERR_READFILE; }, HOOKMASK_COUNT, 1);
    Load("  loadconst r0, 1\n  return\n");
    EXPECT_EQ(vm_PCall(L, 0, 0, 0), ERR_READFILE);
    EXPECT_EQ(L->hooksAllowed, 1);
    // A bare protected run leaves them off.
    Load("  loadconst r0, 1\n  return\n");
    EXPECT_EQ(vm_test_Protect(L, [](VMState *S) { vm_DoCall(S, S->top - 1, 0); }), ERR_READFILE);
    EXPECT_EQ(L->hooksAllowed, 0);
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
    EXPECT_EQ(vm_SetHook(L, vm_test_RecordingHook, 0, 5), 1);
    EXPECT_EQ(L->hook, nullptr);
    EXPECT_EQ(L->hookMask, 0);
    EXPECT_EQ(Run("  getglobal r0, \"nothing\"\n  call r0, args=0, results=0\n  return\n"), 0);
    EXPECT_TRUE(events.empty());
}

} // namespace
