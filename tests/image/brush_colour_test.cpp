// The palette, tint, mix, save and effect commands of the brush library as scripts call them:
// their argument forms and the checks before the active-brush check, what the brush looks like
// afterwards, and saved files read back by netpbm, libjpeg's djpeg, pngcheck and ImageMagick.
#include <cmath>
#include <cstring>
#include <set>

#include "brush_change_fixture.h"
#include "formats/image_tools.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/palette/pal_standard.h"
#include "vm/err/err_codes.h"

using namespace brushtest;
using imgtest::netpbmOf;
using imgtest::Picture;

namespace {

// Runs brush commands by name, the way a script would, and compares the return code, sometimes the
// message, and the brush's bitmaps, depth and palette with values worked out from makeBrush's
// formulas. Colours adds palette cleanup and plain copies of pens, palette and pixels, so a test
// can take a copy before a command and compare afterwards. Saved builds on it with a temporary
// directory and SaveBrush, and hands the files to outside decoders. Tests that loop over one brush
// number delete the brush at the end of a pass, so that the number can be used again. A selection
// made with select must be closed with endSelection before the brush can be changed.
struct Colours : BrushChange {
    void TearDown() override
    {
        // Palettes are freed before the base teardown because freeing them still takes L.
        pal_FreeAllPalettes(L);
        BrushChange::TearDown();
    }
    std::vector<uint8_t> pens(BrushNode *b) { return plane(b->bitmaps.pens, b->width, b->height); }
    // Copies the full 256 entries, whatever the brush's depth, so that a test can also see whether
    // entries beyond 2^depth were touched.
    std::vector<uint32_t> palette(BrushNode *b) { return {b->bitmaps.palette, b->bitmaps.palette + 256}; }
    // The pixels with the alpha byte dropped.
    std::vector<uint32_t> rgb(BrushNode *b)
    {
        // Hidden pixels keep their colour in this copy; only the alpha byte that tells them apart
        // is lost.
        std::vector<uint32_t> v = pixels(b);
        for (uint32_t &w : v)
            w &= 0xFFFFFF;
        return v;
    }
};

// ---- palette removal, remapping, quantising ----

TEST_F(Colours, RemoveBrushPaletteGivesPixelsAndTheTransparencyAsked)
{
    // Without a transparent pen the result is opaque at depth 24. With one it is depth 32, and the
    // hidden pixels are carried by a mask unless an alpha channel is asked for; the row with no
    // type shows that the mask is the default.
    struct Row {
        int32_t transparentPen;
        double type;  // 0: not given
        int32_t depth;
        bool mask, alpha;
    } rows[] = {{-1, 0, 24, false, false}, {3, 0, 32, true, false}, {3, MASK, 32, true, false},
                {3, ALPHACHANNEL, 32, false, true}};
    for (const Row &r : rows) {
        BrushNode *b = makeBrush(1, 5, 3, PENS);
        // makeBrush sets transparent pen 3, so the first row has to take it away again with -1.
        b->transparentColor = r.transparentPen;
        std::vector<double> args = {1};
        if (r.type)
            args.push_back(r.type);
        ASSERT_EQ(code("RemoveBrushPalette", args), 0) << r.type;
        EXPECT_EQ(b->depth, r.depth);
        EXPECT_EQ(b->bitmaps.mask != nullptr, r.mask);
        EXPECT_EQ(b->bitmaps.alpha != nullptr, r.alpha);
        EXPECT_EQ(b->bitmaps.pens, nullptr);
        EXPECT_EQ(b->bitmaps.palette, nullptr);
        EXPECT_EQ(b->transparentColor, -1);
        const std::vector<uint32_t> p = pixels(b);
        // Pen (x + y) % 4 had colour pen * 0x400000; pen 3 is the transparent one.
        for (int32_t i = 0; i < 15; i++) {
            // The index is split into x = i % 5 and y = i / 5. For i = 7 that is (2, 1), so pen 3,
            // which is hidden in every row but the first; i = 2 is pen 2 with colour 0x800000.
            const uint32_t pen = uint32_t((i % 5 + i / 5) % 4);
            const bool hidden = r.transparentPen == 3 && pen == 3;
            EXPECT_EQ(p[size_t(i)] >> 24, hidden ? 0u : 255u) << i;
            if (!hidden) {
                EXPECT_EQ(p[size_t(i)] & 0xFFFFFF, pen * 0x400000u) << i;
            }
        }
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, b), 0);
    }
    // A true-colour brush has no palette to remove, so the command refuses it and names the
    // reason.
    makeBrush(2, 4, 4, PLAIN);
    Call c = run("RemoveBrushPalette", {2});
    EXPECT_EQ(c.returned, ERR_NEEDPALETTEIMAGE);
    EXPECT_EQ(c.message, "Image data does not have a palette!");
}

TEST_F(Colours, RemapBrushTakesThePalettesDepthAndLeavesItsColours)
{
    const uint32_t colours[4] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFFFF};
    // The table is filled to 256 entries because the palette object is later compared over its
    // whole length, not just its four colours.
    std::vector<uint32_t> table(256, 0);
    std::copy(colours, colours + 4, table.begin());
    IntegerOrNil pid{5, 0};
    // Depth 2 means four usable pens, which is what the pen limit below rests on.
    ASSERT_EQ(pal_AddPalette(&pid, table.data(), 2, -1, nullptr, 0, 0, nullptr), 0);
    BrushNode *b = makeBrush(1, 16, 8, MASKED);
    ASSERT_EQ(code("RemapBrush", {1, 5}), 0);
    // The brush was true colour with a mask. Its depth now comes from the palette object, and pens
    // have taken the place of both the pixels and the mask.
    EXPECT_EQ(b->depth, 2);
    EXPECT_EQ(b->bitmaps.pixels, nullptr);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    ASSERT_NE(b->bitmaps.pens, nullptr);
    for (uint8_t pen : pens(b))
        EXPECT_LT(pen, 4);
    EXPECT_EQ(std::vector<uint32_t>(b->bitmaps.palette, b->bitmaps.palette + 4),
              std::vector<uint32_t>(colours, colours + 4));
    const ObjectId five{5, nullptr};
    PaletteNode *p;
    ASSERT_EQ(pal_FindPalette(&five, &p), 0);
    EXPECT_EQ(std::vector<uint32_t>(p->colors, p->colors + 256), table) << "the palette object is left alone";
    // With options, and a palette that is not there.
    makeBrush(2, 4, 4, PLAIN);
    ASSERT_EQ(call("RemapBrush", [&] {
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 5);
                  pushOptions({{"dither", 0}});
              }).returned,
              0);
    Call missing = run("RemapBrush", {2, 6});
    EXPECT_EQ(missing.returned, ERR_FINDPALETTE);
    EXPECT_EQ(missing.message, "Could not find palette 6!");
}

TEST_F(Colours, QuantizeBrushReducesPensAndPixels)
{
    // A palette brush of depth 2 already fits 16 colours; one of depth 8 goes down to depth 4.
    BrushNode *small = makeBrush(1, 6, 6, PENS);
    // The same plane pointer afterwards shows that a brush which already fits is not given new
    // pens.
    EngineBitmap *before = small->bitmaps.pens;
    ASSERT_EQ(code("QuantizeBrush", {1, 16}), 0);
    EXPECT_EQ(small->bitmaps.pens, before);
    BrushNode *deep = makeBrush(2, 6, 6, PENS);
    // The depth is raised by hand; the pens still hold only 0 to 3. Sixteen colours need 4 bits,
    // so the command has to bring the depth from 8 to 4.
    deep->depth = 8;
    ASSERT_EQ(code("QuantizeBrush", {2, 16}), 0);
    EXPECT_EQ(deep->depth, 4);
    // True colour without a table: at most 16 colours, mask untouched, still true colour.
    BrushNode *tc = makeBrush(3, 32, 32, MASKED);
    EngineBitmap *mask = tc->bitmaps.mask;
    ASSERT_EQ(code("QuantizeBrush", {3, 16, 0}), 0);
    EXPECT_EQ(tc->bitmaps.mask, mask);
    EXPECT_EQ(tc->bitmaps.pens, nullptr);
    const std::vector<uint32_t> px = rgb(tc);
    // The upper limit is the request itself. The lower one catches a result that met it by
    // collapsing the picture to one or two colours.
    EXPECT_LE(std::set<uint32_t>(px.begin(), px.end()).size(), 16u);
    EXPECT_GT(std::set<uint32_t>(px.begin(), px.end()).size(), 2u);
    // {palette = 1} makes pens with the transparent pen asked.
    BrushNode *pal = makeBrush(4, 32, 32, MASKED);
    ASSERT_EQ(call("QuantizeBrush", [&] {
                  vm_PushNumber(L, 4);
                  // Sixteen colours allow pens 0 to 15, so 5 is a valid transparent pen and the
                  // depth becomes 4.
                  pushOptions({{"palette", 1}, {"colors", 16}, {"transparentpen", 5}});
              }).returned,
              0);
    ASSERT_NE(pal->bitmaps.pens, nullptr);
    EXPECT_EQ(pal->bitmaps.pixels, nullptr);
    EXPECT_EQ(pal->depth, 4);
    EXPECT_EQ(pal->transparentColor, 5);
    const std::vector<uint8_t> p = pens(pal);
    // (0 + 0) % 3 is 0, so makeBrush left this pixel's mask bit unset, and a hidden pixel must end
    // up as the transparent pen.
    EXPECT_EQ(p[0], 5) << "pixel (0, 0) is masked out";
    // The table's checks.
    struct Bad {
        std::vector<std::pair<std::string, double>> options;
        int32_t code;
    } bad[] = {{{{"depth", 9}}, ERR_DEPTHRANGE},
               {{{"depth", 0}}, ERR_DEPTHRANGE},
               {{{"colors", 300}}, ERR_WRONGUSAGE},
               {{{"colors", 0}}, ERR_WRONGUSAGE},
               {{{"colors", 16}, {"transparentpen", 16}}, ERR_PENRANGE},
               {{{"depth", 4}, {"transparentpen", 16}}, ERR_PENRANGE}};
    // Pen 16 is the first one past 0 to 15, and it is refused whether the limit comes from 16
    // colours or from depth 4. Brush 3 stays usable for the call after the loop because these
    // calls fail.
    for (const Bad &c : bad) {
        Call r = call("QuantizeBrush", [&] {
            vm_PushNumber(L, 3);
            pushOptions(c.options);
        });
        EXPECT_EQ(r.returned, c.code) << c.options[0].first;
    }
    // 300 colours alone are refused above; together with depth 3 the count is ignored.
    EXPECT_EQ(call("QuantizeBrush", [&] {
                  vm_PushNumber(L, 3);
                  pushOptions({{"colors", 300}, {"depth", 3}});
              }).returned,
              0)
        << "a depth sets the colours";
}

// ---- tint and mix ----

TEST_F(Colours, TintBrushBlendsThePixelsOrOnlyThePalette)
{
    BrushNode *b = makeBrush(1, 5, 4, MASKED);
    // Level 255 replaces the colour completely, and it does so under the mask too, since rgb looks
    // at hidden pixels as well.
    ASSERT_EQ(code("TintBrush", {1, 0x336699, 255}), 0);
    for (uint32_t w : rgb(b))
        EXPECT_EQ(w, 0x336699u);
    // "nn%" of 255, and levels beyond 255 clamp.
    BrushNode *half = makeBrush(2, 2, 1, PLAIN);
    // The string takes the place of the argument at index 2, so the 0 in the list is never pushed.
    // At 0% the pixel must keep its colour exactly.
    ASSERT_EQ(run("TintBrush", {2, 0xFFFFFF, 0}, "0%", 2).returned, 0);
    EXPECT_EQ(at(half, 1, 0), colourAt(1, 0));
    // 1000 acts as 255, so both pixels become pure black and do not overflow into some other
    // colour.
    ASSERT_EQ(code("TintBrush", {2, 0x000000, 1000}), 0);
    EXPECT_EQ(rgb(half), (std::vector<uint32_t>{0, 0}));
    // A palette brush: the first 2^depth colours change, the pens and the rest of the palette stay.
    BrushNode *p = makeBrush(3, 4, 4, PENS);
    const std::vector<uint8_t> pensBefore = pens(p);
    const std::vector<uint32_t> paletteBefore = palette(p);
    ASSERT_EQ(code("TintBrush", {3, 0x0000FF, 255}), 0);
    EXPECT_EQ(pens(p), pensBefore);
    const std::vector<uint32_t> after = palette(p);
    // Depth 2 gives 2^2 = 4 colours in use, entries 0 to 3; the comparison below covers entries 4
    // to 255.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(after[size_t(i)] & 0xFFFFFF, 0x0000FFu) << i;
    EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), paletteBefore.begin() + 4));
}

TEST_F(Colours, MixBrushChangesOnlyTheAreaBothShare)
{
    // The target is wider and the source is taller, so the shared area is 40 by 50 and neither
    // brush contains the other.
    BrushNode *t = makeBrush(1, 100, 50, PLAIN);
    BrushNode *s = makeBrush(2, 40, 80, PLAIN);
    gfx_FillBitmapRect(s->bitmaps.pixels, 0, 0, 40, 80, 0xFFFFFF);
    const std::vector<uint32_t> before = rgb(t);
    // At level 255 the white source covers the target entirely, which makes the edge of the shared
    // area exact: column 39 is white and column 40 is unchanged.
    ASSERT_EQ(code("MixBrush", {1, 2, 255}), 0);
    const std::vector<uint32_t> after = rgb(t);
    for (int32_t y = 0; y < 50; y++)
        for (int32_t x = 0; x < 100; x++) {
            const size_t i = size_t(y * 100 + x);
            if (x < 40) {
                EXPECT_EQ(after[i], 0xFFFFFFu) << x << "," << y;
            } else {
                EXPECT_EQ(after[i], before[i]) << x << "," << y;
            }
        }
    EXPECT_EQ(t->width, 100);
    EXPECT_EQ(s->width, 40);
    EXPECT_EQ(code("MixBrush", {1, 9, 128}), ERR_FINDBRUSH);
    // The target is checked against the active output, the source is not.
    select(2, SELTARGET_PIXELS);
    EXPECT_EQ(code("MixBrush", {1, 2, 128}), 0);
    EXPECT_EQ(code("MixBrush", {2, 1, 128}), ERR_MODIFYABR);
    endSelection();
}

// ---- saving ----

struct Saved : Colours {
    mvtest::TempDir dir;
    std::string path(const std::string &name) { return dir / name; }
    // The caller pushes the arguments itself, because SaveBrush mixes numbers, a file name and
    // option tables, and the number of arguments matters.
    Call save(const std::function<void()> &push) { return call("SaveBrush", push); }
};

TEST_F(Saved, EachFormatReadsBackInAnIndependentDecoder)
{
    BrushNode *b = makeBrush(1, 17, 9, PLAIN);
    const std::vector<uint32_t> want = rgb(b);
    struct Row {
        const char *file;
        double format;  // -1: the default
        const char *decoder;
    } rows[] = {{"a.bmp", -1, "bmptopnm"}, {"b.png", 1, "pngtopam -alphapam"}, {"c.iff", 4, "ilbmtoppm"}};
    for (const Row &r : rows) {
        const std::string f = path(r.file);
        ASSERT_EQ(save([&] {
                      vm_PushNumber(L, 1);
                      vm_PushCString(L, f.c_str());
                      // The format is the fourth argument, so a fill colour must go before it; -1
                      // stands for no fill. The BMP row pushes neither and gets the default.
                      if (r.format >= 0) {
                          vm_PushNumber(L, -1);
                          vm_PushNumber(L, r.format);
                      }
                  }).returned,
                  0)
            << r.file;
        const Picture p = netpbmOf(std::string(r.decoder) + " " + f + " 2>/dev/null");
        ASSERT_EQ(p.width, 17u) << r.file;
        ASSERT_EQ(p.height, 9u) << r.file;
        // These three formats lose nothing, so every pixel has to match exactly.
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(p.pixels[i] & 0xFFFFFF, want[i]) << r.file << " " << i;
    }
    // JPEG at quality 90 and at 40 through a number as the last argument.
    for (int quality : {90, 40}) {
        const std::string f = path("q" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(save([&] {
                      vm_PushNumber(L, 1);
                      vm_PushCString(L, f.c_str());
                      vm_PushNumber(L, -1);
                      vm_PushNumber(L, 2);
                      vm_PushNumber(L, quality);
                  }).returned,
                  0);
        int status = -1;
        const std::string q = mvtest::run("identify -format %Q " + f, &status);
        // ImageMagick works the quality out from the file's quantisation tables, so it is an
        // estimate and gets a margin of 2.
        EXPECT_NEAR(std::atoi(q.c_str()), quality, 2) << q;
        // Only the better file is compared by its pixels; at 40 the loss would be too large for
        // the limit below.
        if (quality == 90) {
            const Picture p = netpbmOf("djpeg " + f);
            double se = 0;
            for (size_t i = 0; i < want.size(); i++)
                for (int s = 0; s < 24; s += 8) {
                    const double d = double((p.pixels[i] >> s) & 0xFF) - double((want[i] >> s) & 0xFF);
                    se += d * d;
                }
            // The peak signal-to-noise ratio, from the mean squared error over 17 * 9 * 3 = 459
            // channel values. 35 dB corresponds to a mean squared error of about 20.6, or roughly
            // 4.5 steps per channel. A picture without any error gives infinity and passes.
            const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(want.size() * 3)));
            EXPECT_GE(psnr, 35) << psnr;
        }
    }
}

TEST_F(Saved, PngKeepsAlphaAndPalettesKeepTheirPens)
{
    BrushNode *a = makeBrush(1, 6, 3, ALPHA);
    const std::string f = path("alpha.png");
    ASSERT_EQ(save([&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, f.c_str());
                  // The table replaces the fill colour and format arguments that the other calls
                  // push one by one.
                  pushOptions({{"format", 1}});
              }).returned,
              0)
        << "a table as the third argument holds every option";
    int status = -1;
    const std::string check = mvtest::run("pngcheck -v " + f + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("RGB+alpha"), std::string::npos) << check;
    const Picture p = netpbmOf("pngtopam -alphapam " + f);
    ASSERT_TRUE(p.hasAlpha);
    // Alpha depends on x alone in makeBrush, so the first row is enough: 0, 20, 40, 60, 80, 100.
    for (int32_t x = 0; x < 6; x++)
        EXPECT_EQ(p.pixels[size_t(x)] >> 24, uint32_t(x * 20)) << x;
    (void)a;
    // A palette brush goes out as its pens and palette, its transparent pen as tRNS.
    makeBrush(2, 5, 2, PENS);
    const std::string g = path("pens.png");
    ASSERT_EQ(save([&] {
                  vm_PushNumber(L, 2);
                  vm_PushCString(L, g.c_str());
                  vm_PushNumber(L, -1);
                  vm_PushNumber(L, 1);
              }).returned,
              0);
    // Pillow is used here because it shows the raw pen numbers, which a decoder to RGB would hide.
    // The slice [3:6] of the flat palette list is entry 1.
    const std::string py = mvtest::run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "print(im.mode, list(im.getdata()), im.info.get('transparency'), im.getpalette()[3:6])\" " + g,
        &status);
    EXPECT_EQ(status, 0);
    // Row 0 of (x + y) % 4 is 0 1 2 3 0 and row 1 is 1 2 3 0 1. Palette entry 1 is 0x400000, which
    // is 64, 0, 0.
    EXPECT_EQ(py, "P [0, 1, 2, 3, 0, 1, 2, 3, 0, 1] 3 [64, 0, 0]\n");
}

// Formats without palettes or transparency get the picture flattened: transparent areas take the
// fill colour when one is given.
TEST_F(Saved, FlattenedPicturesTakeTheFillColour)
{
    // Pen 3, the transparent one, on the left half, pen 0 on the right, in whole JPEG blocks.
    BrushNode *pensBrush = makeBrush(1, 16, 16, PENS);
    // The halves meet at x = 8, on the border of the 8 by 8 blocks that JPEG codes, which keeps
    // the hard edge out of the blocks.
    gfx_FillPlaneRect(pensBrush->bitmaps.pens, 0, 0, 8, 16, 3);
    gfx_FillPlaneRect(pensBrush->bitmaps.pens, 8, 0, 8, 16, 0);
    const std::string jpg = path("pens.jpg");
    ASSERT_EQ(save([&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, jpg.c_str());
                  vm_PushNumber(L, 0x00FF00);
                  vm_PushNumber(L, 2);
              }).returned,
              0);
    const Picture p = netpbmOf("djpeg " + jpg);
    ASSERT_EQ(p.width, 16u);
    // Green where the pens were transparent, black elsewhere (JPEG is near, not exact).
    const uint32_t fill = p.pixels[16 * 4 + 2], black = p.pixels[16 * 4 + 13];
    // Both samples come from row 4, at columns 2 and 13, well away from the edge at column 8. The
    // limits are wide enough for JPEG's rounding and still tell green from black.
    EXPECT_GT((fill >> 8) & 0xFF, 200u);
    EXPECT_LT((fill >> 16) & 0xFF, 60u);
    EXPECT_LT((black >> 8) & 0xFF, 60u);
    // A masked true-colour brush as BMP: hidden pixels in the fill colour, the others as they are.
    makeBrush(2, 6, 3, MASKED);
    const std::string bmp = path("masked.bmp");
    ASSERT_EQ(save([&] {
                  vm_PushNumber(L, 2);
                  vm_PushCString(L, bmp.c_str());
                  // Three arguments only: a fill colour with the default format, which is BMP.
                  vm_PushNumber(L, 0x0000FF);
              }).returned,
              0);
    const Picture q = netpbmOf("bmptopnm " + bmp + " 2>/dev/null");
    ASSERT_EQ(q.width, 6u);
    // Pixel (0, 0) has (x + y) % 3 == 0, is hidden and turns blue; pixel (1, 0) is visible and
    // keeps colourAt(1, 0).
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 6; x++)
            EXPECT_EQ(q.pixels[size_t(y * 6 + x)] & 0xFFFFFF, (x + y) % 3 ? colourAt(x, y) & 0xFFFFFF : 0x0000FFu)
                << x << "," << y;
}

TEST_F(Saved, ArgumentFormsAndErrors)
{
    makeBrush(1, 8, 8, PLAIN);
    const std::string png = path("p.png");
    // Fill colour, format, then a number as the last argument: the quality.
    ASSERT_EQ(save([&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, png.c_str());
                  vm_PushNumber(L, -1);
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 75);
              }).returned,
              0);
    // A PNG file starts with the byte 0x89, so the readable name begins at offset 1.
    EXPECT_EQ(mvtest::readFile(png).substr(1, 3), "PNG");
    // Two arguments: a BMP.
    const std::string bmp = path("plain");
    // The name has no extension, so the BMP header below shows that the default does not depend on
    // one.
    ASSERT_EQ(save([&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, bmp.c_str());
              }).returned,
              0);
    EXPECT_EQ(mvtest::readFile(bmp).substr(0, 2), "BM");
    // Too many colours give the depth error here, while QuantizeBrush answers the same mistake
    // with ERR_WRONGUSAGE. The last row has an empty table, so its failure comes from the missing
    // directory alone.
    struct Bad {
        std::string file;
        std::vector<std::pair<std::string, double>> options;
        int32_t code;
    } bad[] = {{path("d.png"), {{"depth", 9}}, ERR_DEPTHRANGE},
               {path("e.png"), {{"colors", 1000}}, ERR_DEPTHRANGE},
               {dir.path + "/missing/dir/x.bmp", {}, ERR_WRITEFILE}};
    for (const Bad &c : bad) {
        Call r = save([&] {
            vm_PushNumber(L, 1);
            vm_PushCString(L, c.file.c_str());
            pushOptions(c.options);
        });
        EXPECT_EQ(r.returned, c.code) << c.file;
    }
    // A JPEG that cannot be written whole.
    makeBrush(2, 1200, 1200, PLAIN);
    // On Linux /dev/full can be opened but fails writes as if the disk were full. The error is
    // therefore ERR_WRITE and not the ERR_WRITEFILE of a file that cannot be created.
    EXPECT_EQ(save([&] {
                  vm_PushNumber(L, 2);
                  vm_PushCString(L, "/dev/full");
                  vm_PushNumber(L, -1);
                  vm_PushNumber(L, 2);
              }).returned,
              ERR_WRITE);
}

// ---- effects ----

// Every effect command with arguments that succeed on brush 1.
const std::vector<std::pair<const char *, std::vector<double>>> kEffects = {
    {"ModulateBrush", {1, 1.2, 0.8, 1.1}}, {"ContrastBrush", {1, 1}},  {"GammaBrush", {1, 0.8, 1, 1.2}},
    {"SolarizeBrush", {1, 128}},          {"InvertBrush", {1}},       {"BrushToGray", {1}},
    {"BrushToMonochrome", {1}},           {"SepiaToneBrush", {1, 80}}, {"CharcoalBrush", {1, 1}},
    {"SharpenBrush", {1}},                {"EdgeBrush", {1, 1}},       {"EmbossBrush", {1}},
    {"BlurBrush", {1, 2}},                {"OilPaintBrush", {1, 1}},   {"PixelateBrush", {1, 2}},
};

TEST_F(Colours, EffectsRefuseTheActiveBrushAfterTheirOwnChecks)
{
    makeBrush(1, 8, 8, MASKED);
    // Only the mask is selected as output, and that already counts as using the brush.
    select(1, MASK);
    for (const auto &[name, args] : kEffects)
        EXPECT_EQ(code(name, args), ERR_MODIFYABR) << name;
    // Checks that come first.
    struct Early {
        const char *name;
        std::vector<double> args;
    } early[] = {{"ModulateBrush", {1, -1, 1, 1}}, {"ModulateBrush", {1, 1, 1, -0.5}}, {"ContrastBrush", {1, 1, 0}},
                 {"CharcoalBrush", {1, -1}},       {"SharpenBrush", {1, -1}},          {"EdgeBrush", {1, -2}},
                 {"EmbossBrush", {1, -1}},         {"BlurBrush", {1, -1}},             {"OilPaintBrush", {1, -0.5}}};
    for (const Early &e : early)
        EXPECT_EQ(code(e.name, e.args), ERR_WRONGUSAGE) << e.name;
    // PixelateBrush checks its size after the lookup.
    EXPECT_EQ(code("PixelateBrush", {1, 0}), ERR_MODIFYABR);
    endSelection();
    // The same calls succeed once the selection has ended, so the refusals above were not caused
    // by their arguments. The effects pile up on one brush, and only the return codes are checked.
    for (const auto &[name, args] : kEffects)
        EXPECT_EQ(code(name, args), 0) << name;
}

TEST_F(Colours, EffectsOnAPaletteBrushChangeOnlyItsColours)
{
    for (const char *name : {"ModulateBrush", "ContrastBrush", "GammaBrush", "SolarizeBrush", "InvertBrush",
                             "BrushToGray"}) {
        BrushNode *p = makeBrush(1, 4, 4, PENS);
        // The colours become 0x204080, 0x408100, 0x60C180 and 0x810200. None of them is grey, so
        // BrushToGray has something to change as well.
        for (int i = 0; i < 4; i++)
            p->bitmaps.palette[i] = 0x204080u * uint32_t(i + 1) & 0xFFFFFF;
        const std::vector<uint8_t> before = pens(p);
        const std::vector<uint32_t> colours = palette(p);
        std::vector<double> args;
        // Takes the arguments from kEffects; they name brush 1, which is why the brush above is
        // made under that number.
        for (const auto &[n, a] : kEffects)
            if (!std::strcmp(n, name))
                args = a;
        ASSERT_EQ(code(name, args), 0) << name;
        EXPECT_EQ(pens(p), before) << name;
        const std::vector<uint32_t> after = palette(p);
        // At least one of the four colours in use must differ. The next check holds the other 252
        // to their old values.
        EXPECT_FALSE(std::equal(after.begin(), after.begin() + 4, colours.begin())) << name;
        EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), colours.begin() + 4)) << name;
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, p), 0);
    }
    // Commands that need pixels refuse a palette brush.
    makeBrush(2, 4, 4, PENS);
    for (const char *name : {"BrushToMonochrome", "SepiaToneBrush", "CharcoalBrush", "SharpenBrush", "BlurBrush",
                             "OilPaintBrush"}) {
        std::vector<double> args = {2, 1};
        // These two are called with the brush number alone, the others with a second argument that
        // is valid, so the palette is the only reason left to refuse.
        if (!std::strcmp(name, "BrushToMonochrome") || !std::strcmp(name, "SharpenBrush"))
            args = {2};
        EXPECT_EQ(code(name, args), ERR_NOPALETTEIMAGE) << name;
    }
}

TEST_F(Colours, ThresholdsTakePercentagesAndInvertingTwiceRestores)
{
    BrushNode *a = makeBrush(1, 9, 7, PLAIN);
    BrushNode *b = makeBrush(2, 9, 7, PLAIN);
    const std::vector<uint32_t> original = rgb(a);
    ASSERT_EQ(code("SolarizeBrush", {1, 0}), 0);
    // The string is pushed at index 1 in place of the 0, so brush 2 gets the threshold as a
    // percentage where brush 1 got it as a number.
    ASSERT_EQ(run("SolarizeBrush", {2, 0}, "0%", 1).returned, 0);
    EXPECT_EQ(rgb(a), rgb(b));
    EXPECT_NE(rgb(a), original);
    BrushNode *c = makeBrush(3, 9, 7, PLAIN);
    ASSERT_EQ(code("InvertBrush", {3}), 0);
    EXPECT_NE(rgb(c), original);
    // Inverting maps a channel v to 255 - v, so a second pass gives v back without rounding.
    ASSERT_EQ(code("InvertBrush", {3}), 0);
    EXPECT_EQ(rgb(c), original);
    // "100%" is 255: nothing solarized.
    BrushNode *d = makeBrush(4, 9, 7, PLAIN);
    ASSERT_EQ(run("SolarizeBrush", {4, 0}, "100%", 1).returned, 0);
    EXPECT_EQ(rgb(d), original);
    // A bad percentage raises an error in the script, so raised is checked here and not the return
    // code.
    EXPECT_NE(run("SolarizeBrush", {4, 0}, "140%", 1).raised, 0) << "no percentage above 100";
}

TEST_F(Colours, MonochromeWithDitherIsBlackAndWhite)
{
    BrushNode *b = makeBrush(1, 16, 16, PLAIN);
    ASSERT_EQ(code("BrushToMonochrome", {1}), 0);
    const std::vector<uint32_t> p = rgb(b);
    const std::set<uint32_t> seen(p.begin(), p.end());
    // The sets must be equal, so a picture that came out entirely black or entirely white fails
    // too.
    EXPECT_EQ(seen, (std::set<uint32_t>{0x000000, 0xFFFFFF}));
}

// The convolution commands hand the kernel their radius and the sigma of their kind.
TEST_F(Colours, ConvolutionsPassTheirSigmas)
{
    // A radius that is not given is passed on as 0. Sigma is 1.0 for sharpen, emboss and blur and
    // 0.0 for edge, and the last row shows that BlurBrush takes its own sigma as a third argument.
    struct Row {
        const char *name;
        std::vector<double> args;
        int32_t kind;
        double radius, sigma;
    } rows[] = {{"SharpenBrush", {1}, CONVOLVE_SHARPEN, 0, 1.0},    {"SharpenBrush", {1, 2}, CONVOLVE_SHARPEN, 2, 1.0},
                {"EdgeBrush", {1, 1}, CONVOLVE_EDGE, 1, 0.0},        {"EdgeBrush", {1}, CONVOLVE_EDGE, 0, 0.0},{"EmbossBrush", {1, 2}, CONVOLVE_EMBOSS, 2, 1.0},
                {"BlurBrush", {1, 3}, CONVOLVE_BLUR, 3, 1.0},        {"BlurBrush", {1, 3, 2}, CONVOLVE_BLUR, 3, 2.0}};
    for (const Row &r : rows) {
        BrushNode *b = makeBrush(1, 12, 12, ALPHA);
        // Made by the same formulas as b, so the two brushes are identical until one goes through
        // the command and the other straight through the kernel. Alpha brushes are used so that
        // the second plane is compared as well.
        BrushNode *ref = makeBrush(2, 12, 12, ALPHA);
        ASSERT_EQ(code(r.name, r.args), 0) << r.name;
        // A wrong kind, radius or sigma in the command would show up as a difference from this
        // direct call, so the expected pixels need not be written down.
        ASSERT_EQ(gfx_ConvolveBitmap(r.kind, ref->bitmaps.pixels, ref->bitmaps.alpha, 12, 12, nullptr, r.radius,
                                     r.sigma),
                  0);
        EXPECT_EQ(pixels(b), pixels(ref)) << r.name << " " << r.args.size();
        EXPECT_EQ(plane(b->bitmaps.alpha, 12, 12), plane(ref->bitmaps.alpha, 12, 12)) << r.name;
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, b), 0);
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, ref), 0);
    }
}

TEST_F(Colours, OilPaintAndPixelate)
{
    // One colour stays at any radius.
    BrushNode *one = makeBrush(1, 10, 10, PLAIN);
    // With a single colour in the whole brush, any neighbourhood can only yield that colour, so a
    // change would point to reading outside the brush or to a rounding error.
    gfx_FillBitmapRect(one->bitmaps.pixels, 0, 0, 10, 10, 0x445566);
    for (double r : {0.0, 1.0, 3.5}) {
        ASSERT_EQ(code("OilPaintBrush", {1, r}), 0);
        for (uint32_t w : rgb(one))
            ASSERT_EQ(w, 0x445566u) << r;
    }
    // Pixelate: size 1 nothing; 0 or beyond a side 1055; blocks follow their top-left pixel.
    BrushNode *p = makeBrush(2, 6, 4, MASKED);
    // Taken with the alpha byte, so size 1 must leave the mask alone as well as the colours.
    const std::vector<uint32_t> before = pixels(p);
    ASSERT_EQ(code("PixelateBrush", {2, 1}), 0);
    EXPECT_EQ(pixels(p), before);
    EXPECT_EQ(code("PixelateBrush", {2, 0}), ERR_WRONGUSAGE);
    // The brush is 6 by 4: size 5 fits the width but not the height, so one side that is too short
    // is enough to refuse. Size 7 exceeds both.
    EXPECT_EQ(code("PixelateBrush", {2, 5}), ERR_WRONGUSAGE) << "taller than the brush";
    EXPECT_EQ(code("PixelateBrush", {2, 7}), ERR_WRONGUSAGE);
    // Mask bit (x + y) % 3 != 0: pixel (0, 0) is hidden, so the whole first block is.
    ASSERT_EQ(code("PixelateBrush", {2, 2}), 0);
    const std::vector<uint32_t> after = pixels(p);
    // Pixel (1, 1) was visible before, since (1 + 1) % 3 is 2, and is now hidden together with its
    // block.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 2; x++)
            EXPECT_EQ(after[size_t(y * 6 + x)] >> 24, 0u) << x << "," << y;
    // Block (2, 0): its top-left pixel (2, 0) is visible, so all four take its colour.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 2; x < 4; x++)
            EXPECT_EQ(after[size_t(y * 6 + x)], colourAt(2, 0)) << x << "," << y;
    // Pens of a palette brush.
    BrushNode *pens4 = makeBrush(3, 4, 4, PENS);
    // Size 4 equals both sides and is still allowed. It gives one block, whose top-left pen is (0
    // + 0) % 4 = 0.
    ASSERT_EQ(code("PixelateBrush", {3, 4}), 0);
    for (uint8_t pen : pens(pens4))
        EXPECT_EQ(pen, 0);
}

}  // namespace
