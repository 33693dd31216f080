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
    // Room for the error handling that follows a native-call overflow; past it the overflow
    // is thrown without a location.
    VM_MAX_NATIVE_CALLS_HANDLING = 224,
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
// The same call in the pointer form: NULL when a script frame is ready for vm_Execute, else
// the slot of the first result; a label jump gives the pointer value -1 (VM_PRECALL_JUMP) or
// -2 (VM_PRECALL_JUMPREPEAT), a yield the slot one above the top. vm_PostCall copies nothing
// from the jump values, which lie above every stack slot.
VMValue *vm_PreCall(VMState *L, VMValue *function, int *errorOut, int codeVariant);
// What a command's return value r makes of its call, once the command has run: vm_PreCall's
// last step, for the interpreter's own command calls.
VMCallStatus vm_CommandResult(VMState *L, int r, int *errorOut, int codeVariant, VMValue **first);
#define VM_PRECALL_JUMP (reinterpret_cast<VMValue *>(intptr_t(-1)))
#define VM_PRECALL_JUMPREPEAT (reinterpret_cast<VMValue *>(intptr_t(-2)))

// The return and tail-return hooks of the call on top; returns first again (the stack may move).
VMValue *vm_PostCallHooks(VMState *L, VMValue *first);

// Finishes the call on top of the call records: its results from first up to the top go to
// its function slot; wanted -1 keeps them all, otherwise they are cut or padded with nil.
inline void vm_PostCall(VMState *L, int wanted, VMValue *first)
{
    if (L->hookMask & HOOKMASK_RETURN) [[unlikely]]
        first = vm_PostCallHooks(L, first);
    CallRecord *ci = L->ci--;
    VMValue *result = ci->base - 1;
    L->base = L->ci->base;
    // Tag and payload apart, as the interpreter copies registers.
    auto copy = [](VMValue *to, const VMValue *from) {
        int32_t tag = from->tag;
        VMPayload payload = from->value;
        to->tag = tag;
        to->value = payload;
    };
    // Compared as addresses: the jump values of the pointer form lie above the top.
    uintptr_t end = reinterpret_cast<uintptr_t>(L->top);
    if (wanted < 0) {
        while (reinterpret_cast<uintptr_t>(first) < end)
            copy(result++, first++);
    } else {
        int n = 0;
        for (; n < wanted && reinterpret_cast<uintptr_t>(first) < end; n++)
            copy(result++, first++);
        for (; n < wanted; n++)
            vm_SetNil(result++);
    }
    L->top = result;
}
// A command's resume of a coroutine: the nargs values on top of L go to co, co resumes, and
// what it yields or returns goes back to L (*nresults of them). The same as vm_CheckStack,
// vm_MoveValues, vm_Resume and vm_MoveValues back, with their failures: ERR_STACK when co
// has no room for the arguments or L none for more than freeSlots results (or for more than
// maxResults at all; co's values are dropped then), and vm_Resume's own codes, after which
// the arguments that are still there are taken off co's stack.
int vm_ResumeWithValues(VMState *L, VMState *co, int nargs, int maxResults, int freeSlots, int *nresults);

// The system library's resume and yield commands, which the interpreter carries out itself
// where it can: a script frame that resumes a coroutine waiting in the command it yielded from
// switches to it in the same loop, and the coroutine's yield switches back, with no nested loop
// and no protected run per resume. Everything else (first starts, yields from hooks, threads of
// another VM, hooks on calls, stacks that must grow, every refusal and error) runs the commands
// themselves. trap is a nesting count that each of the coroutine's turns holds one of, as the
// command brackets its own resume (the player's error trap); maxResults and freeSlots as
// vm_ResumeWithValues takes them.
struct VMCoroutineCommands {
    CommandHandler resume;
    CommandHandler yield;
    uint32_t *trap;
    int maxResults;
    int freeSlots;
};
extern VMCoroutineCommands vm_coroutineCommands;
// Installs them (NULL: none; the commands then always run as they are).
void vm_SetCoroutineCommands(const VMCoroutineCommands *commands);

// The threads that one interpreter loop switches between: the loop's own thread (the root,
// entry 0), the coroutine it resumed, the one that one resumed, and so on; the last entry runs.
// Errors of every coroutine entry are thrown to catcher, which the loop's driver holds.
struct VMSwitchEntry {
    VMState *thread;
    VMCatchRecord *savedErrorJmp;
    VMState *savedCurrent;
    uint32_t *trap;
    int maxResults;
    int freeSlots;
    int depth;
    uint8_t savedHooksAllowed;
};
// Deeper chains resume the nested way, so that the record stays small on the native stack.
enum { VM_SWITCH_CHAIN = 16 };
struct VMSwitchRun {
    VMSwitchEntry entries[VM_SWITCH_CHAIN];
    int count;
    int pendingResult;    // the result of the command the top entry waits in, when pending
    bool pending;
    VMState *pendingSwitch;  // or the coroutine it switches to
    VMCatchRecord catcher;
    VMValue *result;
};
// Runs the loop from the resume command on top of L, which switches to co, and switches threads
// for as long as they resume and yield; returns what the loop of L would (first result, or NULL
// for a yield or the end).
VMValue *vm_ExecuteSwitching(VMState *L, VMState *co);
// vm_RunProtected for the errors thrown to record (the catcher of a switching loop); others pass.
int vm_RunCaught(VMCatchRecord *record, VMProtectedBody body, void *data);

// A complete call from native code; returns the code left in errorOut.
int vm_DoCall(VMState *L, VMValue *function, int wanted);

// A protected run of body that, after an error, puts the thread back where it was: open
// upvalues from oldTop up closed, nested native calls, call record, base and hooks allowed
// restored, the stack limit and an overflowed record array taken back. The error function
// offset is in force for the run only. The stack top is left to the caller. Offsets count
// slots from the stack's start.
int vm_ProtectedCall(VMState *L, VMProtectedBody body, void *data, ptrdiff_t oldTop, ptrdiff_t errorFunction);

// After an error: the stack limit back to size - 6 slots, and a record array that grew past the
// limit while an overflow was handled back to the limit once few enough records are in use.
void vm_RestoreStackLimit(VMState *L);

// 1 when a failing command may hand its code to the script's error handler now: a handler is
// installed, ExitOnError is on, no trapped call is under way, the handler is not running and
// nothing blocked it (vm_Words().errorHandlerBlocked).
int vm_ErrorHandlerAllowed(void);
// Runs the script's error handler for code, with the handler-running word set meanwhile;
// returns what the handler's call gave (0, or the code of an error inside it).
int vm_CallErrorHandler(VMState *L, int code);
// What vm_CallErrorHandler calls: the error library's err_CallErrorHandler unless another
// caller is installed (tests that need every kind of answer); NULL restores it.
typedef int (*VMErrorHandlerCaller)(VMState *L, int code);
void vm_SetErrorHandlerCaller(VMErrorHandlerCaller caller);

// Where the call trace goes (vm_Words().callTraceOn). The player core installs its console
// printer; until then, and after NULL, the trace goes to standard output.
typedef void (*VMPrintFunction)(const char *format, ...);
void vm_SetPrintFunction(VMPrintFunction print);

// Runs the script frame of the current record and the script calls it makes. Returns the
// first result of the function that returned to the caller of the loop, or NULL when the
// loop stopped (yield, end requested).
VMValue *vm_Execute(VMState *L);
// The same loop as part of a switching run (run not NULL): it carries the pending command
// result of run first, and switches threads on resumes and yields.
VMValue *vm_ExecuteIn(VMState *L, VMSwitchRun *run);

// Installs the hook for the events of mask (HOOKMASK_*); a NULL hook or mask 0 removes it.
// count is the instruction count between count events. Returns 1.
int vm_SetHook(VMState *L, VMHook hook, int mask, int count);
// Calls the hook, when one is set and hooks are allowed, with 20 free slots and the hooks off
// meanwhile. A requested end throws 1003, a code the hook stored in errorOut is thrown.
void vm_CallHook(VMState *L, int event, int line);
