// The three bitmap sets of a background picture kept in step after its base picture changed, the
// window shape of a transparent picture on a scaled display, and a picture drawn with what lies on
// it into a bitmap of its own or the display's back buffer.
#include <gtest/gtest.h>

#include "bgpic_fixture.h"
#include "core/os/os.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/transform/gfx_scale.h"
#include "vm/err/err_codes.h"

using namespace bgtest;

namespace {

int32_t widthOf(EngineBitmap *b)
{
    return int32_t(gfx_GetBitmapAttr(b, BMATTR_WIDTH));
}
int32_t heightOf(EngineBitmap *b)
{
    return int32_t(gfx_GetBitmapAttr(b, BMATTR_HEIGHT));
}

struct Sets : BGPicLib {
    int32_t freePicture(int32_t id)
    {
        const ObjectId oid{id, nullptr};
        return bgpic_FreeBGPic(L, &oid, 1);
    }
    // A true-colour picture of 8 x 6 in grey.
    BGPicNode *makePicture(int32_t id = 1)
    {
        ObjectId oid{id, nullptr};
        BGPicNode *b = nullptr;
        EXPECT_EQ(bgpic_CreateFilledBGPic(&oid, 8, 6, 0x808080, nullptr, 0, -1, nullptr, 0, &b), 0);
        return b;
    }
    // A palette picture of 8 x 6 in pen 1 (pen 0 black, 1 red, 2 green).
    BGPicNode *makePenPicture(int32_t id, int32_t transparentPen)
    {
        uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00};
        ObjectId oid{id, nullptr};
        BGPicNode *b = nullptr;
        EXPECT_EQ(bgpic_CreateFilledBGPic(&oid, 8, 6, 1, palette, 8, transparentPen, nullptr, 0, &b), 0);
        return b;
    }
    // Gives the picture a current set of its own at that size (as ScaleBGPic would), the shown set
    // sharing it.
    static void separateCurrent(BGPicNode *b, int32_t w, int32_t h)
    {
        RenderTarget &t = b->target;
        TargetBitmaps s{};
        ASSERT_EQ(gfx_ScaleBitmapSet(t.source.pixels, t.source.mask, t.source.alpha, t.source.pens, 0, 0, nullptr,
                                     nullptr, t.sourceWidth, t.sourceHeight, w, h, 0, nullptr, &s.pixels, &s.mask,
                                     &s.alpha, &s.pens),
                  0);
        t.scaled = t.shown = s;
        t.scaledWidth = t.shownWidth = w;
        t.scaledHeight = t.shownHeight = h;
    }
    // Gives the picture a shown set of its own at that size (as a display scaling its layers would).
    static void separateShown(BGPicNode *b, int32_t w, int32_t h)
    {
        RenderTarget &t = b->target;
        TargetBitmaps s{};
        ASSERT_EQ(gfx_ScaleBitmapSet(t.scaled.pixels, t.scaled.mask, t.scaled.alpha, t.scaled.pens, 0, 0, nullptr,
                                     nullptr, t.scaledWidth, t.scaledHeight, w, h, 0, nullptr, &s.pixels, &s.mask,
                                     &s.alpha, &s.pens),
                  0);
        t.shown = s;
        t.shownWidth = w;
        t.shownHeight = h;
    }
};

struct Layout {
    const char *name;
    int32_t currentWidth, currentHeight;  // 0: the current set shares the base set
    int32_t shownWidth, shownHeight;      // 0: the shown set shares the current set
};

const Layout kLayouts[] = {
    {"all shared", 0, 0, 0, 0},
    {"current separate, shown shared", 4, 3, 0, 0},
    {"current shared, shown separate", 0, 0, 16, 12},
    {"both separate", 4, 3, 12, 9},
};

void applyLayout(BGPicNode *b, const Layout &l)
{
    if (l.currentWidth)
        Sets::separateCurrent(b, l.currentWidth, l.currentHeight);
    if (l.shownWidth)
        Sets::separateShown(b, l.shownWidth, l.shownHeight);
}

TEST_F(Sets, DrawingIntoTheBaseReachesEverySetWithItsNewMask)
{
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.name);
        BGPicNode *b = makePicture();
        applyLayout(b, l);
        RenderTarget &t = b->target;
        const bool currentSeparate = bgpic_IsSeparateSet(b, BGPICSET_CURRENT);
        const bool shownSeparate = bgpic_IsSeparateSet(b, BGPICSET_SHOWN);
        // The right half of the base turns blue, and a mask made for the selection hides its top row.
        gfx_FillBitmapRect(t.source.pixels, 4, 0, 4, 6, 0x0000FF);
        EngineBitmap *mask = gfx_AllocMask(t.source.pixels, 8, 6, 0, nullptr, 0);
        ASSERT_NE(mask, nullptr);
        gfx_FillMaskRect(mask, 0, 0, 8, 6, MASKVISIBLE);
        gfx_FillMaskRect(mask, 0, 0, 8, 1, MASKINVISIBLE);
        t.source.mask = mask;
        ASSERT_EQ(bgpic_UpdateBitmapSets(b, t.source.pixels, mask, nullptr, nullptr, 1), 0);

        EXPECT_EQ(t.source.mask, mask);
        EXPECT_EQ(bgpic_IsSeparateSet(b, BGPICSET_CURRENT), currentSeparate);
        EXPECT_EQ(bgpic_IsSeparateSet(b, BGPICSET_SHOWN), shownSeparate);
        struct Check {
            const char *set;
            TargetBitmaps &bitmaps;
            int32_t w, h;
        } checks[] = {{"current", t.scaled, t.scaledWidth, t.scaledHeight},
                      {"shown", t.shown, t.shownWidth, t.shownHeight}};
        for (const Check &c : checks) {
            SCOPED_TRACE(c.set);
            ASSERT_NE(c.bitmaps.mask, nullptr) << "the new mask reaches the set";
            EXPECT_EQ(widthOf(c.bitmaps.pixels), c.w);
            EXPECT_EQ(heightOf(c.bitmaps.mask), c.h);
            EXPECT_EQ(gfx_ReadPixel(c.bitmaps.pixels, 0, c.h - 1, 0) & 0xFFFFFF, 0x808080u);
            EXPECT_EQ(gfx_ReadPixel(c.bitmaps.pixels, c.w - 1, c.h - 1, 0) & 0xFFFFFF, 0x0000FFu);
            EXPECT_EQ(gfx_ReadPixel(c.bitmaps.mask, 0, 0, 1), 0u);
            EXPECT_EQ(gfx_ReadPixel(c.bitmaps.mask, 0, c.h - 1, 1), 1u);
        }
        EXPECT_EQ(t.scaled.mask == mask, !currentSeparate) << "a shared set holds the base's very mask";
        EXPECT_EQ(t.shown.mask == t.scaled.mask, !shownSeparate);
        // Freeing the picture frees every bitmap once (the sanitizer sees a double free or a leak).
        ASSERT_EQ(freePicture(1), 0);
    }
}

TEST_F(Sets, ANewPenPlaneReplacesTheOldOneEverywhere)
{
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.name);
        BGPicNode *b = makePenPicture(1, -1);
        applyLayout(b, l);
        RenderTarget &t = b->target;
        EngineBitmap *fresh = gfx_AllocPenPlane(8, 6, 1);
        ASSERT_NE(fresh, nullptr);
        gfx_FillPlaneRect(fresh, 0, 0, 8, 6, 2);
        ASSERT_EQ(bgpic_UpdateBitmapSets(b, nullptr, nullptr, nullptr, fresh, 1), 0);
        EXPECT_EQ(t.source.pens, fresh) << "the new plane is the picture's now";
        const std::vector<uint32_t> two(size_t(t.shownWidth * t.shownHeight), 2);
        EXPECT_EQ(pens(t.shown.pens, t.shownWidth, t.shownHeight), two);
        EXPECT_EQ(pens(t.scaled.pens, t.scaledWidth, t.scaledHeight),
                  std::vector<uint32_t>(size_t(t.scaledWidth * t.scaledHeight), 2));
        ASSERT_EQ(freePicture(1), 0);
    }
}

TEST_F(Sets, AScalingFailureLeavesEverySetAndTheCallersPlane)
{
    // Each allocation of the rebuild fails in turn until one run needs no more.
    for (uint32_t n = 1; n < 60; n++) {
        SCOPED_TRACE(n);
        BGPicNode *b = makePenPicture(1, -1);
        applyLayout(b, kLayouts[3]);
        RenderTarget &t = b->target;
        const RenderTarget before = t;
        const std::vector<uint32_t> shownPens = pens(t.shown.pens, t.shownWidth, t.shownHeight);
        EngineBitmap *fresh = gfx_AllocPenPlane(8, 6, 1);
        ASSERT_NE(fresh, nullptr);
        gfx_FillPlaneRect(fresh, 0, 0, 8, 6, 2);
        os_FailNthAlloc(n);
        const int32_t e = bgpic_UpdateBitmapSets(b, nullptr, nullptr, nullptr, fresh, 1);
        const uint32_t counted = os_FailNthAlloc(0);
        if (counted < n) {
            EXPECT_EQ(e, 0);
            EXPECT_GT(n, 2u) << "both copies are made by allocations that can fail";
            ASSERT_EQ(freePicture(1), 0);
            return;
        }
        EXPECT_NE(e, 0);
        EXPECT_EQ(t.source.pens, before.source.pens);
        EXPECT_EQ(t.scaled.pens, before.scaled.pens);
        EXPECT_EQ(t.shown.pens, before.shown.pens);
        EXPECT_EQ(pens(t.shown.pens, t.shownWidth, t.shownHeight), shownPens);
        gfx_FreePenPlane(fresh);  // still the caller's
        ASSERT_EQ(freePicture(1), 0);
    }
    ADD_FAILURE() << "the rebuild never succeeded";
}

// A display record of the test's own that is no window.
struct ShapeDisplay {
    DisplayRecord *d;
    ShapeDisplay(int32_t scaledWidth, int32_t scaledHeight)
    {
        const ObjectId id{1, nullptr};
        d = disp_NewDisplayRecord(&id);
        d->scaledWidth = scaledWidth;
        d->scaledHeight = scaledHeight;
    }
    ~ShapeDisplay()
    {
        disp_FreeDisplayContents(nullptr, d, 1);
        os_Free(d);
    }
};

TEST_F(Sets, TheWindowShapeFollowsTheScaledPicture)
{
    struct Case {
        const char *name;
        int kind;  // 0 opaque, 1 pens with a transparent pen, 2 mask, 3 alpha
    } cases[] = {{"opaque", 0}, {"transparent pen", 1}, {"mask", 2}, {"alpha channel", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BGPicNode *b = c.kind == 1 ? makePenPicture(1, 0) : makePicture();
        RenderTarget &t = b->target;
        if (c.kind == 1) {
            gfx_FillPlaneRect(t.source.pens, 0, 0, 4, 6, 0);  // the left half is the transparent pen
        } else if (c.kind == 2) {
            t.source.mask = t.scaled.mask = t.shown.mask = gfx_AllocMask(t.source.pixels, 8, 6, 0, nullptr, 0);
            gfx_FillMaskRect(t.source.mask, 0, 0, 8, 6, MASKVISIBLE);
            gfx_FillMaskRect(t.source.mask, 0, 0, 4, 6, MASKINVISIBLE);
        } else if (c.kind == 3) {
            t.source.alpha = t.scaled.alpha = t.shown.alpha = gfx_AllocAlpha(8, 6, 1, nullptr, 0);
            gfx_FillPlaneRect(t.source.alpha, 4, 0, 4, 6, 200);
        }
        ShapeDisplay s(16, 12);
        // A shape left from before goes with the new one.
        s.d->shapeMask = gfx_AllocMask(nullptr, 2, 2, 1, nullptr, 0);
        ASSERT_EQ(bgpic_ScaleShapeToDisplay(b, s.d), 0);
        if (c.kind == 0) {
            EXPECT_NE(s.d->shapeMask, nullptr) << "an opaque picture changes nothing";
            EXPECT_EQ(s.d->shapeAlpha, nullptr);
        } else if (c.kind == 3) {
            EXPECT_EQ(s.d->shapeMask, nullptr);
            ASSERT_NE(s.d->shapeAlpha, nullptr);
            EXPECT_EQ(widthOf(s.d->shapeAlpha), 16);
            const std::vector<uint32_t> row = pens(s.d->shapeAlpha, 16, 12);
            EXPECT_EQ(row[0], 0u);
            EXPECT_EQ(row[15], 200u);
            EXPECT_EQ(row[11 * 16 + 8], 200u);
        } else {
            ASSERT_NE(s.d->shapeMask, nullptr);
            EXPECT_EQ(s.d->shapeAlpha, nullptr);
            EXPECT_EQ(heightOf(s.d->shapeMask), 12);
            EXPECT_EQ(gfx_ReadPixel(s.d->shapeMask, 7, 11, 1), 0u);
            EXPECT_EQ(gfx_ReadPixel(s.d->shapeMask, 8, 0, 1), 1u);
            EXPECT_EQ(gfx_ReadPixel(s.d->shapeMask, 15, 11, 1), 1u);
        }
        ASSERT_EQ(freePicture(1), 0);
    }
}

TEST_F(Sets, RenderingGoesToTheBackBufferOnlyForThePictureTheDisplayShowsUnscaled)
{
    BGPicNode *shown = makePicture(1);
    BGPicNode *other = makePicture(2);
    gfx_FillBitmapRect(other->target.source.pixels, 2, 1, 3, 2, 0x00FF00);
    // Without any display the picture alone is copied.
    EngineBitmap *pixels, *pens;
    uint32_t isPrivate;
    ASSERT_EQ(bgpic_RenderBGPicImage(L, other, 2, 1, 3, 2, &pixels, &pens, &isPrivate), 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(isPrivate, 1u);
    EXPECT_EQ(widthOf(pixels), 8) << "the picture's size, the part at its place";
    EXPECT_EQ(gfx_ReadPixel(pixels, 2, 1, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(gfx_ReadPixel(pixels, 4, 2, 0) & 0xFFFFFF, 0x00FF00u);
    gfx_FreePixelBitmap(pixels);

    const ObjectId id{1, nullptr};
    DisplayRecord *d = disp_NewDisplayRecord(&id);
    d->bgpic = shown;
    disp_LinkDisplay(d);
    ASSERT_EQ(disp_AllocBuffers(d, shown), 0);
    disp_SetCurrentDisplay(d);
    gfx_FillBitmapRect(d->backBuffer.pixels, 0, 0, 8, 6, 0);
    ASSERT_EQ(bgpic_RenderBGPicImage(L, shown, 0, 0, 8, 6, &pixels, &pens, &isPrivate), 0);
    EXPECT_EQ(pixels, d->backBuffer.pixels);
    EXPECT_EQ(isPrivate, 0u);
    EXPECT_EQ(gfx_ReadPixel(pixels, 7, 5, 0) & 0xFFFFFF, 0x808080u) << "composed again";

    ASSERT_EQ(bgpic_RenderBGPicImage(L, other, 0, 0, 8, 6, &pixels, &pens, &isPrivate), 0);
    EXPECT_NE(pixels, d->backBuffer.pixels);
    EXPECT_EQ(isPrivate, 1u);
    EXPECT_EQ(gfx_ReadPixel(pixels, 3, 2, 0) & 0xFFFFFF, 0x00FF00u);
    gfx_FreePixelBitmap(pixels);

    // A display that scales its layers composes the picture's scaled image into a bitmap of its own.
    d->input.layerScale = 1;
    ASSERT_EQ(bgpic_RenderBGPicImage(L, shown, 0, 0, 8, 6, &pixels, &pens, &isPrivate), 0);
    EXPECT_NE(pixels, d->backBuffer.pixels);
    EXPECT_EQ(isPrivate, 1u);
    EXPECT_EQ(gfx_ReadPixel(pixels, 7, 5, 0) & 0xFFFFFF, 0x808080u);
    gfx_FreePixelBitmap(pixels);

    disp_SetCurrentDisplay(nullptr);
    *disp_DisplayListHead() = nullptr;
    d->bgpic = nullptr;
    disp_FreeDisplayContents(nullptr, d, 1);
    os_Free(d);
}

}  // namespace
