// IFF picture files made byte by byte for the ILBM tests, and the reader's outputs in one record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/image/fmt.h"
#include "formats/image/fmt_iff.h"
#include "formats/image/fmt_ilbm.h"

#include "formats/image_tools.h"

namespace ilbmtest {

using imgtest::Bytes;

// Appends the low 16 bits with the high byte first, the byte order of IFF files. Higher bits are
// dropped, so 0x12345 is stored as 23 45.
inline void put16(Bytes &b, uint32_t v)
{
    b += static_cast<char>((v >> 8) & 0xFF);
    b += static_cast<char>(v & 0xFF);
}
inline void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// The casts through uint8_t keep bytes above 0x7F from sign-extending into the upper bits. The
// caller must make sure that at + 3 is still inside b.
inline uint32_t get32(const Bytes &b, size_t at)
{
    return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | static_cast<uint8_t>(b[at + 3]);
}

// A chunk with its pad byte; size overrides the size field when not -1.
inline Bytes chunk(const char *id, const Bytes &data, int64_t size = -1)
{
    Bytes b(id, 4);
    // An override changes only the size field, the data stays whole. A test can so declare a
    // length that disagrees with the bytes that follow.
    put32(b, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(data.size()));
    b += data;
    // The pad depends on the real data length, not on the override, and is never counted in the
    // size field: 9 bytes of data give a size of 9 and 10 bytes in the file.
    if (data.size() & 1)
        b += '\0';
    return b;
}

inline Bytes form(const char *type, const Bytes &chunks)
{
    Bytes b = "FORM";
    // The extra 4 is the form type, which the FORM size includes; chunks already contains its
    // headers and pad bytes.
    put32(b, static_cast<uint32_t>(chunks.size() + 4));
    return b + Bytes(type, 4) + chunks;
}

// Builds the 20-byte header with a zero origin, a 1:1 pixel aspect and the page size equal to the
// picture size. Sizes pass through put16, so a width of 65536 would be stored as 0.
inline Bytes bmhd(uint32_t width, uint32_t height, uint32_t planes, uint32_t masking = 0, uint32_t compression = 0,
                  uint32_t transparent = 0)
{
    Bytes d;
    put16(d, width);
    put16(d, height);
    put32(d, 0);
    d += static_cast<char>(planes);
    d += static_cast<char>(masking);
    d += static_cast<char>(compression);
    d += '\0';
    put16(d, transparent);
    d += '\x01';
    d += '\x01';
    put16(d, width);
    put16(d, height);
    return chunk("BMHD", d);
}

inline Bytes cmap(const std::vector<uint32_t> &colours)
{
    Bytes d;
    for (uint32_t c : colours) {
        d += static_cast<char>((c >> 16) & 0xFF);
        d += static_cast<char>((c >> 8) & 0xFF);
        d += static_cast<char>(c & 0xFF);
    }
    return chunk("CMAP", d);
}

inline Bytes camg(uint32_t mode)
{
    Bytes d;
    put32(d, mode);
    return chunk("CAMG", d);
}

inline Bytes crng(uint32_t rate, uint32_t flags, uint32_t low, uint32_t high)
{
    Bytes d;
    put16(d, 0);
    put16(d, rate);
    put16(d, flags);
    d += static_cast<char>(low);
    d += static_cast<char>(high);
    return chunk("CRNG", d);
}

// Uncompressed BODY data of pens: every row's planes (and a mask row of 0xFF bytes with mask).
inline Bytes rawPlanes(const std::vector<uint8_t> &pens, uint32_t width, uint32_t height, uint32_t planes,
                       bool mask = false)
{
    const uint32_t bpr = fmt_PlaneRowBytes(width);
    Bytes b;
    for (uint32_t y = 0; y < height; ++y) {
        // Plane p collects bit p of every pen, lowest first: pen 5 sets its pixel in planes 0 and
        // 2. The leftmost pixel is the top bit, so x = 9 lands in byte 1 as 0x40.
        for (uint32_t p = 0; p < planes; ++p) {
            Bytes row(bpr, '\0');
            for (uint32_t x = 0; x < width; ++x)
                if (pens[y * width + x] & (1u << p))
                    row[x / 8] = static_cast<char>(static_cast<uint8_t>(row[x / 8]) | (0x80 >> (x % 8)));
            b += row;
        }
        if (mask)
            b += Bytes(bpr, '\xFF');
    }
    return b;
}

// Each row ByteRun1-packed on its own, by the packer under test.
inline Bytes packRows(const Bytes &rows, uint32_t rowBytes)
{
    Bytes out;
    std::vector<uint8_t> buf(fmt_ByteRun1Bound(rowBytes));
    // rows must hold whole rows, since each call reads rowBytes bytes, and rowBytes must not be 0
    // or the loop would not advance.
    for (size_t at = 0; at < rows.size(); at += rowBytes) {
        const uint32_t n = fmt_PackByteRun1Row(reinterpret_cast<const uint8_t *>(rows.data()) + at, rowBytes, buf.data());
        out.append(reinterpret_cast<const char *>(buf.data()), n);
    }
    return out;
}

// Owns the pixels and palette the reader hands out, hence no copying: two copies would free the
// same buffers. Odd starting values such as -99 and 99 show up when an output was never written.
struct Ilbm {
    int32_t rc = -1;
    int32_t width = 0, height = 0, transparent = -99;
    uint32_t depth = 0;
    void *pixels = nullptr;
    uint32_t *palette = nullptr;
    ColorRange ranges[FMT_MAXCOLORRANGES] = {};
    uint32_t rangeCount = 99;
    Ilbm() = default;
    Ilbm(const Ilbm &) = delete;
    ~Ilbm()
    {
        os_Free(pixels);
        os_Free(palette);
    }
    const uint32_t *words() const { return static_cast<const uint32_t *>(pixels); }
    const uint8_t *pens() const { return static_cast<const uint8_t *>(pixels); }
};

struct ReadArgs {
    uint32_t flags = 0;
    uint32_t *callerPalette = nullptr;
    int32_t key = -1;
    bool collectRanges = true;
    uint32_t failAlloc = 0;  // the n-th allocation of the read fails
};

// The form type of the file picks PBM.
inline void readIlbm(const Bytes &file, Ilbm &d, const ReadArgs &a = {})
{
    imgtest::MemFile m(file);
    ASSERT_NE(m.h, nullptr);
    const int32_t pbm = file.size() >= 12 && file.compare(8, 4, "PBM ") == 0;
    // Armed only after the file is open, so that opening it does not use up the count, and
    // switched off again after the read.
    os_FailNthAlloc(a.failAlloc);
    d.rc = fmt_ReadIlbm(m.h, a.flags, pbm, a.callerPalette, a.key, &d.transparent, &d.width, &d.height, &d.depth,
                        &d.pixels, &d.palette, a.collectRanges ? d.ranges : nullptr,
                        a.collectRanges ? &d.rangeCount : nullptr);
    os_FailNthAlloc(0);
}

}  // namespace ilbmtest
