// Glyph buffers onto text-image planes: every kind of glyph buffer against every kind of output in
// glyph and effect passes on one 6 x 4 fixture, the styled glyph blit, the soft shadow beside the
// soft mask it is made of, and the clipped row copy of 32-bit glyph sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/pixel/gfx_plane.h"
#include "core/os/os.h"
#include "gfx/gfx_fixture.h"
#include "text/txt_glyph.h"

using namespace gfxtest;

namespace {

constexpr int32_t W = 6, H = 4;

// The glyph's shape, row after row: set bits, 255 coverage or alpha (128 at the corner), pens 3
// and 4 on background pen 0, glyph pixels g on x.
const std::string kBits = "11.....11.....11.....111";
const std::string kCover = "hF.....FF.....FF.....FFF";
const std::string kPens = "34.....34.....34.....343";

uint32_t colourOf(char c)
{
    switch (c) {
    case 'c': return 0xFF0000;  // the text colour
    case 'g': return 0x00FF00;  // the 32-bit glyph's own pixels
    case 'x': return 0x123456;  // the glyph buffer's background pixels
    case 'w': return 0xFFFFFF;  // palette entry 255
    case 'h': return 0x808080;  // palette entry 128
    default: return 0x000080;   // the output's background
    }
}

uint8_t byteOf(char c)
{
    switch (c) {
    case 'F': return 255;
    case 'a': return 191;  // 255 minus the colour's transparency of 64
    case 'h': return 128;
    case 'q': return 95;   // 128 x 191 / 255
    default: return uint8_t(c >= '0' && c <= '9' ? c - '0' : 0);
    }
}

std::vector<uint32_t> colours(const std::string &s)
{
    std::vector<uint32_t> v;
    for (char c : s)
        v.push_back(colourOf(c));
    return v;
}

Bytes bytes(const std::string &s)
{
    Bytes v;
    for (char c : s)
        v.push_back(byteOf(c));
    return v;
}

EngineBitmap *pixelsOf(const std::vector<uint32_t> &argb, int32_t w, int32_t h)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, 0);
    EXPECT_NE(bm, nullptr);
    if (bm)
        gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, bm, 0, 0, w, h);
    return bm;
}

std::vector<uint32_t> readColours(EngineBitmap *bm, int32_t w, int32_t h)
{
    uint32_t *p = gfx_ReadPixelsARGB(bm, 0, 0, w, h, 0);
    std::vector<uint32_t> v(p, p + size_t(w) * h);
    os_Free(p);
    for (uint32_t &c : v)
        c &= 0xFFFFFF;
    return v;
}

std::string maskString(EngineBitmap *m, int32_t w, int32_t h)
{
    uint8_t *p;
    int32_t row;
    uintptr_t t = gfx_LockBitmap(m, &p, &row, 0);
    EXPECT_NE(t, 0u);
    std::string s;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            s += (p[y * row + x / 8] >> (7 - x % 8)) & 1 ? '1' : '.';
    gfx_UnlockBitmap(t);
    return s;
}

EngineBitmap *maskFrom(const std::string &bits, int32_t w, int32_t h)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < h; y++)
        rows.push_back(bits.substr(size_t(y * w), size_t(w)));
    return maskOf(rows);
}

enum Buffer { BITS1, COVER8, PENS8, PIX32_MASK, PIX32_ALPHA, PIX32_ALPHA_FX };
enum Output { PIXELS_MASK, PIXELS_ALPHA, ALPHA_ONLY, PEN_PLANE };

struct GlyphCase {
    const char *name;
    Buffer buffer;
    Output output;
    uint32_t effectPass;
    uint32_t color;
    int32_t transparentPen;
    uint32_t palette;   // the output has the grey palette (entry i = i x 0x010101)
    const char *pixels;  // expected planes, NULL where the output has none
    const char *alpha;
    const char *mask;
    const char *pens;
};

constexpr uint32_t RED_T64 = 0x40FF0000;  // transparency 64: opacity 191
constexpr uint32_t RED = 0x00FF0000;

const GlyphCase kCases[] = {
    // 1-bit: the colour in the pixels, then 255 - transparency in the alpha, else the pen in the
    // pens, else the bits in the mask; the same in both passes.
    {"bits/pixels+mask/glyph", BITS1, PIXELS_MASK, 0, RED_T64, -1, 0, "cc.....cc.....cc.....ccc", nullptr,
     "11.....11.....11.....111", nullptr},
    {"bits/pixels+mask/effect", BITS1, PIXELS_MASK, 1, RED_T64, -1, 0, "cc.....cc.....cc.....ccc", nullptr,
     "11.....11.....11.....111", nullptr},
    {"bits/pixels+alpha/glyph", BITS1, PIXELS_ALPHA, 0, RED_T64, -1, 0, "cc.....cc.....cc.....ccc",
     "aa.....aa.....aa.....aaa", nullptr, nullptr},
    {"bits/alpha/effect", BITS1, ALPHA_ONLY, 1, RED_T64, -1, 0, nullptr, "aa.....aa.....aa.....aaa", nullptr,
     nullptr},
    {"bits/pens/glyph", BITS1, PEN_PLANE, 0, RED_T64, 0, 1, nullptr, nullptr, nullptr, "557777755777775577777555"},
    // 8-bit coverage: pens through the output palette in the glyph pass, through 256 entries of the
    // colour in effect passes and without a palette, at opacity 191 where not the transparent pen.
    {"cover/pixels+mask/glyph/palette", COVER8, PIXELS_MASK, 0, RED_T64, 0, 1, "hw.....ww.....ww.....www", nullptr,
     "11.....11.....11.....111", nullptr},
    {"cover/pixels+mask/effect/palette", COVER8, PIXELS_MASK, 1, RED_T64, 0, 1, "cc.....cc.....cc.....ccc",
     nullptr, "11.....11.....11.....111", nullptr},
    {"cover/pixels+alpha/glyph", COVER8, PIXELS_ALPHA, 0, RED_T64, 0, 0, "cc.....cc.....cc.....ccc",
     "aa.....aa.....aa.....aaa", nullptr, nullptr},
    {"cover/pixels+alpha/glyph/no transparent pen", COVER8, PIXELS_ALPHA, 0, RED_T64, -1, 0,
     "cccccccccccccccccccccccc", "aaaaaaaaaaaaaaaaaaaaaaaa", nullptr, nullptr},
    // Pen fonts into a pen plane (transparent pen 2): an effect pass makes every glyph pen p (5),
    // the glyph pass copies the glyph's pens; without a transparent pen the whole buffer,
    // background pen 0 too, in both.
    {"pens/pens/effect", PENS8, PEN_PLANE, 1, RED, 2, 1, nullptr, nullptr, nullptr, "557777755777775577777555"},
    {"pens/pens/glyph", PENS8, PEN_PLANE, 0, RED, 2, 1, nullptr, nullptr, nullptr, "347777734777773477777343"},
    {"pens/pens/effect/no transparent pen", PENS8, PEN_PLANE, 1, RED, -1, 1, nullptr, nullptr, nullptr,
     "340000034000003400000343"},
    {"pens/pens/glyph/no transparent pen", PENS8, PEN_PLANE, 0, RED, -1, 1, nullptr, nullptr, nullptr,
     "340000034000003400000343"},
    // A pen font on pixels goes the 8-bit way, its pens through the output's palette.
    {"pens/pixels+alpha/glyph", PENS8, PIXELS_ALPHA, 0, RED_T64, 0, 1, nullptr, nullptr, nullptr, nullptr},
    // 32-bit glyphs with a mask: the glyph pass copies their pixels through the mask, effect
    // passes draw only the colour.
    {"pix32 mask/pixels+mask/glyph", PIX32_MASK, PIXELS_MASK, 0, RED_T64, -1, 0, "gg.....gg.....gg.....ggg",
     nullptr, "11.....11.....11.....111", nullptr},
    {"pix32 mask/pixels+mask/effect", PIX32_MASK, PIXELS_MASK, 1, RED_T64, -1, 0, "cc.....cc.....cc.....ccc",
     nullptr, "11.....11.....11.....111", nullptr},
    {"pix32 mask/pixels+alpha/glyph", PIX32_MASK, PIXELS_ALPHA, 0, RED_T64, -1, 0, "gg.....gg.....gg.....ggg",
     "aa.....aa.....aa.....aaa", nullptr, nullptr},
    {"pix32 mask/alpha/effect", PIX32_MASK, ALPHA_ONLY, 1, RED_T64, -1, 0, nullptr, "aa.....aa.....aa.....aaa",
     nullptr, nullptr},
    // 32-bit glyphs with alpha and no effects: the pixels copied whole, the alpha copied (opaque
    // colour) or scaled by 191.
    {"pix32 alpha/pixels+alpha/opaque", PIX32_ALPHA, PIXELS_ALPHA, 0, RED, -1, 0, "ggxxxxxggxxxxxggxxxxxggg",
     "hF.....FF.....FF.....FFF", nullptr, nullptr},
    {"pix32 alpha/pixels+alpha/transparent", PIX32_ALPHA, PIXELS_ALPHA, 0, RED_T64, -1, 0,
     "ggxxxxxggxxxxxggxxxxxggg", "qa.....aa.....aa.....aaa", nullptr, nullptr},
    {"pix32 alpha/alpha/opaque", PIX32_ALPHA, ALPHA_ONLY, 1, RED, -1, 0, nullptr, "hF.....FF.....FF.....FFF", nullptr,
     nullptr},
    // With effects the glyph is composited over what is there, updating the alpha.
    {"pix32 alpha fx/pixels+alpha", PIX32_ALPHA_FX, PIXELS_ALPHA, 0, RED_T64, -1, 0, "gg.....gg.....gg.....ggg",
     "hF.....FF.....FF.....FFF", nullptr, nullptr},
};

struct Glyphs : NoAdapter {};

TEST_F(Glyphs, EveryBufferOnEveryOutput)
{
    uint32_t grey[256];
    for (uint32_t i = 0; i < 256; i++)
        grey[i] = i * 0x010101;
    for (const GlyphCase &c : kCases) {
        SCOPED_TRACE(c.name);
        RunRenderState s{};
        s.bufW = W, s.bufH = H, s.outW = W, s.outH = H;
        s.transparentPen = c.transparentPen;
        s.palette = c.palette ? grey : nullptr;
        s.penBlitModes[0] = c.transparentPen >= 0 ? 11 : 0;
        s.penBlitModes[1] = c.transparentPen >= 0 ? 10 : 0;
        if (c.output == PIXELS_MASK || c.output == PIXELS_ALPHA)
            s.pixels = pixelsOf(colours(std::string(W * H, '.')), W, H);
        if (c.output == PIXELS_MASK)
            s.mask = gfx_AllocMask(nullptr, W, H, 1, nullptr, 0);
        if (c.output == PIXELS_ALPHA || c.output == ALPHA_ONLY)
            s.alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
        if (c.output == PEN_PLANE)
            s.pens = planeWith(BITMAP_PENS, W, H, Bytes(W * H, 7));

        EngineBitmap *bits = nullptr, *bytesBuf = nullptr;
        switch (c.buffer) {
        case BITS1: s.glyphDepth = 1, bits = s.bitMask = maskFrom(kBits, W, H); break;
        case COVER8: s.glyphDepth = 8, s.antiAlias = 1, bytesBuf = s.coverage = planeWith(BITMAP_ALPHA, W, H,
                                                                                          bytes(kCover)); break;
        case PENS8: {
            s.glyphDepth = 4, s.penFont = 1;
            // A pen buffer is cleared to the transparent pen when there is one.
            std::string pensBuffer = kPens;
            for (char &ch : pensBuffer)
                if (ch == '.' && c.transparentPen > 0)
                    ch = char('0' + c.transparentPen);
            bytesBuf = s.coverage = planeWith(BITMAP_PENS, W, H, bytes(pensBuffer));
            break;
        }
        case PIX32_MASK:
            s.glyphDepth = 32;
            s.glyphPixels = pixelsOf(colours("ggxxxxxggxxxxxggxxxxxggg"), W, H);
            bits = s.glyphMask = maskFrom(kBits, W, H);
            break;
        case PIX32_ALPHA:
        case PIX32_ALPHA_FX:
            s.glyphDepth = 32, s.effects = c.buffer == PIX32_ALPHA_FX;
            s.glyphPixels = pixelsOf(colours("ggxxxxxggxxxxxggxxxxxggg"), W, H);
            bytesBuf = s.coverage = planeWith(BITMAP_ALPHA, W, H, bytes(kCover));
            break;
        }
        txt_DrawRunGlyph(bits, bytesBuf, 0, 0, W, H, c.color, 5, &s, c.effectPass);

        if (c.buffer == PENS8 && c.output == PIXELS_ALPHA) {
            // Pens 3 and 4 through the grey palette, opacity 191 where they are drawn.
            std::vector<uint32_t> want = colours(std::string(W * H, '.'));
            for (int32_t i = 0; i < W * H; i++)
                if (kPens[size_t(i)] != '.')
                    want[size_t(i)] = uint32_t(kPens[size_t(i)] - '0') * 0x010101;
            EXPECT_EQ(readColours(s.pixels, W, H), want);
            EXPECT_EQ(planeBytes(s.alpha, W, H), bytes("aa.....aa.....aa.....aaa"));
        } else {
            if (c.pixels) {
                EXPECT_EQ(readColours(s.pixels, W, H), colours(c.pixels));
            }
            if (c.alpha) {
                EXPECT_EQ(planeBytes(s.alpha, W, H), bytes(c.alpha));
            }
            if (c.mask) {
                EXPECT_EQ(maskString(s.mask, W, H), c.mask);
            }
            if (c.pens) {
                EXPECT_EQ(planeBytes(s.pens, W, H), bytes(c.pens));
            }
        }
        gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, nullptr);
        gfx_FreeBitmapSet(&s.glyphPixels, &bits, &bytesBuf, nullptr, nullptr);
    }
}

// A glyph hanging over the block's edges draws only its part inside; a glyph wholly outside
// draws nothing.
TEST_F(Glyphs, RectanglesAreClippedToBufferAndOutput)
{
    RunRenderState s{};
    s.bufW = W, s.bufH = H, s.outW = W, s.outH = H, s.glyphDepth = 1, s.transparentPen = -1;
    s.alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
    EngineBitmap *bits = maskFrom(kBits, W, H);
    txt_DrawRunGlyph(bits, nullptr, 3, 2, W, H, RED, 0, &s, 0);
    EXPECT_EQ(planeBytes(s.alpha, W, H), bytes("...............FF.....FF")) << "glyph rows 0-1 at x 3";
    txt_DrawRunGlyph(bits, nullptr, -4, -3, W, H, RED, 0, &s, 0);
    EXPECT_EQ(planeBytes(s.alpha, W, H)[0], 255) << "glyph (4, 3) at (0, 0)";
    EXPECT_EQ(planeBytes(s.alpha, W, H)[1], 255);
    const Bytes before = planeBytes(s.alpha, W, H);
    txt_DrawRunGlyph(bits, nullptr, W, 0, W, H, RED, 0, &s, 0);
    txt_DrawRunGlyph(bits, nullptr, 0, -H, W, H, RED, 0, &s, 0);
    EXPECT_EQ(planeBytes(s.alpha, W, H), before);
    gfx_FreeMask(bits);
    gfx_FreeAlpha(s.alpha);
}

// The styled glyph blit: pens through the palette, else pixels through alpha, mask or plainly,
// each within the clip rectangle; a clip that misses the cell draws nothing.
TEST_F(Glyphs, BlitGlyphCellKindsAndClip)
{
    uint32_t grey[256];
    for (uint32_t i = 0; i < 256; i++)
        grey[i] = i * 0x010101;
    EngineBitmap *pens = planeWith(BITMAP_PENS, 3, 1, {0, 128, 255});
    EngineBitmap *cell = pixelsOf({0x00FF00, 0x00FF00, 0x00FF00}, 3, 1);
    EngineBitmap *cellAlpha = planeWith(BITMAP_ALPHA, 3, 1, {0, 128, 255});
    EngineBitmap *cellMask = maskOf({"1.1"});
    struct Row {
        const char *name;
        EngineBitmap *source, *alpha, *mask, *pens;
        Rect clip;
        bool useClip;
        std::vector<uint32_t> pixels;
        Bytes alphaAfter;  // the target alpha, given to the pen-plane case only
    } rows[] = {
        {"pens", nullptr, nullptr, nullptr, pens, {}, false, {0x000080, 0x808080, 0xFFFFFF}, {0, 200, 200}},
        {"pens clipped", nullptr, nullptr, nullptr, pens, {2, 0, 5, 5}, true, {0x000080, 0x000080, 0xFFFFFF},
         {0, 0, 200}},
        {"pens missed", nullptr, nullptr, nullptr, pens, {0, 1, 3, 1}, true, {0x000080, 0x000080, 0x000080},
         {0, 0, 0}},
        {"through alpha", cell, cellAlpha, nullptr, nullptr, {}, false, {0x000080, 0x007F40, 0x00FF00}, {}},
        {"through mask", cell, nullptr, cellMask, nullptr, {}, false, {0x00FF00, 0x000080, 0x00FF00}, {}},
        {"plain", cell, nullptr, nullptr, nullptr, {}, false, {0x00FF00, 0x00FF00, 0x00FF00}, {}},
        {"plain missed", cell, nullptr, nullptr, nullptr, {3, 0, 2, 1}, true, {0x000080, 0x000080, 0x000080}, {}},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.name);
        EngineBitmap *target = pixelsOf({0x000080, 0x000080, 0x000080}, 3, 1);
        EngineBitmap *targetAlpha = r.pens ? gfx_AllocAlpha(3, 1, 1, nullptr, 0) : nullptr;
        txt_BlitGlyphCell(r.source, 0, 0, target, 0, 0, 3, 1, 3, 1, 3, 1, r.pens ? targetAlpha : r.alpha, r.mask,
                          r.pens, grey, 0, 200, r.useClip ? &r.clip : nullptr);
        EXPECT_EQ(readColours(target, 3, 1), r.pixels);
        if (targetAlpha) {
            EXPECT_EQ(planeBytes(targetAlpha, 3, 1), r.alphaAfter);
        }
        if (targetAlpha)
            gfx_FreeAlpha(targetAlpha);
        gfx_FreePixelBitmap(target);
    }
    // A pen plane without a target alpha records the drawn pens in the target mask.
    EngineBitmap *target = pixelsOf({0x000080, 0x000080, 0x000080}, 3, 1);
    EngineBitmap *targetMask = gfx_AllocMask(nullptr, 3, 1, 1, nullptr, 0);
    txt_BlitGlyphCell(nullptr, 1, 0, target, 0, 0, 3, 1, 3, 1, 3, 1, nullptr, targetMask, pens, grey, 0, 255,
                      nullptr);
    EXPECT_EQ(readColours(target, 3, 1), (std::vector<uint32_t>{0x808080, 0xFFFFFF, 0x000080}));
    EXPECT_EQ(maskString(targetMask, 3, 1), "11.");
    gfx_FreeMask(targetMask);
    gfx_FreePixelBitmap(target);
    gfx_FreeMask(cellMask);
    gfx_FreeAlpha(cellAlpha);
    gfx_FreePixelBitmap(cell);
    gfx_FreePenPlane(pens);
}

// The soft shadow is the soft mask of radius 5 (10 pixels larger than the glyph) drawn at the
// offset glyph's place less 5 and the spread, merged into the alpha where it is not 0.
TEST_F(Glyphs, SoftShadowIsTheSoftMaskAtTheOffsetPlace)
{
    const int32_t gw = 4, gh = 3, ow = 30, oh = 24;
    EngineBitmap *glyphAlpha = planeWith(BITMAP_ALPHA, gw, gh, Bytes(gw * gh, 255));
    struct Row {
        int32_t x, y, dx, dy, minLeft, minTop, spread, transparency;
    } rows[] = {{8, 6, 2, 3, 0, 0, 0, 0}, {6, 5, 1, 1, -2, -1, 3, 100}, {0, 0, -2, -2, 0, 0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.x * 100 + r.spread);
        RunRenderState s{};
        s.outW = ow, s.outH = oh, s.minLeft = r.minLeft, s.minTop = r.minTop;
        s.pixels = pixelsOf(std::vector<uint32_t>(size_t(ow * oh), 0x000080), ow, oh);
        s.alpha = gfx_AllocAlpha(ow, oh, 1, nullptr, 0);
        EXPECT_EQ(txt_DrawSoftShadow(glyphAlpha, &s, r.x, r.y, r.dx, r.dy, gw, gh, 0x00FF8000, r.transparency,
                                     r.spread),
                  0);
        EngineBitmap *soft = gfx_BuildSoftMask(glyphAlpha, nullptr, nullptr, -1, 0, 0, gw, gh, 255 - r.transparency,
                                               0, 0, 5.0, 5.0 / 3.0);
        ASSERT_NE(soft, nullptr);
        const Bytes m = planeBytes(soft, gw + 10, gh + 10);
        const int32_t left = r.x - r.minLeft + r.dx - 5 - r.spread, top = r.y - r.minTop + r.dy - 5 - r.spread;
        const Bytes alpha = planeBytes(s.alpha, ow, oh);
        const std::vector<uint32_t> px = readColours(s.pixels, ow, oh);
        int32_t covered = 0;
        for (int32_t y = 0; y < oh; y++) {
            for (int32_t x = 0; x < ow; x++) {
                const int32_t mx = x - left, my = y - top;
                const bool inside = mx >= 0 && my >= 0 && mx < gw + 10 && my < gh + 10;
                const uint8_t want = inside ? m[size_t(my * (gw + 10) + mx)] : 0;
                ASSERT_EQ(alpha[size_t(y * ow + x)], want) << x << "," << y;
                ASSERT_EQ(px[size_t(y * ow + x)], want ? 0xFF8000u : 0x000080u) << x << "," << y;
                covered += want != 0;
            }
        }
        EXPECT_GT(covered, gw * gh);
        gfx_FreeAlpha(soft);
        gfx_FreeAlpha(s.alpha);
        gfx_FreePixelBitmap(s.pixels);
    }
    gfx_FreeAlpha(glyphAlpha);
}

// Without memory for the soft mask there is no shadow, and no error.
TEST_F(Glyphs, NoSoftMaskNoShadow)
{
    EngineBitmap *glyphAlpha = planeWith(BITMAP_ALPHA, 4, 3, Bytes(12, 255));
    RunRenderState s{};
    s.outW = 20, s.outH = 20;
    s.alpha = gfx_AllocAlpha(20, 20, 1, nullptr, 0);
    os_FailNthAlloc(100000);
    EXPECT_EQ(txt_DrawSoftShadow(glyphAlpha, &s, 5, 5, 0, 0, 4, 3, 0, 0, 0), 0);
    const uint32_t allocations = os_FailNthAlloc(0);
    ASSERT_GT(allocations, 0u);
    ASSERT_NE(planeBytes(s.alpha, 20, 20), Bytes(400, 0));
    gfx_FillPlaneRect(s.alpha, 0, 0, 20, 20, 0);
    for (uint32_t n = 1; n <= allocations; n++) {
        os_FailNthAlloc(n);
        EXPECT_EQ(txt_DrawSoftShadow(glyphAlpha, &s, 5, 5, 0, 0, 4, 3, 0, 0, 0), 0);
        os_FailNthAlloc(0);
        EXPECT_EQ(planeBytes(s.alpha, 20, 20), Bytes(400, 0)) << n;
    }
    gfx_FreeAlpha(s.alpha);
    gfx_FreeAlpha(glyphAlpha);
}

// Rows of a 32-bit glyph set (pixels, mask copied bit for bit, alpha) go to another set, cut to
// both sizes.
TEST_F(Glyphs, CopyGlyphRowCopiesTheSetClipped)
{
    EngineBitmap *p = pixelsOf({1, 2, 3, 4, 5, 6}, 3, 2);
    EngineBitmap *m = maskOf({"1.1", ".1."});
    EngineBitmap *a = planeWith(BITMAP_ALPHA, 3, 2, {10, 20, 30, 40, 50, 60});
    EngineBitmap *tp = pixelsOf(std::vector<uint32_t>(4, 9), 2, 2);
    EngineBitmap *tm = maskOf({"11", "11"});
    EngineBitmap *ta = planeWith(BITMAP_ALPHA, 2, 2, {7, 7, 7, 7});
    // Source row 1 from x 1 to the target at (0, 1), three wide: cut to two by both widths.
    txt_CopyGlyphRow(p, m, a, 1, 1, tp, tm, ta, 0, 1, 3, 1, 3, 2, 2, 2);
    EXPECT_EQ(readColours(tp, 2, 2), (std::vector<uint32_t>{9, 9, 5, 6}));
    EXPECT_EQ(maskString(tm, 2, 2), "111.");
    EXPECT_EQ(planeBytes(ta, 2, 2), (Bytes{7, 7, 50, 60}));
    // Off the target's bottom and with a negative target x.
    txt_CopyGlyphRow(p, m, a, 0, 0, tp, tm, ta, -2, 0, 3, 5, 3, 2, 2, 2);
    EXPECT_EQ(readColours(tp, 2, 2), (std::vector<uint32_t>{3, 9, 6, 6}));
    EXPECT_EQ(maskString(tm, 2, 2), "11..");
    EXPECT_EQ(planeBytes(ta, 2, 2), (Bytes{30, 7, 60, 60}));
    for (EngineBitmap *b : {p, tp})
        gfx_FreePixelBitmap(b);
    gfx_FreeMask(m);
    gfx_FreeMask(tm);
    gfx_FreeAlpha(a);
    gfx_FreeAlpha(ta);
}

}  // namespace
