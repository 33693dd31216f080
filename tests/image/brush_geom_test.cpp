// The geometry commands of the brush library as scripts call them: the active-brush check and
// where each command has it, the brush left whole when memory runs out at any step, and what
// extending, cropping, trimming, scaling, turning, mirroring and rasterising make, turns checked
// against PIL's transposes of the same picture.
#include <cmath>
#include <cstring>
#include <functional>

#include "brush_change_fixture.h"
#include "gfx/test_adapter.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

using namespace brushtest;
using gfxtest::FakeAdapter;

namespace {

// As a ScaleBrush size this asks for the side that follows from the other one, so giving it for
// both sides leaves nothing to compute from.
constexpr double KEEPASPRAT = 100000;
// CropBrush takes this as a position although it is negative, whereas an ordinary negative such as
// -1 ends in ERR_NEGCOORDS.
constexpr double CENTER = -100000;

struct Geom : BrushChange {};

// Every command with arguments that would succeed on brush 1.
const std::vector<std::pair<const char *, std::vector<double>>> kChanges = {
    {"ExtendBrush", {1, 1, 1, 1, 1}},   {"CropBrush", {1, 0, 0, 4, 4}},        {"TrimBrush", {1}},
    {"ScaleBrush", {1, 20, 20}},        {"RotateBrush", {1, 30}},              {"TransformBrush", {1, 1, 0.5, 0, 1}},
    {"FlipBrush", {1, 1}},              {"RasterizeBrush", {1}},               {"BarrelDistortBrush", {1, 0, 0, 0}},
    {"PolarDistortBrush", {1}},         {"ArcDistortBrush", {1, 60}},
    {"PerspectiveDistortBrush", {1, 0, 0, 9, 0, 9, 9, 0, 9}},
};

// Selecting brush 1 for its pixels, its mask and its alpha channel in turn must block each command
// of kChanges, whichever plane is being drawn into. Brush 2 exists to show that the block covers
// the selected brush and not brushes in general.
TEST_F(Geom, TheBrushThatIsDrawnIntoIsNotChanged)
{
    makeBrush(1, 10, 10, MASKED);
    makeBrush(2, 10, 10, MASKED);
    for (int32_t target : {int32_t(SELTARGET_PIXELS), int32_t(MASK), int32_t(ALPHACHANNEL)}) {
        select(1, target);
        BrushNode *b = find(1);
        // One snapshot serves all twelve commands, so a change made by any of them still shows
        // after the loop.
        const Snapshot before = snap(b);
        for (const auto &[name, args] : kChanges) {
            Call c = run(name, args);
            EXPECT_EQ(c.returned, ERR_MODIFYABR) << name << " target " << target;
            // The text is compared once the code is right, so a command with a wrong code reports
            // one failure instead of two.
            if (c.returned == ERR_MODIFYABR) {
                EXPECT_EQ(c.message, "Attempt to modify the active brush!");
            }
        }
        EXPECT_TRUE(snap(b) == before);
        // Another brush is free, and the order of the checks shows around the active one.
        EXPECT_EQ(code("FlipBrush", {2, 0}), 0);
        // Brush 1 is active here as well, so the error that comes back tells which check runs
        // first. The zero scale wins in TransformBrush, while the same kind of mistake in
        // RotateBrush, CropBrush and ScaleBrush is hidden behind ERR_MODIFYABR.
        EXPECT_EQ(code("TransformBrush", {1, 0, 1, 1, 0}), ERR_WRONGUSAGE) << "scales before the check";
        EXPECT_EQ(code("RotateBrush", {1, 0, 0}), ERR_MODIFYABR) << "scales after the check";
        EXPECT_EQ(code("CropBrush", {1, 0, 0, 0, 1}), ERR_MODIFYABR) << "sizes after the check";
        EXPECT_EQ(code("ScaleBrush", {1, KEEPASPRAT, KEEPASPRAT}), ERR_MODIFYABR) << "sizes after the lookup";
        // The selection has to end before the next target can be tried, and after the last round
        // so that brush 1 can be flipped below.
        endSelection();
    }
    // Without a display the check passes; sizes of CropBrush come before the lookup, ScaleBrush's
    // after it.
    EXPECT_EQ(code("CropBrush", {99, 0, 0, 0, 1}), ERR_BADDIMENSIONS);
    // Number 99 does not exist, so two things are wrong in this call and the missing brush is
    // reported. Together with the check above, ScaleBrush goes active brush, lookup, sizes.
    EXPECT_EQ(code("ScaleBrush", {99, KEEPASPRAT, KEEPASPRAT}), ERR_FINDBRUSH);
    // The zero y scale is found before the missing brush. As the active brush is checked earlier
    // still, RotateBrush goes active brush, scales, lookup.
    EXPECT_EQ(code("RotateBrush", {99, 0, 1, 0}), ERR_WRONGUSAGE);
    // The flip refused while brush 1 was selected now works, so nothing of the refusal stays
    // behind.
    EXPECT_EQ(code("FlipBrush", {1, 0}), 0);
}

TEST_F(Geom, AnAutomaticIdIsNotTakenForANumber)
{
    // An automatic id has the number 0 and is told apart by its handle. Comparing numbers alone
    // would confuse it with the brush that makeBrush(0, ...) creates below.
    ObjectId autoId{0, reinterpret_cast<void *>(uintptr_t{1})};
    BrushNode *a = nullptr;
    EngineBitmap *px = gfx_AllocPixelBitmap(4, 4, 0, nullptr);
    ASSERT_EQ(brush_AllocNode(&autoId, IMAGETYPE_RASTER, 4, 4, 4, 0, nullptr, px, -1, nullptr, nullptr, nullptr, 24,
                              nullptr, nullptr, nullptr, 0, "PNG", &a),
              0);
    makeBrush(0, 4, 4, PLAIN);
    ASSERT_EQ(gfx_BeginSelection(L, OBJ_BRUSH, &autoId, SELTARGET_PIXELS, 0, SELMODE_NORMAL, 0), 0);
    EXPECT_EQ(code("FlipBrush", {0, 1}), 0) << "brush number 0 is not the automatic one";
    // The run and code helpers pass plain numbers, so the handle has to be pushed by hand as light
    // userdata to name the automatic brush.
    Call c = call("FlipBrush", [&] {
        vm_PushLightUserdata(L, autoId.handle);
        vm_PushNumber(L, 1);
    });
    EXPECT_EQ(c.returned, ERR_MODIFYABR);
    endSelection();
}

// Memory running out at each allocation in turn: every failure leaves the brush as it was and
// nothing leaks; in the end the command goes through.
TEST_F(Geom, AFailureAtAnyAllocationLeavesTheBrushAsItWas)
{
    struct Case {
        const char *name;
        std::vector<double> args;
        Kind kind;
    };
    // Each command meets the brush kinds that make it rebuild different planes: a mask, an alpha
    // channel or pens. ScaleBrush and RotateBrush also run with their last flag set.
    const std::vector<Case> cases = {
        {"ExtendBrush", {1, 2, 3, 4, 5}, MASKED}, {"ExtendBrush", {1, 2, 3, 4, 5}, ALPHA},
        {"ExtendBrush", {1, 2, 3, 4, 5}, PENS},   {"CropBrush", {1, 2, 2, 5, 5}, ALPHA},
        {"CropBrush", {1, 2, 2, 5, 5}, PENS},     {"TrimBrush", {1}, MASKED},
        {"ScaleBrush", {1, 23, 17, 1}, ALPHA},    {"ScaleBrush", {1, 23, 17}, MASKED},
        {"ScaleBrush", {1, 23, 17}, PENS},        {"RotateBrush", {1, 33, 1, 1, 1}, ALPHA},
        {"RotateBrush", {1, 90}, MASKED},         {"TransformBrush", {1, 1, 0.3, 0.2, 1}, PENS},
    };
    for (const Case &c : cases) {
        BrushNode *b = makeBrush(1, 11, 9, c.kind);
        // In the masked pattern a pixel is hidden where (x + y) % 3 is 0, so each edge has visible
        // pixels and a trim would find nothing to cut. It would then succeed without changing the
        // brush, and the checks after the loop would fail.
        if (c.kind == MASKED && std::string(c.name) == "TrimBrush")
            gfx_FillMaskRect(b->bitmaps.mask, 0, 0, 11, 1, 1);  // clear the top row: something to cut
        const Snapshot before = snap(b);
        int32_t rc = -1;
        int failures = 0;
        // Starting rc at -1 gets the loop going, and success ends it. A command with three
        // allocations fails for n = 1, 2 and 3 and succeeds for n = 4, which leaves failures at 3.
        // The bound of 400 stops a command that keeps failing.
        for (uint32_t n = 1; n < 400 && rc != 0; n++) {
            os_FailNthAlloc(n);
            rc = run(c.name, c.args).returned;
            // Zero switches the failing off, so it cannot hit the snapshot that follows, and
            // returns how many allocations the command made.
            const uint32_t counted = os_FailNthAlloc(0);
            if (rc != 0) {
                failures++;
                EXPECT_TRUE(snap(b) == before) << c.name << " kind " << c.kind << " failing allocation " << n;
            }
            // Allocation n was never reached, so this run had no failure forced on it and a larger
            // n would only repeat it.
            if (counted < n)
                break;
        }
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_GT(failures, 0) << c.name << ": every command allocates";
        // Success alone would also be reported by a command that did nothing, so the brush must
        // differ from its snapshot in the end.
        EXPECT_FALSE(snap(b) == before) << c.name;
        // The next case needs number 1 again for a brush of another kind.
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, b), 0);
    }
}

TEST_F(Geom, ExtendBrushGrowsBordersOfColourPenOrTransparency)
{
    // Zero borders rebuild the same brush.
    BrushNode *b = makeBrush(1, 6, 5, MASKED);
    const Snapshot before = snap(b);
    EXPECT_EQ(code("ExtendBrush", {1, 0, 0, 0, 0}), 0);
    EXPECT_EQ(snap(b).argb, before.argb);
    // Equal pixels in a different bitmap show that zero borders take the normal path. ScaleBrush
    // differs here: asked for the same size, it keeps the bitmap.
    EXPECT_NE(b->bitmaps.pixels, before.px) << "new bitmaps";

    // A masked border is visible in the colour without "clear", invisible with it.
    for (int clear : {0, 1}) {
        BrushNode *m = makeBrush(2, 6, 5, MASKED);
        Call c = call("ExtendBrush", [&] {
            // After the brush number come left, top, right and bottom, here 1, 3, 2 and 4. Four
            // different values make a mix-up of sides visible: 6 x 5 has to become 9 x 12.
            for (double v : {2.0, 1.0, 3.0, 2.0, 4.0})
                vm_PushNumber(L, v);
            pushOptions({{"color", 0x123456}, {"clear", clear}});
        });
        ASSERT_EQ(c.returned, 0);
        ASSERT_EQ(m->width, 1 + 6 + 2);
        ASSERT_EQ(m->height, 3 + 5 + 4);
        const std::vector<uint32_t> p = pixels(m);
        for (int32_t y = 0; y < m->height; y++)
            for (int32_t x = 0; x < m->width; x++) {
                const uint32_t v = p[size_t(y * m->width + x)];
                // The old picture now starts at (1, 3), so it covers x from 1 to 6 and y from 3 to
                // 7.
                const bool inside = x >= 1 && x < 7 && y >= 3 && y < 8;
                if (inside) {
                    const int32_t sx = x - 1, sy = y - 3;
                    // This is the mask pattern of makeBrush in the old coordinates. New pixel (2,
                    // 3) was (1, 0) and is visible with its colour; new pixel (1, 3) was (0, 0)
                    // and stays hidden.
                    if ((sx + sy) % 3) {
                        EXPECT_EQ(v, colourAt(sx, sy)) << x << "," << y;
                    } else {
                        // Just the top byte is compared, since a hidden pixel promises nothing
                        // about its colour.
                        EXPECT_EQ(v >> 24, 0u) << x << "," << y;
                    }
                } else if (clear) {
                    EXPECT_EQ(v >> 24, 0u) << x << "," << y;
                } else {
                    EXPECT_EQ(v, 0xFF123456u) << x << "," << y;
                }
            }
        // The mask must survive in both rounds, also when "clear" is off and the border itself
        // needs no transparency.
        EXPECT_NE(m->bitmaps.mask, nullptr);
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, m), 0);
    }
    // An alpha border: 255 or 0.
    for (int clear : {0, 1}) {
        BrushNode *a = makeBrush(3, 4, 3, ALPHA);
        ASSERT_EQ(call("ExtendBrush", [&] {
                      for (double v : {3.0, 1.0, 1.0, 0.0, 0.0})
                          vm_PushNumber(L, v);
                      pushOptions({{"clear", clear}});
                  }).returned,
                  0);
        // One column on the left and one row on top turn 4 x 3 into 5 x 4, so a row is five bytes
        // long. Index 0 is the new corner, index 5 starts the first old row and index 6 is the old
        // pixel (0, 0).
        const std::vector<uint8_t> al = plane(a->bitmaps.alpha, a->width, a->height);
        ASSERT_EQ(al.size(), 4u * 5u);
        EXPECT_EQ(al[0], clear ? 0 : 255);
        EXPECT_EQ(al[5], clear ? 0 : 255) << "left strip";
        EXPECT_EQ(al[5 + 1], 0) << "old alpha x * 20 at x 0";
        // Index 8 is column 3 of the second row, which was x = 2 before the border came, hence 2 *
        // 20.
        EXPECT_EQ(al[5 + 3], 40);
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, a), 0);
    }
    // A palette brush: pen strips, no mask or alpha afterwards; pen past the depth, negative sides.
    BrushNode *p = makeBrush(4, 3, 2, PENS);
    ASSERT_EQ(call("ExtendBrush", [&] {
                  for (double v : {4.0, 1.0, 0.0, 1.0, 0.0})
                      vm_PushNumber(L, v);
                  pushOptions({{"pen", 2}, {"clear", 1}});
              }).returned,
              0);
    const std::vector<uint8_t> pens = plane(p->bitmaps.pens, p->width, p->height);
    // The old rows 0 1 2 and 1 2 3 stand between a pen 2 on each side, as left and right are 1
    // while top and bottom are 0.
    EXPECT_EQ(pens, (std::vector<uint8_t>{2, 0, 1, 2, 2, 2, 1, 2, 3, 2}));
    EXPECT_EQ(p->bitmaps.mask, nullptr);
    EXPECT_EQ(p->bitmaps.alpha, nullptr);
    // The transparent pen is carried over as it was; "clear" does not turn the border into it,
    // since the strips above hold pen 2.
    EXPECT_EQ(p->transparentColor, 3);
    // The brush is two bits deep and has the pens 0 to 3, which makes 4 the first pen out of
    // range.
    Call range = call("ExtendBrush", [&] {
        for (double v : {4.0, 1.0, 0.0, 1.0, 0.0})
            vm_PushNumber(L, v);
        pushOptions({{"pen", 4}});
    });
    EXPECT_EQ(range.returned, ERR_PENRANGE);
    EXPECT_EQ(range.message, "Palette pen is out of range!");
    // One side at a time is negative, so a check that forgot a side could not hide behind another.
    // Index 0 of the arguments is the brush number, hence the 1 + side.
    for (int side = 0; side < 4; side++) {
        std::vector<double> args{1, 0, 0, 0, 0};
        args[size_t(1 + side)] = -1;
        EXPECT_EQ(code("ExtendBrush", args), ERR_NEGCOORDS) << side;
    }
    // Without a mask or alpha channel the border shows its colour even with "clear".
    BrushNode *plain = makeBrush(5, 2, 2, PLAIN);
    ASSERT_EQ(call("ExtendBrush", [&] {
                  for (double v : {5.0, 1.0, 0.0, 0.0, 0.0})
                      vm_PushNumber(L, v);
                  pushOptions({{"clear", 1}, {"color", 0xABCDEF}});
              }).returned,
              0);
    // The colour shows with an opaque top byte, and the next check makes sure that no mask was
    // added for the sake of "clear".
    EXPECT_EQ(at(plain, 0, 0), 0xFFABCDEFu);
    EXPECT_EQ(plain->bitmaps.mask, nullptr);
}

TEST_F(Geom, CropBrushKeepsTheRectangleClippedToTheBrush)
{
    BrushNode *b = makeBrush(1, 50, 50, ALPHA);
    // From 10 to the edge of a 50 pixel brush there are 40 pixels left, so 1000 is cut down to 40
    // in each direction instead of being refused.
    ASSERT_EQ(code("CropBrush", {1, 10, 10, 1000, 1000}), 0);
    ASSERT_EQ(b->width, 40);
    ASSERT_EQ(b->height, 40);
    // The top byte is masked off because transparency is checked on the alpha plane itself below.
    EXPECT_EQ(at(b, 0, 0) & 0xFFFFFF, colourAt(10, 10) & 0xFFFFFF);
    EXPECT_EQ(at(b, 39, 39) & 0xFFFFFF, colourAt(49, 49) & 0xFFFFFF);
    // Entry 5 of the first row was x = 15 before the crop. Its alpha 15 * 20 = 300 does not fit a
    // byte and wraps to 44, which the cast reproduces.
    EXPECT_EQ(plane(b->bitmaps.alpha, 40, 40)[5], uint8_t(15 * 20));

    makeBrush(2, 50, 50, PLAIN);
    // Valid positions on a brush 50 wide run from 0 to 49. An oversized rectangle is clipped, but
    // one that starts at 50 has no pixel in common with the brush and is an error.
    Call out = run("CropBrush", {2, 50, 0, 1, 1});
    EXPECT_EQ(out.returned, ERR_COORDSRANGE);
    EXPECT_EQ(out.message, "Specified coordinates are out of range!");
    EXPECT_EQ(code("CropBrush", {2, 0, 50, 1, 1}), ERR_COORDSRANGE);
    EXPECT_EQ(code("CropBrush", {2, 0, 0, 0, 1}), ERR_BADDIMENSIONS);
    EXPECT_EQ(code("CropBrush", {2, 0, 0, 1, -3}), ERR_BADDIMENSIONS);
    EXPECT_EQ(code("CropBrush", {2, -1, 0, 1, 1}), ERR_NEGCOORDS);
    // CENTER puts the rectangle in the middle of the brush.
    BrushNode *c = find(2);
    // The rectangle starts at (50 - 10) / 2 = 20 and (50 - 20) / 2 = 15, which is the pixel
    // expected at the new origin. The refused calls above must have left the brush at 50 x 50 for
    // this to hold.
    ASSERT_EQ(code("CropBrush", {2, CENTER, CENTER, 10, 20}), 0);
    EXPECT_EQ(c->width, 10);
    EXPECT_EQ(c->height, 20);
    EXPECT_EQ(at(c, 0, 0), colourAt(20, 15));
    // Pens keep their palette and transparent pen.
    BrushNode *p = makeBrush(3, 6, 4, PENS);
    uint32_t *palette = p->bitmaps.palette;
    ASSERT_EQ(code("CropBrush", {3, 1, 1, 2, 2}), 0);
    // Pens are (x + y) % 4, so the cut from (1, 1) to (2, 2) holds 2 and 3, then 3 and 0.
    EXPECT_EQ(plane(p->bitmaps.pens, 2, 2), (std::vector<uint8_t>{2, 3, 3, 0}));
    // The pointer is compared, not the colours: the crop replaces the pens and keeps the same
    // palette array.
    EXPECT_EQ(p->bitmaps.palette, palette);
    EXPECT_EQ(p->transparentColor, 3);
}

TEST_F(Geom, TrimBrushCutsToTheVisiblePixels)
{
    // Visible pixels spanning (3, 4) to (9, 9).
    BrushNode *b = makeBrush(1, 12, 12, MASKED);
    // Filling the whole mask with 1 hides the pattern of makeBrush, then two single pixels are
    // shown again. They lie on opposite corners of the rectangle that the trim has to find.
    gfx_FillMaskRect(b->bitmaps.mask, 0, 0, 12, 12, 1);
    gfx_FillMaskRect(b->bitmaps.mask, 3, 4, 1, 1, MASKVISIBLE);
    gfx_FillMaskRect(b->bitmaps.mask, 9, 9, 1, 1, MASKVISIBLE);
    Call c = call("TrimBrush", [&] { vm_PushNumber(L, 1); });
    ASSERT_EQ(c.returned, 0);
    ASSERT_EQ(c.results, 2);
    // The first result is how many columns were cut on the left, which a script needs to keep the
    // picture in place.
    EXPECT_EQ(c.number, 3);
    // Both ends count: 9 - 3 + 1 = 7 columns and 9 - 4 + 1 = 6 rows.
    EXPECT_EQ(b->width, 7);
    EXPECT_EQ(b->height, 6);
    EXPECT_EQ(at(b, 0, 0), colourAt(3, 4));
    EXPECT_EQ(at(b, 6, 5), colourAt(9, 9));
    // This pixel was (4, 4). It lies inside the rectangle and was hidden, and trimming must not
    // reveal it.
    EXPECT_EQ(at(b, 1, 0) >> 24, 0u);
    // The second result, read by a call that keeps both.
    b = makeBrush(2, 12, 12, ALPHA);  // alpha x * 20: column 0 invisible
    // CallCommand leaves the results on the stack, where they are read at positions 1 and 2, so
    // the stack has to be emptied before the next command.
    mvtest::CommandStatus st = mvtest::CallCommand(L, "TrimBrush", [&] { vm_PushNumber(L, 2); });
    ASSERT_EQ(st.results, 2);
    // Column 0 has alpha 0 and column 1 has 20, so a faint alpha counts as visible and one column
    // goes, leaving 11 of 12.
    EXPECT_EQ(vm_ToNumber(L, 1), 1);
    EXPECT_EQ(vm_ToNumber(L, 2), 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(b->width, 11);

    // Fully transparent: 1383; nothing to cut: 0, 0 and the same bitmaps.
    BrushNode *t = makeBrush(3, 5, 5, MASKED);
    gfx_FillMaskRect(t->bitmaps.mask, 0, 0, 5, 5, 1);
    Call none = call("TrimBrush", [&] { vm_PushNumber(L, 3); });
    EXPECT_EQ(none.returned, ERR_TRANSBRUSH);
    EXPECT_EQ(none.message, "Cannot trim brush because it is fully transparent!");
    for (Kind k : {PLAIN, PENS}) {
        BrushNode *o = makeBrush(4, 5, 5, k);
        // Without a transparent pen a palette brush has no invisible pixels, which puts it in the
        // same position as the plain brush.
        if (k == PENS)
            o->transparentColor = -1;
        // Both pointers are remembered, so the same two comparisons work for the pixel brush and
        // for the pen brush.
        EngineBitmap *pens = o->bitmaps.pens, *px = o->bitmaps.pixels;
        mvtest::CommandStatus s = mvtest::CallCommand(L, "TrimBrush", [&] { vm_PushNumber(L, 4); });
        EXPECT_EQ(s.returned, 0);
        ASSERT_EQ(s.results, 2);
        EXPECT_EQ(vm_ToNumber(L, 1), 0);
        EXPECT_EQ(vm_ToNumber(L, 2), 0);
        vm_SetTop(L, 0);
        EXPECT_EQ(o->bitmaps.pens, pens);
        EXPECT_EQ(o->bitmaps.pixels, px);
    }
    // A palette brush trims by its transparent pen.
    BrushNode *p = makeBrush(5, 4, 4, PENS);  // pens (x + y) % 4, transparent 3: all rows visible
    // Pen 3 occurs once in each row and column, so no edge is entirely transparent and the size
    // stays.
    EXPECT_EQ(code("TrimBrush", {5}), 0);
    EXPECT_EQ(p->width, 4);
}

TEST_F(Geom, ScaleBrushTakesSizesPercentagesAndTheAspectRatio)
{
    BrushNode *b = makeBrush(1, 200, 100, MASKED);
    // The height 50 is half of 100, so the width has to follow from 200 to 100.
    ASSERT_EQ(code("ScaleBrush", {1, KEEPASPRAT, 50}), 0);
    EXPECT_EQ(b->width, 100);
    EXPECT_EQ(b->height, 50);
    // Percentages are taken from the current size, not from the one the brush was made with: half
    // of 100 x 50 is 50 x 25.
    ASSERT_EQ(call("ScaleBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, "50%");
                  vm_PushCString(L, "50%");
              }).returned,
              0);
    EXPECT_EQ(b->width, 50);
    EXPECT_EQ(b->height, 25) << "the height was still 50";
    // Each side has its own percentage: 200% of 50 is 100, and 50% of 25 is 12.5.
    ASSERT_EQ(call("ScaleBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushCString(L, "200%");
                  vm_PushCString(L, "50%");
              }).returned,
              0);
    EXPECT_EQ(b->width, 100);
    EXPECT_EQ(b->height, 12) << "12.5 truncated";
    EXPECT_NE(b->bitmaps.mask, nullptr);
    EXPECT_EQ(code("ScaleBrush", {1, KEEPASPRAT, KEEPASPRAT}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("ScaleBrush", {1, 0, 10}), ERR_BADDIMENSIONS);
    // The same size changes nothing.
    EngineBitmap *px = b->bitmaps.pixels;
    // Asking for the current size returns early, which the unchanged bitmap pointer proves.
    EXPECT_EQ(code("ScaleBrush", {1, 100, 12}), 0);
    EXPECT_EQ(b->bitmaps.pixels, px);
    // Pens are scaled nearest: a 2 x 2 brush doubled repeats each pen.
    BrushNode *p = makeBrush(2, 2, 2, PENS);
    ASSERT_EQ(code("ScaleBrush", {2, 4, 4}), 0);
    // The source rows are 0 1 and 1 2. Each pen becomes a 2 x 2 block, and no pen is mixed from
    // its neighbours, since pen numbers are indices and an average of two would name an unrelated
    // colour.
    EXPECT_EQ(plane(p->bitmaps.pens, 4, 4), (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 2, 2}));
    EXPECT_EQ(p->depth, 2);
}

// Right-angle turns are exact: each equals PIL's transpose of the same picture.
TEST_F(Geom, RightAngleTurnsEqualPilTransposes)
{
    mvtest::TempDir dir;
    const std::string d = dir.path + "/";
    // The picture is 7 x 4, so a wrong size shows after a quarter turn, and red and green together
    // differ at each position, so a single misplaced pixel shows too.
    mvtest::writeFile(d + "make.py", "from PIL import Image\n"
                                     "d = '" + d + "'\n"
                                     "im = Image.new('RGB', (7, 4))\n"
                                     "im.putdata([(x * 30, y * 60, 200 - x * y * 5) for y in range(4) for x in range(7)])\n"
                                     "im.save(d + 'src.png')\n"
                                     "im.transpose(Image.Transpose.ROTATE_90).save(d + 'r90.png')\n"
                                     "im.transpose(Image.Transpose.ROTATE_180).save(d + 'r180.png')\n"
                                     "im.transpose(Image.Transpose.ROTATE_270).save(d + 'r270.png')\n");
    int status = -1;
    mvtest::run("/usr/bin/python3 " + d + "make.py 2>&1", &status);
    // The comparisons below need the pictures that the script writes, so the test stops here if
    // Python or PIL fails.
    ASSERT_EQ(status, 0);
    // PIL turns counterclockwise, and so must RotateBrush for positive angles. Angles outside 0 to
    // 360 are brought into that range: -90 is 270, and 450 is 90.
    const std::vector<std::pair<double, std::string>> turns = {
        {90, "r90.png"}, {180, "r180.png"}, {270, "r270.png"}, {-90, "r270.png"}, {450, "r90.png"}};
    for (const auto &[angle, file] : turns) {
        // The picture is loaded afresh for each angle, because a turn changes brush 1 and the next
        // one would otherwise add to it.
        ASSERT_EQ(load(1, d + "src.png").returned, 0);
        ASSERT_EQ(code("RotateBrush", {1, angle}), 0) << angle;
        int w = 0, h = 0;
        const std::vector<uint32_t> expected = imgfix::pilARGB(d + file, &w, &h);
        BrushNode *b = find(1);
        // The sizes are asserted first, since pixel lists of 4 x 7 and 7 x 4 have the same length
        // and would give a confusing mismatch.
        ASSERT_EQ(b->width, w) << angle;
        ASSERT_EQ(b->height, h) << angle;
        EXPECT_EQ(pixels(b), expected) << angle;
    }
    // Turned twice by 90 is turned by 180; a half turn of pens keeps the transparent pen.
    BrushNode *p = makeBrush(2, 3, 2, PENS);
    ASSERT_EQ(code("RotateBrush", {2, 180}), 0);
    // A half turn reads the plane backwards: 0 1 2 1 2 3 becomes 3 2 1 2 1 0.
    EXPECT_EQ(plane(p->bitmaps.pens, 3, 2), (std::vector<uint8_t>{3, 2, 1, 2, 1, 0}));
    EXPECT_EQ(p->transparentColor, 3);
}

TEST_F(Geom, TransformBrushChecksItsScalesAndGrowsToTheTurnedBox)
{
    makeBrush(1, 10, 10, PLAIN);
    // The four numbers after the brush are a matrix whose first and last entries are the scales.
    // Both are 0 here, which is refused although the other two entries alone would describe a
    // valid swap of the axes.
    Call c = run("TransformBrush", {1, 0, 1, 1, 0});
    EXPECT_EQ(c.returned, ERR_WRONGUSAGE);
    EXPECT_EQ(c.message, "Wrong usage/parameters for this command!\nRead the documentation!");
    // The last entry alone being 0 is enough for a refusal; RotateBrush applies the same rule to
    // its scale argument.
    EXPECT_EQ(code("TransformBrush", {1, 1, 0, 0, 0}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("RotateBrush", {1, 45, 0}), ERR_WRONGUSAGE);
    BrushNode *b = find(1);
    EXPECT_EQ(b->width, 10);
    ASSERT_EQ(code("TransformBrush", {1, 2, 0, 0, 3}), 0);
    // Scales 2 and 3 turn 10 x 10 into about 20 x 30. A pixel of tolerance leaves room for how the
    // box of the transformed corners is rounded.
    EXPECT_NEAR(b->width, 20, 1);
    EXPECT_NEAR(b->height, 30, 1);
    // The real size is kept for the next estimate, since it may differ by a pixel from 20 x 30.
    const int32_t w = b->width, h = b->height;
    ASSERT_EQ(code("RotateBrush", {1, 45}), 0);
    // At 45 degrees each side of the bounding box is (w + h) / sqrt(2), which is about 35.4 for 20
    // x 30.
    EXPECT_NEAR(b->width, (w + h) / std::sqrt(2.0), 3);
    EXPECT_NE(b->bitmaps.mask, nullptr) << "the corners outside the turned picture are transparent";
    // The plain brush had no transparency before; turning it gives it a mask and raises its depth
    // to 32.
    EXPECT_EQ(b->depth, 32);
    EXPECT_EQ(pixels(b)[0] >> 24, 0u);
}

TEST_F(Geom, FlipBrushMirrorsPixelsMaskAndPens)
{
    // Twice in the same direction restores the brush.
    for (int dir : {0, 1}) {
        // A width of 13 is not a multiple of eight, so the mask rows end inside a byte and a
        // mirror that swapped whole bytes would fail.
        BrushNode *b = makeBrush(1, 13, 5, MASKED);
        const Snapshot before = snap(b);
        ASSERT_EQ(code("FlipBrush", {1, double(dir)}), 0);
        // Without this check a command that did nothing would pass the double flip.
        EXPECT_FALSE(snap(b).argb == before.argb) << dir;
        ASSERT_EQ(code("FlipBrush", {1, double(dir)}), 0);
        EXPECT_EQ(snap(b).argb, before.argb) << dir;
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, b), 0);
    }
    // Left to right on a 13-pixel-wide mask: bit 0 goes to bit 12.
    BrushNode *m = makeBrush(2, 13, 3, MASKED);
    // Everything is hidden except pixel (0, 1), so its new place can be read without doubt.
    gfx_FillMaskRect(m->bitmaps.mask, 0, 0, 13, 3, 1);
    gfx_FillMaskRect(m->bitmaps.mask, 0, 1, 1, 1, MASKVISIBLE);
    ASSERT_EQ(code("FlipBrush", {2, 1}), 0);
    const std::vector<uint32_t> p = pixels(m);
    for (int32_t x = 0; x < 13; x++)
        EXPECT_EQ(p[size_t(13 + x)] >> 24 != 0, x == 12) << x;
    // Index 13 + 12 is the last pixel of the second row. It has to bring the colour of (0, 1)
    // along, so pixels and mask moved together.
    EXPECT_EQ(p[13 + 12], colourAt(0, 1));
    // Top to bottom with an odd height keeps the middle row.
    BrushNode *o = makeBrush(3, 4, 5, PLAIN);
    // Row y comes from row 4 - y, so row 2 is its own mirror image.
    ASSERT_EQ(code("FlipBrush", {3, 0}), 0);
    for (int32_t y = 0; y < 5; y++)
        EXPECT_EQ(at(o, 1, y), colourAt(1, 4 - y)) << y;
    // Pens of a palette brush.
    BrushNode *pens = makeBrush(4, 3, 2, PENS);
    // A direction of -1 mirrors left to right just as 1 does: 0 1 2 becomes 2 1 0, and 1 2 3
    // becomes 3 2 1.
    ASSERT_EQ(code("FlipBrush", {4, -1}), 0);
    EXPECT_EQ(plane(pens->bitmaps.pens, 3, 2), (std::vector<uint8_t>{2, 1, 0, 3, 2, 1}));
}

// A vector brush of its own: the picture draws a filled rectangle of the size the matrix asks
// and counts how often it was drawn; it can free its brush while drawing, as a script might.
struct VectorPicture {
    // The state is static because render ignores its data pointer. It outlives a test, so
    // makeVectorBrush resets the counter and the freeing before each use.
    static inline int renders = 0;
    static inline double last[4] = {0, 0, 0, 0};
    static inline VMState *freeDuring = nullptr;
    // The natural size is 20 x 10, and the matrix gives the box it fills. Scales 2 and 3 make 40 x
    // 30, and a quarter turn makes 10 x 20, because the 20 is then multiplied by the entry for the
    // height.
    static int32_t render(void *, const double *m, EngineBitmap **px, EngineBitmap **, EngineBitmap **,
                          EngineBitmap **, int32_t *w, int32_t *h)
    {
        renders++;
        std::memcpy(last, m, sizeof last);
        // The brush goes away in the middle of the drawing, and render still returns a good bitmap
        // afterwards. The command therefore cannot learn from the result that its brush is gone.
        if (freeDuring) {
            const ObjectId id{1, nullptr};
            brush_FreeBrush(freeDuring, &id, 1);
        }
        // Absolute values keep the size positive for turned pictures, and rounding absorbs the
        // tiny remainder that the cosine of a right angle leaves.
        const int32_t rw = int32_t(std::lround(std::fabs(m[0]) * 20 + std::fabs(m[2]) * 10));
        const int32_t rh = int32_t(std::lround(std::fabs(m[1]) * 20 + std::fabs(m[3]) * 10));
        *px = gfx_AllocPixelBitmap(rw, rh, 0, nullptr);
        if (!*px)
            return ERR_MEM;
        gfx_FillBitmapRect(*px, 0, 0, rw, rh, 0x00FF00);
        *w = rw;
        *h = rh;
        return 0;
    }
    static void close(void *) {}
};

BrushNode *makeVectorBrush(int32_t number)
{
    // The image gets its natural size of 20 x 10 here, equal to the size of the node below, so the
    // first picture counts as untransformed.
    ImageHandle *h = img_CreateImage(IMGKIND_CALLBACKS, nullptr, nullptr, nullptr, nullptr, VectorPicture::render,
                                     VectorPicture::close, 20, 10, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    EngineBitmap *px = gfx_AllocPixelBitmap(20, 10, 0, nullptr);
    ObjectId id{number, nullptr};
    BrushNode *b = nullptr;
    EXPECT_EQ(brush_AllocNode(&id, IMAGETYPE_VECTOR, 20, 10, 20, 0, h, px, -1, nullptr, nullptr, nullptr, 24, nullptr,
                              nullptr, nullptr, 0, "SVG", &b),
              0);
    // Resetting after the brush exists makes the counter cover just the commands of the test. A
    // test that sets freeDuring must do so after this call.
    VectorPicture::renders = 0;
    VectorPicture::freeDuring = nullptr;
    return b;
}

TEST_F(Geom, VectorBrushesAreDrawnAnewAndMarkedTransformed)
{
    BrushNode *b = makeVectorBrush(1);
    // The commands that need pixels refuse it.
    for (const char *name : {"ExtendBrush", "CropBrush", "TrimBrush", "FlipBrush", "PolarDistortBrush"}) {
        // Commands that need more than the brush number get valid arguments, so that the refusal
        // comes from the type of the brush and not from the call.
        std::vector<double> args = {1};
        if (!std::strcmp(name, "ExtendBrush") || !std::strcmp(name, "CropBrush"))
            args = {1, 1, 1, 1, 1};
        if (!std::strcmp(name, "FlipBrush"))
            args = {1, 0};
        EXPECT_EQ(code(name, args), ERR_BRUSHTYPE) << name;
    }
    ASSERT_EQ(code("ScaleBrush", {1, 40, 30}), 0);
    EXPECT_EQ(VectorPicture::renders, 1);
    // The matrix is the wanted size over the natural one: 40 / 20 = 2 and 30 / 10 = 3.
    EXPECT_EQ(VectorPicture::last[0], 2.0) << "from the natural size, not the current one";
    EXPECT_EQ(VectorPicture::last[3], 3.0);
    EXPECT_EQ(b->width, 40);
    EXPECT_EQ(b->height, 30);
    EXPECT_EQ(b->vectorTransformed, 1u);
    EXPECT_EQ(at(b, 39, 29), 0xFF00FF00u);
    // Turned by 0 at scales 1, 1: the natural picture again, no longer transformed.
    ASSERT_EQ(code("RotateBrush", {1, 0, 1, 1}), 0);
    EXPECT_EQ(b->vectorTransformed, 0u);
    EXPECT_EQ(b->width, 20);
    EXPECT_EQ(b->height, 10);
    ASSERT_EQ(code("RotateBrush", {1, 90}), 0);
    EXPECT_EQ(b->vectorTransformed, 1u);
    EXPECT_EQ(b->width, 10);
    EXPECT_EQ(b->height, 20);
    // After the quarter turn the identity matrix restores the natural picture and clears the mark,
    // as the turn by 0 did.
    ASSERT_EQ(code("TransformBrush", {1, 1, 0, 0, 1}), 0);
    EXPECT_EQ(b->vectorTransformed, 0u);
    ASSERT_EQ(code("ScaleBrush", {1, 40, 10}), 0);
    EXPECT_EQ(b->vectorTransformed, 1u);
    ASSERT_EQ(code("ScaleBrush", {1, 20, 10}), 0);
    EXPECT_EQ(b->vectorTransformed, 0u) << "scaled back to the natural size is the identity";

    // Rasterized, it keeps its bitmaps and is scaled as pixels from then on.
    ASSERT_EQ(code("ScaleBrush", {1, 30, 10}), 0);
    // Remembering the count here shows later that scaling after RasterizeBrush no longer calls
    // render.
    const int renders = VectorPicture::renders;
    ASSERT_EQ(code("RasterizeBrush", {1}), 0);
    EXPECT_EQ(b->imageType, uint32_t(IMAGETYPE_RASTER));
    // Giving up the image is what makes the change final, since without it the brush cannot be
    // drawn anew.
    EXPECT_EQ(b->image, nullptr);
    EXPECT_EQ(b->width, 30);
    ASSERT_EQ(code("ScaleBrush", {1, 60, 20}), 0);
    EXPECT_EQ(VectorPicture::renders, renders);
    EXPECT_EQ(b->width, 60);
    // The bottom right pixel is checked because a scale that stopped short would leave it
    // unfilled.
    EXPECT_EQ(at(b, 59, 19), 0xFF00FF00u);
    EXPECT_EQ(code("RasterizeBrush", {1}), ERR_WRONGUSAGE);
    EXPECT_EQ(code("FlipBrush", {1, 0}), 0) << "a raster brush now";
}

TEST_F(Geom, AVectorBrushFreedWhileDrawnIsNotTouchedAfterwards)
{
    makeVectorBrush(1);
    // This comes after makeVectorBrush, which clears it. From here on the drawing frees brush 1.
    VectorPicture::freeDuring = L;
    // The node pointer taken before the drawing is stale now, so the command has to look the brush
    // up again and report that it is missing.
    EXPECT_EQ(code("ScaleBrush", {1, 40, 20}), ERR_FINDBRUSH);
    // The member is static and would otherwise free brushes in later tests.
    VectorPicture::freeDuring = nullptr;
    const ObjectId id{1, nullptr};
    BrushNode *n;
    // The lookup that also takes LOOKUP_KEPTALIVE finds nothing, so the brush is really gone.
    EXPECT_EQ(brush_FindBrush(L, &id, &n, LOOKUP_KEPTALIVE), ERR_FINDBRUSH);
}

// A brush that a script callback draws: the callback records the matrix it was asked for, fills
// the brush it is given, or frees the brush being scaled.
struct Painter {
    static inline std::vector<double> sx;
    static inline bool freeIt = false;
    // The command hands over one table at stack position 1. The callback notes the field "sx" and
    // then paints the brush that the field "id" names.
    static int draw(VMState *L)
    {
        vm_PushCString(L, "sx");
        vm_GetTable(L, 1);
        sx.push_back(vm_ToNumber(L, -1));
        // Each value is popped once it is read, so the stack is level again before the next key is
        // pushed.
        vm_Pop(L, 1);
        // Freeing returns before "id" is read, so nothing is painted in this mode.
        if (freeIt) {
            const ObjectId one{1, nullptr};
            brush_FreeBrush(L, &one, 1);
            return 0;
        }
        vm_PushCString(L, "id");
        vm_GetTable(L, 1);
        // The brush to paint is an automatic one: its number is 0 and the userdata is its handle.
        const ObjectId id{0, vm_ToUserdata(L, -1)};
        vm_Pop(L, 1);
        BrushNode *b;
        if (brush_FindBrush(L, &id, &b, 0) == 0)
            gfx_FillBitmapRect(b->bitmaps.pixels, 0, 0, b->width, b->height, 0x00C0FFEE);
        return 0;
    }
};

TEST_F(Geom, AScriptDrawnBrushIsDrawnAnewAtItsNewSize)
{
    // The members are static, so values from an earlier run are cleared before the first drawing.
    Painter::sx.clear();
    Painter::freeIt = false;
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 6);
                  vm_PushNumber(L, 4);
                  vm_NewTable(L);
                  vm_PushCString(L, "callback");
                  vm_PushCClosure(L, Painter::draw, 0);
                  vm_SetTable(L, -3);
              }).returned,
              0);
    BrushNode *b = find(1);
    ASSERT_EQ(b->imageType, uint32_t(IMAGETYPE_VECTOR));
    ASSERT_EQ(code("ScaleBrush", {1, 18, 8}), 0);
    // The newest entry belongs to this command: 18 / 6 = 3.
    EXPECT_EQ(Painter::sx.back(), 3.0);
    EXPECT_EQ(b->width, 18);
    EXPECT_EQ(b->height, 8);
    EXPECT_EQ(pixels(b), std::vector<uint32_t>(18 * 8, 0xFFC0FFEEu)) << "drawn, not scaled";
    EXPECT_EQ(b->vectorTransformed, 1u);
    ASSERT_EQ(code("RotateBrush", {1, 0}), 0);
    // The turn by 0 asks for scale 1, not 3, so a script-drawn brush also starts from its natural
    // size of 6 x 4.
    EXPECT_EQ(Painter::sx.back(), 1.0);
    EXPECT_EQ(b->width, 6);
    EXPECT_EQ(b->vectorTransformed, 0u);
    // The callback frees the brush being scaled: the command reports it and touches nothing.
    Painter::freeIt = true;
    EXPECT_EQ(code("ScaleBrush", {1, 12, 8}), ERR_FINDBRUSH);
    const ObjectId one{1, nullptr};
    BrushNode *gone;
    EXPECT_EQ(brush_FindBrush(L, &one, &gone, LOOKUP_KEPTALIVE), ERR_FINDBRUSH);
}

// Hardware brushes scale and turn on their display's adapter and become normal brushes when the
// adapter gives software bitmaps back; the commands that need pixels refuse them.
TEST_F(Geom, HardwareBrushesScaleOnTheirDisplayAndMayBecomeNormal)
{
    FakeAdapter adapter;
    adapter.format = PIXFMT_NATIVE;
    // The field refuse is handed to the adapter, and stays says whether the brush is expected to
    // remain a hardware brush.
    struct Row {
        const char *name;
        uint32_t refuse;
        bool stays;
    } rows[] = {{"the adapter makes the video bitmap", 0, true},
                {"the adapter refuses: software, a normal brush", 1, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // DISPADAPTER_VIDEOMAYFAIL allows a refused video bitmap to be replaced by a software one,
        // which the second row depends on.
        adapter.install(DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL, 0, 1);
        DisplayRecord display{};
        display.input.platformHandle = 55;
        // The source bitmap is made while the adapter still cooperates; the refusal is switched on
        // later, for the scaling alone.
        EngineBitmap *video = gfx_AllocPixelBitmap(4, 2, PIXBM_VIDEO, nullptr);
        ASSERT_TRUE(video && video->video);
        ObjectId id{1, nullptr};
        BrushNode *b = nullptr;
        ASSERT_EQ(brush_AllocNode(&id, IMAGETYPE_RASTER, 4, 2, 4, 0, nullptr, video, -1, nullptr, nullptr, nullptr, 24,
                                  nullptr, nullptr, nullptr, 0, "PNG", &b),
                  0);
        b->hardware = 1;
        // The brush points to a local record, so it is deleted before the end of the round, while
        // that record still exists.
        b->display = &display;
        EXPECT_EQ(code("FlipBrush", {1, 0}), ERR_HWBRUSH);
        EXPECT_EQ(code("CropBrush", {1, 0, 0, 1, 1}), ERR_HWBRUSH);
        adapter.refuseAlloc = r.refuse;
        ASSERT_EQ(code("ScaleBrush", {1, 8, 6}), 0);
        EXPECT_EQ(b->width, 8);
        EXPECT_EQ(b->height, 6);
        // The bitmap, the flag and the display must agree. A brush marked as hardware that held a
        // software bitmap would be refused by commands that could work on it.
        EXPECT_EQ(b->bitmaps.pixels->video != 0, r.stays);
        EXPECT_EQ(b->hardware, r.stays ? 1u : 0u);
        EXPECT_EQ(b->display, r.stays ? &display : nullptr);
        adapter.refuseAlloc = 0;
        // The brush is deleted while the adapter is installed, so its video bitmap can go back to
        // the adapter that made it.
        ASSERT_EQ(brush_DeleteBrush(L, nullptr, b), 0);
        gfx_SetDisplayAdapter(nullptr);
    }
    EXPECT_TRUE(adapter.live.empty()) << "bitmaps of the adapter were not freed";
}

TEST_F(Geom, DistortionsReadTheirNumbersAndSmoothAtFixedPlaces)
{
    BrushNode *b = makeBrush(1, 8, 8, PLAIN);
    const std::vector<uint32_t> before = pixels(b);
    // The identity barrel in point mode: every pixel where it was, all of them visible.
    ASSERT_EQ(code("BarrelDistortBrush", {1, 0, 0, 0, 1}), 0);
    b = find(1);
    EXPECT_EQ(pixels(b), before);
    EXPECT_NE(b->bitmaps.mask, nullptr);
    // The smooth flag comes after the largest count of numbers: a mask stays a mask, and a brush
    // without transparency gets an alpha channel.
    ASSERT_EQ(code("BarrelDistortBrush", {1, 0, 0, 0, 1, 0, 0, 0, 1, 3.5, 3.5, 1}), 0);
    b = find(1);
    EXPECT_NE(b->bitmaps.mask, nullptr);
    EXPECT_EQ(b->bitmaps.alpha, nullptr);
    ASSERT_EQ(code("FreeBrush", {1}), 0);
    // A new plain brush is needed because the earlier one has a mask by now, and the alpha channel
    // is for brushes without transparency.
    makeBrush(1, 8, 8, PLAIN);
    ASSERT_EQ(code("BarrelDistortBrush", {1, 0, 0, 0, 1, 0, 0, 0, 1, 3.5, 3.5, 1}), 0);
    b = find(1);
    EXPECT_EQ(b->bitmaps.mask, nullptr);
    EXPECT_NE(b->bitmaps.alpha, nullptr);
    EXPECT_EQ(b->width, 8);
    ASSERT_EQ(code("FreeBrush", {1}), 0);
    makeBrush(1, 8, 8, PLAIN);
    // PerspectiveDistortBrush's eight numbers are where the brush's corners go.
    ASSERT_EQ(code("PerspectiveDistortBrush", {1, 0, 0, 8, 0, 8, 8, 0, 8, 1}), 0);
    b = find(1);
    EXPECT_EQ(b->width, 10);
    EXPECT_EQ(b->height, 10);
    EXPECT_NE(b->bitmaps.alpha, nullptr);
    // Argument counts.
    EXPECT_NE(run("BarrelDistortBrush", {1, 1, 2}).raised, 0);
    EXPECT_NE(run("PerspectiveDistortBrush", {1, 1, 2, 3, 4, 5, 6, 7}).raised, 0);
    EXPECT_NE(run("ArcDistortBrush", {1, 1, 2, 3, 4, 5, 6}).raised, 0);
    // Five numbers get past the count check but fit none of the forms used above, which have
    // three, four or ten, so the command returns an error instead of raising one.
    EXPECT_EQ(code("BarrelDistortBrush", {1, 1, 2, 3, 4, 5}), ERR_WRONGUSAGE);
}

}  // namespace
