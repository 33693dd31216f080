// Keeping proportions, system scaling of coordinates and the geometry path on records the test
// builds (no window): the picture and the record follow the size the geometry change asks for.
#include <gtest/gtest.h>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "gfx/gfx_bitmap.h"
#include "image/bgpic/bgpic.h"
#include "layers/async.h"
#include "vm/err/err_codes.h"

namespace {

// Checks how a display record and its background picture react to size requests, with no window
// open. The fixture builds one record and one filled picture, which each test switches to keeping
// proportions, autoscaling, layer scaling or system scaling before calling the function under
// test. That function rewrites the record in place, so the checks read margins, window size,
// factors and picture size from it afterwards. The record is not linked into the display list,
// which leaves its release to the fixture.
struct Display {
    DisplayRecord *d = nullptr;
    BGPicNode *b = nullptr;
    Display(int32_t w, int32_t h)
    {
        const ObjectId id{1, nullptr};
        d = disp_NewDisplayRecord(&id);
        // Id 0 with a non-null pointer asks for an automatic object; the new node comes back
        // through b.
        ObjectId pic{0, reinterpret_cast<void *>(1)};
        EXPECT_EQ(bgpic_CreateFilledBGPic(&pic, w, h, 0x336699, nullptr, 24, -1, nullptr, 0, &b), 0);
        d->bgpic = b;
        d->input.width = w;
        d->input.height = h;
    }
    // Frees by hand what the record holds. The lock lives inside the record, so it must be
    // destroyed before the record's memory is released.
    ~Display()
    {
        disp_FreeBuffer(&d->backBuffer);
        disp_FreeBuffer(&d->backgroundCopy);
        // EXPECT_EQ in the constructor notes a failure but carries on, so b can still be null
        // here.
        if (b)
            bgpic_DeleteBGPic(nullptr, b);
        os_DestroyMutex(&d->pendingRefreshLock);
        os_Free(d);
    }
    // Makes w by h both the window size and the scaled size, while the picture keeps its
    // constructor size. The scale factors are not set here; the tests expect the geometry call to
    // work them out.
    void AutoScale(int32_t w, int32_t h)
    {
        d->flags |= DISPF_SCALEAUTO;
        d->input.autoScale = 1;
        d->scaledWidth = w;
        d->scaledHeight = h;
        d->input.width = w;
        d->input.height = h;
    }
};

TEST(DispScaledSize, KeepingProportionsFitsThePictureWithBars)
{
    struct Case {
        int32_t w, h, W, H;
        int32_t sw, sh, left, top, right, bottom;
    } cases[] = {
        {640, 480, 1000, 500, 666, 500, 167, 0, 167, 0},
        {640, 480, 640, 480, 640, 480, 0, 0, 0, 0},
        {640, 480, 800, 1000, 800, 600, 0, 200, 0, 200},
        {640, 480, 801, 1001, 801, 600, 0, 200, 0, 201},
        {320, 200, 1920, 1080, 1728, 1080, 96, 0, 96, 0},
        // 23 / 40 * 800 is 459.99...: the fit truncates the floating-point product, where
        // 23 * 800 / 40 in integers would give 460.
        {40, 23, 800, 600, 800, 459, 0, 70, 0, 71},
        {100, 100, 1, 1, 1, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // A new record for each case, so margins from one fit cannot carry over into the next. In
        // the first case the height limits the fit: 500 * 640 / 480 gives 666, and the remaining
        // 334 columns split into 167 and 167. With an odd remainder the bottom bar takes the extra
        // row: 1001 - 600 = 401 gives 200 and 201.
        Display s(c.w, c.h);
        s.d->flags |= DISPF_KEEPPROPORTIONS;
        disp_SetScaledSize(s.d, s.b, c.W, c.H);
        const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.W) +
                                  "x" + std::to_string(c.H);
        EXPECT_EQ(s.d->scaledWidth, c.sw) << label;
        EXPECT_EQ(s.d->scaledHeight, c.sh) << label;
        EXPECT_EQ(s.d->marginLeft, c.left) << label;
        EXPECT_EQ(s.d->marginTop, c.top) << label;
        EXPECT_EQ(s.d->marginRight, c.right) << label;
        EXPECT_EQ(s.d->marginBottom, c.bottom) << label;
    }
}

TEST(DispScaledSize, WithoutKeepingProportionsTheWindowIsTheScaledSize)
{
    Display s(640, 480);
    // A stale margin, to show that the call clears margins and does not merely leave them at zero.
    s.d->marginLeft = 5;
    disp_SetScaledSize(s.d, s.b, 1000, 500);
    EXPECT_EQ(s.d->scaledWidth, 1000);
    EXPECT_EQ(s.d->scaledHeight, 500);
    EXPECT_EQ(s.d->marginLeft, 0);
    EXPECT_EQ(s.d->marginBottom, 0);
}

TEST(DispSystemScale, PositiveCoordinatesAreScaledSpecialsAreNot)
{
    Display s(400, 300);
    s.d->input.systemScale = 1;
    s.d->effectiveScale = 1.5;
    struct Case {
        int32_t in, out;
    } cases[] = {
        {100, 150}, {1, 1}, {3, 4}, {0, 0}, {-5, -5}, {100000, 100000}, {200000, 200000},
        {-100000, -100000}, {99999, 149998},
    };
    // With factor 1.5 the product is truncated: 3 becomes 4 and 99999 becomes 149998. Zero,
    // negative numbers and values from 100000 up pass through unchanged, because the latter are
    // special positions and not coordinates.
    for (const Case &c : cases) {
        int32_t x = c.in, y = c.in;
        disp_ApplySystemScale(s.d, &x, &y);
        EXPECT_EQ(x, c.out) << c.in;
        EXPECT_EQ(y, c.out) << c.in;
    }
    s.d->input.systemScale = 0;
    int32_t x = 100;
    // Either coordinate pointer may be null, here the second one.
    disp_ApplySystemScale(s.d, &x, nullptr);
    EXPECT_EQ(x, 100);
}

TEST(DispGeometry, AnUnscaledClosedDisplayTakesTheSizeAndItsPictureFollows)
{
    Display s(640, 480);
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, s.d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 320, 240, 0, 0, 0,
                                      DISPGEO_SIZE | DISPGEO_NOWINDOW),
              0);
    EXPECT_EQ(s.d->input.width, 320);
    EXPECT_EQ(s.d->input.height, 240);
    EXPECT_EQ(s.b->target.scaledWidth, 320);
    EXPECT_EQ(s.b->target.shownHeight, 240);
    EXPECT_EQ(disp_BitmapWidth(s.d->backBuffer.pixels), 320);
    // The text margin is the last usable column, hence 320 - 1.
    EXPECT_EQ(s.d->textMarginRight, 319);
}

TEST(DispGeometry, AnAutoscaledDisplayKeepsItsWindowAndRecomputesTheFactors)
{
    Display s(640, 480);
    s.AutoScale(1280, 960);
    // With DISPGEO_SIZE the request goes to the picture and the window stays, so the factor
    // becomes 1280 / 320 = 4.
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, s.d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 320, 240, 0, 0, 0,
                                      DISPGEO_SIZE | DISPGEO_NOWINDOW),
              0);
    EXPECT_EQ(s.d->input.width, 1280);
    EXPECT_EQ(s.d->input.height, 960);
    EXPECT_EQ(s.b->target.scaledWidth, 320);
    EXPECT_DOUBLE_EQ(s.d->input.scaleX, 4.0);
    EXPECT_DOUBLE_EQ(s.d->input.scaleY, 4.0);
}

TEST(DispGeometry, AWindowSizeRefitsTheScaledSizeOfAKeptProportionDisplay)
{
    Display s(640, 480);
    s.AutoScale(640, 480);
    s.d->flags |= DISPF_KEEPPROPORTIONS;
    // Without DISPGEO_SIZE the same numbers mean the window, so the picture is left alone.
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, s.d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 1000, 500, 0, 0, 0,
                                      DISPGEO_NOWINDOW),
              0);
    EXPECT_EQ(s.d->input.width, 1000);
    EXPECT_EQ(s.d->input.height, 500);
    EXPECT_EQ(s.d->scaledWidth, 666);
    EXPECT_EQ(s.d->marginLeft, 167);
    EXPECT_EQ(s.d->marginRight, 167);
    // The picture keeps its size.
    EXPECT_EQ(s.b->target.scaledWidth, 640);
    // The factor comes from the fitted width 666, not from the window width 1000, which includes
    // the bars.
    EXPECT_DOUBLE_EQ(s.d->input.scaleX, 666.0 / 640.0);
}

TEST(DispGeometry, SystemScaleDividesAWindowSizeByTheFactor)
{
    Display s(400, 300);
    s.AutoScale(600, 450);
    s.d->input.systemScale = 1;
    s.d->effectiveScale = 1.5;
    ASSERT_EQ(disp_SetDisplayGeometry(nullptr, s.d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 901, 601, 0, 0, 0,
                                      DISPGEO_SYSTEMSCALE | DISPGEO_NOWINDOW),
              0);
    // 901 / 1.5 = 600.67 and 601 / 1.5 = 400.67, truncated; the window is that times 1.5.
    EXPECT_EQ(s.b->target.scaledWidth, 600);
    EXPECT_EQ(s.b->target.scaledHeight, 400);
    EXPECT_EQ(s.d->input.width, 900);
    EXPECT_EQ(s.d->input.height, 600);
}

// A layer-scale display asks the asynchronous effects whether one holds something busy before
// it renders its picture at the new size; draws of other kinds are not asked.
int g_busyQuestions[2] = {};

// Counts only the busy question, in the integer that userdata points to, so each registered draw
// can have its own counter. Returning 0 reports nothing busy.
int32_t countBusyQuestions(int32_t code, uintptr_t, void *userdata)
{
    if (code == ADEV_GETBUSY)
        ++*static_cast<int *>(userdata);
    return 0;
}

int32_t noStep(void *, int32_t *)
{
    return 0;
}

TEST(DispGeometry, ALayerScaleDisplayAsksWhetherAnEffectIsBusy)
{
    Display s(320, 200);
    s.d->input.layerScale = 1;
    s.d->scaledWidth = 640;
    s.d->scaledHeight = 400;
    // Two draws that differ in kind and counter; only the ADF_FX one should be asked, and exactly
    // once.
    ASSERT_EQ(async_AddDraw(ADF_FX, noStep, nullptr, nullptr, countBusyQuestions, &g_busyQuestions[0], nullptr), 0);
    ASSERT_EQ(async_AddDraw(ADF_MOVEOBJECT, noStep, nullptr, nullptr, countBusyQuestions, &g_busyQuestions[1],
                            nullptr),
              0);
    EXPECT_EQ(disp_SetDisplayGeometry(nullptr, s.d, DISP_KEEPPOSITION, DISP_KEEPPOSITION, 800, 500, 0, 0, 0,
                                      DISPGEO_NOWINDOW),
              0);
    EXPECT_EQ(g_busyQuestions[0], 1);
    EXPECT_EQ(g_busyQuestions[1], 0);
    // The draws are registered outside the fixture, whose destructor does not remove them.
    async_FreeAllDraws(nullptr);
}

}  // namespace
