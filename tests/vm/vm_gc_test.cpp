// The collector pieces built so far: the sweep, separating userdata, and a raise inside a
// script frame recording its line.
#include <gtest/gtest.h>

#include "vm/err/err_codes.h"
#include "vm/vm_debug.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

namespace {

using GcTest = VMFixture;

// Serves as the __gc command further down; returning 0 tells the caller that it left no results on
// the stack.
int ReturnsNothing(VMState *)
{
    return 0;
}

// Compares addresses along the next links. Callers pass a table or userdata pointer, so this
// depends on the header standing at the very start of an object. A null list gives false.
bool InList(VMObjectHeader *list, void *o)
{
    for (; list; list = list->next)
        if (list == o)
            return true;
    return false;
}

TEST_F(GcTest, SweepFreesUnflaggedObjectsAndClearsTheReachedBit)
{
    VMGlobalState *g = G();
    // No marking runs before this sweep, so the test sets the reached bit itself; without it the
    // sweep would free these tables while the state still uses them.
    vm_AsTable(&g->registry)->header.flags |= GC_REACHED;
    vm_AsTable(&g->defaultMetatable)->header.flags |= GC_REACHED;
    vm_AsTable(&L->globals)->header.flags |= GC_REACHED;
    VMTable *kept = vm_TableNew(L, 4, 2);
    kept->header.flags |= GC_REACHED;
    VMTable *dropped = vm_TableNew(L, 4, 2);
    VMString *keptString = vm_NewCString(L, "kept");
    keptString->header.flags |= GC_REACHED;
    vm_NewCString(L, "dropped");
    VMUserdata *u = vm_NewUserdataObject(L, 10);  // finaliser bit set: survives
    // Taken after both strings are interned: the sweep should drop one of them, so the count falls
    // by exactly one.
    int32_t count = g->strings.count;

    vm_GcSweep(L, 0);
    EXPECT_TRUE(InList(g->rootList, kept));
    EXPECT_FALSE(InList(g->rootList, dropped));
    EXPECT_EQ(kept->header.flags, 0);
    EXPECT_EQ(keptString->header.flags, 0);
    EXPECT_EQ(g->strings.count, count - 1);
    // Making the same text again must find the surviving object, which shows that the string table
    // still links it.
    EXPECT_EQ(vm_NewCString(L, "kept"), keptString);
    EXPECT_TRUE(InList(g->userdataList, u));
    EXPECT_EQ(g->bytesInUse, alloc.live);
    // The test never flagged the event names as reached; the fixed bit is what kept them.
    for (int e = 0; e < VM_EVENT_COUNT; e++)
        EXPECT_TRUE(g->eventNames[e]->header.flags & GC_FIXED);
}

TEST_F(GcTest, SeparateUserdataMovesOnlyUnreachedOnesWithAFinaliser)
{
    VMGlobalState *g = G();
    VMTable *meta = vm_TableNew(L, 0, 0);
    VMValue key, fn;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, "__gc"));
    VMClosure *gc = vm_NewNativeClosure(L, 0);
    gc->function = ReturnsNothing;
    vm_SetObject(&fn, VT_FUNCTION, gc);
    *vm_TableSet(L, meta, &key) = fn;
    VMUserdata *plain = vm_NewUserdataObject(L, 8);
    VMUserdata *reached = vm_NewUserdataObject(L, 8);
    reached->metatable = meta;
    reached->header.flags |= GC_REACHED;
    VMUserdata *due1 = vm_NewUserdataObject(L, 16);
    due1->metatable = meta;
    VMUserdata *due2 = vm_NewUserdataObject(L, 24);
    due2->metatable = meta;

    size_t size = vm_GcSeparateUserdata(L);
    // The sum covers the two userdata that are due, headers plus payloads of 16 and 24 bytes. The
    // 8-byte ones stay out.
    EXPECT_EQ(size, 2 * sizeof(VMUserdata) + 16 + 24);
    // In list order: the newest first.
    EXPECT_EQ(g->pendingFinalisers, &due2->header);
    EXPECT_EQ(due2->header.next, &due1->header);
    // The moved objects form a list of their own: due2, due1, end.
    EXPECT_EQ(due1->header.next, nullptr);
    EXPECT_TRUE(InList(g->userdataList, plain));
    EXPECT_TRUE(InList(g->userdataList, reached));
    EXPECT_EQ(plain->header.flags & GC_FINALISE, 0);  // no __gc: counts as finalised
    EXPECT_TRUE(reached->header.flags & GC_FINALISE);
    EXPECT_TRUE(vm_AsTable(&g->defaultMetatable)->absentEvents & (1u << 2));
    // The no-op finalisers run at close; afterwards nothing is left.
}

TEST_F(GcTest, RaiseInAScriptFrameRecordsTheLineOfTheRunningInstruction)
{
    VMProto *p = vm_NewProto(L);
    // The instructions are never run, so their contents stay unset. Only their positions matter,
    // with one line entry for each.
    p->code = static_cast<VMInstruction *>(vm_Realloc(L, nullptr, 0, 4 * sizeof(VMInstruction)));
    p->codeCount = 4;
    p->lineInfo = static_cast<int32_t *>(vm_Realloc(L, nullptr, 0, 4 * sizeof(int32_t)));
    p->lineInfoCount = 4;
    for (int i = 0; i < 4; i++)
        p->lineInfo[i] = 10 + i;
    VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
    c->proto = p;
    vm_SetObject(L->top++, VT_FUNCTION, c);
    CallRecord *ci = ++L->ci;
    ci->base = L->top;
    ci->top = L->top + 4;
    ci->state = CI_SAVEDPC;
    // A saved pc points one past the running instruction: 3 - 1 = 2, and lineInfo[2] is 10 + 2 =
    // 12.
    ci->savedPc = p->code + 3;  // the instruction at index 2 is running
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    EXPECT_EQ(vm_CurrentPc(ci), 2);
    int status = vm_test_Protect(L, [](VMState *S) { vm_RaiseError(S, ERR_WRONGOP); });
    EXPECT_EQ(status, ERR_WRONGOP);
    EXPECT_EQ(vm_Words().currentLine, 12);

    const VMInstruction *live = p->code + 1;
    ci->state = CI_ACTIVE;
    ci->livePc = &live;
    EXPECT_EQ(vm_CurrentLine(ci), 10);
    EXPECT_EQ(ci->savedPc, live);
    L->ci--;
    EXPECT_EQ(vm_CurrentPc(L->ci), -1);  // the native bottom record
}

} // namespace
