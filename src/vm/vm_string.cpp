// The string table.
#include "vm/vm_string.h"

#include "vm/err_codes.h"
#include "vm/vm_do.h"

namespace {

size_t vm_StringTableBytes(int32_t bucketCount)
{
    return (sizeof(VMObjectHeader *) + 1) * size_t(bucketCount);
}

} // namespace

uint32_t vm_StringHash(const char *bytes, size_t length)
{
    // Every byte counts, from the end. The hash this format began with read only every
    // (n / 32 + 1)-th byte of strings of 32 bytes and more, so long keys that differ elsewhere
    // (paths, lines of a file, texts from outside) all shared one hash and the string table and
    // table chains became lists. Strings of up to 31 bytes hash as they always did, so the
    // order of ordinary table keys is unchanged; hashes are never stored in files.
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

VMString *vm_NewHashedString(VMState *L, const char *bytes, size_t length, uint32_t h)
{
    VMStringTable *tb = &L->global->strings;
    // The stored hash and the length sit beside the chain link, so most strings of the
    // bucket are told apart without touching their bytes; most new strings are not looked
    // for at all.
    uint32_t at = h & uint32_t(tb->bucketCount - 1);
    uint8_t bit = vm_StringFilterBit(h);
    if (tb->filters[at] & bit) {
        for (VMObjectHeader *o = tb->buckets[at]; o; o = o->next) {
            VMString *s = reinterpret_cast<VMString *>(o);
            if (s->hash == h && s->length == length && (length == 0 || memcmp(bytes, vm_StringData(s), length) == 0))
                [[likely]] return s;
        }
    }
    if (length > 0xFFFFFFFFu)
        vm_RaiseError(L, ERR_MEM);
    auto *s = static_cast<VMString *>(vm_Realloc(L, nullptr, 0, vm_StringSize(length)));
    if (!L->global->pool.enabled || vm_StringSize(length) > VM_POOL_MAX)
        L->global->unpooledStrings++;
    s->header.kind = VT_STRING;
    s->header.flags = 0;
    s->reserved = 0;
    s->length = uint32_t(length);
    s->hash = h;
    char *data = reinterpret_cast<char *>(s + 1);
    if (length)
        memcpy(data, bytes, length);
    data[length] = '\0';
    // New strings go to the head of their bucket.
    s->header.next = tb->buckets[at];
    tb->buckets[at] = &s->header;
    tb->filters[at] |= bit;
    tb->count++;
    if (tb->count > tb->bucketCount && tb->bucketCount <= (1 << 30) - 2)
        vm_StringTableResize(L, tb->bucketCount * 2);
    return s;
}
