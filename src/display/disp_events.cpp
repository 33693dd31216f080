// The display library's entry points into event waiting, sleeping and running the main chunk:
// the display adapter's when one takes them, else the X11 back end's.
#include "core/evt_timer.h"
#include "core/time_timer.h"
#include "display/disp_dbuf.h"
#include "display/x11/x11_conn.h"
#include "vm/vm.h"

int32_t disp_WaitEvents(VMState *vm, uint32_t argument)
{
    return x11_WaitEvents(vm, argument);
}

int32_t disp_HandleEvents(VMState *vm, uint32_t argument, uint32_t ignored, uint32_t *result)
{
    uint32_t scratch = 0;
    if (!result)
        result = &scratch;
    *result = 0;
    return x11_HandleEvents(vm, argument, ignored, result);
}

int32_t disp_Sleep(VMState *vm, int32_t ms)
{
    return tmr_SleepWithEvents(vm, ms);
}

int32_t disp_ForceEventLoopIteration()
{
    return 0;
}

int32_t disp_RunMainChunk(VMState *vm)
{
    return vm_PCall(vm, 0, 0, 0);
}
