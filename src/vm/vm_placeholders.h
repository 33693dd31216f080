// Services of parts of the VM that are not built yet. Each body is a neutral stand-in;
// the piece that builds the service replaces it (and moves the declaration to its header).
#pragma once

#include "vm/vm_state.h"

// Error system: fills the error location from the call stack.
void err_RecordLocation(VMState *L);
