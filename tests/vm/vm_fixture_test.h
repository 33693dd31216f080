// Shared helpers of the VM tests: a counting allocator and protected runs of lambdas.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <type_traits>
#include <utility>

#include "vm/vm_do.h"
#include "vm/vm_gc.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

// Counts every live block and checks that each free or resize names the block's true size.
struct CountingAllocator {
    std::map<void *, size_t> blocks;
    size_t live = 0;
    long allocations = 0;
    long failAt = -1;      // the allocation (counted from 0) that fails, -1 for none
    int sizeMismatches = 0;

    static void *Hook(void *ud, void *block, size_t oldSize, size_t newSize)
    {
        auto *c = static_cast<CountingAllocator *>(ud);
        if (block) {
            auto it = c->blocks.find(block);
            if (it == c->blocks.end() || it->second != oldSize)
                c->sizeMismatches++;
        }
        if (newSize == 0) {
            if (block) {
                c->live -= oldSize;
                c->blocks.erase(block);
                std::free(block);
            }
            return nullptr;
        }
        if (c->failAt >= 0 && c->allocations++ == c->failAt)
            return nullptr;
        void *p = std::realloc(block, newSize);
        if (p == nullptr)
            return nullptr;
        if (block) {
            c->live -= oldSize;
            c->blocks.erase(block);
        }
        c->blocks[p] = newSize;
        c->live += newSize;
        return p;
    }
};

template <class F>
int vm_test_Protect(VMState *L, F &&f)
{
    using Fn = std::remove_reference_t<F>;
    return vm_RunProtected(
        L, [](VMState *S, void *d) { (*static_cast<Fn *>(d))(S); }, const_cast<void *>(static_cast<const void *>(&f)));
}

// A fixture with a fresh VM on a counting allocator; closing it must give every byte back.
class VMFixture : public ::testing::Test {
protected:
    CountingAllocator alloc;
    VMState *L = nullptr;

    void SetUp() override
    {
        vm_SetAllocHook(CountingAllocator::Hook, &alloc);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        if (L)
            vm_CloseState(L);
        vm_SetAllocHook(nullptr, nullptr);
        EXPECT_EQ(alloc.live, 0u);
        EXPECT_TRUE(alloc.blocks.empty());
        EXPECT_EQ(alloc.sizeMismatches, 0);
    }
    VMGlobalState *G() { return L->global; }

    // Keeps a value alive until the VM closes while the test holds it where the collector
    // cannot see it (a C++ variable): any step, and every step under torture, may collect.
    void Keep(const VMValue &v)
    {
        VMTable *registry = vm_AsTable(&G()->registry);
        VMValue name;
        vm_SetObject(&name, VT_STRING, vm_NewCString(L, "test: kept values"));
        VMValue *slot = vm_TableSet(L, registry, &name);
        if (slot->tag != VT_TABLE)
            vm_SetObject(slot, VT_TABLE, vm_TableNew(L, 0, 0));
        VMTable *kept = vm_AsTable(slot);
        *vm_TableSetNumber(L, kept, ++keptCount) = v;
    }

private:
    int32_t keptCount = 0;
};
