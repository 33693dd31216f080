// What the IFF ANIM tests share: the chunks of small animations made here, the reader's frames
// as plain vectors, and ffmpeg's decoding of a file.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_iffanim.h"
#include "formats/anim/fmt_iffanim_state.h"
#include "formats/ilbm_tools.h"
#include "support/test_support.h"

namespace animiff {

using ilbmtest::Bytes;
using ilbmtest::chunk;
using ilbmtest::put16;
using ilbmtest::put32;

inline Bytes anhd(uint32_t op, uint32_t jiffies = 1, uint32_t interleave = 0, uint32_t bits = 0)
{
    Bytes d;
    d += static_cast<char>(op);
    d += '\0';
    put16(d, 0);
    put16(d, 0);
    put16(d, 0);
    put16(d, 0);
    put32(d, 0);
    put32(d, jiffies);
    d += static_cast<char>(interleave);
    d += '\0';
    put32(d, bits);
    d += Bytes(16, '\0');
    return chunk("ANHD", d);
}

// A DLTA of 16 offsets and the data behind them; offsets of planes listed in data are filled in.
inline Bytes dlta(const std::vector<Bytes> &planeData, uint32_t firstPlane = 0)
{
    Bytes offsets, data;
    std::vector<uint32_t> at(16, 0);
    for (size_t p = 0; p < planeData.size(); ++p) {
        at[firstPlane + p] = static_cast<uint32_t>(64 + data.size());
        data += planeData[p];
    }
    for (uint32_t v : at)
        put32(offsets, v);
    return chunk("DLTA", offsets + data);
}

inline Bytes anim(const std::vector<Bytes> &forms)
{
    Bytes all;
    for (const Bytes &f : forms)
        all += f;
    return ilbmtest::form("ANIM", all);
}

// The number of open descriptors of the process.
inline int openDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// One frame read straight from the reader.
struct Frame {
    bool ok = false;
    std::vector<uint8_t> pens;       // pen mode
    std::vector<uint32_t> argb;      // otherwise
    std::vector<uint32_t> palette;   // pen mode: the 256 colours handed out
    uint32_t depth = 0;
    int32_t transparent = 0;
};

inline Frame readFrame(IffAnimState *s, int32_t n)
{
    Frame f;
    uint32_t *palette = nullptr;
    uint8_t *data = fmt_AnimReadFrame(s, n, &palette, &f.depth, &f.transparent);
    if (!data)
        return f;
    f.ok = true;
    const size_t pixels = size_t(s->width) * s->height;
    if (s->penMode) {
        f.pens.assign(data, data + pixels);
    } else {
        const auto *w = reinterpret_cast<const uint32_t *>(data);
        f.argb.assign(w, w + pixels);
    }
    if (palette)
        f.palette.assign(palette, palette + 256);
    os_Free(palette);
    os_Free(data);
    return f;
}

// Opens a file on disk with the reader.
inline IffAnimState *openReader(const std::string &path, int32_t deinterlace, int32_t pens, int32_t transparency,
                                int32_t *frames = nullptr, int32_t *width = nullptr, int32_t *height = nullptr)
{
    FileHandle *file = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    if (!file)
        return nullptr;
    return fmt_AnimOpenReader(file, deinterlace, pens, transparency, width, height, frames);
}

// ffmpeg's frames of a file as RGB bytes, one frame after the other.
inline std::string ffmpegFrames(const std::string &path)
{
    int status = -1;
    std::string out = mvtest::run("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -",
                                  &status);
    EXPECT_EQ(status, 0) << "ffmpeg could not decode " << path;
    return out;
}

}  // namespace animiff
