// The band wipes drawing into a layer's own image: after every step the image's mask is what the
// model has uncovered so far, and its complement when the effect hides the layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os/os.h"
#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "fx_bed.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_mask.h"
#include "layers/layer.h"
#include "layers/layer_display.h"
#include "layers/layer_image.h"
#include "layers/layer_model.h"

namespace {

// Runs the band wipes in layer mode, where a renderer uncovers a layer's mask. AddLayer makes the
// layer over the effect area; a test points a context at it, calls the renderer once in phase 0 to
// set up ctx.state and stepCount, then in phase 1 once a step, and frees ctx.state itself. One
// test holds the mask against the model's rectangles, the other holds the window against the mask.
TransitionRenderer Renderer(int32_t effect)
{
    // The position is the effect id, so the order must follow the ids: 0-6 horizontal stripes,
    // 7-13 vertical stripes, 14-18 and 19-23 the two blinds, then one id for each renderer. Id 28,
    // for example, gives fx_RenderBars.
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
    return effect >= 0 && effect < 38 ? byId[effect] : nullptr;
}

class BandLayer : public mvtest::FxBed {
protected:
    void TearDown() override
    {
        // The layers go first, because the base TearDown closes L, which freeing them needs.
        // picture is still null when MakeStage did not get as far as making it.
        if (picture)
            layer_FreeAllLayers(L, &picture->node, 0, 0);
        FxBed::TearDown();
    }

    // A layer over the effect area whose mask starts all visible or all invisible.
    mvLayer *AddLayer(bool visible)
    {
        EngineBitmap *pixels = gfx_AllocPixelBitmap(areaW, areaH, 0, nullptr);
        // A flat colour with blue 0x30, while every new-picture pixel has blue 0xFF: a pixel the
        // effect failed to copy cannot pass for a new one.
        gfx_FillBitmapRect(pixels, 0, 0, areaW, areaH, 0x102030);
        EngineBitmap *mask = gfx_AllocMask(nullptr, areaW, areaH, 1, nullptr, 0);
        gfx_FillMaskRect(mask, 0, 0, areaW, areaH, visible ? MASKVISIBLE : MASKINVISIBLE);
        ObjectId vid{++layers, nullptr};
        mvLayer *made = nullptr;
        // The address of made goes in as an integer in the last argument, and the new layer comes
        // back through it. made starts null, so a call that hands nothing back is caught by the
        // callers' ASSERT_NE.
        EXPECT_EQ(layer_AddImageLayer(L, OBJ_VIDEO, &vid, 0, 0, mvtest::kFxMargin, mvtest::kFxMargin, areaW, areaH,
                                      nullptr, nullptr, pixels, mask, nullptr, nullptr, nullptr, -1, LAYERINS_NODRAW,
                                      reinterpret_cast<uintptr_t>(&made)),
                  0);
        return made;
    }

    int32_t layers = 0;
};

TEST_F(BandLayer, TheLayersMaskIsTheCoverageOrItsComplementWhenHiding)
{
    MakeStage(17, 5);
    display->layersOn = 1;
    int status = 0;
    const std::string text = mvtest::run(
        "/usr/bin/python3 " + std::string(MV_SOURCE_DIR) + "/tests/fx/model/bands.py grid 17 5", &status);
    ASSERT_EQ(status, 0);
    std::vector<mvtest::FxCase> cases;
    for (const mvtest::FxCase &c : mvtest::ParseFxCases(text))
        if (c.speed == FX_NORMALSPEED || c.speed == 3)
            cases.push_back(c);
    // Fails on model output that is cut short or not understood, which would otherwise leave few
    // cases and pass unnoticed.
    ASSERT_GE(cases.size(), 38u * 2u);
    for (bool reverse : {false, true}) {
        for (const mvtest::FxCase &c : cases) {
            const std::string what = std::string(reverse ? "hiding" : "showing") + " id " + std::to_string(c.effect) +
                                     " speed " + std::to_string(c.speed) + " parameter " +
                                     std::to_string(c.parameter);
            SCOPED_TRACE(what);
            layer_FreeAllLayers(L, &picture->node, 0, 0);
            // Showing starts from a mask all invisible, hiding from one all visible, so each run
            // begins with nothing uncovered.
            mvLayer *layer = AddLayer(reverse);
            ASSERT_NE(layer, nullptr);
            // Set to 1 so that the check in the loop proves the renderer clears it.
            layer->hidden = 1;
            EngineBitmap *mask = layer->data[LAYERDATA_SCREEN]->source.mask;
            ASSERT_NE(mask, nullptr);
            // The seed must be set before the phase 0 call, so that a parameter the renderer picks
            // with std::rand repeats the model's pick.
            if (c.parameter == FX_RANDOMPARAMETER)
                std::srand(unsigned(c.seed));
            TransitionContext ctx = Context(c.effect, c.speed, c.parameter);
            ctx.kind = FXKIND_LAYER;
            ctx.layer = layer;
            ctx.layerMode = 1;
            ctx.reverse = reverse;
            TransitionRenderer render = Renderer(c.effect);
            ASSERT_EQ(render(&ctx, nullptr), 0);
            ASSERT_EQ(ctx.stepCount, c.stepCount);
            ctx.phase = 1;
            uint32_t done = 0;
            std::vector<uint8_t> covered(size_t(areaW) * areaH, 0);
            bool same = true;
            for (int32_t step = 0; step < c.stepCount && same; step++) {
                ASSERT_EQ(render(&ctx, &done), 0);
                EXPECT_EQ(layer->hidden, 0u) << "the layer counts as shown while the effect runs";
                for (const mvtest::FxRect &r : c.steps[size_t(step)])
                    Cover(&covered, r);
                for (int32_t y = 0; y < areaH && same; y++)
                    for (int32_t x = 0; x < areaW && same; x++) {
                        // The XOR turns coverage into its complement when hiding: a covered pixel
                        // wants 1 when showing and 1 ^ 1 = 0 when hiding.
                        const uint32_t want = covered[size_t(y) * areaW + x] ^ uint32_t(reverse);
                        if (gfx_ReadPixel(mask, x, y, 1) != want) {
                            ADD_FAILURE() << what << " step " << step << ": mask at (" << x << ", " << y
                                          << ") is not " << want;
                            same = false;
                        }
                    }
            }
            EXPECT_EQ(done, 1u);
            if (!reverse) {
                // What the mask shows holds the new picture's pixels.
                EngineBitmap *pixels = layer->data[LAYERDATA_SCREEN]->source.pixels;
                // By the end the whole area is uncovered, so every pixel is compared. The layer's
                // bitmap has no margin, and the AND drops the top byte, which newWords holds as
                // zero.
                for (int32_t y = 0; y < areaH; y++)
                    for (int32_t x = 0; x < areaW; x++)
                        ASSERT_EQ(gfx_ReadPixel(pixels, x, y, 0) & 0xFFFFFF, newWords[size_t(y) * areaW + x]);
            }
            os_Free(ctx.state);
        }
    }
}

}  // namespace

namespace {

// Real-time layers in layer mode: the step blits leave the window alone and the step ending shows
// the whole layer; while restoring it only brings the style up to date and shows nothing.
TEST_F(BandLayer, TheStepEndingShowsTheLayerUnlessRestoring)
{
    MakeStage(17, 5);
    display->layersOn = 1;
    for (int32_t effect : {int32_t(FX_HBLINDS8), int32_t(FX_VCLOSECURTAIN), int32_t(FX_REVEALRIGHT)}) {
        for (bool restoring : {false, true}) {
            SCOPED_TRACE(std::to_string(effect) + (restoring ? " restoring" : ""));
            layer_FreeAllLayers(L, &picture->node, 0, 0);
            ShowOld();
            mvLayer *layer = AddLayer(false);
            ASSERT_NE(layer, nullptr);
            EngineBitmap *mask = layer->data[LAYERDATA_SCREEN]->source.mask;
            // No seed is needed for the random parameter, since the wanted frame below comes from
            // the mask and not from the model.
            TransitionContext ctx = Context(effect, FX_FASTSPEED, FX_RANDOMPARAMETER);
            ctx.kind = FXKIND_LAYER;
            ctx.layer = layer;
            ctx.layerMode = 1;
            ctx.realtimeLayers = 1;
            ctx.restoring = restoring;
            TransitionRenderer render = Renderer(effect);
            ASSERT_EQ(render(&ctx, nullptr), 0);
            ctx.phase = 1;
            uint32_t done = 0;
            const std::vector<uint32_t> oldFrame = Expected(std::vector<uint8_t>(size_t(areaW) * areaH, 0));
            for (int32_t step = 0; step < ctx.stepCount; step++) {
                ASSERT_EQ(render(&ctx, &done), 0);
                // The mask is read back after each step and taken as the coverage: where it is 1
                // the window must have the new picture, elsewhere the old one.
                std::vector<uint8_t> covered(size_t(areaW) * areaH);
                for (int32_t y = 0; y < areaH; y++)
                    for (int32_t x = 0; x < areaW; x++)
                        covered[size_t(y) * areaW + x] = uint8_t(gfx_ReadPixel(mask, x, y, 1));
                const std::string diff = FirstDifference(Frame(), restoring ? oldFrame : Expected(covered));
                ASSERT_EQ(diff, "") << "step " << step;
            }
            EXPECT_EQ(done, 1u);
            os_Free(ctx.state);
        }
    }
}

}  // namespace
