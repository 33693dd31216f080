// Drawing into pen planes: copies of pens, alpha values written through masks and alpha
// channels, pens through a palette into pixels (in software and through the adapter) and the pen
// plane that shapes are drawn into. The remapper here is the recording one (remap_recorder.cpp):
// these tests see what is handed to it; tests/image checks the pens it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_pens.h"
#include "gfx/gfx_style.h"
#include "gfx_fixture.h"
#include "image/brush/brush.h"
#include "remap_recorder.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Planes made here and by alphaPlane hold one byte a pixel, listed row by row from the top, so
// pixel (x, y) of a plane w wide is byte y * w + x. The test that asks for one owns it: pen planes
// go back through gfx_FreePenPlane, alpha planes through gfx_FreeAlpha.
EngineBitmap *pens(int32_t w, int32_t h, const Bytes &bytes)
{
    return planeWith(BITMAP_PENS, w, h, bytes);
}

EngineBitmap *alphaPlane(int32_t w, int32_t h, const Bytes &bytes)
{
    return planeWith(BITMAP_ALPHA, w, h, bytes);
}

// Reads the rectangle at (0, 0) and drops the top byte of each value, so tests compare colour
// alone and write their expectations as 0xRRGGBB. The buffer that gfx_ReadPixelsARGB returns
// belongs to the caller and is released here once it is copied.
std::vector<uint32_t> pixelsOf(EngineBitmap *bm, int32_t w, int32_t h)
{
    uint32_t *argb = gfx_ReadPixelsARGB(bm, 0, 0, w, h, PIXACCESS_READONLY);
    EXPECT_NE(argb, nullptr);
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < w * h; i++)
        out.push_back(argb[i] & 0xFFFFFF);
    os_Free(argb);
    return out;
}

// Gives a pixel bitmap of one known colour, so that whatever a blit leaves alone can be recognised
// afterwards. The caller releases it with gfx_FreePixelBitmap.
EngineBitmap *pixelsFilled(int32_t w, int32_t h, uint32_t color)
{
    EngineBitmap *px = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(px, nullptr);
    gfx_FillBitmapRect(px, 0, 0, w, h, color);
    return px;
}

// Palettes whose entry i is (i * 0x010101) + seed.
struct Palette {
    uint32_t c[256];
    explicit Palette(uint32_t seed = 0)
    {
        // The mask keeps entries within 24 bits when the sum runs over: with seed 0x0A0B0C entry
        // 255 is 0x0A0B0B. Two objects with the same seed hold equal entries at different
        // addresses, so a test can tell a comparison of contents from one of pointers.
        for (uint32_t i = 0; i < 256; i++)
            c[i] = (i * 0x010101u + seed) & 0xFFFFFF;
    }
};

// Global settings the tests change, restored afterwards.
struct PenTest : NoAdapter {
    // Values found by SetUp and put back by TearDown. The settings are globals of the program
    // under test, so a change left behind would reach every test that runs later.
    int32_t intensity = 0, paletteMode = 0, dither = 0;
    void SetUp() override
    {
        NoAdapter::SetUp();
        // The recorder's list is global as well; without this the call counts would include the
        // calls of earlier tests.
        remapCalls.clear();
        intensity = gfx_AlphaIntensity;
        paletteMode = pal_PaletteMode;
        dither = pal_DitherMode;
    }
    void TearDown() override
    {
        gfx_AlphaIntensity = intensity;
        pal_PaletteMode = paletteMode;
        pal_DitherMode = dither;
        // Disarms a planned allocation failure even when a test ended early, so that it cannot
        // strike in the base class or in the next test.
        os_FailNthAlloc(0);
        NoAdapter::TearDown();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// gfx_PalettesMatch

TEST(PalettesMatch, TruthTable)
{
    Palette a, same, other;
    other.c[255] ^= 1;  // the last byte of the 1024 differs
    // In pen mode only the transparent pen decides: -1 matches even with unequal palettes, while
    // pen 0 fails even with equal ones. In remap mode only the 256 entries decide and the pen is
    // ignored. A mode that is neither of the two, such as 2 or -7, counts as a match whatever the
    // palettes hold.
    struct Row {
        int32_t mode;
        const uint32_t *b;
        int32_t pen;
        bool match;
    } rows[] = {
        {PALETTEMODE_PEN, same.c, -1, true},    {PALETTEMODE_PEN, same.c, 0, false},
        {PALETTEMODE_PEN, other.c, -1, true},   {PALETTEMODE_PEN, other.c, 5, false},
        {PALETTEMODE_REMAP, same.c, -1, true},  {PALETTEMODE_REMAP, same.c, 0, true},
        {PALETTEMODE_REMAP, same.c, 200, true}, {PALETTEMODE_REMAP, other.c, -1, false},
        {PALETTEMODE_REMAP, other.c, 3, false}, {2, other.c, 3, true},
        {-7, other.c, -1, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(gfx_PalettesMatch(r.mode, a.c, r.b, r.pen), r.match) << r.mode << " pen " << r.pen;
}

// ---------------------------------------------------------------------------------------------
// gfx_BlitPenPlane into pens

TEST_F(PenTest, PenModeCopiesPensAndSkipsTheTransparentOne)
{
    Palette src(1), dst(2);  // unequal palettes do not matter in pen mode
    EngineBitmap *s = pens(4, 2, {0, 1, 2, 3, 2, 2, 7, 0});
    // -1 stands for no transparent pen, 2 occurs in the source, and 300 is more than a byte can
    // hold, so it must behave like -1. Cutting it down to a byte would give 44 and could hide a
    // real pen.
    for (int32_t tp : {-1, 2, 300}) {
        EngineBitmap *d = pens(4, 2, Bytes(8, 9));
        // 77 is none of the pens passed, so the check below shows that the blit wrote the value
        // and that it handed back the given pen unchanged, 300 included.
        int32_t out = 77;
        gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 4, 2, src.c, dst.c, 3, tp, 0, PALETTEMODE_PEN, 1, 0, nullptr, &out);
        EXPECT_EQ(out, tp);
        if (tp == 2)
            EXPECT_EQ(planeBytes(d, 4, 2), (Bytes{0, 1, 9, 3, 9, 9, 7, 0}));
        else  // no pen, or one that no byte can be
            EXPECT_EQ(planeBytes(d, 4, 2), (Bytes{0, 1, 2, 3, 2, 2, 7, 0})) << tp;
        gfx_FreePenPlane(d);
    }
    // Palettes a step apart were passed, so an empty list shows that pen mode never asks for a
    // remap.
    EXPECT_TRUE(remapCalls.empty());
    gfx_FreePenPlane(s);
}

// In remap mode the palette contents choose the path: equal entries give a plain copy of the
// bytes, unequal ones hand the whole job to the remapper. The two palettes of the first blit are
// separate arrays, so equality has to be found by content.
TEST_F(PenTest, RemapModeCopiesBetweenEqualPalettesAndRemapsOtherwise)
{
    Palette a(1), equal(1), other(5);
    EngineBitmap *s = pens(6, 3, Bytes(18, 4));
    EngineBitmap *d = pens(8, 4, Bytes(32, 9));
    // Equal palettes: a copy at the positions, whatever the transparent pen.
    gfx_BlitPenPlane(s, 1, 1, d, 2, 0, 3, 2, a.c, equal.c, 3, -1, 0, PALETTEMODE_REMAP, 1, 0, nullptr, nullptr);
    EXPECT_TRUE(remapCalls.empty());
    // The 3 x 2 copy lands on columns 2 to 4 of rows 0 and 1. Bytes 2, 4 and 8 + 4 are corners
    // inside it; byte 5 lies just right of it and 16 + 2 just below, and both must keep the 9.
    Bytes got = planeBytes(d, 8, 4);
    EXPECT_EQ(got[2], 4);
    EXPECT_EQ(got[4], 4);
    EXPECT_EQ(got[8 + 4], 4);
    EXPECT_EQ(got[5], 9);
    EXPECT_EQ(got[16 + 2], 9);

    // Other palettes go to the remapper, once per blit, with the global palette mode for -1.
    pal_PaletteMode = PALETTEMODE_REMAP;
    int32_t out = 0;
    gfx_BlitPenPlane(s, 1, 2, d, 3, 1, 4, 1, a.c, other.c, 3, 6, 0, -1, 1, 0, nullptr, &out);
    ASSERT_EQ(remapCalls.size(), 1u);
    // The record shows how the blit's arguments are translated. Positions and size pass unchanged,
    // depth 3 becomes 8 colours, and the transparent pen is given as a property of the source
    // only, while the one on the palette side stays -1.
    const RemapCall &c = remapCalls[0];
    EXPECT_EQ(c.sourceFormat, PIXFMT_PLANE8);
    EXPECT_EQ(c.sourceBytesPerPixel, 1);
    EXPECT_EQ(c.sourcePalette, a.c);
    EXPECT_EQ(c.sourceTransparentPen, 6);
    EXPECT_EQ(c.sx, 1);
    EXPECT_EQ(c.sy, 2);
    EXPECT_EQ(c.dx, 3);
    EXPECT_EQ(c.dy, 1);
    EXPECT_EQ(c.width, 4);
    EXPECT_EQ(c.height, 1);
    EXPECT_EQ(c.colorCount, 8);  // 2^depth
    EXPECT_EQ(c.paletteEntry1, other.c[1]);
    EXPECT_EQ(c.paletteTransparentPen, -1);
    EXPECT_EQ(c.mask, nullptr);
    EXPECT_EQ(c.alpha, nullptr);
    // 44 is the flag value of a remap without dithering. The dither test below gets 46, which is
    // the same value with bit 2 added, and a remap in a key colour gets 108, which adds 64.
    EXPECT_EQ(c.flags, 44u);
    // The caller's own pointer is passed on to the remapper, not the address of a local copy.
    EXPECT_EQ(c.transparentPenOut, &out);
    // The threshold lies above every value that an alpha byte can have.
    EXPECT_GT(c.alphaThreshold, 255);
    EXPECT_EQ(out, 6);
    gfx_FreePenPlane(s);
    gfx_FreePenPlane(d);
}

TEST_F(PenTest, RemappingDithersByTheGivenOrTheGlobalMode)
{
    Palette a(1), b(2);
    EngineBitmap *s = pens(2, 2, Bytes(4, 1));
    EngineBitmap *d = pens(2, 2, Bytes(4, 0));
    // A given dither mode of -1 defers to pal_DitherMode, and 0 or 1 overrides it in either
    // direction. The last two rows set the global to the opposite of the argument, so a mix-up of
    // the two would show.
    struct Row {
        int32_t global, given;
        uint32_t flags;
    } rows[] = {{0, -1, 44}, {1, -1, 46}, {1, 0, 44}, {0, 1, 46}};
    for (const Row &r : rows) {
        // The list is emptied for each row because the check wants exactly one call, and element 0
        // must be the call of this row.
        remapCalls.clear();
        pal_DitherMode = r.global;
        gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 2, 2, a.c, b.c, 8, -1, 0, PALETTEMODE_REMAP, 1, r.given, nullptr, nullptr);
        ASSERT_EQ(remapCalls.size(), 1u);
        EXPECT_EQ(remapCalls[0].flags, r.flags) << r.global << " " << r.given;
        EXPECT_EQ(remapCalls[0].colorCount, 256);
    }
    gfx_FreePenPlane(s);
    gfx_FreePenPlane(d);
}

// Mode 2 is neither pen nor remap mode. gfx_PalettesMatch answers true for such a mode, yet the
// blit must neither copy nor remap: both destination bytes stay 9 and nothing is recorded.
TEST_F(PenTest, AnotherPaletteModeDrawsNothing)
{
    Palette a(1), b(2);
    EngineBitmap *s = pens(2, 1, {1, 2});
    EngineBitmap *d = pens(2, 1, {9, 9});
    gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 2, 1, a.c, b.c, 2, -1, 0, 2, 1, 0, nullptr, nullptr);
    EXPECT_EQ(planeBytes(d, 2, 1), (Bytes{9, 9}));
    EXPECT_TRUE(remapCalls.empty());
    gfx_FreePenPlane(s);
    gfx_FreePenPlane(d);
}

// ---------------------------------------------------------------------------------------------
// gfx_BlitPenPlane into an alpha channel

TEST_F(PenTest, AlphaDestinationGetsTheIntensityOrFullAlpha)
{
    Palette p;
    EngineBitmap *s = pens(4, 1, {0, 1, 2, 3});
    // The value written is gfx_AlphaIntensity, but it becomes 255 when the intensity is
    // VANILLACOPY or the flags say that the destination has pixels. The pen only decides where to
    // write: with pens 0, 1, 2, 3 and transparent pen 2, the third byte keeps the 7 it was filled
    // with.
    struct Row {
        int32_t pen, intensity;
        uint32_t flags;
        Bytes expect;
    } rows[] = {
        {-1, 128, PENBLIT_TOALPHA, {128, 128, 128, 128}},
        {-1, 128, PENBLIT_TOALPHA | PENBLIT_HASPIXELS, {255, 255, 255, 255}},
        {-1, VANILLACOPY, PENBLIT_TOALPHA, {255, 255, 255, 255}},
        {2, 128, PENBLIT_TOALPHA, {128, 128, 7, 128}},
        {0, 40, PENBLIT_TOALPHA, {7, 40, 40, 40}},
        {2, 128, PENBLIT_TOALPHA | PENBLIT_HASPIXELS, {255, 255, 7, 255}},
        {2, VANILLACOPY, PENBLIT_TOALPHA, {255, 255, 7, 255}},
    };
    for (const Row &r : rows) {
        gfx_AlphaIntensity = r.intensity;
        EngineBitmap *d = alphaPlane(4, 1, Bytes(4, 7));
        // The palette mode plays no part for an alpha destination.
        gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 4, 1, p.c, p.c, 2, r.pen, r.flags, 5, 1, 0, nullptr, nullptr);
        EXPECT_EQ(planeBytes(d, 4, 1), r.expect) << r.pen << " " << r.intensity << " " << r.flags;
        gfx_FreeAlpha(d);
    }
    gfx_FreePenPlane(s);
}

// ---------------------------------------------------------------------------------------------
// gfx_BlitPenPlane through a mask

TEST_F(PenTest, ThroughAMaskOnlyMaskedPixelsChange)
{
    Palette p, other(3);
    // The source rectangle starts at (1, 1); the mask is read at the source coordinates.
    EngineBitmap *s = pens(5, 3, {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 5, 6, 7, 8});
    // Cut down to the source rectangle, the pens are 1 2 3 4 over 5 6 7 8 and the mask is 1.11
    // over 11.. so a plain copy yields 1 9 3 4 over 5 6 9 9. Reading the mask at destination
    // coordinates would pick other pixels and fail the first row.
    EngineBitmap *mask = maskOf({".....", ".1.11", ".11.."});
    // With transparent pen 3 both conditions apply: the third pixel is inside the mask but keeps
    // its 9. The third row passes the alpha flags although the destination is a pen plane, which
    // shows that the flags, not the kind of bitmap, choose the writing of alpha values.
    struct Row {
        int32_t mode, pen;
        uint32_t flags;
        Bytes expect;  // the destination rectangle at (0, 1)
    } rows[] = {
        {PALETTEMODE_PEN, -1, 0, {1, 9, 3, 4, 5, 6, 9, 9}},
        {PALETTEMODE_PEN, 3, 0, {1, 9, 9, 4, 5, 6, 9, 9}},
        {PALETTEMODE_PEN, -1, PENBLIT_TOALPHA | PENBLIT_HASPIXELS, {255, 9, 255, 255, 255, 255, 9, 9}},
        // The recording remapper draws nothing: what is outside the mask stays all the same.
        {PALETTEMODE_REMAP, -1, 0, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Row &r : rows) {
        EngineBitmap *d = pens(5, 3, Bytes(15, 9));
        // The remap row needs unequal palettes, since equal ones would be copied without the
        // remapper and the row would then expect pens instead of nines.
        gfx_BlitPenPlane(s, 1, 1, d, 0, 1, 4, 2, p.c, r.mode == PALETTEMODE_REMAP ? other.c : p.c, 3, r.pen, r.flags,
                         r.mode, 1, 0, mask, nullptr);
        Bytes got = planeBytes(d, 5, 3), rect;
        // Gathers columns 0 to 3 of rows 1 and 2, the destination rectangle, into one list of
        // eight that lines up with the expectations in the table.
        for (int32_t y = 1; y < 3; y++)
            for (int32_t x = 0; x < 4; x++)
                rect.push_back(got[size_t(y * 5 + x)]);
        EXPECT_EQ(rect, r.expect) << r.mode << " " << r.pen << " " << r.flags;
        for (int32_t x = 0; x < 5; x++)
            EXPECT_EQ(got[size_t(x)], 9) << "row 0 lies outside the rectangle";
        EXPECT_EQ(got[4], 9);
        gfx_FreePenPlane(d);
    }
    gfx_FreePenPlane(s);
    gfx_FreeMask(mask);
}

// A masked blit first saves the destination, because it needs the old pixels for the places where
// the mask is clear. When that copy cannot be allocated, the blit has to stop before it draws, or
// pixels outside the mask would be lost.
TEST_F(PenTest, WithoutRoomToSaveTheDestinationNothingIsDrawn)
{
    Palette p;
    EngineBitmap *s = pens(2, 1, {1, 2});
    EngineBitmap *d = pens(2, 1, {9, 9});
    EngineBitmap *mask = maskOf({"11"});
    // Armed only after the planes and the mask exist, so the failure falls on the first allocation
    // made inside the blit. It is switched off again straight after the call, before anything else
    // can allocate.
    os_FailNthAlloc(1);
    gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 2, 1, p.c, p.c, 2, -1, 0, PALETTEMODE_PEN, 1, 0, mask, nullptr);
    os_FailNthAlloc(0);
    EXPECT_EQ(planeBytes(d, 2, 1), (Bytes{9, 9}));
    gfx_FreePenPlane(s);
    gfx_FreePenPlane(d);
    gfx_FreeMask(mask);
}

// The saved plane is the adapter's when it owns bitmaps: the fixture sees it freed and every
// lock released.
TEST_F(AdapterTest, MaskedPenCopyReleasesItsSavedPlane)
{
    // The adapter has to be installed before the planes are made, so that they and the plane saved
    // by the blit come from it.
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    Palette p;
    EngineBitmap *s = pens(3, 1, {1, 2, 3});
    EngineBitmap *d = pens(3, 1, {9, 9, 9});
    EngineBitmap *mask = maskOf({"1.1"});
    // The count is taken after the setup and compared before the test frees its own three bitmaps,
    // so the difference of one can only be the saved plane.
    const int32_t before = adapter.frees;
    gfx_BlitPenPlane(s, 0, 0, d, 0, 0, 3, 1, p.c, p.c, 2, -1, 0, PALETTEMODE_PEN, 1, 0, mask, nullptr);
    EXPECT_EQ(planeBytes(d, 3, 1), (Bytes{1, 9, 3}));
    EXPECT_EQ(adapter.frees, before + 1);
    gfx_FreePenPlane(s);
    gfx_FreePenPlane(d);
    gfx_FreeMask(mask);
}

// ---------------------------------------------------------------------------------------------
// gfx_BlitPensToPixels

TEST_F(PenTest, IntoAPenPlanePenZeroIsNeverWritten)
{
    Palette p;
    EngineBitmap *s = pens(5, 1, {0, 1, 2, 0, 3});
    EngineBitmap *d = pens(5, 1, Bytes(5, 9));
    // Whatever transparent pen is given, pen 0 is the one left out.
    EXPECT_EQ(gfx_BlitPensToPixels(s, 0, 0, d, 0, 0, 5, 1, p.c, 2, nullptr, nullptr, nullptr, 0), 1);
    // Pen 2 was passed as the transparent pen and is still written at x 2, while the two zeros of
    // the source leave the 9 at x 0 and x 3.
    EXPECT_EQ(planeBytes(d, 5, 1), (Bytes{9, 1, 2, 9, 3}));
    gfx_FreePenPlane(s);
    gfx_FreePenPlane(d);
}

TEST_F(PenTest, InSoftwarePensBecomePaletteColours)
{
    Palette p;
    // Each colour has three different bytes, so swapped channels would show up in the comparison.
    p.c[1] = 0x112233, p.c[2] = 0x445566, p.c[3] = 0x778899;
    EngineBitmap *s = pens(4, 2, {1, 2, 3, 1, 0, 0, 2, 2});
    EngineBitmap *d = pixelsFilled(5, 2, 0xABCDEF);
    // From (1, 0) of the pens to (0, 1) of the pixels: one row of three.
    EXPECT_EQ(gfx_BlitPensToPixels(s, 1, 0, d, 0, 1, 3, 1, p.c, 3, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(pixelsOf(d, 5, 2), (std::vector<uint32_t>{0xABCDEF, 0xABCDEF, 0xABCDEF, 0xABCDEF, 0xABCDEF, 0x445566,
                                                        0xABCDEF, 0x112233, 0xABCDEF, 0xABCDEF}));
    gfx_FreePixelBitmap(d);
    gfx_FreePenPlane(s);
}

TEST_F(PenTest, LongRowsWithoutATransparentPenKeepEveryPenInPlace)
{
    Palette p(0x0A0B0C);
    Bytes row;
    // 37 is odd, so the 46 pens are all different modulo 256 and a pixel written one place off
    // cannot pass by chance.
    for (int32_t i = 0; i < 2 * 23; i++)
        row.push_back(uint8_t(i * 37 + 11));
    EngineBitmap *s = pens(23, 2, row);
    EngineBitmap *d = pixelsFilled(22, 2, 0x5A5A5A);
    // 19 pixels: two runs of eight and three more, from odd positions on both sides.
    gfx_BlitPensToPixels(s, 3, 1, d, 1, 0, 19, 1, p.c, -1, nullptr, nullptr, nullptr, 0);
    std::vector<uint32_t> got = pixelsOf(d, 22, 2);
    for (int32_t x = 0; x < 22; x++) {
        // Destination x 1 takes byte 23 + 3 = 26 of the list: 26 * 37 + 11 = 973, which is pen 205
        // in a byte, and its entry is 0xCDCDCD + 0x0A0B0C = 0xD7D8D9. Columns 0, 20 and 21 and the
        // whole second row must keep the fill.
        const uint32_t expect = x >= 1 && x < 20 ? p.c[row[size_t(23 + 3 + x - 1)]] : 0x5A5A5A;
        EXPECT_EQ(got[size_t(x)], expect) << x;
        EXPECT_EQ(got[size_t(22 + x)], 0x5A5A5Au) << x;
    }
    gfx_FreePixelBitmap(d);
    gfx_FreePenPlane(s);
}

TEST_F(PenTest, InSoftwareTheFirstOfMaskAlphaAndSecondAlphaTakesPart)
{
    Palette p;
    p.c[1] = 0x010101, p.c[2] = 0x020202;
    // Pens at (1, 1) of a 4 x 2 plane; the mask is read there, the alpha planes at (2, 0).
    EngineBitmap *s = pens(4, 2, {0, 0, 0, 0, 0, 1, 2, 1});
    // The pens read are 1, 2, 1 and the mask bits there are 1, 0, 1. The mask and transparent pen
    // 2 therefore leave out the same middle pixel, and the colours come out alike in every row of
    // the table; only the alpha bytes show which argument took part.
    EngineBitmap *mask = maskOf({"....", ".1.1"});
    const uint32_t bg = 0xFFFFFF;
    // A mask comes first and leaves both alpha planes at 0. Without one the first alpha plane gets
    // 200 wherever a pixel is drawn, and the second plane gets it only when the first is absent.
    // With none of the three, the pens are simply drawn.
    struct Row {
        bool mask, alpha, second;
        std::vector<uint32_t> pixels;  // row 0 of the 5 x 1 destination
        Bytes alphaBytes, secondBytes;
    } rows[] = {
        {true, true, true, {bg, bg, 0x010101, bg, 0x010101}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {false, true, true, {bg, bg, 0x010101, bg, 0x010101}, {0, 0, 200, 0, 200}, {0, 0, 0, 0, 0}},
        {false, false, true, {bg, bg, 0x010101, bg, 0x010101}, {0, 0, 0, 0, 0}, {0, 0, 200, 0, 200}},
        {false, false, false, {bg, bg, 0x010101, bg, 0x010101}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        EngineBitmap *d = pixelsFilled(5, 1, bg);
        EngineBitmap *a = alphaPlane(5, 1, Bytes(5, 0)), *a2 = alphaPlane(5, 1, Bytes(5, 0));
        // Pen 2 is transparent; the flags value is what the alpha planes receive.
        EXPECT_EQ(gfx_BlitPensToPixels(s, 1, 1, d, 2, 0, 3, 1, p.c, 2, r.mask ? mask : nullptr, r.alpha ? a : nullptr,
                                       r.second ? a2 : nullptr, 200),
                  1);
        EXPECT_EQ(pixelsOf(d, 5, 1), r.pixels) << r.mask << r.alpha << r.second;
        EXPECT_EQ(planeBytes(a, 5, 1), r.alphaBytes) << r.mask << r.alpha << r.second;
        EXPECT_EQ(planeBytes(a2, 5, 1), r.secondBytes) << r.mask << r.alpha << r.second;
        gfx_FreePixelBitmap(d);
        gfx_FreeAlpha(a);
        gfx_FreeAlpha(a2);
    }
    // Pixels whose mask bit is clear are skipped whatever their pen.
    EngineBitmap *d = pixelsFilled(3, 1, bg);
    // No pen is transparent here, so the mask alone decides. The first and third pixels both have
    // pen 1, but only the first has its bit set and is drawn.
    EngineBitmap *gap = maskOf({"....", ".1.."});
    gfx_BlitPensToPixels(s, 1, 1, d, 0, 0, 3, 1, p.c, -1, gap, nullptr, nullptr, 0);
    EXPECT_EQ(pixelsOf(d, 3, 1), (std::vector<uint32_t>{0x010101, bg, bg}));
    gfx_FreePixelBitmap(d);
    gfx_FreeMask(gap);
    gfx_FreeMask(mask);
    gfx_FreePenPlane(s);
}

// The slot for an alpha plane also takes a one-bit mask. Each drawn pixel then sets its bit
// instead of storing the value 255, and the pixels left out, pen 0 at x 1, 4, 5 and 9, read back
// as 0. Twelve pixels reach past the first eight bits, so the step into the next byte is covered.
TEST_F(PenTest, AMaskInAnAlphaSlotRecordsTheDrawnPixelsAsBits)
{
    Palette p;
    EngineBitmap *s = pens(12, 1, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1});
    EngineBitmap *d = pixelsFilled(12, 1, 0);
    EngineBitmap *m = gfx_AllocMask(nullptr, 12, 1, 1, nullptr, 0);
    gfx_BlitPensToPixels(s, 0, 0, d, 0, 0, 12, 1, p.c, 0, nullptr, m, nullptr, 255);
    for (int32_t x = 0; x < 12; x++)
        EXPECT_EQ(gfx_ReadPixel(m, x, 0, 1), x == 1 || x == 4 || x == 5 || x == 9 ? 0u : 1u) << x;
    gfx_FreeMask(m);
    gfx_FreePixelBitmap(d);
    gfx_FreePenPlane(s);
}

TEST_F(AdapterTest, PensGoToTheAdapterOnlyWhenItBlitsPens)
{
    Palette p;
    // DISPADAPTER_VIDEOPENS is what lets the adapter take the job. A video destination then gives
    // flags 68 even without ADAPTERBLIT_PENS, and an ordinary one with ADAPTERBLIT_PENS gives 66.
    // The last two rows lack DISPADAPTER_VIDEOPENS, so no call is made, whatever the blit flags
    // say.
    struct Row {
        uint32_t flags, blitFlags;
        bool video;
        int32_t blitsFlags;  // -1: no call
    } rows[] = {
        {DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOPENS, 0, true, 68},
        {DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOPENS, ADAPTERBLIT_PENS, true, 68},
        {DISPADAPTER_VIDEOPENS, ADAPTERBLIT_PENS, false, 66},
        {DISPADAPTER_VIDEOBITMAPS, 0, true, -1},
        {0, ADAPTERBLIT_PENS, false, -1},
    };
    for (const Row &r : rows) {
        adapter.blits.clear();
        // Installed before the bitmaps of the row are made, so that they are allocated under the
        // adapter whose flags are being tried.
        adapter.install(r.flags, r.blitFlags);
        EngineBitmap *s = pens(4, 4, Bytes(16, 1));
        EngineBitmap *mask = maskOf({"1111", "1111", "1111", "1111"});
        EngineBitmap *d = gfx_AllocPixelBitmap(8, 8, r.video ? uint32_t(PIXBM_VIDEO) : 0u, nullptr);
        ASSERT_NE(d, nullptr);
        // Only a destination without PIXBM_VIDEO gets a known colour, because it is the only kind
        // whose pixels are read back below.
        if (!r.video)
            gfx_FillBitmapRect(d, 0, 0, 8, 8, 0x123456);
        const int32_t result = gfx_BlitPensToPixels(s, 1, 2, d, 3, 4, 2, 1, p.c, -1, mask, nullptr, nullptr, 0);
        if (r.blitsFlags < 0) {
            // Under an installed adapter that cannot blit pens the result is 0 and the pixels stay
            // 0x123456: there is no fall back to software, unlike the tests without an adapter,
            // where the same function draws and returns 1. The text after the comparison is
            // printed only if it fails.
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(adapter.blits.empty());
            if (!r.video) {
                EXPECT_EQ(pixelsOf(d, 8, 8), std::vector<uint32_t>(64, 0x123456)) << "drawn in software";
            }
        } else {
            EXPECT_EQ(result, 1);
            ASSERT_EQ(adapter.blits.size(), 1u);
            const auto &b = adapter.blits[0];
            EXPECT_EQ(b.flags, uint32_t(r.blitsFlags));
            // The adapter is given the inner bitmaps of source, destination and mask, not the
            // engine's own EngineBitmap objects.
            EXPECT_EQ(b.source, gfx_GetBitmapInner(s));
            EXPECT_EQ(b.destination, gfx_GetBitmapInner(d));
            EXPECT_EQ(b.request.sx, 1);
            EXPECT_EQ(b.request.sy, 2);
            EXPECT_EQ(b.request.dx, 3);
            EXPECT_EQ(b.request.dy, 4);
            EXPECT_EQ(b.request.width, 2);
            EXPECT_EQ(b.request.height, 1);
            // Words 9, 17 and 18 of the request.
            EXPECT_EQ(b.request.mask, uintptr_t(gfx_GetBitmapInner(mask)));
            // The palette travels as the caller's pointer, so the adapter reads the caller's 256
            // entries directly.
            EXPECT_EQ(b.request.rest[6], uintptr_t(p.c));
            // The pen is widened with its sign, so that no transparent pen arrives as -1 in a word
            // of pointer size and not as a large positive number.
            EXPECT_EQ(intptr_t(b.request.rest[7]), -1);
        }
        gfx_FreePixelBitmap(d);
        gfx_FreeMask(mask);
        gfx_FreePenPlane(s);
    }
    // The transparent pen travels in word 18 as it is.
    adapter.blits.clear();
    adapter.install(DISPADAPTER_VIDEOPENS, ADAPTERBLIT_PENS);
    EngineBitmap *s = pens(2, 2, Bytes(4, 1));
    EngineBitmap *d = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    gfx_BlitPensToPixels(s, 0, 0, d, 0, 0, 2, 2, p.c, 5, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(adapter.blits.size(), 1u);
    EXPECT_EQ(adapter.blits[0].request.rest[7], 5u);
    // Without a mask its word must be 0, so the adapter can tell that there is none.
    EXPECT_EQ(adapter.blits[0].request.mask, 0u);
    gfx_FreePixelBitmap(d);
    gfx_FreePenPlane(s);
}

// ---------------------------------------------------------------------------------------------
// Pixels, masks and alpha channels into planes

TEST_F(PenTest, PlainPixelsFillAnAlphaPlaneOrAreRemappedToPens)
{
    Palette p;
    EngineBitmap *px = pixelsFilled(4, 2, 0x808080);
    // An alpha plane gets one value throughout, whatever the colour of the pixels: the intensity,
    // or 255 when the destination has pixels or the intensity is VANILLACOPY. An intensity of 0 is
    // a real value and is written as 0, not taken as a missing setting.
    struct Row {
        int32_t intensity;
        uint32_t hasPixels;
        uint8_t value;
    } rows[] = {{128, 0, 128}, {90, 1, 255}, {VANILLACOPY, 0, 255}, {0, 0, 0}};
    for (const Row &r : rows) {
        gfx_AlphaIntensity = r.intensity;
        EngineBitmap *a = alphaPlane(4, 2, Bytes(8, 7));
        // The 2 x 1 rectangle at (1, 1) of a plane 4 wide covers bytes 5 and 6; the other six must
        // keep their 7.
        gfx_WritePlaneRect(px, 0, 0, a, 1, 1, 2, 1, p.c, 8, 0, r.hasPixels, -1, -1, -1);
        EXPECT_EQ(planeBytes(a, 4, 2), (Bytes{7, 7, 7, 7, 7, r.value, r.value, 7})) << r.intensity;
        gfx_FreeAlpha(a);
    }
    EXPECT_TRUE(remapCalls.empty());

    EngineBitmap *d = pens(4, 2, Bytes(8, 0));
    // Pen mode is passed and the remapper is called all the same, since true-colour pixels have no
    // pens to copy. They go in as the native format with 4 bytes a pixel and no palette, and depth
    // 4 gives 16 colours. The last argument, 1, asks for dithering, hence flags 46.
    gfx_WritePlaneRect(px, 1, 0, d, 2, 1, 2, 1, p.c, 4, 1, 0, PALETTEMODE_PEN, 3, 1);
    ASSERT_EQ(remapCalls.size(), 1u);
    const RemapCall &c = remapCalls[0];
    EXPECT_EQ(c.sourceFormat, PIXFMT_NATIVE);
    EXPECT_EQ(c.sourceBytesPerPixel, 4);
    EXPECT_EQ(c.sourcePalette, nullptr);
    EXPECT_EQ(c.sourceTransparentPen, -1);
    EXPECT_EQ(c.mask, nullptr);
    EXPECT_EQ(c.alpha, nullptr);
    EXPECT_EQ(c.sx, 1);
    EXPECT_EQ(c.dx, 2);
    EXPECT_EQ(c.dy, 1);
    EXPECT_EQ(c.colorCount, 16);
    EXPECT_EQ(c.flags, 46u);
    gfx_FreePenPlane(d);
    gfx_FreePixelBitmap(px);
}

TEST_F(PenTest, AMaskWritesTheAlphaValueOrRemapsThroughIt)
{
    Palette p;
    EngineBitmap *px = pixelsFilled(4, 1, 0);
    EngineBitmap *mask = maskOf({"1.11"});
    gfx_AlphaIntensity = 60;
    EngineBitmap *a = alphaPlane(3, 1, Bytes(3, 7));
    // The mask is read at the source position (1, 0).
    gfx_BlitMaskToPlane(px, 1, 0, a, 0, 0, 3, 1, mask, p.c, 8, 0, 0, -1, -1, -1);
    EXPECT_EQ(planeBytes(a, 3, 1), (Bytes{7, 60, 60}));
    // The same plane is used again, now with the mask read from x 0 as 1, 0 and with destination
    // pixels. The first byte becomes 255, the second is masked out and keeps the 60 of the
    // previous call, and the third lies outside the rectangle.
    gfx_BlitMaskToPlane(px, 0, 0, a, 0, 0, 2, 1, mask, p.c, 8, 0, 1, -1, -1, -1);
    EXPECT_EQ(planeBytes(a, 3, 1), (Bytes{255, 60, 60}));
    EXPECT_TRUE(remapCalls.empty());

    EngineBitmap *d = pens(3, 1, Bytes(3, 0));
    // For a pen plane the mask is not applied here but passed to the remapper as it is, along with
    // the source position, so the remapper has to do the clipping.
    gfx_BlitMaskToPlane(px, 1, 0, d, 0, 0, 3, 1, mask, p.c, 2, 1, 0, -1, -1, 0);
    ASSERT_EQ(remapCalls.size(), 1u);
    EXPECT_EQ(remapCalls[0].mask, mask);
    EXPECT_EQ(remapCalls[0].alpha, nullptr);
    EXPECT_EQ(remapCalls[0].sx, 1);
    EXPECT_EQ(remapCalls[0].colorCount, 4);
    EXPECT_EQ(remapCalls[0].flags, 44u);
    gfx_FreePenPlane(d);
    gfx_FreeAlpha(a);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(px);
}

TEST_F(PenTest, AnAlphaChannelIsLaidOverThePlaneByTheComboMode)
{
    Palette p;
    EngineBitmap *src = alphaPlane(4, 1, {0, 128, 255, 10});
    struct Row {
        int32_t intensity;
        uint32_t hasPixels;
        int32_t combo;
        Bytes expect;
    } rows[] = {
        {100, 0, 0, {128, 100, 100, 100}},      // the intensity where the alpha is not 0
        {100, 1, 0, {0, 128, 255, 10}},         // destination pixels: copied
        {VANILLACOPY, 0, 0, {0, 128, 255, 10}}, // no intensity: copied
        {VANILLACOPY, 0, 2, {128, 192, 255, 133}},
        {VANILLACOPY, 0, 1, {128, 128, 255, 10}},
        {100, 1, 7, {128, 128, 255, 10}},
    };
    for (const Row &r : rows) {
        gfx_AlphaIntensity = r.intensity;
        EngineBitmap *d = alphaPlane(4, 1, Bytes(4, 128));
        // No pixel bitmap is passed: with an alpha destination the source alpha channel alone
        // supplies the values.
        gfx_BlitAlphaToPlane(nullptr, 0, 0, d, 0, 0, 4, 1, src, p.c, 8, 0, r.hasPixels, -1, -1, -1, 0, r.combo);
        EXPECT_EQ(planeBytes(d, 4, 1), r.expect) << r.intensity << " " << r.hasPixels << " " << r.combo;
        gfx_FreeAlpha(d);
    }
    EXPECT_TRUE(remapCalls.empty());

    EngineBitmap *px = pixelsFilled(4, 1, 0);
    EngineBitmap *d = pens(4, 1, Bytes(4, 0));
    // For a pen plane the combo rules are not used. The remapper gets the pixels together with the
    // alpha channel, and depth 1 gives it 2 colours.
    gfx_BlitAlphaToPlane(px, 0, 0, d, 0, 0, 4, 1, src, p.c, 1, 1, 0, -1, -1, -1, 0, 0);
    ASSERT_EQ(remapCalls.size(), 1u);
    EXPECT_EQ(remapCalls[0].alpha, src);
    EXPECT_EQ(remapCalls[0].mask, nullptr);
    EXPECT_EQ(remapCalls[0].colorCount, 2);
    EXPECT_EQ(remapCalls[0].flags, 44u);
    gfx_FreePenPlane(d);
    gfx_FreePixelBitmap(px);
    gfx_FreeAlpha(src);
}

// A single-byte plane has no colours of its own, so the remapper gets no source palette but a key
// colour in its value field, and flags 108, the plain 44 with 64 added. Depth 5 gives 32 colours,
// and a result of 0 means success.
TEST_F(PenTest, APlaneSourceIsRemappedInTheKeyColour)
{
    Palette p;
    EngineBitmap *src = alphaPlane(3, 2, Bytes(6, 255));
    EngineBitmap *d = pens(3, 2, Bytes(6, 0));
    EXPECT_EQ(gfx_RemapPlaneToPens(src, 1, 1, d, 0, 0, 2, 1, p.c, 5, 0x00FF8000), 0);
    ASSERT_EQ(remapCalls.size(), 1u);
    const RemapCall &c = remapCalls[0];
    EXPECT_EQ(c.flags, 108u);
    EXPECT_EQ(c.value, 0x00FF8000);
    EXPECT_EQ(c.sourceFormat, PIXFMT_PLANE8);
    EXPECT_EQ(c.sourceBytesPerPixel, 1);
    EXPECT_EQ(c.sourcePalette, nullptr);
    EXPECT_EQ(c.colorCount, 32);
    EXPECT_EQ(c.sx, 1);
    EXPECT_EQ(c.sy, 1);
    gfx_FreePenPlane(d);
    gfx_FreeAlpha(src);
}

// ---------------------------------------------------------------------------------------------
// gfx_PreparePenPlane

namespace {

// Holds what one call to gfx_PreparePenPlane gives back. The starting values are ones the tests do
// not expect from a successful call, such as -2 for the background or 9 for made, so a field that
// was not written is noticed. The destructor releases plane and palette, which belong to the
// caller after the call.
struct Prepared {
    int32_t code = -1;
    EngineBitmap *plane = nullptr;
    uint32_t *palette = nullptr;
    int32_t background = -2;
    uint32_t made = 9;
    int32_t slots[3] = {0, 0, 0};
    ~Prepared()
    {
        if (plane)
            gfx_FreePenPlane(plane);
        if (palette)
            os_Free(palette);
    }
};

// The defaults describe a request that succeeds on either target: a colour fill, three parts in
// use, no list and no slots taken. Each test changes only what it is about.
struct PrepareArgs {
    DisplayRecord *output = nullptr;
    RenderTarget *target = nullptr;
    uint32_t trueColor = 0;
    // The first colour has a byte set above its 24 bits, which must not turn up in the palette
    // that is made.
    uint32_t colors[3] = {0x01112233, 0x00445566, 0x00778899};
    int32_t pens[3] = {1, 2, 3};
    // What the list holds depends on the target: pens already in use for a palette target, colours
    // to be given pens for a true-colour one.
    const uint32_t *list = nullptr;
    int32_t count = 0;
    // second and third tell whether the second and third part are drawn; with 0 the pen of that
    // part is neither checked nor given a slot.
    uint32_t skip = 0, second = 1, third = 1;
    int32_t fill = FILLCOLOR;
    ObjectId texture{0, nullptr};
    int32_t slots[3] = {0, 0, 0};
    const DrawTags *tags = nullptr;
    uint32_t drawFlags = 0;
};

// The slots are both input and output of the call, so they are copied into the result first and
// the arguments stay as the test set them.
void prepare(const PrepareArgs &a, Prepared *out, int32_t w = 5, int32_t h = 3)
{
    std::memcpy(out->slots, a.slots, sizeof out->slots);
    out->code = gfx_PreparePenPlane(nullptr, a.output, a.target, w, h, a.trueColor, a.colors[0], a.colors[1],
                                    a.colors[2], a.pens[0], a.pens[1], a.pens[2], a.list, a.count, a.skip, a.second,
                                    a.third, a.fill, &a.texture, &out->slots[0], &out->slots[1], &out->slots[2],
                                    a.tags, a.drawFlags, &out->plane, &out->palette, &out->background, &out->made);
}

struct PrepareTest : PenTest {
    RenderTarget palettized{}, trueColor{};
    Palette palette{0x100000};
    void SetUp() override
    {
        PenTest::SetUp();
        // Depth 2 gives the palette target the four pens 0 to 3, the range that the tables below
        // count on. The other target has depth 24 and no palette.
        gfx_InitRenderTarget(&palettized, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 3, 2, 1);
        palettized.palette = palette.c;
        gfx_InitRenderTarget(&trueColor, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 3, 24, 1);
    }
};

}  // namespace

TEST_F(PrepareTest, APaletteTargetGetsTheLowestFreePen)
{
    const uint32_t listA[] = {0, 2}, listFull[] = {0, 1, 2, 3}, listWide[] = {1, 4};
    // The background is the lowest pen in range that no part uses, and each part in use gets slot
    // 255 - pen: pens 0, 1, 2 give background 3 and slots 255, 254, 253. Without the second part
    // pen 1 becomes free and its slot stays 0. A pen of 4 or -1, or no free pen at all, is
    // ERR_PENRANGE.
    struct Row {
        int32_t pens[3];
        uint32_t second, third;
        const uint32_t *list;
        int32_t count;
        int32_t code, background;
        int32_t slots[3];  // after the call, from 0 each
    } rows[] = {
        {{0, 1, 2}, 1, 1, nullptr, 0, 0, 3, {255, 254, 253}},
        {{0, 1, 2}, 0, 1, nullptr, 0, 0, 1, {255, 0, 253}},
        {{1, 7, 9}, 0, 0, nullptr, 0, 0, 0, {254, 0, 0}},   // pens not in use are not checked
        {{0, 1, 4}, 1, 1, nullptr, 0, ERR_PENRANGE, -2, {0, 0, 0}},
        {{-1, 1, 2}, 1, 1, nullptr, 0, ERR_PENRANGE, -2, {0, 0, 0}},
        {{3, 0, 0}, 1, 1, listA, 2, 0, 1, {0, 0, 0}},       // a list decides, the pens do not
        {{0, 0, 0}, 1, 1, listFull, 4, ERR_PENRANGE, -2, {0, 0, 0}},
        {{0, 0, 0}, 1, 1, listWide, 2, ERR_PENRANGE, -2, {0, 0, 0}},
    };
    for (const Row &r : rows) {
        PrepareArgs a;
        a.target = &palettized;
        std::memcpy(a.pens, r.pens, sizeof a.pens);
        a.second = r.second, a.third = r.third, a.list = r.list, a.count = r.count;
        Prepared p;
        prepare(a, &p);
        SCOPED_TRACE(testing::Message() << r.pens[0] << "," << r.pens[1] << "," << r.pens[2] << " list " << r.count);
        EXPECT_EQ(p.code, r.code);
        // The slots are compared for failing rows too: a refused request must leave them as they
        // came in.
        EXPECT_EQ(std::vector<int32_t>(p.slots, p.slots + 3), std::vector<int32_t>(r.slots, r.slots + 3));
        if (r.code) {
            EXPECT_EQ(p.made, 0u);
            EXPECT_EQ(p.plane, nullptr);
            EXPECT_EQ(p.palette, nullptr);
            continue;
        }
        EXPECT_EQ(p.made, 1u);
        EXPECT_EQ(p.background, r.background);
        ASSERT_NE(p.plane, nullptr);
        // The whole plane starts out in the background pen, so what no shape covers can be told
        // from what is drawn.
        EXPECT_EQ(planeBytes(p.plane, 5, 3), Bytes(15, uint8_t(r.background)));
        ASSERT_NE(p.palette, nullptr);
        // The palette has to be a copy, because the caller frees it with os_Free while the target
        // goes on using its own.
        EXPECT_NE(p.palette, palette.c);
        EXPECT_EQ(std::memcmp(p.palette, palette.c, 1024), 0);
    }

    // Depth 1 with both pens in use leaves none free.
    palettized.depth = 1;
    PrepareArgs a;
    a.target = &palettized;
    a.pens[0] = 0, a.pens[1] = 1, a.third = 0;
    Prepared p;
    prepare(a, &p);
    EXPECT_EQ(p.code, ERR_PENRANGE);
}

TEST_F(PrepareTest, ThePaletteIsTheOutputsOwnWhenItHasOne)
{
    static DisplayRecord display;
    std::memset(static_cast<void *>(&display), 0, sizeof display);
    // The seeds 0x30 and 0x100000 make this palette and the target's differ in every entry, so the
    // comparison shows which one was copied.
    Palette own(0x30);
    display.selection.palette = own.c;
    PrepareArgs a;
    a.output = &display;
    a.target = &palettized;
    Prepared p;
    prepare(a, &p);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(std::memcmp(p.palette, own.c, 1024), 0);
}

TEST_F(PrepareTest, TextureAndGradientFillsDecideThePaletteTarget)
{
    EngineBitmap *texturePens = pens(2, 2, Bytes(4, 1));
    EngineBitmap *texturePixels = pixelsFilled(2, 2, 0);
    BrushNode palBrush{}, rgbBrush{};
    // A brush counts as a palette texture when it has a pen bitmap; the other one has only pixels.
    palBrush.header.id = 71, palBrush.bitmaps.pens = texturePens;
    rgbBrush.header.id = 72, rgbBrush.bitmaps.pixels = texturePixels;
    // The nodes live on the stack but join the program's brush list, so both must be taken out
    // again before the test returns. The checks in the loop are EXPECTs, which let the test run on
    // to that point.
    brush_AppendNode(&palBrush);
    brush_AppendNode(&rgbBrush);
    // The brush is looked at only for a texture fill, so FILLCOLOR with the true-colour brush 72
    // still gets a plane. Where none is made the code is still 0: pens are then simply not used,
    // and that is no error.
    struct Row {
        int32_t fill, brush;
        uint32_t made;
    } rows[] = {
        {FILLTEXTURE, 71, 1},   // a palette texture: drawn with pens
        {FILLTEXTURE, 72, 0},   // a true-colour texture: not a palette target, and a fill above FILLCOLOR
        {FILLTEXTURE, 73, 0},   // no such brush
        {FILLGRADIENT, 71, 0},
        {FILLCOLOR, 72, 1},
    };
    for (const Row &r : rows) {
        PrepareArgs a;
        a.target = &palettized;
        a.fill = r.fill;
        a.texture.id = r.brush;
        Prepared p;
        prepare(a, &p);
        EXPECT_EQ(p.code, 0) << r.fill << " " << r.brush;
        EXPECT_EQ(p.made, r.made) << r.fill << " " << r.brush;
        EXPECT_EQ(p.plane != nullptr, r.made != 0);
    }
    brush_RemoveNode(&palBrush);
    brush_RemoveNode(&rgbBrush);
    gfx_FreePenPlane(texturePens);
    gfx_FreePixelBitmap(texturePixels);
}

TEST_F(PrepareTest, ATrueColourTargetGetsPensForItsColours)
{
    PrepareArgs a;
    a.target = &trueColor;
    Prepared p;
    prepare(a, &p);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.made, 1u);
    // Pen 0 is the background and has colour 0, so the colours of the parts start at pen 1. Slot
    // 254 thus stands for pen 1, 253 for pen 2 and 252 for pen 3.
    EXPECT_EQ(p.background, 0);
    EXPECT_EQ(planeBytes(p.plane, 5, 3), Bytes(15, 0));
    EXPECT_EQ(p.palette[0], 0u);
    EXPECT_EQ(p.palette[1], 0x112233u);
    EXPECT_EQ(p.palette[2], 0x445566u);
    EXPECT_EQ(p.palette[3], 0x778899u);
    for (int32_t i = 4; i < 256; i++)
        ASSERT_EQ(p.palette[i], 0u) << i;
    // 255 - slot is the pen each part draws with.
    EXPECT_EQ(std::vector<int32_t>(p.slots, p.slots + 3), (std::vector<int32_t>{254, 253, 252}));

    // A palette target asked for true colour is treated as one.
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x80FFFFFF};
    PrepareArgs b;
    b.target = &palettized;
    b.trueColor = 1;
    b.list = colours;
    b.count = 4;
    Prepared q;
    prepare(b, &q);
    ASSERT_EQ(q.code, 0);
    EXPECT_EQ(q.made, 1u);
    EXPECT_EQ(q.palette[0], 0u);
    EXPECT_EQ(q.palette[1], 0xFF0000u);
    EXPECT_EQ(q.palette[3], 0x0000FFu);
    EXPECT_EQ(q.palette[4], 0xFFFFFFu);
    EXPECT_EQ(q.palette[5], 0u);
    EXPECT_EQ(std::vector<int32_t>(q.slots, q.slots + 3), (std::vector<int32_t>{0, 0, 0})) << "a list leaves them";
}

TEST_F(PrepareTest, ATrueColourTargetRefusesWhatPensCannotShow)
{
    static DisplayRecord withAlpha, withoutAlpha;
    std::memset(static_cast<void *>(&withAlpha), 0, sizeof withAlpha);
    std::memset(static_cast<void *>(&withoutAlpha), 0, sizeof withoutAlpha);
    EngineBitmap *alpha = alphaPlane(1, 1, {0});
    withAlpha.selection.alpha = alpha;
    DrawTags plain{}, filtered{}, transparent{};
    filtered.filters[FILTER_QUANTIZE].enabled = 1;
    transparent.transparency = 100;
    // Pen 0 is kept for the background, which leaves 255 pens for colours. All entries here are
    // the same colour, so the limit is on the length of the list and not on the number of
    // different colours.
    std::vector<uint32_t> many(256, 0x10), enough(255, 0x10);
    struct Row {
        const char *what;
        void (*set)(PrepareArgs &);
        uint32_t made;
    };
    // The rows use lambdas without captures, the only kind that converts to a plain function
    // pointer. They cannot name the test's local variables, so these statics carry the addresses;
    // they are set anew on each run, before a row is applied.
    static const std::vector<uint32_t> *manyP, *enoughP;
    static const DrawTags *plainP, *filteredP, *transparentP;
    static DisplayRecord *withAlphaP, *withoutAlphaP;
    manyP = &many, enoughP = &enough, plainP = &plain, filteredP = &filtered, transparentP = &transparent;
    withAlphaP = &withAlpha, withoutAlphaP = &withoutAlpha;
    // Each row changes one thing in a request that otherwise succeeds. A slot that is already
    // nonzero, a gradient or texture fill, or a colour filter rules pens out. Transparency is
    // accepted only if the output has an alpha channel, and flag 0x400 only if tags are given.
    const Row rows[] = {
        {"nothing against it", [](PrepareArgs &) {}, 1},
        {"skip", [](PrepareArgs &a) { a.skip = 1; }, 0},
        {"256 colours", [](PrepareArgs &a) { a.list = manyP->data(), a.count = 256; }, 0},
        {"255 colours", [](PrepareArgs &a) { a.list = enoughP->data(), a.count = 255; }, 1},
        {"fill slot", [](PrepareArgs &a) { a.slots[0] = 1; }, 0},
        {"border slot", [](PrepareArgs &a) { a.slots[1] = 255; }, 0},
        {"shadow slot", [](PrepareArgs &a) { a.slots[2] = 3; }, 0},
        {"gradient", [](PrepareArgs &a) { a.fill = FILLGRADIENT; }, 0},
        {"texture", [](PrepareArgs &a) { a.fill = FILLTEXTURE; }, 0},
        {"no fill", [](PrepareArgs &a) { a.fill = FILLNONE; }, 1},
        {"colour filter", [](PrepareArgs &a) { a.tags = filteredP; }, 0},
        {"transparency, no alpha", [](PrepareArgs &a) { a.tags = transparentP, a.output = withoutAlphaP; }, 0},
        {"transparency, no output", [](PrepareArgs &a) { a.tags = transparentP; }, 0},
        {"transparency, alpha", [](PrepareArgs &a) { a.tags = transparentP, a.output = withAlphaP; }, 1},
        {"flag 0x400 without tags", [](PrepareArgs &a) { a.drawFlags = 0x400; }, 0},
        {"flag 0x400 with tags", [](PrepareArgs &a) { a.tags = plainP, a.drawFlags = 0x400; }, 1},
    };
    for (const Row &r : rows) {
        PrepareArgs a;
        a.target = &trueColor;
        r.set(a);
        Prepared p;
        prepare(a, &p);
        // A refusal is not an error: the code is 0, made is 0, and neither a plane nor a palette
        // is left for the caller to free.
        EXPECT_EQ(p.code, 0) << r.what;
        EXPECT_EQ(p.made, r.made) << r.what;
        EXPECT_EQ(p.plane != nullptr, r.made != 0) << r.what;
        EXPECT_EQ(p.palette != nullptr, r.made != 0) << r.what;
    }
    gfx_FreeAlpha(alpha);
}

TEST_F(PrepareTest, AnAllocationFailureLeavesNothing)
{
    // Fails the first allocation, then the second and so on up to the eleventh, for both kinds of
    // target. Once n is beyond the number of allocations the call makes, it succeeds, and that
    // round only checks made.
    for (RenderTarget *target : {&palettized, &trueColor}) {
        int32_t failures = 0;
        for (int32_t n = 1; n < 12; n++) {
            PrepareArgs a;
            a.target = target;
            a.pens[0] = 0;
            Prepared p;
            os_FailNthAlloc(n);
            prepare(a, &p, 300, 200);
            // Disarmed before the checks, so a failure that was never reached cannot hit a later
            // allocation.
            os_FailNthAlloc(0);
            if (p.code == 0) {
                EXPECT_EQ(p.made, 1u);
                continue;
            }
            failures++;
            EXPECT_EQ(p.code, ERR_ALLOCCHUNKY) << n;
            EXPECT_EQ(p.made, 0u);
            EXPECT_EQ(p.plane, nullptr);
            EXPECT_EQ(p.palette, nullptr);
            // Slots must not be filled in before every allocation has succeeded, or a caller would
            // find pens assigned with no plane to draw them in.
            EXPECT_EQ(std::vector<int32_t>(p.slots, p.slots + 3), (std::vector<int32_t>{0, 0, 0}));
        }
        EXPECT_GE(failures, 2) << "the plane and the palette each failed once";
    }
}
