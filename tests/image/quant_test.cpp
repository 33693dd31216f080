// The quantiser and its front ends: pixel reading by byte order, exact colours, the median cut's
// rules, the transparency and blending cases, the transparent-pen exchange and the bitmap front
// end's sources, results and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/test_adapter.h"
#include "image/img_quant.h"
#include "vm/err/err_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

// A request over an RGB24 buffer of w x h into pens of the same size.
struct QRun {
    Bytes src;
    Bytes pens;
    uint32_t palette[256] = {};
    int32_t count = 0;
    // The request points into src, pens, palette and count of the same object. A QRun must
    // therefore stay where it was built: the request in a copy would still write to the first
    // object.
    QuantizeRequest req{};

    QRun(const std::vector<Rgb> &pixels, int32_t w, int32_t h, int32_t n)
    {
        for (const Rgb &p : pixels) {
            src.push_back(p.r);
            src.push_back(p.g);
            src.push_back(p.b);
        }
        // 0xEE is above every pen count used with this struct, so a pen that was not written can
        // be told from a result.
        pens.assign(size_t(w) * h, 0xEE);
        // The allowed number of colours goes in through count, and the number made comes back in
        // the same variable.
        count = n;
        req.srcPixels = src.data();
        req.srcTransPen = -1;
        req.srcFormat = PIXFMT_RGB24;
        req.srcBytesPerPixel = 3;
        req.width = w, req.height = h;
        req.srcPixelsPerRow = w;
        req.dstBytesPerRow = w;
        req.dstPens = pens.data();
        req.palette = palette;
        req.colorCount = &count;
        // The value -1 switches an option off. A test turns on what it needs between construction
        // and go().
        req.transColor = -1;
        req.transPenOut = -1;
        req.alphaValue = -1;
        req.solidColor = -1;
        req.alphaThreshold = 128;
    }
    void go()
    {
        // For requests that should succeed. The out-of-memory test calls the quantiser itself,
        // because there a result of 0 is expected.
        img_QuantizeToPens(&req);
        ASSERT_EQ(req.result, 1);
    }
};

uint32_t rgb(const Rgb &c)
{
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

// ------------------------------------------------------------------------------------------------
// Reading pixels

TEST(ReadPixelRGB, EveryFormatFromBytes)
{
    uint32_t pal[256] = {};
    // The top byte is set to show that only the lower three bytes of a palette entry are read.
    pal[7] = 0xFF123456;
    // The bytes are in memory order. For format 0, 7C 1F is the word 0x7C1F: five bits each of red
    // 31, green 0 and blue 31, and 31 << 3 = 0xF8. The low bits stay zero and are not filled up to
    // 0xFF. A six-bit green of 63 gives 63 << 2 = 0xFC.
    struct Case {
        int32_t format;
        Bytes bytes;
        Rgb want;
    } cases[] = {
        {0, {0x7C, 0x1F}, {0xF8, 0x00, 0xF8}},       // 0 11111 00000 11111
        {0, {0x03, 0xE0}, {0x00, 0xF8, 0x00}},
        {1, {0x7C, 0x01}, {0x08, 0x00, 0xF8}},       // blue 11111, red 00001
        {2, {0x1F, 0x7C}, {0xF8, 0x00, 0xF8}},       // format 0 low byte first
        {3, {0x01, 0x7C}, {0x08, 0x00, 0xF8}},
        {4, {0xF8, 0x00}, {0xF8, 0x00, 0x00}},
        {4, {0x07, 0xE0}, {0x00, 0xFC, 0x00}},
        {4, {0x00, 0x1F}, {0x00, 0x00, 0xF8}},
        {5, {0xF8, 0x01}, {0x08, 0x00, 0xF8}},
        {6, {0xE0, 0x07}, {0x00, 0xFC, 0x00}},       // RGB565 of a little-endian X server
        {7, {0x01, 0xF8}, {0x08, 0x00, 0xF8}},
        {8, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {9, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
        {10, {0xAA, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {11, {0x33, 0x22, 0x11, 0xAA}, {0x11, 0x22, 0x33}},
        {12, {0x11, 0x22, 0x33, 0xAA}, {0x11, 0x22, 0x33}},
        {13, {0xAA, 0x33, 0x22, 0x11}, {0x11, 0x22, 0x33}},
        {14, {7}, {0x12, 0x34, 0x56}},
    };
    for (const Case &c : cases) {
        // The output starts with three different values, so a channel that was not written is
        // noticed.
        uint8_t out[3] = {1, 2, 3};
        img_ReadPixelRGB(c.bytes.data(), c.format, pal, out);
        EXPECT_EQ(out[0], c.want.r) << "format " << c.format;
        EXPECT_EQ(out[1], c.want.g) << "format " << c.format;
        EXPECT_EQ(out[2], c.want.b) << "format " << c.format;
    }
}

TEST(ReadPixelRGB, AgreesWithTheGraphicsCorePacking)
{
    const uint32_t colors[] = {0xFF000000, 0x00FFFFFF, 0x80123456, 0x00F0A50C, 0x7F0F5AC3};
    // The range covers the direct colour formats only, which is why no palette is passed to the
    // reader.
    for (int32_t f = 0; f <= PIXFMT_ABGR32; f++)
        for (uint32_t c : colors) {
            uint8_t buf[4];
            gfx_StorePixel(buf, f, gfx_PackColor(c, f, 1));
            uint8_t out[3];
            img_ReadPixelRGB(buf, f, nullptr, out);
            // The reference is the colour after packing, not c itself, because the 15 and 16 bit
            // formats drop low bits: a red of 0x12 comes back as 0x10 from five bits.
            uint32_t want = gfx_UnpackColor(gfx_PackColor(c, f, 1), f, 0) & 0xFFFFFF;
            EXPECT_EQ((uint32_t(out[0]) << 16) | (uint32_t(out[1]) << 8) | out[2], want)
                << "format " << f << " colour " << std::hex << c;
        }
}

// ------------------------------------------------------------------------------------------------
// Exact colours and the median cut

TEST(Quantize, FewColoursKeptExactlyInOrderOfFirstAppearance)
{
    // Six pixels but four different colours, exactly the number allowed, so the exact pass still
    // applies. It finds the palette entry for each new colour as it goes, and dithering changes
    // nothing because there is no error to spread.
    std::vector<Rgb> px = {{9, 9, 9}, {200, 1, 3}, {9, 9, 9}, {0, 0, 255}, {200, 1, 3}, {17, 18, 19}};
    for (int32_t dither = 0; dither <= 1; dither++) {
        QRun r(px, 3, 2, 4);
        r.req.dither = dither;
        r.go();
        EXPECT_EQ(r.count, 4);
        EXPECT_EQ(r.req.transPenOut, -1);
        EXPECT_EQ(r.palette[0], 0x090909u);
        EXPECT_EQ(r.palette[1], 0xC80103u);
        EXPECT_EQ(r.palette[2], 0x0000FFu);
        EXPECT_EQ(r.palette[3], 0x111213u);
        EXPECT_EQ(r.pens, (Bytes{0, 1, 0, 2, 1, 3}));
    }
}

TEST(Quantize, OneColourMoreGoesThroughTheMedianCut)
{
    // Five colours for four pens: the exact pass gives up and the histogram takes over.
    std::vector<Rgb> px = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    QRun r(px, 5, 1, 4);
    r.go();
    EXPECT_EQ(r.count, 4);
    // Cut colours are cell centres, never the exact inputs.
    bool anyExact = false;
    for (int32_t i = 0; i < 4; i++)
        for (const Rgb &c : px)
            anyExact |= r.palette[i] == rgb(c);
    EXPECT_FALSE(anyExact);
    for (uint8_t p : r.pens)
        EXPECT_LT(p, 4);
}

TEST(Quantize, ExactPassGivesTransparentPixelsTheirEntryAndTheTransparentPenFollows)
{
    std::vector<Rgb> px = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // Only the middle pixel is transparent. The three colours take entries 0 to 2, the transparent
    // pen comes next as 3, and count includes it. Pen 1 has a colour but no pixel uses it, since
    // that pixel was given pen 3.
    Bytes alpha = {255, 0, 255};
    QRun r(px, 3, 1, 4);
    r.req.alpha = alpha.data();
    r.req.alphaBytesPerRow = 3;
    r.req.transColor = 0x00ABCDEF;
    r.go();
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.palette[1], 0x040506u);  // the transparent pixel's colour still has its entry
    EXPECT_EQ(r.palette[3], 0xABCDEFu);
    EXPECT_EQ(r.req.transPenOut, 3);
    EXPECT_EQ(r.pens, (Bytes{0, 3, 2}));
}

TEST(Quantize, ExactLimitIsOneLessWithTransparency)
{
    // Four colours fit four pens, but not three pens and a transparent one.
    std::vector<Rgb> px = {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {255, 255, 255}};
    // The top four bits are set, so all four pixels are visible. The mere presence of a mask
    // reserves a pen, though, leaving three for the colours, and the fourth colour forces the
    // median cut.
    Bytes mask = {0xF0};
    QRun r(px, 4, 1, 4);
    r.req.mask = mask.data();
    r.req.maskBytesPerRow = 2;
    r.req.transColor = 0;
    r.go();
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.req.transPenOut, 3);
    EXPECT_NE(r.palette[0], 0u);  // cut colours (cell centres), not the exact keys
}

TEST(Quantize, HistogramCellsSaturate)
{
    // Two colours of neighbouring cells averaged by one box: 70000 and 65535 pixels weigh alike
    // once the first cell stops at 65535.
    const int32_t w = 1000, h = 136;
    std::vector<Rgb> px(size_t(w) * h, Rgb{0, 0, 0});
    for (size_t i = 70000; i < px.size(); i++)
        px[i] = Rgb{0, 0, 8};
    ASSERT_EQ(px.size() - 70000, 66000u);
    QRun r(px, w, h, 1);
    r.go();
    ASSERT_EQ(r.count, 1);
    // Centres 4 and 12, equal weights: (4 + 12) / 2 = 8.
    EXPECT_EQ(r.palette[0] & 0xFF, 8u);
}

TEST(Quantize, BoxThatCannotSplitIsNotPicked)
{
    // Three colours in one histogram cell: one box of no volume, so one colour though two are asked.
    std::vector<Rgb> px = {{0, 0, 0}, {1, 1, 1}, {2, 3, 2}};
    QRun r(px, 3, 1, 2);
    r.go();
    EXPECT_EQ(r.count, 1);
    // A histogram cell is 8 wide in red and blue and 4 wide in green, so the centre of the first
    // one is 4, 2, 4.
    EXPECT_EQ(r.palette[0], 0x040204u);
    EXPECT_EQ(r.pens, (Bytes{0, 0, 0}));
}

TEST(Quantize, EmptyHistogramGivesWhite)
{
    // Every pixel is the colour key, so nothing is counted.
    std::vector<Rgb> px(300);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = Rgb{uint8_t(i), uint8_t(i >> 8), 7};
    Bytes alpha(px.size(), 0);
    QRun r(px, 300, 1, 4);
    r.req.alpha = alpha.data();
    r.req.alphaBytesPerRow = 300;
    r.req.transColor = 0;
    r.go();
    EXPECT_EQ(r.palette[0], 0xFFFFFFu);
    // The single white entry is pen 0, so the transparent pen follows as 1 and every pixel gets
    // it.
    EXPECT_EQ(r.req.transPenOut, 1);
    for (uint8_t p : r.pens)
        EXPECT_EQ(p, 1);
}

TEST(Quantize, GivenPaletteNearestByWeightedDistanceEarliestWinsTies)
{
    // Entries 1 and 2 are the same grey. The middle pixel is equally far from both and must take
    // the lower one.
    uint32_t pal[4] = {0x000000, 0x808080, 0x808080, 0xFFFFFF};
    std::vector<Rgb> px = {{10, 10, 10}, {120, 130, 125}, {250, 250, 250}};
    QRun r(px, 3, 1, 4);
    std::memcpy(r.palette, pal, sizeof pal);
    // With remap set, the palette is input: it is filled before go(), and the number of entries is
    // not changed.
    r.req.remap = 1;
    r.go();
    EXPECT_EQ(r.pens, (Bytes{0, 1, 3}));
    EXPECT_EQ(r.count, 4);
}

TEST(Quantize, DitherSpreadsTheErrorAlongTheRow)
{
    // Mid grey onto black and white: the pens alternate and the row averages near grey.
    std::vector<Rgb> px(64, Rgb{128, 128, 128});
    QRun r(px, 64, 1, 2);
    r.palette[0] = 0x000000, r.palette[1] = 0xFFFFFF;
    r.req.remap = 1;
    r.req.dither = 1;
    r.go();
    // The pens are 0 for black and 1 for white, so their sum counts the white ones. An even split
    // of 64 is 32, and the limits allow four either way.
    int32_t white = 0;
    for (uint8_t p : r.pens)
        white += p;
    EXPECT_GE(white, 28);
    EXPECT_LE(white, 36);
    // The first pixel's error is about half the range, enough to push its neighbour to the other
    // colour.
    EXPECT_NE(r.pens[0], r.pens[1]);
}

TEST(Quantize, RunsOutOfMemoryBeforeWritingAPen)
{
    std::vector<Rgb> px(600);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = Rgb{uint8_t(i), uint8_t(i * 7), uint8_t(i >> 2)};
    // Each round refuses the next allocation in turn, on a fresh request. The 600 colours against
    // 16 pens take the request past the exact pass and through the dithered path.
    for (uint32_t n = 1; n <= 6; n++) {
        QRun r(px, 600, 1, 16);
        r.req.dither = 1;
        os_FailNthAlloc(n);
        img_QuantizeToPens(&r.req);
        // Passing 0 ends the failing and returns how many allocations were made. Fewer than n
        // means that the refused one was never reached, so this round must have succeeded and
        // there is nothing left to try.
        uint32_t made = os_FailNthAlloc(0);
        if (made < n) {
            EXPECT_EQ(r.req.result, 1);
            break;
        }
        EXPECT_EQ(r.req.result, 0) << "allocation " << n;
        // The filler is intact, so a failed request leaves the destination as it was.
        EXPECT_EQ(r.pens, Bytes(600, 0xEE)) << "allocation " << n;
    }
}

// ------------------------------------------------------------------------------------------------
// img_RemapToPalette: the cases of the palette's transparent pen, blend, alpha and solid colour

struct Argb {
    std::vector<uint32_t> words;  // engine words
    // A view of the same memory, valid only while the vector is neither resized nor destroyed.
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(words.data()); }
};

TEST(Remap, OntoAPaletteWithATransparentPen)
{
    gfx_SetDisplayAdapter(nullptr);
    uint32_t pal[256] = {};
    pal[0] = 0x000000, pal[1] = 0xFF0000, pal[2] = 0x00FF00, pal[3] = 0x0000FF;
    const int32_t T = 1;
    uint32_t before[256];
    std::memcpy(before, pal, sizeof pal);
    // Pixel 1 is opaque and matches entry 1 exactly, and pixel 5 is almost the same red, but pen 1
    // is the transparent one. Both must settle for another pen, since otherwise they would
    // disappear. Pixel 4 has the same red with alpha 0 and is the one that gets it.
    Argb src{{0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00FF0000, 0xFFFE0101}};
    EngineBitmap *alpha = gfx_AllocAlpha(6, 1, 0, nullptr, 0);
    uint8_t *ap;
    int32_t abpr;
    uintptr_t t = gfx_LockBitmap(alpha, &ap, &abpr, 1);
    // The plane receives the top byte of each word, so the alpha that decides about transparency
    // is passed separately from the pixels.
    for (int32_t i = 0; i < 6; i++)
        ap[i] = uint8_t(src.words[i] >> 24);
    gfx_UnlockBitmap(t);
    Bytes pens(6, 0xEE);
    int32_t count = 4, tp = 99;
    ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 6, 1, 6, 6, pal, T,
                                 nullptr, alpha, &count, -1, REMAP_TOPALETTE, &tp, -1),
              1);
    EXPECT_EQ(tp, T);
    EXPECT_EQ(pens[4], T);  // the transparent pixel
    for (int32_t i : {0, 1, 2, 3, 5})
        EXPECT_NE(pens[i], T) << i;
    EXPECT_EQ(pens[0], 0);
    EXPECT_EQ(pens[2], 2);
    EXPECT_EQ(pens[3], 3);
    // Mapping onto a given palette must not alter its four entries.
    EXPECT_EQ(0, std::memcmp(pal, before, 4 * sizeof(uint32_t)));
    gfx_FreeAlpha(alpha);
}

TEST(Remap, QuantisingWithATransparentPenMovesThatPensColour)
{
    gfx_SetDisplayAdapter(nullptr);
    // Three exact colours and a mask: pens 0-2 and the quantiser's transparent pen 3; T = 1.
    Argb src{{0xFF111111, 0xFF222222, 0xFF333333, 0xFF111111}};
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 1, 0, nullptr, 0);
    uint8_t *mp;
    int32_t mbpr;
    uintptr_t t = gfx_LockBitmap(mask, &mp, &mbpr, 1);
    mp[0] = 0xE0;  // the last pixel is transparent
    gfx_UnlockBitmap(t);
    // The value is the colour for the transparent pen, where -1 means none was given and leaves
    // that entry 0.
    for (int32_t value : {-1, 0x00ABCDEF}) {
        uint32_t pal[256] = {};
        Bytes pens(4, 0xEE);
        int32_t count = 4, tp = 99;
        ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 4, 1, 4, 4, pal,
                                     1, mask, nullptr, &count, value, 0, &tp, -1),
                  1);
        EXPECT_EQ(tp, 1);
        EXPECT_EQ(count, 4);
        // The quantiser first gives 0, 1, 2 and the transparent 3. The caller wants pen 1 to be
        // transparent, so pens 1 and 3 trade places in the pixels and in the palette, and the
        // visible colours come out the same as before.
        EXPECT_EQ(pens, (Bytes{0, 3, 2, 1}));
        EXPECT_EQ(pal[0], 0x111111u);
        EXPECT_EQ(pal[3], 0x222222u);  // the colour that would have had pen 1
        EXPECT_EQ(pal[2], 0x333333u);
        EXPECT_EQ(pal[1], value == -1 ? 0u : 0xABCDEFu);
    }
    gfx_FreeMask(mask);
}

TEST(Remap, TransparentPenEqualToTheLastPenExchangesNothing)
{
    gfx_SetDisplayAdapter(nullptr);
    Argb src{{0xFF111111, 0xFF222222, 0xFF333333, 0xFF111111}};
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 1, 0, nullptr, 0);
    uint8_t *mp;
    int32_t mbpr;
    uintptr_t t = gfx_LockBitmap(mask, &mp, &mbpr, 1);
    mp[0] = 0xE0;
    gfx_UnlockBitmap(t);
    uint32_t pal[256] = {};
    Bytes pens(4, 0xEE);
    int32_t count = 4, tp = 99;
    ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 4, 1, 4, 4, pal, 3,
                                 mask, nullptr, &count, -1, 0, &tp, -1),
              1);
    // The quantiser puts its transparent pen last, which is already the pen asked for, so pens and
    // colours keep their first numbering.
    EXPECT_EQ(tp, 3);
    EXPECT_EQ(pens, (Bytes{0, 1, 2, 3}));
    gfx_FreeMask(mask);
}

TEST(Remap, BlendModeKeepsReplacesOrMixes)
{
    gfx_SetDisplayAdapter(nullptr);
    uint32_t pal[256] = {0x000000, 0xFFFFFF, 0x808080, 0x404040};
    Argb src{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    EngineBitmap *alpha = gfx_AllocAlpha(4, 1, 0, nullptr, 0);
    uint8_t *ap;
    int32_t abpr;
    uintptr_t t = gfx_LockBitmap(alpha, &ap, &abpr, 1);
    ap[0] = 0, ap[1] = 255, ap[2] = 128, ap[3] = 64;
    gfx_UnlockBitmap(t);
    // With blending these are input as well as output: the background is looked up through them in
    // the same palette. The first two start on the dark grey and the last two on black.
    Bytes pens = {3, 3, 0, 0};
    int32_t count = 4;
    ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 4, 1, 4, 4, pal, -1,
                                 nullptr, alpha, &count, -1, REMAP_TOPALETTE | REMAP_BLEND, nullptr, -1),
              1);
    EXPECT_EQ(pens[0], 3);  // alpha 0 leaves the pen
    EXPECT_EQ(pens[1], 1);  // alpha 255 replaces it
    EXPECT_EQ(pens[2], 2);  // 0 + (255 * 128 >> 8) = 127
    // 255 * 64 >> 8 = 63, and the nearest entry is the dark grey of 64.
    EXPECT_EQ(pens[3], 3);  // 63
    // With an alpha value the factor is value x alpha / 255: 128 x 255 / 255 = 128 for alpha 255.
    pens = {3, 0, 0, 0};
    ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 4, 1, 4, 4, pal, -1,
                                 nullptr, alpha, &count, 128, REMAP_TOPALETTE | REMAP_BLEND | REMAP_ALPHAVALUE, nullptr,
                                 -1),
              1);
    EXPECT_EQ(pens[0], 3);
    EXPECT_EQ(pens[1], 2);
    // The fourth pixel is not checked. Its factor is 128 * 64 / 255 = 32, which gives 31, almost
    // midway between black and the dark grey.
    EXPECT_EQ(pens[2], 3);  // 128 x 128 / 255 = 64: 63
    gfx_FreeAlpha(alpha);
}

TEST(Remap, AlphaThresholdWithoutBlend)
{
    gfx_SetDisplayAdapter(nullptr);
    Argb src{{0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}};
    EngineBitmap *alpha = gfx_AllocAlpha(4, 1, 0, nullptr, 0);
    uint8_t *ap;
    int32_t abpr;
    uintptr_t t = gfx_LockBitmap(alpha, &ap, &abpr, 1);
    // Two pairs of neighbouring values, one pair on each side of the limits 128 and 10 that are
    // tried below.
    ap[0] = 128, ap[1] = 129, ap[2] = 10, ap[3] = 11;
    gfx_UnlockBitmap(t);
    uint32_t pal[256] = {0x000000, 0xFF0000, 0x00FF00};
    // A pixel is visible when its alpha is greater than the threshold, not when it is equal: with
    // 10, alpha 10 gets the transparent pen 2 and alpha 11 gets red, pen 1. The values -1 and 300
    // lie outside the range of a byte and act like 128.
    struct Case {
        int32_t threshold;
        Bytes want;
    } cases[] = {{-1, {2, 1, 2, 2}}, {10, {1, 1, 2, 1}}, {300, {2, 1, 2, 2}}};
    for (const Case &c : cases) {
        Bytes pens(4, 0xEE);
        int32_t count = 3, tp = 9;
        ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 4, 1, 4, 4, pal,
                                     2, nullptr, alpha, &count, -1, REMAP_TOPALETTE, &tp, c.threshold),
                  1);
        EXPECT_EQ(pens, c.want) << "threshold " << c.threshold;
    }
    gfx_FreeAlpha(alpha);
}

TEST(Remap, SolidColourWithAlphaValueOverCoverage)
{
    gfx_SetDisplayAdapter(nullptr);
    uint32_t pal[256] = {0x000000, 0xFFFFFF, 0x808080, 0x404040};
    // The source is a plane of coverage values, not of pens. The colour comes from the value
    // argument, whose top byte is its alpha.
    Bytes coverage = {0, 255, 255, 128};
    Bytes pens = {3, 3, 3, 0};
    int32_t count = 4;
    // White at alpha 255 over coverage; then white at alpha 128.
    ASSERT_EQ(img_RemapToPalette(coverage.data(), nullptr, -1, PIXFMT_PLANE8, 1, 0, 0, pens.data(), 0, 0, 3, 1, 4, 4, pal,
                                 -1, nullptr, nullptr, &count, int32_t(0xFFFFFFFF),
                                 REMAP_TOPALETTE | REMAP_SOLIDCOLOR | REMAP_ALPHAVALUE, nullptr, -1),
              1);
    EXPECT_EQ(pens, (Bytes{3, 1, 1, 0}));  // coverage 0 keeps the destination's colour
    pens = {0, 0, 0, 0};
    ASSERT_EQ(img_RemapToPalette(coverage.data(), nullptr, -1, PIXFMT_PLANE8, 1, 0, 0, pens.data(), 0, 0, 4, 1, 4, 4, pal,
                                 -1, nullptr, nullptr, &count, int32_t(0x80FFFFFF),
                                 REMAP_TOPALETTE | REMAP_SOLIDCOLOR | REMAP_ALPHAVALUE, nullptr, -1),
              1);
    // f = 255 x 128 / 255 = 128 gives 127; f = 128 x 128 / 255 = 64 gives 63.
    EXPECT_EQ(pens, (Bytes{0, 2, 2, 3}));
}

TEST(Remap, ReservePenStaysFree)
{
    std::vector<Rgb> px;
    // Forty different colours for seven free pens, so the median cut has to choose them.
    for (int32_t i = 0; i < 40; i++)
        px.push_back(Rgb{uint8_t(i * 6), uint8_t(255 - i * 6), uint8_t(i * 3)});
    QRun r(px, 40, 1, 8);
    // Written before the call, so that the check below shows the last entry was not touched. The
    // count still includes the reserved pen and stays 8.
    r.palette[7] = 0x00C0FFEE;
    r.req.reservePen = 1;
    r.go();
    EXPECT_EQ(r.count, 8);
    EXPECT_EQ(r.palette[7], 0x00C0FFEEu);
    for (uint8_t p : r.pens)
        EXPECT_LT(p, 7);
}

TEST(Remap, AllPensUsedMergesTheTwoMostAlike)
{
    gfx_SetDisplayAdapter(nullptr);
    uint32_t srcPal[256] = {};
    srcPal[0] = 0x000000, srcPal[1] = 0xFF0000, srcPal[2] = 0xFE0101, srcPal[3] = 0x0000FF, srcPal[9] = 0x123456;
    // The source's pen 9 is transparent and the target names no transparent pen. All four entries
    // are taken by visible pixels and the count may not grow, so one has to be given up.
    uint32_t pal[256] = {0x000000, 0xFF0000, 0xFE0101, 0x0000FF};
    Bytes src = {0, 1, 2, 3, 9, 9};
    Bytes pens(6, 0xEE);
    int32_t count = 4, tp = 99;
    ASSERT_EQ(img_RemapToPalette(src.data(), srcPal, 9, PIXFMT_PLANE8, 1, 0, 0, pens.data(), 0, 0, 6, 1, 6, 6, pal, -1,
                                 nullptr, nullptr, &count, -1, REMAP_TOPALETTE, &tp, -1),
              1);
    // Pens 1 and 2 are the nearest pair; pen 1 goes over to 2 and becomes the transparent pen.
    EXPECT_EQ(tp, 1);
    EXPECT_EQ(pens, (Bytes{0, 2, 2, 3, 1, 1}));
    EXPECT_EQ(count, 4);
}

TEST(Remap, UnusedPenBecomesTransparent)
{
    gfx_SetDisplayAdapter(nullptr);
    uint32_t srcPal[256] = {};
    srcPal[0] = 0x000000, srcPal[1] = 0x0000FF, srcPal[5] = 0x777777;
    // The visible pixels are black and blue and use pens 0 and 2. Red is left over, so it can
    // become the transparent pen without any visible pixel changing colour.
    uint32_t pal[256] = {0x000000, 0xFF0000, 0x0000FF};
    Bytes src = {0, 1, 5};
    Bytes pens(3, 0xEE);
    int32_t count = 3, tp = 99;
    ASSERT_EQ(img_RemapToPalette(src.data(), srcPal, 5, PIXFMT_PLANE8, 1, 0, 0, pens.data(), 0, 0, 3, 1, 3, 3, pal, -1,
                                 nullptr, nullptr, &count, -1, REMAP_TOPALETTE, &tp, -1),
              1);
    EXPECT_EQ(tp, 1);
    EXPECT_EQ(pens, (Bytes{0, 2, 1}));
}

TEST(Remap, KeepPaletteRestoresTheArray)
{
    gfx_SetDisplayAdapter(nullptr);
    Argb src{{0xFF102030, 0xFF405060}};
    uint32_t pal[256];
    // Every entry is different and none matches a pixel, so any write to the array that was not
    // undone is found.
    for (int32_t i = 0; i < 256; i++)
        pal[i] = 0xDEAD00 + uint32_t(i);
    uint32_t before[256];
    std::memcpy(before, pal, sizeof pal);
    Bytes pens(2, 0xEE);
    int32_t count = 16;
    ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 0, 0, pens.data(), 0, 0, 2, 1, 2, 2, pal, -1,
                                 nullptr, nullptr, &count, -1, REMAP_KEEPPALETTE, nullptr, -1),
              1);
    EXPECT_EQ(0, std::memcmp(pal, before, sizeof pal));
    // The quantiser still chose two colours and reports them, but the array holds the old entries
    // again. The pens therefore index colours that the caller does not get back here.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pens, (Bytes{0, 1}));
}

TEST(Remap, OffsetsApplyToSourceDestinationAndMask)
{
    gfx_SetDisplayAdapter(nullptr);
    // A 4 x 2 source; remap its 2 x 1 rectangle at (2, 1) to (1, 0) of a 3 x 1 destination.
    Argb src{{0, 0, 0, 0, 0, 0, 0xFF0000FF, 0xFFFF0000}};
    EngineBitmap *mask = gfx_AllocMask(nullptr, 4, 2, 1, nullptr, 0);
    // The mask is addressed with the source's coordinates: (2, 1) is the first pixel of the
    // rectangle. The second one is not visible.
    gfx_WritePixel(mask, 2, 1, MASKVISIBLE, 1);
    uint32_t pal[256] = {0x000000, 0xFF0000, 0x0000FF};
    Bytes pens(3, 0xEE);
    int32_t count = 3;
    ASSERT_EQ(img_RemapToPalette(src.bytes(), nullptr, -1, PIXFMT_NATIVE, 4, 2, 1, pens.data(), 1, 0, 2, 1, 4, 3, pal, 0,
                                 mask, nullptr, &count, -1, REMAP_TOPALETTE, nullptr, -1),
              1);
    // Blue lands on pen 2 at offset 1, the invisible pixel gets the transparent pen 0, and the pen
    // to the left of the rectangle keeps its filler.
    EXPECT_EQ(pens, (Bytes{0xEE, 2, 0}));
    gfx_FreeMask(mask);
}

// ------------------------------------------------------------------------------------------------
// img_QuantizeImage

struct QuantizeImage : gfxtest::AdapterTest {};

// Opaque words with red rising along x, green along y and blue along both, which gives far more
// colours than the pen counts used below. A test that needs transparency clears the alpha itself.
std::vector<uint32_t> gradient(int32_t w, int32_t h)
{
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            v.push_back(0xFF000000u | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | uint32_t((x + y) & 255));
    return v;
}

TEST(QuantizeImageRaw, ThirtyTwoBitIntoAPenPlaneWithAPaletteCopy)
{
    gfx_SetDisplayAdapter(nullptr);
    std::vector<uint32_t> raw = gradient(40, 30);
    raw[5] &= 0x00FFFFFF;  // transparent
    const std::vector<uint32_t> before = raw;
    EngineBitmap *plane = nullptr;
    uint32_t *pal = nullptr;
    int32_t tp = 99;
    ASSERT_EQ(img_QuantizeImage(nullptr, nullptr, nullptr, -1, raw.data(), 32, 40, 30, 16, 0, -1, nullptr, -1, nullptr,
                                nullptr, 0, 0, &plane, &pal, &tp, -1),
              0);
    ASSERT_TRUE(plane && pal);
    EXPECT_EQ(raw, before);
    // One of the 16 pens goes to the single transparent pixel. It is the last one, with colour 0,
    // and every other pixel must stay below 15.
    EXPECT_EQ(tp, 15);
    EXPECT_EQ(pal[15], 0u);
    uint8_t *pp;
    int32_t bpr;
    uintptr_t t = gfx_LockBitmap(plane, &pp, &bpr, 0);
    EXPECT_EQ(pp[5], 15);
    for (int32_t y = 0; y < 30; y++)
        for (int32_t x = 0; x < 40; x++)
            if (y * 40 + x != 5) {
                // Rows are addressed through the plane's own row length, which need not be 40.
                EXPECT_LT(pp[y * bpr + x], 15);
            }
    gfx_UnlockBitmap(t);
    gfx_FreePenPlane(plane);
    os_Free(pal);
}

TEST(QuantizeImageRaw, AlphaAgainstTheThreshold)
{
    gfx_SetDisplayAdapter(nullptr);
    // The alphas are 128, 129, 255 and 10. As in the remapper, a pixel has to exceed the
    // threshold: by default only the second and third do, while a threshold of 5 lets all four
    // through.
    std::vector<uint32_t> raw = {0x80FF0000, 0x81FF0000, 0xFF00FF00, 0x0A0000FF};
    uint32_t pal[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    struct Case {
        int32_t threshold;
        Bytes want;
    } cases[] = {{-1, {0, 1, 2, 0}}, {128, {0, 1, 2, 0}}, {5, {1, 1, 2, 3}}};
    for (const Case &c : cases) {
        EngineBitmap *plane = nullptr;
        int32_t tp = 99;
        ASSERT_EQ(img_QuantizeImage(nullptr, nullptr, nullptr, -1, raw.data(), 32, 4, 1, 4, 0, -1, pal, 0, nullptr,
                                    nullptr, 1, 0, &plane, nullptr, &tp, c.threshold),
                  0);
        EXPECT_EQ(tp, 0);
        uint8_t *pp;
        uintptr_t t = gfx_LockBitmap(plane, &pp, nullptr, 0);
        EXPECT_EQ(Bytes(pp, pp + 4), c.want) << "threshold " << c.threshold;
        gfx_UnlockBitmap(t);
        gfx_FreePenPlane(plane);
    }
}

TEST(QuantizeImageRaw, InPlaceStaysTrueColourWithAtMostNColours)
{
    gfx_SetDisplayAdapter(nullptr);
    std::vector<uint32_t> raw = gradient(64, 48);
    // No place for a pen plane is passed, which selects the in-place mode: each pixel is
    // overwritten with the colour of the pen it was given.
    ASSERT_EQ(img_QuantizeImage(nullptr, nullptr, nullptr, -1, raw.data(), 32, 64, 48, 8, 1, -1, nullptr, -1, nullptr,
                                nullptr, 0, 0, nullptr, nullptr, nullptr, -1),
              0);
    std::vector<uint32_t> distinct;
    for (uint32_t w : raw) {
        EXPECT_EQ(w >> 24, 0u);  // packed without alpha
        if (std::find(distinct.begin(), distinct.end(), w) == distinct.end())
            distinct.push_back(w);
    }
    EXPECT_LE(distinct.size(), 8u);
    // The lower limit guards against a result that keeps to the maximum merely by collapsing to
    // very few colours.
    EXPECT_GE(distinct.size(), 6u);
}

TEST(QuantizeImageRaw, EightBitPens)
{
    gfx_SetDisplayAdapter(nullptr);
    uint32_t srcPal[256] = {};
    srcPal[3] = 0x112233, srcPal[4] = 0x445566;
    // Pen 4 comes first in the data and so becomes pen 0 of the new palette, and pen 3 becomes pen
    // 1. New numbers follow the pixels, not the old palette.
    Bytes raw = {4, 3, 4, 4};
    EngineBitmap *plane = nullptr;
    uint32_t *pal = nullptr;
    ASSERT_EQ(img_QuantizeImage(nullptr, nullptr, srcPal, -1, raw.data(), 8, 2, 2, 256, 0, -1, nullptr, -1, nullptr,
                                nullptr, 0, 0, &plane, &pal, nullptr, -1),
              0);
    EXPECT_EQ(pal[0], 0x445566u);
    EXPECT_EQ(pal[1], 0x112233u);
    uint8_t *pp;
    int32_t bpr;
    uintptr_t t = gfx_LockBitmap(plane, &pp, &bpr, 0);
    EXPECT_EQ(pp[0], 0);
    EXPECT_EQ(pp[1], 1);
    EXPECT_EQ(pp[bpr], 0);
    gfx_UnlockBitmap(t);
    gfx_FreePenPlane(plane);
    os_Free(pal);
    // In place, pen sources are left alone.
    ASSERT_EQ(img_QuantizeImage(nullptr, nullptr, srcPal, -1, raw.data(), 8, 2, 2, 2, 0, -1, nullptr, -1, nullptr,
                                nullptr, 0, 0, nullptr, nullptr, nullptr, -1),
              0);
    EXPECT_EQ(raw, (Bytes{4, 3, 4, 4}));
}

TEST(QuantizeImageRaw, ErrorsAndCounts)
{
    gfx_SetDisplayAdapter(nullptr);
    std::vector<uint32_t> raw = gradient(8, 8);
    EngineBitmap *plane = nullptr;
    // The values lie on both sides of the permitted range of 1 to 256.
    for (int32_t n : {0, -5, 257, 1000})
        EXPECT_EQ(img_QuantizeImage(nullptr, nullptr, nullptr, -1, raw.data(), 32, 8, 8, n, 0, -1, nullptr, -1, nullptr,
                                    nullptr, 0, 0, &plane, nullptr, nullptr, -1),
                  ERR_WRONGUSAGE)
            << n;
    // Raw data is taken as 8 bit pens or 32 bit words. Other depths are refused before a plane is
    // made, as the null check below shows.
    for (int32_t depth : {1, 16, 24})
        EXPECT_EQ(img_QuantizeImage(nullptr, nullptr, nullptr, -1, raw.data(), depth, 8, 8, 16, 0, -1, nullptr, -1,
                                    nullptr, nullptr, 0, 0, &plane, nullptr, nullptr, -1),
                  ERR_WRONGUSAGE);
    EXPECT_EQ(plane, nullptr);
    // Allocation failures in order: the pen plane, the temporary alpha, then the quantiser and
    // the palette copy.
    const std::vector<uint32_t> before = raw;
    bool sawMem = false, sawPlane = false, sawAlpha = false;
    // Refuses one allocation after another until a round makes fewer than n and succeeds. The
    // plane and the palette of that last round belong to the test and are freed here.
    for (uint32_t n = 1; n < 40; n++) {
        uint32_t *pal = nullptr;
        os_FailNthAlloc(n);
        int32_t rc = img_QuantizeImage(nullptr, nullptr, nullptr, -1, raw.data(), 32, 8, 8, 16, 1, -1, nullptr, -1,
                                       nullptr, nullptr, 0, 0, &plane, &pal, nullptr, -1);
        uint32_t made = os_FailNthAlloc(0);
        if (made < n) {
            ASSERT_EQ(rc, 0);
            gfx_FreePenPlane(plane);
            os_Free(pal);
            plane = nullptr;
            break;
        }
        EXPECT_TRUE(rc == ERR_ALLOCCHUNKY || rc == ERR_ALLOCALPHA || rc == ERR_MEM) << rc;
        sawPlane |= rc == ERR_ALLOCCHUNKY, sawAlpha |= rc == ERR_ALLOCALPHA, sawMem |= rc == ERR_MEM;
        // A failed call hands out neither result, even when the plane had already been allocated,
        // and leaves the source pixels alone.
        EXPECT_EQ(plane, nullptr);
        EXPECT_EQ(pal, nullptr);
        EXPECT_EQ(raw, before);
    }
    // Each kind of error must have turned up at least once, so that all three stages are known to
    // have been reached.
    EXPECT_TRUE(sawPlane && sawAlpha && sawMem);
}

TEST_F(QuantizeImage, PixelBitmapOfA16BitAdapterInPlaceAndIntoPens)
{
    adapter.format = PIXFMT_RGB16_SWAP;
    adapter.install(0x20);
    EngineBitmap *bm = gfx_AllocPixelBitmap(16, 4, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    // Red steps with x and green with y, which makes 64 different colours, well above the four
    // asked for.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 16; x++)
            gfx_WritePixel(bm, x, y, uint32_t(x * 16) << 16 | uint32_t(y * 64) << 8 | 0x40, 0);
    // Reads through gfx_ReadPixel, so the comparisons work on colours and do not depend on the
    // adapter's 16 bit byte order or row length.
    auto snapshot = [&] {
        std::vector<uint32_t> v;
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 16; x++)
                v.push_back(gfx_ReadPixel(bm, x, y, 0));
        return v;
    };
    const std::vector<uint32_t> before = snapshot();
    EngineBitmap *plane = nullptr;
    uint32_t *pal = nullptr;
    ASSERT_EQ(img_QuantizeImage(bm, nullptr, nullptr, -1, nullptr, 0, 16, 4, 4, 0, -1, nullptr, -1, nullptr, nullptr, 0,
                                0, &plane, &pal, nullptr, -1),
              0);
    // With a plane to write to, the bitmap is only a source and must look the same afterwards. The
    // second call passes none and changes the bitmap itself.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(adapter.lockReadOnly.back(), 1u);
    gfx_FreePenPlane(plane);
    os_Free(pal);
    ASSERT_EQ(img_QuantizeImage(bm, nullptr, nullptr, -1, nullptr, 0, 16, 4, 4, 0, -1, nullptr, -1, nullptr, nullptr, 0,
                                0, nullptr, nullptr, nullptr, -1),
              0);
    std::vector<uint32_t> after = snapshot(), distinct;
    for (uint32_t c : after)
        if (std::find(distinct.begin(), distinct.end(), c) == distinct.end())
            distinct.push_back(c);
    EXPECT_LE(distinct.size(), 4u);
    EXPECT_NE(after, before);
    // A refused lock is reported as a lock failure.
    adapter.refuseLock = 1;
    EXPECT_EQ(img_QuantizeImage(bm, nullptr, nullptr, -1, nullptr, 0, 16, 4, 4, 0, -1, nullptr, -1, nullptr, nullptr, 0,
                                0, &plane, &pal, nullptr, -1),
              ERR_LOCKBMAP);
    adapter.refuseLock = 0;
    gfx_FreePixelBitmap(bm);
}

TEST_F(QuantizeImage, PenPlaneSourceWithTransparentPenOntoAPalette)
{
    gfx_SetDisplayAdapter(nullptr);
    EngineBitmap *src = gfx_AllocPenPlane(3, 1, 1);
    uint8_t *sp;
    uintptr_t t = gfx_LockBitmap(src, &sp, nullptr, 1);
    sp[0] = 1, sp[1] = 2, sp[2] = 7;
    gfx_UnlockBitmap(t);
    uint32_t srcPal[256] = {};
    srcPal[1] = 0xFF0000, srcPal[2] = 0x0000FF, srcPal[7] = 0x00FF00;
    // The source's transparent pen 7 is green, and entry 3 is exactly that green. The pixel must
    // still become pen 1, the target's transparent pen: transparency is decided before colour. Red
    // and blue are matched by colour and become 2 and 0.
    uint32_t pal[256] = {0x0000FF, 0x000000, 0xFF0000, 0x00FF00};
    EngineBitmap *plane = nullptr;
    uint32_t *palOut = nullptr;
    int32_t tp = 99;
    ASSERT_EQ(img_QuantizeImage(nullptr, src, srcPal, 7, nullptr, 0, 3, 1, 4, 0, -1, pal, 1, nullptr, nullptr, 1, 0,
                                &plane, &palOut, &tp, -1),
              0);
    EXPECT_EQ(tp, 1);
    // The palette handed back is a copy of all 256 entries, separate from the given array and
    // freed by the caller.
    EXPECT_EQ(0, std::memcmp(palOut, pal, sizeof pal));
    uint8_t *pp;
    t = gfx_LockBitmap(plane, &pp, nullptr, 0);
    EXPECT_EQ(Bytes(pp, pp + 3), (Bytes{2, 0, 1}));
    gfx_UnlockBitmap(t);
    gfx_FreePenPlane(plane);
    gfx_FreePenPlane(src);
    os_Free(palOut);
}

}  // namespace
