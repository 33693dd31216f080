// Asynchronous draws driven by assembled scripts: the stepping protocols, finishing and
// cancelling, gathering a chain's areas, the attributes, the broadcasts and the queries.
#include "async_fixture.h"

#include <vector>

#include "gfx/gfx_select.h"

namespace layertest {
namespace {

int32_t ScreenX(mvLayer *l)
{
    return l->data[LAYERDATA_SCREEN]->screenX;
}

// In the log s is a step, F the finish call and X the free call, the last two followed by the flag
// they got. The step that sets the done flag still answers 0; finishing takes one call more, so
// three frames need four calls.
TEST_F(AsyncTest, OneArgumentStepsUntilDoneThenFinishesAndFreesOnce)
{
    mvLayer *l = BrushLayer(1, 4, 4, 6, 6, 0xC00000);
    AsyncDraw *a = AddMover(l, 3);
    double r = -1;
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(DrawFrame(a, &r), 0);
        EXPECT_EQ(r, 0) << "frame " << i;
        EXPECT_EQ(ScreenX(l), 4 + 2 * i);
    }
    EXPECT_EQ(log, "sss");
    ASSERT_EQ(DrawFrame(a, &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(log, "sssF1X1");
    EXPECT_EQ(async_FirstDraw(), nullptr);
    // The handle now names a freed draw, and the command answers ERR_FINDARRAY instead of stepping
    // it.
    EXPECT_EQ(DrawFrame(a, &r), ERR_FINDARRAY);
    // The single draw showed its own changes: the window holds the layer at its last place.
    EXPECT_EQ(Back(10, 4), 0xC00000u);
    // Column 9 was covered when the layer stood at 8 (columns 8 to 13), so background here shows
    // that the place it left was restored.
    EXPECT_EQ(Back(9, 4), kBackground);
}

TEST_F(AsyncTest, AChainStepsItsUnfinishedMembersUntilAllAreDone)
{
    Mover *m[3];
    AsyncDraw *first = AddChain(3, m);
    // With totals of 1, 2 and 3 the members get done at different frames. A member that is done is
    // passed over, as the step counts below show, and the chain answers 0 until the call after the
    // last one is done.
    m[0]->total = 1;
    m[1]->total = 2;
    double r = -1;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(DrawFrame(first, &r), 0);
        EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(m[0]->steps, 1);
    EXPECT_EQ(m[1]->steps, 2);
    EXPECT_EQ(m[2]->steps, 3);
    log.clear();
    ASSERT_EQ(DrawFrame(first, &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(log, "F1X1F1X1F1X1");
    EXPECT_EQ(async_FirstDraw(), nullptr);
    EXPECT_EQ(DrawFrame(first, &r), ERR_FINDARRAY);
}

// cur and done are the state put into the draw before the call. A wantCur of -1 says that the call
// finished and freed the draw.
struct FrameCase {
    const char *name;
    int32_t cur;
    int32_t done;
    double frame;
    int wantCode;
    double wantResult;
    const char *wantLog;
    int32_t wantCur;
};

TEST_F(AsyncTest, TheFrameNumberProtocol)
{
    // Each draw has 5 frames. Frame 0 has two readings: at the start it draws nothing, later it
    // asks for one step. A jump such as 1 to 4 goes through a seek (k4) and a draw (d) and no
    // step. Frame 6 is an error while the draw runs, but once it is done the frame number no
    // longer counts and the call finishes it.
    const FrameCase cases[] = {
        {"zero at frame zero draws nothing", 0, 0, 0, 0, 0, "", 0},
        {"a negative frame counts as zero", 2, 0, -3, 0, 0, "s", 3},
        {"zero steps once", 2, 0, 0, 0, 0, "s", 3},
        {"the current frame draws nothing", 2, 0, 2, 0, 0, "", 2},
        {"the next frame is one step", 2, 0, 3, 0, 0, "s", 3},
        {"a fraction is truncated", 2, 0, 3.9, 0, 0, "s", 3},
        {"another frame seeks and draws", 1, 0, 4, 0, 0, "k4d", 4},
        {"a seek onto the total finishes and frees", 1, 0, 5, 0, 1, "k5dF1X1", -1},
        {"beyond the total while running", 2, 0, 6, ERR_ANIMFRAME, -1, "", 2},
        {"beyond the total once done", 5, 1, 6, 0, 1, "F1X1", -1},
        {"zero once done", 5, 1, 0, 0, 1, "F1X1", -1},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The layers of earlier cases stay, so each case takes an id of its own, 100 plus its
        // index.
        mvLayer *l = BrushLayer(int32_t(100 + (&c - cases)), 4, 4, 6, 6, 0xC00000);
        Mover *m = nullptr;
        AsyncDraw *a = AddMover(l, 5, 2, ADF_FX, &m);
        m->cur = c.cur;
        a->done = c.done;
        double r = -1;
        EXPECT_EQ(DrawFrame(a, &r, &c.frame), c.wantCode);
        EXPECT_EQ(r, c.wantResult);
        EXPECT_EQ(log, c.wantLog);
        // Once the draw is finished MoverFree has deleted the mover, so m may be read only where
        // the draw is still listed. That draw is freed here, or it would still be in the list when
        // the next case looks at it.
        if (c.wantCur >= 0) {
            EXPECT_EQ(m->cur, c.wantCur);
            EXPECT_EQ(async_FirstDraw(), a);
            async_FreeDrawChain(L, a);
        } else {
            EXPECT_EQ(async_FirstDraw(), nullptr);
        }
    }
}

TEST_F(AsyncTest, TheFrameFormRefusesWithoutLayersAndForAChain)
{
    mvLayer *l = BrushLayer(1, 4, 4, 6, 6, 0xC00000);
    AsyncDraw *a = AddMover(l, 5);
    double r = -1, frame = 2;
    display->layersOn = 0;
    EXPECT_EQ(DrawFrame(a, &r, &frame), ERR_NOLAYERS);
    // The switch is put back before the chain is tried, so that ERR_WRONGUSAGE comes from the
    // chain and not from the layers. The empty log shows that neither refusal reached an owner.
    display->layersOn = 1;
    AsyncDraw *first = AddChain(5);
    EXPECT_EQ(DrawFrame(first, &r, &frame), ERR_WRONGUSAGE);
    EXPECT_EQ(log, "");
}

TEST_F(AsyncTest, LookupsAndTheDisplayOfTheDraw)
{
    double r = -1;
    numberId = 5;
    EXPECT_EQ(DrawFrame(nullptr, &r), ERR_FINDASYNCDRAW);
    EXPECT_EQ(aux_test::ErrorText(ERR_FINDASYNCDRAW), "Could not find async draw function 5!");
    mvLayer *l = BrushLayer(1, 4, 4, 6, 6, 0xC00000);
    AsyncDraw *a = AddMover(l, 5);
    ObjectId did{2, nullptr};
    DisplayRecord *other = disp_NewDisplayRecord(&did);
    a->display = other;
    EXPECT_EQ(DrawFrame(a, &r), ERR_ADFWRONGDISP);
    EXPECT_EQ(log, "");
    // The draw gets its own display back before the other record is freed, so the teardown meets
    // no pointer to freed memory.
    a->display = display;
    os_Free(other);
}

TEST_F(AsyncTest, TheOutputChecksComeFirstAndSelectBGPicIsAllowed)
{
    struct Case {
        int32_t targetType;
        uint32_t doubleBuffering;
        int32_t ownerKind;
        int want;
    };
    // The first case would also fail as a brush selection, as the third one does;
    // ERR_ENDDOUBLEBUFFER shows that double buffering is checked first. A want of 0 means that the
    // checks let the call through, and it then fails in the lookup.
    const Case cases[] = {
        {SELTARGET_PIXELS, 1, OBJ_BRUSH, ERR_ENDDOUBLEBUFFER}, {SELTARGET_PIXELS, 0, OBJ_ANIM, ERR_SELECTANIM},
        {SELTARGET_PIXELS, 0, OBJ_BRUSH, ERR_SELECTBRUSH},     {MASK, 0, OBJ_BRUSH, ERR_SELECTMASK},
        {ALPHACHANNEL, 0, OBJ_BRUSH, ERR_SELECTALPHACHANNEL},   {SELTARGET_BGPIC, 0, OBJ_BGPIC, 0},
    };
    RenderTarget selected{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        double r = -1;
        selected.ownerKind = c.ownerKind;
        display->selection.targetType = c.targetType;
        display->doubleBuffering = c.doubleBuffering;
        disp_SetCurrentOutput(c.targetType == SELTARGET_BGPIC ? &picture->target : &selected);
        // Checked before the lookup: a number id that names nothing does not get that far.
        numberId = 5;
        EXPECT_EQ(DrawFrame(nullptr, &r), c.want ? c.want : ERR_FINDASYNCDRAW);
    }
    display->doubleBuffering = 0;
    display->selection.targetType = SELTARGET_DISPLAY;
    // selected is a local of this test, so the current output must point elsewhere before it goes
    // out of scope.
    disp_SetCurrentOutput(&picture->target);
}

TEST_F(AsyncTest, FinishCallsEachFinishWithItsDoneFlagAndCancelCallsNone)
{
    Mover *m[3];
    AsyncDraw *first = AddChain(5, m);
    // Just the middle member is marked done, so the flags in the log must read 0, 1, 0: the flag
    // is taken per member and not for the chain.
    first->chainLink->done = 1;
    ASSERT_EQ(Command("finishasyncdraw", first), 0);
    EXPECT_EQ(vm_GetTop(L), 0);
    EXPECT_EQ(log, "F0X0F1X1F0X0");
    EXPECT_EQ(async_FirstDraw(), nullptr);
    log.clear();
    first = AddChain(5);
    ASSERT_EQ(Command("cancelasyncdraw", first), 0);
    EXPECT_EQ(log, "X0X0X0");
    EXPECT_EQ(async_FirstDraw(), nullptr);
    EXPECT_EQ(Command("cancelasyncdraw", first), ERR_FINDARRAY);
}

// A chained step redraws the union of its members' areas once, and the window then shows what a
// full redraw shows.
TEST_F(AsyncTest, AChainedStepRedrawsItsMembersUnionOnce)
{
    std::vector<mvLayer *> layers;
    std::vector<AsyncDraw *> draws;
    // Touching corners: the three areas merge into one rectangle.
    for (int i = 0; i < 3; i++) {
        // A 6 by 6 layer moved 2 pixels touches an area 8 wide, so the three areas cover columns
        // 4-11, 12-19 and 20-27 and rows 10-15, 16-21 and 22-27.
        layers.push_back(BrushLayer(10 + i, 4 + 8 * i, 10 + 6 * i, 6, 6, 0xC00000u >> (8 * i)));
        draws.push_back(AddMover(layers.back(), 3, 2, ADF_FX));
    }
    draws[0]->chainLink = draws[1];
    draws[1]->chainLink = draws[2];
    EngineBitmap *before = Compose();
    windowUpdates.clear();
    double r = -1;
    ASSERT_EQ(DrawFrame(draws[0], &r), 0);
    EXPECT_EQ(r, 0);
    // The marks < and > come from ADEV_INSTEP around each step. Between them the mover moves its
    // layer with LAYERMOVE_NOREDRAW and leaves the drawing to the library, hence one window update
    // and not three.
    EXPECT_EQ(log, "<s><s><s>");
    ASSERT_EQ(windowUpdates.size(), 1u);
    const WindowUpdate &u = windowUpdates[0];
    EXPECT_EQ(u.dx, 4);
    EXPECT_EQ(u.dy, 10);
    EXPECT_EQ(u.width, 8 * 2 + 8);
    EXPECT_EQ(u.height, 6 * 3);
    EXPECT_EQ(async_GatherList()->count, 3);
    EngineBitmap *after = Compose();
    int32_t mismatches = 0, changed = 0;
    for (int32_t y = 0; y < u.height; y++)
        for (int32_t x = 0; x < u.width; x++) {
            const uint32_t shown = u.pixels[size_t(y) * size_t(u.width) + size_t(x)];
            mismatches += shown != At(after, u.dx + x, u.dy + y);
            changed += At(before, u.dx + x, u.dy + y) != At(after, u.dx + x, u.dy + y);
        }
    EXPECT_EQ(mismatches, 0);
    // Without a changed pixel the comparison above would pass even if the step drew nothing.
    EXPECT_GT(changed, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ScreenX(layers[size_t(i)]), 6 + 8 * i);
    gfx_FreePixelBitmap(before);
    gfx_FreePixelBitmap(after);
}

TEST_F(AsyncTest, AStepErrorEndsTheWalkAndNothingIsDrawn)
{
    Mover *m[3];
    AsyncDraw *first = AddChain(3, m);
    // The second member fails before it moves, so its step gets no closing mark and the third is
    // not reached. failAtStep matches step 1 alone; the next call is that mover's step 2 and goes
    // through.
    m[1]->failAtStep = 1;
    windowUpdates.clear();
    double r = -1;
    EXPECT_EQ(DrawFrame(first, &r), ERR_MEM);
    EXPECT_EQ(log, "<s><s");
    EXPECT_EQ(m[2]->steps, 0);
    EXPECT_TRUE(windowUpdates.empty());
    // The draw stays listed and steps again.
    ASSERT_EQ(DrawFrame(first, &r), 0);
    EXPECT_EQ(m[2]->steps, 1);
}

TEST_F(AsyncTest, UnderSelectBGPicTheAreasWaitForEndSelect)
{
    Mover *m[3];
    AsyncDraw *first = AddChain(3, m);
    ObjectId pid{1, nullptr};
    ASSERT_EQ(gfx_BeginLayersSelection(L, &pid), 0);
    ASSERT_EQ(display->selection.targetType, SELTARGET_BGPIC);
    // The list may already hold areas, so the later count is compared with this one. Three members
    // add three areas, unmerged.
    const int32_t pending = display->dirty.count;
    windowUpdates.clear();
    double r = -1;
    ASSERT_EQ(DrawFrame(first, &r), 0);
    EXPECT_EQ(log, "<s><s><s>");
    EXPECT_EQ(display->dirty.count, pending + 3);
    EXPECT_TRUE(windowUpdates.empty());
    ASSERT_EQ(gfx_EndSelection(L, display, 0), 0);
    ASSERT_FALSE(windowUpdates.empty());
    EngineBitmap *after = Compose();
    for (int i = 0; i < 3; i++) {
        const int32_t x = ScreenX(m[i]->layer), y = m[i]->layer->data[LAYERDATA_SCREEN]->screenY;
        EXPECT_EQ(Back(x, y), At(after, x, y));
        // The column to the left was covered before the move by 2 pixels, so this catches an old
        // place left undrawn.
        EXPECT_EQ(Back(x - 1, y), kBackground);
    }
    gfx_FreePixelBitmap(after);
}

TEST_F(AsyncTest, AttributesOfDraws)
{
    mvLayer *l = BrushLayer(1, 4, 4, 6, 6, 0xC00000);
    Mover *m = nullptr;
    AsyncDraw *a = AddMover(l, 7, 2, ADF_ANIM, &m);
    m->cur = 3;
    AsyncDraw *bare = AddMover(l, 7, 2, ADF_FX, nullptr, false);
    AsyncDraw *chained = AddChain(4);
    struct Case {
        AsyncDraw *draw;
        int32_t attribute;
        int want;
        double value;
    };
    // want is the callback's return: 1 for one value on the stack, otherwise an error code. The
    // frame numbers are -1 for a draw without an event callback to ask, and the total is -1 for
    // the head of a chain.
    const Case cases[] = {
        {a, ASYNCATTR_TYPE, 1, ADF_ANIM},       {a, ASYNCATTR_NUMFRAMES, 1, 7},
        {a, ASYNCATTR_CURFRAME, 1, 3},          {bare, ASYNCATTR_NUMFRAMES, 1, -1},
        {bare, ASYNCATTR_CURFRAME, 1, -1},      {chained, ASYNCATTR_NUMFRAMES, 1, -1},
        {chained, ASYNCATTR_TYPE, 1, ADF_FX},   {a, 10, ERR_UNKNOWNATTR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        vm_SetTop(L, 0);
        ObjectId id{0, c.draw};
        ASSERT_EQ(async_GetDrawAttribute(L, c.attribute, &id), c.want);
        if (c.want == 1) {
            EXPECT_EQ(vm_ToNumber(L, -1), c.value);
        }
    }
    vm_SetTop(L, 0);
    // The registry knows type 37 with this callback and type 61 without one.
    int found = 0;
    for (const ObjectTypeRecord *t = obj_GetTypeRegistry(); t; t = t->next) {
        if (t->typeId == OBJ_ASYNCDRAW) {
            EXPECT_STREQ(t->name, "Async draws");
            EXPECT_EQ(t->getAttribute, async_GetDrawAttribute);
            found++;
        } else if (t->typeId == OBJ_ASYNCOBJ) {
            EXPECT_STREQ(t->name, "Async objects");
            EXPECT_EQ(t->getAttribute, nullptr);
            found++;
        }
    }
    EXPECT_EQ(found, 2);
    EXPECT_EQ(obj_CountObjects(OBJ_ASYNCDRAW), 5);
}

TEST_F(AsyncTest, BroadcastsAndQueries)
{
    mvLayer *l1 = BrushLayer(1, 4, 4, 6, 6, 0xC00000);
    mvLayer *l2 = BrushLayer(2, 20, 4, 6, 6, 0x00C000);
    Mover *fx = nullptr, *move = nullptr;
    AsyncDraw *a = AddMover(l1, 5, 2, ADF_FX, &fx);
    AsyncDraw *b = AddMover(l2, 5, 2, ADF_MOVEOBJECT, &move);
    AsyncDraw *bare = AddMover(l2, 5, 2, ADF_FX, nullptr, false);
    int busyObject = 0;

    EXPECT_EQ(async_IsDrawTarget(l1), 1u);
    EXPECT_EQ(async_IsDrawTarget(l2), 1u);
    EXPECT_EQ(async_IsDrawTarget(picture), 0u);

    // Only ADF_FX draws are asked whether they hold something busy.
    move->busy = &busyObject;
    EXPECT_EQ(async_IsFxBusy(), nullptr);
    fx->busy = &busyObject;
    EXPECT_EQ(async_IsFxBusy(), &busyObject);

    // The draw that cannot go on after its layer changed gets its done flag; the draw without an
    // event callback is passed over.
    move->changedAnswer = ERR_INTERNAL;
    // The broadcast itself answers 0 although a callback returned ERR_INTERNAL: the failure is
    // kept in that draw's done flag.
    EXPECT_EQ(async_BroadcastLayerEvent(ADEV_LAYERCHANGED, l2), 0);
    EXPECT_EQ(a->done, 0);
    EXPECT_EQ(b->done, 1);
    EXPECT_EQ(bare->done, 0);

    EXPECT_EQ(async_DisplayHasDraws(display), 1u);
    ObjectId did{2, nullptr};
    DisplayRecord *other = disp_NewDisplayRecord(&did);
    EXPECT_EQ(async_DisplayHasDraws(other), 0u);
    os_Free(other);
    log.clear();
    async_FreeAllDraws(L);
    // X without F: the draws are freed with flag 0 and their finish callback is not called.
    EXPECT_EQ(log, "X0X0X0");
    EXPECT_EQ(async_FirstDraw(), nullptr);
    EXPECT_EQ(async_DisplayHasDraws(display), 0u);
}

}  // namespace
}  // namespace layertest
