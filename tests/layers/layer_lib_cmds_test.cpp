// The layers library's wholesale commands as scripts call them: names and groups, the layer under
// a point, clearing all layers with and without keeping their look, the dump of the layer list,
// move lists and the video-layer commands.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "layer_command_fixture.h"
#include "layers/async.h"
#include "image/anim.h"
#include "layers/layer_lib_cmds.h"
#include "video/vid.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"

using namespace layertest;

namespace {

// Reports the draw as finished on its first call and returns 0, so the stub leaves no state
// between steps.
int32_t drawStep(void *, int32_t *done)
{
    *done = 1;
    return 0;
}
void drawFree(void *, int32_t) {}
// Answers ADEV_GETTARGET by treating arg as the address of a pointer and storing userdata there.
// The draw therefore claims as its target whatever was registered as userdata, which is layer 2 in
// the test that uses it. Other events are ignored and succeed.
int32_t drawEvent(int32_t code, uintptr_t arg, void *userdata)
{
    if (code == ADEV_GETTARGET)
        *reinterpret_cast<void **>(arg) = userdata;
    return 0;
}

// An applet made for a version before 6.0.
int32_t olderApplet(int32_t major, int32_t)
{
    // The minor number plays no part: a question about 5 gets 1, a question about 6 gets 0.
    return major < 6;
}

// What one command call came to, copied out of the VM so that it stays valid after the stack is
// cleared.
struct Outcome {
    // 0 on success, otherwise the raised error or, when nothing was raised, the returned one.
    int code;
    std::vector<std::string> results;
};

class LayerLib : public LayerCommandTest {
protected:
    // The hook is set by a plain function and not through the fixture, so it is reset here for
    // tests that end before they reset it themselves.
    void TearDown() override
    {
        aux_SetVersionCheck(nullptr);
        LayerCommandTest::TearDown();
    }

    // A value as text: numbers whole, strings as they are, tables as [a,b,...] from index 0.
    std::string Render(int index)
    {
        // The index has to be absolute: the table case pushes elements, and a negative index would
        // then point at another value.
        switch (vm_Type(L, index)) {
        case VT_NUMBER:
            // The cast cuts any fraction off, so 2.9 would read as "2". Expected strings can hold
            // whole numbers only.
            return std::to_string(static_cast<long long>(vm_ToNumber(L, index)));
        case VT_STRING:
            return vm_ToString(L, index);
        case VT_BOOLEAN:
            return vm_ToBoolean(L, index) ? "true" : "false";
        case VT_LIGHTUSERDATA:
            return "userdata";
        case VT_TABLE: {
            std::string s = "[";
            // Reads upwards from index 0 until the first nil, so a table with a hole is shown only
            // up to the hole. An empty table gives "[]", and "a" at 0 with 2 at 1 gives "[a,2]".
            for (int i = 0;; ++i) {
                vm_RawGetIndex(L, index, i);
                if (vm_Type(L, -1) == VT_NIL) {
                    vm_SetTop(L, -2);
                    break;
                }
                // The element just pushed is on top, and vm_GetTop gives its absolute index, which
                // lets nested tables go through the same function. The line after it drops the
                // element again, keeping the stack level for the next round.
                s += (i ? "," : "") + Render(vm_GetTop(L));
                vm_SetTop(L, -2);
            }
            return s + "]";
        }
        default:
            return "nil";
        }
    }

    // The command with what push() leaves on the stack: its code and its results as text.
    Outcome RunWith(const char *name, const std::function<void()> &push)
    {
        // Starting from an empty stack puts the command's results at 1 to s.results, which the
        // loop below relies on.
        vm_SetTop(L, 0);
        const mvtest::CommandStatus s = mvtest::CallCommand(L, name, push);
        // A raised error takes precedence over a returned code; when neither is set the code is 0.
        Outcome o{s.raised ? s.raised : s.returned, {}};
        for (int i = 1; i <= s.results; ++i)
            o.results.push_back(Render(i));
        // As text a pointer is just "userdata", so a lone pointer result is also kept in
        // lastPointer. This has to happen before the stack is cleared, and other results leave the
        // previous pointer in place.
        if (s.results == 1 && vm_Type(L, 1) == VT_LIGHTUSERDATA)
            lastPointer = vm_ToUserdata(L, 1);
        vm_SetTop(L, 0);
        return o;
    }
    Outcome Run(const char *name, const std::vector<Arg> &args)
    {
        return RunWith(name, [&] { PushArgs(args); });
    }
    void PushArgs(const std::vector<Arg> &args)
    {
        for (const Arg &a : args) {
            // The pointer is tested first and the number is the fallback, so an Arg with a null
            // pointer is pushed as its text or number instead.
            if (a.pointer)
                vm_PushLightUserdata(L, a.pointer);
            else if (a.text)
                vm_PushCString(L, a.name.c_str());
            else
                vm_PushNumber(L, a.number);
        }
    }
    std::string Groups(int32_t n)
    {
        std::string s;
        // The groups are names laid end to end, each with its own terminator, and an empty name
        // closes the list: g1, Two and the empty name read as "g1,Two". A layer without groups has
        // a null pointer and gives an empty string.
        const char *g = Nth(n)->groups;
        // The extra 1 steps over the terminator to the start of the next name.
        for (; g && *g; g += std::strlen(g) + 1)
            s += (s.empty() ? "" : ",") + std::string(g);
        return s;
    }
    // Only the switch changes. Layers already on the picture stay in its list, so a refusal
    // afterwards comes from the switch and not from an empty list.
    void LayersOff() { display->layersOn = 0; }

    // The pointer from the latest command whose single result was a light userdata, such as the
    // handle of a new move list.
    void *lastPointer = nullptr;
};

// Three layers: "a" in g1 and Two, an unnamed one in two (another spelling) and g3, "c" in g1.
class LayerGroups : public LayerLib {
protected:
    void SetUp() override
    {
        LayerLib::SetUp();
        AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
        Layer(1, 0, 0, 4, 4, "a");
        Layer(1, 10, 0, 4, 4, nullptr);
        Layer(1, 20, 0, 4, 4, "c");
        // The order of the pairs matters, because each layer's group list and the answers of the
        // queries follow it. A failed assertion here keeps the test body from running.
        for (auto [n, g] : {std::pair{1, "g1"}, {1, "Two"}, {2, "two"}, {2, "g3"}, {3, "g1"}})
            ASSERT_EQ(layer_AddGroup(Nth(n), g), 0);
    }
};

TEST_F(LayerGroups, QueriesAnswerFromTheBackmostLayerOn)
{
    // Marks two layers beforehand so that the last check can see them cleared.
    Nth(1)->transition = Nth(3)->transition = 1;
    struct Case {
        const char *command;
        const char *argument;
        int code;
        const char *result;
    };
    // Walking from the back, layer 1 gives g1 and Two, layer 2 adds only g3 because "two" matches
    // Two, and layer 3 adds nothing, hence "[g1,Two,g3]". Members are listed by name, or by
    // position when unnamed, so TWO gives "[a,2]". Layer names and group names are kept apart: "a"
    // is no group and "two" is no layer.
    const Case cases[] = {
        {"GetLayerGroups", nullptr, 0, "[g1,Two,g3]"},
        {"GetLayerGroupMembers", "TWO", 0, "[a,2]"},
        {"GetLayerGroupMembers", "g1", 0, "[a,c]"},
        {"GetLayerGroupMembers", "a", LAYERERR_NOGROUP, nullptr},
        {"LayerExists", "A", 0, "true"},
        {"LayerExists", "two", 0, "false"},
        {"LayerGroupExists", "G3", 0, "true"},
        {"LayerGroupExists", "c", 0, "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.argument ? c.argument : ""));
        const Outcome o = Run(c.command, c.argument ? std::vector<Arg>{S(c.argument)} : std::vector<Arg>{});
        EXPECT_EQ(o.code, c.code);
        if (c.result) {
            ASSERT_EQ(o.results.size(), 1u);
            EXPECT_EQ(o.results[0], c.result);
        }
    }
    // The group query leaves no layer selected for a transition.
    EXPECT_EQ(Nth(1)->transition + Nth(3)->transition, 0u);
}

TEST_F(LayerGroups, WithoutLayersTheQueriesFindNothingAndWithLayersOffTheyRefuse)
{
    // Frees the layers through the library directly, so the queries below meet a picture that has
    // layers switched on but holds none.
    layer_FreeAllLayers(L, picture, 0, 0);
    EXPECT_EQ(Run("GetLayerGroups", {}).results, std::vector<std::string>{"[]"});
    EXPECT_EQ(Run("LayerGroupExists", {S("g1")}).results, std::vector<std::string>{"false"});
    EXPECT_EQ(Run("GetLayerGroupMembers", {S("g1")}).code, LAYERERR_NOGROUP);
    // Position 0 means the frontmost layer, and an empty picture has none to offer.
    EXPECT_EQ(Run("SetLayerName", {N(0), S("x")}).code, ERR_LAYERRANGE);
    LayersOff();
    // The picture is still empty here, so several of these calls would fail for other reasons,
    // such as a layer out of range. Getting ERR_NOLAYERS from each one shows that the switch is
    // tested first.
    const std::pair<const char *, std::vector<Arg>> calls[] = {
        {"GetLayerGroups", {}},           {"LayerExists", {S("a")}},
        {"LayerGroupExists", {S("g1")}},  {"GetLayerGroupMembers", {S("g1")}},
        {"SetLayerName", {N(1), S("x")}}, {"GroupLayer", {S("g"), N(1)}},
        {"UngroupLayer", {N(1)}},         {"GetLayerAtPos", {N(1), N(1)}},
        {"DumpLayers", {}},               {"RemoveLayers", {}},
        {"FreeLayers", {}},               {"CreateLayer", {N(0), N(0), N(4), N(4)}},
    };
    for (const auto &[command, args] : calls)
        EXPECT_EQ(Run(command, args).code, ERR_NOLAYERS) << command;
}

TEST_F(LayerGroups, SetLayerNameKeepsTheOldNameWhenTheNewOneIsRefused)
{
    // 256 characters are over the limit for a name.
    const std::string tooLong(256, 'x');
    struct Case {
        Arg layer;
        std::string name;
        int code;
        const char *names;
    };
    // The cases run in order on the same three layers, each starting from the names the last one
    // left. The unnamed layer 2 contributes an empty piece, which is why "A  front" has two
    // spaces. After a refusal the names column must equal the one above it.
    const Case cases[] = {
        {N(0), "front", 0, "a  front"},
        {N(1), "A", 0, "A  front"},          // its own name again, in another case
        {N(1), "FRONT", ERR_NAMEUSED, "A  front"},
        {N(1), "g3", ERR_NAMEUSED, "A  front"},  // a group's name
        {N(1), tooLong, ERR_NAMETOOLONG, "A  front"},
        {N(3), "", 0, "A  "},
        {S("A"), "b", 0, "b  "},
        {N(4), "x", ERR_LAYERRANGE, "b  "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run("SetLayerName", {c.layer, S(c.name.c_str())}).code, c.code);
        EXPECT_EQ(Names(), c.names);
    }
}

TEST_F(LayerGroups, GroupLayerStopsAtTheFirstBadLayerAndTheEarlierOnesKeepTheGroup)
{
    EXPECT_EQ(Run("GroupLayer", {S(""), N(1)}).code, ERR_WRONGUSAGE);
    // The comparison ignores case: "C" collides with the layer named "c".
    EXPECT_EQ(Run("GroupLayer", {S("C"), N(1)}).code, ERR_GROUPNAMEUSED);
    // Layers are handled in argument order without checking them all first. "c" gets the group,
    // position 4 does not exist, and layer 1 after it is not reached, so its groups stay "g1,Two".
    EXPECT_EQ(Run("GroupLayer", {S("new"), S("c"), N(4), N(1)}).code, ERR_LAYERRANGE);
    EXPECT_EQ(Groups(3), "g1,new");
    EXPECT_EQ(Groups(1), "g1,Two");
    // Layer 1 does not have the group yet and stores it as spelled here, while layer 3 already has
    // "new" and stays unchanged. Spelling is thus kept per layer, not per group.
    EXPECT_EQ(Run("GroupLayer", {S("NEW"), N(1), N(3)}).code, 0);
    EXPECT_EQ(Groups(1), "g1,Two,NEW");
    EXPECT_EQ(Groups(3), "g1,new");  // once, in the first spelling
}

TEST_F(LayerGroups, UngroupLayerTakesOneGroupOrAllAndSaysWhenNoLayerCarriedIt)
{
    // A string that names no layer is the group, and a layer must follow.
    EXPECT_EQ(Run("UngroupLayer", {S("g1")}).code, ERR_WRONGUSAGE);
    // Layer 2 is not in g1, but one carrier among the named layers is enough for success.
    EXPECT_EQ(Run("UngroupLayer", {S("G1"), N(1), N(2)}).code, 0);
    EXPECT_EQ(Groups(1), "Two");
    // The same request fails now, because the call above took g1 from layer 1 and no other layer
    // is named.
    EXPECT_EQ(Run("UngroupLayer", {S("g1"), N(1)}).code, LAYERERR_NOGROUP);
    EXPECT_EQ(Run("UngroupLayer", {S("two"), N(1)}).code, 0);
    EXPECT_EQ(Nth(1)->groups, nullptr);  // an emptied list goes
    // A layer's name is a layer: without a group it loses all of them.
    EXPECT_EQ(Run("UngroupLayer", {S("c"), N(2)}).code, 0);
    EXPECT_EQ(Nth(2)->groups, nullptr);
    EXPECT_EQ(Nth(3)->groups, nullptr);
    ASSERT_EQ(layer_AddGroup(Nth(2), "g"), 0);
    // As with GroupLayer, the work done before the bad position stays done: layer 2 has lost "g"
    // although the call reports an error.
    EXPECT_EQ(Run("UngroupLayer", {S("g"), N(2), N(7)}).code, ERR_LAYERRANGE);
    EXPECT_EQ(Nth(2)->groups, nullptr);
}

// Layer 1 covers columns 4 to 23 and rows 6 to 21, layer 2 columns 10 to 19 and rows 10 to 19, and
// layer 3 columns 14 to 17 and rows 12 to 15. Each point is chosen for the frontmost of these that
// contains it.
TEST_F(LayerLib, GetLayerAtPosSearchesFromTheFrontAndCountsHiddenLayers)
{
    AddBrush(1, 20, 16, Filled(20, 16, 0xAA0000));
    Layer(1, 4, 6, 20, 16, "back");
    Layer(1, 10, 10, 10, 10, nullptr);
    Layer(1, 14, 12, 4, 4, "hidden")->hidden = 1;
    struct Case {
        int32_t x, y;
        const char *want;
    };
    // Each expectation is the position, a space and the name, so "2 " is the unnamed layer and "0
    // " means no layer. The point 23,21 is the last pixel of layer 1, and 24,21 is one column past
    // it.
    const Case unscaled[] = {
        {15, 13, "3 hidden"}, {12, 11, "2 "}, {4, 6, "1 back"}, {23, 21, "1 back"}, {24, 21, "0 "}, {3, 6, "0 "},
    };
    // The scaling engine at half size: the point is halved and truncated.
    const Case scaled[] = {{30, 26, "3 hidden"}, {47, 43, "1 back"}, {20, 20, "2 "}, {49, 43, "0 "}};
    for (bool scaling : {false, true}) {
        display->input.layerScale = scaling;
        // The display is made twice the picture's size to agree with the factor of 0.5, and 0
        // stands for no scaled size.
        display->scaledWidth = scaling ? 2 * W : 0;
        display->scaledHeight = scaling ? 2 * H : 0;
        display->input.scaleX = display->input.scaleY = scaling ? 0.5 : 1.0;
        for (const Case &c : scaling ? std::vector<Case>(std::begin(scaled), std::end(scaled))
                                     : std::vector<Case>(std::begin(unscaled), std::end(unscaled))) {
            SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + (scaling ? " scaled" : ""));
            const Outcome o = Run("GetLayerAtPos", {N(c.x), N(c.y)});
            ASSERT_EQ(o.code, 0);
            ASSERT_EQ(o.results.size(), 2u);
            EXPECT_EQ(o.results[0] + " " + o.results[1], c.want);
        }
    }
    // Puts the display back to unscaled before the fixture takes it down.
    display->input.layerScale = 0;
    display->scaledWidth = display->scaledHeight = 0;
}

// Three brushes drawn as layers and the window brought up to date.
class ClearLayers : public LayerLib {
protected:
    // The brushes overlap in a chain: brush 1 covers columns 4 to 23, brush 2 columns 14 to 31 and
    // brush 3 columns 30 to 41, with rows in common. A wrong stacking order or a lost mask
    // therefore shows in the window.
    void SetUp() override
    {
        LayerLib::SetUp();
        AddBrush(1, 20, 16, Pattern(20, 16, 0x11));
        AddBrush(2, 18, 18, Pattern(18, 18, 0x22), MaskWith(18, 18, 3, 2, 11, 13));
        AddBrush(3, 12, 12, Filled(12, 12, 0x30C0F0));
        ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
        ASSERT_EQ(Draw(OBJ_BRUSH, 2, 14, 10), 0);
        ASSERT_EQ(Draw(OBJ_BRUSH, 3, 30, 20), 0);
        Refresh();
        ASSERT_EQ(Count(), 3);
        // The window has to be right before it is copied, since withLayers is the reference for
        // the "keeps" cases.
        ASSERT_EQ(Wrong(), 0);
        withLayers = window;
    }
    // True when every window pixel has the background colour, which is how the picture looks
    // without layers.
    bool Bare()
    {
        for (uint32_t p : window)
            if (p != kBackground)
                return false;
        return true;
    }
    // The window's pixels as they were with all three layers drawn.
    std::vector<uint32_t> withLayers;
};

TEST_F(ClearLayers, FreeLayersKeepsTheLookAndRemoveLayersShowsTheBarePicture)
{
    struct Case {
        const char *command;
        std::vector<Arg> args;
        bool keeps;
    };
    // FreeLayers keeps the look by default and for 1, and drops it for 0; RemoveLayers drops it.
    const Case cases[] = {
        {"FreeLayers", {}, true},
        {"FreeLayers", {N(1)}, true},
        {"FreeLayers", {N(0)}, false},
        {"RemoveLayers", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.args.empty() ? "()" : " with an argument"));
        // The first round uses the layers from SetUp. Later rounds find none, because the command
        // before them freed them, and a keeping command has also left their look in
        // backgroundCopy. That copy has to be painted over before drawing again, or the old look
        // would show through.
        if (!Count()) {
            // Start again from the bare picture with the three layers.
            gfx_FillBitmapRect(display->backgroundCopy.pixels, 0, 0, W, H, kBackground);
            ASSERT_EQ(Draw(OBJ_BRUSH, 1, 4, 6), 0);
            ASSERT_EQ(Draw(OBJ_BRUSH, 2, 14, 10), 0);
            ASSERT_EQ(Draw(OBJ_BRUSH, 3, 30, 20), 0);
            Refresh();
            ASSERT_EQ(window, withLayers);
        }
        // Both records are cleared just before the command, so what is found afterwards is its
        // doing and not that of the drawing above.
        picture->layersChanged = 0;
        windowUpdates.clear();
        ASSERT_EQ(Run(c.command, c.args).code, 0);
        EXPECT_EQ(Count(), 0);
        EXPECT_EQ(picture->layersChanged, 1u);
        if (c.keeps) {
            EXPECT_TRUE(windowUpdates.empty());  // nothing to show: the window has this look
        }
        // Brings the window up to date first with the pending changes alone. The full redraw below
        // then shows that the stored picture agrees with it.
        Apply();
        EXPECT_EQ(c.keeps ? window == withLayers : Bare(), true);
        // A forced full redraw shows the same.
        Refresh();
        EXPECT_EQ(c.keeps ? window == withLayers : Bare(), true);
    }
}

TEST_F(ClearLayers, AnotherSelectedPictureLosesItsLayersOnlyWithoutKeep)
{
    ObjectId pid{2, nullptr};
    BGPicNode *other = nullptr;
    ASSERT_EQ(bgpic_AllocNode(&pid, 0, W, H, W, nullptr, Filled(W, H, 0x102030), nullptr, -1, nullptr, nullptr,
                              nullptr, 32, nullptr, nullptr, nullptr, 0, "", &other),
              0);
    // New layers go to the display's current picture, so the other one is put in place while its
    // two layers are added and the shown picture is restored afterwards.
    display->bgpic = other;
    Layer(1, 0, 0, 4, 4, "o1");
    Layer(1, 8, 0, 4, 4, "o2");
    display->bgpic = picture;
    // The target type and the current output are set together, so that the command works on the
    // other picture while the first stays on display.
    display->selection.targetType = SELTARGET_BGPIC;
    disp_SetCurrentOutput(&other->target);
    // Keeping the look is refused for a picture that is selected but not shown, and the refusal
    // comes before a layer is touched.
    EXPECT_EQ(Run("FreeLayers", {N(1)}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(layer_CountLayers(other), 2);
    windowUpdates.clear();
    EXPECT_EQ(Run("FreeLayers", {N(0)}).code, 0);
    EXPECT_EQ(layer_CountLayers(other), 0);
    EXPECT_EQ(other->layersChanged, 1u);
    EXPECT_EQ(Count(), 3);  // the shown picture's layers stay
    EXPECT_TRUE(windowUpdates.empty());
    // The output still points into the other picture, so the selection goes back to the display
    // before that picture is deleted.
    display->selection.targetType = SELTARGET_DISPLAY;
    disp_SetCurrentOutput(&picture->target);
    bgpic_DeleteBGPic(L, other);
}

TEST_F(ClearLayers, ALayerOfAnAsynchronousDrawStopsBoth)
{
    AsyncDraw *draw = nullptr;
    // Layer 2 is passed as userdata, which drawEvent hands out as the draw's target.
    ASSERT_EQ(async_AddDraw(ADF_MOVEOBJECT, drawStep, nullptr, drawFree, drawEvent, Nth(2), &draw), 0);
    EXPECT_EQ(Run("FreeLayers", {}).code, ERR_REMADLAYER);
    EXPECT_EQ(Run("RemoveLayers", {}).code, ERR_REMADLAYER);
    // The whole list survives, including layer 1, which no draw uses: the commands look for such
    // draws before they free anything.
    EXPECT_EQ(Count(), 3);
    // With the draw gone nothing holds layer 2 any more, so the same command succeeds.
    async_FreeAllDraws(L);
    EXPECT_EQ(Run("RemoveLayers", {}).code, 0);
}

// What the command printed to standard output, read through a pipe.
std::string Printed(const std::function<void()> &run)
{
    // Text still in the buffer from earlier must reach the real output now, or it would end up in
    // the pipe.
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int saved = dup(1);
    dup2(fds[1], 1);
    // Reading starts after run() has returned, so what it prints has to fit in the pipe's buffer.
    run();
    // Pushes the command's text into the pipe while descriptor 1 still leads there. After the dup2
    // below it would go to the real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // A read reports the end only when no write end is open. The copy on descriptor 1 was closed
    // by the dup2 above, and this one is the last.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    // Ends on 0, the end of the pipe, and on a negative result, an error.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(fds[0]);
    return out;
}

TEST_F(LayerLib, DumpLayersPrintsEveryLayerFromTheBack)
{
    AddBrush(1, 20, 16, Filled(20, 16, 0xAA0000));
    // The percent signs must come out unchanged, which fails if the name is ever used as a format
    // string.
    Layer(1, 4, 6, 20, 16, "50%s%n");
    Layer(1, 10, 10, 20, 16, nullptr)->hidden = 1;
    Layer(1, 30, 2, 20, 16, "anim");
    // Only the types are changed, to get the other kind words printed; both layers are still built
    // from a brush and are turned back below.
    Nth(2)->type = OBJ_BRUSHPART;
    Nth(3)->type = OBJ_ANIM;
    // A pointer may print as a hexadecimal number or as "(nil)". The parentheses also make it a
    // capture group, so the picture's pointer is group 1 and the size after it is group 2.
    const std::string pointer = R"((0x[0-9a-f]+|\(nil\)))";
    // The argument makes no difference to the text, so one pattern serves for 0, 1 and 2.
    for (int record : {0, 1, 2}) {
        SCOPED_TRACE(record);
        int code = -1;
        const std::string out = Printed([&] { code = Run("DumpLayers", {N(record)}).code; });
        EXPECT_EQ(code, 0);
        std::smatch m;
        const std::regex format("LAYER SYSTEM INFO - BGPIC: 1 \\(" + pointer + "\\)\nsizeof\\(mvLayer\\): ([0-9]+)\n"
                                "Layers: 3\n"
                                "\\(1\\) BRUSH #1 \\(" + pointer + " / \"50%s%n\"\\) - X: 4 \\(4\\) - Y: 6 \\(6\\) - "
                                "Width: 20 \\(20\\) - Height: 16 \\(16\\) - Visible: 1\n"
                                "\\(2\\) BRUSHPART #1 \\(" + pointer + " / \"\"\\) - X: 10 \\(10\\) - Y: 10 \\(10\\) - "
                                "Width: 20 \\(20\\) - Height: 16 \\(16\\) - Visible: 0\n"
                                "\\(3\\) ANIM #1 \\(" + pointer + " / \"anim\"\\) - X: 30 \\(30\\) - Y: 2 \\(2\\) - "
                                "Width: 20 \\(20\\) - Height: 16 \\(16\\) - Visible: 1\n");
        ASSERT_TRUE(std::regex_match(out, m, format)) << out;
        EXPECT_EQ(std::stoul(m[2].str()), sizeof(mvLayer));
    }
    Nth(2)->type = Nth(3)->type = OBJ_BRUSH;
    LayersOff();
    // A refusal must not leave a half-printed header behind.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(Run("DumpLayers", {}).code, ERR_NOLAYERS); }), "");
}

// Gives null for no list as well as for two or more, so a non-null result also proves that there
// is exactly one. The cast relies on the node being the first member of MoveList.
MoveList *OnlyList()
{
    ObjectNode *n = *layer_MoveListHead();
    return n && !n->next ? reinterpret_cast<MoveList *>(n) : nullptr;
}

TEST_F(LayerLib, AddMoveReadsEachKindsArgumentsAndResolvesLayersAtOnce)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    Layer(1, 0, 0, 4, 4, "a");
    Layer(1, 0, 0, 4, 4, "b");
    // A nil first argument asks for a new list with a handle for its name. Arg has no nil, so the
    // arguments are pushed by hand.
    const Outcome made = RunWith("AddMove", [&] {
        vm_PushNil(L);
        PushArgs({N(OBJ_BRUSH), N(1), N(10), N(20)});
    });
    ASSERT_EQ(made.code, 0);
    ASSERT_EQ(made.results, std::vector<std::string>{"userdata"});
    MoveList *list = OnlyList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->header.handle, lastPointer);
    void *handle = lastPointer;
    struct Case {
        std::vector<Arg> args;
        int32_t kind, id, x, y, parameter;
    };
    // The columns follow the fields of an entry, not the order of the arguments: for kind 10 the
    // type lands in x, the id in the object and the level in y. Layer names are stored as
    // positions, so "b" becomes 2, for kind 24 in the parameter. Coordinates left out are stored
    // as 0.
    const Case cases[] = {
        {{N(10), N(OBJ_ANIM), N(7), N(2)}, 10, 7, OBJ_ANIM, 2, 0},  // UNDO: type, id, level
        {{N(22), S("b"), N(5), N(6)}, 22, 2, 5, 6, 0},
        {{N(25), S("A")}, 25, 1, 0, 0, 0},
        {{N(26), N(2)}, 26, 2, 0, 0, 0},
        {{N(34), S("b"), N(1), N(1), N(9)}, 34, 2, 1, 1, 9},
        {{N(24), N(3), N(1), N(2), S("b")}, 24, 3, 1, 2, 2},
        {{N(999), N(4)}, 999, 4, 0, 0, 0},  // no kind is refused here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<Arg> args{P(handle)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Run("AddMove", args);
        ASSERT_EQ(o.code, 0);
        EXPECT_TRUE(o.results.empty());
        // A new entry goes at the end, so count - 1 is the one just added.
        const int32_t i = list->count - 1;
        EXPECT_EQ(list->kind[i], uint32_t(c.kind));
        EXPECT_EQ(list->object[i].id, c.id);
        EXPECT_EQ(list->object[i].handle, nullptr);
        EXPECT_EQ(list->x[i], c.x);
        EXPECT_EQ(list->y[i], c.y);
        EXPECT_EQ(list->parameter[i], c.parameter);
        EXPECT_EQ(list->done[i], 0u);
        EXPECT_EQ(list->x1[i], MOVE_NORECT);
    }
    // The insert position of INSERTBRUSH has no default.
    EXPECT_NE(Run("AddMove", {P(handle), N(24), N(3), N(1), N(2)}).code, 0);
    // One entry from the first call and seven from the table make 8; the refused call has added
    // none.
    EXPECT_EQ(list->count, 8);
    EXPECT_EQ(Run("ClearMove", {P(handle)}).code, 0);
    EXPECT_EQ(*layer_MoveListHead(), nullptr);
    // The handle no longer belongs to a list. An unknown handle and an unknown number get
    // different errors, and the number one also reports the number.
    EXPECT_EQ(Run("ClearMove", {P(handle)}).code, ERR_FINDARRAY);
    // Cleared first, so that the 5 found below must come from this call.
    err_Words().numberArg = 0;
    EXPECT_EQ(Run("ClearMove", {N(5)}).code, ERR_FINDMOVE);
    EXPECT_EQ(err_Words().numberArg, 5);
}

TEST_F(LayerLib, AMoveListHoldsAtMost512EntriesAndStaysUsable)
{
    // The first call creates list 5 and the others append to it, which fills entries 0 to 511.
    for (int i = 0; i < MOVELIST_CAPACITY; ++i)
        ASSERT_EQ(Run("AddMove", {N(5), N(OBJ_BRUSH), N(i)}).code, 0);
    EXPECT_EQ(Run("AddMove", {N(5), N(OBJ_BRUSH), N(600)}).code, ERR_INTERNAL);
    MoveList *list = OnlyList();
    ASSERT_NE(list, nullptr);
    // The refused entry has changed nothing: the count is still at the limit and the last object
    // is the one from the loop's last round.
    EXPECT_EQ(list->header.id, 5);
    EXPECT_EQ(list->count, MOVELIST_CAPACITY);
    EXPECT_EQ(list->object[MOVELIST_CAPACITY - 1].id, MOVELIST_CAPACITY - 1);
    EXPECT_EQ(Run("AddMove", {N(6), N(OBJ_BRUSH), N(1)}).code, 0);  // another number, another list
    EXPECT_EQ(Run("ClearMove", {N(5)}).code, 0);
    ASSERT_NE(OnlyList(), nullptr);
    EXPECT_EQ(OnlyList()->header.id, 6);
}

TEST_F(LayerLib, VideoLayerCommandsReachTheVideoOfAVideoLayerOnly)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    Layer(1, 0, 0, 4, 4, "brush");
    // A brush layer relabelled as a video is enough here, since the commands check the type and
    // the video calls are only recorded. The type is put back at the end, before the fixture frees
    // the layers.
    mvLayer *video = Layer(1, 8, 0, 4, 4, "video");
    video->type = OBJ_VIDEO;
    struct Case {
        const char *command;
        std::vector<Arg> args;
        int32_t call, value;
    };
    // A volume given as a percentage is converted, 50% of 64 being 32, while a plain number such
    // as 20 is passed on as it is.
    const Case cases[] = {
        {"PlayLayer", {S("video")}, VIDCALL_PLAY, 0},
        {"PauseLayer", {N(2)}, VIDCALL_PAUSE, 0},
        {"ResumeLayer", {N(2)}, VIDCALL_RESUME, 0},
        {"SeekLayer", {N(2), N(1234)}, VIDCALL_SEEK, 1234},
        {"SetLayerVolume", {N(2), S("50%")}, VIDCALL_SETVOLUME, 32},
        {"SetLayerVolume", {S("video"), N(20)}, VIDCALL_SETVOLUME, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // An empty record keeps the call of the previous case from passing for this one.
        vid_LastLayerCall = VidCallRecord{};
        EXPECT_EQ(Run(c.command, c.args).code, 0);
        EXPECT_EQ(vid_LastLayerCall.call, c.call);
        EXPECT_EQ(vid_LastLayerCall.layer, video);
        EXPECT_EQ(vid_LastLayerCall.value, c.value);
        // The same arguments are used again with another layer: position 1 is the brush and
        // position 3 does not exist. Both must fail before the video code is reached, so the
        // record stays empty.
        std::vector<Arg> onBrush = c.args;
        onBrush[0] = N(1);
        vid_LastLayerCall = VidCallRecord{};
        EXPECT_EQ(Run(c.command, onBrush).code, ERR_BADLAYERTYPE);
        onBrush[0] = N(3);
        EXPECT_EQ(Run(c.command, onBrush).code, ERR_LAYERRANGE);
        EXPECT_EQ(vid_LastLayerCall.call, VIDCALL_NONE);
    }
    // Stopping is recorded by a running counter, so the check compares with its value before the
    // call.
    const uint32_t stops = vid_StopVideoCalls;
    EXPECT_EQ(Run("StopLayer", {N(2)}).code, 0);
    EXPECT_EQ(vid_StopVideoCalls, stops + 1);
    EXPECT_EQ(vid_LastStoppedLayer, video);
    EXPECT_EQ(Run("StopLayer", {N(1)}).code, ERR_BADLAYERTYPE);
    // From here on the applet counts as too old for the video commands, whereas GetLayerAtPos
    // still works for it.
    aux_SetVersionCheck(olderApplet);
    for (const Case &c : cases)
        EXPECT_EQ(Run(c.command, c.args).code, ERR_OLDAPPLET) << c.command;
    EXPECT_EQ(Run("StopLayer", {N(2)}).code, ERR_OLDAPPLET);
    EXPECT_EQ(Run("GetLayerAtPos", {N(0), N(0)}).code, 0);
    aux_SetVersionCheck(nullptr);
    video->type = OBJ_BRUSH;
}

// The options of CreateLayer as a table: numbers (switches are True, 1) and strings.
struct Option {
    const char *key;
    double number;
    // When this is null the number is used, so an empty string is still passed as a string.
    const char *text;
};
Option Num(const char *key, double v) { return Option{key, v, nullptr}; }
Option Flag(const char *key) { return Option{key, 1, nullptr}; }
Option Text(const char *key, const char *v) { return Option{key, 0, v}; }

class CreateLayer : public LayerLib {
protected:
    // The anims go first, while the VM state that the base class takes down is still there.
    void TearDown() override
    {
        anim_FreeAll(L);  // what a failed check left behind
        LayerLib::TearDown();
    }
    // The anim the last CreateLayer made.
    AnimNode *MadeAnim()
    {
        // Objects made by CreateLayer carry a handle, those made with a number do not. The first
        // such node is returned, so the result is clear only while a single one exists.
        for (ObjectNode *o = *anim_ListHead(); o; o = o->next)
            if (o->handle)
                return reinterpret_cast<AnimNode *>(o);
        return nullptr;
    }
    // The table is built as the fifth argument even when there are no options. It returns the code
    // alone, since the tests look at the layer itself.
    int Create(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<Option> &options)
    {
        return RunWith("CreateLayer", [&] {
                   PushArgs({N(x), N(y), N(w), N(h)});
                   vm_NewTable(L);
                   for (const Option &o : options) {
                       vm_PushCString(L, o.key);
                       if (o.text)
                           vm_PushCString(L, o.text);
                       else
                           vm_PushNumber(L, o.number);
                       // With the key and its value on top, the table is third from the top; the
                       // call takes both off, leaving the table there for the next option.
                       vm_SetTable(L, -3);
                   }
               }).code;
    }
    // Counts what CreateLayer made and skips objects with a number. Any type other than OBJ_BRUSH
    // counts the anims.
    int32_t Objects(int32_t type)
    {
        ObjectNode *head = type == OBJ_BRUSH ? *brush_ListHead() : *anim_ListHead();
        int32_t n = 0;
        for (ObjectNode *o = head; o; o = o->next)
            n += o->handle != nullptr;  // the automatic ones: what CreateLayer made
        return n;
    }
};

TEST_F(CreateLayer, WithoutFramesABrushLayerOfTheColourAndPlanes)
{
    struct Case {
        const char *what;
        std::vector<Option> options;
        uint32_t inside;
    };
    // "Cleared" means that the plane starts fully transparent, so the background shows through in
    // spite of the colour. Without it the plane starts opaque.
    const Case cases[] = {
        {"plain black", {}, 0x000000},
        {"colour", {Num("color", 0xFF8000)}, 0xFF8000},
        {"mask", {Num("color", 0xFF8000), Flag("mask")}, 0xFF8000},
        {"cleared mask", {Num("color", 0xFF8000), Flag("mask"), Flag("clear")}, kBackground},
        {"alpha channel", {Num("color", 0x00C040), Flag("alphachannel")}, 0x00C040},
        {"cleared alpha channel", {Num("color", 0x00C040), Flag("alphachannel"), Flag("clear")}, kBackground},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(6, 5, 10, 8, c.options), 0);
        ASSERT_EQ(Count(), 1);
        EXPECT_EQ(Nth(1)->type, OBJ_BRUSH);
        BrushNode *brush = nullptr;
        ASSERT_EQ(brush_FindBrush(L, &Nth(1)->sourceId, &brush, LOOKUP_KEPTALIVE), 0);
        EXPECT_EQ(brush->keptAlive, 1u);
        // The composed bitmap belongs to the caller. The layer covers columns 6 to 15 and rows 5
        // to 12, so 15,12 is its last pixel, and 5,5 and 16,12 lie just outside.
        EngineBitmap *composed = Compose();
        EXPECT_EQ(At(composed, 6, 5), c.inside);
        EXPECT_EQ(At(composed, 15, 12), c.inside);
        EXPECT_EQ(At(composed, 5, 5), kBackground);
        EXPECT_EQ(At(composed, 16, 12), kBackground);
        gfx_FreePixelBitmap(composed);
        EXPECT_EQ(Run("RemoveLayers", {}).code, 0);
        EXPECT_EQ(Objects(OBJ_BRUSH), 0);  // the brush went with its layer
    }
}

TEST_F(CreateLayer, WithFramesAnAnimLayerWhoseFramesTellTheirPlanes)
{
    struct Case {
        const char *what;
        std::vector<Option> options;
        int32_t depth, transparentPen;
        bool mask, alpha;
    };
    // A mask or an alpha channel raises the depth from 24 to 32, and of the three only the mask
    // gives the frames a transparent pen; -1 means none.
    const Case cases[] = {
        {"plain", {Num("frames", 3)}, 24, -1, false, false},
        {"mask", {Num("frames", 3), Flag("mask")}, 32, 0xAFC0DE, true, false},
        {"alpha channel", {Num("frames", 3), Flag("alphachannel"), Flag("clear")}, 32, -1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(2, 2, 5, 4, c.options), 0);
        // Its first frame goes on the picture as an anim layer once anim layers are drawn.
        AnimNode *anim = MadeAnim();
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anim->keptAlive, 1u);
        EXPECT_EQ(anim->width, 5);
        EXPECT_EQ(anim->height, 4);
        ASSERT_EQ(anim->frameCount, 3);
        for (int32_t i = 0; i < 3; ++i) {
            const AnimFrame &f = anim->frames[i];
            EXPECT_EQ(f.depth, c.depth);
            EXPECT_EQ(f.transparentPen, c.transparentPen);
            EXPECT_EQ(f.mask != nullptr, c.mask);
            EXPECT_EQ(f.alpha != nullptr, c.alpha);
        }
        // Looks at the last pixel of the last frame, column 4 and row 3 of 5 by 4, to show that
        // clearing reached every frame to its end.
        if (c.alpha) {
            EXPECT_EQ(GetByte(anim->frames[2].alpha, 4, 3), 0);
        }
        EXPECT_EQ(Run("RemoveLayers", {}).code, 0);
        EXPECT_EQ(Objects(OBJ_ANIM), 0);
    }
}

TEST_F(CreateLayer, RefusalsAndAllocationFailuresLeaveNothingBehind)
{
    // A negative frame count is refused, and so are mask and alpha channel together, for a brush
    // as well as for an anim.
    EXPECT_EQ(Create(0, 0, 4, 4, {Num("frames", -1)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Create(0, 0, 4, 4, {Flag("mask"), Flag("alphachannel")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Create(0, 0, 4, 4, {Num("frames", 2), Flag("mask"), Flag("alphachannel")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Count(), 0);
    for (const char *plane : {"mask", "alphachannel"}) {
        std::vector<int> codes;
        // Makes the first allocation fail, then the second and so on, until a call succeeds
        // because it needs fewer than n. Each step of the creation thus fails once, and after each
        // failure no layer and no anim may remain.
        for (uint32_t n = 1;; ++n) {
            os_FailNthAlloc(n);
            const int code = Create(0, 0, 4, 4, {Num("frames", 2), Flag(plane)});
            // Switched off before the checks, so that their own allocations do not fail.
            os_FailNthAlloc(0);
            if (code == 0)
                break;
            codes.push_back(code);
            ASSERT_EQ(Count(), 0);
            EXPECT_EQ(Objects(OBJ_ANIM), 0);
            // Ends the test if creation keeps failing, which would otherwise loop for ever.
            ASSERT_LT(n, 200u);
        }
        // Both errors must have turned up along the way: one for the frame's pixels and one for
        // the plane that was asked for.
        const int planeError = std::string(plane) == "mask" ? ERR_ALLOCMASK : ERR_ALLOCALPHA;
        EXPECT_NE(std::find(codes.begin(), codes.end(), ERR_BITMAP), codes.end()) << plane;
        EXPECT_NE(std::find(codes.begin(), codes.end(), planeError), codes.end()) << plane;
        EXPECT_EQ(Run("RemoveLayers", {}).code, 0);
    }
}

TEST_F(CreateLayer, TheOptionsAreTheNewLayersDrawTagsToo)
{
    AddBrush(1, 4, 4, Filled(4, 4, 0xAA0000));
    Layer(1, 0, 0, 4, 4, "old");
    // Insert position 1 is the back, so the new layer comes before "old" in the list.
    ASSERT_EQ(Create(20, 20, 6, 6, {Text("name", "made"), Flag("hidden"), Num("insertpos", 1), Num("color", 0xFF)}),
              0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Names(), "made old");
    EXPECT_EQ(Nth(1)->hidden, 1u);
    // A draw tag that fails frees the brush made for the layer.
    ASSERT_EQ(Create(30, 20, 6, 6, {Text("name", "MADE")}), ERR_NAMEUSED);
    EXPECT_EQ(Count(), 2);
    // The one left belongs to "made". Brush 1 has a number and is not counted.
    EXPECT_EQ(Objects(OBJ_BRUSH), 1);
}

}  // namespace
