// Showing brushes and parts of brushes and pictures through the object renderer: where they land,
// what the draw style does to them, the output kinds, layers, refusals and the transform-only mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "render_fixture.h"
#include "libs/sys.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// The empty derived fixture gives the tests the suite name Render, and HardwareRender below builds
// on it.
struct Render : RenderFixture {};

}  // namespace

// Plain and special positions resolve against the output with the part's size.
TEST_F(Render, BrushLandsAtPlainAndSpecialPositions)
{
    // The expected corners follow from a 5 x 3 brush on a 32 x 24 output. CENTER gives (32 - 5) /
    // 2 = 13 and (24 - 3) / 2 = 10, rounded down, and RIGHT and BOTTOM give 32 - 5 = 27 and 24 - 3
    // = 21. An offset added to a special value survives the resolving: CENTER + 3 is 16 and TOP -
    // 2 is -2.
    patternBrush(1, 5, 3);
    struct Case {
        int32_t x, y, wantX, wantY;
    } cases[] = {
        {0, 0, 0, 0},         {7, 4, 7, 4},          {CENTER, CENTER, 13, 10}, {RIGHT, BOTTOM, 27, 21},
        {LEFT, TOP, 0, 0},    {CENTER + 3, TOP - 2, 16, -2}, {RIGHT - 1, 2, 26, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // The cases share one output, so it is wiped before each draw; otherwise pixels of the
        // case before would count as touched.
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x000020);
        RenderObjectArgs a = args(OBJ_BRUSH, 1, c.x, c.y);
        ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
        // Brush pixels that fall off the top or left have no output pixel to compare. At y = -2
        // only the brush's row 2 is checked, on output row 0.
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++)
                if (c.wantX + x >= 0 && c.wantY + y >= 0) {
                    ASSERT_EQ(out(c.wantX + x, c.wantY + y), patternAt(x, y, 0x77)) << x << "," << y;
                }
        expectUntouchedOutside(c.wantX, c.wantY, 5, 3);
    }
}

TEST_F(Render, CenterWithAnchorHalfPutsTheBrushCentreOnTheOutputCentre)
{
    // Both sizes are odd so that the centre falls on half a pixel. CENTER makes 16 - 3.5 = 12.5
    // and 12 - 2.5 = 9.5, which end up at 12 and 9.
    patternBrush(1, 7, 5);
    DrawTransform t;
    gfx_GetDefaultDrawTransform(&t);
    t.anchorX = t.anchorY = 0.5;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, CENTER, CENTER);
    a.transform = &t;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The brush's centre (3.5, 2.5 of it) is on the output's centre (16, 12) within the half pixel
    // that the odd sizes leave.
    EXPECT_EQ(out(12, 9), patternAt(0, 0, 0x77));
    EXPECT_LE(std::abs(12 + 3.5 - 16), 0.5);
    EXPECT_LE(std::abs(9 + 2.5 - 12), 0.5);
    expectUntouchedOutside(12, 9, 7, 5);
    // A plain position with the same anchor names where the centre goes.
    gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x000020);
    // Here the halves go the other way than with CENTER: 10 - 3.5 = 6.5 and 8 - 2.5 = 5.5 end up
    // at 7 and 6.
    a.x = 10;
    a.y = 8;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(out(7, 6), patternAt(0, 0, 0x77));
    expectUntouchedOutside(7, 6, 7, 5);
}

TEST_F(Render, DrawsGoIntoTheDrawingBufferAndAreShown)
{
    patternBrush(1, 4, 4);
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 3, 2);
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // One draw must lead to exactly one refresh, which names the drawing buffer as its source and
    // the brush's own rectangle as the area. The size is asserted first because the lines below
    // index the entry.
    ASSERT_EQ(shows.refreshes.size(), 1u);
    EXPECT_EQ(shows.refreshes[0].pixels, display->backgroundCopy.pixels);
    EXPECT_EQ(shows.refreshes[0].dx, 3);
    EXPECT_EQ(shows.refreshes[0].dy, 2);
    EXPECT_EQ(shows.refreshes[0].width, 4);
    // The composed buffer is the layers' business.
    EXPECT_EQ(at(display->backBuffer.pixels, 3, 2), 0x000030u);
}

// Masked, alpha and pen brushes beside ImageMagick's composite of the same pictures at an offset.
TEST_F(Render, BrushKindsBesideImageMagick)
{
    // The status variable serves both the probe for the convert program and the later composite
    // runs. A machine without the program skips the test instead of failing it.
    int status = 0;
    mvtest::run("convert -version >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    const int32_t bw = 11, bh = 7, ox = 9, oy = 6;
    // The fixed seed makes the random pictures the same on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(44);
    std::vector<uint32_t> bg(size_t(w * h));
    for (uint32_t &c : bg)
        c = rng() & 0xFFFFFF;
    // Builds a PAM file in memory: a text header, then four bytes per pixel in the order red,
    // green, blue, alpha. The colours are not multiplied by the alpha, and the file can carry each
    // of the three brush kinds because a mask or a transparent pen is just an alpha of 0 or 255.
    auto pam = [](const std::vector<uint32_t> &rgb, const std::vector<uint8_t> &alpha, int32_t pw, int32_t ph) {
        std::string s = "P7\nWIDTH " + std::to_string(pw) + "\nHEIGHT " + std::to_string(ph) +
                        "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (size_t i = 0; i < rgb.size(); i++) {
            s += char(rgb[i] >> 16);
            s += char(rgb[i] >> 8);
            s += char(rgb[i]);
            s += char(alpha[i]);
        }
        return s;
    };
    // The id goes up where the arguments are built, after the brush has been added under it, so
    // each kind is drawn from a brush of its own.
    int32_t id = 1;
    for (const char *kind : {"mask", "alpha", "pens"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        // The draw of the kind before changed the output, so the random background is written
        // again; it has to equal the one that goes into bg.pam.
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                gfx_WritePixel(display->backgroundCopy.pixels, x, y, bg[size_t(y * w + x)], 0);
        // These two arrays describe the brush for ImageMagick, while the bitmaps below describe
        // the same brush for the renderer. Both are filled in the same loop, so they cannot drift
        // apart.
        std::vector<uint32_t> src(size_t(bw * bh));
        std::vector<uint8_t> a(src.size());
        EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        uint32_t *palette = nullptr;
        if (k == "pens") {
            // The palette that the helper supplies is overwritten with random colours, so a pen
            // index taken for a gray level would give a wrong picture.
            palette = grayPalette();
            for (int32_t i = 0; i < 256; i++)
                palette[i] = rng() & 0xFFFFFF;
            pens = gfx_AllocPenPlane(bw, bh, 1);
            Bytes pb(src.size());
            for (size_t i = 0; i < src.size(); i++) {
                // Pen 5 is the transparent one. A plain random byte would hit it once in 256
                // pixels, too rarely for a brush of 77, so about one pixel in six is forced to it.
                pb[i] = uint8_t(rng() % 6 == 0 ? 5 : rng());
                src[i] = palette[pb[i]];
                a[i] = pb[i] == 5 ? 0 : 255;
            }
            setPlaneBytes(pens, pb, bw, bh);
        } else {
            pixels = gfx_AllocPixelBitmap(bw, bh, 0, nullptr);
            for (size_t i = 0; i < src.size(); i++) {
                src[i] = rng() & 0xFFFFFF;
                const uint32_t r = rng();
                // A quarter of the alpha values are forced to 255 and a quarter to 0, so both ends
                // of the blend occur beside the values between them. The mask kind uses just the
                // lowest bit, since a mask pixel is either shown or not.
                a[i] = k == "alpha" ? uint8_t(r % 4 == 0 ? 255 : r % 4 == 1 ? 0 : r >> 8) : uint8_t(r & 1 ? 255 : 0);
                gfx_WritePixel(pixels, int32_t(i) % bw, int32_t(i) / bw, src[i], 0);
            }
            if (k == "mask") {
                // Only visible pixels are written below, so the test relies on the mask starting
                // out with every pixel invisible.
                mask = gfx_AllocMask(pixels, bw, bh, 1, nullptr, 0);
                for (size_t i = 0; i < src.size(); i++)
                    if (a[i])
                        gfx_WritePixel(mask, int32_t(i) % bw, int32_t(i) / bw, MASKVISIBLE, 1);
            } else {
                alpha = gfx_AllocAlpha(bw, bh, 1, nullptr, 0);
                setPlaneBytes(alpha, Bytes(a.begin(), a.end()), bw, bh);
            }
        }
        // The planes that a kind does not use are still null here, and that is what makes the
        // brush a masked, an alpha or a pen brush.
        BrushNode *b = addBrush(id, bw, bh, pixels, mask, alpha, pens, palette);
        if (pens)
            b->transparentColor = 5;
        RenderObjectArgs ra = args(OBJ_BRUSH, id++, ox, oy);
        ASSERT_EQ(gfx_RenderStyledObjectArgs(&ra), 0);

        mvtest::TempDir dir;
        // The background gets full alpha, so the composite is opaque and its colours can be
        // compared directly.
        mvtest::writeFile(dir / "bg.pam", pam(bg, std::vector<uint8_t>(bg.size(), 255), w, h));
        mvtest::writeFile(dir / "brush.pam", pam(src, a, bw, bh));
        // The geometry option puts the brush at the same 9, 6 as the renderer's call. The rgb:
        // output has no header, just three bytes per pixel, which gives 32 * 24 * 3 = 2304 bytes.
        mvtest::run("convert " + (dir / "bg.pam") + " " + (dir / "brush.pam") + " -geometry +" + std::to_string(ox) +
                        "+" + std::to_string(oy) + " -composite -depth 8 rgb:" + (dir / "out.rgb"),
                    &status);
        ASSERT_EQ(status, 0);
        const std::string want = mvtest::readFile(dir / "out.rgb");
        ASSERT_EQ(want.size(), size_t(w * h * 3));
        int32_t worst = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const uint32_t got = out(x, y);
                for (int32_t c = 0; c < 3; c++) {
                    const int32_t wv = uint8_t(want[size_t((y * w + x) * 3 + c)]);
                    // The shift binds tighter than the mask, so channel 0 is bits 16 to 23 (red),
                    // channel 1 green and channel 2 blue. The wanted byte went through uint8_t
                    // first because a plain char may be negative.
                    worst = std::max(worst, std::abs(wv - int32_t(got >> (16 - 8 * c) & 0xFF)));
                }
            }
        // Mask and pen brushes either copy a pixel or leave it, so they must match exactly.
        // Blending leaves room for a different rounding, hence one step of tolerance for alpha.
        EXPECT_LE(worst, k == "alpha" ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Parts

TEST_F(Render, PartOriginsAndSizesAreChecked)
{
    // For a 6 x 4 brush the origins 0 to 5 and 0 to 3 are valid. The first two cases sit just past
    // those limits, and the last case takes the corner pixel 5, 3 as the largest origin that
    // works.
    patternBrush(1, 6, 4);
    struct Case {
        int32_t sx, sy, pw, ph, want;
    } cases[] = {
        {6, 0, 2, 2, ERR_COORDSRANGE}, {0, 4, 2, 2, ERR_COORDSRANGE}, {-1, 0, 2, 2, ERR_NEGCOORDS},
        {0, -1, 2, 2, ERR_NEGCOORDS},  {0, 0, 0, 2, ERR_BADDIMENSIONS}, {0, 0, 2, -3, ERR_BADDIMENSIONS},
        {5, 3, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sx) + "," + std::to_string(c.sy) + " " + std::to_string(c.pw) + "x" +
                     std::to_string(c.ph));
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x000020);
        RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 2, 2);
        a.sx = c.sx;
        a.sy = c.sy;
        a.width = c.pw;
        a.height = c.ph;
        // An EXPECT lets the remaining cases run after a mismatch. A refused part must also leave
        // the output alone, which the empty rectangle below stands for.
        EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), c.want);
        if (c.want)
            expectUntouchedOutside(0, 0, 0, 0);
    }
}

TEST_F(Render, PartReachingPastTheEdgeIsCut)
{
    patternBrush(1, 6, 4);
    RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 10, 5);
    // From origin 4, 1 the 6 x 4 brush has 6 - 4 = 2 columns and 4 - 1 = 3 rows left. The
    // requested 5 x 9 therefore shrinks to 2 x 3 and is not an error.
    a.sx = 4;
    a.sy = 1;
    a.width = 5;
    a.height = 9;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 2; x++)
            EXPECT_EQ(out(10 + x, 5 + y), patternAt(4 + x, 1 + y, 0x77));
    expectUntouchedOutside(10, 5, 2, 3);
}

TEST_F(Render, PartOriginTakesSpecialPositionsAgainstTheBrush)
{
    patternBrush(1, 9, 5);
    RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 0, 0);
    // The special values resolve against the 9 x 5 brush with the part's size: 9 - 3 = 6 and 5 - 2
    // = 3. The output's size plays no part in it.
    a.sx = RIGHT;   // the last 3 columns
    a.sy = BOTTOM;  // the last 2 rows
    a.width = 3;
    a.height = 2;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(out(0, 0), patternAt(6, 3, 0x77));
    EXPECT_EQ(out(2, 1), patternAt(8, 4, 0x77));
    expectUntouchedOutside(0, 0, 3, 2);
}

// The anchor goes by the part's size before the transform: a doubled 4 x 2 part anchored at its
// centre is centred on the given point.
TEST_F(Render, AnchorUsesThePartSizeBeforeTheTransform)
{
    patternBrush(1, 8, 8);
    DrawTransform t;
    gfx_GetDefaultDrawTransform(&t);
    t.scaleX = t.scaleY = 2.0;
    t.anchorX = t.anchorY = 0.5;
    // The renderer and the placement call below both work from the matrix that starts at m0, so it
    // has to be recomputed after the scale fields change and before either of them reads it.
    gfx_UpdateStyleMatrix(&t, 4, 2);
    RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 16, 12);
    a.width = 4;
    a.height = 2;
    a.transform = &t;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The scaled part is 8 x 4: it lands where the transform placed the anchor, less half the
    // part's own size.
    int32_t px = 0, py = 0, pw = 0, ph = 0;
    const double anchor[2] = {0.5, 0.5};
    gfx_TransformPlacement(16, 12, 0, 0, 4, 2, 4, 2, anchor, &t.m0, &px, &py, &pw, &ph, nullptr);
    ASSERT_EQ(pw, 8);
    ASSERT_EQ(ph, 4);
    // Half of the unscaled 4 x 2 part is 2, 1. The placement has to give 14, 11 for the corner to
    // be 12, 10, and the 8 x 4 result then spans 12 to 19 and 10 to 13, centred on 16, 12.
    const int32_t x0 = px - 2, y0 = py - 1;
    EXPECT_EQ(x0, 12);
    EXPECT_EQ(y0, 10);
    EXPECT_EQ(out(x0, y0), patternAt(0, 0, 0x77));
    // The last output pixel comes from the part's last pixel, 3, 1, because each source pixel
    // covers two output pixels in both directions.
    EXPECT_EQ(out(x0 + 7, y0 + 3), patternAt(3, 1, 0x77));
    expectUntouchedOutside(x0, y0, 8, 4);
}

// ---------------------------------------------------------------------------------------------
// Background-picture parts

TEST_F(Render, BGPicPartShowsARectangleOfThePicture)
{
    // The patterns of the picture tests are made with another last argument than the brushes'
    // 0x77, so the expected pixels are tied to the picture that was added.
    addPicture(5, 10, 6, pixelsPattern(10, 6, 0x55));
    RenderObjectArgs a = args(OBJ_BGPICPART, 5, 1, 2);
    a.sx = 3;
    a.sy = 1;
    a.width = 4;
    a.height = 3;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(out(1, 2), patternAt(3, 1, 0x55));
    EXPECT_EQ(out(4, 4), patternAt(6, 3, 0x55));
    expectUntouchedOutside(1, 2, 4, 3);
}

TEST_F(Render, BGPicPartOfIdMinusOneIsThePictureTheDisplayShows)
{
    BGPicNode *shown = addPicture(7, 10, 6, pixelsPattern(10, 6, 0x66));
    // The id -1 is looked up through the display's picture pointer and not by number, so the
    // picture's own id 7 appears nowhere in the call.
    display->bgpic = shown;
    shown->target.palette = palette;
    RenderObjectArgs a = args(OBJ_BGPICPART, -1, 0, 0);
    a.sx = 2;
    a.width = 3;
    a.height = 2;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    EXPECT_EQ(out(0, 0), patternAt(2, 0, 0x66));
    // The picture is lent to the display for this one draw. The pointer goes back to the fixture's
    // render target, cast to the type that the field takes.
    display->bgpic = reinterpret_cast<BGPicNode *>(&target);
}

TEST_F(Render, BGPicPartWithTheLegacySwitchTakesMinusOneAsTheSourcePosition)
{
    addPicture(5, 10, 6, pixelsPattern(10, 6, 0x55));
    sys_SetLegacyOption(SYS_LEGACY_MALIBUKLUDGE, 1);
    // With the switch on, a position of -1, -1 stands for the part's own origin, so the part from
    // 4, 2 lands at 4, 2 of the output.
    RenderObjectArgs a = args(OBJ_BGPICPART, 5, -1, -1);
    a.sx = 4;
    a.sy = 2;
    a.width = 2;
    a.height = 2;
    const int32_t rc = gfx_RenderStyledObjectArgs(&a);
    // The option is switched off before the result is asserted. A failing ASSERT leaves the
    // function at once, and the option would stay on for the tests that follow.
    sys_SetLegacyOption(SYS_LEGACY_MALIBUKLUDGE, 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out(4, 2), patternAt(4, 2, 0x55));
    expectUntouchedOutside(4, 2, 2, 2);
}

TEST_F(Render, BGPicPartIntoOutputSlots)
{
    EngineBitmap *pixels = pixelsPattern(10, 6, 0x55);
    addPicture(5, 10, 6, pixels);
    EngineBitmap *outPixels = nullptr, *outPens = nullptr;
    uint32_t *outPalette = nullptr;
    int32_t outDepth = -1;
    // The flags start at 9 and the depth at -1, values that the renderer is not expected to
    // answer, so a slot it forgets to fill is noticed.
    uint32_t pixelsNew = 9, pensNew = 9;
    RenderObjectArgs a = args(OBJ_BGPICPART, 5, 0, 0);
    a.outPixels = &outPixels;
    a.outPens = &outPens;
    a.outPalette = &outPalette;
    a.outDepth = &outDepth;
    a.outPixelsNew = &pixelsNew;
    a.outPensNew = &pensNew;
    // The whole picture: its own bitmaps are handed out.
    a.width = 10;
    a.height = 6;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The handed-out bitmap is the picture's own, and the zero flag says so: the caller must not
    // free it. That is why the next call can overwrite the slot without a free before it.
    EXPECT_EQ(outPixels, pixels);
    EXPECT_EQ(pixelsNew, 0u);
    EXPECT_EQ(pensNew, 0u);
    EXPECT_EQ(outDepth, 32);
    // A part: a copy of it, which the caller frees.
    a.sx = 2;
    a.sy = 1;
    a.width = 3;
    a.height = 2;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_NE(outPixels, nullptr);
    // A different pointer together with a flag of 1 means that the caller now owns the bitmap,
    // which is why the test frees it below.
    ASSERT_NE(outPixels, pixels);
    EXPECT_EQ(pixelsNew, 1u);
    EXPECT_EQ(at(outPixels, 0, 0), patternAt(2, 1, 0x55));
    EXPECT_EQ(at(outPixels, 2, 1), patternAt(4, 2, 0x55));
    gfx_FreePixelBitmap(outPixels);
    // Nothing was drawn into the output.
    EXPECT_TRUE(shows.refreshes.empty());
    expectUntouchedOutside(0, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// The draw style without layers

TEST_F(Render, TransformsGoThroughScaleOrTransform)
{
    patternBrush(1, 6, 4);
    struct Case {
        const char *name;
        double sx, sy, rotation;
        bool matrix;
    } cases[] = {
        {"scale", 2.0, 1.5, 0.0, false},
        {"rotate 90", 1.0, 1.0, 90.0, false},
        {"rotate 30", 1.0, 1.0, 30.0, false},
        {"explicit matrix", 1.0, 1.0, 0.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x000020);
        DrawTransform t;
        gfx_GetDefaultDrawTransform(&t);
        t.scaleX = c.sx;
        t.scaleY = c.sy;
        t.rotation = c.rotation;
        // The matrix case leaves scale and rotation at their neutral values, so a visible change
        // can come only from the four explicit numbers. They are set before the style matrix is
        // updated, which has to take them in.
        if (c.matrix) {
            const double m[4] = {1.0, 0.25, -0.5, 1.0};
            std::memcpy(t.explicitMatrix, m, sizeof m);
            t.explicitMatrixSet = 1;
        }
        gfx_UpdateStyleMatrix(&t, 6, 4);
        RenderObjectArgs a = args(OBJ_BRUSH, 1, 9, 7);
        a.transform = &t;
        ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);

        // What the dispatcher makes of the same brush, blitted by hand into a copy of the
        // background.
        EngineBitmap *want = pixelsFilled(w, h, 0x000020);
        EngineBitmap *p = nullptr, *m = nullptr, *al = nullptr, *pe = nullptr;
        int32_t ox = 0, oy = 0, ow = 0, oh = 0;
        const double anchor[2] = {0, 0};
        ASSERT_EQ(gfx_ScaleOrTransform(nullptr, XFORM_BITMAPS, nullptr, brushes[0]->bitmaps.pixels, nullptr, nullptr,
                                       nullptr, 0, 0, 9, 7, 6, 4, anchor, &t.m0, 0, -1, display, &p, &m, &al, &pe,
                                       &ox, &oy, &ow, &oh),
                  0);
        gfx_Blit(nullptr, p, 0, 0, want, nullptr, nullptr, 0, ox, oy, ow, oh, ow, oh, w, h, BLIT_EXPLICIT, m, al, pe,
                 nullptr, -1, -1, -1, -1, nullptr, nullptr);
        // The transform call hands over bitmaps that belong to the test, so the whole set is freed
        // once the blit has used it.
        gfx_FreeBitmapSet(&p, &m, &al, &pe, nullptr);
        int32_t diffs = 0, changed = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // Each comparison counts as 0 or 1. The second count guards the first, since two
                // pictures with nothing drawn in them would also agree; the brush at its own size
                // covers 24 pixels, so more than 20 must have changed.
                diffs += out(x, y) != at(want, x, y);
                changed += out(x, y) != 0x000020;
            }
        gfx_FreePixelBitmap(want);
        EXPECT_EQ(diffs, 0);
        EXPECT_GT(changed, 20);
        // The brush is left as it was.
        EXPECT_EQ(at(brushes[0]->bitmaps.pixels, 5, 3), patternAt(5, 3, 0x77));
    }
}

TEST_F(Render, FiltersRunOnAPrivateCopyOfThePart)
{
    BrushNode *b = patternBrush(1, 6, 4);
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    // Setting the filter's defaults in its slot is enough to switch it on. The recorder's
    // img_InvertImage then logs the call and leaves the pixels alone.
    gfx_SetFilterDefaults(&tags.filters[FILTER_INVERT], FILTER_INVERT);
    RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 2, 3);
    a.sx = 1;
    a.sy = 1;
    a.width = 4;
    a.height = 2;
    a.tags = &tags;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(shows.effects.size(), 1u);
    EXPECT_EQ(shows.effects[0].name, "invert");
    // A filter works in place, so handing it the brush's own bitmap would change the brush for
    // later draws. The size of 4 x 2 shows that just the part was copied, not the 6 x 4 brush.
    EXPECT_NE(shows.effects[0].pixels, b->bitmaps.pixels);
    EXPECT_EQ(shows.effects[0].width, 4);
    EXPECT_EQ(shows.effects[0].height, 2);
    // The copy starts at the part's origin; the effects here draw nothing, so the part lands as it is.
    EXPECT_EQ(out(2, 3), patternAt(1, 1, 0x77));
    EXPECT_EQ(out(5, 4), patternAt(4, 2, 0x77));
    expectUntouchedOutside(2, 3, 4, 2);
}

TEST_F(Render, TransparencyOfAPlainBrushBlendsThroughANewAlphaOverThePart)
{
    BrushNode *b = addBrush(1, 6, 4, pixelsFilled(6, 4, 0xF0A050));
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    tags.transparency = 128;
    // The second round starts at column 2 of the brush, so the new alpha has to line up with the
    // part's origin and not with the brush's column 0.
    for (int32_t sx : {0, 2}) {
        SCOPED_TRACE(sx);
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, w, h, 0x000020);
        RenderObjectArgs a = args(OBJ_BRUSHPART, 1, 4, 4);
        a.sx = sx;
        a.width = 3;
        a.height = 4;
        a.tags = &tags;
        ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
        // 127 of 255 of the brush over the background.
        auto mix = [](int32_t s, int32_t d) { return d + (s - d) * 127 / 255; };
        const uint32_t got = out(5, 5);
        EXPECT_NEAR(int32_t(got >> 16), mix(0xF0, 0x00), 1);
        EXPECT_NEAR(int32_t(got >> 8 & 0xFF), mix(0xA0, 0x00), 1);
        EXPECT_NEAR(int32_t(got & 0xFF), mix(0x50, 0x20), 1);
        expectUntouchedOutside(4, 4, 3, 4);
    }
    // The brush itself gained no alpha channel and kept no mask change.
    EXPECT_EQ(b->bitmaps.alpha, nullptr);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
}

TEST_F(Render, TransparencyOfMaskedAndAlphaBrushes)
{
    EngineBitmap *pixels = pixelsFilled(4, 1, 0xFFFFFF);
    EngineBitmap *mask = gfx_AllocMask(pixels, 4, 1, 1, nullptr, 0);
    // Only the two middle pixels are visible. The outer two must stay at red 0, which shows that
    // transparency is applied on top of the mask and does not replace it.
    gfx_WritePixel(mask, 1, 0, MASKVISIBLE, 1);
    gfx_WritePixel(mask, 2, 0, MASKVISIBLE, 1);
    BrushNode *masked = addBrush(1, 4, 1, pixels, mask);
    EngineBitmap *apixels = pixelsFilled(4, 1, 0xFFFFFF);
    EngineBitmap *alpha = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
    setPlaneBytes(alpha, Bytes{0, 255, 128, 64}, 4, 1);
    addBrush(2, 4, 1, apixels, nullptr, alpha);
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    tags.transparency = 51;  // opacity 204
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 0, 0);
    a.tags = &tags;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The same arguments serve the second brush, two rows further down, so both results stay on
    // the output and are read together.
    a.id.id = 2;
    a.y = 2;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    // The brushes are white and the background has no red, so the red channel reads out the
    // effective opacity: 204 under the mask, 128 * 204 / 255 = 102 and 64 * 204 / 255 = 51 under
    // the alpha channel.
    auto red = [&](int32_t x, int32_t y) { return int32_t(out(x, y) >> 16); };
    EXPECT_EQ(red(0, 0), 0);
    EXPECT_NEAR(red(1, 0), 204, 1);
    EXPECT_NEAR(red(2, 0), 204, 1);
    EXPECT_EQ(red(3, 0), 0);
    EXPECT_EQ(red(0, 2), 0);
    EXPECT_NEAR(red(1, 2), 204, 1);
    EXPECT_NEAR(red(2, 2), 128 * 204 / 255, 1);
    EXPECT_NEAR(red(3, 2), 64 * 204 / 255, 1);
    EXPECT_EQ(masked->bitmaps.mask, mask);
    uint8_t *p;
    int32_t row;
    // A token of 0 means that the lock failed and p cannot be read, so it is asserted before the
    // access. The token is also what the unlock needs.
    const uintptr_t tok = gfx_LockBitmap(alpha, &p, &row, 0);
    ASSERT_NE(tok, 0u);
    EXPECT_EQ(p[2], 128) << "the brush's own alpha channel is left alone";
    gfx_UnlockBitmap(tok);
}

TEST_F(Render, TransparencyOfAPaletteBrushIsRefused)
{
    // The brush has pens and a palette but no pixels, so there are no colours of its own to blend.
    // Even the slight transparency of 10 is refused, and before anything is drawn or shown.
    EngineBitmap *pens = gfx_AllocPenPlane(4, 4, 1);
    addBrush(1, 4, 4, nullptr, nullptr, nullptr, pens, grayPalette());
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    tags.transparency = 10;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 0, 0);
    a.tags = &tags;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_NOPALETTEIMAGE);
    expectUntouchedOutside(0, 0, 0, 0);
    EXPECT_TRUE(shows.refreshes.empty());
}

// ---------------------------------------------------------------------------------------------
// Hardware brushes of an adapter

namespace {

struct HardwareRender : Render {
    // The adapter is handed over by address, so it is a member of the fixture and lives as long as
    // the test body that draws with it.
    DisplayAdapter adapter{};
    void install(uint32_t featureFlags)
    {
        adapter.featureFlags = featureFlags;
        adapter.format = PIXFMT_NATIVE;
        gfx_SetDisplayAdapter(&adapter);
    }
    // Makes a brush that meets the conditions for hardware drawing: it is marked as hardware,
    // belongs to the drawing display, and that display double buffers through the adapter. A test
    // then breaks one condition at a time.
    BrushNode *hardwareBrush()
    {
        BrushNode *b = patternBrush(1, 6, 4);
        b->hardware = 1;
        b->display = display;
        display->doubleBuffering = 1;
        display->adapterDoubleBuffer = 1;
        return b;
    }
};

}  // namespace

TEST_F(HardwareRender, HardwareBrushesAreRefusedWhereTheAdapterCannotHelp)
{
    // No feature bits are set, so the filter and the transparency below each have nothing on the
    // adapter to run them, and a hardware brush gets no software fallback.
    install(0);
    BrushNode *b = hardwareBrush();
    DrawTags filtered;
    gfx_GetDefaultDrawTags(&filtered);
    gfx_SetFilterDefaults(&filtered.filters[FILTER_GRAYSCALE], FILTER_GRAYSCALE);
    DrawTags faded;
    gfx_GetDefaultDrawTags(&faded);
    faded.transparency = 100;
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 0, 0);
    a.tags = &filtered;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_HWBRUSHFUNC);
    a.tags = &faded;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_HWBRUSHFUNC);
    // Another display's hardware brush.
    DisplayRecord other{};
    b->display = &other;
    // The tags are taken away so that the filter or transparency refusal cannot answer in place of
    // the one under test. The display is put back below for the same reason before the next
    // condition is broken.
    a.tags = nullptr;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_INCOMPATBRUSH);
    // Without hardware double buffering or a hardware target the lookup refuses it.
    b->display = display;
    display->adapterDoubleBuffer = 0;
    EXPECT_EQ(gfx_RenderStyledObjectArgs(&a), ERR_HWBRUSH);
    EXPECT_TRUE(shows.effects.empty());
    expectUntouchedOutside(0, 0, 0, 0);
}

TEST_F(HardwareRender, AnAdapterThatTransformsGetsItsRecordInPlaceOfTheMask)
{
    install(0x10 | 0x20);  // capabilities 0x200 and 0x400
    hardwareBrush();
    display->directWindowOutput = 1;
    DrawTransform t;
    gfx_GetDefaultDrawTransform(&t);
    t.rotation = 45;
    t.anchorX = 0.25;
    gfx_UpdateStyleMatrix(&t, 6, 4);
    DrawTags tags;
    gfx_GetDefaultDrawTags(&tags);
    tags.transparency = 55;
    // The record and the four matrix values behind its pointer are copied while the blit call is
    // running, so nothing is read through those pointers after the renderer has returned.
    AdapterRenderRecord seen{};
    std::vector<double> matrix;
    shows.onWindowBlit = [&](const WindowBlitCall &c) {
        ASSERT_NE(c.clipShape, nullptr);
        seen = *static_cast<const AdapterRenderRecord *>(c.clipShape);
        if (seen.transform)
            matrix.assign(seen.transform, seen.transform + 4);
    };
    RenderObjectArgs a = args(OBJ_BRUSH, 1, 10, 8);
    a.transform = &t;
    a.tags = &tags;
    ASSERT_EQ(gfx_RenderStyledObjectArgs(&a), 0);
    ASSERT_EQ(shows.windowBlits.size(), 1u);
    const WindowBlitCall &c = shows.windowBlits[0];
    EXPECT_EQ(c.pixels, brushes[0]->bitmaps.pixels);
    EXPECT_EQ(c.mask, nullptr) << "no clipping: the record goes as the clip shape";
    EXPECT_EQ(matrix, std::vector<double>({t.m0, t.m1, t.m2, t.m3}));
    // The tags count transparency and the record counts opacity: 255 - 55 = 200.
    EXPECT_EQ(seen.opacity, 200);
    EXPECT_EQ(seen.anchorX, 0.25);
    EXPECT_EQ(seen.anchorY, 0.0);
    int32_t px, py, pw, ph;
    const double anchor[2] = {0.25, 0.0};
    gfx_TransformPlacement(10, 8, 0, 0, 6, 4, 6, 4, anchor, &t.m0, &px, &py, &pw, &ph, nullptr);
    // The position is the bare result of the placement. The software path above takes the anchor's
    // share of the part's size off it, here 0.25 * 6 = 1.5 columns, but this path passes the
    // anchor along in the record.
    EXPECT_EQ(c.dx, px) << "the adapter places the anchor itself";
    EXPECT_EQ(c.dy, py);
    EXPECT_EQ(c.width, pw);
    EXPECT_EQ(c.height, ph);
}
