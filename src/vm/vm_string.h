// Interned strings: one object per distinct byte sequence, so equality is identity.
#pragma once

#include <string.h>

#include "vm/vm_state.h"

struct VMString {
    VMObjectHeader header;   // kind VT_STRING
    uint8_t reserved;
    uint32_t hash;
    uint32_t length;         // bytes, not counting the terminating zero that follows them
};

inline const char *vm_StringData(const VMString *s) { return reinterpret_cast<const char *>(s + 1); }
inline size_t vm_StringSize(size_t length) { return sizeof(VMString) + length + 1; }

enum { VM_MIN_STRINGTABLE = 32 };

uint32_t vm_StringHash(const char *bytes, size_t length);
VMString *vm_NewString(VMState *L, const char *bytes, size_t length);
// The same, for a caller that already has the bytes' vm_StringHash.
VMString *vm_NewHashedString(VMState *L, const char *bytes, size_t length, uint32_t hash);
// The builder's bytes as a string of the table; the builder is left empty.
VMString *vm_NewStringFromBuilder(VMState *L, VMStringBuilder *b);
// Asks for the lines of a string that lookups read: the chain link, the hash and the length.
// Blocks are 16-byte aligned, so those can lie on two cache lines.
inline void vm_StringPrefetchHead(const void *s)
{
    vm_Prefetch(s);
    vm_Prefetch(&static_cast<const VMString *>(s)->length);
}

// The bucket that holds, or will hold, strings of this hash.
inline VMObjectHeader **vm_StringBucket(const VMStringTable *tb, uint32_t hash)
{
    return &tb->buckets[hash & uint32_t(tb->bucketCount - 1)];
}

// The bit a string of this hash sets in its bucket's filter byte. The bucket index takes the
// low bits of the hash, so the bit comes from the top of a product that all of them feed:
// strings that share a bucket still spread over the eight bits.
inline uint8_t vm_StringFilterBit(uint32_t hash)
{
    return uint8_t(1u << ((hash * 0x9E3779B1u) >> 29));
}

// Whether the bucket of this hash may hold a string of it.
inline bool vm_StringMayBeThere(const VMStringTable *tb, uint32_t hash)
{
    return (tb->filters[hash & uint32_t(tb->bucketCount - 1)] & vm_StringFilterBit(hash)) != 0;
}

// Asks for the bucket of a string about to be interned, and then for the first string in it
// when it may be the one, so that the misses of several interns overlap.
inline void vm_StringPrefetchBucket(VMState *L, uint32_t hash)
{
    const VMStringTable *tb = &L->global->strings;
    vm_Prefetch(vm_StringBucket(tb, hash));
}
inline void vm_StringPrefetchChain(VMState *L, uint32_t hash)
{
    const VMStringTable *tb = &L->global->strings;
    if (!vm_StringMayBeThere(tb, hash))
        return;
    if (VMObjectHeader *o = *vm_StringBucket(tb, hash))
        vm_StringPrefetchHead(o);
}
inline VMString *vm_NewCString(VMState *L, const char *text) { return vm_NewString(L, text, strlen(text)); }
void vm_StringTableResize(VMState *L, int32_t bucketCount);
void vm_StringTableFree(VMState *L);
inline void vm_FixString(VMString *s) { s->header.flags |= GC_FIXED; }
