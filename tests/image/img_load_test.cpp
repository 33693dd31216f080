// The loading pipeline over real files: loader lists, sizes, alpha and transparency rules, the
// palettes of failed loads, probing and the plug-in pixel service.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_pixbuf.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "image/img.h"
#include "image/img_scale.h"
#include "plugins/plug_api.h"
#include "vm/err/err_codes.h"

#include "image/img_fixtures.h"

namespace {

using imgfix::fixtures;

// Loads fixture pictures and checks pixels, sizes, flags and errors, often by walking a table of
// cases. SetUp stops a test when the fixtures could not be made and readies the native decoder.
// The options block works both ways: a test fills in loaders, size and flags, and reads back the
// size used, the palette, the alpha plane and the loader that won. The handle, the palette and the
// alpha plane are freed separately. The row packer's test at the end stands outside the fixture
// and needs no picture files.
class ImgLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixtures().ok) << "PIL or ImageMagick could not make the fixtures";
        fmt_InitPixbufLoader();
    }
    std::string path(const char *name) { return fixtures() / name; }
};

struct ListCase {
    const char *file;
    const char *loaders;
    // An error here leaves the fields below unused, as the loop goes on to the next case once the
    // error is checked.
    int32_t result;
    uintptr_t loader;  // 0 built-in, 1 native
    // With 0 the test still wants 24 or 32, and 1 marks a reader whose depth is left unchecked.
    uint32_t depth;    // 0: not checked
    // Null asks just for a name that is not empty.
    const char *format;
};

TEST_F(ImgLoad, LoaderListsPickTheReaderAndComparePixelsWithPIL)
{
    // The same TIFF loads under the default list and fails under inbuilt alone, which shows the
    // fall back to the native decoder. Listing native alone sends even a PNG there, although a
    // built-in reader would take it.
    const ListCase cases[] = {
        {"rgb200.png", nullptr, 0, 0, 24, "PNG"},
        {"rgb200.png", "default", 0, 0, 24, "PNG"},
        {"p.jpg", "plugin|inbuilt|native", 0, 0, 1, "JPEG"},
        {"rgb200.bmp", "", 0, 0, 24, "BMP"},
        {"odd.tif", nullptr, 0, 1, 0, nullptr},
        {"rgba.tif", nullptr, 0, 1, 32, nullptr},
        {"odd.tga", nullptr, 0, 1, 24, nullptr},
        {"odd.tif", "inbuilt", ERR_LOADPICTURE2, 0, 0, nullptr},
        {"rgb200.png", "native", 0, 1, 24, nullptr},
        {"missing.png", nullptr, ERR_READFILE, 0, 0, nullptr},
        {"make.py", nullptr, ERR_LOADPICTURE2, 0, 0, nullptr},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + (c.loaders ? c.loaders : "NULL"));
        ImageLoadOptions o{};
        o.loaders = c.loaders;
        ImageHandle *h = nullptr;
        // The vector flag starts at -1, so the 0 checked below must have been written by the load.
        int32_t w = 0, hh = 0, ppr = 0, vec = -1;
        const std::string p = path(c.file);
        ASSERT_EQ(img_LoadImage(p.c_str(), &o, &h, &w, &hh, &ppr, &vec), c.result);
        if (c.result) {
            EXPECT_EQ(h, nullptr);
            EXPECT_STREQ(file_GetErrorArg(), p.c_str());
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o.loaderPlugin), c.loader);
        EXPECT_EQ(vec, 0);
        EXPECT_EQ(ppr, w);
        EXPECT_EQ(img_GetKind(h), IMGKIND_BUILTIN);
        if (c.depth > 1) {
            EXPECT_EQ(o.depth, c.depth);
        } else if (c.depth == 1) {
            // the JPEG reader reports no depth
        } else {
            EXPECT_TRUE(o.depth == 24 || o.depth == 32) << o.depth;
        }
        if (c.format)
            EXPECT_STREQ(o.formatName, c.format);
        else
            EXPECT_NE(o.formatName[0], 0);
        int pw = 0, ph = 0;
        const std::vector<uint32_t> want = imgfix::pilARGB(p, &pw, &ph);
        ASSERT_EQ(w, pw);
        ASSERT_EQ(hh, ph);
        const auto *got = static_cast<const uint32_t *>(img_GetPixels(h));
        const bool alpha = o.hasAlpha != 0;
        const bool lossy = std::strstr(c.file, ".jpg") != nullptr;
        int32_t bad = 0;
        // One running index covers the picture because its rows were just checked to be packed.
        // Mismatches are counted and tested once, so a bad load gives one failure instead of one
        // for each pixel.
        for (int32_t i = 0; i < w * hh; ++i) {
            // Without alpha the top byte carries nothing to compare and may differ from PIL's.
            const uint32_t mask = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
            if (lossy) {
                for (int s = 0; s < 24; s += 8) {
                    // JPEG decoders may round differently, so a channel may be off by up to 3.
                    const int d = static_cast<int>((got[i] >> s) & 0xFF) - static_cast<int>((want[i] >> s) & 0xFF);
                    bad += d > 3 || d < -3;
                }
            } else if (alpha && c.loader == 1) {
                // gdk-pixbuf's TIFF reader hands out colours premultiplied by alpha (libtiff's RGBA
                // read); the loader passes them on as they come.
                const uint32_t a = want[i] >> 24;
                bad += (got[i] >> 24) != a;
                for (int s = 0; s < 24; s += 8) {
                    // Colour 200 with alpha 128 gives (25600 + 127) / 255 = 100. The check allows
                    // 1 either way for other rounding, while alpha itself has to match exactly.
                    const int premultiplied = static_cast<int>((((want[i] >> s) & 0xFF) * a + 127) / 255);
                    const int d = static_cast<int>((got[i] >> s) & 0xFF) - premultiplied;
                    bad += d > 1 || d < -1;
                }
            } else {
                bad += (got[i] & mask) != (want[i] & mask);
            }
        }
        EXPECT_EQ(bad, 0);
        if (!alpha && !lossy && c.loader == 1) {
            EXPECT_EQ(got[0] >> 24, 0u) << "opaque native pixels keep a zero top byte";
        }
        img_Release(h);
    }
}

TEST_F(ImgLoad, AnErrorOtherThanUnknownFormatIsReportedOnlyWhenNoLoaderSucceeds)
{
    // The native loader never gives pens (1643); the built-in reader of a TIFF knows nothing (1358).
    ImageLoadOptions o{};
    o.loaders = "native|inbuilt";
    o.flags = IMGLOAD_PALETTE;
    const std::string tif = path("odd.tif");
    // The built-in reader fails last, yet the more telling error from the native decoder is what
    // comes back.
    EXPECT_EQ(img_LoadImage(tif.c_str(), &o, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_NOPALETTE);

    // A later loader that succeeds wins over the remembered error.
    ImageLoadOptions p{};
    p.loaders = "native|inbuilt";
    p.flags = IMGLOAD_PALETTE | IMGLOAD_DECODERPENS;
    ImageHandle *h = nullptr;
    const std::string pal = path("palnotrns.png");
    ASSERT_EQ(img_LoadImage(pal.c_str(), &p, &h, nullptr, nullptr, nullptr, nullptr), 0);
    // Null means that a built-in reader delivered the picture, after the native one had failed for
    // want of pens.
    EXPECT_EQ(p.loaderPlugin, nullptr);
    ASSERT_NE(p.palette, nullptr);
    EXPECT_EQ(p.palette[3] & 0xFFFFFF, 0x03FC15u);
    // A pen load gives one byte per pixel. The picture is 6 wide, so byte 7 is column 1 of row 1
    // and its pen is (1 + 6) % 5 = 2.
    EXPECT_EQ(static_cast<const uint8_t *>(img_GetPixels(h))[7], (1 + 6) % 5);
    os_Free(p.palette);
    img_Release(h);
}

struct SizeCase {
    // In the table a factor of 0.5 decides the size alone, so 7 x 7 beside it is ignored and 100 x
    // 50 comes out. With 0 or 1.0 the width and height count.
    double scale;
    // Negative values are percentages of the natural size and 0 keeps that side, so -50 x 0 turns
    // 200 x 100 into 100 x 100.
    int32_t width, height;
    int32_t wantWidth, wantHeight;
    uint32_t smooth;
};

TEST_F(ImgLoad, WantedSizesScaleAndAreWrittenBack)
{
    // The 0.001 case comes to 0.2 x 0.1 pixels and must end at 1 x 1, since a side may not vanish.
    // The 400 x 3 case stretches one side while shrinking the other.
    const SizeCase cases[] = {
        {0, -50, 0, 100, 100, 0},   {0, -50, -50, 100, 50, 0}, {0.001, 0, 0, 1, 1, 0},
        {1.0, 30, 20, 30, 20, 0},   {0.5, 7, 7, 100, 50, 1},   {0, 0, 0, 200, 100, 0},
        {0, -1, -1, 2, 1, 0},       {0, 400, 3, 400, 3, 1},
    };
    const std::string p = path("rgb200.png");
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.width << "x" << c.height);
        ImageLoadOptions o{};
        o.scale = c.scale;
        o.width = c.width;
        o.height = c.height;
        o.smooth = c.smooth;
        o.flags = IMGLOAD_PACKROWS;
        ImageHandle *h = nullptr;
        int32_t w = 0, hh = 0, ppr = 0;
        ASSERT_EQ(img_LoadImage(p.c_str(), &o, &h, &w, &hh, &ppr, nullptr), 0);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(hh, c.wantHeight);
        EXPECT_EQ(o.width, c.wantWidth);
        EXPECT_EQ(o.height, c.wantHeight);
        EXPECT_EQ(ppr, w);
        int32_t nw = 0, nh = 0;
        // The handle keeps the file's own size, whatever size was asked for.
        img_GetNaturalSize(h, &nw, &nh);
        EXPECT_EQ(nw, 200);
        EXPECT_EQ(nh, 100);
        const auto *px = static_cast<const uint32_t *>(img_GetPixels(h));
        // The column step is cut to whole 1/65536 pixels, and the loss adds up along a row. For
        // width 30 it is 436906, so column 3 reads 3 * 436906 >> 16 = 19, not the 20 that exact
        // division gives.
        if (!c.smooth) {
            // Nearest pixel, stepping in 16.16 columns and single-precision rows.
            const uint32_t step = static_cast<uint32_t>(200.0f / static_cast<float>(w) * 65536.0f);
            const float ry = 100.0f / static_cast<float>(hh);
            // The row position is summed in float so that its rounding builds up row by row.
            // Computing k * ry instead could land on another source row near a whole number.
            float acc = 0;
            int32_t wrong = 0;
            for (int32_t k = 0; k < hh; ++k, acc += ry)
                for (int32_t i = 0; i < w; ++i)
                    wrong += (px[k * w + i] & 0xFFFFFF) !=
                             imgfix::pattern((static_cast<uint32_t>(i) * step) >> 16, static_cast<uint32_t>(acc));
            EXPECT_EQ(wrong, 0);
        } else {
            // Smooth scaling starts at the first pixel and ends within a step of the last.
            EXPECT_EQ(px[0] & 0xFFFFFF, imgfix::pattern(0, 0));
            const uint32_t last = px[w * hh - 1], want = imgfix::pattern(199, 99);
            for (int s = 0; s < 24; s += 8)
                EXPECT_NEAR(static_cast<int>((last >> s) & 0xFF), static_cast<int>((want >> s) & 0xFF), 4) << s;
        }
        img_Release(h);
    }
}

// A loaded picture's words go over to its pixel bitmap wherever the handle owns them and their
// rows have the bitmap's layout (a width of 4n); otherwise they are copied and the handle keeps
// them. The bitmap's pixels are the loaded words either way, and the handle frees nothing twice.
TEST_F(ImgLoad, BitmapsTakeTheLoadedWordsWhereTheirRowsFit)
{
    // Widths 200, 64, 40 and 8 are multiples of 4 and can be taken, while 30 and 7 cannot. odd.tif
    // is copied at its natural width of 7 and taken once scaled to 8, because the scaled words are
    // a buffer of the handle's own.
    struct Case {
        const char *file, *loaders;
        int32_t width, height;  // wanted size, 0: natural
        uint32_t flags;
        // Text for the failure message; it does not reach the loader.
        const char *transparent;
        bool taken;
    } cases[] = {
        {"rgb200.png", "inbuilt", 0, 0, 0, "PNG as decoded", true},
        {"p.jpg", "inbuilt", 0, 0, 0, "JPEG as decoded", true},
        {"rgb200.bmp", "inbuilt", 40, 20, 0, "a scaled copy", true},
        {"rgb200.png", "inbuilt", 30, 20, 0, "a scaled copy of width 30", false},
        {"odd_src.png", "inbuilt", 0, 0, 0, "width 7", false},
        {"odd_src.png", "inbuilt", 0, 0, IMGLOAD_PACKROWS, "width 7, packed", false},
        {"odd.tif", "native", 0, 0, 0, "the native decoder's buffer", false},
        {"odd.tif", "native", 8, 5, 0, "a scaled copy of a native decode", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << ": " << c.transparent);
        ImageLoadOptions o{};
        o.loaders = c.loaders;
        o.width = c.width;
        o.height = c.height;
        o.flags = c.flags;
        ImageHandle *h = nullptr;
        int32_t w = 0, hh = 0, ppr = 0;
        ASSERT_EQ(img_LoadImage(path(c.file).c_str(), &o, &h, &w, &hh, &ppr, nullptr), 0);
        const auto *loaded = static_cast<const uint32_t *>(img_GetPixels(h));
        // Copied before the bitmaps are made, because the handle may give its words away. Row
        // padding and the top bytes are left out.
        std::vector<uint32_t> want;
        for (int32_t y = 0; y < hh; ++y)
            for (int32_t x = 0; x < w; ++x)
                want.push_back(loaded[y * ppr + x] & 0xFFFFFF);
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        // Black is the key colour, so a mask is made even for a picture that has no transparency
        // of its own.
        ASSERT_EQ(img_CreateBitmaps(h, 0x000000, w, hh, ppr, 8, &px, &mask, &alpha), 0);
        // A transfer shows twice: the handle's pointer is gone and the bitmap has the very address
        // the load gave. After a copy neither holds.
        EXPECT_EQ(img_GetPixels(h) == nullptr, c.taken);
        EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_PIXELPTR) == reinterpret_cast<uintptr_t>(loaded), c.taken);
        // Released before the pixels are read back, so words wrongly freed with the handle would
        // show up as a use after free under ASan.
        img_Release(h);
        uint32_t *back = gfx_ReadPixelsARGB(px, 0, 0, w, hh, 0);
        ASSERT_NE(back, nullptr);
        int32_t wrong = 0;
        for (size_t i = 0; i < want.size(); ++i)
            wrong += (back[i] & 0xFFFFFF) != want[i];
        EXPECT_EQ(wrong, 0);
        os_Free(back);
        // The key colour's mask and the alpha channel come from the same words.
        EXPECT_NE(mask, nullptr);
        EXPECT_NE(alpha, nullptr);
        // The mask has 0 where a pixel is the key colour and 1 elsewhere.
        EXPECT_EQ(gfx_ReadPixel(mask, 0, 0, 1), want[0] == 0 ? 0u : 1u);
        gfx_FreeAlpha(alpha);
        gfx_FreeMask(mask);
        gfx_FreePixelBitmap(px);
    }
}

TEST_F(ImgLoad, PalettePicturesScaleToTheNearestPen)
{
    ImageLoadOptions o{};
    o.flags = IMGLOAD_PALETTE | IMGLOAD_DECODERPENS;
    o.width = 12;
    o.height = 8;
    // Smoothing is asked for but must not blend, as the average of two pen numbers is an unrelated
    // colour.
    o.smooth = 1;
    ImageHandle *h = nullptr;
    const std::string p = path("palnotrns.png");
    ASSERT_EQ(img_LoadImage(p.c_str(), &o, &h, nullptr, nullptr, nullptr, nullptr), 0);
    const auto *pens = static_cast<const uint8_t *>(img_GetPixels(h));
    // The picture is doubled from 6 x 4, so halving a position gives its source pixel. Column 5 of
    // row 3 comes from column 2 of row 1, pen (2 + 6) % 5 = 3.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(pens[y * 12 + x], (x / 2 + (y / 2) * 6) % 5);
    os_Free(o.palette);
    img_Release(h);
}

struct RuleCase {
    const char *file;
    uint32_t flags;
    int32_t result;
};

TEST_F(ImgLoad, AlphaTransparencyAndPaletteRules)
{
    // The optional flags turn a missing alpha channel or transparent colour from an error into a
    // plain load.
    const RuleCase cases[] = {
        {"rgb200.png", IMGLOAD_ALPHA, ERR_NOALPHA},
        {"rgb200.png", IMGLOAD_ALPHA | IMGLOAD_ALPHAOPTIONAL, 0},
        {"rgba.png", IMGLOAD_ALPHA | IMGLOAD_KEEPALPHAPLANE, 0},
        {"rgb200.png", IMGLOAD_TRANSPARENCY, ERR_NOTRANSPARENCY},
        {"rgb200.png", IMGLOAD_TRANSPARENCY | IMGLOAD_TRANSPARENCYOPTIONAL, 0},
        {"pal.png", IMGLOAD_TRANSPARENCY, 0},
        {"p.jpg", IMGLOAD_PALETTEONLY, ERR_NOPALETTE},
        {"pal.png", IMGLOAD_PALETTE | IMGLOAD_DECODERPENS | IMGLOAD_PALETTEONLY, 0},
        // A palette load that fails later must free the palette it delivered (ASan).
        {"pal.png", IMGLOAD_PALETTE | IMGLOAD_DECODERPENS | IMGLOAD_ALPHA, ERR_NOALPHA},
        {"palnotrns.png", IMGLOAD_PALETTE | IMGLOAD_DECODERPENS | IMGLOAD_TRANSPARENCY, ERR_NOTRANSPARENCY},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " flags " << std::hex << c.flags);
        ImageLoadOptions o{};
        o.flags = c.flags;
        ImageHandle *h = nullptr;
        const std::string p = path(c.file);
        ASSERT_EQ(img_LoadImage(p.c_str(), &o, &h, nullptr, nullptr, nullptr, nullptr), c.result);
        if (c.result) {
            // After a failure the caller has no palette to free, even when a reader had already
            // delivered one.
            EXPECT_EQ(o.palette, nullptr);
            if (c.result != ERR_NOPALETTE) {
                EXPECT_STREQ(file_GetErrorArg(), p.c_str());
            }
            continue;
        }
        // The plane belongs to the caller and is freed apart from the handle.
        if (c.flags & IMGLOAD_KEEPALPHAPLANE) {
            ASSERT_NE(o.alphaPlane, nullptr);
            gfx_FreeAlpha(o.alphaPlane);
        }
        if (c.flags & IMGLOAD_PALETTEONLY) {
            EXPECT_NE(o.palette, nullptr);
        }
        os_Free(o.palette);
        img_Release(h);
    }
}

TEST_F(ImgLoad, TransparencyTurnedIntoAlphaBecomesAnAlphaLoad)
{
    ImageLoadOptions o{};
    o.flags = IMGLOAD_TRANSPARENCY | IMGLOAD_KEEPALPHAPLANE;
    ImageHandle *h = nullptr;
    const std::string p = path("pal.png");
    ASSERT_EQ(img_LoadImage(p.c_str(), &o, &h, nullptr, nullptr, nullptr, nullptr), 0);
    // -1 means no transparent colour is left, since the alpha channel now carries it.
    EXPECT_EQ(o.transparentColour, -1);
    // The load rewrites the caller's flags: the transparency bit goes and the alpha bit, not set
    // before, comes in. Code that reads the flags afterwards sees an alpha load.
    EXPECT_EQ(o.flags & (IMGLOAD_ALPHA | IMGLOAD_TRANSPARENCY), IMGLOAD_ALPHA);
    EXPECT_EQ(o.hasAlpha, 1u);
    ASSERT_NE(o.alphaPlane, nullptr);
    gfx_FreeAlpha(o.alphaPlane);
    const auto *px = static_cast<const uint32_t *>(img_GetPixels(h));
    EXPECT_EQ(px[2] >> 24, 0u);     // pen 2 is the transparent one
    EXPECT_EQ(px[1] >> 24, 0xFFu);
    os_Free(o.palette);
    img_Release(h);
}

TEST_F(ImgLoad, ACallersPaletteIsNeverFreed)
{
    // This array is on the stack, so a load that frees it by mistake is caught by ASan.
    uint32_t mine[256] = {};
    // IMGLOAD_ALPHA makes the first load fail, as the picture has no alpha, and 0 lets it succeed.
    // The missing file adds a failure before decoding.
    for (uint32_t flags : {uint32_t{IMGLOAD_ALPHA}, uint32_t{0}}) {
        ImageLoadOptions o{};
        o.palette = mine;
        o.flags = flags;
        const std::string p = path("rgb200.png");
        ImageHandle *h = nullptr;
        img_LoadImage(p.c_str(), &o, &h, nullptr, nullptr, nullptr, nullptr);
        const std::string missing = path("nothing.png");
        ImageLoadOptions m{};
        m.palette = mine;
        EXPECT_EQ(img_LoadImage(missing.c_str(), &m, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_READFILE);
        EXPECT_EQ(m.palette, mine);
        if (flags) {
            EXPECT_EQ(o.palette, mine);
        }
        img_Release(h);
    }
}

// Width and height still come back when the caller passes neither options nor a place for the
// handle.
TEST_F(ImgLoad, NoOptionsAndNoHandlePointer)
{
    const std::string p = path("rgba.png");
    int32_t w = 0, hh = 0;
    EXPECT_EQ(img_LoadImage(p.c_str(), nullptr, nullptr, &w, &hh, nullptr, nullptr), 0);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(hh, 5);
}

// A query reaches further than a load: odd.tif is recognized by the built-in reader, which refuses
// to decode it. pal.png reports transparency and no alpha, as nothing has turned the one into the
// other yet.
TEST_F(ImgLoad, QueryGivesTheSevenValuesWithoutPixels)
{
    struct Q {
        const char *file;
        const char *loaders;
        // ok is the expected return value; where it is 0 the info has to show the unknown format
        // and zeros.
        int32_t ok, format, width, height, depth, alpha, transparency;
    } cases[] = {
        {"rgba.png", nullptr, 1, IMGFMT_PNG, 9, 5, 32, 1, 0},
        {"pal.png", nullptr, 1, IMGFMT_PNG, 6, 4, 8, 0, 1},
        {"p.jpg", nullptr, 1, IMGFMT_JPEG, 64, 32, 24, 0, 0},
        {"odd.tif", "inbuilt", 1, IMGFMT_TIFF, 7, 5, 24, 0, 0},
        {"odd.tga", nullptr, 1, IMGFMT_NATIVE, 7, 5, 24, 0, 0},
        {"odd.tga", "inbuilt", 0, IMGFMT_UNKNOWN, 0, 0, 0, 0, 0},
        {"missing.png", nullptr, 0, IMGFMT_UNKNOWN, 0, 0, 0, 0, 0},
    };
    for (const Q &c : cases) {
        SCOPED_TRACE(c.file);
        ImageInfo info{};
        const std::string p = path(c.file);
        ASSERT_EQ(img_QueryImageInfo(p.c_str(), c.loaders, nullptr, nullptr, &info), c.ok);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.depth, c.depth);
        EXPECT_EQ(info.alpha, c.alpha);
        EXPECT_EQ(info.transparency, c.transparency);
        EXPECT_EQ(info.vector, 0);
    }
    int32_t w = 0, hh = 0, a = -1;
    EXPECT_EQ(img_ProbeBuiltinImage(path("rgba.tif").c_str(), &w, &hh, &a), 1);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(hh, 5);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(img_ProbeBuiltinImage(path("make.py").c_str(), &w, &hh, &a), 0);
}

TEST_F(ImgLoad, PixelServiceHandsOutRGBABytes)
{
    const std::string opaque = path("rgb200.png"), alpha = path("rgba.png");
    int32_t w = 0, hh = 0, a = -1;
    ImageHandle *h = img_LoadImagePixels(opaque.c_str(), nullptr, &w, &hh, &a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(a, 0);
    const auto *b = static_cast<const uint8_t *>(img_GetPixels(h));
    // Column 13 of row 7 in rows of 200 pixels, four bytes each, starts at byte 1413 * 4 = 5652.
    // Red holds the column and green the row.
    const size_t at = (7 * 200 + 13) * 4;
    EXPECT_EQ(b[at], 13);
    EXPECT_EQ(b[at + 1], 7);
    EXPECT_EQ(b[at + 2], (13 + 21) & 255);
    EXPECT_EQ(b[at + 3], 255);
    img_Release(h);

    h = img_LoadImagePixels(alpha.c_str(), nullptr, &w, &hh, &a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(a, 1);
    b = static_cast<const uint8_t *>(img_GetPixels(h));
    // Column 3 of row 1 in rows of 9 has its alpha in byte 51, and it is 84. The red byte stays 3;
    // premultiplied by 84 / 255 it would be about 1.
    EXPECT_EQ(b[(1 * 9 + 3) * 4 + 3], 3 * 28);
    EXPECT_EQ(b[(1 * 9 + 3) * 4 + 0], 3);
    img_Release(h);

    double half = 0.5, zero = 0.0, negative = -1.0;
    // A zero tag ends the list. The factor travels as the address of a double, so the variable has
    // to live until the call returns.
    const PluginTag keep[] = {{IMGPIXTAG_KEEPARGB, 1}, {IMGPIXTAG_SCALE, reinterpret_cast<uintptr_t>(&half)}, {0, 0}};
    h = img_LoadImagePixels(opaque.c_str(), keep, &w, &hh, &a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(hh, 50);
    // Word 101 of a picture 100 wide is column 1 of row 1, which at half size comes from column 2
    // of row 2.
    EXPECT_EQ(static_cast<const uint32_t *>(img_GetPixels(h))[101] & 0xFFFFFF, imgfix::pattern(2, 2));
    img_Release(h);
    for (double *f : {&zero, &negative}) {
        const PluginTag scale[] = {{IMGPIXTAG_SCALE, reinterpret_cast<uintptr_t>(f)}, {0, 0}};
        EXPECT_EQ(img_LoadImagePixels(opaque.c_str(), scale, &w, &hh, &a), nullptr);
    }
    // The service's default list is the built-in readers alone.
    EXPECT_EQ(img_LoadImagePixels(path("odd.tif").c_str(), nullptr, &w, &hh, &a), nullptr);
    // The loader list goes in as a string pointer, and naming the native decoder opens the same
    // file the default list refused.
    const PluginTag native[] = {{IMGPIXTAG_LOADERS, reinterpret_cast<uintptr_t>("native")}, {0, 0}};
    h = img_LoadImagePixels(path("odd.tif").c_str(), native, &w, &hh, &a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(w, 7);
    img_Release(h);
}

}  // namespace

// The built-in readers hand out packed rows, so row packing meets wider rows only from plug-ins
// and vector renders: the packer itself over words and pens whose rows are longer than the picture.
TEST(ImgPackRows, RowsLongerThanThePictureArePacked)
{
    // The cases cover words and pens with padding, a single pixel in a row of 9, and rows that are
    // already packed, which still come back as a buffer to free.
    struct Case {
        int32_t width, height, perRow, bytesPerPixel;
    } cases[] = {{5, 3, 7, 4}, {2, 4, 3, 1}, {1, 1, 9, 4}, {6, 2, 6, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in rows of " << c.perRow << ", "
                                        << c.bytesPerPixel << " bytes");
        std::vector<uint8_t> source(size_t(c.perRow) * c.height * c.bytesPerPixel);
        // The values do not repeat within 256 bytes, as 7 and 256 share no factor, and the largest
        // case has 84 bytes. A row copied from the wrong place therefore shows up.
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint8_t>(i * 7 + 1);
        auto *packed =
            static_cast<uint8_t *>(img_PackRows(source.data(), c.width, c.height, c.perRow, c.bytesPerPixel));
        ASSERT_NE(packed, nullptr);
        const size_t row = size_t(c.width) * c.bytesPerPixel;
        // In the first case packed row 1 starts at byte 5 * 4 = 20 and its source at 7 * 4 = 28.
        for (int32_t y = 0; y < c.height; ++y)
            EXPECT_EQ(memcmp(packed + y * row, source.data() + size_t(y) * c.perRow * c.bytesPerPixel, row), 0) << y;
        os_Free(packed);
    }
    const uint32_t word = 1;
    EXPECT_EQ(img_PackRows(&word, 2, 1, 1, 4), nullptr);  // rows shorter than the picture
    EXPECT_EQ(img_PackRows(&word, 1, 1, 1, 3), nullptr);
    EXPECT_EQ(img_PackRows(nullptr, 1, 1, 1, 4), nullptr);
    // This asks for 1 << 30 pixels while word is a single one, so the refusal has to come before
    // any copying.
    EXPECT_EQ(img_PackRows(&word, 1 << 15, 1 << 15, 1 << 15, 4), nullptr);  // beyond the pixel limit
    // Makes the next allocation fail, which the packer has to answer with null. The 0 afterwards
    // switches this off, so that later tests can allocate.
    os_FailNthAlloc(1);
    EXPECT_EQ(img_PackRows(&word, 1, 1, 1, 4), nullptr);
    os_FailNthAlloc(0);
}
