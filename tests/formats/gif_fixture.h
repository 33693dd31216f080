// What the GIF tests share: files on disk opened through the file layer, a builder of GIF files
// byte by byte, a packer of hand-made LZW code streams, and giflib as the independent coder.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_gif.h"
#include "formats/image/fmt_lzw.h"

#include "support/test_support.h"

namespace giftest {

using Bytes = std::string;

// A file of the test's folder, opened for reading; closed when the object goes unless released.
struct OpenFile {
    FileHandle *h = nullptr;
    OpenFile() = default;
    explicit OpenFile(const std::string &path) : h(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr)) {}
    ~OpenFile()
    {
        if (h)
            file_Close(h);
    }
    FileHandle *release()
    {
        FileHandle *out = h;
        h = nullptr;
        return out;
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
};

// A short write (a full disk on a busy machine) would otherwise show up as broken image data.
inline void expectFileSize(const std::string &path, size_t size)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size) << path << " was not written whole";
}

inline std::string writeTemp(const mvtest::TempDir &dir, const std::string &name, const Bytes &data)
{
    const std::string path = dir / name;
    mvtest::writeFile(path, data);
    expectFileSize(path, data.size());
    return path;
}

inline int64_t position(FileHandle *h)
{
    return file_Seek(h, 0, SEEK_CURRENT);
}

// Our encoder's output for a rectangle, as bytes.
inline Bytes encodeHere(const mvtest::TempDir &dir, uint32_t minCodeSize, const std::vector<uint8_t> &pens,
                        uint32_t width, uint32_t height)
{
    const std::string path = dir / "encoded.lzw";
    FileHandle *w = file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    if (!w)
        return {};
    EXPECT_EQ(fmt_LzwEncode(w, minCodeSize, pens.data(), width, height, width), 0);
    EXPECT_EQ(file_Close(w), 1) << path << " was not written whole";
    return mvtest::readFile(path);
}

// Splits packed code bytes into sub-blocks of at most 255 bytes and ends them with a terminator.
inline Bytes subBlocks(const Bytes &data, size_t blockSize = 255, bool terminate = true)
{
    Bytes out;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        const size_t n = std::min(blockSize, data.size() - at);
        out += static_cast<char>(n);
        out += data.substr(at, n);
    }
    if (terminate)
        out += '\0';
    return out;
}

// Packs codes least-significant bit first, each with its own size.
struct CodePacker {
    Bytes bytes;
    uint64_t acc = 0;
    uint32_t bits = 0;
    void put(uint32_t code, uint32_t size)
    {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += size;
        while (bits >= 8) {
            bytes += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    Bytes finish()
    {
        if (bits)
            bytes += static_cast<char>(acc & 0xFF);
        acc = 0;
        bits = 0;
        return bytes;
    }
};

// A GIF file made block by block.
struct GifBuilder {
    Bytes out;

    static void u16(Bytes &b, uint32_t v)
    {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>((v >> 8) & 0xFF);
    }
    static Bytes table(const std::vector<uint32_t> &colours, uint32_t depth)
    {
        Bytes b;
        for (uint32_t i = 0; i < (1u << depth); ++i) {
            const uint32_t c = i < colours.size() ? colours[i] : 0;
            b += static_cast<char>((c >> 16) & 0xFF);
            b += static_cast<char>((c >> 8) & 0xFF);
            b += static_cast<char>(c & 0xFF);
        }
        return b;
    }
    // globalDepth 0: no global colour table (the depth field then says 1).
    GifBuilder &header(uint32_t width, uint32_t height, uint32_t globalDepth, const std::vector<uint32_t> &colours,
                       uint32_t background = 0, const char *signature = "GIF89a")
    {
        out += signature;
        u16(out, width);
        u16(out, height);
        const uint32_t depth = globalDepth ? globalDepth : 1;
        out += static_cast<char>((globalDepth ? 0x80 : 0) | (depth - 1));
        out += static_cast<char>(background);
        out += '\0';
        if (globalDepth)
            out += table(colours, globalDepth);
        return *this;
    }
    GifBuilder &gce(uint32_t disposal, uint32_t delay, int32_t transparent)
    {
        out += "\x21\xF9\x04";
        out += static_cast<char>((disposal << 2) | (transparent >= 0 ? 1 : 0));
        u16(out, delay);
        out += static_cast<char>(transparent >= 0 ? transparent : 0);
        out += '\0';
        return *this;
    }
    GifBuilder &comment(const std::string &text)
    {
        out += "\x21\xFE";
        out += subBlocks(text);
        return *this;
    }
    // localDepth 0: no local colour table. data: the image data from the minimum code size on.
    GifBuilder &descriptor(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint32_t localDepth = 0,
                           const std::vector<uint32_t> &colours = {}, bool interlaced = false)
    {
        out += '\x2C';
        u16(out, left);
        u16(out, top);
        u16(out, width);
        u16(out, height);
        out += static_cast<char>((localDepth ? 0x80 | (localDepth - 1) : 0) | (interlaced ? 0x40 : 0));
        if (localDepth)
            out += table(colours, localDepth);
        return *this;
    }
    GifBuilder &raw(const Bytes &data)
    {
        out += data;
        return *this;
    }
    GifBuilder &trailer()
    {
        out += '\x3B';
        return *this;
    }
};

// ---------------------------------------------------------------------------------------------
// giflib, the independent coder

struct MemoryIn {
    const Bytes *data;
    size_t at;
};

inline int readMemory(GifFileType *gif, GifByteType *buf, int n)
{
    MemoryIn *in = static_cast<MemoryIn *>(gif->UserData);
    const size_t left = in->data->size() - in->at;
    const size_t take = std::min(left, static_cast<size_t>(n));
    std::memcpy(buf, in->data->data() + in->at, take);
    in->at += take;
    return static_cast<int>(take);
}

inline int writeMemory(GifFileType *gif, const GifByteType *buf, int n)
{
    static_cast<Bytes *>(gif->UserData)->append(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
    return n;
}

// The raster of every image of a GIF as giflib decodes it (rows in display order); false when
// giflib refuses the file.
inline bool giflibDecode(const Bytes &file, std::vector<std::vector<uint8_t>> &images)
{
    MemoryIn in{&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&in, readMemory, &error);
    if (!gif)
        return false;
    const bool ok = DGifSlurp(gif) == GIF_OK;
    if (ok) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage &img = gif->SavedImages[i];
            const size_t n = static_cast<size_t>(img.ImageDesc.Width) * img.ImageDesc.Height;
            images.emplace_back(img.RasterBits, img.RasterBits + n);
        }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// A one-image GIF of the pens encoded by giflib (EGifPutLine), with a greyscale table of 2^depth.
inline Bytes giflibEncode(const std::vector<uint8_t> &pens, uint32_t width, uint32_t height, uint32_t depth)
{
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, writeMemory, &error);
    if (!gif)
        return {};
    ColorMapObject *map = GifMakeMapObject(1 << depth, nullptr);
    for (int i = 0; i < (1 << depth); ++i)
        map->Colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                                      static_cast<GifByteType>(i)};
    EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth), 0, map);
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr);
    std::vector<uint8_t> line(width ? width : 1);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(line.data(), pens.data() + static_cast<size_t>(y) * width, width);
        EGifPutLine(gif, line.data(), static_cast<int>(width));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// Pens for a codec round: noise mixed with runs and repeated rows, so that strings grow long and
// the table fills and clears several times.
inline std::vector<uint8_t> testPens(uint32_t width, uint32_t height, uint32_t depth, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> pens(static_cast<size_t>(width) * height);
    const uint32_t mask = (1u << depth) - 1;
    for (size_t i = 0; i < pens.size(); ++i) {
        const uint32_t mode = (i / 997) % 3;
        if (mode == 0)
            pens[i] = static_cast<uint8_t>(gen() & mask);
        else if (mode == 1)
            pens[i] = static_cast<uint8_t>((i / 7) & mask);
        else
            pens[i] = i >= width ? pens[i - width] : static_cast<uint8_t>(gen() & mask);
    }
    return pens;
}

}  // namespace giftest
