// The draw library's shape commands on a selected brush: where Box, Polygon, Line and Circle
// draw, the legacy forms, the option keys, and the argument errors.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <string>
#include <vector>

#include "draw/draw_lib.h"
#include "gfx/gfx_position.h"
#include "shape_fixture.h"
#include "support/command_call.h"
#include "vm/err/err_codes.h"

namespace {

using shapetest::OnBrush;

// One entry of an option table; the value is always a number, so an option that takes a string
// can't be written this way.
struct Key {
    const char *name;
    double value;
};

// A pushed argument: a number, a table of numbers (an array), or an option table.
struct Arg {
    double number = 0;
    std::vector<double> array;
    std::vector<Key> keys;
    std::string text;
    // Picks the one field that push() reads; the other fields keep their defaults.
    int kind = 0;  // 0 number, 1 array, 2 options, 3 string
    // Taking the number's own type makes the literal 0 an exact match. With a plain double
    // parameter, 0 would convert equally well to const char * and the call would be ambiguous.
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
    Arg(T n) : number(double(n))
    {
    }
    Arg(std::vector<double> a) : array(std::move(a)), kind(1) {}
    Arg(std::vector<Key> k) : keys(std::move(k)), kind(2) {}
    Arg(const char *s) : text(s), kind(3) {}
};

// Runs the commands by name through the VM, as a script would, so the tests cover argument parsing
// as well as the pixels left on the brush.
struct DrawLib : OnBrush {
    void SetUp() override
    {
        OnBrush::SetUp();
        draw_ShutdownVertexBuffers();
        // The globals table is on the stack when draw_Init runs; the vm_SetTop below then drops
        // whatever is left, so each test starts with an empty stack.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(draw_Init(L), 0);
        vm_SetTop(L, 0);
        style = gfx_ShapeStyle;
    }

    void push(const Arg &a)
    {
        switch (a.kind) {
        case 0: vm_PushNumber(L, a.number); break;
        case 3: vm_PushCString(L, a.text.c_str()); break;
        case 1:
            vm_NewTable(L);
            // Array keys start at 0, not 1: {0, 0, 20} is stored under the keys 0, 1 and 2. Index
            // -3 is the table, lying under the key and value just pushed.
            for (size_t i = 0; i < a.array.size(); i++) {
                vm_PushNumber(L, double(i));
                vm_PushNumber(L, a.array[i]);
                vm_SetTable(L, -3);
            }
            break;
        // Kind 2, the option table, ends up here.
        default:
            vm_NewTable(L);
            for (const Key &k : a.keys) {
                vm_PushCString(L, k.name);
                vm_PushNumber(L, k.value);
                vm_SetTable(L, -3);
            }
            break;
        }
    }

    // Empties the stack first, so that leftovers of an earlier call can't be taken for arguments.
    // The arguments are pushed in list order, and an error can come back either as raised or as
    // returned.
    mvtest::CommandStatus call(const char *name, const std::vector<Arg> &args)
    {
        vm_SetTop(L, 0);
        return mvtest::CallCommand(L, name, [&] {
            for (const Arg &a : args)
                push(a);
        });
    }
    // For calls that must not raise: a raised error is recorded as a failure here, and the
    // returned code is left for the test to compare.
    int code(const char *name, const std::vector<Arg> &args)
    {
        const mvtest::CommandStatus s = call(name, args);
        EXPECT_EQ(s.raised, 0) << name;
        return s.returned;
    }
    void clear() { gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite); }
};

}  // namespace

TEST_F(DrawLib, ConstantsInTheirOrder)
{
    const char *const names[] = {"BOX",     "LINE", "CIRCLE",         "PLOT",           "ELLIPSE",
                                 "POLYGON", "ARC",  "ARROWHEAD_NONE", "ARROWHEAD_SINGLE", "ARROWHEAD_DOUBLE"};
    const double values[] = {14, 17, 15, 18, 16, 27, 31, 0, 1, 2};
    const ConstantRow *rows = draw_GetConstants();
    for (size_t i = 0; i < 10; i++) {
        // Stops the test if the table ends early, before a null name is compared as a string or a
        // row past the end is read.
        ASSERT_NE(rows[i].name, nullptr);
        EXPECT_STREQ(rows[i].name, names[i]);
        EXPECT_EQ(rows[i].number, values[i]);
    }
    // A null name ends the table, so a constant appended after ARROWHEAD_DOUBLE fails here until
    // it is added to the lists above.
    EXPECT_EQ(rows[10].name, nullptr);
}

// The initial style draws an outline; after the fill style is set the box is filled.
TEST_F(DrawLib, BoxOutlinesThenFills)
{
    gfx_ShapeStyle.fillStyle = FILLNONE;
    ASSERT_EQ(code("Box", {10, 10, 100, 50}), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 10);
    // Width and height count pixels, so the last column is 10 + 100 - 1 = 109 and the last row 10
    // + 50 - 1 = 59.
    EXPECT_EQ(x2, 109);
    EXPECT_EQ(y2, 59);
    EXPECT_EQ(at(60, 30), kWhite) << "only the outline";
    gfx_ShapeStyle.fillStyle = FILLCOLOR;
    clear();
    ASSERT_EQ(code("Box", {10, 10, 100, 50}), 0);
    // No colour was passed, and the inside comes out black.
    EXPECT_EQ(at(60, 30), 0u);
}

// A rounded box leaves its corners; the bottom-left one stays square with cornerb = 0.
TEST_F(DrawLib, RoundLevelsAndCornerKeys)
{
    gfx_ShapeStyle.fillStyle = FILLCOLOR;
    // The sixth argument is a plain number here, the legacy form of the round level; the second
    // box below passes an option table in the same place.
    ASSERT_EQ(code("Box", {10, 10, 100, 50, 0xFF0000, 50}), 0);
    EXPECT_EQ(at(10, 10), kWhite) << "legacy round level";
    // The middle of the box, 10 + 100 / 2 and 10 + 50 / 2, which rounding must not reach.
    EXPECT_EQ(at(60, 35), 0xFF0000u);
    clear();
    // roundlevel applies to all four corners and cornerb then overrides one of them.
    ASSERT_EQ(code("Box", {0, 0, 100, 100, 0, std::vector<Key>{{"roundlevel", 20}, {"cornerb", 0}}}), 0);
    EXPECT_EQ(at(0, 0), kWhite);
    EXPECT_EQ(at(99, 0), kWhite);
    EXPECT_EQ(at(99, 99), kWhite);
    EXPECT_EQ(at(0, 99), 0u) << "the bottom-left corner is square";
}

TEST_F(DrawLib, PolygonsSitAtTheirMinimumVertex)
{
    gfx_ShapeStyle.fillStyle = FILLCOLOR;
    ASSERT_EQ(code("Polygon", {10, 10, std::vector<double>{0, 0, 20, 0, 10, 20}, 3}), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 10);
    // The vertex at offset 20 is itself drawn, giving 10 + 20 = 30 and a span of 21 pixels. A Box
    // 20 wide at the same place would end at 29.
    EXPECT_EQ(x2, 30);
    EXPECT_EQ(y2, 30);
}

TEST_F(DrawLib, ArgumentErrors)
{
    struct Case {
        const char *command;
        std::vector<Arg> args;
        int error;
    };
    const std::vector<double> triangle{0, 0, 20, 0, 10, 20};
    // The array holds three points. The rows try a count too small for a polygon, a count far
    // beyond the array, a number in place of the array, an arrowhead mode above 2, a zero width
    // and a zero radius.
    const Case cases[] = {
        {"Polygon", {10, 10, triangle, 1}, ERR_WRONGUSAGE},
        {"Polygon", {10, 10, triangle, 1000}, ERR_WRONGUSAGE},
        {"Polygon", {10, 10, 5, 3}, ERR_TABEXPECTED},
        {"Line", {0, 0, 50, 50, 0, std::vector<Key>{{"arrowhead", 3}}}, ERR_WRONGUSAGE},
        {"Box", {10, 10, 0, 5}, ERR_WRONGUSAGE},
        {"Circle", {10, 10, 0}, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        const mvtest::CommandStatus s = call(c.command, c.args);
        // Accepts the error by either route, raised or returned, so the cases fix the code and not
        // the way it is reported.
        EXPECT_EQ(s.raised ? s.raised : s.returned, c.error) << c.command;
    }
    // Too few and too many arguments are refused by the prologue.
    EXPECT_NE(call("Box", {1, 2, 3}).raised, 0);
    EXPECT_NE(call("Line", {1, 2, 3, 4, 5, 6, 7, 8}).raised, 0);
    // The Box arguments below are valid, so the error can only come from the missing display. The
    // check is an EXPECT, which lets the test go on to restore the display even if it fails.
    disp_SetCurrentDisplay(nullptr);
    EXPECT_EQ(call("Box", {10, 10, 20, 20}).returned, ERR_OUTPUTDEVICE);
    disp_SetCurrentDisplay(display);
}

// Line's thickness from the legacy argument or the option table, with arrowheads.
TEST_F(DrawLib, LineThicknessAndArrowheads)
{
    struct Case {
        const char *what;
        std::vector<Arg> args;
        // Bounds on the rows touched. The lines are horizontal, so this is the thickness, or with
        // heads the width of their base: six times the line's, 6 * 4 = 24, with two rows to spare.
        int32_t minHeight, maxHeight;
    };
    const Case cases[] = {
        {"one pixel", {20, 80, 180, 80}, 1, 1},
        {"legacy thickness", {20, 80, 180, 80, 0, 6}, 6, 8},
        {"double arrow", {20, 80, 180, 80, 0, std::vector<Key>{{"thickness", 4}, {"arrowhead", 2}}}, 24, 26},
    };
    for (const Case &c : cases) {
        clear();
        ASSERT_EQ(code("Line", c.args), 0) << c.what;
        int32_t x1, y1, x2, y2;
        ASSERT_TRUE(touched(&x1, &y1, &x2, &y2)) << c.what;
        EXPECT_GE(y2 - y1 + 1, c.minHeight) << c.what;
        EXPECT_LE(y2 - y1 + 1, c.maxHeight) << c.what;
    }
}

TEST_F(DrawLib, CentredCircle)
{
    ASSERT_EQ(code("Circle", {double(CENTER), double(CENTER), 50}), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    // For a centred shape the first and last columns add up to W - 1: in a width of 200, columns
    // 50 to 149 give 199. A difference of 1 allows for half a pixel of rounding.
    EXPECT_LE(std::abs((x1 + x2) - (W - 1)), 1);
    EXPECT_LE(std::abs((y1 + y2) - (H - 1)), 1);
}
