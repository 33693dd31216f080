// The string table.
#include "vm/vm_string.h"

#include "vm/err_codes.h"
#include "vm/vm_do.h"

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
    size_t bytes = sizeof(VMObjectHeader *) * size_t(bucketCount);
    auto **fresh = static_cast<VMObjectHeader **>(vm_Realloc(L, nullptr, 0, bytes));
    for (int32_t i = 0; i < bucketCount; i++)
        fresh[i] = nullptr;
    uint32_t mask = uint32_t(bucketCount - 1);
    VMObjectHeader **old = tb->buckets;
    int32_t oldCount = tb->bucketCount;
    for (int32_t i = 0; i < oldCount; i++) {
        // The strings lie anywhere in memory: ask for the string a few buckets ahead, and for
        // the new bucket of one whose string has had time to arrive.
        if (i + 16 < oldCount && old[i + 16])
            vm_StringPrefetchHead(old[i + 16]);
        if (i + 8 < oldCount && old[i + 8])
            vm_Prefetch(&fresh[reinterpret_cast<VMString *>(old[i + 8])->hash & mask]);
        VMObjectHeader *p = old[i];
        while (p) {
            VMObjectHeader *next = p->next;
            if (next)
                vm_StringPrefetchHead(next);
            // The stored hash decides; strings are never hashed again.
            uint32_t h = reinterpret_cast<VMString *>(p)->hash & mask;
            p->next = fresh[h];
            fresh[h] = p;
            p = next;
        }
    }
    vm_Realloc(L, old, sizeof(VMObjectHeader *) * size_t(oldCount), 0);
    tb->buckets = fresh;
    tb->bucketCount = bucketCount;
}

void vm_StringTableFree(VMState *L)
{
    VMStringTable *tb = &L->global->strings;
    vm_Realloc(L, tb->buckets, sizeof(VMObjectHeader *) * size_t(tb->bucketCount), 0);
    tb->buckets = nullptr;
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
    // bucket are told apart without touching their bytes.
    for (VMObjectHeader *o = *vm_StringBucket(tb, h); o; o = o->next) {
        VMString *s = reinterpret_cast<VMString *>(o);
        if (s->hash == h && s->length == length && (length == 0 || memcmp(bytes, vm_StringData(s), length) == 0))
            [[likely]] return s;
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
    VMObjectHeader **bucket = vm_StringBucket(tb, h);
    s->header.next = *bucket;
    *bucket = &s->header;
    tb->count++;
    if (tb->count > tb->bucketCount && tb->bucketCount <= (1 << 30) - 2)
        vm_StringTableResize(L, tb->bucketCount * 2);
    return s;
}
