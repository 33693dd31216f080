// The shape builders and the draw pipeline on a selected brush: argument checks, the path each
// shape takes, where shapes land, the pixels against independent rasterisers (pycairo for true
// curves, python3-opencv for polygons), the caller's records left alone, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "draw/draw_geometry_private.h"
#include "gfx/gfx_gradient.h"
#include "image/brush/brush.h"
#include "gfx/gfx_position.h"
#include "shape_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using shapetest::OnBrush;

// pycairo's picture of a filled path (tests/draw/vec_oracle.py) as 8-bit coverage.
std::vector<uint8_t> cairoCoverage(const std::string &ops, int32_t w, int32_t h)
{
    char job[512];
    std::snprintf(job, sizeof job,
                  "{\"op\":\"raster\",\"width\":0,\"cap\":0,\"join\":0,\"miter\":10,\"fill\":true,\"evenodd\":false,"
                  "\"w\":%d,\"h\":%d,\"tx\":0,\"ty\":0,\"ops\":[%s]}",
                  w, h, ops.c_str());
    char name[] = "/tmp/shape_cairo_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, job, std::strlen(job)), ssize_t(std::strlen(job)));
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/draw/vec_oracle.py < " + name;
    std::vector<uint8_t> out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        uint8_t buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.insert(out.end(), buf, buf + n);
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(name);
    return out;
}

}  // namespace

TEST_F(OnBrush, BadSizesRadiiAndAnglesAreRefused)
{
    struct Case {
        const char *what;
        int32_t (*draw)(OnBrush *);
        int32_t want;
    };
    const Case cases[] = {
        {"box of width 0", [](OnBrush *f) { return f->box(10, 10, 0, 5, 0); }, ERR_WRONGUSAGE},
        {"box of height 0", [](OnBrush *f) { return f->box(10, 10, 5, 0, 0); }, ERR_WRONGUSAGE},
        {"circle of radius 0", [](OnBrush *f) { return f->circle(10, 10, 0, 0); }, ERR_WRONGUSAGE},
        {"ellipse of y radius 0",
         [](OnBrush *f) {
             return draw_DrawEllipseShape(f->L, nullptr, &f->style, SHAPETYPE_ELLIPSE, 10, 10, 5, 0, 0,
                                          PALETTEMODE_REMAP, &f->transform, nullptr, 0);
         },
         ERR_WRONGUSAGE},
        {"arc of radius 0",
         [](OnBrush *f) {
             return draw_DrawArcShape(f->L, nullptr, &f->style, 10, 10, 0, 5, 0, 90, 0, 1, PALETTEMODE_REMAP,
                                      &f->transform, nullptr, 0);
         },
         ERR_WRONGUSAGE},
        {"arc from a negative angle",
         [](OnBrush *f) {
             return draw_DrawArcShape(f->L, nullptr, &f->style, 10, 10, 5, 5, -1, 90, 0, 1, PALETTEMODE_REMAP,
                                      &f->transform, nullptr, 0);
         },
         ERR_WRONGUSAGE},
        {"arc to a negative angle",
         [](OnBrush *f) {
             return draw_DrawArcShape(f->L, nullptr, &f->style, 10, 10, 5, 5, 0, -90, 0, 1, PALETTEMODE_REMAP,
                                      &f->transform, nullptr, 0);
         },
         ERR_WRONGUSAGE},
        {"arc of equal angles",
         [](OnBrush *f) {
             return draw_DrawArcShape(f->L, nullptr, &f->style, 10, 10, 20, 20, 45, 45, 0, 1, PALETTEMODE_REMAP,
                                      &f->transform, nullptr, 0);
         },
         0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.draw(this), c.want) << c.what;
        int32_t x1, y1, x2, y2;
        EXPECT_FALSE(touched(&x1, &y1, &x2, &y2)) << c.what;
    }
}

TEST_F(OnBrush, EachShapeTakesItsPath)
{
    struct Case {
        const char *what;
        int32_t type;
        uint32_t smooth;
        int32_t major;
        int32_t legacy;
        int32_t paletteDepth;  // of the output; 0 true colour
        int32_t paletteMode;
        int32_t corner;
        bool rotated;
        int32_t fill, thickness;
        int32_t lineBased;
        uint32_t smoothAfter;
    };
    const Case cases[] = {
        {"smooth circle of a 5.0 applet", SHAPETYPE_CIRCLE, 1, 5, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 1, 1},
        {"smooth circle of a 6.0 applet", SHAPETYPE_CIRCLE, 1, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 0, 1},
        {"smooth circle, linebasedshapes", SHAPETYPE_CIRCLE, 1, 6, 1, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 1,
         1},
        {"hard circle of a 6.0 applet", SHAPETYPE_CIRCLE, 0, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 1, 0},
        {"smooth ellipse of a 6.0 applet", SHAPETYPE_ELLIPSE, 1, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 0,
         1},
        {"smooth arc of a 6.0 applet", SHAPETYPE_ARC, 1, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLNONE, 1, 0, 1},
        {"hard plain box", SHAPETYPE_BOX, 0, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 0, 0},
        {"smooth plain box", SHAPETYPE_BOX, 1, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 1, 1},
        {"hard outline box of thickness 1", SHAPETYPE_BOX, 0, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLNONE, 1, 0, 0},
        {"hard outline box of thickness 3", SHAPETYPE_BOX, 0, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLNONE, 3, 1, 0},
        {"hard rotated box", SHAPETYPE_BOX, 0, 6, 0, 0, PALETTEMODE_PEN, 0, true, FILLCOLOR, 1, 1, 0},
        {"smooth rounded box of a 6.0 applet", SHAPETYPE_BOX, 1, 6, 0, 0, PALETTEMODE_PEN, 30, false, FILLCOLOR, 1, 0,
         1},
        {"smooth rounded box of a 5.0 applet", SHAPETYPE_BOX, 1, 5, 0, 0, PALETTEMODE_PEN, 30, false, FILLCOLOR, 1, 1,
         1},
        {"smooth rounded box, linebasedshapes", SHAPETYPE_BOX, 1, 6, 1, 0, PALETTEMODE_PEN, 30, false, FILLCOLOR, 1, 1,
         1},
        {"hard rounded box", SHAPETYPE_BOX, 0, 6, 0, 0, PALETTEMODE_PEN, 30, false, FILLCOLOR, 1, 1, 0},
        {"smooth polygon", SHAPETYPE_POLYGON, 1, 6, 0, 0, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 1, 1},
        {"smooth circle on a palette output", SHAPETYPE_CIRCLE, 1, 6, 0, 8, PALETTEMODE_PEN, 0, false, FILLCOLOR, 1, 1,
         0},
        {"smooth circle on a palette output, remapped", SHAPETYPE_CIRCLE, 1, 6, 0, 8, PALETTEMODE_REMAP, 0, false,
         FILLCOLOR, 1, 0, 1},
    };
    for (const Case &c : cases) {
        setVersion(c.major, 0);
        plr_GetLegacyFlags()->lineBasedShapes = c.legacy;
        target.depth = c.paletteDepth;
        DrawTransform t = transform;
        if (c.rotated)
            gfx_MakeTransformMatrix(&t.m0, 0, 0, 40, 20, 1.0, 1.0, 30.0);
        ShapeStyle st = style;
        st.formStyle = c.smooth ? ANTIALIAS : NORMAL;
        st.fillStyle = c.fill;
        st.outlineThickness = c.thickness;
        ShapeRecord s{};
        s.type = c.type;
        s.paletteMode = c.paletteMode;
        s.cornerA = c.corner;
        s.transform = &t;
        draw_ChooseShapePath(&s, &st);
        EXPECT_EQ(s.lineBased, c.lineBased) << c.what;
        EXPECT_EQ(st.formStyle & ANTIALIAS, c.smoothAfter ? ANTIALIAS : 0u) << c.what;
    }
}

// On a palette output in pen mode a half-transparent smooth ellipse comes out opaque and hard:
// every pixel it touches is its colour exactly.
TEST_F(OnBrush, PaletteOutputDrawsOpaqueAndHard)
{
    target.depth = 8;
    pal_PaletteMode = PALETTEMODE_PEN;
    style.formStyle = ANTIALIAS;
    ASSERT_EQ(draw_DrawEllipseShape(L, nullptr, &style, SHAPETYPE_ELLIPSE, 20, 20, 40, 25, 0x80000000u,
                                    PALETTEMODE_PEN, &transform, nullptr, 0),
              0);
    int32_t touchedCount = 0;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const uint32_t p = at(x, y);
            if (p != kWhite) {
                ASSERT_EQ(p, 0u) << x << "," << y;
                touchedCount++;
            }
        }
    const double area = std::acos(-1.0) * 40.5 * 25.5;
    EXPECT_NEAR(touchedCount / area, 1.0, 0.06);
}

// A smooth circle of a newer applet is a true curve: the engine's coverage against cairo's
// two-curve circle of the same centre and radius.
TEST_F(OnBrush, SmoothCircleMatchesCairo)
{
    style.formStyle = ANTIALIAS;
    ASSERT_EQ(circle(30, 20, 50, 0), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_GE(x1, 30);
    EXPECT_GE(y1, 20);
    EXPECT_LE(x2, 30 + 101);
    EXPECT_LE(y2, 20 + 101);
    const std::vector<uint8_t> want = cairoCoverage("[\"E\",80,70,50,50]", W, H);
    ASSERT_EQ(want.size(), size_t(W * H));
    const std::vector<uint8_t> got = darkness(0, 0, W, H);
    double diff = 0, sumGot = 0, sumWant = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        diff += d;
        worst = std::max(worst, d);
        sumGot += got[i];
        sumWant += want[i];
    }
    EXPECT_LE(worst, 48);
    EXPECT_NEAR(sumGot / sumWant, 1.0, 0.002);
    EXPECT_LT(diff / double(got.size()), 0.25);
}

// A hard polygon with border and shadow: shadow, border and fill are python3-opencv's coverages
// of the shape's polygons, each over the one before.
TEST_F(OnBrush, BorderedShadowedPolygonMatchesOpenCV)
{
    style.formStyle = BORDER | SHADOW;
    style.borderSize = 4;
    style.borderColor = 0x00FF00;
    style.shadowSize = 6;
    style.shadowDir = SHDWSOUTHEAST;
    style.shadowColor = 0x0000FF;
    std::vector<double> v = {0, 0, 60, 10, 40, 50, 5, 35, 0, 0};
    ASSERT_EQ(draw_DrawPolygonShape(L, nullptr, &style, SHAPETYPE_POLYGON, 50, 40, 61, 51, 0, 0, 0, 0, 0, 0,
                                    v.data(), 5, 0xFF0000, PALETTEMODE_REMAP, &transform, nullptr, 0),
              0);

    const std::vector<uint32_t> want =
        shapetest::openCvPolygonPicture(v, 50, 40, 61, 51, style, 0xFF0000, 6, 6, W, H, kWhite);
    ASSERT_EQ(want.size(), size_t(W * H));
    int32_t mismatches = 0;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++)
            if (at(x, y) != want[size_t(y * W + x)] && mismatches++ < 5)
                ADD_FAILURE() << x << "," << y << " got " << std::hex << at(x, y) << " want " << want[size_t(y * W + x)];
    EXPECT_EQ(mismatches, 0);
}

TEST_F(OnBrush, CentredCircleSitsInTheMiddle)
{
    ASSERT_EQ(circle(CENTER, CENTER, 30, 0), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_EQ(x2 - x1, 60);
    EXPECT_EQ(y2 - y1, 60);
    EXPECT_LE(std::abs((x1 + x2) - (W - 1)), 1);
    EXPECT_LE(std::abs((y1 + y2) - (H - 1)), 1);
}

// An unfilled shape's stroke is centred on its outline: it starts half the thickness up and left.
TEST_F(OnBrush, ThickOutlinesStartHalfTheThicknessOut)
{
    style.fillStyle = FILLNONE;
    style.outlineThickness = 5;
    struct Case {
        const char *what;
        bool circleShape;
    };
    for (const Case &c : {Case{"box", false}, Case{"circle", true}}) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        ASSERT_EQ(c.circleShape ? circle(40, 30, 25, 0) : box(40, 30, 51, 51, 0), 0) << c.what;
        int32_t x1, y1, x2, y2;
        ASSERT_TRUE(touched(&x1, &y1, &x2, &y2)) << c.what;
        EXPECT_EQ(x1, 38) << c.what;
        EXPECT_EQ(y1, 28) << c.what;
        // The outline runs along the far edges of the last pixels.
        EXPECT_EQ(x2, 40 + 51 + 2) << c.what;
        EXPECT_EQ(y2, 30 + 51 + 2) << c.what;
        // The hole stays white.
        EXPECT_EQ(at(65, 55), kWhite) << c.what;
    }
}

// Without layers the transform goes into the vertices and the thickness scales with |m0|.
TEST_F(OnBrush, WithoutLayersTheShapeItselfIsTransformed)
{
    gfx_MakeTransformMatrix(&transform.m0, 0, 0, 60, 20, 1.0, 1.0, 90.0);
    transform.anchorX = transform.anchorY = 0.0;
    ASSERT_EQ(box(100, 20, 60, 20, 0), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_NEAR(x2 - x1 + 1, 20, 1);
    EXPECT_NEAR(y2 - y1 + 1, 60, 1);

    // The stroke of a left edge, across the middle row.
    auto leftStroke = [&](int32_t thickness, double scale) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        gfx_InitialDrawTransform(&transform);
        transform.m0 = transform.m3 = scale;
        transform.anchorX = transform.anchorY = 0.5;
        style.fillStyle = FILLNONE;
        style.outlineThickness = thickness;
        EXPECT_EQ(box(60, 40, 40, 30, 0), 0);
        int32_t bx1, by1, bx2, by2;
        EXPECT_TRUE(touched(&bx1, &by1, &bx2, &by2));
        int32_t run = 0;
        for (int32_t x = bx1; x <= bx2 && at(x, (by1 + by2) / 2) != kWhite; x++)
            run++;
        return run;
    };
    const int32_t plain3 = leftStroke(3, 1.0), plain6 = leftStroke(6, 1.0), plain5 = leftStroke(5, 1.0);
    EXPECT_LT(plain3, plain6);
    // Mirrored and doubled: |m0| counts.
    EXPECT_EQ(leftStroke(3, -2.0), plain6);
    // 3 x 1.7 = 5.1 rounds to 5.
    EXPECT_EQ(leftStroke(3, 1.7), plain5);
}

// Whatever a draw changes, it changes in its own copies.
TEST_F(OnBrush, CallersRecordsStayAsTheyWere)
{
    struct Case {
        const char *what;
        uint32_t form;
        int32_t fill, thickness;
        int32_t type;
    };
    const Case cases[] = {
        {"smooth bordered circle", ANTIALIAS | BORDER | SHADOW, FILLCOLOR, 1, SHAPETYPE_CIRCLE},
        {"hard thick outline box", NORMAL, FILLNONE, 7, SHAPETYPE_BOX},
        {"smooth rounded box", ANTIALIAS | BORDER, FILLCOLOR, 1, -SHAPETYPE_BOX},
    };
    target.depth = 8;  // the path choice clears smoothing in pen mode
    pal_PaletteMode = PALETTEMODE_PEN;
    for (const Case &c : cases) {
        style.formStyle = c.form;
        style.fillStyle = c.fill;
        style.outlineThickness = c.thickness;
        style.borderSize = 3;
        style.shadowSize = 4;
        gfx_MakeTransformMatrix(&transform.m0, 0, 0, 41, 41, 1.5, 1.5, 0.0);
        const ShapeStyle styleBefore = style;
        const DrawTransform transformBefore = transform;
        int32_t rc = 0;
        if (c.type == SHAPETYPE_CIRCLE)
            rc = draw_DrawEllipseShape(L, nullptr, &style, SHAPETYPE_CIRCLE, 20, 20, 20, 20, 0x40112233,
                                       PALETTEMODE_PEN, &transform, nullptr, 0);
        else if (c.type == SHAPETYPE_BOX)
            rc = draw_DrawBoxShape(L, nullptr, &style, 20, 20, 41, 41, 0x40112233, 0, 0, 0, 0, PALETTEMODE_PEN,
                                   &transform, nullptr, 0);
        else
            rc = draw_DrawBoxShape(L, nullptr, &style, 20, 20, 41, 41, 0x40112233, 40, 40, 40, 40, PALETTEMODE_PEN,
                                   &transform, nullptr, 0);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(std::memcmp(&style, &styleBefore, sizeof style), 0) << c.what;
        EXPECT_EQ(std::memcmp(&transform, &transformBefore, sizeof transform), 0) << c.what;
    }
}

// Every allocation of a draw may fail: the draw gives the allocation's code and leaves nothing
// behind (the leak checker of the sanitiser build sees the rest).
TEST_F(OnBrush, EveryAllocationFailureIsReportedAndCleanedUp)
{
    struct Case {
        const char *what;
        uint32_t form;
        int32_t fill;
        int32_t corners;
    };
    const Case cases[] = {
        {"smooth bordered shadowed circle", ANTIALIAS | BORDER | SHADOW, FILLCOLOR, -1},
        {"hard bordered shadowed box", BORDER | SHADOW, FILLCOLOR, 0},
        {"smooth bordered rounded box", ANTIALIAS | BORDER, FILLCOLOR, 30},
        {"hard outline circle", NORMAL, FILLNONE, -1},
    };
    const int32_t codes[] = {ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_MEM};
    for (const Case &c : cases)
        for (int32_t major : {5, 6}) {
        setVersion(major, 0);
        style.formStyle = c.form;
        style.fillStyle = c.fill;
        style.borderSize = 3;
        style.shadowSize = 4;
        int32_t rc = -1;
        uint32_t n = 1;
        for (; rc != 0 && n < 200; n++) {
            os_FailNthAlloc(n);
            rc = c.corners < 0 ? circle(30, 30, 20, 0x20000000)
                               : box(30, 30, 50, 40, 0x20000000, c.corners);
            os_FailNthAlloc(0);
            if (rc) {
                EXPECT_NE(std::find(std::begin(codes), std::end(codes), rc), std::end(codes)) << c.what << " " << rc;
            }
        }
        EXPECT_EQ(rc, 0) << c.what << " " << major;
        EXPECT_GT(n, 2u) << c.what << " " << major;  // at least one allocation failed first
    }
}

// Thickness has no upper limit of its own: a stroke of 300 reaches the coverage renderer, which
// draws nothing, and the draw still succeeds.
TEST_F(OnBrush, AStrokeOfThreeHundredDrawsNothing)
{
    style.fillStyle = FILLNONE;
    style.outlineThickness = 300;
    ASSERT_EQ(box(20, 20, 60, 40, 0), 0);
    int32_t x1, y1, x2, y2;
    EXPECT_FALSE(touched(&x1, &y1, &x2, &y2));
}

// On a double-buffered display a draw into the brush marks its rectangle dirty, on the direct
// path of a plain box as on the general path.
TEST_F(OnBrush, DoubleBufferingGetsTheDrawnRectangle)
{
    display->doubleBuffering = 1;
    display->dirty.entries = static_cast<DirtyRect *>(os_Alloc(DISP_MAXDIRTYRECTS * sizeof(DirtyRect), 1));
    ASSERT_NE(display->dirty.entries, nullptr);
    display->dirty.capacity = DISP_MAXDIRTYRECTS;
    struct Case {
        const char *what;
        uint32_t form;
        int32_t x, y, w, h;
    };
    const Case cases[] = {{"plain box", NORMAL, 10, 20, 30, 15}, {"smooth box", ANTIALIAS, 60, 70, 25, 12}};
    for (const Case &c : cases) {
        display->dirty.count = 0;
        style.formStyle = c.form;
        ASSERT_EQ(box(c.x, c.y, c.w, c.h, 0x123456), 0) << c.what;
        ASSERT_EQ(display->dirty.count, 1) << c.what;
        const DirtyRect &r = display->dirty.entries[0];
        EXPECT_EQ(r.x1, c.x) << c.what;
        EXPECT_EQ(r.y1, c.y) << c.what;
        EXPECT_EQ(r.x2, c.x + c.w - 1) << c.what;
        EXPECT_EQ(r.y2, c.y + c.h - 1) << c.what;
        EXPECT_EQ(at(c.x, c.y), 0x123456u) << c.what;
    }
}

// The anchor names the point that lands on x, y: the image moves left and up by the size times
// the anchor, truncated.
TEST_F(OnBrush, TheAnchorPointLandsOnThePosition)
{
    transform.anchorX = 0.5;
    transform.anchorY = 1.0;
    ASSERT_EQ(box(100, 80, 31, 20, 0), 0);
    int32_t x1, y1, x2, y2;
    ASSERT_TRUE(touched(&x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, 100 - 15);
    EXPECT_EQ(y1, 80 - 20);
    EXPECT_EQ(x2 - x1 + 1, 31);
    EXPECT_EQ(y2 - y1 + 1, 20);
}

// A plain box goes into the selected brush as rectangles: no bitmap, coverage or copy is made.
TEST_F(OnBrush, APlainBoxAllocatesNothing)
{
    struct Case {
        const char *what;
        int32_t fill;
    };
    for (const Case &c : {Case{"filled", FILLCOLOR}, Case{"outline", FILLNONE}}) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        style.fillStyle = c.fill;
        os_FailNthAlloc(1000);
        ASSERT_EQ(box(10, 10, 20, 10, 0x00FF00), 0) << c.what;
        EXPECT_EQ(os_FailNthAlloc(0), 0u) << c.what;
        EXPECT_EQ(at(10, 10), 0x00FF00u) << c.what;
        EXPECT_EQ(at(29, 19), 0x00FF00u) << c.what;
        EXPECT_EQ(at(15, 15), c.fill == FILLNONE ? kWhite : 0x00FF00u) << c.what;
        EXPECT_EQ(at(30, 15), kWhite) << c.what;
    }
    // A smooth box is rendered first.
    style.fillStyle = FILLCOLOR;
    style.formStyle = ANTIALIAS;
    os_FailNthAlloc(1000);
    ASSERT_EQ(box(10, 10, 20, 10, 0x00FF00), 0);
    EXPECT_GT(os_FailNthAlloc(0), 0u);
}

// A gradient fill takes its colours from the gradient laid over the fill's box: inside the shape
// every fully covered pixel is the gradient's own pixel there.
TEST_F(OnBrush, GradientFillsTakeTheGradientsColours)
{
    style.fillStyle = FILLGRADIENT;
    gfx_InitGradient(&style.gradient, 0);
    style.gradient.style = LINEAR;
    style.gradient.startColor = 0xFF0000;
    style.gradient.endColor = 0x0000FF;
    style.gradient.angle = 30;
    struct Case {
        const char *what;
        uint32_t form;
        int32_t type;
        int32_t x, y, w, h;
    };
    const Case cases[] = {
        {"hard box", NORMAL, SHAPETYPE_BOX, 20, 30, 60, 40},
        {"smooth box", ANTIALIAS, SHAPETYPE_BOX, 20, 30, 60, 40},
        {"hard circle", NORMAL, SHAPETYPE_CIRCLE, 40, 20, 61, 61},
        {"smooth circle", ANTIALIAS, SHAPETYPE_CIRCLE, 40, 20, 61, 61},
    };
    for (const Case &c : cases) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        style.formStyle = c.form;
        ASSERT_EQ(c.type == SHAPETYPE_BOX ? box(c.x, c.y, c.w, c.h, 0) : circle(c.x, c.y, (c.w - 1) / 2, 0), 0)
            << c.what;
        EngineBitmap *ref = gfx_AllocPixelBitmap(W, H, 0, nullptr);
        ASSERT_NE(ref, nullptr);
        // The true curve's fill image is 2 x radius wide; the polygons' and the box's their size.
        const bool curve = c.type == SHAPETYPE_CIRCLE && c.form == ANTIALIAS;
        ASSERT_EQ(gfx_DrawGradient(ref, c.x, c.y, curve ? c.w - 1 : c.w, curve ? c.h - 1 : c.h, &style.gradient), 0);
        // The middle of the shape, well inside it.
        int32_t checked = 0;
        for (int32_t y = c.y + c.h / 4; y < c.y + 3 * c.h / 4; y++)
            for (int32_t x = c.x + c.w / 4; x < c.x + 3 * c.w / 4; x++) {
                ASSERT_EQ(at(x, y), gfx_ReadPixel(ref, x, y, 0) & 0xFFFFFF) << c.what << " " << x << "," << y;
                checked++;
            }
        EXPECT_GT(checked, 100) << c.what;
        // The gradient runs: its two ends differ.
        EXPECT_NE(at(c.x + c.w / 4, c.y + c.h / 2), at(c.x + 3 * c.w / 4 - 1, c.y + c.h / 2)) << c.what;
        gfx_FreePixelBitmap(ref);
    }
}

// On a palette output in pen mode shapes are drawn in pens: the fill in the draw pen, the border
// in the border pen, and the pens around them stay as they were.
TEST_F(OnBrush, PenModeDrawsPensIntoAPaletteBrush)
{
    uint32_t palette[256];
    for (int32_t i = 0; i < 256; i++)
        palette[i] = uint32_t(i * 0x010101);
    EngineBitmap *pens = gfx_AllocPenPlane(W, H, 1);
    ASSERT_NE(pens, nullptr);
    gfx_FillPlaneRect(pens, 0, 0, W, H, 9);
    gfx_InitRenderTarget(&target, 3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, pens, W, H, 8, 1);
    target.palette = palette;
    target.prepared = 1;
    display->selection.pixels = nullptr;
    display->selection.pens = pens;
    display->selection.palette = palette;
    display->selection.depth = 8;
    pal_PaletteMode = PALETTEMODE_PEN;
    style.formStyle = BORDER | ANTIALIAS;  // smoothing is cleared for pens
    style.borderSize = 2;
    style.drawPen = 5;
    style.borderPen = 6;
    auto pen = [&](int32_t x, int32_t y) {
        uint8_t *p = nullptr;
        int32_t bpr = 0;
        const uintptr_t t = gfx_LockBitmap(pens, &p, &bpr, 0);
        const int32_t v = t ? p[y * bpr + x] : -1;
        gfx_UnlockBitmap(t);
        return v;
    };
    struct Case {
        const char *what;
        bool polygon;
    };
    std::vector<double> v = {0, 0, 40, 0, 40, 30, 0, 30, 0, 0};
    for (const Case &c : {Case{"box", false}, Case{"polygon", true}}) {
        gfx_FillPlaneRect(pens, 0, 0, W, H, 9);
        const int32_t rc = c.polygon ? draw_DrawPolygonShape(L, nullptr, &style, SHAPETYPE_POLYGON, 50, 40, 41, 31, 0,
                                                             0, 0, 0, 0, 0, v.data(), 5, 0x808080, PALETTEMODE_PEN,
                                                             &transform, nullptr, 0)
                                     : draw_DrawBoxShape(L, nullptr, &style, 50, 40, 41, 31, 0x808080, 0, 0, 0, 0,
                                                         PALETTEMODE_PEN, &transform, nullptr, 0);
        ASSERT_EQ(rc, 0) << c.what;
        EXPECT_EQ(pen(70, 55), 5) << c.what;
        EXPECT_EQ(pen(49, 55), 6) << c.what;  // the border, outside the fill's left edge
        EXPECT_EQ(pen(47, 55), 9) << c.what;  // beyond the border
        EXPECT_EQ(pen(150, 100), 9) << c.what;
    }
    disp_SetCurrentOutput(nullptr);
    gfx_FreePenPlane(pens);
}

// A texture fill tiles the style's brush over the fill: a 2 x 2 brush repeats inside the shape,
// on the line-based path as on the rectangle path.
TEST_F(OnBrush, TextureFillsTileTheBrush)
{
    const uint32_t tile[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFF00}};  // [y][x]
    BrushNode node{};
    node.header.type = 3;
    node.header.id = 77;
    node.bitmaps.pixels = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    ASSERT_NE(node.bitmaps.pixels, nullptr);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 2; x++)
            gfx_WritePixel(node.bitmaps.pixels, x, y, tile[y][x], 0);
    node.width = node.height = 2;
    node.depth = 32;
    node.transparentColor = -1;
    brush_AppendNode(&node);
    style.fillStyle = FILLTEXTURE;
    style.textureBrush.id = 77;
    struct Case {
        const char *what;
        uint32_t form;  // a border sends the box through the rendered set
    };
    for (const Case &c : {Case{"plain box", NORMAL}, Case{"bordered box", BORDER}}) {
        gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
        style.formStyle = c.form;
        style.borderSize = 2;
        ASSERT_EQ(box(20, 30, 16, 12, 0), 0) << c.what;
        for (int32_t y = 30; y < 42; y++)
            for (int32_t x = 20; x < 36; x++)
                ASSERT_EQ(at(x, y), tile[(y - 30) % 2][(x - 20) % 2]) << c.what << " " << x << "," << y;
    }
    // A line-based polygon of the same box.
    gfx_FillBitmapRect(brush, 0, 0, W, H, kWhite);
    style.formStyle = NORMAL;
    std::vector<double> v = {0, 0, 16, 0, 16, 12, 0, 12, 0, 0};
    ASSERT_EQ(draw_DrawPolygonShape(L, nullptr, &style, SHAPETYPE_POLYGON, 20, 30, 17, 13, 0, 0, 0, 0, 0, 0, v.data(),
                                    5, 0, PALETTEMODE_REMAP, &transform, nullptr, 0),
              0);
    for (int32_t y = 31; y < 41; y++)
        for (int32_t x = 21; x < 35; x++)
            ASSERT_EQ(at(x, y), tile[(y - 30) % 2][(x - 20) % 2]) << "polygon " << x << "," << y;
    brush_RemoveNode(&node);
    gfx_FreePixelBitmap(node.bitmaps.pixels);
}
