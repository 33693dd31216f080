// Brush pixels and transparency as scripts use them: single pixels, pen and colour tables, the
// visibility test, masks and alpha channels, flood fills beside PIL and colour replacement, with
// the planes read back through the engine.
#include <cstring>
#include <sstream>

#include "brush_fixture.h"
#include "display/disp.h"
#include "gfx/gfx_blit.h"
#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_select.h"
#include "gfx/gfx_target.h"
#include "gfx/os_pixmap.h"
#include "gfx/test_adapter.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;
using brushtest::Call;

namespace {

// Runs the script commands through the VM state L and compares their results with the planes of
// the brush node. In a Call, returned is the error code a command gave back and raised the one it
// threw as a script error; the tests tell the two apart.
struct BrushPixels : BrushLib {
    // Leaves the new table on top of the stack as the next argument. Entries start at index 0, and
    // each number is pushed above the table, which is why the table is at -2 when the entry is
    // set.
    void pushArray(const std::vector<double> &values)
    {
        vm_NewTable(L);
        for (size_t i = 0; i < values.size(); i++) {
            vm_PushNumber(L, values[i]);
            vm_RawSetIndex(L, -2, int32_t(i));
        }
    }
    // For commands whose arguments are all numbers; they are pushed in the order of the list.
    Call nums(const char *command, const std::vector<double> &numbers)
    {
        return call(command, [&] {
            for (double n : numbers)
                vm_PushNumber(L, n);
        });
    }
    // A true-colour brush from colours 0xAARRGGBB; type MASK or ALPHACHANNEL keeps their alpha.
    void rgbBrush(int32_t id, int32_t w, int32_t h, const std::vector<double> &colours, int32_t type = -1)
    {
        const Call c = call("RGBArrayToBrush", [&] {
            vm_PushNumber(L, id);
            pushArray(colours);
            vm_PushNumber(L, w);
            vm_PushNumber(L, h);
            // With -1 the argument is left out altogether, and the brush then gets neither a mask
            // nor an alpha channel.
            if (type != -1)
                vm_PushNumber(L, type);
        });
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on with whatever brush there is.
        ASSERT_EQ(c.returned, 0);
        ASSERT_EQ(c.raised, 0);
    }
    void penBrush(int32_t id, int32_t w, int32_t h, const std::vector<double> &pens, int32_t transparentPen = -1)
    {
        const Call c = call("PenArrayToBrush", [&] {
            vm_PushNumber(L, id);
            pushArray(pens);
            vm_PushNumber(L, w);
            vm_PushNumber(L, h);
            // The transparent pen travels in an option table after the plain arguments, and
            // without one no table is pushed.
            if (transparentPen != -1)
                pushOptions({{"transparentpen", transparentPen}});
        });
        ASSERT_EQ(c.returned, 0);
        ASSERT_EQ(c.raised, 0);
    }
    // Both results of ReadBrushPixel.
    std::pair<double, double> readPixel(int32_t id, double x, double y)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, "ReadBrushPixel", [&] {
            vm_PushNumber(L, id);
            vm_PushNumber(L, x);
            vm_PushNumber(L, y);
        });
        EXPECT_EQ(st.returned, 0);
        EXPECT_EQ(st.results, 2);
        // The results are at stack positions 1 and 2 and must be read before the stack is emptied
        // for the next command.
        std::pair<double, double> r{vm_ToNumber(L, 1), vm_ToNumber(L, 2)};
        vm_SetTop(L, 0);
        return r;
    }
    // The table a command returned, from index 0.
    std::vector<double> array(const char *command, const std::vector<double> &numbers, int *code = nullptr)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, command, [&] {
            for (double n : numbers)
                vm_PushNumber(L, n);
        });
        std::vector<double> out;
        // The caller gets the returned code, or else the raised one; 0 means success. On an error
        // the list stays empty, so an empty list alone does not say whether the command failed.
        if (code)
            *code = st.returned ? st.returned : st.raised;
        if (!st.returned && !st.raised && st.results == 1) {
            // The table carries no count here, so reading stops at the first entry that is not a
            // number. That last value stays on the stack until the top is set to 0.
            for (int32_t i = 0;; i++) {
                vm_RawGetIndex(L, 1, i);
                if (vm_Type(L, -1) != VT_NUMBER)
                    break;
                out.push_back(vm_ToNumber(L, -1));
                vm_Pop(L, 1);
            }
        }
        vm_SetTop(L, 0);
        return out;
    }
    std::vector<double> rgbArray(int32_t id, bool invert = false)
    {
        // The invert argument is passed only when wanted, so the plain call also covers its
        // default.
        return invert ? array("BrushToRGBArray", {double(id), 1}) : array("BrushToRGBArray", {double(id)});
    }
    // One entry per pixel, row by row, 1 for visible and 0 for hidden. Reading by pixel keeps the
    // unused bits at the end of a mask row out of the comparison.
    static std::vector<uint8_t> maskBits(BrushNode *b)
    {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++)
                out.push_back(uint8_t(gfx_ReadPixel(b->bitmaps.mask, x, y, 1)));
        return out;
    }
    // The pixel words without their top byte, for tests where the alpha in the word is of no
    // interest.
    static std::vector<uint32_t> colours(BrushNode *b)
    {
        std::vector<uint32_t> out = pixels(b);
        for (uint32_t &c : out)
            c &= 0xFFFFFF;
        return out;
    }
};

// This is 2^32 - 1, the unsigned 32-bit reading of -1. Scripts see it where there is no colour,
// such as for a read outside the brush or a brush without a transparent colour.
constexpr double kNone = 4294967295.0;

}  // namespace

TEST_F(BrushPixels, ReadAndWriteSinglePixels)
{
    penBrush(1, 3, 2, {0, 1, 2, 3, 2, 1}, 2);
    // For a palette brush the second result is 1 on the transparent pen and 0 elsewhere. A masked
    // brush does the reverse: there 1 means visible.
    EXPECT_EQ(readPixel(1, 1, 0), std::make_pair(1.0, 0.0));
    EXPECT_EQ(readPixel(1, 2, 0), std::make_pair(2.0, 1.0)) << "the transparent pen";
    EXPECT_EQ(readPixel(1, RIGHT, BOTTOM), std::make_pair(1.0, 0.0)) << "special positions of a 1 x 1 object";
    // One position just beyond each of the four edges; x = 3 and y = 2 are the first past a 3 x 2
    // brush.
    for (auto [x, y] : {std::pair{-1.0, 0.0}, {0.0, -1.0}, {3.0, 0.0}, {0.0, 2.0}})
        EXPECT_EQ(readPixel(1, x, y), std::make_pair(kNone, -1.0)) << x << "," << y;
    // PenArrayToBrush took the depth 2 from the pens used.
    EXPECT_EQ(nums("WriteBrushPixel", {1, 0, 1, 4}).returned, ERR_PENRANGE);
    // 0x1000003 without its top byte is 3, the highest pen at depth 2, while the plain 4 before it
    // is out of range.
    EXPECT_EQ(nums("WriteBrushPixel", {1, 0, 1, 0x1000003}).returned, 0) << "only the low 24 bits are the pen";
    EXPECT_EQ(readPixel(1, 0, 1).first, 3);
    EXPECT_EQ(nums("WriteBrushPixel", {1, 5, 5, 1}).returned, 0) << "outside: nothing, no error";

    // One brush for each kind of transparency: mask, alpha channel, none. The second result of a
    // read is then the mask bit, the alpha byte (0x80 is 128) or -1.
    rgbBrush(2, 2, 1, {0xFF112233, 0xFF445566}, MASK);
    rgbBrush(3, 2, 1, {0x80112233, 0x10445566}, ALPHACHANNEL);
    rgbBrush(4, 2, 1, {0xFF112233, 0xFF445566});
    EXPECT_EQ(readPixel(2, 1, 0), std::make_pair(double(0x445566), 1.0));
    EXPECT_EQ(readPixel(3, 0, 0), std::make_pair(double(0x112233), 128.0));
    EXPECT_EQ(readPixel(4, 0, 0), std::make_pair(double(0x112233), -1.0));
    EXPECT_EQ(nums("WriteBrushPixel", {2, 1, 0, 0xFFABCDEF, 0}).returned, 0);
    EXPECT_EQ(readPixel(2, 1, 0), std::make_pair(double(0xABCDEF), 0.0)) << "alpha 0 hides a masked pixel";
    EXPECT_EQ(nums("WriteBrushPixel", {2, 1, 0, 0xABCDEF, 7}).returned, 0);
    EXPECT_EQ(readPixel(2, 1, 0).second, 1) << "any other alpha shows it";
    // Only the low byte of the alpha counts: 0x1C8 is 456, and its low byte 0xC8 is 200.
    EXPECT_EQ(nums("WriteBrushPixel", {3, 1, 0, 0x123456, 0x1C8}).returned, 0);
    EXPECT_EQ(readPixel(3, 1, 0), std::make_pair(double(0x123456), 200.0));
    EXPECT_EQ(nums("WriteBrushPixel", {3, 0, 0, 0x654321}).returned, 0);
    EXPECT_EQ(readPixel(3, 0, 0), std::make_pair(double(0x654321), 128.0)) << "no alpha argument leaves it";
    EXPECT_EQ(nums("WriteBrushPixel", {4, 1, 0, 0x778899, 0}).returned, 0);
    EXPECT_EQ(readPixel(4, 1, 0), std::make_pair(double(0x778899), -1.0)) << "no planes: only the colour";
    EXPECT_EQ(find(4)->bitmaps.mask, nullptr);
    EXPECT_EQ(find(4)->bitmaps.alpha, nullptr);
}

TEST_F(BrushPixels, PenAndColourTables)
{
    int code = 0;
    rgbBrush(1, 2, 1, {0xFF102030, 0xFF405060}, MASK);
    EXPECT_TRUE(array("BrushToPenArray", {1}, &code).empty());
    EXPECT_EQ(code, ERR_NEEDPALETTEIMAGE);
    // Alpha 0 clears the mask bit of pixel 1, so the colour table shows 0x00 there and 0xFF on the
    // visible pixel. The inverted table swaps the two.
    ASSERT_EQ(nums("WriteBrushPixel", {1, 1, 0, 0x405060, 0}).returned, 0);
    EXPECT_EQ(rgbArray(1), (std::vector<double>{double(0xFF102030u), double(0x00405060u)}));
    EXPECT_EQ(rgbArray(1, true), (std::vector<double>{double(0x00102030u), double(0xFF405060u)}));
    // With an alpha channel the bytes pass through unchanged, shown at both ends of the range and
    // in the middle.
    rgbBrush(2, 3, 1, {0x00000001, 0x7F000002, 0xFFFFFFFF}, ALPHACHANNEL);
    EXPECT_EQ(rgbArray(2), (std::vector<double>{1, double(0x7F000002u), double(0xFFFFFFFFu)}));
    rgbBrush(3, 1, 1, {0x12345678});
    EXPECT_EQ(rgbArray(3), std::vector<double>{double(0xFF345678u)}) << "no planes: opaque";

    penBrush(4, 2, 2, {0, 1, 3, 2}, 1);
    EXPECT_EQ(array("BrushToPenArray", {4}), (std::vector<double>{0, 1, 3, 2}));
    const uint32_t *pal = find(4)->bitmaps.palette;
    // Colours come out by pen, 0, 1, 3, 2, not in palette order, and pen 1 alone has alpha 0
    // because it is the transparent one.
    EXPECT_EQ(rgbArray(4), (std::vector<double>{double(0xFF000000u | (pal[0] & 0xFFFFFF)), double(pal[1] & 0xFFFFFF),
                                                 double(0xFF000000u | (pal[3] & 0xFFFFFF)),
                                                 double(0xFF000000u | (pal[2] & 0xFFFFFF))}));
    EXPECT_TRUE(array("BrushToRGBArray", {99}, &code).empty());
    EXPECT_EQ(code, ERR_FINDBRUSH);
}

TEST_F(BrushPixels, ColourTablesRoundTripInEveryPixelFormat)
{
    // The key and border colour lies at (1, 0) and (0, 1): it closes the corner in.
    const std::vector<double> in = {double(0xFF010203u), double(0xFF00FF00u), double(0xFFFEFDFCu),
                                    double(0xFF00FF00u), double(0xFF8000FFu), double(0xFF7F7F7Fu)};
    for (int32_t format : {int32_t(PIXFMT_ARGB32), int32_t(PIXFMT_BGRA32), int32_t(PIXFMT_RGBA32),
                           int32_t(PIXFMT_ABGR32)}) {
        // New brushes take their pixel format from the display, so the brush must be made after
        // this call. The attribute check below proves that the format really changed.
        os_SetDisplayFormat(format);
        rgbBrush(1, 3, 2, in);
        BrushNode *b = find(1);
        EXPECT_EQ(gfx_GetBitmapAttr(b->bitmaps.pixels, BMATTR_FORMAT), uintptr_t(format));
        EXPECT_EQ(rgbArray(1), in) << format;
        // Through a key colour and a fill the colours are compared without the format's alpha.
        ASSERT_EQ(nums("SetBrushTransparency", {1, 0x00FF00}).returned, 0);
        EXPECT_EQ(maskBits(find(1)), (std::vector<uint8_t>{1, 0, 1, 0, 1, 1})) << format;
        // From the corner both neighbours, (1, 0) and (0, 1), are border, so one pixel is filled.
        // The fill must not slip diagonally to (1, 1), whose old colour is still needed for the
        // replacement below.
        ASSERT_EQ(nums("FloodFill", {1, 0, 0, 0x00FF00, 0x123456}).returned, 0);
        EXPECT_EQ(readPixel(1, 0, 0).first, double(0x123456)) << format;
        EXPECT_EQ(readPixel(1, 1, 0).first, double(0x00FF00)) << format;
        EXPECT_EQ(readPixel(1, 2, 0).first, double(0xFEFDFC)) << "beyond the border " << format;
        const Call c = call("ReplaceColors", [&] {
            vm_PushNumber(L, 1);
            pushArray({0x8000FF, 0x010101, -1});
        });
        ASSERT_EQ(c.returned, 0);
        EXPECT_EQ(readPixel(1, 1, 1).first, double(0x010101)) << format;
    }
    // Set back to -1, or brushes made by later tests would keep the last format of the loop.
    os_SetDisplayFormat(-1);
}

TEST_F(BrushPixels, EmptinessInItsOrder)
{
    penBrush(1, 2, 1, {1, 1});
    penBrush(2, 2, 1, {1, 1}, 1);
    penBrush(3, 2, 1, {1, 0}, 1);
    // Nine pixels make a mask row take a second byte, of which one bit is a pixel. A test that
    // stopped after eight pixels would miss the last one.
    rgbBrush(4, 9, 1, std::vector<double>(9, 0), ALPHACHANNEL);
    rgbBrush(5, 9, 1, std::vector<double>(9, 0), ALPHACHANNEL);
    rgbBrush(6, 9, 1, std::vector<double>(9, 0), MASK);
    rgbBrush(7, 9, 1, std::vector<double>(9, 0), MASK);
    rgbBrush(8, 2, 1, {0, 0});
    // Brushes 5 and 7 differ from 4 and 6 only in this last pixel, (8, 0).
    ASSERT_EQ(nums("WriteBrushPixel", {5, 8, 0, 0, 1}).returned, 0);
    ASSERT_EQ(nums("WriteBrushPixel", {7, 8, 0, 0, 1}).returned, 0);
    // Mask bits past the width are no pixels.
    uint8_t *bits;
    int32_t row;
    const uintptr_t t = gfx_LockBitmap(find(6)->bitmaps.mask, &bits, &row, 1);
    ASSERT_NE(t, 0u);
    // Pixel 8 is the top bit of the second byte. 0x7F sets the seven bits below it, which belong
    // to no pixel, so brush 6 must still count as empty.
    bits[1] |= 0x7F;
    gfx_UnlockBitmap(t);
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 9);
                  vm_PushNumber(L, 4);
                  vm_PushNumber(L, 4);
                  pushOptions({{"alphachannel", 1}, {"clear", 1}});
              }).returned,
              0);
    const struct {
        int32_t id;
        double empty;
        const char *what;
    } rows[] = {
        {1, 0, "palette brush without a transparent pen"},
        {2, 1, "every pen transparent"},
        {3, 0, "one visible pen"},
        {4, 1, "alpha 0 everywhere"},
        {5, 0, "one alpha byte set at the end"},
        {6, 1, "no mask bit within the width"},
        {7, 0, "the last mask bit set"},
        {8, 0, "neither mask nor alpha channel"},
        {9, 1, "a new brush with a cleared alpha channel"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(nums("IsBrushEmpty", {double(r.id)}).number, r.empty) << r.what;
}

TEST_F(BrushPixels, TransparencyByKeyMaskAndAlpha)
{
    // The first and third pixel have the same colour but alpha 255 and 0. Both must be hidden by
    // the key, while 0x00FF01, one step off in blue, stays visible.
    rgbBrush(1, 3, 1, {0xFF00FF00, 0xFF00FF01, 0x0000FF00}, ALPHACHANNEL);
    ASSERT_EQ(nums("SetBrushTransparency", {1, 0x1000FF00}).returned, 0) << "the key has no alpha";
    BrushNode *b = find(1);
    EXPECT_EQ(b->bitmaps.alpha, nullptr);
    EXPECT_EQ(maskBits(b), (std::vector<uint8_t>{0, 1, 0}));
    // The key's top byte is ignored in the comparison, yet the attribute returns the value as it
    // was passed.
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTCOLOR), double(0x1000FF00));
    // Taking the key away removes the mask it made, and the depth goes back to 24.
    ASSERT_EQ(nums("SetBrushTransparency", {1, kNone}).returned, 0);
    EXPECT_EQ(find(1)->bitmaps.mask, nullptr);
    EXPECT_EQ(attr(1, BRUSHATTR_TRANSPARENTCOLOR), kNone);
    EXPECT_EQ(attr(1, BRUSHATTR_DEPTH), 24);

    // Only alpha 255 survives as a visible mask bit.
    rgbBrush(2, 2, 2, std::vector<double>(4, double(0xFE000000u)), ALPHACHANNEL);
    ASSERT_EQ(nums("ChangeBrushTransparency", {2, MASK}).returned, 0);
    EXPECT_EQ(find(2)->bitmaps.alpha, nullptr);
    EXPECT_EQ(nums("IsBrushEmpty", {2}).number, 1);
    // The other way round loses nothing: a visible bit becomes 255 and a hidden one 0.
    rgbBrush(3, 3, 1, {0xFF000000, 0, 0xFF000000}, MASK);
    ASSERT_EQ(nums("ChangeBrushTransparency", {3, ALPHACHANNEL}).returned, 0);
    b = find(3);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    EXPECT_EQ(plane(b->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{255, 0, 255}));
    ASSERT_EQ(nums("ChangeBrushTransparency", {3, ALPHACHANNEL}).returned, 0) << "kept as it is";
    EXPECT_EQ(plane(find(3)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{255, 0, 255}));
    // Unlike SetBrushTransparency, this command does not take 4294967295 for none. It wants a real
    // -1, and the refused call leaves the alpha channel in place.
    EXPECT_EQ(nums("ChangeBrushTransparency", {3, kNone}).returned, ERR_WRONGUSAGE);
    EXPECT_NE(find(3)->bitmaps.alpha, nullptr);
    ASSERT_EQ(nums("ChangeBrushTransparency", {3, -1}).returned, 0);
    EXPECT_EQ(find(3)->bitmaps.alpha, nullptr);
    ASSERT_EQ(nums("ChangeBrushTransparency", {3, MASK}).returned, 0);
    EXPECT_EQ(maskBits(find(3)), (std::vector<uint8_t>{1, 1, 1})) << "nothing to take: all visible";
    ASSERT_EQ(nums("ChangeBrushTransparency", {3, -1}).returned, 0);
    ASSERT_EQ(nums("ChangeBrushTransparency", {3, ALPHACHANNEL}).returned, 0);
    EXPECT_EQ(plane(find(3)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{255, 255, 255}));

    // Ten pixels reach into the second mask byte, so the inversion is also checked in a byte that
    // is only partly used. Inverting twice must give the first mask back.
    rgbBrush(4, 10, 1, {0, double(0xFF000000u), 0, 0, 0, 0, 0, 0, 0, double(0xFF000000u)}, MASK);
    ASSERT_EQ(nums("InvertMask", {4}).returned, 0);
    EXPECT_EQ(maskBits(find(4)), (std::vector<uint8_t>{1, 0, 1, 1, 1, 1, 1, 1, 1, 0}));
    ASSERT_EQ(nums("InvertMask", {4}).returned, 0);
    EXPECT_EQ(maskBits(find(4)), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(nums("InvertAlphaChannel", {4}).returned, ERR_WRONGUSAGE);
    // A key colour is set first so that DeleteMask has one to reset; the attribute must read as
    // none afterwards.
    ASSERT_EQ(nums("SetBrushTransparency", {4, 0x123456}).returned, 0);
    ASSERT_EQ(nums("DeleteMask", {4}).returned, 0);
    EXPECT_EQ(find(4)->bitmaps.mask, nullptr);
    EXPECT_EQ(attr(4, BRUSHATTR_TRANSPARENTCOLOR), kNone);
    EXPECT_EQ(nums("InvertMask", {4}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(nums("DeleteMask", {4}).returned, 0) << "nothing to delete is no error";

    rgbBrush(5, 3, 1, {0xFF000000, 0x80000000, 0x00000000}, ALPHACHANNEL);
    // Each byte becomes 255 minus itself, so 0x80, which is 128, turns into 127.
    ASSERT_EQ(nums("InvertAlphaChannel", {5}).returned, 0);
    EXPECT_EQ(plane(find(5)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{0, 127, 255}));
    // The level may also be a percentage in a string. Half of 127 is 63 and half of 255 is 127,
    // both rounded down.
    const Call half = call("ReduceAlphaChannel", [&] {
        vm_PushNumber(L, 5);
        vm_PushCString(L, "50%");
    });
    ASSERT_EQ(half.returned, 0);
    EXPECT_EQ(plane(find(5)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{0, 63, 127}));
    // A number must lie in 0 to 255. The two refused calls must leave the bytes from the halving
    // as they are.
    EXPECT_EQ(nums("ReduceAlphaChannel", {5, 256}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(nums("ReduceAlphaChannel", {5, -1}).returned, ERR_WRONGUSAGE);
    EXPECT_EQ(plane(find(5)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{0, 63, 127}));
    // Level 0 is allowed and makes the whole channel 0, which is why the brush then counts as
    // empty.
    ASSERT_EQ(nums("ReduceAlphaChannel", {5, 0}).returned, 0);
    EXPECT_EQ(nums("IsBrushEmpty", {5}).number, 1);
    ASSERT_EQ(nums("DeleteAlphaChannel", {5}).returned, 0);
    EXPECT_EQ(find(5)->bitmaps.alpha, nullptr);
    EXPECT_EQ(nums("ReduceAlphaChannel", {5, 10}).returned, ERR_WRONGUSAGE);

    // Mask and alpha commands belong to true-colour brushes, so a palette brush must be refused by
    // each of them with the same code.
    penBrush(6, 2, 1, {0, 1});
    for (const char *command : {"SetBrushTransparency", "ChangeBrushTransparency", "ReduceAlphaChannel"})
        EXPECT_EQ(nums(command, {6, 0}).returned, ERR_NOPALETTEIMAGE) << command;
    for (const char *command : {"DeleteMask", "DeleteAlphaChannel", "InvertMask", "InvertAlphaChannel"})
        EXPECT_EQ(nums(command, {6}).returned, ERR_NOPALETTEIMAGE) << command;
}

TEST_F(BrushPixels, FloodFillTargetsAndTheirLimits)
{
    // 0 0 5 0
    // 5 5 5 0
    // 0 0 0 0
    penBrush(1, 4, 3, {0, 0, 5, 0, 5, 5, 5, 0, 0, 0, 0, 0});
    // The highest pen used is 5, which needs 3 bits. Pens up to 7 are therefore valid below, and 8
    // is the first one refused.
    ASSERT_EQ(find(1)->depth, 3);
    // Pen 5 walls off the two pixels at the top left; the zeros at the right and bottom cannot be
    // reached without crossing it.
    ASSERT_EQ(nums("FloodFill", {1, 0, 0, 5, 7}).returned, 0);
    EXPECT_EQ(array("BrushToPenArray", {1}), (std::vector<double>{7, 7, 5, 0, 5, 5, 5, 0, 0, 0, 0, 0}));
    ASSERT_EQ(nums("FloodFill", {1, 2, 0, 5, 6}).returned, 0) << "started on the border";
    EXPECT_EQ(array("BrushToPenArray", {1}), (std::vector<double>{7, 7, 5, 0, 5, 5, 5, 0, 0, 0, 0, 0}));
    // Without a border colour the fill covers the pixels joined to the start that have its pen,
    // here the four with pen 5.
    ASSERT_EQ(nums("FloodFill", {1, 1, 1, -1, 2}).returned, 0) << "the region of the start pen";
    EXPECT_EQ(array("BrushToPenArray", {1}), (std::vector<double>{7, 7, 2, 0, 2, 2, 2, 0, 0, 0, 0, 0}));
    ASSERT_EQ(nums("FloodFill", {1, RIGHT, BOTTOM, kNone, 1}).returned, 0) << "border 4294967295 is -1";
    EXPECT_EQ(array("BrushToPenArray", {1}), (std::vector<double>{7, 7, 2, 1, 2, 2, 2, 1, 1, 1, 1, 1}));
    // -1 is valid as a border but not as a fill pen. The position is checked against the size, so
    // x = 4 and y = 3 are the first refused ones on a 4 x 3 brush.
    const struct {
        std::vector<double> args;
        int code;
    } errors[] = {
        {{1, 0, 0, 8, 1}, ERR_PENRANGE},  {{1, 0, 0, 1, 8}, ERR_PENRANGE},    {{1, 0, 0, 1, -1}, ERR_PENRANGE},
        {{1, -1, 0, 1, 1}, ERR_NEGCOORDS}, {{1, 0, 3, 1, 1}, ERR_COORDSRANGE}, {{1, 4, 0, 1, 1}, ERR_COORDSRANGE},
    };
    for (const auto &e : errors)
        EXPECT_EQ(nums("FloodFill", e.args).returned, e.code) << e.args[3] << " " << e.args[4];
    EXPECT_EQ(array("BrushToPenArray", {1}), (std::vector<double>{7, 7, 2, 1, 2, 2, 2, 1, 1, 1, 1, 1}));
    // A palette brush has no alpha channel that could be the target.
    EXPECT_EQ(call("FloodFill",
                   [&] {
                       for (double n : {1, 0, 0, 1, 1})
                           vm_PushNumber(L, n);
                       pushOptions({{"alphachannel", 1}});
                   })
                  .returned,
              ERR_WRONGUSAGE);

    // The alpha channel as the target, and searched in the colours.
    rgbBrush(2, 3, 1, {0x10FF0000, 0x20FF0000, 0x30FF0000}, ALPHACHANNEL);
    // Fills the alpha channel of brush 2 from (0, 0). The flag chooses whether the region is
    // searched in the colours or in the alpha bytes themselves.
    auto fillAlpha = [&](double border, double fill, bool colours) {
        return call("FloodFill", [&] {
            for (double n : {2.0, 0.0, 0.0, border, fill})
                vm_PushNumber(L, n);
            pushOptions({{"alphachannel", 1}, {"colorsource", colours ? 1 : 0}});
        });
    };
    // Searched in the alpha bytes, the fill passes from 0x10 to 0x20 and stops at the border 0x30,
    // although the three colours are the same.
    ASSERT_EQ(fillAlpha(0x30, 0x99, false).returned, 0);
    EXPECT_EQ(plane(find(2)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{0x99, 0x99, 0x30}));
    EXPECT_EQ(fillAlpha(256, 1, false).returned, ERR_PENRANGE);
    EXPECT_EQ(fillAlpha(1, 256, false).returned, ERR_PENRANGE);
    ASSERT_EQ(fillAlpha(-1, 0x44, true).returned, 0);
    EXPECT_EQ(plane(find(2)->bitmaps.alpha, 3, 1), (std::vector<uint8_t>{0x44, 0x99, 0x30}))
        << "the region of one stored word: these words differ in their alpha bytes";
    // The first two words are equal and the third is green, so the fill stops there. The fourth
    // equals the start again but is cut off and keeps its 0x10.
    rgbBrush(2, 4, 1, {0x10FF0000, 0x10FF0000, 0x1000FF00, 0x10FF0000}, ALPHACHANNEL);
    ASSERT_EQ(fillAlpha(-1, 0x44, true).returned, 0);
    EXPECT_EQ(plane(find(2)->bitmaps.alpha, 4, 1), (std::vector<uint8_t>{0x44, 0x44, 0x10, 0x10}));
    EXPECT_EQ(colours(find(2)), (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0x00FF00, 0xFF0000})) << "colours stay";
    ASSERT_EQ(fillAlpha(0xFF, 0x55, true).returned, 0) << "a border colour that no pixel has";
    EXPECT_EQ(plane(find(2)->bitmaps.alpha, 4, 1), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x55}));
}

TEST_F(BrushPixels, FloodFillOfALargeRegion)
{
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 4096);
                  vm_PushNumber(L, 4096);
                  vm_PushNumber(L, 0x102030);
              }).returned,
              0);
    // A comb of walls makes the region one long winding path.
    BrushNode *b = find(1);
    // The walls are millions of pixels, so they are stored straight into the bitmap instead of by
    // script commands.
    PixelAccess a{};
    ASSERT_NE(gfx_BeginPixelAccess(b->bitmaps.pixels, 0, &a), 0u);
    // Walls stand on the odd columns. Those with x % 4 == 1 leave a gap in the bottom row, the
    // others in the top row, so the path runs down one even column and up the next. It is over 8
    // million pixels long, and a fill that nested one call per pixel would go that deep.
    for (int32_t x = 1; x < 4096; x += 2)
        for (int32_t y = (x % 4 == 1) ? 0 : 1; y < ((x % 4 == 1) ? 4095 : 4096); y++)
            gfx_StorePixel(a.pixels + (size_t(y) * size_t(a.pixelsPerRow) + size_t(x)) * 4, a.format,
                           gfx_PackColor(0xFFFFFF, a.format, 0));
    // The access must end before a command works on the same bitmap.
    gfx_EndPixelAccess(&a);
    ASSERT_EQ(nums("FloodFill", {1, 0, 0, 0xFFFFFF, 0x00FF00}).returned, 0);
    // Column 4094 is the last even one and is entered from below, so both of its ends are reached
    // only after the whole winding path. The wall at (1, 0) must stay white.
    EXPECT_EQ(readPixel(1, 4094, 4095).first, double(0x00FF00));
    EXPECT_EQ(readPixel(1, 4094, 0).first, double(0x00FF00));
    EXPECT_EQ(readPixel(1, 1, 0).first, double(0xFFFFFF));
    // The same path again in the other mode, by the colour of the start instead of a border.
    ASSERT_EQ(nums("FloodFill", {1, 0, 0, -1, 0x0000FF}).returned, 0);
    EXPECT_EQ(readPixel(1, 4094, 4095).first, double(0x0000FF));
}

namespace {

// Writes random drawings and PIL's fills of them, one case per line: size, start point, then the
// image before, after a fill up to border 100 and after a fill of the start's own grey, in hex.
// Grey 50 is a shape but no border, so the two modes differ there. When the start lies on the
// border the image is kept, matching the engine, which fills nothing then.
const char *kMazes = R"PY(
import random, sys
from PIL import Image, ImageDraw
rng = random.Random(int(sys.argv[2]))
out = open(sys.argv[1], "w")
for case in range(int(sys.argv[3])):
    w, h = rng.randint(3, 40), rng.randint(3, 30)
    im = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(im)
    for _ in range(rng.randint(1, 10)):
        x0, y0 = rng.randint(-3, w), rng.randint(-3, h)
        k = rng.randint(0, 2)
        c = rng.choice([100, 100, 50])
        if k == 0: d.line([x0, y0, rng.randint(0, w), rng.randint(0, h)], fill=c, width=rng.randint(1, 2))
        elif k == 1: d.rectangle([x0, y0, x0 + rng.randint(0, w), y0 + rng.randint(0, h)], outline=c)
        else: d.ellipse([x0, y0, x0 + rng.randint(2, w + 2), y0 + rng.randint(2, h + 2)], outline=c)
    sx, sy = rng.randint(1, w - 2), rng.randint(1, h - 2)
    border = im.copy()
    if border.getpixel((sx, sy)) != 100:
        ImageDraw.floodfill(border, (sx, sy), 200, border=100)
    seed = im.copy()
    ImageDraw.floodfill(seed, (sx, sy), 200)
    out.write("%d %d %d %d %s %s %s\n" % (w, h, sx, sy, im.tobytes().hex(), border.tobytes().hex(),
                                          seed.tobytes().hex()))
)PY";

// Two hex digits make one byte, so the result has one entry per pixel.
std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> v(s.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return v;
}

}  // namespace

TEST_F(BrushPixels, FloodFillMatchesPil)
{
    int status = 0;
    // The probe uses the very interpreter that runs the script below, since another Python on the
    // machine might have other packages.
    mvtest::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "python3-pil is not installed for /usr/bin/python3";
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "mazes.py", kMazes);
    // 66 seeds the random numbers and 120 is the number of cases. With a fixed seed a failing case
    // can be run again.
    mvtest::run("/usr/bin/python3 " + (dir / "mazes.py") + " " + (dir / "cases.txt") + " 66 120", &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(mvtest::readFile(dir / "cases.txt"));
    std::string line;
    int32_t cases = 0;
    // Grey levels as pens, and as colours whose green and blue differ so that a wrong channel shows.
    auto colour = [](uint8_t g) { return double((uint32_t(g) << 16) | (uint32_t(255 - g) << 8) | 0x33); };
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int32_t w, h, sx, sy;
        std::string before, border, seed;
        ls >> w >> h >> sx >> sy >> before >> border >> seed;
        const std::vector<uint8_t> grey = unhex(before), wantBorder = unhex(border), wantSeed = unhex(seed);
        SCOPED_TRACE(testing::Message() << "case " << cases << " " << w << "x" << h << " at " << sx << "," << sy);
        std::vector<double> pens(grey.begin(), grey.end()), rgb;
        for (uint8_t g : grey)
            rgb.push_back(colour(g));
        // Both brushes are made anew in each pass, so the second mode starts from the untouched
        // drawing and not from the first fill.
        for (bool seedMode : {false, true}) {
            const std::vector<uint8_t> &want = seedMode ? wantSeed : wantBorder;
            const double b = seedMode ? -1 : 100;
            // PenArrayToBrush gives the least depth for the pens used; pen 200 needs 8.
            penBrush(1, w, h, pens);
            find(1)->depth = 8;
            ASSERT_EQ(nums("FloodFill", {1, double(sx), double(sy), b, 200}).returned, 0);
            EXPECT_EQ(array("BrushToPenArray", {1}), std::vector<double>(want.begin(), want.end()))
                << "pens, seed mode " << seedMode;
            // The same drawing as colours: grey 100, the border, becomes 0x649B33, with 100 in red
            // and 255 - 100 = 155 in green.
            rgbBrush(2, w, h, rgb, ALPHACHANNEL);
            ASSERT_EQ(nums("FloodFill", {2, double(sx), double(sy), seedMode ? -1 : colour(100), colour(200)}).returned,
                      0);
            const std::vector<uint32_t> px = colours(find(2));
            for (size_t i = 0; i < px.size(); i++)
                EXPECT_EQ(px[i], uint32_t(colour(want[i]))) << "colours, seed mode " << seedMode << " pixel " << i;
        }
        cases++;
    }
    // Without this count a truncated or empty case file would pass, as the loop would simply end
    // early.
    EXPECT_EQ(cases, 120);
}

TEST_F(BrushPixels, ReplaceColoursInOrder)
{
    rgbBrush(1, 3, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
    auto replace = [&](int32_t id, const std::vector<double> &table) {
        return call("ReplaceColors", [&] {
            vm_PushNumber(L, id);
            pushArray(table);
        });
    };
    // The pairs work one after the other on the result so far. Red turns green by the first pair
    // and then blue by the second, together with the pixel that was green from the start.
    ASSERT_EQ(replace(1, {0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF, -1}).returned, 0);
    EXPECT_EQ(colours(find(1)), (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0x0000FF}));
    // -1 ends the list only where an old colour is expected. Where a new colour belongs it is an
    // error, and the pixels must not have been touched.
    EXPECT_EQ(replace(1, {0x0000FF, -1, -1}).returned, ERR_WRONGUSAGE) << "-1 as a new value";
    EXPECT_EQ(colours(find(1)), (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0x0000FF}));
    // The string goes to index 2, where the next old colour would be read. The valid pair before
    // it must not be applied, so the list is checked as a whole first.
    const Call bad = call("ReplaceColors", [&] {
        vm_PushNumber(L, 1);
        pushArray({0x0000FF, 0xFF0000});
        vm_PushCString(L, "red");
        vm_RawSetIndex(L, -2, 2);
    });
    EXPECT_EQ(bad.raised, ERR_NUMTABLEARG);
    // The message has to name the table, so that a script writer can tell which argument was
    // wrong.
    char text[256];
    err_GetErrorText(ERR_NUMTABLEARG, text, sizeof text);
    EXPECT_NE(std::string(text).find("colortable"), std::string::npos) << text;
    EXPECT_EQ(replace(1, {0x0000FF}).raised, ERR_NUMTABLEARG) << "a missing element";
    EXPECT_EQ(colours(find(1)), (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0x0000FF}));
    EXPECT_EQ(replace(99, {-1}).returned, 0) << "an empty list looks nothing up";
    EXPECT_EQ(replace(99, {1, 2, -1}).returned, ERR_FINDBRUSH);
    EXPECT_EQ(call("ReplaceColors", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 1);
              }).raised,
              ERR_TABEXPECTED);

    penBrush(2, 4, 1, {0, 1, 2, 3});
    // Pen 1 becomes 3, and the second pair then takes it to 0 along with the pen that was 3
    // already: 0 1 2 3, 0 3 2 3, 0 0 2 0.
    ASSERT_EQ(replace(2, {1, 3, 3, 0, -1}).returned, 0);
    EXPECT_EQ(array("BrushToPenArray", {2}), (std::vector<double>{0, 0, 2, 0}));
    // Depth 2 allows pens 0 to 3. A 4 is refused both as the new pen and as the old one.
    EXPECT_EQ(replace(2, {1, 4, -1}).returned, ERR_PENRANGE);
    EXPECT_EQ(replace(2, {4, 1, -1}).returned, ERR_PENRANGE);
    EXPECT_EQ(array("BrushToPenArray", {2}), (std::vector<double>{0, 0, 2, 0}));
}

TEST_F(BrushPixels, TheBrushDrawnIntoIsNotChanged)
{
    rgbBrush(1, 2, 1, {0xFF000000, 0xFF000000}, ALPHACHANNEL);
    const ObjectId one{1, nullptr};
    // From here until gfx_EndSelection brush 1 is the drawing target, and commands that would
    // change its planes must refuse.
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &one, ALPHACHANNEL, 0, SELMODE_NORMAL, 0), 0);
    // InvertMask is in the list although the brush has no mask. It must answer ERR_MODIFYABR and
    // not ERR_WRONGUSAGE, so the selection is checked before the planes.
    const struct {
        const char *command;
        std::vector<double> args;
    } rows[] = {
        {"WriteBrushPixel", {1, 0, 0, 1}},    {"SetBrushTransparency", {1, 0}}, {"ChangeBrushTransparency", {1, MASK}},
        {"DeleteMask", {1}},                  {"DeleteAlphaChannel", {1}},      {"InvertMask", {1}},
        {"InvertAlphaChannel", {1}},          {"ReduceAlphaChannel", {1, 3}},   {"FloodFill", {1, 0, 0, -1, 5}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(nums(r.command, r.args).returned, ERR_MODIFYABR) << r.command;
    EXPECT_EQ(call("ReplaceColors",
                   [&] {
                       vm_PushNumber(L, 1);
                       pushArray({0, 1, -1});
                   })
                  .returned,
              ERR_MODIFYABR);
    EXPECT_EQ(readPixel(1, 0, 0), std::make_pair(0.0, 255.0)) << "reading is allowed";
    EXPECT_EQ(nums("IsBrushEmpty", {1}).returned, 0);
    ASSERT_EQ(gfx_EndSelection(L, disp_GetCurrentDisplay(), 1), 0);
    EXPECT_NE(find(1)->bitmaps.alpha, nullptr);
    // The selection's leftovers are cleared by hand. The pointer is nulled along with the free, so
    // nothing reaches the freed memory through the spare display later.
    os_Free(gfx_SpareDisplay()->selectionTarget);
    gfx_SpareDisplay()->selectionTarget = nullptr;
    disp_SetCurrentDisplay(nullptr);
    disp_SetCurrentOutput(nullptr);
}

namespace {

// Bitmaps of a display adapter: pixels of 2 bytes, and locks it refuses on request.
struct BrushPixelsOnAdapter : BrushPixels {
    gfxtest::FakeAdapter adapter;
    void SetUp() override
    {
        BrushPixels::SetUp();
        // The format is chosen before the adapter is installed, and both come before the first
        // brush, so the test's brushes get 2-byte pixels.
        adapter.format = PIXFMT_RGB16;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
    }
    void TearDown() override
    {
        // Counts the locks before the base class tears down. The adapter is removed last, so
        // whatever the base frees can still go through it.
        EXPECT_EQ(adapter.openLocks, 0) << "a lock stayed open";
        BrushPixels::TearDown();
        gfx_SetDisplayAdapter(nullptr);
    }
};

}  // namespace

TEST_F(BrushPixelsOnAdapter, SixteenBitPixelsAndRefusedLocks)
{
    rgbBrush(1, 3, 1, {0xFFFFFFFF, 0xFF8C4A21, 0x00000000}, MASK);
    ASSERT_EQ(gfx_GetBitmapAttr(find(1)->bitmaps.pixels, BMATTR_FORMAT), uintptr_t(PIXFMT_RGB16));
    // Five and six bits widened with zero low bits.
    EXPECT_EQ(rgbArray(1), (std::vector<double>{double(0xFFF8FCF8u), double(0xFF884820u), 0}));
    EXPECT_EQ(readPixel(1, 1, 0), std::make_pair(double(0x884820), 1.0));

    // Pixels of 2 bytes are neither filled nor replaced, and no key colour is found in them.
    ASSERT_EQ(nums("FloodFill", {1, 0, 0, -1, 0x123456}).returned, 0);
    const Call c = call("ReplaceColors", [&] {
        vm_PushNumber(L, 1);
        pushArray({0xF8FCF8, 0, -1});
    });
    ASSERT_EQ(c.returned, 0);
    EXPECT_EQ(readPixel(1, 0, 0).first, double(0xF8FCF8));
    ASSERT_EQ(nums("SetBrushTransparency", {1, 0xF8FCF8}).returned, 0);
    EXPECT_EQ(nums("IsBrushEmpty", {1}).number, 1);

    // A refused lock is an error that leaves the brush as it was, whichever lock it is.
    rgbBrush(2, 2, 1, {0xFF102030, 0xFF405060}, MASK);
    // With a mask the command takes two locks. When the second is refused the new colour must not
    // have been written either, so the pixel is read back after both rounds.
    for (int32_t n = 1; n <= 2; n++) {
        adapter.refuseNthLock = n;
        EXPECT_EQ(nums("WriteBrushPixel", {2, 1, 0, 0xFFFFFF, 0}).returned, ERR_LOCKBMAP) << n;
        // The refusal is switched off before the check, because reading the pixel needs locks of
        // its own.
        adapter.refuseNthLock = 0;
        EXPECT_EQ(adapter.openLocks, 0);
        EXPECT_EQ(readPixel(2, 1, 0), std::make_pair(double(0x405060), 1.0)) << n;
    }
    adapter.refuseNthLock = 1;
    int code = 0;
    EXPECT_TRUE(array("BrushToRGBArray", {2}, &code).empty());
    EXPECT_EQ(code, ERR_LOCKBMAP);
    adapter.refuseNthLock = 1;
    EXPECT_EQ(nums("InvertMask", {2}).returned, ERR_LOCKBMAP);
    adapter.refuseNthLock = 1;
    // Here the refused lock shows up as ERR_MEM instead of ERR_LOCKBMAP, and the brush must keep
    // its previous mask and colours.
    EXPECT_EQ(nums("SetBrushTransparency", {2, 0}).returned, ERR_MEM);
    adapter.refuseNthLock = 0;
    EXPECT_NE(find(2)->bitmaps.mask, nullptr) << "the old mask stays";
    EXPECT_EQ(readPixel(2, 1, 0), std::make_pair(double(0x405060), 1.0));
}
