// The X11 event pump while it is not built: waiting and handling serve the wake-up pipe only, as
// the headless event system does.
#include "core/evt_hosts.h"
#include "display/x11/x11_conn.h"

int32_t x11_WaitEvents(VMState *vm, uint32_t argument)
{
    return evt_HeadlessWait(vm, argument);
}

int32_t x11_HandleEvents(VMState *vm, uint32_t argument, uint32_t ignored, uint32_t *result)
{
    return evt_HeadlessHandle(vm, argument, ignored, result);
}
