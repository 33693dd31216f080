// The layout on topaz 8: every character is 8 pixels wide and a line 8 high, so positions are
// worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/txt_layout_fixture.h"
#include "vm/err/err_codes.h"

using namespace txttest;

namespace {

TEST_F(Layout, TagsAndBracketsTable)
{
    // Numbers may be decimal, hexadecimal with $, binary with % or constants with #: %101 gives 5,
    // -1 gives 0xFFFFFFFF, and #RED finds the constant registered as red. Shadow sizes 1 to 64 and
    // edge sizes up to 8 pass; 0, 65 and 9 are wrong usage. A tab before the bracket is accepted
    // after [u and [/b but not after [/color.
    struct Row {
        const char *text;
        uint32_t noTags;
        int32_t err;
        const char *runs;      // texts of the runs
        uint32_t lastFlags;    // style bits of the last run
        uint32_t lastColor;
    } rows[] = {
        {"a[[b]]c", 0, 0, "<a[b]c>", NORMAL, 0xFFFFFF},
        {"a]b", 0, ERR_TEXTSYNTAX, "", 0, 0},
        {"a[[b]]c", 1, 0, "<a[[b]]c>", NORMAL, 0xFFFFFF},
        {"a]b", 1, 0, "<a]b>", NORMAL, 0xFFFFFF},
        {"[ B ]x[/b]", 0, 0, "<x>", NORMAL | BOLD, 0xFFFFFF},
        {"[I]x[ / i ]y", 0, 0, "<x><y>", NORMAL, 0xFFFFFF},
        {"[u\t]x", 0, 0, "<x>", NORMAL | UNDERLINED, 0xFFFFFF},
        {"[bx]", 0, ERR_UNKTEXTFMT, "", 0, 0},
        {"[ix]", 0, ERR_UNKTEXTFMT, "", 0, 0},
        {"[b=1]", 0, ERR_UNKTEXTFMT, "", 0, 0},
        {"[bu]", 0, ERR_UNKTEXTFMT, "", 0, 0},
        {"[bold]", 0, ERR_UNKTEXTFMT, "", 0, 0},
        {"[BORDER=$123456,3]x", 0, 0, "<x>", NORMAL | EDGE, 0xFFFFFF},
        {"[bulletcolor=$123456]x", 0, 0, "<x>", NORMAL, 0xFFFFFF},
        {"[color=$FF0000]a[color=$00FF00]b[/color]c[/color]d", 0, 0, "<a><b><c><d>", NORMAL, 0xFFFFFF},
        {"[color=1]a[color=2]b[/color]c[/color]d[/color]", 0, ERR_TEXTSYNTAX, "<a><b><c>", NORMAL, 0xFFFFFF},
        {"[/pen]", 0, ERR_TEXTSYNTAX, "", 0, 0},
        {"[/bulletcolor]", 0, ERR_TEXTSYNTAX, "", 0, 0},
        {"[/bulletpen]", 0, ERR_TEXTSYNTAX, "", 0, 0},
        {"[color]x", 0, ERR_TEXTARG, "", 0, 0},
        {"[bulletcolor ]x", 0, ERR_TEXTARG, "", 0, 0},
        {"[shadow]x", 0, 0, "<x>", NORMAL | SHADOW, 0xFFFFFF},
        {"[shadow=$FF,65]x", 0, ERR_WRONGUSAGE, "", 0, 0},
        {"[shadow=$FF,0]x", 0, ERR_WRONGUSAGE, "", 0, 0},
        {"[shadow=$FF,64]x", 0, 0, "<x>", NORMAL | SHADOW, 0xFFFFFF},
        {"[edge=$FF,9]x", 0, ERR_WRONGUSAGE, "", 0, 0},
        {"[border=$FF,9]x", 0, ERR_WRONGUSAGE, "", 0, 0},
        {"[edge=$FF,8]x[/edge]y", 0, 0, "<x><y>", NORMAL, 0xFFFFFF},
        {"[color=\"red\"]x", 0, ERR_VALUEEXPECTED, "", 0, 0},
        {"[color=#word]x", 0, ERR_VALUEEXPECTED, "", 0, 0},
        {"[color=#nosuchname]x", 0, ERR_FINDCST, "", 0, 0},
        {"[color=zz]x", 0, ERR_VALUEEXPECTED, "", 0, 0},
        {"[color=#RED]x", 0, 0, "<x>", NORMAL, 0xFF0000},
        {"[color = $FFFFFFFF ]x", 0, 0, "<x>", NORMAL, 0xFFFFFFFF},
        {"[color=2147483648]x", 0, 0, "<x>", NORMAL, 0x80000000},
        {"[color=-1]x", 0, 0, "<x>", NORMAL, 0xFFFFFFFF},
        {"[color=%101]x", 0, 0, "<x>", NORMAL, 5},
        {"[b x]", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"[color=$FF x]", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"[shadow x]", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"[shadow=1,2,3,4]", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"[color=1]x[/color\t]", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"[/color\t]", 0, ERR_TEXTSYNTAX, "", 0, 0},
        {"[/shadow x]", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"[/shadow  ]x", 0, 0, "<x>", NORMAL, 0xFFFFFF},
        {"[/b\t]x", 0, 0, "<x>", NORMAL, 0xFFFFFF},
        {"x[", 0, ERR_UNKTEXTFMT, "", 0, 0},
        {"x[b", 0, ERR_SQBRACKETCLOSE, "", 0, 0},
        {"x[color=", 0, ERR_VALUEEXPECTED, "", 0, 0},
    };
    for (const Row &r : rows) {
        // Tags work on the state in data, so each row needs the base style back.
        reset(topaz);
        Options o;
        o.noTags = r.noTags;
        Laid l = lay(r.text, o);
        EXPECT_EQ(l.err, r.err) << r.text;
        // Most failing rows check the code alone. The row with one [/color] too many also lists
        // its runs: a, b and c were finished, while d, still open at the bad tag, is missing.
        if (r.err && !r.runs[0])
            continue;
        EXPECT_EQ(texts(l), r.runs) << r.text;
        if (!l.runs.empty() && !r.err) {
            EXPECT_EQ(l.runs.back().flags, r.lastFlags) << r.text;
            EXPECT_EQ(l.runs.back().color, r.lastColor) << r.text;
        }
    }
}

TEST_F(Layout, NestedColoursTakeInnerOuterAndBase)
{
    Laid l = lay("[color=$FF0000]a[color=$00FF00]b[/color]c[/color]d");
    ASSERT_EQ(l.err, 0);
    ASSERT_EQ(l.runs.size(), 4u);
    // $FF0000 is pushed for a and $00FF00 for b. The first closing tag returns to $FF0000 for c,
    // the second to the base white for d.
    const uint32_t want[] = {0xFF0000, 0x00FF00, 0xFF0000, 0xFFFFFF};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(l.runs[i].color, want[i]) << i;
        EXPECT_EQ(l.runs[i].x, int32_t(8 * i)) << i;
        EXPECT_EQ(l.runs[i].y, 0);
        // Colour tags split the runs but not the word: "abcd" is one word that starts with its
        // first run.
        EXPECT_EQ(l.runs[i].wordStart, i == 0 ? 1u : 0u) << i;
    }
    EXPECT_EQ(l.endX, 32);
    // Colour tags count as effect tags; the bold and italic tags laid out below leave the mark at
    // 0.
    EXPECT_EQ(data.effectTagsUsed, 1u);
    reset(topaz);
    ASSERT_EQ(lay("[b]x[/b] [i]y").err, 0);
    EXPECT_EQ(data.effectTagsUsed, 0u);
}

TEST_F(Layout, ShadowAndEdgeValues)
{
    // The base values are those set by reset(). A tag with fewer values than it may take changes
    // just those given, so [border=$BB] keeps size 2. Blanks around the commas are skipped, and
    // the direction $107, which is 263, is reduced to 7.
    struct Row {
        const char *text;
        uint32_t shadowColor;
        int32_t shadowSize, shadowDir;
        uint32_t borderColor;
        int32_t borderSize;
    } rows[] = {
        // Without "=" the base style's values stay.
        {"[shadow]x", 0x111111, 4, SHDWSOUTHEAST, 0x222222, 2},
        {"[shadow=$ABCDEF]x", 0xABCDEF, 4, SHDWSOUTHEAST, 0x222222, 2},
        {"[shadow=#red, 3 , #shdwnorth]x", 0xFF0000, 3, SHDWNORTH, 0x222222, 2},
        {"[shadow=1,2,$107]x", 1, 2, 7, 0x222222, 2},
        {"[edge]x", 0x111111, 4, SHDWSOUTHEAST, 0x222222, 2},
        {"[edge=$AA,8]x", 0x111111, 4, SHDWSOUTHEAST, 0xAA, 8},
        {"[border=$BB]x", 0x111111, 4, SHDWSOUTHEAST, 0xBB, 2},
    };
    for (const Row &r : rows) {
        reset(topaz);
        Laid l = lay(r.text);
        ASSERT_EQ(l.err, 0) << r.text;
        ASSERT_EQ(l.runs.size(), 1u) << r.text;
        const TextStyle &s = l.runs[0].style;
        EXPECT_EQ(s.shadowColor, r.shadowColor) << r.text;
        EXPECT_EQ(s.shadowSize, r.shadowSize) << r.text;
        EXPECT_EQ(s.shadowDir, r.shadowDir) << r.text;
        EXPECT_EQ(s.borderColor, r.borderColor) << r.text;
        EXPECT_EQ(s.borderSize, r.borderSize) << r.text;
        // There is no palette display or output here, so the shadow value goes to the colour and
        // the pen stays 0.
        EXPECT_EQ(s.shadowPen, 0u) << r.text;
        EXPECT_EQ(data.effectTagsUsed, 1u) << r.text;
    }
}

TEST_F(Layout, ColourStackNeverGrowsPastItsCapacity)
{
    Options o;
    // Two tags fill the stack and the third must fail. The run a was finished when the second tag
    // came, while b was still open at the failing one, so a is all that is left.
    o.colorCapacity = 2;
    Laid l = lay("[color=1]a[color=2]b[color=3]c", o);
    EXPECT_EQ(l.err, ERR_INTERNAL);
    EXPECT_EQ(texts(l), "<a>");
    // Three nested tags fit a capacity of three exactly. The marker in lay() checks that the slot
    // behind them stays unwritten.
    o.colorCapacity = 3;
    reset(topaz);
    EXPECT_EQ(lay("[color=1]a[color=2]b[color=3]c[/color][/color][/color]", o).err, 0);
}

// The current output and display the tag rules look at, put back afterwards.
struct Targets {
    RenderTarget target{};
    DisplayRecord *display = nullptr;
    Targets() { display = new DisplayRecord{}; }
    ~Targets()
    {
        // The current pointers go first, so neither refers to a record that is gone when the
        // display is deleted.
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        delete display;
    }
};

TEST_F(Layout, PaletteRulesFollowTheTargetTheDisplayAndTheMode)
{
    Targets t;
    struct Row {
        const char *what;
        int32_t outputDepth;   // -1: no output
        uint32_t displayPalette;  // 2: no display
        int32_t mode;
        bool palette;
    } rows[] = {
        {"no display", -1, 2, PALETTEMODE_PEN, false},
        {"palette target", 8, 2, PALETTEMODE_PEN, true},
        {"palette target remapped", 8, 2, PALETTEMODE_REMAP, false},
        {"true-colour target", 0, 2, PALETTEMODE_PEN, false},
        {"palette display", -1, 1, PALETTEMODE_PEN, true},
        {"true-colour display", -1, 0, PALETTEMODE_PEN, false},
        {"palette display remapped", -1, 1, PALETTEMODE_REMAP, false},
    };
    for (const Row &r : rows) {
        // A depth of -1 is stored too but has no effect, because the target isn't made current in
        // that case.
        t.target.depth = r.outputDepth;
        disp_SetCurrentOutput(r.outputDepth >= 0 ? &t.target : nullptr);
        // The values 0 and 1 choose the kind of picture; with 2 the record exists but is not the
        // current display.
        t.display->palettePicture = r.displayPalette == 1 ? 1 : 0;
        disp_SetCurrentDisplay(r.displayPalette == 2 ? nullptr : t.display);
        Options o;
        o.paletteMode = r.mode;
        struct Tag {
            const char *text;
            bool paletteTag;
        } tags[] = {{"[pen=3]x", true}, {"[color=$FF]x", false}, {"[bulletpen=3]x", true},
                    {"[bulletcolor=$FF]x", false}};
        for (const Tag &tag : tags) {
            reset(topaz);
            // A tag of the kind in force passes. Under palette rules a colour tag gives
            // ERR_NOPALETTEMODE, and under colour rules a pen tag gives ERR_PALETTEMODE: [pen=3]
            // on a true-colour target has paletteTag true and palette false, so it takes the
            // second.
            const int32_t want = tag.paletteTag == r.palette ? 0 : r.palette ? ERR_NOPALETTEMODE : ERR_PALETTEMODE;
            EXPECT_EQ(lay(tag.text, o).err, want) << r.what << " " << tag.text;
        }
        // The closing word pops into the pen under palette rules, into the colour otherwise.
        reset(topaz);
        // Opening and closing words are mixed on purpose, so this layout works only if the closing
        // tag follows the rules in force and not its own name.
        Laid l = lay(r.palette ? "[pen=7]a[/color]b" : "[color=7]a[/pen]b", o);
        ASSERT_EQ(l.err, 0) << r.what;
        ASSERT_EQ(l.runs.size(), 2u) << r.what;
        EXPECT_EQ(r.palette ? l.runs[0].pen : l.runs[0].color, 7u) << r.what;
        EXPECT_EQ(l.runs[1].pen, 1u) << r.what;
        EXPECT_EQ(l.runs[1].color, 0xFFFFFFu) << r.what;
        // Shadow and edge values go to the pens under palette rules.
        reset(topaz);
        l = lay("[shadow=9]x", o);
        ASSERT_EQ(l.err, 0);
        EXPECT_EQ(r.palette ? l.runs[0].style.shadowPen : l.runs[0].style.shadowColor, 9u) << r.what;
    }
}

TEST_F(Layout, BulletColourTagRecoloursTheLatestBullet)
{
    data.listMode = 1;
    // The second bullet comes before the tag in the line, so the tag has to change a bullet that
    // is already laid out. The colour then stays for the bullet of the third line, while the first
    // keeps the base green.
    Laid l = lay("x\n[bulletcolor=$0000FF]a\nb");
    ASSERT_EQ(l.err, 0);
    std::vector<uint32_t> bullets;
    // The kind is 0 for ordinary text, which leaves just the bullets here.
    for (const LaidRun &r : l.runs)
        if (r.bulletKind)
            bullets.push_back(r.color);
    EXPECT_EQ(bullets, (std::vector<uint32_t>{0x00FF00, 0x0000FF, 0x0000FF}));
}

TEST_F(Layout, WordWrap)
{
    // A blank at a line's end doesn't count against the width: "aa bb" is 5 * 8 = 40 and fits a
    // wrap of 40 although its run keeps the blank behind it. In "aaa b[b]bb" the run b ends at 40
    // and fits, but bb would reach 56, so both parts of the word move and b restarts at x 0.
    struct Row {
        const char *text;
        int32_t wrap, startX;
        const char *places;
    } rows[] = {
        // A word wider than the line stays on its empty line; the next one moves.
        {"aaaaaaaaaa bb", 40, 0, "aaaaaaaaaa @0,0 bb@0,8 "},
        {"aaaaaaa", 40, 0, "aaaaaaa@0,0 "},
        // Behind a start x the same word moves down.
        {"aaaaaaa", 40, 16, "aaaaaaa@0,8 "},
        {"aa bb", 40, 16, "aa @16,0 bb@0,8 "},
        {"aa bb cc", 40, 0, "aa bb @0,0 cc@0,8 "},
        {"aa bb cc", 0, 0, "aa bb cc@0,0 "},
        {"aa\nbb cc", 40, 0, "aa@0,0 bb cc@0,8 "},
        // The style changes inside the moving word: its part of the earlier run goes with it.
        {"aaa b[b]bb", 40, 0, "aaa @0,0 b@0,8 bb@8,8 "},
        {"a[b]a[/b]a bbbb", 40, 0, "a@0,0 a@8,0 a @16,0 bbbb@0,8 "},
        {"aa [b]b[i]b[u]b", 40, 0, "aa @0,0 b@0,8 b@8,8 b@16,8 "},
    };
    for (const Row &r : rows) {
        reset(topaz);
        Options o;
        o.wrap = r.wrap;
        o.startX = r.startX;
        Laid l = lay(r.text, o);
        ASSERT_EQ(l.err, 0) << r.text;
        EXPECT_EQ(places(l), r.places) << r.text << " wrap " << r.wrap;
        for (const LaidRun &run : l.runs) {
            // Whatever begins a line must also begin a word, including a piece split off from an
            // earlier run when its word moved down.
            if (run.x == 0) {
                EXPECT_EQ(run.wordStart, 1u) << r.text << " " << run.text;
            }
        }
    }
}

TEST_F(Layout, TagOnlyWordsAreNumberedAndRecorded)
{
    record();
    // Bold ink reaches one pixel past the advance.
    Options o;
    // The second line is "bb cc", 40 pixels of advance and one more of bold ink, so 41 is the
    // smallest width that holds it.
    o.wrap = 41;
    Laid l = lay("aa [b] bb cc", o);
    ASSERT_EQ(l.err, 0);
    EXPECT_EQ(places(l), "aa @0,0  @24,0 bb cc@0,8 ");
    ASSERT_EQ(data.breakCount, 1);
    // Words count from 0 and the tag with its blank is one of them: aa is 0, the bold blank 1, bb
    // 2 and cc 3. The break before bb is therefore recorded as 2.
    EXPECT_EQ(data.breakWords[0], 2);
    // Replaying takes the recorded word whatever the width.
    o.wrap = 0;
    o.replayBreaks = 1;
    l = lay("aa [b] bb cc", o);
    EXPECT_EQ(places(l), "aa @0,0  @24,0 bb cc@0,8 ");
    // Moving the recorded break to word 3 keeps bb on the first line, at 24 + 8 = 32 with its
    // blank in front.
    data.breakWords[0] = 3;
    l = lay("aa [b] bb cc", o);
    EXPECT_EQ(places(l), "aa @0,0  bb @24,0 cc@0,8 ");
    // Replaying reads the breaks without adding any, so the count is still 1 after two replays.
    EXPECT_EQ(data.breakCount, 1);
}

TEST_F(Layout, ReplayedBreaksKeepTheLinesOfAScaledFont)
{
    FontHandle *vera = nullptr;
    ASSERT_EQ(font_OpenFont(":::default_sans", 20, 0, 0, 0, 0, nullptr, nullptr, nullptr, &vera), 0);
    reset(vera);
    // Must follow reset(), which frees the arrays that hold the recorded breaks.
    record();
    const std::string text = "The quick brown fox [b]jumps[/b] over the lazy dog and runs far away";
    Options o;
    o.wrap = 200;
    Laid first = lay(text, o);
    ASSERT_EQ(first.err, 0);
    // Without at least two breaks the comparison of the lines further down would prove little.
    ASSERT_GE(data.breakCount, 2);
    // Rebuilds the text of each line from the runs that share a y. The height must be the one the
    // runs were laid out with, so the caller passes the font's current height for each layout.
    auto lines = [](const Laid &l, int32_t height) {
        std::vector<std::string> out;
        for (const LaidRun &r : l.runs) {
            const size_t line = size_t(r.y / height);
            if (out.size() <= line)
                out.resize(line + 1);
            out[line] += r.text;
        }
        return out;
    };
    // Taken before the scale changes, while vera->height still matches the first layout.
    const auto before = lines(first, vera->height);
    font_SetScale(vera, 2.0, 2.0);
    o.replayBreaks = 1;
    Laid again = lay(text, o);
    ASSERT_EQ(again.err, 0);
    EXPECT_EQ(lines(again, vera->height), before);
    // The wrap width is still 200, so a run that ends beyond it shows that the breaks were taken
    // from the record and not measured again.
    bool wider = false;
    for (const LaidRun &r : again.runs)
        wider = wider || r.x + r.width > 200;
    EXPECT_TRUE(wider);
    // Measured afresh at the larger scale, the lines differ.
    o.replayBreaks = 0;
    EXPECT_NE(lines(lay(text, o), vera->height), before);
    font_SetScale(vera, 1.0, 1.0);
}

// Greedy wrapping on Vera, whose advances kern by pairs: every line holds as many words as fit,
// measured as one text, and the next line's first word would not have fitted behind them.
TEST_F(Layout, WrappedLinesOfATrueTypeFontAreGreedy)
{
    FontHandle *vera = nullptr;
    ASSERT_EQ(font_OpenFont(":::default_sans", 20, 1, 0, 0, 0, nullptr, nullptr, nullptr, &vera), 0);
    const std::string text = "AVAT Wave To. Yo-yo LT fly, Tj VA.A \"Ty\" we'd AWAY ff fi ALT TAVY Vo. "
                             "kerning pairs wrapped at every width AV AT LY PA Te Yo Wa";
    // The step of 3 makes the wrap alternate between even and odd, so the spacing below alternates
    // between 0 and 1. That gives 121 widths for plain and as many for bold text.
    for (uint32_t bold : {0u, 1u})
        for (int32_t wrap = 60; wrap <= 420; wrap += 3) {
            reset(vera);
            data.style.flags = NORMAL | (bold ? BOLD : 0);
            data.charSpacing = wrap % 2;
            Options o;
            o.wrap = wrap;
            Laid l = lay(text, o);
            ASSERT_EQ(l.err, 0);
            std::vector<std::string> lines;
            for (const LaidRun &r : l.runs) {
                // The start x is 0, so the first run opens the first line and lines.back() has
                // something to append to.
                if (r.x == 0)
                    lines.emplace_back();
                lines.back() += r.text;
            }
            // How far the ink of a text reaches when it is measured in one piece, with the part
            // that the style adds on the right. Measuring piece by piece would miss the kerning
            // between the pieces.
            auto reach = [&](const std::string &s) {
                TextMetrics m;
                EXPECT_EQ(txt_MeasureStyledText(s.data(), int32_t(s.size()), data.charSpacing, data.encoding, &m,
                                                &data.style),
                          0);
                return m.inkWidth + m.effectRight;
            };
            for (size_t i = 0; i < lines.size(); ++i) {
                std::string line = lines[i];
                // Blanks at the end may hang over the wrap width and are left out of the check
                // that the line fits.
                while (!line.empty() && line.back() == ' ')
                    line.pop_back();
                // A line with a single word is exempt, because a word wider than the wrap width
                // has to stay on its own line.
                if (line.find(' ') != std::string::npos) {
                    EXPECT_LE(reach(line), wrap) << wrap << " " << line;
                }
                if (i + 1 < lines.size()) {
                    // Without a blank find() gives npos, and substr() then takes the whole line,
                    // as for a last line of one word.
                    const std::string next = lines[i + 1].substr(0, lines[i + 1].find(' '));
                    // Uses the untrimmed line, since the blank between the two words is part of
                    // the width that would have been needed.
                    EXPECT_GT(reach(lines[i] + next), wrap) << wrap << " " << line << " + " << next;
                }
            }
        }
}

TEST_F(Layout, TabStops)
{
    data.tabStops[0] = 20;
    data.tabStops[1] = 50;
    data.tabCount = 2;
    // Positions come out relative to the margin: the stops at 20 and 50 put b at 20 - 4 = 16 and c
    // at 50 - 4 = 46. No stop is left for d, which begins a new line.
    data.leftMargin = 4;
    record();
    Laid l = lay("a\tb\tc\td");
    ASSERT_EQ(l.err, 0);
    EXPECT_EQ(places(l), "a@0,0 b@16,0 c@46,0 d@0,8 ");
    for (const LaidRun &r : l.runs) {
        EXPECT_EQ(r.wordStart, 1u) << r.text;
    }
    ASSERT_EQ(data.tabChoiceCount, 3);
    // A choice is the index of the stop taken, or -1 where the tab began a new line.
    EXPECT_EQ(std::vector<int32_t>(data.tabChoices, data.tabChoices + 3), (std::vector<int32_t>{0, 1, -1}));

    // A stop at the wrap width begins a line.
    Options o;
    o.wrap = 50;
    l = lay("a\tb\tc", o);
    EXPECT_EQ(places(l), "a@0,0 b@16,0 c@0,8 ");
    ASSERT_EQ(data.tabChoiceCount, 2);
    EXPECT_EQ(data.tabChoices[1], -1);

    // Replayed against moved stops.
    data.tabChoices[0] = 0;
    data.tabChoices[1] = 1;
    // The choices name stops by index, so the text follows when the stops move: 30 - 4 = 26 and 60
    // - 4 = 56.
    data.tabStops[0] = 30;
    data.tabStops[1] = 60;
    o.wrap = 0;
    o.replayTabs = 1;
    l = lay("a\tb\tc", o);
    EXPECT_EQ(places(l), "a@0,0 b@26,0 c@56,0 ");
    EXPECT_EQ(data.tabChoiceCount, 2);

    // Tabs taken as blanks.
    o = Options{};
    // The fresh options also switch the replay off, so the recorded choices play no part here.
    o.tabsAsBlanks = 1;
    l = lay("a\tb", o);
    EXPECT_EQ(places(l), "a b@0,0 ");
}

TEST_F(Layout, FourLineList)
{
    data.listMode = 1;
    // The tabs at the start of a line give its depth. Depth 1 puts the bullet at 4 blanks * 8 =
    // 32, and the text follows the 16 pixels of "- " at 48.
    Laid l = lay("a\n\tb\n\tc\nd");
    ASSERT_EQ(l.err, 0);
    EXPECT_EQ(l.blank, 8);
    struct Want {
        const char *text;
        int32_t x, y, item, bullet;
        // Set on the last run of a line that another line follows, so the final d has 0.
        uint32_t endsLine;
    } want[] = {
        {"- ", 0, 0, 0, BULLET_DASH, 0},  {"a", 16, 0, 0, 0, 1},  {"- ", 32, 8, 1, BULLET_DASH, 0},
        {"b", 48, 8, 1, 0, 1},            {"- ", 32, 16, 2, BULLET_DASH, 0}, {"c", 48, 16, 2, 0, 1},
        {"- ", 0, 24, 3, BULLET_DASH, 0}, {"d", 16, 24, 3, 0, 0},
    };
    ASSERT_EQ(l.runs.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const LaidRun &r = l.runs[i];
        EXPECT_EQ(r.text, want[i].text) << i;
        EXPECT_EQ(r.x, want[i].x) << i;
        EXPECT_EQ(r.y, want[i].y) << i;
        EXPECT_EQ(r.item, want[i].item) << i;
        EXPECT_EQ(r.bulletKind, want[i].bullet) << i;
        EXPECT_EQ(r.endsLine, want[i].endsLine) << i;
        EXPECT_EQ(r.softHyphen, 0u) << i;
    }
    // Without single frames a list of four items has four frames; the next test covers the mode
    // that counts one more.
    EXPECT_EQ(data.frameCount, 4);
}

TEST_F(Layout, ListChecksAndLimits)
{
    // The depth may grow by one level per line, the first line included, and a tab inside a line
    // is refused. Three items give three frames in full mode and four in single mode, and the
    // frame must lie below that count: frame 3 is accepted in single mode and refused in full
    // mode.
    struct Row {
        const char *text;
        int32_t frameMode, frame, err, frameCount;
    } rows[] = {
        {"a\n\t\tb", FRAMEMODE_FULL, 0, ERR_WRONGUSAGE, 2},
        {"\t\ta", FRAMEMODE_FULL, 0, ERR_WRONGUSAGE, 1},
        {"\ta", FRAMEMODE_FULL, 0, 0, 1},
        {"a\tb", FRAMEMODE_FULL, 0, ERR_WRONGUSAGE, 1},
        {"a\nb\nc", FRAMEMODE_SINGLE, 3, 0, 4},
        {"a\nb\nc", FRAMEMODE_SINGLE, 4, ERR_ANIMFRAME, 4},
        {"a\nb\nc", FRAMEMODE_FULL, 3, ERR_ANIMFRAME, 3},
    };
    for (const Row &r : rows) {
        reset(topaz);
        data.listMode = 1;
        data.frameMode = r.frameMode;
        data.frame = r.frame;
        Laid l = lay(r.text);
        EXPECT_EQ(l.err, r.err) << r.text;
        // Nothing is laid out before the check.
        if (r.err) {
            EXPECT_TRUE(l.runs.empty()) << r.text;
        }
        // The column frameCount is not compared for rows that end in wrong usage.
        if (r.err != ERR_WRONGUSAGE) {
            EXPECT_EQ(data.frameCount, r.frameCount) << r.text;
        }
    }
    // Each line one deeper: the 32nd level is beyond the limit.
    std::string deep;
    for (int32_t d = 0; d <= 32; ++d)
        deep += std::string(size_t(d), '\t') + "x\n";
    reset(topaz);
    data.listMode = 1;
    data.frame = 0;
    EXPECT_EQ(lay(deep).err, ERR_INTERNAL);
    // The last line has 32 tabs. rfind() finds the last of them and 31 back is the first, so the
    // cut removes exactly that line and leaves 31 as the deepest level, which is still allowed.
    deep.resize(deep.rfind('\t') - 31);
    reset(topaz);
    data.listMode = 1;
    EXPECT_EQ(lay(deep).err, 0);
}

// The labels of the items in order, with where the text after each one starts.
std::string Labels(const Laid &l)
{
    std::string s;
    for (size_t i = 0; i < l.runs.size(); ++i)
        if (l.runs[i].bulletKind) {
            s += l.runs[i].text;
            // An item without text may be followed directly by the next bullet; no position is
            // added then.
            if (i + 1 < l.runs.size() && !l.runs[i + 1].bulletKind)
                s += "@" + std::to_string(l.runs[i + 1].x);
            s += "|";
        }
    return s;
}

TEST_F(Layout, ListStylesByRunningCountOrByDepth)
{
    const char *text = "a\n\tb\nc\n\td";
    data.listMode = 1;
    // Slot 0 serves the outer list. Slot 1 gives 32 + 24 = 56 for the text after "1. ", and slot
    // 2, with an indent of 2 blanks, gives 16 + 24 = 40 after "a. ".
    data.listBullet[1] = BULLET_NUMERIC;
    data.listBullet[2] = BULLET_LALPHA;
    data.listIndent[2] = 2;
    Laid l = lay(text);
    ASSERT_EQ(l.err, 0);
    // The second sub-list is the third list opened: its own bullet and indent.
    EXPECT_EQ(Labels(l), "- @16|1. @56|- @16|a. @40|");
    // Now the depth picks the slot, so both sub-lists use slot 1 and the settings of slot 2 have
    // no effect.
    data.simpleList = 1;
    l = lay(text);
    ASSERT_EQ(l.err, 0);
    EXPECT_EQ(Labels(l), "- @16|1. @56|- @16|1. @56|");
}

TEST_F(Layout, NumberedItemsStartAtTheWidestLabel)
{
    data.listMode = 1;
    data.listBullet[1] = BULLET_NUMERIC;
    std::string text = "x";
    // Ten items, so that the last label, "10. ", is one character wider than the others.
    for (int32_t i = 1; i <= 10; ++i)
        text += "\n\titem";
    Laid l = lay(text);
    ASSERT_EQ(l.err, 0);
    int32_t items = 0;
    for (size_t i = 0; i < l.runs.size(); ++i)
        if (l.runs[i].text == "item") {
            ++items;
            // The indent is 32 and "10. " is 4 * 8 = 32 wide. The text of items 1 to 9 is moved
            // out to the same x although their labels are 24 wide, and the labels themselves stay
            // at 32.
            EXPECT_EQ(l.runs[i].x, 32 + 32) << i;
            // Safe to look one back: the first item and its bullet precede the first "item".
            EXPECT_EQ(l.runs[i - 1].text, std::to_string(items) + ". ");
            EXPECT_EQ(l.runs[i - 1].x, 32);
        }
    EXPECT_EQ(items, 10);
}

TEST_F(Layout, ReopenedSubListRestartsAtItsOffset)
{
    data.listMode = 1;
    // The offset goes by depth while the bullet goes by the running count of lists. All three
    // sub-lists are at depth 1 and start from counter 2, shown as 3, c and iii in the bullets of
    // slots 1, 2 and 3.
    data.listOffset[1] = 2;
    data.listBullet[1] = BULLET_NUMERIC;
    data.listBullet[2] = BULLET_LALPHA;
    data.listBullet[3] = BULLET_LROMAN;
    Laid l = lay("a\n\tb\n\tb\nc\n\td\ne\n\tf");
    ASSERT_EQ(l.err, 0);
    EXPECT_EQ(Labels(l), "- @16|3. @56|4. @56|- @16|c. @56|- @16|iii. @72|");
}

TEST_F(Layout, ListSpacingTakesTheStyleOfTheShallowerItem)
{
    data.listMode = 1;
    // The spacing is added to the line height of 8: b is at 8 + 3 = 11, c at 11 + 8 + 100 = 119
    // and d at 119 + 8 + 3 = 130.
    data.listSpacing[0] = 3;
    data.listSpacing[1] = 100;
    Laid l = lay("a\n\tb\n\tc\nd");
    ASSERT_EQ(l.err, 0);
    std::vector<int32_t> ys;
    for (const LaidRun &r : l.runs)
        if (r.bulletKind)
            ys.push_back(r.y);
    // b is deeper than a: a's style; c at its own depth: style 1; d back at depth 0: style 0.
    EXPECT_EQ(ys, (std::vector<int32_t>{0, 8 + 3, 16 + 3 + 100, 24 + 3 + 100 + 3}));
}

TEST_F(Layout, BulletsDropStyleBitsAndTakeTheirColourAndPen)
{
    data.listMode = 1;
    data.listBullet[0] = 'Q';
    Laid l = lay("x\n[b][u]a\nb[/b]");
    ASSERT_EQ(l.err, 0);
    ASSERT_EQ(l.runs.size(), 6u);
    // The runs alternate between bullet and text over three lines, so 4 is the bullet of the last
    // line and 5 its text. Bold and underline, opened on the line before, are still on at this
    // point.
    const LaidRun &bullet = l.runs[4];
    EXPECT_EQ(bullet.text, "Q ");
    EXPECT_EQ(bullet.bulletKind, 'Q');
    EXPECT_EQ(bullet.flags, NORMAL);
    EXPECT_EQ(bullet.color, 0x00FF00u);
    EXPECT_EQ(bullet.pen, 5u);
    // The text keeps the bits that its bullet drops. The closing tag stands behind b and doesn't
    // reach back to it.
    EXPECT_EQ(l.runs[5].flags, NORMAL | BOLD | UNDERLINED);
    EXPECT_EQ(l.runs[5].x, 16);
}

TEST_F(Layout, SymbolBulletsByEncodingAndFont)
{
    FontHandle *vera = nullptr;
    ASSERT_EQ(font_OpenFont(":::default_sans", 20, 0, 0, 0, 0, nullptr, nullptr, nullptr, &vera), 0);
    // The same kind may need different bytes: the cross is one byte in Latin-1 and two in UTF-8.
    // Under UTF-8 topaz falls back to simpler signs where Vera has the symbol, as with "*" for the
    // circle. A kind that is a plain character code, such as 0x263A, is written as UTF-8 in all
    // three cases.
    struct Row {
        int32_t kind;
        const char *latin1, *latin1Font, *unicode;
    } rows[] = {
        {BULLET_DASH, "- ", "- ", "- "},
        {BULLET_CROSS, "\xD7 ", "\xC3\x97 ", "\xC3\x97 "},
        {BULLET_CIRCLE, "* ", "* ", "\xE2\x80\xA2 "},
        {BULLET_BOX, "\xB7 ", "\xC2\xB7 ", "\xE2\x96\xAA "},
        {BULLET_CHECKMARK, "- ", "- ", "\xE2\x9C\x93 "},
        {BULLET_ARROW, "\xBB ", "\xC2\xBB ", "\xE2\x80\xA3 "},
        {BULLET_DIAMOND, "- ", "- ", "\xE2\x97\x86 "},
        {BULLET_HOLLOWCIRCLE, "- ", "- ", "\xE2\x97\xA6 "},
        {0x263A, "\xE2\x98\xBA ", "\xE2\x98\xBA ", "\xE2\x98\xBA "},
    };
    for (const Row &r : rows) {
        const struct {
            FontHandle *font;
            Encoding encoding;
            const char *want;
        } cases[] = {{topaz, ENCODING_ISO8859_1, r.latin1}, {topaz, ENCODING_UTF8, r.latin1Font},
                     {vera, ENCODING_UTF8, r.unicode}};
        for (const auto &c : cases) {
            reset(c.font);
            // Must come after reset(), which sets the encoding back to Latin-1.
            data.encoding = c.encoding;
            data.listMode = 1;
            data.listBullet[0] = r.kind;
            Laid l = lay("x");
            ASSERT_EQ(l.err, 0) << r.kind;
            ASSERT_EQ(l.runs.size(), 2u) << r.kind;
            EXPECT_EQ(l.runs[0].text, c.want) << r.kind << " encoding " << c.encoding;
        }
    }
}

TEST_F(Layout, EmptyTextsAndBulletKindNone)
{
    EXPECT_TRUE(lay("").runs.empty());
    data.listMode = 1;
    Laid l = lay("");
    ASSERT_EQ(l.err, 0);
    // In list mode an empty text is still one item, so its bullet is there without a text run.
    EXPECT_EQ(texts(l), "<- >");
    data.listBullet[0] = BULLET_NONE;
    l = lay("a");
    // Without a bullet the text starts at 0, with no room kept for a label.
    EXPECT_EQ(places(l), "a@0,0 ");
}

// Every allocation of a list layout failing in turn: ERR_MEM, and what was made is the caller's
// to free (the sanitizer sees no leak); with none failing the same text lays out.
TEST_F(Layout, EachAllocationFailureIsOutOfMemory)
{
    // The literal is split behind \xAD because a hexadecimal escape takes in all hex digits that
    // follow, and "ee" would become part of it.
    const char *text = "a [b]b[/b] c\n\tdd\xC2\xAD" "ee\n\t\tf\tg";
    // Each attempt needs a fresh record with recording on. The arrays are made here, before the
    // failure is armed, so the failing allocation falls within lay().
    auto setUp = [&] {
        reset(topaz);
        data.listMode = 1;
        data.encoding = ENCODING_UTF8;
        data.listBullet[1] = BULLET_NUMERIC;
        data.listBullet[2] = 0x2713;
        data.frame = 0;
        record();
    };
    setUp();
    // Tabs inside a line are refused in list mode: drop the last one.
    std::string t = text;
    t.replace(t.rfind('\t'), 1, " ");
    Options o;
    o.wrap = 32;
    Laid whole = lay(t, o);
    ASSERT_EQ(whole.err, 0);
    int32_t failures = 0;
    // Each round fails a later allocation. The first success means that the layout needs fewer
    // than n, so every one of them has had its turn; the bound just keeps the loop finite.
    for (uint32_t n = 1; n < 64; ++n) {
        setUp();
        os_FailNthAlloc(n);
        Laid l = lay(t, o);
        // Switched off at once, so that neither the checks nor the next setUp() can meet the
        // failure.
        os_FailNthAlloc(0);
        if (l.err == 0) {
            EXPECT_EQ(places(l), places(whole)) << n;
            break;
        }
        EXPECT_EQ(l.err, ERR_MEM) << n;
        ++failures;
    }
    // Guards against a loop that ends early: there must be at least one failing allocation for
    // each run of the complete layout.
    EXPECT_GE(failures, int32_t(whole.runs.size()));
}

TEST(ListNumbers, Labels)
{
    // Counters start at 0, so 9 prints as 10 and 1993 as the numeral for 1994. Letters repeat
    // after z instead of counting on: 26 is "aa" and 27 is "bb". The SINGLE kinds close with a
    // bracket and the DOUBLE ones are enclosed in a pair.
    struct Row {
        int32_t kind, counter;
        const char *want;
    } rows[] = {
        {BULLET_LALPHA, 0, "a. "},          {BULLET_LALPHA, 25, "z. "},        {BULLET_LALPHA, 26, "aa. "},
        {BULLET_LALPHA, 27, "bb. "},        {BULLET_UALPHASINGLE, 2, "C) "},   {BULLET_LALPHADOUBLE, 1, "(b) "},
        {BULLET_LROMAN, 2, "iii. "},        {BULLET_UROMANDOUBLE, 3, "(IV) "}, {BULLET_UROMANSINGLE, 8, "IX) "},
        {BULLET_LROMANDOUBLE, 1993, "(mcmxciv) "}, {BULLET_UROMAN, 4999, "MMMMM. "},
        {BULLET_NUMERIC, 9, "10. "},        {BULLET_NUMERICSINGLE, 0, "1) "},  {BULLET_NUMERICDOUBLE, 41, "(42) "},
    };
    for (const Row &r : rows) {
        char buffer[64];
        // Filled with a visible character, so a missing terminator would make the comparison fail.
        std::memset(buffer, 'x', sizeof buffer);
        txt_FormatListNumber(r.kind, r.counter, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, r.want) << r.kind << " " << r.counter;
    }
    // Labels are cut to 63 bytes.
    char buffer[64];
    // 26 * 80 is the letter a repeated 81 times, more than fits. 63 letters and the terminator
    // fill the 64 bytes.
    txt_FormatListNumber(BULLET_LALPHA, 26 * 80, buffer, sizeof buffer);
    EXPECT_EQ(std::strlen(buffer), 63u);
    EXPECT_EQ(std::string(buffer, 3), "aaa");
}

TEST_F(Layout, SoftHyphensAndZeroWidthSpaces)
{
    // The hyphen shows only at a break and must fit as well. "x aa-" is 40 wide and fits a wrap of
    // 40; at 32 it doesn't, so aa moves down and bb follows it without a hyphen. A soft hyphen
    // that isn't shown still splits the run, while a zero-width space splits it only at a break.
    // In Latin-1 the byte 0xAD stays an ordinary character.
    struct Row {
        Encoding encoding;
        const char *text;
        int32_t wrap;
        const char *places;
    } rows[] = {
        {ENCODING_UTF8, "aaa\xC2\xAD" "bbb", 40, "aaa-@0,0 bbb@0,8 "},
        {ENCODING_UTF8, "aaa\xC2\xAD" "bbb", 0, "aaa@0,0 bbb@24,0 "},
        {ENCODING_UTF8, "aa\xC2\xAD\xC2\xAD" "bb", 24, "aa-@0,0 bb@0,8 "},
        {ENCODING_UTF8, "\xC2\xAD" "aa", 24, "aa@0,0 "},
        {ENCODING_UTF8, "x aa\xC2\xAD" "bb", 40, "x aa-@0,0 bb@0,8 "},
        {ENCODING_UTF8, "x aa\xC2\xAD" "bb", 32, "x @0,0 aa@0,8 bb@16,8 "},
        {ENCODING_UTF8, "[b]aa[/b]\xC2\xAD" "bbb", 32, "aa@0,0 -@16,0 bbb@0,8 "},
        {ENCODING_UTF8, "aaa\xE2\x80\x8B" "bbb", 40, "aaa@0,0 bbb@0,8 "},
        {ENCODING_UTF8, "aaa\xE2\x80\x8B" "bbb", 0, "aaabbb@0,0 "},
        {ENCODING_ISO8859_1, "aaa\xAD" "bbb", 0, "aaa\xAD" "bbb@0,0 "},
    };
    for (const Row &r : rows) {
        reset(topaz);
        data.encoding = r.encoding;
        Options o;
        o.wrap = r.wrap;
        Laid l = lay(r.text, o);
        ASSERT_EQ(l.err, 0) << r.text;
        EXPECT_EQ(places(l), r.places) << r.text << " wrap " << r.wrap;
        // A shown hyphen is measured with its run.
        if (r.encoding == ENCODING_UTF8) {
            for (const LaidRun &run : l.runs) {
                // The shown hyphen is a single byte, so the number of bytes in the run is its
                // number of characters.
                EXPECT_EQ(run.width, 8 * int32_t(run.text.size())) << r.text << " " << run.text;
            }
        }
    }
    reset(topaz);
    data.encoding = ENCODING_UTF8;
    Laid l = lay("aaa\xC2\xAD" "bbb", Options{40});
    ASSERT_EQ(l.runs.size(), 2u);
    // Marks the run that ends in a shown hyphen, not the one that continues the word.
    EXPECT_EQ(l.runs[0].softHyphen, 1u);
    EXPECT_EQ(l.runs[1].softHyphen, 0u);
    EXPECT_EQ(l.runs[1].wordStart, 1u);
}

TEST_F(Layout, TrailingBlanksAndJustifiedRuns)
{
    // Plain text aligned left keeps the blank at a wrapped line's end. It is dropped when the text
    // is underlined, centred, right-aligned or justified, but a blank before a newline stays even
    // in centred text. Justified text gets one run per word, with the blanks left out of the runs.
    struct Row {
        const char *text;
        int32_t align;
        const char *places;
    } rows[] = {
        {"aaa bbb", LEFT, "aaa @0,0 bbb@0,8 "},
        {"[u]aaa bbb", LEFT, "aaa@0,0 bbb@0,8 "},
        {"aaa bbb", CENTER, "aaa@0,0 bbb@0,8 "},
        {"aaa bbb", RIGHT, "aaa@0,0 bbb@0,8 "},
        {"aa \nbb", CENTER, "aa @0,0 bb@0,8 "},
        // A run of blanks alone at a line's end goes.
        {"aa[u] [/u]bbbb", LEFT, "aa@0,0 bbbb@0,8 "},
        {"aa bb  cc dd", JUSTIFIED, "aa@0,0 bb@24,0 cc@0,8 dd@24,8 "},
    };
    for (const Row &r : rows) {
        reset(topaz);
        Options o;
        o.wrap = 40;
        o.align = r.align;
        Laid l = lay(r.text, o);
        ASSERT_EQ(l.err, 0) << r.text;
        EXPECT_EQ(places(l), r.places) << r.text;
        for (const LaidRun &run : l.runs) {
            // A run that lost its blank must be measured again: "aaa" is 24 wide, not the 32 it
            // had with the blank.
            EXPECT_EQ(run.width, 8 * int32_t(run.text.size())) << r.text << " " << run.text;
        }
    }
    reset(topaz);
    Options o;
    o.align = JUSTIFIED;
    Laid l = lay("aa bb  cc", o);
    // The gaps live on in the positions: bb ends at 24 + 16 = 40 and two blanks put cc at 56.
    EXPECT_EQ(places(l), "aa@0,0 bb@24,0 cc@56,0 ");
    for (const LaidRun &r : l.runs) {
        EXPECT_EQ(r.wordStart, 1u) << r.text;
    }
    EXPECT_EQ(l.blank, 8);
    // The end is where the last word stops: 56 + 16 = 72.
    EXPECT_EQ(l.endX, 72);
}

}  // namespace
