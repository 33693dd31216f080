// The text output commands through the player: the current style, measuring, the print state
// of display 1 (hidden, 640 x 480) and the refusals, each call's code and results printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/display_run.h"

using e2e::TableCase;

namespace {

// Style words and colours: NORMAL 1, BOLD 2, ITALIC 4, SHADOW 32, EDGE 64.
TEST(TextLibApplet, CurrentStyleBitsEffectsAndColours)
{
    const std::vector<TableCase> cases = {
        {"getfontstyle", {}, 1, "0 0"},
        {"setfontstyle", {"2"}, 0, "0"},
        {"setfontstyle", {"4"}, 0, "0"},
        {"getfontstyle", {}, 1, "0 6"},
        {"setfontstyle", {"1"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 0 Nil"},
        // The positional form keeps what it is not given; sizes are clamped to 1..64.
        {"setfontstyle", {"32", "0xFF0000", "3"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 32 16711680 3 3", {"shadowcolor", "shadowsize", "shadowdir"}},
        {"setfontstyle", {"32", "0xFF0000", "100", "9"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 32 16711680 64 3", {"shadowcolor", "shadowsize", "shadowdir"}},
        // NORMAL also ends shadow and edge; a word with NORMAL in it is NORMAL alone.
        {"setfontstyle", {"35"}, 0, "0"},
        {"getfontstyle", {}, 1, "0 0"},
        // The positional form only for exactly SHADOW or EDGE: BOLD | EDGE takes no colour.
        {"setfontstyle", {"66", "0x123456", "5"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 66 2 37853", {"bordersize", "bordercolor"}},
        {"setfontstyle", {"64", "0xFF000000", "0"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 66 1 4278190080", {"bordersize", "bordercolor"}},
        // The table form reads the keys of the bits given only.
        {"setfontstyle", {"32", "{shadowcolor=5, shadowsize=7, shadowdir=1, bordercolor=9, bordersize=9}"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 98 5 7 1 1 4278190080",
         {"shadowcolor", "shadowsize", "shadowdir", "bordersize", "bordercolor"}},
        {"setfontstyle", {"64", "{bordercolor=9, bordersize=9, shadowsize=2}"}, 0, "0"},
        {"getfontstyle", {}, 2, "0 98 7 9 9", {"shadowsize", "bordersize", "bordercolor"}},
        {"setfontstyle", {"1"}, 0, "0"},
        // The font colour sets the bullets too; the bullet colour only them; both read unsigned.
        {"getfontcolor", {}, 1, "0 16777215"},
        {"getbulletcolor", {}, 1, "0 16777215"},
        {"setfontcolor", {"0xFF000000"}, 0, "0"},
        {"getfontcolor", {}, 1, "0 4278190080"},
        {"getbulletcolor", {}, 1, "0 4278190080"},
        {"setbulletcolor", {"0x00FF00"}, 0, "0"},
        {"getfontcolor", {}, 1, "0 4278190080"},
        {"getbulletcolor", {}, 1, "0 65280"},
        {"setfontcolor", {"-1"}, 0, "0"},
        {"getfontcolor", {}, 1, "0 4294967295"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// Extents in topaz 8: eight pixels a character, the baseline six rows down.
TEST(TextLibApplet, MeasuringWithTheCurrentStyle)
{
    const std::vector<std::string> six = {"minx", "maxx", "miny", "maxy", "width", "height"};
    const std::vector<TableCase> cases = {
        {"textextent", {"\"\""}, 1, "0 0 0 0 0 0 0", six},
        {"textextent", {"\"Hello\""}, 1, "0 0 39 -6 1 40 8", six},
        {"textwidth", {"\"Hello\""}, 1, "0 40"},
        {"textwidth", {"\"Hello\"", "{charspacing=2}"}, 1, "0 50"},
        {"textwidth", {"\"Hello\"", "1"}, 1, "0 40"},
        {"textwidth", {"\"Hello\"", "2"}, 0, "1584"},
        {"textextent", {"\"Hello\"", "{encoding=5}"}, 0, "1584"},
        {"textheight", {"\"anything\""}, 1, "0 8"},
        // A shadow widens the extents by its reach, not the advance.
        {"setfontstyle", {"32", "0", "4", "3"}, 0, "0"},
        {"textextent", {"\"Hello\""}, 1, "0 0 43 -6 5 40 8", six},
        {"textextent", {"\"\""}, 1, "0 0 0 0 0 0 0", six},
        {"setfontstyle", {"1"}, 0, "0"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// The cursor, margins and tab stops of display 1 as its attributes show them (DISPLAY 21;
// ATTRCURSORX 21, ATTRCURSORY 22, ATTRMARGINLEFT 52, ATTRMARGINRIGHT 53).
TEST(TextLibApplet, CursorMarginsAndTabStops)
{
    const std::vector<TableCase> cases = {
        {"getattribute", {"21", "1", "53"}, 1, "0 639"},
        {"locate", {"-100000", "10"}, 0, "1337"},
        {"locate", {"10", "-60000"}, 0, "1337"},
        {"locate", {"30", "12"}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 30"},
        {"getattribute", {"21", "1", "22"}, 1, "0 12"},
        // A special value that is not exactly a constant is a plain number, left of the margin.
        {"locate", {"-99995", "10"}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 0"},
        {"setmargins", {"-10", "100000"}, 0, "0"},
        {"getattribute", {"21", "1", "52"}, 1, "0 0"},
        {"getattribute", {"21", "1", "53"}, 1, "0 639"},
        {"getattribute", {"21", "1", "22"}, 1, "0 0"},
        {"setmargins", {"-10", "100000", "1"}, 0, "0"},
        {"getattribute", {"21", "1", "52"}, 1, "0 -10"},
        {"getattribute", {"21", "1", "53"}, 1, "0 100000"},
        {"getattribute", {"21", "1", "21"}, 1, "0 -10"},
        {"setmargins", {"50", "50"}, 0, "1055"},
        {"setmargins", {"60", "50", "1"}, 0, "1055"},
        {"setmargins", {"20", "600"}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 20"},
        {"locate", {"700", "40"}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 20"},
        {"locate", {"600", "40"}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 600"},
        // Stops go in ascending order, a tab steps to the next one right of the pen and, past
        // the last one, begins a line at the left margin.
        {"setmargins", {"0", "639"}, 0, "0"},
        {"addtab", {"100", "50", "100"}, 0, "0"},
        {"print", {"\"\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 50"},
        {"print", {"\"\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 100"},
        {"print", {"\"ab\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 0"},
        {"getattribute", {"21", "1", "22"}, 1, "0 8"},
        {"addtab", {"30", "-1", "40"}, 0, "1154"},
        {"print", {"\"\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 30"},
        {"print", {"\"\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 50"},
        {"resettabs", {}, 0, "0"},
        {"print", {"\"x\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 0"},
        {"getattribute", {"21", "1", "22"}, 1, "0 16"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// Thirty-two stops fill the display's table; the one after them is refused, the rest kept.
TEST(TextLibApplet, AThirtyThirdTabStopIsRefused)
{
    std::vector<TableCase> cases;
    std::vector<std::string> stops[4];
    for (int i = 1; i <= 31; i++)
        stops[(i - 1) / 8].push_back(std::to_string(i * 10));
    for (const std::vector<std::string> &some : stops)
        cases.push_back({"addtab", some, 0, "0"});
    cases.insert(cases.end(), {
        {"addtab", {"5", "7"}, 0, "1066"},
        {"print", {"\"\t\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 5"},
        {"addtab", {"9"}, 0, "1066"},
    });
    e2e::expectTableCasesOn(nullptr, cases);
}

// Print joins the conversions with single blanks; NPrint ends the line.
TEST(TextLibApplet, PrintMovesTheCursorByTheJoinedText)
{
    const std::vector<TableCase> cases = {
        {"print", {"1", "\"a\"", "nil"}, 0, "0"},
        // "1 a Nil": seven topaz cells.
        {"getattribute", {"21", "1", "21"}, 1, "0 56"},
        {"nprint", {"\"xy\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 0"},
        {"getattribute", {"21", "1", "22"}, 1, "0 8"},
        {"print", {"\"z\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 8"},
        {"getattribute", {"21", "1", "22"}, 1, "0 8"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// TextOut's option table, one row per key, and the legacy arguments.
TEST(TextLibApplet, TextOutOptionsAndTheirRefusals)
{
    const std::vector<TableCase> cases = {
        {"textout", {"10", "10", "\"Hello\""}, 0, "0"},
        {"textout", {"10", "10", "\"Hello\"", "{wraptable=5}"}, 0, "1598"},
        {"textout", {"10", "10", "\"a b c\"", "{wraptable={1, \"x\"}}"}, 0, "1189"},
        {"textout", {"10", "10", "\"Hello\"", "{frame=0}"}, 0, "1094"},
        {"textout", {"10", "10", "\"Hello\"", "{frame=1}"}, 0, "0"},
        {"textout", {"10", "10", "\"Hello\"", "{encoding=2}"}, 0, "1584"},
        {"textout", {"10", "10", "\"Hello\"", "{tabs=7}"}, 0, "1598"},
        {"textout", {"10", "10", "\"Hello\"", "{listbullet=7}"}, 0, "1598"},
        {"textout", {"10", "10", "\"Hello\"", "{wordwrap=-1}"}, 0, "1055"},
        {"textout", {"10", "10", "\"Hello\"", "{color=0xFF000000, useformattags=0}"}, 0, "0"},
        {"textout", {"10", "10", "\"Hello\"", "-100000", "40"}, 0, "0"},
        {"textout", {"10", "10", "\"Hello\"", "-100000", "-5"}, 0, "1055"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}


// Runs the body as the applet's main function on hidden display 1 and gives what it printed.
// With a server display 1 is shown on it.
std::string runBody(const std::string &body, const mvtest::XServer *server = nullptr)
{
    mvtest::TempDir dir;
    mvasm::AppletOptions options;
    if (server)
        options.sections.push_back(e2e::shownDisplaySection("Shown"));
    const std::string applet = e2e::writeApplet(dir, "body.mva", e2e::mainListing(body), options);
    std::vector<std::string> args{"-u", "DISPLAY"};
    if (server)
        args = {"DISPLAY=" + server->name};
    for (const std::string &a : {e2e::playerPath(), std::string("-QUIET"), std::string("-PRINTERROR"),
                                 std::string("-ERRORCODE"), std::string("9"), applet})
        args.push_back(a);
    const e2e::RunResult r = e2e::runProgram(dir, "/usr/bin/env", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

// The cursor x of display 1 printed beside a global, with the base tostring back in place:
// DebugPrint converts with the global too.
const char *kPrintGlobalAndCursor =
    "  getglobal r0, \"orig\"\n  setglobal r0, \"tostring\"\n"
    "  getglobal r0, \"debugprint\"\n  getglobal r1, \"log\"\n"
    "  getglobal r2, \"getattribute\"\n  loadconst r3, 21\n  loadconst r4, 1\n  loadconst r5, 21\n"
    "  call r2, args=3, results=1\n  call r0, args=2, results=0\n";

// Print calls the script's own tostring once per value, in order; what it gives is printed.
TEST(TextLibApplet, PrintCallsTheScriptsToString)
{
    const std::string body = std::string(
        "  .line 1\n"
        "  getglobal r0, \"tostring\"\n  setglobal r0, \"orig\"\n"
        "  loadconst r0, \"\"\n  setglobal r0, \"log\"\n"
        "  closure r0, conv\n  setglobal r0, \"tostring\"\n"
        "  getglobal r0, \"print\"\n  loadconst r1, 1\n  loadconst r2, \"ab\"\n  loadnil r3, r3\n"
        "  call r0, args=3, results=0\n") +
        kPrintGlobalAndCursor +
        // A conversion that gives a table adds nothing but its blank: "ab" and one blank.
        "  closure r0, table\n  setglobal r0, \"tostring\"\n"
        "  getglobal r0, \"nprint\"\n  call r0, args=0, results=0\n"
        "  getglobal r0, \"print\"\n  loadconst r1, 1\n  loadconst r2, 2\n  call r0, args=2, results=0\n" +
        kPrintGlobalAndCursor +
        "  function conv params=1\n"
        "    getglobal r1, \"orig\"\n    move r2, r0\n    call r1, args=1, results=1\n"
        "    getglobal r2, \"log\"\n    loadconst r3, \"|\"\n    move r4, r1\n    concat r2, r2, r4\n"
        "    setglobal r2, \"log\"\n    return r1, values=1\n"
        "  end\n"
        "  function table params=1\n"
        "    newtable r1, 0, 0\n    return r1, values=1\n"
        "  end\n";
    // "1 ab Nil" is eight topaz cells; then a line of " " alone.
    EXPECT_EQ(runBody(body), "|1|ab|Nil 64\n|1|ab|Nil 8\n");
}

// Script code inside Print may print itself and change tostring: the text goes where the cursor
// is after the conversions, and each value takes the tostring of its moment.
TEST(TextLibApplet, AConversionThatPrintsAndRestoresToString)
{
    const std::string body = std::string(
        "  .line 1\n"
        "  getglobal r0, \"tostring\"\n  setglobal r0, \"orig\"\n"
        "  loadconst r0, \"-\"\n  setglobal r0, \"log\"\n"
        "  closure r0, once\n  setglobal r0, \"tostring\"\n"
        "  getglobal r0, \"print\"\n  loadconst r1, \"p\"\n  loadconst r2, \"q\"\n"
        "  call r0, args=2, results=0\n") +
        kPrintGlobalAndCursor +
        "  function once params=1\n"
        "    getglobal r1, \"orig\"\n    setglobal r1, \"tostring\"\n"
        "    getglobal r1, \"print\"\n    loadconst r2, \"in\"\n    call r1, args=1, results=0\n"
        "    loadconst r1, \"x\"\n    return r1, values=1\n"
        "  end\n";
    // "in" (two cells), then "x q" (three).
    EXPECT_EQ(runBody(body), "- 40\n");
}

// The format-tags switch: off, "[" and "]" are characters that Print writes.
TEST(TextLibApplet, TheFormatTagsSwitch)
{
    const std::vector<TableCase> cases = {
        {"print", {"\"[b]x[/b]\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 8"},
        {"useformattags", {"0"}, 0, "0"},
        {"print", {"\"[b]x[/b]\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 72"},
        {"textout", {"0", "40", "\"[b]x[/b]\"", "{useformattags=1}"}, 0, "0"},
        {"useformattags", {"1"}, 0, "0"},
        {"print", {"\"[i]y[/i]\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 80"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// With layers on, TextOut and Print add layers of their kinds (TEXTOUT 9, PRINT 11), which Undo
// takes back; the cursor moves as without layers.
TEST(TextLibApplet, WithLayersTheOutputsBecomeLayers)
{
    const std::vector<TableCase> cases = {
        {"enablelayers", {}, 0, "0"},
        {"textout", {"10", "100", "\"Hello\"", "{color=0x80FF0000}"}, 0, "0"},
        {"setfontstyle", {"32"}, 0, "0"},
        {"textout", {"10", "120", "\"Hello\""}, 0, "0"},
        {"setfontstyle", {"1"}, 0, "0"},
        {"locate", {"0", "200"}, 0, "0"},
        {"nprint", {"\"ab\""}, 0, "0"},
        {"print", {"\"c\""}, 0, "0"},
        {"getattribute", {"21", "1", "21"}, 1, "0 8"},
        {"getattribute", {"21", "1", "22"}, 1, "0 208"},
        {"undo", {"11"}, 0, "0"},
        {"undo", {"11"}, 0, "0"},
        {"undo", {"9"}, 0, "0"},
        {"undo", {"9"}, 0, "0"},
    };
    e2e::expectTableCasesOn(nullptr, cases);
}

// A conversion that closes the shown display: Print goes on with what is current afterwards.
TEST(TextLibApplet, AConversionThatClosesTheDisplay)
{
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    const std::string body = std::string(
        "  .line 1\n"
        "  getglobal r0, \"tostring\"\n  setglobal r0, \"orig\"\n"
        "  closure r0, closing\n  setglobal r0, \"tostring\"\n"
        "  getglobal r0, \"print\"\n  loadconst r1, \"p\"\n  loadconst r2, \"q\"\n"
        "  callcode r0, args=2, results=1\n"
        "  getglobal r1, \"orig\"\n  setglobal r1, \"tostring\"\n"
        "  getglobal r1, \"debugprint\"\n  move r2, r0\n  call r1, args=1, results=0\n") +
        "  function closing params=1\n"
        "    getglobal r1, \"orig\"\n    setglobal r1, \"tostring\"\n"
        "    getglobal r1, \"closedisplay\"\n    loadconst r2, 1\n    call r1, args=1, results=0\n"
        "    return r0, values=1\n"
        "  end\n";
    EXPECT_EQ(runBody(body, &server), "0\n");
}

}  // namespace
