// Soft edges: the accumulator routines, the edge against a numpy reference of shifted sums (with
// the colour blended at every offset), the wide sums reaching the core's coverage mode 3, and the
// edge images of text layers, with every allocation failing in turn.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_fixture.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/layer_model.h"
#include "support/test_support.h"
#include "text/txt_glyph.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

struct Edges : NoAdapter {};

EngineBitmap *pixelsOf(const std::vector<uint32_t> &argb, int32_t w, int32_t h)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, 0);
    EXPECT_NE(bm, nullptr);
    if (bm)
        gfx_WriteARGBPixels(argb.data(), 0, 0, w * 4, bm, 0, 0, w, h);
    return bm;
}

std::vector<uint32_t> readColours(EngineBitmap *bm, int32_t w, int32_t h)
{
    uint32_t *p = gfx_ReadPixelsARGB(bm, 0, 0, w, h, 0);
    std::vector<uint32_t> v(p, p + size_t(w) * h);
    os_Free(p);
    for (uint32_t &c : v)
        c &= 0xFFFFFF;
    return v;
}

// Size 0 is the coverage itself.
TEST_F(Edges, SizeZeroIsTheCoverage)
{
    const Bytes cov = {0, 1, 128, 255, 7, 0};
    EngineBitmap *c = planeWith(BITMAP_ALPHA, 3, 2, cov);
    EngineBitmap *a = gfx_AllocAlpha(4, 3, 1, nullptr, 0);
    std::vector<uint32_t> acc(4 * 3, 99);
    ASSERT_EQ(txt_BuildEdgeAlpha(c, acc.data(), nullptr, a, 0, 0, 0, 3, 2, 3, 2, 4, 3, 4, 3, 0, 0, 1), 0);
    EXPECT_EQ(planeBytes(a, 4, 3), (Bytes{0, 1, 128, 0, 255, 7, 0, 0, 0, 0, 0, 0}));
    gfx_FreeAlpha(a);
    gfx_FreeAlpha(c);
}

// Size 2 around a solid 6 x 6 square: 255 inside, ramping to 0 over two pixels outside.
TEST_F(Edges, SizeTwoSaturatesInsideAndRampsOutward)
{
    const int32_t r = 2, n = 6, e = n + 2 * r + 1;  // 11 x 11
    EngineBitmap *c = planeWith(BITMAP_ALPHA, n, n, Bytes(n * n, 255));
    EngineBitmap *a = gfx_AllocAlpha(e, e, 1, nullptr, 0);
    std::vector<uint32_t> acc(size_t(e * e), 12345);
    ASSERT_EQ(txt_BuildEdgeAlpha(c, acc.data(), nullptr, a, r, 0, 0, n, n, n, n, e, e, e, e, 0, 0, 1), 0);
    const Bytes got = planeBytes(a, e, e);
    // Pixel (X, Y) sums cx(X) x cy(Y) full coverages, cx and cy counting the offsets that reach
    // the square (1, 2, 3, 4, 5, 5, 4, 3, 2, 1 and 0 in the edge's last column or row), divided by 5
    // and capped: every pixel reached from 5 offsets or more saturates, the corner pixel holds 51.
    const Bytes rows[6] = {
        {51, 102, 153, 204, 255, 255, 204, 153, 102, 51, 0},
        {102, 204, 255, 255, 255, 255, 255, 255, 204, 102, 0},
        {153, 255, 255, 255, 255, 255, 255, 255, 255, 153, 0},
        {204, 255, 255, 255, 255, 255, 255, 255, 255, 204, 0},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const int32_t rowOf[11] = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 5};
    for (int32_t y = 0; y < e; y++)
        EXPECT_EQ(Bytes(got.begin() + y * e, got.begin() + (y + 1) * e), rows[rowOf[y]]) << "row " << y;
    gfx_FreeAlpha(a);
    gfx_FreeAlpha(c);
}

struct Oracle {
    int32_t w = 0, h = 0, tw = 0, th = 0, x = 0, y = 0, transparency = 0;
    uint32_t color = 0;
    std::vector<int64_t> coverage, start, pixels, alpha;
};

Oracle runOracle(int32_t r, int32_t transparency)
{
    mvtest::TempDir dir;
    const std::string out = dir.path + "/edge.txt";
    const std::string cmd = "/usr/bin/python3 " MV_SOURCE_DIR "/tests/text/edge_oracle.py " + out + " " +
                            std::to_string(r) + " " + std::to_string(transparency);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Oracle o;
    std::ifstream in(out);
    in >> o.w >> o.h >> o.tw >> o.th >> o.x >> o.y >> o.color >> o.transparency;
    auto read = [&](std::vector<int64_t> &v, size_t n) {
        v.resize(n);
        for (int64_t &e : v)
            in >> e;
    };
    read(o.coverage, size_t(o.w * o.h));
    read(o.start, size_t(o.tw * o.th));
    read(o.pixels, size_t(o.tw * o.th));
    read(o.alpha, size_t(o.tw * o.th));
    EXPECT_TRUE(in) << "oracle output incomplete";
    return o;
}

// Sizes up to 64 equal the numpy reference exactly, pixels and alpha; from size 8 on the interior
// sums pass what 16 bits hold.
TEST_F(Edges, MatchesShiftedSumReference)
{
    const struct {
        int32_t r, transparency;
    } rows[] = {{1, 0}, {2, 100}, {8, 0}, {16, 37}, {64, 0}, {65, 5}};  // 65: past the reciprocal's range
    for (const auto &row : rows) {
        SCOPED_TRACE(row.r);
        const Oracle o = runOracle(row.r, row.transparency);
        ASSERT_GT(o.w, 0);
        const int32_t accW = o.w + 2 * row.r + 1, accH = o.h + 2 * row.r + 1;
        EngineBitmap *c = planeWith(BITMAP_ALPHA, o.w, o.h, Bytes(o.coverage.begin(), o.coverage.end()));
        EngineBitmap *p = pixelsOf(std::vector<uint32_t>(o.start.begin(), o.start.end()), o.tw, o.th);
        EngineBitmap *a = gfx_AllocAlpha(o.tw, o.th, 1, nullptr, 0);
        std::vector<uint32_t> acc(size_t(accW * accH), 0xDEADu);
        ASSERT_EQ(txt_BuildEdgeAlpha(c, acc.data(), p, a, row.r, o.x, o.y, o.w, o.h, o.w, o.h, accW, accH, o.tw,
                                     o.th, o.color, row.transparency, 1),
                  0);
        EXPECT_EQ(readColours(p, o.tw, o.th), std::vector<uint32_t>(o.pixels.begin(), o.pixels.end()));
        EXPECT_EQ(planeBytes(a, o.tw, o.th), Bytes(o.alpha.begin(), o.alpha.end()));
        gfx_FreeAlpha(a);
        gfx_FreePixelBitmap(p);
        gfx_FreeAlpha(c);
    }
}

// The accumulator's routines clip to both sizes; a stored entry is scaled by the opacity with
// integer division.
TEST_F(Edges, AccumulateAndStoreClipAndScale)
{
    const uint8_t plane[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<uint32_t> acc(4 * 2, 0);
    txt_AccumulatePlane(plane, 3, 0, 0, 3, 2, acc.data(), 4, 2, 2, 1, 3, 2);  // only (2..3, 1) is inside
    EXPECT_EQ(acc, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 1, 2}));
    txt_AccumulatePlane(plane, 3, 1, 0, 3, 2, acc.data(), 4, 2, -1, -1, 5, 5);  // source (2, 1) at (0, 0)
    EXPECT_EQ(acc, (std::vector<uint32_t>{6, 0, 0, 0, 0, 0, 1, 2}));
    txt_AccumulatePlane(plane, 3, 0, 0, 3, 2, acc.data(), 4, 2, 4, 0, 3, 2);  // wholly outside
    EXPECT_EQ(acc, (std::vector<uint32_t>{6, 0, 0, 0, 0, 0, 1, 2}));

    const std::vector<uint32_t> entries = {0, 1, 254, 255, 100, 200};  // 3 x 2
    struct Row {
        int32_t transparency, dx, dy;
        Bytes want;  // a 4 x 2 plane starting at 9
    } rows[] = {
        {0, 0, 0, {9, 1, 254, 9, 255, 100, 200, 9}},
        {1, 0, 0, {9, 0, 253, 9, 254, 99, 199, 9}},       // 254 x e / 255
        {128, 2, 1, {9, 9, 9, 9, 9, 9, 9, 0}},            // (2, 1) holds entry (0, 0) = 0: left alone
        {128, -1, 0, {0, 126, 9, 9, 49, 99, 9, 9}},       // 127 x e / 255, from column 1
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.transparency * 10 + r.dx);
        Bytes p(8, 9);
        txt_StoreAccumulated(entries.data(), 3, 2, p.data(), 4, 4, 2, r.dx, r.dy, 3, 2, r.transparency);
        EXPECT_EQ(p, r.want);
    }
}

// The wide sums go through the graphics core's coverage mode 3 as 32-bit entries: an interior
// entry of size 8, 17^2 x 255 = 73,695, draws and gives alpha 255.
TEST_F(Edges, WideSumsDrawThroughCoverageModeThree)
{
    const std::vector<uint32_t> entries = {0, 73695, 65536, 300};
    EngineBitmap *p = pixelsOf({0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, 4, 1);
    EngineBitmap *a = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
    ASSERT_EQ(gfx_BlitMaskColorClipped(nullptr, 0, 0, p, 0, 0, 4, 1, 4, 1, 4, 1, 0x000000, COVERAGE_16BIT, a, 255,
                                       entries.data(), 4, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(readColours(p, 4, 1), (std::vector<uint32_t>{0xFFFFFF, 0, 0, 0}));
    // 65,536 would be 0 in 16 bits and draw nothing.
    EXPECT_EQ(planeBytes(a, 4, 1), (Bytes{0, 255, 255, 255}));
    gfx_FreeAlpha(a);
    gfx_FreePixelBitmap(p);
}

// ---- edge images of text layers ----

constexpr int32_t TEXTOUT_LAYER = 9;  // a TextOut layer: its image is its own

struct LayerRig {
    mvLayer layer{};
    LayerImage image{};
    uint32_t palette[256];
    LayerRig(int32_t w, int32_t h)
    {
        layer.type = TEXTOUT_LAYER;
        layer.paletteOverride.transparentPen = -1;
        for (LayerImage *&d : layer.data)
            d = &image;
        image.screenWidth = image.sourceWidth = w;
        image.screenHeight = image.sourceHeight = h;
        for (uint32_t i = 0; i < 256; i++)
            palette[i] = 0x0A0000 + i;
    }
    ~LayerRig()
    {
        gfx_FreeBitmapSet(&image.source.pixels, &image.source.mask, &image.source.alpha, &image.source.pens,
                          nullptr);
    }
};

struct EdgeResult {
    int32_t rc = -1, ox = 0, oy = 0, w = 0, h = 0, tp = -2;
    EngineBitmap *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    ~EdgeResult()
    {
        gfx_FreeBitmapSet(nullptr, nullptr, &alpha, &pens, nullptr);
        os_Free(palette);
    }
};

void buildEdge(LayerRig &rig, uint32_t color, int32_t pen, int32_t mode, int32_t size, EdgeResult *r)
{
    r->rc = txt_BuildTextEdge(nullptr, &rig.layer, nullptr, color, pen, mode, size, &r->ox, &r->oy, &r->w, &r->h,
                              &r->alpha, &r->pens, &r->palette, &r->tp);
}

// The stamp of a 3 x 2 image with pixel (1, 0) visible, size 1: a 3 x 3 block from (1, 0) on a
// 6 x 5 edge.
const Bytes kStamped = {0, 1, 1, 1, 0, 0,
                        0, 1, 1, 1, 0, 0,
                        0, 1, 1, 1, 0, 0,
                        0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0};

Bytes stampedAs(uint8_t on, uint8_t off)
{
    Bytes b;
    for (uint8_t v : kStamped)
        b.push_back(v ? on : off);
    return b;
}

TEST_F(Edges, TextEdgeOfAnAlphaImageIsItsSoftEdge)
{
    LayerRig rig(3, 2);
    rig.image.source.alpha = planeWith(BITMAP_ALPHA, 3, 2, {255, 0, 0, 0, 0, 0});
    EdgeResult r;
    buildEdge(rig, 0xFF0000, -1, 0, 1, &r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ox, 1);
    EXPECT_EQ(r.oy, 1);
    ASSERT_EQ(r.w, 6);
    ASSERT_EQ(r.h, 5);
    EXPECT_EQ(r.pens, nullptr);
    EXPECT_EQ(r.palette, nullptr);
    EXPECT_EQ(r.tp, -1);
    ASSERT_NE(r.alpha, nullptr);
    // One full pixel summed over 3 x 3 offsets, each divided by 3: 85.
    EXPECT_EQ(planeBytes(r.alpha, 6, 5), (Bytes{85, 85, 85, 0, 0, 0, 85, 85, 85, 0, 0, 0, 85, 85, 85, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Edges, TextEdgeStampsIntoPensOrAlpha)
{
    struct Row {
        const char *name;
        bool palette;     // a palette image (pens, transparent pen 0) instead of pixels with a mask
        int32_t pen, mode;
        Bytes want;
        int32_t tp;
        uint32_t entry1;  // palette entry 1 of the result (pen mode)
    } rows[] = {
        {"true colour, pens", false, -1, TXT_EDGE_PENS, stampedAs(1, 0), 0, 0x123456},
        {"palette with pen", true, 6, TXT_EDGE_PENS, stampedAs(6, 0), 0, 0x0A0001},
        {"palette without pen", true, -1, TXT_EDGE_PENS, stampedAs(0, 1), 1, 0x0A0001},
        {"true colour, alpha", false, -1, 0, stampedAs(255, 0), -1, 0},
        {"palette, alpha", true, 6, 0, stampedAs(255, 0), -1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LayerRig rig(3, 2);
        if (row.palette) {
            rig.image.source.pens = planeWith(BITMAP_PENS, 3, 2, {0, 2, 0, 0, 0, 0});
            rig.image.sourcePalette = rig.palette;
            rig.layer.paletteOverride.transparentPen = 0;
            rig.layer.paletteOverride.depth = 8;
        } else {
            rig.image.source.pixels = pixelsOf(std::vector<uint32_t>(6, 0x777777), 3, 2);
            rig.image.source.mask = maskOf({".1.", "..."});
        }
        EdgeResult r;
        buildEdge(rig, 0x00123456, row.pen, row.mode, 1, &r);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.ox, 1);
        EXPECT_EQ(r.w, 6);
        EXPECT_EQ(r.h, 5);
        EXPECT_EQ(r.tp, row.tp);
        if (row.mode == TXT_EDGE_PENS) {
            ASSERT_NE(r.pens, nullptr);
            ASSERT_NE(r.palette, nullptr);
            EXPECT_EQ(r.alpha, nullptr);
            EXPECT_EQ(planeBytes(r.pens, 6, 5), row.want);
            EXPECT_EQ(r.palette[1], row.entry1);
            EXPECT_EQ(r.palette[0], row.palette ? 0x0A0000u : 0u);
        } else {
            ASSERT_NE(r.alpha, nullptr);
            EXPECT_EQ(r.pens, nullptr);
            EXPECT_EQ(planeBytes(r.alpha, 6, 5), row.want);
        }
    }
}

// Every allocation failing in turn: the edge alpha (1564), the pen plane (1648), the palette or
// accumulator (1000), nothing handed out and nothing left behind.
TEST_F(Edges, TextEdgeAllocationFailures)
{
    struct Row {
        const char *name;
        int32_t kind;  // 0 alpha image, 1 pens image in pen mode, 2 mask image into alpha
        std::vector<int32_t> codes;  // the codes met, in order, without repeats
    } rows[] = {
        {"alpha image", 0, {ERR_ALLOCALPHA, ERR_MEM}},
        {"pen mode", 1, {ERR_ALLOCCHUNKY, ERR_MEM}},
        {"stamped alpha", 2, {ERR_ALLOCALPHA}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LayerRig rig(3, 2);
        int32_t mode = 0;
        if (row.kind == 0) {
            rig.image.source.alpha = planeWith(BITMAP_ALPHA, 3, 2, {255, 0, 0, 0, 0, 0});
        } else {
            rig.image.source.pens = planeWith(BITMAP_PENS, 3, 2, {0, 2, 0, 0, 0, 0});
            rig.layer.paletteOverride.transparentPen = 0;
            mode = row.kind == 1 ? TXT_EDGE_PENS : 0;
        }
        os_FailNthAlloc(100000);
        {
            EdgeResult ok;
            buildEdge(rig, 0, 3, mode, 2, &ok);
            ASSERT_EQ(ok.rc, 0);
        }
        const uint32_t count = os_FailNthAlloc(0);
        ASSERT_GT(count, 0u);
        std::vector<int32_t> met;
        for (uint32_t n = 1; n <= count; n++) {
            EdgeResult r;
            os_FailNthAlloc(n);
            buildEdge(rig, 0, 3, mode, 2, &r);
            os_FailNthAlloc(0);
            ASSERT_NE(r.rc, 0) << n;
            EXPECT_EQ(r.alpha, nullptr);
            EXPECT_EQ(r.pens, nullptr);
            EXPECT_EQ(r.palette, nullptr);
            if (met.empty() || met.back() != r.rc)
                met.push_back(r.rc);
        }
        EXPECT_EQ(met, row.codes);
    }
}

// A layer whose image cannot be had gives the image's error.
TEST_F(Edges, TextEdgeOfALayerWithoutImage)
{
    LayerRig rig(3, 2);
    rig.layer.type = 7;  // being removed
    EdgeResult r;
    buildEdge(rig, 0, 1, TXT_EDGE_PENS, 1, &r);
    EXPECT_EQ(r.rc, ERR_WRONGUSAGE);
    EXPECT_EQ(r.pens, nullptr);
}

}  // namespace
