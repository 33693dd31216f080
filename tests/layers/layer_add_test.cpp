// The insertion pipeline on real layers: insert positions and the one write-back into the draw
// tags, which insertions draw themselves, names in use, hidden layers, layers drawn under
// SelectBGPic, and the object renderer's layer cases.
#include <cstring>
#include <string>

#include "fx/fx_transition.h"
#include "gfx/gfx_select.h"
#include "image/brush/brush_convert.h"
#include "layer_draw_fixture.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

// Tests that a drawn object turns into a layer at the right place in the list, and that it reaches
// the window at the right moment. Brushes are added first, because the layers refer to them.
// Layers are then made through the renderer (Draw), through Insert, or straight through the layer
// functions. Each outcome is read from the list (Order, Count, Nth), from the updates collected in
// windowUpdates, and from the composed pixels (Back, Compose).
class AddLayer : public DrawTest {
protected:
    // Layers a, b, c of brush 1 side by side, appended plainly.
    void ThreeLayers()
    {
        AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
        for (const char *name : {"a", "b", "c"}) {
            DrawTags t = Tags();
            std::strcpy(t.name, name);
            ASSERT_EQ(Draw(OBJ_BRUSH, 1, 2, 2, &t), 0);
        }
        // Drops the updates of the three setup draws, so that a test counts only those of the step
        // that follows.
        windowUpdates.clear();
    }

    std::string Order()
    {
        std::string s;
        // Positions count from 1, and the loop ends when Nth gives null past the last layer. A
        // layer without a name shows up as "?".
        for (int32_t i = 1; mvLayer *l = Nth(i); ++i)
            s += l->name ? l->name : "?";
        return s;
    }

    // A plain image layer of brush 1 named n, through the insertion itself.
    int32_t Insert(const char *name, intptr_t position, DrawTags *tags = nullptr)
    {
        DrawTags own = Tags();
        // Tags passed by the caller are used directly, not copied: the name is written into them,
        // and a changed insertPos can be read back after the call.
        DrawTags *t = tags ? tags : &own;
        std::strcpy(t->name, name);
        // The layer gets the same place and size as a, b and c, so list order alone decides which
        // one covers the others.
        return layer_AddImageLayer(L, OBJ_BRUSH, &id1, 0, 0, 2, 2, 4, 4,
                                   nullptr, t, nullptr, nullptr, nullptr, nullptr, nullptr, position, 0, 0);
    }

    ObjectId id1{1, nullptr};
};

TEST_F(AddLayer, InsertPositionsPlaceTheLayerAndOnlyAnInsertedOneIsDrawnAtOnce)
{
    // With three layers present, tag position 10 is lowered to 3 + 1 = 4 and stored in the tags.
    // The position argument is never written back: with argument 9 the tag stays 0. A layer put
    // before an existing one causes one window update of its own, an appended one none.
    struct Case {
        const char *what;
        intptr_t position;  // the insertion's argument
        int32_t tagPosition;
        const char *order;
        int32_t updates;    // window updates by the insertion itself
        int32_t tagsAfter;
    } cases[] = {
        {"tag position 1: backmost, drawn though covered", -1, 1, "nabc", 1, 1},
        {"argument 2", 2, 0, "anbc", 1, 0},
        {"tag position 10 appends as 4 and is written back", -1, 10, "abcn", 0, 4},
        {"tag position 4 appends", -1, 4, "abcn", 0, 4},
        {"argument -1 appends", -1, 0, "abcn", 0, 0},
        {"argument 0 appends", 0, 0, "abcn", 0, 0},
        {"argument beyond the list appends", 9, 0, "abcn", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ThreeLayers();
        DrawTags t = Tags();
        t.insertPos = c.tagPosition;
        ASSERT_EQ(Insert("n", c.position, &t), 0);
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(int32_t(windowUpdates.size()), c.updates);
        EXPECT_EQ(t.insertPos, c.tagsAfter);
        // Layers go before the brush they refer to. The brush must go too, since ThreeLayers adds
        // brush 1 again in the next round.
        layer_FreeAllLayers(L, picture, 0, 0);
        for (BrushNode *b : brushes) {
            brush_RemoveNode(b);
            gfx_FreeBitmapSetSlots(&b->bitmaps);
            os_Free(b);
        }
        // The nodes were just freed, so the list must not keep their pointers.
        brushes.clear();
    }
}

TEST_F(AddLayer, TheRendererWritesTheLoweredPositionBackIntoTheCallersTags)
{
    ThreeLayers();
    DrawTags t = Tags();
    // Same lowering as for a direct insertion: three layers exist, so 10 becomes 4.
    t.insertPos = 10;
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 30, 30, &t), 0);
    EXPECT_EQ(t.insertPos, 4);
    EXPECT_EQ(Count(), 4);
}

TEST_F(AddLayer, AnAppendedPlainLayerIsShownOnceByTheDrawAlone)
{
    AddBrush(1, 8, 6, Pattern(8, 6, 0x33));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 10, 12), 0);
    ASSERT_EQ(Count(), 1);
    ASSERT_EQ(windowUpdates.size(), 1u) << "the draw's own redraw, not a second one of the layer";
    const WindowUpdate &u = windowUpdates[0];
    EXPECT_EQ(u.dx, 10);
    EXPECT_EQ(u.dy, 12);
    EXPECT_EQ(u.width, 8);
    EXPECT_EQ(u.pixels[0], PatternAt(0, 0, 0x33));
    // Last pixel of the 8 x 6 brush drawn at 10,12: 10 + 7 = 17 and 12 + 5 = 17. Column 18 is the
    // first one outside.
    EXPECT_EQ(Back(17, 17), PatternAt(7, 5, 0x33));
    EXPECT_EQ(Back(18, 17), 0u) << "only the rectangle is composed";
}

TEST_F(AddLayer, ATransparentLayerIsMixedExactlyOnce)
{
    AddBrush(1, 8, 6, Filled(8, 6, 0xF0A010));
    DrawTags t = Tags();
    t.transparency = 128;
    t.effects = 1;  // as the tag reader marks a transparent draw
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 10, 12, &t), 0);
    EXPECT_EQ(windowUpdates.size(), 1u);
    EXPECT_EQ(Nth(1)->transparency, 128u);
    // Transparency 128 leaves the brush a weight of 255 - 128 = 127. A second mix would pull the
    // result further towards the brush colour, beyond the tolerance of 1 allowed for rounding.
    const uint32_t want = Mix(0xF0A010, kBackground, 127);
    for (int32_t y = 12; y < 18; ++y)
        for (int32_t x = 10; x < 18; ++x)
            ASSERT_TRUE(Near(Back(x, y), want, 1)) << std::hex << Back(x, y) << " at " << std::dec << x << "," << y;
    // Redrawn again from the background: still mixed once.
    ASSERT_EQ(gfx_RefreshDisplayRect(L, 0, 0, W, H, 0), 0);
    EXPECT_TRUE(Near(Back(12, 14), want, 1));
}

TEST_F(AddLayer, ANameInUseLeavesNoLayer)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    DrawTags t = Tags();
    std::strcpy(t.name, "hero");
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 0, 0, &t), 0);
    windowUpdates.clear();
    // The tags still carry "hero", so the second draw clashes with the first layer. It must fail
    // before anything is shown, hence the empty update list below.
    EXPECT_EQ(Draw(OBJ_BRUSH, 1, 20, 20, &t), ERR_NAMEUSED);
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(windowUpdates.empty());
    // The insertion itself, with bitmaps of its own: they go with the failure.
    EXPECT_EQ(layer_AddImageLayer(L, OBJ_BGPICPART, &id1, 0, 0, 0, 0, 4, 4, nullptr, &t, Filled(4, 4, 1), nullptr,
                                  nullptr, nullptr, nullptr, -1, 0, 0),
              ERR_NAMEUSED);
    EXPECT_EQ(Count(), 1);
}

TEST_F(AddLayer, AHiddenLayerIsNotDrawn)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    DrawTags t = Tags();
    t.hidden = 1;
    mvLayer *made = nullptr;
    // The last argument is the address of the pointer that receives the new layer, passed as an
    // integer.
    ASSERT_EQ(layer_AddImageLayer(L, OBJ_BRUSH, &id1, 0, 0, 5, 5, 4, 4, nullptr, &t, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 1, 0, reinterpret_cast<uintptr_t>(&made)),
              0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, Nth(1));
    EXPECT_EQ(made->hidden, 1u);
    EXPECT_TRUE(windowUpdates.empty()) << "put first, but hidden";
    // A full redraw shows that composing skips the hidden layer as well, not just the insertion's
    // own drawing.
    ASSERT_EQ(gfx_RefreshDisplayRect(L, 0, 0, W, H, 0), 0);
    EXPECT_EQ(Back(6, 6), kBackground);
}

TEST_F(AddLayer, UnderSelectBGPicOfTheShownPictureALayerWaitsForTheEndOfTheSelection)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    // Here id1 names the picture, not the brush; both have the number 1.
    ASSERT_EQ(gfx_BeginLayersSelection(L, &id1), 0);
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 5, 5), 0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Nth(1)->selectionPending, 1u);
    // Not composed while pending.
    EngineBitmap *during = Compose();
    EXPECT_EQ(At(during, 6, 6), kBackground);
    gfx_FreePixelBitmap(during);
    ASSERT_EQ(gfx_EndSelection(L, display, 0), 0);
    EXPECT_EQ(Nth(1)->selectionPending, 0u);
    EXPECT_EQ(Back(6, 6), 0xAA0000u) << "the end of the selection redraws what was collected";
}

TEST_F(AddLayer, TheRenderersBrushPartBecomesARealLayerAndItsRectangleIsRedrawn)
{
    AddBrush(1, 6, 4, Pattern(6, 4, 0x77));
    DrawTags tags = Tags();
    std::strcpy(tags.name, "hero");
    ASSERT_EQ(Draw(OBJ_BRUSHPART, 1, 7, 5, &tags, 1, 2, 3, 2), 0);
    ASSERT_EQ(Count(), 1);
    mvLayer *l = Nth(1);
    EXPECT_EQ(l->type, OBJ_BRUSHPART);
    EXPECT_STREQ(l->name, "hero");
    EXPECT_EQ(l->sourceId.id, 1);
    const LayerImage *rec = l->data[LAYERDATA_SCREEN];
    EXPECT_EQ(rec->partX, 1);
    EXPECT_EQ(rec->partY, 2);
    EXPECT_EQ(rec->screenX, 7);
    EXPECT_EQ(rec->screenY, 5);
    EXPECT_EQ(rec->screenWidth, 3);
    EXPECT_EQ(rec->screenHeight, 2);
    EXPECT_EQ(rec->source.pixels, nullptr) << "the layer refers to the brush";
    // The rectangle was composed from background and layers and shown once.
    ASSERT_EQ(windowUpdates.size(), 1u);
    EXPECT_EQ(windowUpdates[0].dx, 7);
    EXPECT_EQ(windowUpdates[0].width, 3);
    EXPECT_EQ(Back(7, 5), PatternAt(1, 2, 0x77));
    // The part starts at 1,2 in the brush and lands at 7,5, so screen 9,6 shows brush pixel 1 + 2,
    // 2 + 1 = 3,3.
    EXPECT_EQ(Back(9, 6), PatternAt(3, 3, 0x77));
    EXPECT_EQ(Back(10, 6), 0u) << "only the rectangle is composed";
}

TEST_F(AddLayer, ATransformedOrStyledDrawLeavesTheDrawingToTheLayer)
{
    AddBrush(1, 6, 4, Pattern(6, 4, 0x55));
    DrawTags effects = Tags();
    effects.effects = 1;
    effects.border.enabled = 1;
    effects.border.size = 1;
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 2, 2, &effects), 0);
    // No blit of the draw; the layer has a border, so it drew itself: one update.
    EXPECT_EQ(windowUpdates.size(), 1u);
    // The border of 1 does not cover the image: its corner pixel is still the brush's own.
    EXPECT_EQ(Back(2, 2), PatternAt(0, 0, 0x55));
}

// The offset is size times anchor with the fraction cut off: 5 x 0.9 = 4.5 gives 4, and 3 x 0.99 =
// 2.97 gives 2, where rounding would give 3. A line keeps 10,20 whatever its anchor.
TEST_F(AddLayer, AnchorOffsetsAreTruncatedProductsAndLinesTakeNone)
{
    struct Case {
        int32_t kind;
        double anchorX, anchorY;
        int32_t screenX, screenY;
    } cases[] = {
        {OBJ_BRUSH, 0.5, 0.5, 10 - 2, 20 - 1},  // 5 x 0.5 = 2.5, 3 x 0.5 = 1.5
        {OBJ_BRUSH, 1.0, 0.0, 10 - 5, 20},
        {OBJ_BRUSH, 0.9, 0.99, 10 - 4, 20 - 2},
        {OBJ_LINE, 0.5, 0.5, 10, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.anchorX << "," << c.anchorY);
        DrawTransform t;
        gfx_GetDefaultDrawTransform(&t);
        t.anchorX = c.anchorX;
        t.anchorY = c.anchorY;
        // A line's record is the shape record.
        auto *data = static_cast<LayerImage *>(os_Alloc(sizeof(ShapeDrawData), 1));
        data->x = 10;
        data->y = 20;
        data->sourceWidth = 5;
        data->sourceHeight = 3;
        mvLayer *l = nullptr;
        // Layers of earlier cases stay in the list, so each case checks the one returned in l. The
        // record is handed to the layer and not freed here.
        ASSERT_EQ(layer_AddLayer(L, c.kind, nullptr, 10, 20, 5, 3, &t, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, data, -1, LAYERINS_NODRAW, 0, -1, &l),
                  0);
        EXPECT_EQ(l->data[LAYERDATA_SCREEN]->screenX, c.screenX);
        EXPECT_EQ(l->data[LAYERDATA_SCREEN]->screenY, c.screenY);
        EXPECT_EQ(l->data[LAYERDATA_CURRENT]->anchoredX, c.screenX);
        EXPECT_EQ(l->anchorX, c.anchorX);
    }
}

TEST_F(AddLayer, WhileABackgroundTransitionRunsTheNewLayerIsNotDrawn)
{
    ThreeLayers();
    fxBackgroundRunning = 1;
    DrawTags t = Tags();
    // Position 1 would normally be drawn at once, so the missing update can only come from the
    // running transition.
    t.insertPos = 1;
    const int32_t rc = Insert("n", -1, &t);
    // Reset before the assertion, because a failing ASSERT leaves the test at once and the flag
    // would stay set.
    fxBackgroundRunning = 0;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Order(), "nabc");
    EXPECT_TRUE(windowUpdates.empty());
}

TEST_F(AddLayer, ConvertToBrushOfALayerTakesWhatTheLayerShows)
{
    AddBrush(1, 6, 4, Pattern(6, 4, 0x66));
    ASSERT_EQ(Draw(OBJ_BRUSH, 1, 3, 3), 0);
    const ObjectId layer{1, nullptr}, target{5, nullptr};
    ASSERT_EQ(brush_ConvertObjectToBrush(L, OBJ_LAYER, &layer, &target, 1, 0, 0, 0), 0);
    BrushNode *made = nullptr;
    ASSERT_EQ(brush_FindBrush(L, &target, &made, 0), 0);
    EXPECT_EQ(made->width, 6);
    EXPECT_EQ(made->height, 4);
    EXPECT_EQ(At(made->bitmaps.pixels, 5, 3), PatternAt(5, 3, 0x66));
    // Different pixel pointers show that the new brush holds a copy and does not share the source
    // brush's bitmap.
    EXPECT_NE(made->bitmaps.pixels, brushes[0]->bitmaps.pixels) << "a brush of its own";
    EXPECT_EQ(brush_FreeBrush(L, &target, 1), 0);
}

}  // namespace
