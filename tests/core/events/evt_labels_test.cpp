// Label events: CreateButton and CreateKeyDown records matched against queued clicks and keys and
// the pointer, the jump out of the WaitEvent or CheckEvent that collected them, the ALL forms and
// GetEventCode, the record commands, and WhileMouseOn.
#include <atomic>
#include <chrono>
#include <thread>

#include "evt_buttons_fixture.h"
#include "core/events/evt_handlers.h"
#include "vm/err/err.h"

using namespace buttontest;
using evtlibtest::Notes;

namespace {

class LabelTest : public ButtonTest {
protected:
    void SetUp() override
    {
        ButtonTest::SetUp();
        evt_ClearLabelEvents();
        // Gives scripts a way to move the pointer to x 500, outside the buttons these tests
        // create, so that a label can end a WhileMouseOn by itself.
        mvtest::SetGlobalFunction(L, "leave", [](VMState *) {
            ButtonDisplays::pointerX = 500;
            return 0;
        });
    }
    void TearDown() override
    {
        // The flag belongs to the engine and not to the fixture, so it is cleared here in case a
        // test stopped while it was set.
        evt_SetModalForbidden(0);
        ButtonTest::TearDown();
    }

    // Loads the listing with its main function's labels as the applet's label table (names
    // lower-cased, as applets store them) and runs it; the code.
    int RunWithLabels(const std::string &listing)
    {
        // The registry entry "labels" becomes a table from label name to instruction index, and it
        // stays there after the run. Later calls, such as a direct evt_DispatchEvents, still find
        // the labels of the last listing.
        mvasm::Chunk chunk = mvasm::AssembleOrThrow(listing);
        vm_PushCString(L, "labels");
        vm_NewTable(L);
        for (const auto &[name, index] : chunk.functions[0].labels) {
            vm_PushCString(L, name.c_str());
            vm_PushNumber(L, index);
            vm_SetTable(L, -3);
        }
        vm_SetTable(L, VM_REGISTRYINDEX);
        // The stack is emptied so that the results of the run start at index 1, where the callers
        // read them.
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::LoadBytes(L, chunk.bytes, "=labels"), 0);
        return vm_PCall(L, 0, -1, 0);
    }

    // Calls the command once; a label it jumps to gives its name, running through gives "none".
    std::string Wait(const char *command = "waitevent")
    {
        // The code after the call loads "none" and returns, so the labels below can be reached
        // only by a jump. The returned text therefore tells which label was taken.
        std::string listing = std::string("function main\n  getglobal r0, \"") + command +
                              "\"\n  call r0, args=0, results=0\n  loadconst r1, \"none\"\n  return r1, values=1\n";
        // Only these ids have labels of their own. Tests use other ids, such as 5 and 7, where a
        // record must match without having one.
        for (const char *label : {"onbuttonclick1", "onbuttonrightclick1", "onbuttonover1", "onkeydown2",
                                  "onbuttonclick3", "onkeydown3"}) {
            listing += std::string(label) + ":\n  loadconst r1, \"" + label + "\"\n  return r1, values=1\n";
        }
        // These labels add the result of GetEventCode after a colon, so a jump for record 7 reads
        // "onbuttonclickall:7".
        for (const char *label : {"onbuttonclickall", "onbuttonrightclickall", "onkeydownall", "onbuttonoverall"})
            listing += std::string(label) + ":\n  getglobal r2, \"geteventcode\"\n  call r2, args=0, results=1\n"
                       "  loadconst r1, \"" + label + ":\"\n  concat r1, r1, r2\n  return r1, values=1\n";
        listing += evtlibtest::kNoteHandler;
        listing += "end\n";
        int code = RunWithLabels(listing);
        EXPECT_EQ(code, 0) << aux_test::ErrorText(code);
        return code ? "error" : evtlibtest::Render(L, 1);
    }

    void Key(int32_t code)
    {
        // The first value after the kind is 1 for the press and 0 for the release; both are
        // queued, as a real key stroke would do.
        Post(IEV_KEY, 1, 0, code);
        Post(IEV_KEY, 0, 0, code);
    }

    void InstallMouseDown()
    {
        // Installs a table whose onmousedown is the noting handler, so an event that reaches the
        // ordinary handlers leaves an entry in Notes::list.
        RunOk("function main\n  newtable r0, 0, 0\n  closure r1, handler\n  setindex r0, \"onmousedown\", r1\n"
              "  getglobal r1, \"installeventhandler\"\n  move r2, r0\n  call r1, args=1, results=0\n  return\n" +
              std::string(evtlibtest::kNoteHandler) + "end\n");
    }
};

TEST_F(LabelTest, AClickOnACreatedButtonJumpsOutOfWaitEvent)
{
    ASSERT_EQ(Call("createbutton", {"1", "10", "10", "20", "20"}), 0);
    // The corner 20, 20 still hits the button, and so does x 10 on the left edge below; x 21 is
    // the first column outside.
    Click(IEV_LEFTMOUSE, 20, 20);
    EXPECT_EQ(Wait(), "onbuttonclick1");
    Click(IEV_RIGHTMOUSE, 10, 15);
    EXPECT_EQ(Wait(), "onbuttonrightclick1");
    // Outside the rectangle, or a release alone: nothing matches.
    Click(IEV_LEFTMOUSE, 21, 20);
    // The point lies inside the button, but the last value 0 makes this a release. CheckEvent is
    // used for the misses because it returns when nothing matches.
    Post(IEV_LEFTMOUSE, 15, 15, 0);
    EXPECT_EQ(Wait("checkevent"), "none");
}

TEST_F(LabelTest, TheRectangleIsInDisplayCoordinates)
{
    // Event positions are divided by the scale before the test: 42 / 2 is 21 and misses, while 41
    // / 2 is 20.5, cut down to 20, and hits. Rounding up would lose that edge.
    display->input.scaleX = display->input.scaleY = 2;
    ASSERT_EQ(Call("createbutton", {"1", "10", "10", "20", "20"}), 0);
    Click(IEV_LEFTMOUSE, 42, 42);  // 21, 21
    EXPECT_EQ(Wait("checkevent"), "none");
    Click(IEV_LEFTMOUSE, 41, 41);  // 20, 20
    EXPECT_EQ(Wait(), "onbuttonclick1");
}

TEST_F(LabelTest, KeysMatchTheirNameWithoutCase)
{
    ASSERT_EQ(Call("createkeydown", {"2", "\"esc\""}), 0);
    // Code 275 is matched by the name "esc" here, and 261 by "F1" further down.
    Key(275);
    EXPECT_EQ(Wait(), "onkeydown2");
    EXPECT_EQ(evt_GetLastKeyCode(), 275);
    ASSERT_EQ(Call("modifykeydown", {"2", "\"F1\""}), 0);
    // Modifying replaces the key of record 2, so the old key no longer matches.
    Key(275);
    EXPECT_EQ(Wait("checkevent"), "none");
    Key(261);
    EXPECT_EQ(Wait(), "onkeydown2");
    ASSERT_EQ(Call("removekeydown", {"2"}), 0);
    Key(261);
    EXPECT_EQ(Wait("checkevent"), "none");
}

TEST_F(LabelTest, TheAllFormsJumpToOneLabelAndTellTheId)
{
    // Event type 14 with id 0 switches on the ALL form for keys; 11, 12 and 13 do the same for
    // click, right click and hovering. Without it, the same key goes to the label with the
    // record's own number, as the second half shows.
    ASSERT_EQ(Call("enableevent", {"14", "0"}), 0);
    ASSERT_EQ(Call("createkeydown", {"3", "\"a\""}), 0);
    Key('a');
    EXPECT_EQ(Wait(), "onkeydownall:3");
    ASSERT_EQ(Call("disableevent", {"14", "0"}), 0);
    Key('a');
    EXPECT_EQ(Wait(), "onkeydown3");

    // Wait has no label for button 7 itself, so these clicks can only arrive through the ALL
    // labels.
    ASSERT_EQ(Call("createbutton", {"7", "0", "0", "5", "5"}), 0);
    ASSERT_EQ(Call("enableevent", {"11", "0"}), 0);
    Click(IEV_LEFTMOUSE, 1, 1);
    EXPECT_EQ(Wait(), "onbuttonclickall:7");
    ASSERT_EQ(Call("enableevent", {"12", "0"}), 0);
    Click(IEV_RIGHTMOUSE, 1, 1);
    EXPECT_EQ(Wait(), "onbuttonrightclickall:7");
}

TEST_F(LabelTest, AnEventWithoutItsLabelStaysForTheHandlers)
{
    InstallMouseDown();
    ASSERT_EQ(Call("createbutton", {"5", "60", "60", "90", "90"}), 0);  // no ONBUTTONCLICK5 label
    Post(IEV_LEFTMOUSE, 70, 70, 1);
    // The click matches button 5, but without a label to jump to it is not taken. It goes on to
    // onmousedown, which leaves the one note.
    EXPECT_EQ(Wait("checkevents"), "none");
    EXPECT_EQ(Notes::list.size(), 1u);
    Notes::list.clear();
    // With its label the click is taken, and every event queued before it with it.
    ASSERT_EQ(Call("createbutton", {"1", "0", "0", "50", "50"}), 0);
    Post(IEV_LEFTMOUSE, 70, 70, 1);
    Post(IEV_LEFTMOUSE, 10, 10, 1);
    EXPECT_EQ(Wait(), "onbuttonclick1");
    // The press before the match went with it: its onmousedown never ran.
    EXPECT_TRUE(Notes::list.empty());
}

TEST_F(LabelTest, TheFirstEnabledRecordDecides)
{
    // Both buttons cover 5, 5. Button 3 wins because it was created first, not because of its
    // number.
    ASSERT_EQ(Call("createbutton", {"3", "0", "0", "50", "50"}), 0);
    ASSERT_EQ(Call("createbutton", {"1", "0", "0", "50", "50"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    EXPECT_EQ(Wait(), "onbuttonclick3");
    // Type 2 addresses a single button record by its id. A disabled record is passed over, and the
    // next one that covers the point gets the click.
    ASSERT_EQ(Call("disableevent", {"2", "3"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    EXPECT_EQ(Wait(), "onbuttonclick1");
    ASSERT_EQ(Call("enableevent", {"2", "3"}), 0);
    // Moving button 3 away keeps it enabled, so 5, 5 falls through to button 1 while 105, 105
    // finds button 3 at its new place.
    ASSERT_EQ(Call("modifybutton", {"3", "100", "100", "110", "110"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    EXPECT_EQ(Wait(), "onbuttonclick1");
    Click(IEV_LEFTMOUSE, 105, 105);
    EXPECT_EQ(Wait(), "onbuttonclick3");
    ASSERT_EQ(Call("removebutton", {"3"}), 0);
    Click(IEV_LEFTMOUSE, 105, 105);
    EXPECT_EQ(Wait("checkevent"), "none");
    ASSERT_EQ(Call("clearevents", {}), 0);
    EXPECT_EQ(evt_HasLabelEvents(), 0u);
    Click(IEV_LEFTMOUSE, 5, 5);
    EXPECT_EQ(Wait("checkevent"), "none");
}

TEST_F(LabelTest, ALabelEventJumpsOnlyFromTheCallThatCollectedIt)
{
    ASSERT_EQ(Call("createbutton", {"1", "0", "0", "50", "50"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    // This run does nothing but leave onbuttonclick1 in the label table, which the collection
    // needs to accept the click.
    RunWithLabels("onbuttonclick1:\nreturn\n");  // the label table for the collection
    // The click is collected while the current instruction is 12345, a position different from
    // that of the CheckEvent call made by Wait. The pending jump therefore does not belong to that
    // call.
    vm_Words().currentInstruction = 12345;
    ASSERT_EQ(evt_DispatchEvents(L, 0, 0), 0);
    ASSERT_EQ(evt_CountPendingCallbacks(), 1u);
    EXPECT_EQ(Wait("checkevent"), "none");
    // The callback has been used up without a jump, so it cannot fire from a later call either.
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
}

TEST_F(LabelTest, ALabelOutsideTheRunningFunctionIsRefused)
{
    ASSERT_EQ(Call("createbutton", {"1", "0", "0", "50", "50"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    // The table is built by hand because RunWithLabels would take valid positions from the
    // listing. Index 5000 lies far beyond this short function, and jumping there would leave its
    // code, so the run has to end with ERR_INTERNAL.
    mvasm::Chunk chunk = mvasm::AssembleOrThrow("getglobal r0, \"waitevent\"\ncall r0, args=0, results=0\nreturn\n");
    vm_PushCString(L, "labels");
    vm_NewTable(L);
    vm_PushCString(L, "onbuttonclick1");
    vm_PushNumber(L, 5000);
    vm_SetTable(L, -3);
    vm_SetTable(L, VM_REGISTRYINDEX);
    vm_SetTop(L, 0);
    ASSERT_EQ(mvtest::LoadBytes(L, chunk.bytes, "=far"), 0);
    EXPECT_EQ(vm_PCall(L, 0, 0, 0), ERR_INTERNAL);
}

TEST_F(LabelTest, HoveringJumpsToTheOverLabel)
{
    ASSERT_EQ(Call("createbutton", {"1", "0", "0", "50", "50"}), 0);
    ButtonDisplays::pointerX = ButtonDisplays::pointerY = 60;
    EXPECT_EQ(Wait("checkevent"), "none");
    // The edge at 50 counts as inside, just as it does for clicks.
    ButtonDisplays::pointerX = ButtonDisplays::pointerY = 50;
    EXPECT_EQ(Wait(), "onbuttonover1");
    ASSERT_EQ(Call("enableevent", {"13", "0"}), 0);
    // The pointer has not moved since the last jump, so resting on the button is enough for
    // another one; it need not leave and come back.
    EXPECT_EQ(Wait(), "onbuttonoverall:1");
    // A closed display has no pointer to test.
    display->input.state = DISPSTATE_CLOSED;
    EXPECT_EQ(Wait("checkevent"), "none");
}

// The pointer on label 1, which becomes the hovered one.
class WhileMouseOnTest : public LabelTest {
protected:
    void SetUp() override
    {
        LabelTest::SetUp();
        ASSERT_EQ(Call("createbutton", {"1", "0", "0", "50", "50"}), 0);
        ButtonDisplays::pointerX = ButtonDisplays::pointerY = 10;
        // The dispatch makes button 1 the hovered one, and it may queue a callback for the
        // hovering. That callback is dropped so that WhileMouseOn begins with nothing pending.
        ASSERT_EQ(evt_DispatchEvents(L, 0, 0), 0);
        evt_FreePendingCallbacks(L);
    }

    int RunWhile(const std::string &before = "")
    {
        // Register r5 counts the runs of the label and is the result. On a click the label adds 1,
        // moves the pointer away through "leave" and uses "return gosub" to go back to
        // WhileMouseOn, which then finds the pointer gone and ends. The text in before runs ahead
        // of that first call.
        return RunWithLabels("function main\n  loadconst r5, 0\n" + before +
                             "  getglobal r0, \"whilemouseon\"\n  call r0, args=0, results=0\n"
                             "  return r5, values=1\n"
                             "onbuttonclick1:\n  add r5, r5, 1\n  getglobal r1, \"leave\"\n"
                             "  call r1, args=0, results=0\n  return gosub\n" +
                             std::string(evtlibtest::kNoteHandler) + "end\n");
    }
};

TEST_F(WhileMouseOnTest, ALabelJumpRunsTheLabelAndThenWatchesAgain)
{
    Click(IEV_LEFTMOUSE, 10, 10);
    ASSERT_EQ(RunWhile(), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 1);  // the label ran once, then the pointer had left
}

TEST_F(WhileMouseOnTest, ItEndsWhenThePointerLeaves)
{
    std::thread mover([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ButtonDisplays::pointerX = 70;
        // Moving the pointer posts no event here, so the waiting thread is woken to look at the
        // position again.
        evt_Wake();
    });
    auto start = std::chrono::steady_clock::now();
    int code = RunWhile();
    mover.join();
    ASSERT_EQ(code, 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
    // The clock starts after the thread does, so a little of its 100 ms may already have passed;
    // the limit of 90 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST_F(WhileMouseOnTest, BreakWhileMouseOnAndAnotherCallbackEndIt)
{
    // The break is asked for before WhileMouseOn starts, and it still ends it while the pointer is
    // on the button. The label has not run, so the count is 0.
    ASSERT_EQ(RunWhile("  getglobal r0, \"breakwhilemouseon\"\n  call r0, args=0, results=0\n"), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
    // Hovered again; a display handler's callback ends the wait after it ran.
    ASSERT_EQ(evt_DispatchEvents(L, 0, 0), 0);
    evt_FreePendingCallbacks(L);
    InstallMouseDown();
    // The press at 200, 10 is outside the button, so it causes no label jump and goes to
    // onmousedown.
    Post(IEV_LEFTMOUSE, 200, 10, 1);
    ASSERT_EQ(RunWhile(), 0);
    EXPECT_EQ(Notes::list.size(), 1u);
    // The pointer is still on the button, so it was the callback that ended the wait and not the
    // pointer leaving.
    EXPECT_EQ(ButtonDisplays::pointerX, 10);
}

TEST_F(WhileMouseOnTest, IsRefusedWhileAPlugInForbidsModalCommands)
{
    evt_SetModalForbidden(1);
    EXPECT_EQ(Call("whilemouseon", {}), ERR_FORBIDMODAL);
    evt_SetModalForbidden(0);
    ButtonDisplays::pointerX = 70;
    // With the ban lifted and the pointer off the button there is nothing to watch, and the
    // command returns without an error.
    EXPECT_EQ(Call("whilemouseon", {}), 0);
}

TEST_F(LabelTest, TheLibrarysFreeAllForgetsTheAllFlagsAndCodes)
{
    ASSERT_EQ(Call("enableevent", {"11", "0"}), 0);
    ASSERT_EQ(Call("createbutton", {"7", "0", "0", "5", "5"}), 0);
    Click(IEV_LEFTMOUSE, 1, 1);
    EXPECT_EQ(Wait(), "onbuttonclickall:7");
    evt_FreeAll(L);
    evt_SetEventsEnabled(1);  // the free-all switched them off with the rest
    EXPECT_EQ(evt_HasLabelEvents(), 0u);
    EXPECT_EQ(evt_GetLastEventCode(), 0);
    ASSERT_EQ(Call("createbutton", {"1", "0", "0", "5", "5"}), 0);
    Click(IEV_LEFTMOUSE, 1, 1);
    // The click goes to the button's own label again. Had the ALL flag outlived the free-all, this
    // would read "onbuttonclickall:1".
    EXPECT_EQ(Wait(), "onbuttonclick1");
}

TEST_F(LabelTest, EnableEventOfCloseWindowSetsTheDisplaysFlag)
{
    // Type 10 needs no record and no handler: it writes closeHandled of the display directly, the
    // same flag that a closewindow handler sets.
    ASSERT_EQ(Call("enableevent", {"10", "0"}), 0);
    EXPECT_EQ(display->input.closeHandled, 1u);
    ASSERT_EQ(Call("disableevent", {"10", "0"}), 0);
    EXPECT_EQ(display->input.closeHandled, 0u);
}

}  // namespace
