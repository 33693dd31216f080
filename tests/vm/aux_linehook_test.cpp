// The event step and the player's line hook, with recording stand-ins for the plug-in host,
// the event system and the display layer.
#include <string>
#include <vector>

#include "aux_helpers_test.h"
#include "core/player/plr_linehook.h"
#include "vm/vm_state.h"

namespace {

struct Recorder {
    std::vector<std::string> calls;
    uint32_t pluginAnswer = 0;
    uint32_t pumpResult = 0;
    int32_t pumpAnswer = 0;
    uint32_t pumpFlags = 0;
    uintptr_t hookArg = 0;
    int32_t waitResult = 0;
};
Recorder *g_rec = nullptr;

uint32_t RecordHooks(VMState *, uint32_t kind, uintptr_t arg1, uintptr_t)
{
    g_rec->calls.push_back("hooks " + std::to_string(kind));
    g_rec->hookArg = arg1;
    return g_rec->pluginAnswer;
}

void RecordSweep(VMState *)
{
    g_rec->calls.push_back("sweep");
}

// The code and the answer are set separately, so a test can have the pump stop the step with no
// code at all.
int32_t RecordPump(VMState *, uint32_t flags, uint32_t, uint32_t *result)
{
    g_rec->calls.push_back("pump");
    g_rec->pumpFlags = flags;
    *result = g_rec->pumpResult;
    return g_rec->pumpAnswer;
}

int32_t RecordWait(VMState *, uint32_t flags)
{
    g_rec->calls.push_back("wait " + std::to_string(flags));
    return g_rec->waitResult;
}

int32_t RecordForce()
{
    g_rec->calls.push_back("force");
    return 1;
}

class AuxLineHook : public VMFixture {
protected:
    Recorder rec;
    void SetUp() override
    {
        VMFixture::SetUp();
        g_rec = &rec;
        // The initialisers follow the field order of AuxEventServices: hooks, sweep, pump, wait,
        // force.
        AuxEventServices s{RecordHooks, RecordSweep, RecordPump, RecordWait, RecordForce};
        aux_SetEventServices(&s);
    }
    void TearDown() override
    {
        // The services, the switch and endRequested outlive a test, so each is put back here. The
        // services go first, before g_rec becomes null.
        aux_SetEventServices(nullptr);
        plr_SetLineHookDisabled(0);
        vm_Words().endRequested = 0;
        g_rec = nullptr;
        VMFixture::TearDown();
    }
    using Calls = std::vector<std::string>;
};

TEST_F(AuxLineHook, CommonPathOffersTheLineThenSweepsThenPumps)
{
    DebugRecord ar{};
    // Starts at a non-zero value to show that the step itself writes the 0.
    uint32_t result = 77;
    EXPECT_EQ(plr_LineHook(L, &ar, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(rec.calls, (Calls{"hooks 1", "sweep", "pump"}));
    // The hook passes the address of the debug record on as the first argument.
    EXPECT_EQ(rec.hookArg, reinterpret_cast<uintptr_t>(&ar));
    EXPECT_EQ(rec.pumpFlags, 1u);
}

TEST_F(AuxLineHook, APluginAnswerStopsTheLineBeforeTheSweepAndThePump)
{
    rec.pluginAnswer = 1698;
    uint32_t result = 0;
    EXPECT_EQ(plr_LineHook(L, nullptr, &result), 1);
    EXPECT_EQ(result, 1698u);
    EXPECT_EQ(rec.calls, (Calls{"hooks 1"}));
}

TEST_F(AuxLineHook, PumpResults)
{
    // The first three columns are the input, the last three what is expected. In the ERR_USERABORT
    // row the step answers 1, stores 0 and leaves endRequested at 1; in the 1500 row the code
    // reaches result unchanged.
    struct { uint32_t pumpResult; int32_t pumpAnswer; int endBefore; int32_t answer; uint32_t result; int endAfter; } cases[] = {
        {0, 0, 0, 0, 0, 0},
        // A display adapter's quit ends the run without an error code.
        {ERR_USERABORT, 1, 0, 1, 0, 1},
        {1500, 1, 0, 1, 1500, 0},
        {0, 0, 1, 1, 0, 1},
        // The pump's own answer ends a wait even without a code.
        {0, 1, 0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        rec.calls.clear();
        rec.pumpResult = c.pumpResult;
        rec.pumpAnswer = c.pumpAnswer;
        // Set on every pass, because the ERR_USERABORT row leaves the word at 1 for the row after
        // it.
        vm_Words().endRequested = c.endBefore;
        uint32_t result = 99;
        EXPECT_EQ(plr_LineHook(L, nullptr, &result), c.answer) << c.pumpResult;
        EXPECT_EQ(result, c.result) << c.pumpResult;
        EXPECT_EQ(vm_Words().endRequested, c.endAfter) << c.pumpResult;
    }
}

TEST_F(AuxLineHook, SwitchedOffTheHookDoesNothing)
{
    plr_SetLineHookDisabled(1);
    EXPECT_EQ(plr_GetLineHookDisabled(), 1u);
    // A plug-in answer and an end request are both pending. Either would make the hook answer 1 if
    // it were switched on.
    rec.pluginAnswer = 1698;
    vm_Words().endRequested = 1;
    uint32_t result = 5;
    EXPECT_EQ(plr_LineHook(L, nullptr, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(rec.calls.empty());
    // Waiting commands still run their own event steps.
    vm_Words().endRequested = 0;
    EXPECT_EQ(aux_HandleEvents(L, 2, 0, &result), 0);
    EXPECT_EQ(rec.calls, (Calls{"pump"}));
    plr_SetLineHookDisabled(0);
    rec.calls.clear();
    EXPECT_EQ(plr_LineHook(L, nullptr, &result), 1);
    EXPECT_EQ(result, 1698u);
}

TEST_F(AuxLineHook, WaitingCommandsSkipTheLineHookWork)
{
    rec.pluginAnswer = 1698;
    // Neither 2 nor 8 contains bit 1, so the plug-in hooks and the sweep are left out and the
    // waiting 1698 is not asked for.
    for (uint32_t flags : {2u, 8u}) {
        rec.calls.clear();
        uint32_t result = 3;
        EXPECT_EQ(aux_HandleEvents(L, flags, 0, &result), 0);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(rec.calls, (Calls{"pump"}));
        EXPECT_EQ(rec.pumpFlags, flags);
    }
    rec.calls.clear();
    uint32_t result = 0;
    // 1 | 4 is 5, which contains bit 1, so the plug-in is asked again. Once it answers 0, the pump
    // receives the whole 5.
    EXPECT_EQ(aux_HandleEvents(L, 1 | 4, 0, &result), 1);
    EXPECT_EQ(result, 1698u);
    rec.pluginAnswer = 0;
    EXPECT_EQ(aux_HandleEvents(L, 1 | 4, 0, &result), 0);
    EXPECT_EQ(rec.pumpFlags, 5u);
}

TEST_F(AuxLineHook, WaitingAndForcingGoToTheirServices)
{
    rec.waitResult = 1234;
    EXPECT_EQ(aux_WaitEvents(L, 1), 1234);
    EXPECT_EQ(aux_ForceEventLoopIteration(), 1);
    EXPECT_EQ(rec.calls, (Calls{"wait 1", "force"}));
    // With nothing installed the step does nothing and only reports an end request.
    aux_SetEventServices(nullptr);
    uint32_t result = 9;
    EXPECT_EQ(aux_HandleEvents(L, 1, 0, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(aux_WaitEvents(L, 1), 0);
    EXPECT_EQ(aux_ForceEventLoopIteration(), 0);
    vm_Words().endRequested = 1;
    EXPECT_EQ(aux_HandleEvents(L, 1, 0, &result), 1);
    EXPECT_EQ(result, 0u);
}

TEST_F(AuxLineHook, InstalledForLineEventsOnly)
{
    plr_InstallLineHook(L);
    EXPECT_NE(L->hook, nullptr);
    EXPECT_EQ(L->hookMask, 4);
    EXPECT_EQ(L->baseHookCount, 0);
    VMState *co = vm_NewThread(L);
    // A new thread does not take over the hook of the thread that made it, so each one needs its
    // own install.
    EXPECT_EQ(co->hook, nullptr);
    plr_InstallLineHook(co);
    EXPECT_EQ(co->hook, L->hook);
    EXPECT_EQ(co->hookMask, 4);
    vm_Pop(L, 1);
    // The VM's hook stores the code that stops the script.
    rec.pluginAnswer = 1700;
    int errorOut = 0;
    L->hook(L, nullptr, &errorOut);
    EXPECT_EQ(errorOut, 1700);
}

} // namespace
