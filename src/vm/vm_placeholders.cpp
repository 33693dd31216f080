// Stand-ins for services that later pieces of the VM build. Each is the neutral answer.
#include "vm/vm_placeholders.h"

#include "vm/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"

// Calls: only native functions, without hooks, traces or the error-handler protocol.
int vm_DoCall(VMState *L, VMValue *function, int wanted)
{
    if (++L->nestedNativeCalls >= 200) {
        if (L->nestedNativeCalls == 200)
            vm_RaiseError(L, ERR_STACK);
        if (L->nestedNativeCalls > 224)
            vm_Throw(L, ERR_STACK);
    }
    if (function->tag != VT_FUNCTION || !vm_AsClosure(function)->isNative)
        vm_RaiseError(L, ERR_FUNCDECLA);
    ptrdiff_t functionOffset = function - L->stack;
    vm_CheckStackRoom(L, VM_MINSTACK);
    if (L->ci + 1 == L->endCi)
        vm_ReallocCallRecords(L, 2 * L->callRecordCount);
    function = L->stack + functionOffset;
    CallRecord *ci = ++L->ci;
    ci->base = function + 1;
    ci->top = L->top + VM_MINSTACK;
    ci->state = CI_NATIVE;
    ci->savedPc = nullptr;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    L->base = ci->base;
    int r = vm_AsClosure(function)->function(L);
    int errorOut = 0;
    VMValue *first = L->top;
    if (r >= 0 && r <= 999)
        first = L->top - r;
    else if (r >= 1000 || r <= -4)
        errorOut = r == 1683 ? 0 : r;
    // Finish the call: results go to the function slot.
    L->ci--;
    L->base = L->ci->base;
    VMValue *result = L->stack + functionOffset;
    if (wanted != 0) {
        int copied = 0;
        while (first < L->top && (wanted < 0 || copied < wanted)) {
            *result++ = *first++;
            copied++;
        }
        while (wanted > 0 && copied < wanted) {
            vm_SetNil(result++);
            copied++;
        }
    }
    L->top = result;
    L->nestedNativeCalls--;
    return errorOut;
}
