// What the image format tests share: a read-only FileHandle over a byte buffer, files made by
// outside tools, and pictures as netpbm or PIL decode them, compared with a reader's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt.h"

#include "support/test_support.h"

namespace imgtest {

using Bytes = std::string;

// A read-only handle over bytes, without a VM; the bytes must outlive it.
struct MemFile {
    MemoryFile *mf = nullptr;
    FileHandle *h = nullptr;
    explicit MemFile(const Bytes &data)
    {
        char name[FILE_CHUNKNAME_SIZE];
        mf = file_CreateMemoryFile(nullptr, "img", 0, data.data(), static_cast<uint32_t>(data.size()), name);
        if (mf)
            h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    }
    ~MemFile()
    {
        if (h)
            file_Close(h);
        if (mf)
            file_FreeMemoryFile(nullptr, mf);
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
};

// A picture as 0xAARRGGBB words, top row first.
struct Picture {
    uint32_t width = 0, height = 0;
    bool hasAlpha = false;
    std::vector<uint32_t> pixels;
};

// Parses P5, P6 (maxval up to 65535: the high byte) and P7 (GRAYSCALE, RGB and their _ALPHA).
inline bool parseNetpbm(const Bytes &data, Picture &out)
{
    size_t at = 0;
    auto word = [&]() {
        std::string w;
        while (at < data.size()) {
            const char c = data[at];
            if (c == '#') {
                while (at < data.size() && data[at] != '\n')
                    ++at;
            } else if (isspace(static_cast<unsigned char>(c))) {
                ++at;
                if (!w.empty())
                    break;
            } else {
                w += c;
                ++at;
            }
        }
        return w;
    };
    const std::string magic = word();
    uint32_t depth = 0, maxval = 0;
    if (magic == "P5" || magic == "P6") {
        out.width = std::stoul(word());
        out.height = std::stoul(word());
        maxval = std::stoul(word());
        depth = magic == "P5" ? 1 : 3;
    } else if (magic == "P7") {
        for (std::string w = word(); !w.empty() && w != "ENDHDR"; w = word()) {
            if (w == "WIDTH")
                out.width = std::stoul(word());
            else if (w == "HEIGHT")
                out.height = std::stoul(word());
            else if (w == "DEPTH")
                depth = std::stoul(word());
            else if (w == "MAXVAL")
                maxval = std::stoul(word());
            else if (w == "TUPLTYPE")
                word();
        }
    } else {
        return false;
    }
    const uint32_t bytes = maxval > 255 ? 2 : 1;
    out.hasAlpha = depth == 2 || depth == 4;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    if (data.size() < at + out.pixels.size() * depth * bytes)
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + at;
    for (auto &px : out.pixels) {
        uint32_t s[4];
        for (uint32_t i = 0; i < depth; ++i, p += bytes)
            s[i] = maxval == 255 || maxval > 255 ? p[0] : p[0] * 255u / maxval;
        if (depth <= 2)
            px = (s[0] << 16) | (s[0] << 8) | s[0] | ((depth == 2 ? s[1] : 255u) << 24);
        else
            px = (s[0] << 16) | (s[1] << 8) | s[2] | ((depth == 4 ? s[3] : 255u) << 24);
    }
    return true;
}

// The picture a shell command writes as netpbm on its standard output.
inline Picture netpbmOf(const std::string &command)
{
    Picture p;
    int status = 0;
    const Bytes out = mvtest::run(command, &status);
    EXPECT_EQ(status, 0) << command;
    EXPECT_TRUE(parseNetpbm(out, p)) << command;
    return p;
}

// Compares 32-bit words with a picture: each channel within tolerance; the colour is ignored
// where the reference's alpha is 0; alpha is compared only when withAlpha is set.
inline ::testing::AssertionResult samePixels(const uint32_t *words, uint32_t width, uint32_t height,
                                             const Picture &ref, int tolerance = 0, bool withAlpha = false)
{
    if (width != ref.width || height != ref.height)
        return ::testing::AssertionFailure() << "size " << width << "x" << height << " against " << ref.width << "x"
                                             << ref.height;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint32_t a = words[i], b = ref.pixels[i];
        const bool transparent = withAlpha && (b >> 24) == 0;
        for (int shift = withAlpha ? 24 : 16; shift >= 0; shift -= 8) {
            if (transparent && shift != 24)
                continue;
            const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d > tolerance || d < -tolerance)
                return ::testing::AssertionFailure()
                       << "pixel " << (i % width) << "," << (i / width) << ": " << std::hex << a << " against " << b;
        }
    }
    return ::testing::AssertionSuccess();
}

inline void put16le(Bytes &b, uint32_t v)
{
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32le(Bytes &b, uint32_t v)
{
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}

// A BMP file with a 40-byte info header, the given palette and the raw data bytes after it.
inline Bytes bmpFile(int32_t width, int32_t height, uint32_t bits, const std::vector<uint32_t> &palette,
                     const Bytes &data, uint32_t compression = 0, uint32_t coloursUsed = 0, int64_t fileSize = -1)
{
    Bytes b = "BM";
    const uint32_t offset = 54 + static_cast<uint32_t>(palette.size()) * 4;
    put32le(b, fileSize >= 0 ? static_cast<uint32_t>(fileSize) : offset + static_cast<uint32_t>(data.size()));
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, 40);
    put32le(b, static_cast<uint32_t>(width));
    put32le(b, static_cast<uint32_t>(height));
    put16le(b, 1);
    put16le(b, bits);
    put32le(b, compression);
    put32le(b, static_cast<uint32_t>(data.size()));
    put32le(b, 2835);
    put32le(b, 2835);
    put32le(b, coloursUsed);
    put32le(b, 0);
    for (uint32_t c : palette) {
        b += static_cast<char>(c & 0xFF);
        b += static_cast<char>((c >> 8) & 0xFF);
        b += static_cast<char>((c >> 16) & 0xFF);
        b += '\0';
    }
    return b + data;
}

}  // namespace imgtest
