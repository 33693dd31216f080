// The debug hook: installing it and calling it for call, return, line and count events.
#include "vm/err/err_codes.h"
#include "vm/vm_do.h"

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
    L->hookOnAttention = 0;
    return 1;
}

int vm_SetAttentionHook(VMState *L, VMHook hook)
{
    vm_SetHook(L, hook, HOOKMASK_LINE, 0);
    L->hookOnAttention = hook != nullptr;
    return 1;
}

void vm_SetEndRequested(int on)
{
    VMProcessWords &w = vm_Words();
    // The word first: whoever sees the attention bit must find the end requested.
    __atomic_store_n(&w.endRequested, on ? 1 : 0, __ATOMIC_SEQ_CST);
    if (on)
        vm_RaiseAttention(VM_ATTN_END);
    else
        __atomic_fetch_and(&w.attention, ~VM_ATTN_END, __ATOMIC_SEQ_CST);
}

void vm_SetAttentionTrace(int on)
{
    if (on)
        vm_RaiseAttention(VM_ATTN_TRACE);
    else
        __atomic_fetch_and(&vm_Words().attention, ~VM_ATTN_TRACE, __ATOMIC_SEQ_CST);
}

void vm_CallHook(VMState *L, int event, int line)
{
    VMHook hook = L->hook;
    if (hook == nullptr || !L->hooksAllowed)
        return;
    // Offsets: the hook may grow the stack.
    ptrdiff_t top = L->top - L->stack;
    ptrdiff_t recordTop = L->ci->top - L->stack;
    DebugRecord record{};
    record.event = event;
    record.currentLine = line;
    record.recordIndex = event == HOOK_TAILRETURN ? 0 : int(L->ci - L->baseCi);
    vm_CheckStackRoom(L, VM_MINSTACK);
    L->ci->top = L->top + VM_MINSTACK;
    // No hook runs inside a hook. A throw below leaves them off; the protected call or the
    // resume that catches it switches them back on.
    L->hooksAllowed = 0;
    int errorOut = 0;
    hook(L, &record, &errorOut);
    if (__atomic_load_n(&vm_Words().endRequested, __ATOMIC_ACQUIRE))
        vm_Throw(L, ERR_USERABORT);
    if (errorOut != 0)
        vm_Throw(L, errorOut);
    L->hooksAllowed = 1;
    L->ci->top = L->stack + recordTop;
    L->top = L->stack + top;
}
