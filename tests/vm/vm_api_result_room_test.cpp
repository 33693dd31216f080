// Results and closures take stack slots like any push: what a native function asks for must
// fit below its record's top, or the interface refuses with 1135 before writing anything.
#include <gtest/gtest.h>

#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using ResultRoomTest = APIFixture;

// Yields nothing, so any results a caller asks for have to be filled in with nil, and the slots
// needed depend on the wanted count alone.
int NoResults(VMState *)
{
    return 0;
}

// Fills the 20 slots a native function starts with, leaving `room` of them free.
void Fill(VMState *S, int room)
{
    // Assumes an empty frame: a room of 3 means 17 pushes.
    for (int i = 0; i < 20 - room; i++)
        vm_PushNumber(S, i);
}

// Every case runs as its own native command through Raised, so it starts with a fresh frame. The
// expected code is the one raised, or 0 when the body ran through.
TEST_F(ResultRoomTest, PushesAndWantedResultsMustFitTheRecord)
{
    struct Case {
        const char *what;
        void (*body)(VMState *);
        int code;
    };
    const Case cases[] = {
        {"closure without upvalues in a full frame",
         [](VMState *S) {
             Fill(S, 0);
             vm_PushCClosure(S, NoResults, 0);
         },
         ERR_STACK},
        {"closure without upvalues in the last free slot",
         [](VMState *S) {
             Fill(S, 1);
             vm_PushCClosure(S, NoResults, 0);
             EXPECT_EQ(vm_GetTop(S), 20);
         },
         0},
        {"closure taking the place of its upvalue in a full frame",
         [](VMState *S) {
             Fill(S, 0);
             // The upvalue leaves the stack as the closure arrives, so the count stays at 20 and
             // no free slot is needed.
             vm_PushCClosure(S, NoResults, 1);
             EXPECT_EQ(vm_GetTop(S), 20);
             EXPECT_TRUE(vm_IsCFunction(S, -1));
         },
         0},
        {"call wanting more results than the frame holds",
         [](VMState *S) {
             vm_PushCClosure(S, NoResults, 0);
             vm_Call(S, 0, 100);
         },
         ERR_STACK},
        {"call wanting one result too many",
         [](VMState *S) {
             Fill(S, 3);
             vm_PushCClosure(S, NoResults, 0);
             vm_PushNumber(S, 1);
             // The function and its argument make way for the results: 17 values remain, and 17 +
             // 4 = 21 is one more than the 20 slots.
             vm_Call(S, 1, 4);
         },
         ERR_STACK},
        {"call wanting exactly the free slots",
         [](VMState *S) {
             Fill(S, 3);
             vm_PushCClosure(S, NoResults, 0);
             vm_PushNumber(S, 1);
             // 17 + 3 = 20 just fits, and the missing results become nil.
             EXPECT_EQ(vm_Call(S, 1, 3), 0);
             EXPECT_EQ(vm_GetTop(S), 20);
             EXPECT_EQ(vm_Type(S, -1), VT_NIL);
         },
         0},
        {"protected call wanting more results than the frame holds",
         [](VMState *S) {
             vm_PushCClosure(S, NoResults, 0);
             // The refusal is raised out of vm_PCall to the surrounding protected run; it is not
             // handed back as a status.
             vm_PCall(S, 0, 100, 0);
         },
         ERR_STACK},
        {"protected call wanting exactly the free slots",
         [](VMState *S) {
             Fill(S, 2);
             vm_PushCClosure(S, NoResults, 0);
             EXPECT_EQ(vm_PCall(S, 0, 2, 0), 0);
             EXPECT_EQ(vm_GetTop(S), 20);
         },
         0},
        {"more room after vm_CheckStack",
         [](VMState *S) {
             // Without this the same call fails, as the earlier case with 100 results shows.
             ASSERT_EQ(vm_CheckStack(S, 100), 1);
             vm_PushCClosure(S, NoResults, 0);
             EXPECT_EQ(vm_Call(S, 0, 100), 0);
             EXPECT_EQ(vm_GetTop(S), 100);
         },
         0},
        {"all results whatever their number",
         [](VMState *S) {
             Fill(S, 1);
             vm_PushCClosure(S, NoResults, 0);
             // With -1 the function's own result count applies, here zero, so just the 19 filled
             // slots remain.
             EXPECT_EQ(vm_Call(S, 0, -1), 0);
             EXPECT_EQ(vm_GetTop(S), 19);
         },
         0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Raised(L, c.body), c.code) << c.what;
}

} // namespace
