// The interface's stack: indices (positive, negative, pseudo), "none" answers, the checks
// that raise 1135, the 20 guaranteed slots and vm_CheckStack, top setting and shifting.
#include <gtest/gtest.h>

#include <vector>

#include "vm/vm_func.h"
#include "vm/vm_table.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using vm_test::RunCommand;
using vm_test::Text;
using StackTest = APIFixture;

// Serves as RunCommand's argument callback: it leaves 10, "x" and a table at indices 1 to 3, and
// the returned 3 tells how many values were pushed.
int PushThree(VMState *L)
{
    vm_PushNumber(L, 10);
    vm_PushCString(L, "x");
    vm_NewTable(L);
    return 3;
}

// All lookups run inside one native closure called with three arguments and made with two
// upvalues, so each index has a known value to reach.
TEST_F(StackTest, IndicesReachFrameValuesRegistryGlobalsAndUpvalues)
{
    auto run = RunCommand(
        L,
        [&](VMState *S) {
            // The two upvalues are not part of the frame: only the three arguments count.
            EXPECT_EQ(vm_GetTop(S), 3);
            // positive from the bottom, negative from the top
            EXPECT_EQ(vm_Type(S, 1), VT_NUMBER);
            EXPECT_EQ(vm_Type(S, 2), VT_STRING);
            EXPECT_EQ(vm_Type(S, 3), VT_TABLE);
            EXPECT_EQ(vm_Type(S, -1), VT_TABLE);
            // With three values, -3 names the same slot as 1, because a negative index counts back
            // from the top: 3 - 3 + 1 = 1.
            EXPECT_EQ(vm_Type(S, -3), VT_NUMBER);
            // above the top, up to the last usable slot: no value
            EXPECT_EQ(vm_Type(S, 4), VT_NONE);
            // An index above the top but within the frame's room answers VT_NONE. One far outside
            // the stack, such as 100000, raises an error instead, as the table of failed checks
            // below shows.
            EXPECT_EQ(vm_Type(S, 20), VT_NONE);
            // pseudo-indices
            EXPECT_EQ(vm_ToPointer(S, VM_REGISTRYINDEX), S->global->registry.value.object);
            // The registry is held by the shared global state, but the globals belong to the
            // thread itself, hence S->globals and not a field of S->global.
            EXPECT_EQ(vm_ToPointer(S, VM_GLOBALSINDEX), S->globals.value.object);
            // Upvalues are numbered from 1 in the order in which the last callback pushes them, so
            // 7 is upvalue 1 and "up2" is upvalue 2.
            EXPECT_EQ(vm_ToNumber(S, VM_UPVALUEINDEX(1)), 7);
            EXPECT_EQ(Text(S, VM_UPVALUEINDEX(2)), "up2");
            // The closure has two upvalues. Asking for the type of a third is allowed and gives
            // VT_NONE, while vm_PushValue on an absent upvalue raises an error.
            EXPECT_EQ(vm_Type(S, VM_UPVALUEINDEX(3)), VT_NONE);
            // pseudo-indices do not count as frame values
            EXPECT_EQ(vm_GetTop(S), 3);
            return 0;
        },
        PushThree, 2,
        [](VMState *S) {
            // These two values become the closure's upvalues; the 2 passed before this callback
            // must match the number of pushes here.
            vm_PushNumber(S, 7);
            vm_PushCString(S, "up2");
        });
    EXPECT_EQ(run.thrown, 0);
}

// Values are stored by a command through pseudo-indices and then looked up directly in the tables
// of L, so the check does not depend on the interface's own reads.
TEST_F(StackTest, WritesThroughPseudoIndicesReachTheTables)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // vm_RawSet takes the key from below the value, so the key is pushed
                         // first. It removes both, which is why the frame is empty after the two
                         // sets.
                         vm_PushCString(S, "answer");
                         vm_PushNumber(S, 42);
                         vm_RawSet(S, VM_GLOBALSINDEX);
                         vm_PushCString(S, "key");
                         vm_PushCString(S, "kept");
                         vm_RawSet(S, VM_REGISTRYINDEX);
                         EXPECT_EQ(vm_GetTop(S), 0);
                     }),
              0);
    // A newly made string works as the lookup key because equal text yields the same string
    // object.
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, "answer"));
    EXPECT_EQ(vm_TableGet(vm_AsTable(&L->globals), &key)->value.number, 42);
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, "key"));
    const VMValue *v = vm_TableGet(vm_AsTable(&L->global->registry), &key);
    // The tag must be asserted before the next line, which reads the value as a string object.
    ASSERT_EQ(v->tag, VT_STRING);
    EXPECT_STREQ(vm_StringData(vm_AsString(v)), "kept");

    // An upvalue written through its pseudo-index stays in the closure.
    EXPECT_EQ(RunCommand(
                  L,
                  [](VMState *S) {
                      // vm_Replace pops the new value into upvalue 1. vm_PushUpvalues then copies
                      // the closure's upvalues onto the stack; as there is just one, it sits at
                      // -1.
                      vm_PushCString(S, "new");
                      vm_Replace(S, VM_UPVALUEINDEX(1));
                      vm_PushUpvalues(S);
                      EXPECT_EQ(Text(S, -1), "new");
                      return 0;
                  },
                  nullptr, 1, [](VMState *S) { vm_PushNumber(S, 1); })
                  .thrown,
              0);
}

// Every kind of failed check raises 1135: bad indices, too few values, a non-table where a
// table is needed, a push past the record's top. They stay on after the first error.
TEST_F(StackTest, EveryFailedCheckRaisesStackOverflow)
{
    struct Case {
        const char *what;
        void (*body)(VMState *);
    };
    // Each body starts with two values, the number 1 at index 1 and the string "s" at index 2. So
    // index 3 is the first without a value, popping 3 is one too many, and a top of -4 would mean
    // 2 - 4 + 1 = -1 values.
    const Case cases[] = {
        // bad index
        {"index 0", [](VMState *S) { vm_PushValue(S, 0); }},
        {"index above the values", [](VMState *S) { vm_PushValue(S, 3); }},
        {"negative index below the values", [](VMState *S) { vm_Remove(S, -3); }},
        {"upvalue the closure lacks", [](VMState *S) { vm_PushValue(S, VM_UPVALUEINDEX(1)); }},
        {"acceptable index past the stack", [](VMState *S) { vm_Type(S, 100000); }},
        {"pseudo-index removed", [](VMState *S) { vm_Remove(S, VM_REGISTRYINDEX); }},
        {"set top past the stack", [](VMState *S) { vm_SetTop(S, 100000); }},
        // too few values
        {"pop more than there are", [](VMState *S) { vm_Pop(S, 3); }},
        {"set top below the frame", [](VMState *S) { vm_SetTop(S, -4); }},
        {"replace with nothing", [](VMState *S) {
             // The two arguments are dropped first, so that vm_Replace finds no value to take.
             vm_SetTop(S, 0);
             vm_Replace(S, VM_UPVALUEINDEX(1));
         }},
        {"raw set with one value", [](VMState *S) {
             // Only the table is on the stack when vm_RawSet asks for a key and a value.
             vm_SetTop(S, 0);
             vm_NewTable(S);
             vm_RawSet(S, 1);
         }},
        {"closure of more upvalues than values", [](VMState *S) { vm_PushCClosure(S, vm_test::Trampoline, 3); }},
        {"call without its function", [](VMState *S) { vm_Call(S, 2, 0); }},
        {"set metatable with nothing", [](VMState *S) {
             // The target is a proper table, so what fails is the lack of a metatable on the empty
             // stack.
             vm_SetTop(S, 0);
             vm_SetMetatable(S, VM_GLOBALSINDEX);
         }},
        {"move more than the thread holds", [](VMState *S) {
             // A new thread starts with an empty stack, so there is nothing to move from it to S.
             VMState *t = vm_NewThread(S);
             vm_MoveValues(t, S, 1);
         }},
        // wrong kind where a table is needed
        {"raw get from a number", [](VMState *S) { vm_RawGet(S, 1); }},
        {"raw set index into a string", [](VMState *S) { vm_RawSetIndex(S, 2, 1); }},
        {"next over a number", [](VMState *S) { vm_Next(S, 1); }},
        {"metatable that is a string", [](VMState *S) { vm_SetMetatable(S, VM_GLOBALSINDEX); }},
        {"globals that are a string", [](VMState *S) { vm_SetGlobals(S, 1); }},
        {"globals replaced by a number", [](VMState *S) {
             // The pushed copy of the number 1 is what vm_Replace tries to install as the globals,
             // which must be a table.
             vm_PushValue(S, 1);
             vm_Replace(S, VM_GLOBALSINDEX);
         }},
        {"registry replaced by a string", [](VMState *S) { vm_Replace(S, VM_REGISTRYINDEX); }},
        // a push past the record's top
        {"21 pushes above the arguments", [](VMState *S) {
             // The 20 guaranteed slots come on top of the two arguments: pushes 1 to 20 fill
             // indices 3 to 22, and push 21 raises the error.
             for (int i = 0; i < 21; i++)
                 vm_PushNumber(S, i);
         }},
        {"push past a frame filled by set top", [](VMState *S) {
             // 22 is the two arguments plus the 20 guaranteed slots, so the frame is exactly full
             // before the push.
             vm_SetTop(S, 22);
             vm_PushNil(S);
         }},
    };
    for (const Case &c : cases) {
        // Every case gets a fresh command, since a raised error ends the body that caused it.
        int code = RunCommand(
                       L,
                       [&](VMState *S) {
                           c.body(S);
                           return 0;
                       },
                       [](VMState *S) {
                           // These arguments are the two values that the bodies rely on; changing
                           // them shifts the indices and counts used in the table.
                           vm_PushNumber(S, 1);
                           vm_PushCString(S, "s");
                           return 2;
                       })
                       .thrown;
        EXPECT_EQ(code, ERR_STACK) << c.what;
        // the first case already threw: the later ones run with the error-thrown word set
        EXPECT_EQ(vm_Words().errorThrown, 1) << c.what;
        // The error must also unwind the stack of L, or values left behind would carry over into
        // the next case.
        EXPECT_EQ(vm_GetTop(L), 0) << c.what;
    }
}

// The limits are probed from both sides: the last push or request that fits, and the first that
// does not.
TEST_F(StackTest, TwentySlotsAreGuaranteedAndCheckStackGivesMore)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // Twenty pushes into an empty frame need no vm_CheckStack call first.
                         for (int i = 0; i < 20; i++)
                             vm_PushNumber(S, i);
                         EXPECT_EQ(vm_GetTop(S), 20);
                     }),
              0);
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         ASSERT_EQ(vm_CheckStack(S, 2049), 0);  // empty frame: more than 2048
                         ASSERT_EQ(vm_CheckStack(S, 2048), 1);
                         // Index i ends up holding i - 1, so the two reads below confirm both ends
                         // of the block after the stack has grown.
                         for (int i = 0; i < 2048; i++)
                             vm_PushNumber(S, i);
                         EXPECT_EQ(vm_ToNumber(S, 2048), 2047);
                         EXPECT_EQ(vm_ToNumber(S, 1), 0);
                         // in use + request counts against the limit
                         EXPECT_EQ(vm_CheckStack(S, 1), 0);
                         // Ten values stay in use, so 2038 more reach the limit of 2048 exactly
                         // and 2039 would make 2049.
                         vm_SetTop(S, 10);
                         EXPECT_EQ(vm_CheckStack(S, 2038), 1);
                         EXPECT_EQ(vm_CheckStack(S, 2039), 0);
                         vm_PushNil(S);  // the record's top was raised: still room
                         EXPECT_EQ(vm_GetTop(S), 11);
                     }),
              0);
    // The room that vm_CheckStack gave ends where it said.
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // Room for 25 is granted in an empty frame; the 26th push is the one that
                         // raises the error.
                         ASSERT_EQ(vm_CheckStack(S, 25), 1);
                         for (int i = 0; i < 26; i++)
                             vm_PushNumber(S, i);
                     }),
              ERR_STACK);
}

// Copies the frame from bottom to top. Nil is recorded as -1, because vm_ToNumber gives 0 for it
// and padding could then pass for a number.
std::vector<double> Numbers(VMState *L)
{
    std::vector<double> v;
    for (int i = 1; i <= vm_GetTop(L); i++)
        v.push_back(vm_Type(L, i) == VT_NIL ? -1 : vm_ToNumber(L, i));
    return v;
}

TEST_F(StackTest, SetTopPopRemoveInsertReplace)
{
    using V = std::vector<double>;
    struct Case {
        const char *what;
        void (*op)(VMState *);
        V expected;
    };
    // Every operation starts from 1, 2, 3, 4, 5 with 5 on top. Inserting at -2 moves the 5 to
    // index 4 and pushes the 4 up, giving 1, 2, 3, 5, 4. Replacing the top writes 5 over itself
    // and then pops it, leaving 1 to 4.
    const Case cases[] = {
        {"set top -1 keeps all", [](VMState *S) { vm_SetTop(S, -1); }, V{1, 2, 3, 4, 5}},
        {"set top -2 pops one", [](VMState *S) { vm_SetTop(S, -2); }, V{1, 2, 3, 4}},
        {"set top -6 empties", [](VMState *S) { vm_SetTop(S, -6); }, V{}},
        {"set top 0 empties", [](VMState *S) { vm_SetTop(S, 0); }, V{}},
        {"set top 2", [](VMState *S) { vm_SetTop(S, 2); }, V{1, 2}},
        {"set top 7 pads with nil", [](VMState *S) { vm_SetTop(S, 7); }, V{1, 2, 3, 4, 5, -1, -1}},
        {"pop 2", [](VMState *S) { vm_Pop(S, 2); }, V{1, 2, 3}},
        {"pop 0", [](VMState *S) { vm_Pop(S, 0); }, V{1, 2, 3, 4, 5}},
        {"remove -1 pops", [](VMState *S) { vm_Remove(S, -1); }, V{1, 2, 3, 4}},
        {"remove 2 shifts down", [](VMState *S) { vm_Remove(S, 2); }, V{1, 3, 4, 5}},
        {"insert at 1", [](VMState *S) { vm_Insert(S, 1); }, V{5, 1, 2, 3, 4}},
        {"insert at -2", [](VMState *S) { vm_Insert(S, -2); }, V{1, 2, 3, 5, 4}},
        {"insert at the top", [](VMState *S) { vm_Insert(S, -1); }, V{1, 2, 3, 4, 5}},
        {"replace 1", [](VMState *S) { vm_Replace(S, 1); }, V{5, 2, 3, 4}},
        {"replace the top", [](VMState *S) { vm_Replace(S, -1); }, V{1, 2, 3, 4}},
        {"push value 2", [](VMState *S) { vm_PushValue(S, 2); }, V{1, 2, 3, 4, 5, 2}},
        {"push value -5", [](VMState *S) { vm_PushValue(S, -5); }, V{1, 2, 3, 4, 5, 1}},
    };
    for (const Case &c : cases) {
        V got;
        // The frame has to be read inside the command, because it no longer exists once Raised
        // returns.
        int code = Raised(L, [&](VMState *S) {
            for (int i = 1; i <= 5; i++)
                vm_PushNumber(S, i);
            c.op(S);
            got = Numbers(S);
        });
        EXPECT_EQ(code, 0) << c.what;
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(StackTest, MovedValuesAreCheckedAgainstTheTargetRecord)
{
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         // The new thread is also pushed on S, so it occupies index 1 there and
                         // still counts after the other values have moved away.
                         VMState *t = vm_NewThread(S);
                         ASSERT_NE(t, nullptr);
                         EXPECT_EQ(vm_ToThread(S, -1), t);
                         vm_PushNumber(S, 1);
                         vm_PushCString(S, "two");
                         // The first state is the source and the second the target. Both values
                         // leave S and keep their order in t.
                         vm_MoveValues(S, t, 2);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         ASSERT_EQ(vm_GetTop(t), 2);
                         EXPECT_EQ(vm_ToNumber(t, 1), 1);
                         EXPECT_EQ(Text(t, 2), "two");
                         // the thread shares the globals
                         EXPECT_EQ(vm_ToPointer(t, VM_GLOBALSINDEX), vm_ToPointer(S, VM_GLOBALSINDEX));
                         // Moving back takes the top value of t, "two", and leaves the number 1
                         // behind.
                         vm_MoveValues(t, S, 1);
                         EXPECT_EQ(Text(S, -1), "two");
                         EXPECT_EQ(vm_GetTop(t), 1);
                     }),
              0);
    // The thread's bottom record holds 20 values; the 21st does not fit.
    EXPECT_EQ(Raised(L,
                     [](VMState *S) {
                         VMState *t = vm_NewThread(S);
                         // S needs room of its own for 21 numbers above the thread, so that the
                         // error comes from the move into t and not from the pushes.
                         ASSERT_EQ(vm_CheckStack(S, 21), 1);
                         for (int i = 0; i < 21; i++)
                             vm_PushNumber(S, i);
                         vm_MoveValues(S, t, 21);
                     }),
              ERR_STACK);
}

} // namespace
