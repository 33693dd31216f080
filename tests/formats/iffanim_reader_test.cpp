// The IFF ANIM reader: files from iffanim_gen.py decoded frame by frame beside ffmpeg's iff
// decoder and the generator's own frames, the double buffering seen through the count of deltas
// decoded, delays, transparency, deltas that point outside their planes, and the files it
// refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "formats/anim/fmt_anim.h"
#include "formats/iffanim_tools.h"
#include "vm/err/err_codes.h"

using namespace animiff;

namespace {

struct Case {
    std::string name;
    int32_t width = 0, height = 0, frames = 0;
    bool rgb = false;
};

// The generator's files, made once for the whole program.
struct Fixtures {
    mvtest::TempDir dir;
    std::map<std::string, Case> cases;
    Fixtures()
    {
        int status = -1;
        mvtest::run(std::string("python3 '") + MV_SOURCE_DIR + "/tests/formats/iffanim_gen.py' '" + dir.path + "'",
                    &status);
        EXPECT_EQ(status, 0) << "iffanim_gen.py failed";
        std::istringstream in(mvtest::readFile(dir / "cases.txt"));
        Case c;
        std::string kind;
        while (in >> c.name >> c.width >> c.height >> c.frames >> kind) {
            c.rgb = kind == "rgb";
            cases[c.name] = c;
        }
    }
    std::string path(const std::string &name) const { return dir / (name + ".anim"); }
    // Frame n as the generator expects it: RGB bytes, and in pen cases the pens and palette.
    void expected(const Case &c, int32_t n, std::string *rgb, std::vector<uint8_t> *pens,
                  std::vector<uint32_t> *palette) const
    {
        const std::string all = mvtest::readFile(dir / (c.name + ".expect"));
        const size_t pixels = size_t(c.width) * c.height;
        if (c.rgb) {
            *rgb = all.substr(n * pixels * 3, pixels * 3);
            return;
        }
        const std::string f = all.substr(n * (768 + pixels), 768 + pixels);
        palette->assign(256, 0);
        for (int i = 0; i < 256; ++i)
            (*palette)[i] = (uint32_t(uint8_t(f[i * 3])) << 16) | (uint32_t(uint8_t(f[i * 3 + 1])) << 8) |
                            uint8_t(f[i * 3 + 2]);
        pens->assign(f.begin() + 768, f.end());
        rgb->clear();
        for (uint8_t p : *pens)
            *rgb += f.substr(p * 3, 3);
    }
};

const Fixtures &fixtures()
{
    static Fixtures f;
    return f;
}

std::string rgbOf(const std::vector<uint32_t> &argb)
{
    std::string s;
    for (uint32_t c : argb) {
        s += static_cast<char>(c >> 16);
        s += static_cast<char>(c >> 8);
        s += static_cast<char>(c);
    }
    return s;
}

// "" when the RGB strings are equal, else how many pixels differ and where the first one is.
std::string pixelDiff(const std::string &got, const std::string &want)
{
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    size_t count = 0, first = 0;
    for (size_t i = 0; i < got.size(); i += 3)
        if (got.compare(i, 3, want, i, 3) != 0 && !count++)
            first = i / 3;
    return count ? std::to_string(count) + " pixels differ, the first at " + std::to_string(first) : "";
}

// Where ffmpeg decodes a method as the layouts say, its frames are the reference. For the rest it
// differs (it keeps no second buffer for interleave 1; it reads long columns, the last row of
// short method-8 columns, methods 100 and 101 and fields its own way; its hold-and-modify rows
// start at colour 0 and fill the low bits of a modified channel; a frame 0 FORM of a wrong size
// ends its file), so the generator's frames are: weaker, since one reading of the layouts made
// both.
const std::map<std::string, bool> kCheckedByFfmpeg = {
    {"m5_i0", true},          {"m5_i1_xor", false},      {"m7_short", true},       {"m7_long", false},
    {"m8_short", false},      {"m8_long", false},        {"m100", false},          {"m101", false},
    {"cmap_in_delta", true},  {"dpan", true},            {"after_body", false},    {"ham6", false},
    {"ham8", false},           {"ehb", true},             {"f100_fields", false},   {"f100_deint", false},
    {"f101_fields", false},   {"f101_deint", false},
};

TEST(IffAnimReader, GeneratedFilesDecodeFrameByFrame)
{
    const Fixtures &fx = fixtures();
    ASSERT_EQ(fx.cases.size(), kCheckedByFfmpeg.size());
    for (const auto &[name, byFfmpeg] : kCheckedByFfmpeg) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fx.cases.count(name), 1u);
        const Case &c = fx.cases.at(name);
        const bool deinterlace = name.find("_deint") != std::string::npos;
        const size_t frameBytes = size_t(c.width) * c.height * 3;
        std::string ff;
        if (byFfmpeg) {
            ff = ffmpegFrames(fx.path(name));
            ASSERT_EQ(ff.size(), frameBytes * c.frames) << "ffmpeg's frame count";
        }
        for (int32_t pens = 0; pens < 2; ++pens) {
            if (pens && c.rgb)
                continue;
            int32_t frames = 0, w = 0, h = 0;
            IffAnimState *s = openReader(fx.path(name), deinterlace, pens, 0, &frames, &w, &h);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(frames, c.frames);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
            for (int32_t n = 0; n < frames; ++n) {
                SCOPED_TRACE(n);
                std::string rgb;
                std::vector<uint8_t> wantPens;
                std::vector<uint32_t> wantPalette;
                fx.expected(c, n, &rgb, &wantPens, &wantPalette);
                const Frame f = readFrame(s, n);
                ASSERT_TRUE(f.ok);
                EXPECT_EQ(f.transparent, -1);
                EXPECT_EQ(f.depth, c.rgb ? 24u : s->planes);
                if (pens) {
                    EXPECT_TRUE(f.pens == wantPens);
                    EXPECT_EQ(f.palette, wantPalette);
                } else {
                    EXPECT_EQ(pixelDiff(rgbOf(f.argb), rgb), "");
                    if (byFfmpeg) {
                        EXPECT_EQ(pixelDiff(rgbOf(f.argb), ff.substr(n * frameBytes, frameBytes)), "")
                            << "beside ffmpeg";
                    }
                    for (uint32_t px : f.argb)
                        ASSERT_EQ(px >> 24, 0u) << "no transparency asked: alpha stays 0";
                }
            }
            fmt_AnimFree(s);
        }
    }
}

// Frame n of a file read in order, then reached by other paths: the same frame and palette.
TEST(IffAnimReader, DeltasDecodeOnceInOrderAndAgainAfterAJumpBack)
{
    const Fixtures &fx = fixtures();
    int32_t frames = 0;
    IffAnimState *s = openReader(fx.path("cmap_in_delta"), 0, 1, 0, &frames);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(frames, 6);
    std::vector<Frame> inOrder;
    // Frames 0, 1, 2: one delta each (none for frame 0).
    for (int32_t n = 0; n < 3; ++n) {
        inOrder.push_back(readFrame(s, n));
        ASSERT_TRUE(inOrder.back().ok);
        EXPECT_EQ(s->deltasDecoded, uint32_t(n));
    }
    EXPECT_EQ(fmt_AnimGetFrameDelay(s, 1), 16u) << "1 jiffy";
    EXPECT_EQ(fmt_AnimGetFrameDelay(s, 2), 33u);
    EXPECT_EQ(fmt_AnimGetFrameDelay(s, 4), 0u) << "not decoded yet";
    inOrder.push_back(readFrame(s, 3));
    inOrder.push_back(readFrame(s, 4));
    EXPECT_EQ(s->deltasDecoded, 4u);
    // The last frame rewinds at once: the next read of frame 0 decodes nothing.
    inOrder.push_back(readFrame(s, 5));
    EXPECT_EQ(s->deltasDecoded, 5u);
    EXPECT_EQ(s->counter, 0);
    EXPECT_EQ(fmt_AnimGetFrameDelay(s, 5), 83u);
    const Frame again0 = readFrame(s, 0);
    EXPECT_EQ(s->deltasDecoded, 5u);
    EXPECT_EQ(again0.pens, inOrder[0].pens);
    // 3 after 5 rewinds and decodes 1 to 3 again.
    readFrame(s, 5);
    const uint32_t before = s->deltasDecoded;
    const Frame back3 = readFrame(s, 3);
    EXPECT_EQ(s->deltasDecoded, before + 3);
    EXPECT_EQ(back3.pens, inOrder[3].pens);
    EXPECT_EQ(back3.palette, inOrder[3].palette);
    // Frame 1 comes before the CMAP of frame 2: after a jump back it shows the first palette.
    ASSERT_NE(inOrder[1].palette, inOrder[2].palette);
    for (int32_t n : {4, 1, 5, 2, 0, 3, 1}) {
        SCOPED_TRACE(n);
        const Frame f = readFrame(s, n);
        EXPECT_EQ(f.pens, inOrder[n].pens);
        EXPECT_EQ(f.palette, inOrder[n].palette);
    }
    fmt_AnimFree(s);
}

// A small 16 x 4 animation of two planes: frame 0 all pen 0, and the deltas given.
Bytes smallAnim(const std::vector<Bytes> &deltaForms, const Bytes &extraHead = "", uint32_t masking = 0,
                uint32_t transparent = 0, uint32_t planes = 2, uint32_t width = 16, uint32_t height = 4)
{
    const Bytes body = chunk("BODY", Bytes(size_t(fmt_PlaneRowBytes(width)) * height * planes, '\0'));
    std::vector<Bytes> forms = {ilbmtest::form("ILBM", ilbmtest::bmhd(width, height, planes, masking, 0, transparent) +
                                                           ilbmtest::cmap({0x000000, 0x102030, 0x405060, 0xFFFFFF}) +
                                                           extraHead + anhd(0, 0) + body)};
    for (const Bytes &d : deltaForms)
        forms.push_back(ilbmtest::form("ILBM", d));
    return anim(forms);
}

// Method 5 for plane 0 of the 16 x 4 picture: column 0 gets the literal rows, the others nothing.
Bytes column0(const Bytes &ops)
{
    Bytes d;
    d += ops;
    d += Bytes(1, '\0');  // column 1: no ops
    return d;
}

TEST(IffAnimReader, TransparencyFromMaskingTwo)
{
    mvtest::TempDir dir;
    // Pen 1 in rows 0-1 of the first 8 pixels, pen 0 elsewhere; transparent colour 1.
    const Bytes ops = Bytes("\x01\x82\xFF\xFF", 4);
    const Bytes file = smallAnim({anhd(5) + dlta({column0(ops)}), anhd(5) + dlta({})}, "", 2, 1);
    mvtest::writeFile(dir / "t.anim", file);
    for (int32_t pens = 0; pens < 2; ++pens) {
        SCOPED_TRACE(pens);
        IffAnimState *s = openReader(dir / "t.anim", 0, pens, 1);
        ASSERT_NE(s, nullptr);
        readFrame(s, 0);
        const Frame f = readFrame(s, 1);
        ASSERT_TRUE(f.ok);
        if (pens) {
            EXPECT_EQ(f.transparent, 1);
            EXPECT_EQ(f.pens[0], 1);
        } else {
            EXPECT_EQ(f.transparent, -2);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 16; ++x) {
                    const uint32_t want = (y < 2 && x < 8) ? 0x00102030u : 0xFF000000u;
                    EXPECT_EQ(f.argb[y * 16 + x], want) << x << "," << y;
                }
        }
        fmt_AnimFree(s);
    }
    // Without asking for transparency nothing is transparent.
    IffAnimState *s = openReader(dir / "t.anim", 0, 0, 0);
    ASSERT_NE(s, nullptr);
    const Frame f = readFrame(s, 1);
    EXPECT_EQ(f.transparent, -1);
    EXPECT_EQ(f.argb[0], 0x00102030u);
    fmt_AnimFree(s);
}

TEST(IffAnimReader, AHoldAndModifyFrameWithKeyZeroMakesBlackTransparent)
{
    mvtest::TempDir dir;
    // HAM6: pen 0x2F (red to 15) on row 0's first 8 pixels of plane 0..5; elsewhere pen 0, black.
    std::vector<Bytes> planeOps;
    for (uint32_t p = 0; p < 6; ++p) {
        const char v = (0x2F >> p) & 1 ? '\xFF' : '\0';
        planeOps.push_back(column0(Bytes("\x01\x81", 2) + Bytes(1, v)));
    }
    Bytes camg;
    put32(camg, 0x800);
    const Bytes file = smallAnim({anhd(5) + dlta(planeOps), anhd(5) + dlta({})}, chunk("CAMG", camg), 2, 0, 6);
    mvtest::writeFile(dir / "h.anim", file);
    EXPECT_EQ(openReader(dir / "h.anim", 0, 1, 1), nullptr) << "hold-and-modify has no pens";
    IffAnimState *s = openReader(dir / "h.anim", 0, 0, 1);
    ASSERT_NE(s, nullptr);
    const Frame f = readFrame(s, 1);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.depth, 24u);
    EXPECT_EQ(f.transparent, -2);
    for (uint32_t i = 0; i < f.argb.size(); ++i)
        EXPECT_EQ(f.argb[i], i < 8 ? 0xFFF00000u : 0u) << i;
    fmt_AnimFree(s);
}

// Deltas that leave their plane fail their frame and write nothing outside it (ASan watches).
TEST(IffAnimReader, DeltasLeavingThePlaneFailTheirFrame)
{
    mvtest::TempDir dir;
    Bytes bigSkip = column0(Bytes("\x02\x05\x81\xFF", 4));          // skip past 4 rows
    Bytes longLiteral = column0(Bytes("\x01\x85\x01\x02\x03\x04\x05", 7));
    Bytes longRepeat = column0(Bytes("\x01\x00\x05\x07", 4));
    Bytes cut = Bytes("\x01\x84\x01", 3);                            // data ends inside the literal
    Bytes m100;
    put32(m100, 1);
    put32(m100, uint32_t(-2));
    put32(m100, 0x00000004);  // rows 1 and 2 of a plane of 4-byte rows
    put32(m100, 0x11111111);
    put32(m100, 0x22222222);
    Bytes m100out;
    put32(m100out, 1);
    put32(m100out, uint32_t(-2));
    put32(m100out, 0x0000000C);  // row 3, then row 4 is outside
    put32(m100out, 0x11111111);
    put32(m100out, 0x22222222);
    const struct {
        const char *name;
        Bytes delta;
        bool ok;
    } cases[] = {
        {"skip past the column", anhd(5) + dlta({bigSkip}), false},
        {"literal past the column", anhd(5) + dlta({longLiteral}), false},
        {"repeat past the column", anhd(5) + dlta({longRepeat}), false},
        {"data cut short", anhd(5) + dlta({cut}), false},
        {"method 100 inside", anhd(100, 1, 0, 0) + dlta({m100}), true},
        {"method 100 past the plane", anhd(100, 1, 0, 0) + dlta({m100out}), false},
        {"plane offset past the chunk",
         anhd(5) + chunk("DLTA", [] {
             Bytes b;
             put32(b, 0x7FFFFFF0);
             return b + Bytes(60, '\0');
         }()),
         false},
        {"DLTA larger than the file", anhd(5) + chunk("DLTA", Bytes(64, '\0'), 0x7FFFFFF0), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Method 100's file: 32 pixels wide so that a row holds one 32-bit value.
        const bool wide = std::string(c.name).find("100") != std::string::npos;
        mvtest::writeFile(dir / "b.anim", smallAnim({c.delta, anhd(5) + dlta({})}, "", 0, 0, 2, wide ? 32 : 16));
        IffAnimState *s = openReader(dir / "b.anim", 0, 1, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(readFrame(s, 0).ok);
        const Frame f = readFrame(s, 1);
        EXPECT_EQ(f.ok, c.ok);
        if (c.ok && wide) {
            // 0x11 in plane 0 sets pixels 3, 7, 11 ... of row 1; 0x22 pixels 2, 6 ... of row 2.
            EXPECT_EQ(f.pens[32 * 1 + 3], 1);
            EXPECT_EQ(f.pens[32 * 1 + 0], 0);
            EXPECT_EQ(f.pens[32 * 2 + 2], 1);
            EXPECT_EQ(f.pens[32 * 3 + 3], 0);
        }
        // The failed frame is passed: frame 0 is still there after it.
        EXPECT_TRUE(readFrame(s, 0).ok);
        fmt_AnimFree(s);
    }
}

TEST(IffAnimReader, RefusedFilesCloseAndFreeEverything)
{
    mvtest::TempDir dir;
    const Bytes delta = anhd(5) + dlta({});
    const Bytes two = smallAnim({delta});
    Bytes deep = smallAnim({delta, delta}, "", 0, 0, 9);
    Bytes noWidth = smallAnim({delta, delta}, "", 0, 0, 2, 0);
    Bytes unknownOp = smallAnim({anhd(6) + dlta({}), delta});
    // Frame 0 ends inside a chunk header before its BODY.
    Bytes cutHeader = ilbmtest::form("ANIM", ilbmtest::form("ILBM", ilbmtest::bmhd(16, 4, 2) + "CMAP\0\0"));
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"one frame", smallAnim({})},
        {"more than 8 planes", deep},
        {"width 0", noWidth},
        {"unknown operation in frame 1", unknownOp},
        {"chunk header cut before BODY", cutHeader},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "r.anim";
        mvtest::writeFile(path, c.file);
        const int before = openDescriptors();
        EXPECT_EQ(openReader(path, 0, 0, 0), nullptr);
        EXPECT_EQ(openDescriptors(), before) << "the file is closed";
        AnimStream *st = nullptr;
        EXPECT_EQ(fmt_OpenAnimStream(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &st, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr),
                  ERR_OPENANIM2);
        EXPECT_EQ(fmt_IsAnimFile(path.c_str(), "inbuilt", nullptr, nullptr), 0);
        EXPECT_EQ(openDescriptors(), before);
    }
    // The same file with one more frame opens: what was refused was the single frame.
    mvtest::writeFile(dir / "two.anim", two);
    EXPECT_EQ(fmt_IsAnimFile((dir / "two.anim").c_str(), "inbuilt", nullptr, nullptr), 1);
}

TEST(IffAnimReader, FrameCountsFromDpanOrTheWalk)
{
    mvtest::TempDir dir;
    const Bytes delta = anhd(5, 3) + dlta({});
    Bytes dpan;
    put16(dpan, 3);
    put16(dpan, 5);
    put32(dpan, 0);
    // DPAN says 5 frames, the file holds 3: the missing frames fail, the others read.
    mvtest::writeFile(dir / "d.anim", smallAnim({delta, delta}, chunk("DPAN", dpan)));
    int32_t frames = 0;
    IffAnimState *s = openReader(dir / "d.anim", 0, 1, 0, &frames);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(readFrame(s, 2).ok);
    EXPECT_FALSE(readFrame(s, 3).ok);
    EXPECT_FALSE(readFrame(s, 4).ok);
    EXPECT_TRUE(readFrame(s, 1).ok);
    fmt_AnimFree(s);

    // More frames than the first delay table holds: the table grows.
    std::vector<Bytes> many(4200 - 1, delta);
    mvtest::writeFile(dir / "m.anim", smallAnim(many));
    s = openReader(dir / "m.anim", 0, 1, 0, &frames);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(frames, 4200);
    EXPECT_TRUE(readFrame(s, 4199).ok);
    EXPECT_EQ(fmt_AnimGetFrameDelay(s, 4199), 50u);
    EXPECT_EQ(fmt_AnimGetFrameDelay(s, 4100), 50u);
    EXPECT_EQ(s->counter, 0) << "the last frame rewinds";
    fmt_AnimFree(s);
}

}  // namespace
