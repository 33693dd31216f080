// Background pictures whose fill meets a lock the display adapter refuses: the script gets
// ERR_LOCKBMAP and no picture is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bgpic_fixture.h"
#include "gfx/test_adapter.h"
#include "vm/err/err_codes.h"

using namespace bgtest;
using gfxtest::FakeAdapter;

namespace {

// Commands that create filled pictures run on a fake adapter that counts bitmap locks and can
// refuse a chosen one. The test runs each command once unhindered to learn how many locks it
// takes, then repeats it with each lock refused in turn. TearDown checks open locks before the
// library goes down and live bitmaps after, since the shutdown may still free some.
struct RefusedBGPicLocks : BGPicLib {
    FakeAdapter adapter;
    void SetUp() override
    {
        BGPicLib::SetUp();
        adapter.format = PIXFMT_NATIVE;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
    }
    void TearDown() override
    {
        EXPECT_EQ(adapter.openLocks, 0) << "a lock stayed open";
        BGPicLib::TearDown();
        EXPECT_TRUE(adapter.live.empty()) << "bitmaps of the adapter were not freed";
        FakeAdapter::current = nullptr;
    }
};

}  // namespace

TEST_F(RefusedBGPicLocks, APictureWhoseFillIsRefusedIsNotMade)
{
    struct Row {
        const char *command;
        std::vector<Arg> args;
    } rows[] = {
        {"createbgpic", {2, 12, 6, 0x123456}},
        {"creategradientbgpic", {2, 0, 0xFF0000, 0x00FF00, 12, 6}},
        {"creategradientbgpic", {2, 2, 0xFF0000, 0x00FF00, 12, 6, 45}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.command);
        const int32_t before = adapter.locks;
        ASSERT_EQ(call(r.command, r.args), 0);
        const int32_t taken = adapter.locks - before;
        ASSERT_GE(taken, 1);
        ASSERT_EQ(call("freebgpic", {2}), 0);
        // If a command took 3 locks, it is run three more times, refusing the first, second and
        // third, so failures midway through the work are covered too.
        for (int32_t n = 1; n <= taken; n++) {
            const size_t live = adapter.live.size();
            adapter.refuseNthLock = n;
            EXPECT_EQ(call(r.command, r.args), ERR_LOCKBMAP) << "lock " << n << " of " << taken;
            adapter.refuseNthLock = 0;
            EXPECT_EQ(pic(2), nullptr) << "lock " << n;
            EXPECT_EQ(adapter.live.size(), live) << "lock " << n << ": bitmaps of the picture left behind";
        }
    }
}
