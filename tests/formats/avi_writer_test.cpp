// Writing AVI files: what ffprobe and ffmpeg make of them, every offset, size and index entry
// checked by a RIFF walker, segments past a lowered limit, the sound parameters of odd rates,
// the errors, the spool file, and frames refused by a file adapter.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim/fmt_avi.h"
#include "formats/anim_tools.h"
#include "formats/avi_tools.h"
#include "formats/mem_adapter.h"
#include "plugins/plug.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

using avitest::Chunk;
using avitest::le16;
using avitest::le32;
using avitest::le64;

// A picture that changes from frame to frame: a gradient and a box that moves.
std::vector<uint32_t> picture(int32_t n, int32_t w, int32_t h)
{
    std::vector<uint32_t> p(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Ramps from 0 to 255 over the width and the height, so the last column has red 255
            // and the last row green 255. A side of one pixel divides by 1 instead of 0 and gives
            // 0.
            uint32_t r = uint32_t(x * 255 / (w > 1 ? w - 1 : 1)), g = uint32_t(y * 255 / (h > 1 ? h - 1 : 1)),
                     b = uint32_t((n * 23) & 0xFF);
            // The box is lighter, not of another colour: chroma kept at half resolution stays close.
            if (x >= (n * 3) % w && x < (n * 3) % w + w / 4 && y >= h / 3 && y < h / 3 + h / 4) {
                // The result stays within a byte: 0 becomes 64, and 255 becomes 191 + 64 = 255, so
                // no channel spills into its neighbour when the word is packed below. The box
                // starts at column (n * 3) % w and is cut off at the right edge, not wrapped
                // round.
                r = r * 3 / 4 + 64;
                g = g * 3 / 4 + 64;
                b = b * 3 / 4 + 64;
            }
            p[size_t(y) * w + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    return p;
}

// Frames through the writer itself; the result of each frame and of the finish.
struct Written {
    std::vector<int32_t> frames;
    // Stays -1 when the writer could not be created, so a test that expects 0 here fails too.
    int32_t finish = -1;
};

// Writes count pictures and finishes the file. A failed frame does not stop the loop, and the
// finish runs after it, so frames holds one result for each picture tried.
Written writeAvi(const std::string &path, int32_t count, int32_t fps, int32_t w, int32_t h, const char *title = "t",
                 int32_t quality = 90)
{
    Written out;
    AviWriter *writer = nullptr;
    EXPECT_EQ(avi_CreateWriter(path.c_str(), "", nullptr, fps, w, h, quality, title, &writer), 0);
    if (!writer)
        return out;
    // The temporary picture lives until the end of the full expression, so its pixels are valid
    // during the call and no longer.
    for (int32_t n = 0; n < count; ++n)
        out.frames.push_back(avi_WriteFrame(writer, picture(n, w, h).data()));
    out.finish = avi_FinishWriter(writer);
    return out;
}

// Returns ffprobe's answer as key=value lines without section wrappers. With -count_frames ffprobe
// decodes the stream, so nb_read_frames tells what could be read, not what the header claims.
std::string probe(const std::string &path, const std::string &entries)
{
    int status = -1;
    const std::string text = mvtest::run("ffprobe -v error -count_frames " + entries +
                                             " -of default=nw=1 '" + path + "'",
                                         &status);
    EXPECT_EQ(status, 0) << "ffprobe failed on " << path;
    return text;
}

// What the walker finds in a file the writer made: everything a header, an index or a size says
// is checked against where the chunks are.
struct Layout {
    uint32_t totalFrames = 0, usPerFrame = 0, sampleRate = 0, samplesPerFrame = 0;
    // Durations are in the units of the stream: frames for video, samples for sound. A standard
    // index of 3 frames at 25 fps counts 3 and 3 * 1764 = 5292.
    std::vector<uint32_t> videoDurations, soundDurations;  // of the super index entries
    std::vector<uint32_t> stdEntries;                      // entries in use of each video standard index
    std::vector<std::string> riffTypes;
    uint32_t idx1Entries = 0;
    // Counted by the sound chunks, one of which goes with each frame. It is also the zero-based
    // number of the first frame in the second RIFF, if there is one.
    uint32_t framesInFirstRiff = 0;
    std::string title;
    // Size of the title chunk with its closing zero byte, so an empty title gives 1.
    uint32_t inamSize = 0;
};

// Takes the whole file as bytes and reports mismatches as non-fatal failures, so one run shows as
// many as possible. It first checks the header at fixed positions, then collects the data chunks
// by walking the RIFF tree, and last follows the super indexes and idx1 back to those chunks.
// Sound is stream 0 and video stream 1.
Layout walk(const std::string &b)
{
    Layout L;
    const std::vector<Chunk> top = avitest::walkRiff(b, 0, b.size());
    EXPECT_FALSE(top.empty());
    if (top.empty())
        return L;
    // The fixed part of the header.
    const std::vector<std::pair<size_t, std::string>> fixed = {
        {0, "RIFF"},    {8, "AVI "},    {12, "LIST"},   {20, "hdrl"},   {24, "avih"},   {88, "LIST"},
        {96, "strl"},   {100, "strh"},  {108, "auds"},  {164, "strf"},  {188, "indx"},  {16572, "LIST"},
        {16580, "strl"}, {16584, "strh"}, {16592, "vids"}, {16596, "MJPG"}, {16648, "strf"}, {16672, "MJPG"},
        {16696, "indx"}, {33080, "LIST"}, {33088, "odml"}, {33092, "dmlh"}, {33104, "LIST"}, {33112, "INFO"},
        {33116, "INAM"}};
    for (const auto &[at, id] : fixed)
        EXPECT_EQ(b.substr(at, 4), id) << "at " << at;
    // List sizes count from the type name on. For the sound's strl that is 4 + (8 + 56) + (8 + 16)
    // + (8 + 16376) = 16476, and 96 + 16476 = 16572 is where the video's LIST begins.
    const std::vector<std::pair<size_t, uint32_t>> sizes = {{28, 56},    {92, 16476},    {104, 56},
                                                            {168, 16},   {192, 16376},   {16576, 16500},
                                                            {16588, 56}, {16652, 40},    {16700, 16376},
                                                            {33084, 16}, {33096, 4}};
    for (const auto &[at, size] : sizes)
        EXPECT_EQ(le32(b, at), size) << "size at " << at;
    const uint32_t infoSize = le32(b, 33108);
    // The hdrl list includes INFO: its data starts at 20, and 20 + 33092 + infoSize is 33112 +
    // infoSize, where movi must begin.
    EXPECT_EQ(le32(b, 16), 33092 + infoSize);
    L.usPerFrame = le32(b, 32);
    L.totalFrames = le32(b, 32 + 16);
    // The avih flag that says the file has an idx1 index.
    EXPECT_EQ(le32(b, 32 + 12), 0x10u);
    EXPECT_EQ(le32(b, 32 + 24), 2u);
    // The frame count stands in three places, avih, dmlh and the video's strh, and they must agree
    // even when the file has several RIFFs.
    EXPECT_EQ(le32(b, 33100), L.totalFrames);
    EXPECT_EQ(le32(b, 16592 + 32), L.totalFrames);
    // The video's scale and rate give the frame rate as a fraction: 1000000 / 40000 is 25 fps.
    EXPECT_EQ(le32(b, 16592 + 20), L.usPerFrame);
    EXPECT_EQ(le32(b, 16592 + 24), 1000000u);
    // The sound: PCM stereo 16 bits.
    L.sampleRate = le32(b, 172 + 4);
    EXPECT_EQ(le16(b, 172), 1u);
    EXPECT_EQ(le16(b, 174), 2u);
    EXPECT_EQ(le32(b, 180), 4 * L.sampleRate);
    EXPECT_EQ(le16(b, 184), 4u);
    EXPECT_EQ(le16(b, 186), 16u);
    // The sound's scale is the 4 bytes of a stereo sample and its rate the bytes per second, so
    // their quotient is the sample rate and the stream's length counts samples.
    EXPECT_EQ(le32(b, 108 + 20), 4u);
    EXPECT_EQ(le32(b, 108 + 24), 4 * L.sampleRate);
    // The suggested buffer size of the sound stream is one chunk, the sound of one frame: 7056
    // bytes / 4 = 1764 samples at 25 fps.
    L.samplesPerFrame = le32(b, 108 + 36) / 4;
    EXPECT_EQ(le32(b, 108 + 32), L.totalFrames * L.samplesPerFrame);
    // INFO: the title first.
    L.inamSize = le32(b, 33120);
    // The size includes the closing zero, which is left out of the title here and checked on the
    // next line.
    L.title = b.substr(33124, L.inamSize ? L.inamSize - 1 : 0);
    EXPECT_EQ(b[33124 + L.inamSize - 1], '\0');
    const size_t moviAt = 33112 + infoSize;
    EXPECT_EQ(b.substr(moviAt, 4), "LIST");
    EXPECT_EQ(b.substr(moviAt + 8, 4), "movi");

    // The super indexes name standard index chunks; their entries name the data chunks.
    std::vector<size_t> soundData, videoData;  // the data positions of the chunks, in file order
    for (const Chunk &riff : top) {
        EXPECT_EQ(riff.id, "RIFF");
        L.riffTypes.push_back(riff.type);
        for (const Chunk &c : riff.kids) {
            if (c.id == "idx1") {
                // The RIFF's type was pushed before its chunks are visited, so a size of 1 means
                // the walk is still inside the first RIFF.
                EXPECT_EQ(L.riffTypes.size(), 1u) << "idx1 in a later RIFF";
                L.idx1Entries = c.size / 16;
            }
            if (c.type != "movi")
                continue;
            // Every segment's data opens with a standard index pair.
            EXPECT_GE(c.kids.size(), 2u);
            if (c.kids.size() >= 2) {
                EXPECT_EQ(c.kids[0].id, "ix00");
                EXPECT_EQ(c.kids[1].id, "ix01");
            }
            for (const Chunk &d : c.kids) {
                if (d.id == "00wb")
                    soundData.push_back(d.at + 8);
                if (d.id == "01dc") {
                    videoData.push_back(d.at + 8);
                    // Six bytes into the JPEG, after the start marker, the APP0 marker and the
                    // segment length, stands the name of the APP0 segment.
                    EXPECT_EQ(b.substr(d.at + 8 + 6, 4), "AVI1");
                }
                if (d.id == "00wb" && L.riffTypes.size() == 1)
                    L.framesInFirstRiff++;
            }
        }
    }
    EXPECT_EQ(videoData.size(), L.totalFrames);
    EXPECT_EQ(soundData.size(), L.totalFrames);
    // The sound is silence, and its chunks have one size throughout. The chunk's size field sits
    // in the 4 bytes before its data.
    for (size_t at : soundData) {
        EXPECT_EQ(le32(b, at - 4), 4 * L.samplesPerFrame);
        EXPECT_EQ(b.substr(at, 4 * L.samplesPerFrame), std::string(4 * L.samplesPerFrame, '\0'));
    }
    for (int stream = 0; stream < 2; ++stream) {
        // Start of the data of each stream's indx chunk, 8 bytes past its identifier at 16696 or
        // 188.
        const size_t super = stream ? 16704 : 196;
        // Four 32-bit words make a super index entry: a 64-bit position, a size and a duration.
        EXPECT_EQ(le16(b, super), 4u);
        EXPECT_EQ(b.substr(super + 8, 4), stream ? "01dc" : "00wb");
        const uint32_t inUse = le32(b, super + 4);
        // Runs on across the standard indexes of a stream. That way a chunk that is left out,
        // listed twice or out of order shifts the comparison and shows up.
        size_t next = 0;
        const std::vector<size_t> &data = stream ? videoData : soundData;
        for (uint32_t i = 0; i < inUse; ++i) {
            // Entries follow a 24-byte head, so the 16376 bytes of data have room for (16376 - 24)
            // / 16 = 1022 of them.
            const size_t e = super + 24 + i * 16;
            const uint64_t ix = le64(b, e);
            // This size counts the chunk header too, while the chunk's own size field two checks
            // further on leaves out those 8 bytes: 16376 + 8 = 16384.
            EXPECT_EQ(le32(b, e + 8), 16384u);
            (stream ? L.videoDurations : L.soundDurations).push_back(le32(b, e + 12));
            EXPECT_EQ(b.substr(ix, 4), stream ? "ix01" : "ix00");
            EXPECT_EQ(le32(b, ix + 4), 16376u);
            // Entries of a standard index are two 32-bit words, an offset and a size. After a head
            // of 32 bytes with the chunk header, (16384 - 32) / 8 = 2044 of them fit.
            EXPECT_EQ(le16(b, ix + 8), 2u);
            EXPECT_EQ(uint8_t(b[ix + 11]), 1u);
            EXPECT_EQ(b.substr(ix + 16, 4), stream ? "01dc" : "00wb");
            // Entry offsets are relative to this 64-bit base, which must be the start of a RIFF,
            // and they lead to the chunk's data, not to its header.
            const uint64_t base = le64(b, ix + 20);
            EXPECT_EQ(b.substr(base, 4), "RIFF");
            const uint32_t entries = le32(b, ix + 12);
            if (stream)
                L.stdEntries.push_back(entries);
            EXPECT_EQ(le32(b, e + 12), stream ? entries : entries * L.samplesPerFrame);
            for (uint32_t k = 0; k < entries; ++k, ++next) {
                const size_t at = size_t(uint32_t(base) + le32(b, ix + 32 + k * 8));
                EXPECT_LT(next, data.size());
                if (next < data.size()) {
                    EXPECT_EQ(at, data[next]) << "stream " << stream << " entry " << k;
                }
                EXPECT_EQ(le32(b, ix + 32 + k * 8 + 4), le32(b, at - 4));
            }
        }
        EXPECT_EQ(next, data.size()) << "stream " << stream << ": the standard indexes miss chunks";
    }
    // idx1: absolute positions of the first RIFF's chunk identifiers, sound first.
    const Chunk &first = top[0];
    for (const Chunk &c : first.kids) {
        if (c.id != "idx1")
            continue;
        // Two entries of 16 bytes for each frame, one for sound and one for video. idx1 covers the
        // first RIFF alone.
        EXPECT_EQ(c.size, L.framesInFirstRiff * 32);
        for (uint32_t i = 0; i < c.size / 16; ++i) {
            const size_t e = c.at + 8 + i * 16;
            const std::string id = b.substr(e, 4);
            EXPECT_EQ(id, i % 2 ? "01dc" : "00wb");
            EXPECT_EQ(le32(b, e + 4), 0x10u);
            // Unlike the standard indexes, idx1 points at the chunk's identifier, so the
            // identifier and the size can be read back right there. The position counts from the
            // start of the file, not from movi.
            const uint32_t at = le32(b, e + 8);
            EXPECT_EQ(b.substr(at, 4), id);
            EXPECT_EQ(le32(b, e + 12), le32(b, at + 4));
        }
    }
    return L;
}

TEST(AviWriter, FfmpegReadsEveryFrameOfWhatWeWrite)
{
    mvtest::TempDir dir;
    const std::string path = dir / "out.avi";
    const int32_t w = 96, h = 64, frames = 12;
    const Written done = writeAvi(path, frames, 25, w, h, "out.avi", 95);
    EXPECT_EQ(done.frames, std::vector<int32_t>(frames, 0));
    EXPECT_EQ(done.finish, 0);
    const std::string info = probe(path, "-show_entries stream=codec_name,codec_tag_string,width,height,r_frame_rate,"
                                         "nb_read_frames,sample_rate,channels");
    EXPECT_NE(info.find("codec_name=mjpeg\ncodec_tag_string=MJPG\nwidth=96\nheight=64\nr_frame_rate=25/1\n"
                        "nb_read_frames=12"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("codec_name=pcm_s16le\ncodec_tag_string=[1][0][0][0]\nsample_rate=44100\nchannels=2\n"),
              std::string::npos)
        << info;
    int status = -1;
    // Decodes the whole file and throws the pictures away. Errors are sent to standard output, so
    // an empty string means that ffmpeg had nothing to complain about.
    EXPECT_EQ(mvtest::run("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &status), "");
    EXPECT_EQ(status, 0);

    const std::string decoded = avitest::ffmpegFrames(path);
    ASSERT_EQ(decoded.size(), size_t(w) * h * 3 * frames);
    AviReader *r = avitest::openAvi(path);
    ASSERT_NE(r, nullptr);
    for (int32_t n = 0; n < frames; ++n) {
        const std::vector<uint32_t> source = picture(n, w, h);
        // Two comparisons with ffmpeg's pictures: the source, which went through lossy
        // compression, needs 35 dB, while our reader decodes the same JPEG and must come closer,
        // 40 dB.
        EXPECT_GE(avitest::psnr(source, decoded, size_t(n) * w * h * 3), 35.0) << "frame " << n;
        uint32_t *ours = avi_ReadFrame(r, n);
        ASSERT_NE(ours, nullptr);
        EXPECT_GE(avitest::psnr(std::vector<uint32_t>(ours, ours + size_t(w) * h), decoded, size_t(n) * w * h * 3),
                  40.0);
        os_Free(ours);
    }
    avi_CloseReader(r);
    const Layout L = walk(mvtest::readFile(path));
    EXPECT_EQ(L.title, "out.avi");
}

TEST(AviWriter, TheLayoutOfOddCases)
{
    struct Case {
        const char *what;
        int32_t frames, fps;
        const char *title;
        // Expected values come from whole-number division. At 11 fps 44100 / 11 gives 4009 samples
        // a frame, the rate becomes 4009 * 11 = 44099 so that sound and pictures keep step, and a
        // frame lasts 1000000 / 11 = 90909 microseconds.
        uint32_t rate, samples, us;
        std::vector<uint32_t> videoDurations;
        uint32_t inamSize;
    };
    // 2045 frames are one more than the 2044 entries of a standard index, so a second index pair
    // starts within the same RIFF. The titles have 1, 8 and 0 characters, which gives chunks of
    // even and odd size.
    const Case cases[] = {
        {"one frame at 25 fps", 1, 25, "t", 44100, 1764, 40000, {1}, 2},
        {"2045 frames", 2045, 25, "t", 44100, 1764, 40000, {2044, 1}, 2},
        {"fps 11", 3, 11, "abcdefgh", 44099, 4009, 90909, {3}, 9},
        {"fps 1000", 3, 1000, "", 44000, 44, 1000, {3}, 1},
    };
    mvtest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one name, so a file shorter than the one before it must replace it
        // fully: walk expects the chunks to end with the file.
        const std::string path = dir / "c.avi";
        const Written done = writeAvi(path, c.frames, c.fps, 16, 8, c.title);
        EXPECT_EQ(done.finish, 0);
        const std::string bytes = mvtest::readFile(path);
        const Layout L = walk(bytes);
        EXPECT_EQ(L.totalFrames, uint32_t(c.frames));
        EXPECT_EQ(L.sampleRate, c.rate);
        EXPECT_EQ(L.samplesPerFrame, c.samples);
        EXPECT_EQ(L.usPerFrame, c.us);
        EXPECT_EQ(L.videoDurations, c.videoDurations);
        // The sound's super index must be split at the same frames as the video's, with durations
        // in samples: {2044, 1} becomes {2044 * 1764, 1764}.
        std::vector<uint32_t> sound;
        for (uint32_t d : c.videoDurations)
            sound.push_back(d * c.samples);
        EXPECT_EQ(L.soundDurations, sound);
        EXPECT_EQ(L.riffTypes, std::vector<std::string>{"AVI "});
        EXPECT_EQ(L.idx1Entries, uint32_t(c.frames) * 2);
        EXPECT_EQ(L.title, c.title);
        EXPECT_EQ(L.inamSize, c.inamSize);
        // The prefix compared is 15 characters of key, the digits and the line end. Including the
        // line end keeps 1 from matching 10.
        EXPECT_EQ(probe(path, "-select_streams v -show_entries stream=nb_read_frames").substr(0, 16 + std::to_string(c.frames).size()),
                  "nb_read_frames=" + std::to_string(c.frames) + "\n");
    }
    // The one-frame file in detail: a standard index pair opens movi, then 7056 zero bytes of
    // sound and the frame.
    writeAvi(dir / "one.avi", 1, 25, 16, 8);
    const std::string one = mvtest::readFile(dir / "one.avi");
    const size_t movi = 33112 + le32(one, 33108);
    EXPECT_EQ(one.substr(movi + 12, 4), "ix00");
    EXPECT_EQ(one.substr(movi + 12 + 16384, 4), "ix01");
    EXPECT_EQ(one.substr(movi + 12 + 32768, 4), "00wb");
    EXPECT_EQ(le32(one, movi + 12 + 32768 + 4), 7056u);
    EXPECT_EQ(one.substr(movi + 12 + 32768 + 8 + 7056, 4), "01dc");
    const uint32_t jpeg = le32(one, movi + 12 + 32768 + 8 + 7056 + 4);
    // The list's size: 4 for its type, two chunk headers of 8, the index pair of 2 * 16384, the
    // sound, and the JPEG with its padding byte if its size is odd.
    EXPECT_EQ(le32(one, movi + 4), 4 + 16 + 32768 + 7056 + jpeg + (jpeg & 1));
    const size_t idx1 = movi + 8 + le32(one, movi + 4);
    EXPECT_EQ(one.substr(idx1, 4), "idx1");
    EXPECT_EQ(le32(one, idx1 + 4), 32u);
    // The file ends with the two idx1 entries, 8 bytes of header and 32 of data; nothing may
    // follow.
    EXPECT_EQ(idx1 + 8 + 32, one.size());
}

TEST(AviWriter, AnOddJpegIsPaddedAndCounted)
{
    mvtest::TempDir dir;
    // Sizes change with the pictures: among a few frames some JPEG is odd.
    const std::string path = dir / "odd.avi";
    writeAvi(path, 8, 25, 24, 16, "t", 75);
    const std::string b = mvtest::readFile(path);
    walk(b);
    const size_t movi = 33112 + le32(b, 33108);
    // Adds up by hand what movi should hold: its type and the index pair first, then for each
    // frame two headers, the sound and the padded JPEG.
    uint64_t sum = 4 + 32768;
    size_t at = movi + 12 + 32768;
    int odd = 0;
    for (int n = 0; n < 8; ++n) {
        sum += 16 + 7056;
        at += 8 + 7056;
        // The chunk's size field gives the true length of the JPEG, without the padding byte. A
        // 501-byte JPEG is stored as 501 but takes 502 bytes in the file.
        const uint32_t size = le32(b, at + 4);
        odd += size & 1;
        if (size & 1) {
            EXPECT_EQ(b[at + 8 + size], '\0');
        }
        sum += size + (size & 1);
        at += 8 + size + (size & 1);
    }
    // Without an odd size among the eight the padding would not have been tested at all, so that
    // counts as a failure.
    EXPECT_GT(odd, 0) << "no odd JPEG among the frames";
    EXPECT_EQ(le32(b, movi + 4), sum);
}

TEST(AviWriter, SegmentsPastTheLimitHoldEveryFrame)
{
    mvtest::TempDir dir;
    const std::string path = dir / "long.avi";
    // Frames of about 2 KB and 7 KB of sound: a new segment every few frames.
    avi_SetSegmentLimits(60000, 80000);
    const Written done = writeAvi(path, 40, 25, 64, 48);
    avi_SetSegmentLimits(0, 0);
    EXPECT_EQ(done.finish, 0);
    const std::string b = mvtest::readFile(path);
    const Layout L = walk(b);
    // At least three RIFFs, so that the step from one AVIX to the next is tested as well as the
    // one from the first RIFF.
    ASSERT_GT(L.riffTypes.size(), 2u);
    EXPECT_EQ(L.riffTypes[0], "AVI ");
    for (size_t i = 1; i < L.riffTypes.size(); ++i)
        EXPECT_EQ(L.riffTypes[i], "AVIX");
    // One standard index pair a segment, and idx1 over the first one only.
    EXPECT_EQ(L.videoDurations.size(), L.riffTypes.size());
    EXPECT_EQ(L.idx1Entries, L.framesInFirstRiff * 2);
    EXPECT_LT(L.framesInFirstRiff, 40u);
    uint32_t sum = 0;
    for (uint32_t d : L.videoDurations)
        sum += d;
    // Each super index entry tells the frames of its segment; together they must give the 40
    // written, none lost or doubled at a border.
    EXPECT_EQ(sum, 40u);
    EXPECT_NE(probe(path, "-select_streams v -show_entries stream=nb_read_frames").find("nb_read_frames=40\n"), std::string::npos);
    // Our reader finds the frames past the first RIFF by scanning into the later ones.
    int32_t frames = 0;
    AviReader *r = avitest::openAvi(path, nullptr, nullptr, &frames);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(frames, 40);
    const std::string decoded = avitest::ffmpegFrames(path);
    // Jumps forwards and back over the borders: the first and the last frame, neighbours in the
    // middle, and the first frame of the second RIFF, whose number equals the count of frames in
    // the first.
    for (int32_t n : {0, 1, 39, 20, 21, int32_t(L.framesInFirstRiff), 5}) {
        uint32_t *p = avi_ReadFrame(r, n);
        ASSERT_NE(p, nullptr) << "frame " << n;
        // ffmpeg and libjpeg smooth the half-resolution chroma of so small a picture differently.
        EXPECT_GE(avitest::psnr(std::vector<uint32_t>(p, p + 64 * 48), decoded, size_t(n) * 64 * 48 * 3), 35.0);
        os_Free(p);
    }
    avi_CloseReader(r);
}

TEST(AviWriter, MoreStandardIndexPairsThanTheSuperIndexHoldsAreRefused)
{
    mvtest::TempDir dir;
    const std::string path = dir / "many.avi";
    // Every frame after the first starts a segment, and so a standard index pair.
    avi_SetSegmentLimits(40000, 1);
    const Written done = writeAvi(path, 1023, 25, 8, 8);
    avi_SetSegmentLimits(0, 0);
    ASSERT_EQ(done.frames.size(), 1023u);
    // The super index has room for 1022 entries, so 1022 frames succeed and the next is refused.
    // The refusal must not spoil the file: the finish succeeds and the counts stay at 1022.
    EXPECT_EQ(std::vector<int32_t>(done.frames.begin(), done.frames.end() - 1), std::vector<int32_t>(1022, 0));
    EXPECT_EQ(done.frames.back(), ERR_WRONGUSAGE);
    EXPECT_EQ(done.finish, 0);
    const Layout L = walk(mvtest::readFile(path));
    EXPECT_EQ(L.totalFrames, 1022u);
    EXPECT_EQ(L.videoDurations.size(), 1022u);
}

TEST(AviWriter, ErrorsOfTheStart)
{
    mvtest::TempDir dir;
    AviWriter *w = nullptr;
    // No frames, a negative rate, and one above a million, where 1000000 / 1000001 would leave a
    // frame of 0 microseconds.
    for (int32_t fps : {0, -5, 1000001}) {
        EXPECT_EQ(avi_CreateWriter((dir / "a.avi").c_str(), "", nullptr, fps, 8, 8, 90, "a", &w), ERR_WRONGUSAGE);
        EXPECT_EQ(w, nullptr);
    }
    // The highest rate that still has a whole microsecond a frame.
    ASSERT_EQ(avi_CreateWriter((dir / "a.avi").c_str(), "", nullptr, 1000000, 8, 8, 90, "a", &w), 0);
    EXPECT_EQ(avi_WriteFrame(w, picture(0, 8, 8).data()), 0);
    EXPECT_EQ(avi_FinishWriter(w), 0);
    const std::string missing = dir / "no/such/folder/a.avi";
    EXPECT_EQ(avi_CreateWriter(missing.c_str(), "", nullptr, 25, 8, 8, 90, "a", &w), ERR_WRITEFILE);
    // The last successful start had set w, so null here shows that a failed start resets the
    // caller's pointer.
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(std::string(file_GetErrorArg()), missing);
}

// Names beginning with a dot are skipped, which drops "." and "..". A folder that cannot be opened
// gives an empty list, and the order is whatever readdir yields.
std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(AviWriter, TheSpoolFileLivesInThePlayersTemporaryFolder)
{
    mvtest::TempDir dir, temp;
    // Copied into a string of its own, so that the name can be put back after the folder has been
    // changed.
    const std::string before = os_GetTempFolder();
    os_SetTempFolder(temp.path.c_str());
    AviWriter *w = nullptr;
    ASSERT_EQ(avi_CreateWriter((dir / "a.avi").c_str(), "", nullptr, 25, 8, 8, 90, "a", &w), 0);
    EXPECT_EQ(avi_WriteFrame(w, picture(0, 8, 8).data()), 0);
    // Looked at while the writer is still open: the spool exists from the start or the first frame
    // until the finish, which must remove it.
    const std::vector<std::string> spool = filesIn(temp.path);
    ASSERT_EQ(spool.size(), 1u);
    // rfind from position 0 can match at the very start only, so this tests the beginning of the
    // name.
    EXPECT_EQ(spool[0].rfind("marivelle.", 0), 0u);
    EXPECT_EQ(avi_FinishWriter(w), 0);
    EXPECT_EQ(filesIn(temp.path), std::vector<std::string>{});

    // A temporary folder that cannot take the spool's index entries fails the frames.
    mvtest::TempDir mountPoint;
    // Mounting needs rights that a test run may not have. The folder is restored before the skip,
    // since the skip leaves the test at once.
    if (mount("tmpfs", mountPoint.path.c_str(), "tmpfs", 0, "size=4k") != 0) {
        os_SetTempFolder(before.c_str());
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    os_SetTempFolder(mountPoint.path.c_str());
    // Fill it.
    mvtest::writeFile(mountPoint / "filler", std::string(64 * 1024, 'x'));
    const int32_t made = avi_CreateWriter((dir / "b.avi").c_str(), "", nullptr, 25, 8, 8, 90, "b", &w);
    int32_t frame = 0, finish = 0;
    if (made == 0) {
        // Small writes may sit in a buffer for a while before the full disk is noticed, hence up
        // to 300 tries. The loop stops at the first error.
        for (int n = 0; n < 300 && !frame; ++n)
            frame = avi_WriteFrame(w, picture(n, 8, 8).data());
        finish = avi_FinishWriter(w);
    }
    // Unmounted after the finish, because a file still open there would keep the mount busy.
    umount(mountPoint.path.c_str());
    os_SetTempFolder(before.c_str());
    // Where the full disk shows depends on when the spool is created and flushed, so an error from
    // the start, a frame or the finish will do.
    EXPECT_TRUE(made == ERR_WRITEFILE || made == ERR_WRITE || frame == ERR_WRITE || finish == ERR_WRITE)
        << made << " " << frame << " " << finish;
}


// Frames through the front end, as SaveAnim writes them; refuse (when >= 0) is the frame whose
// writes fail.
std::vector<int32_t> saveThroughFrontEnd(const char *name, int32_t count, int32_t refuse, int32_t *closed,
                                         bool refuseClose = false)
{
    const int32_t w = 32, h = 24;
    AnimStream *st = nullptr;
    // The "mem:" names used by the callers go to the memory adapter, which must be installed
    // before this runs.
    EXPECT_EQ(fmt_CreateAnimWriter(name, "", nullptr, ANMFMT_MJPEG, w, h, 90, 25, &st), 0);
    std::vector<int32_t> results;
    for (int32_t n = 0; n < count; ++n) {
        animtest::Pixels pixels(w, h, picture(n, w, h));
        // Switched on just for the write of the chosen frame and off again after it, so its
        // neighbours go out normally. The number counts from 0, and -1 matches no frame.
        memadapter::g_refuse = n == refuse;
        results.push_back(
            fmt_WriteAnimFrame(st, pixels.pixels, nullptr, nullptr, nullptr, nullptr, 0, 8, -1, 40, 0, 0, 0));
        memadapter::g_refuse = false;
    }
    // What the finish writes can be refused separately from the frames. The flag is global and is
    // cleared afterwards, or the next file would fail as well.
    memadapter::g_refuse = refuseClose;
    *closed = fmt_CloseAnimWriter(st);
    memadapter::g_refuse = false;
    return results;
}

TEST(AviWriter, AFrameThatCannotGoOutLosesNoneBeforeIt)
{
    // Lives to the end of the test, so the adapter stays in place for the four files below.
    memadapter::Installed adapter;
    mvtest::TempDir dir;
    int32_t closed = -1;
    // Frame 10 (the tenth, index 9) is refused; the file holds the nine before it and the
    // two after, all whole.
    std::vector<int32_t> expect(12, 0);
    expect[9] = ERR_WRITE;
    EXPECT_EQ(saveThroughFrontEnd("mem:a.avi", 12, 9, &closed), expect);
    EXPECT_EQ(closed, 0);
    // ffprobe needs a real file, so the bytes kept in memory are copied to disk first.
    mvtest::writeFile(dir / "a.avi", memadapter::g_files["mem:a.avi"]);
    EXPECT_NE(probe(dir / "a.avi", "-select_streams v -show_entries stream=nb_read_frames").find("nb_read_frames=11\n"), std::string::npos);
    // Besides the count, walk checks that the indexes and sizes carry no trace of the refused
    // frame: 12 tried, 11 held.
    EXPECT_EQ(walk(mvtest::readFile(dir / "a.avi")).totalFrames, 11u);

    // Refused from frame 10 on to the end: nine frames, and the finish still completes them.
    expect = std::vector<int32_t>(9, 0);
    EXPECT_EQ(saveThroughFrontEnd("mem:b.avi", 9, -1, &closed), expect);
    expect.push_back(ERR_WRITE);
    EXPECT_EQ(saveThroughFrontEnd("mem:b.avi", 10, 9, &closed), expect);
    EXPECT_EQ(closed, 0);
    mvtest::writeFile(dir / "b.avi", memadapter::g_files["mem:b.avi"]);
    EXPECT_NE(probe(dir / "b.avi", "-select_streams v -show_entries stream=nb_read_frames").find("nb_read_frames=9\n"), std::string::npos);
    EXPECT_EQ(walk(mvtest::readFile(dir / "b.avi")).totalFrames, 9u);

    // A finish whose writes fail, and a close that fails, are reported through the close.
    saveThroughFrontEnd("mem:c.avi", 3, -1, &closed, true);
    EXPECT_EQ(closed, ERR_WRITE);
    // The writes succeed this time and the close alone fails, which must give a different code
    // from the refused writes above.
    memadapter::g_closeFails = true;
    saveThroughFrontEnd("mem:d.avi", 3, -1, &closed);
    EXPECT_EQ(closed, ERR_CLOSEFILE);
    memadapter::g_closeFails = false;
}

}  // namespace
