// Removing layers through the RemoveLayer and Undo commands and layer_RemoveLayer itself, on a
// real picture without an X server: which layer Undo finds, the refusals that leave every layer in
// place, the one redraw of a command, the steps of one removal, and after each command the window
// against the picture composed anew.
#include <string>
#include <vector>

#include "image/bgpic/bgpic_buttons.h"
#include "image/brush/brush.h"
#include "layer_command_fixture.h"
#include "layers/async.h"
#include "layers/layer_cmd.h"
#include "layers/layer_display.h"
#include "layers/layer_remove.h"
#include "video/vid.h"
#include "vm/aux_helpers_test.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

class Remove : public LayerCommandTest {
protected:
    // Both are cleared before the base teardown: a draw can still point at a layer, and the watch
    // must not be called for removals after the test.
    void TearDown() override
    {
        layer_RemoveWatch = nullptr;
        async_FreeAllDraws(L);
        LayerCommandTest::TearDown();
    }

    // A layer of any kind that keeps its image in a plain record, showing the object id.
    mvLayer *Kind(int32_t type, ObjectId id, int32_t x, const char *name)
    {
        // Stays null if the call fails, and then no name is set. Its address is handed over as an
        // integer and receives the new layer.
        mvLayer *made = nullptr;
        EXPECT_EQ(layer_AddImageLayer(L, type, &id, 0, 0, x, 4, 8, 8, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&made)),
                  0);
        if (made) {
            EXPECT_EQ(layer_SetName(made, name), 0);
        }
        return made;
    }

    // Turns the layer into a MERGED layer whose members are the layers given, as the merge
    // commands leave it.
    void MakeMerged(mvLayer *layer, const std::vector<mvLayer *> &members)
    {
        // The three slots must share one record, because it is freed once and all three are then
        // pointed at the new one.
        LayerImage *old = layer->data[LAYERDATA_CURRENT];
        ASSERT_TRUE(old == layer->data[LAYERDATA_TRANSFORMED] && old == layer->data[LAYERDATA_SCREEN]);
        auto *m = static_cast<MergedLayerData *>(os_Alloc(sizeof(MergedLayerData), 1));
        ASSERT_NE(m, nullptr);
        // The copy takes over what the record points to, so just the record itself is freed. Until
        // the loop below sets the three slots to the copy, they point at freed memory.
        m->image = *old;
        os_Free(old);
        for (size_t i = 0; i < members.size(); ++i)
            m->members[i] = members[i];
        m->memberCount = int32_t(members.size());
        for (LayerImage *&rec : layer->data)
            rec = &m->image;
        layer->type = OBJ_MERGED;
    }
};

// An async draw that works on one layer, as a move or a transition does.
int32_t targetStep(void *, int32_t *done)
{
    *done = 1;
    return 0;
}
void targetFree(void *, int32_t) {}
// The draw is made with a layer as its userdata, and the target query is answered by writing that
// pointer to the address in arg. That is how a removal can tell which layer the draw works on.
int32_t targetEvent(int32_t code, uintptr_t arg, void *userdata)
{
    if (code == ADEV_GETTARGET)
        *reinterpret_cast<void **>(arg) = userdata;
    return 0;
}

// From back to front the picture holds a1 p1 n b2 a2 u. Counting starts at the front and takes in
// layers whose type and id both match: for brush 1, a2 is level 1 and a1 level 2, while the brush
// part p1 does not count. Level 0, -1 or 3 finds none, and the command still succeeds.
TEST_F(Remove, UndoFindsTheLevelthLayerFromTheFrontShowingThatObject)
{
    BrushNode *one = AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    AddBrush(2, 8, 8, Filled(8, 8, 0x00FF00));
    const struct Case {
        const char *what;
        std::vector<Arg> args;
        int code;
        const char *left;
    } cases[] = {
        {"the later brush 1", {N(OBJ_BRUSH), N(1)}, 0, "a1 p1 n b2 u"},
        {"the earlier brush 1", {N(OBJ_BRUSH), N(1), N(2)}, 0, "p1 n b2 a2 u"},
        {"level 1 given", {N(OBJ_BRUSH), N(1), N(1)}, 0, "a1 p1 n b2 u"},
        {"no third brush 1", {N(OBJ_BRUSH), N(1), N(3)}, 0, "a1 p1 n b2 a2 u"},
        {"no such brush", {N(OBJ_BRUSH), N(7)}, 0, "a1 p1 n b2 a2 u"},
        {"level 0", {N(OBJ_BRUSH), N(1), N(0)}, 0, "a1 p1 n b2 a2 u"},
        {"level -1", {N(OBJ_BRUSH), N(1), N(-1)}, 0, "a1 p1 n b2 a2 u"},
        {"a brush part answers its own type", {N(OBJ_BRUSHPART), N(1)}, 0, "a1 n b2 a2 u"},
        {"no id is the id of no object", {N(OBJ_BRUSH)}, 0, "a1 p1 b2 a2 u"},
        {"an object made without a number", {N(OBJ_BRUSH), P(one)}, 0, "a1 p1 n b2 a2"},
        {"the type must match", {N(OBJ_ANIM), N(1)}, 0, "a1 p1 n b2 a2 u"},
        {"the type is a number", {S("brush"), N(1)}, ERR_NUMEXPECTED, "a1 p1 n b2 a2 u"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        layer_FreeAllLayers(L, picture, 0, 0);
        Kind(OBJ_BRUSH, {1, nullptr}, 2, "a1");
        Kind(OBJ_BRUSHPART, {1, nullptr}, 8, "p1");
        // n has neither number nor pointer, while u below has a pointer and no number. Asking for
        // no id must therefore pass over u, which lies nearer the front, and take n.
        Kind(OBJ_BRUSH, {0, nullptr}, 14, "n");
        Kind(OBJ_BRUSH, {2, nullptr}, 20, "b2");
        Kind(OBJ_BRUSH, {1, nullptr}, 26, "a2");
        Kind(OBJ_BRUSH, {0, one}, 32, "u");
        // Kind() adds layers without drawing them, so the window is brought up to date before the
        // command.
        Refresh();
        picture->layersChanged = 0;
        EXPECT_EQ(Code("Undo", c.args), c.code);
        EXPECT_EQ(Names(), c.left);
        EXPECT_EQ(Wrong(), 0);
        if (c.code == 0) {
            EXPECT_EQ(picture->layersChanged, 1u) << "set whether or not a layer went";
        }
    }
}

TEST_F(Remove, UndoWithoutRedrawLeavesTheWindowUntilTheNextRedrawAndStillGivesTheBounds)
{
    AddBrush(1, 10, 10, Filled(10, 10, 0xFF0000));
    Layer(1, 4, 6, 10, 10, "a");
    Layer(1, 20, 8, 10, 10, "b");
    Refresh();
    // The third number is the level and the fourth turns the redraw off; b is the frontmost layer
    // showing brush 1.
    EXPECT_EQ(Code("Undo", {N(OBJ_BRUSH), N(1), N(1), N(1)}), 0);
    EXPECT_EQ(Names(), "a");
    EXPECT_TRUE(windowUpdates.empty());
    // b is 10 by 10 and does not touch a, so just its 100 pixels differ from the picture composed
    // anew.
    EXPECT_EQ(Wrong(), 100) << "b still shows in the window";
    Refresh();
    EXPECT_EQ(Wrong(), 0);

    Rect bounds{-1, -1, -1, -1};
    const ObjectId one{1, nullptr};
    EXPECT_EQ(layer_UndoLayer(L, OBJ_BRUSH, &one, 1, 1, &bounds, nullptr), 0);
    EXPECT_EQ(Names(), "");
    EXPECT_EQ(bounds.x, 4);
    EXPECT_EQ(bounds.y, 6);
    EXPECT_EQ(bounds.width, 10);
    EXPECT_EQ(bounds.height, 10);
    EXPECT_TRUE(windowUpdates.empty());
}

TEST_F(Remove, RemoveLayerByPositionNameAndGroupInOneRedraw)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    const struct Case {
        const char *what;
        Arg layer;
        const char *left;
    } cases[] = {
        {"by position", N(2), "l1 l3 l4 l5"},
        {"by name", S("l4"), "l1 l2 l3 l5"},
        {"a group", S("g"), "l2 l4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        layer_FreeAllLayers(L, picture, 0, 0);
        for (int i = 1; i <= 5; ++i) {
            // The layers do not touch, so the single redraw counted for the group covers three
            // separate areas.
            mvLayer *l = Layer(1, i * 9, i * 5, 8, 8, ("l" + std::to_string(i)).c_str());
            if (i % 2) {
                ASSERT_EQ(layer_AddGroup(l, "g"), 0);
            }
        }
        Refresh();
        picture->layersChanged = 0;
        const uint32_t before = layer_RefreshListRedraws;
        EXPECT_EQ(Code("RemoveLayer", {c.layer}), 0);
        EXPECT_EQ(Names(), c.left);
        EXPECT_EQ(layer_RefreshListRedraws, before + 1);
        EXPECT_EQ(picture->layersChanged, 1u);
        EXPECT_EQ(Wrong(), 0);
    }
    EXPECT_EQ(Code("RemoveLayer", {N(9)}), ERR_LAYERRANGE);
    EXPECT_EQ(Code("RemoveLayer", {S("nosuch")}), ERR_FINDLAYER);
    EXPECT_EQ(Names(), "l2 l4");
}

TEST_F(Remove, ARefusedLayerLeavesEveryLayerInPlace)
{
    AddBrush(1, 2, 2, Filled(2, 2, 0xFF0000));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(layer_AddGroup(Layer(1, i * 4, 4, 2, 2, ("l" + std::to_string(i)).c_str()), "g"), 0);
    }
    AsyncDraw *draw = nullptr;
    // The draw works on l3, the last member of the group. The whole group is refused and l1 and l2
    // stay, so the members must be checked before the first one is removed.
    ASSERT_EQ(async_AddDraw(ADF_MOVEOBJECT, targetStep, nullptr, targetFree, targetEvent, Nth(3), &draw), 0);
    EXPECT_EQ(Code("RemoveLayer", {S("g")}), ERR_REMADLAYER);
    EXPECT_EQ(aux_test::ErrorText(ERR_REMADLAYER), "Cannot remove layer while it is used by an async draw object!");
    EXPECT_EQ(Names(), "l1 l2 l3");
    EXPECT_EQ(Code("Undo", {N(OBJ_BRUSH), N(1)}), ERR_REMADLAYER) << "the frontmost is the draw's";
    EXPECT_EQ(Code("Undo", {N(OBJ_BRUSH), N(1), N(2)}), 0);
    EXPECT_EQ(Names(), "l1 l3");
    async_FreeAllDraws(L);
    EXPECT_EQ(Code("RemoveLayer", {S("g")}), 0);
    EXPECT_EQ(Names(), "");

    for (int i = 1; i <= 257; ++i) {
        ASSERT_EQ(layer_AddGroup(Layer(1, 0, 0, 2, 2, nullptr), "big"), 0);
    }
    EXPECT_EQ(Code("RemoveLayer", {S("big")}), ERR_INTERNAL);
    EXPECT_EQ(layer_CountLayers(picture), 257);
}

TEST_F(Remove, MembersOfAMergedLayerStayAndTheMergedLayerGoes)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    mvLayer *a = Layer(1, 4, 4, 8, 8, "a");
    mvLayer *b = Layer(1, 14, 4, 8, 8, "b");
    ASSERT_EQ(layer_AddGroup(a, "g"), 0);
    Layer(1, 30, 4, 8, 8, "free");
    // m1 holds a and b, m2 holds nothing. Both keep the number 1 but now have the type OBJ_MERGED,
    // so a count for brush 1 passes over them: free is level 1 and b level 2.
    MakeMerged(Layer(1, 40, 4, 8, 8, "m1"), {a, b});
    MakeMerged(Layer(1, 50, 4, 8, 8, "m2"), {});
    EXPECT_EQ(aux_test::ErrorText(LAYERREMOVE_MERGEDMEMBER), "Cannot remove layer that is part of a merged layer!");
    EXPECT_EQ(Code("RemoveLayer", {S("b")}), LAYERREMOVE_MERGEDMEMBER);
    EXPECT_EQ(Code("Undo", {N(OBJ_BRUSH), N(1), N(2)}), LAYERREMOVE_MERGEDMEMBER) << "b, below free";
    EXPECT_EQ(Code("Undo", {N(OBJ_BRUSH), N(1)}), 0) << "free";
    EXPECT_EQ(Names(), "a b m1 m2");
    // Seen from the front, m2 is the first merged layer with number 1, so it goes and m1 stays.
    EXPECT_EQ(Code("Undo", {N(OBJ_MERGED), N(1)}), 0);
    EXPECT_EQ(Names(), "a b m1");
    EXPECT_EQ(Code("RemoveLayer", {S("m1")}), 0);
    EXPECT_EQ(Code("RemoveLayer", {S("g")}), 0) << "no merged layer holds it now";
    EXPECT_EQ(Names(), "b");
}

// Holds copies of the name and type as they were at the call, because the type changes between the
// steps and the layer is freed afterwards.
struct Seen {
    std::string name;
    int32_t step;
    int32_t type;
};
std::vector<Seen> seen;
void watch(const mvLayer *layer, int32_t step)
{
    seen.push_back({layer_GetName(layer), step, layer->type});
}

TEST_F(Remove, TheErasePassesOverTheLayerAndTheContentsGoUnderItsKind)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    Kind(OBJ_VIDEO, {3, nullptr}, 4, "v");
    Layer(1, 8, 8, 8, 8, "a");
    Refresh();
    seen.clear();
    layer_RemoveWatch = watch;
    const uint32_t calls = vid_StopVideoCalls;
    // With a redraw the watch sees two steps. At the first the layer's type is OBJ_NOOBJECT, so
    // that the composition passes over it while its area is redrawn; at the second its own type is
    // back, because the contents are freed by kind. The last argument is the stop flag, which has
    // no effect on a layer that is not a video.
    layer_RemoveLayer(L, Nth(2), 0, nullptr, nullptr, 1);
    EXPECT_EQ(Wrong(), 0) << "erased at once";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].step, LAYERREMOVE_ERASED);
    EXPECT_EQ(seen[0].type, OBJ_NOOBJECT);
    EXPECT_EQ(seen[1].step, LAYERREMOVE_FREEING);
    EXPECT_EQ(seen[1].type, OBJ_BRUSH);
    EXPECT_EQ(vid_StopVideoCalls, calls) << "not a video";

    seen.clear();
    mvLayer *v = Nth(1);
    // The 1 after the layer turns the redraw off, so the freeing step is the only one seen.
    layer_RemoveLayer(L, v, 1, nullptr, nullptr, 0);
    EXPECT_EQ(vid_StopVideoCalls, calls) << "without the stop flag";
    ASSERT_EQ(seen.size(), 1u) << "no erase without a redraw";
    EXPECT_EQ(seen[0].type, OBJ_VIDEO);
    v = Kind(OBJ_VIDEO, {3, nullptr}, 4, "v");
    layer_RemoveLayer(L, v, 1, nullptr, nullptr, 1);
    EXPECT_EQ(vid_StopVideoCalls, calls + 1);
    // v has been removed by now; the pointer is compared and not followed.
    EXPECT_EQ(vid_LastStoppedLayer, v);
    EXPECT_EQ(Code("RemoveLayer", {N(1)}), ERR_LAYERRANGE);
}

TEST_F(Remove, TheLastLayerShowingAFreedBrushFreesIt)
{
    // Once brush_AppendNode() has run, the node belongs to the brush list, and removing x at the
    // end frees it, so b must not be used after that.
    auto *b = static_cast<BrushNode *>(os_Alloc(sizeof(BrushNode), 1));
    ASSERT_NE(b, nullptr);
    b->header.id = 5;
    b->bitmaps = {Filled(8, 8, 0x123456), nullptr, nullptr, nullptr, nullptr};
    b->width = b->height = 8;
    b->depth = 32;
    b->transparentColor = -1;
    brush_AppendNode(b);
    auto count = [] {
        int n = 0;
        for (ObjectNode *o = *brush_ListHead(); o; o = o->next)
            ++n;
        return n;
    };
    Layer(5, 2, 2, 8, 8, "x");
    Layer(5, 20, 2, 8, 8, "y");
    const ObjectId five{5, nullptr};
    ASSERT_EQ(brush_FreeBrush(L, &five, 1), 0);
    ASSERT_TRUE(b->keptAlive);
    // Counted after brush_FreeBrush(): kept alive for x and y, the brush is still in the list. The
    // count therefore stays when y goes and falls by 1 when x goes.
    const int listed = count();
    EXPECT_EQ(Code("Undo", {N(OBJ_BRUSH), N(5)}), 0);
    EXPECT_EQ(Names(), "x y") << "the freed brush's number names it no more";
    EXPECT_EQ(Code("RemoveLayer", {S("y")}), 0);
    EXPECT_EQ(count(), listed) << "x still shows it";
    EXPECT_EQ(Code("RemoveLayer", {S("x")}), 0);
    EXPECT_EQ(count(), listed - 1);
}

TEST_F(Remove, TheLayersButtonGoesWithIt)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    mvLayer *a = Layer(1, 2, 2, 8, 8, "a");
    Layer(1, 20, 2, 8, 8, "b");
    ButtonFields f{};
    f.layer = a;
    f.zOrder = 1;
    for (int32_t &fn : f.functions)
        fn = -1;
    f.userdata = -1;
    ObjectId id{7, nullptr};
    mvBGPicButton *button = nullptr;
    ASSERT_EQ(evt_AddButton(picture, &id, &f, &button), 0);
    // Layer and button are tied both ways: the button was made for the layer, and the layer's slot
    // points at the button. Removing the layer has to take the button off the picture's list too,
    // or the list would keep a button for a freed layer.
    ASSERT_EQ(*layer_ButtonSlot(a), button);
    EXPECT_EQ(Code("RemoveLayer", {N(1)}), 0);
    EXPECT_EQ(picture->buttons, nullptr);
    EXPECT_EQ(evt_FindButton(picture, &id, &button), ERR_FINDBUTTON);
    EXPECT_EQ(Names(), "b");
}

}  // namespace
