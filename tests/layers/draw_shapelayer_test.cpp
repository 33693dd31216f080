// Drawn shapes become layers: what the layer takes over from the style, its own copy of the
// shape's data, the draw flags of the layers engine, and the border bands of shape layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/player/plr_libregistry.h"
#include "core/player/plr_context.h"
#include "core/player/plr_linehook.h"
#include "draw/draw_shape.h"
#include "gfx/graphics_lib.h"
#include "layer_draw_fixture.h"
#include "layers/layer_remove.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

using namespace layertest;

class ShapeLayers : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        vm_RegisterConstants(L, "graphics", graphics_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(graphics_Init(L), 0);
        vm_SetTop(L, 0);
        ASSERT_EQ(draw_InitVertexBuffers(), 0);
        gfx_InitialShapeStyle(&style);
        style.fillStyle = FILLCOLOR;
        gfx_InitialDrawTransform(&transform);
        tags = Tags();
        settings.versionChecks = 1;
        settings.requiredVersion = {6, 0};
        plr_InstallVMServices(&settings);
    }
    void TearDown() override
    {
        plr_InstallVMServices(nullptr);
        DrawTest::TearDown();
        draw_ShutdownVertexBuffers();
        graphics_FreeState();
        plr_FreeLibraryRegistry();
    }

    int32_t Box(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, uint32_t flags = 0,
                const ShapeLayerContext *context = nullptr, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0)
    {
        return draw_DrawBoxShape(L, context, &style, x, y, w, h, color, a, b, c, d, PALETTEMODE_REMAP, &transform,
                                 &tags, flags);
    }
    int32_t Ellipse(int32_t x, int32_t y, int32_t rx, int32_t ry, uint32_t color, uint32_t flags = 0)
    {
        return draw_DrawEllipseShape(L, nullptr, &style, SHAPETYPE_ELLIPSE, x, y, rx, ry, color, PALETTEMODE_REMAP,
                                     &transform, &tags, flags);
    }
    static ShapeDrawData *Data(mvLayer *layer)
    {
        return reinterpret_cast<ShapeDrawData *>(layer->data[LAYERDATA_CURRENT]);
    }

    ShapeStyle style{};
    DrawTransform transform{};
    DrawTags tags{};
    AppletSettings settings{};
};

// The layer applies border, shadow and the colour's transparency: they go into its tags, and the
// shape's own image is the bare box.
TEST_F(ShapeLayers, BorderShadowAndTransparencyMoveIntoTheTags)
{
    style.formStyle = BORDER | SHADOW;
    style.borderSize = 3;
    style.borderColor = 0x00FF00;
    style.shadowSize = 5;
    const ShapeStyle before = style;
    ASSERT_EQ(Box(10, 10, 20, 12, 0x40FF0000u), 0);
    EXPECT_EQ(std::memcmp(&style, &before, sizeof style), 0);
    ASSERT_EQ(Count(), 1);
    mvLayer *layer = Nth(1);
    EXPECT_EQ(layer->type, SHAPETYPE_BOX);
    EXPECT_EQ(tags.border.enabled, 1u);
    EXPECT_EQ(tags.border.size, 3);
    EXPECT_EQ(tags.shadow.enabled, 1u);
    EXPECT_EQ(tags.shadow.size, 5);
    EXPECT_EQ(tags.transparency, 0x40);
    const ShapeDrawData *data = Data(layer);
    EXPECT_EQ(data->color, 0x40FF0000u);
    EXPECT_EQ(data->image.sourceWidth, 20);
    EXPECT_EQ(data->image.sourceHeight, 12);
    // The data's style is the shape's, border and shadow handed over.
    EXPECT_EQ(data->style.formStyle & (BORDER | SHADOW), 0u);
}

// A turned shape is rendered as it stands; the layer holds the turn.
TEST_F(ShapeLayers, TheLayerHoldsTheRotation)
{
    gfx_MakeTransformMatrix(&transform.m0, 0, 0, 30, 10, 1.0, 1.0, 45.0);
    transform.rotation = 45.0;
    const DrawTransform before = transform;
    ASSERT_EQ(Box(20, 20, 30, 10, 0xFF0000), 0);
    EXPECT_EQ(std::memcmp(&transform, &before, sizeof transform), 0);
    ASSERT_EQ(Count(), 1);
    mvLayer *layer = Nth(1);
    EXPECT_EQ(Data(layer)->image.sourceWidth, 30);
    EXPECT_EQ(Data(layer)->image.sourceHeight, 10);
    EXPECT_DOUBLE_EQ(layer->transform.m0, before.m0);
    EXPECT_DOUBLE_EQ(layer->transform.m1, before.m1);
    EXPECT_DOUBLE_EQ(layer->transform.m2, before.m2);
    EXPECT_DOUBLE_EQ(layer->transform.m3, before.m3);
}

TEST_F(ShapeLayers, CornerPercentagesAreClamped)
{
    style.formStyle = ANTIALIAS;
    ASSERT_EQ(Box(5, 5, 40, 30, 0x102030, 0, nullptr, 150, -5, 50, 100), 0);
    const ShapeDrawData *data = Data(Nth(1));
    EXPECT_EQ(data->cornerRadii[0], 100);
    EXPECT_EQ(data->cornerRadii[1], 0);
    EXPECT_EQ(data->cornerRadii[2], 50);
    EXPECT_EQ(data->cornerRadii[3], 100);
}

// A polygon layer keeps its own vertices; removing it frees them and nothing else.
TEST_F(ShapeLayers, APolygonLayerOwnsItsVertices)
{
    std::vector<double> v = {0, 0, 20, 0, 10, 15, 0, 0};
    const std::vector<double> copy = v;
    ASSERT_EQ(draw_DrawPolygonShape(L, nullptr, &style, SHAPETYPE_POLYGON, 5, 5, 21, 16, 0, 0, 0, 0, 0, 0, v.data(),
                                    4, 0xFF0000, PALETTEMODE_REMAP, &transform, &tags, 0),
              0);
    ASSERT_EQ(Count(), 1);
    const ShapeDrawData *data = Data(Nth(1));
    ASSERT_NE(data->vertices, nullptr);
    EXPECT_NE(data->vertices, v.data());
    EXPECT_EQ(data->vertexCount, 4);
    EXPECT_EQ(std::memcmp(data->vertices, v.data(), v.size() * sizeof(double)), 0);
    layer_RemoveLayer(L, Nth(1), 0, nullptr, nullptr, 1);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(v, copy);
    ShapeBuffers *buffers = draw_GetShapeBuffers();
    ASSERT_NE(buffers, nullptr);
    EXPECT_NE(buffers->fill, nullptr);
    // The buffers still draw.
    ASSERT_EQ(draw_DrawPolygonShape(L, nullptr, &style, SHAPETYPE_POLYGON, 5, 5, 21, 16, 0, 0, 0, 0, 0, 0, v.data(),
                                    4, 0xFF0000, PALETTEMODE_REMAP, &transform, &tags, 0),
              0);
    EXPECT_EQ(Count(), 1);
}

// A set of only an alpha channel draws in the shape's colour; any other set draws its own pixels.
TEST_F(ShapeLayers, AlphaOnlySetsCarryTheColour)
{
    struct Case {
        const char *what;
        uint32_t form;
        bool alphaOnly;
    };
    const Case cases[] = {{"smooth true curve", ANTIALIAS, true}, {"hard polygon", NORMAL, false}};
    for (const Case &c : cases) {
        style.formStyle = c.form;
        ASSERT_EQ(Ellipse(10, 10, 12, 8, 0x3366CC), 0) << c.what;
        mvLayer *layer = Nth(Count());
        const LayerImage *image = layer->data[LAYERDATA_CURRENT];
        EXPECT_EQ(image->source.pixels == nullptr, c.alphaOnly) << c.what;
        EXPECT_EQ(layer->paletteOverride.transparentPen, c.alphaOnly ? 0x3366CC : -1) << c.what;
    }
}

// Flag 1 leaves the output alone; without it the shape is on the output at once.
TEST_F(ShapeLayers, FlagOneDoesNotComposite)
{
    ASSERT_EQ(Box(4, 4, 6, 6, 0xFF0000, DRAWSHAPE_NOCOMPOSITE), 0);
    EXPECT_EQ(Count(), 1);
    EXPECT_NE(Back(6, 6), 0xFF0000u);
    ASSERT_EQ(Box(30, 30, 6, 6, 0x00FF00), 0);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Back(32, 32), 0x00FF00u);
}

// Flag 16 fits the matrix to the shape and puts the layer at the given place.
TEST_F(ShapeLayers, FlagSixteenFitsAndInsertsAtThePosition)
{
    ASSERT_EQ(Box(4, 4, 6, 6, 0xFF0000), 0);
    ASSERT_EQ(Box(20, 4, 6, 6, 0x00FF00), 0);
    transform.targetWidth = 20;
    transform.targetHeight = 12;
    ShapeLayerContext at{nullptr, 1, 0};
    ASSERT_EQ(Box(10, 20, 10, 6, 0x0000FF, DRAWSHAPE_FORLAYERS, &at), 0);
    EXPECT_DOUBLE_EQ(transform.m0, 2.0);
    EXPECT_DOUBLE_EQ(transform.m3, 2.0);
    ASSERT_GE(Count(), 2);
    EXPECT_EQ(Data(Nth(1))->image.sourceWidth, 10);
}

// Flag 32 replaces the named layer's image instead of adding a layer.
TEST_F(ShapeLayers, FlagThirtyTwoReplacesTheImage)
{
    ASSERT_EQ(Box(4, 4, 6, 6, 0xFF0000), 0);
    mvLayer *layer = Nth(1);
    ShapeLayerContext ctx{layer, 0, 0};
    ASSERT_EQ(Box(4, 4, 16, 9, 0x00FF00, DRAWSHAPE_REPLACEIMAGE, &ctx), 0);
    EXPECT_EQ(Count(), 1);
    const LayerImage *image = layer->data[LAYERDATA_CURRENT];
    ASSERT_NE(image->source.pixels, nullptr);
    EXPECT_EQ(image->source.pixels->width, 16);
    EXPECT_EQ(image->source.pixels->height, 9);
}

TEST_F(ShapeLayers, EdgeIsClearUpToTen)
{
    struct Case {
        uint8_t value;
        uint32_t row;
        int32_t want;
    };
    for (const Case &c : {Case{10, 0, 1}, Case{11, 0, 0}, Case{10, 1, 1}, Case{11, 1, 0}, Case{0, 0, 1}}) {
        EngineBitmap *plane = gfx_AllocAlpha(5, 4, 1, nullptr, 0);
        ASSERT_NE(plane, nullptr);
        SetByte(plane, 1, 1, 255);  // inside counts for nothing
        if (c.row)
            SetByte(plane, 2, 3, c.value);
        else
            SetByte(plane, 4, 2, c.value);
        EXPECT_EQ(draw_EdgeIsClear(plane, 5, 4, c.row), c.want) << int(c.value) << " " << c.row;
        gfx_FreeAlpha(plane);
    }
}

struct Band {
    int32_t x = 0, y = 0, w = 0, h = 0;
    EngineBitmap *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    uint32_t isPens = 0;
    ~Band()
    {
        if (alpha)
            gfx_FreeAlpha(alpha);
        if (pens)
            gfx_FreePenPlane(pens);
        os_Free(palette);
    }
};

// A hard, opaque, filled box with a border of 3: a pen plane 6 pixels larger, all of it the band
// (the fill covers its middle), in the border colour.
TEST_F(ShapeLayers, FilledBoxBandIsAPenPlaneSixPixelsLarger)
{
    ASSERT_EQ(Box(10, 10, 20, 12, 0xFF0000), 0);
    mvLayer *layer = Nth(1);
    Band b;
    ASSERT_EQ(draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, 3, 255, 3,
                                      SHAPEBORDER_UNSCALED, &b.x, &b.y, &b.w, &b.h, &b.alpha, &b.pens, &b.palette,
                                      &b.isPens),
              0);
    ASSERT_EQ(b.isPens, 1u);
    ASSERT_NE(b.pens, nullptr);
    EXPECT_EQ(b.alpha, nullptr);
    EXPECT_EQ(b.w, 26);
    EXPECT_EQ(b.h, 18);
    EXPECT_EQ(b.x, -3);
    EXPECT_EQ(b.y, -3);
    EXPECT_EQ(b.palette[1], 0x00FF00u);
    for (auto [x, y] : {std::pair{0, 0}, {25, 17}, {1, 9}, {13, 9}})
        EXPECT_EQ(GetByte(b.pens, x, y), 1) << x << "," << y;
}

// An unfilled ellipse with a border of 1: the band is its outline stroked 2 thick, reaching one
// pixel beyond the shape's own one-pixel outline on either side (OpenCV draws a stroke of 2 over
// the centre pixel and one to each side).
TEST_F(ShapeLayers, UnfilledEllipseBandIsTheOutlineStrokedTwoThick)
{
    style.fillStyle = FILLNONE;
    ASSERT_EQ(Ellipse(10, 10, 15, 10, 0xFF0000), 0);
    mvLayer *layer = Nth(1);
    Band b;
    ASSERT_EQ(draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, 3, 255, 1,
                                      SHAPEBORDER_UNSCALED, &b.x, &b.y, &b.w, &b.h, &b.alpha, &b.pens, &b.palette,
                                      &b.isPens),
              0);
    ASSERT_NE(b.pens, nullptr);
    const int32_t mid = b.h / 2;
    int32_t x = 0;
    while (x < b.w && GetByte(b.pens, x, mid) != 1)
        x++;
    int32_t run = 0;
    while (x + run < b.w && GetByte(b.pens, x + run, mid) == 1)
        run++;
    EXPECT_EQ(b.x, -1);
    EXPECT_EQ(b.y, -1);
    EXPECT_EQ(b.w, 31 + 2);
    EXPECT_EQ(b.h, 21 + 2);
    // The shape's outline pixel of the middle row is band column -b.x.
    EXPECT_EQ(x, -b.x - 1);
    EXPECT_EQ(run, 3);
    // The middle stays the background.
    EXPECT_EQ(GetByte(b.pens, b.w / 2, mid), 0);
}

// In pen mode the band is the border pen over a plane of another pen, with the layer's palette.
TEST_F(ShapeLayers, PenModeDrawsTheBorderPen)
{
    style.fillStyle = FILLNONE;
    ASSERT_EQ(Ellipse(10, 10, 15, 10, 0xFF0000), 0);
    mvLayer *layer = Nth(1);
    layer->paletteMode = PALETTEMODE_PEN;
    for (int32_t pen : {7, 0}) {
        Band b;
        ASSERT_EQ(draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, pen, 255,
                                          1, SHAPEBORDER_UNSCALED, &b.x, &b.y, &b.w, &b.h, &b.alpha, &b.pens,
                                          &b.palette, &b.isPens),
                  0);
        ASSERT_NE(b.pens, nullptr);
        const int32_t background = pen == 0 ? 1 : 0;
        EXPECT_EQ(GetByte(b.pens, 0, 0), background) << pen;
        EXPECT_EQ(GetByte(b.pens, b.w / 2, b.h / 2), background) << pen;
        if (pen) {
            int32_t found = 0;
            for (int32_t x = 0; x < b.w; x++)
                found += GetByte(b.pens, x, b.h / 2) == pen;
            EXPECT_EQ(found, 2 * 3) << pen;  // both sides, as wide as in the test above
        }
    }
}

// Smoothing or transparency make an alpha band; a hard one holds the strength.
TEST_F(ShapeLayers, SmoothOrTransparentBandsAreAlphaPlanes)
{
    ASSERT_EQ(Box(10, 10, 20, 12, 0xFF0000), 0);
    mvLayer *layer = Nth(1);
    Band hard;
    ASSERT_EQ(draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, 3, 100, 2,
                                      SHAPEBORDER_UNSCALED, &hard.x, &hard.y, &hard.w, &hard.h, &hard.alpha,
                                      &hard.pens, &hard.palette, &hard.isPens),
              0);
    ASSERT_NE(hard.alpha, nullptr);
    EXPECT_EQ(hard.isPens, 0u);
    EXPECT_EQ(GetByte(hard.alpha, 0, 0), 100);
    EXPECT_EQ(GetByte(hard.alpha, hard.w - 1, hard.h - 1), 100);

    Data(layer)->style.formStyle |= ANTIALIAS;
    Band smooth;
    ASSERT_EQ(draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, 3, 255, 2,
                                      SHAPEBORDER_UNSCALED, &smooth.x, &smooth.y, &smooth.w, &smooth.h, &smooth.alpha,
                                      &smooth.pens, &smooth.palette, &smooth.isPens),
              0);
    ASSERT_NE(smooth.alpha, nullptr);
    EXPECT_EQ(GetByte(smooth.alpha, smooth.w / 2, smooth.h / 2), 255);
}

// Every allocation of a band may fail; nothing is left behind.
TEST_F(ShapeLayers, BandAllocationFailures)
{
    ASSERT_EQ(Box(10, 10, 20, 12, 0xFF0000), 0);
    mvLayer *layer = Nth(1);
    for (int32_t strength : {255, 100}) {
        int32_t rc = -1;
        uint32_t n = 1;
        for (; rc != 0 && n < 50; n++) {
            Band b;
            os_FailNthAlloc(n);
            rc = draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, 3,
                                         strength, 3, SHAPEBORDER_UNSCALED, &b.x, &b.y, &b.w, &b.h, &b.alpha, &b.pens,
                                         &b.palette, &b.isPens);
            os_FailNthAlloc(0);
            if (rc) {
                EXPECT_TRUE(rc == ERR_ALLOCALPHA || rc == ERR_ALLOCCHUNKY || rc == ERR_MEM) << rc;
                EXPECT_EQ(b.alpha, nullptr);
                EXPECT_EQ(b.pens, nullptr);
                EXPECT_EQ(b.palette, nullptr);
            }
        }
        EXPECT_EQ(rc, 0);
        EXPECT_GT(n, 2u);
    }
}

// Adding a shape layer may fail at every allocation: the code comes back and nothing leaks.
TEST_F(ShapeLayers, AddingFailsCleanly)
{
    std::vector<double> v = {0, 0, 20, 0, 10, 15, 0, 0};
    int32_t rc = -1;
    uint32_t n = 1;
    for (; rc != 0 && n < 100; n++) {
        os_FailNthAlloc(n);
        rc = draw_DrawPolygonShape(L, nullptr, &style, SHAPETYPE_POLYGON, 5, 5, 21, 16, 0, 0, 0, 0, 0, 0, v.data(), 4,
                                   0xFF0000, PALETTEMODE_REMAP, &transform, &tags, 0);
        os_FailNthAlloc(0);
        if (rc) {
            EXPECT_TRUE(rc == ERR_MEM || rc == ERR_BITMAP || rc == ERR_ALLOCMASK || rc == ERR_ALLOCALPHA) << rc;
            EXPECT_EQ(Count(), 0);
        }
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Count(), 1);
}

}  // namespace

namespace {

// A smooth rounded box of a newer applet gets its band from the outline rasteriser, centred on
// the image the layer shows.
TEST_F(ShapeLayers, SmoothRoundedBandComesFromTheOutlineRasteriser)
{
    style.formStyle = ANTIALIAS;
    ASSERT_EQ(Box(10, 10, 40, 24, 0xFF0000, 0, nullptr, 30, 30, 30, 30), 0);
    mvLayer *layer = Nth(1);
    Band b;
    ASSERT_EQ(draw_RenderShapeToLayer(layer, reinterpret_cast<ShapeLayerData *>(Data(layer)), 0x00FF00, 3, 255, 4,
                                      SHAPEBORDER_UNSCALED, &b.x, &b.y, &b.w, &b.h, &b.alpha, &b.pens, &b.palette,
                                      &b.isPens),
              0);
    ASSERT_NE(b.alpha, nullptr);
    EXPECT_EQ(b.isPens, 0u);
    // The band is the box grown by 4 on every side, centred on it.
    EXPECT_NEAR(b.w, 40 + 8, 1);
    EXPECT_NEAR(b.h, 24 + 8, 1);
    EXPECT_EQ(b.x, -(b.w - 40) / 2);
    EXPECT_EQ(b.y, -(b.h - 24) / 2);
    EXPECT_EQ(GetByte(b.alpha, b.w / 2, b.h / 2), 255);
    EXPECT_LT(GetByte(b.alpha, 0, 0), 255);  // a rounded corner
}

}  // namespace

namespace {

// Into a selected picture the shape only becomes a layer: its rectangle is marked for the redraw,
// nothing reaches the display yet.
TEST_F(ShapeLayers, OnASelectedPictureOnlyTheRectangleIsMarked)
{
    display->selection.targetType = SELTARGET_BGPIC;
    display->dirty.count = 0;
    ASSERT_EQ(Box(10, 12, 6, 5, 0xFF0000), 0);
    EXPECT_EQ(Count(), 1);
    ASSERT_EQ(display->dirty.count, 1);
    const DirtyRect &r = display->dirty.entries[0];
    EXPECT_EQ(r.x1, 10);
    EXPECT_EQ(r.y1, 12);
    EXPECT_EQ(r.x2, 15);
    EXPECT_EQ(r.y2, 16);
    EXPECT_NE(Back(12, 14), 0xFF0000u);
    display->selection.targetType = SELTARGET_DISPLAY;
}

}  // namespace
