// Tables: an array part for small positive integer keys and a chained hash part.
#pragma once

#include <stddef.h>
#include <string.h>

#include "vm/vm_string.h"

struct VMTable {
    VMObjectHeader header;       // kind VT_TABLE
    uint8_t absentEvents;        // bit e: no metamethod for event e (events 0..7)
    uint8_t nodeLog2;
    VMTable *metatable;
    VMValue *array;
    VMTableNode *node;           // the shared empty node when nodeLog2 is 0
    VMTableNode *firstFree;
    VMObjectHeader *grayLink;
    int32_t arraySize;
};

enum {
    VM_TABLE_MAXBITS = 24,                       // node part of at most 2^24 nodes
    VM_TABLE_MAXARRAY = 1 << VM_TABLE_MAXBITS,   // integer keys above this never go to the array
};

inline int32_t vm_TableNodeCount(const VMTable *t) { return int32_t(1) << t->nodeLog2; }

// The node masks by size exponent: one load instead of building the mask from the exponent.
// Every byte value has an entry, so no exponent can read past the table.
inline constexpr auto vm_tableNodeMasks = [] {
    struct Masks {
        uint32_t m[256];
    } t{};
    for (int b = 0; b < 256; b++)
        t.m[b] = b < 32 ? (uint32_t(1) << b) - 1u : ~uint32_t(0);
    return t;
}();

// Main positions of strings: the hash under this mask.
inline uint32_t vm_TableNodeMask(const VMTable *t) { return vm_tableNodeMasks.m[t->nodeLog2]; }

// A node with a string key keeps the string's hash in the four unused bytes between the key's
// tag and its payload. Moving an occupant out of a new key's way, and every key of a resize,
// needs the main node of a key whose string has long left the cache; the node is at hand.
// Only string keys with a value carry it: every place that stores such a key sets it.
static_assert(offsetof(VMValue, value) == 8 && sizeof(VMValue::tag) == 4, "a value has four spare bytes");
inline uint32_t vm_NodeKeyHash(const VMTableNode *n)
{
    uint32_t h;
    memcpy(&h, reinterpret_cast<const char *>(&n->key) + 4, sizeof h);
    return h;
}
inline void vm_SetNodeKeyHash(VMTableNode *n, uint32_t h)
{
    memcpy(reinterpret_cast<char *>(&n->key) + 4, &h, sizeof h);
}

VMTable *vm_TableNew(VMState *L, int32_t arraySize, int32_t nodeLog2);
void vm_TableFree(VMState *L, VMTable *t);

const VMValue *vm_TableGet(const VMTable *t, const VMValue *key);
inline const VMValue *vm_TableGetNumber(const VMTable *t, int32_t k);
inline const VMValue *vm_TableGetString(const VMTable *t, const VMString *key);
VMValue *vm_TableSet(VMState *L, VMTable *t, const VMValue *key);
VMValue *vm_TableSetNumber(VMState *L, VMTable *t, int32_t k);
int vm_TableNext(VMState *L, VMTable *t, VMValue *key);

// Steps of insertion and resizing, exposed for the collector and for tests.
void vm_TableSetNodeVector(VMState *L, VMTable *t, int32_t nodeLog2);
VMTableNode *vm_TableMainPosition(const VMTable *t, const VMValue *key);
inline VMTableNode *vm_TableHashNumber(const VMTable *t, double n);
VMValue *vm_TableNewKey(VMState *L, VMTable *t, const VMValue *key);
void vm_TableRehash(VMState *L, VMTable *t);

// ---- the fast paths, inline for the interpreter ----

inline VMTableNode *vm_TableHashNumber(const VMTable *t, double n)
{
    // Adding 1 first makes -0 and 0 land together. A modulo by an odd number, not a mask:
    // the low words of small integers are all zero. A key too small to change 1.0 keeps its
    // own bits: otherwise every such key would share one chain, and each store into a table
    // of them would walk all the others.
    double m = n + 1.0;
    if (m == 1.0 && n != 0.0)
        m = n;
    uint64_t bits;
    memcpy(&bits, &m, sizeof bits);
    uint32_t h = uint32_t(bits >> 32) + uint32_t(bits);
    return &t->node[h % ((uint32_t(vm_TableNodeCount(t)) - 1u) | 1u)];
}

// A main position is never null: the chains are walked from it without a test first.
inline const VMValue *vm_TableGetNumber(const VMTable *t, int32_t k)
{
    // dense integer keys: one unsigned comparison, no hashing
    if (uint32_t(k) - 1u < uint32_t(t->arraySize))
        return &t->array[k - 1];
    double nk = k;
    const VMTableNode *n = vm_TableHashNumber(t, nk);
    do {
        if (n->key.tag == VT_NUMBER && n->key.value.number == nk)
            return &n->value;
        n = n->next;
    } while (n);
    return &vm_NilValue;
}

inline const VMValue *vm_TableGetString(const VMTable *t, const VMString *key)
{
    const VMTableNode *n = &t->node[key->hash & vm_TableNodeMask(t)];
    // Most keys sit in their main position: that probe comes first, straight through.
    if (n->key.value.object == &key->header && n->key.tag == VT_STRING) [[likely]]
        return &n->value;
    while ((n = n->next) != nullptr)
        if (n->key.value.object == &key->header && n->key.tag == VT_STRING)
            return &n->value;
    return &vm_NilValue;
}

// Nodes are 40 bytes: one can lie on two cache lines.
inline void vm_TablePrefetchNode(const VMTableNode *n)
{
    vm_Prefetch(n);
    vm_Prefetch(&n->next);
}

// Asks for the node where a string of this hash would go in the table that last took a new
// string key; a hint only, so any hash will do.
inline void vm_TablePrefetchStringNode(VMState *L, uint32_t hash)
{
    if (const VMTable *t = L->global->stringKeyedTable)
        vm_TablePrefetchNode(&t->node[hash & vm_TableNodeMask(t)]);
}

// Once that node has arrived: asks for what a lookup and an insertion there look at next,
// the rest of its chain and the main node of a string key that occupies it, where a new key
// that moves it has to start looking for its chain.
inline void vm_TablePrefetchStringNodeKey(VMState *L, uint32_t hash)
{
    if (const VMTable *t = L->global->stringKeyedTable) {
        uint32_t mask = vm_TableNodeMask(t);
        const VMTableNode *n = &t->node[hash & mask];
        if (n->next)
            vm_TablePrefetchNode(n->next);
        if (n->key.tag == VT_STRING && !vm_IsNil(&n->value))
            vm_TablePrefetchNode(&t->node[vm_NodeKeyHash(n) & mask]);
    }
}
