// The IFF ANIM writer: files of random pen frames decoded by ffmpeg and counted by ffprobe, read
// back by our reader, the column coder's ops byte by byte, delays in jiffies, the palette rule,
// and what happens when writes or the close fail.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "core/files/file.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim_tools.h"
#include "formats/iffanim_tools.h"
#include "formats/mem_adapter.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

using namespace animiff;
using ilbmtest::get32;

namespace {

// The data is the content alone: the eight header bytes and the pad byte after an odd size are
// left out.
struct Chunk {
    std::string id;
    Bytes data;
};

// The chunks of every frame of a written file, after checking the container's sizes.
std::vector<std::vector<Chunk>> framesOf(const Bytes &file)
{
    // The checks here are EXPECT because gtest's ASSERT macros need a function that returns void.
    // A bad size is therefore reported and the walk goes on from wherever that size leads.
    std::vector<std::vector<Chunk>> frames;
    EXPECT_EQ(file.substr(0, 4), "FORM");
    EXPECT_EQ(file.substr(8, 4), "ANIM");
    EXPECT_EQ(get32(file, 4), file.size() - 8);
    // The outer header takes 12 bytes: "FORM", the size and "ANIM". Each frame then starts with 12
    // bytes of the same shape, "FORM", size and "ILBM".
    size_t at = 12;
    while (at + 12 <= file.size()) {
        EXPECT_EQ(file.substr(at, 4), "FORM");
        EXPECT_EQ(file.substr(at + 8, 4), "ILBM");
        const uint32_t size = get32(file, at + 4);
        // A FORM's size counts its type word too, so the end is measured from at + 8, while the
        // chunks begin at at + 12.
        const size_t end = at + 8 + size;
        std::vector<Chunk> chunks;
        size_t c = at + 12;
        while (c + 8 <= end) {
            const uint32_t n = get32(file, c + 4);
            chunks.push_back({file.substr(c, 4), file.substr(c + 8, n)});
            // Chunks start at even offsets, so an odd size is followed by a pad byte that the size
            // does not count: a chunk of 3 bytes moves c by 8 + 3 + 1 = 12.
            c += 8 + n + (n & 1);
        }
        // The loop stops once fewer than 8 bytes are left, so this catches both stray bytes at the
        // end of a frame and a last chunk that runs past it.
        EXPECT_EQ(c, end);
        frames.push_back(chunks);
        at = end + (size & 1);
    }
    EXPECT_EQ(at, file.size());
    return frames;
}

// Gives the first chunk of that id, or null if the frame has none. The pointer leads into the
// caller's vector and is good only as long as that vector is left unchanged.
const Chunk *find(const std::vector<Chunk> &chunks, const char *id)
{
    for (const Chunk &c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The factors 37, 91 and 13 are odd, so each channel takes all 256 values once and no two entries
// are equal: a wrong pen always shows as a wrong colour. Entry 1 is 0xFF255B12. The shift moves
// the red channel only, which is enough to make a different palette.
std::vector<uint32_t> greyPalette(uint32_t shift = 0)
{
    std::vector<uint32_t> p(256);
    for (uint32_t i = 0; i < 256; ++i)
        p[i] = 0xFF000000u | (((i * 37 + shift) & 0xFF) << 16) | (((i * 91) & 0xFF) << 8) | ((i * 13 + 5) & 0xFF);
    return p;
}

// Frames written straight to the writer.
struct Written {
    // Both codes start at -1 so that a step that was not reached cannot pass for a success, which
    // is 0.
    int32_t create = -1, close = -1;
    std::vector<int32_t> results;
    Bytes file;
};

// The pens are w * h bytes, row by row, one a pixel. The delay is in milliseconds and the depth is
// the number of bit planes.
struct FrameIn {
    std::vector<uint8_t> pens;
    int32_t delay = 100;
    std::vector<uint32_t> palette = greyPalette();
    int32_t depth = 4;
};

Written writeFrames(const std::string &path, int32_t w, int32_t h, const std::vector<FrameIn> &frames)
{
    // Each frame's result is stored rather than asserted, so a test can look at refusals itself.
    // If the writer cannot be created, close stays -1 and file stays empty.
    Written out;
    IffAnimState *s = nullptr;
    out.create = fmt_AnimCreateWriter(path.c_str(), nullptr, nullptr, w, h, &s);
    if (out.create)
        return out;
    for (const FrameIn &f : frames) {
        animtest::PenPlane plane(w, h, f.pens);
        out.results.push_back(fmt_AnimWriteFrame(s, plane.plane, f.delay, f.palette.data(), f.depth, -1));
    }
    out.close = fmt_AnimCloseWriter(s);
    // The file is read after the close, so the tests see its finished state.
    out.file = mvtest::readFile(path);
    return out;
}

// One plane's column ops, from the DLTA data at the plane's offset: per byte column its ops.
std::vector<std::vector<std::vector<uint8_t>>> columnsOf(const Bytes &dltaData, uint32_t plane, uint32_t columns)
{
    std::vector<std::vector<std::vector<uint8_t>>> cols;
    // The data starts with a table of 32-bit offsets, one a plane. An offset of 0 means the plane
    // has no ops, so the caller must ask only for a plane that has some; otherwise the table
    // itself would be read as ops.
    size_t at = get32(dltaData, plane * 4);
    for (uint32_t c = 0; c < columns; ++c) {
        std::vector<std::vector<uint8_t>> ops;
        uint32_t count = uint8_t(dltaData[at++]);
        while (count--) {
            const uint8_t op = uint8_t(dltaData[at]);
            // The first byte tells the op's length. With the top bit set it is a literal of the
            // low seven bits' count, so 0x83 1 2 3 takes 4 bytes. Zero starts a run of 3 bytes: 0,
            // count, value. Anything else is a skip of that many rows and takes 1 byte.
            const size_t len = op & 0x80 ? 1 + (op & 0x7F) : op == 0 ? 3 : 1;
            ops.emplace_back(dltaData.begin() + at, dltaData.begin() + at + len);
            at += len;
        }
        cols.push_back(ops);
    }
    return cols;
}

TEST(IffAnimWriter, FfmpegAndOurReaderReadTheFramesWritten)
{
    mvtest::TempDir dir;
    const std::string path = dir / "w.anim";
    // The width is no multiple of 8 or 16, so the last bytes of each plane row are partly padding,
    // which must not show up as pixels. Five planes hold the 32 pens drawn below.
    const int32_t w = 45, h = 30, depth = 5, count = 7;
    std::mt19937 rng(139);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint32_t>> palettes;
    AnimStream *st = nullptr;
    ASSERT_EQ(fmt_CreateAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_IFF, w, h, 0, 0, &st), 0);
    std::vector<uint8_t> cur(size_t(w) * h);
    for (uint8_t &p : cur)
        p = rng() % 32;
    for (int32_t n = 0; n < count; ++n) {
        // Boxes of new pens, a flat one and a noisy one, and a new palette at frame 3.
        for (int b = 0; b < 2; ++b) {
            const int32_t x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % 12, bh = 1 + rng() % 9;
            const uint8_t flat = rng() % 32;
            for (int32_t y = y0; y < std::min(h, y0 + bh); ++y)
                for (int32_t x = x0; x < std::min(w, x0 + bw); ++x)
                    cur[size_t(y) * w + x] = b ? flat : uint8_t(rng() % 32);
        }
        // Frame 4 repeats frame 2, the frame it is coded against, so its delta has nothing to
        // change, although frame 3 was shown in between.
        if (n == 4)
            cur = frames[2];
        frames.push_back(cur);
        palettes.push_back(greyPalette(n >= 3 ? 17 : 0));
        animtest::PenPlane plane(w, h, cur);
        ASSERT_EQ(fmt_WriteAnimFrame(st, nullptr, nullptr, nullptr, plane.plane, palettes.back().data(), depth, depth,
                                     -1, 40 + n, 0, -1, 0),
                  0);
    }
    ASSERT_EQ(fmt_CloseAnimWriter(st), 0);

    const std::string ff = ffmpegFrames(path);
    const size_t frameBytes = size_t(w) * h * 3;
    ASSERT_EQ(ff.size(), frameBytes * count);
    int status = -1;
    // With -count_frames ffprobe decodes the whole stream and counts what comes out, so the number
    // does not rest on what a header claims.
    const std::string counted = mvtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::stoi(counted), count);

    int32_t got = 0;
    IffAnimState *s = openReader(path, 0, 1, 0, &got);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(got, count);
    for (int32_t n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        std::string want;
        for (uint8_t p : frames[n]) {
            const uint32_t c = palettes[n][p];
            want += static_cast<char>(c >> 16);
            want += static_cast<char>(c >> 8);
            want += static_cast<char>(c);
        }
        EXPECT_EQ(ff.substr(n * frameBytes, frameBytes), want) << "ffmpeg";
        const Frame f = readFrame(s, n);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.pens, frames[n]);
        // Five planes can address 32 colours, so only those entries are compared. The reader's
        // entries have a clear top byte, hence the mask on the 0xFF written there.
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(f.palette[i], palettes[n][i] & 0xFFFFFF);
        // The delay is cut twice, from milliseconds to jiffies and back. For frame 0, 40 * 60 /
        // 1000 gives 2 jiffies, and 2 * 1000 / 60 gives 33 ms.
        EXPECT_EQ(fmt_AnimGetFrameDelay(s, n), uint32_t((40 + n) * 60 / 1000 * 1000 / 60));
    }
    fmt_AnimFree(s);
}

TEST(IffAnimWriter, DelaysBecomeTruncatedJiffies)
{
    mvtest::TempDir dir;
    std::vector<FrameIn> in(4);
    const int32_t delays[] = {1000, 10, 2050, 0};
    // A jiffy is a sixtieth of a second. 10 ms is 0.6 of one and becomes 0. For 2050 ms
    // whole-number arithmetic would give 2050 * 60 / 1000 = 123, but the table pins 122, so
    // changing how the writer computes this can fail here.
    const uint32_t jiffies[] = {60, 0, 122, 0};
    for (size_t i = 0; i < in.size(); ++i) {
        in[i].pens.assign(16 * 2, uint8_t(i));
        in[i].delay = delays[i];
    }
    const Written w = writeFrames(dir / "d.anim", 16, 2, in);
    ASSERT_EQ(w.close, 0);
    const auto frames = framesOf(w.file);
    ASSERT_EQ(frames.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const Chunk *a = find(frames[i], "ANHD");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->data.size(), 40u);
        // Frame 0 is a whole picture, operation 0; the later frames are byte-vertical deltas,
        // operation 5. The 32-bit delay sits at offset 14 of the header.
        EXPECT_EQ(uint8_t(a->data[0]), i ? 5 : 0) << "operation";
        EXPECT_EQ(get32(a->data, 14), jiffies[i]) << delays[i] << " ms";
    }
}

TEST(IffAnimWriter, TheColumnCoder)
{
    mvtest::TempDir dir;
    // Frames of one plane, 8 pixels wide (two byte columns, the second always 0), in which byte
    // column 0 is drawn from a list of bytes, row by row.
    auto column = [](const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> pens(16 * bytes.size(), 0);
        // The top bit of a byte is the leftmost pixel. The right eight pixels stay pen 0 because
        // plane rows are padded to 16 bits, which makes two byte columns.
        for (size_t y = 0; y < bytes.size(); ++y)
            for (uint32_t x = 0; x < 8; ++x)
                pens[y * 16 + x] = (bytes[y] >> (7 - x)) & 1;
        return pens;
    };
    // Puts the literal's op byte in front of its data. At most 127 bytes fit: 0x80 + 127 is 0xFF,
    // and one more would wrap to 0, the mark of a run.
    auto lit = [](std::vector<uint8_t> bytes) {
        bytes.insert(bytes.begin(), uint8_t(0x80 + bytes.size()));
        return bytes;
    };
    using Ops = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char *name;
        std::vector<uint8_t> before, after;  // frame 0 and frame 1
        Ops ops;                              // frame 1's ops of column 0
    };
    std::vector<Case> cases;
    // The unchanged rows on top number 2, 61 and 127. The last is the longest skip a single op can
    // hold, since 128 would set the top bit.
    for (uint32_t h : {5u, 64u, 130u}) {
        std::vector<uint8_t> a(h, 0x11), b(h, 0x11);
        b[h - 3] = 1, b[h - 2] = 2, b[h - 1] = 3;
        cases.push_back({"change in the last 3 rows", a, b, {{uint8_t(h - 3)}, lit({1, 2, 3})}});
    }
    cases.push_back({"ten equal bytes", std::vector<uint8_t>(10, 0), std::vector<uint8_t>(10, 0x5A), {{0, 10, 0x5A}}});
    // Two literals and a skip take 3 + 1 + 2 = 6 bytes, the same as one literal of all five rows,
    // so this fixes which way a tie goes.
    cases.push_back({"two unchanged rows are a skip", {0, 0, 0, 0, 0}, {1, 2, 0, 0, 3}, {lit({1, 2}), {2}, lit({3})}});
    // Skipping the single row would take 2 + 1 + 3 = 6 bytes, while the one literal takes 5.
    cases.push_back({"one unchanged row stays in the literal", {0, 0, 0, 0}, {1, 0, 2, 3}, {lit({1, 0, 2, 3})}});
    cases.push_back({"a skip to the end is left out", {0, 0, 0, 0, 0}, {7, 8, 9, 0, 0}, {lit({7, 8, 9})}});
    {
        // Neighbouring rows never hold equal bytes, so no run can form. Only row 73 comes out as 0
        // (73 * 7 + 1 = 512) and is unchanged, and a single unchanged row stays in its literal.
        // The 300 rows split as 127 + 127 + 46.
        std::vector<uint8_t> a(300, 0), b(300);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 7 + 1);
        cases.push_back({"literals of at most 127 rows", a, b,
                         {lit(std::vector<uint8_t>(b.begin(), b.begin() + 127)),
                          lit(std::vector<uint8_t>(b.begin() + 127, b.begin() + 254)),
                          lit(std::vector<uint8_t>(b.begin() + 254, b.end()))}});
    }
    {
        // Changed and unchanged pairs of rows in turn: 400 ops, more than the count byte holds,
        // so the column goes out as literals of 127 rows.
        const size_t h = 800;
        std::vector<uint8_t> a(h, 0), b(h, 0);
        // The changed bytes run from 1 to 251 and are never 0, so each of them differs from frame
        // 0.
        for (size_t i = 0; i < h; ++i)
            if (i % 4 < 2)
                b[i] = uint8_t(1 + i % 251);
        Ops ops;
        // Seven literals cover the column: six of 127 rows make 762, and the last has the
        // remaining 38.
        for (size_t r = 0; r < h; r += 127)
            ops.push_back(lit(std::vector<uint8_t>(b.begin() + r, b.begin() + std::min(h, r + 127))));
        cases.push_back({"more than 255 ops", a, b, ops});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" h=") + std::to_string(c.before.size()));
        const int32_t h = int32_t(c.before.size());
        std::vector<FrameIn> in(2);
        in[0].pens = column(c.before);
        in[1].pens = column(c.after);
        in[0].depth = in[1].depth = 1;
        const Written w = writeFrames(dir / "c.anim", 16, h, in);
        ASSERT_EQ(w.close, 0);
        const auto frames = framesOf(w.file);
        ASSERT_EQ(frames.size(), 2u);
        const Chunk *d = find(frames[1], "DLTA");
        ASSERT_NE(d, nullptr);
        // The offset table has 16 entries of 4 bytes. The planes that are not used keep offset 0,
        // as the loop below checks.
        EXPECT_EQ(get32(d->data, 0), 64u) << "the first plane's data starts at 64";
        for (uint32_t p = 1; p < 16; ++p)
            EXPECT_EQ(get32(d->data, p * 4), 0u);
        const auto cols = columnsOf(d->data, 0, 2);
        EXPECT_EQ(cols[0], c.ops);
        EXPECT_TRUE(cols[1].empty());
        // And our reader agrees.
        IffAnimState *s = openReader(dir / "c.anim", 0, 1, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(readFrame(s, 1).pens, in[1].pens);
        fmt_AnimFree(s);
    }
}

// One pixel a row: a column of literals takes more bytes than the picture has pixels, and the
// writer's buffer must hold them (ASan watches).
TEST(IffAnimWriter, APictureOnePixelWide)
{
    mvtest::TempDir dir;
    const int32_t h = 300;
    std::vector<FrameIn> in(3);
    // Each row of frame 1 differs from frame 0, so the first byte column needs all 300 rows as
    // literals: 127 + 127 + 46 bytes and 3 op bytes. With the two columns' count bytes that is 305
    // bytes for 300 pixels.
    for (int32_t y = 0; y < h; ++y) {
        in[0].pens.push_back(uint8_t(y % 2));
        in[1].pens.push_back(uint8_t(1 - y % 2));
        in[2].pens.push_back(uint8_t(y % 3 == 0));
    }
    for (FrameIn &f : in)
        f.depth = 1;
    const Written w = writeFrames(dir / "n.anim", 1, h, in);
    ASSERT_EQ(w.close, 0);
    const auto frames = framesOf(w.file);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GT(find(frames[1], "DLTA")->data.size(), size_t(64 + h));
    IffAnimState *s = openReader(dir / "n.anim", 0, 1, 0);
    ASSERT_NE(s, nullptr);
    for (int32_t n = 0; n < 3; ++n)
        EXPECT_EQ(readFrame(s, n).pens, in[n].pens) << n;
    fmt_AnimFree(s);
}

TEST(IffAnimWriter, FramesAreCodedAgainstTheFrameTwoBack)
{
    mvtest::TempDir dir;
    std::vector<FrameIn> in(5);
    const std::vector<uint8_t> a(32 * 8, 1), b(32 * 8, 2);
    in[0].pens = a;
    in[1].pens = b;
    in[2].pens = a;  // the same as frame 0: nothing to code
    in[3].pens = b;  // the same as frame 1
    in[4].pens = b;  // against frame 2, which is a
    in[3].palette[15] = 0x654321;
    in[4].palette = in[3].palette;
    in[4].palette[16] = 0x123456;  // past 2^4 colours: no CMAP
    const Written w = writeFrames(dir / "t.anim", 32, 8, in);
    ASSERT_EQ(w.close, 0);
    const auto frames = framesOf(w.file);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_NE(find(frames[0], "BMHD"), nullptr);
    EXPECT_NE(find(frames[0], "BODY"), nullptr);
    EXPECT_EQ(find(frames[1], "BMHD"), nullptr);
    // 64 bytes is the offset table alone. Frame 2 differs from frame 1 everywhere, so an empty
    // delta shows that frame 0 was the base.
    EXPECT_EQ(find(frames[2], "DLTA")->data.size(), 64u);
    EXPECT_EQ(find(frames[3], "DLTA")->data.size(), 64u);
    // Frame 4 looks just like frame 3, yet it must carry ops, because its base is frame 2.
    EXPECT_GT(find(frames[4], "DLTA")->data.size(), 64u);
    const bool cmaps[] = {true, false, false, true, false};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(find(frames[i], "CMAP") != nullptr, cmaps[i]) << i;
    EXPECT_EQ(find(frames[3], "CMAP")->data.size(), 16u * 3);
    // BMHD: 1:1 aspect, page size, compression 1, masking 0.
    const Bytes &bmhd = find(frames[0], "BMHD")->data;
    // The length of 20 has to be given, or the string would end at its first zero byte. In order:
    // width 32, height 8, position 0, 0, then 4 planes.
    EXPECT_EQ(bmhd, Bytes("\x00\x20\x00\x08\0\0\0\0\x04\x00\x01\x00\x00\x00\x01\x01\x00\x20\x00\x08", 20));
}

TEST(IffAnimWriter, WrongDepthsAndHeightsAreRefusedAndLeaveTheFile)
{
    mvtest::TempDir dir;
    const std::string path = dir / "r.anim";
    IffAnimState *s = nullptr;
    ASSERT_EQ(fmt_AnimCreateWriter(path.c_str(), nullptr, nullptr, 16, 2, &s), 0);
    const std::vector<uint32_t> pal = greyPalette();
    animtest::PenPlane plane(16, 2, std::vector<uint8_t>(32, 1));
    // Nine planes are refused even before a depth is set. The first frame written sets it to 3,
    // after which 4 is refused as well.
    EXPECT_EQ(fmt_AnimWriteFrame(s, plane.plane, 10, pal.data(), 9, -1), ERR_WRONGUSAGE);
    ASSERT_EQ(fmt_AnimWriteFrame(s, plane.plane, 10, pal.data(), 3, -1), 0);
    // The flush brings the bytes to disk before the file is read; without it the two reads could
    // agree just because nothing had been written out.
    ASSERT_EQ(file_Flush(s->file, 0), 1);
    const Bytes before = mvtest::readFile(path);
    EXPECT_EQ(fmt_AnimWriteFrame(s, plane.plane, 10, pal.data(), 4, -1), ERR_WRONGUSAGE);
    EXPECT_EQ(fmt_AnimWriteFrame(s, plane.plane, 10, pal.data(), 9, -1), ERR_WRONGUSAGE);
    ASSERT_EQ(file_Flush(s->file, 0), 1);
    EXPECT_EQ(mvtest::readFile(path), before);
    EXPECT_EQ(fmt_AnimCloseWriter(s), 0);

    // A column of more rows than 255 literals of 127 hold has no coding: refused at frame 0.
    ASSERT_EQ(fmt_AnimCreateWriter(path.c_str(), nullptr, nullptr, 1, 32386, &s), 0);
    // 255 literals of 127 rows cover 32385 rows, and this picture has one more.
    animtest::PenPlane tall(1, 32386, std::vector<uint8_t>(32386, 1));
    EXPECT_EQ(fmt_AnimWriteFrame(s, tall.plane, 10, pal.data(), 1, -1), ERR_WRONGUSAGE);
    EXPECT_EQ(fmt_AnimCloseWriter(s), 0);
    // Only the outer header is there, "FORM", size and "ANIM", so the refused frame left nothing
    // behind.
    EXPECT_EQ(mvtest::readFile(path).size(), 12u);
}


// Frames written through the front end to the adapter; the results of each frame and the close.
std::vector<int32_t> writeThroughAdapter(int32_t count, int32_t *closeResult)
{
    // The pens depend on nothing but n, so runs of different lengths write the same first frames.
    // The test below compares such files byte by byte.
    AnimStream *st = nullptr;
    std::vector<int32_t> results;
    EXPECT_EQ(fmt_CreateAnimWriter("mem:a.anim", "", nullptr, ANMFMT_IFF, 24, 6, 0, 0, &st), 0);
    const std::vector<uint32_t> pal = greyPalette();
    for (int32_t n = 0; n < count; ++n) {
        std::vector<uint8_t> pens(24 * 6);
        for (size_t i = 0; i < pens.size(); ++i)
            pens[i] = uint8_t((i * (n + 3) + n) % 8);
        animtest::PenPlane plane(24, 6, pens);
        results.push_back(
            fmt_WriteAnimFrame(st, nullptr, nullptr, nullptr, plane.plane, pal.data(), 3, 3, -1, 100, 0, -1, 0));
    }
    *closeResult = fmt_CloseAnimWriter(st);
    return results;
}

TEST(IffAnimWriter, AFailedFrameLosesNoEarlierFrame)
{
    memadapter::Installed adapter;
    mvtest::TempDir dir;
    // The size of a file of two frames, from a run without a limit.
    int32_t closed = -1;
    ASSERT_EQ(writeThroughAdapter(2, &closed), (std::vector<int32_t>{0, 0}));
    ASSERT_EQ(closed, 0);
    // This is a copy, which matters because the next run writes under the same name.
    const std::string two = memadapter::g_files["mem:a.anim"];
    ASSERT_EQ(writeThroughAdapter(4, &closed), (std::vector<int32_t>{0, 0, 0, 0}));
    const std::string four = memadapter::g_files["mem:a.anim"];

    // Writes past frame 2 fail: frames 3 and 4 are refused, the file holds frames 1 and 2.
    memadapter::g_limit = two.size();
    EXPECT_EQ(writeThroughAdapter(4, &closed), (std::vector<int32_t>{0, 0, ERR_WRITE, ERR_WRITE}));
    EXPECT_EQ(closed, 0);
    const std::string cut = memadapter::g_files["mem:a.anim"];
    // The cut file equals the start of the four-frame file except for the size at offset 4, which
    // must count two frames only.
    EXPECT_EQ(cut, four.substr(0, 4) + two.substr(4, 4) + four.substr(8, two.size() - 8));
    mvtest::writeFile(dir / "cut.anim", cut);
    mvtest::writeFile(dir / "four.anim", four);
    const size_t frameBytes = 24 * 6 * 3;
    const std::string all = ffmpegFrames(dir / "four.anim");
    ASSERT_EQ(all.size(), frameBytes * 4);
    EXPECT_EQ(ffmpegFrames(dir / "cut.anim"), all.substr(0, frameBytes * 2));
    int32_t frames = 0;
    IffAnimState *s = openReader(dir / "cut.anim", 0, 1, 0, &frames);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(frames, 2);
    fmt_AnimFree(s);

    // A close that fails is reported.
    memadapter::g_limit = SIZE_MAX;
    memadapter::g_closeFails = true;
    writeThroughAdapter(2, &closed);
    EXPECT_EQ(closed, ERR_CLOSEFILE);
    // The switch is global, so it is turned off again for whatever uses the adapter next.
    memadapter::g_closeFails = false;
}

}  // namespace
