// The band wipes on a real window against a model written with PIL's Python from the renderers'
// own rules, their worked examples, and the ways a set-up can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "fx/fx.h"
#include "fx/renderers/fx_bands.h"
#include "fx_bed.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "vm/err/err_codes.h"

namespace {

// Checks the band-wipe renderers step by step in three ways: full frames on a real window against
// the model, worked examples on plain bitmaps, and the puts that one step sends to the window.
// Each route finds its renderer with BandRenderer, calls it in phase 0 to allocate ctx.state and
// set stepCount, then in phase 1 once a step until done becomes 1, and frees ctx.state itself.
// Stripes and blinds are chosen by id range, so the ids of each such family must stay consecutive;
// an unknown id gives null.
TransitionRenderer BandRenderer(int32_t effect)
{
    if (effect >= FX_HSTRIPES && effect <= FX_HSTRIPES64)
        return fx_RenderHStripes;
    if (effect >= FX_VSTRIPES && effect <= FX_VSTRIPES64)
        return fx_RenderVStripes;
    if (effect >= FX_HBLINDS8 && effect <= FX_HBLINDS128)
        return fx_RenderHBlinds;
    if (effect >= FX_VBLINDS8 && effect <= FX_VBLINDS128)
        return fx_RenderVBlinds;
    switch (effect) {
    case FX_VOPENCURTAIN: return fx_RenderVOpenCurtain;
    case FX_VCLOSECURTAIN: return fx_RenderVCloseCurtain;
    case FX_HOPENCURTAIN: return fx_RenderHOpenCurtain;
    case FX_HCLOSECURTAIN: return fx_RenderHCloseCurtain;
    case FX_BARS: return fx_RenderBars;
    case FX_QUARTERS: return fx_RenderQuarters;
    case FX_REVEALLEFT: return fx_RenderRevealLeft;
    case FX_REVEALRIGHT: return fx_RenderRevealRight;
    case FX_REVEALTOP: return fx_RenderRevealTop;
    case FX_REVEALBOTTOM: return fx_RenderRevealBottom;
    case FX_VLINES2: return fx_RenderVLines2;
    case FX_HLINES2: return fx_RenderHLines2;
    case FX_HLINES: return fx_RenderHLines;
    case FX_VLINES: return fx_RenderVLines;
    default: return nullptr;
    }
}

std::string ModelCases(const std::string &args)
{
    // A failed script is only recorded here, because ASSERT_ macros cannot leave a function that
    // returns a value; the callers' checks on the number of cases end the test.
    int status = 0;
    const std::string out =
        mvtest::run("/usr/bin/python3 " + std::string(MV_SOURCE_DIR) + "/tests/fx/model/bands.py " + args, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

struct GridSize {
    int32_t width, height;
};

class FxBedSteps : public mvtest::FxBed {};

class BandGrid : public mvtest::FxBed, public ::testing::WithParamInterface<GridSize> {};

// Every frame of every band wipe on one size of the grid, at every speed of the grid; before it a
// half run that the restart from step 0 must wipe out.
TEST_P(BandGrid, EveryFrameIsTheModels)
{
    const GridSize size = GetParam();
    MakeStage(size.width, size.height);
    const std::vector<mvtest::FxCase> cases =
        mvtest::ParseFxCases(ModelCases("grid " + std::to_string(size.width) + " " + std::to_string(size.height)));
    // At least 343 cases have to come back, so a model that printed nothing or stopped early
    // cannot pass as a test with no work.
    ASSERT_GT(cases.size(), 38u * 9u);
    const std::vector<uint32_t> oldFrame = Expected(std::vector<uint8_t>(size_t(areaW) * areaH, 0));
    const std::vector<uint32_t> newFrame = Expected(std::vector<uint8_t>(size_t(areaW) * areaH, 1));
    int failures = 0;
    for (const mvtest::FxCase &c : cases) {
        // Each case adds at most one to failures, and the test gives up after 11 of them, so one
        // broken rule does not flood the log.
        if (failures > 10)
            break;
        const std::string what = "id " + std::to_string(c.effect) + " size " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " speed " + std::to_string(c.speed) + " parameter " +
                                 std::to_string(c.parameter);
        SCOPED_TRACE(what);
        ASSERT_EQ(int32_t(c.steps.size()), c.stepCount);
        TransitionRenderer render = BandRenderer(c.effect);
        ASSERT_NE(render, nullptr);
        // The model's seed has to be in place before phase 0, or a random parameter would not
        // repeat the model's choice.
        if (c.parameter == FX_RANDOMPARAMETER)
            std::srand(unsigned(c.seed));
        TransitionContext ctx = Context(c.effect, c.speed, c.parameter);
        ShowOld();
        ASSERT_EQ(render(&ctx, nullptr), 0);
        ASSERT_NE(ctx.state, nullptr);
        EXPECT_GE(ctx.stepCount, 1);
        if (ctx.stepCount != c.stepCount) {
            ADD_FAILURE() << "stepCount " << ctx.stepCount << ", the model's " << c.stepCount;
            failures++;
            os_Free(ctx.state);
            continue;
        }
        uint32_t done = 0;
        ctx.phase = 2;
        EXPECT_EQ(render(&ctx, &done), 0);
        EXPECT_EQ(Frame(), oldFrame) << "phase 2 draws nothing";
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(ctx.stepIndex, 0);

        ctx.phase = 1;
        // Half the steps, rounded up so that a one-step effect runs too: 1 gives 1, 5 gives 3, 13
        // gives 7.
        for (int32_t i = 0; i < (c.stepCount + 1) / 2; i++)
            render(&ctx, &done);
        // Only done, the window and stepIndex go back; ctx.state stays as the half run left it. A
        // renderer that kept its progress in the state alone would go wrong in the frames below.
        done = 0;
        ShowOld();
        ctx.stepIndex = 0;

        std::vector<uint8_t> covered(size_t(areaW) * areaH, 0);
        for (int32_t step = 0; step < c.stepCount; step++) {
            ASSERT_EQ(render(&ctx, &done), 0);
            EXPECT_EQ(done, step == c.stepCount - 1 ? 1u : 0u) << "step " << step;
            EXPECT_EQ(ctx.stepIndex, step + 1);
            for (const mvtest::FxRect &r : c.steps[size_t(step)])
                Cover(&covered, r);
            // The comparison takes in the margin too, so drawing outside the area shows up as a
            // difference.
            const std::string diff = FirstDifference(Frame(), Expected(covered));
            if (!diff.empty()) {
                ADD_FAILURE() << what << " step " << step << ": " << diff;
                failures++;
                break;
            }
        }
        EXPECT_EQ(Frame(), newFrame) << "the last frame is the new picture";
        os_Free(ctx.state);
    }
}

// 1x9 and 9x1 leave a single column or row. The sides 17, 5, 37 and 23 are odd, so bands of an
// even width never fit them exactly and the edge cases get tested.
INSTANTIATE_TEST_SUITE_P(Sizes, BandGrid,
                         ::testing::Values(GridSize{1, 9}, GridSize{9, 1}, GridSize{2, 3}, GridSize{17, 5},
                                           GridSize{37, 23}, GridSize{100, 100}),
                         [](const ::testing::TestParamInfo<GridSize> &info) {
                             // googletest takes only letters, digits and underscores in these
                             // names, so the size is joined with an x, as in 17x5.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// ---- the worked examples, on a plain bitmap: the old picture again before every step, so a
// step's frame shows exactly what that step uncovered ----

struct WipeRun {
    int32_t stepCount = 0;
    int32_t step = 0;  // the context's step after phase 0
    std::vector<std::vector<uint8_t>> uncovered;  // per step, w x h
};

WipeRun RunOnBitmap(int32_t effect, int32_t w, int32_t h, int32_t speed, int32_t parameter = FX_RANDOMPARAMETER)
{
    WipeRun run;
    EngineBitmap *target = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    EngineBitmap *source = gfx_AllocPixelBitmap(w, h, 0, nullptr);
    gfx_FillBitmapRect(source, 0, 0, w, h, 0xFFFFFF);
    TransitionContext ctx{};
    ctx.kind = FXKIND_BRUSH;
    ctx.effect = effect;
    ctx.step = speed;
    ctx.parameter = parameter;
    ctx.width = w;
    ctx.height = h;
    ctx.targetWidth = w;
    ctx.targetHeight = h;
    ctx.newPixels = source;
    ctx.blitTarget = target;
    ctx.blitFlags = BLIT_EXPLICIT;  // no display is open: the bitmap given and nothing else
    ctx.transparentPen = -1;
    TransitionRenderer render = BandRenderer(effect);
    EXPECT_EQ(render(&ctx, nullptr), 0);
    run.stepCount = ctx.stepCount;
    // Phase 0 may replace the speed in ctx.step with the step it will really use, so the value is
    // read after that call.
    run.step = ctx.step;
    ctx.phase = 1;
    uint32_t done = 0;
    // Stops at done even when steps remain. run.uncovered is then shorter than run.stepCount,
    // which the examples test checks.
    for (int32_t i = 0; i < ctx.stepCount && !done; i++) {
        gfx_FillBitmapRect(target, 0, 0, w, h, 0);
        EXPECT_EQ(render(&ctx, &done), 0);
        std::vector<uint8_t> frame(size_t(w) * h);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                frame[size_t(y) * w + x] = (gfx_ReadPixel(target, x, y, 0) & 0xFFFFFF) != 0;
        run.uncovered.push_back(frame);
    }
    EXPECT_EQ(done, 1u);
    os_Free(ctx.state);
    gfx_FreePixelBitmap(source);
    gfx_FreePixelBitmap(target);
    return run;
}

// The lines (rows or columns) of one step that hold an uncovered pixel, as "0-2,7" ... or "-"; with
// only >= 0, just that column (for rows) or row (for columns).
std::string Lines(const std::vector<uint8_t> &frame, int32_t w, int32_t h, bool rows, int32_t only = -1)
{
    std::vector<bool> hit(size_t(rows ? h : w), false);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (frame[size_t(y) * w + x] && (only < 0 || (rows ? x : y) == only))
                hit[size_t(rows ? y : x)] = true;
    std::string out;
    for (size_t i = 0; i < hit.size(); i++) {
        // Skips lines inside a run, so each run is written once, from its first line. With 0, 1, 2
        // and 7 hit, i = 0 stretches j to 2 and gives 0-2, 1 and 2 are skipped, and 7 gives 7.
        if (!hit[i] || (i > 0 && hit[i - 1]))
            continue;
        size_t j = i;
        while (j + 1 < hit.size() && hit[j + 1])
            j++;
        if (!out.empty())
            out += ",";
        out += std::to_string(i) + (j > i ? "-" + std::to_string(j) : "");
    }
    // A step can uncover nothing on the line asked for: the first BARS step at speed 100 has no
    // pixel in column 15.
    return out.empty() ? "-" : out;
}

// Joins the steps with a bar, as in "0 | 2 | 3". The first frame is known by its address, so the
// loop variable must stay a reference into run.uncovered.
std::string AllLines(const WipeRun &run, int32_t w, int32_t h, bool rows, int32_t only = -1)
{
    std::string out;
    for (const std::vector<uint8_t> &frame : run.uncovered)
        out += (&frame == &run.uncovered.front() ? "" : " | ") + Lines(frame, w, h, rows, only);
    return out;
}

// The strings show how bands meet the far edge. REVEALTOP on 10 rows at step 2 uncovers three rows
// at a time, and its fourth band is pulled back to 7-9 to end on the last row, covering 7 and 8
// again; HBLINDS32 on 100 rows instead cuts its fourth band to 96-99.
TEST(BandExamples, StepsAndLinesAsTheRulesWorkThemOut)
{
    struct Example {
        const char *what;
        int32_t effect, width, height, speed;
        bool rows;
        int32_t only;  // a single column (rows) or row (columns), -1 all
        int32_t stepCount;
        const char *lines;  // "" when only the count matters
    } examples[] = {
        {"HBLINDS8 normal", FX_HBLINDS8, 4, 64, FX_NORMALSPEED, true, -1, 8, ""},
        {"HBLINDS128 normal", FX_HBLINDS128, 4, 256, FX_NORMALSPEED, true, -1, 8, ""},
        {"HBLINDS32 on 100 rows: the fourth band cut to 96-99", FX_HBLINDS32, 3, 100, FX_NORMALSPEED, true, -1, 8,
         "0-3,32-35,64-67,96-99 | 4-7,36-39,68-71 | 8-11,40-43,72-75 | 12-15,44-47,76-79 | 16-19,48-51,80-83 | "
         "20-23,52-55,84-87 | 24-27,56-59,88-91 | 28-31,60-63,92-95"},
        {"REVEALTOP 10 rows step 2", FX_REVEALTOP, 3, 10, 2, true, -1, 4, "0-2 | 3-5 | 6-8 | 7-9"},
        {"REVEALBOTTOM 10 rows step 2", FX_REVEALBOTTOM, 3, 10, 2, true, -1, 4, "7-9 | 4-6 | 1-3 | 0-2"},
        {"REVEALLEFT 600 on 1000 columns", FX_REVEALLEFT, 1000, 1, 600, false, -1, 500, ""},
        {"REVEALTOP 600 on 1000 rows", FX_REVEALTOP, 1, 1000, 600, true, -1, 2, "0-500 | 499-999"},
        {"HLINES on 4 rows", FX_HLINES, 2, 4, FX_NORMALSPEED, true, -1, 5, "0 | 2 | 3 | 3 | 1"},
        {"HLINES on 5 rows", FX_HLINES, 2, 5, FX_FASTSPEED, true, -1, 6, "0 | 2 | 4 | 4 | 3 | 1"},
        {"VLINES on 4 columns", FX_VLINES, 4, 2, 500, false, -1, 5, "0 | 2 | 3 | 3 | 1"},
        {"HLINES2 on 1 row", FX_HLINES2, 3, 1, FX_NORMALSPEED, true, -1, 2, "0 | 0"},
        {"HLINES2 on 5 rows", FX_HLINES2, 3, 5, FX_SLOWSPEED, true, -1, 4, "0,3 | 1-2 | 0,4 | 0,4"},
        {"VCLOSECURTAIN 10 columns step 1", FX_VCLOSECURTAIN, 10, 2, 1, false, -1, 4,
         "0-1,8-9 | 2-3,6-7 | 4-5 | 2-3,5-6"},
        {"VOPENCURTAIN 10 columns step 1", FX_VOPENCURTAIN, 10, 2, 1, false, -1, 3, "4-5 | 2-3,6-7 | 0-1,8-9"},
        {"HCLOSECURTAIN speed above half: step 1", FX_HCLOSECURTAIN, 2, 10, 6, true, -1, 4,
         "0-1,8-9 | 2-3,6-7 | 4-5 | 2-3,5-6"},
        {"VOPENCURTAIN speed above a quarter: a quarter", FX_VOPENCURTAIN, 20, 1, 9, false, -1, 2,
         "5-14 | 0-5,14-19"},
        {"BARS normal", FX_BARS, 32, 32, FX_NORMALSPEED, true, -1, 13, ""},
        {"BARS speed 100: step 8, row 0", FX_BARS, 16, 16, 100, false, 0, 4, "0 | 0-15 | 0-15 | 0-15"},
        {"BARS speed 100: step 8, column 15", FX_BARS, 16, 16, 100, true, 15, 4, "- | 0-1 | 0-10 | 0-15"},
        {"BARS on 20 columns: 16-19 whole at once", FX_BARS, 20, 16, FX_NORMALSPEED, false, 0, 13, ""},
        {"QUARTERS on 3 rows, left half", FX_QUARTERS, 4, 3, FX_NORMALSPEED, true, 0, 2, "0-1 | 1-2"},
        {"QUARTERS on 3 rows, right half", FX_QUARTERS, 4, 3, FX_NORMALSPEED, true, 3, 2, "1-2 | 0-1"},
        {"QUARTERS on 7 columns, the last column", FX_QUARTERS, 7, 8, 1, true, 6, 2, "2-3,6-7 | 0-1,4-5"},
        {"QUARTERS on 7 columns, its neighbour", FX_QUARTERS, 7, 8, 1, true, 5, 2, "2-3,6-7 | 0-1,4-5"},
        {"HSTRIPES on 1 column: one step", FX_HSTRIPES2, 1, 9, FX_NORMALSPEED, true, -1, 1, "0-8"},
        {"VSTRIPES on 1 row: one step", FX_VSTRIPES64, 9, 1, FX_NORMALSPEED, false, -1, 1, "0-8"},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.what);
        const WipeRun run = RunOnBitmap(e.effect, e.width, e.height, e.speed);
        EXPECT_EQ(run.stepCount, e.stepCount);
        EXPECT_EQ(int32_t(run.uncovered.size()), e.stepCount);
        if (*e.lines) {
            EXPECT_EQ(AllLines(run, e.width, e.height, e.rows, e.only), e.lines);
        }
    }
    // The same speed ends differently: on 1000 columns the step becomes 1, two columns at a time
    // and so 500 steps, while on 1000 rows it becomes 500, 501 rows at a time, and the second band
    // is pulled back to 499-999.
    EXPECT_EQ(RunOnBitmap(FX_REVEALLEFT, 1000, 1, 600).step, 1);
    EXPECT_EQ(RunOnBitmap(FX_REVEALTOP, 1, 1000, 600).step, 500);
    // BARS on 20 columns: the first step has the first column of the cell and the partial cell.
    const WipeRun bars = RunOnBitmap(FX_BARS, 20, 16, FX_NORMALSPEED);
    EXPECT_EQ(Lines(bars.uncovered[0], 20, 16, false), "0,16-19");
}

TEST(BandExamples, StripeParametersBelowOneMakeStripesOnePixelWide)
{
    for (int32_t parameter : {0, -5}) {
        SCOPED_TRACE(parameter);
        const WipeRun run = RunOnBitmap(FX_VSTRIPES, 4, 10, FX_NORMALSPEED, parameter);
        ASSERT_EQ(run.stepCount, 10);
        // Columns 0 and 2 grow down from the top, 1 and 3 up from the bottom.
        std::vector<uint8_t> want(40, 0);
        want[0] = want[2] = 1;
        // Row 9 is the last of the ten, so these are indexes 37 and 39 of the 40 pixels.
        want[9 * 4 + 1] = want[9 * 4 + 3] = 1;
        EXPECT_EQ(run.uncovered[0], want);
    }
    // The sized ids ignore the parameter.
    EXPECT_EQ(Lines(RunOnBitmap(FX_HSTRIPES4, 10, 8, 2, 0).uncovered[0], 10, 8, true, 0), "0-3");
}

TEST(BandExamples, AFailedStateAllocationDrawsNothing)
{
    // One id for each renderer function, so every renderer's set-up is tried.
    const int32_t ids[] = {FX_HSTRIPES, FX_VSTRIPES, FX_HBLINDS8, FX_VBLINDS8, FX_VOPENCURTAIN, FX_VCLOSECURTAIN,
                           FX_HOPENCURTAIN, FX_HCLOSECURTAIN, FX_BARS, FX_QUARTERS, FX_REVEALLEFT, FX_REVEALRIGHT,
                           FX_REVEALTOP, FX_REVEALBOTTOM, FX_VLINES2, FX_HLINES2, FX_HLINES, FX_VLINES};
    for (int32_t id : ids) {
        SCOPED_TRACE(id);
        TransitionContext ctx{};
        ctx.effect = id;
        ctx.step = FX_NORMALSPEED;
        ctx.width = ctx.height = 16;
        // Set right before the call so that the renderer's first allocation is the one that fails,
        // and back to 0 before the next id runs.
        os_FailNthAlloc(1);
        EXPECT_EQ(BandRenderer(id)(&ctx, nullptr), ERR_MEM);
        os_FailNthAlloc(0);
        // A failed set-up must leave the context as it was: no state to free, the speed not yet
        // replaced, and no steps to run.
        EXPECT_EQ(ctx.state, nullptr);
        EXPECT_EQ(ctx.step, FX_NORMALSPEED);
        EXPECT_EQ(ctx.stepCount, 0);
    }
}

}  // namespace

namespace {

// A step of many narrow bands reaches the window in a few puts that hold what it drew and no
// more than its bounding box; real-time layers add the effect area's refresh, except while
// restoring.
TEST_F(FxBedSteps, AStepIsAFewPutsOfWhatItDrew)
{
    // The same 37 and 23 appear in the model's arguments, in the refresh rectangle and in the
    // clipping below, so a new size has to change all of them.
    MakeStage(37, 23);
    struct Case {
        int32_t effect, speed;
        uint32_t realtime, restoring;
    } cases[] = {
        {FX_HSTRIPES2, FX_NORMALSPEED, 0, 0},
        {FX_HBLINDS8, FX_NORMALSPEED, 0, 0},
        {FX_VCLOSECURTAIN, 2, 0, 0},
        {FX_BARS, FX_NORMALSPEED, 1, 0},
        {FX_QUARTERS, FX_NORMALSPEED, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.effect);
        ShowOld();
        TransitionContext ctx = Context(c.effect, c.speed, FX_RANDOMPARAMETER);
        ctx.realtimeLayers = c.realtime;
        ctx.restoring = c.restoring;
        const std::string model = ModelCases("one " + std::to_string(c.effect) + " 37 23 " + std::to_string(c.speed) +
                                             " -1 0");
        const std::vector<mvtest::FxCase> parsed = mvtest::ParseFxCases(model);
        ASSERT_EQ(parsed.size(), 1u);
        ASSERT_EQ(BandRenderer(c.effect)(&ctx, nullptr), 0);
        ASSERT_EQ(ctx.stepCount, parsed[0].stepCount);
        ctx.phase = 1;
        uint32_t done = 0;
        for (int32_t step = 0; step < ctx.stepCount; step++) {
            SCOPED_TRACE(step);
            // Cleared before each step, so puts holds that step's requests alone and not those of
            // ShowOld.
            puts.clear();
            ASSERT_EQ(BandRenderer(c.effect)(&ctx, &done), 0);
            Sync(display);
            std::vector<std::array<int32_t, 4>> got;
            for (const mvtest::PutRecord &p : puts)
                got.push_back(p.Rect());
            // The area's refresh must be the last put, at the margin and with the full 37 x 23. It
            // is taken off the list, or its size would break the area limit below.
            if (c.realtime && !c.restoring) {
                ASSERT_FALSE(got.empty());
                EXPECT_EQ(got.back(), (std::array<int32_t, 4>{mvtest::kFxMargin, mvtest::kFxMargin, 37, 23}));
                got.pop_back();
            }
            EXPECT_LE(got.size(), 4u);
            // Every pixel the step drew lies in a put; the puts together are no larger than the
            // bounding box of the step.
            int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
            // Both maps use picture coordinates, 43 x 29 with the margins, because the puts are in
            // window coordinates; the model's rectangles are relative to the area and get
            // kFxMargin added.
            std::vector<uint8_t> drawn(size_t(picW) * picH, 0), shown(size_t(picW) * picH, 0);
            for (const mvtest::FxRect &rect : parsed[0].steps[size_t(step)]) {
                // The model does not clip, so the rectangle is cut to the area here. One that lies
                // wholly outside ends up with rr <= rl or rb <= rt, marks nothing and must not
                // stretch the box.
                const int64_t rl = std::max<int64_t>(rect.left, 0), rt = std::max<int64_t>(rect.top, 0);
                const int64_t rr = std::min<int64_t>(rect.left + rect.width, 37);
                const int64_t rb = std::min<int64_t>(rect.top + rect.height, 23);
                for (int64_t y = rt; y < rb; y++)
                    for (int64_t x = rl; x < rr; x++)
                        drawn[size_t(y + mvtest::kFxMargin) * picW + size_t(x + mvtest::kFxMargin)] = 1;
                if (rr > rl && rb > rt)
                    l = std::min(l, rl), t = std::min(t, rt), r = std::max(r, rr), b = std::max(b, rb);
            }
            int64_t putArea = 0;
            for (const std::array<int32_t, 4> &p : got) {
                putArea += int64_t(p[2]) * p[3];
                for (int32_t y = p[1]; y < p[1] + p[3]; y++)
                    for (int32_t x = p[0]; x < p[0] + p[2]; x++)
                        shown[size_t(y) * picW + x] = 1;
            }
            // The reverse is not tested here: a put may carry pixels that the step did not draw,
            // so long as the total area allows it.
            for (size_t i = 0; i < drawn.size(); i++)
                ASSERT_TRUE(!drawn[i] || shown[i]) << "pixel " << i % picW << ", " << i / picW << " not put";
            // When the step drew nothing, r is still INT64_MIN and the limit is 0; testing r > l
            // first also avoids subtracting the extreme values, which would overflow. A step over
            // the whole area allows 37 * 23 = 851 pixels.
            EXPECT_LE(putArea, r > l ? (r - l) * (b - t) : 0);
        }
        EXPECT_EQ(done, 1u);
        os_Free(ctx.state);
    }
}

}  // namespace
