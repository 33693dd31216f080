// Rebuilding every object's bitmaps once the display is known: brushes and BGPics loaded while
// declarations preload wait for it, brushes first, and the first failure ends the rebuild with
// what is not built yet kept for another try.
#include <gtest/gtest.h>

#include <cstdint>

#include "brush_fixture.h"
#include "gfx/graphics_lib.h"
#include "image/bgpic/bgpic.h"
#include "support/command_call.h"

namespace {

struct ObjectRebuild : brushtest::BrushLib {
    void SetUp() override
    {
        BrushLib::SetUp();
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(bgpic_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        os_FailNthAlloc(0);
        bgpic_FreeAll(L);
        BrushLib::TearDown();
    }
    // Brush 1 and BGPic 1 from one picture while declarations preload, their bitmaps not built.
    void preload()
    {
        brush_FreeAll(L);
        bgpic_FreeAll(L);
        const std::string file = imgfix::fixtures() / "rgba.png";
        plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
        ASSERT_EQ(load(1, file).returned, 0);
        const mvtest::CommandStatus st = mvtest::CallCommand(L, "LoadBGPic", [&] {
            vm_PushNumber(L, 1);
            vm_PushCString(L, file.c_str());
        });
        ASSERT_EQ(st.raised, 0);
        ASSERT_EQ(st.returned, 0);
        vm_SetTop(L, 0);
        plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
        ASSERT_FALSE(brushBuilt());
        ASSERT_FALSE(bgpicBuilt());
    }
    bool brushBuilt() { return find(1)->bitmaps.pixels != nullptr; }
    bool bgpicBuilt()
    {
        const ObjectId id{1, nullptr};
        BGPicNode *b = nullptr;
        EXPECT_EQ(bgpic_FindBGPic(L, &id, &b, 0), 0);
        return b && b->target.source.pixels != nullptr;
    }
};

TEST_F(ObjectRebuild, BuildsWaitingBrushesAndBGPics)
{
    ASSERT_TRUE(imgfix::fixtures().ok);
    preload();
    ASSERT_EQ(gfx_RebuildObjectBitmaps(L), 0);
    EXPECT_TRUE(brushBuilt());
    EXPECT_TRUE(bgpicBuilt());
    EXPECT_EQ(find(1)->image, nullptr);
    // Built objects are left as they are.
    EngineBitmap *pixels = find(1)->bitmaps.pixels;
    ASSERT_EQ(gfx_RebuildObjectBitmaps(L), 0);
    EXPECT_EQ(find(1)->bitmaps.pixels, pixels);
}

// Every allocation of a rebuild fails once in turn: a failure is returned, no BGPic is built
// before the brushes are, nothing after a failure is touched, and the next rebuild finishes.
TEST_F(ObjectRebuild, StopsAtTheFirstFailureInOrder)
{
    ASSERT_TRUE(imgfix::fixtures().ok);
    preload();
    os_FailNthAlloc(UINT32_MAX);  // counts without failing
    ASSERT_EQ(gfx_RebuildObjectBitmaps(L), 0);
    const uint32_t allocations = os_FailNthAlloc(0);
    ASSERT_GT(allocations, 0u);
    bool failedInBrushes = false, failedInBGPics = false;
    for (uint32_t n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        preload();
        os_FailNthAlloc(n);
        const int32_t e = gfx_RebuildObjectBitmaps(L);
        os_FailNthAlloc(0);
        const bool brush = brushBuilt(), bgpic = bgpicBuilt();
        if (e == 0) {
            // An allocation that may fail without harm (a cache, a copy that has a fallback).
            EXPECT_TRUE(brush && bgpic);
            continue;
        }
        EXPECT_FALSE(bgpic);
        failedInBrushes |= !brush;
        failedInBGPics |= brush;
        ASSERT_EQ(gfx_RebuildObjectBitmaps(L), 0);
        EXPECT_TRUE(brushBuilt());
        EXPECT_TRUE(bgpicBuilt());
    }
    EXPECT_TRUE(failedInBrushes);
    EXPECT_TRUE(failedInBGPics);
}

}  // namespace
