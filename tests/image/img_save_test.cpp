// Image saving: pictures written in each built-in format and read back by independent decoders
// (netpbm, libjpeg's djpeg, PIL), flattening and quantising by what the format holds, the errors
// of files that cannot be written, and the record a saver plug-in receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image_tools.h"
#include "gfx/gfx.h"
#include "gfx/test_adapter.h"
#include "image/img_save.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

// Every picture that goes through save, and the plane in Pens, has this size. It also keeps the
// test patterns inside a byte: the largest red is 40 * 5 + 3 = 203, the largest green 185, the
// largest blue 235 and the largest alpha 230. A larger size would make some of them wrap.
constexpr int32_t W = 6, H = 4;

// Gives each pixel of a W x H picture its own colour, so swapped rows, columns or channels show up
// in a comparison. Pixel (2, 1) has red 83, green 65 and blue 84, which is 0x534154. The top byte
// stays 0.
uint32_t colourAt(int32_t x, int32_t y)
{
    return (uint32_t(40 * x + 3) << 16) | (uint32_t(60 * y + 5) << 8) | uint32_t((x * 17 + y * 50) & 0xFF);
}

// A true-colour picture of the pattern above, with an optional mask (pixel (1, 1) hidden) or alpha
// channel (alpha 40 x + 10 y, pixel (0, 0) at 0).
struct TrueColour {
    // A part that was not asked for stays null, and save hands that null on as "no mask" or "no
    // alpha".
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr;
    TrueColour(int32_t w, int32_t h, bool withMask, bool withAlpha, uint32_t (*colour)(int32_t, int32_t) = colourAt)
    {
        std::vector<uint32_t> argb(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                argb[size_t(y) * w + x] = colour(x, y);
        pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        // The source stride is in bytes, hence w * 4 for 32-bit words. The vector ends with the
        // constructor, so the colours are written into a bitmap with storage of its own instead of
        // being wrapped.
        gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, pixels, 0, 0, w, h);
        if (withMask) {
            // The loop below writes only visible pixels and skips (1, 1), so that pixel's hidden
            // state has to come from the mask as it was allocated.
            mask = gfx_AllocMask(pixels, w, h, 1, nullptr, 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (x != 1 || y != 1)
                        gfx_WritePixel(mask, x, y, MASKVISIBLE, 1);
        }
        if (withAlpha) {
            alpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
            uint8_t *p;
            int32_t row;
            // The lock reports the distance between rows, which may exceed w, so bytes are
            // addressed by row and not by w.
            uintptr_t t = gfx_LockBitmap(alpha, &p, &row, 1);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    p[y * row + x] = uint8_t(40 * x + 10 * y);
            gfx_UnlockBitmap(t);
        }
    }
    // The struct owns its bitmaps through plain pointers. Pass it by reference, as save does,
    // because a copy would free the same bitmaps a second time.
    ~TrueColour() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, nullptr, nullptr); }
};

// A palette picture of depth 3: pen (x + 2y) mod 8, pen 2 transparent when asked.
struct Pens {
    EngineBitmap *plane = nullptr;
    uint32_t palette[256] = {};
    Pens()
    {
        // Pen 1 becomes red 30, green 235, blue 9, or 0x1EEB09. The plane holds only pens 0 to 7,
        // and for those no term leaves its byte: pen 7 gives 210, 115 and 63.
        for (int32_t i = 0; i < 256; ++i)
            palette[i] = (uint32_t(i * 30 & 0xFF) << 16) | (uint32_t((255 - i * 20) & 0xFF) << 8) | uint32_t(i * 9);
        plane = gfx_AllocPenPlane(W, H, 1);
        uint8_t *p;
        int32_t row;
        uintptr_t t = gfx_LockBitmap(plane, &p, &row, 1);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                p[y * row + x] = uint8_t(pen(x, y));
        gfx_UnlockBitmap(t);
    }
    // Static, so that expected values can be worked out without a plane. The sum reaches 5 + 6 =
    // 11, so the remainder matters: pixel (4, 3) has sum 10 and shares pen 2 with (2, 0) and (0,
    // 1).
    static int32_t pen(int32_t x, int32_t y) { return (x + 2 * y) % 8; }
    ~Pens() { gfx_FreePenPlane(plane); }
};

imgtest::Picture decode(const std::string &command)
{
    return imgtest::netpbmOf(command);
}

// Saves a TrueColour with no pen plane, palette or transparent pen. The size passed is W x H
// whatever the picture's own size, so pictures of other sizes must call img_SaveImage directly. A
// fill of -1 means no flattening.
int32_t save(int32_t format, const TrueColour &t, const std::string &file, int32_t fill = -1, int32_t quality = 90,
             int32_t depth = 8)
{
    return img_SaveImage(format, t.pixels, W, H, file.c_str(), nullptr, nullptr, t.mask, fill, t.alpha, nullptr,
                         nullptr, depth, -1, quality, 0, 0);
}

TEST(ImageSave, TrueColourIsExactInTheLosslessFormats)
{
    mvtest::TempDir dir;
    TrueColour t(W, H, false, false);
    struct Row {
        int32_t format;
        const char *name, *decoder;
    } rows[] = {
        {IMGFMT_BMP, "a.bmp", "bmptopnm"},
        {IMGFMT_PNG, "a.png", "pngtopam -alphapam"},
        {IMGFMT_ILBM, "a.iff", "ilbmtoppm"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = dir / row.name;
        // Stops this test at a failed save, since the decoder below would otherwise run on a file
        // that is absent or incomplete.
        ASSERT_EQ(save(row.format, t, file), 0);
        imgtest::Picture p = decode(std::string(row.decoder) + " " + file + " 2>/dev/null");
        ASSERT_EQ(p.width, uint32_t(W));
        ASSERT_EQ(p.height, uint32_t(H));
        // Only the low 24 bits are compared, because the decoders differ in whether they deliver
        // an alpha value in the top byte.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                EXPECT_EQ(p.pixels[size_t(y) * W + x] & 0xFFFFFF, colourAt(x, y)) << x << "," << y;
    }
    // Without an alpha channel a PNG is plain RGB (colour type 2).
    const std::string png = mvtest::readFile(dir / "a.png");
    // The colour type is at offset 25 of a PNG: 8 bytes of signature, 4 of chunk length, 4 of
    // chunk type, 8 of width and height, and 1 of bit depth come before it. The size check keeps
    // the index inside the string.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(uint8_t(png[25]), 2);
}

TEST(ImageSave, AnAlphaChannelGoesIntoThePng)
{
    mvtest::TempDir dir;
    TrueColour t(W, H, false, true);
    const std::string file = dir / "alpha.png";
    ASSERT_EQ(save(IMGFMT_PNG, t, file), 0);
    // Starts at a failing value, so the check below cannot pass unless the command's exit status
    // was really stored.
    int status = -1;
    mvtest::run("pngcheck -q " + file, &status);
    EXPECT_EQ(status, 0);
    // Colour type 6 is RGB with an alpha channel.
    EXPECT_EQ(uint8_t(mvtest::readFile(file)[25]), 6);
    imgtest::Picture p = decode("pngtopam -alphapam " + file);
    ASSERT_TRUE(p.hasAlpha);
    ASSERT_EQ(p.pixels.size(), size_t(W * H));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t a = uint32_t(40 * x + 10 * y);
            EXPECT_EQ(p.pixels[size_t(y) * W + x] >> 24, a) << x << "," << y;
            // Only pixel (0, 0) has alpha 0. Its colour is left out of the comparison because it
            // cannot be seen in the result; its alpha is still checked above.
            if (a) {
                EXPECT_EQ(p.pixels[size_t(y) * W + x] & 0xFFFFFF, colourAt(x, y)) << x << "," << y;
            }
        }
}

TEST(ImageSave, FlatteningGivesTransparentAreasTheFillColour)
{
    mvtest::TempDir dir;
    // A masked pixel takes the fill colour; without one it keeps its colour. The mask gives no alpha:
    // a picture counts as having alpha only with an alpha channel.
    TrueColour masked(W, H, true, false);
    // Pixel (1, 1) is the hidden one, at index W + 1 = 7 in the decoded picture. Its right
    // neighbour is checked as well, to show that the fill stays within the masked area.
    ASSERT_EQ(save(IMGFMT_PNG, masked, dir / "fill.png", 0x00FF00), 0);
    EXPECT_EQ(uint8_t(mvtest::readFile(dir / "fill.png")[25]), 2);
    imgtest::Picture p = decode("pngtopam " + (dir / "fill.png"));
    ASSERT_EQ(p.pixels.size(), size_t(W * H));
    EXPECT_EQ(p.pixels[W + 1] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(p.pixels[W + 2] & 0xFFFFFF, colourAt(2, 1));
    // The same picture with the default fill of -1: the hidden pixel comes back in its own colour,
    // 0x2B4143.
    ASSERT_EQ(save(IMGFMT_BMP, masked, dir / "nofill.bmp"), 0);
    p = decode("bmptopnm " + (dir / "nofill.bmp"));
    EXPECT_EQ(p.pixels[W + 1] & 0xFFFFFF, colourAt(1, 1));
    // An alpha byte of 0 takes the fill colour too.
    TrueColour alpha(W, H, false, true);
    ASSERT_EQ(save(IMGFMT_BMP, alpha, dir / "a.bmp", 0x123456), 0);
    p = decode("bmptopnm " + (dir / "a.bmp"));
    EXPECT_EQ(p.pixels[0] & 0xFFFFFF, 0x123456u);
    // This pixel has alpha 40 and still keeps its full colour. Flattening replaces pixels of alpha
    // 0 and does not blend partly transparent ones with the fill.
    EXPECT_EQ(p.pixels[1] & 0xFFFFFF, colourAt(1, 0));
}

// A gentle gradient in which no channel changes by more than 3 from one pixel to the next, so JPEG
// loses little and the error bound can be tight. At 64 x 48 the largest channel value is 171, so
// nothing wraps.
uint32_t smooth(int32_t x, int32_t y)
{
    return (uint32_t(x * 2 + 20) << 16) | (uint32_t(y * 3 + 30) << 8) | uint32_t((x + y) + 60);
}

TEST(ImageSave, JpegAtTheQualityAsked)
{
    mvtest::TempDir dir;
    constexpr int32_t w = 64, h = 48;
    TrueColour t(w, h, false, false, smooth);
    const std::string file = dir / "a.jpg";
    ASSERT_EQ(img_SaveImage(IMGFMT_JPEG, t.pixels, w, h, file.c_str(), nullptr, nullptr, nullptr, -1, nullptr,
                            nullptr, nullptr, 8, -1, 90, 0, 0),
              0);
    imgtest::Picture p = decode("djpeg -pnm " + file);
    ASSERT_EQ(p.pixels.size(), size_t(w * h));
    // Collects the squared error over all three channels, which is why the mean below divides by w
    // * h * 3 = 9216 samples.
    double se = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t s = 0; s < 24; s += 8) {
                const double d = double((p.pixels[size_t(y) * w + x] >> s) & 0xFF) - double((smooth(x, y) >> s) & 0xFF);
                se += d * d;
            }
    // The small constant avoids a division by zero should the decoded picture match exactly. The
    // bound of 35 dB allows a mean squared error of about 20.6, or roughly 4.5 levels per channel.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (w * h * 3) + 1e-12));
    EXPECT_GE(psnr, 35.0);
    // ImageMagick estimates the quality from the file's quantisation tables, hence the tolerance
    // of 2. Output without a number becomes 0 and fails the check.
    const int q = std::atoi(mvtest::run("identify -format %Q " + file).c_str());
    EXPECT_NEAR(q, 90, 2);
    // Saves over the same file at a much lower quality, which shows that the argument drives the
    // encoder and that 90 is not just a fixed setting.
    ASSERT_EQ(img_SaveImage(IMGFMT_JPEG, t.pixels, w, h, file.c_str(), nullptr, nullptr, nullptr, -1, nullptr,
                            nullptr, nullptr, 8, -1, 40, 0, 0),
              0);
    EXPECT_NEAR(std::atoi(mvtest::run("identify -format %Q " + file).c_str()), 40, 2);
}

// PIL's view of a palette file: mode, transparency index and the pens.
std::string pilPens(const std::string &file)
{
    return mvtest::run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                       "print(im.mode, im.info.get('transparency'), list(im.getdata()))\" " +
                       file);
}

// Builds exactly what Python prints for pilPens, including the comma and space between pens and
// the final newline. With transparency the text starts "P 2 [0, 1, 2, 3, 4, 5, 2, 3". Any change
// to the print call there has to be matched here.
std::string pensText(bool withTransparency)
{
    std::string s = withTransparency ? "P 2 [" : "P None [";
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            s += std::to_string(Pens::pen(x, y)) + (y == H - 1 && x == W - 1 ? "]\n" : ", ");
    return s;
}

TEST(ImageSave, PalettePicturesAreWrittenAsTheirPens)
{
    mvtest::TempDir dir;
    Pens pens;
    // A palette picture is passed with null pixels and a pen plane instead. Depth 3 stands for 8
    // colours, enough for pens 0 to 7.
    auto saveP = [&](int32_t format, const std::string &file, int32_t transparentPen) {
        return img_SaveImage(format, nullptr, W, H, file.c_str(), nullptr, nullptr, nullptr, -1, nullptr, pens.plane,
                             pens.palette, 3, transparentPen, 90, 0, 0);
    };
    ASSERT_EQ(saveP(IMGFMT_PNG, dir / "p.png", 2), 0);
    // Colour type 3 is a palette picture, so the pens were stored as they are and not expanded to
    // RGB.
    EXPECT_EQ(uint8_t(mvtest::readFile(dir / "p.png")[25]), 3);
    EXPECT_EQ(pilPens(dir / "p.png"), pensText(true));
    ASSERT_EQ(saveP(IMGFMT_PNG, dir / "q.png", -1), 0);
    EXPECT_EQ(pilPens(dir / "q.png"), pensText(false));
    ASSERT_EQ(saveP(IMGFMT_BMP, dir / "p.bmp", -1), 0);
    EXPECT_EQ(pilPens(dir / "p.bmp"), pensText(false));
    // ILBM keeps the pens as planes: netpbm gives their colours back.
    ASSERT_EQ(saveP(IMGFMT_ILBM, dir / "p.iff", 2), 0);
    imgtest::Picture p = decode("ilbmtoppm " + (dir / "p.iff") + " 2>/dev/null");
    ASSERT_EQ(p.pixels.size(), size_t(W * H));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            EXPECT_EQ(p.pixels[size_t(y) * W + x] & 0xFFFFFF, pens.palette[Pens::pen(x, y)]);
}

TEST(ImageSave, APalettePictureIsFlattenedForJpeg)
{
    mvtest::TempDir dir;
    // Blocks of 8 x 8 pixels of one pen, so that JPEG's chroma halving stays inside a colour.
    constexpr int32_t w = 32, h = 16;
    Pens pens;
    EngineBitmap *plane = gfx_AllocPenPlane(w, h, 1);
    uint8_t *p8;
    int32_t row;
    uintptr_t token = gfx_LockBitmap(plane, &p8, &row, 1);
    // Four blocks across and two down give each of the 8 pens one block. Pen 2 covers x from 16 to
    // 23 and y from 0 to 7.
    auto penAt = [](int32_t x, int32_t y) { return (x / 8 + 4 * (y / 8)) % 8; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            p8[y * row + x] = uint8_t(penAt(x, y));
    gfx_UnlockBitmap(token);
    // Transparent pen 2 takes the fill colour.
    const std::string file = dir / "p.jpg";
    ASSERT_EQ(img_SaveImage(IMGFMT_JPEG, nullptr, w, h, file.c_str(), nullptr, nullptr, nullptr, 0xFFFFFF, nullptr,
                            plane, pens.palette, 3, 2, 100, 0, 0),
              0);
    gfx_FreePenPlane(plane);
    imgtest::Picture p = decode("djpeg -pnm " + file);
    ASSERT_EQ(p.pixels.size(), size_t(w * h));
    // Takes one sample from each block, 3 pixels in from its left and top edges and so away from
    // the neighbouring colours. Sample (19, 3) lies in the block of pen 2 and must be white. The
    // tolerance of 8 covers JPEG's losses.
    for (int32_t y = 3; y < h; y += 8)
        for (int32_t x = 3; x < w; x += 8) {
            const uint32_t want = penAt(x, y) == 2 ? 0xFFFFFF : pens.palette[penAt(x, y)];
            for (int32_t s = 0; s < 24; s += 8)
                EXPECT_NEAR(int32_t((p.pixels[size_t(y) * w + x] >> s) & 0xFF), int32_t((want >> s) & 0xFF), 8)
                    << x << "," << y;
        }
}

TEST(ImageSave, FilesThatCannotBeWritten)
{
    TrueColour t(W, H, false, false);
    for (int32_t format : {int32_t(IMGFMT_BMP), int32_t(IMGFMT_PNG), int32_t(IMGFMT_JPEG), int32_t(IMGFMT_ILBM)}) {
        SCOPED_TRACE(format);
        // The folder is missing, so the file cannot even be opened. That has its own error,
        // distinct from the one for a write that fails later.
        EXPECT_EQ(save(format, t, "/nonexistent-folder/x.img"), ERR_WRITEFILE);
    }
    // A stream larger than any buffer on its way to a full device runs short.
    constexpr int32_t w = 1200, h = 900;
    // The multiplications wrap as unsigned numbers and give noise that compresses badly, so the
    // stream is long. /dev/full opens normally and refuses the data with "no space left", so the
    // failure comes during writing and not at opening.
    TrueColour big(w, h, false, false, [](int32_t x, int32_t y) { return uint32_t(x * 2654435761u ^ y * 40503u); });
    EXPECT_EQ(img_SaveImage(IMGFMT_JPEG, big.pixels, w, h, "/dev/full", nullptr, nullptr, nullptr, -1, nullptr,
                            nullptr, nullptr, 8, -1, 90, 0, 0),
              ERR_WRITE);
}

// A saver plug-in in the plug-in list, recording what its SaveImage receives.
struct SaverPlugin {
    // The list node points to the handle, the handle to the base, and the base's words hold the
    // format table and the save function. All of it lives inside this object, so the object must
    // not move or end while it is in the list.
    PluginBase base{};
    PluginHandle handle{};
    PluginNode node{};
    // The constructor fills two entries, and the third stays all zero behind them.
    SaverFormat formats[3] = {};
    // The save function is static and receives no context, so it finds its object here. Only one
    // SaverPlugin may therefore exist at a time.
    static SaverPlugin *current;
    // A plain copy of the record, so its pointers are the caller's. They may no longer be valid
    // once the save has returned; read the picture from the pixels vector instead.
    PluginImageSaveRecord record{};
    std::vector<uint8_t> pixels;
    std::string filename;
    int32_t answer = 1, calls = 0;

    SaverPlugin(uint32_t id, uint32_t flags)
    {
        // An unrelated format comes first, so the tested id is found only if the search goes past
        // the first entry.
        formats[0] = {SAVERFMT_TRUECOLOR, 200, "other"};
        formats[1] = {flags, id, "test"};
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SAVEIMAGE;
        base.words[PLUGWORD_IMAGESAVERFORMATS] = reinterpret_cast<uintptr_t>(formats);
        base.words[PLUGWORD_SAVEIMAGE] = reinterpret_cast<uintptr_t>(&saveImage);
        handle.base = &base;
        node.handle = &handle;
        // Puts the node at the head of the global list, ahead of whatever was there.
        node.next = plug_PluginList;
        plug_PluginList = &node;
        current = this;
    }
    ~SaverPlugin()
    {
        // Restores the head saved in the node. This is right only while the node is still the
        // first one, so anything added to the list later must be removed earlier.
        plug_PluginList = node.next;
        current = nullptr;
    }
    static int32_t saveImage(const char *name, PluginImageSaveRecord *r)
    {
        SaverPlugin *p = current;
        p->calls++;
        p->record = *r;
        p->filename = name;
        // Pens take one byte per pixel and true colour takes four. Rows are read at the record's
        // own stride but stored without padding, so tests can index the result as y * width + x.
        const size_t rowBytes = r->isPalette ? size_t(r->width) : size_t(r->width) * 4;
        p->pixels.clear();
        for (int32_t y = 0; y < r->height; ++y) {
            const auto *row = static_cast<const uint8_t *>(r->pixels) + size_t(y) * r->bytesPerRow;
            p->pixels.insert(p->pixels.end(), row, row + rowBytes);
        }
        return p->answer;
    }
    // Reads the pixel at index i as a 32-bit word in the machine's byte order. It is meaningful
    // only after a true-colour save; copying the bytes avoids an unaligned read.
    uint32_t word(int32_t i) const
    {
        uint32_t v;
        std::memcpy(&v, pixels.data() + size_t(i) * 4, 4);
        return v;
    }
};
SaverPlugin *SaverPlugin::current = nullptr;

TEST(ImageSave, FormatsNoPluginRegisteredAreUnknown)
{
    TrueColour t(W, H, false, false);
    EXPECT_EQ(save(77, t, "/tmp/never-written.img"), ERR_UNKNOWNIMGOUT);
    EXPECT_EQ(img_FormatSupportsTrueColor(77), 0);
    EXPECT_EQ(img_FormatSupportsPalette(77), 0);
    struct Row {
        int32_t format, trueColour, palette;
    } rows[] = {{IMGFMT_BMP, 1, 1}, {IMGFMT_PNG, 1, 1}, {IMGFMT_JPEG, 1, 0}, {IMGFMT_GIF, 0, 1}, {IMGFMT_ILBM, 1, 1}};
    for (const Row &r : rows) {
        EXPECT_EQ(img_FormatSupportsTrueColor(r.format), r.trueColour) << r.format;
        EXPECT_EQ(img_FormatSupportsPalette(r.format), r.palette) << r.format;
    }
}

TEST(ImageSave, TrueColourGoesToTheSaverPluginAsArgb)
{
    SaverPlugin plugin(77, SAVERFMT_TRUECOLOR | SAVERFMT_ALPHA);
    EXPECT_EQ(img_FormatSupportsTrueColor(77), 1);
    EXPECT_EQ(img_FormatSupportsPalette(77), 0);
    // A disabled plug-in is not asked.
    plugin.base.words[PLUGWORD_DISABLED] = 1;
    EXPECT_EQ(img_FormatSupportsTrueColor(77), 0);
    plugin.base.words[PLUGWORD_DISABLED] = 0;

    TrueColour t(W, H, false, true);
    ASSERT_EQ(save(77, t, "out.xyz", -1, 65), 0);
    ASSERT_EQ(plugin.calls, 1);
    const PluginImageSaveRecord &r = plugin.record;
    EXPECT_EQ(plugin.filename, "out.xyz");
    EXPECT_EQ(r.width, W);
    EXPECT_EQ(r.height, H);
    EXPECT_EQ(r.bytesPerRow, W * 4);
    EXPECT_EQ(r.isPalette, 0u);
    EXPECT_EQ(r.quality, 65);
    EXPECT_EQ(r.format, 77u);
    EXPECT_EQ(r.flags, uint32_t(SAVEREC_ALPHA));
    EXPECT_EQ(r.palette, nullptr);
    // Index W + 2 is pixel (2, 1): alpha 90 is 0x5A, so the whole word is 0x5A534154.
    EXPECT_EQ(plugin.word(W + 2), (uint32_t(40 * 2 + 10) << 24) | colourAt(2, 1));

    // Without the format's alpha bit the record says nothing of alpha; a zero answer is a failure.
    plugin.formats[1].flags = SAVERFMT_TRUECOLOR;
    // The plug-in still runs and records its call, so the flags can be checked even though the
    // save reports an error.
    plugin.answer = 0;
    EXPECT_EQ(save(77, t, "out.xyz"), ERR_SAVEIMAGE);
    EXPECT_EQ(plugin.record.flags, 0u);
}

TEST(ImageSave, AFormatWithoutTrueColourGetsQuantisedPens)
{
    SaverPlugin plugin(78, SAVERFMT_PALETTE);
    // Two colours, and an alpha channel whose one transparent pixel becomes the transparent pen.
    TrueColour t(W, H, false, true, [](int32_t x, int32_t) { return x < 3 ? 0xFF0000u : 0x0000FFu; });
    uint8_t *a;
    int32_t row;
    // Replaces the fixture's alpha pattern with full opacity everywhere except at pixel (0, 0).
    uintptr_t token = gfx_LockBitmap(t.alpha, &a, &row, 1);
    for (int32_t y = 0; y < H; ++y)
        std::memset(a + y * row, 255, W);
    a[0] = 0;
    gfx_UnlockBitmap(token);
    // Depth 2 limits the result to 4 pens, which must hold both colours and the transparent pen.
    ASSERT_EQ(img_SaveImage(78, t.pixels, W, H, "q.xyz", nullptr, nullptr, nullptr, -1, t.alpha, nullptr, nullptr, 2,
                            -1, 90, 0, 0),
              0);
    // A reference and not a copy: after the second save further down it would show that call's
    // values.
    const PluginImageSaveRecord &r = plugin.record;
    EXPECT_EQ(r.isPalette, 1u);
    EXPECT_EQ(r.colors, 4u);
    ASSERT_NE(r.flags & SAVEREC_TRANSPEN, 0u);
    ASSERT_EQ(plugin.pixels.size(), size_t(W * H));
    EXPECT_EQ(plugin.pixels[0], uint8_t(r.transparentPen));
    // Every opaque pixel must avoid the transparent pen, or it would vanish when the picture is
    // shown, and must stay below the 4 colours of depth 2.
    for (int32_t i = 1; i < W * H; ++i) {
        ASSERT_NE(plugin.pixels[i], uint8_t(r.transparentPen)) << i;
        EXPECT_LT(plugin.pixels[i], 4);
    }
    // The palette went to the plug-in with the call and is freed after it: the pens of both colours
    // differ.
    EXPECT_NE(plugin.pixels[1], plugin.pixels[W - 1]);

    // A palette picture reaches it as its pens with the transparent pen.
    Pens pens;
    ASSERT_EQ(img_SaveImage(78, nullptr, W, H, "p.xyz", nullptr, nullptr, nullptr, -1, nullptr, pens.plane,
                            pens.palette, 3, 5, 90, 0, 0),
              0);
    EXPECT_EQ(plugin.record.colors, 8u);
    EXPECT_EQ(plugin.record.transparentPen, 5);
    // The pointers are equal, so the plug-in sees the caller's own palette here and not a
    // converted one.
    EXPECT_EQ(plugin.record.palette, pens.palette);
    // Pen (3 + 2) mod 8 is 5, the very pen declared transparent. It arrives unchanged, since no
    // fill was asked for.
    EXPECT_EQ(plugin.pixels[size_t(1) * W + 3], uint8_t(Pens::pen(3, 1)));
}

struct ImageSaveVideo : gfxtest::AdapterTest {};

TEST_F(ImageSaveVideo, AVideoBitmapIsReadBackWithItsAlpha)
{
    mvtest::TempDir dir;
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_VIDEOBITMAPS);
    adapter.readHasAlpha = 1;
    EngineBitmap *video = gfx_AllocPixelBitmap(2, 2, PIXBM_VIDEO, nullptr);
    ASSERT_NE(video, nullptr);
    const uint32_t words[4] = {0x80102030, 0xFF405060, 0x00708090, 0x40A0B0C0};
    // Writes the pixels straight into the test adapter's storage for this bitmap, so the save can
    // obtain them only by reading back through the adapter.
    std::memcpy(adapter.of(video)->pixels.data(), words, sizeof words);
    const std::string file = dir / "v.png";
    // No alpha bitmap is passed. The transparency is in the top bytes of the video pixels, and the
    // last argument is 1 here where the tests with ordinary bitmaps pass 0.
    ASSERT_EQ(img_SaveImage(IMGFMT_PNG, video, 2, 2, file.c_str(), nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                            nullptr, 8, -1, 90, 0, 1),
              0);
    imgtest::Picture p = decode("pngtopam -alphapam " + file);
    ASSERT_EQ(p.pixels.size(), 4u);
    EXPECT_EQ(p.pixels[0], 0x80102030u);
    EXPECT_EQ(p.pixels[1], 0xFF405060u);
    EXPECT_EQ(p.pixels[3], 0x40A0B0C0u);
    // For a format without true colour the read-back pixels are quantised, their alpha making the
    // transparent pen.
    {
        // The inner block takes this plug-in off the list again before the remaining checks run.
        SaverPlugin plugin(79, SAVERFMT_PALETTE);
        ASSERT_EQ(img_SaveImage(79, video, 2, 2, "v.xyz", nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr, 2,
                                -1, 90, 0, 1),
                  0);
        ASSERT_EQ(plugin.calls, 1);
        EXPECT_EQ(plugin.record.isPalette, 1u);
        ASSERT_NE(plugin.record.flags & SAVEREC_TRANSPEN, 0u);
        // Alpha 0x80, 0x00 and 0x40 lie at or below the transparent threshold (128), 0xFF above.
        EXPECT_NE(plugin.pixels[1], uint8_t(plugin.record.transparentPen));
        EXPECT_EQ(plugin.pixels[0], uint8_t(plugin.record.transparentPen));
        EXPECT_EQ(plugin.pixels[2], uint8_t(plugin.record.transparentPen));
        EXPECT_EQ(plugin.pixels[3], uint8_t(plugin.record.transparentPen));
    }
    // A refused read-back is the save's error.
    adapter.refuseRead = 1;
    // Writing this file worked before with the same arguments, so the error can come only from the
    // refused read.
    EXPECT_EQ(img_SaveImage(IMGFMT_PNG, video, 2, 2, file.c_str(), nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                            nullptr, 8, -1, 90, 0, 1),
              ERR_READVIDEOPIXELS);
    gfx_FreePixelBitmap(video);
}

}  // namespace
