// The pens that palette-mode drawing gets from the real remapper: pens between palettes,
// true-colour pixels and coverage planes mapped to the nearest of the destination's 2^depth
// colours, drawn only where the source is visible.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_fixture.h"
#include "gfx/pixel/gfx_mix.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/test_adapter.h"
#include "vm/err/err_codes.h"

namespace {

using namespace gfxtest;

// Builds a w x h pixel bitmap from a row-by-row list that must hold w * h words. The caller owns
// the result and releases it with gfx_FreePixelBitmap.
EngineBitmap *pixelsOf(const std::vector<uint32_t> &argb, int32_t w, int32_t h)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a function without
    // a return value.
    EXPECT_NE(px, nullptr);
    gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, px, 0, 0, w, h);
    return px;
}

constexpr uint32_t kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                   kOrange = 0xFF8000;

// The destination holds the source's four colours in reverse order, so an exact match turns pen p
// into 3 - p and a pen copied without remapping shows up at once. A snapshot of the destination is
// kept so that TearDown can prove that drawing only read it.
struct PensRemap : ::testing::Test {
    uint32_t source[256] = {}, destination[256] = {}, kept[256] = {};
    int32_t dither = 0;
    void SetUp() override
    {
        gfx_SetDisplayAdapter(nullptr);
        // The dither mode is a global that other tests share. It is saved here and put back in
        // TearDown, and dithering is off meanwhile because the tests expect plain nearest pens.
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
    // The pen field is the source pen that is not drawn, with -1 for none. With pen 1 the second
    // pixel keeps the 9 already in the destination, while the others still become 3, 1 and 0.
    struct Row {
        int32_t pen;
        Bytes expect;
    } rows[] = {{-1, {3, 2, 1, 0}}, {1, {3, 9, 1, 0}}, {3, {3, 2, 1, 9}}};
    for (const Row &r : rows) {
        // A fresh plane full of 9 for every row. No remapped pixel can give 9, since depth 2
        // allows pens 0 to 3 only, so a 9 afterwards means the pixel was left alone.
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
    // Three pixels are made visible below, and the nines expected elsewhere rely on the mask
    // starting out invisible.
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 2, 1, nullptr, 0);
    gfx_WritePixel(mask, 1, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 3, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 0, 1, MASKVISIBLE, 1);
    EngineBitmap *d = planeWith(BITMAP_PENS, 4, 2, Bytes(8, 9));
    gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 4, 2, source, destination, 2, -1, 0, PALETTEMODE_REMAP, 1, 0, mask, nullptr);
    // The visible pixels are pen 1 (red, now 2) and pen 3 (blue, now 0) in the first row and pen 1
    // at the start of the second.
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
    // The nearly green 0x10F010 goes to pen 1. Orange goes to red, pen 2, although entry 4 matches
    // it exactly, because depth 2 ends at entry 3.
    EXPECT_EQ(planeBytes(d, 6, 1), (Bytes{2, 1, 0, 3, 1, 2}));
    // Orange is entry 4: found at depth 3, out of reach at depth 1 (blue and green only).
    struct Row {
        int32_t depth;
        Bytes expect;
    } rows[] = {{1, {1, 1, 0}}, {3, {4, 1, 0}}};
    EngineBitmap *three = pixelsOf({kOrange, 0x10F010, 0x1010F0}, 3, 1);
    // The same plane serves both depths without being cleared: each call overwrites the three
    // pixels that are compared.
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
    // Red is pen 2 in the destination, and the pixels outside the mask keep the 3 they started
    // with.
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
    // The plane has no colours of its own: the last argument gives the one colour to draw, and the
    // coverage only says where. Red becomes pen 2 under the two full values, and the pens under
    // coverage 0 stay 1.
    EXPECT_EQ(gfx_RemapPlaneToPens(coverage, 0, 0, d, 0, 0, 4, 1, destination, 2, int32_t(kRed)), 0);
    EXPECT_EQ(planeBytes(d, 4, 1), (Bytes{1, 2, 2, 1}));
    gfx_FreePenPlane(d);
    gfx_FreeAlpha(coverage);
}

// ---------------------------------------------------------------------------------------------
// Mixing into a palette target: the remapper draws the source over the target's pens at the level.

namespace {

// Black, white, mid grey and red: white at 128 over black lands on the grey (127).
constexpr uint32_t kGrey = 0x7F7F7F;

// Swaps the first four destination colours for ones that suit mixing. Entries 4 and 5 still hold
// orange and white from the base fixture, but at depth 2 they stay out of reach.
struct MixIntoPens : PensRemap {
    void SetUp() override
    {
        PensRemap::SetUp();
        const uint32_t d[] = {kBlack, kWhite, kGrey, kRed};
        std::memcpy(destination, d, sizeof d);
        // The base SetUp took its snapshot before these colours were written, so it has to be
        // taken again or the comparison in TearDown fails.
        std::memcpy(kept, destination, sizeof kept);
    }
};

}  // namespace

TEST_F(MixIntoPens, EachSourceKindLandsOnTheNearestPenAtTheLevel)
{
    EngineBitmap *white = pixelsOf({kWhite, kWhite, kWhite, kWhite}, 4, 1);
    // Pen sources: pen 1 is the key; with their own palette pen 0 is white, 2 red, 3 grey.
    EngineBitmap *pens = planeWith(BITMAP_PENS, 4, 1, {0, 1, 2, 3});
    uint32_t sourcePalette[256] = {kWhite, kBlue, kRed, kGrey};
    // A coverage plane drawn in the key colour.
    EngineBitmap *coverage = planeWith(BITMAP_ALPHA, 4, 1, {0, 255, 128, 255});
    struct Row {
        const char *what;
        EngineBitmap *pixels, *pens, *alpha;
        // The key has two meanings: for a pen source it is the pen to skip, with -1 for none, and
        // for a coverage plane it is the colour to draw.
        int32_t key, level;
        uint32_t useSourcePalette;
        // Worked for coverage at level 128: full coverage gives half of white, about 127, which is
        // the grey pen 2. Coverage 128 gives about a quarter, 63, which is one step closer to
        // black (0) than to the grey (127), so that pixel stays pen 0.
        Bytes expect;
    } rows[] = {
        {"pixels at 255", white, nullptr, nullptr, -1, 255, 0, {1, 1, 1, 1}},
        {"pixels at 128", white, nullptr, nullptr, -1, 128, 0, {2, 2, 2, 2}},
        {"pens of their own palette, key skipped", nullptr, pens, nullptr, 1, 255, 1, {1, 0, 3, 2}},
        {"pens of the target palette", nullptr, pens, nullptr, -1, 255, 0, {0, 1, 2, 3}},
        {"coverage in the key colour", nullptr, nullptr, coverage, int32_t(kWhite), 255, 0, {0, 1, 2, 1}},
        {"coverage at level 128", nullptr, nullptr, coverage, int32_t(kWhite), 128, 0, {0, 2, 0, 2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Mixing reads the pens that are already there, so every case starts from a new target
        // that is black throughout.
        EngineBitmap *target = planeWith(BITMAP_PENS, 4, 1, Bytes(4, 0));
        EXPECT_EQ(gfx_MixBitmaps(nullptr, nullptr, target, destination, 2, r.pixels, nullptr, r.alpha, r.pens,
                                 sourcePalette, r.key, 0, 0, 0, 0, 4, 1, r.level, r.useSourcePalette, 0),
                  0);
        EXPECT_EQ(planeBytes(target, 4, 1), r.expect);
        gfx_FreePenPlane(target);
    }
    gfx_FreeAlpha(coverage);
    gfx_FreePenPlane(pens);
    gfx_FreePixelBitmap(white);
}

struct MixIntoPensLocks : AdapterTest {};

TEST_F(MixIntoPensLocks, ALockTheRemapperCannotTakeIsReportedAndReleasesEverything)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    uint32_t palette[256] = {kBlack, kWhite, kGrey, kRed};
    EngineBitmap *target = gfx_AllocPenPlane(4, 1, 1), *source = gfx_AllocPixelBitmap(4, 1, 0, nullptr);
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 1, 1, nullptr, 0), *alpha = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
    ASSERT_TRUE(target && source && mask && alpha);
    auto mix = [&] {
        return gfx_MixBitmaps(nullptr, nullptr, target, palette, 2, source, mask, alpha, nullptr, nullptr, -1, 0, 0,
                              0, 0, 4, 1, 255, 0, 0);
    };
    // Counted as a difference, so that locks made while the bitmaps were set up do not matter.
    const int32_t before = adapter.locks;
    ASSERT_EQ(mix(), 0);
    // The target pens, the source pixels, then the mask and the alpha channel the remapper reads.
    const int32_t locks = adapter.locks - before;
    ASSERT_EQ(locks, 4);
    // Each lock in turn is refused. With n = 3 the target and the source are already locked when
    // the mask is refused, so openLocks at 0 shows that the error path gave both back.
    for (int32_t n = 1; n <= locks; n++) {
        adapter.refuseNthLock = n;
        EXPECT_EQ(mix(), ERR_LOCKBMAP) << "lock " << n;
        EXPECT_EQ(adapter.openLocks, 0) << "lock " << n;
    }
    adapter.refuseNthLock = 0;
    // The bitmaps were allocated with the adapter installed, so they are freed before it is taken
    // away.
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(source);
    gfx_FreePenPlane(target);
    gfx_SetDisplayAdapter(nullptr);
}
