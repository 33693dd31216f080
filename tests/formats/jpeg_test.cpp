// The JPEG decoder against djpeg and ImageMagick (Exif orientations set by exiftool, CMYK files,
// cut and empty streams), and the encoder read back by djpeg and identify.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include <jpeglib.h>

#include "formats/image/fmt_jpeg.h"
#include "vm/err/err_codes.h"

#include "formats/image_tools.h"

using namespace imgtest;

namespace {

struct Jpeg {
    int32_t rc = -1;
    int32_t width = -1, height = -1;
    uint32_t *pixels = nullptr;
    ~Jpeg() { fmt_JpegFreePixels(pixels); }
};

// Decodes from a FileHandle over the bytes, or with memory set from the bytes themselves.
void decode(const Bytes &file, int32_t orientation, Jpeg &d, bool memory = false, int32_t probe = 0,
            uint32_t failAlloc = 0)
{
    os_FailNthAlloc(failAlloc);
    if (memory) {
        d.rc = fmt_DecodeJpeg(const_cast<char *>(file.data()), static_cast<uint32_t>(file.size()), probe, orientation,
                              &d.width, &d.height, &d.pixels);
    } else {
        MemFile m(file);
        EXPECT_NE(m.h, nullptr);
        d.rc = fmt_DecodeJpeg(m.h, 0, probe, orientation, &d.width, &d.height, &d.pixels);
    }
    os_FailNthAlloc(0);
}

Bytes make(const mvtest::TempDir &dir, const std::string &name, const std::string &command)
{
    int status = 0;
    mvtest::run("(" + command + ") >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << command;
    return mvtest::readFile(dir / name);
}

// A picture with four distinct corners, each a 4 x 4 block so that compression keeps its colour.
std::string cornersCommand(const std::string &path, uint32_t width, uint32_t height)
{
    const std::string w = std::to_string(width - 1), h = std::to_string(height - 1);
    const std::string w4 = std::to_string(width - 4), h4 = std::to_string(height - 4);
    return "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
           " xc:'#808080' -type TrueColor -fill '#FF0000' -draw 'rectangle 0,0 3,3' -fill '#00FF00' -draw 'rectangle " +
           w4 + ",0 " + w + ",3' -fill '#0000FF' -draw 'rectangle 0," + h4 + " 3," + h +
           "' -fill '#FFFF00' -draw 'rectangle " + w4 + "," + h4 + " " + w + "," + h +
           "' -quality 95 -sampling-factor 1x1 " + path;
}

// The source picture placed as an Exif orientation says, by the table of output positions.
Picture oriented(const Picture &src, int32_t orientation)
{
    const bool turned = orientation >= 5 && orientation <= 8;
    Picture out;
    out.width = turned ? src.height : src.width;
    out.height = turned ? src.width : src.height;
    out.pixels.assign(src.pixels.size(), 0);
    const uint32_t W = out.width, H = out.height;
    for (uint32_t k = 0; k < src.height; ++k)
        for (uint32_t j = 0; j < src.width; ++j) {
            uint32_t x = j, y = k;
            switch (orientation) {
            case 2: x = W - 1 - j; break;
            case 3: x = W - 1 - j, y = H - 1 - k; break;
            case 4: y = H - 1 - k; break;
            case 5: x = k, y = j; break;
            case 6: x = W - 1 - k, y = j; break;
            case 7: x = W - 1 - k, y = H - 1 - j; break;
            case 8: x = k, y = H - 1 - j; break;
            default: break;
            }
            out.pixels[y * W + x] = src.pixels[k * src.width + j];
        }
    return out;
}

struct RawError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

extern "C" void rawErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<RawError *>(cinfo->err)->jump, 1);
}

// The samples libjpeg itself decodes in the file's own colour space (CMYK for four components),
// with its own reading of an Adobe marker's transform; empty when libjpeg fails.
std::vector<uint8_t> rawSamples(const Bytes &file, uint32_t &width, uint32_t &height)
{
    std::vector<uint8_t> out;
    jpeg_decompress_struct cinfo;
    RawError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = rawErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(file.data()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    const uint32_t n = cinfo.output_width * cinfo.output_components;
    out.resize(static_cast<size_t>(n) * height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) * n;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// A CMYK file of one sample value per channel, written by libjpeg with or without its Adobe
// marker (transform 0: the samples are stored as they are).
Bytes cmykFile(uint32_t width, uint32_t height, const uint8_t sample[4], bool adobe)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(width * 4);
    for (uint32_t x = 0; x < width; ++x)
        memcpy(&row[x * 4], sample, 4);
    while (cinfo.next_scanline < height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(reinterpret_cast<char *>(buffer), size);
    free(buffer);
    return out;
}

// The file without its APP14 segments.
Bytes withoutApp14(const Bytes &file)
{
    Bytes out = file.substr(0, 2);
    size_t at = 2;
    while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
        const uint32_t marker = static_cast<unsigned char>(file[at + 1]);
        if (marker == 0xDA)
            break;
        const uint32_t len = (static_cast<unsigned char>(file[at + 2]) << 8) | static_cast<unsigned char>(file[at + 3]);
        if (marker != 0xEE)
            out += file.substr(at, 2 + len);
        at += 2 + len;
    }
    return out + file.substr(at);
}

uint32_t cmykWord(const uint8_t *s, bool inverted)
{
    uint32_t c = s[0], m = s[1], y = s[2], k = s[3];
    if (inverted)
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    return (((255 - c) * (255 - k) / 255) << 16) | (((255 - m) * (255 - k) / 255) << 8) | ((255 - y) * (255 - k) / 255);
}

}  // namespace

// Orientations 1 to 8 in both Exif byte orders: the decode is djpeg's picture placed as the table
// says, and within 1 of ImageMagick's -auto-orient; the probe reports the size the decode has.
TEST(JpegDecoder, ExifOrientations)
{
    mvtest::TempDir dir;
    const uint32_t width = 16, height = 8;
    const Bytes base = make(dir, "base.jpg", cornersCommand(dir / "base.jpg", width, height));
    ASSERT_FALSE(base.empty());
    const Picture stored = netpbmOf("djpeg -pnm " + dir / "base.jpg");
    ASSERT_EQ(stored.width, width);
    for (const char *order : {"II", "MM"}) {
        for (int32_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << order << " orientation " << orientation);
            const std::string path = dir / "o.jpg";
            mvtest::writeFile(path, base);
            int status = 0;
            mvtest::run("exiftool -q -n -overwrite_original -ExifByteOrder=" + std::string(order) +
                            " -Orientation=" + std::to_string(orientation) + " " + path,
                        &status);
            ASSERT_EQ(status, 0);
            const Bytes file = mvtest::readFile(path);
            ASSERT_NE(file.find(std::string("Exif\0\0", 6) + order), std::string::npos);

            // The orientation as the loader learns it from the header probe.
            MemFile m(file);
            uint32_t format, depth, alpha, transparency;
            int32_t pw, ph, found = 0;
            ASSERT_EQ(fmt_ProbeImageFile(m.h, &format, &pw, &ph, &depth, &alpha, &transparency, &found), 0);
            EXPECT_EQ(found, orientation);

            Jpeg d;
            decode(file, found, d);
            ASSERT_EQ(d.rc, 0);
            const Picture want = oriented(stored, orientation);
            EXPECT_TRUE(samePixels(d.pixels, d.width, d.height, want, 0));
            for (int32_t i = 0; i < d.width * d.height; ++i)
                ASSERT_EQ(d.pixels[i] >> 24, 0u);
            EXPECT_TRUE(samePixels(d.pixels, d.width, d.height,
                                   netpbmOf("/usr/bin/convert " + path + " -auto-orient -depth 8 ppm:-"), 1));

            Jpeg p;
            decode(file, found, p, false, 1);
            ASSERT_EQ(p.rc, 0);
            EXPECT_EQ(p.pixels, nullptr) << "the probe allocates no pixels";
            EXPECT_EQ(p.width, static_cast<int32_t>(want.width));
            EXPECT_EQ(p.height, static_cast<int32_t>(want.height));
            EXPECT_EQ(pw, p.width);
            EXPECT_EQ(ph, p.height);
        }
    }
}

// A 3 x 2 picture with orientation 6 becomes 2 x 3 with the source's top-left pixel at the top
// right; with orientation 8 it lands at the bottom left. Values outside 1 to 8 leave it as stored.
TEST(JpegDecoder, SmallTurns)
{
    mvtest::TempDir dir;
    const std::string path = dir / "s.jpg";
    const Bytes file = make(dir, "s.jpg",
                            "/usr/bin/convert -size 3x2 xc:'#808080' -type TrueColor -fill '#FF0000' -draw 'point 0,0' "
                            "-quality 100 -sampling-factor 1x1 " +
                                path);
    const Picture stored = netpbmOf("djpeg -pnm " + path);
    ASSERT_EQ(stored.width, 3u);
    struct Case {
        int32_t orientation;
        int32_t width, height;
        uint32_t at;  // where the source's top-left pixel lands
    };
    for (const Case &c : {Case{6, 2, 3, 1}, Case{8, 2, 3, 4}, Case{0, 3, 2, 0}, Case{9, 3, 2, 0}, Case{-1, 3, 2, 0}}) {
        Jpeg d;
        decode(file, c.orientation, d, true);
        ASSERT_EQ(d.rc, 0) << c.orientation;
        EXPECT_EQ(d.width, c.width) << c.orientation;
        EXPECT_EQ(d.height, c.height) << c.orientation;
        EXPECT_EQ(d.pixels[c.at], stored.pixels[0] & 0xFFFFFF) << c.orientation;
        EXPECT_GT((d.pixels[c.at] >> 16) & 0xFF, 0xC0u) << "red";
    }
}

// Grey pictures come out as RGB words.
TEST(JpegDecoder, GreyBecomesRgb)
{
    mvtest::TempDir dir;
    const std::string path = dir / "g.jpg";
    const Bytes file = make(dir, "g.jpg", "/usr/bin/convert -size 9x5 gradient:black-white -colorspace Gray " + path);
    const Picture ref = netpbmOf("djpeg -pnm " + path);
    Jpeg d;
    decode(file, 0, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_TRUE(samePixels(d.pixels, d.width, d.height, ref, 0));
}

// CMYK: ImageMagick's files (YCCK behind an Adobe marker) follow the integer formula on the
// samples libjpeg decodes, inverted; without the marker, not inverted. Stored samples 0, 0, 0, 0
// give black with the marker and white without. Orientation never turns CMYK.
TEST(JpegDecoder, CmykAndTheAdobeMarker)
{
    mvtest::TempDir dir;
    const std::string path = dir / "k.jpg";
    const Bytes im = make(dir, "k.jpg",
                          "/usr/bin/convert -size 8x6 gradient:'cmyk(0,40,200,0)'-'cmyk(255,100,0,120)' "
                          "-colorspace CMYK -quality 95 " +
                              path);
    ASSERT_NE(im.find("Adobe"), std::string::npos);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "with APP14" : "APP14 removed");
        const Bytes file = keep ? im : withoutApp14(im);
        ASSERT_EQ(file.find("Adobe") != std::string::npos, keep);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> raw = rawSamples(file, w, h);
        ASSERT_EQ(raw.size(), static_cast<size_t>(w) * h * 4);
        for (int32_t orientation : {0, 6}) {
            Jpeg d;
            decode(file, orientation, d, orientation == 6);
            ASSERT_EQ(d.rc, 0);
            ASSERT_EQ(d.width, static_cast<int32_t>(w)) << "never turned";
            ASSERT_EQ(d.height, static_cast<int32_t>(h));
            for (uint32_t i = 0; i < w * h; ++i)
                ASSERT_EQ(d.pixels[i], cmykWord(&raw[i * 4], keep)) << i;
            Jpeg p;
            decode(file, orientation, p, false, 1);
            EXPECT_EQ(p.width, static_cast<int32_t>(w));
        }
    }
    const uint8_t zeros[4] = {0, 0, 0, 0};
    Jpeg black, white;
    decode(cmykFile(4, 4, zeros, true), 0, black);
    decode(cmykFile(4, 4, zeros, false), 0, white);
    ASSERT_EQ(black.rc, 0);
    ASSERT_EQ(white.rc, 0);
    EXPECT_EQ(black.pixels[5], 0x000000u);
    EXPECT_EQ(white.pixels[5], 0xFFFFFFu);
}

// An APP14 counts as Adobe only with "Adobe" and at least 12 bytes of data.
TEST(JpegDecoder, ShortAdobeMarkerIsNone)
{
    const uint8_t zeros[4] = {0, 0, 0, 0};
    const Bytes plain = cmykFile(2, 2, zeros, false);
    // "Adobe" and 6 more bytes: one byte short.
    const Bytes shortMarker = plain.substr(0, 2) + Bytes("\xFF\xEE\x00\x0D" "Adobe\x00\x64\x00\x00\x00\x00", 15) +
                              plain.substr(2);
    Jpeg d;
    decode(shortMarker, 0, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.pixels[0], 0xFFFFFFu) << "not inverted";
}

// A stream cut inside its data decodes on the fake end marker; empty sources and streams
// without a picture fail.
TEST(JpegDecoder, CutAndEmptyStreams)
{
    mvtest::TempDir dir;
    const std::string path = dir / "c.jpg";
    const Bytes file = make(dir, "c.jpg",
                            "/usr/bin/convert -size 64x64 plasma:fractal -seed 3 -quality 90 -sampling-factor 1x1 " + path);
    Jpeg whole;
    decode(file, 0, whole);
    ASSERT_EQ(whole.rc, 0);
    const size_t scan = file.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    const Bytes cut = file.substr(0, scan + (file.size() - scan) / 2);
    for (bool memory : {false, true}) {
        Jpeg d;
        decode(cut, 0, d, memory);
        ASSERT_EQ(d.rc, 0) << memory;
        ASSERT_EQ(d.width, 64);
        ASSERT_EQ(d.height, 64);
        // The first block row lies well inside the first half of the data.
        EXPECT_EQ(memcmp(d.pixels, whole.pixels, 64 * 8 * 4), 0) << memory;
    }
    struct Case {
        const char *what;
        Bytes file;
        bool memory;
    };
    const Case cases[] = {
        {"empty file", "", false},
        {"start marker only", Bytes("\xFF\xD8", 2), true},
        {"headers only", file.substr(0, scan), true},
        {"no JPEG", "GIF89a.........", true},
        {"one byte", "x", true},
    };
    for (const Case &c : cases) {
        Jpeg d;
        decode(c.file, 0, d, c.memory);
        EXPECT_EQ(d.rc, ERR_LOADPICTURE2) << c.what;
        EXPECT_EQ(d.pixels, nullptr) << c.what;
    }
    uint32_t *pixels = nullptr;
    EXPECT_EQ(fmt_DecodeJpeg(nullptr, 0, 0, 0, nullptr, nullptr, &pixels), ERR_LOADPICTURE2);
}

// A header beyond the picture limit is refused before the buffer is allocated; an allocation
// failure is ERR_MEM; neither leaves anything behind.
TEST(JpegDecoder, LimitsAndAllocationFailure)
{
    mvtest::TempDir dir;
    const std::string path = dir / "l.jpg";
    const Bytes file = make(dir, "l.jpg", "/usr/bin/convert -size 16x16 xc:'#336699' -quality 80 " + path);
    const size_t sof = file.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    Bytes huge = file;
    huge.replace(sof + 5, 4, Bytes("\xEA\x60\xEA\x60", 4));  // 60000 x 60000
    Jpeg big;
    decode(huge, 0, big);
    EXPECT_EQ(big.rc, ERR_LOADPICTURE2);
    EXPECT_EQ(big.pixels, nullptr);
    Jpeg probe;
    decode(huge, 6, probe, false, 1);
    EXPECT_EQ(probe.rc, 0);
    EXPECT_EQ(probe.width, 60000);

    Jpeg failed;
    decode(file, 0, failed, true, 0, 1);
    EXPECT_EQ(failed.rc, ERR_MEM);
    EXPECT_EQ(failed.pixels, nullptr);
}

// The loader takes a JPEG's orientation from the header probe and hands the decode back.
TEST(JpegDecoder, ThroughTheImageLoader)
{
    mvtest::TempDir dir;
    const std::string path = dir / "t.jpg";
    make(dir, "t.jpg", cornersCommand(path, 16, 8));
    const Picture stored = netpbmOf("djpeg -pnm " + path);
    mvtest::run("exiftool -q -n -overwrite_original -Orientation=8 " + path);
    const Bytes file = mvtest::readFile(path);
    MemFile m(file);
    ImageLoadOptions options{};
    DecodedImage *image = nullptr;
    int32_t width = 0, height = 0;
    ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &options, &image, &width, &height), 0);
    EXPECT_STREQ(options.formatName, "JPEG");
    EXPECT_EQ(options.format, static_cast<uint32_t>(IMGFMT_JPEG));
    EXPECT_EQ(options.transparentColour, -1);
    EXPECT_EQ(options.depth, 0u) << "the decoder reports no depth";
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(samePixels(static_cast<uint32_t *>(fmt_GetDecodedPixels(image)), width, height, oriented(stored, 8)));
    fmt_FreeDecodedImage(image);

    ImageLoadOptions probe{};
    probe.flags = FMTREAD_PROBE;
    file_Seek(m.h, 0, SEEK_BEGINNING);
    ASSERT_EQ(fmt_LoadImageFile(m.h, 1, &probe, nullptr, &width, &height), 0);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 16);
}

namespace {

struct Encoded {
    JpegEncodeRequest request{};
    ~Encoded() { fmt_JpegFreeEncoded(request.encoded); }
    Bytes bytes() const { return Bytes(reinterpret_cast<const char *>(request.buffer), request.size); }
};

void encode(const void *pixels, int32_t bytesPerRow, int32_t width, int32_t height, int32_t quality,
            int32_t byteOrder, Encoded &e, uint32_t failAlloc = 0)
{
    e.request.pixels = pixels;
    e.request.bytesPerRow = bytesPerRow;
    e.request.width = width;
    e.request.height = height;
    e.request.quality = quality;
    e.request.byteOrder = byteOrder;
    e.request.result = -1;
    os_FailNthAlloc(failAlloc);
    const int32_t rc = fmt_EncodeJpeg(&e.request);
    os_FailNthAlloc(0);
    EXPECT_EQ(rc, e.request.result);
}

// Something like a photograph: smooth fields with an edge.
std::vector<uint32_t> photo(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> px(width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t r = static_cast<uint32_t>(128 + 100 * std::sin(x * 0.05 + y * 0.02));
            const uint32_t g = static_cast<uint32_t>(128 + 90 * std::cos(y * 0.04));
            const uint32_t b = x < width / 2 ? 60 : 200;
            px[y * width + x] = 0xA5000000u | (r << 16) | (g << 8) | b;
        }
    return px;
}

double psnr(const std::vector<uint32_t> &a, const Picture &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int s = 0; s <= 16; s += 8) {
            const double d = static_cast<double>((a[i] >> s) & 0xFF) - static_cast<double>((b.pixels[i] >> s) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / (a.size() * 3.0);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// A baseline JFIF stream that djpeg reads back close to the source, at the quality asked.
TEST(JpegEncoder, BaselineJfifAtTheQualityAsked)
{
    mvtest::TempDir dir;
    const uint32_t width = 160, height = 120;
    const auto px = photo(width, height);
    for (int32_t quality : {50, 75, 90}) {
        SCOPED_TRACE(quality);
        Encoded e;
        encode(px.data(), width * 4, width, height, quality, 0, e);
        ASSERT_EQ(e.request.result, 0);
        ASSERT_NE(e.request.encoded, nullptr);
        EXPECT_EQ(e.request.buffer, e.request.encoded->buffer);
        EXPECT_EQ(e.request.size, e.request.encoded->size);
        const Bytes stream = e.bytes();
        ASSERT_GT(stream.size(), 200u);
        EXPECT_EQ(stream.substr(0, 2), Bytes("\xFF\xD8", 2));
        EXPECT_EQ(stream.substr(6, 5), Bytes("JFIF\0", 5));
        EXPECT_NE(stream.find("\xFF\xC0"), std::string::npos) << "baseline";
        EXPECT_EQ(stream.find("\xFF\xC2"), std::string::npos) << "not progressive";
        EXPECT_EQ(stream.substr(stream.size() - 2), Bytes("\xFF\xD9", 2));
        const std::string path = dir / "e.jpg";
        mvtest::writeFile(path, stream);
        const Picture back = netpbmOf("djpeg -pnm " + path);
        ASSERT_EQ(back.width, width);
        ASSERT_EQ(back.height, height);
        const std::string q = mvtest::run("identify -format %Q " + path);
        EXPECT_NEAR(std::stoi(q), quality, 1);
        if (quality == 90) {
            EXPECT_GE(psnr(px, back), 35.0);
        }
    }
}

// The smallest pictures, whose stream is larger than their pixels, encode whole.
TEST(JpegEncoder, TinyPicturesGrowTheBuffer)
{
    mvtest::TempDir dir;
    const uint32_t px[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
    for (int32_t side : {1, 2}) {
        Encoded e;
        encode(px, side * 4, side, side, 90, 0, e);
        ASSERT_EQ(e.request.result, 0) << side;
        ASSERT_GT(e.request.size, 300u) << "headers and tables";
        const std::string path = dir / "t.jpg";
        mvtest::writeFile(path, e.bytes());
        const Picture back = netpbmOf("djpeg -pnm " + path);
        EXPECT_EQ(back.width, static_cast<uint32_t>(side));
        Jpeg d;
        decode(e.bytes(), 0, d, true);
        ASSERT_EQ(d.rc, 0);
        EXPECT_TRUE(samePixels(d.pixels, d.width, d.height, back));
        // One red pixel stays red (four share their chroma).
        if (side == 1) {
            EXPECT_GT((d.pixels[0] >> 16) & 0xFF, 0xC0u);
        }
    }
}

// Byte order 0 reads native words with shifts, any other value the bytes B, G, R, x; from one
// byte buffer both give the same stream, and the fourth byte never reaches it.
TEST(JpegEncoder, ByteOrders)
{
    const uint32_t width = 24, height = 10;
    std::mt19937 rng(3);
    std::vector<uint8_t> bgrx(width * height * 4);
    for (auto &b : bgrx)
        b = static_cast<uint8_t>(rng());
    std::vector<uint32_t> words(width * height);
    std::vector<uint8_t> otherX = bgrx;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint8_t *p = &bgrx[i * 4];
        words[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        otherX[i * 4 + 3] = static_cast<uint8_t>(~p[3]);
    }
    Encoded fromWords, fromBytes, fromOther, otherAlpha;
    encode(words.data(), width * 4, width, height, 85, 0, fromWords);
    encode(bgrx.data(), width * 4, width, height, 85, 1, fromBytes);
    encode(bgrx.data(), width * 4, width, height, 85, 7, fromOther);
    encode(otherX.data(), width * 4, width, height, 85, 1, otherAlpha);
    ASSERT_EQ(fromWords.request.result, 0);
    EXPECT_EQ(fromWords.bytes(), fromBytes.bytes());
    EXPECT_EQ(fromBytes.bytes(), fromOther.bytes());
    EXPECT_EQ(fromBytes.bytes(), otherAlpha.bytes());
    // Red, green and blue in their places: a red picture stays red.
    const uint32_t red[4] = {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00FF0000};
    Encoded r;
    encode(red, 8, 2, 2, 95, 0, r);
    Jpeg d;
    decode(r.bytes(), 0, d, true);
    ASSERT_EQ(d.rc, 0);
    EXPECT_GT((d.pixels[0] >> 16) & 0xFF, 0xF0u);
    EXPECT_LT((d.pixels[0] >> 8) & 0xFF, 0x10u);
    EXPECT_LT(d.pixels[0] & 0xFF, 0x10u);
}

// Rows a stride apart (a picture inside a wider one), and failures that hand out nothing.
TEST(JpegEncoder, StrideAndFailures)
{
    const uint32_t width = 20, height = 12;
    const auto wide = photo(width * 2, height);
    std::vector<uint32_t> narrow(width * height);
    for (uint32_t y = 0; y < height; ++y)
        memcpy(&narrow[y * width], &wide[y * width * 2], width * 4);
    Encoded a, b;
    encode(wide.data(), width * 8, width, height, 80, 0, a);
    encode(narrow.data(), width * 4, width, height, 80, 0, b);
    ASSERT_EQ(a.request.result, 0);
    EXPECT_EQ(a.bytes(), b.bytes());

    // The record, the buffer, the row, and the buffer's growth (a 1 x 1 stream outgrows 3 bytes).
    for (uint32_t n = 1; n <= 4; ++n) {
        Encoded e;
        encode(narrow.data(), 4, 1, 1, 80, 0, e, n);
        EXPECT_EQ(e.request.result, ERR_MEM) << n;
        EXPECT_EQ(e.request.encoded, nullptr);
        EXPECT_EQ(e.request.buffer, nullptr);
        EXPECT_EQ(e.request.size, 0u);
    }
    // libjpeg refuses an empty picture.
    Encoded empty;
    encode(narrow.data(), 4, 0, 5, 80, 0, empty);
    EXPECT_EQ(empty.request.result, ERR_MEM);
    EXPECT_EQ(empty.request.encoded, nullptr);
}
