// Prototypes, closures and upvalues: the open list, closing, OP_CLOSURE bindings, local names.
#include "mvasm/opcodes.h"
#include "vm/vm_func.h"
#include "vm/vm_string.h"
#include "vm_fixture_test.h"

namespace {

using VMFunc = VMFixture;

// Walks the next links from rootList and compares addresses; an empty list gives false.
bool InRootList(VMState *L, VMObjectHeader *o)
{
    for (VMObjectHeader *p = L->global->rootList; p; p = p->next)
        if (p == o)
            return true;
    return false;
}

// Copies the slot that each open upvalue points at, in list order, so one comparison checks both
// membership and order. The cast relies on the header being the first member of VMUpvalue.
std::vector<VMValue *> OpenSlots(VMState *L)
{
    std::vector<VMValue *> out;
    for (VMObjectHeader *o = L->openUpvalues; o; o = o->next)
        out.push_back(reinterpret_cast<VMUpvalue *>(o)->value);
    return out;
}

// Creating the upvalues in the order 3, 7, 5 inserts into an empty list, at the head and in the
// middle; slots 1 and 9 then add a new tail and a new head.
TEST_F(VMFunc, OpenUpvaluesAreOneASlotOrderedHighestFirst)
{
    VMValue *s = L->stack;
    VMUpvalue *u3 = vm_FindUpvalue(L, s + 3);
    VMUpvalue *u7 = vm_FindUpvalue(L, s + 7);
    VMUpvalue *u5 = vm_FindUpvalue(L, s + 5);
    EXPECT_EQ(OpenSlots(L), (std::vector<VMValue *>{s + 7, s + 5, s + 3}));
    // Asking again for a slot that already has an upvalue must return the existing object. With
    // two objects for one slot, closures would stop sharing the variable once the slot is closed.
    EXPECT_EQ(vm_FindUpvalue(L, s + 5), u5);
    EXPECT_EQ(vm_FindUpvalue(L, s + 3), u3);
    EXPECT_EQ(vm_FindUpvalue(L, s + 7), u7);
    VMUpvalue *u1 = vm_FindUpvalue(L, s + 1);
    VMUpvalue *u9 = vm_FindUpvalue(L, s + 9);
    EXPECT_EQ(OpenSlots(L), (std::vector<VMValue *>{s + 9, s + 7, s + 5, s + 3, s + 1}));
    for (VMUpvalue *u : {u1, u3, u5, u7, u9}) {
        // While open, an upvalue hangs on its thread's own list and carries GC_REACHED; it joins
        // the root list when it is closed.
        EXPECT_EQ(u->header.kind, VT_UPVALUE);
        EXPECT_EQ(u->header.flags, GC_REACHED);
        EXPECT_FALSE(InRootList(L, &u->header));
    }
}

TEST_F(VMFunc, ClosingCopiesTheValuesAndMovesTheUpvaluesToTheRootList)
{
    VMValue *s = L->stack;
    vm_SetNumber(&s[4], 4);
    vm_SetNumber(&s[6], 6);
    VMUpvalue *u2 = vm_FindUpvalue(L, s + 2);
    VMUpvalue *u4 = vm_FindUpvalue(L, s + 4);
    VMUpvalue *u6 = vm_FindUpvalue(L, s + 6);
    // Above every open upvalue: nothing changes.
    vm_CloseUpvalues(L, s + 7);
    EXPECT_EQ(OpenSlots(L), (std::vector<VMValue *>{s + 6, s + 4, s + 2}));
    // The level is inclusive: with s + 4 the upvalues of slots 4 and 6 close, and that of slot 2
    // stays open.
    vm_CloseUpvalues(L, s + 4);
    EXPECT_EQ(OpenSlots(L), (std::vector<VMValue *>{s + 2}));
    for (VMUpvalue *u : {u4, u6}) {
        // A closed upvalue points at its own storage, so code that goes through value works the
        // same in both states.
        EXPECT_EQ(u->value, &u->own);
        EXPECT_EQ(u->header.flags, 0);
        EXPECT_EQ(u->header.kind, VT_UPVALUE);
        EXPECT_TRUE(InRootList(L, &u->header));
    }
    EXPECT_EQ(u4->own.value.number, 4);
    EXPECT_EQ(u6->own.value.number, 6);
    // The stack slot is free again; the closed value lives on its own.
    vm_SetNumber(&s[4], 40);
    EXPECT_EQ(u4->value->value.number, 4);
    EXPECT_EQ(u2->value, s + 2);
    // A new upvalue of a closed slot is a new one.
    EXPECT_NE(vm_FindUpvalue(L, s + 4), u4);
}

TEST_F(VMFunc, ClosuresOfOneFrameShareTheirUpvalues)
{
    // The running function: a script closure with one upvalue of its own.
    VMClosure *parent = vm_NewScriptClosure(L, 1, &L->globals);
    parent->proto = vm_NewProto(L);
    // Plays a variable that the parent captured earlier: its value already sits in the upvalue,
    // not on the stack.
    VMUpvalue *outer = vm_NewClosedUpvalue(L);
    vm_SetNumber(&outer->own, 99);
    vm_ScriptUpvalues(parent)[0] = outer;

    VMProto *p = vm_NewProto(L);
    p->upvalueCount = 2;
    VMValue *base = L->base;
    vm_SetNumber(&base[3], 3);
    // One binding for each of the prototype's two upvalues: the MOVE captures register 3 of the
    // running frame, and the GETUPVALUE passes on the parent's upvalue 0 as the same object.
    const VMInstruction bindings[] = {mvasm::EncodeABC(mvasm::OP_MOVE, 0, 3, 0),
                                      mvasm::EncodeABC(mvasm::OP_GETUPVALUE, 0, 0, 0)};
    VMClosure *a = vm_MakeClosure(L, p, parent, base, bindings);
    VMClosure *b = vm_MakeClosure(L, p, parent, base, bindings);
    EXPECT_EQ(a->proto, p);
    EXPECT_EQ(a->isNative, 0);
    EXPECT_EQ(a->upvalueCount, 2);
    EXPECT_EQ(a->globals.value.object, L->globals.value.object);
    VMUpvalue *ua = vm_ScriptUpvalues(a)[0];
    EXPECT_EQ(ua, vm_ScriptUpvalues(b)[0]);
    EXPECT_EQ(ua->value, base + 3);
    EXPECT_EQ(vm_ScriptUpvalues(a)[1], outer);
    EXPECT_EQ(vm_ScriptUpvalues(b)[1], outer);

    // The frame returns; a write through one closure is seen through the other.
    vm_CloseUpvalues(L, base);
    EXPECT_EQ(ua->value, &ua->own);
    vm_SetNumber(vm_ScriptUpvalues(a)[0]->value, 42);
    EXPECT_EQ(vm_ScriptUpvalues(b)[0]->value->value.number, 42);
    // The 42 went into the upvalue's own storage, so the old register still holds 3.
    EXPECT_EQ(base[3].value.number, 3);
}

TEST_F(VMFunc, NewObjectsStartEmpty)
{
    VMProto *p = vm_NewProto(L);
    EXPECT_EQ(p->header.kind, VT_PROTO);
    EXPECT_TRUE(InRootList(L, &p->header));
    EXPECT_EQ(p->source, nullptr);
    EXPECT_EQ(p->codeCount + p->constantCount + p->protoCount + p->lineInfoCount + p->localCount +
                  p->upvalueNameCount + p->lineDefined,
              0);
    EXPECT_EQ(p->upvalueCount + p->parameterCount + p->isVararg + p->maxStackSize, 0);
    VMClosure *n = vm_NewNativeClosure(L, 3);
    EXPECT_EQ(n->isNative, 1);
    EXPECT_EQ(n->upvalueCount, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(vm_NativeUpvalues(n)[i].tag, VT_NIL);
    VMClosure *s = vm_NewScriptClosure(L, 2, &L->globals);
    EXPECT_EQ(s->isNative, 0);
    // Upvalue slots of a script closure start as null pointers, while those of a native closure
    // start as nil values.
    EXPECT_EQ(vm_ScriptUpvalues(s)[1], nullptr);
    EXPECT_EQ(s->globals.value.object, L->globals.value.object);
}

// The number given to vm_LocalName counts from 1 over the locals active at pc, with start
// inclusive and end exclusive. At pc 4, a (0 to 5) is the first, b has ended, and so number 2 is c
// (3 to 8).
TEST_F(VMFunc, LocalNamesCountOnlyTheLocalsActiveAtThePc)
{
    VMProto *p = vm_NewProto(L);
    const struct {
        const char *name;
        int start, end;
    } locals[] = {{"a", 0, 5}, {"b", 2, 4}, {"c", 3, 8}, {"d", 6, 8}};
    // The array comes from vm_Realloc and its length goes into localCount, because the VM frees it
    // with the prototype and the fixture checks the size named in each free.
    p->locals = static_cast<VMLocalVar *>(vm_Realloc(L, nullptr, 0, sizeof(VMLocalVar) * 4));
    p->localCount = 4;
    for (int i = 0; i < 4; i++)
        p->locals[i] = {vm_NewCString(L, locals[i].name), locals[i].start, locals[i].end};
    struct {
        int n, pc;
        const char *name;
    } cases[] = {
        {1, 0, "a"}, {2, 0, nullptr}, {1, 2, "a"}, {2, 2, "b"}, {3, 3, "c"},
        {2, 4, "c"},  // b ends at 4: not active there
        {1, 5, "c"},  // neither is a
        {2, 6, "d"}, {3, 6, nullptr}, {1, 8, nullptr}, {0, 2, nullptr}, {-1, 2, nullptr},
    };
    for (const auto &c : cases) {
        const char *got = vm_LocalName(p, c.n, c.pc);
        if (c.name == nullptr)
            EXPECT_EQ(got, nullptr) << c.n << " at " << c.pc;
        else
            EXPECT_STREQ(got, c.name) << c.n << " at " << c.pc;
    }
    // A record that starts later stops the walk, even when a later one would match.
    p->locals[2].startPc = 7;
    // At pc 6 both a and b have ended, and c now starts at 7, so the walk ends there and does not
    // get to d, which is active from 6. The lookup depends on records sorted by start.
    EXPECT_EQ(vm_LocalName(p, 1, 6), nullptr);
}

} // namespace
