// What the file layer's own sources share and nobody else uses.
#pragma once

#include <cstring>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "vm/chr.h"

namespace filedetail {

inline bool isLatin1Mode()
{
    return chr_GetEncoding() != ENCODING_UTF8;
}

// The entry point of a plug-in's base at slot, as a function pointer (NULL when absent).
template <class F>
F adapterEntry(const PluginBase *base, int32_t slot)
{
    uintptr_t word = file_AdapterWord(base, slot);
    F fn;
    static_assert(sizeof fn == sizeof word);
    std::memcpy(&fn, &word, sizeof fn);
    return fn;
}

// The adapter walk in force (the loader host's unless one was installed; none without either).
void walkInit(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask);
// The next plug-in of the walk, NULL at the end; the player's own loaders are passed over.
PluginBase *walkNextPlugin(LoaderSelection *sel);
// Whether the adapter list lets the player's own code serve the file ("inbuilt").
bool listAllowsInbuilt(const char *adapterList);
// The loader name of the plug-in serving a file or a lock.
const char *adapterName(const PluginBase *base);

// Copies src into dst (size bytes); false when it did not fit (dst then holds the cut text).
inline bool copyBounded(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return false;
    size_t len = std::strlen(src);
    if (len < size) {
        std::memcpy(dst, src, len + 1);
        return true;
    }
    std::memcpy(dst, src, size - 1);
    dst[size - 1] = 0;
    return false;
}

// The memory files' record for a ":::chunkM" handle: read-only, over memory it does not own.
MemoryFile *newPrivateMemoryFile(const char *name, uint8_t *buffer, uint64_t size);

}  // namespace filedetail
