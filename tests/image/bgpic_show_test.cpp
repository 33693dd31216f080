// Switching a display in a real window to another background picture, with and without taking the
// pictures a transition blends between, and the pictures kept alive only for a display.
#include <gtest/gtest.h>

#include "bgpic_fixture.h"
#include "core/os/os.h"
#include "display/refresh_fixture.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Puts another picture into a live display through bgpic_ShowBGPic and checks what comes back: the
// bitmaps, palettes and depths handed out, the display's picture pointer and, in one test, the
// window's pixels. The flow runs from Make, which adds numbered pictures to the list, to
// MakeDisplayOf, which opens a display on one, to Show, which acts on the current display and
// fills a Handed. Handed owns what the caller must free, so a test may stop at a failed assertion
// without leaking. Displays have to be gone before the picture list is emptied.
int32_t widthOf(EngineBitmap *b)
{
    return int32_t(gfx_GetBitmapAttr(b, BMATTR_WIDTH));
}
int32_t heightOf(EngineBitmap *b)
{
    return int32_t(gfx_GetBitmapAttr(b, BMATTR_HEIGHT));
}

// What bgpic_ShowBGPic hands out, freed with the test.
struct Handed {
    EngineBitmap *newPixels = nullptr, *oldPixels = nullptr, *newPens = nullptr, *oldPens = nullptr;
    uint32_t *newPalette = nullptr, *oldPalette = nullptr;
    // The depths start at -1, so empty(), which asks for 0, also proves that the call wrote them.
    int32_t newDepth = -1, oldDepth = -1;
    ~Handed()
    {
        // newPalette is left out because it is the picture's own table; freeing it here would
        // leave the picture in the list with a dangling pointer. oldPalette is a copy and goes
        // with the old bitmaps below.
        gfx_FreeBitmapSet(&newPixels, nullptr, nullptr, &newPens, nullptr);
        gfx_FreeBitmapSet(&oldPixels, nullptr, nullptr, &oldPens, &oldPalette);
    }
    bool empty() const
    {
        return !newPixels && !oldPixels && !newPens && !oldPens && !newPalette && !oldPalette && newDepth == 0 &&
               oldDepth == 0;
    }
};

class ShowBGPic : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        // The displays go first: the pictures they show are the list's.
        RefreshTest::TearDown();
        // Emptying the list still takes L, so the state is closed last.
        bgpic_FreeAll(L);
        vm_CloseState(L);
    }
    // A picture of the list: true colour in one colour, or pens in one pen with a palette.
    BGPicNode *Make(int32_t id, int32_t w, int32_t h, uint32_t colour, bool pens = false)
    {
        // Pens 0 to 3 are black, red, green and blue; the initialiser leaves the other 252 entries
        // at zero.
        static const uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        ObjectId oid{id, nullptr};
        BGPicNode *b = nullptr;
        // With pens set, colour is a pen number and not an RGB value: Make(1, 20, 10, 1, true)
        // fills the picture with pen 1, which the palette shows as red. Without pens the palette
        // is null and the depth argument is 0.
        EXPECT_EQ(bgpic_CreateFilledBGPic(&oid, w, h, colour, pens ? palette : nullptr, pens ? 8 : 0, -1, nullptr, 0,
                                          &b),
                  0);
        return b;
    }
    int32_t Show(int32_t id, uint32_t grab, Handed *h)
    {
        const ObjectId oid{id, nullptr};
        // No display is passed, so the one a test wants to switch must be current at this point.
        return bgpic_ShowBGPic(L, &oid, BGPIC_POSITIONNOTGIVEN, BGPIC_POSITIONNOTGIVEN, grab, &h->newPixels,
                               &h->oldPixels, &h->newPens, &h->newPalette, &h->newDepth, &h->oldPens, &h->oldPalette,
                               &h->oldDepth);
    }
    unsigned long WindowAt(DisplayRecord *d, int32_t x, int32_t y) { return At(d, x, y); }
};

TEST_F(ShowBGPic, GrabHandsOutTheOldPictureAtTheNewSizeAndTheNewOne)
{
    ASSERT_TRUE(UseServer());
    BGPicNode *a = Make(1, 64, 48, 0xFF0000);
    BGPicNode *b = Make(2, 32, 24, 0x0000FF);
    // The old picture's right half is white, the new one's left half green.
    gfx_FillBitmapRect(a->target.source.pixels, 32, 0, 32, 48, 0xFFFFFF);
    gfx_FillBitmapRect(b->target.source.pixels, 0, 0, 16, 24, 0x00FF00);
    DisplayRecord *d = MakeDisplayOf(a);
    Handed h;
    ASSERT_EQ(Show(2, 1, &h), 0);
    EXPECT_EQ(d->bgpic, b);
    ASSERT_NE(h.oldPixels, nullptr);
    ASSERT_NE(h.newPixels, nullptr);
    EXPECT_EQ(h.oldPens, nullptr);
    EXPECT_EQ(h.newPens, nullptr);
    EXPECT_EQ(h.oldPalette, nullptr) << "no palette for pixels";
    EXPECT_EQ(h.newDepth, 24);
    EXPECT_EQ(h.oldDepth, 24);
    // The old picture scaled to the new shown size, the new one as the display shows it.
    EXPECT_EQ(widthOf(h.oldPixels), 32);
    EXPECT_EQ(heightOf(h.oldPixels), 24);
    // The old picture's colour edge at x = 32 of 64 lands at x = 16 of 32 after halving, so column
    // 15 is still red and column 16 is the first white one.
    EXPECT_EQ(gfx_ReadPixel(h.oldPixels, 15, 23, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(gfx_ReadPixel(h.oldPixels, 16, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(widthOf(h.newPixels), 32);
    EXPECT_NE(h.newPixels, b->target.shown.pixels) << "a copy of the caller's own";
    EXPECT_EQ(gfx_ReadPixel(h.newPixels, 0, 0, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(gfx_ReadPixel(h.newPixels, 31, 0, 0) & 0xFFFFFF, 0x0000FFu);
    // Until a transition draws, the window shows what the user saw before.
    EXPECT_EQ(WindowAt(d, 0, 0), 0xFF0000ul);
    EXPECT_EQ(WindowAt(d, 20, 23), 0xFFFFFFul) << "at the new size";
}

TEST_F(ShowBGPic, APalettePictureIsGrabbedAsPensWithAPaletteOfItsOwn)
{
    ASSERT_TRUE(UseServer());
    BGPicNode *a = Make(1, 20, 10, 1, true);
    BGPicNode *b = Make(2, 20, 10, 3, true);
    DisplayRecord *d = MakeDisplayOf(a);
    // The display itself must hold pens, otherwise the checks below would not be exercising the
    // palette path.
    ASSERT_NE(d->backBuffer.pens, nullptr);
    Handed h;
    ASSERT_EQ(Show(2, 1, &h), 0);
    ASSERT_NE(h.oldPens, nullptr);
    ASSERT_NE(h.newPens, nullptr);
    EXPECT_EQ(h.oldPixels, nullptr);
    EXPECT_EQ(h.newPixels, nullptr);
    ASSERT_NE(h.oldPalette, nullptr);
    EXPECT_NE(h.oldPalette, a->target.palette) << "the old palette is a copy";
    EXPECT_EQ(h.oldPalette[1], 0xFF0000u);
    EXPECT_EQ(h.newPalette, b->target.palette) << "the new palette stays the picture's";
    EXPECT_EQ(h.newDepth, 8);
    EXPECT_EQ(h.oldDepth, 8);
    EXPECT_EQ(bgtest::pens(h.oldPens, 20, 10), std::vector<uint32_t>(200, 1));
    EXPECT_EQ(bgtest::pens(h.newPens, 20, 10), std::vector<uint32_t>(200, 3));
}

TEST_F(ShowBGPic, ADisplayScalingItsLayersKeepsTheOldPicturesSize)
{
    ASSERT_TRUE(UseServer());
    BGPicNode *a = Make(1, 64, 48, 0xFF0000);
    Make(2, 32, 24, 0x0000FF);
    DisplayRecord *d = MakeDisplayOf(a);
    // Layer scaling is switched on in the record by hand, as both the value and the flag, before
    // the picture changes.
    d->input.layerScale = 1;
    d->flags |= DISPF_SCALELAYER;
    Handed h;
    ASSERT_EQ(Show(2, 1, &h), 0);
    ASSERT_NE(h.oldPixels, nullptr);
    // The same sizes as in the first test, where the old picture came back scaled to 32 by 24.
    EXPECT_EQ(widthOf(h.oldPixels), 64);
    EXPECT_EQ(heightOf(h.oldPixels), 48);
}

TEST_F(ShowBGPic, RefusalsLeaveTheDisplayAndHandOutNothing)
{
    ASSERT_TRUE(UseServer());
    BGPicNode *a = Make(1, 16, 16, 0xFF0000);
    BGPicNode *other = Make(2, 16, 16, 0x00FF00);
    DisplayRecord *d = MakeDisplayOf(other, 0, 0, 0, 0, false);
    DisplayRecord *e = MakeDisplayOf(a);
    // Show has to hit e, the display of picture 1, while d keeps picture 2 busy.
    ASSERT_EQ(disp_GetCurrentDisplay(), e);
    for (uint32_t grab : {0u, 1u}) {
        SCOPED_TRACE(grab);
        Handed missing, shownElsewhere;
        EXPECT_EQ(Show(7, grab, &missing), ERR_FINDBGPIC);
        EXPECT_TRUE(missing.empty());
        // What was grabbed before the refusal is freed (the leak check sees it otherwise).
        EXPECT_EQ(Show(2, grab, &shownElsewhere), ERR_MULTIBGPIC);
        EXPECT_TRUE(shownElsewhere.empty());
        EXPECT_EQ(e->bgpic, a);
        EXPECT_EQ(d->bgpic, other);
        // This one is not checked for being empty; whatever a grab hands out for the same picture
        // is freed by the destructor.
        Handed same;
        EXPECT_EQ(Show(1, grab, &same), 0) << "the picture shown already";
        EXPECT_EQ(e->bgpic, a);
    }
}

TEST_F(ShowBGPic, APictureFreedWhileShownGoesWhenTheDisplayShowsAnother)
{
    ASSERT_TRUE(UseServer());
    BGPicNode *a = Make(1, 16, 16, 0xFF0000);
    Make(2, 8, 8, 0x00FF00);
    DisplayRecord *d = MakeDisplayOf(a);
    const ObjectId one{1, nullptr};
    ASSERT_EQ(bgpic_FreeBGPic(L, &one, 1), 0);
    EXPECT_EQ(d->bgpic, a);
    // The node outlives its removal by id because d still points at it; the mark makes it go
    // later.
    EXPECT_EQ(a->keptAlive, 1u);
    BGPicNode *found = nullptr;
    EXPECT_EQ(bgpic_FindBGPic(L, &one, &found, 0), ERR_FINDBGPIC) << "the id is free at once";
    // Reusing number 1 while the old node is still in the list shows that the two do not collide.
    Make(1, 4, 4, 0x0000FF);
    auto count = [] {
        int n = 0;
        for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
            n++;
        return n;
    };
    // The freed picture, picture 2 and the new picture 1.
    EXPECT_EQ(count(), 3);
    Handed h;
    ASSERT_EQ(Show(2, 0, &h), 0);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(count(), 2) << "the kept-alive picture is deleted";
    for (BGPicNode *b = bgpic_First(); b; b = bgpic_Next(b))
        EXPECT_NE(b->keptAlive, 1u);
}

}  // namespace
