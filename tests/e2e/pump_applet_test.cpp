// Whole runs with the real keyboard and mouse: an applet installs its event handlers, xdotool
// types and clicks on the X server (through XTEST, as a user would), and the handlers print what
// their message tables hold; the quit keys and the window's close button end the run.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

// The handler every event of the list goes to: it prints the action and the fields the kinds
// carry (absent ones print as nil).
std::string handlerApplet(const std::vector<std::string> &events, const std::string &before = "",
                          const std::string &display = "")
{
    // The display and before texts are spliced into main ahead of the handler table, so a display
    // selected there is current and a setting is made before the handlers are installed. Both must
    // be whole instruction lines that end in a line feed.
    std::ostringstream s;
    s << "function main source=\"" << e2e::kChunkName << "\" line=0\n  .line 1\n" << display << before;
    s << "  newtable r0, 0, 0\n";
    // Each event name gets a closure of the same handler function as its table value, so a printed
    // line tells its kind by the action field alone.
    for (const std::string &e : events)
        s << "  closure r1, handler\n  setindex r0, \"" << e << "\", r1\n";
    // Main prints "ready" after installeventhandler returns, so a test that has seen it can send
    // input without losing the first event. It then loops on waitevent without an exit of its own.
    // The handler fetches six fields through rawget in r10 to r12 and collects them in r2 to r7,
    // so a left press at 20, 30 prints "OnMouseDown Nil 20 30 Nil Nil": action, key, x, y, width,
    // height.
    s << R"(  getglobal r1, "installeventhandler"
  move r2, r0
  call r1, args=1, results=0
  getglobal r1, "debugprint"
  loadconst r2, "ready"
  call r1, args=1, results=0
loop:
  getglobal r1, "waitevent"
  call r1, args=0, results=0
  jump loop
  function handler params=1
    getglobal r1, "debugprint"
    getglobal r10, "rawget"
    move r11, r0
    loadconst r12, "action"
    call r10, args=2, results=1
    move r2, r10
    getglobal r10, "rawget"
    move r11, r0
    loadconst r12, "key"
    call r10, args=2, results=1
    move r3, r10
    getglobal r10, "rawget"
    move r11, r0
    loadconst r12, "x"
    call r10, args=2, results=1
    move r4, r10
    getglobal r10, "rawget"
    move r11, r0
    loadconst r12, "y"
    call r10, args=2, results=1
    move r5, r10
    getglobal r10, "rawget"
    move r11, r0
    loadconst r12, "width"
    call r10, args=2, results=1
    move r6, r10
    getglobal r10, "rawget"
    move r11, r0
    loadconst r12, "height"
    call r10, args=2, results=1
    move r7, r10
    call r1, args=6, results=0
    return
  end
  return
end
)";
    return s.str();
}

// A borderless, sizeable display 2 of 200 x 150 at 100, 100, made current.
const char *kBorderless = R"(  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2, 0, 0
  loadconst r3, 200
  setindex r2, "width", r3
  loadconst r3, 150
  setindex r2, "height", r3
  loadconst r3, 100
  setindex r2, "x", r3
  setindex r2, "y", r3
  loadflag r3, 1
  setindex r2, "borderless", r3
  setindex r2, "sizeable", r3
  loadconst r3, "Borderless"
  setindex r2, "title", r3
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 2
  call r0, args=1, results=0
  getglobal r0, "selectdisplay"
  loadconst r1, 2
  call r0, args=1, results=0
)";

// A sizeable display 2 with a frame, made current.
const char *kSizeable = R"(  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2, 0, 0
  loadconst r3, 300
  setindex r2, "width", r3
  loadconst r3, 200
  setindex r2, "height", r3
  loadflag r3, 1
  setindex r2, "sizeable", r3
  loadconst r3, "Sizeable"
  setindex r2, "title", r3
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 2
  call r0, args=1, results=0
  getglobal r0, "selectdisplay"
  loadconst r1, 2
  call r0, args=1, results=0
)";

// The player in the background on the test's server, its output and errors in out.txt; it ends
// with status 9 on an error.
struct Player : e2e::BackgroundRun {
    Player(mvtest::XServer &s, const mvtest::TempDir &d, const std::string &applet,
           const std::vector<std::string> &options = {})
        : BackgroundRun(s, d, applet, withErrorCode(options), Errors::IntoOutput)
    {
    }
    // Static, because the constructor calls it for the base class's argument, before the object
    // exists.
    static std::vector<std::string> withErrorCode(std::vector<std::string> options)
    {
        // The pair goes in front of the caller's options: {"-NOMOUSEHOOK"} becomes -ERRORCODE 9
        // -NOMOUSEHOOK. The tests tell a normal end (status 0) from a script error (status 9) by
        // it.
        options.insert(options.begin(), {"-ERRORCODE", "9"});
        return options;
    }
    // The mapped window of that title.
    std::string Window(const std::string &name) const { return BackgroundRun::Window(name, true); }

    // Folding standard error into the result puts xdotool's complaints in the text that the
    // geometry checks print when they fail.
    std::string Xdo(const std::string &args) const { return server.Run("xdotool " + args + " 2>&1"); }
};

// googletest builds a new fixture for each test, so each has its own server and directory. A
// Player is a local of the test body and is therefore destroyed before the server and the
// directory it uses.
class PumpRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;

    // With a window manager the tests use windowactivate, minimize and Alt+F4, which need one to
    // act on them; without one they set the focus directly with windowfocus.
    void Start(bool wm)
    {
        // The full-screen test looks for a window of 1280x1024, so this size and that text must
        // change together.
        ASSERT_TRUE(server.Start(24, 1280, 1024));
        if (wm) {
            ASSERT_TRUE(server.StartWindowManager());
        }
    }

    // The applet is written under the same name each time, so a test that runs several players
    // must have finished with one before it makes the next.
    std::string Applet(const std::string &listing)
    {
        return e2e::writeApplet(dir, "a.mva", listing, {}, "test.mvs", true);
    }

    // Whether the lines hold these, in this order (others may come between).
    static bool InOrder(const std::vector<std::string> &lines, const std::vector<std::string> &wanted)
    {
        // Index of the first wanted line not yet seen. Taking the earliest match leaves the most
        // lines for the rest, so one pass is enough: lines A, X, B against wanted A, B move it to
        // 1, then 2. A line wanted twice must occur twice, and an empty wanted list is held by any
        // output.
        size_t next = 0;
        for (const std::string &l : lines)
            if (next < wanted.size() && l == wanted[next])
                ++next;
        return next == wanted.size();
    }

    static size_t Count(const std::vector<std::string> &lines, const std::string &prefix)
    {
        // A line shorter than the prefix compares unequal and adds nothing. A prefix may cover
        // several kinds: "OnMouse" counts both OnMouseDown and OnMouseUp.
        size_t n = 0;
        for (const std::string &l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    // The lines printed after "ready".
    static std::vector<std::string> After(const std::string &out)
    {
        std::vector<std::string> lines;
        // The 6 is the length of "ready\n". Without that marker the whole output is split, so a
        // failed start still shows what was printed.
        std::istringstream in(out.substr(out.find("ready\n") == std::string::npos ? 0 : out.find("ready\n") + 6));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
};

// The printed lines are compared as a complete list, so an extra, missing or reordered event fails
// the test, not just a wrong field.
TEST_F(PumpRun, HandlersHearKeysAndButtons)
{
    Start(false);
    Player p(server, dir,
             Applet(handlerApplet({"onkeydown", "onkeyup", "onmousedown", "onmouseup", "onrightmousedown",
                                   "onrightmouseup", "onmidmousedown", "onmidmouseup", "onwheelup", "onwheeldown",
                                   "vanillakey"})));
    ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
    const std::string w = p.Window("Marivelle");
    ASSERT_FALSE(w.empty());
    // Typed keys go to the window that has the focus, and no window manager runs here to give it.
    // The --sync makes xdotool wait until the focus has changed.
    p.Xdo("windowfocus --sync " + w);
    // The position is relative to the window, which is why the button and wheel lines all carry 20
    // 30.
    p.Xdo("mousemove --window " + w + " --sync 20 30");
    for (const char *b : {"1", "3", "2", "4", "5"})
        p.Xdo(std::string("click ") + b);
    // These cover a plain letter, a shifted one, a key without a character (F1 gives no VanillaKey
    // line) and a key whose character is a blank.
    p.Xdo("key a shift+b F1 space");
    // The three blanks are a separator, the space key itself and another separator. Space is the
    // last key sent, so its release means that the earlier lines are there too; "OnKeyUp F1 Nil"
    // does not match.
    ASSERT_TRUE(p.WaitFor("OnKeyUp   Nil")) << p.Output();
    // Buttons 1, 3 and 2 are left, right and middle; the wheel posts on the press only. xdotool
    // lets go of Shift before the B.
    EXPECT_EQ(After(p.Output()), std::vector<std::string>({
                                     "OnMouseDown Nil 20 30 Nil Nil",
                                     "OnMouseUp Nil 20 30 Nil Nil",
                                     "OnRightMouseDown Nil 20 30 Nil Nil",
                                     "OnRightMouseUp Nil 20 30 Nil Nil",
                                     "OnMidMouseDown Nil 20 30 Nil Nil",
                                     "OnMidMouseUp Nil 20 30 Nil Nil",
                                     "OnWheelUp Nil 20 30 Nil Nil",
                                     "OnWheelDown Nil 20 30 Nil Nil",
                                     "OnKeyDown a Nil Nil Nil Nil",
                                     "VanillaKey a Nil Nil Nil Nil",
                                     "OnKeyUp a Nil Nil Nil Nil",
                                     "OnKeyDown B Nil Nil Nil Nil",
                                     "VanillaKey B Nil Nil Nil Nil",
                                     "OnKeyUp b Nil Nil Nil Nil",
                                     "OnKeyDown F1 Nil Nil Nil Nil",
                                     "OnKeyUp F1 Nil Nil Nil Nil",
                                     "OnKeyDown   Nil Nil Nil Nil",
                                     "VanillaKey   Nil Nil Nil Nil",
                                     "OnKeyUp   Nil Nil Nil Nil",
                                 }));
}


// The quit keys: a call before the handlers switches one on or off.
TEST_F(PumpRun, QuitKeysEndTheRun)
{
    Start(false);
    struct Case {
        const char *name;
        // Listing text that main runs before it installs the handler; empty leaves the settings at
        // their initial values.
        const char *before;
        const char *keys;
        bool ends;
    } cases[] = {
        {"Escape with EscapeQuit on", "  getglobal r0, \"escapequit\"\n  loadflag r1, 1\n  call r0, args=1, results=0\n",
         "Escape", true},
        {"Escape alone", "", "Escape", false},
        {"Ctrl+C, CtrlCQuit's initial value", "", "ctrl+c", true},
        {"Ctrl+C with CtrlCQuit off", "  getglobal r0, \"ctrlcquit\"\n  loadflag r1, 0\n  call r0, args=1, results=0\n",
         "ctrl+c", false},
        {"Ctrl+Shift+C", "", "ctrl+shift+c", false},
    };
    // A new player for each case, so that a setting switched by one case does not carry over to
    // the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Player p(server, dir, Applet(handlerApplet({"onkeydown"}, c.before)));
        ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
        const std::string w = p.Window("Marivelle");
        ASSERT_FALSE(w.empty());
        p.Xdo("windowfocus --sync " + w);
        p.Xdo(std::string("key ") + c.keys);
        if (c.ends) {
            ASSERT_TRUE(p.Ended()) << p.Output();
            // Status 0 tells a quit from a script error, which would also end the run but with 9.
            EXPECT_EQ(p.status, 0) << p.Output();
        } else {
            // The key line proves that input reached the player. Without this wait, the check that
            // the run goes on would also pass if the keys had never arrived.
            EXPECT_TRUE(p.WaitFor("OnKeyDown")) << p.Output();
            EXPECT_FALSE(p.Ended(600)) << p.Output();
        }
    }
}

TEST_F(PumpRun, TheCloseButtonEndsARunWithoutAHandler)
{
    // The window manager turns Alt+F4 into a close request to the window, so this test cannot do
    // without one.
    Start(true);
    {
        // The block ends the first player's life before the second starts: both use the same
        // applet file name and the same window title, and the title is how the window is found.
        Player p(server, dir, Applet(handlerApplet({"onkeydown"})));
        ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
        const std::string w = p.Window("Marivelle");
        ASSERT_FALSE(w.empty());
        p.Xdo("windowactivate --sync " + w);
        p.Xdo("key alt+F4");
        ASSERT_TRUE(p.Ended()) << p.Output();
        EXPECT_EQ(p.status, 0) << p.Output();
    }
    // With a closewindow handler installed, the same request becomes an event for the script, and
    // the run must go on.
    Player p(server, dir, Applet(handlerApplet({"closewindow"})));
    ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
    const std::string w = p.Window("Marivelle");
    ASSERT_FALSE(w.empty());
    p.Xdo("windowactivate --sync " + w);
    p.Xdo("key alt+F4");
    EXPECT_TRUE(p.WaitFor("CloseWindow")) << p.Output();
    EXPECT_FALSE(p.Ended(600)) << p.Output();
}

TEST_F(PumpRun, WindowManagerTrafficReachesTheHandlers)
{
    Start(true);
    // Two windows are open: the player's own "Marivelle" and display 2, "Sizeable", which is
    // current when the handlers are installed.
    Player p(server, dir,
             Applet(handlerApplet({"movewindow", "sizewindow", "hidewindow", "showwindow", "activewindow",
                                   "inactivewindow"},
                                  "", kSizeable)));
    ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
    const std::string w = p.Window("Sizeable");
    ASSERT_FALSE(w.empty());
    p.Xdo("windowactivate --sync " + w);
    p.Xdo("windowmove --sync " + w + " 200 150");
    // Waiting for the event of one step before sending the next keeps the lines in a fixed order
    // for the check at the end.
    ASSERT_TRUE(p.WaitFor("MoveWindow Nil 200 150")) << p.Output();
    p.Xdo("windowsize --sync " + w + " 500 300");
    // A size event carries the position as well, so the 200 150 of the move before it appears here
    // again.
    ASSERT_TRUE(p.WaitFor("SizeWindow Nil 200 150 500 300")) << p.Output();
    p.Xdo("windowminimize --sync " + w);
    ASSERT_TRUE(p.WaitFor("HideWindow")) << p.Output();
    // The mark limits the next wait to text printed from here on, so an ActiveWindow line from the
    // first activation cannot satisfy it.
    const size_t hidden = p.Mark();
    p.Xdo("windowactivate --sync " + w);
    ASSERT_TRUE(p.WaitForAfter(hidden, "ShowWindow Nil Nil Nil Nil Nil\nActiveWindow")) << p.Output();
    // The player's first display takes the focus.
    const std::string o = p.Window("Marivelle");
    ASSERT_FALSE(o.empty());
    const size_t shown = p.Mark();
    p.Xdo("windowactivate --sync " + o);
    // Activating the other window takes the focus from "Sizeable", which is what makes it report
    // itself inactive.
    ASSERT_TRUE(p.WaitForAfter(shown, "InactiveWindow")) << p.Output();
    const std::vector<std::string> lines = After(p.Output());
    EXPECT_TRUE(InOrder(lines, {"MoveWindow Nil 200 150 Nil Nil", "SizeWindow Nil 200 150 500 300",
                                "HideWindow Nil Nil Nil Nil Nil", "ShowWindow Nil Nil Nil Nil Nil",
                                "InactiveWindow Nil Nil Nil Nil Nil"}))
        << p.Output();
    // InOrder lets extra lines pass, so the counts are what catch a minimize or a resize that is
    // reported twice.
    EXPECT_EQ(Count(lines, "HideWindow"), 1u) << p.Output();
    EXPECT_EQ(Count(lines, "SizeWindow"), 1u) << p.Output();
}

TEST_F(PumpRun, ABorderlessWindowMovesAndResizesUnderThePointer)
{
    // No window manager here: the player has to carry out the moves and the resize itself, and no
    // frame shifts the coordinates.
    Start(false);
    Player p(server, dir,
             Applet(handlerApplet({"onmousedown", "onmouseup", "sizewindow", "movewindow"}, "", kBorderless)));
    ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
    const std::string w = p.Window("Borderless");
    ASSERT_FALSE(w.empty());
    // Asks the X server again on each call, so the checks see where the window really is and not
    // what the events claim.
    auto geometry = [&] { return p.Xdo("getwindowgeometry " + w); };
    EXPECT_NE(geometry().find("Position: 100,100"), std::string::npos) << geometry();
    // By the default drag strip along the top.
    p.Xdo("mousemove --sync 150 105 mousedown 1");
    p.Xdo("mousemove --sync 180 125");
    p.Xdo("mousemove --sync 210 145 mouseup 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The pointer went from 150, 105 to 210, 145, that is 60 right and 40 down, so the window goes
    // from 100, 100 to 160, 140. The pause before lets the last step of the drag take effect.
    EXPECT_NE(geometry().find("Position: 160,140"), std::string::npos) << geometry();
    // By the default size corner at the bottom right.
    p.Xdo("mousemove --sync 355 285 mousedown 1");
    // The window now spans 160, 140 to 360, 290, so the press at 355, 285 is 5 pixels inside its
    // corner. The drag to 395, 315 adds 40 and 30, which makes 200 x 150 into 240 x 180.
    p.Xdo("mousemove --sync 375 300");
    p.Xdo("mousemove --sync 395 315 mouseup 1");
    ASSERT_TRUE(p.WaitFor("SizeWindow")) << p.Output();
    EXPECT_NE(geometry().find("Geometry: 240x180"), std::string::npos) << geometry();
    // A click elsewhere is a click.
    p.Xdo("mousemove --sync 250 200 click 1");
    // The click at 250, 200 is away from the strip and the corner; less the window's origin 160,
    // 140 it is 90, 60 in the handler's line.
    ASSERT_TRUE(p.WaitFor("OnMouseUp")) << p.Output();
    const std::vector<std::string> lines = After(p.Output());
    // The moves are MoveWindow events; the resize is one SizeWindow at the end; neither drag
    // was a click.
    EXPECT_TRUE(InOrder(lines, {"MoveWindow Nil 160 140 Nil Nil", "SizeWindow Nil 160 140 240 180",
                                "OnMouseDown Nil 90 60 Nil Nil", "OnMouseUp Nil 90 60 Nil Nil"}))
        << p.Output();
    EXPECT_EQ(Count(lines, "SizeWindow"), 1u) << p.Output();
    // One press and one release, both from the last click; a drag leaking through as a click would
    // raise the count.
    EXPECT_EQ(Count(lines, "OnMouse"), 2u) << p.Output();
}

TEST_F(PumpRun, PointerMovesReachTheMoveHandler)
{
    Start(false);
    // The handler must hear the pointer both by default and with -NOMOUSEHOOK.
    for (bool hook : {true, false}) {
        SCOPED_TRACE(hook ? "polled" : "NOMOUSEHOOK");
        Player p(server, dir, Applet(handlerApplet({"onmousemove"})),
                 hook ? std::vector<std::string>{} : std::vector<std::string>{"-NOMOUSEHOOK"});
        ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
        const std::string w = p.Window("Marivelle");
        ASSERT_FALSE(w.empty());
        p.Xdo("windowfocus --sync " + w);
        for (int i = 0; i < 5; ++i)
            p.Xdo("mousemove --window " + w + " --sync " + std::to_string(20 + 10 * i) + " 40");
        // One line is enough: five moves are sent, but the test does not depend on how many of
        // them are reported.
        EXPECT_TRUE(p.WaitFor("OnMouseMove")) << p.Output();
    }
}

TEST_F(PumpRun, AltReturnSwitchesToFullScreenAndBackOnTheRelease)
{
    Start(false);
    Player p(server, dir, Applet(handlerApplet({"modeswitch", "onkeydown"})));
    ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
    const std::string w = p.Window("Marivelle");
    ASSERT_FALSE(w.empty());
    // The sizes of the visible windows of the player.
    auto sizes = [&] {
        std::string all;
        // The title is anchored so that other windows do not match, and error text is dropped
        // because each line read is taken as a window id.
        std::istringstream ids(server.Run("xdotool search --onlyvisible --name '^Marivelle$' 2>/dev/null"));
        std::string id;
        while (std::getline(ids, id)) {
            const std::string g = p.Xdo("getwindowgeometry " + id);
            const size_t at = g.find("Geometry: ");
            if (at != std::string::npos)
                all += g.substr(at + 10, g.find('\n', at) - at - 10) + " ";
        }
        // Each size is followed by a blank, so "640x480 " as the whole result means exactly one
        // visible window.
        return all;
    };
    p.Xdo("windowfocus --sync " + w);
    // Held keys must not repeat here: every repeat is a release and a press again.
    server.Run("xset r off");
    // The press alone asks for nothing.
    p.Xdo("keydown alt keydown Return");
    // Return's key prints as a line feed, so the pattern ends right after the separator and the
    // line's remaining fields follow on the next line.
    ASSERT_TRUE(p.WaitFor("OnKeyDown \n")) << p.Output();
    // An event that must not come cannot be waited for, so the test gives it time to show up and
    // then counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(After(p.Output()), "ModeSwitch"), 0u) << p.Output();
    // Return is released while Alt is still down, the order that triggers the switch.
    p.Xdo("keyup Return keyup alt");
    ASSERT_TRUE(p.WaitFor("ModeSwitch")) << p.Output();
    // The screen cannot take the display's size here: a backfill covers the rest of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(sizes().find("1280x1024"), std::string::npos) << sizes();
    // The backfill and the display share a title, so the display is found again by its size of
    // 640x480 before it gets the focus.
    const std::string shown = server.Run("xdotool search --onlyvisible --name '^Marivelle$' 2>/dev/null");
    std::istringstream ids(shown);
    std::string id, display;
    while (std::getline(ids, id))
        if (p.Xdo("getwindowgeometry " + id).find("Geometry: 640x480") != std::string::npos)
            display = id;
    ASSERT_FALSE(display.empty()) << sizes();
    p.Xdo("windowfocus --sync " + display);
    // Alt let go before Return: no switch.
    p.Xdo("keydown alt keydown Return keyup alt keyup Return");
    // The first Return press was printed before the ModeSwitch line, so a press right after that
    // line can only be the second one.
    ASSERT_TRUE(p.WaitFor("ModeSwitch Nil Nil Nil 640 480\nOnKeyDown \n")) << p.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(After(p.Output()), "ModeSwitch"), 1u) << p.Output();
    p.Xdo("keydown alt keydown Return keyup Return keyup alt");
    // WaitFor would be satisfied by the first ModeSwitch, so this polls for a second one, at most
    // 250 times 20 ms, about 5 seconds.
    for (int i = 0; i < 250 && Count(After(p.Output()), "ModeSwitch") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Count(After(p.Output()), "ModeSwitch"), 2u) << p.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The exact text also demands that the backfill is gone, not just that the display has its
    // size back.
    EXPECT_EQ(sizes(), "640x480 ");
}

TEST_F(PumpRun, NoModeSwitchKeepsTheWindow)
{
    Start(false);
    // Runs before the handlers are installed and sets the attribute on the player's own display,
    // as no other is created.
    const std::string noSwitch = R"(  getglobal r0, "setdisplayattributes"
  newtable r1, 0, 0
  loadflag r2, 1
  setindex r1, "nomodeswitch", r2
  call r0, args=1, results=0
)";
    Player p(server, dir, Applet(handlerApplet({"modeswitch", "onkeyup"}, noSwitch)));
    ASSERT_TRUE(p.WaitFor("ready\n")) << p.Output();
    const std::string w = p.Window("Marivelle");
    ASSERT_FALSE(w.empty());
    p.Xdo("windowfocus --sync " + w);
    // The same key order that switches in the test before, so only the attribute makes the
    // difference.
    p.Xdo("keydown alt keydown Return keyup Return keyup alt");
    // The switch would come on Return's release, so this test listens for key releases: once the
    // line is there, the moment has passed.
    ASSERT_TRUE(p.WaitFor("OnKeyUp \n")) << p.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(After(p.Output()), "ModeSwitch"), 0u) << p.Output();
}

}  // namespace
