/*
 * Checks the calls that block until a mouse button or key changes, feeding them scripted input
 * instead of a real window. A test fills Script with steps, then makes one blocking call; the
 * engine pumps the display layer, and a handle call there runs the next step on the fake display.
 * The index of the next step thus shows how many turns the call took. Script's state is static
 * because the layer takes plain function pointers, so the fixture has to reset it before each
 * test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/events/evt_handlers.h"
#include "core/os/os.h"
#include "evt_fixture.h"
#include "vm/err/err_codes.h"

namespace {

// A display layer whose event pump plays a script of input changes, one per turn.
struct Script {
    static inline std::vector<std::function<void(EvtDisplayInput &)>> steps;
    static inline size_t next = 0;
    static inline int32_t stopAt = -1;   // the turn that says stop
    static inline uint32_t stopCode = 0;
    static inline FakeDisplay *display = nullptr;
    static inline uint32_t qualifiers = 0x80000000u;

    static int32_t wait(VMState *, uint32_t) { return 0; }
    // One turn of the pump: a return of 1 asks the caller to stop with *code. The stop is tested
    // before the step and does not advance next, so stopAt = 2 lets turns 0 and 1 pass and ends on
    // the third call. Turns past the end of steps leave the input as it is.
    static int32_t handle(VMState *, uint32_t, uint32_t, uint32_t *code)
    {
        *code = 0;
        if (stopAt >= 0 && next == static_cast<size_t>(stopAt)) {
            *code = stopCode;
            return 1;
        }
        if (next < steps.size())
            steps[next](display->in);
        ++next;
        return next > 1000 ? (*code = ERR_INTERNAL, 1) : 0;  // a broken wait ends the test
    }
    static uint32_t quals(DisplayRecord *) { return qualifiers; }
};

class Waiting : public EventEngine {
protected:
    void SetUp() override
    {
        EventEngine::SetUp();
        layer_.waitEvents = Script::wait;
        layer_.handleEvents = Script::handle;
        layer_.getQualifiers = Script::quals;
        Script::steps.clear();
        Script::next = 0;
        Script::stopAt = -1;
        Script::display = &display_;
        Script::qualifiers = 0x80000000u;
        // The stop test leaves modal waits forbidden, so the flag is cleared here for whichever
        // test follows.
        evt_SetModalForbidden(0);
    }
    DisplayRecord *disp() { return asRecord(&display_); }
    FakeDisplay display_;
};

auto left(uint8_t v)
{
    return [v](EvtDisplayInput &in) { in.leftButton = v; };
}

// The empty steps are turns without a change, first with the button up, then with it held. A count
// of 4 shows that neither ended the wait early.
TEST_F(Waiting, WaitMouseButtonWaitsForPressAndReleaseThenEmptiesTheQueue)
{
    evt_PostInputEvent(disp(), IEV_LEFTMOUSE, 0, 0, 1, nullptr);
    Script::steps = {[](EvtDisplayInput &) {}, left(1), [](EvtDisplayInput &) {}, left(0)};
    EXPECT_EQ(evt_WaitMouseButton(nullptr, disp(), EVT_BUTTON_LEFT), 0);
    EXPECT_EQ(Script::next, 4u);
    EXPECT_TRUE(queuedKinds().empty());
}

TEST_F(Waiting, AButtonAlreadyDownIsWaitedForOnlyUntilReleased)
{
    display_.in.rightButton = 1;
    Script::steps = {[](EvtDisplayInput &in) { in.rightButton = 0; }};
    EXPECT_EQ(evt_WaitMouseButton(nullptr, disp(), EVT_BUTTON_RIGHT), 0);
    EXPECT_EQ(Script::next, 1u);
}

TEST_F(Waiting, AStopEndsTheWaitWithItsCode)
{
    Script::stopAt = 2;
    Script::stopCode = ERR_USERABORT;
    EXPECT_EQ(evt_WaitMouseButton(nullptr, disp(), EVT_BUTTON_MIDDLE), ERR_USERABORT);
    // No step releases this button, so the stop alone can end the wait.
    display_.in.leftButton = 1;
    // The previous stop left next at 2; without the reset, turn 1 would never come up.
    Script::next = 0;
    Script::stopAt = 1;
    Script::stopCode = 0;  // a quiet stop ends the waiting without an error
    EXPECT_EQ(evt_WhileMouseButton(nullptr, disp(), EVT_BUTTON_LEFT), 0);
    evt_SetModalForbidden(1);
    int32_t pressedScratch;
    EXPECT_EQ(evt_WaitMouseButton(nullptr, disp(), EVT_BUTTON_LEFT), ERR_FORBIDMODAL);
    // The modal check comes before the name check: the same unknown key gives ERR_WRONGUSAGE when
    // waits are allowed.
    EXPECT_EQ(evt_WaitKeyDown(nullptr, disp(), "nosuchkey", 0, &pressedScratch), ERR_FORBIDMODAL);
}

TEST_F(Waiting, WaitKeyDownForAnyKeyGivesItsName)
{
    struct Case {
        int32_t code;
        const char *name;
    };
    for (const Case &c : {Case{'b', "b"}, Case{261, "F1"}}) {
        Script::next = 0;
        int32_t code = c.code;
        Script::steps = {[code](EvtDisplayInput &in) { in.keyState[code] = 1; },
                         [code](EvtDisplayInput &in) { in.keyState[code] = 0; }};
        int32_t pressed = 0;
        ASSERT_EQ(evt_WaitKeyDown(nullptr, disp(), "ANY", 0, &pressed), 0);
        char name[32];
        evt_GetKeyName(pressed, name, sizeof name);
        EXPECT_STREQ(name, c.name);
    }
    int32_t pressed;
    EXPECT_EQ(evt_WaitKeyDown(nullptr, disp(), "nosuchkey", 0, &pressed), ERR_WRONGUSAGE);
}

TEST_F(Waiting, WaitKeyDownOnANamedRawKey)
{
    display_.in.rawKeyState[274] = 1;  // held from before: first its release
    Script::steps = {[](EvtDisplayInput &in) { in.rawKeyState[274] = 0; },
                     [](EvtDisplayInput &in) { in.rawKeyState[274] = 1; },
                     [](EvtDisplayInput &in) { in.rawKeyState[274] = 0; }};
    // A named key reports 0, and the start value of -1 proves that the call wrote it.
    int32_t pressed = -1;
    EXPECT_EQ(evt_WaitKeyDown(nullptr, disp(), "return", 1, &pressed), 0);
    EXPECT_EQ(pressed, 0);
    EXPECT_EQ(Script::next, 3u);
}

TEST_F(Waiting, IsKeyDownAnswersModifiersFromTheQualifiers)
{
    int32_t state, lowest;
    Script::qualifiers = 0x80010000u;  // left shift
    ASSERT_EQ(evt_IsKeyDown(disp(), "LSHIFT", 0, &state, &lowest), 0);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(evt_IsKeyDown(disp(), "RSHIFT", 0, &state, &lowest), 0);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(evt_IsKeyDown(disp(), "LSHIFT", 1, &state, &lowest), 0);  // raw: the array
    EXPECT_EQ(state, 0);
    // Index 306 is left shift in the raw array; the lower-case name below shows that case is
    // ignored.
    display_.in.rawKeyState[306] = 1;
    ASSERT_EQ(evt_IsKeyDown(disp(), "lshift", 1, &state, &lowest), 0);
    EXPECT_EQ(state, 1);
    display_.in.keyState['q'] = 1;
    display_.in.keyState['z'] = 1;
    ASSERT_EQ(evt_IsKeyDown(disp(), "any", 0, &state, &lowest), 0);
    EXPECT_EQ(state, 1);
    // With q (113) and z (122) both down, the smaller code is reported.
    EXPECT_EQ(lowest, 'q');
    ASSERT_EQ(evt_IsKeyDown(disp(), "z", 0, &state, &lowest), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(evt_IsKeyDown(disp(), "zz", 0, &state, &lowest), ERR_WRONGUSAGE);
}

}  // namespace
