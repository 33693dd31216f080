// libFuzzer target that loads, verifies and runs chunks. Whatever verified code does at run time,
// it must stay inside its code and its frame: the sanitizers see every stray access, and the
// checks below see a state that an ended run did not put back. The collector runs in torture
// mode, so that a value the VM holds without a root is freed at once and its next use is seen.
//
// Every run is bounded: a count hook ends it after the instruction budget, 10^5 instructions or
// fewer when the heap grows or the run allocates much (once spent, every further instruction raises again, so a script
// that catches the error cannot go on), the VM limits native recursion and protected-call
// nesting, and an allocator cap turns runaway growth into the VM's memory error. The run depends on the input alone: the process-wide words are
// reset before each one, and the switches below are taken from the input's bytes.
//
// Natives the chunks call by global name:
//   echo(...)            returns its arguments
//   raise(code, throw)   fails with the error code, returned or (throw true) raised
//   callback(f, ...)     vm_PCall(f, ...); returns the results, then the status
//   result(kind, n)      returns one value of the native result protocol each: n results,
//                        a label jump or a repeating one (offset n), a yield, the abort code,
//                        an error code, the yield code with results
//   setmeta(t, mt)       sets t's metatable (mt a table or nil); returns t
//   next(t, k)           the table walk the iterator loop uses
//   cocreate(f)          a coroutine that runs f
//   coresume(co, ...)    resumes it; returns what it yielded or returned, then the status
//   yield(...)           yields its arguments
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/vm_do.h"
#include "vm/vm_gc.h"
#include "vm/vm_stream.h"

namespace {

constexpr int kInstructionBudget = 100000;
// The hook counts in steps of this many instructions.
constexpr int kHookStep = 100;
// What one instruction may cost grows with the heap: the collector in torture mode walks all of
// it at each step, and comparing or joining strings walks them. Every step is charged one more
// instruction per this many bytes in use beyond the fresh state's, so a big heap ends the run
// sooner.
constexpr size_t kHeapPerInstruction = size_t(16) << 10;
// A small heap does not make cheap instructions: a loop that joins a growing string keeps one
// string alive, but each join copies and hashes all of it, so the bytes a run allocates count too
// (a 30-byte prefix prepended 16,000 times walked 270 MB within the budget, seconds under the
// sanitizers). Every step is charged one more instruction per this many bytes allocated in it.
constexpr size_t kAllocPerInstruction = 256;
constexpr size_t kMemoryCap = size_t(32) << 20;

// Run tags the error system asks the player core for.
constexpr uint32_t kTagErrorTrap = 3;
constexpr uint32_t kTagExitOnError = 4;

struct RunSwitches {
    bool exitOnError = true;  // a failed command ends the whole run (the player's default)
    bool errorTrap = false;
    bool endOnBudget = false; // the budget hook requests the end instead of raising
    int tortureLevel = 1;     // the collector's torture: 1 collects at every step, 2 also moves stacks
};

RunSwitches switches;
size_t bytesAllocated = 0;
size_t bytesRequested = 0;  // growth of every allocation since the process started
size_t requestedAtStep = 0;
long budgetUsed = 0;
size_t freshHeap = 0;
bool budgetSpent = false;
bool trace = false;  // MV_FUZZ_TRACE set: one line per run on standard error (running seeds by hand)

void Check(bool ok)
{
    if (!ok)
        abort();
}

void *CappedAlloc(void *, void *block, size_t oldSize, size_t newSize)
{
    if (block == nullptr)
        oldSize = 0;
    if (newSize == 0) {
        free(block);
        bytesAllocated -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && newSize - oldSize > kMemoryCap - bytesAllocated)
        return nullptr;
    void *p = realloc(block, newSize);
    if (p != nullptr) {
        bytesAllocated = bytesAllocated - oldSize + newSize;
        if (newSize > oldSize)
            bytesRequested += newSize - oldSize;
    }
    return p;
}

uint32_t RunTag(uint32_t tag)
{
    if (tag == kTagExitOnError)
        return switches.exitOnError;
    if (tag == kTagErrorTrap)
        return switches.errorTrap;
    return 0;
}

void BudgetHook(VMState *L, DebugRecord *record, int *errorOut)
{
    if (record->event != HOOK_COUNT)
        return;
    if (!budgetSpent) {
        size_t grown = bytesAllocated > freshHeap ? bytesAllocated - freshHeap : 0;
        size_t made = bytesRequested - requestedAtStep;
        requestedAtStep = bytesRequested;
        budgetUsed += long(kHookStep) * long(1 + grown / kHeapPerInstruction) + long(made / kAllocPerInstruction);
        if (budgetUsed < kInstructionBudget)
            return;
    }
    budgetSpent = true;
    if (switches.endOnBudget) {
        vm_Words().endRequested = 1;
        return;
    }
    // From now on every instruction raises: a caught error leads straight to the next one.
    vm_SetHook(L, BudgetHook, HOOKMASK_COUNT, 1);
    *errorOut = ERR_USERABORT;
}

int ArgInt(VMState *L, int index, int def)
{
    if (vm_Type(L, index) != VT_NUMBER)
        return def;
    double d = vm_ToNumber(L, index);
    if (!(d >= -1e9 && d <= 1e9))
        return def;
    return int(d);
}

int NativeEcho(VMState *L)
{
    return vm_GetTop(L);
}

int NativeRaise(VMState *L)
{
    int code = ArgInt(L, 1, ERR_USERABORT);
    if (code < 1000)
        code = 1000 + (code < 0 ? -code : code) % 1000;
    if (vm_ToBoolean(L, 2))
        vm_RaiseError(L, code);
    return code;
}

int NativeCallback(VMState *L)
{
    int n = vm_GetTop(L);
    if (n == 0)
        return 0;
    int status = vm_PCall(L, n - 1, -1, 0);
    if (!vm_CheckStack(L, 1))
        return ERR_STACK;
    vm_PushNumber(L, status);
    return vm_GetTop(L);
}

int NativeResult(VMState *L)
{
    int n = ArgInt(L, 2, 1);
    switch (ArgInt(L, 1, 0) & 7) {
    case 0: {
        n = n < 0 ? 0 : n > 999 ? 999 : n;
        if (!vm_CheckStack(L, n))
            return ERR_STACK;
        for (int i = 0; i < n; i++)
            vm_PushNumber(L, i);
        return n;
    }
    case 1:
        vm_Words().labelJumpOffset = n;
        return CMDRESULT_JUMP;
    case 2:
        vm_Words().labelJumpOffset = n;
        return CMDRESULT_JUMPREPEAT;
    case 3:
        return CMDRESULT_YIELD;
    case 4:
        return ERR_ABORT;
    case 5:
        return n >= 1000 ? n : ERR_WRONGOP;
    case 6:
        vm_PushNumber(L, n);
        return ERR_YIELD;
    default:
        return vm_GetTop(L);
    }
}

int NativeSetMeta(VMState *L)
{
    aux_CheckTable(L, 1);
    int t = vm_Type(L, 2);
    if (t != VT_TABLE && t != VT_NIL)
        return ERR_WRONGOP;
    vm_SetTop(L, 2);
    vm_SetMetatable(L, 1);
    return 1;
}

int NativeNext(VMState *L)
{
    aux_CheckTable(L, 1);
    vm_SetTop(L, 2);
    if (vm_Next(L, 1))
        return 2;
    vm_PushNil(L);
    return 1;
}

// A coroutine counts against the same budget as the thread that made it.
int NativeCoCreate(VMState *L)
{
    aux_CheckFunction(L, 1);
    VMState *co = vm_NewThread(L);
    vm_SetHook(co, BudgetHook, HOOKMASK_COUNT, kHookStep);
    vm_PushValue(L, 1);
    vm_MoveValues(L, co, 1);
    return 1;
}

int NativeCoResume(VMState *L)
{
    aux_CheckThread(L, 1);
    VMState *co = vm_ToThread(L, 1);
    if (co == L)
        return ERR_NONSUSPENDEDRESUME;
    int n = vm_GetTop(L) - 1;
    if (!vm_CheckStack(co, n))
        return ERR_STACK;
    vm_MoveValues(L, co, n);
    int status = vm_Resume(co, n);
    // A refused resume leaves the arguments where they were; a failed one leaves nothing.
    int results = status == 0 ? vm_GetTop(co) : 0;
    if (!vm_CheckStack(L, results + 1))
        return ERR_STACK;
    vm_MoveValues(co, L, results);
    vm_PushNumber(L, status);
    return results + 1;
}

int NativeYield(VMState *L)
{
    return vm_Yield(L, vm_GetTop(L));
}

const CommandRow kNatives[] = {
    {"echo", NativeEcho},         {"raise", NativeRaise}, {"callback", NativeCallback},
    {"result", NativeResult},     {"setmeta", NativeSetMeta}, {"next", NativeNext},
    {"cocreate", NativeCoCreate}, {"coresume", NativeCoResume}, {"yield", NativeYield},
    {nullptr, nullptr},
};

struct Input {
    const uint8_t *data;
    size_t size;
};

const char *ReadAll(VMState *, void *ud, size_t *size)
{
    auto *in = static_cast<Input *>(ud);
    *size = in->size;
    if (in->size == 0)
        return nullptr;
    const char *p = reinterpret_cast<const char *>(in->data);
    in->size = 0;
    return p;
}

// The switches come from the input: the same bytes always run the same way.
RunSwitches SwitchesOf(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    RunSwitches s;
    s.exitOnError = (h & 3) != 0;
    s.errorTrap = (h & 4) != 0;
    s.endOnBudget = (h & 8) != 0;
    s.tortureLevel = (h & 16) ? 2 : 1;
    return s;
}

void ResetProcessWords()
{
    VMProcessWords &w = vm_Words();
    w.currentState = nullptr;
    w.endRequested = 0;
    w.errorThrown = 0;
    w.lastErrorCode = 0;
    w.currentInstruction = 0;
    w.labelJumpOffset = 0;
    w.gosub.count = 0;
    w.protectedCallNesting = 0;
    w.errorHandlerRunning = 0;
    w.errorHandlerBlocked = 0;
    err_ResetLocation();
}

} // namespace

// Runs free many blocks (the torture mode moves stacks at every step): a smaller quarantine of
// freed blocks keeps the process well below libFuzzer's memory limit and still catches a use
// soon after a free. ASAN_OPTIONS overrides it.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vm_SetAllocHook(CappedAlloc, nullptr);
    ErrorServices services{};
    services.getRunTag = RunTag;
    err_SetServices(&services);
    trace = getenv("MV_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    switches = SwitchesOf(data, size);
    budgetSpent = false;
    budgetUsed = 0;
    ResetProcessWords();
    vm_GcSetTorture(switches.tortureLevel);

    VMState *L = vm_OpenState();
    if (L == nullptr)
        return 0;
    vm_PushValue(L, VM_GLOBALSINDEX);
    aux_RegisterCommands(L, nullptr, kNatives, 0);
    vm_Pop(L, 1);
    freshHeap = bytesAllocated;
    requestedAtStep = bytesRequested;

    int top = vm_GetTop(L);
    Input in{data, size};
    int loaded = vm_Load(L, ReadAll, &in, "fuzz");
    if (trace && loaded != 0)
        fprintf(stderr, "load: status %d\n", loaded);
    if (loaded == 0) {
        vm_SetHook(L, BudgetHook, HOOKMASK_COUNT, kHookStep);
        int status = vm_PCall(L, 0, 0, 0);
        if (trace)
            fprintf(stderr, "run: status %d at line %d, budget %s, exit on error %d, trap %d, end on budget %d\n",
                    status, vm_Words().currentLine, budgetSpent ? "spent" : "left", switches.exitOnError,
                    switches.errorTrap, switches.endOnBudget);
        Check(status == 0 || status >= 1000);
        // Whatever the run did, it put the thread back as it found it.
        Check(vm_GetTop(L) == top);
        Check(L->ci == L->baseCi);
        Check(L->base == L->ci->base);
        Check(L->nestedNativeCalls == 0);
        Check(L->errorJmp == nullptr);
        Check(L->hooksAllowed == 1);
        Check(L->openUpvalues == nullptr);
        Check(vm_Words().protectedCallNesting == 0);
        Check(vm_Words().currentState == nullptr);
        Check(L->top <= L->stackLast);
        vm_SetHook(L, nullptr, 0, 0);
    }
    vm_CloseState(L);
    Check(bytesAllocated == 0);
    vm_GcSetTorture(0);
    return 0;
}
