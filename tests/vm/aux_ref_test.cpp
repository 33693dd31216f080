// References, stored sizes, named metatables and metamethod helpers.
#include <string>

#include "aux_helpers_test.h"

using aux_test::Text;

namespace {

// Exercises the helpers that keep values in tables under integer references, along with stored
// table sizes, named metatables and metamethod lookups. A reference is a key in the table it was
// made for, and that table's stored size is the highest reference given out so far. Freed
// references are chained from a slot of the same table and used up before the size grows. The
// tests expect a fresh registry, where the first reference is 3, and they check the stack height
// often because most helpers push or pop.
class AuxRef : public VMFixture {};

TEST_F(AuxRef, RegistryReferencesStartAtThreeAndAreReused)
{
    vm_PushCString(L, "a");
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 3);
    vm_PushCString(L, "b");
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 4);
    vm_PushNumber(L, 5);
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 5);
    // aux_Ref pops the value it stores, so three pushes and three references leave the stack
    // empty.
    EXPECT_EQ(vm_GetTop(L), 0);

    vm_RawGetIndex(L, VM_REGISTRYINDEX, 4);
    EXPECT_EQ(Text(L, -1), "b");
    vm_Pop(L, 1);

    aux_ReleaseRef(L, VM_REGISTRYINDEX, 3);
    aux_ReleaseRef(L, VM_REGISTRYINDEX, 5);
    // The last one released comes back first.
    vm_PushCString(L, "c");
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 5);
    vm_PushCString(L, "d");
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 3);
    vm_PushCString(L, "e");
    // Both freed numbers, 5 and 3, are in use again, so the size grows from 5 to 6.
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 6);
    vm_RawGetIndex(L, VM_REGISTRYINDEX, 3);
    EXPECT_EQ(Text(L, -1), "d");
    vm_RawGetIndex(L, VM_REGISTRYINDEX, 5);
    EXPECT_EQ(Text(L, -1), "c");
    vm_Pop(L, 2);

    // Slot 2 of the registry is the sizes table, which counts the references handed out.
    vm_RawGetIndex(L, VM_REGISTRYINDEX, AUX_SIZES_REF);
    EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_Pop(L, 1);
    // The size is the highest reference, not the number of values held: 3 to 6 are only four
    // references.
    EXPECT_EQ(aux_GetN(L, VM_REGISTRYINDEX), 6);
}

TEST_F(AuxRef, NilGivesMinusOneAndStoresNothing)
{
    vm_PushNil(L);
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), AUX_REFNIL);
    // The nil is popped even though it is not stored.
    EXPECT_EQ(vm_GetTop(L), 0);
    // -1 means no size is stored, so the nil has not started the numbering either.
    EXPECT_EQ(aux_GetStoredSize(L, VM_REGISTRYINDEX), -1);
    vm_PushCString(L, "x");
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 3);
    // Releasing -1 (or any reference below the first) changes nothing.
    aux_ReleaseRef(L, VM_REGISTRYINDEX, AUX_REFNIL);
    aux_ReleaseRef(L, VM_REGISTRYINDEX, 1);
    aux_ReleaseRef(L, VM_REGISTRYINDEX, 2);
    vm_RawGetIndex(L, VM_REGISTRYINDEX, AUX_SIZES_REF);
    EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    vm_Pop(L, 1);
    vm_PushCString(L, "y");
    // Had slot 1 or 2 joined the free list, this call would have handed it out instead of 4.
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 4);
}

TEST_F(AuxRef, ReferencesInAnyTableByRelativeIndex)
{
    vm_NewTable(L);
    vm_PushCString(L, "first");
    EXPECT_EQ(aux_Ref(L, -2), 3);  // -2 is the table until the value is popped
    vm_PushCString(L, "second");
    EXPECT_EQ(aux_Ref(L, -2), 4);
    EXPECT_EQ(aux_GetStoredSize(L, 1), 4);
    EXPECT_EQ(vm_GetTop(L), 1);
    // Nothing lies above the table now, so -1 names it.
    aux_ReleaseRef(L, -1, 3);
    vm_RawGetIndex(L, 1, AUX_FREELIST_REF);
    // The free list slot holds the reference released last, which is the next one to be given out.
    EXPECT_EQ(vm_ToNumber(L, -1), 3.0);
    vm_Pop(L, 1);
    vm_PushCString(L, "again");
    EXPECT_EQ(aux_Ref(L, 1), 3);
    vm_RawGetIndex(L, 1, 3);
    EXPECT_EQ(Text(L, -1), "again");
    vm_Pop(L, 1);
    // The registry's references are apart from the table's.
    vm_PushCString(L, "r");
    EXPECT_EQ(aux_Ref(L, VM_REGISTRYINDEX), 3);
}

TEST_F(AuxRef, SizesAreStoredOrCounted)
{
    vm_NewTable(L);
    EXPECT_EQ(aux_GetN(L, 1), 0);
    for (int i = 1; i <= 4; i++) {
        vm_PushNumber(L, i);
        vm_RawSetIndex(L, 1, i);
    }
    vm_PushNumber(L, 9);
    vm_RawSetIndex(L, 1, 6);  // a gap: counting stops at 4
    // Raw stores do not record a size, so aux_GetN has to count.
    EXPECT_EQ(aux_GetStoredSize(L, 1), -1);
    EXPECT_EQ(aux_GetN(L, 1), 4);
    // A stored size wins over counting: aux_GetN answers 2 although four elements are present.
    aux_SetStoredSize(L, 1, 2);
    EXPECT_EQ(aux_GetN(L, -1), 2);
    // A stored 0 is a real size and differs from -1, so no count is made.
    aux_SetStoredSize(L, -1, 0);
    EXPECT_EQ(aux_GetN(L, 1), 0);
    EXPECT_EQ(vm_GetTop(L), 1);

    // The sizes table is its own metatable, with weak keys.
    aux_GetSizesTable(L);
    // The metatable is pushed above the table, so -1 and -2 compare the two. Weak keys mean that
    // an entry does not keep its table alive.
    ASSERT_EQ(vm_GetMetatable(L, -1), 1);
    EXPECT_EQ(vm_RawEqual(L, -1, -2), 1);
    vm_PushCString(L, "__mode");
    vm_RawGet(L, -2);
    EXPECT_EQ(Text(L, -1), "k");
    vm_SetTop(L, 1);
    // Made once.
    aux_GetSizesTable(L);
    aux_GetSizesTable(L);
    EXPECT_EQ(vm_RawEqual(L, -1, -2), 1);
}

TEST_F(AuxRef, SizeResultReadsOnlyNumbers)
{
    // 7.8 is cut to 7, and the string "12" reads as 12. Values that do not convert to a number
    // give -1, which keeps them apart from a real 0.
    struct { int kind; int32_t size; } cases[] = {{0, -1}, {1, 7}, {2, 0}, {3, -1}, {4, 12}, {5, -1}, {6, -1}};
    for (const auto &c : cases) {
        vm_PushCString(L, "below");
        switch (c.kind) {
        case 0: vm_PushNil(L); break;
        case 1: vm_PushNumber(L, 7.8); break;
        case 2: vm_PushNumber(L, 0); break;
        case 3: vm_PushCString(L, "abc"); break;
        case 4: vm_PushCString(L, "12"); break;
        case 5: vm_PushBoolean(L, 1); break;
        case 6: vm_NewTable(L); break;
        }
        // The 2 is the number of stack values to drop: the size and the "below" under it.
        EXPECT_EQ(aux_SizeResult(L, 2), c.size) << c.kind;
        EXPECT_EQ(vm_GetTop(L), 0);
    }
}

TEST_F(AuxRef, NamedMetatables)
{
    EXPECT_EQ(aux_NewMetatable(L, "Brush.handle"), 1);
    EXPECT_EQ(vm_Type(L, -1), VT_TABLE);
    EXPECT_EQ(aux_NewMetatable(L, "Brush.handle"), 0);
    EXPECT_EQ(vm_RawEqual(L, -1, -2), 1);  // the existing one is left on the stack
    aux_GetNamedMetatable(L, "Brush.handle");
    EXPECT_EQ(vm_RawEqual(L, -1, 1), 1);
    // registry[metatable] = name
    vm_PushValue(L, 1);
    // The registry maps both ways, name to metatable and metatable to name.
    vm_RawGet(L, VM_REGISTRYINDEX);
    EXPECT_EQ(Text(L, -1), "Brush.handle");
    vm_SetTop(L, 0);

    void *payload = vm_NewUserdata(L, 16);
    aux_GetNamedMetatable(L, "Brush.handle");
    vm_SetMetatable(L, -2);
    EXPECT_EQ(aux_ToNamedUserdata(L, -1, "Brush.handle"), payload);
    // The name must match in full and in case; a mismatch gives null and raises no error.
    EXPECT_EQ(aux_ToNamedUserdata(L, 1, "Brush.handlE"), nullptr);
    EXPECT_EQ(aux_ToNamedUserdata(L, 1, "Brush"), nullptr);
    vm_NewUserdata(L, 16);  // default metatable
    EXPECT_EQ(aux_ToNamedUserdata(L, 2, "Brush.handle"), nullptr);
    vm_PushNumber(L, 3);
    EXPECT_EQ(aux_ToNamedUserdata(L, 3, "Brush.handle"), nullptr);
    // Only the three values pushed here remain, so matching and failing checks both clean up after
    // themselves.
    EXPECT_EQ(vm_GetTop(L), 3);
    aux_GetNamedMetatable(L, "missing");
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
}

// Answers by the type of its first argument, which shows that aux_CallMeta passes the object to
// the metamethod.
int Describe(VMState *L)
{
    vm_PushCString(L, vm_Type(L, 1) == VT_TABLE ? "a table" : "something else");
    return 1;
}

TEST_F(AuxRef, MetaFieldsAndCalls)
{
    vm_NewTable(L);       // 1: the object
    vm_NewTable(L);       // its metatable
    vm_PushCString(L, "__tostring");
    vm_PushCClosure(L, Describe, 0);
    vm_RawSet(L, -3);
    vm_SetMetatable(L, 1);
    vm_NewTable(L);       // 2: without a metatable
    ASSERT_EQ(vm_GetTop(L), 2);

    EXPECT_EQ(aux_GetMetaField(L, 1, "__tostring"), 1);
    EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION);
    vm_Pop(L, 1);
    EXPECT_EQ(aux_GetMetaField(L, 1, "__index"), 0);
    EXPECT_EQ(aux_GetMetaField(L, 2, "__tostring"), 0);
    // A failed lookup pushes nothing, so callers pop only after an answer of 1.
    EXPECT_EQ(vm_GetTop(L), 2);

    // With two values on the stack, -2 is the object at 1. The index has to keep meaning that
    // object while the helper pushes its own values.
    EXPECT_EQ(aux_CallMeta(L, -2, "__tostring"), 1);
    EXPECT_EQ(Text(L, -1), "a table");
    vm_Pop(L, 1);
    EXPECT_EQ(aux_CallMeta(L, 2, "__tostring"), 0);
    EXPECT_EQ(vm_GetTop(L), 2);
}

TEST_F(AuxRef, FindStringIsCaseSensitive)
{
    // The null pointer ends the list; the answer is the position in it, or -1.
    const char *const list[] = {"plugin", "inbuilt", "native", nullptr};
    const char *const empty[] = {nullptr};
    EXPECT_EQ(aux_FindString("plugin", list), 0);
    EXPECT_EQ(aux_FindString("native", list), 2);
    EXPECT_EQ(aux_FindString("Native", list), -1);
    EXPECT_EQ(aux_FindString("", list), -1);
    EXPECT_EQ(aux_FindString("plugin", empty), -1);
}

} // namespace
