// Finalisers and weak references at the edges: a callable non-function finaliser, a userdata
// that its finaliser brings back, a weak key held by a userdata being finalised, weak threads.
#include <gtest/gtest.h>

#include <vector>

#include "vm_gc_fixture_test.h"

namespace {

using GcFinaliserRules = GcFixture;

// Each finaliser run adds one entry, so the size doubles as a run count. The handler receives only
// the VMState, so results go through file-level vectors, which each test using them clears first.
std::vector<int> argumentCounts;
std::vector<const void *> secondArguments;

int CountArguments(VMState *L)
{
    argumentCounts.push_back(int(L->top - L->base));
    // Stored only as an address to compare: the userdata may be freed by a later collection. With
    // fewer than two arguments a null is recorded, keeping both vectors the same length.
    secondArguments.push_back(L->top - L->base >= 2 ? L->base[1].value.object : nullptr);
    return 0;
}

TEST_F(GcFinaliserRules, AFinaliserThatIsATableIsCalledThroughItsCallMetamethod)
{
    argumentCounts.clear();
    secondArguments.clear();
    VMTable *callable = vm_TableNew(L, 0, 0);
    VMTable *callMeta = vm_TableNew(L, 0, 0);
    Set(callMeta, "__call", Obj(VT_FUNCTION, Native(CountArguments)));
    callable->metatable = callMeta;
    VMTable *meta = vm_TableNew(L, 0, 0);
    Set(meta, "__gc", Obj(VT_TABLE, callable));
    VMUserdata *u = vm_NewUserdataObject(L, 4);
    u->metatable = meta;
    // Nothing anchors u, so this first collection runs its finaliser; the memory goes only in the
    // second one below, which must not add another count.
    ASSERT_EQ(Collect(), 0);
    // The table itself, then the userdata.
    ASSERT_EQ(argumentCounts, std::vector<int>{2});
    EXPECT_EQ(secondArguments[0], u);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(argumentCounts.size(), 1u);
    EXPECT_FALSE(Alive(u));
}

int finaliserRuns = 0;

int KeepInRegistry(VMState *L)
{
    finaliserRuns++;
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewCString(L, "back"));
    *vm_TableSet(L, vm_AsTable(&L->global->registry), &key) = L->base[0];
    return 0;
}

TEST_F(GcFinaliserRules, AUserdataItsFinaliserKeepsIsFinalisedOnlyOnce)
{
    finaliserRuns = 0;
    VMUserdata *u = Finalised(KeepInRegistry);
    ASSERT_EQ(Collect(), 0);
    // The registry entry "back" now makes u reachable again, and its metatable still has __gc, yet
    // the count must stay at 1.
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(finaliserRuns, 1);
    EXPECT_TRUE(Alive(u));
    // Setting the entry to nil drops the last reference, so the next collection frees u without a
    // second call.
    Unanchor("back");
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(finaliserRuns, 1);
    EXPECT_FALSE(Alive(u));
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

TEST_F(GcFinaliserRules, AKeyBeingFinalisedStaysInATableWeakBothWaysUntilItIsFreed)
{
    argumentCounts.clear();
    secondArguments.clear();
    VMUserdata *u = Finalised(CountArguments);
    VMTable *w = vm_TableNew(L, 0, 0);
    w->metatable = WeakMeta("kv");
    Anchor("w", VT_TABLE, w);
    // The value is a plain number, so only the key's fate can decide whether the entry goes.
    Set(w, Obj(VT_USERDATA, u), Num(5));
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(argumentCounts.size(), 1u);
    const VMValue *v = Get(w, Obj(VT_USERDATA, u));
    ASSERT_EQ(v->tag, VT_NUMBER);
    EXPECT_EQ(v->value.number, 5);
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(Alive(u));
    EXPECT_EQ(Get(w, Obj(VT_USERDATA, u))->tag, VT_NIL);
}

TEST_F(GcFinaliserRules, AThreadOnlyAWeakTableHoldsIsCollected)
{
    // On the second pass Anchor overwrites "w", leaving the first table as garbage for that pass's
    // collection.
    for (const char *mode : {"k", "v"}) {
        SCOPED_TRACE(mode);
        VMState *co = vm_NewThreadState(L);
        VMTable *w = vm_TableNew(L, 0, 0);
        w->metatable = WeakMeta(mode);
        Anchor("w", VT_TABLE, w);
        // Only the weak side refers to the thread: the other side of a table weak one way holds.
        if (mode[0] == 'k')
            Set(w, Obj(VT_THREAD, co), Num(1));
        else
            Set(w, "co", Obj(VT_THREAD, co));
        ASSERT_EQ(Collect(), 0);
        EXPECT_FALSE(Alive(co));
        // Counting non-nil node values checks both modes alike, without a lookup through the freed
        // thread.
        int live = 0;
        for (int32_t i = 0; i < vm_TableNodeCount(w); i++)
            live += !vm_IsNil(&w->node[i].value);
        EXPECT_EQ(live, 0);
        EXPECT_EQ(G()->bytesInUse, alloc.live);
    }
}

} // namespace
