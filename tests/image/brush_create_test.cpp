// Brushes made by scripts: plain and palette brushes and their rules, pens and colours from
// tables, gradients, textures, soft borders and shadows, copies, and brushes a script function
// draws, with the pixels read back through the engine.
#include <algorithm>
#include <cstring>
#include <map>

#include "brush_fixture.h"
#include "display/disp.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/pixel/gfx_filters.h"
#include "gfx/gfx_gradient.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_blit.h"
#include "gfx/palette/pal_standard.h"
#include "gfx/test_adapter.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;
using brushtest::Call;

namespace {

struct CreateBrushes : BrushLib {
    // Calls a command with number arguments followed by an options table. An empty list still
    // passes an empty table; withOptions set to false leaves the argument out altogether, which is
    // a different call for the command.
    Call make(const char *command, std::vector<double> numbers, const std::vector<std::pair<std::string, double>> &opts,
              bool withOptions = true)
    {
        return call(command, [&] {
            for (double n : numbers)
                vm_PushNumber(L, n);
            if (withOptions)
                pushOptions(opts);
        });
    }
    // A table of numbers indexed from 0.
    void pushArray(const std::vector<double> &values)
    {
        vm_NewTable(L);
        for (size_t i = 0; i < values.size(); i++) {
            vm_PushNumber(L, values[i]);
            vm_RawSetIndex(L, -2, int32_t(i));
        }
    }
    // The raw pixel words of a brush's 32-bit pixel bitmap.
    static std::vector<uint32_t> rawWords(BrushNode *b)
    {
        // Reads the stored words without the conversion pixels() does, so the top byte is seen as
        // it lies in memory. If the pixels can't be accessed the result is empty, and a comparison
        // with expected words fails.
        std::vector<uint32_t> out;
        PixelAccess a{};
        if (!gfx_BeginPixelAccess(b->bitmaps.pixels, PIXACCESS_READONLY, &a))
            return out;
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++) {
                uint32_t w;
                // Rows are pixelsPerRow apart, which need not be the brush width, and a pixel
                // takes 4 bytes. memcpy reads the word without asking for an aligned address.
                std::memcpy(&w, a.pixels + (size_t(y) * size_t(a.pixelsPerRow) + size_t(x)) * 4, 4);
                out.push_back(w);
            }
        gfx_EndPixelAccess(&a);
        return out;
    }
    // One byte for each pixel, row by row: 1 where the mask shows the pixel and 0 where it hides
    // it.
    static std::vector<uint8_t> maskBits(BrushNode *b)
    {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++)
                out.push_back(uint8_t(gfx_ReadPixel(b->bitmaps.mask, x, y, 1)));
        return out;
    }
};

}  // namespace

TEST_F(CreateBrushes, PlainBrushesAndTheirPlanes)
{
    ASSERT_EQ(make("CreateBrush", {1, 10, 10, 0xFF0000}, {{"mask", 1}}).returned, 0);
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTCOLOR), 11518174) << "the key a mask brush reports";
    EXPECT_EQ(attr(1, BRUSHATTR_DEPTH), 32);
    BrushNode *b = find(1);
    EXPECT_EQ(pixels(b), std::vector<uint32_t>(100, 0xFFFF0000u));
    ASSERT_EQ(make("CreateBrush", {2, 3, 2, 0x123456}, {}, false).returned, 0);
    EXPECT_EQ(attr(2, BRUSHATTR_DEPTH), 24);
    // This is -1 seen as an unsigned 32-bit number: the brush has no transparent colour. Scripts
    // get the unsigned form, while the field in the node is compared with -1 elsewhere.
    EXPECT_EQ(attr(2, BRUSHATTR_TRANSPARENTCOLOR), 4294967295.0);
    EXPECT_EQ(pixels(find(2)), std::vector<uint32_t>(6, 0xFF123456u));
    ASSERT_EQ(make("CreateBrush", {3, 4, 2}, {{"alphachannel", 1}, {"clear", 1}}).returned, 0);
    b = find(3);
    EXPECT_EQ(b->depth, 32);
    EXPECT_EQ(plane(b->bitmaps.alpha, 4, 2), std::vector<uint8_t>(8, 0)) << "clear starts fully transparent";
    // With a mask, "clear" means that all bits are 0, the counterpart of the zero alpha values
    // above.
    ASSERT_EQ(make("CreateBrush", {4, 4, 2}, {{"mask", 1}, {"clear", 1}}).returned, 0);
    EXPECT_EQ(maskBits(find(4)), std::vector<uint8_t>(8, 0));
    ASSERT_EQ(make("CreateBrush", {5, 4, 2}, {{"depth", 32}}).returned, 0);
    EXPECT_EQ(plane(find(5)->bitmaps.alpha, 4, 2), std::vector<uint8_t>(8, 255)) << "depth 32 has an alpha channel";
    // Zero is an ordinary number here and not a request for an automatic id, so the command gives
    // no result back.
    const Call automatic = make("CreateBrush", {0, 2, 2}, {}, false);
    EXPECT_EQ(automatic.results, 0);

    // Option sets that contradict each other or leave the allowed range. Depth 4 makes a palette
    // brush, which takes neither mask nor alpha channel. Depth 2 has the pens 0 to 3, so pen 4 is
    // the first one out of range. The first option labels a failure, so no row may be empty.
    struct Row {
        std::vector<std::pair<std::string, double>> options;
        int code;
    } rows[] = {
        {{{"depth", 32}, {"mask", 1}}, ERR_WRONGUSAGE},
        {{{"mask", 1}, {"alphachannel", 1}}, ERR_WRONGUSAGE},
        {{{"depth", 16}}, ERR_WRONGUSAGE},
        {{{"depth", 9}}, ERR_WRONGUSAGE},
        {{{"transparentpen", 1}}, ERR_WRONGUSAGE},
        {{{"depth", 4}, {"mask", 1}}, ERR_WRONGUSAGE},
        {{{"depth", 4}, {"alphachannel", 1}}, ERR_WRONGUSAGE},
        {{{"depth", 4}, {"hardware", 1}}, ERR_WRONGUSAGE},
        {{{"palette", PALETTE_CGA}, {"smoothscale", 1}}, ERR_WRONGUSAGE},
        {{{"depth", 2}, {"fillpen", 4}}, ERR_PENRANGE},
        {{{"depth", 2}, {"transparentpen", 4}}, ERR_PENRANGE},
    };
    for (const Row &r : rows)
        EXPECT_EQ(make("CreateBrush", {9, 4, 4}, r.options).returned, r.code) << r.options[0].first;
    // All rows used id 9. That it can't be found shows that no refused call has left a brush.
    const ObjectId nine{9, nullptr};
    BrushNode *n;
    EXPECT_EQ(brush_FindBrush(L, &nine, &n, 0), ERR_FINDBRUSH);
    EXPECT_EQ(make("CreateBrush", {9, 0, 4}, {}, false).returned, ERR_BADDIMENSIONS);
    EXPECT_EQ(make("CreateBrush", {9, 4, -1}, {}, false).returned, ERR_BADDIMENSIONS);
    const Call bad = call("CreateBrush", [&] {
        vm_PushNumber(L, 9);
        vm_PushNumber(L, 4);
        vm_PushNumber(L, 4);
        vm_NewTable(L);
        // A number where a function belongs. This error is raised from the argument check and not
        // returned by the command, so the test looks at raised instead of returned.
        aux_SetNumberField(L, "callback", 5);
    });
    EXPECT_EQ(bad.raised, ERR_FUNCTABLEARG);
}

TEST_F(CreateBrushes, PaletteBrushesFromStandardPalettesAndPaletteObjects)
{
    ASSERT_EQ(make("CreateBrush", {1, 3, 2}, {{"palette", PALETTE_CGA}, {"fillpen", 9}}).returned, 0);
    BrushNode *b = find(1);
    ASSERT_NE(b->bitmaps.pens, nullptr);
    EXPECT_EQ(b->depth, 4);
    EXPECT_EQ(plane(b->bitmaps.pens, 3, 2), std::vector<uint8_t>(6, 9));
    uint32_t cga[256] = {};
    int32_t depth;
    ASSERT_EQ(pal_GetStandardPalette(PALETTE_CGA, cga, &depth), 0);
    // Depth 4 gives 2^4 = 16 colours, so the first 16 entries are compared with the standard
    // palette.
    EXPECT_EQ(std::vector<uint32_t>(b->bitmaps.palette, b->bitmaps.palette + 16), std::vector<uint32_t>(cga, cga + 16));
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTPEN), 4294967295.0);
    ASSERT_EQ(make("CreateBrush", {2, 2, 2}, {{"depth", 3}}).returned, 0);
    EXPECT_EQ(plane(find(2)->bitmaps.pens, 2, 2), std::vector<uint8_t>(4, 0));
    // Depth 3 uses 8 pens, yet all 256 entries are counted: the part beyond the depth must be
    // cleared too and not hold stray values.
    EXPECT_EQ(std::count(find(2)->bitmaps.palette, find(2)->bitmaps.palette + 256, 0u), 256) << "all black";

    // A palette object gives its colours, depth, transparent pen and cycle ranges.
    uint32_t colours[256] = {};
    // Colour i is the grey 0x010101 * (i + 1), so pen 1 is 0x020202. No two pens share a colour,
    // and a shifted palette would be noticed.
    for (int i = 0; i < 4; i++)
        colours[i] = 0x010101u * uint32_t(i + 1);
    const CycleRange ranges[1] = {{100, 1, 0, 3}};
    IntegerOrNil pid{7, 0};
    // Palette 7 has depth 2, transparent pen 3 and one cycle range. Those are the values brush 3
    // must take over without the script naming them.
    ASSERT_EQ(pal_AddPalette(&pid, colours, 2, 3, ranges, 1, 0, nullptr), 0);
    ASSERT_EQ(make("CreateBrush", {3, 2, 2}, {{"palette", 7}, {"fillpen", 1}}).returned, 0);
    b = find(3);
    EXPECT_EQ(b->depth, 2);
    EXPECT_EQ(b->transparentColor, 3);
    EXPECT_EQ(b->bitmaps.palette[1], 0x020202u);
    EXPECT_EQ(b->colourRangeCount, 1u);
    // Pen 0 is a valid transparent pen, so a zero from the script must count as given and win over
    // pen 3 of the palette.
    ASSERT_EQ(make("CreateBrush", {4, 2, 2}, {{"palette", 7}, {"transparentpen", 0}}).returned, 0);
    EXPECT_EQ(find(4)->transparentColor, 0) << "the script's pen comes first";
    // The range is that of the palette object: depth 2 allows the pens 0 to 3, so 4 is refused
    // although the script set no depth.
    EXPECT_EQ(make("CreateBrush", {5, 2, 2}, {{"palette", 7}, {"fillpen", 4}}).returned, ERR_PENRANGE);
    EXPECT_EQ(make("CreateBrush", {5, 2, 2}, {{"palette", 8}}).returned, ERR_FINDPALETTE);
    pal_FreeAllPalettes(L);
}

TEST_F(CreateBrushes, PensAndColoursFromTables)
{
    // Pushes the arguments in the order id, table, width, height. The options table is left out
    // when empty, so the plain calls also cover the missing argument.
    auto pens = [&](double id, std::vector<double> values, double w, double h,
                    const std::vector<std::pair<std::string, double>> &opts = {}) {
        return call("PenArrayToBrush", [&] {
            vm_PushNumber(L, id);
            pushArray(values);
            vm_PushNumber(L, w);
            vm_PushNumber(L, h);
            if (!opts.empty())
                pushOptions(opts);
        });
    };
    // The highest pen is 5. Depth 2 ends at pen 3 and depth 3 at pen 7, so the brush gets depth 3.
    ASSERT_EQ(pens(1, {0, 3, 5, 3}, 2, 2).returned, 0);
    BrushNode *b = find(1);
    EXPECT_EQ(b->depth, 3) << "the smallest depth above the highest pen";
    EXPECT_EQ(plane(b->bitmaps.pens, 2, 2), (std::vector<uint8_t>{0, 3, 5, 3}));
    EXPECT_EQ(pens(2, {0, 1, 2}, 2, 2).returned, ERR_NOTENOUGHPIXELS);
    EXPECT_EQ(pens(2, {0, 256, 1, 1}, 2, 2).returned, ERR_PENRANGE);
    EXPECT_EQ(pens(2, {0, -1, 1, 1}, 2, 2).returned, ERR_PENRANGE);
    // The palette fixes the depth at 2 here, so pen 4 is out of range, whereas without a palette
    // the depth would have grown to fit it.
    EXPECT_EQ(pens(2, {0, 4, 1, 1}, 2, 2, {{"palette", PALETTE_GRAY4}}).returned, ERR_PENRANGE);
    // Pen 5 leads to depth 3 and so to the pens 0 to 7. Transparent pen 8 is therefore refused,
    // though it would fit a deeper palette.
    EXPECT_EQ(pens(2, {0, 5, 1, 1}, 2, 2, {{"transparentpen", 8}}).returned, ERR_PENRANGE)
        << "checked against the depth the pens give";
    EXPECT_EQ(pens(2, {0, 5}, 0, 2).returned, ERR_BADDIMENSIONS);
    const ObjectId two{2, nullptr};
    BrushNode *n;
    EXPECT_EQ(brush_FindBrush(L, &two, &n, 0), ERR_FINDBRUSH) << "no half-made brush";
    ASSERT_EQ(pens(2, {0, 3, 1, 1}, 2, 2, {{"palette", PALETTE_GRAY4}, {"transparentpen", 1}}).returned, 0);
    EXPECT_EQ(find(2)->depth, 2);
    EXPECT_EQ(attr(2, BRUSHATTR_TRANSPARENTPEN), 1);

    // The optional numbers after the height are the transparency type, MASK or ALPHACHANNEL, and
    // then the flag that inverts it.
    auto rgb = [&](double id, std::vector<double> values, double w, double h, std::vector<double> more = {}) {
        return call("RGBArrayToBrush", [&] {
            vm_PushNumber(L, id);
            pushArray(values);
            vm_PushNumber(L, w);
            vm_PushNumber(L, h);
            for (double m : more)
                vm_PushNumber(L, m);
        });
    };
    // 2147483648 + 255 is 0x800000FF and 4294967295 is 0xFFFFFFFF. Both exceed a signed 32-bit
    // integer, so this guards the conversion from double against clamping. The top byte stays in
    // the stored word even without mask or alpha channel.
    ASSERT_EQ(rgb(3, {2147483648.0 + 255, 0x00FF00, 4294967295.0, 0x01020304}, 2, 2).returned, 0);
    EXPECT_EQ(rawWords(find(3)), (std::vector<uint32_t>{0x800000FFu, 0x0000FF00u, 0xFFFFFFFFu, 0x01020304u}));
    // The mask bit comes from the top byte: zero hides the pixel and anything else shows it. The
    // last value with top byte 0x01 proves that the limit is not at the middle of the range.
    ASSERT_EQ(rgb(4, {0x800000FF, 0x000000FF, 0xFF000000, 0x01000000}, 2, 2, {MASK}).returned, 0);
    EXPECT_EQ(maskBits(find(4)), (std::vector<uint8_t>{1, 0, 1, 1}));
    ASSERT_EQ(rgb(5, {0x800000FF, 0x000000FF, 0xFF000000, 0x01000000}, 2, 2, {ALPHACHANNEL}).returned, 0);
    EXPECT_EQ(plane(find(5)->bitmaps.alpha, 2, 2), (std::vector<uint8_t>{0x80, 0, 0xFF, 1}));
    // Inverted alpha is 255 minus the top byte: 0x80 becomes 0x7F, 0 becomes 0xFF, 0xFF becomes 0
    // and 1 becomes 0xFE.
    ASSERT_EQ(rgb(6, {0x800000FF, 0x000000FF, 0xFF000000, 0x01000000}, 2, 2, {ALPHACHANNEL, 1}).returned, 0);
    EXPECT_EQ(plane(find(6)->bitmaps.alpha, 2, 2), (std::vector<uint8_t>{0x7F, 0xFF, 0, 0xFE}));
    // The inverted mask swaps the rule: top byte 0xFF gives bit 0 and top byte 0 gives bit 1.
    ASSERT_EQ(rgb(7, {0xFF000000, 0x00000000}, 2, 1, {MASK, 1}).returned, 0);
    EXPECT_EQ(maskBits(find(7)), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(rgb(8, {1, 2, 3}, 2, 2).returned, ERR_NOTENOUGHPIXELS);
}

TEST_F(CreateBrushes, GradientsTexturesBordersAndShadows)
{
    // The gradient is what the graphics core draws for the same gradient.
    ASSERT_EQ(call("CreateGradientBrush", [&] {
                  for (double v : {1.0, 16.0, 8.0, double(LINEAR), double(0xFF0000), double(0x0000FF), 45.0})
                      vm_PushNumber(L, v);
              }).returned,
              0);
    BrushNode *b = find(1);
    EXPECT_EQ(b->depth, 24);
    EXPECT_EQ(b->transparentColor, -1);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    // Draws the same gradient straight through the graphics core and compares all 16 * 8 = 128
    // pixels. The test thus checks that the command passes its arguments on, not how the gradient
    // itself looks.
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.style = LINEAR;
    g.startColor = 0xFF0000;
    g.endColor = 0x0000FF;
    g.angle = 45;
    EngineBitmap *ref = gfx_AllocPixelBitmap(16, 8, 0, nullptr);
    gfx_DrawGradient(ref, 0, 0, 16, 8, &g);
    uint32_t *want = gfx_BitmapToARGB(ref, nullptr, nullptr, 16, 8);
    EXPECT_EQ(pixels(b), std::vector<uint32_t>(want, want + 128));
    // The converted words are an allocation of their own, apart from the bitmap, so each needs its
    // own free.
    os_Free(want);
    gfx_FreePixelBitmap(ref);
    EXPECT_EQ(call("CreateGradientBrush", [&] {
                  for (double v : {2.0, 0.0, 8.0, double(LINEAR), 0.0, 1.0})
                      vm_PushNumber(L, v);
              }).returned,
              ERR_BADDIMENSIONS);

    // A texture tiles its source from the offsets; a palette source keeps pens and palette.
    ASSERT_EQ(call("RGBArrayToBrush", [&] {
                  // A 2 x 2 tile whose pixels end in 1 to 4. All top bytes are 0, so its mask
                  // hides each pixel; the texture must still take the colours and drop the mask.
                  vm_PushNumber(L, 2);
                  pushArray({0xFF0001, 0xFF0002, 0xFF0003, 0xFF0004});
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, MASK);
              }).returned,
              0);
    // With offset 1, 0 the pixel at x, y comes from the tile pixel (x + 1) % 2, y % 2. Row 0
    // therefore reads 2, 1, 2, row 1 reads 4, 3, 4, and row 2 repeats row 0.
    ASSERT_EQ(make("CreateTexturedBrush", {3, 2, 3, 3, 1, 0}, {}, false).returned, 0);
    b = find(3);
    EXPECT_EQ(pixels(b), (std::vector<uint32_t>{0xFFFF0002, 0xFFFF0001, 0xFFFF0002, 0xFFFF0004, 0xFFFF0003,
                                                0xFFFF0004, 0xFFFF0002, 0xFFFF0001, 0xFFFF0002}));
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    EXPECT_EQ(b->transparentColor, -1);
    // The source is 1 pixel wide and the texture 2, so the pens have to be repeated across as
    // well.
    ASSERT_EQ(make("CreateBrush", {4, 1, 2}, {{"palette", PALETTE_CGA}, {"fillpen", 5}}).returned, 0);
    ASSERT_EQ(make("CreateTexturedBrush", {5, 4, 2, 2}, {}, false).returned, 0);
    b = find(5);
    EXPECT_EQ(plane(b->bitmaps.pens, 2, 2), std::vector<uint8_t>(4, 5));
    EXPECT_EQ(b->depth, 4);
    EXPECT_EQ(b->bitmaps.palette[5], find(4)->bitmaps.palette[5]);
    EXPECT_EQ(make("CreateTexturedBrush", {5, 5, 2, 2}, {}, false).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(make("CreateTexturedBrush", {6, 4, 0, 2}, {}, false).returned, ERR_BADDIMENSIONS);

    // Soft borders and shadows grow by the truncated size on each side.
    ASSERT_EQ(make("CreateBrush", {7, 6, 4, 0x00FF00}, {{"mask", 1}}).returned, 0);
    // Size 3.7 is cut to 3 for the growth: 6 + 2 * 3 = 12 wide and 4 + 2 * 3 = 10 high. The top
    // byte 0x40 of the colour is its transparency, which leaves an opacity of 255 - 0x40 = 191.
    ASSERT_EQ(make("CreateBorderBrush", {8, 7, 0x40FF0000, 3.7}, {}, false).returned, 0);
    b = find(8);
    EXPECT_EQ(b->width, 12);
    EXPECT_EQ(b->height, 10);
    EXPECT_EQ(b->depth, 32);
    EXPECT_EQ(pixels(b)[0] & 0xFFFFFF, 0xFF0000u);
    BrushNode *src = find(7);
    // The expected plane is built from the source's mask. The full 3.7 goes in here, not the cut
    // value, and 3.7 / 3 is what the command uses when its last argument is left out.
    EngineBitmap *soft = gfx_BuildSoftMask(nullptr, src->bitmaps.mask, nullptr, -1, 0, 0, 6, 4, 255, 1, 0, 3.7,
                                           3.7 / 3);
    ASSERT_NE(soft, nullptr);
    // The border is built at full strength and then scaled by 191 for all 10 rows. A shadow
    // instead gets its opacity while it is built.
    gfx_ScaleAlphaPlane(soft, soft, 10, 255 - 0x40);
    EXPECT_EQ(plane(b->bitmaps.alpha, 12, 10), plane(soft, 12, 10)) << "255 hardened, scaled by the opacity";
    gfx_FreeAlpha(soft);
    // Size 5 gives 6 + 10 = 16 by 4 + 10 = 14. Transparency 0x80 leaves the value 0x7F, which is
    // handed to the mask builder directly; the explicit 1 replaces the default that depends on the
    // size.
    ASSERT_EQ(make("CreateShadowBrush", {9, 7, 0x80000000, 5, 1}, {}, false).returned, 0);
    b = find(9);
    soft = gfx_BuildSoftMask(nullptr, src->bitmaps.mask, nullptr, -1, 0, 0, 6, 4, 0x7F, 0, 1, 5, 1);
    EXPECT_EQ(plane(b->bitmaps.alpha, 16, 14), plane(soft, 16, 14)) << "the opacity as value, second pass from 4";
    gfx_FreeAlpha(soft);
    ASSERT_EQ(make("CreateBrush", {10, 2, 2}, {}, false).returned, 0);
    // The 2 x 2 source has no mask or alpha, so nothing needs softening: the result is a solid 6 x
    // 6 rectangle, 36 pixels, without an alpha plane.
    ASSERT_EQ(make("CreateBorderBrush", {11, 10, 0x0000FF, 2}, {}, false).returned, 0);
    b = find(11);
    EXPECT_EQ(b->depth, 24) << "an opaque source's border is the plain rectangle";
    EXPECT_EQ(b->bitmaps.alpha, nullptr);
    EXPECT_EQ(pixels(b), std::vector<uint32_t>(36, 0xFF0000FFu));
    // Size 0.5 is cut to 0, which leaves no growth at all, and the command refuses it.
    EXPECT_EQ(make("CreateShadowBrush", {12, 10, 0, 0.5}, {}, false).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(make("CreateBorderBrush", {10, 10, 0}, {}, false).returned, ERR_WRONGUSAGE);
}

TEST_F(CreateBrushes, CopiesAreEqualAndShareAVectorPicture)
{
    ASSERT_EQ(call("RGBArrayToBrush", [&] {
                  vm_PushNumber(L, 1);
                  pushArray({0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, ALPHACHANNEL);
              }).returned,
              0);
    const ObjectId one{1, nullptr};
    BrushNode *src = find(1);
    // Script data hangs on the object header and not on the bitmaps, so the copy has to take it
    // over in a separate step. One entry is put there directly to check that.
    ObjectDataEntry **list = &src->header.data;
    vm_PushNumber(L, 42);
    ASSERT_EQ(obj_SetData(L, list, "answer", -1), 0);
    // Empties the stack, so that the value 42 does not lie below the arguments of the next
    // command.
    vm_SetTop(L, 0);
    ASSERT_EQ(make("CopyBrush", {1, 2}, {}, false).returned, 0);
    BrushNode *copy = find(2);
    EXPECT_EQ(pixels(copy), pixels(src));
    EXPECT_EQ(plane(copy->bitmaps.alpha, 2, 2), plane(src->bitmaps.alpha, 2, 2));
    EXPECT_NE(copy->bitmaps.alpha, src->bitmaps.alpha);
    EXPECT_NE(obj_FindData(copy->header.data, "answer"), nullptr) << "the object data is copied";
    // Compares source and copy through the script interface, so the test holds no expected numbers
    // and covers what a script would see.
    for (int32_t a : {BRUSHATTR_WIDTH, BRUSHATTR_HEIGHT, BRUSHATTR_DEPTH, BRUSHATTR_HASALPHA, BRUSHATTR_TYPE})
        EXPECT_EQ(attr(2, a), attr(1, a)) << a;
    EXPECT_EQ(make("CopyBrush", {1, 1}, {}, false).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(make("CopyBrush", {5, 3}, {}, false).returned, ERR_FINDBRUSH);
    // Without a display adapter a hardware copy is a normal one.
    ASSERT_EQ(make("CopyBrush", {1, 3}, {{"hardware", 1}}).returned, 0);
    EXPECT_EQ(find(3)->hardware, 0u);

    // A palette source keeps its pens and palette.
    ASSERT_EQ(make("CreateBrush", {4, 2, 1}, {{"palette", PALETTE_CGA}, {"fillpen", 3}, {"transparentpen", 2}}).returned,
              0);
    ASSERT_EQ(make("CopyBrush", {4, 5}, {}, false).returned, 0);
    // Each part of the palette form is checked: the pens, all 256 colours and the transparent pen.
    // A copy that went through true colour would lose them.
    EXPECT_EQ(plane(find(5)->bitmaps.pens, 2, 1), std::vector<uint8_t>(2, 3));
    EXPECT_EQ(std::vector<uint32_t>(find(5)->bitmaps.palette, find(5)->bitmaps.palette + 256),
              std::vector<uint32_t>(find(4)->bitmaps.palette, find(4)->bitmaps.palette + 256));
    EXPECT_EQ(attr(5, BRUSHATTR_TRANSPARENTPEN), 2);
    (void)one;
}

namespace {

// The callback of script-drawn brushes: records the table it gets and fills the brush it names.
struct Drawer {
    // Static because the VM calls a plain function with no object behind it. Both members keep
    // their values between tests, so a test sets them before its first drawing.
    static inline std::vector<std::map<std::string, std::string>> calls;
    static inline int mode = 0;  // 0 draw, 1 raise, 2 free the brush being drawn, 3 leave a selection open
    // Turns the argument table into a map of strings, appends it to calls, and then draws or
    // misbehaves as mode says. The recording comes first, so failing runs are counted as well.
    static int draw(VMState *L)
    {
        std::map<std::string, std::string> seen;
        // The nil starts the walk. Each round leaves a key and a value on the stack; the value is
        // popped at the end and the key stays for vm_Next to go on from.
        vm_PushNil(L);
        while (vm_Next(L, 1)) {
            // The text is taken from a copy of the key, so the key that vm_Next needs stays as it
            // is.
            vm_PushValue(L, -2);
            const std::string key = vm_ToString(L, -1);
            vm_Pop(L, 1);
            // Numbers become text with six decimals. A pointer differs from run to run, so it is
            // recorded as the fixed word "brush". A value of another type stays an empty string.
            std::string value;
            if (vm_Type(L, -1) == VT_NUMBER)
                value = std::to_string(vm_ToNumber(L, -1));
            else if (vm_Type(L, -1) == VT_STRING)
                value = vm_ToString(L, -1);
            else if (vm_Type(L, -1) == VT_LIGHTUSERDATA)
                value = "brush";
            seen[key] = value;
            vm_Pop(L, 1);
        }
        calls.push_back(seen);
        vm_PushCString(L, "id");
        vm_GetTable(L, 1);
        ObjectId id{0, vm_ToUserdata(L, -1)};
        vm_Pop(L, 1);
        if (mode == 1) {
            err_SetStringArg("drawn wrong");
            vm_RaiseError(L, ERR_WRONGUSAGE);
        }
        if (mode == 2) {
            // Takes away the brush that the engine is about to read the picture from, so the
            // engine has to look it up again after the callback instead of trusting its old
            // pointer.
            brush_FreeBrush(L, &id, 1);
            return 0;
        }
        if (mode == 3) {
            // Returns with the selection still open and nothing drawn, so ending it is left to the
            // engine.
            gfx_BeginSelection(L, OBJ_BRUSH, &id, SELTARGET_PIXELS, 0, SELMODE_NORMAL, 0);
            return 0;
        }
        BrushNode *b;
        if (brush_FindBrush(L, &id, &b, 0) == 0)
            gfx_FillBitmapRect(b->bitmaps.pixels, 0, 0, b->width, b->height, 0x00ABCDEF);
        return 0;
    }
};

}  // namespace

TEST_F(CreateBrushes, ScriptDrawnBrushes)
{
    Drawer::calls.clear();
    Drawer::mode = 0;
    // Creates a brush drawn by Drawer::draw. The table is built by hand because a function can't
    // go through pushOptions; "userdata" is set on request, so that calls with and without it are
    // covered.
    auto scripted = [&](double id, double w, double h, bool userdata) {
        return call("CreateBrush", [&] {
            vm_PushNumber(L, id);
            vm_PushNumber(L, w);
            vm_PushNumber(L, h);
            vm_NewTable(L);
            vm_PushCString(L, "callback");
            vm_PushCClosure(L, Drawer::draw, 0);
            vm_SetTable(L, -3);
            if (userdata)
                aux_SetStringField(L, "userdata", "mine");
        });
    };
    ASSERT_EQ(scripted(1, 6, 4, true).returned, 0);
    ASSERT_EQ(Drawer::calls.size(), 1u) << "drawn once at the identity";
    // The whole map is compared, so an extra field would fail the test as much as a missing one.
    // Without a transform the matrix is the identity: sx and sy are 1, rx and ry are 0.
    const std::map<std::string, std::string> want = {
        {"action", "Draw"}, {"id", "brush"},        {"width", std::to_string(6.0)},  {"height", std::to_string(4.0)},
        {"sx", std::to_string(1.0)}, {"rx", std::to_string(0.0)}, {"ry", std::to_string(0.0)},
        {"sy", std::to_string(1.0)}, {"userdata", "mine"}};
    EXPECT_EQ(Drawer::calls[0], want);
    BrushNode *b = find(1);
    EXPECT_EQ(attr(1, BRUSHATTR_TYPE), IMAGETYPE_VECTOR);
    EXPECT_EQ(pixels(b), std::vector<uint32_t>(24, 0xFFABCDEFu));
    // The callback draws into a temporary brush that can be found by its handle, so it is in the
    // list during the call. Afterwards just brush 1 may remain.
    int count = 0;
    for (ObjectNode *n = *brush_ListHead(); n; n = n->next)
        count++;
    EXPECT_EQ(count, 1) << "the temporary brush is gone";

    // Drawn again at another matrix, at that size.
    ASSERT_NE(b->image, nullptr);
    // Different factors for the two axes: 6 * 2 = 12 wide and 4 * 1.5 = 6 high. Swapped axes would
    // show in the size.
    const double twice[4] = {2, 0, 0, 1.5};
    EngineBitmap *px = nullptr, *mk = nullptr, *al = nullptr, *pp = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(b->image->renderBitmaps(b->image->loaderHandle, twice, &px, &mk, &al, &pp, &w, &h), 0);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 6);
    ASSERT_EQ(Drawer::calls.size(), 2u);
    EXPECT_EQ(Drawer::calls[1]["sx"], std::to_string(2.0));
    EXPECT_EQ(Drawer::calls[1]["sy"], std::to_string(1.5));
    // The user data must be kept with the picture, since this drawing happens long after the
    // options table of the command is gone.
    EXPECT_EQ(Drawer::calls[1].count("userdata"), 1u);
    gfx_FreeBitmapSet(&px, &mk, &al, &pp, nullptr);

    // A callback that raises leaves no brush behind.
    Drawer::mode = 1;
    // Neither brush 2 nor the temporary brush may survive the raised error, so the count stays at
    // 1 for brush 1.
    EXPECT_NE(scripted(2, 3, 3, false).returned, 0);
    count = 0;
    for (ObjectNode *n = *brush_ListHead(); n; n = n->next)
        count++;
    EXPECT_EQ(count, 1);
    // One that frees the brush it draws fails cleanly.
    Drawer::mode = 2;
    EXPECT_EQ(scripted(3, 3, 3, false).returned, ERR_FINDARRAY);
    // One that leaves a selection open has it ended.
    Drawer::mode = 3;
    ASSERT_EQ(scripted(4, 3, 3, false).returned, 0);
    DisplayRecord *d = disp_GetCurrentDisplay();
    // With no display, or with the selection back on the display, nothing still points at the
    // temporary brush. Drawing by a later command would otherwise go to a brush that no longer
    // exists.
    EXPECT_TRUE(!d || d->selection.targetType == SELTARGET_DISPLAY) << "the selection the callback left is ended";
    EXPECT_EQ(find(4)->width, 3);
    // Back to normal drawing, so that a redraw caused by the copy would not run the misbehaving
    // callback.
    Drawer::mode = 0;
    ASSERT_EQ(make("CopyBrush", {1, 5}, {}, false).returned, 0);
    EXPECT_EQ(find(5)->image, b->image) << "the copy shares the picture";
    // Taken after the copy was made, so it includes the reference of brush 5. Freeing that brush
    // must lower it by one and leave the picture to brush 1.
    const int32_t refs = b->image->refCount;
    ASSERT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 5); }).returned, 0);
    EXPECT_EQ(b->image->refCount, refs - 1) << "one release frees nothing";
    // The selection opened by the callback leaves an allocated target on the spare display. It is
    // freed and cleared here, and the current display and output are reset, so the next test does
    // not start with them.
    os_Free(gfx_SpareDisplay()->selectionTarget);
    gfx_SpareDisplay()->selectionTarget = nullptr;
    disp_SetCurrentDisplay(nullptr);
    disp_SetCurrentOutput(nullptr);
}

TEST_F(CreateBrushes, NoAllocationFailureLeavesAHalfMadeBrush)
{
    // Sources for the commands below: brush 1 with a mask, 2 with a palette and 3 with an alpha
    // channel. They are made before any allocation is set to fail.
    ASSERT_EQ(make("CreateBrush", {1, 5, 4, 0x00FF00}, {{"mask", 1}}).returned, 0);
    ASSERT_EQ(make("CreateBrush", {2, 3, 2}, {{"palette", PALETTE_CGA}, {"fillpen", 2}}).returned, 0);
    ASSERT_EQ(make("CreateBrush", {3, 3, 2}, {{"alphachannel", 1}}).returned, 0);
    const std::string file = imgfix::fixtures() / "rgba.png";
    // One creating command for each row, all with target id 9, so the loop can check and free the
    // result in the same way. The loads choose options that add steps such as colour keys or
    // palettes, each with more allocations to fail.
    struct Row {
        const char *name;
        std::function<Call()> run;
    } rows[] = {
        {"plain", [&] { return make("CreateBrush", {9, 6, 3, 0xFF}, {}, false); }},
        {"mask", [&] { return make("CreateBrush", {9, 6, 3}, {{"mask", 1}}); }},
        {"alpha", [&] { return make("CreateBrush", {9, 6, 3}, {{"alphachannel", 1}}); }},
        {"palette", [&] { return make("CreateBrush", {9, 6, 3}, {{"depth", 4}, {"fillpen", 3}}); }},
        {"pens",
         [&] {
             return call("PenArrayToBrush", [&] {
                 vm_PushNumber(L, 9);
                 pushArray({1, 2, 3, 4});
                 vm_PushNumber(L, 2);
                 vm_PushNumber(L, 2);
             });
         }},
        {"colours",
         [&] {
             return call("RGBArrayToBrush", [&] {
                 vm_PushNumber(L, 9);
                 pushArray({1, 2, 3, 4});
                 vm_PushNumber(L, 2);
                 vm_PushNumber(L, 2);
                 vm_PushNumber(L, ALPHACHANNEL);
             });
         }},
        {"gradient",
         [&] {
             return call("CreateGradientBrush", [&] {
                 for (double v : {9.0, 6.0, 3.0, double(LINEAR), 0.0, 255.0})
                     vm_PushNumber(L, v);
             });
         }},
        {"texture", [&] { return make("CreateTexturedBrush", {9, 1, 7, 7}, {}, false); }},
        {"palette texture", [&] { return make("CreateTexturedBrush", {9, 2, 7, 7}, {}, false); }},
        {"border", [&] { return make("CreateBorderBrush", {9, 1, 0xFF0000, 2}, {}, false); }},
        {"shadow", [&] { return make("CreateShadowBrush", {9, 3, 0xFF0000, 4}, {}, false); }},
        {"copy", [&] { return make("CopyBrush", {1, 9}, {}, false); }},
        {"palette copy", [&] { return make("CopyBrush", {2, 9}, {}, false); }},
        {"load", [&] { return load(9, file, {{"loadalpha", 1}, {"x", 1}, {"globalalpha", 100}}); }},
        {"load palette", [&] { return load(9, imgfix::fixtures() / "pal.png", {{"loadpalette", 1}, {"y", 1}}); }},
    };
    const ObjectId nine{9, nullptr};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bool done = false;
        // Runs the command again and again with the n-th allocation failing, until n is larger
        // than the number of allocations it makes. Each single failure point of the command is
        // thus met once.
        for (uint32_t n = 1; n < 400 && !done; n++) {
            os_FailNthAlloc(n);
            const Call c = r.run();
            // Passing 0 switches the failing off and returns how many allocations were counted.
            // This has to come before the lookup and the freeing, which must run undisturbed.
            const uint32_t counted = os_FailNthAlloc(0);
            BrushNode *b = nullptr;
            const int32_t found = brush_FindBrush(L, &nine, &b, 0);
            // Fewer allocations than n means that none was made to fail, so this is a normal run
            // and has to succeed. It also ends the row.
            if (counted < n) {
                ASSERT_EQ(c.raised, 0);
                ASSERT_EQ(c.returned, 0);
                ASSERT_EQ(found, 0);
                ASSERT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 9); }).returned, 0);
                // An end at n = 3 or later means that at least two allocations were met. A command
                // that ended sooner would have tested next to nothing.
                EXPECT_GT(n, 2u) << "the command allocates";
                done = true;
            } else if (!c.raised && !c.returned) {
                // Some steps have a second way (words copied where they could not be taken over).
                ASSERT_EQ(found, 0);
                // The command met the failure and still reported success, so the brush must be
                // usable: pixels for true colour or pens for a palette brush.
                EXPECT_TRUE(b->bitmaps.pixels || b->bitmaps.pens) << "allocation " << n << ": a brush without bitmaps";
                ASSERT_EQ(call("FreeBrush", [&] { vm_PushNumber(L, 9); }).returned, 0);
            } else {
                // An error, raised or returned, must leave no brush 9. It would also get in the
                // way of the next round, which creates the same id.
                EXPECT_EQ(found, ERR_FINDBRUSH) << "allocation " << n << " left a brush";
            }
        }
        EXPECT_TRUE(done);
    }
}

TEST_F(CreateBrushes, TheColourTargetOfPaletteAndTrueColourBrushes)
{
    ASSERT_EQ(make("CreateBrush", {1, 3, 2}, {{"depth", 4}}).returned, 0);
    BrushNode *b = find(1);
    EngineBitmap *bitmap = nullptr;
    int32_t count = 0;
    // Neither 0 nor 1, so the check below shows that the function writes the flag in either case.
    uint32_t isPalette = 7;
    brush_GetColourTarget(b, &bitmap, &count, &isPalette);
    ASSERT_NE(bitmap, nullptr);
    // For a palette brush the target is the palette seen as a bitmap with one pixel for each pen:
    // depth 4 gives 16.
    EXPECT_EQ(count, 16);
    EXPECT_EQ(isPalette, 1u);
    // Pixel 2 of row 0 stands for pen 2. The fill reaches the palette entry directly, so no step
    // is needed to write the colours back.
    gfx_FillBitmapRect(bitmap, 2, 0, 1, 1, 0xABCDEF);
    EXPECT_EQ(b->bitmaps.palette[2], 0xABCDEFu) << "the view is the palette itself";
    EngineBitmap *again = nullptr;
    // The second call must return the same bitmap. A new one each time would leave callers with
    // several views of one palette.
    brush_GetColourTarget(b, &again, &count, &isPalette);
    EXPECT_EQ(again, bitmap) << "made once";

    ASSERT_EQ(make("CreateBrush", {2, 5, 3}, {}, false).returned, 0);
    b = find(2);
    // A true colour brush needs no view: the target is its own pixel bitmap, and the count is the
    // width of a row and not a number of colours.
    brush_GetColourTarget(b, &bitmap, &count, &isPalette);
    EXPECT_EQ(bitmap, b->bitmaps.pixels);
    EXPECT_EQ(count, 5) << "the width; the height is the brush's";
    EXPECT_EQ(isPalette, 0u);
}
