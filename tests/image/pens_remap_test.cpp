// The pens that palette-mode drawing gets from the real remapper: pens between palettes,
// true-colour pixels and coverage planes mapped to the nearest of the destination's 2^depth
// colours, drawn only where the source is visible.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_fixture.h"
#include "gfx/gfx_pens.h"

namespace {

using namespace gfxtest;

EngineBitmap *pixelsOf(const std::vector<uint32_t> &argb, int32_t w, int32_t h)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(px, nullptr);
    gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, px, 0, 0, w, h);
    return px;
}

constexpr uint32_t kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                   kOrange = 0xFF8000;

struct PensRemap : ::testing::Test {
    uint32_t source[256] = {}, destination[256] = {}, kept[256] = {};
    int32_t dither = 0;
    void SetUp() override
    {
        gfx_SetDisplayAdapter(nullptr);
        dither = pal_DitherMode;
        pal_DitherMode = DITHERMODE_NONE;
        const uint32_t s[] = {kBlack, kRed, kGreen, kBlue}, d[] = {kBlue, kGreen, kRed, kBlack};
        std::memcpy(source, s, sizeof s);
        std::memcpy(destination, d, sizeof d);
        // Entries past 2^depth are never chosen, however near they are.
        destination[4] = kOrange;
        destination[5] = kWhite;
        std::memcpy(kept, destination, sizeof kept);
    }
    void TearDown() override
    {
        pal_DitherMode = dither;
        EXPECT_EQ(std::memcmp(kept, destination, sizeof kept), 0) << "the destination palette was changed";
    }
};

}  // namespace

TEST_F(PensRemap, PensOfAnotherPaletteBecomeTheNearestPens)
{
    EngineBitmap *s = planeWith(BITMAP_PENS, 4, 1, {0, 1, 2, 3});
    struct Row {
        int32_t pen;
        Bytes expect;
    } rows[] = {{-1, {3, 2, 1, 0}}, {1, {3, 9, 1, 0}}, {3, {3, 2, 1, 9}}};
    for (const Row &r : rows) {
        EngineBitmap *d = planeWith(BITMAP_PENS, 4, 1, Bytes(4, 9));
        gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 4, 1, source, destination, 2, r.pen, 0, PALETTEMODE_REMAP, 1, -1, nullptr,
                         nullptr);
        EXPECT_EQ(planeBytes(d, 4, 1), r.expect) << r.pen;
        gfx_FreePenPlane(d);
    }
    gfx_FreePenPlane(s);
}

TEST_F(PensRemap, ARemappedCopyThroughAMaskKeepsEverythingOutsideIt)
{
    EngineBitmap *s = planeWith(BITMAP_PENS, 4, 2, {0, 1, 2, 3, 1, 1, 1, 1});
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 2, 1, nullptr, 0);
    gfx_WritePixel(mask, 1, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 3, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 0, 1, MASKVISIBLE, 1);
    EngineBitmap *d = planeWith(BITMAP_PENS, 4, 2, Bytes(8, 9));
    gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 4, 2, source, destination, 2, -1, 0, PALETTEMODE_REMAP, 1, 0, mask, nullptr);
    EXPECT_EQ(planeBytes(d, 4, 2), (Bytes{9, 2, 9, 0, 2, 9, 9, 9}));
    gfx_FreePenPlane(d);
    gfx_FreeMask(mask);
    gfx_FreePenPlane(s);
}

TEST_F(PensRemap, PixelsBecomeTheNearestOfTwoToTheDepthColours)
{
    EngineBitmap *px = pixelsOf({kRed, kGreen, kBlue, kBlack, 0x10F010, kOrange}, 6, 1);
    EngineBitmap *d = planeWith(BITMAP_PENS, 6, 1, Bytes(6, 9));
    gfx_WritePlaneRect(px, 0, 0, d, 0, 0, 6, 1, destination, 2, 1, 0, PALETTEMODE_REMAP, 1, -1);
    EXPECT_EQ(planeBytes(d, 6, 1), (Bytes{2, 1, 0, 3, 1, 2}));
    // Orange is entry 4: found at depth 3, out of reach at depth 1 (blue and green only).
    struct Row {
        int32_t depth;
        Bytes expect;
    } rows[] = {{1, {1, 1, 0}}, {3, {4, 1, 0}}};
    EngineBitmap *three = pixelsOf({kOrange, 0x10F010, 0x1010F0}, 3, 1);
    for (const Row &r : rows) {
        gfx_WritePlaneRect(three, 0, 0, d, 0, 0, 3, 1, destination, r.depth, 1, 0, PALETTEMODE_REMAP, 1, -1);
        EXPECT_EQ(planeBytes(d, 3, 1), r.expect) << r.depth;
    }
    gfx_FreePixelBitmap(three);
    gfx_FreePenPlane(d);
    gfx_FreePixelBitmap(px);
}

TEST_F(PensRemap, OnlyTheVisiblePartOfTheSourceIsRemapped)
{
    EngineBitmap *px = pixelsOf({kRed, kRed, kRed, kRed}, 4, 1);
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 1, 1, nullptr, 0);
    gfx_WritePixel(mask, 0, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 2, 0, MASKVISIBLE, 1);
    EngineBitmap *d = planeWith(BITMAP_PENS, 4, 1, Bytes(4, 3));
    gfx_BlitMaskToPlane(px, 0, 0, d, 0, 0, 4, 1, mask, destination, 2, 1, 0, PALETTEMODE_REMAP, 1, -1);
    EXPECT_EQ(planeBytes(d, 4, 1), (Bytes{2, 3, 2, 3}));

    // Through an alpha channel: nothing where it is 0, the colour where it is full.
    EngineBitmap *alpha = planeWith(BITMAP_ALPHA, 4, 1, {0, 255, 0, 255});
    EngineBitmap *e = planeWith(BITMAP_PENS, 4, 1, Bytes(4, 3));
    gfx_BlitAlphaToPlane(px, 0, 0, e, 0, 0, 4, 1, alpha, destination, 2, 1, 0, PALETTEMODE_REMAP, 1, -1, 0, 0);
    EXPECT_EQ(planeBytes(e, 4, 1), (Bytes{3, 2, 3, 2}));
    gfx_FreePenPlane(e);
    gfx_FreeAlpha(alpha);
    gfx_FreePenPlane(d);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(px);
}

TEST_F(PensRemap, ACoveragePlaneDrawsTheKeyColour)
{
    EngineBitmap *coverage = planeWith(BITMAP_ALPHA, 4, 1, {0, 255, 255, 0});
    EngineBitmap *d = planeWith(BITMAP_PENS, 4, 1, Bytes(4, 1));
    EXPECT_EQ(gfx_RemapPlaneToPens(coverage, 0, 0, d, 0, 0, 4, 1, destination, 2, int32_t(kRed)), 0);
    EXPECT_EQ(planeBytes(d, 4, 1), (Bytes{1, 2, 2, 1}));
    gfx_FreePenPlane(d);
    gfx_FreeAlpha(coverage);
}
