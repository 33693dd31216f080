// The nearest pen, the pen of a colour and whether the current output takes a depth.
#include <gtest/gtest.h>

#include <cstring>

#include "display/disp.h"
#include "gfx/gfx.h"

namespace {

struct PalettesState : ::testing::Test {
    void TearDown() override
    {
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_DrawPen = 1;
        disp_SetCurrentDisplay(nullptr);
    }
};

}  // namespace

TEST_F(PalettesState, StartValues)
{
    EXPECT_EQ(pal_PaletteMode, PALETTEMODE_REMAP);
    EXPECT_EQ(pal_DitherMode, DITHERMODE_NONE);
    EXPECT_EQ(pal_AlphaThreshold, 128);
    EXPECT_EQ(gfx_DrawPen, 1);
    EXPECT_EQ(gfx_MaskMode, MASKVISIBLE);
    EXPECT_EQ(gfx_AlphaIntensity, 128);
    EXPECT_EQ(disp_GetCurrentDisplay(), nullptr);
    EXPECT_EQ(disp_GetCurrentOutput(), nullptr);
}

TEST(NearestPen, DistanceTiesAndDepths)
{
    uint32_t pal[256] = {};
    pal[0] = 0x000000;
    pal[1] = 0x808080;
    pal[2] = 0xFF0000;
    pal[3] = 0x00FF00;
    // White has no exact match but still finds a pen: the start distance exceeds every distance.
    uint32_t black[256] = {};
    EXPECT_EQ(pal_FindNearestPen(0xFFFFFF, black, 8), 0);
    EXPECT_EQ(pal_FindNearestPen(0xFFFFFF, pal, 2), 1);
    EXPECT_EQ(pal_FindNearestPen(0xF00010, pal, 2), 2);
    // An exact match wins at once, even when a later entry is equal.
    pal[5] = 0xFF0000;
    EXPECT_EQ(pal_FindNearestPen(0xFF0000, pal, 3), 2);
    // Equal distances give the lower index: 0x7F7F00 is as far from pens 6 and 7.
    uint32_t tie[256] = {};
    tie[0] = 0xFFFFFF;
    tie[1] = 0x7F0000;
    tie[2] = 0x007F00;
    tie[3] = 0x7F0000;
    EXPECT_EQ(pal_FindNearestPen(0x7F7F00, tie, 2), 1);
    // Depth 0 searches one entry, 32 and more none.
    EXPECT_EQ(pal_FindNearestPen(0xFF0000, pal, 0), 0);
    EXPECT_EQ(pal_FindNearestPen(0xFF0000, pal, 32), -1);
    EXPECT_EQ(pal_FindNearestPen(0xFF0000, pal, 40), -1);
    EXPECT_EQ(pal_FindNearestPen(0xFF0000, pal, -1), -1);
    // Only 2^depth entries are searched.
    EXPECT_EQ(pal_FindNearestPen(0x00FF00, pal, 1), 1);
    // A depth beyond 8 searches the 256 colours a palette holds, never past them.
    pal[255] = 0x123456;
    EXPECT_EQ(pal_FindNearestPen(0x123456, pal, 20), 255);
}

TEST_F(PalettesState, PenForColourFollowsThePaletteMode)
{
    uint32_t pal[256] = {0x000000, 0xFFFFFF};
    EXPECT_EQ(pal_PenForColor(0xEEEEEE, pal, 1), 1);
    pal_PaletteMode = PALETTEMODE_PEN;
    gfx_DrawPen = 7;
    EXPECT_EQ(pal_PenForColor(0xEEEEEE, pal, 1), 7);
}

TEST_F(PalettesState, TargetDepthAndPalettesOfTheCurrentDisplay)
{
    uint32_t given[256], shownPal[256];
    EXPECT_EQ(gfx_PaletteOrCurrentBGPic(1, given), given);
    EXPECT_EQ(gfx_PaletteOrCurrentBGPic(0, given), nullptr);
    EXPECT_TRUE(gfx_TargetDepthFits(1, 8));  // no output: nothing to remap into

    static DisplayRecord display;
    static RenderTarget bgpic;
    memset(static_cast<void *>(&display), 0, sizeof display);
    gfx_InitRenderTarget(&bgpic, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 320, 200, 4, 1);
    bgpic.palette = shownPal;
    display.selection.targetType = SELTARGET_DISPLAY;
    display.bgpic = reinterpret_cast<BGPicNode *>(&bgpic);
    display.palettePicture = 1;
    disp_SetCurrentDisplay(&display);
    EXPECT_EQ(gfx_PaletteOrCurrentBGPic(0, given), shownPal);

    EXPECT_TRUE(gfx_TargetDepthFits(0, 8));   // not a palette image
    EXPECT_TRUE(gfx_TargetDepthFits(1, 8));   // remap mode
    pal_PaletteMode = PALETTEMODE_PEN;
    EXPECT_FALSE(gfx_TargetDepthFits(1, 8));  // a 4-bit display cannot show 8-bit pens
    EXPECT_TRUE(gfx_TargetDepthFits(1, 4));
    display.palettePicture = 0;
    EXPECT_TRUE(gfx_TargetDepthFits(1, 8));   // a true-colour display shows anything

    // A selected offscreen target answers for itself.
    display.selection.targetType = ALPHACHANNEL;
    display.selection.palette = given;
    display.selection.depth = 2;
    EXPECT_FALSE(gfx_TargetDepthFits(1, 3));
    display.selection.depth = 0;
    EXPECT_TRUE(gfx_TargetDepthFits(1, 3));
    display.selection.palette = nullptr;
    display.selection.depth = 2;
    EXPECT_TRUE(gfx_TargetDepthFits(1, 3));
}

TEST(RenderTargets, InitFillsAllThreeImages)
{
    RenderTarget t;
    memset(static_cast<void *>(&t), 0xAB, sizeof t);
    EngineBitmap px{}, mk{}, al{}, pn{};
    ObjectId id{7, nullptr};
    int owner;
    gfx_InitRenderTarget(&t, 3, &owner, 2, &id, &px, &mk, &al, &pn, 64, 48, 8, 1);
    EXPECT_EQ(t.valid, 1u);
    EXPECT_EQ(t.ownerKind, 3);
    EXPECT_EQ(t.ownerNode, &owner);
    EXPECT_EQ(t.frame, 2);
    EXPECT_EQ(t.owner.id, 7);
    for (const TargetBitmaps *b : {&t.shown, &t.scaled, &t.source}) {
        EXPECT_EQ(b->pixels, &px);
        EXPECT_EQ(b->mask, &mk);
        EXPECT_EQ(b->alpha, &al);
        EXPECT_EQ(b->pens, &pn);
    }
    EXPECT_EQ(t.shownWidth + t.scaledWidth + t.sourceWidth, 3 * 64);
    EXPECT_EQ(t.shownHeight + t.scaledHeight + t.sourceHeight, 3 * 48);
    EXPECT_EQ(t.depth, 8);
    EXPECT_EQ(t.prepared, 0u);
    EXPECT_EQ(t.clipRegion, nullptr);
    EXPECT_TRUE(util_IsListEmpty(&t.layers));
}
