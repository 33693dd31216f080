// Services of parts of the VM that are not built yet. Each body is a neutral stand-in;
// the piece that builds the service replaces it (and moves the declaration to its header).
#pragma once

#include "vm/vm_do.h"
#include "vm/vm_state.h"

// The error system's location recording now lives in vm/err.h; included here for the callers
// that still reach it through this header.
#include "vm/err.h"


// Calls: a protected run of body that, after an error, puts the thread back where it was
// (open upvalues from oldTop up closed, nested native calls, call record, base, hooks allowed,
// stack limit); the error function offset is recorded for the run and restored afterwards.
// The stack top is left to the caller. Offsets count slots from the stack's start.
int vm_ProtectedCall(VMState *L, VMProtectedBody body, void *data, ptrdiff_t oldTop, ptrdiff_t errorFunction);
