// Brush commands whose fills, copies and plane blits meet a lock the display adapter refuses: the
// script gets ERR_LOCKBMAP, whichever of the command's locks it is, the brush stays as it was and a
// brush being made is not left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brush_change_fixture.h"
#include "gfx/test_adapter.h"
#include "vm/err/err_codes.h"

using namespace brushtest;
using gfxtest::FakeAdapter;

namespace {

// Runs brush commands against a fake display adapter that owns the bitmaps and can refuse one
// chosen lock. Each test runs a command once with every lock granted to learn how many it takes,
// then repeats it with the first lock refused, then the second, and so on to the last. After each
// refusal it checks the error code and what the command left behind. Tear-down adds a check for
// open locks and unfreed bitmaps, and unhooks the adapter.
struct RefusedBrushLocks : BrushChange {
    FakeAdapter adapter;
    void SetUp() override
    {
        BrushChange::SetUp();
        adapter.format = PIXFMT_NATIVE;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
    }
    void TearDown() override
    {
        EXPECT_EQ(adapter.openLocks, 0) << "a lock stayed open";
        BrushChange::TearDown();
        // Checked after the base tear-down, because bitmaps of brushes still alive before it would
        // be counted as leaks.
        EXPECT_TRUE(adapter.live.empty()) << "bitmaps of the adapter were not freed";
        gfx_SetDisplayAdapter(nullptr);
        FakeAdapter::current = nullptr;
    }
    bool exists(int32_t number)
    {
        // Needs both a zero result and a node, so a lookup that fails either way counts as no
        // brush.
        const ObjectId id{number, nullptr};
        BrushNode *b = nullptr;
        return brush_FindBrush(L, &id, &b, LOOKUP_KEPTALIVE) == 0 && b;
    }
    // The locks a command takes when every one is granted.
    int32_t locksOf(const char *name, const std::vector<double> &args)
    {
        // The counter runs on across commands, so only the difference belongs to this one. The
        // command really runs, and callers must undo its effect before the refusing rounds.
        const int32_t before = adapter.locks;
        EXPECT_EQ(code(name, args), 0) << name;
        return adapter.locks - before;
    }
};

}  // namespace

TEST_F(RefusedBrushLocks, ChangingABrushReportsEveryRefusedLockAndKeepsTheBrush)
{
    struct Row {
        const char *command;
        std::vector<double> args;
        Kind kind;
    } rows[] = {
        {"ExtendBrush", {1, 2, 1, 3, 1}, PLAIN},
        {"ExtendBrush", {1, 2, 1, 3, 1}, MASKED},
        {"ExtendBrush", {1, 2, 1, 3, 1}, ALPHA},
        {"ExtendBrush", {1, 2, 1, 3, 1}, PENS},
        {"ChangeBrushTransparency", {1, double(MASK)}, PLAIN},
        {"ChangeBrushTransparency", {1, double(MASK)}, ALPHA},
        {"ChangeBrushTransparency", {1, double(ALPHACHANNEL)}, PLAIN},
        {"ChangeBrushTransparency", {1, double(ALPHACHANNEL)}, MASKED},
        {"ReduceAlphaChannel", {1, 100}, ALPHA},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.command) + " of a brush of kind " + std::to_string(r.kind));
        makeBrush(1, 6, 4, r.kind);
        const int32_t taken = locksOf(r.command, r.args);
        // With no lock counted the loop below would run zero times and the row would pass
        // untested.
        ASSERT_GE(taken, 1);
        for (int32_t n = 1; n <= taken; n++) {
            // Starts each round from a fresh brush. The counting run has already changed brush 1,
            // so the first round would otherwise work on a different kind of brush.
            ASSERT_EQ(code("FreeBrush", {1}), 0);
            BrushNode *b = makeBrush(1, 6, 4, r.kind);
            const Snapshot before = snap(b);
            adapter.refuseNthLock = n;
            EXPECT_EQ(code(r.command, r.args), ERR_LOCKBMAP) << "lock " << n << " of " << taken;
            adapter.refuseNthLock = 0;
            EXPECT_EQ(adapter.openLocks, 0) << n;
            EXPECT_TRUE(snap(find(1)) == before) << "lock " << n << ": the brush changed";
        }
        ASSERT_EQ(code("FreeBrush", {1}), 0);
    }
}

TEST_F(RefusedBrushLocks, ABrushWhoseFillIsRefusedIsNotMade)
{
    // Brushes 1 and 3 feed the two textured rows, one plain and one with pens; number 2 is the one
    // being made.
    makeBrush(1, 3, 2, PLAIN);
    makeBrush(3, 3, 2, PENS);
    struct Row {
        const char *command;
        std::vector<double> args;
    } rows[] = {
        {"CreateBrush", {2, 5, 4, 0x336699}},
        {"CreateGradientBrush", {2, 5, 4, 0, 0x102030, 0xF0E0D0}},
        {"CreateTexturedBrush", {2, 1, 7, 5}},
        {"CreateTexturedBrush", {2, 3, 7, 5}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.command);
        const int32_t taken = locksOf(r.command, r.args);
        ASSERT_GE(taken, 1);
        // The counting run made brush 2. It has to go before the rounds, or finding it later would
        // say nothing about the refused command.
        ASSERT_EQ(code("FreeBrush", {2}), 0);
        for (int32_t n = 1; n <= taken; n++) {
            const size_t live = adapter.live.size();
            adapter.refuseNthLock = n;
            EXPECT_EQ(code(r.command, r.args), ERR_LOCKBMAP) << "lock " << n << " of " << taken;
            adapter.refuseNthLock = 0;
            EXPECT_FALSE(exists(2)) << "lock " << n;
            EXPECT_EQ(adapter.live.size(), live) << "lock " << n << ": bitmaps of the brush left behind";
        }
    }
}
