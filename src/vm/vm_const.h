// Named constants, labels and the player's single values in the VM registry.
//
// The libraries' constants live in registry["constants"], the applet's own in
// registry["userconstants"], the script's labels in registry["labels"]; each maps a lower-cased
// name to a number (or, for constants, a string). Names are copied into 128 bytes (cut to 127)
// and lower-cased in the current encoding before they are stored or looked up, so constants
// match without regard to case.
#pragma once

#include <stdint.h>

#include "vm/vm.h"

// {name (NULL ends an array), string (NULL for a numeric constant), number}.
struct ConstantRow {
    const char *name;
    const char *string;
    double number;
};

enum { VM_CONSTNAME_SIZE = 128 };

// Stores every row into "userconstants" when user is non-zero, else into "constants", creating
// the table when missing. A later row with the same name replaces the earlier value. libraryName
// is not used.
void vm_RegisterConstants(VMState *L, const char *libraryName, const ConstantRow *rows, uint32_t user);
// 1 when the registry table tableName exists and holds the name: a number sets *number and
// *string := NULL, a string sets *string (each only when asked for), any other value just gives 1.
// 0 when the table or the name is missing.
int32_t vm_LookupConstantIn(VMState *L, const char *name, const char **string, double *number,
                            const char *tableName);
// "constants" first, then "userconstants".
int32_t vm_LookupConstant(VMState *L, const char *name, const char **string, double *number);
// The label's number (integer part); -1 without a "labels" table, a missing name or a value that
// is not a number.
int32_t vm_FindLabel(VMState *L, const char *name);

// registry[key] := a number, a string (NULL clears the key), a light userdata.
void vm_SetRegistryNumber(VMState *L, const char *key, double number);
void vm_SetRegistryString(VMState *L, const char *key, const char *text);
void vm_SetRegistryPointer(VMState *L, const char *key, void *pointer);
// 0 when absent or not convertible to a number.
double vm_GetRegistryNumber(VMState *L, const char *key);
// NULL when absent (or neither a string nor a number). A number is converted; like every
// converted string, the text stays valid until the next collection.
const char *vm_GetRegistryString(VMState *L, const char *key);
// NULL when absent or not a light userdata.
void *vm_GetRegistryPointer(VMState *L, const char *key);
