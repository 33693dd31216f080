// The event step answers what the display layer's pump answered, and hands its argument,
// a pointer such as the line hook's debug record, through to the plug-in hooks.
#include "aux_helpers_test.h"
#include "core/player/plr_linehook.h"
#include "vm/vm_state.h"

namespace {

struct Pump {
    int32_t answer = 0;
    uint32_t code = 0;
    uintptr_t hookArg = 0;
    uint32_t pumpArg = 0;
    int pumpCalls = 0;
};
Pump *g_pump = nullptr;

uint32_t Hooks(VMState *, uint32_t, uintptr_t arg1, uintptr_t)
{
    g_pump->hookArg = arg1;
    return 0;
}

int32_t HandleEvents(VMState *, uint32_t, uint32_t arg, uint32_t *result)
{
    g_pump->pumpCalls++;
    g_pump->pumpArg = arg;
    *result = g_pump->code;
    return g_pump->answer;
}

class AuxEventStepAnswer : public VMFixture {
protected:
    Pump pump;
    void SetUp() override
    {
        VMFixture::SetUp();
        g_pump = &pump;
        AuxEventServices s{};
        s.callPluginHooks = Hooks;
        s.checkEvents = HandleEvents;
        aux_SetEventServices(&s);
        vm_Words().endRequested = 0;
    }
    void TearDown() override
    {
        aux_SetEventServices(nullptr);
        vm_Words().endRequested = 0;
        g_pump = nullptr;
        VMFixture::TearDown();
    }
};

TEST_F(AuxEventStepAnswer, WaitsAndLinesStopWhenThePumpSaysSo)
{
    struct {
        uint32_t flags;
        int32_t pumpAnswer;
        uint32_t pumpCode;
        int endBefore;
        int32_t answer;
        uint32_t result;
    } cases[] = {
        {2, 1, 0, 0, 1, 0},
        {8, 1, 0, 0, 1, 0},
        {1, 1, 0, 0, 1, 0},
        {2, 0, 0, 0, 0, 0},
        {2, 0, 0, 1, 1, 0},
        {2, 1, 1500, 0, 1, 1500},
        {2, 0, 1500, 0, 1, 1500},
    };
    for (const auto &c : cases) {
        pump.answer = c.pumpAnswer;
        pump.code = c.pumpCode;
        vm_Words().endRequested = c.endBefore;
        // Starts at 7, which no case expects, so a result left unwritten shows up.
        uint32_t result = 7;
        EXPECT_EQ(aux_HandleEvents(L, c.flags, nullptr, &result), c.answer)
            << "flags " << c.flags << " pump " << c.pumpAnswer << "/" << c.pumpCode;
        EXPECT_EQ(result, c.result) << "flags " << c.flags;
    }
}

TEST_F(AuxEventStepAnswer, TheArgumentReachesTheHooksAsGiven)
{
    DebugRecord ar{};
    uint32_t result = 0;
    EXPECT_EQ(aux_HandleEvents(L, 1, &ar, &result), 0);
    EXPECT_EQ(pump.hookArg, reinterpret_cast<uintptr_t>(&ar));
    EXPECT_EQ(plr_LineHook(L, &ar, &result), 0);
    EXPECT_EQ(pump.hookArg, reinterpret_cast<uintptr_t>(&ar));
    EXPECT_EQ(aux_HandleEvents(L, 2, NULL, &result), 0);
    EXPECT_EQ(pump.pumpArg, 0u);
    // One pump call each from the two direct steps and the line hook.
    EXPECT_EQ(pump.pumpCalls, 3);
}

} // namespace
