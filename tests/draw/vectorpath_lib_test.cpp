// The vectorpath library's commands: the element stream byte for byte, its growth, copying and
// appending, the items a path iterates as, the settings and the lookup errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "core/player/plr_libtable.h"
#include "draw/path_fixture.h"
#include "vm/err/err.h"
#include "vm/vm_const.h"
#include "vm/err/err_codes.h"

using namespace pathtest;

namespace {

// The rows run against one path and the expected bytes pile up, so each row checks its own element
// and also that the elements before it stayed as they were.
TEST_F(PathLib, EachCommandAppendsItsElementInTheHostsOrder)
{
    // element holds the bytes of this element alone, without the four zero bytes that end a
    // stream; those are added just before the comparison.
    struct Case {
        const char *command;
        std::vector<Arg> args;  // after the path id
        Bytes element;
    };
    // Each element opens with its kind as a 32-bit word. Moves, lines and curves follow it with 1
    // for the Rel commands and 0 otherwise. An arc's last word is its direction: 1 when the
    // argument is left out, and cut toward zero when given, so -2.7 is stored as -2. The last box
    // row sets all four corners to 30 through roundlevel, then cornera -4 is held at 0 and cornerc
    // 150 at 100, which gives 0, 30, 100, 30.
    const Case cases[] = {
        {"MoveTo", {1.5, -2.0}, Bytes().u32(1).u32(0).f64(1.5).f64(-2.0)},
        {"RelMoveTo", {3.0, 4.25}, Bytes().u32(1).u32(1).f64(3.0).f64(4.25)},
        {"LineTo", {-7.0, 1e6}, Bytes().u32(2).u32(0).f64(-7.0).f64(1e6)},
        {"RelLineTo", {0.125, 0.0}, Bytes().u32(2).u32(1).f64(0.125).f64(0.0)},
        {"CurveTo", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0},
         Bytes().u32(3).u32(0).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6)},
        {"RelCurveTo", {-1.0, -2.0, -3.0, -4.0, -5.0, -6.5},
         Bytes().u32(3).u32(1).f64(-1).f64(-2).f64(-3).f64(-4).f64(-5).f64(-6.5)},
        {"StartSubPath", {}, Bytes().u32(5)},
        {"ClosePath", {}, Bytes().u32(6)},
        {"AddArcToPath", {10.0, 20.0, 5.0, 6.0, 45.0, 90.0},
         Bytes().u32(7).f64(10).f64(20).f64(5).f64(6).f64(45).f64(90).u32(1)},
        {"AddArcToPath", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, -2.7},
         Bytes().u32(7).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).u32(uint32_t(-2))},
        {"AddEllipseToPath", {8.0, 9.0, 3.0, 2.0},
         Bytes().u32(7).f64(8).f64(9).f64(3).f64(2).f64(0).f64(360).u32(1)},
        {"AddBoxToPath", {1.0, 2.0, 30.0, 40.0},
         Bytes().u32(8).f64(1).f64(2).f64(30).f64(40).u32(0).u32(0).u32(0).u32(0)},
        {"AddBoxToPath", {0.0, 0.0, 10.0, 10.0, Options{{"roundlevel", 30}, {"cornerc", 150}, {"cornera", -4}}},
         Bytes().u32(8).f64(0).f64(0).f64(10).f64(10).u32(0).u32(30).u32(100).u32(30)},
    };
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    std::vector<uint8_t> expected;
    for (const Case &c : cases) {
        const Bytes &element = c.element;
        std::vector<Arg> args{1.0};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const uint32_t usedBefore = path_UsedBytes(path(1));
        ASSERT_EQ(code(c.command, args), 0) << c.command;
        // The sizes every reader steps by.
        const std::string name = c.command;
        const uint32_t size = name.find("Curve") != std::string::npos || name == "AddArcToPath" ||
                                      name == "AddEllipseToPath"
                                  ? 56
                              : name == "AddBoxToPath"                          ? 52
                              : name == "StartSubPath" || name == "ClosePath" ? 4
                                                                              : 24;
        EXPECT_EQ(path_UsedBytes(path(1)) - usedBefore, size) << c.command;
        expected.insert(expected.end(), element.b.begin(), element.b.end());
        // The end mark goes on a copy because the next element is written over it; expected itself
        // must stay free of marks between elements. The used byte count leaves the mark out as
        // well.
        std::vector<uint8_t> withEnd = expected;
        withEnd.insert(withEnd.end(), 4, 0);
        EXPECT_EQ(stream(1), withEnd) << "after " << c.command;
    }
}

// The five areas equal the text length rounded up to a multiple of four, plus four. So "abc" takes
// 4 + 4 = 8 bytes although the text and its NUL would fit in 4; a reader that rounds length + 1
// instead would land inside the element.
TEST_F(PathLib, TextAreasAreTheTextItsNulAndPadding)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    struct Case {
        const char *text;
        uint32_t area;
    } cases[] = {{"abc", 8}, {"abcd", 8}, {"abcdefg", 12}, {"", 4}, {"abcdefgh", 12}};
    const ObjectId id{1, nullptr};
    // Its address is just a recognisable pointer value to find again in the stream.
    int marker = 0;
    std::vector<uint8_t> expected;
    for (const Case &c : cases) {
        // The operands are given in the order the element stores them: pointer, size, text.
        const PathOperand ops[] = {{PATHOP_POINTER, 0, 0, nullptr, &marker},
                                   {PATHOP_INT, 17, 0, nullptr, nullptr},
                                   {PATHOP_STRING, 0, 0, c.text, nullptr}};
        ASSERT_EQ(path_AddElement(&id, PATHEL_TEXT, 3, ops), 0);
        const Bytes element = Bytes().u32(9).ptr(&marker).u32(17).text(c.text, c.area);
        // The kind and size words make up the 8; the pointer's width depends on the platform, so
        // this element has no fixed size across builds.
        EXPECT_EQ(element.b.size(), 8 + sizeof(void *) + c.area);
        expected.insert(expected.end(), element.b.begin(), element.b.end());
    }
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(stream(1), expected);
    // Reaching the third item means the iterator stepped correctly over two padded texts. The size
    // and the text show up in the item, the pointer does not.
    EXPECT_EQ(allItems(1.0)[2], "size=17 text=\"abcdefg\" type=\"Text\"");
}

TEST_F(PathLib, TheBufferGrowsByAtLeastAKilobyte)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    // A new path owns no buffer; the first element allocates it. Code that looks at the stream of
    // an empty path has to expect null.
    EXPECT_EQ(path(1)->capacity, 0u);
    EXPECT_EQ(path(1)->stream, nullptr);
    ASSERT_EQ(code("MoveTo", {1.0, 0.0, 0.0}), 0);
    EXPECT_EQ(path(1)->capacity, 1024u);
    // 24-byte elements until fewer than 128 bytes are free: 37 of them leave 136, 38 leave 112.
    for (int i = 1; i < 38; i++)
        ASSERT_EQ(code("LineTo", {1.0, double(i), 0.0}), 0);
    // 38 * 24 = 912 bytes are used and 112 are free, yet the capacity is unchanged: room is
    // checked before an element is added, not after.
    EXPECT_EQ(path_UsedBytes(path(1)), 38u * 24);
    EXPECT_EQ(path(1)->capacity, 1024u);
    // ClosePath needs just 4 bytes and would fit into the 112 left, but fewer than 128 free bytes
    // already trigger the growth.
    ASSERT_EQ(code("ClosePath", {1.0}), 0);
    EXPECT_EQ(path(1)->capacity, 2048u);

    // A text whose element needs more than a kilobyte grows the buffer by exactly that need.
    const uint32_t freeBefore = path(1)->capacity - path_UsedBytes(path(1));
    const std::string text(1100, 'x');
    const PathOperand ops[] = {{PATHOP_POINTER, 0, 0, nullptr, nullptr},
                               {PATHOP_INT, 8, 0, nullptr, nullptr},
                               {PATHOP_STRING, 0, 0, text.c_str(), nullptr}};
    // The same 128 bytes of headroom plus the text's own area. With 916 bytes used, 2048 - 916 =
    // 1132 are free, which is less than 128 plus the 1101 bytes that the text and its NUL need at
    // least.
    const uint32_t need = 128 + plug_PathTextArea(1100);
    // Guards the set-up: if the text fitted, the capacity check below would say nothing about
    // growth.
    ASSERT_LT(freeBefore, need);
    const std::vector<uint8_t> before = stream(1);
    const ObjectId id{1, nullptr};
    ASSERT_EQ(path_AddElement(&id, PATHEL_TEXT, 3, ops), 0);
    EXPECT_EQ(path(1)->capacity, 2048u + need);
    const std::vector<uint8_t> after = stream(1);
    ASSERT_GT(after.size(), before.size());
    // The last four bytes of the old stream are its end mark, which the new element overwrites, so
    // they are left out when checking that growth carried the contents over.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 4, after.begin()));
}

TEST_F(PathLib, CopyTakesTheWholeCapacityAndAppendRoomForUsedPlusFour)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 5.0, 6.0}), 0);
    ASSERT_EQ(code("AddCircleToPath", {1.0, 1.0, 2.0, 3.0}), 0);
    ASSERT_EQ(code("CopyPath", {1.0, 2.0}), 0);
    // The source uses 24 + 56 = 80 bytes, but the copy gets the full 1024 and can take more
    // elements without growing at once.
    EXPECT_EQ(path(2)->capacity, 1024u);
    EXPECT_EQ(stream(2), stream(1));
    // Buffer and settings must be separate allocations, since either path can be freed or changed
    // while the other lives on.
    EXPECT_NE(path(2)->stream, path(1)->stream);
    EXPECT_NE(path(2)->settings, path(1)->settings);

    // 80 used bytes into a path with 1024 - 24 free: no growth.
    ASSERT_EQ(code("StartPath", {3.0}), 0);
    ASSERT_EQ(code("LineTo", {3.0, 9.0, 9.0}), 0);
    ASSERT_EQ(code("AppendPath", {3.0, 1.0}), 0);
    EXPECT_EQ(path(3)->capacity, 1024u);
    std::vector<uint8_t> want = Bytes().u32(2).u32(0).f64(9).f64(9).b;
    std::vector<uint8_t> one = stream(1);
    // The destination's own end mark disappears under the appended elements, and the source's
    // stream brings the one mark that closes the result.
    want.insert(want.end(), one.begin(), one.end());
    EXPECT_EQ(stream(3), want);
    EXPECT_EQ(stream(1), one);  // the source keeps its elements

    // An empty destination grows by a kilobyte; a source of more than 1020 used bytes makes
    // the room exactly used + 4.
    ASSERT_EQ(code("StartPath", {4.0}), 0);
    ASSERT_EQ(code("AppendPath", {4.0, 1.0}), 0);
    EXPECT_EQ(path(4)->capacity, 1024u);
    ASSERT_EQ(code("StartPath", {5.0}), 0);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(code("LineTo", {5.0, double(i), 1.0}), 0);
    ASSERT_EQ(path_UsedBytes(path(5)), 1200u);
    ASSERT_EQ(code("StartPath", {6.0}), 0);
    ASSERT_EQ(code("AppendPath", {6.0, 5.0}), 0);
    // 1200 used bytes plus 4 for the end mark. This exceeds the 1024 minimum, so the need itself
    // is what gets allocated, with no spare room.
    EXPECT_EQ(path(6)->capacity, 1204u);
    EXPECT_EQ(stream(6), stream(5));

    // Nothing to append changes nothing.
    ASSERT_EQ(code("StartPath", {7.0}), 0);
    const std::vector<uint8_t> three = stream(3);
    ASSERT_EQ(code("AppendPath", {3.0, 7.0}), 0);
    EXPECT_EQ(stream(3), three);
    EXPECT_EQ(path(3)->capacity, 1024u);
}

TEST_F(PathLib, StartPathMakesReplacesAndChecksItsArgument)
{
    // A nil id asks for an automatic path, whose handle comes back as a light userdata. Leaving
    // the argument out altogether raises an error, as checked further down.
    mvtest::CommandStatus s = call("StartPath", {Nil{}});
    ASSERT_EQ(s.raised, 0);
    ASSERT_EQ(s.returned, 0);
    ASSERT_EQ(vm_Type(L, 1), VT_LIGHTUSERDATA);
    void *handle = vm_ToUserdata(L, 1);
    // An automatic path is looked up with number 0 and its handle; a numbered one uses its number
    // and a null handle.
    VectorPath *automatic = path(ObjectId{0, handle});
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->header.type, OBJ_VECTORPATH);
    // The handle a script holds is the address of the path itself.
    EXPECT_EQ(automatic->header.handle, static_cast<void *>(automatic));

    EXPECT_NE(call("StartPath").raised, 0);

    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 1.0, 1.0}), 0);
    // Path 1 exists and has an element at this point. Starting it again must replace it: the count
    // stays at two with the automatic path, and the new path 1 is empty. A numbered start also
    // leaves no result on the stack.
    s = call("StartPath", {1.0});
    EXPECT_EQ(s.returned, 0);
    EXPECT_EQ(s.results, 0);
    EXPECT_EQ(pathCount(), 2);
    ASSERT_EQ(code("IsPathEmpty", {1.0}), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 1);
    // New paths go to the tail.
    EXPECT_EQ(path_List, &automatic->header);
    EXPECT_EQ(path_List->next, &path(1)->header);

    // The automatic path answers to its handle.
    ASSERT_EQ(code("LineTo", {handle, 2.0, 3.0}), 0);
    ASSERT_EQ(code("IsPathEmpty", {handle}), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 0);
}

TEST_F(PathLib, MissingPathsNameTheirNumber)
{
    ASSERT_EQ(call("StartPath", {Nil{}}).returned, 0);
    void *handle = vm_ToUserdata(L, 1);
    // Freeing the path while keeping its handle gives a stale handle to look up below.
    ASSERT_EQ(code("FreePath", {handle}), 0);
    const char *commands[] = {"FreePath", "ClearPath", "IsPathEmpty", "StartSubPath", "NormalizePath",
                              "GetPathExtents", "GetCurrentPoint", "PathItems"};
    // The way the path is named decides the error: an unknown number gives ERR_FINDPATH with the
    // number in the message, a stale handle gives ERR_FINDARRAY. The text is fetched right after
    // the failing number lookup, before the handle lookup sets another error.
    for (const char *c : commands) {
        EXPECT_EQ(code(c, {7.0}), ERR_FINDPATH) << c;
        char text[128];
        err_GetErrorText(ERR_FINDPATH, text, sizeof text);
        EXPECT_STREQ(text, "Could not find path 7!") << c;
        EXPECT_EQ(code(c, {handle}), ERR_FINDARRAY) << c;
    }
    EXPECT_EQ(code("MoveTo", {3.0, 1.0, 1.0}), ERR_FINDPATH);
    EXPECT_EQ(code("CopyPath", {3.0, Nil{}}), ERR_FINDPATH);
    // A failed lookup must not leave a path behind, which matters most for CopyPath, whose nil
    // destination asks for a new one.
    EXPECT_EQ(pathCount(), 0);
}

// Copying onto an existing number frees that path first, so a copy of a path onto itself would
// lose its source. The check therefore has to come before anything is freed, and the unchanged
// stream and count show that it does.
TEST_F(PathLib, ThePathItselfTwiceIsWrongUsage)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 1.0, 2.0}), 0);
    const std::vector<uint8_t> before = stream(1);
    EXPECT_EQ(code("CopyPath", {1.0, 1.0}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("AppendPath", {1.0, 1.0}), ERR_WRONGUSAGE);
    EXPECT_EQ(stream(1), before);
    EXPECT_EQ(pathCount(), 1);
    // Copying onto a number frees the path of that number first.
    ASSERT_EQ(code("StartPath", {2.0}), 0);
    // Path 2 gets a different element, so that matching streams afterwards can come from the copy
    // alone.
    ASSERT_EQ(code("ClosePath", {2.0}), 0);
    ASSERT_EQ(code("CopyPath", {1.0, 2.0}), 0);
    EXPECT_EQ(stream(2), before);
    EXPECT_EQ(pathCount(), 2);
}

TEST_F(PathLib, ACopyKeepsItsElementsAndSettingsAfterItsSourceGoes)
{
    // The dashes are set before StartPath because a path takes its settings at the moment it is
    // made.
    ASSERT_EQ(code("SetDash", {1.0, 3.0, 4.0}), 0);
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("AddCircleToPath", {1.0, 10.0, 20.0, 5.0}), 0);
    mvtest::CommandStatus s = call("CopyPath", {1.0, Nil{}});
    ASSERT_EQ(s.returned, 0);
    ASSERT_EQ(vm_Type(L, 1), VT_LIGHTUSERDATA);
    void *copy = vm_ToUserdata(L, 1);
    ASSERT_EQ(code("FreePath", {1.0}), 0);
    const std::vector<std::string> items = allItems(copy);
    ASSERT_EQ(items.size(), 1u);
    // A circle is stored as an arc from 0 to 360 with both radii equal, so it iterates as an Arc.
    EXPECT_EQ(items[0], "clockwise=1 end=360 ra=5 rb=5 start=0 type=\"Arc\" xc=10 yc=20");
    const PathSettings *settings = path(ObjectId{0, copy})->settings;
    ASSERT_EQ(settings->vector.dashCount, 2);
    EXPECT_EQ(settings->vector.dashArray[0], 3.0);
    EXPECT_EQ(settings->vector.dashArray[1], 4.0);
    // The current style and the copy each own a dash array; sharing one would leave a dangling
    // pointer once either is replaced or freed.
    EXPECT_NE(settings->vector.dashArray, path_GetCurrentStyle()->vector.dashArray);
}

TEST_F(PathLib, ItemsGiveEveryKindsFields)
{
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 1.5, 2.0}), 0);
    ASSERT_EQ(code("RelLineTo", {1.0, -3.0, 4.0}), 0);
    ASSERT_EQ(code("RelCurveTo", {1.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}), 0);
    ASSERT_EQ(code("StartSubPath", {1.0}), 0);
    const ObjectId id{1, nullptr};
    // An unused element and one of kind 77 go in without operands. Both are accepted and each
    // takes one step of the loop, so the iterator has to move past them and still read the
    // ClosePath that follows.
    ASSERT_EQ(path_AddElement(&id, PATHEL_UNUSED, 0, nullptr), 0);
    ASSERT_EQ(path_AddElement(&id, 77, 0, nullptr), 0);
    ASSERT_EQ(code("ClosePath", {1.0}), 0);
    // The sweep is stored as given: the end angle -20 is not brought into the range 0 to 360, and
    // a direction of 0 reads back as clockwise=0.
    ASSERT_EQ(code("AddArcToPath", {1.0, 1.0, 2.0, 3.0, 4.0, 10.0, -20.0, 0.0}), 0);
    // Corners left out are 0 and fractions are cut, so cornerb 12.9 becomes 12. The round table
    // counts from 0, with cornerb at 1 and cornerd at 3.
    ASSERT_EQ(code("AddBoxToPath", {1.0, 5.0, 6.0, 7.0, 8.0, Options{{"cornerb", 12.9}, {"cornerd", 100}}}), 0);
    const std::vector<std::string> want = {
        "rel=0 type=\"MoveTo\" x=1.5 y=2",
        "rel=1 type=\"LineTo\" x=-3 y=4",
        "rel=1 type=\"CurveTo\" x1=1 x2=3 x3=5 y1=2 y2=4 y3=6",
        "type=\"NewSubPath\"",
        "",
        "",
        "type=\"ClosePath\"",
        "clockwise=0 end=-20 ra=3 rb=4 start=10 type=\"Arc\" xc=1 yc=2",
        "height=8 round={0=0 1=12 2=0 3=100} type=\"Box\" width=7 x=5 y=6",
    };
    EXPECT_EQ(allItems(1.0), want);
    // Clearing removes the elements but keeps the path, so later commands on the same id still
    // find it.
    ASSERT_EQ(code("ClearPath", {1.0}), 0);
    EXPECT_TRUE(allItems(1.0).empty());
    ASSERT_EQ(code("IsPathEmpty", {1.0}), 0);
    EXPECT_EQ(vm_ToNumber(L, 1), 1);
}

// The loop body may clear, free, restart or grow the path; the iterator then walks whatever the
// path holds at its offset, or stops, and never reads a released buffer.
TEST_F(PathLib, ItemsSurviveThePathChangingUnderTheLoop)
{
    struct Case {
        const char *name;
        std::function<void()> change;
        // What the loop should still yield after the change. The growing case leaves this empty
        // and builds its sixty items in the test body.
        std::vector<std::string> rest;
    };
    // The iterator has read two 24-byte lines when the change happens, so it stands at byte 48.
    // What comes next depends on whether the path, looked up again, has an element there.
    const Case cases[] = {
        {"cleared", [&] { code("ClearPath", {1.0}); }, {}},
        {"freed", [&] { code("FreePath", {1.0}); }, {}},
        {"restarted shorter",
         [&] {
             // One move fills bytes 0 to 23, which lies before offset 48, so the loop ends.
             code("StartPath", {1.0});
             code("MoveTo", {1.0, 9.0, 9.0});
         },
         {}},
        {"restarted longer",
         [&] {
             // Four moves fill 96 bytes. Offset 48 is the start of the third, so 50 and 51 are
             // skipped and the loop goes on with 52 and 53.
             code("StartPath", {1.0});
             for (int i = 0; i < 4; i++)
                 code("MoveTo", {1.0, 50.0 + i, 0.0});
         },
         {"rel=0 type=\"MoveTo\" x=52 y=0", "rel=0 type=\"MoveTo\" x=53 y=0"}},
        {"grown into a new buffer",
         [&] {
             // 62 elements need 1488 bytes, more than the first 1024, so the buffer has to be
             // replaced in the middle of the loop.
             for (int i = 0; i < 60; i++)
                 code("LineTo", {1.0, 100.0 + i, 0.0});
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(code("StartPath", {1.0}), 0);
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(code("LineTo", {1.0, double(i), 0.0}), 0);
        // Kept for comparing addresses; after the change it may point at freed memory and must not
        // be read.
        const uint8_t *before = path(1)->stream;
        startItems(1.0);
        EXPECT_EQ(nextItem(), "rel=0 type=\"LineTo\" x=0 y=0");
        EXPECT_EQ(nextItem(), "rel=0 type=\"LineTo\" x=1 y=0");
        c.change();
        std::vector<std::string> rest;
        if (std::string(c.name) == "grown into a new buffer") {
            // Without a move to another address this case would pass even if the iterator held on
            // to the old buffer pointer.
            ASSERT_NE(path(1)->stream, before);
            for (int i = 0; i < 60; i++)
                rest.push_back("rel=0 type=\"LineTo\" x=" + std::to_string(100 + i) + " y=0");
        } else {
            rest = c.rest;
        }
        for (const std::string &want : rest)
            EXPECT_EQ(nextItem(), want);
        EXPECT_EQ(nextItem(), "end");
        // Once ended it stays ended, even when the path gets new elements.
        code("StartPath", {1.0});
        code("MoveTo", {1.0, 1.0, 1.0});
        EXPECT_EQ(nextItem(), "end");
    }
    // A path that was empty when the loop began yields nothing.
    ASSERT_EQ(code("StartPath", {2.0}), 0);
    startItems(2.0);
    ASSERT_EQ(code("MoveTo", {2.0, 1.0, 1.0}), 0);
    EXPECT_EQ(nextItem(), "end");
}

TEST_F(PathLib, DashesAndTheOtherSettings)
{
    // With no dashes set, GetDash gives the single value -1. With dashes it gives the offset and a
    // table of lengths counted from 0.
    ASSERT_EQ(code("GetDash"), 0);
    EXPECT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_ToNumber(L, 1), -1);
    ASSERT_EQ(code("SetDash", {2.0, 4.0, 2.0}), 0);
    ASSERT_EQ(code("GetDash"), 0);
    ASSERT_EQ(vm_GetTop(L), 2);
    EXPECT_EQ(vm_ToNumber(L, 1), 2);
    EXPECT_EQ(describe(2), "0=4 1=2");
    // One negative length discards the whole pattern: the valid 3 is dropped too, and the offset
    // goes back to 0 instead of staying at 5.
    ASSERT_EQ(code("SetDash", {5.0, -1.0, 3.0}), 0);
    ASSERT_EQ(code("GetDash"), 0);
    EXPECT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_ToNumber(L, 1), -1);
    EXPECT_EQ(path_GetCurrentStyle()->vector.dashOffset, 0.0);
    EXPECT_NE(call("SetDash", {1.0}).raised, 0);
    EXPECT_NE(call("SetDash", {1.0, std::string("x")}).raised, 0);

    // Join, cap and fill rule are stored as 32-bit integers: fractions are cut toward zero, NaN
    // becomes 0 and -1e12 stops at the smallest value. The miter limit keeps its fraction. Values
    // such as fill rule 7 are stored without a range check. The order matters, since the later cap
    // and join rows leave the values that the captured settings are compared with below.
    struct Setting {
        const char *set, *get;
        double given, stored;
    } settings[] = {{"SetLineJoin", "GetLineJoin", 2.9, 2},  {"SetLineCap", "GetLineCap", -1.7, -1},
                    {"SetFillRule", "GetFillRule", 7, 7},     {"SetMiterLimit", "GetMiterLimit", 2.5, 2.5},
                    {"SetLineCap", "GetLineCap", std::nan(""), 0},
                    {"SetLineJoin", "GetLineJoin", -1e12, -2147483648.0}};
    for (const Setting &s : settings) {
        ASSERT_EQ(code(s.set, {s.given}), 0) << s.set;
        ASSERT_EQ(code(s.get), 0);
        EXPECT_EQ(vm_ToNumber(L, 1), s.stored) << s.set;
    }
    // A new path captures them with the graphics library's shape style.
    gfx_ShapeStyle.outlineThickness = 9;
    gfx_ShapeStyle.formStyle = ANTIALIAS;
    ASSERT_EQ(code("SetDash", {1.0, 3.0}), 0);
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    const PathSettings *captured = path(1)->settings;
    EXPECT_EQ(captured->vector.join, INT32_MIN);
    EXPECT_EQ(captured->vector.cap, 0);
    EXPECT_EQ(captured->vector.fillRule, 7);
    EXPECT_EQ(captured->vector.miterLimit, 2.5);
    EXPECT_EQ(captured->shape.outlineThickness, 9);
    ASSERT_EQ(captured->vector.dashCount, 1);
    EXPECT_NE(captured->vector.dashArray, path_GetCurrentStyle()->vector.dashArray);
    // The library's own record keeps a zero shape style.
    EXPECT_EQ(path_GetCurrentStyle()->shape.outlineThickness, 0);
    // Dropping the current dashes must not reach the path made earlier, which still reads its own
    // 3.
    EXPECT_EQ(code("SetDash", {0.0, -1.0}), 0);
    EXPECT_EQ(captured->vector.dashArray[0], 3.0);
}

// Wrong counts and types raise a script error instead of returning a code. Path 1 exists, so a
// failed lookup cannot be the cause for the rows that name it.
TEST_F(PathLib, ArgumentCountsAndTypes)
{
    // The limits include the path id: MoveTo takes exactly three arguments, CurveTo seven and
    // AddArcToPath at most eight. The box row has a number where the options table belongs.
    struct Case {
        const char *command;
        std::vector<Arg> args;
    } raising[] = {
        {"MoveTo", {1.0, 2.0}},
        {"MoveTo", {1.0, 2.0, 3.0, 4.0}},
        {"LineTo", {1.0, Nil{}, 3.0}},
        {"CurveTo", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        {"AddArcToPath", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        {"AddBoxToPath", {1.0, 1.0, 1.0, 1.0, 1.0, 5.0}},
        {"AddTextToPath", {1.0, Nil{}}},
        {"GetDash", {1.0}},
        {"ClosePath", {}},
    };
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    for (const Case &c : raising)
        EXPECT_NE(call(c.command, c.args).raised, 0) << c.command;
    // Arguments are checked before anything is written, so a rejected call leaves no partial
    // element.
    EXPECT_TRUE(stream(1).empty());
}

}  // namespace

namespace {

// Shutdown's row frees every path, the current dash array and the settings, after the image
// libraries and before the text library closes the fonts the engine fonts were made from.
TEST_F(PathLib, ShutdownsRowFreesEveryPath)
{
    int row = -1, text = -1, brush = -1;
    for (uint32_t i = 0; i < PLR_FREEALL_COUNT; i++) {
        const std::string name = plr_FreeAllTable[i].name;
        if (name == "path_FreeAll")
            row = int(i);
        else if (name == "txt_FreeAll")
            text = int(i);
        else if (name == "brush_FreeAll")
            brush = int(i);
    }
    // Has to stop the test on failure, because row is used as an index into the table below.
    ASSERT_GE(row, 0);
    EXPECT_LT(brush, row);
    EXPECT_LT(row, text);
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("MoveTo", {1.0, 1.0, 1.0}), 0);
    // An automatic path joins the numbered one, so the row has to free both kinds.
    ASSERT_EQ(call("StartPath", {Nil{}}).returned, 0);
    ASSERT_EQ(code("SetDash", {1.0, 2.0, 3.0}), 0);
    ASSERT_EQ(code("SetMiterLimit", {3.0}), 0);
    // Runs this one row and not the whole shutdown, then checks that the list is empty and the
    // style is back at its defaults, with the miter limit at 10 instead of the 3 set above.
    plr_FreeAllTable[row].run(L);
    EXPECT_EQ(path_List, nullptr);
    EXPECT_EQ(path_GetCurrentStyle()->vector.dashArray, nullptr);
    EXPECT_EQ(path_GetCurrentStyle()->vector.dashCount, 0);
    EXPECT_EQ(path_GetCurrentStyle()->vector.miterLimit, 10.0);
}

}  // namespace

namespace {

TEST(VectorPathConstants, TheLibrarysNamesAndNoOthers)
{
    const std::vector<std::pair<std::string, double>> want = {
        {"VECTORPATH", 49}, {"JOINMITER", 0},       {"JOINROUND", 1},      {"JOINBEVEL", 2},
        {"CAPBUTT", 0},     {"CAPROUND", 1},        {"CAPSQUARE", 2},      {"FILLRULEWINDING", 0},
        {"FILLRULEEVENODD", 1}};
    std::vector<std::pair<std::string, double>> got;
    // The table ends at a row whose name is null. A null string marks a constant as numeric.
    // Comparing whole vectors also fixes the order, so an added, missing or moved row fails.
    for (const ConstantRow *r = vectorpath_GetConstants(); r->name; r++) {
        EXPECT_EQ(r->string, nullptr) << r->name;
        got.emplace_back(r->name, r->number);
    }
    EXPECT_EQ(got, want);
}

}  // namespace
