// Coroutines: resuming a thread and yielding out of it. A coroutine is an ordinary VM thread;
// it runs on the resumer's native stack until it yields, returns or fails.
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_ops.h"
#include "vm/vm_switch.h"

int vm_resumeDepth = 0;

namespace {

void vm_ResumeBody(VMState *L, void *data)
{
    int nargs = *static_cast<int *>(data);
    CallRecord *ci = L->ci;
    if (ci == L->baseCi) {
        // Back at this record afterwards the coroutine has finished, whatever values (functions
        // among them) its function left on its stack.
        ci->state |= CI_STARTED;
        int errorOut = 0;
        VMValue *first;
        VMCallStatus status = vm_PreCall(L, L->top - (nargs + 1), &errorOut, 0, &first);
        if (status != VMCALL_SCRIPT) {
            // A native body ran to its end (it cannot yield: 1633). Its failure counts like
            // a failing command of a script.
            if (errorOut != 0 && errorOut != ERR_YIELD)
                err_Raise(L, errorOut);
            vm_PostCall(L, -1, status == VMCALL_RESULTS && errorOut == 0 ? first : L->top);
            if (errorOut == ERR_YIELD)
                vm_Throw(L, ERR_YIELD);
            return;
        }
    } else if (ci->state & CI_NATIVE) {
        vm_FinishYieldedCommand(L, nargs);
    } else {
        // Yielded inside a hook: the instruction it stopped at runs now.
        ci->state &= ~CI_YIELD;
    }
    VMValue *first = vm_Execute(L);
    if (first != nullptr)
        vm_PostCall(L, -1, first);
}

// A coroutine runs on its resumer's native stack, below the resumer's own nested native calls,
// and its nested native calls count from 0 again. So that resumes inside resumes cannot
// exhaust the native stack, every running resume holds its resumer's nested native calls and
// one more here (vm_resumeDepth); a resume that would take the total past the limit of one
// thread is refused.
struct ResumeDepthScope {
    int taken;
    explicit ResumeDepthScope(int n) : taken(n) { vm_resumeDepth += n; }
    ~ResumeDepthScope() { vm_resumeDepth -= taken; }
};

// vm_Resume, which the command form below takes in without a call.
inline int vm_ResumeThread(VMState *L, int nargs)
{
    // A bad count is the resumer's fault; it fails in the resumer's protected run.
    VMState *checker = vm_Words().currentState ? vm_Words().currentState : L;
    vm_ApiCheck(checker, nargs >= 0);
    if (L->ci == L->baseCi) {
        // Not started, or finished: a finished one may still hold the values it returned, but
        // it never runs again. A value below the arguments of a fresh one is called as any
        // call is (its __call, or 1133).
        if ((L->ci->state & CI_STARTED) || nargs >= L->top - L->base)
            return ERR_DEADRESUME;
    } else if (!(L->ci->state & CI_YIELD)) {
        return ERR_NONSUSPENDEDRESUME;
    } else {
        vm_ApiCheck(checker, nargs <= L->top - L->base);
    }
    int depth = vm_ResumeDepthOf(L);
    if (vm_resumeDepth + depth >= VM_MAX_NATIVE_CALLS)
        return ERR_STACK;
    ResumeDepthScope scope(depth);
    uint8_t oldHooksAllowed = L->hooksAllowed;
    int status = vm_RunProtected(L, vm_ResumeBody, &nargs);
    if (status != 0) {
        L->nestedNativeCalls = 0;
        L->ci = L->baseCi;
        L->base = L->ci->base;
        vm_CloseUpvalues(L, L->base);
        // Nothing is left to run: a later resume finds the coroutine dead instead of calling
        // whatever the failed run left on its stack.
        L->top = L->base;
        L->hooksAllowed = oldHooksAllowed;
        vm_RestoreStackLimit(L);
    }
    return status;
}

} // namespace

VMCoroutineCommands vm_coroutineCommands{};

void vm_SetCoroutineCommands(const VMCoroutineCommands *commands)
{
    vm_coroutineCommands = commands ? *commands : VMCoroutineCommands{};
}

namespace {

void vm_SwitchBody(VMState *, void *data)
{
    auto *run = static_cast<VMSwitchRun *>(data);
    run->result = vm_ExecuteIn(run->entries[run->count - 1].thread, run);
}

// The last entry failed: it is dead as a failed nested resume leaves it, and the error is the
// result of the resume command that the entry below waits in.
void vm_SwitchFailed(VMSwitchRun *run, int status)
{
    VMSwitchEntry &e = vm_PopSwitchEntry(run);
    VMState *co = e.thread;
    co->nestedNativeCalls = 0;
    co->ci = co->baseCi;
    co->base = co->ci->base;
    vm_CloseUpvalues(co, co->base);
    co->top = co->base;
    co->hooksAllowed = e.savedHooksAllowed;
    vm_RestoreStackLimit(co);
    run->pending = true;
    run->pendingResult = status;
    run->pendingSwitch = nullptr;
}

} // namespace

VMValue *vm_ExecuteSwitching(VMState *L, VMState *co)
{
    VMSwitchRun run;
    run.entries[0].thread = L;
    run.count = 1;
    run.pending = false;
    run.pendingResult = 0;
    run.pendingSwitch = co;
    run.catcher.previous = nullptr;
    run.catcher.status = 0;
    run.result = nullptr;
    // Whatever way the loop leaves (the end requested inside a coroutine, an error of the root
    // thrown past), no thread keeps a catcher that is gone or a turn that never ends.
    struct Unwind {
        VMSwitchRun *run;
        ~Unwind()
        {
            while (run->count > 1)
                vm_PopSwitchEntry(run);
        }
    } unwind{&run};
    while (int status = vm_RunCaught(&run.catcher, vm_SwitchBody, &run))
        vm_SwitchFailed(&run, status);
    return run.result;
}

int vm_Resume(VMState *L, int nargs)
{
    return vm_ResumeThread(L, nargs);
}

int vm_ResumeWithValues(VMState *L, VMState *co, int nargs, int maxResults, int freeSlots, int *nresults)
{
    *nresults = 0;
    // The common case by hand: one VM, a count that the frame holds, room or a stack that
    // can grow. Anything else takes the interface functions, which fail as they always do.
    if (L->global != co->global || nargs < 0 || nargs > L->top - L->base) [[unlikely]] {
        if (!vm_CheckStack(co, nargs))
            return ERR_STACK;
        vm_MoveValues(L, co, nargs);
    } else if (nargs > 0) {
        if (int64_t(co->top - co->base) + nargs > VM_MAX_NATIVE_STACK)
            return ERR_STACK;
        vm_CheckStackRoom(co, nargs);
        if (co->ci->top < co->top + nargs)
            co->ci->top = co->top + nargs;
        VMValue *from = L->top - nargs;
        L->top = from;
        for (int i = 0; i < nargs; i++)
            vm_CopyValue(co->top + i, from + i);
        co->top += nargs;
    }
    if (int status = vm_ResumeThread(co, nargs)) {
        // A resume that was refused left the arguments where they were put; they are not the
        // coroutine's values (a dead one would look suspended with them). A failure inside
        // has emptied its stack already.
        int left = int(co->top - co->base);
        co->top -= nargs < left ? nargs : left;
        return status;
    }
    int n = int(co->top - co->base);
    if (n > maxResults || (n > freeSlots && !vm_CheckStack(L, n))) {
        co->top = co->base;
        return ERR_STACK;
    }
    if (n > L->ci->top - L->top) [[unlikely]] {
        vm_MoveValues(co, L, n);
    } else {
        VMValue *from = co->top - n;
        co->top = from;
        for (int i = 0; i < n; i++)
            vm_CopyValue(L->top + i, from + i);
        L->top += n;
    }
    *nresults = n;
    return 0;
}

int vm_Yield(VMState *L, int n)
{
    if (L->nestedNativeCalls != 0)
        vm_RaiseError(L, ERR_BADYIELD);
    vm_ApiCheck(L, n >= 0 && n <= L->top - L->base);
    CallRecord *ci = L->ci;
    if (ci->state & CI_NATIVE) {
        // Only a command called by a script frame can be continued.
        if (ci == L->baseCi || ((ci - 1)->state & CI_NATIVE))
            vm_RaiseError(L, ERR_CYIELD);
        VMValue *from = L->top - n;
        if (from > L->base) {
            for (int i = 0; i < n; i++)
                L->base[i] = from[i];
            L->top = L->base + n;
        }
    }
    ci->state |= CI_YIELD;
    return CMDRESULT_YIELD;
}
