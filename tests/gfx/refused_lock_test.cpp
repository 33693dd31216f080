// Locks the display adapter refuses: every blit, fill and plane operation of the graphics core
// gives ERR_LOCKBMAP, whichever of its locks is refused, with nothing left locked, and the core's
// own callers (the blitter, the redraw and refresh, tiling, set copies, fades, selections) hand
// that error on instead of reporting success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blit_fixture.h"
#include "gfx/gfx.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Small enough to copy and compare every bitmap again for each refused lock.
constexpr int32_t W = 8, H = 4;

// Every bitmap lives in the fake adapter's storage, so each lock goes through the adapter, which
// can count it, refuse it and report it as still open. Operations read from the plain members and
// write into those named target.
struct RefusedLocks : AdapterTest {
    EngineBitmap *source = nullptr, *target = nullptr;    // pixels
    EngineBitmap *mask = nullptr, *targetMask = nullptr;  // 1-bit
    // The pointers start as null because a failed assertion in SetUp still leads to TearDown,
    // which frees only what was allocated.
    EngineBitmap *alpha = nullptr, *targetAlpha = nullptr;
    EngineBitmap *pens = nullptr, *targetPens = nullptr;
    uint32_t palette[256]{};
    uint32_t argb[W * H]{};

    void SetUp() override
    {
        adapter.format = PIXFMT_NATIVE;
        // The adapter must be installed before the first allocation: a bitmap made earlier would
        // not be in its storage, and its locks could not be refused.
        adapter.install(DISPADAPTER_OWNSBITMAPS);
        source = gfx_AllocPixelBitmap(W, H, 0, nullptr);
        target = gfx_AllocPixelBitmap(W, H, 0, nullptr);
        mask = gfx_AllocMask(source, W, H, 1, nullptr, 0);
        targetMask = gfx_AllocMask(target, W, H, 1, nullptr, 0);
        alpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
        targetAlpha = gfx_AllocAlpha(W, H, 1, nullptr, 0);
        pens = gfx_AllocPenPlane(W, H, 1);
        targetPens = gfx_AllocPenPlane(W, H, 1);
        ASSERT_TRUE(source && target && mask && targetMask && alpha && targetAlpha && pens && targetPens);
        // Sources with something to draw: a ramp of colours, coverages, bits and pens.
        for (int32_t i = 0; i < W * H; i++)
            argb[i] = 0xFF000000u | uint32_t(i * 0x070503);
        for (int32_t i = 0; i < 256; i++)
            palette[i] = uint32_t(i * 0x010203);
        // The colours go through the graphics core, which converts them to the adapter's pixel
        // format; the other planes are written as raw bytes below. The locks taken here do no
        // harm, as the tests count only the difference over one operation.
        ASSERT_EQ(gfx_WriteARGBPixels(argb, 0, 0, W * 4, source, 0, 0, W, H), 0);
        std::fill(adapter.of(target)->pixels.begin(), adapter.of(target)->pixels.end(), 0x11);
        // Cycles through 0, 40, 80 up to 240, so there are clear and partly covered pixels, and
        // the largest value still fits a byte.
        for (size_t i = 0; i < adapter.of(alpha)->pixels.size(); i++)
            adapter.of(alpha)->pixels[i] = uint8_t(40 * (i % 7));
        // Pens 1 to 5, so no source pixel has pen 0.
        for (size_t i = 0; i < adapter.of(pens)->pixels.size(); i++)
            adapter.of(pens)->pixels[i] = uint8_t(1 + i % 5);
        // 0xA5 has four of its eight bits set, so masked operations find pixels to draw and pixels
        // to skip.
        std::fill(adapter.of(mask)->pixels.begin(), adapter.of(mask)->pixels.end(), 0xA5);
    }
    void TearDown() override
    {
        // Each kind of bitmap goes back through the free function that matches its allocation.
        for (EngineBitmap *bm : {source, target})
            if (bm)
                gfx_FreePixelBitmap(bm);
        for (EngineBitmap *bm : {mask, targetMask})
            if (bm)
                gfx_FreeMask(bm);
        for (EngineBitmap *bm : {alpha, targetAlpha})
            if (bm)
                gfx_FreeAlpha(bm);
        for (EngineBitmap *bm : {pens, targetPens})
            if (bm)
                gfx_FreePenPlane(bm);
        disp_SetCurrentDisplay(nullptr);
        AdapterTest::TearDown();
    }

    // A snapshot of the bytes of every live bitmap, in the adapter's order. A bitmap that was
    // leaked or freed between two snapshots makes them differ just as a changed pixel does.
    std::vector<std::vector<uint8_t>> contents() const
    {
        std::vector<std::vector<uint8_t>> all;
        for (FakeBitmap *b : adapter.live)
            all.push_back(b->pixels);
        return all;
    }

    // Common destination for the blitter tests: the target pixels and, if planes is not null, a
    // pen plane beside them. The caller adds the mask, alpha channel or pens of the source.
    BlitArgs blitInto(EngineBitmap *pixels, EngineBitmap *planes) const
    {
        BlitArgs a = blitOf(pixels, W, H, target, W, H, 0, 0, BLIT_EXPLICIT);
        a.destPens = planes;
        // The cast is needed because the palette is const inside this const method, while the
        // field takes a plain pointer.
        a.destPalette = const_cast<uint32_t *>(palette);
        a.destDepth = 8;
        a.paletteMode = PALETTEMODE_PEN;
        return a;
    }
};

// An operation is run once and then again for each of its locks, so it must be repeatable and must
// not use up its input.
struct Operation {
    std::string name;
    std::function<int32_t()> run;
    bool oneStep;  // draws only once every lock is held, so a refusal leaves every bitmap as it was
};

// Each operation once with every lock granted (0), then once for each of its locks refused in
// turn: ERR_LOCKBMAP, nothing left locked and, for a one-step operation, nothing drawn.
void expectEveryRefusalReported(FakeAdapter &adapter, const std::vector<Operation> &ops,
                                const std::function<std::vector<std::vector<uint8_t>>()> &contents)
{
    for (const Operation &op : ops) {
        // The adapter's counter keeps running, so the locks of one operation are the difference.
        // One that takes 3 locks is run 4 times: once with all granted, then with the first,
        // second and third refused.
        const int32_t before = adapter.locks;
        ASSERT_EQ(op.run(), 0) << op.name;
        const int32_t taken = adapter.locks - before;
        // With no lock taken the loop below would not run at all and the operation would pass
        // untested.
        ASSERT_GE(taken, 1) << op.name << " takes no lock";
        for (int32_t n = 1; n <= taken; n++) {
            // Taken anew for each lock, because an operation that is not one-step may have changed
            // its target in the round before.
            const auto was = contents();
            adapter.refuseNthLock = n;
            EXPECT_EQ(op.run(), ERR_LOCKBMAP) << op.name << ", lock " << n << " of " << taken << " refused";
            // The adapter sets this back to 0 when it refuses the chosen lock. Any other value
            // means the operation never asked for that lock.
            EXPECT_EQ(adapter.refuseNthLock, 0) << op.name << ": fewer locks asked than with all granted";
            // Cleared even after a failed check, so that a pending refusal cannot hit the next
            // operation.
            adapter.refuseNthLock = 0;
            EXPECT_EQ(adapter.openLocks, 0) << op.name << ", lock " << n;
            if (op.oneStep) {
                EXPECT_EQ(contents(), was) << op.name << " drew although lock " << n << " was refused";
            }
        }
    }
}

}  // namespace

TEST_F(RefusedLocks, EveryBlitFillAndPlaneOperationReportsARefusedLock)
{
    Gradient g{};
    gfx_InitGradient(&g, 0);
    g.startColor = 0x102030;
    g.endColor = 0xF0E0D0;
    // Three points as x, y pairs: 0,0 then 7,0 then 3,3, all inside the 8 by 4 plane.
    const int32_t triangle[] = {0, 0, 7, 0, 3, 3};
    int32_t scratch[3];
    // The lambdas refer to the gradient, the points and the scratch array above, so the list must
    // be used up within this test. The last field is false where drawing goes in several steps and
    // an earlier step may remain after a refusal.
    const std::vector<Operation> ops = {
        {"CopyPixels", [&] { return gfx_CopyPixels(source, 0, 0, target, 0, 0, W, H); }, true},
        {"CopyPixelsMasked", [&] { return gfx_CopyPixelsMasked(source, 0, 0, target, 0, 0, W, H, mask); }, true},
        {"CopyPixelsAlpha", [&] { return gfx_CopyPixelsAlpha(source, 0, 0, target, 0, 0, W, H, alpha); }, true},
        {"CopyBitmapRect of planes",
         [&] { return gfx_CopyBitmapRect(nullptr, alpha, 0, 0, nullptr, targetAlpha, 0, 0, W, H); }, true},
        {"CompositeRect",
         [&] {
             return gfx_CompositeRect(source, 0, 0, target, 0, 0, W, H, alpha, targetAlpha, PLANEBLIT_COMPOSITE, 0,
                                      200);
         },
         true},
        {"CompositeRectClipped of a colour",
         [&] {
             // Without source pixels the colour is drawn through the alpha channel. Starting at
             // 2,1 the full size runs over the edge of the target, and clipping leaves 6 by 3.
             return gfx_CompositeRectClipped(nullptr, 0, 0, target, 2, 1, W, H, alpha, nullptr, PLANEBLIT_BLEND,
                                             0x445566, 255, W, H, W, H);
         },
         true},
        {"WriteARGBPixels", [&] { return gfx_WriteARGBPixels(argb, 0, 0, W * 4, target, 0, 0, W, H); }, true},
        {"FillPlaneRect", [&] { return gfx_FillPlaneRect(targetAlpha, 1, 1, 3, 2, 77); }, true},
        {"FillBitmapRect", [&] { return gfx_FillBitmapRect(target, 1, 1, 3, 2, 0xABCDEF); }, true},
        {"FillPolygonPlane", [&] { return gfx_FillPolygonPlane(targetMask, triangle, 3, scratch); }, true},
        {"DrawBitsInPlane",
         [&] { return gfx_DrawBitsInPlane(mask, 0, 0, targetAlpha, 0, 0, W, H, 99, nullptr, 0); }, true},
        {"DrawBitsInColor into pixels",
         [&] { return gfx_DrawBitsInColor(mask, 0, 0, target, 0, 0, W, H, 0x123456, nullptr, 0); }, true},
        {"DrawBitsInColor into pens",
         [&] { return gfx_DrawBitsInColor(mask, 0, 0, targetPens, 0, 0, W, H, 9, nullptr, 0); }, true},
        {"BlitPlane", [&] { return gfx_BlitPlane(alpha, 0, 0, targetAlpha, 0, 0, W, H, PLANECOMBINE_COPY, 0); },
         true},
        {"BlitPlaneClipped",
         [&] {
             // Starts at 3,2, so 5 by 2 pixels are left after clipping.
             return gfx_BlitPlaneClipped(pens, 0, 0, targetPens, 3, 2, W, H, W, H, W, H, PLANECOMBINE_COPY, 0);
         },
         true},
        {"AlphaToMask",
         [&] { return gfx_AlphaToMask(alpha, 0, 0, targetMask, 0, 0, W, H, MASKVANILLACOPY, 0, 0); }, true},
        {"BlitMaskColor into pixels",
         [&] {
             return gfx_BlitMaskColor(alpha, 0, 0, target, 0, 0, W, H, 0x808080, COVERAGE_ALPHA, targetAlpha, 255,
                                      nullptr, 0, source, nullptr, 0);
         },
         true},
        {"BlitMaskColorClipped into pens",
         [&] {
             // Starts at 1,1, so 7 by 3 pixels are left after clipping.
             return gfx_BlitMaskColorClipped(alpha, 0, 0, targetPens, 1, 1, W, H, W, H, W, H, 4, COVERAGE_SOLID,
                                             nullptr, 255, nullptr, 0, nullptr, nullptr, 0);
         },
         true},
        {"DrawStyledShapeMasks with border, shadow and fill",
         [&] {
             // Border, shadow and fill are drawn one after the other, so a lock refused for a
             // later part leaves the earlier ones in the target.
             return gfx_DrawStyledShapeMasks(alpha, alpha, target, targetAlpha, 1, 1, 1, 1, 0, 0, 0, 0, W, H, W, H,
                                             W, H, 0xFF0000, 0x00FF00, 0x0000FF, 0, 100, 50, nullptr);
         },
         false},
        {"MaskToPlane", [&] { return gfx_MaskToPlane(mask, 0, 0, targetAlpha, 0, 0, W, H, 200); }, true},
        {"BlitMask", [&] { return gfx_BlitMask(mask, 0, 0, targetMask, 0, 0, W, H, MASKXOR, nullptr, 0); }, true},
        {"FillMaskRect", [&] { return gfx_FillMaskRect(targetMask, 0, 0, W, H, MASKINVISIBLE); }, true},
        {"BlitPensToMask", [&] { return gfx_BlitPensToMask(pens, 0, 0, targetMask, 0, 0, W, H, MASKOR, 2); }, true},
        {"WritePlaneRect into alpha",
         [&] {
             return gfx_WritePlaneRect(source, 0, 0, targetAlpha, 0, 0, W, H, nullptr, 0, 0, 0, -1, -1, -1);
         },
         true},
        {"BlitMaskToPlane into alpha",
         [&] {
             return gfx_BlitMaskToPlane(source, 0, 0, targetAlpha, 0, 0, W, H, mask, nullptr, 0, 0, 1, -1, -1, -1);
         },
         true},
        {"BlitAlphaToPlane into alpha",
         [&] {
             return gfx_BlitAlphaToPlane(source, 0, 0, targetAlpha, 0, 0, W, H, alpha, nullptr, 0, 0, 1, -1, -1, -1,
                                         -1, 2);
         },
         true},
        {"BlitPenPlane through a mask",
         [&] {
             return gfx_BlitPenPlane(pens, 0, 0, targetPens, 0, 0, W, H, palette, palette, 8, 3, 0, PALETTEMODE_PEN,
                                     -1, -1, mask, nullptr);
         },
         false},
        {"BlitPenPlane into alpha",
         [&] {
             return gfx_BlitPenPlane(pens, 0, 0, targetAlpha, 0, 0, W, H, palette, nullptr, 0, 2,
                                     PENBLIT_TOALPHA | PENBLIT_HASPIXELS, PALETTEMODE_PEN, -1, -1, nullptr, nullptr);
         },
         true},
        {"BlitPensToPixelsChecked",
         [&] {
             return gfx_BlitPensToPixelsChecked(pens, 0, 0, target, 0, 0, W, H, palette, 1, mask, nullptr, nullptr,
                                                0);
         },
         true},
        {"ScaleAlphaPlane", [&] { return gfx_ScaleAlphaPlane(alpha, targetAlpha, H, 128); }, true},
        {"DrawGradient", [&] { return gfx_DrawGradient(target, 0, 0, W, H, &g); }, true},
        {"TileBitmap of pixels",
         [&] {
             // A 3 by 2 tile has to be repeated to cover 8 by 4. That takes more than one step, so
             // tiles drawn before the refusal stay.
             return gfx_TileBitmap(target, nullptr, 0, 0, W, H, source, nullptr, nullptr, 1, 1, 3, 2, 0, 0);
         },
         false},
        {"TileBitmap of pens",
         [&] {
             return gfx_TileBitmap(nullptr, targetPens, 0, 0, W, H, nullptr, pens, nullptr, 2, 0, 3, 3, 0, 0);
         },
         false},
        {"TileBitmap of pens into pixels",
         [&] {
             return gfx_TileBitmap(target, nullptr, 0, 0, W, H, nullptr, pens, palette, 0, 0, 5, 3, 0, 0);
         },
         false},
        {"TileBitmap of pens into ARGB words",
         [&] {
             // The destination is the plain array, not a bitmap of the adapter, so it needs no
             // lock and is not part of the snapshots. It overwrites the colours SetUp wrote from,
             // which the source bitmap has long received.
             return gfx_TileBitmap(argb, nullptr, 0, 0, W, H, nullptr, pens, palette, 0, 0, W, H, 1, W);
         },
         true},
    };
    expectEveryRefusalReported(adapter, ops, [&] { return contents(); });
}

TEST_F(RefusedLocks, TheBlitterReportsARefusedLockForEverySourceKind)
{
    // One row for each kind of source the blitter tells apart; null marks a part that the source
    // does not have.
    struct Source {
        const char *name;
        EngineBitmap *pixels, *mask, *alpha, *pens;
        EngineBitmap *planes;  // destination pens beside the pixels
    } sources[] = {
        {"plain pixels", source, nullptr, nullptr, nullptr, nullptr},
        {"plain pixels into pixels and pens", source, nullptr, nullptr, nullptr, targetPens},
        {"a mask", source, mask, nullptr, nullptr, nullptr},
        {"an alpha channel", source, nullptr, alpha, nullptr, nullptr},
        {"an alpha channel without pixels", nullptr, nullptr, alpha, nullptr, nullptr},
        {"pens", nullptr, nullptr, nullptr, pens, nullptr},
        {"pens with their mask into pixels and pens", nullptr, mask, nullptr, pens, targetPens},
    };
    std::vector<Operation> ops;
    // A destination with pens beside the pixels has two bitmaps to draw into, so a refusal may
    // come after the first is done. Those rows are therefore not marked as one-step.
    for (const Source &s : sources)
        ops.push_back({std::string("a blit of ") + s.name,
                       [&, s] {
                           // The source row is captured by value because the loop's reference is
                           // gone when the lambda runs. The arguments are built anew in each run,
                           // so every run starts from the same ones.
                           BlitArgs a = blitInto(s.pixels, s.planes);
                           a.sourceMask = s.mask;
                           a.sourceAlpha = s.alpha;
                           a.sourcePens = s.pens;
                           a.sourcePalette = palette;
                           // A pen source gets key 0, because 0x336699 is a colour and far too
                           // large for a pen number.
                           a.key = s.pens ? 0 : 0x336699;
                           return gfx_BlitArgs(&a);
                       },
                       !s.planes});
    // Into a selection's planes besides the destination pixels.
    SelectionState sel{};
    // Only the mask of the selection is set. The blit draws into the target pixels and into this
    // mask, so it is not one-step.
    sel.targetType = SELTARGET_PIXELS;
    sel.mask = targetMask;
    ops.push_back({"a blit of pixels into a selected mask",
                   [&] {
                       BlitArgs a = blitInto(source, nullptr);
                       a.selection = &sel;
                       return gfx_BlitArgs(&a);
                   },
                   false});
    ops.push_back({"gfx_Blit",
                   [&] {
                       // The same blitter through its long argument list, drawing at 1,1 through a
                       // mask.
                       return gfx_Blit(nullptr, source, 0, 0, target, nullptr, nullptr, 0, 1, 1, W, H, W, H, W, H,
                                       BLIT_EXPLICIT, mask, nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr,
                                       nullptr);
                   },
                   true});
    expectEveryRefusalReported(adapter, ops, [&] { return contents(); });
}

TEST_F(RefusedLocks, CallersInTheCoreHandTheRefusalOn)
{
    // A set copy, a fade made from a mask, a scaled alpha channel: the error, and no copy left
    // half made or slot changed.
    EngineBitmap *outPixels = nullptr, *outMask = nullptr, *outAlpha = nullptr, *outPens = nullptr;
    // Refuses the first lock, then the second. In both cases the output slots must stay null, so
    // that a caller is not handed a part of a set.
    for (int32_t n = 1; n <= 2; n++) {
        adapter.refuseNthLock = n;
        EXPECT_EQ(gfx_CopyBitmapSet(source, mask, alpha, pens, palette, 0, 0, W, H, 0, 0, nullptr, nullptr,
                                    &outPixels, &outMask, &outAlpha, &outPens, nullptr),
                  ERR_LOCKBMAP)
            << n;
        adapter.refuseNthLock = 0;
        EXPECT_EQ(outPixels, nullptr);
        EXPECT_EQ(outMask, nullptr);
    }

    EngineBitmap *fadeMask = gfx_AllocMask(nullptr, W, H, 1, nullptr, 0), *noAlpha = nullptr;
    ASSERT_NE(fadeMask, nullptr);
    // The function gets the address of the slot and could replace the mask, so the old pointer is
    // kept for the comparison.
    EngineBitmap *keptMask = fadeMask;
    // Counts the bitmaps before the call, since an alpha channel made for the fade and then
    // forgotten would show only here.
    const size_t liveBefore = adapter.live.size();
    adapter.refuseNthLock = 1;
    EXPECT_EQ(gfx_ApplyTransparencyToAlpha(&noAlpha, &fadeMask, W, H, 100), ERR_LOCKBMAP);
    EXPECT_EQ(noAlpha, nullptr);
    EXPECT_EQ(fadeMask, keptMask) << "the mask stays when its fade cannot be made";
    EXPECT_EQ(adapter.live.size(), liveBefore) << "the new alpha channel is freed";
    // The second path: an alpha channel exists already and is scaled, with no mask involved.
    adapter.refuseNthLock = 1;
    EXPECT_EQ(gfx_ApplyTransparencyToAlpha(&alpha, nullptr, W, H, 100), ERR_LOCKBMAP);
    adapter.refuseNthLock = 0;
    // This mask is local to the test, so TearDown does not free it.
    gfx_FreeMask(fadeMask);
}

namespace {

// The display of the blitter's tests with every bitmap in the refusing adapter's storage.
struct RefusedLocksOnDisplay : DisplayFixture {
    // This fixture derives from the display fixture, not from AdapterTest, so it brings its own
    // adapter and does that clean-up itself.
    FakeAdapter adapter;
    void SetUp() override
    {
        // The base set-up goes first and the adapter second. The test calls makeDisplay only after
        // both, so that the display's bitmaps are allocated in the adapter.
        DisplayFixture::SetUp();
        adapter.format = PIXFMT_NATIVE;
        adapter.install(DISPADAPTER_OWNSBITMAPS);
    }
    void TearDown() override
    {
        // The order matters: open locks are checked while the bitmaps still exist, the base then
        // frees the display, and only after that must the adapter be empty. The global pointer is
        // cleared last, because the adapter dies with this fixture.
        EXPECT_EQ(adapter.openLocks, 0) << "a lock stayed open";
        DisplayFixture::TearDown();
        EXPECT_TRUE(adapter.live.empty()) << "bitmaps of the adapter were not freed";
        FakeAdapter::current = nullptr;
    }
};

}  // namespace

TEST_F(RefusedLocksOnDisplay, RedrawAndRefreshReportARefusedLock)
{
    makeDisplay();
    // Gives the target an unscaled picture in the adapter's storage, which the last operation uses
    // as its blit source.
    target.shown.pixels = pixelsPattern(w, h);
    target.shownWidth = w;
    target.shownHeight = h;
    const std::vector<Operation> ops = {
        {"RedrawDisplayRect",
         [&] { return gfx_RedrawDisplayRect(nullptr, display, &target, nullptr, 1, 1, 4, 3, REDRAW_NOSPRITES); },
         true},
        {"RefreshDisplayRect", [&] { return gfx_RefreshDisplayRect(nullptr, 1, 1, 4, 3, REDRAW_NOSPRITES); }, true},
        {"RefreshOutputRect", [&] { return gfx_RefreshOutputRect(nullptr, 0, 0, w, h); }, false},
        {"a blit into the drawing buffer",
         [&] {
             // No destination pixels are given; BLIT_ALWAYSBUFFER sends the blit to the display's
             // drawing buffer.
             BlitArgs a = blitOf(target.shown.pixels, w, h, nullptr, w, h, 0, 0, BLIT_ALWAYSBUFFER | BLIT_NOSPRITES);
             return gfx_BlitArgs(&a);
         },
         true},
    };
    // The same snapshot as in the other fixture, over the bitmaps of this adapter.
    expectEveryRefusalReported(adapter, ops, [&] {
        std::vector<std::vector<uint8_t>> all;
        for (FakeBitmap *b : adapter.live)
            all.push_back(b->pixels);
        return all;
    });
    // The runs above have recorded refreshes of their own, so the recorder is emptied to count
    // those of a single blit.
    shows.clear();
    adapter.refuseNthLock = 1;
    BlitArgs a = blitOf(target.shown.pixels, w, h, nullptr, w, h, 0, 0, BLIT_ALWAYSBUFFER | BLIT_NOSPRITES);
    EXPECT_EQ(gfx_BlitArgs(&a), ERR_LOCKBMAP);
    adapter.refuseNthLock = 0;
    // The blit returns the error and still refreshes once, so a failed blit does not skip the show
    // step.
    EXPECT_EQ(shows.refreshes.size(), 1u) << "the rectangle is shown as the buffer has it";
    gfx_FreePixelBitmap(target.shown.pixels);
    // The test made this bitmap and has just freed it; the target belongs to the fixture and lives
    // on, so it must not keep the old pointer.
    target.shown.pixels = nullptr;
}
