// The string table: interning, the sampled hash, bucket order, growth and halving.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vm/vm_gc.h"
#include "vm/vm_string.h"
#include "vm_fixture_test.h"

namespace {

using StringTest = VMFixture;

TEST_F(StringTest, EqualBytesGiveOneObject)
{
    VMString *a = vm_NewString(L, "abc", 3);
    EXPECT_EQ(vm_NewString(L, "abc", 3), a);
    EXPECT_EQ(a->length, 3u);
    EXPECT_EQ(vm_StringData(a)[3], '\0');
    EXPECT_EQ(a->reserved, 0);
    EXPECT_EQ(a->header.kind, VT_STRING);
    VMString *x = vm_NewString(L, "a\0b", 3);
    VMString *y = vm_NewString(L, "a\0c", 3);
    EXPECT_NE(x, y);
    EXPECT_NE(x, vm_NewString(L, "a", 1));
    VMString *empty = vm_NewString(L, "", 0);
    EXPECT_EQ(vm_NewString(L, "x", 0), empty);
    EXPECT_EQ(empty->length, 0u);
}

TEST_F(StringTest, EveryByteCountsInTheHashOfShortAndLongStrings)
{
    EXPECT_EQ(vm_StringHash("", 0), 0u);
    EXPECT_EQ(vm_StringHash("a", 1), 1u ^ (32u + 0u + 97u));
    // Short strings keep the hash they always had: from the last byte to the first.
    uint32_t h = 3;
    for (int i = 2; i >= 0; i--)
        h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>("abc"[i]);
    EXPECT_EQ(vm_StringHash("abc", 3), h);
    std::string d(31, 'x'), e(31, 'x');
    e[0] = 'y';
    EXPECT_NE(vm_StringHash(d.data(), 31), vm_StringHash(e.data(), 31));
    // From 32 bytes on, the bytes that a sampling hash would skip count too: 64 bytes
    // differing only at byte 1 (or 2, or 4) hash apart.
    std::string a(64, 'x');
    for (size_t at : {0u, 1u, 2u, 4u, 62u}) {
        std::string b = a;
        b[at] = 'y';
        EXPECT_NE(vm_StringHash(a.data(), 64), vm_StringHash(b.data(), 64)) << at;
        VMString *sa = vm_NewString(L, a.data(), 64);
        VMString *sb = vm_NewString(L, b.data(), 64);
        EXPECT_NE(sa, sb);
        EXPECT_NE(sa->hash, sb->hash) << at;
    }
    // Growing keys of 200 repeated bytes and a counter: all apart.
    std::set<uint32_t> hashes;
    for (int i = 0; i < 1000; i++) {
        std::string k = std::string(200, 'x') + std::to_string(i);
        hashes.insert(vm_StringHash(k.data(), k.size()));
    }
    EXPECT_EQ(hashes.size(), 1000u);
    // Long strings hash by little-endian words on every host: these values hold on big-endian
    // machines too, so tables with long keys iterate alike everywhere. 40 and 100 bytes take
    // the overlapping tail.
    std::string letters;
    for (int i = 0; i < 100; i++)
        letters += char('a' + i % 26);
    EXPECT_EQ(vm_StringHash(std::string(32, 'x').data(), 32), 193182815u);
    EXPECT_EQ(vm_StringHash(std::string(40, 'x').data(), 40), 548095568u);
    EXPECT_EQ(vm_StringHash(letters.data(), 100), 960234060u);
    // Every tail length tells one byte apart from its neighbours.
    for (size_t n = 32; n <= 70; n++) {
        std::string u(n, 'q');
        for (size_t at = 0; at < n; at++) {
            std::string v = u;
            v[at] = 'r';
            ASSERT_NE(vm_StringHash(u.data(), n), vm_StringHash(v.data(), n)) << n << " " << at;
        }
    }
}

TEST_F(StringTest, NewStringsGoToTheHeadOfTheirBucket)
{
    VMStringTable *tb = &G()->strings;
    std::vector<VMString *> same;
    uint32_t bucket = vm_StringHash("seed", 4) & 31;
    for (int i = 0; same.size() < 3; i++) {
        std::string s = "b" + std::to_string(i);
        if ((vm_StringHash(s.data(), s.size()) & 31) == bucket)
            same.push_back(vm_NewString(L, s.data(), s.size()));
    }
    ASSERT_EQ(tb->bucketCount, 32);
    EXPECT_EQ(tb->buckets[bucket], &same[2]->header);
    EXPECT_EQ(same[2]->header.next, &same[1]->header);
    EXPECT_EQ(same[1]->header.next, &same[0]->header);
}

TEST_F(StringTest, TableDoublesWhenTheCountPassesTheBuckets)
{
    VMStringTable *tb = &G()->strings;
    ASSERT_EQ(tb->count, 24);
    for (int i = 0; i < 8; i++)
        vm_NewCString(L, ("s" + std::to_string(i)).c_str());
    EXPECT_EQ(tb->count, 32);
    EXPECT_EQ(tb->bucketCount, 32);
    vm_NewCString(L, "the 33rd");
    EXPECT_EQ(tb->count, 33);
    EXPECT_EQ(tb->bucketCount, 64);
    // Every string sits in the bucket of its stored hash.
    int seen = 0;
    for (int i = 0; i < tb->bucketCount; i++)
        for (VMObjectHeader *o = tb->buckets[i]; o; o = o->next, seen++)
            EXPECT_EQ(reinterpret_cast<VMString *>(o)->hash & 63u, uint32_t(i));
    EXPECT_EQ(seen, 33);
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

TEST_F(StringTest, CollectorHalvesMostlyEmptyTablesAndBuffers)
{
    VMStringTable *tb = &G()->strings;
    vm_StringTableResize(L, 1024);
    std::vector<int> sizes;
    for (int i = 0; i < 6; i++) {
        vm_GcCheckSizes(L);
        sizes.push_back(tb->bucketCount);
    }
    // 24 strings: halved while fewer than a quarter and more than 64 buckets.
    EXPECT_EQ(sizes, (std::vector<int>{512, 256, 128, 64, 64, 64}));
    EXPECT_NE(vm_NewCString(L, "__index"), nullptr);
    EXPECT_EQ(vm_NewCString(L, "__index"), G()->eventNames[0]);

    vm_BufferReserve(L, &G()->scratch, 1000);
    std::vector<size_t> buffers;
    for (int i = 0; i < 5; i++) {
        vm_GcCheckSizes(L);
        buffers.push_back(G()->scratch.size);
    }
    EXPECT_EQ(buffers, (std::vector<size_t>{500, 250, 125, 62, 62}));
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

// Every string sits in the bucket of its hash and has its bit in the bucket's filter; the
// count is the number of strings in the chains.
void ExpectConsistent(const VMStringTable *tb)
{
    int32_t seen = 0;
    for (int32_t i = 0; i < tb->bucketCount; i++)
        for (VMObjectHeader *o = tb->buckets[i]; o; o = o->next, seen++) {
            uint32_t h = reinterpret_cast<VMString *>(o)->hash;
            ASSERT_EQ(h & uint32_t(tb->bucketCount - 1), uint32_t(i));
            ASSERT_TRUE(tb->filters[i] & vm_StringFilterBit(h)) << "bucket " << i;
        }
    EXPECT_EQ(seen, tb->count);
}

// Strings that stay through the table's growth, a collection that frees others beside them
// and the halving after another one are still found: interning their bytes gives the same
// objects, and the freed ones come back as new strings.
TEST_F(StringTest, SurvivorsAreFoundAfterGrowthSweepAndHalving)
{
    VMStringTable *tb = &G()->strings;
    std::vector<std::string> texts;
    std::vector<VMString *> strings;
    for (int i = 0; i < 6000; i++) {
        texts.push_back("s" + std::to_string(i));
        strings.push_back(vm_NewString(L, texts.back().data(), texts.back().size()));
    }
    EXPECT_EQ(tb->bucketCount, 8192);
    ExpectConsistent(tb);
    auto expectKept = [&](int every) {
        for (size_t i = 0; i < texts.size(); i += size_t(every))
            ASSERT_EQ(vm_NewString(L, texts[i].data(), texts[i].size()), strings[i]) << texts[i];
    };
    // Of the strings kept so far (every "before"-th), every "every"-th stays fixed.
    auto keepEvery = [&](int before, int every) {
        for (size_t i = 0; i < texts.size(); i += size_t(before)) {
            strings[i]->header.flags &= uint8_t(~GC_FIXED);
            if (i % size_t(every) == 0)
                vm_FixString(strings[i]);
        }
    };
    expectKept(1);

    // Half of them go; the table keeps its size, each bucket with the strings that stay.
    keepEvery(1, 2);
    int32_t before = tb->count;
    vm_CollectGarbage(L);
    EXPECT_EQ(tb->count, before - 3000);
    EXPECT_EQ(tb->bucketCount, 8192);
    ExpectConsistent(tb);
    expectKept(2);

    // All but a tenth: fewer than a quarter of the buckets, so the table is halved.
    keepEvery(2, 10);
    vm_CollectGarbage(L);
    EXPECT_EQ(tb->bucketCount, 4096);
    ExpectConsistent(tb);
    expectKept(10);

    int32_t count = tb->count;
    for (size_t i = 1; i < texts.size(); i += 10) {
        VMString *s = vm_NewString(L, texts[i].data(), texts[i].size());
        ASSERT_EQ(vm_NewString(L, texts[i].data(), texts[i].size()), s);
    }
    EXPECT_EQ(tb->count, count + 600);
    ExpectConsistent(tb);
    EXPECT_EQ(G()->bytesInUse, alloc.live);
}

TEST_F(StringTest, BufferReserveNeverShrinksAndStartsAt32)
{
    VMBuffer b{nullptr, 0};
    vm_BufferReserve(L, &b, 5);
    EXPECT_EQ(b.size, 32u);
    vm_BufferReserve(L, &b, 100);
    EXPECT_EQ(b.size, 100u);
    vm_BufferReserve(L, &b, 10);
    EXPECT_EQ(b.size, 100u);
    vm_BufferFree(L, &b);
    EXPECT_EQ(b.data, nullptr);
}

} // namespace

namespace {

// Bytes written straight into a builder become the same interned strings vm_NewString makes,
// whatever the pieces and however often the block grew; the counts come back to where they were.
TEST_F(StringTest, ABuilderMakesTheInternedStringOfItsBytes)
{
    const size_t before = L->global->bytesInUse;
    struct Case {
        std::vector<size_t> pieces;
    } cases[] = {{{}}, {{1}}, {{3, 0, 4}}, {{255}}, {{300}}, {{100, 100, 100, 100}}, {{70000, 1, 70000}}};
    for (const Case &c : cases) {
        VMStringBuilder b{};
        std::string expected;
        for (size_t n : c.pieces) {
            char *area = vm_StringBuilderReserve(L, &b, n);
            ASSERT_NE(area, nullptr);
            for (size_t i = 0; i < n; i++)
                area[i] = char('a' + (expected.size() + i) % 23);
            expected.append(area, n);
            b.length += n;
        }
        const int top = vm_GetTop(L);
        VMString *s = vm_PushStringBuilder(L, &b);
        EXPECT_EQ(vm_GetTop(L), top + 1);
        EXPECT_EQ(b.block, nullptr);
        EXPECT_EQ(b.length, 0u);
        ASSERT_EQ(s->length, expected.size());
        EXPECT_EQ(std::string(vm_StringData(s), s->length), expected);
        EXPECT_EQ(vm_StringData(s)[s->length], '\0');
        EXPECT_EQ(vm_NewString(L, expected.data(), expected.size()), s);
        // The same bytes built again give the string already there.
        VMStringBuilder again{};
        char *area = vm_StringBuilderReserve(L, &again, expected.size());
        ASSERT_NE(area, nullptr);
        memcpy(area, expected.data(), expected.size());
        again.length = expected.size();
        EXPECT_EQ(vm_PushStringBuilder(L, &again), s);
        vm_SetTop(L, top);
    }
    VMStringBuilder dropped{};
    ASSERT_NE(vm_StringBuilderReserve(L, &dropped, 5000), nullptr);
    vm_StringBuilderFree(L, &dropped);
    EXPECT_EQ(dropped.block, nullptr);
    vm_CollectGarbage(L);
    EXPECT_EQ(L->global->bytesInUse, before);
}

// A reserve that cannot be met leaves the builder as it was and raises nothing: the callers
// report their own error and free what they had.
TEST(StringBuilder, AFailedReserveKeepsWhatWasBuilt)
{
    CountingAllocator alloc;
    vm_SetAllocHook(CountingAllocator::Hook, &alloc);
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    VMStringBuilder b{};
    char *area = vm_StringBuilderReserve(L, &b, 10);
    ASSERT_NE(area, nullptr);
    memcpy(area, "0123456789", 10);
    b.length = 10;
    EXPECT_EQ(vm_StringBuilderReserve(L, &b, size_t(0xFFFFFFFFu)), nullptr);
    EXPECT_EQ(vm_StringBuilderReserve(L, &b, SIZE_MAX - 4), nullptr);
    alloc.failAt = alloc.allocations;
    EXPECT_EQ(vm_StringBuilderReserve(L, &b, 1000), nullptr);
    EXPECT_EQ(b.length, 10u);
    EXPECT_EQ(memcmp(static_cast<char *>(b.block) + sizeof(VMString), "0123456789", 10), 0);
    alloc.failAt = -1;
    ASSERT_NE(vm_StringBuilderReserve(L, &b, 1000), nullptr);
    VMString *s = vm_PushStringBuilder(L, &b);
    EXPECT_EQ(std::string(vm_StringData(s), s->length), "0123456789");
    vm_CloseState(L);
    vm_SetAllocHook(nullptr, nullptr);
    EXPECT_EQ(alloc.live, 0u);
    EXPECT_EQ(alloc.sizeMismatches, 0);
}

} // namespace
