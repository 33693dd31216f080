// Opening videos: which loader takes a file, what the format words give the engine, the errors
// of a file nobody takes, and the converter that every picture goes through on its way out.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <set>

#include "gfx/pixel/gfx_pixel.h"
#include "video/veng_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using vengtest::Clip;
using vengtest::Tags;
using vengtest::VideoEngineTest;

class VideoOpen : public VideoEngineTest {};

TEST_F(VideoOpen, TheFormatWordsComeFromTheDecoder)
{
    VideoEngine *e = Open(Clip("av"));
    ASSERT_NE(e, nullptr);
    VideoEngineState *s = e->state;
    EXPECT_EQ(s->sourceWidth, vengtest::kWidth);
    EXPECT_EQ(s->sourceHeight, vengtest::kHeight);
    EXPECT_NEAR(double(s->duration), 3000.0, 80.0);
    EXPECT_EQ(s->channels, 2u);
    EXPECT_EQ(s->frequency, 22050u);
    EXPECT_EQ(s->noAudio, 0u);
    EXPECT_EQ(s->canSeek, 1u);
    EXPECT_DOUBLE_EQ(s->timeBase, 0.04);
    EXPECT_EQ(e->kind, reinterpret_cast<uintptr_t>(plug_GetBase(loaded_.back()->handle)));
    EXPECT_STREQ(veng_GetFormatName(e), "matroska,webm");
    // Without sound the engine keeps no sound words.
    VideoEngine *silent = Open(Clip("v"));
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->state->channels, 0u);
    EXPECT_EQ(silent->state->noAudio, 1u);
}

TEST_F(VideoOpen, ByteSeekingTakesTheFileSizeWhenTheDecoderGaveNone)
{
    struct stat st {};
    ASSERT_EQ(stat(Clip("v").c_str(), &st), 0);
    Tags bytes{{"bytes", 1}};
    VideoEngine *e = Open(Clip("v"), bytes.list());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state->seekByBytes, 1u);
    EXPECT_EQ(e->state->streamSize, uint64_t(st.st_size));
    // Seeking by time needs no size.
    VideoEngine *timed = Open(Clip("v"));
    ASSERT_NE(timed, nullptr);
    EXPECT_EQ(timed->state->streamSize, VENG_UNKNOWN_SIZE);
}

TEST_F(VideoOpen, AFileNoLoaderTakesIsRefusedByWhetherItExists)
{
    const std::string text = (dir_ / "notes.mkv").string();
    std::ofstream(text) << "not a video at all";
    const struct {
        std::string file;
        int32_t code;
        const char *loaders;
    } cases[] = {
        {text, ERR_LOADVIDEO, "video"},
        {text, ERR_LOADVIDEO, nullptr},
        {(dir_ / "missing.mkv").string(), ERR_READFILE, "video"},
        {(dir_ / "missing.mkv").string(), ERR_READFILE, "native"},
        // A plug-in that the list does not name is not asked.
        {Clip("v"), ERR_LOADVIDEO, "inbuilt|native"},
    };
    for (const auto &c : cases) {
        VideoEngine *e = reinterpret_cast<VideoEngine *>(1);
        EXPECT_EQ(veng_Open(c.file.c_str(), c.loaders, nullptr, nullptr, nullptr, 0, &e, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
                  c.code)
            << c.file << " " << (c.loaders ? c.loaders : "default");
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(file_GetErrorArg(), c.file);
    }
    EXPECT_NE(plugtest::ErrorText(ERR_LOADVIDEO).find("not recognized as a video stream!"), std::string::npos);
    Forget();
    EXPECT_EQ(veng_Probe(text.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(veng_Probe(Clip("av").c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Calls("CloseVideo"), 1);
}

// The files a folder holds.
std::set<std::string> Listing(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(VideoOpen, ThePlatformDecodersSeeACopyOfAVirtualFileThatTheProbeRemoves)
{
    const std::vector<uint8_t> bytes = vengtest::ReadFile(Clip("v"));
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "clip.mkv", 1, bytes.data(), uint32_t(bytes.size()), name);
    ASSERT_NE(mf, nullptr);
    // The player's temporary folder is the test's own, so nothing else's files come and go there.
    const std::string savedTemp = os_GetTempFolder();
    os_SetTempFolder(dir_.c_str());
    char temp[1024] = "unchanged";
    VideoEngine *e = nullptr;
    // This platform's decoders refuse the copy, as they refuse every file.
    EXPECT_EQ(veng_Open(name, "native", nullptr, nullptr, temp, sizeof temp, &e, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
              ERR_LOADVIDEO);
    ASSERT_NE(temp[0], 0);
    const std::string copy = temp;
    EXPECT_EQ(copy.substr(copy.size() - 4), ".mkv");
    EXPECT_TRUE(vengtest::ReadFile(copy) == bytes);
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    os_DeleteFile(copy.c_str());
    const std::string folder = std::filesystem::path(copy).parent_path().string();
    EXPECT_EQ(folder, dir_.string());
    const std::set<std::string> before = Listing(folder);
    EXPECT_EQ(veng_Probe(name, "native", nullptr, nullptr), 0);
    EXPECT_EQ(Listing(folder), before);
    // A real file is handed over as it is: nothing is copied.
    temp[0] = 'x';
    EXPECT_EQ(veng_Open(Clip("v").c_str(), "native", nullptr, nullptr, temp, sizeof temp, &e, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              ERR_LOADVIDEO);
    EXPECT_EQ(temp[0], 0);
    file_FreeMemoryFile(nullptr, mf);
    os_SetTempFolder(savedTemp.c_str());
}

TEST_F(VideoOpen, PicturesTooLargeToAddressAreNotTaken)
{
    EXPECT_EQ(veng_BufferBytes(160, 120), 120u * 4 * (160 + 64));
    EXPECT_EQ(veng_BufferBytes(65536, 65536), 0u);
    EXPECT_EQ(veng_BufferBytes(0x7FFFFFFF, 2), 0u);
    EXPECT_EQ(veng_BufferBytes(0, 10), 0u);
}

// One colour into every format the engine's bitmaps come in: the bytes in memory.
TEST(VideoConvert, EveryFormatGetsItsOwnPacking)
{
    const uint32_t argb = 0x80C864F0;  // alpha 0x80, red 200, green 100, blue 240
    const struct {
        int32_t format;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {PIXFMT_RGB15, {0x65, 0x9E}},       // 0 11001 01100 11110
        {PIXFMT_BGR15, {0x79, 0x99}},       // 0 11110 01100 11001
        {PIXFMT_RGB15_SWAP, {0x9E, 0x65}},
        {PIXFMT_BGR15_SWAP, {0x99, 0x79}},
        {PIXFMT_RGB16, {0xCB, 0x3E}},       // 11001 011001 11110
        {PIXFMT_BGR16, {0xF3, 0x39}},       // 11110 011001 11001
        {PIXFMT_RGB16_SWAP, {0x3E, 0xCB}},
        {PIXFMT_BGR16_SWAP, {0x39, 0xF3}},
        {PIXFMT_RGB24, {0xC8, 0x64, 0xF0}},
        {PIXFMT_BGR24, {0xF0, 0x64, 0xC8}},
        // The engine's own layout is copied with its alpha; the other orders are rearranged,
        // ARGB with its alpha and BGRA and RGBA with 0.
        {PIXFMT_ARGB32, {0x80, 0xC8, 0x64, 0xF0}},
        {PIXFMT_BGRA32, {0xF0, 0x64, 0xC8, GFX_HOST_BIG_ENDIAN ? uint8_t(0) : uint8_t(0x80)}},
        {PIXFMT_RGBA32, {0xC8, 0x64, 0xF0, 0x00}},
    };
    for (const auto &c : cases) {
        // Two rows of three pixels, the source with a longer row: only the pixels are written.
        const uint32_t source[2 * 5] = {argb, argb, argb, 0, 0, argb, argb, argb, 0, 0};
        const size_t bpp = c.bytes.size();
        std::vector<uint8_t> out(2 * 4 * bpp, 0xEE);
        veng_ConvertPixels(source, out.data(), 3, 2, 5, 4, c.format);
        for (int row = 0; row < 2; row++) {
            for (int x = 0; x < 4; x++) {
                const uint8_t *p = &out[(size_t(row) * 4 + x) * bpp];
                for (size_t b = 0; b < bpp; b++)
                    EXPECT_EQ(p[b], x < 3 ? c.bytes[b] : 0xEE) << "format " << c.format << " row " << row << " x " << x;
            }
        }
    }
    // Formats beyond 12 are not written.
    uint32_t out[4] = {1, 2, 3, 4};
    veng_ConvertPixels(&argb, reinterpret_cast<uint8_t *>(out), 1, 1, 1, 1, PIXFMT_ABGR32);
    EXPECT_EQ(out[0], 1u);
}

}  // namespace

namespace {

// Byte seeking turns a time into an offset from a known point: the end of the stream once the
// decoder reached it and the size is known, else the picture on screen.
TEST(VideoSeekTarget, ATimeBecomesAByteOffsetFromTheNearestKnownPoint)
{
    const struct {
        uint32_t byBytes, endOfFile;
        uint64_t size;
        double shownPts;
        uint32_t shownBytePos;
        uint32_t ms, target;
    } cases[] = {
        {0, 0, VENG_UNKNOWN_SIZE, 1.5, 5000, 1234, 1234},        // milliseconds pass unchanged
        {1, 0, VENG_UNKNOWN_SIZE, 1.0, 100000, 3000, 300000},    // 100000 + 100000 * 2 s
        {1, 0, VENG_UNKNOWN_SIZE, 2.0, 200000, 1000, 100000},    // backwards from the picture
        {1, 0, VENG_UNKNOWN_SIZE, 2.0, 100000, 0, 0},            // before the start: 0
        {1, 1, 1000000, 5.0, 400000, 9000, 900000},              // from the end: 10 s, 1000000 bytes
        {1, 1, VENG_UNKNOWN_SIZE, 2.0, 200000, 3000, 300000},    // the end without a size: the picture
        {1, 0, VENG_UNKNOWN_SIZE, 0.0, 0xFFFFFFFFu, 500, 50000}, // no picture yet: from 0
        {1, 1, 3000000000u, 0.0, 0, 40000, 3000000000u},          // beyond 2^31 as unsigned
    };
    for (const auto &c : cases) {
        auto *s = new VideoEngineState{};
        s->seekByBytes = c.byBytes;
        s->endOfFile = c.endOfFile;
        s->streamSize = c.size;
        s->duration = c.endOfFile && c.size == 3000000000u ? 40000 : 10000;
        s->byteRate = 100000;
        s->noAudio = 1;
        s->paused = 1;  // the picture clock stands at the picture shown
        s->shownPts = c.shownPts;
        s->shownBytePos = c.shownBytePos;
        EXPECT_EQ(veng_PositionToSeekTarget(s, c.ms), c.target) << c.ms << " ms from " << c.shownPts << " s";
        delete s;
    }
}

}  // namespace
