// Shapes drawn onto a real display (an Xvfb of the test's own, layers off): the display's buffer
// against the independent rasterisers, and xwd's capture of the window equal to the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/player/plr_libregistry.h"
#include "display/refresh_fixture.h"
#include "draw/draw_shape.h"
#include "e2e/display_run.h"
#include "gfx/gfx_copy.h"
#include "gfx/graphics_lib.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "shape_fixture.h"
#include "support/test_support.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Draws a circle, a polygon and plain boxes onto a white 240 by 160 display and checks the results
// on a real X window. The fixture brings up the server, a VM, the graphics library and the vertex
// buffers; Screen then makes the display, the test draws on it, and ShownBuffer reads the
// display's pixels back while comparing them with a capture of the window. The pixels it returns
// are judged against Cairo, OpenCV or known colours. The draw calls take the fixture's shared
// style and transform, so a test sets its style before it draws.
constexpr int32_t kW = 240, kH = 160;

class ShapesOnScreen : public mvtest::RefreshTest {
protected:
    mvtest::TempDir dir;
    VMState *vm = nullptr;
    ShapeStyle style{};
    DrawTransform transform{};
    int32_t savedPaletteMode = 0;

    void SetUp() override
    {
        RefreshTest::SetUp();
        ASSERT_TRUE(UseServer(24));
        vm = vm_OpenState();
        ASSERT_NE(vm, nullptr);
        vm_RegisterConstants(vm, "graphics", graphics_GetConstants(), 0);
        vm_PushValue(vm, VM_GLOBALSINDEX);
        ASSERT_EQ(graphics_Init(vm), 0);
        vm_SetTop(vm, 0);
        ASSERT_EQ(draw_InitVertexBuffers(), 0);
        // The palette mode is a global that outlives the fixture, so its value is kept here and
        // put back in TearDown.
        savedPaletteMode = pal_PaletteMode;
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_InitialShapeStyle(&style);
        style.fillStyle = FILLCOLOR;
        gfx_InitialDrawTransform(&transform);
    }
    void TearDown() override
    {
        RefreshTest::TearDown();
        pal_PaletteMode = savedPaletteMode;
        draw_ShutdownVertexBuffers();
        graphics_FreeState();
        plr_FreeLibraryRegistry();
        // SetUp may have stopped at a failed assertion before the VM was opened.
        if (vm)
            vm_CloseState(vm);
        gfx_ResetDrawStyles();
    }

    // A white display, current.
    DisplayRecord *Screen()
    {
        DisplayRecord *d = MakeDisplay(MakePicture(kW, kH, 0xFFFFFF));
        // The forced refresh covers the whole area before any drawing, so pixels that a shape
        // leaves alone can be compared with the window too.
        disp_RefreshRect(d->backgroundCopy.pixels, 0, 0, d, 0, 0, kW, kH, nullptr, nullptr, REFRESH_FORCE);
        return d;
    }

    // The buffer, after checking that the window shows exactly it.
    std::vector<uint32_t> ShownBuffer(DisplayRecord *d)
    {
        std::vector<uint32_t> buffer(size_t(kW) * kH);
        // Rows follow one another, so pixel (10, 20) is entry 20 * 240 + 10 = 4810. The mask drops
        // the top byte, which the three-byte pixels of the capture do not have.
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                buffer[size_t(y * kW + x)] = gfx_ReadPixel(d->backgroundCopy.pixels, x, y, 0) & 0xFFFFFF;
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(Win(d)->window));
        const e2e::Capture shot = e2e::CaptureWindow(*server, dir, id);
        EXPECT_EQ(shot.width, kW);
        EXPECT_EQ(shot.height, kH);
        // The size checks above do not stop the function; skipping the loop for a capture of
        // another size keeps the reads inside rgb.
        if (shot.rgb.size() == buffer.size() * 3) {
            for (size_t i = 0; i < buffer.size(); i++) {
                const uint32_t p = uint32_t(shot.rgb[3 * i]) << 16 | uint32_t(shot.rgb[3 * i + 1]) << 8 |
                                   shot.rgb[3 * i + 2];
                if (p != buffer[i]) {
                    ADD_FAILURE() << "the window differs from the buffer at " << i % kW << "," << i / kW;
                    break;
                }
            }
        }
        return buffer;
    }
};

// Has the Python script rasterise a filled ellipse with both radii equal to r and returns the raw
// bytes it prints. The checks in here do not end the function, so a failed run can come back short
// or empty; the caller has to compare sizes before it indexes the result.
std::vector<uint8_t> cairoCircle(double cx, double cy, double r)
{
    char job[512];
    std::snprintf(job, sizeof job,
                  "{\"op\":\"raster\",\"width\":0,\"cap\":0,\"join\":0,\"miter\":10,\"fill\":true,\"evenodd\":false,"
                  "\"w\":%d,\"h\":%d,\"tx\":0,\"ty\":0,\"ops\":[[\"E\",%g,%g,%g,%g]]}",
                  kW, kH, cx, cy, r, r);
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

TEST_F(ShapesOnScreen, SmoothCircleOnTheWindowMatchesCairo)
{
    DisplayRecord *d = Screen();
    (void)d;
    style.formStyle = ANTIALIAS;
    // The corner (60, 30) plus the radius 50 gives the centre (110, 80) that Cairo is asked for
    // below.
    ASSERT_EQ(draw_DrawEllipseShape(vm, nullptr, &style, SHAPETYPE_CIRCLE, 60, 30, 50, 50, 0, PALETTEMODE_REMAP,
                                    &transform, nullptr, 0),
              0);
    const std::vector<uint32_t> shown = ShownBuffer(d);
    const std::vector<uint8_t> want = cairoCircle(110, 80, 50);
    ASSERT_EQ(want.size(), shown.size());
    double diff = 0, sumGot = 0, sumWant = 0;
    int worst = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        // The circle is black on white, so coverage is the inverse of the green channel: an
        // untouched 255 gives 0, a fully covered 0 gives 255.
        const int got = 255 - int((shown[i] >> 8) & 0xFF);
        const int dd = std::abs(got - int(want[i]));
        diff += dd;
        worst = std::max(worst, dd);
        sumGot += got;
        sumWant += want[i];
    }
    // The three bounds catch different errors: a single pixel far off, a circle slightly too large
    // or too small, and small differences spread widely. A mean below 0.25 over 38400 pixels means
    // a total below 9600.
    EXPECT_LE(worst, 48);
    EXPECT_NEAR(sumGot / sumWant, 1.0, 0.002);
    EXPECT_LT(diff / double(shown.size()), 0.25);
}

TEST_F(ShapesOnScreen, BorderedShadowedPolygonOnTheWindowMatchesOpenCV)
{
    DisplayRecord *d = Screen();
    style.formStyle = BORDER | SHADOW;
    style.borderSize = 3;
    style.borderColor = 0x00C000;
    style.shadowSize = 5;
    style.shadowDir = SHDWSOUTHEAST;
    style.shadowColor = 0x202080;
    // The fifth point repeats the first and closes the outline. The coordinates reach 80 and 70,
    // hence the size of 81 by 71.
    std::vector<double> v = {0, 0, 80, 20, 50, 70, 10, 40, 0, 0};
    ASSERT_EQ(draw_DrawPolygonShape(vm, nullptr, &style, SHAPETYPE_POLYGON, 60, 30, 81, 71, 0, 0, 0, 0, 0, 0, v.data(),
                                    5, 0xC00000, PALETTEMODE_REMAP, &transform, nullptr, 0),
              0);
    const std::vector<uint32_t> shown = ShownBuffer(d);
    const std::vector<uint32_t> want =
        shapetest::openCvPolygonPicture(v, 60, 30, 81, 71, style, 0xC00000, 5, 5, kW, kH, 0xFFFFFF);
    ASSERT_EQ(want.size(), shown.size());
    size_t mismatches = 0;
    // The count goes up for every differing pixel, but the message is printed for the first five
    // alone.
    for (size_t i = 0; i < shown.size(); i++)
        if (shown[i] != want[i] && mismatches++ < 5)
            ADD_FAILURE() << i % kW << "," << i / kW << " got " << std::hex << shown[i] << " want " << want[i];
    EXPECT_EQ(mismatches, 0u);
}

// Plain opaque boxes go straight into the drawing buffer and the window; a half-transparent one
// is rendered and blended. The window shows the buffer either way.
TEST_F(ShapesOnScreen, PlainBoxesGoStraightToTheWindow)
{
    DisplayRecord *d = Screen();
    struct Case {
        const char *what;
        int32_t fill;
        uint32_t color;
        bool direct;
    };
    const Case cases[] = {{"filled", FILLCOLOR, 0x3060C0, true},
                          {"outline", FILLNONE, 0xC03060, true},
                          {"half transparent", FILLCOLOR, 0x80000000, false}};
    int32_t x = 10;
    for (const Case &c : cases) {
        style.fillStyle = c.fill;
        // The count is meant to be out of reach, so that the hook is armed without failing
        // anything. A return of 0 when it is disarmed is taken as the sign that the box was drawn
        // directly.
        os_FailNthAlloc(100000);
        ASSERT_EQ(draw_DrawBoxShape(vm, nullptr, &style, x, 20, 50, 40, c.color, 0, 0, 0, 0, PALETTEMODE_REMAP,
                                    &transform, nullptr, 0),
                  0)
            << c.what;
        EXPECT_EQ(os_FailNthAlloc(0) == 0, c.direct) << c.what;
        // Boxes 50 wide at steps of 70 cover columns 10 to 59, 80 to 129 and 150 to 199; the
        // pixels probed below follow from this.
        x += 70;
    }
    const std::vector<uint32_t> shown = ShownBuffer(d);
    auto px = [&](int32_t px, int32_t py) { return shown[size_t(py * kW + px)]; };
    EXPECT_EQ(px(10, 20), 0x3060C0u);
    EXPECT_EQ(px(59, 59), 0x3060C0u);
    EXPECT_EQ(px(60, 20), 0xFFFFFFu);
    EXPECT_EQ(px(80, 20), 0xC03060u);
    EXPECT_EQ(px(129, 59), 0xC03060u);
    EXPECT_EQ(px(100, 40), 0xFFFFFFu);
    // 0xFF + (0 - 0xFF) x 127 / 255 on every channel, give or take the blend's rounding.
    const uint32_t half = px(170, 40);
    for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR(int((half >> shift) & 0xFF), 128, 2) << std::hex << half;
}
