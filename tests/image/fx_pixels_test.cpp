// The transitions' pixel routines driven with records filled as the transitions fill them: the
// dissolve's thresholds in byte and mask mode, the pixel zoom's blocks, the roll band's line pairs
// against a model written apart, and the strip copies' modes as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/pixel/gfx_pixel.h"
#include "gfx/gfx_types.h"
#include "image/fx_pixels.h"
#include "support/test_support.h"

namespace {

// Calls the pixel routines directly on small hand-filled buffers and compares each pixel, mask bit
// and plane byte with an expectation worked out in the test. Destinations start at marker values
// that differ from what a copy should write, so a skipped pixel and a stray write both show up.
// The dissolve, the block zoom and the strip copies are checked against rules written inline,
// while the roll band is checked against line pairs computed by a Python script. Each test fills a
// context record, runs the routine on it and then reads the buffers, and for the roll also the
// fields that the routine sets in the record.
constexpr double kPi = 3.14159265358979323846;

// Masks hold eight pixels per byte with the leftmost in the highest bit, and stride counts bytes.
// For x = 10 this reads byte 1 of the row and shifts it right by 5.
bool bit(const std::vector<uint8_t> &rows, int32_t stride, int32_t x, int32_t y)
{
    return (rows[size_t(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
}

TEST(FxDissolve, ThresholdsShowAndHideInBothModes)
{
    constexpr int32_t w = 11, h = 5, stride = 16, maskStride = 4;  // padded rows
    std::vector<uint8_t> order(w * h);
    // 37 shares no factor with 256, so the 55 pixels get 55 different order values spread over the
    // byte range. The order table has w entries per row and no padding, unlike the planes.
    for (int32_t i = 0; i < w * h; i++)
        order[i] = uint8_t(i * 37 % 256);
    std::vector<uint8_t> plane(stride * h), mask(maskStride * h);
    // The bytes run from 1 to 80 and are never 0, so a 0 in the output can only mean a hidden
    // pixel.
    for (int32_t i = 0; i < stride * h; i++)
        plane[i] = uint8_t(1 + i % 250);
    for (int32_t i = 0; i < maskStride * h; i++)
        mask[i] = uint8_t(0xA5 ^ i);
    // No order value is below 0 and all are below 256, so these two thresholds hide or show the
    // whole picture; 100 splits it, and invert swaps the two halves.
    struct Row {
        int32_t threshold, invert;
    } rows[] = {{0, 0}, {256, 0}, {0, 1}, {256, 1}, {100, 0}, {100, 1}};
    for (const Row &r : rows)
        for (int32_t byteMode : {1, 0})
            for (bool withSource : {true, false}) {
                // Only mask mode is run without a source, where a shown pixel simply sets its bit.
                if (byteMode && !withSource)
                    continue;
                SCOPED_TRACE("threshold " + std::to_string(r.threshold) + " invert " + std::to_string(r.invert) +
                             " bytes " + std::to_string(byteMode) + " source " + std::to_string(withSource));
                const int32_t dstStride = byteMode ? stride : maskStride;
                std::vector<uint8_t> out(dstStride * h, 0x77);
                DissolveContext c{};
                c.source = withSource ? (byteMode ? plane.data() : mask.data()) : nullptr;
                c.destination = out.data();
                c.width = w;
                c.height = h;
                // Both strides are in bytes: 16 for 11 pixels in byte mode, 4 for 11 bits in mask
                // mode.
                c.sourceStride = c.destinationStride = dstStride;
                c.orderValues = order.data();
                c.byteMode = byteMode;
                c.invert = r.invert;
                fx_DissolveRevealPixels(&c, r.threshold);
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++) {
                        // The inequality of the two booleans works as an exclusive or. Pixel 3 has
                        // order value 111, so at threshold 100 it is hidden, and shown when
                        // inverted.
                        const bool shown = (order[y * w + x] < r.threshold) != (r.invert != 0);
                        if (byteMode) {
                            // A hidden pixel is written as 0 and does not keep the 0x77 it started
                            // with.
                            ASSERT_EQ(out[y * stride + x], shown ? plane[y * stride + x] : 0) << x << "," << y;
                        } else {
                            const bool expected = shown && (!withSource || bit(mask, maskStride, x, y));
                            ASSERT_EQ(bit(out, maskStride, x, y), expected) << x << "," << y;
                        }
                    }
                // Padding is not written.
                if (byteMode) {
                    for (int32_t y = 0; y < h; y++)
                        for (int32_t x = w; x < stride; x++)
                            ASSERT_EQ(out[y * stride + x], 0x77);
                }
            }
}

TEST(FxReveal, BlocksTakeTheirTopLeftPen)
{
    // Neither side is a multiple of 4, so the blocks are 4, 4 and 2 wide and 4 and 3 high, which
    // covers the cut blocks at both edges.
    constexpr int32_t w = 10, h = 7, size = 4;
    // The mask starts with all bits set, so a clear bit afterwards was cleared by the routine.
    std::vector<uint8_t> pens(w * h), out(w * h, 200), mask(2 * h, 0xFF);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            pens[y * w + x] = uint8_t(1 + (x + y) % 3);
    pens[4] = 0;  // the second block's top-left pen is transparent; its others are not
    PixelateContext c{};
    c.source = pens.data();
    c.destination = out.data();
    c.maskOut = mask.data();
    c.sourceStride = c.destinationStride = w;
    c.maskOutStride = 2;
    c.width = w;
    c.height = h;
    c.blockSize = size;
    c.transparentPen = 0;
    fx_RevealMaskBlocks(&c);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Integer division finds the block's corner: pixel (9, 5) belongs to the block at (8,
            // 4), whose pen fills the whole block.
            const int32_t bx = x / size * size, by = y / size * size;
            const uint8_t top = pens[by * w + bx];
            if (top == 0) {
                // A block with a transparent corner leaves the destination alone and clears its
                // mask bits, even though its other pens are visible.
                EXPECT_EQ(out[y * w + x], 200) << x << "," << y;
                EXPECT_FALSE(bit(mask, 2, x, y)) << x << "," << y;
            } else {
                EXPECT_EQ(out[y * w + x], top) << x << "," << y;  // edge blocks are cut, not skipped
                EXPECT_TRUE(bit(mask, 2, x, y)) << x << "," << y;
            }
        }
}

// A model of the band's line pairs (destination line, source line), written apart.
std::vector<std::pair<int32_t, int32_t>> modelPairs(int32_t length, int32_t position, int32_t lines)
{
    const std::string out = mvtest::run(
        "/usr/bin/python3 -c \"import math\nL, p, n = " + std::to_string(length) + ", " + std::to_string(position) +
        ", " + std::to_string(lines) +
        "\nscale = 2 * math.pi / L\nstart = p - L\nfor i in range(L):\n    t = math.asin(1 - 2 * i / L) + math.pi / 2\n"
        "    l, s = start + i + 1, p + int(t / scale)\n    if start + i >= -1 and l < n and 0 <= s < n:\n"
        "        print(l, s)\n\"");
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::istringstream in(out);
    int32_t l, s;
    // Reads pairs until the output runs out, so a band wholly outside the picture gives an empty
    // list.
    while (in >> l >> s)
        pairs.push_back({l, s});
    return pairs;
}

TEST(FxRoll, TheBandCopiesTheLinesOfTheModel)
{
    // The sides differ, so a mix-up of rows and columns shows. Both stay below 255, so each line
    // number fits in a byte and none equals the marker.
    constexpr int32_t w = 70, h = 66;
    for (int32_t byColumns : {0, 1})
        for (int32_t length : {1, 2, 7, 64}) {
            const int32_t lines = byColumns ? w : h;
            // The positions run from a band wholly before the first line, through both edges, to
            // one wholly past the last line.
            for (int32_t position : {-length - 1, -length, -length + 1, 0, 1, length / 2, lines - 1, lines,
                                     lines + length / 2, lines + length, lines + length + 1}) {
                SCOPED_TRACE("columns " + std::to_string(byColumns) + " L " + std::to_string(length) + " position " +
                             std::to_string(position));
                // One angle per strip line, from the same formula as the model's t. The routine
                // gets the table ready-made, so its length must match stripLength.
                std::vector<double> table(length);
                for (int32_t i = 0; i < length; i++)
                    table[i] = std::asin(1 - 2.0 * i / length) + kPi / 2;
                // Pens that name their line; the destination starts at a pen no line has.
                std::vector<uint8_t> source(w * h), dest(w * h, 255);
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++)
                        source[y * w + x] = uint8_t(byColumns ? x : y);
                RollContext c{};
                c.source = source.data();
                c.destination = dest.data();
                c.table = table.data();
                c.pixelFormat = PIXFMT_PLANE8;
                c.sourceStride = c.destinationStride = w;
                c.sourceBytesPerPixel = c.destinationBytesPerPixel = 1;
                c.width = w;
                c.height = h;
                c.byColumns = byColumns;
                c.stripLength = length;
                c.position = position;
                c.transparentPen = -1;
                fx_RenderRollStrip(&c);
                const auto pairs = modelPairs(length, position, lines);
                EXPECT_EQ(c.linesCopied, int32_t(pairs.size()));
                // -100000 is what the record holds when no line was copied; otherwise it is the
                // first destination line of the band.
                EXPECT_EQ(c.firstLine, pairs.empty() ? -100000 : pairs.front().first);
                EXPECT_EQ(c.bandEnd, position);
                // 255 stands for a line the band did not touch, matching the destination's
                // starting value. Destination lines in the pairs are all different, so no entry is
                // overwritten.
                std::vector<int32_t> shown(lines, 255);
                for (const auto &[l, s] : pairs)
                    shown[l] = s;
                for (int32_t line = 0; line < lines; line++)
                    for (int32_t k = 0; k < (byColumns ? h : w); k++) {
                        // k runs along the line, so the whole length of each row or column is
                        // checked and not just its first pixel.
                        const uint8_t got = byColumns ? dest[k * w + line] : dest[line * w + k];
                        ASSERT_EQ(got, shown[line]) << "line " << line;
                    }
            }
        }
}

// The strip copies, one row per mode: what lands in the pixels, the mask bits and the plane.
TEST(FxRoll, TheStripCopiesModesAsOneTable)
{
    // Six pixels fit in one mask byte, which is why the masks have h bytes and a stride of 1.
    constexpr int32_t w = 6, h = 3;
    uint32_t palette[256];
    for (int32_t i = 0; i < 256; i++)
        palette[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
    std::vector<uint32_t> words(w * h);
    std::vector<uint8_t> pens(w * h), srcMask(h, 0), srcPlane(w * h);
    // Each word is unique, so a pixel taken from the wrong place is noticed. The pens cycle
    // through 0 to 3, and the plane is 0 at every third pixel to give transparent spots.
    for (int32_t i = 0; i < w * h; i++) {
        words[i] = 0x100000u + uint32_t(i);
        pens[i] = uint8_t(i % 4);
        srcPlane[i] = uint8_t(i % 3 ? 50 + i : 0);
    }
    for (int32_t y = 0; y < h; y++)
        srcMask[y] = uint8_t(0xB4 >> y);
    enum Mode { PENRECT, MASKED, PLANE, PLAIN, PALETTE };
    for (Mode mode : {PENRECT, MASKED, PLANE, PLAIN, PALETTE})
        for (int32_t format : {int32_t(PIXFMT_NATIVE), int32_t(PIXFMT_ABGR32)}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " format " + std::to_string(format));
            std::vector<uint32_t> dest(w * h, 0xDEADu);
            std::vector<uint8_t> destPens(w * h, 99), maskOut(h, 0x0F), planeOut(w * h, 7);
            RollContext c{};
            // Two modes read pens, but only PENRECT also writes pens; PALETTE turns them into
            // pixels.
            const bool pensIn = mode == PENRECT || mode == PALETTE;
            c.source = pensIn ? pens.data() : reinterpret_cast<const uint8_t *>(words.data());
            c.destination = mode == PENRECT ? destPens.data() : reinterpret_cast<uint8_t *>(dest.data());
            c.maskSource = mode == MASKED ? srcMask.data() : nullptr;
            c.maskOut = maskOut.data();
            c.planeSource = mode == PLANE ? srcPlane.data() : nullptr;
            c.planeOut = planeOut.data();
            c.pixelFormat = format;
            // Pixel strides are counted in pixels, not bytes: w is passed for the 4-byte words as
            // well as for the 1-byte pens.
            c.sourceStride = c.destinationStride = w;
            c.sourceBytesPerPixel = pensIn ? 1 : 4;
            c.destinationBytesPerPixel = mode == PENRECT ? 1 : 4;
            c.width = w;
            c.height = h;
            c.maskSourceStride = c.maskOutStride = 1;
            c.planeSourceStride = c.planeOutStride = w;
            c.palette = mode == PALETTE ? palette : nullptr;
            // Set in each mode, but the expectations below use it only where pens are read.
            c.transparentPen = 2;
            // Rows 0 and 1 of columns 1 to 4 into rows 1 and 2 at column 0.
            const int32_t rc = mode == PENRECT ? fx_CopyPenRect(&c, 1, 0, 4, 2, 0, 1) : fx_CopyPixelRect(&c, 1, 0, 4, 2, 0, 1);
            EXPECT_EQ(rc, 1);
            // A copy of zero rows returns 0, and the pixel checks that follow would show anything
            // it wrote.
            EXPECT_EQ(mode == PENRECT ? fx_CopyPenRect(&c, 0, 0, 4, 0, 0, 0) : fx_CopyPixelRect(&c, 0, 0, 4, 0, 0, 0), 0);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    const bool inside = y >= 1 && x < 4;
                    // Undoes the move of one row down and one column left: destination (0, 1)
                    // comes from index 1 and (3, 2) from index 10. It is used only inside the
                    // copied area.
                    const int32_t s = (y - 1) * w + x + 1;
                    uint32_t pixel = 0xDEADu;
                    uint8_t pen = 99, plane = 7;
                    // 0x0F has columns 0 to 3 clear and columns 4 and 5 set, so the copied area
                    // starts clear and its right-hand neighbours start set.
                    bool m = (0x0F >> (7 - x)) & 1;  // the mask's bits before the copy
                    if (inside) {
                        switch (mode) {
                        case PENRECT:
                            // In destination row 1 the pens are 1, 2, 3 and 0, so column 1 keeps
                            // its 99 and its mask bit is clear.
                            m = pens[s] != 2;
                            if (m)
                                pen = pens[s];
                            break;
                        case MASKED:
                            // The source mask decides both the pixel and the output bit. Its row 0
                            // reads 0, 1, 1, 0 over columns 1 to 4.
                            m = bit(srcMask, 1, x + 1, y - 1);
                            if (m)
                                pixel = words[s];
                            break;
                        case PLANE:
                            // The plane byte is copied even when it is 0, but then the pixel
                            // stays. Index 3 is such a case: destination (2, 1) gets plane 0 and
                            // keeps 0xDEAD.
                            plane = srcPlane[s];
                            if (plane)
                                pixel = words[s];
                            break;
                        case PLAIN: pixel = words[s]; break;
                        case PALETTE:
                            // The pen is tested before the palette lookup, so a transparent pen
                            // leaves the pixel as it was whatever colour its entry holds.
                            m = pens[s] != 2;
                            if (m)
                                pixel = gfx_ArgbToPixel32(format, palette[pens[s]]);
                            break;
                        }
                    }
                    if (mode == PENRECT) {
                        ASSERT_EQ(destPens[y * w + x], pen) << x << "," << y;
                    } else {
                        ASSERT_EQ(dest[y * w + x], pixel) << x << "," << y;
                    }
                    // The plane and the mask are compared in each mode, including those that
                    // should leave them alone, so an unwanted write fails the test.
                    ASSERT_EQ(planeOut[y * w + x], plane) << x << "," << y;
                    ASSERT_EQ(bit(maskOut, 1, x, y), m) << x << "," << y;
                }
        }
}

}  // namespace
