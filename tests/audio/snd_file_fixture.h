// Sound files made and checked by independent tools (sox, ffmpeg, ffprobe, libsndfile, Python's
// chunk editing): a temporary folder, the tools' output, and whole streams read through the player.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/snd_stream.h"
#include "core/files/file.h"
#include "vm/err/err.h"

namespace sndfile {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline std::string ErrorText(int32_t code)
{
    char text[1024];
    err_GetErrorText(code, text, sizeof text);
    return text;
}

// The standard output of a shell command; *status (may be NULL) its exit status.
inline Bytes Shell(const std::string &command, int *status = nullptr)
{
    Bytes out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.insert(out.end(), buf, buf + n);
    const int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

inline std::string Text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

inline Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string &path, const Bytes &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

inline const char *HostEndianOption()
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "-B" : "-L";
}

// What sox decodes: unsigned 8-bit or native signed 16-bit interleaved frames.
inline Bytes SoxFrames(const std::string &path, uint32_t bits)
{
    const std::string encoding = bits == 8 ? "-e unsigned-integer -b 8" : std::string("-e signed-integer -b 16 ") +
                                                                              HostEndianOption();
    int rc = 0;
    Bytes b = Shell("sox -V0 '" + path + "' -t raw " + encoding + " - 2>/dev/null", &rc);
    EXPECT_EQ(rc, 0) << path;
    return b;
}

// Every frame a stream gives, read in pieces of `step` frames; *ended whether the end flag came.
inline Bytes ReadAll(SoundStream *s, uint32_t step = 333, bool *ended = nullptr, uint8_t fill = 0)
{
    Bytes all;
    std::vector<uint8_t> buf(size_t(step) * 4);
    for (int guard = 0; guard < 1000000; ++guard) {
        std::fill(buf.begin(), buf.end(), fill);
        uint32_t end = 7;
        const uint32_t got = snd_ReadStream(s, buf.data(), step, &end);
        EXPECT_LE(end, 1u);
        all.insert(all.end(), buf.begin(), buf.begin() + long(got) * s->bytesPerFrame);
        if (end) {
            if (ended)
                *ended = true;
            break;
        }
        if (got == 0)
            break;
    }
    return all;
}

class SoundFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mv_sndfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_SetErrorArgSink(err_SetStringArg);
    }
    void TearDown() override
    {
        file_SetErrorArgSink(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // A short two-tone signal of `seconds` written by sox with the given output options.
    std::string sox(const std::string &name, const std::string &options, double seconds = 0.05)
    {
        const std::string p = path(name);
        int rc = 0;
        Shell("sox -V0 -n " + options + " '" + p + "' synth " + std::to_string(seconds) +
                " sine 300 sine 1234 2>/dev/null",
            &rc);
        EXPECT_EQ(rc, 0) << name;
        return p;
    }
    std::string ffmpeg(const std::string &name, const std::string &options, double seconds = 0.05)
    {
        const std::string p = path(name);
        int rc = 0;
        Shell("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=" + std::to_string(seconds) +
                ":sample_rate=22050' " + options + " '" + p + "' 2>&1",
            &rc);
        EXPECT_EQ(rc, 0) << name;
        return p;
    }
    // Opens with the built-in readers only.
    int32_t open(const std::string &p, SoundStream **s, const char *loaders = "inbuilt")
    {
        return snd_OpenSoundStream(p.c_str(), loaders, nullptr, nullptr, 0, 0, 0, s, nullptr);
    }

    fs::path dir_;
};

}  // namespace sndfile
