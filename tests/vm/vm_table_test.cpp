// Tables: placement, sizing, traversal order and errors; a model-based check of raw access.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/err/err_codes.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm_fixture_test.h"

namespace {

class TableTest : public VMFixture {
protected:
    VMValue Num(double d)
    {
        VMValue v;
        vm_SetNumber(&v, d);
        return v;
    }
    VMValue Str(const char *s)
    {
        VMValue v;
        vm_SetObject(&v, VT_STRING, vm_NewCString(L, s));
        return v;
    }
    VMValue Nil()
    {
        VMValue v;
        vm_SetNil(&v);
        return v;
    }
    void Set(VMTable *t, VMValue key, VMValue value) { *vm_TableSet(L, t, &key) = value; }
    const VMValue *Get(VMTable *t, VMValue key) { return vm_TableGet(t, &key); }
    int UsedNodes(VMTable *t)
    {
        int n = 0;
        for (int i = 0; i < vm_TableNodeCount(t); i++)
            n += !vm_IsNil(&t->node[i].value);
        return n;
    }
    // All keys of a full walk, in order.
    std::vector<VMValue> Walk(VMTable *t)
    {
        std::vector<VMValue> keys;
        CheckStack();
        VMValue *slot = L->top;
        vm_SetNil(slot);
        while (vm_TableNext(L, t, slot))
            keys.push_back(slot[0]);
        return keys;
    }
    void CheckStack() { vm_CheckStackRoom(L, 4); }
    // Every key with a value is found from its main node along the chain, and a string key's
    // node holds the string's hash.
    void ExpectChainsWhole(VMTable *t)
    {
        for (int i = 0; i < vm_TableNodeCount(t); i++) {
            VMTableNode *n = &t->node[i];
            if (vm_IsNil(&n->value))
                continue;
            if (n->key.tag == VT_STRING) {
                ASSERT_EQ(vm_NodeKeyHash(n), vm_AsString(&n->key)->hash) << "node " << i;
            }
            const VMTableNode *p = vm_TableMainPosition(t, &n->key);
            while (p && p != n)
                p = p->next;
            ASSERT_EQ(p, n) << "node " << i << " is not on its key's chain";
        }
    }
};

TEST_F(TableTest, DenseKeysFillTheArrayWithoutNodes)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    for (int k = 1; k <= 8; k++)
        Set(t, Num(k), Num(k * 10));
    EXPECT_EQ(t->arraySize, 8);
    EXPECT_EQ(t->nodeLog2, 0);
    EXPECT_EQ(t->node, &G()->emptyNode);
    EXPECT_TRUE(vm_IsNil(&G()->emptyNode.key));
    for (int k = 1; k <= 8; k++)
        EXPECT_EQ(vm_TableGetNumber(t, k)->value.number, k * 10);
}

TEST_F(TableTest, SparseKeyGoesToTheNodePart)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    Set(t, Num(1), Num(1));
    Set(t, Num(2), Num(2));
    Set(t, Num(1000), Num(3));
    EXPECT_EQ(t->arraySize, 2);
    EXPECT_EQ(UsedNodes(t), 1);
    EXPECT_EQ(Get(t, Num(1000))->value.number, 3);
}

TEST_F(TableTest, FirstStringKeyMakesTwoNodes)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    EXPECT_EQ(t->node, &G()->emptyNode);
    Set(t, Str("a"), Num(1));
    EXPECT_EQ(t->nodeLog2, 1);
    EXPECT_EQ(t->arraySize, 0);
    EXPECT_TRUE(vm_IsNil(&G()->emptyNode.key));
    EXPECT_TRUE(vm_IsNil(&G()->emptyNode.value));
}

TEST_F(TableTest, ShrinkingArrayMovesCutOffValuesToNodes)
{
    VMTable *t = vm_TableNew(L, 8, 0);
    *vm_TableSetNumber(L, t, 1) = Num(11);
    *vm_TableSetNumber(L, t, 8) = Num(88);
    Set(t, Str("s"), Num(5));
    EXPECT_EQ(t->arraySize, 1);
    EXPECT_EQ(t->nodeLog2, 2);
    EXPECT_EQ(vm_TableGetNumber(t, 8)->value.number, 88);
    EXPECT_EQ(vm_TableGetNumber(t, 1)->value.number, 11);
    EXPECT_EQ(Get(t, Str("s"))->value.number, 5);
}

TEST_F(TableTest, NilKeyIsKeyZero)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    Set(t, Nil(), Num(5));
    EXPECT_EQ(vm_TableGetNumber(t, 0)->value.number, 5);
    EXPECT_EQ(Get(t, Nil())->value.number, 5);
    Set(t, Num(0), Num(6));
    EXPECT_EQ(Get(t, Nil())->value.number, 6);
    EXPECT_EQ(Get(t, Num(-0.0))->value.number, 6);
    std::vector<VMValue> keys = Walk(t);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].tag, VT_NUMBER);
    EXPECT_EQ(keys[0].value.number, 0);
}

TEST_F(TableTest, NaNKeyRaisesOnSetAndReadsNil)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    EXPECT_EQ(Get(t, Num(NAN)), &vm_NilValue);
    int status = vm_test_Protect(L, [&](VMState *) { Set(t, Num(NAN), Num(1)); });
    EXPECT_EQ(status, ERR_TABLEINDEX);
    EXPECT_EQ(Walk(t).size(), 0u);
}

TEST_F(TableTest, TableOverflowAboveTwoToThe24Nodes)
{
    EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableNew(S, 0, 25); }), ERR_TABLEOVERFLOW);
    // An array part past the integer-key limit would never be counted by a rehash.
    EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableNew(S, (1 << 24) + 1, 0); }), ERR_TABLEOVERFLOW);
    VMTable *t = vm_TableNew(L, 0, 1);
    EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableSetNodeVector(S, t, 25); }), ERR_TABLEOVERFLOW);
    EXPECT_EQ(t->nodeLog2, 1);
    Set(t, Str("still"), Num(1));
    EXPECT_EQ(Get(t, Str("still"))->value.number, 1);
}

TEST_F(TableTest, AbsentEventFlagsClearOnEveryRawSet)
{
    VMTable *t = vm_TableNew(L, 2, 1);
    EXPECT_EQ(t->absentEvents, 0xFF);
    Set(t, Str("x"), Num(1));
    EXPECT_EQ(t->absentEvents, 0);
    t->absentEvents = 0xFF;
    Set(t, Str("x"), Num(2));  // an existing key
    EXPECT_EQ(t->absentEvents, 0);
    t->absentEvents = 0xFF;
    *vm_TableSetNumber(L, t, 1) = Num(3);
    EXPECT_EQ(t->absentEvents, 0);
}

TEST_F(TableTest, TraversalIsArrayThenNodesAndRejectsUnknownKeys)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    Set(t, Str("name"), Num(3));
    Set(t, Num(2), Num(2));
    Set(t, Num(1), Num(1));
    std::vector<VMValue> keys = Walk(t);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].value.number, 1);
    EXPECT_EQ(keys[1].value.number, 2);
    EXPECT_EQ(keys[2].tag, VT_STRING);

    CheckStack();
    VMValue *slot = L->top;
    slot[0] = Str("never there");
    EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableNext(S, t, slot); }), ERR_INVNEXTKEY);
    slot[0] = Num(1.5);
    EXPECT_EQ(vm_test_Protect(L, [&](VMState *S) { vm_TableNext(S, t, slot); }), ERR_INVNEXTKEY);

    // A key whose value was cleared during the walk still leads on.
    Set(t, Str("name"), Nil());
    slot[0] = Str("name");
    EXPECT_EQ(vm_TableNext(L, t, slot), 0);
}

TEST_F(TableTest, NumberMainNodeIsAModuloOfTheWordSum)
{
    // Expected nodes worked out independently: (hi + lo of d + 1) mod 7 for 8 nodes.
    VMTable *t = vm_TableNew(L, 0, 3);
    struct Case {
        double d;
        int node;
    } cases[] = {{0.0, 4}, {-0.0, 4}, {1.0, 1}, {1000.0, 1}, {0.5, 6}, {-3.25, 0}, {1e300, 4}};
    for (const Case &c : cases) {
        VMValue k = Num(c.d);
        EXPECT_EQ(vm_TableMainPosition(t, &k) - t->node, c.node) << c.d;
    }
    VMTable *big = vm_TableNew(L, 0, 8);  // modulus 255
    VMValue k = Num(-3.25);
    EXPECT_EQ(vm_TableMainPosition(big, &k) - big->node, 194);
    VMValue b;
    vm_SetBoolean(&b, 1);
    EXPECT_EQ(vm_TableMainPosition(t, &b) - t->node, 1);
    VMValue s = Str("key");
    EXPECT_EQ(vm_TableMainPosition(t, &s) - t->node, long(vm_AsString(&s)->hash & 7));
    static char cells[64];
    for (char &c : cells) {
        VMValue p;
        vm_SetLightUserdata(&p, &c);
        EXPECT_EQ(vm_TableMainPosition(t, &p) - t->node, long(reinterpret_cast<uintptr_t>(&c) % 7));
    }
}

TEST_F(TableTest, CollidingOccupantMovesToTheFreeNode)
{
    // 4 nodes: numbers use modulus 3, so node 3 is reached only as a free node or by a string.
    VMTable *t = vm_TableNew(L, 0, 2);
    double a = -1, b = -1;
    for (double d = 0.25; b < 0; d += 1.0) {
        VMValue k = Num(d);
        if (vm_TableMainPosition(t, &k) != t->node)
            continue;
        if (a < 0)
            a = d;
        else
            b = d;
    }
    std::string s;
    for (int i = 0; s.empty(); i++) {
        std::string c = "s" + std::to_string(i);
        if ((vm_StringHash(c.data(), c.size()) & 3) == 3)
            s = c;
    }
    Set(t, Num(a), Num(1));  // node 0, its main node
    Set(t, Num(b), Num(2));  // collides with a, which belongs there: takes the free node 3
    EXPECT_EQ(t->node[3].key.value.number, b);
    EXPECT_EQ(t->node[0].next, &t->node[3]);
    Set(t, Str(s.c_str()), Num(3));  // its main node 3 holds b, a stranger: b moves to node 2
    EXPECT_EQ(t->node[2].key.value.number, b);
    EXPECT_EQ(t->node[0].next, &t->node[2]);
    EXPECT_EQ(t->node[3].key.tag, VT_STRING);
    EXPECT_EQ(t->node[3].next, nullptr);
    EXPECT_EQ(t->firstFree, &t->node[1]);
    std::vector<VMValue> keys = Walk(t);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].value.number, a);
    EXPECT_EQ(keys[1].value.number, b);
    EXPECT_EQ(keys[2].tag, VT_STRING);
}

TEST_F(TableTest, RehashReinsertsOldNodesFromLastToFirst)
{
    // Two non-integer keys that share a main node in a 4-node part; in the 2-node part a
    // sits in node 0 and b in node 1. Re-inserted last to first, b keeps the main node.
    VMTable *probe = vm_TableNew(L, 0, 2);
    double a = 0.5, b = -1;
    VMValue ka = Num(a);
    VMTableNode *mp = vm_TableMainPosition(probe, &ka);
    for (double d = 1.5; b < 0; d += 1.0) {
        VMValue k = Num(d);
        if (vm_TableMainPosition(probe, &k) == mp)
            b = d;
    }
    VMTable *t = vm_TableNew(L, 0, 1);
    Set(t, Num(a), Num(1));
    Set(t, Num(b), Num(2));  // fills the part: rehash to 4 nodes
    ASSERT_EQ(t->nodeLog2, 2);
    long m = mp - probe->node;
    EXPECT_EQ(t->node[m].key.value.number, b);
    EXPECT_EQ(t->node[3].key.value.number, a);
    EXPECT_EQ(Get(t, Num(a))->value.number, 1);
    EXPECT_EQ(Get(t, Num(b))->value.number, 2);
    std::vector<VMValue> keys = Walk(t);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].value.number, b);
    EXPECT_EQ(keys[1].value.number, a);
}

// A rehash puts the old keys back from the last node to the first; string keys there take a
// shorter way than vm_TableSet. The result must be the one vm_TableSet gives, node for node.
TEST_F(TableTest, RehashPlacesStringKeysAsSettingThemInOrderWould)
{
    for (int count : {1, 2, 3, 7, 8, 9, 100, 1000, 3000}) {
        VMTable *t = vm_TableNew(L, 0, 0);
        Keep(VMValue{VT_TABLE, {&t->header}});
        for (int i = 0; i < count; i++) {
            Set(t, Str(("k" + std::to_string(i)).c_str()), Num(i));
            if (i % 5 == 0)
                Set(t, Num(i + 0.5), Num(-i));  // number keys go the general way among them
        }
        std::vector<VMTableNode> old(t->node, t->node + vm_TableNodeCount(t));
        vm_TableRehash(L, t);
        VMTable *u = vm_TableNew(L, 0, t->nodeLog2);
        Keep(VMValue{VT_TABLE, {&u->header}});
        for (int i = int(old.size()) - 1; i >= 0; i--)
            if (!vm_IsNil(&old[size_t(i)].value))
                Set(u, old[size_t(i)].key, old[size_t(i)].value);
        ASSERT_EQ(t->nodeLog2, u->nodeLog2) << count;
        for (int i = 0; i < vm_TableNodeCount(t); i++) {
            const VMTableNode &a = t->node[i], &b = u->node[i];
            ASSERT_TRUE(vm_RawEqualValues(&a.key, &b.key)) << count << " node " << i;
            ASSERT_TRUE(vm_RawEqualValues(&a.value, &b.value)) << count << " node " << i;
            ASSERT_EQ(a.next ? a.next - t->node : -1, b.next ? b.next - u->node : -1) << count << " node " << i;
        }
        EXPECT_EQ(t->firstFree - t->node, u->firstFree - u->node);
    }
}

// The table that took the last new string key is remembered to fetch ahead for the next one;
// once it is collected nothing may read it (the sanitizer sees a freed table here).
TEST_F(TableTest, TheTableThatTookTheLastStringKeyIsForgottenWhenItGoes)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    Set(t, Str("a"), Num(1));
    EXPECT_EQ(G()->stringKeyedTable, t);
    vm_CollectGarbage(L);
    EXPECT_EQ(G()->stringKeyedTable, nullptr);
    int status = vm_test_Protect(L, [](VMState *S) {
        vm_PushCString(S, "k");
        vm_PushNumber(S, 12);
        vm_Concat(S, 2);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TableTest, FullPartCountsTheNewKey)
{
    // The key that takes the last free node starts the rehash; it must count, or the
    // part would stay at 2 nodes.
    VMTable *t = vm_TableNew(L, 0, 1);
    Set(t, Str("a"), Num(1));
    EXPECT_EQ(t->nodeLog2, 1);
    VMValue b = Str("b");
    VMValue *slot = vm_TableSet(L, t, &b);
    EXPECT_TRUE(vm_IsNil(slot));
    EXPECT_EQ(t->nodeLog2, 2);
    *slot = Num(2);
    Set(t, Str("c"), Num(3));
    EXPECT_EQ(Get(t, Str("a"))->value.number, 1);
    EXPECT_EQ(Get(t, Str("b"))->value.number, 2);
    EXPECT_EQ(Get(t, Str("c"))->value.number, 3);
}

TEST_F(TableTest, LargeIntegralKeysNeverAliasSmallOnes)
{
    VMTable *t = vm_TableNew(L, 4, 0);
    *vm_TableSetNumber(L, t, 1) = Num(1);
    const double keys[] = {4294967297.0, 2147483648.0, -2147483649.0, 1e300, -1e300, 16777217.0, 1.0 + 0x1p-40};
    for (double k : keys)
        Set(t, Num(k), Num(k));
    EXPECT_EQ(vm_TableGetNumber(t, 1)->value.number, 1);
    for (double k : keys)
        EXPECT_EQ(Get(t, Num(k))->value.number, k);
    EXPECT_EQ(Walk(t).size(), 1u + std::size(keys));
}

// The model: keys are canonical (kind, bits) pairs.
struct ModelKey {
    int tag;
    uint64_t bits;
    bool operator==(const ModelKey &o) const { return tag == o.tag && bits == o.bits; }
};
struct ModelKeyHash {
    size_t operator()(const ModelKey &k) const { return std::hash<uint64_t>()(k.bits) * 31 + size_t(k.tag); }
};

ModelKey ModelOf(const VMValue &v)
{
    ModelKey k{v.tag, 0};
    if (v.tag == VT_NIL) {
        k.tag = VT_NUMBER;  // nil stands for 0
    } else if (v.tag == VT_NUMBER) {
        double d = v.value.number == 0 ? 0.0 : v.value.number;
        std::memcpy(&k.bits, &d, 8);
    } else if (v.tag == VT_BOOLEAN) {
        k.bits = uint64_t(v.value.boolean);
    } else {
        k.bits = reinterpret_cast<uintptr_t>(v.value.pointer);
    }
    return k;
}

TEST_F(TableTest, RandomOperationsMatchAModel)
{
    static char lightCells[16];
    std::vector<VMValue> keyPool;
    auto add = [&](VMValue v) { keyPool.push_back(v); };
    for (int i = -3; i <= 80; i++)
        add(Num(i));
    for (double d : {-0.0, 0.5, -7.25, 1e9, 4294967297.0, 16777216.0, 16777217.0, 1e300, -1e-300, 3.0e-320})
        add(Num(d));
    for (int i = 0; i < 60; i++)
        add(Str(("k" + std::to_string(i * 7919)).c_str()));
    add(Str(""));
    for (int b = 0; b < 2; b++) {
        VMValue v;
        vm_SetBoolean(&v, b);
        add(v);
    }
    for (char &c : lightCells) {
        VMValue v;
        vm_SetLightUserdata(&v, &c);
        add(v);
    }
    for (int i = 0; i < 8; i++) {
        VMValue v;
        vm_SetObject(&v, VT_TABLE, vm_TableNew(L, 0, 0));
        add(v);
    }
    add(Nil());

    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        VMTable *t = vm_TableNew(L, int32_t(rng() % 4), int32_t(rng() % 3));
        std::unordered_map<ModelKey, double, ModelKeyHash> model;
        double next = 1;
        for (int op = 0; op < 6000; op++) {
            const VMValue &key = keyPool[rng() % keyPool.size()];
            ModelKey mk = ModelOf(key);
            unsigned what = rng() % 10;
            if (what < 5) {
                double value = next++;
                Set(t, key, Num(value));
                model[mk] = value;
            } else if (what < 7) {
                Set(t, key, Nil());
                model.erase(mk);
            } else {
                const VMValue *v = Get(t, key);
                auto it = model.find(mk);
                if (it == model.end())
                    ASSERT_TRUE(vm_IsNil(v)) << op;
                else
                    ASSERT_EQ(v->value.number, it->second) << op;
            }
            if (op % 500 == 499 || op == 5999) {
                ExpectChainsWhole(t);
                std::set<std::pair<int, uint64_t>> seen;
                std::vector<VMValue> keys = Walk(t);
                for (const VMValue &k : keys) {
                    ModelKey m = ModelOf(k);
                    ASSERT_TRUE(seen.insert({m.tag, m.bits}).second) << "visited twice";
                    auto it = model.find(m);
                    ASSERT_NE(it, model.end()) << "visited a key that is not there";
                    ASSERT_EQ(Get(t, k)->value.number, it->second);
                }
                ASSERT_EQ(keys.size(), model.size());
            }
        }
        // Clearing every key during a walk still visits each one once.
        size_t visited = 0;
        CheckStack();
        VMValue *slot = L->top;
        vm_SetNil(slot);
        while (vm_TableNext(L, t, slot)) {
            visited++;
            *vm_TableSet(L, t, slot) = Nil();
        }
        EXPECT_EQ(visited, model.size());
        EXPECT_TRUE(Walk(t).empty());
    }
}

} // namespace

namespace {

// Many string keys: occupants moved out of new keys' way, resizes up and down, deleted keys
// whose nodes take other keys. Each is found with its value, and the chains stay whole.
TEST_F(TableTest, StringKeysStayFoundThroughMovesAndResizes)
{
    VMTable *t = vm_TableNew(L, 0, 0);
    CheckStack();
    vm_SetObject(L->top++, VT_TABLE, t);
    std::vector<VMValue> keys;
    for (int i = 0; i < 20000; i++)
        keys.push_back(Str(("key" + std::to_string(i * 7)).c_str()));
    std::vector<double> model(keys.size(), 0);
    std::mt19937 rng(7);
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < keys.size(); i++) {
            if (rng() % 3 == 0) {
                Set(t, keys[i], Nil());
                model[i] = 0;
            } else {
                model[i] = double(round * 100000 + int(i) + 1);
                Set(t, keys[i], Num(model[i]));
            }
        }
        ExpectChainsWhole(t);
        for (size_t i = 0; i < keys.size(); i++) {
            const VMValue *v = Get(t, keys[i]);
            if (model[i] == 0)
                ASSERT_TRUE(vm_IsNil(v)) << i;
            else
                ASSERT_EQ(v->value.number, model[i]) << i;
        }
        // A rehash of its own sizes the node part for the keys left.
        vm_TableRehash(L, t);
        ExpectChainsWhole(t);
    }
    L->top--;
}

} // namespace
