// Finding layers: positions, counting, names in both encodings, the layer argument and field of
// commands, the walk over a group, and moving a layer to a stacking position.
#include "layer_fixture.h"

#include "vm/err/err_codes.h"

using layertest::LayerTest;

TEST_F(LayerTest, AnEmptyPictureHasNoLayerAtAnyPosition)
{
    EXPECT_EQ(layer_CountLayers(picture), 0);
    // Includes 0, which means the frontmost layer elsewhere, and both ends of the range, where
    // arithmetic on the position could overflow.
    for (int32_t n : std::initializer_list<int32_t>{INT32_MIN, -1, 0, 1, 2, INT32_MAX})
        EXPECT_EQ(layer_GetNthLayer(Target(), n), nullptr) << n;
    // A layer that is in no list. The index lookup says -1 for not found, while the name lookup
    // below says 0, so callers cannot test both the same way.
    mvLayer stranger{};
    EXPECT_EQ(layer_GetLayerIndex(Target(), &stranger), -1);
    EXPECT_EQ(layer_FindLayerByName(Target(), "l1"), 0);
    EXPECT_EQ(layer_TopLayer(Target()), nullptr);
    EXPECT_EQ(layer_GetNthLayer(nullptr, 1), nullptr);
}

TEST_F(LayerTest, RemovingLayerTwoOfFiveRenumbersTheLayersBehindIt)
{
    std::vector<mvLayer *> l = AddNamed(5);
    EXPECT_EQ(layer_CountLayers(picture), 5);
    // The pointer in l[1] is dead after this, which is why the loop below starts at 2.
    Remove(l[1]);
    EXPECT_EQ(layer_CountLayers(picture), 4);
    EXPECT_EQ(Order(), "l1l3l4l5");
    // Here i is both the index in l and the new position: l[2], named "l3", was at position 3 and
    // has moved up to 2.
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(layer_GetNthLayer(Target(), i), l[i]);
        EXPECT_EQ(layer_GetLayerIndex(Target(), l[i]), i);
        EXPECT_EQ(layer_FindLayerByName(Target(), ("l" + std::to_string(i + 1)).c_str()), i);
    }
    EXPECT_EQ(layer_GetNthLayer(Target(), 5), nullptr);
    // Top-down, as the buttons walk them.
    std::string down;
    // layer_LayerBelow gives null after the backmost layer, which ends the walk.
    for (mvLayer *x = layer_TopLayer(Target()); x; x = layer_LayerBelow(x))
        down += layer_GetName(x);
    EXPECT_EQ(down, "l5l4l3l1");
}

TEST_F(LayerTest, AllPicturesCountTogether)
{
    AddNamed(2);
    BGPicNode *other = NewPicture(2);
    Add(OBJ_BRUSH, nullptr, 0, 0, 10, 10, other);
    EXPECT_EQ(layer_CountAllLayers(), 3);
    // Deleting a picture takes its layers along, so the total falls from 3 to 2.
    bgpic_DeleteBGPic(L, other);
    EXPECT_EQ(layer_CountAllLayers(), 2);
}

TEST_F(LayerTest, NamesAreFoundWithoutRegardToCaseInBothEncodings)
{
    // In ISO 8859-1 the bytes C3 A4 are two characters, so the last name does not match the single
    // character C4. "Bo" shows that the beginning of a name is not enough. A position of 0 means
    // not found.
    const struct {
        Encoding enc;
        const char *stored, *asked;
        int32_t position;
    } cases[] = {
        {ENCODING_UTF8, "\xC3\x84pfel", "\xC3\xA4PFEL", 2},  // Äpfel / äPFEL
        {ENCODING_UTF8, "Box", "bOX", 2},
        {ENCODING_UTF8, "Box", "Bo", 0},
        {ENCODING_ISO8859_1, "\xC4pfel", "\xE4PFEL", 2},
        {ENCODING_ISO8859_1, "\xC4pfel", "\xC3\xA4pfel", 0},
    };
    for (const auto &c : cases) {
        // Set before the names are stored and looked up, because it decides how their bytes are
        // folded to one case.
        chr_SetEncoding(c.enc);
        // A layer in front of the list makes the expected position 2, so a lookup that just
        // returned the first layer would fail.
        Add(OBJ_BOX, "first");
        Add(OBJ_BOX, c.stored);
        EXPECT_EQ(layer_FindLayerByName(Target(), c.asked), c.position) << c.asked;
        // NULL asks the current picture.
        EXPECT_EQ(layer_FindLayerByName(nullptr, c.asked), c.position) << c.asked;
        layer_FreeAllLayers(L, picture, 0, 0);
    }
}

// Callers get a position that may not exist and must check it against the list themselves.
TEST_F(LayerTest, TheLayerArgumentIsANumberWithoutRangeCheckOrAName)
{
    AddNamed(3);
    const struct {
        const char *what;
        std::function<void(VMState *)> push;
        int32_t position;  // when no error
        int error;
        const char *text;
    } cases[] = {
        {"2", [](VMState *S) { vm_PushNumber(S, 2); }, 2, 0, nullptr},
        {"beyond", [](VMState *S) { vm_PushNumber(S, 17); }, 17, 0, nullptr},
        {"2.9", [](VMState *S) { vm_PushNumber(S, 2.9); }, 2, 0, nullptr},
        {"1e10", [](VMState *S) { vm_PushNumber(S, 1e10); }, INT32_MAX, 0, nullptr},
        {"-1e10", [](VMState *S) { vm_PushNumber(S, -1e10); }, INT32_MIN, 0, nullptr},
        {"name", [](VMState *S) { vm_PushCString(S, "L3"); }, 3, 0, nullptr},
        {"missing", [](VMState *S) { vm_PushCString(S, "x"); }, 0, ERR_FINDLAYER,
         "Cannot find layer \"x\" in current BGPic!"},
        {"boolean", [](VMState *S) { vm_PushBoolean(S, 1); }, 0, ERR_STRORNUM,
         "String or number expected in argument 1!"},
    };
    for (const auto &c : cases) {
        // A value that no case expects, so a position that was not written cannot pass for a right
        // one.
        int32_t got = -12345;
        std::string text;
        // The error is raised and not returned, so the call runs under Protected, which hands back
        // its code and text.
        const int err = Protected(c.push, [&](VMState *S) { got = layer_GetLayerArg(S, 1, Target()); }, &text);
        EXPECT_EQ(err, c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(text, c.text) << c.what;
        } else {
            EXPECT_EQ(got, c.position) << c.what;
        }
    }
}

TEST_F(LayerTest, ALayerFieldReadsLikeTheArgumentAndRefusesOtherTypes)
{
    AddNamed(2);
    const struct {
        const char *what;
        std::function<void(VMState *)> value;  // pushes the field's value
        int32_t ret, position;
        int error;
    } cases[] = {
        {"absent", [](VMState *S) { vm_PushNil(S); }, 0, -1, 0},
        {"number", [](VMState *S) { vm_PushNumber(S, 9); }, 1, 9, 0},
        {"name", [](VMState *S) { vm_PushCString(S, "l2"); }, 1, 2, 0},
        {"unknown", [](VMState *S) { vm_PushCString(S, "zz"); }, 0, 0, ERR_FINDLAYER},
        {"table", [](VMState *S) { vm_NewTable(S); }, 0, 0, ERR_WRONGUSAGE},
        {"boolean", [](VMState *S) { vm_PushBoolean(S, 0); }, 0, 0, ERR_WRONGUSAGE},
    };
    for (const auto &c : cases) {
        int32_t ret = -1, position = -1;
        uint32_t found = 0;
        const int err = Protected(
            [&](VMState *S) {
                // Builds a table with the single field "id". Storing nil leaves the field out,
                // which makes the "absent" case.
                vm_NewTable(S);
                vm_PushCString(S, "id");
                c.value(S);
                vm_SetTable(S, -3);
            },
            [&](VMState *S) {
                ret = layer_GetLayerField(S, 1, "id", &position, &found);
                // The stack is as it was.
                EXPECT_EQ(vm_GetTop(S), 1) << c.what;
            });
        EXPECT_EQ(err, c.error) << c.what;
        // After an error the outputs have no defined value to compare.
        if (c.error)
            continue;
        EXPECT_EQ(ret, c.ret) << c.what;
        EXPECT_EQ(position, c.position) << c.what;
        EXPECT_EQ(found, c.ret ? 1u : 0u) << c.what;
    }
}

TEST_F(LayerTest, ALayerOrAGroupIsWalkedMemberByMember)
{
    std::vector<mvLayer *> l = AddNamed(5);
    // "g" and "G" are one group, so it has the members 2 and 5.
    ASSERT_EQ(layer_AddGroup(l[1], "g"), 0);
    ASSERT_EQ(layer_AddGroup(l[4], "G"), 0);
    ASSERT_EQ(layer_AddGroup(l[2], "solo"), 0);
    struct Step {
        int32_t member;  // asked
        int32_t layer;   // position returned, 0 for an error
        int32_t next;    // member index handed back
        uint32_t more;
    };
    const struct {
        const char *what;
        std::function<void()> push;
        std::vector<Step> steps;
        int error;
    } cases[] = {
        {"number", [this] { vm_PushNumber(L, 3); }, {{0, 3, -1, 0}}, 0},
        {"layer name", [this] { vm_PushCString(L, "L4"); }, {{0, 4, -1, 0}}, 0},
        {"group at 2 and 5", [this] { vm_PushCString(L, "g"); }, {{0, 2, 1, 1}, {1, 5, -1, 1}}, 0},
        {"group of one", [this] { vm_PushCString(L, "SOLO"); }, {{0, 3, -1, 0}}, 0},
        {"unknown", [this] { vm_PushCString(L, "none"); }, {{0, 0, 0, 0}}, ERR_FINDLAYER},
        {"nil", [this] { vm_PushNil(L); }, {{0, 0, 0, 0}}, ERR_STRORNUM},
        {"zero", [this] { vm_PushNumber(L, 0); }, {{0, 0, 0, 0}}, ERR_LAYERRANGE},
        {"beyond", [this] { vm_PushNumber(L, 6); }, {{0, 0, 0, 0}}, ERR_LAYERRANGE},
    };
    for (const auto &c : cases) {
        vm_SetTop(L, 0);
        c.push();
        for (const Step &s : c.steps) {
            mvLayer *got = nullptr;
            int32_t member = s.member;
            // Neither 0 nor 1, so the check below fails if the function does not write it.
            uint32_t more = 7;
            const int32_t err = layer_GetLayerOrGroup(L, 1, Target(), &got, &member, &more);
            EXPECT_EQ(err, c.error) << c.what;
            if (c.error)
                continue;
            EXPECT_EQ(got, l[s.layer - 1]) << c.what << " member " << s.member;
            EXPECT_EQ(member, s.next) << c.what << " member " << s.member;
            EXPECT_EQ(more, s.more) << c.what << " member " << s.member;
        }
    }
    vm_SetTop(L, 0);
}

TEST_F(LayerTest, MovingToAStackingPositionRelinksOnlyWhenThereIsSomethingToDo)
{
    const struct {
        int32_t which;  // 0-based position of the layer moved
        int32_t z;
        uint32_t moved;
        const char *order;
    } cases[] = {
        {0, 1, 0, "abcd"},  // the backmost to the back
        {3, 0, 0, "abcd"},  // the frontmost to the front
        {0, 0, 1, "bcda"}, {3, 1, 1, "dabc"}, {1, 3, 1, "acbd"}, {2, 2, 1, "acbd"},
        {1, 9, 1, "acdb"},  // beyond the list: last
        {1, 2, 1, "abcd"},  // its own position still counts as done
    };
    for (const auto &c : cases) {
        // Each case needs the order "abcd" to start from, since the one before may have changed
        // it.
        layer_FreeAllLayers(L, picture, 0, 0);
        std::vector<mvLayer *> l;
        for (const char *n : {"a", "b", "c", "d"})
            l.push_back(Add(OBJ_BOX, n));
        EXPECT_EQ(layer_MoveToPosition(l[c.which], c.z), c.moved) << c.which << " to " << c.z;
        EXPECT_EQ(Order(), c.order) << c.which << " to " << c.z;
        EXPECT_EQ(layer_CountLayers(picture), 4);
    }
}

TEST_F(LayerTest, AFrontLayersBorderAndShadowCoverTheLayerBehind)
{
    // The back layer ends at column 9 and the front one starts at 12, so columns 10 and 11 are
    // free and the two do not touch.
    mvLayer *back = Add(OBJ_BOX, "back", 0, 0, 10, 10);
    mvLayer *front = Add(OBJ_BOX, "front", 12, 0, 10, 10);
    EXPECT_EQ(layer_IsUncovered(Target(), back), 1u);
    front->border.enabled = 1;
    // A border of 3 reaches from column 12 to column 9, the last one of the layer behind. A border
    // of 2 would stop at 10.
    front->border.size = 3;
    EXPECT_EQ(layer_IsUncovered(Target(), back), 0u);
    front->border.enabled = 0;
    front->shadow.enabled = 1;
    // The size alone would reach column 10, one short, so the size cannot be all that counts for a
    // shadow.
    front->shadow.size = 2;
    front->shadow.radius = 1.0;
    EXPECT_EQ(layer_IsUncovered(Target(), back), 0u);
    // Hidden and selection-pending layers cover nothing; nothing is in front of the frontmost.
    front->hidden = 1;
    EXPECT_EQ(layer_IsUncovered(Target(), back), 1u);
    // Shown again before the next flag is set, so that each flag is seen to work by itself.
    front->hidden = 0;
    front->selectionPending = 1;
    EXPECT_EQ(layer_IsUncovered(Target(), back), 1u);
    EXPECT_EQ(layer_IsUncovered(Target(), front), 1u);
    // Corners are inclusive: a plain front layer touching the last column covers.
    mvLayer *touching = Add(OBJ_BOX, "touch", 9, 9, 5, 5);
    (void)touching;
    // The front layer is still pending and covers nothing, so this result comes from the new
    // layer, which shares just the pixel 9,9 with the back one.
    EXPECT_EQ(layer_IsUncovered(Target(), back), 0u);
}

TEST_F(LayerTest, KindsAnswerForShapesPensAndMerging)
{
    mvLayer *box = Add(OBJ_BOX);
    mvLayer *brush = Add(OBJ_BRUSH);
    mvLayer *merged = Add(OBJ_MERGED);
    // For a merged layer data[0] holds the address of its MergedLayerData. The member and the
    // count are filled in by hand instead of merging.
    auto *m = reinterpret_cast<MergedLayerData *>(merged->data[0]);
    m->members[0] = box;
    m->memberCount = 1;
    // Membership is found through the merged layer's list. The merged layer is not a member of
    // itself.
    EXPECT_EQ(layer_IsMergeMember(box), 1u);
    EXPECT_EQ(layer_IsMergeMember(brush), 0u);
    EXPECT_EQ(layer_IsMergeMember(merged), 0u);
    for (int32_t k : std::initializer_list<int32_t>{OBJ_BOX, OBJ_CIRCLE, OBJ_ELLIPSE, OBJ_POLYGON, OBJ_ARC, OBJ_VECTORPATH})
        EXPECT_EQ(layer_IsShapeType(k), 1u) << k;
    // A line is drawn but does not count as a shape.
    for (int32_t k : std::initializer_list<int32_t>{OBJ_LINE, OBJ_BRUSH, OBJ_TEXTOUT, OBJ_MERGED})
        EXPECT_EQ(layer_IsShapeType(k), 0u) << k;
    EXPECT_EQ(layer_CanDrawWithPens(L, box, 0), 1u);
    EXPECT_EQ(layer_CanDrawWithPens(L, brush, 1), 0u);
    // A text without a font cannot be redrawn with pens.
    mvLayer *text = Add(OBJ_TEXTOUT);
    EXPECT_EQ(layer_CanDrawWithPens(L, text, 0), 0u);
}
