// Transformed brushes as layers through the whole player on an X server of the test's own: a
// brush that ImageMagick made, shown rotated, scaled and sheared around three anchors, with and
// without smooth scaling, on a black picture with layers on; the window read back against the
// boxes that python computes (nothing drawn outside them) and the pictures that PIL's affine
// transform makes (within a PSNR), and InsertLayer and CopyLayer of such a layer; and a display
// that scales its layers by 2, before and after ChangeDisplaySize, against PIL's resize.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/layers_run.h"

namespace {

using e2e::Call;
using e2e::kReadyLoop;
using e2e::LayersRun;
using e2e::Picture;
using e2e::ReadNetpbm;

constexpr int kCell = 110, kCols = 6, kRows = 4;
constexpr int kWidth = kCell * kCols, kHeight = kCell * kRows;

// One shown brush: its options and where its anchor point goes.
struct Shown {
    std::string kind;  // rotate30, rotate90, scale, shear
    double ax, ay;
    int smooth;
    int x, y;
};

std::vector<Shown> Cases()
{
    std::vector<Shown> all;
    int i = 0;
    for (const char *kind : {"rotate30", "rotate90", "scale", "shear"})
        for (const double a : {0.0, 0.5, 1.0})
            for (const int smooth : {0, 1}) {
                all.push_back(
                    Shown{kind, a, a, smooth, (i % kCols) * kCell + kCell / 2, (i / kCols) * kCell + kCell / 2});
                ++i;
            }
    return all;
}

// The expected window and the boxes: for each case the graphics core's matrix, its box (the
// ceiling of the turned corners around the anchor; a pure scale ceil(w m0) x ceil(h m3); a
// quarter turn the exchanged size) and PIL's affine transform through the inverse matrix over
// the box, pasted where the raster covers it. Writes want.ppm and boxes.txt (x y w h a line).
const char *kExpect = R"(
import math, sys
from PIL import Image
d = sys.argv[1]
brush = Image.open(d + '/b.png').convert('RGB')
w, h = brush.size
out = Image.new('RGB', (int(sys.argv[2]), int(sys.argv[3])), (0, 0, 0))
boxes = open(d + '/boxes.txt', 'w')
def rot(angle, sx=1.0, sy=1.0):
    a = (360.0 - math.fmod(angle, 360.0)) * math.pi / 180.0
    s, c = math.sin(a), math.cos(a)
    return (c * sx, s * sx, -s * sy, c * sy)
for line in open(d + '/cases.txt'):
    kind, ax, ay, smooth, px, py = line.split()
    ax, ay, smooth, px, py = float(ax), float(ay), int(smooth), int(px), int(py)
    m = {'rotate30': rot(30), 'rotate90': rot(90), 'scale': (2.0, 0.0, 0.0, 0.5), 'shear': (1.0, 0.3, 0.0, 1.0)}[kind]
    m0, m1, m2, m3 = m
    bx, by = px - math.trunc(w * ax), py - math.trunc(h * ay)
    fx, fy = w * ax, h * ay
    tx = [fx + (cx - fx) * m0 + (cy - fy) * m2 for cx, cy in ((0, 0), (w, 0), (w, h), (0, h))]
    ty = [fy + (cx - fx) * m1 + (cy - fy) * m3 for cx, cy in ((0, 0), (w, 0), (w, h), (0, h))]
    ox, oy = math.ceil(bx + min(tx)), math.ceil(by + min(ty))
    cxs = [m0 * cx + m2 * cy for cx, cy in ((0, 0), (w, 0), (w, h), (0, h))]
    cys = [m1 * cx + m3 * cy for cx, cy in ((0, 0), (w, 0), (w, h), (0, h))]
    if kind == 'rotate90':
        bw, bh = h, w
    elif kind == 'scale':
        bw, bh = math.ceil(w * m0), math.ceil(h * m3)
    else:
        bw, bh = math.ceil(max(cxs) - min(cxs) + 1), math.ceil(max(cys) - min(cys) + 1)
    mx, my = min(cxs), min(cys)
    det = m0 * m3 - m2 * m1
    ia, ib, ic, id_ = m3 / det, -m2 / det, -m1 / det, m0 / det
    # PIL samples at pixel centres; the engine's nearest sampling reads at the pixel's corner,
    # but for a quarter turn, which it copies.
    half = 0.0 if smooth or kind == 'rotate90' else 0.5
    data = (ia, ib, ia * (mx - half) + ib * (my - half), ic, id_, ic * (mx - half) + id_ * (my - half))
    method = Image.BILINEAR if smooth else Image.NEAREST
    rgba = brush.convert('RGBA')
    t = rgba.transform((bw, bh), Image.AFFINE, data, method)
    cover = t.split()[3].point(lambda v: 255 if v >= 128 else 0)
    out.paste(t.convert('RGB'), (ox, oy), cover)
    boxes.write('%d %d %d %d\n' % (ox, oy, bw, bh))
out.save(d + '/want.ppm')
)";

std::string Number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// DisplayBrush(1, x, y, {options}) of one case.
std::string Display(const Shown &c)
{
    std::string t = "  loadconst r1, 1\n  loadconst r2, " + std::to_string(c.x) + "\n  loadconst r3, " +
                    std::to_string(c.y) + "\n  newtable r4, 0, 0\n";
    auto set = [&](const char *key, double v) {
        t += "  loadconst r5, " + Number(v) + "\n  setindex r4, \"" + key + "\", r5\n";
    };
    if (c.kind == "rotate30")
        set("rotate", 30);
    else if (c.kind == "rotate90")
        set("rotate", 90);
    else if (c.kind == "scale") {
        set("scalex", 2);
        set("scaley", 0.5);
    } else {
        t += "  newtable r6, 0, 0\n";
        const double m[4] = {1, 0.3, 0, 1};
        for (int i = 0; i < 4; i++)
            t += "  loadconst r7, " + Number(m[i]) + "\n  setindex r6, " + std::to_string(i) + ", r7\n";
        t += "  setindex r4, \"transform\", r6\n";
    }
    set("anchorx", c.ax);
    set("anchory", c.ay);
    set("smoothscale", c.smooth);
    return Call("displaybrush", t, 4);
}

struct Box {
    int x, y, w, h;
};

class TransformRun : public LayersRun {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start(24, 1280, 1024));
        ASSERT_TRUE(Make("-size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " xc:black bg.png"));
        ASSERT_TRUE(Make("-size 24x16 gradient:'#ff4020'-'#2040ff' -fill '#f0f040' -draw 'circle 8,8 8,3' "
                         "-depth 8 b.png"));
    }

    std::string Start()
    {
        return "  .line 1\n" + Call("loadbgpic", "  loadconst r1, 1\n  loadconst r2, \"bg.png\"\n", 2) +
               Call("displaybgpic", "  loadconst r1, 1\n", 1) + Call("enablelayers", "", 0) +
               Call("loadbrush", "  loadconst r1, 1\n  loadconst r2, \"b.png\"\n", 2);
    }

    void Run(const std::string &listing, const std::string &output)
    {
        const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(listing + kReadyLoop), {},
                                                    "test.mvs", true);
        player = std::make_unique<e2e::BackgroundRun>(server, dir, applet, std::vector<std::string>{},
                                                      e2e::BackgroundRun::Errors::IntoOutput);
        ASSERT_TRUE(player->WaitFor("ready")) << player->Output();
        EXPECT_EQ(player->Output(), output);
    }

    // The expectation of the cases, shifted by dx where given per case.
    void Expect(const std::vector<Shown> &cases, Picture *want, std::vector<Box> *boxes)
    {
        std::ofstream list(dir / "cases.txt");
        for (const Shown &c : cases)
            list << c.kind << " " << c.ax << " " << c.ay << " " << c.smooth << " " << c.x << " " << c.y << "\n";
        list.close();
        int status = -1;
        mvtest::writeFile(dir / "expect.py", kExpect);
        const std::string out = mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "expect.py") + " " +
                                                e2e::quote(dir.path) + " " + std::to_string(kWidth) + " " +
                                                std::to_string(kHeight) + " 2>&1",
                                            &status);
        ASSERT_EQ(status, 0) << out;
        *want = ReadNetpbm(dir / "want.ppm");
        std::ifstream in(dir / "boxes.txt");
        Box b;
        while (in >> b.x >> b.y >> b.w >> b.h)
            boxes->push_back(b);
        ASSERT_EQ(boxes->size(), cases.size());
    }

    // Nothing outside the boxes; inside each the PSNR against PIL's picture.
    void Compare(const Picture &got, const Picture &want, const std::vector<Box> &boxes,
                 const std::vector<Shown> &cases)
    {
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        auto inside = [&](int x, int y) {
            for (const Box &b : boxes)
                if (x >= b.x && y >= b.y && x < b.x + b.w && y < b.y + b.h)
                    return true;
            return false;
        };
        int outside = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                if (!inside(x, y) && (got.bytes[i] || got.bytes[i + 1] || got.bytes[i + 2]))
                    ++outside;
            }
        EXPECT_EQ(outside, 0) << "pixels drawn outside the computed boxes";
        for (size_t k = 0; k < boxes.size(); k++) {
            const Box &b = boxes[k];
            double sum = 0;
            int n = 0, agree = 0, drawn = 0;
            for (int y = b.y; y < b.y + b.h; y++)
                for (int x = b.x; x < b.x + b.w; x++) {
                    const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                    const bool g = got.bytes[i] || got.bytes[i + 1] || got.bytes[i + 2];
                    const bool w = want.bytes[i] || want.bytes[i + 1] || want.bytes[i + 2];
                    drawn += g;
                    agree += g == w;
                    if (!g || !w)
                        continue;
                    for (int ch = 0; ch < 3; ch++) {
                        const double d = double(got.bytes[i + ch]) - double(want.bytes[i + ch]);
                        sum += d * d;
                        ++n;
                    }
                }
            const double mse = n ? sum / n : 0;
            const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
            const Shown &c = cases[k];
            const int area = b.w * b.h;
            // Where the picture lies the engine and PIL agree but for pixels on its slanted edges
            // (the rasteriser's span coverage against PIL's sample of the source's extent); where
            // both drew, the colours match within the PSNR.
            EXPECT_GE(psnr, 25.0) << c.kind << " anchor " << c.ax << " smooth " << c.smooth;
            EXPECT_GE(agree * 10, area * 9) << c.kind << " anchor " << c.ax << " smooth " << c.smooth;
            EXPECT_GT(drawn, area / 3) << c.kind << " anchor " << c.ax << " smooth " << c.smooth;
        }
    }
};

TEST_F(TransformRun, TransformedBrushLayersLieInTheComputedBoxesAndMatchPILsTransform)
{
    const std::vector<Shown> cases = Cases();
    Picture want;
    std::vector<Box> boxes;
    Expect(cases, &want, &boxes);
    std::string listing = Start(), output = "0\n0\n0\n0\n";
    for (const Shown &c : cases) {
        listing += Display(c);
        output += "0\n";
    }
    Run(listing, output + "ready\n");
    const std::string window = player->Window("Marivelle");
    ASSERT_FALSE(window.empty());
    Compare(Shoot(window, kWidth, kHeight), want, boxes, cases);
}

// CopyLayer(layer, position, {name}) of every shown layer puts each copy exactly over its source,
// so the window stays as it was; a name in use and a negative insert position are refused, and a
// hidden InsertLayer shows nothing.
TEST_F(TransformRun, CopiesOfTransformedLayersShowTheSameAndInsertLayerShowsTheBrush)
{
    std::vector<Shown> cases;
    for (const Shown &c : Cases())
        if (c.ax == 0.5 && c.smooth == 0)
            cases.push_back(c);
    Picture want;
    std::vector<Box> boxes;
    Expect(cases, &want, &boxes);
    std::string listing = Start(), output = "0\n0\n0\n0\n";
    for (const Shown &c : cases) {
        listing += Display(c);
        output += "0\n";
    }
    for (size_t i = 1; i <= cases.size(); i++) {
        listing += Call("copylayer",
                        "  loadconst r1, " + std::to_string(i) + "\n  loadconst r2, 0\n  newtable r3, 0, 0\n"
                        "  setindex r3, \"name\", \"copy" + std::to_string(i) + "\"\n",
                        3);
        output += "0\n";
    }
    // A second copy under a name in use is refused.
    listing += Call("copylayer", "  loadconst r1, 1\n  loadconst r2, 0\n  newtable r3, 0, 0\n"
                                 "  setindex r3, \"name\", \"copy1\"\n", 3);
    output += "1161\n";
    // InsertLayer(0, #BRUSH, 1, #CENTER, #CENTER, True): hidden, nothing shown.
    listing += Call("insertlayer", "  loadconst r1, 0\n  loadconst r2, 3\n  loadconst r3, 1\n"
                                   "  loadconst r4, -100000\n  loadconst r5, -100000\n  loadconst r6, 1\n", 6);
    output += "0\n";
    // A negative position.
    listing += Call("insertlayer", "  loadconst r1, -1\n  loadconst r2, 3\n  loadconst r3, 1\n"
                                   "  loadconst r4, 0\n  loadconst r5, 0\n", 5);
    output += "1370\n";
    // Kind LAYER is CopyLayer's.
    listing += Call("insertlayer", "  loadconst r1, 0\n  loadconst r2, 22\n  loadconst r3, 1\n"
                                   "  loadconst r4, 0\n  loadconst r5, 0\n", 5);
    output += "1055\n";
    Run(listing, output + "ready\n");
    const std::string window = player->Window("Marivelle");
    ASSERT_FALSE(window.empty());
    Compare(Shoot(window, kWidth, kHeight), want, boxes, cases);
}

}  // namespace

namespace {

// The picture of a display that scales its layers by 2: PIL's resize of the composite at the
// display's own size, the brush pasted at its places (written as want.ppm).
const char *kScaled = R"(
import sys
from PIL import Image
d = sys.argv[1]
w, h = int(sys.argv[2]), int(sys.argv[3])
brush = Image.open(d + '/b.png').convert('RGB')
im = Image.new('RGB', (w, h), (0, 0, 0))
for at in sys.argv[6:]:
    x, y = map(int, at.split(':'))
    im.paste(brush, (x, y))
im.resize((int(sys.argv[4]), int(sys.argv[5])), Image.NEAREST).save(d + '/want.ppm')
)";

class ScaledRun : public TransformRun {
protected:
    // A display of 160 x 120 shown at 320 x 240 that scales its layers, the brush shown at 10, 20
    // and 100, 70, then the extra lines; the window against PIL's resize of the composite at the
    // picture's size (pictureWidth x pictureHeight, the brushes at the same places).
    void ShowScaled(const std::string &extra, const std::string &extraOutput, int pictureWidth, int pictureHeight)
    {
        std::string listing = R"(
  .line 1
  getglobal r0, "createdisplay"
  loadconst r1, 2
  newtable r2, 0, 0
  setindex r2, "title", "Scaled"
  setindex r2, "width", 160
  setindex r2, "height", 120
  setindex r2, "scalemode", 2
  setindex r2, "scalewidth", 320
  setindex r2, "scaleheight", 240
  call r0, args=2, results=0
  getglobal r0, "opendisplay"
  loadconst r1, 2
  call r0, args=1, results=0
  getglobal r0, "selectdisplay"
  loadconst r1, 2
  call r0, args=1, results=0
)";
        listing += Call("enablelayers", "", 0) +
                   Call("loadbrush", "  loadconst r1, 1\n  loadconst r2, \"b.png\"\n", 2) +
                   Call("displaybrush", "  loadconst r1, 1\n  loadconst r2, 10\n  loadconst r3, 20\n", 3) +
                   Call("displaybrush", "  loadconst r1, 1\n  loadconst r2, 100\n  loadconst r3, 70\n", 3) + extra;
        Run(listing, "0\n0\n0\n0\n" + extraOutput + "ready\n");
        const std::string window = player->Window("Scaled");
        ASSERT_FALSE(window.empty());
        int status = -1;
        mvtest::writeFile(dir / "scaled.py", kScaled);
        mvtest::run("/usr/bin/python3 " + e2e::quote(dir / "scaled.py") + " " + e2e::quote(dir.path) + " " +
                        std::to_string(pictureWidth) + " " + std::to_string(pictureHeight) +
                        " 320 240 10:20 100:70 2>&1",
                    &status);
        ASSERT_EQ(status, 0);
        const Picture want = ReadNetpbm(dir / "want.ppm");
        const Picture got = Shoot(window, 320, 240);
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        int bad = 0;
        for (size_t i = 0; i < got.bytes.size(); i++)
            bad += std::abs(int(got.bytes[i]) - int(want.bytes[i])) > 8;
        EXPECT_LT(bad, 3 * 320 * 240 / 100) << "channels beyond 8 of PIL's resize";
    }
};

TEST_F(ScaledRun, EveryLayerIsShownAtTwiceItsSize)
{
    ShowScaled("", "", 160, 120);
}

// ChangeDisplaySize(80, 60) renders the picture at the new size and the window keeps its size:
// every layer is drawn again at four times its size.
TEST_F(ScaledRun, ANewDisplaySizeDrawsEveryLayerAgainAtTheNewFactors)
{
    ShowScaled(Call("changedisplaysize", "  loadconst r1, 80\n  loadconst r2, 60\n", 2), "0\n", 80, 60);
}

}  // namespace
