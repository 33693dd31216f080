// The built-in CDXL reader, alone and behind the video engine: files written by the test tree's
// generator (tests/video/cdxl_gen.py), pictures and sound compared with ffmpeg's own CDXL decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "formats/video/fmt_cdxl.h"
#include "support/test_support.h"
#include "video/veng.h"
#include "video/veng_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using vengtest::ReadFile;
using vengtest::Run;

// The stream is a temporary, so it is flushed and closed at the end of this statement. Callers
// open the same path right after the call and find all the bytes there. An existing file is
// truncated first, which lets a test read a generated file, edit it and write it back.
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites two bytes in place and never grows the vector, so at + 1 must already be a valid
// index. Only the low 16 bits of v are stored.
void PutBE16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v);
}

void PutBE32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so the most significant byte comes first: 13000 (0x32C8) is
    // stored as 00 00 32 C8.
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// ffmpeg's pictures as 0xRRGGBB words, all frames one after the other.
std::vector<uint32_t> FfmpegPictures(const std::string &file)
{
    const std::string out = file + ".rgb";
    // The passthrough mode stops ffmpeg from repeating or dropping pictures to fit a constant
    // rate, so the output holds one picture per decoded frame and can be indexed by frame number.
    const std::string command = "ffmpeg -nostdin -v error -y -f cdxl -i '" + file +
                                "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + out + "'";
    EXPECT_EQ(Run(command), 0) << command;
    const std::vector<uint8_t> rgb = ReadFile(out);
    // Three bytes make one word. If ffmpeg failed, the vector is empty or short, and the caller's
    // size check has to catch that.
    std::vector<uint32_t> words(rgb.size() / 3);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return words;
}

// ffmpeg's samples as signed 16-bit words.
std::vector<int16_t> FfmpegSamples(const std::string &file)
{
    const std::string out = file + ".s16";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f cdxl -i '" + file + "' -map 0:a -f s16le -acodec pcm_s16le '" + out + "'";
    EXPECT_EQ(Run(command), 0) << command;
    const std::vector<uint8_t> bytes = ReadFile(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    // The output is little-endian, so the second byte is the high one. The cast to int16_t turns
    // words from 0x8000 up into negative samples.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// Owns every engine and reader that its helpers hand out, so a test body never closes them itself,
// even when an ASSERT leaves it early. Packets are not tracked here: each test frees those it
// takes.
class Cdxl : public ::testing::Test {
protected:
    mvtest::TempDir dir;
    std::vector<VideoEngine *> engines;
    std::vector<CdxlReader *> readers;

    // GoogleTest calls this before the fixture's members are destroyed, so the files are closed
    // while the temporary folder still exists.
    void TearDown() override
    {
        for (VideoEngine *e : engines)
            veng_Close(e);
        for (CdxlReader *r : readers)
            cdxl_CloseVideo(r);
    }

    std::string Make(const std::string &name, const std::string &args) { return vengtest::CdxlFile(dir.path, name, args); }

    // Asks for the built-in reader by name. A failed open is only an EXPECT, because a fatal
    // assertion cannot be used in a function that returns a value. The result may therefore be
    // null, and callers assert on it before use.
    VideoEngine *Open(const std::string &file)
    {
        VideoEngine *e = nullptr;
        EXPECT_EQ(veng_Open(file.c_str(), "inbuilt", nullptr, nullptr, nullptr, 0, &e, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
                  0)
            << file;
        if (e)
            engines.push_back(e);
        return e;
    }

    // Clears the format first, so nothing from an earlier open can satisfy a check. A null result
    // is returned without a test failure, since the refusal test expects exactly that.
    CdxlReader *Reader(const std::string &file, MvpVideoFormat *format)
    {
        *format = MvpVideoFormat{};
        CdxlReader *r = cdxl_OpenVideo(file.c_str(), format);
        if (r)
            readers.push_back(r);
        return r;
    }
};

// Decodes the same generated file twice, once with ffmpeg and once through the engine, and
// compares every pixel of every frame. Widths such as 13, 21 and 33 are not multiples of 16, so
// rows with unused bits at their end are covered as well.
TEST_F(Cdxl, PicturesThroughTheEngineAreFfmpegsDecode)
{
    // HAM6 maps of 16 entries, HAM8 maps of 64 with colour 0 black: ffmpeg starts a row from
    // colour 0, this decoder from black. HAM8 components stay multiples of 4 (ffmpeg keeps the
    // low bits of a modified component, this decoder clears them), and HAM6 modify values are
    // taken up to ffmpeg's widening (below).
    const struct {
        // The arguments are width, height, planes and frames, then options: "13 5 1 3" is 13 x 5
        // pixels in one plane, three frames. A non-zero ham6 allows the one known difference in
        // modify values.
        const char *name, *args;
        uint32_t ham6;
    } cases[] = {
        {"p1", "13 5 1 3", 0},
        {"p2", "16 4 2 2 --sound 10", 0},
        {"p3", "21 9 3 4", 0},
        {"p4", "33 3 4 2 --pad 5", 0},
        {"p5", "7 6 5 2", 0},
        {"p6", "40 2 6 2 --sound 33", 0},
        {"p7", "17 3 7 2", 0},
        {"p8", "31 7 8 3 --sound 64", 0},
        {"ham6", "37 5 6 3 --ham", 1},
        {"ham6s", "20 4 6 2 --ham --sound 51", 1},
        {"ham8", "29 6 8 3 --ham --nibbles 0,4,8,12", 0},
        {"ham8s", "64 3 8 2 --ham --sound 40 --nibbles 0,4,8,12", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Make(c.name, c.args);
        const std::vector<uint32_t> reference = FfmpegPictures(file);
        VideoEngine *e = Open(file);
        ASSERT_NE(e, nullptr);
        const int32_t frames = veng_GetFrameCount(e);
        const int32_t w = e->state->sourceWidth, h = e->state->sourceHeight;
        // Fatal on purpose: the comparison below indexes the reference by frame and pixel, and a
        // shorter one would be read past its end.
        ASSERT_EQ(reference.size(), size_t(frames) * w * h);
        for (int32_t n = 0; n < frames; n++) {
            uint32_t *pixels = nullptr;
            int32_t gw = 0, gh = 0, perRow = 0;
            ASSERT_EQ(veng_GrabFrame(e, uint32_t(n), 0, 15, 0, &pixels, &gw, &gh, &perRow), 0) << n;
            ASSERT_EQ(gw, w);
            ASSERT_EQ(gh, h);
            // Copies row by row using perRow, so padding at the end of a row would not shift the
            // comparison, and drops the top byte, which ffmpeg's words do not have.
            const std::vector<uint32_t> got = vengtest::Rgb(pixels, w, h, perRow);
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); i++) {
                const uint32_t ref = reference[size_t(n) * w * h + i];
                if (got[i] == ref)
                    continue;
                // ffmpeg widens a HAM6 modify value v to v x 17; here it is v x 16, as for
                // pictures read from files.
                bool widened = c.ham6 != 0;
                // Each component has to match by itself, either exactly or as v x 16 against v x
                // 17. For v = 15 ffmpeg gives 255 and the engine 240: 255 % 17 is 0 and 255 / 17 *
                // 16 is 240, so the pair is accepted. One component that fits neither way makes
                // the pixel count as different.
                for (int shift : {0, 8, 16}) {
                    const uint32_t a = (got[i] >> shift) & 0xFF, b = (ref >> shift) & 0xFF;
                    widened = widened && (a == b || (b % 17 == 0 && a == b / 17 * 16));
                }
                if (!widened)
                    ++differ;
            }
            EXPECT_EQ(differ, 0u) << "picture " << n;
        }
    }
}

// Checks against hand-computed colours instead of ffmpeg's, so the x 16 widening of modify values,
// which the comparison above only tolerates, is pinned here.
TEST_F(Cdxl, HamModifyValuesAndPaletteWidening)
{
    // Each colour nibble is repeated into a full byte, that is multiplied by 17: F, 8, 0 become
    // FF, 88, 00.
    EXPECT_EQ(cdxl_Colour(0x0F80), 0x00FF8800u);
    EXPECT_EQ(cdxl_Colour(0xF123), 0x00112233u);  // the top nibble is not colour
    // One row of HAM6 pens, written as planes: palette 1, modify blue 15, red 1, green 8, palette 0.
    const std::string file = Make("hamrow", "5 1 6 2 --ham");
    std::vector<uint8_t> b = ReadFile(file);
    // The file holds two frames of equal length, so half its size is the offset of the second.
    const uint32_t frame = uint32_t(b.size() / 2);
    // The top two of the six bits choose the action and the low four give the value: 00 takes a
    // palette colour, 01 replaces blue, 10 red and 11 green. So 0x38, binary 11 1000, sets green
    // to 8.
    const uint8_t pens[5] = {0x01, 0x1F, 0x21, 0x38, 0x00};
    for (size_t f = 0; f < 2; f++) {
        uint8_t *at = &b[f * frame];
        // The colour map follows the 32-byte header with two bytes per entry, which puts entry 1
        // at offset 34.
        PutBE16(b, f * frame + 32 + 2, 0x0123);  // colour 1
        // Skips the header and the map of 16 two-byte entries.
        uint8_t *planes = at + 32 + 32;
        // Five pixels take a row of 16 bits, two bytes, in each of the six planes. The generated
        // picture must be cleared first because the loop below only sets bits.
        std::memset(planes, 0, 6 * 2);
        // Plane p collects bit p of every pen, with the leftmost pixel in the highest bit. Pen
        // 0x38 at x = 3 sets 0x10 in planes 3, 4 and 5. Five pixels fit in the first byte of each
        // row, so the second stays zero.
        for (int p = 0; p < 6; p++)
            for (int x = 0; x < 5; x++)
                if (pens[x] >> p & 1)
                    planes[p * 2] |= uint8_t(0x80 >> x);
    }
    WriteBytes(file, b);
    VideoEngine *e = Open(file);
    ASSERT_NE(e, nullptr);
    uint32_t *pixels = nullptr;
    int32_t w, h, perRow;
    ASSERT_EQ(veng_GrabFrame(e, 0, 0, 15, 0, &pixels, &w, &h, &perRow), 0);
    // Each modify pen keeps the other two components of its left neighbour: 112233, then blue 15 x
    // 16 gives 1122F0, red 1 x 16 gives 1022F0 and green 8 x 16 gives 1080F0. The last pen goes
    // back to the palette and drops all of that.
    const uint32_t expected[5] = {0x112233, 0x1122F0, 0x1022F0, 0x1080F0, 0x000000};
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(pixels[x] & 0xFFFFFF, expected[x]) << x;
}

TEST_F(Cdxl, SoundIsFfmpegsSamplesAsHighBytes)
{
    const std::string file = Make("snd", "19 3 4 5 --sound 77 --pad 3");
    const std::vector<int16_t> reference = FfmpegSamples(file);
    MvpVideoFormat format;
    CdxlReader *r = Reader(file, &format);
    ASSERT_NE(r, nullptr);
    std::vector<int16_t> samples;
    std::vector<uint8_t> buffer(VENG_AUDIOBUFFER_BYTES);
    // The loop ends at the first non-zero result. Clearing info before every call keeps fields of
    // the previous packet from being taken for new ones.
    for (MvpVideoPacketInfo info{}; cdxl_NextPacket(r, &info) == 0; info = {}) {
        if (info.stream == 1) {
            MvpAudioFrameInfo a{buffer.data(), VENG_AUDIOBUFFER_BYTES, 0, 0};
            ASSERT_EQ(cdxl_DecodeAudioFrame(r, static_cast<CdxlPacket *>(info.packet), &a), 0);
            // 77 one-byte samples become 77 sixteen-bit words, 154 bytes. The buffer is large
            // enough for a single call to finish the packet.
            EXPECT_EQ(a.produced, 154u);
            EXPECT_EQ(a.finished, 1u);
            for (uint32_t i = 0; i < a.produced; i += 2) {
                // i counts bytes, not samples, so each word is copied out of the byte buffer with
                // memcpy.
                int16_t s;
                std::memcpy(&s, &buffer[i], 2);
                // The source sample is the high byte, so the low byte has to stay zero.
                EXPECT_EQ(s & 0xFF, 0);
                samples.push_back(s);
            }
        }
        // Video packets are skipped by this test but must be freed too.
        cdxl_FreePacket(info.packet);
    }
    EXPECT_EQ(samples.size(), 5u * 77);
    EXPECT_TRUE(samples == reference);
}

// The sizes come in neighbouring pairs, because the expected speed jumps between them: size times
// frames per second is about 153600 at 13000 but 307200 at 13001, and about 307200 at 40000 but
// 614400 at 40001.
TEST_F(Cdxl, TimingFollowsTheFrameSize)
{
    // Frame size, then frames per second x 1000 truncated, duration and sample rate of three
    // frames with 100 samples each.
    const struct {
        uint32_t size;
        uint32_t fpsMilli, duration, rate;
    } cases[] = {
        {13000, 11815, 253, 1181},
        {13001, 23628, 126, 2362},
        {40000, 7680, 390, 768},
        {40001, 15359, 195, 1535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string file =
            Make("t" + std::to_string(c.size), "16 2 1 3 --sound 100 --size " + std::to_string(c.size));
        MvpVideoFormat format;
        CdxlReader *r = Reader(file, &format);
        ASSERT_NE(r, nullptr);
        // All derived numbers are cut off, not rounded. For 13000 bytes the rate is 11.8154 frames
        // per second, giving 11815; three frames last 253.9 ms, giving 253; 100 samples per frame
        // make 1181.5 per second, giving 1181.
        EXPECT_EQ(uint32_t(r->framesPerSecond * 1000), c.fpsMilli);
        EXPECT_EQ(format.duration, c.duration);
        EXPECT_EQ(format.frequency, c.rate);
        EXPECT_EQ(format.channels, 1u);
        EXPECT_EQ(format.width, 16u);
        EXPECT_EQ(format.height, 2u);
        EXPECT_EQ(format.rgbOutput, 1u);
        EXPECT_EQ(format.flags, MVP_VIDEO_CANSEEK);
        EXPECT_EQ(format.seekByBytes, 0u);
        EXPECT_EQ(format.timeBase, 0.0);
    }
}

// The target frame is the time multiplied by the frame rate, rounded down and limited to the last
// frame. At 12 frames per second 333 ms is 3.996 and gives frame 3, while 10000 ms would be frame
// 120 and gives 4, the last of five.
TEST_F(Cdxl, SeeksLandOnTheFrameOfTheTime)
{
    // 12800 bytes: 12 frames per second, so 250 ms is exactly frame 3.
    const std::string twelve = Make("seek12", "16 2 1 5 --sound 10 --size 12800");
    // 1112 bytes: 138.129... frames per second; 695 ms is exactly frame 96, which taking the
    // seconds first would miss by rounding.
    const std::string odd = Make("seek1112", "16 2 1 100 --size 1112");
    const struct {
        const std::string *file;
        uint32_t ms, frame;
    } cases[] = {
        {&twelve, 0, 0}, {&twelve, 250, 3}, {&twelve, 249, 2}, {&twelve, 333, 3}, {&twelve, 10000, 4},
        {&odd, 695, 96}, {&odd, 694, 95}, {&odd, 5000, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms in " + *c.file);
        MvpVideoFormat format;
        CdxlReader *r = Reader(*c.file, &format);
        ASSERT_NE(r, nullptr);
        // Halfway through a frame: the sound still pending is dropped by the seek.
        MvpVideoPacketInfo info{};
        // Only the video packet of frame 0 is taken, which leaves its sound as the next packet. If
        // the seek kept it, the stream check below would see 1 instead of 0.
        ASSERT_EQ(cdxl_NextPacket(r, &info), 0);
        cdxl_FreePacket(info.packet);
        ASSERT_EQ(cdxl_SeekVideo(r, c.ms), 0);
        info = {};
        ASSERT_EQ(cdxl_NextPacket(r, &info), 0);
        EXPECT_EQ(info.stream, 0u);
        // The time stamp is that of the frame's start, not the requested time: a seek to 333 ms
        // reports 3 / 12 = 0.25 seconds.
        EXPECT_DOUBLE_EQ(info.pts, c.frame / r->framesPerSecond);
        EXPECT_EQ(static_cast<CdxlPacket *>(info.packet)->words[1], c.frame);  // the generator's frame number
        cdxl_FreePacket(info.packet);
    }
}

TEST_F(Cdxl, PacketsComeVideoThenSoundPerFrame)
{
    // Four whole frames and most of a fifth: the partial frame is not counted.
    const std::string file = Make("pk", "24 3 2 5 --sound 9 --pad 4");
    std::vector<uint8_t> b = ReadFile(file);
    // Ten bytes less leave the fifth frame incomplete, so the count below must be 4 and the ninth
    // call must report the end.
    b.resize(b.size() - 10);
    WriteBytes(file, b);
    MvpVideoFormat format;
    CdxlReader *r = Reader(file, &format);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cdxl_GetVideoFrames(r), 4);
    EXPECT_STREQ(cdxl_GetVideoFormat(r), "CDXL");
    // A row of 24 pixels is rounded up to 32 bits, hence four bytes.
    EXPECT_EQ(r->bytesPerRow, 4u);
    // The packet structure, then 2 planes x 3 rows x 4 bytes = 24, then one byte for each of the
    // 24 x 3 pixels. The four padding bytes of the file's frames appear in neither packet size.
    const uint32_t videoBytes = uint32_t(sizeof(CdxlPacket)) + 2 * 3 * 4 + 24 * 3;
    const uint32_t soundBytes = uint32_t(sizeof(CdxlPacket)) + 9;
    for (uint32_t frame = 0; frame < 4; frame++) {
        SCOPED_TRACE(frame);
        const double pts = frame / r->framesPerSecond;
        MvpVideoPacketInfo info{};
        ASSERT_EQ(cdxl_NextPacket(r, &info), 0);
        EXPECT_EQ(info.stream, 0u);
        EXPECT_EQ(info.size, videoBytes);
        EXPECT_DOUBLE_EQ(info.pts, pts);
        EXPECT_EQ(static_cast<CdxlPacket *>(info.packet)->words[1], frame);
        cdxl_FreePacket(info.packet);
        info = {};
        ASSERT_EQ(cdxl_NextPacket(r, &info), 0);
        EXPECT_EQ(info.stream, 1u);
        EXPECT_EQ(info.size, soundBytes);
        EXPECT_DOUBLE_EQ(info.pts, pts);
        cdxl_FreePacket(info.packet);
    }
    MvpVideoPacketInfo info{};
    EXPECT_EQ(cdxl_NextPacket(r, &info), -1);
    EXPECT_EQ(info.packet, nullptr);
}

TEST_F(Cdxl, AShortReadEndsTheStreamAndFreesThePacket)
{
    // 640 x 160 of 8 planes (102400 bytes), 512 bytes of colour map and 60000 samples: the file
    // is cut while open, inside the second frame's planes and inside its sound.
    const uint64_t frame = 32 + 512 + 102400 + 60000;
    const struct {
        uint64_t cut;
        // Results of four calls in a row, video and sound of frames 0 and 1. The first cut keeps
        // failing when called again; the second still delivers the picture of frame 1 and fails on
        // its sound. 544 is header plus colour map, the offset of the planes.
        int32_t results[4];
    } cases[] = {
        {frame + 544 + 50000, {0, 0, -1, -1}},
        {frame + 544 + 102400 + 30000, {0, 0, 0, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string file = Make("cut", "640 160 8 3 --sound 60000");
        MvpVideoFormat format;
        CdxlReader *r = Reader(file, &format);
        ASSERT_NE(r, nullptr);
        // The cut comes after opening, so the reader has already accepted the complete file and
        // only meets the missing bytes while reading packets.
        std::filesystem::resize_file(file, c.cut);
        for (int32_t expected : c.results) {
            MvpVideoPacketInfo info{};
            EXPECT_EQ(cdxl_NextPacket(r, &info), expected);
            // A packet is handed out exactly when the call succeeds, so a failed read leaves the
            // caller nothing to free.
            EXPECT_EQ(info.packet == nullptr, expected != 0);
            cdxl_FreePacket(info.packet);
        }
    }
}

TEST_F(Cdxl, ALaterFrameOfOtherSizesEndsTheStream)
{
    const std::string file = Make("later", "16 2 3 4");
    std::vector<uint8_t> b = ReadFile(file);
    const size_t frame = b.size() / 4;
    // Byte 19 of a frame header is the plane count. The frame's length stays as it was, so only
    // the changed layout can end the stream.
    b[2 * frame + 19] = 2;  // the third frame claims two planes
    WriteBytes(file, b);
    MvpVideoFormat format;
    CdxlReader *r = Reader(file, &format);
    ASSERT_NE(r, nullptr);
    // The file has no sound, so every frame yields a single packet and two calls use up the two
    // good frames.
    for (int i = 0; i < 2; i++) {
        MvpVideoPacketInfo info{};
        ASSERT_EQ(cdxl_NextPacket(r, &info), 0);
        cdxl_FreePacket(info.packet);
    }
    MvpVideoPacketInfo info{};
    EXPECT_EQ(cdxl_NextPacket(r, &info), -1);
}

TEST_F(Cdxl, FilesItDoesNotTakeAreRefusedSoTheEngineReports1450)
{
    const std::string good = Make("good", "16 2 2 3 --sound 4");
    const std::vector<uint8_t> base = ReadFile(good);
    const size_t frame = base.size() / 3;
    const struct {
        const char *name;
        // The lambdas capture nothing, which is what lets them convert to plain function pointers.
        // The frame length is passed in for edits that reach the second header.
        void (*edit)(std::vector<uint8_t> &, size_t frame);
    } cases[] = {
        {"type 2", [](std::vector<uint8_t> &b, size_t) { b[0] = 2; }},
        {"type 0", [](std::vector<uint8_t> &b, size_t) { b[0] = 0; }},
        {"one frame", [](std::vector<uint8_t> &b, size_t f) { b.resize(f); }},
        {"second frame longer", [](std::vector<uint8_t> &b, size_t f) { PutBE32(b, f + 2, uint32_t(f + 1)); }},
        {"frame size 0",
         [](std::vector<uint8_t> &b, size_t f) {
             // Both headers get the same size, so a difference between the two frames cannot be
             // what refuses the file.
             PutBE32(b, 2, 0);
             PutBE32(b, f + 2, 0);
         }},
        {"frame smaller than its parts",
         [](std::vector<uint8_t> &b, size_t) {
             // Eight bytes short: the first frame's header then says so for the "second" frame
             // at the new size too.
             const uint32_t size = 32 + 8 + 2 * 2 * 2 + 4 - 8;
             // The real frame is 52 bytes, so this gives 44: a second header would begin at 44,
             // with its size field at 46.
             PutBE32(b, 2, size);
             PutBE32(b, size + 2, size);
         }},
        {"colour map above 512 bytes", [](std::vector<uint8_t> &b, size_t) { PutBE16(b, 20, 514); }},
        {"nine planes", [](std::vector<uint8_t> &b, size_t) { b[19] = 9; }},
        {"no planes", [](std::vector<uint8_t> &b, size_t) { b[19] = 0; }},
        {"too short for a header", [](std::vector<uint8_t> &b, size_t) { b.resize(20); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case edits a fresh copy, so each file differs from the accepted one by a single
        // edit.
        std::vector<uint8_t> b = base;
        c.edit(b, frame);
        const std::string file = dir.path + "/bad.cdxl";
        WriteBytes(file, b);
        MvpVideoFormat format;
        // The reader refuses with null, and the engine must turn that into its own error while
        // leaving the engine pointer null.
        EXPECT_EQ(Reader(file, &format), nullptr);
        VideoEngine *e = nullptr;
        EXPECT_EQ(veng_Open(file.c_str(), "inbuilt", nullptr, nullptr, nullptr, 0, &e, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
                  ERR_LOADVIDEO);
        EXPECT_EQ(e, nullptr);
    }
    VideoEngine *e = nullptr;
    const std::string missing = dir.path + "/missing.cdxl";
    // A file that cannot be read gives a different error from one that is read but not recognised.
    EXPECT_EQ(veng_Open(missing.c_str(), "inbuilt", nullptr, nullptr, nullptr, 0, &e, nullptr, nullptr, nullptr,
                        nullptr, nullptr),
              ERR_READFILE);
    // The default list reaches the built-in reader too.
    EXPECT_EQ(veng_Open(good.c_str(), "", nullptr, nullptr, nullptr, 0, &e, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
              0);
    ASSERT_NE(e, nullptr);
    // Opened without the helper, so it has to be registered here for TearDown to close it.
    engines.push_back(e);
    EXPECT_EQ(e->kind, 0u);
    EXPECT_STREQ(veng_GetFormatName(e), "CDXL");
    EXPECT_EQ(veng_GetFrameCount(e), 3);
}

}  // namespace
