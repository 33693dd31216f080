// Moves run by their commands on a picture with layers off, without an X server: what a moved
// brush leaves in the picture and sends to the window, the checks in their order, the locks held
// while callbacks run between steps, stopping, retaking the background after a size change,
// sprites and the frame timer of anims and sprites on a test clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/events/evt_handlers.h"
#include "display/disp_dbuf.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/anim.h"
#include "layer_command_fixture.h"
#include "layers/move.h"
#include "layers/moveobject_lib.h"
#include "layers/sprite.h"
#include "layers/sprite_make.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"

namespace {

using layertest::At;
using layertest::Filled;
using layertest::kBackground;
using layertest::N;

constexpr uint32_t kBrushColour = 0xE0C020;

// The step hook: the event check that runs before every step.
std::function<int32_t(uint32_t *)> g_beforeStep;
int32_t checkEvents(VMState *, uint32_t, uint32_t, uint32_t *result)
{
    return g_beforeStep ? g_beforeStep(result) : 0;
}

// A clock that only tests move.
int64_t g_nowMs = 0;
void testNow(TimeVal *out)
{
    *out = TimeVal{uint32_t(g_nowMs / 1000), uint32_t(g_nowMs % 1000) * 1000u};
}
void testSleep(int32_t) {}
const DisplayFrameClock kTestClock{testNow, testSleep};

// t[key] = value for the table on top of the stack.
void SetField(VMState *L, const char *key, double value)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, value);
    vm_SetTable(L, -3);
}

class MoveTest : public layertest::LayerCommandTest {
protected:
    void SetUp() override
    {
        LayerCommandTest::SetUp();
        display->layersOn = 0;
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(moveobject_Init(L), 0);
        vm_SetTop(L, 0);
        savedServices = *aux_EventServices();
        AuxEventServices services = savedServices;
        services.checkEvents = checkEvents;
        aux_SetEventServices(&services);
        disp_SetVWaitSwitch(1);
        g_nowMs = 1000;
        disp_SetFrameClock(&kTestClock);
    }
    void TearDown() override
    {
        g_beforeStep = nullptr;
        disp_SetFrameClock(nullptr);
        disp_SetVWaitSwitch(0);
        aux_SetEventServices(&savedServices);
        evt_SetModalForbidden(0);
        sprite_FreeAll(L);
        for (AnimNode *a : anims) {
            ObjectId id{a->header.id, nullptr};
            EXPECT_EQ(anim_FreeAnim(L, &id, 1), 0);
        }
        LayerCommandTest::TearDown();
    }

    // A 10 x 8 brush whose left half only is visible.
    BrushNode *MaskedBrush(int32_t id)
    {
        return AddBrush(id, 10, 8, Filled(10, 8, kBrushColour), layertest::MaskWith(10, 8, 0, 0, 5, 8));
    }

    // Frames of solid colours 0x100000 * (k + 1), size x size.
    AnimFrame *Frames(int32_t count, int32_t size)
    {
        AnimFrame *frames = anim_InitFrames(count);
        for (int32_t k = 0; k < count; k++) {
            std::vector<uint32_t> argb(size_t(size) * size_t(size), 0xff000000u | FrameColour(k));
            EXPECT_EQ(gfx_CreateBitmapsFromARGB(argb.data(), -1, size, size, size, 0, 0, nullptr, &frames[k].pixels,
                                                nullptr, nullptr),
                      0);
            frames[k].depth = 24;
        }
        return frames;
    }
    static uint32_t FrameColour(int32_t k) { return 0x100000u * uint32_t(k + 1); }

    AnimNode *Anim(int32_t id, int32_t count, int32_t size)
    {
        ObjectId oid{id, nullptr};
        AnimNode *a = nullptr;
        EXPECT_EQ(anim_AllocNode(&oid, 0, size, size, Frames(count, size), count, 0, 0, 0, 0, 0, 0, 0, nullptr, "",
                                 nullptr, nullptr, nullptr, "", &a),
                  0);
        a->storedWidth = a->storedHeight = size;
        anims.push_back(a);
        return a;
    }

    Sprite *MakeSprite(int32_t id, int32_t count, int32_t size)
    {
        ObjectId oid{id, nullptr};
        Sprite *s = nullptr;
        EXPECT_EQ(sprite_AddSprite(&oid, size, size, nullptr, Frames(count, size), count, nullptr, &s), 0);
        return s;
    }

    // The colour of the picture's drawing buffer.
    uint32_t Picture(int32_t x, int32_t y) { return At(display->backgroundCopy.pixels, x, y); }

    AuxEventServices savedServices{};
    std::vector<AnimNode *> anims;
};

TEST_F(MoveTest, AMaskedBrushEndsAtTheEndPointWithoutTrailsAndEachStepIsOneWindowUpdate)
{
    MaskedBrush(1);
    Refresh();
    std::vector<size_t> updatesPerStep;
    g_beforeStep = [&](uint32_t *) {
        updatesPerStep.push_back(layertest::windowUpdates.size());
        Apply();
        return 0;
    };
    ASSERT_EQ(Code("MoveBrush", {N(1), N(0), N(4), N(40), N(30), N(4)}), 0);
    updatesPerStep.push_back(layertest::windowUpdates.size());
    Apply();
    // Ten steps of 4 to x = 40, y from 4 to 30 on the line; the first check comes before any step.
    ASSERT_EQ(updatesPerStep.size(), 11u);
    EXPECT_EQ(updatesPerStep[0], 0u);
    for (size_t i = 1; i < updatesPerStep.size(); ++i)
        EXPECT_EQ(updatesPerStep[i], 1u) << "step " << i;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const bool brush = x >= 40 && x < 45 && y >= 30 && y < 38;
            ASSERT_EQ(Picture(x, y), brush ? kBrushColour : kBackground) << x << "," << y;
            ASSERT_EQ(window[size_t(y) * W + size_t(x)], brush ? kBrushColour : kBackground) << x << "," << y;
        }
    BrushNode *b;
    ObjectId id{1, nullptr};
    ASSERT_EQ(brush_FindBrush(L, &id, &b, 0), 0);
    EXPECT_EQ(b->locked, 0u);
}

TEST_F(MoveTest, AMoveToItsOwnStartAndAMovePartlyOutsideThePicture)
{
    MaskedBrush(1);
    int steps = 0;
    g_beforeStep = [&](uint32_t *) {
        steps++;
        return 0;
    };
    EXPECT_EQ(Code("MoveBrush", {N(1), N(20), N(20), N(20), N(20)}), 0);
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(layertest::windowUpdates.empty());
    // From beyond the top left corner to beyond the bottom right one: what lies inside is drawn.
    EXPECT_EQ(Code("MoveBrush", {N(1), N(-20), N(-20), N(60), N(44), N(7)}), 0);
    EXPECT_EQ(Picture(60, 44), kBrushColour);
    EXPECT_EQ(Picture(63, 47), kBrushColour);
    EXPECT_EQ(Picture(59, 44), kBackground);
    EXPECT_EQ(Picture(60, 43), kBackground);
    EXPECT_EQ(Picture(0, 0), kBackground);
}

TEST_F(MoveTest, TheChecksComeInTheirOrder)
{
    MaskedBrush(1);
    MakeSprite(2, 1, 4);
    int32_t ownerKind = OBJ_ANIM;
    // Each row adds its cause to those of the rows below it, and its code wins over theirs.
    struct Row {
        const char *cause;
        int32_t code;
        std::function<void()> set, clear;
    };
    const std::vector<Row> rows = {
        {"speed 0", ERR_WRONGUSAGE, [] {}, [] {}},
        {"a sprite with layers", ERR_LAYERSOFF, [&] { display->layersOn = 1; }, [&] { display->layersOn = 0; }},
        {"forbidden modal", ERR_FORBIDMODAL, [] { evt_SetModalForbidden(1); }, [] { evt_SetModalForbidden(0); }},
        {"BeginRefresh", ERR_BEGINREFRESH, [&] { display->refreshBatched = 1; }, [&] { display->refreshBatched = 0; }},
    };
    // The selections exclude one another; each wins over all the rest.
    const std::vector<Row> selections = {
        {"double buffering", ERR_ENDDOUBLEBUFFER,
         [&] {
             display->selection.targetType = SELTARGET_PIXELS;
             display->doubleBuffering = 1;
         },
         [&] { display->doubleBuffering = 0; }},
        {"SelectAnim", ERR_SELECTANIM, [&] {
             display->selection.targetType = SELTARGET_PIXELS;
             std::swap(picture->target.ownerKind, ownerKind);
         },
         [&] { std::swap(picture->target.ownerKind, ownerKind); }},
        {"SelectBrush", ERR_SELECTBRUSH, [&] { display->selection.targetType = SELTARGET_PIXELS; }, [] {}},
        {"SelectBGPic", ERR_SELECTBG, [&] { display->selection.targetType = SELTARGET_BGPIC; }, [] {}},
        {"SelectMask", ERR_SELECTMASK, [&] { display->selection.targetType = MASK; }, [] {}},
        {"SelectAlphaChannel", ERR_SELECTALPHACHANNEL, [&] { display->selection.targetType = ALPHACHANNEL; }, [] {}},
    };
    for (const Row &r : rows) {
        r.set();
        SCOPED_TRACE(r.cause);
        EXPECT_EQ(Code("MoveSprite", {N(2), N(0), N(0), N(10), N(0), N(0)}), r.code);
    }
    for (const Row &s : selections) {
        SCOPED_TRACE(s.cause);
        s.set();
        EXPECT_EQ(Code("MoveSprite", {N(2), N(0), N(0), N(10), N(0), N(0)}), s.code);
        EXPECT_EQ(Code("MoveBrush", {N(1), N(0), N(0), N(10), N(0)}), s.code);
        s.clear();
        display->selection.targetType = SELTARGET_DISPLAY;
    }
    for (const Row &r : rows)
        r.clear();
    // -5 is no speed either; a sprite is also refused while the picture has a layer.
    EXPECT_EQ(Code("MoveBrush", {N(1), N(0), N(0), N(10), N(0), N(-5)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("MoveSprite", {N(2), N(0), N(0), N(10), N(0)}), 0);
    EXPECT_EQ(Code("MoveBrush", {N(9), N(0), N(0), N(10), N(0)}), ERR_FINDBRUSH);
}

TEST_F(MoveTest, TheOptionsFormIsSixArgumentsWithATableAndASeventhIsAnimSpeedOrFx)
{
    MaskedBrush(1);
    int steps = 0;
    g_beforeStep = [&](uint32_t *) {
        steps++;
        return 0;
    };
    auto run = [&](const char *command, const std::function<void()> &push) {
        steps = 0;
        const mvtest::CommandStatus s = mvtest::CallCommand(L, command, push);
        vm_SetTop(L, 0);
        return s.raised ? s.raised : s.returned;
    };
    auto points = [&](int32_t id) {
        vm_PushNumber(L, id);
        for (double v : {0.0, 0.0, 30.0, 0.0})
            vm_PushNumber(L, v);
    };
    // {speed = 5}: 6 steps; {speed = 30, fx = BOUNCE} bounces; {} keeps the defaults.
    EXPECT_EQ(run("MoveBrush", [&] {
                  points(1);
                  vm_NewTable(L);
                  SetField(L, "speed", 5);
              }),
              0);
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(run("MoveBrush", [&] {
                  points(1);
                  vm_NewTable(L);
              }),
              0);
    EXPECT_EQ(steps, 3);
    // The seventh argument of MoveBrush is fx: BOUNCE makes the move long.
    EXPECT_EQ(run("MoveBrush", [&] {
                  points(1);
                  vm_PushNumber(L, 10);
                  vm_PushNumber(L, MOVECURVE_BOUNCE);
              }),
              0);
    EXPECT_GT(steps, 30);
    // That of MoveSprite is its anim speed: a straight move.
    MakeSprite(2, 2, 4);
    EXPECT_EQ(run("MoveSprite", [&] {
                  points(2);
                  vm_PushNumber(L, 10);
                  vm_PushNumber(L, MOVECURVE_BOUNCE);
              }),
              0);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(run("MoveSprite", [&] {
                  points(2);
                  vm_PushNumber(L, 10);
                  vm_PushNumber(L, -1);
                  vm_PushNumber(L, MOVECURVE_BOUNCE);
              }),
              0);
    EXPECT_GT(steps, 30);
    // Async moves and text objects are not built yet.
    EXPECT_EQ(run("MoveBrush", [&] {
                  points(1);
                  vm_NewTable(L);
                  SetField(L, "async", 1);
              }),
              ERR_UNIMPLCMD);
    EXPECT_EQ(Code("MoveTextObject", {N(1), N(0), N(0), N(30), N(0)}), ERR_UNIMPLCMD);
    EXPECT_EQ(Code("MoveLayer", {N(1), N(0), N(0)}), ERR_NOLAYERS);
}

TEST_F(MoveTest, TheMovedBrushAndALinkSpritesSourcesStayLockedWhileCallbacksRun)
{
    MaskedBrush(1);
    ObjectId brush{1, nullptr};
    std::vector<int32_t> answers;
    g_beforeStep = [&](uint32_t *) {
        answers.push_back(brush_FreeBrush(L, &brush, 1));
        return 0;
    };
    ASSERT_EQ(Code("MoveBrush", {N(1), N(0), N(0), N(20), N(0)}), 0);
    EXPECT_EQ(answers, std::vector<int32_t>(2, ERR_LOCKEDOBJ));

    Sprite *a = MakeSprite(2, 1, 4), *b = MakeSprite(3, 2, 4);
    const ObjectId sources[] = {{2, nullptr}, {3, nullptr}};
    ObjectId link{4, nullptr};
    ASSERT_EQ(sprite_CreateLink(sources, 2, &link), 0);
    answers.clear();
    g_beforeStep = [&](uint32_t *) {
        answers.push_back(sprite_FreeById(L, &sources[1], 1));
        return 0;
    };
    ASSERT_EQ(Code("MoveSprite", {N(4), N(0), N(0), N(20), N(0)}), 0);
    EXPECT_EQ(answers, std::vector<int32_t>(2, ERR_LOCKEDOBJ));
    EXPECT_EQ(a->locked, 0);
    EXPECT_EQ(b->locked, 0);
    // An error on the way releases them too: a stop with a code ends the move with it.
    int n = 0;
    g_beforeStep = [&](uint32_t *result) {
        if (++n < 2)
            return 0;
        *result = ERR_MEM;
        return 1;
    };
    EXPECT_EQ(Code("MoveSprite", {N(4), N(0), N(0), N(20), N(0)}), ERR_MEM);
    EXPECT_EQ(b->locked, 0);
    n = 0;
    EXPECT_EQ(Code("MoveBrush", {N(1), N(0), N(0), N(20), N(0)}), ERR_MEM);
    BrushNode *node;
    ASSERT_EQ(brush_FindBrush(L, &brush, &node, 0), 0);
    EXPECT_EQ(node->locked, 0u);
    EXPECT_EQ(Picture(10, 0), kBrushColour);  // the one step made stays drawn
    // A stop without a code ends the move where it is, as done.
    n = 0;
    g_beforeStep = [&](uint32_t *result) {
        *result = 0;
        return ++n == 2 ? 1 : 0;
    };
    EXPECT_EQ(Code("MoveBrush", {N(1), N(30), N(30), N(50), N(30)}), 0);
    EXPECT_EQ(Picture(40, 30), kBrushColour);
    EXPECT_EQ(Picture(50, 30), kBackground);
}

// The text-object code's part, played by the test: one text object of number 5 drawn as a
// brush's image, shifted by its adjustment.
BrushNode *g_textImage = nullptr;
uint32_t g_textLock = 0;
int32_t findTextObject(VMState *, const ObjectId *id, MoveTextImage *out)
{
    if (id->id != 5)
        return ERR_FINDTEXTOBJECT;
    *out = MoveTextImage{g_textImage->bitmaps, -1, 10, 8, 32, 3, -2, &g_textLock};
    return 0;
}

TEST_F(MoveTest, ATextObjectMovesThroughTheHostOfTheTextCodeShiftedByItsAdjustment)
{
    g_textImage = MaskedBrush(1);
    const MoveTextHost host{findTextObject};
    move_SetTextHost(&host);
    std::vector<uint32_t> locks;
    g_beforeStep = [&](uint32_t *) {
        locks.push_back(g_textLock);
        return 0;
    };
    EXPECT_EQ(Code("MoveTextObject", {N(6), N(0), N(0), N(20), N(20)}), ERR_FINDTEXTOBJECT);
    EXPECT_EQ(Code("MoveTextObject", {N(5), N(0), N(0), N(20), N(20)}), 0);
    move_SetTextHost(nullptr);
    EXPECT_EQ(locks, std::vector<uint32_t>(2, 1u));
    EXPECT_EQ(g_textLock, 0u);
    EXPECT_EQ(Picture(23, 18), kBrushColour);
    EXPECT_EQ(Picture(22, 18), kBackground);
    EXPECT_EQ(Picture(23, 17), kBackground);
    EXPECT_EQ(Code("MoveTextObject", {N(5), N(0), N(0), N(20), N(20)}), ERR_UNIMPLCMD);
}

TEST_F(MoveTest, EveryAllocationThatFailsEndsTheMoveWithTheLocksReleased)
{
    BrushNode *b = MaskedBrush(1);
    Sprite *a = MakeSprite(2, 1, 4), *c = MakeSprite(3, 1, 4);
    const ObjectId sources[] = {{2, nullptr}, {3, nullptr}};
    ObjectId link{4, nullptr};
    ASSERT_EQ(sprite_CreateLink(sources, 2, &link), 0);
    for (const char *command : {"MoveBrush", "MoveSprite"}) {
        const int32_t id = command[4] == 'B' ? 1 : 4;
        int failures = 0;
        for (uint32_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(command) + " allocation " + std::to_string(n));
            os_FailNthAlloc(n);
            const int code = Code(command, {N(id), N(0), N(0), N(20), N(10)});
            const uint32_t counted = os_FailNthAlloc(0);
            EXPECT_EQ(b->locked, 0u);
            EXPECT_EQ(a->locked, 0);
            EXPECT_EQ(c->locked, 0);
            if (counted < n) {
                EXPECT_EQ(code, 0);
                break;
            }
            EXPECT_NE(code, 0);
            failures++;
        }
        EXPECT_GE(failures, 2) << command;
    }
}

TEST_F(MoveTest, ASizeChangeRetakesTheBackgroundUnlessTheDisplayScalesItself)
{
    for (uint32_t scaleAuto : {0u, 1u}) {
        SCOPED_TRACE(scaleAuto);
        MaskedBrush(int32_t(10 + scaleAuto));
        gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, W, H, kBackground);
        display->flags = scaleAuto ? uint32_t(DISPF_SCALEAUTO) : 0u;
        int n = 0;
        // After the first step the picture narrows by one column and turns green beneath.
        g_beforeStep = [&](uint32_t *) {
            if (++n == 2) {
                gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, W, H, 0x00FF00);
                picture->target.shownWidth = W - 1;
            }
            return 0;
        };
        ASSERT_EQ(Code("MoveBrush", {N(10 + scaleAuto), N(0), N(0), N(20), N(0)}), 0);
        picture->target.shownWidth = W;
        // Where the brush was after the first step is erased from the background taken last.
        EXPECT_EQ(Picture(12, 0), scaleAuto ? kBackground : 0x00FF00u);
        EXPECT_EQ(Picture(20, 0), kBrushColour);
    }
}

TEST_F(MoveTest, AMovedSpriteEndsOnTopAtTheEndAndChangesFramesOnItsTimer)
{
    MakeSprite(1, 3, 6);
    MakeSprite(2, 1, 6);
    ObjectId other{2, nullptr};
    ASSERT_EQ(sprite_Show(L, &other, 30, 20, 1), 0);
    std::vector<int32_t> frames;
    g_beforeStep = [&](uint32_t *) {
        SpriteOnScreen on{};
        ObjectId id{1, nullptr};
        if (sprite_FindOnScreen(&id, &on, 0) == 0)
            frames.push_back(on.frame);
        g_nowMs += 25;
        return 0;
    };
    // Default anim speed: 60 ms a frame, 25 ms a step.
    ASSERT_EQ(Code("MoveSprite", {N(1), N(0), N(20), N(30), N(20), N(3)}), 0);
    // The first step shows the frame of the start; each frame then lasts three steps (75 ms).
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    SpriteOnScreen on{};
    ObjectId id{1, nullptr};
    ASSERT_EQ(sprite_FindOnScreen(&id, &on, 0), 0);
    EXPECT_EQ(on.x, 30);
    EXPECT_EQ(on.y, 20);
    SpriteOnScreen below{};
    ASSERT_EQ(sprite_FindOnScreen(&other, &below, 0), 0);
    EXPECT_GT(on.index, below.index);
    // -4 is 60 ms for a sprite as well; FASTSPEED a new frame at every step.
    frames.clear();
    ASSERT_EQ(Code("MoveSprite", {N(1), N(0), N(0), N(30), N(0), N(3), N(MOVESPEED_DEFAULT)}), 0);
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    frames.clear();
    ASSERT_EQ(Code("MoveSprite", {N(1), N(0), N(0), N(12), N(0), N(3), N(MOVESPEED_FAST)}), 0);
    ASSERT_EQ(sprite_FindOnScreen(&id, &on, 0), 0);
    frames.push_back(on.frame);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 2; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], frames[i - 1] % 3 + 1) << i;
}

TEST_F(MoveTest, AMovedAnimChangesFramesAtMostOncePerItsSpeedOrAtEveryStepWhenFast)
{
    Anim(1, 4, 6);
    struct Row {
        int32_t animSpeed;
        int32_t stepMs;
        int32_t minGapMs;  // between two frame changes
    };
    const Row rows[] = {{5, 30, 100}, {MOVESPEED_FAST, 30, 30}, {MOVESPEED_SLOW, 50, 160}, {1, 7, 20}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.animSpeed);
        std::vector<std::pair<int64_t, uint32_t>> seen;  // time and colour after each step
        int32_t x = 0;
        g_beforeStep = [&](uint32_t *) {
            if (x > 0)
                seen.emplace_back(g_nowMs, Picture(x + 2, 2));
            x += 2;
            g_nowMs += r.stepMs;
            return 0;
        };
        ASSERT_EQ(Code("MoveAnim", {N(1), N(0), N(0), N(48), N(0), N(2), N(r.animSpeed)}), 0);
        ASSERT_EQ(seen.size(), 23u);
        int changes = 0;
        int64_t last = -1;
        for (size_t i = 1; i < seen.size(); ++i)
            if (seen[i].second != seen[i - 1].second) {
                changes++;
                if (last >= 0) {
                    EXPECT_GE(seen[i].first - last, r.minGapMs) << i;
                }
                last = seen[i].first;
            }
        if (r.animSpeed == MOVESPEED_FAST)
            EXPECT_EQ(changes, 22);
        else
            EXPECT_GE(changes, 1);
    }
}

}  // namespace
