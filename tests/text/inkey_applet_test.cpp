// InKeyStr through the whole player on an X server of the test's own: keys typed by xdotool
// (XTest) into the focused window, the line the applet gets back and the echo read back by xwd.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

// The input's arguments.
struct InKey {
    // As the cases below show, 0 takes everything, 1 letters, digits and blanks, 2 letters and
    // blanks, 3 digits, 4 hex digits. The unknown value 7 takes nothing, so the line comes back
    // empty.
    int filter = 0;
    // 0 sets no limit; with 3 the typed "abcd" comes back as "abc".
    int maxLength = 0;
    int password = 0;
    // At 0 the Left and Right keys do nothing and editing happens at the end of the line. The
    // tests with a movable cursor pass 8.
    int cursorWidth = 0;
};

// Before the input the applet prints "ready"; after it the line in brackets, the layer count
// and the layers setting, then it waits for events, a key handler printing the keys it hears.
std::string inputApplet(const InKey &k, const std::string &before = "")
{
    std::ostringstream s;
    // The handler is installed first, so a key that InKeyStr let through would show up as a "key"
    // line. The before listing runs ahead of "ready" and may use r0 and r1 freely, since both are
    // loaded again after it. The result is moved out of r0 to r21 so that concat can join the run
    // r20 to r22.
    s << "function main source=\"" << e2e::kChunkName << "\" line=0\n"
      << "  getglobal r0, \"installeventhandler\"\n  newtable r1, 0, 0\n  closure r2, onkey\n"
      << "  setindex r1, \"onkeydown\", r2\n  call r0, args=1, results=0\n"
      << before << "  getglobal r0, \"debugprint\"\n  loadconst r1, \"ready\"\n  call r0, args=1, results=0\n"
      << "  getglobal r0, \"inkeystr\"\n  loadconst r1, " << k.filter << "\n  loadconst r2, " << k.maxLength
      << "\n  loadconst r3, " << k.password << "\n  loadconst r4, " << k.cursorWidth
      << "\n  call r0, args=4, results=1\n"
      << "  loadconst r20, \"[\"\n  move r21, r0\n  loadconst r22, \"]\"\n  concat r23, r20, r22\n"
      << "  getglobal r24, \"getattribute\"\n  loadconst r25, 21\n  loadconst r26, 1\n  loadconst r27, 6\n"
      << "  call r24, args=3, results=1\n"
      << "  getglobal r25, \"getattribute\"\n  loadconst r26, 21\n  loadconst r27, 1\n  loadconst r28, 69\n"
      << "  call r25, args=3, results=1\n"
      << "  getglobal r30, \"debugprint\"\n  move r31, r23\n  move r32, r24\n  move r33, r25\n"
      << "  call r30, args=3, results=0\n"
      << "loop:\n  getglobal r0, \"waitevent\"\n  call r0, args=0, results=0\n  jump loop\n  return\n"
      << "  function onkey params=1\n    getglobal r1, \"debugprint\"\n    loadconst r2, \"key\"\n"
      << "    getindex r3, r0, \"key\"\n    call r1, args=2, results=0\n    return\n  end\n"
      << "end\n";
    return s.str();
}

// The same display printing a text and waiting: what the finished input must leave.
std::string printApplet(const std::string &text)
{
    std::ostringstream s;
    // The text is pasted into a quoted literal of the listing, so a double quote in it would end
    // the literal early.
    s << "function main source=\"" << e2e::kChunkName << "\" line=0\n"
      << "  getglobal r0, \"print\"\n  loadconst r1, \"" << text << "\"\n  call r0, args=1, results=0\n"
      << "  getglobal r0, \"debugprint\"\n  loadconst r1, \"ready\"\n  call r0, args=1, results=0\n"
      << "loop:\n  getglobal r0, \"waitevent\"\n  call r0, args=0, results=0\n  jump loop\n  return\nend\n";
    return s.str();
}

// Each test gets its own X server and directory. Start runs an applet and focuses its window, Type
// and Key send input to it, Shot captures the echo while the input is open or after it, and Finish
// ends the input and returns the printed line. A test may call Start again to compare two applets
// on the same server; window and player then refer to the newest run.
class InKeyRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    std::unique_ptr<e2e::BackgroundRun> player;
    std::string window;
    // Numbers the applet files, a0.mva, a1.mva and so on, so that each Start within a test writes
    // its own.
    int runs = 0;

    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, then with an
        // empty player.
        if (!server.Start(24, 1280, 1024))
            GTEST_SKIP() << "no Xvfb";
    }
    // The player goes while the server and the directory it was started with still exist.
    void TearDown() override { player.reset(); }

    // Starts the applet and gives its window the keyboard once it waits for input.
    void Start(const std::string &listing)
    {
        // Assigning the new run alone would build it before destroying the old one, and two
        // players would be on the server while the window is looked up by its title.
        player.reset();
        const std::string applet =
            e2e::writeApplet(dir, "a" + std::to_string(runs++) + ".mva", listing, {}, "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
        window = player->Window("Marivelle", true);
        // The ASSERT macros return without a value, so this method has to stay void.
        ASSERT_FALSE(window.empty()) << player->Output();
        ASSERT_TRUE(player->WaitFor("ready\n")) << player->Output();
        // XTest keys go to whichever window has the focus, so nothing may be typed before this.
        server.Run("xdotool windowfocus --sync " + window + " 2>/dev/null");
        // "ready" is printed just before InKeyStr is called; the pause lets the player get from
        // one to the other.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // One xdotool step through XTest, then time for the player to take it in.
    void Do(const std::string &what)
    {
        server.Run("xdotool " + what + " 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // The text stands in single quotes on a shell line, so it must not contain one itself.
    void Type(const std::string &text) { Do("type --delay 30 '" + text + "'"); }
    // Several key names separated by blanks are pressed in turn, as in "Left Left Left".
    void Key(const std::string &key) { Do("key " + key); }

    // Enter, then the line the applet printed (with the layer count and layers setting).
    std::string Finish()
    {
        Key("Return");
        // Neither "ready" nor the names of the keys pressed here contain a bracket, so the first
        // "]" belongs to the applet's line.
        EXPECT_TRUE(player->WaitFor("]")) << player->Output();
        const std::string out = player->Output();
        const size_t at = out.find('[');
        const size_t nl = out.find('\n', at);
        // For "ready\n[12] 0 0\n" at is 6 and nl is 14, which gives the eight characters "[12] 0
        // 0". Without a bracket the whole output is returned, so the failed comparison shows what
        // came instead.
        return at == std::string::npos ? out : out.substr(at, nl - at);
    }

    // The window's top rows, where the echo is.
    std::vector<uint8_t> Shot()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        e2e::Capture c = e2e::CaptureWindow(server, dir, window);
        EXPECT_GT(c.width, 0);
        // A window lower than 40 rows gives all its rows, which keeps the copy below inside the
        // capture.
        const size_t rows = std::min<size_t>(size_t(c.height), 40);
        // Three bytes a pixel: a window 640 wide gives 40 * 640 * 3 = 76800 bytes. Shots are
        // compared byte for byte, so they must come from windows of the same width.
        return std::vector<uint8_t>(c.rgb.begin(), c.rgb.begin() + long(rows * size_t(c.width) * 3));
    }
};

// Typed keys, filters and editing: what the applet gets back.
TEST_F(InKeyRun, TheTypedLineGoesThroughFilterLimitAndEditing)
{
    struct Case {
        const char *what;
        InKey args;
        std::vector<std::string> steps;  // "t:" text typed, "k:" keys pressed
        const char *line;
    };
    // Arguments left out of the braces stay 0, so {0, 3} sets only the maximum. For "backspace in
    // the middle", Left puts the cursor between c and d, BackSpace removes c and x goes in there:
    // "abxd". The two numbers after the bracket are 0 because no layers are in use.
    const std::vector<Case> cases = {
        {"numerical drops the blank", {3}, {"t:1 2"}, "[12] 0 0"},
        {"all keeps the blank", {0}, {"t:1 2"}, "[1 2] 0 0"},
        {"alphanumerical", {1}, {"t:a1 !-b"}, "[a1 b] 0 0"},
        {"alphabetical", {2}, {"t:a1 b!"}, "[a b] 0 0"},
        {"hexnumerical", {4}, {"t:09afAFgG x"}, "[09afAF] 0 0"},
        {"an unknown filter takes nothing", {7}, {"t:ab 1"}, "[] 0 0"},
        {"a maximum of three", {0, 3}, {"t:abcd"}, "[abc] 0 0"},
        {"the password's text is the typed one", {0, 0, 1}, {"t:pw1"}, "[pw1] 0 0"},
        {"tab inserts a blank", {0}, {"t:a", "k:Tab", "t:b"}, "[a b] 0 0"},
        {"without a cursor left and right do nothing", {0}, {"t:abc", "k:Left Left", "k:BackSpace", "k:Right", "t:d"},
         "[abd] 0 0"},
        {"with a cursor a letter goes in before the cursor", {0, 0, 0, 8}, {"t:ac", "k:Left", "t:b"}, "[abc] 0 0"},
        {"del deletes at the cursor", {0, 0, 0, 8}, {"t:abcd", "k:Left Left Left", "k:Delete"},
         "[acd] 0 0"},
        {"backspace in the middle", {0, 0, 0, 8}, {"t:abcd", "k:Left", "k:BackSpace", "t:x"}, "[abxd] 0 0"},
        {"right stops at the end", {0, 0, 0, 8}, {"t:ab", "k:Left Left Right Right Right", "t:c"}, "[abc] 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Start(inputApplet(c.args));
        for (const std::string &step : c.steps) {
            // Finds "t:" only at the very start of the step; any other step is taken as key names.
            if (step.rfind("t:", 0) == 0)
                Type(step.substr(2));
            else
                Key(step.substr(2));
        }
        EXPECT_EQ(Finish(), c.line) << player->Output();
        // The keys of the input never reached the script's handler.
        EXPECT_EQ(player->Output().find("key"), std::string::npos) << player->Output();
    }
}

TEST_F(InKeyRun, KeysAfterTheInputReachTheHandlersAgain)
{
    Start(inputApplet({0}));
    Type("hi");
    EXPECT_EQ(Finish(), "[hi] 0 0");
    Key("z");
    EXPECT_TRUE(player->WaitFor("key z\n")) << player->Output();
    // Comparing the whole output also shows that h, i and the Return that ended the input were not
    // passed on to the handler.
    EXPECT_EQ(player->Output(), "ready\n[hi] 0 0\nkey z\n");
}

TEST_F(InKeyRun, ThePasswordEchoIsOneStarPerCharacter)
{
    Start(inputApplet({0, 0, 1}));
    Type("ab");
    // Taken while the input is still open; secretAfter shows what remains once Return has ended
    // it.
    const std::vector<uint8_t> secret = Shot();
    Finish();
    const std::vector<uint8_t> secretAfter = Shot();

    Start(inputApplet({0}));
    Type("**");
    const std::vector<uint8_t> stars = Shot();
    Finish();
    const std::vector<uint8_t> starsAfter = Shot();

    Start(inputApplet({0}));
    Type("ab");
    const std::vector<uint8_t> plain = Shot();

    EXPECT_TRUE(secret == stars);
    EXPECT_TRUE(secretAfter == starsAfter);
    // Guards the two comparisons above: if the shots missed the echo altogether, they would be
    // equal here too.
    EXPECT_FALSE(secret == plain) << "the letters show through";
}

TEST_F(InKeyRun, AnInsertedLetterMovesTheFollowingEchoAndTheCursorBox)
{
    // a, c, Left, b shows what a, b, c, Left shows: c moved right, the box over it.
    Start(inputApplet({0, 0, 0, 8}));
    Type("ac");
    Key("Left");
    Type("b");
    const std::vector<uint8_t> inserted = Shot();
    EXPECT_EQ(Finish(), "[abc] 0 0");
    const std::vector<uint8_t> finished = Shot();

    Start(inputApplet({0, 0, 0, 8}));
    Type("abc");
    Key("Left");
    const std::vector<uint8_t> typed = Shot();
    // Goes back to the end, then adds and deletes a letter. The text is "abc" again but the cursor
    // is behind c, so only the box can make this shot differ from the one before.
    Key("Right");
    Type("d");
    Key("BackSpace");
    const std::vector<uint8_t> atEnd = Shot();

    Start(printApplet("abc"));
    const std::vector<uint8_t> printed = Shot();

    // In both runs the cursor stands before c, reached once by inserting b and once by stepping
    // back.
    EXPECT_TRUE(inserted == typed);
    EXPECT_FALSE(inserted == atEnd) << "the box stands at the cursor";
    EXPECT_TRUE(finished == printed) << "the echo and the box are gone, the line printed once";
}

TEST_F(InKeyRun, OnADisplayWithoutLayersTheLineIsDrawnIntoThePicture)
{
    Start(inputApplet({0, 0, 0, 8}));
    Type("abx");
    // Typing x and deleting it makes the echo restore the background there; any trace left would
    // break the comparison with the plainly printed "abc".
    Key("BackSpace");
    Type("c");
    EXPECT_EQ(Finish(), "[abc] 0 0");
    const std::vector<uint8_t> finished = Shot();
    Start(printApplet("abc"));
    EXPECT_TRUE(finished == Shot());
}

TEST_F(InKeyRun, WithLayersOnOnlyTheEchoLayersGo)
{
    // Runs before the input, so the printed "x" is already a layer of its own when the echo
    // begins.
    const std::string layersOn = "  getglobal r0, \"enablelayers\"\n  call r0, args=0, results=0\n"
                                 "  getglobal r0, \"print\"\n  loadconst r1, \"x\"\n  call r0, args=1, results=0\n";
    Start(inputApplet({0, 0, 0, 8}, layersOn));
    Type("ab");
    // The script's own layer and the input's final print stay.
    EXPECT_EQ(Finish(), "[ab] 2 1");
}

// A picture of 2 x 2 pixels, for a clipboard that holds no text.
const std::string kPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
                       "\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
                       "\xc0\x00\x44\x60\xe2\x3f\x03\x00\x1d\xf0\x03\xfd\xa0\x33\x09\x89\x00\x00\x00\x00\x49\x45\x4e"
                       "\x44\xae\x42\x60\x82",
                       74);

TEST_F(InKeyRun, ControlVPastesTheClipboardsTextAsIfTyped)
{
    mvtest::writeFile(dir / "clip.txt", "pq r!");
    // xclip stays in the background to serve the selection, so one call is enough for all the
    // cases below. Its output is redirected so that it does not hold on to the caller's.
    server.Run("xclip -selection clipboard -i " + e2e::quote(dir / "clip.txt") + " >/dev/null 2>&1");
    struct Case {
        const char *what;
        InKey args;
        const char *control;
        const char *line;
    } cases[] = {
        {"left control", {0}, "ctrl+v", "[apq r!b] 0 0"},
        {"right control", {0}, "Control_R+v", "[apq r!b] 0 0"},
        {"through the filter", {2}, "ctrl+v", "[apq rb] 0 0"},
        {"up to the maximum", {0, 4}, "ctrl+v", "[apq ] 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Start(inputApplet(c.args));
        Type("a");
        Key(c.control);
        // The clipboard's text has to be fetched from another process; a b typed too soon could
        // land ahead of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Type("b");
        EXPECT_EQ(Finish(), c.line) << player->Output();
        EXPECT_EQ(player->Output().find('\a'), std::string::npos);
    }
}

TEST_F(InKeyRun, UTF8IsStoredAsBytesAndDeletedAsOneCharacter)
{
    // Two bytes for the first character and three for each of the other two. The first BackSpace
    // removes the last one, Left steps over the middle one as a whole, and the second BackSpace
    // removes the two-byte one, leaving a and three bytes.
    mvtest::writeFile(dir / "clip.txt", "\xc3\xa9\xe2\x82\xac\xe2\x82\xac");
    server.Run("xclip -selection clipboard -i " + e2e::quote(dir / "clip.txt") + " >/dev/null 2>&1");
    Start(inputApplet({0, 0, 0, 8}));
    Type("a");
    Key("ctrl+v");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Key("BackSpace");
    Key("Left");
    Key("BackSpace");
    EXPECT_EQ(Finish(), "[a\xe2\x82\xac] 0 0");
}

TEST_F(InKeyRun, APictureOnTheClipboardRingsTheBellAndLeavesTheText)
{
    mvtest::writeFile(dir / "clip.png", kPng);
    // The selection is offered as image/png only, so a request for text finds none.
    server.Run("xclip -selection clipboard -t image/png -i " + e2e::quote(dir / "clip.png") + " >/dev/null 2>&1");
    Start(inputApplet({0}));
    Type("a");
    Key("ctrl+v");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Type("b");
    EXPECT_EQ(Finish(), "[ab] 0 0");
    // The bell arrives as a BEL character in the player's output; the paste test above checks that
    // pasting text produces none.
    EXPECT_NE(player->Output().find('\a'), std::string::npos) << player->Output();
}

}  // namespace
