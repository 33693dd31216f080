// A chain of asynchronous draws in a real window on an Xvfb of the test's own: one step of the
// chain reaches the window as one put of the merged area, and what the window then shows is what a
// forced redraw of the whole display shows.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/gfx_redraw.h"
#include "image/brush/brush.h"
#include "layers/async.h"
#include "layers/async_mover.h"
#include "layers/layer.h"
#include "refresh_fixture.h"
#include "vm/vm.h"

namespace {

class AsyncOnX11 : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    BGPicNode *picture = nullptr;
    std::vector<BrushNode *> brushes;
    std::string log;

    void SetUp() override
    {
        RefreshTest::SetUp();
        if (!UseServer())
            GTEST_SKIP() << "no Xvfb";
        L = vm_OpenState();
        ObjectId pic{0, reinterpret_cast<void *>(1)};
        ASSERT_EQ(bgpic_CreateFilledBGPic(&pic, 96, 64, 0x204060, nullptr, 24, -1, nullptr, 0, &picture), 0);
    }

    void TearDown() override
    {
        if (L)
            async_FreeAllDraws(L);
        for (DisplayRecord *d : displays)
            d->bgpic = nullptr;
        if (picture)
            bgpic_DeleteBGPic(L, picture);
        for (BrushNode *b : brushes) {
            brush_RemoveNode(b);
            gfx_FreeBitmapSetSlots(&b->bitmaps);
            os_Free(b);
        }
        if (L)
            vm_CloseState(L);
        RefreshTest::TearDown();
    }

    mvLayer *BrushLayer(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
    {
        EngineBitmap *pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        gfx_FillBitmapRect(pixels, 0, 0, w, h, colour);
        auto *b = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
        b->header.id = id;
        b->bitmaps = {pixels, nullptr, nullptr, nullptr, nullptr};
        b->width = w;
        b->height = h;
        b->depth = 32;
        b->transparentColor = -1;
        brush_AppendNode(b);
        brushes.push_back(b);
        mvLayer *l = layertest::AddBrushLayer(L, id, x, y, w, h);
        EXPECT_NE(l, nullptr);
        return l;
    }
};

TEST_F(AsyncOnX11, AChainedStepShowsTheMergedAreaOnceAndMatchesAFullRedraw)
{
    DisplayRecord *d = MakeDisplayOf(picture);
    d->layersOn = 1;
    d->selection.targetType = SELTARGET_DISPLAY;
    std::vector<AsyncDraw *> draws;
    for (int i = 0; i < 3; i++) {
        // Corners that touch after the step: the three areas merge into one.
        mvLayer *l = BrushLayer(i + 1, 6 + 12 * i, 8 + 10 * i, 10, 10, 0xE00000u >> (8 * i));
        AsyncDraw *a = layertest::AddMoverDraw(L, l, 4, 2, ADF_FX, &log);
        ASSERT_NE(a, nullptr);
        if (!draws.empty())
            draws.back()->chainLink = a;
        draws.push_back(a);
    }
    disp_RefreshAll(L, d, 0);
    const std::vector<unsigned long> before = Read(d, 0, 0, 96, 64);
    puts.clear();

    ASSERT_EQ(async_DrawNextFrame(L, draws[0], 0), 0);
    EXPECT_EQ(log, "<s><s><s>");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].Rect(), (std::array<int32_t, 4>{6, 8, 12 * 2 + 12, 10 * 3}));
    const std::vector<unsigned long> stepped = Read(d, 0, 0, 96, 64);
    EXPECT_NE(stepped, before);

    disp_RefreshAll(L, d, REFRESH_FORCE);
    const std::vector<unsigned long> full = Read(d, 0, 0, 96, 64);
    EXPECT_EQ(stepped, full);
    // The first layer moved two pixels to the right.
    EXPECT_EQ(At(d, 6, 8), 0x204060u);
    EXPECT_EQ(At(d, 8, 8), 0xE00000u);
}

}  // namespace
