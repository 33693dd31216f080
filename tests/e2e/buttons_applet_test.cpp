// Buttons and label events in whole runs: an applet's display on an Xvfb of the test's own, real
// pointer moves and clicks from xdotool, and what the applet's handlers and labels printed.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

// The player running an applet in the background, its output and errors in out.txt, with the
// xdotool steps the tests take on its window.
class AppletRun : public e2e::BackgroundRun {
public:
    AppletRun(mvtest::XServer &s, const mvtest::TempDir &dir, const std::string &applet)
        : BackgroundRun(s, dir, applet, {}, Errors::IntoOutput)
    {
    }

    // The applet's window, waiting up to ten seconds; "" when none came.
    std::string Window(const std::string &name)
    {
        window_ = BackgroundRun::Window(name);
        return window_;
    }

    // One xdotool step on the window, then time for the player to take it in.
    void Do(const std::string &what)
    {
        // A key's release may find the window gone when the press ended the run.
        server.Run("xdotool " + what + " 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void Key(const std::string &key) { Do("key --window " + window_ + " " + key); }
    void MoveTo(int x, int y) { Do("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y)); }
    void Click(int x, int y, int button = 1)
    {
        Do("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) + " click " +
           std::to_string(button));
    }

    // Waits up to ten seconds for the player to end; its exit status, -1 when it did not.
    int Finish() { return Ended(10000) ? status : -1; }

private:
    std::string window_;
};

// Listing lines that make a simple button: id, x, y, width, height, then handler keys with the
// nested function each calls, and an optional userdata literal.
std::string MakeButton(int id, int x, int y, int w, int h, const std::vector<std::pair<std::string, std::string>> &handlers,
                       const std::string &userdata)
{
    std::ostringstream s;
    s << "  getglobal r0, \"makebutton\"\n  loadconst r1, " << id << "\n  loadconst r2, 0\n  loadconst r3, " << x
      << "\n  loadconst r4, " << y << "\n  loadconst r5, " << w << "\n  loadconst r6, " << h
      << "\n  newtable r7, 0, 0\n";
    for (const auto &[key, fn] : handlers)
        s << "  closure r8, " << fn << "\n  setindex r7, \"" << key << "\", r8\n";
    s << "  loadconst r8, " << userdata << "\n  call r0, args=8, results=0\n";
    return s.str();
}

// Print the callback's action, button id, pointer (clicks only) and userdata.
const char *kReport = R"(
  function report params=1
    getglobal r1, "debugprint"
    getindex r2, r0, "action"
    getindex r3, r0, "id"
    getindex r4, r0, "mousex"
    getindex r5, r0, "mousey"
    getindex r6, r0, "userdata"
    call r1, args=5, results=0
    return
  end
  function hover params=1
    getglobal r1, "debugprint"
    getindex r2, r0, "action"
    getindex r3, r0, "id"
    getindex r4, r0, "userdata"
    call r1, args=3, results=0
    return
  end
  function quit params=1
    getglobal r1, "end"
    call r1, args=0, results=0
    return
  end
)";

const char *kWaitLoop = R"(
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
  return
)";

class ButtonRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    void SetUp() override
    {
        if (!server.Start(24, 1280, 1024))
            GTEST_SKIP() << "no Xvfb";
    }
    // An applet whose main function runs the body, with the report functions beside it.
    std::string Applet(const std::string &name, const std::string &body)
    {
        return e2e::writeApplet(dir, name,
                                std::string("function main source=\"") + e2e::kChunkName + "\" line=0\n" + body +
                                    kReport + "end\n",
                                {}, "test.mvs", true);
    }
};

TEST_F(ButtonRun, ClicksReachTheButtonUnderThePointer)
{
    const std::vector<std::pair<std::string, std::string>> all = {
        {"onmousedown", "report"}, {"onmouseup", "report"}, {"onrightmousedown", "report"},
        {"onrightmouseup", "report"}, {"onmidmousedown", "report"}, {"onmidmouseup", "report"}};
    std::string body = MakeButton(1, 10, 20, 5, 5, all, "\"one\"") +
                       MakeButton(2, 100, 100, 40, 40, {{"onmousedown", "report"}}, "\"two\"") +
                       MakeButton(3, 120, 120, 40, 40, {{"onmousedown", "report"}}, "\"three\"") +
                       MakeButton(9, 600, 450, 20, 20, {{"onmousedown", "quit"}}, "0") + kWaitLoop;
    const std::string applet = Applet("b.mva", body);
    AppletRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Marivelle").empty()) << run.Output();
    run.Click(14, 24);      // the far corner of 10, 20 with 5 x 5
    run.Click(15, 24);      // just outside
    run.Click(12, 22, 3);   // right
    run.Click(11, 21, 2);   // middle
    run.Click(125, 125);    // where the newer of two buttons lies over the older
    run.Click(105, 105);    // the older alone
    // Pressed on the button, released outside: no up handler.
    run.MoveTo(12, 22);
    run.Do("mousedown 1");
    run.MoveTo(60, 60);
    run.Do("mouseup 1");
    run.Click(610, 460);
    ASSERT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_EQ(run.Output(),
              "OnMouseDown 1 14 24 one\n"
              "OnMouseUp 1 14 24 one\n"
              "OnRightMouseDown 1 12 22 one\n"
              "OnRightMouseUp 1 12 22 one\n"
              "OnMidMouseDown 1 11 21 one\n"
              "OnMidMouseUp 1 11 21 one\n"
              "OnMouseDown 3 125 125 three\n"
              "OnMouseDown 2 105 105 two\n"
              "OnMouseDown 1 12 22 one\n");
}

TEST_F(ButtonRun, AScaledDisplayTestsTheScaledDownPoint)
{
    // A 320 x 240 display shown at twice its size: window point 30, 50 is display point 15, 25.
    std::string body = R"(
  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2, 0, 0
  setindex r2, "title", "Scaled"
  setindex r2, "width", 320
  setindex r2, "height", 240
  setindex r2, "scalemode", 1
  setindex r2, "scalewidth", 640
  setindex r2, "scaleheight", 480
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 2
  call r0, args=1, results=0
  getglobal r0, "selectdisplay"
  loadconst r1, 2
  call r0, args=1, results=0
)" + MakeButton(1, 15, 25, 1, 1, {{"onmousedown", "report"}}, "\"s\"") +
                       MakeButton(9, 300, 220, 20, 20, {{"onmousedown", "quit"}}, "0") + kWaitLoop;
    const std::string applet = Applet("s.mva", body);
    AppletRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Scaled").empty()) << run.Output();
    run.Click(29, 49);  // 14, 24
    run.Click(32, 50);  // 16, 25
    run.Click(30, 50);
    run.Click(31, 51);  // still 15, 25
    run.Click(620, 460);
    ASSERT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_EQ(run.Output(), "OnMouseDown 1 30 50 s\nOnMouseDown 1 31 51 s\n");
}

TEST_F(ButtonRun, HoveringSendsOutBeforeOverAndNothingWhileHeld)
{
    const std::vector<std::pair<std::string, std::string>> hover = {
        {"onmouseover", "hover"}, {"onmouseout", "hover"}, {"onmousedown", "report"}};
    std::string body = MakeButton(1, 200, 10, 20, 20, hover, "\"a\"") +
                       MakeButton(2, 240, 10, 20, 20, {{"onmouseover", "hover"}, {"onmouseout", "hover"}}, "\"b\"") +
                       MakeButton(9, 600, 450, 20, 20, {{"onmousedown", "quit"}}, "0") + kWaitLoop;
    const std::string applet = Applet("h.mva", body);
    AppletRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Marivelle").empty()) << run.Output();
    run.MoveTo(300, 300);
    run.MoveTo(205, 15);
    run.MoveTo(245, 15);
    run.MoveTo(300, 300);
    // Held on the first: the second hears nothing of the pointer.
    run.MoveTo(205, 15);
    run.Do("mousedown 1");
    run.MoveTo(245, 15);
    run.MoveTo(250, 20);
    run.Do("mouseup 1");
    run.Click(610, 460);
    ASSERT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_EQ(run.Output(),
              "OnMouseOver 1 a\n"
              "OnMouseOut 1 a\n"
              "OnMouseOver 2 b\n"
              "OnMouseOut 2 b\n"
              "OnMouseOver 1 a\n"
              "OnMouseDown 1 205 15 a\n"
              "OnMouseOut 1 a\n");
}

TEST_F(ButtonRun, LabelEventsJumpOutOfWaitEvent)
{
    // Each label prints what it heard and goes back behind the WaitEvent that jumped.
    std::string listing = std::string("function main source=\"") + e2e::kChunkName + "\" line=0\n" + R"(
  getglobal r0, "createbutton"
  loadconst r1, 1
  loadconst r2, 10
  loadconst r3, 10
  loadconst r4, 30
  loadconst r5, 30
  call r0, args=5, results=0
  getglobal r0, "createbutton"
  loadconst r1, 4
  loadconst r2, 100
  loadconst r3, 100
  loadconst r4, 150
  loadconst r5, 150
  call r0, args=5, results=0
  getglobal r0, "createkeydown"
  loadconst r1, 2
  loadconst r2, "esc"
  call r0, args=2, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
onbuttonclick1:
  getglobal r0, "debugprint"
  loadconst r1, "click1"
  call r0, args=1, results=0
  return gosub
onbuttonrightclick1:
  getglobal r0, "debugprint"
  loadconst r1, "right1"
  call r0, args=1, results=0
  return gosub
onkeydown2:
  getglobal r0, "debugprint"
  loadconst r1, "esc2"
  call r0, args=1, results=0
  getglobal r0, "enableevent"
  loadconst r1, 14
  loadconst r2, 0
  call r0, args=2, results=0
  getglobal r0, "createkeydown"
  loadconst r1, 3
  loadconst r2, "a"
  call r0, args=2, results=0
  return gosub
onbuttonover4:
  getglobal r0, "debugprint"
  loadconst r1, "over4"
  call r0, args=1, results=0
  getglobal r0, "whilemouseon"
  call r0, args=0, results=0
  getglobal r0, "debugprint"
  loadconst r1, "left4"
  call r0, args=1, results=0
  return gosub
onkeydownall:
  getglobal r0, "debugprint"
  loadconst r1, "all"
  getglobal r2, "geteventcode"
  call r2, args=0, results=1
  call r0, args=2, results=0
  getglobal r0, "end"
  call r0, args=0, results=0
  return
end
)";
    mvasm::Chunk chunk = mvasm::AssembleOrThrow(listing);
    std::vector<std::pair<std::string, uint32_t>> labels;
    for (const auto &[name, index] : chunk.functions[0].labels)
        if (name != "loop")
            labels.push_back({name, static_cast<uint32_t>(index)});
    mvasm::AppletOptions options;
    options.sections.push_back(mvasm::SectionLabels(labels));
    const std::string applet = e2e::writeApplet(dir, "l.mva", listing, options, "test.mvs", true);
    AppletRun run(server, dir, applet);
    ASSERT_FALSE(run.Window("Marivelle").empty()) << run.Output();
    run.MoveTo(400, 400);
    run.Click(20, 20);
    run.Click(20, 20, 3);
    run.MoveTo(400, 400);
    run.Key("Escape");
    run.MoveTo(120, 120);
    run.MoveTo(300, 300);
    run.Key("a");
    ASSERT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_EQ(run.Output(), "click1\nright1\nesc2\nover4\nleft4\nall 3\n");
}

}  // namespace
