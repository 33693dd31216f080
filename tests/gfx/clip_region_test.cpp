// Clip regions and special positions on the engine side: positions against explicit containers
// and the current output, regions created, activated on an output of the test's own and freed,
// mask cropping, and the clip mask the blitter draws a shaped region through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_position.h"
#include "image/bgpic/bgpic.h"
#include "gfx_fixture.h"
#include "test_adapter.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Uses the same notation that maskOf takes, so a result can be compared with a literal: '1' for a
// pixel that reads non-zero, '.' for zero. x and y let a test read only the rectangle it cares
// about. Nothing is clipped here, so the caller keeps the rectangle inside the mask.
std::vector<std::string> bitsOf(EngineBitmap *mask, int32_t x, int32_t y, int32_t w, int32_t h)
{
    std::vector<std::string> rows;
    for (int32_t j = 0; j < h; j++) {
        std::string r;
        for (int32_t i = 0; i < w; i++)
            r += gfx_ReadPixel(mask, x + i, y + j, 1) ? '1' : '.';
        rows.push_back(r);
    }
    return rows;
}

// An output of the test's own: a picture's render target of 640 x 480 (scaled size; the other two
// sizes differ so that using them shows), current on a display record of the test.
struct ClipTest : NoAdapter {
    // Members are initialised in declaration order and target is bound to a part of picture, so
    // picture has to stay first. SetUp also makes it the display's bgpic, which is how the
    // display's own picture and the current output come to share one target.
    BGPicNode picture{};
    RenderTarget &target = picture.target;
    DisplayRecord *display = nullptr;
    void SetUp() override
    {
        NoAdapter::SetUp();
        gfx_InitRenderTarget(&target, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 640, 480, 24, 1);
        // Set after the init call, so that only the scaled size stays 640 x 480. Code that took
        // 320 instead would centre 40 pixels at 140, where the tests expect 300.
        target.shownWidth = target.sourceWidth = 320;
        target.shownHeight = target.sourceHeight = 200;
        display = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        display->selection.targetType = SELTARGET_DISPLAY;
        display->bgpic = &picture;
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&target);
    }
    void TearDown() override
    {
        // The current output and display are detached first, so neither setting is left pointing
        // at the record freed below or at the target that goes with the fixture.
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        gfx_FreeAllClipRegions(nullptr);
        os_Free(display);
        // An ASSERT that fails between arming and disarming leaves its test at once. Switching the
        // failure off here keeps it from reaching the next test.
        os_FailNthAlloc(0);
        NoAdapter::TearDown();
    }
    // Creates a region under a numeric id and returns the node that a lookup by that id finds, so
    // each use also checks that the two calls agree. EXPECT is used because ASSERT cannot stand in
    // a function that returns a value; a caller that wants to stop on failure checks for null
    // itself.
    ClipRegion *create(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, EngineBitmap *shape = nullptr)
    {
        // The second field is the nil flag: 0 means that the id is given, 1 that the node is to
        // become its own id.
        IntegerOrNil n{id, 0};
        EXPECT_EQ(gfx_CreateClipRegion(&n, x, y, w, h, shape, nullptr), 0);
        ObjectId oid{id, nullptr};
        ClipRegion *r = nullptr;
        EXPECT_EQ(gfx_FindClipRegion(&oid, &r, 0), 0);
        return r;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Special positions

TEST(SpecialPositions, BandsRulesAndAxes)
{
    // Container 0 stands for the current output, so the last row gives -5, that is (0 - 10) / 2,
    // only while there is none.
    disp_SetCurrentOutput(nullptr);
    // One resolved position per row. CENTER is (container - size) / 2 plus the offset from the
    // constant, plus anchor * size cut to an integer: 101 in 640 with anchor 0.5 gives 269 + 50 =
    // 319. Offsets of 4999 to either side still count as CENTER, while -95000 and -105000 come
    // back unchanged as plain coordinates.
    struct Row {
        bool x;
        int32_t value, size, container;
        double anchor;
        int32_t expect;
    } rows[] = {
        {true, CENTER, 100, 641, 0, 270},
        {true, CENTER, 642, 641, 0, 0},  // -1 / 2 truncates to 0
        {true, CENTER + 4999, 100, 641, 0, 270 + 4999},
        {true, CENTER - 4999, 100, 641, 0, 270 - 4999},
        {true, -95000, 100, 641, 0, -95000},
        {true, -105000, 100, 641, 0, -105000},
        {true, LEFT + 7, 50, 640, 0, 7},
        {true, RIGHT - 10, 50, 640, 0, 580},
        {true, LEFTOUT, 50, 640, 0, -50},
        {true, RIGHTOUT + 3, 50, 640, 0, 643},
        {true, CENTER, 101, 640, 0.5, 319},
        {true, LEFT, 101, 640, -0.5, -50},  // the anchor term truncates toward zero
        {true, 25, 101, 640, 0.5, 25},      // plain coordinates take nothing
        {true, TOP, 50, 640, 0, TOP},       // the x function knows no y constants
        {true, BOTTOMOUT, 50, 640, 0, BOTTOMOUT},
        {true, 100000, 50, 640, 0, 100000},   // KEEPASPRAT, USELAYERPOSITION
        {true, -110000, 50, 640, 0, -110000}, // NATIVE
        {false, CENTER, 100, 480, 0, 190},
        {false, TOP - 2, 10, 480, 0, -2},
        {false, BOTTOM, 10, 480, 0, 470},
        {false, TOPOUT, 10, 480, 0, -10},
        {false, BOTTOMOUT, 10, 480, 0, 480},
        {false, LEFT, 10, 480, 0, LEFT},      // and the y function no x constants
        {false, RIGHTOUT, 10, 480, 0, RIGHTOUT},
        {false, CENTER, 10, 0, 0, -5},        // no output: 0 wide at 0
    };
    for (const Row &r : rows) {
        const int32_t got = r.x ? gfx_ResolveXPosition(r.value, r.size, r.container, r.anchor)
                                : gfx_ResolveYPosition(r.value, r.size, r.container, r.anchor);
        // The rows share this one line, so the message carries the inputs that tell which of them
        // failed.
        EXPECT_EQ(got, r.expect) << (r.x ? "x " : "y ") << r.value << " size " << r.size << " in " << r.container
                                 << " anchor " << r.anchor;
    }
}

TEST_F(ClipTest, ContainerZeroIsTheCurrentOutputOrItsActiveRegion)
{
    // (640 - 40) / 2 = 300; the shown or source width of 320 would give 140.
    EXPECT_EQ(gfx_ResolveXPosition(CENTER, 40, 0, 0), 300);  // the scaled width, not the others
    // 480 - 40 = 440; a height of 200 would give 160.
    EXPECT_EQ(gfx_ResolveYPosition(BOTTOM, 40, 0, 0), 440);
    EXPECT_EQ(gfx_ResolveXPosition(CENTER, 40, 100, 0), 30) << "a container given is used as it is";
    ClipRegion *r = create(1, 100, 50, 200, 100);
    // Set directly instead of through gfx_SetClipRegion, so the positions below depend on nothing
    // but the target's pointer.
    target.clipRegion = r;
    // The region's origin is added to the position inside it: 100 + (200 - 50) / 2 = 175.
    EXPECT_EQ(gfx_ResolveXPosition(CENTER, 50, 0, 0), 175);
    // The bottom edge is the region's, not the output's: 50 + 100 - 10 = 140.
    EXPECT_EQ(gfx_ResolveYPosition(BOTTOM, 10, 0, 0), 140);
    // The container equals the output's width and still counts as explicit: (640 - 50) / 2 = 295,
    // with no region origin added.
    EXPECT_EQ(gfx_ResolveXPosition(CENTER, 50, 640, 0), 295) << "only container 0 uses the region";
    // A plain coordinate is not moved by the region's origin either; the result is 17, not 117.
    EXPECT_EQ(gfx_ResolveXPosition(17, 50, 0, 0), 17);
    target.clipRegion = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creating

TEST_F(ClipTest, ANegativeOriginIsCutOffAndAWhollyOutsideRegionRefused)
{
    // Ten columns and ten rows lie before the origin. They come off the size as the origin moves
    // to 0, so the right and bottom edges stay at 40.
    ClipRegion *r = create(1, -10, -10, 50, 50);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->y, 0);
    EXPECT_EQ(r->width, 40);
    EXPECT_EQ(r->height, 40);
    EXPECT_EQ(r->shape, nullptr);
    EXPECT_EQ(r->header.type, OBJ_CLIPREGION);
    IntegerOrNil two{2, 0};
    // -50 + 50 leaves no column at all, which is refused; the next call does the same for rows
    // with -10 + 10.
    EXPECT_EQ(gfx_CreateClipRegion(&two, -50, 0, 50, 10, nullptr, nullptr), ERR_WRONGUSAGE);
    EXPECT_EQ(gfx_CreateClipRegion(&two, 0, -10, 50, 10, nullptr, nullptr), ERR_WRONGUSAGE);
    // The smallest remainder that is accepted: one column (-49 + 50) and one row (-9 + 10).
    EXPECT_EQ(gfx_CreateClipRegion(&two, -49, -9, 50, 10, nullptr, nullptr), 0);
    // Special positions against the output's scaled size.
    IntegerOrNil three{3, 0};
    // The position is resolved with the region's own size, and the node stores the result: (640 -
    // 100) / 2 = 270 and 480 - 80 = 400.
    ASSERT_EQ(gfx_CreateClipRegion(&three, CENTER, BOTTOM, 100, 80, nullptr, nullptr), 0);
    ObjectId id{3, nullptr};
    ASSERT_EQ(gfx_FindClipRegion(&id, &r, 0), 0);
    EXPECT_EQ(r->x, 270);
    EXPECT_EQ(r->y, 400);
}

TEST_F(ClipTest, ANilIdMakesTheNodeItsOwnId)
{
    // With the nil flag set the number is not used as an id. The caller gets the node's address
    // through the last parameter and has to keep it, as it is what later lookups need.
    IntegerOrNil nil{0, 1};
    void *handle = nullptr;
    ASSERT_EQ(gfx_CreateClipRegion(&nil, 5, 6, 7, 8, nullptr, &handle), 0);
    ASSERT_NE(handle, nullptr);
    // A lookup by address puts the node in the second field and leaves the number 0.
    ObjectId id{0, handle};
    ClipRegion *r;
    ASSERT_EQ(gfx_FindClipRegion(&id, &r, 0), 0);
    EXPECT_EQ(static_cast<void *>(r), handle);
    EXPECT_EQ(r->header.id, 0);
    // An address that belongs to no region gives ERR_FINDARRAY, where an unknown number gives
    // ERR_FINDCLIPREGION. The result pointer is set to null on this failure, so the earlier r does
    // not survive it.
    ObjectId other{0, &id};
    EXPECT_EQ(gfx_FindClipRegion(&other, &r, 0), ERR_FINDARRAY);
    EXPECT_EQ(r, nullptr);
    ObjectId missing{77, nullptr};
    EXPECT_EQ(gfx_FindClipRegion(&missing, &r, 0), ERR_FINDCLIPREGION);
    char text[128];
    // Only the code is passed in, yet the text names 77: the failed lookup has left the id behind
    // for the message, so the text is fetched before another call can replace it.
    err_GetErrorText(ERR_FINDCLIPREGION, text, sizeof text);
    EXPECT_STREQ(text, "Could not find clip region 77!");
}

TEST_F(ClipTest, AShapeIsCopiedAndCroppedWithTheOrigin)
{
    EngineBitmap *shape = maskOf({"1..1", ".11.", "1111"});
    ClipRegion *whole = create(1, 3, 4, 4, 3, shape);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(whole->shape, nullptr);
    EXPECT_NE(whole->shape, shape) << "the region keeps its own copy";
    EXPECT_EQ(bitsOf(whole->shape, 0, 0, 4, 3), (std::vector<std::string>{"1..1", ".11.", "1111"}));
    // An origin of (-1, -2) drops the first column and the first two rows of the shape. Of "1111",
    // the only row left, three bits remain.
    ClipRegion *cut = create(2, -1, -2, 4, 3, shape);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->width, 3);
    EXPECT_EQ(cut->height, 1);
    EXPECT_EQ(bitsOf(cut->shape, 0, 0, 3, 1), (std::vector<std::string>{"111"}));
    // Creating a shaped region also sets up the shared work buffer, so it is there before the
    // first blit.
    EXPECT_GE(gfx_ClipWorkBufferSize(), 240000u);
    // The source mask changes and goes; the regions do not notice.
    gfx_FillMaskRect(shape, 0, 0, 4, 3, MASKINVISIBLE);
    EXPECT_EQ(bitsOf(whole->shape, 0, 0, 4, 3), (std::vector<std::string>{"1..1", ".11.", "1111"}));
    gfx_FreeMask(shape);
    EXPECT_EQ(bitsOf(cut->shape, 0, 0, 3, 1), (std::vector<std::string>{"111"}));
}

TEST_F(ClipTest, WithoutMemoryAShapedRegionLeavesNothing)
{
    EngineBitmap *shape = maskOf({"11", "11"});
    int32_t failures = 0;
    // Fails the first allocation, then the second, and so on. Once n is larger than the number of
    // allocations a creation makes, the call succeeds and the round is skipped.
    for (int32_t n = 1; n < 10; n++) {
        gfx_FreeAllClipRegions(nullptr);  // the work buffer goes too, so that it is made again
        IntegerOrNil id{1, 0};
        os_FailNthAlloc(n);
        const int32_t code = gfx_CreateClipRegion(&id, 0, 0, 2, 2, shape, nullptr);
        // Disarmed straight after the call, so that the checks and the next round's cleanup
        // allocate normally.
        os_FailNthAlloc(0);
        if (code == 0)
            continue;
        failures++;
        // Which code comes back depends on the allocation that failed, so both are accepted.
        EXPECT_TRUE(code == ERR_MEM || code == ERR_ALLOCMASK) << code;
        // The list must be empty whichever step failed; a node linked in before its shape was
        // complete would show here.
        EXPECT_EQ(gfx_ClipRegionList, nullptr) << n;
    }
    // Without this count the test would also pass if no allocation had failed.
    EXPECT_GE(failures, 3) << "mask, work buffer and node each failed once";
    gfx_FreeMask(shape);
}

// ---------------------------------------------------------------------------------------------
// gfx_CropClipMask

TEST_F(ClipTest, CropClipMaskShiftsCopiesAndFreesAsAsked)
{
    // replaced tells whether the caller's pointer must come back changed. A zero origin without
    // copy keeps the bitmap, while a negative one needs a new bitmap even with copy 0, because the
    // remaining bits move. For x = -1 the row "1.1" becomes ".1".
    struct Row {
        int32_t x, y;
        uint32_t copy, freeOld;
        bool replaced;
        std::vector<std::string> bits;
    } rows[] = {
        {0, 0, 0, 0, false, {"1.1", ".1.", "11."}},
        {0, 0, 1, 0, true, {"1.1", ".1.", "11."}},
        {0, 0, 1, 1, true, {"1.1", ".1.", "11."}},
        {-1, 0, 0, 0, true, {".1", "1.", "1."}},
        {0, -2, 0, 1, true, {"11."}},
        {-2, -1, 1, 1, true, {".", "."}},
    };
    for (const Row &r : rows) {
        EngineBitmap *original = maskOf({"1.1", ".1.", "11."});
        EngineBitmap *m = original;
        int32_t x = r.x, y = r.y, w = 3, h = 3;
        ASSERT_EQ(gfx_CropClipMask(&x, &y, &w, &h, &m, r.copy, r.freeOld), 0);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        // Only a negative origin shrinks the size: x = -2 leaves 3 - 2 = 1 column.
        EXPECT_EQ(w, 3 + (r.x < 0 ? r.x : 0));
        EXPECT_EQ(h, 3 + (r.y < 0 ? r.y : 0));
        EXPECT_EQ(m != original, r.replaced) << r.x << "," << r.y << " copy " << r.copy;
        EXPECT_EQ(bitsOf(m, 0, 0, w, h), r.bits) << r.x << "," << r.y << " copy " << r.copy;
        // The new mask belongs to the caller in each case. The original is freed here only if
        // freeOld was 0, as otherwise the function has already done it.
        if (m != original) {
            gfx_FreeMask(m);
            if (!r.freeOld)
                gfx_FreeMask(original);  // still the caller's; freed twice would show under ASan
        } else {
            gfx_FreeMask(original);
        }
    }
    // Without a mask only the rectangle changes.
    int32_t x = -4, y = 2, w = 10, h = 5;
    EXPECT_EQ(gfx_CropClipMask(&x, &y, &w, &h, nullptr, 1, 1), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(h, 5);
    // A failed allocation leaves the mask as it was.
    EngineBitmap *m = maskOf({"11"}), *kept = m;
    x = -1, y = 0, w = 2, h = 1;
    os_FailNthAlloc(1);
    // freeOld is set, but the old mask may go only once its replacement exists. After the failure
    // the caller still owns it and frees it once.
    EXPECT_EQ(gfx_CropClipMask(&x, &y, &w, &h, &m, 0, 1), ERR_ALLOCMASK);
    os_FailNthAlloc(0);
    EXPECT_EQ(m, kept);
    gfx_FreeMask(m);
}

// ---------------------------------------------------------------------------------------------
// Activating and freeing

TEST_F(ClipTest, SetClipRegionChecksTheOutputAndMovesTheCursor)
{
    // Creation checks only what lies left of and above the output, so regions 2 and 3 can be made.
    // The right and bottom edges are checked on activation: 600 + 40 = 640 fits, 601 + 40 = 641
    // and 471 + 10 = 481 do not.
    create(1, 600, 0, 40, 480);   // exactly to the edges
    create(2, 601, 0, 40, 10);    // one past the right edge
    create(3, 0, 471, 10, 10);    // one past the bottom
    create(4, 10, 20, 100, 30);
    ObjectId one{1, nullptr}, two{2, nullptr}, three{3, nullptr}, four{4, nullptr}, nine{9, nullptr};
    EXPECT_EQ(gfx_SetClipRegion(nullptr, &two), ERR_WRONGCLIPREG);
    EXPECT_EQ(gfx_SetClipRegion(nullptr, &three), ERR_WRONGCLIPREG);
    EXPECT_EQ(target.clipRegion, nullptr);
    EXPECT_EQ(gfx_SetClipRegion(nullptr, &nine), ERR_FINDCLIPREGION);
    // The address of something that is not a region must be turned down by the lookup before it is
    // used as one.
    ObjectId stranger{0, &target};
    EXPECT_EQ(gfx_SetClipRegion(nullptr, &stranger), ERR_FINDARRAY);
    ASSERT_EQ(gfx_SetClipRegion(nullptr, &one), 0);
    // Activated while region 1 is still active, so this covers replacing a region as well as
    // setting one.
    ASSERT_EQ(gfx_SetClipRegion(nullptr, &four), 0);
    ASSERT_NE(target.clipRegion, nullptr);
    EXPECT_EQ(target.clipRegion->x, 10);
    EXPECT_EQ(display->cursorX, 10);
    // Only the horizontal position follows the region: the cursor goes to column 10 but to row 0,
    // not 20. The right margin is the last column inside, 10 + 100 - 1 = 109.
    EXPECT_EQ(display->cursorY, 0);
    EXPECT_EQ(display->textMarginLeft, 10);
    EXPECT_EQ(display->textMarginRight, 109);
    // The numbers 0 and -1 without an address both mean no region.
    for (int32_t clear : {0, -1}) {
        display->cursorX = display->cursorY = 5;
        // Clearing has to have something to clear in both rounds, so a region is put back by hand.
        // The list head is cast to the region type, as it is declared with another one.
        target.clipRegion = reinterpret_cast<ClipRegion *>(gfx_ClipRegionList);
        ObjectId c{clear, nullptr};
        ASSERT_EQ(gfx_SetClipRegion(nullptr, &c), 0);
        EXPECT_EQ(target.clipRegion, nullptr);
        EXPECT_EQ(display->cursorX, 0);
        EXPECT_EQ(display->cursorY, 0);
        EXPECT_EQ(display->textMarginLeft, 0);
        // Without a region the margins span the whole output again, and 640 - 1 = 639 is the last
        // column.
        EXPECT_EQ(display->textMarginRight, 639);
    }
}

TEST_F(ClipTest, SetClipRegionRefusesMaskAndPlainAlphaSelections)
{
    create(1, 0, 0, 10, 10);
    ObjectId one{1, nullptr};
    EngineBitmap *pens = gfx_AllocPenPlane(2, 2, 1);
    // The same ALPHACHANNEL selection is refused without a pen plane and accepted with one, so the
    // target type alone does not decide.
    struct Row {
        int32_t type;
        EngineBitmap *pens;
        int32_t code;
    } rows[] = {{MASK, nullptr, ERR_WRONGUSAGE},
                {ALPHACHANNEL, nullptr, ERR_WRONGUSAGE},
                {ALPHACHANNEL, pens, 0},
                {SELTARGET_PIXELS, nullptr, 0}};
    for (const Row &r : rows) {
        display->selection.targetType = r.type;
        display->selection.pens = r.pens;
        EXPECT_EQ(gfx_SetClipRegion(nullptr, &one), r.code) << r.type;
    }
    // The selection lets go of the plane before it is freed at the end of the test.
    display->selection.pens = nullptr;
    display->selection.targetType = SELTARGET_DISPLAY;
    // Without an output nothing else is looked at.
    disp_SetCurrentOutput(nullptr);
    ObjectId nine{9, nullptr};
    // Region 9 does not exist either. Getting ERR_OUTPUTDEVICE and not ERR_FINDCLIPREGION shows
    // that the output is checked before the id.
    EXPECT_EQ(gfx_SetClipRegion(nullptr, &nine), ERR_OUTPUTDEVICE);
    gfx_FreePenPlane(pens);
}

TEST_F(ClipTest, FreeingARegionClearsItFromTheOutputsThatShowIt)
{
    // During an object selection the current output is the selection's target; the display's own
    // picture keeps its region too.
    RenderTarget selection{};
    gfx_InitRenderTarget(&selection, 3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 64, 64, 24, 1);
    ClipRegion *r = create(1, 0, 0, 10, 10, nullptr);
    ClipRegion *other = create(2, 0, 0, 10, 10, nullptr);
    target.clipRegion = r;
    // Two targets now show the same region, one as the current output and one through the
    // display's bgpic. Freeing must clear both, or one of them would keep a pointer to a freed
    // node.
    selection.clipRegion = r;
    display->selection.targetType = SELTARGET_PIXELS;
    disp_SetCurrentOutput(&selection);
    ObjectId one{1, nullptr};
    ASSERT_EQ(gfx_FreeClipRegion(nullptr, &one, 1), 0);
    EXPECT_EQ(selection.clipRegion, nullptr);
    EXPECT_EQ(target.clipRegion, nullptr);
    ClipRegion *found;
    // LOOKUP_KEPTALIVE also finds regions kept for layers, so failing even with it proves that the
    // node is gone and not merely hidden.
    EXPECT_EQ(gfx_FindClipRegion(&one, &found, LOOKUP_KEPTALIVE), ERR_FINDCLIPREGION) << "freed, not kept";
    // Another region active elsewhere stays where it is.
    target.clipRegion = other;
    // The last argument decides what a missing region means: 1 makes it an error, 0 lets the call
    // succeed without doing anything. In neither case may the other region be cleared from the
    // target.
    EXPECT_EQ(gfx_FreeClipRegion(nullptr, &one, 1), ERR_FINDCLIPREGION);
    EXPECT_EQ(gfx_FreeClipRegion(nullptr, &one, 0), 0);
    EXPECT_EQ(target.clipRegion, other);
    display->selection.targetType = SELTARGET_DISPLAY;
    // selection is a local variable, so the current output is moved off it while it still exists.
    disp_SetCurrentOutput(&target);
    target.clipRegion = nullptr;
}

TEST_F(ClipTest, RemovingARegionLeavesNoOutputPointingAtIt)
{
    ClipRegion *r = create(1, 0, 0, 10, 10);
    ClipRegion *kept = create(2, 0, 0, 10, 10);
    // Marked by hand to stand for a region that was freed while layers still needed it.
    kept->keptForLayers = 1;
    target.clipRegion = r;
    ObjectId one{1, nullptr}, two{2, nullptr};
    ASSERT_EQ(gfx_RemoveClipRegion(nullptr, &one), 0);
    EXPECT_EQ(target.clipRegion, nullptr);
    ClipRegion *found;
    EXPECT_EQ(gfx_FindClipRegion(&one, &found, LOOKUP_KEPTALIVE), ERR_FINDCLIPREGION);
    EXPECT_EQ(gfx_RemoveClipRegion(nullptr, &one), ERR_FINDCLIPREGION);
    // Kept regions are removed too.
    target.clipRegion = kept;
    // An ordinary lookup would not find this region while it is kept; removal finds it and clears
    // it from the output too.
    ASSERT_EQ(gfx_RemoveClipRegion(nullptr, &two), 0);
    EXPECT_EQ(target.clipRegion, nullptr);
    EXPECT_EQ(gfx_ClipRegionList, nullptr);
}

TEST_F(ClipTest, LockedRegionsRefuseChangesAndKeptOnesHide)
{
    ClipRegion *r = create(1, 0, 0, 10, 10);
    ObjectId one{1, nullptr};
    ClipRegion *found;
    // The lock concerns changes only: a lookup with LOOKUP_MODIFY is refused, a plain one still
    // succeeds.
    r->locked = 1;
    EXPECT_EQ(gfx_FindClipRegion(&one, &found, LOOKUP_MODIFY), ERR_LOCKEDOBJ);
    EXPECT_EQ(gfx_FindClipRegion(&one, &found, 0), 0);
    r->locked = 0;
    // A kept region is still in the list but answers only to LOOKUP_KEPTALIVE; for a plain lookup
    // its id counts as unknown.
    r->keptForLayers = 1;
    EXPECT_EQ(gfx_FindClipRegion(&one, &found, 0), ERR_FINDCLIPREGION);
    EXPECT_EQ(gfx_FindClipRegion(&one, &found, LOOKUP_KEPTALIVE), 0);
    // No layer shows anything yet: a purge frees it.
    gfx_PurgeKeptClipRegions(nullptr);
    EXPECT_EQ(gfx_ClipRegionList, nullptr);
}

// ---------------------------------------------------------------------------------------------
// gfx_MakeBlitClipMask

namespace {

// A region at (2, 1) of 6 x 3 with a shape; blits from (1, 1) of a 10 x 4 source to (3, 1) of the
// output, 4 x 2, so that the region's bit of output column i lies at column 1 + i of its shape.
struct BlitMaskCase : ClipTest {
    ClipRegion *region = nullptr;
    void SetUp() override
    {
        ClipTest::SetUp();
        EngineBitmap *shape = maskOf({"1....1", ".1111.", "11..11"});
        // The blit's first output pixel (3, 1) falls on column 1, row 0 of the shape. Its two rows
        // therefore meet "...." and "1111", so the upper one is blanked and the lower one passes.
        // The region has its own copy, and the shape can be freed at once.
        region = create(1, 2, 1, 6, 3, shape);
        gfx_FreeMask(shape);
    }
};

}  // namespace

// Every source kind: the substitute's form, its slot and its contents.
TEST_F(BlitMaskCase, EachSourceKindGetsItsSubstitute)
{
    // Columns 1-4 of rows 1 and 2 are "1110" and "1011". Combined with the shape's "...." and
    // "1111" they give the expected "....", "1.11".
    EngineBitmap *sourceMask = maskOf({"1111111111", "1111011111", "1101111111", "1111111111"});
    // The same bits in rows laid out for a pixel bitmap four times as wide.
    EngineBitmap *wide = gfx_AllocPixelBitmap(40, 4, 0, nullptr);
    EngineBitmap *wideMask = maskOf({"1111111111", "1111011111", "1101111111", "1111111111"}, wide);
    // The values run from 10 to 49, so neither the alpha blank 0 nor the key 5 occurs in the
    // source, and a blanked pixel cannot pass for a copied one.
    Bytes bytes;
    for (int32_t i = 0; i < 40; i++)
        bytes.push_back(uint8_t(10 + i));
    EngineBitmap *sourceAlpha = planeWith(BITMAP_ALPHA, 10, 4, bytes);
    EngineBitmap *sourcePens = planeWith(BITMAP_PENS, 10, 4, bytes);
    // The values index slots and before below, so their order has to match those initialisers.
    enum Slot { kMask, kAlpha, kPens, kExtra };
    struct Row {
        const char *what;
        EngineBitmap *mask, *alpha, *pens;
        int32_t key;
        Slot slot;
        std::vector<std::string> bits;  // 1-bit forms: rows 1-2, columns 1-4
        Bytes plane;                    // 8-bit forms: the same rectangle
    } rows[] = {
        {"mask", sourceMask, nullptr, nullptr, -1, kMask, {"....", "1.11"}, {}},
        {"nothing", nullptr, nullptr, nullptr, -1, kMask, {"....", "1111"}, {}},
        {"mask of a wide friend", wideMask, nullptr, nullptr, -1, kMask, {"....", "1.11"}, {}},
        {"alpha", nullptr, sourceAlpha, nullptr, -1, kAlpha, {}, {0, 0, 0, 0, 31, 32, 33, 34}},
        {"mask and alpha", sourceMask, sourceAlpha, nullptr, 5, kAlpha, {}, {0, 0, 0, 0, 31, 32, 33, 34}},
        {"pens with a key", nullptr, nullptr, sourcePens, 5, kPens, {}, {5, 5, 5, 5, 31, 32, 33, 34}},
        {"pens without a key", nullptr, nullptr, sourcePens, -1, kExtra, {"....", "1111"}, {}},
        {"pens and their mask", sourceMask, nullptr, sourcePens, -1, kExtra, {"....", "1.11"}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The call works on these copies of the row's pointers, which leaves the originals in r
        // for the comparison and for freeing at the end.
        EngineBitmap *slots[4] = {r.mask, r.alpha, r.pens, nullptr};
        EngineBitmap *newMask = nullptr, *newAlpha = nullptr;
        // Starts non-zero to show that the call writes 0 itself when no lock is left open.
        uintptr_t token = 7;
        ASSERT_EQ(gfx_MakeBlitClipMask(region, nullptr, 1, 1, 3, 1, 4, 2, 10, r.key, &slots[kMask], &slots[kAlpha],
                                       &slots[kPens], &slots[kExtra], &newMask, &newAlpha, &token),
                  1);
        EXPECT_EQ(token, 0u);
        EXPECT_EQ(newMask, nullptr) << "the work buffer is nobody's to free";
        EXPECT_EQ(newAlpha, nullptr);
        const EngineBitmap *before[4] = {r.mask, r.alpha, r.pens, nullptr};
        for (int32_t k = 0; k < 4; k++) {
            // Exactly one slot may change. Pens without a key, for example, stay in their slot,
            // and the clip goes into the extra mask.
            if (k != r.slot) {
                EXPECT_EQ(slots[k], before[k]) << "slot " << k;
            }
        }
        EngineBitmap *sub = slots[r.slot];
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(sub, before[r.slot]);
        // A row with no expected bytes is a 1-bit case and is compared as a mask.
        if (r.plane.empty()) {
            EXPECT_FALSE(gfx_IsPenPlane(sub));
            EXPECT_EQ(bitsOf(sub, 1, 1, 4, 2), r.bits);
        } else {
            // Three rows are read because the substitute is addressed with source coordinates and
            // reaches down to source y + height = 1 + 2. Column 1 of row 2 is byte 21, which holds
            // 10 + 21 = 31.
            Bytes all = planeBytes(sub, 10, 3), rect;
            for (int32_t y = 1; y < 3; y++)
                for (int32_t x = 1; x < 5; x++)
                    rect.push_back(all[size_t(y * 10 + x)]);
            EXPECT_EQ(rect, r.plane);
        }
    }
    gfx_FreePenPlane(sourcePens);
    gfx_FreeAlpha(sourceAlpha);
    gfx_FreeMask(sourceMask);
    gfx_FreeMask(wideMask);
    gfx_FreePixelBitmap(wide);
}

// A rectangle not clipped to the region's shape or to the source would read past them: it is a
// failure, and no slot changes.
TEST_F(BlitMaskCase, ARectangleOutsideTheShapeOrTheSourceIsRefused)
{
    EngineBitmap *sourceMask = maskOf({"1111111111", "1111111111", "1111111111", "1111111111"});
    // The region spans columns 2-7 and rows 1-3 of the output. The first row ends exactly on its
    // edges, 4 + 4 = 8 and 2 + 2 = 4; a start at column 5 would end at 9. The last two rows pass a
    // mask of 10 x 4 and run over it with 7 + 4 = 11 and 3 + 2 = 5.
    struct Row {
        const char *what;
        int32_t sx, sy, dx, dy, width, height;
        bool source;
        int32_t expect;
    } rows[] = {
        {"inside, to the shape's corner", 0, 0, 4, 2, 4, 2, true, 1},
        {"left of the region", 0, 0, 1, 1, 4, 2, false, 0},
        {"above the region", 0, 0, 3, 0, 4, 2, false, 0},
        {"past the shape's right edge", 0, 0, 5, 1, 4, 2, false, 0},
        {"past the shape's bottom edge", 0, 0, 3, 3, 4, 2, false, 0},
        {"past the source's right edge", 7, 0, 3, 1, 4, 2, true, 0},
        {"past the source's bottom edge", 0, 3, 3, 1, 4, 2, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EngineBitmap *mask = r.source ? sourceMask : nullptr, *alpha = nullptr, *pens = nullptr, *extra = nullptr;
        EngineBitmap *nm, *na;
        uintptr_t token;
        EXPECT_EQ(gfx_MakeBlitClipMask(region, nullptr, r.sx, r.sy, r.dx, r.dy, r.width, r.height, 10, -1, &mask,
                                       &alpha, &pens, &extra, &nm, &na, &token),
                  r.expect);
        // Only a refusal must leave the slot alone; the accepted row has its mask replaced.
        if (!r.expect) {
            EXPECT_EQ(mask, r.source ? sourceMask : nullptr);
        }
    }
    gfx_FreeMask(sourceMask);
}

// Mask rows of whole 16-bit words of the source width; the buffer covers source y + height rows
// and grows when a blit needs more, and a failed growth leaves no buffer behind.
TEST_F(BlitMaskCase, TheWorkBufferGrowsAndSurvivesAFailedGrowth)
{
    // The buffer is already there because SetUp created a shaped region.
    const uint32_t first = gfx_ClipWorkBufferSize();
    EXPECT_EQ(first, 240000u);
    EngineBitmap *mask = nullptr, *alpha = nullptr, *pens = nullptr, *extra = nullptr, *nm, *na;
    uintptr_t token;
    // 1000 pixels wide: rows of 126 bytes; 1902 + 2 rows fit in 240000 bytes, one more does not.
    ASSERT_EQ(gfx_MakeBlitClipMask(region, nullptr, 0, 1902, 3, 1, 4, 2, 1000, -1, &mask, &alpha, &pens, &extra,
                                   &nm, &na, &token),
              1);
    EXPECT_EQ(gfx_ClipWorkBufferSize(), first);
    uint8_t *p;
    int32_t row;
    // The row length can be read only through a lock. 1000 bits need 125 bytes, which round up to
    // 126 for whole 16-bit words; 1904 such rows take 239904 bytes and fit.
    uintptr_t t = gfx_LockBitmap(mask, &p, &row, 0);
    EXPECT_EQ(row, 126);
    gfx_UnlockBitmap(t);
    // The slot now holds the substitute in the work buffer. Left there, it would go into the next
    // call as a source mask.
    mask = nullptr;
    ASSERT_EQ(gfx_MakeBlitClipMask(region, nullptr, 0, 1903, 3, 1, 4, 2, 1000, -1, &mask, &alpha, &pens, &extra,
                                   &nm, &na, &token),
              1);
    // 1905 rows need 240030 bytes, 30 more than there were, and the buffer grows to just that
    // size.
    EXPECT_EQ(gfx_ClipWorkBufferSize(), 126u * 1905u);
    mask = nullptr;
    os_FailNthAlloc(1);
    // 3002 rows of 126 bytes are 378252, so the call has to grow the buffer, and that allocation
    // is the one made to fail.
    EXPECT_EQ(gfx_MakeBlitClipMask(region, nullptr, 0, 3000, 3, 1, 4, 2, 1000, -1, &mask, &alpha, &pens, &extra,
                                   &nm, &na, &token),
              0);
    os_FailNthAlloc(0);
    EXPECT_EQ(mask, nullptr) << "a failure changes no slot";
    EXPECT_EQ(gfx_ClipWorkBufferSize(), 0u);
    // A small blit afterwards shows that the buffer is made again on demand and that the region's
    // shape was not harmed by the failure.
    ASSERT_EQ(gfx_MakeBlitClipMask(region, nullptr, 1, 1, 3, 1, 4, 2, 10, -1, &mask, &alpha, &pens, &extra, &nm, &na,
                                   &token),
              1);
    EXPECT_EQ(bitsOf(mask, 1, 1, 4, 2), (std::vector<std::string>{"....", "1111"}));
}

// With an adapter that owns the bitmaps the substitute is a plane of its own, locked and handed
// back; the caller unlocks and frees it.
TEST_F(AdapterTest, ClipMasksAreTheAdaptersPlanes)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS);
    RenderTarget target{};
    gfx_InitRenderTarget(&target, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 64, 64, 24, 1);
    disp_SetCurrentOutput(&target);
    EngineBitmap *shape = maskOf({"11", "01"});
    IntegerOrNil id{1, 0};
    ASSERT_EQ(gfx_CreateClipRegion(&id, 0, 0, 2, 2, shape, nullptr), 0);
    gfx_FreeMask(shape);
    // The region just created is the only one, so the head of the list is the one wanted.
    auto *region = reinterpret_cast<ClipRegion *>(gfx_ClipRegionList);
    EngineBitmap *alpha = planeWith(BITMAP_ALPHA, 2, 2, {9, 8, 7, 6});
    // The first round has no source bitmap and gets a 1-bit mask; the second has an alpha plane
    // and gets an 8-bit one.
    for (bool eight : {false, true}) {
        EngineBitmap *mask = nullptr, *a = eight ? alpha : nullptr, *pens = nullptr, *extra = nullptr;
        EngineBitmap *newMask = nullptr, *newAlpha = nullptr;
        uintptr_t token = 0;
        // Counted from here, so that only the lock opened by the call itself matters.
        const int32_t opened = adapter.openLocks;
        ASSERT_EQ(gfx_MakeBlitClipMask(region, nullptr, 0, 0, 0, 0, 2, 2, 2, -1, &mask, &a, &pens, &extra, &newMask,
                                       &newAlpha, &token),
                  1);
        EXPECT_NE(token, 0u);
        EXPECT_EQ(adapter.openLocks, opened + 1) << "the substitute stays locked for the blit";
        // The new plane is reported twice, in the slot for the blit and in newMask or newAlpha for
        // the caller to free. The other of those two stays null.
        EngineBitmap *made = eight ? newAlpha : newMask;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(eight ? a : mask, made);
        EXPECT_EQ(eight ? newMask : newAlpha, nullptr);
        // The caller ends the lock with the token before the plane is read back and freed.
        gfx_UnlockBitmap(token);
        if (eight) {
            // The shape's only clear bit is column 0 of row 1, so just the 7 turns into 0.
            EXPECT_EQ(planeBytes(made, 2, 2), (Bytes{9, 8, 0, 6}));
            gfx_FreeAlpha(made);
        } else {
            EXPECT_EQ(bitsOf(made, 0, 0, 2, 2), (std::vector<std::string>{"11", ".1"}));
            gfx_FreeMask(made);
        }
    }
    // Refused planes: nothing made, no slot changed.
    adapter.refuseAlloc = 1;
    EngineBitmap *mask = nullptr, *a = nullptr, *pens = nullptr, *extra = nullptr, *nm = nullptr, *na = nullptr;
    uintptr_t token = 0;
    EXPECT_EQ(gfx_MakeBlitClipMask(region, nullptr, 0, 0, 0, 0, 2, 2, 2, -1, &mask, &a, &pens, &extra, &nm, &na,
                                   &token),
              0);
    EXPECT_EQ(mask, nullptr);
    adapter.refuseAlloc = 0;
    gfx_FreeAlpha(alpha);
    // This fixture does not clean up after ClipTest's manner: the region is freed and the output
    // detached here, while the local target still exists.
    gfx_FreeAllClipRegions(nullptr);
    disp_SetCurrentOutput(nullptr);
}

// The 1-bit clip mask at every pair of bit alignments of region and output, against the rule
// bit by bit: whole bytes are combined at once, the ends bit by bit.
TEST(CombineClipMaskBits, EveryAlignmentMatchesTheRuleBitByBit)
{
    // A fixed seed makes each run use the same bits, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential step. The result is taken from bits 16-23, as the lowest bits of
        // such a generator repeat after very few steps.
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    constexpr int32_t kRow = 8;  // bytes per row of every plane here
    // Two rows each: the region is read from row 0, while the source and the output use row 1, so
    // a mixed-up row offset shows.
    uint8_t region[kRow * 2], source[kRow * 2];
    for (uint8_t &b : region)
        b = next();
    for (uint8_t &b : source)
        b = next();
    // The leftmost pixel is the highest bit of its byte: column 9 is byte 1, bit 6.
    auto bit = [](const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; };
    // The widths lie below, at and above a byte. At offset 0 a width of 8 is one whole byte, at
    // offset 5 it is split into two partial ones, and 17 and more leave whole bytes between the
    // ends.
    for (int32_t rx = 0; rx < 8; rx++)
        for (int32_t ox = 0; ox < 8; ox++)
            for (int32_t width : {1, 7, 8, 9, 17, 40, 64 - 8 - 1})
                for (bool withSource : {false, true}) {
                    if (rx + width > kRow * 8 || ox + width > kRow * 8)
                        continue;
                    uint8_t out[kRow * 2];
                    // The pattern mixes ones and zeros, so a stray write shows whether it sets or
                    // clears bits.
                    std::memset(out, 0xA5, sizeof out);
                    // Region origin (3, 0): the region's bit of column i is at rx + i.
                    gfx_CombineClipMask(region, kRow, 3, 0, 3 + rx, 0, out, ox, 1, kRow, width, 1,
                                        withSource ? source : nullptr, nullptr, 0, 0);
                    // The whole row is checked, not just the run, because bits that share a byte
                    // with either end must keep their old value.
                    for (int32_t x = 0; x < kRow * 8; x++) {
                        const bool inside = x >= ox && x < ox + width;
                        // The region is read from its own alignment, the source at the output's
                        // column. With rx 2 and ox 5, column 6 takes region bit 3 and source bit
                        // 6.
                        const int32_t want = inside ? bit(region, rx + x - ox) & (withSource ? bit(source + kRow, x) : 1)
                                                    : bit(reinterpret_cast<const uint8_t *>("\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5"), x);
                        ASSERT_EQ(bit(out + kRow, x), want)
                            << "rx " << rx << " ox " << ox << " width " << width << " source " << withSource << " x "
                            << x;
                    }
                    for (int32_t i = 0; i < kRow; i++)
                        ASSERT_EQ(out[i], 0xA5) << "row 0 is not written";
                }
}
