// Memory for the player and its plug-ins.
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>

#include "core/os/os.h"

namespace {

// The allocation-failure switch of the tests; 0 = off.
std::atomic<uint32_t> g_failAt{0};
std::atomic<uint32_t> g_counted{0};

bool failThisOne()
{
    if (!g_failAt.load(std::memory_order_relaxed))
        return false;
    const uint32_t nth = g_counted.fetch_add(1) + 1;
    return nth == g_failAt.load();
}

}  // namespace

uint32_t os_FailNthAlloc(uint32_t n)
{
    uint32_t counted = g_counted.exchange(0);
    g_failAt.store(n);
    return counted;
}

void *os_Alloc(uint32_t size, uint32_t zero)
{
    if (failThisOne() || size == 0)
        return nullptr;
    return zero ? std::calloc(1, size) : std::malloc(size);
}

void *os_AllocPageAligned(uint32_t size)
{
    constexpr uint64_t kPage = 4096;
    if (failThisOne() || size == 0)
        return nullptr;
    return std::aligned_alloc(kPage, (uint64_t(size) + kPage - 1) & ~(kPage - 1));
}

void os_Free(void *ptr)
{
    std::free(ptr);
}

void os_AdviseLargeBuffer(void *buffer, uint64_t size)
{
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t start = (at + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (at + size) & ~(kLargePage - 1);
    // Only a hint: where the system has no large pages the call fails and nothing changes.
    if (buffer && end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}
