// Effects inside layers: the preparation of a layer's image, the replay of steps, the async
// draw's callbacks through the real async library and the context's teardown, on real layers of
// a display on the fixture's Xvfb.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "fx_bed.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/async.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_image.h"
#include "layers/layer_model.h"
#include "layers/layer_remove.h"
#include "vm/err/err_codes.h"

namespace {

// The index is the effect's number, so the order of the table has to follow the FX_ constants.
// Variants share a renderer: 0 to 6 are horizontal stripes, 7 to 13 vertical ones, 14 to 18 and 19
// to 23 the two kinds of blinds.
TransitionRenderer BandRenderer(int32_t effect)
{
    static const TransitionRenderer byId[38] = {
        fx_RenderHStripes, fx_RenderHStripes, fx_RenderHStripes, fx_RenderHStripes, fx_RenderHStripes,
        fx_RenderHStripes, fx_RenderHStripes, fx_RenderVStripes, fx_RenderVStripes, fx_RenderVStripes,
        fx_RenderVStripes, fx_RenderVStripes, fx_RenderVStripes, fx_RenderVStripes, fx_RenderHBlinds,
        fx_RenderHBlinds, fx_RenderHBlinds, fx_RenderHBlinds, fx_RenderHBlinds, fx_RenderVBlinds,
        fx_RenderVBlinds, fx_RenderVBlinds, fx_RenderVBlinds, fx_RenderVBlinds, fx_RenderVOpenCurtain,
        fx_RenderVCloseCurtain, fx_RenderHOpenCurtain, fx_RenderHCloseCurtain, fx_RenderBars,
        fx_RenderQuarters, fx_RenderRevealLeft, fx_RenderRevealRight, fx_RenderRevealTop,
        fx_RenderRevealBottom, fx_RenderVLines2, fx_RenderHLines2, fx_RenderHLines, fx_RenderVLines,
    };
    // Numbers outside the table give null. Start calls the renderer without a test, so an effect
    // handed to it must be one of these 38; the preparation alone does without a renderer.
    return effect >= 0 && effect < 38 ? byId[effect] : nullptr;
}

// The bytes of an 8-bit plane.
std::vector<uint8_t> PlaneBytes(EngineBitmap *plane, int32_t w, int32_t h)
{
    // Copies the rows without their padding, so pixel x, y lies at y * w + x. A plane that cannot
    // be locked gives an empty vector.
    std::vector<uint8_t> out;
    uint8_t *pixels = nullptr;
    int32_t bpr = 0;
    const uintptr_t token = gfx_LockBitmap(plane, &pixels, &bpr, 0);
    if (!token)
        return out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.push_back(pixels[size_t(y) * size_t(bpr) + size_t(x)]);
    gfx_UnlockBitmap(token);
    return out;
}

// Supplies what an effect on a layer needs. A test calls Stage for the window and the new
// picture's planes, AddLayer for the target, LayerContext and Start for the effect, and reads the
// outcome with Shown.
class FxLayer : public mvtest::FxBed {
protected:
    void TearDown() override
    {
        // The draws go first because their contexts still refer to the layers and borrow the
        // planes freed below. The layers follow, then the planes, and last the base's stage.
        async_FreeAllDraws(L);
        // Guards a test that ended before there was a picture.
        if (picture)
            layer_FreeAllLayers(L, &picture->node, 0, 0);
        gfx_FreeBitmapSet(nullptr, &newMask, &newAlpha, &newPens, nullptr);
        FxBed::TearDown();
    }

    void Stage(int32_t w, int32_t h)
    {
        MakeStage(w, h);
        display->layersOn = 1;
        newMask = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
        // The new picture's own mask leaves out its top-left pixel.
        gfx_FillMaskRect(newMask, 0, 0, w, h, MASKVISIBLE);
        gfx_FillMaskRect(newMask, 0, 0, 1, 1, MASKINVISIBLE);
        newAlpha = gfx_AllocAlpha(w, h, 1, nullptr, 0);
        // 200 is neither 255 nor 1, so a coverage copied from this plane can be told from one made
        // for an opaque picture or from a mask bit.
        gfx_FillPlaneRect(newAlpha, 0, 0, w, h, 200);
        gfx_FillPlaneRect(newAlpha, 0, 0, 1, 1, 0);
        newPens = gfx_AllocPenPlane(w, h, 1);
        // All pens are 5 while LayerContext names 7 as transparent. A 7 in a prepared plane was
        // therefore put there by the preparation and not copied from the picture.
        gfx_FillPlaneRect(newPens, 0, 0, w, h, 5);
        // A grey ramp in which the entry gives away its index: pen 5 is 0x050505, pen 255 is
        // 0xFFFFFF.
        for (uint32_t i = 0; i < 256; i++)
            palette[i] = 0x010101u * i;
    }

    // A layer over the effect area at its position among the layers (0 appends).
    mvLayer *AddLayer(int32_t w, int32_t h, int32_t position = 0)
    {
        // The layer's own picture is one flat colour, 0x102030, under a fully visible mask. That
        // tells it from the new picture, whose mask has a hole in the corner.
        EngineBitmap *pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        gfx_FillBitmapRect(pixels, 0, 0, w, h, 0x102030);
        EngineBitmap *mask = gfx_AllocMask(nullptr, w, h, 1, nullptr, 0);
        gfx_FillMaskRect(mask, 0, 0, w, h, MASKVISIBLE);
        // The counter goes up with each layer and is not reset when layers are freed, so ids do
        // not repeat within a test.
        ObjectId vid{++layers, nullptr};
        mvLayer *made = nullptr;
        // The new layer comes back through the address passed as the last argument.
        // LAYERINS_NODRAW adds it without drawing, so the window still shows what was there
        // before.
        EXPECT_EQ(layer_AddImageLayer(L, OBJ_VIDEO, &vid, 0, 0, mvtest::kFxMargin, mvtest::kFxMargin, w, h, nullptr,
                                      nullptr, pixels, mask, nullptr, nullptr, nullptr, position, LAYERINS_NODRAW,
                                      reinterpret_cast<uintptr_t>(&made)),
                  0);
        return made;
    }

    // Which extra plane of the new picture the context gets. WITHPENS also takes away the pixels;
    // OPAQUE adds nothing.
    enum Picture { WITHMASK, WITHALPHA, WITHPENS, OPAQUE };

    // An os_Alloc'd context for a layer effect whose phase 0 has not run yet.
    TransitionContext *LayerContext(mvLayer *layer, int32_t effect, int32_t speed, bool hide, Picture kind)
    {
        // Lives on the heap because it outlives this helper: the test hands it to
        // fx_FreeTransitionContext or to an async draw. The planes set below remain the fixture's.
        auto *ctx = static_cast<TransitionContext *>(os_Alloc(sizeof(TransitionContext), 1));
        *ctx = Context(effect, speed, FX_RANDOMPARAMETER);
        ctx->kind = hide ? FXKIND_HIDELAYER : FXKIND_LAYER;
        // A hide is the show run backwards: it starts with the whole picture and ends empty.
        ctx->reverse = hide;
        ctx->layer = layer;
        ctx->layerMode = 1;
        ctx->renderer = BandRenderer(effect);
        if (kind == WITHMASK)
            ctx->newMask = newMask;
        if (kind == WITHALPHA)
            ctx->newAlpha = newAlpha;
        if (kind == WITHPENS) {
            ctx->newPixels = nullptr;
            ctx->newPens = newPens;
            ctx->newPalette = palette;
            // No pixel has pen 7, so the whole pen picture is opaque and the pen serves just as
            // the background of a show.
            ctx->transparentPen = 7;
        }
        return ctx;
    }

    // Prepared and set up as the dispatcher leaves it before the first step.
    int32_t Start(TransitionContext *ctx)
    {
        ctx->layerPrepared = 1;
        if (int32_t err = fx_PrepareEffectLayer(ctx, 0))
            return err;
        // The call without a done pointer is phase 0, which plans the steps. The planes must be
        // prepared by then. From phase 1 on, a call draws one step and sets done with the last.
        if (int32_t err = ctx->renderer(ctx, nullptr))
            return err;
        ctx->phase = 1;
        return 0;
    }

    // What the layer image shows: per pixel its coverage and, where covered, its pixel or pen.
    std::vector<uint32_t> Shown(const TransitionContext *ctx)
    {
        // While an effect runs, the layer image's source holds the effect's planes and not the
        // layer's own, so this reads what the steps have drawn.
        const LayerImage *img = fx_EffectLayerImage(ctx->layer);
        std::vector<uint32_t> out;
        const TargetBitmaps &p = img->source;
        std::vector<uint8_t> alpha, pens;
        if (p.alpha)
            alpha = PlaneBytes(p.alpha, ctx->width, ctx->height);
        if (p.pens)
            pens = PlaneBytes(p.pens, ctx->width, ctx->height);
        for (int32_t y = 0; y < ctx->height; y++)
            for (int32_t x = 0; x < ctx->width; x++) {
                const size_t i = size_t(y) * size_t(ctx->width) + size_t(x);
                // Alpha counts before the mask, and an image with neither is covered everywhere.
                // The value is the alpha byte itself, or 0 or 1.
                const uint32_t cover = p.alpha ? alpha[i] : p.mask ? gfx_ReadPixel(p.mask, x, y, 1) : 1u;
                uint32_t colour = 0;
                // An uncovered pixel keeps colour 0, so two states compare equal even if their
                // hidden pixels differ. For a pen picture the colour is the pen's number.
                if (cover)
                    colour = p.pens ? pens[i] : gfx_ReadPixel(p.pixels, x, y, 0) & 0xFFFFFF;
                // Coverage goes into the top byte: alpha 200 over 0x102030 gives 0xC8102030, a
                // visible mask bit 0x01102030.
                out.push_back(cover << 24 | colour);
            }
        return out;
    }

    // Owned by the fixture and freed in TearDown; the contexts merely point at them.
    EngineBitmap *newMask = nullptr, *newAlpha = nullptr, *newPens = nullptr;
    uint32_t palette[256]{};
    int32_t layers = 0;
};

// ---- the preparation ----

TEST_F(FxLayer, PreparationGivesThePlanesThePictureAndTheEffectAsk)
{
    Stage(9, 4);
    // The first fields are the request, the last five the planes expected for it. Rows two and
    // three differ in async alone: the async one gets an effect alpha as well, the other does
    // without.
    struct Case {
        int32_t effect;
        Picture picture;
        bool hide, async;
        bool pens, alpha, effectAlpha, mask, effectMask;
    } cases[] = {
        {FX_HSTRIPES, WITHPENS, false, false, true, false, false, true, false},
        {FX_HSTRIPES, WITHALPHA, false, true, false, true, true, false, false},
        {FX_HSTRIPES, WITHALPHA, false, false, false, true, false, false, false},
        {FX_FADE, OPAQUE, false, true, false, true, true, false, false},
        {FX_CROSSFADE, WITHMASK, true, false, false, true, false, false, false},
        {FX_FADE, WITHPENS, false, false, true, false, false, true, false},
        {FX_HSTRIPES, WITHMASK, false, true, false, false, false, true, true},
        {FX_HSTRIPES, WITHMASK, false, false, false, false, false, true, false},
        {FX_HSTRIPES, OPAQUE, true, true, false, false, false, true, false},
        {FX_HOPENGATE, WITHMASK, false, true, false, false, false, false, false},
        {FX_PUSHBOTTOM, OPAQUE, false, false, false, false, false, false, false},
        {FX_SLIDELEFT, OPAQUE, false, false, false, false, false, false, false},
        {FX_CARDBOTTOM, OPAQUE, false, false, false, false, false, false, false},
        {FX_ZOOMIN, OPAQUE, false, false, false, false, false, false, false},
        {FX_TURNDOWNRIGHT, OPAQUE, false, false, false, false, false, false, false},
        {FX_PIXELZOOM2, OPAQUE, false, false, false, false, false, false, false},
        {FX_PIXELZOOM1, OPAQUE, false, false, false, false, false, true, false},
        {FX_SLIDEBOTTOM + 1, OPAQUE, false, false, false, false, false, true, false},  // SPIRAL
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("effect " + std::to_string(c.effect) + " picture " + std::to_string(c.picture) +
                     (c.hide ? " hiding" : "") + (c.async ? " async" : ""));
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        mvLayer *layer = AddLayer(areaW, areaH);
        ASSERT_NE(layer, nullptr);
        LayerImage *img = fx_EffectLayerImage(layer);
        // Copies the pointers, not the bitmaps. The preparation swaps the members of img->source,
        // and the copy is what the end of the test compares against.
        const TargetBitmaps own = img->source;
        TransitionContext *ctx = LayerContext(layer, c.effect, 1, c.hide, c.picture);
        // Has to be set before the preparation, which makes the extra effect planes for async
        // effects.
        ctx->async = c.async;
        ctx->layerPrepared = 1;
        ASSERT_EQ(fx_PrepareEffectLayer(ctx, 0), 0);
        const TargetBitmaps &p = img->source;
        // Holds for pens too: there the pixels are null while the layer's own are not.
        EXPECT_NE(p.pixels, own.pixels);
        EXPECT_EQ(p.pens != nullptr, c.pens);
        EXPECT_EQ(p.pixels != nullptr, !c.pens);
        EXPECT_EQ(p.alpha != nullptr, c.alpha);
        EXPECT_EQ(p.mask != nullptr, c.mask);
        EXPECT_EQ(ctx->effectAlpha != nullptr, c.effectAlpha);
        EXPECT_EQ(ctx->effectMask != nullptr, c.effectMask);
        // The three flags are up for as long as the effect holds the layer; the same three are
        // checked for 0 after the context is freed.
        EXPECT_EQ(layer->redrawSuppressed, 1u);
        EXPECT_EQ(layer->transition, 1u);
        EXPECT_EQ(layer->rescale, 1u);
        const std::vector<uint32_t> shown = Shown(ctx);
        for (int32_t i = 0; i < areaW * areaH; i++) {
            const uint32_t cover = shown[size_t(i)] >> 24;
            if (c.pens && !c.hide) {
                // A show starts from the transparent pen, under an empty mask.
                EXPECT_EQ(PlaneBytes(p.pens, areaW, areaH)[size_t(i)], 7u);
                // Pens and mask are checked separately because Shown reports no colour where the
                // mask is empty.
                EXPECT_EQ(cover, 0u);
            } else if (c.hide && (c.mask || c.alpha)) {
                // A hide starts from the whole picture and its own transparency.
                const bool corner = i == 0 && c.picture != OPAQUE;
                // The full value depends on the plane: 200 copied from the picture's alpha, 255 in
                // an alpha made for a picture without one, 1 in a mask. The hidden crossfade with
                // a mask thus expects 0 in the corner and 255 elsewhere.
                const uint32_t full = c.alpha && c.picture == WITHALPHA ? 200u : c.alpha ? 255u : 1u;
                EXPECT_EQ(cover, corner ? 0u : full) << i;
                // The uncovered corner has colour 0 in Shown whatever the pixel below it is, so
                // there is nothing to compare.
                if (!corner) {
                    EXPECT_EQ(shown[size_t(i)] & 0xFFFFFF, newWords[size_t(i)]) << i;
                }
            } else if (c.mask || c.alpha) {
                // A show begins empty. Effects prepared with pixels alone have no transparency to
                // look at and skip this.
                EXPECT_EQ(cover, 0u) << i;
            }
        }
        if (c.pens) {
            EXPECT_EQ(std::vector<uint32_t>(img->sourcePalette, img->sourcePalette + 256),
                      std::vector<uint32_t>(palette, palette + 256));
        }
        // Freeing the context also puts the layer's own bitmaps back, so img can be checked
        // against own afterwards.
        fx_FreeTransitionContext(ctx, 1);
        EXPECT_EQ(img->source.pixels, own.pixels);
        EXPECT_EQ(img->source.mask, own.mask);
        EXPECT_EQ(layer->redrawSuppressed, 0u);
        EXPECT_EQ(layer->transition, 0u);
        EXPECT_EQ(layer->rescale, 0u);
    }
}

// Fails the first allocation, then the second and so on, until a preparation needs fewer than n
// and succeeds. After each round the layer must have its own bitmaps back.
TEST_F(FxLayer, EachFailedAllocationOfThePreparationReturnsItsCodeAndLeaksNothing)
{
    Stage(9, 4);
    struct Case {
        int32_t effect;
        Picture picture;
        std::set<int32_t> codes;
    } cases[] = {
        {FX_HSTRIPES, WITHPENS, {ERR_ALLOCCHUNKY, ERR_MEM, ERR_ALLOCMASK}},
        {FX_HSTRIPES, WITHALPHA, {ERR_BITMAP, ERR_ALLOCALPHA}},
        {FX_HSTRIPES, WITHMASK, {ERR_BITMAP, ERR_ALLOCMASK}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture);
        std::set<int32_t> seen;
        for (uint32_t n = 1;; n++) {
            // Ends the loop should the preparation never succeed.
            ASSERT_LT(n, 100u);
            layer_FreeAllLayers(L, &picture->node, 0, 0);
            mvLayer *layer = AddLayer(areaW, areaH);
            LayerImage *img = fx_EffectLayerImage(layer);
            const TargetBitmaps own = img->source;
            TransitionContext *ctx = LayerContext(layer, c.effect, 1, false, c.picture);
            ctx->async = 1;
            ctx->layerPrepared = 1;
            // Armed directly before the preparation and disarmed right after, so that neither
            // making the layer and the context nor the clean-up is hit by the failure.
            os_FailNthAlloc(n);
            const int32_t err = fx_PrepareEffectLayer(ctx, 0);
            os_FailNthAlloc(0);
            // The context of a failed preparation is freed in the same way as a complete one,
            // whichever planes it got as far as making.
            fx_FreeTransitionContext(ctx, 0);
            EXPECT_EQ(img->source.pixels, own.pixels);
            EXPECT_EQ(img->source.mask, own.mask);
            if (!err)
                break;
            seen.insert(err);
        }
        // Compares whole sets: a code that did not turn up fails the test just as an unexpected
        // one does.
        EXPECT_EQ(seen, c.codes);
    }
}

// ---- the replay ----

TEST_F(FxLayer, AReplayedStepEqualsTheDrawnOne)
{
    Stage(11, 6);
    for (Picture kind : {WITHMASK, WITHALPHA, WITHPENS})
        for (bool hide : {false, true})
            for (int32_t effect = 0; effect <= FX_VLINES; effect++) {
                SCOPED_TRACE("effect " + std::to_string(effect) + " picture " + std::to_string(kind) +
                             (hide ? " hiding" : ""));
                layer_FreeAllLayers(L, &picture->node, 0, 0);
                ShowOld();
                mvLayer *layer = AddLayer(areaW, areaH);
                // A fixed seed for the setup that follows, so an effect that plans with std::rand
                // gets the same plan in each run and a failure can be repeated.
                std::srand(7);
                TransitionContext *ctx = LayerContext(layer, effect, FX_FASTSPEED, hide, kind);
                // Gives the context the effect planes, which record what the steps have revealed.
                // The check without force below reads effectMask.
                ctx->async = 1;
                ASSERT_EQ(Start(ctx), 0);
                // after[k] is the look after k steps. Entry 0 is the prepared state, so a run of
                // count steps leaves count + 1 entries.
                std::vector<std::vector<uint32_t>> after{Shown(ctx)};
                uint32_t done = 0;
                while (!done) {
                    ASSERT_EQ(ctx->renderer(ctx, &done), 0);
                    after.push_back(Shown(ctx));
                }
                const int32_t count = ctx->stepCount;
                ASSERT_EQ(int32_t(after.size()), count + 1);
                // From the end back to an earlier step, then forwards from there.
                for (int32_t n : {count / 2, 1, count - 1, 0, count}) {
                    ASSERT_EQ(fx_RestoreLayerStep(ctx, n, 1), 0);
                    EXPECT_EQ(ctx->stepIndex, n);
                    // The flag must be down again once the replay is over.
                    EXPECT_EQ(ctx->restoring, 0u);
                    EXPECT_EQ(Shown(ctx), after[size_t(n)]) << "step " << n;
                }
                // A re-preparation starts from fresh planes.
                const int32_t n = count / 2;
                ASSERT_EQ(fx_PrepareEffectLayer(ctx, 0), 0);
                // Marks the layer as changed for this one replay, which has to rebuild the step on
                // planes that the preparation has just made anew.
                ctx->layerChanged = 1;
                ASSERT_EQ(fx_RestoreLayerStep(ctx, n, 1), 0);
                ctx->layerChanged = 0;
                EXPECT_EQ(Shown(ctx), after[size_t(n)]) << "after the re-preparation";
                if (kind == WITHMASK && n > 0) {
                    // The same step without force rebuilds only the transparency.
                    LayerImage *img = fx_EffectLayerImage(layer);
                    // Spoils the transparency on purpose. The replay to the step already reached
                    // must then bring back the AND of the effect's mask and the picture's: a
                    // revealed pixel shows unless the picture's mask hides it, as in the corner.
                    gfx_FillMaskRect(img->source.mask, 0, 0, areaW, areaH, MASKVISIBLE);
                    ASSERT_EQ(fx_RestoreLayerStep(ctx, n, 0), 0);
                    for (int32_t y = 0; y < areaH; y++)
                        for (int32_t x = 0; x < areaW; x++)
                            ASSERT_EQ(gfx_ReadPixel(img->source.mask, x, y, 1),
                                      gfx_ReadPixel(ctx->effectMask, x, y, 1) & gfx_ReadPixel(newMask, x, y, 1))
                                << x << ", " << y;
                }
                fx_FreeTransitionContext(ctx, 1);
            }
}

}  // namespace

namespace {

// ---- through the async library ----

class FxAsync : public FxLayer {
protected:
    // A prepared effect on a new layer of the area, handed to the async library.
    AsyncDraw *Launch(int32_t effect, int32_t speed, bool hide, Picture kind, TransitionContext **out,
                      mvLayer **layerOut = nullptr)
    {
        // Does what the dispatcher does for an async effect: layer, context, preparation and
        // setup, then the hand-over. From there the draw owns the run, and tests advance it
        // through the library or ask it through Ask.
        mvLayer *layer = AddLayer(areaW, areaH);
        if (layerOut)
            *layerOut = layer;
        TransitionContext *ctx = LayerContext(layer, effect, speed, hide, kind);
        // Before Start, because the preparation inside it reads the flag.
        ctx->async = 1;
        EXPECT_EQ(Start(ctx), 0);
        AsyncDraw *draw = nullptr;
        EXPECT_EQ(fx_AddAsyncEffect(ctx, &draw), 0);
        *out = ctx;
        return draw;
    }

    // Calls the draw's callback directly, so a test sees the effect's own answer and not what the
    // library makes of it.
    static int32_t Ask(AsyncDraw *draw, int32_t code, uintptr_t arg = 0)
    {
        return draw->event(code, arg, draw->userdata);
    }
};

TEST_F(FxAsync, EachFrameIsOneStepAndASeekShowsTheStepAskedClamped)
{
    Stage(11, 6);
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hiding" : "showing");
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        TransitionContext *ctx = nullptr;
        AsyncDraw *draw = Launch(FX_VBLINDS8, FX_FASTSPEED, hide, WITHMASK, &ctx);
        ASSERT_NE(draw, nullptr);
        const int32_t count = ctx->stepCount;
        // The seeks below ask for step 2 and for count - 1, which have to be steps of the plan.
        ASSERT_GE(count, 3);
        EXPECT_EQ(Ask(draw, ADEV_NUMFRAMES), count);
        // Indexed by step as in the replay test, so a seek to s must look like after[s].
        std::vector<std::vector<uint32_t>> after{Shown(ctx)};
        for (int32_t i = 1; i <= count; i++) {
            ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
            EXPECT_EQ(Ask(draw, ADEV_CURFRAME), i);
            after.push_back(Shown(ctx));
        }
        EXPECT_EQ(draw->done, 1);
        // Pairs of the frame asked for and the step expected. Values below 0 end at 0 and values
        // past the plan at count; the order goes backwards and forwards.
        struct Seek {
            int32_t asked, shown;
        } seeks[] = {{2, 2}, {0, 0}, {count - 1, count - 1}, {-3, 0}, {1000000000, count}, {1, 1}};
        for (const Seek &s : seeks) {
            // The callback takes the frame by address, so it needs a variable.
            int32_t frame = s.asked;
            ASSERT_EQ(Ask(draw, ADEV_SEEKFRAME, reinterpret_cast<uintptr_t>(&frame)), 0);
            EXPECT_EQ(Ask(draw, ADEV_CURFRAME), s.shown) << s.asked;
            EXPECT_EQ(Shown(ctx), after[size_t(s.shown)]) << s.asked;
        }
        // Back at 0 a show is empty and a hide whole.
        int32_t zero = 0;
        ASSERT_EQ(Ask(draw, ADEV_SEEKFRAME, reinterpret_cast<uintptr_t>(&zero)), 0);
        if (!hide) {
            for (uint32_t word : Shown(ctx))
                ASSERT_EQ(word >> 24, 0u);
        }
        // Looks at pixel 1 because pixel 0 is the hole in the new picture's mask and stays
        // uncovered even in a whole hide.
        EXPECT_EQ(Shown(ctx)[1] >> 24, hide ? 1u : 0u);
        void *target = nullptr;
        ASSERT_EQ(Ask(draw, ADEV_GETTARGET, reinterpret_cast<uintptr_t>(&target)), 0);
        EXPECT_EQ(target, ctx->layer);
        // The argument switches the restoring mark on and off.
        EXPECT_EQ(Ask(draw, ADEV_INSTEP, 1), 0);
        EXPECT_EQ(ctx->restoring, 1u);
        EXPECT_EQ(Ask(draw, ADEV_INSTEP, 0), 0);
        EXPECT_EQ(ctx->restoring, 0u);
        EXPECT_EQ(Ask(draw, 9), 0);
        // Ends the draw while its layer still exists; the next round begins by freeing the layers.
        async_FreeAllDraws(L);
    }
}

TEST_F(FxAsync, EveryEndGivesTheLayerItsImageAndTheBusyWordBack)
{
    Stage(11, 6);
    struct Case {
        const char *what;
        int32_t kind;
        bool finish;  // the last frame, else CancelAsyncDraw after two
        // The state the layer must end in. A finished effect reaches its goal, a cancelled one
        // returns to the start: a cancelled show is hidden again, a cancelled hide visible. The
        // remove row's value is not looked at, since its layer is gone.
        uint32_t hidden;
    } cases[] = {
        {"finished show", FXKIND_LAYER, true, 0},
        {"finished hide", FXKIND_HIDELAYER, true, 1},
        {"cancelled show", FXKIND_LAYER, false, 1},
        {"cancelled hide", FXKIND_HIDELAYER, false, 0},
        {"finished remove", FXKIND_REMOVELAYER, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        ShowOld();
        TransitionContext *ctx = nullptr;
        mvLayer *layer = nullptr;
        AsyncDraw *draw = Launch(FX_HBLINDS8, FX_FASTSPEED, c.kind != FXKIND_LAYER, WITHMASK, &ctx, &layer);
        // Launch knows just show and hide. A remove is prepared as a hide and differs in what
        // happens at the end, so setting the kind afterwards is enough.
        ctx->kind = c.kind;
        LayerImage *img = fx_EffectLayerImage(layer);
        // The context keeps the layer's own bitmaps while the effect's are in place. They are
        // noted here because the context must not be read once the draw has ended.
        const EngineBitmap *ownPixels = ctx->heldPixels, *ownMask = ctx->heldMask;
        // Starts at 2 and is raised to 3 as the effect's share. Ending at 2 shows that one count
        // was given back, which a counter reset to 0 would not.
        uint32_t locked = 2;
        ctx->busyCounter = &locked;
        ++locked;
        ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
        ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
        if (c.finish) {
            while (!draw->done)
                ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
            // The call after the last step is the one that closes the draw; up to then it stays in
            // the library's list with done set.
            ASSERT_EQ(async_DrawNextFrame(L, draw, 1), 0);
        } else {
            // Cancelling after two frames, with steps still to come.
            async_FreeDrawChain(L, draw);
        }
        EXPECT_EQ(async_FirstDraw(), nullptr);
        EXPECT_EQ(locked, 2u);
        if (c.kind == FXKIND_REMOVELAYER) {
            // The layer went with the effect, so img and layer point at nothing and the round
            // stops here.
            EXPECT_EQ(layer_CountAllLayers(), 0);
            continue;
        }
        ASSERT_EQ(layer_CountAllLayers(), 1);
        EXPECT_EQ(img->source.pixels, ownPixels);
        EXPECT_EQ(img->source.mask, ownMask);
        EXPECT_EQ(layer->hidden, c.hidden);
        EXPECT_EQ(layer->transition, 0u);
        EXPECT_EQ(layer->redrawSuppressed, 0u);
        // The window shows the old picture where the layer is hidden; a finished show what the
        // effect drew (the layer's own picture when the dispatcher took it from the layer), a
        // cancelled hide the layer's own picture again.
        const size_t at = size_t(mvtest::kFxMargin + 1) * size_t(picW) + size_t(mvtest::kFxMargin + 1);
        const uint32_t want = c.hidden ? oldWords[at] : c.finish ? newWords[size_t(areaW + 1)] : 0x102030u;
        EXPECT_EQ(Frame()[at], want);
    }
}

// The layers engine's replacement of a layer by a new one (a restyle), sent as the style code
// sends it: the new layer just before the old one, then the broadcast.
TEST_F(FxAsync, AReplacedLayerGoesOnAtTheSameStepOrAtTheSameShareOfANewPlan)
{
    Stage(40, 5);
    struct Case {
        // The layer's new width, the steps drawn before and the step expected after. At width 40
        // there are 40 steps, at width 60 there are 60, so 10 done become 10 * 60 / 40 = 15.
        int32_t newWidth, done, wantIndex;
    } cases[] = {
        {40, 10, 10},
        {60, 10, 15},
        {60, 3, 4},  // 4.5 goes to the even neighbour
        {60, 1, 2},  // 1.5 too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.newWidth) + " after " + std::to_string(c.done));
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        TransitionContext *ctx = nullptr;
        mvLayer *old = nullptr;
        AsyncDraw *draw = Launch(FX_HSTRIPES2, 1, false, OPAQUE, &ctx, &old);
        ASSERT_EQ(ctx->stepCount, 40);
        const EngineBitmap *oldOwn = ctx->heldPixels;
        const EngineBitmap *effectMask = fx_EffectLayerImage(old)->source.mask;
        for (int32_t i = 0; i < c.done; i++)
            ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
        const std::vector<uint32_t> before = Shown(ctx);
        // Position 1 puts the new layer directly before the old one, where the effect looks for
        // the replacement; the check on node.prev makes sure of it.
        mvLayer *made = AddLayer(c.newWidth, areaH, 1);
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(reinterpret_cast<mvLayer *>(old->node.prev), made);
        // Sent while the old layer still exists, since the effect has to hand its own image back
        // to it before it is removed.
        EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERREPLACED, old), 0);
        EXPECT_EQ(ctx->layer, made);
        EXPECT_EQ(fx_EffectLayerImage(old)->source.pixels, oldOwn) << "the old layer has its own image back";
        EXPECT_EQ(old->transition, 0u);
        EXPECT_EQ(made->transition, 1u);
        EXPECT_EQ(Ask(draw, ADEV_CURFRAME), c.wantIndex);
        if (c.newWidth == areaW) {
            EXPECT_EQ(fx_EffectLayerImage(made)->source.mask, effectMask) << "the effect's planes moved along";
            // The same part is shown, now of the new layer's picture.
            const std::vector<uint32_t> shown = Shown(ctx);
            // The same pixels are covered as before, but their colour is now the new layer's
            // 0x102030, where the effect had drawn the new picture's before.
            for (size_t i = 0; i < shown.size(); i++)
                ASSERT_EQ(shown[i], before[i] >> 24 ? (1u << 24 | 0x102030u) : 0u) << i;
        } else {
            EXPECT_EQ(Ask(draw, ADEV_NUMFRAMES), 60);
            EXPECT_EQ(ctx->width, c.newWidth);
            // The new plan's first wantIndex stripes of 1 pixel are shown from both sides.
            const std::vector<uint32_t> shown = Shown(ctx);
            // In the first row, after 15 steps pixel 14 is covered and pixel 15 is not yet.
            EXPECT_EQ(shown[size_t(c.wantIndex - 1)] >> 24, 1u);
            EXPECT_EQ(shown[size_t(c.wantIndex)] >> 24, 0u);
        }
        // With the old layer gone, the remaining frames show that the effect no longer needs it.
        layer_RemoveLayer(L, old, 1, nullptr, nullptr, 1);
        while (!draw->done)
            ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
        // Read before the closing call, after which the context is gone.
        EngineBitmap *madeOwn = ctx->heldPixels;
        ASSERT_EQ(async_DrawNextFrame(L, draw, 1), 0);
        EXPECT_EQ(fx_EffectLayerImage(made)->source.pixels, madeOwn);
        EXPECT_EQ(made->transition, 0u);
    }
}

}  // namespace

namespace {

// ---- grabbing what the display shows ----

TEST_F(FxLayer, AGrabCopiesWhatTheDisplayShowsAndLeavesWhatLiesOutsideThePicture)
{
    Stage(9, 4);
    mvLayer *layer = AddLayer(areaW, areaH);
    ASSERT_NE(layer, nullptr);
    // Layers are added without drawing, so it has to be drawn and the display synced before the
    // window is read as the expected picture.
    ASSERT_EQ(layer_DrawLayer(L, layer, 0), 0);
    Sync(display);
    const std::vector<uint32_t> window = Frame();
    // The margin times picW + 1 is the pixel at margin, margin: the layer's top-left corner.
    ASSERT_EQ(window[size_t(mvtest::kFxMargin) * size_t(picW + 1)], 0x102030u) << "the layer is on the window";
    // The whole picture, one rectangle over the top-left corner, one over the bottom-right, one
    // inside and one fully outside. For the second, columns 0 and 1 and row 0 of the bitmap lie
    // outside the picture.
    struct Case {
        int32_t x, y, w, h;
    } cases[] = {{0, 0, picW, picH}, {-2, -1, 6, 5}, {picW - 3, picH - 2, 7, 6}, {2, 3, 4, 2}, {picW, 0, 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + " " + std::to_string(c.w) + " x " +
                     std::to_string(c.h));
        EngineBitmap *dst = gfx_AllocPixelBitmap(c.w, c.h, 0, nullptr);
        // Marks the pixels the grab does not write: they must still be 0xABCDEF afterwards.
        gfx_FillBitmapRect(dst, 0, 0, c.w, c.h, 0xABCDEF);
        // A context on the stack will do here, as it is used for the one call and not handed to
        // anything that frees it.
        TransitionContext ctx = Context(FX_HSTRIPES, 1, FX_RANDOMPARAMETER);
        ASSERT_EQ(fx_GrabDisplayRect(&ctx, dst, nullptr, c.x, c.y, c.w, c.h), 0);
        for (int32_t y = 0; y < c.h; y++)
            for (int32_t x = 0; x < c.w; x++) {
                const int32_t px = c.x + x, py = c.y + y;
                const bool on = px >= 0 && py >= 0 && px < picW && py < picH;
                ASSERT_EQ(gfx_ReadPixel(dst, x, y, 0) & 0xFFFFFF,
                          on ? window[size_t(py) * size_t(picW) + size_t(px)] : 0xABCDEFu)
                    << x << ", " << y;
            }
        gfx_FreePixelBitmap(dst);
    }
    // Without memory for its work bitmap nothing is copied, and the grab says so.
    EngineBitmap *dst = gfx_AllocPixelBitmap(4, 4, 0, nullptr);
    gfx_FillBitmapRect(dst, 0, 0, 4, 4, 0xABCDEF);
    TransitionContext ctx = Context(FX_HSTRIPES, 1, FX_RANDOMPARAMETER);
    // Armed after the target was allocated, so the failure hits the first allocation of the grab
    // itself.
    os_FailNthAlloc(1);
    EXPECT_EQ(fx_GrabDisplayRect(&ctx, dst, nullptr, 1, 1, 4, 4), ERR_BITMAP);
    os_FailNthAlloc(0);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            ASSERT_EQ(gfx_ReadPixel(dst, x, y, 0) & 0xFFFFFF, 0xABCDEFu);
    gfx_FreePixelBitmap(dst);
}

}  // namespace

namespace {

TEST_F(FxAsync, AFinishedShowOrHideOfABorderedLayerShowsItsWholeBounds)
{
    Stage(11, 6);
    for (int32_t kind : {int32_t(FXKIND_LAYER), int32_t(FXKIND_HIDELAYER)}) {
        for (uint32_t borderFx : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(kind) + (borderFx ? " borderFx" : ""));
            layer_FreeAllLayers(L, &picture->node, 0, 0);
            TransitionContext *ctx = nullptr;
            mvLayer *layer = nullptr;
            AsyncDraw *draw = Launch(FX_REVEALTOP, FX_FASTSPEED, kind == FXKIND_HIDELAYER, OPAQUE, &ctx, &layer);
            // The border is set once the effect is prepared and before its first frame, so the
            // steps are already drawn with it.
            layer->border.enabled = 1;
            layer->border.size = 2;
            layer->border.color = 0xFF0000;
            ctx->kind = kind;
            ctx->layerStyled = 1;
            ctx->borderFx = borderFx;
            // Stops at the last step without the closing call, so the test can make the finish
            // itself and still read the context.
            while (!draw->done)
                ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
            EXPECT_NE(layer->borderOpacity, 0u) << "the border fades with the steps";
            // Drops what the steps put on the window, leaving the puts of the finish.
            puts.clear();
            TransitionContext *held = ctx;
            fx_FinishAsyncEffect(held, 1);
            EXPECT_EQ(held->finished, 1u);
            if (kind == FXKIND_HIDELAYER) {
                EXPECT_EQ(layer->hidden, 1u);
                EXPECT_EQ(layer->borderOpacity, 0u);
            }
            int32_t x, y, w, h;
            // The bounds include the border, which lies outside the picture: with size 2 they
            // begin 2 pixels left of the margin. The last put has to cover this whole rectangle,
            // or parts of the border would remain stale.
            layer_GetLayerBounds(L, layer, nullptr, 0, &x, &y, &w, &h);
            EXPECT_EQ(x, mvtest::kFxMargin - 2);
            ASSERT_FALSE(puts.empty());
            EXPECT_EQ(puts.back().Rect(), (std::array<int32_t, 4>{x, y, w, h}));
            // The finish left the context alive; the draw gives it up here, before the next round
            // frees the layers.
            async_FreeAllDraws(L);
        }
    }
}

TEST_F(FxAsync, AChangedLayerOfTheSameSizeKeepsItsStepAndOtherLayersAreNotTheEffectsConcern)
{
    Stage(11, 6);
    TransitionContext *ctx = nullptr;
    mvLayer *layer = nullptr;
    AsyncDraw *draw = Launch(FX_HBLINDS8, FX_FASTSPEED, false, WITHMASK, &ctx, &layer);
    // A second layer at the same place, to show that the effect goes by the layer itself and not
    // by its position.
    mvLayer *other = AddLayer(areaW, areaH);
    for (int32_t i = 0; i < 3; i++)
        ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
    const std::vector<uint32_t> before = Shown(ctx);
    // Both events are sent to the draws but name a layer the effect does not hold, so its layer
    // and step must stay as they are.
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERCHANGED, other), 0);
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERREPLACED, other), 0);
    EXPECT_EQ(ctx->layer, layer);
    EXPECT_EQ(Ask(draw, ADEV_CURFRAME), 3);
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERCHANGED, layer), 0);
    EXPECT_EQ(ctx->layer, layer);
    EXPECT_EQ(Ask(draw, ADEV_CURFRAME), 3);
    EXPECT_EQ(draw->done, 0);
    // The picture is the layer's own again, whose mask has no hole in the corner: there what
    // the steps revealed shows.
    const std::vector<uint32_t> shown = Shown(ctx);
    // The corner was hidden by the new picture's mask before, so it cannot be compared with
    // before. Now the effect's mask alone decides.
    EXPECT_EQ(shown[0] >> 24, gfx_ReadPixel(ctx->effectMask, 0, 0, 1));
    // Coverage alone is compared, since the colours now come from another picture.
    for (size_t i = 1; i < shown.size(); i++)
        ASSERT_EQ(shown[i] >> 24, before[i] >> 24) << i;
}

TEST_F(FxAsync, AnEffectThatFailsInItsSetUpGivesEverythingBack)
{
    Stage(11, 6);
    mvLayer *layer = AddLayer(areaW, areaH);
    LayerImage *img = fx_EffectLayerImage(layer);
    const TargetBitmaps own = img->source;
    // Built by hand, because Launch expects the setup to succeed.
    TransitionContext *ctx = LayerContext(layer, FX_HBLINDS8, FX_FASTSPEED, false, WITHMASK);
    uint32_t locked = 1;
    ctx->busyCounter = &locked;
    ++locked;
    ctx->layerPrepared = 1;
    ASSERT_EQ(fx_PrepareEffectLayer(ctx, 0), 0);
    // Armed after the preparation, so it is the renderer's own setup that fails while the layer
    // already holds the effect's planes.
    os_FailNthAlloc(1);
    EXPECT_EQ(ctx->renderer(ctx, nullptr), ERR_MEM);
    os_FailNthAlloc(0);
    // Has to undo the preparation although no step was drawn: the count goes back from 2 to 1 and
    // the layer gets its bitmaps again.
    fx_FreeTransitionContext(ctx, 0);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(img->source.pixels, own.pixels);
    EXPECT_EQ(img->source.mask, own.mask);
    EXPECT_EQ(layer->hidden, 1u) << "a show that never ran leaves its layer hidden";
}

}  // namespace

namespace {

TEST_F(FxAsync, AScrollOverTheDisplayFollowsItsLayerAndACroppedOneCannotGoOn)
{
    Stage(11, 6);
    mvLayer *old = AddLayer(areaW, areaH);
    // Made without LayerContext and without a preparation: this effect draws over the display and
    // holds none of the layer's planes, so it has just the layer pointer to keep up to date.
    auto *ctx = static_cast<TransitionContext *>(os_Alloc(sizeof(TransitionContext), 1));
    *ctx = Context(FX_SCROLLLEFT, FX_FASTSPEED, FX_RANDOMPARAMETER);
    ctx->kind = FXKIND_LAYER;
    ctx->layer = old;
    AsyncDraw *draw = nullptr;
    ASSERT_EQ(fx_AddAsyncEffect(ctx, &draw), 0);
    // Placed before the old layer, as in a replacement.
    mvLayer *made = AddLayer(areaW, areaH, 1);
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERREPLACED, old), 0);
    EXPECT_EQ(ctx->layer, made);
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERCHANGED, made), 0);
    EXPECT_EQ(draw->done, 0);
    // With a cropped picture a change of the layer cannot be followed. The broadcast itself still
    // returns 0; the failure shows in the draw's done and in the two marks on the context.
    ctx->visibleCrop = 1;
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERCHANGED, made), 0);
    EXPECT_EQ(draw->done, 1) << "ERR_INTERNAL sets the draw's error flag";
    EXPECT_EQ(ctx->skipLayerRedraw, 1u);
    EXPECT_EQ(ctx->cropRestored, 1u);
}

TEST_F(FxAsync, AReplacementWhoseNewPlanesCannotBeMadeLeaksNothing)
{
    Stage(40, 5);
    std::set<int32_t> seen;
    // The range goes past the allocations a replacement makes, so later rounds succeed and 0 is
    // among the codes collected.
    for (uint32_t n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        layer_FreeAllLayers(L, &picture->node, 0, 0);
        TransitionContext *ctx = nullptr;
        mvLayer *old = nullptr;
        AsyncDraw *draw = Launch(FX_HSTRIPES2, 1, false, OPAQUE, &ctx, &old);
        // 10 of 40 steps; in the new plan of 60 that is step 15.
        for (int32_t i = 0; i < 10; i++)
            ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
        AddLayer(60, areaH, 1);
        // Armed after the new layer was added, so the replacement's own allocations are the ones
        // that fail.
        os_FailNthAlloc(n);
        // Called directly and not through the broadcast, whose result would not tell the effect's
        // error code.
        const int32_t err = fx_AsyncEffectEvent(ADEV_LAYERREPLACED, reinterpret_cast<uintptr_t>(old), ctx);
        os_FailNthAlloc(0);
        seen.insert(err);
        layer_RemoveLayer(L, old, 1, nullptr, nullptr, 1);
        // Without a plan for the new size the draw ends at its next frame.
        ASSERT_EQ(async_DrawNextFrame(L, draw, 0), 0);
        // Either the draw has ended, or the frame just drawn took the new plan from step 15 to 16.
        if (err)
            EXPECT_EQ(draw->done, 1);
        else
            EXPECT_EQ(ctx->stepIndex, 16);
        async_FreeAllDraws(L);
        // The old layer was removed above, and ending the draw must not take the new one with it.
        EXPECT_EQ(layer_CountAllLayers(), 1);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{0, ERR_BITMAP, ERR_ALLOCMASK, ERR_MEM}));
}

}  // namespace
