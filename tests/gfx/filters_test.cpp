// The draw-style filters glue: the order of the slots, the geometric-only runs, what each kind hands
// its effect (recorded by show_recorder.cpp; the convolution and the tint are real), pen images
// filtered through their palette, and the style's transparency.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "blit_fixture.h"
#include "image/img_effects.h"
#include "image/img_flip.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Applies filter slots to small bitmaps and compares the recorded effect calls, or the bytes left
// behind, with a reference. A slot is picked by its filter kind: enable loads the kind's defaults
// and a priority, gfx_ApplyFilters walks the array, and ran lists the names that the recorder
// collected in shows.effects. Kinds whose kernel really runs are checked by calling that kernel
// directly on a second bitmap grown from the same seed. The recorded list grows from call to call,
// so a test that looks at a second run clears it first. The later tests pass mask and alpha by
// address, because applying transparency can create the alpha plane and use up the mask.
struct Filters : DisplayFixture {
    FilterSlot slots[FILTER_COUNT]{};
    // The priority is written after the defaults, so the value given here stands whatever the
    // defaults put there. It is narrowed to a byte: 255 is the highest, and 256 would turn into 0.
    // Enabling a slot again loads its defaults again, so special arguments have to be set after
    // this call.
    void enable(int32_t kind, int32_t priority)
    {
        gfx_SetFilterDefaults(&slots[kind], kind);
        slots[kind].priority = uint8_t(priority);
    }
    // Names come in call order, which makes the list a record of the order the slots ran in.
    // Kernels that really run, such as the tint, leave no entry, so their work has to be checked
    // on the pixels.
    std::vector<std::string> ran() const
    {
        std::vector<std::string> v;
        for (const EffectCall &e : shows.effects)
            v.push_back(e.name);
        return v;
    }
};

// Reads pixel by pixel into a packed vector, (x, y) landing at y * w + x, so two bitmaps compare
// by picture alone and bytes beyond w in a row play no part.
std::vector<uint32_t> pixelsOf(EngineBitmap *bm, int32_t w, int32_t h)
{
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            v.push_back(at(bm, x, y));
    return v;
}

// A linear congruential generator on wrapping 32-bit arithmetic: the same seed and size give the
// same picture, which is how tests get identical twins. The colour is taken from bits 8 to 31
// because the lowest bits of such a generator repeat after very few steps. Seed 11 steps to
// 3548745448, so the first pixel is 0xD3858E. The caller frees the bitmap.
EngineBitmap *noisy(int32_t w, int32_t h, uint32_t seed)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            gfx_WritePixel(bm, x, y, (seed >> 8) & 0xFFFFFF, 0);
        }
    return bm;
}

}  // namespace

TEST_F(Filters, SlotsRunFromPriority255DownEqualOnesInSlotOrder)
{
    EngineBitmap *px = pixelsFilled(4, 4, 0x808080);
    // Three slots share priority 10 and are enabled as sepiatone, monochrome, pixelate, yet must
    // run as monochrome, pixelate, sepiatone: the position in the array breaks the tie, not the
    // order of enabling.
    enable(FILTER_SEPIATONE, 10);
    enable(FILTER_INVERT, 200);
    enable(FILTER_MONOCHROME, 10);
    enable(FILTER_CHARCOAL, 255);
    // Priority 0 is the last place in the order, not a way to switch a slot off: oilpaint still
    // runs.
    enable(FILTER_OILPAINT, 0);
    enable(FILTER_PIXELATE, 10);
    gfx_ApplyFilters(slots, px, nullptr, nullptr, nullptr, nullptr, 4, 4, 0);
    EXPECT_EQ(ran(),
              (std::vector<std::string>{"charcoal", "invert", "monochrome", "pixelate", "sepiatone", "oilpaint"}));
    // The geometric-only flag runs only the filters that move pixels.
    shows.clear();
    // The slots from the first run are still enabled, so charcoal, invert and the others would
    // show up again if the last argument did not hold them back. Pixelate drops from 10 to 3,
    // which puts waterripple (4) first and leaves pixelate and swirl tied at 3.
    enable(FILTER_PIXELATE, 3);
    enable(FILTER_SWIRL, 3);
    enable(FILTER_WATERRIPPLE, 4);
    gfx_ApplyFilters(slots, px, nullptr, nullptr, nullptr, nullptr, 4, 4, 1);
    EXPECT_EQ(ran(), (std::vector<std::string>{"waterripple", "pixelate", "swirl"}));
    // A disabled slot never runs, whatever its priority.
    shows.clear();
    FilterSlot none[FILTER_COUNT]{};
    // Only the priority is set in a zeroed slot, and the last argument is 0, so neither the order
    // nor the geometric-only flag can be what keeps invert from running.
    none[FILTER_INVERT].priority = 255;
    gfx_ApplyFilters(none, px, nullptr, nullptr, nullptr, nullptr, 4, 4, 0);
    EXPECT_TRUE(shows.effects.empty());
    gfx_FreePixelBitmap(px);
}

// Every kind hands its effect the slot's arguments and the planes it works on.
TEST_F(Filters, EachKindCallsItsEffectWithTheSlotsArguments)
{
    EngineBitmap *px = pixelsFilled(5, 3, 0x808080);
    EngineBitmap *mask = maskOf({"11111", "11111", "11111"});
    EngineBitmap *alpha = planeWith(BITMAP_ALPHA, 5, 3, Bytes(15, 200));
    // One row for each kind tested here. The arguments are what the untouched defaults must turn
    // into, held as double so that whole and fractional ones share one list; a changed default has
    // to be changed here too.
    struct Case {
        int32_t kind;
        const char *effect;
        std::vector<double> args;
        bool movesPlanes;  // the mask and the alpha channel go with the pixels
    } cases[] = {
        {FILTER_CHARCOAL, "charcoal", {2.0, 1.0}, false},
        {FILTER_INVERT, "invert", {}, false},
        {FILTER_MONOCHROME, "monochrome", {1}, false},
        {FILTER_OILPAINT, "oilpaint", {2.0}, false},
        {FILTER_PIXELATE, "pixelate", {10}, true},
        {FILTER_SEPIATONE, "sepiatone", {204}, false},
        {FILTER_SWIRL, "swirl", {180}, true},
        {FILTER_WATERRIPPLE, "waterripple", {32, 1, 0, 0.5, 0.5}, true},
        {FILTER_QUANTIZE, "quantize", {256, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.effect);
        shows.clear();
        // A fresh array each round leaves a single kind enabled, which is why exactly one recorded
        // call is expected below.
        FilterSlot one[FILTER_COUNT]{};
        gfx_SetFilterDefaults(&one[c.kind], c.kind);
        gfx_ApplyFilters(one, px, mask, alpha, nullptr, nullptr, 5, 3, 0);
        // This has to stop the test, because the next line takes element 0 of the list. The
        // argument count is asserted for the same reason before the loop indexes both lists.
        ASSERT_EQ(shows.effects.size(), 1u);
        const EffectCall &e = shows.effects[0];
        EXPECT_EQ(e.name, c.effect);
        EXPECT_EQ(e.pixels, px);
        EXPECT_EQ(e.width, 5);
        EXPECT_EQ(e.height, 3);
        ASSERT_EQ(e.args.size(), c.args.size());
        for (size_t i = 0; i < c.args.size(); i++)
            EXPECT_NEAR(e.args[i], c.args[i], 1e-6) << i;
        // These kinds shift pixels about, so the mask and alpha plane have to travel along, or the
        // transparency would no longer lie over the pixels it belongs to.
        if (c.movesPlanes) {
            EXPECT_EQ(e.mask, mask);
            EXPECT_EQ(e.plane, alpha);
        }
    }
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(px);
}

// The colour kernels and the flips: the filter gives the same picture as the kernel called with the
// slot's arguments (the modulate percentages as factors).
TEST_F(Filters, ColourKindsRunTheirKernelsWithTheSlotsArguments)
{
    const int32_t w = 7, h = 5;
    // Each row overrides the first arguments of a slot and holds the direct call that must give
    // the same picture; an empty list keeps the defaults. For modulate the slot holds percentages
    // and the kernel takes factors: 150, 50 and 120 become 1.5, 0.5 and 1.2.
    struct Case {
        int32_t kind;
        std::vector<int32_t> ints;
        std::vector<float> floats;
        std::function<int32_t(EngineBitmap *)> kernel;
    } cases[] = {
        {FILTER_CONTRAST, {1, 2}, {}, [&](EngineBitmap *b) { return img_ContrastImage(b, w, h, 1, 2, nullptr); }},
        {FILTER_CONTRAST, {0, 1}, {}, [&](EngineBitmap *b) { return img_ContrastImage(b, w, h, 0, 1, nullptr); }},
        {FILTER_GAMMA, {}, {0.5f, 1.5f, 2.0f}, [&](EngineBitmap *b) { return img_GammaImage(b, w, h, 0.5, 1.5, 2.0); }},
        {FILTER_GRAYSCALE, {}, {}, [&](EngineBitmap *b) { return img_GrayscaleImage(b, w, h, 0, nullptr); }},
        {FILTER_MODULATE, {}, {150.0f, 50.0f, 120.0f},
         [&](EngineBitmap *b) { return img_ModulateImage(b, w, h, 1.5, 0.5, 1.2); }},
        {FILTER_SOLARIZE, {100}, {}, [&](EngineBitmap *b) { return img_SolarizeImage(b, w, h, 100); }},
        {FILTER_XFLIP, {}, {}, [&](EngineBitmap *b) { return img_FlipImage(b, nullptr, nullptr, w, h, 1); }},
        {FILTER_YFLIP, {}, {}, [&](EngineBitmap *b) { return img_FlipImage(b, nullptr, nullptr, w, h, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Twins from one seed: a goes through the slot, b through the kernel. The copy in before
        // is needed because a and b would also match if neither path had done anything.
        EngineBitmap *a = noisy(w, h, 11), *b = noisy(w, h, 11);
        const std::vector<uint32_t> before = pixelsOf(a, w, h);
        FilterSlot one[FILTER_COUNT]{};
        gfx_SetFilterDefaults(&one[c.kind], c.kind);
        // The overrides go in after the defaults and touch only as many leading arguments as the
        // row lists.
        for (size_t i = 0; i < c.ints.size(); i++)
            one[c.kind].intArgs[i] = c.ints[i];
        for (size_t i = 0; i < c.floats.size(); i++)
            one[c.kind].floatArgs[i] = c.floats[i];
        gfx_ApplyFilters(one, a, nullptr, nullptr, nullptr, nullptr, w, h, 0);
        // A kernel that failed would leave nothing worth comparing, so the test stops here.
        ASSERT_EQ(c.kernel(b), 0);
        EXPECT_EQ(pixelsOf(a, w, h), pixelsOf(b, w, h));
        EXPECT_NE(pixelsOf(a, w, h), before) << "the kernel changed the picture";
        gfx_FreePixelBitmap(a);
        gfx_FreePixelBitmap(b);
    }
    // The modulate defaults (100 percent each) leave the picture as it is.
    EngineBitmap *a = noisy(w, h, 12);
    const std::vector<uint32_t> before = pixelsOf(a, w, h);
    FilterSlot one[FILTER_COUNT]{};
    gfx_SetFilterDefaults(&one[FILTER_MODULATE], FILTER_MODULATE);
    gfx_ApplyFilters(one, a, nullptr, nullptr, nullptr, nullptr, w, h, 0);
    // Exact equality: with factors of 1.0 the trip through the kernel may not cost a single step
    // in a channel.
    EXPECT_EQ(pixelsOf(a, w, h), before);
    gfx_FreePixelBitmap(a);
}

// Mirroring sends column x to w - 1 - x and leaves the rows in place: pixel (0, 0) takes the one
// from (2, 0), mask row "11." becomes ".11", and alpha row 4, 5, 6 becomes 6, 5, 4.
TEST_F(Filters, FlipsMoveTheMaskAndAlphaWithThePixels)
{
    EngineBitmap *px = pixelsPattern(3, 2);
    EngineBitmap *mask = maskOf({"1..", "11."});
    EngineBitmap *alpha = planeWith(BITMAP_ALPHA, 3, 2, {1, 2, 3, 4, 5, 6});
    FilterSlot one[FILTER_COUNT]{};
    gfx_SetFilterDefaults(&one[FILTER_XFLIP], FILTER_XFLIP);
    gfx_ApplyFilters(one, px, mask, alpha, nullptr, nullptr, 3, 2, 0);
    EXPECT_EQ(at(px, 0, 0), patternAt(2, 0));
    EXPECT_EQ(maskRows(mask, 3, 2), (std::vector<std::string>{"..1", ".11"}));
    EXPECT_EQ(planeBytes(alpha, 3, 2), (Bytes{3, 2, 1, 6, 5, 4}));
    gfx_FreeAlpha(alpha);
    gfx_FreeMask(mask);
    gfx_FreePixelBitmap(px);
}

// Blur, sharpen, edge and emboss run the convolution engine: the same as calling it directly, in
// slot order when the priorities are equal (blur before sharpen).
TEST_F(Filters, ConvolutionKindsRunTheEngineInSlotOrder)
{
    const int32_t w = 12, h = 9;
    // Three copies of one picture: a goes through the slots, b through direct calls in slot order,
    // c through direct calls in the reverse order.
    EngineBitmap *a = noisy(w, h, 7), *b = noisy(w, h, 7), *c = noisy(w, h, 7);
    EngineBitmap *alphaA = planeWith(BITMAP_ALPHA, w, h, Bytes(size_t(w * h), 0));
    EngineBitmap *alphaB = planeWith(BITMAP_ALPHA, w, h, Bytes(size_t(w * h), 0));
    {
        uint8_t *p;
        int32_t row;
        for (EngineBitmap *al : {alphaA, alphaB}) {
            uintptr_t t = gfx_LockBitmap(al, &p, &row, 1);
            // One byte of 255 at column 6 of row 4. In a plane of zeros a blur would change
            // nothing, and a filter path that skipped the alpha channel would go unnoticed. The
            // offset uses the locked row length, since rows may be longer than w.
            p[4 * row + 6] = 255;
            gfx_UnlockBitmap(t);
        }
    }
    enable(FILTER_BLUR, 50);
    enable(FILTER_SHARPEN, 50);
    // Only the first argument is set in each slot. It reaches the engine as the value before last;
    // the direct calls below spell out the final 1.0, which the filter path has to supply by
    // itself.
    slots[FILTER_BLUR].floatArgs[0] = 3.0f;
    slots[FILTER_SHARPEN].floatArgs[0] = 1.0f;
    gfx_ApplyFilters(slots, a, nullptr, alphaA, nullptr, nullptr, w, h, 0);
    ASSERT_EQ(gfx_ConvolveBitmap(CONVOLVE_BLUR, b, alphaB, w, h, nullptr, 3.0, 1.0), 0);
    ASSERT_EQ(gfx_ConvolveBitmap(CONVOLVE_SHARPEN, b, alphaB, w, h, nullptr, 1.0, 1.0), 0);
    EXPECT_EQ(pixelsOf(a, w, h), pixelsOf(b, w, h));
    EXPECT_EQ(planeBytes(alphaA, w, h), planeBytes(alphaB, w, h)) << "the alpha channel is filtered too";
    // Without this pair the match above would say nothing about order, because two filters that
    // commute would match either way round.
    ASSERT_EQ(gfx_ConvolveBitmap(CONVOLVE_SHARPEN, c, nullptr, w, h, nullptr, 1.0, 1.0), 0);
    ASSERT_EQ(gfx_ConvolveBitmap(CONVOLVE_BLUR, c, nullptr, w, h, nullptr, 3.0, 1.0), 0);
    EXPECT_NE(pixelsOf(a, w, h), pixelsOf(c, w, h)) << "the other order gives another picture";

    // The last column is what the filter path must hand the engine as its final argument: 0.0 for
    // edge but 1.0 for emboss, although both slots are filled alike.
    struct Case {
        int32_t kind;
        int32_t convolution;
        double sigma;
    } cases[] = {{FILTER_EDGE, CONVOLVE_EDGE, 0.0}, {FILTER_EMBOSS, CONVOLVE_EMBOSS, 1.0}};
    for (const Case &k : cases) {
        EngineBitmap *x = noisy(w, h, 9), *y = noisy(w, h, 9);
        FilterSlot one[FILTER_COUNT]{};
        gfx_SetFilterDefaults(&one[k.kind], k.kind);
        one[k.kind].floatArgs[0] = 2.0f;
        gfx_ApplyFilters(one, x, nullptr, nullptr, nullptr, nullptr, w, h, 0);
        gfx_ConvolveBitmap(k.convolution, y, nullptr, w, h, nullptr, 2.0, k.sigma);
        EXPECT_EQ(pixelsOf(x, w, h), pixelsOf(y, w, h)) << k.kind;
        gfx_FreePixelBitmap(x);
        gfx_FreePixelBitmap(y);
    }
    for (EngineBitmap *bm : {a, b, c})
        gfx_FreePixelBitmap(bm);
    gfx_FreeAlpha(alphaA);
    gfx_FreeAlpha(alphaB);
}

TEST_F(Filters, TintBlendsTheWholeBitmapTowardsTheColour)
{
    EngineBitmap *px = pixelsFilled(3, 2, 0x000000);
    EngineBitmap *ref = pixelsFilled(3, 2, 0x000000);
    FilterSlot one[FILTER_COUNT]{};
    gfx_SetFilterDefaults(&one[FILTER_TINT], FILTER_TINT);
    // The colour sits in the first integer argument and the strength in the second.
    one[FILTER_TINT].intArgs[0] = 0xFF8000;
    one[FILTER_TINT].intArgs[1] = 128;
    gfx_ApplyFilters(one, px, nullptr, nullptr, nullptr, nullptr, 3, 2, 0);
    ASSERT_EQ(gfx_BlendColorRect(ref, 0, 0, 3, 2, 0xFF8000, 128), 0);
    EXPECT_EQ(pixelsOf(px, 3, 2), pixelsOf(ref, 3, 2));
    // A fixed value besides the reference, so an error shared by both paths still shows. Starting
    // from black at weight 128 of 256, red gives 255 * 128 / 256 = 127 (0x7F), green 128 * 128 /
    // 256 = 64 (0x40), and blue stays 0.
    EXPECT_EQ(at(px, 2, 1), 0x7F4000u);
    gfx_FreePixelBitmap(px);
    gfx_FreePixelBitmap(ref);
}

// A pen image: colour filters change the palette through a 256 x 1 bitmap over it, the filters that
// move pixels move the pens, and the others are skipped.
TEST_F(Filters, PenImagesAreFilteredThroughTheirPalette)
{
    EngineBitmap *pens = planeWith(BITMAP_PENS, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7});
    EngineBitmap *mask = maskOf({"1111", "1111"});
    uint32_t pal[256];
    for (int32_t i = 0; i < 256; i++)
        pal[i] = 0x000000;
    pal[1] = 0x0000FF;
    // Descending priorities without ties make the slots run in array order, so the recorded names
    // are expected in that order.
    for (int32_t k = 0; k < FILTER_COUNT; k++)
        enable(k, 255 - k);
    // Set after the loop, because enable reloads the defaults. At strength 255 nothing of the old
    // colour may remain.
    slots[FILTER_TINT].intArgs[0] = 0xFF0000;
    slots[FILTER_TINT].intArgs[1] = 255;
    gfx_ApplyFilters(slots, nullptr, mask, nullptr, pens, pal, 4, 2, 0);
    EXPECT_EQ(ran(), (std::vector<std::string>{"invert", "pixelate", "swirl", "waterripple"}));
    for (const EffectCall &e : shows.effects) {
        SCOPED_TRACE(e.name);
        const bool moves = e.name == "pixelate" || e.name == "swirl" || e.name == "waterripple";
        if (moves) {
            EXPECT_EQ(e.pixels, nullptr);
            EXPECT_EQ(e.plane, pens) << "the pens move in place of the alpha channel";
            EXPECT_EQ(e.mask, mask);
            EXPECT_EQ(e.width, 4);
            EXPECT_EQ(e.height, 2);
        } else {
            ASSERT_NE(e.pixels, nullptr);
            EXPECT_NE(e.pixels, pens);
            EXPECT_EQ(e.width, 256);
            EXPECT_EQ(e.height, 1);
        }
    }
    // The tint really changed the palette, in its native words.
    EXPECT_EQ(pal[0] & 0xFFFFFF, 0xFF0000u);
    // Entry 1 began blue and entry 0 black, so ending at the same red shows that the old colour no
    // longer counts. The mask leaves the top byte out of the check.
    EXPECT_EQ(pal[1] & 0xFFFFFF, 0xFF0000u);
    // The flip in x turns the rows into 3 2 1 0 and 7 6 5 4, and the flip in y swaps them.
    // Pixelate, swirl and waterripple are only recorded here, so they move no pens.
    EXPECT_EQ(planeBytes(pens, 4, 2), (Bytes{7, 6, 5, 4, 3, 2, 1, 0}))
        << "the two flips turned the pens by half a turn; no colour filter touched them";
    // A colour kernel on the palette: the same as on a wrapped copy of it.
    uint32_t grey[256], expected[256];
    // The three channels differ, so greying has something to change: entry 200 is 0xC99258.
    for (int32_t i = 0; i < 256; i++)
        grey[i] = expected[i] = uint32_t(i * 0x010203);
    FilterSlot one[FILTER_COUNT]{};
    gfx_SetFilterDefaults(&one[FILTER_GRAYSCALE], FILTER_GRAYSCALE);
    gfx_ApplyFilters(one, nullptr, nullptr, nullptr, pens, grey, 4, 2, 0);
    // A wrapping bitmap works directly on the array, so the kernel's result is found in expected
    // itself and is still there once the bitmap is freed.
    EngineBitmap *wrapped = gfx_AllocPixelBitmap(256, 1, PIXBM_WRAP, expected);
    ASSERT_EQ(img_GrayscaleImage(wrapped, 256, 1, 0, nullptr), 0);
    gfx_FreePixelBitmap(wrapped);
    EXPECT_EQ(std::vector<uint32_t>(grey, grey + 256), std::vector<uint32_t>(expected, expected + 256));
    EXPECT_NE(grey[200], uint32_t(200 * 0x010203));
    // Without a palette to wrap nothing is done.
    shows.clear();
    // All slots are still enabled, so the empty list comes from the missing palette alone; even
    // the kinds that would move pens are left out.
    gfx_ApplyFilters(slots, nullptr, nullptr, nullptr, pens, nullptr, 4, 2, 0);
    EXPECT_TRUE(shows.effects.empty());
    gfx_FreeMask(mask);
    gfx_FreePenPlane(pens);
}

// Three calls on the same pointers, the two that must do nothing coming first: once the last has
// recorded a call and made an alpha plane, their checks would no longer hold.
TEST_F(Filters, StyleFiltersWaitForTheLayersAndNeedTags)
{
    makeDisplay();
    EngineBitmap *px = pixelsFilled(2, 2, 0x101010);
    EngineBitmap *mask = nullptr, *alpha = nullptr;
    DrawTags tags;
    gfx_InitialDrawTags(&tags);
    gfx_SetFilterDefaults(&tags.filters[FILTER_INVERT], FILTER_INVERT);
    tags.transparency = 100;
    display->layersOn = 1;
    EXPECT_EQ(gfx_ApplyStyleFilters(&tags, px, &mask, &alpha, nullptr, nullptr, 2, 2), 0);
    EXPECT_TRUE(shows.effects.empty());
    EXPECT_EQ(alpha, nullptr) << "the layers apply the transparency themselves";
    display->layersOn = 0;
    EXPECT_EQ(gfx_ApplyStyleFilters(nullptr, px, &mask, &alpha, nullptr, nullptr, 2, 2), 0);
    EXPECT_EQ(alpha, nullptr);
    EXPECT_EQ(gfx_ApplyStyleFilters(&tags, px, &mask, &alpha, nullptr, nullptr, 2, 2), 0);
    EXPECT_EQ(ran(), (std::vector<std::string>{"invert"}));
    ASSERT_NE(alpha, nullptr);
    // The plane holds opacity, the reverse of transparency: 255 - 100 = 155 for each of the 4
    // pixels.
    EXPECT_EQ(planeBytes(alpha, 2, 2), Bytes(4, 155));
    gfx_FreeAlpha(alpha);
    gfx_FreePixelBitmap(px);
}

// Transparency 255: an alpha channel of zeros, a mask's set bits included; the mask is gone.
TEST_F(Filters, FullTransparencyGivesAnAlphaChannelOfZeros)
{
    DrawTags tags;
    gfx_InitialDrawTags(&tags);
    tags.transparency = 255;
    EngineBitmap *px = pixelsFilled(5, 2, 0x101010);
    for (bool withMask : {false, true}) {
        EngineBitmap *mask = withMask ? maskOf({"1.1.1", "11..."}) : nullptr;
        EngineBitmap *alpha = nullptr;
        ASSERT_EQ(gfx_ApplyStyleFilters(&tags, px, &mask, &alpha, nullptr, nullptr, 5, 2), 0);
        ASSERT_NE(alpha, nullptr);
        // The call takes the mask over and sets the caller's pointer to null, so only the alpha
        // plane is freed here.
        EXPECT_EQ(mask, nullptr);
        EXPECT_EQ(planeBytes(alpha, 5, 2), Bytes(10, 0));
        gfx_FreeAlpha(alpha);
    }
    gfx_FreePixelBitmap(px);
}

TEST_F(Filters, TransparencyScalesMakesOrFails)
{
    // An alpha channel is scaled; a mask becomes the opacity where set, 0 where clear.
    EngineBitmap *alpha = planeWith(BITMAP_ALPHA, 3, 1, {255, 100, 0});
    EngineBitmap *none = nullptr;
    // The last argument is an opacity, and the scaling divides by 255 and rounds down: 255 stays a
    // full 128, and 100 * 128 / 255 gives 50.
    ASSERT_EQ(gfx_ApplyTransparencyToAlpha(&alpha, &none, 3, 1, 128), 0);
    EXPECT_EQ(planeBytes(alpha, 3, 1), (Bytes{128, 50, 0}));
    gfx_FreeAlpha(alpha);
    EngineBitmap *mask = maskOf({"1.1", "011"});
    EngineBitmap *made = nullptr;
    // On success the mask is used up and its pointer cleared, while the new plane belongs to the
    // caller. Set bits become 200 and clear ones 0.
    ASSERT_EQ(gfx_ApplyTransparencyToAlpha(&made, &mask, 3, 2, 200), 0);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(planeBytes(made, 3, 2), (Bytes{200, 0, 200, 0, 200, 200}));
    gfx_FreeAlpha(made);
    // Neither: filled with the opacity.
    made = nullptr;
    ASSERT_EQ(gfx_ApplyTransparencyToAlpha(&made, &none, 2, 2, 7), 0);
    EXPECT_EQ(planeBytes(made, 2, 2), Bytes(4, 7));
    gfx_FreeAlpha(made);
    // No memory: 1564, the mask kept.
    EngineBitmap *kept = maskOf({"11"});
    made = nullptr;
    // Makes the next allocation fail. It is switched off with 0 right after the call, so that
    // later allocations are not affected.
    os_FailNthAlloc(1);
    EXPECT_EQ(gfx_ApplyTransparencyToAlpha(&made, &kept, 2, 1, 7), ERR_ALLOCALPHA);
    os_FailNthAlloc(0);
    EXPECT_EQ(made, nullptr);
    // A failed call may not use up the mask: it is still the caller's to free.
    ASSERT_NE(kept, nullptr);
    gfx_FreeMask(kept);
}

TEST(ScaleAlphaPlane, EveryByteOfTheRowsPaddingIncluded)
{
    // 3 wide: the rows hold 4 bytes, the last one padding.
    EngineBitmap *src = gfx_AllocAlpha(3, 2, 1, nullptr, 0);
    EngineBitmap *dst = gfx_AllocAlpha(3, 2, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(src, &p, &row, 1);
    // The copy below writes 8 bytes as two rows of 4, which fits only if this row length holds.
    ASSERT_EQ(row, 4);
    const uint8_t bytes[8] = {255, 1, 128, 255, 254, 0, 2, 255};
    std::memcpy(p, bytes, 8);
    gfx_UnlockBitmap(t);
    gfx_ScaleAlphaPlane(src, dst, 2, 128);
    t = gfx_LockBitmap(dst, &p, &row, 0);
    // Each byte is multiplied by 128 and divided by 255, rounding down: 254 gives 127, 2 gives 1
    // and 1 gives 0. The fourth byte of each row is padding and is scaled as well.
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{128, 0, 64, 128, 127, 0, 1, 128}));
    gfx_UnlockBitmap(t);
    // In place, only the rows asked for.
    gfx_ScaleAlphaPlane(src, src, 1, 0);
    t = gfx_LockBitmap(src, &p, &row, 0);
    // One row at strength 0 clears its 4 bytes, padding included. The second row still has its
    // first values, which also shows that the earlier call left its source alone.
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{0, 0, 0, 0, 254, 0, 2, 255}));
    gfx_UnlockBitmap(t);
    gfx_FreeAlpha(src);
    gfx_FreeAlpha(dst);
}
