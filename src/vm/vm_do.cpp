// Protected runs and the one non-local exit of the VM; stack growth.
#include "vm/vm_do.h"

#include <stdlib.h>

#include "vm/err_codes.h"
#include "vm/vm_debug.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_ops.h"
#include "vm/vm_placeholders.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// The only exception type of the VM. Nothing outside vm_RunProtected can name it, so no
// other handler can swallow a VM error by accident.
struct VMThrownError {
    VMCatchRecord *target;
    int code;
};

} // namespace

int vm_RunProtected(VMState *L, VMProtectedBody body, void *data)
{
    VMProcessWords &w = vm_Words();
    VMCatchRecord record;
    record.previous = L->errorJmp;
    record.status = 0;
    VMState *savedCurrent = w.currentState;
    w.currentState = L;
    L->errorJmp = &record;
    try {
        body(L, data);
    } catch (const VMThrownError &e) {
        L->errorJmp = record.previous;
        w.currentState = savedCurrent;
        // A throw aimed at an outer run passes through this one unchanged.
        if (e.target != &record)
            throw;
        return record.status;
    }
    L->errorJmp = record.previous;
    w.currentState = savedCurrent;
    return record.status;
}

void vm_Throw(VMState *L, int code)
{
    vm_Words().errorThrown = 1;
    if (L->errorJmp) {
        L->errorJmp->status = code;
        throw VMThrownError{L->errorJmp, code};
    }
    if (L->global && L->global->panic)
        L->global->panic(L, code);
    exit(1);
}

void vm_RaiseError(VMState *L, int code)
{
    vm_Words().currentLine = L->ci ? vm_CurrentLine(L->ci) : -1;
    err_RecordLocation(L);
    vm_Throw(L, code);
}

void vm_ReallocStack(VMState *L, int newSize)
{
    // Copy into a new block and move every pointer while the old block still exists.
    VMValue *old = L->stack;
    size_t oldSize = size_t(L->stackSize);
    auto *fresh = static_cast<VMValue *>(vm_Realloc(L, nullptr, 0, sizeof(VMValue) * size_t(newSize)));
    size_t keep = oldSize < size_t(newSize) ? oldSize : size_t(newSize);
    for (size_t i = 0; i < keep; i++)
        fresh[i] = old[i];
    for (size_t i = keep; i < size_t(newSize); i++)
        vm_SetNil(&fresh[i]);
    auto move = [&](VMValue *p) { return fresh + (p - old); };
    L->top = move(L->top);
    L->base = move(L->base);
    for (VMObjectHeader *o = L->openUpvalues; o; o = o->next) {
        auto *u = reinterpret_cast<VMUpvalue *>(o);
        u->value = move(u->value);
    }
    for (CallRecord *ci = L->baseCi; ci <= L->ci; ci++) {
        ci->base = move(ci->base);
        ci->top = move(ci->top);
    }
    vm_Realloc(L, old, sizeof(VMValue) * oldSize, 0);
    L->stack = fresh;
    L->stackSize = newSize;
    L->stackLast = fresh + newSize - 1 - VM_EXTRA_STACK;
}

void vm_GrowStack(VMState *L, int n)
{
    if (n <= L->stackSize)
        vm_ReallocStack(L, 2 * L->stackSize);
    else
        vm_ReallocStack(L, L->stackSize + n + VM_EXTRA_STACK);
}

void vm_ReallocCallRecords(VMState *L, int newCount)
{
    ptrdiff_t current = L->ci - L->baseCi;
    L->baseCi = static_cast<CallRecord *>(vm_Realloc(L, L->baseCi, sizeof(CallRecord) * L->callRecordCount,
                                                     sizeof(CallRecord) * size_t(newCount)));
    L->callRecordCount = uint16_t(newCount);
    L->ci = L->baseCi + current;
    L->endCi = L->baseCi + newCount;
}

// ---- calls ----

namespace {

// A new record on top of the current one, growing the array; more than 4096 records is an
// overflow, and one more while handling that is thrown without a location.
CallRecord *vm_NextCallRecord(VMState *L)
{
    if (L->ci + 1 == L->endCi) {
        if (L->callRecordCount > VM_MAX_CALLRECORDS)
            vm_Throw(L, ERR_STACK);
        vm_ReallocCallRecords(L, 2 * L->callRecordCount);
        if (L->callRecordCount > VM_MAX_CALLRECORDS)
            vm_RaiseError(L, ERR_STACK);
    }
    return ++L->ci;
}

// A value that is not a function is called through its __call metamethod, which gets the
// value as its first argument.
VMValue *vm_CallThroughMeta(VMState *L, VMValue *function)
{
    const VMValue *meta = vm_MetaByObject(L, function, EV_CALL);
    if (meta->tag != VT_FUNCTION)
        vm_RaiseNamedError(L, function, ERR_FUNCDECLA, "()");
    ptrdiff_t offset = function - L->stack;
    VMValue m = *meta;
    vm_CheckStackRoom(L, 1);
    function = L->stack + offset;
    for (VMValue *p = L->top; p > function; p--)
        *p = p[-1];
    L->top++;
    *function = m;
    return function;
}

// The extra arguments of a vararg function go into a table {0, 1, 2, ..., n = count} placed
// after the fixed parameters.
void vm_AdjustVarargs(VMState *L, int fixed, VMValue *base)
{
    int actual = int(L->top - base);
    if (actual < fixed) {
        vm_CheckStackRoom(L, fixed - actual);
        base = L->top - actual;
        for (; actual < fixed; actual++)
            vm_SetNil(L->top++);
    }
    int extra = actual - fixed;
    VMTable *t = vm_TableNew(L, extra, 1);
    VMValue *from = L->top - extra;
    for (int i = 0; i < extra; i++)
        *vm_TableSetNumber(L, t, i) = from[i];
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewString(L, "n", 1));
    vm_SetNumber(vm_TableSet(L, t, &key), extra);
    L->top -= extra;
    VMValue v;
    vm_SetObject(&v, VT_TABLE, t);
    vm_PushSlot(L, &v);
}

} // namespace

VMCallStatus vm_PreCall(VMState *L, VMValue *function, int *errorOut, int codeVariant, VMValue **first)
{
    if (function->tag != VT_FUNCTION)
        function = vm_CallThroughMeta(L, function);
    ptrdiff_t functionOffset = function - L->stack;
    if (L->ci + 1 == L->endCi) {
        vm_NextCallRecord(L);
        L->ci--;
        function = L->stack + functionOffset;
    }
    VMClosure *cl = vm_AsClosure(function);
    if (!cl->isNative) {
        VMProto *p = cl->proto;
        if (p->isVararg)
            vm_AdjustVarargs(L, p->parameterCount, L->stack + functionOffset + 1);
        vm_CheckStackRoom(L, p->maxStackSize);
        CallRecord *ci = ++L->ci;
        L->base = ci->base = L->stack + functionOffset + 1;
        ci->top = L->base + p->maxStackSize;
        ci->savedPc = p->code;
        ci->livePc = nullptr;
        ci->tailCalls = 0;
        ci->state = CI_SAVEDPC;
        while (L->top < ci->top)
            vm_SetNil(L->top++);
        L->top = ci->top;
        return VMCALL_SCRIPT;
    }

    vm_CheckStackRoom(L, VM_MINSTACK);
    CallRecord *ci = ++L->ci;
    L->base = ci->base = L->stack + functionOffset + 1;
    ci->top = L->top + VM_MINSTACK;
    ci->savedPc = nullptr;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    ci->state = CI_NATIVE;
    if (L->hookMask & HOOKMASK_CALL)
        vm_CallHook(L, HOOK_CALL, -1);
    vm_Words().lastErrorCode = 0;
    int r = cl->function(L);

    if (r >= 0 && r <= 999) {
        if (codeVariant) {
            vm_CheckStackRoom(L, 1);
            VMValue *p = L->top;
            for (int i = 0; i < r; i++, p--)
                *p = p[-1];
            vm_SetNumber(p, 0);
            L->top++;
            r++;
        }
        *first = L->top - r;
        return VMCALL_RESULTS;
    }
    *first = L->top;
    switch (r) {
    case CMDRESULT_JUMP:
        return VMCALL_JUMP;
    case CMDRESULT_JUMPREPEAT:
        return VMCALL_JUMPREPEAT;
    case CMDRESULT_YIELD:
        return VMCALL_YIELD;
    case ERR_ABORT:
        return VMCALL_RESULTS;
    default:
        break;
    }
    if (codeVariant) {
        VMValue code;
        vm_SetNumber(&code, r);
        vm_PushSlot(L, &code);
        *first = L->top - 1;
        return VMCALL_RESULTS;
    }
    *errorOut = r;
    return VMCALL_RESULTS;
}

void vm_PostCall(VMState *L, int wanted, VMValue *first)
{
    if (L->hookMask & HOOKMASK_RETURN) {
        ptrdiff_t offset = first - L->stack;
        vm_CallHook(L, HOOK_RETURN, -1);
        if (!(L->ci->state & CI_NATIVE)) {
            while (L->ci->tailCalls > 0) {
                L->ci->tailCalls--;
                vm_CallHook(L, HOOK_TAILRETURN, -1);
            }
        }
        first = L->stack + offset;
    }
    CallRecord *ci = L->ci--;
    VMValue *result = ci->base - 1;
    L->base = L->ci->base;
    if (wanted < 0) {
        while (first < L->top)
            vm_CopyValue(result++, first++);
    } else {
        int n = 0;
        for (; n < wanted && first < L->top; n++)
            vm_CopyValue(result++, first++);
        for (; n < wanted; n++)
            vm_SetNil(result++);
    }
    L->top = result;
}

int vm_DoCall(VMState *L, VMValue *function, int wanted)
{
    if (++L->nestedNativeCalls >= VM_MAX_NATIVE_CALLS) {
        if (L->nestedNativeCalls == VM_MAX_NATIVE_CALLS)
            vm_RaiseError(L, ERR_STACK);
        else if (L->nestedNativeCalls > VM_MAX_NATIVE_CALLS + VM_MAX_NATIVE_CALLS / 8)
            vm_Throw(L, ERR_STACK);
    }
    int errorOut = 0;
    VMValue *first;
    VMCallStatus status = vm_PreCall(L, function, &errorOut, 0, &first);
    if (status == VMCALL_SCRIPT) {
        first = vm_Execute(L);
        // The loop stops early only when the end was requested (a yield cannot cross a
        // native call): the whole run unwinds instead of taking results from nowhere.
        if (first == nullptr)
            vm_Throw(L, ERR_USERABORT);
    }
    vm_PostCall(L, wanted, first);
    L->nestedNativeCalls--;
    vm_GcStepWhenDue(L);
    return errorOut;
}

// ---- hooks ----

int vm_SetHook(VMState *L, VMHook hook, int mask, int count)
{
    if (hook == nullptr || mask == 0) {
        hook = nullptr;
        mask = 0;
    }
    L->hook = hook;
    L->hookMask = uint8_t(mask);
    L->baseHookCount = count;
    L->hookCount = count;
    L->hooksInitialised = 0;
    return 1;
}

void vm_CallHook(VMState *L, int event, int line)
{
    VMHook hook = L->hook;
    if (hook == nullptr || !L->hooksAllowed)
        return;
    ptrdiff_t top = L->top - L->stack;
    ptrdiff_t recordTop = L->ci->top - L->stack;
    DebugRecord record{};
    record.event = event;
    record.currentLine = line;
    record.recordIndex = event == HOOK_TAILRETURN ? 0 : int(L->ci - L->baseCi);
    vm_CheckStackRoom(L, VM_MINSTACK);
    L->ci->top = L->top + VM_MINSTACK;
    L->hooksAllowed = 0;
    int errorOut = 0;
    hook(L, &record, &errorOut);
    if (vm_Words().endRequested)
        vm_Throw(L, ERR_USERABORT);
    if (errorOut != 0)
        vm_Throw(L, errorOut);
    L->hooksAllowed = 1;
    L->ci->top = L->stack + recordTop;
    L->top = L->stack + top;
}
