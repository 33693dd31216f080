// Running assembled scripts in a VM: natives registered as globals, a listing assembled with
// mvasm and loaded from memory, and its protected run with every result left on the stack.
// Test programs and benchmarks share these instead of each keeping its own chunk reader.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

#include "mvasm/mvasm.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

namespace mvtest {

// What vm_Load reads: one block of bytes, handed out whole on the first call.
struct ChunkBytes {
    const uint8_t *bytes;
    size_t size;
    bool done;
};

inline const char *ReadChunkBytes(VMState *, void *data, size_t *size)
{
    auto *c = static_cast<ChunkBytes *>(data);
    if (c->done || c->size == 0) {
        *size = 0;
        return nullptr;
    }
    c->done = true;
    *size = c->size;
    return reinterpret_cast<const char *>(c->bytes);
}

// Loads a compiled chunk from memory: vm_Load's code; its main function is pushed when that is 0.
inline int LoadBytes(VMState *L, const uint8_t *bytes, size_t size, const char *name)
{
    ChunkBytes c{bytes, size, false};
    return vm_Load(L, ReadChunkBytes, &c, name);
}

inline int LoadBytes(VMState *L, const std::vector<uint8_t> &bytes, const char *name)
{
    return LoadBytes(L, bytes.data(), bytes.size(), name);
}

// Assembles the listing (a listing that does not assemble throws) and loads it, as LoadBytes.
inline int LoadListing(VMState *L, std::string_view listing, const char *name = "=test")
{
    return LoadBytes(L, mvasm::AssembleOrThrow(listing).bytes, name);
}

// Assembles, loads and runs the listing in vm_PCall with no arguments, all its results left on
// the stack: the call's code, 0 when it ran through. A chunk that does not load runs nothing and
// gives minus vm_Load's code.
inline int RunListing(VMState *L, std::string_view listing, const char *name = "=test")
{
    int status = LoadListing(L, listing, name);
    if (status != 0)
        return -status;
    return vm_PCall(L, 0, -1, 0);
}

// A native as the global of that name.
inline void SetGlobalFunction(VMState *L, const char *name, CommandHandler f)
{
    vm_PushCString(L, name);
    vm_PushCClosure(L, f, 0);
    vm_SetTable(L, VM_GLOBALSINDEX);
}

// A command table registered into the globals (names lower-cased, as a library's): the result
// of aux_RegisterCommands.
inline int RegisterGlobalCommands(VMState *L, const CommandRow *rows)
{
    vm_PushValue(L, VM_GLOBALSINDEX);
    int r = aux_RegisterCommands(L, nullptr, rows, 0);
    vm_Pop(L, 1);
    return r;
}

} // namespace mvtest
