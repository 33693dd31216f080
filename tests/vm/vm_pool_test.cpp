// The small-block pool behind the default allocator: blocks keep their bytes through resizes
// across size classes and out of and back into the pool, the byte count stays the sum of the
// sizes asked for, and a VM opened under an allocation hook leaves every block to the hook.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "../support/vm_script.h"
#include "vm_fixture_test.h"

namespace {

// A VM on the default allocator with pooling switched on (it is off by default under the
// sanitizer); pooling goes back to its default afterwards.
class PoolTest : public ::testing::Test {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        vm_PoolSetEnabled(1);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        ASSERT_TRUE(L->global->pool.enabled);
    }
    void TearDown() override
    {
        if (L)
            vm_CloseState(L);
        vm_PoolSetEnabled(vm_PoolDefault());
    }
};

struct Block {
    unsigned char *p;
    size_t size;
    unsigned char seed;
};

void Fill(const Block &b)
{
    for (size_t i = 0; i < b.size; i++)
        b.p[i] = static_cast<unsigned char>(b.seed + i * 7);
}

// The bytes of the first n that Fill wrote, unchanged.
bool Intact(const Block &b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (b.p[i] != static_cast<unsigned char>(b.seed + i * 7))
            return false;
    return true;
}

TEST_F(PoolTest, ResizesKeepTheBytesAndTheCountAcrossClassesAndTheLimit)
{
    const size_t base = L->global->bytesInUse;
    // Sizes on both sides of every class edge and of the largest pooled size.
    std::vector<size_t> sizes;
    for (size_t s = 1; s <= VM_POOL_MAX + 40; s++)
        if (s % VM_POOL_GRAIN <= 1 || s % VM_POOL_GRAIN == VM_POOL_GRAIN - 1)
            sizes.push_back(s);
    sizes.push_back(4096);
    std::mt19937 rng(7);
    std::vector<Block> blocks;
    size_t expected = base;
    for (size_t i = 0; i < 3000; i++) {
        Block b{nullptr, sizes[rng() % sizes.size()], static_cast<unsigned char>(i)};
        b.p = static_cast<unsigned char *>(vm_Realloc(L, nullptr, 0, b.size));
        ASSERT_NE(b.p, nullptr);
        Fill(b);
        blocks.push_back(b);
        expected += b.size;
    }
    EXPECT_EQ(L->global->bytesInUse, expected);
    for (int round = 0; round < 3; round++) {
        for (Block &b : blocks) {
            size_t to = sizes[rng() % sizes.size()];
            b.p = static_cast<unsigned char *>(vm_Realloc(L, b.p, b.size, to));
            ASSERT_TRUE(Intact(b, std::min(b.size, to))) << b.size << " -> " << to;
            expected = expected - b.size + to;
            b.size = to;
            Fill(b);
        }
        EXPECT_EQ(L->global->bytesInUse, expected);
        // Every other block goes and comes back, so freed blocks are handed out again.
        for (size_t i = round & 1; i < blocks.size(); i += 2) {
            vm_Free(L, blocks[i].p, blocks[i].size);
            blocks[i].p = static_cast<unsigned char *>(vm_Realloc(L, nullptr, 0, blocks[i].size));
            Fill(blocks[i]);
        }
        for (const Block &b : blocks)
            ASSERT_TRUE(Intact(b, b.size));
    }
    for (const Block &b : blocks)
        vm_Free(L, b.p, b.size);
    EXPECT_EQ(L->global->bytesInUse, base);
}

TEST_F(PoolTest, BlocksAreAlignedForEveryValue)
{
    std::vector<Block> blocks;
    for (size_t s = 1; s <= VM_POOL_MAX; s += 5) {
        void *p = vm_Realloc(L, nullptr, 0, s);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << s;
        blocks.push_back({static_cast<unsigned char *>(p), s, 0});
    }
    for (const Block &b : blocks)
        vm_Free(L, b.p, b.size);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(PoolTest, TheSanitizerSeesTheEndsOfBlocksAndFreedBlocks)
{
    auto *p = static_cast<char *>(vm_Realloc(L, nullptr, 0, 20));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 19));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 24));  // past the size asked for, in its class
    p = static_cast<char *>(vm_Realloc(L, p, 20, 30));  // same class: grows in place
    EXPECT_FALSE(__asan_address_is_poisoned(p + 29));
    vm_Free(L, p, 30);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 16));
}
#endif

// A script that fills a table under `count` string keys "k1" ... and reads three of them back.
std::string FillListing(int count)
{
    return R"(
function main
  newtable r5, 0, 0
  loadconst r0, 0
  loadconst r1, )" + std::to_string(count) + R"(
  loadconst r2, 1
  jump next
body:
  loadconst r6, "k"
  move r7, r0
  concat r8, r6, r7
  setindex r5, r8, r0
next:
  forstep r0, body
  getindex r6, r5, "k12345"
  getindex r7, r5, "k)" + std::to_string(count) + R"("
  getindex r8, r5, "k1"
  return r6, values=3
end
)";
}

// Scripts on a pooled VM: many short strings made and collected, tables grown past the
// pooled sizes, and everything found again afterwards.
TEST_F(PoolTest, AScriptThatMakesAndDropsManyStringsRunsThrough)
{
    const std::string listing = FillListing(20000);
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(mvtest::RunListing(L, listing.c_str()), 0);
        EXPECT_EQ(vm_ToNumber(L, -3), 12345);
        EXPECT_EQ(vm_ToNumber(L, -2), 20000);
        EXPECT_EQ(vm_ToNumber(L, -1), 1);
        vm_SetTop(L, 0);
        vm_CollectGarbage(L);
    }
    // Only the VM's own strings are left once the table went.
    EXPECT_LT(L->global->strings.count, 1000);
}

// The slab at the head of the pool's list: its link and its size.
size_t NewestSlabSize(const VMPool &pool)
{
    return static_cast<const size_t *>(pool.slabs)[1];
}

// Past a few megabytes the pool takes its slabs whole on huge-page boundaries; objects in them
// behave as any others, through collections, reuse and the VM's close (which the sanitizer
// watches for blocks left behind or reached after their slab went).
TEST_F(PoolTest, ALargeHeapTakesHugeSlabsThatHoldObjectsLikeAnyOther)
{
    if (vm_GcTorture())
        GTEST_SKIP() << "a collection per step over a table this large takes minutes";
    const std::string listing = FillListing(200000);
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(mvtest::RunListing(L, listing.c_str()), 0);
        EXPECT_EQ(vm_ToNumber(L, -3), 12345);
        EXPECT_EQ(vm_ToNumber(L, -2), 200000);
        EXPECT_EQ(vm_ToNumber(L, -1), 1);
        const VMPool &pool = L->global->pool;
        ASSERT_GT(pool.slabBytes, VM_POOL_HUGE_AFTER + VM_POOL_HUGE_SLAB);
        EXPECT_EQ(NewestSlabSize(pool), VM_POOL_HUGE_SLAB);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.slabs) % VM_POOL_HUGE_SLAB, 0u);
        vm_SetTop(L, 0);
        vm_CollectGarbage(L);
        EXPECT_LT(L->global->strings.count, 1000);
    }
    // The second run lived in the blocks the first one left: the pool did not grow again.
    const size_t grown = L->global->pool.slabBytes;
    ASSERT_EQ(mvtest::RunListing(L, listing.c_str()), 0);
    EXPECT_EQ(L->global->pool.slabBytes, grown);
}

// Blocks of the allocator beside the pool keep their bytes across the size from which they are
// advised onto huge pages, both ways.
TEST_F(PoolTest, LargeBlocksKeepTheirBytesAcrossTheHugePageSize)
{
    const size_t base = L->global->bytesInUse;
    const size_t sizes[] = {VM_POOL_HUGE_SLAB - 16, 3 * VM_POOL_HUGE_SLAB + 40, 9 * VM_POOL_HUGE_SLAB,
                            VM_POOL_HUGE_SLAB / 2, 100};
    Block b{static_cast<unsigned char *>(vm_Realloc(L, nullptr, 0, sizes[0])), sizes[0], 3};
    Fill(b);
    for (size_t to : sizes) {
        b.p = static_cast<unsigned char *>(vm_Realloc(L, b.p, b.size, to));
        ASSERT_NE(b.p, nullptr);
        ASSERT_TRUE(Intact(b, std::min(b.size, to))) << b.size << " -> " << to;
        b.size = to;
        Fill(b);
        EXPECT_EQ(L->global->bytesInUse, base + to);
    }
    vm_Free(L, b.p, b.size);
    EXPECT_EQ(L->global->bytesInUse, base);
}

TEST(PoolChoice, AVMOpenedUnderAHookGivesItEveryBlock)
{
    vm_PoolSetEnabled(1);
    CountingAllocator alloc;
    vm_SetAllocHook(CountingAllocator::Hook, &alloc);
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    EXPECT_FALSE(L->global->pool.enabled);
    ASSERT_EQ(mvtest::RunListing(L, "function main\n  loadconst r0, \"a\"\n  loadconst r1, 2\n"
                                    "  concat r2, r0, r1\n  newtable r3, 4, 4\n  return r2, values=1\nend\n"),
              0);
    // The records of the state itself were made before there was a count.
    EXPECT_EQ(L->global->bytesInUse, alloc.live);
    vm_CloseState(L);
    vm_SetAllocHook(nullptr, nullptr);
    vm_PoolSetEnabled(vm_PoolDefault());
    EXPECT_EQ(alloc.live, 0u);
    EXPECT_EQ(alloc.sizeMismatches, 0);
}

} // namespace
