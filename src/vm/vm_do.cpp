// Protected runs and the one non-local exit of the VM; stack growth.
#include "vm/vm_do.h"

#include <stdlib.h>

#include "vm/err_codes.h"
#include "vm/vm_debug.h"
#include "vm/vm_func.h"
#include "vm/vm_placeholders.h"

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
