// The interpreter's own coroutine switch (VMSwitchRun in vm_do.h): the steps the loop takes in
// place of the resume and yield commands, inline, since they run on every turn of a ping-pong.
#pragma once

#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_ops.h"

// What the running resumes hold of the native stack (vm_ResumeThread).
extern int vm_resumeDepth;

// What a resume of co adds to vm_resumeDepth: the resumer's nested native calls and one.
inline int vm_ResumeDepthOf(VMState *co)
{
    VMState *checker = vm_Words().currentState ? vm_Words().currentState : co;
    return 1 + (checker != co ? checker->nestedNativeCalls : 0);
}

// The values given to the resume become the results of the command that yielded, as if it
// had returned them; the script caller sits at the call instruction before its saved pc. (The
// loop's own switch hands them to the command's results itself.)
[[gnu::always_inline]] inline void vm_FinishYieldedCommand(VMState *L, int nargs)
{
    CallRecord *caller = L->ci - 1;
    VMInstruction call = caller->savedPc[-1];
    uint32_t op = vm_OpOf(call);
    int wanted = -1;
    if (op == OP_CALL || op == OP_TAILCALL || op == OP_CALLCODE || op == OP_TAILCALLCODE) {
        wanted = int(vm_ArgC(call)) - 1;
        // A code-returning call that resumes succeeded: its first result is the code 0.
        if (op == OP_CALLCODE || op == OP_TAILCALLCODE) [[unlikely]] {
            vm_CheckStackRoom(L, 1);
            VMValue *p = L->top;
            for (int i = 0; i < nargs; i++, p--)
                *p = p[-1];
            vm_SetNumber(p, 0);
            L->top++;
            nargs++;
        }
    }
    vm_PostCall(L, wanted, L->top - nargs);
    if (wanted != -1)
        L->top = L->ci->top;
}

// The coroutine that the resume command on top of L (its arguments from L's base to its top)
// can switch to in the loop of run (NULL before the run exists), or NULL when the command has
// to run: anything but a coroutine of this VM waiting in a command it called plainly and yielded
// from, with no hooks on calls and returns, room for the values and the chain, goes the command's
// own way, which does and fails as it always did. *depth receives what the resume adds to
// vm_resumeDepth.
[[gnu::always_inline]] inline VMState *vm_SwitchTarget(VMState *L, const VMSwitchRun *run, int *depth)
{
    if (L->top - L->base < 1 || L->base->tag != VT_THREAD) [[unlikely]]
        return nullptr;
    auto *co = reinterpret_cast<VMState *>(L->base->value.object);
    ptrdiff_t nargs = L->top - L->base - 1;
    if (co == L || co->global != L->global || co->ci == co->baseCi) [[unlikely]]
        return nullptr;
    if ((co->ci->state & (CI_YIELD | CI_NATIVE)) != (CI_YIELD | CI_NATIVE) ||
        vm_OpOf((co->ci - 1)->savedPc[-1]) != OP_CALL || (co->hookMask & (HOOKMASK_CALL | HOOKMASK_RETURN))) [[unlikely]]
        return nullptr;
    if (co->stackLast - co->top <= nargs || (co->top - co->base) + nargs > VM_MAX_NATIVE_STACK) [[unlikely]]
        return nullptr;
    if (run != nullptr && run->count >= VM_SWITCH_CHAIN) [[unlikely]]
        return nullptr;
    *depth = vm_ResumeDepthOf(co);
    if (vm_resumeDepth + *depth >= VM_MAX_NATIVE_CALLS) [[unlikely]]
        return nullptr;
    return co;
}

// The switch itself: co becomes the last entry of run with the values handed over on its top,
// where the loop takes them as the results of the command co waits in. Returns their count.
[[gnu::always_inline]] inline int vm_SwitchIn(VMState *L, VMState *co, int depth, VMSwitchRun *run)
{
    const VMCoroutineCommands &c = vm_coroutineCommands;
    VMProcessWords &w = vm_Words();
    VMSwitchEntry &e = run->entries[run->count++];
    e.thread = co;
    e.savedErrorJmp = co->errorJmp;
    e.savedCurrent = w.currentState;
    e.trap = c.trap;
    e.maxResults = c.maxResults;
    e.freeSlots = c.freeSlots;
    e.depth = depth;
    e.savedHooksAllowed = co->hooksAllowed;
    vm_resumeDepth += depth;
    // From here on an error of co is its own: it comes back as the command's error.
    co->errorJmp = &run->catcher;
    w.currentState = co;
    if (c.trap)
        ++*c.trap;
    int nargs = int(L->top - L->base) - 1;
    if (nargs > 0) {
        if (co->ci->top < co->top + nargs)
            co->ci->top = co->top + nargs;
        VMValue *from = L->top - nargs;
        L->top = from;
        VMValue *to = co->top;
        for (int i = 0; i < nargs; i++)
            vm_CopyValue(to + i, from + i);
        co->top = to + nargs;
    }
    return nargs;
}

// The last entry leaves the chain: its thread's words go back as they were before the resume.
[[gnu::always_inline]] inline VMSwitchEntry &vm_PopSwitchEntry(VMSwitchRun *run)
{
    VMSwitchEntry &e = run->entries[--run->count];
    e.thread->errorJmp = e.savedErrorJmp;
    vm_Words().currentState = e.savedCurrent;
    vm_resumeDepth -= e.depth;
    if (e.trap && *e.trap)
        --*e.trap;
    return e;
}

// The last entry yielded or returned (its values lie from its base to its top): it leaves the
// chain and its values go to the entry below, which runs on. The result of the resume command
// there: a count or ERR_STACK.
[[gnu::always_inline]] inline int vm_SwitchOut(VMSwitchRun *run)
{
    VMSwitchEntry &e = vm_PopSwitchEntry(run);
    VMState *co = e.thread;
    VMState *L = run->entries[run->count - 1].thread;
    int n = int(co->top - co->base);
    if (n > e.maxResults || (n > e.freeSlots && !vm_CheckStack(L, n))) [[unlikely]] {
        co->top = co->base;
        return ERR_STACK;
    }
    VMValue *from = co->top - n;
    if (n > L->ci->top - L->top) [[unlikely]] {
        vm_MoveValues(co, L, n);
    } else {
        co->top = from;
        VMValue *to = L->top;
        for (int i = 0; i < n; i++)
            vm_CopyValue(to + i, from + i);
        L->top = to + n;
    }
    return n;
}
