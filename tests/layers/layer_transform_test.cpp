// Transformed layers on a real picture: the decomposition of a matrix into rotation and scale,
// the records a transformed layer gets and what they show, their rebuild with its failures,
// copies of layer data, and the insertion of object layers and layer copies with their checks.
#include <cmath>
#include <cstring>

#include "core/player/plr_libregistry.h"
#include "gfx/graphics_lib.h"
#include "gfx/transform/gfx_transform.h"
#include "layer_draw_fixture.h"
#include "layers/async.h"
#include "layers/layer_remove.h"
#include "layers/layer_scale.h"
#include "layers/layer_transform.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

// Passed as a coordinate, this value asks for the centred position. It is resolved against the
// size of the inserted object, so it must not be mixed with ordinary offsets.
constexpr int32_t kCenter = -100000;

// Fixture for layers with a matrix. It adds the graphics library's state to the drawing fixture
// and offers a way to draw a brush with a transform, the way a drawing command would.
class Transformed : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        // The rotation steps live in the graphics library's tables.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(graphics_Init(L), 0);
        // Clears the globals table pushed for graphics_Init and whatever that call left, because
        // tests address the stack from index 1.
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // The drawing fixture is taken down first, then the library state that SetUp built on top
        // of it.
        DrawTest::TearDown();
        graphics_FreeState();
        plr_FreeLibraryRegistry();
    }

    // Shows brush id at x, y with the transform, as a drawing command with layers on.
    int32_t DrawWith(int32_t id, int32_t x, int32_t y, DrawTransform *t, DrawTags *tags = nullptr)
    {
        // The structure starts zeroed, so every argument not set here is null or 0.
        RenderObjectArgs a{};
        a.vm = L;
        a.type = OBJ_BRUSH;
        a.id.id = id;
        a.x = x;
        a.y = y;
        a.layer = -1;
        a.transform = t;
        a.tags = tags;
        return gfx_RenderStyledObjectArgs(&a);
    }

    static DrawTransform Rotated(double angle, double sx = 1.0, double sy = 1.0, double ax = 0.0, double ay = 0.0)
    {
        // Fills both descriptions of the transform, the scale and rotation fields and the four
        // matrix terms. They have to agree, because the layer code gets the whole structure.
        DrawTransform t;
        gfx_GetDefaultDrawTransform(&t);
        t.scaleX = sx;
        t.scaleY = sy;
        t.rotation = angle;
        t.anchorX = ax;
        t.anchorY = ay;
        // Writes four doubles in a row starting at m0. An angle of 90 gives x' = y, y' = -x, a
        // counter-clockwise turn on a screen whose y runs downwards.
        gfx_MakeTransformMatrix(&t.m0, 0, 0, 1, 1, sx, sy, angle);
        return t;
    }
};

TEST_F(Transformed, DecomposeRotationMatchesTheGraphicsCoresOwnSteps)
{
    // A row with decomposed 0 expects the transform untouched, so its wanted scale and angle are
    // not looked at. The rotation is never stored before the call, which means that a returned
    // angle was found from the matrix alone.
    struct Case {
        const char *what;
        double angle, sx, sy;       // made by the graphics core (ignored when explicit)
        const double *explicitM;    // or this matrix
        double nudge;               // multiplies the second term
        uint32_t decomposed;
        double wantX, wantY, wantAngle;
    };
    // A half turn with exact zeros off the diagonal, which the graphics core's own sine for 180
    // degrees need not give; the row after it therefore tests the computed version.
    static const double halfTurn[4] = {-1, 0, 0, -1};
    const Case cases[] = {
        {"a pure rotation", 30, 1, 1, nullptr, 1, 0, 1, 1, 30},
        {"no off-diagonal terms", 0, 0, 0, halfTurn, 1, 0, 1, 1, 0},
        {"rotate 180 at scale 1", 180, 1, 1, nullptr, 1, 0, 1, 1, 180},
        {"rotate 30 at (2, 3)", 30, 2, 3, nullptr, 1, 1, 2, 3, 30},
        {"rotate -90 at 1.5", -90, 1.5, 1.5, nullptr, 1, 1, 1.5, 1.5, -90},
        {"rotate 270 at 1.5", 270, 1.5, 1.5, nullptr, 1, 1, 1.5, 1.5, 270},
        {"rotate 90 at (2, 0.5)", 90, 2, 0.5, nullptr, 1, 1, 2, 0.5, 90},
        {"rotate -270 at 3", -270, 3, 3, nullptr, 1, 1, 3, 3, -270},
        {"rotate 200 at (0.5, 4)", 200, 0.5, 4, nullptr, 1, 1, 0.5, 4, 200},
        {"within the tolerance", 30, 2, 3, nullptr, 1.00002, 1, 2, 3, 30},
        {"a near miss", 30, 2, 3, nullptr, 1.0002, 0, 2, 3, 30},
        // Step 0 is the first that matches a full turn; the transform stays.
        {"a full turn at (2, 3)", 360, 2, 3, nullptr, 1, 0, 2, 3, 360},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DrawTransform t;
        gfx_GetDefaultDrawTransform(&t);
        if (c.explicitM)
            std::memcpy(&t.m0, c.explicitM, sizeof(double) * 4);
        else
            gfx_MakeTransformMatrix(&t.m0, 0, 0, 1, 1, c.sx, c.sy, c.angle);
        // The factor 1.00002 shifts the second term by 0.002 percent and still matches, 1.0002
        // shifts it by 0.02 percent and does not, so the tolerance lies between the two.
        t.m1 *= c.nudge;
        // Copied after the nudge, so it is exactly what the function is given.
        const DrawTransform before = t;
        EXPECT_EQ(layer_DecomposeRotation(&t), c.decomposed);
        if (c.decomposed) {
            // The scales are compared closely even in the nudged row: the small error in the
            // second term must not leak into the result.
            EXPECT_NEAR(t.scaleX, c.wantX, 1e-12);
            EXPECT_NEAR(t.scaleY, c.wantY, 1e-12);
            // The angle is compared exactly, because it is taken from a table of whole steps and
            // not calculated back.
            EXPECT_EQ(t.rotation, c.wantAngle);
        } else {
            EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
        }
        EXPECT_EQ(std::memcmp(&t.m0, &before.m0, sizeof(double) * 4), 0);  // the matrix stays
    }
}

TEST_F(Transformed, AQuarterTurnShowsTheBrushTurnedInARecordOfItsOwn)
{
    // Unequal sides and a different colour at each position make both the swapped size and a wrong
    // direction of turn visible.
    AddBrush(1, 10, 6, Pattern(10, 6, 0x11));
    DrawTransform t = Rotated(90);
    ASSERT_EQ(DrawWith(1, 20, 10, &t), 0);
    mvLayer *l = Nth(1);
    ASSERT_NE(l, nullptr);
    // The slots divide the work: CURRENT holds what was asked for, TRANSFORMED the turned image
    // and SCREEN what is shown. On an unscaled display the last two share one record.
    LayerImage *cur = l->data[LAYERDATA_CURRENT], *rec = l->data[LAYERDATA_SCREEN];
    ASSERT_NE(rec, cur);
    EXPECT_EQ(l->data[LAYERDATA_TRANSFORMED], rec);
    EXPECT_EQ(rec->screenWidth, 6);
    EXPECT_EQ(rec->screenHeight, 10);
    // The current data keeps the request and the untransformed size.
    EXPECT_EQ(cur->screenWidth, 10);
    EXPECT_EQ(cur->screenHeight, 6);
    // x' = y, y' = -x: the brush turns counter-clockwise on the screen.
    EngineBitmap *shown = Compose();
    // Source pixel x, y lands at y, 9 - x within the 6 x 10 record: 0, 0 goes to the bottom left
    // at 0, 9, and 9, 5 to the top right at 5, 0.
    const int32_t X0 = rec->screenX, Y0 = rec->screenY;
    for (int32_t y = 0; y < 6; y++)
        for (int32_t x = 0; x < 10; x++)
            ASSERT_EQ(At(shown, X0 + y, Y0 + (9 - x)), PatternAt(x, y, 0x11)) << x << "," << y;
    // The first pixel to the right of the record must be background, so the image is no wider than
    // the 6 it claims.
    EXPECT_EQ(At(shown, X0 + 6, Y0), kBackground);
    // Compose hands over a bitmap that the caller has to free.
    gfx_FreePixelBitmap(shown);
}

// Bit 4 of the mode suppresses the refresh: 4 and 6 rebuild silently, as an insertion needs that
// draws the layer itself afterwards, while 0 and 2 show the result at once.
TEST_F(Transformed, ARebuildIsShownOverTheOldAndTheNewAreaAndANewLayerIsLeftToItsInsertion)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    DrawTransform t = Rotated(90);
    ASSERT_EQ(DrawWith(1, 20, 10, &t), 0);
    mvLayer *l = Nth(1);
    struct Case {
        uint32_t mode;
        bool refreshed;
    };
    for (const Case c : {Case{4, false}, Case{6, false}, Case{0, true}, Case{2, true}}) {
        SCOPED_TRACE(c.mode);
        // Cleared in every round, so an update seen below belongs to this rebuild.
        windowUpdates.clear();
        // The pointer is compared and not followed, because the rebuild frees the record behind
        // it. Different addresses also mean that the new record was made while the old one still
        // existed.
        LayerImage *before = l->data[LAYERDATA_SCREEN];
        ASSERT_EQ(layer_BuildTransformedRecords(L, l, c.mode), 0);
        EXPECT_NE(l->data[LAYERDATA_SCREEN], before);  // a new record every time
        EXPECT_EQ(!windowUpdates.empty(), c.refreshed);
    }
}

TEST_F(Transformed, TheOnScreenRecordIsBuiltFromTheDisplaysFactors)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0x00AA00));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
    mvLayer *l = Nth(1);
    // Sizes and factors are set by hand here, without the scaling code, so that the build of the
    // records is tested by itself.
    display->input.layerScale = 1;
    display->scaledWidth = W * 2;
    display->scaledHeight = H * 2;
    display->input.scaleX = display->input.scaleY = 2.0;
    // Mode 1: only the on-screen record, at the scaled position and size.
    ASSERT_EQ(layer_BuildTransformedRecords(L, l, 1 | 4), 0);
    LayerImage *screen = l->data[LAYERDATA_SCREEN];
    EXPECT_NE(screen, l->data[LAYERDATA_CURRENT]);
    // The layer has no transform, so the slot for the unscaled result goes on sharing the current
    // record.
    EXPECT_EQ(l->data[LAYERDATA_TRANSFORMED], l->data[LAYERDATA_CURRENT]);
    EXPECT_EQ(screen->screenX, 8);
    EXPECT_EQ(screen->screenY, 12);
    EXPECT_EQ(screen->screenWidth, 16);
    EXPECT_EQ(screen->screenHeight, 8);
    // A rebuild of an untransformed layer on the scaled display builds the on-screen one again.
    ASSERT_EQ(layer_RebuildLayer(L, l, 0), 0);
    // The old on-screen record is gone by now; its address serves for the comparison alone.
    EXPECT_NE(l->data[LAYERDATA_SCREEN], screen);
    EXPECT_EQ(l->data[LAYERDATA_TRANSFORMED], l->data[LAYERDATA_CURRENT]);
    EXPECT_EQ(l->data[LAYERDATA_SCREEN]->screenWidth, 16);
    // The display is unscaled again before the fixture frees it.
    display->input.layerScale = 0;
    display->input.scaleX = display->input.scaleY = 1.0;
}

TEST_F(Transformed, TheNewRecordTakesOverTheImageHandleAndTransformedPlanesOfTheOldOne)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    DrawTransform t = Rotated(30);
    ASSERT_EQ(DrawWith(1, 20, 10, &t), 0);
    mvLayer *l = Nth(1);
    LayerImage *old = l->data[LAYERDATA_SCREEN];
    ASSERT_NE(old, l->data[LAYERDATA_CURRENT]);
    EngineBitmap *pens = gfx_AllocPenPlane(old->screenWidth, old->screenHeight, 1);
    EngineBitmap *alpha = gfx_AllocAlpha(old->screenWidth, old->screenHeight, 1, nullptr, 0);
    // From here the old record owns both planes. They are attached by hand, so the rebuild has
    // something to take over that the drawing did not make.
    old->transformed.pens = pens;
    old->transformed.alpha = alpha;
    // Mode 0 also refreshes, so the planes are used for drawing before they are looked at.
    ASSERT_EQ(layer_BuildTransformedRecords(L, l, 0), 0);
    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    ASSERT_NE(rec, old);
    // Taken over (the old record is freed without them, under ASan), then made anew at the
    // record's size for the drawing code to render into.
    ASSERT_NE(rec->transformed.pens, nullptr);
    ASSERT_NE(rec->transformed.alpha, nullptr);
    // The size is checked and not the address, since the allocator may hand out a freed block
    // again.
    EXPECT_EQ(rec->transformed.pens->width, rec->screenWidth);
}

// The build must be all or nothing: new records go into the slots after the last step that can
// fail, so a failure leaves the layer showing what it showed before.
TEST_F(Transformed, AFailedAllocationAtAnyStepLeavesTheOldRecords)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    DrawTransform t = Rotated(30, 2, 1);
    ASSERT_EQ(DrawWith(1, 20, 10, &t), 0);
    mvLayer *l = Nth(1);
    LayerImage *before[LAYERDATA_COUNT];
    // Saves the pointers of all slots; comparing them bytewise finds any slot that a failed build
    // has already replaced.
    std::memcpy(before, l->data, sizeof before);
    int32_t rc = 1;
    uint32_t n = 1;
    // Fails the first allocation, then the second and so on, until a build returns 0. The starting
    // value 1 of rc lets the loop begin, and the bound of 200 keeps it from running forever.
    for (; rc && n < 200; ++n) {
        os_FailNthAlloc(n);
        rc = layer_BuildTransformedRecords(L, l, 4);
        // Switched off right after the call, so no later allocation meets the failure.
        os_FailNthAlloc(0);
        if (rc) {
            EXPECT_EQ(std::memcmp(before, l->data, sizeof before), 0) << "allocation " << n;
        }
    }
    EXPECT_EQ(rc, 0);
    // A build that succeeds at the first try leaves n at 2 because of the final increment, so a
    // value above 2 proves at least one failure.
    EXPECT_GT(n, 2u);  // failures were met before the build went through
    EXPECT_NE(l->data[LAYERDATA_SCREEN], before[LAYERDATA_SCREEN]);
}

TEST_F(Transformed, ReinsertingWithTheLayersOwnTransformDoesNothing)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    DrawTransform t = Rotated(30);
    ASSERT_EQ(DrawWith(1, 20, 10, &t), 0);
    mvLayer *l = Nth(1);
    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    // Size and pixel pointer are kept, as a rebuild into the same record would replace the pixels
    // even though the record's address stayed.
    const int32_t w = rec->screenWidth;
    EngineBitmap *pixels = rec->source.pixels;
    windowUpdates.clear();
    // The transform passed is the layer's own, so there is nothing to change: the call reports
    // success, leaves the record alone and shows nothing.
    EXPECT_EQ(layer_ReinsertLayer(L, l, 0, nullptr, rec, nullptr, &l->transform, LAYERINS_INTORECORDS), 0);
    EXPECT_EQ(rec->source.pixels, pixels);
    EXPECT_EQ(rec->screenWidth, w);
    EXPECT_TRUE(windowUpdates.empty());
}

TEST_F(Transformed, ADeepCopyOfLayerDataOutlivesTheOriginal)
{
    auto *data = static_cast<LayerImage *>(os_Alloc(sizeof(LayerImage), 1));
    data->source.pixels = Pattern(5, 3, 0x22);
    data->borderPixels = Filled(7, 5, 0x00FF00);
    data->shadowMask = gfx_AllocAlpha(5, 3, 1, nullptr, 0);
    data->transformed.pixels = Filled(9, 9, 0x123456);
    data->partX = 2;
    data->partY = 1;
    data->sourceWidth = 5;
    struct Case {
        uint32_t dropPart, deep;
    };
    // All four combinations of the two flags. Dropping the part resets its position but keeps the
    // source size; a deep copy duplicates the bitmaps.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        LayerImage *copy = layer_CopyLayerData(L, OBJ_BRUSHPART, data, c.dropPart, c.deep);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->partX, c.dropPart ? 0 : 2);
        EXPECT_EQ(copy->sourceWidth, 5);
        EXPECT_EQ(copy->transformed.pixels, nullptr);  // rebuilt, never copied
        if (c.deep) {
            // The last pixel of the 5 x 3 image, at 4, 2, is compared, which a copy of too few
            // rows or columns would miss.
            ASSERT_NE(copy->source.pixels, nullptr);
            EXPECT_NE(copy->source.pixels, data->source.pixels);
            EXPECT_EQ(At(copy->source.pixels, 4, 2), PatternAt(4, 2, 0x22));
            ASSERT_NE(copy->borderPixels, nullptr);
            EXPECT_EQ(At(copy->borderPixels, 6, 4), 0x00FF00u);
            ASSERT_NE(copy->shadowMask, nullptr);
            EXPECT_EQ(copy->shadowMask->kind, BITMAP_ALPHA);
        } else {
            // A shallow copy gets null and not the original's pointers. Both records own their
            // bitmaps, so a shared one would be freed twice.
            EXPECT_EQ(copy->source.pixels, nullptr);
            EXPECT_EQ(copy->borderPixels, nullptr);
        }
        // Freed in each round while the original is still needed for the next one; a bitmap shared
        // by mistake would be gone by then.
        layer_FreeLayerData(L, OBJ_BRUSHPART, copy);
    }
    // For these two kinds the result is null, so a caller has to check it before use.
    EXPECT_EQ(layer_CopyLayerData(L, OBJ_LAYER, data, 0, 0), nullptr);
    EXPECT_EQ(layer_CopyLayerData(L, 2, data, 0, 0), nullptr);
    layer_FreeLayerData(L, OBJ_BRUSHPART, data);
}

TEST_F(Transformed, ACopiedPathOrShapeHasArraysOfItsOwn)
{
    auto *path = static_cast<PathDrawData *>(os_Alloc(sizeof(PathDrawData), 1));
    path->elementCount = 12;
    path->elements = os_Alloc(12, 1);
    std::memset(path->elements, 0x5A, 12);
    // The path owns two arrays of different sorts, raw element bytes and the dash lengths, each
    // with its own count.
    path->dashCount = 2;
    path->dashes = static_cast<double *>(os_Alloc(2 * sizeof(double), 1));
    path->dashes[1] = 4.5;
    PathDrawData *copy = layer_CopyPathLayerData(path);
    // The original goes before the copy is read, so an array that was merely shared would be read
    // after it was freed.
    layer_FreeLayerData(L, OBJ_VECTORPATH, &path->image);
    ASSERT_NE(copy, nullptr);
    // The last byte of the 12 is checked, which shows that the whole array was copied.
    EXPECT_EQ(static_cast<uint8_t *>(copy->elements)[11], 0x5A);
    EXPECT_EQ(copy->dashes[1], 4.5);
    layer_FreeLayerData(L, OBJ_VECTORPATH, &copy->image);

    auto *shape = static_cast<ShapeDrawData *>(os_Alloc(sizeof(ShapeDrawData), 1));
    shape->vertexCount = 3;
    // Three vertices are three pairs of coordinates, six doubles, so element 5 is the y of the
    // last one.
    shape->vertices = static_cast<double *>(os_Alloc(6 * sizeof(double), 1));
    shape->vertices[5] = 7.25;
    LayerImage *s = layer_CopyLayerData(L, OBJ_POLYGON, &shape->image, 0, 1);
    layer_FreeLayerData(L, OBJ_POLYGON, &shape->image);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<ShapeDrawData *>(s)->vertices[5], 7.25);
    layer_FreeLayerData(L, OBJ_POLYGON, s);
}

// The order is the selected output, then whether layers are on, then the position, then the kind.
// Rows carry later faults along to prove it: with layers off, the position -1 and the kind 99 are
// wrong too, and still ERR_NOLAYERS comes back.
TEST_F(Transformed, InsertingALayerChecksInItsOrder)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 0, 0), 0);
    BrushNode *brush = brushes[0];
    struct Case {
        const char *what;
        int32_t selection;     // the display's selection, 0 unchanged
        int32_t ownerKind;     // of the selected output
        uint32_t layersOn;
        int32_t position, kind;
        int32_t want;
    };
    const Case cases[] = {
        {"a selected brush", SELTARGET_PIXELS, OBJ_BRUSH, 1, -1, OBJ_BRUSH, ERR_SELECTBRUSH},
        {"a selected anim", SELTARGET_PIXELS, OBJ_ANIM, 1, -1, 99, ERR_SELECTANIM},
        {"a selected mask", MASK, OBJ_BRUSH, 1, -1, 99, ERR_SELECTMASK},
        {"a selected alpha channel", ALPHACHANNEL, OBJ_BRUSH, 1, -1, 99, ERR_SELECTALPHACHANNEL},
        {"layers off", 0, 0, 0, -1, 99, ERR_NOLAYERS},
        {"a negative position", 0, 0, 1, -1, 99, ERR_INVINSERT},
        {"an unknown kind", 0, 0, 1, 1, 99, ERR_WRONGUSAGE},
        {"a kind that cannot be inserted", 0, 0, 1, 1, OBJ_BOX, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A made-up output whose owner kind and node decide which error a selection gives.
        RenderTarget selected{};
        selected.ownerKind = c.ownerKind;
        selected.ownerNode = brush;
        if (c.selection) {
            display->selection.targetType = c.selection;
            disp_SetCurrentOutput(&selected);
        }
        display->layersOn = c.layersOn;
        const ObjectId id{1, nullptr};
        EXPECT_EQ(layer_InsertObjectLayer(L, c.position, c.kind, &id, 0, 0, 0, 0, 0, nullptr), c.want);
        // Done in every round, before selected goes out of scope: the current output must not
        // point to a target that no longer exists.
        display->selection.targetType = SELTARGET_DISPLAY;
        display->layersOn = 1;
        disp_SetCurrentOutput(&picture->target);
        // A refused insertion leaves the one layer drawn at the start.
        EXPECT_EQ(Count(), 1);
    }
}

TEST_F(Transformed, InsertedBrushLayersTakeTheirPositionAndResolveAgainstTheBrush)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    AddBrush(2, 10, 6, Filled(10, 6, 0x0000AA));
    // Two layers to insert among. Each round adds another, so the expected places grow with the
    // rows.
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 0, 0), 0);
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 30, 30), 0);
    const ObjectId two{2, nullptr};
    struct Case {
        const char *what;
        int32_t position;
        int32_t at;  // where the new layer is then
    };
    // Positions count from 1 at the back. The count is 4 when 0 is asked for, so the new layer
    // becomes number 5; 99 is then cut down to the next free place, 6.
    const Case cases[] = {
        {"first", 1, 1}, {"between", 2, 2}, {"0 means the front", 0, 5}, {"beyond the count", 99, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mvLayer *made = nullptr;
        ASSERT_EQ(layer_InsertObjectLayer(L, c.position, OBJ_BRUSH, &two, kCenter, kCenter, 0, 0, 0, &made), 0);
        EXPECT_EQ(Nth(c.at), made);
        EXPECT_EQ(made->sourceId.id, 2);
        // #CENTER against the brush's own size on the 64 x 48 picture.
        EXPECT_EQ(made->data[LAYERDATA_SCREEN]->screenX, (W - 10) / 2);
        // The picture is 64 x 48 and the brush 10 x 6, so the layer lies at 27, 21.
        EXPECT_EQ(made->data[LAYERDATA_SCREEN]->screenY, (H - 6) / 2);
    }
    // A hidden insert draws nothing.
    windowUpdates.clear();
    mvLayer *hidden = nullptr;
    // The two 1s before the last argument are the hidden flag and the note that it was given.
    ASSERT_EQ(layer_InsertObjectLayer(L, 1, OBJ_BRUSH, &two, 0, 0, 0, 1, 1, &hidden), 0);
    EXPECT_EQ(hidden->hidden, 1u);
    EXPECT_TRUE(windowUpdates.empty());
}

TEST_F(Transformed, ACopyOfALayerIsWholeOnItsOwn)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    DrawTags tags = Tags();
    std::strcpy(tags.name, "source");
    std::strcpy(tags.group, "g");
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 2, 2, &tags), 0);
    mvLayer *source = Nth(1);
    // The layer gets pixels and a palette of its own, which it owns from here on, so the copy has
    // something to duplicate.
    source->data[LAYERDATA_CURRENT]->source.pixels = Pattern(8, 4, 0x33);
    source->paletteOverride.palette = static_cast<uint32_t *>(os_Alloc(256 * sizeof(uint32_t), 1));
    source->paletteOverride.palette[3] = 0x445566;
    const ObjectId from{1, nullptr};
    mvLayer *copy = nullptr;
    // With OBJ_LAYER the id is the position of the layer to copy, and position 0 puts the copy in
    // front.
    ASSERT_EQ(layer_InsertObjectLayer(L, 0, OBJ_LAYER, &from, 0, 0, 0, 0, 0, &copy), 0);
    ASSERT_EQ(Nth(2), copy);
    // Name, groups and button belong to the one layer that was given them and are not taken along.
    EXPECT_EQ(copy->name, nullptr);
    EXPECT_EQ(copy->groups, nullptr);
    EXPECT_EQ(copy->button, nullptr);
    ASSERT_NE(copy->paletteOverride.palette, nullptr);
    EXPECT_NE(copy->paletteOverride.palette, source->paletteOverride.palette);
    EXPECT_EQ(copy->paletteOverride.palette[3], 0x445566u);
    // Without a transform or scaling the copy needs one record, which its slots share as in the
    // source.
    EXPECT_EQ(copy->data[LAYERDATA_SCREEN], copy->data[LAYERDATA_CURRENT]);
    EXPECT_NE(copy->data[LAYERDATA_CURRENT], source->data[LAYERDATA_CURRENT]);
    // Removing the source leaves the copy whole (ASan would see a use after free).
    layer_RemoveLayer(L, source, 1, nullptr, nullptr, 0);
    // With the source gone the copy moves down to position 1.
    ASSERT_EQ(Nth(1), copy);
    EXPECT_EQ(At(copy->data[LAYERDATA_CURRENT]->source.pixels, 7, 3), PatternAt(7, 3, 0x33));
}

TEST_F(Transformed, CopyingALayerFollowsItsHiddenRulesAndRefusals)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 2, 2), 0);
    Nth(1)->hidden = 1;
    struct Case {
        uint32_t hidden, given;
        uint32_t want;
    };
    // The source is hidden. Without a given flag the copy inherits that; a given flag wins,
    // whether it shows the copy or hides it.
    for (const Case c : {Case{0, 0, 1}, Case{0, 1, 0}, Case{1, 1, 1}}) {
        mvLayer *copy = nullptr;
        const ObjectId from{1, nullptr};
        ASSERT_EQ(layer_InsertObjectLayer(L, 0, OBJ_LAYER, &from, 0, 0, 0, c.hidden, c.given, &copy), 0);
        EXPECT_EQ(copy->hidden, c.want);
    }
    // Position 9 is beyond the four layers there are by now. For the source of a copy 0 does not
    // mean the front, as it does for the insertion place, but is out of range.
    const ObjectId beyond{9, nullptr}, none{0, nullptr};
    EXPECT_EQ(layer_InsertObjectLayer(L, 0, OBJ_LAYER, &beyond, 0, 0, 0, 0, 0, nullptr), ERR_LAYERRANGE);
    EXPECT_EQ(layer_InsertObjectLayer(L, 0, OBJ_LAYER, &none, 0, 0, 0, 0, 0, nullptr), ERR_LAYERRANGE);
    // The type is changed for one call, since that field decides the refusal, and set back because
    // the records are still those of a brush.
    Nth(1)->type = OBJ_MERGED;
    const ObjectId merged{1, nullptr};
    // This result is a code of its own and not one of the ERR_ values, so callers have to treat it
    // separately.
    EXPECT_EQ(layer_InsertObjectLayer(L, 0, OBJ_LAYER, &merged, 0, 0, 0, 0, 0, nullptr), LAYERCOPY_MERGED);
    Nth(1)->type = OBJ_BRUSH;
    // The source and the three copies; the refused calls added nothing.
    EXPECT_EQ(Count(), 4);
}

TEST_F(Transformed, ACopyOfATransformedLayerRebuildsItsTransformedImage)
{
    AddBrush(1, 10, 6, Pattern(10, 6, 0x44));
    DrawTransform t = Rotated(90);
    ASSERT_EQ(DrawWith(1, 20, 10, &t), 0);
    mvLayer *source = Nth(1);
    const ObjectId from{1, nullptr};
    mvLayer *copy = nullptr;
    ASSERT_EQ(layer_InsertObjectLayer(L, 0, OBJ_LAYER, &from, 0, 0, 0, 0, 0, &copy), 0);
    LayerImage *rec = copy->data[LAYERDATA_SCREEN];
    ASSERT_NE(rec, copy->data[LAYERDATA_CURRENT]);
    // The turned image is made anew for the copy, with its own record and pixels.
    ASSERT_NE(rec, source->data[LAYERDATA_SCREEN]);
    EXPECT_NE(rec->source.pixels, source->data[LAYERDATA_SCREEN]->source.pixels);
    EXPECT_EQ(rec->screenWidth, 6);
    EXPECT_EQ(rec->screenHeight, 10);
    // With the source removed, what Compose shows in this place can have come from the copy alone.
    layer_RemoveLayer(L, source, 1, nullptr, nullptr, 0);
    EngineBitmap *shown = Compose();
    // A quarter turn brings the brush's pixel 0, 0 to the bottom left, nine rows below the
    // record's top.
    EXPECT_EQ(At(shown, rec->screenX, rec->screenY + 9), PatternAt(0, 0, 0x44));
    gfx_FreePixelBitmap(shown);
}

}  // namespace

namespace {

// The display scales its layers by 2: the picture shown at 128 x 96, every layer on screen at
// twice its place and size.
class ScaledDisplay : public Transformed {
protected:
    void ScaleBy2()
    {
        // The sizes are all that is set here; the factors follow from them, 128 / 64 = 2, inside
        // layer_ScaleBGPicForDisplay.
        display->input.layerScale = 1;
        display->scaledWidth = W * 2;
        display->scaledHeight = H * 2;
        ASSERT_EQ(layer_ScaleBGPicForDisplay(L, display, picture, 1, nullptr), 0);
    }
    void TearDown() override
    {
        // Layer scaling is switched off first, so the base teardown does not work on a scaled
        // display.
        display->input.layerScale = 0;
        Transformed::TearDown();
    }
};

// Checks the scaled state as a whole, then its undoing: display factors, picture size, back buffer
// and the records of a plain and a turned layer have to change together in both directions.
TEST_F(ScaledDisplay, EveryLayerGetsItsOwnOnScreenRecordAndAResetReturnsToOne)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
    DrawTransform t = Rotated(90);
    ASSERT_EQ(DrawWith(1, 30, 10, &t), 0);
    ScaleBy2();
    EXPECT_EQ(display->input.scaleX, 2.0);
    // The picture remembers two sizes: shownWidth is the 128 on the screen, scaledWidth stays at
    // its own 64.
    EXPECT_EQ(picture->target.shownWidth, W * 2);
    EXPECT_EQ(picture->target.scaledWidth, W);
    ASSERT_NE(display->backBuffer.pixels, nullptr);
    EXPECT_EQ(display->backBuffer.pixels->width, W * 2);
    for (int32_t i = 1; i <= 2; i++) {
        mvLayer *l = Nth(i);
        SCOPED_TRACE(i);
        LayerImage *screen = l->data[LAYERDATA_SCREEN], *unscaled = l->data[LAYERDATA_TRANSFORMED];
        // On the scaled display even the plain layer needs a separate on-screen record.
        ASSERT_NE(screen, unscaled);
        // Position is allowed one pixel of rounding, since a turned layer's place need not double
        // exactly.
        EXPECT_NEAR(screen->screenX, unscaled->screenX * 2, 1);
        EXPECT_NEAR(screen->screenY, unscaled->screenY * 2, 1);
        // A turn at scale 2 is no copy: the raster gets the turned corners' extent plus one.
        EXPECT_NEAR(screen->screenWidth, unscaled->screenWidth * 2, i == 2 ? 2 : 0);
        EXPECT_NEAR(screen->screenHeight, unscaled->screenHeight * 2, i == 2 ? 2 : 0);
    }
    mvLayer *plain = Nth(1);
    // The plain layer is exact: 4 becomes 8 and the width 8 becomes 16.
    EXPECT_EQ(plain->data[LAYERDATA_SCREEN]->screenX, 8);
    EXPECT_EQ(plain->data[LAYERDATA_SCREEN]->screenWidth, 16);
    ASSERT_EQ(layer_ResetScaledImages(L, display, picture, 1), 0);
    for (int32_t i = 1; i <= 2; i++) {
        mvLayer *l = Nth(i);
        // Both layers go back to their unscaled record. For the turned one that is still a
        // separate one, for the plain one it is the current record, as checked after the loop.
        EXPECT_EQ(l->data[LAYERDATA_SCREEN], l->data[LAYERDATA_TRANSFORMED]);
    }
    EXPECT_EQ(plain->data[LAYERDATA_SCREEN], plain->data[LAYERDATA_CURRENT]);
    EXPECT_EQ(picture->target.shownWidth, W);
    EXPECT_EQ(display->backBuffer.pixels->width, W);
}

TEST_F(ScaledDisplay, AFailingBufferAllocationLeavesTheLayersUntouched)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
    ScaleBy2();
    mvLayer *l = Nth(1);
    LayerImage *screen = l->data[LAYERDATA_SCREEN];
    // The first allocation of the reset is the one that fails, before any layer has been changed,
    // so the on-screen record has to be the same one as before.
    os_FailNthAlloc(1);
    const int32_t rc = layer_ResetScaledImages(L, display, picture, 1);
    os_FailNthAlloc(0);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(l->data[LAYERDATA_SCREEN], screen);
    // Repeating the call succeeds, so the failure left nothing half done.
    ASSERT_EQ(layer_ResetScaledImages(L, display, picture, 1), 0);
    EXPECT_EQ(l->data[LAYERDATA_SCREEN], l->data[LAYERDATA_CURRENT]);
}

TEST_F(ScaledDisplay, ANewScaleRescalesTheImageLayersAndRestoresTheOutput)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 20, 6), 0);
    ScaleBy2();
    // Layer 1 stands for a merged one, whose picture the merging draws again.
    Nth(1)->type = OBJ_MERGED;
    // The new factors are set directly, because layer_RescaleBGPicLayers takes them from the
    // display and does not work them out.
    display->scaledWidth = W * 3;
    display->scaledHeight = H * 3;
    display->input.scaleX = display->input.scaleY = 3.0;
    // Rescaling has to select its own output while it works; an unrelated one set here shows that
    // the caller's selection comes back.
    RenderTarget other{};
    disp_SetCurrentOutput(&other);
    ASSERT_EQ(layer_RescaleBGPicLayers(L, display, picture), 0);
    EXPECT_EQ(disp_GetCurrentOutput(), &other);
    EXPECT_EQ(disp_GetCurrentDisplay(), display);
    disp_SetCurrentOutput(&picture->target);
    // 20 * 3 = 60 for the brush. The merged layer was passed over and still lies at 4 * 2 = 8.
    EXPECT_EQ(Nth(2)->data[LAYERDATA_SCREEN]->screenX, 60);
    EXPECT_EQ(Nth(1)->data[LAYERDATA_SCREEN]->screenX, 8);
    Nth(1)->type = OBJ_BRUSH;
    // As a brush again, layer 1 is now rescaled too: 4 * 3 = 12.
    ASSERT_EQ(layer_RescaleBGPicLayers(L, display, picture), 0);
    EXPECT_EQ(Nth(1)->data[LAYERDATA_SCREEN]->screenX, 12);
}

TEST_F(ScaledDisplay, AShadowOnTheScaledDisplayLiesTwiceAsFarAway)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    DrawTags tags = Tags();
    tags.shadow.enabled = 1;
    // With this direction the shadow falls equally far to the right and down, so a size of 4 moves
    // it by 4, 4 unscaled.
    tags.shadow.direction = 3;
    tags.shadow.size = 4;
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6, &tags), 0);
    ScaleBy2();
    mvLayer *l = Nth(1);
    LayerImage *screen = l->data[LAYERDATA_SCREEN];
    // The shadow's rectangle is grown by its blur radius on every side; its offset is that of its
    // middle.
    int32_t x, y, w, h;
    layer_GetShadowRect(L, l, screen, 0, &x, &y, &w, &h);
    // Half the extra width is the blur margin on one side, so adding it to x cancels the margin.
    // With a margin of r, x is 8 + 8 - r and w is 16 + 2r: 16 - r + r - 8 = 8, twice the 4 asked
    // for.
    EXPECT_EQ(x + (w - screen->screenWidth) / 2 - screen->screenX, 8);
    EXPECT_EQ(y + (h - screen->screenHeight) / 2 - screen->screenY, 8);
    // The flag 8 asks for the unscaled distance, so the same record gives 4.
    layer_GetShadowRect(L, l, screen, 8, &x, &y, &w, &h);
    EXPECT_EQ(x + (w - screen->screenWidth) / 2 - screen->screenX, 4);
    EXPECT_EQ(y + (h - screen->screenHeight) / 2 - screen->screenY, 4);
}

}  // namespace

namespace {

// Counted in a global because the callbacks are plain functions; the test sets it to 0 before the
// call it watches.
int32_t changedEvents = 0;
// Reports itself done at the first step, so the draw would end at once if it were ever run.
int32_t drawStep(void *, int32_t *done)
{
    *done = 1;
    return 0;
}
// Nothing is allocated for this draw, so nothing is to be freed.
void drawFree(void *, int32_t) {}
// Answers as a draw whose target is the layer passed as userdata: on ADEV_GETTARGET it writes that
// layer through the pointer in arg, and it counts ADEV_LAYERCHANGED when arg is the same layer.
int32_t drawEvent(int32_t code, uintptr_t arg, void *userdata)
{
    if (code == ADEV_GETTARGET)
        *reinterpret_cast<void **>(arg) = userdata;
    if (code == ADEV_LAYERCHANGED && reinterpret_cast<void *>(arg) == userdata)
        ++changedEvents;
    return 0;
}

// Three layers, three outcomes of the reset: the held one gets new planes at its new size, the
// held one that a draw targets is reported to that draw, and the free one gets neither.
TEST_F(ScaledDisplay, ALayerAnEffectHoldsGetsFreshPlanesAndADrawsLayerItsEvent)
{
    AddBrush(1, 8, 4, Filled(8, 4, 0xAA0000));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 20, 6), 0);
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 36, 6), 0);
    ScaleBy2();
    Nth(1)->rescale = 1;  // held by an effect
    Nth(2)->rescale = 1;  // and the target of a draw
    AsyncDraw *draw = nullptr;
    // Layer 2 is passed as userdata, through which drawEvent names it as the target.
    ASSERT_EQ(async_AddDraw(ADF_MOVEOBJECT, drawStep, nullptr, drawFree, drawEvent, Nth(2), &draw), 0);
    changedEvents = 0;
    ASSERT_EQ(layer_ResetScaledImages(L, display, picture, 0), 0);
    LayerImage *held = Nth(1)->data[LAYERDATA_SCREEN];
    EXPECT_EQ(held, Nth(1)->data[LAYERDATA_CURRENT]);
    // The effect renders into this plane, so it has to exist and fit the record after the reset.
    // The brush has no pens, so no pen plane is made.
    ASSERT_NE(held->transformed.pixels, nullptr);
    EXPECT_EQ(held->transformed.pixels->width, held->screenWidth);
    EXPECT_EQ(held->transformed.pens, nullptr);
    // Exactly one event: layer 1 is held as well, but no draw has it as its target.
    EXPECT_EQ(changedEvents, 1);
    EXPECT_EQ(Nth(2)->data[LAYERDATA_SCREEN]->transformed.pixels, nullptr);
    EXPECT_EQ(Nth(3)->data[LAYERDATA_SCREEN]->transformed.pixels, nullptr);
    // The draw still refers to layer 2, so it is freed before the teardown removes the layers.
    async_FreeAllDraws(L);
}

}  // namespace

namespace {

TEST_F(Transformed, ARecordThatHoldsThePartAloneOrTheWholePictureIsTurnedFromThePartsCorner)
{
    struct Case {
        const char *what;
        int32_t bitmapWidth, bitmapHeight;  // of the picture the layer holds
        int32_t partX, partY;
    };
    const Case cases[] = {
        {"a picture part with its layers: the part alone", 10, 6, 20, 12},
        {"the whole picture, as a video frame is held", 40, 30, 20, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A bitmap local to the round, which hides the fixture's member of the same name.
        EngineBitmap *picture = Pattern(c.bitmapWidth, c.bitmapHeight, 0x55);
        const ObjectId id{7, nullptr};
        DrawTransform t = Rotated(90);
        mvLayer *l = nullptr;
        // The layer shows a 10 x 6 part at 30, 10. The part position 20, 12 is the same in both
        // rows, although in the first the bitmap is no larger than the part and has no pixel
        // there.
        ASSERT_EQ(layer_AddImageLayer(L, OBJ_BGPICPART, &id, c.partX, c.partY, 30, 10, 10, 6, &t, nullptr, picture,
                                      nullptr, nullptr, nullptr, nullptr, -1, LAYERINS_NODRAW,
                                      reinterpret_cast<uintptr_t>(&l)),
                  0);
        LayerImage *rec = l->data[LAYERDATA_SCREEN];
        ASSERT_NE(rec, l->data[LAYERDATA_CURRENT]);
        EXPECT_EQ(rec->partX, 0);  // the turned picture is the part
        // A bitmap of exactly the part's size is read from 0, 0, a larger one from the part's
        // position.
        const int32_t fromX = c.bitmapWidth == 10 ? 0 : c.partX, fromY = c.bitmapHeight == 6 ? 0 : c.partY;
        // x' = y, y' = -x: the part's top-left corner ends at the bottom left.
        EXPECT_EQ(At(rec->source.pixels, 0, 9), PatternAt(fromX, fromY, 0x55));
        // The part's bottom right pixel 9, 5 ends at the top right. In the whole picture that is
        // pixel 29, 17, in the part alone 9, 5.
        EXPECT_EQ(At(rec->source.pixels, 5, 0), PatternAt(fromX + 9, fromY + 5, 0x55));
    }
}

}  // namespace
