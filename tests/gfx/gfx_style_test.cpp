// Defaults of the draw records, the transform matrix, shape styles and gradients.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "core/files/file.h"
#include "display/disp.h"
#include "gfx/gfx_style.h"
#include "text/txt.h"
#include "gfx/gfx_target.h"
#include "gfx_style_fixture.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// The rows hold doubles so that one table can check integer, enum and floating-point fields alike.
// A double represents each 32-bit value exactly, so a colour such as 0x80000000 can be compared
// with EXPECT_EQ without a tolerance.
TEST(DrawDefaults, InitialRecords)
{
    // The draw records are globals that other tests change, so the reset has to come before the
    // table below copies their fields.
    gfx_ResetDrawStyles();
    const DrawTransform &t = gfx_DefaultTransform;
    const DrawTags &d = gfx_DefaultTags;
    const ShapeStyle &s = gfx_ShapeStyle;
    const TextStyle &x = gfx_TextStyle;
    struct Row {
        const char *what;
        double got, want;
    } rows[] = {
        {"m0", t.m0, 1}, {"m1", t.m1, 0}, {"m2", t.m2, 0}, {"m3", t.m3, 1},
        {"scaleX", t.scaleX, 1}, {"scaleY", t.scaleY, 1}, {"targetWidth", double(t.targetWidth), 0},
        {"rotation", t.rotation, 0}, {"explicit", double(t.explicitMatrixSet), 0},
        {"smooth", double(t.smoothScale), 0}, {"anchorX", t.anchorX, 0},
        {"tags.hidden", double(d.hidden), 0}, {"tags.insertPos", double(d.insertPos), 0},
        {"tags.transparency", double(d.transparency), 0}, {"shadow.enabled", double(d.shadow.enabled), 0},
        {"shadow.color", double(d.shadow.color), double(0x80000000u)}, {"shadow.size", double(d.shadow.size), 4},
        {"shadow.direction", double(d.shadow.direction), 3}, {"shadow.radius", d.shadow.radius, 5.0},
        {"shadow.sigma", d.shadow.sigma, 1.6666666666666667}, {"border.enabled", double(d.border.enabled), 0},
        {"border.color", double(d.border.color), 0}, {"border.size", double(d.border.size), 2},
        {"effects", double(d.effects), 0},
        {"fill", double(s.fillStyle), FILLNONE}, {"form", double(s.formStyle), NORMAL},
        {"drawPen", double(s.drawPen), 1}, {"gradient.style", double(s.gradient.style), LINEAR},
        {"gradient.start", double(s.gradient.startColor), 0x0000FF}, {"gradient.end", double(s.gradient.endColor), 0},
        {"gradient.stops", double(s.gradient.stopCount), 0}, {"texture", double(s.textureBrush.id), 0},
        {"borderSize", double(s.borderSize), 2}, {"borderColor", double(s.borderColor), 0x0093DD},
        {"borderPen", double(s.borderPen), 3}, {"shadowSize", double(s.shadowSize), 4},
        {"shadowDir", double(s.shadowDir), 3}, {"shadowColor", double(s.shadowColor), double(0x80000000u)},
        {"shadowPen", double(s.shadowPen), 2}, {"outline", double(s.outlineThickness), 1},
        {"textureX", double(s.textureX), 0}, {"textureY", double(s.textureY), 0},
        {"text.style", double(x.flags), NORMAL}, {"text.color", double(x.color), 0xFFFFFF},
        {"text.shadowColor", double(x.shadowColor), 0}, {"text.borderColor", double(x.borderColor), 0x0093DD},
        {"text.bulletColor", double(x.bulletColor), 0xFFFFFF}, {"text.pen", double(x.pen), 1},
        {"text.shadowPen", double(x.shadowPen), 2}, {"text.borderPen", double(x.borderPen), 3},
        {"text.bulletPen", double(x.bulletPen), 1}, {"text.shadowSize", double(x.shadowSize), 4},
        {"text.shadowDir", double(x.shadowDir), SHDWSOUTHEAST}, {"text.borderSize", double(x.borderSize), 2},
    };
    // EXPECT rather than ASSERT lets the loop run on after a mismatch, and the streamed label
    // tells which field was wrong.
    for (const Row &r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
    // A zero first byte means an empty string, which is how the defaults carry no name and no
    // group.
    EXPECT_EQ(d.name[0], 0);
    EXPECT_EQ(d.group[0], 0);
    EXPECT_FALSE(gfx_HasEnabledFilter(d.filters));
    EXPECT_EQ(x.font, nullptr);
}

TEST(DrawDefaults, InitDrawTransformCopiesDefaultsAndHonoursFlag16)
{
    gfx_ResetDrawStyles();
    gfx_DefaultTransform.anchorX = 0.25;
    // With the default at 0, the 1 expected after the first call can come only from the smooth
    // argument.
    gfx_DefaultTransform.smoothScale = 0;
    gfx_DefaultTags.transparency = 9;
    DrawTransform t;
    DrawTags tags;
    gfx_InitDrawTransform(&t, &tags, 40, 30, 1, 0);
    EXPECT_EQ(t.anchorX, 0.25);
    EXPECT_EQ(t.targetWidth, 40);
    EXPECT_EQ(t.targetHeight, 30);
    EXPECT_EQ(t.smoothScale, 1u);
    EXPECT_EQ(tags.transparency, 9);
    // The tags pointer may be null when just the transform is wanted. The smooth argument is again
    // 1, but DTPARSE_ROTATESMOOTH overrides it and the field ends at 0.
    gfx_InitDrawTransform(&t, nullptr, 0, 0, 1, DTPARSE_ROTATESMOOTH);
    EXPECT_EQ(t.smoothScale, 0u);
    DrawTags got;
    gfx_GetDefaultDrawTags(&got);
    EXPECT_EQ(got.transparency, 9);
    DrawTransform gt;
    gfx_GetDefaultDrawTransform(&gt);
    EXPECT_EQ(gt.anchorX, 0.25);
    // This test has no fixture to clean up after it, so the changed globals are put back here.
    gfx_ResetDrawStyles();
}

// ---------------------------------------------------------------------------------------------
// Matrices

TEST(TransformMatrix, RotationAfterScaling)
{
    double m[4];
    // A target size of 0 means none was requested, so the scale factors of 1.0 apply. The angle is
    // turned into 360 - 90 = 270 degrees, whose sine is -1: m[1] holds the sine and m[2] its
    // negative. The tolerance is needed because the cosine of 270 degrees is not exactly 0 in
    // floating point.
    gfx_MakeTransformMatrix(m, 0, 0, 10, 10, 1.0, 1.0, 90);
    EXPECT_NEAR(m[0], std::cos(270 * M_PI / 180), 1e-15);
    EXPECT_NEAR(m[1], -1.0, 1e-15);
    EXPECT_NEAR(m[2], 1.0, 1e-15);
    EXPECT_NEAR(m[3], 0.0, 1e-15);

    // Non-uniform scale 2 x 3 by target size, then 30 degrees: R(a) * S with a = 330 degrees.
    gfx_MakeTransformMatrix(m, 20, 30, 10, 10, 5.0, 5.0, 30);
    // The target of 20 x 30 over a source of 10 x 10 gives factors 2 and 3, and the 5.0 scale
    // arguments are ignored. The x factor multiplies m[0] and m[1], the y factor m[2] and m[3],
    // which is what scaling first and rotating second produces.
    const double a = 330 * M_PI / 180, c = std::cos(a), s = std::sin(a);
    EXPECT_NEAR(m[0], c * 2, 1e-12);
    EXPECT_NEAR(m[1], s * 2, 1e-12);
    EXPECT_NEAR(m[2], -s * 3, 1e-12);
    EXPECT_NEAR(m[3], c * 3, 1e-12);

    // Equal sizes use the scale factors; no angle, no rotation.
    gfx_MakeTransformMatrix(m, 10, 0, 10, 10, 2.0, 0.5, 0);
    // The target width equals the source width and the target height is 0, so both axes fall back
    // to their scale factors. Exact comparison works because no sine or cosine enters a result at
    // angle 0.
    EXPECT_EQ(m[0], 2.0);
    EXPECT_EQ(m[1], 0.0);
    EXPECT_EQ(m[2], 0.0);
    EXPECT_EQ(m[3], 0.5);
    gfx_MakeTransformMatrix(m, 10, 10, 10, 10, 2.0, 0.5, 360);
    EXPECT_NEAR(m[0], 2.0, 1e-12);
    EXPECT_NEAR(m[3], 0.5, 1e-12);
}

TEST(TransformMatrix, UpdateStyleMatrixAndIdentity)
{
    DrawTransform t;
    gfx_InitialDrawTransform(&t);
    // Only the width is requested: 50 / 25 gives 2.0 for m0, while the height stays unset and m3
    // keeps the default scale of 1.
    t.targetWidth = 50;
    gfx_UpdateStyleMatrix(&t, 25, 10);
    EXPECT_EQ(t.m0, 2.0);
    EXPECT_EQ(t.m3, 1.0);
    // An explicit matrix replaces the computed one, even though targetWidth is still 50. Four
    // different values would reveal a swapped or transposed element.
    t.explicitMatrixSet = 1;
    t.explicitMatrix[0] = 4;
    t.explicitMatrix[1] = 3;
    t.explicitMatrix[2] = 2;
    t.explicitMatrix[3] = 1;
    gfx_UpdateStyleMatrix(&t, 25, 10);
    EXPECT_EQ(t.m0, 4);
    EXPECT_EQ(t.m1, 3);
    EXPECT_EQ(t.m2, 2);
    EXPECT_EQ(t.m3, 1);
    double m[4] = {9, 9, 9, 9};
    gfx_SetIdentityMatrix(m);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], 1);
}

TEST(TransformMatrix, ScaledByTheDisplay)
{
    DisplayRecord *d = new DisplayRecord{};
    d->input.scaleX = 2.0;
    d->input.scaleY = 3.0;
    // The x scale applies to m[0] and m[2] and the y scale to m[1] and m[3], so 10 becomes 30 and
    // 100 becomes 200. Distinct powers of ten show which element went where.
    double m[4] = {1, 10, 100, 1000};
    gfx_ScaleMatrixByDisplay(m, d);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[1], 30);
    EXPECT_EQ(m[2], 200);
    EXPECT_EQ(m[3], 3000);
    delete d;
}

// ---------------------------------------------------------------------------------------------
// Shape styles

TEST(ShapeStyles, Clamping)
{
    ShapeStyle s;
    gfx_InitialShapeStyle(&s);
    // Sizes are pulled to the nearest end of 1..64, so 100 becomes 64 and 0 becomes 1. A bad
    // direction or fill style has no nearest meaning and falls back to its default instead:
    // direction 3 and FILLNONE.
    s.shadowDir = 8;
    s.borderSize = 100;
    s.shadowSize = 0;
    s.outlineThickness = -4;
    s.fillStyle = 4;
    gfx_ClampShapeStyle(&s);
    EXPECT_EQ(s.shadowDir, 3);
    EXPECT_EQ(s.borderSize, 64);
    EXPECT_EQ(s.shadowSize, 1);
    EXPECT_EQ(s.outlineThickness, 1);
    EXPECT_EQ(s.fillStyle, FILLNONE);
    // The second round tries the other side of the limits: direction -1 also gives 3, size 65
    // gives 64, and a valid fill style passes through unchanged.
    s.shadowDir = -1;
    s.fillStyle = FILLTEXTURE;
    s.shadowSize = 65;
    gfx_ClampShapeStyle(&s);
    EXPECT_EQ(s.shadowDir, 3);
    EXPECT_EQ(s.fillStyle, FILLTEXTURE);
    EXPECT_EQ(s.shadowSize, 64);
}

// The conversion looks at the current output, which is global state. Each test starts with none,
// so pens are not checked against a palette unless the test sets a target.
struct ShapeToTags : ::testing::Test {
    ShapeStyle s{};
    DrawTags tags{};
    RenderTarget target{};
    void SetUp() override
    {
        gfx_InitialShapeStyle(&s);
        gfx_InitialDrawTags(&tags);
        disp_SetCurrentOutput(nullptr);
    }
    // The output is cleared before the fixture is destroyed, since it may point at the target
    // member, which dies with it.
    void TearDown() override { disp_SetCurrentOutput(nullptr); }
};

TEST_F(ShapeToTags, BorderShadowOutlineAndTransparency)
{
    s.formStyle = BORDER | SHADOW | ANTIALIAS;
    s.borderColor = 0x112233;
    s.borderSize = 5;
    s.borderPen = 6;
    s.shadowColor = 0x445566;
    s.shadowPen = 7;
    s.shadowSize = 8;
    s.shadowDir = 1;
    // The top byte is transparency: 0x40 moves into the tags and the caller's colour is left as
    // 0xABCDEF.
    uint32_t colour = 0x40ABCDEF;
    ASSERT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 0, &colour), 0);
    // The caller's style loses BORDER and SHADOW.
    EXPECT_EQ(s.formStyle, ANTIALIAS);
    EXPECT_EQ(tags.border.enabled, 1u);
    EXPECT_EQ(tags.border.color, 0x112233u);
    EXPECT_EQ(tags.border.size, 5);
    EXPECT_EQ(tags.border.pen, 6);
    EXPECT_EQ(tags.shadow.enabled, 1u);
    EXPECT_EQ(tags.shadow.color, 0x445566u);
    EXPECT_EQ(tags.shadow.pen, 7);
    EXPECT_EQ(tags.shadow.size, 8);
    EXPECT_EQ(tags.shadow.direction, 1);
    EXPECT_EQ(tags.transparency, 0x40);
    EXPECT_EQ(colour, 0xABCDEFu);
    EXPECT_EQ(tags.effects, 1u);
}

TEST_F(ShapeToTags, ThickOutlineBecomesABorder)
{
    struct Row {
        // The border size is half the thickness, rounded down: 3 gives 1 and 9 gives 4.
        int32_t thickness, size;
    } rows[] = {{2, 1}, {3, 1}, {4, 2}, {9, 4}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.thickness);
        // The conversion writes to both the style and the tags, setting outlineThickness back to
        // 1, so the inputs are set up again for every row.
        gfx_InitialDrawTags(&tags);
        s.fillStyle = FILLNONE;
        s.outlineThickness = r.thickness;
        s.drawPen = 4;
        uint32_t colour = 0x00FF8000;
        ASSERT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 0, &colour), 0);
        EXPECT_EQ(tags.border.enabled, 1u);
        EXPECT_EQ(tags.border.size, r.size);
        // The new border takes the drawing colour and drawPen, not the style's own borderColor and
        // borderPen.
        EXPECT_EQ(tags.border.color, 0xFF8000u);
        EXPECT_EQ(tags.border.pen, 4);
        EXPECT_EQ(s.outlineThickness, 1);
        EXPECT_EQ(tags.effects, 1u);
    }
    // A filled shape keeps its line width; an opaque colour sets nothing.
    gfx_InitialDrawTags(&tags);
    s.fillStyle = FILLCOLOR;
    s.outlineThickness = 6;
    uint32_t colour = 0xFF8000;
    ASSERT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 0, &colour), 0);
    EXPECT_EQ(s.outlineThickness, 6);
    EXPECT_EQ(tags.effects, 0u);
    EXPECT_EQ(tags.border.enabled, 0u);
}

TEST_F(ShapeToTags, PensAreCheckedOnPaletteTargets)
{
    // Two bits per pixel give four pens, so border pen 4 is the first one out of range and shadow
    // pen 3, used below, is the last valid one.
    target.depth = 2;  // pens 0..3
    disp_SetCurrentOutput(&target);
    s.formStyle = BORDER;
    s.borderPen = 4;
    uint32_t colour = 0x80FFFFFF;
    EXPECT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 0, &colour), ERR_PENRANGE);
    // The BORDER bit is removed even when the call fails, so a caller must set it again before a
    // retry.
    EXPECT_EQ(s.formStyle & BORDER, 0u);

    gfx_InitialDrawTags(&tags);
    s.formStyle = SHADOW;
    s.shadowPen = 3;
    colour = 0x80FFFFFF;
    EXPECT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 0, &colour), 0);
    // A palette target keeps the colour's top byte: pens have no transparency.
    EXPECT_EQ(tags.transparency, 0);
    EXPECT_EQ(colour, 0x80FFFFFFu);

    // An outline that turns into a border has its drawPen checked too, and 9 is beyond pen 3.
    s.fillStyle = FILLNONE;
    s.outlineThickness = 4;
    s.drawPen = 9;
    EXPECT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 0, &colour), ERR_PENRANGE);
    // Both drawPen 9 and borderPen 200 are out of range here, yet the call succeeds: a third
    // argument of 1 turns the pen check off.
    s.outlineThickness = 4;
    s.formStyle = BORDER;
    s.borderPen = 200;
    EXPECT_EQ(gfx_ShapeStyleToDrawTags(&s, &tags, 1, &colour), 0);
}

TEST(OwnAlpha, OnlyForPlainShapes)
{
    // The answer depends on the current display, so the first checks run without one.
    disp_SetCurrentDisplay(nullptr);
    EngineBitmap dummy{};
    DrawTags tags;
    gfx_InitialDrawTags(&tags);
    EXPECT_TRUE(gfx_NeedsOwnAlpha(nullptr, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(gfx_NeedsOwnAlpha(nullptr, nullptr, 1, &tags, 0));
    EXPECT_FALSE(gfx_NeedsOwnAlpha(&dummy, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(gfx_NeedsOwnAlpha(nullptr, &dummy, 0, nullptr, 0));
    EXPECT_FALSE(gfx_NeedsOwnAlpha(nullptr, nullptr, 2, nullptr, 0));
    EXPECT_FALSE(gfx_NeedsOwnAlpha(nullptr, nullptr, 3, nullptr, 0));
    EXPECT_FALSE(gfx_NeedsOwnAlpha(nullptr, nullptr, 0, nullptr, 0x400));
    // An enabled XFLIP filter leaves the answer true, while INVERT makes it false, so the kind of
    // filter matters and not just that one is enabled.
    tags.filters[FILTER_XFLIP].enabled = 1;
    EXPECT_TRUE(gfx_NeedsOwnAlpha(nullptr, nullptr, 0, &tags, 0));
    tags.filters[FILTER_INVERT].enabled = 1;
    EXPECT_FALSE(gfx_NeedsOwnAlpha(nullptr, nullptr, 0, &tags, 0));

    DisplayRecord *d = new DisplayRecord{};
    disp_SetCurrentDisplay(d);
    EXPECT_TRUE(gfx_NeedsOwnAlpha(nullptr, nullptr, 0, nullptr, 0));
    // A current display alone changes nothing. Its adapterDoubleBuffer flag is what turns the
    // answer to false.
    d->adapterDoubleBuffer = 1;
    EXPECT_FALSE(gfx_NeedsOwnAlpha(nullptr, nullptr, 0, nullptr, 0));
    // The global pointer has to be cleared before the record it refers to is freed.
    disp_SetCurrentDisplay(nullptr);
    delete d;
}

// ---------------------------------------------------------------------------------------------
// Gradients

struct Writer {
    // Collects a gradient record in memory, with 32-bit values in big-endian order: 0x80000FF0 is
    // stored as 80 00 0F F0.
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u32(uint32_t v)
    {
        // The counter must be signed, because the loop ends when it drops below 0.
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    }
};

struct GradientFile : ::testing::Test {
    std::string path;
    void SetUp() override
    {
        // mkstemp overwrites the X characters in place, so the template has to be a writable
        // array. The file it creates keeps the name reserved until TearDown removes it.
        char tmpl[] = "/tmp/mv_gradient_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { unlink(path.c_str()); }
    // Replaces the file's whole content and opens it for reading, so one test can call this
    // repeatedly, even with shorter data. The caller closes the handle.
    FileHandle *open(const std::vector<uint8_t> &bytes)
    {
        FILE *f = fopen(path.c_str(), "wb");
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the buffered bytes, which must reach the file before file_Open reads it.
        fclose(f);
        return file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    }
};

TEST_F(GradientFile, NoStopsReadsEighteenBytes)
{
    Writer w;
    w.u8(RADIAL);
    // Fractions are stored as millionths, so 250000 reads back as 0.25. The order is centerX,
    // centerY, balance, border.
    w.u32(250000);
    w.u32(750000);
    w.u32(1000000);
    w.u32(125000);
    w.u8(0);
    w.u8(0xEE);  // the next record's first byte
    FileHandle *f = open(w.b);
    ASSERT_NE(f, nullptr);
    Gradient g;
    gfx_InitGradient(&g, 0);
    g.angle = 33;
    g.startColor = 0xABC;
    ASSERT_EQ(gfx_ReadGradient(f, &g), 0);
    // Seeking by 0 returns the current position. One style byte, four 32-bit values and one count
    // byte make 18, so the extra byte stays unread.
    EXPECT_EQ(file_Seek(f, 0, SEEK_CURRENT), 18);
    EXPECT_EQ(g.style, uint32_t(RADIAL));
    EXPECT_EQ(g.centerX, 0.25);
    EXPECT_EQ(g.centerY, 0.75);
    EXPECT_EQ(g.balance, 1.0);
    EXPECT_EQ(g.border, 0.125);
    EXPECT_EQ(g.stopCount, 0);
    EXPECT_EQ(g.angle, 33);  // not stored
    EXPECT_EQ(g.startColor, 0xABCu);
    file_Close(f);
}

TEST_F(GradientFile, TwoStopsAndShortRecords)
{
    Writer w;
    w.u8(LINEAR);
    for (int i = 0; i < 4; i++)
        w.u32(500000);
    // After the count, each stop is a 32-bit colour followed by its position in millionths. The
    // colour's top byte is kept.
    w.u8(2);
    w.u32(0xFF0000);
    w.u32(0);
    w.u32(0x80000FF0);
    w.u32(1000000);
    FileHandle *f = open(w.b);
    Gradient g{};
    ASSERT_EQ(gfx_ReadGradient(f, &g), 0);
    EXPECT_EQ(g.stopCount, 2);
    EXPECT_EQ(g.stops[0].color, 0xFF0000u);
    EXPECT_EQ(g.stops[0].position, 0.0);
    EXPECT_EQ(g.stops[1].color, 0x80000FF0u);
    EXPECT_EQ(g.stops[1].position, 1.0);
    file_Close(f);

    // The full record is 18 + 2 * 8 = 34 bytes. The cuts leave an empty file, an end after
    // centerX, a missing count, a first stop without its position, and a last stop one byte short.
    for (size_t cut : {size_t(0), size_t(5), size_t(17), size_t(22), w.b.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(w.b.begin(), w.b.begin() + cut);
        FileHandle *p = open(part);
        EXPECT_EQ(gfx_ReadGradient(p, &g), ERR_READ);
        file_Close(p);
    }
}

TEST_F(GradientFile, MoreThanSixtyFourStopsKeepTheStreamInStep)
{
    Writer w;
    w.u8(CONICAL);
    for (int i = 0; i < 4; i++)
        w.u32(0);
    // The gradient holds 64 stops, so the last 6 must be read and dropped. If they were left in
    // the stream, the marker byte after them would not be the next one read.
    w.u8(70);
    for (uint32_t i = 0; i < 70; i++) {
        w.u32(i);
        w.u32(i * 1000);
    }
    w.u8(0x5A);
    FileHandle *f = open(w.b);
    Gradient g{};
    ASSERT_EQ(gfx_ReadGradient(f, &g), 0);
    EXPECT_EQ(g.stopCount, 64);
    EXPECT_EQ(g.stops[63].color, 63u);
    EXPECT_EQ(g.stops[63].position, 0.063);
    uint8_t next = 0;
    EXPECT_EQ(file_Read(f, &next, 1), 1u);
    EXPECT_EQ(next, 0x5A);
    file_Close(f);
}

TEST(GradientInit, KeepFlag)
{
    Gradient g{};
    g.style = CONICAL;
    g.angle = 45;
    g.stopCount = 3;
    g.startColor = 7;
    g.border = 0.9;
    // With the keep flag, the style, centre, balance and border are reset, while the angle, stops
    // and colours survive. The second call, without it, clears the angle and the stop count as
    // well.
    gfx_InitGradient(&g, 1);
    EXPECT_EQ(g.style, uint32_t(LINEAR));
    EXPECT_EQ(g.centerX, 0.5);
    EXPECT_EQ(g.centerY, 0.5);
    EXPECT_EQ(g.balance, 0.5);
    EXPECT_EQ(g.border, 0.0);
    EXPECT_EQ(g.angle, 45);
    EXPECT_EQ(g.stopCount, 3);
    EXPECT_EQ(g.startColor, 7u);
    gfx_InitGradient(&g, 0);
    EXPECT_EQ(g.angle, 0);
    EXPECT_EQ(g.stopCount, 0);
}

// TEST_F uses the fixture's class name as the suite name, so the empty subclass gives these tests
// their own.
struct GradientFields : StyleVM {};

TEST_F(GradientFields, PrefixedKeysAndStops)
{
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.style = RADIAL;
    g.startColor = 0xFF112233u;
    g.endColor = 0x445566;
    g.angle = -20;
    g.centerX = 0.25;
    run({}, [&](VMState *S) {
        vm_NewTable(S);
        gfx_PushGradientFields(S, "grad", &g);
        // Expects the table on the stack top and leaves it there. A missing or non-numeric field
        // gives -12345, so that an absent key cannot pass for an expected 0.
        auto num = [&](const char *key) {
            vm_PushCString(S, key);
            vm_RawGet(S, -2);
            double v = vm_Type(S, -1) == VT_NUMBER ? vm_ToNumber(S, -1) : -12345;
            vm_Pop(S, 1);
            return v;
        };
        EXPECT_EQ(num("gradstyle"), RADIAL);
        // The colour arrives as a positive number although its top bit is set, so it is pushed as
        // unsigned.
        EXPECT_EQ(num("gradstartcolor"), double(0xFF112233u));
        EXPECT_EQ(num("gradendcolor"), double(0x445566));
        EXPECT_EQ(num("gradangle"), -20);
        EXPECT_EQ(num("gradcenterx"), 0.25);
        EXPECT_EQ(num("gradcentery"), 0.5);
        EXPECT_EQ(num("gradbalance"), 0.5);
        EXPECT_EQ(num("gradborder"), 0.0);
        vm_PushCString(S, "gradcolors");
        vm_RawGet(S, -2);
        EXPECT_EQ(vm_Type(S, -1), VT_NIL);  // no stops, no list
        // Drops the nil and the first table, leaving the stack as it was before the second one is
        // built.
        vm_Pop(S, 2);

        g.stopCount = 2;
        g.stops[0] = {0xAA, 0.0};
        g.stops[1] = {0xBB, 0.75};
        vm_NewTable(S);
        gfx_PushGradientFields(S, "", &g);
        EXPECT_EQ(num("style"), RADIAL);
        vm_PushCString(S, "colors");
        vm_RawGet(S, -2);
        ASSERT_EQ(vm_Type(S, -1), VT_TABLE);
        // The list is flat and starts at index 0, alternating colour and position, so two stops
        // fill indexes 0 to 3 and index 4 is nil.
        const double want[4] = {0xAA, 0.0, 0xBB, 0.75};
        for (int i = 0; i < 4; i++) {
            vm_RawGetIndex(S, -1, i);
            EXPECT_EQ(vm_ToNumber(S, -1), want[i]) << i;
            vm_Pop(S, 1);
        }
        vm_RawGetIndex(S, -1, 4);
        EXPECT_EQ(vm_Type(S, -1), VT_NIL);
        // Removes the nil, the colour list and the table.
        vm_Pop(S, 3);
    });
}

}  // namespace
