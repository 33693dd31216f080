// The type chain and the lookups over every registered list, without a VM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/obj.h"
#include "core/objects/obj_internal.h"
#include "vm/err/err_codes.h"

namespace {

// Registers types whose list heads are local variables, then checks the order of the record chain,
// the numbers given to plugins, failed allocations and the lookups that walk the lists. The chain
// is shared by the whole process, so the fixture empties it after each test. Nodes live in a
// vector owned by the test and are linked by address, which means the vector must not grow beyond
// its reserved size.
struct Node {
    ObjectNode h;
};

class Registry : public ::testing::Test {
protected:
    // Frees the chain and puts the default allocator back even when an assertion ended the test
    // early.
    void TearDown() override
    {
        obj_FreeTypeRegistry();
        obj_SetAllocFunc(nullptr);
    }
    // Gives the names in chain order, so a comparison checks sorting as well as content.
    static std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next)
            out.push_back(r->name);
        return out;
    }
    // Appends a node to a list, as a library does.
    static ObjectNode *Add(std::vector<Node> &store, ObjectNode **head, int32_t type, int32_t id, bool automatic)
    {
        // If this made the vector reallocate, the links, heads and handles already pointing into
        // it would dangle; callers reserve room first.
        store.push_back(Node{});
        ObjectNode *n = &store.back().h;
        n->type = type;
        n->id = automatic ? 0 : id;
        // An automatic node is identified by its own address and keeps id 0; a numbered node has a
        // null handle.
        n->handle = automatic ? n : nullptr;
        // Walking the links instead of the nodes lets an empty list and a filled one take the same
        // path.
        ObjectNode **link = head;
        while (*link)
            link = &(*link)->next;
        *link = n;
        return n;
    }
};

TEST_F(Registry, NamesSortInByteOrderAndEqualNamesKeepTheirOrder)
{
    ObjectNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(obj_RegisterType(70, "Zeta", &a, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(obj_RegisterType(71, "alpha", &b, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(obj_RegisterType(72, "Beta", &c, nullptr, nullptr, nullptr), 0);
    // Upper-case letters have lower byte values than lower-case ones, so "Zeta" comes before
    // "alpha".
    EXPECT_EQ(Names(), (std::vector<std::string>{"Beta", "Zeta", "alpha"}));

    ASSERT_EQ(obj_RegisterType(73, "Beta", &d, nullptr, nullptr, nullptr), 0);
    std::vector<int32_t> ids;
    for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next)
        ids.push_back(r->typeId);
    // The second "Beta", 73, goes behind the first, 72.
    EXPECT_EQ(ids, (std::vector<int32_t>{72, 73, 70, 71}));
    EXPECT_EQ(obj_CountTypes(), 4);
}

TEST_F(Registry, RecordKeepsWhatWasGiven)
{
    ObjectNode *head = nullptr;
    int owner = 0;
    auto attr = [](VMState *, int32_t, ObjectId *) -> int32_t { return 0; };
    int32_t id = -1;
    ASSERT_EQ(obj_RegisterType(3, "Brushes", &head, attr, &id, &owner), 0);
    EXPECT_EQ(id, 3);
    const ObjectTypeRecord *r = obj_GetTypeRegistry();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "Brushes");
    EXPECT_EQ(r->typeId, 3);
    EXPECT_EQ(r->owner, &owner);
    // The plus turns the captureless lambda into the function pointer that the record stores.
    EXPECT_EQ(r->getAttribute, +attr);
    // The record holds the address of the head, not its value, so objects added after registration
    // are found too.
    EXPECT_EQ(r->listHead, &head);

    // Names are cut to 63 characters; a missing name is empty and sorts first.
    ASSERT_EQ(obj_RegisterType(4, std::string(100, 'x').c_str(), &head, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(obj_RegisterType(5, nullptr, &head, nullptr, nullptr, nullptr), 0);
    // The 100-character name comes back as 63, and "Brushes" precedes it because B sorts before x.
    EXPECT_EQ(Names(), (std::vector<std::string>{"", "Brushes", std::string(63, 'x')}));
}

TEST_F(Registry, PluginTypesAreNumberedFrom67)
{
    ObjectNode *head = nullptr;
    int32_t first = 0, second = 0;
    ASSERT_EQ(obj_RegisterType(0, "Plug A", &head, nullptr, &first, &head), 0);
    // Negative ids ask for a number just as 0 does.
    ASSERT_EQ(obj_RegisterType(-4, "Plug B", &head, nullptr, &second, &head), 0);
    EXPECT_EQ(first, 67);
    EXPECT_EQ(second, 68);
    // A built-in id in between does not take a number.
    ASSERT_EQ(obj_RegisterType(21, "Displays", &head, nullptr, nullptr, nullptr), 0);
    // The number is the return value here, and it is 69 although 21 was registered after 68.
    EXPECT_EQ(obj_RegisterPluginType("Plug C", &head, nullptr, &head), 69);

    // After shutdown the numbering starts again.
    obj_FreeTypeRegistry();
    EXPECT_EQ(obj_GetTypeRegistry(), nullptr);
    EXPECT_EQ(obj_RegisterPluginType("Plug D", &head, nullptr, &head), 67);
}

TEST_F(Registry, OutOfMemoryLeavesTheRegistryAsItWas)
{
    ObjectNode *head = nullptr;
    ASSERT_EQ(obj_RegisterType(3, "Brushes", &head, nullptr, nullptr, nullptr), 0);
    obj_SetAllocFunc([](uint32_t) -> void * { return nullptr; });
    int32_t id = -1;
    // The code reports the failure and the id variable keeps its -1.
    EXPECT_EQ(obj_RegisterType(0, "Plug", &head, nullptr, &id, nullptr), ERR_MEM);
    EXPECT_EQ(id, -1);
    // This function returns the id itself, so 0 stands for failure.
    EXPECT_EQ(obj_RegisterPluginType("Plug", &head, nullptr, nullptr), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Brushes"}));
    obj_SetAllocFunc(nullptr);
    // No number was used up by the failures.
    EXPECT_EQ(obj_RegisterPluginType("Plug", &head, nullptr, nullptr), 67);
}

TEST_F(Registry, FindMatchesTypeIdAndHandle)
{
    std::vector<Node> store;
    // Enough for the four nodes below, whose addresses are kept in the lists and in the expected
    // results.
    store.reserve(16);
    ObjectNode *brushes = nullptr, *others = nullptr;
    ASSERT_EQ(obj_RegisterType(3, "Brushes", &brushes, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(obj_RegisterType(53, "Timers", &others, nullptr, nullptr, nullptr), 0);
    ObjectNode *b1 = Add(store, &brushes, 3, 1, false);
    ObjectNode *autoBrush = Add(store, &brushes, 3, 0, true);
    ObjectNode *t1 = Add(store, &others, 53, 1, false);
    // A list may hold a node of another type; lookups go by the node's own type.
    ObjectNode *stray = Add(store, &others, 3, 9, false);

    struct Case {
        int32_t type;
        ObjectId id;
        ObjectNode *want;
    } cases[] = {
        {3, {1, nullptr}, b1},
        {53, {1, nullptr}, t1},
        {3, {0, autoBrush}, autoBrush},
        {3, {9, nullptr}, stray},
        {3, {0, nullptr}, nullptr},        // the automatic node's id alone does not match
        {3, {1, autoBrush}, nullptr},      // nor its handle with another id
        {3, {1, b1}, nullptr},             // a numeric node with a handle asked for
        {53, {0, autoBrush}, nullptr},     // the right node under the wrong type
        {4, {1, nullptr}, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(obj_FindObject(c.type, &c.id), c.want) << c.type << "/" << c.id.id << "/" << c.id.handle;

    EXPECT_EQ(obj_FindObjectByHandle(autoBrush), autoBrush);
    // b1 is in a list, but its handle is null, so its address does not find it.
    EXPECT_EQ(obj_FindObjectByHandle(b1), nullptr);
    // Numbered nodes have null handles, so a null argument must be refused instead of matching the
    // first of them.
    EXPECT_EQ(obj_FindObjectByHandle(nullptr), nullptr);
    // Counting goes by the node's type across the lists: b1, autoBrush and the stray one from the
    // "Timers" list.
    EXPECT_EQ(obj_CountObjects(3), 3);
    EXPECT_EQ(obj_CountObjects(53), 1);
    EXPECT_EQ(obj_CountObjects(4), 0);
}

TEST_F(Registry, FirstRecordInNameOrderWinsALookupByType)
{
    std::vector<Node> store;
    store.reserve(4);
    ObjectNode *late = nullptr, *early = nullptr;
    // Registered second, but its name sorts first.
    ASSERT_EQ(obj_RegisterType(80, "Zed", &late, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(obj_RegisterType(80, "Abc", &early, nullptr, nullptr, nullptr), 0);
    ObjectNode *inLate = Add(store, &late, 80, 5, false);
    ObjectNode *inEarly = Add(store, &early, 80, 5, false);
    ObjectId id{5, nullptr};
    // Both nodes are type 80 with id 5; the search stops at the first hit, and "Abc" is walked
    // before "Zed".
    EXPECT_EQ(obj_FindObject(80, &id), inEarly);
    EXPECT_NE(inLate, inEarly);
    // Counting does not stop at the first record, so both lists contribute.
    EXPECT_EQ(obj_CountObjects(80), 2);
}

TEST_F(Registry, RecordsWithoutAListAreSkipped)
{
    ASSERT_EQ(obj_RegisterType(64, "Console windows", nullptr, nullptr, nullptr, nullptr), 0);
    ObjectId id{1, nullptr};
    EXPECT_EQ(obj_FindObject(64, &id), nullptr);
    EXPECT_EQ(obj_CountObjects(64), 0);
    // The address of id is just a non-null pointer, so the search really walks the chain and meets
    // the record without a list.
    EXPECT_EQ(obj_FindObjectByHandle(&id), nullptr);
}

} // namespace
