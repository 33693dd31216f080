// Services of parts of the VM that are not built yet. Each body is a neutral stand-in;
// the piece that builds the service replaces it (and moves the declaration to its header).
#pragma once

#include <stdint.h>

#include "vm/vm_state.h"

// Error system: fills the error location from the call stack.
void err_RecordLocation(VMState *L);
// Error system: the arguments that fill a message's placeholder (a bounded copy).
void err_SetStringArg(const char *text);
void err_SetNumberArg(int32_t n);
// Error system: the text of a code with its argument filled in.
void err_GetErrorText(int code, char *buffer, uint32_t size);
// Error system: records the code as the last error and throws it; 0 when it is not thrown.
int err_Raise(VMState *L, int code);
