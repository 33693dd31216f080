// Whole collection cycles: what survives, weak tables, finalisers, thresholds, shrinking.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vm/err/err_codes.h"
#include "vm_gc_fixture_test.h"

namespace {

using GcCycle = GcFixture;

// ---- what survives ----

TEST_F(GcCycle, UnreachableObjectsGoAndTheBytesCountFollows)
{
    // One object of each kind, held only by C++ variables, which the collector does not see. The
    // pointers are stale after the collection and serve only as addresses to look up.
    VMTable *t = vm_TableNew(L, 4, 2);
    VMString *s = vm_NewCString(L, "garbage text");
    VMUserdata *u = vm_NewUserdataObject(L, 100);
    VMClosure *c = vm_NewNativeClosure(L, 3);
    VMProto *p = vm_NewProto(L);
    VMState *th = vm_NewThreadState(L);
    ASSERT_EQ(Collect(), 0);
    for (const void *o : {(const void *)t, (const void *)s, (const void *)u, (const void *)c, (const void *)p,
                          (const void *)th})
        EXPECT_FALSE(Alive(o));
    // The VM's own byte count has to match what the counting allocator holds; a free that names a
    // wrong size would make them drift apart.
    EXPECT_EQ(G()->bytesInUse, alloc.live);
    // A cycle that leaves no finaliser pending sets the next threshold to twice the bytes that
    // survived.
    EXPECT_EQ(G()->threshold, 2 * G()->bytesInUse);
    // The VM needs these strings for itself, so they have to survive although no script value
    // refers to them.
    for (int e = 0; e < VM_EVENT_COUNT; e++)
        EXPECT_TRUE(Alive(G()->eventNames[e]));
    EXPECT_TRUE(StringAlive("not enough memory"));
}

TEST_F(GcCycle, EveryKindOfReferenceKeepsItsTarget)
{
    auto f = this;
    // Each builder makes one path from a root to a fresh object and returns that object's address.
    // The loop below runs them one at a time and cuts the path afterwards, so a new case must use
    // one of the anchor names or places which that clean-up covers.
    std::vector<std::pair<const char *, std::function<const void *()>>> cases = {
        {"registry value", [&] {
             VMTable *t = vm_TableNew(L, 0, 0);
             f->Anchor("r", VT_TABLE, t);
             return (const void *)t;
         }},
        {"registry key", [&] {
             VMTable *t = vm_TableNew(L, 0, 0);
             // The table is the key and the value is a plain number, so only marking of keys can
             // keep it.
             f->Set(f->Registry(), f->Obj(VT_TABLE, t), f->Num(1));
             return (const void *)t;
         }},
        {"main thread's globals", [&] {
             VMTable *t = vm_TableNew(L, 0, 0);
             f->Set(vm_AsTable(&L->globals), "g", f->Obj(VT_TABLE, t));
             return (const void *)t;
         }},
        {"main thread's stack", [&] {
             VMString *s = vm_NewCString(L, "on the stack");
             // Pushed without being popped here; the loop puts the old top back when it cuts the
             // path.
             vm_SetObject(L->top++, VT_STRING, s);
             return (const void *)s;
         }},
        {"table in the array part", [&] {
             VMTable *holder = vm_TableNew(L, 4, 0);
             f->Anchor("h", VT_TABLE, holder);
             VMTable *t = vm_TableNew(L, 0, 0);
             // Written straight into the array part, so no hash node refers to the table.
             holder->array[2] = f->Obj(VT_TABLE, t);
             return (const void *)t;
         }},
        {"a table's metatable", [&] {
             VMTable *holder = vm_TableNew(L, 0, 0);
             f->Anchor("h", VT_TABLE, holder);
             VMTable *m = vm_TableNew(L, 0, 0);
             holder->metatable = m;
             return (const void *)m;
         }},
        {"a userdata's metatable", [&] {
             VMUserdata *u = vm_NewUserdataObject(L, 4);
             f->Anchor("u", VT_USERDATA, u);
             VMTable *m = vm_TableNew(L, 0, 0);
             u->metatable = m;
             return (const void *)m;
         }},
        {"the metatable of a userdata's metatable", [&] {
             VMUserdata *u = vm_NewUserdataObject(L, 4);
             f->Anchor("u", VT_USERDATA, u);
             u->metatable = vm_TableNew(L, 0, 0);
             VMTable *m = vm_TableNew(L, 0, 0);
             // Two steps from the userdata: marking the first metatable is not enough, its own
             // references have to be followed as well.
             u->metatable->metatable = m;
             return (const void *)m;
         }},
        {"the default metatable's field", [&] {
             VMString *s = vm_NewCString(L, "default field");
             f->Set(vm_AsTable(&G()->defaultMetatable), "x", f->Obj(VT_STRING, s));
             return (const void *)s;
         }},
        {"native closure upvalue", [&] {
             VMClosure *c = vm_NewNativeClosure(L, 2);
             f->Anchor("c", VT_FUNCTION, c);
             VMTable *t = vm_TableNew(L, 0, 0);
             // The second of two upvalues, so a walk that stops after the first one would lose the
             // table.
             vm_NativeUpvalues(c)[1] = f->Obj(VT_TABLE, t);
             return (const void *)t;
         }},
        {"script closure's globals", [&] {
             VMTable *t = vm_TableNew(L, 0, 0);
             VMValue gt = f->Obj(VT_TABLE, t);
             // The closure gets its own globals table, not the thread's, so the closure is the
             // only path to it.
             VMClosure *c = vm_NewScriptClosure(L, 0, &gt);
             f->Anchor("c", VT_FUNCTION, c);
             return (const void *)t;
         }},
        {"closed upvalue's value", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 1, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             VMUpvalue *u = vm_NewClosedUpvalue(L);
             vm_ScriptUpvalues(c)[0] = u;
             VMTable *t = vm_TableNew(L, 0, 0);
             // Goes into the upvalue's own storage, where a closed upvalue keeps its value.
             u->own = f->Obj(VT_TABLE, t);
             return (const void *)t;
         }},
        {"the closed upvalue itself", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 1, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             VMUpvalue *u = vm_NewClosedUpvalue(L);
             vm_ScriptUpvalues(c)[0] = u;
             return (const void *)u;
         }},
        {"open upvalue's slot above the stack top", [&] {
             // The slot is past the top, so the stack walk does not see it; the closure does.
             VMClosure *c = vm_NewScriptClosure(L, 1, &L->globals);
             // Both the closure and the thread are anchored: the thread's stack has to stay in
             // place, and the path under test leads from the closure through the upvalue to the
             // slot.
             f->Anchor("c", VT_FUNCTION, c);
             VMState *th = vm_NewThreadState(L);
             f->Anchor("th", VT_THREAD, th);
             VMTable *t = vm_TableNew(L, 0, 0);
             th->stack[th->stackSize - 1] = f->Obj(VT_TABLE, t);
             vm_ScriptUpvalues(c)[0] = vm_FindUpvalue(th, &th->stack[th->stackSize - 1]);
             return (const void *)t;
         }},
        {"closure's prototype", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             c->proto = vm_NewProto(L);
             return (const void *)c->proto;
         }},
        {"prototype's source", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             c->proto = vm_NewProto(L);
             c->proto->source = vm_NewCString(L, "@source.mvs");
             return (const void *)c->proto->source;
         }},
        {"prototype's string constant", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             VMProto *p = c->proto = vm_NewProto(L);
             p->constants = static_cast<VMValue *>(vm_Realloc(L, nullptr, 0, 2 * sizeof(VMValue)));
             p->constantCount = 2;
             // A number comes first, so the walk has to pass a constant that refers to no object
             // before it gets to the string.
             p->constants[0] = f->Num(1);
             VMString *s = vm_NewCString(L, "constant");
             p->constants[1] = f->Obj(VT_STRING, s);
             return (const void *)s;
         }},
        {"nested prototype", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             VMProto *p = c->proto = vm_NewProto(L);
             p->protos = static_cast<VMProto **>(vm_Realloc(L, nullptr, 0, sizeof(VMProto *)));
             p->protoCount = 1;
             p->protos[0] = vm_NewProto(L);
             return (const void *)p->protos[0];
         }},
        {"local-variable name", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             VMProto *p = c->proto = vm_NewProto(L);
             p->locals = static_cast<VMLocalVar *>(vm_Realloc(L, nullptr, 0, 2 * sizeof(VMLocalVar)));
             p->localCount = 2;
             p->locals[0] = {nullptr, 0, 1};  // stored without its name
             p->locals[1] = {vm_NewCString(L, "localname"), 0, 1};
             return (const void *)p->locals[1].name;
         }},
        {"upvalue name", [&] {
             VMClosure *c = vm_NewScriptClosure(L, 0, &L->globals);
             f->Anchor("c", VT_FUNCTION, c);
             VMProto *p = c->proto = vm_NewProto(L);
             p->upvalueNames = static_cast<VMString **>(vm_Realloc(L, nullptr, 0, 2 * sizeof(VMString *)));
             p->upvalueNameCount = 2;
             // A null name comes before the real one; marking has to step over it and go on.
             p->upvalueNames[0] = nullptr;
             p->upvalueNames[1] = vm_NewCString(L, "upname");
             return (const void *)p->upvalueNames[1];
         }},
        {"coroutine's globals", [&] {
             VMState *th = vm_NewThreadState(L);
             f->Anchor("th", VT_THREAD, th);
             VMTable *t = vm_TableNew(L, 0, 0);
             // Replaces the globals of the coroutine alone; the main thread's table does not lead
             // to the new one.
             th->globals = f->Obj(VT_TABLE, t);
             return (const void *)t;
         }},
        {"coroutine's stack", [&] {
             VMState *th = vm_NewThreadState(L);
             f->Anchor("th", VT_THREAD, th);
             VMTable *t = vm_TableNew(L, 0, 0);
             *th->top++ = f->Obj(VT_TABLE, t);
             return (const void *)t;
         }},
        {"coroutine's call record function", [&] {
             VMState *th = vm_NewThreadState(L);
             f->Anchor("th", VT_THREAD, th);
             VMClosure *c = vm_NewNativeClosure(L, 0);
             *th->top++ = f->Obj(VT_FUNCTION, c);
             // Builds by hand the record of a native call in progress. The called function sits in
             // the slot just below the record's base, so a stack walk that began at the current
             // base would miss it.
             CallRecord *ci = ++th->ci;
             ci->base = th->top;
             ci->top = th->top + VM_MINSTACK;
             ci->state = CI_NATIVE;
             // The thread keeps a copy of the current record's base, and the two have to agree.
             th->base = ci->base;
             return (const void *)c;
         }},
    };
    for (auto &[what, build] : cases) {
        SCOPED_TRACE(what);
        VMValue *top = L->top;
        // The builder runs here, not when the list is made, so the paths of other cases do not
        // exist yet or have been cut.
        const void *target = build();
        ASSERT_TRUE(Alive(target));
        ASSERT_EQ(Collect(), 0);
        EXPECT_TRUE(Alive(target));
        // A second cycle shows that the marks of the first were reset properly and that survival
        // does not depend on the object being new.
        ASSERT_EQ(Collect(), 0);
        EXPECT_TRUE(Alive(target));
        // Drop the path; the target goes with it.
        for (const char *name : {"r", "g", "h", "u", "c", "th"})
            Unanchor(name);
        VMValue nil;
        vm_SetNil(&nil);
        // These two entries live in tables that outlast the case, so they are overwritten with nil
        // instead of being unanchored.
        Set(vm_AsTable(&G()->defaultMetatable), "x", nil);
        Set(vm_AsTable(&L->globals), "g", nil);
        for (int i = 0; i < Registry()->arraySize; i++)
            vm_SetNil(&Registry()->array[i]);
        // The "registry key" entry has no name to look it up by, so it is found by the kind of its
        // key. With a nil value the entry no longer keeps its key alive.
        for (int32_t i = 0; i < vm_TableNodeCount(Registry()); i++)
            if (Registry()->node[i].key.tag == VT_TABLE)
                vm_SetNil(&Registry()->node[i].value);
        L->top = top;
        // Checks the other direction: once the path is cut the object goes, so it was that path
        // and no hidden reference that kept it.
        ASSERT_EQ(Collect(), 0);
        EXPECT_FALSE(Alive(target));
    }
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

// A script closure that escaped a coroutine keeps the value of its open upvalue although the
// coroutine, and with it the stack that holds the value, becomes unreachable.
TEST_F(GcCycle, ClosureEscapingAnUnreachableCoroutineKeepsItsUpvalueValue)
{
    // The outcome must be the same under each torture setting, since the setting may change when
    // collections happen but not what they keep.
    for (int torture : {0, 1, 2}) {
        SCOPED_TRACE(torture);
        vm_GcSetTorture(torture);
        VMTable *captured = vm_TableNew(L, 0, 0);
        Set(captured, "field", Str("still here"));
        VMClosure *f = vm_NewScriptClosure(L, 1, &L->globals);
        f->proto = vm_NewProto(L);
        Anchor("escaped", VT_FUNCTION, f);
        // The coroutine is created last, so it heads the root list when it is swept.
        VMState *co = vm_NewThreadState(L);
        // The slot lies below the coroutine's top, so it is a live stack value there; once the
        // closure is bound, the upvalue is the only thing that ties it to the outside.
        VMValue *slot = co->top++;
        *slot = Obj(VT_TABLE, captured);
        VMUpvalue *up = vm_FindUpvalue(co, slot);
        vm_ScriptUpvalues(f)[0] = up;
        // The closure is reachable and the coroutine is not: a reference to an open upvalue keeps
        // the value in its slot, but not the thread that owns the slot.
        ASSERT_EQ(Collect(), 0);
        EXPECT_FALSE(Alive(co));
        // Freeing the coroutine closed the upvalue; the closure still sees the same table.
        EXPECT_EQ(up->value, &up->own);
        EXPECT_TRUE(Alive(up));
        ASSERT_EQ(up->own.tag, VT_TABLE);
        EXPECT_EQ(vm_AsTable(&up->own), captured);
        EXPECT_TRUE(Alive(captured));
        // From here on the upvalue is an ordinary closed one; another cycle shows that it is
        // marked through the closure and no longer needs the freed stack.
        ASSERT_EQ(Collect(), 0);
        EXPECT_TRUE(Alive(up));
        EXPECT_TRUE(Alive(captured));
        const VMValue *field = Get(captured, Str("field"));
        ASSERT_EQ(field->tag, VT_STRING);
        EXPECT_STREQ(vm_StringData(vm_AsString(field)), "still here");
        // The closure was the last path to the upvalue, and the upvalue the last path to the
        // table, so both go in one cycle.
        Unanchor("escaped");
        ASSERT_EQ(Collect(), 0);
        EXPECT_FALSE(Alive(up));
        EXPECT_FALSE(Alive(captured));
    }
    // The torture setting is not tied to a VM state, so it would carry over into later tests if it
    // stayed on.
    vm_GcSetTorture(0);
}

TEST_F(GcCycle, TheRunningCoroutineIsARootEvenWhenNothingRefersToIt)
{
    VMState *co = vm_NewThreadState(L);
    VMTable *t = vm_TableNew(L, 0, 0);
    *co->top++ = Obj(VT_TABLE, t);
    // The collection runs on the coroutine itself. Nothing anchors it, so being the running thread
    // is all that keeps it and its stack.
    ASSERT_EQ(vm_test_Protect(co, [](VMState *S) { vm_CollectGarbage(S); }), 0);
    EXPECT_TRUE(Alive(co));
    EXPECT_TRUE(Alive(t));
    // Now the main thread collects, and the coroutine is ordinary garbage.
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(Alive(co));
    EXPECT_FALSE(Alive(t));
}

// ---- weak tables ----

struct WeakCase {
    // The text stored as the metatable's mode, followed by the two kinds of weakness that it
    // should switch on.
    const char *mode;
    bool weakKeys;
    bool weakValues;
};

TEST_F(GcCycle, WeakTablesDropExactlyTheirUnreachableEntriesAndNeverStrings)
{
    // The order of the letters does not matter, and a text with neither k nor v, such as "x",
    // leaves the table strong.
    const WeakCase cases[] = {
        {"k", true, false}, {"v", false, true}, {"kv", true, true}, {"vk", true, true},
        {"", false, false}, {"x", false, false},
    };
    for (const WeakCase &c : cases) {
        SCOPED_TRACE(c.mode);
        VMTable *w = vm_TableNew(L, 2, 0);
        w->metatable = WeakMeta(c.mode);
        Anchor("w", VT_TABLE, w);
        VMTable *kept = vm_TableNew(L, 0, 0);
        Anchor("kept", VT_TABLE, kept);
        // These objects are referred to only from w, so what happens to them depends on the
        // table's mode alone.
        VMTable *deadKey = vm_TableNew(L, 0, 0);
        VMTable *deadValue = vm_TableNew(L, 0, 0);
        VMTable *deadArrayValue = vm_TableNew(L, 0, 0);
        VMTable *deadBoth = vm_TableNew(L, 0, 0);
        VMUserdata *deadUserdataKey = vm_NewUserdataObject(L, 4);
        w->array[0] = Obj(VT_TABLE, deadArrayValue);               // C: weak value in the array
        w->array[1] = Str("array string");                         // H
        Set(w, Obj(VT_TABLE, deadKey), Num(1));                    // A: weak key only
        Set(w, "value", Obj(VT_TABLE, deadValue));                 // B: weak value only
        Set(w, Obj(VT_TABLE, deadBoth), Obj(VT_TABLE, deadBoth));  // D: both weak
        Set(w, Obj(VT_TABLE, kept), Obj(VT_TABLE, kept));          // E: reachable both ways
        Set(w, Obj(VT_USERDATA, deadUserdataKey), Str("udvalue")); // F: weak key, string value
        Set(w, "skey", Str("only here as a value"));               // G: strings both ways
        ASSERT_EQ(Collect(), 0);

        // Liveness is told by address, so it is read before the lookups: Str("value") makes a
        // new string once that entry went, and it may get the block of an object freed just now.
        // D: its value keeps the key alive, and the other way round, unless both are weak.
        bool bothGone = c.weakKeys && c.weakValues;
        // With mode "k" the weak key goes while the weak-value objects stay; with "v" it is the
        // reverse. The table that is both key and value of one entry goes only under "kv" or "vk".
        EXPECT_EQ(Alive(deadKey), !c.weakKeys);
        EXPECT_EQ(Alive(deadValue), !c.weakValues);
        EXPECT_EQ(Alive(deadArrayValue), !c.weakValues);
        EXPECT_EQ(Alive(deadBoth), !bothGone);
        EXPECT_EQ(Alive(deadUserdataKey), !c.weakKeys);
        EXPECT_TRUE(Alive(kept));

        EXPECT_EQ(Get(w, Obj(VT_TABLE, deadKey))->tag, c.weakKeys ? VT_NIL : VT_NUMBER);
        EXPECT_EQ(Get(w, Str("value"))->tag, c.weakValues ? VT_NIL : VT_TABLE);
        EXPECT_EQ(w->array[0].tag, c.weakValues ? VT_NIL : VT_TABLE);
        EXPECT_EQ(Get(w, Obj(VT_TABLE, kept))->tag, VT_TABLE);
        EXPECT_EQ(Get(w, Str("skey"))->tag, VT_STRING);
        EXPECT_TRUE(StringAlive("only here as a value"));
        EXPECT_EQ(w->array[1].tag, VT_STRING);
        EXPECT_TRUE(StringAlive("array string"));

        // Removed entries keep their node with a dead key; nothing else in the table is touched.
        int deadKeys = 0;
        // A removed entry is recognised by a key tag of VT_NONE, and its value must have been set
        // to nil too.
        for (int32_t i = 0; i < vm_TableNodeCount(w); i++)
            if (w->node[i].key.tag == VT_NONE) {
                deadKeys++;
                EXPECT_TRUE(vm_IsNil(&w->node[i].value));
            }
        // Weak keys remove entries A and F, weak values remove B, and D goes only when both are
        // weak; C is in the array and has no node. Mode "k" therefore gives 2, "v" gives 1 and
        // "kv" gives 2 + 1 + 1 = 4.
        int removedNodes = (c.weakKeys ? 2 : 0) + (c.weakValues ? 1 : 0) + (bothGone ? 1 : 0);
        EXPECT_EQ(deadKeys, removedNodes);
        // The collector records the mode it read from the metatable in the table's header flags.
        EXPECT_EQ(((w->header.flags & GC_WEAKKEYS) != 0), c.weakKeys);
        EXPECT_EQ(((w->header.flags & GC_WEAKVALUES) != 0), c.weakValues);
        // A string is kept as long as its entry is; an entry removed for its key lets it go later.
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(StringAlive("udvalue"), !c.weakKeys);
        Unanchor("w");
        Unanchor("kept");
        ASSERT_EQ(Collect(), 0);
        // Once weak, freed like any other table.
        EXPECT_FALSE(Alive(w));
    }
}

TEST_F(GcCycle, DeadKeysLeaveTheirChainsIntact)
{
    // The table has 8 nodes (2 to the power 3), enough for the four keys below without a rehash,
    // which would move the nodes under test.
    VMTable *w = vm_TableNew(L, 0, 3);
    w->metatable = WeakMeta("k");
    Anchor("w", VT_TABLE, w);
    // Four keys of one main node form one chain: dead, live, dead, live in insertion order,
    // so the chain runs dead0 -> live3 -> dead2 -> live1.
    std::vector<VMTable *> keys;
    // The first key fixes the main node; further tables are made until four share it, and those
    // that hash elsewhere are left as garbage.
    VMTableNode *mp = nullptr;
    while (keys.size() < 4) {
        VMTable *k = vm_TableNew(L, 0, 0);
        VMValue kv = Obj(VT_TABLE, k);
        if (mp == nullptr)
            mp = vm_TableMainPosition(w, &kv);
        if (vm_TableMainPosition(w, &kv) == mp)
            keys.push_back(k);
    }
    // Odd keys are also stored in the registry under 101 and 103, which keeps them alive; the even
    // ones are held by the weak table alone.
    for (size_t i = 0; i < 4; i++) {
        Set(w, Obj(VT_TABLE, keys[i]), Num(double(i)));
        if (i % 2)
            Set(Registry(), Num(double(100 + i)), Obj(VT_TABLE, keys[i]));
    }
    // An unchanged size means that no rehash took place, so mp still points into the table's node
    // array.
    ASSERT_EQ(w->nodeLog2, 3);
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(Alive(keys[0]));
    EXPECT_FALSE(Alive(keys[2]));
    // The head of the chain is itself a dead entry, and its next link must survive, or the live
    // keys behind it could not be found.
    EXPECT_EQ(mp->key.tag, VT_NONE);
    EXPECT_TRUE(vm_IsNil(&mp->value));
    ASSERT_NE(mp->next, nullptr);
    int chain = 0, dead = 0;
    for (VMTableNode *n = mp; n; n = n->next, chain++)
        dead += n->key.tag == VT_NONE;
    EXPECT_EQ(chain, 4);
    EXPECT_EQ(dead, 2);
    // Both lookups start at the dead head: key 3 is right behind it, and key 1 comes after a
    // second dead node.
    for (size_t i : {size_t(1), size_t(3)}) {
        const VMValue *v = Get(w, Obj(VT_TABLE, keys[i]));
        ASSERT_EQ(v->tag, VT_NUMBER);
        EXPECT_EQ(v->value.number, double(i));
    }
    // Traversal skips the dead nodes.
    VMValue kv[2];
    // A nil key starts the traversal; each call then replaces the pair in kv until no entry is
    // left.
    vm_SetNil(&kv[0]);
    int seen = 0;
    while (vm_TableNext(L, w, kv))
        seen++;
    EXPECT_EQ(seen, 2);
}

TEST_F(GcCycle, ChangingTheModeBackMakesATableStrongAgain)
{
    VMTable *w = vm_TableNew(L, 0, 0);
    VMTable *meta = WeakMeta("v");
    w->metatable = meta;
    Anchor("w", VT_TABLE, w);
    ASSERT_EQ(Collect(), 0);
    // The flag is set by a collection, so the table has to go through one cycle as weak before the
    // mode changes.
    EXPECT_TRUE(w->header.flags & GC_WEAKVALUES);
    // A mode that is not a string counts as no mode, so the next cycle has to clear the weak flag
    // it left in the header.
    Set(meta, "__mode", Num(0));
    VMTable *value = vm_TableNew(L, 0, 0);
    Set(w, "v", Obj(VT_TABLE, value));
    ASSERT_EQ(Collect(), 0);
    EXPECT_TRUE(Alive(value));
    EXPECT_EQ(Get(w, Str("v"))->tag, VT_TABLE);
}

// ---- finalisers ----

std::vector<const void *> finalised;
// Finalisers are plain function pointers and can capture nothing, so they report through these
// globals. The -1 is a value that hooksAllowed does not take in these tests, so it shows that no
// finaliser has run.
int finaliserHooks = -1;
size_t thresholdInFinaliser = 0, bytesInFinaliser = 0;

// Notes the userdata, which arrives as the first argument, and the state of the VM while the
// finaliser runs. Only the address is kept, so the record does not keep the userdata alive.
int RecordFinaliser(VMState *L)
{
    finalised.push_back(L->base[0].value.object);
    finaliserHooks = L->hooksAllowed;
    thresholdInFinaliser = L->global->threshold;
    bytesInFinaliser = L->global->bytesInUse;
    return 0;
}

// Records its userdata before it raises the error, so a test can tell that it was started. The
// raise does not return, hence no return statement.
int FailingFinaliser(VMState *L)
{
    finalised.push_back(L->base[0].value.object);
    vm_RaiseError(L, ERR_WRONGOP);
}

TEST_F(GcCycle, AFinaliserRunsOnceInTheCycleThatFindsItsUserdataUnreachable)
{
    // The list is shared by the tests in this file, so each one that uses it has to empty it
    // first.
    finalised.clear();
    VMUserdata *u = Finalised(RecordFinaliser, 40);
    Anchor("u", VT_USERDATA, u);
    ASSERT_EQ(Collect(), 0);
    EXPECT_TRUE(finalised.empty());
    Unanchor("u");
    // Starts with hooks on, so that the 0 seen inside the finaliser and the 1 seen afterwards show
    // a switch off and a restore.
    L->hooksAllowed = 1;
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_EQ(finalised[0], u);
    EXPECT_EQ(finaliserHooks, 0);
    EXPECT_EQ(L->hooksAllowed, 1);
    // The threshold was set before the finaliser ran, without the userdata's size.
    EXPECT_EQ(thresholdInFinaliser, 2 * bytesInFinaliser - (sizeof(VMUserdata) + 40));
    // Back at the head of the userdata list, finalised, its memory still there.
    EXPECT_EQ(G()->userdataList, &u->header);
    // With GC_REACHED cleared the next cycle can find the userdata unreachable, and with
    // GC_FINALISE cleared it frees it without running the finaliser again.
    EXPECT_EQ(u->header.flags & (GC_REACHED | GC_FINALISE), 0);
    EXPECT_EQ(G()->pendingFinalisers, nullptr);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(finalised.size(), 1u);
    EXPECT_FALSE(Alive(u));
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

TEST_F(GcCycle, WhatAFinaliserCanReachSurvivesItsCycle)
{
    finalised.clear();
    VMTable *meta = nullptr;
    VMUserdata *u = Finalised(RecordFinaliser, 8, &meta);
    VMTable *payload = vm_TableNew(L, 0, 0);
    // The payload hangs on the userdata's metatable, so it lives through this cycle only if
    // marking continues from the pending userdata.
    Set(meta, "payload", Obj(VT_TABLE, payload));
    // Weak references to the userdata: a weak value goes before the finaliser runs, a weak key
    // stays because the finaliser may still use it.
    VMTable *weakValues = vm_TableNew(L, 0, 0);
    weakValues->metatable = WeakMeta("v");
    Set(weakValues, "u", Obj(VT_USERDATA, u));
    Anchor("wv", VT_TABLE, weakValues);
    VMTable *weakKeys = vm_TableNew(L, 0, 0);
    weakKeys->metatable = WeakMeta("k");
    Set(weakKeys, Obj(VT_USERDATA, u), Num(7));
    Anchor("wk", VT_TABLE, weakKeys);
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_TRUE(Alive(payload));
    EXPECT_EQ(Get(weakValues, Str("u"))->tag, VT_NIL);
    EXPECT_EQ(Get(weakKeys, Obj(VT_USERDATA, u))->tag, VT_NUMBER);
    // The finaliser has had its turn, so the userdata and all that only it could reach go now, and
    // the weak key's entry with them.
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(Alive(u));
    EXPECT_FALSE(Alive(payload));
    EXPECT_EQ(Get(weakKeys, Obj(VT_USERDATA, u))->tag, VT_NIL);
}

TEST_F(GcCycle, WeakTablesReachedOnlyThroughAPendingUserdataAreClearedToo)
{
    for (const char *mode : {"k", "v", "kv"}) {
        SCOPED_TRACE(mode);
        finalised.clear();
        VMTable *meta = nullptr;
        // The returned userdata is not kept, so it is unreachable from the start and becomes
        // pending in the next cycle.
        Finalised(RecordFinaliser, 8, &meta);
        VMTable *w = vm_TableNew(L, 0, 0);
        w->metatable = WeakMeta(mode);
        // The weak table is first found when the pending userdata is marked, after the ordinary
        // marking, so clearing must also cover tables found that late.
        Set(meta, "weak", Obj(VT_TABLE, w));
        VMTable *key = vm_TableNew(L, 0, 0), *value = vm_TableNew(L, 0, 0);
        Set(w, Obj(VT_TABLE, key), Obj(VT_TABLE, value));
        // The finaliser keeps the weak table for a look afterwards.
        ASSERT_EQ(Collect(), 0);
        ASSERT_EQ(finalised.size(), 1u);
        EXPECT_TRUE(Alive(w));
        EXPECT_EQ(Get(w, Obj(VT_TABLE, key))->tag, VT_NIL);
        // In mode "k" the value may outlive the cycle and in mode "v" the key may, because the
        // strong side is still marked; at least one of the two must go.
        EXPECT_FALSE(Alive(key) && Alive(value));
        ASSERT_EQ(Collect(), 0);
        EXPECT_FALSE(Alive(w));
    }
}

TEST_F(GcCycle, AFailingFinaliserLeavesTheRestPendingForTheNextCycle)
{
    finalised.clear();
    VMUserdata *second = Finalised(RecordFinaliser);
    VMUserdata *first = Finalised(FailingFinaliser);  // newest first: it runs first
    L->hooksAllowed = 1;
    VMValue *top = L->top;
    // The finaliser's error is not swallowed: it leaves the collection and comes back as the code
    // of the protected run.
    EXPECT_EQ(Collect(), ERR_WRONGOP);
    // What a protected call does after an error: the finaliser's frame is gone.
    L->ci = L->baseCi;
    L->base = L->ci->base;
    // The error jumped past the code that would have counted the nested calls down again.
    L->nestedNativeCalls = 0;
    L->top = top;
    ASSERT_EQ(finalised.size(), 1u);
    EXPECT_EQ(finalised[0], first);
    // Hooks were switched off for the finaliser and have to be back on even though it left by an
    // error.
    EXPECT_EQ(L->hooksAllowed, 1);
    // A userdata leaves the pending list before its finaliser runs, so the failed one is not tried
    // again and the next one is at the head.
    EXPECT_EQ(G()->pendingFinalisers, &second->header);
    // The pending one survives the next cycle's sweep and runs then; the failed one is done.
    ASSERT_EQ(Collect(), 0);
    ASSERT_EQ(finalised.size(), 2u);
    EXPECT_EQ(finalised[1], second);
    // Its only turn was the failed one, so this cycle frees it like any finalised userdata.
    EXPECT_FALSE(Alive(first));
    ASSERT_EQ(Collect(), 0);
    EXPECT_FALSE(Alive(second));
}

TEST_F(GcCycle, FinalisersOfManyUserdataRunOnceEachAlsoUnderTorture)
{
    for (int torture : {0, 1}) {
        finalised.clear();
        vm_GcSetTorture(torture);
        for (int i = 0; i < 300; i++)
            Finalised(RecordFinaliser, size_t(i));
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(finalised.size(), 300u);
        // Sorting brings equal addresses together, so unique returns the end exactly when no
        // userdata was finalised twice.
        std::vector<const void *> sorted = finalised;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // The second cycle frees the finalised userdata: the number of runs stays at 300 and the
        // list ends up empty.
        ASSERT_EQ(Collect(), 0);
        EXPECT_EQ(finalised.size(), 300u);
        EXPECT_EQ(G()->userdataList, nullptr);
    }
    vm_GcSetTorture(0);
}

// ---- thresholds and torture ----

TEST_F(GcCycle, AStepCollectsOnlyWhenDueUnlessTortured)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    // One byte short of the threshold, a step does nothing; at equality, further down, it
    // collects.
    G()->threshold = G()->bytesInUse + 1;
    vm_GcStepWhenDue(L);
    EXPECT_TRUE(Alive(t));
    G()->threshold = G()->bytesInUse;
    vm_GcStepWhenDue(L);
    EXPECT_FALSE(Alive(t));
    EXPECT_EQ(G()->threshold, 2 * G()->bytesInUse);

    vm_GcSetTorture(1);
    // A threshold this high cannot be reached here, so a collection can only come from the torture
    // setting.
    G()->threshold = 0xFFFFFFFFu;
    t = vm_TableNew(L, 0, 0);
    vm_GcStepWhenDue(L);
    EXPECT_FALSE(Alive(t));
    // A tortured cycle leaves the threshold at 0, which keeps every later step due.
    EXPECT_EQ(G()->threshold, 0u);
    vm_GcSetTorture(0);
}

// ---- shrinking ----

TEST_F(GcCycle, AnEnlargedStackHalvesEachCycleUntilTheQuarterRuleStops)
{
    VMState *co = vm_NewThreadState(L);
    Anchor("co", VT_THREAD, co);
    // The main thread and a coroutine have to shrink by the same rules.
    for (VMState *th : {L, co}) {
        vm_ReallocStack(th, 2000);
        vm_ReallocCallRecords(th, 64);
        VMTable *above = vm_TableNew(L, 0, 0);
        // A leftover value in a slot that is no longer in use: the collector must neither mark it
        // nor leave the pointer there, since its object is about to be freed.
        th->stack[15] = Obj(VT_TABLE, above);  // past the top, below the bottom record's top
        std::vector<int> sizes, records;
        for (int i = 0; i < 7; i++) {
            ASSERT_EQ(Collect(), 0);
            sizes.push_back(th->stackSize);
            records.push_back(th->callRecordCount);
        }
        // Each cycle halves at most once and rounds down, so 125 becomes 62, and there the size
        // stays. The call records go from 64 to 32 to 16 and stop.
        EXPECT_EQ(sizes, (std::vector<int>{1000, 500, 250, 125, 62, 62, 62}));
        EXPECT_EQ(records, (std::vector<int>{32, 16, 16, 16, 16, 16, 16}));
        // The last six slots are held back, so with 62 slots stackLast is at index 56. Both limits
        // must be worked out anew when the arrays move.
        EXPECT_EQ(th->stackLast, th->stack + th->stackSize - 6);
        EXPECT_EQ(th->endCi, th->baseCi + 16);
        EXPECT_FALSE(Alive(above));
        EXPECT_TRUE(vm_IsNil(&th->stack[15]));
    }
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

TEST_F(GcCycle, AStackInUseIsNotHalved)
{
    // The 120 numbers go in from slot 1 upwards, and slot 0 below them counts as used too, which
    // makes 121.
    vm_ReallocStack(L, 400);
    for (int i = 0; i < 120; i++)
        vm_SetNumber(L->top++, i);
    ASSERT_EQ(Collect(), 0);
    EXPECT_EQ(L->stackSize, 400);  // 4 x 121 slots in use is not below 400
    for (int i = 0; i < 120; i++)
        EXPECT_EQ(L->stack[1 + i].value.number, i);
}

TEST_F(GcCycle, TheStringTableAndScratchBufferHalveWhenMostlyEmpty)
{
    // None of these strings is referenced, so they only drive the table up to 1024 buckets and
    // then leave it almost empty.
    for (int i = 0; i < 1000; i++)
        vm_NewCString(L, ("s" + std::to_string(i)).c_str());
    EXPECT_EQ(G()->strings.bucketCount, 1024);
    vm_BufferResize(L, &G()->scratch, 1000);
    std::vector<int> buckets;
    std::vector<size_t> scratch;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(Collect(), 0);
        buckets.push_back(G()->strings.bucketCount);
        scratch.push_back(G()->scratch.size);
    }
    // With 24 strings left, 128 buckets are still more than four times the count and are halved,
    // but 64 are not, so the table stays there.
    EXPECT_EQ(buckets, (std::vector<int>{512, 256, 128, 64, 64}));
    EXPECT_EQ(scratch, (std::vector<size_t>{500, 250, 125, 62, 62}));
    // The thousand strings are gone; the 24 that remain are kept without any reference from the
    // test.
    EXPECT_EQ(G()->strings.count, 24);
}

} // namespace
