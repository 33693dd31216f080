// The string table.
#include "vm/vm_string.h"

#include <cstring>

#include "vm/err/err_codes.h"
#include "vm/vm_do.h"

namespace {

size_t vm_StringTableBytes(int32_t bucketCount)
{
    return (sizeof(VMObjectHeader *) + 1) * size_t(bucketCount);
}

} // namespace

namespace {

// Little-endian words on every host, so long keys iterate in the same order everywhere.
uint64_t loadLittle64(const char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

uint64_t mixLane(uint64_t h, uint64_t w)
{
    h ^= w;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// Strings of 32 bytes and more: every byte counts, eight at a time in four independent lanes,
// so making a long string (a join, a line of a file) costs about what copying it does instead
// of a serial step per byte.
uint32_t hashLong(const char *bytes, size_t length)
{
    uint64_t a = 0x243F6A8885A308D3ull ^ length, b = 0x13198A2E03707344ull, c = 0xA4093822299F31D0ull,
             d = 0x082EFA98EC4E6C89ull;
    const char *p = bytes, *end = bytes + length;
    for (; end - p >= 32; p += 32) {
        a = mixLane(a, loadLittle64(p));
        b = mixLane(b, loadLittle64(p + 8));
        c = mixLane(c, loadLittle64(p + 16));
        d = mixLane(d, loadLittle64(p + 24));
    }
    // The last 32 bytes again, overlapping what the loop took, so the tail needs no byte loop.
    if (p != end) {
        p = end - 32;
        a = mixLane(a, loadLittle64(p) + 1);
        b = mixLane(b, loadLittle64(p + 8));
        c = mixLane(c, loadLittle64(p + 16));
        d = mixLane(d, loadLittle64(p + 24));
    }
    uint64_t h = a ^ (b * 0xC2B2AE3D27D4EB4Full) ^ ((c << 32) | (c >> 32)) ^ (d * 0x165667B19E3779F9ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return uint32_t(h);
}

} // namespace

uint32_t vm_StringHash(const char *bytes, size_t length)
{
    // Every byte counts. The hash this format began with read only every (n / 32 + 1)-th byte
    // of strings of 32 bytes and more, so long keys that differ elsewhere (paths, lines of a
    // file, texts from outside) all shared one hash and the string table and table chains
    // became lists. Strings of up to 31 bytes hash as they always did, from the end, so the
    // order of ordinary table keys is unchanged; hashes are never stored in files.
    if (length >= 32)
        return hashLong(bytes, length);
    uint32_t h = uint32_t(length);
    for (size_t l = length; l >= 1; l--)
        h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(bytes[l - 1]));
    return h;
}

void vm_StringTableResize(VMState *L, int32_t bucketCount)
{
    VMStringTable *tb = &L->global->strings;
    // The filter bytes follow the buckets in the same block.
    auto **fresh = static_cast<VMObjectHeader **>(vm_Realloc(L, nullptr, 0, vm_StringTableBytes(bucketCount)));
    auto *filters = reinterpret_cast<uint8_t *>(fresh + bucketCount);
    for (int32_t i = 0; i < bucketCount; i++)
        fresh[i] = nullptr;
    memset(filters, 0, size_t(bucketCount));
    uint32_t mask = uint32_t(bucketCount - 1);
    VMObjectHeader **old = tb->buckets;
    int32_t oldCount = tb->bucketCount;
    for (int32_t i = 0; i < oldCount; i++) {
        // The strings lie anywhere in memory: ask for the string a few buckets ahead, and for
        // the new bucket of one whose string has had time to arrive.
        if (i + 16 < oldCount && old[i + 16])
            vm_StringPrefetchHead(old[i + 16]);
        if (i + 8 < oldCount && old[i + 8]) {
            VMObjectHeader *first = old[i + 8];
            vm_Prefetch(&fresh[reinterpret_cast<VMString *>(first)->hash & mask]);
            if (first->next)
                vm_StringPrefetchHead(first->next);
        }
        VMObjectHeader *p = old[i];
        while (p) {
            VMObjectHeader *next = p->next;
            if (next)
                vm_StringPrefetchHead(next);
            // The stored hash decides; strings are never hashed again.
            uint32_t hash = reinterpret_cast<VMString *>(p)->hash;
            uint32_t h = hash & mask;
            p->next = fresh[h];
            fresh[h] = p;
            filters[h] |= vm_StringFilterBit(hash);
            p = next;
        }
    }
    vm_Realloc(L, old, vm_StringTableBytes(oldCount), 0);
    tb->buckets = fresh;
    tb->filters = filters;
    tb->bucketCount = bucketCount;
}

void vm_StringTableFree(VMState *L)
{
    VMStringTable *tb = &L->global->strings;
    vm_Realloc(L, tb->buckets, vm_StringTableBytes(tb->bucketCount), 0);
    tb->buckets = nullptr;
    tb->filters = nullptr;
    tb->bucketCount = 0;
}

VMString *vm_NewString(VMState *L, const char *bytes, size_t length)
{
    return vm_NewHashedString(L, bytes, length, vm_StringHash(bytes, length));
}

namespace {

// The string of these bytes already in the table, or NULL. The stored hash and the length sit
// beside the chain link, so most strings of the bucket are told apart without touching their
// bytes; most new strings are not looked for at all.
VMString *findString(VMStringTable *tb, const char *bytes, size_t length, uint32_t h)
{
    uint32_t at = h & uint32_t(tb->bucketCount - 1);
    if (tb->filters[at] & vm_StringFilterBit(h)) {
        for (VMObjectHeader *o = tb->buckets[at]; o; o = o->next) {
            VMString *s = reinterpret_cast<VMString *>(o);
            if (s->hash == h && s->length == length && (length == 0 || memcmp(bytes, vm_StringData(s), length) == 0))
                [[likely]] return s;
        }
    }
    return nullptr;
}

// A block of vm_StringSize(length) bytes holding the text becomes a string of the table.
VMString *linkString(VMState *L, void *block, size_t length, uint32_t h)
{
    VMStringTable *tb = &L->global->strings;
    auto *s = static_cast<VMString *>(block);
    if (!L->global->pool.enabled || vm_StringSize(length) > VM_POOL_MAX)
        L->global->unpooledStrings++;
    s->header.kind = VT_STRING;
    s->header.flags = 0;
    s->reserved = 0;
    s->length = uint32_t(length);
    s->hash = h;
    reinterpret_cast<char *>(s + 1)[length] = '\0';
    // New strings go to the head of their bucket.
    uint32_t at = h & uint32_t(tb->bucketCount - 1);
    s->header.next = tb->buckets[at];
    tb->buckets[at] = &s->header;
    tb->filters[at] |= vm_StringFilterBit(h);
    tb->count++;
    if (tb->count > tb->bucketCount && tb->bucketCount <= (1 << 30) - 2)
        vm_StringTableResize(L, tb->bucketCount * 2);
    return s;
}

} // namespace

VMString *vm_NewHashedString(VMState *L, const char *bytes, size_t length, uint32_t h)
{
    if (VMString *s = findString(&L->global->strings, bytes, length, h))
        return s;
    if (length > 0xFFFFFFFFu)
        vm_RaiseError(L, ERR_MEM);
    void *block = vm_Realloc(L, nullptr, 0, vm_StringSize(length));
    if (length)
        memcpy(reinterpret_cast<VMString *>(block) + 1, bytes, length);
    return linkString(L, block, length, h);
}

char *vm_StringBuilderReserve(VMState *L, VMStringBuilder *b, size_t more)
{
    const size_t want = b->length + more;
    if (want < b->length || want > 0xFFFFFFFFu)
        return nullptr;
    if (!b->block || want > b->capacity) {
        // Doubling keeps a receive of unknown size linear; a first reserve takes what it asks.
        size_t capacity = b->block ? b->capacity * 2 : want;
        if (capacity < want || capacity > 0xFFFFFFFFu)
            capacity = want;
        void *grown = vm_TryRealloc(L, b->block, b->block ? vm_StringSize(b->capacity) : 0, vm_StringSize(capacity));
        if (!grown)
            return nullptr;
        b->block = grown;
        b->capacity = capacity;
    }
    return reinterpret_cast<char *>(static_cast<VMString *>(b->block) + 1) + b->length;
}

void vm_StringBuilderFree(VMState *L, VMStringBuilder *b)
{
    if (b->block)
        vm_Free(L, b->block, vm_StringSize(b->capacity));
    b->block = nullptr;
    b->length = b->capacity = 0;
}

VMString *vm_NewStringFromBuilder(VMState *L, VMStringBuilder *b)
{
    if (!b->block)
        return vm_NewString(L, "", 0);
    const char *bytes = reinterpret_cast<const char *>(static_cast<VMString *>(b->block) + 1);
    const size_t length = b->length;
    const uint32_t h = vm_StringHash(bytes, length);
    if (VMString *s = findString(&L->global->strings, bytes, length, h)) {
        vm_StringBuilderFree(L, b);
        return s;
    }
    void *block = b->block;
    if (b->capacity != length) {
        block = vm_TryRealloc(L, b->block, vm_StringSize(b->capacity), vm_StringSize(length));
        if (!block) {
            vm_StringBuilderFree(L, b);
            vm_Throw(L, ERR_MEM);
        }
    }
    b->block = nullptr;
    b->length = b->capacity = 0;
    return linkString(L, block, length, h);
}
