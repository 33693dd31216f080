// Single pictures taken out of a stream (by index and by time) and the dump of a whole stream to
// numbered pictures and a WAVE file, checked against ffmpeg's own decode, sox and ffprobe.
#include <cstring>

#include "formats/image/fmt.h"
#include "video/veng_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using vengtest::Clip;
using vengtest::Psnr;
using vengtest::ReferenceFrame;
using vengtest::Rgb;
using vengtest::Tags;
using vengtest::VideoEngineTest;

class VideoGrab : public VideoEngineTest {
protected:
    // Position is a picture index in mode 0 and a time in milliseconds in mode 1. The result is a
    // copy of the pixels, so a picture stays comparable after later grabs from the same engine. It
    // is empty if no pixels came back.
    std::vector<uint32_t> Grab(VideoEngine *e, uint32_t position, uint32_t mode, uint32_t accuracy = 15)
    {
        uint32_t *pixels = nullptr;
        int32_t w = 0, h = 0, perRow = 0;
        EXPECT_EQ(veng_GrabFrame(e, position, mode, accuracy, 0, &pixels, &w, &h, &perRow), 0);
        EXPECT_EQ(w, vengtest::kWidth);
        EXPECT_EQ(h, vengtest::kHeight);
        EXPECT_EQ(perRow, w);
        return pixels ? Rgb(pixels, w, h, perRow) : std::vector<uint32_t>{};
    }
};

TEST_F(VideoGrab, AFrameByIndexIsFfmpegsPictureOfThatIndex)
{
    Tags argb{{"argb", 1}};
    // The engine opened with the tag must match ffmpeg bit for bit. The other one delivers YUV
    // that is converted to RGB on the way, so it is only held to 35 dB.
    VideoEngine *rgb = Open(Clip("av"), argb.list());
    VideoEngine *yuv = Open(Clip("av"));
    ASSERT_TRUE(rgb && yuv);
    // Three seconds at 25 pictures per second make 75 pictures, so 74 is the last valid index and
    // 75 below is the first one refused.
    for (uint32_t n : {0u, 1u, 13u, 40u, 74u}) {
        const std::vector<uint32_t> reference = ReferenceFrame(Clip("av"), int(n));
        ASSERT_FALSE(reference.empty()) << n;
        EXPECT_TRUE(Grab(rgb, n, 0) == reference) << "ARGB picture " << n;
        EXPECT_GE(Psnr(Grab(yuv, n, 0), reference), 35.0) << "YUV picture " << n;
    }
    // Past the last picture the stream ends first.
    uint32_t *pixels;
    int32_t w, h, perRow;
    EXPECT_EQ(veng_GrabFrame(yuv, 75, 0, 15, 0, &pixels, &w, &h, &perRow), ERR_VIDEOFRAME);
}

TEST_F(VideoGrab, TheSameIndexAgainDecodesNothingAndAnEarlierOneRewinds)
{
    VideoEngine *e = Open(Clip("v"));
    ASSERT_NE(e, nullptr);
    // Clears the plug-in's log, so calls made while opening are not counted.
    Forget();
    const std::vector<uint32_t> first = Grab(e, 0, 0);
    EXPECT_EQ(Calls("DecodeVideoFrame"), 1);
    Forget();
    EXPECT_TRUE(Grab(e, 0, 0) == first);
    // The picture grabbed last is still held, so asking for it again needs no decoding.
    EXPECT_EQ(Calls("DecodeVideoFrame"), 0);
    // Forward from where the decoder is, then back to the start.
    Grab(e, 5, 0);
    // Picture 0 is already decoded, so reaching picture 5 takes pictures 1 to 5. The absence of a
    // seek shows that the engine carried on from where it was.
    EXPECT_EQ(Calls("DecodeVideoFrame"), 5);
    EXPECT_EQ(Calls("SeekVideo"), 0);
    Forget();
    EXPECT_TRUE(Grab(e, 0, 0) == first);
    // Going back costs one seek to the start and one decoded picture.
    EXPECT_EQ(Calls("DecodeVideoFrame"), 1);
    EXPECT_EQ(Calls("SeekVideo"), 1);
}

TEST_F(VideoGrab, ByTimeTheAccuracyCountsPicturesAfterTheSeekPoint)
{
    Tags argb{{"argb", 1}};
    VideoEngine *e = Open(Clip("v"), argb.list());
    ASSERT_NE(e, nullptr);
    // At 0 the second picture of the stream.
    EXPECT_TRUE(Grab(e, 0, 1) == ReferenceFrame(Clip("v"), 1));
    // Elsewhere the seek lands on the key picture at or before the time; accuracy + 1 pictures
    // are decoded from it.
    const struct {
        uint32_t ms, accuracy;
    } cases[] = {{1000, 15}, {1000, 0}, {2000, 3}, {520, 15}};
    for (const auto &c : cases) {
        // The integer divisions round down to a picture and then to a key picture, one every 12.
        // For 1000 ms: picture 25, 25 / 12 = 2, key picture 24. With accuracy 15 the result is
        // picture 39 after 16 decodes; with accuracy 0 it is 24 itself, one before the picture at
        // that time.
        const int key = (int(c.ms) * vengtest::kFps / 1000) / vengtest::kGop * vengtest::kGop;
        Forget();
        EXPECT_TRUE(Grab(e, c.ms, 1, c.accuracy) == ReferenceFrame(Clip("v"), key + int(c.accuracy)))
            << c.ms << " ms, accuracy " << c.accuracy;
        EXPECT_EQ(Calls("DecodeVideoFrame"), int(c.accuracy) + 1);
    }
}

class VideoDump : public VideoEngineTest {};

// The little-endian 32-bit word at an offset.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at)
{
    // Each byte is widened before its shift, so a high byte of 0x80 or more does not reach a sign
    // bit. The caller makes sure four bytes are there.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(VideoDump, PicturesAndSoundAreWhatFfmpegDecodes)
{
    Tags argb{{"argb", 1}};
    for (const char *clip : {"av", "mono"}) {
        VideoEngine *e = Open(Clip(clip), argb.list());
        ASSERT_NE(e, nullptr);
        // The dump appends the picture number and extension directly to this base, giving names
        // such as av_0.png and av_.wav.
        const std::string base = (dir_ / clip).string() + "_";
        ASSERT_EQ(veng_Dump(nullptr, e, nullptr, 0, 0, base.c_str(), IMGFMT_PNG, "png"), 0) << clip;
        // Pictures 0, 37 and the last, read back by ffmpeg's own PNG reader.
        for (int n : {0, 37, 74}) {
            const std::string png = base + std::to_string(n) + ".png";
            const std::string raw = png + ".bgra";
            ASSERT_EQ(vengtest::Run("ffmpeg -nostdin -v error -y -i '" + png + "' -pix_fmt bgra -f rawvideo '" + raw +
                                    "'"),
                      0)
                << png;
            std::vector<uint8_t> bytes = vengtest::ReadFile(raw);
            // Fatal, because the words built from these bytes are compared with a full-size
            // picture.
            ASSERT_EQ(bytes.size(), size_t(vengtest::kWidth) * vengtest::kHeight * 4);
            std::vector<uint32_t> words(bytes.size() / 4);
            for (size_t i = 0; i < words.size(); i++)
                words[i] = uint32_t(bytes[i * 4 + 2]) << 16 | uint32_t(bytes[i * 4 + 1]) << 8 | bytes[i * 4];
            EXPECT_TRUE(words == ReferenceFrame(Clip(clip), n)) << png;
        }
        EXPECT_FALSE(std::filesystem::exists(base + "75.png"));
        // The sound: a file sox and ffprobe read, its PCM ffmpeg's own.
        const std::string wav = base + ".wav";
        EXPECT_EQ(vengtest::Run("sox --i '" + wav + "' > /dev/null 2>&1"), 0) << wav;
        EXPECT_EQ(vengtest::Run("ffprobe -v error '" + wav + "' > /dev/null 2>&1"), 0) << wav;
        const std::string pcm = (dir_ / clip).string() + ".s16";
        ASSERT_EQ(vengtest::Run("ffmpeg -nostdin -v error -y -i '" + Clip(clip) + "' -map 0:a -f s16le '" + pcm + "'"),
                  0);
        const std::vector<uint8_t> expected = vengtest::ReadFile(pcm);
        const std::vector<uint8_t> file = vengtest::ReadFile(wav);
        // The header is 44 bytes; its fields are read by fixed offset below.
        ASSERT_GE(file.size(), 44u);
        const uint32_t data = Le32(file, 40);
        // Rounds up to a multiple of four: 16002 becomes 16004, while 16004 stays. The length
        // field at offset 40 holds the unpadded count, whereas the size at offset 4 and the file
        // length include the padding.
        const uint32_t padded = (data + 3) & ~3u;
        EXPECT_EQ(data, expected.size()) << clip;
        EXPECT_EQ(Le32(file, 4), padded + 36) << clip;
        EXPECT_EQ(file.size(), 44u + padded) << clip;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44)) << clip;
        // Offset 24 holds the sample rate, which must be the clip's own and not a fixed output
        // rate.
        EXPECT_EQ(Le32(file, 24), std::strcmp(clip, "av") == 0 ? 22050u : 8000u);
    }
    // The mono clip's 8001 frames leave an odd number of sample pairs: padded by two bytes.
    const std::vector<uint8_t> mono = vengtest::ReadFile((dir_ / "mono_.wav").string());
    ASSERT_GE(mono.size(), 44u);
    // 8001 frames of one 16-bit channel are 16002 bytes.
    EXPECT_EQ(Le32(mono, 40), 16002u);
    EXPECT_EQ(Le32(mono, 4), 16004u + 36);
}

TEST_F(VideoDump, YuvPicturesGoThroughTheBitmap)
{
    // Opened without the argb tag, so the pictures arrive as YUV and have to be converted before
    // they can be saved as PNG. That is why the check below is a 35 dB limit and not equality.
    VideoEngine *e = Open(Clip("v"));
    ASSERT_NE(e, nullptr);
    const std::string base = (dir_ / "y").string();
    ASSERT_EQ(veng_Dump(nullptr, e, nullptr, 0, 0, base.c_str(), IMGFMT_PNG, "png"), 0);
    const std::string raw = base + "12.bgra";
    ASSERT_EQ(vengtest::Run("ffmpeg -nostdin -v error -y -i '" + base + "12.png' -pix_fmt bgra -f rawvideo '" + raw + "'"),
              0);
    std::vector<uint8_t> bytes = vengtest::ReadFile(raw);
    ASSERT_EQ(bytes.size(), size_t(vengtest::kWidth) * vengtest::kHeight * 4);
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = uint32_t(bytes[i * 4 + 2]) << 16 | uint32_t(bytes[i * 4 + 1]) << 8 | bytes[i * 4];
    EXPECT_GE(Psnr(words, ReferenceFrame(Clip("v"), 12)), 35.0);
    // A stream without sound still leaves a valid, empty WAVE file.
    const std::vector<uint8_t> wav = vengtest::ReadFile(base + ".wav");
    // Just the header: no data bytes, and a size field of 36, the 44 bytes less the first eight.
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(Le32(wav, 40), 0u);
    EXPECT_EQ(Le32(wav, 4), 36u);
}

TEST_F(VideoDump, AnUnwritableSoundFileIsRefusedWithItsName)
{
    VideoEngine *e = Open(Clip("v"));
    ASSERT_NE(e, nullptr);
    // The folders in this path do not exist, so no file can be created there. The clip has no
    // sound, but its WAVE file is written all the same, and its name is the one reported.
    const std::string base = (dir_ / "no" / "such" / "x").string();
    EXPECT_EQ(veng_Dump(nullptr, e, nullptr, 0, 0, base.c_str(), IMGFMT_PNG, "png"), ERR_WRITEFILE);
    EXPECT_EQ(file_GetErrorArg(), base + ".wav");
}

}  // namespace
