// Coroutines as the system library's commands use them: VM threads that run a script function
// until it yields, returns or fails.
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "libs/sys.h"
#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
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
    // Handing the values over cannot fail into the script's handler: the trap may hold them too.
    ErrorTrap trap;
    int n = 0;
    int32_t status = vm_ResumeWithValues(L, co, nargs, kMaxResults, kFreeSlots, &n);
    *nresults = n;
    return status;
}

void sys_InstallCoroutineCommands(CommandHandler resume, CommandHandler yield)
{
    // The interpreter's own switch brackets each turn with the trap and hands values over as the
    // resume above does.
    VMCoroutineCommands commands{resume, yield, plr_ErrorTrapWord(), kMaxResults, kFreeSlots};
    vm_SetCoroutineCommands(&commands);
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
