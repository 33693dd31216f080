// Double buffering in real windows, the lists of pending rectangles, frame pacing through a
// clock of the test's own, the script commands, the event system's display-layer entries and
// video frames posted from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/events/evt_hosts.h"
#include "display/display_lib.h"
#include "gfx/pixel/gfx_plane.h"
#include "refresh_fixture.h"
#include "support/vm_script.h"
#include "vm/err/err_codes.h"

using mvtest::Picture;
using mvtest::RefreshTest;

namespace {

class DoubleBuffer : public RefreshTest {};

// The causes pile up over the loop and none is taken back, so each expected error has to win over
// those of the steps before it. That fixes the order of the checks: a selected brush answers
// before layers, layers before batching, and batching before a transparent picture.
TEST_F(DoubleBuffer, RefusalsComeInOrder)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(16, 16, 0x808080);
    DisplayRecord *d = MakeDisplay(p);
    EngineBitmap *mask = gfx_AllocMask(nullptr, 16, 16, 1, nullptr, 0);
    // Each step adds the next cause: the earliest one present answers.
    struct Step {
        const char *what;
        // The lambdas in the table capture nothing, which lets them convert to this plain function
        // pointer. Whatever a step changes therefore has to arrive as an argument.
        void (*apply)(DisplayRecord *, Picture *, EngineBitmap *);
        int32_t error;
    } steps[] = {
        {"transparent picture", [](DisplayRecord *, Picture *q, EngineBitmap *m) { q->node.target.shown.mask = m; },
         ERR_DBTRANSWIN},
        {"batching", [](DisplayRecord *e, Picture *, EngineBitmap *) { e->refreshBatched = 1; }, ERR_BEGINREFRESH},
        {"layers on", [](DisplayRecord *e, Picture *, EngineBitmap *) { e->layersOn = 1; }, ERR_LAYERSOFF},
        {"a selected brush", [](DisplayRecord *e, Picture *, EngineBitmap *) { e->selection.targetType = SELTARGET_PIXELS; },
         ERR_SELECTBRUSH},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.apply(d, p, mask);
        // A refusal must leave the display as it was: the flag stays 0 and no front buffer remains
        // allocated, even though four refusals follow each other on the same display.
        EXPECT_EQ(disp_BeginDoubleBuffer(nullptr, 0), s.error);
        EXPECT_EQ(d->doubleBuffering, 0u);
        EXPECT_EQ(d->frontBuffer.pixels, nullptr);
    }
    // The picture borrows the mask, so its pointer is cleared before the mask is freed. With the
    // pointer left in place, the next BeginDoubleBuffer would also still find a transparent
    // picture.
    p->node.target.shown.mask = nullptr;
    gfx_FreeMask(mask);
    d->refreshBatched = d->layersOn = 0;
    // All four causes have to be gone here; a selection left on SELTARGET_PIXELS alone would still
    // give ERR_SELECTBRUSH in the next line.
    d->selection.targetType = SELTARGET_DISPLAY;
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    EXPECT_EQ(disp_BeginDoubleBuffer(nullptr, 0), ERR_ENDDOUBLEBUFFER) << "already double buffering";
    EXPECT_EQ(disp_RefreshDisplay(nullptr, 0), ERR_ENDDOUBLEBUFFER);
    // The first call ends the double buffering and succeeds. From then on both a second End and a
    // Flip are refused with the same error.
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), ERR_NODOUBLEBUFFER);
    EXPECT_EQ(disp_Flip(nullptr, 0), ERR_NODOUBLEBUFFER);
}

TEST_F(DoubleBuffer, FlipShowsOnlyTheMergedRectangles)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(64, 48, 0x000000);
    DisplayRecord *d = MakeDisplay(p);
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    // Beginning redirects drawing: the selection and the current output now name the double buffer
    // instead of the window.
    EXPECT_EQ(d->selection.targetType, SELTARGET_PIXELS);
    EXPECT_EQ(d->selection.pixels, d->doubleBuffer.pixels);
    EXPECT_EQ(disp_GetCurrentOutput(), d->doubleBufferTarget);
    EXPECT_EQ(d->dirty.capacity, 1024);
    DirtyRect *first = d->dirty.entries;
    // The window is painted white because neither the black of a new buffer nor the blue drawn
    // next looks like it. A pixel that is still white has not been touched by Flip.
    Paint(d, 0xFFFFFF);
    // Drawing into the double buffer shows nothing until Flip.
    gfx_FillBitmapRect(d->doubleBuffer.pixels, 0, 0, 64, 48, 0x0000FF);
    // This rectangle covers x 2 to 11 and the next one starts at x 12, so they share an edge
    // without overlapping. Their union is 2, 2 with a size of 20 by 10.
    disp_AddDirtyRect(nullptr, 2, 2, 10, 10);
    disp_AddDirtyRect(nullptr, 12, 2, 10, 10);   // touches the first: one rectangle
    disp_AddDirtyRect(nullptr, 40, 30, 30, 30);  // reaches past the buffer: clipped
    EXPECT_EQ(At(d, 5, 5), 0xFFFFFFu);
    // The fixture records the images put to the window. Clearing the record first makes the counts
    // below belong to this Flip alone.
    puts.clear();
    ASSERT_EQ(disp_Flip(nullptr, 0), 0);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].Rect(), (std::array{2, 2, 20, 10}));
    // The rectangle at 40, 30 would reach to 70 and 60; the buffer ends at 64 and 48, which leaves
    // 64 - 40 = 24 columns and 48 - 30 = 18 rows.
    EXPECT_EQ(puts[1].Rect(), (std::array{40, 30, 24, 18}));
    EXPECT_EQ(At(d, 2, 2), 0x0000FFu);
    // The merged rectangle spans x 2 to 21 and y 2 to 11, so this is its last pixel. The two white
    // pixels checked next lie directly beside it, one on the right and one on the left.
    EXPECT_EQ(At(d, 21, 11), 0x0000FFu);
    EXPECT_EQ(At(d, 22, 11), 0xFFFFFFu);
    EXPECT_EQ(At(d, 1, 2), 0xFFFFFFu);
    EXPECT_EQ(At(d, 63, 47), 0x0000FFu);
    EXPECT_EQ(d->dirty.count, 0) << "the list is emptied";
    // A full list shows everything.
    for (int i = 0; i < 1025; i++)
        disp_AddDirtyRect(nullptr, i % 60, 0, 1, 1);
    // The first 1024 rectangles fill the list and the 1025th finds no room. A count equal to the
    // capacity is the mark for a full list, not just a number of entries.
    EXPECT_EQ(d->dirty.count, d->dirty.capacity);
    puts.clear();
    ASSERT_EQ(disp_Flip(nullptr, 0), 0);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].width, 64);
    // The small rectangles all lie in row 0, so blue in row 20 can come only from showing the
    // whole buffer.
    EXPECT_EQ(At(d, 30, 20), 0x0000FFu);
    // EndDoubleBuffer copies the drawing back into the picture's copy and hands the output back.
    gfx_FillBitmapRect(d->doubleBuffer.pixels, 0, 0, 8, 8, 0x00FF00);
    // The green square was not flipped, yet it has to reach the background copy. It covers 0 to 7
    // in both directions, so 7, 7 is green while 8, 8 keeps the earlier blue.
    ASSERT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
    EXPECT_EQ(gfx_ReadPixel(d->backgroundCopy.pixels, 7, 7, 0), 0x00FF00u);
    EXPECT_EQ(gfx_ReadPixel(d->backgroundCopy.pixels, 8, 8, 0), 0x0000FFu);
    EXPECT_EQ(d->doubleBuffer.pixels, nullptr);
    EXPECT_EQ(d->frontBuffer.pixels, nullptr);
    EXPECT_EQ(d->selection.targetType, SELTARGET_DISPLAY);
    EXPECT_EQ(disp_GetCurrentOutput(), &p->node.target);
    // Every double buffering gets a new list.
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    EXPECT_EQ(d->dirty.count, 0);
    EXPECT_EQ(gfx_ReadPixel(d->doubleBuffer.pixels, 3, 3, 0), 0u) << "a new double buffer is black";
    (void)first;
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
}

TEST_F(DoubleBuffer, AScaledDisplayFlipsTheWholeScaledFrame)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(32, 24, 0);
    DisplayRecord *d = MakeDisplay(p);
    // The picture is 32 by 24 and the window 64 by 48, a factor of two in both directions. The
    // scaling is set before double buffering begins, because the front buffer takes its size from
    // the window.
    Scale(d, 64, 48);
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    EXPECT_EQ(gfx_GetBitmapAttr(d->frontBuffer.pixels, BMATTR_WIDTH), 64u) << "the front buffer has the window's size";
    gfx_FillBitmapRect(d->doubleBuffer.pixels, 0, 0, 16, 24, 0xFF0000);
    // One dirty pixel is enough for the full width of 64 to be put: on a scaled display the
    // rectangle does not limit what Flip shows.
    disp_AddDirtyRect(nullptr, 0, 0, 1, 1);
    puts.clear();
    ASSERT_EQ(disp_Flip(nullptr, 0), 0);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].width, 64);
    // The red columns 0 to 15 of the buffer become columns 0 to 31 of the window. Pixel 31, 47 is
    // the last red one and column 32 is already black.
    EXPECT_EQ(At(d, 31, 47), 0xFF0000u);
    EXPECT_EQ(At(d, 32, 0), 0u);
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
}

TEST_F(DoubleBuffer, AnInnerSelectionSuspendsAndRestoresTheDoubleBuffer)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(16, 16, 0);
    DisplayRecord *d = MakeDisplay(p);
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    // What the graphics core does when a brush is selected and its selection ends again.
    d->innerSuspended = 1;
    d->innerSelection = 0;
    d->selection.targetType = SELTARGET_PIXELS;
    // While the inner selection is suspended, Flip answers as if there were no double buffering
    // and output is refused because of the selected brush. The buffers themselves stay, which is
    // what makes the restore below possible.
    EXPECT_EQ(disp_Flip(nullptr, 0), ERR_NODOUBLEBUFFER);
    EXPECT_EQ(disp_CheckOutput(d), ERR_SELECTBRUSH);
    d->innerSuspended = 0;
    // The restore sets innerSelection again and points both the selection and the current output
    // back to the same double buffer. Flip then works without another Begin.
    disp_RestoreSelection(0, 0);
    EXPECT_EQ(d->innerSelection, 1u);
    EXPECT_EQ(d->selection.pixels, d->doubleBuffer.pixels);
    EXPECT_EQ(disp_GetCurrentOutput(), d->doubleBufferTarget);
    EXPECT_EQ(disp_Flip(nullptr, 0), 0);
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
}

// ---- lists of rectangles ----

DirtyRectList NewList(int32_t capacity)
{
    // The braces zero the list, so it starts with a count of 0. The entries belong to the caller,
    // who frees them with os_Free.
    DirtyRectList l{};
    l.entries = static_cast<DirtyRect *>(os_Alloc(uint32_t(capacity) * sizeof(DirtyRect), 1));
    l.capacity = capacity;
    return l;
}

// Coordinates are inclusive: an entry ending at x 9 touches one starting at x 10, but one starting
// at x 11 leaves column 10 between them. A taken-over entry keeps its slot and its other
// coordinates; only its x1 changes, to the marker M.
TEST(DirtyRects, MergingIsOnePassInPlace)
{
    // The marker that merging writes into x1 of a taken-over entry. It is larger than every x2 in
    // the cases, so such an entry has its left edge beyond its right one.
    constexpr int32_t M = 100000;
    struct Case {
        const char *what;
        std::vector<DirtyRect> in, out;
    } cases[] = {
        {"side by side", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}, {M, 0, 19, 9}}},
        {"a gap of one", {{0, 0, 9, 9}, {11, 0, 19, 9}}, {{0, 0, 9, 9}, {11, 0, 19, 9}}},
        {"corners touch", {{0, 0, 9, 9}, {10, 10, 19, 19}}, {{0, 0, 19, 19}, {M, 10, 19, 19}}},
        {"overlap", {{0, 0, 9, 9}, {5, 5, 7, 30}}, {{0, 0, 9, 30}, {M, 5, 7, 30}}},
        {"below, apart", {{0, 0, 9, 9}, {0, 11, 9, 20}}, {{0, 0, 9, 9}, {0, 11, 9, 20}}},
        // Entry 0 takes entry 2 after it was compared with entry 1; entry 1 then takes the grown
        // entry 0 in its own turn.
        {"taken over later", {{0, 0, 9, 9}, {30, 0, 39, 9}, {10, 0, 29, 9}},
         {{M, 0, 29, 9}, {0, 0, 39, 9}, {M, 0, 29, 9}}},
        // Entry 1 grows by entry 2 only after entry 0 had its turn: the two now touch and stay
        // apart, although a second pass would merge them.
        {"one pass only", {{10, 30, 19, 39}, {20, 10, 29, 19}, {30, 20, 39, 29}},
         {{10, 30, 19, 39}, {20, 10, 39, 29}, {M, 20, 39, 29}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One spare slot keeps the count below the capacity, since a count equal to the capacity
        // stands for a full list.
        DirtyRectList l = NewList(int32_t(c.in.size()) + 1);
        for (const DirtyRect &r : c.in)
            l.entries[l.count++] = r;
        disp_MergeRects(&l);
        // Merging does not compact the list. The check is an ASSERT because the loop below uses
        // the expected size as the index range.
        ASSERT_EQ(l.count, int32_t(c.out.size())) << "merged entries stay";
        for (size_t i = 0; i < c.out.size(); i++) {
            EXPECT_EQ(l.entries[i].x1, c.out[i].x1) << i;
            EXPECT_EQ(l.entries[i].y1, c.out[i].y1) << i;
            EXPECT_EQ(l.entries[i].x2, c.out[i].x2) << i;
            EXPECT_EQ(l.entries[i].y2, c.out[i].y2) << i;
        }
        os_Free(l.entries);
    }
}

// The last argument of disp_AddRectToList chooses what happens at the capacity: with 0 the new
// rectangle is dropped, with 1 the list grows.
TEST(DirtyRects, TheListFillsUpOrGrows)
{
    DirtyRectList l = NewList(1024);
    for (int32_t i = 0; i < 1024; i++)
        disp_AddRectToList(&l, i, 0, 1, 1, 0);
    EXPECT_EQ(l.count, 1024);
    disp_AddRectToList(&l, 5, 5, 1, 1, 0);
    EXPECT_EQ(l.count, 1024) << "the 1025th without growing: the list is full";
    EXPECT_EQ(l.capacity, 1024);
    // Growing doubles the capacity from 1024 to 2048 and the new entry lands in slot 1024. A width
    // of 2 at x 5 ends at 5 + 2 - 1 = 6, and a height of 3 at y 5 ends at 7.
    disp_AddRectToList(&l, 5, 5, 2, 3, 1);
    EXPECT_EQ(l.capacity, 2048);
    EXPECT_EQ(l.count, 1025);
    EXPECT_EQ(l.entries[1024].x2, 6);
    EXPECT_EQ(l.entries[1024].y2, 7);
    // The entries from before the growth have to survive it; the last old one still starts at x
    // 1023.
    EXPECT_EQ(l.entries[1023].x1, 1023);
    os_Free(l.entries);
}

class DirtyCurrent : public RefreshTest {};

TEST_F(DirtyCurrent, ACoveringRectangleMarksTheListFull)
{
    Picture *p = MakePicture(32, 24, 0);
    DisplayRecord *d = MakeDisplay(p, 0, 0, 0, 0, false);
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    // The buffer spans columns 0 to 31 and rows 0 to 23. The second case reaches from -5 to 34 and
    // from -1 to 28 and so covers it; the third misses column 0 and the fourth column 31, and
    // either gap keeps the list from counting as full.
    struct Case {
        int32_t x, y, w, h;
        bool full;
    } cases[] = {{0, 0, 32, 24, true}, {-5, -1, 40, 30, true}, {1, 0, 32, 24, false}, {0, 0, 31, 24, false}};
    for (const Case &c : cases) {
        // All cases share one double buffering, so the count is reset; otherwise the full mark set
        // by the first case would carry over into the later ones.
        d->dirty.count = 0;
        disp_AddDirtyRect(nullptr, c.x, c.y, c.w, c.h);
        EXPECT_EQ(d->dirty.count == d->dirty.capacity, c.full) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
}

// ---- pacing ----

class Pacing : public RefreshTest {
protected:
    // The clock consists of plain function pointers, which cannot carry a fixture object. Time and
    // the recorded sleeps are therefore static, outlive a single test and are reset in SetUp.
    static TimeVal now;
    static std::vector<int32_t> sleeps;
    static void Now(TimeVal *out) { *out = now; }
    static void Sleep(int32_t ms)
    {
        sleeps.push_back(ms);
        // Sleeping moves the test's clock on instead of waiting, so the code under test sees the
        // time pass that it asked for.
        Advance(int64_t(ms) * 1000);
    }
    static void Advance(int64_t us)
    {
        // The sum is taken in microseconds and split again, so the carry into the seconds comes
        // out right: 1000 s and 990000 us plus 20000 us gives 1001 s and 10000 us. It needs 64
        // bits, as 1000 s alone is 1000000000 us and a few thousand seconds would overflow 32.
        const int64_t t = int64_t(now.sec) * 1000000 + now.usec + us;
        now = TimeVal{uint32_t(t / 1000000), uint32_t(t % 1000000)};
    }
    void SetUp() override
    {
        RefreshTest::SetUp();
        now = TimeVal{1000, 0};
        sleeps.clear();
        // The display code receives a pointer to the clock, so the object is static and stays
        // valid after SetUp returns.
        static const DisplayFrameClock clock{Now, Sleep};
        disp_SetFrameClock(&clock);
    }
};
TimeVal Pacing::now;
std::vector<int32_t> Pacing::sleeps;

TEST_F(Pacing, TheFrameLimitSleepsTheRestOfThePeriod)
{
    Picture *p = MakePicture(8, 8, 0);
    DisplayRecord *d = MakeDisplay(p, 0, 0, 0, 0, false);
    ASSERT_EQ(disp_VWait(nullptr, 0), 0);
    EXPECT_TRUE(sleeps.empty()) << "the first wait has nothing to wait for";
    // A limit of 60 gives a period of 1000000 / 60 = 16666 us. After 10000 us, 6666 are left,
    // which is 6 whole milliseconds; after 16665 us one is left, which still calls the sleep, with
    // 0. The cases beyond a second check that whole seconds count: 1000100 us must not be taken
    // for 100.
    struct Case {
        int32_t limit;
        int64_t after;
        std::vector<int32_t> slept;
    } cases[] = {{60, 10000, {6}}, {60, 20000, {}}, {60, 1500000, {}}, {60, 16666, {}}, {60, 16665, {0}},
                 {25, 1000, {39}}, {60, 1000000 + 100, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        disp_SetFPSLimit(c.limit);
        sleeps.clear();
        // The time runs from the stamp of the previous wait, so each case starts where the one
        // before it ended.
        Advance(c.after);
        ASSERT_EQ(disp_VWait(nullptr, 0), 0);
        EXPECT_EQ(sleeps, c.slept);
        EXPECT_EQ(d->lastVWait.sec, now.sec) << "the stamp is taken after the sleep";
        EXPECT_EQ(d->lastVWait.usec, now.usec);
    }
    // Switched off, nothing waits.
    disp_SetVWaitSwitch(1);
    sleeps.clear();
    // Only 100 us have passed of a 16666 us period, so an active wait would sleep 16 ms here. The
    // empty list is thus the work of the switch.
    Advance(100);
    EXPECT_EQ(disp_VWait(nullptr, 0), 0);
    EXPECT_TRUE(sleeps.empty());
}

// ---- the commands ----

class Commands : public RefreshTest {
protected:
    VMState *L = nullptr;
    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The commands become globals of the new state, which is how the listings find them by
        // name.
        mvtest::RegisterGlobalCommands(L, display_Commands);
    }
    void TearDown() override
    {
        // A command's error ends the run it happens in.
        vm_SetEndRequested(0);
        // The state is closed before the base fixture is torn down, the reverse of the order in
        // SetUp.
        vm_CloseState(L);
        RefreshTest::TearDown();
    }
    // Runs the listing; its first result as a number.
    double Run(const std::string &listing)
    {
        // Emptying the stack first keeps a result of an earlier run from being read as the result
        // of this one. A listing that returns nothing gives -1.
        vm_SetTop(L, 0);
        EXPECT_EQ(mvtest::RunListing(L, listing), 0) << listing;
        return vm_GetTop(L) > 0 ? vm_ToNumber(L, 1) : -1;
    }
};

TEST_F(Commands, FrameLimitAndVerticalWaitSwitch)
{
    // Fractions are cut off, not rounded: 25.9 becomes 25. Zero follows 25 and gives 60, which
    // shows that such a value sets the default instead of leaving the old limit in place.
    struct Case {
        const char *value;
        double limit;
    } cases[] = {{"25.9", 25}, {"0", 60}, {"-5", 60}, {"30", 30}, {"120.2", 120}};
    for (const Case &c : cases)
        EXPECT_EQ(Run(std::string("getglobal r0, \"setfpslimit\"\nloadconst r1, ") + c.value +
                      "\ncall r0, args=1, results=0\ngetglobal r0, \"getfpslimit\"\ncall r0, args=0, "
                      "results=1\nreturn r0, values=1\n"),
                  c.limit)
            << c.value;
    Run("getglobal r0, \"disablevwait\"\ncall r0, args=0, results=0\nreturn\n");
    // The switch counts the other way round from its commands: 1 means that waiting is disabled.
    EXPECT_EQ(disp_GetVWaitSwitch(), 1u);
    Run("getglobal r0, \"enablevwait\"\ncall r0, args=0, results=0\nreturn\n");
    EXPECT_EQ(disp_GetVWaitSwitch(), 0u);
}

TEST_F(Commands, RefreshDisplayReadsItsOptions)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(32, 24, 0x00FF00);
    DisplayRecord *d = MakeDisplay(p);
    Scale(d, 64, 48);
    disp_AllocBuffers(d, &p->node);
    // Batching holds back an ordinary refresh; the forcerefresh option in the command's table gets
    // through it with one image.
    ASSERT_EQ(disp_BeginRefresh(nullptr, 0), 0);
    puts.clear();
    Run("getglobal r0, \"refreshdisplay\"\ncall r0, args=0, results=0\nreturn\n");
    EXPECT_TRUE(puts.empty()) << "batched";
    Run("getglobal r0, \"refreshdisplay\"\nnewtable r1, array=0, hash=1\nsetindex r1, \"forcerefresh\", 1\n"
        "call r0, args=1, results=0\nreturn\n");
    EXPECT_EQ(puts.size(), 1u) << "forced";
    // While double buffering the command fails and shows nothing.
    d->refreshBatched = 0;
    // This succeeds only because batching was cleared just before; otherwise it would be refused
    // with ERR_BEGINREFRESH.
    ASSERT_EQ(disp_BeginDoubleBuffer(nullptr, 0), 0);
    puts.clear();
    vm_SetTop(L, 0);
    // The listing is run directly because Run expects success. The failed command leaves an end
    // request behind, which is cleared below.
    EXPECT_NE(mvtest::RunListing(L, "getglobal r0, \"refreshdisplay\"\ncall r0, args=0, results=0\nreturn\n"), 0);
    EXPECT_TRUE(puts.empty());
    vm_SetEndRequested(0);
    EXPECT_EQ(disp_EndDoubleBuffer(nullptr, d), 0);
}

TEST_F(Commands, TheRunStepRunsTheMainChunk)
{
    ASSERT_EQ(mvtest::LoadListing(L, "loadconst r0, 7\nsetglobal r0, \"ran\"\nreturn\n"), 0);
    EXPECT_EQ(disp_RunMainChunk(L), 0);
    // The global is looked up by its name on the stack and its value is read from the top. Finding
    // 7 there shows that the chunk really ran and did not merely return 0.
    vm_PushCString(L, "ran");
    vm_GetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(vm_ToNumber(L, -1), 7.0);
    // An error of the chunk comes back as its code.
    ASSERT_EQ(mvtest::LoadListing(L, "getglobal r0, \"flip\"\ncall r0, args=0, results=0\nreturn\n"), 0);
    EXPECT_EQ(disp_RunMainChunk(L), ERR_NODOUBLEBUFFER);
}

TEST_F(Commands, TheEventSystemWaitsAndHandlesThroughTheDisplayLayer)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    EXPECT_EQ(l->waitEvents, disp_WaitEvents);
    EXPECT_EQ(l->handleEvents, disp_HandleEvents);
    EXPECT_EQ(l->forceEventLoopIteration, disp_ForceEventLoopIteration);
    // The 9 is a value the call would not produce here, so reading 0 afterwards proves that the
    // result was written.
    uint32_t result = 9;
    EXPECT_EQ(disp_HandleEvents(nullptr, 0, 0, &result), 0);
    EXPECT_EQ(result, 0u);
    evt_SetEndRequested(1);
    EXPECT_EQ(disp_HandleEvents(nullptr, 0, 0, &result), 1) << "an end request stops the caller";
    // The end request is state outside this test's objects, so it is taken back before the next
    // call and before other tests run.
    evt_SetEndRequested(0);
    EXPECT_EQ(disp_ForceEventLoopIteration(), 0);
}

// ---- frames from other threads ----

class PendingRefreshes : public RefreshTest {};

TEST_F(PendingRefreshes, ANewerFrameOfAVideoReplacesTheOlder)
{
    Picture *p = MakePicture(32, 32, 0);
    DisplayRecord *d = MakeDisplay(p, 0, 0, 0, 0, false);
    constexpr int kThreads = 4, kFrames = 200;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    // Just the addresses matter: each one identifies a video, and the values are not read.
    int videos[kThreads];
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFrames; i++) {
                auto *n = static_cast<PendingRefresh *>(os_Alloc(sizeof(PendingRefresh), 1));
                n->video = &videos[t];
                n->frame = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
                // The position doubles as the frame's number, so a frame found in the queue later
                // tells how new it is.
                n->x = i;
                n->width = n->height = 2;
                // Queueing hands the frame over: the thread does not touch or free it afterwards,
                // since the main thread may already be showing it.
                disp_QueuePendingRefresh(d, n);
            }
            running--;
        });
    }
    // The main thread shows what arrives meanwhile.
    while (running.load() > 0)
        EXPECT_EQ(disp_ProcessPendingRefresh(nullptr), 0);
    // The threads use arrays and a counter on this stack frame by reference, so they have to be
    // joined before it is left. After that no further frame can arrive.
    for (std::thread &t : threads)
        t.join();
    // Whatever is still queued is at most the newest frame of each video.
    int queued[kThreads] = {};
    // The list is walked under the same lock that guards it against the posting threads.
    os_LockMutex(&d->pendingRefreshLock);
    for (ListNode *n = util_FirstNode(&d->pendingRefresh); n; n = util_NextNode(n)) {
        // The cast from list node to frame relies on the node standing at the start of
        // PendingRefresh.
        auto *f = reinterpret_cast<PendingRefresh *>(n);
        // The distance from the start of the array gives the thread's number: the address of
        // videos[2] yields 2.
        const int t = int(static_cast<int *>(f->video) - videos);
        queued[t]++;
        // Each thread posts its frames in order and a newer one replaces the older, so what
        // remains after the join can only be number 199. A video may also have none left, if the
        // main thread has already shown its last frame.
        EXPECT_EQ(f->x, kFrames - 1);
    }
    os_UnlockMutex(&d->pendingRefreshLock);
    for (int t = 0; t < kThreads; t++)
        EXPECT_LE(queued[t], 1) << t;
    EXPECT_EQ(disp_ProcessPendingRefresh(nullptr), 0);
    EXPECT_TRUE(util_IsListEmpty(&d->pendingRefresh));
}

}  // namespace

namespace {

class PendingFrames : public RefreshTest {
protected:
    // Builds a frame in one colour whose shown size equals its bitmap's, so nothing is scaled. The
    // caller passes it on to the queue, which takes it over.
    PendingRefresh *Frame(void *video, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color)
    {
        auto *n = static_cast<PendingRefresh *>(os_Alloc(sizeof(PendingRefresh), 1));
        n->video = video;
        n->frame = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        gfx_FillBitmapRect(n->frame, 0, 0, w, h, color);
        n->x = x;
        n->y = y;
        n->width = w;
        n->height = h;
        return n;
    }
};

TEST_F(PendingFrames, AFrameShowsInThePictureAreaOnly)
{
    ASSERT_TRUE(UseServer());
    Picture *p = MakePicture(32, 24, 0);
    // The picture starts at 10, 5 in the window and so covers x 10 to 41 and y 5 to 28; what lies
    // around it is margin.
    DisplayRecord *d = MakeDisplay(p, 10, 5, 10, 5);
    Paint(d, 0xFFFFFF);
    int video = 0;
    // Half of it left of the picture, the rest beyond its right edge.
    disp_QueuePendingRefresh(d, Frame(&video, -2, 0, 4, 3, 0x00FF00));
    disp_QueuePendingRefresh(d, Frame(&video, -2, 0, 4, 3, 0xFF0000));  // replaces the green one
    int other = 0;
    // Another address means another video, so this frame does not replace the red one. Of its 8 by
    // 8 pixels, picture columns 30 and 31 and rows 20 to 23 remain, which end in the window at 41,
    // 28.
    disp_QueuePendingRefresh(d, Frame(&other, 30, 20, 8, 8, 0x0000FF));
    ASSERT_EQ(disp_ProcessPendingRefresh(nullptr), 0);
    EXPECT_EQ(At(d, 10, 5), 0xFF0000u) << "the frame's right half at the picture's corner";
    // A frame 4 wide at x -2 keeps two columns, window x 10 and 11, and its three rows are y 5 to
    // 7. This is the last visible pixel, and x 12 is white again.
    EXPECT_EQ(At(d, 11, 7), 0xFF0000u);
    EXPECT_EQ(At(d, 12, 5), 0xFFFFFFu);
    EXPECT_EQ(At(d, 9, 5), 0xFFFFFFu) << "nothing on the margin";
    EXPECT_EQ(At(d, 41, 28), 0x0000FFu);
    EXPECT_EQ(At(d, 42, 28), 0xFFFFFFu) << "cut at the picture's right edge";
    EXPECT_EQ(At(d, 41, 29), 0xFFFFFFu) << "and at its bottom";
    // A palette display shows the frame through the picture's pens.
    Picture *q = MakePenPicture(8, 8, 0, {0x000000, 0x00FF00, 0xFF0000});
    q->node.target.depth = 2;
    DisplayRecord *e = MakeDisplay(q);
    Paint(e, 0xFFFFFF);
    // This colour is not in the palette. The pen closest to it is the one for 0xFF0000, and that
    // is what the window shows.
    disp_QueuePendingRefresh(e, Frame(&video, 1, 1, 2, 2, 0xF01010));
    ASSERT_EQ(disp_ProcessPendingRefresh(nullptr), 0);
    EXPECT_EQ(At(e, 1, 1), 0xFF0000u);
    EXPECT_EQ(At(e, 0, 0), 0xFFFFFFu);
}

}  // namespace

namespace {

class Buffers : public RefreshTest {};

TEST_F(Buffers, TheBuffersFollowThePictureAndItsKind)
{
    Picture *p = MakePicture(12, 10, 0x445566);
    DisplayRecord *d = MakeDisplay(p, 0, 0, 0, 0, false);
    EXPECT_EQ(disp_BitmapWidth(d->backgroundCopy.pixels), 12);
    EXPECT_EQ(disp_BitmapHeight(d->backBuffer.pixels), 10);
    EXPECT_EQ(gfx_ReadPixel(d->backgroundCopy.pixels, 11, 9, 0), 0x445566u) << "the shown picture is copied";
    EngineBitmap *pixels = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    ASSERT_EQ(disp_GetBGPicOutput(nullptr, d, &p->node, &pixels, &pens, &palette), 0);
    EXPECT_EQ(pixels, d->backgroundCopy.pixels) << "no layers, no sprites: the background copy";
    EXPECT_EQ(palette, nullptr);
    Picture *q = MakePenPicture(6, 4, 2, {0, 0x111111, 0x222222});
    DisplayRecord *e = MakeDisplay(q, 0, 0, 0, 0, false);
    // A picture made of pens gets a pen copy in place of a pixel copy, so exactly one of the two
    // pointers is set.
    EXPECT_EQ(e->backgroundCopy.pixels, nullptr);
    ASSERT_NE(e->backgroundCopy.pens, nullptr);
    ASSERT_EQ(disp_GetBGPicOutput(nullptr, e, &q->node, &pixels, &pens, &palette), 0);
    EXPECT_EQ(pens, e->backgroundCopy.pens);
    EXPECT_EQ(palette, q->palette) << "pens come with their palette";
    // A failed allocation is the error of its kind.
    os_FailNthAlloc(1);
    // The same call gives a different error for each kind of picture: ERR_BITMAP for one with
    // pixels, ERR_ALLOCCHUNKY for one with pens.
    EXPECT_EQ(disp_AllocBuffers(d, &p->node), ERR_BITMAP);
    os_FailNthAlloc(1);
    EXPECT_EQ(disp_AllocBuffers(e, &q->node), ERR_ALLOCCHUNKY);
    os_FailNthAlloc(0);
    // With the forced failure switched off, allocating again succeeds, so the failed attempt has
    // not left the display unusable.
    EXPECT_EQ(disp_AllocBuffers(d, &p->node), 0);
}

}  // namespace
