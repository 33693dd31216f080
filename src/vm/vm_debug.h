// Questions about running calls: levels, sources, lines, names and locals. The operations
// of the public interface (vm_GetStack, vm_GetInfo, vm_GetLocal, vm_SetLocal) are declared
// in vm.h.
#pragma once

#include "vm/vm_state.h"

// Index of the record's current instruction, -1 for a native record. A record running in
// an interpreter loop first gets its live pc saved.
int vm_CurrentPc(CallRecord *ci);
// Source line of the record's current instruction, -1 when unknown.
int vm_CurrentLine(CallRecord *ci);
// Saves the pc of every record, so that line tracing starts from true positions.
void vm_InitHooks(VMState *L);
// How the value in register reg of a script record came there: returns the name kind
// ("local", "global", "field", "method") and stores the name, or NULL when no name is known.
const char *vm_GetObjectName(CallRecord *ci, int reg, const char **name);
