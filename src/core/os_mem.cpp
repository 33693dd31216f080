// Memory for the player and its plug-ins.
#include <cstdlib>

#include "core/os.h"

void *os_Alloc(uint32_t size, uint32_t zero)
{
    if (size == 0)
        return nullptr;
    return zero ? std::calloc(1, size) : std::malloc(size);
}

void os_Free(void *ptr)
{
    std::free(ptr);
}
