// Memory running out in the middle of a path operation: every path stays as it was, except the
// numbered destination that StartPath and CopyPath free before they make the new path.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/os/os.h"
#include "draw/path_fixture.h"
#include "vm/err/err_codes.h"

using namespace pathtest;

namespace {

// Makes chosen allocations fail inside path operations and compares the state of all paths before
// and after. A snapshot walks the global path list, counts every entry, and keeps the stream bytes
// and buffer capacity of those with a number; automatic ones have a handle and are merely counted.
// Each operation is repeated with a later allocation failing until it succeeds, so its failure
// points are visited in turn.
struct Snapshot {
    std::map<int32_t, std::pair<std::vector<uint8_t>, uint32_t>> numbered;
    int32_t count = 0;
    bool operator==(const Snapshot &) const = default;
};

struct PathAlloc : PathLib {
    Snapshot snapshot()
    {
        Snapshot s;
        for (ObjectNode *n = path_List; n; n = n->next) {
            s.count++;
            if (!n->handle)
                s.numbered[n->id] = {stream(n->id), path(n->id)->capacity};
        }
        return s;
    }
    void SetUp() override
    {
        PathLib::SetUp();
        // Path 1 has 112 of its 1024 bytes free, too few for an element or for path 2's 240.
        ASSERT_EQ(code("StartPath", {1.0}), 0);
        // 38 elements of 24 bytes take 912 of the 1024 bytes, which leaves the 112; the ten
        // elements of path 2 make its 240.
        for (int i = 0; i < 38; i++)
            ASSERT_EQ(code("LineTo", {1.0, double(i), 1.0}), 0);
        ASSERT_EQ(code("StartPath", {2.0}), 0);
        for (int i = 0; i < 10; i++)
            ASSERT_EQ(code("RelLineTo", {2.0, 2.0, double(i)}), 0);
        ASSERT_EQ(code("SetDash", {1.0, 2.0, 3.0}), 0);
    }
};

TEST_F(PathAlloc, FailedOperationsLeaveThePathsAsTheyWere)
{
    const ObjectId one{1, nullptr}, two{2, nullptr};
    const PathOperand point[] = {{PATHOP_INT, 0, 0, nullptr, nullptr},
                                 {PATHOP_DOUBLE, 0, 5.0, nullptr, nullptr},
                                 {PATHOP_DOUBLE, 0, 6.0, nullptr, nullptr}};
    // The second member marks nil, which asks for an automatic id; otherwise the first is the
    // number wanted.
    const IntegerOrNil nil{0, 1}, three{3, 0}, numberTwo{2, 0}, numberOne{1, 0};
    struct Case {
        const char *name;
        std::function<int32_t()> run;
        int32_t freedOnFailure;  // the numbered path gone after a failure, 0 for none
    };
    const Case cases[] = {
        {"element growing the buffer", [&] { return path_AddElement(&one, PATHEL_LINETO, 3, point); }, 0},
        {"append growing the buffer", [&] { return path_AppendPath(&one, &two); }, 0},
        {"copy to an automatic id", [&] { return path_CopyPath(L, &two, &nil, nullptr); }, 0},
        {"copy to a new number", [&] { return path_CopyPath(L, &two, &three, nullptr); }, 0},
        {"copy onto an existing number", [&] { return path_CopyPath(L, &two, &numberOne, nullptr); }, 1},
        {"automatic start", [&] { return path_StartPath(L, &nil, nullptr); }, 0},
        {"restart of a number", [&] { return path_StartPath(L, &numberTwo, nullptr); }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the two paths of SetUp, whatever the one before it created. The
        // test framework tears down the last of these setups.
        TearDown();
        SetUp();
        int failures = 0;
        // The first round fails allocation 1, the next allocation 2, and so on. Success means the
        // operation needed fewer than n allocations, which ends the case.
        for (uint32_t n = 1; n < 20; n++) {
            Snapshot want = snapshot();
            os_FailNthAlloc(n);
            const int32_t e = c.run();
            os_FailNthAlloc(0);
            if (e == 0)
                break;
            failures++;
            ASSERT_EQ(e, ERR_MEM);
            if (c.freedOnFailure) {
                want.numbered.erase(c.freedOnFailure);
                want.count--;
            }
            EXPECT_EQ(snapshot(), want) << "allocation " << n;
            if (c.freedOnFailure) {
                // The destination is gone after such a failure, so the paths are rebuilt before
                // the next allocation is tried.
                TearDown();
                SetUp();
            }
        }
        // Without this, a case that succeeds at once would pass without having tested any failure.
        EXPECT_GT(failures, 0);
    }
}

TEST_F(PathAlloc, AFailedDashArrayLeavesDashesOff)
{
    const double lengths[] = {4, 5, 6};
    os_FailNthAlloc(1);
    EXPECT_EQ(path_SetDash(2.0, lengths, 3), ERR_MEM);
    os_FailNthAlloc(0);
    EXPECT_EQ(path_GetCurrentStyle()->vector.dashCount, 0);
    EXPECT_EQ(path_GetCurrentStyle()->vector.dashArray, nullptr);
    ASSERT_EQ(code("GetDash"), 0);
    EXPECT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(vm_ToNumber(L, 1), -1);

    // A settings copy whose dash array cannot be made is no copy.
    ASSERT_EQ(path_SetDash(2.0, lengths, 3), 0);
    // The first allocation goes through and the second, for the dash array, fails.
    os_FailNthAlloc(2);
    EXPECT_EQ(path_CopySettings(path_GetCurrentStyle()), nullptr);
    os_FailNthAlloc(0);
    PathSettings *copy = path_CopySettings(path_GetCurrentStyle());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->vector.dashCount, 3);
    EXPECT_EQ(copy->vector.dashArray[2], 6.0);
    path_FreeSettings(copy);
}

}  // namespace
