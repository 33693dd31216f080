// The layer step and the effect-rectangle refresh in a real window: which path a step takes to the
// window, what reaches it, the fades a step sets on a styled layer, and the full refresh while a
// background transition runs.
#include <gtest/gtest.h>

#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/refresh_fixture.h"
#include "fx/fx.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/gfx_redraw.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/pixel/gfx_plane.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "vm/vm.h"

namespace {

// The layer covers columns 10 to 25 and rows 12 to 21 of the 64 by 48 picture, so background stays
// visible on every side. The tests read points such as (30, 30) or (7, 14) as places the layer
// does not reach.
constexpr int32_t W = 64, H = 48;
constexpr uint32_t kBackground = 0x204060;
constexpr int32_t LX = 10, LY = 12, LW = 16, LH = 10;

// The caller owns the bitmap. AddLayer hands it on to the layer, while a test that uses one as a
// step source frees it itself.
EngineBitmap *Filled(int32_t w, int32_t h, uint32_t colour)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EXPECT_NE(bm, nullptr);
    gfx_FillBitmapRect(bm, 0, 0, w, h, colour);
    return bm;
}

// Every pixel of its own colour.
EngineBitmap *Pattern(int32_t w, int32_t h, uint32_t tag)
{
    EngineBitmap *bm = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    // Red carries the column, green the row and blue the tag, so a shifted copy or the wrong
    // source shows up in the value. Pixel (2, 1) has red 27 and green 22. At 16 by 10 the largest
    // values are 144 and 110; beyond 28 columns or 23 rows a channel would spill into its
    // neighbour.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            gfx_WritePixel(bm, x, y, uint32_t((x + 1) * 9 << 16 | (y + 1) * 11 << 8 | tag), 0);
    return bm;
}

std::vector<uint32_t> Pixels(EngineBitmap *bm)
{
    std::vector<uint32_t> out;
    const int32_t w = int32_t(gfx_GetBitmapAttr(bm, BMATTR_WIDTH)), h = int32_t(gfx_GetBitmapAttr(bm, BMATTR_HEIGHT));
    // Goes row by row and drops the top byte, so two snapshots compare by colour alone.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.push_back(gfx_ReadPixel(bm, x, y, 0) & 0xFFFFFF);
    return out;
}

// Each test gets a fresh window, VM, picture and display with layers switched on. Drawing calls
// add to the inherited list of puts, so a test clears it, takes a step, calls Sync and only then
// looks at the list or the window.
class LayerStep : public mvtest::RefreshTest {
protected:
    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        ASSERT_TRUE(UseServer());
        picture = MakePicture(W, H, kBackground);
        display = MakeDisplay(picture);
        display->layersOn = 1;
        display->selection.targetType = SELTARGET_DISPLAY;
        Sync(display);
    }
    void TearDown() override
    {
        // This flag is a global and outlives the fixture, so it is cleared here whatever the test
        // did with it. The layers go next, while the picture and the VM they are freed through
        // still exist.
        fxBackgroundRunning = 0;
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        RefreshTest::TearDown();
        vm_CloseState(L);
    }

    // A layer showing its own picture at x, y (the layer's from now on), not drawn yet.
    mvLayer *AddLayer(EngineBitmap *frame, int32_t x, int32_t y, int32_t w, int32_t h, EngineBitmap *mask = nullptr)
    {
        // The counter gives every layer of a test its own id, starting at 1.
        ObjectId vid{int32_t(++layers), nullptr};
        // The insert call returns a status, and the new layer comes back through this pointer,
        // whose address is passed as an integer.
        mvLayer *made = nullptr;
        EXPECT_EQ(layer_AddImageLayer(L, OBJ_VIDEO, &vid, 0, 0, x, y, w, h, nullptr, nullptr, frame, mask, nullptr,
                                      nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&made)),
                  0);
        EXPECT_NE(made, nullptr);
        return made;
    }

    EngineBitmap *ImageOf(mvLayer *layer) { return layer->data[LAYERDATA_SCREEN]->source.pixels; }

    // A context of an effect on the layer, as a renderer holds it in the middle of its steps.
    TransitionContext Context(mvLayer *layer)
    {
        // Everything not set below stays zero, which means forward, with border fading and an
        // unscaled display; tests change only the fields they are about. Step 3 of 10 is what the
        // fade values expected further down rest on.
        TransitionContext ctx{};
        ctx.vm = L;
        ctx.layer = layer;
        ctx.kind = FXKIND_LAYER;
        ctx.effect = FX_HSTRIPES;
        ctx.x = LX;
        ctx.y = LY;
        ctx.width = LW;
        ctx.height = LH;
        ctx.transparentPen = -1;
        ctx.stepIndex = 3;
        ctx.stepCount = 10;
        ctx.layerMode = 1;
        return ctx;
    }

    // The whole picture composed and shown, as a forced refresh of everything does.
    void FullRefresh()
    {
        disp_RefreshAll(L, display, 0);
        Sync(display);
    }

    std::vector<unsigned long> Window() { return Read(display, 0, 0, W, H); }

    VMState *L = nullptr;
    mvtest::Picture *picture = nullptr;
    DisplayRecord *display = nullptr;
    int layers = 0;
};

TEST_F(LayerStep, AnOpaqueUncoveredLayerGoesStraightToTheWindow)
{
    mvLayer *layer = AddLayer(Pattern(LW, LH, 0x31), LX, LY, LW, LH);
    FullRefresh();
    // Taken after the full refresh, when the buffer already holds the layer. An unchanged buffer
    // after the step shows that the pixels went to the window without being composed first.
    const std::vector<uint32_t> back = Pixels(display->backBuffer.pixels);
    // The layer's own picture has 0x31 in blue, so blue alone tells step pixels from layer pixels.
    EngineBitmap *step = Pattern(LW, LH, 0x77);
    TransitionContext ctx = Context(layer);
    puts.clear();
    // The source offset (2, 1) matches the offset inside the layer, so window pixel (12, 13) must
    // show step pixel (2, 1).
    fx_DrawLayerStep(&ctx, step, 2, 1, LX + 2, LY + 1, 6, 4, LW, LH, nullptr, nullptr, nullptr, nullptr, 0);
    Sync(display);
    // Fatal on purpose, because the next line indexes the first put.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].Rect(), (std::array<int32_t, 4>{LX + 2, LY + 1, 6, 4}));
    EXPECT_EQ(Pixels(display->backBuffer.pixels), back) << "the back buffer is left as it was";
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 6; x++)
            EXPECT_EQ(At(display, LX + 2 + x, LY + 1 + y), gfx_ReadPixel(step, 2 + x, 1 + y, 0) & 0xFFFFFF);
    EXPECT_EQ(At(display, LX + 1, LY + 1), gfx_ReadPixel(ImageOf(layer), 1, 1, 0) & 0xFFFFFF) << "outside the area";
    gfx_FreePixelBitmap(step);
}

TEST_F(LayerStep, AnythingOverOrInTheLayerGoesThroughTheRedraw)
{
    // Each case sets one flag, so each condition has to force the redraw path by itself.
    struct Case {
        const char *what;
        bool mask, alpha, erase, clip, transparent, covered, bordered, pens;
    } cases[] = {
        {"masked", true, false, false, false, false, false, false, false},
        {"with alpha", false, true, false, false, false, false, false, false},
        {"erasing", false, false, true, false, false, false, false, false},
        {"clipped by a region", false, false, false, true, false, false, false, false},
        {"transparent", false, false, false, false, true, false, false, false},
        {"covered", false, false, false, false, false, true, false, false},
        {"bordered", false, false, false, false, false, false, true, false},
        {"pens with a transparent pen", false, false, false, false, false, false, false, true},
    };
    // A pen picture whose pen 0 is transparent, the other pens far from the layer's colours.
    EngineBitmap *pens = gfx_AllocPenPlane(LW, LH, 1);
    gfx_FillPlaneRect(pens, 2, 2, 6, 5, 1);
    static uint32_t palette[256] = {0x000000, 0xFF00FF};
    // The region ends at row 16, so of the layer's rows 12 to 21 only 12 to 15 remain visible.
    ClipRegion region{};
    region.x = 0;
    region.y = 0;
    region.width = W;
    region.height = LY + 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the layers of the previous case, so that neither its covering layer nor its border
        // or transparency carries over.
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        // Mask and alpha are made for every case but passed only where the case asks for them.
        // They are never attached to the layer.
        EngineBitmap *mask = gfx_AllocMask(nullptr, LW, LH, 1, nullptr, 0);
        gfx_FillMaskRect(mask, 0, 0, LW / 2, LH, MASKVISIBLE);
        EngineBitmap *alpha = gfx_AllocAlpha(LW, LH, 1, nullptr, 0);
        gfx_FillPlaneRect(alpha, 0, 0, LW, LH / 2, 255);
        mvLayer *layer = AddLayer(Pattern(LW, LH, 0x31), LX, LY, LW, LH);
        if (c.transparent)
            layer->transparency = 128;
        if (c.covered)
            AddLayer(Filled(4, 4, 0x00FF00), LX + 3, LY + 3, 4, 4);
        if (c.bordered) {
            layer->border.enabled = 1;
            layer->border.size = 1;
        }
        if (c.clip)
            layer->data[LAYERDATA_SCREEN]->clipRegion = &region;
        FullRefresh();
        // The layer's pixels are changed right after this without a refresh, so the window keeps
        // this state until the step itself draws.
        const std::vector<unsigned long> before = Window();
        // The layer's picture changes; the step shows the change.
        gfx_FillBitmapRect(ImageOf(layer), 0, 0, LW, LH, 0xC0A080);
        TransitionContext ctx = Context(layer);
        puts.clear();
        if (c.pens)
            ctx.transparentPen = 0;
        // On this path the window gets the layer as composed from its own image. Mask, alpha, pens
        // and the erase flag only decide the route, which is why the result can equal a full
        // redraw of a layer that knows nothing of them.
        fx_DrawLayerStep(&ctx, c.pens ? nullptr : ImageOf(layer), 0, 0, LX, LY, LW, LH, LW, LH, c.mask ? mask : nullptr,
                         c.alpha ? alpha : nullptr, c.pens ? pens : nullptr, c.pens ? palette : nullptr,
                         c.erase ? uint32_t(BLITSTEP_ERASE) : 0u);
        Sync(display);
        EXPECT_EQ(puts.size(), 1u);
        const std::vector<unsigned long> stepped = Window();
        EXPECT_NE(stepped, before);
        FullRefresh();
        EXPECT_EQ(stepped, Window()) << "the step shows what a full redraw shows";
        // The region is a local of this test, so the layer must let go of it before it is freed,
        // which happens in the next round or in TearDown.
        layer->data[LAYERDATA_SCREEN]->clipRegion = nullptr;
        gfx_FreeBitmapSet(nullptr, &mask, &alpha, nullptr, nullptr);
    }
    gfx_FreeBitmapSet(nullptr, nullptr, nullptr, &pens, nullptr);
}

TEST_F(LayerStep, ABorderFadesWithTheStepsUnlessTold)
{
    struct Case {
        const char *what;
        int32_t effect;
        uint32_t reverse, noBorderFade;
        // 77 is about three tenths of 255 and 180 about seven tenths, so a reversed effect fades
        // the border out. Effects fading by steps leave the shadow at 5. The crossfade group takes
        // both values from the context's fade level instead, where 99 gives 100.
        uint32_t border, shadow;  // expected; both start at 5
    } cases[] = {
        {"a wipe, step 3 of 10", FX_HSTRIPES, 0, 0, 77, 5},
        {"hiding", FX_REVEALRIGHT, 1, 0, 180, 5},
        {"crossfade", FX_CROSSFADE, 0, 0, 100, 100},
        {"fade", FX_FADE, 1, 0, 100, 100},
        {"blend", FX_BLEND, 0, 0, 100, 100},
        {"water 1", FX_WATER1, 0, 0, 100, 100},
        {"water 4", FX_WATER4, 0, 0, 100, 100},
        {"strudel", FX_STRUDEL, 0, 0, 100, 100},
        {"dissolve fades by steps", FX_DISSOLVE, 0, 0, 77, 5},
        {"sun fades by steps", FX_SUN, 0, 0, 77, 5},
        {"no border fade", FX_HSTRIPES, 0, 1, 5, 5},
        {"no border fade, crossfade", FX_CROSSFADE, 0, 1, 5, 5},
    };
    mvLayer *layer = AddLayer(Pattern(LW, LH, 0x31), LX, LY, LW, LH);
    layer->border.enabled = 1;
    layer->border.size = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The step writes its result into the layer, so both values are reset or a case could pass
        // on what the last one left.
        layer->borderOpacity = layer->shadowOpacity = 5;
        TransitionContext ctx = Context(layer);
        ctx.effect = c.effect;
        ctx.reverse = c.reverse;
        ctx.noBorderFade = c.noBorderFade;
        ctx.fadeLevel = 99;
        puts.clear();
        fx_DrawLayerStep(&ctx, ImageOf(layer), 0, 0, LX, LY, LW, LH, LW, LH, nullptr, nullptr, nullptr, nullptr,
                         BLITSTEP_SHOWNOW | BLITSTEP_STYLEONLY);
        Sync(display);
        EXPECT_EQ(layer->borderOpacity, c.border);
        EXPECT_EQ(layer->shadowOpacity, c.shadow);
        EXPECT_TRUE(puts.empty()) << "styles only: nothing reaches the window";
    }
    // A layer without border, shadow and filters keeps its fades.
    layer->border.enabled = 0;
    layer->borderOpacity = 5;
    TransitionContext ctx = Context(layer);
    // The same step would have set 77 on a bordered layer.
    fx_DrawLayerStep(&ctx, ImageOf(layer), 0, 0, LX, LY, LW, LH, LW, LH, nullptr, nullptr, nullptr, nullptr,
                     BLITSTEP_STYLEONLY);
    EXPECT_EQ(layer->borderOpacity, 5u);
}

TEST_F(LayerStep, ScaledDisplayShowsNothingWithoutShowNow)
{
    mvLayer *layer = AddLayer(Pattern(LW, LH, 0x31), LX, LY, LW, LH);
    mvLayer *covered = nullptr;
    Scale(display, W * 2, H * 2);
    FullRefresh();
    // The order matters: the covering layer is added in the second round and stays, so the direct
    // path has to come first.
    for (bool redraw : {false, true}) {
        SCOPED_TRACE(redraw ? "redraw path" : "direct path");
        if (redraw && !covered)
            covered = AddLayer(Filled(4, 4, 0x00FF00), LX + 3, LY + 3, 4, 4);
        // Each round has its own colour, so the back buffer check cannot pass on pixels from the
        // round before.
        EngineBitmap *step = Filled(LW, LH, redraw ? 0x112233 : 0x445566);
        TransitionContext ctx = Context(layer);
        ctx.scaledDisplay = 1;
        // The redraw composes the layer's own image and not the step bitmap, so the step has to be
        // in that image first.
        if (redraw)
            gfx_CopyPixels(step, 0, 0, ImageOf(layer), 0, 0, LW, LH);
        puts.clear();
        fx_DrawLayerStep(&ctx, step, 0, 0, LX, LY, LW, LH, LW, LH, nullptr, nullptr, nullptr, nullptr, 0);
        Sync(display);
        EXPECT_TRUE(puts.empty());
        // The back buffer holds the step all the same.
        EXPECT_EQ(gfx_ReadPixel(display->backBuffer.pixels, LX, LY, 0) & 0xFFFFFF, redraw ? 0x112233u : 0x445566u);
        puts.clear();
        fx_DrawLayerStep(&ctx, step, 0, 0, LX, LY, LW, LH, LW, LH, nullptr, nullptr, nullptr, nullptr,
                         BLITSTEP_SHOWNOW);
        Sync(display);
        EXPECT_FALSE(puts.empty());
        gfx_FreePixelBitmap(step);
    }
}

TEST_F(LayerStep, TheBlitShowsTheUnclippedRectangleOnlyWithAContext)
{
    mvLayer *layer = AddLayer(Pattern(LW, LH, 0x31), LX, LY, LW, LH);
    FullRefresh();
    EngineBitmap *src = Pattern(LW, LH, 0x55);
    EngineBitmap *image = ImageOf(layer);
    TransitionContext ctx = Context(layer);

    // No context: the layer image changes, the window does not.
    puts.clear();
    fx_BlitStepRect(src, 0, 0, image, nullptr, nullptr, nullptr, 0, 0, 4, 4, LW, LH, LW, LH, nullptr, nullptr, nullptr,
                    nullptr, -1, nullptr, 0);
    Sync(display);
    EXPECT_TRUE(puts.empty());
    EXPECT_EQ(gfx_ReadPixel(image, 1, 1, 0) & 0xFFFFFF, gfx_ReadPixel(src, 1, 1, 0) & 0xFFFFFF);

    // A negative source position shows nothing either.
    fx_BlitStepRect(src, -1, 0, image, nullptr, nullptr, nullptr, 0, 0, 4, 4, LW, LH, LW, LH, nullptr, nullptr,
                    nullptr, nullptr, -1, &ctx, 0);
    Sync(display);
    EXPECT_TRUE(puts.empty());

    // NOLAYERSTEP: drawn into the image, not shown.
    fx_BlitStepRect(src, 0, 0, image, nullptr, nullptr, nullptr, 0, 0, 4, 4, LW, LH, LW, LH, nullptr, nullptr, nullptr,
                    nullptr, -1, &ctx, BLITSTEP_NOLAYERSTEP);
    Sync(display);
    EXPECT_TRUE(puts.empty());

    // Clipped at the image's left edge: the step is still told the rectangle as asked.
    fx_BlitStepRect(src, 4, 2, image, nullptr, nullptr, nullptr, -3, 2, 8, 5, LW, LH, LW, LH, nullptr, nullptr,
                    nullptr, nullptr, -1, &ctx, 0);
    Sync(display);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].Rect(), (std::array<int32_t, 4>{LX - 3, LY + 2, 8, 5}));
    EXPECT_EQ(At(display, LX - 3, LY + 2), gfx_ReadPixel(src, 4, 2, 0) & 0xFFFFFF);
    gfx_FreePixelBitmap(src);
}

TEST_F(LayerStep, EffectRectangleIsShownFromTheBackgroundEvenInsideBeginRefresh)
{
    AddLayer(Pattern(LW, LH, 0x31), LX, LY, LW, LH);
    FullRefresh();
    // A non-layer renderer drew into the background buffer.
    gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, W, H, 0x806040);
    // Marks a refresh batch as open; the effect rectangles must reach the window regardless.
    display->refreshBatched = 1;
    puts.clear();
    fx_RefreshEffectRect(L, 2, 3, display, 2, 3, 20, 15);
    // Cut to the picture.
    fx_RefreshEffectRect(L, 60, 40, display, 60, 40, 10, 10);
    // Nothing left.
    fx_RefreshEffectRect(L, 70, 3, display, 70, 3, 5, 5);
    Sync(display);
    // Reset before the fatal check, which could otherwise leave the test with the batch still
    // open.
    display->refreshBatched = 0;
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].Rect(), (std::array<int32_t, 4>{2, 3, 20, 15}));
    EXPECT_EQ(puts[1].Rect(), (std::array<int32_t, 4>{60, 40, 4, 8}));
    // Straight from the background: the layer's pixels there are not shown.
    EXPECT_EQ(At(display, LX + 1, LY + 1), 0x806040u);
    EXPECT_EQ(At(display, 61, 41), 0x806040u);
    EXPECT_EQ(At(display, 30, 30), kBackground) << "outside the rectangles";
}

TEST_F(LayerStep, AFullRefreshDuringABackgroundTransitionShowsNoLayer)
{
    AddLayer(Filled(LW, LH, 0xE0E0E0), LX, LY, LW, LH);
    FullRefresh();
    // Without this the background seen later could just mean that the layer was never drawn.
    ASSERT_EQ(At(display, LX + 1, LY + 1), 0xE0E0E0u);
    fxBackgroundRunning = 1;
    FullRefresh();
    EXPECT_EQ(At(display, LX + 1, LY + 1), kBackground);
    EXPECT_EQ(At(display, LX + LW - 1, LY + LH - 1), kBackground);
    // The layer is only left out while the flag is set; it comes back without being added again.
    fxBackgroundRunning = 0;
    FullRefresh();
    EXPECT_EQ(At(display, LX + 1, LY + 1), 0xE0E0E0u);
}

TEST_F(LayerStep, TheLayerAnEffectShowsIsComposedOnceUnhidden)
{
    mvLayer *layer = AddLayer(Filled(LW, LH, 0xE0E0E0), LX, LY, LW, LH);
    struct Case {
        const char *what;
        uint32_t hidden, pending;
    } cases[] = {{"hidden", 1, 0}, {"selection pending", 0, 1}, {"both", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags are written every round. Either one alone keeps the layer out of the
        // composition, and the last case shows that a single unhide call lifts both.
        layer->hidden = c.hidden;
        layer->selectionPending = c.pending;
        FullRefresh();
        EXPECT_EQ(At(display, LX + 1, LY + 1), kBackground);
        fx_UnhideEffectLayer(layer);
        FullRefresh();
        EXPECT_EQ(At(display, LX + 1, LY + 1), 0xE0E0E0u);
    }
}

}  // namespace
