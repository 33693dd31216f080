// A script's polygon table read into vertices: limits, closing, the shift and the pixel box, and
// the buffer released on every failure (the sanitizer build reports a leak).
#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "core/os/os.h"
#include "draw/geom_fixture.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace geomtest;

namespace {

using Entry = std::variant<double, const char *>;

struct PolygonTable : Geometry {
    int32_t count = -1, width = -1, height = -1, x = -1, y = -1;
    double *vertices = nullptr;

    void TearDown() override
    {
        os_Free(vertices);
        Geometry::TearDown();
    }
    int32_t read(const std::vector<Entry> &entries, int32_t given = 0)
    {
        vm_SetTop(L, 0);
        vm_PushNumber(L, 1);  // the table is the second argument
        vm_NewTable(L);
        for (size_t i = 0; i < entries.size(); i++) {
            if (const double *d = std::get_if<double>(&entries[i]))
                vm_PushNumber(L, *d);
            else
                vm_PushStringNoStep(L, std::get<const char *>(entries[i]));
            vm_RawSetIndex(L, 2, int(i));
        }
        os_Free(vertices);
        vertices = nullptr;
        err_SetStringArg("");
        return draw_ReadPolygonTable(L, 2, given, &count, &vertices, &width, &height, &x, &y);
    }
    std::string message(int32_t code)
    {
        char text[512];
        err_GetErrorText(code, text, sizeof text);
        return text;
    }
};

std::vector<Entry> zigzag(int32_t n)
{
    std::vector<Entry> e;
    for (int32_t i = 0; i < n; i++) {
        e.push_back(double(i));
        e.push_back(double(i % 2 ? 10 : 0));
    }
    return e;
}

TEST_F(PolygonTable, ReadsUpToTheLimit)
{
    ASSERT_EQ(read(zigzag(999)), 0);
    EXPECT_EQ(count, 1000);  // with the closing vertex
    EXPECT_EQ(points(vertices + 2 * 999, 1, 1.0), (Points{{0, 0}}));
    EXPECT_EQ(width, 999);
    EXPECT_EQ(height, 11);
    EXPECT_EQ(read(zigzag(1000)), ERR_INTERNAL);
    EXPECT_EQ(vertices, nullptr);
    EXPECT_EQ(message(ERR_INTERNAL), "Internal limit encountered! Contact the author...");
    // A count reads exactly that many, whatever follows.
    ASSERT_EQ(read(zigzag(50), 3), 0);
    EXPECT_EQ(points(vertices, count, 1.0), (Points{{0, 0}, {1, 10}, {2, 0}, {0, 0}}));
    // A count beyond what the buffer holds is the same limit.
    EXPECT_EQ(read(zigzag(1200), 1000), ERR_INTERNAL);
}

TEST_F(PolygonTable, NonNumbersFailWithTheTableArgumentMessage)
{
    const struct {
        std::vector<Entry> entries;
        int32_t given;
    } cases[] = {
        {{1.0, 2.0, "three", 4.0, 5.0, 6.0}, 0},
        {{1.0, 2.0, 3.0, "four", 5.0, 6.0}, 0},
        {{1.0, 2.0, 3.0}, 0},                // an x without its y
        {{1.0, 2.0, 3.0, 4.0}, 3},           // the count runs past the table
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read(c.entries, c.given), ERR_NUMTABLEARG);
        EXPECT_EQ(vertices, nullptr);
        EXPECT_EQ(message(ERR_NUMTABLEARG), "Number expected in table argument \"polygon\"!");
    }
}

TEST_F(PolygonTable, ClosesMovesToTheOriginAndMeasuresTheRoundedBox)
{
    // Already closed: no extra vertex.
    ASSERT_EQ(read({5.0, 5.0, 9.0, 5.0, 7.0, 8.0, 5.0, 5.0}), 0);
    EXPECT_EQ(count, 4);
    // The shift is the raw minimum, the box the rounded minimum and maximum.
    ASSERT_EQ(read({10.4, -3.6, 20.6, 7.2, 12.0, 2.5}), 0);
    EXPECT_EQ(count, 4);
    EXPECT_DOUBLE_EQ(vertices[0], 0.0);
    EXPECT_DOUBLE_EQ(vertices[1], 3.6 - 3.6);
    EXPECT_DOUBLE_EQ(vertices[2], 20.6 - 10.4);
    EXPECT_DOUBLE_EQ(vertices[3], 7.2 + 3.6);
    EXPECT_DOUBLE_EQ(vertices[5], 2.5 + 3.6);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, -4);
    EXPECT_EQ(width, 21 + 1 - 10);
    EXPECT_EQ(height, 7 + 1 - (-4));
}

TEST_F(PolygonTable, OutOfMemoryIsReported)
{
    os_FailNthAlloc(1);
    EXPECT_EQ(read({1.0, 2.0, 3.0, 4.0}), ERR_MEM);
    os_FailNthAlloc(0);
    EXPECT_EQ(vertices, nullptr);
}

}  // namespace
