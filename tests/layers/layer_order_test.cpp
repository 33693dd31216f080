// Stacking order and visibility of layers through the layers library's commands on a real
// picture without an X server: the checks every layer command makes, the one redraw of a command,
// the order each command leaves, and after every command the window as the window recorder saw it
// against the whole picture composed anew.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gfx/gfx_position.h"
#include "gfx/gfx_select.h"
#include "gfx/graphics_lib.h"
#include "layer_command_fixture.h"
#include "layers/layer_button.h"
#include "layers/layer_cmd.h"
#include "layers/layer_order.h"
#include "support/command_call.h"
#include "vm/aux_helpers_test.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

class Order : public LayerCommandTest {};

// Crosses five states with seven commands; each call must give the state's own error and leave the
// order alone.
TEST_F(Order, EveryCommandMakesTheChecksInTheirOrderWithTheirTexts)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    Layer(1, 0, 0, 8, 8, "a");
    Layer(1, 10, 0, 8, 8, "b");
    // The arguments are valid for the two layers, so a call can fail for its state alone.
    const struct Command {
        const char *name;
        std::vector<Arg> args;
    } commands[] = {
        {"SwapLayers", {N(1), N(2)}},  {"LayerToFront", {N(1)}},         {"LayerToBack", {N(2), N(0)}},
        {"SetLayerZPos", {N(1), N(2)}}, {"HideLayer", {S("a")}},          {"ShowLayer", {N(1), N(3), N(4)}},
        {"TranslateLayer", {N(1), N(2), N(3)}},
    };
    RenderTarget brush{}, anim{};
    brush.ownerKind = OBJ_BRUSH;
    anim.ownerKind = OBJ_ANIM;
    // Layers are off in each row, so the four selection errors must win over ERR_NOLAYERS. The
    // mask and alpha rows have the brush as output too, so the target type must win over the
    // output's owner kind. A null output stands for the picture's own target.
    const struct State {
        const char *what;
        int32_t targetType;
        RenderTarget *output;
        uint32_t layersOn;
        int code;
        const char *text;
    } states[] = {
        {"SelectBrush", SELTARGET_PIXELS, &brush, 0, ERR_SELECTBRUSH,
         "This command cannot be used when SelectBrush() is active!"},
        {"SelectAnim", SELTARGET_PIXELS, &anim, 0, ERR_SELECTANIM,
         "This command cannot be used when SelectAnim() is active!"},
        {"SelectMask", MASK, &brush, 0, ERR_SELECTMASK, "This command cannot be used when SelectMask() is active!"},
        {"SelectAlphaChannel", ALPHACHANNEL, &brush, 0, ERR_SELECTALPHACHANNEL,
         "This command cannot be used when SelectAlphaChannel() is active!"},
        {"layers off", SELTARGET_DISPLAY, nullptr, 0, ERR_NOLAYERS, "This function requires enabled layers!"},
    };
    for (const State &st : states) {
        EXPECT_EQ(aux_test::ErrorText(st.code), st.text) << st.what;
        for (const Command &c : commands) {
            SCOPED_TRACE(std::string(st.what) + " " + c.name);
            display->selection.targetType = st.targetType;
            display->layersOn = st.layersOn;
            disp_SetCurrentOutput(st.output ? st.output : &picture->target);
            const std::string before = Names();
            EXPECT_EQ(Code(c.name, c.args), st.code);
            EXPECT_EQ(Names(), before);
        }
    }
    display->selection.targetType = SELTARGET_DISPLAY;
    display->layersOn = 1;
    disp_SetCurrentOutput(&picture->target);

    // The two commands that take plain layer arguments read them before the checks; the others
    // check first.
    display->selection.targetType = SELTARGET_PIXELS;
    disp_SetCurrentOutput(&brush);
    EXPECT_EQ(Code("SwapLayers", {S("nosuch"), N(1)}), ERR_FINDLAYER);
    EXPECT_EQ(Code("SetLayerZPos", {N(1), S("nosuch")}), ERR_FINDLAYER);
    // Both arguments name the same valid layer, yet the selection error comes back: the refusal of
    // a swap with itself comes after the state checks.
    EXPECT_EQ(Code("SwapLayers", {N(1), N(1)}), ERR_SELECTBRUSH);
    for (const char *name : {"HideLayer", "ShowLayer", "LayerToFront", "LayerToBack"})
        EXPECT_EQ(Code(name, {S("nosuch")}), ERR_SELECTBRUSH) << name;
    EXPECT_EQ(Code("TranslateLayer", {S("nosuch"), N(1), N(1)}), ERR_SELECTBRUSH);
    display->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&picture->target);
    EXPECT_EQ(Code("HideLayer", {S("nosuch")}), ERR_FINDLAYER);
    EXPECT_EQ(Code("TranslateLayer", {N(1), S("x"), N(1)}), ERR_NUMEXPECTED);
}

// Names() lists layers from back to front. The second argument of LayerToFront and LayerToBack
// picks between exchanging places with the end layer (1, or left out) and moving past the others
// (0): from l1 l2 l3, l1 to the front gives l3 l2 l1 by exchange and l2 l3 l1 by move.
TEST_F(Order, TheOrderAndTheRefusalsOfEachCommand)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    // For SetLayerZPos the position is where the layer ends up: in four layers, 1 to 3 gives l2 l3
    // l1 l4 and 4 to 2 gives l1 l4 l2 l3. Position 0 or one beyond the list means the front. Equal
    // arguments are accepted even beyond the list, so 9 and 9 gives 0 while 9 and 1 gives
    // ERR_LAYERRANGE.
    const struct Case {
        const char *what;
        int layers;
        std::vector<std::pair<const char *, std::vector<Arg>>> calls;  // the last one's code is checked
        int code;
        const char *order;
    } cases[] = {
        {"swap with itself", 3, {{"SwapLayers", {N(2), N(2)}}}, ERR_WRONGUSAGE, "l1 l2 l3"},
        {"swap neighbours", 3, {{"SwapLayers", {N(2), N(3)}}}, 0, "l1 l3 l2"},
        {"swap by name", 4, {{"SwapLayers", {S("l4"), S("l1")}}}, 0, "l4 l2 l3 l1"},
        {"swap beyond", 3, {{"SwapLayers", {N(1), N(4)}}}, ERR_LAYERRANGE, "l1 l2 l3"},
        {"to front, exchange", 3, {{"LayerToFront", {N(1)}}}, 0, "l3 l2 l1"},
        {"to front, move", 3, {{"LayerToFront", {N(1), N(0)}}}, 0, "l2 l3 l1"},
        {"to back, exchange", 3, {{"LayerToBack", {N(3), N(1)}}}, 0, "l3 l2 l1"},
        {"to back, move", 3, {{"LayerToBack", {N(3), N(0)}}}, 0, "l3 l1 l2"},
        {"to front when in front", 3, {{"LayerToFront", {N(3)}}}, 0, "l1 l2 l3"},
        {"exchange beyond", 3, {{"LayerToFront", {N(4)}}}, ERR_LAYERRANGE, "l1 l2 l3"},
        {"exchange takes no group", 6, {{"LayerToBack", {S("g"), N(1)}}}, ERR_FINDLAYER, "l1 l2 l3 l4 l5 l6"},
        {"group to back yields l5 then l6", 6, {{"LayerToBack", {S("g"), N(0)}}}, 0, "l6 l5 l1 l2 l3 l4"},
        {"group to front", 6, {{"LayerToFront", {S("g"), N(0)}}}, 0, "l1 l2 l3 l4 l5 l6"},
        {"z 0 is the front", 3, {{"SetLayerZPos", {N(1), N(0)}}}, 0, "l2 l3 l1"},
        {"z 1 is the back", 3, {{"SetLayerZPos", {N(3), N(1)}}}, 0, "l3 l1 l2"},
        {"z beyond the list is the front", 3, {{"SetLayerZPos", {N(2), N(99)}}}, 0, "l1 l3 l2"},
        {"z downward", 4, {{"SetLayerZPos", {N(4), N(2)}}}, 0, "l1 l4 l2 l3"},
        {"z upward", 4, {{"SetLayerZPos", {N(1), N(3)}}}, 0, "l2 l3 l1 l4"},
        {"z by name", 3, {{"SetLayerZPos", {S("l1"), S("l3")}}}, 0, "l2 l3 l1"},
        {"z negative layer", 3, {{"SetLayerZPos", {N(-1), N(2)}}}, ERR_WRONGUSAGE, "l1 l2 l3"},
        {"z negative position", 3, {{"SetLayerZPos", {N(1), N(-2)}}}, ERR_WRONGUSAGE, "l1 l2 l3"},
        {"z equal beyond the list", 3, {{"SetLayerZPos", {N(9), N(9)}}}, 0, "l1 l2 l3"},
        {"z of no layer", 3, {{"SetLayerZPos", {N(9), N(1)}}}, ERR_LAYERRANGE, "l1 l2 l3"},
        {"z of layer 0", 3, {{"SetLayerZPos", {N(0), N(1)}}}, ERR_LAYERRANGE, "l1 l2 l3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from newly made layers, so that no row depends on the order left by the
        // one before.
        layer_FreeAllLayers(L, picture, 0, 0);
        for (int i = 1; i <= c.layers; ++i) {
            mvLayer *l = Layer(1, i * 6, 4, 8, 8, ("l" + std::to_string(i)).c_str());
            // Only the cases with six layers have a group, made of l5 and l6. Members move one by
            // one, so sending the group to the back puts l5 there and then l6 behind it. Sent to
            // the front, they keep their order.
            if (i >= 5) {
                ASSERT_EQ(layer_AddGroup(l, "g"), 0);
            }
        }
        picture->layersChanged = 0;
        const std::string before = Names();
        int code = 0;
        for (const auto &[name, args] : c.calls)
            code = Code(name, args);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Names(), c.order);
        // The flag is required where the order changed; for refusals and commands that change
        // nothing it is left open.
        if (Names() != before) {
            EXPECT_EQ(picture->layersChanged, 1u);
        }
    }
}

TEST_F(Order, HidingShowingAndMovingByADistance)
{
    AddBrush(1, 10, 10, Filled(10, 10, 0xFF0000));
    mvLayer *a = Layer(1, 4, 6, 10, 10, "a");
    Refresh();
    picture->layersChanged = 0;
    EXPECT_EQ(Code("HideLayer", {S("a"), N(12345)}), 0) << "the second argument is taken and left alone";
    EXPECT_EQ(a->hidden, 1u);
    EXPECT_EQ(picture->layersChanged, 1u);
    EXPECT_EQ(Wrong(), 0);
    EXPECT_EQ(Code("HideLayer", {N(1)}), 0);
    EXPECT_EQ(a->hidden, 1u) << "hidden twice stays hidden";
    EXPECT_FALSE(windowUpdates.empty()) << "its area is redrawn again";
    EXPECT_EQ(Wrong(), 0);

    EXPECT_EQ(Code("ShowLayer", {N(1)}), 0);
    EXPECT_EQ(a->hidden, 0u);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenX, 4) << "shown where it was";
    EXPECT_EQ(Wrong(), 0);
    // CENTER takes the layer's own size into account: with a width of 10 the left edge is at (W -
    // 10) / 2.
    EXPECT_EQ(Code("ShowLayer", {N(1), N(CENTER), N(CENTER)}), 0);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenX, (W - 10) / 2);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenY, (H - 10) / 2);
    EXPECT_EQ(Wrong(), 0);
    // 100003 is read as centred plus 3 and 100000 as centred plus 0, so x ends 3 to the right of
    // the centre and y stays.
    EXPECT_EQ(Code("ShowLayer", {N(1), N(100003), N(100000)}), 0) << "the band keeps the position plus its offset";
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenX, (W - 10) / 2 + 3);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenY, (H - 10) / 2);
    EXPECT_EQ(Code("ShowLayer", {N(1), N(RIGHT), N(BOTTOM)}), 0);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenX, W - 10);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenY, H - 10);
    EXPECT_EQ(Wrong(), 0);

    const int32_t x = a->data[LAYERDATA_SCREEN]->screenX, y = a->data[LAYERDATA_SCREEN]->screenY;
    EXPECT_EQ(Code("TranslateLayer", {N(1), N(0), N(0)}), 0);
    ASSERT_FALSE(windowUpdates.empty()) << "redrawn in place";
    EXPECT_EQ(windowUpdates[0].dx, x);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenX, x);
    EXPECT_EQ(Wrong(), 0);
    // -5.9 becomes -5, where rounding down would give -6, and 3.7 becomes 3. The layer now reaches
    // 3 rows below the picture, and the window must still match.
    EXPECT_EQ(Code("TranslateLayer", {N(1), N(-5.9), N(3.7)}), 0) << "truncated toward zero";
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenX, x - 5);
    EXPECT_EQ(a->data[LAYERDATA_SCREEN]->screenY, y + 3);
    EXPECT_EQ(Wrong(), 0);
}

TEST_F(Order, TheWindowFollowsEveryCommandOverLayersOfEveryKind)
{
    FiveLayers();
    ASSERT_EQ(Wrong(), 0);
    // The steps build on each other, so each order follows from the one before. The layers start
    // as opaque masked alpha decor faint. In masked alpha opaque faint decor, SetLayerZPos 4 to 2
    // takes "faint" from fourth to second place. The last four steps leave the order alone and
    // change visibility or position.
    const struct Step {
        const char *name;
        std::vector<Arg> args;
        const char *order;
    } steps[] = {
        {"SwapLayers", {S("opaque"), S("faint")}, "faint masked alpha decor opaque"},
        {"LayerToFront", {S("masked")}, "faint opaque alpha decor masked"},
        {"LayerToFront", {S("faint"), N(0)}, "opaque alpha decor masked faint"},
        {"LayerToBack", {S("masked")}, "masked alpha decor opaque faint"},
        {"LayerToBack", {S("decor"), N(0)}, "decor masked alpha opaque faint"},
        {"SetLayerZPos", {S("decor"), N(0)}, "masked alpha opaque faint decor"},
        {"SetLayerZPos", {N(4), N(2)}, "masked faint alpha opaque decor"},
        {"HideLayer", {S("alpha")}, "masked faint alpha opaque decor"},
        {"ShowLayer", {S("alpha"), N(CENTER), N(CENTER)}, "masked faint alpha opaque decor"},
        {"TranslateLayer", {S("decor"), N(-9), N(7)}, "masked faint alpha opaque decor"},
        {"TranslateLayer", {S("faint"), N(30), N(-4)}, "masked faint alpha opaque decor"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Asserted, because after a failed step the orders expected further down no longer apply.
        ASSERT_EQ(Code(s.name, s.args), 0);
        EXPECT_EQ(Names(), s.order);
        EXPECT_EQ(Wrong(), 0);
    }
}

TEST_F(Order, ACommandOverAGroupRedrawsOnceAndASelectedPictureOnlyAtItsEnd)
{
    AddBrush(1, 8, 8, Filled(8, 8, 0xFF0000));
    // Steps of 9 across and 5 down keep the 8 by 8 layers apart, so the group of l1, l3 and l5
    // covers three rectangles that do not touch.
    for (int i = 1; i <= 5; ++i) {
        mvLayer *l = Layer(1, i * 9, i * 5, 8, 8, ("l" + std::to_string(i)).c_str());
        if (i % 2) {
            ASSERT_EQ(layer_AddGroup(l, "g"), 0);
        }
    }
    Refresh();
    // The counter runs on over all redraws, so one command is measured by the difference.
    uint32_t before = layer_RefreshListRedraws;
    EXPECT_EQ(Code("HideLayer", {S("g")}), 0);
    EXPECT_EQ(layer_RefreshListRedraws, before + 1);
    EXPECT_EQ(windowUpdates.size(), 3u) << "three rectangles apart, in one redraw";
    EXPECT_EQ(Wrong(), 0);
    before = layer_RefreshListRedraws;
    EXPECT_EQ(Code("LayerToFront", {S("g"), N(0)}), 0);
    // l1, l3 and l5 go to the front one after another and so keep their order among themselves.
    // They are hidden at this point, and the command still redraws once.
    EXPECT_EQ(Names(), "l2 l4 l1 l3 l5");
    EXPECT_EQ(layer_RefreshListRedraws, before + 1);
    EXPECT_EQ(Wrong(), 0);

    // Selected, each rectangle goes to the selection's list at once; the window changes when the
    // selection ends.
    ObjectId pid{1, nullptr};
    ASSERT_EQ(gfx_BeginLayersSelection(L, &pid), 0);
    ASSERT_EQ(display->selection.targetType, SELTARGET_BGPIC);
    before = layer_RefreshListRedraws;
    const int32_t collected = display->dirty.count;
    EXPECT_EQ(Code("ShowLayer", {S("g")}), 0);
    EXPECT_EQ(display->dirty.count, collected + 3);
    EXPECT_EQ(layer_RefreshListRedraws, before);
    EXPECT_TRUE(windowUpdates.empty());
    ASSERT_EQ(gfx_EndSelection(L, display, 0), 0);
    EXPECT_FALSE(windowUpdates.empty());
    EXPECT_EQ(Wrong(), 0);
}

// The group has LAYER_MAXMOVED + 1 members, one more than a command can collect. The refusal has
// to come before the first move, or part of the group would have changed places.
TEST_F(Order, AGroupTooLargeToCollectMovesNothing)
{
    AddBrush(1, 2, 2, Filled(2, 2, 0xFF0000));
    for (int i = 1; i <= LAYER_MAXMOVED + 1; ++i)
        ASSERT_EQ(layer_AddGroup(Layer(1, i % W, 0, 2, 2, ("l" + std::to_string(i)).c_str()), "g"), 0);
    Layer(1, 0, 0, 2, 2, "front");
    const std::string before = Names();
    windowUpdates.clear();
    EXPECT_EQ(Code("LayerToBack", {S("g"), N(0)}), ERR_INTERNAL);
    EXPECT_EQ(aux_test::ErrorText(ERR_INTERNAL), "Internal limit encountered! Contact the author...");
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(windowUpdates.empty());
    // One fewer is collected and moved, each to the back in its turn.
    mvLayer *first = Nth(1);
    // Taken out by hand, without a command or a redraw: first off the list, so that nothing there
    // points at it, then its contents, then the layer that holds them.
    util_Remove(&first->node);
    layer_FreeLayerContents(L, first);
    os_Free(first);
    EXPECT_EQ(Code("LayerToBack", {S("g"), N(0)}), 0);
    // The group is now l2 to l257. Each goes to the back in turn, so l2, moved first, is pushed up
    // to position LAYER_MAXMOVED, and l257, moved last, is at position 1. "front" is not in the
    // group and stays on top.
    EXPECT_STREQ(layer_GetName(Nth(1)), "l257");
    EXPECT_STREQ(layer_GetName(Nth(LAYER_MAXMOVED)), "l2");
    EXPECT_STREQ(layer_GetName(Nth(LAYER_MAXMOVED + 1)), "front");
}

TEST_F(Order, ASwapWithALayerOffThePictureRedrawsTheOneOnIt)
{
    AddBrush(1, 10, 10, Filled(10, 10, 0xFF0000));
    AddBrush(2, 10, 10, Filled(10, 10, 0x0000FF));
    // At x -40 and 10 wide it ends left of the picture, so it has no visible area of its own.
    Layer(1, -40, 5, 10, 10, "off");
    Layer(2, 10, 10, 10, 10, "under");
    Layer(1, 14, 14, 10, 10, "front");
    Refresh();
    // "front" goes below "under", which it covered: the window shows it.
    EXPECT_EQ(Code("SwapLayers", {S("off"), S("front")}), 0);
    // "under" covers 10 to 19 and "front" 14 to 23 both ways, so 6 by 6 pixels turn from red to
    // blue.
    EXPECT_EQ(Names(), "front under off");
    EXPECT_FALSE(windowUpdates.empty());
    EXPECT_EQ(Wrong(), 0);
    // Both off: nothing to show.
    Layer(1, W + 5, 0, 10, 10, "far");
    // The order changes here too, but neither layer touches the picture, so the window gets no
    // update.
    EXPECT_EQ(Code("SwapLayers", {S("off"), S("far")}), 0);
    EXPECT_TRUE(windowUpdates.empty());
    EXPECT_EQ(Wrong(), 0);
}

// Global because the command body gets nothing but the VM state; the test sets it before the call.
mvLayer *hiddenInBatch = nullptr;

// A command body that hides a layer, collects its area and then fails.
int HideAndRaise(VMState *vm)
{
    // The body does not redraw anything itself, so the redraw the test counts has to come from the
    // batch when the error ends the call.
    LayerRefreshBatch batch(vm);
    hiddenInBatch->hidden = 1;
    batch.Add(4, 4, 10, 10);
    vm_RaiseError(vm, ERR_WRONGUSAGE);
}

// A command that fails part way has changed layers already: what it collected is still shown.
TEST_F(Order, TheBatchRedrawsWhatItCollectedWhenTheCommandRaises)
{
    AddBrush(1, 10, 10, Filled(10, 10, 0xFF0000));
    hiddenInBatch = Layer(1, 4, 4, 10, 10, "a");
    Refresh();
    const uint32_t before = layer_RefreshListRedraws;
    vm_PushCClosure(L, HideAndRaise, 0);
    const int status = vm_PCall(L, 0, 0, 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(status, ERR_WRONGUSAGE);
    EXPECT_EQ(layer_RefreshListRedraws, before + 1);
    EXPECT_EQ(Wrong(), 0);
}

// The fixed seed brings a failing step back on a rerun of the same build. None of the commands
// adds or removes a layer, so the names l1 to l20 and positions 1 to 20 stay valid throughout, and
// ERR_LAYERRANGE would be a failure.
TEST_F(Order, ThreeHundredRandomCommandsLeaveTheWindowAsAFullRedrawDraws)
{
    std::mt19937 random(105);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int id = 1; id <= 4; ++id)
        AddBrush(id, 6 + id * 3, 5 + id * 2, Pattern(6 + id * 3, 5 + id * 2, uint32_t(id)));
    for (int i = 1; i <= 20; ++i) {
        DrawTags t = Tags();
        // The remainders mix the effects: layer 9 has both transparency and a shadow, layer 17 a
        // shadow and a border of size 1 + 17 % 3 = 3.
        t.transparency = i % 3 == 0 ? uint32_t(pick(1, 200)) : 0;
        if (i % 4 == 1) {
            t.shadow.enabled = 1;
            t.shadow.direction = SHDWSOUTHEAST;
            t.shadow.size = 2;
            t.shadow.radius = 2.0;
            t.shadow.sigma = 1.0;
            t.shadow.color = 0x80000000;
        }
        if (i % 5 == 2) {
            t.border.enabled = 1;
            t.border.size = 1 + i % 3;
            t.border.color = 0x00FF00;
        }
        // The size formula repeats that of the brush, so nothing is scaled: i = 5 gives brush 2 at
        // 12 by 9. A position of -10 puts the 9 wide brush 1 wholly off the left edge.
        const int id = 1 + i % 4;
        mvLayer *l = Layer(id, pick(-10, W - 4), pick(-10, H - 4), 6 + id * 3, 5 + id * 2,
                           ("l" + std::to_string(i)).c_str(), &t);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(layer_AddGroup(l, i % 2 ? "odd" : "even"), 0);
    }
    Refresh();
    ASSERT_EQ(Wrong(), 0);
    auto layerArg = [&]() {
        const int k = pick(0, 9);
        if (k == 0)
            return S(pick(0, 1) ? "odd" : "even");
        if (k < 4)
            return S(("l" + std::to_string(pick(1, 20))).c_str());
        return N(pick(1, 20));
    };
    for (int step = 0; step < 300; ++step) {
        std::string name;
        std::vector<Arg> args;
        switch (pick(0, 6)) {
        case 0: name = "SwapLayers"; args = {N(pick(1, 20)), N(pick(1, 20))}; break;
        case 1: name = "LayerToFront"; args = {layerArg(), N(pick(0, 1))}; break;
        case 2: name = "LayerToBack"; args = {layerArg(), N(pick(0, 1))}; break;
        // Positions 0, 21 and 22 mean the front, the last two because they lie beyond the list.
        case 3: name = "SetLayerZPos"; args = {N(pick(1, 20)), N(pick(0, 22))}; break;
        case 4: name = "HideLayer"; args = {layerArg()}; break;
        case 5:
            name = "ShowLayer";
            args = {layerArg()};
            // Half of the calls give a position, and there each coordinate is a keyword one time
            // in three and otherwise a number, which may be negative.
            if (pick(0, 1))
                args.insert(args.end(), {N(pick(0, 2) ? pick(-8, W) : CENTER), N(pick(0, 2) ? pick(-8, H) : BOTTOM)});
            break;
        default: name = "TranslateLayer"; args = {layerArg(), N(pick(-12, 12)), N(pick(-12, 12))}; break;
        }
        SCOPED_TRACE("step " + std::to_string(step) + " " + name);
        const int code = Code(name.c_str(), args);
        // A group in exchange mode or a swap with itself is refused; nothing else is.
        EXPECT_TRUE(code == 0 || code == ERR_FINDLAYER || code == ERR_WRONGUSAGE) << code;
        // Asserted after each step, so the first command that leaves a wrong pixel is the one
        // reported.
        ASSERT_EQ(Wrong(), 0);
    }
    EXPECT_EQ(layer_CountLayers(picture), 20);
}

}  // namespace
