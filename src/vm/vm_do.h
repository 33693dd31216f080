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

enum {
    VM_MAX_CALLRECORDS = 4096,
    VM_MAX_NATIVE_CALLS = 200,
};

// How vm_PreCall left a call.
enum VMCallStatus {
    VMCALL_SCRIPT,       // a script frame is ready for vm_Execute
    VMCALL_RESULTS,      // a native function finished: its results lie from *first to the top
    VMCALL_JUMP,         // a label jump that comes back after the call
    VMCALL_JUMPREPEAT,   // a label jump that comes back to the instruction before the call
    VMCALL_YIELD,        // the thread yields
};

// Starts a call of the value in the function slot with the values above it as arguments.
// errorOut receives a command's error code (0 when none); codeVariant asks for the code as
// the first result. For VMCALL_RESULTS *first is the first result; for the other statuses
// it is the top (no results).
VMCallStatus vm_PreCall(VMState *L, VMValue *function, int *errorOut, int codeVariant, VMValue **first);
// Finishes the call on top of the call records: its results from first up to the top go to
// its function slot; wanted -1 keeps them all, otherwise they are cut or padded with nil.
void vm_PostCall(VMState *L, int wanted, VMValue *first);
// A complete call from native code; returns the code left in errorOut.
int vm_DoCall(VMState *L, VMValue *function, int wanted);

// Runs the script frame of the current record and the script calls it makes. Returns the
// first result of the function that returned to the caller of the loop, or NULL when the
// loop stopped (yield, end requested).
VMValue *vm_Execute(VMState *L);

int vm_SetHook(VMState *L, VMHook hook, int mask, int count);
void vm_CallHook(VMState *L, int event, int line);
