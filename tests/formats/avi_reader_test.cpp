// Reading AVI files that ffmpeg wrote (testsrc pictures beside a sine tone): Motion-JPEG frames
// against ffmpeg's own decoding, raw BGR frames exactly, copies altered the ways other writers
// lay out their files (no Huffman tables, "AVI1" APP0, absolute index offsets, no index, an index
// naming a stream that is not there), the files the reader refuses, and the default tables
// beside the ones cjpeg writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim/fmt_avi.h"
#include "formats/avi_tools.h"
#include "support/test_support.h"

namespace {

using avitest::Fixtures;
using avitest::fixtures;
using avitest::ffmpegFrames;
using avitest::openAvi;
using avitest::psnr;

constexpr int32_t kW = 160, kH = 120, kFrames = 10;

std::vector<uint32_t> readFrame(AviReader *r, int32_t n)
{
    uint32_t *p = avi_ReadFrame(r, n);
    if (!p)
        return {};
    std::vector<uint32_t> v(p, p + size_t(kW) * kH);
    os_Free(p);
    return v;
}

TEST(AviReader, MotionJpegCopiesGiveFfmpegsFrames)
{
    const Fixtures &fx = fixtures();
    const std::string reference = ffmpegFrames(fx.mjpeg);
    ASSERT_EQ(reference.size(), size_t(kW) * kH * 3 * kFrames);
    for (const char *variant : {"", "nodht", "absolute", "noidx1", "stream9"}) {
        SCOPED_TRACE(variant);
        int32_t w = 0, h = 0, frames = 0;
        AviReader *r = openAvi(fx.variant(fx.mjpeg, variant), &w, &h, &frames);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        EXPECT_EQ(frames, kFrames);
        std::vector<std::vector<uint32_t>> got;
        for (int32_t n = 0; n < kFrames; ++n) {
            got.push_back(readFrame(r, n));
            ASSERT_FALSE(got.back().empty()) << "frame " << n;
            EXPECT_GE(psnr(got.back(), reference, size_t(n) * kW * kH * 3), 40.0) << "frame " << n;
            EXPECT_EQ(avi_GetFrameDelay(r, n), 0u);
        }
        // The same frame twice, out of order, and frame 0 again after the last one.
        EXPECT_EQ(readFrame(r, 5), got[5]);
        EXPECT_EQ(readFrame(r, 5), got[5]);
        EXPECT_EQ(readFrame(r, 2), got[2]);
        EXPECT_EQ(readFrame(r, kFrames - 1), got[kFrames - 1]);
        EXPECT_EQ(readFrame(r, 0), got[0]);
        EXPECT_EQ(readFrame(r, kFrames), std::vector<uint32_t>{});
        EXPECT_EQ(readFrame(r, 1), got[1]);
        avi_CloseReader(r);
    }
}

TEST(AviReader, RawFramesAreFfmpegsExactlyWhateverTheRawHandler)
{
    const Fixtures &fx = fixtures();
    const std::string reference = ffmpegFrames(fx.raw);
    ASSERT_EQ(reference.size(), size_t(kW) * kH * 3 * kFrames);
    for (const char *handler : {"", "handler=DIB ", "handler=dib ", "handler=raw ", "handler=RAW ", "noidx1", "bottomup"}) {
        SCOPED_TRACE(handler);
        AviReader *r = openAvi(fx.variant(fx.raw, handler));
        ASSERT_NE(r, nullptr);
        for (int32_t n : {0, 1, 7, 9, 0, 3}) {
            const std::vector<uint32_t> got = readFrame(r, n);
            ASSERT_EQ(got.size(), size_t(kW) * kH);
            std::string rgb(got.size() * 3, '\0');
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i] >> 24, 0u);
                rgb[i * 3] = char(got[i] >> 16);
                rgb[i * 3 + 1] = char(got[i] >> 8);
                rgb[i * 3 + 2] = char(got[i]);
            }
            EXPECT_TRUE(rgb == reference.substr(size_t(n) * rgb.size(), rgb.size())) << "frame " << n;
        }
        avi_CloseReader(r);
    }
}

TEST(AviReader, RefusedFilesAndFramesThatFail)
{
    const Fixtures &fx = fixtures();
    // Handlers of other codecs, and sound that is not PCM, refuse the file.
    for (const std::string &path : {fx.variant(fx.mjpeg, "handler=H264"), fx.variant(fx.raw, "handler=XVID"),
                                    fx.variant(fx.raw, "handler=MJPX"), fx.mp2}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(openAvi(path), nullptr);
    }
    // "MJPG" in capitals or not is Motion-JPEG.
    AviReader *lower = openAvi(fx.variant(fx.mjpeg, "handler=mjpg"));
    ASSERT_NE(lower, nullptr);
    EXPECT_FALSE(readFrame(lower, 3).empty());
    avi_CloseReader(lower);

    // Rows padded to four bytes make chunks larger than the frame: every frame fails, and the
    // reader stays usable.
    int32_t w = 0, frames = 0;
    AviReader *padded = openAvi(fx.raw161, &w, nullptr, &frames);
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(w, 161);
    EXPECT_EQ(frames, kFrames);
    for (int32_t n : {0, 1, 0, 9})
        EXPECT_EQ(avi_ReadFrame(padded, n), nullptr);
    avi_CloseReader(padded);

    // Cut files and wrong sizes of the headers.
    const std::string whole = mvtest::readFile(fx.mjpeg);
    mvtest::TempDir dir;
    std::map<std::string, std::string> broken;
    broken["cut in the header"] = whole.substr(0, 300);
    broken["cut in movi"] = whole.substr(0, 20000);
    std::string avih = whole;
    avih[28] = 60;
    broken["avih of 60 bytes"] = avih;
    std::string noFrames = whole;
    std::memset(&noFrames[32 + 16], 0, 4);
    broken["no frames"] = noFrames;
    std::string streams = whole;
    streams[32 + 24] = 17;
    broken["17 streams"] = streams;
    std::string notAvi = whole;
    std::memcpy(&notAvi[8], "WAVE", 4);
    broken["RIFF WAVE"] = notAvi;
    for (const auto &[what, bytes] : broken) {
        SCOPED_TRACE(what);
        mvtest::writeFile(dir / "b.avi", bytes);
        EXPECT_EQ(openAvi(dir / "b.avi"), nullptr);
    }
}

TEST(AviReader, TheAnimationStreamsReadAviFiles)
{
    const Fixtures &fx = fixtures();
    AnimStream *st = nullptr;
    int32_t w = 0, h = 0, frames = 0;
    ASSERT_EQ(fmt_OpenAnimStream(fx.mjpeg.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &st, &w, &h, &frames, nullptr,
                                 nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(fmt_GetAnimStreamFormat(st)), "AVI MJPEG");
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(fmt_GetAnimFrameDelay(st, 4), 0);
    void *frame = fmt_ReadAnimFrame(st, 4, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(frame, nullptr);
    fmt_FreeAnimFrame(st, frame);
    fmt_ReleaseAnimStream(st);
    // A single frame is an animation all the same.
    EXPECT_EQ(fmt_IsAnimFile(fx.single.c_str(), "inbuilt", nullptr, nullptr), 1);
    EXPECT_EQ(fmt_IsAnimFile(fx.mp2.c_str(), "inbuilt", nullptr, nullptr), 0);
}

// The DHT segments of a colour baseline JPEG from cjpeg: each table by class and id.
std::map<int, std::string> cjpegTables()
{
    mvtest::TempDir dir;
    std::string ppm = "P6\n16 16\n255\n";
    for (int i = 0; i < 256; ++i)
        ppm += std::string{char(i), char(255 - i), char(i * 7)};
    mvtest::writeFile(dir / "in.ppm", ppm);
    int status = -1;
    const std::string jpeg = mvtest::run("cjpeg -baseline '" + (dir / "in.ppm") + "'", &status);
    EXPECT_EQ(status, 0) << "cjpeg failed";
    std::map<int, std::string> tables;
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        const uint8_t marker = uint8_t(jpeg[at + 1]);
        const size_t length = (uint8_t(jpeg[at + 2]) << 8) | uint8_t(jpeg[at + 3]);
        if (marker == 0xDA)
            break;
        for (size_t p = at + 4; marker == 0xC4 && p < at + 2 + length;) {
            size_t n = 0;
            for (int i = 0; i < 16; ++i)
                n += uint8_t(jpeg[p + 1 + i]);
            tables[uint8_t(jpeg[p])] = jpeg.substr(p + 1, 16 + n);
            p += 17 + n;
        }
        at += 2 + length;
    }
    return tables;
}

TEST(AviReader, DefaultTablesAreTheOnesCjpegWrites)
{
    const std::map<int, std::string> expected = cjpegTables();
    ASSERT_EQ(expected.size(), 4u);
    const uint8_t *d = avi_DefaultDht;
    EXPECT_EQ(d[0], 0xFF);
    EXPECT_EQ(d[1], 0xC4);
    EXPECT_EQ((d[2] << 8) | d[3], 418);
    size_t p = 4;
    std::vector<int> order;
    while (p < AVI_DEFAULT_DHT_SIZE) {
        const int id = d[p];
        size_t n = 0;
        for (int i = 0; i < 16; ++i)
            n += d[p + 1 + i];
        ASSERT_LE(p + 17 + n, AVI_DEFAULT_DHT_SIZE);
        ASSERT_TRUE(expected.count(id)) << id;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(d + p + 1), 16 + n), expected.at(id)) << id;
        order.push_back(id);
        p += 17 + n;
    }
    EXPECT_EQ(p, AVI_DEFAULT_DHT_SIZE);
    EXPECT_EQ(order, (std::vector<int>{0x00, 0x01, 0x10, 0x11}));
}

}  // namespace
