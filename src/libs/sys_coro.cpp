// Coroutines as the system library's commands use them: VM threads that run a script function
// until it yields, returns or fails.
#include <algorithm>

#include "core/plr_linehook.h"
#include "core/plr_runtags.h"
#include "libs/sys.h"
#include "vm/err_codes.h"
#include "vm/vm.h"

namespace {

// The most results a command can give back (a count from 1000 up would read as an error code).
constexpr int32_t kMaxResults = 999;
// The free slots every command finds above its arguments.
constexpr int32_t kFreeSlots = 20;

// A coroutine runs as a trapped call: an error inside ends the coroutine, not the run, and comes
// back to the resumer as the resume's error, where the script's own error handling takes it.
struct ErrorTrap {
    ErrorTrap() { plr_EnterErrorTrap(); }
    ~ErrorTrap() { plr_LeaveErrorTrap(); }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
};

}  // namespace

void sys_CreateCoroutine(VMState *L, int32_t index)
{
    VMState *co = vm_NewThread(L);
    // Events keep being handled while the coroutine runs.
    plr_InstallLineHook(co);
    vm_PushValue(L, index);
    vm_MoveValues(L, co, 1);
}

int32_t sys_ResumeCoroutine(VMState *L, VMState *co, int32_t nargs, int32_t *nresults)
{
    *nresults = 0;
    // The caller itself runs: its arguments stay its own.
    if (co == L)
        return ERR_NONSUSPENDEDRESUME;
    if (!vm_CheckStack(co, nargs))
        return ERR_STACK;
    vm_MoveValues(L, co, nargs);
    int32_t status;
    {
        ErrorTrap trap;
        status = vm_Resume(co, nargs);
    }
    if (status) {
        // A resume that was refused left the arguments where they were put; they are not the
        // coroutine's values (a dead one would look suspended with them). A failure inside has
        // emptied its stack already.
        vm_Pop(co, std::min(nargs, static_cast<int32_t>(vm_GetTop(co))));
        return status;
    }
    const int32_t n = vm_GetTop(co);
    // A command has room for kFreeSlots values above its arguments, which went to the coroutine.
    if (n > kMaxResults || (n > kFreeSlots && !vm_CheckStack(L, n))) {
        vm_SetTop(co, 0);
        return ERR_STACK;
    }
    vm_MoveValues(co, L, n);
    *nresults = n;
    return 0;
}

int32_t sys_CoroutineStatus(VMState *L, VMState *co)
{
    if (co == L)
        return SYS_CR_RUNNING;
    DebugRecord record;
    if (!vm_GetStack(co, 0, &record) && vm_GetTop(co) == 0)
        return SYS_CR_DEAD;
    return SYS_CR_SUSPENDED;
}
