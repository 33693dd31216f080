// The GIF LZW codec against giflib in both directions, the encoder's byte layout, and the
// decoder on hand-made code streams: the lenient cases, broken streams and what it leaves unread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/image/fmt_lzw.h"
#include "vm/err/err_codes.h"

#include "formats/gif_fixture.h"

namespace {

using namespace giftest;
using mvtest::TempDir;

struct Decoded {
    std::vector<uint8_t> pens;          // in display order, rows of width
    std::vector<uint32_t> rows;         // the rows in the order they came
    std::vector<uint32_t> counts;       // the pens of each delivered row
    uint32_t width = 0;
};

void collect(void *user, uint32_t row, const uint8_t *pens, uint32_t count)
{
    Decoded *d = static_cast<Decoded *>(user);
    d->rows.push_back(row);
    d->counts.push_back(count);
    const size_t need = static_cast<size_t>(row + 1) * d->width;
    if (d->pens.size() < need)
        d->pens.resize(need);
    std::memcpy(d->pens.data() + static_cast<size_t>(row) * d->width, pens, count);
}

// Decodes image data (from the minimum code size on) followed by the marker byte 'X'. *after gets
// the byte the file stands at afterwards. The data is also decoded row by row and only checked:
// the three ways must agree.
int32_t decodeBytes(const TempDir &dir, const Bytes &data, uint32_t width, uint32_t height, Decoded &out,
                    int32_t *after = nullptr, bool interlaced = false)
{
    const std::string path = writeTemp(dir, "data.lzw", data + "X");
    OpenFile f(path);
    EXPECT_NE(f.h, nullptr);
    out.width = width;
    const int32_t ok = fmt_LzwDecode(f.h, width, height, interlaced ? 1 : 0, collect, &out);
    const int32_t at = file_GetC(f.h);
    if (after)
        *after = at;

    OpenFile rowsFile(path);
    Decoded rows;
    rows.width = width;
    EXPECT_EQ(fmt_LzwDecodeRows(rowsFile.h, width, height, interlaced ? 1 : 0, collect, &rows), ok);
    if (ok) {
        EXPECT_EQ(file_GetC(rowsFile.h), at);
    }
    EXPECT_TRUE(rows.pens == out.pens && rows.rows == out.rows && rows.counts == out.counts)
        << "the row decoder differs";

    OpenFile checkFile(path);
    EXPECT_EQ(fmt_LzwDecode(checkFile.h, width, height, interlaced ? 1 : 0, nullptr, nullptr), ok);
    if (ok) {
        EXPECT_EQ(file_GetC(checkFile.h), at);
    }
    return ok;
}

// Packs a code stream with the code sizes a GIF decoder expects: every code after the first one
// following a clear makes a table entry, and the size grows once the next free code passes
// 2^size - 1, up to 12 bits.
Bytes packStream(uint32_t minSize, const std::vector<uint32_t> &codes)
{
    const uint32_t clear = 1u << minSize;
    CodePacker p;
    uint32_t size = minSize + 1;
    uint32_t next = clear + 2;
    bool first = true;
    for (uint32_t code : codes) {
        p.put(code, size);
        if (code == clear) {
            size = minSize + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (code == clear + 1)
            break;
        if (first) {
            first = false;
            continue;
        }
        if (next < 4096) {
            ++next;
            if (next > (1u << size) - 1 && size < 12)
                ++size;
        }
    }
    return p.finish();
}

Bytes imageData(uint32_t minSize, const Bytes &packed)
{
    return Bytes(1, static_cast<char>(minSize)) + subBlocks(packed);
}

// A one-image GIF around image data, with a greyscale table of 2^depth.
Bytes wrapImage(uint32_t width, uint32_t height, uint32_t depth, const Bytes &data)
{
    std::vector<uint32_t> grey;
    for (uint32_t i = 0; i < (1u << depth); ++i)
        grey.push_back(i * 0x010101u);
    GifBuilder b;
    b.header(width, height, depth, grey).descriptor(0, 0, width, height).raw(data).trailer();
    return b.out;
}

// ---------------------------------------------------------------------------------------------
// Against giflib

TEST(LzwCodec, RectanglesEncodedHereDecodeAlikeInGiflib)
{
    TempDir dir;
    for (uint32_t depth = 1; depth <= 8; ++depth) {
        const uint32_t width = 397, height = 311;  // many table fills at every depth
        const std::vector<uint8_t> pens = testPens(width, height, depth, depth);
        const Bytes data = encodeHere(dir, fmt_LzwMinCodeSize(depth), pens, width, height);
        std::vector<std::vector<uint8_t>> images;
        ASSERT_TRUE(giflibDecode(wrapImage(width, height, depth, data), images)) << "depth " << depth;
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0] == pens) << "depth " << depth;
    }
}

TEST(LzwCodec, RectanglesEncodedByGiflibDecodeAlikeHere)
{
    TempDir dir;
    for (uint32_t depth = 1; depth <= 8; ++depth) {
        const uint32_t width = 389, height = 301;
        const std::vector<uint8_t> pens = testPens(width, height, depth, 100 + depth);
        const Bytes gif = giflibEncode(pens, width, height, depth);
        ASSERT_FALSE(gif.empty());
        // Screen descriptor, the table, then the image descriptor of 10 bytes.
        const size_t dataAt = 13 + 3 * (size_t{1} << depth) + 10;
        ASSERT_EQ(gif[dataAt - 10], '\x2C');
        Decoded d;
        int32_t after = 0;
        ASSERT_EQ(decodeBytes(dir, gif.substr(dataAt, gif.size() - 1 - dataAt), width, height, d, &after), 1)
            << "depth " << depth;
        EXPECT_TRUE(d.pens == pens) << "depth " << depth;
        EXPECT_EQ(after, 'X');
    }
}

TEST(LzwCodec, OddShapesRoundTripThroughGiflib)
{
    TempDir dir;
    struct Shape {
        uint32_t width, height, depth;
    } shapes[] = {{1, 1, 1}, {1, 5000, 2}, {5000, 1, 8}, {3, 3, 4}, {64, 64, 8}, {2, 2, 1}};
    for (const Shape &s : shapes) {
        const std::vector<uint8_t> pens = testPens(s.width, s.height, s.depth, s.width * 7 + s.height);
        const Bytes data = encodeHere(dir, fmt_LzwMinCodeSize(s.depth), pens, s.width, s.height);
        std::vector<std::vector<uint8_t>> images;
        ASSERT_TRUE(giflibDecode(wrapImage(s.width, s.height, s.depth, data), images));
        EXPECT_TRUE(images[0] == pens) << s.width << "x" << s.height;
        Decoded d;
        ASSERT_EQ(decodeBytes(dir, data, s.width, s.height, d), 1);
        EXPECT_TRUE(d.pens == pens) << s.width << "x" << s.height;
    }
}

// ---------------------------------------------------------------------------------------------
// The encoder's bytes

// The codes of encoded image data, read with the sizes a GIF decoder uses (see packStream), up to
// the end code.
std::vector<uint32_t> codesOf(const Bytes &data)
{
    const uint32_t minSize = static_cast<uint8_t>(data[0]);
    Bytes packed;
    for (size_t at = 1; at < data.size() && data[at] != 0; at += 1 + static_cast<uint8_t>(data[at]))
        packed += data.substr(at + 1, static_cast<uint8_t>(data[at]));
    const uint32_t clear = 1u << minSize;
    std::vector<uint32_t> codes;
    uint64_t acc = 0;
    uint32_t bits = 0, size = minSize + 1, next = clear + 2;
    bool first = true;
    size_t at = 0;
    for (;;) {
        while (bits < size && at < packed.size()) {
            acc |= static_cast<uint64_t>(static_cast<uint8_t>(packed[at++])) << bits;
            bits += 8;
        }
        if (bits < size)
            return codes;
        const uint32_t code = static_cast<uint32_t>(acc & ((1u << size) - 1));
        acc >>= size;
        bits -= size;
        codes.push_back(code);
        if (code == clear) {
            size = minSize + 1;
            next = clear + 2;
            first = true;
        } else if (code == clear + 1) {
            return codes;
        } else if (first) {
            first = false;
        } else if (next < 4096 && ++next > (1u << size) - 1 && size < 12) {
            ++size;
        }
    }
}

TEST(LzwEncoder, AFullTableIsClearedAfterTheNextCode)
{
    TempDir dir;
    for (uint32_t depth : {2u, 8u}) {
        const uint32_t clear = 1u << depth;
        const std::vector<uint8_t> pens = testPens(300, 200, depth, 77);
        const std::vector<uint32_t> codes = codesOf(encodeHere(dir, depth, pens, 300, 200));
        ASSERT_GT(codes.size(), 5000u);
        EXPECT_EQ(codes[0], clear);
        // Codes clear + 2 to 4095 are made by as many codes, one more code follows, then the clear.
        size_t second = 1;
        while (second < codes.size() && codes[second] != clear)
            ++second;
        ASSERT_LT(second, codes.size());
        EXPECT_EQ(second - 1, 4095 - clear) << "depth " << depth;
        EXPECT_EQ(codes.back(), clear + 1);
        for (uint32_t code : codes)
            ASSERT_LT(code, 4096u);
    }
}

TEST(LzwEncoder, FullSubBlocksHold254Bytes)
{
    TempDir dir;
    const std::vector<uint8_t> pens = testPens(300, 200, 8, 5);
    const Bytes data = encodeHere(dir, 8, pens, 300, 200);
    ASSERT_EQ(data[0], '\x08');
    size_t at = 1;
    std::vector<uint32_t> lengths;
    while (at < data.size()) {
        const uint32_t n = static_cast<uint8_t>(data[at]);
        lengths.push_back(n);
        at += 1 + n;
        if (n == 0)
            break;
    }
    EXPECT_EQ(at, data.size());
    ASSERT_GT(lengths.size(), 3u);
    EXPECT_EQ(lengths.back(), 0u);
    for (size_t i = 0; i + 2 < lengths.size(); ++i)
        EXPECT_EQ(lengths[i], 254u) << "sub-block " << i;
    EXPECT_GT(lengths[lengths.size() - 2], 0u);
    EXPECT_LE(lengths[lengths.size() - 2], 254u);
}

TEST(LzwEncoder, MinimumCodeSize8StartsWithTheClearCodeIn9Bits)
{
    TempDir dir;
    const std::vector<uint8_t> pens = {7, 7, 7, 200};
    const Bytes data = encodeHere(dir, 8, pens, 4, 1);
    ASSERT_GE(data.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(data[0]), 8);
    EXPECT_EQ(static_cast<uint8_t>(data[2]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(data[3]) & 1, 1);
}

TEST(LzwEncoder, AnEmptyRectangleIsClearZeroEnd)
{
    TempDir dir;
    for (uint32_t m = 2; m <= 8; ++m) {
        CodePacker p;
        p.put(1u << m, m + 1);
        p.put(0, m + 1);
        p.put((1u << m) + 1, m + 1);
        const Bytes expected = Bytes(1, static_cast<char>(m)) + subBlocks(p.finish());
        EXPECT_EQ(encodeHere(dir, m, {}, 0, 0), expected) << "m " << m;
        EXPECT_EQ(encodeHere(dir, m, {}, 5, 0), expected) << "m " << m;
    }
    // m = 2 spelled out: 100, 000, 101 from the low bits up.
    EXPECT_EQ(encodeHere(dir, 2, {}, 0, 0), Bytes("\x02\x02\x44\x01\x00", 5));
}

TEST(LzwEncoder, DepthOneUsesThreeBitCodes)
{
    TempDir dir;
    EXPECT_EQ(fmt_LzwMinCodeSize(1), 2u);
    EXPECT_EQ(fmt_LzwMinCodeSize(2), 2u);
    EXPECT_EQ(fmt_LzwMinCodeSize(5), 5u);
    const std::vector<uint8_t> pens = {1, 0, 1, 1};
    const Bytes data = encodeHere(dir, fmt_LzwMinCodeSize(1), pens, 4, 1);
    // clear 4, then 1, 0 as 3-bit codes.
    EXPECT_EQ(static_cast<uint8_t>(data[0]), 2);
    const uint32_t bits = static_cast<uint8_t>(data[2]) | (static_cast<uint8_t>(data[3]) << 8);
    EXPECT_EQ(bits & 7, 4u);
    EXPECT_EQ((bits >> 3) & 7, 1u);
    EXPECT_EQ((bits >> 6) & 7, 0u);
    Decoded d;
    ASSERT_EQ(decodeBytes(dir, data, 4, 1, d), 1);
    EXPECT_EQ(d.pens, pens);
}

TEST(LzwEncoder, PensBeyondTheTableStayDecodable)
{
    TempDir dir;
    const std::vector<uint8_t> pens = {1, 9, 3, 250};
    const Bytes data = encodeHere(dir, 2, pens, 4, 1);
    Decoded d;
    ASSERT_EQ(decodeBytes(dir, data, 4, 1, d), 1);
    EXPECT_EQ(d.pens, (std::vector<uint8_t>{1, 1, 3, 2}));
}

// ---------------------------------------------------------------------------------------------
// The decoder on hand-made streams (minimum code size 2: clear 4, end 5, first free code 6)

TEST(LzwDecoder, CodesAtOrAboveTheNextFreeCodeRepeatThePreviousString)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::vector<uint32_t> codes;
        std::vector<uint8_t> pens;
    } cases[] = {
        {"code equal to N", {4, 1, 6, 5}, {1, 1, 1}},
        {"code above N", {4, 1, 7, 5}, {1, 1, 1}},
        {"longer strings", {4, 1, 2, 7, 9, 5}, {1, 2, 2, 2, 2, 2, 2}},
        {"no clear first", {2, 3, 6, 5}, {2, 3, 2, 3}},
    };
    for (const Case &c : cases) {
        Decoded d;
        const uint32_t n = static_cast<uint32_t>(c.pens.size());
        ASSERT_EQ(decodeBytes(dir, imageData(2, packStream(2, c.codes)), n, 1, d), 1) << c.name;
        EXPECT_EQ(d.pens, c.pens) << c.name;
    }
}

TEST(LzwDecoder, AFullTableKeeps12BitCodesUntilAClear)
{
    TempDir dir;
    // 5000 root codes and no clear: the table fills at 4096 and the last ~900 codes stay 12 bits.
    std::vector<uint32_t> codes = {4};
    std::vector<uint8_t> pens;
    for (uint32_t i = 0; i < 5000; ++i) {
        codes.push_back(i % 3);
        pens.push_back(static_cast<uint8_t>(i % 3));
    }
    // A clear then starts again at 3 bits.
    codes.push_back(4);
    for (uint32_t i = 0; i < 20; ++i) {
        codes.push_back(3 - i % 4);
        pens.push_back(static_cast<uint8_t>(3 - i % 4));
    }
    codes.push_back(5);
    Decoded d;
    ASSERT_EQ(decodeBytes(dir, imageData(2, packStream(2, codes)), 251, 20, d), 1);
    EXPECT_EQ(d.pens, pens);
}

TEST(LzwDecoder, MinimumCodeSizeOneGrowsByPowersOfTwo)
{
    TempDir dir;
    std::vector<uint32_t> codes = {2};
    std::vector<uint8_t> pens;
    for (uint32_t i = 0; i < 300; ++i) {
        codes.push_back(i % 2);
        pens.push_back(static_cast<uint8_t>(i % 2));
    }
    codes.push_back(3);
    Decoded d;
    ASSERT_EQ(decodeBytes(dir, imageData(1, packStream(1, codes)), 300, 1, d), 1);
    EXPECT_EQ(d.pens, pens);
}

TEST(LzwDecoder, BrokenStreamsFailTheFrame)
{
    TempDir dir;
    const Bytes good = packStream(2, {4, 1, 2, 3, 0, 5});  // 4 pens
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"code size above 8", Bytes("\x09", 1) + subBlocks(good)},
        {"no minimum code size", Bytes()},
        {"end code before the last pen", imageData(2, packStream(2, {4, 1, 2, 5}))},
        {"zero-length sub-block before the last pen", imageData(2, packStream(2, {4, 1, 2}))},
        {"sub-block cut short", Bytes("\x02\x0A", 2) + good},
        {"end of file before the last pen", Bytes("\x02", 1) + subBlocks(packStream(2, {4, 1, 2}), 255, false)},
        // The first code after the clear is no root and makes entry 6 its own prefix; expanding
        // it then runs past the cap.
        {"corrupt chain", imageData(2, packStream(2, {4, 6, 6, 6, 6, 5}))},
    };
    for (const Case &c : cases) {
        const std::string path = writeTemp(dir, "broken.lzw", c.data);
        const uint32_t height = c.data.empty() ? 1 : 100;
        // Decoded whole, row by row, or only checked: the same failure.
        for (int way = 0; way < 3; ++way) {
            Decoded d;
            OpenFile f(path);
            d.width = 4;
            const int32_t ok = way == 1 ? fmt_LzwDecodeRows(f.h, 4, height, 0, collect, &d)
                                        : fmt_LzwDecode(f.h, 4, height, 0, way == 2 ? nullptr : collect, &d);
            EXPECT_EQ(ok, 0) << c.name << " way " << way;
        }
    }
}

TEST(LzwDecoder, PensBeforeAFailureAreDelivered)
{
    TempDir dir;
    Decoded d;
    // 6 of 8 pens, then the end code.
    ASSERT_EQ(decodeBytes(dir, imageData(2, packStream(2, {4, 1, 2, 3, 0, 1, 2, 5})), 4, 2, d), 0);
    EXPECT_EQ(d.rows, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(d.counts, (std::vector<uint32_t>{4, 2}));
    EXPECT_EQ(d.pens, (std::vector<uint8_t>{1, 2, 3, 0, 1, 2, 0, 0}));
}

TEST(LzwDecoder, WhatFollowsTheLastPenIsSkippedByItsSubBlocks)
{
    TempDir dir;
    // 4 pens; after them: nothing, the end code, a zero-length sub-block, or more codes and a
    // sub-block of bytes that look like blocks of the file.
    const Bytes exact = packStream(2, {4, 1, 2, 3, 0});
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"terminator right after", imageData(2, exact)},
        {"end code", imageData(2, packStream(2, {4, 1, 2, 3, 0, 5}))},
        {"more codes", imageData(2, packStream(2, {4, 1, 2, 3, 0, 1, 1, 1, 1, 1, 1, 1, 1, 5}))},
        {"junk sub-blocks", Bytes("\x02", 1) + subBlocks(exact + Bytes("\x3B\x2C\x21\x00\x3B", 5), 2)},
    };
    for (const Case &c : cases) {
        Decoded d;
        int32_t after = 0;
        ASSERT_EQ(decodeBytes(dir, c.data, 4, 1, d, &after), 1) << c.name;
        EXPECT_EQ(d.pens, (std::vector<uint8_t>{1, 2, 3, 0})) << c.name;
        EXPECT_EQ(after, 'X') << c.name;
        // Checking the data without making pens leaves the file at the same place.
        OpenFile f(writeTemp(dir, "check.lzw", c.data + "X"));
        ASSERT_EQ(fmt_LzwDecode(f.h, 4, 1, 0, nullptr, nullptr), 1) << c.name;
        EXPECT_EQ(file_GetC(f.h), 'X') << c.name;
    }
    // The file may also end right after the last pen's sub-block.
    const std::string path = writeTemp(dir, "unterminated.lzw", Bytes("\x02", 1) + subBlocks(exact, 255, false));
    OpenFile f(path);
    Decoded d;
    d.width = 4;
    EXPECT_EQ(fmt_LzwDecode(f.h, 4, 1, 0, collect, &d), 1);
    EXPECT_EQ(d.pens, (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST(LzwDecoder, AnEmptyImageReadsNoCodes)
{
    TempDir dir;
    for (uint32_t w : {0u, 3u}) {
        Decoded d;
        int32_t after = 0;
        // Data that would fail if a code were read.
        ASSERT_EQ(decodeBytes(dir, Bytes("\x02\x01\xFF\x00", 4), w, w ? 0 : 5, d, &after), 1);
        EXPECT_TRUE(d.rows.empty());
        EXPECT_EQ(after, 'X');
    }
}

TEST(LzwCodec, AFrameTooLargeForOneBufferDecodesRowByRow)
{
    TempDir dir;
    // 4100 x 4100 pens lie above the decoder's whole-frame buffer: they go row by row.
    const uint32_t width = 4100, height = 4100;
    std::vector<uint8_t> pens(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pens.size(); ++i)
        pens[i] = static_cast<uint8_t>((i % 4099) % 7 == 0 ? i % 251 : (i / 5000) & 0xFF);
    const Bytes data = encodeHere(dir, 8, pens, width, height);
    Decoded d;
    int32_t after = 0;
    ASSERT_EQ(decodeBytes(dir, data, width, height, d, &after), 1);
    EXPECT_EQ(d.rows.size(), height);
    EXPECT_TRUE(d.pens == pens);
    EXPECT_EQ(after, 'X');
    std::vector<std::vector<uint8_t>> images;
    ASSERT_TRUE(giflibDecode(wrapImage(width, height, 8, data), images));
    EXPECT_TRUE(images[0] == pens);
}

TEST(LzwDecoder, InterlacedRowsComeInFourPasses)
{
    TempDir dir;
    struct Case {
        uint32_t height;
        std::vector<uint32_t> rows;
    } cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {5, {0, 4, 2, 1, 3}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const Case &c : cases) {
        // Row k of the stream is all pen k % 4.
        std::vector<uint8_t> stream;
        for (uint32_t k = 0; k < c.height; ++k)
            stream.insert(stream.end(), 2, static_cast<uint8_t>(k % 4));
        Decoded d;
        ASSERT_EQ(decodeBytes(dir, encodeHere(dir, 2, stream, 2, c.height), 2, c.height, d, nullptr, true), 1);
        EXPECT_EQ(d.rows, c.rows) << "height " << c.height;
        for (uint32_t k = 0; k < c.height; ++k)
            EXPECT_EQ(d.pens[c.rows[k] * 2], k % 4) << "height " << c.height << " stream row " << k;
    }
}

}  // namespace

// A write that falls short is reported, not taken for a finished stream: a handle that takes no
// bytes at all (opened for reading) fails on the first byte, a full device once the stream's
// buffer goes out.
TEST(LzwEncoder, AShortWriteIsAnError)
{
    TempDir dir;
    std::vector<uint8_t> noise(512 * 512);
    uint32_t x = 12345;
    for (uint8_t &pen : noise) {
        x = x * 1103515245u + 12345u;
        pen = static_cast<uint8_t>(x >> 16);
    }
    const std::string existing = dir / "existing";
    mvtest::writeFile(existing, "x");
    struct Case {
        const char *name;
        uint32_t mode;
        uint32_t width, height;
    } cases[] = {
        {existing.c_str(), FILEMODE_READ, 4, 1},
        {existing.c_str(), FILEMODE_READ, 512, 512},
        {"/dev/full", FILEMODE_WRITE, 512, 512},
    };
    for (const Case &c : cases) {
        FileHandle *h = file_Open(c.name, c.mode, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(fmt_LzwEncode(h, 8, noise.data(), c.width, c.height, c.width), ERR_WRITE)
            << c.name << " " << c.width << "x" << c.height;
        file_Close(h);
    }
}
