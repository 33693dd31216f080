// The layer pass through the display redraw into an offscreen target, the image source of a
// layer, and the one blit of the pass under a shaped clip region.
#include <cstring>

#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_mask.h"
#include "layer_draw_fixture.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

// Composes pictures offscreen and checks single pixels, so nothing here needs a window. The first
// group appends layers with LAYERINS_NODRAW, which leaves all drawing to a later compose or redraw
// call, and then looks for the brush colour or kBackground at chosen spots. The second group skips
// the layer list and calls layer_BlitLayerPart straight on bitmaps, with or without a shaped
// region. Bitmaps a test composes or fills as targets are freed by that test, while those handed
// to AddBrush or to a layer are not freed here.
class ComposePass : public DrawTest {
protected:
    // A plain image layer of brush id at x, y, appended without drawing.
    mvLayer *Layer(int32_t type, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx = 0,
                   int32_t sy = 0, DrawTags *tags = nullptr)
    {
        ObjectId oid{id, nullptr};
        mvLayer *made = nullptr;
        // The new layer's address comes back through the last argument, a pointer passed as an
        // integer. The check is EXPECT because a fatal assertion cannot be used in a function that
        // returns a value, so the test continues after a failed add.
        EXPECT_EQ(layer_AddImageLayer(L, type, &oid, sx, sy, x, y, w, h, nullptr, tags, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&made)),
                  0);
        return made;
    }
};

TEST_F(ComposePass, ABrushPartLayerShowsItsBrushFromThePartOffsets)
{
    AddBrush(1, 20, 20, Pattern(20, 20, 0x44));
    // The layer is 5 by 4 at 10, 8 and starts at 6, 3 in the brush, so target pixel 12, 9 must
    // show brush pixel 8, 4.
    Layer(OBJ_BRUSHPART, 1, 10, 8, 5, 4, 6, 3);
    EngineBitmap *out = Compose();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            ASSERT_EQ(At(out, 10 + x, 8 + y), PatternAt(6 + x, 3 + y, 0x44)) << x << "," << y;
    // Column 15 is the first one right of the layer (10 + 5) and column 9 the last one left of it,
    // so a part drawn one pixel too wide or shifted shows here.
    EXPECT_EQ(At(out, 15, 8), kBackground);
    EXPECT_EQ(At(out, 9, 8), kBackground);
    gfx_FreePixelBitmap(out);
}

TEST_F(ComposePass, ALayerWithoutObjectAnswers1055AndIsLeftOut)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0x00FF00));
    mvLayer *l = Layer(OBJ_BRUSH, 1, 0, 0, 4, 4);
    // The type is changed only after the layer was added as a valid brush layer, which leaves the
    // type as the one thing wrong with it.
    l->type = OBJ_NOOBJECT;
    EngineBitmap *p, *m, *a, *pens;
    uint32_t *pal;
    int32_t depth, key, w, h;
    ImageHandle *img;
    EXPECT_EQ(layer_GetLayerImage(L, l, nullptr, -1, 3, &p, &m, &a, &pens, &pal, &depth, &key, &w, &h, &img),
              ERR_WRONGUSAGE);
    EngineBitmap *out = Compose();
    EXPECT_EQ(At(out, 1, 1), kBackground);
    gfx_FreePixelBitmap(out);
    // With the type valid again, the next compose can only fail on the missing brush 99.
    l->type = OBJ_BRUSH;
    // A layer whose brush is gone draws nothing either, and the pass goes on.
    l->sourceId.id = 99;
    // This layer comes after the broken one in the list, so its colour at 11, 11 shows that the
    // pass did not stop there.
    Layer(OBJ_BRUSH, 1, 10, 10, 4, 4);
    out = Compose();
    EXPECT_EQ(At(out, 1, 1), kBackground);
    EXPECT_EQ(At(out, 11, 11), 0x00FF00u);
    gfx_FreePixelBitmap(out);
}

TEST_F(ComposePass, TheImageOfABrushLayerIsTheBrushsAndItsOwnImageWinsWhenItHasOne)
{
    BrushNode *b = AddBrush(1, 4, 3, Filled(4, 3, 0x123456));
    mvLayer *l = Layer(OBJ_BRUSH, 1, 0, 0, 4, 3);
    EngineBitmap *p, *m, *a, *pens;
    uint32_t *pal;
    int32_t depth, key, w, h;
    ImageHandle *img;
    ASSERT_EQ(layer_GetLayerImage(L, l, nullptr, -1, 3, &p, &m, &a, &pens, &pal, &depth, &key, &w, &h, &img), 0);
    // The pointers are compared, not the pixels: the layer hands out the brush's own bitmap, so a
    // caller must not free it.
    EXPECT_EQ(p, b->bitmaps.pixels);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(depth, 32);
    // A picture part drawn with its layers owns a copy.
    ObjectId pid{1, nullptr};
    // The bitmap goes to the layer as its own image and is therefore not freed in this test.
    EngineBitmap *copy = Filled(2, 2, 0x654321);
    mvLayer *own = nullptr;
    ASSERT_EQ(layer_AddImageLayer(L, OBJ_BGPICPART, &pid, 3, 3, 20, 20, 2, 2, nullptr, nullptr, copy, nullptr, nullptr,
                                  nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&own)),
              0);
    ASSERT_EQ(layer_GetLayerImage(L, own, nullptr, -1, 0, &p, &m, &a, &pens, &pal, &depth, &key, &w, &h, &img), 0);
    EXPECT_EQ(p, copy);
    EXPECT_EQ(key, -1);
    EXPECT_EQ(depth, 0);
    int32_t type, tx, ty;
    double ax, ay;
    layer_GetLayerPlacement(own, &type, &ax, &ay, &tx, &ty);
    EXPECT_EQ(type, OBJ_BGPICPART);
    EXPECT_EQ(tx, 0);
}

TEST_F(ComposePass, RedrawFlagsChooseTheLayersAndTheirOpacity)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xF00000));
    DrawTags half = Tags();
    // Transparency counts the other way from opacity: 128 leaves 255 - 128 = 127, the weight in
    // the expected Mix below.
    half.transparency = 128;
    mvLayer *faded = Layer(OBJ_BRUSH, 1, 0, 0, 4, 4, 0, 0, &half);
    mvLayer *hidden = Layer(OBJ_BRUSH, 1, 10, 0, 4, 4);
    hidden->hidden = 1;
    mvLayer *plain = Layer(OBJ_BRUSH, 1, 20, 0, 4, 4);
    struct Case {
        const char *what;
        uint32_t flags;
        uint32_t transitionOf;  // 1 faded, 2 hidden, 4 plain
        uint32_t faded, hidden, plain;
    } cases[] = {
        {"a normal pass mixes and leaves the hidden out", 0, 0, Mix(0xF00000, kBackground, 127), kBackground,
         0xF00000},
        {"0x800 draws the transparent layer opaque", REDRAW_OPAQUE, 0, 0xF00000, kBackground, 0xF00000},
        {"0x80 draws only layers flagged for the transition, hidden ones too", REDRAW_LAYERSONLY, 2, kBackground,
         0xF00000, kBackground},
        {"0x80 with nothing flagged draws none", REDRAW_LAYERSONLY, 0, kBackground, kBackground, kBackground},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's bits are spread over the three layers. A value of 2 gives 0, 1, 0, so only
        // the hidden layer is flagged.
        faded->transition = c.transitionOf & 1;
        hidden->transition = (c.transitionOf >> 1) & 1;
        plain->transition = (c.transitionOf >> 2) & 1;
        // Each case gets a fresh target, so no pixel of the case before can satisfy a check. It is
        // already filled with kBackground, which is what a layer left out must leave.
        EngineBitmap *out = Filled(W, H, kBackground);
        RedrawOutput o{};
        o.pixels = out;
        o.boundsWidth = W;
        o.boundsHeight = H;
        ASSERT_EQ(gfx_RedrawDisplayRect(L, display, &picture->target, &o, 0, 0, W, H, c.flags | REDRAW_OUTPUTORIGIN),
                  0);
        // Only the faded layer is mixed, so only its pixel gets a tolerance of 1 for rounding; the
        // other two must match exactly.
        EXPECT_TRUE(Near(At(out, 1, 1), c.faded, 1)) << std::hex << At(out, 1, 1);
        EXPECT_EQ(At(out, 11, 1), c.hidden);
        EXPECT_EQ(At(out, 21, 1), c.plain);
        gfx_FreePixelBitmap(out);
    }
}

TEST_F(ComposePass, MaskedAndAlphaLayersComposeOverTheBackground)
{
    // A mask with the left column cleared; an alpha channel of 0, 64, 128, 255 by column.
    AddBrush(1, 4, 1, Filled(4, 1, 0xFFFFFF), MaskWith(4, 1, 1, 0, 3, 1));
    EngineBitmap *alpha = gfx_AllocAlpha(4, 1, 1, nullptr, 0);
    const uint8_t levels[4] = {0, 64, 128, 255};
    for (int32_t x = 0; x < 4; ++x)
        SetByte(alpha, x, 0, levels[x]);
    AddBrush(2, 4, 1, Filled(4, 1, 0xFFFFFF), nullptr, alpha);
    Layer(OBJ_BRUSH, 1, 0, 0, 4, 1);
    // The second layer lies on row 2, clear of the first on row 0, so neither result depends on
    // the other.
    Layer(OBJ_BRUSH, 2, 0, 2, 4, 1);
    EngineBitmap *out = Compose();
    EXPECT_EQ(At(out, 0, 0), kBackground);
    EXPECT_EQ(At(out, 1, 0), 0xFFFFFFu);
    // The alpha level is the weight of white: column 0 stays background, column 1 takes 64 parts
    // of 255, and column 3 is fully white.
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_TRUE(Near(At(out, x, 2), Mix(0xFFFFFF, kBackground, levels[x]), 1)) << x << " " << std::hex
                                                                                   << At(out, x, 2);
    gfx_FreePixelBitmap(out);
}

class BlitPart : public DrawTest {
protected:
    // A region of 8 x 8 at 4, 4 whose shape keeps the left half.
    ClipRegion *HalfRegion()
    {
        // The region is kept in the member for TearDown to free. A second call in one test would
        // overwrite the pointer and leak the first region.
        region = static_cast<ClipRegion *>(os_Alloc(sizeof(ClipRegion), 1));
        region->x = region->y = 4;
        region->width = region->height = 8;
        region->shape = MaskWith(8, 8, 0, 0, 4, 8);
        return region;
    }
    void TearDown() override
    {
        // Runs even when a fatal assertion has left the test early. The shape is freed first
        // because its pointer is stored in the region, and tests that made no region skip both.
        if (region) {
            gfx_FreeMask(region->shape);
            os_Free(region);
        }
        DrawTest::TearDown();
    }
    ClipRegion *region = nullptr;
};

TEST_F(BlitPart, ATransparentBlitUnderAShapeGoesThroughAScratchCopyAndKeepsToTheShape)
{
    EngineBitmap *source = Pattern(8, 8, 0x99);
    EngineBitmap *clipped = Filled(16, 16, kBackground);
    EngineBitmap *free = Filled(16, 16, kBackground);
    const LayerComposeTarget tc{clipped, nullptr, nullptr, nullptr, 0, -1};
    const LayerComposeTarget tf{free, nullptr, nullptr, nullptr, 0, -1};
    // The same blit runs twice, under the shape and without a region. The free result then serves
    // as the expected value inside the shape.
    layer_BlitLayerPart(L, source, 0, 0, &tc, 4, 4, 8, 8, 8, 8, 16, 16, nullptr, nullptr, nullptr, nullptr, -1, 100,
                        PALETTEMODE_REMAP, 0, 0, HalfRegion());
    layer_BlitLayerPart(L, source, 0, 0, &tf, 4, 4, 8, 8, 8, 8, 16, 16, nullptr, nullptr, nullptr, nullptr, -1, 100,
                        PALETTEMODE_REMAP, 0, 0, nullptr);
    int32_t inside = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            // The region starts at 4, 4 and its shape keeps 4 of 8 columns over all 8 rows, hence
            // x 4 to 7 and y 4 to 11, which is 4 * 8 = 32 pixels.
            const bool shaped = x >= 4 && x < 8 && y >= 4 && y < 12;
            if (shaped) {
                ASSERT_EQ(At(clipped, x, y), At(free, x, y)) << x << "," << y;
                // Without this check two untouched targets would also compare equal.
                ASSERT_NE(At(clipped, x, y), kBackground);
                inside++;
            } else {
                ASSERT_EQ(At(clipped, x, y), kBackground) << x << "," << y;
            }
        }
    EXPECT_EQ(inside, 32);
    // Transparency 100 leaves a weight of 255 - 100 = 155 for source pixel 0, 0, which lands at 4,
    // 4.
    EXPECT_TRUE(Near(At(free, 4, 4), Mix(PatternAt(0, 0, 0x99), kBackground, 155), 1));
    gfx_FreePixelBitmap(source);
    gfx_FreePixelBitmap(clipped);
    gfx_FreePixelBitmap(free);
}

TEST_F(BlitPart, WithoutItsScratchBitmapTheBlitDrawsNothing)
{
    EngineBitmap *source = Pattern(8, 8, 0x99);
    EngineBitmap *target = Filled(16, 16, kBackground);
    const LayerComposeTarget t{target, nullptr, nullptr, nullptr, 0, -1};
    // The region is built before the failure is armed, since its own allocation would otherwise be
    // the one that fails.
    ClipRegion *r = HalfRegion();
    os_FailNthAlloc(1);
    layer_BlitLayerPart(L, source, 0, 0, &t, 4, 4, 8, 8, 8, 8, 16, 16, nullptr, nullptr, nullptr, nullptr, -1, 100,
                        PALETTEMODE_REMAP, 0, 0, r);
    // Disarmed right after the blit, so that later allocations are not affected.
    os_FailNthAlloc(0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(At(target, x, y), kBackground) << x << "," << y;
    gfx_FreePixelBitmap(source);
    gfx_FreePixelBitmap(target);
}

TEST_F(BlitPart, AnOpaqueBlitWritesTheTargetsAlphaPlaneToo)
{
    EngineBitmap *source = Filled(4, 4, 0x00FF00);
    EngineBitmap *target = Filled(8, 8, 0);
    EngineBitmap *alpha = gfx_AllocAlpha(8, 8, 1, nullptr, 0);
    const LayerComposeTarget t{target, alpha, nullptr, nullptr, 0, -1};
    layer_BlitLayerPart(L, source, 0, 0, &t, 2, 2, 4, 4, 4, 4, 8, 8, nullptr, nullptr, nullptr, nullptr, -1, 0,
                        PALETTEMODE_REMAP, 0, 0, nullptr);
    EXPECT_EQ(At(target, 3, 3), 0x00FF00u);
    // The blit covers 2 to 5 on both axes: alpha becomes 255 inside it and stays 0 at 1, 1.
    EXPECT_EQ(GetByte(alpha, 3, 3), 255);
    EXPECT_EQ(GetByte(alpha, 1, 1), 0);
    gfx_FreeAlpha(alpha);
    gfx_FreePixelBitmap(source);
    gfx_FreePixelBitmap(target);
}

}  // namespace
