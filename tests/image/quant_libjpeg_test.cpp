// The median cut, the inverse colour map and the diffusion against libjpeg's two-pass quantiser:
// photos decoded by djpeg, quantised here and by djpeg -colors, read back with PIL.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/img_quant.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tells by the exit status of the shell's lookup whether a tool is on the path.
bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool havePil()
{
    return std::system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty buffer, which the callers then reject for its size
// or its header.
Bytes readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The rows are packed without padding, so rgb holds exactly width * height * 3 bytes.
struct Ppm {
    int32_t width = 0, height = 0;
    Bytes rgb;
};

// Reads the binary form (P6) with a maximum of 255 and returns false for other kinds or for a file
// that ends early. A 160 x 120 picture needs 57600 bytes after the header.
bool parsePpm(const Bytes &b, Ppm *out)
{
    size_t i = 0;
    // Skips white space and comment lines, then collects one word. It stops on the white space
    // after the word without consuming it, which is why one more step is needed before the pixel
    // data.
    auto token = [&]() {
        std::string t;
        while (i < b.size()) {
            if (b[i] == '#') {
                while (i < b.size() && b[i] != '\n')
                    i++;
            } else if (isspace(b[i])) {
                if (!t.empty())
                    break;
            } else {
                t += char(b[i]);
            }
            i++;
        }
        return t;
    };
    if (token() != "P6")
        return false;
    out->width = std::atoi(token().c_str());
    out->height = std::atoi(token().c_str());
    if (std::atoi(token().c_str()) != 255)
        return false;
    i++;  // the one whitespace byte after the maximum
    size_t n = size_t(out->width) * out->height * 3;
    if (b.size() < i + n)
        return false;
    out->rgb.assign(b.begin() + long(i), b.begin() + long(i + n));
    return true;
}

struct Photos : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but still runs TearDown, where the empty dir
        // then means that there is nothing to remove.
        if (!have("djpeg") || !have("convert") || !havePil())
            GTEST_SKIP() << "djpeg, ImageMagick or PIL missing";
        char tmpl[] = "/tmp/mvquantXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    int run(const std::string &cmd) { return std::system(cmd.c_str()); }

    // djpeg's pens and palette through PIL: 768 palette bytes, then the pens row by row.
    bool libjpegPens(const std::string &jpeg, int32_t n, bool dither, Bytes *palette, Bytes *pens)
    {
        std::string bmp = dir + "/q.bmp", raw = dir + "/q.raw";
        // The BMP output keeps libjpeg's pens and colour table, so both can be compared directly
        // and not just the resulting colours.
        std::string cmd = "djpeg -colors " + std::to_string(n) + (dither ? " -dither fs" : " -dither none") +
                          " -bmp '" + jpeg + "' > '" + bmp + "'";
        if (run(cmd) != 0)
            return false;
        // The script insists on a palette image and fills a short palette up to 768 bytes, so the
        // pens always start at the same offset. PIL hands them out from the top row down and
        // without the row padding of a BMP.
        std::string py = "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                         "assert im.mode == 'P'\np = im.getpalette()[:768]\np += [0] * (768 - len(p))\n"
                         "open(sys.argv[2], 'wb').write(bytes(p) + im.tobytes())\" '" +
                         bmp + "' '" + raw + "'";
        if (run(py) != 0)
            return false;
        Bytes all = readFile(raw);
        if (all.size() < 768)
            return false;
        palette->assign(all.begin(), all.begin() + 768);
        pens->assign(all.begin() + 768, all.end());
        return true;
    }

    // The command has to lack its output file, which is added here. djpeg decodes the same JPEG
    // twice, once in full colour for this quantiser and once with its own reduction, so any
    // difference comes from the quantising.
    void compare(const std::string &make)
    {
        std::string jpeg = dir + "/p.jpg", ppm = dir + "/p.ppm";
        ASSERT_EQ(run(make + " '" + jpeg + "'"), 0);
        ASSERT_EQ(run("djpeg -pnm '" + jpeg + "' > '" + ppm + "'"), 0);
        Ppm img;
        ASSERT_TRUE(parsePpm(readFile(ppm), &img));
        for (int32_t n : {8, 16, 64, 256})  // libjpeg refuses fewer than 8
            for (bool dither : {false, true}) {
                SCOPED_TRACE("colours " + std::to_string(n) + (dither ? " dithered" : ""));
                Bytes refPal, refPens;
                ASSERT_TRUE(libjpegPens(jpeg, n, dither, &refPal, &refPens));
                ASSERT_EQ(refPens.size(), size_t(img.width) * img.height);
                // The filler makes a pen that was never written stand out in the smaller palettes,
                // where 0xEE is no valid entry.
                Bytes pens(refPens.size(), 0xEE);
                uint32_t palette[256] = {};
                // Goes in as the number of colours allowed and comes back as the number made,
                // which can be lower.
                int32_t count = n;
                QuantizeRequest req{};
                req.srcPixels = img.rgb.data();
                req.srcTransPen = -1;
                // Format 8 reads three bytes as red, green, blue, the order in which a P6 file
                // stores them.
                req.srcFormat = 8;
                req.srcBytesPerPixel = 3;
                req.width = img.width, req.height = img.height;
                req.srcPixelsPerRow = img.width;
                // The source row is counted in pixels and the destination row in bytes. They are
                // equal here only because a pen is one byte.
                req.dstBytesPerRow = img.width;
                req.dstPens = pens.data();
                req.palette = palette;
                req.colorCount = &count;
                // No transparent colour, so no pen is set aside and all n are open to the median
                // cut, as they are in djpeg.
                req.transColor = -1;
                req.transPenOut = -1;
                req.alphaValue = -1;
                req.solidColor = -1;
                req.alphaThreshold = 128;
                req.dither = dither;
                img_QuantizeToPens(&req);
                ASSERT_EQ(req.result, 1);
                ASSERT_LE(count, n);
                for (int32_t i = 0; i < count; i++) {
                    uint32_t want = (uint32_t(refPal[i * 3]) << 16) | (uint32_t(refPal[i * 3 + 1]) << 8) |
                                    refPal[i * 3 + 2];
                    // Entries are compared by position, so the boxes must be split in the same
                    // order as in libjpeg, not merely end in the same set of colours.
                    ASSERT_EQ(palette[i], want) << "entry " << i;
                }
                if (!dither) {
                    EXPECT_EQ(pens, refPens);
                } else {
                    // libjpeg walks odd rows right to left; the first row goes the same way.
                    EXPECT_EQ(Bytes(pens.begin(), pens.begin() + img.width),
                              Bytes(refPens.begin(), refPens.begin() + img.width));
                }
            }
    }
};

TEST_F(Photos, PlasmaSameMedianCutAsLibjpeg)
{
    // The fixed seed makes the fractal the same on every run with a given ImageMagick.
    compare("convert -seed 7 -size 160x120 plasma:fractal -quality 85");
}

TEST_F(Photos, RoseSameMedianCutAsLibjpeg)
{
    // The rose is a picture built into ImageMagick, so no image file has to be supplied.
    compare("convert rose: -resize 200% -quality 92");
}

}  // namespace
