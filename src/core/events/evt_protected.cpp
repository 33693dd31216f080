#include "core/events/evt_protected.h"

#include "core/events/evt_hosts.h"
#include "core/player/plr_runtags.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

int32_t evt_CallProtected(VMState *vm, int32_t nargs, EvtCallResult *out)
{
    *out = {};
    plr_EnterErrorTrap();
    const int32_t rc = vm_PCall(vm, nargs, 1, 0);
    plr_LeaveErrorTrap();
    // End unwinds the callback with an abort of its own; what is pending then is the end.
    if (evt_EndRequested()) {
        if (rc == 0)
            vm_Pop(vm, 1);
        out->ended = 1;
        return 0;
    }
    if (rc != 0)
        return rc;
    uint32_t err = 0;
    const double value = aux_CallbackNumber(vm, -1, &err);
    vm_Pop(vm, 1);
    out->isNumber = err ? 0 : 1;
    out->number = err ? 0 : value;
    return 0;
}
