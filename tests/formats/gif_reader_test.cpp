// The GIF reader on files from gifbuild, ImageMagick, PIL and Go's test files: composed frames
// against ImageMagick's coalesced frames and pens against gifbuild's dump; the frame table, key
// frames and restarts; probe, pens, palette and transparency outputs; broken and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/image/fmt_gif.h"

#include "formats/gif_fixture.h"
#include "formats/gif_tools.h"

namespace {

using namespace giftest;
using mvtest::TempDir;

// The three video-001 images are read in place from an installed Go source tree. The path names
// one Go release, so on a machine without it the tests that use these files fail at their check
// that the file opened.
const std::string kGoTestdata = "/usr/share/go-1.19/src/image/testdata/";

// The standard fixes mt19937's output for a given seed, so each fixture has the same pens on every
// machine and a failure can be repeated. The remainder keeps every pen below colours, which must
// be at least 1 and at most 256 for the result to fit a pen.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint32_t colours, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> pens(static_cast<size_t>(width) * height);
    for (uint8_t &p : pens)
        p = static_cast<uint8_t>(gen() % colours);
    return pens;
}

// The seed serves twice: it picks the pens and is also the frame's delay in hundredths of a
// second. A test that changes a seed therefore changes the delay it must expect; seed 25 comes
// back from the reader as 250. Callers can overwrite delay or pens in the returned frame.
GbFrame frame(uint32_t left, uint32_t top, uint32_t width, uint32_t height, int32_t disposal, int32_t transparent,
              uint32_t colours, uint32_t seed)
{
    GbFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.disposal = disposal;
    f.delay = seed;
    f.transparent = transparent;
    f.pens = pattern(width, height, colours, seed);
    return f;
}

// Disposal 0 to 3, local tables, transparency, interlace, frames reaching past the screen.
GbFile disposalsFile()
{
    GbFile f;
    f.width = 8;
    f.height = 6;
    f.background = 1;
    f.global = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    f.frames.push_back(frame(0, 0, 8, 6, 1, -1, 4, 1));
    f.frames.push_back(frame(1, 1, 3, 2, 2, 0, 4, 2));
    // Eight pens are drawn here, twice as many as the global table has entries, so this frame
    // needs its own table of eight. It also follows a frame with disposal 2 and has disposal 3
    // itself, so a fill and then a restore of the covered area come one after the other.
    GbFrame local = frame(3, 2, 2, 2, 3, -1, 8, 3);
    local.local = {0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0x606060, 0x707070, 0x808080};
    f.frames.push_back(local);
    GbFrame interlaced = frame(0, 0, 4, 3, 0, -1, 4, 4);
    interlaced.interlaced = true;
    f.frames.push_back(interlaced);
    // This frame has the size of the whole screen, but pen 3 is transparent, so wherever pen 3
    // falls the pixels of the earlier frames and their disposals stay visible.
    f.frames.push_back(frame(0, 0, 8, 6, 2, 3, 4, 5));
    f.frames.push_back(frame(2, 1, 3, 3, 3, 2, 4, 6));
    f.frames.push_back(frame(1, 2, 5, 2, 1, -1, 4, 7));
    GbFrame plain = frame(6, 0, 2, 2, -1, -1, 4, 8);
    f.frames.push_back(plain);
    return f;
}

// The first frame is transparent and disposed of to the background.
GbFile firstTransparentFile()
{
    GbFile f;
    f.width = 5;
    f.height = 4;
    // The background pen differs from frame 0's transparent pen 1, so a fill tells which of the
    // two was used: 0x778899 for the background, 0x445566 for the transparent pen. No frame covers
    // the whole 5 x 4 screen, so the initial fill matters for the composed pictures.
    f.background = 2;
    f.global = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    f.frames.push_back(frame(1, 1, 3, 2, 2, 1, 4, 11));
    f.frames.push_back(frame(0, 0, 2, 4, 1, 0, 4, 12));
    f.frames.push_back(frame(2, 0, 3, 4, 0, -1, 4, 13));
    return f;
}

// A setting of convert holds for the images created after it, so the red canvas has delay 7 and
// the three frames after it delay 4, each with the disposal named just before it. The backslashes
// keep the shell from reading the parentheses itself. The text ends in a space because
// toolFixtures appends the quoted output path.
const char *kMakeImageMagickFile =
    "convert -delay 7 -size 9x7 xc:red "
    "-dispose Background -delay 4 \\( -size 4x3 xc:blue -repage +2+1 \\) "
    "-dispose Previous \\( -size 3x3 xc:yellow -repage +5+3 \\) "
    "-dispose None \\( -size 2x2 xc:none -fill green -draw 'point 0,0' -repage +1+4 \\) "
    "-loop 0 ";

// Frame i draws a run of i + 2 pixels from the left in row i and another from the right in row 4 -
// i, over pen 0, which is transparent. In frame 2 both runs share row 2 and meet at column 3,
// where the second one wins with pen 2. The palette is 5 colours and 251 black entries, 256 in
// all. Durations are in milliseconds, and the output path arrives as the script's first argument.
const char *kMakePilFile = R"(
from PIL import Image
import sys
frames = []
for i in range(4):
    im = Image.new('P', (7, 5), 0)
    im.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0] + [0] * (251 * 3))
    for x in range(i + 2):
        im.putpixel((x, i), 1 + i)
        im.putpixel((6 - x, 4 - i), 4 - i)
    frames.append(im)
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:],
               disposal=[2, 1, 3, 2], transparency=0, duration=[30, 40, 50, 60], loop=0, optimize=False)
)";

// The fixtures from the outside tools, made in dir.
std::vector<std::string> toolFixtures(const TempDir &dir)
{
    std::vector<std::string> paths;
    paths.push_back(gifbuild(dir, "disposals.gif", disposalsFile()));
    paths.push_back(gifbuild(dir, "first-transparent.gif", firstTransparentFile()));
    // The status starts at a failing value, so a run that never sets it is not taken for a
    // success. The check is an EXPECT because gtest's fatal ASSERT only compiles in functions
    // returning void; the path is still added, and the caller's own check that the file opened
    // stops the test.
    int status = -1;
    mvtest::run(std::string(kMakeImageMagickFile) + "'" + (dir / "magick.gif") + "'", &status);
    EXPECT_EQ(status, 0) << "convert (ImageMagick) could not make its fixture";
    paths.push_back(dir / "magick.gif");
    runPython(dir, kMakePilFile, dir / "pil.gif");
    paths.push_back(dir / "pil.gif");
    paths.push_back(kGoTestdata + "video-001.gif");
    paths.push_back(kGoTestdata + "video-001.interlaced.gif");
    paths.push_back(kGoTestdata + "video-001.5bpp.gif");
    return paths;
}

// ---------------------------------------------------------------------------------------------
// Composed frames and pens against the tools

TEST(GifReader, EveryFrameAsArgbEqualsImageMagicksCoalescedFrames)
{
    TempDir dir;
    for (const std::string &path : toolFixtures(dir)) {
        ASSERT_FALSE(path.empty());
        const ReadResult r = readGif(path, 0);
        ASSERT_TRUE(r.opened) << path;
        ASSERT_GT(r.frameCount, 0) << path;
        expectLikeCoalesced(r, coalesced(path), path);
        for (const std::vector<uint8_t> &f : r.frames)
            ASSERT_FALSE(f.empty());
    }
}

// The dump holds each image's own rectangle, while the reader returns the whole canvas as it
// stands after frame n is drawn and before its disposal. Inside the rectangle every opaque pen
// must therefore appear unchanged, whatever the frames before it left behind.
TEST(GifReader, EveryFrameAsPensShowsGifbuildsDumpInItsRectangle)
{
    TempDir dir;
    for (const std::string &path : toolFixtures(dir)) {
        const ReadResult r = readGif(path, FMTREAD_PENS);
        ASSERT_TRUE(r.opened) << path;
        const std::vector<DumpedImage> dump = gifbuildDump(path);
        ASSERT_EQ(dump.size(), r.frames.size()) << path;
        for (size_t n = 0; n < dump.size(); ++n) {
            const DumpedImage &img = dump[n];
            ASSERT_EQ(img.pens.size(), static_cast<size_t>(img.width) * img.height);
            size_t wrong = 0;
            for (uint32_t y = 0; y < img.height; ++y)
                for (uint32_t x = 0; x < img.width; ++x) {
                    // Frame coordinates become canvas coordinates. For the 3 x 3 frame at (2, 1)
                    // on the screen 8 wide, x = 1 and y = 2 read pen 2 * 3 + 1 = 7 of the dump and
                    // compare it with canvas pixel 3 * 8 + 3 = 27.
                    const uint32_t cx = img.left + x, cy = img.top + y;
                    const uint8_t pen = img.pens[y * img.width + x];
                    if (cx >= static_cast<uint32_t>(r.width) || cy >= static_cast<uint32_t>(r.height) ||
                        pen == img.transparent)
                        continue;
                    // Pixels off the screen and transparent pens were skipped above, as the canvas
                    // does not show them. Mismatches are counted, so a wrong frame gives one
                    // message and not one for each pixel.
                    wrong += r.frames[n][cy * r.width + cx] != pen;
                }
            EXPECT_EQ(wrong, 0u) << path << " frame " << n;
        }
    }
}

// The two files hold the same picture with its rows stored in different order, so the results must
// match exactly once the rows are put back. The size and frame count are checked as well, since
// two reads that went wrong in the same way would still be equal.
TEST(GifReader, GosPlainAndInterlacedVideoFramesDecodeAlike)
{
    for (uint32_t flags : {0u, uint32_t{FMTREAD_PENS}}) {
        const ReadResult plain = readGif(kGoTestdata + "video-001.gif", flags);
        const ReadResult interlaced = readGif(kGoTestdata + "video-001.interlaced.gif", flags);
        ASSERT_TRUE(plain.opened);
        ASSERT_TRUE(interlaced.opened);
        EXPECT_EQ(plain.width, 150);
        EXPECT_EQ(plain.height, 103);
        ASSERT_EQ(plain.frameCount, 1);
        ASSERT_EQ(interlaced.frameCount, 1);
        EXPECT_TRUE(plain.frames[0] == interlaced.frames[0]) << "flags " << flags;
    }
}

// Interlacing stores rows 0, 8, 16 and so on, then those from 4 in steps of 8, from 2 in steps of
// 4 and from 1 in steps of 2. With height 3 the second pass has no row at all, and the stored
// order is 0, 2, 1. A reader that put a row into the empty pass, or kept the stored order, would
// not return 1, 1, 2, 2, 3, 3.
TEST(GifReader, AnInterlacedFrameOfHeightThreeFillsItsRows)
{
    TempDir dir;
    GbFile f;
    f.width = 2;
    f.height = 3;
    f.global = {0, 0x0000FF, 0x00FF00, 0xFF0000};
    GbFrame fr = frame(0, 0, 2, 3, 0, -1, 4, 1);
    fr.pens = {1, 1, 2, 2, 3, 3};
    fr.interlaced = true;
    f.frames.push_back(fr);
    const std::string path = gifbuild(dir, "interlaced3.gif", f);
    const Bytes bytes = mvtest::readFile(path);
    // The offset adds up 13 bytes of signature and screen descriptor, 12 of the four-colour global
    // table, 8 of the graphic control extension and 9 to the flags byte of the image descriptor.
    // Without this check a file written without interlacing would pass the test and prove nothing.
    ASSERT_NE(static_cast<uint8_t>(bytes[13 + 12 + 8 + 9]) & 0x40, 0) << "gifbuild wrote no interlaced frame";
    const ReadResult r = readGif(path, FMTREAD_PENS);
    ASSERT_EQ(r.frameCount, 1);
    EXPECT_EQ(r.frames[0], (std::vector<uint8_t>{1, 1, 2, 2, 3, 3}));
}

// ---------------------------------------------------------------------------------------------
// The frame table

TEST(GifReader, MoreThan4096FramesGrowTheFrameTable)
{
    TempDir dir;
    GbFile f;
    f.width = 2;
    f.height = 1;
    f.global = {0x000000, 0xFFFFFF};
    // The two pens spell the low two bits of the frame number, so neighbouring frames always
    // differ and an entry off by one is noticed: frame 4095 shows 1, 1 and frame 4096 shows 0, 0.
    // Each frame covers the whole 2 x 1 screen, so the result does not depend on the frames before
    // it.
    for (uint32_t n = 0; n < 4100; ++n) {
        GbFrame fr = frame(0, 0, 2, 1, 1, -1, 2, n);
        fr.delay = n % 100;
        fr.pens = {static_cast<uint8_t>(n & 1), static_cast<uint8_t>((n >> 1) & 1)};
        f.frames.push_back(fr);
    }
    const std::string path = gifbuild(dir, "many.gif", f);
    OpenFile file(path);
    int32_t count = 0;
    // FMTREAD_KEEPFILE leaves the handle with file, whose destructor closes it; without the flag
    // the reader would close it too. The reader is closed explicitly at the end of the test, while
    // the handle is still open.
    GifReader *g = fmt_GifOpenReader(file.h, FMTREAD_PENS | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, &count);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(count, 4100);
    // A table of 4100 entries would hold the frames, yet at least 8192 are demanded, so growth
    // from 4096 has to be at least a doubling and not a small step for each new frame.
    EXPECT_GE(g->frameCapacity, 8192u);
    // The order jumps back and forth over the boundary at 4096, so entries made before and after
    // the growth are both used. Delays are stored in hundredths and returned in milliseconds:
    // frame 4099 has 99 and gives 990.
    for (int32_t n : {4099, 4096, 4095, 17, 0, 4098}) {
        uint8_t *pens = fmt_GifReadFrame(g, n, nullptr, nullptr, nullptr);
        ASSERT_NE(pens, nullptr) << n;
        EXPECT_EQ(pens[0], n & 1) << n;
        EXPECT_EQ(pens[1], (n >> 1) & 1) << n;
        os_Free(pens);
        EXPECT_EQ(fmt_GifGetFrameDelay(g, n), static_cast<uint32_t>(n % 100) * 10) << n;
    }
    // 4100 is one past the last frame: the read has to give null and the delay 0.
    EXPECT_EQ(fmt_GifReadFrame(g, 4100, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(fmt_GifGetFrameDelay(g, 4100), 0u);
    fmt_GifCloseReader(g);
}

TEST(GifReader, FiftyThousandOnePixelFramesAreEachFoundByNumber)
{
    // Frame n draws pen n & 1 at column n % 64 of row (n / 64) % 64; no frame is a key frame,
    // so a request restarts from frame 0 unless it asks for the next one.
    constexpr uint32_t kFrames = 50000, kSide = 64;
    Bytes gif = "GIF89a";
    // The bytes are appended as a list of char because many of them are zero, where appending a C
    // string would stop. They are the 7 bytes of the screen descriptor and a global table of two
    // colours, black and white.
    gif += {char(kSide), 0, char(kSide), 0, char(0x80), 0, 0, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF)};
    for (uint32_t n = 0; n < kFrames; ++n) {
        // With minimum code size 2 the clear code is 4, the end code is 5 and codes are 3 bits
        // wide. They are packed from the lowest bit: clear at bit 0, the pen at bit 3, the end at
        // bit 6. For an odd n that is 4 + 8 + 320 = 332, sent as the bytes 0x4C and 0x01.
        const uint32_t x = n % kSide, y = n / kSide % kSide, codes = 4 | ((n & 1) << 3) | (5 << 6);
        gif += {0x2C, char(x), 0, char(y), 0, 1, 0, 1, 0, 0};
        gif += {2, 2, char(codes & 0xFF), char(codes >> 8), 0};
    }
    gif += ';';
    TempDir dir;
    OpenFile file(writeTemp(dir, "many.gif", gif));
    int32_t count = 0;
    GifReader *g = fmt_GifOpenReader(file.h, FMTREAD_PENS | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, &count);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(count, int32_t(kFrames));
    EXPECT_GE(g->frameCapacity, kFrames);
    // 45001 after 45000 and 1 after 0 continue with the next frame; the other requests jump,
    // forwards or backwards, and have to rebuild the canvas from frame 0.
    for (int32_t n : {49999, 4096, 45000, 45001, 12345, 0, 1}) {
        uint8_t *pens = fmt_GifReadFrame(g, n, nullptr, nullptr, nullptr);
        ASSERT_NE(pens, nullptr) << n;
        // The last 4096 frames drawn before n (and n itself) fill the canvas: each pixel holds
        // the pen of the last frame at or below n that drew it, or the background.
        for (uint32_t at = 0; at < kSide * kSide; ++at) {
            // Pixel at is drawn by the frames whose number leaves remainder at when divided by
            // 4096; this finds the last of them not above n. For n = 12345 and at = 100 the
            // distance is 12245 % 4096 = 4053, so the frame is 8292. The remainder of a negative
            // number is negative in C++, hence the added 4096 and second remainder: n = 1 and at =
            // 5 give 4092 and last = -4091, a pixel not drawn yet.
            const int64_t last = int64_t(n) - ((int64_t(n) - at) % (kSide * kSide) + kSide * kSide) % (kSide * kSide);
            const uint8_t want = last >= 0 ? uint8_t(last & 1) : 0;
            ASSERT_EQ(pens[at], want) << "frame " << n << " pixel " << at;
        }
        os_Free(pens);
    }
    fmt_GifCloseReader(g);
}

TEST(GifReader, AFileOfOnlyTheTrailerHasNoFrames)
{
    TempDir dir;
    GifBuilder b;
    b.header(3, 2, 1, {0, 0xFFFFFF}).trailer();
    // Having no frames is not an error, with or without pixels: the open succeeds and reports 0.
    // Only the read of frame 0 gives null, and it leaves the palette pointer null, so the caller
    // has nothing to free.
    for (uint32_t flags : {0u, uint32_t{FMTREAD_NOPIXELS}}) {
        const ReadResult r = readGif(writeTemp(dir, "trailer.gif", b.out), flags);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.frameCount, 0);
        OpenFile file(dir / "trailer.gif");
        GifReader *g = fmt_GifOpenReader(file.h, flags | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(g, nullptr);
        uint32_t *palette = nullptr;
        EXPECT_EQ(fmt_GifReadFrame(g, 0, &palette, nullptr, nullptr), nullptr);
        EXPECT_EQ(palette, nullptr);
        fmt_GifCloseReader(g);
    }
}

TEST(GifReader, CompleteFramesWithoutATrailerReadAsWithIt)
{
    TempDir dir;
    const std::string full = gifbuild(dir, "full.gif", disposalsFile());
    Bytes bytes = mvtest::readFile(full);
    // This makes sure that the byte removed is the trailer alone. The last frame stays whole, so
    // the end of the file falls between two blocks, where it counts as the end of the image list;
    // BrokenFilesFailTheOpen covers files that end inside a block.
    ASSERT_EQ(bytes.back(), '\x3B');
    bytes.pop_back();
    const ReadResult withTrailer = readGif(full, 0);
    const ReadResult without = readGif(writeTemp(dir, "cut.gif", bytes), 0);
    ASSERT_TRUE(without.opened);
    EXPECT_EQ(without.frameCount, withTrailer.frameCount);
    EXPECT_TRUE(without.frames == withTrailer.frames);
}

// A file with key frames at 0 and 4 (and a full-size frame moved off the corner at 6, which is
// no key frame): requests in order decode one frame each, others restart at the key frame.
GbFile keyFramesFile()
{
    GbFile f;
    f.width = 6;
    f.height = 4;
    f.global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
    // The small frames take their disposal from n % 4, and the odd ones have pen 5 transparent, so
    // each picture between key frames depends on the earlier frames having been drawn and disposed
    // of in order. Frame 8 is a key frame too. Frame 6 starts at column 2, so columns 0 and 1
    // still show older pixels, and decoding cannot restart there.
    for (uint32_t n = 0; n < 9; ++n) {
        if (n == 0 || n == 4 || n == 8)
            f.frames.push_back(frame(0, 0, 6, 4, 1, -1, 8, 20 + n));
        else if (n == 6)
            f.frames.push_back(frame(2, 0, 6, 4, 1, -1, 8, 20 + n));
        else
            f.frames.push_back(frame(n % 3, n % 2, 3, 2, n % 4, n % 2 ? 5 : -1, 8, 20 + n));
    }
    return f;
}

TEST(GifReader, FramesInOrderDecodeOnceAndJumpsRestartAtTheNearestKeyFrame)
{
    TempDir dir;
    const std::string path = gifbuild(dir, "keys.gif", keyFramesFile());
    // The frames read in order are the reference for the jumps. They come from the same reader, so
    // this test shows that the order of requests does not matter; that the pictures are right is
    // checked against ImageMagick elsewhere.
    const ReadResult sequential = readGif(path, 0);
    ASSERT_EQ(sequential.frameCount, 9);

    OpenFile file(path);
    GifReader *g = fmt_GifOpenReader(file.h, FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    // The open's scan draws frame 0 and only checks the others.
    EXPECT_EQ(g->framesDecoded, 1u);
    std::vector<uint8_t> keys;
    for (uint32_t n = 0; n < 9; ++n)
        keys.push_back(g->frames[n].key);
    EXPECT_EQ(keys, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    const size_t bytes = 6 * 4 * 4;
    // Each step gives the frame asked for and how many frames must be decoded to reach it. Frame 5
    // after 2 restarts at key frame 4 and costs 2; frame 3 costs 4, from frame 0, and the same
    // again when repeated, as the last picture is not handed out twice. Frame 7 after 4 costs 4
    // even though frame 4 is already on the canvas: only the very next frame continues from there.
    struct Step {
        int32_t frame;
        uint64_t decodes;
    } steps[] = {{0, 0}, {1, 1}, {2, 1}, {5, 2}, {3, 4}, {3, 4}, {4, 1}, {7, 4}, {8, 1}, {6, 3}, {0, 1}};
    for (const Step &s : steps) {
        // The counter runs on from the open, which has already counted one frame, so only its
        // growth during the step is compared.
        const uint64_t before = g->framesDecoded;
        const std::vector<uint8_t> got = takeFrame(fmt_GifReadFrame(g, s.frame, nullptr, nullptr, nullptr), bytes);
        EXPECT_EQ(g->framesDecoded - before, s.decodes) << "frame " << s.frame;
        EXPECT_TRUE(got == sequential.frames[static_cast<size_t>(s.frame)]) << "frame " << s.frame;
    }
    fmt_GifCloseReader(g);
}

TEST(GifReader, ATakenFrameIsTheComposedFrameAndEndsTheReader)
{
    TempDir dir;
    const std::string path = gifbuild(dir, "keys.gif", keyFramesFile());
    const ReadResult sequential = readGif(path, 0);
    ASSERT_EQ(sequential.frameCount, 9);
    // Frame 0 from the open's scan, frame 5 decoded from the key frame at 4, and frame 3, whose
    // disposal 3 has the area under it kept.
    for (int32_t n : {0, 5, 3}) {
        OpenFile file(path);
        GifReader *g = fmt_GifOpenReader(file.h, FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(g, nullptr);
        // The taken pixels belong to the caller, who frees them with os_Free. A take ends the use
        // of the reader, so every frame number gets a newly opened one.
        uint8_t *taken = fmt_GifTakeFrame(g, n, nullptr, nullptr, nullptr);
        ASSERT_NE(taken, nullptr) << n;
        const std::vector<uint8_t> got(taken, taken + sequential.frames[0].size());
        EXPECT_TRUE(got == sequential.frames[static_cast<size_t>(n)]) << "frame " << n;
        os_Free(taken);
        // After a take, both reading and taking give null, even for the frame just delivered. The
        // reader must still be closed, and as the taken buffer has been freed by then, the close
        // must not free it again.
        EXPECT_EQ(fmt_GifReadFrame(g, n, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(fmt_GifTakeFrame(g, 0, nullptr, nullptr, nullptr), nullptr);
        fmt_GifCloseReader(g);
    }
}

TEST(GifReader, FilesWithoutKeyFramesRestartFromTheBackground)
{
    TempDir dir;
    for (uint32_t flags : {0u, uint32_t{FMTREAD_PENS}, uint32_t{FMTREAD_TRANSPARENCY | FMTREAD_CLEARCANVAS}}) {
        for (const GbFile &f : {firstTransparentFile(), disposalsFile()}) {
            const std::string path = gifbuild(dir, "nokeys.gif", f);
            const ReadResult sequential = readGif(path, flags);
            ASSERT_TRUE(sequential.opened);
            OpenFile file(path);
            GifReader *g = fmt_GifOpenReader(file.h, flags | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(g, nullptr);
            // Pens take one byte for each pixel and ARGB takes four, so a 5 x 4 canvas is 20 or 80
            // bytes.
            const size_t bytes = static_cast<size_t>(f.width) * f.height * ((flags & FMTREAD_PENS) ? 1 : 4);
            // Frame 0 first comes from the open's scan; after another frame it is decoded again.
            for (int32_t n : {0, 2, 0}) {
                uint32_t depth = 0;
                const std::vector<uint8_t> got = takeFrame(fmt_GifReadFrame(g, n, nullptr, &depth, nullptr), bytes);
                EXPECT_TRUE(got == sequential.frames[static_cast<size_t>(n)]) << "frame " << n << " flags " << flags;
            }
            std::mt19937 gen(flags);
            for (int i = 0; i < 20; ++i) {
                const int32_t n = static_cast<int32_t>(gen() % sequential.frames.size());
                uint32_t depth = 0;
                const std::vector<uint8_t> got = takeFrame(fmt_GifReadFrame(g, n, nullptr, &depth, nullptr), bytes);
                EXPECT_TRUE(got == sequential.frames[static_cast<size_t>(n)]) << "frame " << n;
                // Depth is checked besides the pixels because it carries over from earlier frames
                // with a local table. A restart that rebuilt the canvas but not the depth would
                // only show here.
                EXPECT_EQ(depth, sequential.depths[static_cast<size_t>(n)]) << "frame " << n;
            }
            fmt_GifCloseReader(g);
        }
    }
}

TEST(GifReader, FrameZeroFromTheOpenEqualsFrameZeroDecodedAgain)
{
    TempDir dir;
    // Frame 0 with its own colour table, a transparent pen and disposal 3; the frames after it
    // bring other tables, so the reader's table and depth must come back for frame 0.
    GbFile f;
    f.width = 5;
    f.height = 4;
    f.background = 1;
    f.global = {0x010101, 0x020202, 0x030303, 0x040404};
    GbFrame first = frame(1, 0, 3, 3, 3, 2, 8, 41);
    first.local = {0x100000, 0x200000, 0x300000, 0x400000, 0x500000, 0x600000, 0x700000, 0x800000};
    f.frames.push_back(first);
    GbFrame second = frame(0, 1, 4, 2, 1, -1, 16, 42);
    second.local.assign(16, 0);
    for (uint32_t i = 0; i < 16; ++i)
        second.local[i] = 0x000100 * (i + 1);
    f.frames.push_back(second);
    f.frames.push_back(frame(2, 2, 3, 2, 2, 0, 4, 43));
    const std::string path = gifbuild(dir, "first.gif", f);
    // The pictures are first compared with an independent tool. The loop below only compares the
    // reader with itself, and would miss an error made the same way both times.
    expectLikeCoalesced(readGif(path, 0), coalesced(path), path);
    for (uint32_t flags : {uint32_t{FMTREAD_PALETTE}, uint32_t{FMTREAD_PENS | FMTREAD_TRANSPARENCY | FMTREAD_PALETTE},
                           uint32_t{FMTREAD_TRANSPARENCY | FMTREAD_CLEARCANVAS | FMTREAD_PALETTE}}) {
        OpenFile file(path);
        GifReader *g = fmt_GifOpenReader(file.h, flags | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(g, nullptr);
        const size_t bytes = 5 * 4 * ((flags & FMTREAD_PENS) ? 1 : 4);
        struct Got {
            std::vector<uint8_t> pixels;
            std::vector<uint32_t> palette;
            uint32_t depth = 0;
            int32_t transparent = 0;
        };
        // Reads one frame with all its outputs. The palette has 256 entries whatever the size of
        // the frame's table, and it belongs to the caller, so it is copied and then freed here.
        auto read = [&](int32_t n) {
            Got got;
            uint32_t *palette = nullptr;
            got.pixels = takeFrame(fmt_GifReadFrame(g, n, &palette, &got.depth, &got.transparent), bytes);
            if (palette)
                got.palette.assign(palette, palette + 256);
            os_Free(palette);
            return got;
        };
        const Got fromOpen = read(0);
        const Got next = read(1);
        // The result is not needed. The read moves the reader past frame 1 and brings the global
        // table in, so the next read of frame 0 is a real restart that has to bring back frame 0's
        // own table and depth.
        read(2);
        const Got again = read(0);
        const Got nextAgain = read(1);
        EXPECT_FALSE(fromOpen.pixels.empty());
        EXPECT_TRUE(fromOpen.pixels == again.pixels) << "flags " << flags;
        EXPECT_TRUE(next.pixels == nextAgain.pixels) << "flags " << flags;
        // Eight local colours make depth 3, where the four global ones would give 2; entry 7 of
        // the palette exists only in the local table. Frame 1 with its 16 colours gives 4.
        EXPECT_EQ(fromOpen.depth, 3u);
        EXPECT_EQ(again.depth, 3u);
        EXPECT_EQ(fromOpen.transparent, again.transparent);
        ASSERT_EQ(fromOpen.palette.size(), 256u);
        EXPECT_EQ(fromOpen.palette[7], 0x800000u);
        EXPECT_TRUE(fromOpen.palette == again.palette);
        EXPECT_EQ(next.depth, 4u);
        fmt_GifCloseReader(g);
    }
}

// ---------------------------------------------------------------------------------------------
// Outputs

TEST(GifReader, ProbeGivesTheScreenWithoutAReader)
{
    TempDir dir;
    GifBuilder b;
    // A global table announced but absent: the probe never reads it.
    b.header(300, 200, 0, {});
    // Byte 10, after 6 bytes of signature and 4 of size, holds the table flag and the depth less
    // one: 0x85 announces 64 colours, depth 6.
    b.out[10] = static_cast<char>(0x80 | 0x05);
    const std::string path = writeTemp(dir, "probe.gif", b.out);
    OpenFile file(path);
    int32_t w = 0, h = 0, count = 99;
    uint32_t depth = 0;
    // A probe returns null on success too, so the outputs are what tell the caller that it worked.
    // It does not count frames, so count keeps its 99, and the handle is left at byte 13, just
    // behind the screen descriptor.
    EXPECT_EQ(fmt_GifOpenReader(file.h, FMTREAD_PROBE | FMTREAD_KEEPFILE, &w, &h, &depth, &count), nullptr);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(depth, 6u);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(position(file.h), 13);
}

TEST(GifReader, NoPixelsOpensWithNoFramesAndStillGivesFrameZerosOutputs)
{
    TempDir dir;
    const std::string path = gifbuild(dir, "first-transparent.gif", firstTransparentFile());
    // The transparent output depends on the flags: -1 if transparency was not asked for, the pen
    // number when the output is pens, and -2 for ARGB output, where a frame has a transparent pen
    // but pixels do not carry pen numbers.
    struct Case {
        uint32_t flags;
        int32_t transparent;
    } cases[] = {
        {FMTREAD_NOPIXELS | FMTREAD_PALETTE, -1},
        {FMTREAD_NOPIXELS | FMTREAD_PALETTE | FMTREAD_PENS | FMTREAD_TRANSPARENCY, 1},
        {FMTREAD_NOPIXELS | FMTREAD_PALETTE | FMTREAD_TRANSPARENCY, -2},
    };
    for (const Case &c : cases) {
        OpenFile file(path);
        int32_t count = -1;
        GifReader *g = fmt_GifOpenReader(file.h, c.flags | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, &count);
        ASSERT_NE(g, nullptr);
        // The file holds three frames, but without pixels the reader offers none and has no
        // canvas. Frame 0 can still be asked for: the read returns null while filling the palette,
        // depth and transparent index.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(g->canvas, nullptr);
        // The second round shows that asking for frame 0 does not use it up. The 7777 is no
        // possible answer, so it would reveal a call that did not write the output.
        for (int round = 0; round < 2; ++round) {
            uint32_t *palette = nullptr;
            uint32_t depth = 0;
            int32_t transparent = 7777;
            EXPECT_EQ(fmt_GifReadFrame(g, 0, &palette, &depth, &transparent), nullptr);
            ASSERT_NE(palette, nullptr);
            EXPECT_EQ(palette[3], 0xAABBCCu);
            EXPECT_EQ(depth, 2u);
            EXPECT_EQ(transparent, c.transparent);
            os_Free(palette);
        }
        EXPECT_EQ(fmt_GifReadFrame(g, 1, nullptr, nullptr, nullptr), nullptr);
        fmt_GifCloseReader(g);
    }
}

TEST(GifReader, DelaysTransparencyPalettesAndDepthsPerFrame)
{
    TempDir dir;
    GbFile f;
    f.width = 4;
    f.height = 4;
    f.background = 0;
    f.global = {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006, 0x000007, 0x000008,
                0x000009, 0x00000A, 0x00000B, 0x00000C, 0x00000D, 0x00000E, 0x00000F, 0x000010};
    f.frames.push_back(frame(0, 0, 4, 4, 1, -1, 16, 25));
    GbFrame local = frame(1, 1, 2, 2, 1, 1, 4, 37);
    local.local = {0x0A0000, 0x0B0000, 0x0C0000, 0x0D0000};
    f.frames.push_back(local);
    f.frames.push_back(frame(0, 0, 2, 2, 0, 6, 16, 3));
    GbFrame bigger = frame(0, 0, 4, 4, 2, -1, 8, 0);
    bigger.local = {0x010000, 0x020000, 0x030000, 0x040000, 0x050000, 0x060000, 0x070000, 0x080000};
    f.frames.push_back(bigger);
    const std::string path = gifbuild(dir, "outputs.gif", f);

    const ReadResult argb = readGif(path, FMTREAD_TRANSPARENCY | FMTREAD_PALETTE);
    ASSERT_EQ(argb.frameCount, 4);
    EXPECT_EQ(argb.depth, 4u);
    // The delays are the seeds 25, 37, 3 and 0 given to frame(), turned from hundredths of a
    // second into milliseconds.
    EXPECT_EQ(argb.delays, (std::vector<uint32_t>{250, 370, 30, 0}));
    EXPECT_EQ(argb.transparents, (std::vector<int32_t>{-1, -2, -2, -1}));
    // A local table's depth stays for the frames after it until another one comes.
    EXPECT_EQ(argb.depths, (std::vector<uint32_t>{4, 2, 2, 3}));
    EXPECT_EQ(argb.palettes[0][15], 0x000010u);
    EXPECT_EQ(argb.palettes[1][3], 0x0D0000u);
    // Frame 2 has no table of its own, so its palette is the global one again, although its depth
    // still comes from frame 1.
    EXPECT_EQ(argb.palettes[2][15], 0x000010u);
    EXPECT_EQ(argb.palettes[3][7], 0x080000u);

    const ReadResult pens = readGif(path, FMTREAD_TRANSPARENCY | FMTREAD_PENS);
    EXPECT_EQ(pens.transparents, (std::vector<int32_t>{-1, 1, 6, -1}));
    EXPECT_TRUE(pens.palettes[0].empty());
    const ReadResult quiet = readGif(path, FMTREAD_PENS);
    EXPECT_EQ(quiet.transparents, (std::vector<int32_t>{-1, -1, -1, -1}));

    // Drawn pixels have alpha 255, the first frame's table colours.
    const uint32_t *first = reinterpret_cast<const uint32_t *>(argb.frames[0].data());
    // Frame 0 covers the whole screen without transparency, so canvas pixel i is simply pen i
    // looked up in the global table. The tables have no alpha, so it is added to the expected
    // value.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(first[i], 0xFF000000u | f.global[f.frames[0].pens[i]]);
    const uint32_t *last = reinterpret_cast<const uint32_t *>(argb.frames[3].data());
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(last[i], 0xFF000000u | bigger.local[bigger.pens[i]]);
}

TEST(GifReader, FillsKeepTheirColourWithAlphaZero)
{
    TempDir dir;
    const GbFile f = firstTransparentFile();
    const std::string path = gifbuild(dir, "fills.gif", f);
    const ReadResult r = readGif(path, 0);
    ASSERT_EQ(r.frameCount, 3);
    const uint32_t *f0 = reinterpret_cast<const uint32_t *>(r.frames[0].data());
    // Frame 0 is transparent (pen 1) with disposal 2: the canvas starts in the transparent colour.
    EXPECT_EQ(f0[0], 0x445566u);
    // The first and last pixel of the canvas lie outside frame 0's rectangle, columns 1 to 3 of
    // rows 1 and 2, so they show the initial fill untouched.
    EXPECT_EQ(f0[4 * 5 - 1], 0x445566u);
    // Frame 1 follows the disposal of frame 0: its rectangle in pen 1's colour, alpha 0.
    const uint32_t *f1 = reinterpret_cast<const uint32_t *>(r.frames[1].data());
    // Frame 1 covers columns 0 and 1 only. In columns 2 and 3 of rows 1 and 2 nothing was drawn
    // after the disposal, so the fill itself is visible there.
    for (uint32_t y = 1; y < 3; ++y)
        for (uint32_t x = 2; x < 4; ++x)
            EXPECT_EQ(f1[y * 5 + x], 0x445566u) << x << "," << y;

    // Without a transparent first frame the canvas starts in the background colour (pen 2).
    GbFile plain = firstTransparentFile();
    plain.frames[0].transparent = -1;
    const ReadResult bg = readGif(gifbuild(dir, "bg.gif", plain), 0);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(bg.frames[0].data())[0], 0x778899u);
    // The disposal of a frame without a transparent index fills with the background colour.
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(bg.frames[1].data())[5 + 3], 0x778899u);
}

// ---------------------------------------------------------------------------------------------
// Broken and hostile files

Bytes smallFrameData(TempDir &dir, uint32_t pixels)
{
    return encodeHere(dir, 2, std::vector<uint8_t>(pixels, 1), pixels, 1);
}

TEST(GifReader, BrokenFilesFailTheOpen)
{
    TempDir dir;
    const Bytes good = smallFrameData(dir, 4);
    // The signature, screen descriptor and four-colour table take 6 + 7 + 12 = 25 bytes. The cases
    // below use file("").substr(0, 25) to get this start without the trailer and then append a
    // block that breaks off.
    auto file = [&](const Bytes &middle) {
        GifBuilder b;
        b.header(4, 1, 2, {0, 1, 2, 3});
        b.out += middle;
        b.trailer();
        return b.out;
    };
    auto image = [&](const Bytes &data) {
        GifBuilder b;
        b.descriptor(0, 0, 4, 1).raw(data);
        return b.out;
    };
    const Bytes broken = Bytes("\x02\x01\x2C\x00", 4);  // clear, then the end code
    // A broken third frame between good ones must fail the open, which shows that the open checks
    // every frame and not just the first. The string with the unfinished comment is split in front
    // of "ab" because a and b are hex digits and would otherwise be read as part of the escape
    // \x05.
    struct Case {
        const char *name;
        Bytes data;
        bool opens;
    } cases[] = {
        {"good", file(image(good) + image(good)), true},
        {"signature GIF87 with any sixth byte", "GIF87x" + file("").substr(6), true},
        {"junk bytes between blocks", file(Bytes("\x00\xFF\x13", 3) + image(good) + Bytes("\x01", 1) + image(good)),
         true},
        {"wrong signature", "GIF88a" + file("").substr(6), false},
        {"short header", Bytes("GIF89a\x04\x00\x01", 9), false},
        {"broken third frame", file(image(good) + image(good) + image(broken) + image(good)), false},
        {"frame cut inside its data", file("").substr(0, 25) + image(good).substr(0, 13), false},
        {"frame cut inside its descriptor", file("").substr(0, 25) + image(good).substr(0, 5), false},
        {"end of file inside an extension", file("").substr(0, 25) + Bytes("\x21\xFE\x05""ab", 5), false},
        {"end of file after an extension label", file("").substr(0, 25) + Bytes("\x21", 1), false},
        {"code size above 8", file(image(Bytes("\x09", 1) + good.substr(1))), false},
    };
    for (const Case &c : cases) {
        const std::string path = writeTemp(dir, "broken.gif", c.data);
        for (uint32_t flags : {0u, uint32_t{FMTREAD_PENS}}) {
            OpenFile f(path);
            GifReader *g = fmt_GifOpenReader(f.h, flags | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(g != nullptr, c.opens) << c.name;
            // In the failing cases g is null here, so this call also relies on the close accepting
            // null.
            fmt_GifCloseReader(g);
        }
    }
}

TEST(GifReader, TheLastGraphicControlSubBlockCounts)
{
    TempDir dir;
    GifBuilder b;
    b.header(4, 1, 2, {0, 1, 2, 3});
    // Two sub-blocks: the first asks for transparency and a delay, the second (3 bytes) lies over
    // its start: disposal 2, delay 0x0201, and no transparency.
    b.out += Bytes("\x21\xF9\x04\x01\x09\x00\x02\x03\x08\x01\x02\x00", 12);
    b.descriptor(0, 0, 4, 1).raw(smallFrameData(dir, 4)).trailer();
    const ReadResult r = readGif(writeTemp(dir, "gce.gif", b.out), FMTREAD_PENS | FMTREAD_TRANSPARENCY);
    ASSERT_EQ(r.frameCount, 1);
    // The delay is stored low byte first: 0x0201 is 513 hundredths, or 5130 milliseconds. Bit 0 of
    // the second block's flags is clear, so the transparent pen named in the first block no longer
    // counts.
    EXPECT_EQ(r.delays[0], 0x0201u * 10);
    EXPECT_EQ(r.transparents[0], -1);
}

TEST(GifReader, FramesReachingPastTheScreenAreClipped)
{
    TempDir dir;
    for (uint32_t disposal : {1u, 2u, 3u}) {
        GifBuilder b;
        b.header(4, 3, 2, {0x000000, 0x111111, 0x222222, 0x333333}, 0);
        const std::vector<uint8_t> full(12, 2);
        b.gce(1, 0, -1).descriptor(0, 0, 4, 3).raw(encodeHere(dir, 2, full, 4, 3));
        // 5 x 4 at (2, 1): 2 x 2 of it lies on the screen.
        b.gce(disposal, 0, -1).descriptor(2, 1, 5, 4).raw(encodeHere(dir, 2, std::vector<uint8_t>(20, 3), 5, 4));
        // Entirely outside.
        b.gce(disposal, 0, -1).descriptor(9, 9, 300, 300).raw(encodeHere(dir, 2, std::vector<uint8_t>(90000, 1), 300, 300));
        // One pixel at the corner, drawn after the frame that lies wholly outside, shows the
        // canvas once that frame has been disposed of as well.
        b.gce(0, 0, -1).descriptor(0, 0, 1, 1).raw(encodeHere(dir, 2, {0}, 1, 1));
        b.trailer();
        const ReadResult r = readGif(writeTemp(dir, "clip.gif", b.out), FMTREAD_PENS);
        ASSERT_EQ(r.frameCount, 4);
        EXPECT_EQ(r.frames[1], (std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 3, 3, 2, 2, 3, 3}));
        // Frame 2 draws nothing on the screen, so it shows what frame 1's disposal left. Only the
        // visible 2 x 2 part, pixels 6, 7, 10 and 11, may change: disposal 2 fills it with
        // background pen 0, 3 brings back pen 2, and 1 keeps pen 3.
        const std::vector<uint8_t> disposed =
            disposal == 2 ? std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 0, 0, 2, 2, 0, 0}
                          : disposal == 3 ? full : r.frames[1];
        EXPECT_EQ(r.frames[2], disposed) << "disposal " << disposal;
        std::vector<uint8_t> last = disposed;
        last[0] = 0;
        EXPECT_EQ(r.frames[3], last) << "disposal " << disposal;
    }
}

TEST(GifReader, AHugeLogicalScreenIsRefusedBeforeAnyAllocation)
{
    TempDir dir;
    GifBuilder b;
    // The screen has 4,294,836,225 pixels. That just fits 32 unsigned bits, but the four bytes of
    // each ARGB pixel make over 17 billion, so the size has to be computed in a wider type before
    // it is judged.
    b.header(65535, 65535, 1, {0, 0xFFFFFF});
    b.descriptor(0, 0, 1, 1).raw(smallFrameData(dir, 1)).trailer();
    const std::string path = writeTemp(dir, "huge.gif", b.out);
    EXPECT_FALSE(readGif(path, 0).opened);
    EXPECT_FALSE(readGif(path, FMTREAD_PENS).opened);
    // Without pixels there is nothing to allocate.
    const ReadResult palette = readGif(path, FMTREAD_NOPIXELS);
    EXPECT_TRUE(palette.opened);
    EXPECT_EQ(palette.width, 65535);
    // A large screen within the limit opens.
    GifBuilder ok;
    // 16384 x 4096 is 67,108,864 pixels, so the limit must not lie below that for pen output.
    ok.header(16384, 4096, 1, {0, 0xFFFFFF}).descriptor(0, 0, 1, 1).raw(smallFrameData(dir, 1)).trailer();
    OpenFile f(writeTemp(dir, "large.gif", ok.out));
    GifReader *g = fmt_GifOpenReader(f.h, FMTREAD_PENS | FMTREAD_KEEPFILE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(g, nullptr);
    fmt_GifCloseReader(g);
}

TEST(GifReader, WithoutKeepFileTheReaderClosesTheFile)
{
    TempDir dir;
    GifBuilder b;
    b.header(4, 1, 2, {0, 1, 2, 3}).descriptor(0, 0, 4, 1).raw(smallFrameData(dir, 4)).trailer();
    const std::string path = writeTemp(dir, "own.gif", b.out);
    // Success, a failed open and the probe: each takes the handle over (the sanitizer sees a leak
    // or a double close otherwise).
    OpenFile ok(path);
    // release() empties the OpenFile, so its destructor does not close the handle that the reader
    // now owns.
    GifReader *g = fmt_GifOpenReader(ok.release(), 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    fmt_GifCloseReader(g);
    OpenFile probe(path);
    int32_t w = 0;
    EXPECT_EQ(fmt_GifOpenReader(probe.release(), FMTREAD_PROBE, &w, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(w, 4);
    const std::string bad = writeTemp(dir, "bad.gif", "GIF80a");
    OpenFile failing(bad);
    // The handle passes to the callee even though no reader comes back, so a caller must not close
    // it after a failed open without FMTREAD_KEEPFILE.
    EXPECT_EQ(fmt_GifOpenReader(failing.release(), 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(GifReader, CopyPixelRectMovesBytesOrWords)
{
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> dst(16, 0);
    // Copies 2 x 2 pixels from (1, 1) of a source 3 wide to (2, 1) of a target 4 wide: 5 and 6
    // land at 1 * 4 + 2 = 6 and 7, and 8 and 9 one row further on, at 10 and 11.
    fmt_CopyPixelRect(src.data(), 1, 1, dst.data(), 2, 1, 2, 2, 3, 4, 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 5, 6, 0, 0, 8, 9, 0, 0, 0, 0}));
    const std::vector<uint32_t> words = {1, 2, 3, 4};
    std::vector<uint32_t> out(4, 0);
    // The row lengths count pixels, not bytes: with 4-byte pixels and rows of 2, the pixel at (1,
    // 0), value 2, goes to (0, 1), which is element 2.
    fmt_CopyPixelRect(words.data(), 1, 0, out.data(), 0, 1, 1, 1, 2, 2, 4);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 0, 2, 0}));
}

}  // namespace
