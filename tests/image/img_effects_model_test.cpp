// The colour kernels against a model of their formulas written apart from the engine
// (data/effects_model.py), to the last bit, over colours picked where rounding decides; and the
// kernels the model does not cover (invert, monochrome, charcoal) by their own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convolve.h"
#include "gfx/test_adapter.h"
#include "formats/image_tools.h"
#include "image/img_paint.h"
#include "image/img_fx.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

// Greys, pure and mixed hues, colours one step off them, and a spread of others.
std::vector<uint32_t> sampleColours()
{
    std::vector<uint32_t> c = {0x000000, 0xFFFFFF, 0x808080, 0x7F7F7F, 0x010101, 0xFEFEFE, 0xFF0000, 0x00FF00,
                               0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x800000, 0x008000, 0x000080, 0x89816C,
                               0x818181, 0xFF8000, 0x80FF00, 0x0080FF, 0x102030, 0xC0B0A0, 0x123456, 0xFEDCBA};
    // The start value is fixed and not zero, since a zero would stay zero through the shifts. Each
    // call therefore returns the same list, which lets tests build it separately and still compare
    // picture against picture.
    uint32_t x = 0x9E3779B9u;
    // The 24 colours above are topped up to 96, six full rows of 16. The ImageMagick test below
    // has this 96 written in as the index where its smooth picture starts, so the two numbers must
    // change together.
    while (c.size() < 96) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // The top byte is masked off because Picture ORs its alpha into that byte and clears
        // nothing there first.
        c.push_back(x & 0xFFFFFF);
    }
    return c;
}

// The colours as a picture of 16 pixels a row, in the engine's own layout.
struct Picture {
    // The bitmap wraps this memory instead of holding its own, so what a kernel writes can be read
    // here straight after the call. The vector must not be resized while the bitmap exists, or the
    // bitmap would point at freed storage.
    std::vector<uint32_t> words;
    EngineBitmap *bitmap = nullptr;
    // The height is the colour count divided by 16 with the remainder dropped: 96 colours give 6
    // rows, while 100 would also give 6 and leave four words outside the picture. Pass a multiple
    // of 16.
    int32_t width = 16, height;
    explicit Picture(const std::vector<uint32_t> &colours, uint32_t alpha = 0xFF000000u)
        : words(colours), height(int32_t(colours.size() / 16))
    {
        for (uint32_t &w : words)
            w |= alpha;
        bitmap = gfx_AllocPixelBitmap(width, height, PIXBM_WRAP, words.data());
    }
    // The destructor body runs before the members are destroyed, so the bitmap goes while the
    // words it wraps still exist.
    ~Picture() { gfx_FreePixelBitmap(bitmap); }
};

// Runs the Python model on the same colours. Its input is one line with the formula's name and
// arguments, then one line of six-digit hex colours; its output is read back as hex words parted
// by white space. A script that fails gives too few words, so the caller has to compare sizes
// before it indexes the result.
std::vector<uint32_t> model(const std::string &args, const std::vector<uint32_t> &pixels)
{
    mvtest::TempDir dir;
    std::ostringstream in;
    in << args << "\n";
    // The alpha byte is dropped here, so the model works on colour alone and the caller has to add
    // the alpha it expects.
    for (uint32_t p : pixels) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%06X ", p & 0xFFFFFF);
        in << hex;
    }
    in << "\n";
    mvtest::writeFile(dir / "in.txt", in.str());
    const std::string out = mvtest::run("/usr/bin/python3 " + std::string(MV_SOURCE_DIR) +
                                        "/tests/image/data/effects_model.py < " + (dir / "in.txt"));
    std::vector<uint32_t> words;
    std::istringstream s(out);
    std::string w;
    while (s >> w)
        words.push_back(uint32_t(std::stoul(w, nullptr, 16)));
    return words;
}

// One setting written twice: args as the model reads it, run as the kernel call. Nothing ties the
// two together, so a number changed in one must be changed in the other. The lambdas capture
// nothing, which is what lets them convert to a plain function pointer.
struct Case {
    const char *args;
    int32_t (*run)(EngineBitmap *, int32_t, int32_t);
    bool untouched = false;  // the kernel leaves every pixel as it was, alpha included
};

TEST(ImageEffectsModel, EveryPixelEqualsTheModel)
{
    // Settings beyond the usual range are included on purpose of coverage: a negative brightness,
    // zero and negative gamma, thresholds of 300 and 999. The model line "twotone" stands twice,
    // because greyscale with 1 and monochrome with 0 must both give that same result.
    const Case cases[] = {
        {"modulate 1.004 1 1", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 1.004, 1, 1); }},
        {"modulate 1.3 0.6 1.2", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 1.3, 0.6, 1.2); }},
        {"modulate 0.5 2.5 0.1", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 0.5, 2.5, 0.1); }},
        {"modulate 1 1 2", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 1, 1, 2); }},
        {"modulate 1 0 1", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 1, 0, 1); }},
        {"modulate -1 1 3.7", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, -1, 1, 3.7); }},
        {"contrast 1 1", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ContrastImage(b, w, h, 1, 1, nullptr); }},
        {"contrast 0 1", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ContrastImage(b, w, h, 0, 1, nullptr); }},
        {"contrast 5 3", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ContrastImage(b, w, h, 5, 3, nullptr); }},
        {"gamma 2.2 1 0.45", [](EngineBitmap *b, int32_t w, int32_t h) { return img_GammaImage(b, w, h, 2.2, 1, 0.45); }},
        {"gamma 0 1.5 1.5", [](EngineBitmap *b, int32_t w, int32_t h) { return img_GammaImage(b, w, h, 0, 1.5, 1.5); }},
        {"gamma -3 0.8 0.8", [](EngineBitmap *b, int32_t w, int32_t h) { return img_GammaImage(b, w, h, -3, 0.8, 0.8); }},
        {"solarize 127", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SolarizeImage(b, w, h, 127); }},
        {"solarize 0", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SolarizeImage(b, w, h, 0); }},
        {"solarize 255", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SolarizeImage(b, w, h, 255); }},
        {"solarize 300", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SolarizeImage(b, w, h, 300); }},
        {"grey", [](EngineBitmap *b, int32_t w, int32_t h) { return img_GrayscaleImage(b, w, h, 0, nullptr); }},
        {"twotone", [](EngineBitmap *b, int32_t w, int32_t h) { return img_GrayscaleImage(b, w, h, 1, nullptr); }},
        {"twotone", [](EngineBitmap *b, int32_t w, int32_t h) { return img_MonochromeImage(b, w, h, 0); }},
        {"sepia 204", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SepiaToneImage(b, w, h, 204); }},
        {"sepia 80", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SepiaToneImage(b, w, h, 80); }},
        {"sepia 999", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SepiaToneImage(b, w, h, 999); }},
        {"normalize 1 95", [](EngineBitmap *b, int32_t w, int32_t h) { return img_NormalizeImage(b, w, h, 1, 95, nullptr); }},
        {"normalize 10 60", [](EngineBitmap *b, int32_t w, int32_t h) { return img_NormalizeImage(b, w, h, 10, 60, nullptr); }},
        // No bin from the bright end passes all the pixels: high stays 0, as low does.
        {"normalize 0 0", [](EngineBitmap *b, int32_t w, int32_t h) { return img_NormalizeImage(b, w, h, 0, 0, nullptr); }, true},
    };
    const std::vector<uint32_t> colours = sampleColours();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The kernels work in place, so each case needs a fresh picture; colours itself stays
        // unchanged and also serves as the model's input.
        Picture p(colours);
        ASSERT_EQ(c.run(p.bitmap, p.width, p.height), 0);
        const std::vector<uint32_t> want = model(c.args, colours);
        // This has to stop the test, because the loop below indexes want by the position in
        // colours.
        ASSERT_EQ(want.size(), colours.size());
        // After five wrong pixels the loop ends, so a formula that is off everywhere reports five
        // lines per case and not 96.
        int32_t wrong = 0;
        for (size_t i = 0; i < colours.size() && wrong < 5; ++i) {
            // Processed pixels carry an alpha byte of 0.
            const uint32_t expected = c.untouched ? want[i] | 0xFF000000u : want[i];
            if (p.words[i] != expected) {
                ADD_FAILURE() << std::hex << "pixel " << i << " of " << colours[i] << ": " << p.words[i] << ", model "
                              << expected;
                wrong++;
            }
        }
    }
}

TEST(ImageEffectsModel, NamedCases)
{
    // Hue 2.0 turns by half a turn; the channel that comes from the third branch of f falls a hair
    // below 1 (6 (2/3 - 1/2)) and truncates to FE. A stretch whose low and high bins meet leaves the pixels as
    // they were, alpha included; a solarize at 255 keeps the colours but writes the alpha as 0.
    Picture red({0xFF0000, 0x00FF00, 0x0000FF, 0x804020, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The width of 3 leaves the fourth pixel outside the rectangle, so it must keep its alpha of
    // FF. The zeros after it only fill the row of 16 that Picture needs.
    ASSERT_EQ(img_ModulateImage(red.bitmap, 3, 1, 1, 1, 2), 0);
    // Red has hue 0 and lands on 1/2, which is cyan. Blue is then exactly full, while green is the
    // channel computed as 6 (2/3 - 1/2), hence FE beside FF.
    EXPECT_EQ(red.words[0], 0x00FEFFu);
    EXPECT_EQ(red.words[1], 0xFF00FEu);
    EXPECT_EQ(red.words[2], 0xFFFE00u);
    EXPECT_EQ(red.words[3], 0xFF804020u);

    // Sixteen equal pixels share one intensity, so the same bin passes the count of 3 from the
    // dark end and the count of 12 from the bright end.
    const std::vector<uint32_t> flat(16, 0x406080);
    Picture same(flat);
    ASSERT_EQ(img_NormalizeImage(same.bitmap, 16, 1, 3, 12, nullptr), 0);
    EXPECT_EQ(same.words, std::vector<uint32_t>(16, 0xFF406080u));
    // This runs on the picture the stretch left alone. Its alpha is still FF at this point, so the
    // zero alpha expected next can only come from the solarize.
    ASSERT_EQ(img_SolarizeImage(same.bitmap, 16, 1, 255), 0);
    EXPECT_EQ(same.words, std::vector<uint32_t>(16, 0x406080u));
}

TEST(ImageEffectsModel, InvertTwiceRestoresEveryByte)
{
    std::vector<uint32_t> colours = sampleColours();
    // Inversion covers the alpha byte as well, unlike the kernels that write it as 0. With 5A the
    // byte must become A5 and then 5A again, so leaving it alone or clearing it would both show.
    Picture p(colours, 0x5A000000u);
    // A copy is needed because the kernel overwrites p.words.
    const std::vector<uint32_t> before = p.words;
    ASSERT_EQ(img_InvertImage(p.bitmap, p.width, p.height, nullptr), 0);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(p.words[i], ~before[i]) << i;
    ASSERT_EQ(img_InvertImage(p.bitmap, p.width, p.height, nullptr), 0);
    EXPECT_EQ(p.words, before);
}

TEST(ImageEffectsModel, DitheredMonochromeIsBlackAndWhite)
{
    // A ramp of greys: dithering mixes black and white in proportion, every pixel one of the two.
    std::vector<uint32_t> ramp;
    // Multiplying by 0x010101 puts i in all three channels: 128 becomes 0x808080. The 256 greys
    // fill 16 rows of 16.
    for (int32_t i = 0; i < 256; ++i)
        ramp.push_back(uint32_t(i) * 0x010101u);
    Picture p(ramp);
    // The last argument 1 turns dithering on; with 0 the same kernel gives the plain two-tone
    // result checked against the model above.
    ASSERT_EQ(img_MonochromeImage(p.bitmap, p.width, p.height, 1), 0);
    // Left and right mean the halves of the ramp, not of the picture: greys 0 to 127 fill rows 0
    // to 7 and the lighter ones rows 8 to 15.
    int32_t whiteLeft = 0, whiteRight = 0;
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(p.words[i] == 0 || p.words[i] == 0xFFFFFFu) << std::hex << p.words[i];
        (i < 128 ? whiteLeft : whiteRight) += p.words[i] != 0;
    }
    EXPECT_LT(whiteLeft, whiteRight);
    EXPECT_EQ(p.words[0], 0u);
    EXPECT_EQ(p.words[255], 0xFFFFFFu);
}

TEST(ImageEffectsModel, CharcoalIsItsPipeline)
{
    const std::vector<uint32_t> colours = sampleColours();
    // Two pictures from the same colours: a goes through the charcoal kernel in one call, b
    // through the separate steps, and the words must agree exactly.
    Picture a(colours), b(colours);
    ASSERT_EQ(img_CharcoalImage(a.bitmap, nullptr, a.width, a.height, 1.5, 1.0), 0);
    const int32_t w = b.width, h = b.height;
    ASSERT_EQ(img_GrayscaleImage(b.bitmap, w, h, 0, nullptr), 0);
    // The first number, 1.5, goes to both the edge and the blur step, while the second, 1.0,
    // reaches only the blur.
    ASSERT_EQ(gfx_ConvolveBitmap(CONVOLVE_EDGE, b.bitmap, nullptr, w, h, nullptr, 1.5, 0.0), 0);
    ASSERT_EQ(gfx_ConvolveBitmap(CONVOLVE_BLUR, b.bitmap, nullptr, w, h, nullptr, 1.5, 1.0), 0);
    // The bounds are pixel counts cut to whole numbers. For 16 by 6 pixels, 1.92 and 95.04 become
    // 1 and 95, the pair the model test also uses.
    ASSERT_EQ(img_NormalizeImage(b.bitmap, w, h, int64_t(0.02 * w * h), int64_t(0.99 * w * h), nullptr), 0);
    ASSERT_EQ(img_InvertImage(b.bitmap, w, h, nullptr), 0);
    // Inverting complements the alpha byte too, so a 0 there becomes FF. This last greyscale pass
    // writes it back to 0, which the check on word >> 24 below depends on.
    ASSERT_EQ(img_GrayscaleImage(b.bitmap, w, h, 0, nullptr), 0);
    EXPECT_EQ(a.words, b.words);
    for (uint32_t word : a.words)
        ASSERT_TRUE(((word >> 16) & 0xFF) == (word & 0xFF) && (word >> 24) == 0) << std::hex << word;
    // A negative radius counts as 0.
    Picture c(colours), d(colours);
    ASSERT_EQ(img_CharcoalImage(c.bitmap, nullptr, c.width, c.height, -4, 1.0), 0);
    ASSERT_EQ(img_CharcoalImage(d.bitmap, nullptr, d.width, d.height, 0, 1.0), 0);
    EXPECT_EQ(c.words, d.words);
}

struct ImageKernelLayouts : gfxtest::AdapterTest {};

TEST_F(ImageKernelLayouts, TwoAndThreeBytePixelsPassUnchanged)
{
    using Kernel = int32_t (*)(EngineBitmap *);
    // The modulate, contrast and gamma arguments are kept away from their neutral values, at which
    // these kernels leave pixels alone in any format. Here it must be the pixel size that stops
    // them, and the result is still 0, not an error.
    const Kernel kernels[] = {
        [](EngineBitmap *b) { return img_ModulateImage(b, 4, 3, 0.5, 2, 1.5); },
        [](EngineBitmap *b) { return img_ContrastImage(b, 4, 3, 1, 2, nullptr); },
        [](EngineBitmap *b) { return img_GammaImage(b, 4, 3, 2, 0, 0.5); },
        [](EngineBitmap *b) { return img_SolarizeImage(b, 4, 3, 10); },
        [](EngineBitmap *b) { return img_InvertImage(b, 4, 3, nullptr); },
        [](EngineBitmap *b) { return img_GrayscaleImage(b, 4, 3, 0, nullptr); },
        [](EngineBitmap *b) { return img_MonochromeImage(b, 4, 3, 0); },
        [](EngineBitmap *b) { return img_MonochromeImage(b, 4, 3, 1); },
        [](EngineBitmap *b) { return img_SepiaToneImage(b, 4, 3, 200); },
        [](EngineBitmap *b) { return img_NormalizeImage(b, 4, 3, 1, 11, nullptr); },
        [](EngineBitmap *b) { return img_CharcoalImage(b, nullptr, 4, 3, 1, 1); },
        [](EngineBitmap *b) { return img_OilPaintImage(b, 4, 3, 1); },
        [](EngineBitmap *b) { return img_PixelateImage(b, nullptr, nullptr, 4, 3, 2); },
    };
    for (int32_t format : {int32_t(PIXFMT_RGB24), int32_t(PIXFMT_RGB16)}) {
        SCOPED_TRACE(format);
        // The format is set before the adapter is installed and the bitmap allocated, so the
        // bitmap is created with this pixel size.
        adapter.format = format;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *bm = gfx_AllocPixelBitmap(4, 3, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        // This is a reference to the adapter's own storage and shows what a kernel does to it. The
        // saved bytes below must be a copy, or the comparison would hold whatever happened.
        std::vector<uint8_t> &bytes = adapter.of(bm)->pixels;
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        const std::vector<uint8_t> before = bytes;
        // The bitmap is not refilled between kernels, so if one of them changes it the later ones
        // fail as well; the first index reported is the one to look at.
        for (size_t k = 0; k < sizeof kernels / sizeof kernels[0]; ++k) {
            EXPECT_EQ(kernels[k](bm), 0) << k;
            EXPECT_EQ(bytes, before) << k;
        }
        // The adapter owns the bitmap's storage, so the bitmap is freed while that adapter is
        // still installed.
        gfx_FreePixelBitmap(bm);
        gfx_SetDisplayAdapter(nullptr);
    }
}

// ImageMagick 6 on one thread, from a PPM of the sample colours: the formula effects within one
// step a channel (it rounds where the engine truncates), the pipelines by a PSNR bound that
// catches gross errors. ImageMagick stretches each channel by its own histogram where the engine
// counts intensities, so sepia tone and normalize land near 20 dB and charcoal near 33 dB here.
TEST(ImageEffectsMagick, AgreesWithImageMagick)
{
    // The sample colours, then a smooth picture for the pipelines, whose filters see edges only
    // where the picture has them.
    std::vector<uint32_t> colours = sampleColours();
    // The ramps stay within a byte, so nothing wraps into a false edge: red runs from 40 to 160,
    // green from 30 to 168 and blue from 200 down to 71.
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 16; ++x)
            colours.push_back(uint32_t(40 + 8 * x) << 16 | uint32_t(30 + 6 * y) << 8 | uint32_t(200 - 4 * x - 3 * y));
    const size_t smoothFrom = 96;
    mvtest::TempDir dir;
    std::string ppm = "P6\n16 " + std::to_string(colours.size() / 16) + "\n255\n";
    for (uint32_t c : colours)
        ppm += {char(c >> 16), char(c >> 8), char(c)};
    mvtest::writeFile(dir / "in.ppm", ppm);
    // The option and the kernel arguments state the same setting in two scales: 130 per cent is
    // 1.3, and a sepia threshold of 80% is 0.8 * 255 = 204. A minPsnr of 0 also selects which
    // pixels are compared and which check is made.
    struct Row {
        const char *option;
        int32_t (*run)(EngineBitmap *, int32_t, int32_t);
        double minPsnr;  // 0: within one step
    } rows[] = {
        {"-modulate 130,60,120", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 1.3, 0.6, 1.2); }, 0},
        {"-modulate 80,150,50", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ModulateImage(b, w, h, 0.8, 1.5, 0.5); }, 0},
        {"-contrast", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ContrastImage(b, w, h, 1, 1, nullptr); }, 0},
        {"+contrast", [](EngineBitmap *b, int32_t w, int32_t h) { return img_ContrastImage(b, w, h, 0, 1, nullptr); }, 0},
        {"-gamma 2.2", [](EngineBitmap *b, int32_t w, int32_t h) { return img_GammaImage(b, w, h, 2.2, 2.2, 2.2); }, 0},
        {"-solarize 32767", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SolarizeImage(b, w, h, 127); }, 0},
        {"-sepia-tone 80%", [](EngineBitmap *b, int32_t w, int32_t h) { return img_SepiaToneImage(b, w, h, 204); }, 17},
        {"-normalize", [](EngineBitmap *b, int32_t w, int32_t h) {
             // With 96 sample and 384 smooth pixels the counts are 9.6 and 475.2, cut to 9 and
             // 475.
             return img_NormalizeImage(b, w, h, int64_t(0.02 * w * h), int64_t(0.99 * w * h), nullptr); }, 17},
        {"-charcoal 1", [](EngineBitmap *b, int32_t w, int32_t h) { return img_CharcoalImage(b, nullptr, w, h, 1, 1); }, 30},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.option);
        Picture p(colours);
        ASSERT_EQ(r.run(p.bitmap, p.width, p.height), 0);
        imgtest::Picture im =
            imgtest::netpbmOf("convert " + (dir / "in.ppm") + " -limit thread 1 " + r.option + " -depth 8 ppm:-");
        ASSERT_EQ(im.pixels.size(), colours.size());
        double se = 0;
        int32_t worst = 0;
        // The pipelines are compared on the smooth picture alone; the formulas on every pixel.
        for (size_t i = r.minPsnr == 0 ? 0 : smoothFrom; i < colours.size(); ++i)
            for (int32_t s = 0; s < 24; s += 8) {
                // Both channels are made signed before subtracting, since an unsigned difference
                // below zero would wrap. The shifts 0, 8 and 16 cover blue, green and red; alpha
                // is left out, as a PPM has none.
                const int32_t d = int32_t((p.words[i] >> s) & 0xFF) - int32_t((im.pixels[i] >> s) & 0xFF);
                se += double(d) * d;
                worst = std::max(worst, std::abs(d));
            }
        const double counted = double(r.minPsnr == 0 ? colours.size() : colours.size() - smoothFrom);
        // The 1e-12 avoids a division by zero when the pictures are equal and caps the result near
        // 168 dB. For scale, an error of one step in every channel gives 48.1 dB, and the 30 dB
        // bound allows a root mean square error of about 8 steps.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (3.0 * counted) + 1e-12));
        if (r.minPsnr == 0)
            EXPECT_LE(worst, 1);
        else
            EXPECT_GE(psnr, r.minPsnr);
        std::printf("%-22s worst %3d  PSNR %.1f dB\n", r.option, worst, psnr);
    }
}

}  // namespace
