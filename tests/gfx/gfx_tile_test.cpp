// Texture tiling: offsets brought into the texture, rows covered to the end, cut tiles, pen
// textures through their palette, raw ARGB buffers, and a fill style's texture brush scaled by a
// pure-scale matrix first.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/gfx_style.h"
#include "gfx/gfx_tile.h"
#include "gfx_fixture.h"
#include "image/brush/brush.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// A raw texture whose word is 100 x row + column.
std::vector<uint32_t> rawTexture(int32_t w, int32_t h)
{
    // The words are told apart only while w stays at or below 100: row 2, column 5 gives 205, and
    // a wider texture would repeat words between rows.
    std::vector<uint32_t> t(size_t(w) * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            t[size_t(y) * w + x] = uint32_t(100 * y + x);
    return t;
}

std::vector<uint32_t> words(EngineBitmap *bm, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The read hands back a buffer that this helper has to release with os_Free. If it returns
    // null the loop does not run and the vector stays empty, so the caller's comparison fails
    // instead of reading through null. The mask drops the top byte, which leaves only colour to
    // compare.
    uint32_t *p = gfx_ReadPixelsARGB(bm, x, y, w, h, 0);
    std::vector<uint32_t> v;
    for (int32_t i = 0; p && i < w * h; i++)
        v.push_back(p[i] & 0xFFFFFF);
    os_Free(p);
    return v;
}

}  // namespace

TEST(TileBitmap, OffsetsWrapIntoTheTextureAndRowsAreCovered)
{
    const std::vector<uint32_t> tex = rawTexture(10, 3);
    // firstColumn and firstRow are the offsets reduced modulo 10 and 3 into the non-negative
    // range: 25 gives 5, -3 gives 7, -4 gives 2. Widths 23 and 29 end in a cut tile, and so do 5
    // rows over a texture of 3.
    struct Case {
        int32_t offsetX, offsetY, width;
        uint32_t firstColumn, firstRow;
    } cases[] = {
        {-10, 0, 23, 0, 0}, {25, 0, 23, 5, 0}, {5, -4, 29, 5, 2}, {-3, 7, 29, 7, 1}, {0, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offsetX << "," << c.offsetY << " width " << c.width);
        const int32_t height = 5;
        // The largest texture word is 209, so a pixel the tiler skipped keeps the filler and fails
        // the comparison.
        std::vector<uint32_t> dst(size_t(c.width) * height, 0xDEADBEEF);
        gfx_TileBitmap(dst.data(), nullptr, 0, 0, c.width, height, const_cast<uint32_t *>(tex.data()), nullptr,
                       nullptr, c.offsetX, c.offsetY, 10, 3, 1, 10);
        // For offset 5,-4 the first pixel is 100 x 2 + 5 = 205. At (5, 1) both remainders wrap and
        // the word is 0.
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < c.width; x++)
                ASSERT_EQ(dst[size_t(y) * c.width + x], 100 * ((c.firstRow + y) % 3) + (c.firstColumn + x) % 10)
                    << "at " << x << "," << y << ": every pixel of the rectangle is a texture pixel";
    }
}

TEST(TileBitmap, PixelsPensAndPensThroughThePalette)
{
    gfx_SetDisplayAdapter(nullptr);
    // A 3 x 2 texture in pixels and in pens (pen = 1 + column + 3 x row), palette pen n = 0x010101 x n.
    uint32_t palette[256];
    // Each pen gets its own grey, up to 0xFFFFFF for 255, so a colour tells which pen it came
    // from.
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = 0x010101u * i;
    EngineBitmap *texPixels = gfx_AllocPixelBitmap(3, 2, 0, nullptr);
    std::vector<uint32_t> texWords;
    for (uint32_t i = 0; i < 6; i++)
        texWords.push_back(palette[1 + i]);
    // The 12 is the source row in bytes, 3 words of 4. The pixel texture and the pen plane below
    // show the same picture, which lets one expected list serve both.
    gfx_WriteARGBPixels(texWords.data(), 0, 0, 12, texPixels, 0, 0, 3, 2);
    EngineBitmap *texPens = gfx_AllocPenPlane(3, 2, 1);
    setPlaneBytes(texPens, {1, 2, 3, 4, 5, 6}, 3, 2);

    // The rectangle 5 x 3 at (2, 1), offset (1, 1): rows start at texture column 1 and row 1.
    std::vector<uint32_t> want;
    // The offset counts from the rectangle's corner, not from the bitmap's. The first row is
    // therefore pens 5, 6, 4, 5, 6 and the second 2, 3, 1, 2, 3.
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 5; x++)
            want.push_back(palette[1 + (1 + x) % 3 + 3 * ((1 + y) % 2)]);
    for (bool fromPens : {false, true}) {
        SCOPED_TRACE(fromPens ? "pens into pixels" : "pixels");
        EngineBitmap *dst = gfx_AllocPixelBitmap(8, 5, 0, nullptr);
        // The background has unequal bytes, so it cannot be mistaken for one of the greys.
        gfx_FillBitmapRect(dst, 0, 0, 8, 5, 0x123456);
        gfx_TileBitmap(dst, nullptr, 2, 1, 5, 3, fromPens ? nullptr : texPixels, texPens, palette, 1, 1, 3, 2, 0, 0);
        EXPECT_EQ(words(dst, 2, 1, 5, 3), want);
        EXPECT_EQ(words(dst, 0, 0, 8, 1), std::vector<uint32_t>(8, 0x123456)) << "outside the rectangle";
        EXPECT_EQ(words(dst, 7, 1, 1, 3), std::vector<uint32_t>(3, 0x123456));
        gfx_FreePixelBitmap(dst);
    }
    {
        SCOPED_TRACE("pens into pens");
        EngineBitmap *dst = gfx_AllocPenPlane(8, 5, 1);
        gfx_TileBitmap(nullptr, dst, 2, 1, 5, 3, nullptr, texPens, palette, 1, 1, 3, 2, 0, 0);
        // Pens go over as they are, without the palette. The first one, 5, lands at byte 1 x 8 + 2
        // = 10. The comparison covers the whole plane, so it also needs the bytes outside the
        // rectangle to be zero from the allocation on.
        Bytes got = planeBytes(dst, 8, 5), wantPens(40, 0);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++)
                wantPens[size_t(1 + y) * 8 + 2 + x] = uint8_t(1 + (1 + x) % 3 + 3 * ((1 + y) % 2));
        EXPECT_EQ(got, wantPens);
        gfx_FreePenPlane(dst);
    }
    {
        SCOPED_TRACE("raw: pens looked up in the palette");
        // The raw buffer holds just the 5 x 3 rectangle, and its first word is the pixel at (2,
        // 1): the position is not added to the pointer.
        std::vector<uint32_t> dst(15, 0);
        gfx_TileBitmap(dst.data(), nullptr, 2, 1, 5, 3, nullptr, texPens, palette, 1, 1, 3, 2, 1, 0);
        EXPECT_EQ(dst, want);
    }
    {
        SCOPED_TRACE("a rectangle smaller than the texture: one cut tile");
        EngineBitmap *dst = gfx_AllocPixelBitmap(2, 1, 0, nullptr);
        gfx_TileBitmap(dst, nullptr, 0, 0, 2, 1, texPixels, nullptr, nullptr, 1, 1, 3, 2, 0, 0);
        EXPECT_EQ(words(dst, 0, 0, 2, 1), (std::vector<uint32_t>{palette[5], palette[6]}));
        gfx_FreePixelBitmap(dst);
    }
    gfx_FreePixelBitmap(texPixels);
    gfx_FreePenPlane(texPens);
}

TEST(TileBrushTexture, TheStylesBrushScaledByAPureScaleMatrix)
{
    gfx_SetDisplayAdapter(nullptr);
    // A 2 x 2 brush of four colours, tiled over 8 x 4.
    BrushNode brush{};
    brush.header.id = 9;
    brush.width = brush.height = 2;
    brush.bitmaps.pixels = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    const std::vector<uint32_t> colours = {0x110000, 0x002200, 0x000033, 0x444444};
    gfx_WriteARGBPixels(colours.data(), 0, 0, 8, brush.bitmaps.pixels, 0, 0, 2, 2);
    // The list now refers to a local, so the node has to be taken out again before this test
    // returns.
    brush_AppendNode(&brush);
    ShapeStyle style{};
    style.textureBrush.id = 9;
    style.textureX = 1;
    // The scale is written down apart from the matrix because a mirrored matrix is expected to
    // tile like its positive twin. With 0.4 the 2 pixel brush would be 0.8 wide: the call still
    // returns 0 and the background stays.
    struct Case {
        const char *name;
        double matrix[4];
        int32_t scale;  // texture pixels per brush pixel; 0 draws nothing
    } cases[] = {
        {"no scale", {1, 0, 0, 1}, 1},
        {"mirrored unit scale", {-1, 0, 0, 1}, 1},
        {"twice", {2, 0, 0, 2}, 2},
        {"twice, mirrored", {-2, 0, 0, -2}, 2},
        {"below one pixel", {0.4, 0, 0, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineBitmap *dst = gfx_AllocPixelBitmap(8, 4, 0, nullptr);
        gfx_FillBitmapRect(dst, 0, 0, 8, 4, 0xABCDEF);
        EXPECT_EQ(gfx_TileBrushTexture(nullptr, dst, nullptr, 0, 0, 8, 4, &style, c.matrix), 0);
        std::vector<uint32_t> want;
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 8; x++) {
                if (!c.scale) {
                    want.push_back(0xABCDEF);
                    continue;
                }
                // textureX shifts by pixels of the scaled texture, not of the brush. At scale 2
                // the tile is 4 wide, so x = 0 gives tx = 1 and brush column 0, while x = 1 gives
                // tx = 2 and column 1.
                const int32_t size = 2 * c.scale, tx = (1 + x) % size, ty = y % size;
                want.push_back(colours[size_t(ty / c.scale) * 2 + size_t(tx / c.scale)]);
            }
        EXPECT_EQ(words(dst, 0, 0, 8, 4), want);
        gfx_FreePixelBitmap(dst);
    }
    // A brush that does not exist is the lookup's error.
    style.textureBrush.id = 10;
    EngineBitmap *dst = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    EXPECT_EQ(gfx_TileBrushTexture(nullptr, dst, nullptr, 0, 0, 2, 2, &style, nullptr), ERR_FINDBRUSH);
    gfx_FreePixelBitmap(dst);
    // Unlink first, then free the pixels, so the list does not hold a node whose bitmap is gone.
    brush_RemoveNode(&brush);
    gfx_FreePixelBitmap(brush.bitmaps.pixels);
}
