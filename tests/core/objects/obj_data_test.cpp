// Object-data lists as libraries use them: references into the VM registry made, shared and
// released; copies that fail leave nothing behind.
#include <set>
#include <string>
#include <vector>

#include "obj_fixture_test.h"

using objtest::Text;

namespace {

// Gives each test an empty list and helpers that look at the registry directly, so a leaked or
// lost reference shows up as a wrong count of slots.
class ObjData : public ObjLib {
protected:
    ObjectDataEntry *list = nullptr;

    // The list is freed before the base class tears down, because releasing its references needs
    // the VM.
    void TearDown() override
    {
        obj_FreeDataList(L, list);
        list = nullptr;
        ObjLib::TearDown();
    }
    // obj_SetData reads the value at the top of the stack and leaves it there, so the helper pops
    // it to keep the stack level.
    void Set(ObjectDataEntry **l, const char *key, const char *value)
    {
        vm_PushCString(L, value);
        ASSERT_EQ(obj_SetData(L, l, key, -1), 0);
        vm_Pop(L, 1);
    }
    // Fetches the value through its reference and copies the text before popping it. Other types
    // are shown by name in angle brackets, such as "<nil>".
    std::string Value(const ObjectDataEntry *e)
    {
        vm_RawGetIndex(L, VM_REGISTRYINDEX, e->valueRef);
        std::string s = vm_Type(L, -1) == VT_STRING ? Text(L, -1) : "<" + std::string(vm_TypeName(vm_Type(L, -1))) + ">";
        vm_Pop(L, 1);
        return s;
    }
    std::vector<std::string> Dump(const ObjectDataEntry *l)
    {
        std::vector<std::string> out;
        for (; l; l = l->next)
            out.push_back(std::string(l->key) + "=" + Value(l));
        return out;
    }
    // How many registry slots hold one of the test's values: references that were released hold
    // free-list links instead.
    int LiveValueSlots()
    {
        int n = 0;
        // Scans slots 1 to 199 and counts strings that begin with "val", so the values used in
        // these tests must start that way.
        for (int i = 1; i < 200; i++) {
            vm_RawGetIndex(L, VM_REGISTRYINDEX, i);
            if (vm_Type(L, -1) == VT_STRING && Text(L, -1).rfind("val", 0) == 0)
                n++;
            vm_Pop(L, 1);
        }
        return n;
    }
};

TEST_F(ObjData, SetFindsKeysWithoutRegardToCaseAndAppendsNewOnes)
{
    Set(&list, "Name", "val1");
    Set(&list, "size", "val2");
    Set(&list, "NAME", "val3");  // replaces, keeps the first spelling and place
    EXPECT_EQ(Dump(list), (std::vector<std::string>{"Name=val3", "size=val2"}));
    // Replacing a value must release the old reference; otherwise "val1" would make this 3.
    EXPECT_EQ(LiveValueSlots(), 2);
    ASSERT_NE(obj_FindData(list, "SIZE"), nullptr);
    // The whole key must match; a prefix is not enough.
    EXPECT_EQ(obj_FindData(list, "siz"), nullptr);
    // The key is a copy held inside the entry.
    EXPECT_EQ(list->key, reinterpret_cast<char *>(list + 1));
}

TEST_F(ObjData, CaseFoldingFollowsTheCurrentEncoding)
{
    // The encoding is global, so the test puts the saved one back at the end.
    Encoding saved = chr_GetEncoding();
    chr_SetEncoding(ENCODING_ISO8859_1);
    Set(&list, "\xC4rger", "val1");  // "Ärger" in ISO-8859-1
    // C4 and E4 are the upper and lower case of one letter in ISO-8859-1. In UTF-8 the pair is two
    // bytes long, so folding byte by byte would miss it.
    EXPECT_NE(obj_FindData(list, "\xE4RGER"), nullptr);
    chr_SetEncoding(ENCODING_UTF8);
    Set(&list, "\xC3\x96l", "val2");  // "Öl" in UTF-8
    EXPECT_NE(obj_FindData(list, "\xC3\xB6L"), nullptr);
    chr_SetEncoding(saved);
}

TEST_F(ObjData, ANilValueIsKeptAsNil)
{
    vm_PushNil(L);
    ASSERT_EQ(obj_SetData(L, &list, "empty", -1), 0);
    vm_Pop(L, 1);
    ASSERT_NE(list, nullptr);
    // Nil takes no registry slot but a fixed reference. The entry itself remains, so setting nil
    // does not remove a key.
    EXPECT_EQ(list->valueRef, AUX_REFNIL);
    EXPECT_EQ(Value(list), "<nil>");
}

TEST_F(ObjData, ClearTakesOneKeyOrAll)
{
    Set(&list, "a", "val1");
    Set(&list, "b", "val2");
    Set(&list, "c", "val3");
    EXPECT_EQ(obj_ClearData(L, &list, "B"), 0);
    EXPECT_EQ(Dump(list), (std::vector<std::string>{"a=val1", "c=val3"}));
    EXPECT_EQ(LiveValueSlots(), 2);
    // A missing key is an error, and its name is kept for the error message.
    EXPECT_EQ(obj_ClearData(L, &list, "zz"), ERR_FINDOBJECTDATA);
    EXPECT_EQ(objtest::ErrorText(ERR_FINDOBJECTDATA), "Data item \"zz\" not found in specified object!");
    // A null key clears the whole list, and the caller's pointer becomes null.
    EXPECT_EQ(obj_ClearData(L, &list, nullptr), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(LiveValueSlots(), 0);
}

TEST_F(ObjData, CopyListMakesItsOwnReferences)
{
    Set(&list, "a", "val1");
    Set(&list, "b", "val2");
    ObjectDataEntry *copy = nullptr;
    ASSERT_EQ(obj_CopyDataList(L, list, &copy), 0);
    EXPECT_EQ(Dump(copy), Dump(list));
    EXPECT_NE(copy->valueRef, list->valueRef);
    EXPECT_NE(copy->key, list->key);
    // Two entries in each list, each with its own reference, make four slots although the values
    // are equal.
    EXPECT_EQ(LiveValueSlots(), 4);

    // The original goes; the copy's values stay alive through a collection.
    obj_FreeDataList(L, list);
    list = nullptr;
    EXPECT_EQ(LiveValueSlots(), 2);
    vm_SetGCThreshold(L, 0);
    EXPECT_EQ(Dump(copy), (std::vector<std::string>{"a=val1", "b=val2"}));
    obj_FreeDataList(L, copy);
    EXPECT_EQ(LiveValueSlots(), 0);

    ObjectDataEntry sentinel{};
    // Starting from a non-null pointer shows that copying an empty list really writes null.
    ObjectDataEntry *none = &sentinel;
    ASSERT_EQ(obj_CopyDataList(L, nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
}

// Fails the allocation numbered failAt (from 0), counting from when it is installed.
int g_allocs = 0;
// With -1 no allocation fails, since the count starts at 0.
int g_failAt = -1;
// Counts the failing call too, so exactly one allocation fails and later ones succeed.
void *FailingAlloc(uint32_t size)
{
    if (g_allocs++ == g_failAt)
        return nullptr;
    return calloc(1, size);
}

TEST_F(ObjData, AFailedCopyFreesItsPartAndLeavesOutAlone)
{
    Set(&list, "a", "val1");
    Set(&list, "b", "val2");
    Set(&list, "c", "val3");
    ObjectDataEntry sentinel{};
    ObjectDataEntry *out = &sentinel;
    g_allocs = 0;
    // An entry takes one allocation, so two entries are copied before the third fails.
    g_failAt = 2;
    obj_SetAllocFunc(FailingAlloc);
    EXPECT_EQ(obj_CopyDataList(L, list, &out), ERR_MEM);
    obj_SetAllocFunc(nullptr);
    // The output is set after the whole copy has succeeded, so the caller never sees a partial
    // list.
    EXPECT_EQ(out, &sentinel);
    // The two references the partial copy made are given back.
    EXPECT_EQ(LiveValueSlots(), 3);
    EXPECT_EQ(Dump(list), (std::vector<std::string>{"a=val1", "b=val2", "c=val3"}));
}

TEST_F(ObjData, MergeOverwritesOrKeepsAndAppendsTheRest)
{
    ObjectDataEntry *dst = nullptr;
    Set(&list, "a", "val-a");
    Set(&list, "B", "val-b");
    Set(&list, "c", "val-c");
    Set(&dst, "b", "val-old");
    Set(&dst, "x", "val-x");

    // With 0 the destination keeps its value for a key it already has. "B" matches "b" without
    // regard to case, so just "a" and "c" are appended.
    ASSERT_EQ(obj_CopyData(L, list, &dst, 0), 0);
    EXPECT_EQ(Dump(dst), (std::vector<std::string>{"b=val-old", "x=val-x", "a=val-a", "c=val-c"}));
    // With 1 the value of "b" is replaced, while its spelling and place stay.
    ASSERT_EQ(obj_CopyData(L, list, &dst, 1), 0);
    EXPECT_EQ(Dump(dst), (std::vector<std::string>{"b=val-b", "x=val-x", "a=val-a", "c=val-c"}));
    // Three values of the source, four of the destination, nothing else held.
    EXPECT_EQ(LiveValueSlots(), 7);
    obj_FreeDataList(L, dst);
}

TEST_F(ObjData, MergeIntoItselfKeepsEveryValue)
{
    Set(&list, "a", "val1");
    Set(&list, "b", "val2");
    // Source and destination entries are the same here, so releasing the old reference before
    // fetching the value would lose it.
    ASSERT_EQ(obj_CopyData(L, list, &list, 1), 0);
    EXPECT_EQ(Dump(list), (std::vector<std::string>{"a=val1", "b=val2"}));
    EXPECT_EQ(LiveValueSlots(), 2);
}

TEST_F(ObjData, AMergeThatRunsOutOfMemoryKeepsWhatItMade)
{
    ObjectDataEntry *dst = nullptr;
    Set(&list, "a", "val1");
    Set(&list, "b", "val2");
    Set(&list, "c", "val3");
    g_allocs = 0;
    // The first entry is made and the second fails. Unlike a failed copy, a merge keeps what it
    // has already added.
    g_failAt = 1;
    obj_SetAllocFunc(FailingAlloc);
    EXPECT_EQ(obj_CopyData(L, list, &dst, 1), ERR_MEM);
    obj_SetAllocFunc(nullptr);
    EXPECT_EQ(Dump(dst), (std::vector<std::string>{"a=val1"}));
    // Three values of the source and the one that was merged.
    EXPECT_EQ(LiveValueSlots(), 4);
    obj_FreeDataList(L, dst);
}

TEST_F(ObjData, FreeingWithoutAVMOnlyFreesTheEntries)
{
    // At shutdown the VM may be gone already; the entries still go (LeakSanitizer watches).
    Set(&list, "a", "val1");
    ObjectDataEntry *copy = nullptr;
    ASSERT_EQ(obj_CopyDataList(L, list, &copy), 0);
    obj_FreeDataList(nullptr, copy);
    // Without a VM the copy's reference cannot be released, so its slot still counts beside that
    // of the original.
    EXPECT_EQ(LiveValueSlots(), 2);
}

} // namespace
