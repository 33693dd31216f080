// Key-colour masks beside ImageMagick's -transparent, colour and pen replacement, single fill
// pixels of every size, and flood fills beside PIL's ImageDraw.floodfill on random mazes, with
// fixtures for the rules PIL does not share and a large spiral for the fills' own stack.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_convert.h"
#include "gfx/gfx_fill.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

// The exit status alone decides: the command's output goes to /dev/null, so a missing program and
// one that fails both give false. Tests use it to skip themselves instead of failing.
bool haveTool(const std::string &cmd)
{
    int status = 0;
    mvtest::run(cmd + " >/dev/null 2>&1", &status);
    return status == 0;
}

// The job only points at the caller's buffer, which must outlive it. perRow counts pixels, not
// bytes. The fields not set here start as zero, so a plain job has no alpha plane and seedColor 0,
// which selects the boundary fill; tests set just the fields that matter to them.
FloodFillJob jobFor(void *pixels, int32_t w, int32_t h, int32_t perRow, int32_t bytes)
{
    FloodFillJob j{};
    j.pixels = static_cast<uint8_t *>(pixels);
    j.width = w;
    j.height = h;
    j.pixelsPerRow = perRow;
    j.bytesPerPixel = bytes;
    return j;
}

}  // namespace

TEST(MaskFromKeyColor, AgreesWithImageMagickTransparent)
{
    if (!haveTool("convert -version"))
        GTEST_SKIP() << "ImageMagick is not installed";
    // 37 pixels take 4 full mask bytes and 5 bits of a fifth, so each row ends with 3 bits that
    // belong to no pixel.
    constexpr int32_t w = 37, h = 9;  // a width that ends inside a mask byte
    // Two of the colours differ from the key 0x102030 by one step in a single channel, so a
    // compare that dropped a low bit would match too much.
    const uint32_t colours[] = {0x102030, 0x102031, 0x112030, 0xFFFFFF, 0x000000};
    // A fixed generator seed gives the same picture on every run, so a failing position can be
    // reproduced.
    std::mt19937 rng(8184);
    std::string raw;
    std::vector<uint32_t> px(w * h);
    for (int32_t i = 0; i < w * h; i++) {
        uint32_t c = colours[rng() % 5];
        raw += char(c >> 16);
        raw += char(c >> 8);
        raw += char(c);
        raw += char(0xFF);
        px[i] = gfx_PackColor(0xFF000000u | c, PIXFMT_RGBA32, 1);  // the same bytes, R, G, B, A
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "in.raw", raw);
    int status = 0;
    // ImageMagick gives the key-coloured pixels alpha 0, then writes the alpha channel alone as
    // one grey byte per pixel. That is why the result must be exactly w * h bytes long.
    mvtest::run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 rgba:" + (dir / "in.raw") +
                    " -transparent '#102030' -alpha extract gray:" + (dir / "m.raw"),
                &status);
    ASSERT_EQ(status, 0);
    std::string alpha = mvtest::readFile(dir / "m.raw");
    ASSERT_EQ(alpha.size(), size_t(w * h));

    const int32_t bpr = 6;  // one spare byte past the 5 the rows need
    // The prefill is a mixed bit pattern, so a stray write of either all zeros or all ones past
    // the width would show.
    std::vector<uint8_t> mask(bpr * h, 0x5A);
    gfx_MaskFromKeyColor(px.data(), mask.data(), w, h, bpr, gfx_PackColor(0x102030, PIXFMT_RGBA32, 0), w,
                         gfx_ColorCompareMask(PIXFMT_RGBA32));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            // The leftmost pixel sits in the top bit of its byte: x = 10 is byte 1, shifted right
            // by 5. A set bit means the pixel is kept and a clear bit means it matched the key, as
            // with a nonzero or zero alpha from ImageMagick.
            bool bit = (mask[y * bpr + x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(bit, uint8_t(alpha[y * w + x]) != 0) << x << "," << y;
        }
        EXPECT_EQ(mask[y * bpr + 4] & 0x07, 0x5A & 0x07) << "bits past the width stay";
        EXPECT_EQ(mask[y * bpr + 5], 0x5A);
    }
}

TEST(MaskFromKeyColor, BlackWithOpaqueAlphaLosesItsBitsInEveryFormat)
{
    for (int32_t f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        // Opaque black, a near-black with red 1, and black with alpha 0. The first and third must
        // both match the black key although their alpha differs, so only the second pixel keeps
        // its bit and the mask is 0b01000000.
        uint32_t px[3] = {gfx_PackColor(0xFF000000, f, 1), gfx_PackColor(0xFF010000, f, 1), gfx_PackColor(0, f, 1)};
        uint8_t mask = 0;
        gfx_MaskFromKeyColor(px, &mask, 3, 1, 1, gfx_PackColor(0, f, 0), 3, gfx_ColorCompareMask(f));
        EXPECT_EQ(mask, 0b01000000) << f;
    }
}

TEST(ReplaceColors, ChainsInListOrderAndIgnoreAlpha)
{
    const uint32_t mask = gfx_ColorCompareMask(PIXFMT_NATIVE);
    const uint32_t A = 0x0A, B = 0x0B, D = 0x0D;
    // Each list is a flat run of from, to pairs ended by 0xFFFFFFFF in a from position. Pairs
    // apply in turn to the current value: with A to B and then B to D, an A becomes B and ends as
    // D.
    struct Row {
        std::vector<uint32_t> list;
        uint32_t in, want;
    } rows[] = {
        {{A, B, B, D, 0xFFFFFFFF}, A, D},
        {{A, B, B, A, 0xFFFFFFFF}, A, A},
        {{B, D, A, B, 0xFFFFFFFF}, A, B},  // a later pair does not reach back
        {{0xFFFFFFFF, A, B}, A, A},        // a first from-word of -1 ends the list at once
        {{A, B, 0xFFFFFFFF}, 0xFF00000A, B},  // alpha is not compared
    };
    for (const Row &r : rows) {
        // The call covers a width of 1 in a row of 2 pixels, so the 0x77 lies past the rectangle
        // and must survive. A match replaces the whole word: 0xFF00000A becomes 0x0000000B,
        // without its old alpha.
        uint32_t px[2] = {r.in, 0x77};
        gfx_ReplaceColors32(1, 1, r.list.data(), px, 2, mask);
        EXPECT_EQ(px[0], r.want);
        EXPECT_EQ(px[1], 0x77u);
        // The same rows serve for pens because the cast keeps the low byte: 0xFF00000A becomes pen
        // 0x0A.
        uint8_t pens[2] = {uint8_t(r.in), 0x77};
        gfx_ReplacePens(1, 1, r.list.data(), pens, 2);
        EXPECT_EQ(pens[0], uint8_t(r.want));
        EXPECT_EQ(pens[1], 0x77);
    }
    // Pens use the low bytes of the words.
    const uint32_t list[] = {0x305, 0x1F7, 0xFFFFFFFF};
    // The from-word 0x305 matches pen 5 and the to-word 0x1F7 is stored as 0xF7, while pen 6
    // matches nothing.
    uint8_t pens[3] = {5, 6, 5};
    gfx_ReplacePens(3, 1, list, pens, 3);
    EXPECT_EQ(pens[0], 0xF7);
    EXPECT_EQ(pens[1], 6);
}

TEST(FillPixels, ReadAndWriteEverySize)
{
    for (int32_t bytes = 1; bytes <= 4; bytes++) {
        SCOPED_TRACE(bytes);
        std::vector<uint8_t> px(size_t(3 * 2 * bytes), 0);
        std::vector<uint8_t> alpha(3 * 2, 0);
        FloodFillJob j = jobFor(px.data(), 3, 2, 3, bytes);
        // The value as the pixel size can hold it: 0xD4, 0xC3D4, 0xB2C3D4 or all of it. Four bytes
        // need their own case because shifting a 32-bit 1 by 32 is undefined in C++.
        const uint32_t v = 0xA1B2C3D4u & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1);
        // The job has no alpha plane yet, so the alpha argument must be ignored here rather than
        // written through a null pointer.
        gfx_FillWritePixel(&j, 2, 1, 0xA1B2C3D4u, 0x1EE);
        EXPECT_EQ(gfx_FillReadPixel(&j, 2, 1), v);
        if (bytes == 3) {
            EXPECT_EQ(px[(1 * 3 + 2) * 3], 0xB2);  // b0 << 16 | b1 << 8 | b2
            EXPECT_EQ(px[(1 * 3 + 2) * 3 + 2], 0xD4);
        }
        // Outside positions: reads give 0, writes nothing.
        for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}}) {
            // Without a range check, x = 3 in row 0 would land on the first pixel of row 1, and
            // the negative row would fall before the buffer.
            gfx_FillWritePixel(&j, x, y, 0xFFFFFFFF, 0xFF);
            EXPECT_EQ(gfx_FillReadPixel(&j, x, y), 0u);
        }
        // No byte of 0xA1B2C3D4 is zero, so the count of nonzero bytes equals the pixel size only
        // if the one valid write touched its own bytes and the four outside writes touched none.
        size_t nonzero = 0;
        for (uint8_t b : px)
            nonzero += b != 0;
        EXPECT_EQ(nonzero, size_t(bytes == 1 ? 1 : bytes == 2 ? 2 : bytes == 3 ? 3 : 4));
        // The alpha byte is written only when the job has a plane.
        j.alpha = alpha.data();
        j.alphaBytesPerRow = 3;
        // Only the low byte of 0x1EE is stored. alpha[5] belongs to (2, 1), which was written
        // before the plane was attached, so it is still 0.
        gfx_FillWritePixel(&j, 1, 0, 1, 0x1EE);
        EXPECT_EQ(alpha[1], 0xEE);
        EXPECT_EQ(alpha[5], 0);
    }
    // A pixel size outside 1 to 4 reads as 0, and the null buffer shows that the pixels are not
    // touched on the way.
    FloodFillJob odd = jobFor(nullptr, 3, 2, 3, 5);
    EXPECT_EQ(gfx_FillReadPixel(&odd, 0, 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Flood fills beside PIL

namespace {

// Takes the output path, the random seed and the number of cases. Each output line holds the size,
// the seed point, and the picture in hex before filling, after a fill bounded by 100 and after a
// fill of the seed's own colour. The drawings use only 0, 50 and 100, so 200 marks filled pixels
// alone. PIL is not asked for a bounded fill when the seed lies on the boundary, and the picture
// then stays as it was.
const char *kMazes = R"PY(
import random, sys
from PIL import Image, ImageDraw
rng = random.Random(int(sys.argv[2]))
out = open(sys.argv[1], "w")
for case in range(int(sys.argv[3])):
    w, h = rng.randint(1, 60), rng.randint(1, 40)
    im = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(im)
    for _ in range(rng.randint(0, 12)):
        x0, y0 = rng.randint(-3, w), rng.randint(-3, h)
        k = rng.randint(0, 3)
        c = rng.choice([100, 100, 50])
        if k == 0: d.line([x0, y0, rng.randint(0, w), rng.randint(0, h)], fill=c, width=rng.randint(1, 2))
        elif k == 1: d.rectangle([x0, y0, x0 + rng.randint(0, w), y0 + rng.randint(0, h)], outline=c)
        elif k == 2: d.ellipse([x0, y0, x0 + rng.randint(2, w + 2), y0 + rng.randint(2, h + 2)], outline=c)
        else: d.point([(rng.randint(0, w - 1), rng.randint(0, h - 1)) for _ in range(8)], fill=c)
    sx, sy = rng.randint(0, w - 1), rng.randint(0, h - 1)
    before = im.tobytes().hex()
    border = im.copy()
    if border.getpixel((sx, sy)) != 100:
        ImageDraw.floodfill(border, (sx, sy), 200, border=100)
    seed = im.copy()
    ImageDraw.floodfill(seed, (sx, sy), 200)
    out.write("%d %d %d %d %s %s %s\n" % (w, h, sx, sy, before, border.tobytes().hex(), seed.tobytes().hex()))
)PY";

// Two hex digits make one pixel, so "64" becomes 100 and "c8" becomes 200.
std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> v(s.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return v;
}

// Grey levels of the mazes as pixels of a 32-bit format, alpha bytes differing so that only the
// boundary fill's masked compare sees them as one colour.
uint32_t pixelForGrey(uint8_t g, int32_t format, uint32_t alpha)
{
    // Grey 100 becomes red 0x64, green 0x9B and blue 0x33. Different greys stay different colours,
    // and the fixed blue keeps all of them apart from the fill colour 0xC0FFEE, so a pixel equal
    // to the fill must have been filled.
    return gfx_PackColor((alpha << 24) | (uint32_t(g) << 16) | (uint32_t(255 - g) << 8) | 0x33, format, 1);
}

}  // namespace

TEST(FloodFillPil, RandomMazesFillExactlyPilsPixels)
{
    if (!haveTool("/usr/bin/python3 -c 'import PIL'"))
        GTEST_SKIP() << "python3-pil is not installed for /usr/bin/python3";
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "mazes.py", kMazes);
    int status = 0;
    mvtest::run("/usr/bin/python3 " + (dir / "mazes.py") + " " + (dir / "cases.txt") + " 8201 300", &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(mvtest::readFile(dir / "cases.txt"));
    std::string line;
    int32_t cases = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int32_t w, h, sx, sy;
        std::string before, border, seed;
        // The order must match the script's write call. The hex strings are never empty, as width
        // and height are at least 1, so splitting at spaces is enough.
        ls >> w >> h >> sx >> sy >> before >> border >> seed;
        const std::vector<uint8_t> grey = unhex(before), wantBorder = unhex(border), wantSeed = unhex(seed);
        SCOPED_TRACE(testing::Message() << "case " << cases << " " << w << "x" << h << " seed " << sx << "," << sy);
        // seedColor 0 stops at the boundary colour and paints over the 50s; 1 fills only the
        // region that shares the seed's colour. Both go through the same entry points, so each
        // pass needs its own copy of the picture and its own expected result.
        for (uint32_t seedColor : {0u, 1u}) {
            const std::vector<uint8_t> &want = seedColor ? wantSeed : wantBorder;
            // Pens.
            std::vector<uint8_t> pens = grey;
            FloodFillJob j = jobFor(pens.data(), w, h, w, 1);
            j.boundary = 100;
            j.fill = 200;
            j.seedColor = seedColor;
            ASSERT_EQ(gfx_BoundaryFillPens(&j, sx, sy), 0);
            EXPECT_EQ(pens, want) << "pens, seed colour " << seedColor;
            // 32-bit pixels with an alpha plane; the seed-colour fill compares raw words, so there
            // the alpha bytes are all alike.
            const int32_t format = PIXFMT_ABGR32;
            std::vector<uint32_t> px(size_t(w * h));
            // In the boundary pass the alpha runs with the index, the shift into the top byte
            // dropping whatever exceeds 8 bits: pixel 40 gets 280, stored as 0x18.
            for (size_t i = 0; i < px.size(); i++)
                px[i] = pixelForGrey(grey[i], format, seedColor ? 0x80 : uint32_t(i * 7));
            std::vector<uint8_t> alpha(size_t(w * h), 1);
            FloodFillJob k = jobFor(px.data(), w, h, w, 4);
            // The boundary is packed without the pixels' varying alpha, so it can match them only
            // through the compare mask passed to the fill.
            k.boundary = gfx_PackColor(pixelForGrey(100, PIXFMT_NATIVE, 0) & 0xFFFFFF, format, 0);
            k.fill = gfx_PackColor(0x00C0FFEE, format, 0);
            k.seedColor = seedColor;
            k.alpha = alpha.data();
            k.alphaBytesPerRow = w;
            k.alphaValue = 0x3C;
            ASSERT_EQ(gfx_BoundaryFill32(&k, sx, sy, gfx_ColorCompareMask(format)), 0);
            // The alpha plane must change at exactly the pixels that were painted: 0x3C where PIL
            // filled, and the initial 1 elsewhere.
            for (size_t i = 0; i < px.size(); i++) {
                bool filled = want[i] == 200;
                EXPECT_EQ(px[i] == k.fill, filled) << "32-bit pixel " << i;
                EXPECT_EQ(alpha[i], filled ? 0x3C : 1) << "alpha " << i;
            }
        }
        cases++;
    }
    // Guards against a short or empty case file, with which the loop would pass without comparing
    // all the mazes.
    EXPECT_EQ(cases, 300);
}

// ---------------------------------------------------------------------------------------------
// What PIL does not share

namespace {

// A picture from rows of characters: '#' boundary (1), 'F' fill colour (2), '.' other (0).
std::vector<uint8_t> picture(const std::vector<std::string> &rows)
{
    // 'o' becomes 3, a colour that is neither boundary nor fill. Rows are joined without padding,
    // so they must all be as long as the first, from which the tests take the width.
    std::vector<uint8_t> v;
    for (const std::string &r : rows)
        for (char c : r)
            v.push_back(c == '#' ? 1 : c == 'F' ? 2 : c == 'o' ? 3 : 0);
    return v;
}

// The reverse of picture, so that a mismatch prints as rows of characters. The width must be above
// zero and divide the pixel count, or the last row would read past the end.
std::vector<std::string> drawn(const std::vector<uint8_t> &v, int32_t w)
{
    std::vector<std::string> rows;
    for (size_t i = 0; i < v.size(); i += size_t(w)) {
        std::string r;
        for (int32_t x = 0; x < w; x++)
            r += ".#Fo"[v[i + size_t(x)] & 3];
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

// Pixels that already have the fill colour are crossed along a row, so "..F.." fills to its far
// end. They are not entered from the row above or below: in "vertically" the F is the only opening
// in the wall, and the bottom row stays empty. A seed on such a pixel still starts a fill.
TEST(BoundaryFill, FillColourPassesSidewaysButBlocksVertically)
{
    struct Row {
        const char *name;
        std::vector<std::string> in;
        int32_t sx, sy;
        std::vector<std::string> want;
    } rows[] = {
        {"sideways", {"..F..", "#####"}, 0, 0, {"FFFFF", "#####"}},
        {"vertically", {".....", "##F##", "....."}, 0, 0, {"FFFFF", "##F##", "....."}},
        {"a gap leaks", {".#...", ".#.#.", "...#."}, 0, 0, {"F#FFF", "F#F#F", "FFF#F"}},
        {"closed outline", {"#####", "#...#", "#####", "....."}, 2, 1, {"#####", "#FFF#", "#####", "....."}},
        {"seed on the boundary", {"#.", ".."}, 0, 0, {"#.", ".."}},
        {"seed already fill-coloured", {"F.#", "..#"}, 0, 0, {"FF#", "FF#"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t w = int32_t(r.in[0].size()), h = int32_t(r.in.size());
        std::vector<uint8_t> pens = picture(r.in);
        FloodFillJob j = jobFor(pens.data(), w, h, w, 1);
        j.boundary = 1;
        j.fill = 2;
        // The return value is 0 even when the seed is on the boundary and nothing gets painted;
        // that is not an error.
        EXPECT_EQ(gfx_BoundaryFillPens(&j, r.sx, r.sy), 0);
        EXPECT_EQ(drawn(pens, w), r.want);
    }
}

TEST(BoundaryFill, SeedsOutsideTheRegionFillNothing)
{
    // In a 4 by 3 picture, (4, 0) would index the first pixel of row 1 and (0, 3) the element just
    // past the end, so the seed must be checked by coordinate and not by offset.
    for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {9, 9}}) {
        std::vector<uint8_t> pens(4 * 3, 0);
        FloodFillJob j = jobFor(pens.data(), 4, 3, 4, 1);
        j.boundary = 1;
        j.fill = 2;
        EXPECT_EQ(gfx_BoundaryFillPens(&j, x, y), 0);
        EXPECT_EQ(pens, std::vector<uint8_t>(12, 0)) << x << "," << y;
        std::vector<uint32_t> px(4 * 3, 0);
        FloodFillJob k = jobFor(px.data(), 4, 3, 4, 4);
        k.fill = 0x00FFFFFF;
        k.boundary = 0x00123456;
        EXPECT_EQ(gfx_BoundaryFill32(&k, x, y, 0x00FFFFFF), 0);
        EXPECT_EQ(px, std::vector<uint32_t>(12, 0));
    }
}

TEST(BoundaryFill, PenFillsWriteNoAlpha)
{
    std::vector<uint8_t> pens(3, 0), alpha(3, 9);
    FloodFillJob j = jobFor(pens.data(), 3, 1, 3, 1);
    j.boundary = 1;
    j.fill = 2;
    // The plane and its value are fully set up, so its bytes staying 9 shows that the boundary
    // fill for pens ignores them, unlike gfx_BoundaryFill32 in the PIL comparison.
    j.alpha = alpha.data();
    j.alphaBytesPerRow = 3;
    j.alphaValue = 0x55;
    EXPECT_EQ(gfx_BoundaryFillPens(&j, 1, 0), 0);
    EXPECT_EQ(pens, std::vector<uint8_t>(3, 2));
    EXPECT_EQ(alpha, std::vector<uint8_t>(3, 9));
}

TEST(SeedFill, TrueRegionAtEveryWidthComparingRawWords)
{
    struct Row {
        const char *name;
        std::vector<std::string> in;
        int32_t sx, sy;
        std::vector<std::string> want;
    } rows[] = {
        // Narrow images fill leftwards and upwards as well.
        {"three wide", {"...", ".#.", "..#", "#.."}, 2, 1, {"FFF", "F#F", "FF#", "#FF"}},
        {"two wide", {"..", "#.", ".."}, 0, 2, {"FF", "#F", "FF"}},
        {"one wide", {".", ".", "#", "."}, 0, 1, {"F", "F", "#", "."}},
        {"wide, turning back", {".....", "###.#", "....#", ".####"}, 4, 0,
         {"FFFFF", "###F#", "FFFF#", "F####"}},
        {"seed has the fill value", {"F.", ".."}, 0, 0, {"F.", ".."}},
        {"other colours stop it", {"..o..", "..o..", "....."}, 0, 0, {"FFoFF", "FFoFF", "FFFFF"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t w = int32_t(r.in[0].size()), h = int32_t(r.in.size());
        std::vector<uint8_t> pens = picture(r.in);
        FloodFillJob j = jobFor(pens.data(), w, h, w, 1);
        j.fill = 2;
        // boundary is left at 0, the very value of the '.' pixels being filled, so these rows also
        // show that it plays no part in this mode.
        j.seedColor = 1;
        EXPECT_EQ(gfx_BoundaryFillPens(&j, r.sx, r.sy), 0);
        EXPECT_EQ(drawn(pens, w), r.want);
    }
    // The old colour is the raw word: a neighbour that differs only in alpha is another colour.
    uint32_t px[3] = {0xFF102030, 0x00102030, 0xFF102030};
    // px[2] holds the same word as the seed but is cut off by px[1], so it must stay as well: the
    // fill follows connected pixels and does not replace a colour everywhere.
    FloodFillJob k = jobFor(px, 3, 1, 3, 4);
    k.fill = 0x00ABCDEF;
    EXPECT_EQ(gfx_SeedFill(&k, 0, 0), 0);
    EXPECT_EQ(px[0], 0x00ABCDEFu);
    EXPECT_EQ(px[1], 0x00102030u);
    EXPECT_EQ(px[2], 0xFF102030u);
    // A fill value that a narrower pixel stores as the old colour changes nothing and ends.
    uint8_t small[2] = {5, 5};
    FloodFillJob s = jobFor(small, 2, 1, 2, 1);
    // 0x105 is stored in one byte as 5, the colour already there. Painted pixels would go on
    // looking unfilled, so the fill has to compare the value as stored, not as given.
    s.fill = 0x105;
    EXPECT_EQ(gfx_SeedFill(&s, 0, 0), 0);
    EXPECT_EQ(small[1], 5);
}

TEST(SeedFill, TwoAndThreeByteRegionsWithAlpha)
{
    for (int32_t bytes : {2, 3}) {
        std::vector<uint8_t> px(size_t(4 * 3 * bytes), 0x11), alpha(12, 0);
        // Changing one byte of the pixel is enough to make it another colour. The eleven pixels
        // around it remain connected.
        px[size_t((1 * 4 + 1) * bytes)] = 0x22;  // one other pixel at (1, 1)
        FloodFillJob j = jobFor(px.data(), 4, 3, 4, bytes);
        j.fill = 0x445566;
        j.alpha = alpha.data();
        j.alphaBytesPerRow = 4;
        j.alphaValue = 0x99;
        // The seed is the last pixel, so the fill has to work leftwards and upwards to reach the
        // rest.
        EXPECT_EQ(gfx_SeedFill(&j, 3, 2), 0);
        for (int32_t i = 0; i < 12; i++) {
            bool other = i == 5;
            EXPECT_EQ(alpha[size_t(i)], other ? 0 : 0x99) << bytes << " " << i;
            // Two-byte pixels keep only 0x5566 of the fill colour, and three-byte pixels hold all
            // of 0x445566.
            EXPECT_EQ(gfx_FillReadPixel(&j, i % 4, i / 4) == (0x445566u & (bytes == 2 ? 0xFFFF : 0xFFFFFF)), !other);
        }
    }
}

TEST(FloodFill, LargeSpiralWithoutDeepRecursion)
{
    // A 2000 x 2000 square spiral corridor of width 1 between walls of width 1.
    constexpr int32_t n = 2000;
    std::vector<uint8_t> pens(size_t(n) * n, 0);
    auto wall = [&](int32_t x, int32_t y) { pens[size_t(y) * n + size_t(x)] = 1; };
    for (int32_t i = 0; i < n; i++) {
        wall(i, 0);
        wall(i, n - 1);
        wall(0, i);
        wall(n - 1, i);
    }
    // Each pass draws a square wall two cells inside the previous one, leaving a corridor one cell
    // wide between them. For k = 2 the wall runs from 2 to 1997, and its gap at (2, 3) joins the
    // corridor in column 1 to the one in column 3.
    for (int32_t k = 2; k < n / 2 - 1; k += 2) {
        int32_t lo = k, hi = n - 1 - k;
        for (int32_t i = lo; i <= hi; i++) {
            wall(i, lo);
            wall(i, hi);
            wall(hi, i);
            if (i > lo + 1)
                wall(lo, i);  // the gap at (lo, lo + 1) leads inwards
        }
    }
    size_t open = 0;
    for (uint8_t p : pens)
        open += p == 0;
    for (uint32_t seedColor : {0u, 1u}) {
        // The fill works on a copy, because the second pass and the reference walk both need the
        // unfilled maze. With only 0 and 1 in it, both modes must fill the same region, so one
        // walk serves for either.
        std::vector<uint8_t> work = pens;
        FloodFillJob j = jobFor(work.data(), n, n, n, 1);
        j.boundary = 1;
        j.fill = 2;
        j.seedColor = seedColor;
        ASSERT_EQ(gfx_BoundaryFillPens(&j, 1, 1), 0);
        size_t filled = 0;
        for (uint8_t p : work)
            filled += p == 2;
        // Everything reachable from the corner is filled; a reference walk counts it.
        std::vector<uint8_t> seen(pens.size(), 0);
        std::deque<std::pair<int32_t, int32_t>> q{{1, 1}};
        seen[size_t(n) + 1] = 1;
        size_t reach = 0;
        while (!q.empty()) {
            auto [x, y] = q.front();
            q.pop_front();
            reach++;
            const int32_t dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int32_t d = 0; d < 4; d++) {
                int32_t nx = x + dx[d], ny = y + dy[d];
                size_t i = size_t(ny) * n + size_t(nx);
                // The range tests come before the lookups because the index is meaningless for a
                // neighbour outside the square.
                if (nx >= 0 && ny >= 0 && nx < n && ny < n && !seen[i] && pens[i] == 0) {
                    // Cells are marked when queued, not when taken out, so none is queued twice
                    // and reach counts each cell once.
                    seen[i] = 1;
                    q.push_back({nx, ny});
                }
            }
        }
        EXPECT_EQ(filled, reach) << "seed colour " << seedColor;
        // Equal counts would prove little if both were tiny, so the walk must also have covered
        // more than half of the open cells.
        EXPECT_GT(reach, open / 2);
    }
}

TEST(FloodFill, NoMemoryForTheStackIsReported)
{
    std::vector<uint8_t> pens(16 * 16, 0);
    FloodFillJob j = jobFor(pens.data(), 16, 16, 16, 1);
    j.boundary = 1;
    j.fill = 2;
    for (uint32_t seedColor : {0u, 1u}) {
        j.seedColor = seedColor;
        // Makes the first allocation after this point fail, which hits the fill's own stack. The
        // setting is turned off again straight after the call so that it cannot affect later work.
        os_FailNthAlloc(1);
        int32_t rc = gfx_BoundaryFillPens(&j, 3, 3);
        os_FailNthAlloc(0);
        EXPECT_EQ(rc, ERR_MEM) << seedColor;
        // Clears whatever the failed fill left. A seed pixel already holding the fill value would
        // give the seed-colour pass nothing to do, and the failure would not be reached.
        std::fill(pens.begin(), pens.end(), 0);
    }
}
