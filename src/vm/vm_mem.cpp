// The VM's single allocator and the process-wide words.
#include <stdlib.h>

#include "vm/err_codes.h"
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

} // namespace

void vm_SetAllocHook(VMAllocHook hook, void *userData)
{
    allocHook = hook ? hook : vm_DefaultAlloc;
    allocUserData = hook ? userData : nullptr;
}

void *vm_Realloc(VMState *L, void *block, size_t oldSize, size_t newSize)
{
    if (newSize > VM_MAX_BLOCK) {
        if (L)
            vm_RaiseError(L, ERR_MEM);
        return nullptr;
    }
    if (newSize == 0 && block == nullptr)
        return nullptr;
    void *result = allocHook(allocUserData, block, oldSize, newSize);
    if (result == nullptr && newSize > 0) {
        // A failed allocation carries no location: recording one could itself allocate.
        if (L)
            vm_Throw(L, ERR_MEM);
        return nullptr;
    }
    if (L && L->global) {
        if (block == nullptr)
            oldSize = 0;
        L->global->bytesInUse = L->global->bytesInUse - oldSize + newSize;
    }
    return result;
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
