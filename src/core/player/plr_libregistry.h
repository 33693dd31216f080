// Which script library owns which command table, and the error texts that scripts and plug-ins
// define at run time.
#pragma once

#include <cstdint>

struct CommandRow;

struct LibraryRegistryEntry {
    LibraryRegistryEntry *next;
    CommandRow *commands;
    char name[64];  // at most 63 characters
};

// Appends an entry (name cut at 63 characters): 0, or ERR_MEM with nothing changed.
int32_t plr_RegisterLibraryName(CommandRow *commands, const char *name);
// Frees the registry and the user-defined error texts (shutdown).
void plr_FreeLibraryRegistry();
// The first entry in registration order (NULL when none); follow next for the rest.
const LibraryRegistryEntry *plr_GetLibraryRegistry();
// The name registered for a command table, NULL when the table is unknown.
const char *plr_FindLibraryName(const CommandRow *commands);

// Appends a copy of text and returns its code, ERR_FIRSTUSER + the number registered before;
// ERR_MEM when out of memory.
int32_t err_RegisterUserError(const char *text);
// The text of a user-defined error code, NULL when no text has that code.
const char *plr_GetUserErrorText(int32_t code);
