// The video engine with the FFmpeg test plug-in (tests/plugins/video.c): clips made by ffmpeg
// once per test program, ffmpeg's own decode of them as the reference, and engines opened with
// the plug-in's user tags.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "plugins/plug_fixture.h"
#include "video/veng.h"

namespace vengtest {

namespace fs = std::filesystem;

constexpr int kWidth = 160, kHeight = 120, kFps = 25, kGop = 12;

inline int Run(const std::string &command)
{
    return std::system(command.c_str());
}

inline std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The clips of this program, made once in a folder that lives as long as the program.
inline const std::string &ClipDir()
{
    struct Folder {
        std::string path;
        Folder()
        {
            char pattern[] = "/tmp/veng_clips_XXXXXX";
            const char *made = mkdtemp(pattern);
            path = made ? made : "";
        }
        ~Folder()
        {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    return folder.path;
}

// name: "av" (testsrc2 with a stereo sine, PCM), "v" (no sound), "mono" (mono sine of 8001
// frames), "flash" (30 s, a white flash and a click every second).
inline std::string Clip(const std::string &name)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end())
        return it->second;
    const std::string path = ClipDir() + "/" + name + ".mkv";
    const std::string video = "-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              ":rate=" + std::to_string(kFps) + ":duration=3 ";
    const std::string codec = "-c:v mpeg4 -g " + std::to_string(kGop) + " -bf 0 -q:v 3 ";
    std::string command = "ffmpeg -nostdin -v error -y " + video;
    if (name == "av")
        command += "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=3 " + codec +
                   "-c:a pcm_s16le -ac 2 ";
    else if (name == "mono")
        command += "-f lavfi -i sine=frequency=300:sample_rate=8000:duration=3 -af atrim=end_sample=8001 " + codec +
                   "-c:a pcm_s16le -ac 1 ";
    else if (name == "flash")
        // Thirty seconds: the first picture of every second white, a 5 ms tone burst at every second.
        command = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=" + std::to_string(kWidth) + "x" +
                  std::to_string(kHeight) + ":r=" + std::to_string(kFps) +
                  ":d=30,drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.02)' -f lavfi -i "
                  "\"aevalsrc=if(lt(mod(t\\,1)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0):s=22050:d=30\" " +
                  codec + "-c:a pcm_s16le -ac 2 ";
    else
        command += codec;
    command += "'" + path + "'";
    EXPECT_EQ(Run(command), 0) << command;
    made[name] = path;
    return path;
}

// A CDXL file of the test tree's generator (tests/video/cdxl_gen.py) in dir, with the generator's
// arguments after the output name: width, height, planes, frames, options.
inline std::string CdxlFile(const std::string &dir, const std::string &name, const std::string &args)
{
    const std::string path = dir + "/" + name + ".cdxl";
    const std::string command =
        std::string("/usr/bin/python3 '") + MV_SOURCE_DIR + "/tests/video/cdxl_gen.py' '" + path + "' " + args;
    EXPECT_EQ(Run(command), 0) << command;
    return path;
}

// ffmpeg's decode of every picture as B, G, R, A bytes (the engine's ARGB words in memory).
inline const std::vector<uint8_t> &Reference(const std::string &clip)
{
    static std::map<std::string, std::vector<uint8_t>> cache;
    if (auto it = cache.find(clip); it != cache.end())
        return it->second;
    const std::string out = clip + ".bgra";
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + clip +
                                "' -map 0:v -sws_flags bicubic -fps_mode passthrough -pix_fmt bgra -f rawvideo '" +
                                out + "'";
    EXPECT_EQ(Run(command), 0) << command;
    return cache[clip] = ReadFile(out);
}

// Picture n of the reference as 0xRRGGBB words.
inline std::vector<uint32_t> ReferenceFrame(const std::string &clip, int n)
{
    const std::vector<uint8_t> &all = Reference(clip);
    std::vector<uint32_t> words(size_t(kWidth) * kHeight);
    const size_t base = size_t(n) * words.size() * 4;
    if (all.size() < base + words.size() * 4)
        return {};
    for (size_t i = 0; i < words.size(); i++) {
        const uint8_t *p = &all[base + i * 4];
        words[i] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    return words;
}

// Peak signal to noise ratio of two pictures of 0xRRGGBB words, in dB (99 when equal).
inline double Psnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int shift : {0, 8, 16}) {
            const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / (double(a.size()) * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The low 24 bits of a picture of ARGB words with its row length.
inline std::vector<uint32_t> Rgb(const uint32_t *pixels, int width, int height, int perRow)
{
    std::vector<uint32_t> out(size_t(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            out[size_t(y) * width + x] = pixels[size_t(y) * perRow + x] & 0xFFFFFF;
    return out;
}

// User tags for the plug-in: names with numbers.
struct Tags {
    std::vector<UserTag> tags;
    std::vector<std::string> names;
    Tags(std::initializer_list<std::pair<const char *, double>> list)
    {
        tags.resize(list.size());
        names.reserve(list.size());
        size_t i = 0;
        for (const auto &[name, value] : list) {
            names.emplace_back(name);
            tags[i] = UserTag{nullptr, names.back().data(), nullptr, value, 8};
            if (i)
                tags[i - 1].next = &tags[i];
            ++i;
        }
    }
    UserTag *list() { return tags.empty() ? nullptr : tags.data(); }
};

class VideoEngineTest : public plugtest::PluginHost {
protected:
    std::vector<VideoEngine *> engines;

    void SetUp() override
    {
        PluginHost::SetUp();
        ASSERT_EQ(load("video"), 0);
    }

    void TearDown() override
    {
        for (VideoEngine *e : engines)
            veng_Close(e);
        engines.clear();
        PluginHost::TearDown();
    }

    VideoEngine *Open(const std::string &file, UserTag *tags = nullptr)
    {
        VideoEngine *e = nullptr;
        int32_t w = 0, h = 0;
        EXPECT_EQ(veng_Open(file.c_str(), "video", nullptr, tags, nullptr, 0, &e, &w, &h, nullptr, nullptr,
                            nullptr),
                  0);
        if (e)
            engines.push_back(e);
        return e;
    }

    // How often the plug-in logged the entry since the last Forget.
    int Calls(const char *entry)
    {
        std::ifstream in(report_);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string(entry) + " ", 0) == 0)
                n++;
        return n;
    }
    void Forget() { std::ofstream(report_, std::ios::trunc).close(); }
};

}  // namespace vengtest
