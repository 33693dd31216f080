// The brush side of the palette, tint, mix and save commands: what a brush looks like afterwards,
// and that failures leave it as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "gfx/gfx.h"
#include "image/brush/brush.h"
#include "image/brush/brush_palette.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

// A brush node of its own, freed with its bitmaps.
struct Brush {
    // The braces zero the node, so its planes start out null. Commands under test get the address
    // of this node and may free or swap planes in it.
    BrushNode node{};
    Brush(int32_t w, int32_t h)
    {
        node.width = w, node.height = h;
        // -1 stands for no transparent pen, as 0 would name a real one.
        node.transparentColor = -1;
    }
    ~Brush()
    {
        BitmapSet &s = node.bitmaps;
        // Frees whichever planes the node holds at the end of the test, not those it was built
        // with, because the commands replace planes in place.
        gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, &s.palette);
    }
    // Pens (x + y) mod 2^depth; palette entry i = 0x00iiii00 | i * 3.
    static Brush pens(int32_t w, int32_t h, int32_t depth, int32_t transparentPen)
    {
        Brush b(w, h);
        b.node.depth = depth;
        b.node.transparentColor = transparentPen;
        // 1024 bytes hold 256 entries of 4 bytes whatever the depth, so a test can also look at
        // entries past 2^depth.
        b.node.bitmaps.palette = static_cast<uint32_t *>(os_Alloc(1024, 1));
        for (uint32_t i = 0; i < 256; ++i)
            b.node.bitmaps.palette[i] = (i << 16) | (i << 8) | ((i * 3) & 0xFF);
        b.node.bitmaps.pens = gfx_AllocPenPlane(w, h, 1);
        // Equal pens lie on diagonals. At 5 x 3 and depth 3 the rows begin with 0, 1 and 2, and
        // the highest pen is 4 + 2 = 6, so pen 7 does not occur.
        b.forPens([&](int32_t x, int32_t y, uint8_t &p) { p = uint8_t((x + y) % (1 << depth)); });
        return b;
    }
    // Pixels of a gradient with many colours.
    static Brush trueColour(int32_t w, int32_t h, bool withMask)
    {
        Brush b(w, h);
        b.node.depth = withMask ? 32 : 24;
        b.node.bitmaps.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        // Red follows x and green follows y, so no two pixels share a colour while x * 7 and y *
        // 11 stay below 256: 24 x 12 pixels give 288 colours.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                gfx_WritePixel(b.node.bitmaps.pixels, x, y, uint32_t((x * 7) << 16 | (y * 11) << 8 | ((x * y) & 0xFF)), 0);
        if (withMask) {
            b.node.bitmaps.mask = gfx_AllocMask(b.node.bitmaps.pixels, w, h, 0, nullptr, 0);
            gfx_FillMaskRect(b.node.bitmaps.mask, 0, 0, w, h, MASKVISIBLE);
        }
        return b;
    }
    // The source must lose its planes, or both destructors would free them. Declaring this
    // constructor also rules out copies, which would share planes in the same way.
    Brush(Brush &&o) noexcept : node(o.node) { o.node.bitmaps = BitmapSet{}; }
    // Calls fn(x, y, pen) row by row. The pen is a reference into the locked plane, so fn may
    // write through it but must not keep it past the unlock. Rows are stepped by the lock's row
    // value, not by the width.
    template <typename Fn>
    void forPens(Fn fn)
    {
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(node.bitmaps.pens, &p, &row, 1);
        for (int32_t y = 0; y < node.height; ++y)
            for (int32_t x = 0; x < node.width; ++x)
                fn(x, y, p[y * row + x]);
        gfx_UnlockBitmap(t);
    }
    // Copies the pens without row padding, so two lists compare equal exactly when the visible
    // pens do.
    std::vector<uint8_t> penList()
    {
        std::vector<uint8_t> v;
        forPens([&](int32_t, int32_t, uint8_t &p) { v.push_back(p); });
        return v;
    }
    // Drops the top byte, so comparisons look at the colour alone.
    uint32_t pixel(int32_t x, int32_t y) { return gfx_ReadPixel(node.bitmaps.pixels, x, y, 0) & 0xFFFFFF; }
};

TEST(BrushPalette, RemovingThePaletteGivesTrueColour)
{
    // The first row asks for a mask too, but without a transparent pen there is nothing to hide:
    // no mask is made and the depth is 24 instead of 32.
    struct Row {
        int32_t transparentPen, type;
        bool mask, alpha;
        int32_t depth;
    } rows[] = {{-1, MASK, false, false, 24}, {2, MASK, true, false, 32}, {2, ALPHACHANNEL, false, true, 32}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type + r.transparentPen);
        Brush b = Brush::pens(5, 3, 3, r.transparentPen);
        // The 2^3 = 8 colours in use are copied first, because the palette is gone after the
        // command.
        const std::vector<uint32_t> palette(b.node.bitmaps.palette, b.node.bitmaps.palette + 8);
        ASSERT_EQ(brush_RemovePalette(&b.node, r.type), 0);
        EXPECT_EQ(b.node.bitmaps.pens, nullptr);
        EXPECT_EQ(b.node.bitmaps.palette, nullptr);
        EXPECT_EQ(b.node.bitmaps.mask != nullptr, r.mask);
        EXPECT_EQ(b.node.bitmaps.alpha != nullptr, r.alpha);
        EXPECT_EQ(b.node.depth, r.depth);
        // The transparent pen is reset even where it was 2, as the mask or alpha channel now
        // carries the transparency.
        EXPECT_EQ(b.node.transparentColor, -1);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                EXPECT_EQ(b.pixel(x, y), palette[(x + y) % 8]);
                // Pen 2 lies at (2, 0), (1, 1) and (0, 2), so these three pixels must be hidden
                // and the other twelve visible.
                const bool visible = (x + y) % 8 != 2;
                if (r.mask) {
                    EXPECT_EQ(gfx_ReadPixel(b.node.bitmaps.mask, x, y, 1) != 0, visible);
                }
                if (r.alpha) {
                    uint8_t *a;
                    int32_t row;
                    uintptr_t token = gfx_LockBitmap(b.node.bitmaps.alpha, &a, &row, 0);
                    EXPECT_EQ(a[y * row + x] != 0, visible);
                    gfx_UnlockBitmap(token);
                }
            }
    }
    Brush t = Brush::trueColour(4, 4, false);
    // The same pointer afterwards shows that the refused command did not rebuild the pixels.
    EngineBitmap *before = t.node.bitmaps.pixels;
    EXPECT_EQ(brush_RemovePalette(&t.node, MASK), ERR_NEEDPALETTEIMAGE);
    EXPECT_EQ(t.node.bitmaps.pixels, before);
}

TEST(BrushPalette, RemappingTakesTheColoursDepthAndLeavesThemAlone)
{
    Brush b = Brush::trueColour(16, 8, true);
    // Four colours are given and the rest of the array is zero. Four colours need 2 bits, so the
    // result must have depth 2 and no pen above 3.
    uint32_t colours[256] = {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF};
    const std::vector<uint32_t> before(colours, colours + 256);
    ASSERT_EQ(brush_RemapToColours(&b.node, colours, -1, 2, 1), 0);
    EXPECT_EQ(std::vector<uint32_t>(colours, colours + 256), before);
    EXPECT_EQ(b.node.depth, 2);
    EXPECT_EQ(b.node.bitmaps.pixels, nullptr);
    EXPECT_EQ(b.node.bitmaps.mask, nullptr);
    ASSERT_NE(b.node.bitmaps.pens, nullptr);
    for (uint8_t p : b.penList())
        ASSERT_LT(p, 4);
    // White is entry 1 in the palette as well, so the pens index the colours in the order given.
    EXPECT_EQ(b.node.bitmaps.palette[1], 0xFFFFFFu);
}

TEST(BrushPalette, Quantising)
{
    // A palette brush with no more pens than asked is left alone.
    Brush small = Brush::pens(8, 8, 4, -1);
    // Depth 4 means 16 pens, just the count asked for. An unchanged pointer proves that the plane
    // was not even replaced by an equal one.
    EngineBitmap *pens = small.node.bitmaps.pens;
    ASSERT_EQ(brush_QuantizeColours(&small.node, 16, 1, 0, 0, -1), 0);
    EXPECT_EQ(small.node.bitmaps.pens, pens);
    EXPECT_EQ(small.node.depth, 4);
    // One of depth 8 goes to depth 4 with pens within it.
    Brush big = Brush::pens(32, 16, 8, -1);
    ASSERT_EQ(brush_QuantizeColours(&big.node, 16, 0, 0, 0, -1), 0);
    EXPECT_EQ(big.node.depth, 4);
    for (uint8_t p : big.penList())
        ASSERT_LT(p, 16);
    // A true-colour brush stays one, with at most 16 colours and its mask untouched.
    Brush t = Brush::trueColour(24, 12, true);
    EngineBitmap *mask = t.node.bitmaps.mask;
    ASSERT_EQ(brush_QuantizeColours(&t.node, 16, 1, 0, 0, -1), 0);
    EXPECT_EQ(t.node.bitmaps.mask, mask);
    EXPECT_EQ(t.node.depth, 32);
    EXPECT_EQ(t.node.bitmaps.pens, nullptr);
    // The 288 different colours must shrink to 16 at most. The lower bound of more than 4 catches
    // a result flattened to almost one colour.
    std::set<uint32_t> seen;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 24; ++x)
            seen.insert(t.pixel(x, y));
    EXPECT_LE(seen.size(), 16u);
    EXPECT_GT(seen.size(), 4u);
    // With makePalette it becomes a palette brush of the covering depth.
    Brush u = Brush::trueColour(24, 12, false);
    // Six colours do not fit in 2 bits (4 pens) but do in 3 (8 pens), hence depth 3.
    ASSERT_EQ(brush_QuantizeColours(&u.node, 6, 0, 1, 0, -1), 0);
    EXPECT_EQ(u.node.depth, 3);
    EXPECT_EQ(u.node.bitmaps.pixels, nullptr);
    ASSERT_NE(u.node.bitmaps.pens, nullptr);
    // A count the quantiser refuses leaves the brush as it was.
    Brush v = Brush::trueColour(4, 4, false);
    EngineBitmap *px = v.node.bitmaps.pixels;
    EXPECT_EQ(brush_QuantizeColours(&v.node, 300, 0, 1, 0, -1), ERR_WRONGUSAGE);
    EXPECT_EQ(v.node.bitmaps.pixels, px);
}

TEST(BrushPalette, TintAtFullLevelIsThePlainColour)
{
    Brush t = Brush::trueColour(6, 4, false);
    // Level 300 lies above 255 and must still give the plain colour, not a wrapped or overshot
    // one.
    ASSERT_EQ(brush_TintColours(&t.node, 0x123456, 300), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            ASSERT_EQ(t.pixel(x, y), 0x123456u);
    // A palette brush changes only its first 2^depth colours; the pens stay.
    Brush p = Brush::pens(6, 4, 2, -1);
    const std::vector<uint8_t> pens = p.penList();
    // At depth 2 the colours in use are entries 0 to 3, so entry 4 is the first that the tint must
    // not reach.
    const uint32_t fifth = p.node.bitmaps.palette[4];
    ASSERT_EQ(brush_TintColours(&p.node, 0xABCDEF, 255), 0);
    EXPECT_EQ(p.penList(), pens);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(p.node.bitmaps.palette[i] & 0xFFFFFF, 0xABCDEFu);
    EXPECT_EQ(p.node.bitmaps.palette[4], fifth);
}

TEST(BrushPalette, MixingChangesOnlyTheSharedArea)
{
    // The target is wider and the source taller, so they share 40 x 50 pixels: the source's rows
    // from 50 on have no place in the target, and the target's columns from 40 on get nothing.
    Brush target(100, 50), source(40, 80);
    target.node.depth = source.node.depth = 24;
    target.node.bitmaps.pixels = gfx_AllocPixelBitmap(100, 50, 0, nullptr);
    source.node.bitmaps.pixels = gfx_AllocPixelBitmap(40, 80, 0, nullptr);
    gfx_FillBitmapRect(target.node.bitmaps.pixels, 0, 0, 100, 50, 0x000000);
    gfx_FillBitmapRect(source.node.bitmaps.pixels, 0, 0, 40, 80, 0xFFFFFF);
    ASSERT_EQ(brush_MixInto(&target.node, &source.node, 255, 0), 0);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 100; ++x)
            ASSERT_EQ(target.pixel(x, y), x < 40 ? 0xFFFFFFu : 0u) << x << "," << y;
}

TEST(BrushPalette, SavingAPaletteBrushUsesItsOwnDepthAndPen)
{
    mvtest::TempDir dir;
    Brush p = Brush::pens(5, 3, 3, 2);
    const std::string file = dir / "b.png";
    // The depth asked (8) does not apply to a palette brush.
    ASSERT_EQ(brush_SaveToFile(&p.node, IMGFMT_PNG, file.c_str(), nullptr, nullptr, -1, 90, 8, 0), 0);
    // PIL reads the file independently of the engine. Mode P means palette, 2 is the transparent
    // pen, and the six pens are row 0 (0 to 4) and the start of row 1 (1).
    const std::string out = mvtest::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                        "im = Image.open(sys.argv[1]); print(im.mode, im.info.get('transparency'), "
                                        "list(im.getdata())[:6])\" " +
                                        file);
    EXPECT_EQ(out, "P 2 [0, 1, 2, 3, 4, 1]\n");
    // Three bits a pixel: the pens went in at the brush's depth.
    EXPECT_EQ(uint8_t(mvtest::readFile(file)[24]), 4);
}

}  // namespace
