// Tables. The placement and resize rules decide the traversal order, which scripts can
// observe (NextItem, serialisation), so they are kept exactly.
#include "vm/vm_table.h"

#include <stddef.h>
#include <string.h>

#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_string.h"

namespace {

inline uint32_t vm_OddModulus(const VMTable *t)
{
    return (uint32_t(vm_TableNodeCount(t)) - 1u) | 1u;
}

inline VMTableNode *vm_HashMask(const VMTable *t, uint32_t h)
{
    return &t->node[h & vm_TableNodeMask(t)];
}

inline VMTableNode *vm_HashPointer(const VMTable *t, const void *p)
{
    return &t->node[reinterpret_cast<uintptr_t>(p) % vm_OddModulus(t)];
}

// The array index of a key, or -1 when the key can never live in the array part.
inline int32_t vm_ArrayIndex(const VMValue *key)
{
    int32_t k;
    if (key->tag == VT_NUMBER && vm_NumberToInt(key->value.number, &k) && k >= 1 && k <= VM_TABLE_MAXARRAY)
        return k;
    return -1;
}

void vm_SetArrayVector(VMState *L, VMTable *t, int32_t size)
{
    t->array = static_cast<VMValue *>(
        vm_Realloc(L, t->array, sizeof(VMValue) * size_t(t->arraySize), sizeof(VMValue) * size_t(size)));
    for (int32_t i = t->arraySize; i < size; i++)
        vm_SetNil(&t->array[i]);
    t->arraySize = size;
}

VMValue *vm_NewStringKey(VMState *L, VMTable *t, const VMValue *key, uint32_t hash);

void vm_TableResize(VMState *L, VMTable *t, int32_t arraySize, int32_t nodeLog2, VMValue *pending)
{
    VMGlobalState *g = L->global;
    if (nodeLog2 > VM_TABLE_MAXBITS) {
        // Leave the table as it was: the key that asked for room is dropped, and the
        // shared empty node gets back its nil key.
        if (pending)
            vm_SetNil(pending);
        if (t->nodeLog2 == 0) {
            vm_SetNil(&g->emptyNode.key);
            vm_SetNil(&g->emptyNode.value);
        }
        vm_RaiseError(L, ERR_TABLEOVERFLOW);
    }
    int32_t oldArraySize = t->arraySize;
    int32_t oldLog2 = t->nodeLog2;
    VMTableNode *old;
    VMTableNode aside;
    if (oldLog2) {
        old = t->node;
    } else {
        // The shared node may hold the key being inserted; copy it aside and make the
        // shared node empty again before anything can fail.
        aside = g->emptyNode;
        vm_SetNodeKeyHash(&aside, vm_NodeKeyHash(&g->emptyNode));
        old = &aside;
        vm_SetNil(&g->emptyNode.key);
        vm_SetNil(&g->emptyNode.value);
        g->emptyNode.next = nullptr;
    }
    if (arraySize > oldArraySize)
        vm_SetArrayVector(L, t, arraySize);
    vm_TableSetNodeVector(L, t, nodeLog2);
    if (arraySize < oldArraySize) {
        t->arraySize = arraySize;
        for (int32_t i = arraySize; i < oldArraySize; i++) {
            if (!vm_IsNil(&t->array[i])) {
                VMValue v = t->array[i];
                *vm_TableSetNumber(L, t, i + 1) = v;
            }
        }
        t->array = static_cast<VMValue *>(vm_Realloc(L, t->array, sizeof(VMValue) * size_t(oldArraySize),
                                                      sizeof(VMValue) * size_t(arraySize)));
    }
    // The old keys are all different, so a string key goes straight to its new node: the
    // lookup that vm_TableSet makes first could only fail. The nodes keep the strings'
    // hashes, so the strings themselves are not read; new nodes lie anywhere in the vector,
    // so they are asked for a few nodes ahead.
    constexpr int32_t VM_AHEAD = 8;
    uint32_t mask = vm_TableNodeMask(t);
    for (int32_t i = (int32_t(1) << oldLog2) - 1; i >= 0; i--) {
        if (i >= VM_AHEAD) {
            const VMTableNode *a = old + i - VM_AHEAD;
            if (a->key.tag == VT_STRING && !vm_IsNil(&a->value))
                vm_TablePrefetchNode(&t->node[vm_NodeKeyHash(a) & mask]);
        }
        // A key put back earlier may occupy that node by now: where it has to move to
        // is asked for once the node has arrived.
        if (i >= VM_AHEAD / 2) {
            const VMTableNode *a = old + i - VM_AHEAD / 2;
            if (a->key.tag == VT_STRING && !vm_IsNil(&a->value)) {
                const VMTableNode *mp = &t->node[vm_NodeKeyHash(a) & mask];
                if (mp->key.tag == VT_STRING && !vm_IsNil(&mp->value))
                    vm_TablePrefetchNode(&t->node[vm_NodeKeyHash(mp) & mask]);
            }
        }
        VMTableNode *n = old + i;
        if (!vm_IsNil(&n->value)) {
            VMValue v = n->value;
            if (n->key.tag == VT_STRING) {
                t->absentEvents = 0;
                *vm_NewStringKey(L, t, &n->key, vm_NodeKeyHash(n)) = v;
            } else {
                *vm_TableSet(L, t, &n->key) = v;
            }
        }
    }
    if (oldLog2)
        vm_Realloc(L, old, sizeof(VMTableNode) * (size_t(1) << oldLog2), 0);
}

void vm_TableRehashPending(VMState *L, VMTable *t, VMValue *pending)
{
    int32_t nums[VM_TABLE_MAXBITS + 1];
    int32_t total = 0;
    int32_t i = 0;
    int32_t lg = 0;
    // Array uses per slice (2^(lg-1), 2^lg] of keys.
    for (; lg <= VM_TABLE_MAXBITS; lg++) {
        int32_t limit = int32_t(1) << lg;
        if (limit > t->arraySize) {
            limit = t->arraySize;
            if (i >= limit)
                break;
        }
        nums[lg] = 0;
        for (; i < limit; i++) {
            if (!vm_IsNil(&t->array[i])) {
                nums[lg]++;
                total++;
            }
        }
    }
    for (; lg <= VM_TABLE_MAXBITS; lg++)
        nums[lg] = 0;
    int32_t integerKeys = total;
    for (int32_t j = vm_TableNodeCount(t) - 1; j >= 0; j--) {
        const VMTableNode *n = &t->node[j];
        if (!vm_IsNil(&n->value)) {
            int32_t k = vm_ArrayIndex(&n->key);
            if (k > 0) {
                nums[vm_Log2(uint32_t(k - 1)) + 1]++;
                integerKeys++;
            }
            total++;
        }
    }
    // The array gets the largest power of two of which more than half is in use.
    int32_t a = nums[0];
    int32_t used = a;
    int32_t n = a == 0 ? -1 : 0;
    for (int32_t s = 1; s <= VM_TABLE_MAXBITS && a < integerKeys && integerKeys >= (int32_t(1) << (s - 1)); s++) {
        if (nums[s] > 0) {
            a += nums[s];
            if (a >= (int32_t(1) << (s - 1))) {
                n = s;
                used = a;
            }
        }
    }
    int32_t arraySize = n < 0 ? 0 : int32_t(1) << n;
    vm_TableResize(L, t, arraySize, vm_Log2(uint32_t(total - used)) + 1, pending);
}

} // namespace

void vm_TableSetNodeVector(VMState *L, VMTable *t, int32_t nodeLog2)
{
    if (nodeLog2 > VM_TABLE_MAXBITS)
        vm_RaiseError(L, ERR_TABLEOVERFLOW);
    size_t count = size_t(1) << nodeLog2;
    if (nodeLog2 == 0) {
        t->node = &L->global->emptyNode;
    } else {
        auto *nodes = static_cast<VMTableNode *>(vm_Realloc(L, nullptr, 0, sizeof(VMTableNode) * count));
        for (size_t i = 0; i < count; i++) {
            vm_SetNil(&nodes[i].key);
            vm_SetNil(&nodes[i].value);
            nodes[i].next = nullptr;
        }
        t->node = nodes;
    }
    t->nodeLog2 = uint8_t(nodeLog2);
    t->firstFree = &t->node[count - 1];
}

VMTable *vm_TableNew(VMState *L, int32_t arraySize, int32_t nodeLog2)
{
    if (arraySize < 0)
        arraySize = 0;
    if (nodeLog2 < 0)
        nodeLog2 = 0;
    if (arraySize > VM_TABLE_MAXARRAY || nodeLog2 > VM_TABLE_MAXBITS)
        vm_RaiseError(L, ERR_TABLEOVERFLOW);
    VMGlobalState *g = L->global;
    auto *t = static_cast<VMTable *>(vm_Realloc(L, nullptr, 0, sizeof(VMTable)));
    vm_LinkObject(L, &t->header, VT_TABLE);
    t->absentEvents = 0xFF;
    t->nodeLog2 = 0;
    t->metatable = g->defaultMetatable.tag == VT_TABLE ? vm_AsTable(&g->defaultMetatable) : nullptr;
    t->array = nullptr;
    t->arraySize = 0;
    t->node = &g->emptyNode;
    t->firstFree = t->node;
    t->grayLink = nullptr;
    vm_SetArrayVector(L, t, arraySize);
    vm_TableSetNodeVector(L, t, nodeLog2);
    return t;
}

void vm_TableFree(VMState *L, VMTable *t)
{
    if (L->global->stringKeyedTable == t)
        L->global->stringKeyedTable = nullptr;
    if (t->nodeLog2)
        vm_Realloc(L, t->node, sizeof(VMTableNode) * size_t(vm_TableNodeCount(t)), 0);
    vm_Realloc(L, t->array, sizeof(VMValue) * size_t(t->arraySize), 0);
    vm_Realloc(L, t, sizeof(VMTable), 0);
}

VMTableNode *vm_TableMainPosition(const VMTable *t, const VMValue *key)
{
    switch (key->tag) {
    case VT_NUMBER:
        return vm_TableHashNumber(t, key->value.number);
    case VT_STRING:
        return vm_HashMask(t, vm_AsString(key)->hash);
    case VT_BOOLEAN:
        return vm_HashMask(t, uint32_t(key->value.boolean));
    case VT_LIGHTUSERDATA:
        return vm_HashPointer(t, key->value.pointer);
    default:
        return vm_HashPointer(t, key->value.object);
    }
}

const VMValue *vm_TableGet(const VMTable *t, const VMValue *key)
{
    switch (key->tag) {
    case VT_STRING:
        return vm_TableGetString(t, vm_AsString(key));
    case VT_NIL:
        return vm_TableGetNumber(t, 0);
    case VT_NUMBER: {
        int32_t k;
        if (vm_NumberToInt(key->value.number, &k))
            return vm_TableGetNumber(t, k);
        break;
    }
    default:
        break;
    }
    for (const VMTableNode *n = vm_TableMainPosition(t, key); n; n = n->next)
        if (vm_RawEqualValues(&n->key, key))
            return &n->value;
    return &vm_NilValue;
}

namespace {

// The main node of a key that already sits in a node: a string key's hash is the node's.
inline VMTableNode *vm_OccupantMainNode(const VMTable *t, const VMTableNode *n)
{
    if (n->key.tag == VT_STRING)
        return vm_HashMask(t, vm_NodeKeyHash(n));
    return vm_TableMainPosition(t, &n->key);
}

// Inserts a key that is not in the table; a string key comes with its hash, and mp is the
// key's main node.
VMValue *vm_NewKeyAt(VMState *L, VMTable *t, const VMValue *key, uint32_t hash, VMTableNode *mp)
{
    if (!vm_IsNil(&mp->value)) {
        VMTableNode *other = vm_OccupantMainNode(t, mp);
        VMTableNode *n = t->firstFree;
        if (other != mp) {
            // The occupant only collided here: move it to the free node, so that every
            // chain stays rooted at its main node.
            while (other->next != mp)
                other = other->next;
            other->next = n;
            uint32_t moved = vm_NodeKeyHash(mp);
            *n = *mp;
            vm_SetNodeKeyHash(n, moved);
            mp->next = nullptr;
            vm_SetNil(&mp->value);
        } else {
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = *key;
    vm_SetNodeKeyHash(mp, hash);
    for (;;) {
        if (vm_IsNil(&t->firstFree->key))
            return &mp->value;
        if (t->firstFree == t->node)
            break;
        t->firstFree--;
    }
    // No free node left: give the key a value so that the rehash counts it.
    vm_SetBoolean(&mp->value, 0);
    VMValue k = *key;
    vm_TableRehashPending(L, t, &mp->value);
    VMValue *v = const_cast<VMValue *>(vm_TableGet(t, &k));
    vm_SetNil(v);
    return v;
}

// A string key moved by a resize: its hash comes from the node it leaves.
VMValue *vm_NewStringKey(VMState *L, VMTable *t, const VMValue *key, uint32_t hash)
{
    L->global->stringKeyedTable = t;
    return vm_NewKeyAt(L, t, key, hash, vm_HashMask(t, hash));
}

} // namespace

VMValue *vm_TableNewKey(VMState *L, VMTable *t, const VMValue *key)
{
    if (key->tag == VT_STRING) {
        uint32_t hash = vm_AsString(key)->hash;
        return vm_NewStringKey(L, t, key, hash);
    }
    return vm_NewKeyAt(L, t, key, 0, vm_TableMainPosition(t, key));
}

void vm_TableRehash(VMState *L, VMTable *t)
{
    vm_TableRehashPending(L, t, nullptr);
}

VMValue *vm_TableSet(VMState *L, VMTable *t, const VMValue *key)
{
    const VMValue *p = vm_TableGet(t, key);
    t->absentEvents = 0;
    if (p != &vm_NilValue)
        return const_cast<VMValue *>(p);
    if (key->tag == VT_NIL) {
        VMValue zero;
        vm_SetNumber(&zero, 0);
        return vm_TableNewKey(L, t, &zero);
    }
    if (key->tag == VT_NUMBER && key->value.number != key->value.number)
        vm_RaiseError(L, ERR_TABLEINDEX);
    return vm_TableNewKey(L, t, key);
}

VMValue *vm_TableSetNumber(VMState *L, VMTable *t, int32_t k)
{
    const VMValue *p = vm_TableGetNumber(t, k);
    t->absentEvents = 0;
    if (p != &vm_NilValue)
        return const_cast<VMValue *>(p);
    VMValue key;
    vm_SetNumber(&key, k);
    return vm_TableNewKey(L, t, &key);
}

namespace {

// The node a weak table's collection emptied while a traversal stood on it: the loop still
// holds the key, which stays alive, but the node lost its value to the collector and its key
// was marked dead. The chain is intact, so the node is found from the key's main node by the
// object it named; the traversal goes on after it instead of failing halfway.
const VMValue *vm_DeadKeyValue(const VMTable *t, const VMValue *key)
{
    if (!vm_IsCollectable(key))
        return nullptr;
    for (const VMTableNode *n = vm_TableMainPosition(t, key); n; n = n->next)
        if (n->key.tag == VT_NONE && n->key.value.object == key->value.object)
            return &n->value;
    return nullptr;
}

} // namespace

int vm_TableNext(VMState *L, VMTable *t, VMValue *key)
{
    int32_t i;
    if (vm_IsNil(key)) {
        i = -1;
    } else {
        int32_t k = vm_ArrayIndex(key);
        if (k > 0 && k <= t->arraySize) {
            i = k - 1;
        } else {
            const VMValue *v = vm_TableGet(t, key);
            if (v == &vm_NilValue)
                v = vm_DeadKeyValue(t, key);
            if (v == nullptr)
                vm_RaiseError(L, ERR_INVNEXTKEY);
            const auto *n = reinterpret_cast<const VMTableNode *>(reinterpret_cast<const char *>(v) -
                                                                 offsetof(VMTableNode, value));
            i = int32_t(n - t->node) + t->arraySize;
        }
    }
    for (i++; i < t->arraySize; i++) {
        if (!vm_IsNil(&t->array[i])) {
            vm_SetNumber(key, double(i + 1));
            key[1] = t->array[i];
            return 1;
        }
    }
    int32_t count = vm_TableNodeCount(t);
    for (i -= t->arraySize; i < count; i++) {
        const VMTableNode *n = &t->node[i];
        if (!vm_IsNil(&n->value)) {
            key[0] = n->key;
            key[1] = n->value;
            return 1;
        }
    }
    return 0;
}
