// Protected runs, throwing and raising, stack growth, calls.
#pragma once

#include "vm/vm_state.h"

typedef void (*VMProtectedBody)(VMState *L, void *data);

// Runs body; a throw from inside comes back here as the returned code (0 when none).
int vm_RunProtected(VMState *L, VMProtectedBody body, void *data);
[[noreturn]] void vm_Throw(VMState *L, int code);
// Records the line and location of the error, then throws it.
[[noreturn]] void vm_RaiseError(VMState *L, int code);

void vm_ReallocStack(VMState *L, int newSize);
void vm_GrowStack(VMState *L, int n);
void vm_ReallocCallRecords(VMState *L, int newCount);

// Makes sure more than n slots lie between top and stack last.
inline void vm_CheckStackRoom(VMState *L, int n)
{
    if (L->stackLast - L->top <= n)
        vm_GrowStack(L, n);
}
// Pushes a copy of a slot, growing the stack by one when needed.
inline void vm_PushSlot(VMState *L, const VMValue *v)
{
    vm_CheckStackRoom(L, 1);
    *L->top++ = *v;
}

int vm_DoCall(VMState *L, VMValue *function, int wanted);
