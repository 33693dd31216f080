// The four distortion commands through the VM: what they make of each kind of brush, a palette
// brush keeping its pens, palette and transparent pen, and every failed allocation or refused
// lock leaving the brush as it was with nothing leaked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brush_change_fixture.h"
#include "gfx/test_adapter.h"
#include "image/img_distort.h"
#include "vm/err/err_codes.h"

using namespace brushtest;
using gfxtest::FakeAdapter;

namespace {

struct Distort : BrushChange {};

// One command call. The first of args is the brush id; the rest are the command's own numbers, and
// a row may end with one extra value that switches smoothing on or off.
struct Row {
    const char *command;
    std::vector<double> args;
    Kind kind;
};

// Shared by all three tests, so a row added here is also run through the failed allocations and
// the refused locks. Each command meets a PENS brush except BarrelDistortBrush.
const std::vector<Row> kRows = {
    {"BarrelDistortBrush", {1, 0.2, 0, 0, 0.8}, PLAIN},
    {"BarrelDistortBrush", {1, 0.2, 0, 0, 0.8, 0, 0, 0, 1, 5, 4, 1}, ALPHA},
    {"PolarDistortBrush", {1}, MASKED},
    {"PolarDistortBrush", {1, 5, 0, 5.5, 4.5, -180, 180, 1}, PLAIN},
    {"PolarDistortBrush", {1}, PENS},
    {"ArcDistortBrush", {1, 90}, ALPHA},
    {"ArcDistortBrush", {1, 90, 0, 20, 5, 1}, MASKED},
    {"ArcDistortBrush", {1, 120}, PENS},
    {"PerspectiveDistortBrush", {1, 1, 0, 10, 2, 9, 9, 0, 8}, MASKED},
    {"PerspectiveDistortBrush", {1, 1, 0, 10, 2, 9, 9, 0, 8, 1}, PLAIN},
    {"PerspectiveDistortBrush", {1, 1, 0, 10, 2, 9, 9, 0, 8, 1}, PENS},
};

TEST_F(Distort, EachCommandChangesTheBrushAsTheEngineSays)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(r.command) + " kind " + std::to_string(r.kind));
        BrushNode *b = makeBrush(1, 11, 9, r.kind);
        // Kept to compare the address later: a palette brush must hold on to the same palette, not
        // an equal copy.
        uint32_t *palette = b->bitmaps.palette;
        // The engine on the same bitmaps, beside the command.
        std::vector<double> values(r.args.begin() + 1, r.args.end());
        int32_t method = DISTORT_BARREL;
        // How many values the command takes between the id and the smoothing flag. A longer row
        // has the flag at its end: ArcDistortBrush with 90, 0, 20, 5, 1 has five values against 4,
        // so smooth becomes 1 and the list is cut to 90, 0, 20, 5. Shorter rows go to the engine
        // as they are, with smooth 0.
        size_t numbers = 10;
        if (std::string(r.command) == "PolarDistortBrush")
            method = DISTORT_POLAR, numbers = 6;
        else if (std::string(r.command) == "ArcDistortBrush")
            method = DISTORT_ARC, numbers = 4;
        else if (std::string(r.command) == "PerspectiveDistortBrush")
            method = DISTORT_PERSPECTIVE, numbers = 8;
        uint32_t smooth = 0;
        if (values.size() > numbers) {
            smooth = values.back() != 0;
            values.resize(numbers);
        }
        if (r.kind == PENS)
            smooth = 0;  // palette brushes are never smoothed
        // The command names only the four target corners, while the engine is given each source
        // corner followed by its target. With 1, 0, 10, 2, 9, 9, 0, 8 the list becomes 0, 0, 1, 0,
        // then 11, 0, 10, 2, then 11, 9, 9, 9, then 0, 9, 0, 8. The source corners repeat the 11
        // by 9 size given to makeBrush and must change with it.
        if (method == DISTORT_PERSPECTIVE) {
            const double corners[8] = {0, 0, 11, 0, 11, 9, 0, 9};
            std::vector<double> sixteen;
            for (int i = 0; i < 4; i++)
                sixteen.insert(sixteen.end(), {corners[2 * i], corners[2 * i + 1], values[2 * i], values[2 * i + 1]});
            values = sixteen;
        }
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        int32_t w = 0, h = 0;
        // This has to run before the command, while the brush still holds its undistorted bitmaps.
        ASSERT_EQ(img_DistortImage(b->bitmaps.pixels, b->bitmaps.mask, b->bitmaps.alpha, b->bitmaps.pens, 11, 9, method,
                                   int32_t(values.size()), values.data(), smooth, r.kind == PENS ? 3 : -1, &px, &mask,
                                   &alpha, &pens, &w, &h),
                  0);
        ASSERT_EQ(code(r.command, r.args), 0);
        b = find(1);
        EXPECT_EQ(b->width, w);
        EXPECT_EQ(b->height, h);
        EXPECT_EQ(b->bitmaps.mask != nullptr, mask != nullptr);
        EXPECT_EQ(b->bitmaps.alpha != nullptr, alpha != nullptr);
        EXPECT_EQ(b->bitmaps.pens != nullptr, pens != nullptr);
        if (r.kind == PENS) {
            EXPECT_EQ(b->bitmaps.palette, palette) << "the palette stays";
            EXPECT_EQ(b->transparentColor, 3);
            const std::vector<uint8_t> got = plane(b->bitmaps.pens, w, h);
            EXPECT_EQ(got, plane(pens, w, h));
            EXPECT_EQ(got[0], 3) << "outside shows the transparent pen";
        } else {
            // Comparing the combined ARGB values checks colour and mask or alpha together; pens
            // are compared as raw bytes above.
            uint32_t *argb = gfx_BitmapToARGB(px, mask, alpha, w, h);
            ASSERT_NE(argb, nullptr);
            EXPECT_EQ(pixels(b), std::vector<uint32_t>(argb, argb + size_t(w) * h));
            os_Free(argb);
        }
        gfx_FreeBitmapSet(&px, &mask, &alpha, &pens, nullptr);
        // Frees id 1 for the brush of the next row.
        ASSERT_EQ(code("FreeBrush", {1}), 0);
    }
}

TEST_F(Distort, AFailedAllocationLeavesTheBrushAsItWas)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(r.command) + " kind " + std::to_string(r.kind));
        BrushNode *b = makeBrush(1, 11, 9, r.kind);
        const Snapshot before = snap(b);
        int32_t rc = -1;
        int failures = 0;
        // Fails the first allocation, then the second, and so on until the command succeeds. If it
        // makes 6 allocations, rounds 1 to 6 fail and round 7 goes through with 6 counted. The
        // same brush serves all rounds, which works only because a failure leaves it unchanged.
        for (uint32_t n = 1; n < 100 && rc != 0; n++) {
            os_FailNthAlloc(n);
            rc = run(r.command, r.args).returned;
            // Switched off before the checks, so that the failure cannot strike in them.
            const uint32_t counted = os_FailNthAlloc(0);
            if (rc != 0) {
                failures++;
                EXPECT_TRUE(rc == ERR_MEM || rc == ERR_BITMAP || rc == ERR_ALLOCMASK || rc == ERR_ALLOCALPHA ||
                            rc == ERR_ALLOCCHUNKY)
                    << "allocation " << n << " gave " << rc;
                EXPECT_TRUE(snap(b) == before) << "allocation " << n;
            }
            if (counted < n)
                break;
        }
        EXPECT_EQ(rc, 0);
        // Without this the test would pass even if no allocation had ever been made to fail.
        EXPECT_GT(failures, 0);
        ASSERT_EQ(code("FreeBrush", {1}), 0);
    }
}

struct DistortRefusedLocks : Distort {
    FakeAdapter adapter;
    void SetUp() override
    {
        Distort::SetUp();
        adapter.format = PIXFMT_NATIVE;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
    }
    void TearDown() override
    {
        // The order matters: the base class frees the brushes while the adapter is still
        // installed, and only then can its list of live bitmaps be expected empty.
        EXPECT_EQ(adapter.openLocks, 0) << "a lock stayed open";
        Distort::TearDown();
        EXPECT_TRUE(adapter.live.empty()) << "bitmaps of the adapter were not freed";
        gfx_SetDisplayAdapter(nullptr);
        FakeAdapter::current = nullptr;
    }
};

TEST_F(DistortRefusedLocks, EveryRefusedLockIsReportedAndKeepsTheBrush)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(std::string(r.command) + " kind " + std::to_string(r.kind));
        makeBrush(1, 11, 9, r.kind);
        const int32_t before = adapter.locks;
        ASSERT_EQ(code(r.command, r.args), 0);
        // An undisturbed run tells how many locks the command takes, and so how many rounds the
        // loop needs.
        const int32_t taken = adapter.locks - before;
        ASSERT_GE(taken, 1);
        for (int32_t n = 1; n <= taken; n++) {
            // Every round starts from a fresh brush; the first one removes the brush distorted by
            // the counting run.
            ASSERT_EQ(code("FreeBrush", {1}), 0);
            BrushNode *b = makeBrush(1, 11, 9, r.kind);
            const Snapshot snapBefore = snap(b);
            const size_t live = adapter.live.size();
            adapter.refuseNthLock = n;
            EXPECT_EQ(code(r.command, r.args), ERR_LOCKBMAP) << "lock " << n << " of " << taken;
            // Cleared before the brush is looked up and read again, so that only the command can
            // meet the refusal.
            adapter.refuseNthLock = 0;
            EXPECT_EQ(adapter.openLocks, 0) << n;
            EXPECT_EQ(adapter.live.size(), live) << "lock " << n << ": new bitmaps left behind";
            EXPECT_TRUE(snap(find(1)) == snapBefore) << "lock " << n << ": the brush changed";
        }
        ASSERT_EQ(code("FreeBrush", {1}), 0);
    }
}

}  // namespace
