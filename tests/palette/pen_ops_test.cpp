// Every pen operation over every palette source that exists: palette objects, brushes, background
// pictures, the current display through its picture and through its double buffer.
#include <gtest/gtest.h>

#include <functional>

#include "pen_fixture.h"

using namespace pentest;

namespace {

// The order matters: the values index the names in sourceName and the pen3 colours in rows.
enum Source { PAL, BRUSH, BGPIC, DISP, DBUF };

const char *sourceName(Source s)
{
    static const char *names[] = {"palette", "brush", "bgpic", "display", "double buffer"};
    return names[s];
}

// The palette fields of a source as the test reads them back.
struct View {
    // These point into the live objects, so a View is valid until the next command or TearDown.
    const uint32_t *colors;
    EngineBitmap *pens;
    int32_t depth;
    int32_t transparentPen;  // -2: the source has no such field here
    int32_t cycleCount;
    int32_t width, height;
};

// One command on one source with the code, result and state expected afterwards. check runs for
// failing commands too, which is how a row shows that a refused command changed nothing.
struct Row {
    Source source;
    const char *command;
    std::vector<Arg> args;
    int32_t code;
    double value;  // NaN: no result expected
    std::function<void(const View &, PenCommands &)> check;
    bool redrawn = false;  // a picture shown on the display is redrawn
};

struct Table : PenCommands {
    BrushNode *b = nullptr;
    BGPicNode *loose = nullptr, *shown = nullptr;
    DisplayRecord *d = nullptr;
    PaletteNode *pal = nullptr;

    // Builds the same set of objects for all sources and then makes one of them the palette
    // source. The sizes and depths agree (4 x 2, depth 4), so most expectations in rows can be
    // shared.
    void setUpSource(Source s)
    {
        pal = palette(1, 4, 0x111111);
        palette(2, 8, 0x000101, 9);
        b = brush(1, 4, 2, 4);
        // Differs from the pens 7, 9 and -1 that the rows set, so a missing change shows.
        b->transparentColor = 5;
        loose = picture(5, 4, 2, 4);
        shown = picture(6, 4, 2, 4);
        d = display(1, shown, true);
        switch (s) {
        case PAL:
            // Selection goes through the command itself, so these rows also depend on
            // selectpalette working.
            ASSERT_EQ(code("selectpalette", {num(OBJ_PALETTE), num(1)}), 0);
            break;
        case BRUSH:
            ASSERT_EQ(code("selectpalette", {num(OBJ_BRUSH), num(1)}), 0);
            break;
        case BGPIC:
            ASSERT_EQ(code("selectpalette", {num(OBJ_BGPIC), num(5)}), 0);
            break;
        case DBUF:
            // No selection command is needed: the source is still the display, whose output is now
            // a plane filled with pen 3.
            doubleBuffer(d, 3);
            break;
        // SetUp has already made the display the source, and its picture is the current output.
        case DISP:
            break;
        }
    }

    // Reads the objects directly rather than through commands, so a getter can't hide a wrong
    // setter.
    View view(Source s)
    {
        switch (s) {
        case PAL:
            return {pal->colors, nullptr, pal->depth, pal->transparentPen, pal->cycleCount, 0, 0};
        case BRUSH:
            return {b->bitmaps.palette, b->bitmaps.pens, b->depth, b->transparentColor, int32_t(b->colourRangeCount),
                    4, 2};
        case BGPIC:
            return {loose->target.palette, loose->target.source.pens, loose->target.depth, loose->transparentColor,
                    int32_t(loose->colourRangeCount), 4, 2};
        case DISP:
            return {shown->target.palette, shown->target.source.pens, shown->target.depth, shown->transparentColor,
                    int32_t(shown->colourRangeCount), 4, 2};
        case DBUF:
            // Colours and depth come from the picture and the pens from the buffer. -2 and -1 mark
            // fields that don't apply, so rows for this source must not check them.
            return {shown->target.palette, d->doubleBuffer.pens, shown->target.depth, -2, -1, 4, 2};
        }
        return {};
    }
};

auto colourIs(int32_t pen, uint32_t colour)
{
    // Captures by value, because the function is stored in a Row and runs after the arguments are
    // gone.
    return [=](const View &v, PenCommands &) { EXPECT_EQ(v.colors[pen], colour) << "pen " << pen; };
}

auto pensAre(std::vector<uint8_t> pens)
{
    return [=](const View &v, PenCommands &) { EXPECT_EQ(PenCommands::bytesOf(v.pens, v.width, v.height), pens); };
}

auto nothing()
{
    return [](const View &, PenCommands &) {};
}

// Palette 2 (depth 8, colours i * 0x000101, transparent pen 9) set onto the source.
auto tookPalette2(bool withTransparentPen)
{
    return [=](const View &v, PenCommands &) {
        EXPECT_EQ(v.depth, 8);
        // Pen 200 lies beyond the 16 pens of depth 4, so it shows that the larger palette arrived:
        // 200 * 0x000101 is 0x00C8C8.
        EXPECT_EQ(v.colors[200], 200u * 0x000101u);
        if (withTransparentPen) {
            EXPECT_EQ(v.transparentPen, 9);
        }
    };
}

const std::vector<uint8_t> kCounting = {0, 1, 2, 3, 4, 5, 6, 7};

std::vector<Row> rows()
{
    std::vector<Row> r;
    // NaN compares unequal to itself, so the test has to recognise it with isnan.
    const double none = NAN;
    // Pen 3 of each source before the change: palette 0x333333, brush 0x030609, pictures 0x090603.
    const uint32_t pen3[] = {0x333333, 0x030609, 0x090603, 0x090603, 0x090603};
    for (Source s : {PAL, BRUSH, BGPIC, DISP, DBUF}) {
        // The top byte of 0xFFABCDEF is dropped and the colour is stored as 0xABCDEF. Among these
        // sources the display's picture is the one that gets redrawn.
        r.push_back({s, "setpen", {num(3), num(0xFFABCDEF)}, 0, none, colourIs(3, 0xABCDEF), s == DISP});
        r.push_back({s, "getpen", {num(3)}, 0, double(pen3[s]), colourIs(3, pen3[s])});
        // Depth 4 allows 16 pens, 0 to 15, so 16 is the first one out of range.
        r.push_back({s, "getpen", {num(16)}, ERR_PENRANGE, none, nothing()});
        // The transparent pen moves along with the palette for palette objects, brushes and
        // selected pictures, but is not checked for the display and its buffer.
        r.push_back({s, "setpalette", {num(2)}, 0, none, tookPalette2(s != DBUF && s != DISP), s == DISP});
        r.push_back({s, "setcycletable", {ranges({{1, 3}})}, s == DBUF ? ERR_WRONGUSAGE : 0, none,
                     [s](const View &v, PenCommands &) {
                         if (s != DBUF) {
                             EXPECT_EQ(v.cycleCount, 1);
                         }
                     }});
        // The upper end is included in the range, so 16 fails at depth 4, and the cycle table
        // stays empty.
        r.push_back({s, "setcycletable", {ranges({{1, 16}})}, s == DBUF ? ERR_WRONGUSAGE : ERR_PENRANGE, none,
                     [s](const View &v, PenCommands &) {
                         if (s != DBUF) {
                             EXPECT_EQ(v.cycleCount, 0);
                         }
                     }});
    }
    // Pixels: none in a palette object; a picture shown on a display keeps its pixels.
    r.push_back({PAL, "readpen", {num(1), num(0)}, ERR_WRONGUSAGE, none, nothing()});
    r.push_back({PAL, "writepen", {num(1), num(0), num(2)}, ERR_WRONGUSAGE, none, nothing()});
    r.push_back({PAL, "getfreepen", {}, ERR_WRONGUSAGE, none, nothing()});
    for (Source s : {BRUSH, BGPIC, DISP}) {
        // Rows are 4 pens wide, so x = 2, y = 1 reads element 1 * 4 + 2 = 6, which holds pen 6.
        r.push_back({s, "readpen", {num(2), num(1)}, 0, 6, pensAre(kCounting)});
        // x = 4 is just past the right edge: the command succeeds and gives -1.
        r.push_back({s, "readpen", {num(4), num(0)}, 0, -1, nothing()});
        // The pixels use pens 0 to 7, so the lowest unused pen is 8. The double buffer below uses
        // pen 3 alone, so there it is 0.
        r.push_back({s, "getfreepen", {}, 0, 8, nothing()});
    }
    r.push_back({DBUF, "readpen", {num(2), num(1)}, 0, 3, nothing()});
    r.push_back({DBUF, "getfreepen", {}, 0, 0, nothing()});
    for (Source s : {BRUSH, BGPIC})
        r.push_back({s, "writepen", {num(1), num(0), num(9)}, 0, none, pensAre({0, 9, 2, 3, 4, 5, 6, 7})});
    // The refusal leaves the pixels alone; the same write to the double buffer in the next row
    // changes element 1.
    r.push_back({DISP, "writepen", {num(1), num(0), num(9)}, ERR_SELECTBGPIC2, none, pensAre(kCounting)});
    r.push_back({DBUF, "writepen", {num(1), num(0), num(9)}, 0, none, pensAre({3, 9, 3, 3, 3, 3, 3, 3})});
    r.push_back({BRUSH, "writepen", {num(1), num(0), num(16)}, ERR_PENRANGE, none, pensAre(kCounting)});
    // The transparent pen.
    for (Source s : {PAL, BRUSH, BGPIC}) {
        r.push_back({s, "settransparentpen", {num(7)}, 0, none,
                     [](const View &v, PenCommands &) { EXPECT_EQ(v.transparentPen, 7); }});
        // 4294967295 is 0xFFFFFFFF, which as a signed 32-bit value is -1, the mark for no
        // transparent pen. It is accepted although it is far above the pen range.
        r.push_back({s, "settransparentpen", {num(4294967295.0)}, 0, none,
                     [](const View &v, PenCommands &) { EXPECT_EQ(v.transparentPen, -1); }});
        r.push_back({s, "settransparentpen", {num(16)}, ERR_PENRANGE, none, nothing()});
    }
    r.push_back({DISP, "settransparentpen", {num(7)}, ERR_WRONGUSAGE, none,
                 [](const View &v, PenCommands &) { EXPECT_EQ(v.transparentPen, -1); }});
    r.push_back({DBUF, "settransparentpen", {num(7)}, ERR_WRONGUSAGE, none, nothing()});
    // The depth.
    for (Source s : {BRUSH, BGPIC})
        r.push_back({s, "setdepth", {num(2), opts({{"remap", 0}, {"clippen", 1}})}, 0, none,
                     [](const View &v, PenCommands &c) {
                         EXPECT_EQ(v.depth, 2);
                         // Depth 2 leaves pens 0 to 3. With remap off, pens 4 to 7 all become the
                         // given clippen 1 and the lower ones stay. pensAre returns a check, which
                         // is called at once.
                         pensAre({0, 1, 2, 3, 1, 1, 1, 1})(v, c);
                     }});
    // A palette object has no pixels, so its depth changes without any clipping options.
    r.push_back({PAL, "setdepth", {num(2)}, 0, none, [](const View &v, PenCommands &) { EXPECT_EQ(v.depth, 2); }});
    r.push_back({PAL, "setdepth", {num(9)}, ERR_DEPTHRANGE, none,
                 [](const View &v, PenCommands &) { EXPECT_EQ(v.depth, 4); }});
    r.push_back({DISP, "setdepth", {num(8)}, ERR_SELECTBGPIC2, none,
                 [](const View &v, PenCommands &) { EXPECT_EQ(v.depth, 4); }});
    r.push_back({DBUF, "setdepth", {num(8)}, ERR_WRONGUSAGE, none,
                 [](const View &v, PenCommands &) { EXPECT_EQ(v.depth, 4); }});
    // Remapping is refused where there are no pixels to remap.
    r.push_back({PAL, "setpalette", {num(2), opts({{"remap", 1}})}, ERR_WRONGUSAGE, none, nothing()});
    r.push_back({DBUF, "setpalette", {num(2), opts({{"remap", 1}})}, ERR_WRONGUSAGE, none, nothing()});
    // A shown picture answers with the code that writepen and setdepth give for it too, not with
    // ERR_WRONGUSAGE.
    r.push_back({DISP, "setpalette", {num(2), opts({{"remap", 1}})}, ERR_SELECTBGPIC2, none, nothing()});
    return r;
}

TEST(PenOpsTable, EveryOperationOnEverySource)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(std::string(sourceName(row.source)) + " " + row.command);
        // testing::Test leaves TestBody pure virtual, so an empty one is needed to create the
        // fixture by hand. A new object per row keeps the changes of one row out of the next.
        struct One : Table {
            void TestBody() override {}
        } t;
        t.SetUp();
        t.setUpSource(row.source);
        const Ran r = t.run(row.command, row.args);
        EXPECT_EQ(r.code, row.code);
        if (!std::isnan(row.value)) {
            EXPECT_EQ(r.value, row.value);
        } else if (row.code == 0) {
            // Checked for successful commands alone; after an error the first result is left open.
            EXPECT_TRUE(std::isnan(r.value)) << "no result expected";
        }
        // The view is taken after the command, since a command may replace the palette or the pen
        // plane.
        row.check(t.view(row.source), t);
        if (row.redrawn) {
            // Exactly one refresh since SetUp, so setUpSource must cause none itself.
            ASSERT_EQ(refreshes().size(), 1u);
            EXPECT_EQ(refreshes()[0].first, t.d);
            EXPECT_EQ(refreshes()[0].second, PALREFRESH_ALL);
        } else {
            EXPECT_TRUE(refreshes().empty()) << "nothing shows the change";
        }
        // GoogleTest doesn't know this inner fixture, so SetUp and TearDown are called by hand.
        // The display, brush and picture lists are global and must be empty again before the next
        // row.
        t.TearDown();
    }
}

}  // namespace
