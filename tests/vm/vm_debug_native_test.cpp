// Debug information about native calls: levels, function info, names found in the globals,
// the ">" form, and locals of native records.
#include <gtest/gtest.h>

#include <string>

#include "vm/err/err.h"
#include "vm/vm_debug.h"
#include "vm/vm_table.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using vm_test::RunCommand;
using DebugNativeTest = APIFixture;

int Described(VMState *L)
{
    DebugRecord d{};
    EXPECT_EQ(vm_GetStack(L, 0, &d), 1);
    EXPECT_EQ(d.recordIndex, L->ci - L->baseCi);
    EXPECT_EQ(vm_GetInfo(L, "Slnu", &d), 1);
    EXPECT_STREQ(d.what, "C");
    EXPECT_STREQ(d.source, "=[C]");
    EXPECT_STREQ(d.shortSource, "[C]");
    EXPECT_EQ(d.currentLine, -1);
    EXPECT_EQ(d.lineDefined, -1);
    EXPECT_EQ(d.upvalueCount, 2);
    EXPECT_STREQ(d.namewhat, "global");
    EXPECT_STREQ(d.name, "Described");
    // level 1 is the native closure that called this one; nothing lies above it
    EXPECT_EQ(vm_GetStack(L, 1, &d), 1);
    EXPECT_EQ(vm_GetStack(L, 2, &d), 0);
    EXPECT_EQ(vm_GetStack(L, 100, &d), 0);
    // below the running call there is no level either, not even a lost tail call
    d.recordIndex = 5;
    EXPECT_EQ(vm_GetStack(L, -1, &d), 0);
    EXPECT_EQ(vm_GetStack(L, -100, &d), 0);
    EXPECT_EQ(d.recordIndex, 5);
    return 0;
}

// Stores the function on top as a global of that name, popping it.
void SetGlobal(VMState *L, const char *name)
{
    vm_PushCString(L, name);
    vm_Insert(L, -2);
    vm_RawSet(L, VM_GLOBALSINDEX);
}

TEST_F(DebugNativeTest, NativeCommandDescribesItselfAndIsNamedFromTheGlobals)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         vm_PushNumber(S, 1);
                         vm_PushNumber(S, 2);
                         vm_PushCClosure(S, Described, 2);
                         vm_PushValue(S, -1);
                         SetGlobal(S, "Described");
                         EXPECT_EQ(vm_Call(S, 0, 0), 0);
                     }),
              0);
}

TEST_F(DebugNativeTest, GlobalsAreSearchedFromTheLastNodeToTheFirst)
{
    // Two globals hold the same function: the one in the higher node wins.
    std::string got, expected;
    EXPECT_EQ(Raised(L,
                     [&](VMState *S) {
                         vm_PushCClosure(S, Described, 0);
                         for (const char *name : {"First", "Second", "Third"}) {
                             vm_PushValue(S, 1);
                             SetGlobal(S, name);
                         }
                         const VMTable *g = vm_AsTable(&S->globals);
                         for (int i = 0; i < vm_TableNodeCount(g); i++)
                             if (g->node[i].key.tag == VT_STRING && g->node[i].value.tag == VT_FUNCTION)
                                 expected = vm_StringData(vm_AsString(&g->node[i].key));
                         DebugRecord d{};
                         EXPECT_EQ(vm_GetInfo(S, ">n", &d), 1);
                         EXPECT_EQ(vm_GetTop(S), 0);  // popped
                         ASSERT_NE(d.name, nullptr);
                         got = d.name;
                         EXPECT_STREQ(d.namewhat, "global");
                         // a function in no global has no name
                         vm_PushCClosure(S, Described, 0);
                         EXPECT_EQ(vm_GetInfo(S, ">n", &d), 1);
                         EXPECT_EQ(d.name, nullptr);
                         EXPECT_STREQ(d.namewhat, "");
                     }),
              0);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

TEST_F(DebugNativeTest, InfoOptions)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         DebugRecord d{};
                         ASSERT_EQ(vm_GetStack(S, 0, &d), 1);
                         // an unknown letter answers 0; the known ones are still filled
                         d.what = nullptr;
                         EXPECT_EQ(vm_GetInfo(S, "Sx", &d), 0);
                         EXPECT_STREQ(d.what, "C");
                         EXPECT_EQ(vm_GetInfo(S, "L", &d), 0);
                         // "f" pushes the function the record runs
                         int top = vm_GetTop(S);
                         EXPECT_EQ(vm_GetInfo(S, "f", &d), 1);
                         EXPECT_EQ(vm_GetTop(S), top + 1);
                         EXPECT_EQ(vm_ToCFunction(S, -1), &vm_test::Trampoline);
                         // ">" takes the function from the top; "f" gives it back
                         EXPECT_EQ(vm_GetInfo(S, ">Sluf", &d), 1);
                         EXPECT_EQ(vm_GetTop(S), top + 1);
                         EXPECT_EQ(d.currentLine, -1);
                         EXPECT_EQ(d.upvalueCount, 0);
                         vm_Pop(S, 1);
                     }),
              0);
    // ">" with something other than a function on top
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         DebugRecord d{};
                         vm_PushNumber(S, 1);
                         vm_PushNumber(S, 2);
                         vm_GetInfo(S, ">S", &d);
                     }),
              ERR_FUNCEXPECTED);
    char text[128];
    err_GetErrorText(ERR_FUNCEXPECTED, text, sizeof text);
    EXPECT_STREQ(text, "Function expected in argument 2!");
}

TEST_F(DebugNativeTest, NativeRecordsHaveNoLocals)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         DebugRecord d{};
                         ASSERT_EQ(vm_GetStack(S, 0, &d), 1);
                         vm_PushNumber(S, 1);
                         EXPECT_EQ(vm_GetLocal(S, &d, 1), nullptr);
                         EXPECT_EQ(vm_GetTop(S), 1);  // nothing pushed
                         EXPECT_EQ(vm_SetLocal(S, &d, 1), nullptr);
                         EXPECT_EQ(vm_GetTop(S), 0);  // the value is popped anyway
                         EXPECT_EQ(vm_CurrentPc(S->ci), -1);
                         // a record index that is no longer active describes nothing
                         d.recordIndex = 50;
                         EXPECT_EQ(vm_GetLocal(S, &d, 1), nullptr);
                     }),
              0);
}

} // namespace
