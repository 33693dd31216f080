// The water ripple and swirl: the integer root over its whole range, the tables against a model
// that accumulates as they do, the still effects through the brush commands against a model
// written apart and ImageMagick's swirl, and transition steps from an old and a new picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "brush_change_fixture.h"
#include "core/os/os.h"
#include "distort_fixture.h"
#include "gfx/test_adapter.h"
#include "image/img_fx.h"
#include "image/img_warp.h"
#include "vm/err/err_codes.h"

using namespace brushtest;

namespace {

TEST(WarpTables, IntSqrtIsTheExactRootOverTheWholeRange)
{
    // 46340 squared is 2147395600 and 46341 squared is 2147488281, so the largest int32 value
    // still has the root 46340.
    EXPECT_EQ(img_IntSqrt(2147483647), 46340);
    // A negative argument has no root and gives -1, a value that cannot be taken for a root.
    EXPECT_EQ(img_IntSqrt(-5), -1);
    EXPECT_EQ(img_IntSqrt(0), 0);
    // Every n: r * r <= n < (r + 1)^2, in 64 bits. Four threads share the range.
    std::atomic<int64_t> wrong{0}, firstWrong{-1};
    std::vector<std::thread> threads;
    // One past the largest int32 value, so the bound itself needs 64 bits. The narrowing to
    // int32_t in the loop is exact because n stays below it.
    constexpr int64_t kEnd = int64_t(1) << 31;
    for (int64_t part = 0; part < 4; part++)
        threads.emplace_back([&, part] {
            int64_t bad = 0;
            // The parts are half open and 2^29 = 536870912 numbers long, so together they cover 0
            // to 2147483647 with no gap and no overlap.
            for (int64_t n = part * (kEnd / 4); n < (part + 1) * (kEnd / 4); n++) {
                const int64_t r = img_IntSqrt(int32_t(n));
                // For the top values (r + 1)^2 is 2147488281, which does not fit in int32; r is
                // widened to 64 bits so that the check itself cannot overflow.
                if (r * r > n || (r + 1) * (r + 1) <= n) {
                    // A thread stores just the first miss of its own part, so the message gives
                    // one example and not a full list.
                    if (bad++ == 0)
                        firstWrong = n;
                }
            }
            // The misses are counted in a local variable and added once at the end, so the threads
            // do not contend for the atomic in the inner loop.
            wrong += bad;
        });
    // The threads hold references to wrong and firstWrong, so they must have ended before the
    // totals are read.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "first at " << firstWrong.load();
    // And Python's own integer root at spot checks.
    std::string list;
    std::vector<int32_t> spots = {1, 2, 3, 255, 256, 257, 65535, 65536, 16777215, 16777216, 1073741823, 1073741824};
    // k * k - 1 and k * k lie on the two sides of a step of the root: for k = 998, 996003 gives
    // 997 and 996004 gives 998. Keeping k below 46341 keeps k * k inside int32.
    for (int32_t k = 1; k < 46341; k += 997)
        spots.push_back(k * k - 1), spots.push_back(k * k);
    for (int32_t n : spots)
        list += std::to_string(n) + ",";
    // The list ends in a comma, which Python accepts. The roots come back on one line, in the
    // order of spots.
    std::istringstream out(mvtest::run("/usr/bin/python3 -c \"import math; print(' '.join(str(math.isqrt(n)) for n in [" +
                                       list + "]))\""));
    for (int32_t n : spots) {
        // If the output runs out, the read leaves r at -2. No root of these non-negative spots
        // equals that, so a script that failed to run cannot pass.
        int32_t r = -2;
        out >> r;
        EXPECT_EQ(img_IntSqrt(n), r) << n;
    }
}

TEST(WarpTables, TheTablesAccumulateTheirSteps)
{
    std::vector<double> sines(WARP_TABLESIZE), cosines(WARP_TABLESIZE);
    SwirlContext c{};
    c.sineTable = sines.data();
    c.cosineTable = cosines.data();
    img_PrepareSwirl(&c);
    // The script adds 0.001 again and again instead of multiplying, and prints hexadecimal floats,
    // which carry the exact bits of a double. Its 6300 lines have to cover WARP_TABLESIZE entries;
    // past its end the strings read below would be empty.
    const std::string out = mvtest::run(
        "/usr/bin/python3 -c \"import math\nx = 0.0\nfor k in range(6300):\n    print(math.sin(x).hex(), "
        "math.cos(x).hex())\n    x += 0.001\n\"");
    std::istringstream in(out);
    int differ = 0;
    for (int32_t k = 0; k < WARP_TABLESIZE; k++) {
        // Read as strings and converted by strtod, which understands hexadecimal floats; stream
        // extraction into a double cannot be relied on for them.
        std::string s, co;
        in >> s >> co;
        // Compared exactly, with no tolerance: a table filled from k * 0.001 would differ in some
        // entries, as the drift check below shows.
        if (std::strtod(s.c_str(), nullptr) != sines[k] || std::strtod(co.c_str(), nullptr) != cosines[k])
            if (differ++ < 5)
                ADD_FAILURE() << "entry " << k;
    }
    EXPECT_EQ(differ, 0);
    // Not k * 0.001: the accumulated x drifts from it.
    int drift = 0;
    for (int32_t k = 0; k < WARP_TABLESIZE; k++)
        drift += sines[k] != std::sin(k * 0.001);
    EXPECT_GT(drift, 0);
    RippleContext r{};
    std::vector<double> rippleSines(WARP_TABLESIZE);
    std::vector<uint32_t> distances(12);
    r.sineTable = rippleSines.data();
    r.distanceTable = distances.data();
    r.width = 4;
    r.height = 3;
    r.centreX = 3;
    r.centreY = 0;
    img_PrepareRipple(&r);
    // Both effects must build the same sine table, which is why the checks on the swirl's sines
    // serve for the ripple too.
    EXPECT_EQ(rippleSines, sines);
    // Whole distances from the centre (3, 0), row by row and rounded down. The first pixel of the
    // last row is 3 across and 2 down: 9 + 4 = 13, whose integer root is 3.
    EXPECT_EQ(distances, (std::vector<uint32_t>{3, 2, 1, 0, 3, 2, 1, 1, 3, 2, 2, 2}));
}

// ---------------------------------------------------------------------------------------------
// The brush commands

struct Warp : BrushChange {
    // The brush as the model's lines: colour, mask bit and plane byte of every pixel.
    std::string modelLines(BrushNode *b)
    {
        std::string s;
        // A brush may have no pixel bitmap; its colours are then written as 0, so a line has three
        // numbers for every kind of brush.
        const std::vector<uint32_t> argb = b->bitmaps.pixels ? pixels(b) : std::vector<uint32_t>();
        const std::vector<uint8_t> bits = distorttest::bitsOf(b->bitmaps.mask, b->width, b->height);
        // One column serves both planes: the pens if the brush has them, otherwise the alpha.
        EngineBitmap *planeBm = b->bitmaps.pens ? b->bitmaps.pens : b->bitmaps.alpha;
        const std::vector<uint8_t> bytes = distorttest::bytesOf(planeBm, b->width, b->height);
        // The top byte of the colour is masked off, so the comparison with the model covers red,
        // green and blue. A missing mask or plane reads as 0 here.
        for (size_t i = 0; i < size_t(b->width) * b->height; i++)
            s += std::to_string(argb.empty() ? 0 : argb[i] & 0xFFFFFF) + " " + std::to_string(bits.empty() ? 0 : bits[i]) +
                 " " + std::to_string(bytes.empty() ? 0 : bytes[i]) + "\n";
        return s;
    }
    std::string model(const std::string &args, const std::string &input)
    {
        mvtest::TempDir dir;
        mvtest::writeFile(dir / "in.txt", input);
        // The picture goes in through a file on standard input, and the model answers in the same
        // line format, so the result can be compared as one string.
        return mvtest::run("/usr/bin/python3 " + std::string(MV_SOURCE_DIR) + "/tests/image/warp_model.py " + args +
                           " < " + (dir / "in.txt"));
    }
};

TEST_F(Warp, StillEffectsOfEveryKindOfBrushEqualTheModel)
{
    // The third column holds what the command should make of its arguments. Fractions are cut
    // towards zero (2.9 to 2, -123.9 to -123), wavelength 0 becomes 1, a centre of -1 or 7 is
    // clamped to 0 or 1, 400 degrees becomes 359, and a ripple given just the brush number uses 32
    // 1 0 0.5 0.5.
    struct Row {
        const char *command;
        std::vector<double> args;
        std::string modelArgs;
    } rows[] = {
        {"WaterRippleBrush", {1, 4, 3, 0, 0.5, 0.5}, "ripple 13 9 4 3 0 0.5 0.5"},
        {"WaterRippleBrush", {1, 2.9, 5.7, 1.9, 0.25, 0.8}, "ripple 13 9 2 5 1 0.25 0.8"},
        {"WaterRippleBrush", {1, 0, 2, 3, -1, 7}, "ripple 13 9 1 2 3 0 1"},
        {"WaterRippleBrush", {1}, "ripple 13 9 32 1 0 0.5 0.5"},
        {"WaterRippleBrush", {1, 5, 4, 0, 0, 0}, "ripple 13 9 5 4 0 0 0"},
        {"SwirlBrush", {1, 90}, "swirl 13 9 90"},
        {"SwirlBrush", {1, 400}, "swirl 13 9 359"},
        {"SwirlBrush", {1, -123.9}, "swirl 13 9 -123"},
        {"SwirlBrush", {1, 250.5}, "swirl 13 9 250"},
    };
    for (Kind kind : {PLAIN, MASKED, ALPHA, PENS})
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.command) + " " + r.modelArgs + " kind " + std::to_string(kind));
            BrushNode *b = makeBrush(1, 13, 9, kind);
            // The model's answer has to be worked out before the command runs, because the command
            // changes the brush itself.
            const std::string expected = model(r.modelArgs, modelLines(b));
            ASSERT_EQ(code(r.command, r.args), 0);
            EXPECT_EQ(modelLines(find(1)), expected);
            // The number 1 is used again for the next row, which must start from a fresh brush and
            // not from a warped one.
            ASSERT_EQ(code("FreeBrush", {1}), 0);
        }
}

TEST_F(Warp, NoStrengthLeavesEveryPixelAndCornersNeverMove)
{
    for (Kind kind : {PLAIN, MASKED, ALPHA, PENS}) {
        SCOPED_TRACE(kind);
        BrushNode *b = makeBrush(1, 16, 16, kind);
        // Taken once and not renewed, so later checks compare with the brush as it was first made.
        const Snapshot before = snap(b);
        EXPECT_EQ(code("WaterRippleBrush", {1, 8, 0}), 0);
        EXPECT_TRUE(snap(find(1)) == before) << "amplitude 0";
        EXPECT_EQ(code("SwirlBrush", {1, 0}), 0);
        EXPECT_TRUE(snap(find(1)) == before) << "angle 0 on a square";
        // The swirls pile up on the same brush, so after the third angle the corners must still
        // hold their first values. 359 is the upper limit, -200 turns the other way and 1000 lies
        // beyond the limit.
        for (double angle : {359.0, -200.0, 1000.0}) {
            ASSERT_EQ(code("SwirlBrush", {1, angle}), 0);
            const Snapshot after = snap(find(1));
            // In a 16 by 16 picture the corners are the indexes 0, 15, 240 and 255.
            for (size_t corner : {size_t(0), size_t(15), size_t(15 * 16), size_t(16 * 16 - 1)}) {
                // A kind of brush without pixels, or without a plane, gives an empty vector that
                // must not be indexed.
                if (!before.argb.empty()) {
                    EXPECT_EQ(after.argb[corner], before.argb[corner]) << angle;
                }
                if (!before.planeBytes.empty()) {
                    EXPECT_EQ(after.planeBytes[corner], before.planeBytes[corner]) << angle;
                }
            }
        }
        ASSERT_EQ(code("FreeBrush", {1}), 0);
    }
    // 400 degrees is 359.
    makeBrush(1, 12, 12, PLAIN);
    // Made with the same arguments as brush 1, so any difference after the two calls comes from
    // the angle.
    makeBrush(2, 12, 12, PLAIN);
    ASSERT_EQ(code("SwirlBrush", {1, 400}), 0);
    ASSERT_EQ(code("SwirlBrush", {2, 359}), 0);
    EXPECT_EQ(pixels(find(1)), pixels(find(2)));
    // And wavelength 0 is 1.
    ASSERT_EQ(code("WaterRippleBrush", {1, 0, 3}), 0);
    // Both brushes carry on from the swirled picture just compared, so they still start out equal.
    ASSERT_EQ(code("WaterRippleBrush", {2, 1, 3}), 0);
    EXPECT_EQ(pixels(find(1)), pixels(find(2)));
}

// The draw-style filter "swirl" is the same swirl: DisplayBrush with it draws what SwirlBrush
// makes of a copy.
TEST_F(Warp, TheSwirlFilterOfDisplayBrushIsSwirlBrush)
{
    makeBrush(1, 16, 12, PLAIN);
    // The copy takes the swirl, and brush 1 stays unswirled to be the source of the filtered
    // drawing.
    ASSERT_EQ(code("CopyBrush", {1, 3}), 0);
    ASSERT_EQ(code("SwirlBrush", {3, 90}), 0);
    ASSERT_EQ(code("CreateBrush", {2, 16, 12, 0}), 0);
    // With brush 2 selected, DisplayBrush draws into its pixels, where the result can be read
    // back.
    select(2, SELTARGET_PIXELS);
    const Call c = call("DisplayBrush", [&] {
        vm_PushNumber(L, 1);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 0);
        vm_NewTable(L);
        // Script tables count from 0.
        vm_PushCString(L, "filters");
        vm_NewTable(L);
        // The number 0 stays on the stack as the key of the first filter until the filter's table
        // is finished.
        vm_PushNumber(L, 0);
        vm_NewTable(L);
        vm_PushCString(L, "name");
        vm_PushCString(L, "swirl");
        vm_SetTable(L, -3);
        vm_PushCString(L, "args");
        vm_NewTable(L);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 90);
        // These four calls close the nested tables from the inside out: args[0] = 90, then the
        // filter's args, then filters[0], then the filters field of the options. Index -3 is the
        // table lying below its key and value.
        vm_SetTable(L, -3);
        vm_SetTable(L, -3);
        vm_SetTable(L, -3);
        vm_SetTable(L, -3);
    });
    EXPECT_EQ(c.raised, 0);
    EXPECT_EQ(c.returned, 0) << c.message;
    // The selection ends before brush 2 is read.
    endSelection();
    const std::vector<uint32_t> swirled = pixels(find(3)), shown = pixels(find(2));
    ASSERT_EQ(shown.size(), swirled.size());
    // The top byte is left out, as the two brushes need to agree just in their colours.
    for (size_t i = 0; i < shown.size(); i++)
        ASSERT_EQ(shown[i] & 0xFFFFFF, swirled[i] & 0xFFFFFF) << i;
    // Guards against a swirl that does nothing, for which the comparison above would pass as well.
    EXPECT_NE(pixels(find(1)), swirled) << "the swirl moved nothing";
}

// ImageMagick's swirl fades its angle by a rule of its own: compared by PSNR, and a swirl the
// other way round must look clearly less alike.
TEST_F(Warp, TheSwirlLooksLikeImageMagicksSwirl)
{
    constexpr int32_t n = 64;
    mvtest::TempDir dir;
    // Red grows to the right, green grows downwards and blue is a checkerboard of 8-pixel squares,
    // so both a wrong place and a wrong direction change the colours.
    auto colour = [](int32_t x, int32_t y) {
        return uint32_t((x * 4) & 0xFF) << 16 | uint32_t((y * 4) & 0xFF) << 8 | uint32_t(((x / 8 + y / 8) % 2) * 200);
    };
    // The size is written out in the header and must be changed together with n.
    std::string ppm = "P6\n64 64\n255\n";
    for (int32_t y = 0; y < n; y++)
        for (int32_t x = 0; x < n; x++) {
            const uint32_t c = colour(x, y);
            ppm += char(c >> 16), ppm += char(c >> 8), ppm += char(c);
        }
    mvtest::writeFile(dir / "in.ppm", ppm);
    auto psnr = [&](int32_t degrees, int32_t magickDegrees) {
        // Built anew on each call, so the second comparison does not swirl a picture that is
        // already swirled.
        EngineBitmap *px = distorttest::pixelsOf(n, n, colour);
        EXPECT_EQ(img_SwirlImage(px, nullptr, nullptr, n, n, degrees), 0);
        const std::vector<uint32_t> ours = distorttest::rgbOf(px, n, n);
        gfx_FreePixelBitmap(px);
        // RGB:- gives bare bytes without a header, three per pixel at depth 8, which is what the
        // size check and the indexing below count on. One thread and a fixed interpolation keep
        // the result repeatable.
        const std::string im = mvtest::run(distorttest::magick() + " " + (dir / "in.ppm") +
                                           " -limit thread 1 -interpolate integer -swirl " +
                                           std::to_string(magickDegrees) + " -depth 8 RGB:-");
        EXPECT_EQ(im.size(), size_t(n) * n * 3);
        double se = 0;
        // The second condition stops at the end of a short output, so a failed run of the tool is
        // reported by the size check without reading past the string.
        for (size_t i = 0; i < ours.size() && i * 3 + 2 < im.size(); i++)
            for (int c = 0; c < 3; c++) {
                // c = 0 takes red from bits 16 to 23, c = 1 green and c = 2 blue, the byte order
                // of the raw output.
                const double d = double((ours[i] >> (16 - 8 * c)) & 0xFF) - uint8_t(im[i * 3 + c]);
                se += d * d;
            }
        // The 1e-9 keeps the result finite for equal pictures, about 138 dB, where the division
        // would otherwise be by zero.
        return 10 * std::log10(255.0 * 255.0 / (se / (3.0 * n * n) + 1e-9));
    };
    // Our swirl is the same in both calls; just ImageMagick's angle changes sign.
    const double same = psnr(120, 120), reversed = psnr(120, -120);
    RecordProperty("psnr", std::to_string(same));
    RecordProperty("psnr_reversed", std::to_string(reversed));
    // 6 dB means that the mean squared error of the reversed swirl is about four times as large.
    EXPECT_GT(same, reversed + 6) << "the directions differ";
    // 20 dB is a mean squared error of about 650, or some 25 levels per channel: alike to the eye,
    // not equal.
    EXPECT_GT(same, 20.0);
}

// Pixels of 2 and 3 bytes are not warped, and nothing fails.
TEST(WarpFormats, TwoAndThreeBytePixelsPassUnchanged)
{
    for (int32_t format : {int32_t(PIXFMT_RGB16_SWAP), int32_t(PIXFMT_BGR24)}) {
        SCOPED_TRACE(format);
        gfxtest::FakeAdapter adapter;
        adapter.format = format;
        // The format is set before the adapter is installed and the bitmap allocated, so that the
        // bitmap is made in it; the bytesPerPixel check below confirms this.
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        EngineBitmap *px = gfx_AllocPixelBitmap(10, 8, 0, nullptr);
        ASSERT_NE(px, nullptr);
        PixelAccess a{};
        ASSERT_TRUE(gfx_BeginPixelAccess(px, 0, &a));
        ASSERT_EQ(a.bytesPerPixel, gfx_PixelFormatBytes(format));
        for (int32_t i = 0; i < a.pixelsPerRow * 8 * a.bytesPerPixel; i++)
            a.pixels[i] = uint8_t(i * 7);
        // Whole rows are kept, including any pixels beyond the width of 10, so a stray write into
        // the padding would show too.
        const std::vector<uint8_t> before(a.pixels, a.pixels + a.pixelsPerRow * 8 * a.bytesPerPixel);
        gfx_EndPixelAccess(&a);
        EXPECT_EQ(img_SwirlImage(px, nullptr, nullptr, 10, 8, 200), 0);
        EXPECT_EQ(img_WaterRippleImage(px, nullptr, nullptr, 10, 8, 3, 4, 0, 0.5, 0.5), 0);
        // Access is begun again after the warps, and the pointer is taken from the new access
        // instead of being carried over from the first.
        ASSERT_TRUE(gfx_BeginPixelAccess(px, 0, &a));
        EXPECT_EQ(std::vector<uint8_t>(a.pixels, a.pixels + before.size()), before);
        gfx_EndPixelAccess(&a);
        // The bitmap is freed while its adapter is still installed. The adapter is a local of this
        // loop, so both pointers to it must be cleared before it goes out of scope.
        gfx_FreePixelBitmap(px);
        gfx_SetDisplayAdapter(nullptr);
        gfxtest::FakeAdapter::current = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Transition steps

struct Frames {
    // Width and height differ, so a mix-up of the two cannot pass unseen.
    static constexpr int32_t w = 24, h = 16;
    std::vector<uint32_t> oldPicture, newPicture, out;
    // The contexts made below point into these vectors without owning them, so a Frames must
    // outlive its contexts and its vectors must not be resized.
    std::vector<double> sines = std::vector<double>(WARP_TABLESIZE), cosines = std::vector<double>(WARP_TABLESIZE);
    std::vector<uint32_t> distances = std::vector<uint32_t>(w * h);
    Frames() : oldPicture(w * h), newPicture(w * h), out(w * h)
    {
        for (int32_t i = 0; i < w * h; i++) {
            oldPicture[i] = distorttest::pattern(i % w, i / w);
            // The inverted colours with x and y swapped make the new picture differ from the old
            // one in shape as well as in colour.
            newPicture[i] = 0xFFFFFFu - distorttest::pattern(i / w, i % w);
        }
    }
    RippleContext ripple(int32_t halfSteps)
    {
        RippleContext c{};
        c.source = reinterpret_cast<const uint8_t *>(newPicture.data());
        c.oldImage = reinterpret_cast<const uint8_t *>(oldPicture.data());
        c.destination = reinterpret_cast<uint8_t *>(out.data());
        // Strides are counted in pixels here, not in bytes: the rows are w elements of 32 bits.
        c.sourceStride = c.oldStride = c.destinationStride = w;
        c.distanceTable = distances.data();
        c.sineTable = sines.data();
        c.wavelength = 6;
        c.amplitudeStep = 0.05;
        // A transition has twice this many steps, so step 2 * halfSteps is its last.
        c.halfSteps = halfSteps;
        c.width = w;
        c.height = h;
        c.pixelFormat = PIXFMT_NATIVE;
        c.centreX = w / 2;
        c.centreY = h / 2;
        c.radius = w / 2;
        // Must come after the size and centre are set, because the distance table is worked out
        // from them.
        img_PrepareRipple(&c);
        return c;
    }
    SwirlContext swirl()
    {
        SwirlContext c{};
        c.source = reinterpret_cast<const uint8_t *>(newPicture.data());
        c.oldImage = reinterpret_cast<const uint8_t *>(oldPicture.data());
        c.destination = reinterpret_cast<uint8_t *>(out.data());
        c.sourceStride = c.oldStride = c.destinationStride = w;
        c.sineTable = sines.data();
        c.cosineTable = cosines.data();
        c.pixelFormat = PIXFMT_NATIVE;
        c.width = w;
        c.height = h;
        img_PrepareSwirl(&c);
        return c;
    }
    // The new picture at the last step: each channel one 256th short of it.
    uint32_t lastStep(uint32_t o, uint32_t n)
    {
        uint32_t r = 0;
        for (int s = 0; s <= 16; s += 8) {
            const int32_t co = int32_t((o >> s) & 0xFF), cn = int32_t((n >> s) & 0xFF);
            // From 0 to 255 this gives 65025 >> 8 = 254, one short. From 255 to 0 the shift rounds
            // -65025 / 256 down to -255, so a falling channel does reach 0. A difference of 1
            // upwards is lost: 255 >> 8 is 0.
            r |= uint32_t(co + (((cn - co) * 255) >> 8)) << s;
        }
        return r;
    }
};

TEST(WarpSteps, TheFirstStepShowsTheOldPictureAndTheLastTheNew)
{
    Frames f;
    for (int32_t n : {1, 5, 20}) {
        SCOPED_TRACE(n);
        RippleContext c = f.ripple(n);
        // The steps run in order from 0 because the context carries its amplitude along between
        // them; the ones in the middle are checked for success alone.
        for (int32_t step = 0; step <= 2 * n; step++) {
            ASSERT_EQ(img_RenderRipple(&c, step), 0);
            if (step == 0) {
                EXPECT_EQ(f.out, f.oldPicture);
            } else if (step == 2 * n) {
                for (int32_t i = 0; i < f.w * f.h; i++)
                    ASSERT_EQ(f.out[i], f.lastStep(f.oldPicture[i], f.newPicture[i])) << i;
            }
        }
        // Compared exactly: 0.05 has no exact binary form, so a small remainder from rising and
        // falling would be caught here.
        EXPECT_EQ(c.amplitude, 0.0);
    }
    SwirlContext s = f.swirl();
    std::vector<uint32_t> middle;
    for (int32_t step = 0; step <= 720; step++) {
        ASSERT_EQ(img_RenderSwirl(&s, step), 0);
        if (step == 0) {
            EXPECT_EQ(f.out, f.oldPicture);
        }
        // The output is copied, because the next step overwrites it.
        if (step == 360)
            middle = f.out;
        if (step == 720) {
            for (int32_t i = 0; i < f.w * f.h; i++)
                ASSERT_EQ(f.out[i], f.lastStep(f.oldPicture[i], f.newPicture[i])) << i;
        }
    }
    int moved = 0;
    for (int32_t i = 0; i < f.w * f.h; i++)
        moved += middle[i] != f.lastStep(f.oldPicture[i], f.newPicture[i]);
    EXPECT_GT(moved, 0) << "the middle step swirls";
}

TEST(WarpSteps, AlphaModeFadesTheAlphaOfThePixelsItMoves)
{
    Frames f;
    // 77 is neither 0 nor left over from a render, so a plane byte that the render skipped would
    // be noticed.
    std::vector<uint8_t> alpha(f.w * f.h), plane(f.w * f.h, 77);
    // Every fifth pixel is fully transparent, so both cases of the checks below occur.
    for (int32_t i = 0; i < f.w * f.h; i++)
        alpha[i] = uint8_t(i % 5 ? i * 3 : 0);
    for (int32_t fadeOut : {0, 1}) {
        SCOPED_TRACE(fadeOut);
        RippleContext c = f.ripple(4);
        c.oldImage = nullptr;
        c.alphaSource = alpha.data();
        c.alphaSourceStride = f.w;
        c.planeOut = plane.data();
        c.planeOutStride = f.w;
        c.fadeOut = fadeOut;
        c.amplitudeStep = 0;  // no displacement: every pixel reads its own place
        // A marker colour: pixels that the render leaves alone still show it afterwards.
        std::fill(f.out.begin(), f.out.end(), 0x123456u);
        ASSERT_EQ(img_RenderRipple(&c, 3), 0);
        // Step 3 of 2 * 4 gives 765 / 8 = 95 of 255. An alpha of 200 then becomes 200 * 95 / 255 =
        // 74 when fading in and 200 * 160 / 255 = 125 when fading out.
        const int32_t w = 3 * 255 / 8;
        for (int32_t i = 0; i < f.w * f.h; i++) {
            const int32_t a = alpha[i];
            // Where the source alpha is 0 the plane is still written, with 0, while the pixel
            // below keeps its old colour.
            EXPECT_EQ(plane[i], a ? a * (fadeOut ? 255 - w : w) / 255 : 0) << i;
            EXPECT_EQ(f.out[i], a ? f.newPicture[i] : 0x123456u) << i;
        }
    }
}

TEST(WarpSteps, PenPicturesAreReadThroughTheirPalettes)
{
    Frames f;
    std::vector<uint8_t> newPens(f.w * f.h), oldPens(f.w * f.h);
    uint32_t newPalette[256], oldPalette[256];
    for (int32_t i = 0; i < 256; i++) {
        // The new palette has its top byte set and the old one has it clear. Pen 5 is 0xFF050A0F
        // here.
        newPalette[i] = 0xFF000000u | uint32_t(i) * 0x010203u;
        oldPalette[i] = uint32_t(255 - i) * 0x030201u & 0xFFFFFF;
    }
    for (int32_t i = 0; i < f.w * f.h; i++) {
        // The product wraps at 256, so the picture runs through many different pens, and in
        // another order than the old one.
        newPens[i] = uint8_t(i * 7);
        oldPens[i] = uint8_t(i * 3);
    }
    for (int32_t format : {int32_t(PIXFMT_NATIVE), int32_t(PIXFMT_RGBA32)}) {
        SCOPED_TRACE(format);
        SwirlContext s = f.swirl();
        s.source = newPens.data();
        s.sourcePalette = newPalette;
        s.oldImage = oldPens.data();
        s.oldIsPens = 1;
        s.oldPalette = oldPalette;
        s.pixelFormat = format;
        ASSERT_EQ(img_RenderSwirl(&s, 0), 0);
        for (int32_t i = 0; i < f.w * f.h; i++)
            ASSERT_EQ(f.out[i], gfx_ArgbToPixel32(format, oldPalette[oldPens[i]])) << i;
        // The expected value mixes the two palette colours first and converts to the pixel format
        // last; mixing already converted pixels would not be the same rule.
        ASSERT_EQ(img_RenderSwirl(&s, 720), 0);
        for (int32_t i = 0; i < f.w * f.h; i++)
            ASSERT_EQ(f.out[i], gfx_ArgbToPixel32(format, f.lastStep(oldPalette[oldPens[i]], newPalette[newPens[i]])))
                << i;
        // Without an old picture the pen's colour itself is written.
        s.oldImage = nullptr;
        ASSERT_EQ(img_RenderSwirl(&s, 0), 0);
        // The whole value is compared, so the top byte from the palette counts here, unlike in the
        // mixed last step.
        for (int32_t i = 0; i < f.w * f.h; i++)
            ASSERT_EQ(f.out[i], gfx_ArgbToPixel32(format, newPalette[newPens[i]])) << i;
    }
}

// A ripple centred on the corner has radius 0: nothing moves, nothing becomes a number from NaN.
TEST(WarpSteps, ACentreAtTheCornerMovesNothing)
{
    Frames f;
    RippleContext c = f.ripple(2);
    // The centre changes after ripple() has filled the distance table, so the table has to be
    // prepared again.
    c.centreX = c.centreY = c.radius = 0;
    img_PrepareRipple(&c);
    // Without an old picture nothing is mixed in, so the output can be compared directly with the
    // new one.
    c.oldImage = nullptr;
    // Large enough that a wrongly displaced pixel would be seen.
    c.amplitudeStep = 3;
    ASSERT_EQ(img_RenderRipple(&c, 1), 0);
    EXPECT_EQ(f.out, f.newPicture);
}

// The in-place copies cannot be had: the render says so and draws nothing.
TEST(WarpSteps, AFailedCopyIsReportedAndDrawsNothing)
{
    Frames f;
    // 24 pixels at one bit each take 3 bytes a row, which is the mask stride set below.
    std::vector<uint8_t> mask(3 * f.h, 0x5A), plane(f.w * f.h, 9);
    // The first four allocations of the render fail in turn, so each of them has to come before
    // anything is drawn.
    for (int32_t which = 1; which <= 4; which++) {
        SCOPED_TRACE(which);
        RippleContext c = f.ripple(2);
        // With no source the render works in place, reading from a copy of what it is about to
        // overwrite.
        c.source = nullptr;
        c.oldImage = nullptr;
        c.maskOut = mask.data();
        c.maskOutStride = 3;
        c.planeOut = plane.data();
        c.planeOutStride = f.w;
        c.amplitude = 4;
        f.out = f.oldPicture;
        const std::vector<uint8_t> maskBefore = mask, planeBefore = plane;
        // Armed after the test's own copies are made and switched off straight after the render,
        // so that no allocation of the test or of gtest is the one that fails.
        os_FailNthAlloc(uint32_t(which));
        const int32_t rc = img_RenderRipple(&c, -1);
        os_FailNthAlloc(0);
        EXPECT_EQ(rc, ERR_MEM);
        EXPECT_EQ(f.out, f.oldPicture);
        EXPECT_EQ(mask, maskBefore);
        EXPECT_EQ(plane, planeBefore);
    }
}

}  // namespace
