// Buttons of background pictures: MakeButton and its errors, the hit test on plain and scaled
// displays, the order buttons are tried in, clicks with the three mouse buttons, hovering,
// DumpButtons, and what freeing a picture or losing input does to buttons.
#include <cstdio>
#include <cstring>

#include "core/capture.h"
#include "evt_buttons_fixture.h"
#include "vm/err/err.h"

using namespace buttontest;
using evtlibtest::Notes;

namespace {

// Tests picture buttons from command to callback: a command makes a button, input is posted or the
// fake pointer moved, Check() runs the callbacks that are due, and the handlers' notes are
// compared. Heard() returns the notes as action@x and clears them; x is the button's left edge,
// not the mouse position, so buttons at different x can be told apart. Tests that need more fields
// read Notes::list directly, which leaves the notes in place. Expectations about handlers have to
// come after Check(), since posting an event only queues it.
TEST_F(ButtonTest, ASimpleButtonCoversItsCornersInclusive)
{
    // 10, 20 with 5 x 5 covers 10..14 and 20..24.
    Simple("1", 10, 20, 5, 5, {"onmousedown"});
    // The two hits are opposite corners. The misses lie one pixel past the right, left, bottom and
    // top edge, in that order.
    const struct {
        int32_t x, y;
        bool hit;
    } cases[] = {{14, 24, true}, {15, 24, false}, {10, 20, true}, {9, 20, false}, {14, 25, false}, {12, 19, false}};
    for (const auto &c : cases) {
        Click(IEV_LEFTMOUSE, c.x, c.y);
        Check();
        // Click posts a press and a release, but the button has just a down handler, so a hit
        // leaves one note.
        EXPECT_EQ(Heard().size(), c.hit ? 1u : 0u) << c.x << "," << c.y;
    }
}

TEST_F(ButtonTest, WindowPointsBecomeDisplayPointsThroughOffsetAndScale)
{
    // The button is a single pixel, so a mapping that is off by one in either direction misses it.
    Simple("1", 15, 25, 1, 1, {"onmousedown"});
    // The offset is subtracted and the scale divides: 25 - 10 = 15 and 29 - 4 = 25 hit, and 31 / 2
    // = 15.5 is cut to 15. At scale 0.5 window x 7 gives 14 and 8 gives 16, so no whole window
    // pixel reaches 15.
    const struct {
        double sx, sy;
        int32_t ox, oy;
        int32_t x, y;
        bool hit;
    } cases[] = {
        {2, 2, 0, 0, 30, 50, true},    // 15, 25
        {2, 2, 0, 0, 31, 51, true},    // truncated to 15, 25
        {2, 2, 0, 0, 32, 50, false},   // 16, 25
        {2, 2, 0, 0, 15, 25, false},   // 7, 12
        {1, 1, 10, 4, 25, 29, true},   // offsets subtracted
        {1, 1, 10, 4, 15, 25, false},
        {0.5, 0.5, 0, 0, 7, 12, false},  // 14, 24
        {0.5, 0.5, 0, 0, 8, 13, false},  // 16, 26
    };
    for (const auto &c : cases) {
        display->input.scaleX = c.sx;
        display->input.scaleY = c.sy;
        display->input.offsetX = c.ox;
        display->input.offsetY = c.oy;
        Click(IEV_LEFTMOUSE, c.x, c.y);
        Check();
        EXPECT_EQ(Heard().size(), c.hit ? 1u : 0u) << c.sx << " " << c.ox << " " << c.x << "," << c.y;
    }
}

TEST_F(ButtonTest, TheNewerOfTwoOverlappingButtonsGetsTheClick)
{
    Simple("1", 0, 0, 20, 20, {"onmousedown", "onmouseup"});
    Simple("2", 10, 10, 20, 20, {"onmousedown", "onmouseup"});
    // Button 1 covers 0..19 and button 2 covers 10..29, so 15, 15 lies on both. The @10 in the
    // notes names button 2.
    Click(IEV_LEFTMOUSE, 15, 15);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@10", "OnMouseUp@10"}));
    Click(IEV_LEFTMOUSE, 5, 5);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@0", "OnMouseUp@0"}));
}

TEST_F(ButtonTest, AClickStopsAtTheFirstHitButtonEvenWithoutAHandler)
{
    Simple("1", 0, 0, 20, 20, {"onmousedown", "onmouseup"});
    // This button lies exactly over the first and has a hover handler only. It still takes the
    // click, and button 1 hears nothing.
    Simple("2", 0, 0, 20, 20, {"onmouseover"});
    Click(IEV_LEFTMOUSE, 5, 5);
    Check();
    EXPECT_TRUE(Heard().empty());
    // A disabled button is not hit: the click goes through to the one below.
    ASSERT_EQ(Call("disablebutton", {"2"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@0", "OnMouseUp@0"}));
    ASSERT_EQ(Call("enablebutton", {"2"}), 0);
    Click(IEV_LEFTMOUSE, 5, 5);
    Check();
    EXPECT_TRUE(Heard().empty());
}

TEST_F(ButtonTest, AReleaseOutsideCallsNoUpHandlerAndClearsThePressedState)
{
    Simple("1", 0, 0, 10, 10, {"onmousedown", "onmouseup"});
    Post(IEV_LEFTMOUSE, 5, 5, 1);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@0"}));
    // Entry 0 of pressed follows the left mouse button. It is set by the press and stays set until
    // a release, wherever that happens.
    EXPECT_EQ(picture->buttons->pressed[0], 1u);
    Post(IEV_LEFTMOUSE, 50, 50, 0);
    Check();
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(picture->buttons->pressed[0], 0u);
    // A release on the button with nothing pressed there calls no up handler either.
    Post(IEV_LEFTMOUSE, 5, 5, 0);
    // The up handler needs a press recorded on the same button; the release at 50, 50 has already
    // cleared it.
    Check();
    EXPECT_TRUE(Heard().empty());
}

TEST_F(ButtonTest, TheThreeMouseButtonsReachTheirHandlersWithTheirMessage)
{
    Simple("7", 10, 20, 30, 40,
           {"onmousedown", "onmouseup", "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup"},
           "\"data\"");
    // Each mouse button clicks at a point of its own, so that a message carrying the wrong event's
    // position would be noticed.
    Click(IEV_LEFTMOUSE, 11, 21);
    Click(IEV_RIGHTMOUSE, 12, 22);
    Click(IEV_MIDMOUSE, 13, 23);
    Check();
    ASSERT_EQ(Notes::list.size(), 6u);
    const char *actions[] = {"OnMouseDown", "OnMouseUp", "OnRightMouseDown", "OnRightMouseUp",
                             "OnMidMouseDown", "OnMidMouseUp"};
    const char *pressedKey[] = {"mousedown", "rightmousedown", "midmousedown"};
    for (size_t i = 0; i < 6; ++i) {
        auto &f = Notes::list[i].fields;
        EXPECT_EQ(f["action"], actions[i]);
        EXPECT_EQ(f["id"], "7");
        EXPECT_EQ(f["display"], "1");
        EXPECT_EQ(f["x"], "10");
        EXPECT_EQ(f["y"], "20");
        EXPECT_EQ(f["width"], "30");
        EXPECT_EQ(f["height"], "40");
        // There are two messages per mouse button, so i / 2 picks the button: i = 0 and 1 expect x
        // 11, i = 2 and 3 expect 12, i = 4 and 5 expect 13.
        EXPECT_EQ(f["mousex"], std::to_string(11 + i / 2));
        EXPECT_EQ(f["mousey"], std::to_string(21 + i / 2));
        EXPECT_EQ(f["userdata"], "data");
        EXPECT_EQ(f.count("layer"), 0u);
        // The pressed state as the callback runs: all up again by then.
        EXPECT_EQ(f[pressedKey[i / 2]], "0");
    }
}

TEST_F(ButtonTest, TheDisplaysOwnHandlerRunsBeforeTheButtonOfTheSameClick)
{
    ASSERT_EQ(Run(R"(
function main
  newtable r0, 0, 0
  closure r1, handler
  setindex r0, "onmousedown", r1
  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  return
)" + std::string(evtlibtest::kNoteHandler) + "end\n"),
              0);
    Simple("1", 0, 0, 10, 10, {"onmousedown"});
    Post(IEV_LEFTMOUSE, 3, 4, 1);
    Check();
    ASSERT_EQ(Notes::list.size(), 2u);
    // The display's own message gives the mouse position in x. A button's message uses x for the
    // button's edge and mousex for the mouse, which is how the two notes are told apart.
    EXPECT_EQ(Notes::list[0].fields["x"], "3");
    EXPECT_EQ(Notes::list[0].fields.count("mousex"), 0u);
    EXPECT_EQ(Notes::list[1].fields["mousex"], "3");
    EXPECT_EQ(Notes::list[1].fields["id"], "1");
}

TEST_F(ButtonTest, HoverSendsTheOldButtonsOutBeforeTheNewButtonsOver)
{
    Simple("1", 0, 0, 10, 10, {"onmouseover", "onmouseout"});
    Simple("2", 20, 0, 10, 10, {"onmouseover", "onmouseout"});
    MovePointer(5, 5);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseOver@0"}));
    // The pass clears the motion flag that MovePointer sets, so the next pass needs new motion.
    EXPECT_EQ(display->input.pointerMoved, 0u);
    MovePointer(6, 5);  // still on A: nothing new
    Check();
    EXPECT_TRUE(Heard().empty());
    MovePointer(25, 5);
    Check();
    // A single move from one button to the other gives both messages, in this order.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseOut@0", "OnMouseOver@20"}));
    MovePointer(100, 100);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseOut@20"}));
    // Without motion no hover pass runs.
    ButtonDisplays::pointerX = 5;
    Check();
    EXPECT_TRUE(Heard().empty());
}

TEST_F(ButtonTest, HoverCallbacksCarryNoPosition)
{
    // The user data is a number here; the note shows it as the text "5".
    Simple("1", 0, 0, 10, 10, {"onmouseover"}, "5");
    MovePointer(5, 5);
    Check();
    ASSERT_EQ(Notes::list.size(), 1u);
    auto &f = Notes::list[0].fields;
    EXPECT_EQ(f["id"], "1");
    EXPECT_EQ(f["userdata"], "5");
    EXPECT_EQ(f.count("mousex"), 0u);
}

TEST_F(ButtonTest, WhileTheLeftButtonIsHeldOnAButtonTheOthersHearNothing)
{
    Simple("1", 0, 0, 10, 10, {"onmouseover", "onmouseout", "onmousedown"});
    Simple("2", 20, 0, 10, 10, {"onmouseover", "onmouseout"});
    MovePointer(5, 5);
    Post(IEV_LEFTMOUSE, 5, 5, 1);
    Check();
    // The pointer was moved before the press was posted, yet the down message comes first: posted
    // input is handled before the hover pass.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@0", "OnMouseOver@0"}));
    MovePointer(25, 5);
    Check();
    // The pointer is now on button 2, but the press is still held on button 1. Button 1 hears that
    // the pointer left, and button 2 gets no over message.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseOut@0"}));
    // Released outside: the other button hears the pointer again.
    Post(IEV_LEFTMOUSE, 25, 5, 0);
    // The release alone starts no hover pass, so the pointer has to move again, even if by one
    // pixel, before button 2 can hear it.
    MovePointer(26, 5);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseOver@20"}));
}

TEST_F(ButtonTest, AButtonWithoutAnOutHandlerStillLosesItsOverState)
{
    Simple("1", 0, 0, 10, 10, {"onmouseover"});
    Simple("2", 20, 0, 10, 10, {"onmouseover"});
    MovePointer(5, 5);
    Check();
    MovePointer(25, 5);
    Check();
    MovePointer(5, 5);
    Check();
    // The second over message of button 1 proves the point: had its over state survived the move
    // to button 2, the return would not count as entering.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseOver@0", "OnMouseOver@20", "OnMouseOver@0"}));
}

TEST_F(ButtonTest, MakeButtonErrors)
{
    // The arguments are id, type, x, y, width, height and the handler table; with type 1 a layer
    // number follows the type instead of a position. A field set to nil leaves the table empty, so
    // "all nil" fails like "no handler". One valid handler does not make up for a field that holds
    // a number.
    const struct {
        const char *what;
        std::vector<std::string> args;
        Fields table;
        int code;
    } cases[] = {
        {"no handler", {"1", "0", "0", "0", "5", "5", "T"}, {}, ERR_WRONGUSAGE},
        {"all nil", {"1", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "nil"}}, ERR_WRONGUSAGE},
        {"number handler", {"1", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}, {"onmouseup", "3"}},
         ERR_FUNCEXPECTED},
        {"width 0", {"1", "0", "0", "0", "0", "5", "T"}, {{"onmousedown", "fn"}}, ERR_WRONGUSAGE},
        {"height -1", {"1", "0", "0", "0", "5", "-1", "T"}, {{"onmousedown", "fn"}}, ERR_WRONGUSAGE},
        {"type 2", {"1", "2", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}}, ERR_WRONGUSAGE},
        {"layer button, no layers", {"1", "1", "1", "T"}, {{"onmousedown", "fn"}}, ERR_LAYERRANGE},
        {"layer button, options", {"1", "1", "1", "0", "1", "T"}, {{"onmousedown", "fn"}}, ERR_LAYERRANGE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Call("makebutton", c.args, c.table), c.code) << c.what;
        // Each failed call must leave the picture without a button, or later cases would start
        // from a changed list.
        EXPECT_EQ(CountButtons(), 0) << c.what;
    }
    // Without a picture as the output: a brush selected, or no display at all.
    display->selection.targetType = SELTARGET_PIXELS;
    EXPECT_EQ(Call("makebutton", {"1", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}}), ERR_BGPICBUTTON);
    // While double buffering the button goes to the display's picture all the same.
    display->doubleBuffering = 1;
    // The selected target is still the brush; double buffering alone makes the call succeed.
    EXPECT_EQ(Call("makebutton", {"1", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}}), 0);
    EXPECT_EQ(CountButtons(), 1);
    // Deleting has no such exception: with the brush still selected it finds no picture, although
    // the button exists.
    EXPECT_EQ(Call("deletebutton", {"1"}), ERR_BGPICBUTTON);
    display->doubleBuffering = 0;
    display->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentDisplay(nullptr);
    EXPECT_EQ(Call("makebutton", {"2", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}}), ERR_BGPICBUTTON);
    EXPECT_EQ(Call("dumpbuttons", {}), ERR_BGPICBUTTON);
}

TEST_F(ButtonTest, WithoutTheButtonHostNoButtonIsHitAndTheCommandsFindNoPicture)
{
    // Made while the host is installed, so that there is a real button to miss once the host is
    // gone.
    Simple("1", 0, 0, 20, 20, {"onmousedown", "onmouseover"});
    bgpic_RemoveButtonHost();
    Click(IEV_LEFTMOUSE, 5, 5);
    MovePointer(5, 5);
    Check();
    EXPECT_TRUE(Heard().empty());
    // The motion counts as seen all the same.
    EXPECT_EQ(display->input.pointerMoved, 0u);
    EXPECT_EQ(Call("makebutton", {"2", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}}), ERR_BGPICBUTTON);
    for (const char *command : {"deletebutton", "enablebutton", "disablebutton"})
        EXPECT_EQ(Call(command, {"1"}), ERR_BGPICBUTTON) << command;
    EXPECT_EQ(Call("dumpbuttons", {}), ERR_BGPICBUTTON);
    // A callback record built by hand, pointing at the existing button, to see what the message
    // lookup fills in when no host can describe it.
    PendingCallback cb{};
    cb.kind = CBK_BUTTON;
    cb.object = picture->buttons;
    ButtonMessageInfo info;
    // Filling the structure with a non-zero pattern first shows that the zeros and the -1 below
    // were written by the call and not left over.
    std::memset(&info, 0xA5, sizeof info);
    evt_GetButtonMessageInfo(&cb, &info);
    EXPECT_EQ(info.id.id, 0);
    EXPECT_EQ(info.id.handle, nullptr);
    EXPECT_EQ(info.x, 0);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.isLayer, 0u);
    EXPECT_EQ(info.layerIndex, -1);
    EXPECT_STREQ(info.layerName, "");
    bgpic_InstallButtonHost();
    // Removing the host hides the button without freeing it. The click posted in the meantime is
    // not made up for later: the single note below comes from the new click.
    EXPECT_EQ(CountButtons(), 1);
    Click(IEV_LEFTMOUSE, 5, 5);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@0"}));
}

TEST_F(ButtonTest, MissingButtonsAreReportedByKindOfId)
{
    Simple("1", 0, 0, 5, 5, {"onmousedown"});
    for (const char *command : {"deletebutton", "enablebutton", "disablebutton"}) {
        EXPECT_EQ(Call(command, {"9"}), ERR_FINDBUTTON) << command;
        EXPECT_EQ(aux_test::ErrorText(ERR_FINDBUTTON), "Could not find button 9!") << command;
    }
    // Its address serves as an id that belongs to no button; being static, it stays valid for the
    // listings that use it.
    static int stray;
    mvtest::SetGlobalFunction(L, "strayid", [](VMState *S) {
        vm_PushLightUserdata(S, &stray);
        return 1;
    });
    // An automatic id that names no button.
    for (const char *command : {"deletebutton", "enablebutton", "disablebutton"}) {
        // Written out by hand because CallListing can pass only nil, the table and literals, while
        // this id is a pointer that strayid has to supply at run time.
        int raised = Run("getglobal r0, \"" + std::string(command) +
                         "\"\ngetglobal r1, \"strayid\"\ncall r1, args=0, results=1\ncallcode r0, args=1, results=1\nreturn r0, values=1\n");
        ASSERT_EQ(raised, 0);
        // The code depends on the type of the id: a number that is not found gives ERR_FINDBUTTON,
        // a light userdata gives ERR_FINDARRAY.
        EXPECT_EQ(vm_ToNumber(L, 1), ERR_FINDARRAY) << command;
    }
    EXPECT_EQ(Call("deletebutton", {"1"}), 0);
    EXPECT_EQ(CountButtons(), 0);
}

TEST_F(ButtonTest, ANumericIdReplacesTheOldButtonAndAnAutomaticIdComesBack)
{
    Simple("1", 0, 0, 5, 5, {"onmousedown"});
    Simple("1", 50, 60, 5, 5, {"onmousedown"});
    // The second button with id 1 takes the place of the first, so the count stays 1 and the
    // coordinates are the new ones; y2 is 60 + 5 - 1 = 64.
    ASSERT_EQ(CountButtons(), 1);
    EXPECT_EQ(picture->buttons->x1, 50);
    EXPECT_EQ(picture->buttons->y2, 64);

    ASSERT_EQ(Call("makebutton", {"nil", "0", "0", "0", "5", "5", "T"}, {{"onmousedown", "fn"}}), 0);
    // With a nil id the command returns two values, the code and then the new id.
    ASSERT_EQ(vm_GetTop(L), 2);
    ASSERT_EQ(vm_Type(L, 2), VT_LIGHTUSERDATA);
    EXPECT_EQ(vm_ToUserdata(L, 2), picture->buttons);
    // An automatic id is the button's own address, so no two buttons in the list can share one.
    EXPECT_EQ(picture->buttons->handle, picture->buttons);
    // The handle names it for the other commands.
    ASSERT_EQ(Run(R"(
function main
  getglobal r0, "makebutton"
  loadnil r1, r1
  loadconst r2, 0
  loadconst r3, 1
  loadconst r4, 1
  loadconst r5, 2
  loadconst r6, 2
  newtable r7, 0, 0
  closure r8, handler
  setindex r7, "onmouseup", r8
  call r0, args=7, results=1
  getglobal r1, "disablebutton"
  move r2, r0
  callcode r1, args=1, results=1
  getglobal r3, "deletebutton"
  move r4, r0
  callcode r3, args=1, results=1
  return r1, values=1
)" + std::string(evtlibtest::kNoteHandler) + "end\n"),
              0);
    // The listing returns the code of disablebutton only. That deletebutton worked shows in the
    // count: button 1 and the first automatic button are left, and the third is gone.
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
    EXPECT_EQ(CountButtons(), 2);
}

TEST_F(ButtonTest, SpecialPositionsResolveAgainstThePicture)
{
    // CENTER on 320 x 200 for 20 x 10.
    Simple("1", -100000, -100000, 20, 10, {"onmousedown"});
    // The position is (320 - 20) / 2 = 150 and (200 - 10) / 2 = 95. The far corner is inclusive:
    // 150 + 20 - 1 = 169 and 95 + 10 - 1 = 104.
    EXPECT_EQ(picture->buttons->x1, 150);
    EXPECT_EQ(picture->buttons->y1, 95);
    EXPECT_EQ(picture->buttons->x2, 169);
    EXPECT_EQ(picture->buttons->y2, 104);
}

TEST_F(ButtonTest, DumpButtonsPrintsTheListNewestFirst)
{
    Simple("1", 1, 2, 3, 4, {"onmousedown"});
    Simple("2", 10, 20, 30, 40, {"onmousedown"});
    // Capturing starts after the buttons are made and ends before the comparison, so the text
    // holds the dump alone and a failure message goes to the real output.
    StdoutCapture out;
    ASSERT_EQ(Call("dumpbuttons", {}), 0);
    std::string text = out.finish();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(picture));
    // The number in parentheses is the place in the list, not the id: (1) is button 2, with X2 =
    // 10 + 30 - 1 = 39 and Y2 = 20 + 40 - 1 = 59.
    std::string expected = "BUTTON SYSTEM INFO - BGPIC: 1 (" + std::string(address) + ")\nsizeof(mvBGPicButton): " +
                           std::to_string(sizeof(mvBGPicButton)) +
                           "\nButtons: 2\n"
                           "(1) Type: 0 - X1: 10 - Y1: 20 - X2: 39 - Y2: 59\n"
                           "(2) Type: 0 - X1: 1 - Y1: 2 - X2: 3 - Y2: 5\n";
    EXPECT_EQ(text, expected);
}

TEST_F(ButtonTest, FreeingThePictureFreesItsButtonsAndTheirPendingCallbacks)
{
    Simple("1", 0, 0, 10, 10, {"onmousedown", "onmouseover"}, "\"ud\"");
    Click(IEV_LEFTMOUSE, 1, 1);
    MovePointer(1, 1);
    // Dispatching this way queues the callbacks without running them, which the next line
    // confirms. The two are the press and the hover; the release finds no up handler.
    ASSERT_EQ(evt_DispatchEvents(L, 0, 0), 0);
    ASSERT_EQ(evt_CountPendingCallbacks(), 2u);
    bgpic_DeleteBGPic(L, picture);
    // Cleared here because TearDown would otherwise free the picture a second time. The display's
    // pointer goes too, so that the later Check() does not search a freed picture.
    picture = nullptr;
    display->bgpic = nullptr;
    EXPECT_EQ(evt_CountPendingCallbacks(), 0u);
    Check();
    EXPECT_TRUE(Notes::list.empty());
}

TEST_F(ButtonTest, DeletingAButtonPurgesOnlyItsOwnCallbacks)
{
    Simple("1", 0, 0, 10, 10, {"onmousedown"});
    Simple("2", 20, 0, 10, 10, {"onmousedown"});
    Post(IEV_LEFTMOUSE, 1, 1, 1);
    Post(IEV_LEFTMOUSE, 21, 1, 1);
    // Both presses must already be queued as callbacks when button 1 is deleted; otherwise there
    // would be nothing to purge.
    ASSERT_EQ(evt_DispatchEvents(L, 0, 0), 0);
    ASSERT_EQ(Call("deletebutton", {"1"}), 0);
    Check();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnMouseDown@20"}));
}

TEST_F(ButtonTest, ResettingTheInputStateClearsEveryPressedState)
{
    Simple("1", 0, 0, 10, 10, {"onmousedown", "onmouseup", "onrightmouseup"});
    Simple("2", 20, 0, 10, 10, {"onmousedown", "onrightmousedown"});
    Post(IEV_LEFTMOUSE, 1, 1, 1);
    Post(IEV_RIGHTMOUSE, 1, 1, 1);
    Post(IEV_MIDMOUSE, 21, 1, 1);
    Check();
    // Drops the notes of the three presses, so that the last check sees only what the release
    // causes.
    Heard();
    disp_ResetInputState(display);
    // The presses were spread over both buttons and all three mouse buttons, so the loop looks at
    // each entry of each button.
    for (mvBGPicButton *b = picture->buttons; b; b = b->next)
        for (uint32_t s : b->pressed)
            EXPECT_EQ(s, 0u);
    // So the release after it calls no up handler.
    Post(IEV_LEFTMOUSE, 1, 1, 0);
    Check();
    // Button 1 does have an up handler and the release lies on it, so the silence comes from the
    // cleared state.
    EXPECT_TRUE(Heard().empty());
}

}  // namespace
