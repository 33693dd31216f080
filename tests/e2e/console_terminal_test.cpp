// The advanced console on a real terminal: the player runs in a tmux pane, keys come through
// send-keys and the screen is read back with capture-pane.
#include <gtest/gtest.h>

#include "e2e/console_fixture.h"

using contest::Call;
using contest::HoldScreen;
using contest::Listing;
using contest::Quiet;
using contest::Raw;
using contest::Step;
using contest::Store;
using contest::StoreCode;
using contest::Terminal;

namespace {

// The held screen shows READY when the steps are done and then waits for a key. The tests wait for
// that word before they read the screen, which therefore no longer changes, and send "q" to let
// the player end.
std::string writeSteps(const mvtest::TempDir &dir, const std::vector<Step> &steps)
{
    return e2e::writeApplet(dir, "a.mva", Listing(HoldScreen(steps)));
}

// Blanks up to column x, then the text.
std::string at(int x, const std::string &text)
{
    return std::string(size_t(x), ' ') + text;
}

// The arguments are id, width, height, x and y, then the parent and a flag that makes x and y
// relative to it. Each Call prints into the window selected at that moment, so the place of its
// output on the screen checks the position, and the numbers printed check what the window says of
// itself.
TEST(ConsoleTerminal, WindowsStandWhereTheyWereMade)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Quiet("createconsolewindow", {"1", "30", "6", "10", "2"}),         // newwin
        Quiet("createconsolewindow", {"2", "20", "3", "40", "12", "-1"}),  // subwin of the screen
        Quiet("createconsolewindow", {"3", "12", "2", "5", "3", "1", "1"}),// derwin inside window 1
        Quiet("createconsolewindow", {"4", "12", "1", "12", "4", "1"}),    // subwin of window 1, on the screen
        Quiet("selectconsolewindow", {"1"}),
        Call("getconsoleorigin"),
        Call("getconsolesize"),
        Quiet("selectconsolewindow", {"3"}),
        Call("getconsoleorigin"),
        Quiet("selectconsolewindow", {"4"}),
        Call("getconsoleorigin"),
        Quiet("selectconsolewindow", {"1"}),
        Quiet("refreshconsole"),
        Quiet("selectconsolewindow", {"2"}),
        Call("getconsoleorigin"),
        Call("getconsolesize"),
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    // Window 1 starts at column 10, row 2, and holds the first two lines. Windows 3 and 4 lie on
    // it and share its cells, so refreshing window 1 shows their text too: window 3 at 10 + 5 = 15
    // and 2 + 3 = 5, window 4 at 12 and 4 as given.
    EXPECT_EQ(t.row(2), at(10, "0 10 2"));
    EXPECT_EQ(t.row(3), at(10, "0 30 6"));
    EXPECT_EQ(t.row(4), at(12, "0 12 4"));
    EXPECT_EQ(t.row(5), at(15, "0 15 5"));
    EXPECT_EQ(t.row(12), at(40, "0 40 12"));
    EXPECT_EQ(t.row(13), at(40, "0 20 3"));
    // Window 2 has three rows, 12 to 14; its two results fill the first two, and READY takes the
    // last.
    EXPECT_EQ(t.row(14), at(40, "READY"));
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0) << t.stderrText();
}

TEST(ConsoleTerminal, SizeAndCursorAreThoseOfThePane)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Call("getconsolesize"),
        Call("getconsoleorigin"),
        Call("getconsolewindow"),
        Quiet("setconsolecursor", {"7", "4"}),
        Call("getconsolecursor"),
        Quiet("setconsolecursor", {"33", "20"}),
        Quiet("hideconsolecursor"),
    });
    // A pane size of its own, so that a fixed default size in the player would not pass.
    Terminal t(dir, applet, "screen", {}, 100, 30);
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    // The size is asked of tmux rather than assumed. Six characters hold a three-digit width, a
    // blank and a two-digit height, and cut off the line end.
    EXPECT_EQ(t.row(0), "0 " + t.tmux("display -p '#{pane_width} #{pane_height}'").substr(0, 6));
    EXPECT_EQ(t.row(1), "0 0 0");
    // -1 is the id of the screen itself.
    EXPECT_EQ(t.row(2), "0 -1");
    EXPECT_EQ(t.row(4), at(7, "0 7 4"));
    EXPECT_EQ(t.row(20), at(33, "READY"));
    // READY begins at column 33 and is five characters long, which leaves the cursor at 38. The
    // last 0 says that it is hidden.
    EXPECT_EQ(t.tmux("display -p '#{cursor_x} #{cursor_y} #{cursor_flag}'"), "38 20 0\n");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

TEST(ConsoleTerminal, StylesShowAsTheirAttributes)
{
    // Each word in its style, the style cleared again behind it.
    const struct {
        const char *name;
        int style;
        int sgr;  // the attribute tmux reports for the terminal's sequence
    } styles[] = {
        {"underlined", 4, 4}, {"reverse", 16, 7}, {"blink", 32, 5}, {"dim", 64, 2}, {"bold", 128, 1},
    };
    // Each style gives three rows: its number while it is set, its name, and 0 once it is cleared.
    // Style i therefore begins at row 3 * i.
    std::vector<Step> steps = {Quiet("enableadvancedconsole")};
    for (const auto &s : styles) {
        steps.push_back(Quiet("setconsolestyle", {std::to_string(s.style)}));
        steps.push_back(Call("getconsolestyle"));
        steps.push_back(Quiet("consoleprint", {std::string("\"") + s.name + "\""}));
        steps.push_back(Quiet("clearconsolestyle", {std::to_string(s.style)}));
        steps.push_back(Call("getconsolestyle"));
    }
    // NORMAL clears every attribute at once; ITALIC has none to give.
    steps.push_back(Quiet("setconsolestyle", {"144"}));
    // 8 is ITALIC, which must leave the 144 (128 + 16) set before it as it was; 1 is NORMAL and
    // brings it to 0.
    steps.push_back(Quiet("setconsolestyle", {"8"}));
    steps.push_back(Call("getconsolestyle"));
    steps.push_back(Quiet("setconsolestyle", {"1"}));
    steps.push_back(Call("getconsolestyle"));
    mvtest::TempDir dir;
    Terminal t(dir, writeSteps(dir, steps), "screen");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    // The same screen is taken twice, as bare text for comparing and with escape sequences for the
    // attributes.
    const std::vector<std::string> plain = t.lines(), sgr = t.lines(true);
    for (size_t i = 0; i < std::size(styles); ++i) {
        SCOPED_TRACE(styles[i].name);
        ASSERT_GT(plain.size(), 3 * i + 2);
        EXPECT_EQ(plain[3 * i], "0 " + std::to_string(styles[i].style));
        EXPECT_EQ(plain[3 * i + 1], styles[i].name);
        EXPECT_EQ(plain[3 * i + 2], "0 0");
        // The word must have its own attribute and no other; the row after it must have none,
        // which shows that clearing reached the terminal and not just the number the command
        // reports.
        EXPECT_EQ(contest::ActiveSgr(sgr, 3 * i + 1), std::vector<int>{styles[i].sgr}) << sgr[3 * i + 1];
        EXPECT_TRUE(contest::ActiveSgr(sgr, 3 * i + 2).empty()) << sgr[3 * i + 2];
    }
    // Five styles fill rows 0 to 14, so the two results of the steps after the loop stand at 15
    // and 16.
    EXPECT_EQ(plain[15], "0 144");
    EXPECT_EQ(plain[16], "0 0");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// The terminal's line-drawing character for an ACS letter, as its terminfo description gives it.
char acsChar(const std::string &term, char letter)
{
    // With -1, infocmp prints one capability to a line; acsc holds a list of pairs, a letter
    // followed by the terminal's character for it.
    const std::string info = mvtest::run("infocmp -1 " + term + " 2>/dev/null");
    const size_t p = info.find("acsc=");
    if (p == std::string::npos)
        return 0;
    std::string pairs;
    // The list ends at a bare comma, while a comma inside it is written with a backslash. Dropping
    // the backslash keeps the pairs aligned; left in, it would shift every later pair by one.
    for (size_t i = p + 5; i < info.size() && info[i] != ',' && info[i] != '\n'; ++i) {
        if (info[i] == '\\' && i + 1 < info.size())
            ++i;  // an escaped byte of the list
        pairs += info[i];
    }
    // Going in steps of two compares letters with letters, so a terminal character that happens to
    // equal the wanted letter is not taken for it.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs[i] == letter)
            return pairs[i + 1];
    return 0;
}

// The character is made once, taken apart again and printed, so the packed value is checked both
// as numbers and as what the terminal shows. The last three calls try the limits of the pair: -1
// leaves the pair out, and 256 is refused.
TEST(ConsoleTerminal, LineCharactersCarryStyleAndPair)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Call("initconsolecolor", {"3", "0xFFFF00", "0x0000FF"}),
        Store("ch", "makeconsolechr", {"65009", "128", "3"}),  // CONSOLECHR_HLINE, BOLD
        Call("decomposeconsolechr", {"@ch"}),
        Quiet("setconsolecursor", {"5", "3"}),
        Quiet("consoleprintchr", {"@ch"}),
        Quiet("setconsolecursor", {"0", "5"}),
        Call("makeconsolechr", {"65", "0", "-1"}),
        Call("makeconsolechr", {"65", "6"}),
        Call("makeconsolechr", {"65", "0", "256"}),
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    // The 'q' of the alternate set, with A_ALTCHARSET (1024 among the styles) as ncurses keeps it.
    EXPECT_EQ(t.row(0), "0");
    // 113 is 'q', and 1152 is 1024 for the alternate set plus 128 for BOLD; pair 3 comes back as
    // it was given.
    EXPECT_EQ(t.row(1), "0 113 1152 3");
    const char hline = acsChar("screen", 'q');
    // acsChar returns 0 when the terminal description lacks the letter, and a zero byte would make
    // the next comparison meaningless.
    ASSERT_NE(hline, 0);
    EXPECT_EQ(t.row(3), at(5, std::string(1, hline)));
    // Bold, yellow on blue: the attributes in force where the character stands.
    const std::string sgr = t.lines(true)[3];
    // The row starts with blanks, so it is cut at its first escape sequence; what is in force from
    // there on belongs to the line character.
    const std::vector<int> on = contest::ActiveSgr({sgr.substr(sgr.find("\x1b["))}, 0);
    EXPECT_TRUE(contest::Has(on, 1) && contest::Has(on, 33) && contest::Has(on, 44)) << sgr;
    EXPECT_EQ(t.row(5), "0 65");
    // 65 + 65536 + 131072 = 196673: style 6 is 2 + 4, and each of its bits moves up by 15.
    EXPECT_EQ(t.row(6), "0 196673");  // 'A' | A_STANDOUT | A_UNDERLINE
    EXPECT_EQ(t.row(7), "1055");      // the pair would run into the style bits
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

TEST(ConsoleTerminal, KeysArriveAsConsoleKeyCodes)
{
    mvtest::TempDir dir;
    // With "keypad" set, a cursor key arrives as one code instead of the bytes of its escape
    // sequence. "echo" is off so that the typed "a" does not show up among the results, whose rows
    // are compared whole.
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Raw("  newtable r2, 0, 2\n  setindex r2, \"keypad\", 1\n  setindex r2, \"echo\", 0\n"
            "  setglobal r2, \"opts\""),
        Quiet("setconsoleoptions", {"@opts"}),
        Quiet("consoleprint", {"\"keys\""}),
        Quiet("refreshconsole"),
        Call("readconsolekey"),
        Call("readconsolekey"),
        Call("readconsolekey"),
        Call("readconsolekey"),
        Raw("  newtable r2, 0, 1\n  setindex r2, \"delay\", 0\n  setglobal r2, \"opts\""),
        Quiet("setconsoleoptions", {"@opts"}),
        Call("readconsolekey"),
        // Half-delay mode: nothing within a tenth of a second.
        Raw("  newtable r2, 0, 1\n  setindex r2, \"halfdelay\", 1\n  setglobal r2, \"opts\""),
        Quiet("setconsoleoptions", {"@opts"}),
        Call("readconsolekey"),
        // cbreak leaves half-delay mode; with delay the next read waits again.
        Raw("  newtable r2, 0, 2\n  setindex r2, \"delay\", 1\n  setindex r2, \"cbreak\", 1\n"
            "  setglobal r2, \"opts\""),
        Quiet("setconsoleoptions", {"@opts"}),
        Call("getconsolecontrolchr", {"0"}),
        Call("getconsolecontrolchr", {"1"}),
    });
    Terminal t(dir, applet, "screen");
    // No key is sent before the word shows, since by then the options are in force. A key may
    // arrive ahead of its read: it waits in the input until one of the four reads takes it.
    ASSERT_TRUE(t.waitFor("keys")) << t.capture() << t.stderrText();
    t.keys("Up");
    t.keys("Left");
    t.keys("F1");
    t.keys("a");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture();
    // The first three are ncurses' codes for cursor up, cursor left and F1, which lie above the
    // byte range; an ordinary key gives its character code, 97 for "a".
    EXPECT_EQ(t.row(1), "0 259");
    EXPECT_EQ(t.row(2), "0 260");
    EXPECT_EQ(t.row(3), "0 265");
    EXPECT_EQ(t.row(4), "0 97");
    EXPECT_EQ(t.row(5), "0 -1");  // nothing waiting in no-delay mode
    EXPECT_EQ(t.row(6), "0 -1");
    // The terminal's kill and erase characters: tmux sets ^U and DEL.
    EXPECT_EQ(t.row(7), "0 21");
    EXPECT_EQ(t.row(8), "0 127");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// Both prompts run in advanced mode and use the same global, so the second line replaces the first
// after that one was printed. The text has multibyte characters, which must come back whole, and a
// percent sign, which must not be taken for a format.
TEST(ConsoleTerminal, PromptsReadALineInTheWindow)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Store("line", "consoleprompt", {"\"name? \""}),
        Quiet("setconsolecursor", {"0", "3"}),
        Quiet("consoleprint", {"\"[\"", "@line", "\"]\""}),
        Store("line", "debugprompt", {"\"again? \""}),
        Quiet("debugprint", {"\"<\"", "@line", "\">\""}),
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("name?")) << t.capture() << t.stderrText();
    // -l sends the text as it stands instead of looking for key names in it; Enter has to be a
    // call of its own, because it is a key name.
    t.keys("-l 'Gr\xC3\xBC\xC3\x9F" "e 100%'");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("again?")) << t.capture();
    t.keys("x Enter");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture();
    EXPECT_EQ(t.row(0), "name? Gr\xC3\xBC\xC3\x9F" "e 100%");
    // ConsolePrint sets a blank between its values, hence the ones inside the brackets. The line
    // it ends moves the cursor to row 4, where the next prompt begins.
    EXPECT_EQ(t.row(3), "[ Gr\xC3\xBC\xC3\x9F" "e 100% ]");
    EXPECT_EQ(t.row(4), "again? x");
    EXPECT_EQ(t.row(5), "< x >");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// The script's strings are single bytes, while the terminal sends and shows UTF-8. The typed line
// passes through both directions: UTF-8 in, one byte per character in the script, and UTF-8 again
// when it is printed between two more 8-bit characters.
TEST(ConsoleTerminal, EightBitTextReachesTheTerminalAsUtf8)
{
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(dir, "a.mva", Listing(HoldScreen({
        Quiet("enableadvancedconsole"),
        Quiet("consoleprint", {contest::Lit("caf\xE9")}),
        Store("line", "readconsolestr"),
        Quiet("consoleprint", {contest::Lit("\xAB"), "@line", contest::Lit("\xBB")}),
        Call("getconsolestr"),
    })));
    Terminal t(dir, applet, "screen", {"-ENCODING", "iso8859_1"});
    ASSERT_TRUE(t.waitFor("caf")) << t.capture() << t.stderrText();
    t.keys("-l '\xC3\xA9t\xC3\xA9'");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture();
    // Row 1 takes the typed line, so the printed one is expected in row 2.
    EXPECT_EQ(t.row(0), "caf\xC3\xA9");
    EXPECT_EQ(t.row(2), "\xC2\xAB \xC3\xA9t\xC3\xA9 \xC2\xBB");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// "screen" has eight colours that cannot be redefined, so allocating or freeing a pen gives 1646.
// A value that is no valid pair, colour or pen name gives 1055 instead. Apart from the formatted
// line, each result takes a row in the order of the steps.
TEST(ConsoleTerminal, ColoursOnAnEightColourTerminal)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Call("startconsolecolormode"),
        Call("allocconsolecolor", {"0x336699"}),
        Call("setconsolecolor", {"2", "0x00FF00"}),
        Call("setconsolecolor", {"64", "0xFF0000"}),  // COLOR_PAIRS of "screen" is 64
        Call("setconsolecolor", {"-1", "0xFF0000"}),
        Call("setconsolecolor", {"2", "\"blue\""}),
        Call("getallocconsolecolor", {"\"pen8\""}),
        Call("getallocconsolecolor", {"\"red\""}),
        Call("freeconsolecolor", {"\"pen1\""}),
        Call("setconsolecolor", {"2", "0xFF0000", "-1"}),
        Quiet("consoleprint", {"\"red\""}),
        Call("getconsolecolor"),
        Quiet("setconsolestyle", {"1"}),
        Call("getallocconsolecolor", {"\"pen1\""}),
        Call("getallocconsolecolor", {"\"pen4\""}),
        Quiet("consoleprintnr", {"\"fmt\""}),
        Quiet("setconsolecursor", {"0", "14"}),
        Quiet("formatconsoleline", {"3", "128", "5", "\"pen6\"", "\"pen3\""}),
        Quiet("setconsolecursor", {"0", "15"}),
        Call("formatconsoleline", {"3", "0", "64", "\"pen6\""}),
        Call("getconsolecontrolchr", {"2"}),
        Call("getconsolecontrolchr", {"3"}),
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    const std::vector<std::string> rows = t.lines(), sgr = t.lines(true);
    // Eighteen rows of results and READY; the fixed indexes below rely on them.
    ASSERT_GE(rows.size(), 19u) << t.capture();
    EXPECT_EQ(rows[0], "0 1");
    EXPECT_EQ(rows[1], "1646");
    EXPECT_EQ(rows[2], "1055");  // only 0x008000 is green
    EXPECT_EQ(rows[3], "1055");
    EXPECT_EQ(rows[4], "1055");
    EXPECT_EQ(rows[5], "1055");
    // "pen8" is a well-formed name beyond the eight pens 0 to 7 and gives 1646, while "red" in the
    // next row is no pen name and gives 1055.
    EXPECT_EQ(rows[6], "1646");
    EXPECT_EQ(rows[7], "1055");
    EXPECT_EQ(rows[8], "1646");
    EXPECT_EQ(rows[9], "0");
    EXPECT_EQ(rows[10], "red");
    EXPECT_TRUE(contest::Has(contest::ActiveSgr(sgr, 10), 31)) << sgr[9] << sgr[10];
    // Pair 2 is red on the terminal's default background; ncurses' red scaled by 0.255.
    EXPECT_EQ(rows[11].substr(0, 4), "0 2 ");
    EXPECT_EQ(rows[11].substr(rows[11].size() - 3), " -1");
    const std::string red = rows[11].substr(4, rows[11].size() - 7);
    EXPECT_EQ(rows[12], "0 " + red);
    // A pure red has nothing in the two lower bytes. With ncurses' level of 680, the upper byte is
    // 680 * 0.255 = 173.4, cut to 173.
    EXPECT_EQ(std::stol(red) & 0xFFFF, 0);
    EXPECT_GT(std::stol(red), 0);
    // Shifting red down by 16 bits leaves its bare level, which is what blue must be if both use
    // the same one.
    EXPECT_EQ(rows[13], "0 " + std::to_string(std::stol(red) >> 16));  // blue: the same level
    EXPECT_EQ(rows[14], "fmt");
    // Pair 64 is one past the last, since the pairs of this terminal run from 0 to 63.
    EXPECT_EQ(rows[15], "1055");
    EXPECT_EQ(rows[16], "0 23");
    EXPECT_EQ(rows[17], "1055");
    // FormatConsoleLine put row 14's first three cells in bold, cyan on yellow, without moving
    // the cursor.
    const std::vector<int> fmt = contest::ActiveSgr(sgr, 14);
    // The SGR numbers are 1 for bold, 36 for pen 6 as foreground and 43 for pen 3 as background.
    EXPECT_TRUE(contest::Has(fmt, 1) && contest::Has(fmt, 36) && contest::Has(fmt, 43)) << sgr[14];
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// With 256 colours that can be redefined, the script's own pens begin at pen8, behind the eight
// basic ones. The order of the steps matters: pen8 is freed and allocated again before the pair is
// made from it, and its new value shows that the reused pen took the new colour.
TEST(ConsoleTerminal, PensOnA256ColourTerminal)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Call("allocconsolecolor", {"0x336699"}),
        Call("allocconsolecolor", {"0x808080"}),
        Call("getallocconsolecolor", {"\"pen8\""}),
        Call("getallocconsolecolor", {"\"pen9\""}),
        Call("setallocconsolecolor", {"\"pen9\"", "0xFF0000"}),
        Call("getallocconsolecolor", {"\"pen9\""}),
        Call("freeconsolecolor", {"\"pen8\""}),
        Call("allocconsolecolor", {"0x010203"}),
        Call("getallocconsolecolor", {"\"pen8\""}),
        Call("freeconsolecolor", {"\"pen7\""}),
        Call("freeconsolecolor", {"\"pen256\""}),
        Call("freeconsolecolor", {"\"8\""}),
        Call("initconsolecolor", {"200", "\"pen9\"", "\"pen8\""}),
        Call("formatconsoleline", {"2", "0", "200"}),
    });
    Terminal t(dir, applet, "xterm-256color");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    const std::vector<std::string> rows = t.lines();
    ASSERT_GE(rows.size(), 14u) << t.capture();
    EXPECT_EQ(rows[0], "0 pen8");
    EXPECT_EQ(rows[1], "0 pen9");
    EXPECT_EQ(rows[2], "0 3368601");  // 0x336699 through 0-1000 and back
    EXPECT_EQ(rows[3], "0 8355711");  // 0x7F7F7F: 128 -> 501 -> 127.755, truncated
    EXPECT_EQ(rows[4], "0");
    EXPECT_EQ(rows[5], "0 16711680");
    EXPECT_EQ(rows[6], "0");
    EXPECT_EQ(rows[7], "0 pen8");     // the freed pen is the first free one again
    EXPECT_EQ(rows[8], "0 258");      // 1, 2, 3 -> 3, 7, 11 -> 0, 1, 2: 0x000102
    // pen7 is one of the basic pens and pen256 is past the last, 255; both give 1646. The bare "8"
    // has the number but not the form of a pen name, so it gives 1055.
    EXPECT_EQ(rows[9], "1646");
    EXPECT_EQ(rows[10], "1646");
    EXPECT_EQ(rows[11], "1055");
    // Pair 200 would be out of range on a terminal with 64 pairs; here it can be set up and then
    // used.
    EXPECT_EQ(rows[12], "0");
    EXPECT_EQ(rows[13], "0");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// Results are printed into the window that is selected, so steps taken while another window is
// selected are Quiet or keep their value in a global until the screen is back. Otherwise the rows
// compared below would shift.
TEST(ConsoleTerminal, WindowLifetimes)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Call("createconsolewindow", {"1", "20", "5", "0", "10"}),
        Call("createconsolewindow", {"1", "20", "5", "0", "10"}),   // replaces window 1
        Call("createconsolewindow", {"2", "5", "2", "1", "1", "1", "1"}),
        Call("createconsolewindow", {"1", "20", "5", "0", "10"}),   // window 2 lives on it
        Call("freeconsolewindow", {"1"}),
        Call("createconsolewindow", {"3", "5", "2", "1", "1", "7"}),
        Call("createconsolewindow", {"3", "5", "2", "1", "1", "nil"}),
        Call("createconsolewindow", {"3", "5", "2", "-1", "1"}),
        Quiet("selectconsolewindow", {"2"}),
        Call("freeconsolewindow", {"2"}),
        Call("getconsolewindow"),                                    // the screen again
        Store("auto", "createconsolewindow", {"nil", "10", "2", "60", "0"}),
        Quiet("selectconsolewindow", {"@auto"}),
        Store("cur", "getconsolewindow"),
        Quiet("selectconsolewindow", {"-1"}),
        Call("freeconsolewindow", {"@cur"}),
        Call("freeconsolewindow", {"@auto"}),
        Call("selectconsolewindow", {"5"}),
        Call("selectconsolewindow", {"-1"}),
        Call("getconsolewindow"),
        Quiet("selectconsolewindow", {"1"}),
        Store("cur", "getconsolewindow"),
        StoreCode("copy", "copyconsolewindow", {"1"}),
        Quiet("selectconsolewindow", {"-1"}),
        Quiet("consoleprint", {"@cur", "@copy"}),
        Call("copyconsolewindow", {"1", "1"}),
        Call("moveconsolewindow", {"0", "0"}),
        Call("moveconsolewindow", {"75", "0"}),
        Call("scrollconsole", {"1"}),
        Call("setconsolecursor", {"200", "200"}),
        Call("createconsolewindow", {"1", "5", "2", "1", "1", "1"}),  // on itself
        Call("createconsolewindow", {"1", "5", "2", "1", "1", "-1"}), // replaced by a subwindow of the screen
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    const std::vector<std::string> rows = t.lines();
    // 1681 comes when window 1 is to be replaced or freed while window 2 lives on it, and again
    // when it is to become its own parent. 1679 stands for an id without a window, 1680 for a
    // position of -1. Freeing the selected window 2 brings back the screen, seen as "0 -1". cur
    // and auto name the same window, so the second attempt to free it gives 1041.
    const std::vector<std::string> expected = {
        "0", "0", "0", "1681", "1681", "1679", "1679", "1680", "0", "0 -1", "0", "1041", "1679", "0",
        "0 -1", "1 1055", "0", "0", "1678", "1678", "0", "1681", "0", "READY",
    };
    // Checked before the loop, because fewer rows than expected would be read past their end.
    ASSERT_GE(rows.size(), expected.size()) << t.capture();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << "row " << i;
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// The two prompts do the waiting here instead of a held screen, so that the terminal can be looked
// at once in plain mode and once in advanced mode. The windows are nested three deep, so leaving
// the mode has to take down windows that others depend on. Enabling the mode twice in a row is
// accepted.
TEST(ConsoleTerminal, LeavingAdvancedModeGivesTheTerminalBack)
{
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(dir, "a.mva", Listing({
        Quiet("enableadvancedconsole"),
        Quiet("enableadvancedconsole"),
        Quiet("createconsolewindow", {"1", "20", "5", "0", "10"}),
        Quiet("createconsolewindow", {"2", "5", "2", "1", "1", "1", "1"}),
        Quiet("createconsolewindow", {"3", "3", "1", "1", "0", "2", "1"}),
        Quiet("consoleprint", {"\"inside\""}),
        Quiet("refreshconsole"),
        Quiet("disableadvancedconsole"),
        Call("freeconsolewindow", {"1"}),
        Call("getconsolesize"),
        Quiet("consoleprint", {"\"outside\""}),
        Quiet("consoleprompt", {"\"more? \""}),
        Quiet("enableadvancedconsole"),
        Call("getconsolewindow"),
        Quiet("refreshconsole"),
        Quiet("consoleprompt", {"\"again? \""}),
    }));
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("more?")) << t.capture() << t.stderrText();
    // alternate_on tells whether the pane shows the alternate screen, which ncurses uses for
    // "screen" and must have left by now.
    EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "0\n");
    // After the mode is left, window 1 is unknown (1679) and the size is refused (1676), so
    // neither the windows nor the mode outlived it.
    EXPECT_NE(t.capture().find("1679\n1676\noutside\n"), std::string::npos) << t.capture();
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("again?")) << t.capture();
    EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "1\n");
    // The screen keeps its text over the time in plain mode, and the cursor too: the next result
    // lands in row 1. The windows made before are gone, and -1, the screen, is selected.
    EXPECT_EQ(t.row(0), "inside");
    EXPECT_EQ(t.row(1), "0 -1");
    t.keys("Enter");
    EXPECT_EQ(t.waitExit(), 0) << t.stderrText();
    // Shutdown left advanced mode: the normal screen again, with the plain lines on it.
    EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "0\n");
    EXPECT_NE(t.capture().find("outside"), std::string::npos) << t.capture();
}

}  // namespace

namespace {

// Each piece of the script works on rows or a window of its own, so one screen at the end shows
// them all. A window has to be refreshed after the screen is, and no later output may touch its
// cells. Values read back, such as a character or a background, are kept in globals and printed
// elsewhere, because printing them in place would spoil what is tested.
TEST(ConsoleTerminal, EditingAndDrawing)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        // Screen rows 0 to 4 edited in place.
        Quiet("consoleprintnr", {"\"world\""}),
        Quiet("setconsolecursor", {"0", "0"}),
        Quiet("insertconsolestr", {"\"hello \""}),
        Quiet("setconsolecursor", {"0", "1"}),
        Quiet("consoleprintnr", {"\"abcdef\""}),
        Quiet("setconsolecursor", {"2", "1"}),
        Quiet("deleteconsolechr"),
        Quiet("insertconsolechr", {"88"}),
        Store("c", "getconsolechr"),
        Quiet("setconsolecursor", {"0", "2"}),
        Quiet("consoleprintnr", {"\"gone\""}),
        Quiet("setconsolecursor", {"0", "3"}),
        Quiet("consoleprintnr", {"\"line3\""}),
        Quiet("setconsolecursor", {"0", "2"}),
        Quiet("deleteconsoleline"),
        Quiet("setconsolecursor", {"0", "3"}),
        Quiet("consoleprintnr", {"\"below\""}),
        Quiet("setconsolecursor", {"0", "3"}),
        Quiet("insertconsoleline"),
        // A piece of a window that is never shown, copied onto the screen.
        Quiet("createconsolewindow", {"8", "10", "1", "0", "22"}),
        Quiet("selectconsolewindow", {"8"}),
        Quiet("consoleprintnr", {"\"copysource\""}),
        Quiet("selectconsolewindow", {"-1"}),
        Quiet("copyconsolewindow", {"8", "0", "4", "0", "50", "22", "55", "22"}),
        // The rest of a line of a small window.
        Quiet("createconsolewindow", {"1", "12", "1", "60", "0"}),
        Quiet("selectconsolewindow", {"1"}),
        Quiet("consoleprintnr", {"\"hello\""}),
        Quiet("setconsolecursor", {"1", "0"}),
        Store("s", "getconsolestr"),
        Quiet("selectconsolewindow", {"-1"}),
        Quiet("setconsolecursor", {"0", "6"}),
        Quiet("consoleprint", {"\"[\"", "@s", "\"]\""}),
        Quiet("consoleprint", {"@c"}),
        // The first refresh of the screen clears the terminal: windows are shown after it.
        Quiet("refreshconsole"),
        Quiet("selectconsolewindow", {"1"}),
        Quiet("refreshconsole"),
        // Boxes, borders and lines.
        Quiet("createconsolewindow", {"5", "20", "4", "0", "15"}),
        Quiet("selectconsolewindow", {"5"}),
        Quiet("drawconsolebox"),
        Quiet("setconsolecursor", {"1", "1"}),
        Quiet("drawconsolehline", {"61", "5"}),
        Quiet("setconsolecursor", {"18", "1"}),
        Quiet("drawconsolevline", {"33", "2"}),
        Quiet("refreshconsole"),
        Quiet("createconsolewindow", {"6", "6", "3", "30", "15"}),
        Quiet("selectconsolewindow", {"6"}),
        Quiet("drawconsoleborder", {"124", "124", "45", "45", "43", "43", "43", "43"}),
        Quiet("refreshconsole"),
        Quiet("createconsolewindow", {"4", "5", "1", "70", "20"}),
        Quiet("selectconsolewindow", {"4"}),
        Store("dot", "makeconsolechr", {"46"}),
        Quiet("setconsolebackground", {"@dot"}),
        Store("bg", "getconsolebackground"),
        Quiet("refreshconsole"),
        // Scrolling a window that may scroll.
        Quiet("createconsolewindow", {"7", "10", "3", "60", "5"}),
        Quiet("selectconsolewindow", {"7"}),
        Raw("  newtable r2, 0, 1\n  setindex r2, \"scroll\", 1\n  setglobal r2, \"opts\""),
        Quiet("setconsoleoptions", {"@opts"}),
        Quiet("consoleprint", {"\"x1\""}),
        Quiet("consoleprintnr", {"\"x2\""}),
        Quiet("scrollconsole", {"1"}),
        Quiet("refreshconsole"),
        // Erased before it is shown again.
        Quiet("createconsolewindow", {"2", "10", "1", "40", "10"}),
        Quiet("selectconsolewindow", {"2"}),
        Quiet("consoleprintnr", {"\"erase me\""}),
        Quiet("refreshconsole"),
        Quiet("eraseconsole"),
        Quiet("touchconsolewindow"),
        Quiet("refreshconsole"),
        Quiet("createconsolewindow", {"9", "30", "1", "0", "8"}),
        Quiet("selectconsolewindow", {"9"}),
        Quiet("consoleprintnr", {"@bg", "\"\""}),
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
    // "hello world" is 11 characters long, and 49 blanks bring the small window's text to column
    // 60. In the next row, deleting "c" at column 2 gives "abdef", and inserting 88 there gives
    // "abXdef".
    EXPECT_EQ(t.row(0), "hello world" + at(49, "hello"));
    EXPECT_EQ(t.row(1), "abXdef");
    // Deleting row 2 removes "gone" and moves "line3" up from row 3. The line inserted at row 3
    // then leaves that row empty and pushes "below" down to row 4.
    EXPECT_EQ(t.row(2), "line3");
    EXPECT_EQ(t.row(3), "");
    EXPECT_EQ(t.row(4), "below");
    // "x2" was written in the window's second row; scrolling by one brought it to the first, row 5
    // of the screen, and pushed "x1" out.
    EXPECT_EQ(t.row(5), at(60, "x2"));
    // The window is 12 cells wide and was read from column 1, which gives 11 characters: "ello"
    // and seven blanks. One more blank is the separator before the bracket.
    EXPECT_EQ(t.row(6), "[ ello        ]");
    // Inserting a character leaves the cursor on it, so the cell read next held the 'X', 88.
    EXPECT_EQ(t.row(7), "88");
    // 46 is the '.' read back as the background. The empty second value adds a blank after it, and
    // READY follows in the same window.
    EXPECT_EQ(t.row(8), "46 READY");
    // An erased window stays visible on the terminal until it is refreshed; the empty row shows
    // that the refresh after the erasing arrived.
    EXPECT_EQ(t.row(10), "");
    const char h = acsChar("screen", 'q'), v = acsChar("screen", 'x');
    EXPECT_EQ(t.row(15), acsChar("screen", 'l') + std::string(18, h) + acsChar("screen", 'k') + at(10, "+----+"));
    // The box is 20 cells wide: a side, five '=', twelve blanks, the '!' and the other side. The
    // literal is wrapped in a string because a char added to a bare literal would move a pointer
    // instead of joining text.
    EXPECT_EQ(t.row(16), v + std::string("=====") + std::string(12, ' ') + "!" + v + at(10, "|    |"));
    // The vertical line is two cells long, so its '!' appears here again, while the '=' line was
    // in the row above alone. The second window has three rows and closes here, one row before the
    // box.
    EXPECT_EQ(t.row(17), v + std::string(17, ' ') + "!" + v + at(10, "+----+"));
    EXPECT_EQ(t.row(18), acsChar("screen", 'm') + std::string(18, h) + acsChar("screen", 'j'));
    EXPECT_EQ(t.row(20), at(70, "....."));
    // Of "copysource" the copy starts at column 4, and columns 50 to 55 take six characters:
    // "source".
    EXPECT_EQ(t.row(22), at(50, "source"));
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

// Window 9 does not exist, and Quiet does not catch the error. A message written while the
// alternate screen was still shown would vanish with it, so finding it afterwards shows that
// advanced mode was left first.
TEST(ConsoleTerminal, TheErrorThatEndsTheRunIsShownAfterTheScreen)
{
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(dir, "a.mva", Listing({
        Quiet("enableadvancedconsole"),
        Quiet("consoleprint", {"\"on the screen\""}),
        Quiet("refreshconsole"),
        Quiet("selectconsolewindow", {"9"}),
    }));
    Terminal t(dir, applet, "screen");
    // The exit is awaited before the capture, since both the message and the return to the normal
    // screen belong to the end of the run.
    EXPECT_EQ(t.waitExit(), 9);
    EXPECT_NE(t.capture().find("Could not find console window 9!"), std::string::npos) << t.capture();
    EXPECT_EQ(t.tmux("display -p '#{alternate_on}'"), "0\n");
}

}  // namespace

namespace {

TEST(ConsoleTerminal, TimersDoNotCutReadsShort)
{
    mvtest::TempDir dir;
    // The interval is set before advanced mode begins and goes on through a key read and two line
    // reads. The last prompt says READY itself and holds the screen, so the listing needs no extra
    // steps for that.
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(R"(
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, tick
  loadconst r3, 2
  call r0, args=3, results=0
  getglobal r0, "enableadvancedconsole"
  call r0, args=0, results=0
  getglobal r0, "consoleprint"
  loadconst r1, "waiting"
  call r0, args=1, results=0
  getglobal r0, "refreshconsole"
  call r0, args=0, results=0
  getglobal r0, "readconsolekey"
  call r0, args=0, results=1
  getglobal r1, "consoleprompt"
  loadconst r2, "line? "
  call r1, args=1, results=1
  getglobal r2, "consoleprint"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  getglobal r0, "consoleprompt"
  loadconst r1, "READY"
  call r0, args=1, results=0
  return
  function tick
    return
  end)"));
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("waiting")) << t.capture() << t.stderrText();
    // Long enough for many ticks of 2 ms, while the script should still be waiting for a key.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(t.exited());
    t.keys("a");
    ASSERT_TRUE(t.waitFor("line?")) << t.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.keys("-l hello");
    // The pause falls between the text and Enter, so ticks also meet a line that is half typed; a
    // read that started over would lose "hello".
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture();
    // 97 is the code of the "a" taken by the key read, which must not turn up in the line read
    // after it.
    EXPECT_EQ(t.row(2), "97 hello");
    // This wait is a line prompt and not a key read, so it takes Enter to end it.
    t.keys("Enter");
    EXPECT_EQ(t.waitExit(), 0) << t.stderrText();
}

}  // namespace

namespace {

TEST(ConsoleTerminal, TheDefaultColoursFlagIsKeptFromPlainMode)
{
    // Refused in plain mode, StartConsoleColorMode(0) still decides how colour mode starts
    // later: without the terminal's default colours, -1 is no colour a pair can take.
    const struct {
        const char *name;
        const char *flag;
        const char *pair;
        const char *screenPair;
    } cases[] = {
        {"without default colours", "0", "0 2 0 0", "0 0 11382189 0"},  // white (680) on black
        {"with default colours", "1", "0 2 11337728 -1", "0 0 -1 -1"},  // ncurses' red is 680
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::TempDir dir;
        const std::string applet = writeSteps(dir, {
            Call("startconsolecolormode", {c.flag}),
            Quiet("enableadvancedconsole"),
            Call("setconsolecolor", {"2", "0xFF0000", "-1"}),
            Quiet("setconsolecursor", {"0", "5"}),
            Call("getconsolecolor"),
            Quiet("setconsolestyle", {"1"}),
            Call("getconsolecolor"),
            Quiet("setconsolecursor", {"0", "5"}),
            Store("under", "getconsolecolor", {"1"}),
            Quiet("setconsolecursor", {"0", "7"}),
            Quiet("consoleprint", {"@under"}),
        });
        // The plain-mode line goes to the terminal before ncurses takes it over.
        Terminal t(dir, applet, "screen");
        ASSERT_TRUE(t.waitFor("READY")) << t.capture() << t.stderrText();
        EXPECT_EQ(t.row(5), c.pair);
        EXPECT_EQ(t.row(6), c.screenPair);
        // Row 5 was printed while pair 2 was selected, so its first cell carries that pair
        // although pair 0 is the current one by then. The value is stored first and printed in row
        // 7, because printing at the cursor would overwrite the cell it was read from.
        EXPECT_EQ(t.row(7), "2");  // the pair of the character under the cursor
        t.keys("q");
        EXPECT_EQ(t.waitExit(), 0);
        // Once the player has ended, the normal screen is back with the 1676 that
        // StartConsoleColorMode gave in plain mode.
        EXPECT_NE(t.capture().find("1676"), std::string::npos) << t.capture();
    }
}

}  // namespace

namespace {

// The key read splits the script in two: while it waits, neither the bell nor the cursor has been
// switched on, and the key lets both happen. Without that stop, the first look at the flags could
// come too late.
TEST(ConsoleTerminal, BellAndCursorVisibility)
{
    mvtest::TempDir dir;
    const std::string applet = writeSteps(dir, {
        Quiet("enableadvancedconsole"),
        Quiet("hideconsolecursor"),
        Quiet("consoleprint", {"\"one\""}),
        Quiet("refreshconsole"),
        Quiet("readconsolekey"),
        Quiet("beepconsole"),
        Quiet("showconsolecursor"),
    });
    Terminal t(dir, applet, "screen");
    ASSERT_TRUE(t.waitFor("one")) << t.capture() << t.stderrText();
    // The first flag is set when the window has had a bell, the second while the cursor is
    // visible.
    EXPECT_EQ(t.tmux("display -p '#{window_bell_flag} #{cursor_flag}'"), "0 0\n");
    t.keys("x");
    ASSERT_TRUE(t.waitFor("READY")) << t.capture();
    EXPECT_EQ(t.tmux("display -p '#{window_bell_flag} #{cursor_flag}'"), "1 1\n");
    t.keys("q");
    EXPECT_EQ(t.waitExit(), 0);
}

}  // namespace
