// An example script library written on the auxiliary library the way every library is: a small
// engine of numbered byte blocks, and its binding (command table, constants getter, initialiser).
// src/vm/README.md walks through it.
#pragma once

#include <cstdint>

#include "vm/aux/aux.h"
#include "vm/vm_const.h"

enum : uint32_t {
    EXAMPLE_MAXBLOCKS = 8,
    EXAMPLE_MAXSIZE = 256,
};

// ---- the engine: plain C++ that tests and other subsystems call directly ----

struct ExampleBlock {
    int32_t id;
    uint32_t size;
    uint8_t bytes[EXAMPLE_MAXSIZE];
};

// NULL when no block has that id.
ExampleBlock *example_FindBlock(int32_t id);
// 0, ERR_WRONGUSAGE for a size outside 1 to EXAMPLE_MAXSIZE, ERR_MEM when every slot is taken.
// An existing block of that id is replaced.
int32_t example_CreateBlock(int32_t id, uint32_t size, uint8_t fill);
void example_FreeBlock(int32_t id);
void example_FreeAll();

// ---- the binding ----

extern CommandRow example_Commands[];
const ConstantRow *example_GetConstants();
// Registers the command table into the table just below the top (the globals, during the
// library table walk) and the library's name: 0 or an error code.
int32_t example_Init(VMState *L);

// One row of the library table, and the walk that start-up makes over the table: constants
// under the library's name first, then the initialiser, with the globals table pushed below.
struct ExampleLibraryRow {
    const char *name;
    int32_t (*init)(VMState *L);
    const ConstantRow *(*getConstants)();
};
int32_t example_OpenLibraries(VMState *L, const ExampleLibraryRow *rows, uint32_t count);
