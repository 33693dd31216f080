// Names and groups: one name space without regard to case, the group blocks, and changes that
// are all or nothing.
#include "layer_fixture.h"

#include "vm/err/err_codes.h"

using layertest::LayerTest;

namespace {

// Gives the list as raw bytes, inner nulls and the closing empty string included, so that two
// lists can be compared whole. "a\0b\0\0" takes n from 0 to 2 to 4 and gives 5 bytes; an empty
// list gives 1.
std::string Block(const char *list)
{
    if (!list)
        return "<null>";
    size_t n = 0;
    while (list[n])
        n += std::strlen(list + n) + 1;
    return std::string(list, n + 1);
}

}  // namespace

TEST_F(LayerTest, NamesAreRefusedWhenTooLongOrTakenByANameOrAGroup)
{
    mvLayer *a = Add(OBJ_BOX, "Alpha");
    ASSERT_EQ(layer_AddGroup(a, "Team"), 0);
    mvLayer *b = Add(OBJ_BOX);
    // b carries over from row to row: the refusals come first, then the longest name allowed, 255
    // characters, which "Beta" then replaces.
    const struct {
        std::string name;
        int32_t error;
    } cases[] = {
        {std::string(256, 'n'), ERR_NAMETOOLONG},
        {"alpha", ERR_NAMEUSED},
        {"ALPHA", ERR_NAMEUSED},
        {"team", ERR_NAMEUSED},
        {std::string(255, 'n'), 0},
        {"Beta", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(layer_CheckName(c.name.c_str()), c.error) << c.name.size();
        // The pointer shows that a refusal kept the same buffer, and the copied text that nothing
        // was written into it.
        char *before = b->name;
        const std::string kept = before ? before : "";
        EXPECT_EQ(layer_SetName(b, c.name.c_str()), c.error) << c.name.size();
        if (c.error) {
            EXPECT_EQ(b->name, before);
            EXPECT_EQ(std::string(b->name ? b->name : ""), kept);
        } else {
            EXPECT_STREQ(b->name, c.name.c_str());
        }
    }
}

TEST_F(LayerTest, AGroupNamedLikeALayerIsRefusedAndAGroupAlreadyThereChangesNothing)
{
    Add(OBJ_BOX, "Alpha");
    mvLayer *b = Add(OBJ_BOX);
    EXPECT_EQ(Block(b->groups), "<null>");
    EXPECT_EQ(layer_AddGroup(b, "aLPHA"), ERR_GROUPNAMEUSED);
    EXPECT_EQ(b->groups, nullptr);
    ASSERT_EQ(layer_AddGroup(b, "a"), 0);
    ASSERT_EQ(layer_AddGroup(b, "b"), 0);
    EXPECT_EQ(Block(b->groups), std::string("a\0b\0\0", 5));
    // Adding "B" to a layer already in "b" succeeds without a new block, so the pointer must stay
    // as well as the bytes.
    char *block = b->groups;
    EXPECT_EQ(layer_AddGroup(b, "B"), 0);
    EXPECT_EQ(b->groups, block);
    EXPECT_EQ(Block(b->groups), std::string("a\0b\0\0", 5));
    // Neither a layer nor another group may take a group's name afterwards.
    EXPECT_EQ(layer_CheckName("A"), ERR_NAMEUSED);
}

TEST_F(LayerTest, NameListsCopyWholeAndPushInOrder)
{
    // size counts the null that closes the list: "one", "two" and "three" take 4 + 4 + 6 bytes,
    // and the closing null makes 15. A null list is copied as an empty list of 1 byte.
    const struct {
        const char *list;
        size_t size;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 1, {}},
        {"\0", 1, {}},
        {"a\0\0", 3, {"a"}},
        {"one\0two\0three\0\0", 15, {"one", "two", "three"}},
    };
    for (const auto &c : cases) {
        char *copy = layer_CopyNameList(c.list);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Block(copy).size(), c.size);
        if (c.list) {
            EXPECT_EQ(Block(copy), Block(c.list));
        }
        vm_NewTable(L);
        layer_PushGroups(L, copy);
        // Names are stored from index 0, and the loop runs one past the last to find nil there.
        // The table is at stack index 1 because the stack is cleared after each row.
        for (size_t i = 0; i <= c.names.size(); ++i) {
            vm_RawGetIndex(L, 1, static_cast<int>(i));
            if (i < c.names.size()) {
                EXPECT_EQ(aux_test::Text(L, -1), c.names[i]);
            } else {
                EXPECT_EQ(vm_Type(L, -1), VT_NIL);
            }
            vm_Pop(L, 1);
        }
        vm_SetTop(L, 0);
        os_Free(copy);
    }
}

TEST_F(LayerTest, ALackOfMemoryLeavesNameAndGroupsAsTheyWere)
{
    mvLayer *a = Add(OBJ_BOX, "old");
    ASSERT_EQ(layer_AddGroup(a, "g"), 0);
    char *name = a->name;
    char *groups = a->groups;
    // Armed afresh before each call, so that the first allocation inside it fails.
    os_FailNthAlloc(1);
    EXPECT_EQ(layer_SetName(a, "new"), ERR_MEM);
    EXPECT_EQ(a->name, name);
    EXPECT_STREQ(a->name, "old");
    os_FailNthAlloc(1);
    EXPECT_EQ(layer_AddGroup(a, "h"), ERR_MEM);
    EXPECT_EQ(a->groups, groups);
    EXPECT_EQ(Block(a->groups), std::string("g\0\0", 3));
    os_FailNthAlloc(1);
    EXPECT_EQ(layer_CopyNameList(groups), nullptr);
    os_FailNthAlloc(0);
}
