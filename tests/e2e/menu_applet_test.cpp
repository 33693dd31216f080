// Menus in whole runs: trees from tables, item states of menu objects and of the menus that
// displays show, their refusals as codes, and menus the applet declares.
#include <gtest/gtest.h>

#include "core/applet/apl_preload_fixture.h"
#include "e2e/e2e_fixture.h"
#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

using e2e::TableCase;

// A menu bar title with two radio runs split by a plain item, and a toggle item.
const char *kRadioTree = R"({{"Options", {{"A", id="Ra", flags=8}, {"B", id="rb", flags=8}, {"C", id="rc", flags=8},)"
                         R"( {"Plain", id="p"}, {"D", id="rd", flags=10}, {"E", id="re", flags=8},)"
                         R"( {"T", id="tog", flags=1}}}})";

TEST(MenuApplet, CreateMenuParsesTreesAndRefusesBadOnes)
{
    // The rows hold command, arguments, number of results and the expected print, and build on
    // each other: menus 1 and 2 are used again further down. Three levels of labels pass and a
    // fourth gives 1538. Flags 9 joins the toggle bit 1 with the radio bit 8 and gives 1601. A
    // title needs a label, so {id="x"} fails there with 1197, while the same form is a separator
    // inside an item list.
    e2e::expectTableCasesOn(nullptr, {
        {"createmenu", {"1", R"({{"File", {{"Open", id="open", hotkey="O"}, {"", id="sep"}, {id="sep2"}}}, {"Edit", {{"Cut"}}}})"}, 0, "0"},
        {"createmenu", {"2", R"({{"A", {{"B", {{"C"}}}}}})"}, 0, "0"},
        {"createmenu", {"3", R"({{""}})"}, 0, "1055"},
        {"createmenu", {"3", R"({{5}})"}, 0, "1197"},
        {"createmenu", {"3", R"({{id="x"}})"}, 0, "1197"},
        {"createmenu", {"3", R"({{"File", {{7}}}})"}, 0, "1197"},
        {"createmenu", {"3", R"({{"A", {{"B", {{"C", {{"D"}}}}}}}})"}, 0, "1538"},
        {"createmenu", {"3", R"({{"A", {{"x", flags=9}}}})"}, 0, "1601"},
        {"createmenu", {"3", R"({5})"}, 0, "1237"},
        {"createmenu", {"3", R"({{"A"}, 5})"}, 0, "1237"},
        {"createmenu", {"3", R"({{"A", 5}})"}, 0, "1237"},
        {"createmenu", {"3", "{}"}, 0, "1545"},
        // None of the failures left a menu 3 behind.
        {"freemenu", {"3"}, 0, "1537"},
        // A separator is an item without a label: ids of items after it are still found.
        {"disablemenuitem", {"1", R"("SEP2")", "57"}, 0, "0"},
        {"ismenuitemdisabled", {"1", R"("sep2")", "57"}, 1, "0 1"},
        // With a number the old menu goes first, so a later parse error leaves it gone.
        {"createmenu", {"2", "{}"}, 0, "1545"},
        {"freemenu", {"2"}, 0, "1537"},
        // A displayed menu can neither be freed nor replaced.
        {"createdisplay", {"2", "{hidden=1, menu=1}"}, 0, "0"},
        {"freemenu", {"1"}, 0, "1542"},
        {"createmenu", {"1", R"({{"X"}})"}, 0, "1542"},
        {"freedisplay", {"2"}, 0, "0"},
        {"freemenu", {"1"}, 0, "0"},
        {"freemenu", {"1"}, 0, "1537"},
    });
}

TEST(MenuApplet, AnAutomaticIdentifierIsAcceptedByFreeMenu)
{
    // Passing nil as the identifier makes createmenu return an automatic one. The tree is the
    // smallest that is accepted, one title without items.
    mvtest::TempDir dir;
    // The identifier stays in r0, below every call: a call's frame may use the registers above it.
    const std::string listing = e2e::mainListing(R"(
  .line 1
  getglobal r0, "createmenu"
  loadnil r1, r1
  newtable r2, 0, 0
  newtable r3, 0, 0
  setindex r3, 0, "Title"
  setindex r2, 0, r3
  call r0, args=2, results=1
  .line 2
  getglobal r1, "freemenu"
  move r2, r0
  callcode r1, args=1, results=1
  getglobal r2, "debugprint"
  move r3, r1
  call r2, args=1, results=0
  .line 3
  getglobal r1, "freemenu"
  move r2, r0
  callcode r1, args=1, results=1
  getglobal r2, "debugprint"
  move r3, r1
  call r2, args=1, results=0)");
    const std::string applet = e2e::writeApplet(dir, "a.mva", listing);
    // With DISPLAY removed from the environment the applet has no X server to use, and menu
    // objects must work without one.
    const e2e::RunResult r =
        e2e::runProgram(dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Freed once; the second time it is an automatic id that is gone.
    EXPECT_EQ(r.out, "0\n1041\n") << r.err;
}

TEST(MenuApplet, ItemCommandsOnAMenuObject)
{
    // The third argument 57 makes the first one a menu number; without it the number is that of a
    // display. Identifiers match in any case, so "RB" finds "rb". In kRadioTree bit 8 marks a
    // radio item, 1 a toggle and 2 a selected one, so D with flags 10 starts selected. The plain
    // item ends the first run, which is why selecting C leaves D as it was.
    e2e::expectTableCasesOn(nullptr, {
        {"createmenu", {"1", kRadioTree}, 0, "0"},
        // Nothing selected in the first run: its head counts as selected; the second run's D is.
        {"ismenuitemselected", {"1", R"("ra")", "57"}, 1, "0 1"},
        {"ismenuitemselected", {"1", R"("RB")", "57"}, 1, "0 0"},
        {"ismenuitemselected", {"1", R"("rc")", "57"}, 1, "0 0"},
        {"ismenuitemselected", {"1", R"("rd")", "57"}, 1, "0 1"},
        {"ismenuitemselected", {"1", R"("re")", "57"}, 1, "0 0"},
        // Selecting the third clears the others of its run only.
        {"selectmenuitem", {"1", R"("RC")", "57"}, 0, "0"},
        {"ismenuitemselected", {"1", R"("ra")", "57"}, 1, "0 0"},
        {"ismenuitemselected", {"1", R"("rb")", "57"}, 1, "0 0"},
        {"ismenuitemselected", {"1", R"("rc")", "57"}, 1, "0 1"},
        {"ismenuitemselected", {"1", R"("rd")", "57"}, 1, "0 1"},
        {"selectmenuitem", {"1", R"("re")", "57"}, 0, "0"},
        {"ismenuitemselected", {"1", R"("rd")", "57"}, 1, "0 0"},
        {"ismenuitemselected", {"1", R"("rc")", "57"}, 1, "0 1"},
        // A radio group changes only by selecting; a plain item cannot be selected.
        {"deselectmenuitem", {"1", R"("rc")", "57"}, 0, "1055"},
        {"selectmenuitem", {"1", R"("p")", "57"}, 0, "1055"},
        {"ismenuitemselected", {"1", R"("p")", "57"}, 0, "1055"},
        {"selectmenuitem", {"1", R"("tog")", "57"}, 0, "0"},
        {"ismenuitemselected", {"1", R"("tog")", "57"}, 1, "0 1"},
        {"deselectmenuitem", {"1", R"("tog")", "57"}, 0, "0"},
        {"ismenuitemselected", {"1", R"("tog")", "57"}, 1, "0 0"},
        // Every kind of item can be disabled and enabled.
        {"ismenuitemdisabled", {"1", R"("p")", "57"}, 1, "0 0"},
        {"disablemenuitem", {"1", R"("p")", "57"}, 0, "0"},
        {"disablemenuitem", {"1", R"("rb")", "57"}, 0, "0"},
        {"ismenuitemdisabled", {"1", R"("p")", "57"}, 1, "0 1"},
        {"ismenuitemdisabled", {"1", R"("rb")", "57"}, 1, "0 1"},
        {"ismenuitemdisabled", {"1", R"("ra")", "57"}, 1, "0 0"},
        {"enablemenuitem", {"1", R"("p")", "57"}, 0, "0"},
        {"ismenuitemdisabled", {"1", R"("p")", "57"}, 1, "0 0"},
        {"selectmenuitem", {"1", R"("nope")", "57"}, 0, "1543"},
        {"selectmenuitem", {"5", R"("ra")", "57"}, 0, "1537"},
    });
}

TEST(MenuApplet, TargetsAreCheckedInOrder)
{
    // Display 1 exists but has no menu, hence 1544. Display 2 has one but is not open, and this is
    // checked before the item is looked up: "nope" gives 1347 too, not 1543. The failed
    // createdisplay leaves nothing behind, so number 3 can be used in the next row. Attribute 88
    // reads back the menu of a display, -1 for none. For settraymenu the menu is looked up first,
    // so 8 gives 1537 and not 1288.
    e2e::expectTableCasesOn(nullptr, {
        {"createmenu", {"1", kRadioTree}, 0, "0"},
        {"selectmenuitem", {"0", R"("ra")"}, 0, "1553"},
        {"selectmenuitem", {"9", R"("ra")"}, 0, "1344"},
        {"selectmenuitem", {"1", R"("ra")"}, 0, "1544"},
        {"createdisplay", {"2", "{hidden=1, menu=1}"}, 0, "0"},
        {"selectmenuitem", {"2", R"("nope")"}, 0, "1347"},
        {"ismenuitemselected", {"2", R"("ra")", "0"}, 0, "1347"},
        {"createdisplay", {"3", "{hidden=1, menu=77}"}, 0, "1537"},
        {"createdisplay", {"3", "{hidden=1, menu=-1}"}, 0, "0"},
        {"getattribute", {"21", "2", "88"}, 1, "0 1"},
        {"getattribute", {"21", "3", "88"}, 1, "0 -1"},
        {"settraymenu", {"1"}, 0, "1288"},
        {"settraymenu", {"-1"}, 0, "1288"},
        {"settraymenu", {"8"}, 0, "1537"},
        {"popupmenu", {"1"}, 0, "0"},
        {"popupmenu", {"8"}, 0, "1537"},
    });
}

TEST(MenuApplet, AMissingItemIsNamedInTheMessage)
{
    mvtest::TempDir dir;
    std::string expected;
    // The helper also fills in the expected output, which goes unused here because the run stops
    // at the second row. The empty expected text in that row is therefore not compared with
    // anything.
    const std::string listing = e2e::mainListing(e2e::tableCasesListing(
        {{"createmenu", {"1", kRadioTree}, 0, "0"}, {"selectmenuitem", {"1", R"("Nope")", "57"}, 0, ""}}, &expected));
    // Without callcode the error ends the run with its message.
    std::string raising = listing;
    // Searching from the end finds the call of the last row, selectmenuitem with its three
    // arguments. The createmenu row has two, so its callcode stays.
    const size_t at = raising.rfind("callcode r0, args=3, results=1");
    ASSERT_NE(at, std::string::npos);
    raising.replace(at, std::strlen("callcode r0, args=3, results=1"), "call r0, args=3, results=0");
    const std::string applet = e2e::writeApplet(dir, "a.mva", raising);
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    EXPECT_EQ(r.status, 9);
    // The message repeats the name as the applet wrote it, with its capital letter.
    EXPECT_NE(r.out.find("Cannot find menu item Nope!"), std::string::npos) << r.out << r.err;
}

TEST(MenuApplet, DisplayMenusWithoutAnAdapterSucceedAndAnswerZero)
{
    // Item commands on an open display are still checked, so a plain item or an unknown name is
    // refused, but the state read back is 0 even right after a select. The menu object keeps its
    // own states: asked with 57, "ra" is still selected. setdisplayattributes works on the
    // selected display, so display 2 is selected before its menu is changed. A menu can be freed
    // once no display holds it: menu 1 after the change to 3, and menu 3 after the change to -1.
    e2e::expectTableCases({
        {"createmenu", {"1", kRadioTree}, 0, "0"},
        {"createdisplay", {"2", "{width=120, height=80, menu=1}"}, 0, "0"},
        {"opendisplay", {"2", "1"}, 0, "0"},
        {"selectmenuitem", {"2", R"("rc")"}, 0, "0"},
        {"ismenuitemselected", {"2", R"("rc")"}, 1, "0 0"},
        {"ismenuitemselected", {"2", R"("rd")"}, 1, "0 0"},
        {"disablemenuitem", {"2", R"("p")"}, 0, "0"},
        {"ismenuitemdisabled", {"2", R"("p")"}, 1, "0 0"},
        {"enablemenuitem", {"2", R"("p")"}, 0, "0"},
        {"deselectmenuitem", {"2", R"("tog")"}, 0, "0"},
        {"deselectmenuitem", {"2", R"("rc")"}, 0, "1055"},
        {"selectmenuitem", {"2", R"("p")"}, 0, "1055"},
        {"selectmenuitem", {"2", R"("nope")"}, 0, "1543"},
        // The display route leaves the tree's own states alone.
        {"ismenuitemselected", {"1", R"("ra")", "57"}, 1, "0 1"},
        {"popupmenu", {"1", "10", "20"}, 0, "0"},
        {"settraymenu", {"1"}, 0, "1288"},
        {"freemenu", {"1"}, 0, "1542"},
        {"closedisplay", {"2"}, 0, "0"},
        {"selectmenuitem", {"2", R"("rc")"}, 0, "1347"},
        {"opendisplay", {"2", "1"}, 0, "0"},
        {"selectmenuitem", {"2", R"("rc")"}, 0, "0"},
        // Another menu through the attributes: the old one is free again, the new one's items count.
        {"createmenu", {"3", R"({{"Other", {{"Z", id="z", flags=1}}}})"}, 0, "0"},
        {"selectdisplay", {"2"}, 0, "0"},
        {"setdisplayattributes", {"{menu=99}"}, 0, "1537"},
        {"setdisplayattributes", {"{menu=3}"}, 0, "0"},
        {"getattribute", {"21", "2", "88"}, 1, "0 3"},
        {"selectmenuitem", {"2", R"("rc")"}, 0, "1543"},
        {"selectmenuitem", {"2", R"("z")"}, 0, "0"},
        {"freemenu", {"1"}, 0, "0"},
        {"freemenu", {"3"}, 0, "1542"},
        {"setdisplayattributes", {"{menu=-1}"}, 0, "0"},
        {"selectmenuitem", {"2", R"("z")"}, 0, "1544"},
        {"selectdisplay", {"1"}, 0, "0"},
        {"closedisplay", {"2"}, 0, "0"},
        {"freedisplay", {"2"}, 0, "0"},
        {"freemenu", {"3"}, 0, "0"},
    });
}

TEST(MenuApplet, AppletsBeforeSixRefuseCreateMenu)
{
    mvtest::TempDir dir;
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    std::string expected;
    const std::string listing = e2e::mainListing(e2e::tableCasesListing({{"createmenu", {"1", R"({{"A"}})"}, 0, ""}}, &expected));
    mvasm::AppletOptions options;
    // Version 5.9 lies just below the 6.0 that createmenu asks for.
    options.version_major = 5;
    options.version_minor = 9;
    const std::string applet = e2e::writeApplet(dir, "a.mva", listing, options);
    const e2e::RunResult r = e2e::runProgram(dir, "/usr/bin/env",
                                             {"DISPLAY=" + server.name, e2e::playerPath(), "-QUIET", "-PRINTERROR",
                                              "-ERRORCODE", "9", applet});
    // The argument check raises it: even the code-returning call does not catch it.
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "\ntest.mvs:1: This functionality is only available to applets compiled by Marivelle 6.0 or "
                     "higher!\n")
        << r.err;
}

// The applet's form of an item list: big-endian lengths (0 for none), flags, markers.
struct DeclaredItem {
    std::string label, id, hotkey;
    // The same bits as in the tables: 1 toggle, 2 selected, 4 disabled, 8 radio.
    uint32_t flags = 0;
    // The default lets items without a submenu leave the field out.
    std::vector<DeclaredItem> submenu{};
};

// Writes each item as three strings with 16-bit lengths, the flags, an optional marker 2 followed
// by the nested list, and a closing marker: 1 if another item follows, 0 at the end. An empty list
// writes nothing, not even the 0.
void PutList(apltest::Bytes &b, const std::vector<DeclaredItem> &items)
{
    for (size_t i = 0; i < items.size(); i++) {
        const DeclaredItem &it = items[i];
        for (const std::string *s : {&it.label, &it.id, &it.hotkey}) {
            // High byte first: a string of 258 bytes gets the length 01 02. Two bytes hold lengths
            // up to 65535.
            b.push_back(uint8_t(s->size() >> 8));
            b.push_back(uint8_t(s->size()));
            b.insert(b.end(), s->begin(), s->end());
        }
        apltest::PutU32(b, it.flags);
        const uint8_t more = i + 1 < items.size() ? 1 : 0;
        // The nested list closes with its own 0 before the marker of the parent item is written.
        // The tree in the test below thus ends in three zeros, for In, Zoom and View. Without the
        // check an empty submenu would write a 2 with no list after it.
        if (!it.submenu.empty()) {
            b.push_back(2);
            PutList(b, it.submenu);
        }
        b.push_back(more);
    }
}

TEST(MenuApplet, DeclaredMenusAreCreatedAtPreload)
{
    apltest::Bytes tree;
    // Covers a separator, a disabled item (4), a selected toggle (3 = 1 + 2) and a radio item on
    // the third level.
    PutList(tree, {{"File", "", "", 0, {{"Open", "open", "O", 0}, {"", "", "", 0}, {"Quit", "quit", "", 4}}},
                   {"View", "", "", 0, {{"Grid", "grid", "", 3}, {"Zoom", "", "", 0, {{"In", "zin", "", 8}}}}}});
    preloadtest::Decl menu{};
    menu.type = DECL_MENU;
    menu.id = 4;
    menu.typePart = tree;
    preloadtest::Decl display{};
    display.type = DECL_DISPLAY;
    display.id = 1;
    display.typePart = e2e::hiddenDisplayPart();
    std::string expected;
    // No row creates menu 4, so the answers prove that the declaration did. "zin" has no selected
    // bit, but as the head of its radio run it counts as selected. "open" is a plain item without
    // a selected state, hence 1055. The last row succeeds because no display shows the menu.
    const std::string listing = e2e::mainListing(e2e::tableCasesListing(
        {
            {"ismenuitemdisabled", {"4", R"("QUIT")", "57"}, 1, "0 1"},
            {"ismenuitemselected", {"4", R"("grid")", "57"}, 1, "0 1"},
            {"ismenuitemselected", {"4", R"("zin")", "57"}, 1, "0 1"},
            {"ismenuitemselected", {"4", R"("open")", "57"}, 0, "1055"},
            {"freemenu", {"4"}, 0, "0"},
        },
        &expected));
    mvtest::TempDir dir;
    const apltest::Bytes applet =
        preloadtest::DeclaringApplet({menu, display}, {}, mvasm::AssembleOrThrow(listing).bytes);
    // Built from the two iterators, the string keeps the zero bytes of the applet; from a plain
    // char pointer it would end at the first one.
    mvtest::writeFile(dir / "d.mva", std::string(applet.begin(), applet.end()));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env", {"-u", "DISPLAY", e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", dir / "d.mva"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The expected text was put together by tableCasesListing from the same rows that made the
    // listing.
    EXPECT_EQ(r.out, expected);
}

}  // namespace
