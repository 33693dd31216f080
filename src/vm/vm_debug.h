// Questions about running calls.
#pragma once

#include "vm/vm_state.h"

// Index of the record's current instruction, -1 for a native record.
int vm_CurrentPc(CallRecord *ci);
// Source line of the record's current instruction, -1 when unknown.
int vm_CurrentLine(CallRecord *ci);
