// Shadows and borders that DisplayBrush gives a layer, through the whole player on an X server of
// the test's own: a red 40 x 30 brush on a grey picture, once per shadow direction and size, the
// window read back and, per cell, the box of the changed pixels (PIL) against where the shadow
// belongs; borders of size 10 as exact frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/layers_run.h"

namespace {

using e2e::LayersRun;

// Cells of kCellW x kCellH, the brush at (kBrushX, kBrushY) inside each.
constexpr int kCellW = 80, kCellH = 120, kBrushX = 20, kBrushY = 45, kBrushW = 40, kBrushH = 30;
constexpr int kSizes[] = {1, 4, 10};
constexpr int kRadius = 5;  // the default shadow radius

// For every cell of the window picture: "column row x0 y0 x1 y1" of the pixels that differ from
// the grey background (x1, y1 exclusive), or "column row none".
const char *kBoxes = R"(
import sys
from PIL import Image, ImageChops
im = Image.open(sys.argv[1]).convert('RGB')
cw, ch, cols, rows = (int(v) for v in sys.argv[2:6])
grey = Image.new('RGB', (cw, ch), (128, 128, 128))
for r in range(rows):
    for c in range(cols):
        cell = im.crop((c * cw, r * ch, (c + 1) * cw, (r + 1) * ch))
        box = ImageChops.difference(cell, grey).getbbox()
        print(c, r, *(box if box else ['none']))
)";

// The soft edge of one shadow against PIL's Gaussian blur of the silhouette: the cell of the
// picture, the brush and the shadow's offset and sigma; prints the largest difference outside the
// brush, scaled to the shadow's own full darkness.
const char *kSoftEdge = R"(
import sys
from PIL import Image, ImageFilter
im = Image.open(sys.argv[1]).convert('L')
cx, cy, cw, ch, bx, by, bw, bh, dx, dy = (int(v) for v in sys.argv[2:12])
sigma = float(sys.argv[12])
cell = im.crop((cx, cy, cx + cw, cy + ch))
sil = Image.new('L', (cw, ch), 0)
sil.paste(255, (bx + dx, by + dy, bx + dx + bw, by + dy + bh))
blur = sil.filter(ImageFilter.GaussianBlur(sigma))
full = min(cell.getpixel((x, y)) for x in range(cw) for y in range(ch)
           if not (bx <= x < bx + bw and by <= y < by + bh))
worst = 0
for y in range(ch):
    for x in range(cw):
        if bx <= x < bx + bw and by <= y < by + bh:
            continue
        want = 128 - (128 - full) * blur.getpixel((x, y)) / 255.0
        worst = max(worst, abs(cell.getpixel((x, y)) - want))
print(128 - full, round(worst, 1))
)";

TEST_F(LayersRun, ShadowsLandWhereTheirDirectionAndSizeSendThemAndBordersAreExactFrames)
{
    const int cols = 8, rows = int(std::size(kSizes)) + 1;
    const int width = cols * kCellW, height = rows * kCellH;
    ASSERT_TRUE(server.Start(24, 1280, 1024));
    ASSERT_TRUE(Make("-size " + std::to_string(width) + "x" + std::to_string(height) +
                     " xc:'#808080' -depth 8 bg.png"));
    ASSERT_TRUE(Make("-size 40x30 xc:'#ff0000' -depth 8 red.png"));
    mvtest::writeFile(dir / "boxes.py", kBoxes);

    std::vector<e2e::TableCase> calls = {{"loadbgpic", {"1", "\"bg.png\""}, 0, "0"},
                                         {"displaybgpic", {"1"}, 0, "0"},
                                         {"enablelayers", {}, 0, "0"},
                                         {"loadbrush", {"1", "\"red.png\""}, 0, "0"}};
    for (int r = 0; r < int(std::size(kSizes)); r++)
        for (int d = 0; d < 8; d++)
            calls.push_back({"displaybrush",
                             {"1", std::to_string(d * kCellW + kBrushX), std::to_string(r * kCellH + kBrushY),
                              "{shadow=1, shadowdir=" + std::to_string(d) + ", shadowsize=" + std::to_string(kSizes[r]) +
                                  "}"},
                             0, "0"});
    // The last row: borders of size 10 in green, opaque and at half opacity (top byte 0x80).
    const int by = (rows - 1) * kCellH + kBrushY;
    calls.push_back({"displaybrush",
                     {"1", std::to_string(kBrushX), std::to_string(by), "{border=1, bordersize=10, bordercolor=65280}"},
                     0, "0"});
    calls.push_back({"displaybrush",
                     {"1", std::to_string(kCellW + kBrushX), std::to_string(by),
                      "{border=1, bordersize=10, bordercolor=2147548928}"},
                     0, "0"});
    std::string printed;
    std::string listing = e2e::tableCasesListing(calls, &printed);
    listing += "  getglobal r10, \"debugprint\"\n  loadconst r11, \"ready\"\n  call r10, args=1, results=0\n"
               "  getglobal r0, \"waitleftmouse\"\n  call r0, args=0, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing), {}, "test.mvs", true);
    player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                  e2e::BackgroundRun::Errors::IntoOutput);
    ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
    EXPECT_EQ(player->Output(), printed + "ready\n");
    const std::string window = player->Window("Marivelle");
    ASSERT_FALSE(window.empty());
    const e2e::Picture got = Shoot(window, width, height);
    ASSERT_EQ(got.width, width);

    // The picture as a PPM for PIL.
    {
        std::ofstream out(dir / "got.ppm", std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char *>(got.bytes.data()), std::streamsize(got.bytes.size()));
    }
    int status = -1;
    const std::string boxes = mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "boxes.py") + " " +
                                              e2e::quote(dir / "got.ppm") + " " + std::to_string(kCellW) + " " +
                                              std::to_string(kCellH) + " " + std::to_string(cols) + " " +
                                              std::to_string(rows - 1) + " 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << boxes;

    // The shadow's rectangle: the brush grown by the radius, moved by the size in its direction.
    // The changed pixels cover it and the brush; on a side where the shadow reaches out, the
    // blur's outermost ring is too faint to change a pixel, so that edge may lie one inside.
    std::istringstream lines(boxes);
    for (int r = 0; r < int(std::size(kSizes)); r++)
        for (int d = 0; d < 8; d++) {
            SCOPED_TRACE("direction " + std::to_string(d) + " size " + std::to_string(kSizes[r]));
            const int s = kSizes[r];
            int x = kBrushX - kRadius, y = kBrushY - kRadius;
            if (d == 0 || d == 1 || d == 7)
                y -= s;
            if (d == 3 || d == 4 || d == 5)
                y += s;
            if (d == 1 || d == 2 || d == 3)
                x += s;
            if (d == 5 || d == 6 || d == 7)
                x -= s;
            int column = -1, row = -1, got0[2], got1[2];
            lines >> column >> row >> got0[0] >> got0[1] >> got1[0] >> got1[1];
            ASSERT_TRUE(lines) << boxes;
            ASSERT_EQ(column, d);
            ASSERT_EQ(row, r);
            const int shadow0[2] = {x, y}, shadow1[2] = {x + kBrushW + 2 * kRadius, y + kBrushH + 2 * kRadius};
            const int brush0[2] = {kBrushX, kBrushY}, brush1[2] = {kBrushX + kBrushW, kBrushY + kBrushH};
            for (int axis = 0; axis < 2; axis++) {
                if (brush0[axis] <= shadow0[axis])
                    EXPECT_EQ(got0[axis], brush0[axis]) << "axis " << axis;
                else
                    EXPECT_TRUE(got0[axis] == shadow0[axis] || got0[axis] == shadow0[axis] + 1)
                        << "axis " << axis << ": " << got0[axis] << " for " << shadow0[axis];
                if (brush1[axis] >= shadow1[axis])
                    EXPECT_EQ(got1[axis], brush1[axis]) << "axis " << axis;
                else
                    EXPECT_TRUE(got1[axis] == shadow1[axis] || got1[axis] == shadow1[axis] - 1)
                        << "axis " << axis << ": " << got1[axis] << " for " << shadow1[axis];
            }
        }

    // The soft edge of the shadow south-east at size 10 follows a Gaussian blur of sigma 5/3.
    mvtest::writeFile(dir / "soft.py", kSoftEdge);
    const std::string soft = mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "soft.py") + " " +
                                             e2e::quote(dir / "got.ppm") + " " + std::to_string(4 * kCellW) + " " +
                                             std::to_string(2 * kCellH) + " " + std::to_string(kCellW) + " " +
                                             std::to_string(kCellH) + " " + std::to_string(kBrushX) + " " +
                                             std::to_string(kBrushY) + " " + std::to_string(kBrushW) + " " +
                                             std::to_string(kBrushH) + " 0 10 1.6667 2>&1",
                                         &status);
    ASSERT_EQ(status, 0) << soft;
    std::istringstream softLine(soft);
    double darkness = 0, worst = 999;
    softLine >> darkness >> worst;
    EXPECT_NEAR(darkness, 64, 1) << "black at transparency 128 over grey 128: " << soft;
    EXPECT_LE(worst, 3) << soft;

    // The shadow darkens the grey beside the brush and never lightens it; the brush stays red.
    auto at = [&](int x, int y, int channel) {
        return int(got.bytes[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(channel)]);
    };
    for (int r = 0; r < int(std::size(kSizes)); r++)
        for (int d = 0; d < 8; d++) {
            const int cx = d * kCellW, cy = r * kCellH;
            for (int y = cy; y < cy + kCellH; y++)
                for (int x = cx; x < cx + kCellW; x++) {
                    const bool inBrush = x >= cx + kBrushX && x < cx + kBrushX + kBrushW && y >= cy + kBrushY &&
                                         y < cy + kBrushY + kBrushH;
                    if (inBrush) {
                        ASSERT_TRUE(at(x, y, 0) == 255 && at(x, y, 1) == 0 && at(x, y, 2) == 0) << x << "," << y;
                    } else {
                        ASSERT_LE(at(x, y, 0), 128) << x << "," << y;
                        ASSERT_TRUE(at(x, y, 0) == at(x, y, 1) && at(x, y, 1) == at(x, y, 2)) << x << "," << y;
                    }
                }
        }

    // Borders: a frame of exactly 10 pixels round the opaque brush, green, or green over grey at
    // 127/255 when the colour's top byte is 0x80; nothing outside it changes.
    struct Frame {
        int cell;
        int green, rest;  // the frame's green channel and its red and blue
    } frames[] = {{0, 255, 0}, {1, 128 + (255 - 128) * 127 / 255, 128 - 128 * 127 / 255}};
    for (const Frame &f : frames) {
        const int cx = f.cell * kCellW, cy = (rows - 1) * kCellH;
        int bad = 0;
        for (int y = cy; y < cy + kCellH; y++)
            for (int x = cx; x < cx + kCellW; x++) {
                const int lx = x - cx - kBrushX, ly = y - cy - kBrushY;
                const bool inBrush = lx >= 0 && lx < kBrushW && ly >= 0 && ly < kBrushH;
                const bool inFrame = !inBrush && lx >= -10 && lx < kBrushW + 10 && ly >= -10 && ly < kBrushH + 10;
                int r = 128, g = 128, b = 128;
                if (inBrush)
                    r = 255, g = 0, b = 0;
                else if (inFrame)
                    r = f.rest, g = f.green, b = f.rest;
                const bool near = std::abs(at(x, y, 0) - r) <= 2 && std::abs(at(x, y, 1) - g) <= 2 &&
                                  std::abs(at(x, y, 2) - b) <= 2;
                bad += !near;
                if (!near && bad < 5)
                    ADD_FAILURE() << "cell " << f.cell << " at " << lx << "," << ly << ": " << at(x, y, 0) << " "
                                  << at(x, y, 1) << " " << at(x, y, 2) << " for " << r << " " << g << " " << b;
            }
        EXPECT_EQ(bad, 0) << "cell " << f.cell;
    }
    server.Run("xdotool mousemove --window " + window + " 10 10 click 1 2>/dev/null");
}

}  // namespace
