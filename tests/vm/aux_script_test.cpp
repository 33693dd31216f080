// Commands and the line hook seen from running chunks: names in any case, raised argument
// errors against returned codes, and the hook stopping a script.
#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "support/vm_script.h"

using aux_test::Text;

namespace {

class AuxScript : public VMFixture {
protected:
    void TearDown() override
    {
        aux_SetEventServices(nullptr);
        plr_SetLineHookDisabled(0);
        plr_ResetRunTags();
        err_SetServices(nullptr);
        vm_Words().endRequested = 0;
        vm_Words().attention = 0;
        vm_Words().lastErrorCode = 0;
        VMFixture::TearDown();
    }
    void Register(const CommandRow *rows)
    {
        ASSERT_EQ(mvtest::RegisterGlobalCommands(L, rows), 1);
    }
    // Loads the listing and runs it in a protected call; its results stay on the stack.
    int Run(const std::string &listing)
    {
        return mvtest::RunListing(L, listing);
    }
};

int TestCmd(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    vm_PushCString(L, "ran");
    return 1;
}

int FindsNothing(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    err_SetNumberArg(4);
    return ERR_FINDBRUSH;
}

const CommandRow kRows[] = {{"TestCmd", TestCmd}, {"FindsNothing", FindsNothing}, {nullptr, nullptr}};

TEST_F(AuxScript, AChunkCallsACommandByItsLowerCaseName)
{
    Register(kRows);
    ASSERT_EQ(Run("getglobal r0, \"testcmd\"\n"
                  "call r0, args=0, results=1\n"
                  "return r0, values=1\n"),
              0);
    EXPECT_EQ(Text(L, -1), "ran");
    vm_SetTop(L, 0);
    // A name in the command table's spelling is no global at all.
    EXPECT_EQ(Run("getglobal r0, \"TestCmd\"\n"
                  "call r0, args=0, results=1\n"
                  "return r0, values=1\n"),
              ERR_FUNCDECLA);
}

TEST_F(AuxScript, ArgumentErrorsRaiseEvenUnderTheCodeReturningCall)
{
    Register(kRows);
    // A returned code becomes the single result of callcode ...
    ASSERT_EQ(Run("getglobal r0, \"findsnothing\"\n"
                  "callcode r0, args=0, results=1\n"
                  "return r0, values=1\n"),
              0);
    EXPECT_EQ(vm_ToNumber(L, -1), double(ERR_FINDBRUSH));
    vm_SetTop(L, 0);
    // ... while an argument-count error goes past it to the protected run.
    EXPECT_EQ(Run("getglobal r0, \"findsnothing\"\n"
                  "loadconst r1, 1\n"
                  "callcode r0, args=1, results=1\n"
                  "return r0, values=1\n"),
              ERR_TOOMANYARGS);
    EXPECT_EQ(vm_GetTop(L), 0);
}

TEST_F(AuxScript, ArgumentErrorsIgnoreExitOnErrorAndLeaveTheLastErrorCode)
{
    Register(kRows);
    ErrorServices services{};
    services.getRunTag = plr_GetRunTag;
    err_SetServices(&services);
    plr_SetRunTags(L, RUNTAG_EXITONERROR, 0, 0);

    // With ExitOnError off a returned code is only recorded and the script goes on.
    ASSERT_EQ(Run("getglobal r0, \"findsnothing\"\n"
                  "call r0, args=0, results=0\n"
                  "loadconst r0, \"went on\"\n"
                  "return r0, values=1\n"),
              0);
    EXPECT_EQ(Text(L, -1), "went on");
    EXPECT_EQ(vm_Words().lastErrorCode, ERR_FINDBRUSH);
    vm_SetTop(L, 0);

    vm_Words().lastErrorCode = 0;
    EXPECT_EQ(Run("getglobal r0, \"testcmd\"\n"
                  "loadconst r1, 1\n"
                  "loadconst r2, 2\n"
                  "call r0, args=2, results=0\n"
                  "loadconst r0, \"went on\"\n"
                  "return r0, values=1\n"),
              ERR_TOOMANYARGS);
    EXPECT_NE(vm_Words().lastErrorCode, ERR_TOOMANYARGS);
}

// A loop of many lines: each pass runs line 2 again.
const char *const kLoop =
    "  .line 1\n"
    "  loadconst r0, 0\n"
    "  loadconst r1, 1\n"
    "  loadconst r2, 200\n"
    "  loadconst r3, 1\n"
    "  sub r1, r1, r3\n"
    "  jump next\n"
    "body:\n"
    "  .line 2\n"
    "  add r0, r0, r1\n"
    "  .line 3\n"
    "next:\n"
    "  forstep r1, body\n"
    "  .line 4\n"
    "  return r0, values=1\n";

struct HookCounter {
    int calls = 0;
    int stopAfter = -1;
    uint32_t code = 0;
    int pumps = 0;
};
HookCounter *g_counter = nullptr;

uint32_t CountingHooks(VMState *, uint32_t, uintptr_t, uintptr_t)
{
    g_counter->calls++;
    return g_counter->calls == g_counter->stopAfter ? g_counter->code : 0;
}

int32_t CountingPump(VMState *, uint32_t, uint32_t, uint32_t *result)
{
    g_counter->pumps++;
    *result = 0;
    return 0;
}

TEST_F(AuxScript, TheLineHookRunsOnEveryLineAndStopsTheScriptWithItsCode)
{
    HookCounter counter;
    g_counter = &counter;
    AuxEventServices s{};
    s.callPluginHooks = CountingHooks;
    s.checkEvents = CountingPump;
    aux_SetEventServices(&s);
    plr_InstallLineHook(L);
    // What the plug-in host does while a plug-in watches the lines.
    vm_SetAttentionTrace(1);

    ASSERT_EQ(Run(kLoop), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 20100.0);
    EXPECT_GE(counter.calls, 400);
    EXPECT_EQ(counter.pumps, counter.calls);
    vm_SetTop(L, 0);

    counter = HookCounter{};
    counter.stopAfter = 50;
    counter.code = 1698;
    EXPECT_EQ(Run(kLoop), 1698);
    EXPECT_EQ(counter.calls, 50);
    EXPECT_EQ(counter.pumps, 49);  // the stopping line never reached the pump
    vm_SetTop(L, 0);

    // Switched off, the loop runs through without a single call.
    counter = HookCounter{};
    plr_SetLineHookDisabled(1);
    ASSERT_EQ(Run(kLoop), 0);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(counter.pumps, 0);
    plr_SetLineHookDisabled(0);
    vm_SetAttentionTrace(0);

    // With no plug-in watching, the hook runs only when something raised attention.
    counter = HookCounter{};
    vm_Words().attention = 0;
    vm_RaiseAttention(VM_ATTN_WAKE);
    ASSERT_EQ(Run(kLoop), 0);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.pumps, 1);
    g_counter = nullptr;
}

int32_t QuittingPump(VMState *, uint32_t, uint32_t, uint32_t *result)
{
    // A display adapter's quit answer. Until then the adapter asks to be polled again, as a
    // window system connection does through the event tick.
    vm_RaiseAttention(VM_ATTN_TICK);
    *result = ++g_counter->pumps == 10 ? ERR_USERABORT : 0;
    return *result != 0;
}

TEST_F(AuxScript, AQuitFromThePumpEndsTheRunWithUserAbort)
{
    HookCounter counter;
    g_counter = &counter;
    AuxEventServices s{};
    s.checkEvents = QuittingPump;
    aux_SetEventServices(&s);
    plr_InstallLineHook(L);
    vm_RaiseAttention(VM_ATTN_TICK);
    EXPECT_EQ(Run(kLoop), ERR_USERABORT);
    EXPECT_EQ(vm_Words().endRequested, 1);
    EXPECT_EQ(counter.pumps, 10);
    g_counter = nullptr;
}

} // namespace
