// Stand-ins for services that later pieces of the VM build. Each is the neutral answer.
#include "vm/vm_placeholders.h"

#include "vm/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"

// Calls: the recovery of a protected call, until the call layer provides its own.
int vm_ProtectedCall(VMState *L, VMProtectedBody body, void *data, ptrdiff_t oldTop, ptrdiff_t errorFunction)
{
    int32_t oldErrorFunction = L->errorFunction;
    uint16_t oldNested = L->nestedNativeCalls;
    ptrdiff_t oldCi = L->ci - L->baseCi;
    uint8_t oldHooks = L->hooksAllowed;
    L->errorFunction = int32_t(errorFunction);
    int status = vm_RunProtected(L, body, data);
    if (status != 0) {
        vm_CloseUpvalues(L, L->stack + oldTop);
        L->nestedNativeCalls = oldNested;
        L->ci = L->baseCi + oldCi;
        L->base = L->ci->base;
        L->hooksAllowed = oldHooks;
        // Any extra room granted while handling an overflow is taken back.
        L->stackLast = L->stack + L->stackSize - 1 - VM_EXTRA_STACK;
        if (L->callRecordCount > 4096 && oldCi < 4095)
            vm_ReallocCallRecords(L, 4096);
    }
    L->errorFunction = oldErrorFunction;
    return status;
}
