// What the AVI tests share: files made by ffmpeg once per test program, altered copies of them
// (tests/formats/avi_variant.py), ffmpeg's decoding of a file, the PSNR of a frame against it,
// and a walker over a file's RIFF chunks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "formats/anim/fmt_avi.h"
#include "support/test_support.h"

namespace avitest {

inline std::string shellQuote(const std::string &s)
{
    return "'" + s + "'";
}

struct Fixtures {
    mvtest::TempDir dir;
    std::string mjpeg, raw, raw161, mp2, single;
    mutable std::map<std::string, std::string> made;

    Fixtures()
    {
        const std::string src = " -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.4 ";
        mjpeg = dir / "mjpeg.avi";
        raw = dir / "raw.avi";
        raw161 = dir / "raw161.avi";
        mp2 = dir / "mp2.avi";
        single = dir / "single.avi";
        int status = -1;
        // Default Huffman tables, so that a copy without them decodes to the same pictures.
        mvtest::run("ffmpeg -v error -y" + src + "-c:v mjpeg -q:v 2 -huffman default -c:a pcm_s16le " +
                        shellQuote(mjpeg) + " && ffmpeg -v error -y" + src +
                        "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " + shellQuote(raw) +
                        " && ffmpeg -v error -y -f lavfi -i testsrc=size=161x120:rate=25 -t 0.4 -c:v rawvideo "
                        "-pix_fmt bgr24 " +
                        shellQuote(raw161) + " && ffmpeg -v error -y" + src + "-c:v mjpeg -c:a mp2 " +
                        shellQuote(mp2) + " && ffmpeg -v error -y" + src + "-frames:v 1 -c:v mjpeg -c:a pcm_s16le " +
                        shellQuote(single),
                    &status);
        EXPECT_EQ(status, 0) << "ffmpeg failed to make the fixtures";
    }

    // A copy of path altered by avi_variant.py ("" is the file itself).
    std::string variant(const std::string &path, const std::string &name) const
    {
        if (name.empty())
            return path;
        const std::string key = path + "|" + name;
        auto it = made.find(key);
        if (it != made.end())
            return it->second;
        const std::string out = dir / ("v" + std::to_string(made.size()) + ".avi");
        int status = -1;
        mvtest::run(std::string("python3 ") + MV_SOURCE_DIR + "/tests/formats/avi_variant.py " + shellQuote(path) +
                        " " + shellQuote(out) + " " + shellQuote(name),
                    &status);
        EXPECT_EQ(status, 0) << "avi_variant.py " << name;
        made[key] = out;
        return out;
    }
};

inline const Fixtures &fixtures()
{
    static const Fixtures fx;
    return fx;
}

// ffmpeg's decoding of every video frame as RGB bytes.
inline std::string ffmpegFrames(const std::string &path)
{
    int status = -1;
    std::string out = mvtest::run("ffmpeg -v error -i " + shellQuote(path) + " -f rawvideo -pix_fmt rgb24 -", &status);
    EXPECT_EQ(status, 0) << "ffmpeg could not decode " << path;
    return out;
}

// The PSNR of ARGB words against the RGB bytes of ref from offset at (infinity when equal).
inline double psnr(const std::vector<uint32_t> &argb, const std::string &ref, size_t at)
{
    if (ref.size() < at + argb.size() * 3)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < argb.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double((argb[i] >> (16 - 8 * c)) & 0xFF) - double(uint8_t(ref[at + i * 3 + c]));
            sum += d * d;
        }
    const double mse = sum / double(argb.size() * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

inline AviReader *openAvi(const std::string &path, int32_t *w = nullptr, int32_t *h = nullptr,
                          int32_t *frames = nullptr)
{
    FileHandle *f = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    EXPECT_NE(f, nullptr) << path;
    return f ? avi_OpenReader(f, w, h, frames) : nullptr;
}

inline uint32_t le16(const std::string &b, size_t at)
{
    return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8);
}
inline uint32_t le32(const std::string &b, size_t at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}
inline uint64_t le64(const std::string &b, size_t at)
{
    return le32(b, at) | (uint64_t(le32(b, at + 4)) << 32);
}

// One chunk of a RIFF file: its identifier (a list's is "LIST" or "RIFF" with its type apart),
// where its header starts, its data size and, for lists, what they hold.
struct Chunk {
    std::string id, type;
    size_t at = 0;
    uint32_t size = 0;
    std::vector<Chunk> kids;
};

// The chunks between from and to; a chunk that runs past to ends the walk with a failure.
inline std::vector<Chunk> walkRiff(const std::string &b, size_t from, size_t to)
{
    std::vector<Chunk> out;
    size_t at = from;
    while (at + 8 <= to) {
        Chunk c;
        c.id = b.substr(at, 4);
        c.at = at;
        c.size = le32(b, at + 4);
        EXPECT_LE(at + 8 + c.size, to) << c.id << " at " << at << " runs past its parent";
        if (at + 8 + c.size > to)
            break;
        if (c.id == "LIST" || c.id == "RIFF") {
            c.type = b.substr(at + 8, 4);
            c.kids = walkRiff(b, at + 12, at + 8 + c.size);
        }
        out.push_back(c);
        at += 8 + c.size + (c.size & 1);
    }
    EXPECT_EQ(at, to) << "chunks do not end where their parent ends";
    return out;
}

}  // namespace avitest
