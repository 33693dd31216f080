// The bitplane, hold-and-modify and ByteRun1 routines shared by the IFF picture and animation code.
#include <gtest/gtest.h>

#include <random>

#include "core/files/file.h"
#include "formats/image/fmt_iff.h"
#include "formats/image/fmt_iff_simd.h"
#include "formats/image/fmt_rowsplit.h"
#include "gfx/gfx_bitmap.h"
#include "vm/err/err_codes.h"

#include "formats/ilbm_tools.h"

using namespace imgtest;
using namespace ilbmtest;

namespace {

std::vector<uint8_t> pack(const std::vector<uint8_t> &row)
{
    std::vector<uint8_t> out(fmt_ByteRun1Bound(static_cast<uint32_t>(row.size())));
    out.resize(fmt_PackByteRun1Row(row.data(), static_cast<uint32_t>(row.size()), out.data()));
    return out;
}

// The codes of a packed row: +k for a literal of k bytes, -k for a run of k.
std::vector<int32_t> codesOf(const std::vector<uint8_t> &packed)
{
    std::vector<int32_t> codes;
    for (size_t at = 0; at < packed.size();) {
        const int32_t n = static_cast<int8_t>(packed[at]);
        if (n >= 0) {
            codes.push_back(n + 1);
            at += n + 2;
        } else {
            codes.push_back(n - 1);
            at += 2;
        }
    }
    return codes;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed, uint32_t limit = 256)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng() % limit);
    return v;
}

}  // namespace

TEST(ByteRun1, PackerCodes)
{
    std::vector<uint8_t> distinct200(200), equal300(300, 7), mixed = {5, 9, 9};
    for (int i = 0; i < 200; ++i)
        distinct200[i] = static_cast<uint8_t>(i);
    struct Case {
        const char *name;
        std::vector<uint8_t> row;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {"three equal", {4, 4, 4}, {-3}},
        {"two equal at the start", {4, 4}, {-2}},
        {"two equal at the start, then others", {4, 4, 1, 2}, {-2, 2}},
        {"two equal after others stay literal", mixed, {3}},
        {"three equal after others", {5, 9, 9, 9}, {1, -3}},
        {"one byte", {42}, {1}},
        {"200 distinct", distinct200, {128, 72}},
        {"300 equal", equal300, {-128, -128, -44}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto packed = pack(c.row);
        EXPECT_EQ(codesOf(packed), c.codes);
    }
    EXPECT_EQ(pack({4, 4, 4}), (std::vector<uint8_t>{0xFE, 4}));
    const auto literal = pack(distinct200);
    EXPECT_EQ(literal[0], 127);
    EXPECT_EQ(literal[129], 71);
    EXPECT_EQ(pack(equal300), (std::vector<uint8_t>{0x81, 7, 0x81, 7, 0xD5, 7}));
}

// Packed rows unpack to what went in, within the bound, for rows of few and many values.
TEST(ByteRun1, RoundTripThroughTheReader)
{
    unsigned seed = 3;
    for (uint32_t width : {1u, 8u, 15u, 16u, 17u, 200u, 1000u, 2055u}) {
        for (uint32_t limit : {1u, 2u, 3u, 256u}) {
            SCOPED_TRACE(::testing::Message() << width << " wide, " << limit << " values");
            const uint32_t height = 3, planes = 2, bpr = fmt_PlaneRowBytes(width);
            const auto rows = randomBytes(size_t{bpr} * height * planes, seed++, limit);
            Bytes raw(rows.begin(), rows.end());
            const Bytes body = packRows(raw, bpr);
            EXPECT_LE(body.size(), size_t{fmt_ByteRun1Bound(bpr)} * height * planes);
            MemFile m(body);
            std::vector<uint8_t> out(rows.size());
            ASSERT_EQ(fmt_ReadByteRun1Body(m.h, out.data(), 0, width, height, planes, 0, 0), 1);
            // The BODY interleaves plane rows; the buffer holds whole planes.
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t p = 0; p < planes; ++p)
                    ASSERT_EQ(memcmp(&out[(p * height + y) * bpr], &rows[(y * planes + p) * bpr], bpr), 0);
        }
    }
}

TEST(ByteRun1, ReaderCodes)
{
    // ILBM, 16 pixels (2 bytes a row), 1 plane, 3 rows: -128 is skipped; a run and a literal that
    // pass the row's end drop what does not fit; masking 1 skips a literal and a run mask row.
    const Bytes ilbm = Bytes("\x80\x01\xAA\xBB", 4) + Bytes("\xFD\x11", 2) + Bytes("\x02\x33\x44\x55", 4) +
                       Bytes("\x80\xFF\x77", 3);
    MemFile m(ilbm);
    uint8_t out[8] = {};
    ASSERT_EQ(fmt_ReadByteRun1Body(m.h, out, 0, 16, 4, 1, 0, 0), 1);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(out), 8), Bytes("\xAA\xBB\x11\x11\x33\x44\x77\x77", 8));

    const Bytes masked = Bytes("\x01\x01\x02", 3) + Bytes("\x01\xEE\xEE", 3) + Bytes("\xFF\x03", 2) +
                         Bytes("\xFF\xEE", 2);
    MemFile mm(masked);
    uint8_t two[4] = {};
    ASSERT_EQ(fmt_ReadByteRun1Body(mm.h, two, 0, 16, 2, 1, 1, 0), 1);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(two), 4), Bytes("\x01\x02\x03\x03", 4));

    // PBM, width 3 (rows of 4 bytes, 3 kept), unsigned codes: 128 skipped, 255 repeats twice.
    const Bytes pbm = Bytes("\x80\x02\x01\x02\x03\xFF\x09", 7) + Bytes("\xFD\x05", 2);
    MemFile mp(pbm);
    uint8_t pens[6] = {};
    ASSERT_EQ(fmt_ReadByteRun1Body(mp.h, pens, 0, 3, 2, 8, 0, 1), 1);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(pens), 6), Bytes("\x01\x02\x03\x05\x05\x05", 6));
}

// Bodies far larger than what the reader takes from the file at once, with mask rows to pass over:
// every form unpacks them whole and leaves the handle on the first byte after the body.
TEST(ByteRun1, LargeBodiesLeaveTheHandleAfterTheBody)
{
    struct Case {
        const char *name;
        uint32_t width, planes, masking, pbm, rowBytes, rowsPerLine;
    };
    const uint32_t height = 120;
    for (const Case c : {Case{"ilbm", 1000, 8, 0, 0, fmt_PlaneRowBytes(1000), 8},
                         Case{"ilbm masked", 999, 4, 1, 0, fmt_PlaneRowBytes(999), 5},
                         Case{"pbm", 1000, 8, 0, 1, 1000, 1}, Case{"deep", 1000, 24, 1, 0, 24 * fmt_PlaneRowBytes(1000), 1}}) {
        SCOPED_TRACE(c.name);
        const bool deep = c.planes == 24;
        // Deep rows carry their mask row as a separate packed row after the 24 planes.
        const uint32_t maskRows = deep ? c.masking : 0;
        const uint32_t lineBytes = c.rowBytes * c.rowsPerLine;
        const auto lines = randomBytes(size_t{lineBytes} * height, 21, 4);
        Bytes body;
        for (uint32_t y = 0; y < height; ++y) {
            body += packRows(Bytes(lines.begin() + size_t{y} * lineBytes, lines.begin() + size_t{y + 1} * lineBytes),
                             c.rowBytes);
            for (uint32_t k = 0; k < maskRows; ++k)
                body += packRows(Bytes(fmt_PlaneRowBytes(c.width), '\x5A'), fmt_PlaneRowBytes(c.width));
        }
        ASSERT_GT(body.size(), size_t{65536});
        body += "\xC3";
        MemFile m(body);
        const uint32_t keptRows = c.masking && !deep ? c.rowsPerLine - 1 : c.rowsPerLine;
        std::vector<uint8_t> out(size_t{c.pbm ? c.width : c.rowBytes} * keptRows * height);
        const int32_t ok = deep ? fmt_ReadByteRun1Deep(m.h, out.data(), c.width, height, c.masking)
                                : fmt_ReadByteRun1Body(m.h, out.data(), 0, c.width, height, c.planes, c.masking, c.pbm);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(file_GetC(m.h), 0xC3);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t r = 0; r < keptRows; ++r) {
                const uint8_t *want = &lines[size_t{y} * lineBytes + size_t{r} * c.rowBytes];
                // Separate planes below 24, rows in file order for PBM and deep pictures.
                const size_t got = deep || c.pbm ? (size_t{y} * keptRows + r) * (c.pbm ? c.width : c.rowBytes)
                                                 : (size_t{r} * height + y) * c.rowBytes;
                ASSERT_EQ(memcmp(&out[got], want, c.pbm ? c.width : c.rowBytes), 0) << y << " " << r;
            }
    }
}

// The file ending anywhere inside the data fails; no row loops and nothing lands past the buffer
// (the sanitizer watches the exactly sized buffers).
TEST(ByteRun1, EndOfFileInsideTheData)
{
    const auto rows = randomBytes(4 * 6, 9, 3);
    const Bytes body = packRows(Bytes(rows.begin(), rows.end()), 4);
    for (size_t cut = 0; cut < body.size(); ++cut) {
        const Bytes part = body.substr(0, cut);
        {
            MemFile m(part);
            std::vector<uint8_t> out(4 * 6);
            EXPECT_EQ(fmt_ReadByteRun1Body(m.h, out.data(), 0, 32, 6, 1, 0, 0), 0) << cut;
        }
        {
            MemFile m(part);
            std::vector<uint8_t> out(4 * 6);
            EXPECT_EQ(fmt_ReadByteRun1Body(m.h, out.data(), 0, 4, 6, 8, 0, 1), 0) << cut;
        }
        {
            MemFile m(part);
            std::vector<uint8_t> out(1 * 24 * fmt_PlaneRowBytes(1));
            EXPECT_EQ(fmt_ReadByteRun1Deep(m.h, out.data(), 1, 1, 0), 0) << cut;
        }
    }
    const Bytes shortRaw("\x00\x01", 2);
    MemFile m(shortRaw);
    std::vector<uint8_t> out(2 * 3);
    EXPECT_EQ(fmt_ReadRawBody(m.h, out.data(), 0, 16, 3, 1, 0, 0), 0);
}

TEST(ByteRun1, DeepRowsCutLiteralsAtTheRowEnd)
{
    // One pixel wide, 24 planes: rows of 48 bytes. Row 0 is a run of 40 and a literal of 10 whose
    // last 2 bytes (0x01, 0x05) are read as row 1's codes: a literal of 2 (0x05, 0x06), a run of 46.
    Bytes body = "\xD9\x10";  // run of 40
    body += '\x09';
    for (int i = 0; i < 8; ++i)
        body += static_cast<char>(0x20 + i);
    body += "\x01\x05\x06\xD3\x44";  // two literal bytes that fall into row 1, then row 1's run
    body += Bytes("\xFF\xEE", 2);    // what is left of row 1 after its run of 46 needs nothing
    MemFile m(body);
    std::vector<uint8_t> out(2 * 48);
    ASSERT_EQ(fmt_ReadByteRun1Deep(m.h, out.data(), 1, 2, 0), 1);
    EXPECT_EQ(out[39], 0x10);
    EXPECT_EQ(out[40], 0x20);
    EXPECT_EQ(out[47], 0x27);
    EXPECT_EQ(out[48], 0x05);
    EXPECT_EQ(out[49], 0x06);
    EXPECT_EQ(out[50], 0x44);
    EXPECT_EQ(out[95], 0x44);
}

TEST(ByteRun1, BodyWriterPadsAnOddTotal)
{
    mvtest::TempDir dir;
    struct Case {
        uint32_t width, height, depth;
        std::vector<uint8_t> planes;
        uint32_t size;
    };
    // 16 pixels: rows of 2 bytes; two distinct bytes pack into 3, two equal into 2.
    const Case cases[] = {{16, 1, 1, {1, 2}, 3}, {16, 1, 1, {7, 7}, 2}, {16, 1, 2, {1, 2, 3, 3}, 5}};
    for (const Case &c : cases) {
        const std::string path = dir / "body";
        FileHandle *f = file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fmt_WriteByteRun1Body(f, c.planes.data(), c.width, c.height, c.depth), 0);
        ASSERT_EQ(file_Close(f), 1);
        const Bytes out = mvtest::readFile(path);
        ASSERT_GE(out.size(), 8u);
        EXPECT_EQ(out.substr(0, 4), "BODY");
        EXPECT_EQ(get32(out, 4), c.size);
        EXPECT_EQ(out.size(), 8 + c.size + (c.size & 1));
    }
}

TEST(Planar, TwentyFourPlanes)
{
    // 9 pixels: rows of 2 bytes in each of 24 planes, interleaved.
    const uint32_t width = 9, bpr = fmt_PlaneRowBytes(width);
    std::vector<uint8_t> planes(24 * bpr, 0);
    planes[0] = 0x80;                 // plane 0, pixel 0
    planes[7 * bpr + 1] = 0x80;       // plane 7, pixel 8
    planes[8 * bpr] = 0x40;           // plane 8, pixel 1
    planes[23 * bpr] = 0x01;          // plane 23, pixel 7
    std::vector<uint32_t> out(width, 0xDEADBEEF);
    fmt_PlanarToChunky(planes.data(), width, 1, 24, bpr, out.data(), width * 4);
    EXPECT_EQ(out[0], 0x00010000u);
    EXPECT_EQ(out[8], 0x00800000u);
    EXPECT_EQ(out[1], 0x00000100u);
    EXPECT_EQ(out[7], 0x00000080u);
    EXPECT_EQ(out[2], 0u);
}

// Pens to planes to pens at every depth and widths around the 8- and 16-pixel boundaries.
TEST(Planar, PensRoundTrip)
{
    unsigned seed = 1;
    for (uint32_t depth = 1; depth <= 8; ++depth) {
        for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << ", width " << width);
            const uint32_t height = 3, bpr = fmt_PlaneRowBytes(width);
            const auto pens = randomBytes(size_t{width} * height, seed++, 1u << depth);
            std::vector<uint8_t> planes(size_t{depth} * bpr * height, 0);
            fmt_PenRowsToPlanar(pens.data(), width, planes.data(), width, height, depth);
            // The same planes as the bit rules give them.
            const Bytes interleaved = rawPlanes(pens, width, height, depth);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t p = 0; p < depth; ++p)
                    ASSERT_EQ(memcmp(&planes[(p * height + y) * bpr], interleaved.data() + (y * depth + p) * bpr, bpr),
                              0);
            std::vector<uint8_t> back(pens.size(), 0);
            fmt_PlanarToChunky(planes.data(), width, height, depth, bpr, back.data(), 0);
            EXPECT_EQ(back, pens);
        }
    }
}

TEST(Planar, PensToPlanarThroughAPenBitmap)
{
    const uint32_t width = 11, height = 2;
    EngineBitmap *bm = gfx_AllocPenPlane(width, height, 1);
    ASSERT_NE(bm, nullptr);
    uint8_t *rows = nullptr;
    int32_t bpr = 0;
    const uintptr_t lock = gfx_LockBitmap(bm, &rows, &bpr, 1);
    ASSERT_NE(lock, 0u);
    std::vector<uint8_t> pens(width * height);
    for (uint32_t i = 0; i < pens.size(); ++i)
        rows[(i / width) * bpr + i % width] = pens[i] = static_cast<uint8_t>(i * 37);
    gfx_UnlockBitmap(lock);
    std::vector<uint8_t> planes(8 * fmt_PlaneRowBytes(width) * height, 0);
    fmt_PensToPlanar(bm, planes.data(), width, height, 8);
    gfx_FreePenPlane(bm);
    std::vector<uint8_t> back(pens.size(), 0);
    fmt_PlanarToChunky(planes.data(), width, height, 8, fmt_PlaneRowBytes(width), back.data(), 0);
    EXPECT_EQ(back, pens);
}

TEST(Planar, HoldAndModify)
{
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0x010101u * i;
    palette[0] = 0x123456;
    struct Case {
        const char *name;
        bool ham8;
        std::vector<uint8_t> pens;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"HAM6 blue at a row start", false, {0x1F}, {0x0000F0}},
        {"HAM6 red, green, palette", false, {0x2A, 0x35, 0x03, 0x11}, {0xA00000, 0xA05000, 0x030303, 0x030310}},
        {"HAM6 pens of 64 and more change nothing", false, {0x21, 0x40, 0xFF}, {0x100000, 0x100000, 0x100000}},
        {"HAM8 blue, red, green", true, {0x7F, 0xBF, 0xC1}, {0x0000FC, 0xFC00FC, 0xFC04FC}},
        {"HAM8 palette below 64", true, {0x3F, 0}, {0x3F3F3F, 0x123456}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t width = static_cast<uint32_t>(c.pens.size());
        // Two rows: the second starts from black again.
        std::vector<uint8_t> pens = c.pens;
        pens.insert(pens.end(), c.pens.begin(), c.pens.end());
        std::vector<uint32_t> out(pens.size(), 0xDEADBEEF);
        (c.ham8 ? fmt_Ham8ToArgb : fmt_Ham6ToArgb)(pens.data(), out.data(), palette.data(), width, 2);
        std::vector<uint32_t> want = c.want;
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(out, want);
    }
}

namespace {

// Each set of kernels this processor can run, the plain loops included, one after the other.
struct EachKernelLevel {
    ~EachKernelLevel() { fmt_iff_simd::setLevelLimit(fmt_iff_simd::kAvx2); }
    std::vector<fmt_iff_simd::Level> levels() const
    {
        fmt_iff_simd::setLevelLimit(fmt_iff_simd::kAvx2);
        std::vector<fmt_iff_simd::Level> out;
        for (int32_t l = fmt_iff_simd::kGeneric; l <= fmt_iff_simd::level(); ++l)
            out.push_back(static_cast<fmt_iff_simd::Level>(l));
        return out;
    }
};

// Widths around the 128- and 256-pixel blocks of the vector kernels, and a full HD row.
const uint32_t kBlockWidths[] = {127, 128, 129, 200, 255, 256, 257, 383, 512, 521, 1920};

}  // namespace

// Every kernel against the bit rules, at every depth: pens to planes and back, with the pens
// ORed into what the output held.
TEST(Planar, VectorKernelsFollowTheBitRules)
{
    EachKernelLevel each;
    unsigned seed = 100;
    for (const fmt_iff_simd::Level level : each.levels()) {
        fmt_iff_simd::setLevelLimit(level);
        for (uint32_t depth = 1; depth <= 8; ++depth) {
            for (const uint32_t width : kBlockWidths) {
                SCOPED_TRACE(::testing::Message() << "kernels " << level << ", depth " << depth << ", width " << width);
                const uint32_t height = 2, bpr = fmt_PlaneRowBytes(width);
                const auto pens = randomBytes(size_t{width} * height, seed++, 1u << depth);
                const Bytes interleaved = rawPlanes(pens, width, height, depth);
                std::vector<uint8_t> planes(size_t{depth} * bpr * height, 0);
                fmt_PenRowsToPlanar(pens.data(), width, planes.data(), width, height, depth);
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t p = 0; p < depth; ++p)
                        ASSERT_EQ(memcmp(&planes[(p * height + y) * bpr], interleaved.data() + (y * depth + p) * bpr,
                                         bpr),
                                  0)
                            << "row " << y << ", plane " << p;
                // Bits above the depth set beforehand stay set.
                const uint8_t above = depth < 8 ? static_cast<uint8_t>(0xFF << depth) : 0;
                std::vector<uint8_t> back(pens.size(), above);
                fmt_PlanarToChunky(planes.data(), width, height, depth, bpr, back.data(), 0);
                std::vector<uint8_t> want = pens;
                for (auto &v : want)
                    v |= above;
                ASSERT_EQ(back, want);
            }
        }
    }
}

TEST(Planar, VectorKernelsTwentyFourPlanes)
{
    EachKernelLevel each;
    unsigned seed = 300;
    for (const fmt_iff_simd::Level level : each.levels()) {
        fmt_iff_simd::setLevelLimit(level);
        for (const uint32_t width : kBlockWidths) {
            SCOPED_TRACE(::testing::Message() << "kernels " << level << ", width " << width);
            const uint32_t height = 2, bpr = fmt_PlaneRowBytes(width);
            const auto planes = randomBytes(size_t{24} * bpr * height, seed++);
            // Rows one word wider than the picture: the word past each row stays as it was.
            const uint32_t stride = width + 1;
            std::vector<uint32_t> out(size_t{stride} * height, 0xDEADBEEF);
            fmt_PlanarToChunky(planes.data(), width, height, 24, bpr, out.data(), stride * 4);
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t v = 0;
                    for (uint32_t p = 0; p < 24; ++p)
                        v |= ((planes[(y * 24 + p) * bpr + x / 8] >> (7 - x % 8)) & 1u) << p;
                    const uint32_t want = ((v & 0xFF) << 16) | (v & 0xFF00) | (v >> 16);
                    ASSERT_EQ(out[y * stride + x], want) << "pixel " << x << ", row " << y;
                }
                ASSERT_EQ(out[y * stride + width], 0xDEADBEEFu);
            }
        }
    }
}

namespace {

// Rows shared out over helper threads even in small pictures, the default restored afterwards.
struct RowSplit {
    explicit RowSplit(uint32_t threads) { fmt_SetRowSplitLimits({threads, 1}); }
    ~RowSplit() { fmt_SetRowSplitLimits({0, 0}); }
};

}  // namespace

// The hold-and-modify kernels against the plain loop on one thread, for pens of every kind and
// for runs that leave a channel alone across whole blocks (its colour carried over from far
// back); rows in pairs and a last row of its own, each starting black whatever the row beside it
// holds, also where the rows are shared out in bands of odd sizes.
TEST(Planar, VectorKernelsHoldAndModify)
{
    EachKernelLevel each;
    const uint32_t threads[] = {1, 2, 3, 4};
    std::mt19937 rng(77);
    std::vector<uint32_t> palette(256);
    for (auto &c : palette)
        c = rng() | 0xFF000000u;  // the top byte never reaches the output
    struct Mix {
        const char *name;
        uint32_t paletteShare, blueShare;  // of 100; the rest modify red or green or, in HAM6, nothing
    } mixes[] = {{"even", 25, 25}, {"mostly blue", 1, 97}, {"rare palette", 0, 50}, {"mostly palette", 90, 5}};
    for (const bool ham8 : {false, true}) {
        const uint32_t bits = ham8 ? 6 : 4;
        for (const Mix &mix : mixes) {
            for (const uint32_t width : {15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 1920u})
            for (const uint32_t height : {1u, 4u, 5u, 11u}) {
                SCOPED_TRACE(::testing::Message() << (ham8 ? "HAM8 " : "HAM6 ") << mix.name << ", " << width << "x"
                                                  << height);
                std::vector<uint8_t> pens(size_t{width} * height);
                for (auto &p : pens) {
                    const uint32_t roll = rng() % 100, data = rng() & ((1u << bits) - 1);
                    uint32_t control = roll < mix.paletteShare                    ? 0
                                       : roll < mix.paletteShare + mix.blueShare ? 1
                                                                                  : 2 + rng() % (ham8 ? 2 : 14);
                    p = static_cast<uint8_t>((control << bits) | data);
                }
                std::vector<uint32_t> want(pens.size(), 1), got(pens.size(), 2);
                fmt_iff_simd::setLevelLimit(fmt_iff_simd::kGeneric);
                {
                    RowSplit alone(1);
                    (ham8 ? fmt_Ham8ToArgb : fmt_Ham6ToArgb)(pens.data(), want.data(), palette.data(), width,
                                                             height);
                }
                for (const fmt_iff_simd::Level level : each.levels()) {
                    fmt_iff_simd::setLevelLimit(level);
                    for (const uint32_t n : threads) {
                        RowSplit split(n);
                        std::fill(got.begin(), got.end(), 2);
                        (ham8 ? fmt_Ham8ToArgb : fmt_Ham6ToArgb)(pens.data(), got.data(), palette.data(), width,
                                                                 height);
                        ASSERT_EQ(got, want) << "kernels " << level << ", " << n << " threads";
                    }
                }
            }
        }
    }
}
