// Collision against Python PIL: random shapes drawn into mode "1" images and placed; two images
// collide exactly when ImageChops.logical_and of their overlapping crops (and of a shaped
// region's crop) has a bounding box.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "support/test_support.h"

namespace {

// Debian's PIL belongs to the system interpreter, not to whatever python3 comes first on PATH.
constexpr const char *kPython = "/usr/bin/python3";

// Takes the output path, the seed and the number of cases, and writes one line per case: the
// expected answer, both images as x y w h sx sy and a mask, then 0, or 1 with a region's x, y,
// owner and mask. A mask is width, height and hex bytes. The answer comes from the overlap of the
// two placed parts: with a over x -8 to 2 and b over 0 to 5, the overlap is 0 to 2, cropped at 20
// to 22 on the shifted canvas. An empty overlap is no hit.
const char *kScript = R"PY(
import random, sys
from PIL import Image, ImageDraw, ImageChops
rng = random.Random(int(sys.argv[2]))
def shape(w, h):
    im = Image.new("1", (w, h), 0)
    d = ImageDraw.Draw(im)
    for _ in range(rng.randint(1, 4)):
        x0, y0 = rng.randint(-5, w), rng.randint(-5, h)
        x1, y1 = x0 + rng.randint(w // 3, w), y0 + rng.randint(h // 3, h)
        k = rng.randint(0, 3)
        if k == 0: d.ellipse([x0, y0, x1, y1], fill=1)
        elif k == 1: d.rectangle([x0, y0, x1, y1], fill=1)
        elif k == 2: d.polygon([(rng.randint(0, w), rng.randint(0, h)) for _ in range(3)], fill=1)
        else: d.point([(rng.randint(0, w - 1), rng.randint(0, h - 1)) for _ in range(5)], fill=1)
    return im
def enc(im):
    return "%d %d %s" % (im.size[0], im.size[1], im.tobytes().hex() or "-")
def placed(im, x, y, big):
    canvas = Image.new("1", big, 0)
    canvas.paste(im, (x, y))
    return canvas
out = open(sys.argv[1], "w")
for case in range(int(sys.argv[3])):
    imgs = []
    for i in range(2):
        W, H = rng.randint(1, 70), rng.randint(1, 40)
        im = shape(W, H)
        sx, sy = rng.randint(0, W // 3), rng.randint(0, H // 3)
        w, h = rng.randint(max(1, (W - sx) // 2), W - sx), rng.randint(max(1, (H - sy) // 2), H - sy)
        x, y = rng.randint(-8, 16), rng.randint(-8, 10)
        imgs.append((im, sx, sy, w, h, x, y))
    region = None
    if rng.random() < 0.3:
        RW, RH = rng.randint(1, 60), rng.randint(1, 40)
        region = (shape(RW, RH), rng.randint(0, 40), rng.randint(0, 30), rng.randint(0, 1))
    # Everything on one canvas shifted by 20 so that negative positions fit.
    big = (200, 160)
    layers = []
    for (im, sx, sy, w, h, x, y) in imgs:
        layers.append(placed(im.crop((sx, sy, sx + w, sy + h)), x + 20, y + 20, big))
    a = imgs[0]; b = imgs[1]
    ox0, oy0 = max(a[5], b[5]), max(a[6], b[6])
    ox1, oy1 = min(a[5] + a[3], b[5] + b[3]), min(a[6] + a[4], b[6] + b[4])
    hit = 0
    if ox0 < ox1 and oy0 < oy1:
        box = (ox0 + 20, oy0 + 20, ox1 + 20, oy1 + 20)
        both = ImageChops.logical_and(layers[0].crop(box), layers[1].crop(box))
        if region:
            both = ImageChops.logical_and(both, placed(region[0], region[1] + 20, region[2] + 20, big).crop(box))
        hit = 1 if both.getbbox() else 0
    line = [str(hit)]
    for (im, sx, sy, w, h, x, y) in imgs:
        line.append("%d %d %d %d %d %d %s" % (x, y, w, h, sx, sy, enc(im)))
    if region:
        line.append("1 %d %d %d %s" % (region[1], region[2], region[3], enc(region[0])))
    else:
        line.append("0")
    out.write(" ".join(line) + "\n")
)PY";

// One placed image: the part of mask that starts at sx, sy and measures w by h, shown at x, y. The
// mask can be larger than that part, and the test loop frees it.
struct Image {
    int32_t x, y, w, h, sx, sy;
    EngineBitmap *mask;
};

// Reads width, height and hex bytes from the stream and returns a new 1-bit mask, which the caller
// frees with gfx_FreeMask. The bytes go in unchanged, so this relies on the mask using PIL's bit
// order, leftmost pixel in the highest bit.
EngineBitmap *readMask(std::istream &in)
{
    int32_t W, H;
    std::string hex;
    in >> W >> H >> hex;
    EngineBitmap *m = gfx_AllocMask(nullptr, W, H, 1, nullptr, 0);
    uint8_t *p;
    int32_t row;
    // The lock supplies the address of the pixels and the length of a row in bytes. That length
    // can differ from PIL's, so the copy steps through the mask by row and through the hex text by
    // src.
    uintptr_t t = gfx_LockBitmap(m, &p, &row, 1);
    // PIL pads each row to whole bytes: a width of 70 takes 9. With two hex digits per byte, a
    // mask 10 wide has src = 2, and byte 1 of row 1 starts at digit 2 * (1 * 2 + 1) = 6.
    int32_t src = (W + 7) / 8;
    for (int32_t y = 0; y < H; y++)
        for (int32_t i = 0; i < src; i++)
            p[y * row + i] = uint8_t(std::stoi(hex.substr(size_t(2 * (y * src + i)), 2), nullptr, 16));
    gfx_UnlockBitmap(t);
    return m;
}

}  // namespace

// Python works out the answers first and writes them to a file; the loop then rebuilds each case
// from its line and asks gfx_ImagesCollide the same question in both orders.
TEST(CollidePil, RandomPlacedShapesAgreeWithLogicalAnd)
{
    gfx_SetDisplayAdapter(nullptr);
    int status = 0;
    // Only the exit status of this import matters. Without PIL the test is skipped, not failed.
    mvtest::run(std::string(kPython) + " -c 'import PIL' 2>/dev/null", &status);
    if (status != 0)
        GTEST_SKIP() << "python3-pil is not installed for " << kPython;
    mvtest::TempDir dir;
    std::string script = dir / "cases.py", cases = dir / "cases.txt";
    mvtest::writeFile(script, kScript);
    // The arguments are the output file, a fixed seed, so that a failing case can be run again,
    // and the 400 cases that are counted at the end.
    mvtest::run(std::string(kPython) + " " + script + " " + cases + " 20261227 400", &status);
    ASSERT_EQ(status, 0) << "the case generator failed";
    std::ifstream in(cases);
    std::string line;
    int32_t n = 0, hits = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int32_t expect;
        ls >> expect;
        Image img[2];
        for (Image &im : img) {
            // The order of these reads must match the order in which the script writes the fields.
            ls >> im.x >> im.y >> im.w >> im.h >> im.sx >> im.sy;
            im.mask = readMask(ls);
        }
        int32_t hasRegion, which = 0;
        ls >> hasRegion;
        // Zeroed, so that shape stays null in a case without a region; the cleanup at the end of
        // the loop tests for that.
        ClipRegion region{};
        if (hasRegion) {
            // which names the image the region is attached to, 0 or 1. The script leaves it out of
            // the expected answer, because clipping either image cuts the overlap in the same way.
            ls >> region.x >> region.y >> which;
            region.shape = readMask(ls);
            region.width = region.shape->width;
            region.height = region.shape->height;
        }
        // At most one of r1 and r2 is set; null means that the image is not clipped.
        const ClipRegion *r1 = hasRegion && which == 0 ? &region : nullptr;
        const ClipRegion *r2 = hasRegion && which == 1 ? &region : nullptr;
        int32_t got = gfx_ImagesCollide(img[0].x, img[0].y, img[0].w, img[0].h, img[0].mask, nullptr, nullptr, -1,
                                        img[0].sx, img[0].sy, img[1].x, img[1].y, img[1].w, img[1].h, img[1].mask,
                                        nullptr, nullptr, -1, img[1].sx, img[1].sy, r1, r2);
        // The answer has to be exactly 0 or 1, not just nonzero. The line is cut at 120 characters
        // because the hex of a large mask would swamp the message.
        EXPECT_EQ(got, expect) << "case " << n << ": " << line.substr(0, 120);
        // The test is symmetric.
        int32_t swapped = gfx_ImagesCollide(img[1].x, img[1].y, img[1].w, img[1].h, img[1].mask, nullptr, nullptr, -1,
                                            img[1].sx, img[1].sy, img[0].x, img[0].y, img[0].w, img[0].h, img[0].mask,
                                            nullptr, nullptr, -1, img[0].sx, img[0].sy, r2, r1);
        EXPECT_EQ(swapped, expect) << "case " << n << " swapped";
        hits += expect;
        n++;
        gfx_FreeMask(img[0].mask);
        gfx_FreeMask(img[1].mask);
        if (region.shape)
            gfx_FreeMask(region.shape);
    }
    // A file that is cut short or empty would end the loop early with no mismatch, so the count is
    // checked too.
    EXPECT_EQ(n, 400);
    // Both answers must be well represented for the comparison to mean something.
    EXPECT_GT(hits, 40);
    // Together the two bounds ask for 41 to 359 hits out of 400; a function that always gave the
    // same answer could not be checked by a one-sided set.
    EXPECT_LT(hits, n - 40);
}
