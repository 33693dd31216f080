// The library table that start-up walks to start every script library, and the free-all
// routines that shutdown runs, each in its fixed order.
#pragma once

#include <cstdint>

struct VMState;
struct ConstantRow;

// {name, initialiser, constants getter or NULL}. An initialiser finds the globals table on the
// stack top, registers its commands (and, as a rule, its object types) and returns 0 or an
// error code.
struct LibraryRow {
    const char *name;
    int32_t (*init)(VMState *L);
    const ConstantRow *(*constants)();
};

constexpr uint32_t PLR_LIBRARY_COUNT = 48;
extern const LibraryRow plr_LibraryTable[PLR_LIBRARY_COUNT];

// For each row: its constants (when it has a getter), the globals pushed, the initialiser; the
// first non-zero result stops the walk and is returned. The stack is emptied after each row.
int32_t plr_WalkLibraryTable(VMState *L, const LibraryRow *rows, uint32_t count);

// A free-all routine of shutdown with the name it goes by.
struct FreeAllRow {
    const char *name;
    void (*run)(VMState *L);
};

constexpr uint32_t PLR_FREEALL_COUNT = 41;
extern const FreeAllRow plr_FreeAllTable[PLR_FREEALL_COUNT];

// Runs every free-all routine in table order. A trace, when installed, hears each name just
// before its routine runs (tests check the order through it).
using FreeAllTrace = void (*)(const char *name);
void plr_SetFreeAllTrace(FreeAllTrace trace);
void plr_RunFreeAlls(VMState *L);

// The constants of libraries that are not built yet: an empty list. (Such a library registers
// its name with an empty command table; its free-all routine does nothing.)
const ConstantRow *plr_NoConstants();
