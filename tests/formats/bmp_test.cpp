// The BMP reader against netpbm's bmptopnm, its RLE8 escapes and limits, and the writer read back
// by bmptopnm and ImageMagick.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "formats/image/fmt_bmp.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

#include "formats/image_tools.h"

using namespace imgtest;

namespace {

// Holds the results of one read. It starts with rc at -1, so a read that never ran can't pass for
// success. The destructor hands both buffers to os_Free, null ones included after a refusal, so
// use a fresh object for each read and don't copy one: a copy would free the same buffers twice.
struct Decoded {
    int32_t rc = -1;
    int32_t width = 0, height = 0;
    uint32_t depth = 0;
    void *pixels = nullptr;
    uint32_t *palette = nullptr;
    ~Decoded()
    {
        os_Free(pixels);
        os_Free(palette);
    }
    // The same buffer seen two ways: 32-bit words by default, or one byte per pixel when the read
    // was given FMTREAD_PENS. Use the accessor that matches the flags, since nothing here checks
    // it.
    const uint32_t *words() const { return static_cast<const uint32_t *>(pixels); }
    const uint8_t *pens() const { return static_cast<const uint8_t *>(pixels); }
};

// Results come back through d because a function using ASSERT_NE must return void. That assertion
// leaves only this helper, not the calling test, so callers must check d.rc themselves; it is
// still -1 in that case.
void readBmp(const Bytes &file, uint32_t flags, Decoded &d, uint32_t failAlloc = 0)
{
    MemFile m(file);
    ASSERT_NE(m.h, nullptr);
    // Armed only after the MemFile exists, so the count starts with the reader's own allocations,
    // and reset straight after the call so that later code can't hit the failure.
    os_FailNthAlloc(failAlloc);
    d.rc = fmt_ReadBmp(m.h, flags, &d.width, &d.height, &d.depth, &d.pixels, &d.palette);
    os_FailNthAlloc(0);
}

// Fills whole rows, padding included, with random bytes, so a reader that took padding for pixels
// would show up. A nonzero penLimit keeps 8-bit pens, or both nibbles of a 4-bit byte, inside the
// palette: with 40 entries, byte 200 becomes pen 0.
Bytes randomRows(uint32_t rowBytes, uint32_t height, unsigned seed, uint32_t penLimit = 0, uint32_t bits = 8)
{
    std::mt19937 rng(seed);
    Bytes b;
    for (uint32_t i = 0; i < rowBytes * height; ++i) {
        uint32_t v = rng() & 0xFF;
        if (penLimit && bits == 8)
            v %= penLimit;
        if (penLimit && bits == 4)
            v = ((v >> 4) % penLimit) << 4 | ((v & 15) % penLimit);
        b += static_cast<char>(v);
    }
    return b;
}

// Entries keep only their low 24 bits, so they compare directly with decoded words, whose top byte
// is 0.
std::vector<uint32_t> randomPalette(uint32_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(n);
    for (auto &c : p)
        c = rng() & 0xFFFFFF;
    return p;
}

}  // namespace

// Each depth, made byte by byte, decodes as bmptopnm decodes it, to words and (palette files) to
// pens with the palette.
TEST(BmpReader, DepthsMatchBmptopnm)
{
    struct Case {
        uint32_t bits, width, height, paletteEntries, coloursUsed;
    };
    // The widths include rows that end inside a byte (13 pixels at 1 bit, 7 at 4 bits) and rows
    // that need padding. Palette sizes are given both as 0 colours used with a full table and as
    // an explicit count, with 40 entries as the short table.
    const Case cases[] = {
        {1, 13, 5, 2, 0}, {1, 1, 3, 2, 2}, {4, 7, 4, 16, 0}, {4, 8, 3, 16, 16}, {8, 9, 6, 256, 0},
        {8, 5, 2, 40, 40}, {24, 3, 4, 0, 0}, {24, 6, 5, 0, 0}, {32, 5, 3, 0, 0},
    };
    mvtest::TempDir dir;
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height);
        // Rows round up to a multiple of 4 bytes: 13 pixels of 1 bit take 4 bytes, and 3 pixels of
        // 24 bits are 72 bits, which take 12 bytes rather than 9.
        const uint32_t rowBytes = ((c.width * c.bits + 31) / 32) * 4;
        const auto palette = randomPalette(c.paletteEntries, seed);
        const Bytes file = bmpFile(c.width, c.height, c.bits, palette,
                                   randomRows(rowBytes, c.height, seed + 100, c.paletteEntries, c.bits), 0,
                                   c.coloursUsed);
        ++seed;
        const std::string path = dir / "in.bmp";
        mvtest::writeFile(path, file);
        // The shell's || looks at the last command of the pipe, so if ppmtoppm fails, the plain
        // bmptopnm output is used instead.
        const Picture ref = netpbmOf("bmptopnm -quiet " + path + " | ppmtoppm 2>/dev/null || bmptopnm -quiet " + path);
        Decoded words;
        readBmp(file, 0, words);
        ASSERT_EQ(words.rc, 0);
        EXPECT_EQ(words.depth, c.bits);
        EXPECT_TRUE(samePixels(words.words(), words.width, words.height, ref, 0, false));
        for (uint32_t i = 0; i < c.width * c.height; ++i)
            ASSERT_EQ(words.words()[i] >> 24, 0u) << "the reader writes alpha 0";
        if (c.bits <= 8) {
            Decoded pens;
            readBmp(file, FMTREAD_PENS | FMTREAD_PALETTE, pens);
            ASSERT_EQ(pens.rc, 0);
            ASSERT_NE(pens.palette, nullptr);
            // bmptopnm yields colours, not pen numbers, so each pen is looked up in the returned
            // palette before comparing.
            for (uint32_t i = 0; i < c.width * c.height; ++i)
                ASSERT_EQ(pens.palette[pens.pens()[i]], ref.pixels[i] & 0xFFFFFF) << i;
            // The returned palette has 256 entries whatever the file holds; those past the file's
            // table must be 0, such as 40 to 255 in the 40-colour case.
            for (uint32_t i = 0; i < 256; ++i)
                ASSERT_EQ(pens.palette[i], i < palette.size() ? palette[i] : 0u) << i;
        } else {
            Decoded pens;
            readBmp(file, FMTREAD_PENS, pens);
            EXPECT_EQ(pens.rc, ERR_NOPALETTE);
            EXPECT_EQ(pens.pixels, nullptr);
        }
    }
}

TEST(BmpReader, SixteenBitsAreFiveSixFive)
{
    Bytes data;
    // Red, green and blue at full strength, then white. Five bits shift up by 3 and six by 2 with
    // the low bits left 0, so 31 becomes 0xF8 and 63 becomes 0xFC, and white reads as F8FCF8
    // rather than FFFFFF.
    for (uint32_t v : {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu})
        put16le(data, v);
    Decoded d;
    readBmp(bmpFile(4, 1, 16, {}, data, 3), 0, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.depth, 16u);
    const uint32_t want[] = {0x00F80000, 0x0000FC00, 0x000000F8, 0x00F8FCF8};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.words()[i], want[i]) << i;
}

TEST(BmpReader, ColoursUsedBoundsThePalette)
{
    // A 4-bit file with two colours used: pens 2 to 15 are black.
    Decoded d;
    // The high nibble is the left pixel, so 01 23 gives pens 0, 1, 2, 3, and two zero bytes pad
    // the row to 4. The explicit length keeps those zeros in the string.
    readBmp(bmpFile(4, 1, 4, {0x112233, 0x445566}, Bytes("\x01\x23\0\0", 4), 0, 2), FMTREAD_PALETTE, d);
    ASSERT_EQ(d.rc, 0);
    const uint32_t want[] = {0x112233, 0x445566, 0, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.words()[i], want[i]) << i;
    ASSERT_NE(d.palette, nullptr);
    EXPECT_EQ(d.palette[2], 0u);
}

TEST(BmpReader, PaletteFollowsTheInfoHeader)
{
    // ImageMagick writes 124-byte headers: the palette lies behind them, not at offset 54.
    mvtest::TempDir dir;
    const std::string path = dir / "v5.bmp";
    mvtest::run("convert -size 4x2 xc:'#102030' -fill '#C0A080' -draw 'point 1,0' -type palette BMP:" + path);
    const Bytes file = mvtest::readFile(path);
    ASSERT_GT(file.size(), 54u);
    // Byte 14 is the low byte of the info header's size. Checking it makes sure the file really
    // has the long header; its palette then starts at 14 + 124 = 138.
    ASSERT_EQ(static_cast<unsigned char>(file[14]), 124);
    const Picture ref = netpbmOf("bmptopnm -quiet " + path);
    Decoded d;
    readBmp(file, 0, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_TRUE(samePixels(d.words(), d.width, d.height, ref));
}

TEST(BmpReader, RefusalsAndProbe)
{
    // Two rows of one 24-bit pixel, each 3 bytes padded to 4.
    const Bytes rows(4 * 2, '\0');
    struct Case {
        const char *what;
        Bytes file;
        uint32_t flags;
        int32_t rc;
    };
    Bytes tooWide = bmpFile(1, 1, 24, {}, rows);
    // The width sits at offset 18, after the 14-byte file header and the 4-byte header size, in
    // little-endian order, so these bytes read as 0x80000000.
    tooWide.replace(18, 4, Bytes("\0\0\0\x80", 4));  // 2^31 columns
    Bytes notBm = bmpFile(1, 2, 24, {}, rows);
    notBm[1] = 'A';
    // A file too short to read gives ERR_READ, while one that reads but has unsupported contents
    // gives ERR_LOADPICTURE2. Asking for pens of a direct-colour file has its own code,
    // ERR_NOPALETTE.
    const Case cases[] = {
        {"top-down", bmpFile(1, -2, 24, {}, rows), 0, ERR_LOADPICTURE2},
        {"height 0", bmpFile(1, 0, 24, {}, rows), 0, ERR_LOADPICTURE2},
        {"no BM", notBm, 0, ERR_LOADPICTURE2},
        {"2 bits", bmpFile(1, 2, 2, {0, 0, 0, 0}, rows), 0, ERR_LOADPICTURE2},
        {"pens of 24 bits", bmpFile(1, 2, 24, {}, rows), FMTREAD_PENS, ERR_NOPALETTE},
        {"2^31 pixels", tooWide, 0, ERR_LOADPICTURE2},
        {"one byte", Bytes("B"), 0, ERR_READ},
    };
    for (const Case &c : cases) {
        Decoded d;
        readBmp(c.file, c.flags, d);
        EXPECT_EQ(d.rc, c.rc) << c.what;
        EXPECT_EQ(d.pixels, nullptr) << c.what;
        EXPECT_EQ(d.palette, nullptr) << c.what;
    }
    // The probe reports a top-down height with its sign and allocates nothing.
    Decoded p;
    // Three 24-bit pixels need 12 bytes a row, 24 in all, but only 8 are supplied: the probe must
    // succeed from the headers alone.
    readBmp(bmpFile(3, -2, 24, {}, rows), FMTREAD_PROBE, p);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.height, -2);
    EXPECT_EQ(p.depth, 24u);
    EXPECT_EQ(p.pixels, nullptr);
}

TEST(BmpReader, PaletteAloneWithNoPixels)
{
    const auto palette = randomPalette(256, 7);
    Decoded d;
    // With FMTREAD_NOPIXELS the pixel pointer stays null, yet the palette, size and depth are
    // still filled in.
    readBmp(bmpFile(3, 2, 8, palette, Bytes(8, '\1')), FMTREAD_PENS | FMTREAD_NOPIXELS | FMTREAD_PALETTE, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.pixels, nullptr);
    ASSERT_NE(d.palette, nullptr);
    EXPECT_EQ(d.palette[255], palette[255]);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.depth, 8u);
}

TEST(BmpReader, AllocationFailuresLeaveNothing)
{
    const Bytes file = bmpFile(5, 3, 8, randomPalette(256, 3), randomRows(8, 3, 4));
    // Fails the first allocation, then the second, and so on. The loop doesn't assume how many the
    // reader makes: once n exceeds that number the read succeeds and nothing is checked. A failure
    // after one buffer was obtained must still leave both pointers null.
    for (uint32_t n = 1; n <= 6; ++n) {
        Decoded d;
        readBmp(file, FMTREAD_PALETTE, d, n);
        if (d.rc != 0) {
            EXPECT_EQ(d.rc, ERR_MEM) << n;
            EXPECT_EQ(d.pixels, nullptr);
            EXPECT_EQ(d.palette, nullptr);
        }
    }
}

// RLE8 streams with every escape, as pens top row first.
TEST(BmpReader, Rle8Escapes)
{
    // The data starts with the bottom row, while pens lists the top row first. Pixels that the
    // stream never writes are expected as pen 0. Only the last case sets fileSize.
    struct Case {
        const char *what;
        uint32_t width, height;
        Bytes data;
        std::vector<uint8_t> pens;
        int64_t fileSize = -1;
    };
    // Builds the stream from a list of numbers, so zero bytes need no explicit length as they
    // would in a string literal.
    auto B = [](std::initializer_list<int> v) {
        Bytes b;
        for (int x : v)
            b += static_cast<char>(x);
        return b;
    };
    // In the first case 2,5 2,6 fills the bottom row with 5 5 6 6, 0,0 moves up, and 3,7 writes 7
    // 7 7, leaving the last pixel 0. A delta is 0,2,dx,dy: in "delta up" one pixel is written,
    // then 1,2 moves from column 1 to column 2 and two rows up, so the 6 lands at the top right.
    // In the last case the size is the headers' 54 bytes, 256 palette entries of 4, and 2 bytes of
    // data.
    const std::vector<Case> cases = {
        {"runs and end of line", 4, 2, B({2, 5, 2, 6, 0, 0, 3, 7, 0, 1}), {7, 7, 7, 0, 5, 5, 6, 6}},
        {"end of bitmap on the third row", 2, 4, B({2, 1, 0, 0, 2, 2, 0, 0, 1, 3, 0, 1, 2, 9, 2, 9}),
         {0, 0, 3, 0, 2, 2, 1, 1}},
        {"delta within the row", 6, 1, B({1, 4, 0, 2, 3, 0, 2, 5, 0, 1}), {4, 0, 0, 0, 5, 5}},
        {"delta up", 3, 3, B({1, 4, 0, 2, 1, 2, 1, 6, 0, 1}), {0, 0, 6, 0, 0, 0, 4, 0, 0}},
        {"odd absolute run and its pad", 4, 1, B({0, 3, 1, 2, 3, 0, 1, 9, 0, 1}), {1, 2, 3, 9}},
        {"even absolute run", 4, 1, B({0, 4, 1, 2, 3, 4, 0, 1}), {1, 2, 3, 4}},
        // A run past the row buffer (4 columns here) is dropped there.
        {"run past the row", 3, 1, B({9, 8, 0, 1}), {8, 8, 8}},
        // An absolute run stops at the row buffer's end; its rest is read as codes (2,5: a run).
        {"absolute run past the row", 2, 1, B({0, 6, 1, 1, 1, 1, 2, 5, 0, 1}), {1, 1}},
        {"delta past the top", 2, 2, B({1, 3, 0, 2, 0, 200, 1, 4}), {0, 0, 3, 0}},
        // The data ends where the file size says: the second run is not read.
        {"file size bounds the data", 2, 1, B({1, 3, 1, 4}), {3, 0}, 54 + 1024 + 2},
    };
    const auto palette = randomPalette(256, 11);
    for (const Case &c : cases) {
        Decoded d;
        readBmp(bmpFile(c.width, c.height, 8, palette, c.data, 1, 0, c.fileSize), FMTREAD_PENS, d);
        ASSERT_EQ(d.rc, 0) << c.what;
        std::vector<uint8_t> got(d.pens(), d.pens() + c.width * c.height);
        EXPECT_EQ(got, c.pens) << c.what;
        Decoded w;
        // The same stream is read again as words. Only the top left pixel is compared, enough to
        // show that the pens go through the palette.
        readBmp(bmpFile(c.width, c.height, 8, palette, c.data, 1, 0, c.fileSize), 0, w);
        ASSERT_EQ(w.rc, 0);
        EXPECT_EQ(w.words()[0], palette[c.pens[0]]) << c.what;
    }
}

TEST(BmpReader, Rle8MatchesBmptopnm)
{
    mvtest::TempDir dir;
    const auto palette = randomPalette(256, 5);
    // Well-formed rows of runs and absolute runs: what every decoder agrees on.
    Bytes data;
    std::mt19937 rng(9);
    const uint32_t width = 21, height = 7;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t x = 0;
        while (x < width) {
            // Capped at the columns left, so no run crosses the end of a row.
            const uint32_t n = std::min<uint32_t>(1 + rng() % 6, width - x);
            // An absolute run needs at least 3 pixels, because after a zero byte the counts 0, 1
            // and 2 mean end of line, end of bitmap and delta.
            if (n >= 3 && (rng() & 1)) {
                data += '\0';
                data += static_cast<char>(n);
                for (uint32_t i = 0; i < n; ++i)
                    data += static_cast<char>(rng() & 0xFF);
                // Absolute runs are padded to an even number of bytes; without this the next code
                // would be read one byte off.
                if (n & 1)
                    data += '\0';
            } else {
                data += static_cast<char>(n);
                data += static_cast<char>(rng() & 0xFF);
            }
            x += n;
        }
        data += Bytes(y + 1 == height ? "\0\1" : "\0\0", 2);
    }
    const Bytes file = bmpFile(width, height, 8, palette, data, 1);
    const std::string path = dir / "rle.bmp";
    mvtest::writeFile(path, file);
    const Picture ref = netpbmOf("bmptopnm -quiet " + path);
    Decoded d;
    readBmp(file, 0, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_TRUE(samePixels(d.words(), d.width, d.height, ref));
}

TEST(BmpWriter, PackPenRow)
{
    const uint8_t pens[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    // Filled with a nonzero pattern, so the zero low bits expected in a partly used last byte must
    // come from the call.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The leftmost pen goes to the highest bits: 1,0,1,1,0,0,1,0 packs to 0xB2, and the remaining
    // 1,1 to 0xC0.
    fmt_PackPenRow(pens, out, 10, 1);
    EXPECT_EQ(out[0], 0xB2);
    EXPECT_EQ(out[1], 0xC0);
    const uint8_t four[] = {3, 10, 15};
    fmt_PackPenRow(four, out, 3, 4);
    EXPECT_EQ(out[0], 0x3A);
    EXPECT_EQ(out[1], 0xF0);
    const uint8_t two[] = {3, 2, 1, 0, 1};
    fmt_PackPenRow(two, out, 5, 2);
    EXPECT_EQ(out[0], 0xE4);
    EXPECT_EQ(out[1], 0x40);
    out[0] = 0x55;
    fmt_PackPenRow(two, out, 5, 3);
    EXPECT_EQ(out[0], 0x55) << "other bit counts write nothing";
}

TEST(BmpWriter, TwentyFourBitsReadBack)
{
    mvtest::TempDir dir;
    const std::string path = dir / "two.bmp";
    // The top bytes differ on purpose: a 24-bit file has no room for them, so the comparisons rest
    // on the low 24 bits.
    const uint32_t two[] = {0xFF102030, 0x00405060, 0x12708090, 0x00A0B0C0};
    ASSERT_EQ(fmt_WriteBmp(path.c_str(), nullptr, nullptr, two, 2, 2, nullptr, nullptr, 24), 0);
    const Bytes file = mvtest::readFile(path);
    // 54 bytes of headers, two rows of 6 bytes padded to 8, and 2 zero bytes at the end, which the
    // size field at offset 2 counts as well.
    ASSERT_EQ(file.size(), 72u);
    EXPECT_EQ(static_cast<unsigned char>(file[2]), 72);
    EXPECT_EQ(file.substr(70), Bytes(2, '\0'));
    const Picture viaNetpbm = netpbmOf("bmptopnm -quiet " + path);
    EXPECT_TRUE(samePixels(two, 2, 2, viaNetpbm));
    const Picture viaMagick = netpbmOf("/usr/bin/convert " + path + " -depth 8 ppm:-");
    EXPECT_TRUE(samePixels(two, 2, 2, viaMagick));

    // An odd width: 9 data bytes and 3 of padding a row; read back by our own reader too.
    std::vector<uint32_t> px(3 * 5);
    for (uint32_t i = 0; i < px.size(); ++i)
        px[i] = i * 0x0A1B2C;
    const std::string odd = dir / "odd.bmp";
    ASSERT_EQ(fmt_WriteBmp(odd.c_str(), nullptr, nullptr, px.data(), 3, 5, nullptr, nullptr, 24), 0);
    EXPECT_EQ(mvtest::readFile(odd).size(), 54u + 12 * 5 + 2);
    EXPECT_TRUE(samePixels(px.data(), 3, 5, netpbmOf("bmptopnm -quiet " + odd)));
    Decoded d;
    readBmp(mvtest::readFile(odd), 0, d);
    ASSERT_EQ(d.rc, 0);
    for (uint32_t i = 0; i < px.size(); ++i)
        EXPECT_EQ(d.words()[i], px[i] & 0xFFFFFF);
}

TEST(BmpWriter, PensAtEachDepth)
{
    mvtest::TempDir dir;
    struct Case {
        int32_t depth;
        uint32_t bits, entries;
    };
    // Depths without a matching file format go up to the next one: 2 and 3 are stored as 4 bits, 5
    // as 8 bits. The palette is written in full for the stored bits, so depth 3 gives 16 entries
    // and a file of 54 + 64 + 32 + 2 = 152 bytes.
    const Case cases[] = {{1, 1, 2}, {2, 4, 16}, {3, 4, 16}, {4, 4, 16}, {5, 8, 256}, {8, 8, 256}};
    const uint32_t width = 11, height = 4;
    const auto palette = randomPalette(256, 21);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        EngineBitmap *pens = gfx_AllocPenPlane(width, height, 1);
        ASSERT_NE(pens, nullptr);
        uint8_t *rows = nullptr;
        int32_t bpr = 0;
        const uintptr_t lock = gfx_LockBitmap(pens, &rows, &bpr, 1);
        ASSERT_NE(lock, 0u);
        std::vector<uint32_t> want(width * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // The modulus keeps each pen below 2^depth, so it fits the packed bits and the
                // palette written.
                const uint8_t pen = static_cast<uint8_t>((x * 7 + y * 3) % (1u << c.depth));
                // The plane is indexed by its own bytes per row, which may exceed the width, while
                // want is packed without gaps.
                rows[y * bpr + x] = pen;
                want[y * width + x] = palette[pen];
            }
        gfx_UnlockBitmap(lock);
        const std::string path = dir / "pens.bmp";
        // The word pointer is null here and the pen plane with its palette is the source, the
        // reverse of the 24-bit calls. The plane is unlocked before the call and freed only after
        // it.
        ASSERT_EQ(fmt_WriteBmp(path.c_str(), nullptr, nullptr, nullptr, width, height, pens, palette.data(), c.depth),
                  0);
        gfx_FreePenPlane(pens);
        const Bytes file = mvtest::readFile(path);
        const uint32_t rowBytes = ((width * c.bits + 31) / 32) * 4;
        EXPECT_EQ(file.size(), 54 + c.entries * 4 + rowBytes * height + 2);
        EXPECT_TRUE(samePixels(want.data(), width, height, netpbmOf("bmptopnm -quiet " + path)));
        EXPECT_TRUE(samePixels(want.data(), width, height, netpbmOf("/usr/bin/convert " + path + " -depth 8 ppm:-")));
        Decoded d;
        readBmp(file, FMTREAD_PENS, d);
        ASSERT_EQ(d.rc, 0);
        // The reader reports the bits stored in the file, not the depth given to the writer: depth
        // 5 reads back as 8.
        EXPECT_EQ(d.depth, c.bits);
    }
}

TEST(BmpWriter, Failures)
{
    const uint32_t px[4] = {};
    // Cleared first, so the path found afterwards must have been set by this call.
    file_SetErrorArg("");
    EXPECT_EQ(fmt_WriteBmp("/nonexistent-dir/x.bmp", nullptr, nullptr, px, 2, 2, nullptr, nullptr, 24),
              ERR_WRITEFILE);
    EXPECT_STREQ(file_GetErrorArg(), "/nonexistent-dir/x.bmp");
}
