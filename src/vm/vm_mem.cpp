// The VM's single allocator and the process-wide words.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define VM_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VM_POOL_POISON(p, n) ((void)(p), (void)(n))
#define VM_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_state.h"

// Constant-initialised, so code that runs before main already sees the record.
constinit VMProcessWords vm_processWords;

namespace {

void *vm_DefaultAlloc(void *, void *block, size_t, size_t newSize)
{
    if (newSize == 0) {
        free(block);
        return nullptr;
    }
    return realloc(block, newSize);
}

VMAllocHook allocHook = vm_DefaultAlloc;
void *allocUserData = nullptr;

// Sizes that the original 32-bit size fields cannot describe.
constexpr size_t VM_MAX_BLOCK = 0xFFFFFFFFu - 3u;

// Pooling is on by default, except under AddressSanitizer, where every object stays a block
// of its own for the sanitizer to watch. MV_VM_POOL=1 or 0 decides instead: the test suite
// also runs once with the pool under the sanitizer.
bool vm_ReadPoolSwitch()
{
    const char *s = getenv("MV_VM_POOL");
    if (s != nullptr && *s != '\0')
        return atoi(s) != 0;
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

const bool poolDefault = vm_ReadPoolSwitch();
bool poolEnabled = poolDefault;

// The slab's first grain holds its link and its size, so blocks stay 16-byte aligned.
constexpr size_t VM_SLAB_HEAD = VM_POOL_GRAIN;
static_assert(2 * sizeof(void *) <= VM_SLAB_HEAD, "a slab's head holds its link and its size");

#if defined(__SANITIZE_ADDRESS__)
// The leak checker looks for pointers only in memory it knows: slabs the pool maps itself are
// handed to it as roots, or every block that only a pooled object points to would look lost.
#define VM_SLAB_ROOT(p, n) __lsan_register_root_region((p), (n))
#define VM_SLAB_UNROOT(p, n) __lsan_unregister_root_region((p), (n))
#else
#define VM_SLAB_ROOT(p, n) ((void)(p), (void)(n))
#define VM_SLAB_UNROOT(p, n) ((void)(p), (void)(n))
#endif

// Asks for huge pages over the whole 2 MB pages inside a block. Only a hint: where the system
// has none (or only on request and refuses), nothing changes.
void vm_AdviseHugePages(void *block, size_t size)
{
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = VM_POOL_HUGE_SLAB;
    uintptr_t from = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// A slab of VM_POOL_HUGE_SLAB bytes on a boundary of its size, so that it can be one huge
// page, or NULL.
char *vm_MapHugeSlab()
{
    size_t span = 2 * VM_POOL_HUGE_SLAB;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (start + VM_POOL_HUGE_SLAB - 1) & ~uintptr_t(VM_POOL_HUGE_SLAB - 1);
    if (aligned > start)
        munmap(m, aligned - start);
    if (uintptr_t end = aligned + VM_POOL_HUGE_SLAB; end < start + span)
        munmap(reinterpret_cast<void *>(end), start + span - end);
    auto *slab = reinterpret_cast<char *>(aligned);
    vm_AdviseHugePages(slab, VM_POOL_HUGE_SLAB);
    VM_SLAB_ROOT(slab, VM_POOL_HUGE_SLAB);
    return slab;
}

void vm_FreeSlab(void *slab, size_t size)
{
    if (size == VM_POOL_SLAB) {
        free(slab);
    } else {
        VM_SLAB_UNROOT(slab, size);
        munmap(slab, size);
    }
}

inline unsigned vm_PoolClass(size_t size)
{
    return unsigned((size - 1) / VM_POOL_GRAIN);
}

inline size_t vm_PoolClassSize(unsigned c)
{
    return size_t(c + 1) * VM_POOL_GRAIN;
}

// The newest freed block of class c, or NULL. The collector frees blocks in no useful order,
// so the next one is asked for now, to be there by the next take. (Reaching further ahead
// would mean reading that block's link now, which stalls when it has not arrived.)
inline void *vm_PoolPop(VMPool *pool, unsigned c, size_t size)
{
    void *b = pool->freeBlocks[c];
    if (b == nullptr)
        return nullptr;
    VM_POOL_UNPOISON(b, sizeof(void *));
    void *next = *static_cast<void **>(b);
    pool->freeBlocks[c] = next;
    if (next)
        vm_Prefetch(next);
    VM_POOL_UNPOISON(b, size);
    return b;
}

// A block of class c: a freed one, else the next piece of the newest slab, else a new slab.
// The remainder of a full slab is too small to matter.
void *vm_PoolTake(VMPool *pool, unsigned c, size_t size)
{
    if (void *b = vm_PoolPop(pool, c, size))
        return b;
    size_t bytes = vm_PoolClassSize(c);
    if (size_t(pool->freshEnd - pool->fresh) < bytes) {
        char *slab = nullptr;
        size_t slabSize = VM_POOL_HUGE_SLAB;
        if (pool->slabBytes >= VM_POOL_HUGE_AFTER)
            slab = vm_MapHugeSlab();
        if (slab == nullptr) {
            slabSize = VM_POOL_SLAB;
            slab = static_cast<char *>(malloc(VM_POOL_SLAB));
            if (slab == nullptr)
                return nullptr;
        }
        reinterpret_cast<void **>(slab)[0] = pool->slabs;
        reinterpret_cast<size_t *>(slab)[1] = slabSize;
        pool->slabs = slab;
        pool->slabBytes += slabSize;
        pool->fresh = slab + VM_SLAB_HEAD;
        pool->freshEnd = slab + slabSize;
        VM_POOL_POISON(pool->fresh, size_t(pool->freshEnd - pool->fresh));
    }
    void *b = pool->fresh;
    pool->fresh += bytes;
    VM_POOL_UNPOISON(b, size);
    return b;
}

inline void vm_PoolGive(VMPool *pool, void *block, unsigned c)
{
    VM_POOL_POISON(block, vm_PoolClassSize(c));
    VM_POOL_UNPOISON(block, sizeof(void *));
    *static_cast<void **>(block) = pool->freeBlocks[c];
    VM_POOL_POISON(block, sizeof(void *));
    pool->freeBlocks[c] = block;
}

// The default allocator with the pool in front; the same contract as an allocation hook.
void *vm_PoolRealloc(VMPool *pool, void *block, size_t oldSize, size_t newSize)
{
    if (block == nullptr)
        oldSize = 0;
    bool oldPooled = block != nullptr && oldSize - 1 < VM_POOL_MAX;
    if (newSize == 0) {
        if (oldPooled)
            vm_PoolGive(pool, block, vm_PoolClass(oldSize));
        else
            free(block);
        return nullptr;
    }
    if (newSize > VM_POOL_MAX) {
        void *fresh = oldPooled ? malloc(newSize) : realloc(block, newSize);
        if (fresh == nullptr)
            return nullptr;
        if (oldPooled) {
            memcpy(fresh, block, oldSize);
            vm_PoolGive(pool, block, vm_PoolClass(oldSize));
        }
        if (newSize >= VM_POOL_HUGE_SLAB)
            vm_AdviseHugePages(fresh, newSize);
        return fresh;
    }
    unsigned c = vm_PoolClass(newSize);
    if (oldPooled && vm_PoolClass(oldSize) == c) {
        // The block already has room; only the sanitizer's view of its end moves.
        VM_POOL_POISON(block, vm_PoolClassSize(c));
        VM_POOL_UNPOISON(block, newSize);
        return block;
    }
    void *fresh = vm_PoolTake(pool, c, newSize);
    if (fresh == nullptr || block == nullptr)
        return fresh;
    memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
    if (oldPooled)
        vm_PoolGive(pool, block, vm_PoolClass(oldSize));
    else
        free(block);
    return fresh;
}

} // namespace

void vm_SetAllocHook(VMAllocHook hook, void *userData)
{
    allocHook = hook ? hook : vm_DefaultAlloc;
    allocUserData = hook ? userData : nullptr;
}

void vm_PoolSetEnabled(int on)
{
    poolEnabled = on != 0;
}

int vm_PoolDefault()
{
    return poolDefault ? 1 : 0;
}

void vm_PoolInit(VMPool *pool)
{
    for (void *&b : pool->freeBlocks)
        b = nullptr;
    pool->fresh = pool->freshEnd = nullptr;
    pool->slabs = nullptr;
    pool->slabBytes = 0;
    pool->enabled = poolEnabled && allocHook == vm_DefaultAlloc;
}

void vm_PoolRelease(VMPool *pool)
{
    void *slab = pool->slabs;
    while (slab) {
        VM_POOL_UNPOISON(slab, VM_SLAB_HEAD);
        void *next = static_cast<void **>(slab)[0];
        size_t size = static_cast<size_t *>(slab)[1];
        VM_POOL_UNPOISON(slab, size);
        vm_FreeSlab(slab, size);
        slab = next;
    }
    vm_PoolInit(pool);
    pool->enabled = 0;
}

namespace {

// Kept out of line, so that the fast cases need no frame.
[[gnu::noinline]] void *vm_ReallocAny(VMState *L, void *block, size_t oldSize, size_t newSize, bool raise = true);

} // namespace

void *vm_Realloc(VMState *L, void *block, size_t oldSize, size_t newSize)
{
    // New small objects and freed ones, most of all strings, without the general way: a free
    // list pop or push and the count.
    VMGlobalState *g = L ? L->global : nullptr;
    if (g && g->pool.enabled) {
        VMPool *pool = &g->pool;
        if (block == nullptr) {
            if (newSize - 1 < VM_POOL_MAX) {
                if (void *b = vm_PoolPop(pool, vm_PoolClass(newSize), newSize)) {
                    g->bytesInUse += newSize;
                    return b;
                }
            }
        } else if (newSize == 0 && oldSize - 1 < VM_POOL_MAX) {
            vm_PoolGive(pool, block, vm_PoolClass(oldSize));
            g->bytesInUse -= oldSize;
            return nullptr;
        }
    }
    return vm_ReallocAny(L, block, oldSize, newSize);
}

namespace {

void *vm_ReallocAny(VMState *L, void *block, size_t oldSize, size_t newSize, bool raise)
{
    if (newSize > VM_MAX_BLOCK) {
        if (L && raise)
            vm_RaiseError(L, ERR_MEM);
        return nullptr;
    }
    if (newSize == 0 && block == nullptr)
        return nullptr;
    VMGlobalState *g = L ? L->global : nullptr;
    void *result = g && g->pool.enabled ? vm_PoolRealloc(&g->pool, block, oldSize, newSize)
                                        : allocHook(allocUserData, block, oldSize, newSize);
    if (result == nullptr && newSize > 0) {
        // A failed allocation carries no location: recording one could itself allocate.
        if (L && raise)
            vm_Throw(L, ERR_MEM);
        return nullptr;
    }
    if (g) {
        if (block == nullptr)
            oldSize = 0;
        g->bytesInUse = g->bytesInUse - oldSize + newSize;
    }
    return result;
}

} // namespace

void *vm_TryRealloc(VMState *L, void *block, size_t oldSize, size_t newSize)
{
    return vm_ReallocAny(L, block, oldSize, newSize, false);
}

void vm_BufferResize(VMState *L, VMBuffer *buffer, size_t n)
{
    buffer->data = static_cast<char *>(vm_Realloc(L, buffer->data, buffer->size, n));
    buffer->size = n;
}

char *vm_BufferReserve(VMState *L, VMBuffer *buffer, size_t n)
{
    if (n > buffer->size) {
        if (n < 32)
            n = 32;
        vm_BufferResize(L, buffer, n);
    }
    return buffer->data;
}

void vm_BufferFree(VMState *L, VMBuffer *buffer)
{
    vm_Realloc(L, buffer->data, buffer->size, 0);
    buffer->data = nullptr;
    buffer->size = 0;
}
