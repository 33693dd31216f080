// The general blit on displays and targets made here: its steps in order, every flag, the drawing
// table by source kind and destination, and what it hands to the window output and the sprites
// (recorded by show_recorder.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "blit_fixture.h"
#include "test_adapter.h"

using namespace gfxtest;

namespace {

// Bitmaps a test makes go through keep() and are freed after it. The display's own buffers must
// stay out of the list, since the base fixture frees them and they would be freed twice.
struct Blit : DisplayFixture {
    std::vector<EngineBitmap *> owned;
    // Hands the pointer back so that a creation can be wrapped in place. It must not be given
    // null, because TearDown reads the kind of each entry.
    EngineBitmap *keep(EngineBitmap *bm)
    {
        owned.push_back(bm);
        return bm;
    }
    void TearDown() override
    {
        for (EngineBitmap *bm : owned) {
            // Each kind of plane has its own release function; whatever is not pixels, mask or
            // alpha is freed as a pen plane.
            switch (bm->kind) {
            case BITMAP_PIXELS: gfx_FreePixelBitmap(bm); break;
            case BITMAP_MASK: gfx_FreeMask(bm); break;
            case BITMAP_ALPHA: gfx_FreeAlpha(bm); break;
            default: gfx_FreePenPlane(bm); break;
            }
        }
        // The base goes last: it frees the display and then ends the set-up in which these bitmaps
        // were made.
        DisplayFixture::TearDown();
    }
};

// The rectangle (x, y, rw x rh) of dest holds the source's pattern, everything else the colour.
void expectPatternAt(EngineBitmap *dest, int32_t dw, int32_t dh, int32_t x0, int32_t y0, int32_t rw, int32_t rh,
                     uint32_t rest, int32_t sx = 0, int32_t sy = 0)
{
    // The whole destination is walked, so a stray pixel outside the rectangle fails as well. With
    // rw and rh of 0 nothing is inside, which is how the tests state that a buffer is untouched.
    // With x0 = 6 and sx = 2, column 7 must hold source column 3.
    for (int32_t y = 0; y < dh; y++)
        for (int32_t x = 0; x < dw; x++) {
            const bool in = x >= x0 && x < x0 + rw && y >= y0 && y < y0 + rh;
            EXPECT_EQ(at(dest, x, y), in ? patternAt(x - x0 + sx, y - y0 + sy) : rest) << x << "," << y;
        }
}

// A 4 x 2 source of the given planes (pen 0 transparent) to (1, 1) of a 6 x 4 target, with flag 16.
void blitIntoSelection(EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha, EngineBitmap *pens,
                       uint32_t *palette, EngineBitmap *dst, SelectionState *sel)
{
    // The rectangle covers columns 1 to 4 and rows 1 to 2, so it is not clipped and a border stays
    // around it. dst may be null; then the selection's plane is the only thing written.
    BlitArgs a = blitOf(pixels, 4, 2, dst, 6, 4, 1, 1, BLIT_EXPLICIT);
    a.sourceMask = mask;
    a.sourceAlpha = alpha;
    a.sourcePens = pens;
    a.sourcePalette = palette;
    // Pen 0 is the key for pen sources only; the others go without one, as -1.
    a.key = pens ? 0 : -1;
    a.selection = sel;
    gfx_BlitArgs(&a);
}

}  // namespace

TEST_F(Blit, NegativeSourceOriginDrawsAndShowsNothing)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
    // One coordinate is negative at a time, so either alone must be enough to stop the blit.
    for (auto [sx, sy] : {std::pair{-1, 0}, std::pair{0, -1}}) {
        shows.clear();
        for (uint32_t flags : {0u, uint32_t(BLIT_DRAWBUFFER), uint32_t(BLIT_EXPLICIT)}) {
            // The bitmap is passed only with the explicit flag. The other two rounds leave the
            // destination to the display, whose drawing buffer is checked below for its untouched
            // 0x20.
            BlitArgs a = blitOf(src, 4, 2, flags == BLIT_EXPLICIT ? dst : nullptr, 8, 4, 1, 1, flags);
            a.sx = sx;
            a.sy = sy;
            gfx_BlitArgs(&a);
        }
        EXPECT_TRUE(shows.order.empty()) << "nothing is shown and nothing offered to the sprites";
        expectPatternAt(dst, 8, 4, 0, 0, 0, 0, 0x55);
        expectPatternAt(display->backgroundCopy.pixels, w, h, 0, 0, 0, 0, 0x20);
    }
}

TEST_F(Blit, SourceOriginAndClippingPickTheRectangle)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(6, 4));
    EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
    // From (2, 1) of the source, to (6, 2): cut by the destination to 2 x 2.
    BlitArgs a = blitOf(src, 6, 4, dst, 8, 4, 6, 2, BLIT_EXPLICIT);
    // The request is 4 x 3, but only 8 - 6 = 2 columns and 4 - 2 = 2 rows are left in the
    // destination. The source origin stays at (2, 1), as nothing is cut on the left or at the top.
    a.sx = 2;
    a.sy = 1;
    a.width = 4;
    a.height = 3;
    gfx_BlitArgs(&a);
    expectPatternAt(dst, 8, 4, 6, 2, 2, 2, 0x55, 2, 1);
    // A negative destination origin moves the source origin with it.
    BlitArgs b = blitOf(src, 6, 4, dst, 8, 4, -2, -1, BLIT_EXPLICIT);
    // The 6 x 4 source loses two columns and one row, leaving 4 x 3. Its pixel (2, 1) therefore
    // lands on (0, 0), and its last pixel (5, 3) on (3, 2).
    gfx_BlitArgs(&b);
    EXPECT_EQ(at(dst, 0, 0), patternAt(2, 1));
    EXPECT_EQ(at(dst, 3, 2), patternAt(5, 3));
    // Flag 256: the caller has clipped, the rectangle is used as it is.
    EngineBitmap *d2 = keep(pixelsFilled(8, 4, 0x55));
    // The destination is declared as 1 x 1 although the bitmap is 8 x 4. Clipping to that size
    // would leave nothing at (3, 1), so the 2 x 2 pixels drawn show that the declared size was not
    // applied.
    BlitArgs c = blitOf(src, 2, 2, d2, 1, 1, 3, 1, BLIT_EXPLICIT | BLIT_NOCLIP);
    gfx_BlitArgs(&c);
    expectPatternAt(d2, 8, 4, 3, 1, 2, 2, 0x55);
}

// Covers the early way out: once clipping leaves no pixels, the blit must end before it locks a
// bitmap or builds a plane for the region's shape.
TEST_F(AdapterTest, ARectangleClippedToNothingTakesNoLock)
{
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *src = gfx_AllocPixelBitmap(4, 2, 0, nullptr);
    EngineBitmap *dst = gfx_AllocPixelBitmap(8, 4, 0, nullptr);
    EngineBitmap *shape = maskOf({"1111", "1111"});
    ASSERT_TRUE(src && dst && shape);
    ClipRegion region{};
    region.x = 0;
    region.y = 0;
    region.width = 4;
    region.height = 2;
    region.shape = shape;
    // The first four cases miss the destination by the smallest step on each side: x = 8 of 8, y =
    // 4 of 4, and the source moved out by its own width or height. The next two lie inside the
    // destination but beyond the 4 x 2 region, and the last misses both.
    struct Case {
        int32_t dx, dy;
        ClipRegion *region;
    } cases[] = {{8, 0, nullptr}, {0, 4, nullptr}, {-4, 0, nullptr}, {0, -2, nullptr}, {5, 0, &region},
                 {0, 3, &region}, {8, 0, &region}};
    // The counters are read after the set-up, so whatever making the bitmaps added to them does
    // not count against the blits.
    const int32_t locksBefore = adapter.locks, allocsBefore = int32_t(adapter.allocKinds.size());
    for (const Case &c : cases) {
        BlitArgs a = blitOf(src, 4, 2, dst, 8, 4, c.dx, c.dy, BLIT_EXPLICIT);
        // The source has a mask of its own and some regions have a shape, the situation in which a
        // joined plane would be needed if any pixel were left.
        a.sourceMask = shape;
        a.clipRegion = c.region;
        gfx_BlitArgs(&a);
    }
    EXPECT_EQ(adapter.locks, locksBefore);
    EXPECT_EQ(int32_t(adapter.allocKinds.size()), allocsBefore) << "nothing allocated either";
    // Freed by hand, since this test runs on the adapter fixture and not on the one that keeps a
    // list.
    gfx_FreeMask(shape);
    gfx_FreePixelBitmap(dst);
    gfx_FreePixelBitmap(src);
}

// makeDisplay() is not called here, so no display is current when the blits start.
TEST_F(Blit, WithoutADisplayOnlyAnExplicitTargetIsDrawn)
{
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
    BlitArgs a = blitOf(src, 4, 2, dst, 8, 4, 1, 1, 0);
    // The destination is given but the explicit flag is not, and without a display that draws
    // nothing. With a display the same kind of call does draw, as the scaled output test shows at
    // its end.
    gfx_BlitArgs(&a);
    expectPatternAt(dst, 8, 4, 0, 0, 0, 0, 0x55);
    // Only the flag changes, so the difference in the result comes from it alone. The struct is
    // used a second time, which needs the call to leave its fields usable.
    a.flags = BLIT_EXPLICIT;
    gfx_BlitArgs(&a);
    expectPatternAt(dst, 8, 4, 1, 1, 4, 2, 0x55);
    EXPECT_TRUE(shows.spriteBlits.empty()) << "the spare record never hands a blit to the sprites";
    EXPECT_EQ(disp_GetCurrentDisplay(), nullptr) << "the spare record is current only during the blit";
    // Explicit, but with nothing to draw into: nothing happens, not even on the spare's window.
    BlitArgs b = blitOf(src, 4, 2, nullptr, 8, 4, 1, 1, BLIT_EXPLICIT);
    // The recorder has not been cleared since the set-up, so the empty order below speaks for all
    // three blits.
    gfx_BlitArgs(&b);
    EXPECT_TRUE(shows.order.empty());
}

TEST_F(Blit, ASpareRecordThatIsCurrentAlreadyStaysCurrent)
{
    DisplayRecord *spare = gfx_SpareDisplay();
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->selection.targetType, SELTARGET_DISPLAY);
    // The spare record is made current by the test itself. The blit must then put back what it
    // found, the spare, and not null. The fixture's display pointer stays null, so TearDown does
    // not free the spare.
    disp_SetCurrentDisplay(spare);
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
    BlitArgs a = blitOf(src, 4, 2, dst, 8, 4, 0, 0, BLIT_EXPLICIT | BLIT_NOSPRITES);
    gfx_BlitArgs(&a);
    expectPatternAt(dst, 8, 4, 0, 0, 4, 2, 0x55);
    EXPECT_EQ(disp_GetCurrentDisplay(), spare);
    disp_SetCurrentDisplay(nullptr);
}

// Source kinds into destination pixels: the first of mask, alpha, pens and plain pixels decides.
TEST_F(Blit, SourceKindsIntoDestinationPixels)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *mask = keep(maskOf({"1.1.", ".11."}));
    // 255 and 0 are laid out exactly like the set and clear bits of the mask, so one expectation
    // serves the mask cases and the alpha case.
    EngineBitmap *opaque = keep(planeWith(BITMAP_ALPHA, 4, 2, {255, 0, 255, 0, 0, 255, 255, 0}));
    // If this plane decided, no pixel would be drawn. The pattern showing up through the mask
    // proves that the mask was chosen before the alpha.
    EngineBitmap *zero = keep(planeWith(BITMAP_ALPHA, 4, 2, Bytes(8, 0)));
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    uint32_t srcPalette[256];
    // Pens 1 to 8 become 0x100077 to 0x800077, so each pen has a colour of its own that appears
    // neither in the pattern nor in the background.
    for (int32_t i = 0; i < 256; i++)
        srcPalette[i] = uint32_t(0x100000 * i + 0x77);
    const std::vector<std::string> visible = {"1.1.", ".11."};
    auto patternOrBack = [&](int32_t x, int32_t y) {
        return visible[size_t(y)][size_t(x)] == '1' ? patternAt(x, y) : 0x55u;
    };
    // The pens count up row by row from 1, so the pen at (x, y) is 1 + x + 4 * y. Pen 6 is the one
    // at (1, 1), which is the single pixel missing when 6 is the key.
    auto penColour = [&](int32_t x, int32_t y) { return srcPalette[1 + x + 4 * y] & 0xFFFFFF; };
    // key is the transparent pen for pen sources and the colour drawn for an alpha source without
    // pixels; -1 stands for none. Expectations take coordinates within the source, not the
    // destination.
    struct Case {
        const char *name;
        EngineBitmap *pixels, *mask, *alpha, *pens;
        int32_t key;
        std::function<uint32_t(int32_t, int32_t)> expected;
    } cases[] = {
        {"plain", src, nullptr, nullptr, nullptr, -1, [](int32_t x, int32_t y) { return patternAt(x, y); }},
        {"mask", src, mask, nullptr, nullptr, -1, patternOrBack},
        {"mask wins over alpha", src, mask, zero, nullptr, -1, patternOrBack},
        {"alpha", src, nullptr, opaque, nullptr, -1, patternOrBack},
        {"alpha without pixels draws the key", nullptr, nullptr, opaque, nullptr, 0xABCDEF,
         [&](int32_t x, int32_t y) { return visible[size_t(y)][size_t(x)] == '1' ? 0xABCDEFu : 0x55u; }},
        {"pens", nullptr, nullptr, nullptr, pens, -1, penColour},
        {"pens skip the key", nullptr, nullptr, nullptr, pens, 6,
         [&](int32_t x, int32_t y) { return x == 1 && y == 1 ? 0x55u : penColour(x, y); }},
        {"a pen source's mask limits its pens", nullptr, mask, nullptr, pens, -1,
         [&](int32_t x, int32_t y) { return visible[size_t(y)][size_t(x)] == '1' ? penColour(x, y) : 0x55u; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new destination for each case, so that pixels drawn by one case cannot satisfy the
        // next.
        EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
        BlitArgs a = blitOf(c.pixels, 4, 2, dst, 8, 4, 3, 1, BLIT_EXPLICIT);
        a.sourceMask = c.mask;
        a.sourceAlpha = c.alpha;
        a.sourcePens = c.pens;
        a.sourcePalette = srcPalette;
        a.key = c.key;
        gfx_BlitArgs(&a);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 8; x++) {
                // The source lands on columns 3 to 6 and rows 1 to 2; subtracting (3, 1) leads
                // back to source coordinates.
                const bool in = x >= 3 && x < 7 && y >= 1 && y < 3;
                const uint32_t want = in ? c.expected(x - 3, y - 1) : 0x55u;
                const uint32_t got = at(dst, x, y);
                // Alpha 255 blends to within one step of the source.
                for (int32_t s = 0; s < 24; s += 8)
                    EXPECT_NEAR(int32_t(got >> s & 0xFF), int32_t(want >> s & 0xFF), c.alpha ? 1 : 0)
                        << x << "," << y;
            }
    }
}

// Source kinds into destination pens, in pen mode (pens copied, colours become the draw pen) and
// in remap mode (the remapper gets the pixels).
TEST_F(Blit, SourceKindsIntoDestinationPens)
{
    makeDisplay();
    // The blit arguments keep their mode at -1, so the globals set here apply. The fixture saved
    // them and restores them after the test.
    pal_PaletteMode = PALETTEMODE_PEN;
    gfx_DrawPen = 9;
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *mask = keep(maskOf({"1.1.", ".11."}));
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    struct Case {
        const char *name;
        EngineBitmap *pixels, *mask, *pens;
        int32_t key;
        Bytes expected;  // the 4 x 2 rectangle
    } cases[] = {
        {"pens", nullptr, nullptr, pens, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"pens with a mask", nullptr, mask, pens, -1, {1, 0, 3, 0, 0, 6, 7, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The plane starts at 0 and no source pen is 0, so a 0 in the expected bytes means the pen
        // there was left alone.
        EngineBitmap *dst = keep(planeWith(BITMAP_PENS, 8, 4, Bytes(32, 0)));
        // No destination pixels are passed; the pen plane below is the only target.
        BlitArgs a = blitOf(c.pixels, 4, 2, nullptr, 8, 4, 2, 1, BLIT_EXPLICIT);
        a.destPens = dst;
        a.destPalette = palette;
        a.destDepth = 8;
        a.sourceMask = c.mask;
        a.sourcePens = c.pens;
        a.sourcePalette = palette;
        a.key = c.key;
        gfx_BlitArgs(&a);
        Bytes got = planeBytes(dst, 8, 4), want(32, 0);
        // Moves the 4 x 2 expectation to (2, 1) of the 8-wide plane: its last byte, at (3, 1),
        // goes to 2 * 8 + 3 + 2 = 21. The comparison then takes in all 32 bytes, the border
        // included.
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 4; x++)
                want[size_t((y + 1) * 8 + x + 2)] = c.expected[size_t(y * 4 + x)];
        EXPECT_EQ(got, want);
    }
    // Colours go to the remapper onto the destination palette, in pen mode too (where it draws the
    // draw pen), through the mask where there is one.
    EngineBitmap *alpha = keep(planeWith(BITMAP_ALPHA, 4, 2, Bytes(8, 200)));
    // Both palette modes are run with and without a mask. The four rounds expect the same call,
    // which shows that the choice between pen and remap is not made by skipping the remapper.
    for (int32_t mode : {PALETTEMODE_PEN, PALETTEMODE_REMAP})
        for (EngineBitmap *m : {static_cast<EngineBitmap *>(nullptr), mask}) {
            pal_PaletteMode = mode;
            EngineBitmap *dst = keep(planeWith(BITMAP_PENS, 8, 4, Bytes(32, 0)));
            remapCalls.clear();
            BlitArgs a = blitOf(src, 4, 2, nullptr, 8, 4, 2, 1, BLIT_EXPLICIT);
            a.destPens = dst;
            a.destPalette = palette;
            a.destDepth = 8;
            a.sourceMask = m;
            gfx_BlitArgs(&a);
            // Checked with ASSERT, since the lines below index the first call. One call must carry
            // the whole rectangle, not one per row or pixel.
            ASSERT_EQ(remapCalls.size(), 1u);
            EXPECT_EQ(remapCalls[0].dx, 2);
            EXPECT_EQ(remapCalls[0].dy, 1);
            EXPECT_EQ(remapCalls[0].width, 4);
            EXPECT_EQ(remapCalls[0].height, 2);
            EXPECT_EQ(remapCalls[0].mask, m);
            // Entry 1 of the fixture's palette is 0x010101; it tells that the destination's
            // palette reached the remapper.
            EXPECT_EQ(remapCalls[0].paletteEntry1, palette[1]);
        }
    pal_PaletteMode = PALETTEMODE_REMAP;
    EngineBitmap *dst = keep(planeWith(BITMAP_PENS, 8, 4, Bytes(32, 0)));
    remapCalls.clear();
    BlitArgs b = blitOf(nullptr, 4, 2, nullptr, 8, 4, 2, 1, BLIT_EXPLICIT);
    b.destPens = dst;
    b.destPalette = palette;
    b.destDepth = 8;
    b.sourceAlpha = alpha;
    // With neither pixels nor pens in the source, the key is what supplies the colour.
    b.key = 0x123456;
    gfx_BlitArgs(&b);
    ASSERT_EQ(remapCalls.size(), 1u);
    EXPECT_EQ(remapCalls[0].flags, GFX_REMAPFLAGS_PLANE) << "coverage without pixels is drawn in the key";
}

// Into the selection's mask: the mask mode is MASKVANILLACOPY when destination pixels are drawn too,
// else the current one.
TEST_F(Blit, SourceKindsIntoASelectedMask)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *srcMask = keep(maskOf({"1.1.", ".11."}));
    // The second pixel is one short of full: 254 must count as clear, just as 0 and 1 do.
    EngineBitmap *alpha = keep(planeWith(BITMAP_ALPHA, 4, 2, {255, 254, 0, 255, 255, 255, 1, 0}));
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 4, 2, {0, 1, 0, 1, 1, 0, 1, 1}));
    // destPixels decides whether maskMode matters. In the MASKXOR case the source row "1.1."
    // replaces the set row 1 and gives "11.1.1", where an exclusive or would have given "1.1.11".
    // Alpha sources also clear what is below 255, while pens equal to the key leave the mask as it
    // was: row 1 stays fully set.
    struct Case {
        const char *name;
        EngineBitmap *pixels, *mask, *alpha, *pens;
        int32_t maskMode;
        bool destPixels;
        std::vector<std::string> expected;  // of the 6 x 4 selected mask; rows 0 and 1 start set
    } cases[] = {
        {"plain pixels set the rectangle", src, nullptr, nullptr, nullptr, MASKVISIBLE, false,
         {"111111", "111111", ".1111.", "......"}},
        {"plain pixels clear it in MASKINVISIBLE", src, nullptr, nullptr, nullptr, MASKINVISIBLE, false,
         {"111111", "1....1", "......", "......"}},
        {"with destination pixels it is a copy", src, nullptr, nullptr, nullptr, MASKINVISIBLE, true,
         {"111111", "111111", ".1111.", "......"}},
        {"a mask source by the mode", src, srcMask, nullptr, nullptr, MASKINVISIBLE, false,
         {"111111", "1.1.11", "......", "......"}},
        {"a mask source copied", src, srcMask, nullptr, nullptr, MASKXOR, true,
         {"111111", "11.1.1", "..11..", "......"}},
        {"an alpha source where it is 255", src, nullptr, alpha, nullptr, MASKVISIBLE, false,
         {"111111", "11..11", ".11...", "......"}},
        {"pens other than the key", nullptr, nullptr, nullptr, pens, MASKVISIBLE, false,
         {"111111", "111111", ".1.11.", "......"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gfx_MaskMode = c.maskMode;
        // The rectangle covers rows 1 and 2, one of them set and the other clear, so each case
        // shows what it does to both. Rows 0 and 3 and the outer columns must keep their bits.
        EngineBitmap *selMask = keep(maskOf({"111111", "111111", "......", "......"}));
        // Row 0 of the source meets row 1 of the mask.
        EngineBitmap *dst = c.destPixels ? keep(pixelsFilled(6, 4, 0x55)) : nullptr;
        // The selection is passed in the arguments, so the display's own selection record is not
        // the one tested here.
        SelectionState sel{};
        sel.targetType = MASK;
        sel.mask = selMask;
        blitIntoSelection(c.pixels, c.mask, c.alpha, c.pens, palette, dst, &sel);
        EXPECT_EQ(maskRows(selMask, 6, 4), c.expected);
    }
}

// Into the selection's alpha channel: the alpha intensity, or 255 where destination pixels are drawn
// too or no intensity is set.
TEST_F(Blit, SourceKindsIntoASelectedAlphaChannel)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *srcMask = keep(maskOf({"1.1.", ".11."}));
    // The key is 0, so the bytes that are 1 mark the places where the intensity is written.
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 4, 2, {0, 1, 0, 1, 1, 0, 1, 1}));
    // Eight different values, none of them 5, 77 or 255, so that neither an intensity nor an
    // untouched byte can pass for a copied one.
    EngineBitmap *alpha = keep(planeWith(BITMAP_ALPHA, 4, 2, {10, 20, 30, 40, 50, 60, 70, 80}));
    // intensity is set to VANILLACOPY to stand for none. Where a mask is clear or a pen equals the
    // key, the expected byte is the initial 5: the channel is skipped there and not set to 0.
    struct Case {
        const char *name;
        EngineBitmap *pixels, *mask, *alpha, *pens;
        int32_t intensity;
        bool destPixels;
        Bytes expected;  // the 4 x 2 rectangle of a channel that starts all 5
    } cases[] = {
        {"plain pixels: the intensity", src, nullptr, nullptr, nullptr, 77, false, Bytes(8, 77)},
        {"plain pixels with destination pixels: 255", src, nullptr, nullptr, nullptr, 77, true, Bytes(8, 255)},
        {"plain pixels without an intensity: 255", src, nullptr, nullptr, nullptr, VANILLACOPY, false,
         Bytes(8, 255)},
        {"a mask source where it is set", src, srcMask, nullptr, nullptr, 77, false, {77, 5, 77, 5, 5, 77, 77, 5}},
        {"pens other than the key", nullptr, nullptr, nullptr, pens, 77, false, {5, 77, 5, 77, 77, 5, 77, 77}},
        {"an alpha source is copied", src, nullptr, alpha, nullptr, VANILLACOPY, false,
         {10, 20, 30, 40, 50, 60, 70, 80}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gfx_AlphaIntensity = c.intensity;
        EngineBitmap *selAlpha = keep(planeWith(BITMAP_ALPHA, 6, 4, Bytes(24, 5)));
        EngineBitmap *dst = c.destPixels ? keep(pixelsFilled(6, 4, 0x55)) : nullptr;
        SelectionState sel{};
        sel.targetType = ALPHACHANNEL;
        sel.alpha = selAlpha;
        blitIntoSelection(c.pixels, c.mask, c.alpha, c.pens, palette, dst, &sel);
        // Starts as the untouched channel, so the border is compared too. The source's (3, 1)
        // lands at 2 * 6 + 3 + 1 = 16.
        Bytes want(24, 5);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 4; x++)
                want[size_t((y + 1) * 6 + x + 1)] = c.expected[size_t(y * 4 + x)];
        EXPECT_EQ(planeBytes(selAlpha, 6, 4), want);
    }
}

// An alpha source into the pixels of a combo selection with an alpha channel, by its alpha mode:
// 0 copies the colours (the alpha goes to the channel), 1 draws where the alpha is not 0, 2
// composites over the channel, which the composite updates.
TEST_F(Blit, ComboAlphaModesOfAnAlphaSource)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(2, 1));
    // One opaque and one clear pixel, the two ends of the range. Mode 0 is the one that still
    // copies the colour of the clear pixel and overwrites the channel's 100 with 0. Modes 1 and 2
    // agree at these ends: 255 replaces the 0 in the channel, and 0 leaves both the colour and the
    // 100 in place.
    EngineBitmap *alpha = keep(planeWith(BITMAP_ALPHA, 2, 1, {255, 0}));
    struct Case {
        int32_t mode;
        uint32_t pixel0, pixel1;  // after the blit
        uint8_t alpha0, alpha1;   // of the selected channel, which starts at 0 and 100
    } cases[] = {
        {0, patternAt(0, 0), patternAt(1, 0), 255, 0},
        {1, patternAt(0, 0), 0x55, 255, 100},
        {2, patternAt(0, 0), 0x55, 255, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        EngineBitmap *dst = keep(pixelsFilled(2, 1, 0x55));
        EngineBitmap *selAlpha = keep(planeWith(BITMAP_ALPHA, 2, 1, {0, 100}));
        SelectionState sel{};
        sel.targetType = SELTARGET_PIXELS;
        sel.mode = SELMODE_COMBO;
        sel.comboAlphaMode = c.mode;
        // The selection and the blit arguments name the same bitmap, so the pixels drawn are the
        // selected ones and the alpha beside them is updated with them.
        sel.pixels = dst;
        sel.alpha = selAlpha;
        BlitArgs a = blitOf(src, 2, 1, dst, 2, 1, 0, 0, BLIT_EXPLICIT);
        a.sourceAlpha = alpha;
        a.selection = &sel;
        gfx_BlitArgs(&a);
        EXPECT_EQ(at(dst, 0, 0), c.pixel0);
        EXPECT_EQ(at(dst, 1, 0), c.pixel1);
        EXPECT_EQ(planeBytes(selAlpha, 2, 1), (Bytes{c.alpha0, c.alpha1}));
    }
}

// Without flag 16 the destination comes from the current display by flags 4, 8, 64 and by whether
// it is a palette display; step 12 shows what was drawn.
TEST_F(Blit, TheDisplayDestinationByFlags)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *mask = keep(maskOf({"1111", "1111"}));
    // Both belong to the display and are freed with it, so they are not passed to keep().
    EngineBitmap *drawing = display->backgroundCopy.pixels, *composed = display->backBuffer.pixels;
    enum Where { DRAWING, NOWHERE };
    // refreshFlags is 1 where one of the display's buffers is shown and 0 where the source goes
    // straight to the window. The last two cases are a pair: the same mask source is drawn through
    // the buffer with flag 4, but neither drawn nor shown without it, so a masked source needs a
    // buffer to draw into.
    struct Case {
        const char *name;
        uint32_t flags;
        uint32_t layers;
        EngineBitmap *mask;
        Where drawnInto;
        EngineBitmap *shown;   // the refresh's pixels; NULL: no refresh
        uint32_t refreshFlags;
    } cases[] = {
        {"4 with layers off: the drawing buffer", BLIT_DRAWBUFFER, 0, nullptr, DRAWING, drawing, 1},
        {"4 and 32: not shown", BLIT_DRAWBUFFER | BLIT_NOSHOW, 0, nullptr, DRAWING, nullptr, 0},
        {"64 with layers on", BLIT_ALWAYSBUFFER, 1, nullptr, DRAWING, drawing, 1},
        {"64 and 32", BLIT_ALWAYSBUFFER | BLIT_NOSHOW, 1, nullptr, DRAWING, nullptr, 0},
        {"4 with layers on: the window", BLIT_DRAWBUFFER, 1, nullptr, NOWHERE, src, 0},
        {"no flag: plain pixels straight to the window", 0, 0, nullptr, NOWHERE, src, 0},
        {"no flag: a mask source draws nothing", 0, 0, mask, NOWHERE, nullptr, 0},
        {"4 with a mask source", BLIT_DRAWBUFFER, 0, mask, DRAWING, drawing, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shows.clear();
        // The cases share one display, so the drawing buffer goes back to 0x20 before each of
        // them; otherwise an earlier pattern at (2, 1) would hide a missing draw or look like a
        // false one.
        gfx_FillBitmapRect(drawing, 0, 0, w, h, 0x20);
        display->layersOn = c.layers;
        BlitArgs a = blitOf(src, 4, 2, nullptr, w, h, 2, 1, c.flags);
        a.sourceMask = c.mask;
        gfx_BlitArgs(&a);
        if (c.drawnInto == DRAWING)
            expectPatternAt(drawing, w, h, 2, 1, 4, 2, 0x20);
        else
            expectPatternAt(drawing, w, h, 0, 0, 0, 0, 0x20);
        // The window is not scaled here, so the composed buffer must keep its 0x30 whichever flags
        // are used.
        expectPatternAt(composed, w, h, 0, 0, 0, 0, 0x30);
        ASSERT_EQ(shows.refreshes.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            const RefreshCall &r = shows.refreshes[0];
            EXPECT_EQ(r.pixels, c.shown);
            EXPECT_EQ(r.display, display);
            // A refresh from a buffer reads at (2, 1), where the pixels were just drawn. A refresh
            // straight from the source reads at its own origin, (0, 0). Both go to (2, 1) of the
            // window.
            EXPECT_EQ(r.sx, c.shown == src ? 0 : 2);
            EXPECT_EQ(r.sy, c.shown == src ? 0 : 1);
            EXPECT_EQ(r.dx, 2);
            EXPECT_EQ(r.dy, 1);
            EXPECT_EQ(r.width, 4);
            EXPECT_EQ(r.height, 2);
            EXPECT_EQ(r.pens, nullptr);
            EXPECT_EQ(r.flags, c.refreshFlags);
        }
        ASSERT_EQ(shows.spriteBlits.size(), 1u) << "every blit is offered to the sprites first";
    }
}

// Here the source picture itself is not used: the blit only names the rectangle that has to be
// composed again from the display's contents.
TEST_F(Blit, Flag8WithLayersRedrawsTheRectangleInsteadOfDrawing)
{
    makeDisplay();
    display->layersOn = 1;
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    // 0x21 differs from the composed buffer's 0x30 and from the pattern, so it can only have come
    // from the drawing buffer.
    gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x21);
    BlitArgs a = blitOf(src, 4, 2, nullptr, w, h, 2, 1, BLIT_REDRAW);
    gfx_BlitArgs(&a);
    // The background of the rectangle went from the drawing buffer into the composed one.
    expectPatternAt(display->backgroundCopy.pixels, w, h, 0, 0, 0, 0, 0x21);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            EXPECT_EQ(at(display->backBuffer.pixels, x, y),
                      (x >= 2 && x < 6 && y >= 1 && y < 3) ? 0x21u : 0x30u);
    // The order is part of the rule: what lies beneath the sprites comes first, then the layers,
    // then the sprites, and the window is refreshed once, from the finished buffer.
    EXPECT_EQ(shows.order, (std::vector<std::string>{"beneathSprites", "layers", "sprites", "refresh"}));
    ASSERT_EQ(shows.composes.size(), 2u);
    EXPECT_EQ(shows.composes[0].target, &target);
    EXPECT_EQ(shows.composes[0].pixels, display->backBuffer.pixels);
    EXPECT_EQ(shows.composes[0].x, 2);
    EXPECT_EQ(shows.composes[0].width, 4);
    const RefreshCall &r = shows.refreshes[0];
    EXPECT_EQ(r.pixels, display->backBuffer.pixels);
    EXPECT_EQ(r.flags, 1u);
    // Without layers flag 8 alone is no destination: the pixels go straight to the window.
    shows.clear();
    display->layersOn = 0;
    // The same arguments again, with only the layers switched off, so the different path is due to
    // the display's state and not to the call.
    gfx_BlitArgs(&a);
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].pixels, src);
    EXPECT_TRUE(shows.composes.empty());
}

TEST_F(Blit, APaletteDisplayDrawsIntoItsComposedPens)
{
    // As a palette display the drawing buffer starts with pen 2 and the composed one with pen 3,
    // so a pen that is still 3 was not drawn.
    makeDisplay(true);
    pal_PaletteMode = PALETTEMODE_PEN;
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 2, 2, {7, 8, 9, 10}));
    uint32_t other[256];
    std::memcpy(other, palette, sizeof other);
    // A difference in a single entry is enough for the palettes not to match.
    other[7] = 0x123456;
    // Pen mode with a key: the palettes do not match, the pens go into the composed buffer.
    BlitArgs a = blitOf(nullptr, 2, 2, nullptr, w, h, 1, 1, 0);
    a.sourcePens = pens;
    a.sourcePalette = other;
    a.key = 10;
    gfx_BlitArgs(&a);
    // Pen 7 goes to (1, 1), which is byte 17 of the 16-wide plane. The key, pen 10, would go to
    // (2, 2), byte 34, and leaves the 3 there.
    Bytes got = planeBytes(display->backBuffer.pens, w, h);
    EXPECT_EQ(got[size_t(1 * w + 1)], 7);
    EXPECT_EQ(got[size_t(2 * w + 2)], 3) << "the key is not drawn";
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].pixels, nullptr);
    EXPECT_EQ(shows.refreshes[0].pens, display->backBuffer.pens);
    // The buffer is shown with the display's palette, although the source came with another: pen
    // numbers were copied, not colours.
    EXPECT_EQ(shows.refreshes[0].palette, palette);
    EXPECT_EQ(shows.refreshes[0].flags, 1u);
    // Pens whose palette matches the display's are shown straight through the window refresh.
    shows.clear();
    pal_PaletteMode = PALETTEMODE_REMAP;
    // Takes over the rectangle and the pens. The matching palette and the missing key are what let
    // the plane be shown without passing through the buffer.
    BlitArgs b = a;
    b.sourcePalette = palette;
    b.key = -1;
    // A copy from before the blit: the buffer still holds the pen drawn above, so it cannot be
    // compared with a plain fill of 3.
    Bytes before = planeBytes(display->backBuffer.pens, w, h);
    gfx_BlitArgs(&b);
    EXPECT_EQ(planeBytes(display->backBuffer.pens, w, h), before);
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].pixels, nullptr);
    EXPECT_EQ(shows.refreshes[0].pens, pens);
    EXPECT_EQ(shows.refreshes[0].palette, palette) << "remap mode shows the source's palette";
    EXPECT_EQ(shows.refreshes[0].sx, 0);
    EXPECT_EQ(shows.refreshes[0].dx, 1);
    EXPECT_EQ(shows.refreshes[0].flags, 0u);
}

TEST_F(Blit, TheDirectRefreshOfPensNamesThePaletteByMode)
{
    makeDisplay();
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 2, 2, {7, 8, 9, 10}));
    // Left all zero, since the check compares the palette's address and not its entries.
    uint32_t other[256]{};
    for (int32_t mode : {PALETTEMODE_PEN, PALETTEMODE_REMAP}) {
        shows.clear();
        BlitArgs a = blitOf(nullptr, 2, 2, nullptr, w, h, 1, 1, 0);
        a.sourcePens = pens;
        a.sourcePalette = other;
        // The mode is given with the blit this time, not through the global. Pens shown on a
        // true-colour display use the source's palette in remap mode and the display's own in pen
        // mode.
        a.paletteMode = mode;
        gfx_BlitArgs(&a);
        ASSERT_EQ(shows.refreshes.size(), 1u);
        EXPECT_EQ(shows.refreshes[0].pens, pens);
        EXPECT_EQ(shows.refreshes[0].palette, mode == PALETTEMODE_REMAP ? other : palette);
    }
}

// Under a scaled window the drawing buffer is mirrored into the composed one, which is shown.
TEST_F(Blit, ScaledOutputMirrorsIntoTheComposedBuffer)
{
    makeDisplay();
    scaleDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    BlitArgs a = blitOf(src, 4, 2, nullptr, w, h, 2, 1, BLIT_DRAWBUFFER);
    gfx_BlitArgs(&a);
    // The two buffers started with different colours, and each must keep its own outside the
    // rectangle. That shows the mirror copies only the 4 x 2 pixels drawn and not the whole
    // buffer.
    expectPatternAt(display->backgroundCopy.pixels, w, h, 2, 1, 4, 2, 0x20);
    expectPatternAt(display->backBuffer.pixels, w, h, 2, 1, 4, 2, 0x30);
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].pixels, display->backBuffer.pixels);
    EXPECT_EQ(shows.refreshes[0].flags, 1u);
    // An explicit target is never mirrored, even when it is the drawing buffer.
    EngineBitmap *src2 = keep(pixelsPattern(4, 2, 0x99));
    // Another tag sets these pixels apart from the first blit, and the place at (8, 4) does not
    // overlap it. The composed buffer must still hold 0x30 there.
    BlitArgs b = blitOf(src2, 4, 2, display->backgroundCopy.pixels, w, h, 8, 4, BLIT_EXPLICIT);
    gfx_BlitArgs(&b);
    EXPECT_EQ(at(display->backgroundCopy.pixels, 8, 4), patternAt(0, 0, 0x99));
    EXPECT_EQ(at(display->backBuffer.pixels, 8, 4), 0x30u);
    // Given without flag 16, the drawing buffer is mirrored too.
    BlitArgs c = blitOf(src2, 4, 2, display->backgroundCopy.pixels, w, h, 10, 5, 0);
    gfx_BlitArgs(&c);
    EXPECT_EQ(at(display->backBuffer.pixels, 10, 5), patternAt(0, 0, 0x99));
}

TEST_F(Blit, TheDirectRefreshIsScaledOnlyForTheDisplaysOwnBuffers)
{
    makeDisplay();
    scaleDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    // One picture foreign to the display and its two buffers. None of the flags passed picks a
    // buffer to draw into, so each source goes straight to the window, and only the owner of the
    // pixels changes the refresh flag.
    for (EngineBitmap *source : {src, display->backBuffer.pixels, display->backgroundCopy.pixels}) {
        shows.clear();
        BlitArgs a = blitOf(source, 4, 2, nullptr, w, h, 2, 1, BLIT_NOREGION | BLIT_NOSPRITES);
        gfx_BlitArgs(&a);
        ASSERT_EQ(shows.refreshes.size(), 1u);
        EXPECT_EQ(shows.refreshes[0].pixels, source);
        EXPECT_EQ(shows.refreshes[0].flags, source == src ? 0u : 1u);
    }
    // Unscaled, the display's own buffer is shown unscaled.
    display->scaledWidth = 0;
    shows.clear();
    BlitArgs a = blitOf(display->backBuffer.pixels, 4, 2, nullptr, w, h, 2, 1, BLIT_NOSPRITES);
    gfx_BlitArgs(&a);
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].flags, 0u);
}

TEST_F(Blit, Flag128HandsTheBlitToTheDirectWindowOutput)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *mask = keep(maskOf({"1111", "1..1"}));
    EngineBitmap *alpha = keep(planeWith(BITMAP_ALPHA, 4, 2, Bytes(8, 9)));
    // Not active: an ordinary blit.
    BlitArgs a = blitOf(src, 4, 2, nullptr, w, h, 2, 1, BLIT_DRAWBUFFER | BLIT_DIRECT);
    a.sourceMask = mask;
    a.key = 5;
    gfx_BlitArgs(&a);
    EXPECT_TRUE(shows.windowBlits.empty());
    EXPECT_EQ(at(display->backgroundCopy.pixels, 2, 1), patternAt(0, 0));
    for (uint32_t noClip : {0u, uint32_t(BLIT_NOCLIP)}) {
        shows.clear();
        // Removes the pixels of the ordinary blit above, so that the final check can tell that the
        // direct path drew nothing into the buffer.
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x20);
        display->directWindowOutput = 1;
        BlitArgs b = a;
        // In the clipped round dx = -1 turns into sx = 1, dx = 0 and a width of 4 - 1 = 3, and the
        // mask goes along as the mask. In the unclipped round the values pass through as they are
        // and the mask is handed over as the clip shape, leaving the mask itself null.
        b.flags |= noClip;
        b.dx = -1;  // clipped first, unless the caller has clipped
        b.sourceAlpha = alpha;
        gfx_BlitArgs(&b);
        ASSERT_EQ(shows.windowBlits.size(), 1u);
        const WindowBlitCall &c = shows.windowBlits[0];
        EXPECT_EQ(c.pixels, src);
        EXPECT_EQ(c.display, display);
        EXPECT_EQ(c.sx, noClip ? 0 : 1);
        EXPECT_EQ(c.dx, noClip ? -1 : 0);
        EXPECT_EQ(c.width, noClip ? 4 : 3);
        EXPECT_EQ(c.mask, noClip ? nullptr : mask);
        EXPECT_EQ(c.clipShape, noClip ? static_cast<void *>(mask) : nullptr);
        EXPECT_EQ(c.alpha, alpha);
        EXPECT_EQ(c.transparentPen, 5);
        EXPECT_TRUE(shows.spriteBlits.empty()) << "the window output takes the whole blit";
        expectPatternAt(display->backgroundCopy.pixels, w, h, 0, 0, 0, 0, 0x20);
    }
}

TEST_F(Blit, SpritesOverTheRectangleTakeTheBlit)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(4, 2));
    EngineBitmap *mask = keep(maskOf({"1111", "1111"}));
    EngineBitmap *pens = keep(planeWith(BITMAP_PENS, 4, 2, Bytes(8, 1)));
    // Makes the recorder answer that the sprites have taken the blit, after which it must neither
    // draw nor refresh.
    shows.spritesTake = 1;
    // One column hangs over the left edge, so the recorded arguments can show that clipping ran
    // before the sprites were asked.
    BlitArgs a = blitOf(src, 4, 2, nullptr, w, h, -1, 1, BLIT_DRAWBUFFER);
    a.sourcePens = pens;
    a.sourceMask = mask;
    a.sourcePalette = palette;
    gfx_BlitArgs(&a);
    ASSERT_EQ(shows.spriteBlits.size(), 1u);
    const BlitArgs &s = shows.spriteBlits[0];
    EXPECT_EQ(s.dx, 0) << "the sprites get the clipped rectangle";
    EXPECT_EQ(s.sx, 1);
    EXPECT_EQ(s.width, 3);
    EXPECT_EQ(s.sourceMask, mask) << "a pen source's mask stays with it";
    EXPECT_EQ(s.sourcePens, pens);
    EXPECT_EQ(s.flags, uint32_t(BLIT_DRAWBUFFER));
    EXPECT_EQ(shows.refreshes.size(), 0u);
    expectPatternAt(display->backgroundCopy.pixels, w, h, 0, 0, 0, 0, 0x20);
    // Flag 2: never offered.
    shows.clear();
    a.flags |= BLIT_NOSPRITES;
    gfx_BlitArgs(&a);
    EXPECT_TRUE(shows.spriteBlits.empty());
    // The source column lost at the edge does not matter here, as all pens are 1. The colour is
    // the palette's 0x010101 and not the pattern, so the pens decided over the pixels that were
    // passed as well.
    EXPECT_EQ(at(display->backgroundCopy.pixels, 0, 1), palette[1]);
}

TEST_F(Blit, ClipRegionsByRectangleAndByShape)
{
    makeDisplay();
    EngineBitmap *src = keep(pixelsPattern(6, 3));
    EngineBitmap *shape = keep(maskOf({"1.", ".1"}));
    // The box covers columns 3 to 4 and rows 1 to 2, well inside the blit's columns 1 to 6 and
    // rows 1 to 3, so a cut on each side can be seen.
    ClipRegion box{};
    box.x = 3;
    box.y = 1;
    box.width = 2;
    box.height = 2;
    // The same box with a 2 x 2 shape, counted from the box's corner: its set bits stand for (3,
    // 1) and (4, 2) of the destination.
    ClipRegion shaped = box;
    shaped.shape = shape;
    struct Case {
        const char *name;
        ClipRegion *region;
        uint32_t flags;
        EngineBitmap *mask;
        std::vector<std::string> drawn;  // of the 8 x 4 destination
    } cases[] = {
        {"a rectangle", &box, 0, nullptr, {"........", "...11...", "...11...", "........"}},
        {"flag 1 ignores it", &box, BLIT_NOREGION, nullptr, {"........", ".111111.", ".111111.", ".111111."}},
        {"a shape", &shaped, 0, nullptr, {"........", "...1....", "....1...", "........"}},
        {"flag 1 ignores the shape too", &shaped, BLIT_NOREGION, nullptr,
         {"........", ".111111.", ".111111.", ".111111."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
        BlitArgs a = blitOf(src, 6, 3, dst, 8, 4, 1, 1, BLIT_EXPLICIT | c.flags);
        a.clipRegion = c.region;
        a.sourceMask = c.mask;
        gfx_BlitArgs(&a);
        // The blit starts at (1, 1), so a drawn pixel must hold the source's (x - 1, y - 1)
        // whatever the region cuts away. Clipping may not shift the picture.
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 8; x++)
                EXPECT_EQ(at(dst, x, y), c.drawn[size_t(y)][size_t(x)] == '1' ? patternAt(x - 1, y - 1) : 0x55u)
                    << x << "," << y;
    }
    // The shape joins the source's own mask: only pixels set in both are drawn.
    EngineBitmap *own = keep(maskOf({"111111", "111011", "111111"}));
    EngineBitmap *dst = keep(pixelsFilled(8, 4, 0x55));
    BlitArgs a = blitOf(src, 6, 3, dst, 8, 4, 1, 1, BLIT_EXPLICIT);
    a.clipRegion = &shaped;
    a.sourceMask = own;
    gfx_BlitArgs(&a);
    EXPECT_EQ(at(dst, 3, 1), patternAt(2, 0));
    EXPECT_EQ(at(dst, 4, 2), 0x55u) << "clear in the source's mask";
    EXPECT_EQ(at(dst, 4, 1), 0x55u) << "clear in the shape";
}

// With an adapter that owns the bitmaps the shape's planes are its own: locked for the blit, then
// released and freed (the fixture checks that nothing stays locked or alive).
TEST_F(AdapterTest, TheClipShapesTemporariesAreFreed)
{
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    EngineBitmap *src = gfx_AllocPixelBitmap(4, 2, 0, nullptr);
    EngineBitmap *dst = gfx_AllocPixelBitmap(4, 2, 0, nullptr);
    EngineBitmap *shape = maskOf({"1.", ".1"});
    EngineBitmap *alpha = gfx_AllocAlpha(4, 2, 0, nullptr, 0);
    // Full coverage, so the round with alpha draws the same red as the round without, apart from
    // one step of blending.
    gfx_FillPlaneRect(alpha, 0, 0, 4, 2, 255);
    gfx_FillBitmapRect(src, 0, 0, 4, 2, 0xFF0000);
    // The region starts at column 1, so the shape allows (1, 0) and (2, 1). In row 0, pixel 2 is
    // inside the box but clear in the shape, and pixel 0 is outside the box.
    ClipRegion region{};
    region.x = 1;
    region.y = 0;
    region.width = 2;
    region.height = 2;
    region.shape = shape;
    // A source without a mask and one with an alpha channel both need a plane of their own to
    // carry the shape, and each may allocate just that one.
    for (EngineBitmap *a : {static_cast<EngineBitmap *>(nullptr), alpha}) {
        gfx_FillBitmapRect(dst, 0, 0, 4, 2, 0x000055);
        // Read again in each round, so the plane of the first round is not counted in the second.
        const size_t allocs = adapter.allocKinds.size();
        BlitArgs b = blitOf(src, 4, 2, dst, 4, 2, 0, 0, BLIT_EXPLICIT);
        b.sourceAlpha = a;
        b.clipRegion = &region;
        gfx_BlitArgs(&b);
        EXPECT_EQ(adapter.allocKinds.size(), allocs + 1) << "one substitute plane";
        EXPECT_EQ(adapter.openLocks, 0);
        // Red is 0xFF in the source; 0xFE is let through because blending with alpha 255 may be
        // one step off.
        EXPECT_GE(gfx_ReadPixel(dst, 1, 0, 0) >> 16 & 0xFF, 0xFEu) << "inside the shape";
        EXPECT_EQ(gfx_ReadPixel(dst, 2, 0, 0) & 0xFFFFFF, 0x000055u);
        EXPECT_EQ(gfx_ReadPixel(dst, 0, 0, 0) & 0xFFFFFF, 0x000055u);
    }
    // Nothing here is on a list of owned bitmaps, so all four are released before the fixture
    // makes its check.
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(shape);
    gfx_FreePixelBitmap(dst);
    gfx_FreePixelBitmap(src);
}
